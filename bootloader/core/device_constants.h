// Values that host and devices must share but that no protocol document fixes: the built-in
// device key, the memory-password blocks and the defaults of the auto-addressing frames.
//
// THESE MUST MATCH THE DEVICES. They are defined here once; the device families send them, the
// simulated devices expect them, and nothing else repeats the bytes. Where a real device needs
// other values, the device parameters override these defaults (the "Key" parameter and the hidden
// memory-password parameters).
//
// Values of the first-generation protocols (enter patterns E0..E3 and E, guard bytes G1..G7,
// chip set-up bytes) are added here, next to these, together with those protocols.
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
