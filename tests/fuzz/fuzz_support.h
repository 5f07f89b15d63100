#pragma once

// Shared by the fuzz targets: quiet logging (the code under test logs as it goes, and
// writing every line would slow the run and bury libFuzzer's own output) and a way to stop
// with a message when a property does not hold, which libFuzzer records as a crash.

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/log.h"

namespace veltrano::fuzz {

inline void QuietLogs() {
  static const bool once = [] {
    log::SetSink([](std::string_view) {});
    return true;
  }();
  (void)once;
}

[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "property failed: %s\n", what);
  std::abort();
}

#define FUZZ_CHECK(condition)                          \
  do {                                                 \
    if (!(condition)) ::veltrano::fuzz::Fail(#condition); \
  } while (false)

}  // namespace veltrano::fuzz
