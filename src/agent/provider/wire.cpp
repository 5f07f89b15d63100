/*
 * Lenient accessors over parsed JSON. Member yields a pointer only for a present, non-null key of
 * an object, and Text and Integer build on it, giving empty or 0 for anything else. ParseObject
 * turns an event's data into an object or an error. StreamErrorText picks readable text from an
 * error value, and JoinUrl glues a base and a path.
 */
#include "agent/provider/wire.h"

namespace veltrano::agent::wire {

const json::Json* Member(const json::Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  // A null member counts as missing.
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string_view Text(const json::Json& obj, std::string_view key) {
  const json::Json* value = Member(obj, key);
  if (value == nullptr || !value->is_string()) return {};
  return value->get_ref<const std::string&>();
}

int64_t Integer(const json::Json& obj, std::string_view key) {
  const json::Json* value = Member(obj, key);
  int64_t out = 0;
  // A value json::ToInt does not accept reads as 0, the same as a missing key.
  if (value == nullptr || !json::ToInt(*value, out)) return 0;
  return out;
}

Result<json::Json> ParseObject(const SseEvent& event) {
  Result<json::Json> parsed = json::ParseUntrusted(event.data);
  if (!parsed) return Wrap("decode stream event", parsed.error());
  if (!parsed->is_object()) return Error("decode stream event: expected a JSON object");
  return parsed;
}

std::string StreamErrorText(const json::Json& error) {
  // A bare string is used as is, then a non-empty "message"; otherwise {"code":5} becomes its
  // compact dump.
  if (error.is_string()) return error.get<std::string>();
  std::string_view message = Text(error, "message");
  if (!message.empty()) return std::string(message);
  return Dump(error);
}

// An indent of -1 gives compact output, ensure_ascii false keeps UTF-8, and replace swaps invalid
// bytes for U+FFFD instead of throwing.
std::string Dump(const json::Json& value) { return value.dump(-1, ' ', false, json::Json::error_handler_t::replace); }

std::string JoinUrl(std::string_view base, std::string_view path) {
  while (base.ends_with('/')) base.remove_suffix(1);
  // Every trailing slash is dropped first, so "…/api/v1/" plus "/chat/completions" gives
  // "…/api/v1/chat/completions". The path is appended as given, so it brings its own leading
  // slash.
  std::string url(base);
  url.append(path);
  return url;
}

}  // namespace veltrano::agent::wire
