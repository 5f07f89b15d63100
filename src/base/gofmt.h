#pragma once

// The text forms that log lines and error texts use: %q quoting, %v of lists and of
// missing values.

#include <string>
#include <string_view>
#include <vector>

namespace veltrano::gofmt {

// A text in double quotes with escapes: \" and \\, \a \b \f \n \r \t \v, other control
// characters as \xHH, non-printable characters as \uHHHH or \UHHHHHHHH, and bytes that are
// not valid UTF-8 as \xHH. Printable characters, non-ASCII ones included, stay as they are.
std::string Quote(std::string_view text);

// The %v form of a missing value.
inline constexpr std::string_view kNil = "<nil>";

// The %v form of a list of texts: its elements separated by single spaces inside square
// brackets ("[a b]", "[]" when empty).
std::string List(const std::vector<std::string>& items);

// "true" or "false".
inline std::string_view Bool(bool value) { return value ? "true" : "false"; }

}  // namespace veltrano::gofmt
