// A device record: a product-map entry, or a device found on the bus (also the forced and the
// broadcast device). Made from a description, it owns clones of the description's behaviour
// objects bound to itself and a child layer of the description's parameter set.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "bootloader/core/zor_types.h"

class CZORBackend;
class CZORBackendV1_1;
class CZORBackendV2;
class CZORDeviceInfo;
class CZORInterface;
class CZORInternalConfigOptionInfo;
class CZORInternalDeviceInfo;
class CZORInternalMemorySectionInfo;
class CZORParameterSet;
class ZORDevice;

// The devices an interface has found, as the behaviour objects of a device it registered see them
// (a broadcast operation checks every found device). The interface implements it; read on the
// action thread only.
class CZORFoundDevices {
 public:
  virtual ~CZORFoundDevices() = default;
  virtual ZORDevice* GetDevice(uint16_t nad) const = 0;
  // The lowest and highest NAD the last enter registered a found device at; 0xFFFF for none.
  virtual uint16_t GetFirstFoundNad() const = 0;
  virtual uint16_t GetLastFoundNad() const = 0;
};

class ZORDevice {
 public:
  // Product-entry form: the description is looked up by type name on every use; no clones and
  // no parameter layer.
  ZORDevice(const std::string& type_name, uint16_t supplier_id, uint16_t function_id, uint8_t variant, uint32_t serial);
  // Description form (found, forced and broadcast devices, entries from the configuration file):
  // clones the behaviour objects (the first per section and option id; descriptors without one
  // are skipped) and makes a child parameter layer. A null description gives an empty record.
  ZORDevice(CZORDeviceInfo* device_info, uint16_t supplier_id, uint16_t function_id, uint8_t variant,
            uint32_t serial);
  // Deletes the parameter layer, the device-info clone, the section clones, then the option
  // clones; never the description or the backends.
  ~ZORDevice();
  ZORDevice(const ZORDevice&) = delete;
  ZORDevice& operator=(const ZORDevice&) = delete;

  // The stored description, else the registry's description of the type name (or null).
  CZORDeviceInfo* GetDeviceInfo() const;
  CZORInternalMemorySectionInfo* GetMemorySectionInfo(uint32_t section_id) const;
  CZORInternalConfigOptionInfo* GetConfigOptionInfo(uint32_t option_id) const;
  CZORInternalDeviceInfo* GetInternalDeviceInfo() const { return internal_info.get(); }
  CZORParameterSet* GetParameters() const { return parameters.get(); }

  uint16_t supplier_id;
  uint16_t function_id;
  uint8_t variant;
  uint32_t serial;  // kZORAnySerial: any (product-map entries)
  std::string type_name;
  CZORDeviceInfo* device_info = nullptr;  // not owned, may be null

  // Set by the interface that registers the device; not owned.
  CZORBackend* backend_v1 = nullptr;
  CZORBackendV1_1* backendV1_1 = nullptr;
  CZORBackendV2* backend_v2 = nullptr;
  CZORInterface* zor_interface = nullptr;
  CZORFoundDevices* found_devices = nullptr;  // the same interface, as the behaviours see it
  uint16_t nad = kZORNoNAD;

  // Owned.
  std::unique_ptr<CZORInternalDeviceInfo> internal_info;
  std::map<uint32_t, std::unique_ptr<CZORInternalMemorySectionInfo>> section_infos;
  std::map<uint32_t, std::unique_ptr<CZORInternalConfigOptionInfo>> option_infos;
  std::unique_ptr<CZORParameterSet> parameters;
};
