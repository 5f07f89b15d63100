#include "db/value.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>

#include "base/gofmt.h"
#include "db/time_text.h"

namespace veltrano::db {
namespace {

// Blocks start small so that a one-row result stays cheap, and grow to a size at which the
// per-block bookkeeping no longer matters for a million-row result.
constexpr size_t kFirstBlockSize = 4096;
constexpr size_t kMaxBlockSize = 1 << 20;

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

const Value* QueryResult::Find(size_t row, std::string_view column) const {
  for (size_t i = columns.size(); i > 0; --i) {
    if (columns[i - 1] == column) return &cells[row * columns.size() + (i - 1)];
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
