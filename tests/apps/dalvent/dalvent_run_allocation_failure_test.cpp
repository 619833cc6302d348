// Dalvent with one allocation failing, for every allocation of a small run on the simulated bus:
// the connect, the LDF read, the compile, two assignments, one table run and the teardown. Each
// run ends with its error line or "ERROR: Out of memory." after its teardown, or completes as if
// nothing had failed (a library that falls back), or terminates on a worker thread; it never
// hangs, crashes or escapes with the bad_alloc.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <string_view>

#include "apps/dalvent/dalvent.h"
#include "foundation/console.h"
#include "platform/clock.h"
#include "tests/apps/dalvent/dalvent_support.h"
#include "tests/support/allocation_failure.h"
#include "tests/support/allocation_sweep.h"
#include "tests/support/failing_allocation_run.h"

namespace {

using test_support::AllocationRange;
using test_support::FailingAllocationRun;

void RunDalventInChild(const test_support::ArmedProgramRun& armed) {
  dalvent_test::DalventBus bus;
  bus.UseLdf();
  test_support::ProgramArguments args(
      "Dalvent", {dalvent_test::DalventBus::kPort, dalvent_test::kLdfPath, "Run", "Lamp=2", "Wide=0xBEEF"});
  armed([&] { return DalventMain(args.argc(), args.argv()); });
}

std::string Completed() {
  return dalvent_test::SetupLines(dalvent_test::kLdfPath, "Run") +
         "\n* Updating signal values according to command line:\n\n  > Lamp=2\n  > Wide=48879\n"
         "\n* Signals published by master:\n\n  > Flag = 0\n  > Lamp = 2 (error)\n  > Level = 16\n  > Wide = 48879\n"
         "\n* Processing transport sequence...\n"
         "\n  > Successfully processed schedule table within 33336 us\n" +
         dalvent_test::kSlaveListing + "\n* Done.\n";
}

// How a run may end after the failure: its code, the lines after the last line it shares with
// the completed run, and how that last line starts (empty: any line).
struct Ending {
  int code;
  const char* tail;
  const char* after;
};
constexpr Ending kEndings[] = {
    {-3,
     "ERROR LDFP#5: 'Fatal parser error: out of dynamic memory'\nERROR: Creating LDF file representation failed.\n",
     "* Reading LDF File '"},
    {-4, "ERROR LM#1: 'Can't allocate transport sequence'\nERROR: Can't construct transport sequence.\n",
     "* Creating transport sequence for schedule table '"},
    {-4, "ERROR: Out of memory.\n", ""},
};

void CheckEnd(const FailingAllocationRun& run, const std::string& completed) {
  if (run.code == 0) {
    EXPECT_EQ(run.console, completed) << run.Describe();
    return;
  }
  const auto [shared, rest] = test_support::SplitAtDeparture(run.console, completed);
  const std::string_view last_line =
      std::string_view(shared).substr(shared.size() < 2 ? 0 : shared.rfind('\n', shared.size() - 2) + 1);
  for (const Ending& ending : kEndings) {
    if (run.code == ending.code && rest == ending.tail && last_line.starts_with(ending.after)) return;
  }
  ADD_FAILURE() << run.Describe();
}

class DalventRunAllocationFailure : public testing::TestWithParam<AllocationRange> {};

TEST_P(DalventRunAllocationFailure, EndsWithItsErrorOrTerminatesOnAWorker) {
  const std::string completed = Completed();
  const FailingAllocationRun reference = test_support::RunWithoutFailure(&RunDalventInChild);
  ASSERT_EQ(reference.end, FailingAllocationRun::End::kNotInjected) << reference.Describe();
  ASSERT_EQ(reference.console, completed);
  test_support::SweepFailingAllocations(GetParam(), &RunDalventInChild,
                                        [&](const FailingAllocationRun& run) { CheckEnd(run, completed); });
}

// About 820 allocations.
INSTANTIATE_TEST_SUITE_P(Allocations, DalventRunAllocationFailure,
                         testing::ValuesIn(test_support::AllocationRanges(150, 751)),
                         test_support::AllocationRangeName);

// A stop signal after a read or a compile that ran out of memory: the failure keeps its lines and
// code, and the program tears down and ends at once (within the 200 ms of decision 10). The switch
// is armed when the program prints the step's heading, so the step's first allocation fails; the
// signal comes with the program's own error line. Console text is kept without allocating, so
// that the capture cannot be the allocation that fails.
class DalventStopAfterOutOfMemoryTest : public dalvent_test::DalventBusTest {};

TEST_F(DalventStopAfterOutOfMemoryTest, EndsAtOnceWithItsLineAndTeardown) {
  const std::string path = UseLdf();
  const std::string setup = dalvent_test::SetupLines(path, "Run");
  struct Case {
    const char* heading;
    const char* error;
    std::string expected;
    int code;
  };
  const Case cases[] = {
      {"\n* Reading LDF File '", "ERROR: Creating LDF file representation failed.\n",
       setup.substr(0, setup.find("\n* Impersonate")) +
           "ERROR LDFP#5: 'Fatal parser error: out of dynamic memory'\n"
           "ERROR: Creating LDF file representation failed.\n",
       -3},
      {"\n* Creating transport sequence", "ERROR: Can't construct transport sequence.\n",
       setup + "ERROR LM#1: 'Can't allocate transport sequence'\nERROR: Can't construct transport sequence.\n", -4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heading);
    test_support::FixedText text;
    uint64_t signalled_at_us = 0;
    const ConsoleSink previous = SetConsoleSink([&](const std::string& chunk) {
      text.Append(chunk);
      if (chunk.find(c.heading) != std::string::npos) test_support::AllocationFailure::Arm(1);
      if (chunk == c.error) {
        signalled_at_us = platform::NowMicroseconds();
        dalvent_test::RaiseStopSignal(SIGINT);
      }
    });
    test_support::ProgramArguments args("Dalvent", {kPort, path, "Run"});
    const int code = DalventMain(args.argc(), args.argv());
    const uint64_t ended_at_us = platform::NowMicroseconds();
    EXPECT_TRUE(test_support::AllocationFailure::Disarm());
    SetConsoleSink(previous);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(text.Take(), c.expected + "\n* Done.\n");
    ASSERT_NE(signalled_at_us, 0u);
    EXPECT_LE(ended_at_us - signalled_at_us, 200000u);
  }
  EXPECT_TRUE(bus_.Frames().empty());
}

}  // namespace
