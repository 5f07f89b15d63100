#pragma once

// A chat as the page shows it, kept in the connection store so that it outlives the window.
// Only the fields below are kept: whatever else the page's record carries is dropped on the
// way in, so nothing but the conversation itself (never an API key) reaches the file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace veltrano::db {

// A tool output whose JSON text is larger than this is kept shortened, with a note.
inline constexpr size_t kMaxSavedToolOutput = 1024 * 1024;

// One part of a message: a text, or a tool call with its input and its outcome.
struct SavedChatPart {
  std::string Type;   // "text", or "tool-" followed by the tool's name
  std::string Text;   // text parts
  std::string State;  // as the page had it ("done", "output-available", "error", ...)
  std::string ToolCallId;
  std::string ToolName;
  json::Json Input;   // the decoded arguments (null when none)
  json::Json Output;  // the decoded result, or its raw text (null when none)
  std::string ErrorText;
  std::string OutputNote;  // says so when Output was shortened for saving
};

struct SavedChatMessage {
  std::string Id;
  std::string Role;  // "user" or "assistant"
  std::vector<SavedChatPart> Parts;
  std::string Model;     // the display name of the model that answered
  bool Stopped = false;  // the user stopped this answer
};

struct ChatUsage {
  int64_t InputTokens = 0;
  int64_t OutputTokens = 0;
  int64_t ContextWindow = 0;
};

struct SavedChat {
  std::string Id;  // the chat's own id (the page's chat session id)
  int64_t ConnectionId = 0;
  std::string Label;
  std::vector<SavedChatMessage> Messages;
  std::optional<ChatUsage> Usage;  // the last usage report, when there was one
  int64_t CreatedAt = 0;           // Unix milliseconds, set by the store
  int64_t UpdatedAt = 0;
};

// One row of the history list.
struct SavedChatSummary {
  std::string Id;
  int64_t ConnectionId = 0;
  std::string Label;
  int64_t MessageCount = 0;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
};

// Shortens every tool output above kMaxSavedToolOutput bytes of JSON text: a list keeps as
// many leading items as fit, anything else becomes its text cut at a character boundary.
// Each shortened part gets an OutputNote saying what was kept.
void ShortenLargeOutputs(SavedChat& chat);

// The chat's label and message texts, lower-cased (ASCII), for the history's search.
std::string SearchText(const SavedChat& chat);

// The messages as the JSON text the store keeps, and back.
std::string MessagesToJson(const std::vector<SavedChatMessage>& messages);
bool MessagesFromJson(std::string_view text, std::vector<SavedChatMessage>& out);

// ---- the page's JSON ----------------------------------------------------------------------
std::string DecodeJson(const json::Json& value, SavedChat& out);
void EncodeJson(json::JsonWriter& w, const SavedChat& chat);
void EncodeJson(json::JsonWriter& w, const SavedChatSummary& summary);
// An empty list is written as null.
void EncodeJson(json::JsonWriter& w, const std::vector<SavedChatSummary>& list);

}  // namespace veltrano::db
