// Monotonic clock, sleeps and the test-only time scale.
//
// All times handed to the platform layer are "virtual" times. In production the scale is 1 and
// virtual time is real time. Tests may set a scale s < 1: then a sleep or time-out of t lasts
// t*s of real time and the clock advances t, so specified multi-second delays cost a test a few
// milliseconds. Production code never calls SetTimeScale.
#pragma once

#include <chrono>
#include <cstdint>

namespace platform {

// Time-out value meaning "wait for ever" for millisecond and microsecond waits.
inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;
inline constexpr uint64_t kInfiniteUs = UINT64_MAX;

uint64_t NowMicroseconds();
uint64_t NowMilliseconds();

// Sleeps last at least as long as asked (in virtual time).
void SleepMicroseconds(uint64_t us);
void SleepMilliseconds(uint64_t ms);

// Test-only. 1.0 is real time; 0.01 runs virtual time 100 times faster. The clock stays monotonic
// across a change. Values <= 0 or not finite are ignored.
void SetTimeScale(double scale);
double GetTimeScale();

// Real steady-clock deadline for a virtual duration from now; time_point::max() for kInfiniteUs.
std::chrono::steady_clock::time_point RealDeadlineAfter(uint64_t virtual_us);

// Sets a time scale for the life of the object and restores the previous one.
class ScopedTimeScale {
 public:
  explicit ScopedTimeScale(double scale) : previous_(GetTimeScale()) { SetTimeScale(scale); }
  ~ScopedTimeScale() { SetTimeScale(previous_); }
  ScopedTimeScale(const ScopedTimeScale&) = delete;
  ScopedTimeScale& operator=(const ScopedTimeScale&) = delete;

 private:
  double previous_;
};

}  // namespace platform
