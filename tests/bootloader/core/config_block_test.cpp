/*
 * Checks the fixed constants of each config layout and how read-config answers and set-config
 * requests are handled byte by byte. AnswerFor builds an answer from 0xFB, the layout's tag and
 * block_size counting bytes. That answer is fed to FindConfigLayout, to each record's
 * ParseResponse and to ExtractConfigBlock, and any answer that is refused must leave a record that
 * is not valid and holds no bytes. CheckRoundTrip parses such an answer, applies one setter and
 * expects BuildSetConfigRequest to return the block as read with only that field's bytes replaced.
 */
#include "bootloader/core/config_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bootloader/core/config_record.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The answer is block_size + 2 bytes long. For kZORLayoutK46717 (block 13) that is 15 bytes: 0xFB,
// 2, then fill, fill+1 … fill+12. The cast wraps, so fill 0x80 on a 28-byte block runs from 0x80
// to 0x9B.
Bytes AnswerFor(const ZORConfigLayout& layout, uint8_t fill) {
  Bytes answer{0xFB, layout.tag};
  for (size_t i = 0; i < layout.block_size; ++i) answer.push_back(static_cast<uint8_t>(fill + i));
  return answer;
}

// Each row pins one layout's tag, block size, answer size (block + 2), option type number and
// option type name. The table shows tag 9 used by both W48087 and W49132A, which differ only in
// length.
TEST(ConfigBlockTest, LayoutTable) {
  struct Row {
    // Held by reference so that the FindConfigLayout check can compare addresses with &row.layout
    // rather than contents.
    const ZORConfigLayout& layout;
    uint8_t tag;
    size_t block;
    size_t answer;
    uint32_t cot;
    std::string cot_name;
  };
  const Row rows[] = {
      {kZORLayoutK46717, 2, 13, 15, 25, "CONFIG_K46717A/B"}, {kZORLayoutK47450A, 1, 28, 30, 11, "CONFIG_K47450A"},
      {kZORLayoutK47451A, 5, 28, 30, 45, "CONFIG_K47451A"},  {kZORLayoutW30615, 4, 25, 27, 35, "CONFIG_F04"},
      {kZORLayoutW48087, 9, 15, 17, 52, "CONFIG_F09"},       {kZORLayoutW46719, 10, 13, 15, 65, "CONFIG_F0A"},
      {kZORLayoutK30625A, 11, 18, 20, 91, "CONFIG_F0B"},     {kZORLayoutW49132A, 9, 20, 22, 97, "CONFIG_F09"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.layout.record_class);
    EXPECT_EQ(row.layout.tag, row.tag);
    EXPECT_EQ(row.layout.block_size, row.block);
    EXPECT_EQ(row.layout.AnswerSize(), row.answer);
    EXPECT_EQ(row.layout.cot, row.cot);
    EXPECT_EQ(row.layout.cot_name, row.cot_name);
    // Tag and length together name exactly one layout.
    EXPECT_EQ(FindConfigLayout(AnswerFor(row.layout, 0)), &row.layout);
  }
}

// A read request is always 0xBB 0x11. A set request is 0xBB, then 0x12 (or 0x92 when the last
// argument is true), then the tag and the block. An empty block yields an empty request, and so
// does a default-constructed record, which holds no bytes.
TEST(ConfigBlockTest, Requests) {
  EXPECT_EQ(BuildReadConfigRequest(), (Bytes{0xBB, 0x11}));
  EXPECT_EQ(BuildSetConfigRequest(2, {0x10, 0x20, 0x30}, false), (Bytes{0xBB, 0x12, 0x02, 0x10, 0x20, 0x30}));
  EXPECT_EQ(BuildSetConfigRequest(9, {0x10}, true), (Bytes{0xBB, 0x92, 0x09, 0x10}));
  EXPECT_TRUE(BuildSetConfigRequest(2, {}, false).empty());
  EXPECT_TRUE(ZORConfigK46717().BuildSetConfigRequest(false).empty());
}

// One defect per case against one record class; each refused answer leaves a record that is not
// valid, holds no bytes and reads as not valid.
template <class R>
void CheckParseResponse(uint8_t tag, size_t total, int32_t (R::*probe)() const, int32_t probe_not_valid) {
  // The good answer is 0xFB, the tag, then 0x40 + index up to total bytes. The index already
  // counts the two header bytes, so for K46717 (total 15) the block runs 0x42 to 0x4E.
  Bytes good{0xFB, tag};
  while (good.size() < total) good.push_back(static_cast<uint8_t>(0x40 + good.size()));

  // The expected total length is passed apart from the buffer. The block kept is the answer
  // without its first two bytes.
  const R parsed = R::ParseResponse(good, total);
  ASSERT_TRUE(parsed.IsValid());
  EXPECT_EQ(parsed.GetBytes(), Bytes(good.begin() + 2, good.end()));
  // probe is any getter with its own not-valid return, so a valid record must read something other
  // than that value.
  EXPECT_NE((parsed.*probe)(), probe_not_valid);

  // Copies the good answer and applies one defect, so each case differs from the good answer in
  // exactly one way.
  auto with = [&](const std::function<void(Bytes&)>& defect) {
    Bytes answer = good;
    defect(answer);
    return answer;
  };
  struct Case {
    std::string defect;
    Bytes answer;
    size_t expected_length;
  };
  // The length cases include a buffer one byte longer or shorter whose stated length matches it,
  // and the good buffer with a wrong stated length. This means both the buffer and the argument
  // must equal the layout's own answer size.
  const std::vector<Case> cases = {
      {"tag + 1", with([](Bytes& a) { ++a[1]; }), total},
      {"tag - 1", with([](Bytes& a) { --a[1]; }), total},
      {"tag 0", with([](Bytes& a) { a[1] = 0; }), total},
      {"one byte more", with([](Bytes& a) { a.push_back(0); }), total},
      {"one byte more, expected length to match", with([](Bytes& a) { a.push_back(0); }), total + 1},
      {"one byte less", with([](Bytes& a) { a.pop_back(); }), total},
      {"one byte less, expected length to match", with([](Bytes& a) { a.pop_back(); }), total - 1},
      {"expected length + 1", good, total + 1},
      {"expected length - 1", good, total - 1},
      {"expected length 0", good, 0},
      {"negative response", with([](Bytes& a) { a[0] = 0x7F; }), total},
      {"service byte 0", with([](Bytes& a) { a[0] = 0x00; }), total},
      {"tag only", Bytes{0xFB, tag}, total},
      {"one byte", Bytes{0xFB}, total},
      {"empty", Bytes{}, total},
  };
  // Every refused answer must give a record with no bytes, a probe that reads not-valid and an
  // empty set request.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.defect);
    const R record = R::ParseResponse(c.answer, c.expected_length);
    EXPECT_FALSE(record.IsValid());
    EXPECT_TRUE(record.GetBytes().empty());
    EXPECT_EQ((record.*probe)(), probe_not_valid);
    EXPECT_TRUE(record.BuildSetConfigRequest(false).empty());
  }
}

// Each call passes the tag and answer length from the layout table, plus one getter with its
// not-valid value: 0xFF for the NAD getters, -1 for the others.
TEST(ConfigBlockTest, ParseResponseRefusesWrongTagsAndLengths) {
  {
    SCOPED_TRACE("K46717");
    CheckParseResponse<ZORConfigK46717>(2, 15, &ZORConfigK46717::GetNAD, 0xFF);
  }
  {
    SCOPED_TRACE("K47450A");
    CheckParseResponse<ZORConfigK47450A>(1, 30, &ZORConfigK47450A::GetBaudrate, -1);
  }
  {
    SCOPED_TRACE("K47451A");
    CheckParseResponse<ZORConfigK47451A>(5, 30, &ZORConfigK47451A::GetStayInBootloader, -1);
  }
  {
    SCOPED_TRACE("W30615");
    CheckParseResponse<ZORConfigW30615>(4, 27, &ZORConfigW30615::GetLock, -1);
  }
  {
    SCOPED_TRACE("W48087");
    CheckParseResponse<ZORConfigW48087>(9, 17, &ZORConfigW48087::GetSerial, -1);
  }
  {
    SCOPED_TRACE("W46719");
    CheckParseResponse<ZORConfigW46719>(10, 15, &ZORConfigW46719::GetAccessFlags, -1);
  }
  {
    SCOPED_TRACE("K30625A");
    CheckParseResponse<ZORConfigK30625A>(11, 20, &ZORConfigK30625A::GetNAD, 0xFF);
  }
  {
    SCOPED_TRACE("W49132A");
    CheckParseResponse<ZORConfigW49132A>(9, 22, &ZORConfigW49132A::GetSNPDSelectionThreshold, -1);
  }
}

// Changing only the tag from 2 to 3 is enough to refuse the answer. Every getter then returns its
// not-valid value: 0xFF for the NAD, -1 for the rest.
TEST(ConfigBlockTest, RefusedK46717AnswerReadsNotValidEverywhere) {
  Bytes answer = AnswerFor(kZORLayoutK46717, 0);
  answer[1] = 3;
  const ZORConfigK46717 record = ZORConfigK46717::ParseResponse(answer, 15);
  EXPECT_EQ(record.GetNAD(), 0xFF);
  EXPECT_EQ(record.GetAccessFlags(), -1);
  EXPECT_EQ(record.GetConfigFlags(), -1);
  EXPECT_EQ(record.GetSNPDPreselectionThreshold(), -1);
  EXPECT_EQ(record.GetSNPDSelectionThreshold(), -1);
  EXPECT_EQ(record.GetSerial(), -1);
  EXPECT_EQ(record.GetLock(), -1);
}

// Both layouts answer with tag 9, in 17 and 22 bytes. Each record accepts only its own length,
// whatever expected length is passed with the other's answer.
TEST(ConfigBlockTest, Tag9IsToldApartByLength) {
  const Bytes answer17 = AnswerFor(kZORLayoutW48087, 0);
  const Bytes answer22 = AnswerFor(kZORLayoutW49132A, 0);
  ASSERT_EQ(answer17.size(), 17u);
  ASSERT_EQ(answer22.size(), 22u);
  EXPECT_TRUE(ZORConfigW48087::ParseResponse(answer17, 17).IsValid());
  EXPECT_FALSE(ZORConfigW49132A::ParseResponse(answer17, 17).IsValid());
  EXPECT_FALSE(ZORConfigW49132A::ParseResponse(answer17, 22).IsValid());
  EXPECT_TRUE(ZORConfigW49132A::ParseResponse(answer22, 22).IsValid());
  EXPECT_FALSE(ZORConfigW48087::ParseResponse(answer22, 22).IsValid());
  EXPECT_FALSE(ZORConfigW48087::ParseResponse(answer22, 17).IsValid());
}

// With a null output, ExtractConfigBlock returns false even for an answer of the right tag and
// length.
TEST(ConfigBlockTest, ExtractConfigBlockWithoutOutput) {
  EXPECT_FALSE(ExtractConfigBlock(kZORLayoutK46717, AnswerFor(kZORLayoutK46717, 0), 15, nullptr));
}

// Read a block, change one field, write it back: the set-conf request carries the block as read
// with only that field's bytes changed.
template <class R>
void CheckRoundTrip(const std::function<void(R&)>& patch, size_t offset, const Bytes& field_bytes) {
  // R() is a default record used only to reach the layout. Fill 0x80 makes block byte k equal 0x80
  // + k, which the notes in the round-trip test rely on (byte 3 is 0x83).
  const ZORConfigLayout& layout = R().GetLayout();
  const Bytes answer = AnswerFor(layout, 0x80);
  R record = R::ParseResponse(answer, layout.AnswerSize());
  ASSERT_TRUE(record.IsValid());
  patch(record);

  // The request header is three bytes (0xBB, 0x12, tag), so the field's bytes land at 3 + offset
  // in the expected request.
  Bytes expected{0xBB, 0x12, layout.tag};
  expected.insert(expected.end(), answer.begin() + 2, answer.end());
  for (size_t i = 0; i < field_bytes.size(); ++i) expected[3 + offset + i] = field_bytes[i];
  EXPECT_EQ(record.BuildSetConfigRequest(false), expected);
  // The true flag changes only the second request byte, from 0x12 to 0x92.
  expected[1] = 0x92;
  EXPECT_EQ(record.BuildSetConfigRequest(true), expected);
}

// Serial is written little-endian at offset 8 (0x01020304 becomes 04 03 02 01), and W46719's
// 0xBEEF becomes EF BE at offset 6.
TEST(ConfigBlockTest, RoundTripChangesOnlyThePatchedField) {
  {
    SCOPED_TRACE("K46717 serial");
    CheckRoundTrip<ZORConfigK46717>([](auto& r) { r.SetSerial(0x01020304); }, 8, {0x04, 0x03, 0x02, 0x01});
  }
  {
    SCOPED_TRACE("K47450A time window");
    // Block byte 3 is 0x83: the whole byte is overwritten.
    CheckRoundTrip<ZORConfigK47450A>([](auto& r) { r.SetTimeWindow(6); }, 3, {0x06});
  }
  {
    SCOPED_TRACE("K47451A stay in bootloader");
    // Block byte 3 is 0x83: only bit 4 changes.
    CheckRoundTrip<ZORConfigK47451A>([](auto& r) { r.SetStayInBootloader(1); }, 3, {0x93});
  }
  {
    SCOPED_TRACE("K47451A key");
    const uint8_t key[8] = {8, 7, 6, 5, 4, 3, 2, 1};
    CheckRoundTrip<ZORConfigK47451A>([&](auto& r) { r.SetKey(key); }, 18, Bytes(key, key + 8));
  }
  {
    SCOPED_TRACE("W30615 access flags");
    // Setting 0xFF writes 0x3F over the 0x81 read, since the W30615 access flags keep only the low
    // six bits.
    CheckRoundTrip<ZORConfigW30615>([](auto& r) { r.SetAccessFlags(0xFF); }, 1, {0x3F});
  }
  {
    SCOPED_TRACE("W48087 lock");
    CheckRoundTrip<ZORConfigW48087>([](auto& r) { r.SetLock(0); }, 14, {0x00});
  }
  {
    SCOPED_TRACE("W46719 SNPD selection");
    CheckRoundTrip<ZORConfigW46719>([](auto& r) { r.SetSNPDSelectionThreshold(0xBEEF); }, 6, {0xEF, 0xBE});
  }
  {
    SCOPED_TRACE("K30625A NAD");
    CheckRoundTrip<ZORConfigK30625A>([](auto& r) { r.SetNAD(0x0A); }, 15, {0x0A});
  }
  {
    SCOPED_TRACE("W49132A soft reset");
    // Block byte 1 is 0x81: bit 3 set, the rest kept.
    CheckRoundTrip<ZORConfigW49132A>([](auto& r) { r.SetEnSoftReset(1); }, 1, {0x89});
  }
}

}  // namespace
