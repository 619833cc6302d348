// The device parameters the keyed V2 families (the 32-bit flash and the funclet types) share:
// the check and polling switches of each section kind, the key, the procedure-call time and the
// built-in memory-password blocks as hidden secret settings. Each family lists the ones its types
// have.
#pragma once

#include <array>
#include <cstddef>

#include "bootloader/core/device_constants.h"
#include "bootloader/core/device_info.h"
#include "bootloader/core/device_key.h"
#include "bootloader/core/parameter_set.h"
#include "bootloader/devices/keyed_v2_behaviour.h"
#include "foundation/integrity_check.h"

namespace zor_keyed {

// A section row of the keyed families: CCITT CRC16 checks, mapped in the CPU space; broadcast
// rows are not readable.
template <class Behaviour>
constexpr ZORSectionSpec KeyedSection(int32_t type, const char* name, uint32_t size, uint32_t id, uint32_t cpu_address,
                                      uint8_t fill, ZORPageGeometry erase, ZORPageGeometry pages, bool readable) {
  // Every row of the keyed families gets the CCITT CRC16 check and CPU mapping; only the type,
  // name, size, id, address, fill byte and geometries vary. Writes always use `pages`, and a
  // non-readable row gets an empty read geometry, which is how broadcast rows lose reads.
  return {.type = type,
          .name = name,
          .size = size,
          .fill_byte = fill,
          .check_type = kIntegrityCheckCCITTCRC16,
          .id = id,
          .behaviour = &ZORMakeSectionBehaviour<Behaviour>,
          .mapped_in_cpu = true,
          .cpu_address = cpu_address,
          .erase = erase,
          .write = pages,
          .read = readable ? pages : ZORPageGeometry{}};
}

// An option row of the keyed families.
enum KeyedAccess : uint8_t { kRead = 1, kWrite = 2, kReadWrite = 3 };
// The access value is a bit set: kRead is bit 0 and kWrite is bit 1, so kReadWrite (3) sets both
// flags below and kWrite alone gives a write-only row.
template <class Behaviour>
constexpr ZOROptionSpec KeyedOption(int32_t type, const char* name, uint32_t id, int32_t size, KeyedAccess access) {
  return {.type = type,
          .name = name,
          .id = id,
          .behaviour = &ZORMakeOptionBehaviour<Behaviour>,
          .size = size,
          .writable = (access & kWrite) != 0,
          .readable = (access & kRead) != 0};
}

// A memory-password block as the text its parameter holds: "0x03-0x31-...".
struct ZORKeyedPasswordText {
  // The 35 characters fit seven bytes: seven "0xHH" groups make 28, six dashes bring it to 34, and
  // the terminator to 35.
  std::array<char, 7 * 5> text{};
};
// Runs at compile time. Each byte becomes '0', 'x' and two upper-case hex digits from its high and
// low nibble, with a dash before every byte but the first; the byte 0xA7 gives "0xA7". The
// terminator goes right after the last digit.
constexpr ZORKeyedPasswordText ZORKeyedPasswordsToText(const ZORMemPasswordBlock& block) {
  constexpr char kHex[] = "0123456789ABCDEF";
  ZORKeyedPasswordText out;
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
// Built once as constants with static lifetime, so the default_text pointers taken from them below
// stay valid for the whole program.
inline constexpr ZORKeyedPasswordText kFlashPasswordsText = ZORKeyedPasswordsToText(kZORMemPasswordsFlash);
inline constexpr ZORKeyedPasswordText kInfoPasswordsText = ZORKeyedPasswordsToText(kZORMemPasswordsInfo);

// One description shared by every polling switch below.
inline constexpr const char kPolling[] =
    "Poll for bootloader response after prolonged write actions (Faster, but less LIN conform).";

// Every check and polling switch is an advanced Bool setting; only the name and description
// differ.
constexpr ZORParameterSpec ZORKeyedCheckSwitch(const char* name, const char* description) {
  return {.kind = ZORParameterKind::Bool, .name = name, .description = description, .level = ZOR_PL_ADVANCED};
}
inline constexpr ZORParameterSpec kEepromNoCheck =
    ZORKeyedCheckSwitch("EEPROMNoCheck", "Disables checks after EEPROM programming actions.");
inline constexpr ZORParameterSpec kEepromPolling = ZORKeyedCheckSwitch("EEPROMCheckPolling", kPolling);
inline constexpr ZORParameterSpec kFlashNoCheck =
    ZORKeyedCheckSwitch("FLASHNoCheck", "Disables checks after FLASH programming actions.");
inline constexpr ZORParameterSpec kFlashPolling = ZORKeyedCheckSwitch("FLASHCheckPolling", kPolling);
inline constexpr ZORParameterSpec kInfoNoCheck =
    ZORKeyedCheckSwitch("FLASHINFONoCheck", "Disables checks after FLASH INFO programming actions.");
inline constexpr ZORParameterSpec kInfoPolling = ZORKeyedCheckSwitch("FLASHINFOCheckPolling", kPolling);
inline constexpr ZORParameterSpec kFlatNoCheck =
    ZORKeyedCheckSwitch("FLATNoCheck", "Disables checks after FLAT programming actions.");
inline constexpr ZORParameterSpec kFlatPolling = ZORKeyedCheckSwitch("FLATCheckPolling", kPolling);
inline constexpr ZORParameterSpec kRamNoCheck =
    ZORKeyedCheckSwitch("RAMNoCheck", "Disables checks after RAM programming actions.");
inline constexpr ZORParameterSpec kRamPolling = ZORKeyedCheckSwitch("RAMCheckPolling", kPolling);
// Kept as secret free text with the shared default key text; operations parse it afresh on each
// use rather than caching it.
inline constexpr ZORParameterSpec kKey = {.kind = ZORParameterKind::String,
                                          .name = kZORKeyParameter,
                                          .description = "Key",
                                          .value_mode = ZOR_PVM_FREE,
                                          .level = ZOR_PL_ADVANCED,
                                          .default_text = kZORDefaultDeviceKeyText,
                                          .secret = true};
inline constexpr ZORParameterSpec kCallProcTime = {.kind = ZORParameterKind::Time,
                                                   .name = kZORCallProcTimeParameter,
                                                   .description = "Call Proc Process Time",
                                                   .value_mode = ZOR_PVM_FREE,
                                                   .level = ZOR_PL_ADVANCED,
                                                   .default_number = 1000000};
// The built-in password blocks as hidden settings, after the listed parameters.
constexpr ZORParameterSpec ZORKeyedPasswords(const char* name, const char* description,
                                             const ZORKeyedPasswordText& text) {
  // Hidden level keeps these blocks out of the shown settings. The default text points into the
  // text object passed in, so only objects that live for the whole program, like the two below,
  // may be given.
  return {.kind = ZORParameterKind::String,
          .name = name,
          .description = description,
          .value_mode = ZOR_PVM_FREE,
          .level = ZOR_PL_HIDDEN,
          .default_text = text.text.data(),
          .secret = true};
}
// Named by the shared flash password parameter, so behaviours that look that name up get this
// block by default.
inline constexpr ZORParameterSpec kFlashPasswords =
    ZORKeyedPasswords(kZORFlashPasswordsParameter, "FLASH Passwords", kFlashPasswordsText);
inline constexpr ZORParameterSpec kInfoPasswords =
    ZORKeyedPasswords(kZORInfoPasswordsParameter, "FLASH INFO Passwords", kInfoPasswordsText);

}  // namespace zor_keyed
