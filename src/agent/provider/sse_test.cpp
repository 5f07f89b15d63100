/*
 * Tests SseParser against a table of streams, each with the events a whole read must give. Each
 * stream is fed whole, split at every byte offset, and in reads of 1, 2, 3 and 7 bytes, and every
 * way must yield the same events. Separate tests check that an event is handed on as its blank
 * line arrives, even with a CRLF split across reads, and that a handler returning false stops
 * parsing with the rest unread.
 */
#include "agent/provider/sse.h"

#include <gtest/gtest.h>

#include <vector>

namespace veltrano::agent {

// Lets gtest print SseEvent values in failure messages; it sits in the event's namespace so
// argument-dependent lookup finds it.
void PrintTo(const SseEvent& e, std::ostream* os) {
  *os << "{event=" << e.event << " data=" << e.data << " id=" << e.id << "}";
}

namespace {

struct Case {
  const char* name;
  std::string stream;
  std::vector<SseEvent> events;  // what a complete read of the stream gives
};

// Feeds the stream in consecutive pieces ending at each offset in cuts, then the rest: cuts {3, 5}
// on a 7-byte stream give [0,3), [3,5) and [5,7). Each Feed must return true, since the collector
// never asks to stop.
std::vector<SseEvent> ParseInPieces(const std::string& stream, const std::vector<size_t>& cuts) {
  SseParser parser;
  std::vector<SseEvent> got;
  size_t from = 0;
  auto collect = [&](const SseEvent& e) {
    got.push_back(e);
    return true;
  };
  for (size_t cut : cuts) {
    EXPECT_TRUE(parser.Feed(std::string_view(stream).substr(from, cut - from), collect));
    from = cut;
  }
  EXPECT_TRUE(parser.Feed(std::string_view(stream).substr(from), collect));
  return got;
}

const std::vector<Case>& Cases() {
  // Built once on first call. Notable cases: "CR line ends" uses bare CRs. "mixed line ends" joins
  // data across CRLF, CR and LF. "an event name alone" dispatches nothing. "id and retry" keeps id
  // 7 for the second event. "unfinished event is dropped" has trailing data with no blank line.
  static const std::vector<Case> cases = {
      {"one event", "data: {\"a\":1}\n\n", {{"", "{\"a\":1}", ""}}},
      {"several events",
       "data: one\n\ndata: two\n\ndata: [DONE]\n\n",
       {{"", "one", ""}, {"", "two", ""}, {"", "[DONE]", ""}}},
      {"named events",
       "event: ping\ndata: {}\n\nevent: message_stop\ndata: {\"type\":\"message_stop\"}\n\n",
       {{"ping", "{}", ""}, {"message_stop", "{\"type\":\"message_stop\"}", ""}}},
      {"CRLF line ends", "event: a\r\ndata: x\r\n\r\ndata: y\r\n\r\n", {{"a", "x", ""}, {"", "y", ""}}},
      {"CR line ends", "data: x\r\rdata: y\r\r", {{"", "x", ""}, {"", "y", ""}}},
      {"mixed line ends", "data: a\r\ndata: b\rdata: c\n\r\n", {{"", "a\nb\nc", ""}}},
      {"multi-line data", "data: first\ndata:second\ndata:  third\n\n", {{"", "first\nsecond\n third", ""}}},
      {"comments and keep-alives", ": connected\n\n: keep-alive\n\ndata: x\n: inside\n\n:\n\n", {{"", "x", ""}}},
      {"empty data dispatches", "data\n\ndata:\n\n", {{"", "", ""}, {"", "", ""}}},
      {"an event name alone dispatches nothing", "event: ping\n\ndata: x\n\n", {{"", "x", ""}}},
      {"id and retry", "id: 7\nretry: 100\ndata: x\n\ndata: y\n\n", {{"", "x", "7"}, {"", "y", "7"}}},
      {"unknown fields", "foo: bar\nbaz\ndata: x\n\n", {{"", "x", ""}}},
      {"byte order mark",
       "\xEF\xBB\xBF"
       "data: x\n\n",
       {{"", "x", ""}}},
      {"multi-byte text",
       "data: gr\xC3\xBC\xC3\x9F \xE2\x80\x94 \xF0\x9F\x98\x80\n\n",
       {{"", "gr\xC3\xBC\xC3\x9F \xE2\x80\x94 \xF0\x9F\x98\x80", ""}}},
      {"colon inside the value", "data: {\"a\":\"b: c\"}\n\n", {{"", "{\"a\":\"b: c\"}", ""}}},
      {"unfinished event is dropped", "data: x\n\ndata: y\n", {{"", "x", ""}}},
  };
  return cases;
}

TEST(SseParser, GivesTheSameEventsHoweverTheBytesAreSplit) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::string& s = c.stream;
    // The single read is the reference the split reads must match.
    EXPECT_EQ(ParseInPieces(s, {}), c.events) << "in one read";
    // Every two-piece split, which also splits each CRLF and the byte order mark between reads.
    for (size_t cut = 1; cut < s.size(); ++cut) {
      EXPECT_EQ(ParseInPieces(s, {cut}), c.events) << "split at byte " << cut;
    }
    for (size_t step : {1u, 2u, 3u, 7u}) {
      std::vector<size_t> cuts;
      // For step 3 on a 10-byte stream the cuts are 3, 6 and 9.
      for (size_t at = step; at < s.size(); at += step) cuts.push_back(at);
      EXPECT_EQ(ParseInPieces(s, cuts), c.events) << "in reads of " << step << " bytes";
    }
  }
}

TEST(SseParser, HandsOnEachEventAsSoonAsItsBlankLineArrives) {
  SseParser parser;
  std::vector<std::string> got;
  auto collect = [&](const SseEvent& e) {
    got.push_back(e.data);
    return true;
  };
  // A data line alone dispatches nothing yet, though the parser now reports an open event.
  ASSERT_TRUE(parser.Feed("data: one\n", collect));
  EXPECT_TRUE(got.empty());
  EXPECT_TRUE(parser.InsideEvent());
  // The leading LF is the blank line that dispatches "one" at once, while "tw" waits in the line
  // buffer.
  ASSERT_TRUE(parser.Feed("\ndata: tw", collect));
  EXPECT_EQ(got, std::vector<std::string>{"one"});
  // A CR ends its line at once; the LF that may follow in the next read is not a blank line.
  ASSERT_TRUE(parser.Feed("o\r\n\r", collect));
  // The CRLF completes "two" and the trailing CR is a blank line that dispatches it, setting the
  // pending-LF flag.
  EXPECT_EQ(got, (std::vector<std::string>{"one", "two"}));
  // This LF finishes that CRLF, so it makes no new blank line and no event.
  ASSERT_TRUE(parser.Feed("\n", collect));
  EXPECT_EQ(got.size(), 2u);
  // After dispatch the line, data and name buffers are all empty.
  EXPECT_FALSE(parser.InsideEvent());
}

// The handler returns false on "stop", so "b" is never delivered and Feed returns false.
TEST(SseParser, StopsWhereTheHandlerAsksAndLeavesTheRestUnread) {
  SseParser parser;
  std::vector<std::string> got;
  bool more = parser.Feed("data: a\n\ndata: stop\n\ndata: b\n\n", [&](const SseEvent& e) {
    got.push_back(e.data);
    return e.data != "stop";
  });
  EXPECT_FALSE(more);
  EXPECT_EQ(got, (std::vector<std::string>{"a", "stop"}));
}

}  // namespace
}  // namespace veltrano::agent
