// A stop-signal route made with each of its allocations failing in turn.
#include <gtest/gtest.h>

#include <csignal>
#include <new>

#include "platform/event.h"
#include "platform/stop_signals.h"
#include "tests/support/allocation_failure.h"

namespace {

using platform::Event;
using test_support::ScopedAllocationFailure;

void PreviousHandler(int) {}

// Without its watcher thread a route would turn every stop signal into a byte nobody reads.
TEST(StopSignalRouteAllocationFailure, RouteThatCannotBeBuiltLeavesTheHandlers) {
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
