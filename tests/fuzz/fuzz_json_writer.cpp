// The JSON writer, as a round trip: a value built from the input, written by JsonWriter and
// read back by the JSON library, equals the value. Any bytes written as a string give valid
// JSON, and text that is valid UTF-8 comes back unchanged.

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/json.h"
#include "fuzz_support.h"

namespace {

using veltrano::json::Json;
using veltrano::json::JsonWriter;

// Whether the JSON library takes s as a string (it refuses text that is not UTF-8).
bool ValidUtf8(const std::string& s) {
  try {
    (void)Json(s).dump();
    return true;
  } catch (const Json::exception&) {
    return false;
  }
}

Json Build(FuzzedDataProvider& in, JsonWriter& w, int depth) {
  switch (depth > 6 ? in.ConsumeIntegralInRange(0, 5) : in.ConsumeIntegralInRange(0, 7)) {
    case 0:
      w.Null();
      return nullptr;
    case 1: {
      bool b = in.ConsumeBool();
      w.Bool(b);
      return b;
    }
    case 2: {
      int64_t v = in.ConsumeIntegral<int64_t>();
      w.Int(v);
      return v;
    }
    case 3: {
      uint64_t v = in.ConsumeIntegral<uint64_t>();
      w.Uint(v);
      return v;
    }
    case 4: {
      double d = in.ConsumeFloatingPoint<double>();
      if (!std::isfinite(d)) d = 0.5;
      w.Double(d);
      return d;
    }
    case 5: {
      std::string s = in.ConsumeRandomLengthString(64);
      if (!ValidUtf8(s)) s = "x";
      w.String(s);
      return s;
    }
    case 6: {
      Json array = Json::array();
      w.BeginArray();
      for (int n = in.ConsumeIntegralInRange(0, 4); n > 0; --n) array.push_back(Build(in, w, depth + 1));
      w.EndArray();
      return array;
    }
    default: {
      // Keys are written in the order given; the library's object sorts them, which does
      // not change equality. Repeated keys are skipped so the two stay the same.
      Json object = Json::object();
      w.BeginObject();
      for (int n = in.ConsumeIntegralInRange(0, 4); n > 0; --n) {
        std::string key = in.ConsumeRandomLengthString(16);
        if (!ValidUtf8(key) || object.contains(key)) continue;
        w.Key(key);
        object[key] = Build(in, w, depth + 1);
      }
      w.EndObject();
      return object;
    }
  }
}

// Equal as JSON values: numbers by value (the writer prints a whole double as 5, which reads
// back as an integer), everything else exactly.
bool Same(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) {
    if (a.is_number_float() || b.is_number_float()) return a.get<double>() == b.get<double>();
    return a.dump() == b.dump();
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!Same(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !Same(it.value(), *other)) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // Any bytes as one string: the output is JSON, and valid UTF-8 survives unchanged.
  std::string raw = in.ConsumeRandomLengthString(256);
  JsonWriter text_writer;
  text_writer.String(raw);
  auto back = veltrano::json::ParseUntrusted(text_writer.str());
  FUZZ_CHECK(back && back->is_string());
  if (ValidUtf8(raw)) FUZZ_CHECK(back->get<std::string>() == raw);

  JsonWriter w;
  Json value = Build(in, w, 0);
  auto parsed = veltrano::json::ParseUntrusted(w.str());
  FUZZ_CHECK(parsed);
  FUZZ_CHECK(Same(*parsed, value));
  return 0;
}
