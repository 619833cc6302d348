// Simulated devices of the funclet family (W467.19A, W467.19C, 467.19), built from the types'
// descriptions and the family's constants table: one 16-bit CPU space that the sections and the
// flat views share, the flash block before EEPROM, FLASH, RAM and configuration writes, the INFO
// block before INFO, the family's records, and busy times inside the host's waits. The EEPROM works
// per page it writes, so a host that waits less than the whole (n / page + 1) x 15 ms misses the
// answer.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bootloader/core/config_block.h"
#include "bootloader/core/device_constants.h"
#include "bootloader/core/device_info.h"
#include "bootloader/core/device_key.h"
#include "bootloader/core/device_registry.h"
#include "bootloader/core/product_map.h"
#include "bootloader/core/zor_device.h"
#include "bootloader/devices/funclet_family.h"
#include "sim/device_factory.h"
#include "sim/device_factory_parts.h"

namespace sim {
namespace {

using factory::kReadBootloaderInfo;
using factory::kReadStaticConfig;
using factory::kReadEffectiveAccessFlags;
using factory::kGetFuncletBufferInfo;
using factory::SectionOf;
using factory::Bytes;
using factory::PutLE;
using factory::PutText;
using factory::kMaxMessageLength;

// Every access enabled: FLASH, EEPROM, RAM, flat area, general read, procedure call, exit.
constexpr uint8_t kAccessFlags = 0x7F;

// The product identification that the built-in product map gives "467.19"; the W types are the
// same chip, told apart by an .ini entry or a forced type.
constexpr const char kMappedType[] = "467.19";

const ZORKeyedSectionRole* RoleOf(uint32_t section_id) {
  for (const ZORKeyedSectionRole* role : {&kZORFuncletEepromRole, &kZORFuncletFlashRole, &kZORFuncletInfoRole,
                                          &kZORFuncletRamRole, &kZORFuncletFlatRole}) {
    if (std::find(role->section_ids.begin(), role->section_ids.end(), section_id) != role->section_ids.end())
      return role;
  }
  return nullptr;
}

std::optional<ZORMemPasswordBlock> PasswordOf(const ZORKeyedSectionRole& role) {
  if (role.password_parameter == nullptr) return std::nullopt;
  if (std::strcmp(role.password_parameter, kZORInfoPasswordsParameter) == 0) return kZORMemPasswordsInfo;
  return kZORMemPasswordsFlash;
}

// Half of each wait the host gives the section's requests. The EEPROM write works a page's time per
// page and one more, all of the host's wait: the work starts when the request's last frame is in,
// and the answer's header comes a header's time after the wait, so a host that waits the whole
// time after its last frame gets the answer and one that waits a frame's time less misses it.
V2SectionBusyTimes BusyTimes(const ZORKeyedSectionRole& role) {
  V2SectionBusyTimes busy;
  busy.write_us = role.write_delay_per_page != 0 ? role.write_delay_per_page : role.write_response_delay / 2;
  busy.erase_us = role.erase_time_per_page / 2;
  busy.check_us = kZORFuncletConstants.check_response_delay / 2;
  return busy;
}

const ZORDevice* ProductEntry() {
  for (const std::unique_ptr<ZORDevice>& entry : ZORProductMap().GetEntries())
    if (entry->type_name == kMappedType) return entry.get();
  return nullptr;
}

}  // namespace

std::optional<V2DeviceConfig> MakeFuncletDeviceConfig(const std::string& type_name, uint8_t nad, uint32_t serial) {
  if (type_name != "W467.19A" && type_name != "W467.19C" && type_name != "467.19") return std::nullopt;
  const CZORDeviceInfo* info = FindDeviceInfo(type_name);
  const ZORDevice* entry = ProductEntry();
  if (info == nullptr || entry == nullptr) return std::nullopt;

  V2DeviceConfig config;
  config.identification = {
      .supplier_id = entry->supplier_id, .function_id = entry->function_id, .variant = entry->variant, .serial = serial};
  config.nad = nad;
  config.bit_rate = kV2FactoryBitRate;
  config.key = kZORDefaultDeviceKey;
  // The high-speed switch of a found device is answered at the old rate.
  config.answer_speed_change_at_old_rate = true;

  for (const ZORMemorySectionDesc* desc : info->GetMemorySections()) {
    const ZORKeyedSectionRole* role = RoleOf(desc->section_id);
    if (role == nullptr) return std::nullopt;
    V2MemorySection section = SectionOf(*desc);
    section.password = PasswordOf(*role);
    section.write_busy_per_page_us = role->write_delay_per_page;
    section.cpu_space = true;
    section.busy = BusyTimes(*role);
    config.sections.push_back(section);
  }

  const ZORKeyedTypeConstants& constants = kZORFuncletConstants;
  // NAD, access flags, time window 20 ms with soft-reset entry, spare, SNPD thresholds, serial,
  // unlocked.
  Bytes block(constants.config_layout->block_size, 0x00);
  PutLE(block, 0, nad, 1);
  PutLE(block, 1, kAccessFlags, 1);
  PutLE(block, 2, 0x09, 1);
  PutLE(block, 4, 0x0140, 2);
  PutLE(block, 6, 0x0280, 2);
  PutLE(block, 8, serial, 4);
  config.config = V2Record{.tag = constants.config_layout->tag, .bytes = block};
  config.config_fields.nad_offset = 0;
  config.config_password = kZORMemPasswordsFlash;
  config.device_address = V2Record{.tag = constants.device_address.tag, .bytes = {nad}};

  // Bootloader information: device id, ROM version 1.0.0, message length, product id, serial.
  Bytes bootloader_info(constants.bootloader_info.length - 2, 0x00);
  PutText(bootloader_info, 0, type_name, 8);
  PutLE(bootloader_info, 8, 1, 1);
  PutLE(bootloader_info, 12, kMaxMessageLength, 2);
  PutLE(bootloader_info, 14, entry->supplier_id, 2);
  PutLE(bootloader_info, 16, entry->function_id, 2);
  PutLE(bootloader_info, 18, entry->variant, 1);
  PutLE(bootloader_info, 20, serial, 4);
  config.records[kReadBootloaderInfo] = V2Record{.tag = constants.bootloader_info.tag, .bytes = bootloader_info};

  // Static configuration: device id, product id, the bootloader's and SNPD's service ids, the
  // initial NAD, 19200 bit/s, the key.
  Bytes static_config(constants.static_config.length - 2, 0x00);
  PutText(static_config, 0, type_name, 8);
  PutLE(static_config, 18, entry->supplier_id, 2);
  PutLE(static_config, 20, entry->function_id, 2);
  PutLE(static_config, 22, entry->variant, 2);
  PutLE(static_config, 24, kZORV2Service, 1);
  PutLE(static_config, 25, kZORDefaultSnpdServiceId, 1);
  PutLE(static_config, 26, nad, 1);
  PutLE(static_config, 28, kV2FactoryBitRate, 4);
  for (size_t i = 0; i < kZORDeviceKeySize; ++i) PutLE(static_config, 53 + i, kZORDefaultDeviceKey[i], 1);
  config.records[kReadStaticConfig] = V2Record{.tag = constants.static_config.tag, .bytes = static_config};

  config.records[kReadEffectiveAccessFlags] = V2Record{.tag = constants.effective_flags.tag, .bytes = {kAccessFlags}};
  // The funclet buffer: 256 bytes at the top of the RAM.
  const ZORMemorySectionDesc* ram = info->FindMemorySection("RAM");
  if (ram == nullptr) return std::nullopt;
  Bytes buffer(constants.funclet_buffer.length - 2, 0x00);
  PutLE(buffer, 0, ram->section_id, 1);
  PutLE(buffer, 1, ram->size - 0x100, 2);
  PutLE(buffer, 3, 0x100, 2);
  config.records[kGetFuncletBufferInfo] = V2Record{.tag = constants.funclet_buffer.tag, .bytes = buffer};
  return config;
}

}  // namespace sim
