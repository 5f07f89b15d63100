// The base conventions every component leans on: error wrapping, the log line form, the
// JSON writer's exact output, record decoding and UUIDs.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <set>
#include <thread>

#include "base/files.h"
#include "base/json.h"
#include "base/log.h"
#include "base/result.h"
#include "base/uuid.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace veltrano {
namespace {

// Wrap prefixes a message with "context: ". Nested wraps read from the outside in, and a wrapped
// Error converts to a failed Result<int>.
TEST(Errors, WrapJoinsWithColonAndSpace) {
  Error inner = Errorf("key must be {} bytes, got {}", 32, 0);
  EXPECT_EQ(Wrap("encrypt password", inner).message(), "encrypt password: key must be 32 bytes, got 0");
  Result<int> failed = Wrap("outer", Wrap("middle", Error("inner")));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "outer: middle: inner");
}

// Eight threads each log 200 lines, which gives 1600. Every line must match the whole form,
// trailing newline included, so a torn or mixed line fails the match or changes the count.
TEST(Logger, LinesCarryLocalTimeAndStayWholeAcrossThreads) {
  testing::LogCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) log::Printf("[Test] thread {} line {} {}", t, i, std::string(100, 'x'));
    });
  }
  for (auto& th : threads) th.join();
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1600u);
  // Lines start with a local time in the form YYYY/MM/DD HH:MM:SS, followed by the message as it
  // was formatted.
  std::regex form(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \[Test\] thread \d line \d+ x{100}\n)");
  for (const auto& line : lines) ASSERT_TRUE(std::regex_match(line, form)) << line;
}

TEST(Logger, TimeFormIsZeroPadded) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(log::FormatLocalTime(0), "1970/01/01 00:00:00");
  // Every field is padded to two digits, as "01" and "03" show.
  EXPECT_EQ(log::FormatLocalTime(1704164645), "2024/01/02 03:04:05");
}

TEST(JsonWriter, WritesExactForms) {
  struct Case {
    std::function<void(json::JsonWriter&)> write;
    std::string want;
  } cases[] = {
      {[](auto& w) { w.String("plain"); }, R"("plain")"},
      {[](auto& w) { w.String("q\"b\\n\n\r\t\x01\x1f"); }, R"("q\"b\\n\n\r\t\u0001\u001f")"},
      {[](auto& w) { w.String("caf\xc3\xa9 \xf0\x9f\x98\x80"); }, "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      {[](auto& w) { w.String("bad\xff\xfe!"); }, R"("bad\ufffd\ufffd!")"},
      {[](auto& w) { w.String("\xe2\x82"); }, R"("\ufffd\ufffd")"},
      {[](auto& w) { w.Int(-9223372036854775807 - 1); }, "-9223372036854775808"},
      {[](auto& w) { w.Uint(18446744073709551615ull); }, "18446744073709551615"},
      {[](auto& w) { w.Double(0.1); }, "0.1"},
      {[](auto& w) { w.Double(89.99); }, "89.99"},
      {[](auto& w) { w.Double(1e21); }, "1e+21"},
      {[](auto& w) { w.Double(1e-7); }, "1e-7"},
      {[](auto& w) { w.Double(123456789.0); }, "123456789"},
      {[](auto& w) { w.Double(-0.0); }, "-0"},
      {[](auto& w) { w.Float(0.1f); }, "0.1"},
      {[](auto& w) { w.Float(3.4028235e38f); }, "3.4028235e+38"},
      {[](auto& w) { w.Double(std::nan("")); }, R"("NaN")"},
      {[](auto& w) { w.BeginObject().Key("a").Int(1).Key("b").BeginArray().Null().Bool(true).EndArray().EndObject(); },
       R"({"a":1,"b":[null,true]})"},
      {[](auto& w) { w.BeginArray().BeginObject().EndObject().BeginObject().EndObject().EndArray(); }, "[{},{}]"},
  };
  for (const auto& c : cases) {
    json::JsonWriter w;
    c.write(w);
    EXPECT_EQ(w.str(), c.want);
  }
}

// Keys match without regard to case, and the unread key "Extra" is ignored. Null and a missing key
// both succeed and leave an empty string. 5432.0 reads as an integer, but a string or 1.5 does
// not.
TEST(JsonRecords, FieldsMatchWithoutRegardToCase) {
  auto obj = json::Json::parse(R"({"SessionID":"s","port":5432.0,"SSL":true,"name":null,"Extra":1})");
  std::string s, name = "old";
  int64_t port = 0;
  bool ssl = false;
  EXPECT_TRUE(json::ReadString(obj, "sessionId", s));
  EXPECT_EQ(s, "s");
  EXPECT_TRUE(json::ReadInt(obj, "Port", port));
  EXPECT_EQ(port, 5432);
  EXPECT_TRUE(json::ReadBool(obj, "ssl", ssl));
  EXPECT_TRUE(ssl);
  EXPECT_TRUE(json::ReadString(obj, "name", name));
  EXPECT_EQ(name, "");  // null leaves the field empty
  EXPECT_TRUE(json::ReadString(obj, "missing", s));
  EXPECT_EQ(s, "");
  EXPECT_FALSE(json::ReadInt(json::Json::parse(R"({"port":"5432"})"), "port", port));
  EXPECT_FALSE(json::ReadInt(json::Json::parse(R"({"port":1.5})"), "port", port));
}

// NestsDeeperThan counts bracket depth only outside strings and tracks escapes to find where a
// string ends. Depth never goes below zero, so "]]]][[" reaches 2 and stays within a limit of 2,
// while "]]]][[[" reaches 3.
TEST(JsonParseUntrusted, NestingIsCountedOutsideStringsOnly) {
  struct Case {
    std::string text;
    size_t limit;
    bool deeper;
  } cases[] = {
      {"[[1]]", 2, false},
      {"[[[1]]]", 2, true},
      {R"({"a":{"b":[]}})", 3, false},
      {R"({"a":{"b":[{}]}})", 3, true},
      {R"(["[[[[", "{{{{"])", 1, false},         // brackets inside strings
      {R"([""[[[[", "\", [[1]]])", 2, true},  // escaped quote and backslash keep the string's end right
      {R"(["\"])", 1, false},
      {"]]]][[", 2, false},  // stray closers do not make room for more openers
      {"]]]][[[", 2, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json::NestsDeeperThan(c.text, c.limit), c.deeper) << c.text;
  }

  // 100000 nested arrays are rejected with an error that names the 512-level limit.
  auto deep = json::ParseUntrusted(std::string(100000, '[') + std::string(100000, ']'));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message(), "JSON nested deeper than 512 levels");
  // 0x28 is not a continuation byte, so the invalid UTF-8 makes the parse fail.
  auto bad_utf8 = json::ParseUntrusted("[\"\xc3\x28\"]");
  EXPECT_FALSE(bad_utf8);
  auto fine = json::ParseUntrusted(R"({"a":[1,"x"]})");
  ASSERT_TRUE(fine);
  EXPECT_EQ((*fine)["a"][1], "x");
}

TEST(Uuid, Version4CanonicalAndDistinct) {
  // The form requires a version digit of 4 and a variant digit of 8, 9, a or b; all 1000 ids must
  // also be distinct.
  std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    auto id = NewUUIDv4();
    ASSERT_TRUE(id);
    ASSERT_TRUE(std::regex_match(*id, form)) << *id;
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

// The second write fully replaces the first, the mode ends up 0600 after masking, and no path +
// ".tmp" file is left behind.
TEST(Files, AtomicWriteReplacesWholeFileWithMode) {
  testing::TempHome home;
  std::string path = home.path() + "/sub/dir/file.json";
  ASSERT_TRUE(files::MkdirAll(files::Dirname(path), 0700));
  ASSERT_TRUE(files::WriteFileAtomic(path, "first", 0600));
  ASSERT_TRUE(files::WriteFileAtomic(path, "second", 0600));
  files::ReadError kind;
  auto content = files::ReadFile(path, &kind);
  ASSERT_TRUE(content);
  EXPECT_EQ(*content, "second");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(::stat((path + ".tmp").c_str(), &st), 0);

  // A missing file reports kNotFound and an "open <path>: ..." message.
  auto missing = files::ReadFile(home.path() + "/nope", &kind);
  ASSERT_FALSE(missing);
  EXPECT_EQ(kind, files::ReadError::kNotFound);
  EXPECT_EQ(missing.error().message(), "open " + home.path() + "/nope: no such file or directory");
}

}  // namespace
}  // namespace veltrano
