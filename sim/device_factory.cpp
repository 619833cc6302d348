/*
 * Builds simulated bootloader devices and their configurations from the host's device
 * descriptions. MakeV2DeviceConfig first offers the type to the funclet, OTP-family and keyed
 * builders, and the first of them that answers wins. Otherwise it fills identification, key and
 * sections with busy times, then writes a configuration block at the offsets its facts give, plus
 * the static-configuration, bootloader-info and app-info records. MakeV1DeviceConfig maps a
 * broadcast name to its twin and takes identification from the product map or the type name. It
 * adds configuration items, dividers and busy times, and one memory for each section that has a
 * facts row. V1MemoryIndex counts sections in that same order.
 */
#include "sim/device_factory.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

#include "bootloader/core/device_info.h"
#include "bootloader/core/device_registry.h"
#include "bootloader/core/internal_info.h"
#include "bootloader/core/product_map.h"
#include "bootloader/core/zor_device.h"
#include "bootloader/devices/gen1_operations.h"
#include "bootloader/devices/v2_device_facts.h"
#include "bootloader/devices/otp_family.h"
#include "bootloader/devices/v2_operations.h"
#include "sim/device_factory_parts.h"
#include "sim/device_factory_otp.h"

namespace sim {
namespace {

using factory::kReadBootloaderInfo;
using factory::kReadStaticConfig;
using factory::kReadAppInfo;
using factory::Bytes;
using factory::PutLE;
using factory::PutText;
using factory::ParseNumbers;
using factory::SectionOf;
using factory::kMaxMessageLength;

// Zero waits count as absent. For example {40000, 0, 30000} gives a shortest of 30000 and returns
// 15000, and all zeros return 0.
uint64_t Half(std::initializer_list<uint64_t> waits) {
  uint64_t shortest = UINT64_MAX;
  for (const uint64_t wait : waits)
    if (wait != 0) shortest = std::min(shortest, wait);
  return shortest == UINT64_MAX ? 0 : shortest / 2;
}

// Half the shortest wait the host gives each kind of request on the section.
std::optional<V2SectionBusyTimes> BusyTimes(const ZORMemorySectionDesc& section) {
  // A section whose internal behaviour is not a second-generation section info gets no busy times
  // at all, so the device never reports it as busy.
  const auto* behaviour = dynamic_cast<const CZORV2MemorySectionInfo*>(section.internal);
  if (behaviour == nullptr) return std::nullopt;
  const ZORV2SectionTiming& t = behaviour->GetTiming();
  V2SectionBusyTimes busy;
  busy.read_us = t.read_response_delay / 2;
  // Write busy is half the shorter of the single-page and multi-page response delays, so the
  // device is done before the host's first poll on either path.
  busy.write_us = Half({t.write_page.response_delay, t.write_pages.response_delay});
  if (t.erases) busy.erase_us = Half({t.bulk_erase.response_delay, t.erase_page.response_delay});
  // Check busy is set only for sections that have a no-check parameter. For an erasing section it
  // is the smaller of the write and erase halves: write checks 100/80 and erase checks 60/90 give
  // min(40, 30) = 30.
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

// Matches on both the type name and the very same info object, so a second description that shares
// the name is not taken for this one. Null when no entry matches.
const ZORDevice* ProductEntry(const CZORDeviceInfo& info) {
  for (const std::unique_ptr<ZORDevice>& entry : ZORProductMap().GetEntries())
    if (entry->type_name == info.GetTypeName() && entry->GetDeviceInfo() == &info) return entry.get();
  return nullptr;
}

// A missing option or one with a non-positive size gives 0, which makes the record empty.
size_t OptionSize(const CZORDeviceInfo& info, const char* name) {
  const ZORConfigOptionDesc* option = info.FindConfigOption(name);
  return option != nullptr && option->size > 0 ? static_cast<size_t>(option->size) : 0;
}

}  // namespace

std::optional<V2DeviceConfig> MakeV2DeviceConfig(const std::string& type_name, uint8_t nad, uint32_t serial) {
  if (std::optional<V2DeviceConfig> funclet = MakeFuncletDeviceConfig(type_name, nad, serial)) return funclet;
  const CZORDeviceInfo* info = FindDeviceInfo(type_name);
  if (info != nullptr && ZORFindOtpTypeConstants(info) != nullptr) return MakeOtpFamilyDeviceConfig(*info, nad, serial);
  // The keyed builder is tried only when a description was found.
  if (auto keyed = info != nullptr ? MakeKeyedV2DeviceConfig(*info, nad, serial) : std::nullopt) return keyed;
  const ZORV2DeviceFacts* facts = ZORFindV2DeviceFacts(info);
  if (facts == nullptr || facts->config.layout == nullptr) return std::nullopt;
  if (info->GetInternalDeviceInfo()->backend_type != ZOR_BACKEND_V2) return std::nullopt;
  const ZORDevice* entry = ProductEntry(*info);
  if (entry == nullptr || info->GetParameters() == nullptr) return std::nullopt;
  // The key comes from the description's key parameter and must parse into kZORDeviceKeySize
  // numbers; otherwise the type gets no configuration.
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
  // The block has the layout's size and is zero-filled. Each field is written little-endian with
  // its own width at the offset the facts give, and the key is written one byte per offset.
  Bytes block(layout.layout->block_size, 0x00);
  PutLE(block, layout.nad_offset, nad, 1);
  PutLE(block, layout.baudrate_offset, kV2FactoryBitRate, 4);
  PutLE(block, layout.serial_offset, serial, 4);
  PutLE(block, layout.supplier_id_offset, entry->supplier_id, 2);
  PutLE(block, layout.function_id_offset, entry->function_id, 2);
  PutLE(block, layout.variant_offset, entry->variant, 1);
  for (size_t i = 0; i < kZORDeviceKeySize; ++i) PutLE(block, layout.key_offset + i, (*key)[i], 1);
  config.config = V2Record{.tag = layout.layout->tag, .bytes = block};
  // The same offsets go to the device in config_fields, alongside whether a configuration write
  // switches the bit rate.
  config.config_fields.nad_offset = layout.nad_offset;
  config.config_fields.bit_rate_offset = layout.baudrate_offset;
  config.config_fields.key_offset = layout.key_offset;
  config.config_fields.bit_rate_switches_on_write = facts->config_write_switches_rate;

  // Static configuration: every access enabled, high speed allowed, the bootloader's service id
  // and the device id.
  Bytes static_config(OptionSize(*info, "STATIC_CONFIG"), 0x00);
  // Byte 0 holds the access bits and byte 1 the high-speed flag. The name is written at byte 18 in
  // 8 bytes; all other bytes stay zero.
  PutLE(static_config, 0, 0x3F, 1);
  PutLE(static_config, 1, 0x01, 1);
  PutLE(static_config, 2, kZORV2Service, 1);
  PutText(static_config, 18, type_name, 8);
  config.records[kReadStaticConfig] = V2Record{.tag = facts->static_config_tag, .bytes = static_config};

  // Bootloader information: device id, ROM version 1.0.0, message length, product id, serial.
  Bytes bootloader_info(OptionSize(*info, "BOOTLOADER_INFO"), 0x00);
  PutText(bootloader_info, 0, type_name, 8);
  PutLE(bootloader_info, 8, 1, 1);
  // The message length sits at bytes 12 and 13, after the version bytes 8 to 11, of which only
  // byte 8 is non-zero.
  PutLE(bootloader_info, 12, kMaxMessageLength, 2);
  PutLE(bootloader_info, 14, entry->supplier_id, 2);
  PutLE(bootloader_info, 16, entry->function_id, 2);
  PutLE(bootloader_info, 18, entry->variant, 1);
  PutLE(bootloader_info, 20, serial, 4);
  config.records[kReadBootloaderInfo] = V2Record{.tag = facts->bootloader_info_tag, .bytes = bootloader_info};

  // App info carries only zeros, sized by the APP_INFO option.
  config.records[kReadAppInfo] = V2Record{.tag = facts->app_info_tag, .bytes = Bytes(OptionSize(*info, "APP_INFO"), 0)};
  config.answer_speed_change_at_old_rate = facts->speed_answer_at_old_rate;
  config.procedure_memory_id = facts->call_proc_memory_id;
  return config;
}

std::unique_ptr<V2Device> MakeV2Device(const std::string& type_name, uint8_t nad, uint32_t serial, V2Clock clock) {
  std::optional<V2DeviceConfig> config = MakeV2DeviceConfig(type_name, nad, serial);
  // Null whenever no configuration could be built for the type.
  if (!config) return nullptr;
  return std::make_unique<V2Device>(std::move(*config), std::move(clock));
}

// ---- First-generation (V1 and V1.1) devices ------------------------------------------------------

namespace {

// Supplier id used only when the product map has no entry for the type.
constexpr uint16_t kGen1SupplierId = 0x1B64;

// The dedicated description of a first-generation type name (a broadcast name names its twin),
// with its facts; null when there is none.
const CZORDeviceInfo* Gen1Info(const std::string& type_name, const ZORGen1TypeFacts** facts) {
  std::string name = type_name;
  // A broadcast name uses its twin's description: "278.41_BCAST" becomes "278.41".
  if (name.ends_with("_BCAST")) name.resize(name.size() - 6);
  const CZORDeviceInfo* info = FindDeviceInfo(name);
  if (info == nullptr) return nullptr;
  // Only descriptions whose internal info holds first-generation facts count. When null is
  // returned, *facts is left as it was.
  const auto* holder = dynamic_cast<const ZORGen1FactsHolder*>(info->GetInternalDeviceInfo());
  if (holder == nullptr) return nullptr;
  *facts = &holder->GetGen1Facts();
  return info;
}

const ZORGen1SectionFacts* Gen1Row(const ZORGen1TypeFacts& facts, uint32_t section_id) {
  for (const ZORGen1SectionFacts& row : facts.sections)
    if (row.section_id == section_id) return &row;
  return nullptr;
}

// "278.41" -> 0x278, 0x41: the digits before and after the dot read as hexadecimal.
V1Identification Gen1Identification(const CZORDeviceInfo& info, uint32_t serial) {
  if (const ZORDevice* entry = ProductEntry(info))
    return {.supplier_id = entry->supplier_id, .function_id = entry->function_id, .variant = entry->variant,
            .serial = serial};
  const std::string name = info.GetTypeName();
  const size_t dot = name.find('.');
  // strtoul in base 16 stops at the first non-hex character. A name with no dot, such as "475",
  // gives function 0x475 and variant 0.
  const auto function_id = static_cast<uint16_t>(std::strtoul(name.substr(0, dot).c_str(), nullptr, 16));
  const auto variant =
      static_cast<uint8_t>(dot == std::string::npos ? 0 : std::strtoul(name.substr(dot + 1).c_str(), nullptr, 16));
  return {.supplier_id = kGen1SupplierId, .function_id = function_id, .variant = variant, .serial = serial};
}

// The device's configuration items: what it holds, the size and whether a write is taken. Items 5
// and 6 are versions on the 32 KB flash types and the FTP key on 480.63.
std::map<uint8_t, V1ConfigItem> Gen1Items(const std::string& type, uint8_t nad) {
  // Every type has item 0 and item 2, which holds the NAD; both accept writes. For "475.28" the
  // whole map is replaced by its own list.
  std::map<uint8_t, V1ConfigItem> items = {{0x00, {{0x01}, true}}, {0x02, {{nad}, true}}};
  if (type == "467.02" || type == "474.50") {
    items[0x05] = {{0x01, 0x02}, false};
    items[0x06] = {{0x00, 0x03, 0x00, 0x04}, false};
    items[0x0A] = {{0x00, 0x05}, false};
    items[13] = {{0x00}, true};
    items[14] = {{0x00}, true};
    items[15] = {{0x03, 0x01}, true};
    items[27] = {{0x78, 0x56, 0x34, 0x12}, false};
    for (const uint8_t id : {29, 30, 31, 32}) items[id] = {{0x00}, true};
  } else if (type == "480.63") {
    items[0x05] = {{0xA1}, true};
    items[0x06] = {{0xB2}, true};
  } else if (type == "475.28") {
    items = {{0, {{0x02}, true}},
             {1, {{0x33}, true}},
             {2, {{nad}, true}},
             {3, {{0x01}, true}},
             {4, {{0x09, 0xC4}, false}},
             {5, {{0xAB, 0xCD, 0x01, 0x02}, false}},
             {6, {{0x12, 0x34, 0x56}, false}},
             {7, {{0x02, 0x00, 0x00, 0x40}, false}},
             {8, {{0x00, 0x00}, true}},
             {9, {{0x11, 0x22, 0x33, 0x44}, false}},
             {10, {{0x55, 0x66}, false}},
             {11, {{0x01, 0x02, 0x03, 0x04}, false}},
             {12, {{0x05, 0x06, 0x07, 0x08}, false}},
             {13, {{0x00, 0x00, 0x00, 0x00}, true}},
             {14, {{0x04}, true}}};
  }
  return items;
}

V1Memory Gen1Memory(const ZORMemorySectionDesc& desc, const ZORGen1SectionFacts& row, V1DeviceConfig* config) {
  // Unused bytes read as 0xFF, except SFR and data memories, which read as 0x00.
  V1Memory m{.name = desc.name, .size = desc.size, .fill = 0xFF};
  switch (row.memory) {
    case ZORGen1Memory::kFlash:
      m.kind = V1MemoryKind::kFlash;
      m.read_area = row.read_area;
      m.program_command = row.program_command;
      m.erase_command = row.erase_command;
      m.erase_page = desc.erase_page_size;
      m.needs_soak_setup = row.soak.registers;
      break;
    case ZORGen1Memory::kEEPROM:
    case ZORGen1Memory::kFTP:
      m.kind = V1MemoryKind::kRow;
      m.read_area = row.read_area;
      // chip_byte lives on the whole configuration, so when a type has several EEPROM or FTP
      // sections, the last one decides it.
      config->chip_byte = row.setup_byte;
      break;
    case ZORGen1Memory::kSFR:
    case ZORGen1Memory::kSFRWords:
      m.kind = V1MemoryKind::kSfr;
      m.fill = 0x00;
      m.read_area = row.read_area;
      m.sfr_area = row.write_area;
      break;
    case ZORGen1Memory::kOTP:
      m.kind = V1MemoryKind::kOtp;
      m.address = row.bus_address;
      m.program_command = row.program_command;
      m.program_by_offset = true;
      break;
    case ZORGen1Memory::kMTP:
      m.kind = V1MemoryKind::kMtp;
      m.address = row.bus_address;
      break;
    case ZORGen1Memory::kData:
      m.kind = V1MemoryKind::kData;
      m.address = row.bus_address;
      m.fill = 0x00;
      break;
  }
  return m;
}

}  // namespace

std::optional<V1DeviceConfig> MakeV1DeviceConfig(const std::string& type_name, uint8_t nad, uint32_t serial) {
  const ZORGen1TypeFacts* facts = nullptr;
  const CZORDeviceInfo* info = Gen1Info(type_name, &facts);
  if (info == nullptr) return std::nullopt;
  V1DeviceConfig config;
  // Any backend other than V1.1 is treated as plain V1.
  config.protocol = facts->backend == ZOR_BACKEND_V1_1 ? V1Protocol::kV1_1 : V1Protocol::kV1;
  config.identification = Gen1Identification(*info, serial);
  config.nad = nad;
  config.reset_nad = 0x7E;
  config.bit_rate = 19200;
  // Dividers are keyed by divider, so a repeated divider keeps the bit rate of its last row.
  for (const ZORBaudrateDivider& row : facts->dividers) config.dividers[row.divider] = row.baudrate;
  config.items = Gen1Items(info->GetTypeName(), nad);
  // The erase busy time lies inside the shortest erase wait of the type (33, 50 or 600 ms); the
  // other waits are at least 10 ms a block, about 65 ms a row, 50 ms after a configuration write.
  uint64_t erase_wait = UINT64_MAX;
  // Only sections with an erase command and a non-zero wait count. A 33000 us shortest wait gives
  // 29700 us of erase busy; with no such section, 30000 is used.
  for (const ZORGen1SectionFacts& row : facts->sections)
    if (row.erase_command != 0 && row.erase_wait_us != 0) erase_wait = std::min(erase_wait, row.erase_wait_us);
  config.busy = {.erase_us = erase_wait == UINT64_MAX ? 30000 : erase_wait * 9 / 10,
                 .program_block_us = 8000,
                 .row_us = 60000,
                 .config_us = 40000};
  // A new NAD answers at once; an initial NAD waits for the next power-on.
  for (const ZORGen1OptionFacts& option : facts->options)
    if (option.kind == ZORGen1Option::kNewNAD) config.initial_nad_at_once = true;
  // Sections without a facts row are skipped, so the memories follow description order minus those
  // sections; V1MemoryIndex depends on this.
  for (const ZORMemorySectionDesc* desc : info->GetMemorySections()) {
    const ZORGen1SectionFacts* row = Gen1Row(*facts, desc->section_id);
    if (row != nullptr) config.memories.push_back(Gen1Memory(*desc, *row, &config));
  }
  return config;
}

std::unique_ptr<V1Device> MakeV1Device(const std::string& type_name, uint8_t nad, uint32_t serial) {
  std::optional<V1DeviceConfig> config = MakeV1DeviceConfig(type_name, nad, serial);
  if (!config) return nullptr;
  const ZORGen1TypeFacts* facts = nullptr;
  // The facts are looked up again for the resync flag, which the configuration does not carry. The
  // lookup already succeeded inside MakeV1DeviceConfig, so facts is set here.
  Gen1Info(type_name, &facts);
  auto device = std::make_unique<V1Device>(std::move(*config));
  device->SetStrictNumbering(facts->resync_before_actions);
  return device;
}

// Counts only the sections that have a facts row, matching the memory vector's order. SIZE_MAX
// means an unknown type, or a section name that is not among the memories.
size_t V1MemoryIndex(const std::string& type_name, const std::string& section_name) {
  const ZORGen1TypeFacts* facts = nullptr;
  const CZORDeviceInfo* info = Gen1Info(type_name, &facts);
  if (info == nullptr) return SIZE_MAX;
  size_t index = 0;
  for (const ZORMemorySectionDesc* desc : info->GetMemorySections()) {
    if (Gen1Row(*facts, desc->section_id) == nullptr) continue;
    if (desc->name == section_name) return index;
    ++index;
  }
  return SIZE_MAX;
}

}  // namespace sim
