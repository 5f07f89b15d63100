#pragma once

#include <string>

#include "base/result.h"

namespace veltrano {

// A random (version 4) UUID in its canonical 36-character lower-case form, drawn from the
// secure random source. Fails rather than fall back to a weaker source.
Result<std::string> NewUUIDv4();

// Fills out with n bytes from the secure random source.
Status SecureRandomBytes(unsigned char* out, size_t n);

}  // namespace veltrano
