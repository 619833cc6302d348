/*
 * Checks the fixed-size option values (serial, version, baudrate and product ID): their option
 * type numbers, how Decode refuses wrong input, and how the setters lay out fields as
 * little-endian raw bytes that the getters read back. A value that is not valid reads as 0 from
 * GetSerial and as -1 from every other getter.
 */
#include "bootloader/core/option_value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Copies the GetSize() raw bytes so that they compare as a vector.
template <class Value>
std::vector<uint8_t> Raw(const Value& value) {
  return {value.GetBytes(), value.GetBytes() + Value::GetSize()};
}

// Decode takes exactly its own option type and size; anything else leaves a value that is not
// valid with all raw bytes 0, even when it was valid before.
template <class Value>
void CheckDecodeRefusals() {
  // The 0xA5 bytes make a decoded value distinguishable from the all-zero state a refusal leaves.
  const std::vector<uint8_t> good(Value::kSize, 0xA5);
  const std::vector<uint8_t> longer(Value::kSize + 1, 0xA5);
  struct Case {
    const char* defect;
    uint32_t cot;
    const uint8_t* data;
    size_t size;
  };
  const Case cases[] = {
      {"wrong option type", Value::kCOT + 1, good.data(), Value::kSize},
      {"option type 0", 0, good.data(), Value::kSize},
      {"one byte short", Value::kCOT, good.data(), Value::kSize - 1},
      {"one byte long", Value::kCOT, longer.data(), Value::kSize + 1},
      {"size 0", Value::kCOT, good.data(), 0},
      {"null bytes", Value::kCOT, nullptr, Value::kSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.defect);
    // Each case starts from a valid value decoded from good, so a refusal is seen to clear it, not
    // just to leave it unset.
    Value value;
    ASSERT_TRUE(value.Decode(Value::kCOT, good.data(), good.size()));
    ASSERT_TRUE(value.IsValid());
    EXPECT_EQ(Raw(value), good);
    EXPECT_FALSE(value.Decode(c.cot, c.data, c.size));
    EXPECT_FALSE(value.IsValid());
    EXPECT_EQ(Raw(value), std::vector<uint8_t>(Value::kSize, 0));
  }
}

TEST(OptionValueTest, DecodeAcceptsOnlyItsOwnTypeAndSize) {
  {
    SCOPED_TRACE("ZORSerialValue");
    CheckDecodeRefusals<ZORSerialValue>();
  }
  {
    SCOPED_TRACE("ZORVersionValue");
    CheckDecodeRefusals<ZORVersionValue>();
  }
  {
    SCOPED_TRACE("ZORBaudrateValue");
    CheckDecodeRefusals<ZORBaudrateValue>();
  }
  {
    SCOPED_TRACE("ZORProductIDValue");
    CheckDecodeRefusals<ZORProductIDValue>();
  }
  EXPECT_EQ(ZORSerialValue::kCOT, 5u);
  EXPECT_EQ(ZORVersionValue::kCOT, 6u);
  EXPECT_EQ(ZORBaudrateValue::kCOT, 14u);
  EXPECT_EQ(ZORProductIDValue::kCOT, 15u);
}

// 0xDEADBEEF is stored as EF BE AD DE. A three-byte decode fails and the serial then reads 0.
TEST(OptionValueTest, SerialIsLittleEndianAndZeroWhenNotValid) {
  ZORSerialValue value;
  EXPECT_FALSE(value.IsValid());
  EXPECT_EQ(value.GetSerial(), 0u);

  value.SetSerial(0xDEADBEEF);
  EXPECT_TRUE(value.IsValid());
  EXPECT_EQ(Raw(value), (std::vector<uint8_t>{0xEF, 0xBE, 0xAD, 0xDE}));
  EXPECT_EQ(value.GetSerial(), 0xDEADBEEFu);

  const uint8_t three[] = {1, 2, 3};
  EXPECT_FALSE(value.Decode(5, three, 3));
  EXPECT_EQ(value.GetSerial(), 0u);

  const uint8_t four[] = {0x04, 0x03, 0x02, 0x01};
  EXPECT_TRUE(value.Decode(5, four, 4));
  EXPECT_EQ(value.GetSerial(), 0x01020304u);
}

// Only bits 0 to 23 are kept: 115200 is 0x01C200 and stored as 00 C2 01, and from 0xAB123456 the
// 0xAB byte is dropped. A failed decode makes the getter return -1.
TEST(OptionValueTest, BaudrateKeepsTheLow24Bits) {
  ZORBaudrateValue value;
  EXPECT_EQ(value.GetBaudrate(), -1);

  value.SetBaudrate(115200);
  EXPECT_EQ(Raw(value), (std::vector<uint8_t>{0x00, 0xC2, 0x01}));
  EXPECT_EQ(value.GetBaudrate(), 115200);

  value.SetBaudrate(0xAB123456);
  EXPECT_EQ(Raw(value), (std::vector<uint8_t>{0x56, 0x34, 0x12}));
  EXPECT_EQ(value.GetBaudrate(), 0x123456);

  // A 24-bit value with the top bit set is still positive, never mistaken for "not valid".
  value.SetBaudrate(0xFFFFFF);
  EXPECT_EQ(value.GetBaudrate(), 0xFFFFFF);

  const uint8_t two[] = {0x00, 0xC2};
  value.Decode(14, two, 2);
  EXPECT_EQ(value.GetBaudrate(), -1);
}

// Eight bytes: protocol version (2), SysROM version (4, minor in the low half, major in the high
// half) and build (2). 0x00040003 splits into minor 3 and major 4.
TEST(OptionValueTest, VersionFields) {
  ZORVersionValue value;
  EXPECT_EQ(value.GetProtocolVersion(), -1);
  EXPECT_EQ(value.GetSysROMVersion(), -1);
  EXPECT_EQ(value.GetSysROMMajor(), -1);
  EXPECT_EQ(value.GetSysROMMinor(), -1);
  EXPECT_EQ(value.GetSysROMBuild(), -1);

  value.SetVersion(0x0201, 0x00040003, 0x0605);
  EXPECT_EQ(Raw(value), (std::vector<uint8_t>{0x01, 0x02, 0x03, 0x00, 0x04, 0x00, 0x05, 0x06}));
  EXPECT_EQ(value.GetProtocolVersion(), 0x0201);
  EXPECT_EQ(value.GetSysROMVersion(), 0x00040003);
  EXPECT_EQ(value.GetSysROMMinor(), 3);
  EXPECT_EQ(value.GetSysROMMajor(), 4);
  EXPECT_EQ(value.GetSysROMBuild(), 0x0605);

  const uint8_t raw[] = {0x10, 0x00, 0x22, 0x11, 0x44, 0x33, 0xFF, 0xFF};
  ASSERT_TRUE(value.Decode(6, raw, sizeof raw));
  EXPECT_EQ(value.GetProtocolVersion(), 0x10);
  EXPECT_EQ(value.GetSysROMMinor(), 0x1122);
  EXPECT_EQ(value.GetSysROMMajor(), 0x3344);
  EXPECT_EQ(value.GetSysROMVersion(), 0x33441122);
  EXPECT_EQ(value.GetSysROMBuild(), 0xFFFF);
}

// Six bytes: supplier ID (2), function ID (2), variant (1) and customer use (1).
TEST(OptionValueTest, ProductIDFields) {
  ZORProductIDValue value;
  EXPECT_EQ(value.GetSupplierID(), -1);
  EXPECT_EQ(value.GetFunctionID(), -1);
  EXPECT_EQ(value.GetVariant(), -1);
  EXPECT_EQ(value.GetCustomerUse(), -1);

  value.SetProductID(0x1E7A, 0xBEEF, 0x07, 0xFF);
  EXPECT_EQ(Raw(value), (std::vector<uint8_t>{0x7A, 0x1E, 0xEF, 0xBE, 0x07, 0xFF}));
  EXPECT_EQ(value.GetSupplierID(), 0x1E7A);
  EXPECT_EQ(value.GetFunctionID(), 0xBEEF);
  EXPECT_EQ(value.GetVariant(), 0x07);
  EXPECT_EQ(value.GetCustomerUse(), 0xFF);
}

}  // namespace
