// The PostgreSQL adapter against a real PostgreSQL 15 server (scripts/test-db-servers.sh).

#include "db/postgres/postgres_adapter.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "base/uuid.h"
#include "db/value_json.h"
#include "support/db_servers.h"
#include "support/private_servers.h"
#include "support/log_capture.h"

namespace veltrano::db {
namespace {

std::string Json(const Value& value) {
  json::JsonWriter w;
  WriteValue(w, value);
  return std::move(w).str();
}

std::string RowsJson(const QueryResult& result) {
  json::JsonWriter w;
  EncodeJson(w, result);
  return std::move(w).str();
}

// A table name no other test (or concurrent run) uses.
std::string UniqueName(std::string_view stem) {
  std::string id = NewUUIDv4().value();
  return std::string(stem) + "_" + id.substr(0, 8);
}

class PostgresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto login = testing::PostgresLogin();
    if (!login) VELTRANO_SKIP_WITHOUT_SERVER() << testing::kNoServers;
    login_ = *login;
    auto adapter = NewPostgresAdapter(testing::PostgresUri(login_));
    ASSERT_TRUE(adapter) << adapter.error().message();
    db_ = std::move(*adapter);
  }
  void TearDown() override {
    if (db_) {
      EXPECT_TRUE(db_->Close());
    }
  }

  QueryResult MustQuery(std::string_view sql, const std::vector<Param>& params = {}) {
    auto result = db_->Query(sql, params);
    EXPECT_TRUE(result) << sql << ": " << result.error().message();
    return result ? std::move(*result) : QueryResult{};
  }

  // One value of a one-row, one-column result.
  Value Single(const QueryResult& result) {
    EXPECT_EQ(result.RowCount(), 1u);
    EXPECT_EQ(result.columns.size(), 1u);
    return result.cells.empty() ? Value() : result.cells[0];
  }

  testing::ServerLogin login_;
  std::unique_ptr<DatabaseAdapter> db_;
};

// Every row of the value table: what each column type arrives as, and its JSON form.
TEST_F(PostgresTest, ValuesByColumnType) {
  struct Case {
    std::string expression;
    ValueKind kind;
    std::string json;
  };
  const std::vector<Case> cases = {
      {"NULL::integer", ValueKind::kNull, "null"},
      {"7::smallint", ValueKind::kInt, "7"},
      {"(-2147483648)::integer", ValueKind::kInt, "-2147483648"},
      {"9223372036854775807::bigint", ValueKind::kInt, "9223372036854775807"},
      {"1.5::real", ValueKind::kFloat32, "1.5"},
      {"0.1::real", ValueKind::kFloat32, "0.1"},
      {"0.1::double precision", ValueKind::kFloat64, "0.1"},
      {"'NaN'::double precision", ValueKind::kFloat64, "\"NaN\""},
      {"'-Infinity'::double precision", ValueKind::kFloat64, "\"-Inf\""},
      {"12345678901234567890.123456789012345::numeric", ValueKind::kDecimal, "12345678901234567890.123456789012345"},
      {"1.50::numeric(5,2)", ValueKind::kDecimal, "1.50"},
      {"'NaN'::numeric", ValueKind::kDecimal, "\"NaN\""},
      {"'héllo \"q\"'::text", ValueKind::kText, "\"héllo \\\"q\\\"\""},
      {"'v'::varchar(10)", ValueKind::kText, "\"v\""},
      {"'ab'::char(4)", ValueKind::kText, "\"ab  \""},
      {"'pg_class'::name", ValueKind::kText, "\"pg_class\""},
      {"true", ValueKind::kBool, "true"},
      {"false", ValueKind::kBool, "false"},
      {"'2024-10-01'::date", ValueKind::kTime, "\"2024-10-01T00:00:00Z\""},
      {"'2024-10-01 09:15:00'::timestamp", ValueKind::kTime, "\"2024-10-01T09:15:00Z\""},
      {"'2024-10-01 09:15:00.120'::timestamp", ValueKind::kTime, "\"2024-10-01T09:15:00.12Z\""},
      {"'0044-03-15 BC'::date", ValueKind::kTime, "\"-0043-03-15T00:00:00Z\""},
      {"'infinity'::timestamp", ValueKind::kText, "\"infinity\""},
      {"'-infinity'::date", ValueKind::kText, "\"-infinity\""},
      // uuid as its canonical text: a list of 16 byte values would be of no use to a reader.
      {"'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11'::uuid", ValueKind::kText, "\"a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11\""},
      {"'{\"b\": 1,  \"a\": [1, 2]}'::json", ValueKind::kJson, "{\"b\": 1,  \"a\": [1, 2]}"},
      {"'{\"b\": 1, \"a\": null}'::jsonb", ValueKind::kJson, "{\"a\": null, \"b\": 1}"},
      {"'\\x00ff10'::bytea", ValueKind::kBytes, "\"AP8Q\""},
      {"''::bytea", ValueKind::kBytes, "\"\""},
      {"ARRAY[1, NULL, 3]::integer[]", ValueKind::kList, "[1,null,3]"},
      {"ARRAY['a b', 'c\"d', 'e\\f', NULL, 'NULL', '']::text[]", ValueKind::kList,
       "[\"a b\",\"c\\\"d\",\"e\\\\f\",null,\"NULL\",\"\"]"},
      {"'{{1,2},{3,4}}'::bigint[]", ValueKind::kList, "[[1,2],[3,4]]"},
      {"'[0:1]={5,6}'::smallint[]", ValueKind::kList, "[5,6]"},
      {"'{}'::integer[]", ValueKind::kList, "[]"},
      {"ARRAY[1.25, 2.5]::numeric[]", ValueKind::kList, "[1.25,2.5]"},
      {"ARRAY[true, false]", ValueKind::kList, "[true,false]"},
      {"ARRAY['2024-01-02 03:04:05'::timestamp]", ValueKind::kList, "[\"2024-01-02T03:04:05Z\"]"},
      {"ARRAY['\\x0102'::bytea]", ValueKind::kList, "[\"AQI=\"]"},
      {"ARRAY['a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'::uuid]", ValueKind::kList,
       "[\"a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11\"]"},
      {"ARRAY['{\"k\": [1]}'::jsonb]", ValueKind::kList, "[{\"k\": [1]}]"},
      // Types without a decoding of their own arrive as the server prints them.
      {"'1 day 02:00'::interval", ValueKind::kText, "\"1 day 02:00:00\""},
      {"'192.168.0.1/24'::inet", ValueKind::kText, "\"192.168.0.1/24\""},
      {"point(1, 2)", ValueKind::kText, "\"(1,2)\""},
      {"ARRAY[point(1, 2)]", ValueKind::kText, "\"{\\\"(1,2)\\\"}\""},
      {"'[1,5)'::int4range", ValueKind::kText, "\"[1,5)\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    auto result = MustQuery("SELECT " + c.expression + " AS v");
    Value value = Single(result);
    EXPECT_EQ(value.kind(), c.kind);
    EXPECT_EQ(Json(value), c.json);
  }
}

TEST_F(PostgresTest, TimestampWithTimeZoneIsAnInstantShownInLocalTime) {
  Value value = Single(MustQuery("SELECT '2024-10-01 09:15:00.5+02:30'::timestamptz"));
  ASSERT_EQ(value.kind(), ValueKind::kTime);
  EXPECT_EQ(value.time_zone(), TimeZoneKind::kLocal);
  EXPECT_EQ(value.time_seconds(), 1727765100);  // 06:45:00 UTC
  EXPECT_EQ(value.time_nanos(), 500000000u);

  // The session's zone changes the server's text, never the instant.
  auto other = MustQuery(
      "SELECT set_config('TimeZone', 'Asia/Kathmandu', false) AS z, '2024-10-01 09:15:00.5+02:30'::timestamptz AS t");
  ASSERT_EQ(other.RowCount(), 1u);
  EXPECT_EQ(other.Find(0, "t")->time_seconds(), 1727765100);
}

// Rows spanning many chunks of cells, with bytes, arrays (their items live in the arena too)
// and now and then a payload big enough for an arena block of its own: freeing them as they
// are written must not change a byte.
TEST_F(PostgresTest, ALargeResultWrittenWhileFreedMatchesTheKeptOne) {
  const std::string sql =
      "SELECT i AS id, 'name-' || i AS name, CASE WHEN i % 7000 = 1 THEN decode(repeat('ab', 300000), 'hex') "
      "WHEN i % 3 = 0 THEN NULL ELSE decode(md5(i::text), 'hex') END AS data, ARRAY[i, i + 1] AS pair, "
      "ARRAY['t' || i, NULL] AS tags, (i * 0.5)::numeric AS half FROM generate_series(1, 30000) AS i";
  QueryResult kept = MustQuery(sql);
  ASSERT_EQ(kept.RowCount(), 30000u);
  json::JsonWriter keeping;
  WriteRows(keeping, kept);
  const std::string& text = keeping.str();
  json::Json parsed = json::Json::parse(text);
  ASSERT_EQ(parsed.size(), 30000u);
  EXPECT_EQ(parsed[29999]["tags"], json::Json::parse("[\"t30000\", null]"));
  EXPECT_EQ(parsed[29999]["pair"], json::Json::parse("[30000, 30001]"));
  EXPECT_EQ(parsed[7000]["data"].get<std::string>().size(), 400000u);  // 300000 bytes in Base64

  json::JsonWriter consuming;
  WriteRowsConsuming(consuming, MustQuery(sql));
  EXPECT_EQ(consuming.str(), text);
}

TEST_F(PostgresTest, ParametersAreBoundAsTextWithTheirTypesInferred) {
  const std::string hostile = "'; DROP TABLE x; --";
  auto result = MustQuery("SELECT $1::text AS s, $2::bigint + 1 AS i, $3::float8 AS d, $4::boolean AS b, $5::int AS n",
                          {Param(hostile), Param(int64_t{41}), Param(0.1), Param(true), Param(std::monostate{})});
  ASSERT_EQ(result.RowCount(), 1u);
  EXPECT_EQ(result.Find(0, "s")->payload(), hostile);
  EXPECT_EQ(result.Find(0, "i")->as_int(), 42);
  EXPECT_EQ(result.Find(0, "d")->as_float64(), 0.1);
  EXPECT_TRUE(result.Find(0, "b")->as_bool());
  EXPECT_TRUE(result.Find(0, "n")->is_null());

  auto mismatch = db_->Query("SELECT $1::int", {Param(std::string("abc"))});
  ASSERT_FALSE(mismatch);
  // libpq's whole message, with its context lines.
  EXPECT_EQ(mismatch.error().message(),
            "query failed: ERROR:  invalid input syntax for type integer: \"abc\"\n"
            "CONTEXT:  unnamed portal parameter $1 = '...'");
}

TEST_F(PostgresTest, StatementErrorsCarryTheServerText) {
  testing::LogCapture log;
  auto result = db_->Query("SELEC 1");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "query failed: ERROR:  syntax error at or near \"SELEC\"\nLINE 1: SELEC 1\n        ^");
  EXPECT_TRUE(log.Contains("[Postgres] Query: sql=\"SELEC 1\" params=[]\n"));
  EXPECT_TRUE(log.Contains("[Postgres] Query failed: ERROR:  syntax error"));

  // The connection is fine afterwards.
  EXPECT_EQ(Single(MustQuery("SELECT 2")).as_int(), 2);
}

TEST_F(PostgresTest, CopyIsRefusedWithoutHangingTheConnection) {
  auto result = db_->Query("COPY (SELECT 1) TO STDOUT");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "query failed: COPY to or from the client is not supported");
  EXPECT_EQ(Single(MustQuery("SELECT 3")).as_int(), 3);
}

TEST_F(PostgresTest, DialectStatementsAgainstTheServer) {
  std::string suffix = NewUUIDv4().value().substr(0, 8);
  std::string table = "Dialect \"Quoted\" " + suffix;
  std::string quoted = db_->QuoteIdentifier(table);
  EXPECT_EQ(quoted, "\"Dialect \"\"Quoted\"\" " + suffix + "\"");
  MustQuery("CREATE TABLE " + quoted +
            " (id integer PRIMARY KEY, label varchar(20) NOT NULL DEFAULT 'none', note text, \"we\"\"ird\" bigint)");
  std::string schema_name = UniqueName("elsewhere");
  std::string outside = UniqueName("outside");
  MustQuery("CREATE SCHEMA " + schema_name);
  MustQuery("CREATE TABLE " + schema_name + "." + outside + " (x integer)");

  auto tables = MustQuery(db_->ListTablesSql());
  std::vector<std::string> names;
  for (size_t i = 0; i < tables.RowCount(); ++i) names.emplace_back(tables.Find(i, "table_name")->payload());
  EXPECT_NE(std::find(names.begin(), names.end(), table), names.end());
  // Outside public a table is listed with its schema, after public's tables; a bare name
  // still looks in public only.
  EXPECT_NE(std::find(names.begin(), names.end(), schema_name + "." + outside), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), outside), names.end());
  EXPECT_LT(std::find(names.begin(), names.end(), table),
            std::find(names.begin(), names.end(), schema_name + "." + outside));

  Statement outside_schema = db_->GetSchemaSql(outside);
  EXPECT_EQ(MustQuery(outside_schema.sql, outside_schema.params).RowCount(), 0u);
  Statement in_its_schema = db_->GetSchemaSql(DbObject{schema_name, outside, "table"});
  EXPECT_EQ(MustQuery(in_its_schema.sql, in_its_schema.params).RowCount(), 1u);

  Statement schema = db_->GetSchemaSql(table);
  ASSERT_EQ(schema.params.size(), 1u);
  EXPECT_EQ(std::get<std::string>(schema.params[0]), table);
  auto columns = MustQuery(schema.sql, schema.params);
  ASSERT_EQ(columns.RowCount(), 4u);
  EXPECT_EQ(RowsJson(columns),
            "{\"Rows\":["
            "{\"character_maximum_length\":null,\"column_default\":null,\"column_name\":\"id\",\"data_type\":"
            "\"integer\",\"is_nullable\":false,\"is_primary_key\":true},"
            "{\"character_maximum_length\":20,\"column_default\":\"'none'::character varying\",\"column_name\":"
            "\"label\",\"data_type\":\"character varying\",\"is_nullable\":false,\"is_primary_key\":false},"
            "{\"character_maximum_length\":null,\"column_default\":null,\"column_name\":\"note\",\"data_type\":"
            "\"text\",\"is_nullable\":true,\"is_primary_key\":false},"
            "{\"character_maximum_length\":null,\"column_default\":null,\"column_name\":\"we\\\"ird\",\"data_type\":"
            "\"bigint\",\"is_nullable\":true,\"is_primary_key\":false}],\"RowCount\":4}");

  // The quoted names work in a real statement.
  MustQuery("INSERT INTO " + quoted + " (id, " + db_->QuoteIdentifier("we\"ird") + ") VALUES (1, 5)");
  EXPECT_EQ(Single(MustQuery("SELECT " + db_->QuoteIdentifier("we\"ird") + " FROM " + quoted)).as_int(), 5);

  testing::LogCapture log;
  EXPECT_EQ(db_->EnsureLimit("SELECT * FROM t;\n", 5), "SELECT * FROM t LIMIT 5");
  EXPECT_TRUE(log.Contains("[Postgres] EnsureLimit: appended LIMIT 5\n"));
  EXPECT_EQ(db_->EnsureLimit(" select 1 limit 2 ", 5), "select 1 limit 2");
  EXPECT_TRUE(log.Contains("[Postgres] EnsureLimit: LIMIT already present, no change\n"));

  MustQuery("DROP TABLE " + quoted);
  MustQuery("DROP SCHEMA " + schema_name + " CASCADE");
}

// ---- read-only execution ------------------------------------------------------------------

TEST_F(PostgresTest, ReadOnlyExecutionRefusesEveryWrite) {
  std::string table = UniqueName("guarded");
  std::string made = UniqueName("made");
  MustQuery("CREATE TABLE " + table + " (id integer, name text)");
  MustQuery("INSERT INTO " + table + " VALUES (1, 'kept'), (2, 'kept')");
  std::string sequence = table + "_seq";
  MustQuery("CREATE SEQUENCE " + sequence);
  const std::string only = "only SELECT, WITH, VALUES, TABLE, SHOW and EXPLAIN statements can run read-only";

  auto rows = db_->QueryReadOnly("SELECT id, name FROM " + table + " WHERE id = $1", {Param(int64_t{2})});
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ(rows->RowCount(), 1u);

  struct Case {
    std::string sql;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"WITH gone AS (DELETE FROM " + table + " RETURNING *) SELECT * FROM gone",
       "query failed: ERROR:  cannot execute SELECT in a read-only transaction"},
      {"COMMIT; DROP TABLE " + table, "read-only query refused: COMMIT is not allowed; " + only},
      {"SELECT 1; DROP TABLE " + table,
       "query failed: ERROR:  cannot insert multiple commands into a prepared statement"},
      {"/* just a look */ UPDATE " + table + " SET name = 'changed'",
       "read-only query refused: UPDATE is not allowed; " + only},
      {"-- a comment\nDELETE FROM " + table, "read-only query refused: DELETE is not allowed; " + only},
      // Comments nest in PostgreSQL: the statement is the DELETE.
      {"/* /* nested */ SELECT */ DELETE FROM " + table, "read-only query refused: DELETE is not allowed; " + only},
      {"CREATE TABLE " + made + " (x integer)",
       "read-only query refused: CREATE is not allowed; " + only},
      // Inside the transaction, this one would be refused by the server.
      {"EXPLAIN ANALYZE DELETE FROM " + table, "query failed: ERROR:  cannot execute DELETE in a read-only transaction"},
      {"ALTER SYSTEM SET work_mem = '1MB'", "read-only query refused: ALTER is not allowed; " + only},
      {"DO $$ BEGIN COMMIT; DELETE FROM " + table + "; END $$", "read-only query refused: DO is not allowed; " + only},
      {"SELECT nextval('" + sequence + "')",
       "query failed: ERROR:  cannot execute nextval() in a read-only transaction"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto result = db_->QueryReadOnly(c.sql);
    ASSERT_FALSE(result);
    if (!c.error.empty()) {
      EXPECT_EQ(result.error().message(), c.error);
    }
  }

  auto after = MustQuery("SELECT count(*) AS n FROM " + table + " WHERE name = 'kept'");
  EXPECT_EQ(after.Find(0, "n")->as_int(), 2);
  EXPECT_EQ(Single(MustQuery("SELECT to_regclass($1) IS NULL", {Param(made)})).as_bool(), true);
  EXPECT_EQ(Single(MustQuery("SELECT nextval('" + sequence + "')")).as_int(), 1);

  // The pooled connection is back outside any transaction: a write through Query commits.
  MustQuery("INSERT INTO " + table + " VALUES (3, 'new')");
  auto other = NewPostgresAdapter(testing::PostgresUri(login_));
  ASSERT_TRUE(other);
  auto seen = (*other)->Query("SELECT count(*) FROM " + table);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->cells[0].as_int(), 3);
  EXPECT_TRUE((*other)->Close());
  MustQuery("DROP TABLE " + table);
}

TEST_F(PostgresTest, ReadOnlyExecutionRefusesCopyToAFileOrAProgram) {
  // A privileged login may run COPY TO a server file, or to a shell command, inside a
  // read-only transaction; read-only execution never sends it.
  if (login_.admin_user.empty()) VELTRANO_SKIP_WITHOUT_SERVER() << "no superuser login";
  auto admin = NewPostgresAdapter(testing::PostgresUri(login_, testing::Role::kAdmin));
  ASSERT_TRUE(admin) << admin.error().message();
  std::string marker = "/tmp/" + UniqueName("veltrano_copy");
  for (const std::string& sql : {"COPY (SELECT 1) TO '" + marker + "'", "COPY (SELECT 1) TO PROGRAM 'touch " + marker + "'",
                                 "  /* export */ copy (select 1) to '" + marker + "'",
                                 "/* /* */ SELECT */ COPY (SELECT 1) TO PROGRAM 'touch " + marker + "'"}) {
    SCOPED_TRACE(sql);
    auto result = (*admin)->QueryReadOnly(sql);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              "read-only query refused: COPY is not allowed; only SELECT, WITH, VALUES, TABLE, SHOW and EXPLAIN "
              "statements can run read-only");
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_TRUE((*admin)->Close());
}

// ---- connecting ---------------------------------------------------------------------------

TEST(PostgresConnectTest, MalformedUriFailsWhenThePoolIsCreated) {
  testing::LogCapture log;
  auto adapter = NewPostgresAdapter("postgresql://user@localhost:5432/db?nosuchoption=1");
  ASSERT_FALSE(adapter);
  EXPECT_EQ(adapter.error().message(), "failed to create postgres pool: invalid URI query parameter: \"nosuchoption\"");
  EXPECT_TRUE(log.Contains("[Postgres] failed to create pool: invalid URI query parameter: \"nosuchoption\"\n"));
  EXPECT_FALSE(log.Contains("pinging"));
}

TEST(PostgresConnectTest, UnreachableServerFailsAtThePing) {
  // A port nothing listens on: bind one, and close it again.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  int port = ntohs(address.sin_port);

  auto adapter = NewPostgresAdapter("postgresql://someone:pw@127.0.0.1:" + std::to_string(port) + "/db?sslmode=disable");
  ASSERT_FALSE(adapter);
  EXPECT_TRUE(adapter.error().message().starts_with("failed to ping postgres: connection to server at \"127.0.0.1\", port " +
                                                    std::to_string(port) + " failed: Connection refused"))
      << adapter.error().message();
}

// ---- the pool -----------------------------------------------------------------------------

TEST(PostgresRestartTest, AdapterRecoversAfterTheServerRestarts) {
  if (!testing::PostgresLogin()) VELTRANO_SKIP_WITHOUT_SERVER() << testing::kNoServers;
  testing::PrivatePostgres server;
  std::string why;
  if (!server.Start(why)) VELTRANO_SKIP_WITHOUT_SERVER() << why;

  auto adapter = NewPostgresAdapter(server.Uri());
  ASSERT_TRUE(adapter) << adapter.error().message();
  auto& db = *adapter;
  ASSERT_TRUE(db->Query("SELECT 1"));

  ASSERT_EQ(std::system((server.Ctl("restart -m fast") + " >/dev/null 2>&1").c_str()), 0);
  // The next call works, or fails once with the driver's text; the one after works.
  auto first = db->Query("SELECT 2 AS v");
  if (!first) {
    EXPECT_TRUE(first.error().message().starts_with("query failed: ")) << first.error().message();
  }
  auto second = db->Query("SELECT 3 AS v");
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->cells[0].as_int(), 3);

  // A restart while a call holds its connection: that call fails with the driver's text,
  // the next one works.
  std::thread restart([&] { std::system((server.Ctl("restart -m immediate") + " >/dev/null 2>&1").c_str()); });
  auto during = db->Query("SELECT pg_sleep(3)");
  restart.join();
  if (!during) {
    EXPECT_TRUE(during.error().message().starts_with("query failed: ")) << during.error().message();
  }
  auto after = db->Query("SELECT 4 AS v");
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_EQ(after->cells[0].as_int(), 4);
  EXPECT_TRUE(db->Close());
}

// A session-level advisory lock taken by a call (a change the user approved, or a read that
// slipped through) is given up when the call returns, not when the pooled connection is
// finally closed: another session can take it at once. The connection itself stays pooled.
TEST_F(PostgresTest, AdvisoryLocksDoNotOutliveTheCall) {
  auto other = NewPostgresAdapter(testing::PostgresUri(login_));
  ASSERT_TRUE(other) << other.error().message();
  const int64_t key = 0x7665'0000'0000 + static_cast<int64_t>(std::random_device{}() & 0xffffff);
  const std::string held = fmt::format("SELECT pg_try_advisory_xact_lock({}) AS free", key);
  const Value backend = Single(MustQuery("SELECT pg_backend_pid()"));

  for (const std::string& take : {fmt::format("SELECT pg_advisory_lock({})", key),
                                  fmt::format("SELECT pg_advisory_lock_shared({})", key),
                                  fmt::format("SELECT pg_advisory_lock({0}), pg_advisory_lock({0})", key),
                                  fmt::format("SELECT pg_try_advisory_lock({}) AS got", key)}) {
    SCOPED_TRACE(take);
    for (bool read : {false, true}) {
      // A read may be refused before it runs; either way nothing may stay held.
      auto taken = read ? db_->QueryReadOnly(take) : db_->Query(take);
      if (!read) {
        ASSERT_TRUE(taken) << taken.error().message();
      }
      auto free = (*other)->Query(held);
      ASSERT_TRUE(free) << free.error().message();
      EXPECT_EQ(Json(Single(*free)), "true") << (read ? "read" : "change");
    }
  }
  EXPECT_EQ(Json(Single(MustQuery("SELECT pg_backend_pid()"))), Json(backend));
  EXPECT_TRUE((*other)->Close());
}

}  // namespace
}  // namespace veltrano::db
