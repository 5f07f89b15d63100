#include "agent/approval.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace veltrano::agent {
namespace {

using namespace std::chrono_literals;

ApprovalOutcome Outcome(bool decision) { return decision ? ApprovalOutcome::kApproved : ApprovalOutcome::kRefused; }

// Waits (at most a few seconds) until a Request is waiting under call_id: Resolve stops
// answering "no pending approval" once it is. Probes with a decision only when asked to.
void WaitUntilPending(ApprovalManager& mgr, const std::string& call_id, bool decision) {
  for (int i = 0; i < 500; ++i) {
    if (mgr.Resolve(call_id, decision)) return;
    std::this_thread::sleep_for(10ms);
  }
  FAIL() << "no request waited under " << call_id;
}

TEST(ApprovalManager, DeliversTheDecision) {
  for (bool decision : {true, false}) {
    ApprovalManager mgr;
    auto ctx = CancelContext::NewRoot();
    auto waiting = std::async(std::launch::async, [&] { return mgr.Request(*ctx, "call-1"); });
    WaitUntilPending(mgr, "call-1", decision);
    EXPECT_EQ(waiting.get(), Outcome(decision));
    // The entry is gone once its Request has returned.
    auto late = mgr.Resolve("call-1", true);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message(), "no pending approval: call-1");
  }
}

// The caller announces the call from inside Request, once it is pending: an answer that comes
// back at once (before the wait has begun) still counts.
TEST(ApprovalManager, AnswerDuringTheAnnouncementCounts) {
  for (bool decision : {true, false}) {
    ApprovalManager mgr;
    auto ctx = CancelContext::NewRoot();
    Status resolved = Error("not called");
    EXPECT_EQ(mgr.Request(*ctx, "quick", [&] { resolved = mgr.Resolve("quick", decision); }), Outcome(decision));
    EXPECT_TRUE(resolved);
  }
}

TEST(ApprovalManager, UnknownIdIsAnError) {
  ApprovalManager mgr;
  auto res = mgr.Resolve("never-asked", true);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().message(), "no pending approval: never-asked");
}

TEST(ApprovalManager, TimesOutWithoutADecision) {
  ApprovalManager mgr(50ms);
  auto ctx = CancelContext::NewRoot();
  EXPECT_EQ(mgr.Request(*ctx, "slow"), ApprovalOutcome::kTimedOut);
  EXPECT_FALSE(mgr.Resolve("slow", true));
}

TEST(ApprovalManager, TimedOutTextNamesTheWait) {
  EXPECT_EQ(ApprovalTimedOutText(ApprovalManager::kDefaultTimeout), "approval timed out after 5 minutes");
  EXPECT_EQ(ApprovalTimedOutText(1min), "approval timed out after 1 minute");
  EXPECT_EQ(ApprovalTimedOutText(90s), "approval timed out after 90 seconds");
  EXPECT_EQ(ApprovalTimedOutText(50ms), "approval timed out after 50 milliseconds");
}

TEST(ApprovalManager, EndOfTheContextEndsTheWaitAtOnce) {
  ApprovalManager mgr;  // the full five minutes: only the context can end this wait
  auto root = CancelContext::NewRoot();
  auto turn = root->NewChild();
  auto waiting = std::async(std::launch::async, [&] { return mgr.Request(*turn, "c"); });
  ASSERT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  root->Cancel();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), ApprovalOutcome::kCancelled);
  // A context that has already ended ends the wait at once.
  EXPECT_EQ(mgr.Request(*turn, "d"), ApprovalOutcome::kCancelled);
}

TEST(ApprovalManager, TwoWaitsAreIndependentInEitherOrder) {
  for (bool first_is_a : {true, false}) {
    ApprovalManager mgr;
    auto ctx = CancelContext::NewRoot();
    auto a = std::async(std::launch::async, [&] { return mgr.Request(*ctx, "a"); });
    auto b = std::async(std::launch::async, [&] { return mgr.Request(*ctx, "b"); });
    if (first_is_a) {
      WaitUntilPending(mgr, "a", true);
      ASSERT_EQ(a.wait_for(5s), std::future_status::ready);
      EXPECT_EQ(b.wait_for(50ms), std::future_status::timeout);
      WaitUntilPending(mgr, "b", false);
    } else {
      WaitUntilPending(mgr, "b", false);
      ASSERT_EQ(b.wait_for(5s), std::future_status::ready);
      EXPECT_EQ(a.wait_for(50ms), std::future_status::timeout);
      WaitUntilPending(mgr, "a", true);
    }
    EXPECT_EQ(a.get(), ApprovalOutcome::kApproved);
    EXPECT_EQ(b.get(), ApprovalOutcome::kRefused);
  }
}

// A second decision for a call whose first one has not been taken yet does not block the
// caller; it is dropped and the first decision stands.
TEST(ApprovalManager, SecondDecisionIsDropped) {
  ApprovalManager mgr;
  auto ctx = CancelContext::NewRoot();
  auto waiting = std::async(std::launch::async, [&] { return mgr.Request(*ctx, "twice"); });
  WaitUntilPending(mgr, "twice", false);
  // Either the entry is still there (the second decision is dropped) or the Request has
  // already returned (then the id is unknown); neither may block or change the outcome.
  auto second = std::async(std::launch::async, [&] { return mgr.Resolve("twice", true); });
  ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
  auto res = second.get();
  if (!res) {
    EXPECT_EQ(res.error().message(), "no pending approval: twice");
  }
  EXPECT_EQ(waiting.get(), ApprovalOutcome::kRefused);
}

}  // namespace
}  // namespace veltrano::agent
