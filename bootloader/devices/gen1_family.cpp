/*
 * Builds the constant tables for the generation-1 device types: for each one a list of section
 * specs (size, CPU address, page geometry), option specs and, for some, parameter specs, plus
 * matching facts rows exported as kZORGen1Facts* constants. A type's facts rows repeat the section
 * ids of its section specs and follow the order of its option specs, so both lists must change
 * together. Each CZORDeviceInfo_* constructor wraps its tables through Spec(), which adds the
 * behaviour factory and, if a parameter set class is given, its factory. Broadcast partners keep
 * only the programmable memories, offer one rate and no options, and carry no-check and soak
 * parameters.
 */
#include "bootloader/devices/gen1_family.h"

#include <array>
#include <span>
#include <type_traits>

#include "bootloader/core/device_constants.h"
#include "bootloader/core/zor_types.h"

namespace {

// ---- Shared numbers -------------------------------------------------------------------------------

constexpr uint64_t kMs = 1000;  // waits are microseconds

// Area codes go into the facts rows' read_area. The write_area values given to SFR8Bit and
// SFR48063 (0, 1, 2) are separate small numbers, not these codes.
constexpr uint8_t kAreaSFR = 0;
constexpr uint8_t kAreaEEPROM = 1;  // also the FTP
constexpr uint8_t kAreaFlash = 2;   // also ROM and OTP
constexpr uint8_t kAreaSSFR = 4;    // also SSFR1
constexpr uint8_t kAreaSecond = 5;  // FLASH_EE, SSFR2
// Command bytes stored in program_command and erase_command. The FLASH_EE row of the 32 KB types
// uses 0x41 and 0x81 instead.
constexpr uint8_t kProgram = 0x40;
constexpr uint8_t kErase = 0x80;

// Option type codes as the application prints them.
constexpr int32_t kOptTimeWindow = 2;
constexpr int32_t kOptNAD = 3;
constexpr int32_t kOptNewNAD = 4;
constexpr int32_t kOptSerial = 5;
constexpr int32_t kOptVersion = 6;
constexpr int32_t kOptBool = 7;
constexpr int32_t kOptFBLPin = 8;
constexpr int32_t kOptAppCheckMode = 9;
constexpr int32_t kOptProtectLevel = 10;
// Type code of 480.63's FTP_KEY option. 475.28 writes its own codes as literal numbers in
// kOptionsK47528.
constexpr int32_t kOptFTPKey = 34;


// Shared by FlashNoCheck(), so every flash broadcast parameter set shows the same text.
constexpr const char kFlashNoCheckText[] = "Disables checks after FLASH erasure and programming actions.";
constexpr const char kSoakText[] = "Specifies the expected maximum number of soak-pulses needed for programming a cell.";

// The name must equal the string that WithNoCheck stores in the broadcast facts rows. In the shown
// code, that string is the only tie between a facts row and this parameter.
constexpr ZORParameterSpec FlashNoCheck() {
  return {.kind = ZORParameterKind::Bool,
          .name = "FlashNoCheck",
          .description = kFlashNoCheckText,
          .level = ZOR_PL_ADVANCED,
          .default_bool = false};
}
// minimum is 3 for dedicated types and 0 for broadcast partners. The default of 3 lies inside both
// ranges. The same name and bounds are repeated in the facts rows' soak field (OTP48063,
// OTP47528), so keep the two in step.
constexpr ZORParameterSpec SoakCount(int32_t minimum) {
  return {.kind = ZORParameterKind::RangedNumber,
          .name = "OTPSoakCount",
          .description = kSoakText,
          .value_mode = ZOR_PVM_ALLOWED_LISTED,
          .level = ZOR_PL_ADVANCED,
          .default_number = 3,
          .minimum = minimum,
          .maximum = 10};
}
// Unlike FlashNoCheck(), this sets no default_bool, so the default comes from the struct's own
// initialisation.
constexpr ZORParameterSpec NoCheck(const char* name, const char* description) {
  return {.kind = ZORParameterKind::Bool, .name = name, .description = description, .level = ZOR_PL_ADVANCED};
}

// ---- 8-bit types ----------------------------------------------------------------------------------

constexpr int32_t kRates8Bit[] = {9600, 19200, 57600, 115200, 125000};
// The only rate offered by any broadcast description. Each divider table used by a broadcast facts
// row has a 19200 entry.
constexpr int32_t kRatesBroadcast[] = {19200};
// 32 MHz and (474.80) 16 MHz divided by the rate.
constexpr ZORBaudrateDivider kDividers32MHz[] = {{9600, 3333}, {19200, 1666}, {57600, 555}, {115200, 277}, {125000, 256}};
// Half of the 32 MHz values, also truncated: 19200 gives 833 and 115200 gives 138.
constexpr ZORBaudrateDivider kDividers16MHz[] = {{9600, 1666}, {19200, 833}, {57600, 277}, {115200, 138}, {125000, 128}};
constexpr ZORBaudrateDivider kDividersK48061Broadcast[] = {{19200, 1666}};
// 859.14's broadcast divider for 19200. It is not the 1666 of the 32 MHz table that the dedicated
// 859.14 uses.
constexpr ZORBaudrateDivider kDividersK85914Broadcast[] = {{19200, 2500}};

// Section rows of an 8-bit type: FLASH (or ROM) of the given geometry, EEPROM, SFR, SSFR.
struct EightBitLayout {
  // Bytes of FLASH. It is 0 only for 278.42, whose section list is built without FlashSpec, so
  // that zero is never turned into page geometry.
  uint32_t flash_size;
  // Start of FLASH in the CPU space. Both layouts end at 0x10000: 0xE000 + 8192 and 0xD000 +
  // 12288.
  uint32_t flash_cpu;
  // 128 bytes, or 64 for 474.80. EEPROMSpec erases in 64-byte pages, so a size below 64 would give
  // zero erase pages.
  uint32_t eeprom_size;
  // The EEPROM, SFR and SSFR get ids first_id, first_id + 1 and first_id + 2.
  uint32_t first_id;  // 278.42 starts at 0 with the EEPROM
};

// Erases the whole FLASH as one page (bulk) and writes 64-byte pages: 8192 / 64 = 128 pages, 12288
// / 64 = 192. Reads are byte-wise when readable; broadcast partners pass false and get an empty
// read geometry. flash_size must be a multiple of 64 or the last bytes get no write page.
template <class Flash>
constexpr ZORSectionSpec FlashSpec(const EightBitLayout& l, bool readable) {
  return {.type = ZOR_MST_FLASH,
          .name = "FLASH",
          .size = l.flash_size,
          .fill_byte = 0x83,
          .check_type = 2,
          .id = 0,
          .behaviour = &ZORMakeSectionBehaviour<Flash>,
          .mapped_in_cpu = true,
          .cpu_address = l.flash_cpu,
          .bulk_erasable = true,
          .erase = ZORPages(1, l.flash_size),
          .write = ZORPages(l.flash_size / 64, 64),
          .read = readable ? ZORPages(l.flash_size, 1) : ZORPageGeometry{}};
}

// Every 8-bit EEPROM sits at 0x0300. It erases in 64-byte pages (128 gives 2 pages, 64 gives 1)
// and reads and writes single bytes.
template <class EEPROM>
constexpr ZORSectionSpec EEPROMSpec(const EightBitLayout& l) {
  return {.type = ZOR_MST_EEPROM,
          .name = "EEPROM",
          .size = l.eeprom_size,
          .fill_byte = 0xFF,
          .check_type = 2,
          .id = l.first_id,
          .behaviour = &ZORMakeSectionBehaviour<EEPROM>,
          .mapped_in_cpu = true,
          .cpu_address = 0x0300,
          .erase = ZORPages(l.eeprom_size / 64, 64),
          .write = ZORPages(l.eeprom_size, 1),
          .read = ZORPages(l.eeprom_size, 1)};
}

// Register windows have no erase geometry, fill with 0 and use check_type 1, where the memories
// use 2.
template <class SFR>
constexpr ZORSectionSpec SFRSpec(const char* name, uint32_t id, uint32_t size, uint32_t cpu) {
  return {.type = ZOR_MST_SFR,
          .name = name,
          .size = size,
          .fill_byte = 0x00,
          .check_type = 1,
          .id = id,
          .behaviour = &ZORMakeSectionBehaviour<SFR>,
          .mapped_in_cpu = true,
          .cpu_address = cpu,
          .write = ZORPages(size, 1),
          .read = ZORPages(size, 1)};
}

// The order is FLASH, EEPROM, SFR, SSFR with ids 0, first_id, first_id + 1, first_id + 2. For k8K
// that is 0..3, which matches the kRows* facts arrays. SFR is 48 bytes at 0x0000 and SSFR 32 bytes
// at 0x0400.
template <class Flash, class EEPROM, class SFR>
constexpr std::array<ZORSectionSpec, 4> EightBitSections(const EightBitLayout& l) {
  return {FlashSpec<Flash>(l, true), EEPROMSpec<EEPROM>(l), SFRSpec<SFR>("SFR", l.first_id + 1, 48, 0x0000),
          SFRSpec<SFR>("SSFR", l.first_id + 2, 32, 0x0400)};
}

// new_nad switches option 1 from INIT_NAD (code 3) to NEW_NAD (code 4). It is true only for
// 474.80, whose facts rows use kNewNAD to match.
template <class Option>
constexpr std::array<ZOROptionSpec, 2> EightBitOptions(bool new_nad) {
  return {{{.type = kOptTimeWindow,
            .name = "TIME_WINDOW",
            .id = 0,
            .behaviour = &ZORMakeOptionBehaviour<Option>,
            .size = 1,
            .writable = true,
            .readable = true},
           {.type = new_nad ? kOptNewNAD : kOptNAD,
            .name = new_nad ? "NEW_NAD" : "INIT_NAD",
            .id = 1,
            .behaviour = &ZORMakeOptionBehaviour<Option>,
            .size = 1,
            .writable = true,
            .readable = true}}};
}

constexpr EightBitLayout k8K{.flash_size = 8192, .flash_cpu = 0xE000, .eeprom_size = 128, .first_id = 1};
// The 64-byte EEPROM layout of 474.80.
constexpr EightBitLayout k8KSmallEEPROM{.flash_size = 8192, .flash_cpu = 0xE000, .eeprom_size = 64, .first_id = 1};
// The 12 KB FLASH of 859.14 starts lower, at 0xD000, so it still ends at 0x10000.
constexpr EightBitLayout k12K{.flash_size = 12288, .flash_cpu = 0xD000, .eeprom_size = 128, .first_id = 1};
// Only its EEPROM fields are used: EEPROM at id 0, then SFR 1 and SSFR 2.
constexpr EightBitLayout k278_42{.flash_size = 0, .flash_cpu = 0, .eeprom_size = 128, .first_id = 0};

// Facts rows of the 8-bit types.
constexpr ZORGen1SectionFacts Flash8Bit(uint8_t selector, uint64_t erase_wait) {
  // Bulk erase through bulk_selector with mask 0xFFFF. Waits are in microseconds, so an erase_wait
  // of 33 * kMs is 33000. The status and block waits are fixed at 100 ms and 10 ms for every 8-bit
  // flash.
  return {.section_id = 0,
          .memory = ZORGen1Memory::kFlash,
          .read_area = kAreaFlash,
          .program_command = kProgram,
          .erase_command = kErase,
          .bulk_erase = true,
          .bulk_selector = selector,
          .bulk_mask = 0xFFFF,
          .erase_wait_us = erase_wait,
          .status_wait_us = 100 * kMs,
          .block_wait_us = 10 * kMs};
}
constexpr ZORGen1SectionFacts EEPROM8Bit(uint32_t id) {
  // An EEPROM row names no commands or waits, only the read area and the setup byte.
  return {.section_id = id,
          .memory = ZORGen1Memory::kEEPROM,
          .read_area = kAreaEEPROM,
          .setup_byte = kZORV1EEPROMSetupByte};
}
constexpr ZORGen1SectionFacts SFR8Bit(uint32_t id, uint8_t read_area, uint8_t write_area) {
  return {.section_id = id, .memory = ZORGen1Memory::kSFR, .read_area = read_area, .write_area = write_area};
}
// Makes the 10 ms block wait adjustable through the parameter named FlashProgDelay. Its bounds of
// 10..10000 match kParametersK48061, whose default of 10 equals the row's block_wait_us.
constexpr ZORGen1SectionFacts FlashProgDelay(ZORGen1SectionFacts row) {
  row.block_wait_parameter = "FlashProgDelay";
  row.block_wait_minimum = 10;
  row.block_wait_maximum = 10000;
  return row;
}
// Takes the row by value and returns a copy, so shared rows such as kFlash32K stay unchanged.
constexpr ZORGen1SectionFacts WithNoCheck(ZORGen1SectionFacts row, const char* parameter) {
  row.no_check_parameter = parameter;
  return row;
}

// Ids 0..3 line up with kSectionsK27841 (FLASH, EEPROM, SFR, SSFR).
constexpr ZORGen1SectionFacts kRowsK27841[] = {Flash8Bit(2, 33 * kMs), EEPROM8Bit(1), SFR8Bit(2, kAreaSFR, 0),
                                               SFR8Bit(3, kAreaSSFR, 1)};
// 278.42 has no FLASH, so its ids start at 0 with the EEPROM, as in kSectionsK27842.
constexpr ZORGen1SectionFacts kRowsK27842[] = {EEPROM8Bit(0), SFR8Bit(1, kAreaSFR, 0), SFR8Bit(2, kAreaSSFR, 1)};
// Same as 278.41 apart from bulk_selector 3.
constexpr ZORGen1SectionFacts kRowsK47480[] = {Flash8Bit(3, 33 * kMs), EEPROM8Bit(1), SFR8Bit(2, kAreaSFR, 0),
                                               SFR8Bit(3, kAreaSSFR, 1)};
constexpr ZORGen1SectionFacts kRowsK48061[] = {FlashProgDelay(Flash8Bit(2, 33 * kMs)), EEPROM8Bit(1),
                                               SFR8Bit(2, kAreaSFR, 0), SFR8Bit(3, kAreaSSFR, 1)};
// A broadcast partner has only the FLASH row, with the FlashNoCheck switch and no FlashProgDelay.
constexpr ZORGen1SectionFacts kRowsK48061Broadcast[] = {WithNoCheck(Flash8Bit(2, 33 * kMs), "FlashNoCheck")};
// The ROM row sets no program or erase command, matching the read-only geometry in
// kSectionsK48075.
constexpr ZORGen1SectionFacts kRowsK48075[] = {
    {.section_id = 0, .memory = ZORGen1Memory::kFlash, .read_area = kAreaFlash},  // ROM: read only
    EEPROM8Bit(1), SFR8Bit(2, kAreaSFR, 0), SFR8Bit(3, kAreaSSFR, 1)};
// 859.14 waits 600 ms after an erase instead of 33 ms.
constexpr ZORGen1SectionFacts kRowsK85914[] = {Flash8Bit(2, 600 * kMs), EEPROM8Bit(1), SFR8Bit(2, kAreaSFR, 0),
                                               SFR8Bit(3, kAreaSSFR, 1)};
constexpr ZORGen1SectionFacts kRowsK85914Broadcast[] = {WithNoCheck(Flash8Bit(2, 600 * kMs), "FlashNoCheck")};

// Option ids 0 and 1 in the order EightBitOptions registers them.
constexpr ZORGen1OptionFacts kOptionRows8Bit[] = {{.option_id = 0, .kind = ZORGen1Option::kTimeWindow},
                                                  {.option_id = 1, .kind = ZORGen1Option::kInitialNAD}};
// kNewNAD pairs with EightBitOptions(true) for 474.80.
constexpr ZORGen1OptionFacts kOptionRowsK47480[] = {{.option_id = 0, .kind = ZORGen1Option::kTimeWindow},
                                                    {.option_id = 1, .kind = ZORGen1Option::kNewNAD}};

const auto kSectionsK27841 = EightBitSections<CZORInternalMemorySectionInfo_K27841_Flash,
                                              CZORInternalMemorySectionInfo_K27841_EEPROM,
                                              CZORInternalMemorySectionInfo_K27841_SFR>(k8K);
// Built by hand because FlashSpec has no use for k278_42's zero FLASH. The ids 0, 1, 2 must match
// kRowsK27842.
const std::array<ZORSectionSpec, 3> kSectionsK27842 = {
    EEPROMSpec<CZORInternalMemorySectionInfo_K27842_EEPROM>(k278_42),
    SFRSpec<CZORInternalMemorySectionInfo_K27842_SFR>("SFR", 1, 48, 0x0000),
    SFRSpec<CZORInternalMemorySectionInfo_K27842_SFR>("SSFR", 2, 32, 0x0400)};
// Uses the 64-byte EEPROM layout.
const auto kSectionsK47480 = EightBitSections<CZORInternalMemorySectionInfo_K47480_Flash,
                                              CZORInternalMemorySectionInfo_K47480_EEPROM,
                                              CZORInternalMemorySectionInfo_K47480_SFR>(k8KSmallEEPROM);
const auto kSectionsK48061 = EightBitSections<CZORInternalMemorySectionInfo_K48061_Flash,
                                              CZORInternalMemorySectionInfo_K48061_EEPROM,
                                              CZORInternalMemorySectionInfo_K48061_SFR>(k8K);
// Only the FLASH, not readable, matching the single row of kRowsK48061Broadcast.
const std::array<ZORSectionSpec, 1> kSectionsK48061Broadcast = {
    FlashSpec<CZORInternalMemorySectionInfo_K48061_Broadcast_Flash>(k8K, false)};
// The ROM has only a read geometry. The EEPROM comes from k8K (id 1, 128 bytes), and the SFR ids 2
// and 3 are given explicitly because there is no FlashSpec.
const std::array<ZORSectionSpec, 4> kSectionsK48075 = {
    ZORSectionSpec{.type = ZOR_MST_ROM,
                   .name = "ROM",
                   .size = 8192,
                   .fill_byte = 0x83,
                   .check_type = 2,
                   .id = 0,
                   .behaviour = &ZORMakeSectionBehaviour<CZORInternalMemorySectionInfo_K48075_ROM>,
                   .mapped_in_cpu = true,
                   .cpu_address = 0xE000,
                   .read = ZORPages(8192, 1)},
    EEPROMSpec<CZORInternalMemorySectionInfo_K48075_EEPROM>(k8K),
    SFRSpec<CZORInternalMemorySectionInfo_K48075_SFR>("SFR", 2, 48, 0x0000),
    SFRSpec<CZORInternalMemorySectionInfo_K48075_SFR>("SSFR", 3, 32, 0x0400)};
const auto kSectionsK85914 = EightBitSections<CZORInternalMemorySectionInfo_K85914_Flash,
                                              CZORInternalMemorySectionInfo_K85914_EEPROM,
                                              CZORInternalMemorySectionInfo_K85914_SFR>(k12K);
const std::array<ZORSectionSpec, 1> kSectionsK85914Broadcast = {
    FlashSpec<CZORInternalMemorySectionInfo_K85914_Broadcast_Flash>(k12K, false)};

const auto kOptionsK27841 = EightBitOptions<CZORInternalConfigOptionInfo_K27841>(false);
const auto kOptionsK27842 = EightBitOptions<CZORInternalConfigOptionInfo_K27842>(false);
// The one type that gets NEW_NAD.
const auto kOptionsK47480 = EightBitOptions<CZORInternalConfigOptionInfo_K47480>(true);
const auto kOptionsK48061 = EightBitOptions<CZORInternalConfigOptionInfo_K48061>(false);
const auto kOptionsK48075 = EightBitOptions<CZORInternalConfigOptionInfo_K48075>(false);
const auto kOptionsK85914 = EightBitOptions<CZORInternalConfigOptionInfo_K85914>(false);

// The bounds repeat those that FlashProgDelay() puts into 480.61's facts row.
constexpr ZORParameterSpec kParametersK48061[] = {
    {.kind = ZORParameterKind::RangedNumber,
     .name = "FlashProgDelay",
     .description = "Specifies the wait duration in ms after each FLASH programming message.",
     .value_mode = ZOR_PVM_FREE,
     .level = ZOR_PL_ADVANCED,
     .default_number = 10,
     .minimum = 10,
     .maximum = 10000}};
// Shared by the four flash broadcast parameter sets.
constexpr ZORParameterSpec kParametersFlashBroadcast[] = {FlashNoCheck()};

// ---- 32 KB flash types ----------------------------------------------------------------------------

constexpr int32_t kRates32K[] = {19200, 57600, 115200};
// Used by 467.02 and 474.50 and by their broadcast partners, whose only rate, 19200, is the first
// entry.
constexpr ZORBaudrateDivider kDividers32K[] = {{19200, 2499}, {57600, 832}, {115200, 417}};

constexpr ZORGen1SectionFacts Flash32K(uint32_t id, uint8_t area, uint8_t program, uint8_t erase, bool bulk) {
  // 32 KB flash erases pages by mask: bulk_selector 1, bulk_mask 0 and a 50 ms erase wait. bulk
  // selects whether whole-area erase is allowed.
  return {.section_id = id,
          .memory = ZORGen1Memory::kFlash,
          .read_area = area,
          .program_command = program,
          .erase_command = erase,
          .bulk_erase = bulk,
          .bulk_selector = 1,
          .bulk_mask = 0x0000,
          .page_erase_by_mask = true,
          .erase_wait_us = 50 * kMs,
          .status_wait_us = 100 * kMs,
          .block_wait_us = 10 * kMs};
}
constexpr ZORGen1SectionFacts kFlash32K = Flash32K(0, kAreaFlash, kProgram, kErase, true);
// FLASH_EE reads area 5, uses its own command bytes and cannot be bulk erased, which matches
// bulk=false in its section spec.
constexpr ZORGen1SectionFacts kFlashEE = Flash32K(1, kAreaSecond, 0x41, 0x81, false);
constexpr ZORGen1SectionFacts SFRWords(uint32_t id) {
  // kSFRWords goes with SFR32KSpec's 2-byte pages.
  return {.section_id = id, .memory = ZORGen1Memory::kSFRWords, .read_area = kAreaSFR, .write_area = 0};
}

// Ids 0, 1, 2 match kSectionsK46702. The broadcast rows drop the SFR and put a no-check switch on
// both flash areas.
constexpr ZORGen1SectionFacts kRowsK46702[] = {kFlash32K, kFlashEE, SFRWords(2)};
constexpr ZORGen1SectionFacts kRowsK46702Broadcast[] = {WithNoCheck(kFlash32K, "FlashNoCheck"),
                                                        WithNoCheck(kFlashEE, "FlashNoCheck")};
// 474.50 has no FLASH_EE, so its SFR moves to id 1.
constexpr ZORGen1SectionFacts kRowsK47450[] = {kFlash32K, SFRWords(1)};
constexpr ZORGen1SectionFacts kRowsK47450Broadcast[] = {WithNoCheck(kFlash32K, "FlashNoCheck")};

template <class Behaviour>
constexpr ZORSectionSpec Flash32KSpec(const char* name, uint32_t id, uint32_t pages, uint32_t cpu, bool bulk,
                                      bool readable) {
  // The size is pages * 512, with 512-byte pages for erase, write and read. FLASH: 64 pages =
  // 32768 bytes from 0x8000 up to 0x10000. FLASH_EE: 44 pages = 22528 bytes from 0x2800, ending at
  // 0x8000 just where FLASH begins.
  return {.type = ZOR_MST_FLASH,
          .name = name,
          .size = pages * 512,
          .fill_byte = 0xFF,
          .check_type = 2,
          .id = id,
          .behaviour = &ZORMakeSectionBehaviour<Behaviour>,
          .mapped_in_cpu = true,
          .cpu_address = cpu,
          .bulk_erasable = bulk,
          .erase = ZORPages(pages, 512),
          .write = ZORPages(pages, 512),
          .read = readable ? ZORPages(pages, 512) : ZORPageGeometry{}};
}
template <class Behaviour>
constexpr ZORSectionSpec SFR32KSpec(uint32_t id) {
  // 1600 bytes at 0x0040, read and written as 800 pages of 2 bytes.
  return {.type = ZOR_MST_SFR,
          .name = "SFR",
          .size = 1600,
          .fill_byte = 0x00,
          .check_type = 1,
          .id = id,
          .behaviour = &ZORMakeSectionBehaviour<Behaviour>,
          .mapped_in_cpu = true,
          .cpu_address = 0x0040,
          .write = ZORPages(800, 2),
          .read = ZORPages(800, 2)};
}

const std::array<ZORSectionSpec, 3> kSectionsK46702 = {
    Flash32KSpec<CZORInternalMemorySectionInfo_K46702_Flash>("FLASH", 0, 64, 0x8000, true, true),
    Flash32KSpec<CZORInternalMemorySectionInfo_K46702_Flash>("FLASH_EE", 1, 44, 0x2800, false, true),
    SFR32KSpec<CZORInternalMemorySectionInfo_K46702_SFR>(2)};
// Broadcast sections are not readable, so they get an empty read geometry.
const std::array<ZORSectionSpec, 2> kSectionsK46702Broadcast = {
    Flash32KSpec<CZORIntMSInfo_K46702_Broadcast_Flash>("FLASH", 0, 64, 0x8000, true, false),
    Flash32KSpec<CZORIntMSInfo_K46702_Broadcast_Flash>("FLASH_EE", 1, 44, 0x2800, false, false)};
const std::array<ZORSectionSpec, 2> kSectionsK47450 = {
    Flash32KSpec<CZORInternalMemorySectionInfo_K47450_Flash>("FLASH", 0, 64, 0x8000, true, true),
    SFR32KSpec<CZORInternalMemorySectionInfo_K47450_SFR>(1)};
const std::array<ZORSectionSpec, 1> kSectionsK47450Broadcast = {
    Flash32KSpec<CZORIntMSInfo_K47450_Broadcast_Flash>("FLASH", 0, 64, 0x8000, true, false)};

template <class Option>
constexpr ZOROptionSpec Opt(int32_t type, const char* name, uint32_t id, int32_t size, bool writable, bool readable) {
  return {.type = type,
          .name = name,
          .id = id,
          .behaviour = &ZORMakeOptionBehaviour<Option>,
          .size = size,
          .writable = writable,
          .readable = readable};
}

using OptK46702 = CZORInternalConfigOptionInfo_K46702;
// DEV_SERIAL (id 4) comes before VERSION (id 3). kOptionRowsK46702 lists them in the same order,
// so reordering one list means reordering the other. Both are read-only.
const std::array<ZOROptionSpec, 5> kOptionsK46702 = {
    Opt<OptK46702>(kOptTimeWindow, "TIME_WINDOW", 0, 1, true, true),
    Opt<OptK46702>(kOptNAD, "INIT_NAD", 1, 1, true, true),
    Opt<OptK46702>(kOptSerial, "SERIAL", 2, 4, true, true),
    Opt<OptK46702>(kOptSerial, "DEV_SERIAL", 4, 4, false, true),
    Opt<OptK46702>(kOptVersion, "VERSION", 3, 8, false, true)};
constexpr ZORGen1OptionFacts kOptionRowsK46702[] = {{.option_id = 0, .kind = ZORGen1Option::kTimeWindow},
                                                    {.option_id = 1, .kind = ZORGen1Option::kInitialNAD},
                                                    {.option_id = 2, .kind = ZORGen1Option::kSerial},
                                                    {.option_id = 4, .kind = ZORGen1Option::kDeviceSerial},
                                                    {.option_id = 3, .kind = ZORGen1Option::kVersion}};

using OptK47450 = CZORInternalConfigOptionInfo_K47450;
// FBL_PIN comes before APP_CHECK_MODE although its id is higher.
const std::array<ZOROptionSpec, 14> kOptionsK47450 = {
    Opt<OptK47450>(kOptVersion, "VERSION", 0, 8, false, true),
    Opt<OptK47450>(kOptSerial, "SERIAL", 1, 4, true, true),
    Opt<OptK47450>(kOptSerial, "DEV_SERIAL", 2, 4, false, true),
    Opt<OptK47450>(kOptTimeWindow, "TIME_WINDOW", 3, 1, true, true),
    Opt<OptK47450>(kOptNAD, "INIT_NAD", 4, 1, true, true),
    Opt<OptK47450>(kOptBool, "DISABLE_FLASH_READ", 5, 1, true, true),
    Opt<OptK47450>(kOptBool, "DISABLE_FLASH_WRITE", 6, 1, true, true),
    Opt<OptK47450>(kOptBool, "DISABLE_SFR_ACCESS", 7, 1, true, true),
    Opt<OptK47450>(kOptBool, "DISABLE_JTAG", 8, 1, true, true),
    Opt<OptK47450>(kOptFBLPin, "FBL_PIN", 10, 2, true, true),
    Opt<OptK47450>(kOptAppCheckMode, "APP_CHECK_MODE", 9, 1, true, true),
    Opt<OptK47450>(kOptProtectLevel, "PROTECT_LEVEL", 11, 1, true, true),
    Opt<OptK47450>(kOptBool, "CRC_COOKIE", 12, 1, true, false),
    Opt<OptK47450>(kOptBool, "DEFAULTS", 13, 1, true, false)};
// Rows follow kOptionsK47450 entry by entry, including FBL_PIN before APP_CHECK_MODE. The four
// DISABLE_* flags pass their item values as given.
constexpr ZORGen1OptionFacts kOptionRowsK47450[] = {
    {.option_id = 0, .kind = ZORGen1Option::kVersion},
    {.option_id = 1, .kind = ZORGen1Option::kSerial},
    {.option_id = 2, .kind = ZORGen1Option::kDeviceSerial},
    {.option_id = 3, .kind = ZORGen1Option::kTimeWindow},
    {.option_id = 4, .kind = ZORGen1Option::kInitialNAD},
    {.option_id = 5, .kind = ZORGen1Option::kFlag, .item = 14},
    {.option_id = 6, .kind = ZORGen1Option::kFlag, .item = 32},
    {.option_id = 7, .kind = ZORGen1Option::kFlag, .item = 31},
    {.option_id = 8, .kind = ZORGen1Option::kFlag, .item = 30},
    {.option_id = 10, .kind = ZORGen1Option::kFBLPin},
    {.option_id = 9, .kind = ZORGen1Option::kAppCheckMode},
    {.option_id = 11, .kind = ZORGen1Option::kProtectLevel},
    {.option_id = 12, .kind = ZORGen1Option::kCRCCookie},
    {.option_id = 13, .kind = ZORGen1Option::kDefaults}};

// ---- OTP types ------------------------------------------------------------------------------------

constexpr ZORBaudrateDivider kDividers48MHz[] = {{9600, 5000}, {19200, 2500}, {57600, 833}, {115200, 416}, {125000, 384}};
// The 480.63 and 475.28 broadcast partners share this single entry. Their dedicated types use
// kDividers48MHz, whose values are 48,000,000 divided by the rate and truncated: 57600 gives
// 833.33, so 833.
constexpr ZORBaudrateDivider kDividersOTPBroadcast[] = {{19200, 1666}};

constexpr ZORGen1SectionFacts OTP48063(bool broadcast) {
  // OTP has a program command but no erase command. Only the broadcast row names OTPNoCheck, which
  // matches kParametersK48063 lacking that switch. single_page_is_range is also set on every other
  // 480.63 row.
  return {.section_id = 0,
          .memory = ZORGen1Memory::kFlash,
          .read_area = kAreaFlash,
          .program_command = kProgram,
          .no_check_parameter = broadcast ? "OTPNoCheck" : nullptr,
          .soak = {.parameter = "OTPSoakCount", .minimum = broadcast ? 0u : 3u, .maximum = 10, .registers = true},
          .single_page_is_range = true};
}
constexpr ZORGen1SectionFacts SFR48063(uint32_t id, uint8_t read_area, uint8_t write_area) {
  // Copies the 8-bit SFR row and adds single_page_is_range, as every 480.63 row has.
  ZORGen1SectionFacts row = SFR8Bit(id, read_area, write_area);
  row.single_page_is_range = true;
  return row;
}
// Ids 0..4 match kSectionsK48063: OTP, FTP, FSFR, SSFR1, SSFR2. SSFR2 reads area 5 and writes 2.
constexpr ZORGen1SectionFacts kRowsK48063[] = {
    OTP48063(false),
    {.section_id = 1,
     .memory = ZORGen1Memory::kFTP,
     .read_area = kAreaEEPROM,
     .setup_byte = kZORV1FTPSetupByte,
     .single_page_is_range = true},
    SFR48063(2, kAreaSFR, 0),
    SFR48063(3, kAreaSSFR, 1),
    SFR48063(4, kAreaSecond, 2)};
constexpr ZORGen1SectionFacts kRowsK48063Broadcast[] = {OTP48063(true)};

template <class Behaviour>
constexpr ZORSectionSpec OTP48063Spec(bool readable) {
  // 16384 bytes at 0xC000, up to 0x10000, written as 256 pages of 64. There is no erase geometry,
  // matching the row that has no erase command.
  return {.type = ZOR_MST_OTP,
          .name = "OTP",
          .size = 16384,
          .fill_byte = 0x83,
          .check_type = 2,
          .id = 0,
          .behaviour = &ZORMakeSectionBehaviour<Behaviour>,
          .mapped_in_cpu = true,
          .cpu_address = 0xC000,
          .write = ZORPages(256, 64),
          .read = readable ? ZORPages(256, 64) : ZORPageGeometry{}};
}
template <class Behaviour>
constexpr ZORSectionSpec Window(int32_t type, const char* name, uint32_t id, uint32_t size, uint32_t cpu,
                                uint32_t check) {
  // A byte-paged window with no erase. check is 2 for the FTP and 1 for the register windows.
  return {.type = type,
          .name = name,
          .size = size,
          .fill_byte = 0x00,
          .check_type = check,
          .id = id,
          .behaviour = &ZORMakeSectionBehaviour<Behaviour>,
          .mapped_in_cpu = true,
          .cpu_address = cpu,
          .write = ZORPages(size, 1),
          .read = ZORPages(size, 1)};
}

const std::array<ZORSectionSpec, 5> kSectionsK48063 = {
    OTP48063Spec<CZORInternalMemorySectionInfo_K48063_OTP>(true),
    Window<CZORInternalMemorySectionInfo_K48063_FTP>(ZOR_MST_FTP, "FTP", 1, 256, 0x500, 2),
    Window<CZORInternalMemorySectionInfo_K48063_SFR>(ZOR_MST_SFR, "FSFR", 2, 48, 0x0, 1),
    Window<CZORInternalMemorySectionInfo_K48063_SFR>(ZOR_MST_SFR, "SSFR1", 3, 181, 0x440, 1),
    Window<CZORInternalMemorySectionInfo_K48063_SFR>(ZOR_MST_SFR, "SSFR2", 4, 28, 0x700, 1)};
// The broadcast OTP cannot be read, so it is not described readable.
const std::array<ZORSectionSpec, 1> kSectionsK48063Broadcast = {
    OTP48063Spec<CZORInternalMemorySectionInfo_K48063_Broadcast_OTP>(false)};

using OptK48063 = CZORInternalConfigOptionInfo_K48063;
// kOptionRowsK48063 lists ids 0, 1, 2 in the same order.
const std::array<ZOROptionSpec, 3> kOptionsK48063 = {Opt<OptK48063>(kOptFTPKey, "FTP_KEY", 0, 2, true, true),
                                                     Opt<OptK48063>(kOptTimeWindow, "TIME_WINDOW", 1, 1, true, true),
                                                     Opt<OptK48063>(kOptNAD, "INIT_NAD", 2, 1, true, true)};
constexpr ZORGen1OptionFacts kOptionRowsK48063[] = {{.option_id = 0, .kind = ZORGen1Option::kFTPKey},
                                                    {.option_id = 1, .kind = ZORGen1Option::kTimeWindow},
                                                    {.option_id = 2, .kind = ZORGen1Option::kInitialNAD}};

constexpr ZORParameterSpec kParametersK48063[] = {SoakCount(3)};
// The broadcast set adds OTPNoCheck and lowers the soak minimum to 0, matching OTP48063(true).
constexpr ZORParameterSpec kParametersK48063Broadcast[] = {
    NoCheck("OTPNoCheck", "Disables checks after OTP erasure and programming actions."), SoakCount(0)};

// 475.28 on V1.1: reads and register writes by CPU address, programming by offset.
constexpr ZORGen1SectionFacts OTP47528(bool broadcast) {
  // bus_address equals the OTP section's cpu_address of 0x6000. Unlike OTP48063, OTPNoCheck is
  // named for the dedicated type too, and kParametersK47528 supplies it. The soak field does not
  // set registers.
  return {.section_id = 0,
          .memory = ZORGen1Memory::kOTP,
          .bus_address = 0x6000,
          .program_command = kProgram,
          .no_check_parameter = "OTPNoCheck",
          .soak = {.parameter = "OTPSoakCount", .minimum = broadcast ? 0u : 3u, .maximum = 10}};
}
// The MTP is addressed at 0x500, the same as its cpu_address, and waits 900 ms per block. It names
// no program command.
constexpr ZORGen1SectionFacts kMTP47528 = {.section_id = 1,
                                           .memory = ZORGen1Memory::kMTP,
                                           .bus_address = 0x500,
                                           .block_wait_us = 900 * kMs,
                                           .no_check_parameter = "MTPNoCheck"};
constexpr ZORGen1SectionFacts Data47528(uint32_t id, uint32_t address) {
  // Register windows wait 100 ms per block. Their bus addresses 0x0, 0x440 and 0x700 equal the
  // FSFR, SSFR1 and SSFR2 cpu addresses.
  return {.section_id = id, .memory = ZORGen1Memory::kData, .bus_address = address, .block_wait_us = 100 * kMs};
}
// Ids 0..4 match kSectionsK47528. The broadcast keeps only OTP and MTP.
constexpr ZORGen1SectionFacts kRowsK47528[] = {OTP47528(false), kMTP47528, Data47528(2, 0x0), Data47528(3, 0x440),
                                               Data47528(4, 0x700)};
constexpr ZORGen1SectionFacts kRowsK47528Broadcast[] = {OTP47528(true), kMTP47528};

template <class OTP, class MTP>
constexpr std::array<ZORSectionSpec, 2> Programmable47528(bool readable) {
  // Read geometry is byte-wise when readable and empty for the broadcast partner.
  const ZORPageGeometry otp_read = readable ? ZORPages(16384, 1) : ZORPageGeometry{};
  const ZORPageGeometry mtp_read = readable ? ZORPages(192, 1) : ZORPageGeometry{};
  // OTP: 16384 bytes written as 4096 pages of 4. MTP: 192 bytes written as 48 pages of 4. The MTP
  // is typed EEPROM but named MTP.
  return {{{.type = ZOR_MST_OTP,
            .name = "OTP",
            .size = 16384,
            .fill_byte = 0x00,
            .check_type = 2,
            .id = 0,
            .behaviour = &ZORMakeSectionBehaviour<OTP>,
            .mapped_in_cpu = true,
            .cpu_address = 0x6000,
            .write = ZORPages(4096, 4),
            .read = otp_read},
           {.type = ZOR_MST_EEPROM,
            .name = "MTP",
            .size = 192,
            .fill_byte = 0x00,
            .check_type = 2,
            .id = 1,
            .behaviour = &ZORMakeSectionBehaviour<MTP>,
            .mapped_in_cpu = true,
            .cpu_address = 0x500,
            .write = ZORPages(48, 4),
            .read = mtp_read}}};
}

const auto kProgrammableK47528 =
    Programmable47528<CZORInternalMemorySectionInfo_K47528_OTP, CZORInternalMemorySectionInfo_K47528_EEPROM>(true);
// The first two entries come from the shared builder. SSFR2 is 32 bytes here, against 28 on
// 480.63.
const std::array<ZORSectionSpec, 5> kSectionsK47528 = {
    kProgrammableK47528[0], kProgrammableK47528[1],
    Window<CZORInternalMemorySectionInfo_K47528_SFR>(ZOR_MST_SFR, "FSFR", 2, 48, 0x0, 1),
    Window<CZORInternalMemorySectionInfo_K47528_SFR>(ZOR_MST_SFR, "SSFR1", 3, 181, 0x440, 1),
    Window<CZORInternalMemorySectionInfo_K47528_SFR>(ZOR_MST_SFR, "SSFR2", 4, 32, 0x700, 1)};
const auto kSectionsK47528Broadcast =
    Programmable47528<CZORInternalMemorySectionInfo_K47528_Broadcast_OTP,
                      CZORInternalMemorySectionInfo_K47528_Broadcast_EEPROM>(false);

using OptK47528 = CZORInternalConfigOptionInfo_K47528;
// Registered in the order of their ids; "item" of the facts rows below.
const std::array<ZOROptionSpec, 18> kOptionsK47528 = {
    Opt<OptK47528>(87, "CONFIG", 0, 38, false, true),
    Opt<OptK47528>(90, "TIME_WINDOW", 1, 1, true, true),
    Opt<OptK47528>(74, "CMD_ID", 2, 1, true, true),
    Opt<OptK47528>(kOptNAD, "INIT_NAD", 3, 1, true, true),
    Opt<OptK47528>(75, "LINAA_TYPE", 4, 1, true, true),
    Opt<OptK47528>(76, "SCI_DIVIDER", 5, 2, false, true),
    Opt<OptK47528>(77, "SYSROM_CRC_AND_VERSION", 6, 4, false, true),
    Opt<OptK47528>(78, "SYSROM_IF_TABLE", 7, 3, false, true),
    Opt<OptK47528>(79, "FUNCLET_BUFFER_INFO", 8, 4, false, true),
    Opt<OptK47528>(80, "MTPPRG_KEY", 9, 2, true, true),
    Opt<OptK47528>(81, "MTPPRG_NOMINAL_MARGIN_CRC", 10, 4, false, true),
    Opt<OptK47528>(82, "MTPPRG_LIN_CRC", 11, 2, false, true),
    Opt<OptK47528>(83, "OTPPRG_WEAK_AND_LEAKY_CRC", 12, 4, false, true),
    Opt<OptK47528>(84, "OTPPRG_NOMINAL_AND_LIN_CRC", 13, 4, false, true),
    Opt<OptK47528>(85, "LINAA_THRESHOLDS", 14, 4, true, true),
    Opt<OptK47528>(86, "LINAA_IPU", 15, 1, true, true),
    Opt<CZORInternalConfigOptionInfo_K47528_CallProc>(88, "CALL_PROC", 16, 4, true, false),
    Opt<CZORInternalConfigOptionInfo_K47528_ResetNAd>(89, "RESET_NAD", 17, 0, true, false)};
constexpr ZORGen1OptionFacts Item(uint32_t id, uint8_t item) {
  // Builds a plain item row whose item index is passed through unchanged.
  return {.option_id = id, .kind = ZORGen1Option::kItem, .item = item};
}
// For ids 1..15, item = id − 1: TIME_WINDOW id 1 is item 0 and MTPPRG_KEY id 9 is item 8. CONFIG
// (id 0), CALL_PROC and RESET_NAD carry no item.
constexpr ZORGen1OptionFacts kOptionRowsK47528[] = {
    {.option_id = 0, .kind = ZORGen1Option::kConfigBlock},
    {.option_id = 1, .kind = ZORGen1Option::kTimeWindow, .item = 0},
    Item(2, 1),
    {.option_id = 3, .kind = ZORGen1Option::kInitialNAD, .item = 2},
    Item(4, 3), Item(5, 4), Item(6, 5), Item(7, 6), Item(8, 7), Item(9, 8), Item(10, 9), Item(11, 10), Item(12, 11),
    Item(13, 12), Item(14, 13), Item(15, 14),
    {.option_id = 16, .kind = ZORGen1Option::kCallProcedure},
    {.option_id = 17, .kind = ZORGen1Option::kResetNAD}};

// CallProcProcessTime has a default of 1000000 and no bounds. The two no-check names match those
// in the OTP and MTP rows.
constexpr ZORParameterSpec kParametersK47528[] = {
    SoakCount(3),
    {.kind = ZORParameterKind::Time,
     .name = "CallProcProcessTime",
     .description = "Call Proc Process Time",
     .value_mode = ZOR_PVM_FREE,
     .level = ZOR_PL_ADVANCED,
     .default_number = 1000000},
    NoCheck("OTPNoCheck", "Disables checks after OTP programming actions."),
    NoCheck("MTPNoCheck", "Disables checks after MTP programming actions.")};
constexpr ZORParameterSpec kParametersK47528Broadcast[] = {
    NoCheck("OTPNoCheck", "Disables checks after OTP programming actions."),
    NoCheck("MTPNoCheck", "Disables checks after MTP programming actions."), SoakCount(0)};

// ---- Descriptions ---------------------------------------------------------------------------------

template <class Internal, class Parameters = void>
ZORDeviceTypeSpec Spec(const char* name, const char* display, std::span<const int32_t> rates,
                       std::span<const ZORSectionSpec> sections, std::span<const ZOROptionSpec> options = {}) {
  // options defaults to an empty span, which the broadcast descriptions rely on.
  ZORDeviceTypeSpec spec{.type_name = name,
                         .display_name = display,
                         .behaviour = &ZORMakeDeviceBehaviour<Internal>,
                         .baudrates = rates,
                         .sections = sections,
                         .options = options};
  // Without a Parameters class, parameter_set is not assigned here, so types such as 278.41 get no
  // parameter factory.
  if constexpr (!std::is_void_v<Parameters>) spec.parameter_set = &ZORMakeParameterSet<Parameters>;
  return spec;
}

}  // namespace

// ---- Facts ----------------------------------------------------------------------------------------

const ZORGen1TypeFacts kZORGen1FactsK27841{.dividers = kDividers32MHz, .sections = kRowsK27841, .options = kOptionRows8Bit};
// The 8-bit types other than 474.80 use the 32 MHz dividers and the shared two-row option table.
const ZORGen1TypeFacts kZORGen1FactsK27842{.dividers = kDividers32MHz, .sections = kRowsK27842, .options = kOptionRows8Bit};
// Only 474.80 sets resync_before_actions, and it uses the 16 MHz dividers.
const ZORGen1TypeFacts kZORGen1FactsK47480{.dividers = kDividers16MHz,
                                           .resync_before_actions = true,
                                           .sections = kRowsK47480,
                                           .options = kOptionRowsK47480};
const ZORGen1TypeFacts kZORGen1FactsK48061{.dividers = kDividers32MHz, .sections = kRowsK48061, .options = kOptionRows8Bit};
// Broadcast facts carry no option rows, matching descriptions built without options.
const ZORGen1TypeFacts kZORGen1FactsK48061Broadcast{.dividers = kDividersK48061Broadcast, .sections = kRowsK48061Broadcast};
const ZORGen1TypeFacts kZORGen1FactsK48075{.dividers = kDividers32MHz, .sections = kRowsK48075, .options = kOptionRows8Bit};
const ZORGen1TypeFacts kZORGen1FactsK85914{.dividers = kDividers32MHz, .sections = kRowsK85914, .options = kOptionRows8Bit};
const ZORGen1TypeFacts kZORGen1FactsK85914Broadcast{.dividers = kDividersK85914Broadcast, .sections = kRowsK85914Broadcast};
const ZORGen1TypeFacts kZORGen1FactsK46702{.dividers = kDividers32K, .sections = kRowsK46702, .options = kOptionRowsK46702};
// Keeps the full 32 KB divider table, which covers the broadcast rate of 19200.
const ZORGen1TypeFacts kZORGen1FactsK46702Broadcast{.dividers = kDividers32K, .sections = kRowsK46702Broadcast};
const ZORGen1TypeFacts kZORGen1FactsK47450{.dividers = kDividers32K, .sections = kRowsK47450, .options = kOptionRowsK47450};
const ZORGen1TypeFacts kZORGen1FactsK47450Broadcast{.dividers = kDividers32K, .sections = kRowsK47450Broadcast};
const ZORGen1TypeFacts kZORGen1FactsK48063{.dividers = kDividers48MHz, .sections = kRowsK48063, .options = kOptionRowsK48063};
const ZORGen1TypeFacts kZORGen1FactsK48063Broadcast{.dividers = kDividersOTPBroadcast, .sections = kRowsK48063Broadcast};
// Only 475.28 and its broadcast partner select the V1.1 backend.
const ZORGen1TypeFacts kZORGen1FactsK47528{.backend = ZOR_BACKEND_V1_1,
                                           .dividers = kDividers48MHz,
                                           .sections = kRowsK47528,
                                           .options = kOptionRowsK47528};
const ZORGen1TypeFacts kZORGen1FactsK47528Broadcast{.backend = ZOR_BACKEND_V1_1,
                                                    .dividers = kDividersOTPBroadcast,
                                                    .sections = kRowsK47528Broadcast};

// ---- Parameter sets -------------------------------------------------------------------------------

CZORParameterSet_K48061::CZORParameterSet_K48061() : CZORParameterSet(kParametersK48061) {}
// The four flash broadcast sets share one table and differ only in class.
CZORParameterSet_K48061_Broadcast::CZORParameterSet_K48061_Broadcast() : CZORParameterSet(kParametersFlashBroadcast) {}
CZORParameterSet_K85914_Broadcast::CZORParameterSet_K85914_Broadcast() : CZORParameterSet(kParametersFlashBroadcast) {}
CZORParameterSet_K46702_Broadcast::CZORParameterSet_K46702_Broadcast() : CZORParameterSet(kParametersFlashBroadcast) {}
CZORParameterSet_K47450_Broadcast::CZORParameterSet_K47450_Broadcast() : CZORParameterSet(kParametersFlashBroadcast) {}
// 480.63's dedicated set has only the soak count, with minimum 3.
CZORParameterSet_K48063::CZORParameterSet_K48063() : CZORParameterSet(kParametersK48063) {}
CZORParameterSet_K48063_Broadcast::CZORParameterSet_K48063_Broadcast() : CZORParameterSet(kParametersK48063Broadcast) {}
CZORParameterSet_K47528::CZORParameterSet_K47528() : CZORParameterSet(kParametersK47528) {}
CZORParameterSet_K47528_Broadcast::CZORParameterSet_K47528_Broadcast() : CZORParameterSet(kParametersK47528Broadcast) {}

// ---- Descriptions ---------------------------------------------------------------------------------

CZORDeviceInfo_K27841::CZORDeviceInfo_K27841(CZORDeviceInfo* broadcast)
    : CZORDedicatedDeviceInfo(
          Spec<CZORInternalDeviceInfo_K27841>("278.41", "278.41", kRates8Bit, kSectionsK27841, kOptionsK27841),
          broadcast) {}
// Dedicated constructors pass the broadcast partner through to CZORDedicatedDeviceInfo, and the
// type name doubles as the display name.
CZORDeviceInfo_K27842::CZORDeviceInfo_K27842(CZORDeviceInfo* broadcast)
    : CZORDedicatedDeviceInfo(
          Spec<CZORInternalDeviceInfo_K27842>("278.42", "278.42", kRates8Bit, kSectionsK27842, kOptionsK27842),
          broadcast) {}
CZORDeviceInfo_K47480::CZORDeviceInfo_K47480(CZORDeviceInfo* broadcast)
    : CZORDedicatedDeviceInfo(
          Spec<CZORInternalDeviceInfo_K47480>("474.80", "474.80", kRates8Bit, kSectionsK47480, kOptionsK47480),
          broadcast) {}
CZORDeviceInfo_K48061::CZORDeviceInfo_K48061(CZORDeviceInfo* broadcast)
    : CZORDedicatedDeviceInfo(Spec<CZORInternalDeviceInfo_K48061, CZORParameterSet_K48061>(
                                  "480.61", "480.61", kRates8Bit, kSectionsK48061, kOptionsK48061),
                              broadcast) {}
// Broadcast partners pass nullptr as their own partner and show a "(Broadcast)" display name.
CZORDeviceInfo_K48061_Broadcast::CZORDeviceInfo_K48061_Broadcast()
    : CZORDedicatedDeviceInfo(Spec<CZORInternalDeviceInfo_K48061_Broadcast, CZORParameterSet_K48061_Broadcast>(
                                  "480.61_BCAST", "480.61 (Broadcast)", kRatesBroadcast, kSectionsK48061Broadcast),
                              nullptr) {}
CZORDeviceInfo_K48075::CZORDeviceInfo_K48075(CZORDeviceInfo* broadcast)
    : CZORDedicatedDeviceInfo(
          Spec<CZORInternalDeviceInfo_K48075>("480.75", "480.75", kRates8Bit, kSectionsK48075, kOptionsK48075),
          broadcast) {}
CZORDeviceInfo_K85914::CZORDeviceInfo_K85914(CZORDeviceInfo* broadcast)
    : CZORDedicatedDeviceInfo(
          Spec<CZORInternalDeviceInfo_K85914>("859.14", "859.14", kRates8Bit, kSectionsK85914, kOptionsK85914),
          broadcast) {}
CZORDeviceInfo_K85914_Broadcast::CZORDeviceInfo_K85914_Broadcast()
    : CZORDedicatedDeviceInfo(Spec<CZORInternalDeviceInfo_K85914_Broadcast, CZORParameterSet_K85914_Broadcast>(
                                  "859.14_BCAST", "859.14 (Broadcast)", kRatesBroadcast, kSectionsK85914Broadcast),
                              nullptr) {}
CZORDeviceInfo_K46702::CZORDeviceInfo_K46702(CZORDeviceInfo* broadcast)
    : CZORDedicatedDeviceInfo(
          Spec<CZORInternalDeviceInfo_K46702>("467.02", "467.02", kRates32K, kSectionsK46702, kOptionsK46702),
          broadcast) {}
// Built on CZORDeviceInfo directly, with no partner argument; 474.50's partner is built the same
// way.
CZORDeviceInfo_K46702_Broadcast::CZORDeviceInfo_K46702_Broadcast()
    : CZORDeviceInfo(Spec<CZORInternalDeviceInfo_K46702_Broadcast, CZORParameterSet_K46702_Broadcast>(
          "467.02_BCAST", "467.02 (Broadcast)", kRatesBroadcast, kSectionsK46702Broadcast)) {}
CZORDeviceInfo_K47450::CZORDeviceInfo_K47450(CZORDeviceInfo* broadcast)
    : CZORDedicatedDeviceInfo(
          Spec<CZORInternalDeviceInfo_K47450>("474.50", "474.50", kRates32K, kSectionsK47450, kOptionsK47450),
          broadcast) {}
CZORDeviceInfo_K47450_Broadcast::CZORDeviceInfo_K47450_Broadcast()
    : CZORDeviceInfo(Spec<CZORInternalDeviceInfo_K47450_Broadcast, CZORParameterSet_K47450_Broadcast>(
          "474.50_BCAST", "474.50 (Broadcast)", kRatesBroadcast, kSectionsK47450Broadcast)) {}
// kRates8Bit lists five rates, and kDividers48MHz has an entry for each of them.
CZORDeviceInfo_K48063::CZORDeviceInfo_K48063(CZORDeviceInfo* broadcast)
    : CZORDedicatedDeviceInfo(Spec<CZORInternalDeviceInfo_K48063, CZORParameterSet_K48063>(
                                  "480.63", "480.63", kRates8Bit, kSectionsK48063, kOptionsK48063),
                              broadcast) {}
CZORDeviceInfo_K48063_Broadcast::CZORDeviceInfo_K48063_Broadcast()
    : CZORDedicatedDeviceInfo(Spec<CZORInternalDeviceInfo_K48063_Broadcast, CZORParameterSet_K48063_Broadcast>(
                                  "480.63_BCAST", "480.63 (Broadcast)", kRatesBroadcast, kSectionsK48063Broadcast),
                              nullptr) {}
// The section list mixes the shared OTP/MTP pair with three register windows, and the parameter
// set carries soak, process time and both no-check switches.
CZORDeviceInfo_K47528::CZORDeviceInfo_K47528(CZORDeviceInfo* broadcast)
    : CZORDedicatedDeviceInfo(Spec<CZORInternalDeviceInfo_K47528, CZORParameterSet_K47528>(
                                  "475.28", "475.28", kRates8Bit, kSectionsK47528, kOptionsK47528),
                              broadcast) {}
CZORDeviceInfo_K47528_Broadcast::CZORDeviceInfo_K47528_Broadcast()
    : CZORDedicatedDeviceInfo(Spec<CZORInternalDeviceInfo_K47528_Broadcast, CZORParameterSet_K47528_Broadcast>(
                                  "475.28_BCAST", "475.28 (Broadcast)", kRatesBroadcast, kSectionsK47528Broadcast),
                              nullptr) {}
