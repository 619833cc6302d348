/*
 * Builds device records in two forms. A product entry names its type and resolves the description
 * from the registry on each use. A record made from a description owns clones of its behaviour
 * objects, each pointed back at the record, plus a parameter layer below the description's set.
 * Section and option behaviours are then looked up by id among the owned clones.
 */
#include "bootloader/core/zor_device.h"

#include "bootloader/core/device_info.h"
#include "bootloader/core/device_registry.h"

ZORDevice::ZORDevice(const std::string& type, uint16_t supplier, uint16_t function, uint8_t var, uint32_t ser)
    : supplier_id(supplier), function_id(function), variant(var), serial(ser), type_name(type) {}

ZORDevice::ZORDevice(CZORDeviceInfo* info, uint16_t supplier, uint16_t function, uint8_t var, uint32_t ser)
    : supplier_id(supplier), function_id(function), variant(var), serial(ser), device_info(info) {
  // A null description leaves an empty type name, no layer and no clones.
  if (info == nullptr) return;
  type_name = info->GetTypeName();
  if (info->GetParameters() != nullptr) parameters = std::make_unique<CZORParameterSet>(info->GetParameters());
  if (info->GetInternalDeviceInfo() != nullptr) {
    internal_info.reset(info->GetInternalDeviceInfo()->Clone());
    if (internal_info != nullptr) internal_info->device = this;
  }
  for (const ZORMemorySectionDesc* section : info->GetMemorySections()) {
    // The first descriptor per id wins; a later duplicate id, or a clone that comes back null, is
    // skipped, so a lookup of that id gives the earlier clone or null.
    if (section->internal == nullptr || section_infos.count(section->section_id) != 0) continue;
    std::unique_ptr<CZORInternalMemorySectionInfo> clone(section->internal->Clone());
    if (clone == nullptr) continue;
    clone->device = this;
    section_infos[section->section_id] = std::move(clone);
  }
  for (const ZORConfigOptionDesc* option : info->GetConfigOptions()) {
    if (option->internal == nullptr || option_infos.count(option->option_id) != 0) continue;
    std::unique_ptr<CZORInternalConfigOptionInfo> clone(option->internal->Clone());
    if (clone == nullptr) continue;
    clone->device = this;
    option_infos[option->option_id] = std::move(clone);
  }
}

// Spelled out, since members would go in the reverse of their declaration order: the layer first,
// then the device-info clone, the section clones and the option clones (each by ascending id).
ZORDevice::~ZORDevice() {
  parameters.reset();
  internal_info.reset();
  for (auto& [id, clone] : section_infos) clone.reset();
  for (auto& [id, clone] : option_infos) clone.reset();
}

CZORDeviceInfo* ZORDevice::GetDeviceInfo() const {
  // A product entry has no stored description, so each call searches the registry by type name; an
  // unregistered name gives null.
  return device_info != nullptr ? device_info : FindDeviceInfo(type_name);
}

CZORInternalMemorySectionInfo* ZORDevice::GetMemorySectionInfo(uint32_t section_id) const {
  const auto it = section_infos.find(section_id);
  return it == section_infos.end() ? nullptr : it->second.get();
}

CZORInternalConfigOptionInfo* ZORDevice::GetConfigOptionInfo(uint32_t option_id) const {
  const auto it = option_infos.find(option_id);
  return it == option_infos.end() ? nullptr : it->second.get();
}
