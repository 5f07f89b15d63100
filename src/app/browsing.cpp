// Table browsing: the bound methods behind the workspace's table list, column list and row
// grid. Each finds the session's adapter and runs the dialect's statements on it.

#include <charconv>
#include <cmath>
#include <limits>

#include "app/app.h"
#include "app/catalogue.h"
#include "base/gofmt.h"
#include "base/log.h"
#include "db/dialect.h"
#include "db/objects.h"
#include "db/session.h"
#include "db/table_edit.h"

namespace veltrano::app {
namespace {

// Page size used when the page asks for zero or fewer rows per page.
constexpr int64_t kDefaultPageSize = 50;

// The decimal integer at the start of text: leading white space and a sign allowed, 0 when
// there is none.
int64_t LeadingInteger(std::string_view text) {
  size_t i = 0;
  // Skips the same six white-space characters that C's isspace accepts in the default locale.
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                             text[i] == '\f' || text[i] == '\v')) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    int digit = text[i] - '0';
    // Stops before value * 10 + digit could pass the int64 maximum and clamps instead:
    // "99999999999999999999" gives the maximum, "-99999999999999999999" the minimum.
    if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) {
      return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    }
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

// Reads the "total" column of the count's first row, whatever kind of value the adapter returned;
// an empty result, a missing column or NULL counts as 0 rows.
int64_t TotalFrom(const db::QueryResult& count) {
  if (count.RowCount() == 0) return 0;
  const db::Value* total = count.Find(0, "total");
  if (total == nullptr || total->is_null()) return 0;
  switch (total->kind()) {
    case db::ValueKind::kInt: return total->as_int();
    case db::ValueKind::kFloat64: {
      double d = std::trunc(total->as_float64());
      // The bounds sit just inside the int64 range, so the cast cannot overflow; NaN fails both
      // comparisons and also gives 0.
      if (!(d > -9.2e18 && d < 9.2e18)) return 0;
      return static_cast<int64_t>(d);
    }
    // Text or other kinds go through their text form, so "42" or " 42 rows" both give 42.
    default: return LeadingInteger(db::ValueText(*total));
  }
}

// Anything but "desc", compared after trimming and lowering ASCII letters, becomes "asc", so only
// one of two fixed keywords is ever put into the SQL: " DESC " gives "desc", "" or "down" gives
// "asc".
std::string NormaliseDirection(std::string_view direction) {
  std::string lowered(db::TrimUnicodeSpace(direction));
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return lowered == "desc" ? "desc" : "asc";
}

// The name under which a SQLite rowid table without a primary key has its rowid read beside
// its rows, so that the table viewer can edit them; empty for every other object. A lookup
// that fails only leaves the table uneditable: browsing goes on.
std::string RowIdToRead(db::DatabaseAdapter& adapter, const db::DbObject& object) {
  // Other dialects never get a rowid column, so their tables keep only the primary-key path for
  // editing.
  if (adapter.Dialect() != db::SqlDialect::kSQLite) return {};
  auto columns = ReadColumns(adapter, object);
  if (!columns) {
    log::Printf("[App] GetTableData: rowid lookup error: {}", columns.error().message());
    return {};
  }
  auto access = db::FindRowIdAccess(adapter, object, *columns);
  if (!access) {
    log::Printf("[App] GetTableData: rowid lookup error: {}", access.error().message());
    return {};
  }
  return access->Name;
}

}  // namespace

Result<std::vector<std::string>> App::ListTables(std::string session_id) {
  log::Printf("[App] ListTables: sessionId={}", session_id);
  // A null session manager or an unknown session id fails before any SQL is sent.
  auto adapter = session_mgr_ ? session_mgr_->Get(session_id) : nullptr;
  if (!adapter) {
    log::Print("[App] ListTables: session not found");
    return Errorf("session {} not found", session_id);
  }
  auto rows = adapter->Query(adapter->ListTablesSql());
  if (!rows) {
    log::Printf("[App] ListTables: query error: {}", rows.error().message());
    return rows.error();
  }
  std::vector<std::string> tables = TableNamesFromRows(*rows);
  log::Printf("[App] ListTables: found {} tables", tables.size());
  return tables;
}

Result<std::vector<db::DbObject>> App::ListObjects(std::string session_id) {
  log::Printf("[App] ListObjects: sessionId={}", session_id);
  auto adapter = session_mgr_ ? session_mgr_->Get(session_id) : nullptr;
  if (!adapter) {
    log::Print("[App] ListObjects: session not found");
    return Errorf("session {} not found", session_id);
  }
  auto rows = adapter->Query(adapter->ListObjectsSql());
  if (!rows) {
    log::Printf("[App] ListObjects: query error: {}", rows.error().message());
    return rows.error();
  }
  std::vector<db::DbObject> objects = db::ObjectsFromRows(*rows);
  log::Printf("[App] ListObjects: found {} objects", objects.size());
  return objects;
}

Result<std::vector<db::ColumnMeta>> App::GetTableSchema(std::string session_id, std::string table_name) {
  log::Printf("[App] GetTableSchema: sessionId={} table={}", session_id, gofmt::Quote(table_name));
  auto adapter = session_mgr_ ? session_mgr_->Get(session_id) : nullptr;
  if (!adapter) {
    log::Print("[App] GetTableSchema: session not found");
    return Errorf("session {} not found", session_id);
  }
  // The page's name is resolved to a catalogue object so that the later SQL quotes the resolved
  // name rather than the raw text.
  auto object = db::ResolveTable(*adapter, NeverCancelled(), table_name);
  if (!object) {
    log::Printf("[App] GetTableSchema: query error: {}", object.error().message());
    return object.error();
  }
  auto columns = ReadColumns(*adapter, *object);
  if (!columns) {
    log::Printf("[App] GetTableSchema: query error: {}", columns.error().message());
    return columns.error();
  }
  log::Printf("[App] GetTableSchema: table={} returned {} columns", gofmt::Quote(table_name), columns->size());
  return columns;
}

Result<db::TableDataResult> App::GetTableData(std::string session_id, std::string table_name, int64_t page,
                                          int64_t page_size, std::string sort_col, std::string sort_dir) {
  log::Printf("[App] GetTableData: sessionId={} table={} page={} pageSize={} sort={} {}", session_id,
              gofmt::Quote(table_name), page, page_size, gofmt::Quote(sort_col), gofmt::Quote(sort_dir));
  auto adapter = session_mgr_ ? session_mgr_->Get(session_id) : nullptr;
  if (!adapter) {
    log::Print("[App] GetTableData: session not found");
    return Errorf("session {} not found", session_id);
  }
  const std::string direction = NormaliseDirection(sort_dir);
  auto object = db::ResolveTable(*adapter, NeverCancelled(), table_name);
  if (!object) {
    log::Printf("[App] GetTableData: count error: {}", object.error().message());
    // A failed lookup carries the same "count rows" prefix as a failed count, so the page sees one
    // kind of message for both.
    return Wrap("count rows", object.error());
  }
  const std::string table = adapter->QuoteTableName(*object);

  const std::string count_sql = fmt::format("SELECT COUNT(*) AS total FROM {}", table);
  log::Printf("[App] GetTableData: count query: {}", count_sql);
  auto count = adapter->Query(count_sql);
  if (!count) {
    log::Printf("[App] GetTableData: count error: {}", count.error().message());
    return Wrap("count rows", count.error());
  }
  const int64_t total = TotalFrom(*count);
  log::Printf("[App] GetTableData: totalRows={}", total);

  // The rowid, when there is one, is selected first, so it is column 0 of every row; the RowIds
  // loop below depends on that position.
  const std::string row_id = RowIdToRead(*adapter, *object);
  std::string data_sql =
      fmt::format("SELECT {}* FROM {}", row_id.empty() ? "" : adapter->QuoteIdentifier(row_id) + ", ", table);
  // The sort column is quoted as an identifier and the direction is already normalised, so neither
  // is pasted into the statement raw.
  if (!sort_col.empty()) data_sql += fmt::format(" ORDER BY {} {}", adapter->QuoteIdentifier(sort_col), direction);
  // Defaults are applied after the count and are the values returned in the result: page 0 with
  // size -5 becomes page 1 with size 50 and offset 0; page 3 with size 50 gives offset 100.
  if (page_size <= 0) page_size = kDefaultPageSize;
  if (page <= 0) page = 1;
  // A page far beyond any table would overflow the offset; such a page is empty anyway.
  const int64_t offset = page - 1 > std::numeric_limits<int64_t>::max() / page_size
                             ? std::numeric_limits<int64_t>::max()
                             : (page - 1) * page_size;
  data_sql += fmt::format(" LIMIT {} OFFSET {}", page_size, offset);
  log::Printf("[App] GetTableData: data query: {}", data_sql);
  auto rows = adapter->Query(data_sql);
  if (!rows) {
    log::Printf("[App] GetTableData: data query error: {}", rows.error().message());
    return Wrap("fetch data", rows.error());
  }

  // Taken before rows is moved into the result below.
  const auto row_count = static_cast<int64_t>(rows->RowCount());
  // (total + size - 1) / size, written so that it cannot overflow.
  const int64_t pages = total <= 0 ? (total + page_size - 1) / page_size : (total - 1) / page_size + 1;
  log::Printf("[App] GetTableData: returned {} rows (page {}/{})", row_count, page, pages);

  db::TableDataResult result;
  // RowIds mirrors column 0 row by row; Rows still holds that column too.
  if (!row_id.empty()) {
    result.RowIdName = row_id;
    result.RowIds.reserve(rows->RowCount());
    for (size_t i = 0; i < rows->RowCount(); ++i) {
      const db::Value& id = rows->Row(i)[0];
      // A rowid that is not an integer becomes an empty entry, leaving that row without a rowid to
      // edit by.
      result.RowIds.push_back(id.kind() == db::ValueKind::kInt ? std::optional<int64_t>(id.as_int()) : std::nullopt);
    }
  }
  result.Rows = std::move(rows).value();
  result.RowCount = row_count;
  result.TotalRows = total;
  result.Page = page;
  result.PageSize = page_size;
  return result;
}

}  // namespace veltrano::app
