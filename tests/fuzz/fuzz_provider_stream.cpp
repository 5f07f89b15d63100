// Both wire formats' reply decoders (event framing and chunk JSON; Chat Completions also as
// a user's own server speaks it) on arbitrary bytes: no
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

std::pair<std::vector<std::string>, std::string> Decode(int format, std::string_view body, size_t piece) {
  std::vector<std::string> events;
  auto on_event = [&](const agent::StreamEvent& e) { events.push_back(Flatten(e)); };
  static const std::string kModel = "claude-sonnet-4-20250514";
  Status status = format == 0   ? agent::DecodeAnthropicStreamBody(body, piece, kModel, on_event)
                  : format == 1 ? agent::DecodeOpenAIStreamBody(body, piece, on_event)
                                : agent::DecodeOpenAIStreamBody(body, piece, on_event, agent::ServerKind::kUserServer);
  return {events, status ? std::string() : status.error().message()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::QuietLogs();
  if (size == 0) return 0;
  const int format = data[0] % 3;  // Messages API, Chat Completions, a user's own server
  const size_t piece = 1 + (data[0] / 3) % 64;
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto whole = Decode(format, body, body.size() + 1);
  auto pieces = Decode(format, body, piece);
  FUZZ_CHECK(whole == pieces);
  return 0;
}
