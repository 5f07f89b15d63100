#include "db/tls.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "db/factory.h"
#include "support/db_servers.h"
#include "support/temp_home.h"

namespace veltrano::db {
namespace {

TEST(CheckTlsFiles, NamesTheFileThatCannotBeRead) {
  testing::TempHome home;
  const std::string pem = home.path() + "/ca.pem";
  std::ofstream(pem) << "-----BEGIN CERTIFICATE-----\n";
  const std::string missing = home.path() + "/no such.pem";
  struct Case {
    TlsFiles files;
    std::string error;  // empty: the files pass
  };
  const Case cases[] = {
      {{}, ""},
      {{pem, pem, pem}, ""},
      {{missing, pem, pem}, "CA certificate file \"" + missing + "\": no such file or directory"},
      {{pem, home.path(), pem}, "client certificate file \"" + home.path() + "\": is a directory"},
      {{"", "", missing}, "client key file \"" + missing + "\": no such file or directory"},
      {{"", "", "/dev/null"}, "client key file \"/dev/null\": not a regular file"},
  };
  for (const auto& c : cases) {
    auto status = CheckTlsFiles(c.files);
    EXPECT_EQ(status ? std::string() : status.error().message(), c.error)
        << c.files.ca_file << " " << c.files.cert_file << " " << c.files.key_file;
  }
}

// A missing file fails before any connection is tried, for both engines and every mode that
// encrypts; a connection that does not encrypt reads no file, so a stale path does no harm.
TEST(CreateAdapter, MissingCertificateFileIsNamedBeforeConnecting) {
  for (const std::string type : {"postgres", "mysql"}) {
    for (std::string_view mode : {kSSLRequire, kSSLVerifyCA, kSSLVerifyFull}) {
      Connection conn;
      conn.Type = type;
      conn.Host = "127.0.0.1";
      conn.Port = 1;  // nothing listens there: a try to connect would fail differently
      conn.SSLMode = std::string(mode);
      conn.SSLCert = "/nonexistent/client.pem";
      auto adapter = CreateAdapter(conn, "");
      ASSERT_FALSE(adapter) << type << " " << mode;
      EXPECT_EQ(adapter.error().message(), "client certificate file \"/nonexistent/client.pem\": no such file or directory")
          << type << " " << mode;
    }
    Connection plain;
    plain.Type = type;
    plain.Host = "127.0.0.1";
    plain.Port = 1;
    plain.SSLMode = "disable";
    plain.SSLRootCert = "/nonexistent/ca.pem";
    auto adapter = CreateAdapter(plain, "");
    ASSERT_FALSE(adapter);
    EXPECT_EQ(adapter.error().message().find("/nonexistent/"), std::string::npos) << adapter.error().message();
  }
}

// ---- against the test servers, which speak TLS with certificates made for the run ---------

struct TlsServer {
  std::string dir;          // ca.crt, wrong-ca.crt, client.crt, client.key
  std::string cert_user;    // logs in by client certificate alone
  std::string other_host;   // reaches the same server under a name its certificate lacks
};

std::optional<TlsServer> TlsFromEnv() {
  auto dir = testing::Env("VELTRANO_TEST_TLS_DIR");
  auto user = testing::Env("VELTRANO_TEST_TLS_CERT_USER");
  auto other = testing::Env("VELTRANO_TEST_TLS_OTHER_HOST");
  if (!dir || !user || !other) return std::nullopt;
  return TlsServer{*dir, *user, *other};
}

enum class Ca { kNone, kRight, kWrong };
enum class Login { kPassword, kClientCert, kCertUserWithoutCert };
enum class Host { kAddress, kOtherName };

struct TlsCase {
  const char* what;
  std::string_view mode;
  Ca ca;
  Login login;
  Host host;
  // Empty: connects, and the session is encrypted unless the mode is "disable". Otherwise a
  // text the error must contain, one per engine.
  std::string pg_error;
  std::string mysql_error;
};

const TlsCase kTlsCases[] = {
    {"plain", kSSLDisable, Ca::kNone, Login::kPassword, Host::kAddress, "", ""},
    {"encrypted, certificate unchecked", kSSLRequire, Ca::kNone, Login::kPassword, Host::kAddress, "", ""},
    {"CA checked", kSSLVerifyCA, Ca::kRight, Login::kPassword, Host::kAddress, "", ""},
    {"CA and host checked", kSSLVerifyFull, Ca::kRight, Login::kPassword, Host::kAddress, "", ""},
    {"CA checked, host not", kSSLVerifyCA, Ca::kRight, Login::kPassword, Host::kOtherName, "", ""},
    {"client certificate", kSSLVerifyFull, Ca::kRight, Login::kClientCert, Host::kAddress, "", ""},
    {"wrong CA", kSSLVerifyCA, Ca::kWrong, Login::kPassword, Host::kAddress, "SSL error: certificate verify failed",
     "TLS/SSL error"},
    {"wrong CA, full check", kSSLVerifyFull, Ca::kWrong, Login::kPassword, Host::kAddress,
     "SSL error: certificate verify failed", "TLS/SSL error"},
    // A CA file makes even "require" check the chain, in both client libraries.
    {"wrong CA under require", kSSLRequire, Ca::kWrong, Login::kPassword, Host::kAddress,
     "SSL error: certificate verify failed", "TLS/SSL error"},
    // Without a CA file the system's roots decide, and they do not know the test CA.
    {"system roots", kSSLVerifyFull, Ca::kNone, Login::kPassword, Host::kAddress,
     "SSL error: certificate verify failed", "TLS/SSL error"},
    {"host name mismatch", kSSLVerifyFull, Ca::kRight, Login::kPassword, Host::kOtherName,
     "does not match host name", "Validation of SSL server certificate failed"},
    {"server asks for a certificate", kSSLRequire, Ca::kNone, Login::kCertUserWithoutCert, Host::kAddress,
     "connection requires a valid client certificate", "Access denied for user"},
};

Connection TlsConnection(const std::string& type, const testing::ServerLogin& server, const TlsServer& tls,
                         const TlsCase& c) {
  Connection conn;
  conn.Type = type;
  conn.Host = c.host == Host::kOtherName ? tls.other_host : server.host;
  conn.Port = server.port;
  conn.Database = server.database;
  conn.Username = c.login == Login::kPassword ? server.user : tls.cert_user;
  conn.SSLMode = std::string(c.mode);
  if (c.ca != Ca::kNone) conn.SSLRootCert = tls.dir + (c.ca == Ca::kRight ? "/ca.crt" : "/wrong-ca.crt");
  if (c.login == Login::kClientCert) {
    conn.SSLCert = tls.dir + "/client.crt";
    conn.SSLKey = tls.dir + "/client.key";
  }
  return conn;
}

void CheckEveryMode(const std::string& type, const std::optional<testing::ServerLogin>& server,
                    std::string_view encrypted_sql) {
  for (const TlsCase& c : kTlsCases) {
    SCOPED_TRACE(std::string(type) + ": " + c.what);
    auto tls = TlsFromEnv();
    Connection conn = TlsConnection(type, *server, *tls, c);
    auto adapter = CreateAdapter(conn, c.login == Login::kPassword ? server->password : "");
    const std::string& error = type == "postgres" ? c.pg_error : c.mysql_error;
    if (!error.empty()) {
      ASSERT_FALSE(adapter);
      EXPECT_NE(adapter.error().message().find(error), std::string::npos) << adapter.error().message();
      continue;
    }
    ASSERT_TRUE(adapter) << adapter.error().message();
    auto rows = (*adapter)->Query(std::string(encrypted_sql));
    ASSERT_TRUE(rows) << rows.error().message();
    EXPECT_EQ(ValueText(*rows->Find(0, "encrypted")), c.mode == kSSLDisable ? "no" : "yes");
    auto who = (*adapter)->Query(type == "postgres" ? "SELECT current_user AS u" : "SELECT CURRENT_USER() AS u");
    ASSERT_TRUE(who) << who.error().message();
    EXPECT_TRUE(ValueText(*who->Find(0, "u")).starts_with(conn.Username)) << ValueText(*who->Find(0, "u"));
    EXPECT_TRUE((*adapter)->Close());
  }
}

TEST(CreateAdapterTls, PostgresEveryMode) {
  auto server = testing::PostgresLogin();
  if (!server || !TlsFromEnv()) VELTRANO_SKIP_WITHOUT_SERVER() << testing::kNoServers;
  CheckEveryMode("postgres", server,
                 "SELECT CASE WHEN ssl THEN 'yes' ELSE 'no' END AS encrypted FROM pg_stat_ssl "
                 "WHERE pid = pg_backend_pid()");
}

TEST(CreateAdapterTls, MySQLEveryMode) {
  auto server = testing::MySQLLogin();
  if (!server || !TlsFromEnv()) VELTRANO_SKIP_WITHOUT_SERVER() << testing::kNoServers;
  CheckEveryMode("mysql", server,
                 "SELECT CASE WHEN VARIABLE_VALUE <> '' THEN 'yes' ELSE 'no' END AS encrypted "
                 "FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = 'Ssl_cipher'");
}

// A PostgreSQL URI may choose its own mode and files; what it names wins over the form's.
TEST(CreateAdapterTls, PostgresStringChoosesItsOwn) {
  auto server = testing::PostgresLogin();
  auto tls = TlsFromEnv();
  if (!server || !tls) VELTRANO_SKIP_WITHOUT_SERVER() << testing::kNoServers;
  const std::string base = "postgresql://" + testing::PercentEncode(server->user) + "@localhost:" +
                           std::to_string(server->port) + "/" + server->database;
  Connection conn;
  conn.Type = "postgres";
  conn.SSLMode = "verify-full";
  conn.SSLRootCert = tls->dir + "/ca.crt";

  conn.ConnectionString = base;  // the form's mode and CA file apply
  auto adapter = CreateAdapter(conn, server->password);
  ASSERT_TRUE(adapter) << adapter.error().message();
  EXPECT_TRUE((*adapter)->Close());

  conn.ConnectionString = base + "?sslrootcert=" + testing::PercentEncode(tls->dir + "/wrong-ca.crt");
  adapter = CreateAdapter(conn, server->password);
  ASSERT_FALSE(adapter);
  EXPECT_NE(adapter.error().message().find("certificate verify failed"), std::string::npos)
      << adapter.error().message();

  // The host name libpq checks is the one in the URI, wherever hostaddr leads.
  conn.ConnectionString = "postgresql://" + testing::PercentEncode(server->user) + "@db.invalid:" +
                          std::to_string(server->port) + "/" + server->database + "?hostaddr=" + server->host;
  adapter = CreateAdapter(conn, server->password);
  ASSERT_FALSE(adapter);
  EXPECT_NE(adapter.error().message().find("does not match host name \"db.invalid\""), std::string::npos)
      << adapter.error().message();
}

}  // namespace
}  // namespace veltrano::db
