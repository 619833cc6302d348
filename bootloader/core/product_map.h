// The product map: an ordered list of product entries that maps a LIN product identification
// (supplier ID, function ID, variant, serial) to a device type. Lookups are bound to one
// protocol generation and return the first entry that matches.
//
// Built on first use with the built-in entries. The application clears and extends it while it
// reads its configuration, before any interface exists; afterwards it is only read. No lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "bootloader/core/zor_types.h"

class CZORDeviceInfo;
class ZORDevice;

// LIN wildcards: an entry with both matches every query.
inline constexpr uint16_t kZORWildcardSupplierID = 0x7FFF;
inline constexpr uint16_t kZORWildcardFunctionID = 0xFFFF;

class CZORProductMap {
 public:
  CZORProductMap() = default;
  ~CZORProductMap();  // deletes every entry
  CZORProductMap(const CZORProductMap&) = delete;
  CZORProductMap& operator=(const CZORProductMap&) = delete;

  void Append(std::unique_ptr<ZORDevice> entry);
  void Clear();
  const std::vector<std::unique_ptr<ZORDevice>>& GetEntries() const { return entries_; }
  // The first entry that matches and whose type exists with the given backend type; or null.
  // Looks only at the entries of these IDs and the wildcard entries, so filling a map of many
  // entries, each added after a lookup, stays linear.
  ZORDevice* Find(uint8_t backend_type, uint16_t supplier_id, uint16_t function_id, uint8_t variant,
                  uint32_t serial) const;

 private:
  std::vector<std::unique_ptr<ZORDevice>> entries_;
  // Positions in entries_, ascending: per identification, and of the wildcard entries.
  std::unordered_map<uint64_t, std::vector<size_t>> positions_by_id_;
  std::vector<size_t> wildcard_positions_;
};

// The global map, filled with the built-in entries on first use.
CZORProductMap& ZORProductMap();

// Replaces the global map's content by the 18 built-in entries.
void CreateDefaultProductMap();
void ClearProductMap();
void DestroyProductMap();
// Appends an entry made from the description (so with its own clones and parameter layer),
// unless the description is null or each of the three lookups already finds an entry for these
// IDs: such an entry could never be reached.
void AddProductMapEntry(CZORDeviceInfo* device_info, uint16_t supplier_id, uint16_t function_id, uint8_t variant,
                        uint32_t serial);

ZORDevice* FindProductEntryV1(uint16_t supplier_id, uint16_t function_id, uint8_t variant, uint32_t serial);
ZORDevice* FindProductEntryV1_1(uint16_t supplier_id, uint16_t function_id, uint8_t variant, uint32_t serial);
ZORDevice* FindProductEntryV2(uint16_t supplier_id, uint16_t function_id, uint8_t variant, uint32_t serial);
CZORDeviceInfo* FindProductDeviceInfoV1(uint16_t supplier_id, uint16_t function_id, uint8_t variant, uint32_t serial);
CZORDeviceInfo* FindProductDeviceInfoV1_1(uint16_t supplier_id, uint16_t function_id, uint8_t variant,
                                          uint32_t serial);
CZORDeviceInfo* FindProductDeviceInfoV2(uint16_t supplier_id, uint16_t function_id, uint8_t variant, uint32_t serial);
