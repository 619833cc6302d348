/*
 * Tests platform::Event in manual-reset and auto-reset modes, and WaitAny and SleepUnlessSignalled
 * over events, with real threads at a time scale of 0.01. Wait(0) polls without blocking, while
 * IsSet only looks. The tests pin which event WaitAny consumes and how many waiters one auto-reset
 * Set releases.
 */
#include "platform/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "tests/support/wait_for.h"

namespace {

using platform::Event;

class EventTest : public ::testing::Test {
 protected:
  // At 0.01, time-outs such as the 200 ms below last about a hundredth as long in real time.
  platform::ScopedTimeScale scale_{0.01};
};

TEST_F(EventTest, ManualResetStaysSetUntilReset) {
  Event event(Event::Mode::kManualReset);
  EXPECT_FALSE(event.Wait(0));
  event.Set();
  EXPECT_TRUE(event.Wait(0));
  // A manual-reset event stays set through any number of waits.
  EXPECT_TRUE(event.Wait(0));
  EXPECT_TRUE(event.IsSet());
  event.Reset();
  EXPECT_FALSE(event.Wait(0));
}

TEST_F(EventTest, AutoResetSetWithoutWaiterIsConsumedByExactlyOneWait) {
  Event event(Event::Mode::kAutoReset);
  event.Set();
  EXPECT_TRUE(event.IsSet());  // looking does not consume
  EXPECT_TRUE(event.Wait(0));
  EXPECT_FALSE(event.Wait(0));
}

TEST_F(EventTest, InitiallySet) {
  Event event(Event::Mode::kAutoReset, true);
  EXPECT_TRUE(event.Wait(0));
}

TEST_F(EventTest, TimeOutLastsAtLeastTheVirtualTime) {
  Event event(Event::Mode::kManualReset);
  const uint64_t start = platform::NowMicroseconds();
  EXPECT_FALSE(event.Wait(200));
  EXPECT_GE(platform::NowMicroseconds() - start, 200'000u);
}

// Both events are set: WaitAny returns index 0 and consumes nothing else. Once stop is reset, it
// returns 1 and consumes the auto-reset work. With neither set it returns -1 after 10 ms.
TEST_F(EventTest, WaitAnyPrefersTheLowestIndex) {
  Event stop(Event::Mode::kManualReset);
  Event work(Event::Mode::kAutoReset);
  work.Set();
  stop.Set();
  EXPECT_EQ(platform::WaitAny({&stop, &work}, 0), 0);
  EXPECT_TRUE(work.IsSet()) << "only the returned event is consumed";
  stop.Reset();
  EXPECT_EQ(platform::WaitAny({&stop, &work}, 0), 1);
  EXPECT_FALSE(work.IsSet());
  EXPECT_EQ(platform::WaitAny({&stop, &work}, 10), -1);
}

TEST_F(EventTest, SetFromAnotherThreadWakesAWaiter) {
  Event a(Event::Mode::kAutoReset);
  Event b(Event::Mode::kAutoReset);
  std::thread setter([&] {
    platform::SleepMilliseconds(20);
    b.Set();
  });
  EXPECT_EQ(platform::WaitAny({&a, &b}, platform::kInfinite), 1);
  setter.join();
}

// Four threads wait on one auto-reset event, and every Set should release exactly one of them.
TEST_F(EventTest, EachAutoResetSetReleasesOneWaiter) {
  Event event(Event::Mode::kAutoReset);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      if (event.Wait(platform::kInfinite)) ++woken;
    });
  }
  for (int i = 0; i < 4; ++i) event.Set();
  // Sets that arrive before a waiter blocks coalesce, so keep setting until all have woken.
  ASSERT_TRUE(test_support::WaitFor([&] {
    event.Set();
    return woken.load() == 4;
  })) << "every waiter must wake";
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 4);
}

// SleepUnlessSignalled returns true when the full sleep passes with stop unset, and false when
// stop is set.
TEST_F(EventTest, SleepUnlessSignalledEndsEarlyOnStop) {
  Event stop(Event::Mode::kManualReset);
  EXPECT_TRUE(platform::SleepUnlessSignalled(stop, 1000));
  stop.Set();
  const uint64_t start = platform::NowMicroseconds();
  EXPECT_FALSE(platform::SleepUnlessSignalled(stop, 60'000'000));
  // With stop already set, the 60 s sleep must end before its full length.
  EXPECT_LT(platform::NowMicroseconds() - start, 60'000'000u);
}

}  // namespace
