/*
 * Describes three funclet device types, W467.19A, W467.19C and 467.19, and one broadcast partner
 * each, as constant tables. Parameter lists, baud maps, section roles and the keyed type constants
 * are shared by all three; the types differ only in a Variant of EEPROM fill and RAM placement.
 * Sections and Options build the per-type tables from behaviour classes chosen by type name, and
 * ZOR_FUNCLET_TYPE defines the parameter-set and description constructors that hand a TypeSpec to
 * the core. Each dedicated description receives its broadcast partner when it is constructed.
 */
#include "bootloader/devices/funclet_family.h"

#include <array>

#include "bootloader/core/config_block.h"
#include "bootloader/core/device_constants.h"
#include "bootloader/devices/keyed_v2_parameters.h"
#include "foundation/integrity_check.h"

namespace {

using namespace zor_keyed;

// ---- Parameters ---------------------------------------------------------------------------------

constexpr ZORParameterSpec kParameters[] = {kEepromNoCheck, kEepromPolling, kFlashNoCheck,   kFlashPolling,
                                            kInfoNoCheck,   kInfoPolling,   kFlatNoCheck,    kFlatPolling,
                                            kRamNoCheck,    kRamPolling,    kKey,            kCallProcTime,
                                            kFlashPasswords, kInfoPasswords};
// The broadcast set keeps only the NoCheck parameters, the key and both password lists; it has no
// polling parameters and no CallProcProcessTime.
constexpr ZORParameterSpec kBroadcastParameters[] = {kEepromNoCheck, kFlashNoCheck, kInfoNoCheck,    kFlatNoCheck,
                                                     kRamNoCheck,    kKey,          kFlashPasswords, kInfoPasswords};

// ---- Baud rates -----------------------------------------------------------------------------------

constexpr int32_t kBaudrates[] = {19200, 38400, 57600, 115200};
// Each entry pairs a rate from kBaudrates with the value it maps to; the broadcast partners use
// their own map, which differs in every entry, 19200 included.
constexpr ZORBaudrateMapEntry kBaudrateMap[] = {{19200, 19200}, {38400, 38400}, {57600, 57692}, {115200, 115384}};
constexpr ZORBaudrateMapEntry kBroadcastBaudrateMap[] = {
    {19200, 19212}, {38400, 38460}, {57600, 57636}, {115200, 115606}};

// ---- Section roles and options ---------------------------------------------------------------------

constexpr uint32_t kEepromIds[] = {1};
// These ids match the fourth argument of the FLASH, INFO, RAM and flat rows in Sections.
constexpr uint32_t kFlashIds[] = {3};
constexpr uint32_t kInfoIds[] = {4};
constexpr uint32_t kRamIds[] = {0x90};
// The flat view has three ids, one per access width: 0x80 FLAT_BYTE, 0x81 FLAT_WORD, 0x82
// FLAT_DWORD.
constexpr uint32_t kFlatIds[] = {0x80, 0x81, 0x82};

// The first number of each entry matches the third argument of the CONFIG to LOCK rows in Options,
// 2 through 10.
constexpr ZORKeyedConfigOption kConfig[] = {{2, ZORKeyedConfigField::kWhole},
                                            {3, ZORKeyedConfigField::kNAD},
                                            {4, ZORKeyedConfigField::kAccessFlags},
                                            {5, ZORKeyedConfigField::kTimeWindow},
                                            {6, ZORKeyedConfigField::kEnSoftReset},
                                            {7, ZORKeyedConfigField::kSNPDPreselectionThreshold},
                                            {8, ZORKeyedConfigField::kSNPDSelectionThreshold},
                                            {9, ZORKeyedConfigField::kSerial},
                                            {10, ZORKeyedConfigField::kLock}};
// Procedures in the flat word view and in the RAM, both at 16-bit addresses.
constexpr ZORKeyedCallProc kCallProcs[] = {{16, 71, 0x81, false}, {17, 72, 0x90, false}};

}  // namespace

// The sections' own times are in their roles; the type has none of its own.
const ZORKeyedTypeConstants kZORFuncletConstants{.read_chunk = 320,
                                                 .write_chunk = 320,
                                                 .bootloader_info_id = 0,
                                                 .set_key_id = 11,
                                                 .set_current_speed_id = 12,
                                                 .set_mem_passwords_id = 13,
                                                 .static_config_id = 1,
                                                 .effective_flags_id = 14,
                                                 .device_address_id = 15,
                                                 .call_procs = kCallProcs,
                                                 .funclet_buffer_id = 18,
                                                 .bootloader_info = {3, 30},
                                                 .static_config = {15, 80},
                                                 .effective_flags = {8, 3},
                                                 .device_address = {3, 3},
                                                 .funclet_buffer = {2, 7},
                                                 .config_layout = &kZORLayoutW46719,
                                                 .config_record = ZORKeyedConfigRecord::kW46719,
                                                 .config_options = kConfig};

// The EEPROM role uses the flash passwords, as FLASH and RAM do; only INFO uses the info passwords
// and the flat view has none. The EEPROM gives a per-page write delay where the other roles give a
// write response delay.
const ZORKeyedSectionRole kZORFuncletEepromRole{.section_ids = kEepromIds,
                                                .no_check_parameter = "EEPROMNoCheck",
                                                .polling_parameter = "EEPROMCheckPolling",
                                                .password_parameter = kZORFlashPasswordsParameter,
                                                .erases = true,
                                                .erase_time_per_page = 8000,
                                                .write_delay_per_page = 15000};
const ZORKeyedSectionRole kZORFuncletFlashRole{.section_ids = kFlashIds,
                                               .no_check_parameter = "FLASHNoCheck",
                                               .polling_parameter = "FLASHCheckPolling",
                                               .password_parameter = kZORFlashPasswordsParameter,
                                               .erases = true,
                                               .erase_time_per_page = 11000,
                                               .write_response_delay = 5000};
const ZORKeyedSectionRole kZORFuncletInfoRole{.section_ids = kInfoIds,
                                              .no_check_parameter = "FLASHINFONoCheck",
                                              .polling_parameter = "FLASHINFOCheckPolling",
                                              .password_parameter = kZORInfoPasswordsParameter,
                                              .erases = true,
                                              .erase_time_per_page = 11000,
                                              .write_response_delay = 5000};
// The RAM and flat roles do not erase, matching their rows in Sections, which have no first page
// list.
const ZORKeyedSectionRole kZORFuncletRamRole{.section_ids = kRamIds,
                                             .no_check_parameter = "RAMNoCheck",
                                             .polling_parameter = "RAMCheckPolling",
                                             .password_parameter = kZORFlashPasswordsParameter,
                                             .erases = false,
                                             .write_response_delay = 1000};
const ZORKeyedSectionRole kZORFuncletFlatRole{.section_ids = kFlatIds,
                                              .no_check_parameter = "FLATNoCheck",
                                              .polling_parameter = "FLATCheckPolling",
                                              .password_parameter = nullptr,
                                              .erases = false,
                                              .write_response_delay = 8000};
// Spans over the anonymous-namespace maps, so the arrays stay local while other files reach the
// entries.
const std::span<const ZORBaudrateMapEntry> kZORFuncletBaudrateMap = kBaudrateMap;
const std::span<const ZORBaudrateMapEntry> kZORFuncletBroadcastBaudrateMap = kBroadcastBaudrateMap;

namespace {

// ---- Sections ---------------------------------------------------------------------------------

// What the three types' rows differ in.
struct Variant {
  // Only these three fields differ between the types' section tables; everything else in Sections
  // is common.
  uint8_t eeprom_fill;
  uint32_t ram_size;
  uint32_t ram_address;
};
// The RAM of 0x500 bytes at 0x0B00 ends at 0x1000, as the 0x800 bytes at 0x0800 of the other two
// types do.
constexpr Variant kW46719AVariant = {0xFF, 0x500, 0x0B00};
// The RAM's pages cover its whole listed size.
constexpr Variant kW46719CVariant = {0xFF, 0x800, 0x0800};
// Same RAM as W467.19C; only the EEPROM fill differs, 0x00 instead of 0xFF.
constexpr Variant kK46719AVariant = {0x00, 0x800, 0x0800};

// Builds seven rows in a fixed order; `readable` is false only for the broadcast tables. Where a
// row has two page lists, both multiply out to the section size: FLASH 128 × 256 and 8192 × 4 both
// give 0x8000, INFO 8 × 256 and 512 × 4 give 0x800, and the RAM's ram_size/2 pages of 2 bytes give
// ram_size (0x500 gives 640 × 2).
template <class Eeprom, class Flash, class Info, class Ram, class Flat>
constexpr std::array<ZORSectionSpec, 7> Sections(const Variant& v, bool readable) {
  return {KeyedSection<Eeprom>(ZOR_MST_EEPROM, "EEPROM", 128, 1, 0x0400, v.eeprom_fill, ZORPages(32, 4), ZORPages(32, 4),
                          readable),
          KeyedSection<Flash>(ZOR_MST_FLASH, "FLASH", 0x8000, 3, 0x8000, 0xFF, ZORPages(128, 256), ZORPages(8192, 4), readable),
          KeyedSection<Info>(ZOR_MST_INFO, "INFO", 0x800, 4, 0x1000, 0xFF, ZORPages(8, 256), ZORPages(512, 4), readable),
          KeyedSection<Ram>(ZOR_MST_RAM, "RAM", v.ram_size, 0x90, v.ram_address, 0xFF, {}, ZORPages(v.ram_size / 2, 2),
                       readable),
          KeyedSection<Flat>(ZOR_MST_CPU, "FLAT_DWORD", 0x10000, 0x82, 0, 0xFF, {}, ZORPages(16384, 4), readable),
          KeyedSection<Flat>(ZOR_MST_CPU, "FLAT_WORD", 0x10000, 0x81, 0, 0xFF, {}, ZORPages(32768, 2), readable),
          KeyedSection<Flat>(ZOR_MST_CPU, "FLAT_BYTE", 0x10000, 0x80, 0, 0xFF, {}, ZORPages(65536, 1), readable)};
}

// ---- Options ----------------------------------------------------------------------------------

template <class BootloaderInfo, class StaticConfig, class Config, class SetKey, class SetCurrentSpeed,
          class SetMemPasswords, class ReadEffectiveAccessFlags, class DeviceAddress, class CallProc,
          class GetFuncletBufferInfo>
constexpr std::array<ZOROptionSpec, 19> Options() {
  // 19 rows; the Config behaviour serves nine of them, the whole record and eight fields, and
  // CallProc serves both procedure rows, told apart through kCallProcs by their third argument.
  return {KeyedOption<BootloaderInfo>(63, "BOOTLOADER_INFO", 0, 28, kRead),
          KeyedOption<StaticConfig>(64, "STATIC_CONFIG", 1, 78, kRead),
          KeyedOption<Config>(65, "CONFIG", 2, 13, kRead),
          KeyedOption<Config>(3, "NAD", 3, 1, kReadWrite),
          KeyedOption<Config>(66, "ACCESS_FLAGS", 4, 1, kReadWrite),
          KeyedOption<Config>(67, "TIME_WINDOW", 5, 1, kReadWrite),
          KeyedOption<Config>(7, "EN_SOFT_RESET", 6, 1, kReadWrite),
          KeyedOption<Config>(68, "SNPD_PRESELECTION_THRESHOLD", 7, 2, kReadWrite),
          KeyedOption<Config>(69, "SNPD_SELECTION_THRESHOLD", 8, 2, kReadWrite),
          KeyedOption<Config>(5, "SERIAL", 9, 4, kReadWrite),
          KeyedOption<Config>(7, "LOCK", 10, 1, kReadWrite),
          KeyedOption<SetKey>(55, "SET_KEY", 11, 8, kWrite),
          KeyedOption<SetCurrentSpeed>(56, "SET_CURRENT_SPEED", 12, 3, kWrite),
          KeyedOption<SetMemPasswords>(57, "SET_MEM_PASSWORDS", 13, 7, kWrite),
          KeyedOption<ReadEffectiveAccessFlags>(70, "READ_EFFECTIVE_ACCESS_FLAGS", 14, 1, kRead),
          KeyedOption<DeviceAddress>(59, "DEVICE_ADDRESS", 15, 1, kReadWrite),
          KeyedOption<CallProc>(71, "CALL_PROC_FLAT_16BIT", 16, 2, kWrite),
          KeyedOption<CallProc>(72, "CALL_PROC_RAM_16BIT", 17, 2, kWrite),
          KeyedOption<GetFuncletBufferInfo>(73, "GET_FUNCLET_BUFFER_INFO", 18, 5, kRead)};
}

// A broadcast partner offers only SET_MEM_PASSWORDS, with the same first, third and size arguments
// as the dedicated row.
template <class Behaviour>
constexpr std::array<ZOROptionSpec, 1> BroadcastOptions() {
  return {KeyedOption<Behaviour>(57, "SET_MEM_PASSWORDS", 13, 7, kWrite)};
}

// Every type, broadcast partners included, lists the same kBaudrates; parameter set and behaviour
// come through factory functions instantiated for the given classes.
template <class Parameters, class Behaviour>
constexpr ZORDeviceTypeSpec TypeSpec(const char* type_name, const char* display_name,
                                     std::span<const ZORSectionSpec> sections, std::span<const ZOROptionSpec> options) {
  return {.type_name = type_name,
          .display_name = display_name,
          .parameter_set = &ZORMakeParameterSet<Parameters>,
          .behaviour = &ZORMakeDeviceBehaviour<Behaviour>,
          .baudrates = kBaudrates,
          .sections = sections,
          .options = options};
}

// Defines four tables per type by pasting D into the behaviour class names, so each of those
// classes must exist under exactly that name; the broadcast sections pass readable = false.
#define ZOR_FUNCLET_TABLES(D)                                                                                      \
  constexpr auto k##D##Sections =                                                                                  \
      Sections<CZORInternalMemorySectionInfo_##D##_EEPROM, CZORInternalMemorySectionInfo_##D##_FLASH,              \
               CZORInternalMemorySectionInfo_##D##_FLASH_INFO, CZORInternalMemorySectionInfo_##D##_RAM,            \
               CZORInternalMemorySectionInfo_##D##_FLAT>(k##D##Variant, true);                                     \
  constexpr auto k##D##BroadcastSections =                                                                         \
      Sections<CZORInternalMemorySectionInfo_##D##_Broadcast_EEPROM, CZORInternalMemorySectionInfo_##D##_Broadcast_FLASH, \
               CZORInternalMemorySectionInfo_##D##_Broadcast_FLASH_INFO,                                           \
               CZORInternalMemorySectionInfo_##D##_Broadcast_RAM, CZORInternalMemorySectionInfo_##D##_Broadcast_FLAT>( \
          k##D##Variant, false);                                                                                   \
  constexpr auto k##D##Options =                                                                                   \
      Options<CZORInternalConfigOptionInfo_##D##_BootloaderInfo, CZORInternalConfigOptionInfo_##D##_StaticConfig,  \
              CZORInternalConfigOptionInfo_##D##_Config, CZORInternalConfigOptionInfo_##D##_SetKey,                \
              CZORInternalConfigOptionInfo_##D##_SetCurrentSpeed, CZORInternalConfigOptionInfo_##D##_SetMemPasswords, \
              CZORInternalConfigOptionInfo_##D##_ReadEffectiveAccessFlags,                                         \
              CZORInternalConfigOptionInfo_##D##_DeviceAddress, CZORInternalConfigOptionInfo_##D##_CallProc,       \
              CZORInternalConfigOptionInfo_##D##_GetFuncletBufferInfo>();                                          \
  constexpr auto k##D##BroadcastOptions = BroadcastOptions<CZORInternalConfigOptionInfo_##D##_Broadcast_SetMemPasswords>()

// Each invocation defines kW46719ASections, kW46719ABroadcastSections, kW46719AOptions and
// kW46719ABroadcastOptions and the same for the next two types.
ZOR_FUNCLET_TABLES(W46719A);
ZOR_FUNCLET_TABLES(W46719C);
ZOR_FUNCLET_TABLES(K46719A);
#undef ZOR_FUNCLET_TABLES

}  // namespace

// Defines both constructors of each parameter set and description; the broadcast names are made by
// literal concatenation, giving "W467.19A_BCAST" as type name and "W467.19A (Broadcast)" as
// display name.
#define ZOR_FUNCLET_TYPE(D, NAME)                                                                             \
  CZORParameterSet_##D::CZORParameterSet_##D() : CZORParameterSet(kParameters) {}                             \
  CZORParameterSet_##D##_Broadcast::CZORParameterSet_##D##_Broadcast() : CZORParameterSet(kBroadcastParameters) {} \
  CZORDeviceInfo_##D::CZORDeviceInfo_##D(CZORDeviceInfo* broadcast)                                           \
      : CZORDedicatedDeviceInfo(                                                                              \
            TypeSpec<CZORParameterSet_##D, CZORInternalDeviceInfo_##D>(NAME, NAME, k##D##Sections, k##D##Options), \
            broadcast) {}                                                                                     \
  CZORDeviceInfo_##D##_Broadcast::CZORDeviceInfo_##D##_Broadcast()                                            \
      : CZORDeviceInfo(TypeSpec<CZORParameterSet_##D##_Broadcast, CZORInternalDeviceInfo_##D##_Broadcast>(    \
            NAME "_BCAST", NAME " (Broadcast)", k##D##BroadcastSections, k##D##BroadcastOptions)) {}

// The 467.19 type uses "467.19" as name and display name, while its classes and tables carry the D
// token K46719A.
ZOR_FUNCLET_TYPE(W46719A, "W467.19A")
ZOR_FUNCLET_TYPE(W46719C, "W467.19C")
ZOR_FUNCLET_TYPE(K46719A, "467.19")
#undef ZOR_FUNCLET_TYPE
