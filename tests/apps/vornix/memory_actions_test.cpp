// The text of a data-block check value and the hex dump.
#include "apps/vornix/memory_actions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/console.h"
#include "foundation/integrity_check.h"

namespace {

// Each case fills the check's value buffer with the bytes as stored and compares the printed text.
// The first five types print one hex number read little-endian, so {0x34, 0x12} gives 0x1234. The
// MD5 type and the last two types print the bytes in stored order, so {0x01, 0x02, 0x03, 0xfe}
// gives 010203fe.
TEST(CheckValueToStringTest, EachTypeByItsValueLayout) {
  const struct {
    uint32_t type;
    std::vector<uint8_t> value;
    const char* text;
  } cases[] = {
      {kIntegrityCheckKorvaSysROM16, {0x34, 0x12}, "KORVA_SYSROM16_CRC=0x1234"},
      {kIntegrityCheckKorvaBIST16Short, {0x0a, 0x00}, "=0x000a"},
      {kIntegrityCheckCCITTCRC16, {0xcd, 0xab}, "=0xabcd"},
      {kIntegrityCheckRuvBIST16, {0x01, 0x80}, "=0x8001"},
      {kIntegrityCheckKorvaBIST32, {0x78, 0x56, 0x34, 0x02}, "=0x02345678"},
      {kIntegrityCheckMD5Sum,
       {0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04, 0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e},
       "=d41d8cd98f00b204e9800998ecf8427e"},
      {kIntegrityCheckKorvaBIST16Byte, {0x34, 0x12}, "ZORICT_#8=3412"},
      {kIntegrityCheckCCITTCRC32, {0x01, 0x02, 0x03, 0xfe}, "ZORICT_#9=010203fe"},
  };
  for (const auto& c : cases) {
    CIntegrityCheck* check = CreateIntegrityCheck(c.type);
    ASSERT_NE(check, nullptr);
    // The copy below writes as many bytes as the case holds, so a case whose byte count differs
    // from the type's value length stops the test here.
    ASSERT_EQ(check->value_length, c.value.size());
    std::copy(c.value.begin(), c.value.end(), check->value);
    const std::string text = CheckValueToString(*check);
    // A text starting with '=' holds only the value part, and the type's name from
    // IntegrityCheckTypeToString is put in front of it.
    if (c.text[0] == '=') {
      EXPECT_EQ(text, IntegrityCheckTypeToString(c.type) + c.text);
    } else {
      EXPECT_EQ(text, c.text);
    }
    DeleteIntegrityCheck(check);
  }
}

std::string Dump(const std::vector<uint8_t>& data, uint64_t address) {
  ConsoleCapture capture;
  HexDump(data.data(), static_cast<uint32_t>(data.size()), address);
  return capture.Text();
}

// A line holds 16 bytes after an address of at least four hex digits (0x12 prints 0012, 0x123456
// prints 123456). In the text column, bytes below 0x20 and bytes 0x80..0x9F print as '.', and the
// rest print as themselves. A short last line pads both columns with spaces, and no data prints
// nothing.
TEST(HexDumpTest, LinesColumnsAndTheTextColumn) {
  std::vector<uint8_t> data(20, 0);
  const uint8_t shown[] = {0x00, 0x1F, 0x20, 0x41, 0x7F, 0x80, 0x9F, 0xA0, 0xFF, 0x2E};
  std::copy(std::begin(shown), std::end(shown), data.begin());
  EXPECT_EQ(Dump(data, 0xE000),
            "e000: 00 1f 20 41 7f 80 9f a0 ff 2e 00 00 00 00 00 00  : .. A\x7f..\xa0\xff.......\n"
            "e010: 00 00 00 00                                      : ....            \n");
  EXPECT_EQ(Dump({0xAB}, 0x12), "0012: ab                                               : \xab               \n");
  EXPECT_EQ(Dump({0x01}, 0x123456), "123456: 01                                               : .               \n");
  EXPECT_EQ(Dump({}, 0), "");
  // 32 bytes make two full lines of 74 characters each: a 6-character address, 48 hex characters,
  // the 3-character " : ", 16 text characters and the newline.
  EXPECT_EQ(Dump(std::vector<uint8_t>(32, 0x61), 0).size(), 2 * (6 + 48 + 3 + 16 + 1));
}

}  // namespace
