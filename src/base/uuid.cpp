/*
 * Draws bytes from OpenSSL's random generator and formats sixteen of them as a version 4 UUID; a
 * generator failure is returned with OpenSSL's error text, never replaced.
 */
#include "base/uuid.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <climits>

namespace veltrano {

Status SecureRandomBytes(unsigned char* out, size_t n) {
  // RAND_bytes takes an int count, so larger requests are refused before the cast.
  if (n > static_cast<size_t>(INT_MAX)) return Error("random request too large");
  if (RAND_bytes(out, static_cast<int>(n)) != 1) {
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    return Errorf("secure random source failed: {}", text);
  }
  return Ok();
}

Result<std::string> NewUUIDv4() {
  unsigned char b[16];
  if (auto status = SecureRandomBytes(b, sizeof b); !status) return status.error();
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 9562 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping of 36 characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0xF]);
  }
  return out;
}

}  // namespace veltrano
