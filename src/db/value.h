#pragma once

// The values of result rows. A QueryResult keeps its column names once and its cells in one
// flat row-major vector of 16-byte Values; text, bytes and other variable-size payloads live
// in the result's own arena. A million-row result therefore costs little more than its data.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace veltrano::db {

enum class ValueKind : uint8_t {
  kNull,
  kBool,
  kInt,      // signed 64-bit (also holds 16- and 32-bit integers)
  kUint,     // unsigned 64-bit
  kFloat32,
  kFloat64,
  kText,     // UTF-8 text (written to JSON with invalid bytes replaced by U+FFFD)
  kBytes,    // raw bytes (written to JSON as standard Base64)
  kTime,     // an instant: seconds since the epoch plus nanoseconds
  kDecimal,  // exact decimal digits, written to JSON as a bare number ("NaN" as text)
  kJson,     // a JSON value, kept as its (valid) JSON text
  kList,     // a list of values (PostgreSQL arrays)
};

// How a time value is shown: as UTC ("...Z") or in the computer's local time zone.
enum class TimeZoneKind : uint8_t { kUtc, kLocal };

class Value {
 public:
  Value() = default;

  static Value Null() { return Value(); }
  static Value Bool(bool b) { Value v(ValueKind::kBool); v.u_.i = b ? 1 : 0; return v; }
  static Value Int(int64_t i) { Value v(ValueKind::kInt); v.u_.i = i; return v; }
  static Value Uint(uint64_t u) { Value v(ValueKind::kUint); v.u_.u = u; return v; }
  static Value Float32(float f) { Value v(ValueKind::kFloat32); v.u_.f = f; return v; }
  static Value Float64(double d) { Value v(ValueKind::kFloat64); v.u_.d = d; return v; }
  // The payload must outlive the value: it normally lives in the QueryResult's arena.
  static Value Text(std::string_view s) { return Payload(ValueKind::kText, s); }
  static Value Bytes(std::string_view s) { return Payload(ValueKind::kBytes, s); }
  static Value Decimal(std::string_view digits) { return Payload(ValueKind::kDecimal, digits); }
  static Value Json(std::string_view json_text) { return Payload(ValueKind::kJson, json_text); }
  static Value Time(int64_t unix_seconds, uint32_t nanos, TimeZoneKind zone) {
    Value v(ValueKind::kTime);
    v.u_.i = unix_seconds;
    v.aux_ = nanos;
    v.zone_ = zone;
    return v;
  }
  static Value List(const Value* items, uint32_t count) {
    Value v(ValueKind::kList);
    v.u_.list = items;
    v.aux_ = count;
    return v;
  }

  ValueKind kind() const { return kind_; }
  bool is_null() const { return kind_ == ValueKind::kNull; }
  bool as_bool() const { return u_.i != 0; }
  int64_t as_int() const { return u_.i; }
  uint64_t as_uint() const { return u_.u; }
  float as_float32() const { return u_.f; }
  double as_float64() const { return u_.d; }
  // Text, bytes, decimal digits or JSON text.
  std::string_view payload() const { return {u_.p, aux_}; }
  int64_t time_seconds() const { return u_.i; }
  uint32_t time_nanos() const { return aux_; }
  TimeZoneKind time_zone() const { return zone_; }
  std::span<const Value> list() const { return {u_.list, aux_}; }

 private:
  explicit Value(ValueKind kind) : kind_(kind) {}
  static Value Payload(ValueKind kind, std::string_view s) {
    Value v(kind);
    v.u_.p = s.data();
    v.aux_ = static_cast<uint32_t>(s.size());
    return v;
  }

  ValueKind kind_ = ValueKind::kNull;
  TimeZoneKind zone_ = TimeZoneKind::kUtc;
  uint32_t aux_ = 0;  // payload length, list length or nanoseconds
  union {
    int64_t i;
    uint64_t u;
    float f;
    double d;
    const char* p;
    const Value* list;
  } u_{.i = 0};
};
static_assert(sizeof(Value) == 16);

// Bump allocator for the payloads of one result. Blocks never move, so the views handed
// out stay valid for the arena's life.
class Arena {
 public:
  Arena() = default;
  Arena(Arena&&) noexcept = default;
  Arena& operator=(Arena&&) noexcept = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  std::string_view Copy(std::string_view s);
  Value* AllocateValues(size_t count);
  char* Allocate(size_t size, size_t align = 1);
  size_t bytes_reserved() const { return reserved_; }

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* cursor_ = nullptr;
  size_t left_ = 0;
  size_t reserved_ = 0;
};

// A statement's parameter, handed to the database client as it is, never spliced into text.
using Param = std::variant<std::monostate, bool, int64_t, double, std::string>;

// Every row a statement produced. Row i is cells[i*columns.size() ...], in column order.
// Written as JSON, each row is an object keyed by column name in ascending byte order, where
// a later column wins over an earlier one of the same name.
struct QueryResult {
  std::vector<std::string> columns;
  std::vector<Value> cells;
  Arena arena;
  // Rows a changing statement affected (0 for statements that change nothing).
  int64_t rows_affected = 0;

  QueryResult() = default;
  QueryResult(QueryResult&&) noexcept = default;
  QueryResult& operator=(QueryResult&&) noexcept = default;

  size_t RowCount() const { return columns.empty() ? 0 : cells.size() / columns.size(); }
  std::span<const Value> Row(size_t i) const {
    return std::span<const Value>(cells).subspan(i * columns.size(), columns.size());
  }
  // The value of the last column with that name in row i, or nullptr when there is none.
  const Value* Find(size_t row, std::string_view column) const;

  // Appends a value whose payload is copied into the arena.
  void AddText(std::string_view s) { cells.push_back(Value::Text(arena.Copy(s))); }
  void AddBytes(std::string_view s) { cells.push_back(Value::Bytes(arena.Copy(s))); }
};

// A value in the "%v" text form: text unchanged, numbers in decimal, booleans as
// true/false, null as "<nil>".
std::string ValueText(const Value& value);

// A parameter list in the "%v" form used by log lines ("[1 abc <nil>]").
std::string ParamsText(const std::vector<Param>& params);

}  // namespace veltrano::db
