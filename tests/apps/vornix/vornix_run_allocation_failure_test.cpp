// Vornix with one allocation failing, for every allocation of a small job on a simulated
// K474.50A: set-up, entering ZOR mode (one enter pattern), the high-speed switch, find, a one-page
// flash_prog and flash_verify, closing and teardown. Each run ends with its error (after closing
// ZOR mode where it got that far) or "ERROR: Out of memory.", or completes as if nothing had
// failed, or terminates on a worker thread; it never hangs, crashes or escapes with the bad_alloc.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "apps/vornix/vornix.h"
#include "bootloader/core/product_map.h"
#include "bootloader/devices/registry.h"
#include "tests/apps/vornix/vornix_bus_fixture.h"
#include "tests/apps/vornix/vornix_test_support.h"
#include "tests/support/failing_allocation_run.h"

namespace {

using test_support::AllocationRange;
using test_support::FailingAllocationRun;

class OneDeviceBus : public vornix_test::VornixBus {
 public:
  OneDeviceBus() : VornixBus("sim:vornix") {
    ZORRegisterBuiltInDeviceTypes();
    CreateDefaultProductMap();
    PlaceV2("K474.50A", 0x10);
  }
};

class VornixRunAllocationFailure : public testing::TestWithParam<AllocationRange> {
 protected:
  void RunInChild(const test_support::ArmedProgramRun& armed) const {
    OneDeviceBus bus;
    test_support::ProgramArguments args(
        "vornix", {"--enter-method", "V2", "--enter-count", "1", "--nad", "0x10", "find", "flash_prog", "--page-count",
                   "1", hex_, "flash_verify", "--page-count", "1", hex_, "sim:vornix"});
    armed([&] { return VornixMain(args.argc(), args.argv()); });
  }

  const std::string hex_ = vornix_test::TestFile("page.hex", vornix_test::HexFile(0x8000, {0x12, 0x34, 0x56, 0x78}));
};

void CheckEnd(const FailingAllocationRun& run, const std::string& completed) {
  const std::string text = vornix_test::WithoutProgress(run.console);
  if (run.code == 0) {
    EXPECT_EQ(text, completed) << run.Describe();
    return;
  }
  const std::string rest = test_support::SplitAtDeparture(text, completed).second;
  const bool reported = rest.starts_with("ERROR") || rest.find("\nERROR") != std::string::npos;
  const std::string last_line = text.substr(text.rfind('\n', text.size() - 2) + 1);
  const bool closed_after = rest.find("\n* Closing ...\n") != std::string::npos && last_line == "  > Closed.\n";
  EXPECT_TRUE(run.code < 0 && reported && (closed_after || last_line.starts_with("ERROR"))) << run.Describe();
}

TEST_P(VornixRunAllocationFailure, EndsWithItsErrorOrTerminatesOnAWorker) {
  const auto child = [this](const test_support::ArmedProgramRun& armed) { RunInChild(armed); };
  const FailingAllocationRun reference = test_support::RunWithoutFailure(child);
  ASSERT_EQ(reference.end, FailingAllocationRun::End::kNotInjected) << reference.Describe();
  ASSERT_EQ(reference.code, 0);
  const std::string completed = vornix_test::WithoutProgress(reference.console);
  ASSERT_TRUE(completed.ends_with("\n  > Comparing 4 bytes starting at 0x8000 ... OK\n\n\n* Closing ...\n\n\n\n"
                                  "  > Closed.\n\n* Done.\n"))
      << completed;
  test_support::SweepFailingAllocations(GetParam(), child,
                                        [&](const FailingAllocationRun& run) { CheckEnd(run, completed); });
}

// About 4,200 allocations, most of them on the interface's action thread.
INSTANTIATE_TEST_SUITE_P(Allocations, VornixRunAllocationFailure,
                         testing::ValuesIn(test_support::AllocationRanges(150, 4051)),
                         test_support::AllocationRangeName);

}  // namespace
