/*
 * Builds the test device type "T900.00A" from constant tables: a two-entry baudrate map for a V2
 * mapped behaviour, five parameters, two rates, two sections and three options. The broadcast spec
 * shares the parameters, behaviour, rates and sections with the main spec but sets no options.
 * MakeTestType returns a newly allocated dedicated info that wraps a newly allocated broadcast
 * info built from that second spec.
 */
#include "tests/apps/vornix/test_types.h"

#include "bootloader/core/device_constants.h"
#include "bootloader/core/device_info.h"
#include "bootloader/core/internal_info.h"
#include "bootloader/core/parameter_set.h"

namespace {

// Each entry pairs a rate with the same value, and the two rates match kRates below.
constexpr ZORBaudrateMapEntry kBaudrates[] = {{19200, 19200}, {57600, 57600}};

// The class names itself as the base's first template argument, in the curiously recurring
// template pattern. Its only addition is the constructor, which fixes the backend to
// ZOR_BACKEND_V2 and the map to kBaudrates.
class TestTypeBehaviour final : public ZORMappedDeviceInfo<TestTypeBehaviour, CZORIDInfo_BaudrateMapV2> {
 public:
  explicit TestTypeBehaviour(CZORDeviceInfo* info) : ZORMappedDeviceInfo(info, ZOR_BACKEND_V2, kBaudrates) {}
};

// One parameter of each kind, at several levels, and the last one is marked secret. Entries
// without .level keep the field's default level.
constexpr ZORParameterSpec kParameters[] = {
    {.kind = ZORParameterKind::String, .name = "Key", .description = "Device key", .default_text = kZORDefaultDeviceKeyText},
    {.kind = ZORParameterKind::Bool, .name = "FlashNoCheck", .description = "Skip the FLASH check", .default_bool = false},
    {.kind = ZORParameterKind::Time,
     .name = "Settle",
     .description = "Settle time",
     .level = ZOR_PL_ADVANCED,
     .default_number = 1000},
    {.kind = ZORParameterKind::Number, .name = "Tuning", .description = "Tuning", .level = ZOR_PL_EXPERT, .default_number = 7},
    {.kind = ZORParameterKind::String,
     .name = "FLASHPasswords",
     .description = "Memory passwords",
     .level = ZOR_PL_HIDDEN,
     .default_text = "1-2-3-4-5-6-7",
     .secret = true},
};

constexpr int32_t kRates[] = {19200, 57600};

// The second section, of type 99 and size 1, enables writes with a count of 0 and sets no erase
// field, so tests get a section shaped very unlike FLASH.
constexpr ZORSectionSpec kSections[] = {
    {.type = ZOR_MST_FLASH,
     .name = "FLASH",
     .size = 0x800,
     .check_type = 6,
     .id = 3,
     .mapped_in_cpu = true,
     .cpu_address = 0x8000,
     .bulk_erasable = true,
     .erase = {.enabled = true, .count = 8, .size = 256},
     .write = {.enabled = true, .count = 512, .size = 4},
     .read = {.enabled = true, .count = 512, .size = 4}},
    {.type = 99,
     .name = "TINY",
     .size = 1,
     .check_type = 1,
     .id = 9,
     .write = {.enabled = true, .count = 0, .size = 1},
     .read = {.enabled = true, .count = 1, .size = 1}},
};

// The three options differ in size (1, 0 and 28 bytes) and in which of writable and readable is
// set.
constexpr ZOROptionSpec kOptions[] = {
    {.type = 3, .name = "NAD", .id = 1, .size = 1, .writable = true, .readable = true},
    {.type = 47, .name = "EMPTY", .id = 2, .size = 0, .writable = false, .readable = true},
    {.type = 200, .name = "BLOCK", .id = 3, .size = 28, .writable = true, .readable = false},
};

constexpr ZORDeviceTypeSpec kSpec = {.type_name = kTestTypeName,
                                     .display_name = kTestTypeName,
                                     .parameters = kParameters,
                                     .behaviour = &ZORMakeDeviceBehaviour<TestTypeBehaviour>,
                                     .baudrates = kRates,
                                     .sections = kSections,
                                     .options = kOptions};

// Leaving out .options gives the broadcast type the field's default.
constexpr ZORDeviceTypeSpec kBroadcastSpec = {.type_name = "T900.00A_BCAST",
                                              .display_name = "T900.00A (Broadcast)",
                                              .parameters = kParameters,
                                              .behaviour = &ZORMakeDeviceBehaviour<TestTypeBehaviour>,
                                              .baudrates = kRates,
                                              .sections = kSections};

}  // namespace

// Each call allocates two fresh infos with new, and the returned pointer is the only handle to
// either.
CZORDedicatedDeviceInfo* MakeTestType() {
  return new CZORDedicatedDeviceInfo(kSpec, new CZORDeviceInfo(kBroadcastSpec));
}
