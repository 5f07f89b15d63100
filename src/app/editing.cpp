// Editing a table's rows from the table viewer: the one bound method that shows the
// statements for the user's changes and then runs them, in one transaction.

#include <chrono>

#include "app/app.h"
#include "app/catalogue.h"
#include "base/gofmt.h"
#include "base/log.h"
#include "db/local.h"
#include "db/objects.h"
#include "db/session.h"
#include "db/table_edit.h"

namespace veltrano::app {

Result<db::TableChangesResult> App::ApplyTableChanges(std::string session_id, std::string table_name,
                                                      std::vector<db::RowChange> changes,
                                                      std::optional<bool> preview) {
  const bool only_show = preview.value_or(false);
  log::Printf("[App] ApplyTableChanges: sessionId={} table={} changes={} preview={}", session_id,
              gofmt::Quote(table_name), changes.size(), only_show);
  db::SessionManager::Entry session = session_mgr_ ? session_mgr_->Find(session_id) : db::SessionManager::Entry{};
  if (!session.adapter) {
    log::Print("[App] ApplyTableChanges: session not found");
    return Errorf("session {} not found", session_id);
  }
  if (session.connection_id != 0 && local_db_) {
    auto conn = local_db_->Get(session.connection_id);
    if (!conn) return Wrap("get connection", conn.error());
    if (!conn->has_value()) return Errorf("connection {} not found", session.connection_id);
    if ((*conn)->ReadOnly) return Error("read-only connection: changes are not allowed");
  }
  db::DatabaseAdapter& adapter = *session.adapter;

  // The table and its columns as the catalogue has them: every name the page sent is
  // checked against these before it reaches a statement.
  auto object = db::ResolveTable(adapter, NeverCancelled(), table_name);
  if (!object) return Wrap("look up table", object.error());
  if (!object->Kind.empty() && object->Kind != "table") return Errorf("{} is a {}: only tables can be edited", table_name, object->Kind);
  auto columns = ReadColumns(adapter, *object);
  if (!columns) return Wrap("read columns", columns.error());
  if (columns->empty()) return Errorf("table {} not found", table_name);

  auto row_id = db::FindRowIdAccess(adapter, *object, *columns);
  if (!row_id) return row_id.error();
  auto statements = db::BuildChangeStatements(adapter, *object, *columns, changes, *row_id);
  if (!statements) {
    log::Printf("[App] ApplyTableChanges: refused: {}", statements.error().message());
    return statements.error();
  }
  db::TableChangesResult result;
  result.Statements = std::move(*statements);
  if (only_show) return result;

  const auto started = std::chrono::steady_clock::now();
  auto changed = db::RunChangeStatements(adapter, result.Statements);
  const auto elapsed_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  if (!changed) {
    log::Printf("[App] ApplyTableChanges: rolled back: {}", changed.error().message());
    return changed.error();
  }
  result.Applied = true;
  result.RowsAffected = *changed;
  log::Printf("[App] ApplyTableChanges: applied {} statements, {} rows", result.Statements.size(), *changed);

  // Kept in the query editor's history as one entry, as the review showed it.
  if (local_db_ && session.connection_id != 0) {
    db::QueryHistoryEntry entry;
    for (const db::ChangeStatement& statement : result.Statements) entry.Sql += statement.Display + ";\n";
    if (!entry.Sql.empty()) entry.Sql.pop_back();
    entry.ElapsedMs = elapsed_ms;
    entry.RowsAffected = *changed;
    if (auto added = local_db_->AddQueryHistory(session.connection_id, std::move(entry)); !added) {
      log::Printf("[App] ApplyTableChanges: history error: {}", added.error().message());
    }
  }
  return result;
}

}  // namespace veltrano::app
