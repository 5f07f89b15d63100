/*
 * Turns catalogue rows into DbObject records and resolves a name to one of them. ColumnText reads
 * a cell under either spelling of its column; ObjectsFromRows builds the list; ResolveTable runs
 * the adapter's lookup statement and keeps the first object it finds.
 */
#include "db/objects.h"

#include "base/log.h"

namespace veltrano::db {
namespace {

std::string ColumnText(const QueryResult& rows, size_t row, std::string_view lower, std::string_view upper) {
  const Value* value = rows.Find(row, lower);
  // A missing or NULL lower-case column falls back to the upper-case one; when both are missing
  // the result is an empty string.
  if (value == nullptr || value->is_null()) value = rows.Find(row, upper);
  if (value == nullptr || value->is_null()) return {};
  return ValueText(*value);
}

}  // namespace

std::vector<DbObject> ObjectsFromRows(const QueryResult& rows) {
  std::vector<DbObject> objects;
  for (size_t i = 0; i < rows.RowCount(); ++i) {
    DbObject object;
    object.Name = ColumnText(rows, i, "table_name", "TABLE_NAME");
    if (object.Name.empty()) continue;
    object.Schema = ColumnText(rows, i, "table_schema", "TABLE_SCHEMA");
    object.Kind = ColumnText(rows, i, "table_kind", "TABLE_KIND");
    objects.push_back(std::move(object));
  }
  return objects;
}

Result<DbObject> ResolveTable(DatabaseAdapter& adapter, const CancelContext& ctx, std::string_view name) {
  DbObject whole{"", std::string(name), ""};
  std::optional<Statement> find = adapter.FindTableSql(name);
  // Without a lookup statement, and below when no row matches, the bare name comes back with empty
  // schema and kind.
  if (!find) return whole;
  auto rows = adapter.Query(ctx, find->sql, find->params);
  if (!rows) return Wrap("find table", rows.error());
  std::vector<DbObject> found = ObjectsFromRows(*rows);
  if (found.empty()) return whole;
  // When several rows match, only the first, in the order the query returned them, is used.
  return std::move(found.front());
}

}  // namespace veltrano::db
