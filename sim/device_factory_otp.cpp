/*
 * Builds a simulated V2 device configuration for a type of the OTP and EEPROM family from its
 * description and the family's per-type constants row. MakeOtpFamilyDeviceConfig finds the row and
 * parses the description's "Key" default, then hands the work to the helpers here: Identification
 * for the product ids, Section once per descriptor, ConfigBlock for CONFIG, and BootloaderInfo and
 * StaticConfig for the records. The row's design, K or W, decides the static-configuration and
 * CONFIG layouts, whether the sections share a CPU space, and whether an application-information
 * record is added.
 */
#include "sim/device_factory_otp.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "bootloader/core/device_info.h"
#include "bootloader/core/parameter_set.h"
#include "bootloader/core/product_map.h"
#include "bootloader/core/zor_device.h"
#include "bootloader/devices/otp_family.h"
#include "sim/device_factory_parts.h"

namespace sim {
namespace {

using factory::kReadBootloaderInfo;
using factory::kReadStaticConfig;
using factory::kReadAppInfo;
using factory::kReadEffectiveAccessFlags;
using factory::Bytes;
using factory::ParseNumbers;
using factory::PutLE;
using factory::PutText;
using factory::SectionOf;

constexpr uint16_t kSupplier = 0x1B64;
constexpr uint32_t kPowerOnRate = 19200;
constexpr uint32_t kEepromCpuAddress = 0x48000000;

constexpr uint8_t kBootloaderInfoTag = 1;
constexpr uint8_t kAppInfoTag = 2;
constexpr uint8_t kAllAccessFlags = 0x3F;

// Uses the first product-map entry whose type name matches. With no match, only names starting
// with "K467" get function 0x0467 and variant 0x7A. Every other name gets 0x0306:0x5A, and that
// includes K474.93A.
V2Identification Identification(const CZORDeviceInfo& info, uint32_t serial) {
  for (const std::unique_ptr<ZORDevice>& entry : ZORProductMap().GetEntries()) {
    if (entry->type_name == info.GetTypeName())
      return {.supplier_id = entry->supplier_id, .function_id = entry->function_id, .variant = entry->variant,
              .serial = serial};
  }
  const bool k = info.GetTypeName().starts_with("K467");
  return {.supplier_id = kSupplier,
          .function_id = static_cast<uint16_t>(k ? 0x0467 : 0x0306),
          .variant = static_cast<uint8_t>(k ? 0x7A : 0x5A),
          .serial = serial};
}

// Sections are built from the shared descriptor fields. OTP sections then take only one bits, with
// a busy time per one bit written. Only the W design puts every section in the CPU space.
V2MemorySection Section(const ZORMemorySectionDesc& desc, bool w_design) {
  const bool otp = desc.type == ZOR_MST_OTP;
  // The W sections are windows on one CPU space; the EEPROM descriptor's CPU address is where.
  V2MemorySection section = SectionOf(desc);
  section.write_sets_bits_only = otp;
  section.write_busy_per_one_bit_us = otp ? kOtpFactoryBusyPerOneBitUs : 0;
  section.cpu_space = w_design;
  return section;
}

// Bootloader information: device id, ROM version 1.2.3, message length, product id, serial and
// six bytes of device serial.
Bytes BootloaderInfo(const std::string& type_name, const V2Identification& id) {
  // The size is fixed at 30 bytes and is not taken from the type row. Offsets 8, 9 and 10 carry
  // the version 1.2.3, and 12 carries the 4095 message length.
  Bytes bytes(30, 0x00);
  PutText(bytes, 0, type_name, 8);
  PutLE(bytes, 8, 1, 1);
  PutLE(bytes, 9, 2, 1);
  PutLE(bytes, 10, 3, 2);
  PutLE(bytes, 12, 4095, 2);
  PutLE(bytes, 14, id.supplier_id, 2);
  PutLE(bytes, 16, id.function_id, 2);
  PutLE(bytes, 18, id.variant, 1);
  PutLE(bytes, 20, id.serial, 4);
  // The six device-serial bytes at offsets 24 to 29 are 0xA0 to 0xA5.
  for (size_t i = 0; i < 6; ++i) bytes[24 + i] = static_cast<uint8_t>(0xA0 + i);
  return bytes;
}

// Static configuration in the layout of the type's record: service ids, rate, device id, product
// id and where the device keeps its run-time data.
Bytes StaticConfig(const ZOROtpTypeConstants& type, const std::string& type_name, const V2Identification& id) {
  Bytes bytes(type.static_config_size, 0x00);
  // The K layout starts with the service ids and rate and puts the product id after the memory
  // addresses. The W layout starts with the type name.
  if (type.design == ZOROtpDesign::kK) {
    const bool b = type.static_config_size == 48;  // K467.17B carries two bytes more
    PutLE(bytes, 0, 0xBB, 1);
    PutLE(bytes, 1, 0xB5, 1);
    PutLE(bytes, 2, 0x01, 1);
    PutLE(bytes, 3, 0x04, 1);
    PutLE(bytes, 4, kPowerOnRate, 4);
    PutText(bytes, 8, type_name, 8);
    PutLE(bytes, 16, 0x0700, 2);
    PutLE(bytes, 18, 0x0710, 2);
    PutLE(bytes, 20, 0x8000, 2);
    PutLE(bytes, 22, 0x0720, 2);
    // The 48-byte layout moves the product block two bytes later. The supplier then sits at 28,
    // the function at 30 and the variant at 32, and the custom flags move from 40 to 42.
    const size_t product = b ? 28 : 26;
    PutLE(bytes, product, id.supplier_id, 2);
    PutLE(bytes, product + 2, id.function_id, 2);
    PutLE(bytes, product + 4, id.variant, 1);
    PutLE(bytes, product + 14, 0x03, 1);  // custom flags: run-time config, SNPD
    PutLE(bytes, product + 18, 0x8010, 2);  // application information
    return bytes;
  }
  PutText(bytes, 0, type_name, 8);
  // These addresses lie in the EEPROM window of the shared CPU space: 0x48000020, 0x48000040 and
  // the window's start, 0x48000000.
  PutLE(bytes, 8, kEepromCpuAddress + 0x20, 4);
  PutLE(bytes, 12, kEepromCpuAddress + 0x40, 4);
  PutLE(bytes, 16, kEepromCpuAddress, 4);
  PutLE(bytes, 24, id.supplier_id, 2);
  PutLE(bytes, 26, id.function_id, 2);
  PutLE(bytes, 28, id.variant, 1);
  PutLE(bytes, 30, 0xBB, 1);
  PutLE(bytes, 31, 0xB5, 1);
  PutLE(bytes, 32, kPowerOnRate, 4);
  PutLE(bytes, 36, 0x12, 1);
  PutLE(bytes, 37, 0x03, 1);
  // Only layouts longer than 40 bytes carry this byte, so shorter ones end at offset 37.
  if (type.static_config_size > 40) PutLE(bytes, 40, 0x01, 1);  // SNPD method id
  return bytes;
}

// The CONFIG block: NAD, every access flag, time window 40 ms, a byte 3 no option covers, the
// SNPD thresholds, the serial, (W) exception table and key, and unlocked.
Bytes ConfigBlock(const ZOROtpTypeConstants& type, uint8_t nad, uint32_t serial,
                  const std::array<uint8_t, kZORDeviceKeySize>& key) {
  const bool w = type.design == ZOROtpDesign::kW;
  // The block is the type's CONFIG reply length less two bytes.
  Bytes block(type.config_reply_length - 2, 0x00);
  PutLE(block, 0, nad, 1);
  PutLE(block, 1, kAllAccessFlags, 1);
  PutLE(block, 2, w ? 0x0B : 0x03, 1);
  PutLE(block, 3, 0xA5, 1);
  PutLE(block, 4, 0x0123, 2);
  PutLE(block, 6, 0x0456, 2);
  PutLE(block, 8, serial, 4);
  if (w) {
    // On W the key follows at offset 16, which is the key_offset set for W in
    // MakeOtpFamilyDeviceConfig.
    PutLE(block, 12, 0x00001000, 4);
    std::copy(key.begin(), key.end(), block.begin() + 16);
  }
  return block;
}

}  // namespace

std::optional<V2DeviceConfig> MakeOtpFamilyDeviceConfig(const CZORDeviceInfo& info, uint8_t nad, uint32_t serial) {
  const ZOROtpTypeConstants* type = ZORFindOtpTypeConstants(&info);
  // The result is empty for a description outside the family or one without parameters.
  if (type == nullptr || info.GetParameters() == nullptr) return std::nullopt;
  const auto parsed = ParseNumbers(info.GetParameters()->GetValue("Key", std::string()), kZORDeviceKeySize);
  // The key text must give exactly kZORDeviceKeySize numbers, or there is no device.
  if (!parsed) return std::nullopt;
  std::array<uint8_t, kZORDeviceKeySize> key{};
  std::copy(parsed->begin(), parsed->end(), key.begin());
  const bool w = type->design == ZOROtpDesign::kW;
  const std::string& name = info.GetTypeName();

  V2DeviceConfig config;
  config.identification = Identification(info, serial);
  config.nad = nad;
  config.bit_rate = kPowerOnRate;
  config.key = key;
  for (const ZORMemorySectionDesc* desc : info.GetMemorySections()) config.sections.push_back(Section(*desc, w));

  config.config = V2Record{.tag = type->config_tag, .bytes = ConfigBlock(*type, nad, serial, key)};
  config.config_fields.nad_offset = 0;
  // The rate is not kept in the CONFIG block, so a write to it cannot change the device's bit
  // rate.
  config.config_fields.bit_rate_offset = std::nullopt;
  if (w) config.config_fields.key_offset = 16;

  config.records[kReadBootloaderInfo] = V2Record{.tag = kBootloaderInfoTag, .bytes = BootloaderInfo(name, config.identification)};
  config.records[kReadStaticConfig] =
      V2Record{.tag = type->static_config_tag, .bytes = StaticConfig(*type, name, config.identification)};
  // Only the K design answers the application-information read.
  if (!w) {
    Bytes app_info(16, 0x00);
    PutLE(app_info, 0, 0x8000, 2);
    PutLE(app_info, 2, 0x1D0F, 2);
    PutLE(app_info, 4, 0x1D0F, 2);
    PutLE(app_info, 10, 1, 1);
    PutLE(app_info, 12, 7, 2);
    config.records[kReadAppInfo] = V2Record{.tag = kAppInfoTag, .bytes = app_info};
  }
  config.records[kReadEffectiveAccessFlags] = V2Record{.tag = type->access_flags_tag, .bytes = {kAllAccessFlags}};
  // CALL PROC is accepted only for the memory id the type row names.
  config.procedure_memory_id = type->call_proc_section;
  config.answer_speed_change_at_old_rate = true;
  return config;
}

}  // namespace sim
