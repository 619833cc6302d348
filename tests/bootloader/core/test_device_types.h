// Test-only device types, described as data the way a family describes its types, for the
// registry hook. Names follow real types so the product-map rules can be exercised.
#pragma once

#include <cstdint>
#include <vector>

#include "bootloader/core/device_info.h"
#include "bootloader/core/internal_info.h"

// A section behaviour that records the single-page calls and fails from a chosen page on.
class TestSectionBehaviour : public ZORCloneable<TestSectionBehaviour, CZORInternalMemorySectionInfo> {
 public:
  using ZORCloneable::ZORCloneable;
  bool ErasePage(uint32_t page, CZORProgressIndicator* progress) override;
  bool ReadPage(uint32_t page, uint8_t* destination, uint32_t size, CZORProgressIndicator* progress) override;
  bool WritePage(uint32_t page, const uint8_t* data, uint32_t size, CZORProgressIndicator* progress) override;

  std::vector<uint32_t> pages;                 // pages passed, in order
  std::vector<uint8_t> written;                // bytes passed to WritePage
  uint32_t fail_from = UINT32_MAX;              // first page that fails
};

class TestOptionBehaviour : public ZORCloneable<TestOptionBehaviour, CZORInternalConfigOptionInfo> {
 public:
  using ZORCloneable::ZORCloneable;
};

class TestDeviceBehaviourV1 final : public ZORMappedDeviceInfo<TestDeviceBehaviourV1, CZORIDInfo_BaudrateMap> {
 public:
  explicit TestDeviceBehaviourV1(CZORDeviceInfo* info);
  TestDeviceBehaviourV1(CZORDeviceInfo* info, ZORBackendType type);
};

class TestDeviceBehaviourV2 final : public ZORMappedDeviceInfo<TestDeviceBehaviourV2, CZORIDInfo_BaudrateMapV2> {
 public:
  explicit TestDeviceBehaviourV2(CZORDeviceInfo* info);
};

// The test registry, shaped like the real types of the same names: "474.50" (V1), "K474.50A"
// (V2), "475.28" (V1.1, its partner a dedicated description), "480.75" (V1, no partner) and
// "K467.17A" (V2, no product-map entry). The caller hands them to the registry hook.
std::vector<CZORDedicatedDeviceInfo*> MakeTestDeviceInfos();

// A V1 description with three sections ("FLASH" id 1, "EEPROM" id 2 without behaviour, "INFO"
// id 3), two options and the test parameters.
CZORDedicatedDeviceInfo* MakeTestV1Info(const char* type_name, CZORDeviceInfo* partner);
