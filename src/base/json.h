#pragma once

// JSON conventions shared by every record the program sends to the page:
// - records are written under their declared keys, in declared order (JsonWriter, by hand);
// - maps come out with keys in ascending byte order;
// - an empty list is written as null, not as [];
// - text that is not valid UTF-8 has each bad byte replaced by U+FFFD.
// Reading follows the page's conventions: record fields are matched to object keys without
// regard to letter case, unknown keys are ignored and missing or null keys leave the field
// empty (FindField).

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace veltrano::json {

using Json = nlohmann::json;

// The deepest nesting of arrays and objects accepted in JSON from outside the program (the
// page's calls, model providers' streams). Real messages nest a handful of levels; the JSON
// library copies, compares and prints values recursively, so a value nested without bound
// would overflow the stack of whichever thread touched it next.
inline constexpr size_t kMaxNestingDepth = 512;

// Whether text nests arrays and objects more than max_depth levels deep. Counts brackets
// over the raw text (those inside strings do not count), so it is linear and allocates
// nothing; it says nothing about whether the text is otherwise valid JSON.
bool NestsDeeperThan(std::string_view text, size_t max_depth);

// Parses JSON from outside the program: text that nests deeper than kMaxNestingDepth is
// refused before any value is built, and so is text that is not one JSON value or holds
// strings that are not valid UTF-8. The error names what was wrong.
Result<Json> ParseUntrusted(std::string_view text);

// A streaming writer into one string. It inserts the commas itself; callers only say what
// comes next. Keys and values alternate inside objects.
class JsonWriter {
 public:
  JsonWriter() = default;
  explicit JsonWriter(size_t reserve) { out_.reserve(reserve); }

  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  JsonWriter& Key(std::string_view key);
  // A key that is already escaped and quoted, followed by its colon ("\"id\":"). Hot loops
  // that write the same keys for every row prepare them once with EscapedKey.
  JsonWriter& RawKey(std::string_view quoted_key_and_colon);

  JsonWriter& Null();
  JsonWriter& Bool(bool value);
  JsonWriter& Int(int64_t value);
  JsonWriter& Uint(uint64_t value);
  // A 64-bit float in its shortest round-trip form; NaN and the infinities, which JSON
  // cannot hold as numbers, are written as the texts "NaN", "+Inf" and "-Inf".
  JsonWriter& Double(double value);
  // The same for a 32-bit float: shortest form that round-trips as a 32-bit value.
  JsonWriter& Float(float value);
  JsonWriter& String(std::string_view text);
  // Already valid JSON text, written as one value.
  JsonWriter& Raw(std::string_view json_text);
  // The same, taking the text over instead of copying it when nothing has been written yet:
  // a large document written elsewhere becomes the output without a second copy.
  JsonWriter& Adopt(std::string&& json_text);

  // Makes room for `additional` more bytes at once, so that a large document is not copied
  // over and over while it grows. Room of many megabytes is asked for in huge pages where the
  // system lends them: touching it page by page is what costs most while a big result is
  // written.
  void Reserve(size_t additional);

  const std::string& str() const& { return out_; }
  std::string str() && { return std::move(out_); }
  size_t size() const { return out_.size(); }

 private:
  void BeforeValue();

  std::string out_;
  bool need_comma_ = false;
};

// Appends text as a quoted JSON string to out.
void AppendQuoted(std::string& out, std::string_view text);

// "\"key\":" for RawKey.
std::string EscapedKey(std::string_view key);

// A value as a whole JSON text.
std::string Quoted(std::string_view text);

// The member of obj whose key equals name, compared exactly first and then without regard
// to ASCII letter case; nullptr when obj is not an object, the key is missing or its value
// is null.
const Json* FindField(const Json& obj, std::string_view name);

// Record-field readers for decoding the page's arguments. A missing or null field gives the
// empty value; a value of the wrong kind is an error the caller reports.
bool ReadString(const Json& obj, std::string_view name, std::string& out);
bool ReadInt(const Json& obj, std::string_view name, int64_t& out);
bool ReadBool(const Json& obj, std::string_view name, bool& out);

// A JSON number that holds a whole value (5432 or 5432.0) as an integer.
bool ToInt(const Json& value, int64_t& out);

// Go-style float text for JSON numbers ("1e-7", "0.1", "1e+21").
std::string FormatDouble(double value);
std::string FormatFloat(float value);

}  // namespace veltrano::json
