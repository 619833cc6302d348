/*
 * Checks, field by field, how each config record type reads and writes its block. Parsed wraps a
 * raw block in an answer (0xFB, the layout's tag, the block) and parses it at its own length, so
 * each test starts from a valid record holding exactly that block. CheckFields runs a table of
 * FieldCase rows against it. Each row covers the getter on the block, in-range and out-of-range
 * sets that may touch only the field's bytes, a default record that stays not valid, and a record
 * cut short inside the field that no accessor reads or writes beyond. The 64-bit and 8-byte-buffer
 * keys, the field-value constructors and Decode from option bytes each get their own check.
 */
#include "bootloader/core/config_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// These are the getters' not-valid returns: -1 in general, 0xFF for the NAD getters.
constexpr int32_t kNotValid = -1;
constexpr int32_t kNotValidNAD = 0xFF;

// Record() is default-constructed only to read its layout's tag for the answer header.
template <class Record>
Bytes Answer(const Bytes& block) {
  Bytes answer;
  answer.reserve(2 + block.size());
  answer.push_back(0xFB);
  answer.push_back(Record().GetLayout().tag);
  answer.insert(answer.end(), block.begin(), block.end());
  return answer;
}

// The answer's own size is passed as the expected length, so parsing succeeds only when the block
// has the layout's block_size bytes.
template <class Record>
Record Parsed(const Bytes& block) {
  const Bytes answer = Answer<Record>(block);
  return Record::ParseResponse(answer, answer.size());
}

// One field of one layout: what its getter reads from the test block, and the bytes it leaves
// after an in-range and after an out-of-range set.
template <class Record>
struct FieldCase {
  const char* field;
  int32_t (Record::*get)() const;
  void (Record::*set)(int32_t);
  // Together with size, gives the byte range ExpectOnlyFieldChanged lets the setter change.
  size_t offset;
  size_t size;
  // What the getter returns on a default record and on a record cut short inside the field.
  int32_t not_valid;
  int32_t read;       // getter on the test block
  int32_t in_range;   // a value the field holds exactly; the getter returns it after the set
  Bytes in_range_bytes;
  int32_t out_of_range;  // a value beyond the field's mask
  // Setters mask rather than refuse: for example, NAD 0x1FF on K46717 writes 0xFF.
  Bytes out_of_range_bytes;
};

// Only the field's own bytes may change.
void ExpectOnlyFieldChanged(const Bytes& before, const Bytes& after, size_t offset, const Bytes& field) {
  // Sizes are checked first, so a setter that grows or shrinks the block fails here rather than
  // indexing past the end.
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    if (i >= offset && i < offset + field.size()) {
      EXPECT_EQ(after[i], field[i - offset]) << "field byte " << i;
    } else {
      EXPECT_EQ(after[i], before[i]) << "byte " << i << " outside the field changed";
    }
  }
}

template <class Record>
void CheckFields(const Bytes& block, const std::vector<FieldCase<Record>>& cases) {
  const Record parsed = Parsed<Record>(block);
  ASSERT_TRUE(parsed.IsValid());
  ASSERT_EQ(parsed.GetBytes(), block);
  for (const FieldCase<Record>& c : cases) {
    SCOPED_TRACE(c.field);
    // Guards the table itself: each expected field image must span exactly size bytes.
    ASSERT_EQ(c.in_range_bytes.size(), c.size);
    ASSERT_EQ(c.out_of_range_bytes.size(), c.size);
    EXPECT_EQ((parsed.*c.get)(), c.read);

    // Each set starts from a fresh copy of parsed, so cases do not affect one another.
    Record record = parsed;
    (record.*c.set)(c.in_range);
    ExpectOnlyFieldChanged(block, record.GetBytes(), c.offset, c.in_range_bytes);
    EXPECT_EQ((record.*c.get)(), c.in_range);

    record = parsed;
    (record.*c.set)(c.out_of_range);
    ExpectOnlyFieldChanged(block, record.GetBytes(), c.offset, c.out_of_range_bytes);

    // A default record ignores setters: it stays not valid and empty, so a set cannot give it a
    // block.
    Record not_valid;
    EXPECT_EQ((not_valid.*c.get)(), c.not_valid);
    (not_valid.*c.set)(c.in_range);
    EXPECT_FALSE(not_valid.IsValid());
    EXPECT_TRUE(not_valid.GetBytes().empty());

    // A block cut short inside the field: the accessors stay within the bytes held.
    Record cut = parsed;
    // Cutting to offset + size - 1 drops just the field's last byte through the mutable Bytes()
    // accessor. The getter must then read not-valid and the setter must leave the shorter block
    // untouched.
    cut.Bytes().resize(c.offset + c.size - 1);
    const Bytes cut_bytes = cut.GetBytes();
    EXPECT_EQ((cut.*c.get)(), c.not_valid);
    (cut.*c.set)(c.in_range);
    EXPECT_EQ(cut.GetBytes(), cut_bytes);
  }
}

// Multi-byte values are little-endian: 34 12 at offset 4 reads 0x1234. Getters return raw bytes
// (access flags 0xE5, lock 0xFF), while setters mask: access flags 0xFF writes 0x3F, lock 0xFE
// writes 0 because only bit 0 counts, and SNPD 0x12345 keeps its low 16 bits as 45 23. Byte 3 lies
// in no field.
TEST(ConfigRecordTest, K46717Fields) {
  using R = ZORConfigK46717;
  const Bytes block{0x21, 0xE5, 0xFA, 0x33, 0x34, 0x12, 0x78, 0x56, 0xEF, 0xBE, 0xAD, 0xDE, 0xFF};
  CheckFields<R>(block, {
      {"NAD", &R::GetNAD, &R::SetNAD, 0, 1, kNotValidNAD, 0x21, 0x42, {0x42}, 0x1FF, {0xFF}},
      {"access flags", &R::GetAccessFlags, &R::SetAccessFlags, 1, 1, kNotValid, 0xE5, 0x15, {0x15}, 0xFF, {0x3F}},
      // The setter overwrites the whole byte: bits 3-7 of 0xFA do not survive.
      {"config flags", &R::GetConfigFlags, &R::SetConfigFlags, 2, 1, kNotValid, 0xFA, 5, {0x05}, 0xFF, {0x07}},
      {"SNPD preselection", &R::GetSNPDPreselectionThreshold, &R::SetSNPDPreselectionThreshold, 4, 2, kNotValid,
       0x1234, 0xBEEF, {0xEF, 0xBE}, 0x12345, {0x45, 0x23}},
      {"SNPD selection", &R::GetSNPDSelectionThreshold, &R::SetSNPDSelectionThreshold, 6, 2, kNotValid, 0x5678,
       0x0001, {0x01, 0x00}, -1, {0xFF, 0xFF}},
      {"serial", &R::GetSerial, &R::SetSerial, 8, 4, kNotValid, static_cast<int32_t>(0xDEADBEEF), 0x01020304,
       {0x04, 0x03, 0x02, 0x01}, INT32_MIN, {0x00, 0x00, 0x00, 0x80}},
      {"lock", &R::GetLock, &R::SetLock, 12, 1, kNotValid, 0xFF, 1, {0x01}, 0xFE, {0x00}},
  });
}

// K47450A and K47451A share everything but byte 3.
template <class R>
std::vector<FieldCase<R>> K4745xCommonCases() {
  // Three cases share byte 2 (0x81). Setting FBL pin enabled to 0 gives 0x80, and check app CRC to
  // 0 gives 0x01, so those flags sit in bits 0 and 7. The pin setting sits in bits 1-6: 0x3F gives
  // 0xFF, and 0x41 keeps 0x01, giving 0x83. Baudrate 19200 is 0x4B00, written 00 4B 00 00.
  return {
      {"NAD", &R::GetNAD, &R::SetNAD, 0, 1, kNotValidNAD, 0x33, 0x10, {0x10}, 0x7FF, {0xFF}},
      {"FBL pin enabled", &R::GetFBLPinEnabled, &R::SetFBLPinEnabled, 2, 1, kNotValid, 1, 0, {0x80}, 0xFE, {0x80}},
      {"FBL pin setting", &R::GetFBLPolModuleNumPinNum, &R::SetFBLPolModuleNumPinNum, 2, 1, kNotValid, 0, 0x3F,
       {0xFF}, 0x41, {0x83}},
      // Only bit 0 of the value counts: 2 clears the flag.
      {"check app CRC", &R::GetCheckAppCRC, &R::SetCheckAppCRC, 2, 1, kNotValid, 1, 0, {0x01}, 2, {0x01}},
      {"baudrate", &R::GetBaudrate, &R::SetBaudrate, 4, 4, kNotValid, 115200, 19200, {0x00, 0x4B, 0x00, 0x00}, -1,
       {0xFF, 0xFF, 0xFF, 0xFF}},
      {"serial", &R::GetSerial, &R::SetSerial, 8, 4, kNotValid, 0x12345678, 1, {0x01, 0x00, 0x00, 0x00}, INT32_MIN,
       {0x00, 0x00, 0x00, 0x80}},
      {"supplier ID", &R::GetSupplierID, &R::SetSupplierID, 12, 2, kNotValid, 0xABCD, 0x0102, {0x02, 0x01}, 0x123456,
       {0x56, 0x34}},
      {"function ID", &R::GetFunctionID, &R::SetFunctionID, 14, 2, kNotValid, 0xEF01, 0x7F11, {0x11, 0x7F}, -1,
       {0xFF, 0xFF}},
      {"variant", &R::GetVariant, &R::SetVariant, 16, 1, kNotValid, 0x07, 0x20, {0x20}, 0x155, {0x55}},
      {"customer use", &R::GetCustomerUse, &R::SetCustomerUse, 17, 1, kNotValid, 0x80, 0x00, {0x00}, 0x1FF, {0xFF}},
      {"lock", &R::GetLock, &R::SetLock, 26, 2, kNotValid, 0x5AA5, 0x1234, {0x34, 0x12}, 0x10001, {0x01, 0x00}},
  };
}

// The 28-byte block both K4745x layouts start from, with only byte 3 varying. 00 C2 01 00 at
// offset 4 reads 115200, and the key bytes 1 to 8 sit at offsets 18-25.
Bytes K4745xBlock(uint8_t byte3) {
  return {0x33, 0x99, 0x81, byte3, 0x00, 0xC2, 0x01, 0x00, 0x78, 0x56, 0x34, 0x12, 0xCD, 0xAB,
          0x01, 0xEF, 0x07, 0x80, 1,    2,    3,    4,    5,    6,    7,    8,    0xA5, 0x5A};
}

// Byte 3 is 0xF8, whose time window reads 0, so the getter looks only at the low bits. The setter
// replaces the whole byte, and 0xFF comes out as 0x07.
TEST(ConfigRecordTest, K47450AFields) {
  using R = ZORConfigK47450A;
  auto cases = K4745xCommonCases<R>();
  // The setter overwrites the whole byte.
  cases.push_back({"time window", &R::GetTimeWindow, &R::SetTimeWindow, 3, 1, kNotValid, 0, 5, {0x05}, 0xFF, {0x07}});
  CheckFields<R>(K4745xBlock(0xF8), cases);
}

// On K47451A byte 3 packs three fields. Time window is in bits 0-2 (5 turns 0x0A into 0x0D), soft
// reset in bit 3 (0 gives 0x02) and stay in bootloader in bit 4 (1 gives 0x1A). For the two flags
// only bit 0 of the value counts, so 0xFE clears and 0xFF sets.
TEST(ConfigRecordTest, K47451AFields) {
  using R = ZORConfigK47451A;
  auto cases = K4745xCommonCases<R>();
  // Byte 3 = 0x0A: time window 2, soft reset on, stay off.
  cases.push_back({"time window", &R::GetTimeWindow, &R::SetTimeWindow, 3, 1, kNotValid, 2, 5, {0x0D}, 0xFF, {0x0F}});
  cases.push_back({"soft reset", &R::GetEnSoftReset, &R::SetEnSoftReset, 3, 1, kNotValid, 1, 0, {0x02}, 0xFE, {0x02}});
  cases.push_back({"stay in bootloader", &R::GetStayInBootloader, &R::SetStayInBootloader, 3, 1, kNotValid, 0, 1,
                   {0x1A}, 0xFF, {0x1A}});
  CheckFields<R>(K4745xBlock(0x0A), cases);
}

// From the same byte 0xF8, setting 5 gives 0x05 on K47450A, where the whole byte is replaced, and
// 0xFD on K47451A, where only bits 0-2 change (0xF8 | 5).
TEST(ConfigRecordTest, K4745xTimeWindowOverwritesOnlyOnK47450A) {
  ZORConfigK47450A k47450a = Parsed<ZORConfigK47450A>(K4745xBlock(0xF8));
  k47450a.SetTimeWindow(5);
  EXPECT_EQ(k47450a.GetBytes()[3], 0x05);
  ZORConfigK47451A k47451a = Parsed<ZORConfigK47451A>(K4745xBlock(0xF8));
  k47451a.SetTimeWindow(5);
  EXPECT_EQ(k47451a.GetBytes()[3], 0xFD);
}

// The setting goes into bits 1-6 as value << 1 with bits 0 and 7 kept. 0x3F over 0x81 gives 0xFF,
// 0x3F over 0x00 gives 0x7E, and 0 over 0xFF gives 0x81.
TEST(ConfigRecordTest, K4745xFBLPinSettingKeepsBits0And7) {
  struct Case {
    uint8_t before;
    int32_t value;
    uint8_t after;
  };
  for (const Case& c : {Case{0x81, 0x3F, 0xFF}, Case{0x00, 0x3F, 0x7E}, Case{0xFF, 0x00, 0x81}}) {
    Bytes block = K4745xBlock(0);
    block[2] = c.before;
    ZORConfigK47450A record = Parsed<ZORConfigK47450A>(block);
    record.SetFBLPolModuleNumPinNum(c.value);
    EXPECT_EQ(record.GetBytes()[2], c.after) << int{c.before} << " <- " << c.value;
  }
  Bytes block = K4745xBlock(0);
  block[2] = 0xFF;
  // Reading 0xFF back gives 0x3F, so the getter shifts right and masks to six bits.
  EXPECT_EQ(Parsed<ZORConfigK47450A>(block).GetFBLPolModuleNumPinNum(), 0x3F);
}

// Byte 2 0xAD has its time window in bits 0-2: setting 2 gives 0xAA, and 0xF8 puts 0 there, giving
// 0xA8. Soft reset is bit 3 (0 gives 0xA5). 10 27 reads 10000, 20 4E reads 20000, and 00 00 01 00
// reads 0x10000. Lock reads raw 0xFE but writes only bit 0.
TEST(ConfigRecordTest, W30615Fields) {
  using R = ZORConfigW30615;
  // Byte 2 = 0xAD: time window 5, soft reset on, bits 4-7 = 0xA.
  const Bytes block{0x0A, 0xC3, 0xAD, 0x77, 0x10, 0x27, 0x20, 0x4E, 0x01, 0x02, 0x03, 0x04, 0x00,
                    0x00, 0x01, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0xFE};
  CheckFields<R>(block, {
      {"NAD", &R::GetNAD, &R::SetNAD, 0, 1, kNotValidNAD, 0x0A, 0x7F, {0x7F}, 0x100, {0x00}},
      {"access flags", &R::GetAccessFlags, &R::SetAccessFlags, 1, 1, kNotValid, 0xC3, 0x2A, {0x2A}, 0xFF, {0x3F}},
      {"time window", &R::GetTimeWindow, &R::SetTimeWindow, 2, 1, kNotValid, 5, 2, {0xAA}, 0xF8, {0xA8}},
      {"soft reset", &R::GetEnSoftReset, &R::SetEnSoftReset, 2, 1, kNotValid, 1, 0, {0xA5}, 0x0E, {0xA5}},
      {"SNPD preselection", &R::GetSNPDPreselectionThreshold, &R::SetSNPDPreselectionThreshold, 4, 2, kNotValid,
       10000, 0x1234, {0x34, 0x12}, 0x10000, {0x00, 0x00}},
      {"SNPD selection", &R::GetSNPDSelectionThreshold, &R::SetSNPDSelectionThreshold, 6, 2, kNotValid, 20000, 1,
       {0x01, 0x00}, -2, {0xFE, 0xFF}},
      {"serial", &R::GetSerial, &R::SetSerial, 8, 4, kNotValid, 0x04030201, 0x7FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}, -1,
       {0xFF, 0xFF, 0xFF, 0xFF}},
      {"exception table", &R::GetExceptionTableLoc, &R::SetExceptionTableLoc, 12, 4, kNotValid, 0x10000, 0x8000,
       {0x00, 0x80, 0x00, 0x00}, -1, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"lock", &R::GetLock, &R::SetLock, 24, 1, kNotValid, 0xFE, 1, {0x01}, 0xFE, {0x00}},
  });
}

// W48087 and W49132A share bytes 0-14.
template <class R>
std::vector<FieldCase<R>> F09CommonCases() {
  // Byte 1 = 0x9C: time window 4, soft reset on, bits 4-7 = 0x9.
  return {
      {"access flags", &R::GetAccessFlags, &R::SetAccessFlags, 0, 1, kNotValid, 0xE7, 0x11, {0x11}, 0xFF, {0x1F}},
      {"time window", &R::GetTimeWindow, &R::SetTimeWindow, 1, 1, kNotValid, 4, 3, {0x9B}, 0x0F, {0x9F}},
      {"soft reset", &R::GetEnSoftReset, &R::SetEnSoftReset, 1, 1, kNotValid, 1, 0, {0x94}, 0x06, {0x94}},
      {"serial", &R::GetSerial, &R::SetSerial, 2, 4, kNotValid, static_cast<int32_t>(0xDDCCBBAA), 0x01020304,
       {0x04, 0x03, 0x02, 0x01}, -1, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"lock", &R::GetLock, &R::SetLock, 14, 1, kNotValid, 0x03, 1, {0x01}, 0x02, {0x00}},
  };
}

// The 15-byte block both F09 layouts start from: access flags 0xE7, byte 1 0x9C, serial AA BB CC
// DD read as 0xDDCCBBAA, key bytes 1 to 8 at offset 6, and lock 0x03 at 14.
const Bytes kF09Block{0xE7, 0x9C, 0xAA, 0xBB, 0xCC, 0xDD, 1, 2, 3, 4, 5, 6, 7, 8, 0x03};

// The F09 setters mask access flags to 0x1F, write 0x0F into the time window as 7 (0x9F), and keep
// only bit 0 of the lock (2 writes 0).
TEST(ConfigRecordTest, W48087Fields) { CheckFields<ZORConfigW48087>(kF09Block, F09CommonCases<ZORConfigW48087>()); }

// W49132A adds five bytes. Byte 15 (0x66) lies in no field. SNPD preselection 0x1234 is at 16 and
// selection 0x5678 at 18, and out-of-range values keep their low 16 bits: 0x1FFFF gives FF FF,
// 0x30000 gives 00 00.
TEST(ConfigRecordTest, W49132AFields) {
  using R = ZORConfigW49132A;
  Bytes block = kF09Block;
  block.insert(block.end(), {0x66, 0x34, 0x12, 0x78, 0x56});
  auto cases = F09CommonCases<R>();
  cases.push_back({"SNPD preselection", &R::GetSNPDPreselectionThreshold, &R::SetSNPDPreselectionThreshold, 16, 2,
                   kNotValid, 0x1234, 0x0A0B, {0x0B, 0x0A}, 0x1FFFF, {0xFF, 0xFF}});
  cases.push_back({"SNPD selection", &R::GetSNPDSelectionThreshold, &R::SetSNPDSelectionThreshold, 18, 2, kNotValid,
                   0x5678, 0, {0x00, 0x00}, 0x30000, {0x00, 0x00}});
  CheckFields<R>(block, cases);
}

// NAD writes the low byte (0x380 gives 0x80), and access flags mask to 0x7F. In 0x43 the time
// window reads 3, and 0xF9 keeps 1, giving 0x41. Soft reset is bit 3 (1 gives 0x4B). E8 03 reads
// 1000 and D0 07 reads 2000. Byte 3 lies in no field.
TEST(ConfigRecordTest, W46719Fields) {
  using R = ZORConfigW46719;
  // Byte 2 = 0x43: time window 3, soft reset off, bits 4-7 = 0x4.
  const Bytes block{0x15, 0xFF, 0x43, 0x5A, 0xE8, 0x03, 0xD0, 0x07, 0x10, 0x20, 0x30, 0x40, 0x01};
  CheckFields<R>(block, {
      {"NAD", &R::GetNAD, &R::SetNAD, 0, 1, kNotValidNAD, 0x15, 0x7E, {0x7E}, 0x380, {0x80}},
      {"access flags", &R::GetAccessFlags, &R::SetAccessFlags, 1, 1, kNotValid, 0xFF, 0x55, {0x55}, 0xFF, {0x7F}},
      {"time window", &R::GetTimeWindow, &R::SetTimeWindow, 2, 1, kNotValid, 3, 6, {0x46}, 0xF9, {0x41}},
      {"soft reset", &R::GetEnSoftReset, &R::SetEnSoftReset, 2, 1, kNotValid, 0, 1, {0x4B}, 0xFF, {0x4B}},
      {"SNPD preselection", &R::GetSNPDPreselectionThreshold, &R::SetSNPDPreselectionThreshold, 4, 2, kNotValid,
       1000, 0xFFFF, {0xFF, 0xFF}, 0x10002, {0x02, 0x00}},
      {"SNPD selection", &R::GetSNPDSelectionThreshold, &R::SetSNPDSelectionThreshold, 6, 2, kNotValid, 2000, 0x0100,
       {0x00, 0x01}, -1, {0xFF, 0xFF}},
      {"serial", &R::GetSerial, &R::SetSerial, 8, 4, kNotValid, 0x40302010, 0, {0x00, 0x00, 0x00, 0x00}, -1,
       {0xFF, 0xFF, 0xFF, 0xFF}},
      {"lock", &R::GetLock, &R::SetLock, 12, 1, kNotValid, 0x01, 0, {0x00}, 0xFF, {0x01}},
  });
}

// NAD sits at offset 15 here. Bytes 14, 16 and 17 lie in no field, so they are only checked to
// stay put. Time window 0x08 puts 0 into bits 0-2 of 0x61, giving 0x60.
TEST(ConfigRecordTest, K30625AFields) {
  using R = ZORConfigK30625A;
  // Byte 1 = 0x61: time window 1, soft reset off, bits 4-7 = 0x6.
  const Bytes block{0xF5, 0x61, 0x11, 0x22, 0x33, 0x44, 1, 2, 3, 4, 5, 6, 7, 8, 0x99, 0x3C, 0xAB, 0xCD};
  CheckFields<R>(block, {
      // Four flags: 0x0F, not the 0x1F of the W48087 layout.
      {"access flags", &R::GetAccessFlags, &R::SetAccessFlags, 0, 1, kNotValid, 0xF5, 0x0A, {0x0A}, 0xFF, {0x0F}},
      {"time window", &R::GetTimeWindow, &R::SetTimeWindow, 1, 1, kNotValid, 1, 7, {0x67}, 0x08, {0x60}},
      {"soft reset", &R::GetEnSoftReset, &R::SetEnSoftReset, 1, 1, kNotValid, 0, 1, {0x69}, 0x03, {0x69}},
      {"serial", &R::GetSerial, &R::SetSerial, 2, 4, kNotValid, 0x44332211, 0x00ABCDEF, {0xEF, 0xCD, 0xAB, 0x00}, -1,
       {0xFF, 0xFF, 0xFF, 0xFF}},
      {"NAD", &R::GetNAD, &R::SetNAD, 15, 1, kNotValidNAD, 0x3C, 0x01, {0x01}, 0x1FE, {0xFE}},
  });
}

// The 64-bit key of the W30615, F09 and K30625A layouts.
template <class R>
void CheckKey64(const Bytes& block, size_t offset) {
  const R parsed = Parsed<R>(block);
  ASSERT_TRUE(parsed.IsValid());
  // The key reads as a little-endian 64-bit value, built here the same way from the block's eight
  // bytes.
  uint64_t expected = 0;
  for (size_t i = 0; i < 8; ++i) expected |= static_cast<uint64_t>(block[offset + i]) << (8 * i);
  EXPECT_EQ(parsed.GetKey(), expected);

  R record = parsed;
  const uint8_t key[8] = {0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87};
  // SetKey copies the eight bytes in order, so F0 E1 … 87 reads back as 0x8796A5B4C3D2E1F0.
  record.SetKey(key);
  ExpectOnlyFieldChanged(block, record.GetBytes(), offset, Bytes(key, key + 8));
  EXPECT_EQ(record.GetKey(), 0x8796A5B4C3D2E1F0u);

  record = parsed;
  // A null key leaves the block exactly as parsed.
  record.SetKey(nullptr);
  EXPECT_EQ(record.GetBytes(), block);

  R not_valid;
  EXPECT_EQ(not_valid.GetKey(), kZORConfigNotValidKey);
  not_valid.SetKey(key);
  EXPECT_FALSE(not_valid.IsValid());
  EXPECT_TRUE(not_valid.GetBytes().empty());

  R cut = parsed;
  // Cutting to offset + 7 drops the key's last byte. GetKey then returns the not-valid key and
  // SetKey changes nothing.
  cut.Bytes().resize(offset + 7);
  const Bytes cut_bytes = cut.GetBytes();
  EXPECT_EQ(cut.GetKey(), kZORConfigNotValidKey);
  cut.SetKey(key);
  EXPECT_EQ(cut.GetBytes(), cut_bytes);
}

// The key starts at offset 16 in the 25-byte W30615 block and at offset 6 in the F09 and K30625A
// blocks.
TEST(ConfigRecordTest, Key64) {
  {
    SCOPED_TRACE("W30615");
    CheckKey64<ZORConfigW30615>({0x0A, 0xC3, 0xAD, 0x77, 0x10, 0x27, 0x20, 0x4E, 0x01, 0x02, 0x03, 0x04, 0x00,
                                 0x00, 0x01, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0xFE},
                                16);
  }
  {
    SCOPED_TRACE("W48087");
    CheckKey64<ZORConfigW48087>(kF09Block, 6);
  }
  {
    SCOPED_TRACE("W49132A");
    Bytes block = kF09Block;
    block.insert(block.end(), {0x66, 0x34, 0x12, 0x78, 0x56});
    CheckKey64<ZORConfigW49132A>(block, 6);
  }
  {
    SCOPED_TRACE("K30625A");
    CheckKey64<ZORConfigK30625A>({0xF5, 0x61, 0x11, 0x22, 0x33, 0x44, 1, 2, 3, 4, 5, 6, 7, 8, 0x99, 0x3C, 0xAB, 0xCD},
                                 6);
  }
}

// The 8-byte buffer key of the 28-byte layouts.
template <class R>
void CheckKeyBuffer() {
  const Bytes block = K4745xBlock(0x0A);
  const R parsed = Parsed<R>(block);
  uint8_t out[8] = {};
  parsed.GetKey(out);
  // The buffer key is copied out byte for byte from block offsets 18-25 (1 to 8 in K4745xBlock).
  EXPECT_EQ(Bytes(out, out + 8), Bytes(block.begin() + 18, block.begin() + 26));
  parsed.GetKey(nullptr);  // nothing to fill, nothing to crash

  R record = parsed;
  const uint8_t key[8] = {0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87};
  record.SetKey(key);
  ExpectOnlyFieldChanged(block, record.GetBytes(), 18, Bytes(key, key + 8));
  // A null key changes nothing, so the block still holds the key just set.
  record.SetKey(nullptr);
  ExpectOnlyFieldChanged(block, record.GetBytes(), 18, Bytes(key, key + 8));

  R not_valid;
  uint8_t filled[8] = {};
  not_valid.GetKey(filled);
  // A default record fills the output with eight 0xFF bytes rather than leaving it as it was.
  EXPECT_EQ(Bytes(filled, filled + 8), Bytes(8, 0xFF));
  not_valid.SetKey(key);
  EXPECT_TRUE(not_valid.GetBytes().empty());

  R cut = parsed;
  // Size 25 drops the key's last byte, so GetKey fills 0xFF and SetKey writes nothing.
  cut.Bytes().resize(25);
  uint8_t cut_out[8] = {};
  cut.GetKey(cut_out);
  EXPECT_EQ(Bytes(cut_out, cut_out + 8), Bytes(8, 0xFF));
  const Bytes cut_bytes = cut.GetBytes();
  cut.SetKey(key);
  EXPECT_EQ(cut.GetBytes(), cut_bytes);
}

TEST(ConfigRecordTest, KeyBuffer) {
  {
    SCOPED_TRACE("K47450A");
    CheckKeyBuffer<ZORConfigK47450A>();
  }
  {
    SCOPED_TRACE("K47451A");
    CheckKeyBuffer<ZORConfigK47451A>();
  }
}

TEST(ConfigRecordTest, FieldValueConstructors) {
  const uint8_t key[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  struct Case {
    const char* record;
    ZORConfigRecord* built;
    Bytes bytes;
  };
  // Values beyond the named masks show which bits each constructor keeps.
  ZORConfigK46717 k46717(0x21, 0xFF, 0xFF, 0x1234, 0x5678, 0xDEADBEEF, 0xFF);
  ZORConfigK47450A k47450a(0x33, 0xFF, 0xFF, 0xFE, 0xFD, 115200, 0x12345678, 0xABCD, 0xEF01, 0x07, 0x80, key, 0x5AA5);
  ZORConfigK47451A k47451a(0x33, 0x00, 0x15, 0x01, 0x0A, 0x03, 0x02, 115200, 0x12345678, 0xABCD, 0xEF01, 0x07, 0x80,
                           key, 0x5AA5);
  ZORConfigW46719 w46719(0x15, 0xFF, 0xFB, 0x01, 1000, 2000, 0x40302010, 0xFF);
  ZORConfigW48087 w48087(0xFF, 0x04, 0x01, 0xDDCCBBAA, key, 0x03);
  ZORConfigW49132A w49132a(0xFF, 0x0F, 0x02, 0xDDCCBBAA, key, 0x03, 0x1234, 0x5678);
  ZORConfigK30625A k30625a(0xFF, 0x01, 0xFF, 0x44332211, key, 0x3C);
  // Every constructor must give a valid record of exactly block_size bytes, with bytes no argument
  // fills (K46717 byte 3, K30625A bytes 14, 16 and 17) left 0. W48087 byte 1 is 0x0C: time window
  // 4 plus soft reset in bit 3. W49132A gives 0x07 because 0x0F keeps bits 0-2 and 2 has bit 0
  // clear.
  const Case cases[] = {
      {"K46717", &k46717, {0x21, 0xFF, 0xFF, 0x00, 0x34, 0x12, 0x78, 0x56, 0xEF, 0xBE, 0xAD, 0xDE, 0xFF}},
      {"K47450A", &k47450a, {0x33, 0x00, 0x7F, 0x05, 0x00, 0xC2, 0x01, 0x00, 0x78, 0x56, 0x34, 0x12, 0xCD, 0xAB,
                             0x01, 0xEF, 0x07, 0x80, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0xA5, 0x5A}},
      {"K47451A", &k47451a, {0x33, 0x00, 0xAA, 0x0A, 0x00, 0xC2, 0x01, 0x00, 0x78, 0x56, 0x34, 0x12, 0xCD, 0xAB,
                             0x01, 0xEF, 0x07, 0x80, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0xA5, 0x5A}},
      {"W46719", &w46719, {0x15, 0xFF, 0x0B, 0x00, 0xE8, 0x03, 0xD0, 0x07, 0x10, 0x20, 0x30, 0x40, 0xFF}},
      {"W48087", &w48087, {0xFF, 0x0C, 0xAA, 0xBB, 0xCC, 0xDD, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x03}},
      {"W49132A", &w49132a, {0xFF, 0x07, 0xAA, 0xBB, 0xCC, 0xDD, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x03,
                             0x00, 0x34, 0x12, 0x78, 0x56}},
      {"K30625A", &k30625a, {0x0F, 0x09, 0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                             0x00, 0x3C, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    EXPECT_TRUE(c.built->IsValid());
    EXPECT_EQ(c.built->GetBytes(), c.bytes);
    EXPECT_EQ(c.built->GetBytes().size(), c.built->GetLayout().block_size);
  }
  // K30625A's constructor masks the access flags to 0x0F, while W48087's keeps the 0xFF it was
  // given.
  EXPECT_EQ(k30625a.GetAccessFlags(), 0x0F);
  EXPECT_EQ(w48087.GetAccessFlags(), 0xFF);

  // A null key leaves the key bytes 0.
  ZORConfigW48087 no_key(0, 0, 0, 0, nullptr, 0);
  // With every other argument 0 as well, the whole block is zero.
  EXPECT_EQ(no_key.GetBytes(), Bytes(15, 0));
  ZORConfigK47450A no_key_28(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, 0);
  EXPECT_EQ(no_key_28.GetBytes(), Bytes(28, 0));
}

// Decode takes option bytes only of its own option type and exactly its block size.
template <class R>
void CheckDecode(uint32_t cot, size_t size) {
  // A block of size bytes of 0x5C with its own option type must be kept unchanged.
  const Bytes bytes(size, 0x5C);
  const R good = R::Decode(cot, bytes, size);
  EXPECT_TRUE(good.IsValid());
  EXPECT_EQ(good.GetBytes(), bytes);

  struct Case {
    const char* defect;
    uint32_t cot;
    Bytes bytes;
    size_t size;
  };
  // Each case changes one thing: the option type, the buffer length or the stated size. The buffer
  // and the size must both equal the layout's block size.
  const Case cases[] = {
      {"wrong option type", cot + 1, bytes, size},
      {"size one short", cot, Bytes(size - 1, 0x5C), size - 1},
      {"size one long", cot, Bytes(size + 1, 0x5C), size + 1},
      {"buffer shorter than the size", cot, Bytes(size - 1, 0x5C), size},
      {"buffer longer than the size", cot, Bytes(size + 1, 0x5C), size},
      {"empty", cot, Bytes{}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.defect);
    const R record = R::Decode(c.cot, c.bytes, c.size);
    EXPECT_FALSE(record.IsValid());
    EXPECT_TRUE(record.GetBytes().empty());
  }
}

// The option types and block sizes here are the cot and block_size values of the layout table.
TEST(ConfigRecordTest, DecodeOptionBytes) {
  {
    SCOPED_TRACE("K46717");
    CheckDecode<ZORConfigK46717>(25, 13);
  }
  {
    SCOPED_TRACE("K47450A");
    CheckDecode<ZORConfigK47450A>(11, 28);
  }
  {
    SCOPED_TRACE("K47451A");
    CheckDecode<ZORConfigK47451A>(45, 28);
  }
  {
    SCOPED_TRACE("W30615");
    CheckDecode<ZORConfigW30615>(35, 25);
  }
  {
    SCOPED_TRACE("W48087");
    CheckDecode<ZORConfigW48087>(52, 15);
  }
  {
    SCOPED_TRACE("W46719");
    CheckDecode<ZORConfigW46719>(65, 13);
  }
  {
    SCOPED_TRACE("K30625A");
    CheckDecode<ZORConfigK30625A>(91, 18);
  }
  {
    SCOPED_TRACE("W49132A");
    CheckDecode<ZORConfigW49132A>(97, 20);
  }
  // Same size, other layout's option type.
  EXPECT_FALSE(ZORConfigK46717::Decode(65, Bytes(13, 0), 13).IsValid());
  // K46717 and W46719 both use 13-byte blocks, so only the option type tells them apart.
  EXPECT_FALSE(ZORConfigW46719::Decode(25, Bytes(13, 0), 13).IsValid());
}

}  // namespace
