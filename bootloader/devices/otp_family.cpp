/*
 * Describes the OTP device family in its two designs, K and W: per-type constants, parameter
 * lists, baud maps, section and option rows and the device type specs that bind the named
 * behaviour classes to them. Memory operations share one path: Resolve fills a Context with
 * device, backend, section, NAD and parameters, then Unlock sends SET KEY and checks the section
 * id, then data is written or read in 256-byte chunks and optionally verified on one NAD or the
 * found nodes. Broadcast instances send to the broadcast NAD without answers and refuse reads.
 * Config options check size and key, then either read a record or rewrite the whole CONFIG block
 * around one changed field.
 */
#include "bootloader/devices/otp_family.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "bootloader/core/config_record.h"
#include "bootloader/core/device_constants.h"
#include "bootloader/core/device_key.h"
#include "bootloader/core/progress_indicator.h"
#include "bootloader/core/zor_device.h"
#include "bootloader/core/zor_types.h"
#include "bootloader/protocol/backend_v2.h"
#include "bootloader/protocol/v2_protocol.h"
#include "bootloader/protocol/verify_memory.h"

// ---- Per-type constants -----------------------------------------------------------------------

const ZOROtpTypeConstants kZOROtpK46717A{};
// K467.17A keeps every default of the constants struct; K467.17B differs only in the tag and size
// of its static config record.
const ZOROtpTypeConstants kZOROtpK46717B{.static_config_tag = 4, .static_config_size = 48};

namespace {

// Everything a W type shares is fixed here; only the static config tag and size vary. The option
// ids set here (11, 12, 15, 16) match the ids of the WOptions rows below, and the call-proc size
// and type (4 and 43) match its CALL_PROC row.
constexpr ZOROtpTypeConstants WDesign(uint8_t static_tag, size_t static_size) {
  return {.design = ZOROtpDesign::kW,
          .otp_id = 0x40,
          .third_id = 0xC0,
          .eeprom_erasable = false,
          .config_tag = 4,
          .config_reply_length = 27,
          .set_config_delay = 200000,
          .static_config_tag = static_tag,
          .static_config_size = static_size,
          .access_flags_tag = 4,
          .static_config_id = 11,
          .bootloader_info_id = 12,
          .effective_access_flags_id = 16,
          .call_proc_id = 15,
          .call_proc_size = 4,
          .call_proc_type = 43,
          .call_proc_section = 0xC0,
          .call_proc_wide = true};
}

}  // namespace

const ZOROtpTypeConstants kZOROtpW30615A = WDesign(8, 40);
const ZOROtpTypeConstants kZOROtpW30615B = WDesign(11, 44);
// Identical to the W306.15B constants; the two types differ only in their section and option
// tables.
const ZOROtpTypeConstants kZOROtpW47493A = WDesign(11, 44);

namespace {

// ---- Parameters -------------------------------------------------------------------------------

constexpr ZORParameterSpec kOtpNoCheck{.kind = ZORParameterKind::Bool,
                                       .name = "OTPNoCheck",
                                       .description = "Disables checks after OTP programming actions.",
                                       .level = ZOR_PL_ADVANCED,
                                       .default_bool = false};
// The polling switch exists only in the dedicated list; broadcast writes never poll.
constexpr ZORParameterSpec kOtpCheckPolling{
    .kind = ZORParameterKind::Bool,
    .name = "OTPCheckPolling",
    .description = "Poll for bootloader response after prolonged write actions (Faster, but less LIN conform).",
    .level = ZOR_PL_ADVANCED,
    .default_bool = false};
// Read in WriteRange to scale the OTP write delay; values above 15 are refused there before any
// bus traffic.
constexpr ZORParameterSpec kOtpSoakCount{
    .kind = ZORParameterKind::RangedNumber,
    .name = "OTPSoakCount",
    .description = "Specifies the expected maximum number of soak-pulses needed for programming a cell.",
    .value_mode = ZOR_PVM_ALLOWED_LISTED,
    .level = ZOR_PL_ADVANCED,
    .default_number = 5,
    .minimum = 0,
    .maximum = 15};
// Defaults to true, so all-zero OTP chunks are skipped unless the user turns this off.
constexpr ZORParameterSpec kOtpSkipEmpty{.kind = ZORParameterKind::Bool,
                                         .name = "OTPSkipEmpty",
                                         .description = "Skip sending OTP writes where the data contains only zeros.",
                                         .level = ZOR_PL_ADVANCED,
                                         .default_bool = true};
constexpr ZORParameterSpec kEepromNoCheck{.kind = ZORParameterKind::Bool,
                                          .name = "EEPROMNoCheck",
                                          .description = "Disables checks after EEPROM erasure and programming actions.",
                                          .level = ZOR_PL_ADVANCED,
                                          .default_bool = false};
constexpr ZORParameterSpec kKey{.kind = ZORParameterKind::String,
                                .name = kZORKeyParameter,
                                .description = "Key",
                                .value_mode = ZOR_PVM_FREE,
                                .level = ZOR_PL_ADVANCED,
                                .default_text = kZORDefaultDeviceKeyText,
                                .secret = true};
constexpr ZORParameterSpec kCallProcProcessTime{.kind = ZORParameterKind::Time,
                                                .name = "CallProcProcessTime",
                                                .description = "Call Proc Process Time",
                                                .value_mode = ZOR_PVM_FREE,
                                                .level = ZOR_PL_ADVANCED,
                                                .default_number = 1000000};

// The dedicated list is the only one with the polling switch and the call-proc time.
constexpr ZORParameterSpec kDedicatedParameters[] = {kOtpNoCheck,    kOtpCheckPolling, kOtpSoakCount,
                                                     kOtpSkipEmpty,  kEepromNoCheck,   kKey,
                                                     kCallProcProcessTime};
// Same parameter name as kOtpNoCheck, so the code reads one setting; only the description differs
// for broadcast.
constexpr ZORParameterSpec kBroadcastOtpNoCheck{.kind = ZORParameterKind::Bool,
                                                .name = "OTPNoCheck",
                                                .description = "Disables checks after OTP erasure and programming actions.",
                                                .level = ZOR_PL_ADVANCED,
                                                .default_bool = false};
constexpr ZORParameterSpec kBroadcastParameters[] = {kBroadcastOtpNoCheck, kOtpSkipEmpty, kOtpSoakCount,
                                                     kEepromNoCheck, kKey};

// The rates offered for both variants; the dedicated baud map also carries a 115200 entry that is
// not in this list.
constexpr int32_t kBaudrates[] = {19200, 57600};
constexpr ZORBaudrateMapEntry kDedicatedBaudMap[] = {{19200, 19200}, {57600, 57692}, {115200, 115384}};
constexpr ZORBaudrateMapEntry kBroadcastBaudMap[] = {{19200, 19200}, {57600, 57552}};

// ---- Sections ---------------------------------------------------------------------------------

constexpr ZORPageGeometry kNone{};

// Rows of a K-design type. Sizes are pages times page size: OTP 8192 × 4 = 32768, EEPROM 40 × 4 =
// 160, RAM 640 × 2 = 1280. Broadcast rows get an empty read geometry, and the RAM row uses a
// different check type on the dedicated variant than on the broadcast one.
template <class Otp, class Eeprom, class Third, bool kBroadcast>
struct KSections {
  static constexpr ZORSectionSpec kRows[] = {
      {.type = ZOR_MST_OTP, .name = "OTP", .size = 32768, .fill_byte = 0x00, .check_type = 6, .id = 0x00,
       .behaviour = &ZORMakeSectionBehaviour<Otp>, .mapped_in_cpu = true, .cpu_address = 0x8000,
       .write = ZORPages(8192, 4), .read = kBroadcast ? kNone : ZORPages(8192, 4)},
      {.type = ZOR_MST_EEPROM, .name = "EEPROM", .size = 160, .fill_byte = 0x00, .check_type = 6, .id = 0x01,
       .behaviour = &ZORMakeSectionBehaviour<Eeprom>, .mapped_in_cpu = true, .cpu_address = 0x0700,
       .erase = ZORPages(40, 4), .write = ZORPages(40, 4), .read = kBroadcast ? kNone : ZORPages(40, 4)},
      {.type = ZOR_MST_RAM, .name = "RAM", .size = 1280, .fill_byte = 0x00, .check_type = kBroadcast ? 6u : 2u,
       .id = 0x80, .behaviour = &ZORMakeSectionBehaviour<Third>, .mapped_in_cpu = true, .cpu_address = 0x0B00,
       .write = ZORPages(640, 2), .read = kBroadcast ? kNone : ZORPages(640, 2)}};
};

// Rows of a W-design type. The OTP size follows the page count: 16384 × 4 = 65536 for W306.15,
// 8192 × 4 = 32768 for K474.93A. The EEPROM row has no erase geometry, which matches
// eeprom_erasable being false in WDesign.
template <class Otp, class Eeprom, class Third, bool kBroadcast, uint32_t kOtpPages>
struct WSections {
  static constexpr ZORSectionSpec kRows[] = {
      {.type = ZOR_MST_OTP, .name = "OTP", .size = kOtpPages * 4, .fill_byte = 0x00, .check_type = 6, .id = 0x40,
       .behaviour = &ZORMakeSectionBehaviour<Otp>, .mapped_in_cpu = true, .cpu_address = 0x00000000,
       .write = ZORPages(kOtpPages, 4), .read = kBroadcast ? kNone : ZORPages(kOtpPages, 4)},
      {.type = ZOR_MST_EEPROM, .name = "EEPROM", .size = 256, .fill_byte = 0x00, .check_type = 6, .id = 0x01,
       .behaviour = &ZORMakeSectionBehaviour<Eeprom>, .mapped_in_cpu = true, .cpu_address = 0x48000000,
       .write = ZORPages(64, 4), .read = kBroadcast ? kNone : ZORPages(64, 4)},
      // The whole 32-bit space in 16-bit units: 2^32 bytes of pages, listed as the largest size.
      {.type = ZOR_MST_CPU, .name = "FLAT", .size = 0xFFFFFFFF, .fill_byte = 0x00, .check_type = 6, .id = 0xC0,
       .behaviour = &ZORMakeSectionBehaviour<Third>, .mapped_in_cpu = true, .cpu_address = 0x00000000,
       .write = ZORPages(0x80000000, 2), .read = kBroadcast ? kNone : ZORPages(0x80000000, 2)}};
};

// ---- Options ----------------------------------------------------------------------------------

template <class Config, class Static, class Boot, class App, class Call, class Flags, int32_t kStaticType,
          int32_t kStaticSize>
struct KOptions {
  // Option ids run 0 to 13. The Config behaviour serves ids 0 to 7 and App serves 10 and 11,
  // matching the fixed ids tested in Read and Write. ACCESS_FLAGS is 6 bytes, one per flag, which
  // WriteConfigField packs into bits. CONFIG is the whole record and is read-only.
  static constexpr ZOROptionSpec kRows[] = {
      {.type = 25, .name = "CONFIG", .id = 0, .behaviour = &ZORMakeOptionBehaviour<Config>, .size = 13,
       .readable = true},
      {.type = 3, .name = "NAD", .id = 1, .behaviour = &ZORMakeOptionBehaviour<Config>, .size = 1, .writable = true,
       .readable = true},
      {.type = 26, .name = "ACCESS_FLAGS", .id = 2, .behaviour = &ZORMakeOptionBehaviour<Config>, .size = 6,
       .writable = true, .readable = true},
      {.type = 27, .name = "CONFIG_FLAGS", .id = 3, .behaviour = &ZORMakeOptionBehaviour<Config>, .size = 1,
       .writable = true, .readable = true},
      {.type = 28, .name = "SNPD_PRESELECTION_THRESHOLD", .id = 4, .behaviour = &ZORMakeOptionBehaviour<Config>,
       .size = 2, .writable = true, .readable = true},
      {.type = 29, .name = "SNPD_SELECTION_THRESHOLD", .id = 5, .behaviour = &ZORMakeOptionBehaviour<Config>,
       .size = 2, .writable = true, .readable = true},
      {.type = 5, .name = "SERIAL", .id = 6, .behaviour = &ZORMakeOptionBehaviour<Config>, .size = 4,
       .writable = true, .readable = true},
      {.type = 7, .name = "LOCK", .id = 7, .behaviour = &ZORMakeOptionBehaviour<Config>, .size = 1, .writable = true,
       .readable = true},
      {.type = kStaticType, .name = "STATIC_CONFIG", .id = 8, .behaviour = &ZORMakeOptionBehaviour<Static>,
       .size = kStaticSize, .readable = true},
      {.type = 31, .name = "BOOTLOADER_INFO", .id = 9, .behaviour = &ZORMakeOptionBehaviour<Boot>, .size = 30,
       .readable = true},
      {.type = 32, .name = "APP_INFO", .id = 10, .behaviour = &ZORMakeOptionBehaviour<App>, .size = 16,
       .readable = true},
      {.type = 23, .name = "CALC_AND_SET_CRC", .id = 11, .behaviour = &ZORMakeOptionBehaviour<App>, .size = 1,
       .writable = true},
      {.type = 24, .name = "CALL_PROC", .id = 12, .behaviour = &ZORMakeOptionBehaviour<Call>, .size = 2,
       .writable = true},
      {.type = 33, .name = "READ_EFFECTIVE_ACCESS_FLAGS", .id = 13, .behaviour = &ZORMakeOptionBehaviour<Flags>,
       .size = 1, .readable = true}};
};

template <class Config, class Static, class Boot, class Call, class Flags, int32_t kStaticType, int32_t kStaticSize>
struct WOptions {
  // W option ids are 0 to 12, then 15 and 16. The Config behaviour serves 0 to 10, matching the
  // cases of ReadConfigBlock and WriteConfigField; CONFIG (id 0) is read-only, so WriteConfigField
  // has no case for it.
  static constexpr ZOROptionSpec kRows[] = {
      {.type = 35, .name = "CONFIG", .id = 0, .behaviour = &ZORMakeOptionBehaviour<Config>, .size = 25,
       .readable = true},
      {.type = 3, .name = "NAD", .id = 1, .behaviour = &ZORMakeOptionBehaviour<Config>, .size = 1, .writable = true,
       .readable = true},
      {.type = 36, .name = "ACCESS_FLAGS", .id = 2, .behaviour = &ZORMakeOptionBehaviour<Config>, .size = 1,
       .writable = true, .readable = true},
      {.type = 37, .name = "TIME_WINDOW", .id = 3, .behaviour = &ZORMakeOptionBehaviour<Config>, .size = 1,
       .writable = true, .readable = true},
      {.type = 7, .name = "EN_SOFT_RESET", .id = 4, .behaviour = &ZORMakeOptionBehaviour<Config>, .size = 1,
       .writable = true, .readable = true},
      {.type = 38, .name = "SNPD_PRESELECTION_THRESHOLD", .id = 5, .behaviour = &ZORMakeOptionBehaviour<Config>,
       .size = 2, .writable = true, .readable = true},
      {.type = 39, .name = "SNPD_SELECTION_THRESHOLD", .id = 6, .behaviour = &ZORMakeOptionBehaviour<Config>,
       .size = 2, .writable = true, .readable = true},
      {.type = 5, .name = "SERIAL", .id = 7, .behaviour = &ZORMakeOptionBehaviour<Config>, .size = 4,
       .writable = true, .readable = true},
      {.type = 44, .name = "EXTAB_LOC", .id = 8, .behaviour = &ZORMakeOptionBehaviour<Config>, .size = 4,
       .writable = true, .readable = true},
      {.type = 16, .name = "KEY", .id = 9, .behaviour = &ZORMakeOptionBehaviour<Config>, .size = 8, .writable = true,
       .readable = true},
      {.type = 7, .name = "LOCK", .id = 10, .behaviour = &ZORMakeOptionBehaviour<Config>, .size = 1,
       .writable = true, .readable = true},
      {.type = kStaticType, .name = "STATIC_CONFIG", .id = 11, .behaviour = &ZORMakeOptionBehaviour<Static>,
       .size = kStaticSize, .readable = true},
      {.type = 41, .name = "BOOTLOADER_INFO", .id = 12, .behaviour = &ZORMakeOptionBehaviour<Boot>, .size = 30,
       .readable = true},
      {.type = 43, .name = "CALL_PROC", .id = 15, .behaviour = &ZORMakeOptionBehaviour<Call>, .size = 4,
       .writable = true},
      {.type = 42, .name = "EFFECTIVE_ACCESS_FLAGS", .id = 16, .behaviour = &ZORMakeOptionBehaviour<Flags>,
       .size = 1, .readable = true}};
};

// ---- Type tables ------------------------------------------------------------------------------

#define ZOR_K_SPEC(T, NAME, STATIC_TYPE, STATIC_SIZE)                                                                 \
  constexpr ZORDeviceTypeSpec k##T##Spec{                                                                             \
      .type_name = NAME,                                                                                              \
      .display_name = NAME,                                                                                           \
      .parameter_set = &ZORMakeParameterSet<CZORParameterSet_##T>,                                                    \
      .behaviour = &ZORMakeDeviceBehaviour<CZORInternalDeviceInfo_##T>,                                               \
      .baudrates = kBaudrates,                                                                                        \
      .sections = KSections<CZORInternalMemorySectionInfo_##T##_OTP, CZORInternalMemorySectionInfo_##T##_EEPROM,      \
                            CZORInternalMemorySectionInfo_##T##_RAM, false>::kRows,                                   \
      .options = KOptions<CZORInternalConfigOptionInfo_##T##_Config, CZORInternalConfigOptionInfo_##T##_StaticConfig, \
                          CZORInternalConfigOptionInfo_##T##_BootloaderInfo, CZORInternalConfigOptionInfo_##T##_AppInfo, \
                          CZORInternalConfigOptionInfo_##T##_CallProc,                                                \
                          CZORInternalConfigOptionInfo_##T##_ReadEffectiveAccessFlags, STATIC_TYPE,                   \
                          STATIC_SIZE>::kRows};                                                                       \
  constexpr ZORDeviceTypeSpec k##T##BroadcastSpec{                                                                    \
      .type_name = NAME "_BCAST",                                                                                     \
      .display_name = NAME " (Broadcast)",                                                                            \
      .parameter_set = &ZORMakeParameterSet<CZORParameterSet_##T##_Broadcast>,                                        \
      .behaviour = &ZORMakeDeviceBehaviour<CZORInternalDeviceInfo_##T##_Broadcast>,                                   \
      .baudrates = kBaudrates,                                                                                        \
      .sections = KSections<CZORInternalMemorySectionInfo_##T##_Broadcast_OTP,                                        \
                            CZORInternalMemorySectionInfo_##T##_Broadcast_EEPROM,                                     \
                            CZORInternalMemorySectionInfo_##T##_Broadcast_RAM, true>::kRows}

// Unlike ZOR_K_SPEC this gives only the dedicated spec; the one W broadcast spec is written out
// below.
#define ZOR_W_SPEC(T, NAME, OTP_PAGES, STATIC_TYPE, STATIC_SIZE)                                                      \
  constexpr ZORDeviceTypeSpec k##T##Spec{                                                                             \
      .type_name = NAME,                                                                                              \
      .display_name = NAME,                                                                                           \
      .parameter_set = &ZORMakeParameterSet<CZORParameterSet_##T>,                                                    \
      .behaviour = &ZORMakeDeviceBehaviour<CZORInternalDeviceInfo_##T>,                                               \
      .baudrates = kBaudrates,                                                                                        \
      .sections = WSections<CZORInternalMemorySectionInfo_##T##_OTP, CZORInternalMemorySectionInfo_##T##_EEPROM,      \
                            CZORInternalMemorySectionInfo_##T##_FLAT, false, OTP_PAGES>::kRows,                       \
      .options = WOptions<CZORInternalConfigOptionInfo_##T##_Config, CZORInternalConfigOptionInfo_##T##_StaticConfig, \
                          CZORInternalConfigOptionInfo_##T##_BootloaderInfo,                                          \
                          CZORInternalConfigOptionInfo_##T##_CallProc,                                                \
                          CZORInternalConfigOptionInfo_##T##_ReadEffectiveAccessFlags, STATIC_TYPE,                   \
                          STATIC_SIZE>::kRows}

// Arguments after the name are the STATIC_CONFIG option type and size, and for W types the OTP
// page count.
ZOR_K_SPEC(K46717A, "K467.17A", 30, 46);
ZOR_K_SPEC(K46717B, "K467.17B", 48, 48);
ZOR_W_SPEC(W30615A, "W306.15A", 16384, 40, 40);
ZOR_W_SPEC(W30615B, "W306.15B", 16384, 49, 44);
ZOR_W_SPEC(W47493A, "K474.93A", 8192, 49, 44);

// The only W type with a broadcast partner; it uses the same 8192-page OTP rows with reads
// removed.
constexpr ZORDeviceTypeSpec kW47493ABroadcastSpec{
    .type_name = "K474.93A_BCAST",
    .display_name = "K474.93A (Broadcast)",
    .parameter_set = &ZORMakeParameterSet<CZORParameterSet_W47493A_Broadcast>,
    .behaviour = &ZORMakeDeviceBehaviour<CZORInternalDeviceInfo_W47493A_Broadcast>,
    .baudrates = kBaudrates,
    .sections = WSections<CZORInternalMemorySectionInfo_W47493A_Broadcast_OTP,
                          CZORInternalMemorySectionInfo_W47493A_Broadcast_EEPROM,
                          CZORInternalMemorySectionInfo_W47493A_Broadcast_FLAT, true, 8192>::kRows};

#undef ZOR_K_SPEC
#undef ZOR_W_SPEC

// ---- Timing (microseconds) --------------------------------------------------------------------

constexpr uint32_t kChunkSize = 256;
// OTP chunks wait 10 ms between frames, far longer than the 10 µs of the other sections.
constexpr uint64_t kOtpDataStepDelay = 10000;
constexpr uint64_t kOtpMinimumDelay = 10000;
constexpr uint64_t kOtpDelayPerPulse = 120;
constexpr uint32_t kMaxSoakCount = 15;
constexpr uint64_t kDataStepDelay = 10;            // single device: EEPROM, RAM, FLAT, reads
constexpr uint64_t kBroadcastDataStepDelay = 0;     // broadcast: EEPROM, RAM, FLAT
// Waits after a whole chunk write (EEPROM 0.8 s, RAM and FLAT 0.1 s), against the shorter per-page
// waits used by WriteOne.
constexpr uint64_t kEepromChunkDelay = 800000;
constexpr uint64_t kEepromPageDelay = 20000;
constexpr uint64_t kEepromEraseDelay = 20000;
constexpr uint64_t kWindowChunkDelay = 100000;      // RAM and FLAT
constexpr uint64_t kWindowPageDelay = 10000;
constexpr uint64_t kCheckDelay = 10000;
constexpr uint64_t kAppInfoDelay = 200000;
constexpr uint64_t kModifyAppInfoDelay = 500000;

// The wait grows with the number of 1 bits to program and the soak pulses per bit, with a 10 ms
// floor. For example, bytes 0xFF, 0x0F, 0x00, 0x00 have 12 ones; with soak 5 that is 12 × 6 × 120
// = 8640 µs, so 10000 is used. A full 256-byte chunk of 0xFF gives 2048 × 6 × 120 = 1474560 µs.
uint64_t OtpChunkDelay(const uint8_t* chunk, uint32_t length, uint32_t soak_count) {
  uint64_t ones = 0;
  for (uint32_t i = 0; i < length; ++i) ones += static_cast<uint64_t>(std::popcount(chunk[i]));
  return std::max(ones * (uint64_t{soak_count} + 1) * kOtpDelayPerPulse, kOtpMinimumDelay);
}

// An empty range counts as all zero; the write loop only calls this with a length of at least 1.
bool AllZero(const uint8_t* chunk, uint32_t length) {
  return std::all_of(chunk, chunk + length, [](uint8_t b) { return b == 0; });
}

// A child indicator that ends at 1 whenever the operation returns from the point it was armed on.
class ChildProgress {
 public:
  explicit ChildProgress(CZORProgressIndicator* parent) : child_(parent, 0.0) {}
  ~ChildProgress() {
    if (armed_) child_.SetProgress(1.0);
  }
  ChildProgress(const ChildProgress&) = delete;
  ChildProgress& operator=(const ChildProgress&) = delete;
  void Arm() { armed_ = true; }
  // Maps the byte offset reached into the child's range, so progress advances chunk by chunk.
  void At(uint32_t offset, uint32_t size) { child_.SetProgressFromRange(offset, size, 0); }

 private:
  CZORProgressIndicator child_;
  bool armed_ = false;
};

}  // namespace

// Takes the constants from the first section whose behaviour is an OTP section; returns null for a
// null info or when no section has one.
const ZOROtpTypeConstants* ZORFindOtpTypeConstants(const CZORDeviceInfo* info) {
  if (info == nullptr) return nullptr;
  for (const ZORMemorySectionDesc* section : info->GetMemorySections()) {
    if (const auto* otp = dynamic_cast<const CZOROtpMemorySectionInfo*>(section->internal)) return &otp->GetConstants();
  }
  return nullptr;
}

std::span<const ZORParameterSpec> ZOROtpParameterTable(bool broadcast) {
  if (broadcast) return kBroadcastParameters;
  return kDedicatedParameters;
}

// ---- Descriptions -----------------------------------------------------------------------------

CZORDeviceInfo_K46717A::CZORDeviceInfo_K46717A(CZORDeviceInfo* broadcast_info)
    : CZORDedicatedDeviceInfo(kK46717ASpec, broadcast_info) {}
CZORDeviceInfo_K46717B::CZORDeviceInfo_K46717B(CZORDeviceInfo* broadcast_info)
    : CZORDedicatedDeviceInfo(kK46717BSpec, broadcast_info) {}
CZORDeviceInfo_W30615A::CZORDeviceInfo_W30615A(CZORDeviceInfo* broadcast_info)
    : CZORDedicatedDeviceInfo(kW30615ASpec, broadcast_info) {}
CZORDeviceInfo_W30615B::CZORDeviceInfo_W30615B(CZORDeviceInfo* broadcast_info)
    : CZORDedicatedDeviceInfo(kW30615BSpec, broadcast_info) {}
CZORDeviceInfo_W47493A::CZORDeviceInfo_W47493A(CZORDeviceInfo* broadcast_info)
    : CZORDedicatedDeviceInfo(kW47493ASpec, broadcast_info) {}
CZORDeviceInfo_K46717A_Broadcast::CZORDeviceInfo_K46717A_Broadcast() : CZORDeviceInfo(kK46717ABroadcastSpec) {}
CZORDeviceInfo_K46717B_Broadcast::CZORDeviceInfo_K46717B_Broadcast() : CZORDeviceInfo(kK46717BBroadcastSpec) {}
CZORDeviceInfo_W47493A_Broadcast::CZORDeviceInfo_W47493A_Broadcast() : CZORDeviceInfo(kW47493ABroadcastSpec) {}

// ---- Baud rate --------------------------------------------------------------------------------

CZOROtpInternalDeviceInfo::CZOROtpInternalDeviceInfo(CZORDeviceInfo* info, bool broadcast)
    : CZORInternalDeviceInfo(info),
      CZORIDInfo_BaudrateMapV2(broadcast ? std::span<const ZORBaudrateMapEntry>(kBroadcastBaudMap)
                                         : std::span<const ZORBaudrateMapEntry>(kDedicatedBaudMap)),
      broadcast_(broadcast) {
  backend_type = ZOR_BACKEND_V2;
}

// The key is parsed before any traffic, and a bad key ends the call with no request. Broadcast
// sends both requests to the broadcast NAD with no_response 1, and SET KEY always goes first.
bool CZOROtpInternalDeviceInfo::SetBaudrate(CZORInterfaceAction* /*action*/, int32_t baud_value) {
  if (device == nullptr || device->backend_v2 == nullptr) return false;
  uint8_t key[kZORDeviceKeySize];
  if (!ParseDeviceKey(device, key)) return false;
  const uint16_t nad = broadcast_ ? kZORBroadcastNAD : device->nad;
  const int32_t no_response = broadcast_ ? 1 : 0;
  if (!device->backend_v2->SetKey(nad, key, no_response)) return false;
  return device->backend_v2->SetCurrentSpeed(nad, baud_value, true, no_response);
}

// ---- Memory sections --------------------------------------------------------------------------

struct CZOROtpMemorySectionInfo::Context {
  ZORDevice* device = nullptr;
  CZORBackendV2* backend = nullptr;
  const ZORMemorySectionDesc* section = nullptr;
  const CZORParameterSet* parameters = nullptr;
  uint16_t nad = 0;
  // Filled only for broadcast sections that verify; an empty list leaves the check to `nad`.
  std::vector<uint16_t> nodes;  // broadcast OTP and EEPROM: the found nodes to verify
};

// The section id each role must carry. The OTP id comes from the constants (0x40 for the W
// design), the others are fixed and match the section rows.
uint32_t CZOROtpMemorySectionInfo::AcceptedId() const {
  switch (role_) {
    case ZOROtpSectionRole::kOTP:
      return constants_->otp_id;
    case ZOROtpSectionRole::kEEPROM:
      return 1;
    case ZOROtpSectionRole::kRAM:
      return 0x80;
    case ZOROtpSectionRole::kFLAT:
      return 0xC0;
  }
  return 0;
}

// Everything is looked up again on each call; a broadcast section that verifies also needs the
// found-device list, or it fails before any traffic.
bool CZOROtpMemorySectionInfo::Resolve(Context& context) const {
  if (device == nullptr || device->backend_v2 == nullptr || owner == nullptr) return false;
  context.device = device;
  context.backend = device->backend_v2;
  context.section = owner->GetMemorySection(section_id);
  if (context.section == nullptr) return false;
  context.nad = broadcast_ ? kZORBroadcastNAD : device->nad;
  if (broadcast_ && Verifies()) {
    if (device->found_devices == nullptr) return false;
    context.nodes = ZORFoundNodeList(device);
  }
  context.parameters = device->GetParameters();
  return context.parameters != nullptr;
}

// SET KEY goes out before the id check, so a section bound to the wrong id still sends the key and
// then fails.
bool CZOROtpMemorySectionInfo::Unlock(Context& context) const {
  uint8_t key[kZORDeviceKeySize];
  if (!ParseDeviceKey(context.device, key)) return false;
  if (!context.backend->SetKey(context.nad, key, broadcast_ ? 1 : 0)) return false;
  return section_id == AcceptedId();
}

// The product is taken in 64 bits so it cannot wrap: 2 pages of 4 bytes need data_size of at least
// 8, and FLAT's 0x80000000 pages of 2 bytes give 2^32, more than any uint32_t size. All of
// data_size is written, even past page_count pages.
bool CZOROtpMemorySectionInfo::WritePages(uint32_t first_page, uint32_t page_count, const uint8_t* data,
                                          uint32_t data_size, CZORProgressIndicator* progress) {
  // Sizes in 64 bits: a whole FLAT view (2^32 bytes) cannot be carried and is refused here.
  const ZORMemorySectionDesc* section = owner != nullptr ? owner->GetMemorySection(section_id) : nullptr;
  if (section == nullptr || data == nullptr) return false;
  const uint64_t page_size = section->write_page_size;
  if (uint64_t{data_size} < uint64_t{page_count} * page_size) return false;
  return WriteRange(first_page, data, data_size, progress);
}

// Order matters: the range check, settings and soak limit are done before Arm, so a refusal sends
// nothing and leaves progress untouched. From Arm on, any return, failed or not, ends the child at
// 1.
bool CZOROtpMemorySectionInfo::WriteRange(uint32_t first_page, const uint8_t* data, uint32_t data_size,
                                          CZORProgressIndicator* progress) {
  Context context;
  if (!Resolve(context)) return false;
  const uint64_t start = uint64_t{first_page} * context.section->write_page_size;
  if (!ZORV2RangeFits(section_id, start, data_size)) return false;
  ChildProgress child(progress);

  const CZORParameterSet& parameters = *context.parameters;
  const bool otp = role_ == ZOROtpSectionRole::kOTP;
  // OTP reads its own switch; for the other roles only EEPROM can turn the check off, so RAM and
  // FLAT rely on Verifies() alone.
  const bool no_check = otp ? parameters.GetBool("OTPNoCheck", false)
                            : role_ == ZOROtpSectionRole::kEEPROM && parameters.GetBool("EEPROMNoCheck", false);
  const bool skip_empty = otp && parameters.GetBool("OTPSkipEmpty", true);
  const bool polling = otp && !broadcast_ && parameters.GetBool("OTPCheckPolling", false);
  const uint32_t soak_count = otp ? parameters.GetNumber("OTPSoakCount", 5) : 0;
  if (soak_count > kMaxSoakCount) return false;

  child.Arm();
  if (!Unlock(context)) return false;

  // Broadcast writes never wait for an answer; polling replaces the answered mode only for
  // dedicated OTP writes.
  int32_t mode = broadcast_ ? ZORV2_WRITE_NO_RESPONSE : ZORV2_WRITE_WITH_RESPONSE;
  if (polling) mode = ZORV2_WRITE_POLLING;
  uint64_t step_delay = broadcast_ ? kBroadcastDataStepDelay : kDataStepDelay;
  if (otp) step_delay = kOtpDataStepDelay;
  const uint64_t fixed_delay = role_ == ZOROtpSectionRole::kEEPROM ? kEepromChunkDelay : kWindowChunkDelay;

  // The step repeats the chunk length, so `continue` still advances: 600 bytes go out as 256, 256
  // and 88.
  for (uint32_t offset = 0; offset < data_size; offset += std::min(kChunkSize, data_size - offset)) {
    child.At(offset, data_size);
    const uint32_t length = std::min(kChunkSize, data_size - offset);
    const uint8_t* chunk = data + offset;
    uint64_t delay = fixed_delay;
    if (otp) {
      // A skipped chunk sends nothing, but the final check still covers it as part of the whole
      // range.
      if (skip_empty && AllZero(chunk, length)) continue;
      delay = OtpChunkDelay(chunk, length, soak_count);
    }
    // Addresses are cast to 32 bits only after ZORV2RangeFits accepted start and data_size.
    if (!context.backend->WriteMemory(context.nad, context.section, chunk, length,
                                      static_cast<uint32_t>(start + offset), step_delay, delay, mode))
      return false;
  }
  if (!Verifies() || no_check) return true;
  return VerifyMemoryOnNodes(context.backend, context.device, context.section, context.nad, context.nodes,
                             static_cast<uint32_t>(start), data_size, data, data_size, kCheckDelay);
}

// All other cases write the page with one request through WriteOne, without chunking or progress.
// The range path needs size of at least one page.
bool CZOROtpMemorySectionInfo::WritePage(uint32_t page, const uint8_t* data, uint32_t size,
                                         CZORProgressIndicator* progress) {
  // OTP, and on the W design every broadcast section, write one page as a range.
  const bool as_range = role_ == ZOROtpSectionRole::kOTP || (broadcast_ && constants_->design == ZOROtpDesign::kW);
  if (as_range) return WritePages(page, 1, data, size, progress);
  return WriteOne(page, data, size);
}

// Only EEPROM is checked after the write; RAM and FLAT pages are written unverified.
bool CZOROtpMemorySectionInfo::WriteOne(uint32_t page, const uint8_t* data, uint32_t size) {
  Context context;
  if (!Resolve(context)) return false;
  const bool eeprom = role_ == ZOROtpSectionRole::kEEPROM;
  const bool no_check = eeprom && context.parameters->GetBool("EEPROMNoCheck", false);
  const uint64_t address = uint64_t{page} * context.section->write_page_size;
  if (data == nullptr || !ZORV2RangeFits(section_id, address, size)) return false;
  if (!Unlock(context)) return false;
  const uint64_t delay = eeprom ? kEepromPageDelay : kWindowPageDelay;
  const uint64_t step = broadcast_ ? kBroadcastDataStepDelay : kDataStepDelay;
  const int32_t mode = broadcast_ ? ZORV2_WRITE_NO_RESPONSE : ZORV2_WRITE_WITH_RESPONSE;
  if (!context.backend->WriteMemory(context.nad, context.section, data, size, static_cast<uint32_t>(address), step,
                                    delay, mode))
    return false;
  if (!eeprom || no_check) return true;
  return VerifyMemoryOnNodes(context.backend, context.device, context.section, context.nad, context.nodes,
                             static_cast<uint32_t>(address), size, data, size, kCheckDelay);
}

// Only an erasable EEPROM erases; W types set eeprom_erasable false and so always refuse. The
// check compares against a buffer of the section's fill byte, so a 4-byte page is checked against
// four fill bytes.
bool CZOROtpMemorySectionInfo::ErasePage(uint32_t page, CZORProgressIndicator* /*progress*/) {
  if (role_ != ZOROtpSectionRole::kEEPROM || !constants_->eeprom_erasable) return false;
  Context context;
  if (!Resolve(context)) return false;
  const bool no_check = context.parameters->GetBool("EEPROMNoCheck", false);
  const uint32_t page_size = context.section->erase_page_size;
  const uint64_t address = uint64_t{page} * page_size;
  if (!ZORV2RangeFits(section_id, address, page_size)) return false;
  if (!Unlock(context)) return false;
  if (!context.backend->EraseMemory(context.nad, context.section, static_cast<uint32_t>(address), page_size,
                                    kEepromEraseDelay, broadcast_ ? 1 : 0))
    return false;
  if (no_check) return true;
  const std::vector<uint8_t> erased(page_size, context.section->fill_byte);
  return VerifyMemoryOnNodes(context.backend, context.device, context.section, context.nad, context.nodes,
                             static_cast<uint32_t>(address), page_size, erased.data(), page_size, kCheckDelay);
}

// Broadcast sections cannot read: no answers come back through the broadcast NAD.
bool CZOROtpMemorySectionInfo::ReadPages(uint32_t first_page, uint32_t page_count, uint8_t* destination,
                                         uint32_t destination_size, CZORProgressIndicator* progress) {
  if (broadcast_) return false;
  return ReadRange(first_page, page_count, destination, destination_size, progress);
}

// Reads all of destination_size in 256-byte chunks, even beyond page_count pages; the 64-bit
// product guards the size test as in WritePages.
bool CZOROtpMemorySectionInfo::ReadRange(uint32_t first_page, uint32_t page_count, uint8_t* destination,
                                         uint32_t destination_size, CZORProgressIndicator* progress) {
  Context context;
  if (!Resolve(context) || destination == nullptr) return false;
  const uint64_t page_size = context.section->read_page_size;
  if (uint64_t{destination_size} < uint64_t{page_count} * page_size) return false;
  const uint64_t start = uint64_t{first_page} * page_size;
  if (!ZORV2RangeFits(section_id, start, destination_size)) return false;
  ChildProgress child(progress);
  child.Arm();
  if (!Unlock(context)) return false;
  for (uint32_t offset = 0; offset < destination_size; offset += std::min(kChunkSize, destination_size - offset)) {
    child.At(offset, destination_size);
    const uint32_t length = std::min(kChunkSize, destination_size - offset);
    if (!context.backend->ReadMemory(context.nad, context.section, static_cast<uint32_t>(start + offset), length,
                                     destination + offset, kDataStepDelay, 0))
      return false;
  }
  return true;
}

// Non-OTP pages are read with one request of `size` bytes, without chunking or progress.
bool CZOROtpMemorySectionInfo::ReadPage(uint32_t page, uint8_t* destination, uint32_t size,
                                        CZORProgressIndicator* progress) {
  if (broadcast_) return false;
  if (role_ == ZOROtpSectionRole::kOTP) return ReadPages(page, 1, destination, size, progress);
  Context context;
  if (!Resolve(context) || destination == nullptr) return false;
  const uint64_t address = uint64_t{page} * context.section->read_page_size;
  if (!ZORV2RangeFits(section_id, address, size)) return false;
  if (!Unlock(context)) return false;
  return context.backend->ReadMemory(context.nad, context.section, static_cast<uint32_t>(address), size, destination,
                                     kDataStepDelay, 0);
}

// ---- Configuration options --------------------------------------------------------------------

namespace {

// The first byte is the lowest: bytes 0x34, 0x12 with count 2 give 0x1234. The count must be 4 at
// most to fit the result.
uint32_t LittleEndian(const uint8_t* bytes, size_t count) {
  uint32_t value = 0;
  for (size_t i = count; i > 0; --i) value = value << 8 | bytes[i - 1];
  return value;
}

// Writes the lowest `count` bytes, lowest first, and drops the rest: 0x12345678 with count 2 gives
// 0x78, 0x56.
void PutLittleEndian(uint8_t* out, uint32_t value, size_t count) {
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

// The caller's size must equal the descriptor's exactly; a negative descriptor size is refused
// instead of being cast.
bool CZOROtpConfigOptionInfo::Checked(uint32_t size) const {
  if (device == nullptr || device->backend_v2 == nullptr || owner == nullptr) return false;
  const ZORConfigOptionDesc* option = owner->GetConfigOption(option_id);
  return option != nullptr && option->size >= 0 && static_cast<uint32_t>(option->size) == size;
}

// Always addressed to the device's own NAD with an answer; options never go out by broadcast.
bool CZOROtpConfigOptionInfo::SendKey() const {
  uint8_t key[kZORDeviceKeySize];
  if (!ParseDeviceKey(device, key)) return false;
  return device->backend_v2->SetKey(device->nad, key, 0);
}

// Each reply is [byte, tag, payload], so the tag sits at index 1 and the payload starts at 2.
// Every case but the bootloader info sends the key first, before the id test.
bool CZOROtpConfigOptionInfo::Read(uint8_t* destination, uint32_t size, CZORProgressIndicator* /*progress*/) {
  if (!Checked(size) || destination == nullptr) return false;
  CZORBackendV2& backend = *device->backend_v2;
  const ZOROtpTypeConstants& c = *constants_;
  std::vector<uint8_t> reply;
  switch (group_) {
    case ZOROtpOptionGroup::kConfig:
      return SendKey() && ReadConfigBlock(destination);
    case ZOROtpOptionGroup::kStaticConfig:
      if (!SendKey() || option_id != c.static_config_id) return false;
      // Asks for size + 2 bytes, for example 42 for W306.15A's 40-byte record, and then checks
      // both the length and the tag.
      if (!backend.ReadStaticConfig(device->nad, c.static_config_size + 2, reply, c.static_config_tag)) return false;
      if (reply.size() != c.static_config_size + 2 || reply[1] != c.static_config_tag) return false;
      std::copy_n(reply.begin() + 2, c.static_config_size, destination);
      return true;
    case ZOROtpOptionGroup::kBootloaderInfo:
      // The one read that needs no key.
      if (option_id != c.bootloader_info_id) return false;
      // Asks for 32 bytes with tag 1 and copies 30; unlike the other reads the tag is not checked.
      if (!backend.ReadBootloaderInfo(device->nad, 32, reply, 1) || reply.size() != 32) return false;
      std::copy_n(reply.begin() + 2, 30, destination);
      return true;
    case ZOROtpOptionGroup::kAppInfo:
      // Id 10 is the APP_INFO row of the K table; the W table has no App rows.
      if (!SendKey() || option_id != 10) return false;
      if (!backend.ReadAppInfo(device->nad, 18, reply, 2, kAppInfoDelay)) return false;
      if (reply.size() != 18 || reply[1] != 2) return false;
      std::copy_n(reply.begin() + 2, 16, destination);
      return true;
    case ZOROtpOptionGroup::kReadEffectiveAccessFlags:
      if (!SendKey() || option_id != c.effective_access_flags_id) return false;
      if (!backend.ReadEffectiveAccessFlags(device->nad, 3, reply, c.access_flags_tag)) return false;
      if (reply.size() != 3 || reply[1] != c.access_flags_tag) return false;
      destination[0] = reply[2];
      return true;
    // CALL_PROC is write-only, so reading it always fails.
    case ZOROtpOptionGroup::kCallProc:
      return false;
  }
  return false;
}

// The design picks the record class that parses the reply; the option id then selects one field,
// copied out little endian for multi-byte values. An invalid parse or an unknown id returns false.
bool CZOROtpConfigOptionInfo::ReadConfigBlock(uint8_t* destination) {
  const ZOROtpTypeConstants& c = *constants_;
  std::vector<uint8_t> reply;
  if (!device->backend_v2->ReadConfig(device->nad, c.config_reply_length, reply, c.config_tag)) return false;
  if (c.design == ZOROtpDesign::kK) {
    const ZORConfigK46717 record = ZORConfigK46717::ParseResponse(reply, c.config_reply_length);
    if (!record.IsValid()) return false;
    switch (option_id) {
      case 0:
        std::copy(record.GetBytes().begin(), record.GetBytes().end(), destination);
        return true;
      case 1:
        destination[0] = static_cast<uint8_t>(record.GetNAD());
        return true;
      case 2:  // the six flags packed into the first byte; the other five stay as they were
        destination[0] = static_cast<uint8_t>(record.GetAccessFlags());
        return true;
      case 3:
        destination[0] = static_cast<uint8_t>(record.GetConfigFlags());
        return true;
      case 4:
        PutLittleEndian(destination, static_cast<uint32_t>(record.GetSNPDPreselectionThreshold()), 2);
        return true;
      case 5:
        PutLittleEndian(destination, static_cast<uint32_t>(record.GetSNPDSelectionThreshold()), 2);
        return true;
      case 6:
        PutLittleEndian(destination, static_cast<uint32_t>(record.GetSerial()), 4);
        return true;
      case 7:
        destination[0] = static_cast<uint8_t>(record.GetLock());
        return true;
      default:
        return false;
    }
  }
  const ZORConfigW30615 record = ZORConfigW30615::ParseResponse(reply, c.config_reply_length);
  if (!record.IsValid()) return false;
  const std::vector<uint8_t>& block = record.GetBytes();
  switch (option_id) {
    case 0:
      std::copy(block.begin(), block.end(), destination);
      return true;
    case 1:
      destination[0] = static_cast<uint8_t>(record.GetNAD());
      return true;
    case 2:
      destination[0] = static_cast<uint8_t>(record.GetAccessFlags());
      return true;
    case 3:
      destination[0] = static_cast<uint8_t>(record.GetTimeWindow());
      return true;
    case 4:
      destination[0] = static_cast<uint8_t>(record.GetEnSoftReset());
      return true;
    case 5:
      PutLittleEndian(destination, static_cast<uint32_t>(record.GetSNPDPreselectionThreshold()), 2);
      return true;
    case 6:
      PutLittleEndian(destination, static_cast<uint32_t>(record.GetSNPDSelectionThreshold()), 2);
      return true;
    case 7:
      PutLittleEndian(destination, static_cast<uint32_t>(record.GetSerial()), 4);
      return true;
    case 8:
      PutLittleEndian(destination, static_cast<uint32_t>(record.GetExceptionTableLoc()), 4);
      return true;
    case 9:
      // The key field is copied as raw bytes from its offset in the block rather than through a
      // getter.
      std::copy_n(block.begin() + ZORConfigW30615::Fields::kKeyOffset, kZORConfigKeySize, destination);
      return true;
    case 10:
      destination[0] = static_cast<uint8_t>(record.GetLock());
      return true;
    default:
      return false;
  }
}

// Size and data are checked before any traffic; CONFIG writes then rewrite the whole block through
// WriteConfigField.
bool CZOROtpConfigOptionInfo::Write(const uint8_t* data, uint32_t size, CZORProgressIndicator* /*progress*/) {
  if (!Checked(size) || data == nullptr) return false;
  CZORBackendV2& backend = *device->backend_v2;
  const ZOROtpTypeConstants& c = *constants_;
  switch (group_) {
    case ZOROtpOptionGroup::kConfig:
      return SendKey() && WriteConfigField(data);
    case ZOROtpOptionGroup::kAppInfo:
      if (!SendKey() || option_id != 11) return false;
      // Only the value 1 asks the device; any other value is accepted and changes nothing.
      if (data[0] != 1) return true;
      return backend.ModifyAppInfo(device->nad, 2, kModifyAppInfoDelay, 0);
    // The time is read before the key goes out; it is 0 when the setting is missing, and only the
    // dedicated list defines it.
    case ZOROtpOptionGroup::kCallProc: {
      const CZORParameterSet* parameters = device->GetParameters();
      if (parameters == nullptr) return false;
      const uint64_t processing_time = parameters->GetNumber("CallProcProcessTime", 0);
      if (!SendKey() || option_id != c.call_proc_id) return false;
      // Checked has already found this descriptor for option_id, so it is not null here. Its size
      // and type must match the constants: 4 and 43 for every W type.
      const ZORConfigOptionDesc* option = owner->GetConfigOption(option_id);
      if (option->size != c.call_proc_size || option->option_type != c.call_proc_type) return false;
      // A wide call takes a 4-byte address, otherwise 2 bytes, both little endian from the data.
      const uint32_t address = LittleEndian(data, c.call_proc_wide ? 4 : 2);
      return backend.CallProc(device->nad, c.call_proc_section, address, c.call_proc_wide, processing_time, 0);
    }
    default:
      return false;  // read-only
  }
}

// Read-modify-write: the current block is read and one field is changed, then the whole block is
// written back, so every other field keeps the device's value. A failed read or invalid parse
// sends nothing.
bool CZOROtpConfigOptionInfo::WriteConfigField(const uint8_t* data) {
  const ZOROtpTypeConstants& c = *constants_;
  std::vector<uint8_t> reply;
  if (!device->backend_v2->ReadConfig(device->nad, c.config_reply_length, reply, c.config_tag)) return false;
  std::vector<uint8_t> block;
  if (c.design == ZOROtpDesign::kK) {
    ZORConfigK46717 record = ZORConfigK46717::ParseResponse(reply, c.config_reply_length);
    if (!record.IsValid()) return false;
    switch (option_id) {
      case 1:
        record.SetNAD(data[0]);
        break;
      case 2: {
        int32_t flags = 0;
        // Each of the six bytes gives its bit 0: bytes 1, 0, 1, 0, 0, 1 pack to 0b100101 = 0x25.
        for (int i = 0; i < 6; ++i) flags |= (data[i] & 1) << i;
        record.SetAccessFlags(flags);
        break;
      }
      case 3:
        // Masks keep only the bits of the field: 3 bits here and for the time window, 1 bit for
        // lock and soft reset.
        record.SetConfigFlags(data[0] & 7);
        break;
      case 4:
        record.SetSNPDPreselectionThreshold(static_cast<int32_t>(LittleEndian(data, 2)));
        break;
      case 5:
        record.SetSNPDSelectionThreshold(static_cast<int32_t>(LittleEndian(data, 2)));
        break;
      case 6:
        record.SetSerial(static_cast<int32_t>(LittleEndian(data, 4)));
        break;
      case 7:
        record.SetLock(data[0] & 1);
        break;
      default:
        return false;
    }
    block = record.GetBytes();
  } else {
    ZORConfigW30615 record = ZORConfigW30615::ParseResponse(reply, c.config_reply_length);
    if (!record.IsValid()) return false;
    switch (option_id) {
      case 1:
        record.SetNAD(data[0]);
        break;
      case 2:
        record.SetAccessFlags(data[0]);
        break;
      case 3:
        record.SetTimeWindow(data[0] & 7);
        break;
      case 4:
        record.SetEnSoftReset(data[0] & 1);
        break;
      case 5:
        record.SetSNPDPreselectionThreshold(static_cast<int32_t>(LittleEndian(data, 2)));
        break;
      case 6:
        record.SetSNPDSelectionThreshold(static_cast<int32_t>(LittleEndian(data, 2)));
        break;
      case 7:
        record.SetSerial(static_cast<int32_t>(LittleEndian(data, 4)));
        break;
      case 8:
        record.SetExceptionTableLoc(static_cast<int32_t>(LittleEndian(data, 4)));
        break;
      case 9:
        record.SetKey(data);
        break;
      case 10:
        record.SetLock(data[0] & 1);
        break;
      default:
        return false;
    }
    block = record.GetBytes();
  }
  // Sent with the type's config tag and set_config_delay, 200000 µs for the W design.
  return device->backend_v2->SetConfig(device->nad, block, c.config_tag, c.set_config_delay, 0);
}
