// Small shared codes of the bootloader library: protocol generations and memory-section types.
#pragma once

#include <cstdint>
#include <string>

// Protocol generation of a device type; selects the backend that talks to its devices.
enum ZORBackendType : uint8_t {
  ZOR_BACKEND_V1 = 1,
  ZOR_BACKEND_V2 = 2,
  ZOR_BACKEND_V1_1 = 3,
};

enum ZORMemorySectionType : int32_t {
  ZOR_MST_INVALID = 0,
  ZOR_MST_ROM = 1,
  ZOR_MST_FLASH = 2,
  ZOR_MST_EEPROM = 3,
  ZOR_MST_INFO = 4,
  ZOR_MST_RAM = 5,
  ZOR_MST_SFR = 6,
  ZOR_MST_OTP = 7,
  ZOR_MST_FTP = 8,
  ZOR_MST_CPU = 9,
};

// Listing name of a section type: "INVALID", "ROM", ... "CPU"; "MST_#" and the number otherwise.
std::string ZORMemorySectionTypeName(int32_t type);

// NAD that addresses every device at once; the broadcast partner description serves it.
inline constexpr uint16_t kZORBroadcastNAD = 0x7F;
// NAD of a device record that is not registered on a bus (product-map entries).
inline constexpr uint16_t kZORNoNAD = 0xFFFF;
// Serial of a product-map entry that matches any device serial.
inline constexpr uint32_t kZORAnySerial = 0xFFFFFFFF;

// V2 request PDUs start with the service byte; bit 7 of the sub-function asks for no answer.
inline constexpr uint8_t kZORV2Service = 0xBB;
inline constexpr uint8_t kZORV2NoResponse = 0x80;
