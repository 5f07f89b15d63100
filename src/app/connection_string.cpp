#include "app/connection_string.h"

#include <algorithm>
#include <cctype>

namespace veltrano::app {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%40" becomes "@"; a malformed escape is kept as typed.
std::string PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = HexValue(s[i + 1]);
      int lo = HexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Removes "password=..." parameters from a URI query ("a=1&password=x&b=2").
std::string StripQueryPassword(std::string_view query, SplitConnectionString& out) {
  std::string kept;
  size_t start = 0;
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    std::string_view param = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    size_t eq = param.find('=');
    std::string_view name = param.substr(0, eq);
    if (EqualsIgnoreCase(PercentDecode(name), "password")) {
      out.had_password = true;
      out.password = eq == std::string_view::npos ? std::string() : PercentDecode(param.substr(eq + 1));
    } else if (!param.empty()) {
      if (!kept.empty()) kept.push_back('&');
      kept.append(param);
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return kept;
}

SplitConnectionString SplitUri(std::string_view text, size_t scheme_end) {
  SplitConnectionString out;
  size_t authority_start = scheme_end + 3;
  size_t authority_end = text.find_first_of("/?#", authority_start);
  if (authority_end == std::string_view::npos) authority_end = text.size();
  std::string_view authority = text.substr(authority_start, authority_end - authority_start);

  std::string result(text.substr(0, authority_start));
  // The last "@" ends the user information, so an unescaped "@" in a password stays inside it.
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    size_t colon = userinfo.find(':');
    if (colon != std::string_view::npos) {
      out.had_password = true;
      out.password = PercentDecode(userinfo.substr(colon + 1));
      userinfo = userinfo.substr(0, colon);
    }
    result.append(userinfo);
    result.append(authority.substr(at));
  } else {
    result.append(authority);
  }

  std::string_view rest = text.substr(authority_end);
  // A "?" after the "#" belongs to the fragment: there is no query then.
  size_t question = rest.substr(0, rest.find('#')).find('?');
  if (question == std::string_view::npos) {
    result.append(rest);
  } else {
    size_t hash = rest.find('#', question);
    std::string_view query = rest.substr(question + 1, hash == std::string_view::npos ? std::string_view::npos
                                                                                      : hash - question - 1);
    result.append(rest.substr(0, question));
    std::string kept = StripQueryPassword(query, out);
    if (!kept.empty()) result.append("?").append(kept);
    if (hash != std::string_view::npos) result.append(rest.substr(hash));
  }
  // Without a password the string stays exactly as typed (the rebuilt one would differ in
  // empty query parameters only).
  out.without_password = out.had_password ? std::move(result) : std::string(text);
  return out;
}

// libpq's "keyword = value" form: values are bare words or single-quoted, with backslash
// escapes in both.
SplitConnectionString SplitKeyValue(std::string_view text) {
  SplitConnectionString out;
  std::string result;
  size_t i = 0;
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (i < text.size()) {
    size_t token_start = i;
    while (i < text.size() && space(text[i])) ++i;
    size_t key_start = i;
    while (i < text.size() && !space(text[i]) && text[i] != '=') ++i;
    std::string_view key = text.substr(key_start, i - key_start);
    size_t j = i;
    while (j < text.size() && space(text[j])) ++j;
    if (key.empty() || j >= text.size() || text[j] != '=') {
      // Not a key/value pair: keep this word as typed and read on, so that a password
      // further on is still taken out. At least one character is consumed each time.
      size_t end = std::min(std::max(i, key_start + 1), text.size());
      result.append(text.substr(token_start, end - token_start));
      i = end;
      continue;
    }
    ++j;
    while (j < text.size() && space(text[j])) ++j;
    std::string value;
    if (j < text.size() && text[j] == '\'') {
      ++j;
      while (j < text.size() && text[j] != '\'') {
        if (text[j] == '\\' && j + 1 < text.size()) ++j;
        value.push_back(text[j++]);
      }
      if (j < text.size()) ++j;  // closing quote
    } else {
      while (j < text.size() && !space(text[j])) {
        if (text[j] == '\\' && j + 1 < text.size()) ++j;
        value.push_back(text[j++]);
      }
    }
    if (EqualsIgnoreCase(key, "password")) {
      out.had_password = true;
      out.password = std::move(value);
      // Drop the pair together with the white space that led to it.
      if (result.empty()) {
        while (j < text.size() && space(text[j])) ++j;
      } else if (j < text.size() && !space(text[j]) && !space(result.back())) {
        // A quoted value may be followed directly by the next pair; keep the two sides
        // apart, or they would run together into one word.
        result.push_back(' ');
      }
    } else {
      result.append(text.substr(token_start, j - token_start));
    }
    i = j;
  }
  out.without_password = std::move(result);
  return out;
}

}  // namespace

SplitConnectionString TakePasswordFromConnectionString(std::string_view text) {
  size_t scheme_end = text.find("://");
  if (scheme_end != std::string_view::npos && scheme_end > 0) {
    bool scheme_ok = std::isalpha(static_cast<unsigned char>(text[0])) != 0;
    for (size_t i = 0; i < scheme_end && scheme_ok; ++i) {
      char c = text[i];
      scheme_ok = std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
    }
    if (scheme_ok) return SplitUri(text, scheme_end);
  }
  // The MySQL driver's form "user:password@tcp(host:port)/db?param=value": the user
  // information ends at the last "@" before the last "/".
  size_t slash = text.rfind('/');
  size_t at = text.substr(0, slash == std::string_view::npos ? text.size() : slash).rfind('@');
  size_t equals = text.find('=');
  if (at != std::string_view::npos && (equals == std::string_view::npos || at < equals)) {
    SplitConnectionString out;
    std::string_view userinfo = text.substr(0, at);
    size_t colon = userinfo.find(':');
    if (colon == std::string_view::npos) return {std::string(text), std::string(), false};
    out.had_password = true;
    out.password = std::string(userinfo.substr(colon + 1));
    out.without_password = std::string(userinfo.substr(0, colon)).append(text.substr(at));
    return out;
  }
  if (equals != std::string_view::npos) return SplitKeyValue(text);
  return {std::string(text), std::string(), false};
}

void TakeTlsFromConnectionString(db::ConnectionInput& input) {
  std::string_view text = input.ConnectionString;
  if (input.Type != "postgres" || !(text.starts_with("postgres://") || text.starts_with("postgresql://"))) return;
  size_t question = text.find('?');
  if (question == std::string_view::npos) return;
  std::string_view query = text.substr(question + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view param = query.substr(0, amp);
    size_t eq = param.find('=');
    // Keywords are matched exactly, as libpq matches them.
    std::string name = PercentDecode(param.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : PercentDecode(param.substr(eq + 1));
    if (name == "sslmode") {
      // libpq's weaker modes (allow, prefer) are not among the form's; the string keeps them.
      if (db::IsSSLMode(value)) input.SSLMode = value;
    } else if (name == "sslrootcert") {
      input.SSLRootCert = value;
    } else if (name == "sslcert") {
      input.SSLCert = value;
    } else if (name == "sslkey") {
      input.SSLKey = value;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  if (!input.SSLMode.empty()) input.SSL = input.SSLMode != db::kSSLDisable;
}

void MovePasswordOutOfConnectionString(std::string& connection_string, std::string& password) {
  if (connection_string.empty()) return;
  SplitConnectionString split = TakePasswordFromConnectionString(connection_string);
  if (!split.had_password) return;
  connection_string = std::move(split.without_password);
  if (password.empty()) password = std::move(split.password);
}

}  // namespace veltrano::app
