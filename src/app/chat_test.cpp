// StartChat and SubmitApproval on the App itself, with a recording window shell.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/app.h"
#include "app/window_options.h"
#include "support/fake_context.h"
#include "support/fake_provider.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace veltrano::app {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

agent::ChatRequest Question(std::string session, int64_t connection_id) {
  agent::ChatRequest req;
  req.SessionId = std::move(session);
  req.ConnectionId = connection_id;
  req.Provider = "openai";
  req.Model = "gpt-4o";
  req.APIKey = "sk-app-test";
  req.Messages = {{"user", "hello", {}, {}}};
  return req;
}

// Waits (at most a few seconds) until the context holds an event for which pred is true.
template <typename Pred>
bool WaitForEvent(const testing::RecordingContext& ctx, Pred pred) {
  for (int i = 0; i < 1000; ++i) {
    for (const auto& e : ctx.events()) {
      if (pred(e)) return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(AppStartup, CreatesTheApprovalManagerAndTheAgentLoopLast) {
  testing::TempHome home;
  testing::LogCapture log;
  testing::RecordingContext ctx;
  App app;
  app.Startup(ctx);
  auto lines = testing::Messages(log);
  auto session = std::find(lines.begin(), lines.end(), "[App] startup: session manager initialized");
  ASSERT_NE(session, lines.end());
  ASSERT_GE(lines.end() - session, 3);
  EXPECT_EQ(session[1], "[App] startup: approval manager initialized");
  EXPECT_EQ(session[2], "[App] startup: agent loop initialized \u2014 ready");
  app.Shutdown(ctx);
}

TEST(AppChat, WithoutAStoreATurnFailsWithAnError) {
  testing::TempHome home;
  // A file where the data folder should be: neither the key nor the store can be made.
  std::ofstream(home.path() + "/.veltrano") << "not a folder";
  testing::RecordingContext ctx;
  App app;
  app.Startup(ctx);
  app.StartChat(Question("lonely", 1));
  ASSERT_TRUE(WaitForEvent(ctx, [](const auto& e) { return e.name == "chat:error"; }));
  auto events = ctx.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(Json::parse(events[0].data),
            (Json{{"sessionId", "lonely"}, {"message", "failed to get connection: local store is not available"}}));
  app.Shutdown(ctx);
}

TEST(AppChat, UnknownApprovalIsRefused) {
  testing::TempHome home;
  testing::RecordingContext ctx;
  App app;
  app.Startup(ctx);
  auto res = app.SubmitApproval("0d1f2c1e-0000-4000-8000-000000000000", true);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().message(), "no pending approval: 0d1f2c1e-0000-4000-8000-000000000000");
  app.Shutdown(ctx);
}

class AppChatTurns : public testing::FakeProviderTest {
 protected:
  // Starts the App against the fake provider; returns the sample connection's id.
  int64_t StartWithSample(App& app, testing::RecordingContext& ctx) {
    app.SetProviderBases({{"openai", fake_->OpenAIBase()}});
    app.Startup(ctx);
    auto connections = app.ListConnections();
    EXPECT_TRUE(connections && !connections->empty());
    return connections && !connections->empty() ? connections->front().ID : 0;
  }
};

// StartChat returns while its turn still waits for the model; two turns run side by side;
// destroying the App ends turns that are still running instead of leaving them behind.
TEST_F(AppChatTurns, StartChatReturnsAtOnceAndTurnsRunSideBySide) {
  testing::TempHome home;
  testing::RecordingContext ctx;
  testing::LogCapture log;
  {
    App app;
    int64_t sample = StartWithSample(app, ctx);

    fake_->Queue(Json::array({{{"stall", true}}, {{"stall", true}}}));
    auto started = std::chrono::steady_clock::now();
    app.StartChat(Question("first", sample));
    app.StartChat(Question("second", sample));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    // Both turns reach the model and wait there, at the same time.
    EXPECT_EQ(fake_->Requests(2).size(), 2u);
    for (const auto& e : ctx.events()) ADD_FAILURE() << "an event before the model answered: " << e.name;
    app.Shutdown(ctx);
  }
  // The App is gone: both turns have ended (their streams were abandoned) and closed their
  // database connections.
  size_t closed = 0;
  for (const auto& line : testing::Messages(log)) closed += line.starts_with("[AgentLoop] closing DB adapter");
  EXPECT_EQ(closed, 2u);
  EXPECT_FALSE(log.Contains("sk-app-test"));
}

// A reloaded page cannot see the turns the old one started: the window's reload hook stops
// every one of them, in every chat, and each ends as a stopped turn does.
TEST_F(AppChatTurns, APageReloadStopsTheTurnsOfEveryChat) {
  testing::TempHome home;
  testing::RecordingContext ctx;
  App app;
  shell::Bridge bridge;
  shell::Options options = BuildWindowOptions(app, bridge);
  int64_t sample = StartWithSample(app, ctx);

  fake_->Queue(Json::array({{{"stall", true}}, {{"stall", true}}}));
  app.StartChat(Question("left", sample));
  app.StartChat(Question("right", sample));
  ASSERT_EQ(fake_->Requests(2).size(), 2u);

  ASSERT_TRUE(options.on_page_reload);
  options.on_page_reload(ctx);
  for (const char* session : {"left", "right"}) {
    auto ended = [session](const std::string& name) {
      return [session, name](const testing::RecordingContext::Event& e) {
        return e.name == name && Json::parse(e.data).value("sessionId", "") == session;
      };
    };
    EXPECT_TRUE(WaitForEvent(ctx, ended("chat:stopped"))) << session;
    EXPECT_TRUE(WaitForEvent(ctx, ended("chat:done"))) << session;
  }
  app.Shutdown(ctx);
}

}  // namespace
}  // namespace veltrano::app
