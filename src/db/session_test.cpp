/*
 * Tests SessionManager with real SQLite adapters opened on database files in a temporary home, so
 * closing is observed through the adapter itself. They cover storing, looking up, replacing and
 * closing one session, the log lines each step writes, a second close that fails quietly, two
 * threads racing to close one session, and CloseAll closing each adapter once.
 */
#include "db/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "db/sqlite/sqlite_adapter.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace veltrano::db {
namespace {

class SessionManagerTest : public ::testing::Test {
 protected:
  // Creates a fresh database file named after name and wraps its adapter in a shared_ptr, so the
  // test and the manager can hold it together; a failed create or open is recorded as a test
  // failure.
  std::shared_ptr<DatabaseAdapter> Open(const std::string& name) {
    EXPECT_TRUE(CreateSQLiteDatabaseFile(home_.path() + "/" + name + ".db"));
    auto adapter = NewSQLiteAdapter(home_.path() + "/" + name + ".db");
    EXPECT_TRUE(adapter) << adapter.error().message();
    return std::shared_ptr<DatabaseAdapter>(std::move(adapter).value());
  }
  // A closed adapter fails even this trivial query, which is how the tests tell closed from open.
  static bool Works(DatabaseAdapter& adapter) { return static_cast<bool>(adapter.Query("SELECT 1")); }

  testing::TempHome home_;
  SessionManager sessions_;
};

TEST_F(SessionManagerTest, StoreGetAndClose) {
  testing::LogCapture log;
  auto first = Open("a");
  sessions_.Store("s1", first);
  EXPECT_TRUE(log.Contains("[SessionManager] Stored session s1\n"));
  EXPECT_EQ(sessions_.Get("s1"), first);
  EXPECT_EQ(sessions_.Get("nope"), nullptr);

  // Storing under a taken id replaces the adapter without closing it.
  auto second = Open("b");
  sessions_.Store("s1", second);
  EXPECT_EQ(sessions_.Get("s1"), second);
  // The replaced adapter was not closed, so it still answers; the manager no longer holds it, so
  // the test closes it itself.
  EXPECT_TRUE(Works(*first));
  EXPECT_TRUE(first->Close());

  ASSERT_TRUE(sessions_.Close("s1"));
  EXPECT_TRUE(log.Contains("[SessionManager] Closed session s1\n"));
  EXPECT_EQ(sessions_.Get("s1"), nullptr);
  EXPECT_FALSE(Works(*second));  // closed with its session

  // A fresh capture from here on shows that the failing second Close logs nothing, because it
  // returns before its log line.
  testing::LogCapture quiet;
  auto again = sessions_.Close("s1");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "session s1 not found");
  EXPECT_FALSE(quiet.Contains("[SessionManager]"));
}

// Each round stores a new session and races two threads to close it; since extract runs under the
// lock, exactly one thread finds the entry and the other gets "not found". Twenty rounds give the
// race more chances to go wrong.
TEST_F(SessionManagerTest, TwoSimultaneousClosesCloseOnce) {
  for (int round = 0; round < 20; ++round) {
    std::string id = "s" + std::to_string(round);
    sessions_.Store(id, Open(id));
    std::atomic<int> closed{0}, not_found{0};
    auto close = [&] {
      auto result = sessions_.Close(id);
      if (result) {
        ++closed;
      } else if (result.error().message() == "session " + id + " not found") {
        ++not_found;
      }
    };
    std::thread a(close), b(close);
    a.join();
    b.join();
    EXPECT_EQ(closed.load(), 1);
    EXPECT_EQ(not_found.load(), 1);
  }
}

TEST_F(SessionManagerTest, CloseAllClosesEverySessionOnce) {
  std::vector<std::shared_ptr<DatabaseAdapter>> adapters;
  for (const char* id : {"x", "y", "z"}) {
    adapters.push_back(Open(id));
    sessions_.Store(id, adapters.back());
  }
  testing::LogCapture log;
  sessions_.CloseAll();
  EXPECT_TRUE(log.Contains("[SessionManager] All sessions closed\n"));
  for (const char* id : {"x", "y", "z"}) EXPECT_EQ(sessions_.Get(id), nullptr);
  for (const auto& adapter : adapters) EXPECT_FALSE(Works(*adapter));
  // Each adapter was closed exactly once: three close lines.
  size_t count = 0;
  // One "[SQLite] closing connection" line per close, so three lines mean no adapter was closed
  // twice.
  for (const auto& line : log.lines()) count += line.find("[SQLite] closing connection") != std::string::npos;
  EXPECT_EQ(count, 3u);
  sessions_.CloseAll();  // nothing left: harmless
}

}  // namespace
}  // namespace veltrano::db
