#include "agent/chat.h"

#include <string_view>

namespace veltrano::agent {
namespace {

// Reads a list field: each element through decode_one. A missing or null field leaves the
// list empty.
template <typename T, typename F>
std::string ReadList(const json::Json& obj, std::string_view name, std::vector<T>& out, F decode_one) {
  out.clear();
  const json::Json* field = json::FindField(obj, name);
  if (field == nullptr) return {};
  if (!field->is_array()) return "field " + std::string(name) + ": expected a list";
  out.reserve(field->size());
  for (size_t i = 0; i < field->size(); ++i) {
    T item{};
    std::string error = decode_one((*field)[i], item);
    if (!error.empty()) return "field " + std::string(name) + "[" + std::to_string(i) + "]: " + error;
    out.push_back(std::move(item));
  }
  return {};
}

std::string ReadStringField(const json::Json& obj, std::string_view name, std::string& out) {
  if (!json::ReadString(obj, name, out)) return "field " + std::string(name) + ": expected a string";
  return {};
}

std::string DecodeToolCall(const json::Json& value, ToolCallMsg& out) {
  if (value.is_null()) return {};
  if (!value.is_object()) return "expected an object";
  for (auto [name, slot] : {std::pair{"id", &out.Id}, {"name", &out.Name}, {"input", &out.Input}}) {
    if (auto e = ReadStringField(value, name, *slot); !e.empty()) return e;
  }
  return {};
}

std::string DecodeToolResult(const json::Json& value, ToolResultMsg& out) {
  if (value.is_null()) return {};
  if (!value.is_object()) return "expected an object";
  if (auto e = ReadStringField(value, "toolCallId", out.ToolCallId); !e.empty()) return e;
  return ReadStringField(value, "content", out.Content);
}

std::string DecodeMessage(const json::Json& value, AgentMessage& out) {
  if (value.is_null()) return {};
  if (!value.is_object()) return "expected an object";
  if (auto e = ReadStringField(value, "role", out.Role); !e.empty()) return e;
  if (auto e = ReadStringField(value, "text", out.Text); !e.empty()) return e;
  if (auto e = ReadList(value, "toolCalls", out.ToolCalls, DecodeToolCall); !e.empty()) return e;
  return ReadList(value, "toolResults", out.ToolResults, DecodeToolResult);
}

std::string DecodeText(const json::Json& value, std::string& out) {
  if (value.is_null()) return {};
  if (!value.is_string()) return "expected a string";
  out = value.get<std::string>();
  return {};
}

}  // namespace

std::string DecodeJson(const json::Json& value, ChatRequest& out) {
  out = ChatRequest{};
  if (value.is_null()) return {};
  if (!value.is_object()) return "expected an object";
  if (auto e = ReadStringField(value, "sessionId", out.SessionId); !e.empty()) return e;
  if (!json::ReadInt(value, "connectionId", out.ConnectionId)) return "field connectionId: expected an integer";
  if (auto e = ReadList(value, "messages", out.Messages, DecodeMessage); !e.empty()) return e;
  if (auto e = ReadStringField(value, "provider", out.Provider); !e.empty()) return e;
  if (auto e = ReadStringField(value, "model", out.Model); !e.empty()) return e;
  if (auto e = ReadStringField(value, "apiKey", out.APIKey); !e.empty()) return e;
  if (auto e = ReadList(value, "contextTables", out.ContextTables, DecodeText); !e.empty()) return e;
  if (!json::ReadBool(value, "autoApproveReads", out.AutoApproveReads)) return "field autoApproveReads: expected a boolean";
  return {};
}

}  // namespace veltrano::agent
