#include "db/sql_lexer.h"

namespace veltrano::db {
namespace {

bool IsDigit(int c) { return c >= '0' && c <= '9'; }

bool IsHexDigit(int c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool IsLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Every engine takes bytes outside ASCII as name characters.
bool IsWordStart(int c) { return IsLetter(c) || c == '_' || c >= 0x80; }

bool IsWordPart(int c) { return IsWordStart(c) || IsDigit(c) || c == '$'; }

bool IsHorizontalSpace(int c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

bool IsOneOf(int c, std::string_view set) { return c >= 0 && c < 0x80 && set.find(static_cast<char>(c)) != set.npos; }

constexpr std::string_view kOperatorChars = "+-*/<>=~!@#%^&|`?:";
constexpr std::string_view kPunctuation = "(),;.[]{}";

class Lexer {
 public:
  Lexer(std::string_view sql, SqlDialect dialect, Backslashes backslashes)
      : sql_(sql), n_(sql.size()), dialect_(dialect), backslash_escapes_(backslashes == Backslashes::kEscape) {}

  std::vector<SqlToken> Run() {
    while (i_ < n_) Next();
    return std::move(tokens_);
  }

  size_t CodeStart() {
    while (i_ < n_) {
      Next();
      const SqlToken& token = tokens_.back();
      if (token.kind != SqlTokenKind::kWhitespace && token.kind != SqlTokenKind::kNewline &&
          token.kind != SqlTokenKind::kComment) {
        return token.start;
      }
    }
    return n_;
  }

 private:
  enum class Quoted { kNone, kString, kEscapeString, kPlainString, kIdentifier, kBacktick, kBracket, kDollar };

  // The byte at k as an unsigned value, -1 past the end.
  int At(size_t k) const { return k < n_ ? static_cast<unsigned char>(sql_[k]) : -1; }

  bool Is(SqlDialect d) const { return dialect_ == d; }

  void Push(SqlTokenKind kind, size_t end) {
    tokens_.push_back({kind, i_, end, false});
    i_ = end;
  }

  // A string, quoted name or comment whose closing delimiter never came: it runs to the end.
  void PushUnterminated(SqlTokenKind kind) {
    tokens_.push_back({kind, i_, n_, true});
    i_ = n_;
  }

  void Next() {
    const size_t i = i_;
    const int c = At(i);
    if (c == '\n') return Push(SqlTokenKind::kNewline, i + 1);
    if (c == '\r') return Push(SqlTokenKind::kNewline, At(i + 1) == '\n' ? i + 2 : i + 1);
    if (IsHorizontalSpace(c)) {
      size_t k = i + 1;
      while (IsHorizontalSpace(At(k))) ++k;
      return Push(SqlTokenKind::kWhitespace, k);
    }
    if (LineCommentAt(i)) return Push(SqlTokenKind::kComment, LineEnd(i));
    if (BlockCommentAt(i)) return BlockComment();
    if (QuotedAt(i) != Quoted::kNone) return QuotedToken();
    if (IsDigit(c) || (c == '.' && IsDigit(At(i + 1)))) return Number();
    if (IsWordStart(c) || (Is(SqlDialect::kMySQL) && c == '$')) {
      size_t k = i + 1;
      while (IsWordPart(At(k))) ++k;
      return Push(SqlTokenKind::kWord, k);
    }
    if (size_t end = ParameterEnd(i); end > i) return Push(SqlTokenKind::kParameter, end);
    if (IsOneOf(c, kPunctuation)) return Push(SqlTokenKind::kOperator, i + 1);
    if (IsOneOf(c, kOperatorChars)) {
      // An operator ends where a comment, a quoted token or a parameter begins.
      size_t k = i + 1;
      while (IsOneOf(At(k), kOperatorChars) && !LineCommentAt(k) && !BlockCommentAt(k) &&
             QuotedAt(k) == Quoted::kNone && ParameterEnd(k) == k) {
        ++k;
      }
      return Push(SqlTokenKind::kOperator, k);
    }
    Push(SqlTokenKind::kOther, i + 1);
  }

  // "--" on every engine (MariaDB/MySQL only with a space or control character, or the end,
  // right after it) and "#" on MariaDB/MySQL.
  bool LineCommentAt(size_t k) const {
    const int c = At(k);
    if (Is(SqlDialect::kMySQL) && c == '#') return true;
    if (c != '-' || At(k + 1) != '-') return false;
    if (!Is(SqlDialect::kMySQL)) return true;
    const int after = At(k + 2);
    return after == -1 || after <= ' ' || after == 0x7f;
  }

  // Line comments end before the line break: on PostgreSQL a line feed or a carriage
  // return, elsewhere only a line feed.
  size_t LineEnd(size_t k) const {
    const bool cr = Is(SqlDialect::kPostgres);
    while (k < n_ && At(k) != '\n' && !(cr && At(k) == '\r')) ++k;
    return k;
  }

  bool BlockCommentAt(size_t k) const { return At(k) == '/' && At(k + 1) == '*'; }

  void BlockComment() {
    const size_t i = i_;
    if (Is(SqlDialect::kPostgres)) {
      int depth = 0;
      for (size_t k = i; k < n_;) {
        if (BlockCommentAt(k)) {
          ++depth;
          k += 2;
        } else if (At(k) == '*' && At(k + 1) == '/') {
          k += 2;
          if (--depth == 0) return Push(SqlTokenKind::kComment, k);
        } else {
          ++k;
        }
      }
      return PushUnterminated(SqlTokenKind::kComment);
    }
    const bool executable = Is(SqlDialect::kMySQL) && (At(i + 2) == '!' || (At(i + 2) == 'M' && At(i + 3) == '!'));
    const SqlTokenKind kind = executable ? SqlTokenKind::kExecutableComment : SqlTokenKind::kComment;
    size_t close = sql_.find("*/", i + 2);
    if (close == std::string_view::npos) return PushUnterminated(kind);
    Push(kind, close + 2);
  }

  // What quoted token (string or quoted name, with its prefix) starts at k.
  Quoted QuotedAt(size_t k) const {
    const int c = At(k);
    const int c1 = At(k + 1);
    const int lower = c | 0x20;
    switch (dialect_) {
      case SqlDialect::kPostgres:
        if (c == '\'') return Quoted::kString;
        if (c == '"') return Quoted::kIdentifier;
        if (c1 == '\'' && (lower == 'e' || lower == 'b' || lower == 'x' || lower == 'n')) {
          return lower == 'e' ? Quoted::kEscapeString : Quoted::kString;
        }
        if (lower == 'u' && c1 == '&' && (At(k + 2) == '\'' || At(k + 2) == '"')) {
          return At(k + 2) == '\'' ? Quoted::kString : Quoted::kIdentifier;
        }
        if (c == '$' && DollarTagEnd(k) > 0) return Quoted::kDollar;
        return Quoted::kNone;
      case SqlDialect::kMySQL:
        if (c == '\'' || c == '"') return Quoted::kEscapeString;
        if (c == '`') return Quoted::kBacktick;
        if (c1 == '\'' && lower == 'n') return Quoted::kEscapeString;
        if (c1 == '\'' && (lower == 'b' || lower == 'x')) return Quoted::kPlainString;
        return Quoted::kNone;
      case SqlDialect::kSQLite:
        if (c == '\'') return Quoted::kString;
        if (c == '"') return Quoted::kIdentifier;
        if (c == '`') return Quoted::kBacktick;
        if (c == '[') return Quoted::kBracket;
        if (c1 == '\'' && lower == 'x') return Quoted::kString;
        return Quoted::kNone;
    }
    return Quoted::kNone;
  }

  void QuotedToken() {
    const size_t i = i_;
    const Quoted quoted = QuotedAt(i);
    if (quoted == Quoted::kDollar) return DollarQuoted(DollarTagEnd(i));
    if (quoted == Quoted::kBracket) {
      size_t close = sql_.find(']', i + 1);
      if (close == std::string_view::npos) return PushUnterminated(SqlTokenKind::kQuotedIdentifier);
      return Push(SqlTokenKind::kQuotedIdentifier, close + 1);
    }
    // The opening quote comes after the prefix (E, X, N, B, U&) when there is one.
    size_t open = i;
    while (At(open) != '\'' && At(open) != '"' && At(open) != '`') ++open;
    const int quote = At(open);
    const bool identifier = quote != '\'' && !(Is(SqlDialect::kMySQL) && quote == '"');
    const bool backslashes = quoted == Quoted::kEscapeString && (!Is(SqlDialect::kMySQL) || backslash_escapes_);
    const SqlTokenKind kind = identifier ? SqlTokenKind::kQuotedIdentifier : SqlTokenKind::kString;
    size_t end = QuotedEnd(open + 1, quote, backslashes);
    if (end == std::string_view::npos) return PushUnterminated(kind);
    Push(kind, end);
  }

  // The end of quoted text whose opening quote came just before from: a doubled quote
  // stands for itself and, with backslashes on, "\" takes the byte after it. npos when the
  // text ends first.
  size_t QuotedEnd(size_t from, int quote, bool backslashes) const {
    for (size_t k = from; k < n_;) {
      const int c = At(k);
      if (backslashes && c == '\\') {
        k += 2;
      } else if (c == quote) {
        if (At(k + 1) != quote) return k + 1;
        k += 2;
      } else {
        ++k;
      }
    }
    return std::string_view::npos;
  }

  // The end of a dollar-quote opening ("$$" or "$tag$") at k, or 0 when there is none.
  size_t DollarTagEnd(size_t k) const {
    size_t m = k + 1;
    if (IsWordStart(At(m))) {
      ++m;
      while (IsWordStart(At(m)) || IsDigit(At(m))) ++m;
    }
    return At(m) == '$' ? m + 1 : 0;
  }

  void DollarQuoted(size_t open_end) {
    std::string_view tag = sql_.substr(i_, open_end - i_);
    size_t close = sql_.find(tag, open_end);
    if (close == std::string_view::npos) return PushUnterminated(SqlTokenKind::kString);
    Push(SqlTokenKind::kString, close + tag.size());
  }

  void Number() {
    const size_t i = i_;
    size_t k = i;
    if (At(i) == '0' && (At(i + 1) | 0x20) == 'x' && IsHexDigit(At(i + 2))) {
      k = i + 2;
      while (IsHexDigit(At(k))) ++k;
    } else {
      while (IsDigit(At(k))) ++k;
      if (At(k) == '.' && !(Is(SqlDialect::kPostgres) && At(k + 1) == '.')) {
        ++k;
        while (IsDigit(At(k))) ++k;
      }
      if ((At(k) | 0x20) == 'e') {
        const size_t sign = At(k + 1) == '+' || At(k + 1) == '-' ? 1 : 0;
        if (IsDigit(At(k + 1 + sign))) {
          k += 1 + sign;
          while (IsDigit(At(k))) ++k;
        }
      }
    }
    // MariaDB/MySQL names may begin with digits ("1st_quarter"): a number that runs into a
    // name character is a name.
    if (Is(SqlDialect::kMySQL) && IsWordPart(At(k))) {
      size_t m = k;
      while (IsWordPart(At(m))) ++m;
      if (sql_.substr(i, m - i).find('.') == std::string_view::npos) return Push(SqlTokenKind::kWord, m);
    }
    Push(SqlTokenKind::kNumber, k);
  }

  // The end of a parameter or variable at k (k itself when there is none): $1 on
  // PostgreSQL; ?, @name, @@name, @'name' on MariaDB/MySQL; ?, ?NNN, :name, @name, #name,
  // $name on SQLite.
  size_t ParameterEnd(size_t k) const {
    const int c = At(k);
    if (Is(SqlDialect::kPostgres)) {
      if (c != '$' || !IsDigit(At(k + 1))) return k;
      size_t m = k + 1;
      while (IsDigit(At(m))) ++m;
      return m;
    }
    if (c == '?') {
      size_t m = k + 1;
      if (Is(SqlDialect::kSQLite)) {
        while (IsDigit(At(m))) ++m;
      }
      return m;
    }
    if (Is(SqlDialect::kMySQL)) {
      if (c != '@') return k;
      size_t m = k + 1;
      if (At(m) == '@') ++m;
      const int q = At(m);
      if (q == '\'' || q == '"' || q == '`') {
        size_t end = QuotedEnd(m + 1, q, q != '`' && backslash_escapes_);
        return end == std::string_view::npos ? n_ : end;
      }
      while (IsWordPart(At(m)) || At(m) == '.') ++m;
      return m > k + 1 ? m : k;
    }
    if (c != ':' && c != '@' && c != '#' && c != '$') return k;
    size_t m = k + 1;
    while (IsWordPart(At(m))) ++m;
    return m > k + 1 ? m : k;
  }

  std::string_view sql_;
  size_t n_;
  SqlDialect dialect_;
  bool backslash_escapes_;
  size_t i_ = 0;
  std::vector<SqlToken> tokens_;
};

}  // namespace

std::optional<SqlDialect> DialectOfType(std::string_view type) {
  if (type == "postgres") return SqlDialect::kPostgres;
  if (type == "mysql") return SqlDialect::kMySQL;
  if (type == "sqlite") return SqlDialect::kSQLite;
  return std::nullopt;
}

std::string_view SqlTokenKindName(SqlTokenKind kind) {
  switch (kind) {
    case SqlTokenKind::kWhitespace: return "whitespace";
    case SqlTokenKind::kNewline: return "newline";
    case SqlTokenKind::kComment: return "comment";
    case SqlTokenKind::kExecutableComment: return "executableComment";
    case SqlTokenKind::kString: return "string";
    case SqlTokenKind::kQuotedIdentifier: return "quotedIdentifier";
    case SqlTokenKind::kWord: return "word";
    case SqlTokenKind::kNumber: return "number";
    case SqlTokenKind::kParameter: return "parameter";
    case SqlTokenKind::kOperator: return "operator";
    case SqlTokenKind::kOther: return "other";
  }
  return "other";
}

std::vector<SqlToken> LexSql(std::string_view sql, SqlDialect dialect, Backslashes backslashes) {
  return Lexer(sql, dialect, backslashes).Run();
}

size_t CodeStart(std::string_view sql, SqlDialect dialect) { return Lexer(sql, dialect, Backslashes::kEscape).CodeStart(); }

std::vector<SqlToken> CodeTokens(std::string_view sql, SqlDialect dialect, Backslashes backslashes) {
  std::vector<SqlToken> out;
  for (const SqlToken& token : LexSql(sql, dialect, backslashes)) {
    switch (token.kind) {
      case SqlTokenKind::kWhitespace:
      case SqlTokenKind::kNewline:
      case SqlTokenKind::kComment:
        break;
      case SqlTokenKind::kExecutableComment: {
        // "/*!" or "/*M!", then the version the server must have reached, then statement
        // text up to "*/". A server too old for the version would skip it; reading it as
        // code errs on the side of seeing too much.
        size_t from = token.start + (sql[token.start + 2] == 'M' ? 4 : 3);
        while (from < token.end && sql[from] >= '0' && sql[from] <= '9') ++from;
        size_t to = token.unterminated ? token.end : token.end - 2;
        if (to < from) to = from;
        for (SqlToken inner : CodeTokens(sql.substr(from, to - from), dialect, backslashes)) {
          inner.start += from;
          inner.end += from;
          out.push_back(inner);
        }
        break;
      }
      default:
        out.push_back(token);
    }
  }
  return out;
}

namespace {

bool WordIs(std::string_view sql, const SqlToken& token, std::string_view word) {
  if (token.kind != SqlTokenKind::kWord || token.end - token.start != word.size()) return false;
  for (size_t k = 0; k < word.size(); ++k) {
    if ((sql[token.start + k] | 0x20) != (word[k] | 0x20)) return false;
  }
  return true;
}

bool IsCode(const SqlToken& token) {
  return token.kind != SqlTokenKind::kWhitespace && token.kind != SqlTokenKind::kNewline &&
         token.kind != SqlTokenKind::kComment;
}

}  // namespace

std::vector<SqlRange> SplitStatements(std::string_view sql, SqlDialect dialect, Backslashes backslashes) {
  std::vector<SqlToken> tokens = LexSql(sql, dialect, backslashes);
  std::vector<SqlRange> out;
  size_t first = 0;      // index of the statement's first code token
  size_t last = 0;       // index of its latest code token
  bool open = false;     // a statement has begun
  bool create = false;   // it begins with CREATE
  bool routine = false;  // ... of a trigger, function, procedure or event: it may hold a body
  int depth = 0;         // BEGIN/CASE ... END nesting within that body
  const auto next_code = [&](size_t k) {
    while (++k < tokens.size() && !IsCode(tokens[k])) {
    }
    return k;
  };
  for (size_t k = 0; k < tokens.size(); ++k) {
    const SqlToken& token = tokens[k];
    if (!IsCode(token)) continue;
    const bool semicolon = token.kind == SqlTokenKind::kOperator && token.Text(sql) == ";";
    if (semicolon && depth == 0) {
      if (open) out.push_back({tokens[first].start, tokens[last].end});
      open = create = routine = false;
      continue;
    }
    if (!open) {
      open = true;
      first = k;
      create = WordIs(sql, token, "create");
    } else if (create && !routine) {
      routine = WordIs(sql, token, "trigger") || WordIs(sql, token, "function") ||
                WordIs(sql, token, "procedure") || WordIs(sql, token, "event");
    } else if (routine) {
      if (WordIs(sql, token, "begin") || WordIs(sql, token, "case")) {
        ++depth;
      } else if (WordIs(sql, token, "end") && depth > 0) {
        // MariaDB/MySQL close their IF, LOOP, WHILE, REPEAT and FOR blocks with END IF and so
        // on, which close nothing counted here, and a CASE statement with END CASE, whose
        // CASE must not count as opening another.
        const size_t after = next_code(k);
        const bool closes_other =
            after < tokens.size() && (WordIs(sql, tokens[after], "if") || WordIs(sql, tokens[after], "loop") ||
                                      WordIs(sql, tokens[after], "while") || WordIs(sql, tokens[after], "repeat") ||
                                      WordIs(sql, tokens[after], "for"));
        if (!closes_other) --depth;
        if (closes_other || (after < tokens.size() && WordIs(sql, tokens[after], "case"))) k = after;
      }
    }
    last = k;
  }
  if (open) out.push_back({tokens[first].start, tokens[last].end});
  return out;
}

std::string IdentifierName(std::string_view text) {
  if (text.starts_with("U&") || text.starts_with("u&")) text.remove_prefix(2);
  if (text.empty()) return {};
  char open = text.front();
  char close = open == '[' ? ']' : open;
  if (open != '"' && open != '`' && open != '[') return std::string(text);
  text.remove_prefix(1);
  if (!text.empty() && text.back() == close) text.remove_suffix(1);
  std::string out;
  for (size_t k = 0; k < text.size(); ++k) {
    out.push_back(text[k]);
    if (open != '[' && text[k] == close && k + 1 < text.size() && text[k + 1] == close) ++k;
  }
  return out;
}

}  // namespace veltrano::db
