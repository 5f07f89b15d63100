#pragma once

// Ends a statement on the server when a context ends, but only while that statement runs:
// an interrupt that came after it finished could otherwise hit whatever the connection does
// next (the ROLLBACK of a read-only transaction, or another caller's statement once the
// connection is back in the pool).

#include <functional>
#include <mutex>
#include <utility>

#include "base/cancel.h"

namespace veltrano::db {

class StatementCancel {
 public:
  // Arms the guard; when ctx has already ended, interrupt runs at once, on this thread.
  StatementCancel(const CancelContext& ctx, std::function<void()> interrupt) : interrupt_(std::move(interrupt)) {
    registration_ = ctx.OnCancel([this] {
      std::lock_guard lock(mutex_);
      if (!running_) return;
      interrupt_();
      sent_ = true;
    });
  }
  ~StatementCancel() { Finish(); }
  StatementCancel(const StatementCancel&) = delete;
  StatementCancel& operator=(const StatementCancel&) = delete;

  // The statement is over: no interrupt starts after this, and one under way has returned.
  void Finish() {
    {
      std::lock_guard lock(mutex_);
      running_ = false;
    }
    registration_.Reset();
  }

  // Sends the interrupt again when one was sent and the statement still runs: a server may
  // drop an interrupt that reaches it between two steps of a statement's start.
  // True when it was sent again.
  bool Repeat() {
    std::lock_guard lock(mutex_);
    if (!running_ || !sent_) return false;
    interrupt_();
    return true;
  }

  // Whether the interrupt was sent while the statement ran.
  bool Sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  std::function<void()> interrupt_;
  std::mutex mutex_;
  bool running_ = true;
  bool sent_ = false;
  CancelContext::Registration registration_;
};

}  // namespace veltrano::db
