#pragma once

// The user's yes or no to a query or data change the agent wants to run. A turn announces
// the call to the page under a fresh call id and blocks in Request; the page's approval card
// answers through SubmitApproval, which calls Resolve. One manager serves the whole
// application; several turns may wait at once, each under its own call id.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/cancel.h"
#include "base/result.h"

namespace veltrano::agent {

// How a wait for the user's decision ended.
enum class ApprovalOutcome {
  kApproved,
  kRefused,    // the user skipped the call
  kTimedOut,   // nobody answered in time
  kCancelled,  // the turn was stopped or the application is closing
};

class ApprovalManager {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout = std::chrono::minutes(5);

  // `timeout` is how long Request waits for a decision; tests shorten it.
  explicit ApprovalManager(std::chrono::milliseconds timeout = kDefaultTimeout) : timeout_(timeout) {}
  ApprovalManager(const ApprovalManager&) = delete;
  ApprovalManager& operator=(const ApprovalManager&) = delete;

  // Waits until Resolve delivers a decision for call_id, the time-out passes or ctx ends,
  // and says which of them it was. Never fails. While it
  // waits the call id is pending; a second Request with the same id takes its place.
  // `announce` runs once the call id is pending and before the wait: the caller tells the
  // user about the call there, so that an answer given at once is not lost.
  ApprovalOutcome Request(CancelContext& ctx, const std::string& call_id, const std::function<void()>& announce = {});

  // Hands the decision to the Request waiting under call_id and returns at once. Fails with
  // "no pending approval: <id>" when none waits. A second decision for a call that already
  // has one waiting to be taken is dropped (logged) and is no error: the first one stands.
  Status Resolve(const std::string& call_id, bool approved);

  // How long Request waits for a decision.
  std::chrono::milliseconds timeout() const { return timeout_; }

 private:
  // Holds at most one decision; owned by the waiting Request.
  struct Slot {
    std::mutex mutex;
    std::condition_variable cv;
    bool has_decision = false;
    bool decision = false;
    bool cancelled = false;
  };

  const std::chrono::milliseconds timeout_;
  std::mutex mu_;  // guards pending_ only, never held while waiting
  std::map<std::string, std::shared_ptr<Slot>> pending_;
};

std::shared_ptr<ApprovalManager> NewApprovalManager();

// What the page is told of a call that nobody approved or skipped within `wait`:
// "approval timed out after 5 minutes".
std::string ApprovalTimedOutText(std::chrono::milliseconds wait);

}  // namespace veltrano::agent
