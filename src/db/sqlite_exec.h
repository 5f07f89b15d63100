#pragma once

#include <sqlite3.h>

#include "base/result.h"

namespace veltrano::db {

// Runs SQL text (one or more statements, no parameters, rows ignored) on a SQLite handle;
// the error is SQLite's own message.
inline Status ExecSql(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    Error error(message != nullptr ? message : sqlite3_errmsg(db));
    sqlite3_free(message);
    return error;
  }
  return Ok();
}

}  // namespace veltrano::db
