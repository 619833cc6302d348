/*
 * Splits a PDU payload into 8-byte transport frames and reassembles request frames one at a time.
 * TpSplit writes a single frame for up to 6 bytes. Longer payloads get a first frame carrying the
 * 12-bit length and 5 bytes, then consecutive frames of up to 6 bytes each, numbered with a 4-bit
 * sequence that starts at 1. TpReceiver keeps the NAD, announced length, expected sequence number
 * and collected bytes between calls to Take. Every refusal goes through Refuse, which resets that
 * state.
 */
#include "sim/tp_frames.h"

#include <algorithm>

namespace sim {
namespace {

constexpr uint8_t kPadding = 0xFF;
constexpr uint8_t kSingle = 0x0;
constexpr uint8_t kFirst = 0x1;
constexpr uint8_t kConsecutive = 0x2;
constexpr size_t kSingleMax = 6;
constexpr size_t kFirstDataBytes = 5;
constexpr size_t kConsecutiveDataBytes = 6;

// True when every byte from first_pad to the end is 0xFF. first_pad may equal the frame size (8),
// in which case nothing is checked.
bool PaddedFrom(std::span<const uint8_t> frame, size_t first_pad) {
  return std::all_of(frame.begin() + static_cast<std::ptrdiff_t>(first_pad), frame.end(),
                     [](uint8_t b) { return b == kPadding; });
}

}  // namespace

std::vector<TpFrame> TpSplit(uint8_t nad, std::span<const uint8_t> payload) {
  std::vector<TpFrame> frames;
  if (payload.size() > kTpMaxPayload) return frames;
  TpFrame frame;
  frame.fill(kPadding);
  frame[0] = nad;
  if (payload.size() <= kSingleMax) {
    frame[1] = static_cast<uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), frame.begin() + 2);
    frames.push_back(frame);
    return frames;
  }
  // Example: 12 bytes give [NAD, 0x10, 0x0C, bytes 0..4], then [NAD, 0x21, bytes 5..10], then
  // [NAD, 0x22, byte 11, five 0xFF].
  frame[1] = static_cast<uint8_t>((kFirst << 4) | (payload.size() >> 8));
  frame[2] = static_cast<uint8_t>(payload.size());
  std::copy_n(payload.begin(), kFirstDataBytes, frame.begin() + 3);
  frames.push_back(frame);
  uint8_t sequence = 1;
  for (size_t at = kFirstDataBytes; at < payload.size(); at += kConsecutiveDataBytes) {
    frame.fill(kPadding);
    frame[0] = nad;
    frame[1] = static_cast<uint8_t>((kConsecutive << 4) | sequence);
    const size_t n = std::min(kConsecutiveDataBytes, payload.size() - at);
    std::copy_n(payload.begin() + static_cast<std::ptrdiff_t>(at), n, frame.begin() + 2);
    frames.push_back(frame);
    // After 15 the number wraps to 0, not back to 1. The receiver counts the same way.
    sequence = static_cast<uint8_t>((sequence + 1) & 0x0F);
  }
  return frames;
}

void TpReceiver::Reset() {
  in_progress_ = false;
  nad_ = 0;
  length_ = 0;
  next_sequence_ = 1;
  payload_.clear();
}

TpReceiver::Result TpReceiver::Refuse() {
  Reset();
  return Result::kRefused;
}

TpReceiver::Result TpReceiver::Take(std::span<const uint8_t> frame) {
  if (frame.size() != kTpFrameSize) return Refuse();
  const uint8_t type = frame[1] >> 4;
  const uint8_t low = frame[1] & 0x0F;
  if (type == kSingle) {
    if (low == 0 || low > kSingleMax || !PaddedFrom(frame, 2 + low)) return Refuse();
    Reset();
    nad_ = frame[0];
    payload_.assign(frame.begin() + 2, frame.begin() + 2 + low);
    return Result::kComplete;
  }
  if (type == kFirst) {
    // The remaining 5 bytes of a first frame are all taken as payload, with no padding check,
    // because a first frame only ever announces 7 bytes or more.
    const size_t length = static_cast<size_t>(low) << 8 | frame[2];
    if (length <= kSingleMax) return Refuse();
    Reset();
    in_progress_ = true;
    nad_ = frame[0];
    length_ = length;
    payload_.assign(frame.begin() + 3, frame.end());
    return Result::kPending;
  }
  if (type != kConsecutive || !in_progress_ || frame[0] != nad_ || low != next_sequence_) return Refuse();
  // Take only the bytes still missing; the rest of the frame must be padding. Example: length 7
  // with 5 bytes from the first frame leaves n = 2, so padding is checked from byte 4.
  const size_t n = std::min(kConsecutiveDataBytes, length_ - payload_.size());
  if (!PaddedFrom(frame, 2 + n)) return Refuse();
  payload_.insert(payload_.end(), frame.begin() + 2, frame.begin() + 2 + static_cast<std::ptrdiff_t>(n));
  next_sequence_ = static_cast<uint8_t>((next_sequence_ + 1) & 0x0F);
  if (payload_.size() < length_) return Result::kPending;
  in_progress_ = false;
  return Result::kComplete;
}

}  // namespace sim
