#include "platform/clock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using std::chrono::steady_clock;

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
  EXPECT_GE(ms, us / 1000) << "both read one clock";
}

TEST(Clock, ScaledSleepAdvancesVirtualTimeFasterThanRealTime) {
  platform::ScopedTimeScale scale(0.001);
  const uint64_t start = platform::NowMicroseconds();
  const double real_ms = RealMillisecondsOf([] { platform::SleepMilliseconds(3000); });
  EXPECT_GE(platform::NowMicroseconds() - start, 3'000'000u);
  // 3 s of virtual time at scale 0.001 is 3 ms of real time; allow generous scheduling slack.
  EXPECT_LT(real_ms, 1000.0);
}

TEST(Clock, StaysMonotonicAcrossScaleChanges) {
  uint64_t last = platform::NowMicroseconds();
  for (double scale : {0.01, 1.0, 0.5, 0.001, 1.0}) {
    platform::SetTimeScale(scale);
    const uint64_t now = platform::NowMicroseconds();
    EXPECT_GE(now, last);
    last = now;
  }
}

TEST(Clock, IgnoresInvalidScales) {
  platform::ScopedTimeScale keep(1.0);
  for (double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    platform::SetTimeScale(bad);
    EXPECT_EQ(platform::GetTimeScale(), 1.0);
  }
}

}  // namespace
