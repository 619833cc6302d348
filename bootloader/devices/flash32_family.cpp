#include "bootloader/devices/flash32_family.h"

#include <array>

#include "bootloader/core/config_block.h"
#include "bootloader/core/device_constants.h"

namespace {

// ---- Parameters ---------------------------------------------------------------------------------

// A memory-password block as the text its parameter holds: "0x03-0x31-...".
struct PasswordText {
  std::array<char, 7 * 5> text{};
};
constexpr PasswordText ToText(const ZORMemPasswordBlock& block) {
  constexpr char kHex[] = "0123456789ABCDEF";
  PasswordText out;
  size_t at = 0;
  for (size_t i = 0; i < block.size(); ++i) {
    if (i != 0) out.text[at++] = '-';
    out.text[at++] = '0';
    out.text[at++] = 'x';
    out.text[at++] = kHex[block[i] >> 4];
    out.text[at++] = kHex[block[i] & 0x0F];
  }
  out.text[at] = '\0';
  return out;
}
constexpr PasswordText kFlashPasswordsText = ToText(kZORMemPasswordsFlash);
constexpr PasswordText kInfoPasswordsText = ToText(kZORMemPasswordsInfo);
constexpr PasswordText kW49132AFlashPasswordsText = ToText(kZORMemPasswordsW49132AFlash);

constexpr const char kPolling[] = "Poll for bootloader response after prolonged write actions (Faster, but less LIN conform).";

constexpr ZORParameterSpec Check(const char* name, const char* description) {
  return {.kind = ZORParameterKind::Bool, .name = name, .description = description, .level = ZOR_PL_ADVANCED};
}
constexpr ZORParameterSpec kFlashNoCheck = Check("FLASHNoCheck", "Disables checks after FLASH programming actions.");
constexpr ZORParameterSpec kFlashPolling = Check("FLASHCheckPolling", kPolling);
constexpr ZORParameterSpec kInfoNoCheck =
    Check("FLASHINFONoCheck", "Disables checks after FLASH INFO programming actions.");
constexpr ZORParameterSpec kInfoPolling = Check("FLASHINFOCheckPolling", kPolling);
constexpr ZORParameterSpec kEepromNoCheck =
    Check("EEPROMNoCheck", "Disables checks after EEPROM programming actions.");
constexpr ZORParameterSpec kEepromPolling = Check("EEPROMCheckPolling", kPolling);
constexpr ZORParameterSpec kFlatNoCheck = Check("FLATNoCheck", "Disables checks after FLAT programming actions.");
constexpr ZORParameterSpec kFlatPolling = Check("FLATCheckPolling", kPolling);
constexpr ZORParameterSpec kKey = {.kind = ZORParameterKind::String,
                                   .name = kZORKeyParameter,
                                   .description = "Key",
                                   .value_mode = ZOR_PVM_FREE,
                                   .level = ZOR_PL_ADVANCED,
                                   .default_text = kZORDefaultDeviceKeyText,
                                   .secret = true};
constexpr ZORParameterSpec kCallProcTime = {.kind = ZORParameterKind::Time,
                                            .name = kZORCallProcTimeParameter,
                                            .description = "Call Proc Process Time",
                                            .value_mode = ZOR_PVM_FREE,
                                            .level = ZOR_PL_ADVANCED,
                                            .default_number = 1000000};
// The built-in password blocks as hidden settings, after the listed parameters.
constexpr ZORParameterSpec Passwords(const char* name, const char* description, const PasswordText& text) {
  return {.kind = ZORParameterKind::String,
          .name = name,
          .description = description,
          .value_mode = ZOR_PVM_FREE,
          .level = ZOR_PL_HIDDEN,
          .default_text = text.text.data(),
          .secret = true};
}
constexpr ZORParameterSpec kFlashPasswords =
    Passwords(kZORFlashPasswordsParameter, "FLASH Passwords", kFlashPasswordsText);
constexpr ZORParameterSpec kW49132AFlashPasswords =
    Passwords(kZORFlashPasswordsParameter, "FLASH Passwords", kW49132AFlashPasswordsText);
constexpr ZORParameterSpec kInfoPasswords =
    Passwords(kZORInfoPasswordsParameter, "FLASH INFO Passwords", kInfoPasswordsText);

constexpr ZORParameterSpec kW48087AParameters[] = {kFlashNoCheck, kFlashPolling, kInfoNoCheck,  kInfoPolling,
                                                   kFlatNoCheck,  kFlatPolling,  kKey,          kCallProcTime,
                                                   kFlashPasswords, kInfoPasswords};
constexpr ZORParameterSpec kK30625AParameters[] = {kFlashNoCheck, kFlashPolling, kInfoNoCheck,    kInfoPolling, kFlatNoCheck,
                                                   kFlatPolling,  kKey,          kFlashPasswords, kInfoPasswords};
constexpr ZORParameterSpec kW49132AParameters[] = {
    kFlashNoCheck, kFlashPolling, kInfoNoCheck, kInfoPolling,  kEepromNoCheck,         kEepromPolling,
    kFlatNoCheck,  kFlatPolling,  kKey,         kCallProcTime, kW49132AFlashPasswords, kInfoPasswords};
constexpr ZORParameterSpec kFlatBroadcastParameters[] = {kFlashNoCheck, kInfoNoCheck, kFlatNoCheck, kKey,
                                                         kFlashPasswords, kInfoPasswords};
constexpr ZORParameterSpec kW49132ABroadcastParameters[] = {kFlashNoCheck, kInfoNoCheck,           kEepromNoCheck, kFlatNoCheck,
                                                            kKey,          kW49132AFlashPasswords, kInfoPasswords};

// ---- Baud rates -----------------------------------------------------------------------------------

constexpr int32_t kBaudrates[] = {19200, 38400, 57600, 115200};
constexpr ZORBaudrateMapEntry kBaudrateMap[] = {{19200, 19212}, {38400, 38460}, {57600, 57636}, {115200, 115606}};

// ---- Section roles --------------------------------------------------------------------------------

constexpr uint32_t kFlashIds[] = {3};
constexpr uint32_t kW49132AFlashIds[] = {0x43};
constexpr uint32_t kInfoIds[] = {4};
constexpr uint32_t kFlatIds[] = {0xC0, 0xC1, 0xC2};
constexpr uint32_t kEepromIds[] = {1};

// ---- Options ---------------------------------------------------------------------------------------

constexpr ZORKeyedConfigOption kW48087AConfig[] = {
    {2, ZORKeyedConfigField::kWhole},  {3, ZORKeyedConfigField::kAccessFlags}, {4, ZORKeyedConfigField::kTimeWindow},
    {5, ZORKeyedConfigField::kEnSoftReset}, {6, ZORKeyedConfigField::kSerial}, {7, ZORKeyedConfigField::kKey},
    {8, ZORKeyedConfigField::kLock}};
constexpr ZORKeyedConfigOption kK30625AConfig[] = {
    {4, ZORKeyedConfigField::kWhole},  {5, ZORKeyedConfigField::kAccessFlags}, {6, ZORKeyedConfigField::kTimeWindow},
    {7, ZORKeyedConfigField::kEnSoftReset}, {8, ZORKeyedConfigField::kSerial}, {9, ZORKeyedConfigField::kKey},
    {10, ZORKeyedConfigField::kNAD}};
constexpr ZORKeyedConfigOption kW49132AConfig[] = {
    {2, ZORKeyedConfigField::kWhole},
    {3, ZORKeyedConfigField::kAccessFlags},
    {4, ZORKeyedConfigField::kTimeWindow},
    {5, ZORKeyedConfigField::kEnSoftReset},
    {6, ZORKeyedConfigField::kSerial},
    {7, ZORKeyedConfigField::kKey},
    {8, ZORKeyedConfigField::kLock},
    {9, ZORKeyedConfigField::kSNPDPreselectionThreshold},
    {10, ZORKeyedConfigField::kSNPDSelectionThreshold}};

}  // namespace

const ZORKeyedTypeConstants kZORW48087AConstants{.read_chunk = 512,
                                                 .write_chunk = 512,
                                                 .write_response_delay = 8000,
                                                 .broadcast_write_response_delay = 8000,
                                                 .erase_time_per_page = 20000,
                                                 .bootloader_info_id = 0,
                                                 .set_key_id = 9,
                                                 .set_current_speed_id = 10,
                                                 .set_mem_passwords_id = 11,
                                                 .static_config_id = 1,
                                                 .effective_flags_id = 12,
                                                 .device_address_id = 13,
                                                 .call_proc_16_id = 14,
                                                 .call_proc_32_id = 15,
                                                 .funclet_buffer_id = 16,
                                                 .bootloader_info = {1, 30},
                                                 .static_config = {14, 90},
                                                 .effective_flags = {7, 3},
                                                 .device_address = {3, 3},
                                                 .funclet_buffer = {1, 11},
                                                 .config_layout = &kZORLayoutW48087,
                                                 .config_record = ZORKeyedConfigRecord::kW48087,
                                                 .config_options = kW48087AConfig};
const ZORKeyedTypeConstants kZORK30625AConstants{.read_chunk = 128,
                                                 .write_chunk = 128,
                                                 .write_response_delay = 2000,
                                                 .broadcast_write_response_delay = 8000,
                                                 .erase_time_per_page = 20000,
                                                 .bootloader_info_id = 0,
                                                 .set_key_id = 1,
                                                 .set_current_speed_id = 2,
                                                 .set_mem_passwords_id = 3,
                                                 .device_address_id = 11,
                                                 .bootloader_info = {3, 30},
                                                 .device_address = {3, 3},
                                                 .config_layout = &kZORLayoutK30625A,
                                                 .config_record = ZORKeyedConfigRecord::kK30625A,
                                                 .config_options = kK30625AConfig};
const ZORKeyedTypeConstants kZORW49132AConstants{.read_chunk = 160,
                                                 .write_chunk = 160,
                                                 .write_response_delay = 8000,
                                                 .broadcast_write_response_delay = 8000,
                                                 .erase_time_per_page = 12000,
                                                 .bootloader_info_id = 0,
                                                 .set_key_id = 11,
                                                 .set_current_speed_id = 12,
                                                 .set_mem_passwords_id = 13,
                                                 .static_config_id = 1,
                                                 .effective_flags_id = 14,
                                                 .device_address_id = 15,
                                                 .bootloader_info = {1, 30},
                                                 .static_config = {14, 98},
                                                 .effective_flags = {7, 3},
                                                 .device_address = {3, 3},
                                                 .config_layout = &kZORLayoutW49132A,
                                                 .config_record = ZORKeyedConfigRecord::kW49132A,
                                                 .config_options = kW49132AConfig};

const ZORKeyedSectionRole kZORFlash32FlashRole{.section_ids = kFlashIds,
                                               .no_check_parameter = "FLASHNoCheck",
                                               .polling_parameter = "FLASHCheckPolling",
                                               .password_parameter = kZORFlashPasswordsParameter,
                                               .erases = true};
const ZORKeyedSectionRole kZORW49132AFlashRole{.section_ids = kW49132AFlashIds,
                                               .no_check_parameter = "FLASHNoCheck",
                                               .polling_parameter = "FLASHCheckPolling",
                                               .password_parameter = kZORFlashPasswordsParameter,
                                               .erases = true};
const ZORKeyedSectionRole kZORFlash32InfoRole{.section_ids = kInfoIds,
                                              .no_check_parameter = "FLASHINFONoCheck",
                                              .polling_parameter = "FLASHINFOCheckPolling",
                                              .password_parameter = kZORInfoPasswordsParameter,
                                              .erases = true};
const ZORKeyedSectionRole kZORFlash32FlatRole{.section_ids = kFlatIds,
                                              .no_check_parameter = "FLATNoCheck",
                                              .polling_parameter = "FLATCheckPolling",
                                              .password_parameter = nullptr,
                                              .erases = false};
const ZORKeyedSectionRole kZORFlash32EepromRole{.section_ids = kEepromIds,
                                                .no_check_parameter = "EEPROMNoCheck",
                                                .polling_parameter = "EEPROMCheckPolling",
                                                .password_parameter = nullptr,
                                                .erases = true};
const std::span<const ZORBaudrateMapEntry> kZORFlash32BaudrateMap = kBaudrateMap;

namespace {

// ---- W480.87A ----

constexpr ZORSectionSpec kW48087ASections[] = {
    {.type = ZOR_MST_FLASH, .name = "FLASH", .size = 0x8000, .fill_byte = 0xFF, .check_type = 6, .id = 3,
     .behaviour = &ZORMakeSectionBehaviour<CZORInternalMemorySectionInfo_W48087A_FLASH>, .mapped_in_cpu = true,
     .cpu_address = 0x00000000, .erase = {.enabled = true, .count = 128, .size = 256}, .write = {.enabled = true, .count = 8192, .size = 4}, .read = {.enabled = true, .count = 8192, .size = 4}},
    {.type = ZOR_MST_INFO, .name = "INFO", .size = 0x800, .fill_byte = 0xFF, .check_type = 6, .id = 4,
     .behaviour = &ZORMakeSectionBehaviour<CZORInternalMemorySectionInfo_W48087A_FLASH_INFO>, .mapped_in_cpu = true,
     .cpu_address = 0x01000000, .erase = {.enabled = true, .count = 8, .size = 256}, .write = {.enabled = true, .count = 512, .size = 4}, .read = {.enabled = true, .count = 512, .size = 4}},
    {.type = ZOR_MST_CPU, .name = "FLAT_32BIT", .size = 0xFFFFFFFF, .fill_byte = 0xFF, .check_type = 6, .id = 0xC2,
     .behaviour = &ZORMakeSectionBehaviour<CZORInternalMemorySectionInfo_W48087A_FLAT>, .mapped_in_cpu = true,
     .cpu_address = 0x00000000, .erase = ZORPageGeometry{}, .write = {.enabled = true, .count = 0x40000000, .size = 4}, .read = {.enabled = true, .count = 0x40000000, .size = 4}},
    {.type = ZOR_MST_CPU, .name = "FLAT_16BIT", .size = 0xFFFFFFFF, .fill_byte = 0xFF, .check_type = 6, .id = 0xC1,
     .behaviour = &ZORMakeSectionBehaviour<CZORInternalMemorySectionInfo_W48087A_FLAT>, .mapped_in_cpu = true,
     .cpu_address = 0x00000000, .erase = ZORPageGeometry{}, .write = {.enabled = true, .count = 0x80000000, .size = 2}, .read = {.enabled = true, .count = 0x80000000, .size = 2}},
    {.type = ZOR_MST_CPU, .name = "FLAT_8BIT", .size = 0xFFFFFFFF, .fill_byte = 0xFF, .check_type = 6, .id = 0xC0,
     .behaviour = &ZORMakeSectionBehaviour<CZORInternalMemorySectionInfo_W48087A_FLAT>, .mapped_in_cpu = true,
     .cpu_address = 0x00000000, .erase = ZORPageGeometry{}, .write = {.enabled = true, .count = 0xFFFFFFFF, .size = 1}, .read = {.enabled = true, .count = 0xFFFFFFFF, .size = 1}}};
constexpr ZORSectionSpec kW48087ABroadcastSections[] = {
    {.type = ZOR_MST_FLASH, .name = "FLASH", .size = 0x8000, .fill_byte = 0xFF, .check_type = 6, .id = 3,
     .behaviour = &ZORMakeSectionBehaviour<CZORInternalMemorySectionInfo_W48087A_Broadcast_FLASH>, .mapped_in_cpu = true,
     .cpu_address = 0x00000000, .erase = {.enabled = true, .count = 128, .size = 256}, .write = {.enabled = true, .count = 8192, .size = 4}, .read = ZORPageGeometry{}},
    {.type = ZOR_MST_INFO, .name = "INFO", .size = 0x800, .fill_byte = 0xFF, .check_type = 6, .id = 4,
     .behaviour = &ZORMakeSectionBehaviour<CZORInternalMemorySectionInfo_W48087A_Broadcast_FLASH_INFO>, .mapped_in_cpu = true,
     .cpu_address = 0x01000000, .erase = {.enabled = true, .count = 8, .size = 256}, .write = {.enabled = true, .count = 512, .size = 4}, .read = ZORPageGeometry{}},
    {.type = ZOR_MST_CPU, .name = "FLAT_32BIT", .size = 0xFFFFFFFF, .fill_byte = 0xFF, .check_type = 6, .id = 0xC2,
     .behaviour = &ZORMakeSectionBehaviour<CZORInternalMemorySectionInfo_W48087A_Broadcast_FLAT>, .mapped_in_cpu = true,
     .cpu_address = 0x00000000, .erase = ZORPageGeometry{}, .write = {.enabled = true, .count = 0x40000000, .size = 4}, .read = ZORPageGeometry{}},
    {.type = ZOR_MST_CPU, .name = "FLAT_16BIT", .size = 0xFFFFFFFF, .fill_byte = 0xFF, .check_type = 6, .id = 0xC1,
     .behaviour = &ZORMakeSectionBehaviour<CZORInternalMemorySectionInfo_W48087A_Broadcast_FLAT>, .mapped_in_cpu = true,
     .cpu_address = 0x00000000, .erase = ZORPageGeometry{}, .write = {.enabled = true, .count = 0x80000000, .size = 2}, .read = ZORPageGeometry{}},
    {.type = ZOR_MST_CPU, .name = "FLAT_8BIT", .size = 0xFFFFFFFF, .fill_byte = 0xFF, .check_type = 6, .id = 0xC0,
     .behaviour = &ZORMakeSectionBehaviour<CZORInternalMemorySectionInfo_W48087A_Broadcast_FLAT>, .mapped_in_cpu = true,
     .cpu_address = 0x00000000, .erase = ZORPageGeometry{}, .write = {.enabled = true, .count = 0xFFFFFFFF, .size = 1}, .read = ZORPageGeometry{}}};
constexpr ZOROptionSpec kW48087AOptions[] = {
    {.type = 50, .name = "BOOTLOADER_INFO", .id = 0, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W48087A_BootloaderInfo>, .size = 28, .writable = 0, .readable = 1},
    {.type = 51, .name = "STATIC_CONFIG", .id = 1, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W48087A_StaticConfig>, .size = 88, .writable = 0, .readable = 1},
    {.type = 52, .name = "CONFIG", .id = 2, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W48087A_Config>, .size = 15, .writable = 0, .readable = 1},
    {.type = 53, .name = "ACCESS_FLAGS", .id = 3, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W48087A_Config>, .size = 1, .writable = 1, .readable = 1},
    {.type = 54, .name = "TIME_WINDOW", .id = 4, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W48087A_Config>, .size = 1, .writable = 1, .readable = 1},
    {.type = 7, .name = "EN_SOFT_RESET", .id = 5, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W48087A_Config>, .size = 1, .writable = 1, .readable = 1},
    {.type = 5, .name = "SERIAL", .id = 6, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W48087A_Config>, .size = 4, .writable = 1, .readable = 1},
    {.type = 16, .name = "KEY", .id = 7, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W48087A_Config>, .size = 8, .writable = 1, .readable = 1},
    {.type = 7, .name = "LOCK", .id = 8, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W48087A_Config>, .size = 1, .writable = 1, .readable = 1},
    {.type = 55, .name = "SET_KEY", .id = 9, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W48087A_SetKey>, .size = 8, .writable = 1, .readable = 0},
    {.type = 56, .name = "SET_CURRENT_SPEED", .id = 10, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W48087A_SetCurrentSpeed>, .size = 3, .writable = 1, .readable = 0},
    {.type = 57, .name = "SET_MEM_PASSWORDS", .id = 11, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W48087A_SetMemPasswords>, .size = 7, .writable = 1, .readable = 0},
    {.type = 58, .name = "READ_EFFECTIVE_ACCESS_FLAGS", .id = 12, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W48087A_ReadEffectiveAccessFlags>, .size = 1, .writable = 0, .readable = 1},
    {.type = 59, .name = "DEVICE_ADDRESS", .id = 13, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W48087A_DeviceAddress>, .size = 1, .writable = 1, .readable = 1},
    {.type = 60, .name = "CALL_PROC_16BIT", .id = 14, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W48087A_CallProc>, .size = 2, .writable = 1, .readable = 0},
    {.type = 61, .name = "CALL_PROC_32BIT", .id = 15, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W48087A_CallProc>, .size = 4, .writable = 1, .readable = 0},
    {.type = 62, .name = "GET_FUNCLET_BUFFER_INFO", .id = 16, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W48087A_GetFuncletBufferInfo>, .size = 9, .writable = 0, .readable = 1}};
constexpr ZOROptionSpec kW48087ABroadcastOptions[] = {
    {.type = 57, .name = "SET_MEM_PASSWORDS", .id = 11, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W48087A_Broadcast_SetMemPasswords>, .size = 7, .writable = 1, .readable = 0}};
constexpr ZORDeviceTypeSpec kW48087A{.type_name = "W480.87A",
                                   .display_name = "W480.87A",
                                   .parameter_set = &ZORMakeParameterSet<CZORParameterSet_W48087A>,
                                   .behaviour = &ZORMakeDeviceBehaviour<CZORInternalDeviceInfo_W48087A>,
                                   .baudrates = kBaudrates,
                                   .sections = kW48087ASections,
                                   .options = kW48087AOptions};
constexpr ZORDeviceTypeSpec kW48087ABroadcast{.type_name = "W480.87A_BCAST",
                                            .display_name = "W480.87A (Broadcast)",
                                            .parameter_set = &ZORMakeParameterSet<CZORParameterSet_W48087A_Broadcast>,
                                            .behaviour = &ZORMakeDeviceBehaviour<CZORInternalDeviceInfo_W48087A_Broadcast>,
                                            .baudrates = kBaudrates,
                                            .sections = kW48087ABroadcastSections,
                                            .options = kW48087ABroadcastOptions};

// ---- W480.88A ----

constexpr ZORSectionSpec kW48088ASections[] = {
    {.type = ZOR_MST_FLASH, .name = "FLASH", .size = 0x8000, .fill_byte = 0xFF, .check_type = 6, .id = 3,
     .behaviour = &ZORMakeSectionBehaviour<CZORInternalMemorySectionInfo_W48088A_FLASH>, .mapped_in_cpu = true,
     .cpu_address = 0x00000000, .erase = {.enabled = true, .count = 128, .size = 256}, .write = {.enabled = true, .count = 8192, .size = 4}, .read = {.enabled = true, .count = 8192, .size = 4}},
    {.type = ZOR_MST_INFO, .name = "INFO", .size = 0x800, .fill_byte = 0xFF, .check_type = 6, .id = 4,
     .behaviour = &ZORMakeSectionBehaviour<CZORInternalMemorySectionInfo_W48088A_FLASH_INFO>, .mapped_in_cpu = true,
     .cpu_address = 0x01000000, .erase = {.enabled = true, .count = 8, .size = 256}, .write = {.enabled = true, .count = 512, .size = 4}, .read = {.enabled = true, .count = 512, .size = 4}},
    {.type = ZOR_MST_CPU, .name = "FLAT_32BIT", .size = 0xFFFFFFFF, .fill_byte = 0xFF, .check_type = 6, .id = 0xC2,
     .behaviour = &ZORMakeSectionBehaviour<CZORInternalMemorySectionInfo_W48088A_FLAT>, .mapped_in_cpu = true,
     .cpu_address = 0x00000000, .erase = ZORPageGeometry{}, .write = {.enabled = true, .count = 0x40000000, .size = 4}, .read = {.enabled = true, .count = 0x40000000, .size = 4}},
    {.type = ZOR_MST_CPU, .name = "FLAT_16BIT", .size = 0xFFFFFFFF, .fill_byte = 0xFF, .check_type = 6, .id = 0xC1,
     .behaviour = &ZORMakeSectionBehaviour<CZORInternalMemorySectionInfo_W48088A_FLAT>, .mapped_in_cpu = true,
     .cpu_address = 0x00000000, .erase = ZORPageGeometry{}, .write = {.enabled = true, .count = 0x80000000, .size = 2}, .read = {.enabled = true, .count = 0x80000000, .size = 2}},
    {.type = ZOR_MST_CPU, .name = "FLAT_8BIT", .size = 0xFFFFFFFF, .fill_byte = 0xFF, .check_type = 6, .id = 0xC0,
     .behaviour = &ZORMakeSectionBehaviour<CZORInternalMemorySectionInfo_W48088A_FLAT>, .mapped_in_cpu = true,
     .cpu_address = 0x00000000, .erase = ZORPageGeometry{}, .write = {.enabled = true, .count = 0xFFFFFFFF, .size = 1}, .read = {.enabled = true, .count = 0xFFFFFFFF, .size = 1}}};
constexpr ZORSectionSpec kW48088ABroadcastSections[] = {
    {.type = ZOR_MST_FLASH, .name = "FLASH", .size = 0x8000, .fill_byte = 0xFF, .check_type = 6, .id = 3,
     .behaviour = &ZORMakeSectionBehaviour<CZORInternalMemorySectionInfo_W48088A_Broadcast_FLASH>, .mapped_in_cpu = true,
     .cpu_address = 0x00000000, .erase = {.enabled = true, .count = 128, .size = 256}, .write = {.enabled = true, .count = 8192, .size = 4}, .read = ZORPageGeometry{}},
    {.type = ZOR_MST_INFO, .name = "INFO", .size = 0x800, .fill_byte = 0xFF, .check_type = 6, .id = 4,
     .behaviour = &ZORMakeSectionBehaviour<CZORInternalMemorySectionInfo_W48088A_Broadcast_FLASH_INFO>, .mapped_in_cpu = true,
     .cpu_address = 0x01000000, .erase = {.enabled = true, .count = 8, .size = 256}, .write = {.enabled = true, .count = 512, .size = 4}, .read = ZORPageGeometry{}},
    {.type = ZOR_MST_CPU, .name = "FLAT_32BIT", .size = 0xFFFFFFFF, .fill_byte = 0xFF, .check_type = 6, .id = 0xC2,
     .behaviour = &ZORMakeSectionBehaviour<CZORInternalMemorySectionInfo_W48088A_Broadcast_FLAT>, .mapped_in_cpu = true,
     .cpu_address = 0x00000000, .erase = ZORPageGeometry{}, .write = {.enabled = true, .count = 0x40000000, .size = 4}, .read = ZORPageGeometry{}},
    {.type = ZOR_MST_CPU, .name = "FLAT_16BIT", .size = 0xFFFFFFFF, .fill_byte = 0xFF, .check_type = 6, .id = 0xC1,
     .behaviour = &ZORMakeSectionBehaviour<CZORInternalMemorySectionInfo_W48088A_Broadcast_FLAT>, .mapped_in_cpu = true,
     .cpu_address = 0x00000000, .erase = ZORPageGeometry{}, .write = {.enabled = true, .count = 0x80000000, .size = 2}, .read = ZORPageGeometry{}},
    {.type = ZOR_MST_CPU, .name = "FLAT_8BIT", .size = 0xFFFFFFFF, .fill_byte = 0xFF, .check_type = 6, .id = 0xC0,
     .behaviour = &ZORMakeSectionBehaviour<CZORInternalMemorySectionInfo_W48088A_Broadcast_FLAT>, .mapped_in_cpu = true,
     .cpu_address = 0x00000000, .erase = ZORPageGeometry{}, .write = {.enabled = true, .count = 0xFFFFFFFF, .size = 1}, .read = ZORPageGeometry{}}};
constexpr ZOROptionSpec kW48088AOptions[] = {
    {.type = 50, .name = "BOOTLOADER_INFO", .id = 0, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W48088A_BootloaderInfo>, .size = 28, .writable = 0, .readable = 1},
    {.type = 51, .name = "STATIC_CONFIG", .id = 1, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W48088A_StaticConfig>, .size = 88, .writable = 0, .readable = 1},
    {.type = 52, .name = "CONFIG", .id = 2, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W48088A_Config>, .size = 15, .writable = 0, .readable = 1},
    {.type = 53, .name = "ACCESS_FLAGS", .id = 3, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W48088A_Config>, .size = 1, .writable = 1, .readable = 1},
    {.type = 54, .name = "TIME_WINDOW", .id = 4, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W48088A_Config>, .size = 1, .writable = 1, .readable = 1},
    {.type = 7, .name = "EN_SOFT_RESET", .id = 5, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W48088A_Config>, .size = 1, .writable = 1, .readable = 1},
    {.type = 5, .name = "SERIAL", .id = 6, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W48088A_Config>, .size = 4, .writable = 1, .readable = 1},
    {.type = 16, .name = "KEY", .id = 7, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W48088A_Config>, .size = 8, .writable = 1, .readable = 1},
    {.type = 7, .name = "LOCK", .id = 8, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W48088A_Config>, .size = 1, .writable = 1, .readable = 1},
    {.type = 55, .name = "SET_KEY", .id = 9, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W48088A_SetKey>, .size = 8, .writable = 1, .readable = 0},
    {.type = 56, .name = "SET_CURRENT_SPEED", .id = 10, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W48088A_SetCurrentSpeed>, .size = 3, .writable = 1, .readable = 0},
    {.type = 57, .name = "SET_MEM_PASSWORDS", .id = 11, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W48088A_SetMemPasswords>, .size = 7, .writable = 1, .readable = 0},
    {.type = 58, .name = "READ_EFFECTIVE_ACCESS_FLAGS", .id = 12, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W48088A_ReadEffectiveAccessFlags>, .size = 1, .writable = 0, .readable = 1},
    {.type = 59, .name = "DEVICE_ADDRESS", .id = 13, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W48088A_DeviceAddress>, .size = 1, .writable = 1, .readable = 1},
    {.type = 60, .name = "CALL_PROC_16BIT", .id = 14, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W48088A_CallProc>, .size = 2, .writable = 1, .readable = 0},
    {.type = 61, .name = "CALL_PROC_32BIT", .id = 15, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W48088A_CallProc>, .size = 4, .writable = 1, .readable = 0},
    {.type = 62, .name = "GET_FUNCLET_BUFFER_INFO", .id = 16, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W48088A_GetFuncletBufferInfo>, .size = 9, .writable = 0, .readable = 1}};
constexpr ZOROptionSpec kW48088ABroadcastOptions[] = {
    {.type = 57, .name = "SET_MEM_PASSWORDS", .id = 11, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W48088A_Broadcast_SetMemPasswords>, .size = 7, .writable = 1, .readable = 0}};
constexpr ZORDeviceTypeSpec kW48088A{.type_name = "W480.88A",
                                   .display_name = "W480.88A",
                                   .parameter_set = &ZORMakeParameterSet<CZORParameterSet_W48088A>,
                                   .behaviour = &ZORMakeDeviceBehaviour<CZORInternalDeviceInfo_W48088A>,
                                   .baudrates = kBaudrates,
                                   .sections = kW48088ASections,
                                   .options = kW48088AOptions};
constexpr ZORDeviceTypeSpec kW48088ABroadcast{.type_name = "W480.88A_BCAST",
                                            .display_name = "W480.88A (Broadcast)",
                                            .parameter_set = &ZORMakeParameterSet<CZORParameterSet_W48088A_Broadcast>,
                                            .behaviour = &ZORMakeDeviceBehaviour<CZORInternalDeviceInfo_W48088A_Broadcast>,
                                            .baudrates = kBaudrates,
                                            .sections = kW48088ABroadcastSections,
                                            .options = kW48088ABroadcastOptions};

// ---- K306.25A ----

constexpr ZORSectionSpec kK30625ASections[] = {
    {.type = ZOR_MST_FLASH, .name = "FLASH", .size = 0x8000, .fill_byte = 0xFF, .check_type = 6, .id = 3,
     .behaviour = &ZORMakeSectionBehaviour<CZORInternalMemorySectionInfo_K30625A_FLASH>, .mapped_in_cpu = true,
     .cpu_address = 0x00000000, .erase = {.enabled = true, .count = 128, .size = 256}, .write = {.enabled = true, .count = 8192, .size = 4}, .read = {.enabled = true, .count = 8192, .size = 4}},
    {.type = ZOR_MST_INFO, .name = "INFO", .size = 0x800, .fill_byte = 0xFF, .check_type = 6, .id = 4,
     .behaviour = &ZORMakeSectionBehaviour<CZORInternalMemorySectionInfo_K30625A_FLASH_INFO>, .mapped_in_cpu = true,
     .cpu_address = 0x01000000, .erase = {.enabled = true, .count = 8, .size = 256}, .write = {.enabled = true, .count = 512, .size = 4}, .read = {.enabled = true, .count = 512, .size = 4}},
    {.type = ZOR_MST_CPU, .name = "FLAT_32BIT", .size = 0xFFFFFFFF, .fill_byte = 0xFF, .check_type = 6, .id = 0xC2,
     .behaviour = &ZORMakeSectionBehaviour<CZORInternalMemorySectionInfo_K30625A_FLAT>, .mapped_in_cpu = true,
     .cpu_address = 0x00000000, .erase = ZORPageGeometry{}, .write = {.enabled = true, .count = 0x40000000, .size = 4}, .read = {.enabled = true, .count = 0x40000000, .size = 4}},
    {.type = ZOR_MST_CPU, .name = "FLAT_16BIT", .size = 0xFFFFFFFF, .fill_byte = 0xFF, .check_type = 6, .id = 0xC1,
     .behaviour = &ZORMakeSectionBehaviour<CZORInternalMemorySectionInfo_K30625A_FLAT>, .mapped_in_cpu = true,
     .cpu_address = 0x00000000, .erase = ZORPageGeometry{}, .write = {.enabled = true, .count = 0x80000000, .size = 2}, .read = {.enabled = true, .count = 0x80000000, .size = 2}},
    {.type = ZOR_MST_CPU, .name = "FLAT_8BIT", .size = 0xFFFFFFFF, .fill_byte = 0xFF, .check_type = 6, .id = 0xC0,
     .behaviour = &ZORMakeSectionBehaviour<CZORInternalMemorySectionInfo_K30625A_FLAT>, .mapped_in_cpu = true,
     .cpu_address = 0x00000000, .erase = ZORPageGeometry{}, .write = {.enabled = true, .count = 0xFFFFFFFF, .size = 1}, .read = {.enabled = true, .count = 0xFFFFFFFF, .size = 1}}};
constexpr ZORSectionSpec kK30625ABroadcastSections[] = {
    {.type = ZOR_MST_FLASH, .name = "FLASH", .size = 0x8000, .fill_byte = 0xFF, .check_type = 6, .id = 3,
     .behaviour = &ZORMakeSectionBehaviour<CZORInternalMemorySectionInfo_K30625A_Broadcast_FLASH>, .mapped_in_cpu = true,
     .cpu_address = 0x00000000, .erase = {.enabled = true, .count = 128, .size = 256}, .write = {.enabled = true, .count = 8192, .size = 4}, .read = ZORPageGeometry{}},
    {.type = ZOR_MST_INFO, .name = "INFO", .size = 0x800, .fill_byte = 0xFF, .check_type = 6, .id = 4,
     .behaviour = &ZORMakeSectionBehaviour<CZORInternalMemorySectionInfo_K30625A_Broadcast_FLASH_INFO>, .mapped_in_cpu = true,
     .cpu_address = 0x01000000, .erase = {.enabled = true, .count = 8, .size = 256}, .write = {.enabled = true, .count = 512, .size = 4}, .read = ZORPageGeometry{}},
    {.type = ZOR_MST_CPU, .name = "FLAT_32BIT", .size = 0xFFFFFFFF, .fill_byte = 0xFF, .check_type = 6, .id = 0xC2,
     .behaviour = &ZORMakeSectionBehaviour<CZORInternalMemorySectionInfo_K30625A_Broadcast_FLAT>, .mapped_in_cpu = true,
     .cpu_address = 0x00000000, .erase = ZORPageGeometry{}, .write = {.enabled = true, .count = 0x40000000, .size = 4}, .read = ZORPageGeometry{}},
    {.type = ZOR_MST_CPU, .name = "FLAT_16BIT", .size = 0xFFFFFFFF, .fill_byte = 0xFF, .check_type = 6, .id = 0xC1,
     .behaviour = &ZORMakeSectionBehaviour<CZORInternalMemorySectionInfo_K30625A_Broadcast_FLAT>, .mapped_in_cpu = true,
     .cpu_address = 0x00000000, .erase = ZORPageGeometry{}, .write = {.enabled = true, .count = 0x80000000, .size = 2}, .read = ZORPageGeometry{}},
    {.type = ZOR_MST_CPU, .name = "FLAT_8BIT", .size = 0xFFFFFFFF, .fill_byte = 0xFF, .check_type = 6, .id = 0xC0,
     .behaviour = &ZORMakeSectionBehaviour<CZORInternalMemorySectionInfo_K30625A_Broadcast_FLAT>, .mapped_in_cpu = true,
     .cpu_address = 0x00000000, .erase = ZORPageGeometry{}, .write = {.enabled = true, .count = 0xFFFFFFFF, .size = 1}, .read = ZORPageGeometry{}}};
constexpr ZOROptionSpec kK30625AOptions[] = {
    {.type = 63, .name = "BOOTLOADER_INFO", .id = 0, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_K30625A_BootloaderInfo>, .size = 28, .writable = 0, .readable = 1},
    {.type = 91, .name = "CONFIG", .id = 4, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_K30625A_Config>, .size = 18, .writable = 0, .readable = 1},
    {.type = 92, .name = "ACCESS_FLAGS", .id = 5, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_K30625A_Config>, .size = 1, .writable = 1, .readable = 1},
    {.type = 93, .name = "TIME_WINDOW", .id = 6, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_K30625A_Config>, .size = 1, .writable = 1, .readable = 1},
    {.type = 7, .name = "EN_SOFT_RESET", .id = 7, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_K30625A_Config>, .size = 1, .writable = 1, .readable = 1},
    {.type = 5, .name = "SERIAL", .id = 8, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_K30625A_Config>, .size = 4, .writable = 1, .readable = 1},
    {.type = 16, .name = "KEY", .id = 9, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_K30625A_Config>, .size = 8, .writable = 1, .readable = 1},
    {.type = 94, .name = "NAD", .id = 10, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_K30625A_Config>, .size = 1, .writable = 1, .readable = 1},
    {.type = 55, .name = "SET_KEY", .id = 1, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_K30625A_SetKey>, .size = 8, .writable = 1, .readable = 0},
    {.type = 56, .name = "SET_CURRENT_SPEED", .id = 2, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_K30625A_SetCurrentSpeed>, .size = 3, .writable = 1, .readable = 0},
    {.type = 57, .name = "SET_MEM_PASSWORDS", .id = 3, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_K30625A_SetMemPasswords>, .size = 7, .writable = 1, .readable = 0},
    {.type = 59, .name = "DEVICE_ADDRESS", .id = 11, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_K30625A_DeviceAddress>, .size = 1, .writable = 1, .readable = 1}};
constexpr ZOROptionSpec kK30625ABroadcastOptions[] = {
    {.type = 57, .name = "SET_MEM_PASSWORDS", .id = 3, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_K30625A_Broadcast_SetMemPasswords>, .size = 7, .writable = 1, .readable = 0}};
constexpr ZORDeviceTypeSpec kK30625A{.type_name = "K306.25A",
                                   .display_name = "K306.25A",
                                   .parameter_set = &ZORMakeParameterSet<CZORParameterSet_K30625A>,
                                   .behaviour = &ZORMakeDeviceBehaviour<CZORInternalDeviceInfo_K30625A>,
                                   .baudrates = kBaudrates,
                                   .sections = kK30625ASections,
                                   .options = kK30625AOptions};
constexpr ZORDeviceTypeSpec kK30625ABroadcast{.type_name = "K306.25A_BCAST",
                                            .display_name = "K306.25A (Broadcast)",
                                            .parameter_set = &ZORMakeParameterSet<CZORParameterSet_K30625A_Broadcast>,
                                            .behaviour = &ZORMakeDeviceBehaviour<CZORInternalDeviceInfo_K30625A_Broadcast>,
                                            .baudrates = kBaudrates,
                                            .sections = kK30625ABroadcastSections,
                                            .options = kK30625ABroadcastOptions};

// ---- W491.32A ----

constexpr ZORSectionSpec kW49132ASections[] = {
    {.type = ZOR_MST_FLASH, .name = "FLASH", .size = 0x18000, .fill_byte = 0xFF, .check_type = 6, .id = 0x43,
     .behaviour = &ZORMakeSectionBehaviour<CZORInternalMemorySectionInfo_W49132A_FLASH>, .mapped_in_cpu = true,
     .cpu_address = 0x00000000, .erase = {.enabled = true, .count = 384, .size = 256}, .write = {.enabled = true, .count = 24576, .size = 4}, .read = {.enabled = true, .count = 24576, .size = 4}},
    {.type = ZOR_MST_INFO, .name = "INFO", .size = 0x800, .fill_byte = 0xFF, .check_type = 6, .id = 4,
     .behaviour = &ZORMakeSectionBehaviour<CZORInternalMemorySectionInfo_W49132A_FLASH_INFO>, .mapped_in_cpu = true,
     .cpu_address = 0x01000000, .erase = {.enabled = true, .count = 8, .size = 256}, .write = {.enabled = true, .count = 512, .size = 4}, .read = {.enabled = true, .count = 512, .size = 4}},
    {.type = ZOR_MST_EEPROM, .name = "EEPROM", .size = 0x100, .fill_byte = 0x00, .check_type = 6, .id = 1,
     .behaviour = &ZORMakeSectionBehaviour<CZORInternalMemorySectionInfo_W49132A_EEPROM>, .mapped_in_cpu = true,
     .cpu_address = 0x44000000, .erase = {.enabled = true, .count = 64, .size = 4}, .write = {.enabled = true, .count = 64, .size = 4}, .read = {.enabled = true, .count = 64, .size = 4}}};
constexpr ZORSectionSpec kW49132ABroadcastSections[] = {
    {.type = ZOR_MST_FLASH, .name = "FLASH", .size = 0x18000, .fill_byte = 0xFF, .check_type = 6, .id = 0x43,
     .behaviour = &ZORMakeSectionBehaviour<CZORInternalMemorySectionInfo_W49132A_Broadcast_FLASH>, .mapped_in_cpu = true,
     .cpu_address = 0x00000000, .erase = {.enabled = true, .count = 384, .size = 256}, .write = {.enabled = true, .count = 24576, .size = 4}, .read = ZORPageGeometry{}},
    {.type = ZOR_MST_INFO, .name = "INFO", .size = 0x800, .fill_byte = 0xFF, .check_type = 6, .id = 4,
     .behaviour = &ZORMakeSectionBehaviour<CZORInternalMemorySectionInfo_W49132A_Broadcast_FLASH_INFO>, .mapped_in_cpu = true,
     .cpu_address = 0x01000000, .erase = {.enabled = true, .count = 8, .size = 256}, .write = {.enabled = true, .count = 512, .size = 4}, .read = ZORPageGeometry{}},
    {.type = ZOR_MST_EEPROM, .name = "EEPROM", .size = 0x100, .fill_byte = 0x00, .check_type = 6, .id = 1,
     .behaviour = &ZORMakeSectionBehaviour<CZORInternalMemorySectionInfo_W49132A_Broadcast_EEPROM>, .mapped_in_cpu = true,
     .cpu_address = 0x44000000, .erase = {.enabled = true, .count = 64, .size = 4}, .write = {.enabled = true, .count = 64, .size = 4}, .read = ZORPageGeometry{}}};
constexpr ZOROptionSpec kW49132AOptions[] = {
    {.type = 95, .name = "BOOTLOADER_INFO", .id = 0, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W49132A_BootloaderInfo>, .size = 28, .writable = 0, .readable = 1},
    {.type = 96, .name = "STATIC_CONFIG", .id = 1, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W49132A_StaticConfig>, .size = 96, .writable = 0, .readable = 1},
    {.type = 97, .name = "CONFIG", .id = 2, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W49132A_Config>, .size = 20, .writable = 0, .readable = 1},
    {.type = 98, .name = "ACCESS_FLAGS", .id = 3, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W49132A_Config>, .size = 1, .writable = 1, .readable = 1},
    {.type = 99, .name = "TIME_WINDOW", .id = 4, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W49132A_Config>, .size = 1, .writable = 1, .readable = 1},
    {.type = 7, .name = "EN_SOFT_RESET", .id = 5, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W49132A_Config>, .size = 1, .writable = 1, .readable = 1},
    {.type = 5, .name = "SERIAL", .id = 6, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W49132A_Config>, .size = 4, .writable = 1, .readable = 1},
    {.type = 16, .name = "KEY", .id = 7, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W49132A_Config>, .size = 8, .writable = 1, .readable = 1},
    {.type = 7, .name = "LOCK", .id = 8, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W49132A_Config>, .size = 1, .writable = 1, .readable = 1},
    {.type = 100, .name = "SNPD_PRESELECTION_THRESHOLD", .id = 9, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W49132A_Config>, .size = 2, .writable = 1, .readable = 1},
    {.type = 101, .name = "SNPD_SELECTION_THRESHOLD", .id = 10, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W49132A_Config>, .size = 2, .writable = 1, .readable = 1},
    {.type = 55, .name = "SET_KEY", .id = 11, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W49132A_SetKey>, .size = 8, .writable = 1, .readable = 0},
    {.type = 56, .name = "SET_CURRENT_SPEED", .id = 12, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W49132A_SetCurrentSpeed>, .size = 3, .writable = 1, .readable = 0},
    {.type = 57, .name = "SET_MEM_PASSWORDS", .id = 13, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W49132A_SetMemPasswords>, .size = 7, .writable = 1, .readable = 0},
    {.type = 102, .name = "READ_EFFECTIVE_ACCESS_FLAGS", .id = 14, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W49132A_ReadEffectiveAccessFlags>, .size = 1, .writable = 0, .readable = 1},
    {.type = 59, .name = "DEVICE_ADDRESS", .id = 15, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W49132A_DeviceAddress>, .size = 1, .writable = 1, .readable = 1}};
constexpr ZOROptionSpec kW49132ABroadcastOptions[] = {
    {.type = 57, .name = "SET_MEM_PASSWORDS", .id = 13, .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_W49132A_Broadcast_SetMemPasswords>, .size = 7, .writable = 1, .readable = 0}};
constexpr ZORDeviceTypeSpec kW49132A{.type_name = "W491.32A",
                                   .display_name = "W491.32A",
                                   .parameter_set = &ZORMakeParameterSet<CZORParameterSet_W49132A>,
                                   .behaviour = &ZORMakeDeviceBehaviour<CZORInternalDeviceInfo_W49132A>,
                                   .baudrates = kBaudrates,
                                   .sections = kW49132ASections,
                                   .options = kW49132AOptions};
constexpr ZORDeviceTypeSpec kW49132ABroadcast{.type_name = "W491.32A_BCAST",
                                            .display_name = "W491.32A (Broadcast)",
                                            .parameter_set = &ZORMakeParameterSet<CZORParameterSet_W49132A_Broadcast>,
                                            .behaviour = &ZORMakeDeviceBehaviour<CZORInternalDeviceInfo_W49132A_Broadcast>,
                                            .baudrates = kBaudrates,
                                            .sections = kW49132ABroadcastSections,
                                            .options = kW49132ABroadcastOptions};

}  // namespace

CZORParameterSet_W48087A::CZORParameterSet_W48087A() : CZORParameterSet(kW48087AParameters) {}
CZORParameterSet_W48087A_Broadcast::CZORParameterSet_W48087A_Broadcast() : CZORParameterSet(kFlatBroadcastParameters) {}
CZORDeviceInfo_W48087A::CZORDeviceInfo_W48087A(CZORDeviceInfo* broadcast) : CZORDedicatedDeviceInfo(kW48087A, broadcast) {}
CZORDeviceInfo_W48087A_Broadcast::CZORDeviceInfo_W48087A_Broadcast() : CZORDeviceInfo(kW48087ABroadcast) {}

CZORParameterSet_W48088A::CZORParameterSet_W48088A() : CZORParameterSet(kW48087AParameters) {}
CZORParameterSet_W48088A_Broadcast::CZORParameterSet_W48088A_Broadcast() : CZORParameterSet(kFlatBroadcastParameters) {}
CZORDeviceInfo_W48088A::CZORDeviceInfo_W48088A(CZORDeviceInfo* broadcast) : CZORDedicatedDeviceInfo(kW48088A, broadcast) {}
CZORDeviceInfo_W48088A_Broadcast::CZORDeviceInfo_W48088A_Broadcast() : CZORDeviceInfo(kW48088ABroadcast) {}

CZORParameterSet_K30625A::CZORParameterSet_K30625A() : CZORParameterSet(kK30625AParameters) {}
CZORParameterSet_K30625A_Broadcast::CZORParameterSet_K30625A_Broadcast() : CZORParameterSet(kFlatBroadcastParameters) {}
CZORDeviceInfo_K30625A::CZORDeviceInfo_K30625A(CZORDeviceInfo* broadcast) : CZORDedicatedDeviceInfo(kK30625A, broadcast) {}
CZORDeviceInfo_K30625A_Broadcast::CZORDeviceInfo_K30625A_Broadcast() : CZORDeviceInfo(kK30625ABroadcast) {}

CZORParameterSet_W49132A::CZORParameterSet_W49132A() : CZORParameterSet(kW49132AParameters) {}
CZORParameterSet_W49132A_Broadcast::CZORParameterSet_W49132A_Broadcast() : CZORParameterSet(kW49132ABroadcastParameters) {}
CZORDeviceInfo_W49132A::CZORDeviceInfo_W49132A(CZORDeviceInfo* broadcast) : CZORDedicatedDeviceInfo(kW49132A, broadcast) {}
CZORDeviceInfo_W49132A_Broadcast::CZORDeviceInfo_W49132A_Broadcast() : CZORDeviceInfo(kW49132ABroadcast) {}

