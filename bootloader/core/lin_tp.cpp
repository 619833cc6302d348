/*
 * Splits a diagnostic message into LIN frames and rebuilds a message from such frames. Every frame
 * carries the NAD in byte 0 and a PCI byte in byte 1. A single frame holds the whole payload from
 * byte 2. A first frame holds a 12-bit length, the PCI's low nibble times 256 plus byte 2,
 * followed by five payload bytes. Each consecutive frame adds up to six bytes under a 4-bit
 * sequence number. ZORPduAssembler keeps one reception's state between a Start call and the
 * Continue calls after it, and ZORAssemblePdu drives it over a whole frame list.
 */
#include "bootloader/core/lin_tp.h"

#include <algorithm>

const char* ZORPduStatusText(ZORPduStatus status) {
  switch (status) {
    case ZORPduStatus::kNadOutOfRange: return kZORPduTextNadOutOfRange;
    case ZORPduStatus::kMessageLengthOutOfRange: return kZORPduTextMessageLength;
    case ZORPduStatus::kFrameLengthOutOfRange: return kZORPduTextFrameLength;
    case ZORPduStatus::kNadMismatch: return kZORPduTextNadMismatch;
    case ZORPduStatus::kPciTypeCfExpected: return kZORPduTextPciTypeCfExpected;
    case ZORPduStatus::kSequenceMismatch: return kZORPduTextSequenceMismatch;
    // Statuses without a text of their own, kComplete and kNeedMore among them, give a null
    // pointer, so callers must check before printing.
    default: return nullptr;
  }
}

ZORPduStatus ZORSplitPdu(uint16_t nad, const uint8_t* payload, size_t size, std::vector<ZORLinFrame>* frames) {
  // The output is emptied first, so every error return leaves no frames behind.
  frames->clear();
  if (nad > 0xFF) return ZORPduStatus::kNadOutOfRange;
  if (size > kZORPduMaxPayload) return ZORPduStatus::kMessageLengthOutOfRange;
  // A zero-length message may come with a null pointer and still yields one single frame with
  // length 0.
  if (size > 0 && payload == nullptr) return ZORPduStatus::kMessageLengthOutOfRange;

  ZORLinFrame frame;
  frame.fill(kZORLinPadding);
  frame[0] = static_cast<uint8_t>(nad);
  if (size <= kZORSingleFrameMaxPayload) {
    frame[1] = static_cast<uint8_t>(kZORPciSingleFrame | size);
    // Payload bytes the frame does not use keep the padding value set by fill above.
    std::copy_n(payload, size, frame.begin() + 2);
    frames->push_back(frame);
    return ZORPduStatus::kComplete;
  }
  // The length is split here: the high bits go into the PCI's low nibble and the low 8 bits into
  // byte 2. For a size of 260, the nibble gets 1 and byte 2 gets 4.
  frame[1] = static_cast<uint8_t>(kZORPciFirstFrame | (size >> 8));
  frame[2] = static_cast<uint8_t>(size & 0xFF);
  std::copy_n(payload, 5, frame.begin() + 3);
  frames->push_back(frame);
  size_t placed = 5;
  uint8_t sequence = 1;
  // Each frame is refilled with padding before use, so a short last chunk is not followed by bytes
  // left from the previous frame. For a size of 20, the first frame takes 5 bytes, then three
  // consecutive frames take 6, 6 and 3 bytes with sequences 1, 2 and 3.
  while (placed < size) {
    frame.fill(kZORLinPadding);
    frame[0] = static_cast<uint8_t>(nad);
    frame[1] = static_cast<uint8_t>(kZORPciConsecutiveFrame | sequence);
    const size_t chunk = std::min<size_t>(6, size - placed);
    std::copy_n(payload + placed, chunk, frame.begin() + 2);
    frames->push_back(frame);
    placed += chunk;
    // The sequence counts 1 to 15, wraps to 0, and goes on from there; Continue expects exactly
    // this order.
    sequence = static_cast<uint8_t>((sequence + 1) & 0x0F);
  }
  return ZORPduStatus::kComplete;
}

ZORPduStatus ZORSplitPdu(uint16_t nad, const std::vector<uint8_t>& payload, std::vector<ZORLinFrame>* frames) {
  return ZORSplitPdu(nad, payload.data(), payload.size(), frames);
}

void ZORPduAssembler::Reset() {
  in_progress_ = false;
  nad_ = 0;
  expected_ = 0;
  next_sequence_ = 1;
  payload_.clear();
}

ZORPduStatus ZORPduAssembler::Start(const uint8_t* frame, size_t size) {
  // Reset happens first, so a rejected frame also discards any reception that was still in
  // progress.
  Reset();
  if (frame == nullptr || size != kZORLinFrameSize) return ZORPduStatus::kFrameLengthOutOfRange;
  nad_ = frame[0];
  const uint8_t pci = frame[1];
  switch (pci & 0xF0) {
    case kZORPciSingleFrame: {
      // The whole PCI byte is taken as the length. A length above the single-frame maximum keeps
      // only the bytes that fit and reports kSingleFrameTooLong.
      expected_ = pci;
      const size_t take = std::min<size_t>(expected_, kZORSingleFrameMaxPayload);
      payload_.assign(frame + 2, frame + 2 + take);
      return expected_ > kZORSingleFrameMaxPayload ? ZORPduStatus::kSingleFrameTooLong : ZORPduStatus::kComplete;
    }
    case kZORPciFirstFrame: {
      expected_ = static_cast<size_t>(pci & 0x0F) * 256 + frame[2];
      const size_t take = std::min<size_t>(expected_, 5);
      payload_.assign(frame + 3, frame + 3 + take);
      // A first frame whose length is 5 or less, 0 included, finishes the message without any
      // consecutive frame.
      if (payload_.size() == expected_) return ZORPduStatus::kComplete;
      in_progress_ = true;
      return ZORPduStatus::kNeedMore;
    }
    default:
      return ZORPduStatus::kBadFirstPci;
  }
}

ZORPduStatus ZORPduAssembler::Continue(const uint8_t* frame, size_t size) {
  if (!in_progress_) return ZORPduStatus::kNotStarted;
  // The flag is cleared before the checks and set again only on kNeedMore, so any failed check
  // ends the reception and a later Continue returns kNotStarted.
  in_progress_ = false;  // every error below ends the reception
  if (frame == nullptr || size != kZORLinFrameSize) return ZORPduStatus::kFrameLengthOutOfRange;
  if (frame[0] != nad_) return ZORPduStatus::kNadMismatch;
  if ((frame[1] & 0xF0) != kZORPciConsecutiveFrame) return ZORPduStatus::kPciTypeCfExpected;
  if ((frame[1] & 0x0F) != next_sequence_) return ZORPduStatus::kSequenceMismatch;
  // Only the bytes still missing are taken, so the padding in a short last frame never enters the
  // payload.
  const size_t take = std::min<size_t>(6, expected_ - payload_.size());
  payload_.insert(payload_.end(), frame + 2, frame + 2 + take);
  next_sequence_ = static_cast<uint8_t>((next_sequence_ + 1) & 0x0F);
  if (payload_.size() == expected_) return ZORPduStatus::kComplete;
  in_progress_ = true;
  return ZORPduStatus::kNeedMore;
}

// The NAD and payload are filled only on kComplete, while the payload is cleared on every call.
// The call fails with kTruncated when the frames run out, and with kTrailingFrames when frames
// remain after the message is complete.
ZORPduStatus ZORAssemblePdu(const std::vector<ZORLinFrame>& frames, uint8_t* nad, std::vector<uint8_t>* payload) {
  payload->clear();
  if (frames.empty()) return ZORPduStatus::kTruncated;
  ZORPduAssembler assembler;
  ZORPduStatus status = assembler.Start(frames[0]);
  size_t next = 1;
  while (status == ZORPduStatus::kNeedMore) {
    if (next == frames.size()) return ZORPduStatus::kTruncated;
    status = assembler.Continue(frames[next++]);
  }
  if (status != ZORPduStatus::kComplete) return status;
  if (next != frames.size()) return ZORPduStatus::kTrailingFrames;
  *nad = assembler.Nad();
  *payload = assembler.Payload();
  return ZORPduStatus::kComplete;
}
