/*
 * Tests the JSON and text forms of result values, the chunked cell store behind QueryResult, and
 * the writers that free a result while writing it. Each value kind is checked against its exact
 * JSON text, local times under fixed time zones, and rows as objects with sorted keys where the
 * later duplicate wins. Large results cross many chunk boundaries, so the tests check that rows
 * stay whole and that the consuming writer gives the same text as the keeping one. Moved results,
 * the "%v" text form and arena copies are checked last.
 */
#include "db/value_json.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "db/time_text.h"

namespace veltrano::db {
namespace {

// Writes one value into a fresh writer and returns the writer's text, so each case compares the
// whole output.
std::string Json(const Value& value) {
  json::JsonWriter w;
  WriteValue(w, value);
  return std::move(w).str();
}

// Sets TZ for the life of the object so local-time forms are predictable.
class ScopedTimeZone {
 public:
  // The previous TZ is saved before it is overwritten so the destructor can restore it; tzset
  // makes the C library reread TZ, otherwise local-time conversion would keep the zone it had
  // already loaded.
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old, had_ = true;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  // Restores the earlier zone, or removes TZ if none was set, and calls tzset again so later tests
  // do not inherit the test zone.
  ~ScopedTimeZone() {
    if (had_) ::setenv("TZ", old_.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::string old_;
  bool had_ = false;
};

TEST(ValueJson, EachKindHasItsForm) {
  Arena arena;
  // The list case points at this array, and its text item lives in `arena`, so both must outlive
  // the cases table.
  Value items[] = {Value::Int(1), Value::Text(arena.Copy("a"))};
  // Days to 2024-10-01 times 86400 seconds, plus 9 h and 15 min, gives 2024-10-01T09:15:00 UTC.
  const int64_t oct1 = DaysFromCivil(2024, 10, 1) * 86400 + 9 * 3600 + 15 * 60;
  struct Case {
    const char* name;
    Value value;
    std::string want;
  } cases[] = {
      {"null", Value::Null(), "null"},
      {"true", Value::Bool(true), "true"},
      {"false", Value::Bool(false), "false"},
      {"int", Value::Int(-42), "-42"},
      {"int64 min", Value::Int(INT64_MIN), "-9223372036854775808"},
      {"uint max", Value::Uint(UINT64_MAX), "18446744073709551615"},
      {"float64", Value::Float64(0.1), "0.1"},
      {"float64 whole", Value::Float64(3.0), "3"},
      {"float32 shortest", Value::Float32(0.1f), "0.1"},
      {"float64 nan", Value::Float64(std::nan("")), "\"NaN\""},
      {"text", Value::Text(arena.Copy("h\"i\n")), "\"h\\\"i\\n\""},
      {"text invalid utf-8", Value::Text(arena.Copy("a\xff")), "\"a\\ufffd\""},
      {"empty text", Value::Text(""), "\"\""},
      {"bytes", Value::Bytes(arena.Copy("hello")), "\"aGVsbG8=\""},
      {"bytes padded twice", Value::Bytes(arena.Copy("\xff")), "\"/w==\""},
      {"bytes empty", Value::Bytes(""), "\"\""},
      {"time utc", Value::Time(oct1, 0, TimeZoneKind::kUtc), "\"2024-10-01T09:15:00Z\""},
      {"time fraction trimmed", Value::Time(oct1, 500000000, TimeZoneKind::kUtc), "\"2024-10-01T09:15:00.5Z\""},
      {"time nanos", Value::Time(oct1, 123456789, TimeZoneKind::kUtc), "\"2024-10-01T09:15:00.123456789Z\""},
      {"time before 1970", Value::Time(-1, 0, TimeZoneKind::kUtc), "\"1969-12-31T23:59:59Z\""},
      {"decimal", Value::Decimal(arena.Copy("12345678901234567890.000100")), "12345678901234567890.000100"},
      {"decimal negative", Value::Decimal(arena.Copy("-0.5")), "-0.5"},
      {"decimal nan", Value::Decimal(arena.Copy("NaN")), "\"NaN\""},
      {"decimal infinity", Value::Decimal(arena.Copy("-Infinity")), "\"-Infinity\""},
      {"json", Value::Json(arena.Copy("{\"a\": [1, 2]}")), "{\"a\": [1, 2]}"},
      {"list", Value::List(items, 2), "[1,\"a\"]"},
      {"empty list", Value::List(nullptr, 0), "[]"},
  };
  // The name is streamed into the failure message, so a failing kind is identified without the
  // table index.
  for (const auto& c : cases) EXPECT_EQ(Json(c.value), c.want) << c.name;
}

// 12:00 UTC is 13:00 in Paris in January (+01:00) and 14:00 in July (+02:00), where 250000000 ns
// is trimmed to ".25". In St. John's it is 08:30 (-03:30). Each zone sits in its own block so its
// ScopedTimeZone restores TZ before the next one is set.
TEST(ValueJson, LocalTimeCarriesTheOffsetAtThatInstant) {
  const int64_t winter = DaysFromCivil(2024, 1, 15) * 86400 + 12 * 3600;
  const int64_t summer = DaysFromCivil(2024, 7, 15) * 86400 + 12 * 3600;
  {
    ScopedTimeZone tz("Europe/Paris");
    EXPECT_EQ(Json(Value::Time(winter, 0, TimeZoneKind::kLocal)), "\"2024-01-15T13:00:00+01:00\"");
    EXPECT_EQ(Json(Value::Time(summer, 250000000, TimeZoneKind::kLocal)), "\"2024-07-15T14:00:00.25+02:00\"");
  }
  {
    ScopedTimeZone tz("America/St_Johns");  // a half-hour zone west of UTC
    EXPECT_EQ(Json(Value::Time(winter, 0, TimeZoneKind::kLocal)), "\"2024-01-15T08:30:00-03:30\"");
  }
  {
    ScopedTimeZone tz("UTC");
    EXPECT_EQ(Json(Value::Time(winter, 0, TimeZoneKind::kLocal)), "\"2024-01-15T12:00:00Z\"");
  }
}

// The columns are set before any cell is pushed, because the cell store fixes its row width when
// its first chunk starts.
QueryResult MakeResult(std::vector<std::string> columns, std::vector<std::vector<Value>> rows) {
  QueryResult r;
  r.columns = std::move(columns);
  for (auto& row : rows) {
    for (const Value& cell : row) r.cells.push_back(cell);
  }
  return r;
}

// "a" appears at index 1 (value 2) and index 3 (value 4), so the object keeps 4. Keys are escaped,
// as "q\"x" shows.
TEST(ValueJson, RowsAreObjectsWithSortedKeysAndTheLaterDuplicateWins) {
  QueryResult r = MakeResult({"b", "a", "Z", "a", "é", "q\"x"},
                             {{Value::Int(1), Value::Int(2), Value::Int(3), Value::Int(4), Value::Int(5), Value::Null()},
                              {Value::Int(6), Value::Int(7), Value::Int(8), Value::Int(9), Value::Int(10), Value::Null()}});
  json::JsonWriter w;
  WriteRows(w, r);
  // Byte order: "Z" (0x5A) before "a", "q\"x", and the two-byte "é" last.
  EXPECT_EQ(w.str(),
            "[{\"Z\":3,\"a\":4,\"b\":1,\"q\\\"x\":null,\"é\":5},"
            "{\"Z\":8,\"a\":9,\"b\":6,\"q\\\"x\":null,\"é\":10}]");
  // Find agrees with the writer and returns the last column of that name.
  EXPECT_EQ(r.Find(0, "a")->as_int(), 4);
  EXPECT_EQ(r.Find(1, "missing"), nullptr);
}

TEST(ValueJson, NoRowsIsNullAndTheRecordCarriesItsCount) {
  QueryResult empty = MakeResult({"a"}, {});
  json::JsonWriter w;
  EncodeJson(w, empty);
  EXPECT_EQ(w.str(), "{\"Rows\":null,\"RowCount\":0}");

  // With no columns RowCount is 0 whatever the cells hold, so Rows is null.
  QueryResult no_columns;  // a changing statement returns no columns at all
  json::JsonWriter w2;
  EncodeJson(w2, no_columns);
  EXPECT_EQ(w2.str(), "{\"Rows\":null,\"RowCount\":0}");

  QueryResult one = MakeResult({"x"}, {{Value::Bool(true)}});
  json::JsonWriter w3;
  EncodeJson(w3, one);
  EXPECT_EQ(w3.str(), "{\"Rows\":[{\"x\":true}],\"RowCount\":1}");
}

// ---- chunked cells and the consuming writer ------------------------------------------------

std::string RowsJson(const QueryResult& r) {
  json::JsonWriter w;
  WriteRows(w, r);
  return std::move(w).str();
}

std::string ConsumedRowsJson(QueryResult&& r) {
  json::JsonWriter w;
  WriteRowsConsuming(w, std::move(r));
  return std::move(w).str();
}

// The rows at which a result with these columns starts a new chunk of cells, found by
// filling one with nulls: the store decides its own chunk sizes.
std::set<size_t> ChunkStartRows(const std::vector<std::string>& columns, size_t rows) {
  QueryResult probe;
  probe.columns = columns;
  std::set<size_t> starts;
  for (size_t row = 0; row < rows; ++row) {
    // The first push of row 0 always starts a chunk, so row 0 is always in the set. Chunk sizes
    // depend only on the width and the chunks made so far, so a result with the same columns
    // starts its chunks at the same rows.
    const size_t before = probe.cells.chunk_count();
    for (size_t c = 0; c < columns.size(); ++c) probe.cells.push_back(Value::Null());
    if (probe.cells.chunk_count() > before) starts.insert(row);
  }
  return starts;
}

TEST(CellStore, RowsStayWholeAndInOrderAcrossChunks) {
  struct Case {
    size_t width;
    size_t rows;
  };
  // One column; a common width whose full chunks do not divide evenly into rows; a row
  // wider than a whole chunk.
  const Case cases[] = {{1, 200000}, {7, 40000}, {70000, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE("width " + std::to_string(c.width));
    QueryResult r;
    for (size_t i = 0; i < c.width; ++i) r.columns.push_back("c" + std::to_string(i));
    for (size_t i = 0; i < c.width * c.rows; ++i) r.cells.push_back(Value::Int(static_cast<int64_t>(i)));
    ASSERT_EQ(r.RowCount(), c.rows);
    EXPECT_GT(r.cells.chunk_count(), 2u);

    size_t next = 0;
    for (size_t k = 0; k < r.cells.chunk_count(); ++k) {
      std::span<const Value> chunk = r.cells.chunk(k);
      // A chunk whose size is not a multiple of the width would split a row between two chunks.
      ASSERT_EQ(chunk.size() % c.width, 0u) << "chunk " << k << " splits a row";
      for (const Value& v : chunk) ASSERT_EQ(v.as_int(), static_cast<int64_t>(next++));
    }
    EXPECT_EQ(next, c.width * c.rows);
    for (size_t row = 0; row < c.rows; ++row) {
      std::span<const Value> cells = r.Row(row);
      ASSERT_EQ(cells.size(), c.width);
      ASSERT_EQ(cells.front().as_int(), static_cast<int64_t>(row * c.width));
      ASSERT_EQ(cells.back().as_int(), static_cast<int64_t>(row * c.width + c.width - 1));
      // Indexing a cell in the middle of each row goes through operator[], which must find the
      // right chunk from a flat index.
      ASSERT_EQ(r.cells[row * c.width + c.width / 2].as_int(), static_cast<int64_t>(row * c.width + c.width / 2));
    }
    EXPECT_EQ(r.Find(c.rows - 1, "c0")->as_int(), static_cast<int64_t>((c.rows - 1) * c.width));
  }
}

// A result whose payloads exercise every way the arena places them: small ones sharing a
// block that stays open across chunk boundaries, large ones in blocks of their own (one in
// the first cell of every chunk's first row, allocated just before that chunk starts), lists
// whose items live in the arena too, and a duplicated column name.
struct PayloadResult {
  QueryResult result;
  json::Json expected = json::Json::array();
};

// Builds the result and, beside it, the JSON it should produce, so the writers are checked against
// data rather than against each other.
PayloadResult MakePayloadResult(size_t rows) {
  const std::vector<std::string> columns = {"blob", "id", "name", "id", "tags"};
  const std::set<size_t> chunk_starts = ChunkStartRows(columns, rows);
  PayloadResult out;
  QueryResult& r = out.result;
  r.columns = columns;
  for (size_t i = 0; i < rows; ++i) {
    const auto n = static_cast<int64_t>(i);
    json::Json row = json::Json::object();
    if (chunk_starts.count(i) != 0) {
      // The argument is evaluated before push_back, so this 300000-byte block is made before the
      // new chunk starts and takes its arena mark. This is the case where a chunk's first payload
      // is older than its mark.
      std::string big(300000, static_cast<char>('a' + i % 26));
      r.AddBytes(big);
      row["blob"] = Base64(big);
    } else if (i % 3 == 0) {
      r.cells.push_back(Value::Null());
      row["blob"] = nullptr;
    } else {
      std::string small = "b" + std::to_string(i);
      r.AddBytes(small);
      row["blob"] = Base64(small);
    }
    r.cells.push_back(Value::Int(n));
    std::string name = "name-" + std::to_string(i);
    r.AddText(name);
    row["name"] = name;
    // Both "id" columns hold a value; the later one, -n, is the one the row object keeps.
    r.cells.push_back(Value::Int(-n));  // the later "id" is the one written
    row["id"] = -n;
    if (i % 7 == 0) {
      // The list items live in the arena like other payloads, so releasing a chunk also releases
      // the blocks that hold them.
      Value* items = r.arena.AllocateValues(2);
      items[0] = Value::Int(n);
      items[1] = Value::Text(r.arena.Copy("tag-" + std::to_string(i)));
      r.cells.push_back(Value::List(items, 2));
      row["tags"] = json::Json::array({n, "tag-" + std::to_string(i)});
    } else {
      r.cells.push_back(Value::Null());
      row["tags"] = nullptr;
    }
    out.expected.push_back(std::move(row));
  }
  return out;
}

TEST(ConsumingWriter, WritesWhatTheRowsHoldAndTheSameTextAsTheKeepingWriter) {
  // At 56000 rows with five columns, the chunks have reached full size and the test ends well past
  // the more than 12 chunks asserted below.
  const size_t rows = 56000;  // well past the point where chunks reach their full size
  PayloadResult kept = MakePayloadResult(rows);
  ASSERT_GT(kept.result.cells.chunk_count(), 12u);
  const std::string text = RowsJson(kept.result);
  // The kept text is parsed and compared with the expected rows, then used as the reference for
  // the consuming writer.
  EXPECT_EQ(json::Json::parse(text), kept.expected);

  PayloadResult consumed = MakePayloadResult(rows);
  EXPECT_EQ(ConsumedRowsJson(std::move(consumed.result)), text);
  // The consuming writer moved the result into itself, so the caller's object is left with no rows
  // and no cells.
  EXPECT_EQ(consumed.result.RowCount(), 0u);
  EXPECT_TRUE(consumed.result.cells.empty());
}

TEST(ConsumingWriter, EmptyResultsAreNullAndTheRecordCarriesTheCount) {
  EXPECT_EQ(ConsumedRowsJson(MakeResult({"a"}, {})), "null");
  EXPECT_EQ(ConsumedRowsJson(QueryResult()), "null");

  // Both columns are named "k", so each row keeps only the second one: 2 and then null.
  QueryResult two = MakeResult({"k", "k"}, {{Value::Int(1), Value::Int(2)}, {Value::Int(3), Value::Null()}});
  json::JsonWriter w;
  EncodeJsonConsuming(w, std::move(two));
  EXPECT_EQ(w.str(), "{\"Rows\":[{\"k\":2},{\"k\":null}],\"RowCount\":2}");
  // EncodeJsonConsuming read the count before consuming the result, so the record says 2 while the
  // source is now empty.
  EXPECT_EQ(two.RowCount(), 0u);

  json::JsonWriter none;
  EncodeJsonConsuming(none, MakeResult({"a"}, {}));
  EXPECT_EQ(none.str(), "{\"Rows\":null,\"RowCount\":0}");
}

TEST(QueryResult, AMovedResultKeepsItsColumnsAndArenaAndTheSourceStartsAfresh) {
  // Moved before its first cell: the chunks must be cut to the new owner's columns.
  QueryResult source;
  source.columns = {"n", "text", "n2"};
  // The store was moved before its first cell, so its chunks must be sized from the columns of
  // `moved`. The move constructor rebinds the store to the new owner's columns and arena.
  QueryResult moved(std::move(source));
  std::string expected = "[";
  for (int i = 0; i < 500; ++i) {
    moved.cells.push_back(Value::Int(i));
    moved.AddText("t" + std::to_string(i));
    moved.cells.push_back(Value::Int(-i));
    if (i > 0) expected += ",";
    // Keys come out as n, n2, text: n2 sorts before text in byte order even though it is the third
    // column.
    expected += "{\"n\":" + std::to_string(i) + ",\"n2\":" + std::to_string(-i) + ",\"text\":\"t" + std::to_string(i) +
                "\"}";
  }
  expected += "]";
  ASSERT_EQ(moved.RowCount(), 500u);
  EXPECT_EQ(moved.Row(321)[1].payload(), "t321");
  EXPECT_EQ(RowsJson(moved), expected);

  // Moved again, by assignment, with its arena part-filled: the source takes new rows in an
  // arena of its own, which outlives the moved result.
  QueryResult reassigned;
  // After the move, `moved` keeps its own empty arena and store, which stay bound to its own
  // columns.
  reassigned = std::move(moved);
  moved.columns = {"x"};
  moved.AddText("after the move");
  // Consuming `reassigned` frees only its own arena, so the row added to `moved` afterwards stays
  // readable.
  EXPECT_EQ(ConsumedRowsJson(std::move(reassigned)), expected);
  ASSERT_EQ(moved.RowCount(), 1u);
  EXPECT_EQ(moved.Row(0)[0].payload(), "after the move");
}

// Floats switch to exponent form at 1e+06 and below 0.0001, while 100000 and 0.0001 stay plain.
// Bytes print as their decimal values ("hi" gives [104 105]), and the zero instant prints with
// "+0000 UTC".
TEST(ValueText, GoStyleTextForms) {
  Arena arena;
  Value items[] = {Value::Int(1), Value::Text(arena.Copy("b")), Value::Null()};
  struct Case {
    Value value;
    std::string want;
  } cases[] = {
      {Value::Null(), "<nil>"},
      {Value::Bool(true), "true"},
      {Value::Int(-7), "-7"},
      {Value::Uint(UINT64_MAX), "18446744073709551615"},
      {Value::Float64(2.5), "2.5"},
      {Value::Float64(100000), "100000"},
      {Value::Float64(1e6), "1e+06"},
      {Value::Float64(0.0001), "0.0001"},
      {Value::Float64(0.00001), "1e-05"},
      {Value::Float32(0.1f), "0.1"},
      {Value::Text(arena.Copy("plain")), "plain"},
      {Value::Bytes(arena.Copy("hi")), "[104 105]"},
      {Value::Decimal(arena.Copy("1.50")), "1.50"},
      {Value::Time(0, 0, TimeZoneKind::kUtc), "1970-01-01 00:00:00 +0000 UTC"},
      {Value::List(items, 3), "[1 b <nil>]"},
  };
  for (const auto& c : cases) EXPECT_EQ(ValueText(c.value), c.want);
  EXPECT_EQ(ParamsText({}), "[]");
  EXPECT_EQ(ParamsText({Param(int64_t{1}), Param(std::string("abc")), Param(std::monostate{}), Param(true), Param(0.5)}),
            "[1 abc <nil> true 0.5]");
}

TEST(Arena, CopiesStayValidAcrossManyBlocks) {
  Arena arena;
  std::vector<std::string_view> views;
  // 20000 small copies fill many blocks, so the later checks show that earlier views survive new
  // blocks being made.
  for (int i = 0; i < 20000; ++i) views.push_back(arena.Copy(std::to_string(i)));
  std::string big(100000, 'z');
  // A 100000-byte copy is larger than the small copies before it and may need its own block; the
  // earlier views must still hold after it.
  std::string_view big_view = arena.Copy(big);
  for (int i = 0; i < 20000; ++i) ASSERT_EQ(views[static_cast<size_t>(i)], std::to_string(i));
  EXPECT_EQ(big_view, big);
  Value* values = arena.AllocateValues(3);
  // Values hold pointers and 64-bit fields, so a char arena must align them to alignof(Value) when
  // handing them out.
  ASSERT_EQ(reinterpret_cast<uintptr_t>(values) % alignof(Value), 0u);
  // The test expects freshly allocated values to read as null.
  EXPECT_TRUE(values[2].is_null());
}

}  // namespace
}  // namespace veltrano::db
