#pragma once

// Every operation returns its value together with an error: Result<T> holds one or the other.
// The names mirror std::expected (has_value, value, error, operator bool) so a later move to
// the standard type is a rename.

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace veltrano {

// The text of a failed step. Context is added once, where the failure happens, by Wrap:
// Wrap("encrypt password", inner) reads "encrypt password: <inner text>".
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  const std::string& message() const { return message_; }

  bool operator==(const Error&) const = default;

 private:
  std::string message_;
};

// An error whose text is formatted like fmt::format.
template <typename... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error(fmt::format(format, std::forward<Args>(args)...));
}

// "prefix: inner text".
inline Error Wrap(std::string_view prefix, const Error& inner) {
  std::string text;
  text.reserve(prefix.size() + 2 + inner.message().size());
  text.append(prefix).append(": ").append(inner.message());
  return Error(std::move(text));
}

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  bool has_value() const { return !error_.has_value(); }
  explicit operator bool() const { return has_value(); }
  void value() const {}
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

inline Status Ok() { return {}; }

}  // namespace veltrano

// Early return of a failed Result from a function that returns a Result of any type.
#define VELTRANO_CONCAT_INNER(a, b) a##b
#define VELTRANO_CONCAT(a, b) VELTRANO_CONCAT_INNER(a, b)
#define RETURN_IF_ERROR(expr)                                             \
  do {                                                                    \
    auto&& VELTRANO_CONCAT(result_, __LINE__) = (expr);                   \
    if (!VELTRANO_CONCAT(result_, __LINE__)) {                            \
      return VELTRANO_CONCAT(result_, __LINE__).error();                  \
    }                                                                     \
  } while (false)
