#pragma once

// The adapter for SQLite database files. It keeps a small pool of connection handles on one
// file, so that two calls at the same moment (a table's schema and its rows) each run on a
// handle of their own.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "db/adapter.h"

struct sqlite3;

namespace veltrano::db {

class SqliteAdapter final : public DatabaseAdapter {
 public:
  // Takes over `first`, an open handle on the file at path.
  SqliteAdapter(std::string path, sqlite3* first);
  ~SqliteAdapter() override;
  SqliteAdapter(const SqliteAdapter&) = delete;
  SqliteAdapter& operator=(const SqliteAdapter&) = delete;

  Status Close() override;
  std::string EnsureLimit(std::string_view sql, int64_t limit) const override;
  Statement GetSchemaSql(std::string_view table) const override;
  std::string ListTablesSql() const override;
  std::string ListObjectsSql() const override;
  using DatabaseAdapter::Query;
  using DatabaseAdapter::QueryReadOnly;
  Result<QueryResult> Query(const CancelContext& ctx, std::string_view sql,
                            const std::vector<Param>& params = {}) override;
  // Runs with the handle's query_only on, so the engine refuses any write, and refuses up
  // front a statement that would write (sqlite3_stmt_readonly), any second statement, ATTACH
  // and DETACH, every PRAGMA but a few that only report on the schema, and fts3_tokenizer.
  Result<QueryResult> QueryReadOnly(const CancelContext& ctx, std::string_view sql,
                                    const std::vector<Param>& params = {}) override;
  Result<QueryResult> QueryCapped(const CancelContext& ctx, std::string_view sql, Access access,
                                  size_t max_rows) override;
  // Hands each row to the sink straight from the statement, never storing it.
  Result<SinkOutcome> QueryCappedInto(const CancelContext& ctx, std::string_view sql, Access access,
                                      size_t max_rows, RowSink& sink) override;
  // BEGIN IMMEDIATE, so the write lock is taken up front and a second writer waits for it
  // (the handle's busy time-out) instead of failing half-way through.
  Status RunInTransaction(std::span<const Statement> statements,
                          const std::function<Status(size_t, Result<int64_t>)>& check) override;
  std::string QuoteIdentifier(std::string_view name) const override;
  SqlDialect Dialect() const override { return SqlDialect::kSQLite; }

 private:

  Result<sqlite3*> Acquire();
  void Release(sqlite3* db);
  // max_rows 0 keeps every row. With a sink the rows go to it and the result holds none.
  Result<QueryResult> Execute(const CancelContext& ctx, std::string_view sql, const std::vector<Param>& params,
                              Access access, size_t max_rows = 0, RowSink* sink = nullptr);

  const std::string path_;
  std::mutex mutex_;
  std::vector<sqlite3*> idle_;  // guarded by mutex_
  bool closed_ = false;         // guarded by mutex_
};

// Opens the existing database file at path; "file:" URIs are accepted. A plain path that
// names no file fails with "database file not found: PATH": nothing is created.
Result<std::unique_ptr<DatabaseAdapter>> NewSQLiteAdapter(const std::string& path);

// Opens one handle on the file the way the adapter does: read-write, never created, URIs
// allowed. On failure the handle is already released.
Result<sqlite3*> OpenSqliteHandle(const std::string& path);

// Makes an empty database file at path when none is there; an existing database file is
// left as it is. Fails with SQLite's reason (a missing folder, a file that is no database).
Status CreateSQLiteDatabaseFile(const std::string& path);

}  // namespace veltrano::db
