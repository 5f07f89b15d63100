#pragma once

// Collects every log line written while it lives.

#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"

namespace veltrano::testing {

class LogCapture {
 public:
  LogCapture() {
    log::SetSink([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { log::SetSink(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Every line joined, for searching.
  std::string text() const {
    std::lock_guard lock(mutex_);
    std::string all;
    for (const auto& l : lines_) all += l;
    return all;
  }
  bool Contains(std::string_view needle) const { return text().find(needle) != std::string::npos; }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The captured lines without their time prefix ("YYYY/MM/DD HH:MM:SS ") and line end.
inline std::vector<std::string> Messages(const LogCapture& capture) {
  std::vector<std::string> out;
  for (std::string line : capture.lines()) {
    if (line.size() > 20) line.erase(0, 20);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    out.push_back(line);
  }
  return out;
}

}  // namespace veltrano::testing
