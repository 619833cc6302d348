// Thread starts with each of their allocations failing in turn.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/thread.h"
#include "tests/support/allocation_sweep.h"
#include "tests/support/virtual_time.h"

namespace {

using test_support::FailingRead;
using test_support::ReadFailingAt;
using test_support::SweepAllocations;

// A thread that could not be made for want of memory once still counted as running in virtual
// time, which then stood still: the next wait of the test never ended.
TEST(ThreadAllocationFailure, AStartThatRunsOutOfMemoryLeavesVirtualTimeMoving) {
  test_support::VirtualTime virtual_time;
  platform::SleepMilliseconds(1);  // the clock keeps the list of blocked waits its first wait makes
  const uint64_t last = SweepAllocations([&](uint64_t n) {
    platform::Thread thread;
    const FailingRead start = ReadFailingAt(n, [&] { return thread.Start([] {}); });
    EXPECT_EQ(start.threw, start.injected) << "allocation " << n;
    EXPECT_TRUE(start.ok || start.threw) << "allocation " << n;
    EXPECT_TRUE(thread.Join(platform::kInfinite)) << "allocation " << n;
    platform::SleepMilliseconds(1);
    return start.injected;
  });
  EXPECT_GT(last, 2u);
}

}  // namespace
