#include "db/mysql/mysql_adapter.h"

#include <mysql.h>
#include <poll.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/gofmt.h"
#include "base/log.h"
#include "db/connection_pool.h"
#include "db/dialect.h"
#include "db/mysql/mysql_statement.h"
#include "db/mysql/mysql_values.h"
#include "db/statement_cancel.h"

namespace veltrano::db {
namespace {

// Idle connections kept for reuse; more are opened while calls overlap.
constexpr size_t kMaxIdleConnections = 4;

constexpr std::string_view kListTablesSql =
    "SELECT table_name FROM information_schema.tables WHERE table_schema = DATABASE() AND table_type = 'BASE TABLE' "
    "ORDER BY table_name";

// The tables and views of the connection's database; the one schema there is.
constexpr std::string_view kListObjectsSql =
    "SELECT table_schema AS table_schema, table_name AS table_name, CASE table_type WHEN 'VIEW' THEN 'view' "
    "ELSE 'table' END AS table_kind FROM information_schema.tables WHERE table_schema = DATABASE() "
    "AND table_type IN ('BASE TABLE', 'VIEW') ORDER BY table_name";

constexpr std::string_view kSchemaSql =
    "SELECT c.column_name, c.data_type, c.is_nullable = 'YES' AS is_nullable, c.column_default, "
    "c.character_maximum_length, COALESCE(pk.is_primary_key, false) AS is_primary_key "
    "FROM information_schema.columns c LEFT JOIN ( SELECT kcu.column_name, true AS is_primary_key "
    "FROM information_schema.table_constraints tc JOIN information_schema.key_column_usage kcu "
    "ON tc.constraint_name = kcu.constraint_name AND tc.table_schema = kcu.table_schema "
    "AND kcu.table_name = tc.table_name WHERE tc.constraint_type = 'PRIMARY KEY' "
    "AND tc.table_schema = DATABASE() AND tc.table_name = ? ) pk ON c.column_name = pk.column_name "
    "WHERE c.table_schema = DATABASE() AND c.table_name = ? ORDER BY c.ordinal_position";

using MySQLPool = ConnectionPool<MYSQL>;
using mysql::TimeColumns;

// MariaDB's catalogue writes the text NULL as column_default where a column has no default;
// a default that really is the string 'NULL' arrives quoted. The other engines give SQL NULL
// for "no default", and so does the schema statement here.
void ClearTextNullDefaults(QueryResult& rows) {
  const size_t width = rows.columns.size();
  size_t column = width;
  for (size_t i = 0; i < width; ++i) {
    if (rows.columns[i] == "column_default" || rows.columns[i] == "COLUMN_DEFAULT") column = i;
  }
  if (column == width) return;
  for (size_t row = 0; row < rows.RowCount(); ++row) {
    Value& cell = rows.cells[row * width + column];
    if (cell.kind() == ValueKind::kText && cell.payload() == "NULL") cell = Value::Null();
  }
}

// The client library sets up process-wide state on first use, which is not safe to race.
void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

Error ClientError(MYSQL* conn) { return Error(mysql_error(conn)); }
// A statement's error; one met while its rows stream in is kept on the connection instead.
Error StatementError(MYSQL_STMT* stmt) {
  const char* text = mysql_stmt_error(stmt);
  if ((text == nullptr || *text == '\0') && stmt->mysql != nullptr) text = mysql_error(stmt->mysql);
  return Error(text != nullptr ? text : "");
}

// Connector/C checks the server's certificate chain whenever it has a CA file, and the host
// name only under MYSQL_OPT_SSL_VERIFY_SERVER_CERT (which also checks the chain, against
// the system's roots when no CA file is given). So "verify CA" is a CA file without the host
// check: the connection's own, or the system's roots.
void SetTlsOptions(MYSQL* conn, std::string_view mode, const TlsFiles& files) {
  if (mode == kSSLDisable) return;
  my_bool yes = 1;
  mysql_optionsv(conn, MYSQL_OPT_SSL_ENFORCE, &yes);
  if (mode == kSSLVerifyFull) mysql_optionsv(conn, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &yes);
  if (!files.ca_file.empty()) {
    mysql_optionsv(conn, MYSQL_OPT_SSL_CA, files.ca_file.c_str());
  } else if (mode == kSSLVerifyCA) {
    mysql_optionsv(conn, MYSQL_OPT_SSL_CA, kSystemCaBundle);
  }
  if (!files.cert_file.empty()) mysql_optionsv(conn, MYSQL_OPT_SSL_CERT, files.cert_file.c_str());
  if (!files.key_file.empty()) mysql_optionsv(conn, MYSQL_OPT_SSL_KEY, files.key_file.c_str());
}

Result<MYSQL*> OpenConnection(const mysql::Dsn& dsn, const TlsFiles& tls, unsigned long client_flags = 0) {
  MYSQL* conn = mysql_init(nullptr);
  if (conn == nullptr) return Error("out of memory");
  // TCP even for "localhost", which the client would otherwise take as its Unix socket.
  unsigned int protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(conn, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(conn, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // A server may answer any statement by asking for a client file (LOAD DATA LOCAL); the
  // program never sends files, so it never allows that.
  unsigned int local_infile = 0;
  mysql_optionsv(conn, MYSQL_OPT_LOCAL_INFILE, &local_infile);
  my_bool report_truncation = 1;
  mysql_optionsv(conn, MYSQL_REPORT_DATA_TRUNCATION, &report_truncation);
  SetTlsOptions(conn, dsn.ssl_mode, tls);
  // No CLIENT_MULTI_STATEMENTS: the server parses exactly one statement per call.
  if (mysql_real_connect(conn, dsn.host.c_str(), dsn.user.c_str(), dsn.password.c_str(),
                         dsn.database.empty() ? nullptr : dsn.database.c_str(), dsn.port, nullptr, client_flags) == nullptr) {
    Error error = ClientError(conn);
    mysql_close(conn);
    return error;
  }
  return conn;
}

// A pooled connection may serve another call when its socket is open and quiet (an idle
// connection hears from the server only when it is being closed: a restart, a time-out, a
// KILL) and no transaction is left open (a BEGIN run through Query would otherwise keep
// its locks and its uncommitted work while it sits idle).
bool Healthy(MYSQL* conn) {
  if (mysql_more_results(conn)) return false;  // results of the last call still unread
  my_socket socket = mysql_get_socket(conn);
  if (socket == static_cast<my_socket>(-1)) return false;
  pollfd fd{static_cast<int>(socket), POLLIN, 0};
  if (::poll(&fd, 1, 0) != 0) return false;
  unsigned int status = 0;
  if (mariadb_get_infov(conn, MARIADB_CONNECTION_SERVER_STATUS, &status) != 0) return false;
  return (status & SERVER_STATUS_IN_TRANS) == 0;
}

// User locks (GET_LOCK) stay held until they are released or the session ends, so one taken
// by any statement would otherwise go on blocking other sessions while the connection waits
// in the pool.
bool ReleaseUserLocks(MYSQL* conn) {
  static constexpr std::string_view kRelease = "SELECT RELEASE_ALL_LOCKS()";
  bool ok = mysql_real_query(conn, kRelease.data(), kRelease.size()) == 0;
  if (ok) {
    MYSQL_RES* result = mysql_store_result(conn);
    ok = result != nullptr && !mysql_more_results(conn);
    if (result != nullptr) mysql_free_result(result);
  }
  if (!ok) log::Printf("[MySQL] releasing user locks failed: {}", mysql_error(conn));
  return ok;
}

std::shared_ptr<MySQLPool> MakePool(mysql::Dsn dsn, TlsFiles tls, unsigned long client_flags = 0) {
  MySQLPool::Hooks hooks;
  hooks.open = [dsn = std::move(dsn), tls = std::move(tls), client_flags] {
    return OpenConnection(dsn, tls, client_flags);
  };
  hooks.healthy = Healthy;
  hooks.reset = ReleaseUserLocks;
  hooks.close = [](MYSQL* conn) { mysql_close(conn); };
  return MySQLPool::Make(std::move(hooks), kMaxIdleConnections);
}

Error Fail(std::string_view log_text, std::string_view prefix, const Error& cause) {
  log::Printf("[MySQL] {}: {}", log_text, cause.message());
  return Wrap(prefix, cause);
}

class MySQLAdapter final : public DatabaseAdapter {
 public:
  MySQLAdapter(std::shared_ptr<MySQLPool> pool, std::shared_ptr<MySQLPool> transaction_pool, TimeColumns times,
               std::shared_ptr<SshTunnel> tunnel)
      : pool_(std::move(pool)), transaction_pool_(std::move(transaction_pool)), times_(times),
        tunnel_(std::move(tunnel)) {}
  ~MySQLAdapter() override { CloseAll(); }

  Status Close() override {
    log::Print("[MySQL] closing connection");
    CloseAll();
    return Ok();
  }

  std::string EnsureLimit(std::string_view sql, int64_t limit) const override {
    return db::EnsureLimit("[MySQL]", sql, limit);
  }

  Statement GetSchemaSql(std::string_view table) const override {
    return {std::string(kSchemaSql), {Param(std::string(table)), Param(std::string(table))}};
  }

  std::string ListTablesSql() const override { return std::string(kListTablesSql); }

  std::string ListObjectsSql() const override { return std::string(kListObjectsSql); }

  std::string QuoteIdentifier(std::string_view name) const override { return db::QuoteIdentifier(name, '`'); }

  SqlDialect Dialect() const override { return SqlDialect::kMySQL; }

  Status RunInTransaction(std::span<const Statement> statements,
                          const std::function<Status(size_t, Result<int64_t>)>& check) override;

  Result<QueryResult> Query(const CancelContext& ctx, std::string_view sql,
                            const std::vector<Param>& params) override {
    log::Printf("[MySQL] Query: sql={} params={}", gofmt::Quote(sql), ParamsText(params));
    auto lease = pool_->Acquire();
    if (!lease) return Fail("Query failed", "query failed", lease.error());
    auto rows = Run(ctx, *lease, sql, params);
    if (rows && sql == kSchemaSql) ClearTextNullDefaults(*rows);
    return rows;
  }

  Result<QueryResult> QueryReadOnly(const CancelContext& ctx, std::string_view sql,
                                    const std::vector<Param>& params) override {
    log::Printf("[MySQL] QueryReadOnly: sql={} params={}", gofmt::Quote(sql), ParamsText(params));
    return RunReadOnly(ctx, sql, params, 0);
  }

  Result<QueryResult> QueryCapped(const CancelContext& ctx, std::string_view sql, Access access,
                                  size_t max_rows) override {
    log::Printf("[MySQL] {}: sql={} maxRows={}", access == Access::kReadOnly ? "QueryReadOnly" : "Query",
                gofmt::Quote(sql), max_rows);
    if (access == Access::kReadOnly) return RunReadOnly(ctx, sql, {}, max_rows);
    auto lease = pool_->Acquire();
    if (!lease) return Fail("Query failed", "query failed", lease.error());
    return Run(ctx, *lease, sql, {}, max_rows);
  }

 private:
  Result<QueryResult> RunReadOnly(const CancelContext& ctx, std::string_view sql, const std::vector<Param>& params,
                                  size_t max_rows);

  // max_rows 0 keeps every row; a capped run has no parameters.
  Result<QueryResult> Run(const CancelContext& ctx, MySQLPool::Lease& lease, std::string_view sql,
                          const std::vector<Param>& params, size_t max_rows = 0) {
    if (ctx.Cancelled()) return Fail("Query failed", "query failed", Error(kQueryCancelled));
    // The client blocks until the server answers, so the statement is ended from a second
    // connection of the same login.
    const unsigned long thread_id = mysql_thread_id(lease.get());
    StatementCancel cancel(ctx, [this, thread_id] { KillQuery(thread_id); });
    auto result = params.empty() ? RunText(lease, sql, max_rows) : RunPrepared(lease, sql, params);
    cancel.Finish();
    if (cancel.Sent()) {
      // Some statements end early without an error when killed (SLEEP returns 1), so the
      // result cannot be trusted; and a kill that reached the server late must not meet the
      // connection's next statement, so the connection goes.
      lease.Discard();
      return Fail("Query failed", "query failed", Error(kQueryCancelled));
    }
    return result;
  }

  // Ends the statement that the connection with this thread id runs now, if any.
  void KillQuery(unsigned long thread_id) {
    std::string kill = fmt::format("KILL QUERY {}", thread_id);
    log::Printf("[MySQL] cancelling the running query: {}", kill);
    auto lease = pool_->Acquire();
    if (!lease) {
      log::Printf("[MySQL] cancel failed: {}", lease.error().message());
      return;
    }
    if (mysql_real_query(lease->get(), kill.data(), kill.size()) != 0) {
      log::Printf("[MySQL] cancel failed: {}", ClientError(lease->get()).message());
      lease->Discard();
    }
  }
  Result<QueryResult> RunText(MySQLPool::Lease& lease, std::string_view sql, size_t max_rows);
  Result<QueryResult> RunPrepared(MySQLPool::Lease& lease, std::string_view sql, const std::vector<Param>& params);
  // Reads every row of an executed statement that returns rows into out.
  Status FetchRows(MySQLPool::Lease& lease, MYSQL_STMT* stmt, MYSQL_RES* meta, QueryResult& out);

  // The connections first: they end through the tunnel.
  void CloseAll() {
    pool_->Close();
    transaction_pool_->Close();
    if (tunnel_) tunnel_->Close();
  }

  std::shared_ptr<MySQLPool> pool_;
  // Connections that count the rows an UPDATE found rather than those it changed, so that a
  // row set to the value it already had still counts as the one row addressed.
  std::shared_ptr<MySQLPool> transaction_pool_;
  const TimeColumns times_;
  std::shared_ptr<SshTunnel> tunnel_;  // null without an SSH tunnel
};

// Reads and drops the further results a statement may produce (a procedure's CALL), so
// that the connection is ready for the next statement.
Status DrainMoreResults(MYSQL* conn) {
  while (mysql_more_results(conn)) {
    int status = mysql_next_result(conn);
    if (status > 0) return ClientError(conn);
    if (status < 0) break;
    if (MYSQL_RES* extra = mysql_store_result(conn)) mysql_free_result(extra);
  }
  return Ok();
}

Result<QueryResult> MySQLAdapter::RunText(MySQLPool::Lease& lease, std::string_view sql, size_t max_rows) {
  MYSQL* conn = lease.get();
  if (mysql_real_query(conn, sql.data(), sql.size()) != 0) {
    return Fail("Query failed", "query failed", ClientError(conn));
  }
  QueryResult out;
  if (mysql_field_count(conn) == 0) {
    out.rows_affected = static_cast<int64_t>(mysql_affected_rows(conn));
    if (auto drained = DrainMoreResults(conn); !drained) lease.Discard();
    log::Printf("[MySQL] Query OK: {} rows returned", 0);
    return out;
  }
  // Rows stream from the server as they are read, rather than being copied into a second
  // result first.
  MYSQL_RES* result = mysql_use_result(conn);
  if (result == nullptr) return Fail("Query failed", "query failed", ClientError(conn));
  struct FreeResult {
    MYSQL_RES* result;
    ~FreeResult() {
      if (result != nullptr) mysql_free_result(result);
    }
  } free_result{result};

  MYSQL_FIELD* fields = mysql_fetch_fields(result);
  const unsigned int width = mysql_num_fields(result);
  if (fields == nullptr) return Fail("get columns error", "failed to get columns", ClientError(conn));
  out.columns.reserve(width);
  for (unsigned int i = 0; i < width; ++i) out.columns.emplace_back(fields[i].name, fields[i].name_length);
  if (max_rows > 0) {
    for (unsigned int i = 0; i < width; ++i) out.column_types.emplace_back(mysql::TypeName(fields[i]));
  }

  std::string decode_error;
  size_t kept = 0;
  while (MYSQL_ROW row = mysql_fetch_row(result)) {
    // Rows past the cap are read and dropped: the statement runs to its end (a RETURNING
    // change included) and the connection is ready for the next one.
    if (max_rows > 0 && kept == max_rows) {
      out.truncated = true;
      continue;
    }
    ++kept;
    unsigned long* lengths = mysql_fetch_lengths(result);
    for (unsigned int i = 0; i < width; ++i) {
      if (!mysql::DecodeTextValue(fields[i], row[i], lengths[i], times_, out, decode_error)) {
        // The rest of the rows are still on their way: closing the connection ends them
        // at once, where reading them to the end could take long.
        free_result.result = nullptr;
        lease.Discard();
        mysql_free_result(result);
        return Fail("row scan error", "failed to scan row", Errorf("column {}: {}", out.columns[i], decode_error));
      }
    }
  }
  if (mysql_errno(conn) != 0) return Fail("row iteration error", "row iteration error", ClientError(conn));
  free_result.result = nullptr;
  mysql_free_result(result);
  if (auto drained = DrainMoreResults(conn); !drained) lease.Discard();
  log::Printf("[MySQL] Query OK: {} rows returned", out.RowCount());
  return out;
}

// The parameters of a prepared statement, in the binary protocol's own types. The binds
// point into the vectors beside them and into the parameters themselves.
struct ParamBinds {
  explicit ParamBinds(const std::vector<Param>& params)
      : binds(params.size()), integers(params.size()), doubles(params.size()), lengths(params.size()) {
    for (size_t i = 0; i < params.size(); ++i) {
      MYSQL_BIND& bind = binds[i];
      std::memset(&bind, 0, sizeof bind);
      std::visit(
          [&](const auto& p) {
            using T = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
              bind.buffer_type = MYSQL_TYPE_NULL;
            } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, int64_t>) {
              integers[i] = static_cast<int64_t>(p);
              bind.buffer_type = MYSQL_TYPE_LONGLONG;
              bind.buffer = &integers[i];
            } else if constexpr (std::is_same_v<T, double>) {
              doubles[i] = p;
              bind.buffer_type = MYSQL_TYPE_DOUBLE;
              bind.buffer = &doubles[i];
            } else {
              lengths[i] = p.size();
              bind.buffer_type = MYSQL_TYPE_STRING;
              bind.buffer = const_cast<char*>(p.data());
              bind.buffer_length = p.size();
              bind.length = &lengths[i];
            }
          },
          params[i]);
    }
  }

  std::vector<MYSQL_BIND> binds;
  std::vector<int64_t> integers;
  std::vector<double> doubles;
  std::vector<unsigned long> lengths;
};

// Frees the prepared statement's result and any further ones (a procedure's CALL), so that
// the connection is ready for the next statement.
void FinishStatement(MYSQL_STMT* stmt) {
  mysql_stmt_free_result(stmt);
  while (mysql_stmt_more_results(stmt)) {
    if (mysql_stmt_next_result(stmt) != 0) break;
    mysql_stmt_free_result(stmt);
  }
}

Result<QueryResult> MySQLAdapter::RunPrepared(MySQLPool::Lease& lease, std::string_view sql,
                                              const std::vector<Param>& params) {
  MYSQL* conn = lease.get();
  MYSQL_STMT* stmt = mysql_stmt_init(conn);
  if (stmt == nullptr) return Fail("Query failed", "query failed", ClientError(conn));
  struct CloseStatement {
    MYSQL_STMT* stmt;
    ~CloseStatement() { mysql_stmt_close(stmt); }
  } close_statement{stmt};

  if (mysql_stmt_prepare(stmt, sql.data(), sql.size()) != 0) {
    return Fail("Query failed", "query failed", StatementError(stmt));
  }
  if (mysql_stmt_param_count(stmt) != params.size()) {
    return Fail("Query failed", "query failed",
                Errorf("expected {} arguments, got {}", mysql_stmt_param_count(stmt), params.size()));
  }
  ParamBinds param_binds(params);
  if (!params.empty() && mysql_stmt_bind_param(stmt, param_binds.binds.data()) != 0) {
    return Fail("Query failed", "query failed", StatementError(stmt));
  }
  if (mysql_stmt_execute(stmt) != 0) return Fail("Query failed", "query failed", StatementError(stmt));

  QueryResult out;
  MYSQL_RES* meta = mysql_stmt_result_metadata(stmt);
  if (meta == nullptr) {
    if (mysql_stmt_errno(stmt) != 0) return Fail("get columns error", "failed to get columns", StatementError(stmt));
    out.rows_affected = static_cast<int64_t>(mysql_stmt_affected_rows(stmt));
    log::Printf("[MySQL] Query OK: {} rows returned", 0);
    return out;
  }
  struct FreeMeta {
    MYSQL_RES* meta;
    ~FreeMeta() { mysql_free_result(meta); }
  } free_meta{meta};
  if (auto read = FetchRows(lease, stmt, meta, out); !read) return read.error();
  FinishStatement(stmt);
  log::Printf("[MySQL] Query OK: {} rows returned", out.RowCount());
  return out;
}

Status MySQLAdapter::FetchRows(MySQLPool::Lease& lease, MYSQL_STMT* stmt, MYSQL_RES* meta, QueryResult& out) {
  MYSQL_FIELD* fields = mysql_fetch_fields(meta);
  const unsigned int width = mysql_num_fields(meta);
  out.columns.reserve(width);
  for (unsigned int i = 0; i < width; ++i) out.columns.emplace_back(fields[i].name, fields[i].name_length);

  std::vector<mysql::ColumnBuffer> columns(width);
  std::vector<MYSQL_BIND> result_binds(width);
  for (unsigned int i = 0; i < width; ++i) mysql::BindColumn(fields[i], times_, columns[i], result_binds[i]);
  if (mysql_stmt_bind_result(stmt, result_binds.data()) != 0) {
    return Fail("get columns error", "failed to get columns", StatementError(stmt));
  }

  for (;;) {
    int status = mysql_stmt_fetch(stmt);
    if (status == MYSQL_NO_DATA) break;
    if (status != 0 && status != MYSQL_DATA_TRUNCATED) {
      return Fail("row iteration error", "row iteration error", StatementError(stmt));
    }
    for (unsigned int i = 0; i < width; ++i) {
      if (!mysql::AppendColumn(stmt, i, columns[i], out)) {
        lease.Discard();
        return Fail("row scan error", "failed to scan row", StatementError(stmt));
      }
    }
  }
  return Ok();
}

Result<QueryResult> MySQLAdapter::RunReadOnly(const CancelContext& ctx, std::string_view sql,
                                              const std::vector<Param>& params, size_t max_rows) {
  if (auto refusal = mysql::ReadOnlyRefusal(sql)) {
    log::Printf("[MySQL] read-only query refused: {}", *refusal);
    return Wrap("read-only query refused", Error(*refusal));
  }
  auto lease = pool_->Acquire();
  if (!lease) return Fail("Query failed", "query failed", lease.error());
  MYSQL* conn = lease->get();

  // The session default as well as the transaction is read-only: a statement that ends the
  // transaction implicitly (any DDL does) would otherwise run in a new, writable one.
  for (const char* setup : {"SET SESSION TRANSACTION READ ONLY", "START TRANSACTION READ ONLY"}) {
    if (mysql_query(conn, setup) != 0) {
      Error cause = ClientError(conn);
      lease->Discard();
      return Fail("Query failed", "query failed", cause);
    }
  }
  auto result = Run(ctx, *lease, sql, params, max_rows);
  if (lease->get() != nullptr) {
    // A connection that cannot be put back to a writable session must not serve again.
    if (mysql_query(conn, "ROLLBACK") != 0 || mysql_query(conn, "SET SESSION TRANSACTION READ WRITE") != 0) {
      lease->Discard();
    }
  }
  return result;
}

Status MySQLAdapter::RunInTransaction(std::span<const Statement> statements,
                                      const std::function<Status(size_t, Result<int64_t>)>& check) {
  log::Printf("[MySQL] RunInTransaction: {} statements", statements.size());
  auto lease = transaction_pool_->Acquire();
  if (!lease) return Wrap("begin transaction", lease.error());
  MYSQL* conn = lease->get();
  // Rolled back on every way out; a connection that cannot roll back does not serve again.
  struct EndTransaction {
    MySQLPool::Lease& lease;
    bool open = false;
    ~EndTransaction() {
      if (open && lease.get() != nullptr && mysql_query(lease.get(), "ROLLBACK") != 0) lease.Discard();
    }
  } end{*lease};
  // A row that another session keeps locked is waited for a few seconds, not the server's
  // fifty; the setting is the session's, so the pooled connection keeps it for the next use.
  for (const char* setup : {"SET SESSION innodb_lock_wait_timeout = 5", "START TRANSACTION"}) {
    if (mysql_query(conn, setup) != 0) {
      Error cause = ClientError(conn);
      lease->Discard();
      return Wrap("begin transaction", cause);
    }
  }
  end.open = true;
  auto exec = [&](const Statement& statement) -> Result<int64_t> {
    auto result = RunPrepared(*lease, statement.sql, statement.params);
    if (!result) return result.error();
    return result->rows_affected;
  };
  auto commit = [&]() -> Status {
    if (mysql_query(conn, "COMMIT") != 0) return ClientError(conn);
    end.open = false;
    return Ok();
  };
  return RunCheckedAndCommit("[MySQL]", statements, check, exec, commit);
}

}  // namespace

Result<std::unique_ptr<DatabaseAdapter>> NewMySQLAdapter(const std::string& dsn, const TlsFiles& tls,
                                                         std::shared_ptr<SshTunnel> tunnel) {
  log::Print("[MySQL] opening connection");
  auto parsed = mysql::ParseDsn(dsn);
  if (!parsed) {
    log::Printf("[MySQL] open failed: {}", parsed.error().message());
    return Wrap("failed to open mysql connection", parsed.error());
  }
  InitLibrary();
  TimeColumns times = parsed->parse_time ? TimeColumns::kTimeValues : TimeColumns::kText;
  auto transaction_pool = MakePool(*parsed, tls, CLIENT_FOUND_ROWS);
  auto pool = MakePool(std::move(*parsed), tls);

  log::Print("[MySQL] pinging server");
  auto ping = [&]() -> Status {
    auto lease = pool->Acquire();
    if (!lease) return lease.error();
    lease->SkipReset();
    if (mysql_ping(lease->get()) != 0) return ClientError(lease->get());
    return Ok();
  }();
  if (!ping) {
    pool->Close();
    log::Printf("[MySQL] ping failed: {}", ping.error().message());
    return Wrap("failed to ping mysql", ping.error());
  }
  log::Print("[MySQL] connected OK");
  return std::unique_ptr<DatabaseAdapter>(std::make_unique<MySQLAdapter>(std::move(pool), std::move(transaction_pool), times, std::move(tunnel)));
}

}  // namespace veltrano::db
