// Values that host and devices must share but that no protocol document fixes: the built-in
// device key, the memory-password blocks and the defaults of the auto-addressing frames.
//
// THESE MUST MATCH THE DEVICES. They are defined here once; the device families send them, the
// simulated devices expect them, and nothing else repeats the bytes. Where a real device needs
// other values, the device parameters override these defaults (the "Key" parameter and the hidden
// memory-password parameters).
//
// The first-generation protocols (V1, V1.1) share their enter patterns and guard bytes here too;
// the chip byte of the EEPROM/FTP set-up frame is the device type's and comes from its caller.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Device key: the default of the "Key" device parameter, as text and as the bytes it parses to.
inline constexpr size_t kZORDeviceKeySize = 8;
inline constexpr const char kZORDefaultDeviceKeyText[] = "0x5A-0x3C-0x96-0xE1-0x7B-0x2D-0xC4-0x8F";
inline constexpr std::array<uint8_t, kZORDeviceKeySize> kZORDefaultDeviceKey = {0x5A, 0x3C, 0x96, 0xE1,
                                                                                0x7B, 0x2D, 0xC4, 0x8F};

// Memory-password blocks of SET MEMORY PASSWORDS (record tag 2): byte 0 selects the memory section,
// bytes 1-2, 3-4 and 5-6 are three 16-bit passwords, little-endian.
inline constexpr size_t kZORMemPasswordBlockSize = 7;
inline constexpr uint8_t kZORMemPasswordRecordTag = 2;
using ZORMemPasswordBlock = std::array<uint8_t, kZORMemPasswordBlockSize>;
// Before erasing or writing FLASH (and EEPROM, RAM where a family says so) and before configuration
// and device-address writes.
inline constexpr ZORMemPasswordBlock kZORMemPasswordsFlash = {0x03, 0x31, 0xA7, 0x5C, 0x82, 0xE4, 0x19};
// Before erasing or writing INFO.
inline constexpr ZORMemPasswordBlock kZORMemPasswordsInfo = {0x04, 0x6B, 0xD2, 0x9E, 0x40, 0x17, 0xC8};
// The W49132A flash block (its FLASH is section 0x43).
inline constexpr ZORMemPasswordBlock kZORMemPasswordsW49132AFlash = {0x43, 0x8D, 0x26, 0xF1, 0x5B, 0x3E, 0xA9};

// Slave-node position detection: the service id and method id the application sends unless told
// otherwise, and which the devices answer to.
inline constexpr uint8_t kZORDefaultSnpdServiceId = 0xB5;
inline constexpr uint8_t kZORDefaultSnpdMethodId = 0x02;

// ---- First-generation protocols (V1 and V1.1) ----------------------------------------------------

// V1 enter frame [0x7F, n, 0xFF, E0, E1, E2, E3, 0xFF].
inline constexpr std::array<uint8_t, 4> kZORV1EnterPattern = {0xA5, 0x5A, 0xC3, 0x3C};
// V1.1 enter frame [0x7F, 0xFF, E, 0xFF x5].
inline constexpr uint8_t kZORV1_1EnterPattern = 0x96;

// Guard bytes the devices check before they erase or program. G1..G4 guard flash erase and
// programming (V1) and OTP programming (V1.1); G5 and G6 the MTP set-up (V1.1); G7 both V1.1 frames.
inline constexpr uint8_t kZORGuardG1 = 0x4B;
inline constexpr uint8_t kZORGuardG2 = 0xB4;
inline constexpr uint8_t kZORGuardG3 = 0x69;
inline constexpr uint8_t kZORGuardG4 = 0x96;
inline constexpr uint8_t kZORGuardG5 = 0x5C;
inline constexpr uint8_t kZORGuardG6 = 0xA3;
inline constexpr uint8_t kZORGuardG7 = 0xE1;

// Chip byte of the EEPROM/FTP set-up frame: one value for the EEPROM of the six 8-bit V1 types,
// another for the FTP of the V1 OTP type.
inline constexpr uint8_t kZORV1EEPROMSetupByte = 0x5D;
inline constexpr uint8_t kZORV1FTPSetupByte = 0x3A;
