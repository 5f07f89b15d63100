/*
 * Tests OpenAIClient against the fake provider. It checks the JSON body and headers sent, and the
 * events produced for text, interleaved tool-call pieces, several choices, a missing finish
 * reason, error chunks, malformed JSON, HTTP errors, cut streams and writes split mid-character.
 * Replies are queued on the fake, and RunStream records each event as a string such as
 * "text_delta:..." or "usage:in/out/window". Chunk and ToolPiece build raw chunks where a test
 * needs exact control of the stream.
 */
#include "agent/provider/openai_client.h"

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

// The bearer token; the request test checks it reaches the Authorization header unchanged.
constexpr char kKey[] = "sk-test-0123456789abcdef";

// One schema with empty properties and one with a required parameter, so both are checked to pass
// through whole as "parameters".
std::vector<ToolDef> TwoTools() {
  return {
      {"list_tables", "List all tables", Json{{"type", "object"}, {"properties", Json::object()}}},
      {"run_query", "Run a SELECT",
       Json{{"type", "object"},
            {"properties", {{"sql", {{"type", "string"}, {"description", "the query"}}}}},
            {"required", {"sql"}}}},
  };
}

class OpenAIClientTest : public testing::FakeProviderTest {
 protected:
  OpenAIClient Client(std::string model = "gpt-4o") {
    return OpenAIClient(fake_->OpenAIBase(), kKey, std::move(model));
  }
  // One raw chunk with a single choice.
  static Json Chunk(Json delta, Json finish = nullptr) {
    return Json{
        {"data", Json{{"object", "chat.completion.chunk"},
                      {"choices", Json::array({{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}})}}}};
  }
  // Writes the index into fields and wraps them as the single entry of a tool_calls delta;
  // ToolPiece(1, {...}) yields {"tool_calls":[{...,"index":1}]}.
  static Json ToolPiece(int index, Json fields) {
    fields["index"] = index;
    return Json{{"tool_calls", Json::array({fields})}};
  }
};

TEST_F(OpenAIClientTest, TextReplyStreamsDeltasThenUsageAndDone) {
  testing::LogCapture logs;
  fake_->Queue({{"text", "Hello there"}, {"usage", {{"input", 12}, {"output", 34}}}});
  auto client = Client("gpt-4o-mini");
  auto run = RunStream(client, UserSays("hi"), TwoTools());
  ASSERT_TRUE(run.status) << run.error();
  // The counts come from the reply's usage; 128000 is the window reported for this model.
  EXPECT_EQ(run.events, (Events{"text_delta:Hello ", "text_delta:there", "usage:12/34/128000", "done"}));
  // The three log lines must match exactly and in this order, so any extra line fails the test.
  EXPECT_EQ(testing::Messages(logs), (std::vector<std::string>{
                                         R"([Provider] OpenAI Stream: model="gpt-4o-mini" messages=1 tools=2)",
                                         R"([Provider] OpenAI Stream: finishReason="stop")",
                                         "[Provider] OpenAI Stream: done",
                                     }));
}

TEST_F(OpenAIClientTest, SendsTheConversationToolsAndHeadersAsTheApiExpects) {
  fake_->Queue({{"text", "ok"}});
  // Fields are role, text, tool calls and tool results. The tool turn's two results become two
  // messages, the "system" entry is dropped, and the empty assistant turn is still sent with empty
  // content.
  std::vector<AgentMessage> conversation = {
      {"user", "Which tables?", {}, {}},
      {"assistant", "", {{"call_a", "list_tables", ""}, {"call_b", "run_query", R"({"sql":"SELECT 1"})"}}, {}},
      {"tool", "", {}, {{"call_a", "users\norders"}, {"call_b", "[{\"1\":1}]"}}},
      {"system", "ignored", {}, {}},
      {"assistant", "", {}, {}},
      {"assistant", "Two tables.", {}, {}},
      {"user", "Thanks", {}, {}},
  };
  auto client = Client();
  auto run = RunStream(client, conversation, TwoTools(), "You help with databases.");
  ASSERT_TRUE(run.status) << run.error();

  Json requests = fake_->Requests(1);
  ASSERT_EQ(requests.size(), 1u);
  const Json& request = requests[0];
  // The path shows the base ends in /v1 and the client appends /chat/completions; header names are
  // looked up in lower case.
  EXPECT_EQ(request["path"], "/v1/chat/completions");
  EXPECT_EQ(request["headers"]["authorization"], std::string("Bearer ") + kKey);
  EXPECT_EQ(request["headers"]["content-type"], "application/json");
  EXPECT_EQ(request["headers"]["accept"], "text/event-stream");
  Json expected = Json::parse(R"({
    "model": "gpt-4o",
    "messages": [
      {"role": "system", "content": "You help with databases."},
      {"role": "user", "content": "Which tables?"},
      {"role": "assistant", "content": "", "tool_calls": [
        {"id": "call_a", "type": "function", "function": {"name": "list_tables", "arguments": ""}},
        {"id": "call_b", "type": "function", "function": {"name": "run_query", "arguments": "{\"sql\":\"SELECT 1\"}"}}]},
      {"role": "tool", "tool_call_id": "call_a", "content": "users\norders"},
      {"role": "tool", "tool_call_id": "call_b", "content": "[{\"1\":1}]"},
      {"role": "assistant", "content": ""},
      {"role": "assistant", "content": "Two tables."},
      {"role": "user", "content": "Thanks"}
    ],
    "tools": [
      {"type": "function", "function": {"name": "list_tables", "description": "List all tables",
        "parameters": {"type": "object", "properties": {}}}},
      {"type": "function", "function": {"name": "run_query", "description": "Run a SELECT",
        "parameters": {"type": "object", "properties": {"sql": {"type": "string", "description": "the query"}},
                       "required": ["sql"]}}}
    ],
    "stream": true,
    "stream_options": {"include_usage": true}
  })");
  EXPECT_EQ(request["json"], expected) << request["json"].dump(2);
}

TEST_F(OpenAIClientTest, LeavesOutAnEmptySystemPromptAndAnEmptyToolList) {
  fake_->Queue({{"text", "ok"}});
  auto client = Client();
  ASSERT_TRUE(RunStream(client, UserSays("hi")).status);
  Json body = fake_->Requests(1)[0]["json"];
  EXPECT_EQ(body["messages"], Json::parse(R"([{"role": "user", "content": "hi"}])"));
  EXPECT_FALSE(body.contains("tools"));
}

TEST_F(OpenAIClientTest, AssemblesToolCallsKeyedByIndex) {
  // Two calls streamed with their pieces interleaved: the second one's first piece has no
  // id, the first one's name arrives only with its second piece. The reply finishes for
  // tool calls; the usage chunk comes after the finish.
  fake_->Queue(
      {{"events",
        Json::array({
            Chunk({{"role", "assistant"}, {"content", nullptr}}),
            Chunk(ToolPiece(0, {{"id", "call_x"}, {"function", {{"name", ""}, {"arguments", ""}}}})),
            Chunk(ToolPiece(1, {{"function", {{"name", "run_query"}, {"arguments", "{\"sql\":"}}}})),
            Chunk(ToolPiece(0, {{"function", {{"name", "list_tables"}, {"arguments", "{"}}}})),
            Chunk(ToolPiece(1, {{"id", "ignored_late_id"}, {"function", {{"arguments", "\"SELECT 1\"}"}}}})),
            Chunk(ToolPiece(0, {{"function", {{"arguments", "}"}}}})),
            Chunk(Json::object(), "tool_calls"),
            Json{{"data", {{"choices", Json::array()}, {"usage", {{"prompt_tokens", 50}, {"completion_tokens", 7}}}}}},
            "data: [DONE]\n\n",
        })}});
  testing::LogCapture logs;
  auto client = Client("deepseek-chat");
  auto run = RunStream(client, UserSays("go"), TwoTools());
  ASSERT_TRUE(run.status) << run.error();
  // Index 0 starts with an empty name from its first piece, and index 1 has no id and becomes
  // "call_1". The late id is ignored, and the name filled in later shows only in tool_call_done.
  // Done events follow index order, and the usage chunk after the finish still counts because
  // finishing only sets a flag.
  EXPECT_EQ(run.events, (Events{
                            "tool_call_start:call_x:",
                            "tool_call_start:call_1:run_query",
                            "tool_call_delta:call_1:{\"sql\":",
                            "tool_call_delta:call_x:{",
                            "tool_call_delta:call_1:\"SELECT 1\"}",
                            "tool_call_delta:call_x:}",
                            "tool_call_done:call_x:list_tables:{}",
                            "tool_call_done:call_1:run_query:{\"sql\":\"SELECT 1\"}",
                            "usage:50/7/64000",
                            "done",
                        }));
  EXPECT_TRUE(logs.Contains(R"([Provider] OpenAI Stream: tool_call_done id=call_x name="list_tables")"));
  EXPECT_TRUE(logs.Contains(R"([Provider] OpenAI Stream: finishReason="tool_calls")"));
}

TEST_F(OpenAIClientTest, ToolCallsFinishedWithStopAreNotAnnouncedAsDone) {
  // Tool calls finished with "stop" are started and streamed but get no tool_call_done. The
  // unknown model's context window shows as 0.
  fake_->Queue({{"tool_calls", {{{"name", "list_tables"}, {"input", Json::object()}, {"id", "call_q"}}}},
                {"finish", "stop"},
                {"usage", {{"input", 3}, {"output", 4}}}});
  auto client = Client("unknown-model");
  auto run = RunStream(client, UserSays("go"), TwoTools());
  ASSERT_TRUE(run.status) << run.error();
  EXPECT_EQ(run.events, (Events{"tool_call_start:call_q:list_tables", "tool_call_delta:call_q:{",
                                "tool_call_delta:call_q:}", "usage:3/4/0", "done"}));
}

TEST_F(OpenAIClientTest, ReadsOnlyTheFirstChoiceAndSkipsEmptyText) {
  Json two_choices = {{"data",
                       {{"choices", Json::array({{{"index", 0}, {"delta", {{"content", "A"}}}},
                                                 {{"index", 1}, {"delta", {{"content", "B"}}}}})}}}};
  // The empty content gives no event, the second choice's "B" is never read, and the null content
  // with "stop" only finishes the reply.
  fake_->Queue({{"events", Json::array({Chunk({{"content", ""}}), two_choices, Chunk({{"content", nullptr}}, "stop"),
                                        "data: [DONE]\n\n"})}});
  auto client = Client();
  auto run = RunStream(client, UserSays("go"));
  ASSERT_TRUE(run.status) << run.error();
  EXPECT_EQ(run.events, (Events{"text_delta:A", "usage:0/0/128000", "done"}));
}

TEST_F(OpenAIClientTest, AStreamThatEndsWithoutAFinishReasonGivesNoUsageOrDone) {
  // [DONE] without a finish reason ends the stream without error, yet no usage or done is sent.
  fake_->Queue({{"events", Json::array({Chunk({{"content", "half"}}), "data: [DONE]\n\n"})}});
  auto client = Client();
  auto run = RunStream(client, UserSays("go"));
  ASSERT_TRUE(run.status) << run.error();
  EXPECT_EQ(run.events, (Events{"text_delta:half"}));
}

TEST_F(OpenAIClientTest, AnErrorChunkEndsTheStreamWithItsMessage) {
  testing::LogCapture logs;
  fake_->Queue({{"text", "partial"}, {"stream_error", "The upstream model failed"}});
  auto client = Client();
  auto run = RunStream(client, UserSays("go"));
  // An error chunk yields the service's text alone, without the "POST url:" prefix that transport
  // errors carry, and the delta before it is kept.
  EXPECT_EQ(run.error(), "The upstream model failed");
  EXPECT_EQ(run.events, (Events{"text_delta:partial"}));
  EXPECT_TRUE(logs.Contains("[Provider] OpenAI Stream: error: The upstream model failed"));
}

TEST_F(OpenAIClientTest, AChunkThatIsNotJsonEndsTheStreamWithAnError) {
  fake_->Queue(
      {{"events", Json::array({Chunk({{"content", "a"}}), "data: {not json\n\n", Chunk({{"content", "b"}}, "stop")})}});
  auto client = Client();
  auto run = RunStream(client, UserSays("go"));
  EXPECT_TRUE(run.error().starts_with("decode stream event: ")) << run.error();
  // Reading stops at the bad chunk, so the later "b" chunk and its finish produce no events.
  EXPECT_EQ(run.events, (Events{"text_delta:a"}));
}

TEST_F(OpenAIClientTest, AnHttpErrorCarriesTheServicesMessage) {
  fake_->Queue({{"status", 401},
                {"message", "Incorrect API key provided: sk-test-****cdef."},
                {"type", "invalid_request_error"},
                {"code", "invalid_api_key"}});
  auto client = Client();
  auto run = RunStream(client, UserSays("go"));
  // The error joins the request, the HTTP status and the message taken from the error body; a
  // refused request produces no events.
  EXPECT_EQ(run.error(), "POST " + fake_->OpenAIBase() +
                             "/chat/completions: HTTP 401: Incorrect API key provided: sk-test-****cdef.");
  EXPECT_TRUE(run.events.empty());
}

TEST_F(OpenAIClientTest, ACutStreamIsAnErrorAndKeepsWhatArrived) {
  fake_->Queue({{"text", "one two three"}, {"cut_after", 3}});
  auto client = Client();
  auto run = RunStream(client, UserSays("go"));
  EXPECT_FALSE(run.status);
  EXPECT_TRUE(run.error().starts_with("POST " + fake_->OpenAIBase() + "/chat/completions: ")) << run.error();
  // Deltas delivered before the cut are kept, and the cut is a transport error prefixed with the
  // request.
  EXPECT_EQ(run.events, (Events{"text_delta:one ", "text_delta:two "}));
}

TEST_F(OpenAIClientTest, WritesSplitAtOddBytesGiveTheSameEvents) {
  Json reply = {{"text", "Grüße — ok"},
                {"tool_calls", {{{"name", "run_query"}, {"input", {{"sql", "SELECT 'ä'"}}}}}},
                {"usage", {{"input", 1}, {"output", 2}}}};
  fake_->Queue(reply);
  Json split = reply;
  // The second copy is written 7 bytes at a time, which can fall inside the multi-byte UTF-8
  // characters of the text and the SQL; the events must still match the whole reply.
  split["chunk_bytes"] = 7;
  fake_->Queue(split);
  auto client = Client();
  auto whole = RunStream(client, UserSays("go"), TwoTools());
  auto pieces = RunStream(client, UserSays("go"), TwoTools());
  ASSERT_TRUE(whole.status) << whole.error();
  ASSERT_TRUE(pieces.status) << pieces.error();
  EXPECT_EQ(whole.events.size(), 9u);
  // The generated call ids count on; everything else is the same.
  for (std::string& e : pieces.events) {
    // "call_fake2" has 10 characters, so replace swaps exactly the second run's generated id for
    // the first run's.
    if (size_t at = e.find("call_fake2"); at != std::string::npos) e.replace(at, 10, "call_fake1");
  }
  EXPECT_EQ(pieces.events, whole.events);
}

}  // namespace
}  // namespace veltrano::agent
