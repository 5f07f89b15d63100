#pragma once

// The web mode: the same page and bridge served over HTTP on 127.0.0.1 for machines without
// a display. Every API call must carry a fresh random token (given to the user in the page's
// address) and every request must name the loopback address and port in its Host header.
//   POST /api/call            {"method": NAME, "args": [...]}, header X-Veltrano-Token
//   GET  /api/events?token=T  text/event-stream, one "event: NAME" / "data: JSON" per event
//   GET  / and /assets/...    the embedded page, with the bridge runtime injected

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/result.h"
#include "shell/context.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace veltrano::shell::web {

struct WebOptions {
  int port = 0;  // 0: a random free port
  // How long the server waits for more of a request that has stopped arriving before it
  // drops the connection.
  std::chrono::milliseconds read_timeout = std::chrono::seconds(5);
};

// The largest call body accepted; a larger one is answered 413 before it is read. A chat
// request carries the whole conversation, tool results included, so this is generous.
inline constexpr size_t kMaxCallBody = 32 * 1024 * 1024;

class WebShell : public Context {
 public:
  WebShell(const Options& options, WebOptions web);
  ~WebShell() override;
  WebShell(const WebShell&) = delete;
  WebShell& operator=(const WebShell&) = delete;

  // Binds 127.0.0.1, starts serving, and starts the start-up hook on a thread of its own.
  Status Start();
  // Blocks until Quit; then stops serving and runs the shut-down hook once.
  void Wait();

  // The page's address with its token.
  std::string url() const;
  const std::string& token() const { return token_; }
  int port() const { return port_; }

  // Context
  void EmitEvent(std::string_view name, std::string json_data) override;
  void Quit() override;
  void ExecScript(std::string script) override;
  Result<std::string> ClipboardText() override;
  std::string Platform() const override;

 private:
  struct Subscriber;

  // Hands each kind of request to its step below.
  void Route();
  // Answers and returns true for what no page of ours sends: an over-long header line or a
  // Host other than the loopback address and port.
  bool Refused(const httplib::Request& req, httplib::Response& res) const;
  // POST /api/call: one bridge call, its outcome as the JSON answer.
  void ServeCall(const httplib::Request& req, httplib::Response& res);
  // GET /api/events: an event stream that lasts until the client leaves or the shell stops.
  void ServeEvents(const httplib::Request& req, httplib::Response& res);
  // Any other GET: the page with the runtime injected, or one of its embedded files.
  void ServePage(const httplib::Request& req, httplib::Response& res) const;
  bool HostAllowed(const std::string& host) const;
  bool TokenMatches(const std::string& candidate) const;

  Options options_;
  WebOptions web_;
  std::unique_ptr<httplib::Server> server_;
  std::string token_;
  int port_ = 0;
  std::string index_html_;
  std::string content_policy_;
  std::thread listener_;
  std::thread startup_;

  std::mutex mutex_;
  std::condition_variable quit_cv_;
  bool quit_ = false;
  bool stopping_ = false;
  std::vector<std::shared_ptr<Subscriber>> subscribers_;
};

// Runs the web mode until SIGINT or SIGTERM (or Quit): prints the page's address as the
// first line of standard output, then serves.
Status Run(const Options& options, const WebOptions& web);

}  // namespace veltrano::shell::web
