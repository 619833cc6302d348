/*
 * Tests the V2 protocol helpers as pure functions. Each test checks request builders against exact
 * byte vectors, and answer evaluators against ZORV2Answer categories and the code they report. It
 * also checks the range-fit rule and the plain LIN diagnostic frame builders and parsers. No state
 * is shared between tests, so they can run in any order.
 */
#include "bootloader/protocol/v2_protocol.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Texts are compared verbatim, spelling included. Codes outside the known set, such as 0x00, 0x11
// and 0xFF, all map to the same fallback text.
TEST(V2ProtocolTest, NegativeResponseTexts) {
  const struct {
    uint8_t code;
    std::string text;
  } cases[] = {
      {0x12, "(Sub) Function not supported."},
      {0x13, "Message format error."},
      {0x14, "Response will be too long."},
      {0x22, "Precondition incorrect."},
      {0x31, "Parameter out of range."},
      {0x33, "Access denied (missmatching or not set key?)."},
      {0x70, "Parameter / allignment error."},
      {0x00, "Unknown error code received."},
      {0x11, "Unknown error code received."},
      {0xFF, "Unknown error code received."},
  };
  // int{c.code} makes a failure print the code as a number, not as a character.
  for (const auto& c : cases) EXPECT_EQ(ZORV2NegativeResponseText(c.code), c.text) << int{c.code};
}

// Every request starts with 0xBB and then the sub-function; the no-response flag sets bit 7 (0x12
// becomes 0x92). Exit carries a 16-bit little-endian time (100 is 64 00). The speed request
// carries 0x00 and then a 24-bit little-endian rate (115200 = 0x01C200 is 00 C2 01). CallProc's
// last argument chooses a 4-byte or a 2-byte address.
TEST(V2ProtocolTest, RequestsCarryServiceSubFunctionAndNoResponseBit) {
  EXPECT_EQ(ZORV2Request(ZORV2_READ_BOOTLOADER_INFO, false), (Bytes{0xBB, 0x01}));
  EXPECT_EQ(ZORV2Request(ZORV2_SET_CONF, true, {0x01, 0xAA}), (Bytes{0xBB, 0x92, 0x01, 0xAA}));
  EXPECT_EQ(ZORV2Request(ZORV2_MODIFY_APP_INFO, true, {0x05}), (Bytes{0xBB, 0x94, 0x05}));
  EXPECT_EQ(ZORV2ExitRequest(false, 2, 100), (Bytes{0xBB, 0x70, 0x02, 0x64, 0x00}));
  EXPECT_EQ(ZORV2ExitRequest(true, 2, 0xFFFF), (Bytes{0xBB, 0xF0, 0x02, 0xFF, 0xFF}));
  EXPECT_EQ(ZORV2SetCurrentSpeedRequest(false, 115200), (Bytes{0xBB, 0x03, 0x00, 0x00, 0xC2, 0x01}));
  EXPECT_EQ(ZORV2SetCurrentSpeedRequest(true, 0xFFFFFF), (Bytes{0xBB, 0x83, 0x00, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(ZORV2CallProcRequest(false, 0x41, 0x12345678, true), (Bytes{0xBB, 0x30, 0x41, 0x78, 0x56, 0x34, 0x12}));
  EXPECT_EQ(ZORV2CallProcRequest(true, 0x03, 0x8000, false), (Bytes{0xBB, 0xB0, 0x03, 0x00, 0x80}));
  // The enter broadcast as it goes on the bus.
  std::vector<LINTpFrame> frames;
  // Broadcast NAD 0x7F, PCI 0x02 for a two-byte single frame, then 0xFF padding up to eight bytes.
  ASSERT_EQ(LINTpSplitPdu(0x7F, ZORV2Request(ZORV2_ENTER, false), &frames), LINTpStatus::kComplete);
  EXPECT_EQ(frames, (std::vector<LINTpFrame>{{0x7F, 0x02, 0xBB, 0x80, 0xFF, 0xFF, 0xFF, 0xFF}}));
}

// The listed ids include the edges 0x3F/0x45 and 0xBF/0xC3. Wide ids take 4-byte little-endian
// address and length fields (0x100 is 00 01 00 00); the others take 2-byte fields (0x1200 is 00
// 12).
TEST(V2ProtocolTest, MemoryFieldsAreWideOnlyForTheFlatSectionIds) {
  for (uint32_t id : {0x40u, 0x41u, 0x44u, 0xC0u, 0xC1u, 0xC2u}) {
    EXPECT_TRUE(ZORV2HasWideFields(id)) << id;
    EXPECT_EQ(ZORV2MemoryRangeRequest(ZORV2_READ_MEMORY, id, 0x01020304, 0x100),
              (Bytes{0xBB, 0x20, static_cast<uint8_t>(id), 0x04, 0x03, 0x02, 0x01, 0x00, 0x01, 0x00, 0x00}));
  }
  for (uint32_t id : {0x03u, 0x3Fu, 0x45u, 0xBFu, 0xC3u}) {
    EXPECT_FALSE(ZORV2HasWideFields(id)) << id;
    EXPECT_EQ(ZORV2MemoryRangeRequest(ZORV2_CHECK_MEMORY, id, 0x1200, 0x400),
              (Bytes{0xBB, 0x21, static_cast<uint8_t>(id), 0x00, 0x12, 0x00, 0x04}));
  }
  // OR-ing kZORV2NoResponse into the erase code gives 0xA3 on the wire.
  EXPECT_EQ(ZORV2MemoryRangeRequest(ZORV2_ERASE_MEMORY | kZORV2NoResponse, 0x03, 0x0100, 0x100),
            (Bytes{0xBB, 0xA3, 0x03, 0x00, 0x01, 0x00, 0x01}));
  const Bytes data{0x11, 0x22, 0x33, 0x44};
  // The write request has no length field: the data follows the address, which is 2 or 4 bytes
  // depending on the section id.
  EXPECT_EQ(ZORV2WriteRequest(false, 0x03, 0x0204, data.data(), data.size()),
            (Bytes{0xBB, 0x22, 0x03, 0x04, 0x02, 0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(ZORV2WriteRequest(true, 0xC2, 0x01000000, data.data(), data.size()),
            (Bytes{0xBB, 0xA2, 0xC2, 0x00, 0x00, 0x00, 0x01, 0x11, 0x22, 0x33, 0x44}));
}

// Ranges that do not fit their fields are refused, never cut to the low half.
TEST(V2ProtocolTest, RangesMustFitTheirFields) {
  // A narrow range fits only if its size is at most 0xFFFF and start plus size is at most 0x10000.
  // So 0xFF00+0x100 fits, 0xFFFF+2 = 0x10001 does not, and a size of 0x10000 at 0 does not.
  EXPECT_TRUE(ZORV2RangeFits(0x03, 0xFF00, 0x100));
  EXPECT_TRUE(ZORV2RangeFits(0x03, 0, 0xFFFF));
  EXPECT_FALSE(ZORV2RangeFits(0x03, 0, 0x10000));
  EXPECT_FALSE(ZORV2RangeFits(0x03, 0x12345, 4));
  EXPECT_FALSE(ZORV2RangeFits(0x03, 0xFFFF, 2));
  // For wide ids the end may reach 2^32 exactly (0xFFFFFFF0+0x10) but not pass it.
  EXPECT_TRUE(ZORV2RangeFits(0x41, 0xFFFFFFF0, 0x10));
  EXPECT_FALSE(ZORV2RangeFits(0x41, 0xFFFFFFF0, 0x11));
  EXPECT_TRUE(ZORV2RangeFits(0xC1, 0x12345, 4));
}

// Only exactly 0xFB 0x01 is kOk. A negative answer needs three bytes to carry its code. Any other
// first byte is kWrongSid, reported as the code.
TEST(V2ProtocolTest, CommandAnswers) {
  const struct {
    Bytes answer;
    ZORV2Answer result;
    uint8_t code;
  } cases[] = {
      {{0xFB, 0x01}, ZORV2Answer::kOk, 0},
      {{0xFB, 0x01, 0x00}, ZORV2Answer::kMalformed, 0},  // one byte too many
      {{0xFB, 0x00}, ZORV2Answer::kMalformed, 0},
      {{0xFB}, ZORV2Answer::kMalformed, 0},
      {{}, ZORV2Answer::kMalformed, 0},                 // empty single frame
      {{0x7F}, ZORV2Answer::kMalformed, 0},             // negative, too short to carry a code
      {{0x7F, 0xBB}, ZORV2Answer::kMalformed, 0},
      {{0x7F, 0xBB, 0x33}, ZORV2Answer::kNegative, 0x33},
      {{0x7F, 0x00, 0x12}, ZORV2Answer::kNegative, 0x12},  // byte 1 is not examined
      {{0xF2, 0x01}, ZORV2Answer::kWrongSid, 0xF2},
  };
  for (const auto& c : cases) {
    // code restarts at 0 for each case, so a case expecting 0 fails if the evaluator leaves any
    // other value.
    uint8_t code = 0;
    EXPECT_EQ(ZORV2EvaluateCommandAnswer(c.answer, &code), c.result) << testing::PrintToString(c.answer);
    EXPECT_EQ(code, c.code) << testing::PrintToString(c.answer);
  }
}

// A record answer is 0xFB, the tag, then the bytes. Both its total length (30 here) and its tag
// must match the expected values.
TEST(V2ProtocolTest, RecordCheckAndReadAnswers) {
  uint8_t code = 0;
  Bytes record{0xFB, 0x03};
  record.resize(30, 0x55);
  EXPECT_EQ(ZORV2EvaluateRecordAnswer(record, 30, 3, &code), ZORV2Answer::kOk);
  EXPECT_EQ(ZORV2EvaluateRecordAnswer(record, 29, 3, &code), ZORV2Answer::kMalformed);
  EXPECT_EQ(ZORV2EvaluateRecordAnswer(record, 30, 1, &code), ZORV2Answer::kMalformed);
  EXPECT_EQ(ZORV2EvaluateRecordAnswer({0xFB}, 1, 0, &code), ZORV2Answer::kMalformed);
  EXPECT_EQ(ZORV2EvaluateRecordAnswer({0x7F, 0xBB, 0x12}, 30, 3, &code), ZORV2Answer::kNegative);
  EXPECT_EQ(code, 0x12);

  uint16_t value = 0;
  // A check answer is exactly 0xFB plus a 16-bit little-endian value; 34 12 reads as 0x1234. A
  // null value pointer is accepted.
  EXPECT_EQ(ZORV2EvaluateCheckAnswer({0xFB, 0x34, 0x12}, &value, &code), ZORV2Answer::kOk);
  EXPECT_EQ(value, 0x1234);
  EXPECT_EQ(ZORV2EvaluateCheckAnswer({0xFB, 0x34, 0x12}, nullptr, &code), ZORV2Answer::kOk);
  value = 0;
  EXPECT_EQ(ZORV2EvaluateCheckAnswer({0xFB, 0x34, 0x12, 0x00}, &value, &code), ZORV2Answer::kMalformed);
  EXPECT_EQ(ZORV2EvaluateCheckAnswer({0xFB, 0x34}, &value, &code), ZORV2Answer::kMalformed);
  // The two malformed answers leave value untouched at 0.
  EXPECT_EQ(value, 0);

  // A read answer needs 0xFB plus at least the requested count, and extra bytes are ignored. Fewer
  // data bytes give kShort, but no data bytes at all give kMalformed.
  EXPECT_EQ(ZORV2EvaluateReadAnswer({0xFB, 1, 2, 3, 4}, 4, &code), ZORV2Answer::kOk);
  EXPECT_EQ(ZORV2EvaluateReadAnswer({0xFB, 1, 2, 3, 4, 5}, 4, &code), ZORV2Answer::kOk);  // surplus ignored
  EXPECT_EQ(ZORV2EvaluateReadAnswer({0xFB, 1, 2, 3}, 4, &code), ZORV2Answer::kShort);
  EXPECT_EQ(ZORV2EvaluateReadAnswer({0xFB}, 4, &code), ZORV2Answer::kMalformed);
  EXPECT_EQ(ZORV2EvaluateReadAnswer({}, 4, &code), ZORV2Answer::kMalformed);
  EXPECT_EQ(ZORV2EvaluateReadAnswer({0x7F, 0xBB}, 4, &code), ZORV2Answer::kMalformed);
  EXPECT_EQ(ZORV2EvaluateReadAnswer({0x7F, 0xBB, 0x31}, 4, &code), ZORV2Answer::kNegative);
  EXPECT_EQ(ZORV2EvaluateReadAnswer({0x62, 0x00}, 4, &code), ZORV2Answer::kWrongSid);
  EXPECT_EQ(code, 0x62);
}

TEST(V2ProtocolTest, PlainLinFrames) {
  // The frame holds NAD, PCI 0x06, SID 0xB2, the identifier, then supplier and function ids
  // little-endian. The wildcards appear as FF 7F and FF FF.
  EXPECT_EQ(ZORReadByIdentifierFrame(0x21, 0, kZORSupplierWildcard, kZORFunctionWildcard),
            (LINTpFrame{0x21, 0x06, 0xB2, 0x00, 0xFF, 0x7F, 0xFF, 0xFF}));
  EXPECT_EQ(ZORReadByIdentifierFrame(0x21, 1, 0x1B64, 0x0467), (LINTpFrame{0x21, 0x06, 0xB2, 0x01, 0x64, 0x1B, 0x67, 0x04}));
  const uint8_t product[] = {0x21, 0x06, 0xF2, 0x64, 0x1B, 0x67, 0x04, 0x19};
  uint16_t supplier = 0;
  uint16_t function = 0;
  uint8_t variant = 0;
  ZORParseProductId(product, &supplier, &function, &variant);
  EXPECT_EQ(supplier, 0x1B64);
  EXPECT_EQ(function, 0x0467);
  EXPECT_EQ(variant, 0x19);
  ZORParseProductId(product, nullptr, nullptr, nullptr);
  // The serial is taken from bytes 3-6 whatever the response byte says.
  const uint8_t serial[] = {0x21, 0x05, 0x7F, 0xBE, 0xBA, 0xFE, 0xCA, 0xFF};
  EXPECT_EQ(ZORParseSerialNumber(serial), 0xCAFEBABEu);
  // Supplier 0x7FFF goes as FF 7F after SID 0xB5, followed by the three remaining arguments in
  // order.
  EXPECT_EQ(ZORSnpdFrame(0xB5, 2, 0x02, 0x10), (LINTpFrame{0x7F, 0x06, 0xB5, 0xFF, 0x7F, 0x02, 0x02, 0x10}));
}

}  // namespace
