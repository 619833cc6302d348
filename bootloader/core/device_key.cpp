/*
 * Reads the device key and memory-password blocks from a device's parameters by splitting
 * "-"-joined numbers into bytes. Both readers check device and parameter set, then share
 * ZORParseByteList, whose empty-text check turns a missing parameter, read with an empty default,
 * into false.
 */
#include "bootloader/core/device_key.h"

#include <vector>

#include "bootloader/core/parameter_set.h"
#include "bootloader/core/zor_device.h"
#include "foundation/text.h"

bool ZORParseByteList(const std::string& text, size_t count, uint8_t* out) {
  if (text.empty()) return false;
  std::vector<uint32_t> numbers;
  if (!SplitToULongList(text, "-", numbers, 0, 0, 3, true) || numbers.size() != count) return false;
  // Only the low 8 bits stay: 0x1FF gives 0xFF.
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(numbers[i]);
  return true;
}

bool ParseDeviceKey(const ZORDevice* device, uint8_t key[kZORDeviceKeySize]) {
  if (device == nullptr || device->GetParameters() == nullptr) return false;
  return ZORParseByteList(device->GetParameters()->GetValue(kZORKeyParameter, ""), kZORDeviceKeySize, key);
}

bool ParseMemoryPasswords(const ZORDevice* device, const char* parameter, ZORMemPasswordBlock& block) {
  if (device == nullptr || device->GetParameters() == nullptr || parameter == nullptr) return false;
  return ZORParseByteList(device->GetParameters()->GetValue(parameter, ""), block.size(), block.data());
}
