// Sessions and connection tests through the App.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "app/app.h"
#include "base/uuid.h"
#include "db/factory.h"
#include "db/local.h"
#include "db/sqlite/sqlite_adapter.h"
#include "support/db_servers.h"
#include "support/engines.h"
#include "support/fake_context.h"
#include "support/log_capture.h"
#include "support/sqlite_file.h"
#include "support/temp_home.h"

namespace veltrano::app {
namespace {

using testing::Engine;

// The form's fields for a connection record.
db::ConnectionInput InputOf(const db::Connection& conn) {
  // Only the name, type, host, port, database and username are copied. The record's password key,
  // SSH fields and connection string are not, so TestConnectionInput only reaches a saved secret
  // when it is also given a saved connection id.
  db::ConnectionInput input;
  input.Name = conn.Name;
  input.Type = conn.Type;
  input.Host = conn.Host;
  input.Port = conn.Port;
  input.Database = conn.Database;
  input.Username = conn.Username;
  return input;
}

// Instantiated once per engine from AllEngines. Each test gets its own home, App and saved
// connection for that engine's login.
class SessionsTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    // When the engine yields no login, the test stops through VELTRANO_SKIP_WITHOUT_SERVER instead
    // of asserting anything.
    auto login = GetParam().login(home_.path());
    if (!login) VELTRANO_SKIP_WITHOUT_SERVER() << testing::kNoServers;
    login_ = *login;
    // Saving after Startup still works for the methods under test. TestConnection and
    // CreateSession call local_db_->Get on every call rather than reading records once at
    // start-up.
    app_.Startup(ctx_);
    id_ = testing::SaveConnection(login_.conn, login_.password);
    ASSERT_NE(id_, 0);
  }
  // ShutdownClosesEverySession also calls Shutdown itself, so in that test this second call runs
  // on an app already shut down.
  void TearDown() override { app_.Shutdown(ctx_); }

  testing::TempHome home_;
  testing::RecordingContext ctx_;
  App app_;
  testing::EngineLogin login_;
  int64_t id_ = 0;
};

// Each CreateSession call decrypts the saved secrets, opens its own adapter and draws its own
// NewUUIDv4 id, so two calls on one connection give two separate sessions.
TEST_P(SessionsTest, TwoSessionsOnOneConnectionAreIndependent) {
  testing::LogCapture log;
  auto a = app_.CreateSession(id_);
  auto b = app_.CreateSession(id_);
  ASSERT_TRUE(a) << a.error().message();
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_NE(*a, *b);
  for (const std::string& id : {*a, *b}) {
    // A version-4 UUID in text form is 36 characters (8-4-4-4-12 with four dashes), and its
    // version digit sits at index 14, after "xxxxxxxx-xxxx-".
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');  // version 4
    EXPECT_TRUE(log.Contains("[App] CreateSession: session created sessionId=" + id + "\n"));
  }
  // DecryptSavedPassword returns early, without logging, when the record's PasswordKey is empty,
  // so this line is only expected when a password was saved.
  if (!login_.password.empty()) {
    // The saved password was decrypted and used: the server took the login.
    EXPECT_TRUE(log.Contains("[App] CreateSession: decrypting password for \"" + login_.conn.Name + "\" (" +
                             login_.conn.Type + ")\n"));
  }
  // The adapter line is written after both secrets decrypted and before CreateAdapter runs.
  EXPECT_TRUE(log.Contains(fmt::format("[App] CreateSession: creating adapter for {}://{}:{}/{}\n", login_.conn.Type,
                                       login_.conn.Host, login_.conn.Port, login_.conn.Database)));

  // ListTables takes the session id, so a working call shows that session a was stored with the
  // session manager.
  EXPECT_TRUE(app_.ListTables(*a));
  ASSERT_TRUE(app_.CloseSession(*a));
  EXPECT_TRUE(log.Contains("[App] CloseSession: sessionId=" + *a + "\n"));
  // CloseSession closes only the named session. The adapter of b stays registered and usable.
  EXPECT_TRUE(app_.ListTables(*b)) << "closing one session leaves the other open";

  // The second close fails inside the session manager. CloseSession logs that error and returns it
  // unchanged, so the message carries no "close" prefix.
  auto twice = app_.CloseSession(*a);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message(), "session " + *a + " not found");
  EXPECT_TRUE(log.Contains("[App] CloseSession: error: session " + *a + " not found\n"));
}

// The capture starts after CreateSession, so only lines written by Shutdown are checked.
TEST_P(SessionsTest, ShutdownClosesEverySession) {
  auto a = app_.CreateSession(id_);
  ASSERT_TRUE(a) << a.error().message();
  testing::LogCapture log;
  app_.Shutdown(ctx_);
  EXPECT_TRUE(log.Contains("[App] shutdown: closing all sessions\n"));
  EXPECT_TRUE(log.Contains("[SessionManager] All sessions closed\n"));
  const std::string text = log.text();
  // The manager's "All sessions closed" line must come before the app's "shutdown: done" line,
  // which fixes the order of the steps inside Shutdown.
  EXPECT_LT(text.find("[SessionManager] All sessions closed"), text.find("[App] shutdown: done"));
  // Once shut down, the id is unknown, and ListTables reports the same "not found" text as a
  // second close.
  auto gone = app_.ListTables(*a);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "session " + *a + " not found");
}

// TestConnection takes the database password only from its argument. Only the SSH secret is read
// from the saved record.
TEST_P(SessionsTest, TestConnectionUsesTheGivenPassword) {
  testing::LogCapture log;
  ASSERT_TRUE(app_.TestConnection(id_, login_.password));
  EXPECT_TRUE(log.Contains(fmt::format("[App] TestConnection: id={}\n", id_)));
  EXPECT_TRUE(log.Contains(fmt::format("[App] TestConnection: connecting to {}://{}:{}/{}\n", login_.conn.Type,
                                       login_.conn.Host, login_.conn.Port, login_.conn.Database)));
  EXPECT_TRUE(log.Contains("[App] TestConnection: connection OK\n"));

  // An empty argument connects with no password, so a server that needs one refuses.
  // CreateAdapter's error is wrapped as "connect: " and starts with "failed to ping ", which shows
  // the login is checked while connecting, before Probe's SELECT 1.
  if (!login_.password.empty()) {
    // The stored password is not read: without one the server refuses the login.
    auto without = app_.TestConnection(id_, "");
    ASSERT_FALSE(without);
    EXPECT_TRUE(without.error().message().starts_with("connect: failed to ping ")) << without.error().message();
    EXPECT_TRUE(log.Contains("[App] TestConnection: connect error: failed to ping "));
  }

  // The same login typed into the form, not saved, connects the same way.
  db::ConnectionInput input = InputOf(login_.conn);
  // No saved connection id is passed, so TestConnectionInput never reads the store and the name
  // plays no part in connecting.
  input.Name = "unsaved";
  EXPECT_TRUE(app_.TestConnectionInput(input, login_.password));
  EXPECT_TRUE(log.Contains("[App] TestConnectionInput: connection OK\n"));
}

// Editing a saved connection: with no password typed, the test uses the saved one.
TEST_P(SessionsTest, TestConnectionInputCanUseTheSavedPassword) {
  // The input holds no password. With id_ given and an empty password argument,
  // TestConnectionInput fetches the record and decrypts the saved password.
  db::ConnectionInput input = InputOf(login_.conn);
  testing::LogCapture log;
  ASSERT_TRUE(app_.TestConnectionInput(input, "", id_)) << "the saved password was used";
  EXPECT_TRUE(log.Contains("[App] TestConnectionInput: connection OK\n"));
  // A login without a password leaves nothing saved to decrypt, so there is no decrypting line to
  // look for.
  if (login_.password.empty()) return;
  EXPECT_TRUE(log.Contains("[App] TestConnectionInput: decrypting password for \"" + login_.conn.Name + "\""));

  // A typed password is the one tried, even with the saved one at hand.
  auto typed = app_.TestConnectionInput(input, "not-the-password", id_);
  // A non-empty typed password is not replaced by the saved one, so the wrong password is tried
  // and the connect fails.
  ASSERT_FALSE(typed);
  // The typed password must not appear in the error text.
  EXPECT_EQ(typed.error().message().find("not-the-password"), std::string::npos) << typed.error().message();

  // A missing record fails before any connect, with the unwrapped "connection N not found" text.
  // id_ + 100 relies on no record having that id.
  auto gone = app_.TestConnectionInput(input, "", id_ + 100);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), fmt::format("connection {} not found", id_ + 100));
}

INSTANTIATE_TEST_SUITE_P(Engines, SessionsTest, ::testing::ValuesIn(testing::AllEngines()), testing::EngineName);

// SQLite needs no server, so these tests run without one and each gets a fresh home and App.
class SqliteSessionsTest : public ::testing::Test {
 protected:
  void SetUp() override { app_.Startup(ctx_); }
  void TearDown() override { app_.Shutdown(ctx_); }

  // Writes a record through a separate store handle and closes it before the App uses the id.
  // Returns 0 when creating the record fails.
  int64_t Save(const std::string& path, const std::string& password_key = "") {
    auto store = db::NewLocalDB();
    EXPECT_TRUE(store);
    db::ConnectionInput input;
    input.Name = "file";
    input.Type = "sqlite";
    input.Database = path;
    // The password key is handed to the store as the record's stored key, which is how a test
    // plants one that does not decrypt.
    auto saved = (*store)->Create(input, password_key);
    EXPECT_TRUE(saved);
    EXPECT_TRUE((*store)->Close());
    return saved ? saved->ID : 0;
  }

  testing::TempHome home_;
  testing::RecordingContext ctx_;
  App app_;
};

// In the fresh store of this fixture no record has id 999.
TEST_F(SqliteSessionsTest, UnknownConnection) {
  testing::LogCapture log;
  auto session = app_.CreateSession(999);
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().message(), "connection 999 not found");
  EXPECT_TRUE(log.Contains("[App] CreateSession: connectionId=999\n"));
  EXPECT_TRUE(log.Contains("[App] CreateSession: connection 999 not found\n"));
  // A failed lookup returns before any adapter or session id is made, so the session manager logs
  // no stored session.
  EXPECT_FALSE(log.Contains("[SessionManager] Stored session"));

  auto test = app_.TestConnection(999, "");
  ASSERT_FALSE(test);
  EXPECT_EQ(test.error().message(), "connection 999 not found");
  EXPECT_TRUE(log.Contains("[App] TestConnection: connection 999 not found\n"));
}

TEST_F(SqliteSessionsTest, PasswordKeysAreDecryptedOnlyWhenPresent) {
  testing::LogCapture log;
  ASSERT_TRUE(db::CreateSQLiteDatabaseFile(home_.path() + "/plain.db"));
  auto plain = app_.CreateSession(Save(home_.path() + "/plain.db"));
  ASSERT_TRUE(plain) << plain.error().message();
  // An empty password key returns an empty password without calling crypto::Decrypt, so no
  // decrypting line is logged.
  EXPECT_FALSE(log.Contains("decrypting password"));

  // A password key that no longer decrypts (a replaced key file, a damaged store).
  auto broken = app_.CreateSession(Save(home_.path() + "/broken.db", "AAAA:BBBB:CCCC"));
  // The planted key is one crypto::Decrypt rejects. CreateSession wraps the failure as "decrypt
  // password: ".
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message().starts_with("decrypt password: ")) << broken.error().message();
  EXPECT_TRUE(log.Contains("[App] CreateSession: decrypting password for \"file\" (sqlite)\n"));
  EXPECT_TRUE(log.Contains("[App] CreateSession: decrypt error: "));
  // Decryption fails before CreateAdapter runs, so the SQLite file is never opened and never made.
  EXPECT_FALSE(std::filesystem::exists(home_.path() + "/broken.db")) << "nothing was opened";
}

TEST_F(SqliteSessionsTest, AFailedConnectRegistersNothing) {
  testing::LogCapture log;
  // The folder does not exist, so the open fails inside CreateAdapter. CreateSession wraps that as
  // "create adapter: " and returns before NewUUIDv4 and Store.
  const std::string path = home_.path() + "/no/such/dir/x.db";
  auto session = app_.CreateSession(Save(path));
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().message(),
            "create adapter: failed to open sqlite database: database file not found: " + path);
  EXPECT_TRUE(log.Contains("[App] CreateSession: adapter error: failed to open sqlite database: database file not found: " +
                           path + "\n"));
  EXPECT_FALSE(log.Contains("[SessionManager] Stored session"));
}

// A mistyped path, or a file moved away after it was saved, fails every way in: the form's
// test, the workspace's session and the agent's own adapter. Nothing is created.
TEST_F(SqliteSessionsTest, AMissingFileIsNeverCreated) {
  const std::string shop = home_.path() + "/shop.db";
  testing::ExecSqliteFile(shop, "CREATE TABLE orders (id INTEGER PRIMARY KEY)");
  const int64_t id = Save(shop);
  auto before = app_.CreateSession(id);
  ASSERT_TRUE(before) << before.error().message();
  ASSERT_TRUE(app_.CloseSession(*before));
  // After the rename, the saved path points at nothing. The session opened above shows the record
  // itself was good.
  std::filesystem::rename(shop, home_.path() + "/moved.db");

  const std::string missing = home_.path() + "/missing.db";
  db::ConnectionInput typed;
  typed.Type = "sqlite";
  typed.Database = missing;
  db::Connection saved;
  saved.Type = "sqlite";
  saved.Database = shop;
  struct Case {
    std::string name;
    std::function<Status()> attempt;
    std::string path;
    std::string prefix;
  };
  // Three ways in expect the same adapter text under different prefixes: TestConnectionInput adds
  // "connect: ", CreateSession adds "create adapter: ", and CreateAdapter called directly adds
  // none. The form test passes no create_file, so CreateMissingSqliteFile is skipped.
  const Case cases[] = {
      {"form test", [&] { return app_.TestConnectionInput(typed, ""); }, missing, "connect: "},
      {"session on a moved file", [&]() -> Status {
         auto session = app_.CreateSession(id);
         if (session) return Ok();
         return session.error();
       }, shop, "create adapter: "},
      {"agent's adapter", [&]() -> Status {
         auto adapter = db::CreateAdapter(saved, "");
         if (adapter) return Ok();
         return adapter.error();
       }, shop, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status outcome = c.attempt();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(),
              c.prefix + "failed to open sqlite database: database file not found: " + c.path);
    // None of the three attempts may leave a file at the path it tried.
    EXPECT_FALSE(std::filesystem::exists(c.path));
  }
}

// "Create a new database file": the test makes a missing file, keeps an existing one as it
// is, and says why when it cannot make one.
TEST_F(SqliteSessionsTest, TestConnectionInputCreatesTheFileWhenAsked) {
  testing::LogCapture log;
  db::ConnectionInput input;
  input.Name = "not carried over";
  input.Type = "sqlite";
  input.Database = home_.path() + "/new.db";
  // With create_file set and type "sqlite", CreateMissingSqliteFile runs. Its folder is the
  // existing home, so new.db is made and then probed.
  ASSERT_TRUE(app_.TestConnectionInput(input, "", std::nullopt, true));
  // Type, host and database are logged through gofmt::Quote, so the unset host shows as "" and the
  // port as 0.
  EXPECT_TRUE(log.Contains("[App] TestConnectionInput: type=\"sqlite\" host=\"\":0 db=\"" + input.Database + "\"\n"));
  EXPECT_TRUE(log.Contains("[App] TestConnectionInput: creating database file " + input.Database + "\n"));
  EXPECT_TRUE(log.Contains("[App] TestConnectionInput: connection OK\n"));
  ASSERT_TRUE(std::filesystem::exists(input.Database));
  // Saved, it then opens like any other existing file.
  auto session = app_.CreateSession(Save(input.Database));
  ASSERT_TRUE(session) << session.error().message();

  testing::ExecSqliteFile(input.Database, "CREATE TABLE kept (x); INSERT INTO kept VALUES (1)");
  // CreateMissingSqliteFile returns Ok at once when the path exists, so a second run leaves the
  // file and its one row untouched.
  ASSERT_TRUE(app_.TestConnectionInput(input, "", std::nullopt, true));
  EXPECT_EQ(testing::CountSqliteRows(input.Database, "kept"), 1);

  // The parent is not a folder and the path does not start with "file:". The folder check
  // therefore fails before CreateSQLiteDatabaseFile, giving "folder not found: <parent>" under
  // "create database file: ", and no folder is made.
  input.Database = home_.path() + "/no/such/dir/new.db";
  auto no_folder = app_.TestConnectionInput(input, "", std::nullopt, true);
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().message(), "create database file: folder not found: " + home_.path() + "/no/such/dir");
  EXPECT_FALSE(std::filesystem::exists(home_.path() + "/no"));

  // With a type other than sqlite the file step is skipped. CreateAdapter rejects the type, and
  // the rejection is wrapped as "connect: ".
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
    // An empty file would open as an empty SQLite database. Filling it with text makes the file
    // unreadable as one.
    for (int i = 0; i < 200; ++i) text << "these are not the pages of a database, only lines of text\n";
  }
  testing::LogCapture log;
  db::ConnectionInput input;
  input.Type = "sqlite";
  input.Database = path;
  auto typed = app_.TestConnectionInput(input, "");
  ASSERT_FALSE(typed);
  // The failure comes from CreateAdapter's ping under "connect: ", not from Probe, and
  // CreateSession reports the same text under its own prefix.
  EXPECT_EQ(typed.error().message(), "connect: failed to ping sqlite: file is not a database");
  auto saved = app_.CreateSession(Save(path));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "create adapter: failed to ping sqlite: file is not a database");
}

// Needs a MySQL admin login, because the test creates an account of its own.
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
  // The account may run one query an hour. The first TestConnectionInput's SELECT 1 uses it up,
  // and the next probe is refused after a good connect. The user name takes eight characters of a
  // fresh UUID so runs do not share an account.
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
  // Probe returns the query's own error unwrapped, unlike connect failures, which carry "connect:
  // ".
  EXPECT_TRUE(second.error().message().starts_with("query failed: ")) << second.error().message();
  EXPECT_NE(second.error().message().find("max_queries_per_hour"), std::string::npos) << second.error().message();
  EXPECT_TRUE(log.Contains("[App] TestConnectionInput: ping query failed: query failed: "));
  // Probe closes the adapter whether or not its query worked.
  EXPECT_TRUE(log.Contains("[MySQL] closing connection\n")) << "the adapter is closed after a failed probe";
  app.Shutdown(ctx);

  EXPECT_TRUE((*root)->Query("DROP USER '" + user + "'@'%'"));
  EXPECT_TRUE((*root)->Close());
}

// What the form shows when a test fails on a real server: the engine's own words, so the user
// can tell a wrong password from a closed port or a missing database, and never the password.
TEST(ConnectionErrors, EngineMessagesWithoutThePassword) {
  struct Engine {
    const char* type;
    std::optional<testing::ServerLogin> login;
  };
  const Engine engines[] = {{"postgres", testing::PostgresLogin()}, {"mysql", testing::MySQLLogin()}};
  // The test is skipped only when neither server is there. A single missing engine is passed over
  // inside the loop.
  if (!engines[0].login && !engines[1].login) GTEST_SKIP() << testing::kNoServers;

  testing::TempHome home;
  testing::RecordingContext ctx;
  App app;
  app.Startup(ctx);
  for (const Engine& engine : engines) {
    if (!engine.login) continue;
    const testing::ServerLogin& login = *engine.login;
    const bool pg = std::string_view(engine.type) == "postgres";
    struct Case {
      const char* name;
      std::function<void(db::ConnectionInput&, std::string&)> spoil;
      std::string words;  // the engine's words that must reach the page
    };
    // Each case spoils one field or the password, and the words expected depend on which engine
    // answers.
    const Case cases[] = {
        {"wrong password", [](auto&, std::string& pw) { pw = "wrong-" + pw; },
         pg ? "password authentication failed for user" : "Access denied for user"},
        {"closed port", [](db::ConnectionInput& in, auto&) { in.Port = 1; },
         pg ? "Connection refused" : "Can't connect to"},
        {"missing database", [](db::ConnectionInput& in, auto&) { in.Database = "no_such_db"; },
         // MariaDB tells a user without rights on it only that the database is refused.
         pg ? "database \"no_such_db\" does not exist" : "to database 'no_such_db'"},
        {"unknown host", [](db::ConnectionInput& in, auto&) { in.Host = "no-such-host.invalid"; },
         pg ? "could not translate host name \"no-such-host.invalid\"" : "Unknown server host 'no-such-host.invalid'"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(engine.type) + ": " + c.name);
      // A fresh input and password are built for each case, so the spoils of earlier cases do not
      // pile up.
      db::ConnectionInput input = InputOf(testing::ServerEngineLogin(login, engine.type)->conn);
      std::string password = login.password;
      c.spoil(input, password);
      testing::LogCapture log;
      auto tested = app.TestConnectionInput(input, password);
      ASSERT_FALSE(tested);
      const std::string& text = tested.error().message();
      EXPECT_TRUE(text.starts_with("connect: ")) << text;
      EXPECT_NE(text.find(c.words), std::string::npos) << text;
      // The password is checked both plain and percent-encoded, in the returned text and in
      // everything logged during the attempt.
      for (const std::string& secret : {password, testing::PercentEncode(password)}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << text;
        EXPECT_EQ(log.text().find(secret), std::string::npos) << "logged";
      }
    }
  }
  app.Shutdown(ctx);
}

TEST(SessionsWithoutStore, FailClearlyAndTestsOfTypedInputStillWork) {
  testing::TempHome home;
  // A file sits where the data folder belongs, so the store cannot open at start-up. local_db_
  // stays empty while the rest of the app starts.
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
  // With no saved id, TestConnectionInput never needs the store, so typed input still tests and
  // creates its file.
  EXPECT_TRUE(app.TestConnectionInput(input, "", std::nullopt, true));
  // The saved password of an edited connection is out of reach without the store.
  auto saved = app.TestConnectionInput(input, "", 1);
  // An empty password with a saved id sends TestConnectionInput to the store, and it returns
  // NoLocalStore's text.
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "local store is not available");
  app.Shutdown(ctx);
}

}  // namespace
}  // namespace veltrano::app
