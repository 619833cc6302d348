/*
 * Tests starting and joining platform::Thread, join time-outs, refusing a second start while the
 * body runs, and joining in the destructor. They also check that raising the priority from inside
 * the body always leaves the calling thread's timer slack at 1 ns or below. Every test runs under
 * the fixture's time scale.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <atomic>

#include "platform/clock.h"
#include "platform/event.h"

namespace {

using platform::Event;
using platform::Thread;

class ThreadTest : public ::testing::Test {
 protected:
  // This member lives for the whole test, so every Join time-out and sleep below runs under the
  // same scale.
  platform::ScopedTimeScale scale_{0.01};
};

TEST_F(ThreadTest, RunsTheBodyAndJoins) {
  std::atomic<int> value{0};
  Thread thread;
  ASSERT_TRUE(thread.Start([&] { value = 42; }));
  EXPECT_TRUE(thread.Join(platform::kInfinite));
  EXPECT_EQ(value.load(), 42);
  EXPECT_FALSE(thread.IsStarted());
  // A joined thread no longer counts as started, so a second Join returns true at once even with a
  // zero time-out.
  EXPECT_TRUE(thread.Join(0)) << "joining a joined thread is a no-op";
}

TEST_F(ThreadTest, JoinTimesOutWhileTheBodyRunsThenSucceeds) {
  Event stop(Event::Mode::kManualReset);
  Thread thread;
  ASSERT_TRUE(thread.Start([&] { stop.Wait(platform::kInfinite); }));
  // The body blocks on a manual-reset event that nobody has set yet, so the 50 ms join must time
  // out while the thread still counts as started and not ended.
  EXPECT_FALSE(thread.Join(50));
  EXPECT_TRUE(thread.IsStarted());
  EXPECT_FALSE(thread.HasEnded());
  stop.Set();
  EXPECT_TRUE(thread.Join(platform::kInfinite));
  EXPECT_TRUE(thread.HasEnded());
}

TEST_F(ThreadTest, RefusesASecondStartWhileRunning) {
  Event stop(Event::Mode::kManualReset);
  Thread thread;
  ASSERT_TRUE(thread.Start([&] { stop.Wait(platform::kInfinite); }));
  // The first body is still blocked on the event when the second Start is tried; setting the event
  // only afterwards is what keeps the refusal meaningful.
  EXPECT_FALSE(thread.Start([] {}));
  stop.Set();
  EXPECT_TRUE(thread.Join(platform::kInfinite));
}

TEST_F(ThreadTest, DestructorWaitsForTheBody) {
  std::atomic<bool> finished{false};
  {
    Thread thread;
    ASSERT_TRUE(thread.Start([&] {
      platform::SleepMilliseconds(20);
      finished = true;
    }));
  }
  // The thread is destroyed at the closing brace while its body is still sleeping; the flag can
  // only be true here if the destructor waited for the body to end.
  EXPECT_TRUE(finished.load());
}

// The timer slack is what keeps the wake-ups of a thread that may not run real-time on time, so
// it must be set whether or not the raise is granted.
TEST_F(ThreadTest, RaisingPriorityIsBestEffortAndAlwaysSetsTheFinestTimerSlack) {
  Thread thread;
  std::atomic<bool> ran{false};
  std::atomic<long> slack_before{0};
  std::atomic<long> slack_after{0};
  ASSERT_TRUE(thread.Start([&] {
    // PR_GET_TIMERSLACK reports the calling thread's slack in nanoseconds, so both readings have
    // to be taken inside the body, around the raise.
    slack_before = prctl(PR_GET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL);
    (void)Thread::RaiseCurrentThreadPriority();  // refused without privilege; must not matter
    slack_after = prctl(PR_GET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL);
    ran = true;
  }));
  EXPECT_TRUE(thread.Join(platform::kInfinite));
  EXPECT_TRUE(ran.load());
  EXPECT_GT(slack_before.load(), 1) << "a new thread has the system's default slack";
  EXPECT_LE(slack_after.load(), 1) << "1 ns, or none for a real-time thread";
}

}  // namespace
