// The query editor: the bound methods that run the user's own statements, cancel them and
// keep their history and the editor's tabs.
//
// A run is one statement, split out with the dialect's lexer: SQLite's prepare would run the
// first of several and drop the rest without a word, and the servers refuse a second one
// anyway. Each run has a cancel context of its own, a child of the App's root, kept under
// the page's query id while it runs, so CancelQuery ends it on the server as StopChat ends a
// turn's query.

#include <chrono>

#include "app/app.h"
#include "base/gofmt.h"
#include "base/log.h"
#include "db/local.h"
#include "db/records.h"
#include "db/session.h"
#include "db/sql_lexer.h"

namespace veltrano::app {
namespace {

constexpr int64_t kDefaultMaxRows = 10000;
constexpr int64_t kMaxRowsLimit = 1000000;

Error NoLocalStore() { return Error("local store is not available"); }

std::string_view Slice(std::string_view text, db::SqlRange range) { return text.substr(range.start, range.end - range.start); }

// The first word of the statement, upper-cased ("" when it starts with something else).
std::string FirstWord(std::string_view statement, db::SqlDialect dialect) {
  for (const db::SqlToken& token : db::CodeTokens(statement, dialect)) {
    if (token.kind != db::SqlTokenKind::kWord) return {};
    std::string word(token.Text(statement));
    for (char& c : word) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return word;
  }
  return {};
}

}  // namespace

Result<CancelContextPtr> App::StartQuery(const std::string& query_id) {
  std::lock_guard lock(queries_mutex_);
  if (running_queries_.contains(query_id)) return Errorf("query {} is already running", query_id);
  CancelContextPtr ctx = root_ctx_->NewChild();
  running_queries_.emplace(query_id, ctx);
  return ctx;
}

void App::EndQuery(const std::string& query_id) {
  std::lock_guard lock(queries_mutex_);
  running_queries_.erase(query_id);
}

Result<db::StatementResult> App::RunStatement(std::string_view method, const std::string& session_id,
                                              const std::string& query_id, const std::string& sql, Purpose purpose,
                                              int64_t max_rows) {
  db::SessionManager::Entry session = session_mgr_ ? session_mgr_->Find(session_id) : db::SessionManager::Entry{};
  if (!session.adapter) {
    log::Printf("[App] {}: session not found", method);
    return Errorf("session {} not found", session_id);
  }
  const db::SqlDialect dialect = session.adapter->Dialect();

  // Outcomes of runs are recorded from here on; an editor's Explain is not a run.
  std::string recorded;
  auto record = [&](const Result<db::StatementResult>& outcome, int64_t elapsed_ms) {
    if (purpose != Purpose::kRun || !local_db_ || session.connection_id == 0 || recorded.empty()) return;
    db::QueryHistoryEntry entry;
    entry.Sql = recorded;
    entry.ElapsedMs = elapsed_ms;
    if (outcome) {
      entry.RowCount = outcome->RowCount;
      entry.RowsAffected = outcome->RowsAffected;
    } else {
      entry.Error = outcome.error().message();
    }
    if (auto added = local_db_->AddQueryHistory(session.connection_id, std::move(entry)); !added) {
      log::Printf("[App] {}: history error: {}", method, added.error().message());
    }
  };

  std::vector<db::SqlRange> statements = db::SplitStatements(sql, dialect);
  if (statements.empty()) return Error("nothing to run");
  if (statements.size() > 1) {
    recorded = std::string(Slice(sql, {statements.front().start, statements.back().end}));
    Result<db::StatementResult> refused = Error("run one statement at a time");
    record(refused, 0);
    return refused;
  }
  recorded = std::string(Slice(sql, statements.front()));
  // Sent up to the statement's end, leading comments included, so that a position the
  // engine reports in its error is a position in the page's own text.
  std::string statement(sql.substr(0, statements.front().end));

  // A read-only connection runs everything through the read-only path; so does every plan,
  // since a plan that executes (EXPLAIN ANALYZE) would otherwise run a change.
  db::Access access = db::Access::kReadWrite;
  if (purpose == Purpose::kExplain) {
    access = db::Access::kReadOnly;
  } else if (session.connection_id != 0 && local_db_) {
    auto conn = local_db_->Get(session.connection_id);
    if (!conn) return Wrap("get connection", conn.error());
    if (!conn->has_value()) return Errorf("connection {} not found", session.connection_id);
    if ((*conn)->ReadOnly) access = db::Access::kReadOnly;
  }
  if (purpose == Purpose::kExplain && FirstWord(statement, dialect) != "EXPLAIN") {
    statement = (dialect == db::SqlDialect::kSQLite ? "EXPLAIN QUERY PLAN " : "EXPLAIN ") + statement;
  }

  auto ctx = StartQuery(query_id);
  if (!ctx) {
    log::Printf("[App] {}: {}", method, ctx.error().message());
    return ctx.error();
  }
  const auto started = std::chrono::steady_clock::now();
  // The page's answer is written while the rows are read; an error part way drops it whole.
  db::StatementJsonWriter answer(static_cast<size_t>(max_rows));
  auto rows = session.adapter->QueryCappedInto(**ctx, statement, access, static_cast<size_t>(max_rows), answer);
  const auto elapsed_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  const bool cancelled = (*ctx)->Cancelled();
  EndQuery(query_id);

  Result<db::StatementResult> outcome = Error("");
  if (rows) {
    outcome = std::move(answer).Finish(*rows, static_cast<int64_t>(elapsed_ms));
    log::Printf("[App] {}: {} rows, {} affected, {} ms{}", method, outcome->RowCount, outcome->RowsAffected,
                elapsed_ms, outcome->Truncated ? " (truncated)" : "");
  } else {
    outcome = cancelled ? Error(db::kQueryCancelled) : rows.error();
    log::Printf("[App] {}: error: {}", method, outcome.error().message());
  }
  record(outcome, static_cast<int64_t>(elapsed_ms));
  return outcome;
}

Result<db::StatementResult> App::RunQuery(std::string session_id, std::string query_id, std::string sql,
                                          std::optional<int64_t> max_rows) {
  log::Printf("[App] RunQuery: sessionId={} queryId={}", session_id, query_id);
  const int64_t cap = max_rows.value_or(0) == 0 ? kDefaultMaxRows : *max_rows;
  if (cap < 1 || cap > kMaxRowsLimit) return Error("row limit must be between 1 and 1,000,000");
  return RunStatement("RunQuery", session_id, query_id, sql, Purpose::kRun, cap);
}

Result<db::StatementResult> App::ExplainQuery(std::string session_id, std::string query_id, std::string sql) {
  log::Printf("[App] ExplainQuery: sessionId={} queryId={}", session_id, query_id);
  return RunStatement("ExplainQuery", session_id, query_id, sql, Purpose::kExplain, kDefaultMaxRows);
}

Status App::CancelQuery(std::string query_id) {
  log::Printf("[App] CancelQuery: queryId={}", query_id);
  CancelContextPtr ctx;
  {
    std::lock_guard lock(queries_mutex_);
    auto it = running_queries_.find(query_id);
    if (it == running_queries_.end()) return Ok();
    ctx = it->second;
  }
  // Outside the lock: the adapter's interrupt may take a moment (a PostgreSQL cancel
  // request, a KILL QUERY over a second connection).
  ctx->Cancel();
  return Ok();
}

Result<std::vector<db::QueryHistoryEntry>> App::ListQueryHistory(int64_t connection_id) {
  if (!local_db_) return NoLocalStore();
  return local_db_->ListQueryHistory(connection_id);
}

Status App::DeleteQueryHistoryEntry(int64_t connection_id, int64_t entry_id) {
  log::Printf("[App] DeleteQueryHistoryEntry: connectionId={} entryId={}", connection_id, entry_id);
  if (!local_db_) return NoLocalStore();
  return local_db_->DeleteQueryHistoryEntry(connection_id, entry_id);
}

Status App::ClearQueryHistory(int64_t connection_id) {
  log::Printf("[App] ClearQueryHistory: connectionId={}", connection_id);
  if (!local_db_) return NoLocalStore();
  return local_db_->ClearQueryHistory(connection_id);
}

Result<std::vector<db::QueryTab>> App::ListQueryTabs(int64_t connection_id) {
  if (!local_db_) return NoLocalStore();
  return local_db_->ListQueryTabs(connection_id);
}

Status App::SaveQueryTab(int64_t connection_id, db::QueryTab tab) {
  if (!local_db_) return NoLocalStore();
  return local_db_->SaveQueryTab(connection_id, tab);
}

Status App::DeleteQueryTab(int64_t connection_id, std::string tab_id) {
  log::Printf("[App] DeleteQueryTab: connectionId={} tabId={}", connection_id, gofmt::Quote(tab_id));
  if (!local_db_) return NoLocalStore();
  return local_db_->DeleteQueryTab(connection_id, tab_id);
}

}  // namespace veltrano::app
