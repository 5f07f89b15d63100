#pragma once

// A table's columns and a page of its rows, as the browsing methods return them to the page.
// The agent's schema tool writes the same column records for the model.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "db/value.h"

namespace veltrano::db {

// One column of a table.
struct ColumnMeta {
  std::string Name;
  std::string Type;
  bool Nullable = false;
  std::optional<std::string> DefaultValue;  // absent when the column has no default
  bool IsPrimaryKey = false;
};

// One page of a table's rows.
struct TableDataResult {
  QueryResult Rows;
  int64_t RowCount = 0;
  int64_t TotalRows = 0;
  int64_t Page = 0;
  int64_t PageSize = 0;
};

// One statement run from the query editor: its rows (with column types and the truncated
// mark, as QueryCapped returns them) and how long the engine took.
struct StatementResult {
  QueryResult Rows;
  int64_t ElapsedMs = 0;
};

void EncodeJson(json::JsonWriter& w, const ColumnMeta& column);
void EncodeJson(json::JsonWriter& w, const std::vector<ColumnMeta>& columns);
void EncodeJson(json::JsonWriter& w, const TableDataResult& page);
// The same JSON from a page that is not needed afterwards (a bound method's return value):
// its rows are freed as they are written.
void EncodeJson(json::JsonWriter& w, TableDataResult&& page);
// {columns: [{name, type}], rows: [[cell, ...], ...], rowCount, rowsAffected, elapsedMs,
// truncated}: rows as arrays in column order, so that columns of one name all stay. The
// rows are freed as they are written.
void EncodeJson(json::JsonWriter& w, StatementResult&& result);

}  // namespace veltrano::db
