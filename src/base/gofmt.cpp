#include "base/gofmt.h"

#include <fmt/format.h>

#include "base/utf8.h"

namespace veltrano::gofmt {
namespace {

// Characters that print as themselves inside quotes: letters, marks, numbers, punctuation,
// symbols and the ASCII space. Beyond ASCII we exclude the control, format, separator,
// private-use and non-character ranges; everything else counts as printable.
bool IsPrintable(int32_t cp) {
  if (cp < 0x80) return cp >= 0x20 && cp != 0x7F;
  if (cp < 0xA0) return false;  // C1 controls
  switch (cp) {
    case 0xA0: case 0xAD: case 0x061C: case 0x06DD: case 0x070F: case 0x1680: case 0x180E:
    case 0x202F: case 0x205F: case 0x3000: case 0xFEFF: case 0x110BD: case 0xE0001:
      return false;
    default:
      break;
  }
  if (cp >= 0x0600 && cp <= 0x0605) return false;
  if (cp >= 0x2000 && cp <= 0x200F) return false;  // spaces and zero-width formats
  if (cp >= 0x2028 && cp <= 0x202E) return false;  // line/paragraph separators, bidi
  if (cp >= 0x2060 && cp <= 0x206F) return false;
  if (cp >= 0xD800 && cp <= 0xF8FF) return false;  // surrogates, private use
  if (cp >= 0xFFF9 && cp <= 0xFFFB) return false;
  if ((cp & 0xFFFE) == 0xFFFE) return false;  // non-characters
  if (cp >= 0x1D173 && cp <= 0x1D17A) return false;
  if (cp >= 0xE0020 && cp <= 0xE007F) return false;
  if (cp >= 0xF0000) return false;  // private use planes
  return true;
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  while (!text.empty()) {
    size_t width = 1;
    int32_t cp = utf8::Decode(text, width);
    if (cp < 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[0]));
    } else if (cp == '"' || cp == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(cp));
    } else if (IsPrintable(cp)) {
      out.append(text.substr(0, width));
    } else {
      switch (cp) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (cp < 0x20 || cp == 0x7F) {
            out += fmt::format("\\x{:02x}", cp);
          } else if (cp < 0x10000) {
            out += fmt::format("\\u{:04x}", cp);
          } else {
            out += fmt::format("\\U{:08x}", cp);
          }
      }
    }
    text.remove_prefix(width);
  }
  out.push_back('"');
  return out;
}

std::string List(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += items[i];
  }
  out.push_back(']');
  return out;
}

}  // namespace veltrano::gofmt
