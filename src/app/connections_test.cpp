#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/connection_string.h"
#include "base/files.h"
#include "base/json.h"
#include "crypto/crypto.h"
#include "db/local.h"
#include "shell/bridge.h"
#include "support/fake_context.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace veltrano::app {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsSubsetOf;
using ::testing::Not;
using ::testing::StartsWith;
using Kind = shell::CallOutcome::Kind;


// The [App] lines only, in order.
std::vector<std::string> AppMessages(const testing::LogCapture& capture) {
  std::vector<std::string> out;
  for (auto& m : testing::Messages(capture)) {
    if (m.starts_with("[App]")) out.push_back(m);
  }
  return out;
}

// Lines of `all` in the order they appear, keeping only those listed in `wanted`.
std::vector<std::string> InOrder(const std::vector<std::string>& all, const std::vector<std::string>& wanted) {
  std::vector<std::string> out;
  for (const auto& line : all) {
    if (std::find(wanted.begin(), wanted.end(), line) != wanted.end()) out.push_back(line);
  }
  return out;
}

json::Json Input(std::string name, std::string type = "postgres") {
  return {{"name", std::move(name)}, {"type", std::move(type)}, {"host", "db.local"}, {"port", 5432},
          {"database", "shop"},      {"username", "alice"},     {"ssl", false},        {"metadata", ""}};
}

// A started App in a fresh home, bound to a bridge, the way the page reaches it.
class AppConnectionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.Startup(ctx_);
    app_.Bind(bridge_);
  }
  void TearDown() override { app_.Shutdown(ctx_); }

  shell::CallOutcome Call(std::string_view method, json::Json args) { return bridge_.Call(method, args); }
  json::Json Ok(std::string_view method, json::Json args) {
    auto outcome = Call(method, std::move(args));
    EXPECT_EQ(outcome.kind, Kind::kOk) << method << ": " << outcome.text;
    return outcome.kind == Kind::kOk ? json::Json::parse(outcome.text) : json::Json();
  }
  std::string Key() {
    auto key = crypto::GetOrCreateKey();
    EXPECT_TRUE(key);
    return key ? *key : "";
  }
  std::string DecryptWithAppKey(const std::string& sealed) {
    auto plain = crypto::Decrypt(sealed, Key());
    EXPECT_TRUE(plain) << plain.error().message();
    return plain ? *plain : "<failed>";
  }
  // Removes the first launch's sample so the store starts empty.
  void EmptyTheStore() {
    json::Json list = Ok("ListConnections", json::Json::array());
    for (const auto& c : list) ASSERT_EQ(Call("DeleteConnection", json::Json::array({c["id"]})).kind, Kind::kOk);
  }

  testing::TempHome home_;
  testing::RecordingContext ctx_;
  App app_;
  shell::Bridge bridge_;
};

TEST(AppStartup, FirstLaunchSeedsAndSecondDoesNot) {
  testing::TempHome home;
  {
    testing::LogCapture log;
    testing::RecordingContext ctx;
    App app;
    app.Startup(ctx);
    EXPECT_THAT(InOrder(AppMessages(log), {"[App] startup: encryption key ready", "[App] startup: local SQLite DB opened",
                                           "[App] startup: first launch \u2014 sample connection created",
                                           "[App] startup: key store initialized"}),
                ElementsAre("[App] startup: encryption key ready", "[App] startup: local SQLite DB opened",
                            "[App] startup: first launch \u2014 sample connection created",
                            "[App] startup: key store initialized"));
    EXPECT_TRUE(std::filesystem::exists(home.data_dir() + "/sample.db"));
    auto list = app.ListConnections();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].Name, "Sample Store (SQLite)");
    EXPECT_EQ((*list)[0].PasswordKey, "");

    testing::LogCapture down;
    app.Shutdown(ctx);
    EXPECT_THAT(InOrder(AppMessages(down), {"[App] shutdown: closing local DB", "[App] shutdown: done"}),
                ElementsAre("[App] shutdown: closing local DB", "[App] shutdown: done"));
    // The store is closed: nothing uses it after shut-down.
    EXPECT_EQ(app.ListConnections().error().message(), "local store is closed");
  }
  {
    testing::LogCapture log;
    testing::RecordingContext ctx;
    App app;
    app.Startup(ctx);
    auto messages = testing::Messages(log);
    EXPECT_THAT(messages, Contains("[LocalDB] SeedSampleConnection: connections exist, skipping seed"));
    EXPECT_THAT(messages, Not(Contains(HasSubstr("first launch"))));
    EXPECT_THAT(messages, Not(Contains(HasSubstr("seed failed"))));
    app.Shutdown(ctx);
  }
}

TEST(AppStartup, ReseedOverOldSampleIsLoggedAndStartupGoesOn) {
  testing::TempHome home;
  {
    testing::RecordingContext ctx;
    App app;
    app.Startup(ctx);
    ASSERT_TRUE(app.DeleteConnection(app.ListConnections()->at(0).ID));
    app.Shutdown(ctx);
  }
  testing::LogCapture log;
  testing::RecordingContext ctx;
  App app;
  app.Startup(ctx);
  EXPECT_THAT(AppMessages(log),
              Contains("[App] startup: sample DB seed failed: create sample db: insert data: customers: UNIQUE "
                       "constraint failed: customers.email"));
  EXPECT_THAT(AppMessages(log), Contains("[App] startup: key store initialized"));
  EXPECT_TRUE(app.ListConnections()->empty());
  app.Shutdown(ctx);
}

TEST(AppStartup, UnreadableKeyFile) {
  testing::TempHome home;
  // A folder in the key file's place cannot be read, whoever runs the test.
  ASSERT_TRUE(files::MkdirAll(home.data_dir() + "/encryption-key.txt", 0700));
  testing::LogCapture log;
  testing::RecordingContext ctx;
  App app;
  app.Startup(ctx);
  shell::Bridge bridge;
  app.Bind(bridge);

  auto messages = AppMessages(log);
  EXPECT_THAT(messages, Contains(StartsWith("[App] startup: failed to get/create encryption key: read key file: ")));
  EXPECT_THAT(messages, Contains("[App] startup: encryption key ready"));
  EXPECT_THAT(messages, Contains("[App] startup: key store initialized"));

  auto created = bridge.Call("CreateConnection", {Input("x"), "pw"});
  EXPECT_EQ(created.kind, Kind::kError);
  EXPECT_EQ(created.text, "encrypt password: key must be 32 bytes, got 0");
  auto updated = bridge.Call("UpdateConnection", {1, Input("x"), ""});
  EXPECT_EQ(updated.text, "encrypt password: key must be 32 bytes, got 0");
  EXPECT_THAT(AppMessages(log), Contains("[App] CreateConnection: encrypt error: key must be 32 bytes, got 0"));
  auto stored = bridge.Call("StoreApiKey", {"openai", "sk-1"});
  EXPECT_EQ(stored.text, "encrypt key for openai: key must be 32 bytes, got 0");
  // Nothing was written: only the sample connection exists.
  EXPECT_EQ(app.ListConnections()->size(), 1u);
  app.Shutdown(ctx);
}

TEST(AppStartup, StoreThatCannotOpen) {
  testing::TempHome home;
  ASSERT_TRUE(files::MkdirAll(home.data_dir() + "/veltrano.db", 0700));
  testing::LogCapture log;
  testing::RecordingContext ctx;
  App app;
  app.Startup(ctx);
  shell::Bridge bridge;
  app.Bind(bridge);

  auto messages = AppMessages(log);
  EXPECT_THAT(messages, Contains(StartsWith("[App] startup: failed to open local DB: ")));
  EXPECT_THAT(messages, Not(Contains("[App] startup: local SQLite DB opened")));
  EXPECT_THAT(messages, Contains("[App] startup: key store initialized"));
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() + "/sample.db"));

  EXPECT_EQ(bridge.Call("ListConnections", json::Json::array()).text, "local store is not available");
  EXPECT_EQ(bridge.Call("CreateConnection", {Input("x"), ""}).text, "local store is not available");
  EXPECT_EQ(bridge.Call("UpdateConnection", {1, Input("x"), ""}).text, "local store is not available");
  EXPECT_EQ(bridge.Call("DeleteConnection", {1}).text, "local store is not available");
  EXPECT_EQ(bridge.Call("DeleteConnection", {1}).kind, Kind::kError);
  // Keys do not need the store.
  EXPECT_EQ(bridge.Call("StoreApiKey", {"openai", "sk-1"}).kind, Kind::kOk);

  testing::LogCapture down;
  app.Shutdown(ctx);
  EXPECT_THAT(AppMessages(down), Not(Contains("[App] shutdown: closing local DB")));
  EXPECT_THAT(AppMessages(down), Contains("[App] shutdown: done"));
}

TEST_F(AppConnectionsTest, EmptyStoresResolveToNull) {
  EmptyTheStore();
  auto list = Call("ListConnections", json::Json::array());
  EXPECT_EQ(list.kind, Kind::kOk);
  EXPECT_EQ(list.text, "null");
  auto providers = Call("GetConfiguredProviders", json::Json::array());
  EXPECT_EQ(providers.kind, Kind::kOk);
  EXPECT_EQ(providers.text, "null");
  auto key = Call("GetApiKey", {"openai"});
  EXPECT_EQ(key.kind, Kind::kOk);
  EXPECT_EQ(key.text, "\"\"");
}

TEST_F(AppConnectionsTest, CreateUpdateDeleteThroughTheBridge) {
  EmptyTheStore();
  testing::LogCapture log;
  json::Json created = Ok("CreateConnection", {Input("Prod"), ""});
  ASSERT_TRUE(created.is_object());
  int64_t id = created["id"];
  // An empty password is still encrypted: a key that ends with ":" and opens to empty text.
  std::string empty_key = created["passwordKey"];
  EXPECT_THAT(empty_key, EndsWith(":"));
  EXPECT_EQ(empty_key.size(), 42u);
  EXPECT_EQ(DecryptWithAppKey(empty_key), "");
  EXPECT_EQ(created["createdAt"], created["updatedAt"]);

  json::Json listed = Ok("ListConnections", json::Json::array());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], created);
  // Every field is present, in its order.
  auto raw = Call("ListConnections", json::Json::array()).text;
  EXPECT_THAT(raw, StartsWith("[{\"id\":" + std::to_string(id) + ",\"name\":\"Prod\",\"type\":\"postgres\","));

  json::Json updated = Ok("UpdateConnection", {id, Input("Prod 2"), "hunter2"});
  EXPECT_EQ(updated["name"], "Prod 2");
  EXPECT_EQ(updated["createdAt"], created["createdAt"]);
  EXPECT_EQ(DecryptWithAppKey(updated["passwordKey"]), "hunter2");
  // An update with an empty password replaces the stored one.
  json::Json cleared = Ok("UpdateConnection", {id, Input("Prod 2"), ""});
  EXPECT_NE(cleared["passwordKey"], updated["passwordKey"]);
  EXPECT_EQ(DecryptWithAppKey(cleared["passwordKey"]), "");

  auto missing_update = Call("UpdateConnection", {id + 50, Input("x"), ""});
  EXPECT_EQ(missing_update.kind, Kind::kError);
  EXPECT_EQ(missing_update.text, "connection " + std::to_string(id + 50) + " not found");
  EXPECT_EQ(Call("DeleteConnection", {id}).kind, Kind::kOk);
  auto missing_delete = Call("DeleteConnection", {id});
  EXPECT_EQ(missing_delete.kind, Kind::kError);
  EXPECT_EQ(missing_delete.text, "connection " + std::to_string(id) + " not found");

  std::string sid = std::to_string(id);
  std::string mid = std::to_string(id + 50);
  EXPECT_THAT(AppMessages(log),
              ElementsAre("[App] CreateConnection: name=\"Prod\" type=\"postgres\" host=\"db.local\" db=\"shop\"",
                          "[App] CreateConnection: created id=" + sid,
                          "[App] ListConnections", "[App] ListConnections: returned 1 connections",
                          "[App] ListConnections", "[App] ListConnections: returned 1 connections",
                          "[App] UpdateConnection: id=" + sid + " name=\"Prod 2\"",
                          "[App] UpdateConnection: updated id=" + sid,
                          "[App] UpdateConnection: id=" + sid + " name=\"Prod 2\"",
                          "[App] UpdateConnection: updated id=" + sid,
                          "[App] UpdateConnection: id=" + mid + " name=\"x\"",
                          "[App] UpdateConnection: DB error: connection " + mid + " not found",
                          "[App] DeleteConnection: id=" + sid, "[App] DeleteConnection: deleted id=" + sid,
                          "[App] DeleteConnection: id=" + sid,
                          "[App] DeleteConnection: error: connection " + sid + " not found"));
}

// The edit form sends an empty password when none was typed, with the fourth argument set:
// the saved password stays. A password typed, or carried in a connection string, replaces it.
TEST_F(AppConnectionsTest, AnEditCanKeepTheSavedPassword) {
  EmptyTheStore();
  json::Json created = Ok("CreateConnection", {Input("Prod"), "hunter2"});
  const json::Json id = created["id"];
  const std::string saved_key = created["passwordKey"];

  testing::LogCapture log;
  json::Json renamed = Ok("UpdateConnection", {id, Input("Prod (renamed)"), "", true});
  EXPECT_EQ(renamed["name"], "Prod (renamed)");
  EXPECT_EQ(renamed["passwordKey"], saved_key);
  EXPECT_THAT(AppMessages(log), Contains("[App] UpdateConnection: keeping the saved password"));

  json::Json typed = Ok("UpdateConnection", {id, Input("Prod"), "new-secret", true});
  EXPECT_EQ(DecryptWithAppKey(typed["passwordKey"]), "new-secret");

  json::Json with_string = Input("Prod");
  with_string["connectionString"] = "postgres://alice:in-the-string@db.local:5432/shop";
  json::Json from_string = Ok("UpdateConnection", {id, with_string, "", true});
  EXPECT_EQ(DecryptWithAppKey(from_string["passwordKey"]), "in-the-string");

  // Without the flag (or with it off, or null) an empty password still replaces the saved one.
  for (const json::Json& keep : {json::Json(false), json::Json(nullptr)}) {
    Ok("UpdateConnection", {id, Input("Prod"), "kept?"});
    json::Json cleared = Ok("UpdateConnection", {id, Input("Prod"), "", keep});
    EXPECT_EQ(DecryptWithAppKey(cleared["passwordKey"]), "") << keep.dump();
  }
  json::Json cleared = Ok("UpdateConnection", {id, Input("Prod"), ""});
  EXPECT_EQ(DecryptWithAppKey(cleared["passwordKey"]), "");

  auto missing = Call("UpdateConnection", {id.get<int64_t>() + 50, Input("x"), "", true});
  EXPECT_EQ(missing.kind, Kind::kError);
  EXPECT_EQ(missing.text, "connection " + std::to_string(id.get<int64_t>() + 50) + " not found");
}

// Trailing optional arguments may be left out or sent as null; more or fewer than the
// method takes are refused before it runs, as is an optional one of the wrong type.
TEST_F(AppConnectionsTest, OptionalTrailingArguments) {
  EmptyTheStore();
  json::Json id = Ok("CreateConnection", {Input("Prod"), ""})["id"];
  struct Case {
    json::Json args;
    Kind kind;
    std::string text;  // for refusals
  };
  const Case cases[] = {
      {{id, Input("a"), ""}, Kind::kOk, ""},
      {{id, Input("a"), "", true}, Kind::kOk, ""},
      {{id, Input("a"), "", nullptr}, Kind::kOk, ""},
      {{id, Input("a")}, Kind::kBadArguments, "UpdateConnection takes 3 to 4 arguments, got 2"},
      {{id, Input("a"), "", true, 1}, Kind::kBadArguments, "UpdateConnection takes 3 to 4 arguments, got 5"},
      {{id, Input("a"), "", "yes"}, Kind::kBadArguments, "argument 4 of UpdateConnection: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto outcome = Call("UpdateConnection", c.args);
    EXPECT_EQ(outcome.kind, c.kind) << outcome.text;
    if (!c.text.empty()) {
      EXPECT_THAT(outcome.text, StartsWith(c.text));
    }
  }
  // A method without optional arguments still names its one count.
  EXPECT_EQ(Call("DeleteConnection", json::Json::array()).text, "DeleteConnection takes 1 arguments, got 0");
}

// A PostgreSQL URI's own encryption settings become the saved connection's, so what the
// store and the page show is what libpq will do; the string keeps them too.
TEST_F(AppConnectionsTest, PostgresStringEncryptionIsSaved) {
  json::Json input = Input("Managed");
  input["type"] = "postgres";
  input["ssl"] = false;
  input["connectionString"] =
      "postgresql://app@db.example.com/shop?sslmode=verify-full&sslrootcert=%2Fcerts%2Fca%20eu.pem&sslcert=/c.pem";
  json::Json created = Ok("CreateConnection", {input, ""});
  EXPECT_EQ(created["ssl"], true);
  EXPECT_EQ(created["sslMode"], "verify-full");
  EXPECT_EQ(created["sslRootCert"], "/certs/ca eu.pem");
  EXPECT_EQ(created["sslCert"], "/c.pem");
  EXPECT_EQ(created["sslKey"], "");
  EXPECT_EQ(created["connectionString"], input["connectionString"]);

  // libpq's weaker modes are not the form's: the form's own choice stays.
  input["connectionString"] = "postgresql://app@db.example.com/shop?sslmode=prefer";
  input["sslMode"] = "require";
  json::Json updated = Ok("UpdateConnection", {created["id"], input, ""});
  EXPECT_EQ(updated["sslMode"], "require");
  EXPECT_EQ(updated["sslRootCert"], "");

  // A MySQL string is read by the factory at every connect; nothing is copied.
  input["type"] = "mysql";
  input["sslMode"] = nullptr;
  input["connectionString"] = "mysql://app@db.example.com/shop?ssl-mode=VERIFY_CA";
  updated = Ok("UpdateConnection", {created["id"], input, ""});
  EXPECT_EQ(updated["sslMode"], "disable");
}

TEST_F(AppConnectionsTest, BadArgumentsAreRejectedBeforeTheMethod) {
  json::Json input = Input("x");
  input["port"] = "5432";
  auto outcome = Call("CreateConnection", {input, ""});
  EXPECT_EQ(outcome.kind, Kind::kBadArguments);
  EXPECT_THAT(outcome.text, HasSubstr("field port: expected an integer"));
}

TEST_F(AppConnectionsTest, ConnectionStringPasswordIsTakenOutAndEncrypted) {
  testing::LogCapture log;
  json::Json input = Input("From string");
  input["connectionString"] = "postgres://alice:s3cr%40t:x@db.local:5432/shop?sslmode=require";
  json::Json created = Ok("CreateConnection", {input, ""});
  EXPECT_EQ(created["connectionString"], "postgres://alice@db.local:5432/shop?sslmode=require");
  EXPECT_EQ(DecryptWithAppKey(created["passwordKey"]), "s3cr@t:x");

  auto stored = app_.ListConnections();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->back().ConnectionString, "postgres://alice@db.local:5432/shop?sslmode=require");

  // The form's own password field wins; the string loses its password all the same.
  input["connectionString"] = "mysql://bob:in-the-string@db.local:3306/app";
  json::Json updated = Ok("UpdateConnection", {created["id"], input, "from-the-field"});
  EXPECT_EQ(updated["connectionString"], "mysql://bob@db.local:3306/app");
  EXPECT_EQ(DecryptWithAppKey(updated["passwordKey"]), "from-the-field");

  std::string all = log.text();
  for (const char* secret : {"s3cr", "in-the-string", "from-the-field"}) {
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;
  }
  // Nor is it anywhere in the store's files (the write-ahead log included).
  std::string bytes;
  for (const char* name : {"/veltrano.db", "/veltrano.db-wal"}) {
    if (auto file = files::ReadFile(home_.data_dir() + name); file) bytes += *file;
  }
  EXPECT_NE(bytes.find("mysql://bob@db.local:3306/app"), std::string::npos);
  EXPECT_EQ(bytes.find("in-the-string"), std::string::npos);
  EXPECT_EQ(bytes.find("s3cr"), std::string::npos);
}

TEST_F(AppConnectionsTest, ApiKeysThroughTheBridge) {
  testing::LogCapture log;
  EXPECT_EQ(Call("StoreApiKey", {"openai", "sk-openai-secret"}).kind, Kind::kOk);
  EXPECT_EQ(Call("StoreApiKey", {"anthropic", "sk-ant-secret"}).kind, Kind::kOk);
  EXPECT_EQ(Ok("GetApiKey", {"openai"}), "sk-openai-secret");
  EXPECT_EQ(Call("GetConfiguredProviders", json::Json::array()).text, R"(["anthropic","openai"])");
  EXPECT_EQ(Call("DeleteApiKey", {"openai"}).kind, Kind::kOk);
  EXPECT_EQ(Call("DeleteApiKey", {"moonshot"}).kind, Kind::kOk);  // nothing to delete is fine
  EXPECT_EQ(Ok("GetApiKey", {"openai"}), "");
  EXPECT_EQ(Call("GetConfiguredProviders", json::Json::array()).text, R"(["anthropic"])");

  EXPECT_THAT(AppMessages(log),
              ElementsAre("[App] StoreApiKey: provider=\"openai\"", "[App] StoreApiKey: stored key for \"openai\"",
                          "[App] StoreApiKey: provider=\"anthropic\"",
                          "[App] StoreApiKey: stored key for \"anthropic\"", "[App] GetApiKey: provider=\"openai\"",
                          "[App] GetConfiguredProviders", "[App] GetConfiguredProviders: [anthropic openai]",
                          "[App] DeleteApiKey: provider=\"openai\"", "[App] DeleteApiKey: provider=\"moonshot\"",
                          "[App] GetApiKey: provider=\"openai\"", "[App] GetConfiguredProviders",
                          "[App] GetConfiguredProviders: [anthropic]"));
  EXPECT_FALSE(log.Contains("secret"));
  auto file = files::ReadFile(home_.data_dir() + "/api-keys.json");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->find("secret"), std::string::npos);
}

TEST_F(AppConnectionsTest, KeyStoreErrorsReachThePageUnchanged) {
  ASSERT_TRUE(files::WriteFile(home_.data_dir() + "/api-keys.json", "{broken", 0600));
  testing::LogCapture log;
  auto get = Call("GetApiKey", {"openai"});
  EXPECT_EQ(get.kind, Kind::kError);
  EXPECT_THAT(get.text, StartsWith("parse key store: "));
  EXPECT_EQ(Call("StoreApiKey", {"openai", "sk"}).text, get.text);
  EXPECT_EQ(Call("DeleteApiKey", {"openai"}).text, get.text);
  EXPECT_EQ(Call("GetConfiguredProviders", json::Json::array()).text, get.text);
  EXPECT_THAT(AppMessages(log),
              ElementsAre("[App] GetApiKey: provider=\"openai\"", "[App] GetApiKey: error: " + get.text,
                          "[App] StoreApiKey: provider=\"openai\"", "[App] StoreApiKey: error: " + get.text,
                          "[App] DeleteApiKey: provider=\"openai\"", "[App] DeleteApiKey: error: " + get.text,
                          "[App] GetConfiguredProviders", "[App] GetConfiguredProviders: error: " + get.text));
}

TEST(TakePasswordFromConnectionString, Forms) {
  struct Case {
    std::string in;
    std::string out;
    std::string password;
    bool had;
  };
  const Case cases[] = {
      {"postgres://user:pw@host:5432/db", "postgres://user@host:5432/db", "pw", true},
      {"postgresql://user:p%2Fw%40x@host/db", "postgresql://user@host/db", "p/w@x", true},
      {"postgres://user:p@ss@host/db", "postgres://user@host/db", "p@ss", true},
      {"postgres://user:@host/db", "postgres://user@host/db", "", true},
      {"postgres://user@host/db", "postgres://user@host/db", "", false},
      {"postgres://host:5432/db", "postgres://host:5432/db", "", false},
      {"mysql://root:secret@127.0.0.1:3306", "mysql://root@127.0.0.1:3306", "secret", true},
      {"postgres://u@h/db?sslmode=disable&password=q%26r&x=1", "postgres://u@h/db?sslmode=disable&x=1", "q&r", true},
      {"postgres://u@h/db?password=only", "postgres://u@h/db", "only", true},
      {"host=h user=u password='it\\'s ok' dbname=d", "host=h user=u dbname=d", "it's ok", true},
      {"password=secret host=h", "host=h", "secret", true},
      {"host=h password = 'a b' port=5432", "host=h port=5432", "a b", true},
      {"user:pw@tcp(localhost:3306)/db?parseTime=true", "user@tcp(localhost:3306)/db?parseTime=true", "pw", true},
      {"/path/to/file.db", "/path/to/file.db", "", false},
      {"", "", "", false},
      // A word that is no pair does not hide a password after it.
      {"host=h junk password=secret user=u", "host=h junk user=u", "secret", true},
      {"host=h password='a''b' password='c' user=u", "host=h 'b' user=u", "c", true},
      {"=x password=y", "=x", "y", true},
      {"user=passw password=''ord=x", "user=passw ord=x", "", true},
      {"postgres://u@h/db?a=1&&b=2", "postgres://u@h/db?a=1&&b=2", "", false},
      {"postgres://u:pw@h/db#x?password=kept", "postgres://u@h/db#x?password=kept", "pw", true},
  };
  for (const auto& c : cases) {
    auto split = TakePasswordFromConnectionString(c.in);
    EXPECT_EQ(split.without_password, c.out) << c.in;
    EXPECT_EQ(split.password, c.password) << c.in;
    EXPECT_EQ(split.had_password, c.had) << c.in;
  }
}

}  // namespace
}  // namespace veltrano::app
