#include "base/cancel.h"

#include <thread>
#include <utility>
#include <vector>

namespace veltrano {

CancelContext::~CancelContext() = default;

std::shared_ptr<CancelContext> CancelContext::NewRoot() { return std::make_shared<CancelContext>(PrivateTag{}); }

std::shared_ptr<CancelContext> CancelContext::NewChild() {
  auto child = std::make_shared<CancelContext>(PrivateTag{});
  std::weak_ptr<CancelContext> weak_child = child;
  // Runs at once when this context has already ended, so the child starts ended.
  child->parent_link_ = OnCancel([weak_child] {
    if (auto c = weak_child.lock()) c->Cancel();
  });
  return child;
}

void CancelContext::Cancel() {
  std::unique_lock lock(mutex_);
  if (cancelled_) return;
  cancelled_ = true;
  cv_.notify_all();
  // One callback at a time, outside the lock, so that a callback may use this context. A
  // registration dropped meanwhile on another thread waits in Unregister until its callback
  // has returned, so nothing it captured is used after it is gone.
  running_thread_ = std::this_thread::get_id();
  while (!callbacks_.empty()) {
    auto node = callbacks_.extract(callbacks_.begin());
    running_id_ = node.key();
    lock.unlock();
    node.mapped()();
    lock.lock();
    running_id_ = 0;
    cv_.notify_all();
  }
}

bool CancelContext::Cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

CancelContext::Registration CancelContext::OnCancel(std::function<void()> fn) const {
  {
    std::lock_guard lock(mutex_);
    if (!cancelled_) {
      uint64_t id = next_id_++;
      callbacks_.emplace(id, std::move(fn));
      return Registration(std::const_pointer_cast<CancelContext>(shared_from_this()), id);
    }
  }
  fn();
  return {};
}

bool CancelContext::WaitFor(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [this] { return cancelled_; });
}

void CancelContext::Unregister(uint64_t id) const {
  std::unique_lock lock(mutex_);
  if (callbacks_.erase(id) > 0) return;
  if (running_thread_ == std::this_thread::get_id()) return;
  cv_.wait(lock, [&] { return running_id_ != id; });
}

CancelContext::Registration& CancelContext::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    Reset();
    ctx_ = std::move(other.ctx_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

void CancelContext::Registration::Reset() {
  if (id_ != 0) {
    if (auto ctx = ctx_.lock()) ctx->Unregister(id_);
  }
  ctx_.reset();
  id_ = 0;
}

const CancelContext& NeverCancelled() {
  // Never cancelled and never destroyed: registrations on it may outlive static destruction.
  static const auto* never = new std::shared_ptr<CancelContext>(CancelContext::NewRoot());
  return **never;
}

}  // namespace veltrano
