/*
 * Checks the SQLite adapter end to end against real database files. Each fixture test makes a
 * fresh file under a temporary home, opens an adapter on it, runs statements through Query and
 * QueryReadOnly, and compares rows as JSON text, error messages and log lines with fixed
 * expectations. The cases cover how stored values turn into Values, how row counts and failures
 * are reported, the one-statement rule, the read-only guard, handle pooling across threads and
 * open transactions, and what connecting, creating and closing do with missing, malformed or URI
 * paths.
 */
#include "db/sqlite/sqlite_adapter.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <thread>

#include "db/value_json.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "support/sqlite_file.h"
#include "support/temp_home.h"

namespace veltrano::db {
namespace {

// The expectations compare this text exactly, so its form is part of each check: as they show,
// keys come out sorted, a repeated column name keeps its later value and an empty result is
// written as null.
std::string RowsJson(const QueryResult& result) {
  json::JsonWriter w;
  WriteRows(w, result);
  return std::move(w).str();
}

class SqliteAdapterTest : public ::testing::Test {
 protected:
  // The file has to be made first, since NewSQLiteAdapter never creates one and would fail with
  // "database file not found".
  void SetUp() override {
    path_ = home_.path() + "/test.db";
    ASSERT_TRUE(CreateSQLiteDatabaseFile(path_));
    auto adapter = NewSQLiteAdapter(path_);
    ASSERT_TRUE(adapter) << adapter.error().message();
    adapter_ = std::move(adapter).value();
  }
  // adapter_ is null when SetUp stopped at a failed ASSERT, so Close is checked only for an
  // adapter that was made.
  void TearDown() override {
    if (adapter_) {
      EXPECT_TRUE(adapter_->Close());
    }
  }

  // Runs a statement that must succeed.
  QueryResult Must(std::string_view sql, const std::vector<Param>& params = {}) {
    // This calls the overload without a CancelContext that the using declaration brings in from
    // DatabaseAdapter. A failure is recorded with EXPECT, because ASSERT cannot be used in a
    // function that returns a value, and an empty result comes back so the test goes on and fails
    // on its own checks.
    auto result = adapter_->Query(sql, params);
    EXPECT_TRUE(result) << sql << ": " << result.error().message();
    return result ? std::move(result).value() : QueryResult();
  }

  // The result is -1 unless exactly one row came back, so a failed count is never mistaken for an
  // empty table.
  int64_t Count(std::string_view table) {
    QueryResult r = Must(std::string("SELECT COUNT(*) AS n FROM ") + std::string(table));
    return r.RowCount() == 1 ? r.Find(0, "n")->as_int() : -1;
  }

  // Members are destroyed in reverse order, so adapter_ and its handles go before home_.
  testing::TempHome home_;
  std::string path_;
  std::unique_ptr<DatabaseAdapter> adapter_;
};

// Rows spanning many chunks of cells, with payloads small and large (a big BLOB now and then
// gets an arena block of its own): freeing them as they are written must not change a byte.
TEST_F(SqliteAdapterTest, ALargeResultWrittenWhileFreedMatchesTheKeptOne) {
  // The DATETIME column makes the adapter turn its text into Time values, which puts the date-time
  // parsing on the path of every row.
  Must("CREATE TABLE big (id INTEGER PRIMARY KEY, name TEXT, data BLOB, at DATETIME, half REAL)");
  // The CASE gives a 300000-byte zeroblob to ids 1, 7001, 14001, 21001 and 28001 (i % 7000 = 1).
  // Any other id that is a multiple of 3 gets NULL, and the rest get i % 40 random bytes, which is
  // sometimes zero bytes.
  Must("WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 30000) "
       "INSERT INTO big SELECT i, 'name-' || i, CASE WHEN i % 7000 = 1 THEN zeroblob(300000) "
       "WHEN i % 3 = 0 THEN NULL ELSE randomblob(i % 40) END, datetime(1700000000 + i * 37, 'unixepoch'), "
       "i * 0.5 FROM s");
  const std::string sql = "SELECT * FROM big ORDER BY id";
  QueryResult kept = Must(sql);
  ASSERT_EQ(kept.RowCount(), 30000u);
  const std::string text = RowsJson(kept);
  json::Json parsed = json::Json::parse(text);
  ASSERT_EQ(parsed.size(), 30000u);
  // Index 29999 is id 30000, so half is 30000 * 0.5 = 15000.
  EXPECT_EQ(parsed[29999]["name"], "name-30000");
  EXPECT_EQ(parsed[29999]["half"], 15000);
  // Index 7000 is id 7001, one of the ids given the large zeroblob.
  EXPECT_EQ(parsed[7000]["data"].get<std::string>().size(), 300000u);

  json::JsonWriter w;
  // A second run of the same query, written with the consuming writer, has to produce exactly the
  // text of the kept result.
  WriteRowsConsuming(w, Must(sql));
  EXPECT_EQ(w.str(), text);
}

TEST_F(SqliteAdapterTest, ValuesByStorageClassAndDeclaredType) {
  // dt, d and ts match DATE, DATETIME or TIMESTAMP once upper-cased, so they are read as times.
  // DateTime2 is none of the three and stays text, and n has no declared type at all.
  Must("CREATE TABLE v (i INTEGER, r REAL, t TEXT, b BLOB, dt datetime, d DATE, ts TIMESTAMP, "
       "dtt DateTime2, n)");
  // Parameters are bound by position. The two monostate values bind NULL, and b is filled in by
  // the UPDATE that follows.
  Must("INSERT INTO v VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
       {Param(int64_t{-5}), Param(2.5), Param(std::string("2024-10-01 09:15:00")), Param(std::monostate{}),
        Param(std::string("2024-10-01 09:15:00")), Param(std::string("2024-10-01")),
        Param(std::string("2024-10-01T09:15:00.120+02:00")), Param(std::string("2024-10-01 09:15:00")),
        Param(std::monostate{})});
  Must("UPDATE v SET b = X'68690A'");
  // Text in a date-time column that is not a date-time stays text; a number there stays a number.
  Must("INSERT INTO v (i, r, t, b, dt, d, ts) VALUES (9223372036854775807, 1e300, 'é', X'FF00', 'soon', 20241001, "
       "'2024-10-01 09:15:00Z')");

  QueryResult r = Must("SELECT * FROM v ORDER BY rowid");
  ASSERT_EQ(r.RowCount(), 2u);
  // The offset in ts is folded into UTC, so 09:15 at +02:00 becomes 07:15Z. The bare date in d
  // becomes midnight UTC. In the second row, 'soon' does not parse and 20241001 is an integer,
  // which ReadCell never parses, so both come back unchanged.
  EXPECT_EQ(RowsJson(r),
            "[{\"b\":\"hi\\n\",\"d\":\"2024-10-01T00:00:00Z\",\"dt\":\"2024-10-01T09:15:00Z\","
            "\"dtt\":\"2024-10-01 09:15:00\",\"i\":-5,\"n\":null,\"r\":2.5,\"t\":\"2024-10-01 09:15:00\","
            "\"ts\":\"2024-10-01T07:15:00.12Z\"},"
            "{\"b\":\"\\ufffd\\u0000\",\"d\":20241001,\"dt\":\"soon\",\"dtt\":null,\"i\":9223372036854775807,"
            "\"n\":null,\"r\":1e+300,\"t\":\"é\",\"ts\":\"2024-10-01T09:15:00Z\"}]");
  EXPECT_EQ(r.Find(0, "b")->kind(), ValueKind::kText);  // BLOB bytes arrive as text
  EXPECT_EQ(r.Find(0, "r")->kind(), ValueKind::kFloat64);
  EXPECT_EQ(r.Find(0, "dt")->kind(), ValueKind::kTime);

  // An expression has no declared type, so its date-time text stays text.
  QueryResult expr = Must("SELECT dt AS a, datetime(dt) AS b FROM v WHERE i = -5");
  // A plain column reference keeps the column's declared type even under an alias, while
  // datetime() has none, so only a is parsed.
  EXPECT_EQ(expr.Find(0, "a")->kind(), ValueKind::kTime);
  EXPECT_EQ(expr.Find(0, "b")->kind(), ValueKind::kText);
}

TEST_F(SqliteAdapterTest, DuplicateNamesEmptyResultsAndChanges) {
  QueryResult dup = Must("SELECT 1 AS a, 2 AS a, 3 AS b");
  EXPECT_EQ(RowsJson(dup), "[{\"a\":2,\"b\":3}]");

  Must("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)");
  QueryResult empty = Must("SELECT * FROM t");
  EXPECT_EQ(empty.RowCount(), 0u);
  // An empty result is written as null, not as an empty array.
  EXPECT_EQ(RowsJson(empty), "null");

  QueryResult inserted = Must("INSERT INTO t (name) VALUES ('a'), ('b'), ('c')");
  EXPECT_EQ(inserted.RowCount(), 0u);
  // The count comes from sqlite3_changes64, read only because the handle's total number of changes
  // moved during the statement.
  EXPECT_EQ(inserted.rows_affected, 3);
  QueryResult updated = Must("UPDATE t SET name = 'x' WHERE id > 1");
  EXPECT_EQ(updated.RowCount(), 0u);
  EXPECT_EQ(updated.rows_affected, 2);
  // Neither a read nor DDL reports the last change again.
  EXPECT_EQ(Must("SELECT * FROM t").rows_affected, 0);
  EXPECT_EQ(Must("CREATE TABLE u (x)").rows_affected, 0);
  // This UPDATE matches no row, so the total does not move and the result reports 0 instead of the
  // 2 left over from the UPDATE before it.
  EXPECT_EQ(Must("UPDATE t SET name = 'y' WHERE id > 100").rows_affected, 0);
  // RETURNING gives rows and a change count in one result.
  QueryResult returning = Must("DELETE FROM t WHERE id = 3 RETURNING id");
  EXPECT_EQ(RowsJson(returning), "[{\"id\":3}]");
  EXPECT_EQ(returning.rows_affected, 1);

  // Only white space and comments: nothing runs, nothing fails.
  EXPECT_EQ(Must("  -- nothing\n").RowCount(), 0u);
}

TEST_F(SqliteAdapterTest, ParametersAreBoundNotSpliced) {
  // The text holding a quote and a DROP comes back unchanged, which shows it went in as a bound
  // value, and true is bound as the integer 1.
  QueryResult r = Must("SELECT ? AS s, ? AS i, ? AS f, ? AS b, ? AS n",
                       {Param(std::string("x'); DROP TABLE t; --")), Param(int64_t{7}), Param(0.25), Param(true),
                        Param(std::monostate{})});
  EXPECT_EQ(RowsJson(r), "[{\"b\":1,\"f\":0.25,\"i\":7,\"n\":null,\"s\":\"x'); DROP TABLE t; --\"}]");

  // Bind compares the number of placeholders with the number of parameters before binding
  // anything, and Execute puts "query failed" in front of its message.
  auto wrong = adapter_->Query("SELECT ?, ?", {Param(int64_t{1})});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "query failed: expected 2 arguments, got 1");
}

TEST_F(SqliteAdapterTest, LogLinesAndErrorTexts) {
  testing::LogCapture log;
  // The log quotes the SQL with gofmt::Quote but prints the parameters as they are, as the
  // expected line shows.
  Must("SELECT ? AS a", {Param(std::string("q\"uote"))});
  EXPECT_TRUE(log.Contains("[SQLite] Query: sql=\"SELECT ? AS a\" params=[q\"uote]\n")) << log.text();
  EXPECT_TRUE(log.Contains("[SQLite] Query OK: 1 rows returned\n"));

  // SQLite's own error text passes through, behind the adapter's prefix.
  auto bad = adapter_->Query("SELEC 1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "query failed: near \"SELEC\": syntax error");
  EXPECT_TRUE(log.Contains("[SQLite] Query failed: near \"SELEC\": syntax error\n"));

  // A double-quoted name is an identifier, never a string literal.
  Must("CREATE TABLE q (a INTEGER)");
  // OpenSqliteHandle turns off double-quoted string literals, so an unknown quoted name is an
  // error instead of a constant to sort by.
  auto quoted = adapter_->Query("SELECT * FROM q ORDER BY \"nope\"");
  ASSERT_FALSE(quoted);
  EXPECT_EQ(quoted.error().message(), "query failed: no such column: nope");

  auto missing = adapter_->Query("SELECT * FROM nowhere");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "query failed: no such table: nowhere");

  // One call runs one statement; a second one is refused rather than silently dropped.
  Must("CREATE TABLE t (x)");
  // HasAnotherStatement looks at the text after the first statement before anything is stepped, so
  // not even the first INSERT runs and the count stays 0.
  auto two = adapter_->Query("INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)");
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().message(), "query failed: only one statement can run per call");
  EXPECT_EQ(Count("t"), 0);
  // An empty statement, a line comment and a block comment after the first statement are all
  // skipped, so this call runs.
  Must("INSERT INTO t VALUES (1); ; -- done\n/* really */");
  EXPECT_EQ(Count("t"), 1);
}

TEST_F(SqliteAdapterTest, AFailureOnALaterRowReturnsOnlyTheError) {
  Must("CREATE TABLE t (x INTEGER)");
  Must("INSERT INTO t VALUES (1), (2), (3), (4), (5), (6)");
  testing::LogCapture log;
  // abs() of the smallest integer overflows: a run-time error on the fifth row only.
  auto r = adapter_->Query(
      "SELECT CASE WHEN x = 5 THEN abs(x - 9223372036854775807 - 6) ELSE x END AS v FROM t");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "row iteration error: integer overflow");
  EXPECT_TRUE(log.Contains("[SQLite] row iteration error: integer overflow\n"));
  // The same failure on the first row is the statement failing.
  auto first = adapter_->Query("SELECT abs(-9223372036854775807 - 1)");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message(), "query failed: integer overflow");
}

TEST_F(SqliteAdapterTest, DialectStatements) {
  EXPECT_EQ(adapter_->ListTablesSql(),
            "SELECT name AS table_name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER "
            "BY name");
  Statement schema = adapter_->GetSchemaSql("users");
  EXPECT_EQ(schema.sql,
            "SELECT name AS column_name, type AS data_type, CASE WHEN \"notnull\" = 0 THEN 1 ELSE 0 END AS "
            "is_nullable, dflt_value AS column_default, CASE WHEN pk > 0 THEN 1 ELSE 0 END AS is_primary_key FROM "
            "pragma_table_info(?)");
  ASSERT_EQ(schema.params.size(), 1u);
  EXPECT_EQ(std::get<std::string>(schema.params[0]), "users");
  EXPECT_EQ(adapter_->QuoteIdentifier("a\"b"), "\"a\"\"b\"");

  testing::LogCapture log;
  // The trailing semicolon is dropped before LIMIT is appended, and the appending is logged.
  EXPECT_EQ(adapter_->EnsureLimit("SELECT 1;", 100), "SELECT 1 LIMIT 100");
  EXPECT_TRUE(log.Contains("[SQLite] EnsureLimit: appended LIMIT 100\n"));
}

TEST_F(SqliteAdapterTest, TableListLeavesOutNamesThatLookLikeSQLitesOwn) {
  // LIKE ignores ASCII case and "_" matches any one character, so "sqlite_%" also covers
  // sqliteX_data and SQLiteXnotes.
  for (const char* name : {"users", "sqliteX_data", "SQLiteXnotes", "my_sqlite", "sqlit"}) {
    // Each name is quoted so the mixed-case names stay as written. AUTOINCREMENT makes SQLite add
    // its sqlite_sequence table, which the listing has to leave out as well.
    Must(std::string("CREATE TABLE ") + adapter_->QuoteIdentifier(name) + " (id INTEGER PRIMARY KEY AUTOINCREMENT)");
  }
  QueryResult tables = Must(adapter_->ListTablesSql());
  // Rows come back ordered by name, and only the three names that do not match the pattern remain.
  EXPECT_EQ(RowsJson(tables), "[{\"table_name\":\"my_sqlite\"},{\"table_name\":\"sqlit\"},{\"table_name\":\"users\"}]");
}

TEST_F(SqliteAdapterTest, SchemaStatementDescribesColumns) {
  // The id column reports is_nullable 1 because SQLite sets no notnull flag on an INTEGER PRIMARY
  // KEY. A default is the text of its expression, so 'x' keeps its quotes, DEFAULT NULL gives the
  // string "NULL" and having no default gives null.
  Must("CREATE TABLE p (id INTEGER PRIMARY KEY, name TEXT NOT NULL DEFAULT 'x', note, at datetime DEFAULT NULL)");
  Statement schema = adapter_->GetSchemaSql("p");
  QueryResult r = Must(schema.sql, schema.params);
  EXPECT_EQ(RowsJson(r),
            "[{\"column_default\":null,\"column_name\":\"id\",\"data_type\":\"INTEGER\",\"is_nullable\":1,"
            "\"is_primary_key\":1},"
            "{\"column_default\":\"'x'\",\"column_name\":\"name\",\"data_type\":\"TEXT\",\"is_nullable\":0,"
            "\"is_primary_key\":0},"
            "{\"column_default\":null,\"column_name\":\"note\",\"data_type\":\"\",\"is_nullable\":1,"
            "\"is_primary_key\":0},"
            "{\"column_default\":\"NULL\",\"column_name\":\"at\",\"data_type\":\"datetime\",\"is_nullable\":1,"
            "\"is_primary_key\":0}]");
  // An unknown table gives zero rows instead of an error.
  Statement none = adapter_->GetSchemaSql("no such table");
  EXPECT_EQ(Must(none.sql, none.params).RowCount(), 0u);
}

// Eight threads make 20 calls each, alternating plain and read-only queries. The pool keeps at
// most two idle handles and opens more while calls overlap, so a read-only call's guard must stay
// on the handle it set up. Failures are counted in an atomic and checked only after all threads
// have joined.
TEST_F(SqliteAdapterTest, ConcurrentCallsEachGetAHandle) {
  Must("CREATE TABLE t (x INTEGER)");
  Must("INSERT INTO t VALUES (1), (2), (3)");
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 20; ++k) {
        auto r = (k + i) % 2 == 0 ? adapter_->Query("SELECT SUM(x) AS s FROM t")
                                  : adapter_->QueryReadOnly("SELECT COUNT(*) AS c FROM t");
        if (!r || r->RowCount() != 1) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

// A BEGIN on its own leaves its handle outside autocommit, so Release closes that handle instead
// of pooling it. The INSERT then runs on another handle in autocommit and commits at once.
TEST_F(SqliteAdapterTest, ATransactionLeftOpenIsNotKeptInThePool) {
  Must("CREATE TABLE t (x INTEGER)");
  Must("BEGIN");
  Must("INSERT INTO t VALUES (1)");
  // Had the handle with the open transaction gone back to the pool, the insert would sit
  // uncommitted on it; a second connection to the file sees it committed.
  auto other = NewSQLiteAdapter(path_);
  ASSERT_TRUE(other);
  auto seen = (*other)->Query("SELECT COUNT(*) AS n FROM t");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->Find(0, "n")->as_int(), 1);
  EXPECT_TRUE((*other)->Close());
}

TEST_F(SqliteAdapterTest, ReadOnlyRunsReadsAndRefusesEveryWayToWrite) {
  Must("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)");
  Must("INSERT INTO t (name) VALUES ('a'), ('b')");
  Must("CREATE VIEW tv AS SELECT * FROM t");
  // The INSTEAD OF trigger lets DELETE FROM tv write through the view, and sqlite3_stmt_readonly
  // still marks that statement as a write.
  Must("CREATE TRIGGER tv_delete INSTEAD OF DELETE ON tv BEGIN DELETE FROM t; END");
  const std::string attached = home_.path() + "/attached.db";

  // A trailing semicolon and comment are allowed in a read.
  auto ok = adapter_->QueryReadOnly("SELECT name FROM t WHERE id = ?;  -- trailing comment", {Param(int64_t{2})});
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(RowsJson(*ok), "[{\"name\":\"b\"}]");
  auto cte = adapter_->QueryReadOnly("WITH x AS (SELECT 1) SELECT * FROM x");
  // The table-valued pragma functions only read, and stay available.
  auto columns = adapter_->QueryReadOnly("SELECT name FROM pragma_table_info('t')");
  ASSERT_TRUE(columns) << columns.error().message();
  EXPECT_EQ(RowsJson(*columns), "[{\"name\":\"id\"},{\"name\":\"name\"}]");
  EXPECT_TRUE(cte) << cte.error().message();

  struct Case {
    std::string sql;
    std::string error;
  } const cases[] = {
      {"WITH doomed AS (SELECT id FROM t) DELETE FROM t WHERE id IN (SELECT id FROM doomed)",
       "read-only query refused: the statement would modify the database"},
      {"COMMIT; DROP TABLE t", "read-only query refused: only one statement can run per call"},
      {"SELECT 1; DROP TABLE t", "read-only query refused: only one statement can run per call"},
      {"SELECT 1 -- harmless\n; DELETE FROM t", "read-only query refused: only one statement can run per call"},
      {"/* just a read */ DELETE FROM t", "read-only query refused: the statement would modify the database"},
      {"-- select\nUPDATE t SET name = 'x'", "read-only query refused: the statement would modify the database"},
      {"DELETE FROM tv", "read-only query refused: the statement would modify the database"},
      {"INSERT INTO t (name) VALUES ('c') RETURNING id",
       "read-only query refused: the statement would modify the database"},
      {"CREATE TABLE u (x)", "read-only query refused: the statement would modify the database"},
      {"ATTACH DATABASE '" + attached + "' AS other", "read-only query refused: ATTACH is not allowed"},
      {"DETACH DATABASE temp", "read-only query refused: DETACH is not allowed"},
      {"PRAGMA user_version = 7", "read-only query refused: PRAGMA user_version is not allowed"},
      {"PRAGMA journal_mode = DELETE", "read-only query refused: PRAGMA journal_mode is not allowed"},
      {"pragma user_version", "read-only query refused: PRAGMA user_version is not allowed"},
      {"VACUUM", "read-only query refused: the statement would modify the database"},
  };
  testing::LogCapture log;
  for (const auto& c : cases) {
    auto r = adapter_->QueryReadOnly(c.sql);
    ASSERT_FALSE(r) << c.sql;
    EXPECT_EQ(r.error().message(), c.error) << c.sql;
  }
  EXPECT_TRUE(log.Contains("[SQLite] read-only query refused: PRAGMA user_version is not allowed\n"));

  // Every refusal came before any write, so the rows are as they were and the ATTACH never created
  // its file.
  EXPECT_EQ(RowsJson(Must("SELECT id, name FROM t ORDER BY id")), "[{\"id\":1,\"name\":\"a\"},{\"id\":2,\"name\":\"b\"}]");
  EXPECT_EQ(RowsJson(Must("PRAGMA user_version")), "[{\"user_version\":0}]");
  EXPECT_EQ(RowsJson(Must("PRAGMA journal_mode")), "[{\"journal_mode\":\"delete\"}]");
  EXPECT_FALSE(std::filesystem::exists(attached));
  // The guard goes with the call: the same handles run PRAGMA through Query afterwards.
  Must("PRAGMA user_version = 3");
  EXPECT_EQ(RowsJson(Must("PRAGMA user_version")), "[{\"user_version\":3}]");
}

// A read may not reach into the library (fts3_tokenizer takes and gives raw pointers) nor
// write through a pragma, as a statement or as its table-valued function; the pragmas that
// only describe the schema stay. The file is byte for byte the same afterwards, and the
// full-text index still answers.
TEST_F(SqliteAdapterTest, ReadsRefuseTheTokenizerAndPragmasThatAreNotPureReports) {
  Must("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)");
  Must("CREATE INDEX t_name ON t (name)");
  Must("INSERT INTO t (name) VALUES ('a'), ('b'), ('c')");
  Must("CREATE VIRTUAL TABLE docs USING fts4(body)");
  Must("INSERT INTO docs (body) VALUES ('hello world'), ('goodbye moon')");
  const std::string before = testing::ReadWholeFile(path_);
  ASSERT_FALSE(before.empty());

  const std::string tokenizer =
      "read-only query refused: function fts3_tokenizer can change state outside the query and is not allowed in a "
      "read";
  struct Case {
    std::string sql;
    std::string error;
  } const refused[] = {
      {"SELECT hex(fts3_tokenizer('simple', x'4141414141414141'))", tokenizer},
      {"SELECT hex(fts3_tokenizer('simple'))", tokenizer},
      {"SELECT 1 WHERE Fts3_Tokenizer('porter') IS NOT NULL", tokenizer},
      {"SELECT * FROM pragma_optimize", "read-only query refused: PRAGMA optimize is not allowed"},
      {"SELECT * FROM main.pragma_optimize(0x10002)", "read-only query refused: PRAGMA optimize is not allowed"},
      {"PRAGMA optimize", "read-only query refused: PRAGMA optimize is not allowed"},
      {"SELECT * FROM pragma_integrity_check", "read-only query refused: PRAGMA integrity_check is not allowed"},
      {"PRAGMA page_size = 8192", "read-only query refused: PRAGMA page_size is not allowed"},
      {"SELECT (SELECT count(*) FROM pragma_optimize) AS n",
       "read-only query refused: PRAGMA optimize is not allowed"},
  };
  for (const auto& c : refused) {
    auto r = adapter_->QueryReadOnly(c.sql);
    ASSERT_FALSE(r) << c.sql;
    EXPECT_EQ(r.error().message(), c.error) << c.sql;
  }

  const char* const allowed[] = {
      "SELECT name FROM pragma_table_info('t')",
      "PRAGMA table_info(t)",
      "PRAGMA main.index_list('t')",
      "SELECT * FROM pragma_index_info('t_name')",
      "SELECT * FROM pragma_index_xinfo('t_name')",
      "SELECT * FROM pragma_table_xinfo('t')",
      "SELECT * FROM pragma_foreign_key_list('t')",
      "SELECT name FROM pragma_database_list",
      "SELECT * FROM pragma_collation_list",
      "SELECT count(*) FROM pragma_function_list",
      "SELECT count(*) FROM pragma_compile_options",
      "SELECT * FROM pragma_table_list",
      "PRAGMA page_size",
      "SELECT page_count * page_size AS size FROM pragma_page_count(), pragma_page_size()",
      "SELECT * FROM pragma_freelist_count",
  };
  for (const char* sql : allowed) {
    auto r = adapter_->QueryReadOnly(sql);
    EXPECT_TRUE(r) << sql << ": " << r.error().message();
  }

  // The absence of sqlite_stat1 shows that optimize never ran, and the unchanged bytes show that
  // no other allowed statement wrote to the file.
  EXPECT_EQ(RowsJson(Must("SELECT count(*) AS n FROM sqlite_master WHERE name = 'sqlite_stat1'")), "[{\"n\":0}]");
  EXPECT_EQ(testing::ReadWholeFile(path_), before);

  // A change may not plant a tokenizer either: the handle itself has the switch off. The
  // full-text index keeps working on the same handles, in a read and in a change.
  auto planted = adapter_->Query("SELECT fts3_tokenizer('simple', x'4141414141414141')");
  ASSERT_FALSE(planted);
  // Reads and changes alternate on the pooled handles, so the index is used both by handles that
  // just ran a guarded read and by ones that did not.
  for (int i = 0; i < 3; ++i) {
    auto found = adapter_->QueryReadOnly("SELECT rowid FROM docs WHERE docs MATCH 'hello'");
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(RowsJson(*found), "[{\"rowid\":1}]");
    Must("INSERT INTO docs (body) VALUES ('hello again')");
    Must("DELETE FROM docs WHERE body = 'hello again'");
  }
}

// Every handle is opened in defensive mode: SQL cannot rewrite the schema table by hand,
// even through an approved change.
TEST_F(SqliteAdapterTest, ChangesCannotCorruptTheFileOnPurpose) {
  Must("CREATE TABLE t (id INTEGER PRIMARY KEY)");
  Must("PRAGMA writable_schema = ON");
  auto r = adapter_->Query("UPDATE sqlite_master SET sql = 'CREATE TABLE t (garbage' WHERE name = 't'");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "query failed: table sqlite_master may not be modified");
  // The table still takes rows after the refusal, so its schema entry was not changed.
  Must("INSERT INTO t DEFAULT VALUES");
  EXPECT_EQ(Count("t"), 1);
}

TEST(SqliteConnect, OpensExistingFilesOnlyAndReportsFailures) {

  testing::TempHome home;
  testing::LogCapture log;

  // A missing file is named, and left missing.
  const std::string fresh = home.path() + "/sub-not-needed.db";
  // The missing-file check gives the same message whether or not the folder exists, and neither
  // call creates the file.
  for (const std::string& path : {fresh, home.path() + "/no/such/dir/x.db"}) {
    auto missing = NewSQLiteAdapter(path);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "failed to open sqlite database: database file not found: " + path);
    EXPECT_TRUE(log.Contains("[SQLite] open failed: database file not found: " + path + "\n"));
    EXPECT_FALSE(std::filesystem::exists(path));
  }

  // Made on purpose, it opens; making it again leaves it as it is.
  ASSERT_TRUE(CreateSQLiteDatabaseFile(fresh));
  auto created = NewSQLiteAdapter(fresh);
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_TRUE(log.Contains("[SQLite] opening database at " + fresh + "\n"));
  EXPECT_TRUE(log.Contains("[SQLite] pinging database\n"));
  EXPECT_TRUE(log.Contains("[SQLite] connected OK\n"));
  EXPECT_TRUE((*created)->Query("CREATE TABLE t (x)"));
  EXPECT_TRUE((*created)->Close());
  EXPECT_TRUE(log.Contains("[SQLite] closing connection\n"));
  // Creating again opens the existing file without emptying it, so the table made through the
  // adapter is still there.
  ASSERT_TRUE(CreateSQLiteDatabaseFile(fresh));
  EXPECT_EQ(testing::CountSqliteRows(fresh, "t"), 0) << "the table is still there";

  // CreateSQLiteDatabaseFile has no missing-file check of its own, so SQLite's message comes back
  // unwrapped.
  auto no_folder = CreateSQLiteDatabaseFile(home.path() + "/no/such/dir/x.db");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().message(), "unable to open database file");
  // "file:" URIs cannot ask for the file to be made behind the open's back.
  auto rwc = NewSQLiteAdapter("file:" + home.path() + "/by-uri.db?mode=rwc");
  ASSERT_FALSE(rwc);
  EXPECT_FALSE(std::filesystem::exists(home.path() + "/by-uri.db"));

  std::string with_nul = home.path() + "/a";
  with_nul.push_back('\0');
  with_nul += "b.db";
  // The NUL check runs before the missing-file check and before SQLite sees the path.
  auto nul = NewSQLiteAdapter(with_nul);
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().message(), "failed to open sqlite database: path contains a NUL byte");

  // "file:" URIs reach SQLite as URIs: here an in-memory database shared by the pool.
  auto uri = NewSQLiteAdapter("file:veltrano-uri-test?mode=memory&cache=shared");
  ASSERT_TRUE(uri) << uri.error().message();
  EXPECT_TRUE((*uri)->Query("CREATE TABLE m (x)"));
  EXPECT_TRUE((*uri)->Query("SELECT * FROM m"));
  EXPECT_FALSE(std::filesystem::exists("file:veltrano-uri-test?mode=memory&cache=shared"));
  EXPECT_TRUE((*uri)->Close());
}

TEST(SqliteConnect, QueriesAfterCloseFail) {
  testing::TempHome home;
  ASSERT_TRUE(CreateSQLiteDatabaseFile(home.path() + "/c.db"));
  auto adapter = NewSQLiteAdapter(home.path() + "/c.db");
  ASSERT_TRUE(adapter);
  ASSERT_TRUE((*adapter)->Close());
  // Close sets closed_, so Acquire refuses before a handle is opened, and Execute adds its "query
  // failed" prefix.
  auto r = (*adapter)->Query("SELECT 1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "query failed: database is closed");
}

}  // namespace
}  // namespace veltrano::db
