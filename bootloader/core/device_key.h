// The device key and the memory-password blocks as the device parameters hold them: numbers joined
// by "-" (decimal, "0x" hexadecimal or leading-"0" octal, blanks around each allowed, empty tokens
// kept and refused), each giving its low 8 bits. Read afresh from the device's parameter layers at
// every call; nothing is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "bootloader/core/device_constants.h"

class ZORDevice;

// Names of the parameters that hold them.
inline constexpr const char kZORKeyParameter[] = "Key";
inline constexpr const char kZORFlashPasswordsParameter[] = "FLASHPasswords";
inline constexpr const char kZORInfoPasswordsParameter[] = "FLASHINFOPasswords";

// Exactly `count` numbers into out[0 .. count); false (out untouched) for an empty text, a token
// that is not a number and another count.
bool ZORParseByteList(const std::string& text, size_t count, uint8_t* out);

// The 8 key bytes of the device's "Key" parameter; false without device or parameter set too.
bool ParseDeviceKey(const ZORDevice* device, uint8_t key[kZORDeviceKeySize]);
// A memory-password block from a password parameter: seven numbers, read like the key.
bool ParseMemoryPasswords(const ZORDevice* device, const char* parameter, ZORMemPasswordBlock& block);
