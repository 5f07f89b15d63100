/*
 * Turns PostgreSQL text-format column values into Value objects, copying every payload into the
 * caller's Arena. DecodeText picks a decoding by type OID: booleans, integers and floats are
 * parsed strictly, bytea goes through DecodeBytea, and dates and timestamps go through
 * ParseDateTime. Array types known to ArrayElementOid go through ArrayParser, which calls
 * DecodeText back for each element. Anything left undecoded falls back to the text itself.
 */
#include "db/postgres/pg_text.h"

#include <charconv>
#include <vector>

#include "db/time_text.h"

namespace veltrano::db::pg {
namespace {

// Succeeds only when from_chars consumes the whole text, so "12a", an empty text, a leading '+' or
// a value out of T's range all fail.
template <typename T>
bool ParseNumber(std::string_view text, T& out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// bytea in either output format: "\x0a1b..." (hex, the default) or the older escape format
// where a backslash starts "\\" or a three-digit octal byte.
bool DecodeBytea(std::string_view text, Arena& arena, Value& out) {
  // Hex form: each pair of digits is one byte, so "\x0a1b" gives the bytes 0x0a and 0x1b. An odd
  // digit count or a non-hex character rejects the whole value.
  if (text.starts_with("\\x")) {
    std::string_view hex = text.substr(2);
    if (hex.size() % 2 != 0) return false;
    char* bytes = arena.Allocate(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
      int high = HexDigit(hex[i]), low = HexDigit(hex[i + 1]);
      if (high < 0 || low < 0) return false;
      bytes[i / 2] = static_cast<char>(high * 16 + low);
    }
    out = Value::Bytes({bytes, hex.size() / 2});
    return true;
  }
  // Escape form: plain characters are kept and a doubled backslash is one backslash. Anything else
  // after a backslash must be three octal digits with the first at most 3, which keeps the byte
  // below 256.
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      bytes.push_back(text[i]);
    } else if (i + 1 < text.size() && text[i + 1] == '\\') {
      bytes.push_back('\\');
      ++i;
    } else if (i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3' && text[i + 2] >= '0' &&
               text[i + 2] <= '7' && text[i + 3] >= '0' && text[i + 3] <= '7') {
      // For "\101" the byte is 1*64 + 0*8 + 1 = 65, and i then skips the three digits.
      bytes.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0')));
      i += 3;
    } else {
      return false;
    }
  }
  out = Value::Bytes(arena.Copy(bytes));
  return true;
}

// The text output of an array: "{1,2,NULL}", "{{1,2},{3,4}}", "{\"a b\",\"c\\\"d\"}", with
// a "[0:1]=" prefix when a lower bound is not 1. Nested levels become nested lists.
class ArrayParser {
 public:
  // Keeps only a view of text, so the text must outlive the parser; pos_ walks it once, left to
  // right.
  ArrayParser(std::string_view text, Oid element, Arena& arena) : text_(text), element_(element), arena_(arena) {}

  bool Parse(Value& out, std::string& error) {
    // A dimension prefix such as "[0:1]=" is skipped by jumping past the first '='; the bounds
    // themselves are not kept.
    if (!text_.empty() && text_[0] == '[') {
      size_t equals = text_.find('=');
      if (equals == std::string_view::npos) return false;
      pos_ = equals + 1;
    }
    // Anything after the outer closing brace other than spaces, tabs and newlines makes the parse
    // fail.
    if (!ParseLevel(out, error, 0)) return false;
    SkipSpace();
    return pos_ == text_.size();
  }

 private:
  void SkipSpace() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n')) ++pos_;
  }

  // Parses one brace-delimited level at pos_, recursing for inner braces. Items are gathered in a
  // vector and copied into the arena only once the closing brace is reached.
  bool ParseLevel(Value& out, std::string& error, int depth) {
    if (depth > 6 || !ExpectChar(text_, pos_, '{')) return false;  // PostgreSQL allows 6 dimensions
    std::vector<Value> items;
    SkipSpace();
    // An empty level "{}" becomes a list with no values and no arena storage.
    if (pos_ < text_.size() && text_[pos_] == '}') {
      ++pos_;
      out = Value::List(nullptr, 0);
      return true;
    }
    for (;;) {
      SkipSpace();
      if (pos_ >= text_.size()) return false;
      Value item;
      if (text_[pos_] == '{') {
        if (!ParseLevel(item, error, depth + 1)) return false;
      } else if (!ParseElement(item, error)) {
        return false;
      }
      items.push_back(item);
      SkipSpace();
      if (pos_ >= text_.size()) return false;
      // After each item, only ',' (another item follows) or '}' (the level ends) is accepted.
      char c = text_[pos_++];
      if (c == '}') break;
      if (c != ',') return false;
    }
    Value* stored = arena_.AllocateValues(items.size());
    for (size_t i = 0; i < items.size(); ++i) stored[i] = items[i];
    out = Value::List(stored, static_cast<uint32_t>(items.size()));
    return true;
  }

  // Called only while pos_ is inside the text, which ParseLevel checks before calling. A quoted
  // element keeps every character between the quotes, and a backslash takes the next character
  // literally.
  bool ParseElement(Value& out, std::string& error) {
    std::string element;
    bool quoted = false;
    bool escaped = false;
    if (text_[pos_] == '"') {
      quoted = true;
      ++pos_;
      for (;;) {
        if (pos_ >= text_.size()) return false;
        char c = text_[pos_++];
        if (c == '"') break;
        if (c == '\\') {
          if (pos_ >= text_.size()) return false;
          c = text_[pos_++];
        }
        element.push_back(c);
      }
    } else {
      // An unquoted element runs to the next ',' or '}'. The caller already skipped leading
      // whitespace and trailing whitespace is trimmed below, so an element that is all whitespace
      // fails.
      while (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != '}') {
        char c = text_[pos_++];
        if (c == '\\') {
          if (pos_ >= text_.size()) return false;
          c = text_[pos_++];
          escaped = true;
        }
        element.push_back(c);
      }
      while (!element.empty() && (element.back() == ' ' || element.back() == '\t' || element.back() == '\n')) {
        element.pop_back();
      }
      if (element.empty()) return false;
    }
    // Only a bare, unescaped NULL, in any letter case, is SQL null; a quoted "NULL" or N\ULL stays
    // the four-letter text.
    if (!quoted && !escaped && element.size() == 4 && (element[0] | 0x20) == 'n' && (element[1] | 0x20) == 'u' &&
        (element[2] | 0x20) == 'l' && (element[3] | 0x20) == 'l') {
      out = Value::Null();
      return true;
    }
    // Element text is decoded as the array's element type, so an int4 array "{1,x}" fails here
    // with "invalid integer text".
    return DecodeText(element_, element, arena_, out, error);
  }

  std::string_view text_;
  Oid element_;
  Arena& arena_;
  size_t pos_ = 0;
};

}  // namespace

// Maps only the listed array OIDs. Every other type, including arrays not listed, gets 0 and is
// left to DecodeText's text fallback.
Oid ArrayElementOid(Oid array_oid) {
  switch (array_oid) {
    case 1000: return kBoolOid;
    case 1001: return kByteaOid;
    case 1003: return kNameOid;
    case 1005: return kInt2Oid;
    case 1007: return kInt4Oid;
    case 1009: return kTextOid;
    case 1014: return kBpcharOid;
    case 1015: return kVarcharOid;
    case 1016: return kInt8Oid;
    case 1021: return kFloat4Oid;
    case 1022: return kFloat8Oid;
    case 1115: return kTimestampOid;
    case 1182: return kDateOid;
    case 1185: return kTimestamptzOid;
    case 1231: return kNumericOid;
    case 2951: return kUuidOid;
    case 199: return kJsonOid;
    case 3807: return kJsonbOid;
    default: return 0;
  }
}

bool DecodeText(Oid oid, std::string_view text, Arena& arena, Value& out, std::string& error) {
  switch (oid) {
    case kBoolOid:
      // Only the server's one-letter forms are accepted; "true" or "1" is an error.
      if (text == "t" || text == "f") {
        out = Value::Bool(text == "t");
        return true;
      }
      error = "invalid boolean text";
      return false;
    case kInt2Oid:
    case kInt4Oid:
    case kInt8Oid: {
      // All three integer widths parse into int64_t, so any value the server prints for them fits.
      int64_t value;
      if (!ParseNumber(text, value)) {
        error = "invalid integer text";
        return false;
      }
      out = Value::Int(value);
      return true;
    }
    case kFloat4Oid: {
      float value;
      if (!ParseNumber(text, value)) {
        error = "invalid real text";
        return false;
      }
      out = Value::Float32(value);
      return true;
    }
    case kFloat8Oid: {
      double value;
      if (!ParseNumber(text, value)) {
        error = "invalid double precision text";
        return false;
      }
      out = Value::Float64(value);
      return true;
    }
    case kNumericOid:
      // All the digits, as the server wrote them; "NaN" and the infinities stay as they are.
      out = Value::Decimal(arena.Copy(text));
      return true;
    case kJsonOid:
    case kJsonbOid:
      out = Value::Json(arena.Copy(text));
      return true;
    case kByteaOid:
      if (!DecodeBytea(text, arena, out)) {
        error = "invalid bytea text";
        return false;
      }
      return true;
    case kDateOid:
    case kTimestampOid:
    case kTimestamptzOid: {
      int64_t seconds;
      uint32_t nanos;
      // Picks the expected text form by type. A timestamptz gets kLocal as its zone kind, while
      // dates and plain timestamps get kUtc.
      const DateTimeForm& form =
          oid == kDateOid ? kPostgresDate : oid == kTimestampOid ? kPostgresTimestamp : kPostgresTimestamptz;
      if (ParseDateTime(text, form, seconds, nanos)) {
        out = Value::Time(seconds, nanos, oid == kTimestamptzOid ? TimeZoneKind::kLocal : TimeZoneKind::kUtc);
        return true;
      }
      // "infinity", "-infinity", or a DateStyle other than ISO: the server's own text.
      break;
    }
    default:
      // An array that does not parse falls back to text, unless an element's own decoding set
      // error, in which case the failure stands.
      if (Oid element = ArrayElementOid(oid); element != 0) {
        if (ArrayParser(text, element, arena).Parse(out, error)) return true;
        if (!error.empty()) return false;
      }
      // uuid (already the canonical lower-case text), the text types, and every type
      // without a decoding of its own.
      break;
  }
  // Every fallback copies the raw text into the arena, so the Value never points into the caller's
  // text.
  out = Value::Text(arena.Copy(text));
  return true;
}

}  // namespace veltrano::db::pg
