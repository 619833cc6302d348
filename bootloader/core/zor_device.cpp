#include "bootloader/core/zor_device.h"

#include "bootloader/core/device_info.h"
#include "bootloader/core/device_registry.h"

ZORDevice::ZORDevice(const std::string& type, uint16_t supplier, uint16_t function, uint8_t var, uint32_t ser)
    : supplierID(supplier), functionID(function), variant(var), serial(ser), typeName(type) {}

ZORDevice::ZORDevice(CZORDeviceInfo* info, uint16_t supplier, uint16_t function, uint8_t var, uint32_t ser)
    : supplierID(supplier), functionID(function), variant(var), serial(ser), deviceInfo(info) {
  if (info == nullptr) return;
  typeName = info->GetTypeName();
  if (info->GetParameters() != nullptr) parameters = new CZORParameterSet(info->GetParameters());
  if (info->GetInternalDeviceInfo() != nullptr) {
    internalInfo = info->GetInternalDeviceInfo()->Clone();
    if (internalInfo != nullptr) internalInfo->device = this;
  }
  for (const ZORMemorySectionDesc* section : info->GetMemorySections()) {
    if (section->internal == nullptr || sectionInfos.count(section->sectionId) != 0) continue;
    CZORInternalMemorySectionInfo* clone = section->internal->Clone();
    if (clone == nullptr) continue;
    clone->device = this;
    sectionInfos[section->sectionId] = clone;
  }
  for (const ZORConfigOptionDesc* option : info->GetConfigOptions()) {
    if (option->internal == nullptr || optionInfos.count(option->optionId) != 0) continue;
    CZORInternalConfigOptionInfo* clone = option->internal->Clone();
    if (clone == nullptr) continue;
    clone->device = this;
    optionInfos[option->optionId] = clone;
  }
}

ZORDevice::~ZORDevice() {
  delete parameters;
  parameters = nullptr;
  delete internalInfo;
  internalInfo = nullptr;
  for (auto& [id, clone] : sectionInfos) delete clone;
  sectionInfos.clear();
  for (auto& [id, clone] : optionInfos) delete clone;
  optionInfos.clear();
}

CZORDeviceInfo* ZORDevice::GetDeviceInfo() const {
  return deviceInfo != nullptr ? deviceInfo : FindDeviceInfo(typeName);
}

CZORInternalMemorySectionInfo* ZORDevice::GetMemorySectionInfo(uint32_t sectionId) const {
  const auto it = sectionInfos.find(sectionId);
  return it == sectionInfos.end() ? nullptr : it->second;
}

CZORInternalConfigOptionInfo* ZORDevice::GetConfigOptionInfo(uint32_t optionId) const {
  const auto it = optionInfos.find(optionId);
  return it == optionInfos.end() ? nullptr : it->second;
}
