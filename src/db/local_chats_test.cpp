#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "db/local.h"
#include "support/temp_home.h"

namespace veltrano::db {
namespace {

using json::Json;

constexpr char kApiKey[] = "sk-must-never-be-saved-41f0";

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// The chat as the page sends it, with members the store must not keep (an API key among them).
Json PageChat(const std::string& id, int64_t connection_id, const std::string& label) {
  return Json::parse(R"({
    "id": ")" + id + R"(", "connectionId": )" + std::to_string(connection_id) + R"(, "label": ")" + label + R"(",
    "apiKey": "sk-must-never-be-saved-41f0", "provider": "openai",
    "usage": {"inputTokens": 1200, "outputTokens": 85, "contextWindow": 128000},
    "messages": [
      {"id": "m1", "role": "user", "parts": [{"type": "text", "text": "Which Customers ordered most?", "state": "done"}]},
      {"id": "m2", "role": "assistant", "model": "GPT-4o", "apiKey": "sk-must-never-be-saved-41f0", "parts": [
        {"type": "tool-run_query", "toolCallId": "call_1", "toolName": "run_query", "state": "output-available",
         "input": {"sql": "SELECT name, total FROM customers"}, "output": [{"name": "Ada", "total": 3}],
         "errorText": "", "headers": {"authorization": "Bearer sk-must-never-be-saved-41f0"}},
        {"type": "tool-run_mutation", "toolCallId": "call_2", "toolName": "run_mutation", "state": "error",
         "input": {"sql": "DELETE FROM orders"}, "output": null, "errorText": "skipped by user"},
        {"type": "text", "text": "Ada ordered the most.", "state": "streaming"}]},
      {"id": "m3", "role": "assistant", "model": "GPT-4o", "stopped": true,
       "parts": [{"type": "text", "text": "Half an ans", "state": "streaming"}]}
    ]})");
}

SavedChat Decoded(const Json& page) {
  SavedChat chat;
  EXPECT_EQ(DecodeJson(page, chat), "");
  return chat;
}

Json Encoded(const SavedChat& chat) {
  json::JsonWriter w;
  EncodeJson(w, chat);
  return Json::parse(w.str());
}

class SavedChatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = NewLocalDB();
    ASSERT_TRUE(opened) << opened.error().message();
    store_ = std::move(opened).value();
    first_ = AddConnection("shop");
    second_ = AddConnection("warehouse");
  }
  int64_t AddConnection(const std::string& name) {
    ConnectionInput in;
    in.Name = name;
    in.Type = "sqlite";
    in.Database = "/tmp/" + name + ".db";
    auto created = store_->Create(in, "");
    EXPECT_TRUE(created) << created.error().message();
    return created ? created->ID : 0;
  }
  SavedChat Save(const Json& page) {
    auto saved = store_->SaveChat(Decoded(page));
    EXPECT_TRUE(saved) << saved.error().message();
    return saved ? *saved : SavedChat{};
  }
  std::vector<std::string> ListedIds(int64_t connection_id, const std::string& search = "") {
    auto list = store_->ListChats(connection_id, search);
    EXPECT_TRUE(list) << list.error().message();
    std::vector<std::string> ids;
    if (list) {
      for (const auto& summary : *list) ids.push_back(summary.Id);
    }
    return ids;
  }
  std::string StorePath() const { return home_.data_dir() + "/veltrano.db"; }

  testing::TempHome home_;
  std::unique_ptr<LocalDB> store_;
  int64_t first_ = 0;
  int64_t second_ = 0;
};

TEST_F(SavedChatsTest, SavesAndLoadsAChatWholeWithoutForeignMembers) {
  SavedChat saved = Save(PageChat("chat-a", first_, "Top customers"));
  EXPECT_GT(saved.CreatedAt, 0);
  EXPECT_EQ(saved.CreatedAt, saved.UpdatedAt);

  auto loaded = store_->LoadChat("chat-a");
  ASSERT_TRUE(loaded && loaded->has_value());
  Json expected = PageChat("chat-a", first_, "Top customers");
  expected.erase("apiKey");
  expected.erase("provider");
  expected["messages"][1].erase("apiKey");
  expected["messages"][1]["parts"][0].erase("headers");
  expected["createdAt"] = saved.CreatedAt;
  expected["updatedAt"] = saved.UpdatedAt;
  EXPECT_EQ(Encoded(**loaded), expected) << Encoded(**loaded).dump(2);

  // Neither the row nor anything else in the files holds the key.
  ASSERT_TRUE(store_->Close());
  for (const char* file : {"/veltrano.db", "/veltrano.db-wal"}) {
    EXPECT_EQ(ReadWholeFile(home_.data_dir() + file).find(kApiKey), std::string::npos) << file;
  }
}

TEST_F(SavedChatsTest, ASecondSaveReplacesTheChatAndKeepsItsCreationTime) {
  SavedChat first = Save(PageChat("chat-a", first_, "Top customers"));
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Json page = PageChat("chat-a", first_, "Top customers, by year");
  page["messages"].push_back(Json::parse(R"({"id": "m4", "role": "user", "parts": [{"type": "text", "text": "and 2024?"}]})"));
  page.erase("usage");
  SavedChat second = Save(page);
  EXPECT_EQ(second.CreatedAt, first.CreatedAt);
  EXPECT_GT(second.UpdatedAt, first.UpdatedAt);

  auto loaded = store_->LoadChat("chat-a");
  ASSERT_TRUE(loaded && loaded->has_value());
  EXPECT_EQ((*loaded)->Label, "Top customers, by year");
  EXPECT_EQ((*loaded)->Messages.size(), 4u);
  EXPECT_FALSE((*loaded)->Usage.has_value());
  EXPECT_EQ(ListedIds(first_), std::vector<std::string>{"chat-a"});
}

TEST_F(SavedChatsTest, RefusesChatsOfMissingConnectionsAndIdsOfAnotherConnection) {
  struct Case {
    Json page;
    const char* message;
  } cases[] = {
      {PageChat("chat-x", 999, "x"), "connection 999 not found"},
      {PageChat("chat-a", second_, "moved"), "chat chat-a belongs to another connection"},
      {PageChat("", first_, "no id"), "chat id is required"},
  };
  Save(PageChat("chat-a", first_, "Top customers"));
  for (const Case& c : cases) {
    auto saved = store_->SaveChat(Decoded(c.page));
    ASSERT_FALSE(saved) << c.message;
    EXPECT_EQ(saved.error().message(), c.message);
  }
  EXPECT_EQ((*store_->LoadChat("chat-a"))->Label, "Top customers");
}

// A tool output above the limit is kept shortened with a note; rows stay rows.
TEST_F(SavedChatsTest, ToolOutputsAboveTheLimitAreKeptShortenedWithANote) {
  Json rows = Json::array();
  for (int i = 0; i < 12000; ++i) rows.push_back({{"id", i}, {"payload", std::string(100, 'x')}});
  std::string text(1536 * 1024, 'a');
  text.replace(kMaxSavedToolOutput - 1, 2, "\xC3\xA9");  // a two-byte character across the cut
  Json small = Json::array({{{"id", 1}}});

  Json page = PageChat("big", first_, "Big results");
  Json& parts = page["messages"][1]["parts"];
  parts[0]["output"] = rows;
  parts[1]["output"] = text;
  parts[1]["state"] = "output-available";
  parts.push_back({{"type", "tool-list_tables"}, {"toolCallId", "call_3"}, {"toolName", "list_tables"},
                   {"state", "output-available"}, {"input", Json::object()}, {"output", small}});
  Save(page);

  auto loaded = store_->LoadChat("big");
  ASSERT_TRUE(loaded && loaded->has_value());
  const auto& kept = (*loaded)->Messages[1].Parts;

  ASSERT_TRUE(kept[0].Output.is_array());
  size_t kept_rows = kept[0].Output.size();
  EXPECT_GT(kept_rows, 8000u);
  EXPECT_LT(kept_rows, rows.size());
  EXPECT_LE(kept[0].Output.dump().size(), kMaxSavedToolOutput);
  EXPECT_EQ(kept[0].Output.back(), rows[kept_rows - 1]);
  EXPECT_EQ(kept[0].OutputNote,
            fmt::format("Output shortened when the chat was saved: the first {} of 12000 rows are kept ({:.1f} MB in "
                        "all, above the 1 MB limit).",
                        kept_rows, static_cast<double>(rows.dump().size()) / (1024 * 1024)));

  ASSERT_TRUE(kept[1].Output.is_string());
  EXPECT_EQ(kept[1].Output.get<std::string>(), text.substr(0, kMaxSavedToolOutput - 1));
  EXPECT_EQ(kept[1].OutputNote, "Output shortened when the chat was saved: the first 1 MB of 1.5 MB is kept.");

  EXPECT_EQ(kept[3].Output, small);
  EXPECT_EQ(kept[3].OutputNote, "");
  // The note reaches the page with the part.
  EXPECT_EQ(Encoded(**loaded)["messages"][1]["parts"][1]["outputNote"], kept[1].OutputNote);
}

TEST_F(SavedChatsTest, ListsAConnectionsChatsNewestFirstAndSearchesLabelsAndTexts) {
  Save(PageChat("old", first_, "Top customers"));
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  Json other = PageChat("new", first_, "Stock levels");
  other["messages"][0]["parts"][0]["text"] = "How many Widgets are left?";
  Save(other);
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  Save(PageChat("elsewhere", second_, "Top customers"));

  struct Case {
    const char* search;
    std::vector<std::string> ids;
  } cases[] = {
      {"", {"new", "old"}},
      {"top CUSTOMERS", {"old"}},
      {"widgets", {"new"}},
      {"ada ordered", {"new", "old"}},  // an assistant text both share
      {"select name", {}},              // tool inputs are not searched
      {"nothing like this", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ListedIds(first_, c.search), c.ids) << c.search;

  // Saving the old chat again makes it the newest.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  Save(PageChat("old", first_, "Top customers"));
  EXPECT_EQ(ListedIds(first_), (std::vector<std::string>{"old", "new"}));
  auto list = store_->ListChats(first_, "");
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)[0].MessageCount, 3);
  EXPECT_EQ((*list)[0].Label, "Top customers");
  EXPECT_TRUE(ListedIds(12345).empty());
}

TEST_F(SavedChatsTest, DeletesAChatAndAConnectionsChatsGoWithIt) {
  Save(PageChat("a1", first_, "one"));
  Save(PageChat("a2", first_, "two"));
  Save(PageChat("b1", second_, "three"));

  ASSERT_TRUE(store_->DeleteChat("a1"));
  EXPECT_FALSE(store_->LoadChat("a1")->has_value());
  Status again = store_->DeleteChat("a1");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "chat a1 not found");

  ASSERT_TRUE(store_->Delete(first_));
  EXPECT_FALSE(store_->LoadChat("a2")->has_value());
  EXPECT_TRUE(ListedIds(first_).empty());
  EXPECT_EQ(ListedIds(second_), std::vector<std::string>{"b1"});
}

// Two chats saved over and over at the same time each end as their own last save.
TEST_F(SavedChatsTest, ConcurrentSavesOfTwoChatsKeepEachWhole) {
  constexpr int kRounds = 40;
  auto saver = [&](std::string id, int64_t connection_id) {
    for (int round = 1; round <= kRounds; ++round) {
      Json page = PageChat(id, connection_id, id + " round " + std::to_string(round));
      for (int i = 0; i < round % 5; ++i) page["messages"].push_back(page["messages"][0]);
      auto saved = store_->SaveChat(Decoded(page));
      ASSERT_TRUE(saved) << saved.error().message();
    }
  };
  std::thread one(saver, "chat-one", first_);
  std::thread two(saver, "chat-two", second_);
  one.join();
  two.join();
  for (auto [id, connection_id] : {std::pair<std::string, int64_t>{"chat-one", first_}, {"chat-two", second_}}) {
    auto loaded = store_->LoadChat(id);
    ASSERT_TRUE(loaded && loaded->has_value()) << id;
    EXPECT_EQ((*loaded)->Label, id + " round " + std::to_string(kRounds));
    EXPECT_EQ((*loaded)->ConnectionId, connection_id);
    EXPECT_EQ((*loaded)->Messages.size(), 3u + kRounds % 5);
  }
}

TEST_F(SavedChatsTest, SettingsAreKeptReplacedAndCleared) {
  EXPECT_FALSE(store_->GetSetting("custom.baseUrl")->has_value());
  ASSERT_TRUE(store_->SetSetting("custom.baseUrl", "http://127.0.0.1:8080/v1"));
  ASSERT_TRUE(store_->SetSetting("custom.baseUrl", "http://127.0.0.1:9090/v1"));
  EXPECT_EQ(store_->GetSetting("custom.baseUrl")->value_or(""), "http://127.0.0.1:9090/v1");
  ASSERT_TRUE(store_->SetSetting("custom.baseUrl", ""));
  EXPECT_FALSE(store_->GetSetting("custom.baseUrl")->has_value());
}

// A store file of the previous version (read-only connections, no chats) opens with its
// connections as they were, gains the new tables, and keeps what is saved in them.
TEST(SavedChatsUpgrade, ThePreviousVersionsFileIsUpgradedInPlaceWithItsRowsKept) {
  testing::TempHome home;
  std::filesystem::create_directories(home.data_dir());
  std::string path = home.data_dir() + "/veltrano.db";
  auto raw_exec = [&](const char* sql) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(raw, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(raw);
  };
  raw_exec(R"(
    PRAGMA journal_mode=WAL;
    CREATE TABLE user_connections (
      id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, type TEXT NOT NULL, host TEXT, port INTEGER,
      database TEXT, username TEXT, password_key TEXT, connection_string TEXT, ssl INTEGER DEFAULT 0,
      metadata TEXT, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL,
      read_only INTEGER NOT NULL DEFAULT 0);
    INSERT INTO user_connections (name, type, database, password_key, read_only, created_at, updated_at)
      VALUES ('Sample', 'sqlite', '/data/sample.db', 'iv:tag:ct', 0, 1700000000000, 1700000000000),
             ('Prod', 'postgres', 'shop', 'iv2:tag2:ct2', 1, 1700000000001, 1700000000002);
    PRAGMA user_version = 1;)");
  {
    auto store = NewLocalDB();
    ASSERT_TRUE(store) << store.error().message();
    auto list = (*store)->List();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].Name, "Sample");
    EXPECT_FALSE((*list)[0].ReadOnly);
    EXPECT_EQ((*list)[1].Name, "Prod");
    EXPECT_EQ((*list)[1].PasswordKey, "iv2:tag2:ct2");
    EXPECT_TRUE((*list)[1].ReadOnly);
    EXPECT_EQ((*list)[1].UpdatedAt, 1700000000002);
    ASSERT_TRUE((*store)->SaveChat(Decoded(PageChat("kept", (*list)[1].ID, "Across restarts"))));
  }
  auto reopened = NewLocalDB();
  ASSERT_TRUE(reopened) << reopened.error().message();
  EXPECT_EQ((*reopened)->List()->size(), 2u);
  auto chat = (*reopened)->LoadChat("kept");
  ASSERT_TRUE(chat && chat->has_value());
  EXPECT_EQ((*chat)->Label, "Across restarts");
  EXPECT_EQ((*chat)->Messages.size(), 3u);
}

}  // namespace
}  // namespace veltrano::db
