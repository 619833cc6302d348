/*
 * Carries out the scripted LIN slave. The setters store scripts, per-frame faults and device-wide
 * faults under one mutex, keyed by the six-bit frame id. The bus calls OnHeader to get an answer,
 * OnFrame to report each frame heard, and OnPowerOn.
 */
#include "sim/scripted_slave.h"

#include <algorithm>

namespace sim {

ScriptedSlave::ScriptedSlave(uint32_t bit_rate) : bit_rate_(bit_rate) {}

void ScriptedSlave::SetResponse(uint8_t frame_id, std::vector<uint8_t> data, ChecksumModel model) {
  std::lock_guard lock(mutex_);
  // Masking with 0x3F folds a protected identifier onto its frame id. A second call for the same
  // id replaces the earlier script.
  responses_[frame_id & 0x3F] = {std::move(data), model};
}

void ScriptedSlave::RemoveResponse(uint8_t frame_id) {
  std::lock_guard lock(mutex_);
  responses_.erase(frame_id & 0x3F);
}

void ScriptedSlave::SetBitRate(uint32_t bit_rate) {
  std::lock_guard lock(mutex_);
  bit_rate_ = bit_rate;
}

void ScriptedSlave::SetSilent(bool silent) {
  std::lock_guard lock(mutex_);
  silent_ = silent;
}

void ScriptedSlave::SetBadChecksum(bool bad) {
  std::lock_guard lock(mutex_);
  bad_checksum_ = bad;
}

void ScriptedSlave::SetShortResponse(std::optional<size_t> bytes) {
  std::lock_guard lock(mutex_);
  short_response_ = bytes;
}

void ScriptedSlave::SetByteGap(uint64_t gap_us) {
  std::lock_guard lock(mutex_);
  gap_us_ = gap_us;
}

void ScriptedSlave::SetResponseDelay(uint64_t delay_us) {
  std::lock_guard lock(mutex_);
  delay_us_ = delay_us;
}

void ScriptedSlave::SetAnswerBitRate(uint32_t bit_rate) {
  std::lock_guard lock(mutex_);
  answer_bit_rate_ = bit_rate;
}

void ScriptedSlave::SetFrameFault(uint8_t frame_id, const FrameFault& fault) {
  std::lock_guard lock(mutex_);
  frame_faults_[frame_id & 0x3F] = fault;
}

void ScriptedSlave::ClearFrameFault(uint8_t frame_id) {
  std::lock_guard lock(mutex_);
  frame_faults_.erase(frame_id & 0x3F);
}

std::vector<HeardFrame> ScriptedSlave::HeardFrames() const {
  std::lock_guard lock(mutex_);
  return heard_;
}

int ScriptedSlave::headers_answered() const {
  std::lock_guard lock(mutex_);
  return answered_;
}

int ScriptedSlave::power_ons() const {
  std::lock_guard lock(mutex_);
  return power_ons_;
}

uint32_t ScriptedSlave::BitRate() const {
  std::lock_guard lock(mutex_);
  return bit_rate_;
}

bool ScriptedSlave::OnHeader(uint8_t pid, uint64_t, LinResponse* response) {
  std::lock_guard lock(mutex_);
  auto it = responses_.find(pid & 0x3F);
  // Neither device-wide silence nor a missing script counts as an answered header.
  if (silent_ || it == responses_.end()) return false;
  const auto fault_entry = frame_faults_.find(pid & 0x3F);
  // A frame with no fault of its own gets a default FrameFault, which changes nothing.
  const FrameFault fault = fault_entry != frame_faults_.end() ? fault_entry->second : FrameFault{};
  if (fault.silent) return false;
  std::vector<uint8_t> bytes = it->second.data;
  // The checksum is computed over the full data before any truncation, so a short answer cuts real
  // checksum bytes.
  uint8_t checksum = FrameChecksum(it->second.model, pid, bytes);
  // With both flags set, the checksum is still inverted only once.
  if (bad_checksum_ || fault.bad_checksum) checksum = static_cast<uint8_t>(~checksum);
  bytes.push_back(checksum);
  // Both limits apply in turn, so the smaller one wins. For example, 4 data bytes plus the
  // checksum make 5 bytes; a device limit of 3 and a frame limit of 2 leave 2 bytes.
  if (short_response_) bytes.resize(std::min(bytes.size(), *short_response_));
  if (fault.short_response) bytes.resize(std::min(bytes.size(), *fault.short_response));
  response->bytes = std::move(bytes);
  // The frame's delay is added to the device-wide delay.
  response->delay_us = delay_us_ + fault.delay_us;
  response->gap_us = gap_us_;
  response->bit_rate = answer_bit_rate_;
  ++answered_;
  return true;
}

void ScriptedSlave::OnFrame(uint8_t pid, std::span<const uint8_t> bytes, uint64_t at_us) {
  std::lock_guard lock(mutex_);
  // Frames are recorded whether or not this slave answered them.
  heard_.push_back({pid, std::vector<uint8_t>(bytes.begin(), bytes.end()), at_us});
}

void ScriptedSlave::OnPowerOn(uint64_t) {
  std::lock_guard lock(mutex_);
  ++power_ons_;
}

}  // namespace sim
