// The simulated devices' own transport-layer codec, checked against the frame layout and against
// the host's codec: two codecs written apart must agree on every valid PDU.
#include "sim/tp_frames.h"

#include <gtest/gtest.h>

#include <vector>

#include "lin/tp/lin_tp.h"

namespace {

using sim::TpFrame;
using sim::TpReceiver;
using Bytes = std::vector<uint8_t>;
using Result = TpReceiver::Result;

// Fills 1, 2, 3, … so that a lost, doubled or reordered byte shows; for sizes over 255 the values
// wrap mod 256.
Bytes Counting(size_t size) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i + 1);
  return bytes;
}

TEST(TpFramesTest, SplitMatchesTheHostCodecForEverySizeClass) {
  // Sizes bracket each boundary: 6 bytes fit a single frame; 11 = 5 in the first frame + one
  // 6-byte consecutive frame, and 12 needs a second; 95 = 5 + 15 * 6 uses sequence numbers 1 to
  // 15, 101 wraps to 0; 4095 is the largest PDU, and 4096 splits to nothing.
  for (size_t size : {1, 5, 6, 7, 11, 12, 13, 95, 101, 4095}) {
    SCOPED_TRACE(size);
    std::vector<LINTpFrame> host;
    ASSERT_EQ(LINTpSplitPdu(0x21, Counting(size), &host), LINTpStatus::kComplete);
    const std::vector<TpFrame> device = sim::TpSplit(0x21, Counting(size));
    EXPECT_EQ(device, host);
    // And the device's receiver takes the host's frames back whole.
    TpReceiver receiver;
    // Starts at kRefused so that an empty frame list cannot pass.
    Result result = Result::kRefused;
    for (const LINTpFrame& frame : host) result = receiver.Take(frame);
    EXPECT_EQ(result, Result::kComplete);
    EXPECT_EQ(receiver.Payload(), Counting(size));
  }
  EXPECT_TRUE(sim::TpSplit(0x21, Counting(4096)).empty());
}

// Each refused frame is one a host could get wrong; none may start or complete a request.
TEST(TpFramesTest, RefusesFramesTheTransportLayerCallsInvalid) {
  const struct {
    const char* name;
    Bytes frame;
  } cases[] = {
      {"seven bytes", {0x21, 0x02, 0xBB, 0x01, 0xFF, 0xFF, 0xFF}},
      {"nine bytes", {0x21, 0x02, 0xBB, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"padding 0x00", {0x21, 0x02, 0xBB, 0x01, 0x00, 0x00, 0x00, 0x00}},
      {"one padding byte wrong", {0x21, 0x02, 0xBB, 0x01, 0xFF, 0xFF, 0xFF, 0xFE}},
      {"single frame of no bytes", {0x21, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"single frame of seven bytes", {0x21, 0x07, 1, 2, 3, 4, 5, 6}},
      {"first frame of six bytes", {0x21, 0x10, 0x06, 1, 2, 3, 4, 5}},
      {"consecutive frame without a first", {0x21, 0x21, 1, 2, 3, 4, 5, 6}},
      {"flow control", {0x21, 0x30, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TpReceiver receiver;
    EXPECT_EQ(receiver.Take(c.frame), Result::kRefused);
    EXPECT_FALSE(receiver.InProgress());
  }
}

TEST(TpFramesTest, ConsecutiveFramesAreCheckedAndAnErrorEndsTheReception) {
  // 12 bytes: 5 in the first frame, 6 in the first consecutive frame, 1 plus padding in the
  // second.
  const std::vector<TpFrame> frames = sim::TpSplit(0x21, Counting(12));  // first frame + 2 CFs
  ASSERT_EQ(frames.size(), 3u);
  const struct {
    const char* name;
    size_t index;
    size_t byte;
    uint8_t value;
  } cases[] = {
      {"another NAD", 1, 0, 0x22},
      {"sequence number skipped", 1, 1, 0x22},
      {"padding of the last frame", 2, 7, 0x00},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TpFrame> broken = frames;
    // The changed byte is the NAD at index 0, the PCI at index 1 (sequence 1 becomes 2), or the
    // last padding byte.
    broken[c.index][c.byte] = c.value;
    TpReceiver receiver;
    Result result = Result::kPending;
    for (const TpFrame& frame : broken) {
      result = receiver.Take(frame);
      // Once refused, later frames could start nothing, so the loop stops at the first refusal.
      if (result == Result::kRefused) break;
    }
    EXPECT_EQ(result, Result::kRefused);
    EXPECT_FALSE(receiver.InProgress());
  }
  // A new first frame starts over; sequence numbers run 1..15, 0, 1.
  TpReceiver receiver;
  EXPECT_EQ(receiver.Take(frames[0]), Result::kPending);
  // A repeated first frame restarts the reception instead of being refused.
  EXPECT_EQ(receiver.Take(frames[0]), Result::kPending);
  EXPECT_EQ(receiver.Take(frames[1]), Result::kPending);
  EXPECT_EQ(receiver.Take(frames[2]), Result::kComplete);
  // 5 + 17 * 6 = 107 bytes needs one first frame and 17 consecutive frames; the 16th consecutive
  // frame, at index 16, carries sequence 0, so its PCI is 0x20.
  const std::vector<TpFrame> long_pdu = sim::TpSplit(0x7F, Counting(5 + 17 * 6));
  ASSERT_EQ(long_pdu.size(), 18u);
  EXPECT_EQ(long_pdu[16][1], 0x20);
  Result result = Result::kRefused;
  // The same receiver, already past a completed PDU, takes the next one whole.
  for (const TpFrame& frame : long_pdu) result = receiver.Take(frame);
  EXPECT_EQ(result, Result::kComplete);
  EXPECT_EQ(receiver.Nad(), 0x7F);
  EXPECT_EQ(receiver.Payload(), Counting(5 + 17 * 6));
}

}  // namespace
