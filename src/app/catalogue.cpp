/*
 * Turns the rows of catalogue queries into table names and column metadata. Every field is looked
 * up by CatalogueValue under its lower-case key first and then under its upper-case key, and the
 * flag columns accept booleans, text and integers. ReadColumns runs the adapter's schema statement
 * for an object and passes the rows to ColumnsFromRows, returning any query error unchanged.
 */
#include "app/catalogue.h"

#include "base/gofmt.h"

namespace veltrano::app {
namespace {

// A catalogue column under its own name, or under the upper-case name some servers report
// for names a statement does not alias.
const db::Value* CatalogueValue(const db::QueryResult& rows, size_t row, std::string_view lower,
                                std::string_view upper) {
  // When a row has both keys, the lower-case one wins.
  const db::Value* value = rows.Find(row, lower);
  return value != nullptr ? value : rows.Find(row, upper);
}

// The flag helpers dereference value, so callers pass only non-null lookups; the kind check keeps
// the text "1" and the integer 1 apart, which is why IsInt exists.
bool IsText(const db::Value* value, std::string_view text) {
  return value->kind() == db::ValueKind::kText && value->payload() == text;
}

bool IsInt(const db::Value* value, int64_t n) { return value->kind() == db::ValueKind::kInt && value->as_int() == n; }

bool IsTrue(const db::Value* value) { return value->kind() == db::ValueKind::kBool && value->as_bool(); }

}  // namespace

std::vector<std::string> TableNamesFromRows(const db::QueryResult& rows) {
  std::vector<std::string> tables;
  for (size_t i = 0; i < rows.RowCount(); ++i) {
    const db::Value* name = CatalogueValue(rows, i, "table_name", "TABLE_NAME");
    if (name != nullptr) tables.push_back(db::ValueText(*name));
  }
  return tables;
}

std::vector<db::ColumnMeta> ColumnsFromRows(const db::QueryResult& rows) {
  std::vector<db::ColumnMeta> columns;
  for (size_t i = 0; i < rows.RowCount(); ++i) {
    db::ColumnMeta column;
    const db::Value* name = CatalogueValue(rows, i, "column_name", "COLUMN_NAME");
    // A row without a name or type gets the text of gofmt::kNil instead of failing.
    column.Name = name != nullptr ? db::ValueText(*name) : std::string(gofmt::kNil);
    const db::Value* type = CatalogueValue(rows, i, "data_type", "DATA_TYPE");
    column.Type = type != nullptr ? db::ValueText(*type) : std::string(gofmt::kNil);
    // When the row has no nullable column, Nullable keeps whatever ColumnMeta starts with.
    if (const db::Value* nullable = CatalogueValue(rows, i, "is_nullable", "IS_NULLABLE")) {
      // "NO", 2 or any other value counts as not nullable.
      column.Nullable = IsTrue(nullable) || IsText(nullable, "YES") || IsText(nullable, "1") || IsInt(nullable, 1);
    }
    // Only an SQL NULL means no default; an empty string or 0 is still kept as the default text ""
    // or "0".
    if (const db::Value* fallback = CatalogueValue(rows, i, "column_default", "COLUMN_DEFAULT");
        fallback != nullptr && !fallback->is_null()) {
      column.DefaultValue = db::ValueText(*fallback);
    }
    if (const db::Value* key = CatalogueValue(rows, i, "is_primary_key", "IS_PRIMARY_KEY")) {
      // Unlike is_nullable, the text "YES" does not mark a primary key.
      column.IsPrimaryKey = IsTrue(key) || IsText(key, "1") || IsInt(key, 1);
    }
    columns.push_back(std::move(column));
  }
  return columns;
}

Result<std::vector<db::ColumnMeta>> ReadColumns(db::DatabaseAdapter& adapter, const db::DbObject& object) {
  db::Statement statement = adapter.GetSchemaSql(object);
  auto rows = adapter.Query(statement.sql, statement.params);
  if (!rows) return rows.error();
  return ColumnsFromRows(*rows);
}

}  // namespace veltrano::app
