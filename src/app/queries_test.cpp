// The query editor's bound methods on every engine: running the user's own statements,
// their results, the row cap, cancelling, read-only connections, plans and the history.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "db/local.h"
#include "db/value_json.h"
#include "support/app_engine_test.h"

namespace veltrano::app {
namespace {

using testing::Engine;
using json::Json;
using namespace std::chrono_literals;

// The result as the page receives it.
Json AsJson(Result<db::StatementResult>& result) {
  // Encodes the result exactly as the bridge hands it to the page and parses that back, so tests
  // compare JSON keys rather than struct fields. It moves the value out, so it needs a successful
  // result and leaves it spent.
  json::JsonWriter w;
  EncodeJson(w, std::move(result).value());
  return Json::parse(std::move(w).str());
}

// Runs each test once per engine. The base fixture supplies the adapter db_, the App app_, its
// open session_, connection_id_ and the suffix_ that names this test's table and query ids.
class QueriesTest : public testing::AppEngineTest {
 protected:
  void SetUp() override {
    AppEngineTest::SetUp();
    // A skipped engine or a failed base setup returns before table_ is set, which leaves it empty.
    if (IsSkipped() || HasFatalFailure()) return;
    table_ = db_->QuoteIdentifier("items_" + suffix_);
  }

  void TearDown() override {
    // The drop's outcome is ignored because several tests never create the table, so the statement
    // fails there.
    if (db_) (void)db_->Query("DROP TABLE " + table_);
    AppEngineTest::TearDown();
  }

  // Every call reuses one query id. That only works because each run has ended, and freed its id,
  // before the next one starts.
  Result<db::StatementResult> Run(const std::string& sql, std::optional<int64_t> max_rows = std::nullopt) {
    return app_.RunQuery(session_, "q-" + suffix_, sql, max_rows);
  }

  // On failure the expectation is recorded and an empty Json is returned, so the caller's later
  // checks fail instead of reading a missing value.
  Json RunJson(const std::string& sql, std::optional<int64_t> max_rows = std::nullopt) {
    auto result = Run(sql, max_rows);
    EXPECT_TRUE(result) << sql << ": " << result.error().message();
    if (!result) return Json();
    return AsJson(result);
  }

  // A table items (id, name) with ids 1..rows named "item<id>".
  void MakeItems(int rows) {
    ASSERT_TRUE(db_->Query("CREATE TABLE " + table_ + " (id INTEGER NOT NULL, name VARCHAR(20))"));
    std::string insert = "INSERT INTO " + table_ + " (id, name) VALUES ";
    // Builds one multi-row insert; for rows = 2 it appends (1, 'item1'), (2, 'item2').
    for (int i = 1; i <= rows; ++i) insert += fmt::format("{}({}, 'item{}')", i > 1 ? ", " : "", i, i);
    ASSERT_TRUE(db_->Query(insert));
  }

  int64_t CountItems() {
    auto count = db_->Query("SELECT COUNT(*) AS n FROM " + table_);
    EXPECT_TRUE(count) << count.error().message();
    // Counted through db_ directly rather than RunQuery, so the count leaves no history entry. A
    // return of -1 marks a failed count.
    return count ? std::stoll(db::ValueText(count->cells[0])) : -1;
  }

  std::string table_;
};

TEST_P(QueriesTest, ResultsKeepColumnOrderDuplicateNamesTypesAndChangedRows) {
  // A statement with no result set gives empty columns and empty rows.
  Json created = RunJson("CREATE TABLE " + table_ + " (id INTEGER NOT NULL, name VARCHAR(20))");
  EXPECT_EQ(created["rows"], Json::array());
  EXPECT_EQ(created["columns"], Json::array());

  Json inserted = RunJson("INSERT INTO " + table_ + " (id, name) VALUES (1, 'a'), (2, 'b'), (3, NULL);");
  EXPECT_EQ(inserted["rowsAffected"], 3);
  EXPECT_EQ(inserted["rowCount"], 0);

  Json selected = RunJson("-- the editor's text, with a comment\nSELECT name, id, id AS name FROM " + table_ +
                          " ORDER BY id DESC");
  const std::string& integer = GetParam().integer_type;
  // SQLite reports the column's declared type, so its name column reads VARCHAR(20) rather than
  // the engine's usual varchar type.
  const std::string varchar = GetParam().name == "SQLite" ? "VARCHAR(20)" : GetParam().varchar_type;
  EXPECT_EQ(selected["columns"], Json::parse(R"([{"name":"name","type":")" + varchar + R"("},{"name":"id","type":")" +
                                             integer + R"("},{"name":"name","type":")" + integer + R"("}])"));
  // Columns stay in select order, and the repeated name keeps both columns. The NULL name of id 3
  // comes back as null.
  EXPECT_EQ(selected["rows"], Json::parse(R"([[null,3,3],["b",2,2],["a",1,1]])"));
  EXPECT_EQ(selected["rowCount"], 3);
  EXPECT_EQ(selected["rowsAffected"], 0);
  EXPECT_EQ(selected["truncated"], false);
  EXPECT_GE(selected["elapsedMs"].get<int64_t>(), 0);

  Json updated = RunJson("UPDATE " + table_ + " SET name = 'z' WHERE id >= 2");
  EXPECT_EQ(updated["rowsAffected"], 2);
  EXPECT_EQ(RunJson("SELECT 1 AS a, 'x' AS a")["rows"], Json::parse(R"([[1,"x"]])"));
}

// Both the empty text and the comment-only text split into no statements. 0 is left out of the
// row-limit cases because RunQuery treats it as the default cap.
TEST_P(QueriesTest, RefusalsAndEngineErrors) {
  struct Case {
    std::string sql;
    std::optional<int64_t> max_rows;
    std::string error;
  } const cases[] = {
      {"", std::nullopt, "nothing to run"},
      {"  -- only a comment\n/* and another */ ;", std::nullopt, "nothing to run"},
      {"SELECT 1; SELECT 2", std::nullopt, "run one statement at a time"},
      {"SELECT 1", -1, "row limit must be between 1 and 1,000,000"},
      {"SELECT 1", 1000001, "row limit must be between 1 and 1,000,000"},
  };
  for (const auto& c : cases) {
    auto result = Run(c.sql, c.max_rows);
    ASSERT_FALSE(result) << c.sql;
    EXPECT_EQ(result.error().message(), c.error) << c.sql;
  }
  auto engine_error = Run("SELEC 1");
  ASSERT_FALSE(engine_error);
  // Only the prefix is checked, because the engine's own message after it differs from engine to
  // engine.
  EXPECT_TRUE(engine_error.error().message().starts_with("query failed: ")) << engine_error.error().message();
  auto no_session = app_.RunQuery("no-such-session", "q", "SELECT 1");
  ASSERT_FALSE(no_session);
  EXPECT_EQ(no_session.error().message(), "session no-such-session not found");
  // A statement ended by a semicolon and followed by a comment is one statement.
  EXPECT_EQ(RunJson("SELECT 1 AS one; -- done")["rows"], Json::parse("[[1]]"));
}

TEST_P(QueriesTest, TheCapKeepsTheFirstRowsAndAChangeStillRunsWhole) {
  MakeItems(25);
  const std::string sql = "SELECT id FROM " + table_ + " ORDER BY id";
  struct Case {
    std::optional<int64_t> max_rows;
    size_t rows;
    bool truncated;
  } const cases[] = {{10, 10, true}, {24, 24, true}, {25, 25, false}, {26, 25, false}, {std::nullopt, 25, false},
                     {0, 25, false}};
  // With 25 rows, a cap below the count truncates. A cap equal to the count keeps all 25 without
  // the flag. No cap, or 0, falls back to the default of 10000. Since ids run 1..25 in order, the
  // last row shown equals the number of rows kept.
  for (const auto& c : cases) {
    Json result = RunJson(sql, c.max_rows);
    SCOPED_TRACE(c.max_rows.value_or(-1));
    ASSERT_EQ(result["rows"].size(), c.rows);
    EXPECT_EQ(result["rowCount"], c.rows);
    EXPECT_EQ(result["truncated"], c.truncated);
    EXPECT_EQ(result["rows"].back(), Json::array({static_cast<int>(c.rows)}));
  }
  // Rows past the cap of a change that returns rows are dropped, not the change itself.
  Json returned = RunJson("INSERT INTO " + table_ + " (id, name) VALUES (101, 'a'), (102, 'b'), (103, 'c'), " +
                              "(104, 'd'), (105, 'e') RETURNING id",
                          2);
  EXPECT_EQ(returned["rows"].size(), 2u);
  EXPECT_EQ(returned["truncated"], true);
  // 25 rows made plus 5 inserted. The change ran whole, though only 2 of its returned ids were
  // kept.
  EXPECT_EQ(CountItems(), 30);
  // The session goes on serving.
  EXPECT_EQ(RunJson("SELECT 7 AS seven")["rows"], Json::parse("[[7]]"));
}

TEST_P(QueriesTest, AReadOnlyConnectionRefusesChanges) {
  MakeItems(2);
  // After the connection is marked read-only, each change must be refused. The count and the rows
  // afterwards show that none of them ran.
  MarkReadOnly();
  for (const std::string& change : {"INSERT INTO " + table_ + " (id, name) VALUES (9, 'x')",
                                    "DELETE FROM " + table_, "DROP TABLE " + table_}) {
    auto refused = Run(change);
    EXPECT_FALSE(refused) << change;
  }
  EXPECT_EQ(CountItems(), 2);
  EXPECT_EQ(RunJson("SELECT id FROM " + table_ + " ORDER BY id")["rows"], Json::parse("[[1],[2]]"));
}

TEST_P(QueriesTest, ExplainShowsAPlanAndNeverWrites) {
  MakeItems(3);
  auto plan = app_.ExplainQuery(session_, "e1", "SELECT * FROM " + table_ + " WHERE id = 2");
  ASSERT_TRUE(plan) << plan.error().message();
  Json shown = AsJson(plan);
  EXPECT_GT(shown["rowCount"].get<int64_t>(), 0);
  EXPECT_FALSE(shown["columns"].empty());
  // Explaining a change shows its plan (MariaDB refuses even that in a read-only
  // transaction); a plan that would execute it (PostgreSQL's EXPLAIN ANALYZE, MariaDB's
  // ANALYZE) is refused by the read-only path.
  auto change_plan = app_.ExplainQuery(session_, "e2", "DELETE FROM " + table_);
  // The MySQL engine is left out of this check, since MariaDB refuses even the plan of a change
  // inside a read-only transaction.
  if (GetParam().name != "MySQL") {
    EXPECT_TRUE(change_plan) << change_plan.error().message();
  }
  for (const std::string& sql : {"DELETE FROM " + table_, "EXPLAIN ANALYZE DELETE FROM " + table_,
                                 "ANALYZE DELETE FROM " + table_}) {
    (void)app_.ExplainQuery(session_, "e2", sql);
    EXPECT_EQ(CountItems(), 3) << sql;
  }
  auto two = app_.ExplainQuery(session_, "e3", "SELECT 1; SELECT 2");
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().message(), "run one statement at a time");
  // Plans are not runs: the history holds none of them.
  EXPECT_TRUE(app_.ListQueryHistory(connection_id_)->empty());
}

// Four runs leave three entries, because the empty text is refused before any statement text
// exists and so nothing is recorded.
TEST_P(QueriesTest, HistoryRecordsEveryRunNewestFirst) {
  ASSERT_TRUE(Run("SELECT 1 AS one"));
  ASSERT_FALSE(Run("SELEC 2"));
  ASSERT_FALSE(Run("SELECT 3; SELECT 4;"));
  ASSERT_FALSE(Run(""));  // nothing to record
  auto history = app_.ListQueryHistory(connection_id_);
  ASSERT_TRUE(history) << history.error().message();
  ASSERT_EQ(history->size(), 3u);
  // Entries come newest first. A refused pair is recorded from the first statement's start to the
  // last one's end, so the trailing semicolon is dropped.
  EXPECT_EQ((*history)[0].Sql, "SELECT 3; SELECT 4");
  EXPECT_EQ((*history)[0].Error, "run one statement at a time");
  EXPECT_EQ((*history)[1].Sql, "SELEC 2");
  ASSERT_TRUE((*history)[1].Error.has_value());
  EXPECT_TRUE((*history)[1].Error->starts_with("query failed: "));
  EXPECT_EQ((*history)[2].Sql, "SELECT 1 AS one");
  EXPECT_FALSE((*history)[2].Error.has_value());
  EXPECT_EQ((*history)[2].RowCount, 1);

  // Deleting the middle entry by its Id leaves the other two.
  ASSERT_TRUE(app_.DeleteQueryHistoryEntry(connection_id_, (*history)[1].Id));
  EXPECT_EQ(app_.ListQueryHistory(connection_id_)->size(), 2u);
  ASSERT_TRUE(app_.ClearQueryHistory(connection_id_));
  EXPECT_TRUE(app_.ListQueryHistory(connection_id_)->empty());
}

// A statement that runs 30 seconds (SQLite's until it is interrupted), named by a marker so
// that the server's list of running statements finds exactly this one.
std::string SlowStatement(const std::string& type, const std::string& marker) {
  // The marker is the statement's last word, used as a column alias. SQLite's unbounded recursive
  // count never ends on its own.
  if (type == "postgres") return "SELECT pg_sleep(30) AS " + marker;
  if (type == "mysql") return "SELECT SLEEP(30) AS " + marker;
  return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) AS " + marker + " FROM n";
}

// Counts the server's active statements whose text ends in AS followed by the marker, leaving out
// the checking connection itself. SQLite has no such list and reads 0, and -1 marks a failed
// check.
int64_t RunningOnServer(db::DatabaseAdapter& db, const std::string& type, const std::string& marker) {
  std::string sql;
  if (type == "postgres") {
    sql = "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND pid <> pg_backend_pid() "
          "AND query LIKE '%AS " + marker + "'";
  } else if (type == "mysql") {
    sql = "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID <> CONNECTION_ID() "
          "AND INFO LIKE '%AS " + marker + "'";
  } else {
    return 0;
  }
  auto result = db.Query(sql);
  EXPECT_TRUE(result) << result.error().message();
  return result && result->RowCount() == 1 ? std::stoll(db::ValueText(result->cells[0])) : -1;
}

TEST_P(QueriesTest, CancelEndsTheRunOnTheServer) {
  const std::string type = login_.conn.Type;
  const std::string marker = "slow_" + suffix_;
  const std::string id = "run-" + suffix_;
  // The run blocks until it is cancelled, so it goes on its own thread while this one watches and
  // cancels.
  auto run = std::async(std::launch::async,
                        [&] { return app_.RunQuery(session_, id, SlowStatement(type, marker)); });
  if (type == "sqlite") {
    std::this_thread::sleep_for(300ms);
  } else {
    // Seen once is enough: PostgreSQL shows the statement active while it is described, and
    // idle for a moment before it runs. A cancel in that moment must still end it.
    int64_t seen = 0;
    // Polls up to 100 times at 50 ms, about 5 seconds, until the server lists the statement.
    for (int i = 0; i < 100 && (seen = RunningOnServer(*db_, type, marker)) == 0; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(seen, 1) << "the slow statement never showed up on the server";
  }
  // A second run under the same id is refused while the first holds it, before anything reaches
  // the server, and leaves no history entry.
  auto again = app_.RunQuery(session_, id, "SELECT 1");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "query " + id + " is already running");

  ASSERT_TRUE(app_.CancelQuery(id));
  ASSERT_EQ(run.wait_for(20s), std::future_status::ready) << "the statement was not ended";
  auto result = run.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "query cancelled");
  int64_t running = RunningOnServer(*db_, type, marker);
  // The server may need a moment after the cancel to drop the statement, so this polls for up to
  // about 5 seconds.
  for (int i = 0; i < 100 && running > 0; ++i) {
    std::this_thread::sleep_for(50ms);
    running = RunningOnServer(*db_, type, marker);
  }
  EXPECT_EQ(running, 0) << "the server still runs the statement";

  // Cancelling what has finished, or was never run, is no error; the id is free again.
  EXPECT_TRUE(app_.CancelQuery(id));
  EXPECT_TRUE(app_.CancelQuery("never-ran"));
  auto after = app_.RunQuery(session_, id, "SELECT 1 AS one");
  ASSERT_TRUE(after) << after.error().message();
  auto history = app_.ListQueryHistory(connection_id_);
  ASSERT_TRUE(history);
  // There are two entries: the cancelled run, now older at index 1, and the later SELECT. The
  // refused duplicate-id run left none.
  ASSERT_EQ(history->size(), 2u);
  EXPECT_EQ((*history)[1].Error, "query cancelled");
}

// Calls go by method name with their arguments as a JSON array in parameter order. A call that
// returns only a status answers with the text null.
TEST_P(QueriesTest, ThroughTheBridge) {
  shell::Bridge bridge;
  app_.Bind(bridge);
  auto call = [&](const char* method, Json args) { return bridge.Call(method, std::move(args)); };

  auto run = call("RunQuery", Json::array({session_, "b1", "SELECT 1 AS a, 2 AS a"}));
  ASSERT_EQ(run.kind, shell::CallOutcome::Kind::kOk) << run.text;
  // The answer's keys come in a fixed order: columns, rows, rowCount, rowsAffected, elapsedMs,
  // truncated. Because elapsedMs varies, the text is checked in pieces around it.
  EXPECT_TRUE(run.text.starts_with(R"({"columns":[{"name":"a","type":)")) << run.text;
  EXPECT_NE(run.text.find(R"("rows":[[1,2]],"rowCount":1,"rowsAffected":0,"elapsedMs":)"), std::string::npos)
      << run.text;
  EXPECT_TRUE(run.text.ends_with(R"(,"truncated":false})")) << run.text;
  // The optional row cap is passed as a fourth array element.
  auto capped = call("RunQuery", Json::array({session_, "b2", "SELECT 1 AS a", 5}));
  EXPECT_EQ(capped.kind, shell::CallOutcome::Kind::kOk) << capped.text;

  EXPECT_EQ(call("CancelQuery", Json::array({"b1"})).text, "null");
  auto explained = call("ExplainQuery", Json::array({session_, "b3", "SELECT 1"}));
  EXPECT_EQ(explained.kind, shell::CallOutcome::Kind::kOk) << explained.text;

  auto history = call("ListQueryHistory", Json::array({connection_id_}));
  ASSERT_EQ(history.kind, shell::CallOutcome::Kind::kOk) << history.text;
  Json entries = Json::parse(history.text);
  // b1 and b2 are runs and b3 is a plan, so there are two entries, with b2's statement newest at
  // index 0. ranAt is written in UTC, ending in Z.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["sql"], "SELECT 1 AS a");
  EXPECT_TRUE(entries[0]["error"].is_null());
  EXPECT_TRUE(entries[0]["ranAt"].get<std::string>().ends_with("Z"));

  // A saved tab comes back with the same id, title and sql, and deleting it empties the list
  // again.
  EXPECT_EQ(call("ListQueryTabs", Json::array({connection_id_})).text, "[]");
  EXPECT_EQ(call("SaveQueryTab", Json::array({connection_id_, {{"id", "t1"}, {"title", "Query 1"}, {"sql", "SELECT 1"}}}))
                .text,
            "null");
  EXPECT_EQ(call("ListQueryTabs", Json::array({connection_id_})).text,
            R"([{"id":"t1","title":"Query 1","sql":"SELECT 1"}])");
  EXPECT_EQ(call("DeleteQueryTab", Json::array({connection_id_, "t1"})).text, "null");
  EXPECT_EQ(call("ListQueryTabs", Json::array({connection_id_})).text, "[]");
  EXPECT_EQ(call("ClearQueryHistory", Json::array({connection_id_})).text, "null");
  EXPECT_EQ(call("ListQueryHistory", Json::array({connection_id_})).text, "[]");
}

// Creates one instance of every test for each engine in AllEngines, each named by EngineName.
INSTANTIATE_TEST_SUITE_P(Engines, QueriesTest, ::testing::ValuesIn(testing::AllEngines()), testing::EngineName);

}  // namespace
}  // namespace veltrano::app
