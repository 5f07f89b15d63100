/*
 * Runs the fake provider executable as a child process, with its standard error in a temporary log
 * file, and drives its control endpoints over HTTP on 127.0.0.1. The constructor learns the port
 * from the child's first line of standard output. Until that succeeds port_ stays 0, so ok() is
 * false. The destructor sends SIGTERM and removes the log.
 */
#include "support/fake_provider.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace veltrano::testing {

FakeProvider* FakeProviderTest::fake_ = nullptr;

FakeProvider::FakeProvider() {
  log_path_ = (std::filesystem::temp_directory_path() / "veltrano-fakeprovider-XXXXXX").string();
  // mkstemp rewrites the XXXXXX in log_path_ in place and creates the file; only the name is kept,
  // because the child opens it again by path.
  int fd = ::mkstemp(log_path_.data());
  if (fd >= 0) ::close(fd);
  process_ = std::make_unique<ChildProcess>(std::vector<std::string>{VELTRANO_FAKEPROVIDER_BIN},
                                            std::vector<std::string>{}, log_path_);
  std::string line;
  if (!process_->started() || !process_->ReadLine(line, 10000)) return;
  const std::string prefix = "http://127.0.0.1:";
  if (!line.starts_with(prefix)) return;
  url_ = line;
  port_ = std::stoi(line.substr(prefix.size()));
}

FakeProvider::~FakeProvider() {
  if (process_) process_->SignalAndWait(SIGTERM, 5000);
  std::error_code ec;
  std::filesystem::remove(log_path_, ec);
}

std::string FakeProvider::log() const { return ReadWholeFile(log_path_); }

void FakeProvider::Queue(const nlohmann::json& replies) {
  httplib::Client client("127.0.0.1", port_);
  auto res = client.Post("/control/replies", replies.dump(), "application/json");
  // ASSERT here ends only Queue, not the calling test; the failure is still recorded.
  ASSERT_TRUE(res) << "fake provider unreachable";
  ASSERT_EQ(res->status, 200) << res->body;
}

nlohmann::json FakeProvider::Requests(size_t at_least, int timeout_ms) {
  httplib::Client client("127.0.0.1", port_);
  // The read time-out is in whole seconds with 5 to spare, so the server's own wait can end first:
  // 5000 ms gives 10 s.
  client.set_read_timeout(timeout_ms / 1000 + 5, 0);
  std::string path = "/control/requests?min=" + std::to_string(at_least) + "&timeout_ms=" + std::to_string(timeout_ms);
  auto res = client.Get(path.c_str());
  if (!res || res->status != 200) {
    ADD_FAILURE() << "fake provider: no answer to /control/requests";
    return nlohmann::json::array();
  }
  return nlohmann::json::parse(res->body);
}

void FakeProvider::Reset() {
  httplib::Client client("127.0.0.1", port_);
  auto res = client.Post("/control/reset", "", "application/json");
  EXPECT_TRUE(res && res->status == 200) << "fake provider: reset failed";
}

}  // namespace veltrano::testing
