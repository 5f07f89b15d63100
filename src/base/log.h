#pragma once

// The process-wide logger: one line per message on standard error, prefixed by the local
// date and time as "YYYY/MM/DD HH:MM:SS ". Lines from many threads never interleave.
// Messages begin with their component's tag ("[App] ...").

#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>

namespace veltrano::log {

void Print(std::string_view message);

template <typename... Args>
void Printf(fmt::format_string<Args...> format, Args&&... args) {
  Print(fmt::format(format, std::forward<Args>(args)...));
}

// Tests capture the log: while a sink is set, each whole line (with its time prefix and
// final line end) goes to the sink as well as to standard error.
using Sink = std::function<void(std::string_view line)>;
void SetSink(Sink sink);

// "YYYY/MM/DD HH:MM:SS" of the given Unix time, in the local time zone.
std::string FormatLocalTime(long long unix_seconds);

}  // namespace veltrano::log
