/*
 * Writes the database layer's records as JSON for the page through overloads of EncodeJson on a
 * json::JsonWriter. Column and object lists come out as null when empty, not as an empty array. A
 * table page writes its rows first, leaving out the rowid column when one is present, and then its
 * counters and row ids. StatementJsonWriter is a RowSink that must be called in order: Columns
 * once, Row for each row, then Finish once. It builds the record's text while rows arrive, and
 * Finish hands back that text with the counts, which the last overload adopts without rewriting
 * it.
 */
#include "db/records.h"

#include "db/value_json.h"

#include <utility>

namespace veltrano::db {

void EncodeJson(json::JsonWriter& w, const ColumnMeta& column) {
  w.BeginObject();
  w.Key("name").String(column.Name);
  w.Key("type").String(column.Type);
  w.Key("nullable").Bool(column.Nullable);
  w.Key("defaultValue");
  // A column with no default gets null, while a default of an empty string is written as "".
  if (column.DefaultValue) {
    w.String(*column.DefaultValue);
  } else {
    w.Null();
  }
  w.Key("isPrimaryKey").Bool(column.IsPrimaryKey);
  w.EndObject();
}

void EncodeJson(json::JsonWriter& w, const std::vector<ColumnMeta>& columns) {
  // An empty list is written as null rather than [].
  if (columns.empty()) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const auto& column : columns) EncodeJson(w, column);
  w.EndArray();
}

void EncodeJson(json::JsonWriter& w, const DbObject& object) {
  w.BeginObject();
  w.Key("schema").String(object.Schema);
  w.Key("name").String(object.Name);
  w.Key("kind").String(object.Kind);
  w.EndObject();
}

void EncodeJson(json::JsonWriter& w, const std::vector<DbObject>& objects) {
  if (objects.empty()) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const auto& object : objects) EncodeJson(w, object);
  w.EndArray();
}

namespace {

void EncodePageFields(json::JsonWriter& w, const TableDataResult& page) {
  w.Key("rowCount").Int(page.RowCount);
  w.Key("totalRows").Int(page.TotalRows);
  w.Key("page").Int(page.Page);
  w.Key("pageSize").Int(page.PageSize);
  // Without a rowid name, neither rowIdName nor rowIds is written, so a table with a primary key
  // gets only the four counters.
  if (page.RowIdName.empty()) return;
  w.Key("rowIdName").String(page.RowIdName);
  w.Key("rowIds");
  // Even with a rowid name, an empty list of ids is written as null.
  if (page.RowIds.empty()) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const std::optional<int64_t>& id : page.RowIds) {
    if (id) {
      w.Int(*id);
    } else {
      w.Null();
    }
  }
  w.EndArray();
}

// Columns of Rows that are not the table's own.
size_t HiddenColumns(const TableDataResult& page) { return page.RowIdName.empty() ? 0 : 1; }

}  // namespace

void EncodeJson(json::JsonWriter& w, const TableDataResult& page) {
  w.BeginObject();
  w.Key("rows");
  // HiddenColumns is 1 when RowIdName is set, so the rowid held in the first column of Rows is
  // skipped and each row carries only the table's own columns.
  WriteRows(w, page.Rows, HiddenColumns(page));
  EncodePageFields(w, page);
  w.EndObject();
}

void EncodeJson(json::JsonWriter& w, TableDataResult&& page) {
  w.BeginObject();
  w.Key("rows");
  // The moved-from Rows is not read again: HiddenColumns and EncodePageFields read only RowIdName,
  // RowIds and the counters.
  WriteRowsConsuming(w, std::move(page.Rows), HiddenColumns(page));
  EncodePageFields(w, page);
  w.EndObject();
}

void StatementJsonWriter::Columns(const std::vector<std::string>& names, const std::vector<std::string>& types) {
  w_.BeginObject();
  w_.Key("columns").BeginArray();
  for (size_t i = 0; i < names.size(); ++i) {
    w_.BeginObject();
    w_.Key("name").String(names[i]);
    // If types is shorter than names, the columns past its end get an empty type string.
    w_.Key("type").String(i < types.size() ? types[i] : std::string());
    w_.EndObject();
  }
  w_.EndArray();
  w_.Key("rows");
  // rows_ is set only here, so Columns must come before any Row; it opens the rows array right
  // after the "rows" key.
  rows_.emplace(w_, max_rows_);
}

void StatementJsonWriter::Row(std::span<const Value> cells) { rows_->Write(cells); }

// The && qualifier means a writer can be finished only as an rvalue, once. RowCount is the number
// of rows actually written, while rowsAffected and truncated come from the outcome.
StatementResult StatementJsonWriter::Finish(const SinkOutcome& outcome, int64_t elapsed_ms) && {
  // A run that never reported columns still yields "columns": [] and "rows" before the counters.
  if (!rows_) Columns({}, {});
  rows_->Finish();
  StatementResult result;
  result.RowCount = static_cast<int64_t>(rows_->rows());
  result.RowsAffected = outcome.rows_affected;
  result.ElapsedMs = elapsed_ms;
  result.Truncated = outcome.truncated;
  w_.Key("rowCount").Int(result.RowCount);
  w_.Key("rowsAffected").Int(result.RowsAffected);
  w_.Key("elapsedMs").Int(result.ElapsedMs);
  w_.Key("truncated").Bool(result.Truncated);
  w_.EndObject();
  rows_.reset();
  result.Json = std::move(w_).str();
  return result;
}

// The text is already a complete JSON object, so it is adopted as it stands instead of being
// encoded again.
void EncodeJson(json::JsonWriter& w, StatementResult&& result) { w.Adopt(std::move(result.Json)); }

}  // namespace veltrano::db
