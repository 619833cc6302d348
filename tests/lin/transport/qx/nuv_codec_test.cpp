/*
 * Checks the NUV codec in its parts. The encoders each return an optional message that is empty
 * when a value does not fit its field. The splitter cuts STX…ETX messages out of a byte stream,
 * and the read sizer picks how much to read next. The hex reader turns digit pairs into bytes, and
 * the decoder maps a message body to a slot and a record of fields, bytes, entries or text under
 * each type's size rule. Msg builds what a sender writes and Body what the splitter hands on, so
 * one digit string serves both sides.
 */
#include "lin/transport/qx/nuv_codec.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// STX, the type byte, the digits as written, ETX.
Bytes Msg(uint8_t type, const std::string& digits) {
  // The digits go in as their ASCII characters, unconverted, so Msg(0x9F, "00004b000000") is 15
  // bytes: STX, type, 12 digits and ETX.
  Bytes bytes{kNUVStx, type};
  bytes.insert(bytes.end(), digits.begin(), digits.end());
  bytes.push_back(kNUVEtx);
  return bytes;
}

// The message between STX and ETX, for the decoder.
Bytes Body(uint8_t type, const std::string& digits) {
  Bytes bytes;
  // One byte for the type plus one per digit character; there is no STX or ETX because the
  // splitter strips them.
  bytes.reserve(digits.size() + 1);
  bytes.push_back(type);
  bytes.insert(bytes.end(), digits.begin(), digits.end());
  return bytes;
}

// The encoders write the type byte and then the fields as hexadecimal digit pairs, most
// significant first. For example, 19200 is 0x4B00 and appears as "4b00", between a 16-bit first
// field and two single-byte options. The classic flag picks type 0x90 over 0x92 for frames and
// 0x91 over 0x93 for requests. Frame data shorter than 8 bytes is padded with ff, while 10 bytes
// go out unpadded.
TEST(NUVCodecTest, SendersWriteTheirLayouts) {
  const Bytes data2{0xA1, 0xB2};
  const Bytes data8{1, 2, 3, 4, 5, 6, 7, 8};
  Bytes data10 = data8;
  data10.push_back(9);
  data10.push_back(10);
  // In the packed byte of a 9E entry, n takes the low four bits, the flag adds 0x80 and mode 1
  // adds 0x10. The first entry gives 0x93 = 0x80 + 0x10 + 3, the second gives 0x0f. Each entry is
  // written as id, then that byte, then a 16-bit value.
  const NUV9EEntry entries[] = {{.n = 3, .flag = true, .id = 0x21, .value = 0x1234, .mode = 1},
                                {.n = 15, .flag = false, .id = 0x05, .value = 0xFFFF, .mode = 0}};
  // More layouts traced from the cases. D1 writes its third argument before its second, and mode 2
  // writes "00" with no data. A0 given a word adds 0x10 to its second field (0x03 becomes "13").
  // In IdFlags messages the id fills 32 bits, the third argument takes the low nibble, the fourth
  // adds 0x10 and the fifth adds 0x20, so 2, 0, 1 give 0x22. CTP writes at most its last
  // argument's count of data bytes, 3 of 8 here. LTP puts its fourth argument first. F0 always
  // ends with "00".
  const struct {
    const char* name;
    std::optional<Bytes> got;
    Bytes want;
  } cases[] = {
      {"power on", NUVEncodePower(1), Bytes{0x02, 0xC1, '0', '1', 0x03}},
      {"config 19200", NUVEncodeLinConfig(0, 19200), Msg(0x9F, "00004b000000")},
      {"config options", NUVEncodeLinConfig(2, 0xFFFF, 0xAB, 0x01), Msg(0x9F, "0002ffffab01")},
      {"frame 8 classic", NUVEncodeLinFrame(0x3C, data8, true), Msg(0x90, "00083c0102030405060708")},
      {"frame 2 enhanced", NUVEncodeLinFrame(0x3C, data2, false), Msg(0x92, "00023ca1b2ffffffffffff")},
      {"frame 10", NUVEncodeLinFrame(0x10, data10, false), Msg(0x92, "000a100102030405060708090a")},
      {"frame empty", NUVEncodeLinFrame(0x01, {}, true), Msg(0x90, "000001ffffffffffffffff")},
      {"request classic", NUVEncodeLinRequest(0x3D, 11, true), Msg(0x91, "000b3d")},
      {"request enhanced", NUVEncodeLinRequest(0x3A, 66, false), Msg(0x93, "00423a")},
      {"1A", NUVEncodeMessage1A(), Bytes{0x02, 0x1A, 0x52, 0x03}},
      {"3F", NUVEncodeMessage3F(), Msg(0x3F, "")},
      {"F0", NUVEncodeMessageF0(), Msg(0xF0, "")},
      {"F0 args", NUVEncodeMessageF0(0x1234, 5, 6), Msg(0xF0, "1234050600" "00")},
      {"F0 four", NUVEncodeMessageF0(0x0001, 5, 6, 7), Msg(0xF0, "0001050607" "00")},
      {"9E", NUVEncodeMessage9E(), Msg(0x9E, "00")},
      {"9E entries", NUVEncodeMessage9E(entries), Msg(0x9E, "00" "21931234" "050fffff")},
      {"9A", NUVEncodeMessage9A(4, {1, 2, 3, 4, 5, 6, 7, 8}), Msg(0x9A, "00040102030405060708")},
      {"9B", NUVEncodeMessage9B(0x7E), Msg(0x9B, "007e")},
      {"D1 mode 1", NUVEncodeMessageD1(1, 0xDD, 0xEE, data2), Msg(0xD1, "01eedda1b2")},
      {"D1 mode 2", NUVEncodeMessageD1(2, 0xDD, 0xEE, {}), Msg(0xD1, "00eedd")},
      {"A0 bytes", NUVEncodeMessageA0(0x03, {9, 8, 7, 6}), Msg(0xA0, "000309080706")},
      {"A0 word", NUVEncodeMessageA0(0x03, 0xBEEF), Msg(0xA0, "0013beef0000")},
      {"A0 byte", NUVEncodeMessageA0(0x03), Msg(0xA0, "000300000000")},
      {"A1", NUVEncodeMessageA1(0x12345678, 8, 1, 3, data2, 0x0102), Msg(0xA1, "0012345678380102a1b2000000000000")},
      {"A2", NUVEncodeIdFlagsMessage(0xA2, 0x000007FF, 2, 0, 1), Msg(0xA2, "00000007ff22")},
      {"A5", NUVEncodeIdFlagsMessage(0xA5, 1, 15, 1, 0), Msg(0xA5, "00000000011f")},
      {"CTP", NUVEncodeCtpMessage(1, 2, 1, data8, 3), Msg(0xA7, "0000000001180000000200000000010203")},
      {"CTP flag off", NUVEncodeCtpMessage(1, 2, 2, data2, 100), Msg(0xA7, "0000000001080000000200000000a1b2")},
      {"LTP", NUVEncodeLtpMessage(0xC0, 0xD0, 0xE0, 0xF0, data2), Msg(0x97, "f0c0d0e0a1b2")},
      {"B1", NUVEncodeMessageB1(12.37, 0x1FF), Msg(0xB1, "ff007b")},
      {"B1 negative", NUVEncodeMessageB1(-0.19, 100), Msg(0xB1, "64ffff")},
  };
  // B1 writes the low byte of its second argument (0x1FF gives ff), then the first argument times
  // ten, cut toward zero, in 16 bits. So 12.37 becomes 123 = 0x007b and −0.19 becomes −1 = 0xffff.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.got.has_value());
    EXPECT_EQ(*c.got, c.want);
  }
}

// Each refusal sits one past a field's width, while the accepted neighbours sit at its edge. A
// rate of 0xFFFF fits in 16 bits. A frame takes 66 data bytes but not 67. The value 16 fits no
// 4-bit field of A1, IdFlags or a 9E entry's n, and 0x10000 fits no 16-bit value.
TEST(NUVCodecTest, FieldsThatCannotCarryTheirValueRefuseTheMessage) {
  const Bytes data67(67, 0x11);
  const NUV9EEntry wide{.n = 1, .id = 1, .value = 0x10000};
  const NUV9EEntry many{.n = 16, .id = 1, .value = 1};
  EXPECT_FALSE(NUVEncodeLinConfig(0, 115200).has_value()) << "a rate above 16 bits would shift the options";
  EXPECT_TRUE(NUVEncodeLinConfig(0, 0xFFFF).has_value());
  EXPECT_FALSE(NUVEncodeLinFrame(0x3C, data67, true).has_value());
  EXPECT_TRUE(NUVEncodeLinFrame(0x3C, Bytes(66, 0), true).has_value());
  EXPECT_FALSE(NUVEncodeLinRequest(0x3D, 67, true).has_value());
  EXPECT_FALSE(NUVEncodeMessageF0(0x10000, 0, 0).has_value());
  EXPECT_FALSE(NUVEncodeMessageA0(0, 0x10000).has_value());
  EXPECT_FALSE(NUVEncodeMessageA1(0, 16, 0, 0, {}, 0).has_value());
  EXPECT_FALSE(NUVEncodeMessageA1(0, 0, 0, 0, {}, 0x10000).has_value());
  EXPECT_FALSE(NUVEncodeIdFlagsMessage(0xA3, 0, 16, 0, 0).has_value());
  EXPECT_FALSE(NUVEncodeMessage9E(std::vector<NUV9EEntry>{wide}).has_value());
  EXPECT_FALSE(NUVEncodeMessage9E(std::vector<NUV9EEntry>{many}).has_value());
}

// Outside a message, bytes and stray ETX are skipped. A new STX throws away the part already
// begun, STX directly followed by ETX yields nothing, and a message not yet ended waits for more
// input. Feeding each case one byte per call shows the splitter keeps its state between Feed
// calls.
TEST(NUVCodecTest, SplitterFramesMessages) {
  struct Case {
    const char* name;
    Bytes stream;
    std::vector<Bytes> want;
  };
  const Case cases[] = {
      {"one", Msg(0xC1, "0100"), {Body(0xC1, "0100")}},
      {"noise before STX and ETX outside", {'x', 0x03, 0xFF, 0x02, 0xC1, '0', '1', 0x03, 0x03, 'y'}, {Body(0xC1, "01")}},
      {"STX inside restarts", {0x02, 0x90, '0', 0x02, 0xC1, '0', '1', 0x03}, {Body(0xC1, "01")}},
      {"empty message dropped", {0x02, 0x03, 0x02, 0x9B, 0x03}, {Bytes{0x9B}}},
      {"unfinished kept for later", {0x02, 0xC1, '0'}, {}},
      {"two in a row", {0x02, 0xBA, 0x03, 0x02, 0xBB, 0x03}, {Bytes{0xBA}, Bytes{0xBB}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NUVMessageSplitter splitter;
    std::vector<Bytes> got;
    // Byte by byte and in one piece give the same messages.
    for (const uint8_t byte : c.stream) {
      splitter.Feed(std::span<const uint8_t>(&byte, 1), [&](std::span<const uint8_t> m) { got.emplace_back(m.begin(), m.end()); });
    }
    EXPECT_EQ(got, c.want);
    NUVMessageSplitter whole;
    got.clear();
    whole.Feed(c.stream, [&](std::span<const uint8_t> m) { got.emplace_back(m.begin(), m.end()); });
    EXPECT_EQ(got, c.want);
  }
  // A message that goes on past any answer's size is dropped; the next one is read.
  NUVMessageSplitter splitter;
  Bytes stream{0x02, 0x91};
  stream.insert(stream.end(), kNUVMaxMessageLength + 10, '0');
  const Bytes next = Msg(0xC1, "0100");
  stream.insert(stream.end(), next.begin(), next.end());
  std::vector<Bytes> got;
  splitter.Feed(stream, [&](std::span<const uint8_t> m) { got.emplace_back(m.begin(), m.end()); });
  EXPECT_EQ(got, std::vector<Bytes>{Body(0xC1, "0100")});
}

// The read size never holds bytes back: it asks at most for what completes a message as long as the
// last whole one, and for everything once it knows none.
TEST(NUVCodecTest, ReadSizerAsksForTheRestOfALastLengthMessage) {
  const Bytes answer = Msg(0x90, "000110");  // 9 bytes
  struct Case {
    const char* name;
    Bytes fed;
    size_t next;
  };
  const Bytes noise{0x41, 0x03, 0x42};
  Bytes two = answer;
  two.insert(two.end(), answer.begin(), answer.begin() + 4);
  Bytes restarted = answer;
  restarted.insert(restarted.end(), {kNUVStx, 0x90, kNUVStx, 0x92});
  Bytes longer = answer;
  const Bytes receive = Msg(0x93, "000b3d0102030405060708");  // 25 bytes
  longer.insert(longer.end(), receive.begin(), receive.begin() + 9);
  // Traced through the cases. After the 9-byte answer, 4 bytes of the next message leave 9 − 4 = 5
  // to ask for. In restarted the second STX drops the 0x90, leaving STX 0x92, 2 bytes, so 7 are
  // asked. In longer, 9 bytes of a 25-byte message already reach the last length without an ETX,
  // so the size is unknown and all 4096 are asked. Once that message is whole, 25 becomes the last
  // length.
  const Case cases[] = {
      {"nothing yet", {}, 4096},
      {"noise only", noise, 4096},
      {"half a message, none whole yet", Bytes(answer.begin(), answer.begin() + 5), 4096},
      {"one whole message", answer, 9},
      {"noise after it", [&] { Bytes b = answer; b.insert(b.end(), noise.begin(), noise.end()); return b; }(), 9},
      {"next one begun", two, 5},
      {"STX inside restarts", restarted, 7},
      {"longer than the last: the rest at the gap", longer, 4096},
      {"the longer one whole", [&] { Bytes b = answer; b.insert(b.end(), receive.begin(), receive.end()); return b; }(), 25},
  };
  for (const Case& c : cases) {
    NUVReadSizer sizer(4096);
    sizer.Feed(c.fed);
    EXPECT_EQ(sizer.Next(), c.next) << c.name;
  }
  // A buffer of 4 caps the 9 that would otherwise be asked.
  NUVReadSizer small(4);
  small.Feed(answer);
  EXPECT_EQ(small.Next(), 4u) << "never above the buffer";
}

// Digits are taken in pairs, in upper or lower case. Any non-hex character inside a complete pair
// fails the whole text, as in "0x12" and " 1".
TEST(NUVCodecTest, HexPairs) {
  const auto hex = [](const std::string& text) { return NUVDecodeHex(Bytes(text.begin(), text.end())); };
  EXPECT_EQ(hex("00aBFf"), (Bytes{0x00, 0xAB, 0xFF}));
  EXPECT_EQ(hex("0a1"), (Bytes{0x0A})) << "an odd last digit is ignored";
  EXPECT_EQ(hex(""), Bytes{});
  EXPECT_EQ(hex("0g"), std::nullopt);
  EXPECT_EQ(hex("0x12"), std::nullopt);
  EXPECT_EQ(hex(" 1"), std::nullopt);
  EXPECT_EQ(hex("12-"), (Bytes{0x12})) << "the odd character is never parsed";
}

// Each case fixes a type's size rule at its edges. 9F takes exactly 6 bytes, and 90 drops 2 while
// taking 3. 91 with only 7 data bytes after length 8 is dropped, C1 with one byte is dropped, F0
// takes 13 bytes but not 12, 99 with only its four field bytes is dropped, and A1 takes 7 bytes
// but not 8.
TEST(NUVCodecTest, ReceiveTypesUnderTheirSizeRules) {
  struct Case {
    const char* name;
    Bytes message;
    std::optional<int> slot;  // nullopt: dropped
    // Fields come out as the cases show. In 9F, "4b00" gives 0x4B00 but "a1b2" gives 0xB2A1. In 9B
    // one ff yields both 0x3F and 0xFF. The A1–A4 flag byte splits into the low nibble, bit 0x10
    // and bit 0x20, so 0x35 gives 5, 1, 1, and in A9 0x28 gives 8 and 1.
    std::vector<uint32_t> fields;
    Bytes bytes;
  };
  const Case cases[] = {
      {"9F six", Body(0x9F, "01024b00a1b2"), kNUVSlotLinConfig, {1, 2, 0x4B00, 0xB2A1}, {}},
      {"9F five", Body(0x9F, "01024b00a1"), std::nullopt, {}, {}},
      {"9F seven", Body(0x9F, "01024b00a1b2c3"), std::nullopt, {}, {}},
      {"90 upper case", Body(0x90, "00083C"), kNUVSlotLinTransmit, {0, 8, 0x3C}, {}},
      {"92 failed", Body(0x92, "01083c"), kNUVSlotLinTransmit, {1, 8, 0x3C}, {}},
      {"90 odd digit dropped", Body(0x90, "00083"), std::nullopt, {}, {}},
      {"90 odd digit ignored", Body(0x90, "00083c1"), kNUVSlotLinTransmit, {0, 8, 0x3C}, {}},
      {"90 non-hex", Body(0x90, "00083g"), std::nullopt, {}, {}},
      {"91 eleven", Body(0x91, "00083d0102030405060708"), kNUVSlotLinReceive, {0, 8, 0x3D}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"93 longer", Body(0x93, "02093a010203040506070809"), kNUVSlotLinReceive, {2, 9, 0x3A}, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"91 ten", Body(0x91, "00083d01020304050607"), std::nullopt, {}, {}},
      {"C1", Body(0xC1, "0100"), kNUVSlotPower, {1}, {}},
      {"C1 one byte", Body(0xC1, "01"), std::nullopt, {}, {}},
      {"F0", Body(0xF0, "12340506070000000000000000"), kNUVSlotF0, {0x1234, 5, 6, 7}, {}},
      {"F0 short", Body(0xF0, "123405060700000000000000"), std::nullopt, {}, {}},
      {"9A", Body(0x9A, "010203beef04"), kNUVSlot9A, {1, 2, 3, 0xBEEF, 4}, {}},
      {"9B", Body(0x9B, "01ff020102030405060708091234ee"), kNUVSlot9B, {1, 0x3F, 0xFF, 2, 9, 0x1234, 0xEE}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"97", Body(0x97, "0102030405"), kNUVSlot97, {1, 2, 3, 4, 5}, {}},
      {"99", Body(0x99, "01020304aabb"), kNUVSlot99, {1, 2, 3, 4}, {0xAA, 0xBB}},
      {"99 short", Body(0x99, "01020304"), std::nullopt, {}, {}},
      {"D1 one", Body(0xD1, "01"), kNUVSlotD1, {1}, {}},
      {"D1 two", Body(0xD1, "02"), kNUVSlotD1, {0}, {}},
      {"A0 sixteen", Body(0xA0, "0110beef0102"), kNUVSlotA0, {1, 16, 0xBEEF}, {0xBE, 0xEF, 1, 2}},
      {"A0 other", Body(0xA0, "0111beef0102"), kNUVSlotA0, {1, 17, 0}, {0xBE, 0xEF, 1, 2}},
      {"A1", Body(0xA1, "001234567835ee"), kNUVSlotA1, {0, 0x12345678, 5, 1, 1, 0xEE}, {}},
      {"A2", Body(0xA2, "001234567805ee"), kNUVSlotA2, {0, 0x12345678, 5, 0, 0, 0xEE}, {}},
      {"A3", Body(0xA3, "0000000001100f"), kNUVSlotA3A4, {0, 1, 0, 1, 0, 0x0F}, {}},
      {"A4", Body(0xA4, "0000000001200f"), kNUVSlotA3A4, {0, 1, 0, 0, 1, 0x0F}, {}},
      {"A6", Body(0xA6, "00000000010000"), kNUVSlotA6, {0, 1, 0, 0, 0, 0}, {}},
      {"A7", Body(0xA7, "00000000010000"), kNUVSlotA7, {0, 1, 0, 0, 0, 0}, {}},
      {"A1 eight", Body(0xA1, "0012345678350000"), std::nullopt, {}, {}},
      {"AF", Body(0xAF, "00000000ff080102030405060708"), kNUVSlotAF, {0, 0xFF, 8, 0, 0, 0, 0}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"A5", Body(0xA5, "00000000ff08010203040506070812347e"), kNUVSlotA5, {0, 0xFF, 8, 0, 0, 0x7E, 0x1234}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"A9", Body(0xA9, "00000000ff28aa"), kNUVSlotA9, {0, 0xFF, 8, 0, 1}, {0xAA}},
      {"A9 bare", Body(0xA9, "00000000ff28"), kNUVSlotA9, {0, 0xFF, 8, 0, 1}, {}},
      {"B1", Body(0xB1, "03007b"), kNUVSlotB1, {0x0101, 0x7B}, {}},
      {"B1 bit 1", Body(0xB1, "02007b"), kNUVSlotB1, {0x0001, 0x7B}, {}},
      {"B1 two bytes", Body(0xB1, "0101"), kNUVSlotB1, {0x0100, 0x0100}, {}},
      {"B1 one byte", Body(0xB1, "03"), kNUVSlotB1, {0, 0}, {}},
      {"B1 empty", Body(0xB1, ""), std::nullopt, {}, {}},
      {"BA", Body(0xBA, "0700"), kNUVSlotBA, {7}, {}},
      {"BB", Body(0xBB, "0800"), kNUVSlotBB, {8}, {}},
      {"unknown type", Body(0x42, "00"), std::nullopt, {}, {}},
      {"type only", Bytes{0x90}, std::nullopt, {}, {}},
  };
  // Other rules read off the cases. B1 maps bit 0 of its first byte to 0x0100 and bit 1 to 0x0001;
  // "0101" gives 0x0100 twice, and a single byte gives 0 for both fields. D1 gives 1 only for 01.
  // A0 keeps everything after its second byte as data and fills the 16-bit field only when that
  // byte is 0x10.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<NUVDecoded> decoded = NUVDecodeMessage(c.message);
    // A decode must exist exactly when a slot is expected, and the record keeps the message's type
    // byte.
    ASSERT_EQ(decoded.has_value(), c.slot.has_value());
    if (!decoded) continue;
    EXPECT_EQ(decoded->slot, *c.slot);
    EXPECT_EQ(decoded->record.type, c.message[0]);
    EXPECT_EQ(decoded->record.fields, c.fields);
    EXPECT_EQ(decoded->record.bytes, c.bytes);
  }
}

TEST(NUVCodecTest, EntryListAndTexts) {
  // Each 4-byte group after the two leading bytes becomes one entry, unpacked the way the encoder
  // packs it. The third field is 0 when more bytes follow the first two.
  std::optional<NUVDecoded> decoded = NUVDecodeMessage(Body(0x9E, "0102" "21931234" "050fffff" "77"));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->slot, kNUVSlot9E);
  EXPECT_EQ(decoded->record.fields, (std::vector<uint32_t>{1, 2, 0}));
  EXPECT_EQ(decoded->record.entries, (std::vector<NUV9EEntry>{{.n = 3, .flag = true, .id = 0x21, .value = 0x1234, .mode = 1},
                                                              {.n = 15, .flag = false, .id = 0x05, .value = 0xFFFF, .mode = 0}}))
      << "a shorter trailing group is ignored";
  decoded = NUVDecodeMessage(Body(0x9E, "0102"));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->record.fields, (std::vector<uint32_t>{1, 2, 1})) << "exactly two bytes";
  EXPECT_TRUE(decoded->record.entries.empty());

  // Texts are not hexadecimal: taken as they came.
  decoded = NUVDecodeMessage(Body(0x3F, "QX v2"));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->slot, kNUVSlotText);
  EXPECT_EQ(decoded->record.text, "QX v2");
  // Type 0x55 keeps its type byte in the text, so "ok" reads "Uok"; the 0x3F text leaves the type
  // byte out.
  decoded = NUVDecodeMessage(Body(0x55, "ok"));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->record.text, "Uok");
  EXPECT_FALSE(NUVDecodeMessage(Body(0x3F, "x"))) << "a message of at least three bytes";
}

// Every table row's slot lies in [0, kNUVSlotTrace), and a row lacks a decode function exactly
// when its rule is kMessageAtLeast.
TEST(NUVCodecTest, EveryTableRowHasItsDecoderAndAKnownSlot) {
  for (const NUVReceiveType& row : NUVReceiveTable()) {
    SCOPED_TRACE(row.type);
    EXPECT_GE(row.slot, 0);
    EXPECT_LT(row.slot, kNUVSlotTrace);
    EXPECT_EQ(row.decode == nullptr, row.rule == NUVSizeRule::kMessageAtLeast);
  }
}

}  // namespace
