/*
 * Works out the expected 16-bit check value from a reference buffer, then has one node, or each
 * listed node, confirm it with SET KEY followed by CHECK MEMORY. ZORFoundNodeList builds a node
 * list from the owning interface's found-device registry. VerifyMemoryOnNodes computes the list of
 * CheckPiece requests once and hands the same list to AskNode for each node. A range too long for
 * one request is split into pieces of kSplitCheckLength bytes, each with its own local value.
 */
#include "bootloader/protocol/verify_memory.h"

#include <algorithm>
#include <memory>

#include "bootloader/core/device_info.h"
#include "bootloader/core/device_key.h"
#include "bootloader/core/zor_device.h"
#include "bootloader/core/zor_types.h"
#include "bootloader/protocol/backend_v2.h"
#include "bootloader/protocol/v2_protocol.h"
#include "foundation/integrity_check.h"

std::vector<uint16_t> ZORFoundNodeList(const ZORDevice* device) {
  std::vector<uint16_t> nodes;
  if (device == nullptr || device->found_devices == nullptr) return nodes;
  const CZORFoundDevices& found = *device->found_devices;
  // When the first found NAD lies above the last, the loop body never runs and the list stays
  // empty.
  const uint32_t first = found.GetFirstFoundNad();
  const uint32_t last = found.GetLastFoundNad();
  for (uint32_t nad = first; nad <= last; ++nad) {
    if (found.GetDevice(static_cast<uint16_t>(nad)) != nullptr) nodes.push_back(static_cast<uint16_t>(nad));
  }
  return nodes;
}

namespace {

// Largest CHECK MEMORY piece when a range does not fit its request's length field.
constexpr uint32_t kSplitCheckLength = 0x8000;

// One CHECK MEMORY request: the address and length sent to the node, and the local value its
// answer must equal.
struct CheckPiece {
  uint32_t address;
  uint32_t length;
  uint16_t expected;
};

// The local check value over data[0 .. length); false when the check type has no 2-byte value.
bool LocalCheck(uint32_t check_type, const uint8_t* data, uint32_t length, uint16_t* value) {
  // The custom deleter releases the check object on every return path, including the two-byte
  // length failure below.
  std::unique_ptr<CIntegrityCheck, void (*)(CIntegrityCheck*)> check(CreateIntegrityCheck(check_type),
                                                                      &DeleteIntegrityCheck);
  if (!check) return false;
  check->Reset();
  // A zero length skips Update, so an empty range yields the check's value over no bytes, and data
  // may then be null.
  if (length != 0) check->Update(data, length);
  check->Finish();
  if (check->value_length != 2) return false;
  *value = static_cast<uint16_t>(check->value[0] | check->value[1] << 8);
  return true;
}

bool AskNode(CZORBackendV2& backend, const ZORMemorySectionDesc* section, uint16_t nad, const uint8_t* key,
             const std::vector<CheckPiece>& pieces, uint64_t response_delay) {
  // The key is set once per node before any of its pieces; a refused key ends with false and no
  // CHECK MEMORY is sent.
  if (!backend.SetKey(nad, key, 0)) return false;
  for (const CheckPiece& piece : pieces) {
    uint16_t value = 0;
    if (!backend.CheckMemory(nad, section, piece.address, piece.length, &value, response_delay)) return false;
    // The first mismatching piece ends this node's walk; the later pieces are not sent.
    if (value != piece.expected) return false;
  }
  return true;
}

}  // namespace

bool VerifyMemoryOnNodes(CZORBackendV2* backend, ZORDevice* device, const ZORMemorySectionDesc* section, uint16_t nad,
                         const std::vector<uint16_t>& nodes, uint32_t address, uint32_t length,
                         const uint8_t* reference, uint32_t reference_length, uint64_t response_delay) {
  if (backend == nullptr || device == nullptr || section == nullptr) return false;
  if (nad == kZORBroadcastNAD && nodes.empty()) return false;
  uint8_t key[kZORDeviceKeySize];
  if (!ParseDeviceKey(device, key)) return false;
  // A null reference is accepted only with zero length, so LocalCheck then runs over no bytes.
  if (reference == nullptr && reference_length != 0) return false;
  std::vector<CheckPiece> pieces;
  uint16_t expected = 0;
  if (!LocalCheck(section->check_type, reference, reference_length, &expected)) return false;
  // One piece covers the whole range when it fits a request, or when the reference length differs
  // from the range length, because splitting needs reference bytes for every piece.
  if (ZORV2RangeFits(section->section_id, address, length) || reference_length != length) {
    pieces.push_back({address, length, expected});
  } else {
    // A range longer than the length field (a whole 64 KiB view): consecutive pieces, each
    // compared over its own bytes.
    for (uint64_t offset = 0; offset < length; offset += kSplitCheckLength) {
      const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(kSplitCheckLength, length - offset));
      uint16_t value = 0;
      if (!LocalCheck(section->check_type, reference + offset, piece, &value)) return false;
      pieces.push_back({static_cast<uint32_t>(address + offset), piece, value});
    }
  }

  // With no list, `nad` is asked directly, without a registry lookup.
  if (nodes.empty()) return AskNode(*backend, section, nad, key, pieces, response_delay);
  for (const uint16_t node : nodes) {
    if (node == kZORBroadcastNAD) continue;
    // Each listed node is looked up again at call time; a node that is no longer registered fails
    // the whole check before any request reaches it.
    if (device->found_devices == nullptr || device->found_devices->GetDevice(node) == nullptr) return false;
    if (!AskNode(*backend, section, node, key, pieces, response_delay)) return false;
  }
  return true;
}
