/*
 * Builds the descriptions of four 32-bit flash device types and their broadcast partners from
 * constant tables: parameter lists, section layouts, option lists, per-type constants and section
 * roles. The section and option tables come from constexpr templates that take the behaviour
 * classes declared in the header, so one template serves several types. The constants and roles
 * defined here are the same objects the header's classes bind. The option ids in the option tables
 * must therefore agree with the ids in each constants table and config-field table. The final
 * macro defines each type's parameter-set and device-info constructors, joining names, tables and
 * factories through TypeSpec.
 */
#include "bootloader/devices/flash32_family.h"

#include <array>

#include "bootloader/core/config_block.h"
#include "bootloader/core/device_constants.h"
#include "bootloader/devices/keyed_v2_parameters.h"
#include "foundation/integrity_check.h"

namespace {

using namespace zor_keyed;

// ---- Parameters ---------------------------------------------------------------------------------

// W491.32A has its own FLASH password block.
constexpr ZORKeyedPasswordText kW49132AFlashPasswordsText = ZORKeyedPasswordsToText(kZORMemPasswordsW49132AFlash);
// Uses the same parameter name as the shared FLASH password parameter but carries W491.32A's own
// default text. The flash roles refer to the parameter only by that name, so they find this text
// in a W491.32A parameter set.
constexpr ZORParameterSpec kW49132AFlashPasswords =
    ZORKeyedPasswords(kZORFlashPasswordsParameter, "FLASH Passwords", kW49132AFlashPasswordsText);

// The type macro at the end uses this list for both W480 types; unlike K306.25A's list it carries
// kCallProcTime.
constexpr ZORParameterSpec kW48087AParameters[] = {kFlashNoCheck,   kFlashPolling, kInfoNoCheck, kInfoPolling,
                                                   kFlatNoCheck,    kFlatPolling,  kKey,         kCallProcTime,
                                                   kFlashPasswords, kInfoPasswords};
// K306.25A has neither kCallProcTime nor EEPROM parameters, and its constants table sets no call
// procedures.
constexpr ZORParameterSpec kK30625AParameters[] = {kFlashNoCheck, kFlashPolling,   kInfoNoCheck,
                                                   kInfoPolling,  kFlatNoCheck,    kFlatPolling,
                                                   kKey,          kFlashPasswords, kInfoPasswords};
// Adds the EEPROM pair for the extra EEPROM section and swaps in the W491.32A FLASH password
// block, while the INFO passwords stay the shared ones.
constexpr ZORParameterSpec kW49132AParameters[] = {
    kFlashNoCheck, kFlashPolling, kInfoNoCheck, kInfoPolling,  kEepromNoCheck,         kEepromPolling,
    kFlatNoCheck,  kFlatPolling,  kKey,         kCallProcTime, kW49132AFlashPasswords, kInfoPasswords};
// Broadcast partners get the no-check flags, the key and the passwords, but no polling parameters
// and no kCallProcTime; the two W480 types and K306.25A share this list.
constexpr ZORParameterSpec kFlatBroadcastParameters[] = {kFlashNoCheck, kInfoNoCheck,    kFlatNoCheck,
                                                         kKey,          kFlashPasswords, kInfoPasswords};
// Mirrors the dedicated W491.32A list: EEPROMNoCheck is added and its own FLASH password block is
// used.
constexpr ZORParameterSpec kW49132ABroadcastParameters[] = {
    kFlashNoCheck, kInfoNoCheck, kEepromNoCheck, kFlatNoCheck, kKey, kW49132AFlashPasswords, kInfoPasswords};

// ---- Baud rates -----------------------------------------------------------------------------------

constexpr int32_t kBaudrates[] = {19200, 38400, 57600, 115200};
// Each nominal rate maps to a slightly higher device value, e.g. 115200 -> 115606. The nominal
// rates are the same four as in kBaudrates, which TypeSpec offers for every type.
constexpr ZORBaudrateMapEntry kBaudrateMap[] = {{19200, 19212}, {38400, 38460}, {57600, 57636}, {115200, 115606}};

// ---- Section roles --------------------------------------------------------------------------------

constexpr uint32_t kFlashIds[] = {3};
// Each role's id list must hold the ids used in the section tables below: 3 for FLASH, 0x43 for
// W491.32A FLASH, 4 for INFO, 0xC0 to 0xC2 for the flat views and 1 for EEPROM.
constexpr uint32_t kW49132AFlashIds[] = {0x43};
constexpr uint32_t kInfoIds[] = {4};
// A single flat role covers all three views (8-, 16- and 32-bit), so it lists all three ids.
constexpr uint32_t kFlatIds[] = {0xC0, 0xC1, 0xC2};
constexpr uint32_t kEepromIds[] = {1};

// ---- Options ---------------------------------------------------------------------------------------

constexpr ZORKeyedConfigOption kW48087AConfig[] = {
    {2, ZORKeyedConfigField::kWhole},      {3, ZORKeyedConfigField::kAccessFlags},
    {4, ZORKeyedConfigField::kTimeWindow}, {5, ZORKeyedConfigField::kEnSoftReset},
    {6, ZORKeyedConfigField::kSerial},     {7, ZORKeyedConfigField::kKey},
    {8, ZORKeyedConfigField::kLock}};
// As in the W480 table above, each pair ties an option id (the third KeyedOption argument) to the
// CONFIG field it edits. K306.25A's fields sit at ids 4 to 10, after the command ids 1 to 3, and
// end in kNAD where the W480 types have kLock.
constexpr ZORKeyedConfigOption kK30625AConfig[] = {
    {4, ZORKeyedConfigField::kWhole},      {5, ZORKeyedConfigField::kAccessFlags},
    {6, ZORKeyedConfigField::kTimeWindow}, {7, ZORKeyedConfigField::kEnSoftReset},
    {8, ZORKeyedConfigField::kSerial},     {9, ZORKeyedConfigField::kKey},
    {10, ZORKeyedConfigField::kNAD}};
// Extends the W480 layout with the two SNPD threshold fields at ids 9 and 10, whose options are 2
// bytes wide.
constexpr ZORKeyedConfigOption kW49132AConfig[] = {{2, ZORKeyedConfigField::kWhole},
                                                   {3, ZORKeyedConfigField::kAccessFlags},
                                                   {4, ZORKeyedConfigField::kTimeWindow},
                                                   {5, ZORKeyedConfigField::kEnSoftReset},
                                                   {6, ZORKeyedConfigField::kSerial},
                                                   {7, ZORKeyedConfigField::kKey},
                                                   {8, ZORKeyedConfigField::kLock},
                                                   {9, ZORKeyedConfigField::kSNPDPreselectionThreshold},
                                                   {10, ZORKeyedConfigField::kSNPDSelectionThreshold}};

// Each entry ties an option id (14, 15) to the first KeyedOption argument of CALL_PROC_16BIT and
// CALL_PROC_32BIT (60, 61). It also ties it to the flat section of matching width (0xC1
// FLAT_16BIT, 0xC2 FLAT_32BIT); only the 32-bit entry sets the final flag.
constexpr ZORKeyedCallProc kW48087ACallProcs[] = {{14, 60, 0xC1, false}, {15, 61, 0xC2, true}};

}  // namespace

// Ids here match the third argument of the options in W48087AOptions: 0 BOOTLOADER_INFO, 1
// STATIC_CONFIG, 9 to 13 the commands, flags and address, and 16 the funclet buffer. In each
// record pair the second number exceeds the option's size by two (30 vs 28, 90 vs 88, 11 vs 9).
// W480.88A's classes bind this same object.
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
                                                 .call_procs = kW48087ACallProcs,
                                                 .funclet_buffer_id = 16,
                                                 .bootloader_info = {1, 30},
                                                 .static_config = {14, 90},
                                                 .effective_flags = {7, 3},
                                                 .device_address = {3, 3},
                                                 .funclet_buffer = {1, 11},
                                                 .config_layout = &kZORLayoutW48087,
                                                 .config_record = ZORKeyedConfigRecord::kW48087,
                                                 .config_options = kW48087AConfig};
// Leaves static_config_id, effective_flags_id, call_procs and funclet_buffer_id unset, matching
// the options kK30625AOptions lacks. Its 128-byte chunks and shorter write_response_delay differ
// from the W480 values, while the broadcast delay stays 8000.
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
// Ids follow kW49132AOptions: config fields 2 to 10, then SET_KEY 11, SET_CURRENT_SPEED 12,
// SET_MEM_PASSWORDS 13, flags 14 and address 15. STATIC_CONFIG's pair holds 98 for a 96-byte
// option, and erase_time_per_page is 12000 against the others' 20000.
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

// The FLASH and INFO roles erase and name a password parameter; this one serves FLASH with section
// id 3.
const ZORKeyedSectionRole kZORFlash32FlashRole{.section_ids = kFlashIds,
                                               .no_check_parameter = "FLASHNoCheck",
                                               .polling_parameter = "FLASHCheckPolling",
                                               .password_parameter = kZORFlashPasswordsParameter,
                                               .erases = true};
// Differs from kZORFlash32FlashRole only in its id list, because W491.32A's FLASH section has id
// 0x43.
const ZORKeyedSectionRole kZORW49132AFlashRole{.section_ids = kW49132AFlashIds,
                                               .no_check_parameter = "FLASHNoCheck",
                                               .polling_parameter = "FLASHCheckPolling",
                                               .password_parameter = kZORFlashPasswordsParameter,
                                               .erases = true};
// Shared by all four types, since INFO is id 4 in every section table.
const ZORKeyedSectionRole kZORFlash32InfoRole{.section_ids = kInfoIds,
                                              .no_check_parameter = "FLASHINFONoCheck",
                                              .polling_parameter = "FLASHINFOCheckPolling",
                                              .password_parameter = kZORInfoPasswordsParameter,
                                              .erases = true};
// The flat views neither erase nor carry a password parameter, and the section tables give them no
// first page layout either.
const ZORKeyedSectionRole kZORFlash32FlatRole{.section_ids = kFlatIds,
                                              .no_check_parameter = "FLATNoCheck",
                                              .polling_parameter = "FLATCheckPolling",
                                              .password_parameter = nullptr,
                                              .erases = false};
// Erases but, unlike FLASH and INFO, names no password parameter; only W491.32A has an EEPROM
// section.
const ZORKeyedSectionRole kZORFlash32EepromRole{.section_ids = kEepromIds,
                                                .no_check_parameter = "EEPROMNoCheck",
                                                .polling_parameter = "EEPROMCheckPolling",
                                                .password_parameter = nullptr,
                                                .erases = true};
// Exposes the file-local map to the header, where every ZOR_KEYED_TYPE_CLASSES use binds it.
const std::span<const ZORBaudrateMapEntry> kZORFlash32BaudrateMap = kBaudrateMap;

namespace {

// ---- Sections ---------------------------------------------------------------------------------

// FLASH, INFO and the three flat views of the whole 32-bit space (W480.87A, W480.88A, K306.25A).
template <class Flash, class Info, class Flat>
constexpr std::array<ZORSectionSpec, 5> FlatTypeSections(bool readable) {
  // Each section's size equals both page products, e.g. FLASH 0x8000 = 32768 = 128 x 256 = 8192 x
  // 4 and INFO 0x800 = 2048 = 8 x 256 = 512 x 4. FLASH sits at address 0 and INFO at 0x01000000.
  // The readable flag goes to every section, and the callers pass true for dedicated tables and
  // false for broadcast ones.
  return {
      KeyedSection<Flash>(ZOR_MST_FLASH, "FLASH", 0x8000, 3, 0x00000000, 0xFF, ZORPages(128, 256), ZORPages(8192, 4), readable),
      KeyedSection<Info>(ZOR_MST_INFO, "INFO", 0x800, 4, 0x01000000, 0xFF, ZORPages(8, 256), ZORPages(512, 4), readable),
      // The views' page counts cover 2^32 bytes; their size field holds 0xFFFFFFFF.
      KeyedSection<Flat>(ZOR_MST_CPU, "FLAT_32BIT", 0xFFFFFFFF, 0xC2, 0, 0xFF, {}, ZORPages(0x40000000, 4), readable),
      KeyedSection<Flat>(ZOR_MST_CPU, "FLAT_16BIT", 0xFFFFFFFF, 0xC1, 0, 0xFF, {}, ZORPages(0x80000000, 2), readable),
      KeyedSection<Flat>(ZOR_MST_CPU, "FLAT_8BIT", 0xFFFFFFFF, 0xC0, 0, 0xFF, {}, ZORPages(0xFFFFFFFF, 1), readable)};
}

// Has no flat views; instead there is a larger FLASH at id 0x43 and an EEPROM at 0x44000000. Sizes
// again equal both page products: 0x18000 = 98304 = 384 x 256 = 24576 x 4, and EEPROM 0x100 = 256
// = 64 x 4 with both layouts alike.
template <class Flash, class Info, class Eeprom>
constexpr std::array<ZORSectionSpec, 3> W49132ASections(bool readable) {
  return {KeyedSection<Flash>(ZOR_MST_FLASH, "FLASH", 0x18000, 0x43, 0x00000000, 0xFF, ZORPages(384, 256), ZORPages(24576, 4),
                         readable),
          KeyedSection<Info>(ZOR_MST_INFO, "INFO", 0x800, 4, 0x01000000, 0xFF, ZORPages(8, 256), ZORPages(512, 4), readable),
          KeyedSection<Eeprom>(ZOR_MST_EEPROM, "EEPROM", 0x100, 1, 0x44000000, 0x00, ZORPages(64, 4), ZORPages(64, 4), readable)};
}

// ---- Options ----------------------------------------------------------------------------------

// The behaviour classes of one type, by role.
template <class BootloaderInfo, class StaticConfig, class Config, class SetKey, class SetCurrentSpeed,
          class SetMemPasswords, class ReadEffectiveAccessFlags, class DeviceAddress, class CallProc,
          class GetFuncletBufferInfo>
constexpr std::array<ZOROptionSpec, 17> W48087AOptions() {
  // The third arguments are the ids 0 to 16 that the constants table and kW48087AConfig refer to;
  // the fourth is the size, e.g. SERIAL 4 and KEY 8. Both CALL_PROC options share one behaviour
  // class, and kW48087ACallProcs lists both of their ids.
  return {KeyedOption<BootloaderInfo>(50, "BOOTLOADER_INFO", 0, 28, kRead),
          KeyedOption<StaticConfig>(51, "STATIC_CONFIG", 1, 88, kRead),
          KeyedOption<Config>(52, "CONFIG", 2, 15, kRead),
          KeyedOption<Config>(53, "ACCESS_FLAGS", 3, 1, kReadWrite),
          KeyedOption<Config>(54, "TIME_WINDOW", 4, 1, kReadWrite),
          KeyedOption<Config>(7, "EN_SOFT_RESET", 5, 1, kReadWrite),
          KeyedOption<Config>(5, "SERIAL", 6, 4, kReadWrite),
          KeyedOption<Config>(16, "KEY", 7, 8, kReadWrite),
          KeyedOption<Config>(7, "LOCK", 8, 1, kReadWrite),
          KeyedOption<SetKey>(55, "SET_KEY", 9, 8, kWrite),
          KeyedOption<SetCurrentSpeed>(56, "SET_CURRENT_SPEED", 10, 3, kWrite),
          KeyedOption<SetMemPasswords>(57, "SET_MEM_PASSWORDS", 11, 7, kWrite),
          KeyedOption<ReadEffectiveAccessFlags>(58, "READ_EFFECTIVE_ACCESS_FLAGS", 12, 1, kRead),
          KeyedOption<DeviceAddress>(59, "DEVICE_ADDRESS", 13, 1, kReadWrite),
          KeyedOption<CallProc>(60, "CALL_PROC_16BIT", 14, 2, kWrite),
          KeyedOption<CallProc>(61, "CALL_PROC_32BIT", 15, 4, kWrite),
          KeyedOption<GetFuncletBufferInfo>(62, "GET_FUNCLET_BUFFER_INFO", 16, 9, kRead)};
}

// The option ids are not in the order of addition.
constexpr std::array<ZOROptionSpec, 12> kK30625AOptions = {
    KeyedOption<CZORInternalConfigOptionInfo_K30625A_BootloaderInfo>(63, "BOOTLOADER_INFO", 0, 28, kRead),
    KeyedOption<CZORInternalConfigOptionInfo_K30625A_Config>(91, "CONFIG", 4, 18, kRead),
    KeyedOption<CZORInternalConfigOptionInfo_K30625A_Config>(92, "ACCESS_FLAGS", 5, 1, kReadWrite),
    KeyedOption<CZORInternalConfigOptionInfo_K30625A_Config>(93, "TIME_WINDOW", 6, 1, kReadWrite),
    KeyedOption<CZORInternalConfigOptionInfo_K30625A_Config>(7, "EN_SOFT_RESET", 7, 1, kReadWrite),
    KeyedOption<CZORInternalConfigOptionInfo_K30625A_Config>(5, "SERIAL", 8, 4, kReadWrite),
    KeyedOption<CZORInternalConfigOptionInfo_K30625A_Config>(16, "KEY", 9, 8, kReadWrite),
    KeyedOption<CZORInternalConfigOptionInfo_K30625A_Config>(94, "NAD", 10, 1, kReadWrite),
    KeyedOption<CZORInternalConfigOptionInfo_K30625A_SetKey>(55, "SET_KEY", 1, 8, kWrite),
    KeyedOption<CZORInternalConfigOptionInfo_K30625A_SetCurrentSpeed>(56, "SET_CURRENT_SPEED", 2, 3, kWrite),
    KeyedOption<CZORInternalConfigOptionInfo_K30625A_SetMemPasswords>(57, "SET_MEM_PASSWORDS", 3, 7, kWrite),
    KeyedOption<CZORInternalConfigOptionInfo_K30625A_DeviceAddress>(59, "DEVICE_ADDRESS", 11, 1, kReadWrite)};

// Ids run 0 to 15 in order, with the 2-byte SNPD thresholds at 9 and 10, and there are no
// CALL_PROC or funclet options. CONFIG is 20 bytes here, against 15 for W480 and 18 for K306.25A.
constexpr std::array<ZOROptionSpec, 16> kW49132AOptions = {
    KeyedOption<CZORInternalConfigOptionInfo_W49132A_BootloaderInfo>(95, "BOOTLOADER_INFO", 0, 28, kRead),
    KeyedOption<CZORInternalConfigOptionInfo_W49132A_StaticConfig>(96, "STATIC_CONFIG", 1, 96, kRead),
    KeyedOption<CZORInternalConfigOptionInfo_W49132A_Config>(97, "CONFIG", 2, 20, kRead),
    KeyedOption<CZORInternalConfigOptionInfo_W49132A_Config>(98, "ACCESS_FLAGS", 3, 1, kReadWrite),
    KeyedOption<CZORInternalConfigOptionInfo_W49132A_Config>(99, "TIME_WINDOW", 4, 1, kReadWrite),
    KeyedOption<CZORInternalConfigOptionInfo_W49132A_Config>(7, "EN_SOFT_RESET", 5, 1, kReadWrite),
    KeyedOption<CZORInternalConfigOptionInfo_W49132A_Config>(5, "SERIAL", 6, 4, kReadWrite),
    KeyedOption<CZORInternalConfigOptionInfo_W49132A_Config>(16, "KEY", 7, 8, kReadWrite),
    KeyedOption<CZORInternalConfigOptionInfo_W49132A_Config>(7, "LOCK", 8, 1, kReadWrite),
    KeyedOption<CZORInternalConfigOptionInfo_W49132A_Config>(100, "SNPD_PRESELECTION_THRESHOLD", 9, 2, kReadWrite),
    KeyedOption<CZORInternalConfigOptionInfo_W49132A_Config>(101, "SNPD_SELECTION_THRESHOLD", 10, 2, kReadWrite),
    KeyedOption<CZORInternalConfigOptionInfo_W49132A_SetKey>(55, "SET_KEY", 11, 8, kWrite),
    KeyedOption<CZORInternalConfigOptionInfo_W49132A_SetCurrentSpeed>(56, "SET_CURRENT_SPEED", 12, 3, kWrite),
    KeyedOption<CZORInternalConfigOptionInfo_W49132A_SetMemPasswords>(57, "SET_MEM_PASSWORDS", 13, 7, kWrite),
    KeyedOption<CZORInternalConfigOptionInfo_W49132A_ReadEffectiveAccessFlags>(102, "READ_EFFECTIVE_ACCESS_FLAGS", 14, 1,
                                                                          kRead),
    KeyedOption<CZORInternalConfigOptionInfo_W49132A_DeviceAddress>(59, "DEVICE_ADDRESS", 15, 1, kReadWrite)};

// The broadcast descriptions' one option, under the dedicated type's id.
template <class Behaviour>
constexpr std::array<ZOROptionSpec, 1> BroadcastOptions(uint32_t id) {
  // The id passed in must be the type's set_mem_passwords_id (11 for W480, 3 for K306.25A, 13 for
  // W491.32A), as the calls below do, so the broadcast and dedicated descriptions share the
  // command id.
  return {KeyedOption<Behaviour>(57, "SET_MEM_PASSWORDS", id, 7, kWrite)};
}

// ---- Types ------------------------------------------------------------------------------------

#define ZOR_FLASH32_W480_TABLES(D)                                                                                   \
  constexpr auto k##D##Sections =                                                                                    \
      FlatTypeSections<CZORInternalMemorySectionInfo_##D##_FLASH, CZORInternalMemorySectionInfo_##D##_FLASH_INFO,    \
                       CZORInternalMemorySectionInfo_##D##_FLAT>(true);                                              \
  constexpr auto k##D##BroadcastSections =                                                                           \
      FlatTypeSections<CZORInternalMemorySectionInfo_##D##_Broadcast_FLASH,                                          \
                       CZORInternalMemorySectionInfo_##D##_Broadcast_FLASH_INFO,                                     \
                       CZORInternalMemorySectionInfo_##D##_Broadcast_FLAT>(false);                                   \
  constexpr auto k##D##Options = W48087AOptions<                                                                     \
      CZORInternalConfigOptionInfo_##D##_BootloaderInfo, CZORInternalConfigOptionInfo_##D##_StaticConfig,            \
      CZORInternalConfigOptionInfo_##D##_Config, CZORInternalConfigOptionInfo_##D##_SetKey,                          \
      CZORInternalConfigOptionInfo_##D##_SetCurrentSpeed, CZORInternalConfigOptionInfo_##D##_SetMemPasswords,        \
      CZORInternalConfigOptionInfo_##D##_ReadEffectiveAccessFlags, CZORInternalConfigOptionInfo_##D##_DeviceAddress, \
      CZORInternalConfigOptionInfo_##D##_CallProc, CZORInternalConfigOptionInfo_##D##_GetFuncletBufferInfo>();       \
  constexpr auto k##D##BroadcastOptions =                                                                            \
      BroadcastOptions<CZORInternalConfigOptionInfo_##D##_Broadcast_SetMemPasswords>(11)

// Expands to four tables per W480 type. W480.88A gets its own tables because each takes that
// type's behaviour classes, though the shapes are identical.
ZOR_FLASH32_W480_TABLES(W48087A);
ZOR_FLASH32_W480_TABLES(W48088A);
#undef ZOR_FLASH32_W480_TABLES

// K306.25A shares the flat-type section layout but needs no options template, since
// kK30625AOptions above is already concrete.
constexpr auto kK30625ASections =
    FlatTypeSections<CZORInternalMemorySectionInfo_K30625A_FLASH, CZORInternalMemorySectionInfo_K30625A_FLASH_INFO,
                     CZORInternalMemorySectionInfo_K30625A_FLAT>(true);
// Broadcast sections take the broadcast behaviour classes and are built non-readable.
constexpr auto kK30625ABroadcastSections =
    FlatTypeSections<CZORInternalMemorySectionInfo_K30625A_Broadcast_FLASH,
                     CZORInternalMemorySectionInfo_K30625A_Broadcast_FLASH_INFO,
                     CZORInternalMemorySectionInfo_K30625A_Broadcast_FLAT>(false);
// Id 3 is K306.25A's set_mem_passwords_id.
constexpr auto kK30625ABroadcastOptions =
    BroadcastOptions<CZORInternalConfigOptionInfo_K30625A_Broadcast_SetMemPasswords>(3);

// W491.32A uses its own three-section layout in place of the flat views.
constexpr auto kW49132ASections =
    W49132ASections<CZORInternalMemorySectionInfo_W49132A_FLASH, CZORInternalMemorySectionInfo_W49132A_FLASH_INFO,
                    CZORInternalMemorySectionInfo_W49132A_EEPROM>(true);
// Same layout as the dedicated table, but with the broadcast classes and non-readable.
constexpr auto kW49132ABroadcastSections =
    W49132ASections<CZORInternalMemorySectionInfo_W49132A_Broadcast_FLASH,
                    CZORInternalMemorySectionInfo_W49132A_Broadcast_FLASH_INFO,
                    CZORInternalMemorySectionInfo_W49132A_Broadcast_EEPROM>(false);
// Id 13 is W491.32A's set_mem_passwords_id.
constexpr auto kW49132ABroadcastOptions =
    BroadcastOptions<CZORInternalConfigOptionInfo_W49132A_Broadcast_SetMemPasswords>(13);

// The dedicated and the broadcast description of a type: names, parameters, behaviour, tables.
template <class Parameters, class Behaviour>
constexpr ZORDeviceTypeSpec TypeSpec(const char* type_name, const char* display_name,
                                     std::span<const ZORSectionSpec> sections, std::span<const ZOROptionSpec> options) {
  // Stores the addresses of ZORMakeParameterSet<Parameters> and ZORMakeDeviceBehaviour<Behaviour>
  // rather than objects, and every type offers the same four kBaudrates.
  return {.type_name = type_name,
          .display_name = display_name,
          .parameter_set = &ZORMakeParameterSet<Parameters>,
          .behaviour = &ZORMakeDeviceBehaviour<Behaviour>,
          .baudrates = kBaudrates,
          .sections = sections,
          .options = options};
}

}  // namespace

// Each expansion defines four constructors: the two parameter sets from their lists, and the
// dedicated device info, which passes the broadcast partner it is given on to
// CZORDedicatedDeviceInfo. The fourth is the broadcast device info, whose names come from literal
// concatenation, e.g. "W480.87A_BCAST" and "W480.87A (Broadcast)". The macro relies on
// k##D##Sections, k##D##BroadcastSections and k##D##BroadcastOptions being defined above.
#define ZOR_FLASH32_TYPE(D, NAME, OPTIONS, PARAMETERS, BROADCAST_PARAMETERS)                                       \
  CZORParameterSet_##D::CZORParameterSet_##D() : CZORParameterSet(PARAMETERS) {}                                   \
  CZORParameterSet_##D##_Broadcast::CZORParameterSet_##D##_Broadcast() : CZORParameterSet(BROADCAST_PARAMETERS) {} \
  CZORDeviceInfo_##D::CZORDeviceInfo_##D(CZORDeviceInfo* broadcast)                                                \
      : CZORDedicatedDeviceInfo(                                                                                   \
            TypeSpec<CZORParameterSet_##D, CZORInternalDeviceInfo_##D>(NAME, NAME, k##D##Sections, OPTIONS),       \
            broadcast) {}                                                                                          \
  CZORDeviceInfo_##D##_Broadcast::CZORDeviceInfo_##D##_Broadcast()                                                 \
      : CZORDeviceInfo(TypeSpec<CZORParameterSet_##D##_Broadcast, CZORInternalDeviceInfo_##D##_Broadcast>(         \
            NAME "_BCAST", NAME " (Broadcast)", k##D##BroadcastSections, k##D##BroadcastOptions)) {}

// W480.88A reuses W480.87A's parameter lists but has its own options, and only W491.32A takes a
// different broadcast parameter list. Dedicated types use one name as both type and display name.
ZOR_FLASH32_TYPE(W48087A, "W480.87A", kW48087AOptions, kW48087AParameters, kFlatBroadcastParameters)
ZOR_FLASH32_TYPE(W48088A, "W480.88A", kW48088AOptions, kW48087AParameters, kFlatBroadcastParameters)
ZOR_FLASH32_TYPE(K30625A, "K306.25A", kK30625AOptions, kK30625AParameters, kFlatBroadcastParameters)
ZOR_FLASH32_TYPE(W49132A, "W491.32A", kW49132AOptions, kW49132AParameters, kW49132ABroadcastParameters)
#undef ZOR_FLASH32_TYPE
