// The web mode's HTTP contract, driven over real HTTP against the real App.

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "app/app.h"
#include "shell/bridge.h"
#include "shell/web/web_shell.h"
#include "support/log_capture.h"
#include "support/raw_socket.h"
#include "support/temp_home.h"

namespace veltrano {
namespace {

// Each test gets a fresh HOME, an App bound to a Bridge, and a WebShell on a loopback port with
// its own token. client_ speaks to that port.
class WebBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.Bind(bridge_);
    shell::Options options;
    options.bridge = &bridge_;
    // These hooks hand the shell's context to the App; BridgeGate below shows that calls wait
    // until Startup has run.
    options.on_startup = [this](shell::Context& ctx) { app_.Startup(ctx); };
    options.on_shutdown = [this](shell::Context& ctx) { app_.Shutdown(ctx); };
    shell::web::WebOptions web;
    // Short, so the test of a request that stops arriving does not wait long.
    web.read_timeout = std::chrono::seconds(1);
    // A 1 s read timeout keeps the stalled-request test short.
    shell_ = std::make_unique<shell::web::WebShell>(options, web);
    ASSERT_TRUE(shell_->Start());
    client_ = std::make_unique<httplib::Client>("127.0.0.1", shell_->port());
  }

  void TearDown() override {
    // Quit then Wait lets shutdown finish before members are destroyed in reverse order: client_,
    // shell_, bridge_, app_, and home_ last.
    shell_->Quit();
    shell_->Wait();
  }

  // An empty token means the shell's real one; tests that send another token pass it explicitly.
  httplib::Result Call(std::string_view body, std::string token = "") {
    if (token.empty()) token = shell_->token();
    httplib::Headers headers = {{"X-Veltrano-Token", token}};
    return client_->Post("/api/call", headers, std::string(body), "application/json");
  }

  // Declared first, so HOME points at the temporary folder before app_ is built and is restored
  // only after everything else is gone.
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
  // Comparing the exact body checks the whole answer shape, not just the status.
  EXPECT_EQ(res->body, R"({"result":{"name":"Veltrano","platform":"linux","version":"2.0.0"}})");
}

TEST_F(WebBridgeTest, MethodErrorArrivesUnchanged) {
  auto res = Call(R"({"method":"DeleteConnection","args":[987]})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // A method's own error arrives with status 200 under "error", not as an HTTP error status.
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
    // "-" stands for a blank token, because an empty one would be replaced with the real token in
    // Call.
    if (token == "-") token = " ";
    // Only the first 32 characters of the real token, so a match on a prefix must still be
    // refused.
    if (std::string(c.name) == "token prefix") token = shell_->token().substr(0, 32);
    auto res = Call(c.body, token);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name << ": " << res->body;
    // Every refusal, whatever its status, carries an error text.
    EXPECT_NE(res->body.find("\"error\""), std::string::npos) << c.name;
  }
  // The server is still up and answering.
  auto res = Call(R"({"method":"GetAppInfo","args":[]})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

// Hostile or broken bodies: each gets a clear 4xx with an error text, the server keeps
// serving, and nothing reaches the store.
TEST_F(WebBridgeTest, RefusesHostileBodiesWithoutWritingAnything) {
  auto before = Call(R"({"method":"ListConnections","args":[]})");
  ASSERT_TRUE(before);
  ASSERT_EQ(before->status, 200);

  const size_t deep = 100000;
  std::string deep_objects;
  for (size_t i = 0; i < deep; ++i) deep_objects += R"({"a":)";
  // With deep = 2 this builds {"a":{"a":1}}; here it is 100,000 levels deep.
  deep_objects += "1" + std::string(deep, '}');
  const std::string connection = R"({"name":"n","type":"sqlite","database":"/tmp/never-created.db"})";
  // The connection, an empty string and 9998 ones make 10,000 arguments.
  std::string many_args = R"({"method":"CreateConnection","args":[)" + connection + R"(,"")";
  for (int i = 0; i < 9998; ++i) many_args += ",1";
  many_args += "]}";

  struct Case {
    const char* name;
    std::string body;
    int status;
  } cases[] = {
      {"body nested 100,000 deep", std::string(deep, '['), 400},
      {"arguments nested 100,000 deep",
       R"({"method":"CreateConnection","args":[)" + std::string(deep, '[') + std::string(deep, ']') + R"(,""]})", 400},
      {"record nested 100,000 deep", R"({"method":"CreateConnection","args":[)" + deep_objects + R"(,""]})", 400},
      {"invalid UTF-8 in the method name", "{\"method\":\"CreateConnection\xff\",\"args\":[]}", 400},
      {"invalid UTF-8 in an argument",
       "{\"method\":\"CreateConnection\",\"args\":[{\"name\":\"\xc3\x28\",\"type\":\"sqlite\",\"database\":"
       "\"/tmp/never-created.db\"},\"\"]}",
       400},
      {"lone surrogate escape", R"({"method":"CreateConnection","args":[{"name":"\udc00","type":"sqlite"},""]})", 400},
      {"id above int64", R"({"method":"DeleteConnection","args":[9223372036854775808]})", 400},
      {"id far above int64", R"({"method":"DeleteConnection","args":[1e19]})", 400},
      {"id below int64", R"({"method":"DeleteConnection","args":[-1e300]})", 400},
      {"number beyond a double", R"({"method":"DeleteConnection","args":[1e400]})", 400},
      {"port above int64", R"({"method":"CreateConnection","args":[{"name":"n","type":"mysql","port":1e30},""]})", 400},
      {"10,000 arguments", many_args, 400},
      {"body over the size limit", std::string(shell::web::kMaxCallBody + 1, ' '), 413},
  };
  for (const Case& c : cases) {
    auto res = Call(c.body);
    ASSERT_TRUE(res) << c.name << ": " << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status) << c.name << ": " << res->body.substr(0, 300);
    // Each refusal body must start with {"error":".
    EXPECT_EQ(res->body.rfind("{\"error\":\"", 0), 0u) << c.name << ": " << res->body.substr(0, 300);
    // Under 1000 bytes, so even the 100,000-byte bodies are not echoed back.
    EXPECT_LT(res->body.size(), 1000u) << c.name << ": the answer must not echo the body";
  }

  auto after = Call(R"({"method":"ListConnections","args":[]})");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
  // Equal listings before and after show that no CreateConnection in the table was saved.
  EXPECT_EQ(after->body, before->body) << "nothing may have been saved";
}

// A header line of a megabyte is refused with a 4xx, and the server goes on serving.
TEST_F(WebBridgeTest, RefusesAHugeHeaderLine) {
  testing::RawSocket socket(shell_->port());
  ASSERT_TRUE(socket.connected());
  std::string host = "127.0.0.1:" + std::to_string(shell_->port());
  // The peer may close before all of it is sent; the answer is what counts.
  (void)socket.Send("POST /api/call HTTP/1.1\r\nHost: " + host + "\r\nX-Veltrano-Token: " + shell_->token() +
                    "\r\nX-Padding: " + std::string(1 << 20, 'a') +
                    "\r\nContent-Length: 34\r\n\r\n{\"method\":\"GetAppInfo\",\"args\":[]}");
  // Only the status line is needed; Status reads the three digits after "HTTP/1.x ", as in
  // "HTTP/1.1 431 ...".
  socket.ReadUntil("\r\n", std::chrono::seconds(10));
  EXPECT_GE(socket.Status(), 400) << socket.received().substr(0, 200);
  EXPECT_LT(socket.Status(), 500) << socket.received().substr(0, 200);

  auto res = Call(R"({"method":"GetAppInfo","args":[]})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

// Requests that stop arriving half-way (in the headers, or in the body) are dropped after the
// read time-out, so they cannot hold the server's threads for ever; calls meanwhile go on.
TEST_F(WebBridgeTest, DropsRequestsThatNeverFinishSending) {
  std::string host = "127.0.0.1:" + std::to_string(shell_->port());
  // The three shapes stop mid-header, 10 bytes into a 100-byte body, and after a request line with
  // no blank line ending the headers.
  const std::string partial[] = {
      "POST /api/call HTTP/1.1\r\nHost: " + host + "\r\nX-Velt",
      "POST /api/call HTTP/1.1\r\nHost: " + host + "\r\nX-Veltrano-Token: " + shell_->token() +
          "\r\nContent-Length: 100\r\n\r\n{\"method\":",
      "GET / HTTP/1.1\r\n",
  };
  std::vector<std::unique_ptr<testing::RawSocket>> stalled;
  // 20 rounds of 3 give 60 connections stalled at once.
  for (int round = 0; round < 20; ++round) {
    for (const std::string& request : partial) {
      stalled.push_back(std::make_unique<testing::RawSocket>(shell_->port()));
      ASSERT_TRUE(stalled.back()->connected());
      ASSERT_TRUE(stalled.back()->Send(request));
    }
  }
  // This call must be answered while all 60 are still hanging.
  auto res = Call(R"({"method":"GetAppInfo","args":[]})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  for (auto& socket : stalled) {
    // The 10 s limit is well above the 1 s read timeout set in SetUp.
    EXPECT_TRUE(socket->WaitForClose(std::chrono::seconds(10))) << "a stalled request kept its connection";
    // The server may close silently or with a status; any status it does send must be 4xx.
    if (socket->Status() != 0) {
      EXPECT_EQ(socket->Status() / 100, 4) << socket->received();
    }
  }
}

// Open event streams and idle keep-alive connections each hold a connection for as long as
// they last; however many there are, calls are still answered at once.
TEST_F(WebBridgeTest, OpenStreamsAndIdleConnectionsDoNotStarveCalls) {
  std::string host = "127.0.0.1:" + std::to_string(shell_->port());
  std::vector<std::unique_ptr<testing::RawSocket>> held;
  // 80 event streams are each confirmed by their ": connected" line before the idle connections
  // are added.
  for (int i = 0; i < 80; ++i) {
    auto stream = std::make_unique<testing::RawSocket>(shell_->port());
    ASSERT_TRUE(stream->connected());
    ASSERT_TRUE(stream->Send("GET /api/events?token=" + shell_->token() + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
    held.push_back(std::move(stream));
  }
  for (auto& stream : held) {
    EXPECT_NE(stream->ReadUntil(": connected", std::chrono::seconds(10)).find(": connected"), std::string::npos);
  }
  // 40 connections that never send a byte.
  for (int i = 0; i < 40; ++i) {
    auto idle = std::make_unique<testing::RawSocket>(shell_->port());
    ASSERT_TRUE(idle->connected());
    held.push_back(std::move(idle));
  }
  // A 5 s limit makes a starved call fail instead of hanging the test.
  client_->set_read_timeout(std::chrono::seconds(5));
  for (int i = 0; i < 20; ++i) {
    auto res = Call(R"({"method":"GetAppInfo","args":[]})");
    ASSERT_TRUE(res) << "call " << i << ": " << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
  }
  // Events still reach every stream.
  app_.WaitUntilStarted();
  app_.Emit("ping", "1");
  for (auto& stream : held) {
    // Idle sockets sent no request, so they have received nothing and get no events.
    if (stream->received().empty()) continue;  // the idle ones
    EXPECT_NE(stream->ReadUntil("event: ping", std::chrono::seconds(10)).find("event: ping\ndata: 1\n\n"),
              std::string::npos);
  }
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
  // A wrong token on the event stream is refused like a wrong token on a call.
  auto events = client_->Get("/api/events?token=bad");
  ASSERT_TRUE(events);
  EXPECT_EQ(events->status, 401);

  std::promise<void> connected;
  std::string received;
  std::atomic<bool> done = false;
  httplib::Client stream_client("127.0.0.1", shell_->port());
  // The callback stops the GET by returning false once the blank line after "event: second" has
  // arrived, which lets join return.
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
  // Emitting starts only after the stream has delivered its first bytes, up to 10 s.
  ASSERT_EQ(connected.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  app_.WaitUntilStarted();
  // The \n inside the JSON string is an escape, so the data stays on one line, as the check below
  // expects.
  app_.Emit("first", R"({"n":1,"text":"a\nb"})");
  app_.Emit("second", "null");
  reader.join();
  EXPECT_NE(received.find("event: first\ndata: {\"n\":1,\"text\":\"a\\nb\"}\n\n"), std::string::npos) << received;
  EXPECT_LT(received.find("event: first"), received.find("event: second"));
  EXPECT_NE(received.find("event: second\ndata: null\n\n"), std::string::npos);
  // Nothing but text: a stray byte before the first event would spoil its field name.
  EXPECT_EQ(received.find('\0'), std::string::npos);
  // The stream must begin exactly with the ": connected" comment and then the first event.
  EXPECT_EQ(received.find(": connected\n\nevent: first\n"), 0u) << received;
}

// Chat turns emit from threads of their own, several at once. Every open stream gets every
// event, and the events of one thread arrive in the order that thread emitted them.
TEST_F(WebBridgeTest, EventsFromManyThreadsReachEveryStreamInEachThreadsOrder) {
  std::string host = "127.0.0.1:" + std::to_string(shell_->port());
  std::vector<std::unique_ptr<testing::RawSocket>> streams;
  for (int i = 0; i < 3; ++i) {
    streams.push_back(std::make_unique<testing::RawSocket>(shell_->port()));
    ASSERT_TRUE(streams.back()->Send("GET /api/events?token=" + shell_->token() + " HTTP/1.1\r\nHost: " + host +
                                     "\r\n\r\n"));
    ASSERT_NE(streams.back()->ReadUntil(": connected", std::chrono::seconds(10)).find(": connected"),
              std::string::npos);
  }
  app_.WaitUntilStarted();
  // 8 threads of 150 events give 1200 events on each stream.
  constexpr int kThreads = 8;
  constexpr int kEach = 150;
  std::vector<std::thread> emitters;
  for (int t = 0; t < kThreads; ++t) {
    emitters.emplace_back([&, t] {
      for (int n = 0; n < kEach; ++n) app_.Emit("chat:t" + std::to_string(t), std::to_string(n));
    });
  }
  for (auto& e : emitters) e.join();
  for (auto& stream : streams) {
    std::vector<int> next(kThreads, 0);
    // Read until every thread's last event is in.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // parsed_to marks where unchecked text begins, so each block is checked once; a block without
    // its blank line waits for the next read.
    size_t parsed_to = 0;
    while (std::chrono::steady_clock::now() < deadline &&
           !std::all_of(next.begin(), next.end(), [](int n) { return n == kEach; })) {
      stream->ReadMore(std::chrono::milliseconds(200));
      const std::string& text = stream->received();
      for (size_t end; (end = text.find("\n\n", parsed_to)) != std::string::npos; parsed_to = end + 2) {
        // Each block arrives in a chunk of its own, so chunk framing may precede it.
        std::string block = text.substr(parsed_to, end - parsed_to);
        size_t at = block.find("event: chat:t");
        if (at == std::string::npos) continue;
        // Offset 13 is just past "event: chat:t": "event: chat:t5\ndata: 42" gives t = 5 and n =
        // 42, since stoi stops at the newline.
        int t = std::stoi(block.substr(at + 13));
        int n = std::stoi(block.substr(block.find("data: ", at) + 6));
        // A per-thread counter checks order within each thread while allowing threads to
        // interleave.
        ASSERT_EQ(n, next[t]) << "thread " << t << "'s events out of order";
        ++next[t];
      }
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kEach) << "thread " << t;
  }
}

// Without any shell, a call made before Startup must block; the 200 ms wait shows that it is still
// pending, and Startup then releases it.
TEST(BridgeGate, CallsWaitForStartup) {
  testing::TempHome home;
  app::App app;
  shell::Bridge bridge;
  app.Bind(bridge);
  auto pending = std::async(std::launch::async, [&] { return bridge.Call("GetAppInfo", json::Json::array()); });
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  // A context that does nothing except report "linux", which then appears in the result.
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
