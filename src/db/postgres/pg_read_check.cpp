#include "db/postgres/pg_read_check.h"

#include "base/json.h"
#include "db/sql_lexer.h"

namespace veltrano::db::pg {
namespace {

std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The name of a U&"..." identifier (quotes already removed) with its escapes decoded:
// escape + 4 hex digits, escape + "+" + 6 hex digits, and the escape character doubled.
// A malformed escape is kept as written; the server refuses such a name anyway.
std::string DecodeUnicodeEscapes(std::string_view text, char escape) {
  auto hex = [&](size_t at, size_t count, uint32_t& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (size_t k = at; k < at + count; ++k) {
      char c = text[k];
      int digit = c >= '0' && c <= '9' ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : -1;
      if (digit < 0) return false;
      value = value * 16 + static_cast<uint32_t>(digit);
    }
    return true;
  };
  std::string out;
  for (size_t k = 0; k < text.size(); ++k) {
    uint32_t cp = 0;
    if (text[k] != escape) {
      out.push_back(text[k]);
    } else if (k + 1 < text.size() && text[k + 1] == escape) {
      out.push_back(escape);
      ++k;
    } else if (k + 1 < text.size() && text[k + 1] == '+' && hex(k + 2, 6, cp)) {
      AppendUtf8(out, cp);
      k += 7;
    } else if (hex(k + 1, 4, cp)) {
      AppendUtf8(out, cp);
      k += 4;
    } else {
      out.push_back(text[k]);
    }
  }
  return out;
}

struct NameAt {
  std::string name;
  size_t first;  // index of the name's first token
};

// The name whose last token is code[k], as the server reads it, or nothing when code[k] ends
// no name. A U&"..." name may be followed by UESCAPE 'c', which then ends at code[k].
std::optional<NameAt> NameEndingAt(std::string_view sql, const std::vector<SqlToken>& code, size_t k) {
  auto text = [&](size_t at) { return code[at].Text(sql); };
  char escape = '\\';
  if (code[k].kind == SqlTokenKind::kString && k >= 2 && code[k - 1].kind == SqlTokenKind::kWord &&
      AsciiUpper(text(k - 1)) == "UESCAPE") {
    std::string_view quoted = text(k);
    if (quoted.size() == 3 && quoted.front() == '\'') escape = quoted[1];
    k -= 2;
  }
  std::string_view token = text(k);
  if (code[k].kind == SqlTokenKind::kWord) return NameAt{AsciiLower(token), k};
  if (code[k].kind != SqlTokenKind::kQuotedIdentifier) return std::nullopt;
  std::string name = IdentifierName(token);
  if (token.size() > 1 && token[1] == '&') name = DecodeUnicodeEscapes(name, escape);
  return NameAt{std::move(name), k};
}

}  // namespace

std::optional<std::string> ReadOnlyRefusal(std::string_view sql) {
  static constexpr std::string_view kAllowed[] = {"SELECT", "WITH", "VALUES", "TABLE", "SHOW", "EXPLAIN"};
  static constexpr std::string_view kOnly =
      "only SELECT, WITH, VALUES, TABLE, SHOW and EXPLAIN statements can run read-only";
  std::vector<SqlToken> code = CodeTokens(sql, SqlDialect::kPostgres);
  // Nothing but white space and comments: the server answers that itself.
  if (code.empty()) return std::nullopt;
  std::string_view first = code.front().Text(sql);
  if (first == "(") return std::nullopt;
  if (code.front().kind != SqlTokenKind::kWord) {
    return "the statement does not begin with a keyword; " + std::string(kOnly);
  }
  std::string word = AsciiUpper(first);
  for (std::string_view allowed : kAllowed) {
    if (word == allowed) return std::nullopt;
  }
  return word + " is not allowed; " + std::string(kOnly);
}

std::vector<FunctionCall> FunctionCalls(std::string_view sql) {
  std::vector<SqlToken> code = CodeTokens(sql, SqlDialect::kPostgres);
  std::vector<FunctionCall> calls;
  for (size_t k = 1; k < code.size(); ++k) {
    if (code[k].Text(sql) != "(") continue;
    auto name = NameEndingAt(sql, code, k - 1);
    if (!name) continue;
    FunctionCall call{"", std::move(name->name)};
    // schema.name, or database.schema.name: the schema is the part before the last dot.
    if (name->first >= 2 && code[name->first - 1].Text(sql) == ".") {
      if (auto schema = NameEndingAt(sql, code, name->first - 2)) call.schema = std::move(schema->name);
    }
    bool seen = false;
    for (const FunctionCall& earlier : calls) seen = seen || earlier == call;
    if (!seen) calls.push_back(std::move(call));
  }
  return calls;
}

std::string_view VolatileFunctionsSql() {
  // random, clock_timestamp, gen_random_uuid and timeofday only read a clock or a random
  // source; the size functions only read the file system. nextval and setval are left to
  // the server, which refuses them in a read-only transaction with its own message.
  return "SELECT DISTINCT p.proname FROM pg_catalog.pg_proc p "
         "JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace "
         "JOIN pg_catalog.json_to_recordset($1::pg_catalog.json) AS c(schema pg_catalog.text, name pg_catalog.text) "
         "ON p.proname = c.name AND (c.schema = '' OR n.nspname = c.schema) "
         "WHERE p.provolatile = 'v' AND p.proname NOT IN ('random', 'clock_timestamp', 'gen_random_uuid', "
         "'timeofday', 'pg_total_relation_size', 'pg_relation_size', 'pg_table_size', 'pg_indexes_size', "
         "'pg_database_size', 'nextval', 'setval')";
}

std::string FunctionCallsJson(const std::vector<FunctionCall>& calls) {
  json::JsonWriter w;
  w.BeginArray();
  for (const FunctionCall& call : calls) {
    w.BeginObject().Key("schema").String(call.schema).Key("name").String(call.name).EndObject();
  }
  w.EndArray();
  return std::move(w).str();
}

std::string VolatileFunctionRefusal(std::string_view name) {
  return "function " + std::string(name) + " can change state outside the query and is not allowed in a read";
}

}  // namespace veltrano::db::pg
