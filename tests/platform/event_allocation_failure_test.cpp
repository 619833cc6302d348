// Event waits with allocations failing: they allocate nothing, so a program's teardown that waits
// for its threads to end cannot fail for lack of memory.
#include <gtest/gtest.h>

#include <optional>

#include "platform/clock.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "tests/support/allocation_failure.h"
#include "tests/support/virtual_time.h"

namespace {

using platform::Event;
using test_support::ScopedAllocationFailure;

// A teardown joins its threads by waiting: a wait that allocated could leave the teardown with a
// bad_alloc, or a multi-event wait linked into one event with its frame gone.
TEST(EventAllocationFailure, WaitsAllocateNothing) {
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

}  // namespace
