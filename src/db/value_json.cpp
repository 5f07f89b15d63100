#include "db/value_json.h"

#include <algorithm>
#include <cassert>
#include <numeric>

#include <unistd.h>

#include "db/time_text.h"

namespace veltrano::db {
namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void AppendBase64(std::string& out, std::string_view bytes) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    char quad[4] = {kBase64Alphabet[v >> 18], kBase64Alphabet[(v >> 12) & 63], kBase64Alphabet[(v >> 6) & 63],
                    kBase64Alphabet[v & 63]};
    out.append(quad, 4);
  }
  if (i + 1 == n) {
    uint32_t v = uint32_t{in[i]} << 16;
    char quad[4] = {kBase64Alphabet[v >> 18], kBase64Alphabet[(v >> 12) & 63], '=', '='};
    out.append(quad, 4);
  } else if (i + 2 == n) {
    uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8);
    char quad[4] = {kBase64Alphabet[v >> 18], kBase64Alphabet[(v >> 12) & 63], kBase64Alphabet[(v >> 6) & 63], '='};
    out.append(quad, 4);
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether text is a number as JSON spells one. Exact decimals normally are; the special
// values a database may hold ("NaN", "Infinity") are not and go out as strings instead.
bool IsJsonNumber(std::string_view text) {
  size_t i = 0, n = text.size();
  if (i < n && text[i] == '-') ++i;
  if (i >= n || !IsDigit(text[i])) return false;
  if (text[i] == '0') {
    ++i;
  } else {
    while (i < n && IsDigit(text[i])) ++i;
  }
  if (i < n && text[i] == '.') {
    ++i;
    if (i >= n || !IsDigit(text[i])) return false;
    while (i < n && IsDigit(text[i])) ++i;
  }
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    if (i >= n || !IsDigit(text[i])) return false;
    while (i < n && IsDigit(text[i])) ++i;
  }
  return i == n;
}

}  // namespace

std::string Base64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  AppendBase64(out, bytes);
  return out;
}

void WriteValue(json::JsonWriter& w, const Value& value) {
  switch (value.kind()) {
    case ValueKind::kNull: w.Null(); return;
    case ValueKind::kBool: w.Bool(value.as_bool()); return;
    case ValueKind::kInt: w.Int(value.as_int()); return;
    case ValueKind::kUint: w.Uint(value.as_uint()); return;
    case ValueKind::kFloat32: w.Float(value.as_float32()); return;
    case ValueKind::kFloat64: w.Double(value.as_float64()); return;
    case ValueKind::kText: w.String(value.payload()); return;
    case ValueKind::kBytes: {
      std::string text = "\"";
      text.reserve((value.payload().size() + 2) / 3 * 4 + 2);
      AppendBase64(text, value.payload());
      text.push_back('"');
      w.Raw(text);
      return;
    }
    case ValueKind::kTime: {
      std::string text;
      text.reserve(48);
      text.push_back('"');
      AppendRfc3339(text, value.time_seconds(), value.time_nanos(), value.time_zone());
      text.push_back('"');
      w.Raw(text);
      return;
    }
    case ValueKind::kDecimal:
      if (IsJsonNumber(value.payload())) {
        w.Raw(value.payload());
      } else {
        w.String(value.payload());
      }
      return;
    case ValueKind::kJson:
      if (value.payload().empty()) {
        w.Null();
      } else {
        w.Raw(value.payload());
      }
      return;
    case ValueKind::kList: {
      w.BeginArray();
      for (const Value& item : value.list()) WriteValue(w, item);
      w.EndArray();
      return;
    }
  }
  w.Null();
}

RowWriter::RowWriter(const QueryResult& result, size_t hidden) : result_(result) {
  const auto& columns = result.columns;
  std::vector<size_t> order(columns.size() - std::min(hidden, columns.size()));
  std::iota(order.begin(), order.end(), std::min(hidden, columns.size()));
  // Byte order of the names; among equal names the later column comes last and is the one
  // kept, as a map that is assigned column by column would keep it.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return columns[a] < columns[b]; });
  for (size_t i = 0; i < order.size(); ++i) {
    if (i + 1 < order.size() && columns[order[i]] == columns[order[i + 1]]) continue;
    cell_index_.push_back(order[i]);
    key_text_.push_back(json::EscapedKey(columns[order[i]]));
  }
}

void RowWriter::Write(json::JsonWriter& w, size_t row) const { Write(w, result_.Row(row)); }

void RowWriter::Write(json::JsonWriter& w, std::span<const Value> row) const {
  const Value* cells = row.data();
  w.BeginObject();
  for (size_t k = 0; k < cell_index_.size(); ++k) {
    w.RawKey(key_text_[k]);
    WriteValue(w, cells[cell_index_[k]]);
  }
  w.EndObject();
}

namespace {

// Rows written before the output's final size is guessed; until then the output grows as a
// string does, which costs little while it is small.
constexpr size_t kSampleRows = 1000;

// Room for what the caller writes after the rows (the closing bracket, a record's last
// fields), so that those few bytes do not double the finished document.
constexpr size_t kTailSlack = 4096;

// The most that is reserved ahead in one go: half the machine's memory. A projection over a
// cap far above the rows that come (wide rows, a million-row cap) must not ask for more
// address space than the system will lend; past it the output grows as a string does.
size_t MaxReservation() {
  static const size_t limit = [] {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return size_t{1} << 30;
    return static_cast<size_t>(pages) / 2 * static_cast<size_t>(page_size);
  }();
  return limit;
}

// The rows as a JSON array, written chunk by chunk by write_row (one row's cells in column
// order); done_with_chunk(k) runs as soon as the rows of chunk k are out.
template <typename WriteRow, typename DoneWithChunk>
void WriteRowChunks(json::JsonWriter& w, const QueryResult& result, WriteRow write_row, DoneWithChunk done_with_chunk) {
  const size_t rows = result.RowCount();
  const size_t width = result.columns.size();
  OutputReservation reservation(w, rows);
  w.BeginArray();
  size_t written = 0;
  for (size_t k = 0; k < result.cells.chunk_count() && written < rows; ++k) {
    std::span<const Value> cells = result.cells.chunk(k);
    // Whole rows, as long as the columns were set before the first cell.
    assert(cells.size() % width == 0 || k + 1 == result.cells.chunk_count());
    const size_t chunk_rows = std::min(cells.size() / width, rows - written);
    for (size_t r = 0; r < chunk_rows; ++r) write_row(cells.subspan(r * width, width));
    written += chunk_rows;
    done_with_chunk(k);
    reservation.AfterRows(written);
  }
  w.EndArray();
}

}  // namespace

void OutputReservation::AfterRows(size_t rows_written) {
  if (rows_written >= total_rows_ || rows_written < std::min(kSampleRows, total_rows_)) return;
  const size_t written = w_.size() - start_;
  const double per_row = static_cast<double>(written) / static_cast<double>(rows_written);
  const auto projected_end = start_ + static_cast<size_t>(per_row * static_cast<double>(total_rows_)) + kTailSlack;
  if (projected_end <= reserved_end_) return;
  const size_t remaining = projected_end - w_.size();
  size_t additional = remaining + remaining / 4;
  if (additional > MaxReservation()) {
    // Past the bound the room is renewed only once the last of it is used up.
    if (reserved_end_ > w_.size()) return;
    additional = MaxReservation();
  }
  w_.Reserve(additional);
  reserved_end_ = w_.size() + additional;
}

void WriteRowArray(json::JsonWriter& w, std::span<const Value> row) {
  w.BeginArray();
  for (const Value& cell : row) WriteValue(w, cell);
  w.EndArray();
}

RowArrayWriter::RowArrayWriter(json::JsonWriter& w, size_t max_rows) : w_(w), reservation_(w, max_rows) {
  w_.BeginArray();
}

void RowArrayWriter::Write(std::span<const Value> row) {
  WriteRowArray(w_, row);
  // Checked once per thousand rows: the projection moves slowly, and the check is not free.
  if (++rows_ % kSampleRows == 0) reservation_.AfterRows(rows_);
}

void RowArrayWriter::Finish() { w_.EndArray(); }

void WriteRows(json::JsonWriter& w, const QueryResult& result, size_t hidden) {
  if (result.RowCount() == 0) {
    w.Null();
    return;
  }
  RowWriter writer(result, hidden);
  WriteRowChunks(w, result, [&](std::span<const Value> row) { writer.Write(w, row); }, [](size_t) {});
}

void WriteRowsConsuming(json::JsonWriter& w, QueryResult&& result, size_t hidden) {
  // Owning the result here leaves the caller's one empty, whatever happens below.
  QueryResult owned = std::move(result);
  if (owned.RowCount() == 0) {
    w.Null();
    return;
  }
  RowWriter writer(owned, hidden);
  WriteRowChunks(w, owned, [&](std::span<const Value> row) { writer.Write(w, row); },
                 [&owned](size_t k) { owned.cells.ReleaseChunk(k); });
}

void WriteRowArraysConsuming(json::JsonWriter& w, QueryResult&& result) {
  QueryResult owned = std::move(result);
  auto write_row = [&w](std::span<const Value> row) { WriteRowArray(w, row); };
  WriteRowChunks(w, owned, write_row, [&owned](size_t k) { owned.cells.ReleaseChunk(k); });
}

void EncodeJson(json::JsonWriter& w, const QueryResult& result) {
  w.BeginObject();
  w.Key("Rows");
  WriteRows(w, result);
  w.Key("RowCount").Int(static_cast<int64_t>(result.RowCount()));
  w.EndObject();
}

void EncodeJsonConsuming(json::JsonWriter& w, QueryResult&& result) {
  const auto rows = static_cast<int64_t>(result.RowCount());
  w.BeginObject();
  w.Key("Rows");
  WriteRowsConsuming(w, std::move(result));
  w.Key("RowCount").Int(rows);
  w.EndObject();
}

}  // namespace veltrano::db
