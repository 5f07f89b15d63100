// veltrano-web as a whole program: its first line, a call over HTTP, and shut-down on SIGTERM.

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "support/process.h"
#include "support/temp_home.h"

namespace veltrano {
namespace {

TEST(WebMode, PrintsItsAddressServesCallsAndShutsDownOnSigterm) {
  testing::TempHome home;
  std::string log_path = home.path() + "/stderr.log";
  // Both binaries go through the same checks, so the test host must print the same kind of first
  // line, answer GetAppInfo the same way and shut down the same way as veltrano-web.
  for (const char* binary : {VELTRANO_WEB_BIN, VELTRANO_TESTHOST_BIN}) {
    testing::ChildProcess child({binary}, {"HOME=" + home.path()}, log_path);
    ASSERT_TRUE(child.started());
    std::string url;
    ASSERT_TRUE(child.ReadLine(url, 30000)) << testing::ReadWholeFile(log_path);
    std::smatch m;
    // The line must match whole: a decimal port and a token of exactly 64 lowercase hex digits.
    // Trailing text or uppercase hex fails here.
    ASSERT_TRUE(std::regex_match(url, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64}))"))) << url;
    int port = std::stoi(m[1]);
    std::string token = m[2];

    httplib::Client client("127.0.0.1", port);
    // The token travels in the X-Veltrano-Token header, not in the query string the URL shows.
    auto res = client.Post("/api/call", {{"X-Veltrano-Token", token}}, R"({"method":"GetAppInfo","args":[]})",
                           "application/json");
    ASSERT_TRUE(res);
    // The body is compared as a string, so key order and spacing in the reply must match exactly.
    EXPECT_EQ(res->body, R"({"result":{"name":"Veltrano","platform":"linux","version":"2.0.0"}})");

    // SIGTERM must lead to exit status 0 within 30000 ms.
    EXPECT_EQ(child.SignalAndWait(SIGTERM, 30000), 0);
    std::string log = testing::ReadWholeFile(log_path);
    // The stderr log must hold both the startup and the shutdown lines.
    EXPECT_NE(log.find("[Main] Veltrano starting up"), std::string::npos) << log;
    EXPECT_NE(log.find("[App] shutdown: done"), std::string::npos) << log;

    struct stat st {};
    ASSERT_EQ(::stat((home.path() + "/.veltrano").c_str(), &st), 0);
    // Masking with 0777 drops the file-type bits, so only the owner-only permission bits are
    // compared.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((home.path() + "/.veltrano/encryption-key.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST(WebMode, RejectsBadCommandLines) {
  testing::TempHome home;
  std::string log_path = home.path() + "/stderr.log";
  // Each of these command lines must be refused; port 99999 lies above the 65535 a TCP port can
  // take.
  for (std::vector<std::string> argv : {std::vector<std::string>{VELTRANO_WEB_BIN, "--port", "99999"},
                                        {VELTRANO_WEB_BIN, "--provider-base", "openai=http://127.0.0.1:1"},
                                        {VELTRANO_TESTHOST_BIN, "--provider-base", "openai"}}) {
    testing::ChildProcess child(argv, {"HOME=" + home.path()}, log_path);
    // argv[1] names the failing case. The child is expected to exit by itself with status 2.
    EXPECT_EQ(child.SignalAndWait(0, 10000), 2) << argv[1];
  }
}

// A port that another listener holds, even one that offers to share it (SO_REUSEPORT), is
// taken: the program says so once and exits instead of serving calls beside that listener.
TEST(WebMode, APortHeldByASharingListenerFailsToStart) {
  testing::TempHome home;
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(holder, 0);
  int yes = 1;
  ASSERT_EQ(::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes), 0);
  ASSERT_EQ(::setsockopt(holder, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes), 0);
  // With sin_port left zero by value-initialisation, bind lets the kernel pick a free port, which
  // getsockname then reads back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 4), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));

  std::string log_path = home.path() + "/stderr.log";
  testing::ChildProcess child({VELTRANO_WEB_BIN, "--port", port}, {"HOME=" + home.path()}, log_path);
  ASSERT_TRUE(child.started());
  std::string line;
  // No line should appear, since the program never reaches serving.
  EXPECT_FALSE(child.ReadLine(line, 30000)) << line;
  EXPECT_EQ(child.SignalAndWait(0, 30000), 1);
  ::close(holder);
  std::string log = testing::ReadWholeFile(log_path);
  const std::string failure = "[Main] web mode failed: listen on 127.0.0.1:" + port + ": address already in use\n";
  ASSERT_NE(log.find(failure), std::string::npos) << log;
  // When the first and last matches fall at the same offset, the failure message was logged
  // exactly once.
  EXPECT_EQ(log.find(failure), log.rfind(failure)) << log;
}

}  // namespace
}  // namespace veltrano
