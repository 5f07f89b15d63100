#include "db/factory.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "db/sqlite/sqlite_adapter.h"
#include "support/db_servers.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace veltrano::db {
namespace {

Connection Conn(std::string type, std::string host, int64_t port, std::string database, std::string user,
                bool ssl = false) {
  Connection c;
  c.Type = std::move(type);
  c.Host = std::move(host);
  c.Port = port;
  c.Database = std::move(database);
  c.Username = std::move(user);
  c.SSL = ssl;
  return c;
}

TEST(BuildDSN, Postgres) {
  struct Case {
    Connection conn;
    std::string password;
    std::string want;
  } const cases[] = {
      {Conn("postgres", "db.local", 5433, "shop", "ann"), "secret",
       "postgresql://ann:secret@db.local:5433/shop?sslmode=disable"},
      {Conn("postgres", "db.local", 0, "shop", "ann", true), "",
       "postgresql://ann@db.local:5432/shop?sslmode=require"},
      {Conn("postgres", "db.local", 0, "shop", ""), "ignored", "postgresql://db.local:5432/shop?sslmode=disable"},
      {Conn("postgres", "h", 1, "d", "us er@x"), "p:a@s/s+ w%~._-",
       "postgresql://us%20er%40x:p%3Aa%40s%2Fs%2B%20w%25~._-@h:1/d?sslmode=disable"},
      {Conn("postgres", "h", 1, "d", "u"), "é", "postgresql://u:%C3%A9@h:1/d?sslmode=disable"},
  };
  for (const auto& c : cases) EXPECT_EQ(buildPostgresDSN(c.conn, c.password), c.want);
}

TEST(BuildDSN, MySQL) {
  struct Case {
    Connection conn;
    std::string password;
    std::string want;
  } const cases[] = {
      {Conn("mysql", "db.local", 3307, "shop", "ann"), "secret",
       "ann:secret@tcp(db.local:3307)/shop?tls=false&parseTime=true"},
      {Conn("mysql", "db.local", 0, "shop", "ann", true), "", "ann@tcp(db.local:3306)/shop?tls=true&parseTime=true"},
      {Conn("mysql", "db.local", 0, "", ""), "ignored", "tcp(db.local:3306)/?tls=false&parseTime=true"},
      {Conn("mysql", "h", 1, "d", "u"), "p:a@s/s+ w", "u:p:a@s/s+ w@tcp(h:1)/d?tls=false&parseTime=true"},
  };
  for (const auto& c : cases) EXPECT_EQ(buildMySQLDSN(c.conn, c.password), c.want);
}

Connection WithString(std::string type, std::string text, bool ssl = false) {
  Connection c;
  c.Type = std::move(type);
  c.ConnectionString = std::move(text);
  c.SSL = ssl;
  return c;
}

TEST(ConnectionString, PostgresGetsThePasswordBack) {
  struct Case {
    std::string text;
    std::string password;
    bool ssl;
    std::string want;
  } const cases[] = {
      // As the store keeps it: without the password, which comes back encoded.
      {"postgres://ann@db:5432/shop", "p:a@s/s+ w", false, "postgres://ann:p%3Aa%40s%2Fs%2B%20w@db:5432/shop"},
      {"postgresql://ann@db/shop?application_name=x", "pw", false, "postgresql://ann:pw@db/shop?application_name=x"},
      // Typed into the form with its own password and no separate one: kept, re-encoded.
      {"postgres://ann:p:a@s/s+ w@db:5432/shop", "", false, "postgres://ann:p%3Aa%40s%2Fs%2B%20w@db:5432/shop"},
      {"postgres://ann:p%40ss@db/shop", "", false, "postgres://ann:p%40ss@db/shop"},
      // A separate password wins over the string's.
      {"postgres://ann:old@db/shop", "new", false, "postgres://ann:new@db/shop"},
      {"postgres://db/shop", "pw", false, "postgres://:pw@db/shop"},
      {"postgres://ann@db/shop", "", false, "postgres://ann@db/shop"},
      // The SSL switch insists on encryption unless the string chooses itself.
      {"postgres://ann@db/shop", "", true, "postgres://ann@db/shop?sslmode=require"},
      {"postgres://ann@db/shop?connect_timeout=3", "", true, "postgres://ann@db/shop?connect_timeout=3&sslmode=require"},
      {"postgres://ann@db/shop?sslmode=verify-full", "", true, "postgres://ann@db/shop?sslmode=verify-full"},
      {"postgres://ann@db", "", true, "postgres://ann@db/?sslmode=require"},
  };
  for (const auto& c : cases) {
    auto uri = buildPostgresURIFromString(WithString("postgres", c.text, c.ssl), c.password);
    ASSERT_TRUE(uri) << c.text << ": " << uri.error().message();
    EXPECT_EQ(*uri, c.want) << c.text;
  }
}

// Each mode reaches the client library in its own spelling; a connection that knows only the
// switch gets what the switch always meant.
TEST(BuildDSN, EveryTlsMode) {
  struct Case {
    std::string mode;
    bool ssl;
    std::string postgres;  // the sslmode= of the PostgreSQL URI
    std::string mysql;     // the tls= of the MySQL DSN
  } const cases[] = {
      {"disable", true, "disable", "false"},
      {"require", false, "require", "skip-verify"},
      {"verify-ca", false, "verify-ca", "verify-ca"},
      {"verify-full", false, "verify-full", "true"},
      {"", true, "require", "true"},
      {"", false, "disable", "false"},
  };
  for (const auto& c : cases) {
    Connection pg = Conn("postgres", "h", 1, "d", "u", c.ssl);
    pg.SSLMode = c.mode;
    EXPECT_EQ(buildPostgresDSN(pg, ""), "postgresql://u@h:1/d?sslmode=" + c.postgres) << c.mode;
    Connection my = Conn("mysql", "h", 1, "d", "u", c.ssl);
    my.SSLMode = c.mode;
    EXPECT_EQ(buildMySQLDSN(my, ""), "u@tcp(h:1)/d?tls=" + c.mysql + "&parseTime=true") << c.mode;
  }
  // A chosen mode goes into a PostgreSQL string that names none; one it names wins.
  Connection conn = WithString("postgres", "postgres://ann@db/shop");
  conn.SSLMode = "verify-full";
  EXPECT_EQ(*buildPostgresURIFromString(conn, ""), "postgres://ann@db/shop?sslmode=verify-full");
  conn.ConnectionString = "postgres://ann@db/shop?sslmode=prefer";
  EXPECT_EQ(*buildPostgresURIFromString(conn, ""), "postgres://ann@db/shop?sslmode=prefer");
}

TEST(ConnectionString, MySQLIsTakenApartIntoFields) {
  struct Case {
    std::string text;
    std::string password;
    bool ssl;
    std::string want;
  } const cases[] = {
      {"mysql://ann@db:3307/shop", "p:a@s/s+ w", false, "ann:p:a@s/s+ w@tcp(db:3307)/shop?tls=false&parseTime=true"},
      {"mysql://ann:p%3Aa%40s%2Fs%2B%20w@db/shop", "", false,
       "ann:p:a@s/s+ w@tcp(db:3306)/shop?tls=false&parseTime=true"},
      {"mysql://ann:p:a@s/s+ w@db:3306/shop", "", false, "ann:p:a@s/s+ w@tcp(db:3306)/shop?tls=false&parseTime=true"},
      {"mysql://ann:old@db/shop", "new", false, "ann:new@tcp(db:3306)/shop?tls=false&parseTime=true"},
      {"mysql://db/my%20shop", "", false, "tcp(db:3306)/my shop?tls=false&parseTime=true"},
      {"mysql://ann@[::1]:3310/shop", "", false, "ann@tcp(::1:3310)/shop?tls=false&parseTime=true"},
      {"mysql://ann@db/shop", "", true, "ann@tcp(db:3306)/shop?tls=true&parseTime=true"},
      {"mysql://ann@db/shop?tls=false", "", true, "ann@tcp(db:3306)/shop?tls=false&parseTime=true"},
      // MySQL's own REQUIRED encrypts without checking the certificate; its VERIFY_ modes check.
      {"mysql://ann@db/shop?ssl-mode=REQUIRED&charset=utf8mb4", "", false,
       "ann@tcp(db:3306)/shop?tls=skip-verify&parseTime=true"},
      {"mysql://ann@db/shop?ssl-mode=VERIFY_CA", "", false, "ann@tcp(db:3306)/shop?tls=verify-ca&parseTime=true"},
      {"mysql://ann@db/shop?sslmode=verify_identity", "", false, "ann@tcp(db:3306)/shop?tls=true&parseTime=true"},
  };
  for (const auto& c : cases) {
    auto dsn = buildMySQLDSNFromString(WithString("mysql", c.text, c.ssl), c.password);
    ASSERT_TRUE(dsn) << c.text << ": " << dsn.error().message();
    EXPECT_EQ(*dsn, c.want) << c.text;
  }
}

TEST(ConnectionString, StringsThatDoNotParseFailClearly) {
  struct Case {
    std::string type;
    std::string text;
    std::string error;
  } const cases[] = {
      {"postgres", "host=db user=ann", "invalid connection string: expected the form type://user:password@host:port/database"},
      {"postgres", "mysql://ann@db/shop", "invalid connection string: expected a URI beginning with postgres:// or postgresql://"},
      {"postgres", "postgres://ann@db:54x/shop", "invalid connection string: invalid port \"54x\""},
      {"mysql", "postgres://ann@db/shop", "invalid connection string: expected a URI beginning with mysql://"},
      {"mysql", "mysql://ann@db:0/shop", "invalid connection string: invalid port \"0\""},
      {"mysql", "mysql://a%zz@db/shop", "invalid connection string: malformed percent-encoding"},
      {"postgres", "postgres://ann@db/sh%4", "invalid connection string: malformed percent-encoding"},
      {"mysql", "mysql://ann@db1,db2/shop", "invalid connection string: more than one host is not supported for MySQL"},
      {"mysql", "mysql://ann@db/shop?tls=maybe", "invalid connection string: unknown value \"maybe\" for tls"},
      {"mysql", "mysql://ann@[::1/shop", "invalid connection string: unclosed \"[\" in the host"},
  };
  for (const auto& c : cases) {
    testing::LogCapture log;
    auto adapter = CreateAdapter(WithString(c.type, c.text), "secret-pw");
    ASSERT_FALSE(adapter) << c.text;
    EXPECT_EQ(adapter.error().message(), c.error) << c.text;
    EXPECT_FALSE(log.Contains("secret-pw"));
  }
}

TEST(CreateAdapter, OnlyTheThreeExactTypes) {
  for (const char* type : {"Postgres", "postgresql", "MySQL", "SQLite", "oracle", ""}) {
    testing::LogCapture log;
    auto adapter = CreateAdapter(Conn(type, "h", 1, "d", "u"), "pw");
    ASSERT_FALSE(adapter) << type;
    std::string quoted = std::string("\"") + type + "\"";
    EXPECT_EQ(adapter.error().message(),
              "unsupported database type " + quoted + ": only postgres, mysql, and sqlite are supported");
    EXPECT_TRUE(log.Contains("[Factory] unsupported type: " + quoted + "\n"));
  }
}

TEST(CreateAdapter, SqlitePathFromDatabaseOrConnectionString) {
  testing::TempHome home;
  testing::LogCapture log;
  Connection conn;
  conn.Type = "sqlite";
  conn.ConnectionString = home.path() + "/from-string.db";
  conn.SSL = true;  // no meaning for SQLite
  ASSERT_TRUE(CreateSQLiteDatabaseFile(conn.ConnectionString));
  auto adapter = CreateAdapter(conn, "unused");
  ASSERT_TRUE(adapter) << adapter.error().message();
  EXPECT_TRUE((*adapter)->Close());
  EXPECT_TRUE(log.Contains("[Factory] CreateAdapter: type=\"sqlite\" host=\"\" port=0 db=\"\" user=\"\" ssl=true\n"));
  EXPECT_TRUE(log.Contains("[Factory] connecting to SQLite: " + conn.ConnectionString + "\n"));
  EXPECT_TRUE(log.Contains("[Factory] SQLite adapter ready\n"));

  conn.Database = home.path() + "/from-database.db";
  ASSERT_TRUE(CreateSQLiteDatabaseFile(conn.Database));
  adapter = CreateAdapter(conn, "");
  ASSERT_TRUE(adapter);
  EXPECT_TRUE((*adapter)->Close());

  conn.Database = home.path() + "/missing/dir.db";
  adapter = CreateAdapter(conn, "");
  ASSERT_FALSE(adapter);
  const std::string not_found = "failed to open sqlite database: database file not found: " + conn.Database;
  EXPECT_EQ(adapter.error().message(), not_found);
  EXPECT_TRUE(log.Contains("[Factory] SQLite connect failed: " + not_found + "\n"));
  EXPECT_FALSE(std::filesystem::exists(home.path() + "/missing"));

  // Whatever a failure's text echoes, the password is not in it (nor in the factory's log
  // line), in either spelling. Here the path happens to hold it.
  conn.Database = home.path() + "/gone/pa ss@word.db";
  testing::LogCapture redacted;
  adapter = CreateAdapter(conn, "pa ss@word");
  ASSERT_FALSE(adapter);
  EXPECT_EQ(adapter.error().message(),
            "failed to open sqlite database: database file not found: " + home.path() + "/gone/****.db");
  conn.Database = home.path() + "/gone/pa%20ss%40word.db";
  adapter = CreateAdapter(conn, "pa ss@word");
  ASSERT_FALSE(adapter);
  EXPECT_EQ(adapter.error().message().find("pa%20ss%40word"), std::string::npos);
  EXPECT_TRUE(redacted.Contains("[Factory] SQLite connect failed: failed to open sqlite database: database file not found: " +
                                home.path() + "/gone/****.db\n"));

  testing::LogCapture quiet;
  conn.Database.clear();
  conn.ConnectionString.clear();
  adapter = CreateAdapter(conn, "");
  ASSERT_FALSE(adapter);
  EXPECT_EQ(adapter.error().message(), "sqlite connection requires a file path (database field)");
  EXPECT_FALSE(quiet.Contains("[Factory] connecting"));
}

TEST(CreateAdapter, NeverLogsPasswordsOrDSNs) {
  const std::string password = "Very$ecret:pw";
  testing::LogCapture log;
  // Nothing listens on port 1: both connects fail after the log lines were written.
  (void)CreateAdapter(Conn("postgres", "127.0.0.1", 1, "shop", "ann"), password);
  (void)CreateAdapter(Conn("mysql", "127.0.0.1", 1, "shop", "ann"), password);
  (void)CreateAdapter(WithString("postgres", "postgres://ann@127.0.0.1:1/shop"), password);
  (void)CreateAdapter(WithString("mysql", "mysql://ann:" + password + "@127.0.0.1:1/shop"), "");
  EXPECT_TRUE(log.Contains("[Factory] connecting to Postgres: 127.0.0.1:1/shop\n"));
  EXPECT_TRUE(log.Contains("[Factory] connecting to MySQL: 127.0.0.1:1/shop\n"));
  EXPECT_TRUE(log.Contains("[Factory] Postgres connect failed: "));
  EXPECT_TRUE(log.Contains("[Factory] MySQL connect failed: "));
  EXPECT_FALSE(log.Contains("ecret")) << log.text();
  EXPECT_FALSE(log.Contains("tcp(")) << log.text();
  EXPECT_FALSE(log.Contains("postgresql://")) << log.text();
}

// Against the test servers: the passwords there hold ":", "@", "/", "+" and a space.
TEST(CreateAdapterServers, PostgresFromFieldsAndFromAString) {
  auto server = testing::PostgresLogin();
  if (!server) VELTRANO_SKIP_WITHOUT_SERVER() << testing::kNoServers;
  Connection fields = Conn("postgres", server->host, server->port, server->database, server->user);
  Connection stored = WithString("postgres", "postgresql://" + testing::PercentEncode(server->user) + "@" + server->host +
                                                  ":" + std::to_string(server->port) + "/" + server->database);
  Connection typed = WithString("postgres", "postgres://" + server->user + ":" + server->password + "@" + server->host +
                                                 ":" + std::to_string(server->port) + "/" + server->database);
  for (const auto& [conn, password] : {std::pair{fields, server->password}, std::pair{stored, server->password},
                                       std::pair{typed, std::string()}}) {
    auto adapter = CreateAdapter(conn, password);
    ASSERT_TRUE(adapter) << conn.ConnectionString << ": " << adapter.error().message();
    auto who = (*adapter)->Query("SELECT current_user AS u");
    ASSERT_TRUE(who) << who.error().message();
    EXPECT_EQ(ValueText(*who->Find(0, "u")), server->user);
    EXPECT_TRUE((*adapter)->Close());
  }
  auto wrong = CreateAdapter(fields, "not the password");
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().message().starts_with("failed to ping postgres: ")) << wrong.error().message();
}

TEST(CreateAdapterServers, MySQLFromFieldsAndFromAString) {
  auto server = testing::MySQLLogin();
  if (!server) VELTRANO_SKIP_WITHOUT_SERVER() << testing::kNoServers;
  Connection fields = Conn("mysql", server->host, server->port, server->database, server->user);
  Connection stored = WithString("mysql", "mysql://" + testing::PercentEncode(server->user) + "@" + server->host + ":" +
                                              std::to_string(server->port) + "/" + server->database);
  Connection typed = WithString("mysql", "mysql://" + server->user + ":" + server->password + "@" + server->host + ":" +
                                             std::to_string(server->port) + "/" + server->database);
  for (const auto& [conn, password] : {std::pair{fields, server->password}, std::pair{stored, server->password},
                                       std::pair{typed, std::string()}}) {
    auto adapter = CreateAdapter(conn, password);
    ASSERT_TRUE(adapter) << conn.ConnectionString << ": " << adapter.error().message();
    auto who = (*adapter)->Query("SELECT CURRENT_USER() AS u");
    ASSERT_TRUE(who) << who.error().message();
    EXPECT_TRUE(ValueText(*who->Find(0, "u")).starts_with(server->user + "@"));
    EXPECT_TRUE((*adapter)->Close());
  }
  auto wrong = CreateAdapter(fields, "not the password");
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().message().starts_with("failed to ping mysql: ")) << wrong.error().message();
}

}  // namespace
}  // namespace veltrano::db
