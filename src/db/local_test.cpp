/*
 * These tests cover the local connection store: where its file lives, how opening creates,
 * upgrades or refuses a file, the file modes it enforces, and the create, get, list, update and
 * delete calls on saved connections. RawDb opens the same file through SQLite directly, so tests
 * can plant old layouts or odd rows before NewLocalDB opens it and read raw columns afterwards.
 * Tests built on LocalDBTest get a fresh store in a temporary home, and several close and reopen
 * the store to check that data persists across opens. The log tests pin the exact lines each call
 * writes.
 */
#include "db/local.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/files.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace veltrano::db {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Used to bracket store timestamps, so CreatedAt and UpdatedAt can be checked to lie between
// readings taken before and after the call.
int64_t NowMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}


// A second, independent handle on the store's file, as another tool would have.
class RawDb {
 public:
  // A failed open is recorded as a test failure, and the test goes on.
  explicit RawDb(const std::string& path) { EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK); }
  ~RawDb() { sqlite3_close(db_); }
  // Runs one or more statements; SQLite's error text is added to the failure message, then freed.
  void Exec(const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
  }
  // Returns the first column of the first row as text, or "<null>" when there is no row or the
  // value is NULL.
  std::string Text(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
    std::string out;
    if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_type(stmt, 0) != SQLITE_NULL) {
      out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    } else {
      out = "<null>";
    }
    sqlite3_finalize(stmt);
    return out;
  }

 private:
  // Closed by the destructor, so a scoped RawDb releases the file before the store reopens it.
  sqlite3* db_ = nullptr;
};

// What opening a store logs: the first line, one line for each upgrade step from the file's
// version on, and the last.
std::vector<std::string> OpenMessages(const std::string& opening, int from_version) {
  // For a file at version 0, with N as the current version, this yields the opening line, N step
  // lines for versions 1 to N, and the ready line.
  std::vector<std::string> lines = {opening};
  // Steps run only above from_version, so a file that is already current produces just the opening
  // and ready lines.
  for (int v = from_version + 1; v <= CurrentStoreVersion(); ++v) {
    lines.push_back(fmt::format("[LocalDB] upgrading store to version {}", v));
  }
  lines.push_back("[LocalDB] ready");
  return lines;
}

// Fills every field, so round-trip tests can compare each one; the values are test data only.
ConnectionInput PostgresInput(std::string name) {
  ConnectionInput in;
  in.Name = std::move(name);
  in.Type = "postgres";
  in.Host = "db.internal";
  in.Port = 5432;
  in.Database = "shop";
  in.Username = "app";
  in.ConnectionString = "postgres://app@db.internal:5432/shop";
  in.SSL = true;
  in.Metadata = R"({"envLabel":"prod"})";
  return in;
}

// Opens a store in a temporary home before each test; StorePath lets RawDb reach the same file.
class LocalDBTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = NewLocalDB();
    ASSERT_TRUE(opened) << opened.error().message();
    store_ = std::move(opened).value();
  }
  std::string StorePath() const { return home_.data_dir() + "/veltrano.db"; }

  testing::TempHome home_;
  std::unique_ptr<LocalDB> store_;
};

// Computing the path must not create the folder; NewLocalDB does that.
TEST(DataDir, IsHomeDotVeltranoAndCreatesNothing) {
  testing::TempHome home;
  EXPECT_EQ(DataDir(), home.data_dir());
  EXPECT_FALSE(std::filesystem::exists(home.data_dir()));
}

TEST(NewLocalDB, FreshHomeCreatesFolderFileAndTable) {
  testing::TempHome home;
  ::umask(022);
  testing::LogCapture log;
  auto store = NewLocalDB();
  ASSERT_TRUE(store) << store.error().message();
  EXPECT_THAT(testing::Messages(log),
              ElementsAreArray(OpenMessages("[LocalDB] opening SQLite at " + home.data_dir() + "/veltrano.db", 0)));

  struct stat st {};
  ASSERT_EQ(::stat(home.data_dir().c_str(), &st), 0);
  // Masking with 07777 also keeps the setuid, setgid and sticky bits, so any extra bit fails the
  // check.
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  RawDb raw(home.data_dir() + "/veltrano.db");
  EXPECT_EQ(raw.Text("PRAGMA journal_mode"), "wal");  // persistent in the file
  // Checks name, declared type and NOT NULL flag for each column in table order, so an upgrade
  // step that adds a column in the wrong place or with other constraints fails here.
  EXPECT_EQ(raw.Text("SELECT group_concat(name || ':' || type || ':' || \"notnull\", ',') FROM "
                     "pragma_table_info('user_connections')"),
            "id:INTEGER:0,name:TEXT:1,type:TEXT:1,host:TEXT:0,port:INTEGER:0,database:TEXT:0,username:TEXT:0,"
            "password_key:TEXT:0,connection_string:TEXT:0,ssl:INTEGER:0,metadata:TEXT:0,created_at:INTEGER:1,"
            "updated_at:INTEGER:1,read_only:INTEGER:1,ssl_mode:TEXT:1,ssl_root_cert:TEXT:1,ssl_cert:TEXT:1,ssl_key:TEXT:1,"
            "ssh_enabled:INTEGER:1,ssh_host:TEXT:0,ssh_port:INTEGER:0,ssh_user:TEXT:0,ssh_auth:TEXT:0,"
            "ssh_key_path:TEXT:0,ssh_secret_key:TEXT:0,ssh_host_key:TEXT:0");
  EXPECT_EQ(raw.Text("PRAGMA user_version"), std::to_string(CurrentStoreVersion()));
  // The ssl default of 0 from the oldest layout is kept.
  EXPECT_EQ(raw.Text("SELECT dflt_value FROM pragma_table_info('user_connections') WHERE name = 'ssl'"), "0");
  // AUTOINCREMENT keeps its sequence table.
  EXPECT_EQ(raw.Text("SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_sequence'"), "1");
}

TEST(NewLocalDB, SecondOpenKeepsRows) {
  testing::TempHome home;
  {
    auto store = NewLocalDB();
    ASSERT_TRUE(store);
    ASSERT_TRUE((*store)->Create(PostgresInput("kept"), "k"));
    // Closing before the reopen makes the second store read what was committed to the file.
    ASSERT_TRUE((*store)->Close());
  }
  auto store = NewLocalDB();
  ASSERT_TRUE(store) << store.error().message();
  auto list = (*store)->List();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].Name, "kept");
}

// The store file as the version before read-only connections wrote it: the table without
// read_only, user_version 0, and two saved connections.
void WritePreviousVersionStore(const std::string& data_dir) {
  // An ASSERT here returns only from this helper; the calling test goes on, with the failure
  // recorded.
  ASSERT_TRUE(files::MkdirAll(data_dir, 0700));
  RawDb raw(data_dir + "/veltrano.db");
  // Matches the WAL mode a real earlier store had.
  raw.Exec("PRAGMA journal_mode=WAL");
  raw.Exec(R"(
CREATE TABLE IF NOT EXISTS user_connections (
	id INTEGER PRIMARY KEY AUTOINCREMENT,
	name TEXT NOT NULL,
	type TEXT NOT NULL,
	host TEXT,
	port INTEGER,
	database TEXT,
	username TEXT,
	password_key TEXT,
	connection_string TEXT,
	ssl INTEGER DEFAULT 0,
	metadata TEXT,
	created_at INTEGER NOT NULL,
	updated_at INTEGER NOT NULL
);)");
  // The rows hold distinct values in every column, so the upgrade can be checked field by field.
  raw.Exec(R"(INSERT INTO user_connections (name, type, host, port, "database", username, password_key,
              connection_string, ssl, metadata, created_at, updated_at) VALUES
              ('Sample Shop', 'sqlite', '', 0, '/data/sample.db', '', 'iv:tag:ct', '', 0,
               '{"envLabel":"dev"}', 1700000000000, 1700000000000),
              ('Prod', 'postgres', 'db.internal', 5432, 'shop', 'app', 'iv2:tag2:ct2', '', 1,
               '{"envLabel":"prod"}', 1700000000001, 1700000000002))");
  // The starting version is pinned, so the upgrade tests run every step.
  EXPECT_EQ(raw.Text("PRAGMA user_version"), "0");
}

// Opening a version 0 file must run every step in order, keep both rows and their ids, and leave
// the file at the current version.
TEST(NewLocalDB, UpgradesPreviousVersionInPlaceKeepingRows) {
  testing::TempHome home;
  WritePreviousVersionStore(home.data_dir());
  {
    testing::LogCapture log;
    auto store = NewLocalDB();
    ASSERT_TRUE(store) << store.error().message();
    auto messages = testing::Messages(log);
    ASSERT_FALSE(messages.empty());
    EXPECT_THAT(messages[0], StartsWith("[LocalDB] opening SQLite at "));
    // The first line holds the temporary path, so it is checked by prefix and then replaced so the
    // rest can be compared whole.
    messages[0] = "opening";
    EXPECT_THAT(messages, ElementsAreArray(OpenMessages("opening", 0)));
    auto list = (*store)->List();
    ASSERT_TRUE(list) << list.error().message();
    ASSERT_EQ(list->size(), 2u);
    const Connection& sample = (*list)[0];
    const Connection& prod = (*list)[1];
    EXPECT_EQ(sample.ID, 1);
    EXPECT_EQ(sample.Name, "Sample Shop");
    EXPECT_EQ(sample.Database, "/data/sample.db");
    EXPECT_EQ(sample.PasswordKey, "iv:tag:ct");
    // Rows from before read_only existed read as false.
    EXPECT_FALSE(sample.ReadOnly);
    EXPECT_EQ(prod.ID, 2);
    EXPECT_EQ(prod.Name, "Prod");
    EXPECT_EQ(prod.Host, "db.internal");
    EXPECT_EQ(prod.Port, 5432);
    EXPECT_TRUE(prod.SSL);
    EXPECT_EQ(prod.Metadata, R"({"envLabel":"prod"})");
    EXPECT_EQ(prod.CreatedAt, 1700000000001);
    EXPECT_EQ(prod.UpdatedAt, 1700000000002);
    EXPECT_FALSE(prod.ReadOnly);

    // The upgraded file takes the new column at once, and AUTOINCREMENT goes on past the old ids.
    ConnectionInput in = PostgresInput("Reporting");
    in.ReadOnly = true;
    auto created = (*store)->Create(in, "");
    ASSERT_TRUE(created);
    // The old ids were 1 and 2, so the next id is 3.
    EXPECT_EQ(created->ID, 3);
    ASSERT_TRUE((*store)->Close());
  }
  // A second open finds the file current: no step runs again, nothing is lost.
  testing::LogCapture log;
  auto store = NewLocalDB();
  ASSERT_TRUE(store) << store.error().message();
  // A current file logs only the opening and ready lines.
  EXPECT_THAT(testing::Messages(log), ElementsAre(StartsWith("[LocalDB] opening SQLite at "), "[LocalDB] ready"));
  auto list = (*store)->List();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_FALSE((*list)[0].ReadOnly);
  EXPECT_FALSE((*list)[1].ReadOnly);
  EXPECT_TRUE((*list)[2].ReadOnly);
  RawDb raw(home.data_dir() + "/veltrano.db");
  EXPECT_EQ(raw.Text("PRAGMA user_version"), std::to_string(CurrentStoreVersion()));
}

// Rows saved before the modes existed keep what their switch did: PostgreSQL "require", MySQL
// a checked certificate, off never encrypted. A mode and files saved since come back as saved.
TEST(NewLocalDB, EncryptionModesOfOldAndNewRows) {
  testing::TempHome home;
  WritePreviousVersionStore(home.data_dir());  // Sample Shop (ssl 0), Prod (postgres, ssl 1)
  {
    RawDb raw(home.data_dir() + "/veltrano.db");
    // Adds MySQL rows with the switch on and off, so each type's mapping is covered.
    raw.Exec(R"(INSERT INTO user_connections (name, type, host, ssl, created_at, updated_at) VALUES
                ('Legacy MySQL', 'mysql', 'my.internal', 1, 1, 1), ('Plain MySQL', 'mysql', 'my.internal', 0, 1, 1))");
  }
  auto store = NewLocalDB();
  ASSERT_TRUE(store) << store.error().message();
  auto list = (*store)->List();
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 4u);
  // Expected values in id order: Sample Shop with ssl 0, Prod as postgres with ssl 1, Legacy MySQL
  // with ssl 1, Plain MySQL with ssl 0.
  const std::pair<std::string, bool> want[] = {{"disable", false}, {"require", true}, {"verify-full", true},
                                               {"disable", false}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE((*list)[i].Name);
    EXPECT_EQ((*list)[i].SSLMode, want[i].first);
    EXPECT_EQ((*list)[i].SSL, want[i].second);
    EXPECT_EQ((*list)[i].SSLRootCert, "");
  }

  ConnectionInput in = PostgresInput("Managed");
  in.SSL = false;  // the mode decides
  in.SSLMode = "verify-full";
  // The space in the path checks that certificate paths are stored unchanged.
  in.SSLRootCert = "/certs/ca 1.pem";
  in.SSLCert = "/certs/client.pem";
  in.SSLKey = "/certs/client.key";
  auto created = (*store)->Create(in, "");
  ASSERT_TRUE(created);
  // The switch is derived from the mode, so verify-full reads back as on even though false was
  // passed in.
  EXPECT_TRUE(created->SSL);
  auto got = (*store)->Get(created->ID);
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ((*got)->SSLMode, "verify-full");
  EXPECT_TRUE((*got)->SSL);
  EXPECT_EQ((*got)->SSLRootCert, "/certs/ca 1.pem");
  EXPECT_EQ((*got)->SSLCert, "/certs/client.pem");
  EXPECT_EQ((*got)->SSLKey, "/certs/client.key");

  // An older caller that knows only the switch turns the mode off and on again.
  ConnectionInput old_caller = PostgresInput("Managed");
  old_caller.SSL = false;
  auto updated = (*store)->Update(created->ID, old_caller, "");
  ASSERT_TRUE(updated) << updated.error().message();
  // With the switch off, the mode becomes disable and the certificate paths are cleared.
  EXPECT_EQ(updated->SSLMode, "disable");
  EXPECT_FALSE(updated->SSL);
  EXPECT_EQ(updated->SSLRootCert, "");

  RawDb raw(home.data_dir() + "/veltrano.db");
  // The stored ssl column follows the derived switch.
  EXPECT_EQ(raw.Text("SELECT ssl FROM user_connections WHERE id = " + std::to_string(created->ID)), "0");
  raw.Exec("UPDATE user_connections SET ssl_mode = 'verify' WHERE name = 'Prod'");
  auto bad = (*store)->List();
  ASSERT_FALSE(bad);
  // The index counts from 0 in table order: id is 0, read_only 13, ssl_mode 14.
  EXPECT_EQ(bad.error().message(), "scan column 14 (ssl_mode): unknown mode \"verify\"");
}

// Covers a step that fails partway and a file whose version is newer than this program's.
TEST(NewLocalDB, UpgradeEdgeCases) {
  {
    // A step that cannot run leaves the file as it was, at its old version, and the store
    // does not open: a half-upgraded file would be read wrongly by every later version.
    testing::TempHome home;
    WritePreviousVersionStore(home.data_dir());
    {
      RawDb raw(home.data_dir() + "/veltrano.db");
      raw.Exec("ALTER TABLE user_connections ADD COLUMN read_only TEXT");  // in the way of step 1
    }
    testing::LogCapture log;
    auto store = NewLocalDB();
    ASSERT_FALSE(store);
    // The error names the step's version and carries SQLite's own message.
    EXPECT_EQ(store.error().message(), "upgrade store to version 1: duplicate column name: read_only");
    EXPECT_TRUE(log.Contains("[LocalDB] upgrade failed: upgrade store to version 1: duplicate column name: "
                             "read_only\n"));
    RawDb raw(home.data_dir() + "/veltrano.db");
    // Version and rows are unchanged after the failed step.
    EXPECT_EQ(raw.Text("PRAGMA user_version"), "0");
    EXPECT_EQ(raw.Text("SELECT count(*) FROM user_connections"), "2");
  }
  {
    // A file written by a later program opens as it is, its rows readable.
    testing::TempHome home;
    WritePreviousVersionStore(home.data_dir());
    {
      RawDb raw(home.data_dir() + "/veltrano.db");
      raw.Exec("ALTER TABLE user_connections ADD COLUMN read_only INTEGER NOT NULL DEFAULT 0");
      raw.Exec("UPDATE user_connections SET read_only = 1 WHERE name = 'Prod'");
      // A later program's file has every column this one reads: steps only ever add.
      for (const char* column : {"ssl_mode TEXT NOT NULL DEFAULT ''", "ssl_root_cert TEXT NOT NULL DEFAULT ''",
                                 "ssl_cert TEXT NOT NULL DEFAULT ''", "ssl_key TEXT NOT NULL DEFAULT ''",
                                 "ssh_enabled INTEGER NOT NULL DEFAULT 0", "ssh_host TEXT", "ssh_port INTEGER",
                                 "ssh_user TEXT", "ssh_auth TEXT", "ssh_key_path TEXT", "ssh_secret_key TEXT",
                                 "ssh_host_key TEXT"}) {
        raw.Exec(std::string("ALTER TABLE user_connections ADD COLUMN ") + column);
      }
      // 99 is only a value above CurrentStoreVersion, to stand for a later program's file.
      raw.Exec("PRAGMA user_version = 99");
    }
    testing::LogCapture log;
    auto store = NewLocalDB();
    ASSERT_TRUE(store) << store.error().message();
    // The newer file opens with a log line instead of failing.
    EXPECT_TRUE(log.Contains(fmt::format("[LocalDB] store version 99 is newer than this program's {}; opening it as it is\n",
                                         CurrentStoreVersion())));
    auto list = (*store)->List();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_TRUE((*list)[1].ReadOnly);
    RawDb raw(home.data_dir() + "/veltrano.db");
    // Opening does not lower the newer version.
    EXPECT_EQ(raw.Text("PRAGMA user_version"), "99");
  }
}

// Each block sets up one way opening can fail and checks the returned message.
TEST(NewLocalDB, Failures) {
  {
    testing::TempHome home;
    // A plain file at the data folder's path makes creating the folder fail.
    ASSERT_TRUE(files::WriteFile(home.data_dir(), "not a folder", 0600));
    auto store = NewLocalDB();
    ASSERT_FALSE(store);
    EXPECT_THAT(store.error().message(), StartsWith("create data dir: "));
  }
  {
    // A file that is not a database: the first PRAGMA fails and the rest are not run.
    testing::TempHome home;
    ASSERT_TRUE(files::MkdirAll(home.data_dir(), 0700));
    // 4096 bytes of text are not a SQLite header, so the first statement that reads the file
    // fails.
    ASSERT_TRUE(files::WriteFile(home.data_dir() + "/veltrano.db", std::string(4096, 'x'), 0600));
    testing::LogCapture log;
    auto store = NewLocalDB();
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().message(), "set PRAGMA journal_mode=WAL: file is not a database");
    EXPECT_THAT(testing::Messages(log),
                ElementsAre(StartsWith("[LocalDB] opening SQLite at "),
                            "[LocalDB] pragma failed \"PRAGMA journal_mode=WAL\": file is not a database"));
  }
  {
    // A folder in place of the file.
    testing::TempHome home;
    ASSERT_TRUE(files::MkdirAll(home.data_dir() + "/veltrano.db", 0700));
    auto store = NewLocalDB();
    ASSERT_FALSE(store);
    // The message names the path and the reason.
    EXPECT_EQ(store.error().message(), "open sqlite: open " + home.data_dir() + "/veltrano.db: is a directory");
  }
}

// Saved chats and connection names are the owner's alone: every file of the store is 0600
// whatever the folder's mode and the umask, and one left wider by an older version is
// narrowed when the store opens.
TEST(NewLocalDB, FilesAreTheOwnersAloneWhateverTheFolderAndUmask) {
  testing::TempHome home;
  // The folder is wider than 0700 and the umask is 0, so 0600 on the files has to be set by the
  // store itself.
  ASSERT_TRUE(files::MkdirAll(home.data_dir(), 0755));
  const mode_t old_umask = ::umask(0);
  const std::string path = home.data_dir() + "/veltrano.db";
  auto mode_of = [](const std::string& file) -> mode_t {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
    return st.st_mode & 0777;
  };
  // The first round creates the files; the second opens files widened to 0644, to check they are
  // narrowed on open.
  for (int round = 0; round < 2; ++round) {
    auto store = NewLocalDB();
    ASSERT_TRUE(store) << store.error().message();
    ASSERT_TRUE((*store)->Create(PostgresInput("p" + std::to_string(round)), ""));
    // Checks the main file and the WAL and shared-memory files, all while the store is open.
    for (const std::string& file : {path, path + "-wal", path + "-shm"}) EXPECT_EQ(mode_of(file), 0600u) << file;
    EXPECT_TRUE((*store)->Close());
    // As an older version left them.
    for (const std::string& file : {path, path + "-wal", path + "-shm"}) {
      // The -wal and -shm files may be gone after Close, so they are recreated for the next round.
      if (!std::filesystem::exists(file)) {
        ASSERT_TRUE(files::WriteFile(file, "", 0644));
      }
      ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    }
  }
  ::umask(old_umask);
}

TEST_F(LocalDBTest, EmptyStoreListsNothing) {
  auto list = store_->List();
  ASSERT_TRUE(list);
  EXPECT_THAT(*list, IsEmpty());
  // A missing id is a success with an empty optional, not an error.
  auto none = store_->Get(1);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

// Create returns the saved row, and Get and List read back every field unchanged.
TEST_F(LocalDBTest, CreateGetListRoundTrip) {
  int64_t before = NowMillis();
  auto created = store_->Create(PostgresInput("Production"), "iv:tag:ct");
  int64_t after = NowMillis();
  ASSERT_TRUE(created) << created.error().message();
  const Connection& c = *created;
  EXPECT_GT(c.ID, 0);
  EXPECT_EQ(c.Name, "Production");
  EXPECT_EQ(c.PasswordKey, "iv:tag:ct");
  EXPECT_EQ(c.ConnectionString, "postgres://app@db.internal:5432/shop");
  // Both timestamps are taken from one clock reading at create time.
  EXPECT_EQ(c.CreatedAt, c.UpdatedAt);
  EXPECT_GE(c.CreatedAt, before);
  EXPECT_LE(c.CreatedAt, after);

  auto got = store_->Get(c.ID);
  ASSERT_TRUE(got);
  ASSERT_TRUE(got->has_value());
  const Connection& g = **got;
  EXPECT_EQ(g.ID, c.ID);
  EXPECT_EQ(g.Name, c.Name);
  EXPECT_EQ(g.Type, "postgres");
  EXPECT_EQ(g.Host, "db.internal");
  EXPECT_EQ(g.Port, 5432);
  EXPECT_EQ(g.Database, "shop");
  EXPECT_EQ(g.Username, "app");
  EXPECT_EQ(g.PasswordKey, "iv:tag:ct");
  EXPECT_EQ(g.ConnectionString, c.ConnectionString);
  EXPECT_TRUE(g.SSL);
  EXPECT_EQ(g.Metadata, R"({"envLabel":"prod"})");
  EXPECT_EQ(g.CreatedAt, c.CreatedAt);
  EXPECT_EQ(g.UpdatedAt, c.UpdatedAt);

  ASSERT_TRUE(store_->Create(PostgresInput("Second"), ""));
  auto list = store_->List();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].Name, "Production");
  EXPECT_EQ((*list)[1].Name, "Second");
  // List orders by id, which here is creation order.
  EXPECT_LT((*list)[0].ID, (*list)[1].ID);
}

// The flag is stored on create, read back by Get, and turned off by Update.
TEST_F(LocalDBTest, ReadOnlyIsKeptAndChangedByUpdate) {
  ConnectionInput in = PostgresInput("Reporting");
  in.ReadOnly = true;
  auto created = store_->Create(in, "");
  ASSERT_TRUE(created);
  EXPECT_TRUE(created->ReadOnly);
  auto got = store_->Get(created->ID);
  ASSERT_TRUE(got && got->has_value());
  EXPECT_TRUE((*got)->ReadOnly);

  in.ReadOnly = false;
  auto updated = store_->Update(created->ID, in, "");
  ASSERT_TRUE(updated);
  EXPECT_FALSE(updated->ReadOnly);
  RawDb raw(StorePath());
  // The raw read confirms the file now holds 0.
  EXPECT_EQ(raw.Text("SELECT read_only FROM user_connections"), "0");
}

TEST_F(LocalDBTest, EmptyTextIsStoredAsEmptyNotNull) {
  ConnectionInput in;
  in.Name = "bare";
  in.Type = "sqlite";
  auto created = store_->Create(in, "");
  ASSERT_TRUE(created);
  RawDb raw(StorePath());
  // quote() of an empty string is two quote marks, so six empty text columns give twelve, followed
  // by 0 for port and 0 for ssl; a NULL would show as the word NULL.
  EXPECT_EQ(raw.Text("SELECT quote(host) || quote(\"database\") || quote(username) || quote(password_key) || "
                     "quote(connection_string) || quote(metadata) || quote(port) || quote(ssl) FROM user_connections"),
            "''''''''''''00");
}

// Update replaces every input field and the key, keeps CreatedAt, and sets UpdatedAt to the time
// of the call.
TEST_F(LocalDBTest, UpdateKeepsCreatedAtAndReplacesEverythingElse) {
  auto created = store_->Create(PostgresInput("Old"), "old-key");
  ASSERT_TRUE(created);
  ConnectionInput in;
  in.Name = "New";
  in.Type = "mysql";
  in.Host = "mysql.local";
  in.Port = 3306;
  in.Database = "app";
  in.Username = "root";
  in.SSL = false;
  in.Metadata = "{}";
  int64_t before = NowMillis();
  auto updated = store_->Update(created->ID, in, "");
  int64_t after = NowMillis();
  ASSERT_TRUE(updated) << updated.error().message();
  EXPECT_EQ(updated->ID, created->ID);
  EXPECT_EQ(updated->Name, "New");
  EXPECT_EQ(updated->Type, "mysql");
  EXPECT_EQ(updated->Host, "mysql.local");
  EXPECT_EQ(updated->Port, 3306);
  EXPECT_EQ(updated->PasswordKey, "");  // an empty key overwrites the stored one
  EXPECT_EQ(updated->ConnectionString, "");
  EXPECT_FALSE(updated->SSL);
  EXPECT_EQ(updated->Metadata, "{}");
  // CreatedAt is kept through the update.
  EXPECT_EQ(updated->CreatedAt, created->CreatedAt);
  EXPECT_GE(updated->UpdatedAt, before);
  EXPECT_LE(updated->UpdatedAt, after);

  auto got = store_->Get(created->ID);
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ((*got)->PasswordKey, "");
  EXPECT_EQ((*got)->UpdatedAt, updated->UpdatedAt);
}

// Update and Delete of unknown ids fail with "not found", a second Delete fails the same way, and
// ids are not reused.
TEST_F(LocalDBTest, MissingIdsAndNoReuse) {
  auto a = store_->Create(PostgresInput("a"), "");
  auto b = store_->Create(PostgresInput("b"), "");
  ASSERT_TRUE(a && b);

  auto update = store_->Update(b->ID + 100, PostgresInput("x"), "");
  ASSERT_FALSE(update);
  EXPECT_EQ(update.error().message(), "connection " + std::to_string(b->ID + 100) + " not found");
  auto del = store_->Delete(b->ID + 100);
  ASSERT_FALSE(del);
  EXPECT_EQ(del.error().message(), "connection " + std::to_string(b->ID + 100) + " not found");

  ASSERT_TRUE(store_->Delete(b->ID));
  auto gone = store_->Get(b->ID);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->has_value());
  auto again = store_->Delete(b->ID);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "connection " + std::to_string(b->ID) + " not found");

  // The deleted highest id is never handed out again, not even after a reopen.
  auto c = store_->Create(PostgresInput("c"), "");
  ASSERT_TRUE(c);
  // AUTOINCREMENT keeps the highest id ever used, so c comes after the deleted b.
  EXPECT_GT(c->ID, b->ID);
  ASSERT_TRUE(store_->Delete(c->ID));
  ASSERT_TRUE(store_->Close());
  auto reopened = NewLocalDB();
  ASSERT_TRUE(reopened);
  auto d = (*reopened)->Create(PostgresInput("d"), "");
  ASSERT_TRUE(d);
  // The sequence survives a reopen, so d comes after the deleted c.
  EXPECT_GT(d->ID, c->ID);
}

// The store must read rows that another tool wrote with NULLs or with values of the wrong type.
TEST_F(LocalDBTest, RowsWrittenByAnotherTool) {
  {
    RawDb raw(StorePath());
    raw.Exec("INSERT INTO user_connections (name, type, created_at, updated_at) VALUES ('nulls', 'sqlite', 1, 2)");
    // The port is text, ssl is 7, created_at is a real and updated_at is text; these read back as
    // 3307, true, 10 and 20.
    raw.Exec("INSERT INTO user_connections (name, type, port, ssl, created_at, updated_at) "
             "VALUES ('loose', 'mysql', '3307', 7, 10.0, '20')");
  }
  auto list = store_->List();
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 2u);
  const Connection& n = (*list)[0];
  // NULL text reads as an empty string and a NULL port as 0.
  EXPECT_EQ(n.Host, "");
  EXPECT_EQ(n.Port, 0);
  EXPECT_EQ(n.Database, "");
  EXPECT_EQ(n.Username, "");
  EXPECT_EQ(n.PasswordKey, "");
  EXPECT_EQ(n.ConnectionString, "");
  EXPECT_EQ(n.Metadata, "");
  EXPECT_FALSE(n.SSL);  // the column default
  EXPECT_EQ(n.CreatedAt, 1);
  EXPECT_EQ(n.UpdatedAt, 2);
  const Connection& l = (*list)[1];
  EXPECT_EQ(l.Port, 3307);
  EXPECT_TRUE(l.SSL);  // any non-zero value
  EXPECT_EQ(l.CreatedAt, 10);
  EXPECT_EQ(l.UpdatedAt, 20);
}

// A NULL in a column that must hold an integer fails the whole List, and fails Get for that row
// only.
TEST_F(LocalDBTest, UnreadableRowFailsListAndGet) {
  {
    RawDb raw(StorePath());
    raw.Exec("INSERT INTO user_connections (name, type, created_at, updated_at) VALUES ('ok', 'sqlite', 1, 1)");
    raw.Exec("INSERT INTO user_connections (name, type, ssl, created_at, updated_at) "
             "VALUES ('bad', 'sqlite', NULL, 1, 1)");
  }
  testing::LogCapture log;
  auto list = store_->List();
  ASSERT_FALSE(list);
  // Column 9 counts from 0: id, name, type, host, port, database, username, password_key,
  // connection_string, then ssl.
  EXPECT_EQ(list.error().message(), "scan column 9 (ssl): NULL where an integer is required");
  EXPECT_THAT(testing::Messages(log), ElementsAre("[LocalDB] List: querying all connections",
                                         "[LocalDB] List: scan error: " + list.error().message()));
  auto get = store_->Get(2);
  ASSERT_FALSE(get);
  EXPECT_EQ(get.error().message(), list.error().message());
  auto ok = store_->Get(1);
  // Get on the good row still succeeds.
  ASSERT_TRUE(ok && ok->has_value());
}

// Pins the exact log lines for each call on both hit and miss paths, and checks that the password
// key is never logged.
TEST_F(LocalDBTest, LogLines) {
  testing::LogCapture log;
  // The quotes in the name check that names are logged quoted, with inner quotes escaped.
  auto created = store_->Create(PostgresInput("Prod \"eu\""), "secret-key-text");
  ASSERT_TRUE(created);
  std::string id = std::to_string(created->ID);
  ASSERT_TRUE(store_->Get(created->ID));
  ASSERT_TRUE(store_->Get(created->ID + 1));
  // Update looks the row up first, so its Get lines appear between its own.
  ASSERT_TRUE(store_->Update(created->ID, PostgresInput("Renamed"), ""));
  ASSERT_FALSE(store_->Update(created->ID + 1, PostgresInput("x"), ""));
  ASSERT_TRUE(store_->List());
  ASSERT_TRUE(store_->Delete(created->ID));
  ASSERT_FALSE(store_->Delete(created->ID));
  std::string missing = std::to_string(created->ID + 1);
  EXPECT_THAT(testing::Messages(log),
              ElementsAre("[LocalDB] Create: name=\"Prod \\\"eu\\\"\" type=\"postgres\" host=\"db.internal\" db=\"shop\"",
                          "[LocalDB] Create: inserted id=" + id,
                          "[LocalDB] Get: id=" + id,
                          "[LocalDB] Get: found \"Prod \\\"eu\\\"\" (postgres)",
                          "[LocalDB] Get: id=" + missing,
                          "[LocalDB] Get: id=" + missing + " not found",
                          "[LocalDB] Update: id=" + id + " name=\"Renamed\"",
                          "[LocalDB] Get: id=" + id,
                          "[LocalDB] Get: found \"Renamed\" (postgres)",
                          "[LocalDB] Update: updated id=" + id,
                          "[LocalDB] Update: id=" + missing + " name=\"x\"",
                          "[LocalDB] Update: id=" + missing + " not found",
                          "[LocalDB] List: querying all connections",
                          "[LocalDB] List: returned 1 connections",
                          "[LocalDB] Delete: id=" + id,
                          "[LocalDB] Delete: deleted id=" + id,
                          "[LocalDB] Delete: id=" + id,
                          "[LocalDB] Delete: id=" + id + " not found"));
  // The key text must not appear in any line.
  EXPECT_FALSE(log.Contains("secret-key-text"));
}

// Six threads create 15 connections each and delete every third one; each id must be unique, and
// each row must read back as expected.
TEST_F(LocalDBTest, ConcurrentCreatesGetTheirOwnIds) {
  constexpr int kThreads = 6;
  constexpr int kEach = 15;
  std::vector<std::thread> threads;
  std::vector<std::vector<std::pair<int64_t, std::string>>> made(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // An ASSERT inside the lambda ends only that thread's loop; the failure is still recorded.
    threads.emplace_back([this, t, &made] {
      for (int i = 0; i < kEach; ++i) {
        std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
        auto c = store_->Create(PostgresInput(name), "");
        ASSERT_TRUE(c) << c.error().message();
        made[t].emplace_back(c->ID, name);
        // For i below 15, i % 3 == 0 deletes i = 0, 3, 6, 9 and 12, five per thread.
        if (i % 3 == 0) {
          ASSERT_TRUE(store_->Delete(c->ID));
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<int64_t> ids;
  for (const auto& per_thread : made) {
    for (const auto& [id, name] : per_thread) {
      EXPECT_TRUE(ids.insert(id).second) << "id handed out twice: " << id;
      auto got = store_->Get(id);
      ASSERT_TRUE(got);
      // These suffixes are exactly the i values deleted above; the dash keeps "-3" from matching
      // "-13".
      bool deleted = name.ends_with("-0") || name.ends_with("-3") || name.ends_with("-6") ||
                     name.ends_with("-9") || name.ends_with("-12");
      EXPECT_EQ(got->has_value(), !deleted) << name;
      if (got->has_value()) {
        EXPECT_EQ((*got)->Name, name);
      }
    }
  }
  // 6 threads times 10 kept rows gives 60.
  EXPECT_EQ(store_->List()->size(), static_cast<size_t>(kThreads * (kEach - 5)));
}

// Close can be called twice, and every later call fails with the same message.
TEST_F(LocalDBTest, ClosedStoreFailsCleanly) {
  ASSERT_TRUE(store_->Close());
  ASSERT_TRUE(store_->Close());
  EXPECT_EQ(store_->List().error().message(), "local store is closed");
  EXPECT_EQ(store_->Get(1).error().message(), "local store is closed");
  EXPECT_EQ(store_->Create(PostgresInput("x"), "").error().message(), "local store is closed");
  EXPECT_EQ(store_->Update(1, PostgresInput("x"), "").error().message(), "local store is closed");
  EXPECT_EQ(store_->Delete(1).error().message(), "local store is closed");
}

}  // namespace
}  // namespace veltrano::db
