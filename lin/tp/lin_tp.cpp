/*
 * Converts between a LIN transport PDU and its 8-byte frames in both directions. LINTpSplitPdu
 * builds single, first and consecutive frames into a vector. LINTpAssembler takes them back one at
 * a time and keeps the NAD, announced length, next sequence number and collected bytes between
 * calls, so Start must come before any Continue. LINTpAssemblePdu runs one assembler over a whole
 * frame list and also refuses lists that end too early or run on. LINTpStatusText gives the
 * reporting text for the error statuses that have one.
 */
#include "lin/tp/lin_tp.h"

#include <algorithm>

// Only six statuses have a text; every other status, including kComplete and kNeedMore, reaches
// the default and yields nullptr.
const char* LINTpStatusText(LINTpStatus status) {
  switch (status) {
    case LINTpStatus::kNadOutOfRange: return kLINTpTextNadOutOfRange;
    case LINTpStatus::kMessageLengthOutOfRange: return kLINTpTextMessageLength;
    case LINTpStatus::kFrameLengthOutOfRange: return kLINTpTextFrameLength;
    case LINTpStatus::kNadMismatch: return kLINTpTextNadMismatch;
    case LINTpStatus::kPciTypeCfExpected: return kLINTpTextPciTypeCfExpected;
    case LINTpStatus::kSequenceMismatch: return kLINTpTextSequenceMismatch;
    default: return nullptr;
  }
}

LINTpStatus LINTpSplitPdu(uint16_t nad, const uint8_t* payload, size_t size, std::vector<LINTpFrame>* frames) {
  // Cleared first so every refusal below leaves *frames empty.
  frames->clear();
  if (nad > 0xFF) return LINTpStatus::kNadOutOfRange;
  if (size > kLINTpMaxPayload) return LINTpStatus::kMessageLengthOutOfRange;
  // A null payload is accepted only for an empty PDU, which becomes one single frame with PCI
  // 0x00.
  if (size > 0 && payload == nullptr) return LINTpStatus::kMessageLengthOutOfRange;

  LINTpFrame frame;
  frame.fill(kLINTpPadding);
  frame[0] = static_cast<uint8_t>(nad);
  // Up to 6 bytes fit behind NAD and PCI, and the PCI's low nibble is the length: 3 bytes give PCI
  // 0x03 and padding in bytes 5..7.
  if (size <= kLINTpSingleFrameMaxPayload) {
    frame[1] = static_cast<uint8_t>(kLINTpPciSingleFrame | size);
    std::copy_n(payload, size, frame.begin() + 2);
    frames->push_back(frame);
    return LINTpStatus::kComplete;
  }
  // Lengths 7..4095 are split across the PCI's low nibble and byte 2: 20 bytes give 0x10 and 0x14,
  // and 4095 gives 0x1F and 0xFF. The first frame carries payload bytes 0..4.
  frame[1] = static_cast<uint8_t>(kLINTpPciFirstFrame | (size >> 8));
  frame[2] = static_cast<uint8_t>(size & 0xFF);
  std::copy_n(payload, 5, frame.begin() + 3);
  frames->push_back(frame);
  size_t placed = 5;
  uint8_t sequence = 1;
  // Each consecutive frame is refilled with padding so a short last chunk ends in 0xFF. Example:
  // 20 bytes give chunks of 6, 6 and 3 with sequence numbers 1, 2 and 3.
  while (placed < size) {
    frame.fill(kLINTpPadding);
    frame[0] = static_cast<uint8_t>(nad);
    frame[1] = static_cast<uint8_t>(kLINTpPciConsecutiveFrame | sequence);
    const size_t chunk = std::min<size_t>(6, size - placed);
    std::copy_n(payload + placed, chunk, frame.begin() + 2);
    frames->push_back(frame);
    placed += chunk;
    sequence = static_cast<uint8_t>((sequence + 1) & 0x0F);
  }
  return LINTpStatus::kComplete;
}

LINTpStatus LINTpSplitPdu(uint16_t nad, const std::vector<uint8_t>& payload, std::vector<LINTpFrame>* frames) {
  return LINTpSplitPdu(nad, payload.data(), payload.size(), frames);
}

void LINTpAssembler::Reset() {
  in_progress_ = false;
  nad_ = 0;
  expected_ = 0;
  next_sequence_ = 1;
  payload_.clear();
}

LINTpStatus LINTpAssembler::Start(const uint8_t* frame, size_t size) {
  Reset();
  if (frame == nullptr || size != kLINFrameSize) return LINTpStatus::kFrameLengthOutOfRange;
  nad_ = frame[0];
  const uint8_t pci = frame[1];
  switch (pci & 0xF0) {
    case kLINTpPciSingleFrame: {
      // The PCI type nibble is 0 here, so the whole PCI byte is the length, 0..15. A length above
      // 6 still copies 6 bytes but reports kSingleFrameTooLong.
      expected_ = pci;
      const size_t take = std::min<size_t>(expected_, kLINTpSingleFrameMaxPayload);
      payload_.assign(frame + 2, frame + 2 + take);
      return expected_ > kLINTpSingleFrameMaxPayload ? LINTpStatus::kSingleFrameTooLong : LINTpStatus::kComplete;
    }
    case kLINTpPciFirstFrame: {
      // Example: PCI 0x12 and byte 2 0x34 give 0x234 = 564 bytes. An announced length of 0..5 is
      // complete at once and leaves in_progress_ false.
      expected_ = static_cast<size_t>(pci & 0x0F) * 256 + frame[2];
      const size_t take = std::min<size_t>(expected_, 5);
      payload_.assign(frame + 3, frame + 3 + take);
      if (payload_.size() == expected_) return LINTpStatus::kComplete;
      in_progress_ = true;
      return LINTpStatus::kNeedMore;
    }
    default:
      return LINTpStatus::kBadFirstPci;
  }
}

LINTpStatus LINTpAssembler::Continue(const uint8_t* frame, size_t size) {
  if (!in_progress_) return LINTpStatus::kNotStarted;
  in_progress_ = false;  // every error below ends the reception
  if (frame == nullptr || size != kLINFrameSize) return LINTpStatus::kFrameLengthOutOfRange;
  if (frame[0] != nad_) return LINTpStatus::kNadMismatch;
  if ((frame[1] & 0xF0) != kLINTpPciConsecutiveFrame) return LINTpStatus::kPciTypeCfExpected;
  if ((frame[1] & 0x0F) != next_sequence_) return LINTpStatus::kSequenceMismatch;
  // The last frame adds only the bytes still missing, so its padding is not copied: with 20
  // expected and 17 held, take is 3.
  const size_t take = std::min<size_t>(6, expected_ - payload_.size());
  payload_.insert(payload_.end(), frame + 2, frame + 2 + take);
  // Wraps from 15 to 0, as the sender does.
  next_sequence_ = static_cast<uint8_t>((next_sequence_ + 1) & 0x0F);
  if (payload_.size() == expected_) return LINTpStatus::kComplete;
  in_progress_ = true;
  return LINTpStatus::kNeedMore;
}

LINTpStatus LINTpAssemblePdu(const std::vector<LINTpFrame>& frames, uint8_t* nad, std::vector<uint8_t>* payload) {
  payload->clear();
  // An empty list is reported as truncated, not as a bad first frame.
  if (frames.empty()) return LINTpStatus::kTruncated;
  LINTpAssembler assembler;
  LINTpStatus status = assembler.Start(frames[0]);
  size_t next = 1;
  while (status == LINTpStatus::kNeedMore) {
    if (next == frames.size()) return LINTpStatus::kTruncated;
    status = assembler.Continue(frames[next++]);
  }
  // Errors from Start or Continue, such as kSingleFrameTooLong or kSequenceMismatch, pass through
  // unchanged and leave *nad untouched.
  if (status != LINTpStatus::kComplete) return status;
  // Frames left after completion make the whole list fail, although the PDU itself was whole.
  if (next != frames.size()) return LINTpStatus::kTrailingFrames;
  *nad = assembler.Nad();
  *payload = assembler.Payload();
  return LINTpStatus::kComplete;
}
