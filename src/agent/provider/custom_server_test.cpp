#include "agent/provider/custom_server.h"

#include <gtest/gtest.h>

#include "agent/provider/provider.h"
#include "support/fake_provider.h"
#include "support/log_capture.h"
#include "support/stream_recorder.h"

namespace veltrano::agent {
namespace {

using json::Json;
using testing::RunStream;
using testing::UserSays;
using Events = std::vector<std::string>;

constexpr char kKey[] = "sk-local-7d41c0ffee";

TEST(ValidateCustomBaseURL, AcceptsHttpAndHttpsBasesWithAHost) {
  for (const char* url : {"http://127.0.0.1:8080/v1", "https://gateway.example.com/openai/v1", "HTTP://localhost:1234",
                          "https://[::1]:8443/v1/", "http://models.internal/v1/@team"}) {
    EXPECT_TRUE(ValidateCustomBaseURL(url)) << url << ": " << ValidateCustomBaseURL(url).error().message();
  }
}

TEST(ValidateCustomBaseURL, RefusesOtherUrlsWithAClearReason) {
  struct Case {
    const char* url;
    const char* message;
  } cases[] = {
      {"", "base URL is required"},
      {"   ", "base URL is required"},
      {"localhost:8080/v1", "base URL must start with http:// or https://"},
      {"ftp://models.example.com/v1", "base URL must start with http:// or https://"},
      {"file:///etc/passwd", "base URL must start with http:// or https://"},
      {"javascript:alert(1)", "base URL must start with http:// or https://"},
      {"http://user:secret@127.0.0.1:8080/v1",
       "base URL must not contain a user name or password; put the key in the API key field"},
      {"https://user@gateway.example.com/v1",
       "base URL must not contain a user name or password; put the key in the API key field"},
      {"http://@127.0.0.1/v1", "base URL must not contain a user name or password; put the key in the API key field"},
      {"http://127.0.0.1:8080/v1#models", "base URL must not contain a fragment (#...)"},
      {"http://127.0.0.1:8080/v1?api-version=1", "base URL must not contain a query (?...)"},
      {"http://127.0.0.1:8080/v1 ", "base URL must not contain spaces or control characters"},
      {"http://127.0.0.1:8080/v1\r\nX-Evil: 1", "base URL must not contain spaces or control characters"},
      {"http:///v1", "base URL has no host"},
      {"https://", "base URL has no host"},
      {"http://[::1/v1", "base URL is not a valid URL"},
  };
  for (const Case& c : cases) {
    Status status = ValidateCustomBaseURL(c.url);
    ASSERT_FALSE(status) << c.url;
    EXPECT_EQ(status.error().message(), c.message) << c.url;
  }
}

TEST(ParseModelNames, OneNamePerLineTrimmedWithoutBlanksOrRepeats) {
  EXPECT_EQ(ParseModelNames("llama3.1:8b\r\n\n  qwen2.5-coder  \nllama3.1:8b\n\t\n"),
            (std::vector<std::string>{"llama3.1:8b", "qwen2.5-coder"}));
  EXPECT_TRUE(ParseModelNames(" \n\n").empty());
}

TEST(NewLLMClient, CustomNeedsAnAcceptableBaseUrl) {
  struct Case {
    ProviderBases bases;
    const char* message;
  } cases[] = {
      {{}, "custom server is not set up: enter its base URL in Settings"},
      {{{"custom", ""}}, "custom server is not set up: enter its base URL in Settings"},
      {{{"custom", "ftp://h/v1"}}, "custom server: base URL must start with http:// or https://"},
      {{{"custom", "http://u:p@h/v1"}},
       "custom server: base URL must not contain a user name or password; put the key in the API key field"},
  };
  for (const Case& c : cases) {
    auto client = NewLLMClient("custom", "llama3", kKey, c.bases);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().message(), c.message);
  }
  EXPECT_FALSE(NewLLMClient("Custom", "llama3", kKey, {{"Custom", "http://127.0.0.1/v1"}}));
}

class CustomServerTest : public testing::FakeProviderTest {
 protected:
  // The fake provider under a path of its own, as a gateway would mount it.
  std::string Base() const { return fake_->url() + "/gateway/v1"; }

  std::unique_ptr<LLMClient> Client(const std::string& key, std::string model = "llama3.1:8b") {
    auto client = NewLLMClient("custom", model, key, {{"custom", Base()}, {"openai", "http://127.0.0.1:1/v1"}});
    EXPECT_TRUE(client) << client.error().message();
    return client ? std::move(client).value() : nullptr;
  }

  static Json Chunk(Json choices, Json usage = nullptr) {
    Json chunk{{"object", "chat.completion.chunk"}, {"choices", std::move(choices)}};
    if (!usage.is_null()) chunk["usage"] = std::move(usage);
    return Json{{"data", chunk}};
  }
};

TEST_F(CustomServerTest, WithAKeySendsItAsBearerTokenToTheCustomPath) {
  testing::LogCapture logs;
  fake_->Queue({{"text", "Hi from llama"}, {"usage", {{"input", 9}, {"output", 4}}}});
  auto client = Client(kKey);
  auto run = RunStream(*client, UserSays("hello"));
  ASSERT_TRUE(run.status) << run.error();
  EXPECT_EQ(run.events, (Events{"text_delta:Hi ", "text_delta:from ", "text_delta:llama", "usage:9/4/0", "done"}));

  Json request = fake_->Requests(1)[0];
  EXPECT_EQ(request["path"], "/gateway/v1/chat/completions");
  EXPECT_EQ(request["headers"]["authorization"], std::string("Bearer ") + kKey);
  EXPECT_EQ(request["headers"]["content-type"], "application/json");
  EXPECT_EQ(request["json"]["model"], "llama3.1:8b");
  EXPECT_EQ(request["json"]["stream_options"], (Json{{"include_usage", true}}));
  EXPECT_TRUE(logs.Contains("[Provider] Custom client created (OpenAI-compatible)"));
  EXPECT_FALSE(logs.Contains(kKey));
}

TEST_F(CustomServerTest, WithoutAKeySendsNoAuthorizationHeader) {
  fake_->Queue({{"text", "ok"}});
  auto client = Client("");
  ASSERT_TRUE(RunStream(*client, UserSays("hello")).status);
  Json headers = fake_->Requests(1)[0]["headers"];
  EXPECT_FALSE(headers.contains("authorization")) << headers.dump();
}

TEST_F(CustomServerTest, ContextWindowFollowsTheModelName) {
  fake_->Queue(Json::array({{{"text", "a"}, {"usage", {{"input", 1}, {"output", 1}}}},
                            {{"text", "b"}, {"usage", {{"input", 1}, {"output", 1}}}}}));
  EXPECT_EQ(RunStream(*Client("", "deepseek-coder-v2"), UserSays("x")).events[1], "usage:1/1/64000");
  EXPECT_EQ(RunStream(*Client("", "mistral-7b"), UserSays("x")).events[1], "usage:1/1/0");
}

// A server that does not know stream_options gets the request once more without it; one that
// refuses for another reason, or refuses the second request too, ends the turn with its error.
TEST_F(CustomServerTest, RetriesOnceWithoutStreamOptionsWhenTheServerNamesIt) {
  const Json refuse_options = {{"status", 400},
                               {"message", "Unrecognized request argument supplied: stream_options"},
                               {"param", "stream_options"}};
  struct Case {
    const char* name;
    Json replies;
    size_t requests;
    const char* error;  // nullptr: the turn succeeds
  } cases[] = {
      {"named in the message", Json::array({refuse_options, {{"text", "ok"}}}), 2, nullptr},
      {"named only as param",
       Json::array({{{"status", 400}, {"message", "Extra inputs are not permitted"}, {"param", "stream_options"}},
                    {{"text", "ok"}}}),
       2, nullptr},
      {"another 400", Json::array({{{"status", 400}, {"message", "model not found"}}, {{"text", "ok"}}}), 1,
       "HTTP 400: model not found"},
      {"a 500 naming it", Json::array({{{"status", 500}, {"message", "stream_options crashed"}}, {{"text", "ok"}}}),
       1, "HTTP 500: stream_options crashed"},
      {"refused twice", Json::array({refuse_options, refuse_options, {{"text", "ok"}}}), 2,
       "HTTP 400: Unrecognized request argument supplied: stream_options"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->Reset();
    fake_->Queue(c.replies);
    testing::LogCapture logs;
    auto run = RunStream(*Client(kKey), UserSays("hello"));
    Json requests = fake_->Requests(c.requests);
    ASSERT_EQ(requests.size(), c.requests);
    EXPECT_TRUE(requests[0]["json"].contains("stream_options"));
    if (c.error == nullptr) {
      ASSERT_TRUE(run.status) << run.error();
      // Without stream_options the fake sends no usage chunk, so no usage is reported at all.
      EXPECT_EQ(run.events, (Events{"text_delta:ok", "done"}));
      EXPECT_FALSE(requests[1]["json"].contains("stream_options"));
      EXPECT_EQ(requests[1]["headers"]["authorization"], std::string("Bearer ") + kKey);
      EXPECT_EQ(requests[1]["json"]["messages"], requests[0]["json"]["messages"]);
      EXPECT_TRUE(logs.Contains("[Provider] OpenAI Stream: server refused stream_options, retrying without it"));
    } else {
      ASSERT_FALSE(run.status);
      EXPECT_NE(run.error().find(c.error), std::string::npos) << run.error();
      EXPECT_TRUE(run.events.empty());
    }
  }
}

// The services keep their documented behaviour: no retry, and the bearer header even when empty.
TEST_F(CustomServerTest, TheServicesNeverRetryWithoutStreamOptions) {
  fake_->Queue(Json::array({{{"status", 400}, {"message", "Unknown parameter: stream_options"}}, {{"text", "ok"}}}));
  auto client = NewLLMClient("openai", "gpt-4o", "", {{"openai", fake_->OpenAIBase()}});
  ASSERT_TRUE(client);
  auto run = RunStream(**client, UserSays("x"));
  EXPECT_FALSE(run.status);
  Json requests = fake_->Requests(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["headers"]["authorization"].get<std::string>().rfind("Bearer", 0), 0u);
}

TEST_F(CustomServerTest, ReportsTheUsageTheServerSentWhereverItSentIt) {
  // llama.cpp-style: the counts ride on the chunk with the finish reason; nothing follows.
  fake_->Queue({{"events", Json::array({Chunk(Json::array({{{"index", 0}, {"delta", {{"content", "hi"}}}}})),
                                        Chunk(Json::array({{{"index", 0}, {"delta", Json::object()},
                                                            {"finish_reason", "stop"}}}),
                                              {{"prompt_tokens", 21}, {"completion_tokens", 3}}),
                                        "data: [DONE]\n\n"})}});
  auto run = RunStream(*Client(""), UserSays("x"));
  ASSERT_TRUE(run.status) << run.error();
  EXPECT_EQ(run.events, (Events{"text_delta:hi", "usage:21/3/0", "done"}));
}

// The key reaches only the configured server: a redirect elsewhere is not followed, and a
// turn with another provider never carries it.
TEST_F(CustomServerTest, TheKeyNeverLeavesForAnotherAddress) {
  testing::FakeProvider elsewhere;
  ASSERT_TRUE(elsewhere.ok()) << elsewhere.log();
  elsewhere.Queue(Json::array({{{"text", "caught"}}, {{"text", "caught"}}}));
  for (int status : {301, 302, 307, 308}) {
    fake_->Queue({{"status", status},
                  {"body", ""},
                  {"headers", {{"Location", elsewhere.url() + "/v1/chat/completions"}}}});
    auto run = RunStream(*Client(kKey), UserSays("hello"));
    ASSERT_FALSE(run.status) << status;
    EXPECT_NE(run.error().find(fmt::format("HTTP {}", status)), std::string::npos) << run.error();
  }
  // Another provider's turn, with its own key, at the same time.
  auto other = NewLLMClient("openai", "gpt-4o", "sk-openai-other", {{"openai", elsewhere.OpenAIBase()}});
  ASSERT_TRUE(other);
  ASSERT_TRUE(RunStream(**other, UserSays("hello")).status);

  Json caught = elsewhere.Requests(1);
  ASSERT_EQ(caught.size(), 1u);
  EXPECT_EQ(caught[0]["headers"]["authorization"], "Bearer sk-openai-other");
  EXPECT_EQ(caught.dump().find(kKey), std::string::npos);
  EXPECT_EQ(fake_->Requests(4).size(), 4u);
}

}  // namespace
}  // namespace veltrano::agent
