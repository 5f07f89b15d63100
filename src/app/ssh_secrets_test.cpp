// The SSH password or passphrase of a saved connection: encrypted like the database password,
// kept by an edit that leaves it empty, and written nowhere in the clear (store file, log,
// the records the page gets).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/app.h"
#include "base/json.h"
#include "crypto/crypto.h"
#include "shell/bridge.h"
#include "support/fake_context.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace veltrano::app {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Kind = shell::CallOutcome::Kind;

constexpr const char* kSecret = "ssh-Secret: 1 2 3";

json::Json TunnelInput(std::string secret) {
  return {{"name", "Behind bastion"}, {"type", "postgres"},   {"host", "10.0.0.5"},       {"port", 5432},
          {"database", "shop"},       {"username", "alice"},  {"sshEnabled", true},       {"sshHost", "bastion"},
          {"sshPort", 2222},          {"sshUser", "deploy"},  {"sshAuth", "password"},    {"sshSecret", std::move(secret)},
          {"sshHostKey", "SHA256:abc"}};
}

// Every file of the data folder, bytes as they are.
std::string DataFolderBytes(const std::string& folder) {
  std::string all;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    all += bytes.str();
  }
  return all;
}

class SshSecretsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.Startup(ctx_);
    app_.Bind(bridge_);
  }
  void TearDown() override { app_.Shutdown(ctx_); }

  json::Json Ok(std::string_view method, json::Json args) {
    auto outcome = bridge_.Call(method, std::move(args));
    EXPECT_EQ(outcome.kind, Kind::kOk) << method << ": " << outcome.text;
    EXPECT_THAT(outcome.text, Not(HasSubstr(kSecret)));
    return outcome.kind == Kind::kOk ? json::Json::parse(outcome.text) : json::Json();
  }
  std::string Decrypt(const std::string& sealed) {
    auto key = crypto::GetOrCreateKey();
    if (!key) return "<no key>";
    auto plain = crypto::Decrypt(sealed, *key);
    return plain ? *plain : "<failed>";
  }

  testing::TempHome home_;
  testing::RecordingContext ctx_;
  App app_;
  shell::Bridge bridge_;
};

TEST_F(SshSecretsTest, EncryptedKeptOnEditAndClearedWithTheTunnel) {
  testing::LogCapture log;
  json::Json created = Ok("CreateConnection", {TunnelInput(kSecret), "db-pw"});
  const int64_t id = created["id"];
  EXPECT_EQ(Decrypt(created["sshSecretKey"]), kSecret);
  EXPECT_EQ(created["sshHost"], "bastion");
  EXPECT_EQ(created["sshPort"], 2222);
  EXPECT_EQ(created["sshHostKey"], "SHA256:abc");

  // The edit form sends no secret unless one is typed: kept, and not encrypted afresh.
  json::Json kept = Ok("UpdateConnection", {id, TunnelInput(""), "", true});
  EXPECT_EQ(kept["sshSecretKey"], created["sshSecretKey"]);
  EXPECT_EQ(Decrypt(kept["passwordKey"]), "db-pw");
  json::Json replaced = Ok("UpdateConnection", {id, TunnelInput("another"), "", true});
  EXPECT_EQ(Decrypt(replaced["sshSecretKey"]), "another");
  // Without the keep flag an empty secret is no secret.
  json::Json emptied = Ok("UpdateConnection", {id, TunnelInput(""), ""});
  EXPECT_EQ(emptied["sshSecretKey"], "");

  Ok("UpdateConnection", {id, TunnelInput(kSecret), ""});
  json::Json off = TunnelInput(kSecret);
  off["sshEnabled"] = false;
  json::Json without = Ok("UpdateConnection", {id, off, "", true});
  EXPECT_FALSE(without.contains("sshSecretKey"));
  EXPECT_FALSE(without.contains("sshEnabled"));

  Ok("UpdateConnection", {id, TunnelInput(kSecret), ""});
  Ok("ListConnections", json::Json::array());
  EXPECT_THAT(log.text(), Not(HasSubstr(kSecret)));
  // The store file and its write-ahead log alike.
  EXPECT_THAT(DataFolderBytes(home_.data_dir()), Not(HasSubstr(kSecret)));
}

}  // namespace
}  // namespace veltrano::app
