#include "agent/chat.h"

#include <gtest/gtest.h>

namespace veltrano::agent {
namespace {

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
    SCOPED_TRACE(text);
    ChatRequest req;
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
  ASSERT_EQ(DecodeJson(json::Json::parse(R"({"messages":null,"model":null})"), req), "");
  EXPECT_TRUE(req.Messages.empty());
  EXPECT_EQ(req.Model, "");
  EXPECT_EQ(req.ConnectionId, 0);
  EXPECT_FALSE(req.AutoApproveReads);  // a page that never sends it keeps every card
  EXPECT_NE(DecodeJson(json::Json::parse(R"({"autoApproveReads":"yes"})"), req), "");
  EXPECT_NE(DecodeJson(json::Json::parse(R"({"messages":"x"})"), req), "");
  EXPECT_NE(DecodeJson(json::Json::parse(R"({"connectionId":"7"})"), req), "");
  EXPECT_NE(DecodeJson(json::Json::parse(R"({"messages":[{"toolCalls":[{"id":5}]}]})"), req), "");
  EXPECT_NE(DecodeJson(json::Json::parse("[]"), req), "");
}

}  // namespace
}  // namespace veltrano::agent
