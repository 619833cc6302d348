// Simulated devices of the 32-bit flash types: everything the device needs comes from the type's
// description and the constants table its section behaviour is bound to. (The funclet family
// shares that behaviour but has its own builder, device_factory_funclet.cpp: its EEPROM works per
// page and its records differ.)
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "bootloader/core/config_block.h"
#include "bootloader/core/device_info.h"
#include "bootloader/core/device_key.h"
#include "bootloader/core/internal_info.h"
#include "bootloader/core/product_map.h"
#include "bootloader/core/zor_device.h"
#include "bootloader/devices/keyed_v2_behaviour.h"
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
using factory::ParseNumbers;

// The built-in block a password parameter of the description holds.
std::optional<ZORMemPasswordBlock> Block(const CZORDeviceInfo& info, const char* parameter) {
  if (parameter == nullptr || info.GetParameters() == nullptr) return std::nullopt;
  const auto bytes = ParseNumbers(info.GetParameters()->GetValue(parameter, std::string()), 7);
  if (!bytes) return std::nullopt;
  ZORMemPasswordBlock block{};
  std::copy(bytes->begin(), bytes->end(), block.begin());
  return block;
}

// Where a CONFIG record keeps the fields the device itself uses.
struct KeyedConfigPlaces {
  std::optional<size_t> nad;
  size_t serial = 0;
  std::optional<size_t> key;
};
KeyedConfigPlaces PlacesOf(ZORKeyedConfigRecord record) {
  switch (record) {
    case ZORKeyedConfigRecord::kW48087:
    case ZORKeyedConfigRecord::kW49132A:
      return {.nad = std::nullopt, .serial = 2, .key = 6};
    case ZORKeyedConfigRecord::kK30625A:
      return {.nad = 15, .serial = 2, .key = 6};
    case ZORKeyedConfigRecord::kW46719:
      return {.nad = 0, .serial = 8, .key = std::nullopt};
  }
  return {};
}

const CZORKeyedSectionInfo* KeyedBehaviour(const ZORMemorySectionDesc& desc) {
  return dynamic_cast<const CZORKeyedSectionInfo*>(desc.internal);
}

// Half the host's shortest wait for each request on the section, so a host that keeps its waits
// is answered and one that cuts them is not.
V2SectionBusyTimes BusyOf(const ZORKeyedTypeConstants& type, const ZORKeyedSectionRole& role) {
  const uint64_t write = role.write_response_delay != 0 ? role.write_response_delay : type.write_response_delay;
  const uint64_t erase = role.erase_time_per_page != 0 ? role.erase_time_per_page : type.erase_time_per_page;
  return {.read_us = 0, .write_us = write / 2, .erase_us = erase / 2, .check_us = type.check_response_delay / 2};
}

}  // namespace

std::optional<V2DeviceConfig> MakeKeyedV2DeviceConfig(const CZORDeviceInfo& info, uint8_t nad, uint32_t serial) {
  for (const std::unique_ptr<ZORDevice>& e : ZORProductMap().GetEntries()) {
    if (e->type_name != info.GetTypeName()) continue;
    return MakeKeyedV2DeviceConfig(
        info, nad,
        V2Identification{
            .supplier_id = e->supplier_id, .function_id = e->function_id, .variant = e->variant, .serial = serial});
  }
  return std::nullopt;
}

std::optional<V2DeviceConfig> MakeKeyedV2DeviceConfig(const CZORDeviceInfo& info, uint8_t nad,
                                                      const V2Identification& identification) {
  const ZORKeyedTypeConstants* type = nullptr;
  for (const ZORMemorySectionDesc* desc : info.GetMemorySections())
    if (const CZORKeyedSectionInfo* behaviour = KeyedBehaviour(*desc)) type = &behaviour->TypeConstants();
  if (type == nullptr || type->config_layout == nullptr || info.GetParameters() == nullptr) return std::nullopt;
  const auto key = ParseNumbers(info.GetParameters()->GetValue(kZORKeyParameter, std::string()), kZORDeviceKeySize);
  if (!key) return std::nullopt;
  const uint32_t serial = identification.serial;

  V2DeviceConfig config;
  config.identification = identification;
  config.nad = nad;
  config.bit_rate = kV2FactoryBitRate;
  std::copy(key->begin(), key->end(), config.key.begin());
  // Every type reads the new rate's answer at the old rate through its SetBaudrate; tests of the
  // SET_CURRENT_SPEED option switch this off.
  config.answer_speed_change_at_old_rate = true;

  // FLASH, INFO and EEPROM sit in one CPU space that the flat views show whole.
  for (const ZORMemorySectionDesc* desc : info.GetMemorySections()) {
    const CZORKeyedSectionInfo* behaviour = KeyedBehaviour(*desc);
    V2MemorySection section = SectionOf(*desc);
    section.cpu_space = desc->mapped_in_cpu;
    if (behaviour != nullptr) {
      section.password = Block(info, behaviour->Role().password_parameter);
      section.busy = BusyOf(*type, behaviour->Role());
    }
    config.sections.push_back(section);
  }

  // Bootloader information: device id, version 1.0.0, identification, serial.
  Bytes bootloader_info(type->bootloader_info.length >= 2 ? type->bootloader_info.length - 2 : 0, 0x00);
  PutText(bootloader_info, 0, info.GetTypeName(), 8);
  PutLE(bootloader_info, 8, 1, 1);
  PutLE(bootloader_info, 14, identification.supplier_id, 2);
  PutLE(bootloader_info, 16, identification.function_id, 2);
  PutLE(bootloader_info, 18, identification.variant, 1);
  PutLE(bootloader_info, 20, serial, 4);
  config.records[kReadBootloaderInfo] = V2Record{.tag = type->bootloader_info.tag, .bytes = bootloader_info};
  if (type->static_config.length > 2) {
    Bytes static_config(type->static_config.length - 2, 0x00);
    PutLE(static_config, 0, 0x1F, 1);
    PutText(static_config, 18, info.GetTypeName(), 8);
    config.records[kReadStaticConfig] = V2Record{.tag = type->static_config.tag, .bytes = static_config};
  }
  if (type->effective_flags.length > 2)
    config.records[kReadEffectiveAccessFlags] =
        V2Record{.tag = type->effective_flags.tag, .bytes = Bytes(type->effective_flags.length - 2, 0x1F)};
  // The funclet buffer: RAM seen through the 32-bit flat view.
  if (type->funclet_buffer.length > 2) {
    Bytes buffer(type->funclet_buffer.length - 2, 0x00);
    buffer[0] = 0xC2;
    PutLE(buffer, 1, 0x20000000, 4);
    PutLE(buffer, 5, 0x400, 4);
    config.records[kGetFuncletBufferInfo] = V2Record{.tag = type->funclet_buffer.tag, .bytes = buffer};
  }
  if (type->device_address.length > 2) config.device_address = V2Record{.tag = type->device_address.tag, .bytes = {nad}};

  // CONFIG: all access flags, time window 2, the serial and the key; the NAD where the type keeps it.
  const KeyedConfigPlaces places = PlacesOf(type->config_record);
  Bytes block(type->config_layout->block_size, 0x00);
  PutLE(block, places.serial, serial, 4);
  if (places.key) {
    PutLE(block, 0, 0x1F, 1);
    PutLE(block, 1, 0x02, 1);
    for (size_t i = 0; i < kZORDeviceKeySize; ++i) PutLE(block, *places.key + i, (*key)[i], 1);
  }
  if (places.nad) PutLE(block, *places.nad, nad, 1);
  config.config = V2Record{.tag = type->config_layout->tag, .bytes = block};
  config.config_fields.nad_offset = places.nad;
  config.config_fields.key_offset = places.key;
  config.config_password = Block(info, kZORFlashPasswordsParameter);

  // Waits: 1 ms after SET MEMORY PASSWORDS and SET DEVICE ADDRESS, the default procedure time.
  config.busy.config_us = std::min(type->set_device_address_response_delay, uint64_t{1000}) / 2;
  config.busy.call_proc_us = info.GetParameters()->GetNumber(kZORCallProcTimeParameter, 0) / 2;
  return config;
}

}  // namespace sim
