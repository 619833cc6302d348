// Test waits with a real-time bound. The platform clock runs scaled in tests, so a time-out in
// virtual time can be a few real milliseconds, too short for a loaded, sanitised run; a test's
// own give-up bound is therefore in real time and generous, while the product's waits stay scaled.
#pragma once

#include <chrono>

#include "platform/clock.h"
#include "platform/event.h"

namespace test_support {

inline constexpr std::chrono::seconds kTestTimeout{20};

// Re-checks the condition each time the event fires (or every 1 ms of virtual time without one).
template <class Condition>
bool WaitFor(Condition condition, platform::Event* wake = nullptr,
             std::chrono::steady_clock::duration timeout = kTestTimeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (wake != nullptr) {
      wake->Wait(1);
    } else {
      platform::SleepMicroseconds(1000);
    }
  }
  return true;
}

}  // namespace test_support
