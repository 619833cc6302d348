/*
 * Keeps the global product map: an ordered list of owned device records with two position indexes,
 * one per identification and one for wildcard entries. Append records each position in exactly one
 * index list, so every list ascends. Find merges the asked identification's list with the wildcard
 * list to visit candidates in insertion order, and returns the first one whose description has the
 * asked backend type. The global map is built with the built-in rows on first access, after the
 * device-info registry, and every add and lookup helper goes through that accessor.
 */
#include "bootloader/core/product_map.h"

#include "bootloader/core/device_info.h"
#include "bootloader/core/device_registry.h"
#include "bootloader/core/internal_info.h"
#include "bootloader/core/zor_device.h"
#include "foundation/containers.h"

namespace {

// A row of the built-in table; each becomes a product-entry record whose description is looked up
// by type name.
struct BuiltInProduct {
  const char* type_name;
  uint16_t function_id;
  uint8_t variant;
};

constexpr uint16_t kBuiltInSupplierID = 0x1B64;

// Order matters: the first match wins. "474.50" and "K474.50A" share an identification and are
// told apart by their protocol generation.
constexpr BuiltInProduct kBuiltInProducts[] = {
    {"474.80", 0x474, 0x80},   {"480.61", 0x480, 0x01},   {"480.63", 0x480, 0x63},   {"475.28", 0x475, 0x28},
    {"480.75", 0x480, 0x18},   {"467.02", 0x467, 0x02},   {"474.50", 0x474, 0x50},   {"859.14", 0x859, 0x14},
    {"K474.50A", 0x474, 0x50}, {"K467.17B", 0x467, 0x17}, {"W306.15B", 0x306, 0x15}, {"K474.51A", 0x474, 0x51},
    {"K474.93A", 0x474, 0x93}, {"W480.87A", 0x480, 0x87}, {"W480.88A", 0x480, 0x88}, {"467.19", 0x467, 0x19},
    {"K306.25A", 0x306, 0x25}, {"W491.32A", 0x491, 0x32},
};

// Appends the rows in table order with any serial, so an earlier row shadows a later one of the
// same identification for every backend type both support.
void FillBuiltIn(CZORProductMap& map) {
  for (const BuiltInProduct& p : kBuiltInProducts) {
    map.Append(std::make_unique<ZORDevice>(p.type_name, kBuiltInSupplierID, p.function_id, p.variant, kZORAnySerial));
  }
}

// Wraps the map so the function-local static in ZORProductMap is filled by its own construction,
// once, on the first call.
struct BuiltInMap {
  BuiltInMap() { FillBuiltIn(map); }
  CZORProductMap map;
};

// Variant and serial are ignored: the two wildcard IDs alone make an entry match every query.
bool IsWildcard(const ZORDevice& entry) {
  return entry.supplier_id == kZORWildcardSupplierID && entry.function_id == kZORWildcardFunctionID;
}

// Packs the IDs into disjoint bit fields (variant 0-7, function 8-23, supplier 24-39), so distinct
// triples never share a key; 0x1B64, 0x474, 0x50 gives 0x1B64047450.
uint64_t IdKey(uint16_t supplier_id, uint16_t function_id, uint8_t variant) {
  return (uint64_t{supplier_id} << 24) | (uint64_t{function_id} << 8) | variant;
}

// For an entry reached through its identification list the IDs already agree, so the serial test
// decides: equal serials, or kZORAnySerial on either side.
bool Matches(const ZORDevice& entry, uint16_t supplier_id, uint16_t function_id, uint8_t variant, uint32_t serial) {
  if (IsWildcard(entry)) return true;
  return entry.supplier_id == supplier_id && entry.function_id == function_id && entry.variant == variant &&
         (entry.serial == serial || entry.serial == kZORAnySerial || serial == kZORAnySerial);
}

}  // namespace

CZORProductMap::~CZORProductMap() { Clear(); }

void CZORProductMap::Append(std::unique_ptr<ZORDevice> entry) {
  if (entry == nullptr) return;
  // operator[] creates an empty list for the first entry of an identification; the reference stays
  // valid because unordered_map references survive rehashing.
  std::vector<size_t>& positions =
      IsWildcard(*entry) ? wildcard_positions_
                         : positions_by_id_[IdKey(entry->supplier_id, entry->function_id, entry->variant)];
  // Both lists get their room first, so the entry is listed and indexed together or not at all:
  // an index position past the end of the list would be read by the next lookup.
  ReserveOneMore(positions);
  ReserveOneMore(entries_);
  // The position is taken before the push, so it is the index the entry gets; positions grow with
  // each append, which keeps every list ascending.
  positions.push_back(entries_.size());
  entries_.push_back(std::move(entry));
}

void CZORProductMap::Clear() {
  // The indexes are emptied with the entries; a stale position would index past the end of
  // entries_.
  entries_.clear();
  positions_by_id_.clear();
  wildcard_positions_.clear();
}

ZORDevice* CZORProductMap::Find(uint8_t backend_type, uint16_t supplier_id, uint16_t function_id, uint8_t variant,
                                uint32_t serial) const {
  // An unknown identification walks only the wildcard list, and the map is left unchanged.
  static const std::vector<size_t> kNone;
  const auto found = positions_by_id_.find(IdKey(supplier_id, function_id, variant));
  const std::vector<size_t>& same_id = found != positions_by_id_.end() ? found->second : kNone;
  // Both lists ascend: walking them merged visits the candidates in map order.
  auto next_id = same_id.begin();
  auto next_wildcard = wildcard_positions_.begin();
  while (next_id != same_id.end() || next_wildcard != wildcard_positions_.end()) {
    // Each position is in only one list, so the two never tie; with wildcards at 0 and 2 and ID
    // entries at 1 and 3, the walk visits 0, 1, 2, 3.
    const bool take_id =
        next_wildcard == wildcard_positions_.end() || (next_id != same_id.end() && *next_id < *next_wildcard);
    ZORDevice* entry = entries_[take_id ? *next_id++ : *next_wildcard++].get();
    if (!Matches(*entry, supplier_id, function_id, variant, serial)) continue;
    const CZORDeviceInfo* info = entry->GetDeviceInfo();
    // An entry whose type has no description, no internal info or another backend type is passed
    // over, and the walk goes on to later candidates.
    if (info == nullptr) continue;
    const CZORInternalDeviceInfo* internal = info->GetInternalDeviceInfo();
    if (internal != nullptr && internal->backend_type == backend_type) return entry;
  }
  return nullptr;
}

CZORProductMap& ZORProductMap() {
  // The registry is built first so that it is destroyed after the map: entries made from a
  // description then never outlive it.
  CreateDeviceInfoRegistry();
  // Constructed once, on the first call, with the built-in rows; later calls return the same map.
  static BuiltInMap instance;
  return instance.map;
}

void CreateDefaultProductMap() {
  CZORProductMap& map = ZORProductMap();
  // On first access the map is already filled, so clearing first keeps the built-in rows from
  // appearing twice.
  map.Clear();
  FillBuiltIn(map);
}

// Both leave the map object alive and empty; lookups return null until entries are appended again.
void ClearProductMap() { ZORProductMap().Clear(); }

void DestroyProductMap() { ZORProductMap().Clear(); }

void AddProductMapEntry(CZORDeviceInfo* device_info, uint16_t supplier_id, uint16_t function_id, uint8_t variant,
                        uint32_t serial) {
  if (device_info == nullptr) return;
  // Skipped only when all three generations already resolve these IDs (through any matching entry,
  // wildcards included); if one generation finds nothing, the entry is appended and can serve that
  // generation.
  if (FindProductEntryV1(supplier_id, function_id, variant, serial) != nullptr &&
      FindProductEntryV1_1(supplier_id, function_id, variant, serial) != nullptr &&
      FindProductEntryV2(supplier_id, function_id, variant, serial) != nullptr) {
    return;
  }
  ZORProductMap().Append(std::make_unique<ZORDevice>(device_info, supplier_id, function_id, variant, serial));
}

// Each lookup goes through ZORProductMap, so the first lookup also builds the registry and the
// map.
ZORDevice* FindProductEntryV1(uint16_t supplier_id, uint16_t function_id, uint8_t variant, uint32_t serial) {
  return ZORProductMap().Find(ZOR_BACKEND_V1, supplier_id, function_id, variant, serial);
}

ZORDevice* FindProductEntryV1_1(uint16_t supplier_id, uint16_t function_id, uint8_t variant, uint32_t serial) {
  return ZORProductMap().Find(ZOR_BACKEND_V1_1, supplier_id, function_id, variant, serial);
}

ZORDevice* FindProductEntryV2(uint16_t supplier_id, uint16_t function_id, uint8_t variant, uint32_t serial) {
  return ZORProductMap().Find(ZOR_BACKEND_V2, supplier_id, function_id, variant, serial);
}

namespace {
// A null entry gives null; otherwise the stored description, or the registry's description of the
// type name.
CZORDeviceInfo* InfoOf(const ZORDevice* entry) { return entry != nullptr ? entry->GetDeviceInfo() : nullptr; }
}  // namespace

CZORDeviceInfo* FindProductDeviceInfoV1(uint16_t supplier_id, uint16_t function_id, uint8_t variant, uint32_t serial) {
  return InfoOf(FindProductEntryV1(supplier_id, function_id, variant, serial));
}

CZORDeviceInfo* FindProductDeviceInfoV1_1(uint16_t supplier_id, uint16_t function_id, uint8_t variant,
                                          uint32_t serial) {
  return InfoOf(FindProductEntryV1_1(supplier_id, function_id, variant, serial));
}

CZORDeviceInfo* FindProductDeviceInfoV2(uint16_t supplier_id, uint16_t function_id, uint8_t variant, uint32_t serial) {
  return InfoOf(FindProductEntryV2(supplier_id, function_id, variant, serial));
}
