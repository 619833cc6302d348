// Shared by the clock, events and threads of the platform layer; not for code above it.
//
// One lock guards the clock, every event and the virtual-time bookkeeping. A thread that waits
// hands its Waiter to BlockLocked with that lock held; a thread that satisfies the wait calls
// WakeLocked under the same lock. In virtual mode the waiter stops counting as running at once
// when it is woken, before it has been scheduled, so time cannot move in between.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform::internal {

std::mutex& ClockMutex();

struct Waiter {
  std::condition_variable cv;
  uint64_t deadline_us = 0;
  bool woken = false;
};

// Both with ClockMutex held.
uint64_t NowMicrosecondsLocked();
// Blocks until WakeLocked, the virtual deadline (absolute; kInfiniteUs for none) or a spurious
// wake-up; the caller re-checks its condition and the clock. The lock is held again on return.
void BlockLocked(std::unique_lock<std::mutex>& lock, Waiter& waiter, uint64_t deadline_us);
void WakeLocked(Waiter& waiter);

// Aborts with a message when virtual mode is on: for waits in the system (a real device) that
// virtual time cannot account for.
void RequireRealTime(const char* what);

// A thread being started joins the test while virtual mode is on: the token to hand to
// ThreadBegins in the new thread and ThreadEnds when it is done (0 when the mode is off).
uint64_t ThreadStarting();
void ThreadBegins(uint64_t token);
void ThreadEnds(uint64_t token);

}  // namespace platform::internal
