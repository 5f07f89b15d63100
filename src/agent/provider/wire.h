#pragma once

// Reading the providers' streamed JSON. Their chunks are read leniently, field by exact
// name: a missing field, a null or a value of another kind reads as empty.

#include <cstdint>
#include <string>
#include <string_view>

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

}  // namespace veltrano::agent::wire
