#include "bootloader/core/device_key.h"

#include <vector>

#include "bootloader/core/parameter_set.h"
#include "bootloader/core/zor_device.h"
#include "foundation/text.h"

bool ZORParseDeviceKeyText(const std::string& text, uint8_t key[kZORDeviceKeySize]) {
  if (text.empty() || key == nullptr) return false;
  std::vector<uint32_t> numbers;
  // Blanks trimmed at both ends of each group; empty groups kept, so that "1--2" fails.
  if (!SplitToULongList(text, "-", numbers, 0, 0, 3, true)) return false;
  if (numbers.size() != kZORDeviceKeySize) return false;
  for (size_t i = 0; i < kZORDeviceKeySize; ++i) key[i] = static_cast<uint8_t>(numbers[i] & 0xFF);
  return true;
}

bool ZORReadDeviceKey(const ZORDevice* device, uint8_t key[kZORDeviceKeySize]) {
  if (device == nullptr || device->GetParameters() == nullptr) return false;
  return ZORParseDeviceKeyText(device->GetParameters()->GetValue(kZORDeviceKeyParameter, ""), key);
}
