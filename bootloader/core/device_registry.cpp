/*
 * Holds the owned dedicated descriptions in a vector behind one function-local static, finds a
 * description or its broadcast partner by exact type name, and lets a test swap the whole content
 * out and back.
 */
#include "bootloader/core/device_registry.h"

#include "bootloader/core/device_info.h"

CZORDeviceInfoRegistry::~CZORDeviceInfoRegistry() { Clear(); }

void CZORDeviceInfoRegistry::Add(CZORDedicatedDeviceInfo* info) {
  // Owned before the list grows, so one the list has no room for is freed.
  std::unique_ptr<CZORDedicatedDeviceInfo> owned(info);
  if (owned != nullptr) infos_.push_back(std::move(owned));
}

CZORDeviceInfo* CZORDeviceInfoRegistry::Find(const std::string& type_name) const {
  for (const std::unique_ptr<CZORDedicatedDeviceInfo>& info : infos_) {
    // Descriptions are tried in the order added and each before its partner, so the first match
    // wins when names repeat.
    if (info->GetTypeName() == type_name) return info.get();
    CZORDeviceInfo* partner = info->GetBroadcastInfo();
    if (partner != nullptr && partner->GetTypeName() == type_name) return partner;
  }
  return nullptr;
}

void CZORDeviceInfoRegistry::Clear() {
  // Last added first.
  while (!infos_.empty()) infos_.pop_back();
}

CZORDeviceInfoRegistry& ZORDeviceInfoRegistry() {
  static CZORDeviceInfoRegistry instance;
  return instance;
}

void CreateDeviceInfoRegistry() { ZORDeviceInfoRegistry(); }

CZORDeviceInfo* FindDeviceInfo(const std::string& type_name) { return ZORDeviceInfoRegistry().Find(type_name); }

void DestroyDeviceInfoRegistry() { ZORDeviceInfoRegistry().Clear(); }

ZORScopedDeviceInfoRegistryForTesting::ZORScopedDeviceInfoRegistryForTesting(
    const std::vector<CZORDedicatedDeviceInfo*>& infos) {
  ZORDeviceInfoRegistry().Swap(saved_);
  for (CZORDedicatedDeviceInfo* info : infos) ZORDeviceInfoRegistry().Add(info);
}

ZORScopedDeviceInfoRegistryForTesting::~ZORScopedDeviceInfoRegistryForTesting() {
  // Cleared before the swap so that the test's descriptions are deleted and the saved ones come
  // back untouched.
  ZORDeviceInfoRegistry().Clear();
  ZORDeviceInfoRegistry().Swap(saved_);
}
