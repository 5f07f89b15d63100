/*
 * Formats each message as one line with a local-time prefix and writes it to standard error under
 * a single process-wide mutex, then passes the same line to the sink when one is set. The mutex
 * and sink are function-local statics built on first use. SetSink replaces the sink under the same
 * mutex, so the sink never changes while a line is being written.
 */
#include "base/log.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>

namespace veltrano::log {
namespace {

std::mutex& LogMutex() {
  static std::mutex mutex;
  return mutex;
}

Sink& CurrentSink() {
  static Sink sink;
  return sink;
}

void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a failing standard error
    }
    data.remove_prefix(static_cast<size_t>(written));
  }
}

}  // namespace

std::string FormatLocalTime(long long unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  // localtime_r fills the caller's struct instead of a shared static one, so threads cannot
  // overwrite each other's result.
  localtime_r(&t, &local);
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour, local.tm_min, local.tm_sec);
}

void Print(std::string_view message) {
  std::string line = FormatLocalTime(static_cast<long long>(std::time(nullptr)));
  line.reserve(line.size() + message.size() + 2);
  line.push_back(' ');
  line.append(message);
  line.push_back('\n');
  std::lock_guard lock(LogMutex());
  WriteAll(STDERR_FILENO, line);
  if (CurrentSink()) CurrentSink()(line);
}

void SetSink(Sink sink) {
  std::lock_guard lock(LogMutex());
  CurrentSink() = std::move(sink);
}

}  // namespace veltrano::log
