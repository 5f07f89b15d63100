#pragma once

// A table's columns and a page of its rows, as the browsing methods return them to the page.
// The agent's schema tool writes the same column records for the model.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "db/adapter.h"
#include "db/value.h"
#include "db/value_json.h"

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
  // A SQLite rowid table without a primary key: the name its rowid is addressed by and each
  // row's rowid, in row order, so that the table viewer can edit its rows. Rows holds the
  // rowid as its first column, which is never written out with the rows. Empty otherwise,
  // and then not written at all.
  std::string RowIdName;
  std::vector<std::optional<int64_t>> RowIds;
};

// One statement run from the query editor, already written as the page receives it:
// {columns: [{name, type}], rows: [[cell, ...], ...], rowCount, rowsAffected, elapsedMs,
// truncated}, rows as arrays in column order so that columns of one name all stay. The
// counts are kept beside the text for the history.
struct StatementResult {
  std::string Json;
  int64_t RowCount = 0;
  int64_t RowsAffected = 0;
  int64_t ElapsedMs = 0;
  bool Truncated = false;
};

// Writes a StatementResult while the statement's rows are read (an adapter's
// QueryCappedInto feeds it), so the rows are never held but as their JSON. Made for one run
// and then finished; not to be moved while in use.
class StatementJsonWriter final : public RowSink {
 public:
  // At most max_rows rows will come; the output is sized for them from the first ones.
  explicit StatementJsonWriter(size_t max_rows) : max_rows_(max_rows) {}

  void Columns(const std::vector<std::string>& names, const std::vector<std::string>& types) override;
  void Row(std::span<const Value> cells) override;
  // Closes the record with what the run reported.
  StatementResult Finish(const SinkOutcome& outcome, int64_t elapsed_ms) &&;

 private:
  json::JsonWriter w_;
  size_t max_rows_;
  std::optional<RowArrayWriter> rows_;
};

void EncodeJson(json::JsonWriter& w, const ColumnMeta& column);
void EncodeJson(json::JsonWriter& w, const std::vector<ColumnMeta>& columns);
// {schema, name, kind}; a list of none is null, as every list the page is given.
void EncodeJson(json::JsonWriter& w, const DbObject& object);
void EncodeJson(json::JsonWriter& w, const std::vector<DbObject>& objects);
void EncodeJson(json::JsonWriter& w, const TableDataResult& page);
// The same JSON from a page that is not needed afterwards (a bound method's return value):
// its rows are freed as they are written.
void EncodeJson(json::JsonWriter& w, TableDataResult&& page);
// The statement's record as written; its text becomes the answer without a copy.
void EncodeJson(json::JsonWriter& w, StatementResult&& result);

}  // namespace veltrano::db
