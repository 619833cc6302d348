#include "platform/clock.h"

#include <cmath>
#include <mutex>
#include <thread>

namespace platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

struct ClockState {
  std::mutex mutex;
  double scale = 1.0;
  SteadyClock::time_point real_base = SteadyClock::now();
  double virtual_base_us = 0.0;  // virtual time at real_base
};

ClockState& State() {
  static ClockState state;
  return state;
}

double VirtualNowLocked(const ClockState& s, SteadyClock::time_point real_now) {
  const double real_us = std::chrono::duration<double, std::micro>(real_now - s.real_base).count();
  return s.virtual_base_us + real_us / s.scale;
}

}  // namespace

uint64_t NowMicroseconds() {
  ClockState& s = State();
  std::lock_guard lock(s.mutex);
  return static_cast<uint64_t>(VirtualNowLocked(s, SteadyClock::now()));
}

uint64_t NowMilliseconds() { return NowMicroseconds() / 1000; }

void SetTimeScale(double scale) {
  if (!(scale > 0.0) || !std::isfinite(scale)) return;
  ClockState& s = State();
  std::lock_guard lock(s.mutex);
  const SteadyClock::time_point now = SteadyClock::now();
  s.virtual_base_us = VirtualNowLocked(s, now);
  s.real_base = now;
  s.scale = scale;
}

double GetTimeScale() {
  ClockState& s = State();
  std::lock_guard lock(s.mutex);
  return s.scale;
}

SteadyClock::time_point RealDeadlineAfter(uint64_t virtual_us) {
  if (virtual_us == kInfiniteUs) return SteadyClock::time_point::max();
  const double real_ns = static_cast<double>(virtual_us) * 1000.0 * GetTimeScale();
  // Round up so that a wait never ends early in virtual time.
  const double capped = std::min(std::ceil(real_ns), 1e17);
  return SteadyClock::now() + std::chrono::nanoseconds(static_cast<int64_t>(capped));
}

void SleepMicroseconds(uint64_t us) {
  // Sleep in slices until the virtual clock has really advanced by us: a scale change during the
  // sleep then still gives a sleep of at least the asked virtual length.
  const uint64_t end = NowMicroseconds() + us;
  for (;;) {
    const uint64_t now = NowMicroseconds();
    if (now >= end) return;
    std::this_thread::sleep_until(RealDeadlineAfter(end - now));
  }
}

void SleepMilliseconds(uint64_t ms) { SleepMicroseconds(ms * 1000); }

}  // namespace platform
