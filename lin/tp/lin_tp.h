// LIN transport-layer frame codec: a PDU (NAD plus 0..4095 payload bytes) travels as 8-byte
// diagnostic frames on 0x3C (master request) and 0x3D (slave response):
//
//   single frame, L = 0..6     [NAD, L,             payload 0..L-1, 0xFF ...]
//   first frame, L = 7..4095   [NAD, 0x10 | L>>8,   L & 0xFF, payload 0..4]
//   consecutive frame          [NAD, 0x20 | N,      next payload bytes (up to 6), 0xFF ...]
//
// N counts 1, 2, ... 15, 0, 1 ... from the first consecutive frame on. Both the host's PDU
// transport and the simulated devices use these functions, so the split and the checks are the
// same on both ends. Pure functions over bytes; nothing here touches a bus.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr size_t kLINFrameSize = 8;
inline constexpr size_t kLINTpMaxPayload = 4095;
inline constexpr size_t kLINTpSingleFrameMaxPayload = 6;
inline constexpr uint8_t kLINTpPadding = 0xFF;
inline constexpr uint8_t kLINMasterRequestId = 0x3C;
inline constexpr uint8_t kLINSlaveResponseId = 0x3D;

inline constexpr uint8_t kLINTpPciSingleFrame = 0x00;
inline constexpr uint8_t kLINTpPciFirstFrame = 0x10;
inline constexpr uint8_t kLINTpPciConsecutiveFrame = 0x20;

using LINTpFrame = std::array<uint8_t, kLINFrameSize>;

// Texts the PDU transport reports (error, code 1).
inline constexpr const char kLINTpTextMissingTransport[] = "Missing transport.";
inline constexpr const char kLINTpTextMissingSequence[] = "Missing transport sequence.";
inline constexpr const char kLINTpTextCantCreateSequence[] = "Can't create transport sequence..";
inline constexpr const char kLINTpTextNadOutOfRange[] = "NAD out of range.";
inline constexpr const char kLINTpTextMessageLength[] = "Message length out of range.";
inline constexpr const char kLINTpTextFrameLength[] = "PDU Frame Message length out of range.";
inline constexpr const char kLINTpTextNadMismatch[] = "NAD mismatch";
inline constexpr const char kLINTpTextPciTypeCfExpected[] = "PCI-type CF expected";
inline constexpr const char kLINTpTextSequenceMismatch[] = "Sequence mismatch";

enum class LINTpStatus {
  kComplete,              // the PDU is whole
  kNeedMore,              // a first frame or consecutive frame was taken; more follow
  kNadOutOfRange,         // NAD above 255 (send), or 0x7F / above 255 where a reception refuses it
  kMessageLengthOutOfRange,  // more than 4095 payload bytes
  kFrameLengthOutOfRange, // a frame that is not exactly 8 bytes
  kNadMismatch,           // consecutive frame from another NAD than the first frame
  kPciTypeCfExpected,     // consecutive frame expected, other PCI type received
  kSequenceMismatch,      // consecutive frame with the wrong sequence number
  kBadFirstPci,           // first frame is neither a single frame nor a first frame
  kSingleFrameTooLong,    // single frame announcing more than 6 bytes
  kNotStarted,            // consecutive frame without a first frame
  kTrailingFrames,        // frames left over after the PDU was complete
  kTruncated,             // frames ran out before the PDU was complete
};

// The text the PDU transport reports for a status, or nullptr for the statuses it ends without a
// message (complete, need more, a bad first PCI, an over-long single frame, ...).
const char* LINTpStatusText(LINTpStatus status);

// Splits a PDU into frames (replacing *frames). Refuses a NAD above 255 and a payload of more than
// 4095 bytes, leaving *frames empty. The broadcast NAD 0x7F is allowed.
LINTpStatus LINTpSplitPdu(uint16_t nad, const uint8_t* payload, size_t size, std::vector<LINTpFrame>* frames);
LINTpStatus LINTpSplitPdu(uint16_t nad, const std::vector<uint8_t>& payload, std::vector<LINTpFrame>* frames);

// Reassembles one PDU frame by frame, as a receiver gets them one at a time.
//
// Start takes the first frame: a single frame completes the PDU (PCI 0x00 gives an empty one); a
// first frame of length 0..5 completes it too (no consecutive frame is asked for), longer ones ask
// for consecutive frames. Continue takes the next consecutive frame and checks, in this order, the
// frame size, the NAD against the first frame's, the PCI type and the sequence number. After an
// error the assembler is idle again; Payload() keeps what was copied up to the error.
class LINTpAssembler {
 public:
  LINTpStatus Start(const uint8_t* frame, size_t size);
  LINTpStatus Continue(const uint8_t* frame, size_t size);
  LINTpStatus Start(const LINTpFrame& frame) { return Start(frame.data(), frame.size()); }
  LINTpStatus Continue(const LINTpFrame& frame) { return Continue(frame.data(), frame.size()); }
  void Reset();

  bool InProgress() const { return in_progress_; }
  uint8_t Nad() const { return nad_; }
  size_t ExpectedLength() const { return expected_; }
  uint8_t NextSequence() const { return next_sequence_; }
  const std::vector<uint8_t>& Payload() const { return payload_; }

 private:
  bool in_progress_ = false;
  uint8_t nad_ = 0;
  size_t expected_ = 0;
  uint8_t next_sequence_ = 1;
  std::vector<uint8_t> payload_;
};

// Reassembles one PDU from a whole list of frames; every frame must belong to it. On success *nad
// holds the first frame's NAD and *payload the payload.
LINTpStatus LINTpAssemblePdu(const std::vector<LINTpFrame>& frames, uint8_t* nad, std::vector<uint8_t>* payload);
