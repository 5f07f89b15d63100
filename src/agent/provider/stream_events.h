/*
 * Helpers that build StreamEvent values, each setting Type to a fixed string and filling only the
 * fields that type uses. The remaining fields keep StreamEvent's defaults.
 */
#pragma once

// The stream events the provider clients send, each with just the fields its type fills.

#include <cstdint>
#include <string>

#include "agent/chat.h"

namespace veltrano::agent::events {

inline StreamEvent TextDelta(std::string text) {
  StreamEvent e;
  e.Type = "text_delta";
  e.Text = std::move(text);
  return e;
}

inline StreamEvent ToolCallStart(std::string id, std::string name) {
  StreamEvent e;
  e.Type = "tool_call_start";
  e.ToolCallId = std::move(id);
  e.ToolName = std::move(name);
  return e;
}

// Carries one piece of a tool call's input, keyed by the call id.
inline StreamEvent ToolCallDelta(std::string id, std::string piece) {
  StreamEvent e;
  e.Type = "tool_call_delta";
  e.ToolCallId = std::move(id);
  e.InputDelta = std::move(piece);
  return e;
}

// Carries the finished call's id, its name and its whole input text.
inline StreamEvent ToolCallDone(std::string id, std::string name, std::string input) {
  StreamEvent e;
  e.Type = "tool_call_done";
  e.ToolCallId = std::move(id);
  e.ToolName = std::move(name);
  e.ToolInput = std::move(input);
  return e;
}

inline StreamEvent Usage(int64_t input_tokens, int64_t output_tokens, int64_t context_window) {
  StreamEvent e;
  e.Type = "usage";
  e.InputTokens = input_tokens;
  e.OutputTokens = output_tokens;
  e.ContextWindow = context_window;
  return e;
}

// Sets only Type; every other field keeps its default.
inline StreamEvent Done() {
  StreamEvent e;
  e.Type = "done";
  return e;
}

}  // namespace veltrano::agent::events
