#include "db/dialect.h"

#include "base/log.h"
#include "base/utf8.h"

namespace veltrano::db {
namespace {

bool IsAsciiWordChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsUnicodeSpace(int32_t cp) {
  switch (cp) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// The width of the white-space character that ends text, or 0 when it does not end in one.
size_t TrailingSpaceWidth(std::string_view text) {
  // A UTF-8 character is at most 4 bytes: try each possible start.
  for (size_t width = 1; width <= 4 && width <= text.size(); ++width) {
    std::string_view tail = text.substr(text.size() - width);
    size_t used = 0;
    int32_t cp = utf8::Decode(tail, used);
    if (cp >= 0 && used == width) return IsUnicodeSpace(cp) ? width : 0;
  }
  return 0;
}

}  // namespace

// The pattern is simple enough to match by hand: the five letters in any ASCII case, with
// no ASCII word character directly before or after them. This behaves exactly like the
// regular expression (?i)\blimit\b with ASCII word characters, needs no compiled state and
// cannot be swayed by the process's locale.
bool ContainsLimitWord(std::string_view sql) {
  static constexpr std::string_view kWord = "limit";
  if (sql.size() < kWord.size()) return false;
  for (size_t i = 0; i + kWord.size() <= sql.size(); ++i) {
    bool match = true;
    for (size_t k = 0; k < kWord.size(); ++k) {
      auto c = static_cast<unsigned char>(sql[i + k]);
      if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
      if (c != kWord[k]) {
        match = false;
        break;
      }
    }
    if (!match) continue;
    bool boundary_before = i == 0 || !IsAsciiWordChar(static_cast<unsigned char>(sql[i - 1]));
    size_t after = i + kWord.size();
    bool boundary_after = after == sql.size() || !IsAsciiWordChar(static_cast<unsigned char>(sql[after]));
    if (boundary_before && boundary_after) return true;
  }
  return false;
}

std::string_view TrimUnicodeSpace(std::string_view text) {
  while (!text.empty()) {
    size_t width = 1;
    int32_t cp = utf8::Decode(text, width);
    if (cp < 0 || !IsUnicodeSpace(cp)) break;
    text.remove_prefix(width);
  }
  while (size_t width = TrailingSpaceWidth(text)) text.remove_suffix(width);
  return text;
}

std::string EnsureLimit(std::string_view log_tag, std::string_view sql, int64_t limit) {
  std::string_view trimmed = TrimUnicodeSpace(sql);
  if (ContainsLimitWord(trimmed)) {
    log::Printf("{} EnsureLimit: LIMIT already present, no change", log_tag);
    return std::string(trimmed);
  }
  while (!trimmed.empty()) {
    char last = trimmed.back();
    if (last != ';' && last != ' ' && last != '\t' && last != '\n') break;
    trimmed.remove_suffix(1);
  }
  log::Printf("{} EnsureLimit: appended LIMIT {}", log_tag, limit);
  std::string out(trimmed);
  out += " LIMIT ";
  out += std::to_string(limit);
  return out;
}

std::string QuoteIdentifier(std::string_view name, char quote) {
  std::string out;
  out.reserve(name.size() + 2);
  out.push_back(quote);
  for (char c : name) {
    out.push_back(c);
    if (c == quote) out.push_back(quote);
  }
  out.push_back(quote);
  return out;
}

std::optional<QualifiedName> SplitQualifiedName(std::string_view text, SqlDialect dialect) {
  std::vector<SqlToken> tokens = LexSql(text, dialect);
  auto part = [&](const SqlToken& token) -> std::optional<std::string> {
    std::string_view written = token.Text(text);
    if (token.unterminated) return std::nullopt;
    if (token.kind == SqlTokenKind::kQuotedIdentifier) {
      // U&"..." would need its escapes decoded; no listed name is written so.
      if (written.front() == 'U' || written.front() == 'u') return std::nullopt;
      return IdentifierName(written);
    }
    if (token.kind != SqlTokenKind::kWord) return std::nullopt;
    std::string name(written);
    if (dialect == SqlDialect::kPostgres) {
      for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      }
    }
    return name;
  };
  if (tokens.size() == 1) {
    auto name = part(tokens[0]);
    if (!name || name->empty()) return std::nullopt;
    return QualifiedName{"", std::move(*name)};
  }
  if (tokens.size() != 3 || tokens[1].kind != SqlTokenKind::kOperator || tokens[1].Text(text) != ".") {
    return std::nullopt;
  }
  auto schema = part(tokens[0]);
  auto name = part(tokens[2]);
  if (!schema || !name || schema->empty() || name->empty()) return std::nullopt;
  return QualifiedName{std::move(*schema), std::move(*name)};
}

std::string_view SkipSpaceAndComments(std::string_view text, SqlDialect dialect) {
  for (;;) {
    text.remove_prefix(CodeStart(text, dialect));
    // The engines take these for name characters; a statement never begins with one, so
    // they are skipped as the white space they look like.
    size_t width = 1;
    int32_t cp = utf8::Decode(text, width);
    if (cp < 0 || !IsUnicodeSpace(cp)) return text;
    text.remove_prefix(width);
  }
}

}  // namespace veltrano::db
