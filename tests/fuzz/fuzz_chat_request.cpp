// The ChatRequest the page sends with StartChat, decoded from any JSON text.

#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/chat.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veltrano;
  fuzz::QuietLogs();
  auto parsed = json::ParseUntrusted({reinterpret_cast<const char*>(data), size});
  if (!parsed) return 0;
  agent::ChatRequest request;
  std::string error = agent::DecodeJson(*parsed, request);
  if (error.empty()) {
    for (const auto& message : request.Messages) {
      for (const auto& call : message.ToolCalls) (void)call.Input.size();
    }
  }
  return 0;
}
