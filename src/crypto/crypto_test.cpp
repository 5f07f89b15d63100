#include "crypto/crypto.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "base/files.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace veltrano::crypto {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kKeyA = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
constexpr const char* kKeyB = "ff0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::string Slurp(const std::string& path) {
  auto content = files::ReadFile(path);
  EXPECT_TRUE(content) << path;
  return content ? *content : "";
}

// Replaces one Base64 character of the given segment with another that still decodes.
std::string AlterSegment(const std::string& value, int segment, size_t offset) {
  size_t start = 0;
  for (int i = 0; i < segment; ++i) start = value.find(':', start) + 1;
  std::string out = value;
  char& c = out[start + offset];
  c = c == 'A' ? 'B' : 'A';
  return out;
}

TEST(GetOrCreateKey, FirstStartCreatesFolderAndFileWithPrivateModes) {
  testing::TempHome home;
  ::umask(022);
  auto key = GetOrCreateKey();
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_TRUE(std::regex_match(*key, std::regex("[0-9a-f]{64}"))) << *key;

  std::string path = home.data_dir() + "/encryption-key.txt";
  EXPECT_EQ(Slurp(path), *key);  // exactly the 64 characters, no line end
  EXPECT_EQ(ModeOf(home.data_dir()), 0700u);
  EXPECT_EQ(ModeOf(path), 0600u);

  // No temporary file is left beside the key.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(home.data_dir())) ++entries;
  EXPECT_EQ(entries, 1);

  // The second start reads the same key and never rewrites the file.
  auto again = GetOrCreateKey();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *key);
}

TEST(GetOrCreateKey, ExistingFileIsTrimmedAndNotChecked) {
  testing::TempHome home;
  ASSERT_TRUE(files::MkdirAll(home.data_dir(), 0755));
  std::string path = home.data_dir() + "/encryption-key.txt";
  std::string stored = std::string(" \t") + kKeyA + "\r\n  ";
  ASSERT_TRUE(files::WriteFile(path, stored, 0644));

  testing::LogCapture log;
  auto key = GetOrCreateKey();
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, kKeyA);
  EXPECT_EQ(Slurp(path), stored);  // untouched
  EXPECT_EQ(ModeOf(home.data_dir()), 0755u);  // existing folders keep their mode
  // A key other users could read is no secret: the file becomes the owner's alone.
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_TRUE(log.Contains("[Crypto] encryption-key.txt was open to other users (mode 0644); narrowed to 0600\n"));

  ASSERT_TRUE(files::WriteFile(path, "not hex at all\n", 0600));
  auto odd = GetOrCreateKey();
  ASSERT_TRUE(odd);
  EXPECT_EQ(*odd, "not hex at all");
}

TEST(GetOrCreateKey, UnreadableFileIsAnErrorAndIsNotReplaced) {
  testing::TempHome home;
  ASSERT_TRUE(files::MkdirAll(home.data_dir(), 0700));
  // A folder where the file should be makes the read fail with something other than
  // "not found", also for root.
  std::string path = home.data_dir() + "/encryption-key.txt";
  ASSERT_TRUE(files::MkdirAll(path, 0700));
  auto key = GetOrCreateKey();
  ASSERT_FALSE(key);
  EXPECT_THAT(key.error().message(), StartsWith("read key file: "));
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

// A link in the key's place would let whoever made it choose the key that new secrets are
// sealed under. It is refused, whether it leads to a key or nowhere, and left as it is.
TEST(GetOrCreateKey, LinkInPlaceOfTheFileIsRefusedNotFollowed) {
  testing::TempHome home;
  ASSERT_TRUE(files::MkdirAll(home.data_dir(), 0700));
  const std::string path = home.data_dir() + "/encryption-key.txt";
  const std::string planted = home.path() + "/planted-key.txt";
  ASSERT_TRUE(files::WriteFile(planted, kKeyB, 0644));
  for (const std::string& target : {planted, home.path() + "/nowhere.txt"}) {
    std::filesystem::remove(path);
    std::filesystem::create_symlink(target, path);
    auto key = GetOrCreateKey();
    ASSERT_FALSE(key) << target;
    EXPECT_EQ(key.error().message(),
              "read key file: " + path + " is a symbolic link; the key is only read from a file of its own");
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/nowhere.txt"));
  }
  EXPECT_EQ(Slurp(planted), kKeyB);
  EXPECT_EQ(ModeOf(planted), 0644u);
}

TEST(GetOrCreateKey, FolderThatCannotBeCreated) {
  testing::TempHome home;
  // A missing home under /proc: the key file is "not found", and no one (root included)
  // may create a folder there.
  ::setenv("HOME", "/proc/veltrano-no-such-home", 1);
  auto key = GetOrCreateKey();
  ASSERT_FALSE(key);
  EXPECT_THAT(key.error().message(), StartsWith("create key dir: "));
}

TEST(Encrypt, TextFormAndRoundTrip) {
  for (std::string secret : {std::string(""), std::string("p"), std::string("hunter2"),
                             std::string("pässwörd with : colons"), std::string(1000, 'x')}) {
    auto value = Encrypt(secret, kKeyA);
    ASSERT_TRUE(value) << value.error().message();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(*value, m, std::regex("([A-Za-z0-9+/]{16}):([A-Za-z0-9+/]{22}==):([A-Za-z0-9+/=]*)")))
        << *value;
    // The ciphertext segment is the Base64 of exactly as many bytes as the secret.
    EXPECT_EQ(m[3].length(), static_cast<long>((secret.size() + 2) / 3 * 4));
    auto plain = Decrypt(*value, kKeyA);
    ASSERT_TRUE(plain) << plain.error().message();
    EXPECT_EQ(*plain, secret);
  }
}

TEST(Encrypt, EmptySecretEndsWithColon) {
  auto value = Encrypt("", kKeyA);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->size(), 16u + 1 + 24 + 1);
  EXPECT_EQ(value->back(), ':');
}

TEST(Encrypt, FreshIvEveryTime) {
  auto a = Encrypt("same", kKeyA);
  auto b = Encrypt("same", kKeyA);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(*Decrypt(*a, kKeyA), "same");
  EXPECT_EQ(*Decrypt(*b, kKeyA), "same");
}

TEST(Encrypt, KnownAnswerMatchesAesGcm) {
  // Decrypting a value built from the NIST GCM test vector (case 14: 32 zero key bytes,
  // 12 zero IV bytes, 16 zero plaintext bytes) pins the cipher, mode and segment order.
  const std::string zero_key(64, '0');
  const std::string value = "AAAAAAAAAAAAAAAA:0NHIp5mZa/AmW5i11Iq5GQ==:zqdAPU1ga24HTsXTuvOdGA==";
  auto plain = Decrypt(value, zero_key);
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ(*plain, std::string(16, '\0'));
}

TEST(Encrypt, BadKeys) {
  struct Case {
    std::string key;
    std::string error;
  };
  const Case cases[] = {
      {"", "key must be 32 bytes, got 0"},
      {std::string(62, 'a'), "key must be 32 bytes, got 31"},
      {std::string(66, 'a'), "key must be 32 bytes, got 33"},
      {std::string(63, 'a'), "decode key: odd length hex string"},
      {std::string(63, 'a') + "g", "decode key: invalid hex character 0x67 at offset 63"},
  };
  for (const auto& c : cases) {
    auto value = Encrypt("secret", c.key);
    ASSERT_FALSE(value) << c.key;
    EXPECT_EQ(value.error().message(), c.error);
  }
  // Upper-case hexadecimal is the same key.
  std::string upper = kKeyA;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  auto value = Encrypt("secret", upper);
  ASSERT_TRUE(value);
  EXPECT_EQ(*Decrypt(*value, kKeyA), "secret");
}

TEST(Decrypt, ChecksInOrder) {
  auto good = Encrypt("hello", kKeyA);
  ASSERT_TRUE(good);
  const std::string& v = *good;
  size_t c1 = v.find(':');
  size_t c2 = v.find(':', c1 + 1);
  std::string iv = v.substr(0, c1), tag = v.substr(c1 + 1, c2 - c1 - 1), ct = v.substr(c2 + 1);

  struct Case {
    std::string name;
    std::string value;
    std::string key;
    std::string error_prefix;
  };
  const Case cases[] = {
      {"no colon", "abc", kKeyA, "invalid format: expected 3 colon-separated segments"},
      {"empty", "", kKeyA, "invalid format: expected 3 colon-separated segments"},
      {"two segments", iv + ":" + tag, kKeyA, "invalid format: expected 3 colon-separated segments"},
      {"four segments", v + ":" + ct, kKeyA, "decode ciphertext: "},
      {"bad iv beats bad key", "!!!!:" + tag + ":" + ct, "", "decode iv: "},
      {"bad tag beats bad ciphertext", iv + ":" + tag.substr(1) + ":%%", kKeyA, "decode auth tag: "},
      {"bad ciphertext beats bad key", iv + ":" + tag + ":" + "abc", "", "decode ciphertext: "},
      {"bad key after decoding", v, "zz", "decode key: "},
      {"short key", v, "abcd", "key must be 32 bytes, got 2"},
      {"iv of 9 bytes", "AAAAAAAAAAAA:" + tag + ":" + ct, kKeyA, "invalid iv: must be 12 bytes, got 9"},
      {"empty iv", ":" + tag + ":" + ct, kKeyA, "invalid iv: must be 12 bytes, got 0"},
      {"wrong key", v, kKeyB, "decrypt: "},
      {"altered tag", AlterSegment(v, 1, 5), kKeyA, "decrypt: "},
      {"altered ciphertext", AlterSegment(v, 2, 0), kKeyA, "decrypt: "},
      {"altered iv", AlterSegment(v, 0, 3), kKeyA, "decrypt: "},
      {"nothing sealed", iv + "::", kKeyA, "decrypt: "},
  };
  for (const auto& c : cases) {
    auto plain = Decrypt(c.value, c.key);
    ASSERT_FALSE(plain) << c.name;
    EXPECT_THAT(plain.error().message(), StartsWith(c.error_prefix)) << c.name;
  }
  auto wrong = Decrypt(v, kKeyB);
  EXPECT_EQ(wrong.error().message(), "decrypt: message authentication failed");
}

TEST(Decrypt, Base64IsStrict) {
  auto good = Encrypt("hello", kKeyA);  // 5 bytes: ciphertext segment "xxxxxxx="
  ASSERT_TRUE(good);
  const std::string& v = *good;
  size_t c1 = v.find(':');
  std::string iv = v.substr(0, c1);
  std::string rest = v.substr(c1);
  for (const std::string& bad_iv : {iv.substr(0, 15),             // not whole quads
                                    std::string("AAAAAAAAAAAAAAB="),  // bits under the padding
                                    iv.substr(0, 8) + "\n" + iv.substr(8),  // white space
                                    iv.substr(0, 15) + "-",        // URL alphabet
                                    "A=AA" + iv.substr(4),         // padding inside
                                    iv + "===="}) {
    auto plain = Decrypt(bad_iv + rest, kKeyA);
    ASSERT_FALSE(plain) << bad_iv;
    EXPECT_THAT(plain.error().message(), StartsWith("decode iv: illegal base64 data at input byte ")) << bad_iv;
  }
  // Non-zero bits under the padding: "AB==" is not the canonical form of any byte.
  size_t c2 = v.find(':', c1 + 1);
  auto plain = Decrypt(v.substr(0, c2 + 1) + "AB==", kKeyA);
  ASSERT_FALSE(plain);
  EXPECT_THAT(plain.error().message(), HasSubstr("decode ciphertext: illegal base64"));
}

}  // namespace
}  // namespace veltrano::crypto
