// Faults from outside the program: the process killed in the middle of writing, and a data
// folder whose disk is full. Whatever the program acknowledged must be there afterwards, and
// the files it keeps must stay readable.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <thread>
#include <unordered_set>

#include "agent/approval.h"
#include "agent/loop.h"
#include "agent/provider/provider.h"
#include "app/app.h"
#include "crypto/crypto.h"
#include "db/local.h"
#include "base/json.h"
#include "support/db_servers.h"
#include "support/engines.h"
#include "support/fake_context.h"
#include "support/fake_provider.h"
#include "support/private_servers.h"
#include "support/process.h"
#include "support/temp_home.h"

namespace veltrano {
namespace {

// A server connection's fields as the page sends them. (Designated initializers that leave
// out later fields trip GCC's missing-initializer warning.)
db::ConnectionInput ServerInput(std::string name, std::string type, std::string host, int64_t port,
                                std::string database, std::string user) {
  db::ConnectionInput input;
  input.Name = std::move(name);
  input.Type = std::move(type);
  input.Host = std::move(host);
  input.Port = port;
  input.Database = std::move(database);
  input.Username = std::move(user);
  return input;
}

// The web mode started as a program of its own on a data folder, with its address parsed
// from its first line.
struct RunningWeb {
  explicit RunningWeb(const testing::TempHome& home)
      : log_path(home.path() + "/stderr.log"), child({VELTRANO_WEB_BIN}, {"HOME=" + home.path()}, log_path) {
    std::string url;
    if (!child.ReadLine(url, 30000)) return;
    std::smatch m;
    if (!std::regex_match(url, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64}))"))) return;
    port = std::stoi(m[1]);
    token = m[2];
  }

  httplib::Result Call(httplib::Client& client, const std::string& body) const {
    return client.Post("/api/call", {{"X-Veltrano-Token", token}}, body, "application/json");
  }

  std::string log_path;
  testing::ChildProcess child;
  int port = 0;
  std::string token;
};

std::string ConnectionBody(const std::string& name) {
  return R"({"method":"CreateConnection","args":[{"name":)" + json::Quoted(name) +
         R"(,"type":"postgres","host":"db.example","port":5432,"database":"shop","username":"u"},"pw-)" + name +
         R"("]})";
}

std::string StoreKeyBody(const std::string& key) {
  return R"({"method":"StoreApiKey","args":["openai",)" + json::Quoted(key) + "]}";
}

bool StoreIsIntact(const std::string& db_path, std::string& detail) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    detail = "cannot open";
    sqlite3_close(db);
    return false;
  }
  sqlite3_stmt* check = nullptr;
  bool ok = sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr) == SQLITE_OK &&
            sqlite3_step(check) == SQLITE_ROW;
  if (ok) {
    detail = reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
    ok = detail == "ok";
  }
  sqlite3_finalize(check);
  sqlite3_close(db);
  return ok;
}

#ifdef VELTRANO_SANITIZED
constexpr int kKillRounds = 40;  // each start is several times slower under a sanitizer
#else
constexpr int kKillRounds = 200;
#endif
// The rounds run in two data folders of their own, as two tests that the runner can run side
// by side: each round waits on a program starting and on writes reaching the disk.
constexpr int kKillFolders = 2;

// kill -9 while one client stores API keys and another creates connections, over and over.
// After every kill the files open, and every answer the program gave before it died holds:
// each acknowledged connection is listed, and the stored key is the last acknowledged one or
// one sent after it (a write can land without its answer getting out).
class KilledWriters : public ::testing::TestWithParam<int> {};

TEST_P(KilledWriters, NoAcknowledgedWriteIsLost) {
  testing::TempHome home;
  std::mt19937 random(12345 + GetParam());
  std::set<std::string> acknowledged_connections;
  std::string last_acknowledged_key;  // empty: none yet
  std::vector<std::string> keys_sent_since;
  int total_acknowledged = 0;

  for (int round = 0; round < kKillRounds / kKillFolders; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    RunningWeb web(home);
    ASSERT_NE(web.port, 0) << testing::ReadWholeFile(web.log_path);
    {
      httplib::Client client("127.0.0.1", web.port);
      auto keys = web.Call(client, R"({"method":"GetApiKey","args":["openai"]})");
      ASSERT_TRUE(keys) << testing::ReadWholeFile(web.log_path);
      ASSERT_EQ(keys->status, 200);
      auto stored = json::Json::parse(keys->body);
      ASSERT_TRUE(stored.contains("result")) << keys->body;
      std::string key = stored["result"].is_string() ? stored["result"].get<std::string>() : "";
      if (!last_acknowledged_key.empty()) {
        bool allowed = key == last_acknowledged_key ||
                       std::find(keys_sent_since.begin(), keys_sent_since.end(), key) != keys_sent_since.end();
        ASSERT_TRUE(allowed) << "stored key " << key << ", last acknowledged " << last_acknowledged_key;
      }
      if (!key.empty()) {
        last_acknowledged_key = key;  // what is stored now is what later rounds build on
        keys_sent_since.clear();
      }

      auto list = web.Call(client, R"({"method":"ListConnections","args":[]})");
      ASSERT_TRUE(list);
      ASSERT_EQ(list->status, 200) << list->body;
      // The list grows by every round's connections: read it without copying it again.
      std::unordered_set<std::string> listed;
      const auto answer = json::Json::parse(list->body);
      if (const auto result = answer.find("result"); result != answer.end() && result->is_array()) {
        for (const auto& c : *result) listed.insert(c["name"].get<std::string>());
      }
      for (const auto& name : acknowledged_connections) {
        ASSERT_TRUE(listed.count(name)) << "acknowledged connection " << name << " is gone";
      }
    }

    // Two writers until the kill.
    std::atomic<bool> stop = false;
    std::mutex mutex;
    std::vector<std::string> round_keys_sent;
    std::string round_last_key;
    std::vector<std::string> round_connections;
    std::thread key_writer([&] {
      httplib::Client client("127.0.0.1", web.port);
      for (int n = 0; !stop; ++n) {
        std::string key = "sk-" + std::to_string(round) + "-" + std::to_string(n);
        {
          std::lock_guard lock(mutex);
          round_keys_sent.push_back(key);
        }
        auto res = web.Call(client, StoreKeyBody(key));
        if (!res) return;
        if (res->status == 200 && res->body == R"({"result":null})") {
          std::lock_guard lock(mutex);
          round_last_key = key;
          round_keys_sent.clear();
        }
      }
    });
    std::thread connection_writer([&] {
      httplib::Client client("127.0.0.1", web.port);
      for (int n = 0; !stop; ++n) {
        std::string name = "conn-" + std::to_string(round) + "-" + std::to_string(n);
        auto res = web.Call(client, ConnectionBody(name));
        if (!res) return;
        if (res->status == 200 && res->body.rfind(R"({"result":{"id":)", 0) == 0) {
          std::lock_guard lock(mutex);
          round_connections.push_back(name);
        }
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 120));
    ::kill(web.child.pid(), SIGKILL);
    stop = true;
    key_writer.join();
    connection_writer.join();

    if (!round_last_key.empty()) {
      last_acknowledged_key = round_last_key;
      keys_sent_since = round_keys_sent;
    } else {
      keys_sent_since.insert(keys_sent_since.end(), round_keys_sent.begin(), round_keys_sent.end());
    }
    acknowledged_connections.insert(round_connections.begin(), round_connections.end());
    total_acknowledged += static_cast<int>(round_connections.size()) + (round_last_key.empty() ? 0 : 1);

    // The files themselves, as any other tool would read them.
    std::string detail;
    ASSERT_TRUE(StoreIsIntact(home.data_dir() + "/veltrano.db", detail)) << detail;
    std::string keys_text = testing::ReadWholeFile(home.data_dir() + "/api-keys.json");
    if (!keys_text.empty()) {
      auto parsed = json::Json::parse(keys_text, nullptr, false);
      ASSERT_TRUE(parsed.is_object()) << keys_text;
    }
  }
  EXPECT_FALSE(acknowledged_connections.empty());
  RecordProperty("acknowledged_writes", total_acknowledged);
}

INSTANTIATE_TEST_SUITE_P(Folders, KilledWriters, ::testing::Range(0, kKillFolders));

// A data folder on a small file system that fills up. Storing a key and saving a connection
// fail with an error that says so, the files written before stay whole and readable, and
// once there is room again both work.
TEST(FullDisk, WritesFailClearlyAndEarlierFilesStayWhole) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  testing::TempHome home;
  std::filesystem::create_directories(home.data_dir());
  if (::mount("tmpfs", home.data_dir().c_str(), "tmpfs", 0, "size=4m,mode=0700") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{home.data_dir()};

  {
    testing::RecordingContext ctx;
    app::App app;
    app.Startup(ctx);
    ASSERT_TRUE(app.StoreApiKey("anthropic", "sk-before"));
    db::ConnectionInput input = ServerInput("before", "postgres", "h", 5432, "d", "");
    ASSERT_TRUE(app.CreateConnection(input, "pw"));

    // Fill what is left.
    std::string filler_path = home.data_dir() + "/filler";
    {
      std::ofstream filler(filler_path, std::ios::binary);
      std::string block(64 * 1024, 'x');
      while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) filler.flush();
    }
    {
      // The last few bytes too.
      std::ofstream filler(filler_path, std::ios::binary | std::ios::app);
      while (filler.put('x')) filler.flush();
    }

    Status key = app.StoreApiKey("anthropic", "sk-after-" + std::string(8192, 'k'));
    ASSERT_FALSE(key);
    EXPECT_NE(key.error().message().find("no space left on device"), std::string::npos) << key.error().message();
    db::ConnectionInput big = input;
    big.Name = "after";
    big.Metadata = std::string(256 * 1024, 'm');  // more than any page the store has free
    auto created = app.CreateConnection(big, "pw");
    ASSERT_FALSE(created);
    EXPECT_NE(created.error().message().find("full"), std::string::npos) << created.error().message();

    // What was there before is intact, through the program and as a file.
    auto stored = app.GetApiKey("anthropic");
    ASSERT_TRUE(stored) << stored.error().message();
    EXPECT_EQ(*stored, "sk-before");
    auto listed = app.ListConnections();
    ASSERT_TRUE(listed) << listed.error().message();
    std::set<std::string> names;
    for (const auto& c : *listed) names.insert(c.Name);
    EXPECT_TRUE(names.count("before"));
    EXPECT_FALSE(names.count("after"));
    auto keys_file = json::Json::parse(testing::ReadWholeFile(home.data_dir() + "/api-keys.json"), nullptr, false);
    EXPECT_TRUE(keys_file.is_object()) << "the key file no longer reads as JSON";
    // No temporary files left behind by the failed writes.
    for (const auto& entry : std::filesystem::directory_iterator(home.data_dir())) {
      std::string name = entry.path().filename().string();
      EXPECT_TRUE(name.find(".tmp") == std::string::npos) << name;
    }

    std::filesystem::remove(filler_path);
    EXPECT_TRUE(app.StoreApiKey("anthropic", "sk-after"));
    EXPECT_TRUE(app.CreateConnection(big, "pw"));
    app.Shutdown(ctx);
  }
  std::string detail;
  EXPECT_TRUE(StoreIsIntact(home.data_dir() + "/veltrano.db", detail)) << detail;
}

// The database server goes away while a page of data is being read. The read ends with an
// error (it does not hang), and once the server is back the next call on the same session
// works.
TEST(LostServers, PageReadFailsClearlyAndTheSessionWorksAfterTheRestart) {
  if (!testing::PostgresLogin()) VELTRANO_SKIP_WITHOUT_SERVER() << testing::kNoServers;
  testing::PrivatePostgres pg;
  testing::PrivateMariaDB my;
  std::string why;
  if (!pg.Start(why)) VELTRANO_SKIP_WITHOUT_SERVER() << why;
  if (!my.Start(why)) VELTRANO_SKIP_WITHOUT_SERVER() << why;
  ASSERT_TRUE(pg.Sql("CREATE TABLE items (n int); INSERT INTO items SELECT generate_series(1, 100); "
                     "CREATE VIEW slow AS SELECT 1 AS n FROM pg_sleep(5)"));
  ASSERT_TRUE(my.Sql("CREATE TABLE shop.items (n int); INSERT INTO shop.items VALUES (1),(2),(3); "
                     "CREATE ALGORITHM=TEMPTABLE VIEW shop.slow AS SELECT SLEEP(5) AS n"));

  struct Engine {
    const char* name;
    db::ConnectionInput input;
    std::function<bool()> stop;
    std::function<bool()> resume;
  } engines[] = {
      {"postgres",
       ServerInput("pg", "postgres", "127.0.0.1", pg.port(), "postgres", "postgres"),
       [&] { return pg.Stop(); },
       [&] { return pg.Resume(); }},
      {"mysql",
       ServerInput("my", "mysql", "127.0.0.1", my.port(), "shop", "root"),
       [&] { return my.Stop(); },
       [&] { return my.Resume(); }},
  };

  testing::TempHome home;
  testing::FakeProvider fake;
  ASSERT_TRUE(fake.ok()) << fake.log();
  testing::RecordingContext ctx;
  app::App app;
  app.SetProviderBases({{"openai", fake.OpenAIBase()}});
  app.Startup(ctx);

  // One chat turn whose model asks for `sql`, approved as soon as it is asked; returns the
  // turn's tool result once the turn has ended, or fails when it does not end in time.
  auto run_turn = [&](const std::string& chat_id, int64_t connection_id, const std::string& sql,
                      const std::function<void()>& while_running) -> json::Json {
    fake.Queue(json::Json::array({{{"tool_calls", {{{"name", "run_query"}, {"input", {{"sql", sql}}}}}}},
                                  {{"text", "done"}}}));
    agent::ChatRequest req;
    req.SessionId = chat_id;
    req.ConnectionId = connection_id;
    req.Messages = {{"user", "read it", {}, {}}};
    req.Provider = "openai";
    req.Model = "gpt-4o";
    req.APIKey = "sk-test";
    app.StartChat(req);
    json::Json result;
    bool approved = false, ended = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!ended && std::chrono::steady_clock::now() < deadline) {
      for (const auto& event : ctx.events()) {
        auto data = json::Json::parse(event.data, nullptr, false);
        if (!data.is_object() || data.value("sessionId", "") != chat_id) continue;
        if (event.name == "chat:approval_request" && !approved) {
          approved = true;
          EXPECT_TRUE(app.SubmitApproval(data["callId"], true));
          if (while_running) while_running();
        }
        if (event.name == "chat:tool_result") result = data;
        if (event.name == "chat:done" || event.name == "chat:error") ended = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(ended) << "the turn " << chat_id << " did not end";
    return result;
  };

  for (auto& engine : engines) {
    SCOPED_TRACE(engine.name);
    auto saved = app.CreateConnection(engine.input, "");
    ASSERT_TRUE(saved) << saved.error().message();
    auto session = app.CreateSession(saved->ID);
    ASSERT_TRUE(session) << session.error().message();
    auto first = app.GetTableData(*session, "items", 1, 50, "", "");
    ASSERT_TRUE(first) << first.error().message();

    auto slow = std::async(std::launch::async, [&] { return app.GetTableData(*session, "slow", 1, 50, "", ""); });
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_TRUE(engine.stop());
    ASSERT_EQ(slow.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the read hangs";
    auto lost = slow.get();
    ASSERT_FALSE(lost) << "a read whose server died reported success";
    EXPECT_FALSE(lost.error().message().empty());

    // While the server is away: a clear error, no hang.
    auto away = std::async(std::launch::async, [&] { return app.GetTableData(*session, "items", 1, 50, "", ""); });
    ASSERT_EQ(away.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "a call hangs";
    EXPECT_FALSE(away.get());

    ASSERT_TRUE(engine.resume());
    auto after = app.GetTableData(*session, "items", 1, 50, "", "");
    ASSERT_TRUE(after) << after.error().message();
    EXPECT_GT(after->TotalRows, 0);
    EXPECT_TRUE(app.CloseSession(*session));

    // The same during a chat turn's query: the tool result carries the error, the turn
    // ends, and after the restart the next turn's query works.
    json::Json lost_query = run_turn(std::string("lost-") + engine.name, saved->ID, "SELECT * FROM slow", [&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      EXPECT_TRUE(engine.stop());
    });
    auto error_of = [](const json::Json& r) {
      auto it = r.find("error");
      return it != r.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    ASSERT_TRUE(lost_query.is_object()) << "no tool result";
    EXPECT_FALSE(error_of(lost_query).empty()) << lost_query.dump();
    ASSERT_TRUE(engine.resume());
    json::Json next_query = run_turn(std::string("next-") + engine.name, saved->ID, "SELECT * FROM items", nullptr);
    ASSERT_TRUE(next_query.is_object()) << "no tool result";
    EXPECT_EQ(error_of(next_query), "") << next_query.dump();
  }
  app.Shutdown(ctx);
}

// A provider that accepts the connection and then sends nothing, not even a status line. The
// turn ends with one chat:error once the stall guard's time has passed (shortened here), and
// nothing waits longer than that.
TEST(HungProvider, TurnEndsWithChatErrorWithinTheStallTime) {
  testing::TempHome home;
  auto key = crypto::GetOrCreateKey();
  ASSERT_TRUE(key);
  std::string db_path = home.path() + "/shop.db";
  sqlite3* file = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &file), SQLITE_OK);
  sqlite3_exec(file, "CREATE TABLE t (a INTEGER)", nullptr, nullptr, nullptr);
  sqlite3_close(file);
  db::Connection conn;
  conn.Name = "shop";
  conn.Type = "sqlite";
  conn.Database = db_path;
  int64_t connection_id = testing::SaveConnection(conn, "");
  ASSERT_NE(connection_id, 0);
  auto store = db::NewLocalDB();
  ASSERT_TRUE(store);
  std::shared_ptr<db::LocalDB> local = std::move(store).value();

  testing::FakeProvider fake;
  ASSERT_TRUE(fake.ok()) << fake.log();
  fake.Queue({{"stall", true}});
  agent::HttpLimits limits;
  limits.stall_timeout = std::chrono::seconds(2);

  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;
  agent::AgentLoop loop(
      local, nullptr, std::make_shared<agent::ApprovalManager>(), *key,
      [&](std::string_view name, std::string payload) {
        std::lock_guard lock(mutex);
        events.emplace_back(std::string(name), std::move(payload));
      },
      [&](const std::string& provider, const std::string& model, const std::string& api_key) {
        return agent::NewLLMClient(provider, model, api_key, {{"openai", fake.OpenAIBase()}}, limits);
      });
  agent::ChatRequest req;
  req.SessionId = "chat-hung";
  req.ConnectionId = connection_id;
  req.Messages = {{"user", "hello", {}, {}}};
  req.Provider = "openai";
  req.Model = "gpt-4o";
  req.APIKey = "sk-test";

  auto started = std::chrono::steady_clock::now();
  auto turn = std::async(std::launch::async, [&] { loop.Run(CancelContext::NewRoot(), req); });
  ASSERT_EQ(turn.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the turn hangs";
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, std::chrono::seconds(15));
  fake.Reset();

  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().first, "chat:error");
  auto data = json::Json::parse(events.back().second);
  EXPECT_EQ(data["sessionId"], "chat-hung");
  int errors = 0;
  for (const auto& [name, payload] : events) errors += name == "chat:error";
  EXPECT_EQ(errors, 1);
  EXPECT_TRUE(local->Close());
}

}  // namespace
}  // namespace veltrano
