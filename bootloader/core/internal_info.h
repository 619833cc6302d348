// Per-type behaviour: the virtual operations a device family overrides for a type, for each of
// its memory sections and for each of its configuration options, and the baud-rate maps.
//
// A description holds one prototype of each (device == null, never bound to a device). Every
// ZORDevice made from the description owns clones whose device pointer points at it; the action
// executors call only the clones. A behaviour finds its descriptor through owner by id at every
// call. All operations run on the interface's action thread; nothing here locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>

#include "bootloader/core/zor_types.h"

class CZORDeviceInfo;
class CZORInterfaceAction;
class CZORProgressIndicator;
class ZORDevice;

// Rows of a baud-rate map table.
struct ZORBaudrateDivider {
  uint32_t baudrate;  // bus rate in bit/s
  uint16_t divider;   // what a V1 / V1.1 bootloader expects
};
struct ZORBaudrateMapEntry {
  uint32_t baudrate;  // nominal rate the user asks for
  int32_t value;      // bit rate the V2 device really produces at that setting
};

// Bus baud rate -> divider of a V1 or V1.1 bootloader. Second base of their per-type classes.
class CZORIDInfo_BaudrateMap {
 public:
  CZORIDInfo_BaudrateMap() = default;
  explicit CZORIDInfo_BaudrateMap(std::span<const ZORBaudrateDivider> table);
  // Inserts the pair or replaces the divider of a rate already present.
  void AddBaudrate(uint32_t baudrate, uint16_t divider);
  // True when the rate is mapped; the divider is stored only when the pointer is not null.
  bool GetDivider(uint32_t baudrate, uint16_t* divider) const;
  const std::map<uint32_t, uint16_t>& GetBaudrateMap() const { return map_; }

 private:
  std::map<uint32_t, uint16_t> map_;
};

// Nominal bus baud rate -> device baud value of a V2 bootloader. Second base of V2 classes.
class CZORIDInfo_BaudrateMapV2 {
 public:
  CZORIDInfo_BaudrateMapV2() = default;
  explicit CZORIDInfo_BaudrateMapV2(std::span<const ZORBaudrateMapEntry> table);
  void AddBaudrate(uint32_t baudrate, int32_t value);
  bool GetBaudrateValue(uint32_t baudrate, int32_t* value) const;
  const std::map<uint32_t, int32_t>& GetBaudrateMap() const { return map_; }

 private:
  std::map<uint32_t, int32_t> map_;
};

class CZORInternalDeviceInfo {
 public:
  explicit CZORInternalDeviceInfo(CZORDeviceInfo* owner_info) : owner(owner_info) {}
  CZORInternalDeviceInfo(const CZORInternalDeviceInfo&) = default;
  CZORInternalDeviceInfo& operator=(const CZORInternalDeviceInfo&) = delete;
  virtual ~CZORInternalDeviceInfo() = default;

  // A new object of the same concrete class with every field copied; the caller owns it.
  virtual CZORInternalDeviceInfo* Clone() const;
  // Resynchronises with the device before a memory or option action. Base: true.
  virtual bool Sync(CZORInterfaceAction* action);
  // Switches a V2 device and the bus to the rate whose device value the V2 map gave. Base: false.
  virtual bool SetBaudrate(CZORInterfaceAction* action, int32_t baud_value);

  CZORDeviceInfo* owner;         // the description; shared by prototype and clones
  ZORDevice* device = nullptr;   // the device a clone serves; null in the prototype
  uint8_t backend_type = ZOR_BACKEND_V1;
};

class CZORInternalMemorySectionInfo {
 public:
  CZORInternalMemorySectionInfo(CZORDeviceInfo* owner_info, uint32_t id) : owner(owner_info), section_id(id) {}
  CZORInternalMemorySectionInfo(const CZORInternalMemorySectionInfo&) = default;
  CZORInternalMemorySectionInfo& operator=(const CZORInternalMemorySectionInfo&) = delete;
  virtual ~CZORInternalMemorySectionInfo() = default;

  virtual CZORInternalMemorySectionInfo* Clone() const;
  // The single-page operations fail in the base; a family overrides them, the range operations,
  // or both. The range operations of the base loop over the single-page ones (see the .cpp) and
  // refuse pages at or past the geometry's page count, buffers too small and unset flags.
  virtual bool BulkErase(CZORProgressIndicator* progress);
  virtual bool ErasePage(uint32_t page, CZORProgressIndicator* progress);
  virtual bool ErasePages(uint32_t first_page, uint32_t page_count, CZORProgressIndicator* progress);
  virtual bool ReadPage(uint32_t page, uint8_t* destination, uint32_t size, CZORProgressIndicator* progress);
  virtual bool ReadPages(uint32_t first_page, uint32_t page_count, uint8_t* destination, uint32_t destination_size,
                         CZORProgressIndicator* progress);
  virtual bool WritePage(uint32_t page, const uint8_t* data, uint32_t size, CZORProgressIndicator* progress);
  virtual bool WritePages(uint32_t first_page, uint32_t page_count, const uint8_t* data, uint32_t data_size,
                          CZORProgressIndicator* progress);

  CZORDeviceInfo* owner;
  uint32_t section_id;
  ZORDevice* device = nullptr;
};

class CZORInternalConfigOptionInfo {
 public:
  CZORInternalConfigOptionInfo(CZORDeviceInfo* owner_info, uint32_t id) : owner(owner_info), option_id(id) {}
  CZORInternalConfigOptionInfo(const CZORInternalConfigOptionInfo&) = default;
  CZORInternalConfigOptionInfo& operator=(const CZORInternalConfigOptionInfo&) = delete;
  virtual ~CZORInternalConfigOptionInfo() = default;

  virtual CZORInternalConfigOptionInfo* Clone() const;
  // Exchange exactly the option's size in bytes. Base: false.
  virtual bool Read(uint8_t* destination, uint32_t size, CZORProgressIndicator* progress);
  virtual bool Write(const uint8_t* data, uint32_t size, CZORProgressIndicator* progress);

  CZORDeviceInfo* owner;
  uint32_t option_id;
  ZORDevice* device = nullptr;
};

// Gives a family class its Clone: Derived copies itself (its baud map included) through its copy
// constructor. Base is one of the three behaviour bases or a class derived from one.
//   class CZORInternalMemorySectionInfo_K27841_Flash
//       : public ZORCloneable<CZORInternalMemorySectionInfo_K27841_Flash, CZORInternalMemorySectionInfo> {...};
template <class Derived, class Base>
class ZORCloneable : public Base {
 public:
  using Base::Base;
  Base* Clone() const override { return new Derived(static_cast<const Derived&>(*this)); }
};

// A per-type behaviour with its baud map as the second base (CZORIDInfo_BaudrateMap for V1 and
// V1.1 types, CZORIDInfo_BaudrateMapV2 for V2 types), filled from a const table.
//   class CZORInternalDeviceInfo_K46702 final
//       : public ZORMappedDeviceInfo<CZORInternalDeviceInfo_K46702, CZORIDInfo_BaudrateMap> {
//    public:
//     explicit CZORInternalDeviceInfo_K46702(CZORDeviceInfo* info)  // not "owner": a member
//         : ZORMappedDeviceInfo(info, ZOR_BACKEND_V1, kK46702Baudrates) {}
//   };
template <class Derived, class Map>
class ZORMappedDeviceInfo : public CZORInternalDeviceInfo, public Map {
 public:
  template <class Row>
  ZORMappedDeviceInfo(CZORDeviceInfo* owner_info, ZORBackendType type, std::span<const Row> table)
      : CZORInternalDeviceInfo(owner_info), Map(table) {
    backend_type = type;
  }
  template <class Row, size_t N>
  ZORMappedDeviceInfo(CZORDeviceInfo* owner_info, ZORBackendType type, const Row (&table)[N])
      : ZORMappedDeviceInfo(owner_info, type, std::span<const Row>(table)) {}
  CZORInternalDeviceInfo* Clone() const override { return new Derived(static_cast<const Derived&>(*this)); }
};
