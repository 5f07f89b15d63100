#include "db/mysql/mysql_statement.h"

#include <charconv>

#include "base/gofmt.h"
#include "db/sql_lexer.h"

namespace veltrano::db::mysql {
namespace {

bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

// The first word of the statement in upper case, as the server reads it (the inside of an
// executable comment counts as statement text); "(" for a parenthesised query; nothing when
// the text holds no statement at all.
std::optional<std::string> LeadingWord(std::string_view sql) {
  std::vector<SqlToken> code = CodeTokens(sql, SqlDialect::kMySQL);
  if (code.empty()) return std::nullopt;
  if (code.front().kind != SqlTokenKind::kWord) return std::string(code.front().Text(sql) == "(" ? "(" : "");
  return Upper(code.front().Text(sql));
}

// Functions whose effect outlives the statement or reaches beyond it: locks kept by the
// session, waits that hold a connection for as long as the caller likes, and a file read
// from the server's disk.
constexpr std::string_view kRefusedFunctions[] = {
    "GET_LOCK", "RELEASE_LOCK", "RELEASE_ALL_LOCKS", "SLEEP", "BENCHMARK", "MASTER_POS_WAIT", "SOURCE_POS_WAIT",
    "MASTER_GTID_WAIT", "WAIT_FOR_EXECUTED_GTID_SET", "WAIT_UNTIL_SQL_THREAD_AFTER_GTIDS", "LOAD_FILE",
};

// Why the statement's code, lexed one way, may not run in a read: a refused function called
// (a name, quoted or not, followed by "("; quoted names reach the built-in functions too),
// or a user variable assigned (SELECT ... INTO @v, @v := ...), which outlives the statement
// on the pooled connection.
std::optional<std::string> CodeRefusal(std::string_view sql, Backslashes backslashes) {
  std::vector<SqlToken> code = CodeTokens(sql, SqlDialect::kMySQL, backslashes);
  for (size_t k = 0; k < code.size(); ++k) {
    std::string_view text = code[k].Text(sql);
    const bool name = code[k].kind == SqlTokenKind::kWord || code[k].kind == SqlTokenKind::kQuotedIdentifier;
    if (name && k + 1 < code.size() && code[k + 1].Text(sql) == "(") {
      std::string upper = Upper(IdentifierName(text));
      for (std::string_view refused : kRefusedFunctions) {
        if (upper == refused) {
          std::string lower(refused);
          for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
          return "function " + lower + " can change state outside the query and is not allowed in a read";
        }
      }
    }
    const bool user_variable = code[k].kind == SqlTokenKind::kParameter && text.starts_with('@') &&
                               !text.starts_with("@@");
    if (name && Upper(text) == "INTO" && k + 1 < code.size() && code[k + 1].kind == SqlTokenKind::kParameter &&
        code[k + 1].Text(sql).starts_with('@')) {
      return std::string("SELECT ... INTO @variable sets a session variable and is not allowed in a read");
    }
    if (user_variable && k + 1 < code.size() && code[k + 1].Text(sql) == ":=") {
      return std::string("assigning a user variable (@variable := ...) outlives the query and is not allowed in a read");
    }
  }
  return std::nullopt;
}

// Whether the word occurs anywhere, in any letter case, as a whole word. Quoting and
// comments are deliberately not considered: a server in NO_BACKSLASH_ESCAPES mode reads
// quoted text differently from what a client-side scan can know, and a false alarm only
// costs a refusal.
bool ContainsWord(std::string_view sql, std::string_view upper_word) {
  std::string text = Upper(sql);
  for (size_t at = text.find(upper_word); at != std::string::npos; at = text.find(upper_word, at + 1)) {
    bool before = at == 0 || !IsWordChar(text[at - 1]);
    size_t end = at + upper_word.size();
    bool after = end == text.size() || !IsWordChar(text[end]);
    if (before && after) return true;
  }
  return false;
}

Error BadDsn(std::string_view what) { return Error("invalid DSN: " + std::string(what)); }

}  // namespace

Result<Dsn> ParseDsn(std::string_view dsn) {
  Dsn out;
  // The database name cannot hold "/", so the last one separates it; a password can.
  size_t slash = dsn.rfind('/');
  if (slash == std::string_view::npos) return BadDsn("missing the slash separating the database name");
  std::string_view head = dsn.substr(0, slash);
  std::string_view tail = dsn.substr(slash + 1);

  std::string_view address = head;
  if (size_t at = head.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = head.substr(0, at);
    address = head.substr(at + 1);
    size_t colon = userinfo.find(':');
    out.user = std::string(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) out.password = std::string(userinfo.substr(colon + 1));
  }

  if (!address.empty()) {
    size_t open = address.find('(');
    std::string_view network = address.substr(0, open);
    if (network != "tcp") return BadDsn("unsupported network " + gofmt::Quote(network));
    if (open != std::string_view::npos) {
      if (address.back() != ')') return BadDsn("network address not terminated (missing closing brace)");
      std::string_view host_port = address.substr(open + 1, address.size() - open - 2);
      std::string_view host = host_port;
      std::string_view port;
      size_t colon = host_port.rfind(':');
      if (colon != std::string_view::npos && host_port.find(']', colon) == std::string_view::npos) {
        host = host_port.substr(0, colon);
        port = host_port.substr(colon + 1);
      }
      if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
      if (!host.empty()) out.host = std::string(host);
      if (!port.empty()) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
          return BadDsn("invalid port " + gofmt::Quote(port));
        }
        out.port = value;
      }
    }
  }

  size_t question = tail.find('?');
  out.database = std::string(tail.substr(0, question));
  if (question == std::string_view::npos) return out;
  std::string_view params = tail.substr(question + 1);
  while (!params.empty()) {
    size_t amp = params.find('&');
    std::string_view pair = params.substr(0, amp);
    params = amp == std::string_view::npos ? std::string_view() : params.substr(amp + 1);
    if (pair.empty()) continue;
    size_t equals = pair.find('=');
    if (equals == std::string_view::npos) return BadDsn("parameter without a value: " + gofmt::Quote(pair));
    std::string_view key = pair.substr(0, equals);
    std::string_view value = pair.substr(equals + 1);
    if (key == "tls") {
      if (value == "true") {
        out.ssl_mode = kSSLVerifyFull;
      } else if (value == "verify-ca") {
        out.ssl_mode = kSSLVerifyCA;
      } else if (value == "skip-verify") {
        out.ssl_mode = kSSLRequire;
      } else if (value == "false") {
        out.ssl_mode = kSSLDisable;
      } else {
        return BadDsn("invalid value " + gofmt::Quote(value) + " for tls");
      }
      continue;
    }
    bool* flag = key == "parseTime" ? &out.parse_time : nullptr;
    if (flag == nullptr) return BadDsn("unsupported parameter " + gofmt::Quote(key));
    if (value == "true") {
      *flag = true;
    } else if (value == "false") {
      *flag = false;
    } else {
      return BadDsn("invalid value " + gofmt::Quote(value) + " for " + std::string(key));
    }
  }
  return out;
}

std::optional<std::string> ReadOnlyRefusal(std::string_view sql) {
  static constexpr std::string_view kAllowed[] = {"(", "SELECT", "WITH", "SHOW", "DESCRIBE", "DESC", "EXPLAIN",
                                                  "VALUES", "TABLE"};
  static constexpr std::string_view kOnly =
      "only SELECT, WITH, SHOW, DESCRIBE, EXPLAIN, VALUES and TABLE statements can run read-only";
  // Nothing but white space and comments: the server answers that itself.
  std::optional<std::string> word = LeadingWord(sql);
  if (word) {
    bool allowed = false;
    for (std::string_view candidate : kAllowed) allowed = allowed || *word == candidate;
    if (word->empty()) return "the statement does not begin with a keyword; " + std::string(kOnly);
    if (!allowed) return *word + " is not allowed; " + std::string(kOnly);
  }
  // WITH may also lead a data change ("WITH x AS (...) DELETE FROM t"); the server's
  // read-only transaction would refuse it, but the rule above means to let only reads
  // through, so the scanner does not lean on that. The words are reserved, so outside quoted
  // text they cannot name anything; inside it they are refused too, which errs on the safe
  // side. REPLACE is also a string function, so only REPLACE ... INTO counts.
  if (word && *word == "WITH") {
    for (std::string_view change : {"DELETE", "UPDATE", "INSERT"}) {
      if (ContainsWord(sql, change)) {
        return "WITH may only lead a query when running read-only; " + std::string(change) + " changes data";
      }
    }
    if (ContainsWord(sql, "REPLACE") && ContainsWord(sql, "INTO")) {
      return std::string("WITH may only lead a query when running read-only; REPLACE INTO changes data");
    }
  }
  if (ContainsWord(sql, "OUTFILE") || ContainsWord(sql, "DUMPFILE")) {
    return std::string("INTO OUTFILE and INTO DUMPFILE write files on the server");
  }
  // Where strings end depends on the session's NO_BACKSLASH_ESCAPES, which the text does
  // not tell: what either reading sees as code is checked.
  if (auto refusal = CodeRefusal(sql, Backslashes::kEscape)) return refusal;
  return CodeRefusal(sql, Backslashes::kLiteral);
}

}  // namespace veltrano::db::mysql
