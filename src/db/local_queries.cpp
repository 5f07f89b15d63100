// The connection store's query history and query editor tabs (tables of upgrade step 3,
// local.cpp). Both go with their connection (ON DELETE CASCADE).

#include <utility>

#include "base/log.h"
#include "db/local.h"
#include "db/sqlite_exec.h"
#include "db/sqlite_statement.h"

namespace veltrano::db {
namespace {

// Placeholders are bound in column order; the seventh, error, gets an empty string first and is
// turned to NULL by AddQueryHistory when the entry has no error.
constexpr const char* kInsertHistory =
    "INSERT INTO query_history (connection_id, sql, ran_at, elapsed_ms, row_count, rows_affected, error) "
    "VALUES (?, ?, ?, ?, ?, ?, ?)";
// Everything older than the connection's newest kMaxQueryHistory entries (?2).
constexpr const char* kTrimHistory =
    "DELETE FROM query_history WHERE connection_id = ?1 AND id <= "
    "(SELECT id FROM query_history WHERE connection_id = ?1 ORDER BY id DESC LIMIT 1 OFFSET ?2)";
// Descending id puts the latest insert first, which is the order callers and the trim step treat
// as newest.
constexpr const char* kListHistory =
    "SELECT id, sql, ran_at, elapsed_ms, row_count, rows_affected, error FROM query_history "
    "WHERE connection_id = ? ORDER BY id DESC";
// Matching on the connection too means an id that belongs to another connection matches no row,
// and the statement still succeeds.
constexpr const char* kDeleteHistoryEntry = "DELETE FROM query_history WHERE connection_id = ? AND id = ?";
constexpr const char* kClearHistory = "DELETE FROM query_history WHERE connection_id = ?";

// A new tab goes after the connection's others; a saved one keeps its place.
constexpr const char* kUpsertTab =
    "INSERT INTO query_tabs (connection_id, id, position, title, sql) VALUES (?1, ?2, "
    "(SELECT COALESCE(MAX(position), 0) + 1 FROM query_tabs WHERE connection_id = ?1), ?3, ?4) "
    "ON CONFLICT (connection_id, id) DO UPDATE SET title = excluded.title, sql = excluded.sql";
// Position is set only when a tab is first inserted, so this order is the order in which tabs were
// first saved.
constexpr const char* kListTabs = "SELECT id, title, sql FROM query_tabs WHERE connection_id = ? ORDER BY position";
constexpr const char* kDeleteTab = "DELETE FROM query_tabs WHERE connection_id = ? AND id = ?";

}  // namespace

// Stamps the entry with the current time, inserts it and trims that connection's history inside
// one transaction, then returns the entry with its new Id and RanAt filled in.
Result<QueryHistoryEntry> LocalDB::AddQueryHistory(int64_t connection_id, QueryHistoryEntry entry) {
  entry.RanAt = NowMillis();
  std::lock_guard lock(mutex_);
  auto db = handle();
  if (!db) return db.error();
  // Checked before the transaction starts, so a missing connection fails with its own message and
  // no transaction is left open.
  RETURN_IF_ERROR(RequireConnection(*db, connection_id));
  // IMMEDIATE takes the write lock at once, so the insert and the trim commit together or not at
  // all.
  RETURN_IF_ERROR(ExecSql(*db, "BEGIN IMMEDIATE"));
  auto write = [&]() -> Status {
    SqliteStatement insert(*db, kInsertHistory);
    if (!insert.ok()) return SqliteError(*db);
    RETURN_IF_ERROR(insert.Bind(connection_id, entry.Sql, entry.RanAt, entry.ElapsedMs, entry.RowCount,
                                entry.RowsAffected, entry.Error.value_or("")));
    if (!entry.Error) sqlite3_bind_null(insert.get(), 7);
    RETURN_IF_ERROR(insert.Exec());
    // The mutex is held throughout, so no other insert on this handle can run between Exec and
    // this read.
    entry.Id = sqlite3_last_insert_rowid(*db);
    // With ids 1..N and K = kMaxQueryHistory, OFFSET K picks id N-K and deletes it and every older
    // id; for N = K+3 that removes ids 1 to 3. With K rows or fewer, the subquery is NULL, id <=
    // NULL never holds, and nothing is deleted.
    return ExecStatement(*db, kTrimHistory, connection_id, kMaxQueryHistory);
  };
  if (Status written = write(); !written) {
    (void)ExecSql(*db, "ROLLBACK");  // the write's own error is the one worth reporting
    log::Printf("[LocalDB] AddQueryHistory: {}", written.error().message());
    return written.error();
  }
  // A failed COMMIT returns its error without a ROLLBACK here.
  RETURN_IF_ERROR(ExecSql(*db, "COMMIT"));
  return entry;
}

Result<std::vector<QueryHistoryEntry>> LocalDB::ListQueryHistory(int64_t connection_id) {
  std::lock_guard lock(mutex_);
  auto db = handle();
  if (!db) return db.error();
  SqliteStatement stmt(*db, kListHistory);
  if (!stmt.ok()) return SqliteError(*db);
  RETURN_IF_ERROR(stmt.Bind(connection_id));
  std::vector<QueryHistoryEntry> list;
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    QueryHistoryEntry entry;
    entry.Id = sqlite3_column_int64(stmt.get(), 0);
    entry.Sql = ColumnString(stmt.get(), 1);
    entry.RanAt = sqlite3_column_int64(stmt.get(), 2);
    entry.ElapsedMs = sqlite3_column_int64(stmt.get(), 3);
    entry.RowCount = sqlite3_column_int64(stmt.get(), 4);
    entry.RowsAffected = sqlite3_column_int64(stmt.get(), 5);
    if (sqlite3_column_type(stmt.get(), 6) != SQLITE_NULL) entry.Error = ColumnString(stmt.get(), 6);
    list.push_back(std::move(entry));
  }
  // Any step result other than DONE ends the loop early; the rows read so far are dropped and the
  // error is returned.
  if (rc != SQLITE_DONE) return SqliteError(*db);
  return list;
}

Status LocalDB::DeleteQueryHistoryEntry(int64_t connection_id, int64_t entry_id) {
  std::lock_guard lock(mutex_);
  auto db = handle();
  if (!db) return db.error();
  return ExecStatement(*db, kDeleteHistoryEntry, connection_id, entry_id);
}

Status LocalDB::ClearQueryHistory(int64_t connection_id) {
  std::lock_guard lock(mutex_);
  auto db = handle();
  if (!db) return db.error();
  return ExecStatement(*db, kClearHistory, connection_id);
}

Result<std::vector<QueryTab>> LocalDB::ListQueryTabs(int64_t connection_id) {
  std::lock_guard lock(mutex_);
  auto db = handle();
  if (!db) return db.error();
  SqliteStatement stmt(*db, kListTabs);
  if (!stmt.ok()) return SqliteError(*db);
  RETURN_IF_ERROR(stmt.Bind(connection_id));
  std::vector<QueryTab> list;
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    // The braces fill QueryTab in declaration order, so columns 0 to 2 must stay id, title, sql.
    list.push_back({ColumnString(stmt.get(), 0), ColumnString(stmt.get(), 1), ColumnString(stmt.get(), 2)});
  }
  if (rc != SQLITE_DONE) return SqliteError(*db);
  return list;
}

Status LocalDB::SaveQueryTab(int64_t connection_id, const QueryTab& tab) {
  // Rejected before the lock or any database work.
  if (tab.Id.empty()) return Error("tab id is required");
  std::lock_guard lock(mutex_);
  auto db = handle();
  if (!db) return db.error();
  RETURN_IF_ERROR(RequireConnection(*db, connection_id));
  // A new (connection, id) pair gets MAX(position)+1, or 1 for the connection's first tab. An
  // existing pair takes only the new title and SQL, so a renamed tab keeps its place.
  return ExecStatement(*db, kUpsertTab, connection_id, tab.Id, tab.Title, tab.Sql);
}

Status LocalDB::DeleteQueryTab(int64_t connection_id, const std::string& tab_id) {
  std::lock_guard lock(mutex_);
  auto db = handle();
  if (!db) return db.error();
  // Like the history deletes, an unknown tab id is not an error.
  return ExecStatement(*db, kDeleteTab, connection_id, tab_id);
}

}  // namespace veltrano::db
