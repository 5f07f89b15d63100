/*
 * Converts saved chats between the page's JSON, the in-memory structs and the text kept in the
 * store, and prepares them for saving. Page JSON comes in through DecodeJson and goes out through
 * EncodeJson. The message list alone is stored through MessagesToJson and read back through
 * MessagesFromJson. Both directions use WriteMessages and ReadMessages, so the page and the store
 * share one layout for messages and parts. ShortenLargeOutputs cuts oversized tool outputs and
 * SearchText builds the lower-cased text for history search; readers return the first bad field as
 * an error text, empty on success, numbering messages and parts from 1.
 */
#include "db/saved_chat.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace veltrano::db {
namespace {

std::string Dump(const json::Json& value) {
  // Compact text with non-ASCII kept as is; invalid UTF-8 is replaced instead of making dump
  // throw, so measuring or writing an output does not fail on bad bytes.
  return value.dump(-1, ' ', false, json::Json::error_handler_t::replace);
}

// Cuts text at a character boundary at most max bytes in.
std::string_view CutAt(std::string_view text, size_t max) {
  if (text.size() <= max) return text;
  size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

// Binary megabytes with one decimal: 1572864 bytes gives "1.5 MB".
std::string Megabytes(size_t bytes) { return fmt::format("{:.1f} MB", static_cast<double>(bytes) / (1024 * 1024)); }

void ShortenOutput(SavedChatPart& part) {
  if (part.Output.is_null()) return;
  std::string whole = Dump(part.Output);
  // The limit applies to the dumped JSON text, so quotes and escapes count toward it.
  if (whole.size() <= kMaxSavedToolOutput) return;
  if (part.Output.is_array()) {
    // Rows stay rows, so the result table still draws; as many leading ones as fit.
    json::Json kept = json::Json::array();
    size_t used = 2;  // the brackets
    for (const json::Json& item : part.Output) {
      // Each item costs its JSON text plus a comma unless it is the first, so used tracks the kept
      // array's text length: items 1 and 22 give 2 + 1 + 3 = 6, the size of [1,22].
      size_t size = Dump(item).size() + (kept.empty() ? 0 : 1);
      // Stops at the first item that does not fit, so only a leading run is kept even when later
      // items are smaller.
      if (used + size > kMaxSavedToolOutput) break;
      used += size;
      kept.push_back(item);
    }
    part.OutputNote = fmt::format("Output shortened when the chat was saved: the first {} of {} rows are kept ({} in all, above the 1 MB limit).",
                                  kept.size(), part.Output.size(), Megabytes(whole.size()));
    part.Output = std::move(kept);
    return;
  }
  // A string is cut by its own bytes; any other value, such as an object or a number, is replaced
  // by its JSON text, cut, so Output becomes a string.
  const std::string& text = part.Output.is_string() ? part.Output.get_ref<const std::string&>() : whole;
  // kept is copied out before Output is reassigned, because text may refer into Output's own
  // string.
  std::string kept(CutAt(text, kMaxSavedToolOutput));
  part.OutputNote = fmt::format("Output shortened when the chat was saved: the first 1 MB of {} is kept.",
                                Megabytes(text.size()));
  part.Output = std::move(kept);
}

void AppendLower(std::string& out, std::string_view text) {
  // The cast to unsigned char keeps bytes above 127 from reaching std::tolower as negative values.
  for (char c : text) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
}

// ---- JSON ---------------------------------------------------------------------------------

void WritePart(json::JsonWriter& w, const SavedChatPart& part) {
  w.BeginObject();
  w.Key("type").String(part.Type);
  // Text parts carry only type, text and state; every other type is written as a tool call.
  if (part.Type == "text") {
    w.Key("text").String(part.Text);
    w.Key("state").String(part.State);
  } else {
    w.Key("toolCallId").String(part.ToolCallId);
    w.Key("toolName").String(part.ToolName);
    w.Key("state").String(part.State);
    w.Key("input").Raw(Dump(part.Input));
    // Input and output go in as raw JSON, so a missing value appears as null and a structured
    // result stays structured.
    w.Key("output").Raw(Dump(part.Output));
    w.Key("errorText").String(part.ErrorText);
    if (!part.OutputNote.empty()) w.Key("outputNote").String(part.OutputNote);
  }
  w.EndObject();
}

void WriteMessages(json::JsonWriter& w, const std::vector<SavedChatMessage>& messages) {
  // An empty list is written as null, and ReadMessages takes null back as an empty list.
  if (messages.empty()) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const SavedChatMessage& message : messages) {
    w.BeginObject();
    w.Key("id").String(message.Id);
    w.Key("role").String(message.Role);
    w.Key("parts");
    if (message.Parts.empty()) {
      w.Null();
    } else {
      w.BeginArray();
      for (const SavedChatPart& part : message.Parts) WritePart(w, part);
      w.EndArray();
    }
    // Model and stopped are written only when they differ from their defaults.
    if (!message.Model.empty()) w.Key("model").String(message.Model);
    if (message.Stopped) w.Key("stopped").Bool(true);
    w.EndObject();
  }
  w.EndArray();
}

// A JSON member kept as it stands (input and output are whatever the tool gave).
json::Json ValueField(const json::Json& obj, std::string_view name) {
  const json::Json* value = json::FindField(obj, name);
  return value != nullptr ? *value : json::Json();
}

std::string ReadPart(const json::Json& value, SavedChatPart& part) {
  // Reading stops at the first field that fails, and part may then hold the fields read before it.
  if (!value.is_object()) return "expected an object";
  if (!json::ReadString(value, "type", part.Type)) return "field type: expected a string";
  if (!json::ReadString(value, "text", part.Text)) return "field text: expected a string";
  if (!json::ReadString(value, "state", part.State)) return "field state: expected a string";
  if (!json::ReadString(value, "toolCallId", part.ToolCallId)) return "field toolCallId: expected a string";
  if (!json::ReadString(value, "toolName", part.ToolName)) return "field toolName: expected a string";
  if (!json::ReadString(value, "errorText", part.ErrorText)) return "field errorText: expected a string";
  if (!json::ReadString(value, "outputNote", part.OutputNote)) return "field outputNote: expected a string";
  part.Input = ValueField(value, "input");
  part.Output = ValueField(value, "output");
  return {};
}

std::string ReadMessage(const json::Json& value, SavedChatMessage& message) {
  if (!value.is_object()) return "expected an object";
  if (!json::ReadString(value, "id", message.Id)) return "field id: expected a string";
  if (!json::ReadString(value, "role", message.Role)) return "field role: expected a string";
  if (!json::ReadString(value, "model", message.Model)) return "field model: expected a string";
  if (!json::ReadBool(value, "stopped", message.Stopped)) return "field stopped: expected a boolean";
  const json::Json* parts = json::FindField(value, "parts");
  // A message without parts is accepted with an empty Parts list.
  if (parts == nullptr) return {};
  if (!parts->is_array()) return "field parts: expected a list";
  for (size_t i = 0; i < parts->size(); ++i) {
    SavedChatPart part;
    if (std::string error = ReadPart((*parts)[i], part); !error.empty()) {
      // Numbered from 1: a bad type in the second part reads "part 2: field type: expected a
      // string".
      return fmt::format("part {}: {}", i + 1, error);
    }
    message.Parts.push_back(std::move(part));
  }
  return {};
}

std::string ReadMessages(const json::Json& value, std::vector<SavedChatMessage>& out) {
  // out is cleared first; after an error it keeps the messages read before the bad one.
  out.clear();
  if (value.is_null()) return {};
  if (!value.is_array()) return "expected a list";
  for (size_t i = 0; i < value.size(); ++i) {
    SavedChatMessage message;
    if (std::string error = ReadMessage(value[i], message); !error.empty()) {
      return fmt::format("message {}: {}", i + 1, error);
    }
    out.push_back(std::move(message));
  }
  return {};
}

}  // namespace

void ShortenLargeOutputs(SavedChat& chat) {
  for (SavedChatMessage& message : chat.Messages) {
    for (SavedChatPart& part : message.Parts) ShortenOutput(part);
  }
}

// Label first, then each non-empty text part on its own line, with tool parts skipped: label
// "Sales" with texts "Hi" and "Top 5" gives "sales", "hi" and "top 5" joined by newlines.
std::string SearchText(const SavedChat& chat) {
  std::string out;
  AppendLower(out, chat.Label);
  for (const SavedChatMessage& message : chat.Messages) {
    for (const SavedChatPart& part : message.Parts) {
      if (part.Type != "text" || part.Text.empty()) continue;
      out.push_back('\n');
      AppendLower(out, part.Text);
    }
  }
  return out;
}

std::string MessagesToJson(const std::vector<SavedChatMessage>& messages) {
  json::JsonWriter w;
  WriteMessages(w, messages);
  return std::move(w).str();
}

bool MessagesFromJson(std::string_view text, std::vector<SavedChatMessage>& out) {
  // Parsing without exceptions yields a discarded value on bad text. In that case the function
  // returns false and leaves out as it was.
  json::Json parsed = json::Json::parse(text, nullptr, /*allow_exceptions=*/false);
  return !parsed.is_discarded() && ReadMessages(parsed, out).empty();
}

std::string DecodeJson(const json::Json& value, SavedChat& out) {
  // out is reset first, so a null value or an early error leaves an empty or partial chat rather
  // than the previous one.
  out = SavedChat{};
  if (value.is_null()) return {};
  if (!value.is_object()) return "expected an object";
  if (!json::ReadString(value, "id", out.Id)) return "field id: expected a string";
  if (!json::ReadInt(value, "connectionId", out.ConnectionId)) return "field connectionId: expected an integer";
  if (!json::ReadString(value, "label", out.Label)) return "field label: expected a string";
  if (const json::Json* messages = json::FindField(value, "messages")) {
    if (std::string error = ReadMessages(*messages, out.Messages); !error.empty()) {
      return "field messages: " + error;
    }
  }
  if (const json::Json* usage = json::FindField(value, "usage")) {
    if (!usage->is_object()) return "field usage: expected an object";
    ChatUsage u;
    if (!json::ReadInt(*usage, "inputTokens", u.InputTokens) || !json::ReadInt(*usage, "outputTokens", u.OutputTokens) ||
        !json::ReadInt(*usage, "contextWindow", u.ContextWindow)) {
      return "field usage: expected integers";
    }
    // Usage is set only after all three counts have been read.
    out.Usage = u;
  }
  // The times are the store's to set.
  return {};
}

void EncodeJson(json::JsonWriter& w, const SavedChat& chat) {
  w.BeginObject();
  w.Key("id").String(chat.Id);
  w.Key("connectionId").Int(chat.ConnectionId);
  w.Key("label").String(chat.Label);
  w.Key("messages");
  WriteMessages(w, chat.Messages);
  w.Key("usage");
  // A chat without a usage report writes usage as null.
  if (chat.Usage) {
    w.BeginObject();
    w.Key("inputTokens").Int(chat.Usage->InputTokens);
    w.Key("outputTokens").Int(chat.Usage->OutputTokens);
    w.Key("contextWindow").Int(chat.Usage->ContextWindow);
    w.EndObject();
  } else {
    w.Null();
  }
  w.Key("createdAt").Int(chat.CreatedAt);
  w.Key("updatedAt").Int(chat.UpdatedAt);
  w.EndObject();
}

void EncodeJson(json::JsonWriter& w, const SavedChatSummary& summary) {
  w.BeginObject();
  w.Key("id").String(summary.Id);
  w.Key("connectionId").Int(summary.ConnectionId);
  w.Key("label").String(summary.Label);
  w.Key("messageCount").Int(summary.MessageCount);
  w.Key("createdAt").Int(summary.CreatedAt);
  w.Key("updatedAt").Int(summary.UpdatedAt);
  w.EndObject();
}

void EncodeJson(json::JsonWriter& w, const std::vector<SavedChatSummary>& list) {
  if (list.empty()) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const SavedChatSummary& summary : list) EncodeJson(w, summary);
  w.EndArray();
}

}  // namespace veltrano::db
