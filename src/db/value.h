#pragma once

// The values of result rows. A QueryResult keeps its column names once and its cells as
// 16-byte Values in row-major chunks of whole rows; text, bytes and other variable-size
// payloads live in the result's own arena. A million-row result therefore costs little more
// than its data, grows without ever copying what it holds, and can be handed out chunk by
// chunk and freed behind the reader.

#include <cstddef>
#include <cstdint>
#include <limits>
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

// A point in an arena's life: how many blocks it had made, and which of them was still
// taking small payloads then (kNone when none was).
struct ArenaMark {
  static constexpr size_t kNone = std::numeric_limits<size_t>::max();
  size_t blocks = 0;
  size_t open_block = kNone;
};

// Bump allocator for the payloads of one result. Blocks never move, so the views handed
// out stay valid until the arena ends or releases their block.
class Arena {
 public:
  Arena() = default;
  // The moved-from arena is left empty and usable: it must not go on bumping a cursor into
  // blocks that now belong to another arena.
  Arena(Arena&& other) noexcept;
  Arena& operator=(Arena&& other) noexcept;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  std::string_view Copy(std::string_view s);
  Value* AllocateValues(size_t count);
  char* Allocate(size_t size, size_t align = 1);
  // Every byte of block the arena has made, including blocks it has since released.
  size_t bytes_reserved() const { return reserved_; }

  ArenaMark Mark() const { return {blocks_.size(), open_block_}; }
  // Frees the blocks made before `mark`, except the one still open at the mark: payloads
  // allocated after the mark may have gone into its free tail. Marks must be released in
  // the order they were taken. Views into freed blocks dangle, so a caller releases only
  // what no remaining value points into.
  void ReleaseBefore(const ArenaMark& mark);

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* cursor_ = nullptr;
  size_t left_ = 0;
  size_t reserved_ = 0;
  size_t open_block_ = ArenaMark::kNone;
  // ReleaseBefore's progress: blocks below release_scanned_ are freed, except kept_open_.
  size_t release_scanned_ = 0;
  size_t kept_open_ = ArenaMark::kNone;
};

// The cells of one result, row-major, in chunks that each hold whole rows. A chunk's size is
// fixed when it is made, from the row width the owning result has by then, so appending never
// moves or copies cells that are already stored, and a row is always one contiguous span.
// Chunks start small (a one-row result stays cheap) and double up to about a mebibyte.
//
// Each chunk remembers how far the result's arena had got when the chunk was started. A
// consumer that has finished with a chunk (and every chunk before it) can release it, and
// with it the payload blocks that only rows up to that chunk use. That holds because a
// cell's payload is allocated while its own row is being added, never shared with a later
// row; every adapter fills results that way.
class CellStore {
 public:
  CellStore() = default;
  // Moving takes the cells but not the binding to the owner's columns and arena: each
  // QueryResult keeps its own.
  CellStore(CellStore&& other) noexcept { TakeCells(other); }
  CellStore& operator=(CellStore&& other) noexcept {
    if (this != &other) TakeCells(other);
    return *this;
  }
  CellStore(const CellStore&) = delete;
  CellStore& operator=(const CellStore&) = delete;

  void push_back(const Value& value) {
    if (cursor_ == limit_) [[unlikely]] StartChunk();
    *cursor_++ = value;
    ++size_;
  }
  // Chunks are made as rows arrive; there is nothing to reserve. Kept so that callers
  // written for a vector still compile.
  void reserve(size_t) {}
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() {
    CellStore none;
    TakeCells(none);
  }

  // Cell i in row-major order.
  const Value& operator[](size_t i) const { return Locate(i); }
  Value& operator[](size_t i) { return const_cast<Value&>(Locate(i)); }
  // Row `row` as `width` cells; width is the owning result's column count.
  std::span<const Value> Row(size_t row, size_t width) const;

  // The chunks in row order; chunk k holds the cells stored in it so far (whole rows,
  // except while a row is being added).
  size_t chunk_count() const { return chunks_.size(); }
  std::span<const Value> chunk(size_t k) const;
  // Frees chunk k's cells and the payload blocks of the owner's arena that no later chunk
  // uses. Chunks must be released in order; their rows must not be read afterwards.
  void ReleaseChunk(size_t k);

 private:
  friend struct QueryResult;

  struct Chunk {
    std::unique_ptr<Value[]> cells;
    size_t first_cell = 0;  // index of the chunk's first cell in the whole store
    size_t capacity = 0;    // cells
    ArenaMark arena_mark;   // the arena's state when the chunk was started
  };

  void Bind(const std::vector<std::string>* columns, Arena* arena) {
    columns_ = columns;
    arena_ = arena;
  }
  void TakeCells(CellStore& other) noexcept;
  void StartChunk();
  const Value& Locate(size_t i) const;

  std::vector<Chunk> chunks_;
  Value* cursor_ = nullptr;
  Value* limit_ = nullptr;
  size_t size_ = 0;
  // Rows per chunk once the chunks have reached their full size; 0 until the first chunk.
  size_t full_chunk_rows_ = 0;
  size_t width_ = 0;  // cells per row, fixed with the first chunk
  const std::vector<std::string>* columns_ = nullptr;
  Arena* arena_ = nullptr;
};

// A statement's parameter, handed to the database client as it is, never spliced into text.
using Param = std::variant<std::monostate, bool, int64_t, double, std::string>;

// Every row a statement produced. Row i is the cells i*columns.size() ... in column order.
// Written as JSON, each row is an object keyed by column name in ascending byte order, where
// a later column wins over an earlier one of the same name. The columns are set before the
// first cell is added: the cell store sizes its chunks to whole rows of that width.
struct QueryResult {
  std::vector<std::string> columns;
  CellStore cells;
  Arena arena;
  // Rows a changing statement affected (0 for statements that change nothing).
  int64_t rows_affected = 0;
  // Only from QueryCapped: each column's type as the engine names it ("" when it names
  // none, as SQLite for an expression), and whether rows past the cap were left out.
  std::vector<std::string> column_types;
  bool truncated = false;

  QueryResult() { cells.Bind(&columns, &arena); }
  QueryResult(QueryResult&& other) noexcept
      : columns(std::move(other.columns)),
        cells(std::move(other.cells)),
        arena(std::move(other.arena)),
        rows_affected(other.rows_affected),
        column_types(std::move(other.column_types)),
        truncated(other.truncated) {
    cells.Bind(&columns, &arena);
  }
  QueryResult& operator=(QueryResult&& other) noexcept {
    if (this != &other) {
      columns = std::move(other.columns);
      cells = std::move(other.cells);
      arena = std::move(other.arena);
      rows_affected = other.rows_affected;
      column_types = std::move(other.column_types);
      truncated = other.truncated;
    }
    return *this;
  }

  size_t RowCount() const { return columns.empty() ? 0 : cells.size() / columns.size(); }
  std::span<const Value> Row(size_t i) const { return cells.Row(i, columns.size()); }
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
