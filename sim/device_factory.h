// Simulated devices of the registered device types, built from the types' own descriptions, so
// that a fact cannot differ between the host and the device it talks to.
//
// A V2 device of a type gets: one section per section descriptor (id, name, size, fill byte,
// check type, page sizes, what it allows; addresses relative to the section), flash cells (FLASH
// and INFO) that program only from erased, busy times inside the waits of the section's
// operations, the identification of the type's product-map entry, the key of the "Key" default,
// and the CONFIG, static-configuration, bootloader-information and application-information records
// of the type's protocol facts, whose fields agree with the device (NAD, 19200 bit/s, serial,
// product identification, key). The description must be registered and have such facts; the
// product map is read as it is at the call.
//
// The OTP and EEPROM family builds its devices from its own constants row (device_factory_otp.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sim/v1_device.h"
#include "sim/v2_device.h"

class CZORDeviceInfo;

namespace sim {

inline constexpr uint32_t kV2FactoryBitRate = 19200;

// The configuration of a device of the registered type; empty when the type is unknown, is not a
// V2 type with protocol facts, or has no product-map entry.
std::optional<V2DeviceConfig> MakeV2DeviceConfig(const std::string& type_name, uint8_t nad, uint32_t serial);

// ---- Funclet family (device_factory_funclet.cpp) ----
// A W467.19A, W467.19C or 467.19 device; empty for any other type. Its identification is the
// built-in product map's entry of "467.19" for all three.
std::optional<V2DeviceConfig> MakeFuncletDeviceConfig(const std::string& type_name, uint8_t nad, uint32_t serial);

// The device itself; null where MakeV2DeviceConfig gives nothing.
std::unique_ptr<V2Device> MakeV2Device(const std::string& type_name, uint8_t nad, uint32_t serial,
                                       V2Clock clock = {});

// ---- 32-bit flash types (keyed V2 behaviour): device_factory_keyed.cpp ----
// A device of a type whose sections have keyed V2 behaviour: its sections, password blocks and busy
// times from the description and the constants table its behaviour reads (FLASH, INFO and EEPROM
// in one CPU space that the flat views show), the "Key" default, the type's records (bootloader
// info, static config, CONFIG, effective flags, device address, funclet buffer). Answers the
// bit-rate switch at the old rate. Empty for another type or one without a product-map entry.
std::optional<V2DeviceConfig> MakeKeyedV2DeviceConfig(const CZORDeviceInfo& info, uint8_t nad, uint32_t serial);
// The same with an identification of the caller's (types that only an .ini file maps).
std::optional<V2DeviceConfig> MakeKeyedV2DeviceConfig(const CZORDeviceInfo& info, uint8_t nad,
                                                      const V2Identification& identification);

// ---- First-generation (V1 and V1.1) devices ------------------------------------------------------
//
// A V1 or V1.1 device of a registered first-generation type (dedicated or broadcast name; a
// broadcast name gives a device of its dedicated twin): one memory per section of the type's facts
// (area, commands, bus address, SFR write area, soak set-up), erased flash and OTP reading 0xFF,
// registers 0x00; the divider map of the type; the identification of its product-map entry (else
// supplier 0x1B64 with the function id and variant read from the type name, "278.41" giving
// 0x278:0x41); and the device-side table of configuration items beside it. Busy times lie a
// little inside the waits the type must keep, so a shorter wait loses the next frame. Types that
// resynchronise before every action count their frames strictly.

// The configuration; empty when the type is unknown or not a first-generation type.
std::optional<V1DeviceConfig> MakeV1DeviceConfig(const std::string& type_name, uint8_t nad, uint32_t serial);

// The device itself; null where MakeV1DeviceConfig gives nothing.
std::unique_ptr<V1Device> MakeV1Device(const std::string& type_name, uint8_t nad, uint32_t serial);

// Index of a section's memory in that device (for Peek and Poke); SIZE_MAX when it has none.
size_t V1MemoryIndex(const std::string& type_name, const std::string& section_name);

}  // namespace sim
