#pragma once

// Prepared statements over one SQLite handle, for the local store's files.

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <type_traits>

#include "base/result.h"

namespace veltrano::db {

// The store's clock: Unix time in whole milliseconds.
inline int64_t NowMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

inline Error SqliteError(sqlite3* db) { return Error(db != nullptr ? sqlite3_errmsg(db) : "out of memory"); }

// One prepared statement, finalised when it goes out of scope. (Not "Statement": that name
// is the adapters' statement-and-parameters record, and two classes of one name break the
// program at link time.)
class SqliteStatement {
 public:
  SqliteStatement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  ~SqliteStatement() { sqlite3_finalize(stmt_); }
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  sqlite3_stmt* get() const { return stmt_; }

  // Binds the values to ?1, ?2, ... in order. Empty text is bound as empty text, never NULL.
  template <typename... Values>
  Status Bind(const Values&... values) {
    int index = 0;
    int rc = SQLITE_OK;
    auto one = [&](const auto& value) {
      if (rc != SQLITE_OK) return;
      ++index;
      using T = std::decay_t<decltype(value)>;
      if constexpr (std::is_same_v<T, std::string>) {
        rc = sqlite3_bind_text64(stmt_, index, value.c_str(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      } else {
        rc = sqlite3_bind_int64(stmt_, index, static_cast<sqlite3_int64>(value));
      }
    };
    (one(values), ...);
    if (rc != SQLITE_OK) return SqliteError(db_);
    return Ok();
  }

  // Runs a statement that returns no rows.
  Status Exec() {
    int rc = sqlite3_step(stmt_);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) return SqliteError(db_);
    return Ok();
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// The column of the current row as text; NULL reads as the empty text.
inline std::string ColumnString(sqlite3_stmt* stmt, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  return std::string(text != nullptr ? text : "", static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
}

// Prepares, binds and runs one changing statement.
template <typename... Values>
inline Status ExecStatement(sqlite3* db, const char* sql, const Values&... values) {
  SqliteStatement stmt(db, sql);
  if (!stmt.ok()) return SqliteError(db);
  RETURN_IF_ERROR(stmt.Bind(values...));
  return stmt.Exec();
}

}  // namespace veltrano::db
