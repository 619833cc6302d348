// A scripted LIN slave: frame id -> response data, with its checksum model, at one bit rate.
// It answers the headers of its frames and records every frame it hears. Faults make it answer
// wrongly: silent, bad checksum, short, late, or at another bit rate. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/lin_bus.h"
#include "sim/lin_frame.h"

namespace sim {

struct HeardFrame {
  uint8_t pid = 0;
  std::vector<uint8_t> bytes;  // after the identifier: data and checksum as on the bus
  uint64_t at_us = 0;
};

class ScriptedSlave final : public LinDevice {
 public:
  explicit ScriptedSlave(uint32_t bit_rate);

  // Answers the header of `frame_id` (0..63) with the data and its checksum.
  void SetResponse(uint8_t frame_id, std::vector<uint8_t> data, ChecksumModel model = ChecksumModel::kEnhanced);
  void RemoveResponse(uint8_t frame_id);
  void SetBitRate(uint32_t bit_rate);

  // Faults; each holds until changed.
  void SetSilent(bool silent);
  // The checksum byte goes out inverted.
  void SetBadChecksum(bool bad);
  // Only the first `bytes` bytes of an answer go out; nullopt sends all.
  void SetShortResponse(std::optional<size_t> bytes);
  // The answer starts this long after the identifier.
  void SetResponseDelay(uint64_t delay_us);
  // A slow slave: each answer byte after the first comes this long after the one before it.
  void SetByteGap(uint64_t gap_us);
  // The device answers at this rate while it hears at its own; 0 answers at its own.
  void SetAnswerBitRate(uint32_t bit_rate);

  // A fault on one frame id only, while the other frames answer as scripted; it holds until
  // cleared and comes on top of the device-wide faults above.
  struct FrameFault {
    bool silent = false;
    bool bad_checksum = false;
    std::optional<size_t> short_response;  // bytes that go out, checksum included
    uint64_t delay_us = 0;                 // added to the response space
  };
  void SetFrameFault(uint8_t frame_id, const FrameFault& fault);
  void ClearFrameFault(uint8_t frame_id);

  std::vector<HeardFrame> HeardFrames() const;
  int headers_answered() const;
  int power_ons() const;

  // LinDevice
  uint32_t BitRate() const override;
  bool OnHeader(uint8_t pid, uint64_t at_us, LinResponse* response) override;
  void OnFrame(uint8_t pid, std::span<const uint8_t> bytes, uint64_t at_us) override;
  void OnPowerOn(uint64_t at_us) override;

 private:
  struct Script {
    std::vector<uint8_t> data;
    ChecksumModel model = ChecksumModel::kEnhanced;
  };
  mutable std::mutex mutex_;
  uint32_t bit_rate_;
  std::map<uint8_t, Script> responses_;
  std::map<uint8_t, FrameFault> frame_faults_;
  bool silent_ = false;
  bool bad_checksum_ = false;
  std::optional<size_t> short_response_;
  uint64_t delay_us_ = 0;
  uint64_t gap_us_ = 0;
  uint32_t answer_bit_rate_ = 0;
  std::vector<HeardFrame> heard_;
  int answered_ = 0;
  int power_ons_ = 0;
};

}  // namespace sim
