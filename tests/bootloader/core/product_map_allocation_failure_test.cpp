// Filling a product map with each allocation failing in turn.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "bootloader/core/device_info.h"
#include "bootloader/core/device_registry.h"
#include "bootloader/core/internal_info.h"
#include "bootloader/core/product_map.h"
#include "bootloader/core/zor_device.h"
#include "test_device_types.h"
#include "tests/support/allocation_sweep.h"

namespace {

using test_support::FailingRead;
using test_support::ReadFailingAt;
using test_support::SweepAllocations;

// An entry was once indexed before the entry list had room for it: when the list failed to grow,
// the index kept a position past its end, and the next lookup of that identification read there.
// An append that runs out of memory leaves the map as it was.
TEST(ProductMapAllocationFailure, AppendThatRunsOutOfMemoryLeavesTheMapAsItWas) {
  ZORScopedDeviceInfoRegistryForTesting registry(MakeTestDeviceInfos());
  const struct {
    const char* type_name;
    uint16_t supplier, function;
    uint8_t variant;
  } entries[] = {
      {"480.75", 1, 2, 1},   {"K474.50A", 1, 2, 2}, {"474.50", 1, 2, 3},
      {"K467.17A", 1, 2, 4}, {"480.75", 1, 2, 5},   {"K474.50A", 1, 2, 6},
      {"474.50", 1, 2, 7},   {"480.75", 1, 3, 1},   {"K467.17A", kZORWildcardSupplierID, kZORWildcardFunctionID, 0},
  };
  const auto find = [](const CZORProductMap& map, const auto& e) {
    const CZORInternalDeviceInfo* internal = FindDeviceInfo(e.type_name)->GetInternalDeviceInfo();
    return map.Find(internal->backend_type, e.supplier, e.function, e.variant, kZORAnySerial);
  };
  const uint64_t last = SweepAllocations([&](uint64_t n) {
    CZORProductMap map;
    size_t appended = 0;
    const FailingRead fill = ReadFailingAt(n, [&] {
      for (const auto& e : entries) {
        map.Append(std::make_unique<ZORDevice>(e.type_name, e.supplier, e.function, e.variant, kZORAnySerial));
        ++appended;
      }
      return true;
    });
    EXPECT_EQ(fill.threw, fill.injected) << "allocation " << n;
    const auto& held = map.GetEntries();
    EXPECT_EQ(held.size(), appended) << "allocation " << n;
    // Each entry is found through the index (the wildcard comes last), the one that failed is not.
    for (size_t i = 0; i < appended && i < held.size(); ++i) {
      EXPECT_EQ(find(map, entries[i]), held[i].get()) << "allocation " << n << ", entry " << i;
    }
    if (appended < std::size(entries)) {
      EXPECT_EQ(find(map, entries[appended]), nullptr) << "allocation " << n;
    }
    return fill.injected;
  });
  EXPECT_GT(last, std::size(entries));
}

}  // namespace
