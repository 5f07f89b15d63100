// The secret text form ("IV:TAG:CIPHERTEXT" in Base64) read back from disk: any text must be
// refused or decrypted without a fault, and whatever is encrypted decrypts to itself.

#include <cstddef>
#include <cstdint>
#include <string>

#include "crypto/crypto.h"
#include "fuzz_support.h"

namespace {
const std::string kKey(64, 'a');  // 32 bytes of 0xaa as hexadecimal
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veltrano;
  fuzz::QuietLogs();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)crypto::Decrypt(text, kKey);
  // Any text as the key: refused unless it is 64 hexadecimal digits.
  (void)crypto::Decrypt("AAAAAAAAAAAAAAAA:AAAAAAAAAAAAAAAAAAAAAA==:AAAA", text);

  auto sealed = crypto::Encrypt(text, kKey);
  FUZZ_CHECK(sealed);
  auto opened = crypto::Decrypt(*sealed, kKey);
  FUZZ_CHECK(opened && *opened == text);
  return 0;
}
