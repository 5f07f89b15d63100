// What the desktop window's page posts to its script-message handler.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "shell/gtk/page_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veltrano;
  fuzz::QuietLogs();
  shell::gtk::PageMessage m = shell::gtk::DecodePageMessage({reinterpret_cast<const char*>(data), size});
  using Kind = shell::gtk::PageMessage::Kind;
  if (m.kind == Kind::kCall) FUZZ_CHECK(m.args.is_array());
  if (m.kind == Kind::kReject) FUZZ_CHECK(!m.error.empty());
  // The settling script built from anything decoded must be JSON-safe to evaluate.
  (void)json::Quoted(m.method);
  return 0;
}
