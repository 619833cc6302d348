// Simulated devices of the OTP and EEPROM family (K467.17A, K467.17B, W306.15A, W306.15B,
// K474.93A), built from a description of the family and its per-type constants row.
//
// What the device gets: one section per section descriptor (id, name, size, fill, check, pages,
// erasable as described, so the W EEPROM refuses an erase); OTP cells that only take one bits and
// work per one bit written (kOtpFactoryBusyPerOneBitUs, well inside the host's budget of 120 us per
// soak pulse); on the W types every section a window on one CPU space (OTP at 0, EEPROM at
// 0x48000000, FLAT the whole space); the CONFIG block of the type's record tag and size with the
// NAD, the serial and (W) the key the device takes at its next power-on; the bootloader
// information, static configuration, (K) application information and effective-access-flag
// records under the type's tags; the key of the description's "Key" default; CALL PROC accepted
// for the type's memory id; the bit-rate switch answered at the old rate.
//
// Identification: the first product-map entry of the type when there is one; otherwise IDs that no
// built-in entry matches (0x1B64:0x0467:0x7A for K467.17A, 0x1B64:0x0306:0x5A for W306.15A), so
// such a device is found only through an added entry or a forced type.
#pragma once

#include <cstdint>
#include <optional>

#include "sim/v2_device.h"

class CZORDeviceInfo;

namespace sim {

inline constexpr uint64_t kOtpFactoryBusyPerOneBitUs = 300;

// Empty for a description outside the family.
std::optional<V2DeviceConfig> MakeOtpFamilyDeviceConfig(const CZORDeviceInfo& info, uint8_t nad, uint32_t serial);

}  // namespace sim
