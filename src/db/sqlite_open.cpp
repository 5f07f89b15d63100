#include "db/sqlite_open.h"

#include <sqlite3.h>

namespace veltrano::db {

Result<sqlite3*> OpenSqlite(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return Error(std::move(message));
  }
  // Debian builds SQLite with the tokenizer switch on by default, so it is turned off here
  // rather than trusted to be off.
  int tokenizer = 1;
  int defensive = 0;
  if (sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, &tokenizer) != SQLITE_OK || tokenizer != 0 ||
      sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, &defensive) != SQLITE_OK || defensive != 1) {
    sqlite3_close_v2(db);
    return Error("cannot set the connection's safety options");
  }
  return db;
}

}  // namespace veltrano::db
