#include "db/sqlite/sqlite_adapter.h"

#include <sqlite3.h>

#include <climits>
#include <filesystem>
#include <optional>
#include <system_error>

#include "base/gofmt.h"
#include "base/log.h"
#include "db/dialect.h"
#include "db/time_text.h"
#include "db/sqlite_exec.h"
#include "db/sqlite_open.h"
#include "db/statement_cancel.h"

namespace veltrano::db {
namespace {

// Idle handles kept for reuse; more may be open while calls overlap.
constexpr size_t kMaxIdleHandles = 2;

// How long a statement waits for another connection's lock on the same file before it
// gives up with "database is locked". Two handles of one adapter, or a session and a chat
// turn on the same file, would otherwise fail at once whenever their writes meet.
constexpr int kBusyTimeoutMillis = 5000;

constexpr std::string_view kListTablesSql =
    "SELECT name AS table_name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name";

// Attached databases are not browsed: everything lives in main.
constexpr std::string_view kListObjectsSql =
    "SELECT 'main' AS table_schema, name AS table_name, type AS table_kind FROM sqlite_master "
    "WHERE type IN ('table', 'view') AND name NOT LIKE 'sqlite_%' ORDER BY name";

constexpr std::string_view kSchemaSql =
    "SELECT name AS column_name, type AS data_type, CASE WHEN \"notnull\" = 0 THEN 1 ELSE 0 END AS is_nullable, "
    "dflt_value AS column_default, CASE WHEN pk > 0 THEN 1 ELSE 0 END AS is_primary_key FROM pragma_table_info(?)";

// Pragmas that only report on the schema or the library and take at most a name: a read may
// run them, as a statement or as their table-valued functions (pragma_table_info('t')).
// Every other pragma may change how the connection behaves or write the file (optimize
// runs ANALYZE, which writes sqlite_stat1).
constexpr const char* kReadPragmas[] = {
    "table_info",    "table_xinfo",      "table_list",    "index_list",     "index_info",
    "index_xinfo",   "foreign_key_list", "database_list", "collation_list", "function_list",
    "module_list",   "pragma_list",      "compile_options",
};

// Pragmas that report a setting or a size when asked without a value, and change it when
// given one (page_size = N): a read may only ask. The size questions users ask daily
// (page_count * page_size) go through these.
constexpr const char* kReadSettings[] = {"page_count", "page_size", "freelist_count"};

// What a read may not do beyond writing (which sqlite3_stmt_readonly and query_only catch):
// reach other files (ATTACH, DETACH), change the connection (most PRAGMAs), or call
// fts3_tokenizer, which hands out and takes in raw pointers to the library's code. The
// authorizer also sees the PRAGMA that a table-valued pragma function prepares while the
// statement runs, so pragma_optimize meets the same list as PRAGMA optimize.
struct ReadOnlyGuard {
  std::string refused;
};

int AuthorizeReadOnly(void* state, int action, const char* arg1, const char* arg2, const char*, const char*) {
  auto* guard = static_cast<ReadOnlyGuard*>(state);
  auto deny = [&](std::string why) {
    if (guard->refused.empty()) guard->refused = std::move(why);
    return SQLITE_DENY;
  };
  switch (action) {
    case SQLITE_ATTACH: return deny("ATTACH is not allowed");
    case SQLITE_DETACH: return deny("DETACH is not allowed");
    case SQLITE_PRAGMA: {
      const char* name = arg1 != nullptr ? arg1 : "";
      for (const char* allowed : kReadPragmas) {
        if (sqlite3_stricmp(name, allowed) == 0) return SQLITE_OK;
      }
      if (arg2 == nullptr) {
        for (const char* setting : kReadSettings) {
          if (sqlite3_stricmp(name, setting) == 0) return SQLITE_OK;
        }
      }
      return deny("PRAGMA " + std::string(name) + " is not allowed");
    }
    case SQLITE_FUNCTION:
      if (arg2 != nullptr && sqlite3_stricmp(arg2, "fts3_tokenizer") == 0) {
        return deny("function fts3_tokenizer can change state outside the query and is not allowed in a read");
      }
      return SQLITE_OK;
    default: return SQLITE_OK;
  }
}

// The text after the first statement holds another one unless it is only white space,
// comments and empty statements (stray semicolons).
bool HasAnotherStatement(std::string_view rest) {
  for (;;) {
    rest = SkipSpaceAndComments(rest, SqlDialect::kSQLite);
    if (rest.empty()) return false;
    if (rest.front() != ';') return true;
    rest.remove_prefix(1);
  }
}

bool IsTimeDeclaredType(const char* declared) {
  if (declared == nullptr) return false;
  std::string upper;
  for (const char* p = declared; *p != '\0'; ++p) {
    char c = *p;
    upper.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
  }
  return upper == "DATE" || upper == "DATETIME" || upper == "TIMESTAMP";
}

Status Bind(sqlite3_stmt* stmt, const std::vector<Param>& params) {
  int expected = sqlite3_bind_parameter_count(stmt);
  if (static_cast<size_t>(expected) != params.size()) {
    return Errorf("expected {} arguments, got {}", expected, params.size());
  }
  for (size_t i = 0; i < params.size(); ++i) {
    int index = static_cast<int>(i) + 1;
    int rc = std::visit(
        [&](const auto& p) -> int {
          using T = std::decay_t<decltype(p)>;
          if constexpr (std::is_same_v<T, std::monostate>) {
            return sqlite3_bind_null(stmt, index);
          } else if constexpr (std::is_same_v<T, bool>) {
            return sqlite3_bind_int64(stmt, index, p ? 1 : 0);
          } else if constexpr (std::is_same_v<T, int64_t>) {
            return sqlite3_bind_int64(stmt, index, p);
          } else if constexpr (std::is_same_v<T, double>) {
            return sqlite3_bind_double(stmt, index, p);
          } else {
            // The parameters outlive the statement's run, so SQLite need not copy them.
            return sqlite3_bind_text64(stmt, index, p.data(), p.size(), SQLITE_STATIC, SQLITE_UTF8);
          }
        },
        params[i]);
    if (rc != SQLITE_OK) return Error(sqlite3_errmsg(sqlite3_db_handle(stmt)));
  }
  return Ok();
}

// Opening a file succeeds whatever the file holds; SQLite reads it only when a statement
// needs the schema ("SELECT 1" does not). Reading the schema here makes a file that is no
// database (or an unreadable one) fail the connect instead of passing a connection test.
Status CheckIsDatabase(sqlite3* db) { return ExecSql(db, "SELECT 1 FROM sqlite_master LIMIT 1"); }

// A plain path (neither a "file:" URI nor ":memory:") that names nothing on disk. SQLite
// would only say "unable to open database file"; the user needs to hear which file is gone.
// A path that cannot be checked (a folder without search permission) is left to SQLite.
bool NamesMissingFile(const std::string& path) {
  if (path.starts_with("file:") || path == ":memory:") return false;
  std::error_code ec;
  return !std::filesystem::exists(path, ec) && !ec;
}

Error PathHasNul() { return Error("path contains a NUL byte"); }

}  // namespace

Status CreateSQLiteDatabaseFile(const std::string& path) {
  // SQLite would read the path only up to the NUL and create a different file.
  if (path.find('\0') != std::string::npos) return PathHasNul();
  auto opened = OpenSqlite(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  if (!opened) return opened.error();
  Status made = CheckIsDatabase(*opened);
  sqlite3_close(*opened);
  return made;
}

namespace {

// The statement's column names, and which columns are declared as date-times. False when
// SQLite ran out of memory for a name.
bool ReadColumns(sqlite3_stmt* stmt, QueryResult& result, std::vector<bool>& time_column) {
  const int column_count = sqlite3_column_count(stmt);
  time_column.assign(static_cast<size_t>(column_count), false);
  result.columns.reserve(static_cast<size_t>(column_count));
  for (int i = 0; i < column_count; ++i) {
    const char* name = sqlite3_column_name(stmt, i);
    if (name == nullptr) return false;
    result.columns.emplace_back(name);
    time_column[static_cast<size_t>(i)] = IsTimeDeclaredType(sqlite3_column_decltype(stmt, i));
  }
  return true;
}

// The value of column i of the current row, by its storage class. A text's payload is
// SQLite's own copy, valid until the next step. False when SQLite could not hand the value
// over (the handle holds the error).
bool ReadCell(sqlite3_stmt* stmt, int i, bool time_column, Value& out) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER: out = Value::Int(sqlite3_column_int64(stmt, i)); break;
    case SQLITE_FLOAT: out = Value::Float64(sqlite3_column_double(stmt, i)); break;
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      if (text == nullptr) return false;
      std::string_view view(text, static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
      int64_t seconds;
      uint32_t nanos;
      if (time_column && ParseDateTime(view, kSqliteDateTime, seconds, nanos)) {
        out = Value::Time(seconds, nanos, TimeZoneKind::kUtc);
      } else {
        out = Value::Text(view);
      }
      break;
    }
    case SQLITE_BLOB: {
      const void* blob = sqlite3_column_blob(stmt, i);
      int size = sqlite3_column_bytes(stmt, i);
      if (blob == nullptr && size > 0) return false;
      // A BLOB arrives as text made of its bytes.
      out = Value::Text(std::string_view(static_cast<const char*>(blob), static_cast<size_t>(size)));
      break;
    }
    default: out = Value::Null(); break;
  }
  return true;
}

// Appends the value of column i of the current row to the result, its text copied into the
// result's arena.
bool AppendCell(sqlite3_stmt* stmt, int i, bool time_column, QueryResult& result) {
  Value cell;
  if (!ReadCell(stmt, i, time_column, cell)) return false;
  if (cell.kind() == ValueKind::kText) {
    result.AddText(cell.payload());
  } else {
    result.cells.push_back(cell);
  }
  return true;
}

}  // namespace

Result<sqlite3*> OpenSqliteHandle(const std::string& path) {
  // Each handle is used by one call at a time (the pool hands it out), so SQLite's own
  // per-handle mutex is not needed. Never created here: a mistyped or moved file must fail
  // the connect, not come back as an empty database (CreateSQLiteDatabaseFile makes one).
  auto opened = OpenSqlite(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  if (!opened) return opened.error();
  sqlite3* db = *opened;
  sqlite3_busy_timeout(db, kBusyTimeoutMillis);
  // Left on, SQLite reads a double-quoted name that matches no column as a string literal:
  // ORDER BY "no_such_column" would sort by a constant instead of failing, and a misspelt
  // quoted column in a query would compare against its own name.
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  return db;
}

Result<std::unique_ptr<DatabaseAdapter>> NewSQLiteAdapter(const std::string& path) {
  log::Printf("[SQLite] opening database at {}", path);
  if (path.find('\0') != std::string::npos) {
    // SQLite would read the path only up to the NUL and open a different file.
    Error cause = PathHasNul();
    log::Printf("[SQLite] open failed: {}", cause.message());
    return Wrap("failed to open sqlite database", cause);
  }
  if (NamesMissingFile(path)) {
    Error cause = Errorf("database file not found: {}", path);
    log::Printf("[SQLite] open failed: {}", cause.message());
    return Wrap("failed to open sqlite database", cause);
  }
  log::Print("[SQLite] pinging database");
  auto handle = OpenSqliteHandle(path);
  if (handle) {
    if (auto readable = CheckIsDatabase(*handle); !readable) {
      sqlite3_close(*handle);
      handle = readable.error();
    }
  }
  if (!handle) {
    log::Printf("[SQLite] ping failed: {}", handle.error().message());
    return Wrap("failed to ping sqlite", handle.error());
  }
  log::Print("[SQLite] connected OK");
  return std::unique_ptr<DatabaseAdapter>(std::make_unique<SqliteAdapter>(path, *handle));
}

SqliteAdapter::SqliteAdapter(std::string path, sqlite3* first) : path_(std::move(path)) { idle_.push_back(first); }

SqliteAdapter::~SqliteAdapter() {
  for (sqlite3* db : idle_) sqlite3_close(db);
}

Result<sqlite3*> SqliteAdapter::Acquire() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return Error("database is closed");
    if (!idle_.empty()) {
      sqlite3* db = idle_.back();
      idle_.pop_back();
      return db;
    }
  }
  return OpenSqliteHandle(path_);
}

void SqliteAdapter::Release(sqlite3* db) {
  // A handle left inside a transaction (a BEGIN run on its own) would hold its locks and
  // keep later writes uncommitted while it sits idle; closing it rolls that back instead.
  bool reusable = sqlite3_get_autocommit(db) != 0;
  {
    std::lock_guard lock(mutex_);
    if (reusable && !closed_ && idle_.size() < kMaxIdleHandles) {
      idle_.push_back(db);
      return;
    }
  }
  sqlite3_close(db);
}

Status SqliteAdapter::Close() {
  log::Print("[SQLite] closing connection");
  std::vector<sqlite3*> handles;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    handles.swap(idle_);
  }
  // Handles still lent out to running calls are closed when those calls give them back.
  std::optional<Error> first_error;
  for (sqlite3* db : handles) {
    if (sqlite3_close(db) != SQLITE_OK && !first_error) first_error = Error(sqlite3_errmsg(db));
  }
  if (first_error) return *first_error;
  return Ok();
}

std::string SqliteAdapter::EnsureLimit(std::string_view sql, int64_t limit) const {
  return db::EnsureLimit("[SQLite]", sql, limit);
}

Statement SqliteAdapter::GetSchemaSql(std::string_view table) const {
  return {std::string(kSchemaSql), {Param(std::string(table))}};
}

std::string SqliteAdapter::ListTablesSql() const { return std::string(kListTablesSql); }

std::string SqliteAdapter::ListObjectsSql() const { return std::string(kListObjectsSql); }

std::string SqliteAdapter::QuoteIdentifier(std::string_view name) const { return db::QuoteIdentifier(name, '"'); }

Status SqliteAdapter::RunInTransaction(std::span<const Statement> statements,
                                       const std::function<Status(size_t, Result<int64_t>)>& check) {
  log::Printf("[SQLite] RunInTransaction: {} statements", statements.size());
  auto handle = Acquire();
  if (!handle) return Wrap("begin transaction", handle.error());
  sqlite3* db = *handle;
  // Whatever is left open on the way out is rolled back before the handle goes back.
  struct EndTransaction {
    SqliteAdapter* adapter;
    sqlite3* db;
    ~EndTransaction() {
      if (sqlite3_get_autocommit(db) == 0) static_cast<void>(ExecSql(db, "ROLLBACK"));
      adapter->Release(db);
    }
  } end{this, db};
  if (auto begun = ExecSql(db, "BEGIN IMMEDIATE"); !begun) return Wrap("begin transaction", begun.error());

  auto exec = [db](const Statement& statement) -> Result<int64_t> {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, statement.sql.data(), static_cast<int>(statement.sql.size()), &stmt, nullptr) !=
        SQLITE_OK) {
      return Error(sqlite3_errmsg(db));
    }
    struct Finalize {
      sqlite3_stmt* stmt;
      ~Finalize() { sqlite3_finalize(stmt); }
    } finalize{stmt};
    if (auto bound = Bind(stmt, statement.params); !bound) return bound.error();
    int rc = sqlite3_step(stmt);
    while (rc == SQLITE_ROW) rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE) return Error(sqlite3_errmsg(db));
    return sqlite3_changes64(db);
  };
  return RunCheckedAndCommit("[SQLite]", statements, check, exec, [db] { return ExecSql(db, "COMMIT"); });
}

Result<QueryResult> SqliteAdapter::Query(const CancelContext& ctx, std::string_view sql,
                                         const std::vector<Param>& params) {
  log::Printf("[SQLite] Query: sql={} params={}", gofmt::Quote(sql), ParamsText(params));
  return Execute(ctx, sql, params, Access::kReadWrite);
}

Result<QueryResult> SqliteAdapter::QueryReadOnly(const CancelContext& ctx, std::string_view sql,
                                                 const std::vector<Param>& params) {
  log::Printf("[SQLite] QueryReadOnly: sql={} params={}", gofmt::Quote(sql), ParamsText(params));
  return Execute(ctx, sql, params, Access::kReadOnly);
}

Result<QueryResult> SqliteAdapter::QueryCapped(const CancelContext& ctx, std::string_view sql, Access access,
                                               size_t max_rows) {
  log::Printf("[SQLite] {}: sql={} maxRows={}", access == Access::kReadOnly ? "QueryReadOnly" : "Query",
              gofmt::Quote(sql), max_rows);
  return Execute(ctx, sql, {}, access, max_rows);
}

Result<SinkOutcome> SqliteAdapter::QueryCappedInto(const CancelContext& ctx, std::string_view sql, Access access,
                                                   size_t max_rows, RowSink& sink) {
  log::Printf("[SQLite] {}: sql={} maxRows={}", access == Access::kReadOnly ? "QueryReadOnly" : "Query",
              gofmt::Quote(sql), max_rows);
  auto run = Execute(ctx, sql, {}, access, max_rows, &sink);
  if (!run) return run.error();
  return SinkOutcome{run->rows_affected, run->truncated};
}

Result<QueryResult> SqliteAdapter::Execute(const CancelContext& ctx, std::string_view sql,
                                           const std::vector<Param>& params, Access access, size_t max_rows,
                                           RowSink* sink) {
  auto fail = [](std::string_view log_text, std::string_view prefix, const Error& cause) -> Error {
    log::Printf("[SQLite] {}: {}", log_text, cause.message());
    return Wrap(prefix, cause);
  };
  auto refuse = [](std::string_view reason) -> Error {
    Error cause{std::string(reason)};
    log::Printf("[SQLite] read-only query refused: {}", cause.message());
    return Wrap("read-only query refused", cause);
  };

  if (sql.size() > static_cast<size_t>(INT_MAX)) {
    return fail("Query failed", "query failed", Error("statement too long"));
  }
  auto handle = Acquire();
  if (!handle) return fail("Query failed", "query failed", handle.error());
  sqlite3* db = *handle;

  ReadOnlyGuard guard;
  sqlite3_stmt* stmt = nullptr;
  // Finalise the statement, lift the guard and hand the handle back on every way out. The
  // guard stays while the statement lives, since SQLite may prepare it again on a step. A
  // handle whose writes could not be turned back on is closed rather than pooled.
  struct Cleanup {
    SqliteAdapter* adapter;
    sqlite3* db;
    sqlite3_stmt*& stmt;
    bool guarded;
    ~Cleanup() {
      sqlite3_finalize(stmt);
      bool restored = true;
      if (guarded) {
        sqlite3_set_authorizer(db, nullptr, nullptr);
        restored = static_cast<bool>(ExecSql(db, "PRAGMA query_only = OFF"));
      }
      if (restored) {
        adapter->Release(db);
      } else {
        sqlite3_close(db);
      }
    }
  } cleanup{this, db, stmt, false};
  if (access == Access::kReadOnly) {
    // The engine itself refuses every write for the length of the read, whatever the checks
    // below let through.
    if (auto status = ExecSql(db, "PRAGMA query_only = ON"); !status) {
      return fail("Query failed", "query failed", status.error());
    }
    cleanup.guarded = true;
    sqlite3_set_authorizer(db, AuthorizeReadOnly, &guard);
  }

  const char* tail = nullptr;
  int prepared = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (prepared != SQLITE_OK) {
    if (!guard.refused.empty()) return refuse(guard.refused);
    return fail("Query failed", "query failed", Error(sqlite3_errmsg(db)));
  }
  // One call runs one statement, as on the other engines: a second one would otherwise be
  // dropped without a word.
  if (tail != nullptr && HasAnotherStatement(sql.substr(static_cast<size_t>(tail - sql.data())))) {
    if (access == Access::kReadOnly) return refuse("only one statement can run per call");
    return fail("Query failed", "query failed", Error("only one statement can run per call"));
  }

  QueryResult result;
  if (stmt == nullptr) {
    // Nothing but white space and comments: no rows.
    log::Print("[SQLite] Query OK: 0 rows returned");
    return result;
  }
  // EXPLAIN and EXPLAIN QUERY PLAN only describe the statement, never run it, though SQLite
  // does not count the plan of a change as read-only; query_only still holds.
  if (access == Access::kReadOnly && sqlite3_stmt_readonly(stmt) == 0 && sqlite3_stmt_isexplain(stmt) == 0) {
    return refuse("the statement would modify the database");
  }
  if (auto bound = Bind(stmt, params); !bound) return fail("Query failed", "query failed", bound.error());

  std::vector<bool> time_column;
  if (!ReadColumns(stmt, result, time_column)) {
    return fail("get columns error", "failed to get columns", Error("out of memory"));
  }
  const int column_count = static_cast<int>(time_column.size());
  if (max_rows > 0) {
    result.column_types.reserve(time_column.size());
    for (int i = 0; i < column_count; ++i) {
      const char* declared = sqlite3_column_decltype(stmt, i);
      result.column_types.emplace_back(declared != nullptr ? declared : "");
    }
  }
  // With a sink each row is read into these cells, handed over and overwritten by the next.
  std::vector<Value> row_cells;
  if (sink != nullptr) {
    sink->Columns(result.columns, result.column_types);
    row_cells.resize(time_column.size());
  }

  if (ctx.Cancelled()) return fail("Query failed", "query failed", Error(kQueryCancelled));
  // sqlite3_interrupt may be called from any thread while the handle is open; it ends the
  // statement at its next step with SQLITE_INTERRUPT.
  StatementCancel cancel(ctx, [db] { sqlite3_interrupt(db); });

  const int64_t changes_before = sqlite3_total_changes64(db);
  size_t rows = 0;
  for (;;) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc == SQLITE_ROW && max_rows > 0 && rows == max_rows) {
      // One row past the cap says there were more; a statement with RETURNING made all its
      // changes on the first step, so stopping here leaves nothing half done.
      result.truncated = true;
      break;
    }
    if (rc != SQLITE_ROW) {
      cancel.Finish();
      if (cancel.Sent()) return fail("Query failed", "query failed", Error(kQueryCancelled));
      // A table-valued pragma function prepares its PRAGMA only when it runs.
      if (!guard.refused.empty()) return refuse(guard.refused);
      Error cause(sqlite3_errmsg(db));
      if (rows == 0) return fail("Query failed", "query failed", cause);
      return fail("row iteration error", "row iteration error", cause);
    }
    for (int i = 0; i < column_count; ++i) {
      const bool time = time_column[static_cast<size_t>(i)];
      const bool read = sink != nullptr ? ReadCell(stmt, i, time, row_cells[static_cast<size_t>(i)])
                                        : AppendCell(stmt, i, time, result);
      if (!read) return fail("row scan error", "failed to scan row", Error(sqlite3_errmsg(db)));
    }
    if (sink != nullptr) sink->Row(row_cells);
    ++rows;
  }
  cancel.Finish();
  // sqlite3_changes keeps the count of the last INSERT, UPDATE or DELETE on the handle, so
  // it only speaks for this statement when the statement changed something.
  if (sqlite3_total_changes64(db) != changes_before) result.rows_affected = sqlite3_changes64(db);

  log::Printf("[SQLite] Query OK: {} rows returned", rows);
  return result;
}

}  // namespace veltrano::db
