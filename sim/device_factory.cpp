#include "sim/device_factory.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "bootloader/core/device_info.h"
#include "bootloader/core/device_registry.h"
#include "bootloader/core/internal_info.h"
#include "bootloader/core/product_map.h"
#include "bootloader/core/zor_device.h"
#include "bootloader/devices/v2_device_facts.h"
#include "bootloader/devices/otp_family.h"
#include "bootloader/devices/v2_operations.h"
#include "sim/device_factory_parts.h"
#include "sim/device_factory_otp.h"

namespace sim {
namespace {

// Read sub-functions whose records the device answers.
constexpr uint8_t kReadBootloaderInfo = 0x01;
constexpr uint8_t kReadStaticConfig = 0x10;
constexpr uint8_t kReadAppInfo = 0x13;

using factory::Bytes;
using factory::PutLE;
using factory::PutText;
using factory::ParseNumbers;
using factory::SectionOf;
using factory::kMaxMessageLength;

uint64_t Half(std::initializer_list<uint64_t> waits) {
  uint64_t shortest = UINT64_MAX;
  for (const uint64_t wait : waits)
    if (wait != 0) shortest = std::min(shortest, wait);
  return shortest == UINT64_MAX ? 0 : shortest / 2;
}

// Half the shortest wait the host gives each kind of request on the section.
std::optional<V2SectionBusyTimes> BusyTimes(const ZORMemorySectionDesc& section) {
  const auto* behaviour = dynamic_cast<const CZORV2MemorySectionInfo*>(section.internal);
  if (behaviour == nullptr) return std::nullopt;
  const ZORV2SectionTiming& t = behaviour->GetTiming();
  V2SectionBusyTimes busy;
  busy.read_us = t.read_response_delay / 2;
  busy.write_us = Half({t.write_page.response_delay, t.write_pages.response_delay});
  if (t.erases) busy.erase_us = Half({t.bulk_erase.response_delay, t.erase_page.response_delay});
  if (t.no_check_parameter != nullptr) {
    busy.check_us = Half({t.write_page.check_delay, t.write_pages.check_delay});
    if (t.erases) busy.check_us = std::min(busy.check_us, Half({t.bulk_erase.check_delay, t.erase_page.check_delay}));
  }
  return busy;
}

V2MemorySection Section(const ZORMemorySectionDesc& desc) {
  V2MemorySection section = SectionOf(desc);
  section.busy = BusyTimes(desc);
  return section;
}

const ZORDevice* ProductEntry(const CZORDeviceInfo& info) {
  for (const std::unique_ptr<ZORDevice>& entry : ZORProductMap().GetEntries())
    if (entry->type_name == info.GetTypeName() && entry->GetDeviceInfo() == &info) return entry.get();
  return nullptr;
}

size_t OptionSize(const CZORDeviceInfo& info, const char* name) {
  const ZORConfigOptionDesc* option = info.FindConfigOption(name);
  return option != nullptr && option->size > 0 ? static_cast<size_t>(option->size) : 0;
}

}  // namespace

std::optional<V2DeviceConfig> MakeV2DeviceConfig(const std::string& type_name, uint8_t nad, uint32_t serial) {
  if (std::optional<V2DeviceConfig> funclet = MakeFuncletDeviceConfig(type_name, nad, serial)) return funclet;
  const CZORDeviceInfo* info = FindDeviceInfo(type_name);
  if (info != nullptr && ZORFindOtpTypeConstants(info) != nullptr) return MakeOtpFamilyDeviceConfig(*info, nad, serial);
  if (auto keyed = info != nullptr ? MakeKeyedV2DeviceConfig(*info, nad, serial) : std::nullopt) return keyed;
  const ZORV2DeviceFacts* facts = ZORFindV2DeviceFacts(info);
  if (facts == nullptr || facts->config.layout == nullptr) return std::nullopt;
  if (info->GetInternalDeviceInfo()->backend_type != ZOR_BACKEND_V2) return std::nullopt;
  const ZORDevice* entry = ProductEntry(*info);
  if (entry == nullptr || info->GetParameters() == nullptr) return std::nullopt;
  const auto key = ParseNumbers(info->GetParameters()->GetValue(kZORKeyParameter, std::string()), kZORDeviceKeySize);
  if (!key) return std::nullopt;

  V2DeviceConfig config;
  config.identification = {
      .supplier_id = entry->supplier_id, .function_id = entry->function_id, .variant = entry->variant, .serial = serial};
  config.nad = nad;
  config.bit_rate = kV2FactoryBitRate;
  std::copy(key->begin(), key->end(), config.key.begin());
  for (const ZORMemorySectionDesc* desc : info->GetMemorySections()) config.sections.push_back(Section(*desc));

  const ZORV2ConfigFacts& layout = facts->config;
  Bytes block(layout.layout->block_size, 0x00);
  PutLE(block, layout.nad_offset, nad, 1);
  PutLE(block, layout.baudrate_offset, kV2FactoryBitRate, 4);
  PutLE(block, layout.serial_offset, serial, 4);
  PutLE(block, layout.supplier_id_offset, entry->supplier_id, 2);
  PutLE(block, layout.function_id_offset, entry->function_id, 2);
  PutLE(block, layout.variant_offset, entry->variant, 1);
  for (size_t i = 0; i < kZORDeviceKeySize; ++i) PutLE(block, layout.key_offset + i, (*key)[i], 1);
  config.config = V2Record{.tag = layout.layout->tag, .bytes = block};
  config.config_fields.nad_offset = layout.nad_offset;
  config.config_fields.bit_rate_offset = layout.baudrate_offset;
  config.config_fields.key_offset = layout.key_offset;
  config.config_fields.bit_rate_switches_on_write = facts->config_write_switches_rate;

  // Static configuration: every access enabled, high speed allowed, the bootloader's service id
  // and the device id.
  Bytes static_config(OptionSize(*info, "STATIC_CONFIG"), 0x00);
  PutLE(static_config, 0, 0x3F, 1);
  PutLE(static_config, 1, 0x01, 1);
  PutLE(static_config, 2, kZORV2Service, 1);
  PutText(static_config, 18, type_name, 8);
  config.records[kReadStaticConfig] = V2Record{.tag = facts->static_config_tag, .bytes = static_config};

  // Bootloader information: device id, ROM version 1.0.0, message length, product id, serial.
  Bytes bootloader_info(OptionSize(*info, "BOOTLOADER_INFO"), 0x00);
  PutText(bootloader_info, 0, type_name, 8);
  PutLE(bootloader_info, 8, 1, 1);
  PutLE(bootloader_info, 12, kMaxMessageLength, 2);
  PutLE(bootloader_info, 14, entry->supplier_id, 2);
  PutLE(bootloader_info, 16, entry->function_id, 2);
  PutLE(bootloader_info, 18, entry->variant, 1);
  PutLE(bootloader_info, 20, serial, 4);
  config.records[kReadBootloaderInfo] = V2Record{.tag = facts->bootloader_info_tag, .bytes = bootloader_info};

  config.records[kReadAppInfo] = V2Record{.tag = facts->app_info_tag, .bytes = Bytes(OptionSize(*info, "APP_INFO"), 0)};
  config.answer_speed_change_at_old_rate = facts->speed_answer_at_old_rate;
  config.procedure_memory_id = facts->call_proc_memory_id;
  return config;
}

std::unique_ptr<V2Device> MakeV2Device(const std::string& type_name, uint8_t nad, uint32_t serial, V2Clock clock) {
  std::optional<V2DeviceConfig> config = MakeV2DeviceConfig(type_name, nad, serial);
  if (!config) return nullptr;
  return std::make_unique<V2Device>(std::move(*config), std::move(clock));
}

}  // namespace sim
