#pragma once

// veltrano-testhost as a child process with its model providers pointed at the fake one:
// the page's bound calls over HTTP and a reader of its event stream.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_provider.h"
#include "support/process.h"

namespace veltrano::testing {

using namespace std::chrono_literals;

// One event from the backend: its name and its JSON data.
struct Event {
  std::string name;
  nlohmann::json data;
};

// veltrano-testhost with its providers pointed at the fake one, and a reader of its event
// stream.
class Testhost {
 public:
  Testhost(const std::string& home, const FakeProvider& fake) : log_path_(home + "/testhost.log") {
    process_ = std::make_unique<ChildProcess>(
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
  std::string log() const { return ReadWholeFile(log_path_); }

  // A bound call; the answer's "result", or its "error" as the text of a thrown failure.
  nlohmann::json Call(const std::string& method, nlohmann::json args) {
    auto res = client_->Post("/api/call", {{"X-Veltrano-Token", token_}},
                             nlohmann::json{{"method", method}, {"args", std::move(args)}}.dump(), "application/json");
    if (!res) {
      ADD_FAILURE() << method << ": no answer";
      return nullptr;
    }
    nlohmann::json body = nlohmann::json::parse(res->body);
    if (body.contains("error")) return nlohmann::json{{"__error", body["error"]}};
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

  // Waits until the chat's turn has ended (chat:done or chat:error) or the limit has passed,
  // and returns its events so far.
  std::vector<Event> WaitForTurnEnd(const std::string& session, std::chrono::milliseconds limit = 60s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<Event> events = EventsOf(session);
    while (std::chrono::steady_clock::now() < deadline &&
           (events.empty() || (events.back().name != "chat:done" && events.back().name != "chat:error"))) {
      WaitForMore(session, events.size(), 500ms);
      events = EventsOf(session);
    }
    return events;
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
        e.data = nlohmann::json::parse(data_text, nullptr, false);
        events_.push_back(std::move(e));
      }
      cv_.notify_all();
      return true;
    });
    cv_.notify_all();
  }

  std::string log_path_;
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
  std::string token_;
  std::unique_ptr<httplib::Client> client_;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool connected_ = false;
  std::vector<Event> events_;
};

}  // namespace veltrano::testing
