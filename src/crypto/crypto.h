#pragma once

// Secrets on disk (connection passwords, provider API keys) are stored as the text form of
// an AES-256-GCM encryption under one key: "IV:TAG:CIPHERTEXT", each segment standard Base64
// with padding (12-byte IV, 16-byte tag, ciphertext as long as the secret). The key is 32
// random bytes kept as 64 lower-case hexadecimal characters in the data folder's
// encryption-key.txt. All three functions are stateless and thread-safe.

#include <string>
#include <string_view>

#include "base/result.h"

namespace veltrano::crypto {

// Returns the key, creating the data folder (0700) and the key file (0600) when the file
// does not exist. An existing file is returned trimmed of surrounding white space, unchecked;
// it is never followed through a symbolic link (that is an error), and when it is open to
// other users it is first narrowed to 0600, which is logged.
Result<std::string> GetOrCreateKey();

Result<std::string> Encrypt(std::string_view plaintext, std::string_view key);

Result<std::string> Decrypt(std::string_view encrypted, std::string_view key);

}  // namespace veltrano::crypto
