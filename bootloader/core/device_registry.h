// The process-wide set of device-type descriptions, searched by type name.
//
// Empty until a program (or a test) fills it: the device families build on this library, never
// the other way round, so the call that adds the built-in types lives with them
// (bootloader/devices/registry.h). Filled and read on the main thread before any interface
// exists, only read afterwards; no lock.
#pragma once

#include <memory>
#include <string>
#include <vector>

class CZORDeviceInfo;
class CZORDedicatedDeviceInfo;

class CZORDeviceInfoRegistry {
 public:
  CZORDeviceInfoRegistry() = default;
  ~CZORDeviceInfoRegistry();  // deletes every description (each deletes its partner)
  CZORDeviceInfoRegistry(const CZORDeviceInfoRegistry&) = delete;
  CZORDeviceInfoRegistry& operator=(const CZORDeviceInfoRegistry&) = delete;

  // Takes ownership; null is ignored. Uniqueness of names is the self-check's business.
  void Add(CZORDedicatedDeviceInfo* info);
  // Exact, case-sensitive type name of a description, else of a description's broadcast partner.
  CZORDeviceInfo* Find(const std::string& type_name) const;
  const std::vector<std::unique_ptr<CZORDedicatedDeviceInfo>>& GetDeviceInfos() const { return infos_; }
  void Clear();
  void Swap(CZORDeviceInfoRegistry& other) { infos_.swap(other.infos_); }

 private:
  std::vector<std::unique_ptr<CZORDedicatedDeviceInfo>> infos_;
};

// The global registry; created empty on first use.
CZORDeviceInfoRegistry& ZORDeviceInfoRegistry();
// Creates the global registry now unless it exists, so that objects made later are destroyed
// before it.
void CreateDeviceInfoRegistry();
CZORDeviceInfo* FindDeviceInfo(const std::string& type_name);
// Deletes every description of the global registry; run at exit (also by the registry's own
// static destructor). Devices and product entries made from them must be gone by then.
void DestroyDeviceInfoRegistry();

// Test hook: puts the given descriptions in place of the global registry's for its lifetime,
// then deletes them and restores the previous content.
class ZORScopedDeviceInfoRegistryForTesting {
 public:
  explicit ZORScopedDeviceInfoRegistryForTesting(const std::vector<CZORDedicatedDeviceInfo*>& infos);
  ~ZORScopedDeviceInfoRegistryForTesting();
  ZORScopedDeviceInfoRegistryForTesting(const ZORScopedDeviceInfoRegistryForTesting&) = delete;
  ZORScopedDeviceInfoRegistryForTesting& operator=(const ZORScopedDeviceInfoRegistryForTesting&) = delete;

 private:
  CZORDeviceInfoRegistry saved_;
};
