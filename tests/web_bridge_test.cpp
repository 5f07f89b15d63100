// The web mode's HTTP contract, driven over real HTTP against the real App.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/app.h"
#include "shell/bridge.h"
#include "shell/web/web_shell.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace veltrano {
namespace {

class WebBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.Bind(bridge_);
    shell::Options options;
    options.bridge = &bridge_;
    options.on_startup = [this](shell::Context& ctx) { app_.Startup(ctx); };
    options.on_shutdown = [this](shell::Context& ctx) { app_.Shutdown(ctx); };
    shell_ = std::make_unique<shell::web::WebShell>(options, shell::web::WebOptions{});
    ASSERT_TRUE(shell_->Start());
    client_ = std::make_unique<httplib::Client>("127.0.0.1", shell_->port());
  }

  void TearDown() override {
    shell_->Quit();
    shell_->Wait();
  }

  httplib::Result Call(std::string_view body, std::string token = "") {
    if (token.empty()) token = shell_->token();
    httplib::Headers headers = {{"X-Veltrano-Token", token}};
    return client_->Post("/api/call", headers, std::string(body), "application/json");
  }

  testing::TempHome home_;
  app::App app_;
  shell::Bridge bridge_;
  std::unique_ptr<shell::web::WebShell> shell_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(WebBridgeTest, CallResolvesWithTheResult) {
  auto res = Call(R"({"method":"GetAppInfo","args":[]})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"result":{"name":"Veltrano","platform":"linux","version":"2.0.0"}})");
}

TEST_F(WebBridgeTest, MethodErrorArrivesUnchanged) {
  auto res = Call(R"({"method":"DeleteConnection","args":[987]})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"error":"connection 987 not found"})");
}

TEST_F(WebBridgeTest, RefusesWhatIsNotAProperCall) {
  struct Case {
    const char* name;
    std::string body;
    std::string token;
    int status;
  } cases[] = {
      {"no token", R"({"method":"GetAppInfo","args":[]})", "-", 401},
      {"wrong token", R"({"method":"GetAppInfo","args":[]})", std::string(64, 'a'), 401},
      {"token prefix", R"({"method":"GetAppInfo","args":[]})", "", 401},
      {"not JSON", "{method: GetAppInfo", "", 400},
      {"not an object", "[1,2]", "", 400},
      {"method not a string", R"({"method":7,"args":[]})", "", 400},
      {"args not a list", R"({"method":"GetAppInfo","args":{}})", "", 400},
      {"unknown method", R"({"method":"DropEverything","args":[]})", "", 404},
      {"too many arguments", R"({"method":"GetAppInfo","args":[1]})", "", 400},
      {"undecodable argument", R"({"method":"DeleteConnection","args":["x"]})", "", 400},
  };
  for (auto& c : cases) {
    std::string token = c.token;
    if (token == "-") token = " ";
    if (std::string(c.name) == "token prefix") token = shell_->token().substr(0, 32);
    auto res = Call(c.body, token);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name << ": " << res->body;
    EXPECT_NE(res->body.find("\"error\""), std::string::npos) << c.name;
  }
  // The server is still up and answering.
  auto res = Call(R"({"method":"GetAppInfo","args":[]})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

TEST_F(WebBridgeTest, RefusesForeignHostNames) {
  httplib::Headers headers = {{"X-Veltrano-Token", shell_->token()}, {"Host", "evil.example:80"}};
  auto res = client_->Post("/api/call", headers, R"({"method":"GetAppInfo","args":[]})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  auto page = client_->Get("/", {{"Host", "attacker.test"}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 403);
}

TEST_F(WebBridgeTest, ServesThePageWithTheRuntimeFirst) {
  auto res = client_->Get("/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  size_t runtime = res->body.find("window.veltranoBindings");
  size_t page_script = res->body.find("/assets/");
  ASSERT_NE(runtime, std::string::npos);
  ASSERT_NE(page_script, std::string::npos);
  EXPECT_LT(runtime, page_script);
  EXPECT_EQ(res->body.find(shell_->token()), std::string::npos) << "the token must not be in the page";
  auto missing = client_->Get("/assets/nothing-here.js");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST_F(WebBridgeTest, EventsArriveOnTheStreamInOrder) {
  auto events = client_->Get("/api/events?token=bad");
  ASSERT_TRUE(events);
  EXPECT_EQ(events->status, 401);

  std::promise<void> connected;
  std::string received;
  std::atomic<bool> done = false;
  httplib::Client stream_client("127.0.0.1", shell_->port());
  std::thread reader([&] {
    bool signalled = false;
    stream_client.Get("/api/events?token=" + shell_->token(), [&](const char* data, size_t len) {
      received.append(data, len);
      if (!signalled) {
        signalled = true;
        connected.set_value();
      }
      done = received.find("event: second") != std::string::npos &&
             received.find("\n\n", received.find("event: second")) != std::string::npos;
      return !done.load();
    });
  });
  ASSERT_EQ(connected.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  app_.WaitUntilStarted();
  app_.Emit("first", R"({"n":1,"text":"a\nb"})");
  app_.Emit("second", "null");
  reader.join();
  EXPECT_NE(received.find("event: first\ndata: {\"n\":1,\"text\":\"a\\nb\"}\n\n"), std::string::npos) << received;
  EXPECT_LT(received.find("event: first"), received.find("event: second"));
  EXPECT_NE(received.find("event: second\ndata: null\n\n"), std::string::npos);
  // Nothing but text: a stray byte before the first event would spoil its field name.
  EXPECT_EQ(received.find('\0'), std::string::npos);
  EXPECT_EQ(received.find(": connected\n\nevent: first\n"), 0u) << received;
}

TEST(BridgeGate, CallsWaitForStartup) {
  testing::TempHome home;
  app::App app;
  shell::Bridge bridge;
  app.Bind(bridge);
  auto pending = std::async(std::launch::async, [&] { return bridge.Call("GetAppInfo", json::Json::array()); });
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  struct NullContext : shell::Context {
    void EmitEvent(std::string_view, std::string) override {}
    void Quit() override {}
    void ExecScript(std::string) override {}
    Result<std::string> ClipboardText() override { return std::string(); }
    std::string Platform() const override { return "linux"; }
  } ctx;
  app.Startup(ctx);
  auto outcome = pending.get();
  EXPECT_EQ(outcome.kind, shell::CallOutcome::Kind::kOk);
  EXPECT_EQ(outcome.text, R"({"name":"Veltrano","platform":"linux","version":"2.0.0"})");
}

}  // namespace
}  // namespace veltrano
