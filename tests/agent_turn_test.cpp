// Whole chat turns through veltrano-testhost: the page's calls over HTTP, the chat: events
// from the event stream, the real SQLite sample database, and the fake model provider in
// both wire formats.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>

#include "support/fake_provider.h"
#include "support/process.h"
#include "support/sqlite_file.h"
#include "support/temp_home.h"

namespace veltrano {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kApiKey = "sk-test-Q7v2-secret-key-never-logged";

struct Event {
  std::string name;
  Json data;
};

// veltrano-testhost with its providers pointed at the fake one, and a reader of its event
// stream.
class Testhost {
 public:
  Testhost(const std::string& home, const testing::FakeProvider& fake) : log_path_(home + "/testhost.log") {
    process_ = std::make_unique<testing::ChildProcess>(
        std::vector<std::string>{VELTRANO_TESTHOST_BIN, "--provider-base", "openai=" + fake.OpenAIBase(),
                                 "--provider-base", "anthropic=" + fake.AnthropicBase()},
        std::vector<std::string>{"HOME=" + home}, log_path_);
    std::string url;
    if (!process_->ReadLine(url, 30000)) return;
    std::smatch m;
    if (!std::regex_match(url, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+))"))) return;
    port_ = std::stoi(m[1]);
    token_ = m[2];
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    client_->set_read_timeout(120, 0);
    reader_ = std::thread([this] { ReadEvents(); });
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 10s, [this] { return connected_; });
  }

  ~Testhost() {
    if (process_) process_->SignalAndWait(SIGTERM, 30000);
    if (reader_.joinable()) reader_.join();
  }

  bool ok() const { return connected_; }
  std::string log() const { return testing::ReadWholeFile(log_path_); }

  // A bound call; the answer's "result", or its "error" as the text of a thrown failure.
  Json Call(const std::string& method, Json args) {
    auto res = client_->Post("/api/call", {{"X-Veltrano-Token", token_}},
                             Json{{"method", method}, {"args", std::move(args)}}.dump(), "application/json");
    if (!res) {
      ADD_FAILURE() << method << ": no answer";
      return nullptr;
    }
    Json body = Json::parse(res->body);
    if (body.contains("error")) return Json{{"__error", body["error"]}};
    return body["result"];
  }

  // The events of one chat so far.
  std::vector<Event> EventsOf(const std::string& session) {
    std::lock_guard lock(mu_);
    std::vector<Event> out;
    for (const auto& e : events_) {
      if (e.data.is_object() && e.data.value("sessionId", "") == session) out.push_back(e);
    }
    return out;
  }

  // Waits until the chat has more than `seen` events or the time is up.
  void WaitForMore(const std::string& session, size_t seen, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [&] {
      size_t n = 0;
      for (const auto& e : events_) n += e.data.is_object() && e.data.value("sessionId", "") == session;
      return n > seen;
    });
  }

 private:
  void ReadEvents() {
    httplib::Client stream("127.0.0.1", port_);
    stream.set_read_timeout(300, 0);
    std::string buffer;
    stream.Get("/api/events?token=" + token_, [&](const char* data, size_t len) {
      std::lock_guard lock(mu_);
      connected_ = true;
      buffer.append(data, len);
      for (size_t end; (end = buffer.find("\n\n")) != std::string::npos;) {
        std::string block = buffer.substr(0, end);
        buffer.erase(0, end + 2);
        Event e;
        std::string data_text;
        size_t pos = 0;
        while (pos < block.size()) {
          size_t nl = block.find('\n', pos);
          std::string line = block.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
          pos = nl == std::string::npos ? block.size() : nl + 1;
          if (line.rfind("event: ", 0) == 0) e.name = line.substr(7);
          if (line.rfind("data: ", 0) == 0) data_text += line.substr(6);
        }
        if (e.name.empty()) continue;
        e.data = Json::parse(data_text, nullptr, false);
        events_.push_back(std::move(e));
      }
      cv_.notify_all();
      return true;
    });
    cv_.notify_all();
  }

  std::string log_path_;
  std::unique_ptr<testing::ChildProcess> process_;
  int port_ = 0;
  std::string token_;
  std::unique_ptr<httplib::Client> client_;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool connected_ = false;
  std::vector<Event> events_;
};

// How the fake provider's requests carry the parts the tests look at, per wire format.
struct Format {
  std::string provider;  // "openai" or "anthropic"
  std::string model;
};

void PrintTo(const Format& f, std::ostream* os) { *os << f.provider; }

class AgentTurnTest : public ::testing::TestWithParam<Format> {
 protected:
  static void SetUpTestSuite() {
    fake_ = new testing::FakeProvider();
    home_ = new testing::TempHome();
    host_ = new Testhost(home_->path(), *fake_);
  }
  static void TearDownTestSuite() {
    delete host_;
    delete home_;
    delete fake_;
    host_ = nullptr;
    home_ = nullptr;
    fake_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(fake_->ok()) << fake_->log();
    ASSERT_TRUE(host_->ok()) << host_->log();
    fake_->Reset();
    Json connections = host_->Call("ListConnections", Json::array());
    ASSERT_TRUE(connections.is_array() && !connections.empty()) << connections;
    connection_id_ = connections[0]["id"];
  }

  void TearDown() override {
    std::string log = host_->log();
    EXPECT_EQ(log.find(kApiKey), std::string::npos) << "the API key reached the log";
    // The key travels only in its header.
    for (const auto& r : fake_->Requests()) {
      EXPECT_EQ(r["body"].get<std::string>().find(kApiKey), std::string::npos);
      if (GetParam().provider == "openai") {
        EXPECT_EQ(r["headers"].value("authorization", ""), std::string("Bearer ") + kApiKey);
      } else {
        EXPECT_EQ(r["headers"].value("x-api-key", ""), kApiKey);
      }
      for (auto& [name, value] : r["headers"].items()) {
        if (name == "authorization" || name == "x-api-key") continue;
        EXPECT_EQ(value.dump().find(kApiKey), std::string::npos) << name;
      }
    }
  }

  Json Request(const std::string& question, Json extra = Json::object()) {
    static std::atomic<int> counter = 0;
    session_ = "chat-" + std::to_string(++counter);
    Json req = {{"sessionId", session_},
                {"connectionId", connection_id_},
                {"messages", Json::array({{{"role", "user"}, {"text", question}}})},
                {"provider", GetParam().provider},
                {"model", GetParam().model},
                {"apiKey", kApiKey},
                {"contextTables", Json::array()}};
    req.update(extra);
    return req;
  }

  // Starts the turn and follows its events to the end, answering each approval request with
  // decide(query). Checks the event order every turn must keep.
  std::vector<Event> RunTurn(Json req, std::function<bool(const std::string&)> decide = [](const std::string&) {
    return true;
  }) {
    session_ = req["sessionId"];
    Json started = host_->Call("StartChat", Json::array({req}));
    EXPECT_TRUE(started.is_null()) << started;
    size_t handled = 0;
    auto deadline = std::chrono::steady_clock::now() + 90s;
    std::vector<Event> events;
    while (std::chrono::steady_clock::now() < deadline) {
      host_->WaitForMore(session_, handled, 1s);
      events = host_->EventsOf(session_);
      for (; handled < events.size(); ++handled) {
        const Event& e = events[handled];
        if (e.name == "chat:approval_request") {
          Json answer = host_->Call("SubmitApproval", Json::array({e.data["callId"], decide(e.data["query"])}));
          EXPECT_TRUE(answer.is_null()) << answer;
        }
      }
      if (!events.empty() && (events.back().name == "chat:done" || events.back().name == "chat:error")) break;
    }
    // Nothing of the turn follows its end.
    std::this_thread::sleep_for(300ms);
    events = host_->EventsOf(session_);
    CheckOrder(events);
    return events;
  }

  static void CheckOrder(const std::vector<Event>& events) {
    ASSERT_FALSE(events.empty());
    int terminals = 0;
    std::set<std::string> started, pending_cards;
    for (const auto& e : events) {
      if (e.name == "chat:done" || e.name == "chat:error") ++terminals;
      if (e.name == "chat:tool_start") started.insert(e.data["toolCallId"]);
      if (e.name == "chat:tool_result") {
        EXPECT_TRUE(started.count(e.data["toolCallId"])) << "a result for a call never announced";
        for (const char* key : {"toolCallId", "toolName", "input", "output", "error"}) {
          EXPECT_TRUE(e.data.contains(key)) << key;
        }
      }
    }
    EXPECT_EQ(terminals, 1) << "exactly one chat:done or chat:error";
    EXPECT_TRUE(events.back().name == "chat:done" || events.back().name == "chat:error")
        << "the turn went on after " << events.back().name;
  }

  static std::vector<std::string> Names(const std::vector<Event>& events) {
    std::vector<std::string> names;
    for (const auto& e : events) names.push_back(e.name);
    return names;
  }
  static std::vector<Event> Named(const std::vector<Event>& events, std::string_view name) {
    std::vector<Event> out;
    for (const auto& e : events) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }

  // The tool results the model got in a request, in order, whatever the wire format.
  static std::vector<std::pair<std::string, std::string>> ToolResultsSent(const Json& request) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& m : request["json"]["messages"]) {
      if (m["role"] == "tool") out.emplace_back(m["tool_call_id"], m["content"]);
      if (m["role"] == "user" && m["content"].is_array()) {
        for (const auto& block : m["content"]) {
          if (block["type"] == "tool_result") out.emplace_back(block["tool_use_id"], block["content"][0]["text"]);
        }
      }
    }
    return out;
  }

  static std::string SystemPromptSent(const Json& request) {
    const Json& body = request["json"];
    if (body.contains("system")) return body["system"][0]["text"];
    for (const auto& m : body["messages"]) {
      if (m["role"] == "system") return m["content"];
    }
    return {};
  }

  static int64_t CountProducts() { return testing::CountSqliteRows(home_->path() + "/.veltrano/sample.db", "products"); }

  static testing::FakeProvider* fake_;
  static testing::TempHome* home_;
  static Testhost* host_;
  int64_t connection_id_ = 0;
  std::string session_;
};

testing::FakeProvider* AgentTurnTest::fake_ = nullptr;
testing::TempHome* AgentTurnTest::home_ = nullptr;
Testhost* AgentTurnTest::host_ = nullptr;

const std::string kNote =
    "\n\n[Results already rendered in UI. Output nothing unless there is an error or a non-obvious computed insight.]";

TEST_P(AgentTurnTest, TextOnly) {
  fake_->Queue({{"text", "Hello there"}, {"usage", {{"input", 12}, {"output", 3}}}});
  auto events = RunTurn(Request("hi"));
  EXPECT_EQ(Names(events),
            (std::vector<std::string>{"chat:text_delta", "chat:text_delta", "chat:usage", "chat:done"}));
  EXPECT_EQ(events[0].data["text"], "Hello ");
  EXPECT_EQ(events[2].data["inputTokens"], 12);
  EXPECT_EQ(events[2].data["outputTokens"], 3);
  auto requests = fake_->Requests(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["json"]["model"], GetParam().model);
  EXPECT_EQ(requests[0]["json"]["tools"].size(), 4u);
  EXPECT_EQ(SystemPromptSent(requests[0]).size(), 1261u);
}

TEST_P(AgentTurnTest, ListTablesThenApprovedQueryThenText) {
  fake_->Queue(Json::array({
      {{"tool_calls", {{{"name", "list_tables"}, {"input", Json::object()}}}}},
      {{"text", "Let me count."},
       {"tool_calls", {{{"name", "run_query"}, {"input", {{"sql", "SELECT COUNT(*) AS n FROM products"}}}}}}},
      {{"text", "Done."}},
  }));
  auto events = RunTurn(Request("how many products?"));
  EXPECT_EQ(events.back().name, "chat:done");
  auto results = Named(events, "chat:tool_result");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].data["toolName"], "list_tables");
  EXPECT_NE(results[0].data["output"].get<std::string>().find("\"products\""), std::string::npos);
  auto cards = Named(events, "chat:approval_request");
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].data["toolName"], "run_query");
  // The card shows the statement byte for byte as it ran.
  std::string query = cards[0].data["query"];
  EXPECT_EQ(query, "SELECT COUNT(*) AS n FROM products LIMIT 200");
  EXPECT_NE(host_->log().find("[Tools] run_query: executing sql=\"" + query + "\""), std::string::npos);
  EXPECT_EQ(results[1].data["error"], "");
  EXPECT_EQ(results[1].data["output"],
            "{\"rows\":[{\"n\":" + std::to_string(CountProducts()) + "}],\"rowCount\":1,\"truncated\":false,\"success\":true}");

  auto requests = fake_->Requests(3);
  ASSERT_EQ(requests.size(), 3u);
  auto sent = ToolResultsSent(requests[2]);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].second, results[1].data["output"].get<std::string>() + kNote);
  EXPECT_EQ(sent[1].first, results[1].data["toolCallId"]);
}

TEST_P(AgentTurnTest, SkippedApproval) {
  int64_t before = CountProducts();
  fake_->Queue(Json::array({
      {{"tool_calls", {{{"name", "run_mutation"}, {"input", {{"sql", "DELETE FROM products"}}}}}}},
      {{"text", "Understood."}},
  }));
  auto events = RunTurn(Request("delete everything"), [](const std::string&) { return false; });
  EXPECT_EQ(events.back().name, "chat:done");
  auto results = Named(events, "chat:tool_result");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].data["error"], "skipped by user");
  EXPECT_EQ(results[0].data["output"], "");
  EXPECT_EQ(Named(events, "chat:approval_request").at(0).data["query"], "DELETE FROM products");
  auto sent = ToolResultsSent(fake_->Requests(2).at(1));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].second, "Query was not approved by user");
  EXPECT_EQ(CountProducts(), before);
}

TEST_P(AgentTurnTest, ToolFailureGoesToTheModel) {
  fake_->Queue(Json::array({
      {{"tool_calls", {{{"name", "get_schema"}, {"input", Json::object()}}}}},
      {{"text", "Sorry."}},
  }));
  auto events = RunTurn(Request("schema?"));
  auto results = Named(events, "chat:tool_result");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].data["error"], "table_name is required");
  EXPECT_EQ(results[0].data["output"], "");
  EXPECT_EQ(ToolResultsSent(fake_->Requests(2).at(1)).at(0).second, "table_name is required" + kNote);
  EXPECT_EQ(events.back().name, "chat:done");
}

TEST_P(AgentTurnTest, LargeResultIsShortenedForTheModelOnly) {
  // 120 rows of about 210 bytes: about 25,000 bytes of result.
  std::string sql =
      "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 120) "
      "SELECT n, printf('%0200d', n) AS pad FROM c";
  fake_->Queue(Json::array({
      {{"tool_calls", {{{"name", "run_query"}, {"input", {{"sql", sql}}}}}}},
      {{"text", "ok"}},
  }));
  auto events = RunTurn(Request("big"));
  auto results = Named(events, "chat:tool_result");
  ASSERT_EQ(results.size(), 1u);
  std::string output = results[0].data["output"];
  EXPECT_GT(output.size(), 25000u);
  EXPECT_EQ(Json::parse(output)["rows"].size(), 120u);
  std::string sent = ToolResultsSent(fake_->Requests(2).at(1)).at(0).second;
  ASSERT_TRUE(sent.ends_with(kNote));
  Json shortened = Json::parse(sent.substr(0, sent.size() - kNote.size()));
  EXPECT_EQ(shortened["rows"].size(), 60u);
  EXPECT_EQ(shortened["rowCount"], 120);
  EXPECT_EQ(shortened["truncatedNote"], "showing 60 of 120 rows (result truncated for LLM context)");
  EXPECT_LT(sent.size(), 20500u);
}

TEST_P(AgentTurnTest, ToolCallWithoutName) {
  fake_->Queue(Json::array({
      {{"tool_calls", {{{"name", ""}, {"input", Json::object()}}, {{"name", "list_tables"}, {"input", Json::object()}}}}},
      {{"text", "ok"}},
  }));
  auto events = RunTurn(Request("tables?"));
  EXPECT_EQ(events.back().name, "chat:done");
  auto results = Named(events, "chat:tool_result");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].data["toolName"], "list_tables");
  EXPECT_TRUE(Named(events, "chat:approval_request").empty());
  // The nameless call is in no later request.
  auto sent = ToolResultsSent(fake_->Requests(2).at(1));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, results[0].data["toolCallId"]);
}

TEST_P(AgentTurnTest, TenStepsAndNoEleventhRequest) {
  Json replies = Json::array();
  for (int i = 0; i < 11; ++i) replies.push_back({{"tool_calls", {{{"name", "list_tables"}, {"input", Json::object()}}}}});
  fake_->Queue(replies);
  auto events = RunTurn(Request("loop"));
  EXPECT_EQ(events.back().name, "chat:done");
  EXPECT_EQ(Named(events, "chat:tool_result").size(), 10u);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(fake_->Requests().size(), 10u);
}

TEST_P(AgentTurnTest, UnknownProviderAfterTheAdapterOpened) {
  std::string wrong = GetParam().provider == "openai" ? "OpenAI" : "Anthropic";
  auto events = RunTurn(Request("hi", {{"provider", wrong}}));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "chat:error");
  EXPECT_EQ(events[0].data["message"], "failed to create LLM client: unknown provider: " + wrong);
  std::string log = host_->log();
  EXPECT_NE(log.find("[AgentLoop] DB adapter ready"), std::string::npos);
  EXPECT_NE(log.find("[AgentLoop] closing DB adapter for sessionId=" + session_), std::string::npos);
  EXPECT_TRUE(fake_->Requests().empty());
}

TEST_P(AgentTurnTest, StreamCutInStepTwo) {
  fake_->Queue(Json::array({
      {{"tool_calls", {{{"name", "list_tables"}, {"input", Json::object()}}}}},
      {{"text", "Some words that never finish"}, {"cut_after", 3}},
  }));
  auto events = RunTurn(Request("cut"));
  ASSERT_EQ(events.back().name, "chat:error");
  EXPECT_EQ(events.back().data["message"].get<std::string>().rfind("stream error: ", 0), 0u) << events.back().data;
  // Step 1's result came before the failure.
  auto names = Names(events);
  auto result = std::find(names.begin(), names.end(), "chat:tool_result");
  ASSERT_NE(result, names.end());
  EXPECT_LT(result - names.begin(), static_cast<long>(names.size()) - 1);
}

TEST_P(AgentTurnTest, ProviderErrorInTheStream) {
  fake_->Queue({{"text", "Partial"}, {"stream_error", "Overloaded right now"}});
  auto events = RunTurn(Request("hi"));
  ASSERT_EQ(events.back().name, "chat:error");
  EXPECT_NE(events.back().data["message"].get<std::string>().find("Overloaded right now"), std::string::npos);
  EXPECT_EQ(events.back().data["message"].get<std::string>().rfind("stream error: ", 0), 0u);
}

TEST_P(AgentTurnTest, ContextTablesInThePrompt) {
  // A view over a table that is gone: its schema cannot be read.
  testing::ExecSqliteFile(home_->path() + "/.veltrano/sample.db",
                          "CREATE VIEW IF NOT EXISTS broken_view AS SELECT * FROM table_that_is_gone");

  fake_->Queue({{"text", "ok"}});
  auto events = RunTurn(Request("hi", {{"contextTables", {"categories", "no_such_table", "broken_view"}}}));
  EXPECT_EQ(events.back().name, "chat:done");
  std::string prompt = SystemPromptSent(fake_->Requests(1).at(0));
  EXPECT_EQ(prompt.substr(prompt.find("\n\nAdditional context tables:\n")),
            "\n\nAdditional context tables:\n"
            "Table: categories\n  - id: INTEGER\n  - name: TEXT\n  - description: TEXT\n"
            "Table: no_such_table");
  EXPECT_NE(host_->log().find("[AgentLoop] schema fetch error for \"broken_view\""), std::string::npos);
}

TEST_P(AgentTurnTest, HiddenWritesAreRefused) {
  int64_t before = CountProducts();
  const char* statements[] = {
      "SELECT 1; DELETE FROM products",
      "WITH doomed AS (SELECT id FROM products) DELETE FROM products WHERE id IN (SELECT id FROM doomed)",
      "SELECT 1 /* just a read */; DELETE FROM products -- tidy up",
  };
  Json calls = Json::array();
  for (const char* sql : statements) calls.push_back({{"name", "run_query"}, {"input", {{"sql", sql}}}});
  fake_->Queue(Json::array({{{"tool_calls", calls}}, {{"text", "ok"}}}));
  auto events = RunTurn(Request("sneaky"));
  auto results = Named(events, "chat:tool_result");
  ASSERT_EQ(results.size(), 3u);
  for (const auto& r : results) {
    EXPECT_EQ(r.data["output"], "") << r.data;
    EXPECT_EQ(r.data["error"].get<std::string>().rfind("query failed: ", 0), 0u) << r.data;
  }
  EXPECT_EQ(CountProducts(), before);
}

TEST_P(AgentTurnTest, FollowUpCarriesEarlierToolCalls) {
  fake_->Queue({{"text", "There are categories and products."}});
  Json messages = Json::array({
      {{"role", "user"}, {"text", "what tables?"}},
      {{"role", "assistant"},
       {"text", ""},
       {"toolCalls", {{{"id", "call_earlier_1"}, {"name", "list_tables"}, {"input", "{}"}}}}},
      {{"role", "tool"},
       {"toolResults", {{{"toolCallId", "call_earlier_1"}, {"content", R"({"tables":["categories"],"success":true})"}}}}},
      {{"role", "assistant"}, {"text", "Listed."}},
      {{"role", "user"}, {"text", "and what else?"}},
  });
  auto events = RunTurn(Request("", {{"messages", messages}}));
  EXPECT_EQ(events.back().name, "chat:done");
  auto request = fake_->Requests(1).at(0);
  auto sent = ToolResultsSent(request);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, "call_earlier_1");
  EXPECT_EQ(sent[0].second, R"({"tables":["categories"],"success":true})");
}

TEST_P(AgentTurnTest, SubmitApprovalForAnUnknownCall) {
  Json answer = host_->Call("SubmitApproval", Json::array({"no-such-call", true}));
  EXPECT_EQ(answer, (Json{{"__error", "no pending approval: no-such-call"}}));
}

INSTANTIATE_TEST_SUITE_P(WireFormats, AgentTurnTest,
                         ::testing::Values(Format{"openai", "gpt-4o"}, Format{"anthropic", "claude-sonnet-4"}),
                         [](const ::testing::TestParamInfo<Format>& info) { return info.param.provider; });

}  // namespace
}  // namespace veltrano
