#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace veltrano::utf8 {

// Decodes one UTF-8 sequence at the start of text. Returns the code point and sets width to
// the bytes used; for a byte that does not start a valid, shortest-form sequence (or a
// surrogate) returns -1 with width 1.
inline int32_t Decode(std::string_view text, size_t& width) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  width = 1;
  if (n == 0) return -1;
  unsigned char c = s[0];
  if (c < 0x80) return c;
  auto cont = [&](size_t i) { return i < n && (s[i] & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) {
    if (!cont(1)) return -1;
    width = 2;
    return ((c & 0x1F) << 6) | (s[1] & 0x3F);
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return -1;
    int32_t cp = ((c & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F);
    if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    width = 3;
    return cp;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return -1;
    int32_t cp = ((c & 0x07) << 18) | ((s[1] & 0x3F) << 12) | ((s[2] & 0x3F) << 6) | (s[3] & 0x3F);
    if (cp < 0x10000 || cp > 0x10FFFF) return -1;
    width = 4;
    return cp;
  }
  return -1;
}

}  // namespace veltrano::utf8
