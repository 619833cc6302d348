// Test waits with a bound. On virtual time (tests/support/virtual_time.h) the bound is virtual
// too, so a wait ends at the same point of the run however loaded the machine is; a real-time
// bound stays as a guard against a hang. On the scaled clock a time-out in virtual time can be a
// few real milliseconds, too short for a loaded, sanitised run, so the bound there is real time
// and generous, while the product's waits stay scaled.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/clock.h"
#include "platform/event.h"

namespace test_support {

inline constexpr std::chrono::seconds kTestTimeout{20};
// Long enough for a whole programming run of the simulated devices.
inline constexpr uint64_t kVirtualTestTimeoutUs = 600ull * 1000 * 1000;

// Re-checks the condition each time the event fires (or every 1 ms of virtual time without one).
template <class Condition>
bool WaitFor(Condition condition, platform::Event* wake = nullptr,
             std::chrono::steady_clock::duration timeout = kTestTimeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const bool virtual_time = platform::IsVirtualTime();
  const uint64_t virtual_deadline = platform::NowMicroseconds() + kVirtualTestTimeoutUs;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (virtual_time && platform::NowMicroseconds() >= virtual_deadline) return false;
    if (wake != nullptr) {
      wake->Wait(1);
    } else {
      platform::SleepMicroseconds(1000);
    }
  }
  return true;
}

}  // namespace test_support
