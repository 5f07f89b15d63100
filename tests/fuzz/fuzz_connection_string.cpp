// Taking the password out of a typed connection string: no fault, a string without a
// password comes back as typed, and the password taken out is not left in what remains. For
// URIs, splitting the rest again finds nothing at all.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/connection_string.h"
#include "fuzz_support.h"

namespace {

// Which of the three forms the splitter reads the text in (mirrors its choice).
int Form(std::string_view text) {
  size_t scheme_end = text.find("://");
  if (scheme_end != std::string_view::npos && scheme_end > 0 && std::isalpha(static_cast<unsigned char>(text[0]))) {
    bool ok = true;
    for (size_t i = 0; i < scheme_end && ok; ++i) {
      char c = text[i];
      ok = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    }
    if (ok) return 1;
  }
  size_t slash = text.rfind('/');
  size_t at = text.substr(0, slash == std::string_view::npos ? text.size() : slash).rfind('@');
  size_t equals = text.find('=');
  if (at != std::string_view::npos && (equals == std::string_view::npos || at < equals)) return 2;
  return equals != std::string_view::npos ? 3 : 0;
}

}  // namespace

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
  // The password taken out is not left behind to be found again. (Not checked for the
  // key/value form: there, taking a pair out of a malformed string can bring two stray
  // words together into what reads as a new pair; its cases are in the unit tests.)
  if (Form(text) != 3 && !first.password.empty()) {
    FUZZ_CHECK(!again.had_password || again.password != first.password);
  }
  // A URI is rebuilt from well-defined parts: splitting it again finds nothing more.
  if (Form(text) == 1 && Form(first.without_password) == 1) {
    FUZZ_CHECK(!again.had_password);
    FUZZ_CHECK(again.without_password == first.without_password);
  }
  return 0;
}
