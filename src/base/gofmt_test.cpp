#include "base/gofmt.h"

#include <gtest/gtest.h>

namespace veltrano::gofmt {
namespace {

TEST(GoFormat, QuoteEscapesLikeGo) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nnext\ttab\r", "\"line\\nnext\\ttab\\r\""},
      {std::string("\x01\x7f", 2), "\"\\x01\\x7f\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xff", "\"\\xff\""},
      {"\xc2\xa0", "\"\\u00a0\""},
      {"\xe2\x80\x8b", "\"\\u200b\""},
      {"\xf3\xb0\x80\x80", "\"\\U000f0000\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(GoFormat, ListForm) {
  EXPECT_EQ(List({}), "[]");
  EXPECT_EQ(List({"a", "b"}), "[a b]");
}

}  // namespace
}  // namespace veltrano::gofmt
