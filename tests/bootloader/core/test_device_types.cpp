/*
 * Test device types for the registry tests, described as data. Parameter, section, option and
 * baud-rate tables feed V1Spec and V2Spec, and the device behaviours carry the matching rate
 * tables. MakeTestDeviceInfos turns the specs into five descriptions with their broadcast
 * partners, and MakeTestV1Info builds a single V1 description. TestSectionBehaviour records every
 * page call and fails from fail_from on, which lets tests both observe and break page operations.
 * Each table is sized so the registry self-check finds no problem in it.
 */
#include "test_device_types.h"

#include "bootloader/core/parameter_set.h"

// Records the page and succeeds only below fail_from. For example, with fail_from at 3, pages 0 to
// 2 succeed and page 3 fails. The default UINT32_MAX fails only page UINT32_MAX.
bool TestSectionBehaviour::ErasePage(uint32_t page, CZORProgressIndicator*) {
  pages.push_back(page);
  return page < fail_from;
}

// Fills each byte with the low byte of the page number, so page 0x105 reads as all 0x05. The
// destination must hold size bytes, and the page is filled even when it fails.
bool TestSectionBehaviour::ReadPage(uint32_t page, uint8_t* destination, uint32_t size, CZORProgressIndicator*) {
  pages.push_back(page);
  for (uint32_t i = 0; i < size; ++i) destination[i] = static_cast<uint8_t>(page);
  return page < fail_from;
}

bool TestSectionBehaviour::WritePage(uint32_t page, const uint8_t* data, uint32_t size, CZORProgressIndicator*) {
  pages.push_back(page);
  // Data is kept even for a failing page, so written shows everything that was offered.
  written.insert(written.end(), data, data + size);
  return page < fail_from;
}

namespace {

// The only rates the V1 behaviours can map. 9600 and 19200 cover kV1BusRates, while 38400 is
// absent, which the planted-fault test relies on.
constexpr ZORBaudrateDivider kV1Baudrates[] = {
    {9600, 3333}, {19200, 1666}, {57600, 555}, {115200, 277}, {125000, 256},
};
// The only rates the V2 behaviour maps, covering both entries of kV2BusRates.
constexpr ZORBaudrateMapEntry kV2Baudrates[] = {{19200, 19200}, {57600, 56206}};

}  // namespace

TestDeviceBehaviourV1::TestDeviceBehaviourV1(CZORDeviceInfo* info)
    : ZORMappedDeviceInfo(info, ZOR_BACKEND_V1, kV1Baudrates) {}
// Lets the V1 class, with its divider map, stand for another backend type, as used by
// MakeV1_1Behaviour.
TestDeviceBehaviourV1::TestDeviceBehaviourV1(CZORDeviceInfo* info, ZORBackendType type)
    : ZORMappedDeviceInfo(info, type, kV1Baudrates) {}
TestDeviceBehaviourV2::TestDeviceBehaviourV2(CZORDeviceInfo* info)
    : ZORMappedDeviceInfo(info, ZOR_BACKEND_V2, kV2Baudrates) {}

namespace {

// ZORMakeDeviceBehaviour<TestDeviceBehaviourV1> would use the one-argument constructor, so a
// separate factory with the same signature supplies the V1.1 backend type.
CZORInternalDeviceInfo* MakeV1_1Behaviour(CZORDeviceInfo* owner) {
  return new TestDeviceBehaviourV1(owner, ZOR_BACKEND_V1_1);
}

// The allowed values for "Mode"; its default "safe" must be among them.
constexpr const char* kModes[] = {"fast", "safe"};

// Each row must pass CheckParameters. OTPSoakCount's default of 3 lies within 0 .. 15, and
// CallProcProcessTime contains "time", so its row must give it a range with a non-negative
// minimum.
constexpr ZORParameterSpec kParameters[] = {
    {.kind = ZORParameterKind::String,
     .name = "Key",
     .description = "Device key",
     .value_mode = ZOR_PVM_FREE,
     .default_text = "0-0-0-0-0-0-0-0"},
    {.kind = ZORParameterKind::Bool, .name = "FlashNoCheck", .description = "Skip the check", .default_bool = false},
    {.kind = ZORParameterKind::RangedNumber,
     .name = "OTPSoakCount",
     .description = "Soak count",
     .value_mode = ZOR_PVM_FREE,
     .level = ZOR_PL_ADVANCED,
     .default_number = 3,
     .minimum = 0,
     .maximum = 15},
    {.kind = ZORParameterKind::Time,
     .name = "CallProcProcessTime",
     .description = "Procedure time",
     .value_mode = ZOR_PVM_FREE,
     .level = ZOR_PL_EXPERT,
     .default_number = 200000},
    {.kind = ZORParameterKind::String,
     .name = "Mode",
     .description = "Programming mode",
     .value_mode = ZOR_PVM_ALLOWED_ONLY,
     .default_text = "safe",
     .allowed = kModes},
    {.kind = ZORParameterKind::String,
     .name = "InfoLock",
     .description = "Info page lock",
     .value_mode = ZOR_PVM_FREE,
     .level = ZOR_PL_HIDDEN,
     .default_text = "1-2-3-4",
     .secret = true},
};

// Each section's geometry covers its size exactly: FLASH has 64 × 512 = 512 × 64 = 0x8000 bytes,
// EEPROM has 64 × 4 = 256, and INFO has 1 × 128 = 2 × 64 = 128. Ids 1, 2 and 3 differ, and INFO
// mapped at 0x10000 ends well below 2^32.
constexpr ZORSectionSpec kV1Sections[] = {
    {.type = ZOR_MST_FLASH,
     .name = "FLASH",
     .size = 0x8000,
     .fill_byte = 0xFF,
     .check_type = 2,
     .id = 1,
     .behaviour = &ZORMakeSectionBehaviour<TestSectionBehaviour>,
     .bulk_erasable = true,
     .erase = {.enabled = true, .count = 64, .size = 512},
     .write = {.enabled = true, .count = 512, .size = 64},
     .read = {.enabled = true, .count = 512, .size = 64}},
    {.type = ZOR_MST_EEPROM,
     .name = "EEPROM",
     .size = 256,
     .fill_byte = 0x00,
     .id = 2,
     .write = {.enabled = true, .count = 64, .size = 4},
     .read = {.enabled = true, .count = 64, .size = 4}},
    {.type = ZOR_MST_INFO,
     .name = "INFO",
     .size = 128,
     .id = 3,
     .behaviour = &ZORMakeSectionBehaviour<TestSectionBehaviour>,
     .mapped_in_cpu = true,
     .cpu_address = 0x10000,
     .erase = {.enabled = true, .count = 1, .size = 128},
     .write = {.enabled = true, .count = 2, .size = 64},
     .read = {.enabled = true, .count = 2, .size = 64}},
};

// Ids 1 and 2 are unique, and both types lie within the range CheckOptions accepts.
constexpr ZOROptionSpec kOptions[] = {
    {.type = 5, .name = "SERIAL", .id = 1, .behaviour = &ZORMakeOptionBehaviour<TestOptionBehaviour>, .size = 4,
     .readable = true},
    {.type = 14, .name = "BAUDRATE", .id = 2, .behaviour = &ZORMakeOptionBehaviour<TestOptionBehaviour>, .size = 3,
     .writable = true, .readable = true},
};

// Each list has two rates, so CheckBaudrates checks every one against the behaviour's table.
constexpr int32_t kV1BusRates[] = {9600, 19200};
constexpr int32_t kV2BusRates[] = {19200, 57600};

// 128 × 512 = 1024 × 64 = 0x10000, the section size. Check type 6 lies within 1 .. 9.
constexpr ZORSectionSpec kV2Sections[] = {
    {.type = ZOR_MST_FLASH,
     .name = "FLASH",
     .size = 0x10000,
     .check_type = 6,
     .id = 0x40,
     .behaviour = &ZORMakeSectionBehaviour<TestSectionBehaviour>,
     .erase = {.enabled = true, .count = 128, .size = 512},
     .write = {.enabled = true, .count = 1024, .size = 64},
     .read = {.enabled = true, .count = 1024, .size = 64}},
};

// The spec holds the caller's name pointer and pointers to the static tables, so the name must
// outlive any use of the spec.
ZORDeviceTypeSpec V1Spec(const char* name) {
  return {.type_name = name,
          .display_name = name,
          .parameters = kParameters,
          .behaviour = &ZORMakeDeviceBehaviour<TestDeviceBehaviourV1>,
          .baudrates = kV1BusRates,
          .sections = kV1Sections,
          .options = kOptions};
}

// Unlike V1Spec, this spec has no options.
ZORDeviceTypeSpec V2Spec(const char* name) {
  return {.type_name = name,
          .display_name = name,
          .parameters = kParameters,
          .behaviour = &ZORMakeDeviceBehaviour<TestDeviceBehaviourV2>,
          .baudrates = kV2BusRates,
          .sections = kV2Sections};
}

// A broadcast partner as a family would build it: "_BCAST" names, no reading.
ZORDeviceTypeSpec BroadcastSpec(const ZORDeviceTypeSpec& base, std::string& type_name, std::string& display_name) {
  // The names are written into the caller's strings, and the spec points at their buffers. The
  // strings must stay unchanged until the description has been built from the spec.
  type_name = ZORBroadcastTypeName(base.type_name);
  display_name = ZORBroadcastDisplayName(base.display_name);
  ZORDeviceTypeSpec spec = base;
  spec.type_name = type_name.c_str();
  spec.display_name = display_name.c_str();
  spec.options = {};
  return spec;
}

}  // namespace

// Returns a newly allocated description; whatever receives the pointer is responsible for it.
CZORDedicatedDeviceInfo* MakeTestV1Info(const char* type_name, CZORDeviceInfo* partner) {
  return new CZORDedicatedDeviceInfo(V1Spec(type_name), partner);
}

// bc_name and bc_display are reused for each partner. Every partner is constructed right after its
// BroadcastSpec call, before the next call overwrites the strings.
std::vector<CZORDedicatedDeviceInfo*> MakeTestDeviceInfos() {
  std::string bc_name;
  std::string bc_display;
  std::vector<CZORDedicatedDeviceInfo*> infos;

  const ZORDeviceTypeSpec v1 = V1Spec("474.50");
  auto* v1Partner = new CZORDeviceInfo(BroadcastSpec(v1, bc_name, bc_display));
  infos.push_back(new CZORDedicatedDeviceInfo(v1, v1Partner));

  const ZORDeviceTypeSpec v2 = V2Spec("K474.50A");
  auto* v2Partner = new CZORDeviceInfo(BroadcastSpec(v2, bc_name, bc_display));
  infos.push_back(new CZORDedicatedDeviceInfo(v2, v2Partner));

  // Uses the V1.1 factory and a dedicated partner that has no partner of its own, matching the
  // "475.28" row and the single-level partner rule.
  ZORDeviceTypeSpec v11 = V1Spec("475.28");
  v11.behaviour = &MakeV1_1Behaviour;
  auto* v11Partner = new CZORDedicatedDeviceInfo(BroadcastSpec(v11, bc_name, bc_display), nullptr);
  infos.push_back(new CZORDedicatedDeviceInfo(v11, v11Partner));

  // No partner, matching kNone for "480.75".
  infos.push_back(new CZORDedicatedDeviceInfo(V1Spec("480.75"), nullptr));

  // A generation-2 type with a plain partner, matching the "K467.17A" row.
  const ZORDeviceTypeSpec otp = V2Spec("K467.17A");
  infos.push_back(new CZORDedicatedDeviceInfo(otp, new CZORDeviceInfo(BroadcastSpec(otp, bc_name, bc_display))));
  return infos;
}
