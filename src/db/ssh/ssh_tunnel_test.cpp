// Connecting through an SSH server: the test script's own sshd (VELTRANO_TEST_SSH_*), which
// forwards only to the test PostgreSQL and MariaDB. Every engine is reached by key, by a key
// locked with a passphrase and by password; every way a tunnel can fail says which it was.

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <dirent.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/cancel.h"
#include "db/factory.h"
#include "db/ssh/ssh_tunnel.h"
#include "support/db_servers.h"
#include "support/log_capture.h"

namespace veltrano::db {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

struct SshServer {
  std::string host;
  int64_t port = 0;
  std::string user;
  std::string password;
  std::string key;         // a key without passphrase
  std::string locked_key;  // a key locked by passphrase
  std::string passphrase;
  std::string host_key;    // the server's fingerprint, as ssh-keygen -l -E sha256 prints it
};

std::optional<SshServer> SshFromEnv() {
  using testing::Env;
  auto host = Env("VELTRANO_TEST_SSH_HOST");
  auto port = Env("VELTRANO_TEST_SSH_PORT");
  if (!host || !port) return std::nullopt;
  return SshServer{*host,
                   std::strtoll(port->c_str(), nullptr, 10),
                   Env("VELTRANO_TEST_SSH_USER").value_or(""),
                   Env("VELTRANO_TEST_SSH_PASSWORD").value_or(""),
                   Env("VELTRANO_TEST_SSH_KEY").value_or(""),
                   Env("VELTRANO_TEST_SSH_LOCKED_KEY").value_or(""),
                   Env("VELTRANO_TEST_SSH_PASSPHRASE").value_or(""),
                   Env("VELTRANO_TEST_SSH_HOST_KEY").value_or("")};
}

// The database login with its connection set to go through the SSH server by key.
struct Tunnelled {
  Connection conn;
  std::string password;
  std::string ssh_secret;
};

std::optional<Tunnelled> Through(const std::string& type, const SshServer& ssh) {
  auto login = type == "postgres" ? testing::PostgresLogin() : testing::MySQLLogin();
  if (!login) return std::nullopt;
  Tunnelled out;
  out.conn.Type = type;
  out.conn.Host = login->host;
  out.conn.Port = login->port;
  out.conn.Database = login->database;
  out.conn.Username = login->user;
  out.conn.SSHEnabled = true;
  out.conn.SSHHost = ssh.host;
  out.conn.SSHPort = ssh.port;
  out.conn.SSHUser = ssh.user;
  out.conn.SSHAuth = "key";
  out.conn.SSHKeyPath = ssh.key;
  out.conn.SSHHostKey = ssh.host_key;
  out.password = login->password;
  return out;
}

size_t ThreadCount() {
  size_t count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
  }
  return count;
}

class SshTunnelTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    auto ssh = SshFromEnv();
    if (!ssh) VELTRANO_SKIP_WITHOUT_SERVER() << testing::kNoServers;
    ssh_ = *ssh;
    auto through = Through(GetParam(), ssh_);
    if (!through) VELTRANO_SKIP_WITHOUT_SERVER() << testing::kNoServers;
    t_ = *through;
  }

  Result<std::unique_ptr<DatabaseAdapter>> Connect(const Connection& conn, const std::string& ssh_secret = "") {
    return CreateAdapter(conn, t_.password, ssh_secret);
  }

  // The error a connect through conn fails with, which must not carry either secret.
  std::string ConnectError(const Connection& conn, const std::string& ssh_secret = "") {
    auto adapter = Connect(conn, ssh_secret);
    EXPECT_FALSE(adapter) << "connected through " << conn.SSHHost;
    if (adapter) return "";
    std::string text = adapter.error().message();
    if (!ssh_secret.empty()) {
      EXPECT_THAT(text, ::testing::Not(HasSubstr(ssh_secret)));
    }
    return text;
  }

  SshServer ssh_;
  Tunnelled t_;
};

TEST_P(SshTunnelTest, EveryLoginReachesTheDatabase) {
  struct Case {
    std::string name;
    std::string auth;
    std::string key;
    std::string secret;
  };
  const std::vector<Case> cases = {
      {"key", "key", ssh_.key, ""},
      {"key with passphrase", "key", ssh_.locked_key, ssh_.passphrase},
      {"password", "password", "", ssh_.password},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connection conn = t_.conn;
    conn.SSHAuth = c.auth;
    conn.SSHKeyPath = c.key;
    testing::LogCapture log;
    auto adapter = Connect(conn, c.secret);
    ASSERT_TRUE(adapter) << adapter.error().message();
    auto answer = (*adapter)->Query("SELECT 41 + 1 AS answer");
    ASSERT_TRUE(answer) << answer.error().message();
    ASSERT_EQ(answer->RowCount(), 1u);
    EXPECT_TRUE(log.Contains("[SSH] forwarding 127.0.0.1:"));
    EXPECT_THAT(log.text(), ::testing::Not(HasSubstr(t_.password)));
    if (!c.secret.empty()) {
      EXPECT_THAT(log.text(), ::testing::Not(HasSubstr(c.secret)));
    }
    EXPECT_TRUE((*adapter)->Close());
  }
}

// The pool opens one connection per overlapping call; each is a channel of the one session.
// Closing ends the forwarding thread with the adapter.
TEST_P(SshTunnelTest, OverlappingCallsShareTheTunnelAndCloseLeavesNoThread) {
  const size_t threads_before = ThreadCount();
  {
    auto adapter = Connect(t_.conn);
    ASSERT_TRUE(adapter) << adapter.error().message();
    const std::string sleep = GetParam() == "postgres" ? "SELECT pg_sleep(0.3) IS NULL AS slept" : "SELECT SLEEP(0.3) AS slept";
    std::vector<std::future<Result<QueryResult>>> calls;
    for (int i = 0; i < 4; ++i) {
      calls.push_back(std::async(std::launch::async, [&] { return (*adapter)->Query(sleep); }));
    }
    for (auto& call : calls) {
      auto result = call.get();
      EXPECT_TRUE(result) << result.error().message();
    }
    // A large answer crosses the channel's window more than once.
    const std::string big = GetParam() == "postgres" ? "SELECT repeat('x', 3000000) AS big" : "SELECT REPEAT('x', 3000000) AS big";
    auto large = (*adapter)->Query(big);
    ASSERT_TRUE(large) << large.error().message();
    EXPECT_TRUE((*adapter)->Close());
  }
  EXPECT_EQ(ThreadCount(), threads_before);
}

// The engine's own way to end a statement (a cancel request, KILL QUERY from a second
// connection) needs a connection of its own, and that goes through the tunnel too.
TEST_P(SshTunnelTest, CancelReachesTheServerThroughTheTunnel) {
  auto adapter = Connect(t_.conn);
  ASSERT_TRUE(adapter) << adapter.error().message();
  auto ctx = CancelContext::NewRoot();
  const std::string slow = GetParam() == "postgres" ? "SELECT pg_sleep(30)" : "SELECT SLEEP(30)";
  auto running = std::async(std::launch::async, [&] { return (*adapter)->Query(*ctx, slow); });
  std::this_thread::sleep_for(300ms);
  ctx->Cancel();
  auto result = running.get();
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().message(), HasSubstr(kQueryCancelled));
  auto after = (*adapter)->Query("SELECT 1 AS one");
  EXPECT_TRUE(after) << after.error().message();
}

TEST_P(SshTunnelTest, HostKeyMustBeTheTrustedOne) {
  ASSERT_THAT(ssh_.host_key, ::testing::StartsWith("SHA256:"));
  Connection unknown = t_.conn;
  unknown.SSHHostKey = "";
  EXPECT_EQ(ConnectError(unknown), fmt::format("ssh tunnel: unknown SSH host key {} for {}:{}: check it and trust it to "
                                               "connect",
                                               ssh_.host_key, ssh_.host, ssh_.port));

  Connection changed = t_.conn;
  changed.SSHHostKey = "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  std::string text = ConnectError(changed);
  EXPECT_THAT(text, HasSubstr("REMOTE HOST IDENTIFICATION HAS CHANGED"));
  EXPECT_THAT(text, HasSubstr("offered the key " + ssh_.host_key));
  EXPECT_THAT(text, HasSubstr("the trusted key is " + changed.SSHHostKey));
}

TEST_P(SshTunnelTest, EachFailureSaysWhatFailed) {
  struct Case {
    std::string name;
    std::function<void(Connection&)> change;
    std::string secret;
    std::string expected;  // a part of the error
  };
  const std::string address = fmt::format("{}:{}", ssh_.host, ssh_.port);
  const std::vector<Case> cases = {
      {"wrong password", [](Connection& c) { c.SSHAuth = "password"; }, "not-the-password",
       fmt::format("ssh tunnel: SSH authentication failed for user \"{}\" on {}", ssh_.user, address)},
      {"unknown user", [](Connection& c) { c.SSHUser = "nobody_here"; }, "",
       fmt::format("ssh tunnel: SSH authentication failed for user \"nobody_here\" on {}", address)},
      {"missing key file", [](Connection& c) { c.SSHKeyPath = "/nonexistent/id_ed25519"; }, "",
       "ssh tunnel: cannot read SSH private key file \"/nonexistent/id_ed25519\": No such file or directory"},
      {"wrong passphrase", [&](Connection& c) { c.SSHKeyPath = ssh_.locked_key; }, "not the passphrase",
       fmt::format("ssh tunnel: cannot use SSH private key file \"{}\": wrong passphrase, or not a private key",
                   ssh_.locked_key)},
      {"no passphrase for a locked key", [&](Connection& c) { c.SSHKeyPath = ssh_.locked_key; }, "",
       "wrong passphrase, or not a private key"},
      {"not a key", [](Connection& c) { c.SSHKeyPath = "/etc/hostname"; }, "",
       "ssh tunnel: cannot use SSH private key file \"/etc/hostname\": wrong passphrase, or not a private key"},
      {"nothing listens", [](Connection& c) { c.SSHPort = 1; }, "",
       fmt::format("ssh tunnel: cannot reach SSH host {}:1: Connection refused", ssh_.host)},
      // The server forwards to the test databases only.
      {"forward refused", [](Connection& c) { c.Port = 1; }, "",
       "ssh tunnel: the SSH server refused to forward to 127.0.0.1:1: "},
      {"no SSH user", [](Connection& c) { c.SSHUser = ""; }, "", "ssh tunnel: the SSH user is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connection conn = t_.conn;
    c.change(conn);
    EXPECT_THAT(ConnectError(conn, c.secret), HasSubstr(c.expected));
  }
}

// A connection string names the database as the SSH server sees it; the client is pointed
// at the tunnel instead.
TEST_P(SshTunnelTest, ConnectionStringGoesThroughTheTunnel) {
  Connection conn = t_.conn;
  conn.ConnectionString = fmt::format("{}://{}@{}:{}/{}", GetParam(), conn.Username, conn.Host, conn.Port, conn.Database);
  testing::LogCapture log;
  auto adapter = Connect(conn);
  ASSERT_TRUE(adapter) << adapter.error().message();
  EXPECT_TRUE((*adapter)->Query("SELECT 1 AS one"));
  EXPECT_TRUE(log.Contains("[SSH] forwarding 127.0.0.1:"));
}

INSTANTIATE_TEST_SUITE_P(Engines, SshTunnelTest, ::testing::Values("postgres", "mysql"));

TEST(SshFingerprint, OpenSshForm) {
  // SHA-256 of the empty string, in OpenSSH's unpadded Base64.
  const unsigned char digest[32] = {0xe3, 0xb0, 0xc4, 0x42, 0x98, 0xfc, 0x1c, 0x14, 0x9a, 0xfb, 0xf4,
                                    0xc8, 0x99, 0x6f, 0xb9, 0x24, 0x27, 0xae, 0x41, 0xe4, 0x64, 0x9b,
                                    0x93, 0x4c, 0xa4, 0x95, 0x99, 0x1b, 0x78, 0x52, 0xb8, 0x55};
  EXPECT_EQ(SshFingerprint(digest), "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU");
}

}  // namespace
}  // namespace veltrano::db
