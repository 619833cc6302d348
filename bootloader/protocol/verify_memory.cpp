#include "bootloader/protocol/verify_memory.h"

#include <memory>

#include "bootloader/core/device_info.h"
#include "bootloader/core/device_key.h"
#include "bootloader/core/zor_device.h"
#include "bootloader/core/zor_types.h"
#include "bootloader/protocol/backend_v2.h"
#include "foundation/integrity_check.h"

std::vector<uint16_t> ZORFoundNodeList(const ZORDevice* device) {
  std::vector<uint16_t> nodes;
  if (device == nullptr || device->found_devices == nullptr) return nodes;
  const CZORFoundDevices& found = *device->found_devices;
  const uint32_t first = found.GetFirstFoundNad();
  const uint32_t last = found.GetLastFoundNad();
  for (uint32_t nad = first; nad <= last; ++nad) {
    if (found.GetDevice(static_cast<uint16_t>(nad)) != nullptr) nodes.push_back(static_cast<uint16_t>(nad));
  }
  return nodes;
}

namespace {

bool AskNode(CZORBackendV2& backend, const ZORMemorySectionDesc* section, uint16_t nad, const uint8_t* key,
             uint32_t address, uint32_t length, uint16_t expected, uint64_t response_delay) {
  if (!backend.SetKey(nad, key, 0)) return false;
  uint16_t value = 0;
  if (!backend.CheckMemory(nad, section, address, length, &value, response_delay)) return false;
  return value == expected;
}

}  // namespace

bool VerifyMemoryOnNodes(CZORBackendV2* backend, ZORDevice* device, const ZORMemorySectionDesc* section, uint16_t nad,
                         const std::vector<uint16_t>& nodes, uint32_t address, uint32_t length,
                         const uint8_t* reference, uint32_t reference_length, uint64_t response_delay) {
  if (backend == nullptr || device == nullptr || section == nullptr) return false;
  std::unique_ptr<CIntegrityCheck, void (*)(CIntegrityCheck*)> check(CreateIntegrityCheck(section->check_type),
                                                                      &DeleteIntegrityCheck);
  if (!check) return false;
  if (nad == kZORBroadcastNAD && nodes.empty()) return false;
  uint8_t key[kZORDeviceKeySize];
  if (!ParseDeviceKey(device, key)) return false;
  if (reference == nullptr && reference_length != 0) return false;
  check->Reset();
  if (reference_length != 0) check->Update(reference, reference_length);
  check->Finish();
  if (check->value_length != 2) return false;
  const uint16_t expected = static_cast<uint16_t>(check->value[0] | check->value[1] << 8);
  check.reset();

  if (nodes.empty()) return AskNode(*backend, section, nad, key, address, length, expected, response_delay);
  for (const uint16_t node : nodes) {
    if (node == kZORBroadcastNAD) continue;
    if (device->found_devices == nullptr || device->found_devices->GetDevice(node) == nullptr) return false;
    if (!AskNode(*backend, section, node, key, address, length, expected, response_delay)) return false;
  }
  return true;
}
