/*
 * Tests the chat request decoder and the tool call id renaming. The decoding tests feed the same
 * request in three letter cases, then check that null keys stay empty and wrong kinds fail. The
 * renaming test builds a conversation whose server reused ids within and across replies, runs
 * MakeToolCallIdsUnique, and checks that each call lines up with its result by position under the
 * expected new id.
 */
#include "agent/chat.h"

#include <gtest/gtest.h>

namespace veltrano::agent {
namespace {

// The three texts differ only in key case; the first also carries an unknown "extra" key, and the
// third sends connectionid as 7.0.
TEST(ChatRequestDecoding, KeysMatchInAnyLetterCase) {
  for (const char* text : {
           R"({"sessionId":"s","connectionId":7,"provider":"openai","model":"m","apiKey":"k","contextTables":["a","b"],
               "autoApproveReads":true,"messages":[{"role":"assistant","text":"t","toolCalls":[{"id":"c1","name":"run_query","input":"{}"}]},
                           {"role":"tool","toolResults":[{"toolCallId":"c1","content":"out"}]}],"extra":1})",
           R"({"SESSIONID":"s","CONNECTIONID":7,"PROVIDER":"openai","MODEL":"m","APIKEY":"k","CONTEXTTABLES":["a","b"],
               "AUTOAPPROVEREADS":true,"MESSAGES":[{"ROLE":"assistant","TEXT":"t","TOOLCALLS":[{"ID":"c1","NAME":"run_query","INPUT":"{}"}]},
                           {"ROLE":"tool","TOOLRESULTS":[{"TOOLCALLID":"c1","CONTENT":"out"}]}]})",
           R"({"sessionid":"s","connectionid":7.0,"provider":"openai","model":"m","apikey":"k","contexttables":["a","b"],
               "autoapprovereads":true,"messages":[{"role":"assistant","text":"t","toolcalls":[{"id":"c1","name":"run_query","input":"{}"}]},
                           {"role":"tool","toolresults":[{"toolcallid":"c1","content":"out"}]}]})",
       }) {
    // Names which spelling failed when an expectation below does not hold.
    SCOPED_TRACE(text);
    ChatRequest req;
    // An empty error text means success; ASSERT stops before field checks run on a failed decode.
    ASSERT_EQ(DecodeJson(json::Json::parse(text), req), "");
    EXPECT_EQ(req.SessionId, "s");
    EXPECT_EQ(req.ConnectionId, 7);
    EXPECT_EQ(req.Provider, "openai");
    EXPECT_EQ(req.Model, "m");
    EXPECT_EQ(req.APIKey, "k");
    EXPECT_EQ(req.ContextTables, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(req.AutoApproveReads);
    ASSERT_EQ(req.Messages.size(), 2u);
    EXPECT_EQ(req.Messages[0].Role, "assistant");
    ASSERT_EQ(req.Messages[0].ToolCalls.size(), 1u);
    EXPECT_EQ(req.Messages[0].ToolCalls[0].Name, "run_query");
    EXPECT_EQ(req.Messages[0].ToolCalls[0].Input, "{}");
    ASSERT_EQ(req.Messages[1].ToolResults.size(), 1u);
    EXPECT_EQ(req.Messages[1].ToolResults[0].ToolCallId, "c1");
    EXPECT_EQ(req.Messages[1].ToolResults[0].Content, "out");
  }
}

TEST(ChatRequestDecoding, MissingAndNullKeysLeaveFieldsEmptyAndWrongKindsFail) {
  ChatRequest req;
  // Null keys read as missing, and ConnectionId and AutoApproveReads keep their defaults.
  ASSERT_EQ(DecodeJson(json::Json::parse(R"({"messages":null,"model":null})"), req), "");
  EXPECT_TRUE(req.Messages.empty());
  EXPECT_EQ(req.Model, "");
  EXPECT_EQ(req.ConnectionId, 0);
  EXPECT_FALSE(req.AutoApproveReads);  // a page that never sends it keeps every card
  // The same req is reused; DecodeJson resets it on each call, so no earlier value can make a case
  // pass.
  EXPECT_NE(DecodeJson(json::Json::parse(R"({"autoApproveReads":"yes"})"), req), "");
  EXPECT_NE(DecodeJson(json::Json::parse(R"({"messages":"x"})"), req), "");
  EXPECT_NE(DecodeJson(json::Json::parse(R"({"connectionId":"7"})"), req), "");
  // The failure is nested two lists deep: the call's id is a number.
  EXPECT_NE(DecodeJson(json::Json::parse(R"({"messages":[{"toolCalls":[{"id":5}]}]})"), req), "");
  // A top-level array is not an object and fails at once.
  EXPECT_NE(DecodeJson(json::Json::parse("[]"), req), "");
}

// The ids of a conversation whose server numbered its calls afresh in every reply, and twice
// within one reply: every call ends with an id of its own and every result follows its call.
TEST(ToolCallIdRenaming, RepeatedIdsBecomeUniqueAndResultsFollowTheirCalls) {
  // These helpers build an assistant message of run_query calls and a tool message of results.
  auto assistant = [](std::vector<std::string> ids) {
    AgentMessage m{"assistant", "", {}, {}};
    for (auto& id : ids) m.ToolCalls.push_back({id, "run_query", "{}"});
    return m;
  };
  auto tool = [](std::vector<std::pair<std::string, std::string>> results) {
    AgentMessage m{"tool", "", {}, {}};
    for (auto& [id, content] : results) m.ToolResults.push_back({id, content});
    return m;
  };
  // Second reply: "call_0" is taken, so its two calls become "call_0_2" and "call_0_3", and the
  // empty id becomes "call".
  std::vector<AgentMessage> messages = {
      {"user", "q", {}, {}},
      assistant({"call_0", "call_1"}),
      tool({{"call_0", "a"}, {"call_1", "b"}}),
      {"user", "again", {}, {}},
      assistant({"call_0", "call_0", ""}),
      tool({{"call_0", "c"}, {"call_0", "d"}, {"", "e"}}),
      assistant({"call_0_2"}),  // a server id that a renaming already took
      tool({{"call_0_2", "f"}}),
  };
  // One ToolCallIds spans the whole conversation, so a later reply's ids collide with earlier
  // ones.
  ToolCallIds ids;
  MakeToolCallIdsUnique(messages, ids);
  std::vector<std::pair<std::string, std::string>> calls_and_results;
  // Pairs each assistant message with the next, checking equal counts and equal ids position by
  // position.
  for (size_t i = 0; i + 1 < messages.size(); ++i) {
    if (messages[i].Role != "assistant") continue;
    ASSERT_EQ(messages[i].ToolCalls.size(), messages[i + 1].ToolResults.size());
    for (size_t k = 0; k < messages[i].ToolCalls.size(); ++k) {
      EXPECT_EQ(messages[i].ToolCalls[k].Id, messages[i + 1].ToolResults[k].ToolCallId);
      calls_and_results.emplace_back(messages[i].ToolCalls[k].Id, messages[i + 1].ToolResults[k].Content);
    }
  }
  // Each result's content shows it followed its own call: "c" and "d" went to the two renamed
  // "call_0" calls in order.
  EXPECT_EQ(calls_and_results, (std::vector<std::pair<std::string, std::string>>{
                                   {"call_0", "a"},
                                   {"call_1", "b"},
                                   {"call_0_2", "c"},
                                   {"call_0_3", "d"},
                                   {"call", "e"},
                                   {"call_0_2_2", "f"},
                               }));
  // The calls of the next reply are claimed against the same ids.
  EXPECT_EQ(ids.Claim("call_1"), "call_1_2");
  // An id never claimed before is returned as given.
  EXPECT_EQ(ids.Claim("toolu_x"), "toolu_x");
}

}  // namespace
}  // namespace veltrano::agent
