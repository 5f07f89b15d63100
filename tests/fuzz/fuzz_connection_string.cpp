// Taking the password out of a typed connection string: no fault, and what is left holds no
// password any more (splitting it again finds none).

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/connection_string.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veltrano;
  fuzz::QuietLogs();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  app::SplitConnectionString first = app::TakePasswordFromConnectionString(text);
  if (!first.had_password) {
    FUZZ_CHECK(first.without_password == text);
    FUZZ_CHECK(first.password.empty());
    return 0;
  }
  app::SplitConnectionString again = app::TakePasswordFromConnectionString(first.without_password);
  FUZZ_CHECK(!again.had_password);
  FUZZ_CHECK(again.without_password == first.without_password);
  return 0;
}
