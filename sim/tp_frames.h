// The LIN transport-layer frames as the simulated devices read and write them: 8-byte frames on
// 0x3C and 0x3D carrying a PDU of a NAD and up to 4095 payload bytes.
//
//   single frame, L = 1..6        [NAD, L,           payload, 0xFF padding]
//   first frame, L = 7..4095      [NAD, 0x10 | L>>8, L & 0xFF, payload 0..4]
//   consecutive frame             [NAD, 0x20 | N,    next payload bytes (up to 6), 0xFF padding]
//
// Written apart from the host's codec on purpose: the devices must not share a misreading with
// the host, so that a host fault shows as a refused frame instead of passing on both ends.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace sim {

inline constexpr size_t kTpFrameSize = 8;
inline constexpr size_t kTpMaxPayload = 4095;

using TpFrame = std::array<uint8_t, kTpFrameSize>;

// The frames of one PDU; empty for a payload of more than 4095 bytes. A payload of 0 bytes gives
// one single frame announcing 0 bytes (a slave never sends one; the bus helper of the tests may).
std::vector<TpFrame> TpSplit(uint8_t nad, std::span<const uint8_t> payload);

// Takes request frames one at a time. A frame is refused when it is not exactly 8 bytes, when a
// byte after the data is not the padding 0xFF, when a single frame announces 0 or more than 6
// bytes, when a first frame announces fewer than 7, and when a consecutive frame comes without a
// reception in progress, from another NAD or with another sequence number than the next. A refused
// frame ends a reception in progress; a single or first frame starts a new one.
class TpReceiver {
 public:
  enum class Result { kRefused, kPending, kComplete };

  Result Take(std::span<const uint8_t> frame);
  void Reset();

  bool InProgress() const { return in_progress_; }
  uint8_t Nad() const { return nad_; }
  // The PDU's payload once Take answered kComplete.
  const std::vector<uint8_t>& Payload() const { return payload_; }

 private:
  Result Refuse();

  bool in_progress_ = false;
  uint8_t nad_ = 0;
  size_t length_ = 0;
  uint8_t next_sequence_ = 1;
  std::vector<uint8_t> payload_;
};

}  // namespace sim
