#include "platform/clock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/clock_internal.h"

namespace platform {
namespace {

using SteadyClock = std::chrono::steady_clock;
using internal::Waiter;

struct ClockState {
  std::mutex mutex;
  double scale = 1.0;
  SteadyClock::time_point real_base = SteadyClock::now();
  double virtual_base_us = 0.0;  // virtual time at real_base

  // Virtual mode. `test` numbers the runs of the mode, so that a thread left over from an earlier
  // run cannot count in a later one.
  bool virtual_on = false;
  uint64_t virtual_now_us = 0;
  uint64_t test = 0;
  size_t threads = 0;            // threads of the test, running or blocked
  // Their waits, one per blocked thread. Room for every thread is made when it joins, so that
  // blocking never allocates: a wait cannot fail for lack of memory.
  std::vector<Waiter*> blocked;
};

ClockState& State() {
  static ClockState state;
  return state;
}

// The run of virtual mode the calling thread belongs to; 0 for none.
thread_local uint64_t current_test = 0;

[[noreturn]] void Die(const char* message) {
  std::fprintf(stderr, "virtual time: %s\n", message);
  std::fflush(stderr);
  std::abort();
}

uint64_t AddSaturated(uint64_t a, uint64_t b) { return b > kInfiniteUs - a ? kInfiniteUs : a + b; }

double ScaledNowLocked(const ClockState& s, SteadyClock::time_point real_now) {
  const double real_us = std::chrono::duration<double, std::micro>(real_now - s.real_base).count();
  return s.virtual_base_us + real_us / s.scale;
}

SteadyClock::time_point RealDeadlineLocked(const ClockState& s, uint64_t virtual_us) {
  if (virtual_us == kInfiniteUs) return SteadyClock::time_point::max();
  const double real_ns = static_cast<double>(virtual_us) * 1000.0 * s.scale;
  // Round up so that a wait never ends early in virtual time.
  const double capped = std::min(std::ceil(real_ns), 1e17);
  return SteadyClock::now() + std::chrono::nanoseconds(static_cast<int64_t>(capped));
}

// When every thread of the test waits, time jumps to the earliest deadline and the waits that end
// there wake. Called whenever a thread of the test blocks or leaves.
void AdvanceIfIdleLocked(ClockState& s) {
  if (!s.virtual_on || s.threads == 0 || s.blocked.size() < s.threads) return;
  uint64_t earliest = kInfiniteUs;
  for (const Waiter* waiter : s.blocked) earliest = std::min(earliest, waiter->deadline_us);
  if (earliest == kInfiniteUs) Die("every thread of the test waits and none has a time-out (deadlock)");
  s.virtual_now_us = std::max(s.virtual_now_us, earliest);
  std::erase_if(s.blocked, [&s](Waiter* waiter) {
    if (waiter->deadline_us > s.virtual_now_us) return false;
    waiter->woken = true;
    waiter->cv.notify_one();
    return true;
  });
}

}  // namespace

namespace internal {

std::mutex& ClockMutex() { return State().mutex; }

uint64_t NowMicrosecondsLocked() {
  const ClockState& s = State();
  if (s.virtual_on) return s.virtual_now_us;
  return static_cast<uint64_t>(ScaledNowLocked(s, SteadyClock::now()));
}

void BlockLocked(std::unique_lock<std::mutex>& lock, Waiter& waiter, uint64_t deadline_us) {
  ClockState& s = State();
  waiter.woken = false;
  waiter.deadline_us = deadline_us;
  if (!s.virtual_on) {
    if (deadline_us == kInfiniteUs) {
      waiter.cv.wait(lock);
      return;
    }
    const uint64_t now = NowMicrosecondsLocked();
    if (deadline_us <= now) return;
    waiter.cv.wait_until(lock, RealDeadlineLocked(s, deadline_us - now));
    return;
  }
  if (current_test != s.test) Die("a thread that is not the test's waits on the platform");
  if (deadline_us <= s.virtual_now_us) return;
  s.blocked.push_back(&waiter);
  AdvanceIfIdleLocked(s);
  const uint64_t test = s.test;
  // Leaving the mode wakes every wait and forgets them.
  while (!waiter.woken && s.virtual_on && s.test == test) waiter.cv.wait(lock);
}

void WakeLocked(Waiter& waiter) {
  if (!waiter.woken) {
    waiter.woken = true;
    std::erase(State().blocked, &waiter);
  }
  waiter.cv.notify_one();
}

void RequireRealTime(const char* what) {
  bool on = false;
  {
    std::lock_guard lock(State().mutex);
    on = State().virtual_on;
  }
  if (on) Die(what);
}

uint64_t ThreadStarting() {
  ClockState& s = State();
  std::lock_guard lock(s.mutex);
  if (!s.virtual_on) return 0;
  s.blocked.reserve(s.threads + 1);
  ++s.threads;
  return s.test;
}

void ThreadBegins(uint64_t token) { current_test = token; }

void ThreadEnds(uint64_t token) {
  ClockState& s = State();
  std::lock_guard lock(s.mutex);
  if (token == 0 || !s.virtual_on || token != s.test) return;
  --s.threads;
  AdvanceIfIdleLocked(s);
}

}  // namespace internal

uint64_t NowMicroseconds() {
  std::lock_guard lock(State().mutex);
  return internal::NowMicrosecondsLocked();
}

uint64_t NowMilliseconds() { return NowMicroseconds() / 1000; }

void SetTimeScale(double scale) {
  if (!(scale > 0.0) || !std::isfinite(scale)) return;
  ClockState& s = State();
  std::lock_guard lock(s.mutex);
  if (!s.virtual_on) {
    const SteadyClock::time_point now = SteadyClock::now();
    s.virtual_base_us = ScaledNowLocked(s, now);
    s.real_base = now;
  }
  s.scale = scale;
}

double GetTimeScale() {
  ClockState& s = State();
  std::lock_guard lock(s.mutex);
  return s.scale;
}

void EnterVirtualTime() {
  ClockState& s = State();
  std::lock_guard lock(s.mutex);
  if (s.virtual_on) Die("turned on twice");
  s.blocked.reserve(1);
  s.virtual_now_us = internal::NowMicrosecondsLocked();
  s.virtual_on = true;
  ++s.test;
  s.threads = 1;
  s.blocked.clear();
  current_test = s.test;
}

void LeaveVirtualTime() {
  ClockState& s = State();
  std::lock_guard lock(s.mutex);
  if (!s.virtual_on) return;
  s.virtual_on = false;
  s.virtual_base_us = static_cast<double>(s.virtual_now_us);
  s.real_base = SteadyClock::now();
  for (Waiter* waiter : s.blocked) {
    waiter->woken = true;
    waiter->cv.notify_one();
  }
  s.blocked.clear();
  s.threads = 0;
  current_test = 0;
}

bool IsVirtualTime() {
  std::lock_guard lock(State().mutex);
  return State().virtual_on;
}

SteadyClock::time_point RealDeadlineAfter(uint64_t virtual_us) {
  std::lock_guard lock(State().mutex);
  return RealDeadlineLocked(State(), virtual_us);
}

void SleepMicroseconds(uint64_t us) {
  std::unique_lock lock(internal::ClockMutex());
  // Block until the clock has really advanced by us: a scale change or the end of virtual mode
  // during the sleep then still gives a sleep of at least the asked virtual length.
  const uint64_t end = AddSaturated(internal::NowMicrosecondsLocked(), us);
  Waiter waiter;
  while (internal::NowMicrosecondsLocked() < end) internal::BlockLocked(lock, waiter, end);
}

void SleepMilliseconds(uint64_t ms) { SleepMicroseconds(ms * 1000); }

}  // namespace platform
