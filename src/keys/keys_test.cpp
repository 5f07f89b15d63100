/*
 * Tests KeyStore against a real file under a temporary home folder. The fixture builds its store
 * with NewKeyStore and a fixed key. The tests then read the file back directly to check its exact
 * text, its JSON members and its permissions. The cases cover a missing file, file creation and
 * modes, replace, delete and list, byte-exact formatting, members that belong to others, damaged,
 * unreadable and null files, missing or wrong keys, and concurrent Sets.
 */
#include "keys/keys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "crypto/crypto.h"
#include "support/temp_home.h"

namespace veltrano::keys {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The key is a fixed 64-character hex text, so the tests can decrypt stored values themselves with
// crypto::Decrypt.
constexpr const char* kKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

class KeyStoreTest : public ::testing::Test {
 protected:
  // This path is built independently of the store, so comparing it with the store's file_path
  // checks where NewKeyStore puts the file.
  std::string FilePath() const { return home_.data_dir() + "/api-keys.json"; }
  std::string FileText() const {
    auto text = files::ReadFile(FilePath());
    EXPECT_TRUE(text) << FilePath();
    // On a failed read the expectation is recorded and empty text is returned, so the test can go
    // on.
    return text ? *text : "";
  }
  bool FileExists() const { return std::filesystem::exists(FilePath()); }
  void WriteFileText(const std::string& text) {
    ASSERT_TRUE(files::MkdirAll(home_.data_dir(), 0700));
    ASSERT_TRUE(files::WriteFile(FilePath(), text, 0600));
  }
  json::Json FileJson() const { return json::Json::parse(FileText()); }

  testing::TempHome home_;
  // store_ is declared after home_, so it is built after the temporary home exists.
  std::unique_ptr<KeyStore> store_ = NewKeyStore(kKey);
};

TEST_F(KeyStoreTest, PathIsInDataFolderAndNothingIsCreatedUpFront) {
  EXPECT_EQ(store_->file_path(), FilePath());
  // Building the store alone must not create the data folder.
  EXPECT_FALSE(std::filesystem::exists(home_.data_dir()));
}

TEST_F(KeyStoreTest, MissingFileIsEmptyAndReadsCreateNothing) {
  auto key = store_->Get("openai");
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ(*key, "");
  auto providers = store_->ListProviders();
  ASSERT_TRUE(providers);
  EXPECT_THAT(*providers, IsEmpty());
  // Reads on a missing file return empty results and must not create anything.
  EXPECT_FALSE(std::filesystem::exists(home_.data_dir()));
}

TEST_F(KeyStoreTest, SetCreatesFolderAndPrivateFile) {
  ::umask(022);
  ASSERT_TRUE(store_->Set("openai", "sk-test-123"));

  struct stat st {};
  ASSERT_EQ(::stat(home_.data_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(FilePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // The temporary file used by the atomic write must be gone after the rename.
  EXPECT_FALSE(std::filesystem::exists(FilePath() + ".tmp"));

  json::Json file = FileJson();
  ASSERT_EQ(file.size(), 1u);
  std::string sealed = file.at("veltrano_api_key_openai").get<std::string>();
  EXPECT_EQ(sealed.find("sk-test"), std::string::npos);  // never in the clear
  auto plain = crypto::Decrypt(sealed, kKey);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, "sk-test-123");
  EXPECT_EQ(*store_->Get("openai"), "sk-test-123");
}

TEST_F(KeyStoreTest, SetReplaceDeleteAndList) {
  ASSERT_TRUE(store_->Set("openai", "first"));
  ASSERT_TRUE(store_->Set("anthropic", "claude-key"));
  // The anthropic value is recorded here to show that replacing openai leaves anthropic's sealed
  // text identical, not re-encrypted.
  std::string anthropic_before = FileJson().at("veltrano_api_key_anthropic");

  ASSERT_TRUE(store_->Set("openai", "second"));
  EXPECT_EQ(*store_->Get("openai"), "second");
  EXPECT_EQ(FileJson().at("veltrano_api_key_anthropic"), anthropic_before);  // other member untouched
  // "anthropic" comes before "openai" because the list is in byte order.
  EXPECT_THAT(*store_->ListProviders(), ElementsAre("anthropic", "openai"));

  ASSERT_TRUE(store_->Delete("openai"));
  EXPECT_EQ(*store_->Get("openai"), "");
  EXPECT_THAT(*store_->ListProviders(), ElementsAre("anthropic"));

  // Deleting what is not there succeeds and rewrites the file.
  ASSERT_TRUE(store_->Delete("moonshot"));
  EXPECT_THAT(*store_->ListProviders(), ElementsAre("anthropic"));
}

TEST_F(KeyStoreTest, DeleteOnMissingFileWritesEmptyObject) {
  ASSERT_TRUE(store_->Delete("openai"));
  // Delete saves even when the file did not exist, giving "{}" with no line end.
  EXPECT_EQ(FileText(), "{}");
}

TEST_F(KeyStoreTest, FileFormatByteForByte) {
  // Values are random, so format them through a store whose members are known.
  WriteFileText(R"({"zeta":"z","veltrano_api_key_b":"B","Alpha":"a\"q","veltrano_api_key_a":"A"})");
  ASSERT_TRUE(store_->Delete("b"));
  EXPECT_EQ(FileText(),
            "{\n"
            "  \"Alpha\": \"a\\\"q\",\n"
            "  \"veltrano_api_key_a\": \"A\",\n"
            "  \"zeta\": \"z\"\n"
            "}");
  ASSERT_TRUE(store_->Delete("a"));
  // Deleting the only member of a reseeded file leaves "{}".
  WriteFileText(R"({"veltrano_api_key_a":"A"})");
  ASSERT_TRUE(store_->Delete("a"));
  EXPECT_EQ(FileText(), "{}");
}

TEST(FormatKeyFile, OrderIsByBytes) {
  // Upper case sorts before lower case, and multi-byte UTF-8 after ASCII.
  std::map<std::string, std::string> members = {{"b", "1"}, {"B", "2"}, {"\xc3\xa9", "3"}, {"a", "4"}};
  // "B" (0x42) comes before "a" (0x61). The two-byte sequence starts with a byte above 0x7f, so it
  // comes after every ASCII name.
  EXPECT_EQ(FormatKeyFile(members), "{\n  \"B\": \"2\",\n  \"a\": \"4\",\n  \"b\": \"1\",\n  \"\xc3\xa9\": \"3\"\n}");
}

TEST_F(KeyStoreTest, ForeignMembersAreKeptAndNeverListed) {
  // The bare-prefix member has an empty provider id. It must be kept but never listed.
  WriteFileText(R"({"other_tool_setting": "keep me", "veltrano_api_key_": "empty provider id"})");
  ASSERT_TRUE(store_->Set("openrouter", "or-key"));
  json::Json file = FileJson();
  EXPECT_EQ(file.at("other_tool_setting"), "keep me");
  EXPECT_EQ(file.at("veltrano_api_key_"), "empty provider id");
  EXPECT_THAT(*store_->ListProviders(), ElementsAre("openrouter"));
  // Get looks up "veltrano_api_key_other_tool_setting", so the foreign member is never found.
  EXPECT_EQ(*store_->Get("other_tool_setting"), "");  // never returned as a key
}

TEST_F(KeyStoreTest, DamagedFileFailsEveryOperationAndIsNeverOverwritten) {
  struct Case {
    std::string content;
    std::string message_start;
  };
  // Each case makes load fail, so all four operations must give the same error text and leave the
  // file exactly as written.
  const Case cases[] = {
      {"{not json", "parse key store: "},
      {"", "parse key store: "},
      {"[\"a\"]", "parse key store: expected a JSON object, got array"},
      {R"({"veltrano_api_key_openai": 5})", "parse key store: member \"veltrano_api_key_openai\" is number"},
      {"{} trailing", "parse key store: "},
  };
  for (const auto& c : cases) {
    WriteFileText(c.content);
    auto set = store_->Set("openai", "sk");
    ASSERT_FALSE(set) << c.content;
    EXPECT_THAT(set.error().message(), StartsWith(c.message_start)) << c.content;
    auto del = store_->Delete("openai");
    ASSERT_FALSE(del) << c.content;
    EXPECT_EQ(del.error().message(), set.error().message());
    auto get = store_->Get("openai");
    ASSERT_FALSE(get);
    EXPECT_EQ(get.error().message(), set.error().message());
    auto list = store_->ListProviders();
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().message(), set.error().message());
    EXPECT_EQ(FileText(), c.content);
  }
}

TEST_F(KeyStoreTest, UnreadableFile) {
  // A folder where the file should be cannot be read, for root too.
  ASSERT_TRUE(files::MkdirAll(FilePath(), 0700));
  auto set = store_->Set("openai", "sk");
  ASSERT_FALSE(set);
  EXPECT_THAT(set.error().message(), StartsWith("read key store: "));
  EXPECT_THAT(store_->Get("openai").error().message(), StartsWith("read key store: "));
}

TEST_F(KeyStoreTest, NullFileIsAnEmptyStoreForEveryOperation) {
  // "null" and " null\n" both parse to JSON null and act as an empty store. Set then replaces the
  // null with an object.
  WriteFileText("null");
  EXPECT_EQ(*store_->Get("openai"), "");
  EXPECT_THAT(*store_->ListProviders(), IsEmpty());
  ASSERT_TRUE(store_->Set("openai", "sk"));
  EXPECT_THAT(*store_->ListProviders(), ElementsAre("openai"));
  WriteFileText(" null\n");
  ASSERT_TRUE(store_->Delete("openai"));
  EXPECT_EQ(FileText(), "{}");
}

TEST_F(KeyStoreTest, WrongOrMissingKey) {
  ASSERT_TRUE(store_->Set("openai", "sk"));
  // The keyless store uses the same file as store_, so it sees the openai member just written.
  auto keyless = NewKeyStore("");
  auto set = keyless->Set("anthropic", "x");
  ASSERT_FALSE(set);
  // The message joins KeyStore's own context to the crypto error text.
  EXPECT_EQ(set.error().message(), "encrypt key for anthropic: key must be 32 bytes, got 0");
  auto get = keyless->Get("openai");
  ASSERT_FALSE(get);
  EXPECT_EQ(get.error().message(), "decrypt key for openai: key must be 32 bytes, got 0");
  // Listing and deleting decrypt nothing.
  EXPECT_THAT(*keyless->ListProviders(), ElementsAre("openai"));

  // A well-formed but different key makes decryption fail authentication instead of the length
  // check.
  auto other = NewKeyStore(std::string(64, 'f'));
  EXPECT_EQ(other->Get("openai").error().message(), "decrypt key for openai: decrypt: message authentication failed");
  // Delete needs no key. It removes the member that store_ wrote, so store_ then lists nothing.
  ASSERT_TRUE(keyless->Delete("openai"));
  EXPECT_THAT(*store_->ListProviders(), IsEmpty());
}

TEST_F(KeyStoreTest, ConcurrentChangesAreNotLost) {
  std::vector<std::thread> threads;
  // Eight threads each set a different provider on the same store. Without the mutex, two of them
  // could load the same old file, and one write would drop the other's member.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([this, i] { ASSERT_TRUE(store_->Set("p" + std::to_string(i), "k" + std::to_string(i))); });
  }
  for (auto& t : threads) t.join();
  auto providers = store_->ListProviders();
  ASSERT_TRUE(providers);
  // All eight members must be present after the threads join.
  EXPECT_EQ(providers->size(), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(*store_->Get("p" + std::to_string(i)), "k" + std::to_string(i));
}

}  // namespace
}  // namespace veltrano::keys
