/*
 * Turns the page's JSON chat request into a ChatRequest and gives every tool call of a
 * conversation an id of its own. DecodeJson resets the request, then reads each field in turn
 * through small decoders that return an error text, empty on success. Nested decoders prefix their
 * field name and index, so the first failure names its whole path. ToolCallIds keeps every id
 * given out; MakeToolCallIdsUnique claims one per assistant call and moves the results of the next
 * tool message to the new ids.
 */
#include "agent/chat.h"

#include <deque>
#include <map>
#include <string_view>

namespace veltrano::agent {
namespace {

// Reads a list field: each element through decode_one. A missing or null field leaves the
// list empty.
template <typename T, typename F>
std::string ReadList(const json::Json& obj, std::string_view name, std::vector<T>& out, F decode_one) {
  // Cleared first, so a missing field leaves the list empty even if `out` held items before.
  out.clear();
  const json::Json* field = json::FindField(obj, name);
  if (field == nullptr) return {};
  // A string, number or object in a list field fails; only null and a missing field count as
  // empty.
  if (!field->is_array()) return "field " + std::string(name) + ": expected a list";
  out.reserve(field->size());
  for (size_t i = 0; i < field->size(); ++i) {
    // Each element starts value-initialised, so a null element decodes to an empty record and is
    // still appended.
    T item{};
    std::string error = decode_one((*field)[i], item);
    // Errors nest their paths: a numeric id in the first call of the first message reads "field
    // messages[0]: field toolCalls[0]: field id: expected a string".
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
  // The three fields are read in this order; the first one that is not a string is the one
  // reported.
  for (auto [name, slot] : {std::pair{"id", &out.Id}, {"name", &out.Name}, {"input", &out.Input}}) {
    if (auto e = ReadStringField(value, name, *slot); !e.empty()) return e;
  }
  return {};
}

std::string DecodeToolResult(const json::Json& value, ToolResultMsg& out) {
  if (value.is_null()) return {};
  if (!value.is_object()) return "expected an object";
  // toolCallId is read before content, so a bad toolCallId is reported even when content is also
  // bad.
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

// Decodes contextTables elements; a null element becomes an empty table name rather than an error.
std::string DecodeText(const json::Json& value, std::string& out) {
  if (value.is_null()) return {};
  if (!value.is_string()) return "expected a string";
  out = value.get<std::string>();
  return {};
}

}  // namespace

std::string ToolCallIds::Claim(const std::string& id) {
  // An empty server id is claimed as "call".
  const std::string base = id.empty() ? "call" : id;
  // insert reports false when the id was already given out, in this turn or by an earlier call.
  if (used_.insert(base).second) return base;
  // Tries "<base>_2", "<base>_3", ... until one is free; a server id "call_0_2" taken by an
  // earlier renaming becomes "call_0_2_2".
  for (int n = 2;; ++n) {
    std::string candidate = base + "_" + std::to_string(n);
    if (used_.insert(candidate).second) return candidate;
  }
}

void MakeToolCallIdsUnique(std::vector<AgentMessage>& messages, ToolCallIds& ids) {
  for (size_t i = 0; i < messages.size(); ++i) {
    AgentMessage& message = messages[i];
    if (message.Role != "assistant" || message.ToolCalls.empty()) continue;
    // A deque per old id keeps repeats apart: two calls named "call_0" get their new ids queued in
    // call order.
    std::map<std::string, std::deque<std::string>> renamed;  // the old id's new ids, in call order
    for (ToolCallMsg& call : message.ToolCalls) {
      // Claimed in call order, so a call whose id is still free keeps it unchanged.
      std::string fresh = ids.Claim(call.Id);
      renamed[call.Id].push_back(fresh);
      call.Id = std::move(fresh);
    }
    // Only the message immediately after, and only if its role is "tool", has its results renamed.
    if (i + 1 >= messages.size() || messages[i + 1].Role != "tool") continue;
    for (ToolResultMsg& result : messages[i + 1].ToolResults) {
      auto it = renamed.find(result.ToolCallId);
      // A result naming no call of this message, or one more than its id has calls, keeps its old
      // id.
      if (it == renamed.end() || it->second.empty()) continue;
      // Results of a repeated id take the new ids in order: the calls "call_0", "call_0" renamed
      // to "call_0_2", "call_0_3" hand those to the first and second results.
      result.ToolCallId = std::move(it->second.front());
      it->second.pop_front();
    }
  }
}

std::string DecodeJson(const json::Json& value, ChatRequest& out) {
  // Reset first; on error the fields read before the failure stay filled.
  out = ChatRequest{};
  if (value.is_null()) return {};
  if (!value.is_object()) return "expected an object";
  if (auto e = ReadStringField(value, "sessionId", out.SessionId); !e.empty()) return e;
  // The tests show 7.0 reads as 7, while the text "7" fails.
  if (!json::ReadInt(value, "connectionId", out.ConnectionId)) return "field connectionId: expected an integer";
  if (auto e = ReadList(value, "messages", out.Messages, DecodeMessage); !e.empty()) return e;
  if (auto e = ReadStringField(value, "provider", out.Provider); !e.empty()) return e;
  if (auto e = ReadStringField(value, "model", out.Model); !e.empty()) return e;
  if (auto e = ReadStringField(value, "apiKey", out.APIKey); !e.empty()) return e;
  if (auto e = ReadList(value, "contextTables", out.ContextTables, DecodeText); !e.empty()) return e;
  // A missing key keeps the false default, so a page that never sends it still sees every approval
  // card.
  if (!json::ReadBool(value, "autoApproveReads", out.AutoApproveReads)) return "field autoApproveReads: expected a boolean";
  if (!json::ReadBool(value, "drawCharts", out.DrawCharts)) return "field drawCharts: expected a boolean";
  return {};
}

}  // namespace veltrano::agent
