// Read-only execution, differentially against a scratch SQLite database:
//  - the SQLite adapter's QueryReadOnly never changes data, whatever it is given;
//  - a statement that the read-only scanner (the leading-keyword and comment scanner that
//    decides what may run read-only on MySQL) accepts as a read changes no data when SQLite
//    runs it either.
// "Data" is every table's rows, the schema and the user version. Changes made by the second
// check are rolled back, so every input starts from the same database.

#include <sqlite3.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "db/mysql/mysql_statement.h"
#include "db/sqlite/sqlite_adapter.h"
#include "fuzz_support.h"

namespace {

using namespace veltrano;

struct Scratch {
  std::string path;
  sqlite3* db = nullptr;
  std::unique_ptr<db::DatabaseAdapter> adapter;

  Scratch() {
    char pattern[] = "/tmp/veltrano-fuzz-read-only-XXXXXX";
    int fd = ::mkstemp(pattern);
    if (fd >= 0) ::close(fd);
    path = pattern;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL;"
                 "CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT);"
                 "INSERT INTO t (b) VALUES ('x'), ('y'), (NULL);"
                 "CREATE TABLE u (c REAL);"
                 "INSERT INTO u VALUES (1.5);"
                 "CREATE VIEW v AS SELECT a, b FROM t;",
                 nullptr, nullptr, nullptr);
    auto opened = db::NewSQLiteAdapter(path);
    if (!opened) fuzz::Fail("cannot open the scratch database");
    adapter = std::move(opened).value();
  }
  ~Scratch() {
    if (adapter) (void)adapter->Close();
    sqlite3_close(db);
    ::unlink(path.c_str());
    ::unlink((path + "-wal").c_str());
    ::unlink((path + "-shm").c_str());
  }

  std::string Text(const char* sql) {
    std::string out;
    sqlite3_exec(
        db, sql,
        [](void* into, int columns, char** values, char**) {
          auto* text = static_cast<std::string*>(into);
          for (int i = 0; i < columns; ++i) text->append(values[i] ? values[i] : "<null>").push_back('\x1f');
          text->push_back('\n');
          return 0;
        },
        &out, nullptr);
    return out;
  }

  // Everything the two checks must leave as it was.
  std::string State() {
    return Text("SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY name") + Text("SELECT * FROM t") +
           Text("SELECT * FROM u") + Text("PRAGMA user_version") + Text("PRAGMA application_id");
  }
};

Scratch& TheScratch() {
  static Scratch* scratch = new Scratch();  // kept to the end; libFuzzer may exit anywhere
  return *scratch;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::QuietLogs();
  Scratch& s = TheScratch();
  std::string sql(reinterpret_cast<const char*>(data), size);
  const std::string before = s.State();

  (void)s.adapter->QueryReadOnly(sql);
  if (s.State() != before) fuzz::Fail("QueryReadOnly changed the database");

  if (db::mysql::ReadOnlyRefusal(sql)) return 0;
  // Accepted as a read: its first statement run for real (MySQL runs one statement a call).
  sqlite3_exec(s.db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(s.db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) == SQLITE_OK && stmt) {
    for (int steps = 0; steps < 1000 && sqlite3_step(stmt) == SQLITE_ROW; ++steps) {
    }
  }
  sqlite3_finalize(stmt);
  const bool changed = s.State() != before;
  if (sqlite3_get_autocommit(s.db) == 0) sqlite3_exec(s.db, "ROLLBACK", nullptr, nullptr, nullptr);
  if (changed) fuzz::Fail("a statement the read-only scanner accepted changed data");
  return 0;
}
