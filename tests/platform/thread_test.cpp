#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/clock.h"
#include "platform/event.h"

namespace {

using platform::Event;
using platform::Thread;

class ThreadTest : public ::testing::Test {
 protected:
  platform::ScopedTimeScale scale_{0.01};
};

TEST_F(ThreadTest, RunsTheBodyAndJoins) {
  std::atomic<int> value{0};
  Thread thread;
  ASSERT_TRUE(thread.Start([&] { value = 42; }));
  EXPECT_TRUE(thread.Join(platform::kInfinite));
  EXPECT_EQ(value.load(), 42);
  EXPECT_FALSE(thread.IsStarted());
  EXPECT_TRUE(thread.Join(0)) << "joining a joined thread is a no-op";
}

TEST_F(ThreadTest, JoinTimesOutWhileTheBodyRunsThenSucceeds) {
  Event stop(Event::Mode::kManualReset);
  Thread thread;
  ASSERT_TRUE(thread.Start([&] { stop.Wait(platform::kInfinite); }));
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
  EXPECT_TRUE(finished.load());
}

TEST_F(ThreadTest, RaisingPriorityIsBestEffort) {
  Thread thread;
  std::atomic<bool> ran{false};
  ASSERT_TRUE(thread.Start([&] {
    (void)Thread::RaiseCurrentThreadPriority();  // refused without privilege; must not matter
    ran = true;
  }));
  EXPECT_TRUE(thread.Join(platform::kInfinite));
  EXPECT_TRUE(ran.load());
}

}  // namespace
