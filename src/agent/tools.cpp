#include "agent/tools.h"

#include "agent/chart_plan.h"

#include <algorithm>
#include <initializer_list>
#include <span>

#include "base/gofmt.h"
#include "base/json.h"
#include "base/log.h"
#include "base/utf8.h"
#include "db/dialect.h"
#include "db/objects.h"
#include "db/records.h"
#include "db/sql_lexer.h"
#include "db/value_json.h"

namespace veltrano::agent {
namespace {

constexpr std::string_view kQueryPrefixes[] = {"SELECT", "WITH", "VALUES", "TABLE"};
constexpr std::string_view kMutationPrefixes[] = {"INSERT", "UPDATE", "DELETE"};

json::Json SchemaObject(json::Json properties, std::vector<std::string> required) {
  return json::Json{{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}};
}

json::Json StringProperty(std::string_view description) {
  return json::Json{{"type", "string"}, {"description", description}};
}

// The text of one key of a tool's JSON input ("" when missing or null). Keys match without
// regard to letter case, exact spelling first; other keys are ignored.
Result<std::string> ReadInputText(std::string_view input, std::string_view key) {
  // The model writes the input: nesting is bounded like any other JSON from outside.
  Result<json::Json> decoded = json::ParseUntrusted(input);
  if (!decoded) {
    // nlohmann prefixes its messages with "[json.exception.<kind>] "; the rest says it all.
    std::string_view text = decoded.error().message();
    if (size_t end = text.find("] "); !text.empty() && text[0] == '[' && end != std::string_view::npos) {
      text.remove_prefix(end + 2);
    }
    return Error(std::string(text));
  }
  const json::Json& parsed = *decoded;
  if (parsed.is_null()) return std::string();
  if (!parsed.is_object()) return Errorf("cannot read {} input as an object", parsed.type_name());
  const json::Json* field = json::FindField(parsed, key);
  if (field == nullptr) return std::string();
  if (!field->is_string()) return Errorf("field {}: expected a string", key);
  return field->get<std::string>();
}

// The one key a tool reads, which must be there and not empty. Failures are logged under the
// tool's name.
Result<std::string> RequiredInput(std::string_view tool, std::string_view input, std::string_view key) {
  auto text = ReadInputText(input, key);
  if (!text) {
    log::Printf("[Tools] {}: parse error: {}", tool, text.error().message());
    return Wrap("failed to parse input", text.error());
  }
  if (text->empty()) {
    log::Printf("[Tools] {}: missing {}", tool, key);
    return Errorf("{} is required", key);
  }
  return text;
}

// The statement without surrounding white space, ASCII letters in upper case: enough to see
// which keyword it starts with.
std::string TrimmedUpper(std::string_view sql) {
  std::string out(db::TrimUnicodeSpace(sql));
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Characters that change how the text around them is drawn, or draw nothing at all: the
// direction controls, and the zero-width and other format characters (Unicode's Cf).
bool IsInvisibleFormatCharacter(int32_t cp) {
  if (cp < 0xAD) return false;
  if (cp == 0xAD || cp == 0x61C || cp == 0x6DD || cp == 0x70F || cp == 0x8E2 || cp == 0x180E || cp == 0xFEFF ||
      cp == 0x110BD || cp == 0x110CD || cp == 0xE0001) {
    return true;
  }
  return (cp >= 0x600 && cp <= 0x605) || (cp >= 0x890 && cp <= 0x891) || (cp >= 0x200B && cp <= 0x200F) ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2064) || (cp >= 0x2066 && cp <= 0x206F) ||
         (cp >= 0xFFF9 && cp <= 0xFFFB) || (cp >= 0x13430 && cp <= 0x1343F) || (cp >= 0x1BCA0 && cp <= 0x1BCA3) ||
         (cp >= 0x1D173 && cp <= 0x1D17A) || (cp >= 0xE0020 && cp <= 0xE007F);
}

// Why a change may not even be shown for approval: text that the engine reads otherwise
// than the card can show it. Inside a string literal such characters are data, which the
// card shows as escapes.
std::optional<std::string> MutationRefusal(std::string_view sql, db::SqlDialect dialect) {
  for (const db::SqlToken& token : db::LexSql(sql, dialect)) {
    if (token.kind == db::SqlTokenKind::kExecutableComment) {
      return std::string(
          "the statement holds an executable comment (\"/*!\" or \"/*M!\"), whose text MariaDB and MySQL run as "
          "part of the statement");
    }
    if (token.kind == db::SqlTokenKind::kString) continue;
    std::string_view text = token.Text(sql);
    for (size_t at = 0; at < text.size();) {
      size_t width = 1;
      int32_t cp = utf8::Decode(text.substr(at), width);
      if (IsInvisibleFormatCharacter(cp)) {
        return fmt::format("the statement holds an invisible character U+{:04X} outside a string literal", cp);
      }
      at += width;
    }
  }
  return std::nullopt;
}

bool StartsWithAny(std::string_view text, std::span<const std::string_view> prefixes) {
  for (std::string_view p : prefixes) {
    if (text.starts_with(p)) return true;
  }
  return false;
}

// A catalogue value under the first of the names that holds text.
std::string FirstText(const db::QueryResult& rows, size_t row, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    const db::Value* v = rows.Find(row, name);
    if (v != nullptr && v->kind() == db::ValueKind::kText) return std::string(v->payload());
  }
  return {};
}

// The catalogues spell yes and no in several ways: booleans (PostgreSQL), 1 and 0 (MySQL,
// SQLite) and texts ("YES"). The upper-case name is read only when the lower-case one has no
// value.
bool Flag(const db::QueryResult& rows, size_t row, std::string_view lower, std::string_view upper) {
  const db::Value* v = rows.Find(row, lower);
  if (v == nullptr || v->is_null()) v = rows.Find(row, upper);
  if (v == nullptr) return false;
  switch (v->kind()) {
    case db::ValueKind::kBool: return v->as_bool();
    case db::ValueKind::kInt: return v->as_int() == 1;
    case db::ValueKind::kUint: return v->as_uint() == 1;
    case db::ValueKind::kText: {
      std::string_view t = v->payload();
      return t == "YES" || t == "yes" || t == "true" || t == "1";
    }
    default: return false;
  }
}

std::optional<std::string> DefaultValue(const db::QueryResult& rows, size_t row) {
  for (std::string_view name : {"column_default", "COLUMN_DEFAULT"}) {
    const db::Value* v = rows.Find(row, name);
    if (v != nullptr && v->kind() == db::ValueKind::kText) return std::string(v->payload());
  }
  return std::nullopt;
}

}  // namespace

std::string EscapeMarkup(std::string json_text) {
  size_t extra = 0;
  for (char c : json_text) extra += (c == '<' || c == '>' || c == '&') ? 5 : 0;
  if (extra == 0) return json_text;
  std::string out;
  out.reserve(json_text.size() + extra);
  for (char c : json_text) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  return out;
}

std::vector<ToolDef> GetToolDefs(ChartTool charts) {
  std::vector<ToolDef> defs = {
      {"list_tables", "List all tables in the database", SchemaObject(json::Json::object(), {})},
      {"get_schema", "Get schema/columns for a table",
       SchemaObject({{"table_name", StringProperty("Name of the table to get schema for")}}, {"table_name"})},
      {"run_query", "Execute a SELECT query (read-only). Max 200 rows returned.",
       SchemaObject({{"sql", StringProperty("SQL SELECT query to execute")}}, {"sql"})},
      {"run_mutation", "Execute an INSERT, UPDATE, or DELETE statement",
       SchemaObject({{"sql", StringProperty("SQL INSERT, UPDATE, or DELETE statement to execute")}}, {"sql"})},
  };
  if (charts == ChartTool::kOn) defs.push_back(DrawChartToolDef());
  return defs;
}

bool NeedsApproval(std::string_view tool_name) { return tool_name == "run_query" || tool_name == "run_mutation"; }

Result<std::string> ToolExecutor::Execute(const CancelContext& ctx, std::string_view name, std::string_view input) {
  log::Printf("[Tools] Execute: tool={} input={}", gofmt::Quote(name), gofmt::Quote(input));
  if (name == "list_tables") return executeListTables(ctx);
  if (name == "get_schema") return executeGetSchema(ctx, input);
  if (name == "run_query") return executeRunQuery(ctx, input);
  if (name == "run_mutation") return executeRunMutation(ctx, input);
  log::Printf("[Tools] Execute: unknown tool {}", gofmt::Quote(name));
  return Errorf("unknown tool: {}", name);
}

std::string ToolExecutor::StatementToApprove(std::string_view name, std::string_view input) const {
  auto sql = ReadInputText(input, "sql");
  if (!sql || sql->empty()) return std::string(input);
  // Execute runs exactly this: the same reading of the input, the same check, the same limit.
  if (name == "run_query" && StartsWithAny(TrimmedUpper(*sql), kQueryPrefixes)) {
    return adapter_.EnsureLimit(*sql, kQueryRowLimit);
  }
  return std::move(sql).value();
}

std::optional<std::string> ToolExecutor::RefusalBeforeApproval(std::string_view name, std::string_view input) const {
  if (name != "run_mutation") return std::nullopt;
  auto sql = ReadInputText(input, "sql");
  if (!sql) return std::nullopt;  // Execute reports the unreadable input
  auto refusal = MutationRefusal(*sql, adapter_.Dialect());
  if (refusal) log::Printf("[Tools] run_mutation: refused before approval: {}", *refusal);
  return refusal;
}

Result<std::string> ToolExecutor::executeListTables(const CancelContext& ctx) {
  log::Print("[Tools] list_tables: querying table list");
  auto rows = adapter_.Query(ctx, adapter_.ListTablesSql());
  if (!rows) {
    log::Printf("[Tools] list_tables: query error: {}", rows.error().message());
    return Wrap("failed to list tables", rows.error());
  }
  std::vector<std::string> tables;
  for (size_t i = 0; i < rows->RowCount(); ++i) {
    for (std::string_view key : {"table_name", "name", "TABLE_NAME", "NAME"}) {
      const db::Value* v = rows->Find(i, key);
      if (v != nullptr && v->kind() == db::ValueKind::kText) {
        tables.emplace_back(v->payload());
        break;
      }
    }
  }
  log::Printf("[Tools] list_tables: found {} tables: {}", tables.size(), gofmt::List(tables));
  json::JsonWriter w;
  w.BeginObject().Key("tables");
  if (tables.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const auto& t : tables) w.String(t);
    w.EndArray();
  }
  w.Key("success").Bool(true).EndObject();
  return EscapeMarkup(std::move(w).str());
}

Result<std::string> ToolExecutor::executeGetSchema(const CancelContext& ctx, std::string_view input) {
  auto table = RequiredInput("get_schema", input, "table_name");
  if (!table) return table.error();
  log::Printf("[Tools] get_schema: table={}", gofmt::Quote(*table));
  auto object = db::ResolveTable(adapter_, ctx, *table);
  if (!object) {
    log::Printf("[Tools] get_schema: query error: {}", object.error().message());
    return Wrap("failed to get schema", object.error());
  }
  db::Statement stmt = adapter_.GetSchemaSql(*object);
  auto rows = adapter_.Query(ctx, stmt.sql, stmt.params);
  if (!rows) {
    log::Printf("[Tools] get_schema: query error: {}", rows.error().message());
    return Wrap("failed to get schema", rows.error());
  }
  std::vector<db::ColumnMeta> columns;
  for (size_t i = 0; i < rows->RowCount(); ++i) {
    db::ColumnMeta column;
    column.Name = FirstText(*rows, i, {"column_name", "COLUMN_NAME", "name"});
    column.Type = FirstText(*rows, i, {"data_type", "DATA_TYPE", "type"});
    column.Nullable = Flag(*rows, i, "is_nullable", "IS_NULLABLE");
    column.DefaultValue = DefaultValue(*rows, i);
    column.IsPrimaryKey = Flag(*rows, i, "is_primary_key", "IS_PRIMARY_KEY");
    columns.push_back(std::move(column));
  }
  log::Printf("[Tools] get_schema: table={} returned {} columns", gofmt::Quote(*table), columns.size());
  json::JsonWriter w;
  w.BeginObject().Key("tableName").String(*table).Key("columns");
  db::EncodeJson(w, columns);  // null when there are none
  w.Key("success").Bool(true).EndObject();
  return EscapeMarkup(std::move(w).str());
}

Result<std::string> ToolExecutor::executeRunQuery(const CancelContext& ctx, std::string_view input) {
  auto sql = RequiredInput("run_query", input, "sql");
  if (!sql) return sql.error();
  std::string upper = TrimmedUpper(*sql);
  if (!StartsWithAny(upper, kQueryPrefixes)) {
    log::Printf("[Tools] run_query: rejected non-SELECT sql: {}", gofmt::Quote(db::TrimUnicodeSpace(*sql)));
    return Error("query must start with SELECT, WITH, VALUES, or TABLE");
  }
  std::string statement = adapter_.EnsureLimit(*sql, kQueryRowLimit);
  log::Printf("[Tools] run_query: executing sql={}", gofmt::Quote(statement));
  // The keyword check only keeps the model honest; a second statement, a data-changing CTE or
  // a write behind a comment is refused by the adapter's read-only run.
  auto result = adapter_.QueryReadOnly(ctx, statement);
  if (!result) {
    log::Printf("[Tools] run_query: query error: {}", result.error().message());
    // The adapters already say "query failed: ..."; the reader is told so once.
    if (result.error().message().starts_with("query failed: ")) return result.error();
    return Wrap("query failed", result.error());
  }
  int64_t row_count = static_cast<int64_t>(result->RowCount());
  bool truncated = row_count >= kQueryRowLimit;
  log::Printf("[Tools] run_query: rowCount={} truncated={}", row_count, gofmt::Bool(truncated));
  // The rows are objects whose keys come sorted, so the query's column order travels beside
  // them; a name the query repeats is listed once, as its row objects hold it once.
  std::vector<std::string> columns;
  for (const std::string& name : result->columns) {
    if (std::find(columns.begin(), columns.end(), name) == columns.end()) columns.push_back(name);
  }
  json::JsonWriter w;
  w.BeginObject().Key("rows");
  db::WriteRowsConsuming(w, std::move(result).value());
  w.Key("columns").BeginArray();
  for (const std::string& name : columns) w.String(name);
  w.EndArray();
  w.Key("rowCount").Int(row_count).Key("truncated").Bool(truncated).Key("success").Bool(true).EndObject();
  return EscapeMarkup(std::move(w).str());
}

Result<std::string> ToolExecutor::executeRunMutation(const CancelContext& ctx, std::string_view input) {
  auto sql = RequiredInput("run_mutation", input, "sql");
  if (!sql) return sql.error();
  if (!StartsWithAny(TrimmedUpper(*sql), kMutationPrefixes)) {
    log::Printf("[Tools] run_mutation: rejected non-mutation sql: {}", gofmt::Quote(db::TrimUnicodeSpace(*sql)));
    return Error("mutation must start with INSERT, UPDATE, or DELETE");
  }
  if (auto refusal = MutationRefusal(*sql, adapter_.Dialect())) {
    log::Printf("[Tools] run_mutation: refused: {}", *refusal);
    return Error(*refusal);
  }
  log::Printf("[Tools] run_mutation: executing sql={}", gofmt::Quote(*sql));
  auto result = adapter_.Query(ctx, *sql);
  if (!result) {
    log::Printf("[Tools] run_mutation: error: {}", result.error().message());
    return Wrap("mutation failed", result.error());
  }
  // What the user wants to know of a change is how many rows it touched, not how many rows
  // the statement returned (none, for a plain INSERT, UPDATE or DELETE).
  int64_t affected = result->rows_affected;
  log::Printf("[Tools] run_mutation: rowCount={}", affected);
  json::JsonWriter w;
  w.BeginObject().Key("rowCount").Int(affected).Key("success").Bool(true).EndObject();
  return std::move(w).str();
}

// ---- shortening a query result for the model ------------------------------------------------
namespace {

// The end of the JSON value that starts at pos (after white space) in text already known
// to be valid JSON.
size_t SkipValue(std::string_view text, size_t pos) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = pos; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
        if (depth == 0) return i + 1;
      }
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '{':
      case '[': ++depth; break;
      case '}':
      case ']':
        if (depth == 0) return i;  // the end of an enclosing container
        if (--depth == 0) return i + 1;
        break;
      case ',':
        if (depth == 0) return i;
        break;
      case ' ': case '\t': case '\n': case '\r':
        if (depth == 0 && i > pos) return i;
        break;
      default: break;
    }
  }
  return text.size();
}

size_t SkipSpace(std::string_view text, size_t pos) {
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r')) ++pos;
  return pos;
}

// The elements of the top-level object's member `key` (an array), each as its own JSON text.
std::vector<std::string_view> RawArrayMember(std::string_view text, const std::string& key) {
  std::vector<std::string_view> items;
  size_t pos = SkipSpace(text, 0);
  if (pos >= text.size() || text[pos] != '{') return items;
  ++pos;
  std::string_view found;
  while (true) {
    pos = SkipSpace(text, pos);
    if (pos >= text.size() || text[pos] == '}') break;
    size_t key_end = SkipValue(text, pos);
    std::string name = json::Json::parse(text.substr(pos, key_end - pos)).get<std::string>();
    pos = SkipSpace(text, key_end) + 1;  // past ':'
    pos = SkipSpace(text, pos);
    size_t value_end = SkipValue(text, pos);
    if (name == key) found = text.substr(pos, value_end - pos);  // the last of duplicate keys wins
    pos = SkipSpace(text, value_end);
    if (pos < text.size() && text[pos] == ',') ++pos;
  }
  if (found.empty() || found[0] != '[') return items;
  pos = 1;
  while (true) {
    pos = SkipSpace(found, pos);
    if (pos >= found.size() || found[pos] == ']') break;
    size_t end = SkipValue(found, pos);
    items.push_back(found.substr(pos, end - pos));
    pos = SkipSpace(found, end);
    if (pos < found.size() && found[pos] == ',') ++pos;
  }
  return items;
}

struct ParsedQueryResult {
  bool rows_null = true;
  std::vector<std::string_view> rows;
  std::optional<json::Json> columns;  // the column order, when the result has one
  int64_t row_count = 0;
  bool truncated = false;
  bool success = false;
};

std::optional<ParsedQueryResult> ParseQueryResult(std::string_view text) {
  Result<json::Json> decoded = json::ParseUntrusted(text);
  if (!decoded || !(decoded->is_object() || decoded->is_null())) return std::nullopt;
  const json::Json& doc = *decoded;
  ParsedQueryResult out;
  if (doc.is_null()) return out;
  if (const json::Json* count = json::FindField(doc, "rowCount"); count != nullptr && !json::ToInt(*count, out.row_count)) {
    return std::nullopt;
  }
  for (auto [name, slot] : {std::pair{"truncated", &out.truncated}, {"success", &out.success}}) {
    const json::Json* flag = json::FindField(doc, name);
    if (flag == nullptr) continue;
    if (!flag->is_boolean()) return std::nullopt;
    *slot = flag->get<bool>();
  }
  if (const json::Json* columns = json::FindField(doc, "columns"); columns != nullptr && columns->is_array()) {
    out.columns = *columns;
  }
  // Find which spelling of "rows" the object uses, then take its elements as they are
  // written: re-encoding them could change how numbers read.
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (&it.value() != json::FindField(doc, "rows")) continue;
    if (!it.value().is_array()) return std::nullopt;
    out.rows_null = false;
    out.rows = RawArrayMember(text, it.key());
  }
  return out;
}

std::string WriteShortened(const ParsedQueryResult& r, size_t kept, int64_t full_count, bool truncated,
                           const std::string& note) {
  json::JsonWriter w;
  w.BeginObject().Key("rows");
  if (r.rows_null) {
    w.Null();
  } else {
    w.BeginArray();
    for (size_t i = 0; i < kept; ++i) w.Raw(r.rows[i]);
    w.EndArray();
  }
  if (r.columns) w.Key("columns").Raw(r.columns->dump(-1, ' ', false, json::Json::error_handler_t::replace));
  w.Key("rowCount").Int(full_count);
  if (!note.empty() && kept > 0) w.Key("returnedRows").Int(static_cast<int64_t>(kept));
  w.Key("truncated").Bool(truncated);
  if (!note.empty()) w.Key("truncatedNote").String(note);
  w.Key("success").Bool(r.success).EndObject();
  return std::move(w).str();
}

}  // namespace

std::string truncateQueryResultForLLM(std::string_view result) {
  if (result.size() <= kMaxResultBytesForLLM) return std::string(result);
  auto parsed = ParseQueryResult(result);
  if (!parsed) {
    return std::string(result.substr(0, kMaxResultBytesForLLM)) + "... [truncated: result too large]";
  }
  const int64_t full_count = static_cast<int64_t>(parsed->rows.size());
  size_t kept = parsed->rows.size();
  bool truncated = parsed->truncated;
  while (kept > 0) {
    if (WriteShortened(*parsed, kept, parsed->row_count, truncated, "").size() <= kMaxResultBytesForLLM) break;
    kept /= 2;
    truncated = true;
  }
  std::string note = fmt::format("showing {} of {} rows (result truncated for LLM context)", kept, full_count);
  return WriteShortened(*parsed, kept, full_count, truncated, note);
}

}  // namespace veltrano::agent
