#pragma once

// The records of a chat turn and the one interface between the agent loop and the model
// providers. The page sends the whole conversation with every turn (ChatRequest); a provider
// client streams the model's reply as provider-neutral StreamEvents; the loop reports what
// it does to the page as "chat:" events.

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/json.h"
#include "base/result.h"

namespace veltrano::agent {

// One tool call the model made, as an assistant message carries it.
struct ToolCallMsg {
  std::string Id;     // the provider's tool-call id
  std::string Name;   // one of the four tool names
  std::string Input;  // the arguments as JSON text; may be empty
};

// The result of one tool call, as a "tool" message carries it.
struct ToolResultMsg {
  std::string ToolCallId;
  std::string Content;  // what the model is shown
};

struct AgentMessage {
  std::string Role;  // "user", "assistant" or "tool"; clients skip any other role
  std::string Text;
  std::vector<ToolCallMsg> ToolCalls;      // assistant messages
  std::vector<ToolResultMsg> ToolResults;  // tool messages: one per call of the assistant message before
};

// The tool call ids of one model request, each given out once. A provider matches a result
// to its call by id, and some OpenAI-compatible servers number their calls afresh in every
// reply ("call_0", "call_1", ...), so one conversation can hold the same id twice; the model
// would then be told one call's result as another's. A repeat gets the first free
// "<id>_2", "<id>_3", ..., so the same conversation is always renamed the same way.
class ToolCallIds {
 public:
  // The id to use for a call the server named `id`: `id` itself while it is still free.
  std::string Claim(const std::string& id);

 private:
  std::set<std::string> used_;
};

// Gives every tool call of the conversation an id of its own, claimed from `ids`, and has
// the results of the "tool" message after each assistant message follow their calls (the
// results of a repeated id are matched to its calls in order).
void MakeToolCallIdsUnique(std::vector<AgentMessage>& messages, ToolCallIds& ids);

// The argument of StartChat.
struct ChatRequest {
  std::string SessionId;  // the page's chat id, echoed in every event of the turn
  int64_t ConnectionId = 0;
  std::vector<AgentMessage> Messages;  // oldest first, ending with the new user message
  std::string Provider;                // "anthropic", "openai", "moonshot" or "openrouter"
  std::string Model;
  std::string APIKey;  // never logged
  std::vector<std::string> ContextTables;
  // run_query calls of this turn run without an approval card (still read-only and still
  // shown as tool rows); run_mutation always asks.
  bool AutoApproveReads = false;
  // The user lets the agent draw charts: the turn offers draw_chart and says when to use it.
  bool DrawCharts = false;
};

// Fills the request from the page's JSON object, keys matched without regard to letter case;
// unknown keys are ignored and missing or null keys leave fields empty. Returns an error
// text, empty on success.
std::string DecodeJson(const json::Json& value, ChatRequest& out);

// The description of one tool offered to the model.
struct ToolDef {
  std::string Name;
  std::string Description;
  json::Json InputSchema;  // a JSON Schema object: "type", "properties", "required"
};

// One normalised event of a streaming model reply. Fields not used by a type stay empty.
struct StreamEvent {
  std::string Type;  // "text_delta", "tool_call_start", "tool_call_delta", "tool_call_done", "usage", "done"
  std::string Text;
  std::string ToolCallId;
  std::string ToolName;
  std::string InputDelta;
  std::string ToolInput;
  std::string ErrorMessage;  // reserved; clients report failures as Stream's result
  int64_t InputTokens = 0;
  int64_t OutputTokens = 0;
  int64_t ContextWindow = 0;
};

using StreamCallback = std::function<void(const StreamEvent&)>;

// A streaming client of one model provider, made anew for every turn.
class LLMClient {
 public:
  virtual ~LLMClient() = default;

  // Sends one streaming request made of the system prompt (sent only when non-empty), the
  // conversation and the tool definitions, and calls on_event for every stream event,
  // synchronously on the calling thread and in the order the provider sent them. Returns
  // once the stream has ended: no error when it ended normally, else the error of the
  // request or of the stream. Events delivered before a failure stand. When ctx ends the
  // request is abandoned and Stream returns an error.
  virtual Status Stream(const CancelContext& ctx, const std::string& system_prompt,
                        const std::vector<AgentMessage>& messages, const std::vector<ToolDef>& tools,
                        const StreamCallback& on_event) = 0;
};

}  // namespace veltrano::agent
