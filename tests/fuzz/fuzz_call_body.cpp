// What the web mode decodes from a call's body and what the bridge decodes from its
// arguments, for every argument type a bound method takes. Methods here only decode.

#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/chat.h"
#include "db/connection.h"
#include "fuzz_support.h"
#include "shell/bridge.h"

namespace {

using namespace veltrano;

struct Methods {
  std::string Text(std::string a, int64_t b, bool c) { return a + std::to_string(b) + (c ? "t" : "f"); }
  int64_t Connection(db::ConnectionInput input, std::string password) {
    return input.Port + static_cast<int64_t>(password.size());
  }
  void Chat(agent::ChatRequest request) { (void)request; }
};

const shell::Bridge& TheBridge() {
  static Methods methods;
  static shell::Bridge bridge = [] {
    shell::Bridge b;
    shell::Bind(b, "Text", &methods, &Methods::Text);
    shell::Bind(b, "Connection", &methods, &Methods::Connection);
    shell::Bind(b, "Chat", &methods, &Methods::Chat);
    return b;
  }();
  return bridge;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::QuietLogs();
  std::string_view body(reinterpret_cast<const char*>(data), size);
  Result<shell::CallBody> call = shell::DecodeCallBody(body);
  if (!call) return 0;
  FUZZ_CHECK(call->args.is_array());
  shell::CallOutcome outcome = TheBridge().Call(call->method, call->args);
  if (outcome.kind == shell::CallOutcome::Kind::kOk) {
    // A result is always JSON the page can read.
    FUZZ_CHECK(json::ParseUntrusted(outcome.text));
  } else {
    FUZZ_CHECK(!outcome.text.empty());
  }
  return 0;
}
