#pragma once

// One open connection to a user's database. The rest of the program never names a database
// kind: it asks CreateAdapter (factory.h) for an adapter and from then on uses only these
// operations. An adapter may be used from several threads at once; each Query takes its own
// connection from the adapter's pool. The owner calls Close exactly once.

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/result.h"
#include "db/sql_lexer.h"
#include "db/value.h"

namespace veltrano::db {

// A statement together with the parameters it must run with.
struct Statement {
  std::string sql;
  std::vector<Param> params;
};

// A table, view, materialized view or foreign table as the catalogue names it. kind is one
// of "table", "view", "materialized view" and "foreign table". A name given back by the page
// or the model that the catalogue does not know keeps the whole text as name, with schema
// and kind empty.
struct DbObject {
  std::string Schema;
  std::string Name;
  std::string Kind;
};

// Whether a run may change data: Query's path, or QueryReadOnly's.
enum class Access { kReadWrite, kReadOnly };

// Takes a statement's rows one at a time, as they are read, for a caller that only passes
// them on (the query editor's answer is written straight from them).
class RowSink {
 public:
  virtual ~RowSink() = default;
  // The column names and the engines' type names, once, before the first row. A statement
  // that produced no result set (nothing but comments) gives none.
  virtual void Columns(const std::vector<std::string>& names, const std::vector<std::string>& types) = 0;
  // One row's cells in column order. They and their payloads are valid only during the call.
  virtual void Row(std::span<const Value> cells) = 0;
};

// What a run into a RowSink tells besides its rows.
struct SinkOutcome {
  int64_t rows_affected = 0;
  bool truncated = false;
};

class DatabaseAdapter {
 public:
  virtual ~DatabaseAdapter() = default;

  // Releases the adapter's connections. MySQL and SQLite return the client's close error;
  // PostgreSQL always succeeds.
  virtual Status Close() = 0;

  // The statement trimmed, with " LIMIT n" appended unless the word limit already occurs.
  virtual std::string EnsureLimit(std::string_view sql, int64_t limit) const = 0;

  // The statement that describes a table's columns, with the table name bound as a
  // parameter (never spliced into the text).
  virtual Statement GetSchemaSql(std::string_view table) const = 0;

  // The statement for the columns of an object the catalogue named (FindTableSql). Engines
  // whose objects all live in the connection's one schema describe it by name.
  virtual Statement GetSchemaSql(const DbObject& object) const { return GetSchemaSql(object.Name); }

  // The statement that lists the database's tables in a column table_name.
  virtual std::string ListTablesSql() const = 0;

  // The statement that lists the database's tables and views in columns table_schema,
  // table_name and table_kind (a DbObject's kind), the default schema's first.
  virtual std::string ListObjectsSql() const = 0;

  // The statement that finds the one object a name given back stands for, in the columns of
  // ListObjectsSql (no row: none), with the name bound as parameters only; nothing when the
  // engine takes every name whole, as one identifier.
  virtual std::optional<Statement> FindTableSql(std::string_view name) const {
    (void)name;
    return std::nullopt;
  }

  // Runs one statement with positional parameters and returns every row it produced.
  // On failure no partial result is returned.
  //
  // When ctx ends while the statement runs, the statement is ended on the server (a
  // PostgreSQL cancel request, KILL QUERY from a second MySQL connection, SQLite's
  // interrupt) and the call fails with "query failed: query cancelled". With ctx already
  // ended nothing is sent. A statement that changes data and had finished when the cancel
  // came keeps its changes, as with any client's cancel.
  virtual Result<QueryResult> Query(const CancelContext& ctx, std::string_view sql,
                                    const std::vector<Param>& params = {}) = 0;
  Result<QueryResult> Query(std::string_view sql, const std::vector<Param>& params = {}) {
    return Query(NeverCancelled(), sql, params);
  }

  // Runs one statement so that it cannot change data, or refuses it with an error. Ended
  // with ctx as Query is.
  virtual Result<QueryResult> QueryReadOnly(const CancelContext& ctx, std::string_view sql,
                                            const std::vector<Param>& params = {}) = 0;
  Result<QueryResult> QueryReadOnly(std::string_view sql, const std::vector<Param>& params = {}) {
    return QueryReadOnly(NeverCancelled(), sql, params);
  }

  // Runs one statement without parameters as Query (kReadWrite) or QueryReadOnly (kReadOnly)
  // does, keeping the first max_rows rows it produces (max_rows > 0). Rows past those are
  // not kept: SQLite stops stepping (its changes were made by the first step), the servers'
  // rows are read and dropped, so a statement that changes data still runs to its end.
  // truncated is set when there were more rows than max_rows; column_types is filled.
  virtual Result<QueryResult> QueryCapped(const CancelContext& ctx, std::string_view sql, Access access,
                                          size_t max_rows) = 0;
  // QueryCapped with each kept row handed to sink as it is read rather than stored. On an
  // error the sink may have had some rows already; the caller drops them. This form keeps
  // the whole result first and then hands it over, freeing it as it goes; an adapter whose
  // read loop can feed the sink directly overrides it.
  virtual Result<SinkOutcome> QueryCappedInto(const CancelContext& ctx, std::string_view sql, Access access,
                                              size_t max_rows, RowSink& sink);

  // Runs the statements in order inside one transaction, on one connection, and commits
  // them only when every one ran and check accepted it. check is called after each
  // statement with its index and either the rows it matched (an UPDATE's rows found, even
  // those it left as they were) or the engine's error; an error check returns ends the
  // transaction with a rollback and is returned as it is. A failed BEGIN or COMMIT comes
  // back as "begin transaction: ..." or "commit: ...". A row another session holds locked
  // is waited for a few seconds at most, then fails as the engine's lock time-out.
  virtual Status RunInTransaction(std::span<const Statement> statements,
                                  const std::function<Status(size_t, Result<int64_t>)>& check) = 0;

  // The name as one quoted identifier of the dialect, inner quote characters doubled.
  virtual std::string QuoteIdentifier(std::string_view name) const = 0;

  // The object's name as it goes into a statement: quoted by QuoteIdentifier, and qualified by
  // its schema outside the connection's default one.
  virtual std::string QuoteTableName(const DbObject& object) const { return QuoteIdentifier(object.Name); }

  // Whose lexical rules the statements follow.
  virtual SqlDialect Dialect() const = 0;
};

// What every adapter's RunInTransaction does once its transaction has begun: runs each
// statement with exec and hands its outcome to check, stopping at the first error (which
// the caller's rollback follows), then commits with commit ("commit: ..." when that fails).
// Logs under log_tag ("[SQLite]" ...).
Status RunCheckedAndCommit(std::string_view log_tag, std::span<const Statement> statements,
                           const std::function<Status(size_t, Result<int64_t>)>& check,
                           const std::function<Result<int64_t>(const Statement&)>& exec,
                           const std::function<Status()>& commit);

// The reason of a statement ended because its context ended.
inline constexpr const char* kQueryCancelled = "query cancelled";

}  // namespace veltrano::db
