#include "agent/provider/anthropic_client.h"

#include <gtest/gtest.h>

#include "support/fake_provider.h"
#include "support/log_capture.h"
#include "support/stream_recorder.h"

namespace veltrano::agent {
namespace {

using json::Json;
using testing::RunStream;
using testing::UserSays;
using Events = std::vector<std::string>;

constexpr char kKey[] = "sk-ant-test-0123456789";

class AnthropicClientTest : public testing::FakeProviderTest {
 protected:
  AnthropicClient Client(std::string model = "claude-sonnet-4-5") {
    return AnthropicClient(fake_->AnthropicBase(), kKey, std::move(model));
  }
};

TEST_F(AnthropicClientTest, TextReplyStreamsDeltasThenUsageAndDone) {
  testing::LogCapture logs;
  fake_->Queue({{"text", "Hello there"}, {"usage", {{"input", 21}, {"output", 9}}}});
  auto client = Client();
  auto run = RunStream(client, UserSays("hi"));
  ASSERT_TRUE(run.status) << run.error();
  EXPECT_EQ(run.events, (Events{"text_delta:Hello ", "text_delta:there", "usage:21/9/200000", "done"}));
  EXPECT_EQ(testing::Messages(logs), (std::vector<std::string>{
                                         R"([Provider] Anthropic Stream: model="claude-sonnet-4-5" messages=1 tools=0)",
                                         "[Provider] Anthropic Stream: message_stop",
                                         "[Provider] Anthropic Stream: done",
                                     }));
}

TEST_F(AnthropicClientTest, TextThenToolUse) {
  testing::LogCapture logs;
  fake_->Queue({{"text", "Let me look."},
                {"tool_calls", {{{"name", "run_query"}, {"id", "toolu_1"}, {"input", {{"sql", "SELECT 1"}}}}}},
                {"usage", {{"input", 5}, {"output", 6}}}});
  auto client = Client("kimi-k2");
  auto run = RunStream(client, UserSays("go"));
  ASSERT_TRUE(run.status) << run.error();
  EXPECT_EQ(run.events, (Events{
                            "text_delta:Let ",
                            "text_delta:me ",
                            "text_delta:look.",
                            "tool_call_start:toolu_1:run_query",
                            "tool_call_delta:toolu_1:{\"sql\":\"S",
                            "tool_call_delta:toolu_1:ELECT 1\"}",
                            "tool_call_done:toolu_1:run_query:{\"sql\":\"SELECT 1\"}",
                            "usage:5/6/128000",
                            "done",
                        }));
  EXPECT_TRUE(logs.Contains(R"([Provider] Anthropic Stream: tool_call_start id=toolu_1 name="run_query")"));
  EXPECT_TRUE(logs.Contains(
      R"([Provider] Anthropic Stream: tool_call_done id=toolu_1 name="run_query" input="{\"sql\":\"SELECT 1\"}")"));
}

TEST_F(AnthropicClientTest, AToolUseWithoutInputIsDoneWithEmptyInput) {
  fake_->Queue({{"tool_calls", {{{"name", "list_tables"}, {"id", "toolu_2"}, {"input", ""}}}}});
  auto client = Client();
  auto run = RunStream(client, UserSays("go"));
  ASSERT_TRUE(run.status) << run.error();
  EXPECT_EQ(run.events, (Events{"tool_call_start:toolu_2:list_tables",
                                "tool_call_done:toolu_2:list_tables:", "usage:0/0/200000", "done"}));
}

TEST_F(AnthropicClientTest, ReadsEventsByTheirTypeAndPassesOverOthers) {
  // Events named only in their data, a ping, an unknown event and an unknown delta kind;
  // the usage counts follow message_start and the last message_delta.
  fake_->Queue(
      {{"events",
        Json::array({
            R"(data: {"type":"message_start","message":{"usage":{"input_tokens":40,"output_tokens":2}}})"
            "\n\n",
            ": keep-alive\n\n",
            {{"data", {{"type", "ping"}}}},
            {{"event", "future_event"}, {"data", "not even json"}},
            {{"data", {{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}}}}}},
            {{"data", {{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", ""}}}}}},
            {{"data", {{"type", "content_block_delta"}, {"delta", {{"type", "thinking_delta"}, {"thinking", "hm"}}}}}},
            {{"data", {{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", "Hi"}}}}}},
            {{"data", {{"type", "content_block_stop"}, {"index", 0}}}},
            {{"data", {{"type", "message_delta"}, {"usage", {{"output_tokens", 10}}}}}},
            {{"data", {{"type", "message_delta"}, {"usage", {{"output_tokens", 12}}}}}},
            {{"data", {{"type", "message_stop"}}}},
        })}});
  auto client = Client();
  auto run = RunStream(client, UserSays("go"));
  ASSERT_TRUE(run.status) << run.error();
  EXPECT_EQ(run.events, (Events{"text_delta:", "text_delta:Hi", "usage:40/12/200000", "done"}));
}

TEST_F(AnthropicClientTest, SendsTheConversationToolsAndHeadersAsTheApiExpects) {
  fake_->Queue({{"text", "ok"}});
  std::vector<AgentMessage> conversation = {
      {"user", "Which tables?", {}, {}},
      {"assistant",
       "Looking.",
       {{"toolu_a", "list_tables", ""}, {"toolu_b", "run_query", R"({"sql":"SELECT 1"})"}},
       {}},
      {"tool", "", {}, {{"toolu_a", "users"}, {"toolu_b", "[]"}}},
      {"assistant", "", {{"toolu_c", "run_query", "{\"sql\": tru"}}, {}},
      {"tool", "", {}, {{"toolu_c", "bad input"}}},
      {"system", "ignored", {}, {}},
      {"assistant", "", {}, {}},
      {"user", "", {}, {}},
  };
  std::vector<ToolDef> tools = {
      {"list_tables", "List all tables", Json{{"type", "object"}, {"properties", Json::object()}}},
      {"run_query", "Run a SELECT",
       Json{{"type", "object"}, {"properties", {{"sql", {{"type", "string"}}}}}, {"required", {"sql", 7, "limit"}}}},
      {"odd", "", Json{{"type", "object"}, {"required", "sql"}}},
  };
  auto client = Client();
  auto run = RunStream(client, conversation, tools, "You help with databases.");
  ASSERT_TRUE(run.status) << run.error();

  Json requests = fake_->Requests(1);
  ASSERT_EQ(requests.size(), 1u);
  const Json& request = requests[0];
  EXPECT_EQ(request["path"], "/v1/messages");
  EXPECT_EQ(request["headers"]["x-api-key"], kKey);
  EXPECT_EQ(request["headers"]["anthropic-version"], "2023-06-01");
  EXPECT_EQ(request["headers"]["content-type"], "application/json");
  EXPECT_FALSE(request["headers"].contains("authorization"));
  Json expected = Json::parse(R"({
    "model": "claude-sonnet-4-5",
    "max_tokens": 4096,
    "system": [{"type": "text", "text": "You help with databases."}],
    "messages": [
      {"role": "user", "content": [{"type": "text", "text": "Which tables?"}]},
      {"role": "assistant", "content": [
        {"type": "text", "text": "Looking."},
        {"type": "tool_use", "id": "toolu_a", "name": "list_tables", "input": {}},
        {"type": "tool_use", "id": "toolu_b", "name": "run_query", "input": {"sql": "SELECT 1"}}]},
      {"role": "user", "content": [
        {"type": "tool_result", "tool_use_id": "toolu_a", "is_error": false, "content": [{"type": "text", "text": "users"}]},
        {"type": "tool_result", "tool_use_id": "toolu_b", "is_error": false, "content": [{"type": "text", "text": "[]"}]}]},
      {"role": "assistant", "content": [{"type": "tool_use", "id": "toolu_c", "name": "run_query", "input": null}]},
      {"role": "user", "content": [
        {"type": "tool_result", "tool_use_id": "toolu_c", "is_error": false, "content": [{"type": "text", "text": "bad input"}]}]},
      {"role": "assistant", "content": []},
      {"role": "user", "content": [{"type": "text", "text": ""}]}
    ],
    "tools": [
      {"name": "list_tables", "description": "List all tables", "input_schema": {"type": "object", "properties": {}}},
      {"name": "run_query", "description": "Run a SELECT",
       "input_schema": {"type": "object", "properties": {"sql": {"type": "string"}}, "required": ["sql", "limit"]}},
      {"name": "odd", "description": "", "input_schema": {"type": "object"}}
    ],
    "stream": true
  })");
  EXPECT_EQ(request["json"], expected) << request["json"].dump(2);
}

TEST_F(AnthropicClientTest, LeavesOutAnEmptySystemPromptAndAnEmptyToolList) {
  fake_->Queue({{"text", "ok"}});
  auto client = Client();
  ASSERT_TRUE(RunStream(client, UserSays("hi")).status);
  Json body = fake_->Requests(1)[0]["json"];
  EXPECT_FALSE(body.contains("system"));
  EXPECT_FALSE(body.contains("tools"));
}

TEST_F(AnthropicClientTest, AnErrorEventEndsTheStreamWithItsMessage) {
  testing::LogCapture logs;
  fake_->Queue({{"text", "partial answer"}, {"stream_error", "Overloaded"}});
  auto client = Client();
  auto run = RunStream(client, UserSays("go"));
  EXPECT_EQ(run.error(), "Overloaded");
  EXPECT_EQ(run.events, (Events{"text_delta:partial ", "text_delta:answer"}));
  EXPECT_TRUE(logs.Contains("[Provider] Anthropic Stream: error: Overloaded"));
}

TEST_F(AnthropicClientTest, AStreamThatEndsWithoutMessageStopGivesNoUsageOrDone) {
  fake_->Queue({{"events",
                 Json::array({
                     {{"data", {{"type", "message_start"}, {"message", {{"usage", {{"input_tokens", 1}}}}}}}},
                     {{"data", {{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", "Hi"}}}}}},
                 })}});
  auto client = Client();
  auto run = RunStream(client, UserSays("go"));
  ASSERT_TRUE(run.status) << run.error();
  EXPECT_EQ(run.events, (Events{"text_delta:Hi"}));
}

TEST_F(AnthropicClientTest, AnHttpErrorCarriesTheServicesMessage) {
  fake_->Queue({{"status", 401}, {"message", "invalid x-api-key"}, {"type", "authentication_error"}});
  auto client = Client();
  auto run = RunStream(client, UserSays("go"));
  EXPECT_EQ(run.error(), "POST " + fake_->AnthropicBase() + "/v1/messages: HTTP 401: invalid x-api-key");
  EXPECT_TRUE(run.events.empty());
}

TEST_F(AnthropicClientTest, ACutStreamIsAnErrorAndKeepsWhatArrived) {
  fake_->Queue({{"tool_calls", {{{"name", "run_query"}, {"id", "toolu_9"}, {"input", {{"sql", "SELECT 1"}}}}}},
                {"cut_after", 4}});
  auto client = Client();
  auto run = RunStream(client, UserSays("go"));
  EXPECT_FALSE(run.status);
  EXPECT_EQ(run.events, (Events{"tool_call_start:toolu_9:run_query", "tool_call_delta:toolu_9:{\"sql\":\"S"}));
}

}  // namespace
}  // namespace veltrano::agent
