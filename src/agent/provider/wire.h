#pragma once

// Reading the providers' streamed JSON. Their chunks are read leniently, field by exact
// name: a missing field, a null or a value of another kind reads as empty.

#include <cstdint>
#include <string>
#include <string_view>

#include "agent/provider/http_stream.h"
#include "agent/provider/sse.h"
#include "base/json.h"
#include "base/result.h"

namespace veltrano::agent::wire {

// The member under key when obj is an object holding it with a non-null value.
const json::Json* Member(const json::Json& obj, std::string_view key);

// The text under key, or empty.
std::string_view Text(const json::Json& obj, std::string_view key);

// The integer under key, or 0.
int64_t Integer(const json::Json& obj, std::string_view key);

// The event's data as a JSON object; anything else is an error of the stream.
Result<json::Json> ParseObject(const SseEvent& event);

// The text of an error the service reported inside its stream: the error's "message", or,
// when it has none, the error value as JSON.
std::string StreamErrorText(const json::Json& error);

// A JSON value as compact text, for copying it into a request; text that is not valid
// UTF-8 has its bad bytes replaced.
std::string Dump(const json::Json& value);

// The base URL and a path ("/chat/completions") joined by one slash.
std::string JoinUrl(std::string_view base, std::string_view path);

// Feeds a whole reply body to an event reader (anything with Result<StreamAction>
// Read(const SseEvent&)) the way the reply would arrive, in pieces of at most `piece`
// bytes; stops at the reader's error or request to stop, and returns the error.
template <typename Reader>
Status FeedBody(std::string_view body, size_t piece, Reader& reader) {
  SseParser parser;
  Status status;
  piece = piece == 0 ? 1 : piece;
  for (size_t at = 0; at < body.size() && status; at += piece) {
    bool go_on = parser.Feed(body.substr(at, piece), [&](const SseEvent& event) {
      auto action = reader.Read(event);
      if (!action) status = action.error();
      return action && *action == StreamAction::kContinue;
    });
    if (!go_on) break;
  }
  return status;
}

}  // namespace veltrano::agent::wire
