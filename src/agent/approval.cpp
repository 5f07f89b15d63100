/*
 * Blocks an agent turn until the user decides on a call, the time-out passes or the turn's context
 * ends. Request registers a fresh shared Slot in pending_ under the call id, runs the
 * announcement, then sleeps on the slot's condition variable. Resolve looks the slot up under mu_,
 * then records the decision under the slot's own mutex and wakes the waiter. mu_ is held only to
 * touch the map, so turns waiting under different ids never block one another.
 */
#include "agent/approval.h"

#include "base/gofmt.h"
#include "base/log.h"

namespace veltrano::agent {

std::shared_ptr<ApprovalManager> NewApprovalManager() { return std::make_shared<ApprovalManager>(); }

// Picks the largest unit that divides the wait exactly: 300000 ms gives "5 minutes", 60000 gives
// "1 minute", 90000 gives "90 seconds" and 50 gives "50 milliseconds".
std::string ApprovalTimedOutText(std::chrono::milliseconds wait) {
  auto counted = [](int64_t n, std::string_view unit) { return fmt::format("{} {}{}", n, unit, n == 1 ? "" : "s"); };
  const int64_t ms = wait.count();
  std::string span = ms % 60000 == 0  ? counted(ms / 60000, "minute")
                     : ms % 1000 == 0 ? counted(ms / 1000, "second")
                                      : counted(ms, "millisecond");
  return "approval timed out after " + span;
}

ApprovalOutcome ApprovalManager::Request(CancelContext& ctx, const std::string& call_id, const std::function<void()>& announce) {
  log::Printf("[Approval] Request: waiting for user decision callId={}", call_id);
  auto slot = std::make_shared<Slot>();
  {
    std::lock_guard lock(mu_);
    pending_[call_id] = slot;
  }
  // The entry goes on every way out, unless a later Request under the same id took it over.
  struct Unregister {
    ApprovalManager* self;
    const std::string& id;
    const std::shared_ptr<Slot>& slot;
    ~Unregister() {
      std::lock_guard lock(self->mu_);
      auto it = self->pending_.find(id);
      // Comparing the slot keeps an entry that a newer Request under the same id put in place.
      if (it != self->pending_.end() && it->second == slot) self->pending_.erase(it);
    }
  } unregister{this, call_id, slot};

  if (announce) announce();

  // The callback owns a shared_ptr to the slot, so it can still run after pending_ has dropped the
  // entry.
  auto on_cancel = ctx.OnCancel([slot] {
    std::lock_guard lock(slot->mutex);
    slot->cancelled = true;
    slot->cv.notify_all();
  });

  std::unique_lock lock(slot->mutex);
  // The predicate is checked before sleeping, so a decision given during announce, or a context
  // that has already ended, returns without waiting.
  bool woke = slot->cv.wait_for(lock, timeout_, [&] { return slot->has_decision || slot->cancelled; });
  // When a decision and a cancellation both arrived, the decision wins.
  if (woke && slot->has_decision) {
    log::Printf("[Approval] Request: resolved callId={} approved={}", call_id, gofmt::Bool(slot->decision));
    return slot->decision ? ApprovalOutcome::kApproved : ApprovalOutcome::kRefused;
  }
  if (woke) {
    log::Printf("[Approval] Request: context cancelled callId={}", call_id);
    return ApprovalOutcome::kCancelled;
  }
  log::Printf("[Approval] Request: timed out callId={} (5 min)", call_id);
  return ApprovalOutcome::kTimedOut;
}

Status ApprovalManager::Resolve(const std::string& call_id, bool approved) {
  log::Printf("[Approval] Resolve: callId={} approved={}", call_id, gofmt::Bool(approved));
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard lock(mu_);
    auto it = pending_.find(call_id);
    if (it != pending_.end()) slot = it->second;
  }
  if (!slot) {
    log::Printf("[Approval] Resolve: no pending request for callId={}", call_id);
    return Error("no pending approval: " + call_id);
  }
  {
    std::lock_guard lock(slot->mutex);
    // Only the first decision is kept; later ones succeed but change nothing.
    if (slot->has_decision) {
      log::Printf("[Approval] Resolve: callId={} already has a decision; approved={} dropped", call_id,
                  gofmt::Bool(approved));
      return Ok();
    }
    slot->has_decision = true;
    slot->decision = approved;
  }
  // Notifies after the slot mutex is released, so the woken waiter does not block on it at once.
  slot->cv.notify_all();
  return Ok();
}

}  // namespace veltrano::agent
