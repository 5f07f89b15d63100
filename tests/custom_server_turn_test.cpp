// Chat turns against the user's own OpenAI-compatible server, set up through the page's
// calls: the fake model provider plays that server under a path of its own, while the
// service providers keep pointing at it under their usual paths.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>

#include "support/fake_provider.h"
#include "support/temp_home.h"
#include "support/testhost.h"

namespace veltrano {
namespace {

using Json = nlohmann::json;
using testing::Event;

constexpr const char* kCustomKey = "sk-custom-5e1d-only-for-my-server";
constexpr const char* kOpenAIKey = "sk-openai-77c2-other-service";

std::vector<std::string> Names(const std::vector<Event>& events) {
  std::vector<std::string> names;
  for (const auto& e : events) names.push_back(e.name);
  return names;
}

std::string Text(const std::vector<Event>& events) {
  std::string text;
  for (const auto& e : events) {
    if (e.name == "chat:text_delta") text += e.data["text"].get<std::string>();
  }
  return text;
}

class CustomServerTurnTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fake_ = new testing::FakeProvider();
    home_ = new testing::TempHome();
    host_ = new testing::Testhost(home_->path(), *fake_);
  }
  static void TearDownTestSuite() {
    delete host_;
    delete home_;
    delete fake_;
  }

  void SetUp() override {
    ASSERT_TRUE(fake_->ok()) << fake_->log();
    ASSERT_TRUE(host_->ok()) << host_->log();
    fake_->Reset();
    Json connections = host_->Call("ListConnections", Json::array());
    ASSERT_TRUE(connections.is_array() && !connections.empty()) << connections;
    connection_id_ = connections[0]["id"];
  }

  void TearDown() override { EXPECT_EQ(host_->log().find(kCustomKey), std::string::npos) << "the key reached the log"; }

  static std::string CustomBase() { return fake_->url() + "/my-server/v1"; }

  static Json SaveCustomServer(const std::string& base_url, Json models = Json::array({"llama3.1:8b"})) {
    return host_->Call("SaveCustomProvider", Json::array({{{"baseUrl", base_url}, {"models", std::move(models)}}}));
  }

  // Runs one turn to its end; the question's tool calls are all approved.
  std::vector<Event> Turn(const std::string& provider, const std::string& model, const std::string& key,
                          const std::string& question = "hello") {
    static std::atomic<int> counter = 0;
    std::string session = "custom-chat-" + std::to_string(++counter);
    Json req = {{"sessionId", session},
                {"connectionId", connection_id_},
                {"messages", Json::array({{{"role", "user"}, {"text", question}}})},
                {"provider", provider},
                {"model", model},
                {"apiKey", key},
                {"contextTables", Json::array()}};
    Json started = host_->Call("StartChat", Json::array({req}));
    EXPECT_TRUE(started.is_null()) << started;
    std::vector<Event> events = host_->WaitForTurnEnd(session);
    size_t terminals = 0;
    for (const auto& e : events) terminals += e.name == "chat:done" || e.name == "chat:error";
    EXPECT_EQ(terminals, 1u) << "exactly one chat:done or chat:error";
    return events;
  }

  static testing::FakeProvider* fake_;
  static testing::TempHome* home_;
  static testing::Testhost* host_;
  int64_t connection_id_ = 0;
};

testing::FakeProvider* CustomServerTurnTest::fake_ = nullptr;
testing::TempHome* CustomServerTurnTest::home_ = nullptr;
testing::Testhost* CustomServerTurnTest::host_ = nullptr;

TEST_F(CustomServerTurnTest, TurnsGoToTheSavedBaseUrlWithTheKeyOnlyWhenThereIsOne) {
  Json saved = SaveCustomServer(CustomBase() + " ", Json::array({" llama3.1:8b ", "", "qwen2.5"}));
  EXPECT_EQ(saved, (Json{{"baseUrl", CustomBase()}, {"models", {"llama3.1:8b", "qwen2.5"}}}));
  EXPECT_EQ(host_->Call("GetCustomProvider", Json::array()), saved);

  struct Case {
    const char* key;
    const char* authorization;  // nullptr: no header at all
  } cases[] = {{"", nullptr}, {kCustomKey, "Bearer sk-custom-5e1d-only-for-my-server"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    fake_->Reset();
    // A tool call first, then the answer: the whole loop runs against the server.
    fake_->Queue(Json::array({{{"tool_calls", {{{"name", "list_tables"}, {"input", Json::object()}}}}},
                              {{"text", "Five tables."}, {"usage", {{"input", 40}, {"output", 3}}}}}));
    auto events = Turn("custom", "llama3.1:8b", c.key, "List all tables");
    EXPECT_EQ(Names(events), (std::vector<std::string>{"chat:tool_start", "chat:tool_result", "chat:text_delta",
                                                       "chat:text_delta", "chat:usage", "chat:done"}));
    EXPECT_EQ(Text(events), "Five tables.");
    EXPECT_EQ(events[4].data["contextWindow"], 0);

    Json requests = fake_->Requests(2);
    ASSERT_EQ(requests.size(), 2u);
    for (const Json& r : requests) {
      EXPECT_EQ(r["path"], "/my-server/v1/chat/completions");
      EXPECT_EQ(r["json"]["model"], "llama3.1:8b");
      EXPECT_EQ(r["headers"]["content-type"], "application/json");
      if (c.authorization == nullptr) {
        EXPECT_FALSE(r["headers"].contains("authorization"));
      } else {
        EXPECT_EQ(r["headers"]["authorization"], c.authorization);
      }
    }
  }
}

TEST_F(CustomServerTurnTest, AServerThatRefusesStreamOptionsIsAskedAgainWithoutThem) {
  ASSERT_TRUE(SaveCustomServer(CustomBase()).is_object());
  fake_->Queue(Json::array({{{"status", 400},
                             {"message", "Unrecognized request argument supplied: stream_options"},
                             {"param", "stream_options"}},
                            {{"text", "Still here."}}}));
  auto events = Turn("custom", "llama3.1:8b", "");
  // The server sent no counts, so no usage is shown at all.
  EXPECT_EQ(Names(events), (std::vector<std::string>{"chat:text_delta", "chat:text_delta", "chat:done"}));
  Json requests = fake_->Requests(2);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0]["json"].contains("stream_options"));
  EXPECT_FALSE(requests[1]["json"].contains("stream_options"));
}

TEST_F(CustomServerTurnTest, BadUrlsAreRefusedWhenSavedAndWhenFoundInTheStore) {
  ASSERT_TRUE(SaveCustomServer(CustomBase()).is_object());
  struct Case {
    const char* url;
    const char* error;
  } cases[] = {
      {"file:///etc/passwd", "base URL must start with http:// or https://"},
      {"http://me:secret@127.0.0.1:9/v1", "base URL must not contain a user name or password; put the key in the API key field"},
      {"http://127.0.0.1:9/v1#x", "base URL must not contain a fragment (#...)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SaveCustomServer(c.url), (Json{{"__error", c.error}})) << c.url;
  }
  // The refused ones left the good setting in place.
  EXPECT_EQ(host_->Call("GetCustomProvider", Json::array())["baseUrl"], CustomBase());
  EXPECT_EQ(host_->log().find("me:secret"), std::string::npos);

  // A URL that reached the store some other way is refused by the turn, before any request.
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((home_->data_dir() + "/veltrano.db").c_str(), &raw), SQLITE_OK);
    sqlite3_busy_timeout(raw, 5000);
    ASSERT_EQ(sqlite3_exec(raw, "UPDATE app_settings SET value = 'gopher://127.0.0.1/v1' WHERE key = 'custom.baseUrl'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
  }
  auto events = Turn("custom", "llama3.1:8b", kCustomKey);
  ASSERT_EQ(Names(events), std::vector<std::string>{"chat:error"});
  EXPECT_EQ(events[0].data["message"],
            "failed to create LLM client: custom server: base URL must start with http:// or https://");

  // Cleared, there is no server to ask.
  EXPECT_EQ(SaveCustomServer("", Json::array()), (Json{{"baseUrl", ""}, {"models", nullptr}}));
  events = Turn("custom", "llama3.1:8b", kCustomKey);
  ASSERT_EQ(Names(events), std::vector<std::string>{"chat:error"});
  EXPECT_EQ(events[0].data["message"],
            "failed to create LLM client: custom server is not set up: enter its base URL in Settings");
  EXPECT_TRUE(fake_->Requests().empty());
}

// Turns with the custom server and with a service interleave; each key reaches its own
// address only, and only in its header.
TEST_F(CustomServerTurnTest, TheCustomKeyNeverLeavesForAnotherAddress) {
  ASSERT_TRUE(SaveCustomServer(CustomBase()).is_object());
  fake_->Queue(Json::array({{{"text", "a"}}, {{"text", "b"}}, {{"text", "c"}}}));
  Turn("custom", "llama3.1:8b", kCustomKey);
  Turn("openai", "gpt-4o", kOpenAIKey);
  Turn("custom", "llama3.1:8b", kCustomKey);

  Json requests = fake_->Requests(3);
  ASSERT_EQ(requests.size(), 3u);
  for (const Json& r : requests) {
    bool custom = r["path"] == "/my-server/v1/chat/completions";
    EXPECT_TRUE(custom || r["path"] == "/v1/chat/completions") << r["path"];
    EXPECT_EQ(r["headers"]["authorization"], std::string("Bearer ") + (custom ? kCustomKey : kOpenAIKey));
    Json rest = r;
    rest["headers"].erase("authorization");
    EXPECT_EQ(rest.dump().find(kCustomKey), std::string::npos);
  }
}

}  // namespace
}  // namespace veltrano
