/*
 * Tests the platform clock in two modes. In real time, possibly sped up by a time scale, the tests
 * check only lower bounds because scheduling adds slack. In virtual time, installed by a
 * test_support::VirtualTime object, the clock moves only when every thread of the test waits, so
 * the tests check exact elapsed microseconds for sleeps, event time-outs, WaitAny and
 * Thread::Join. The death tests pin the abort messages for a wait nobody can end and for a wait
 * from a thread that was not started through platform::Thread.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "platform/thread.h"
#include "tests/support/virtual_time.h"

namespace {

using std::chrono::steady_clock;

// Measures wall time with steady_clock, apart from the platform clock and its scale, so a test can
// compare virtual duration against real duration. Only captureless lambdas convert to the function
// pointer it takes.
double RealMillisecondsOf(void (*fn)()) {
  const auto start = steady_clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(steady_clock::now() - start).count();
}

TEST(Clock, SleepsAtLeastTheAskedVirtualTime) {
  const uint64_t start = platform::NowMicroseconds();
  platform::SleepMicroseconds(1500);
  EXPECT_GE(platform::NowMicroseconds() - start, 1500u);
  const uint64_t us = platform::NowMicroseconds();
  const uint64_t ms = platform::NowMilliseconds();
  // The milliseconds are read after the microseconds, so one monotonic clock gives ms >= us /
  // 1000: for example us = 2'500'700 needs ms >= 2500.
  EXPECT_GE(ms, us / 1000) << "both read one clock";
}

TEST(Clock, ScaledSleepAdvancesVirtualTimeFasterThanRealTime) {
  // With scale 0.001 the 3000 ms sleep below is 3'000'000 virtual microseconds.
  platform::ScopedTimeScale scale(0.001);
  const uint64_t start = platform::NowMicroseconds();
  const double real_ms = RealMillisecondsOf([] { platform::SleepMilliseconds(3000); });
  EXPECT_GE(platform::NowMicroseconds() - start, 3'000'000u);
  // 3 s of virtual time at scale 0.001 is 3 ms of real time; allow generous scheduling slack.
  EXPECT_LT(real_ms, 1000.0);
}

TEST(Clock, StaysMonotonicAcrossScaleChanges) {
  uint64_t last = platform::NowMicroseconds();
  // The scale changes both down and up, and each read after a change must not fall below the one
  // before it. The list ends at 1.0, so later tests in this binary run unscaled.
  for (double scale : {0.01, 1.0, 0.5, 0.001, 1.0}) {
    platform::SetTimeScale(scale);
    const uint64_t now = platform::NowMicroseconds();
    EXPECT_GE(now, last);
    last = now;
  }
}

TEST(Clock, IgnoresInvalidScales) {
  platform::ScopedTimeScale keep(1.0);
  // Zero, a negative value, infinity and NaN must each leave the exact 1.0 set by keep, which is
  // why EXPECT_EQ on a double is sound here.
  for (double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    platform::SetTimeScale(bad);
    EXPECT_EQ(platform::GetTimeScale(), 1.0);
  }
}

// Virtual time: exact, whatever the load, because it only moves when every thread of the test
// waits.
class VirtualClock : public ::testing::Test {
 protected:
  // Microseconds of virtual time since the fixture was built.
  uint64_t Elapsed() const { return platform::NowMicroseconds() - start_; }

  // Declared before start_ and so constructed first: start_ is then read on the virtual clock.
  // Swapping the two members would take start_ from real time.
  test_support::VirtualTime virtual_time_;
  const uint64_t start_ = platform::NowMicroseconds();
};

// Trace: 328 ms gives 328'000; the 1.5 ms event time-out adds 1'500 for 329'500; the 30'000 ms
// WaitAny, returning -1 on time-out, adds 30'000'000 for 30'329'500; a zero sleep adds nothing.
TEST_F(VirtualClock, SleepsAndTimeOutsLastExactlyTheirTime) {
  platform::SleepMilliseconds(328);
  EXPECT_EQ(Elapsed(), 328'000u);
  platform::Event never(platform::Event::Mode::kAutoReset);
  EXPECT_FALSE(never.WaitMicroseconds(1'500));
  EXPECT_EQ(Elapsed(), 329'500u);
  EXPECT_EQ(platform::WaitAny({&never}, 30'000), -1);
  EXPECT_EQ(Elapsed(), 30'329'500u) << "30 s cost nothing real";
  platform::SleepMicroseconds(0);
  EXPECT_EQ(Elapsed(), 30'329'500u);
}

// The worker sleeps through std::this_thread, which the platform does not count as a wait, so the
// test's thread is not the only one waiting and the virtual clock stays still until the worker
// ends.
TEST_F(VirtualClock, StandsStillWhileAThreadOfTheTestRuns) {
  platform::Event started(platform::Event::Mode::kManualReset);
  uint64_t seen_first = 0;
  uint64_t seen_last = 0;
  platform::Thread worker;
  ASSERT_TRUE(worker.Start([&] {
    started.Set();
    seen_first = platform::NowMicroseconds();
    // Busy with real work (no platform wait): the test's own 1 ms sleep cannot end meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    seen_last = platform::NowMicroseconds();
  }));
  ASSERT_TRUE(started.Wait(1000));
  // started.Wait returns as soon as the worker sets the event, with no deadline reached.
  EXPECT_EQ(Elapsed(), 0u) << "a set event wakes without time moving";
  platform::SleepMilliseconds(1);
  EXPECT_EQ(seen_last, seen_first) << "time moved while the worker ran";
  EXPECT_EQ(Elapsed(), 1000u);
  // Join(0) succeeds because the 1 ms sleep could end only after the worker had finished.
  EXPECT_TRUE(worker.Join(0));
}

// One hundred ping-pong round trips: each wait is satisfied by the other thread before any 1000 ms
// time-out can come due, so no virtual time passes.
TEST_F(VirtualClock, AWaitSatisfiedByAnotherThreadWakesWithoutTimeMoving) {
  platform::Event ping(platform::Event::Mode::kAutoReset);
  platform::Event pong(platform::Event::Mode::kAutoReset);
  platform::Thread echo;
  ASSERT_TRUE(echo.Start([&] {
    for (int i = 0; i < 100; ++i) {
      ASSERT_TRUE(ping.Wait(1000));
      pong.Set();
    }
  }));
  for (int i = 0; i < 100; ++i) {
    ping.Set();
    ASSERT_TRUE(pong.Wait(1000));
  }
  EXPECT_TRUE(echo.Join(platform::kInfinite));
  EXPECT_EQ(Elapsed(), 0u);
}

// Three threads: sleeper sleeps 30 ms, setter sleeps 20 ms and then sets signal, and waiter waits
// for signal for up to 1000 ms. Each notes its virtual time under the mutex.
TEST_F(VirtualClock, WaitsEndInDeadlineOrderAtTheirExactTimes) {
  struct Woken {
    std::string who;
    uint64_t at = 0;
    // Defaulted equality compares who and at, so the vector comparison below checks names and
    // times together.
    bool operator==(const Woken&) const = default;
  };
  std::mutex mutex;
  std::vector<Woken> woken;
  auto note = [&](const std::string& who) {
    std::lock_guard lock(mutex);
    woken.push_back({who, platform::NowMicroseconds() - start_});
  };
  platform::Event signal(platform::Event::Mode::kManualReset);
  platform::Thread sleeper;
  platform::Thread waiter;
  platform::Thread setter;
  ASSERT_TRUE(sleeper.Start([&] {
    platform::SleepMilliseconds(30);
    note("sleeper");
  }));
  ASSERT_TRUE(waiter.Start([&] {
    EXPECT_TRUE(signal.Wait(1000));
    note("waiter");
  }));
  ASSERT_TRUE(setter.Start([&] {
    platform::SleepMilliseconds(20);
    note("setter");
    signal.Set();
  }));
  // Joins with a time-out wait in virtual time too.
  EXPECT_FALSE(sleeper.Join(10));
  EXPECT_EQ(Elapsed(), 10'000u);
  // The sleeper ends at 30 ms, long before the 100 ms limit, so the join returns at exactly
  // 30'000.
  EXPECT_TRUE(sleeper.Join(100));
  EXPECT_EQ(Elapsed(), 30'000u);
  EXPECT_TRUE(waiter.Join(platform::kInfinite));
  EXPECT_TRUE(setter.Join(platform::kInfinite));
  // Setter and waiter both note 20'000, in an order the threads decide, so only the first two
  // entries are sorted by name ("setter" before "waiter"). The sleeper is always last.
  std::sort(woken.begin(), woken.begin() + 2, [](const Woken& a, const Woken& b) { return a.who < b.who; });
  EXPECT_EQ(woken, (std::vector<Woken>{{"setter", 20'000}, {"waiter", 20'000}, {"sleeper", 30'000}}));
}

// A thread that has already ended counts as neither running nor waiting, so the 5 ms sleep ends at
// exactly 5'000 without a Join.
TEST_F(VirtualClock, AThreadThatEndsNoLongerHoldsTimeStill) {
  platform::Thread quick;
  ASSERT_TRUE(quick.Start([] {}));
  platform::SleepMilliseconds(5);  // must not wait for anyone to join the ended thread
  EXPECT_EQ(Elapsed(), 5'000u);
  EXPECT_TRUE(quick.HasEnded());
}

TEST(VirtualClockDeathTest, AllThreadsWaitingWithoutATimeOutAbort) {
  // The threadsafe style runs the death test in a fresh copy of the binary, which suits a body
  // that starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Both the test's thread and other wait without a time-out, so no deadline can move the clock
  // and virtual time aborts. The parentheses in the pattern are escaped because it is a regular
  // expression.
  EXPECT_DEATH(
      {
        test_support::VirtualTime virtual_time;
        platform::Event never(platform::Event::Mode::kManualReset);
        platform::Thread other;
        (void)other.Start([&] { never.Wait(platform::kInfinite); });
        never.Wait(platform::kInfinite);
      },
      "virtual time: every thread of the test waits and none has a time-out \\(deadlock\\)");
}

// A std::thread is not one of the test's threads, so its platform sleep aborts.
TEST(VirtualClockDeathTest, AWaitOutsideTheTestsThreadsAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        test_support::VirtualTime virtual_time;
        std::thread foreign([] { platform::SleepMilliseconds(1); });
        foreign.join();
      },
      "a thread that is not the test's waits on the platform");
}

// Leaving virtual time must not make the clock jump back: after the 10 s virtual sleep, real time
// carries on at or beyond the value reached.
TEST(VirtualClockMode, TheClockRunsOnMonotonicallyAfterwards) {
  uint64_t reached = 0;
  {
    test_support::VirtualTime virtual_time;
    EXPECT_TRUE(platform::IsVirtualTime());
    platform::SleepMilliseconds(10'000);
    reached = platform::NowMicroseconds();
  }
  EXPECT_FALSE(platform::IsVirtualTime());
  EXPECT_GE(platform::NowMicroseconds(), reached);
}

}  // namespace
