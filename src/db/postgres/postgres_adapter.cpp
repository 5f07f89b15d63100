#include "db/postgres/postgres_adapter.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/gofmt.h"
#include "base/log.h"
#include "db/connection_pool.h"
#include "db/dialect.h"
#include "db/postgres/pg_read_check.h"
#include "db/postgres/pg_text.h"
#include "db/statement_cancel.h"

namespace veltrano::db {
namespace {

// Idle connections kept for reuse; more are opened while calls overlap.
constexpr size_t kMaxIdleConnections = 4;

// The tables, views, materialized views and foreign tables of every schema the user may
// read, as information_schema.tables judges a table readable (the owner's, or one with any
// privilege on it or on one of its columns). The system schemas and the sessions' temporary
// schemas are left out.
#define VELTRANO_PG_OBJECTS                                                                                       \
  "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "                         \
  "WHERE c.relkind IN ('r', 'p', 'v', 'm', 'f') "                                                                 \
  "AND n.nspname NOT IN ('pg_catalog', 'information_schema', 'pg_toast') AND n.nspname !~ '^pg_(toast_)?temp_' " \
  "AND has_schema_privilege(n.oid, 'USAGE') AND (pg_has_role(c.relowner, 'USAGE') "                             \
  "OR has_table_privilege(c.oid, 'SELECT, INSERT, UPDATE, DELETE, TRUNCATE, REFERENCES, TRIGGER') "             \
  "OR has_any_column_privilege(c.oid, 'SELECT, INSERT, UPDATE, REFERENCES')) "

#define VELTRANO_PG_OBJECT_COLUMNS                                                                 \
  "SELECT n.nspname::text AS table_schema, c.relname::text AS table_name, CASE c.relkind "         \
  "WHEN 'v' THEN 'view' WHEN 'm' THEN 'materialized view' WHEN 'f' THEN 'foreign table' ELSE 'table' " \
  "END AS table_kind "

// Tables of public by their bare name, as they always were; those of any other schema as
// schema.table, each part quoted (by quote_ident, which quotes exactly as QuoteIdentifier
// does) only where the name needs it, keywords included, so that the model can write the
// name as listed into its own statements.
constexpr std::string_view kListTablesSql =
    "SELECT CASE WHEN n.nspname = 'public' THEN c.relname::text "
    "ELSE quote_ident(n.nspname) || '.' || quote_ident(c.relname) END AS table_name " VELTRANO_PG_OBJECTS
    "AND c.relkind IN ('r', 'p') ORDER BY n.nspname <> 'public', n.nspname, c.relname";

constexpr std::string_view kListObjectsSql =
    VELTRANO_PG_OBJECT_COLUMNS VELTRANO_PG_OBJECTS "ORDER BY n.nspname <> 'public', n.nspname, c.relname";

// $1 is the name as given, looked for in public as it is; $2 and $3 the schema and name it
// reads as when parsed as a qualified name. The whole name in public wins, so that a public
// table keeps opening by its bare name whatever it holds.
constexpr std::string_view kFindTableSql =
    VELTRANO_PG_OBJECT_COLUMNS VELTRANO_PG_OBJECTS
    "AND ((n.nspname = 'public' AND c.relname::text = $1::text) OR (n.nspname::text = $2::text AND "
    "c.relname::text = $3::text)) ORDER BY n.nspname = 'public' AND c.relname::text = $1::text DESC LIMIT 1";

#undef VELTRANO_PG_OBJECTS
#undef VELTRANO_PG_OBJECT_COLUMNS

// The columns of a table or view of one schema, given as an SQL expression.
#define VELTRANO_PG_SCHEMA_SQL(SCHEMA)                                                                 \
  "SELECT c.column_name, c.data_type, c.is_nullable = 'YES' AS is_nullable, c.column_default, "        \
  "c.character_maximum_length, COALESCE(pk.is_primary_key, false) AS is_primary_key "                  \
  "FROM information_schema.columns c LEFT JOIN ( SELECT kcu.column_name, true AS is_primary_key "      \
  "FROM information_schema.table_constraints tc JOIN information_schema.key_column_usage kcu "         \
  "ON tc.constraint_name = kcu.constraint_name AND tc.table_schema = kcu.table_schema "                 \
  "AND kcu.table_name = tc.table_name WHERE tc.constraint_type = 'PRIMARY KEY' "                        \
  "AND tc.table_schema = " SCHEMA " AND tc.table_name = $1 ) pk ON c.column_name = pk.column_name "    \
  "WHERE c.table_schema = " SCHEMA " AND c.table_name = $1 ORDER BY c.ordinal_position"

constexpr std::string_view kSchemaSql = VELTRANO_PG_SCHEMA_SQL("'public'");

// The same statement for a table or view of another schema, bound as $2.
constexpr std::string_view kSchemaInSchemaSql = VELTRANO_PG_SCHEMA_SQL("$2");

#undef VELTRANO_PG_SCHEMA_SQL

// information_schema has no materialized views: their columns come from pg_attribute, with
// data_type and character_maximum_length worked out as information_schema.columns does, so
// that they read like any other column. A materialized view has no key and no defaults.
constexpr std::string_view kMaterializedViewSchemaSql =
    "SELECT a.attname::text AS column_name, CASE WHEN t.typtype = 'd' THEN CASE WHEN bt.typelem <> 0 AND "
    "bt.typlen = -1 THEN 'ARRAY' WHEN nbt.nspname = 'pg_catalog' THEN format_type(t.typbasetype, NULL) ELSE "
    "'USER-DEFINED' END ELSE CASE WHEN t.typelem <> 0 AND t.typlen = -1 THEN 'ARRAY' WHEN nt.nspname = "
    "'pg_catalog' THEN format_type(a.atttypid, NULL) ELSE 'USER-DEFINED' END END AS data_type, "
    "NOT a.attnotnull AS is_nullable, NULL::text AS column_default, "
    "information_schema._pg_char_max_length(information_schema._pg_truetypid(a.*, t.*), "
    "information_schema._pg_truetypmod(a.*, t.*)) AS character_maximum_length, false AS is_primary_key "
    "FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_class c ON c.oid = a.attrelid "
    "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace JOIN pg_catalog.pg_type t ON t.oid = a.atttypid "
    "JOIN pg_catalog.pg_namespace nt ON nt.oid = t.typnamespace LEFT JOIN (pg_catalog.pg_type bt JOIN "
    "pg_catalog.pg_namespace nbt ON nbt.oid = bt.typnamespace) ON t.typtype = 'd' AND t.typbasetype = bt.oid "
    "WHERE c.relkind = 'm' AND n.nspname::text = $2::text AND c.relname::text = $1::text AND a.attnum > 0 "
    "AND NOT a.attisdropped ORDER BY a.attnum";

// Whether an object lives in the schema that names go to unqualified.
bool InDefaultSchema(const DbObject& object) { return object.Schema.empty() || object.Schema == "public"; }

using PgPool = ConnectionPool<PGconn>;

// libpq's messages end in a line break (some have several lines); the caller's prefix goes
// in front, so only the end is trimmed.
std::string TrimEnd(const char* message) {
  std::string text = message != nullptr ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

Error ConnectionError(PGconn* conn) { return Error(TrimEnd(PQerrorMessage(conn))); }

Error ResultError(const PGresult* result) { return Error(TrimEnd(PQresultErrorMessage(result))); }

// Warnings and notices (for instance the one ROLLBACK gives outside a transaction) are not
// the caller's business; libpq would print them to standard error.
void IgnoreNotice(void*, const char*) {}

Result<PGconn*> OpenConnection(const std::string& uri, const TlsFiles& tls) {
  // The URI decides everything but the client encoding: the text values are decoded as
  // UTF-8, whatever the database's own encoding. Later keywords (those in the URI) win, so
  // a certificate file the URI names itself is the one used. The file names travel as
  // values of their own, never spliced into the URI.
  std::vector<const char*> keywords = {"client_encoding"};
  std::vector<const char*> values = {"UTF8"};
  for (const auto& [keyword, path] : {std::pair{"sslrootcert", &tls.ca_file}, std::pair{"sslcert", &tls.cert_file},
                                      std::pair{"sslkey", &tls.key_file}}) {
    if (path->empty()) continue;
    keywords.push_back(keyword);
    values.push_back(path->c_str());
  }
  keywords.push_back("dbname");
  values.push_back(uri.c_str());
  keywords.push_back(nullptr);
  values.push_back(nullptr);
  PGconn* conn = PQconnectdbParams(keywords.data(), values.data(), /*expand_dbname=*/1);
  if (conn == nullptr) return Error("out of memory");
  if (PQstatus(conn) != CONNECTION_OK) {
    Error error = ConnectionError(conn);
    PQfinish(conn);
    return error;
  }
  PQsetNoticeProcessor(conn, IgnoreNotice, nullptr);
  return conn;
}

// A pooled connection may serve another call when it is connected and outside any
// transaction (a BEGIN run through Query would otherwise keep its locks, and its uncommitted
// work, while it sits idle). Reading what the server sent while it was idle also notices a
// connection the server closed, for instance on a restart.
bool Healthy(PGconn* conn) {
  if (PQstatus(conn) != CONNECTION_OK || PQtransactionStatus(conn) != PQTRANS_IDLE || PQisBusy(conn)) return false;
  // An idle connection has nothing to read unless the server spoke first: a notification,
  // or the error that announces the end of the session followed by the end of the stream.
  // libpq returns after reading the message and sees the end only on a later read, so read
  // until the socket is quiet (a closed socket never is; it fails the read instead).
  for (int reads = 0; reads < 8; ++reads) {
    pollfd fd{PQsocket(conn), POLLIN, 0};
    if (fd.fd < 0) return false;
    if (::poll(&fd, 1, 0) == 0) break;
    if (PQconsumeInput(conn) == 0 || PQstatus(conn) != CONNECTION_OK) return false;
    while (PGnotify* notify = PQnotifies(conn)) PQfreemem(notify);
    if (reads == 7) return false;  // still talking: not a connection to hand out
  }
  return PQtransactionStatus(conn) == PQTRANS_IDLE && !PQisBusy(conn);
}

// Session-level advisory locks stay held until they are unlocked or the session ends, so a
// pg_advisory_lock run through a change (or any statement) would otherwise go on blocking
// other sessions while the connection waits in the pool. Transaction-level ones ended with
// their transaction already. Prepared statements and settings are left alone: the calls
// make none that a later call would trip over.
bool ReleaseSessionLocks(PGconn* conn) {
  PGresult* result = PQexecParams(conn, "SELECT pg_advisory_unlock_all()", 0, nullptr, nullptr, nullptr, nullptr, 0);
  bool ok = result != nullptr && PQresultStatus(result) == PGRES_TUPLES_OK;
  if (!ok) log::Printf("[Postgres] releasing session locks failed: {}", TrimEnd(PQerrorMessage(conn)));
  PQclear(result);
  return ok;
}

std::shared_ptr<PgPool> MakePool(std::string uri, TlsFiles tls) {
  PgPool::Hooks hooks;
  hooks.open = [uri = std::move(uri), tls = std::move(tls)] { return OpenConnection(uri, tls); };
  hooks.healthy = Healthy;
  hooks.reset = ReleaseSessionLocks;
  hooks.close = [](PGconn* conn) { PQfinish(conn); };
  return PgPool::Make(std::move(hooks), kMaxIdleConnections);
}

// A parameter as libpq's text form; the server infers its type from the statement.
// std::nullopt stands for NULL.
std::optional<std::string> ParamText(const Param& param) {
  return std::visit(
      [](const auto& p) -> std::optional<std::string> {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, bool>) {
          return std::string(p ? "true" : "false");
        } else if constexpr (std::is_same_v<T, int64_t>) {
          return std::to_string(p);
        } else if constexpr (std::is_same_v<T, double>) {
          if (std::isnan(p)) return std::string("NaN");
          if (std::isinf(p)) return std::string(p > 0 ? "Infinity" : "-Infinity");
          char buffer[32];
          auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, p);
          return std::string(buffer, end);
        } else {
          return p;
        }
      },
      param);
}

// Runs a statement that returns no rows (BEGIN, ROLLBACK) through the extended protocol.
Status ExecCommand(PGconn* conn, const char* sql) {
  PGresult* result = PQexecParams(conn, sql, 0, nullptr, nullptr, nullptr, nullptr, 0);
  Status status = Ok();
  if (result == nullptr) {
    status = ConnectionError(conn);
  } else if (PQresultStatus(result) != PGRES_COMMAND_OK) {
    status = ResultError(result);
  }
  PQclear(result);
  return status;
}

// The first function the statement calls that may not run in a read, looked up in pg_proc on
// conn inside the read's own transaction; nothing when every call may run.
Result<std::optional<std::string>> VolatileCall(PGconn* conn, std::string_view sql) {
  std::vector<pg::FunctionCall> calls = pg::FunctionCalls(sql);
  if (calls.empty()) return std::optional<std::string>();
  const std::string lookup(pg::VolatileFunctionsSql());
  const std::string names = pg::FunctionCallsJson(calls);
  const char* values[] = {names.c_str()};
  PGresult* result = PQexecParams(conn, lookup.c_str(), 1, nullptr, values, nullptr, nullptr, 0);
  if (result == nullptr) return ConnectionError(conn);
  if (PQresultStatus(result) != PGRES_TUPLES_OK) {
    Error error = ResultError(result);
    PQclear(result);
    return error;
  }
  std::vector<std::string> refused;
  for (int row = 0; row < PQntuples(result); ++row) refused.emplace_back(PQgetvalue(result, row, 0));
  PQclear(result);
  // The first in the statement's order, so that the refusal names what the reader sees first.
  for (const pg::FunctionCall& call : calls) {
    for (const std::string& name : refused) {
      if (call.name == name) return std::optional<std::string>(name);
    }
  }
  return std::optional<std::string>();
}

class PostgresAdapter final : public DatabaseAdapter {
 public:
  PostgresAdapter(std::shared_ptr<PgPool> pool, std::shared_ptr<SshTunnel> tunnel)
      : pool_(std::move(pool)), tunnel_(std::move(tunnel)) {}
  ~PostgresAdapter() override { CloseAll(); }

  Status Close() override {
    log::Print("[Postgres] closing connection pool");
    CloseAll();
    return Ok();
  }

  std::string EnsureLimit(std::string_view sql, int64_t limit) const override {
    return db::EnsureLimit("[Postgres]", sql, limit);
  }

  Statement GetSchemaSql(std::string_view table) const override {
    return {std::string(kSchemaSql), {Param(std::string(table))}};
  }

  Statement GetSchemaSql(const DbObject& object) const override {
    if (object.Kind == "materialized view") {
      return {std::string(kMaterializedViewSchemaSql),
              {Param(object.Name), Param(object.Schema.empty() ? std::string("public") : object.Schema)}};
    }
    if (InDefaultSchema(object)) return GetSchemaSql(object.Name);
    return {std::string(kSchemaInSchemaSql), {Param(object.Name), Param(object.Schema)}};
  }

  std::string ListTablesSql() const override { return std::string(kListTablesSql); }

  std::string ListObjectsSql() const override { return std::string(kListObjectsSql); }

  std::optional<Statement> FindTableSql(std::string_view name) const override {
    // A name that does not parse as one is still looked for whole in public.
    QualifiedName parts = SplitQualifiedName(name, SqlDialect::kPostgres).value_or(QualifiedName{});
    if (parts.schema.empty() && !parts.name.empty()) parts.schema = "public";
    return Statement{std::string(kFindTableSql),
                     {Param(std::string(name)), Param(std::move(parts.schema)), Param(std::move(parts.name))}};
  }

  std::string QuoteIdentifier(std::string_view name) const override { return db::QuoteIdentifier(name, '"'); }

  std::string QuoteTableName(const DbObject& object) const override {
    if (InDefaultSchema(object)) return QuoteIdentifier(object.Name);
    return QuoteIdentifier(object.Schema) + "." + QuoteIdentifier(object.Name);
  }

  SqlDialect Dialect() const override { return SqlDialect::kPostgres; }

  Status RunInTransaction(std::span<const Statement> statements,
                          const std::function<Status(size_t, Result<int64_t>)>& check) override;

  Result<QueryResult> Query(const CancelContext& ctx, std::string_view sql,
                            const std::vector<Param>& params) override {
    log::Printf("[Postgres] Query: sql={} params={}", gofmt::Quote(sql), ParamsText(params));
    return Run(ctx, sql, params, Access::kReadWrite);
  }

  Result<QueryResult> QueryReadOnly(const CancelContext& ctx, std::string_view sql,
                                    const std::vector<Param>& params) override {
    log::Printf("[Postgres] QueryReadOnly: sql={} params={}", gofmt::Quote(sql), ParamsText(params));
    return RunReadOnly(ctx, sql, params);
  }

  Result<QueryResult> QueryCapped(const CancelContext& ctx, std::string_view sql, Access access,
                                  size_t max_rows) override {
    log::Printf("[Postgres] {}: sql={} maxRows={}", access == Access::kReadOnly ? "QueryReadOnly" : "Query",
                gofmt::Quote(sql), max_rows);
    if (access == Access::kReadOnly) return RunReadOnly(ctx, sql, {}, max_rows);
    return Run(ctx, sql, {}, access, max_rows);
  }

  Result<SinkOutcome> QueryCappedInto(const CancelContext& ctx, std::string_view sql, Access access, size_t max_rows,
                                      RowSink& sink) override {
    log::Printf("[Postgres] {}: sql={} maxRows={}", access == Access::kReadOnly ? "QueryReadOnly" : "Query",
                gofmt::Quote(sql), max_rows);
    auto run = access == Access::kReadOnly ? RunReadOnly(ctx, sql, {}, max_rows, &sink)
                                           : Run(ctx, sql, {}, access, max_rows, &sink);
    if (!run) return run.error();
    return SinkOutcome{run->rows_affected, run->truncated};
  }

 private:
  // Read-only runs the statement inside a read-only transaction, after refusing one that
  // calls a volatile function.
  Result<QueryResult> RunReadOnly(const CancelContext& ctx, std::string_view sql, const std::vector<Param>& params,
                                  size_t max_rows = 0, RowSink* sink = nullptr) {
    if (auto refusal = pg::ReadOnlyRefusal(sql)) {
      log::Printf("[Postgres] read-only query refused: {}", *refusal);
      return Wrap("read-only query refused", Error(*refusal));
    }
    return Run(ctx, sql, params, Access::kReadOnly, max_rows, sink);
  }

  // max_rows 0 keeps every row. With a sink the rows are handed to it as they are read and
  // the result comes back without them.
  Result<QueryResult> Run(const CancelContext& ctx, std::string_view sql, const std::vector<Param>& params,
                          Access access, size_t max_rows = 0, RowSink* sink = nullptr);

  // The connections first: they end through the tunnel.
  void CloseAll() {
    pool_->Close();
    if (tunnel_) tunnel_->Close();
  }

  std::shared_ptr<PgPool> pool_;
  std::shared_ptr<SshTunnel> tunnel_;  // null without an SSH tunnel
};

Error Fail(std::string_view log_text, std::string_view prefix, const Error& cause) {
  log::Printf("[Postgres] {}: {}", log_text, cause.message());
  return Wrap(prefix, cause);
}

// Rows a statement changed, from its command tag ("UPDATE 3", "INSERT 0 1"). A plain SELECT
// also reports its row count there, but it changed nothing; CREATE TABLE AS, which changes
// rows under the same tag, returns no columns.
int64_t RowsAffected(const PGresult* result) {
  std::string_view tag = PQcmdStatus(const_cast<PGresult*>(result));
  if (PQnfields(result) > 0 && tag.starts_with("SELECT")) return 0;
  if (tag.starts_with("FETCH") || tag.starts_with("MOVE")) return 0;
  std::string_view tuples = PQcmdTuples(const_cast<PGresult*>(result));
  int64_t count = 0;
  std::from_chars(tuples.data(), tuples.data() + tuples.size(), count);
  return count;
}

// The parameters as libpq takes them: text, or no value for NULL. libpq takes C strings, so
// a NUL would silently cut a value short.
Result<std::vector<std::optional<std::string>>> ParamTexts(const std::vector<Param>& params) {
  std::vector<std::optional<std::string>> texts;
  texts.reserve(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    texts.push_back(ParamText(params[i]));
    if (texts.back() && texts.back()->find('\0') != std::string::npos) {
      return Errorf("parameter ${} contains a NUL byte", i + 1);
    }
  }
  return texts;
}

// The results of one statement sent in single-row mode, read to the end: the rows decoded
// into out, and the first thing that went wrong kept by its kind.
class ResultReader {
 public:
  // Rows past max_rows (when it is not 0) are read and dropped undecoded. With a sink, each
  // row is decoded into cells of its own, handed over and overwritten by the next.
  ResultReader(QueryResult& out, size_t max_rows, RowSink* sink = nullptr)
      : out_(out), max_rows_(max_rows), sink_(sink) {}

  const std::vector<Oid>& types() const { return types_; }

  // `quiet` runs each time the server has sent nothing for a while.
  void ReadAll(PGconn* conn, const std::function<void()>& quiet) {
    while (PGresult* result = NextResult(conn, quiet)) {
      switch (PQresultStatus(result)) {
        case PGRES_SINGLE_TUPLE:
          Describe(result);
          rows_seen_ = true;
          DecodeRows(result);
          break;
        case PGRES_TUPLES_OK:
        case PGRES_COMMAND_OK:
          Describe(result);
          DecodeRows(result);
          out_.rows_affected = RowsAffected(result);
          break;
        case PGRES_EMPTY_QUERY:
          break;
        case PGRES_COPY_IN:
        case PGRES_COPY_OUT:
        case PGRES_COPY_BOTH:
          unsupported = Error("COPY to or from the client is not supported");
          break;
        default:
          // Errors raised while the rows were being produced come after the first of them.
          (rows_seen_ ? iteration_error : query_error) = ResultError(result);
          break;
      }
      PQclear(result);
      if (unsupported || scan_error) break;
    }
  }

  std::optional<Error> query_error, iteration_error, scan_error, unsupported;

 private:
  // Waits on the socket itself rather than inside libpq, so that a long silence can be acted
  // on; a broken connection is left for PQgetResult to report.
  static PGresult* NextResult(PGconn* conn, const std::function<void()>& quiet) {
    constexpr int kQuietMs = 2000;
    while (PQisBusy(conn) != 0) {
      pollfd fd{PQsocket(conn), POLLIN, 0};
      const int ready = ::poll(&fd, 1, kQuietMs);
      if (ready == 0) {
        quiet();
        continue;
      }
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || PQconsumeInput(conn) == 0) break;
    }
    return PQgetResult(conn);
  }

  void Describe(const PGresult* result) {
    if (described_) return;
    described_ = true;
    int fields = PQnfields(result);
    out_.columns.reserve(static_cast<size_t>(fields));
    types_.reserve(static_cast<size_t>(fields));
    for (int i = 0; i < fields; ++i) {
      out_.columns.emplace_back(PQfname(result, i));
      types_.push_back(PQftype(result, i));
    }
  }

  void DecodeRows(const PGresult* result) {
    const int rows = PQntuples(result);
    const int fields = static_cast<int>(types_.size());
    for (int row = 0; row < rows && !scan_error; ++row) {
      if (max_rows_ > 0 && kept_ == max_rows_) {
        out_.truncated = true;
        return;
      }
      ++kept_;
      if (sink_ != nullptr) row_cells_.resize(static_cast<size_t>(fields));
      Arena& arena = sink_ != nullptr ? row_arena_ : out_.arena;
      for (int i = 0; i < fields; ++i) {
        Value value = Value::Null();
        if (!PQgetisnull(result, row, i)) {
          std::string_view text(PQgetvalue(result, row, i), static_cast<size_t>(PQgetlength(result, row, i)));
          if (!pg::DecodeText(types_[static_cast<size_t>(i)], text, arena, value, decode_error_)) {
            scan_error = Errorf("column {}: {}", out_.columns[static_cast<size_t>(i)], decode_error_);
            break;
          }
        }
        if (sink_ != nullptr) {
          row_cells_[static_cast<size_t>(i)] = value;
        } else {
          out_.cells.push_back(value);
        }
      }
      if (sink_ == nullptr || scan_error) continue;
      sink_->Row(row_cells_);
      // The row's decoded payloads are written: start over once they have taken some room.
      if (row_arena_.bytes_reserved() > kRowArenaLimit) row_arena_ = Arena();
    }
  }

  static constexpr size_t kRowArenaLimit = size_t{1} << 20;

  QueryResult& out_;
  const size_t max_rows_;
  RowSink* const sink_;
  std::vector<Value> row_cells_;
  Arena row_arena_;
  size_t kept_ = 0;
  std::vector<Oid> types_;
  bool described_ = false;
  bool rows_seen_ = false;
  std::string decode_error_;
};

// A statement's result columns, known before it runs.
struct Description {
  std::vector<std::string> names;
  std::vector<Oid> types;
};

Status CommandOutcome(PGconn* conn, const PGresult* result) {
  if (result == nullptr) return ConnectionError(conn);
  if (PQresultStatus(result) != PGRES_COMMAND_OK) return ResultError(result);
  return Ok();
}

// Makes the statement the connection's unnamed prepared one, which PQsendQueryPrepared runs.
Status Prepare(PGconn* conn, const std::string& statement, const std::vector<const char*>& values) {
  PGresult* prepared = PQprepare(conn, "", statement.c_str(), static_cast<int>(values.size()), nullptr);
  Status status = CommandOutcome(conn, prepared);
  PQclear(prepared);
  return status;
}

// Prepares the statement and asks for its result columns.
Result<Description> Describe(PGconn* conn, const std::string& statement, const std::vector<const char*>& values) {
  if (auto prepared = Prepare(conn, statement, values); !prepared) return prepared.error();
  PGresult* described = PQdescribePrepared(conn, "");
  Status status = CommandOutcome(conn, described);
  Description out;
  if (status) {
    for (int i = 0; i < PQnfields(described); ++i) {
      out.names.emplace_back(PQfname(described, i));
      out.types.push_back(PQftype(described, i));
    }
  }
  PQclear(described);
  if (!status) return status.error();
  return out;
}

// Refuses, before it runs, a read that calls a volatile function: nothing, or the refusal.
// Rolls back a transaction left open on any way out of a run, while active. A connection
// whose ROLLBACK fails is not healthy and is closed when its lease ends.
struct RollbackOnExit {
  PGconn* conn;
  bool active = true;
  ~RollbackOnExit() {
    if (active && PQstatus(conn) == CONNECTION_OK && PQtransactionStatus(conn) != PQTRANS_IDLE) {
      static_cast<void>(ExecCommand(conn, "ROLLBACK"));
    }
  }
};

std::optional<Error> RefuseVolatileCall(PGconn* conn, std::string_view sql) {
  auto volatile_call = VolatileCall(conn, sql);
  if (!volatile_call) {
    return Fail("Query failed", "query failed", Wrap("checking the functions the statement calls", volatile_call.error()));
  }
  if (!*volatile_call) return std::nullopt;
  std::string refusal = pg::VolatileFunctionRefusal(**volatile_call);
  log::Printf("[Postgres] read-only query refused: {}", refusal);
  return Wrap("read-only query refused", Error(refusal));
}

// The names of the built-in types most results carry, as format_type spells them; others
// are looked up in the catalogue.
std::string_view BuiltInTypeName(Oid oid) {
  switch (oid) {
    case pg::kBoolOid: return "boolean";
    case pg::kByteaOid: return "bytea";
    case pg::kNameOid: return "name";
    case pg::kInt8Oid: return "bigint";
    case pg::kInt2Oid: return "smallint";
    case pg::kInt4Oid: return "integer";
    case pg::kTextOid: return "text";
    case pg::kJsonOid: return "json";
    case pg::kFloat4Oid: return "real";
    case pg::kFloat8Oid: return "double precision";
    case pg::kBpcharOid: return "character";
    case pg::kVarcharOid: return "character varying";
    case pg::kDateOid: return "date";
    case pg::kTimestampOid: return "timestamp without time zone";
    case pg::kTimestamptzOid: return "timestamp with time zone";
    case pg::kNumericOid: return "numeric";
    case pg::kUuidOid: return "uuid";
    case pg::kJsonbOid: return "jsonb";
    default: return {};
  }
}

// The columns' type names; a catalogue lookup on conn names the ones that are not built in
// (enums, domains, arrays). A type the lookup cannot name is left without one.
std::vector<std::string> TypeNames(PGconn* conn, const std::vector<Oid>& types) {
  std::vector<std::string> names;
  std::string unknown;
  for (Oid oid : types) {
    names.emplace_back(BuiltInTypeName(oid));
    if (names.back().empty()) unknown += (unknown.empty() ? "{" : ",") + std::to_string(oid);
  }
  if (unknown.empty()) return names;
  unknown += "}";
  const char* values[] = {unknown.c_str()};
  PGresult* result = PQexecParams(conn, "SELECT oid, format_type(oid, NULL) FROM pg_type WHERE oid = ANY($1::oid[])",
                                  1, nullptr, values, nullptr, nullptr, 0);
  if (result != nullptr && PQresultStatus(result) == PGRES_TUPLES_OK) {
    for (int row = 0; row < PQntuples(result); ++row) {
      Oid oid = static_cast<Oid>(std::strtoul(PQgetvalue(result, row, 0), nullptr, 10));
      for (size_t i = 0; i < types.size(); ++i) {
        if (types[i] == oid) names[i] = PQgetvalue(result, row, 1);
      }
    }
  }
  PQclear(result);
  return names;
}

Result<QueryResult> PostgresAdapter::Run(const CancelContext& ctx, std::string_view sql,
                                         const std::vector<Param>& params, Access access, size_t max_rows,
                                         RowSink* sink) {
  const bool read_only = access == Access::kReadOnly;
  if (sql.find('\0') != std::string_view::npos) {
    return Fail("Query failed", "query failed", Error("statement contains a NUL byte"));
  }
  auto texts = ParamTexts(params);
  if (!texts) return Fail("Query failed", "query failed", texts.error());
  std::vector<const char*> values;
  values.reserve(texts->size());
  for (const auto& text : *texts) values.push_back(text ? text->c_str() : nullptr);

  auto lease = pool_->Acquire();
  if (!lease) return Fail("Query failed", "query failed", lease.error());
  PGconn* conn = lease->get();

  if (read_only) {
    if (auto begun = ExecCommand(conn, "BEGIN READ ONLY"); !begun) return Fail("Query failed", "query failed", begun.error());
  }
  // The transaction ends on every way out.
  RollbackOnExit end_read_only{conn, read_only};

  if (read_only) {
    if (auto refused = RefuseVolatileCall(conn, sql)) return *refused;
  }

  if (ctx.Cancelled()) return Fail("Query failed", "query failed", Error(kQueryCancelled));
  // The cancel request goes over a connection of its own; the object that carries the
  // server's key for it is made now, while only this thread uses conn.
  std::shared_ptr<PGcancel> cancel_request(PQgetCancel(conn), PQfreeCancel);

  std::string statement(sql);
  QueryResult out;
  // The extended protocol, even without parameters: the server then accepts exactly one
  // statement, so "SELECT 1; DROP TABLE t" fails as a whole.
  if (sink != nullptr) {
    // Rows handed on as they come need their columns' type names first, and the catalogue
    // cannot be asked on this connection once the rows flow: the statement is described
    // before it runs.
    auto described = Describe(conn, statement, values);
    if (!described) return Fail("Query failed", "query failed", described.error());
    out.columns = std::move(described->names);
    out.column_types = TypeNames(conn, described->types);
    // The catalogue lookup for types that are not built in took the unnamed statement's place.
    const bool looked_up = std::ranges::any_of(described->types, [](Oid oid) { return BuiltInTypeName(oid).empty(); });
    if (looked_up) {
      if (auto prepared = Prepare(conn, statement, values); !prepared) return Fail("Query failed", "query failed", prepared.error());
    }
    if (!out.columns.empty()) sink->Columns(out.columns, out.column_types);
    if (PQsendQueryPrepared(conn, "", static_cast<int>(values.size()), values.data(), nullptr, nullptr,
                            /*resultFormat=text*/ 0) == 0) {
      return Fail("Query failed", "query failed", ConnectionError(conn));
    }
  } else if (PQsendQueryParams(conn, statement.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                               nullptr, nullptr, /*resultFormat=text*/ 0) == 0) {
    return Fail("Query failed", "query failed", ConnectionError(conn));
  }
  // Armed once the statement is on its way, so a cancel that came meanwhile still reaches it.
  StatementCancel cancel(ctx, [&cancel_request] {
    char message[256];
    if (cancel_request != nullptr && PQcancel(cancel_request.get(), message, sizeof message) == 0) {
      log::Printf("[Postgres] cancel request failed: {}", message);
    }
  });
  // One row per result keeps libpq from holding a second copy of a large result in memory.
  PQsetSingleRowMode(conn);

  ResultReader reader(out, max_rows, sink);
  // A cancel request that found the statement not yet started is dropped by the server; it
  // is sent again for as long as the statement runs on in silence.
  reader.ReadAll(conn, [&cancel] {
    if (cancel.Repeat()) log::Print("[Postgres] the cancelled statement still runs: cancel request sent again");
  });

  cancel.Finish();
  if (cancel.Sent() && (reader.query_error || reader.iteration_error)) {
    return Fail("Query failed", "query failed", Error(kQueryCancelled));
  }

  if (reader.unsupported || reader.scan_error) {
    // The connection is still inside the statement (a COPY, or rows not yet read): closing
    // it is the one way out that neither blocks nor lets the statement finish unseen.
    lease->Discard();
    end_read_only.active = false;
    if (reader.unsupported) return Fail("Query failed", "query failed", *reader.unsupported);
    return Fail("row scan error", "failed to scan row", *reader.scan_error);
  }
  if (reader.query_error) return Fail("Query failed", "query failed", *reader.query_error);
  if (reader.iteration_error) return Fail("row iteration error", "row iteration error", *reader.iteration_error);
  if (PQstatus(conn) != CONNECTION_OK) return Fail("Query failed", "query failed", ConnectionError(conn));
  if (max_rows > 0 && sink == nullptr) out.column_types = TypeNames(conn, reader.types());

  log::Printf("[Postgres] Query OK: {} rows returned", out.RowCount());
  return out;
}

// One statement of a transaction with its parameters, as the rows it changed or matched.
Result<int64_t> ExecInTransaction(PGconn* conn, const Statement& statement) {
  if (statement.sql.find('\0') != std::string::npos) return Error("statement contains a NUL byte");
  auto texts = ParamTexts(statement.params);
  if (!texts) return texts.error();
  std::vector<const char*> values;
  values.reserve(texts->size());
  for (const auto& text : *texts) values.push_back(text ? text->c_str() : nullptr);
  PGresult* result = PQexecParams(conn, statement.sql.c_str(), static_cast<int>(values.size()), nullptr,
                                  values.data(), nullptr, nullptr, /*resultFormat=text*/ 0);
  if (result == nullptr) return ConnectionError(conn);
  Result<int64_t> outcome = int64_t{0};
  if (PQresultStatus(result) != PGRES_COMMAND_OK && PQresultStatus(result) != PGRES_TUPLES_OK) {
    outcome = ResultError(result);
  } else {
    outcome = RowsAffected(result);
  }
  PQclear(result);
  return outcome;
}

Status PostgresAdapter::RunInTransaction(std::span<const Statement> statements,
                                         const std::function<Status(size_t, Result<int64_t>)>& check) {
  log::Printf("[Postgres] RunInTransaction: {} statements", statements.size());
  auto lease = pool_->Acquire();
  if (!lease) return Wrap("begin transaction", lease.error());
  PGconn* conn = lease->get();
  RollbackOnExit end{conn};
  if (auto begun = ExecCommand(conn, "BEGIN"); !begun) return Wrap("begin transaction", begun.error());
  // A row that another session keeps locked would otherwise be waited for without end.
  if (auto limited = ExecCommand(conn, "SET LOCAL lock_timeout = '5s'"); !limited) {
    return Wrap("begin transaction", limited.error());
  }
  return RunCheckedAndCommit(
      "[Postgres]", statements, check, [conn](const Statement& statement) { return ExecInTransaction(conn, statement); },
      [conn] { return ExecCommand(conn, "COMMIT"); });
}

}  // namespace

Result<std::unique_ptr<DatabaseAdapter>> NewPostgresAdapter(const std::string& uri, const TlsFiles& tls,
                                                            std::shared_ptr<SshTunnel> tunnel) {
  log::Print("[Postgres] creating connection pool");
  char* parse_error = nullptr;
  PQconninfoOption* options = PQconninfoParse(uri.c_str(), &parse_error);
  if (options == nullptr || uri.find('\0') != std::string::npos) {
    Error cause(parse_error != nullptr ? TrimEnd(parse_error)
                                       : std::string(options == nullptr ? "out of memory" : "URI contains a NUL byte"));
    if (parse_error != nullptr) PQfreemem(parse_error);
    if (options != nullptr) PQconninfoFree(options);
    log::Printf("[Postgres] failed to create pool: {}", cause.message());
    return Wrap("failed to create postgres pool", cause);
  }
  PQconninfoFree(options);
  auto pool = MakePool(uri, tls);

  log::Print("[Postgres] pinging server");
  auto ping = [&]() -> Status {
    auto lease = pool->Acquire();
    if (!lease) return lease.error();
    lease->SkipReset();
    PGresult* result = PQexecParams(lease->get(), "", 0, nullptr, nullptr, nullptr, nullptr, 0);
    Status status = Ok();
    if (result == nullptr) {
      status = ConnectionError(lease->get());
    } else if (PQresultStatus(result) != PGRES_EMPTY_QUERY && PQresultStatus(result) != PGRES_COMMAND_OK) {
      status = ResultError(result);
    }
    PQclear(result);
    return status;
  }();
  if (!ping) {
    pool->Close();
    log::Printf("[Postgres] ping failed: {}", ping.error().message());
    return Wrap("failed to ping postgres", ping.error());
  }
  log::Print("[Postgres] connected OK");
  return std::unique_ptr<DatabaseAdapter>(std::make_unique<PostgresAdapter>(std::move(pool), std::move(tunnel)));
}

}  // namespace veltrano::db
