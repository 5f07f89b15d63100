#pragma once

// The bound methods the page may call, by name, with positional JSON arguments. Each call
// decodes its arguments into the method's declared types (records matched by field name
// without regard to letter case), runs the method and encodes its result as JSON text.
// Both transports (the desktop window's script messages and the web mode's HTTP calls) go
// through Bridge::Call.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace veltrano::shell {

struct CallOutcome {
  enum class Kind {
    kOk,             // text is the result as JSON
    kError,          // the method failed; text is its error, unchanged
    kUnknownMethod,  // text says so
    kBadArguments,   // wrong count or undecodable argument; text says which
  };
  Kind kind = Kind::kOk;
  std::string text;
};

class Bridge {
 public:
  using Handler = std::function<CallOutcome(const json::Json& args)>;

  // Registers a method taking exactly `arity` arguments.
  void Register(std::string name, size_t arity, Handler handler) {
    Register(std::move(name), arity, arity, std::move(handler));
  }

  // Registers a method taking from `min_arity` to `max_arity` arguments; the handler sees
  // the ones left out as null.
  void Register(std::string name, size_t min_arity, size_t max_arity, Handler handler);

  // Every call first waits for this (start-up must have finished before methods run).
  void SetGate(std::function<void()> wait_until_ready) { gate_ = std::move(wait_until_ready); }

  // Runs the method on the calling thread. args must be a JSON array.
  CallOutcome Call(std::string_view method, const json::Json& args) const;

  // Runs the method on a thread of its own and hands the outcome to done on that thread.
  void CallAsync(std::string method, json::Json args, std::function<void(CallOutcome)> done) const;

  std::vector<std::string> MethodNames() const;

 private:
  struct Entry {
    size_t min_arity;
    size_t max_arity;
    Handler handler;
  };
  std::map<std::string, Entry, std::less<>> methods_;
  std::function<void()> gate_;
};

// A call as the web mode receives it: the body of POST /api/call.
struct CallBody {
  std::string method;
  json::Json args;  // always an array; a missing or null "args" is an empty one
};

// Decodes a call body; the error says what shape was expected (and why the JSON, if it was
// not JSON, was refused).
Result<CallBody> DecodeCallBody(std::string_view body);

// ---- argument decoding --------------------------------------------------------------------
// Overloads for the argument types of bound methods; records add their own DecodeJson
// overload in their namespace. Each returns an error text, empty on success.

std::string DecodeJson(const json::Json& value, std::string& out);
std::string DecodeJson(const json::Json& value, int64_t& out);
std::string DecodeJson(const json::Json& value, bool& out);

// A trailing argument the page may leave out (or send as null) is declared std::optional.
template <typename T>
std::string DecodeJson(const json::Json& value, std::optional<T>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  T decoded{};
  std::string error = DecodeJson(value, decoded);
  if (error.empty()) out = std::move(decoded);
  return error;
}

// ---- result encoding ----------------------------------------------------------------------
void EncodeJson(json::JsonWriter& w, const std::string& value);
void EncodeJson(json::JsonWriter& w, int64_t value);
void EncodeJson(json::JsonWriter& w, bool value);
// An empty list is written as null.
void EncodeJson(json::JsonWriter& w, const std::vector<std::string>& list);
void EncodeJson(json::JsonWriter& w, const std::map<std::string, std::string>& map);

namespace detail {

template <typename T>
struct ResultTraits {
  static constexpr bool kIsResult = false;
};
template <typename T>
struct ResultTraits<Result<T>> {
  static constexpr bool kIsResult = true;
  using Value = T;
};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// How many arguments a call must carry: all but the trailing std::optional ones.
template <typename... Args>
constexpr size_t RequiredArity() {
  constexpr bool kOptional[] = {IsOptional<std::decay_t<Args>>::value..., false};
  size_t required = sizeof...(Args);
  while (required > 0 && kOptional[required - 1]) --required;
  return required;
}

template <typename Tuple, size_t... I>
std::string DecodeAll(std::string_view method, const json::Json& args, Tuple& out, std::index_sequence<I...>) {
  static const json::Json kLeftOut;  // null
  std::string error;
  auto one = [&](const json::Json& value, auto& slot, size_t index) {
    if (!error.empty()) return;
    std::string text = DecodeJson(value, slot);
    if (!text.empty()) error = "argument " + std::to_string(index + 1) + " of " + std::string(method) + ": " + text;
  };
  (one(I < args.size() ? args[I] : kLeftOut, std::get<I>(out), I), ...);
  (void)one;  // unused when the method takes no arguments
  return error;
}

// A returned value is encoded once and then dropped, so it is handed on as an rvalue: a
// record with an overload for that (a page of rows) may free its parts as it writes them.
template <typename R>
CallOutcome Encode(R&& value) {
  json::JsonWriter w;
  EncodeJson(w, std::forward<R>(value));
  return {CallOutcome::Kind::kOk, std::move(w).str()};
}

}  // namespace detail

// Binds obj->method under name. The method may return a plain value, Result<T> or Status.
template <typename Obj, typename Ret, typename... Args>
void Bind(Bridge& bridge, std::string name, Obj* obj, Ret (Obj::*method)(Args...)) {
  std::string method_name = name;
  bridge.Register(std::move(name), detail::RequiredArity<Args...>(), sizeof...(Args), [obj, method, method_name](const json::Json& args) -> CallOutcome {
    std::tuple<std::decay_t<Args>...> decoded;
    std::string error = detail::DecodeAll(method_name, args, decoded, std::index_sequence_for<Args...>{});
    if (!error.empty()) return {CallOutcome::Kind::kBadArguments, std::move(error)};
    auto invoke = [&]() -> decltype(auto) {
      return std::apply([&](auto&... a) -> Ret { return (obj->*method)(a...); }, decoded);
    };
    if constexpr (std::is_void_v<Ret>) {
      invoke();
      return {CallOutcome::Kind::kOk, "null"};
    } else if constexpr (detail::ResultTraits<Ret>::kIsResult) {
      Ret result = invoke();
      if (!result) return {CallOutcome::Kind::kError, result.error().message()};
      if constexpr (std::is_void_v<typename detail::ResultTraits<Ret>::Value>) {
        return {CallOutcome::Kind::kOk, "null"};
      } else {
        return detail::Encode(std::move(result).value());
      }
    } else {
      return detail::Encode(invoke());
    }
  });
}

}  // namespace veltrano::shell
