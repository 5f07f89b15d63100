// What every adapter does alike, written once over the engines (support/engines.h): the
// shape of results, changed-row counts, log lines, concurrent calls, and, for the server
// engines, connecting and losing a connection. Where the engines differ in a detail (a log
// tag, an error text, the SQL that asks a thing), the engine's row below says it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db/factory.h"
#include "db/mysql/mysql_adapter.h"
#include "db/records.h"
#include "db/postgres/postgres_adapter.h"
#include "db/value_json.h"
#include "support/db_servers.h"
#include "support/engines.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace veltrano::db {
namespace {

std::string RowsJson(const QueryResult& result) {
  json::JsonWriter w;
  EncodeJson(w, result);
  return std::move(w).str();
}

QueryResult MustQueryOn(DatabaseAdapter& db, std::string_view sql, const std::vector<Param>& params = {}) {
  auto result = db.Query(sql, params);
  EXPECT_TRUE(result) << sql << ": " << result.error().message();
  return result ? std::move(*result) : QueryResult{};
}

// A server engine's own ways: its logins, its address text and how to reach it directly.
struct Server {
  std::function<std::optional<testing::ServerLogin>()> login;
  std::function<std::string(const testing::ServerLogin&, testing::Role)> address;
  std::function<Result<std::unique_ptr<DatabaseAdapter>>(const std::string&)> connect;
  std::string open_log;             // the adapter's first log line
  std::string current_user_sql;     // one row, one column: the login's user name
  std::string current_user_suffix;  // what the server adds to the user name there
  std::string session_id_sql;       // one row, one column: the connection's id on the server
  // Ends the connection with that id from another session, and waits until it is gone.
  std::function<void(DatabaseAdapter& admin, int64_t id)> kill;
  std::function<std::string(const testing::ServerLogin&)> wrong_password_error;
  // The address setting that turns encryption off, the one that requires it (without
  // checking the certificate), and a statement answering "yes" on an encrypted session and
  // "no" on another.
  std::string tls_off, tls_required;
  std::string encrypted_sql;
};

struct AdapterEngine {
  testing::Engine engine;
  std::string tag;        // "[Postgres]": the adapter's log lines begin with it
  std::string close_log;  // the line Close writes
  std::string p1, p2;     // the first two positional parameters
  std::string no_rows_sql;  // one column "a", no rows
  // A statement with one text parameter, how many rows it returns, and an error text it
  // would give for a table that does not exist (given the database name).
  std::string logged_sql;
  size_t logged_rows;
  std::function<std::string(const std::string& database)> missing_table_error;
  std::string double_sql;  // one row "v": twice its one integer parameter
  // What a call of two statements fails with (the whole text, or only its start), and what
  // a statement with a NUL byte fails with, where the adapter checks for one.
  std::string two_statements_error;
  bool two_statements_error_is_prefix = false;
  std::optional<std::string> nul_error;
  // Statements that make a statement fail once rows are on their way ("{t}" stands for a
  // name prefix of the test's own), the failing statements (with their parameters), the
  // error they give, and what drops what the setup made.
  std::vector<std::string> later_failure_setup;
  std::vector<std::pair<std::string, std::vector<Param>>> later_failure_sql;
  std::string later_failure_error;
  std::string later_failure_cleanup;
  // Whether DELETE ... RETURNING reports its changed rows as well as its rows.
  bool returning_counts_changes;
  std::optional<Server> server;
};

void PrintTo(const AdapterEngine& engine, std::ostream* os) { *os << engine.engine.name; }

std::string EngineName(const ::testing::TestParamInfo<AdapterEngine>& info) { return info.param.engine.name; }

AdapterEngine SqliteRow() {
  return {.engine = testing::SqliteEngine(),
          .tag = "[SQLite]",
          .close_log = "[SQLite] closing connection\n",
          .p1 = "?",
          .p2 = "?",
          .no_rows_sql = "SELECT 1 AS a WHERE 1 = 0",
          .logged_sql = "SELECT ? AS a",
          .logged_rows = 1,
          .missing_table_error = [](const std::string&) { return "query failed: no such table: no_such_table"; },
          .double_sql = "SELECT ? * 2 AS v",
          .two_statements_error = "query failed: only one statement can run per call",
          .two_statements_error_is_prefix = false,
          .nul_error = std::nullopt,
          // abs() of the smallest integer overflows: a run-time error on the fifth row only.
          .later_failure_setup = {"CREATE TABLE {t}t (x INTEGER)", "INSERT INTO {t}t VALUES (1), (2), (3), (4), (5), (6)"},
          .later_failure_sql = {{"SELECT CASE WHEN x = 5 THEN abs(x - 9223372036854775807 - 6) ELSE x END AS v FROM {t}t",
                                 {}}},
          .later_failure_error = "row iteration error: integer overflow",
          .later_failure_cleanup = "DROP TABLE {t}t",
          .returning_counts_changes = true,
          .server = std::nullopt};
}

AdapterEngine PostgresRow() {
  Server server{
      .login = testing::PostgresLogin,
      .address = [](const testing::ServerLogin& login,
                    testing::Role role) { return testing::PostgresUri(login, role); },
      .connect = [](const std::string& uri) { return NewPostgresAdapter(uri); },
      .open_log = " [Postgres] creating connection pool\n",
      .current_user_sql = "SELECT current_user",
      .current_user_suffix = "",
      .session_id_sql = "SELECT pg_backend_pid()",
      .kill =
          [](DatabaseAdapter& admin, int64_t pid) {
            auto killed = admin.Query("SELECT pg_terminate_backend($1::int, 5000)", {Param(pid)});
            ASSERT_TRUE(killed) << killed.error().message();
            EXPECT_TRUE(killed->cells[0].as_bool());
          },
      .wrong_password_error =
          [](const testing::ServerLogin& login) {
            return "failed to ping postgres: connection to server at \"127.0.0.1\", port " +
                   std::to_string(login.port) + " failed: FATAL:  password authentication failed for user \"" +
                   login.user + "\"";
          },
      .tls_off = "sslmode=disable",
      .tls_required = "sslmode=require",
      .encrypted_sql = "SELECT CASE WHEN ssl THEN 'yes' ELSE 'no' END FROM pg_stat_ssl WHERE pid = pg_backend_pid()",
  };
  return {.engine = testing::PostgresEngine(),
          .tag = "[Postgres]",
          .close_log = "[Postgres] closing connection pool\n",
          .p1 = "$1",
          .p2 = "$2",
          .no_rows_sql = "SELECT 1 AS a WHERE false",
          .logged_sql = "SELECT $1::text AS a FROM generate_series(1, 3)",
          .logged_rows = 3,
          .missing_table_error =
              [](const std::string&) {
                return "query failed: ERROR:  relation \"no_such_table\" does not exist\n"
                       "LINE 1: SELECT * FROM no_such_table\n"
                       "                      ^";
              },
          .double_sql = "SELECT $1::int * 2 AS v, pg_sleep(0.001)",
          .two_statements_error = "query failed: ERROR:  cannot insert multiple commands into a prepared statement",
          .two_statements_error_is_prefix = false,
          .nul_error = "query failed: statement contains a NUL byte",
          .later_failure_setup = {},
          .later_failure_sql = {{"SELECT 10 / (5 - g) AS v FROM generate_series(1, 10) AS g", {}}},
          .later_failure_error = "row iteration error: ERROR:  division by zero",
          .later_failure_cleanup = "",
          .returning_counts_changes = true,
          .server = std::move(server)};
}

AdapterEngine MySQLRow() {
  Server server{
      .login = testing::MySQLLogin,
      .address = [](const testing::ServerLogin& login, testing::Role role) { return testing::MySQLDsn(login, role); },
      .connect = [](const std::string& dsn) { return NewMySQLAdapter(dsn); },
      .open_log = " [MySQL] opening connection\n",
      .current_user_sql = "SELECT CURRENT_USER() AS u",
      .current_user_suffix = "@%",
      .session_id_sql = "SELECT CONNECTION_ID() AS id",
      .kill =
          [](DatabaseAdapter& admin, int64_t id) {
            MustQueryOn(admin, "KILL CONNECTION " + std::to_string(id));
            // KILL returns before the connection is gone; wait until the server has let it go.
            for (int i = 0; i < 500; ++i) {
              auto left =
                  MustQueryOn(admin, "SELECT COUNT(*) FROM information_schema.processlist WHERE id = ?", {Param(id)});
              if (left.cells.empty() || left.cells[0].as_int() == 0) break;
              std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
          },
      .wrong_password_error =
          [](const testing::ServerLogin& login) {
            return "failed to ping mysql: Access denied for user '" + login.user +
                   "'@'127.0.0.1' (using password: YES)";
          },
      .tls_off = "tls=false",
      .tls_required = "tls=skip-verify",
      .encrypted_sql = "SELECT CASE WHEN VARIABLE_VALUE <> '' THEN 'yes' ELSE 'no' END FROM "
                       "information_schema.SESSION_STATUS WHERE VARIABLE_NAME = 'Ssl_cipher'",
  };
  return {.engine = testing::MySQLEngine(),
          .tag = "[MySQL]",
          .close_log = "[MySQL] closing connection\n",
          .p1 = "?",
          .p2 = "?",
          .no_rows_sql = "SELECT 1 AS a FROM DUAL WHERE 1 = 0",
          .logged_sql = "SELECT ? AS a",
          .logged_rows = 1,
          .missing_table_error =
              [](const std::string& database) {
                return "query failed: Table '" + database + ".no_such_table' doesn't exist";
              },
          .double_sql = "SELECT ? * 2 AS v",
          .two_statements_error = "query failed: You have an error in your SQL syntax",
          .two_statements_error_is_prefix = true,
          .nul_error = std::nullopt,
          // Row 5's subquery finds two rows, which the server reports only when it reaches row 5.
          .later_failure_setup = {"CREATE TABLE {t}numbers (id INT PRIMARY KEY)",
                                  "INSERT INTO {t}numbers VALUES (1),(2),(3),(4),(5),(6),(7),(8),(9),(10)",
                                  "CREATE TABLE {t}pairs (k INT, v INT)",
                                  "INSERT INTO {t}pairs VALUES (1, 1), (2, 2), (3, 3), (4, 4), (5, 5), (5, 50)"},
          .later_failure_sql = {{"SELECT id, (SELECT v FROM {t}pairs p WHERE p.k = n.id) AS v FROM {t}numbers n "
                                 "ORDER BY id",
                                 {}},
                                {"SELECT id, (SELECT v FROM {t}pairs p WHERE p.k = n.id) AS v FROM {t}numbers n "
                                 "ORDER BY id LIMIT ?",
                                 {Param(int64_t{10})}}},
          .later_failure_error = "row iteration error: Subquery returns more than 1 row",
          .later_failure_cleanup = "DROP TABLE {t}numbers, {t}pairs",
          // MariaDB's DELETE ... RETURNING is a result set, which carries no count of changes.
          .returning_counts_changes = false,
          .server = std::move(server)};
}

// ---- every engine -------------------------------------------------------------------------

class AdapterEngineTest : public ::testing::TestWithParam<AdapterEngine> {
 protected:
  void SetUp() override {
    auto login = GetParam().engine.login(home_.path());
    if (!login) VELTRANO_SKIP_WITHOUT_SERVER() << testing::kNoServers;
    database_ = login->conn.Database;
    session_ = testing::OpenEngine(GetParam().engine, home_.path(), "adapter");
    ASSERT_NE(session_.db, nullptr);
    db_ = session_.db.get();
  }
  void TearDown() override {
    if (session_.db) {
      EXPECT_TRUE(session_.db->Close());
    }
  }

  QueryResult MustQuery(std::string_view sql, const std::vector<Param>& params = {}) {
    return MustQueryOn(*db_, sql, params);
  }

  testing::TempHome home_;
  testing::EngineSession session_;
  DatabaseAdapter* db_ = nullptr;
  std::string database_;
};

TEST_P(AdapterEngineTest, RowsKeepColumnOrderAndALaterDuplicateNameWins) {
  auto result = MustQuery("SELECT 1 AS a, 'x' AS b, 2 AS a FROM (SELECT 1 AS n UNION ALL SELECT 2) AS two");
  EXPECT_EQ(result.columns, (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_EQ(result.RowCount(), 2u);
  EXPECT_EQ(RowsJson(result), "{\"Rows\":[{\"a\":2,\"b\":\"x\"},{\"a\":2,\"b\":\"x\"}],\"RowCount\":2}");
}

TEST_P(AdapterEngineTest, EmptyResultIsWrittenAsNull) {
  auto result = MustQuery(GetParam().no_rows_sql);
  EXPECT_EQ(result.RowCount(), 0u);
  EXPECT_EQ(result.columns, std::vector<std::string>{"a"});
  EXPECT_EQ(RowsJson(result), "{\"Rows\":null,\"RowCount\":0}");
}

TEST_P(AdapterEngineTest, ChangingStatementsReportRowsAffected) {
  const AdapterEngine& e = GetParam();
  const std::string& table = session_.table;
  MustQuery("CREATE TABLE " + table + " (id INTEGER PRIMARY KEY, name TEXT)");
  auto inserted = MustQuery("INSERT INTO " + table + " VALUES (1, 'a'), (2, 'b'), (3, 'c')");
  EXPECT_EQ(inserted.RowCount(), 0u);
  EXPECT_EQ(inserted.rows_affected, 3);

  auto updated = MustQuery("UPDATE " + table + " SET name = " + e.p1 + " WHERE id >= " + e.p2,
                           {Param(std::string("z")), Param(int64_t{2})});
  EXPECT_EQ(updated.RowCount(), 0u);
  EXPECT_EQ(updated.rows_affected, 2);

  size_t left = 3;
  if (e.returning_counts_changes) {
    auto deleted = MustQuery("DELETE FROM " + table + " WHERE id = 1 RETURNING name");
    EXPECT_EQ(deleted.RowCount(), 1u);
    EXPECT_EQ(deleted.rows_affected, 1);
    left = 2;
  }

  auto selected = MustQuery("SELECT * FROM " + table);
  EXPECT_EQ(selected.RowCount(), left);
  EXPECT_EQ(selected.rows_affected, 0);
  MustQuery("DROP TABLE " + table);
}

TEST_P(AdapterEngineTest, OneCallRunsExactlyOneStatement) {
  const AdapterEngine& e = GetParam();
  const std::string& table = session_.table;
  MustQuery("CREATE TABLE " + table + " (id INTEGER)");
  auto result = db_->Query("SELECT 1; DROP TABLE " + table);
  ASSERT_FALSE(result);
  if (e.two_statements_error_is_prefix) {
    EXPECT_TRUE(result.error().message().starts_with(e.two_statements_error)) << result.error().message();
  } else {
    EXPECT_EQ(result.error().message(), e.two_statements_error);
  }
  EXPECT_EQ(MustQuery("SELECT count(*) FROM " + table).RowCount(), 1u);

  if (e.nul_error) {
    auto nul = db_->Query(std::string("SELECT 1\0; DROP TABLE x", 24));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().message(), *e.nul_error);
  }
  MustQuery("DROP TABLE " + table);
}

// Rows already arriving do not make a failure a success: the call returns the error alone,
// logs it as such, and the connection serves the next call. The same holds for the query
// editor's streamed form.
TEST_P(AdapterEngineTest, FailureOnALaterRowReturnsOnlyTheError) {
  const AdapterEngine& e = GetParam();
  const std::string prefix = session_.table + "_";
  auto named = [&](std::string sql) {
    for (size_t at = sql.find("{t}"); at != std::string::npos; at = sql.find("{t}", at)) sql.replace(at, 3, prefix);
    return sql;
  };
  for (const std::string& setup : e.later_failure_setup) MustQuery(named(setup));
  for (const auto& [sql, params] : e.later_failure_sql) {
    SCOPED_TRACE(sql);
    testing::LogCapture log;
    auto result = db_->Query(named(sql), params);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), e.later_failure_error);
    EXPECT_TRUE(log.Contains(e.tag + " " + e.later_failure_error + "\n"));
    EXPECT_FALSE(log.Contains("Query OK"));
    if (params.empty()) {
      // Streamed into the editor's answer, the rows before the failure do not make it a success.
      StatementJsonWriter answer(100);
      auto streamed = db_->QueryCappedInto(NeverCancelled(), named(sql), Access::kReadWrite, 100, answer);
      ASSERT_FALSE(streamed);
      EXPECT_EQ(streamed.error().message(), e.later_failure_error);
    }
  }
  EXPECT_EQ(MustQuery("SELECT 7 AS v").cells[0].as_int(), 7);
  if (!e.later_failure_cleanup.empty()) MustQuery(named(e.later_failure_cleanup));
}

// Awkward values for the query editor's path, 2,500 rows of them so that the answer is sized
// from its first rows on the way: text that needs escaping, NULLs, date-times (and a text in
// a date-time column that is none), bytes, floats, exact decimals, JSON and lists.
std::string AwkwardRowsSql(const std::string& tag, const std::string& table) {
  if (tag == "[SQLite]") return "SELECT * FROM " + table + " ORDER BY id";
  if (tag == "[Postgres]") {
    return "SELECT i AS id, CASE i % 4 WHEN 0 THEN NULL WHEN 1 THEN E'q\"\\\\ \\u00e9\\U0001F600\\x01\\n\\t' "
           "ELSE 'row ' || i END AS t, to_timestamp(1700000000 + i * 37.25) AS d, "
           "CASE i % 5 WHEN 0 THEN '\\x00ff'::bytea END AS b, i * 0.1::float8 AS f, "
           "CASE i % 3 WHEN 0 THEN 'NaN'::numeric ELSE i * 1.5 END AS n, jsonb_build_object('a', i) AS j, "
           "ARRAY[i, NULL] AS l, i AS id FROM generate_series(1, 2500) AS i";
  }
  // The test server lets a recursive query go 1,000 rounds deep; two of 50 make the rows.
  return "WITH RECURSIVE r(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM r WHERE k < 50), "
         "s(i) AS (SELECT (a.k - 1) * 50 + b.k FROM r AS a CROSS JOIN r AS b) "
         "SELECT i AS id, CASE i % 4 WHEN 0 THEN NULL WHEN 1 THEN CONCAT('q\"\\\\ ', _utf8mb4 0xC3A9F09F9880, CHAR(1, 10, 9)) "
         "ELSE CONCAT('row ', i) END AS t, FROM_UNIXTIME(1700000000 + i * 37) AS d, "
         "CASE i % 5 WHEN 0 THEN x'00ff' END AS b, i * 0.1e0 AS f, CAST(i * 1.5 AS DECIMAL(12, 2)) AS n, "
         "JSON_OBJECT('a', i) AS j, i AS id FROM s ORDER BY i";
}

// The stream into the editor's answer writes exactly what the kept result would write, and
// keeps the cap as it reads. The base class's form stores the rows first, as before.
TEST_P(AdapterEngineTest, StreamedAnswerMatchesTheStoredResult) {
  const AdapterEngine& e = GetParam();
  const std::string& table = session_.table;
  if (e.tag == "[SQLite]") {
    MustQuery("CREATE TABLE " + table + " (id INTEGER, t TEXT, d DATETIME, b BLOB, f REAL, id2 INTEGER)");
    MustQuery("WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 2500) INSERT INTO " + table +
              " SELECT i, CASE i % 4 WHEN 0 THEN NULL WHEN 1 THEN 'q\"\\ ' || char(233, 128512, 1, 10, 9) "
              "ELSE 'row ' || i END, CASE i % 3 WHEN 0 THEN 'not a date' ELSE datetime(1700000000 + i * 37, "
              "'unixepoch') END, CASE i % 5 WHEN 0 THEN x'00ff' END, i * 0.1, i FROM s");
  }
  const std::string sql = AwkwardRowsSql(e.tag, table);
  auto answer = [&](bool streamed, size_t max_rows) {
    StatementJsonWriter writer(max_rows);
    auto run = streamed ? db_->QueryCappedInto(NeverCancelled(), sql, Access::kReadWrite, max_rows, writer)
                        : db_->DatabaseAdapter::QueryCappedInto(NeverCancelled(), sql, Access::kReadWrite, max_rows,
                                                                writer);
    EXPECT_TRUE(run) << run.error().message();
    return run ? std::move(writer).Finish(*run, 0) : StatementResult{};
  };
  for (size_t max_rows : {size_t{1000000}, size_t{1500}}) {
    SCOPED_TRACE(max_rows);
    StatementResult streamed = answer(true, max_rows);
    StatementResult stored = answer(false, max_rows);
    EXPECT_EQ(streamed.Json, stored.Json);
    EXPECT_EQ(streamed.RowCount, max_rows == 1500 ? 1500 : 2500);
    EXPECT_EQ(streamed.Truncated, max_rows == 1500);
    EXPECT_TRUE(json::Json::accept(streamed.Json));
  }
  if (e.tag == "[SQLite]") MustQuery("DROP TABLE " + table);
}

TEST_P(AdapterEngineTest, QueryLogLines) {
  const AdapterEngine& e = GetParam();
  testing::LogCapture log;
  MustQuery(e.logged_sql, {Param(std::string("x y"))});
  EXPECT_TRUE(log.Contains(e.tag + " Query: sql=\"" + e.logged_sql + "\" params=[x y]\n"));
  EXPECT_TRUE(log.Contains(e.tag + " Query OK: " + std::to_string(e.logged_rows) + " rows returned\n"));

  auto failed = db_->Query("SELECT * FROM no_such_table");
  ASSERT_FALSE(failed);
  const std::string error = e.missing_table_error(database_);
  EXPECT_EQ(failed.error().message(), error);
  EXPECT_TRUE(log.Contains(e.tag + " Query failed: " + error.substr(std::string("query failed: ").size()) + "\n"));
}

TEST_P(AdapterEngineTest, CloseLogsAndSucceeds) {
  testing::LogCapture log;
  EXPECT_TRUE(session_.db->Close());
  EXPECT_TRUE(log.Contains(GetParam().close_log));
  session_.db.reset();
}

// Calls from several threads at once, with and without parameters, each get a connection of
// their own and their own answer.
TEST_P(AdapterEngineTest, ConcurrentCallsEachGetAConnection) {
  const AdapterEngine& e = GetParam();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 15; ++i) {
        int64_t n = t * 100 + i;
        auto result = i % 2 == 0 ? db_->Query("SELECT " + std::to_string(n) + " * 2 AS v")
                                 : db_->Query(e.double_sql, {Param(n)});
        if (!result || result->cells.empty() || result->Find(0, "v")->as_int() != n * 2) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, AdapterEngineTest, ::testing::Values(SqliteRow(), PostgresRow(), MySQLRow()), EngineName);

// ---- the server engines -------------------------------------------------------------------

class ServerAdapterTest : public ::testing::TestWithParam<AdapterEngine> {
 protected:
  const Server& server() const { return *GetParam().server; }

  void SetUp() override {
    auto login = server().login();
    if (!login) VELTRANO_SKIP_WITHOUT_SERVER() << testing::kNoServers;
    login_ = *login;
  }

  std::unique_ptr<DatabaseAdapter> Connect(testing::Role role = testing::Role::kUser) {
    auto adapter = server().connect(server().address(login_, role));
    EXPECT_TRUE(adapter) << adapter.error().message();
    return adapter ? std::move(*adapter) : nullptr;
  }

  testing::ServerLogin login_;
};

TEST_P(ServerAdapterTest, PasswordWithSpecialCharactersReachesTheServerUnchanged) {
  // The test password holds ":", "@", "/", "+" and a space.
  ASSERT_NE(login_.password.find_first_of(":@/+ "), std::string::npos);
  auto db = Connect();
  ASSERT_NE(db, nullptr);
  auto user = MustQueryOn(*db, server().current_user_sql);
  ASSERT_EQ(user.RowCount(), 1u);
  EXPECT_EQ(user.cells[0].payload(), login_.user + server().current_user_suffix);
  EXPECT_TRUE(db->Close());
}

TEST_P(ServerAdapterTest, WrongPasswordFailsAtThePing) {
  const AdapterEngine& e = GetParam();
  testing::ServerLogin login = login_;
  login.password += "x";
  testing::LogCapture log;
  auto adapter = server().connect(server().address(login, testing::Role::kUser));
  ASSERT_FALSE(adapter);
  const std::string error = server().wrong_password_error(login);
  EXPECT_EQ(adapter.error().message(), error);
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].ends_with(server().open_log)) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(" " + e.tag + " pinging server\n")) << lines[1];
  // The log line carries the client's text without the wrapping.
  EXPECT_TRUE(lines[2].ends_with(" " + e.tag + " ping failed: " + error.substr(error.find(": ") + 2) + "\n"))
      << lines[2];
}

TEST_P(ServerAdapterTest, RequiredEncryptionIsNotSilentlyDropped) {
  // The test server speaks TLS and plain alike: each address setting gets what it asks for,
  // on every pooled connection. (Every mode, refusals included, is checked against the
  // factory's connections in tls_test.cpp.)
  const std::string plain = server().address(login_, testing::Role::kUser);
  std::string required = plain;
  required.replace(required.find(server().tls_off), server().tls_off.size(), server().tls_required);
  for (const auto& [address, want] : {std::pair{required, "yes"}, std::pair{plain, "no"}}) {
    auto adapter = server().connect(address);
    ASSERT_TRUE(adapter) << adapter.error().message();
    auto rows = (*adapter)->Query(server().encrypted_sql);
    ASSERT_TRUE(rows) << rows.error().message();
    ASSERT_EQ(rows->RowCount(), 1u);
    EXPECT_EQ(ValueText(rows->cells[0]), want) << address.substr(address.find('?'));
    EXPECT_TRUE((*adapter)->Close());
  }
}

TEST_P(ServerAdapterTest, ConnectionClosedByTheServerIsDroppedFromThePool) {
  if (login_.admin_user.empty()) VELTRANO_SKIP_WITHOUT_SERVER() << "no administrator login";
  auto db = Connect();
  ASSERT_NE(db, nullptr);
  auto first = MustQueryOn(*db, server().session_id_sql);
  ASSERT_EQ(first.RowCount(), 1u);
  const int64_t id = first.cells[0].as_int();
  {
    auto admin = Connect(testing::Role::kAdmin);
    ASSERT_NE(admin, nullptr);
    server().kill(*admin, id);
    EXPECT_TRUE(admin->Close());
  }
  // The idle connection the server closed is noticed before reuse.
  auto next = db->Query(server().session_id_sql);
  ASSERT_TRUE(next) << next.error().message();
  EXPECT_NE(next->cells[0].as_int(), id);
  EXPECT_TRUE(db->Close());
}

INSTANTIATE_TEST_SUITE_P(Engines, ServerAdapterTest, ::testing::Values(PostgresRow(), MySQLRow()), EngineName);

}  // namespace
}  // namespace veltrano::db
