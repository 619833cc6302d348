/*
 * Tests LIN transport-layer segmentation and reassembly. LINTpSplitPdu turns a NAD and a payload
 * into 8-byte frames, LINTpAssemblePdu rebuilds them as a whole, the stepwise LINTpAssembler takes
 * them by Start and then Continue, and LINTpStatusText maps statuses to messages, giving null for
 * some. The expected frames show the layout: the NAD, then a PCI byte of 0x0N for a single frame
 * of N bytes, or 0x1H plus a length byte for a first frame carrying five bytes, or 0x2S for a
 * consecutive frame carrying six, with unused bytes padded with 0xFF. The split results feed the
 * assemble tests, so a layout error shows in both.
 */
#include "lin/tp/lin_tp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Frames = std::vector<LINTpFrame>;

// Distinct nonzero bytes 1, 2, 3 and so on, so a reordered or dropped byte shows in the compare;
// the values wrap past 255 for long payloads.
Bytes Counting(size_t size) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i + 1);
  return bytes;
}

// Fails the calling test, without stopping it, if splitting does not complete.
Frames Split(uint16_t nad, const Bytes& payload) {
  Frames frames;
  EXPECT_EQ(LINTpSplitPdu(nad, payload, &frames), LINTpStatus::kComplete);
  return frames;
}

TEST(LinTpSplitTest, SingleAndFirstFrameBoundaries) {
  EXPECT_EQ(Split(0x12, {}), (Frames{{0x12, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}));
  EXPECT_EQ(Split(0x12, {0xBB, 0x01}), (Frames{{0x12, 0x02, 0xBB, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}}));
  EXPECT_EQ(Split(0x12, Counting(6)), (Frames{{0x12, 0x06, 1, 2, 3, 4, 5, 6}}));
  // Seven bytes no longer fit a single frame: the first frame takes 1 to 5, and the consecutive
  // frame takes 6 and 7 plus four pads. At 11 bytes both frames are exactly full.
  EXPECT_EQ(Split(0x12, Counting(7)),
            (Frames{{0x12, 0x10, 0x07, 1, 2, 3, 4, 5}, {0x12, 0x21, 6, 7, 0xFF, 0xFF, 0xFF, 0xFF}}));
  EXPECT_EQ(Split(0x12, Counting(11)), (Frames{{0x12, 0x10, 0x0B, 1, 2, 3, 4, 5}, {0x12, 0x21, 6, 7, 8, 9, 10, 11}}));
  // NAD 0x7F and a data byte with its top bit set pass through unchanged.
  EXPECT_EQ(Split(0x7F, {0xBB, 0x80}), (Frames{{0x7F, 0x02, 0xBB, 0x80, 0xFF, 0xFF, 0xFF, 0xFF}}));
}

TEST(LinTpSplitTest, SequenceNumbersWrapAfterFifteen) {
  // 107 bytes: 5 in the first frame and 17 consecutive frames of 6, so 18 frames whose sequence
  // numbers start at 1.
  const Frames frames = Split(0x05, Counting(5 + 17 * 6));
  ASSERT_EQ(frames.size(), 18u);
  // The 15th consecutive frame carries the highest nibble, 0xF; the next wraps to 0, not to 1.
  EXPECT_EQ(frames[15][1], 0x2F);
  EXPECT_EQ(frames[16][1], 0x20);  // 16th consecutive frame
  EXPECT_EQ(frames[17][1], 0x21);  // 17th
}

TEST(LinTpSplitTest, LongestPduAndRefusals) {
  // 4095 is 0xFFF, the largest length the first-frame PCI nibble and length byte hold together,
  // giving 0x1F and 0xFF.
  const Frames frames = Split(0x05, Bytes(4095, 0xAA));
  EXPECT_EQ(frames[0][1], 0x1F);
  EXPECT_EQ(frames[0][2], 0xFF);
  // The ceiling of the 4090 remaining bytes over 6 per frame is 682 consecutive frames, plus the
  // first frame.
  EXPECT_EQ(frames.size(), 1 + (4095 - 5 + 5) / 6);

  // The output starts non-empty to show that a refusal clears it rather than leaving stale frames.
  Frames out{LINTpFrame{}};
  EXPECT_EQ(LINTpSplitPdu(0x05, Bytes(4096), &out), LINTpStatus::kMessageLengthOutOfRange);
  EXPECT_TRUE(out.empty());
  // A NAD must fit in one byte; 0x100 is refused.
  EXPECT_EQ(LINTpSplitPdu(0x100, Bytes(1), &out), LINTpStatus::kNadOutOfRange);
  EXPECT_TRUE(out.empty());
  EXPECT_STREQ(LINTpStatusText(LINTpStatus::kMessageLengthOutOfRange), "Message length out of range.");
  EXPECT_STREQ(LINTpStatusText(LINTpStatus::kNadOutOfRange), "NAD out of range.");
}

TEST(LinTpAssembleTest, RoundTripsEveryLengthClass) {
  // The sizes cover empty, the single-frame limits 1 and 6, the first two-frame size 7, the
  // exactly full 11, 12 (which needs a second consecutive frame) and the maximum 4095.
  for (size_t size : {0u, 1u, 6u, 7u, 11u, 12u, 100u, 4095u}) {
    SCOPED_TRACE(size);
    const Bytes payload = Counting(size);
    uint8_t nad = 0;
    Bytes out;
    EXPECT_EQ(LINTpAssemblePdu(Split(0x33, payload), &nad, &out), LINTpStatus::kComplete);
    EXPECT_EQ(nad, 0x33);
    EXPECT_EQ(out, payload);
  }
}

TEST(LinTpAssembleTest, FirstFrameForms) {
  LINTpAssembler assembler;
  // Empty single frame and empty first frame complete at once.
  EXPECT_EQ(assembler.Start(LINTpFrame{0x10, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), LINTpStatus::kComplete);
  EXPECT_TRUE(assembler.Payload().empty());
  // A first frame announcing length 0 completes and takes none of its five data bytes.
  EXPECT_EQ(assembler.Start(LINTpFrame{0x10, 0x10, 0x00, 1, 2, 3, 4, 5}), LINTpStatus::kComplete);
  EXPECT_TRUE(assembler.Payload().empty());
  // A first frame of length 3 asks for no consecutive frame.
  EXPECT_EQ(assembler.Start(LINTpFrame{0x10, 0x10, 0x03, 1, 2, 3, 4, 5}), LINTpStatus::kComplete);
  EXPECT_EQ(assembler.Payload(), (Bytes{1, 2, 3}));
  EXPECT_FALSE(assembler.InProgress());
  // A single frame that announces 7 bytes keeps the six it has and fails.
  EXPECT_EQ(assembler.Start(LINTpFrame{0x10, 0x07, 1, 2, 3, 4, 5, 6}), LINTpStatus::kSingleFrameTooLong);
  EXPECT_EQ(assembler.Payload(), (Bytes{1, 2, 3, 4, 5, 6}));
  // No text exists for this status, so LINTpStatusText yields null.
  EXPECT_EQ(LINTpStatusText(LINTpStatus::kSingleFrameTooLong), nullptr);
}

TEST(LinTpAssembleTest, OneDefectPerCase) {
  // 20 bytes: 5 in the first frame, then 6, 6 and 3 in three consecutive frames.
  const Frames good = Split(0x21, Counting(20));  // FF + 3 CF
  ASSERT_EQ(good.size(), 4u);
  struct Case {
    std::string name;
    Frames frames;
    LINTpStatus status;
    const char* text;
  };
  std::vector<Case> cases;
  // Copies the good frames and overwrites a single byte, so each case carries exactly one defect.
  auto with = [&](size_t index, size_t byte, uint8_t value) {
    Frames frames = good;
    frames[index][byte] = value;
    return frames;
  };
  // 0x21 is a consecutive-frame PCI and 0x30 is a type that is neither single, first nor
  // consecutive; both are refused where a reception starts.
  cases.push_back({"first frame PCI 0x21", with(0, 1, 0x21), LINTpStatus::kBadFirstPci, nullptr});
  cases.push_back({"first frame PCI 0x30", with(0, 1, 0x30), LINTpStatus::kBadFirstPci, nullptr});
  cases.push_back({"consecutive frame of another NAD", with(2, 0, 0x22), LINTpStatus::kNadMismatch, "NAD mismatch"});
  cases.push_back(
      {"single frame where a CF belongs", with(1, 1, 0x06), LINTpStatus::kPciTypeCfExpected, "PCI-type CF expected"});
  // Frame 2 should carry sequence 2 (0x22); 0x23 skips one.
  cases.push_back({"skipped sequence number", with(2, 1, 0x23), LINTpStatus::kSequenceMismatch, "Sequence mismatch"});
  Frames missing = good;
  missing.pop_back();
  cases.push_back({"last frame missing", missing, LINTpStatus::kTruncated, nullptr});
  Frames extra = good;
  extra.push_back(good.back());
  cases.push_back({"one frame too many", extra, LINTpStatus::kTrailingFrames, nullptr});
  // With 24 announced, four frames carry only 20 bytes. With 10 announced, two frames would do and
  // the other two are surplus.
  cases.push_back({"length says more than sent", with(0, 2, 24), LINTpStatus::kTruncated, nullptr});
  cases.push_back({"length says less than sent", with(0, 2, 10), LINTpStatus::kTrailingFrames, nullptr});
  // An empty frame list counts as truncated, not as an empty payload.
  cases.push_back({"nothing", {}, LINTpStatus::kTruncated, nullptr});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t nad = 0;
    Bytes payload;
    EXPECT_EQ(LINTpAssemblePdu(c.frames, &nad, &payload), c.status);
    const char* text = LINTpStatusText(c.status);
    if (c.text == nullptr) {
      EXPECT_EQ(text, nullptr);
    } else {
      ASSERT_NE(text, nullptr);
      EXPECT_STREQ(text, c.text);
    }
  }
}

TEST(LinTpAssembleTest, FrameSizeIsChecked) {
  LINTpAssembler assembler;
  // Seven bytes are refused by length; an otherwise identical first frame of eight bytes then
  // starts a reception that needs more.
  const uint8_t short_frame[7] = {0x21, 0x10, 0x08, 1, 2, 3, 4};
  EXPECT_EQ(assembler.Start(short_frame, 7), LINTpStatus::kFrameLengthOutOfRange);
  ASSERT_EQ(assembler.Start(LINTpFrame{0x21, 0x10, 0x08, 1, 2, 3, 4, 5}), LINTpStatus::kNeedMore);
  const uint8_t cf[7] = {0x21, 0x21, 6, 7, 8, 0xFF, 0xFF};
  // A short consecutive frame ends the reception with the length error.
  EXPECT_EQ(assembler.Continue(cf, 7), LINTpStatus::kFrameLengthOutOfRange);
  EXPECT_STREQ(LINTpStatusText(LINTpStatus::kFrameLengthOutOfRange), "PDU Frame Message length out of range.");
  // The failed reception is over: a further consecutive frame is not taken.
  EXPECT_EQ(assembler.Continue(LINTpFrame{0x21, 0x21, 6, 7, 8, 0xFF, 0xFF, 0xFF}), LINTpStatus::kNotStarted);
}

}  // namespace
