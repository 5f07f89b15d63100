#include "agent/provider/anthropic_client.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "agent/provider/provider.h"
#include "agent/provider/stream_events.h"
#include "agent/provider/wire.h"
#include "base/gofmt.h"
#include "base/log.h"

namespace veltrano::agent {
namespace {

constexpr int kMaxTokens = 4096;
constexpr char kApiVersion[] = "2023-06-01";

// A tool call's arguments as the API wants them back: an object. No arguments at all were
// an empty object; text that is no JSON object becomes null.
std::string ToolInputValue(const std::string& input) {
  if (input.empty()) return "{}";
  Result<json::Json> parsed = json::ParseUntrusted(input);
  if (!parsed || !parsed->is_object()) return "null";
  return wire::Dump(*parsed);
}

// The "required" list of a schema: texts in order, anything else dropped. No list when the
// schema has none.
std::optional<std::vector<std::string>> getStringSlice(const json::Json* value) {
  if (value == nullptr || !value->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const json::Json& item : *value) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

void WriteTextBlock(json::JsonWriter& w, std::string_view text) {
  w.BeginObject().Key("type").String("text").Key("text").String(text).EndObject();
}

std::string BuildRequestBody(const std::string& model, const std::string& system_prompt,
                             const std::vector<AgentMessage>& messages, const std::vector<ToolDef>& tools) {
  json::JsonWriter w;
  w.BeginObject();
  w.Key("model").String(model);
  w.Key("max_tokens").Int(kMaxTokens);
  if (!system_prompt.empty()) {
    w.Key("system").BeginArray();
    WriteTextBlock(w, system_prompt);
    w.EndArray();
  }
  w.Key("messages").BeginArray();
  for (const AgentMessage& message : messages) {
    if (message.Role == "tool") {
      // The results of one assistant turn's calls travel together, as one user message.
      w.BeginObject().Key("role").String("user").Key("content").BeginArray();
      for (const ToolResultMsg& result : message.ToolResults) {
        w.BeginObject().Key("type").String("tool_result").Key("tool_use_id").String(result.ToolCallId);
        w.Key("is_error").Bool(false).Key("content").BeginArray();
        WriteTextBlock(w, result.Content);
        w.EndArray().EndObject();
      }
      w.EndArray().EndObject();
    } else if (message.Role == "user") {
      w.BeginObject().Key("role").String("user").Key("content").BeginArray();
      WriteTextBlock(w, message.Text);
      w.EndArray().EndObject();
    } else if (message.Role == "assistant") {
      w.BeginObject().Key("role").String("assistant").Key("content").BeginArray();
      if (!message.Text.empty()) WriteTextBlock(w, message.Text);
      for (const ToolCallMsg& call : message.ToolCalls) {
        w.BeginObject().Key("type").String("tool_use").Key("id").String(call.Id).Key("name").String(call.Name);
        w.Key("input").Raw(ToolInputValue(call.Input)).EndObject();
      }
      w.EndArray().EndObject();
    }
  }
  w.EndArray();
  if (!tools.empty()) {
    w.Key("tools").BeginArray();
    for (const ToolDef& tool : tools) {
      w.BeginObject().Key("name").String(tool.Name).Key("description").String(tool.Description);
      w.Key("input_schema").BeginObject().Key("type").String("object");
      if (const json::Json* properties = wire::Member(tool.InputSchema, "properties")) {
        w.Key("properties").Raw(wire::Dump(*properties));
      }
      auto required = getStringSlice(wire::Member(tool.InputSchema, "required"));
      if (required && !required->empty()) {
        w.Key("required").BeginArray();
        for (const std::string& name : *required) w.String(name);
        w.EndArray();
      }
      w.EndObject().EndObject();
    }
    w.EndArray();
  }
  w.Key("stream").Bool(true);
  w.EndObject();
  return std::move(w).str();
}

// Turns the stream's events into stream events; lives for one Stream call.
class EventReader {
 public:
  EventReader(const std::string& model, const StreamCallback& on_event) : model_(model), on_event_(on_event) {}

  Result<StreamAction> Read(const SseEvent& event) {
    // The event's name says what its data holds; the data repeats it as "type".
    std::string type = event.event;
    if (type.empty()) {
      auto data = wire::ParseObject(event);
      if (!data) return data.error();
      type = wire::Text(*data, "type");
    }
    static constexpr std::string_view kRead[] = {
        "message_start", "message_delta", "content_block_start", "content_block_delta", "content_block_stop",
        "message_stop",  "error"};
    if (std::find(std::begin(kRead), std::end(kRead), type) == std::end(kRead)) return StreamAction::kContinue;
    auto data = wire::ParseObject(event);
    if (!data) return data.error();

    if (type == "error") {
      const json::Json* error = wire::Member(*data, "error");
      return Error(wire::StreamErrorText(error != nullptr ? *error : *data));
    }
    if (type == "message_start") {
      const json::Json* message = wire::Member(*data, "message");
      const json::Json* usage = message != nullptr ? wire::Member(*message, "usage") : nullptr;
      input_tokens_ = usage != nullptr ? wire::Integer(*usage, "input_tokens") : 0;
      output_tokens_ = usage != nullptr ? wire::Integer(*usage, "output_tokens") : 0;
    } else if (type == "message_delta") {
      const json::Json* usage = wire::Member(*data, "usage");
      output_tokens_ = usage != nullptr ? wire::Integer(*usage, "output_tokens") : 0;
    } else if (type == "content_block_start") {
      const json::Json* block = wire::Member(*data, "content_block");
      if (block != nullptr && !wire::Text(*block, "name").empty()) {
        current_ = ToolUse{std::string(wire::Text(*block, "id")), std::string(wire::Text(*block, "name")), {}};
        log::Printf("[Provider] Anthropic Stream: tool_call_start id={} name={}", current_.id,
                    gofmt::Quote(current_.name));
        on_event_(events::ToolCallStart(current_.id, current_.name));
      }
    } else if (type == "content_block_delta") {
      const json::Json* delta = wire::Member(*data, "delta");
      std::string_view kind = delta != nullptr ? wire::Text(*delta, "type") : std::string_view();
      if (kind == "text_delta") {
        on_event_(events::TextDelta(std::string(wire::Text(*delta, "text"))));
      } else if (kind == "input_json_delta") {
        std::string_view piece = wire::Text(*delta, "partial_json");
        current_.input.append(piece);
        on_event_(events::ToolCallDelta(current_.id, std::string(piece)));
      }
    } else if (type == "content_block_stop") {
      if (!current_.id.empty()) {
        log::Printf("[Provider] Anthropic Stream: tool_call_done id={} name={} input={}", current_.id,
                    gofmt::Quote(current_.name), gofmt::Quote(current_.input));
        on_event_(events::ToolCallDone(current_.id, current_.name, current_.input));
        current_ = {};
      }
    } else if (type == "message_stop") {
      log::Print("[Provider] Anthropic Stream: message_stop");
      on_event_(events::Usage(input_tokens_, output_tokens_, contextWindowForModel(model_)));
      on_event_(events::Done());
    }
    return StreamAction::kContinue;
  }

 private:
  struct ToolUse {
    std::string id;
    std::string name;
    std::string input;
  };

  const std::string& model_;
  const StreamCallback& on_event_;
  ToolUse current_;
  int64_t input_tokens_ = 0;
  int64_t output_tokens_ = 0;
};

}  // namespace

AnthropicClient::AnthropicClient(std::string base_url, std::string api_key, std::string model, HttpLimits limits)
    : base_url_(std::move(base_url)), api_key_(std::move(api_key)), model_(std::move(model)), limits_(limits) {}

Status AnthropicClient::Stream(const CancelContext& ctx, const std::string& system_prompt,
                               const std::vector<AgentMessage>& messages, const std::vector<ToolDef>& tools,
                               const StreamCallback& on_event) {
  log::Printf("[Provider] Anthropic Stream: model={} messages={} tools={}", gofmt::Quote(model_), messages.size(),
              tools.size());
  HttpStreamRequest request{
      .url = wire::JoinUrl(base_url_, "/v1/messages"),
      .headers = {"X-Api-Key: " + api_key_, std::string("anthropic-version: ") + kApiVersion,
                  "Content-Type: application/json", "Accept: text/event-stream"},
      .body = BuildRequestBody(model_, system_prompt, messages, tools),
      .secrets = {api_key_},
  };
  EventReader reader(model_, on_event);
  Status status = PostEventStream(ctx, request, limits_, [&](const SseEvent& event) { return reader.Read(event); });
  if (!status) {
    log::Printf("[Provider] Anthropic Stream: error: {}", status.error().message());
    return status;
  }
  log::Print("[Provider] Anthropic Stream: done");
  return Ok();
}

Status DecodeAnthropicStreamBody(std::string_view body, size_t piece, const std::string& model,
                                 const StreamCallback& on_event) {
  EventReader reader(model, on_event);
  return wire::FeedBody(body, piece, reader);
}

}  // namespace veltrano::agent
