// The platform calls a program makes on its way out with memory exhausted: waits for events and
// thread ends allocate nothing, and a stop-signal route that cannot be built leaves the signals
// as they were.
#include <gtest/gtest.h>

#include <csignal>
#include <new>
#include <optional>

#include "platform/clock.h"
#include "platform/event.h"
#include "platform/stop_signals.h"
#include "platform/thread.h"
#include "tests/support/allocation_failure.h"
#include "tests/support/virtual_time.h"

namespace {

using platform::Event;
using test_support::ScopedAllocationFailure;

// A teardown joins its threads by waiting: a wait that allocated could leave the teardown with a
// bad_alloc, or a multi-event wait linked into one event with its frame gone.
TEST(PlatformAllocationFailure, WaitsAllocateNothing) {
  for (const bool virtual_time : {false, true}) {
    SCOPED_TRACE(virtual_time ? "virtual time" : "real time");
    std::optional<test_support::VirtualTime> clock;
    if (virtual_time) clock.emplace();
    Event first(Event::Mode::kAutoReset);
    Event second(Event::Mode::kManualReset);
    platform::Thread setter;
    ASSERT_TRUE(setter.Start([&] {
      platform::SleepMicroseconds(2000);
      second.Set();
    }));
    ScopedAllocationFailure failure(1);
    EXPECT_EQ(platform::WaitAny({&first, &second}, platform::kInfinite), 1);
    EXPECT_FALSE(first.Wait(1));
    platform::SleepMicroseconds(10);
    EXPECT_TRUE(setter.Join(platform::kInfinite));
    EXPECT_FALSE(failure.Finish()) << "a wait allocated";
  }
}

void PreviousHandler(int) {}

// Without its watcher thread a route would turn every stop signal into a byte nobody reads.
TEST(PlatformAllocationFailure, RouteThatCannotBeBuiltLeavesTheHandlers) {
  auto* const saved = std::signal(SIGINT, &PreviousHandler);
  Event stop(Event::Mode::kManualReset);
  const uint64_t last = test_support::ForEachAllocationFailure([&](uint64_t n) {
    ScopedAllocationFailure failure(n);
    try {
      const platform::StopSignalRoute route(&stop);
      EXPECT_TRUE(route.IsActive()) << "allocation " << n;
    } catch (const std::bad_alloc&) {
    }
    const bool injected = failure.Finish();
    struct sigaction now = {};
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, &PreviousHandler) << "allocation " << n;
    // The next route after a failed one works.
    const platform::StopSignalRoute route(&stop);
    EXPECT_TRUE(route.IsActive()) << "allocation " << n;
    return injected;
  });
  EXPECT_GT(last, 1u);
  std::signal(SIGINT, saved);
}

}  // namespace
