// The device key of the keyed V2 devices, read from their "Key" parameter: eight numbers joined
// by "-" (decimal, "0x" hexadecimal or leading-"0" octal, blanks around each allowed), the low byte
// of each number forming one key byte, in order.
//
// The key is read afresh for every operation, so a value assigned between actions takes effect at
// the next one; it is never stored. Nothing here reports: a device without a usable key simply
// has none, and the operation that needed it fails before any bus traffic.
#pragma once

#include <cstdint>
#include <string>

#include "bootloader/core/device_constants.h"

class ZORDevice;

// Name of the device parameter that holds the key text.
inline constexpr const char kZORDeviceKeyParameter[] = "Key";

// The key bytes of a key text. False, with key untouched, for an empty text, an empty group, a
// group that is not wholly a number, or a count other than eight.
bool ZORParseDeviceKeyText(const std::string& text, uint8_t key[kZORDeviceKeySize]);

// The key from the device's "Key" parameter (nearest layer of its parameter set). False without
// device or parameter set, or when the text does not parse.
bool ZORReadDeviceKey(const ZORDevice* device, uint8_t key[kZORDeviceKeySize]);
