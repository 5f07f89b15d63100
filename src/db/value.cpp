#include "db/value.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <utility>

#include "base/gofmt.h"
#include "db/time_text.h"

namespace veltrano::db {
namespace {

// Blocks start small so that a one-row result stays cheap, and grow to a size at which the
// per-block bookkeeping no longer matters for a million-row result.
constexpr size_t kFirstBlockSize = 4096;
constexpr size_t kMaxBlockSize = 1 << 20;

// Cell chunks follow the same idea: a first chunk of a few rows, then each twice the last,
// up to a mebibyte of cells. Growing by new chunks instead of by reallocation never holds an
// old and a new copy of the cells at once. A mebibyte is also above the size from which the
// C library starts out mapping memory of its own, so a released chunk normally goes straight
// back to the system rather than into the heap's free lists.
constexpr size_t kFirstChunkRows = 16;
constexpr size_t kFullChunkCells = (size_t{1} << 20) / sizeof(Value);

// The %v text of a float: the shortest digits that read back as the same value, laid out
// as %g does with those digits (exponent form below 1e-4 and from 1e6 on: "1e+06").
template <typename F>
std::string FloatText(F value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view sci(buffer, static_cast<size_t>(end - buffer));
  // sci is "[-]d[.ddd]e[+-]xx": split it into sign, digits and exponent.
  bool negative = !sci.empty() && sci[0] == '-';
  if (negative) sci.remove_prefix(1);
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  if (digits == "0") exponent = 0;

  std::string out = negative ? "-" : "";
  if (exponent < -4 || exponent >= 6) {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) out.push_back('0');
    out += std::to_string(magnitude);
  } else if (exponent < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
  } else if (static_cast<size_t>(exponent) + 1 >= digits.size()) {
    out += digits;
    out.append(static_cast<size_t>(exponent) + 1 - digits.size(), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(exponent) + 1);
    out.push_back('.');
    out.append(digits, static_cast<size_t>(exponent) + 1);
  }
  return out;
}

void AppendValueText(std::string& out, const Value& value) {
  switch (value.kind()) {
    case ValueKind::kNull: out += gofmt::kNil; break;
    case ValueKind::kBool: out += value.as_bool() ? "true" : "false"; break;
    case ValueKind::kInt: out += std::to_string(value.as_int()); break;
    case ValueKind::kUint: out += std::to_string(value.as_uint()); break;
    case ValueKind::kFloat32: out += FloatText(value.as_float32()); break;
    case ValueKind::kFloat64: out += FloatText(value.as_float64()); break;
    case ValueKind::kText:
    case ValueKind::kDecimal:
    case ValueKind::kJson: out += value.payload(); break;
    case ValueKind::kBytes: {
      // Raw bytes print as a list of byte values, as Go prints a []byte.
      out.push_back('[');
      std::string_view bytes = value.payload();
      for (size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) out.push_back(' ');
        out += std::to_string(static_cast<unsigned char>(bytes[i]));
      }
      out.push_back(']');
      break;
    }
    case ValueKind::kTime: out += TimeText(value.time_seconds(), value.time_nanos(), value.time_zone()); break;
    case ValueKind::kList: {
      out.push_back('[');
      bool first = true;
      for (const Value& item : value.list()) {
        if (!first) out.push_back(' ');
        first = false;
        AppendValueText(out, item);
      }
      out.push_back(']');
      break;
    }
  }
}

}  // namespace

Arena::Arena(Arena&& other) noexcept { *this = std::move(other); }

Arena& Arena::operator=(Arena&& other) noexcept {
  if (this == &other) return *this;
  blocks_ = std::move(other.blocks_);
  other.blocks_.clear();
  cursor_ = std::exchange(other.cursor_, nullptr);
  left_ = std::exchange(other.left_, 0);
  reserved_ = std::exchange(other.reserved_, 0);
  open_block_ = std::exchange(other.open_block_, ArenaMark::kNone);
  release_scanned_ = std::exchange(other.release_scanned_, 0);
  kept_open_ = std::exchange(other.kept_open_, ArenaMark::kNone);
  return *this;
}

void Arena::ReleaseBefore(const ArenaMark& mark) {
  // The block kept open at an earlier mark has filled up or been left since; every payload
  // in it was allocated before this mark.
  if (kept_open_ != ArenaMark::kNone && kept_open_ != mark.open_block) {
    blocks_[kept_open_].reset();
    kept_open_ = ArenaMark::kNone;
  }
  const size_t end = std::min(mark.blocks, blocks_.size());
  for (size_t i = release_scanned_; i < end; ++i) {
    if (i == mark.open_block) {
      kept_open_ = i;
    } else {
      blocks_[i].reset();
    }
  }
  release_scanned_ = std::max(release_scanned_, end);
  if (open_block_ < blocks_.size() && !blocks_[open_block_]) {
    // Only possible when the caller released past the open block; never bump into freed memory.
    cursor_ = nullptr;
    left_ = 0;
    open_block_ = ArenaMark::kNone;
  }
}

char* Arena::Allocate(size_t size, size_t align) {
  auto padding = [&]() -> size_t {
    auto address = reinterpret_cast<uintptr_t>(cursor_);
    return (align - address % align) % align;
  };
  if (cursor_ != nullptr && padding() + size <= left_) {
    size_t pad = padding();
    char* out = cursor_ + pad;
    cursor_ += pad + size;
    left_ -= pad + size;
    return out;
  }
  size_t next = blocks_.empty() ? kFirstBlockSize : std::min(kMaxBlockSize, 2 * (reserved_ / blocks_.size()));
  if (size + align > next / 4) {
    // A large payload gets a block of its own, so the current block's free tail stays in
    // use for the small ones that follow.
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size + align));
    reserved_ += size + align;
    char* base = blocks_.back().get();
    auto address = reinterpret_cast<uintptr_t>(base);
    return base + (align - address % align) % align;
  }
  blocks_.push_back(std::make_unique_for_overwrite<char[]>(next));
  reserved_ += next;
  open_block_ = blocks_.size() - 1;
  cursor_ = blocks_.back().get();
  left_ = next;
  size_t pad = padding();
  char* out = cursor_ + pad;
  cursor_ += pad + size;
  left_ -= pad + size;
  return out;
}

std::string_view Arena::Copy(std::string_view s) {
  if (s.empty()) return {};
  char* out = Allocate(s.size());
  std::memcpy(out, s.data(), s.size());
  return {out, s.size()};
}

Value* Arena::AllocateValues(size_t count) {
  if (count == 0) return nullptr;
  auto* out = reinterpret_cast<Value*>(Allocate(count * sizeof(Value), alignof(Value)));
  for (size_t i = 0; i < count; ++i) new (out + i) Value();
  return out;
}

void CellStore::TakeCells(CellStore& other) noexcept {
  chunks_ = std::move(other.chunks_);
  other.chunks_.clear();
  cursor_ = std::exchange(other.cursor_, nullptr);
  limit_ = std::exchange(other.limit_, nullptr);
  size_ = std::exchange(other.size_, 0);
  full_chunk_rows_ = std::exchange(other.full_chunk_rows_, 0);
  width_ = std::exchange(other.width_, 0);
}

void CellStore::StartChunk() {
  size_t rows;
  if (chunks_.empty()) {
    // A store without columns (or without an owner) still keeps its cells, one per row.
    width_ = columns_ != nullptr && !columns_->empty() ? columns_->size() : 1;
    full_chunk_rows_ = std::max<size_t>(1, kFullChunkCells / width_);
    rows = std::min(kFirstChunkRows, full_chunk_rows_);
  } else {
    rows = std::min(2 * (chunks_.back().capacity / width_), full_chunk_rows_);
  }
  Chunk chunk;
  chunk.capacity = rows * width_;
  chunk.first_cell = size_;
  chunk.cells = std::make_unique<Value[]>(chunk.capacity);
  if (arena_ != nullptr) chunk.arena_mark = arena_->Mark();
  cursor_ = chunk.cells.get();
  limit_ = cursor_ + chunk.capacity;
  chunks_.push_back(std::move(chunk));
}

const Value& CellStore::Locate(size_t i) const {
  assert(i < size_);
  auto after = std::upper_bound(chunks_.begin(), chunks_.end(), i,
                                [](size_t cell, const Chunk& chunk) { return cell < chunk.first_cell; });
  const Chunk& chunk = *(after - 1);
  assert(chunk.cells);
  return chunk.cells[i - chunk.first_cell];
}

std::span<const Value> CellStore::Row(size_t row, size_t width) const {
  // Chunks are cut to whole rows of the width the store had when it started; a result whose
  // columns changed after its first cell would not be laid out in rows of `width`.
  if (width == 0) return {};
  assert(width == width_);
  return {&Locate(row * width), width};
}

std::span<const Value> CellStore::chunk(size_t k) const {
  const Chunk& c = chunks_[k];
  assert(c.cells);
  return {c.cells.get(), std::min(c.capacity, size_ - c.first_cell)};
}

void CellStore::ReleaseChunk(size_t k) {
  Chunk& c = chunks_[k];
  c.cells.reset();
  if (k + 1 == chunks_.size()) {
    // Nothing may be appended into freed memory.
    cursor_ = nullptr;
    limit_ = nullptr;
  }
  // Payloads allocated before this chunk started belong to earlier rows, or to the first
  // row of this one (its payload is copied just before its cell is appended): all read now.
  if (arena_ != nullptr) arena_->ReleaseBefore(c.arena_mark);
}

const Value* QueryResult::Find(size_t row, std::string_view column) const {
  for (size_t i = columns.size(); i > 0; --i) {
    if (columns[i - 1] == column) return &Row(row)[i - 1];
  }
  return nullptr;
}

std::string ValueText(const Value& value) {
  std::string out;
  AppendValueText(out, value);
  return out;
}

std::string ParamsText(const std::vector<Param>& params) {
  std::string out = "[";
  for (size_t i = 0; i < params.size(); ++i) {
    if (i > 0) out.push_back(' ');
    std::visit(
        [&](const auto& p) {
          using T = std::decay_t<decltype(p)>;
          if constexpr (std::is_same_v<T, std::monostate>) {
            out += gofmt::kNil;
          } else if constexpr (std::is_same_v<T, bool>) {
            out += p ? "true" : "false";
          } else if constexpr (std::is_same_v<T, int64_t>) {
            out += std::to_string(p);
          } else if constexpr (std::is_same_v<T, double>) {
            out += FloatText(p);
          } else {
            out += p;
          }
        },
        params[i]);
  }
  out.push_back(']');
  return out;
}

}  // namespace veltrano::db
