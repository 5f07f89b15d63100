/*
 * Implements a streaming chat-completions client. BuildRequestBody serialises the conversation and
 * tools into the JSON request, and PostEventStream sends it and hands each server-sent event to a
 * ChunkReader. The reader turns chunks into text, tool-call, usage and done events through the
 * caller's callback. Tool calls are assembled across chunks by their index and announced as done
 * only when the reply finishes for tool calls. Stream emits usage and done after the transport
 * returns, only if a finish reason was seen, and retries once without stream_options for a user's
 * own server that refused it. DecodeOpenAIStreamBody runs the same reader over a body held in
 * memory.
 */
#include "agent/provider/openai_client.h"

#include <map>

#include "agent/provider/provider.h"
#include "agent/provider/stream_events.h"
#include "agent/provider/wire.h"
#include "base/gofmt.h"
#include "base/log.h"

namespace veltrano::agent {
namespace {

// Whether a request asks for the usage counts at the stream's end ("stream_options"), which
// some servers of one's own refuse.
enum class UsageRequest { kAsked, kLeftOut };

// Roles other than tool, user and assistant are dropped, so a "system" entry in messages never
// reaches the request; only system_prompt becomes the system message, placed first. A tool message
// becomes one "tool" message per result, each with the id of the call it answers. Assistant
// messages always carry content, even when it is empty.
std::string BuildRequestBody(const std::string& model, const std::string& system_prompt,
                             const std::vector<AgentMessage>& messages, const std::vector<ToolDef>& tools,
                             UsageRequest usage) {
  json::JsonWriter w;
  w.BeginObject();
  w.Key("model").String(model);
  w.Key("messages").BeginArray();
  if (!system_prompt.empty()) {
    w.BeginObject().Key("role").String("system").Key("content").String(system_prompt).EndObject();
  }
  for (const AgentMessage& message : messages) {
    if (message.Role == "tool") {
      for (const ToolResultMsg& result : message.ToolResults) {
        w.BeginObject().Key("role").String("tool");
        w.Key("tool_call_id").String(result.ToolCallId).Key("content").String(result.Content).EndObject();
      }
    } else if (message.Role == "user") {
      w.BeginObject().Key("role").String("user").Key("content").String(message.Text).EndObject();
    } else if (message.Role == "assistant") {
      w.BeginObject().Key("role").String("assistant").Key("content").String(message.Text);
      if (!message.ToolCalls.empty()) {
        w.Key("tool_calls").BeginArray();
        for (const ToolCallMsg& call : message.ToolCalls) {
          w.BeginObject().Key("id").String(call.Id).Key("type").String("function");
          w.Key("function").BeginObject().Key("name").String(call.Name).Key("arguments").String(call.Input);
          w.EndObject().EndObject();
        }
        w.EndArray();
      }
      w.EndObject();
    }
  }
  w.EndArray();
  // The API refuses an empty tool list, so none is sent at all.
  if (!tools.empty()) {
    w.Key("tools").BeginArray();
    for (const ToolDef& tool : tools) {
      w.BeginObject().Key("type").String("function").Key("function").BeginObject();
      w.Key("name").String(tool.Name).Key("description").String(tool.Description);
      // The schema goes in as already-serialised JSON; a null schema leaves "parameters" out.
      if (!tool.InputSchema.is_null()) w.Key("parameters").Raw(wire::Dump(tool.InputSchema));
      w.EndObject().EndObject();
    }
    w.EndArray();
  }
  w.Key("stream").Bool(true);
  // include_usage asks for the token counts at the end of the stream; kLeftOut is the retry for a
  // server that refused the parameter.
  if (usage == UsageRequest::kAsked) w.Key("stream_options").BeginObject().Key("include_usage").Bool(true).EndObject();
  w.EndObject();
  return std::move(w).str();
}

// One tool call gathered across chunks. id is fixed by the first piece for its index, name may be
// filled in by a later piece, and arguments is the concatenation of every arguments fragment.
struct ToolCallAccumulator {
  std::string id;
  std::string name;
  std::string arguments;
};

// Turns the stream's chunks into stream events; lives for one Stream call.
class ChunkReader {
 public:
  ChunkReader(const StreamCallback& on_event, ServerKind kind) : on_event_(on_event), kind_(kind) {}

  // Returns kStop on the [DONE] sentinel, an error for a chunk that is not a JSON object or that
  // carries an error, and kContinue otherwise.
  Result<StreamAction> Read(const SseEvent& event) {
    if (event.data == "[DONE]") return StreamAction::kStop;
    auto chunk = wire::ParseObject(event);
    if (!chunk) return chunk.error();
    // OpenRouter, among others, reports a failure of the upstream model inside the stream.
    if (const json::Json* error = wire::Member(*chunk, "error")) {
      // An empty error string counts as no error; any other error value, string or not, ends the
      // stream with its text.
      if (!error->is_string() || !error->get_ref<const std::string&>().empty()) {
        return Error(wire::StreamErrorText(*error));
      }
    }
    const json::Json* choices = wire::Member(*chunk, "choices");
    // For a service, counts are read only from chunks without a usable choice. For a user's own
    // server every chunk is checked, so counts riding on the last chunk with a choice are caught
    // too.
    bool no_choice = choices == nullptr || !choices->is_array() || choices->empty();
    // Some servers of one's own put the counts into the last chunk with a choice instead.
    if (no_choice || kind_ == ServerKind::kUserServer) ReadUsage(*chunk);
    if (no_choice) return StreamAction::kContinue;
    // Only the first choice is read; further choices in the same chunk are ignored.
    ReadChoice(choices->front());
    return StreamAction::kContinue;
  }

  bool finished() const { return finished_; }
  bool usage_seen() const { return usage_seen_; }
  int64_t input_tokens() const { return input_tokens_; }
  int64_t output_tokens() const { return output_tokens_; }

 private:
  // Counts are taken only when at least one is positive. A later chunk with zero or absent counts
  // neither overwrites earlier ones nor marks usage as seen, while a later positive pair replaces
  // them.
  void ReadUsage(const json::Json& chunk) {
    const json::Json* usage = wire::Member(chunk, "usage");
    if (usage == nullptr) return;
    int64_t prompt = wire::Integer(*usage, "prompt_tokens");
    int64_t completion = wire::Integer(*usage, "completion_tokens");
    if (prompt > 0 || completion > 0) {
      input_tokens_ = prompt;
      output_tokens_ = completion;
      usage_seen_ = true;
    }
  }

  void ReadChoice(const json::Json& choice) {
    const json::Json* delta = wire::Member(choice, "delta");
    if (delta != nullptr) {
      std::string_view content = wire::Text(*delta, "content");
      // Empty or null content produces no event.
      if (!content.empty()) on_event_(events::TextDelta(std::string(content)));
      const json::Json* pieces = wire::Member(*delta, "tool_calls");
      if (pieces != nullptr && pieces->is_array()) {
        for (const json::Json& piece : *pieces) ReadToolCallPiece(piece);
      }
    }
    // Any non-empty finish reason marks the reply finished, which is what lets Stream emit usage
    // and done. Only "tool_calls" also announces the gathered calls; after "stop" the calls were
    // started and streamed but no ToolCallDone follows.
    std::string_view finish_reason = wire::Text(choice, "finish_reason");
    if (finish_reason.empty()) return;
    log::Printf("[Provider] OpenAI Stream: finishReason={}", gofmt::Quote(finish_reason));
    finished_ = true;
    if (finish_reason != "tool_calls") return;
    // calls_ is ordered by index, so calls are announced in index order whatever order their
    // pieces arrived in.
    for (auto& [index, call] : calls_) {
      log::Printf("[Provider] OpenAI Stream: tool_call_done id={} name={}", call.id, gofmt::Quote(call.name));
      on_event_(events::ToolCallDone(call.id, call.name, call.arguments));
    }
  }

  // The first piece for an index opens the call and emits ToolCallStart, with an empty name if
  // none came yet. Its id, or "call_<index>" when absent (index 1 gives "call_1"), is kept for
  // good, so ids on later pieces are ignored. A later name is taken only while the stored one is
  // empty.
  void ReadToolCallPiece(const json::Json& piece) {
    int64_t index = wire::Integer(piece, "index");
    const json::Json* function = wire::Member(piece, "function");
    std::string_view name = function != nullptr ? wire::Text(*function, "name") : std::string_view();
    std::string_view arguments = function != nullptr ? wire::Text(*function, "arguments") : std::string_view();
    auto it = calls_.find(index);
    if (it == calls_.end()) {
      std::string id(wire::Text(piece, "id"));
      if (id.empty()) id = fmt::format("call_{}", index);
      it = calls_.emplace(index, ToolCallAccumulator{std::move(id), std::string(name), {}}).first;
      on_event_(events::ToolCallStart(it->second.id, it->second.name));
    } else if (it->second.name.empty() && !name.empty()) {
      it->second.name = name;
    }
    // Each non-empty fragment is appended for the final ToolCallDone and also passed on at once as
    // a delta.
    if (!arguments.empty()) {
      it->second.arguments.append(arguments);
      on_event_(events::ToolCallDelta(it->second.id, std::string(arguments)));
    }
  }

  // Held by reference, so the reader must not outlive the callback it was built with; a reader
  // local to one Stream or DecodeOpenAIStreamBody call meets this.
  const StreamCallback& on_event_;
  ServerKind kind_;
  std::map<int64_t, ToolCallAccumulator> calls_;  // by the stream's index
  bool finished_ = false;
  bool usage_seen_ = false;
  int64_t input_tokens_ = 0;
  int64_t output_tokens_ = 0;
};

// A server that does not know "stream_options" refuses the request with a 400 whose body
// names the parameter (llama.cpp and some gateways do).
bool RefusedStreamOptions(const HttpRefusal& refusal) {
  return refusal.status == 400 && refusal.body.find("stream_options") != std::string::npos;
}

}  // namespace

OpenAIClient::OpenAIClient(std::string base_url, std::string api_key, std::string model, HttpLimits limits,
                           ServerKind kind)
    : base_url_(std::move(base_url)),
      api_key_(std::move(api_key)),
      model_(std::move(model)),
      limits_(limits),
      kind_(kind) {}

Status OpenAIClient::Stream(const CancelContext& ctx, const std::string& system_prompt,
                            const std::vector<AgentMessage>& messages, const std::vector<ToolDef>& tools,
                            const StreamCallback& on_event) {
  log::Printf("[Provider] OpenAI Stream: model={} messages={} tools={}", gofmt::Quote(model_), messages.size(),
              tools.size());
  const bool user_server = kind_ == ServerKind::kUserServer;
  HttpStreamRequest request{
      .url = wire::JoinUrl(base_url_, "/chat/completions"),
      .headers = {"Content-Type: application/json", "Accept: text/event-stream"},
      .body = BuildRequestBody(model_, system_prompt, messages, tools, UsageRequest::kAsked),
      .secrets = {api_key_},
  };
  // A server of one's own may need no key; it then gets no Authorization header at all.
  if (!user_server || !api_key_.empty()) request.headers.insert(request.headers.begin(), "Authorization: Bearer " + api_key_);

  ChunkReader reader(on_event, kind_);
  auto read = [&](const SseEvent& event) { return reader.Read(event); };
  // Gives PostEventStream a place for the refused reply's status and body, which
  // RefusedStreamOptions inspects.
  HttpRefusal refusal;
  Status status = PostEventStream(ctx, request, limits_, read, &refusal);
  if (!status && user_server && RefusedStreamOptions(refusal)) {
    // A refused request streamed nothing, so the second one starts from a clean reader.
    log::Print("[Provider] OpenAI Stream: server refused stream_options, retrying without it");
    request.body = BuildRequestBody(model_, system_prompt, messages, tools, UsageRequest::kLeftOut);
    // The retry passes no refusal, so a second refusal is not retried and its status is returned
    // as is.
    status = PostEventStream(ctx, request, limits_, read);
  }
  // Usage and done depend only on a finish reason having been seen. They are sent even when the
  // transport fails after the finish, and never for a stream that ended without one, even when
  // that stream's status is Ok.
  if (reader.finished()) {
    // Without counts from the server, a server of one's own reports no usage rather than zeros.
    if (!user_server || reader.usage_seen()) {
      // Counts the server never sent stay 0, so a service reply without usage reports, for
      // example, 0/0 with the model's window.
      on_event(events::Usage(reader.input_tokens(), reader.output_tokens(), contextWindowForModel(model_)));
    }
    on_event(events::Done());
  }
  if (!status) {
    log::Printf("[Provider] OpenAI Stream: error: {}", status.error().message());
    return status;
  }
  log::Print("[Provider] OpenAI Stream: done");
  return Ok();
}

// A fresh reader per call, so no tool calls or counts carry over between bodies.
Status DecodeOpenAIStreamBody(std::string_view body, size_t piece, const StreamCallback& on_event, ServerKind kind) {
  ChunkReader reader(on_event, kind);
  return wire::FeedBody(body, piece, reader);
}

}  // namespace veltrano::agent
