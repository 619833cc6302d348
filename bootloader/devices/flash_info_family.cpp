/*
 * Defines the static description of the two flash-with-INFO device types and their broadcast
 * partners: section timings, protocol facts, parameter rows, baud maps, section and option tables,
 * and the type specs that tie them to parameter-set and behaviour factories. Dedicated and
 * broadcast types share one Sections template and the same geometry. They differ in section
 * classes, read geometry, parameter span and baud map, and the broadcast specs carry no options.
 * The constructors and SetBaudrate overrides below only plug these tables into the shared base
 * classes and the V2 switch helpers.
 */
#include "bootloader/devices/flash_info_family.h"

#include <array>
#include <span>

#include "bootloader/core/config_record.h"
#include "bootloader/core/device_constants.h"
#include "bootloader/core/zor_types.h"
#include "bootloader/devices/flash_info_broadcast.h"
#include "bootloader/devices/flash_info_options.h"

// ---- Timing and protocol facts ----------------------------------------------------------------

// The RAM has no verification switch: it is never verified, and never erased.
const ZORV2SectionTiming kZORFlashInfoFlashTiming{.no_check_parameter = "FlashNoCheck",
                                                  .erases = true,
                                                  .bulk_erase = {.response_delay = 1500000, .check_delay = 200000},
                                                  .erase_page = {.response_delay = 20000, .check_delay = 10000},
                                                  .write_page = {.response_delay = 10000, .check_delay = 10000},
                                                  .write_pages = {.response_delay = 10000, .check_delay = 200000}};
// The no_check_parameter string must match the InfoNoCheck Bool row exactly, since the broadcast
// Resolve reads the switch by this name. A mismatch would read the default false and always
// verify. INFO uses the same response wait for bulk and page erase; FLASH waits longer on bulk
// erase.
const ZORV2SectionTiming kZORFlashInfoInfoTiming{.no_check_parameter = "InfoNoCheck",
                                                 .erases = true,
                                                 .bulk_erase = {.response_delay = 500000, .check_delay = 100000},
                                                 .erase_page = {.response_delay = 500000, .check_delay = 100000},
                                                 .write_page = {.response_delay = 10000, .check_delay = 100000},
                                                 .write_pages = {.response_delay = 10000, .check_delay = 100000}};
// Same shape as the broadcast RAM table but with both write response waits at 10000, against 30000
// and 100000 there; no verification switch or erase flag is named.
const ZORV2SectionTiming kZORFlashInfoRAMTiming{.write_page = {.response_delay = 10000, .check_delay = 0},
                                                .write_pages = {.response_delay = 10000, .check_delay = 0}};

namespace {

using Fields = ZORConfigK4745x::Fields;

// Only the layout pointer differs per type. Every offset comes from the shared ZORConfigK4745x
// field table, so both types read NAD, baud rate, serial, supplier and function IDs, variant and
// key at the same offsets within their layouts.
constexpr ZORV2ConfigFacts ConfigFacts(const ZORConfigLayout& layout) {
  return {.layout = &layout,
          .nad_offset = Fields::kNAD.offset,
          .baudrate_offset = Fields::kBaudrate.offset,
          .serial_offset = Fields::kSerial.offset,
          .supplier_id_offset = Fields::kSupplierID.offset,
          .function_id_offset = Fields::kFunctionID.offset,
          .variant_offset = Fields::kVariant.offset,
          .key_offset = Fields::kKeyOffset};
}

}  // namespace

// Differs from kZORFactsK47451A in the static-config tag, both rate flags and the call-proc memory
// id. SetBaudrate below passes speed_answer_at_old_rate straight into ZORV2SwitchBaudrate.
const ZORV2DeviceFacts kZORFactsK47450A{.config = ConfigFacts(kZORLayoutK47450A),
                                        .static_config_tag = 1,
                                        .bootloader_info_tag = 1,
                                        .app_info_tag = 1,
                                        .speed_answer_at_old_rate = false,
                                        .config_write_switches_rate = true,
                                        .call_proc_memory_id = 0x00};
// Sets both rate flags the other way round from the first type, uses static-config tag 9 and
// call-proc memory id 0xA0; the bootloader and app info tags are the same 1.
const ZORV2DeviceFacts kZORFactsK47451A{.config = ConfigFacts(kZORLayoutK47451A),
                                        .static_config_tag = 9,
                                        .bootloader_info_tag = 1,
                                        .app_info_tag = 1,
                                        .speed_answer_at_old_rate = true,
                                        .config_write_switches_rate = false,
                                        .call_proc_memory_id = 0xA0};

namespace {

// ---- Parameters ---------------------------------------------------------------------------------

constexpr ZORParameterSpec kParameterRows[] = {
    {.kind = ZORParameterKind::Bool,
     .name = "FlashNoCheck",
     .description = "Disables checks after FLASH erasure and programming actions.",
     .level = ZOR_PL_ADVANCED,
     .default_bool = false},
    {.kind = ZORParameterKind::Bool,
     .name = "InfoNoCheck",
     .description = "Disables checks after INFO erasure and programming actions.",
     .level = ZOR_PL_ADVANCED,
     .default_bool = false},
    {.kind = ZORParameterKind::String,
     .name = kZORKeyParameter,
     .description = "Key",
     .value_mode = ZOR_PVM_FREE,
     .level = ZOR_PL_ADVANCED,
     .default_text = kZORDefaultDeviceKeyText,
     .secret = true},
    {.kind = ZORParameterKind::Time,
     .name = "CallProcProcessTime",
     .description = "Call Proc Process Time",
     .value_mode = ZOR_PVM_FREE,
     .level = ZOR_PL_ADVANCED,
     .default_number = 1000000},
};
// The dedicated types have all four; the broadcast partners have no options and so no process time.
constexpr std::span<const ZORParameterSpec> kParameters{kParameterRows};
// first(3) keeps FlashNoCheck, InfoNoCheck and the key and drops CallProcProcessTime only while
// that row stays last. Moving or inserting a row in kParameterRows changes which parameters the
// broadcast types get.
constexpr std::span<const ZORParameterSpec> kBroadcastParameters = kParameters.first(3);

// ---- Baud rates -------------------------------------------------------------------------------

constexpr int32_t kBaudrates[] = {19200, 57600};

// Each entry pairs a listed rate with the value used for it; the broadcast map repeats these two
// pairs, so a broadcast switch to 57600 uses 56206 on every device of either type.
constexpr ZORBaudrateMapEntry kBaudMapK47450A[] = {{19200, 19200}, {57600, 56206}};
// The three rates past 57600 are not listed as supported, so no switch reaches them.
constexpr ZORBaudrateMapEntry kBaudMapK47451A[] = {
    {19200, 19200}, {57600, 57692}, {38400, 38400}, {76800, 76922}, {115200, 115384}};
// Both partners switch every device with the K474.50A values.
constexpr ZORBaudrateMapEntry kBaudMapBroadcast[] = {{19200, 19200}, {57600, 56206}};

// ---- Sections ---------------------------------------------------------------------------------

constexpr uint8_t kFlashId = 0x00;
constexpr uint8_t kInfoId = 0x01;
// These ids fill the .id field of the three rows built by Sections, the same for every type.
constexpr uint8_t kRAMId = 0x80;

// Builds the FLASH, INFO and RAM rows in that order for any trio of behaviour classes; only those
// classes and the readable flag vary. With readable false every read geometry is emptied, while
// erase and write geometry stay, so the broadcast tables lose reads but keep everything else.
template <class Flash, class Info, class RAM>
constexpr std::array<ZORSectionSpec, 3> Sections(bool readable) {
  // When reads are off it returns a default-constructed ZORPageGeometry, so the row has no read
  // pages at all rather than read pages sized from the write geometry.
  const auto read = [readable](uint32_t count, uint32_t size) {
    return readable ? ZORPageGeometry{.enabled = true, .count = count, .size = size} : ZORPageGeometry{};
  };
  // Each row's page counts times sizes equal its size: FLASH 64 × 512 and 8192 × 4 give 32768,
  // INFO 2 × 512 and 256 × 4 give 1024, RAM 2048 × 2 gives 4096. RAM has no erase geometry and is
  // not bulk-erasable, and reads use the write page geometry.
  return {{{.type = ZOR_MST_FLASH,
            .name = "FLASH",
            .size = 32768,
            .fill_byte = 0xFF,
            .check_type = 2,
            .id = kFlashId,
            .behaviour = &ZORMakeSectionBehaviour<Flash>,
            .mapped_in_cpu = true,
            .cpu_address = 0x8000,
            .bulk_erasable = true,
            .erase = {.enabled = true, .count = 64, .size = 512},
            .write = {.enabled = true, .count = 8192, .size = 4},
            .read = read(8192, 4)},
           {.type = ZOR_MST_INFO,
            .name = "INFO",
            .size = 1024,
            .fill_byte = 0xFF,
            .check_type = 2,
            .id = kInfoId,
            .behaviour = &ZORMakeSectionBehaviour<Info>,
            .mapped_in_cpu = false,
            .cpu_address = 0,
            .bulk_erasable = true,
            .erase = {.enabled = true, .count = 2, .size = 512},
            .write = {.enabled = true, .count = 256, .size = 4},
            .read = read(256, 4)},
           {.type = ZOR_MST_RAM,
            .name = "RAM",
            .size = 4096,
            .fill_byte = 0x00,
            .check_type = 1,
            .id = kRAMId,
            .behaviour = &ZORMakeSectionBehaviour<RAM>,
            .mapped_in_cpu = true,
            .cpu_address = 0x1000,
            .bulk_erasable = false,
            .erase = {},
            .write = {.enabled = true, .count = 2048, .size = 2},
            .read = read(2048, 2)}}};
}

// Both dedicated tables are built with reads enabled and differ only in their behaviour classes;
// the specs below point at these arrays, which live for the whole program.
constexpr auto kSectionsK47450A = Sections<CZORInternalMemorySectionInfo_K47450A_Flash,
                                           CZORInternalMemorySectionInfo_K47450A_Info,
                                           CZORInternalMemorySectionInfo_K47450A_RAM>(true);
// Same geometry as the first type, so the two dedicated types can only differ in how their
// behaviour classes drive the sections.
constexpr auto kSectionsK47451A = Sections<CZORInternalMemorySectionInfo_K47451A_Flash,
                                           CZORInternalMemorySectionInfo_K47451A_Info,
                                           CZORInternalMemorySectionInfo_K47451A_RAM>(true);
// The dedicated sections with every read capability removed.
constexpr auto kSectionsK47450ABroadcast = Sections<CZORInternalMemorySectionInfo_K47450A_Broadcast_Flash,
                                                    CZORInternalMemorySectionInfo_K47450A_Broadcast_Info,
                                                    CZORInternalMemorySectionInfo_K47450A_Broadcast_RAM>(false);
// Geometry stays identical to the dedicated tables, so erase pages and write pages line up between
// a broadcast partner and the devices it writes to.
constexpr auto kSectionsK47451ABroadcast = Sections<CZORInternalMemorySectionInfo_K47451A_Broadcast_Flash,
                                                    CZORInternalMemorySectionInfo_K47451A_Broadcast_Info,
                                                    CZORInternalMemorySectionInfo_K47451A_Broadcast_RAM>(false);

// ---- Options ----------------------------------------------------------------------------------

constexpr ZOROptionSpec kOptionsK47450A[] = {
    {.type = 11, .name = "CONFIG", .id = 0,
     .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_K47450A_Config>, .size = 28, .writable = false, .readable = true},
    {.type = 3, .name = "NAD", .id = 1,
     .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_K47450A_Config>, .size = 1, .writable = true, .readable = true},
    {.type = 7, .name = "FBL_PIN_ENABLED", .id = 2,
     .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_K47450A_Config>, .size = 1, .writable = true, .readable = true},
    {.type = 12, .name = "FBL_POL_MODULE_NUM_PIN_NUM", .id = 3,
     .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_K47450A_Config>, .size = 3, .writable = true, .readable = true},
    {.type = 7, .name = "CHECK_APP_CRC", .id = 4,
     .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_K47450A_Config>, .size = 1, .writable = true, .readable = true},
    {.type = 13, .name = "TIME_WINDOW", .id = 5,
     .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_K47450A_Config>, .size = 1, .writable = true, .readable = true},
    {.type = 14, .name = "BAUDRATE", .id = 6,
     .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_K47450A_Config>, .size = 3, .writable = true, .readable = true},
    {.type = 5, .name = "SERIAL", .id = 7,
     .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_K47450A_Config>, .size = 4, .writable = true, .readable = true},
    {.type = 15, .name = "PRODUCT_ID", .id = 8,
     .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_K47450A_Config>, .size = 6, .writable = true, .readable = true},
    {.type = 16, .name = "KEY", .id = 9,
     .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_K47450A_Config>, .size = 8, .writable = true, .readable = true},
    {.type = 17, .name = "LOCK", .id = 10,
     .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_K47450A_Config>, .size = 2, .writable = true, .readable = true},
    {.type = 18, .name = "STATIC_CONFIG", .id = 11,
     .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_K47450A_StaticConfig>, .size = 32, .writable = false, .readable = true},
    {.type = 19, .name = "BOOTLOADER_INFO", .id = 12,
     .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_K47450A_BootloaderInfo>, .size = 30, .writable = false, .readable = true},
    {.type = 20, .name = "APP_INFO", .id = 13,
     .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_K47450A_AppInfo>, .size = 16, .writable = false, .readable = true},
    {.type = 21, .name = "KILL_COOKIE", .id = 14,
     .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_K47450A_AppInfo>, .size = 1, .writable = true, .readable = false},
    {.type = 22, .name = "ACTIVE_COOKIE", .id = 15,
     .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_K47450A_AppInfo>, .size = 1, .writable = true, .readable = false},
    {.type = 23, .name = "CALC_AND_SET_CRC", .id = 16,
     .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_K47450A_AppInfo>, .size = 1, .writable = true, .readable = false},
    {.type = 24, .name = "CALL_PROC", .id = 17,
     .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_K47450A_CallProc>, .size = 2, .writable = true, .readable = false},
};

// Differs from the first type's table in the CONFIG and STATIC_CONFIG type codes and in two extra
// one-byte flags, EN_SOFT_RESET and STAY_IN_BOOTLOADER, at ids 6 and 7. These push BAUDRATE
// through CALL_PROC two ids higher, so ids run from 0 to 19 without gaps. As in the first table,
// the info entries are read-only and the cookie, CRC and call-proc entries are write-only.
constexpr ZOROptionSpec kOptionsK47451A[] = {
    {.type = 45, .name = "CONFIG", .id = 0,
     .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_K47451A_Config>, .size = 28, .writable = false, .readable = true},
    {.type = 3, .name = "NAD", .id = 1,
     .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_K47451A_Config>, .size = 1, .writable = true, .readable = true},
    {.type = 7, .name = "FBL_PIN_ENABLED", .id = 2,
     .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_K47451A_Config>, .size = 1, .writable = true, .readable = true},
    {.type = 12, .name = "FBL_POL_MODULE_NUM_PIN_NUM", .id = 3,
     .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_K47451A_Config>, .size = 3, .writable = true, .readable = true},
    {.type = 7, .name = "CHECK_APP_CRC", .id = 4,
     .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_K47451A_Config>, .size = 1, .writable = true, .readable = true},
    {.type = 13, .name = "TIME_WINDOW", .id = 5,
     .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_K47451A_Config>, .size = 1, .writable = true, .readable = true},
    {.type = 7, .name = "EN_SOFT_RESET", .id = 6,
     .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_K47451A_Config>, .size = 1, .writable = true, .readable = true},
    {.type = 7, .name = "STAY_IN_BOOTLOADER", .id = 7,
     .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_K47451A_Config>, .size = 1, .writable = true, .readable = true},
    {.type = 14, .name = "BAUDRATE", .id = 8,
     .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_K47451A_Config>, .size = 3, .writable = true, .readable = true},
    {.type = 5, .name = "SERIAL", .id = 9,
     .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_K47451A_Config>, .size = 4, .writable = true, .readable = true},
    {.type = 15, .name = "PRODUCT_ID", .id = 10,
     .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_K47451A_Config>, .size = 6, .writable = true, .readable = true},
    {.type = 16, .name = "KEY", .id = 11,
     .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_K47451A_Config>, .size = 8, .writable = true, .readable = true},
    {.type = 17, .name = "LOCK", .id = 12,
     .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_K47451A_Config>, .size = 2, .writable = true, .readable = true},
    {.type = 46, .name = "STATIC_CONFIG", .id = 13,
     .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_K47451A_StaticConfig>, .size = 32, .writable = false, .readable = true},
    {.type = 19, .name = "BOOTLOADER_INFO", .id = 14,
     .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_K47451A_BootloaderInfo>, .size = 30, .writable = false, .readable = true},
    {.type = 20, .name = "APP_INFO", .id = 15,
     .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_K47451A_AppInfo>, .size = 16, .writable = false, .readable = true},
    {.type = 21, .name = "KILL_COOKIE", .id = 16,
     .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_K47451A_AppInfo>, .size = 1, .writable = true, .readable = false},
    {.type = 22, .name = "ACTIVE_COOKIE", .id = 17,
     .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_K47451A_AppInfo>, .size = 1, .writable = true, .readable = false},
    {.type = 23, .name = "CALC_AND_SET_CRC", .id = 18,
     .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_K47451A_AppInfo>, .size = 1, .writable = true, .readable = false},
    {.type = 24, .name = "CALL_PROC", .id = 19,
     .behaviour = &ZORMakeOptionBehaviour<CZORInternalConfigOptionInfo_K47451A_CallProc>, .size = 2, .writable = true, .readable = false},
};

// ---- Types --------------------------------------------------------------------------------------

const ZORDeviceTypeSpec kK47450A{.type_name = "K474.50A",
                                 .display_name = "K474.50A",
                                 .parameter_set = &ZORMakeParameterSet<CZORParameterSet_K47450A>,
                                 .behaviour = &ZORMakeDeviceBehaviour<CZORInternalDeviceInfo_K47450A>,
                                 .baudrates = kBaudrates,
                                 .sections = kSectionsK47450A,
                                 .options = kOptionsK47450A};
// Dedicated spec: readable sections, the four-row parameter span and the full options table; like
// every spec here it offers only the two rates in kBaudrates.
const ZORDeviceTypeSpec kK47451A{.type_name = "K474.51A",
                                 .display_name = "K474.51A",
                                 .parameter_set = &ZORMakeParameterSet<CZORParameterSet_K47451A>,
                                 .behaviour = &ZORMakeDeviceBehaviour<CZORInternalDeviceInfo_K47451A>,
                                 .baudrates = kBaudrates,
                                 .sections = kSectionsK47451A,
                                 .options = kOptionsK47451A};
// Leaves .options unset, so this partner offers no options, and uses the read-less section table
// and the three-row parameter set.
const ZORDeviceTypeSpec kK47450ABroadcast{
    .type_name = "K474.50A_BCAST",
    .display_name = "K474.50A (Broadcast)",
    .parameter_set = &ZORMakeParameterSet<CZORParameterSet_K47450A_Broadcast>,
    .behaviour = &ZORMakeDeviceBehaviour<CZORInternalDeviceInfo_K47450A_Broadcast>,
    .baudrates = kBaudrates,
    .sections = kSectionsK47450ABroadcast};
// Mirrors the other broadcast spec apart from names, factories and its own read-less section table
// for the second type.
const ZORDeviceTypeSpec kK47451ABroadcast{
    .type_name = "K474.51A_BCAST",
    .display_name = "K474.51A (Broadcast)",
    .parameter_set = &ZORMakeParameterSet<CZORParameterSet_K47451A_Broadcast>,
    .behaviour = &ZORMakeDeviceBehaviour<CZORInternalDeviceInfo_K47451A_Broadcast>,
    .baudrates = kBaudrates,
    .sections = kSectionsK47451ABroadcast};

}  // namespace

// Dedicated parameter sets take all four rows from kParameters, including the call-proc process
// time.
CZORParameterSet_K47450A::CZORParameterSet_K47450A() : CZORParameterSet(kParameters) {}
CZORParameterSet_K47451A::CZORParameterSet_K47451A() : CZORParameterSet(kParameters) {}
// Broadcast parameter sets take the three-row span, so a broadcast device has the two check
// switches and the key but no CallProcProcessTime.
CZORParameterSet_K47450A_Broadcast::CZORParameterSet_K47450A_Broadcast() : CZORParameterSet(kBroadcastParameters) {}
CZORParameterSet_K47451A_Broadcast::CZORParameterSet_K47451A_Broadcast() : CZORParameterSet(kBroadcastParameters) {}

// Each device info picks the V2 backend and its baud map; only the dedicated infos use their own
// maps, while both broadcast infos below share kBaudMapBroadcast.
CZORInternalDeviceInfo_K47450A::CZORInternalDeviceInfo_K47450A(CZORDeviceInfo* info)
    : ZORMappedDeviceInfo(info, ZOR_BACKEND_V2, kBaudMapK47450A) {}
CZORInternalDeviceInfo_K47451A::CZORInternalDeviceInfo_K47451A(CZORDeviceInfo* info)
    : ZORMappedDeviceInfo(info, ZOR_BACKEND_V2, kBaudMapK47451A) {}
// Sharing the broadcast map means either partner pairs 57600 with 56206, the first type's value.
CZORInternalDeviceInfo_K47450A_Broadcast::CZORInternalDeviceInfo_K47450A_Broadcast(CZORDeviceInfo* info)
    : ZORMappedDeviceInfo(info, ZOR_BACKEND_V2, kBaudMapBroadcast) {}
CZORInternalDeviceInfo_K47451A_Broadcast::CZORInternalDeviceInfo_K47451A_Broadcast(CZORDeviceInfo* info)
    : ZORMappedDeviceInfo(info, ZOR_BACKEND_V2, kBaudMapBroadcast) {}

// Reads the answer-rate flag from this type's V2 facts and hands it to ZORV2SwitchBaudrate for
// this single device.
bool CZORInternalDeviceInfo_K47450A::SetBaudrate(CZORInterfaceAction* /*action*/, int32_t baud_value) {
  return ZORV2SwitchBaudrate(device, baud_value, GetV2Facts().speed_answer_at_old_rate);
}
// Same path as the first type, but this type's facts set the answer-rate flag to true.
bool CZORInternalDeviceInfo_K47451A::SetBaudrate(CZORInterfaceAction* /*action*/, int32_t baud_value) {
  return ZORV2SwitchBaudrate(device, baud_value, GetV2Facts().speed_answer_at_old_rate);
}
// The broadcast switch goes through ZORV2SwitchBaudrateBroadcast, which takes no answer-rate flag
// from the facts.
bool CZORInternalDeviceInfo_K47450A_Broadcast::SetBaudrate(CZORInterfaceAction* /*action*/, int32_t baud_value) {
  return ZORV2SwitchBaudrateBroadcast(device, baud_value);
}
bool CZORInternalDeviceInfo_K47451A_Broadcast::SetBaudrate(CZORInterfaceAction* /*action*/, int32_t baud_value) {
  return ZORV2SwitchBaudrateBroadcast(device, baud_value);
}

// Broadcast device infos are built from their spec alone, without a link to any other device info.
CZORDeviceInfo_K47450A_Broadcast::CZORDeviceInfo_K47450A_Broadcast() : CZORDeviceInfo(kK47450ABroadcast) {}
CZORDeviceInfo_K47451A_Broadcast::CZORDeviceInfo_K47451A_Broadcast() : CZORDeviceInfo(kK47451ABroadcast) {}
// A dedicated device info receives a pointer to a broadcast device info and passes it unchanged,
// with its spec, to CZORDedicatedDeviceInfo.
CZORDeviceInfo_K47450A::CZORDeviceInfo_K47450A(CZORDeviceInfo* broadcast)
    : CZORDedicatedDeviceInfo(kK47450A, broadcast) {}
CZORDeviceInfo_K47451A::CZORDeviceInfo_K47451A(CZORDeviceInfo* broadcast)
    : CZORDedicatedDeviceInfo(kK47451A, broadcast) {}
