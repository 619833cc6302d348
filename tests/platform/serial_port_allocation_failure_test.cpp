// Serial-port opens and lists with each allocation failing in turn: nothing they opened stays open.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>

#include "platform/serial_port.h"
#include "tests/platform/pty_pair.h"
#include "tests/support/allocation_sweep.h"
#include "tests/support/scratch_dir.h"

namespace {

using test_support::FailingRead;
using test_support::ReadFailingAt;
using test_support::SweepAllocations;

size_t OpenDescriptors() {
  const std::filesystem::directory_iterator descriptors("/proc/self/fd");
  return static_cast<size_t>(std::distance(begin(descriptors), end(descriptors)));
}

// A port whose object could not be made for want of memory once kept its descriptors open, and
// with them the lock on the device: no later open in the process got the port.
TEST(SerialPortAllocationFailure, AnOpenThatRunsOutOfMemoryLeavesThePortFree) {
  const test_support::PtyPair pty;
  ASSERT_TRUE(pty.ok());
  const size_t descriptors = OpenDescriptors();
  const uint64_t last = SweepAllocations([&](uint64_t n) {
    const FailingRead open = ReadFailingAt(n, [&] { return platform::OpenSerialPort(pty.slave_name()) != nullptr; });
    EXPECT_EQ(open.threw, open.injected) << "allocation " << n;
    EXPECT_TRUE(open.ok || open.threw) << "allocation " << n;
    EXPECT_EQ(OpenDescriptors(), descriptors) << "allocation " << n;
    return open.injected;
  });
  EXPECT_GT(last, 1u);
}

// A list cut short once left its directory open.
TEST(SerialPortAllocationFailure, AListThatRunsOutOfMemoryClosesItsDirectory) {
  const std::filesystem::path root = test_support::ScratchPath("serial_list_allocation");
  for (const char* name : {"ttyS0", "ttyUSB0"}) std::filesystem::create_directories(root / name / "device");
  const std::string sys_class_tty = root.string();
  const size_t descriptors = OpenDescriptors();
  const uint64_t last = SweepAllocations([&](uint64_t n) {
    const FailingRead list =
        ReadFailingAt(n, [&] { return platform::ListSerialPortsIn(sys_class_tty, "/dev").size() == 2; });
    EXPECT_EQ(list.threw, list.injected) << "allocation " << n;
    EXPECT_TRUE(list.ok || list.threw) << "allocation " << n;
    EXPECT_EQ(OpenDescriptors(), descriptors) << "allocation " << n;
    return list.injected;
  });
  EXPECT_GT(last, 2u);
}

}  // namespace
