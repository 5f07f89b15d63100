#include "shell/gtk/page_message.h"

#include <gtest/gtest.h>

namespace veltrano::shell::gtk {
namespace {

using Kind = PageMessage::Kind;

TEST(PageMessageTest, CallCarriesIdMethodAndArguments) {
  PageMessage m = DecodePageMessage(R"({"id":7,"method":"GetTableData","args":["s",{"a":1},null]})");
  ASSERT_EQ(m.kind, Kind::kCall);
  EXPECT_EQ(m.id, 7u);
  EXPECT_EQ(m.method, "GetTableData");
  EXPECT_EQ(m.args, json::Json::parse(R"(["s",{"a":1},null])"));
}

TEST(PageMessageTest, WindowRequests) {
  PageMessage m = DecodePageMessage(R"({"runtime":"toggleMaximise"})");
  ASSERT_EQ(m.kind, Kind::kWindow);
  EXPECT_EQ(m.window_request, "toggleMaximise");
  EXPECT_EQ(DecodePageMessage(R"({"runtime":"drag","id":3})").kind, Kind::kWindow);
  EXPECT_EQ(DecodePageMessage(R"({"runtime":7})").kind, Kind::kIgnore);

  // The file chooser is answered by id; a request without a usable id has nobody to answer.
  PageMessage choose = DecodePageMessage(R"({"runtime":"chooseFile","id":12,"title":"Open","create":true})");
  ASSERT_EQ(choose.kind, Kind::kWindow);
  EXPECT_EQ(choose.window_request, "chooseFile");
  EXPECT_EQ(choose.id, 12u);
  EXPECT_EQ(choose.title, "Open");
  EXPECT_TRUE(choose.create);
  PageMessage odd = DecodePageMessage(R"({"runtime":"chooseFile","id":"12","title":5,"create":"yes"})");
  EXPECT_EQ(odd.id, 0u);
  EXPECT_EQ(odd.title, "");
  EXPECT_FALSE(odd.create);
}

// What the page may post by mistake or on purpose: nothing of it may crash the shell, and a
// call that can be answered is rejected so the page's promise settles.
TEST(PageMessageTest, MalformedMessages) {
  struct Case {
    const char* text;
    Kind kind;
    uint64_t id;
  };
  const Case cases[] = {
      {"", Kind::kIgnore, 0},
      {"garbage", Kind::kIgnore, 0},
      {R"({"id":)", Kind::kIgnore, 0},
      {"[1,2]", Kind::kIgnore, 0},
      {"42", Kind::kIgnore, 0},
      {"\"text\"", Kind::kIgnore, 0},
      {"null", Kind::kIgnore, 0},
      {"\xff\xfe", Kind::kIgnore, 0},
      {R"({"method":"GetAppInfo","args":[]})", Kind::kIgnore, 0},       // no id to answer
      {R"({"id":-1,"method":"GetAppInfo","args":[]})", Kind::kIgnore, 0},
      {R"({"id":1.5,"method":"GetAppInfo","args":[]})", Kind::kIgnore, 0},
      {R"({"id":"4","method":"GetAppInfo","args":[]})", Kind::kIgnore, 0},
      {R"({"id":1e400,"method":"GetAppInfo","args":[]})", Kind::kIgnore, 0},
      {R"({"id":9})", Kind::kReject, 9},
      {R"({"id":9,"method":5,"args":[]})", Kind::kReject, 9},
      {R"({"id":9,"method":null,"args":[]})", Kind::kReject, 9},
      {R"({"id":10,"method":"GetAppInfo"})", Kind::kReject, 10},
      {R"({"id":10,"method":"GetAppInfo","args":{"0":1}})", Kind::kReject, 10},
      {R"({"id":10,"method":"GetAppInfo","args":"x"})", Kind::kReject, 10},
      {"{\"id\":11,\"method\":\"G\xff\",\"args\":[]}", Kind::kIgnore, 0},  // invalid UTF-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    PageMessage m = DecodePageMessage(c.text);
    EXPECT_EQ(m.kind, c.kind);
    if (c.kind == Kind::kReject) {
      EXPECT_EQ(m.id, c.id);
      EXPECT_FALSE(m.error.empty());
    }
  }
}

// A page (or a script injected into one) can post any text. Values nested far deeper than
// any real call are refused before a value is built: copying or freeing one recursively
// would overflow the stack of the window's main thread.
TEST(PageMessageTest, DeeplyNestedMessagesAreIgnored) {
  const size_t deep = 100000;
  const std::string brackets = "{\"id\":12,\"method\":\"GetAppInfo\",\"args\":[" + std::string(deep, '[') +
                               std::string(deep, ']') + "]}";
  std::string objects = "{\"id\":13,\"method\":\"GetAppInfo\",\"args\":[";
  for (size_t i = 0; i < deep; ++i) objects += "{\"a\":";
  objects += "1" + std::string(deep, '}') + "]}";
  for (const std::string& text : {brackets, objects}) {
    EXPECT_EQ(DecodePageMessage(text).kind, Kind::kIgnore);
  }
  // Nesting within the limit still arrives whole.
  const size_t allowed = json::kMaxNestingDepth - 2;
  PageMessage m = DecodePageMessage("{\"id\":14,\"method\":\"GetAppInfo\",\"args\":[" +
                                    std::string(allowed, '[') + std::string(allowed, ']') + "]}");
  EXPECT_EQ(m.kind, Kind::kCall);
}

}  // namespace
}  // namespace veltrano::shell::gtk
