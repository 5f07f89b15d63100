/*
 * Tests the expected behaviour of CancelContext. Cancelling spreads from a root to its children
 * but never upward. OnCancel callbacks run exactly once, or at once when registered on an ended
 * context. WaitFor returns false on timeout and true when woken by Cancel. Destroying a
 * Registration blocks until its callback, already running on another thread, returns.
 */
#include "base/cancel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace veltrano {
namespace {

using namespace std::chrono_literals;

TEST(CancelContext, ChildEndsWithParentButNotTheOtherWay) {
  auto root = CancelContext::NewRoot();
  auto a = root->NewChild();
  auto b = root->NewChild();
  a->Cancel();
  EXPECT_TRUE(a->Cancelled());
  EXPECT_FALSE(b->Cancelled());
  EXPECT_FALSE(root->Cancelled());
  root->Cancel();
  EXPECT_TRUE(b->Cancelled());
  EXPECT_TRUE(root->NewChild()->Cancelled()) << "a child of an ended context starts ended";
}

TEST(CancelContext, CallbacksRunOnceAndNotAfterTheirRegistrationIsGone) {
  auto ctx = CancelContext::NewRoot();
  int kept = 0, dropped = 0;
  auto keep = ctx->OnCancel([&] { ++kept; });
  { auto gone = ctx->OnCancel([&] { ++dropped; }); }
  ctx->Cancel();
  // A second Cancel must not run callbacks again, so kept is expected to stay at 1.
  ctx->Cancel();
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(dropped, 0);
  int late = 0;
  auto after = ctx->OnCancel([&] { ++late; });
  EXPECT_EQ(late, 1) << "registering on an ended context runs at once";
}

TEST(CancelContext, WaitForWakesOnCancelAndTimesOut) {
  auto ctx = CancelContext::NewRoot();
  // Nothing has cancelled ctx yet, so this short wait is expected to time out and return false.
  EXPECT_FALSE(ctx->WaitFor(10ms));
  std::thread t([ctx] {
    std::this_thread::sleep_for(20ms);
    ctx->Cancel();
  });
  // Ten seconds is far longer than the thread's 20 ms delay, so a true result here comes from the
  // Cancel and not from the timeout.
  EXPECT_TRUE(ctx->WaitFor(10s));
  t.join();
}

TEST(CancelContext, DroppingARegistrationWaitsForItsRunningCallback) {
  auto ctx = CancelContext::NewRoot();
  std::atomic<bool> started = false, finished = false;
  auto reg = std::make_unique<CancelContext::Registration>(ctx->OnCancel([&] {
    started = true;
    std::this_thread::sleep_for(50ms);
    finished = true;
  }));
  std::thread t([ctx] { ctx->Cancel(); });
  while (!started) std::this_thread::yield();
  // started is only set once the callback runs on the other thread, so this reset overlaps the 50
  // ms sleep; it is expected to block until the callback ends, which is why finished can be
  // checked right after.
  reg.reset();
  EXPECT_TRUE(finished);
  t.join();
}

}  // namespace
}  // namespace veltrano
