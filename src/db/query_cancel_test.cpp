// Ending a running statement through its context, on every engine: the call fails with
// "query cancelled" long before the statement would have ended, the server runs nothing
// more of it, and the adapter goes on serving.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "base/cancel.h"
#include "base/uuid.h"
#include "db/factory.h"
#include "support/engines.h"
#include "support/temp_home.h"

namespace veltrano::db {
namespace {

using testing::Engine;
using namespace std::chrono_literals;

// A statement that runs for 30 seconds or more (or, on SQLite, until it is interrupted),
// named by a marker so the server's list of running statements can find exactly this one.
// A read computes rather than sleeps: it may not call the sleep functions.
std::string SlowStatement(const std::string& type, const std::string& marker, bool read = false) {
  if (type == "postgres") {
    // A read waits on a table that another session holds locked (see HoldTableLocked).
    if (read) return "SELECT count(*) FROM " + marker + "_locked AS " + marker;
    return "SELECT pg_sleep(30) AS " + marker;
  }
  if (type == "mysql") {
    return "SELECT (SELECT COUNT(*) FROM seq_1_to_1000000 a, seq_1_to_1000000 b WHERE a.seq + b.seq = 7) AS " + marker;
  }
  return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) AS " + marker +
         " FROM n";
}

// How many statements carrying the marker the server is running now (none for SQLite,
// which has no server). The query itself is excluded: it names the marker too.
std::string RunningStatement(const std::string& type, const std::string& marker) {
  if (type == "postgres") {
    return "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND pid <> pg_backend_pid() "
           "AND query LIKE '%AS " + marker + "'";
  }
  if (type == "mysql") {
    return "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID <> CONNECTION_ID() "
           "AND INFO LIKE '%AS " + marker + "'";
  }
  return "";
}

class QueryCancelTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    auto login = GetParam().login(home_.path());
    if (!login) VELTRANO_SKIP_WITHOUT_SERVER() << testing::kNoServers;
    type_ = login->conn.Type;
    auto adapter = CreateAdapter(login->conn, login->password);
    ASSERT_TRUE(adapter) << adapter.error().message();
    db_ = std::move(adapter).value();
    auto id = NewUUIDv4();
    ASSERT_TRUE(id);
    marker_ = "slow_" + id->substr(0, 8);
  }
  void TearDown() override {
    if (db_) {
      EXPECT_TRUE(db_->Close());
    }
  }

  int64_t Running() {
    std::string sql = RunningStatement(type_, marker_);
    if (sql.empty()) return 0;
    auto result = db_->Query(sql);
    EXPECT_TRUE(result) << result.error().message();
    return result && result->RowCount() == 1 ? result->cells[0].as_int() : -1;
  }

  // Waits until the server reports the slow statement running (on SQLite: a moment, for
  // the statement to be well into its steps).
  void AwaitRunning() {
    if (RunningStatement(type_, marker_).empty()) {
      std::this_thread::sleep_for(300ms);
      return;
    }
    for (int i = 0; i < 100 && Running() == 0; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(Running(), 1) << "the slow statement never showed up on the server";
  }

  // The server ends a killed or cancelled statement on its own time (MariaDB shows it as
  // killed for a moment), so the check allows it a few seconds.
  int64_t RunningAfterCancel() {
    int64_t n = Running();
    for (int i = 0; i < 100 && n > 0; ++i) {
      std::this_thread::sleep_for(50ms);
      n = Running();
    }
    return n;
  }

  // PostgreSQL: a read may not call pg_sleep, so the slow read is one that waits for a lock.
  // Another session takes the table for the length of one statement (10 seconds); the read
  // then waits until the cancel ends it. Elsewhere nothing is needed.
  std::future<void> HoldTableLocked() {
    if (type_ != "postgres") return {};
    const std::string table = marker_ + "_locked";
    auto made = db_->Query("CREATE TABLE " + table + " (id integer)");
    EXPECT_TRUE(made) << made.error().message();
    auto login = GetParam().login(home_.path());
    auto holder = CreateAdapter(login->conn, login->password);
    EXPECT_TRUE(holder) << holder.error().message();
    std::shared_ptr<DatabaseAdapter> session = std::move(holder).value();
    auto held = std::async(std::launch::async, [session, table] {
      auto r = session->Query("DO $$BEGIN LOCK TABLE " + table + " IN ACCESS EXCLUSIVE MODE; PERFORM pg_sleep(10); END$$");
      EXPECT_TRUE(r) << r.error().message();
      EXPECT_TRUE(session->Query("DROP TABLE " + table));
      EXPECT_TRUE(session->Close());
    });
    std::this_thread::sleep_for(500ms);
    return held;
  }

  void ExpectUsable() {
    auto after = db_->Query("SELECT 1 AS one");
    ASSERT_TRUE(after) << after.error().message();
    EXPECT_EQ(after->cells[0].as_int(), 1);
  }

  testing::TempHome home_;
  std::string type_;
  std::string marker_;
  std::unique_ptr<DatabaseAdapter> db_;
};

TEST_P(QueryCancelTest, EndingTheContextEndsTheRunningStatement) {
  struct Case {
    const char* name;
    bool read_only;
  };
  for (const Case& c : {Case{"Query", false}, Case{"QueryReadOnly", true}}) {
    SCOPED_TRACE(c.name);
    auto root = CancelContext::NewRoot();
    auto turn = root->NewChild();
    std::future<void> held = c.read_only ? HoldTableLocked() : std::future<void>{};
    std::string sql = SlowStatement(type_, marker_, c.read_only);
    auto call = std::async(std::launch::async, [&] {
      return c.read_only ? db_->QueryReadOnly(*turn, sql) : db_->Query(*turn, sql);
    });
    AwaitRunning();
    turn->Cancel();
    // The statement would run 30 seconds (SQLite's without end); a call that comes back in
    // a fraction of that was ended, not finished.
    ASSERT_EQ(call.wait_for(20s), std::future_status::ready) << "the statement was not ended";
    auto result = call.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "query failed: query cancelled");
    EXPECT_EQ(RunningAfterCancel(), 0) << "the server still runs the statement";
    EXPECT_FALSE(root->Cancelled()) << "only the turn's own context ends";
    ExpectUsable();
    if (held.valid()) held.get();
  }
}

// A Stop pressed as the statement sets off: the server may not have begun it when the cancel
// arrives, and a server that drops such a cancel must be asked again.
TEST_P(QueryCancelTest, ACancelAsTheStatementStartsStillEndsIt) {
  for (int delay_ms : {0, 1, 2, 5, 10, 20}) {
    SCOPED_TRACE("cancelled after " + std::to_string(delay_ms) + " ms");
    auto turn = CancelContext::NewRoot();
    std::string sql = SlowStatement(type_, marker_);
    auto call = std::async(std::launch::async, [&] { return db_->Query(*turn, sql); });
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    turn->Cancel();
    ASSERT_EQ(call.wait_for(20s), std::future_status::ready) << "the statement was not ended";
    auto result = call.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "query failed: query cancelled");
    EXPECT_EQ(RunningAfterCancel(), 0) << "the server still runs the statement";
  }
  ExpectUsable();
}

TEST_P(QueryCancelTest, AnEndedContextRunsNothingAndALaterOneLeavesOtherCallsAlone) {
  auto ended = CancelContext::NewRoot();
  ended->Cancel();
  auto refused = db_->Query(*ended, "SELECT 1 AS one");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "query failed: query cancelled");

  // A statement that finished before its context ended keeps its result, and the end of
  // that context reaches no later statement on the same connections.
  auto turn = CancelContext::NewRoot();
  auto quick = db_->Query(*turn, "SELECT 2 AS two");
  ASSERT_TRUE(quick) << quick.error().message();
  EXPECT_EQ(quick->cells[0].as_int(), 2);
  turn->Cancel();
  ExpectUsable();
}

TEST_P(QueryCancelTest, TwoStatementsOneEnded) {
  // Two turns on one adapter: ending the first leaves the second's statement to finish.
  auto first = CancelContext::NewRoot();
  auto second = CancelContext::NewRoot();
  std::string sql = SlowStatement(type_, marker_);
  auto slow = std::async(std::launch::async, [&] { return db_->Query(*first, sql); });
  AwaitRunning();
  auto quick = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(100ms);
    return db_->Query(*second, "SELECT 3 AS three");
  });
  first->Cancel();
  ASSERT_EQ(slow.wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(slow.get());
  auto other = quick.get();
  ASSERT_TRUE(other) << other.error().message();
  EXPECT_EQ(other->cells[0].as_int(), 3);
}

INSTANTIATE_TEST_SUITE_P(Engines, QueryCancelTest, ::testing::ValuesIn(testing::AllEngines()), testing::EngineName);

}  // namespace
}  // namespace veltrano::db
