#pragma once

// A window shell stand-in that records what the backend asked of it.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/context.h"

namespace veltrano::testing {

// What reading the stand-in's clipboard does: give its text or fail as a window might.
enum class ClipboardRead { kSucceeds, kFails };

class RecordingContext : public shell::Context {
 public:
  struct Event {
    std::string name;
    std::string data;
  };

  void EmitEvent(std::string_view name, std::string json_data) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(name), std::move(json_data)});
  }
  void Quit() override {
    std::lock_guard lock(mutex_);
    ++quits_;
  }
  void ExecScript(std::string script) override {
    std::lock_guard lock(mutex_);
    scripts_.push_back(std::move(script));
  }
  Result<std::string> ClipboardText() override {
    std::lock_guard lock(mutex_);
    if (clipboard_error_) return Error("clipboard unavailable");
    return clipboard_;
  }
  std::string Platform() const override { return "linux"; }

  void SetClipboard(std::string text, ClipboardRead read = ClipboardRead::kSucceeds) {
    std::lock_guard lock(mutex_);
    clipboard_ = std::move(text);
    clipboard_error_ = read == ClipboardRead::kFails;
  }
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> scripts() const {
    std::lock_guard lock(mutex_);
    return scripts_;
  }
  int quits() const {
    std::lock_guard lock(mutex_);
    return quits_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::vector<std::string> scripts_;
  std::string clipboard_;
  bool clipboard_error_ = false;
  int quits_ = 0;
};

}  // namespace veltrano::testing
