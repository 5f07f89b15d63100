/*
 * Turns MySQL result columns into cells of a QueryResult, one cell per call. Text-protocol rows go
 * through DecodeTextValue, which parses integers and floats from the server's digits and, when
 * time values are asked for, dates into UTC instants, leaving every other type as text. For a
 * prepared statement, BindColumn first points a MYSQL_BIND at a ColumnBuffer whose kind follows
 * the field's type. After each fetch, AppendColumn reads that buffer back by the same kind, and
 * fetches a text column again when it outgrew its buffer. The binding and the buffer must be set
 * up together and must stay in place between the two calls.
 */
#include "db/mysql/mysql_values.h"

#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "base/gofmt.h"
#include "db/time_text.h"

namespace veltrano::db::mysql {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

// First size of the buffer of a text column in a prepared statement's rows; longer values
// are fetched again into a buffer of their own size.
constexpr unsigned long kInitialTextBuffer = 256;

// True only when from_chars takes the whole text: "12a", an empty text and a number outside T's
// range all fail.
template <typename T>
bool ParseNumber(std::string_view text, T& out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end;
}

// A number of the text protocol, as the value make builds from it.
template <typename T>
bool AppendNumber(std::string_view text, std::string_view what, Value (*make)(T), QueryResult& result,
                  std::string& error) {
  T value;
  if (!ParseNumber(text, value)) {
    // On failure nothing is appended and the quoted text goes into the message, so a bad cell is
    // reported, not silently stored.
    error = "invalid " + std::string(what) + " " + gofmt::Quote(text);
    return false;
  }
  result.cells.push_back(make(value));
  return true;
}

// The instant of a binary-protocol date or time, read as UTC. MySQL's zero dates
// ("0000-00-00") and the impossible ones a server may keep (2024-02-31, under
// ALLOW_INVALID_DATES) are no instant at all.
bool TimeOfFields(const MYSQL_TIME& t, Value& out) {
  // The fields are checked before any arithmetic, so a zero month or day never reaches
  // DaysFromCivil; the caller then keeps the server's text instead.
  if (!IsValidDateTime(t.year, static_cast<int>(t.month), static_cast<int>(t.day), static_cast<int>(t.hour),
                       static_cast<int>(t.minute), static_cast<int>(t.second))) {
    return false;
  }
  // The time of day adds hour*3600 + minute*60 + second to the day's start, e.g. 03:04:05 adds
  // 11045 seconds.
  int64_t seconds = DaysFromCivil(t.year, t.month, t.day) * kSecondsPerDay + t.hour * 3600 + t.minute * 60 + t.second;
  // second_part counts microseconds, so multiplying by 1000 gives nanoseconds: 123456 becomes
  // 123456000.
  out = Value::Time(seconds, static_cast<uint32_t>(t.second_part * 1000), TimeZoneKind::kUtc);
  return true;
}

// A date or time that is no instant, as the server writes it in a text result.
std::string TextOfFields(const MYSQL_TIME& t, enum_field_types type) {
  // A DATE prints without a time of day. Other types print the fraction only when second_part is
  // non-zero, always as six digits because it counts microseconds, e.g. 500 prints as .000500.
  if (type == MYSQL_TYPE_DATE) return fmt::format("{:04}-{:02}-{:02}", t.year, t.month, t.day);
  std::string text =
      fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second);
  if (t.second_part != 0) text += fmt::format(".{:06}", t.second_part);
  return text;
}

// A text longer than its buffer: this column fetched again into one that fits.
bool AppendWholeText(MYSQL_STMT* stmt, unsigned int index, unsigned long length, QueryResult& result) {
  // length is the full size the last fetch reported for this column; fetching from offset 0 copies
  // it from its start into a buffer of exactly that size.
  std::vector<char> whole(length);
  MYSQL_BIND again;
  std::memset(&again, 0, sizeof again);
  unsigned long whole_length = 0;
  again.buffer_type = MYSQL_TYPE_STRING;
  again.buffer = whole.data();
  again.buffer_length = whole.size();
  again.length = &whole_length;
  if (mysql_stmt_fetch_column(stmt, &again, index, 0) != 0) return false;
  // The min keeps the view inside the buffer even if the refetch reports more bytes than were
  // allocated.
  result.AddText(std::string_view(whole.data(), std::min<size_t>(whole_length, whole.size())));
  return true;
}

}  // namespace

// YEAR counts as an integer, so a YEAR column decodes as the number 2024 and not as a date.
bool IsIntegerType(enum_field_types type) {
  switch (type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR: return true;
    default: return false;
  }
}

std::string_view TypeName(const MYSQL_FIELD& field) {
  // Character set 63 is "binary": the byte-string forms of the text types.
  const bool binary = field.charsetnr == 63;
  switch (field.type) {
    case MYSQL_TYPE_TINY: return "tinyint";
    case MYSQL_TYPE_SHORT: return "smallint";
    case MYSQL_TYPE_INT24: return "mediumint";
    case MYSQL_TYPE_LONG: return "int";
    case MYSQL_TYPE_LONGLONG: return "bigint";
    case MYSQL_TYPE_YEAR: return "year";
    case MYSQL_TYPE_FLOAT: return "float";
    case MYSQL_TYPE_DOUBLE: return "double";
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL: return "decimal";
    case MYSQL_TYPE_BIT: return "bit";
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE: return "date";
    case MYSQL_TYPE_TIME: return "time";
    case MYSQL_TYPE_DATETIME: return "datetime";
    case MYSQL_TYPE_TIMESTAMP: return "timestamp";
    case MYSQL_TYPE_JSON: return "json";
    case MYSQL_TYPE_ENUM: return "enum";
    case MYSQL_TYPE_SET: return "set";
    case MYSQL_TYPE_GEOMETRY: return "geometry";
    case MYSQL_TYPE_NULL: return "null";
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING: return binary ? "varbinary" : "varchar";
    // CHAR-typed fields also carry ENUM and SET columns, which only their flags tell apart.
    case MYSQL_TYPE_STRING:
      if ((field.flags & ENUM_FLAG) != 0) return "enum";
      if ((field.flags & SET_FLAG) != 0) return "set";
      return binary ? "binary" : "char";
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB: return binary ? "blob" : "text";
    // A type not listed here gets an empty name.
    default: return "";
  }
}

bool IsTimeType(enum_field_types type) {
  return type == MYSQL_TYPE_DATE || type == MYSQL_TYPE_NEWDATE || type == MYSQL_TYPE_DATETIME ||
         type == MYSQL_TYPE_TIMESTAMP;
}

bool DecodeTextValue(const MYSQL_FIELD& field, const char* data, unsigned long length, TimeColumns times,
                     QueryResult& result, std::string& error) {
  // A null data pointer is how the text protocol marks SQL NULL, so an empty string still decodes
  // as text, or fails as a number.
  if (data == nullptr || field.type == MYSQL_TYPE_NULL) {
    result.cells.push_back(Value::Null());
    return true;
  }
  std::string_view text(data, length);
  if (IsIntegerType(field.type)) {
    // Only BIGINT UNSIGNED can exceed int64; smaller unsigned types, up to INT UNSIGNED's
    // 4294967295, fit and parse as signed.
    if (field.type == MYSQL_TYPE_LONGLONG && (field.flags & UNSIGNED_FLAG) != 0) {
      return AppendNumber<uint64_t>(text, "integer", Value::Uint, result, error);
    }
    return AppendNumber<int64_t>(text, "integer", Value::Int, result, error);
  }
  if (field.type == MYSQL_TYPE_FLOAT) return AppendNumber<float>(text, "float", Value::Float32, result, error);
  if (field.type == MYSQL_TYPE_DOUBLE) return AppendNumber<double>(text, "double", Value::Float64, result, error);
  // A zero or impossible date is no instant and stays the server's text.
  int64_t seconds;
  uint32_t nanos;
  // In kText mode, and for types that are not times, no parsing is attempted.
  if (times == TimeColumns::kTimeValues && IsTimeType(field.type) && ParseDateTime(text, kMySQLDateTime, seconds, nanos)) {
    result.cells.push_back(Value::Time(seconds, nanos, TimeZoneKind::kUtc));
    return true;
  }
  // Decimals, bits, JSON, enums and every other remaining type keep the bytes exactly as sent.
  result.AddText(text);
  return true;
}

// The null, length and truncation flags of the binding point into column, which is where
// AppendColumn reads them after each fetch.
void BindColumn(const MYSQL_FIELD& field, TimeColumns times, ColumnBuffer& column, MYSQL_BIND& bind) {
  std::memset(&bind, 0, sizeof bind);
  column.type = field.type;
  bind.is_null = &column.is_null;
  bind.length = &column.length;
  bind.error = &column.truncated;
  if (IsIntegerType(field.type)) {
    bool is_unsigned = (field.flags & UNSIGNED_FLAG) != 0;
    column.kind = is_unsigned ? ColumnBuffer::Kind::kUnsigned : ColumnBuffer::Kind::kSigned;
    // Every integer type, TINYINT and YEAR included, is received widened to 64 bits, signed or
    // unsigned as UNSIGNED_FLAG says.
    bind.buffer_type = MYSQL_TYPE_LONGLONG;
    bind.is_unsigned = is_unsigned;
    bind.buffer = is_unsigned ? static_cast<void*>(&column.u) : static_cast<void*>(&column.i);
  } else if (field.type == MYSQL_TYPE_FLOAT) {
    column.kind = ColumnBuffer::Kind::kFloat;
    bind.buffer_type = MYSQL_TYPE_FLOAT;
    bind.buffer = &column.f;
  } else if (field.type == MYSQL_TYPE_DOUBLE) {
    column.kind = ColumnBuffer::Kind::kDouble;
    bind.buffer_type = MYSQL_TYPE_DOUBLE;
    bind.buffer = &column.d;
  } else if (IsTimeType(field.type) && times == TimeColumns::kTimeValues) {
    column.kind = ColumnBuffer::Kind::kTime;
    // DATE and TIMESTAMP are received as DATETIME too, so each fills the same MYSQL_TIME;
    // column.type keeps the real type for the text fallback.
    bind.buffer_type = MYSQL_TYPE_DATETIME;
    bind.buffer = &column.time;
    bind.buffer_length = sizeof column.time;
  } else {
    column.kind = ColumnBuffer::Kind::kText;
    // A value longer than these 256 bytes is cut off, and its full size is still reported in
    // length, which is how AppendColumn knows to fetch it again.
    column.text.resize(kInitialTextBuffer);
    bind.buffer_type = MYSQL_TYPE_STRING;
    bind.buffer = column.text.data();
    bind.buffer_length = column.text.size();
  }
}

bool AppendColumn(MYSQL_STMT* stmt, unsigned int index, const ColumnBuffer& column, QueryResult& result) {
  // A NULL-typed column is null whatever the fetch reported.
  if (column.is_null || column.type == MYSQL_TYPE_NULL) {
    result.cells.push_back(Value::Null());
    return true;
  }
  switch (column.kind) {
    case ColumnBuffer::Kind::kSigned: result.cells.push_back(Value::Int(column.i)); break;
    case ColumnBuffer::Kind::kUnsigned:
      // Values past the signed range keep their digits, as text.
      if (column.u > static_cast<uint64_t>(INT64_MAX)) {
        // For example, 18446744073709551615 becomes the text "18446744073709551615".
        result.AddText(std::to_string(column.u));
      } else {
        result.cells.push_back(Value::Int(static_cast<int64_t>(column.u)));
      }
      break;
    case ColumnBuffer::Kind::kFloat: result.cells.push_back(Value::Float32(column.f)); break;
    case ColumnBuffer::Kind::kDouble: result.cells.push_back(Value::Float64(column.d)); break;
    case ColumnBuffer::Kind::kTime: {
      Value value;
      // A zero or impossible date falls back to the text the server would have written for it.
      if (TimeOfFields(column.time, value)) {
        result.cells.push_back(value);
      } else {
        result.AddText(TextOfFields(column.time, column.type));
      }
      break;
    }
    case ColumnBuffer::Kind::kText:
      // length holds the full size even when only part was copied: a 300-byte value in the
      // 256-byte buffer leads to a refetch of 300 bytes.
      if (column.length > column.text.size()) return AppendWholeText(stmt, index, column.length, result);
      result.AddText(std::string_view(column.text.data(), column.length));
      break;
  }
  return true;
}

}  // namespace veltrano::db::mysql
