// Both providers' reply decoders (event framing and chunk JSON) on arbitrary bytes: no
// fault, and the same events and outcome however the reply is split into reads.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "agent/provider/anthropic_client.h"
#include "agent/provider/openai_client.h"
#include "fuzz_support.h"

namespace {

using namespace veltrano;

std::string Flatten(const agent::StreamEvent& e) {
  return e.Type + '\x1f' + e.Text + '\x1f' + e.ToolCallId + '\x1f' + e.ToolName + '\x1f' + e.InputDelta + '\x1f' +
         e.ToolInput + '\x1f' + std::to_string(e.InputTokens) + '\x1f' + std::to_string(e.OutputTokens);
}

std::pair<std::vector<std::string>, std::string> Decode(bool anthropic, std::string_view body, size_t piece) {
  std::vector<std::string> events;
  auto on_event = [&](const agent::StreamEvent& e) { events.push_back(Flatten(e)); };
  static const std::string kModel = "claude-sonnet-4-20250514";
  Status status = anthropic ? agent::DecodeAnthropicStreamBody(body, piece, kModel, on_event)
                            : agent::DecodeOpenAIStreamBody(body, piece, on_event);
  return {events, status ? std::string() : status.error().message()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::QuietLogs();
  if (size == 0) return 0;
  const bool anthropic = data[0] & 1;
  const size_t piece = 1 + (data[0] >> 1) % 64;
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto whole = Decode(anthropic, body, body.size() + 1);
  auto pieces = Decode(anthropic, body, piece);
  FUZZ_CHECK(whole == pieces);
  return 0;
}
