// The MySQL adapter against a real MariaDB 10.11 server (scripts/test-db-servers.sh), and its
// DSN and read-only rules on their own.

#include "db/mysql/mysql_adapter.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/uuid.h"
#include "db/mysql/mysql_statement.h"
#include "db/value_json.h"
#include "support/db_servers.h"
#include "support/log_capture.h"

namespace veltrano::db {
namespace {

// Renders one cell through WriteValue, so the value-table cases compare the encoded form, for
// example a quoted string for an unsigned maximum that arrives as text.
std::string Json(const Value& value) {
  json::JsonWriter w;
  WriteValue(w, value);
  return std::move(w).str();
}

// Encodes a whole result; the schema test's expected string shows that each row's keys come out in
// sorted order and that "RowCount" follows the "Rows" array.
std::string RowsJson(const QueryResult& result) {
  json::JsonWriter w;
  EncodeJson(w, result);
  return std::move(w).str();
}

// Adds the first 8 characters of a fresh UUIDv4 to the stem, so tables, functions and locks from
// separate runs do not collide on a shared server; value() expects UUID generation to succeed.
std::string UniqueName(std::string_view stem) { return std::string(stem) + "_" + NewUUIDv4().value().substr(0, 8); }

// ---- DSN ----------------------------------------------------------------------------------

TEST(MySQLDsnTest, FieldsOfTheFactoryForm) {
  // The password holds ':', '@', '/', '+' and a space. The parser splits at the last '/' (before
  // "shop"), then at the last '@' of the head (before "tcp"), then at the first ':' of the user
  // part, so "app" and the whole "p:a@s/s+ w" come through intact.
  auto dsn = mysql::ParseDsn("app:p:a@s/s+ w@tcp(db.example.com:3307)/shop?tls=true&parseTime=true");
  ASSERT_TRUE(dsn) << dsn.error().message();
  EXPECT_EQ(dsn->user, "app");
  EXPECT_EQ(dsn->password, "p:a@s/s+ w");
  EXPECT_EQ(dsn->host, "db.example.com");
  EXPECT_EQ(dsn->port, 3307u);
  EXPECT_EQ(dsn->database, "shop");
  // tls=true selects full verification, the strictest of the four modes.
  EXPECT_EQ(dsn->ssl_mode, kSSLVerifyFull);
  EXPECT_TRUE(dsn->parse_time);
}

TEST(MySQLDsnTest, OptionalParts) {
  struct Case {
    std::string dsn;
    std::string user, password, host;
    unsigned port;
    std::string database;
    std::string_view ssl_mode;
  };
  const std::vector<Case> cases = {
      {"tcp(h:1)/d?tls=false&parseTime=true", "", "", "h", 1, "d", kSSLDisable},
      {"u@tcp(h:3306)/d?tls=skip-verify", "u", "", "h", 3306, "d", kSSLRequire},
      {"u:@tcp(h:3306)/d?tls=verify-ca", "u", "", "h", 3306, "d", kSSLVerifyCA},
      {"u:pw@tcp([::1]:3310)/?tls=false", "u", "pw", "::1", 3310, "", kSSLDisable},
      {"u:pw@tcp(h)/d", "u", "pw", "h", 3306, "d", kSSLDisable},
      {"u:pw@/d", "u", "pw", "127.0.0.1", 3306, "d", kSSLDisable},
      {"u:a)/b@tcp(h:5)/d", "u", "a)/b", "h", 5, "d", kSSLDisable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dsn);
    auto dsn = mysql::ParseDsn(c.dsn);
    ASSERT_TRUE(dsn) << dsn.error().message();
    EXPECT_EQ(dsn->user, c.user);
    EXPECT_EQ(dsn->password, c.password);
    EXPECT_EQ(dsn->host, c.host);
    EXPECT_EQ(dsn->port, c.port);
    EXPECT_EQ(dsn->database, c.database);
    EXPECT_EQ(dsn->ssl_mode, c.ssl_mode);
  }
}

TEST(MySQLDsnTest, MalformedFormsFailClearly) {
  // Each form fails at a different step: no '/' at all; an address that does not end in ')'; a
  // network other than tcp; a port above 65535; a tls value outside the four accepted ones; a key
  // other than tls or parseTime.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"user:pw@tcp(h:1)", "invalid DSN: missing the slash separating the database name"},
      {"u@tcp(h:1/d", "invalid DSN: network address not terminated (missing closing brace)"},
      {"u@udp(h:1)/d", "invalid DSN: unsupported network \"udp\""},
      {"u@tcp(h:99999)/d", "invalid DSN: invalid port \"99999\""},
      {"u@tcp(h:1)/d?tls=maybe", "invalid DSN: invalid value \"maybe\" for tls"},
      {"u@tcp(h:1)/d?timeout=5s", "invalid DSN: unsupported parameter \"timeout\""},
  };
  for (const auto& [text, error] : cases) {
    auto dsn = mysql::ParseDsn(text);
    ASSERT_FALSE(dsn) << text;
    EXPECT_EQ(dsn.error().message(), error);
  }
  // The factory wraps the parse error with "failed to open mysql connection: " and logs the open
  // attempt and the failure. The missing "pinging" line shows that a bad DSN stops before any
  // contact with the server.
  testing::LogCapture log;
  auto adapter = NewMySQLAdapter("user:pw@tcp(h:1)");
  ASSERT_FALSE(adapter);
  EXPECT_EQ(adapter.error().message(),
            "failed to open mysql connection: invalid DSN: missing the slash separating the database name");
  EXPECT_TRUE(log.Contains("[MySQL] opening connection\n"));
  EXPECT_TRUE(log.Contains("[MySQL] open failed: invalid DSN: missing the slash separating the database name\n"));
  EXPECT_FALSE(log.Contains("pinging"));
}

// ---- read-only rules ----------------------------------------------------------------------

TEST(MySQLReadOnlyRuleTest, OnlyQueriesWithoutFileOutput) {
  // Leading comments of all three kinds are skipped before the first word is read. A parenthesised
  // query leads with "(". REPLACE inside a WITH passes because no INTO accompanies it. 'INTO'
  // inside a string is not code. Empty or comment-only text yields no leading word and is left for
  // the server to answer.
  const std::vector<std::string> allowed = {
      "SELECT 1",
      "  /* why */ select * from t",
      "-- note\nWITH x AS (SELECT 1) SELECT * FROM x",
      "WITH x AS (SELECT REPLACE(name, 'a', 'b') AS n FROM t) SELECT n FROM x",
      "# note\nSHOW TABLES",
      "(SELECT 1) UNION (SELECT 2)",
      "DESCRIBE t",
      "desc t",
      "EXPLAIN SELECT 1",
      "VALUES (1, 2)",
      "SELECT 'INTO' AS word",
      "",
      "/* only a comment */",
  };
  for (const auto& sql : allowed) EXPECT_EQ(mysql::ReadOnlyRefusal(sql), std::nullopt) << sql;

  // This suffix follows every refusal that comes from the leading word; the WITH and file-output
  // refusals carry no suffix.
  const std::string only =
      "; only SELECT, WITH, SHOW, DESCRIBE, EXPLAIN, VALUES and TABLE statements can run read-only";
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"DELETE FROM t", "DELETE is not allowed" + only},
      {"/* SELECT */ UPDATE t SET a = 1", "UPDATE is not allowed" + only},
      {"--\tx\ninsert into t values (1)", "INSERT is not allowed" + only},
      {"/*!50000 DROP TABLE t */", "DROP is not allowed" + only},
      {"/*M!100000 TRUNCATE t */ SELECT 1", "TRUNCATE is not allowed" + only},
      {"SET GLOBAL max_connections = 1", "SET is not allowed" + only},
      {"COMMIT; DROP TABLE t", "COMMIT is not allowed" + only},
      {"CALL p()", "CALL is not allowed" + only},
      {";DELETE FROM t", "the statement does not begin with a keyword" + only},
      {"SELECT * FROM t INTO OUTFILE '/tmp/x'", "INTO OUTFILE and INTO DUMPFILE write files on the server"},
      {"SELECT 'x\\' INTO dumpfile '/tmp/x' -- '", "INTO OUTFILE and INTO DUMPFILE write files on the server"},
      // A data change led by WITH.
      {"WITH x AS (SELECT 1) DELETE FROM t", "WITH may only lead a query when running read-only; DELETE changes data"},
      {"with x as (select a from t) update t set a = 2",
       "WITH may only lead a query when running read-only; UPDATE changes data"},
      {"WITH x AS (SELECT 1) INSERT INTO t SELECT * FROM x",
       "WITH may only lead a query when running read-only; INSERT changes data"},
      {"WITH x AS (SELECT 1) REPLACE INTO t SELECT * FROM x",
       "WITH may only lead a query when running read-only; REPLACE INTO changes data"},
  };
  for (const auto& [sql, reason] : refused) {
    auto refusal = mysql::ReadOnlyRefusal(sql);
    ASSERT_TRUE(refusal.has_value()) << sql;
    EXPECT_EQ(*refusal, reason) << sql;
  }
}

// ---- against the server -------------------------------------------------------------------

class MySQLTest : public ::testing::Test {
 protected:
  // With no server login the whole fixture is skipped rather than failed, so the DSN and rule
  // tests above still run without a server.
  void SetUp() override {
    auto login = testing::MySQLLogin();
    if (!login) VELTRANO_SKIP_WITHOUT_SERVER() << testing::kNoServers;
    login_ = *login;
    auto adapter = NewMySQLAdapter(testing::MySQLDsn(login_));
    ASSERT_TRUE(adapter) << adapter.error().message();
    db_ = std::move(*adapter);
  }
  // Close must report success for every adapter a test opened; a failing test may leave db_ empty,
  // hence the check.
  void TearDown() override {
    if (db_) {
      EXPECT_TRUE(db_->Close());
    }
  }

  QueryResult MustQuery(std::string_view sql, const std::vector<Param>& params = {}) {
    return MustQueryOn(*db_, sql, params);
  }
  // Records a failure but returns an empty result, so one bad query does not abort the rest of a
  // table-driven test; callers that index cells assume success.
  static QueryResult MustQueryOn(DatabaseAdapter& db, std::string_view sql, const std::vector<Param>& params = {}) {
    auto result = db.Query(sql, params);
    EXPECT_TRUE(result) << sql << ": " << result.error().message();
    return result ? std::move(*result) : QueryResult{};
  }

  testing::ServerLogin login_;
  std::unique_ptr<DatabaseAdapter> db_;
};

// Every row of the value table, through both paths: a statement without parameters (text
// protocol) and one with a parameter (prepared statement, binary protocol).
TEST_F(MySQLTest, ValuesByColumnTypeOnBothPaths) {
  struct Case {
    std::string column_type;
    std::string literal;
    ValueKind text_kind;
    std::string text_json;
    ValueKind prepared_kind;
    std::string prepared_json;
  };
  // The two paths differ only for BIGINT UNSIGNED: the text path gives kUint, while the prepared
  // path gives kInt for 5 and falls back to text for 18446744073709551615. DECIMAL stays text
  // padded to its scale, DATETIME(6) trims trailing zeros of the fraction (".120000" becomes
  // ".12"), and a zero date or a negative TIME stays text.
  const std::vector<Case> cases = {
      {"TINYINT", "-128", ValueKind::kInt, "-128", ValueKind::kInt, "-128"},
      {"SMALLINT", "32767", ValueKind::kInt, "32767", ValueKind::kInt, "32767"},
      {"MEDIUMINT", "-8388608", ValueKind::kInt, "-8388608", ValueKind::kInt, "-8388608"},
      {"INT", "2147483647", ValueKind::kInt, "2147483647", ValueKind::kInt, "2147483647"},
      {"INT UNSIGNED", "4294967295", ValueKind::kInt, "4294967295", ValueKind::kInt, "4294967295"},
      {"BIGINT", "-9223372036854775808", ValueKind::kInt, "-9223372036854775808", ValueKind::kInt,
       "-9223372036854775808"},
      {"BIGINT UNSIGNED", "5", ValueKind::kUint, "5", ValueKind::kInt, "5"},
      {"BIGINT UNSIGNED", "18446744073709551615", ValueKind::kUint, "18446744073709551615", ValueKind::kText,
       "\"18446744073709551615\""},
      {"YEAR", "2024", ValueKind::kInt, "2024", ValueKind::kInt, "2024"},
      {"FLOAT", "1.5", ValueKind::kFloat32, "1.5", ValueKind::kFloat32, "1.5"},
      {"DOUBLE", "0.1", ValueKind::kFloat64, "0.1", ValueKind::kFloat64, "0.1"},
      {"DECIMAL(20,6)", "12345.6789", ValueKind::kText, "\"12345.678900\"", ValueKind::kText, "\"12345.678900\""},
      {"CHAR(3)", "'ab'", ValueKind::kText, "\"ab\"", ValueKind::kText, "\"ab\""},
      {"VARCHAR(300)", "REPEAT('x', 300)", ValueKind::kText, "\"" + std::string(300, 'x') + "\"", ValueKind::kText,
       "\"" + std::string(300, 'x') + "\""},
      {"TEXT", "'héllo \"q\"'", ValueKind::kText, "\"héllo \\\"q\\\"\"", ValueKind::kText, "\"héllo \\\"q\\\"\""},
      // The bytes as text; the byte that is not UTF-8 becomes U+FFFD in JSON.
      {"BLOB", "X'00FF41'", ValueKind::kText, "\"\\u0000\\ufffdA\"", ValueKind::kText, "\"\\u0000\\ufffdA\""},
      {"DATE", "'2024-10-01'", ValueKind::kTime, "\"2024-10-01T00:00:00Z\"", ValueKind::kTime,
       "\"2024-10-01T00:00:00Z\""},
      {"DATETIME(6)", "'2024-10-01 09:15:00.120000'", ValueKind::kTime, "\"2024-10-01T09:15:00.12Z\"",
       ValueKind::kTime, "\"2024-10-01T09:15:00.12Z\""},
      {"TIMESTAMP", "'2024-10-01 09:15:00'", ValueKind::kTime, "\"2024-10-01T09:15:00Z\"", ValueKind::kTime,
       "\"2024-10-01T09:15:00Z\""},
      {"DATE", "'0000-00-00'", ValueKind::kText, "\"0000-00-00\"", ValueKind::kText, "\"0000-00-00\""},
      {"TIME", "'-12:34:56'", ValueKind::kText, "\"-12:34:56\"", ValueKind::kText, "\"-12:34:56\""},
      {"JSON", "'{\"a\": [1, 2]}'", ValueKind::kText, "\"{\\\"a\\\": [1, 2]}\"", ValueKind::kText,
       "\"{\\\"a\\\": [1, 2]}\""},
      {"ENUM('a','b')", "'b'", ValueKind::kText, "\"b\"", ValueKind::kText, "\"b\""},
      {"SET('x','y')", "'x,y'", ValueKind::kText, "\"x,y\"", ValueKind::kText, "\"x,y\""},
      {"BIT(8)", "b'01000001'", ValueKind::kText, "\"A\"", ValueKind::kText, "\"A\""},
      {"INT", "NULL", ValueKind::kNull, "null", ValueKind::kNull, "null"},
  };
  std::string table = UniqueName("value_cases");
  std::string columns, values;
  // One table holds every case as a NULLable column ci, with a single row of all the literals; i =
  // 0 gives "c0 TINYINT NULL" and each later column is joined with ", ".
  for (size_t i = 0; i < cases.size(); ++i) {
    columns += (i ? ", c" : "c") + std::to_string(i) + " " + cases[i].column_type + " NULL";
    values += (i ? ", " : "") + cases[i].literal;
  }
  MustQuery("CREATE TABLE " + table + " (" + columns + ")");
  MustQuery("INSERT INTO " + table + " VALUES (" + values + ")");
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.column_type + " " + c.literal);
    std::string column = "c" + std::to_string(i);
    auto text = MustQuery("SELECT " + column + " AS v FROM " + table);
    ASSERT_EQ(text.RowCount(), 1u);
    EXPECT_EQ(text.cells[0].kind(), c.text_kind);
    EXPECT_EQ(Json(text.cells[0]), c.text_json);

    // The always-true "? = 1" filter with a bound parameter sends the same single-row select down
    // the prepared, binary path.
    auto prepared = MustQuery("SELECT " + column + " AS v FROM " + table + " WHERE ? = 1", {Param(int64_t{1})});
    ASSERT_EQ(prepared.RowCount(), 1u);
    EXPECT_EQ(prepared.cells[0].kind(), c.prepared_kind);
    EXPECT_EQ(Json(prepared.cells[0]), c.prepared_json);
  }
  // A NULL literal has a type of its own.
  EXPECT_TRUE(MustQuery("SELECT NULL AS v").cells[0].is_null());
  // An empty std::monostate parameter binds SQL NULL, which must come back null on the prepared
  // path as well.
  EXPECT_TRUE(MustQuery("SELECT NULL AS v, ? AS w", {Param(std::monostate{})}).cells[1].is_null());
  MustQuery("DROP TABLE " + table);
}

// A server that allows invalid dates (ALLOW_INVALID_DATES) keeps 2024-02-31 as written. It is
// no instant: on both paths it stays the server's text, as a zero date does.
TEST_F(MySQLTest, ImpossibleDatesStayTheServersText) {
  std::string table = UniqueName("impossible_dates");
  MustQuery("CREATE TABLE " + table + " (d DATE, t DATETIME, f DATETIME(6))");
  // SET STATEMENT applies ALLOW_INVALID_DATES to this INSERT only, so the session's mode is
  // unchanged for the reads that follow.
  MustQuery("SET STATEMENT sql_mode = 'ALLOW_INVALID_DATES' FOR INSERT INTO " + table +
            " VALUES ('2024-02-31', '2023-02-29 10:20:30', '2024-04-31 10:20:30.5')");
  const std::string select = "SELECT d, t, f FROM " + table;
  for (bool prepared : {false, true}) {
    SCOPED_TRACE(prepared ? "prepared" : "text");
    auto rows = prepared ? MustQuery(select + " WHERE ? = 1", {Param(int64_t{1})}) : MustQuery(select);
    ASSERT_EQ(rows.RowCount(), 1u);
    EXPECT_EQ(Json(*rows.Find(0, "d")), "\"2024-02-31\"");
    EXPECT_EQ(Json(*rows.Find(0, "t")), "\"2023-02-29 10:20:30\"");
    EXPECT_EQ(Json(*rows.Find(0, "f")), "\"2024-04-31 10:20:30.500000\"");
  }
  MustQuery("DROP TABLE " + table);
}

TEST_F(MySQLTest, ParametersReachTheServerAsValues) {
  // The value holds a quote, a semicolon, a comment marker and a trailing backslash; getting it
  // back byte for byte shows that it was bound as data and never spliced into the SQL text.
  const std::string hostile = "'; DROP TABLE x; -- \\";
  auto result = MustQuery("SELECT ? AS s, ? + 1 AS i, ? AS d, ? AS b, ? AS n",
                          {Param(hostile), Param(int64_t{41}), Param(0.25), Param(true), Param(std::monostate{})});
  ASSERT_EQ(result.RowCount(), 1u);
  EXPECT_EQ(result.Find(0, "s")->payload(), hostile);
  EXPECT_EQ(result.Find(0, "i")->as_int(), 42);
  EXPECT_EQ(result.Find(0, "d")->as_float64(), 0.25);
  // A bool parameter arrives as the integer 1.
  EXPECT_EQ(result.Find(0, "b")->as_int(), 1);
  EXPECT_TRUE(result.Find(0, "n")->is_null());

  // Binding fewer parameters than placeholders fails before any row comes back, with the counts
  // given in the message.
  auto mismatch = db_->Query("SELECT ?, ?", {Param(int64_t{1})});
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().message(), "query failed: expected 2 arguments, got 1");
}

TEST_F(MySQLTest, DialectStatementsAgainstTheServer) {
  std::string suffix = NewUUIDv4().value().substr(0, 8);
  std::string table = "Dialect`Quoted " + suffix;
  // Quoting doubles each backtick and wraps the whole name, so "Dialect`Quoted x" becomes
  // "`Dialect``Quoted x`".
  std::string quoted = db_->QuoteIdentifier(table);
  EXPECT_EQ(quoted, "`Dialect``Quoted " + suffix + "`");
  MustQuery("CREATE TABLE " + quoted +
            " (id INT PRIMARY KEY, label VARCHAR(20) NOT NULL DEFAULT 'none', note TEXT, `we``ird` BIGINT)");

  auto tables = MustQuery(db_->ListTablesSql());
  std::vector<std::string> names;
  for (size_t i = 0; i < tables.RowCount(); ++i) {
    const Value* name = tables.Find(i, "table_name");
    // Both spellings are accepted because MySQL 8 reports the unaliased catalogue column in upper
    // case.
    if (name == nullptr) name = tables.Find(i, "TABLE_NAME");
    ASSERT_NE(name, nullptr) << "columns: " << tables.columns.size();
    names.emplace_back(name->payload());
  }
  EXPECT_NE(std::find(names.begin(), names.end(), table), names.end());

  // The schema statement binds the table name twice as parameters instead of embedding it in the
  // SQL.
  Statement schema = db_->GetSchemaSql(table);
  ASSERT_EQ(schema.params.size(), 2u);
  EXPECT_EQ(std::get<std::string>(schema.params[0]), table);
  EXPECT_EQ(std::get<std::string>(schema.params[1]), table);
  auto columns = MustQuery(schema.sql, schema.params);
  ASSERT_EQ(columns.RowCount(), 4u);
  // MariaDB names the columns as the statement writes them (MySQL 8 reports the unaliased
  // catalogue columns in upper case, which the readers of these rows accept as well).
  EXPECT_EQ(columns.columns, (std::vector<std::string>{"column_name", "data_type", "is_nullable", "column_default",
                                                       "character_maximum_length", "is_primary_key"}));
  // is_nullable and is_primary_key come back as 0 or 1, the default keeps its SQL quotes ('none'),
  // and a TEXT column reports 65535 as its maximum length.
  EXPECT_EQ(RowsJson(columns),
            "{\"Rows\":["
            "{\"character_maximum_length\":null,\"column_default\":null,\"column_name\":\"id\",\"data_type\":\"int\","
            "\"is_nullable\":0,\"is_primary_key\":1},"
            "{\"character_maximum_length\":20,\"column_default\":\"'none'\",\"column_name\":\"label\",\"data_type\":"
            "\"varchar\",\"is_nullable\":0,\"is_primary_key\":0},"
            "{\"character_maximum_length\":65535,\"column_default\":null,\"column_name\":\"note\",\"data_type\":"
            "\"text\",\"is_nullable\":1,\"is_primary_key\":0},"
            "{\"character_maximum_length\":null,\"column_default\":null,\"column_name\":\"we`ird\",\"data_type\":"
            "\"bigint\",\"is_nullable\":1,\"is_primary_key\":0}],\"RowCount\":4}");

  MustQuery("INSERT INTO " + quoted + " (id, " + db_->QuoteIdentifier("we`ird") + ") VALUES (1, 5)");
  EXPECT_EQ(MustQuery("SELECT " + db_->QuoteIdentifier("we`ird") + " FROM " + quoted).cells[0].as_int(), 5);

  testing::LogCapture log;
  // Trailing semicolons and white space are stripped before LIMIT is appended; a statement that
  // already has a LIMIT keeps it unchanged.
  EXPECT_EQ(db_->EnsureLimit("SELECT * FROM t;;  \n", 10), "SELECT * FROM t LIMIT 10");
  EXPECT_TRUE(log.Contains("[MySQL] EnsureLimit: appended LIMIT 10\n"));
  EXPECT_EQ(db_->EnsureLimit("SELECT * FROM t LIMIT 3", 10), "SELECT * FROM t LIMIT 3");
  EXPECT_TRUE(log.Contains("[MySQL] EnsureLimit: LIMIT already present, no change\n"));
  MustQuery("DROP TABLE " + quoted);
}

TEST_F(MySQLTest, WithoutACurrentDatabaseNoTablesAreListed) {
  // An empty database name in the DSN leaves the session with no current database, so DATABASE()
  // is NULL and the table listing returns no rows.
  auto adapter = NewMySQLAdapter(testing::MySQLDsn(login_, testing::Role::kUser, std::string()));
  ASSERT_TRUE(adapter) << adapter.error().message();
  auto tables = MustQueryOn(**adapter, (*adapter)->ListTablesSql());
  EXPECT_EQ(tables.RowCount(), 0u);
  EXPECT_TRUE(MustQueryOn(**adapter, "SELECT DATABASE() AS d").cells[0].is_null());
  EXPECT_TRUE((*adapter)->Close());
}

TEST_F(MySQLTest, ReadOnlyExecutionRefusesEveryWrite) {
  // An administrator login is needed to create the function and to try SET GLOBAL; without one the
  // test is skipped.
  if (login_.admin_user.empty()) VELTRANO_SKIP_WITHOUT_SERVER() << "no administrator login";
  // With every privilege, so that what refuses is the read-only rule, never a missing grant.
  auto admin = NewMySQLAdapter(testing::MySQLDsn(login_, testing::Role::kAdmin));
  ASSERT_TRUE(admin) << admin.error().message();
  DatabaseAdapter& db = **admin;
  std::string table = UniqueName("guarded");
  std::string made = UniqueName("made");
  std::string writer = UniqueName("writer");
  MustQueryOn(db, "CREATE TABLE " + table + " (id INT, name TEXT)");
  MustQueryOn(db, "INSERT INTO " + table + " VALUES (1, 'kept'), (2, 'kept')");
  // The function writes data behind a plain SELECT, which the leading-word rule lets through; only
  // the server's read-only transaction can stop it.
  MustQueryOn(db, "CREATE FUNCTION " + writer + "() RETURNS INT MODIFIES SQL DATA BEGIN INSERT INTO " + table +
                      " VALUES (9, 'written'); RETURN 1; END");
  // Recorded so that the end of the test can prove the refused SET GLOBAL never took effect.
  auto connections_before = MustQueryOn(db, "SELECT @@GLOBAL.max_connections AS n").cells[0].as_int();

  auto rows = db.QueryReadOnly("SELECT id FROM " + table + " WHERE id = ?", {Param(int64_t{2})});
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ(rows->RowCount(), 1u);
  EXPECT_TRUE(db.QueryReadOnly("SHOW TABLES"));

  // This error text comes from the server. Client-side refusals are prefixed "read-only query
  // refused: " instead, so each case shows which layer stopped it.
  const std::string not_read_only = "query failed: Cannot execute statement in a READ ONLY transaction";
  const std::string only =
      "; only SELECT, WITH, SHOW, DESCRIBE, EXPLAIN, VALUES and TABLE statements can run read-only";
  struct Case {
    std::string sql;
    std::string error;  // empty: any error
  };
  // FOR UPDATE and the writing function pass the client rules and reach the server, so they expect
  // its READ ONLY error; INSERT, COMMIT, DELETE, SET, CREATE and OUTFILE are stopped on the
  // client.
  const std::vector<Case> cases = {
      // MariaDB has no data-modifying WITH; the nearest forms are a write that holds a WITH
      // and a WITH in front of a write.
      {"INSERT INTO " + table + " WITH x AS (SELECT 9, 'x') SELECT * FROM x",
       "read-only query refused: INSERT is not allowed" + only},
      {"WITH x AS (SELECT 1) DELETE FROM " + table, ""},
      {"SELECT * FROM " + table + " FOR UPDATE", not_read_only},
      {"SELECT " + writer + "()", not_read_only},
      {"COMMIT; DROP TABLE " + table, "read-only query refused: COMMIT is not allowed" + only},
      {"SELECT 1; DROP TABLE " + table, ""},  // the server's parser: multi-statements are off
      {"/* a look */ DELETE FROM " + table, "read-only query refused: DELETE is not allowed" + only},
      {"/*!32302 DELETE FROM " + table + " */", "read-only query refused: DELETE is not allowed" + only},
      {"SET GLOBAL max_connections = 17", "read-only query refused: SET is not allowed" + only},
      {"CREATE TABLE " + made + " (x INT)", "read-only query refused: CREATE is not allowed" + only},
      {"SELECT 1 INTO OUTFILE '/tmp/" + made + "'",
       "read-only query refused: INTO OUTFILE and INTO DUMPFILE write files on the server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto result = db.QueryReadOnly(c.sql);
    ASSERT_FALSE(result);
    if (!c.error.empty()) {
      EXPECT_EQ(result.error().message(), c.error);
    }
  }

  // Nothing changed: both 'kept' rows remain, the total stays 2 (so the function's row 9 was never
  // written), no table named made exists, and max_connections keeps its earlier value.
  auto after = MustQueryOn(db, "SELECT COUNT(*) AS n FROM " + table + " WHERE name = 'kept'");
  EXPECT_EQ(after.cells[0].as_int(), 2);
  EXPECT_EQ(MustQueryOn(db, "SELECT COUNT(*) FROM " + table).cells[0].as_int(), 2);
  EXPECT_EQ(MustQueryOn(db, "SELECT COUNT(*) FROM information_schema.tables WHERE table_name = ?", {Param(made)})
                .cells[0]
                .as_int(),
            0);
  EXPECT_EQ(MustQueryOn(db, "SELECT @@GLOBAL.max_connections AS n").cells[0].as_int(), connections_before);

  // The pooled connection is writable again: the session default went back to read-write.
  MustQueryOn(db, "INSERT INTO " + table + " VALUES (3, 'new')");
  // tx_read_only of 0 shows the read-only setting did not stay on the pooled connection.
  EXPECT_EQ(MustQueryOn(db, "SELECT @@SESSION.tx_read_only AS ro").cells[0].as_int(), 0);
  MustQueryOn(db, "DROP FUNCTION " + writer);
  MustQueryOn(db, "DROP TABLE " + table);
  EXPECT_TRUE(db.Close());
}

// ---- the pool -----------------------------------------------------------------------------

TEST_F(MySQLTest, TransactionLeftOpenIsNotReused) {
  std::string table = UniqueName("open_tx");
  MustQuery("CREATE TABLE " + table + " (id INT) ENGINE=InnoDB");
  // A connection left inside a transaction goes out of the pool instead of back into it, so
  // the INSERT after it is not swallowed by a transaction nobody will commit.
  MustQuery("BEGIN");
  MustQuery("INSERT INTO " + table + " VALUES (1)");
  auto other = NewMySQLAdapter(testing::MySQLDsn(login_));
  ASSERT_TRUE(other) << other.error().message();
  EXPECT_EQ(MustQueryOn(**other, "SELECT COUNT(*) FROM " + table).cells[0].as_int(), 1);
  EXPECT_TRUE((*other)->Close());
  MustQuery("DROP TABLE " + table);
}

// A user lock taken by a call (a change the user approved, or a read that slipped through) is
// released when the call returns, not when the pooled connection is finally closed: another
// session can take it at once. The connection itself stays pooled.
TEST_F(MySQLTest, UserLocksDoNotOutliveTheCall) {
  auto other = NewMySQLAdapter(testing::MySQLDsn(login_));
  ASSERT_TRUE(other) << other.error().message();
  const std::string name = UniqueName("veltrano_lock");
  const std::string is_free = "SELECT IS_FREE_LOCK('" + name + "') AS free";
  auto first = [](const QueryResult& rows) { return rows.RowCount() == 1 ? Json(rows.cells[0]) : "<no row>"; };
  // The connection id is recorded so the last check can show that the same pooled connection
  // served every call.
  const std::string connection = first(MustQuery("SELECT CONNECTION_ID() AS id"));

  // A single lock, two locks in one statement, and a DO statement are each taken both as a change
  // and as a read.
  for (const std::string& take : {"SELECT GET_LOCK('" + name + "', 0)",
                                  "SELECT GET_LOCK('" + name + "', 0), GET_LOCK('" + name + "_b', 0)",
                                  "DO GET_LOCK('" + name + "', 0)"}) {
    SCOPED_TRACE(take);
    for (bool read : {false, true}) {
      // A read may be refused before it runs; either way nothing may stay held.
      auto taken = read ? db_->QueryReadOnly(take) : db_->Query(take);
      if (!read) {
        ASSERT_TRUE(taken) << taken.error().message();
      }
      // Another session sees the lock free (1) right after each call, so no lock outlived it on
      // the pooled connection.
      EXPECT_EQ(first(MustQueryOn(**other, is_free)), "1") << (read ? "read" : "change");
    }
  }
  // The same connection id shows that locks were released without closing and replacing the
  // connection.
  EXPECT_EQ(first(MustQuery("SELECT CONNECTION_ID() AS id")), connection);
  EXPECT_TRUE((*other)->Close());
}

}  // namespace
}  // namespace veltrano::db
