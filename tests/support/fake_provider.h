#pragma once

// The stand-in model provider (tests/fakeprovider) as a child process, driven over its
// control API. One per test or per suite; Reset() between tests that share one.

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "support/process.h"

namespace veltrano::testing {

class FakeProvider {
 public:
  FakeProvider();
  ~FakeProvider();
  FakeProvider(const FakeProvider&) = delete;
  FakeProvider& operator=(const FakeProvider&) = delete;

  // False when the program did not start; the reason is in its log.
  bool ok() const { return port_ > 0; }
  std::string log() const;

  const std::string& url() const { return url_; }  // "http://127.0.0.1:PORT"
  int port() const { return port_; }
  // The bases to give the clients: OpenAI-compatible ones end in /v1, Anthropic's is the origin.
  std::string OpenAIBase() const { return url_ + "/v1"; }
  std::string AnthropicBase() const { return url_; }

  // Appends one reply, or a list of them, to the queue (tests/fakeprovider/README.md). Adds
  // a test failure when the program refuses it.
  void Queue(const nlohmann::json& replies);

  // Every model request received so far, after waiting (at most timeout_ms) until there are
  // at least `at_least`.
  nlohmann::json Requests(size_t at_least = 0, int timeout_ms = 5000);

  // Empties the queue and the record and releases stalled replies.
  void Reset();

 private:
  std::string log_path_;
  std::unique_ptr<ChildProcess> process_;
  std::string url_;
  int port_ = 0;
};

// A fixture whose tests share one fake provider per suite, emptied before each test.
class FakeProviderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake_ = new FakeProvider(); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(fake_->ok()) << fake_->log();
    fake_->Reset();
  }

  static FakeProvider* fake_;
};

}  // namespace veltrano::testing
