// Monotonic clock, sleeps, and the two test-only time modes.
//
// Contract
// - Every time handed to the platform layer (clock readings, sleeps, wait time-outs of events,
//   thread joins and serial reads) is a "virtual" time in microseconds or milliseconds. The clock
//   is monotonic and never wraps. A sleep or time-out lasts at least as long as asked.
// - Real mode (production): scale 1, virtual time is real time. Production code never changes the
//   mode.
// - Scaled mode (tests whose threads must really race): with scale s a sleep or time-out of t lasts
//   t*s of real time and the clock advances t. It is still real time, so machine load stretches it.
// - Virtual mode (tests on the simulated bus): time stands still while any thread of the test
//   runs. The test's own thread (the one that turned the mode on) and every thread started through
//   platform::Thread while the mode is on belong to the test; a thread leaves when its body ends.
//   When every thread of the test is blocked in a platform wait (event wait, wait-any, sleep,
//   simulated port read, thread join), the clock jumps to the earliest pending deadline and wakes
//   the waits that end there. A wait satisfied by another thread (an event set, bytes queued) wakes
//   without time moving. Timings are therefore exact and independent of load. Every thread of the
//   test blocked with no deadline is a deadlock: the process aborts with a message. A thread of
//   the test must not block outside the platform's waits for long (a foreign condition variable, a
//   lock held across a platform wait), since time cannot move meanwhile. A real serial port's
//   read or write wait, which happens in the system, aborts, and so does a platform wait of a
//   thread outside the test: their time would not be accounted for.
// - Thread safety: every function may be called from any thread. The clock, the events and the
//   virtual-time bookkeeping share one lock, so deciding that the test is idle and moving time is
//   atomic with respect to event sets and simulated-port writes.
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
// across a change. Values <= 0 or not finite are ignored. Has no effect while virtual mode is on.
void SetTimeScale(double scale);
double GetTimeScale();

// Test-only: turns virtual mode on with the calling thread as the test's thread, and off again.
// Turning it on twice aborts. Off, the clock continues from the virtual time reached, and waits
// still pending are woken to run on in the scaled mode.
void EnterVirtualTime();
void LeaveVirtualTime();
bool IsVirtualTime();

// Real steady-clock deadline for a virtual duration from now in the scaled mode;
// time_point::max() for kInfiniteUs. For real devices, which virtual mode does not serve.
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
