/*
 * Tests the streaming HTTP layer through OpenAIClient against a fake provider and bare loopback
 * sockets. It covers cancellation during a stream and before sending, and the stall guard with and
 * without keep-alive comments. It also covers refused and never-accepted connections, a header
 * value holding a line break, an exception thrown from the event callback, proxy choice from the
 * environment, and ProviderErrorMessage. RawListener stands in for a port that refuses, a host
 * that never answers, or a proxy whose first request line a test reads. ScopedEnv sets proxy
 * variables for one test and restores them on destruction, and TearDown resets the fake so stalled
 * replies end.
 */
#include "agent/provider/http_stream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <future>
#include <map>
#include <optional>
#include <stdexcept>
#include <thread>

#include "agent/provider/openai_client.h"
#include "support/fake_provider.h"
#include "support/stream_recorder.h"

namespace veltrano::agent {
namespace {

using json::Json;
using namespace std::chrono_literals;
using testing::RunStream;
using testing::UserSays;
using Events = std::vector<std::string>;

// Whether a RawListener takes its one connection or leaves every one waiting in the queue.
enum class Accepts { kOne, kNone };

// A loopback socket that listens but is no HTTP server: it notes the first line of the one
// connection it takes and answers 403, or, with Accepts::kNone, never takes any.
class RawListener {
 public:
  // sin_port is left zero, so the kernel picks a free loopback port, which getsockname reads back.
  // If bind or listen fails, port_ stays 0 and no thread starts. With Accepts::kNone, or when
  // pipe2 fails, the socket listens but nothing accepts, so connections wait in the backlog.
  explicit RawListener(int backlog = 8, Accepts accepts = Accepts::kOne) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, backlog) != 0) return;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (accepts == Accepts::kNone || ::pipe2(wake_, O_CLOEXEC) != 0) return;
    thread_ = std::thread([this] {
      pollfd pfd[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      // Waits at most 10 s for a connection or a byte on the wake pipe. On timeout or wake-up the
      // thread ends without setting first_line_, so FirstLine then returns "" after its own wait.
      if (::poll(pfd, 2, 10000) <= 0 || pfd[1].revents != 0) return;
      int conn = ::accept(fd_, nullptr, nullptr);
      if (conn < 0) return;
      std::string got;
      char buf[1024];
      // Reads until the blank line that ends the request headers. Each read waits at most 5 s, and
      // reading stops at 8192 bytes or on EOF or error.
      while (got.find("\r\n\r\n") == std::string::npos && got.size() < 8192) {
        pollfd c{conn, POLLIN, 0};
        if (::poll(&c, 1, 5000) <= 0) break;
        ssize_t n = ::read(conn, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
      }
      // When no CRLF arrived, find gives npos and substr keeps all the text received. A proxy
      // request shows up here as, for example, "CONNECT host:443 HTTP/1.1".
      first_line_.set_value(got.substr(0, got.find("\r\n")));
      // An immediate 403 with an empty body makes the client's request fail at once instead of
      // waiting for a reply. sizeof answer - 1 leaves out the terminating NUL.
      const char answer[] = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
      (void)!::write(conn, answer, sizeof answer - 1);
      ::close(conn);
    });
  }
  // The byte on the wake pipe ends the thread's 10 s poll if it is still waiting, so destruction
  // does not sit out the timeout. The join must come before the descriptors are closed, because
  // the thread polls fd_ and wake_[0].
  ~RawListener() {
    if (thread_.joinable()) {
      (void)!::write(wake_[1], "x", 1);
      thread_.join();
    }
    // Descriptors that were never opened are still -1 and are skipped.
    for (int fd : {fd_, wake_[0], wake_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The first line the listener received, or "" when none came within the wait.
  std::string FirstLine(std::chrono::milliseconds wait) {
    // std::promise::get_future may be called only once, so FirstLine can be called at most once
    // per listener; a second call throws std::future_error.
    auto future = first_line_.get_future();
    return future.wait_for(wait) == std::future_status::ready ? future.get() : "";
  }

 private:
  int fd_ = -1;
  int wake_[2] = {-1, -1};  // ends the wait for a connection
  int port_ = 0;
  std::thread thread_;
  // Set once by the accepting thread; stays unset when no connection is taken.
  std::promise<std::string> first_line_;
};

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
 public:
  // Records each variable's current value, or nullopt when it is unset, before changing it; a
  // nullopt in values unsets the variable. Map keys are distinct, so each name is saved once and
  // the destructor restores the value from before this object.
  explicit ScopedEnv(std::map<std::string, std::optional<std::string>> values) {
    for (auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      Set(name, value);
    }
  }
  ~ScopedEnv() {
    for (auto& [name, value] : saved_) Set(name, value);
  }

 private:
  // setenv with overwrite 1 replaces any current value.
  static void Set(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// Starts from the default limits and changes only the connect and stall timeouts.
HttpLimits Limits(std::chrono::milliseconds connect, std::chrono::milliseconds stall) {
  HttpLimits limits;
  limits.connect_timeout = connect;
  limits.stall_timeout = stall;
  return limits;
}

class HttpStreamTest : public testing::FakeProviderTest {
 protected:
  void TearDown() override { fake_->Reset(); }  // releases anything still stalled
  std::string Url() const { return fake_->OpenAIBase() + "/chat/completions"; }
  // Builds one fake-server event whose data is a chunk with a single choice at index 0, carrying
  // text as a content delta. finish stays JSON null unless a reason such as "stop" is passed.
  static Json Text(const std::string& text, Json finish = nullptr) {
    return {{"data",
             {{"choices", Json::array({{{"index", 0}, {"delta", {{"content", text}}}, {"finish_reason", finish}}})}}}};
  }
};

TEST_F(HttpStreamTest, HandsOnEachDeltaWhileTheStreamIsOpenAndCancelEndsItAtOnce) {
  // The service sends one piece of text and then holds the stream open without a byte.
  fake_->Queue({{"text", "first"}, {"stall_after", 2}});
  auto ctx = CancelContext::NewRoot();
  std::promise<void> first_delta;
  // Stream blocks the calling thread and runs the callback on it, so the cancel must come from
  // another thread. The promise hands over the moment the first delta has been delivered.
  std::thread canceller([&, seen = first_delta.get_future()]() mutable {
    seen.wait();
    ctx->Cancel();
  });
  OpenAIClient client(fake_->OpenAIBase(), "k", "gpt-4o");
  Events events;
  auto started = std::chrono::steady_clock::now();
  Status status = client.Stream(*ctx, "", UserSays("go"), {}, [&](const StreamEvent& e) {
    events.push_back(testing::Describe(e));
    // Only the first event sets the promise, because a second set_value on a promise throws.
    if (events.size() == 1) first_delta.set_value();
  });
  auto took = std::chrono::steady_clock::now() - started;
  canceller.join();
  EXPECT_EQ(events, (Events{"text_delta:first"}));
  ASSERT_FALSE(status);
  // Cancellation is an error naming the method and URL. No usage or done follows, since no finish
  // reason arrived.
  EXPECT_EQ(status.error().message(), "POST " + Url() + ": request cancelled");
  // The stream would otherwise stay open for minutes.
  EXPECT_LT(took, 10s);
}

TEST_F(HttpStreamTest, AnEndedContextSendsNothing) {
  auto ctx = CancelContext::NewRoot();
  // Because the context is cancelled before Stream starts, nothing is sent and the fake records no
  // request.
  ctx->Cancel();
  OpenAIClient client(fake_->OpenAIBase(), "k", "gpt-4o");
  auto run = RunStream(client, UserSays("go"), {}, "", ctx);
  EXPECT_EQ(run.error(), "POST " + Url() + ": request cancelled");
  EXPECT_TRUE(fake_->Requests(0).empty());
}

TEST_F(HttpStreamTest, SilenceBeforeAnyByteTripsTheStallGuard) {
  fake_->Queue({{"stall", true}});
  // The stall limit of 300 ms is far below the 30 s connect limit, so only the stall guard can end
  // this request; it formats the limit as "300ms".
  OpenAIClient client(fake_->OpenAIBase(), "k", "gpt-4o", Limits(30s, 300ms));
  auto run = RunStream(client, UserSays("go"));
  EXPECT_EQ(run.error(), "POST " + Url() + ": stream stalled: nothing received for 300ms");
}

TEST_F(HttpStreamTest, KeepAlivesHoldOffTheStallGuardButSilenceDoesNot) {
  // Each gap is well inside the limit, the whole reply well beyond it.
  Json keep_alive_reply = {{"events", Json::array({Text("a"),
                                                   {{"pause_ms", 400}},
                                                   ": keep-alive\n\n",
                                                   {{"pause_ms", 400}},
                                                   ": keep-alive\n\n",
                                                   {{"pause_ms", 400}},
                                                   ": keep-alive\n\n",
                                                   {{"pause_ms", 400}},
                                                   Text("b", "stop"),
                                                   "data: [DONE]\n\n"})}};
  // Four 400 ms gaps add up to 1600 ms, beyond the 1000 ms limit, yet each gap is shorter; the
  // keep-alive comment lines count as received bytes. This second reply stops after its first
  // event, so the guard must end it.
  Json silent_reply = {{"events", Json::array({Text("a"), Text("b", "stop"), "data: [DONE]\n\n"})}, {"stall_after", 1}};
  fake_->Queue(Json::array({keep_alive_reply, silent_reply}));
  OpenAIClient client(fake_->OpenAIBase(), "k", "gpt-4o", Limits(30s, 1000ms));
  auto kept = RunStream(client, UserSays("go"));
  EXPECT_TRUE(kept.status) << kept.error();
  // The reply carries no usage, so both counts are 0; the third number is the model's context
  // window.
  EXPECT_EQ(kept.events, (Events{"text_delta:a", "text_delta:b", "usage:0/0/128000", "done"}));
  auto stalled = RunStream(client, UserSays("go"));
  // A limit of 1000 ms is formatted as "1s" in the message.
  EXPECT_EQ(stalled.error(), "POST " + Url() + ": stream stalled: nothing received for 1s");
  EXPECT_EQ(stalled.events, (Events{"text_delta:a"}));
}

TEST_F(HttpStreamTest, ARefusedConnectionIsAnErrorNamingTheRequest) {
  int port;
  { port = RawListener(8, Accepts::kNone).port(); }  // a port that was free a moment ago and is closed now
  std::string base = "http://127.0.0.1:" + std::to_string(port) + "/v1";
  OpenAIClient client(base, "k", "gpt-4o");
  auto run = RunStream(client, UserSays("go"));
  EXPECT_TRUE(run.error().starts_with("POST " + base + "/chat/completions: ")) << run.error();
  // Searching for "onnect" matches both "Connect" and "connect", whatever the transport's wording.
  EXPECT_NE(run.error().find("onnect"), std::string::npos) << run.error();
}

TEST_F(HttpStreamTest, AConnectionThatIsNeverAcceptedTimesOut) {
  // A listener that takes no connections and whose queue is already full: the kernel leaves
  // further handshakes unanswered, as an unreachable host would.
  RawListener listener(/*backlog=*/0, Accepts::kNone);
  // The four connects are non-blocking and return at once. The 100 ms sleep lets their handshakes
  // reach the full queue before the client tries.
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(listener.port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(fd);
  }
  std::this_thread::sleep_for(100ms);
  std::string base = listener.url() + "/v1";
  // With a 500 ms connect limit and a 60 s stall limit, only the connect timeout can end this
  // request within the test.
  OpenAIClient client(base, "k", "gpt-4o", Limits(500ms, 60s));
  auto run = RunStream(client, UserSays("go"));
  // The fillers are closed only after the request, so the queue stays full the whole time.
  for (int fd : fillers) ::close(fd);
  EXPECT_TRUE(run.error().starts_with("POST " + base + "/chat/completions: ")) << run.error();
  // libcurl words it "Timeout was reached" or "Connection timeout after ...".
  std::string lower = run.error();
  // Lowercasing lets a single search match any capitalisation of "timeout". The cast to unsigned
  // char keeps tolower defined for bytes above 127.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_NE(lower.find("timeout"), std::string::npos) << run.error();
}

TEST_F(HttpStreamTest, AKeyWithALineBreakIsRefusedBeforeAnythingIsSent) {
  // The CRLF would start a second header line. The exact error text shows the request is refused
  // naming only the header, not its value.
  OpenAIClient client(fake_->OpenAIBase(), "sk-secret-1\r\nX-Injected: yes", "gpt-4o");
  auto run = RunStream(client, UserSays("go"));
  EXPECT_EQ(run.error(), "POST " + Url() + ": invalid value for header \"Authorization\"");
  EXPECT_TRUE(fake_->Requests(0).empty());
}

TEST_F(HttpStreamTest, AnExceptionInTheCallbackReachesTheCaller) {
  fake_->Queue(Json::array({{{"text", "a b c"}}, {{"text", "again"}}}));
  OpenAIClient client(fake_->OpenAIBase(), "k", "gpt-4o");
  auto ctx = CancelContext::NewRoot();
  // The callback throws on the first event, and the exception leaves Stream instead of turning
  // into a Status.
  EXPECT_THROW((void)client.Stream(*ctx, "", UserSays("go"), {},
                                   [](const StreamEvent&) { throw std::runtime_error("emitter failed"); }),
               std::runtime_error);
  // The second queued reply then streams normally on the same client, so the thrown exception does
  // not affect the next Stream call.
  auto run = RunStream(client, UserSays("go"));
  EXPECT_TRUE(run.status) << run.error();
  EXPECT_EQ(run.events.front(), "text_delta:again");
}

TEST_F(HttpStreamTest, HttpsGoesThroughTheProxyOfTheEnvironment) {
  RawListener proxy;
  // Only HTTPS_PROXY points at the listener. The lowercase, ALL_PROXY and NO_PROXY forms are unset
  // so values from the machine's environment cannot reroute or exempt the request.
  ScopedEnv env({{"HTTPS_PROXY", proxy.url()},
                 {"https_proxy", std::nullopt},
                 {"ALL_PROXY", std::nullopt},
                 {"all_proxy", std::nullopt},
                 {"NO_PROXY", std::nullopt},
                 {"no_proxy", std::nullopt}});
  OpenAIClient client("https://api.example.invalid/v1", "sk-proxy-test", "gpt-4o");
  auto run = RunStream(client, UserSays("go"));
  // The proxy sees a CONNECT for the host on port 443 and answers 403, so the request then fails
  // with an error naming the POST.
  EXPECT_EQ(proxy.FirstLine(10s), "CONNECT api.example.invalid:443 HTTP/1.1");
  EXPECT_TRUE(run.error().starts_with("POST https://api.example.invalid/v1/chat/completions: ")) << run.error();
}

TEST_F(HttpStreamTest, NoProxyExemptsItsHosts) {
  RawListener proxy;
  // NO_PROXY lists the fake's loopback address, so the request goes direct even though http_proxy
  // and HTTPS_PROXY name the listener.
  ScopedEnv env({{"http_proxy", proxy.url()},
                 {"HTTPS_PROXY", proxy.url()},
                 {"NO_PROXY", "127.0.0.1"},
                 {"no_proxy", std::nullopt},
                 {"ALL_PROXY", std::nullopt},
                 {"all_proxy", std::nullopt}});
  fake_->Queue({{"text", "direct"}});
  OpenAIClient client(fake_->OpenAIBase(), "k", "gpt-4o");
  auto run = RunStream(client, UserSays("go"));
  EXPECT_TRUE(run.status) << run.error();
  // No line within 200 ms shows the listener took no request.
  EXPECT_EQ(proxy.FirstLine(200ms), "");
}

// The cases cover an error object with a message, and a message at the top level. They also cover
// an error given as a plain string, an error object without a message (the whole body comes back),
// and surrounding whitespace trimmed. The last two are an empty body and a 1500-byte body cut to
// its first 1000 bytes followed by "...".
TEST(ProviderErrorMessage, FindsTheServicesOwnMessage) {
  struct Case {
    std::string body;
    std::string message;
  } cases[] = {
      {R"({"error":{"message":"Incorrect API key provided","type":"invalid_request_error","code":"invalid_api_key"}})",
       "Incorrect API key provided"},
      {R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})",
       "invalid x-api-key"},
      {R"({"error":{"message":"No auth credentials found","code":401}})", "No auth credentials found"},
      {R"({"message":"Unauthorized"})", "Unauthorized"},
      {R"({"error":"model not found"})", "model not found"},
      {R"({"error":{"code":500}})", R"({"error":{"code":500}})"},
      {"  <html>Bad Gateway</html>\r\n", "<html>Bad Gateway</html>"},
      {"", ""},
      {std::string(1500, 'x'), std::string(1000, 'x') + "..."},
  };
  for (const Case& c : cases) EXPECT_EQ(ProviderErrorMessage(c.body), c.message) << c.body;
}

}  // namespace
}  // namespace veltrano::agent
