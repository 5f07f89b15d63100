#pragma once

// The throw-away database servers that scripts/test-db-servers.sh starts for the suites.
// Their addresses and logins come from the environment (VELTRANO_TEST_PG_* and
// VELTRANO_TEST_MYSQL_*); a suite that needs a server skips when they are absent:
//
//   auto pg = testing::PostgresLogin();
//   if (!pg) VELTRANO_SKIP_WITHOUT_SERVER() << testing::kNoServers;
//
// scripts/test.sh starts the servers itself and sets VELTRANO_TEST_SERVERS_REQUIRED: there a
// server test that cannot reach its server fails, so a green run means every one of them ran.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace veltrano::testing {

inline bool ServersRequired() {
  const char* value = std::getenv("VELTRANO_TEST_SERVERS_REQUIRED");
  return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

// GTEST_SKIP(), or a fatal failure when the run requires the servers; takes its reason
// streamed the same way and, like both, returns from the calling test body or SetUp.
#define VELTRANO_SKIP_WITHOUT_SERVER()                                                              \
  return ::testing::internal::AssertHelper(                                                         \
             ::veltrano::testing::ServersRequired() ? ::testing::TestPartResult::kFatalFailure     \
                                                    : ::testing::TestPartResult::kSkip,            \
             __FILE__, __LINE__,                                                                    \
             ::veltrano::testing::ServersRequired() ? "this run requires the test servers" : "") = \
      ::testing::Message()

inline constexpr std::string_view kNoServers =
    "no test database server (run the suites through scripts/test.sh, or source the output of "
    "scripts/test-db-servers.sh start)";

struct ServerLogin {
  std::string host;
  int64_t port = 0;
  std::string user;
  std::string password;  // contains ":", "@", "/", "+" and a space
  std::string database;
  // A login with every privilege, for preparing and inspecting the server.
  std::string admin_user;
  std::string admin_password;
};

inline std::optional<std::string> Env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

inline std::optional<ServerLogin> LoginFromEnv(const std::string& prefix, const char* admin_user_var,
                                               const char* admin_password_var) {
  auto host = Env((prefix + "HOST").c_str());
  auto port = Env((prefix + "PORT").c_str());
  auto user = Env((prefix + "USER").c_str());
  auto password = Env((prefix + "PASSWORD").c_str());
  auto database = Env((prefix + "DB").c_str());
  if (!host || !port || !user || !password || !database) return std::nullopt;
  ServerLogin login{*host, std::strtoll(port->c_str(), nullptr, 10), *user, *password, *database, "", ""};
  login.admin_user = Env(admin_user_var).value_or("");
  login.admin_password = Env(admin_password_var).value_or("");
  return login;
}

inline std::optional<ServerLogin> PostgresLogin() {
  return LoginFromEnv("VELTRANO_TEST_PG_", "VELTRANO_TEST_PG_SUPERUSER", "VELTRANO_TEST_PG_SUPERPASSWORD");
}

inline std::optional<ServerLogin> MySQLLogin() {
  return LoginFromEnv("VELTRANO_TEST_MYSQL_", "VELTRANO_TEST_MYSQL_ROOT_USER", "VELTRANO_TEST_MYSQL_ROOT_PASSWORD");
}

// Percent-encoding of URI userinfo: everything but ASCII letters, digits and "-._~".
inline std::string PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '.' ||
        u == '_' || u == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    }
  }
  return out;
}

// Which of the server's logins a test connects with: the plain test user, or the one with
// every privilege.
enum class Role { kUser, kAdmin };

// "postgresql://user:password@host:port/db?sslmode=disable", as the factory builds it.
inline std::string PostgresUri(const ServerLogin& login, Role role = Role::kUser, std::string_view database = {}) {
  const bool admin = role == Role::kAdmin;
  const std::string& user = admin ? login.admin_user : login.user;
  const std::string& password = admin ? login.admin_password : login.password;
  return "postgresql://" + PercentEncode(user) + ":" + PercentEncode(password) + "@" + login.host + ":" +
         std::to_string(login.port) + "/" + std::string(database.empty() ? login.database : database) +
         "?sslmode=disable";
}

// "user:password@tcp(host:port)/db?tls=false&parseTime=true", as the factory builds it.
inline std::string MySQLDsn(const ServerLogin& login, Role role = Role::kUser,
                            std::optional<std::string> database = {}) {
  const bool admin = role == Role::kAdmin;
  const std::string& user = admin ? login.admin_user : login.user;
  const std::string& password = admin ? login.admin_password : login.password;
  return user + ":" + password + "@tcp(" + login.host + ":" + std::to_string(login.port) + ")/" +
         database.value_or(login.database) + "?tls=false&parseTime=true";
}

}  // namespace veltrano::testing
