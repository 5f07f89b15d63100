/*
 * Dispatches named calls from the page to registered handlers. Before a handler runs, Call checks
 * that the method exists, that the arguments form a JSON array and that their count is within the
 * registered range; only then does it wait on the gate. DecodeCallBody turns a web request body
 * into the method name and argument array that Call takes. The DecodeJson and EncodeJson overloads
 * convert the basic argument and result types. Null decodes to the type's empty value, and an
 * empty string list encodes as null.
 */
#include "shell/bridge.h"

#include <thread>

namespace veltrano::shell {

void Bridge::Register(std::string name, size_t min_arity, size_t max_arity, Handler handler) {
  // Registering the same name again replaces the earlier entry.
  methods_.insert_or_assign(std::move(name), Entry{min_arity, max_arity, std::move(handler)});
}

CallOutcome Bridge::Call(std::string_view method, const json::Json& args) const {
  auto it = methods_.find(method);
  if (it == methods_.end()) {
    // The method name is checked before the arguments' shape, so an unknown name is reported even
    // when the arguments are also wrong.
    return {CallOutcome::Kind::kUnknownMethod, "unknown method " + json::Quoted(method)};
  }
  if (!args.is_array()) return {CallOutcome::Kind::kBadArguments, "arguments must be a JSON array"};
  const Entry& entry = it->second;
  if (args.size() < entry.min_arity || args.size() > entry.max_arity) {
    // For example, min 1, max 3 and 4 arguments give "m takes 1 to 3 arguments, got 4". Equal
    // bounds of 2 give "takes 2 arguments".
    std::string takes = entry.min_arity == entry.max_arity
                            ? std::to_string(entry.max_arity)
                            : std::to_string(entry.min_arity) + " to " + std::to_string(entry.max_arity);
    return {CallOutcome::Kind::kBadArguments,
            std::string(method) + " takes " + takes + " arguments, got " + std::to_string(args.size())};
  }
  // The gate is reached only after all checks pass, so rejected calls never wait for start-up.
  if (gate_) gate_();
  return entry.handler(args);
}

void Bridge::CallAsync(std::string method, json::Json args, std::function<void(CallOutcome)> done) const {
  // The thread is detached and captures this, so the Bridge must outlive every call started here.
  // method, args and done are moved into the thread.
  std::thread([this, method = std::move(method), args = std::move(args), done = std::move(done)]() {
    done(Call(method, args));
  }).detach();
}

Result<CallBody> DecodeCallBody(std::string_view body) {
  constexpr std::string_view kShape = "the body must be a JSON object {\"method\": NAME, \"args\": [...]}";
  Result<json::Json> parsed = json::ParseUntrusted(body);
  // The parse error is appended after the expected shape.
  if (!parsed) return Error(std::string(kShape) + ": " + parsed.error().message());
  json::Json& object = *parsed;
  if (!object.is_object()) return Error(std::string(kShape));
  auto method = object.find("method");
  auto args = object.find("args");
  // A missing or null "args" becomes an empty array. Any other non-array value is refused.
  const bool has_args = args != object.end() && !args->is_null();
  if (method == object.end() || !method->is_string() || (has_args && !args->is_array())) {
    return Error(std::string(kShape));
  }
  // The method text and the argument array are moved out of the parsed object instead of copied.
  CallBody call{std::move(*method).get<std::string>(), has_args ? std::move(*args) : json::Json::array()};
  return call;
}

std::vector<std::string> Bridge::MethodNames() const {
  std::vector<std::string> names;
  // Names come out in ascending order because methods_ is a std::map.
  for (const auto& [name, entry] : methods_) names.push_back(name);
  return names;
}

std::string DecodeJson(const json::Json& value, std::string& out) {
  // Null decodes to empty text, so an argument the page left out reads as "".
  if (value.is_null()) {
    out.clear();
    return {};
  }
  if (!value.is_string()) return "expected a string";
  out = value.get<std::string>();
  return {};
}

std::string DecodeJson(const json::Json& value, int64_t& out) {
  if (value.is_null()) {
    out = 0;
    return {};
  }
  // json::ToInt decides which JSON numbers count as integers; anything it refuses is reported.
  if (!json::ToInt(value, out)) return "expected an integer";
  return {};
}

std::string DecodeJson(const json::Json& value, bool& out) {
  if (value.is_null()) {
    // A left-out or null boolean reads as false.
    out = false;
    return {};
  }
  if (!value.is_boolean()) return "expected a boolean";
  out = value.get<bool>();
  return {};
}

void EncodeJson(json::JsonWriter& w, const std::string& value) { w.String(value); }
void EncodeJson(json::JsonWriter& w, int64_t value) { w.Int(value); }
void EncodeJson(json::JsonWriter& w, bool value) { w.Bool(value); }

void EncodeJson(json::JsonWriter& w, const std::vector<std::string>& list) {
  // An empty list is written as null rather than [].
  if (list.empty()) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const auto& item : list) w.String(item);
  w.EndArray();
}

void EncodeJson(json::JsonWriter& w, const std::map<std::string, std::string>& map) {
  w.BeginObject();
  // Object keys come out in ascending byte order, following the map.
  for (const auto& [key, value] : map) w.Key(key).String(value);
  w.EndObject();
}

}  // namespace veltrano::shell
