#include "db/adapter.h"

#include <algorithm>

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
    const size_t chunk_rows = std::min(cells.size() / width, rows - handed);
    for (size_t r = 0; r < chunk_rows; ++r) sink.Row(cells.subspan(r * width, width));
    handed += chunk_rows;
    result.cells.ReleaseChunk(k);
  }
  return SinkOutcome{result.rows_affected, result.truncated};
}

}  // namespace veltrano::db
