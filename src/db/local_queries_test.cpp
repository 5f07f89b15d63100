// The query editor's history and tabs in the connection store, and the upgrade that adds
// them to a store of the previous version.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "db/local.h"
#include "support/sqlite_file.h"
#include "support/temp_home.h"

namespace veltrano::db {
namespace {

// Gives each connection a distinct name and database path built from the name.
ConnectionInput SqliteInput(std::string name) {
  ConnectionInput in;
  in.Name = std::move(name);
  in.Type = "sqlite";
  in.Database = "/data/" + in.Name + ".db";
  return in;
}

// Fixed timings and counts let tests compare every field after a round trip; RanAt and Id are left
// for the store to fill.
QueryHistoryEntry Ran(std::string sql, std::optional<std::string> error = std::nullopt) {
  QueryHistoryEntry entry;
  entry.Sql = std::move(sql);
  entry.ElapsedMs = 12;
  entry.RowCount = 3;
  entry.RowsAffected = 1;
  entry.Error = std::move(error);
  return entry;
}

std::vector<std::string> Sqls(const std::vector<QueryHistoryEntry>& list) {
  std::vector<std::string> out;
  for (const auto& entry : list) out.push_back(entry.Sql);
  return out;
}

// Each test gets two connections, a_ and b_, so per-connection separation can be checked.
class QueryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = NewLocalDB();
    ASSERT_TRUE(store) << store.error().message();
    store_ = std::move(store).value();
    auto a = store_->Create(SqliteInput("a"), "");
    auto b = store_->Create(SqliteInput("b"), "");
    ASSERT_TRUE(a && b);
    a_ = a->ID;
    b_ = b->ID;
  }

  // Declared before store_, so it is destroyed after the store is.
  testing::TempHome home_;
  std::unique_ptr<LocalDB> store_;
  int64_t a_ = 0;
  int64_t b_ = 0;
};

TEST_F(QueryStoreTest, HistoryIsPerConnectionNewestFirst) {
  auto first = store_->AddQueryHistory(a_, Ran("SELECT 1"));
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_GT(first->Id, 0);
  // The store sets RanAt from the clock, so only a lower bound is checked.
  EXPECT_GT(first->RanAt, 1700000000000);
  // A failing query is recorded with its error text.
  ASSERT_TRUE(store_->AddQueryHistory(a_, Ran("SELEC 2", "query failed: syntax error")));
  ASSERT_TRUE(store_->AddQueryHistory(b_, Ran("SELECT 'b'")));

  auto list = store_->ListQueryHistory(a_);
  ASSERT_TRUE(list) << list.error().message();
  // The second entry is listed first, and b_'s entry is absent.
  EXPECT_EQ(Sqls(*list), (std::vector<std::string>{"SELEC 2", "SELECT 1"}));
  EXPECT_EQ((*list)[0].Error, "query failed: syntax error");
  EXPECT_FALSE((*list)[1].Error.has_value());
  EXPECT_EQ((*list)[1].Id, first->Id);
  EXPECT_EQ((*list)[1].RanAt, first->RanAt);
  EXPECT_EQ((*list)[1].ElapsedMs, 12);
  EXPECT_EQ((*list)[1].RowCount, 3);
  EXPECT_EQ((*list)[1].RowsAffected, 1);

  // Deleting takes only the named entry of the named connection.
  ASSERT_TRUE(store_->DeleteQueryHistoryEntry(b_, first->Id));
  // a_'s entry named through b_ matched nothing, so a_ still has both entries.
  EXPECT_EQ(store_->ListQueryHistory(a_)->size(), 2u);
  ASSERT_TRUE(store_->DeleteQueryHistoryEntry(a_, first->Id));
  EXPECT_EQ(Sqls(*store_->ListQueryHistory(a_)), (std::vector<std::string>{"SELEC 2"}));
  // An id that never existed still succeeds.
  ASSERT_TRUE(store_->DeleteQueryHistoryEntry(a_, 999999));

  ASSERT_TRUE(store_->ClearQueryHistory(a_));
  EXPECT_TRUE(store_->ListQueryHistory(a_)->empty());
  // Clearing a_ leaves b_'s entry in place.
  EXPECT_EQ(store_->ListQueryHistory(b_)->size(), 1u);

  // History cannot be added for an unknown connection.
  auto orphan = store_->AddQueryHistory(424242, Ran("SELECT 1"));
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().message(), "connection 424242 not found");
}

// With K = kMaxQueryHistory, writing K+3 entries should leave only the newest K.
TEST_F(QueryStoreTest, HistoryKeepsTheNewestTenThousandOfEachConnection) {
  // Written first and on another connection, so a trim that ignored the connection would remove
  // it.
  ASSERT_TRUE(store_->AddQueryHistory(b_, Ran("other connection")));
  for (int64_t i = 1; i <= kMaxQueryHistory + 3; ++i) {
    ASSERT_TRUE(store_->AddQueryHistory(a_, Ran("SELECT " + std::to_string(i))));
  }
  auto list = store_->ListQueryHistory(a_);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), static_cast<size_t>(kMaxQueryHistory));
  EXPECT_EQ(list->front().Sql, "SELECT " + std::to_string(kMaxQueryHistory + 3));
  // The trim removed SELECT 1 to 3, so SELECT 4 is the oldest kept.
  EXPECT_EQ(list->back().Sql, "SELECT 4");
  EXPECT_EQ(Sqls(*store_->ListQueryHistory(b_)), (std::vector<std::string>{"other connection"}));
}

TEST_F(QueryStoreTest, TabsKeepTheirPlaceAndGoWithTheirConnection) {
  ASSERT_TRUE(store_->SaveQueryTab(a_, {"t1", "Query 1", "SELECT 1"}));
  ASSERT_TRUE(store_->SaveQueryTab(a_, {"t2", "Query 2", ""}));
  // Tab ids are unique per connection, so b_ can reuse t1.
  ASSERT_TRUE(store_->SaveQueryTab(b_, {"t1", "Query 1", "SELECT 'b'"}));
  // A later save of the first tab replaces its text and keeps its place.
  ASSERT_TRUE(store_->SaveQueryTab(a_, {"t1", "Renamed", "SELECT 11"}));
  // t1 and t2 hold positions 1 and 2, so t3 gets 3.
  ASSERT_TRUE(store_->SaveQueryTab(a_, {"t3", "Query 3", "SELECT 3"}));

  auto tabs = store_->ListQueryTabs(a_);
  ASSERT_TRUE(tabs) << tabs.error().message();
  ASSERT_EQ(tabs->size(), 3u);
  EXPECT_EQ((*tabs)[0].Id, "t1");
  EXPECT_EQ((*tabs)[0].Title, "Renamed");
  EXPECT_EQ((*tabs)[0].Sql, "SELECT 11");
  EXPECT_EQ((*tabs)[1].Id, "t2");
  EXPECT_EQ((*tabs)[2].Id, "t3");
  EXPECT_EQ((*store_->ListQueryTabs(b_))[0].Sql, "SELECT 'b'");

  ASSERT_TRUE(store_->DeleteQueryTab(a_, "t2"));
  // Deleting an unknown tab succeeds.
  ASSERT_TRUE(store_->DeleteQueryTab(a_, "never-saved"));
  EXPECT_EQ(store_->ListQueryTabs(a_)->size(), 2u);
  EXPECT_EQ(store_->SaveQueryTab(a_, {"", "x", "y"}).error().message(), "tab id is required");
  EXPECT_EQ(store_->SaveQueryTab(424242, {"t", "x", "y"}).error().message(), "connection 424242 not found");

  // Deleting a connection deletes its tabs and history with it.
  ASSERT_TRUE(store_->AddQueryHistory(a_, Ran("SELECT 1")));
  // The cascade also clears a_'s history and tabs, while b_'s tab stays.
  ASSERT_TRUE(store_->Delete(a_));
  EXPECT_TRUE(store_->ListQueryTabs(a_)->empty());
  EXPECT_TRUE(store_->ListQueryHistory(a_)->empty());
  EXPECT_EQ(store_->ListQueryTabs(b_)->size(), 1u);
}

// Opening a file at user_version 2 must run the later step, keep old rows and settings, and make
// history and tabs usable.
TEST(QueryStoreUpgrade, AStoreOfThePreviousVersionGainsHistoryAndTabs) {
  testing::TempHome home;
  ASSERT_TRUE(files::MkdirAll(home.data_dir(), 0700));
  const std::string path = home.data_dir() + "/veltrano.db";
  // Version 2, as the previous program left it: connections, settings and saved chats.
  testing::ExecSqliteFile(path, R"(
    PRAGMA journal_mode=WAL;
    CREATE TABLE user_connections (
      id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, type TEXT NOT NULL, host TEXT, port INTEGER,
      database TEXT, username TEXT, password_key TEXT, connection_string TEXT, ssl INTEGER DEFAULT 0,
      metadata TEXT, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL,
      read_only INTEGER NOT NULL DEFAULT 0);
    CREATE TABLE app_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
    CREATE TABLE saved_chats (
      id TEXT PRIMARY KEY, connection_id INTEGER NOT NULL REFERENCES user_connections (id) ON DELETE CASCADE,
      label TEXT NOT NULL, messages TEXT NOT NULL, usage TEXT NOT NULL DEFAULT '', search_text TEXT NOT NULL,
      message_count INTEGER NOT NULL, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
    CREATE INDEX saved_chats_by_connection ON saved_chats (connection_id, updated_at);
    INSERT INTO user_connections (name, type, database, read_only, created_at, updated_at)
      VALUES ('Prod', 'postgres', 'shop', 1, 1700000000000, 1700000000000);
    INSERT INTO app_settings VALUES ('custom', '{}');
    PRAGMA user_version = 2;)");

  // Opening runs the missing upgrade steps on the prepared file.
  auto store = NewLocalDB();
  ASSERT_TRUE(store) << store.error().message();
  auto list = (*store)->List();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  // The read_only value written into the old file survives the upgrade.
  EXPECT_TRUE((*list)[0].ReadOnly);
  EXPECT_EQ(*(*store)->GetSetting("custom"), "{}");
  const int64_t id = (*list)[0].ID;
  ASSERT_TRUE((*store)->AddQueryHistory(id, Ran("SELECT 1")));
  ASSERT_TRUE((*store)->SaveQueryTab(id, {"t", "Query 1", "SELECT 1"}));
  // Closing and reopening checks that the new rows were committed to the file.
  ASSERT_TRUE((*store)->Close());

  auto reopened = NewLocalDB();
  ASSERT_TRUE(reopened) << reopened.error().message();
  EXPECT_EQ(Sqls(*(*reopened)->ListQueryHistory(id)), (std::vector<std::string>{"SELECT 1"}));
  EXPECT_EQ((*reopened)->ListQueryTabs(id)->size(), 1u);
}

// Covers the JSON form of history entries and tabs: encoding a filled entry, encoding an empty
// list, and decoding tabs with their errors.
TEST(QueryRecords, Json) {
  QueryHistoryEntry entry = Ran("SELECT 'é'", "boom");
  entry.Id = 7;
  entry.RanAt = 1700000000123;
  json::JsonWriter w;
  EncodeJson(w, std::vector<QueryHistoryEntry>{entry});
  // RanAt is written as an ISO time text, not as the stored millisecond count.
  EXPECT_EQ(std::move(w).str(),
            "[{\"id\":7,\"sql\":\"SELECT 'é'\",\"ranAt\":\"2023-11-14T22:13:20.123Z\",\"elapsedMs\":12,"
            "\"rowCount\":3,\"rowsAffected\":1,\"error\":\"boom\"}]");
  json::JsonWriter empty;
  EncodeJson(empty, std::vector<QueryTab>{});
  EXPECT_EQ(std::move(empty).str(), "[]");

  QueryTab tab;
  // Keys in differing case are accepted and the unknown key is ignored; an empty string means
  // success.
  EXPECT_EQ(DecodeJson(json::Json::parse(R"({"ID":"q1","Title":"Query 1","sql":"SELECT 1","extra":1})"), tab), "");
  EXPECT_EQ(tab.Id, "q1");
  EXPECT_EQ(tab.Title, "Query 1");
  EXPECT_EQ(tab.Sql, "SELECT 1");
  // A missing id is reported against the field.
  EXPECT_EQ(DecodeJson(json::Json::parse(R"({"title":"x"})"), tab), "field id: a tab needs an id");
  EXPECT_EQ(DecodeJson(json::Json::parse(R"({"id":1})"), tab), "field id: expected a string");
  // A non-object input fails before any field is read.
  EXPECT_EQ(DecodeJson(json::Json::parse("[]"), tab), "expected an object");
}

}  // namespace
}  // namespace veltrano::db
