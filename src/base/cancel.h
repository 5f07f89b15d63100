#pragma once

// A cancellation signal that long waits observe: a model request streaming, an approval
// waiting for the user, and (later) a query running on a server. Contexts form a tree: the
// App owns the root, which ends at shut-down, and each chat turn can get a child that ends
// with its parent or on its own. Ending is one-way and happens once; every later Cancel is a
// no-op.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace veltrano {

class CancelContext : public std::enable_shared_from_this<CancelContext> {
 public:
  // Use NewRoot or NewChild.
  struct PrivateTag {};
  explicit CancelContext(PrivateTag) {}
  ~CancelContext();
  CancelContext(const CancelContext&) = delete;
  CancelContext& operator=(const CancelContext&) = delete;

  // A context that ends only when Cancel is called on it.
  static std::shared_ptr<CancelContext> NewRoot();

  // A context that ends when this one ends, or when Cancel is called on it; ending the
  // child leaves this one running. A child of an ended context starts ended.
  std::shared_ptr<CancelContext> NewChild();

  // Ends this context and every child. Runs the registered callbacks once, on the calling
  // thread, outside the context's lock.
  void Cancel();

  bool Cancelled() const;

  // Runs fn once when the context ends; at once, on this thread, when it already has. The
  // returned registration removes fn when it is destroyed, so a callback never outlives
  // what it captures. A callback must not destroy its own registration.
  class Registration {
   public:
    Registration() = default;
    Registration(std::weak_ptr<CancelContext> ctx, uint64_t id) : ctx_(std::move(ctx)), id_(id) {}
    Registration(Registration&& other) noexcept : ctx_(std::move(other.ctx_)), id_(other.id_) { other.id_ = 0; }
    Registration& operator=(Registration&& other) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() { Reset(); }
    void Reset();

   private:
    std::weak_ptr<CancelContext> ctx_;
    uint64_t id_ = 0;
  };
  // Registering does not change whether or when the context ends, so a context shared as
  // const (a tool that only observes it) can still have its work stopped.
  [[nodiscard]] Registration OnCancel(std::function<void()> fn) const;

  // Waits until the context ends or `timeout` has passed; true when it ended.
  bool WaitFor(std::chrono::milliseconds timeout) const;

 private:
  void Unregister(uint64_t id) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool cancelled_ = false;
  mutable uint64_t next_id_ = 1;
  mutable std::map<uint64_t, std::function<void()>> callbacks_;
  uint64_t running_id_ = 0;  // the callback Cancel is running now, 0 for none
  std::thread::id running_thread_;
  // The parent's registration that cancels this child; dropped with the child.
  Registration parent_link_;
};

using CancelContextPtr = std::shared_ptr<CancelContext>;

// A context that never ends, for work that nothing stops (a table page the user browses).
const CancelContext& NeverCancelled();

}  // namespace veltrano
