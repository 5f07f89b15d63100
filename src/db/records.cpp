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
  if (column.DefaultValue) {
    w.String(*column.DefaultValue);
  } else {
    w.Null();
  }
  w.Key("isPrimaryKey").Bool(column.IsPrimaryKey);
  w.EndObject();
}

void EncodeJson(json::JsonWriter& w, const std::vector<ColumnMeta>& columns) {
  if (columns.empty()) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const auto& column : columns) EncodeJson(w, column);
  w.EndArray();
}

namespace {

void EncodePageFields(json::JsonWriter& w, const TableDataResult& page) {
  w.Key("rowCount").Int(page.RowCount);
  w.Key("totalRows").Int(page.TotalRows);
  w.Key("page").Int(page.Page);
  w.Key("pageSize").Int(page.PageSize);
}

}  // namespace

void EncodeJson(json::JsonWriter& w, const TableDataResult& page) {
  w.BeginObject();
  w.Key("rows");
  WriteRows(w, page.Rows);
  EncodePageFields(w, page);
  w.EndObject();
}

void EncodeJson(json::JsonWriter& w, TableDataResult&& page) {
  w.BeginObject();
  w.Key("rows");
  WriteRowsConsuming(w, std::move(page.Rows));
  EncodePageFields(w, page);
  w.EndObject();
}

void EncodeJson(json::JsonWriter& w, StatementResult&& result) {
  QueryResult& rows = result.Rows;
  w.BeginObject();
  w.Key("columns").BeginArray();
  for (size_t i = 0; i < rows.columns.size(); ++i) {
    w.BeginObject();
    w.Key("name").String(rows.columns[i]);
    w.Key("type").String(i < rows.column_types.size() ? rows.column_types[i] : std::string());
    w.EndObject();
  }
  w.EndArray();
  const auto row_count = static_cast<int64_t>(rows.RowCount());
  const int64_t rows_affected = rows.rows_affected;
  const bool truncated = rows.truncated;
  w.Key("rows");
  WriteRowArraysConsuming(w, std::move(rows));
  w.Key("rowCount").Int(row_count);
  w.Key("rowsAffected").Int(rows_affected);
  w.Key("elapsedMs").Int(result.ElapsedMs);
  w.Key("truncated").Bool(truncated);
  w.EndObject();
}

}  // namespace veltrano::db
