// Sessions and connection tests through the App.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/app.h"
#include "base/uuid.h"
#include "db/factory.h"
#include "db/local.h"
#include "support/engines.h"
#include "support/fake_context.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace veltrano::app {
namespace {

using testing::Engine;

class SessionsTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    auto login = GetParam().login(home_.path());
    if (!login) VELTRANO_SKIP_WITHOUT_SERVER() << testing::kNoServers;
    login_ = *login;
    app_.Startup(ctx_);
    id_ = testing::SaveConnection(login_.conn, login_.password);
    ASSERT_NE(id_, 0);
  }
  void TearDown() override { app_.Shutdown(ctx_); }

  testing::TempHome home_;
  testing::RecordingContext ctx_;
  App app_;
  testing::EngineLogin login_;
  int64_t id_ = 0;
};

TEST_P(SessionsTest, TwoSessionsOnOneConnectionAreIndependent) {
  testing::LogCapture log;
  auto a = app_.CreateSession(id_);
  auto b = app_.CreateSession(id_);
  ASSERT_TRUE(a) << a.error().message();
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_NE(*a, *b);
  for (const std::string& id : {*a, *b}) {
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');  // version 4
    EXPECT_TRUE(log.Contains("[App] CreateSession: session created sessionId=" + id + "\n"));
  }
  if (!login_.password.empty()) {
    // The saved password was decrypted and used: the server took the login.
    EXPECT_TRUE(log.Contains("[App] CreateSession: decrypting password for \"" + login_.conn.Name + "\" (" +
                             login_.conn.Type + ")\n"));
  }
  EXPECT_TRUE(log.Contains(fmt::format("[App] CreateSession: creating adapter for {}://{}:{}/{}\n", login_.conn.Type,
                                       login_.conn.Host, login_.conn.Port, login_.conn.Database)));

  EXPECT_TRUE(app_.ListTables(*a));
  ASSERT_TRUE(app_.CloseSession(*a));
  EXPECT_TRUE(log.Contains("[App] CloseSession: sessionId=" + *a + "\n"));
  EXPECT_TRUE(app_.ListTables(*b)) << "closing one session leaves the other open";

  auto twice = app_.CloseSession(*a);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message(), "session " + *a + " not found");
  EXPECT_TRUE(log.Contains("[App] CloseSession: error: session " + *a + " not found\n"));
}

TEST_P(SessionsTest, ShutdownClosesEverySession) {
  auto a = app_.CreateSession(id_);
  ASSERT_TRUE(a) << a.error().message();
  testing::LogCapture log;
  app_.Shutdown(ctx_);
  EXPECT_TRUE(log.Contains("[App] shutdown: closing all sessions\n"));
  EXPECT_TRUE(log.Contains("[SessionManager] All sessions closed\n"));
  const std::string text = log.text();
  EXPECT_LT(text.find("[SessionManager] All sessions closed"), text.find("[App] shutdown: done"));
  auto gone = app_.ListTables(*a);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "session " + *a + " not found");
}

TEST_P(SessionsTest, TestConnectionUsesTheGivenPassword) {
  testing::LogCapture log;
  ASSERT_TRUE(app_.TestConnection(id_, login_.password));
  EXPECT_TRUE(log.Contains(fmt::format("[App] TestConnection: id={}\n", id_)));
  EXPECT_TRUE(log.Contains(fmt::format("[App] TestConnection: connecting to {}://{}:{}/{}\n", login_.conn.Type,
                                       login_.conn.Host, login_.conn.Port, login_.conn.Database)));
  EXPECT_TRUE(log.Contains("[App] TestConnection: connection OK\n"));

  if (!login_.password.empty()) {
    // The stored password is not read: without one the server refuses the login.
    auto without = app_.TestConnection(id_, "");
    ASSERT_FALSE(without);
    EXPECT_TRUE(without.error().message().starts_with("connect: failed to ping ")) << without.error().message();
    EXPECT_TRUE(log.Contains("[App] TestConnection: connect error: failed to ping "));
  }

  // The same login typed into the form, not saved, connects the same way.
  db::ConnectionInput input;
  input.Name = "unsaved";
  input.Type = login_.conn.Type;
  input.Host = login_.conn.Host;
  input.Port = login_.conn.Port;
  input.Database = login_.conn.Database;
  input.Username = login_.conn.Username;
  EXPECT_TRUE(app_.TestConnectionInput(input, login_.password));
  EXPECT_TRUE(log.Contains("[App] TestConnectionInput: connection OK\n"));
}

INSTANTIATE_TEST_SUITE_P(Engines, SessionsTest, ::testing::ValuesIn(testing::AllEngines()), testing::EngineName);

class SqliteSessionsTest : public ::testing::Test {
 protected:
  void SetUp() override { app_.Startup(ctx_); }
  void TearDown() override { app_.Shutdown(ctx_); }

  int64_t Save(const std::string& path, const std::string& password_key = "") {
    auto store = db::NewLocalDB();
    EXPECT_TRUE(store);
    db::ConnectionInput input;
    input.Name = "file";
    input.Type = "sqlite";
    input.Database = path;
    auto saved = (*store)->Create(input, password_key);
    EXPECT_TRUE(saved);
    EXPECT_TRUE((*store)->Close());
    return saved ? saved->ID : 0;
  }

  testing::TempHome home_;
  testing::RecordingContext ctx_;
  App app_;
};

TEST_F(SqliteSessionsTest, UnknownConnection) {
  testing::LogCapture log;
  auto session = app_.CreateSession(999);
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().message(), "connection 999 not found");
  EXPECT_TRUE(log.Contains("[App] CreateSession: connectionId=999\n"));
  EXPECT_TRUE(log.Contains("[App] CreateSession: connection 999 not found\n"));
  EXPECT_FALSE(log.Contains("[SessionManager] Stored session"));

  auto test = app_.TestConnection(999, "");
  ASSERT_FALSE(test);
  EXPECT_EQ(test.error().message(), "connection 999 not found");
  EXPECT_TRUE(log.Contains("[App] TestConnection: connection 999 not found\n"));
}

TEST_F(SqliteSessionsTest, PasswordKeysAreDecryptedOnlyWhenPresent) {
  testing::LogCapture log;
  auto plain = app_.CreateSession(Save(home_.path() + "/plain.db"));
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_FALSE(log.Contains("decrypting password"));

  // A password key that no longer decrypts (a replaced key file, a damaged store).
  auto broken = app_.CreateSession(Save(home_.path() + "/broken.db", "AAAA:BBBB:CCCC"));
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message().starts_with("decrypt password: ")) << broken.error().message();
  EXPECT_TRUE(log.Contains("[App] CreateSession: decrypting password for \"file\" (sqlite)\n"));
  EXPECT_TRUE(log.Contains("[App] CreateSession: decrypt error: "));
  EXPECT_FALSE(std::filesystem::exists(home_.path() + "/broken.db")) << "nothing was opened";
}

TEST_F(SqliteSessionsTest, AFailedConnectRegistersNothing) {
  testing::LogCapture log;
  auto session = app_.CreateSession(Save(home_.path() + "/no/such/dir/x.db"));
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().message(), "create adapter: failed to ping sqlite: unable to open database file");
  EXPECT_TRUE(log.Contains("[App] CreateSession: adapter error: failed to ping sqlite: unable to open database file\n"));
  EXPECT_FALSE(log.Contains("[SessionManager] Stored session"));
}

TEST_F(SqliteSessionsTest, TestConnectionInput) {
  testing::LogCapture log;
  db::ConnectionInput input;
  input.Name = "not carried over";
  input.Type = "sqlite";
  input.Database = home_.path() + "/new.db";
  ASSERT_TRUE(app_.TestConnectionInput(input, ""));
  EXPECT_TRUE(log.Contains("[App] TestConnectionInput: type=\"sqlite\" host=\"\":0 db=\"" + input.Database + "\"\n"));
  EXPECT_TRUE(log.Contains("[App] TestConnectionInput: connection OK\n"));
  // A path that did not exist is left as a new, empty database file.
  ASSERT_TRUE(std::filesystem::exists(input.Database));
  EXPECT_EQ(std::filesystem::file_size(input.Database), 0u);

  input.Type = "oracle";
  auto unsupported = app_.TestConnectionInput(input, "");
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().message(),
            "connect: unsupported database type \"oracle\": only postgres, mysql, and sqlite are supported");
  EXPECT_TRUE(log.Contains("[App] TestConnectionInput: connect error: unsupported database type \"oracle\""));
}

TEST_F(SqliteSessionsTest, AFileThatIsNoDatabaseFailsToConnect) {
  // Opening such a file works and "SELECT 1" never reads it; the connect itself must find out.
  const std::string path = home_.path() + "/notes.txt";
  {
    std::ofstream text(path);
    for (int i = 0; i < 200; ++i) text << "these are not the pages of a database, only lines of text\n";
  }
  testing::LogCapture log;
  db::ConnectionInput input;
  input.Type = "sqlite";
  input.Database = path;
  auto typed = app_.TestConnectionInput(input, "");
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error().message(), "connect: failed to ping sqlite: file is not a database");
  auto saved = app_.CreateSession(Save(path));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "create adapter: failed to ping sqlite: file is not a database");
}

TEST(SessionsMySQL, AProbeThatFailsAfterAGoodConnect) {
  auto server = testing::MySQLLogin();
  if (!server || server->admin_user.empty()) VELTRANO_SKIP_WITHOUT_SERVER() << testing::kNoServers;
  db::Connection admin;
  admin.Type = "mysql";
  admin.Host = server->host;
  admin.Port = server->port;
  admin.Database = server->database;
  admin.Username = server->admin_user;
  auto root = db::CreateAdapter(admin, server->admin_password);
  ASSERT_TRUE(root) << root.error().message();
  auto suffix = NewUUIDv4();
  ASSERT_TRUE(suffix);
  // An account allowed one query an hour: the connect (a ping, no query) always works, the
  // second probe is refused by the server.
  const std::string user = "probe_" + suffix->substr(0, 8);
  ASSERT_TRUE((*root)->Query("CREATE USER '" + user + "'@'%' IDENTIFIED BY 'pw' WITH MAX_QUERIES_PER_HOUR 1"));

  testing::TempHome home;
  testing::RecordingContext ctx;
  App app;
  app.Startup(ctx);
  db::ConnectionInput input;
  input.Type = "mysql";
  input.Host = server->host;
  input.Port = server->port;
  input.Username = user;
  ASSERT_TRUE(app.TestConnectionInput(input, "pw"));
  testing::LogCapture log;
  auto second = app.TestConnectionInput(input, "pw");
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().message().starts_with("query failed: ")) << second.error().message();
  EXPECT_NE(second.error().message().find("max_queries_per_hour"), std::string::npos) << second.error().message();
  EXPECT_TRUE(log.Contains("[App] TestConnectionInput: ping query failed: query failed: "));
  EXPECT_TRUE(log.Contains("[MySQL] closing connection\n")) << "the adapter is closed after a failed probe";
  app.Shutdown(ctx);

  EXPECT_TRUE((*root)->Query("DROP USER '" + user + "'@'%'"));
  EXPECT_TRUE((*root)->Close());
}

TEST(SessionsWithoutStore, FailClearlyAndTestsOfTypedInputStillWork) {
  testing::TempHome home;
  std::ofstream(home.data_dir()) << "a file where the data folder should be";
  testing::RecordingContext ctx;
  App app;
  app.Startup(ctx);
  auto session = app.CreateSession(1);
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().message(), "local store is not available");
  auto test = app.TestConnection(1, "");
  ASSERT_FALSE(test);
  EXPECT_EQ(test.error().message(), "local store is not available");
  db::ConnectionInput input;
  input.Type = "sqlite";
  input.Database = home.path() + "/typed.db";
  EXPECT_TRUE(app.TestConnectionInput(input, ""));
  app.Shutdown(ctx);
}

}  // namespace
}  // namespace veltrano::app
