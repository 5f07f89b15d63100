#include "base/json.h"

#include <charconv>
#include <cstdint>
#include <cmath>

#include "base/utf8.h"

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace veltrano::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

template <typename F>
std::string FormatShortest(F value, bool exponent_form) {
  char buffer[64];
  auto fmt = exponent_form ? std::chars_format::scientific : std::chars_format::fixed;
  // to_chars with a format but no precision gives the shortest text that round-trips in that
  // format; if it fails, text is left empty.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, fmt);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  if (exponent_form) {
    // "1e-07" becomes "1e-7", as JSON encoders commonly print it.
    size_t n = text.size();
    // Only a single zero after "e-" is removed: "1e-07" becomes "1e-7", while "1e-10" and "1e+21"
    // stay as they are.
    if (n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
      text.erase(n - 2, 1);
    }
  }
  return text;
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    // Folds ASCII letters only; other bytes, UTF-8 ones included, must match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Room below this is left to the allocator as it comes.
constexpr size_t kHugePageWorthy = size_t{8} << 20;

// Asks the kernel to back [start, start + length) with huge pages, so that writing a large
// document takes a page fault per 2 MiB instead of per 4 KiB. Only whole huge pages inside
// the range are named; a refusal changes nothing.
void AdviseHugePages([[maybe_unused]] char* start, [[maybe_unused]] size_t length) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  // Ranges below 8 MiB are left alone.
  if (length < kHugePageWorthy) return;
  // begin rounds up and end rounds down to 2 MiB boundaries: for start at 17 MiB and length 8 MiB,
  // begin is 18 MiB and end is 24 MiB, so 6 MiB is advised.
  const auto begin = (reinterpret_cast<uintptr_t>(start) + kHugePage - 1) & ~(kHugePage - 1);
  const auto end = (reinterpret_cast<uintptr_t>(start) + length) & ~(kHugePage - 1);
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

}  // namespace

std::string FormatDouble(double value) {
  double magnitude = std::fabs(value);
  // Nonzero magnitudes below 1e-6 or at least 1e21 take exponent form; zero and everything between
  // take fixed form.
  bool exponent_form = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
  return FormatShortest(value, exponent_form);
}

std::string FormatFloat(float value) {
  float magnitude = std::fabs(value);
  bool exponent_form = magnitude != 0 && (magnitude < 1e-6f || magnitude >= 1e21f);
  return FormatShortest(value, exponent_form);
}

void AppendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  size_t i = 0;
  size_t run_start = 0;
  const size_t n = text.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Printable ASCII other than a quote or backslash only extends the pending run, which is
    // copied later in one append.
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      size_t width = 1;
      // A valid multi-byte sequence stays in the run as it is; Decode sets width to its length.
      if (utf8::Decode(text.substr(i), width) >= 0) {
        i += width;
        continue;
      }
      out.append(text.substr(run_start, i - run_start));
      out.append("\\ufffd");
      ++i;
      run_start = i;
      continue;
    }
    out.append(text.substr(run_start, i - run_start));
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      default: {
        char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, 6);
      }
    }
    ++i;
    run_start = i;
  }
  // Appends the run left pending at the end of the text.
  out.append(text.substr(run_start));
  out.push_back('"');
}

std::string Quoted(std::string_view text) {
  std::string out;
  AppendQuoted(out, text);
  return out;
}

std::string EscapedKey(std::string_view key) {
  std::string out;
  AppendQuoted(out, key);
  out.push_back(':');
  return out;
}

void JsonWriter::BeforeValue() {
  // A comma goes before every value except the first in its container; need_comma_ is then set for
  // the next sibling.
  if (need_comma_) out_.push_back(',');
  need_comma_ = true;
}

JsonWriter& JsonWriter::BeginObject() {
  BeforeValue();
  out_.push_back('{');
  need_comma_ = false;
  return *this;
}

JsonWriter& JsonWriter::EndObject() {
  out_.push_back('}');
  // A closed container counts as one value, so its parent's next sibling gets a comma.
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::BeginArray() {
  BeforeValue();
  out_.push_back('[');
  need_comma_ = false;
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  out_.push_back(']');
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::Key(std::string_view key) {
  BeforeValue();
  AppendQuoted(out_, key);
  out_.push_back(':');
  // Clears need_comma_ so the key's value gets no comma after the colon: BeginObject, Key("a"),
  // Int(1), Key("b") writes {"a":1,"b":.
  need_comma_ = false;
  return *this;
}

JsonWriter& JsonWriter::RawKey(std::string_view quoted_key_and_colon) {
  BeforeValue();
  out_.append(quoted_key_and_colon);
  need_comma_ = false;
  return *this;
}

JsonWriter& JsonWriter::Null() {
  BeforeValue();
  out_.append("null");
  return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
  BeforeValue();
  out_.append(value ? "true" : "false");
  return *this;
}

JsonWriter& JsonWriter::Int(int64_t value) {
  BeforeValue();
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  // An int64 or uint64 needs at most 20 characters, so 24 bytes always fit and ec is not checked.
  out_.append(buffer, end);
  return *this;
}

JsonWriter& JsonWriter::Uint(uint64_t value) {
  BeforeValue();
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, end);
  return *this;
}

JsonWriter& JsonWriter::Double(double value) {
  // String supplies BeforeValue itself, so the comma logic still holds for these texts.
  if (std::isnan(value)) return String("NaN");
  if (std::isinf(value)) return String(value > 0 ? "+Inf" : "-Inf");
  BeforeValue();
  out_.append(FormatDouble(value));
  return *this;
}

JsonWriter& JsonWriter::Float(float value) {
  if (std::isnan(value)) return String("NaN");
  if (std::isinf(value)) return String(value > 0 ? "+Inf" : "-Inf");
  BeforeValue();
  out_.append(FormatFloat(value));
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view text) {
  BeforeValue();
  AppendQuoted(out_, text);
  return *this;
}

JsonWriter& JsonWriter::Raw(std::string_view json_text) {
  BeforeValue();
  out_.append(json_text);
  return *this;
}

void JsonWriter::Reserve(size_t additional) {
  const size_t before = out_.capacity();
  out_.reserve(out_.size() + additional);
  // Advises only when reserve moved the buffer, and only over its unused tail; AdviseHugePages
  // ignores tails under 8 MiB.
  if (out_.capacity() != before) AdviseHugePages(out_.data() + out_.size(), out_.capacity() - out_.size());
}

JsonWriter& JsonWriter::Adopt(std::string&& json_text) {
  // With output already present the text is copied as a Raw value; otherwise it is moved in, and
  // need_comma_ is set as after one written value.
  if (!out_.empty()) return Raw(json_text);
  out_ = std::move(json_text);
  need_comma_ = true;
  return *this;
}

const Json* FindField(const Json& obj, std::string_view name) {
  if (!obj.is_object()) return nullptr;
  const Json* found = nullptr;
  // The exact key is tried first; otherwise the scan takes the first key, in the object's
  // iteration order, that matches without regard to ASCII case.
  auto exact = obj.find(std::string(name));
  if (exact != obj.end()) {
    found = &*exact;
  } else {
    for (auto it = obj.begin(); it != obj.end(); ++it) {
      if (EqualFoldAscii(it.key(), name)) {
        found = &*it;
        break;
      }
    }
  }
  // A null value is reported as missing.
  if (found == nullptr || found->is_null()) return nullptr;
  return found;
}

bool ReadString(const Json& obj, std::string_view name, std::string& out) {
  const Json* field = FindField(obj, name);
  if (field == nullptr) {
    // A missing field clears out and succeeds; a field of the wrong kind returns false and leaves
    // out untouched.
    out.clear();
    return true;
  }
  if (!field->is_string()) return false;
  out = field->get<std::string>();
  return true;
}

bool ToInt(const Json& value, int64_t& out) {
  if (value.is_number_integer()) {
    // An unsigned value above INT64_MAX is refused rather than wrapped.
    if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return false;
    out = value.get<int64_t>();
    return true;
  }
  if (value.is_number_float()) {
    // The page's numbers are doubles; a whole one such as 5432.0 is an integer.
    double d = value.get<double>();
    // A value with a fractional part is refused, and the bounds keep the cast within int64: 5432.0
    // gives 5432, while 5432.5 gives false.
    if (d != std::trunc(d) || d < -9.2e18 || d > 9.2e18) return false;
    out = static_cast<int64_t>(d);
    return true;
  }
  return false;
}

bool ReadInt(const Json& obj, std::string_view name, int64_t& out) {
  const Json* field = FindField(obj, name);
  if (field == nullptr) {
    out = 0;
    return true;
  }
  return ToInt(*field, out);
}

bool ReadBool(const Json& obj, std::string_view name, bool& out) {
  const Json* field = FindField(obj, name);
  if (field == nullptr) {
    out = false;
    return true;
  }
  if (!field->is_boolean()) return false;
  out = field->get<bool>();
  return true;
}

bool NestsDeeperThan(std::string_view text, size_t max_depth) {
  size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        // Checked at each opening bracket: with max_depth 2, "[[[" returns true at the third
        // bracket. Extra closers never drive depth below zero.
        if (++depth > max_depth) return true;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return false;
}

Result<Json> ParseUntrusted(std::string_view text) {
  if (NestsDeeperThan(text, kMaxNestingDepth)) {
    return Errorf("JSON nested deeper than {} levels", kMaxNestingDepth);
  }
  try {
    // Json::parse throws on invalid input; the exception's text becomes the Error.
    return Json::parse(text);
  } catch (const Json::exception& e) {
    return Error(e.what());
  }
}

}  // namespace veltrano::json
