// Key and password texts as the device parameters hold them.
#include "bootloader/core/device_key.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The parser takes decimal, 0x hex and leading-0 octal, allows spaces around numbers and one
// trailing dash, and keeps only the low byte (0x1FF gives 0xFF, 256 gives 0). A wrong count, an
// empty part, a leading dash or a bad digit fails.
TEST(DeviceKey, TextsOfEightNumbers) {
  struct Case {
    const char* text;
    bool ok;
    std::vector<uint8_t> key;
  };
  const std::vector<Case> cases = {
      {kZORDefaultDeviceKeyText, true, {kZORDefaultDeviceKey.begin(), kZORDefaultDeviceKey.end()}},
      {" 1 - 2 -3-4-5-6-7- 8 ", true, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"010-0x1FF-255-256-0-0-0-0-", true, {8, 0xFF, 0xFF, 0x00, 0, 0, 0, 0}},  // octal, low bytes, last "-"
      {"", false, {}},
      {"1-2-3-4-5-6-7", false, {}},
      {"1-2-3-4-5-6-7-8-9", false, {}},
      {"1--2-3-4-5-6-7-8", false, {}},
      {"-1-2-3-4-5-6-7-8", false, {}},
      {"1-2-3-4-5-6-7-08", false, {}},  // not octal
      {"1-2-3-4-5-6-7-0b1", false, {}},
      {"1-2-3-4-5-6-7-x", false, {}},
  };
  for (const Case& c : cases) {
    // Filled with 0xEE so that a failed parse can be seen to write nothing.
    uint8_t key[kZORDeviceKeySize] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(ZORParseByteList(c.text, kZORDeviceKeySize, key), c.ok) << c.text;
    const std::vector<uint8_t> expected = c.ok ? c.key : std::vector<uint8_t>(8, 0xEE);  // untouched on failure
    EXPECT_EQ(std::vector<uint8_t>(key, key + 8), expected) << c.text;
  }
  uint8_t block[kZORMemPasswordBlockSize];
  EXPECT_TRUE(ZORParseByteList("3-0x31-0xA7-0x5C-0x82-0xE4-0x19", kZORMemPasswordBlockSize, block));
  // The block takes seven numbers, so the eight-number default key text is refused.
  EXPECT_FALSE(ZORParseByteList(kZORDefaultDeviceKeyText, kZORMemPasswordBlockSize, block));
  EXPECT_FALSE(ParseDeviceKey(nullptr, block));
}

}  // namespace
