// Descriptors registered with a description with each allocation failing in turn.
#include <gtest/gtest.h>

#include <memory>

#include "bootloader/core/device_info.h"
#include "tests/support/allocation_sweep.h"

namespace {

using test_support::FailingRead;
using test_support::ReadFailingAt;
using test_support::SweepAllocations;

// A descriptor was once indexed by name before its id entry and its list slot were made: when one
// of those failed, its caller freed it and the name still led to it. One that cannot be registered
// is found by nothing.
TEST(DeviceInfoAllocationFailure, ADescriptorThatCannotBeRegisteredIsFoundByNothing) {
  const char* const names[] = {"FLASH", "EEPROM", "INFO", "RAM", "CODE"};
  const uint64_t last = SweepAllocations([&](uint64_t n) {
    CZORDeviceInfo info("T", "T", nullptr, nullptr);
    size_t sections = 0;
    size_t options = 0;
    const FailingRead add = ReadFailingAt(n, [&] {
      for (const char* name : names) {
        const uint32_t id = static_cast<uint32_t>(sections) + 1;
        auto section = std::make_unique<ZORMemorySectionDesc>(&info, ZOR_MST_FLASH, name, 16, 0xFF, 1, id, nullptr,
                                                              false, 0, false, true, 4, 4, true, 4, 4, true, 4, 4);
        EXPECT_TRUE(info.AddMemorySection(section.get()));
        section.release();
        ++sections;
        auto option = std::make_unique<ZORConfigOptionDesc>(&info, 1, name, id, nullptr, 2, true, true);
        EXPECT_TRUE(info.AddConfigOption(option.get()));
        option.release();
        ++options;
      }
      return true;
    });
    EXPECT_EQ(add.threw, add.injected) << "allocation " << n;
    EXPECT_EQ(info.GetMemorySections().size(), sections) << "allocation " << n;
    EXPECT_EQ(info.GetConfigOptions().size(), options) << "allocation " << n;
    for (size_t i = 0; i < std::size(names); ++i) {
      const auto id = static_cast<uint32_t>(i) + 1;
      const ZORMemorySectionDesc* section = info.FindMemorySection(names[i]);
      EXPECT_EQ(section != nullptr, i < sections) << "allocation " << n << ", section " << i;
      EXPECT_EQ(info.GetMemorySection(id), section) << "allocation " << n << ", section " << i;
      const ZORConfigOptionDesc* option = info.FindConfigOption(names[i]);
      EXPECT_EQ(option != nullptr, i < options) << "allocation " << n << ", option " << i;
      EXPECT_EQ(info.GetConfigOption(id), option) << "allocation " << n << ", option " << i;
    }
    return add.injected;
  });
  EXPECT_GT(last, 2 * std::size(names));
}

}  // namespace
