#include "shell/web/web_shell.h"

#include <fmt/format.h>
#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>

#include "base/json.h"
#include "base/log.h"
#include "base/uuid.h"
#include "shell/bridge.h"
#include "shell/content_policy.h"
#include "shell/embedded_assets.h"
#include "shell/runtime_script.h"

namespace veltrano::shell::web {

// One open event stream. Events queue here until the stream's thread writes them.
struct WebShell::Subscriber {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::string> pending;  // whole SSE blocks
  bool closed = false;
  bool opened = false;  // the first line is out; only the stream's own thread reads this

  // Writes what the stream has next: a comment line at once when it opens, then each event
  // block as it arrives, a keep-alive comment after a quiet spell, and the end once closed.
  // False when the connection takes no more.
  bool WriteNext(httplib::DataSink& sink);
};

namespace {

constexpr char kTokenHeader[] = "X-Veltrano-Token";
constexpr auto kKeepAliveInterval = std::chrono::seconds(15);

// Each connection is served on a thread of its own, so that open event streams and idle
// keep-alive connections, which hold their thread for as long as they last, can never take
// every thread and leave calls waiting. Past the limit the listener waits for a connection
// to end before it accepts the next one; idle connections end after the keep-alive time.
constexpr size_t kMaxConnections = 1024;
constexpr size_t kMaxHeaderLine = 8192;

class ThreadPerConnection final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [&] { return live_ < kMaxConnections || stopping_; });
    ++live_;
    lock.unlock();
    std::thread([this, fn = std::move(fn)]() mutable {
      fn();
      fn = nullptr;
      // Notified under the lock: once the count reaches 0, shutdown may return and this
      // object go away, and nothing here touches it after the lock is released.
      std::lock_guard done(mutex_);
      --live_;
      ended_.notify_all();
    }).detach();
  }

  void shutdown() override {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    ended_.notify_all();
    ended_.wait(lock, [&] { return live_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  size_t live_ = 0;
  bool stopping_ = false;
};

Result<std::string> NewToken() {
  unsigned char bytes[32];
  RETURN_IF_ERROR(SecureRandomBytes(bytes, sizeof bytes));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 0xF]);
  }
  return token;
}

void SendJsonError(httplib::Response& res, int status, std::string_view text) {
  res.status = status;
  std::string body = "{\"error\":";
  json::AppendQuoted(body, text);
  body += "}";
  res.set_content(body, "application/json");
}

// The CSP source that lets exactly this inline script run: 'sha256-<Base64 of its digest>'.
std::string ScriptHashSource(std::string_view script) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(script.data(), script.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char base64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  int written = EVP_EncodeBlock(base64, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(base64), static_cast<size_t>(written)) + "'";
}

// The page's document with the runtime placed first in its head, so it runs before the
// page's own module script.
std::string InjectRuntime(std::string_view html, const std::string& runtime) {
  std::string tag;
  tag.reserve(runtime.size() + 17);
  tag.append("<script>").append(runtime).append("</script>");
  std::string page(html);
  size_t head = page.find("<head>");
  if (head != std::string::npos) {
    page.insert(head + 6, tag);
  } else {
    page.insert(0, tag);
  }
  return page;
}

// Requests the server refuses before any handler runs (a body over the limit, a header
// that is too long, a path nothing serves) get the same kind of answer as the handlers'.
void AnswerServerRefusal(httplib::Response& res) {
  if (!res.body.empty()) return;
  switch (res.status) {
    case 413:
      SendJsonError(res, 413, fmt::format("the request body is larger than the limit of {} bytes", kMaxCallBody));
      return;
    case 404:
      SendJsonError(res, 404, "not found");
      return;
    default:
      SendJsonError(res, res.status, fmt::format("bad request (HTTP {})", res.status));
      return;
  }
}

}  // namespace

bool WebShell::Subscriber::WriteNext(httplib::DataSink& sink) {
  if (!opened) {
    // A comment line at once, so clients see the stream open before any event.
    opened = true;
    constexpr std::string_view kConnected = ": connected\n\n";
    return sink.write(kConnected.data(), kConnected.size());
  }
  std::unique_lock lock(mutex);
  cv.wait_for(lock, kKeepAliveInterval, [&] { return closed || !pending.empty(); });
  if (closed) {
    sink.done();
    return true;
  }
  if (pending.empty()) {
    constexpr std::string_view kKeepAlive = ": keep-alive\n\n";
    return sink.write(kKeepAlive.data(), kKeepAlive.size());
  }
  std::string block = std::move(pending.front());
  pending.pop_front();
  lock.unlock();
  return sink.write(block.data(), block.size());
}

WebShell::WebShell(const Options& options, WebOptions web)
    : options_(options), web_(web), server_(std::make_unique<httplib::Server>()) {}

WebShell::~WebShell() {
  if (server_) server_->stop();
  if (listener_.joinable()) listener_.join();
  if (startup_.joinable()) startup_.join();
}

bool WebShell::HostAllowed(const std::string& host) const {
  std::string port = std::to_string(port_);
  auto names = [&](std::string_view name) {
    return host.size() == name.size() + 1 + port.size() && host.starts_with(name) && host[name.size()] == ':' &&
           host.ends_with(port);
  };
  return names("127.0.0.1") || names("localhost");
}

bool WebShell::TokenMatches(const std::string& candidate) const {
  return candidate.size() == token_.size() && CRYPTO_memcmp(candidate.data(), token_.data(), token_.size()) == 0;
}

Status WebShell::Start() {
  if (options_.bridge == nullptr) return Error("web mode needs a bridge");
  auto token = NewToken();
  if (!token) return Wrap("generate token", token.error());
  token_ = std::move(token).value();

  const EmbeddedFile* index = FindAsset("/index.html");
  if (index == nullptr) return Error("the embedded page has no index.html");
  std::string runtime = BuildRuntimeScript(*options_.bridge, Transport::kHttp);
  content_policy_ = ContentSecurityPolicy(ScriptHashSource(runtime));
  index_html_ = InjectRuntime({index->data, index->size}, runtime);

  server_->new_task_queue = [] { return new ThreadPerConnection(); };
  server_->set_payload_max_length(kMaxCallBody);
  server_->set_read_timeout(web_.read_timeout);
  Route();

  // The library's own options add SO_REUSEPORT, with which another process of the same user
  // could bind the port beside this one and be handed calls that carry the token; and a
  // --port that such a listener holds would seem free. SO_REUSEADDR alone lets a restart
  // reuse the port of connections still closing, and makes a taken port fail to bind.
  server_->set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  errno = 0;
  port_ = web_.port > 0 ? (server_->bind_to_port("127.0.0.1", web_.port) ? web_.port : -1)
                        : server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    return Errorf("listen on 127.0.0.1:{}: {}", web_.port,
                  errno == EADDRINUSE ? "address already in use" : "address unavailable");
  }
  listener_ = std::thread([this] { server_->listen_after_bind(); });
  if (options_.on_startup) {
    startup_ = std::thread([this] { options_.on_startup(*this); });
  }
  return Ok();
}

void WebShell::Route() {
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    return Refused(req, res) ? httplib::Server::HandlerResponse::Handled : httplib::Server::HandlerResponse::Unhandled;
  });
  server_->set_error_handler([](const httplib::Request&, httplib::Response& res) { AnswerServerRefusal(res); });
  server_->Post("/api/call", [this](const httplib::Request& req, httplib::Response& res) { ServeCall(req, res); });
  server_->Get("/api/events", [this](const httplib::Request& req, httplib::Response& res) { ServeEvents(req, res); });
  server_->Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { ServePage(req, res); });
}

bool WebShell::Refused(const httplib::Request& req, httplib::Response& res) const {
  // The page sends a handful of short headers; a long one is no request of ours.
  for (const auto& [name, value] : req.headers) {
    if (name.size() + value.size() > kMaxHeaderLine) {
      SendJsonError(res, 431, "request header too large");
      return true;
    }
  }
  if (!HostAllowed(req.get_header_value("Host"))) {
    SendJsonError(res, 403, "forbidden host");
    return true;
  }
  return false;
}

void WebShell::ServeCall(const httplib::Request& req, httplib::Response& res) {
  if (!TokenMatches(req.get_header_value(kTokenHeader))) {
    SendJsonError(res, 401, "invalid or missing token");
    return;
  }
  Result<CallBody> call = DecodeCallBody(req.body);
  if (!call) {
    SendJsonError(res, 400, call.error().message());
    return;
  }
  CallOutcome outcome = options_.bridge->Call(call->method, call->args);
  switch (outcome.kind) {
    case CallOutcome::Kind::kOk:
      res.set_content("{\"result\":" + outcome.text + "}", "application/json");
      return;
    case CallOutcome::Kind::kError:
      SendJsonError(res, 200, outcome.text);
      return;
    case CallOutcome::Kind::kUnknownMethod:
      SendJsonError(res, 404, outcome.text);
      return;
    case CallOutcome::Kind::kBadArguments:
      SendJsonError(res, 400, outcome.text);
      return;
  }
}

void WebShell::ServeEvents(const httplib::Request& req, httplib::Response& res) {
  if (!TokenMatches(req.get_param_value("token"))) {
    SendJsonError(res, 401, "invalid or missing token");
    return;
  }
  auto subscriber = std::make_shared<Subscriber>();
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      SendJsonError(res, 503, "shutting down");
      return;
    }
    subscribers_.push_back(subscriber);
  }
  res.set_header("Cache-Control", "no-cache");
  res.set_chunked_content_provider(
      "text/event-stream", [subscriber](size_t, httplib::DataSink& sink) { return subscriber->WriteNext(sink); },
      [this, subscriber](bool) {
        std::lock_guard lock(mutex_);
        std::erase(subscribers_, subscriber);
      });
}

void WebShell::ServePage(const httplib::Request& req, httplib::Response& res) const {
  res.set_header("Cache-Control", "no-cache");
  res.set_header("Content-Security-Policy", content_policy_);
  res.set_header("X-Content-Type-Options", "nosniff");
  if (req.path == "/" || req.path == "/index.html") {
    res.set_content(index_html_, "text/html; charset=utf-8");
    return;
  }
  const EmbeddedFile* file = FindAsset(req.path);
  if (file == nullptr) {
    res.status = 404;
    res.set_content("not found", "text/plain");
    return;
  }
  res.set_content(file->data, file->size, std::string(ContentType(req.path)).c_str());
}

std::string WebShell::url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + token_; }

void WebShell::EmitEvent(std::string_view name, std::string json_data) {
  std::string block = "event: ";
  block.append(name);
  block += "\ndata: ";
  block += json_data.empty() ? "null" : json_data;  // JSON text from our writer has no raw line ends
  block += "\n\n";
  std::lock_guard lock(mutex_);
  for (const auto& subscriber : subscribers_) {
    {
      std::lock_guard sub_lock(subscriber->mutex);
      subscriber->pending.push_back(block);
    }
    subscriber->cv.notify_one();
  }
}

void WebShell::Quit() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  quit_cv_.notify_all();
}

// The web mode has no window to run scripts in; the menu that would ask for it only
// exists in the desktop window.
void WebShell::ExecScript(std::string) {}

Result<std::string> WebShell::ClipboardText() { return Error("the clipboard is not available in the web mode"); }

std::string WebShell::Platform() const { return "linux"; }

void WebShell::Wait() {
  {
    std::unique_lock lock(mutex_);
    quit_cv_.wait(lock, [this] { return quit_; });
    stopping_ = true;
    for (const auto& subscriber : subscribers_) {
      std::lock_guard sub_lock(subscriber->mutex);
      subscriber->closed = true;
      subscriber->cv.notify_all();
    }
  }
  server_->stop();
  if (listener_.joinable()) listener_.join();
  if (startup_.joinable()) startup_.join();
  if (options_.on_shutdown) options_.on_shutdown(*this);
}

Status Run(const Options& options, const WebOptions& web) {
  // SIGINT and SIGTERM end the program through Quit, so shut-down runs. Block them before
  // any thread starts; a watcher thread waits for them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  WebShell shell(options, web);
  RETURN_IF_ERROR(shell.Start());
  std::printf("%s\n", shell.url().c_str());
  std::fflush(stdout);

  std::thread watcher([&shell, signals] {
    int received = 0;
    sigwait(&signals, &received);
    shell.Quit();
  });
  shell.Wait();
  // Wake the watcher if the shell ended another way.
  pthread_kill(watcher.native_handle(), SIGTERM);
  watcher.join();
  return Ok();
}

}  // namespace veltrano::shell::web
