/*
 * Tests the provider factory and the model-to-window table. The window test pins first-match order
 * and case sensitivity. The refusal test checks the exact error text and the two log lines. The
 * per-provider test runs each client against a local fake server and checks several things: the
 * request path, that the key travels in exactly one header, that the key is masked as *** in
 * errors and that it is absent from the logs.
 */
#include "agent/provider/provider.h"

#include <gtest/gtest.h>

#include "support/fake_provider.h"
#include "support/log_capture.h"
#include "support/stream_recorder.h"

namespace veltrano::agent {
namespace {

using json::Json;

// The table mixes prefixed names ("anthropic/…", "google/…"), a name matching two rules and
// upper-case variants, so a change to rule order or casing shows up here.
TEST(ContextWindowForModel, FirstMatchingNameDecides) {
  struct Case {
    const char* model;
    int64_t window;
  } cases[] = {
      {"claude-sonnet-4-5", 200000},
      {"anthropic/claude-3.5-haiku", 200000},
      {"claude-gpt-4o-hybrid", 200000},
      {"gemini-2.5-pro", 1000000},
      {"google/gemini-2.0-flash", 128000},
      {"gpt-4o", 128000},
      {"gpt-4o-mini-2024-07-18", 128000},
      {"deepseek-chat", 64000},
      {"kimi-k2-0905-preview", 128000},
      {"moonshot-v1-8k", 0},
      {"gpt-4.1", 0},
      {"CLAUDE-3", 0},
      {"GPT-4O-MINI", 0},
      {"Gemini-2.5", 0},
      {"", 0},
  };
  // Streaming c.model names the failing case in the message.
  for (const Case& c : cases) EXPECT_EQ(contextWindowForModel(c.model), c.window) << c.model;
}

TEST(NewLLMClient, RefusesNamesOutsideTheFourExactly) {
  // Case changes, trailing space, empty text and an unsupported service all take the same
  // unknown-provider path.
  for (const char* name : {"OpenAI", "Anthropic", "", "gemini", "openai "}) {
    // A fresh capture per name, so each iteration compares only its own two lines.
    testing::LogCapture logs;
    auto client = NewLLMClient(name, "m", "k");
    ASSERT_FALSE(client) << name;
    EXPECT_EQ(client.error().message(), std::string("unknown provider: ") + name);
    // The log quotes the name while the error message does not.
    EXPECT_EQ(testing::Messages(logs),
              (std::vector<std::string>{fmt::format("[Provider] NewLLMClient: provider=\"{}\" model=\"m\"", name),
                                        fmt::format("[Provider] unknown provider: \"{}\"", name)}));
  }
}

// Each provider's requests reach the base given for it, under its own path and with its own
// way of sending the key; the key shows in no log line and in nothing but its header.
TEST(NewLLMClient, EachProviderUsesItsBaseItsPathAndItsKeyHeader) {
  testing::FakeProvider fake;
  ASSERT_TRUE(fake.ok()) << fake.log();
  // The moonshot and openrouter bases use made-up paths under the fake server, and the openrouter
  // one ends in a slash. The expected paths show that the endpoint path is appended to the
  // override with no doubled slash.
  struct Case {
    const char* provider;
    std::string base;
    const char* path;
    const char* created_line;
  } cases[] = {
      {"openai", fake.OpenAIBase(), "/v1/chat/completions", "[Provider] OpenAI client created"},
      {"moonshot", fake.url() + "/moonshot/v1", "/moonshot/v1/chat/completions",
       "[Provider] Moonshot client created (OpenAI-compatible)"},
      {"openrouter", fake.url() + "/api/v1/", "/api/v1/chat/completions",
       "[Provider] OpenRouter client created (OpenAI-compatible)"},
      {"anthropic", fake.AnthropicBase(), "/v1/messages", "[Provider] Anthropic client created"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider);
    // Reset before each case so the request and reply bookkeeping holds only this provider's
    // traffic.
    fake.Reset();
    // A key unique per provider, so searches in logs, bodies and headers find only this case's
    // key.
    const std::string key = std::string("key-for-") + c.provider + "-5f3a9c";
    // A service that echoes the key in its error must not carry it into the log either.
    fake.Queue(Json::array({{{"text", "ok"}},
                            {{"status", 401}, {"message", "bad key " + key}},
                            {{"text", "x"}, {"stream_error", "rejected " + key}}}));
    // The capture starts after queueing, so messages[0] is the factory's own first line.
    testing::LogCapture logs;
    // The "unrelated" entry shows that overrides for other names have no effect.
    ProviderBases bases = {{c.provider, c.base}, {"unrelated", "http://127.0.0.1:1"}};
    auto client = NewLLMClient(c.provider, "model-1", key, bases);
    ASSERT_TRUE(client) << client.error().message();
    // The three runs consume the queued replies in order: a success, an HTTP 401 whose message
    // echoes the key, and a stream error echoing it. Both errors must show *** in place of the
    // key.
    EXPECT_TRUE(testing::RunStream(**client, testing::UserSays("hi")).status);
    auto refused = testing::RunStream(**client, testing::UserSays("hi"));
    EXPECT_NE(refused.error().find("HTTP 401: bad key ***"), std::string::npos) << refused.error();
    auto failed = testing::RunStream(**client, testing::UserSays("hi"));
    EXPECT_EQ(failed.error(), "rejected ***");

    auto messages = testing::Messages(logs);
    // Guards the indexing of the first two lines below.
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[0], fmt::format("[Provider] NewLLMClient: provider=\"{}\" model=\"model-1\"", c.provider));
    EXPECT_EQ(messages[1], c.created_line);
    EXPECT_FALSE(logs.Contains(key)) << logs.text();

    // Only the first recorded request is inspected for path, body and headers.
    Json requests = fake.Requests(3);
    ASSERT_EQ(requests.size(), 3u);
    const Json& request = requests[0];
    EXPECT_EQ(request["path"], c.path);
    EXPECT_EQ(request["body"].get<std::string>().find(key), std::string::npos);
    // Counts headers whose value holds the key: there must be exactly one, named x-api-key for
    // anthropic and authorization for the others.
    int carriers = 0;
    for (auto& [name, value] : request["headers"].items()) {
      if (value.get<std::string>().find(key) != std::string::npos) {
        ++carriers;
        EXPECT_EQ(name, std::string(c.provider) == "anthropic" ? "x-api-key" : "authorization");
      }
    }
    EXPECT_EQ(carriers, 1);
  }
}

}  // namespace
}  // namespace veltrano::agent
