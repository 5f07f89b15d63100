#pragma once

// Runs one LLMClient::Stream and keeps what it gave: each stream event in a short text form,
// for comparing whole sequences at a glance, and the final status.
//   text_delta:<text>   tool_call_start:<id>:<name>   tool_call_delta:<id>:<piece>
//   tool_call_done:<id>:<name>:<input>   usage:<input>/<output>/<window>   done

#include <string>
#include <vector>

#include "agent/chat.h"

namespace veltrano::testing {

inline std::string Describe(const agent::StreamEvent& e) {
  if (e.Type == "text_delta") return "text_delta:" + e.Text;
  if (e.Type == "tool_call_start") return "tool_call_start:" + e.ToolCallId + ":" + e.ToolName;
  if (e.Type == "tool_call_delta") return "tool_call_delta:" + e.ToolCallId + ":" + e.InputDelta;
  if (e.Type == "tool_call_done") return "tool_call_done:" + e.ToolCallId + ":" + e.ToolName + ":" + e.ToolInput;
  if (e.Type == "usage") {
    return "usage:" + std::to_string(e.InputTokens) + "/" + std::to_string(e.OutputTokens) + "/" +
           std::to_string(e.ContextWindow);
  }
  return e.Type;
}

struct StreamRun {
  std::vector<std::string> events;
  Status status;
  // The status's error text, empty on success.
  std::string error() const { return status ? std::string() : status.error().message(); }
};

inline StreamRun RunStream(agent::LLMClient& client, const std::vector<agent::AgentMessage>& messages,
                           const std::vector<agent::ToolDef>& tools = {}, const std::string& system_prompt = "",
                           const CancelContextPtr& ctx = CancelContext::NewRoot()) {
  StreamRun run;
  run.status = client.Stream(*ctx, system_prompt, messages, tools,
                             [&](const agent::StreamEvent& e) { run.events.push_back(Describe(e)); });
  return run;
}

inline std::vector<agent::AgentMessage> UserSays(std::string text) {
  return {agent::AgentMessage{"user", std::move(text), {}, {}}};
}

}  // namespace veltrano::testing
