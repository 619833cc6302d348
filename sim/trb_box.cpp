/*
 * Models the converter box as a PortModel. Host calls arrive under the box's mutex, change its
 * latched line state and faults, and turn writes and serial breaks into LinBus breaks and
 * transmissions. The bytes the bus reports come back through Echo, and a break's 0x00 through
 * Replay, as timed bytes for the line to deliver. The armed-break flag links an RTS rise to the
 * next write, and any other line call in between clears it. Tests set the faults; Replay and Echo
 * consume them.
 */
#include "sim/trb_box.h"

#include <algorithm>
#include <vector>

namespace sim {

TrbBox::TrbBox(LinBus* bus) : bus_(bus) {}

void TrbBox::InjectNoBreakReplay(int times) {
  std::lock_guard lock(mutex_);
  no_replay_.remaining = times;
}

void TrbBox::InjectWrongReplayByte(uint8_t value, int times) {
  std::lock_guard lock(mutex_);
  wrong_replay_.remaining = times;
  wrong_replay_value_ = value;
}

void TrbBox::InjectCorruptEchoByte(size_t index, uint8_t mask, int times) {
  std::lock_guard lock(mutex_);
  corrupt_echo_.remaining = times;
  corrupt_index_ = index;
  corrupt_mask_ = mask;
}

void TrbBox::InjectStrayBytes(std::vector<uint8_t> bytes, size_t after_index, uint64_t delay_us) {
  std::lock_guard lock(mutex_);
  stray_ = std::move(bytes);
  stray_after_ = after_index;
  stray_delay_us_ = delay_us;
}

void TrbBox::SetCtsStuck(std::optional<bool> level) {
  std::lock_guard lock(mutex_);
  cts_stuck_ = level;
}

void TrbBox::ClearFaults() {
  std::lock_guard lock(mutex_);
  no_replay_ = {};
  wrong_replay_ = {};
  corrupt_echo_ = {};
  stray_.clear();
  cts_stuck_.reset();
}

bool TrbBox::IsPowerOn(uint64_t at_us) const {
  std::lock_guard lock(mutex_);
  return at_us >= power_off_until_;
}

uint32_t TrbBox::bit_rate() const {
  std::lock_guard lock(mutex_);
  return bit_rate_;
}

int TrbBox::power_pulses() const {
  std::lock_guard lock(mutex_);
  return power_pulses_;
}

void TrbBox::OnLineSettings(uint64_t, uint32_t bit_rate) {
  std::lock_guard lock(mutex_);
  bit_rate_ = bit_rate;
  break_armed_ = false;
}

void TrbBox::OnDtr(uint64_t now_us, bool on) {
  std::lock_guard lock(mutex_);
  // Any change of DTR disarms a pending break. A repeated call with the same level does not.
  if (on != dtr_) break_armed_ = false;
  if (on && !dtr_) {
    ++power_pulses_;
    // A new rising edge restarts the off time from now. Example: a rise at 0 and, after DTR went
    // low, another rise at 100000 keep the power off until 428000.
    power_off_until_ = now_us + kPowerOffUs;
    bus_->PowerOff(now_us, power_off_until_);
  }
  dtr_ = on;
}

void TrbBox::OnRts(uint64_t, bool on) {
  std::lock_guard lock(mutex_);
  if (on && !rts_) break_armed_ = true;
  rts_ = on;
}

void TrbBox::Replay(uint64_t at_us, std::vector<TimedByte>* out) {
  // The wrong-byte count is taken before the no-replay check. So one break with both faults
  // consumes both counts and sends nothing.
  const bool wrong = wrong_replay_.Take();
  if (no_replay_.Take()) return;
  out->push_back({at_us, wrong ? wrong_replay_value_ : uint8_t{0x00}});
}

void TrbBox::Echo(const std::vector<BusByte>& bytes, std::vector<TimedByte>* out) {
  // The corruption count is consumed only when the index falls inside this transmission.
  const bool corrupt = corrupt_echo_.remaining != 0 && corrupt_index_ < bytes.size() && corrupt_echo_.Take();
  std::vector<uint8_t> stray;
  // Stray bytes are taken out on every transmission, so they reach the host at most once. With no
  // bus bytes they are dropped.
  stray.swap(stray_);
  // An index past the last byte is clamped to it. Example: four bytes with after_index 9 put the
  // strays after byte 3.
  const size_t stray_after = bytes.empty() ? 0 : std::min(stray_after_, bytes.size() - 1);
  for (size_t i = 0; i < bytes.size(); ++i) {
    uint8_t value = bytes[i].value;
    if (corrupt && i == corrupt_index_) value ^= corrupt_mask_;
    out->push_back({bytes[i].end_us, value});
    if (i == stray_after) {
      for (uint8_t byte : stray) out->push_back({bytes[i].end_us + stray_delay_us_, byte});
    }
  }
}

void TrbBox::OnBreak(uint64_t now_us, bool on, std::vector<TimedByte>* out) {
  std::lock_guard lock(mutex_);
  break_armed_ = false;
  if (on) {
    // A second SetBreak on keeps the first start time.
    if (!serial_break_start_) serial_break_start_ = now_us;
    return;
  }
  if (!serial_break_start_) return;
  // Shorter than a break: the devices see a dominant pulse, not the start of a frame.
  if (now_us - *serial_break_start_ >= BitTimeUs(bit_rate_, kBreakBits)) bus_->Break(*serial_break_start_, now_us, bit_rate_);
  serial_break_start_.reset();
  Replay(now_us, out);
}

void TrbBox::OnWrite(uint64_t now_us, std::span<const uint8_t> bytes, std::vector<TimedByte>* out) {
  std::lock_guard lock(mutex_);
  const bool armed = break_armed_;
  break_armed_ = false;
  if (armed && bytes.size() >= 2 && bytes[0] == 0x10 && bytes[1] == 0x10) {
    // The break waits until the bus is free. The 0x00 is timed at the break's end, and the
    // remaining bytes go out when Break reports the bus free again. Example: an armed write 10 10
    // 55 C1 gives a break, 0x00, then the echoes of 55 and C1.
    const uint64_t break_start = std::max(now_us, bus_->FreeAt());
    const uint64_t break_end = break_start + BitTimeUs(bit_rate_, kBreakBits);
    const uint64_t free_at = bus_->Break(break_start, break_end, bit_rate_);
    Replay(break_end, out);
    Echo(bus_->Transmit(free_at, bit_rate_, bytes.subspan(2)), out);
    return;
  }
  if (!bytes.empty()) Echo(bus_->Transmit(now_us, bit_rate_, bytes), out);
}

platform::ModemStatus TrbBox::GetModemStatus(uint64_t now_us) {
  std::lock_guard lock(mutex_);
  platform::ModemStatus status;
  // Power is on from the start because power_off_until_ begins at 0. DSR is always reported set.
  status.cts = cts_stuck_ ? *cts_stuck_ : now_us >= power_off_until_;
  status.dsr = true;
  return status;
}

}  // namespace sim
