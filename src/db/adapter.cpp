/*
 * Gives adapters two shared paths. One is a fallback that runs a capped query to its end, then
 * hands the stored rows to a sink chunk by chunk, freeing each chunk once it is passed on. The
 * other is the common end of a transaction: it runs the statements through check, stops at the
 * first rejection, then commits and logs the outcome.
 */
#include "db/adapter.h"

#include <algorithm>

#include "base/log.h"

namespace veltrano::db {

Result<SinkOutcome> DatabaseAdapter::QueryCappedInto(const CancelContext& ctx, std::string_view sql, Access access,
                                                     size_t max_rows, RowSink& sink) {
  auto read = QueryCapped(ctx, sql, access, max_rows);
  if (!read) return read.error();
  QueryResult result = std::move(read).value();
  sink.Columns(result.columns, result.column_types);
  const size_t width = result.columns.size();
  const size_t rows = result.RowCount();
  size_t handed = 0;
  for (size_t k = 0; k < result.cells.chunk_count() && handed < rows; ++k) {
    std::span<const Value> cells = result.cells.chunk(k);
    // Whole rows in this chunk, capped by the rows not yet handed over, so the sink never gets
    // more than RowCount rows.
    const size_t chunk_rows = std::min(cells.size() / width, rows - handed);
    for (size_t r = 0; r < chunk_rows; ++r) sink.Row(cells.subspan(r * width, width));
    handed += chunk_rows;
    result.cells.ReleaseChunk(k);
  }
  return SinkOutcome{result.rows_affected, result.truncated};
}

Status RunCheckedAndCommit(std::string_view log_tag, std::span<const Statement> statements,
                           const std::function<Status(size_t, Result<int64_t>)>& check,
                           const std::function<Result<int64_t>(const Statement&)>& exec,
                           const std::function<Status()>& commit) {
  for (size_t i = 0; i < statements.size(); ++i) {
    // check sees the engine's error too and decides whether it ends the run. Its error is returned
    // unwrapped, and the caller rolls back.
    if (auto checked = check(i, exec(statements[i])); !checked) {
      log::Printf("{} RunInTransaction: rolled back: {}", log_tag, checked.error().message());
      return checked;
    }
  }
  if (auto committed = commit(); !committed) {
    log::Printf("{} RunInTransaction: commit failed: {}", log_tag, committed.error().message());
    return Wrap("commit", committed.error());
  }
  log::Printf("{} RunInTransaction: committed", log_tag);
  return Ok();
}

}  // namespace veltrano::db
