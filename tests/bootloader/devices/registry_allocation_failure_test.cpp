// The built-in device types registered with each allocation failing in turn.
#include <gtest/gtest.h>

#include <string>

#include "bootloader/core/device_info.h"
#include "bootloader/core/device_registry.h"
#include "bootloader/devices/registry.h"
#include "tests/support/allocation_sweep.h"

namespace {

using test_support::FailingRead;
using test_support::ReadFailingAt;
using test_support::SweepAllocations;

// Each description with its descriptors; a descriptor its own name does not find is marked.
void AppendShape(const CZORDeviceInfo& info, std::string& shape) {
  shape += info.GetTypeName() + ":";
  for (const ZORMemorySectionDesc* section : info.GetMemorySections()) {
    shape += " " + section->name + (info.FindMemorySection(section->name) == section ? "" : "(lost)");
  }
  for (const ZORConfigOptionDesc* option : info.GetConfigOptions()) {
    shape += " " + option->name + (info.FindConfigOption(option->name) == option ? "" : "(lost)");
  }
  shape += "\n";
}

std::string RegistryShape() {
  std::string shape;
  for (const auto& info : ZORDeviceInfoRegistry().GetDeviceInfos()) {
    AppendShape(*info, shape);
    if (info->GetBroadcastInfo() != nullptr) AppendShape(*info->GetBroadcastInfo(), shape);
  }
  return shape;
}

// A description whose constructor threw once leaked what it had registered and the broadcast
// partner it was handed, and a registration cut short left the registry with some of the types,
// which the next registration took for all of them. It now completes or leaves the registry empty.
TEST(BuiltInTypesAllocationFailure, RegistrationCompletesOrLeavesTheRegistryEmpty) {
  ZORScopedDeviceInfoRegistryForTesting empty({});
  const auto take_all = [] {
    CZORDeviceInfoRegistry taken;
    ZORDeviceInfoRegistry().Swap(taken);
  };
  ZORRegisterBuiltInDeviceTypes();
  const std::string complete = RegistryShape();
  take_all();
  const uint64_t last = SweepAllocations([&](uint64_t n) {
    const FailingRead fill = ReadFailingAt(n, [] {
      ZORRegisterBuiltInDeviceTypes();
      return true;
    });
    EXPECT_EQ(fill.threw, fill.injected) << "allocation " << n;
    EXPECT_EQ(RegistryShape(), fill.threw ? "" : complete) << "allocation " << n;
    take_all();
    return fill.injected;
  });
  EXPECT_GT(last, 100u);
}

}  // namespace
