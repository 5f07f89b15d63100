// The server-sent-events parser on arbitrary bytes. However the bytes are split into reads,
// the same events come out: here once whole and once in pieces of a size the input picks.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "agent/provider/sse.h"
#include "fuzz_support.h"

namespace {
std::vector<veltrano::agent::SseEvent> Parse(std::string_view bytes, size_t piece, bool& open) {
  veltrano::agent::SseParser parser;
  std::vector<veltrano::agent::SseEvent> events;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    parser.Feed(bytes.substr(at, piece), [&](const veltrano::agent::SseEvent& e) {
      events.push_back(e);
      return true;
    });
  }
  open = parser.InsideEvent();
  return events;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veltrano;
  if (size == 0) return 0;
  size_t piece = 1 + data[0] % 17;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  bool whole_open = false, pieces_open = false;
  auto whole = Parse(bytes, bytes.size() + 1, whole_open);
  auto pieces = Parse(bytes, piece, pieces_open);
  FUZZ_CHECK(whole == pieces);
  FUZZ_CHECK(whole_open == pieces_open);
  return 0;
}
