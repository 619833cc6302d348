/*
 * Implements the shared bus: a break marks the next transmission as a frame, and Transmit lays the
 * master's bytes and every device's answer into 10-bit byte slots, ANDing the bytes that share a
 * slot. From the slots it derives the end time of each byte, advances the busy time and records a
 * BusFrame for tests. Devices that did not answer then hear the bytes after the identifier. Power
 * is one off window; a power-off bumps an epoch, and each device is told of power-on only at its
 * next header.
 */
#include "sim/lin_bus.h"

#include <algorithm>
#include <map>

#include "sim/lin_frame.h"

namespace sim {

uint8_t GarbledByte(uint8_t value) { return static_cast<uint8_t>(~value); }

uint64_t BitTimeUs(uint32_t bit_rate, uint64_t bits) {
  if (bit_rate == 0) return 0;
  // Rounded up: 10 bits at 19200 bit/s is 520.8 us, giving 521. A zero rate gives 0 instead of a
  // division by zero.
  return (bits * 1000000u + bit_rate - 1) / bit_rate;
}

void LinBus::AddDevice(LinDevice* device) {
  std::lock_guard lock(mutex_);
  // A new device starts at the current epoch, so a power-off before it joined causes no OnPowerOn.
  members_.push_back({device, power_epoch_});
}

void LinBus::RemoveDevice(LinDevice* device) {
  std::lock_guard lock(mutex_);
  // Every entry for the device is removed, duplicates included.
  std::erase_if(members_, [device](const Member& m) { return m.device == device; });
}

uint64_t LinBus::FreeAt() const {
  std::lock_guard lock(mutex_);
  return busy_until_;
}

uint64_t LinBus::Break(uint64_t start_us, uint64_t end_us, uint32_t bit_rate) {
  std::lock_guard lock(mutex_);
  frame_pending_ = true;
  break_start_ = start_us;
  // busy_until_ never moves back; it becomes the break's end plus one delimiter bit.
  busy_until_ = std::max(busy_until_, end_us + BitTimeUs(bit_rate, kBreakDelimiterBits));
  return busy_until_;
}

std::vector<BusByte> LinBus::Transmit(uint64_t start_us, uint32_t bit_rate, std::span<const uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  const uint64_t t0 = std::max(start_us, busy_until_);
  // Slot i ends 10*(i+1) bit times after base: at 19200 bit/s slot 0 ends 521 us after base and
  // slot 1 1042 us after it.
  const auto slot_end = [&](uint64_t base, uint32_t rate, size_t index) { return base + BitTimeUs(rate, 10 * (uint64_t{index} + 1)); };

  struct Slot {
    uint8_t value = 0xFF;  // recessive
    uint64_t end_us = 0;
  };
  std::map<size_t, Slot> slots;
  const auto put = [&slots](size_t index, uint8_t value, uint64_t end_us) {
    Slot& slot = slots[index];
    // Each slot starts recessive at 0xFF and ANDs in every byte put there, so 0xF0 and 0x3C give
    // 0x30; the slot ends with its latest byte.
    slot.value &= value;
    slot.end_us = std::max(slot.end_us, end_us);
  };
  for (size_t i = 0; i < bytes.size(); ++i) put(i, bytes[i], slot_end(t0, bit_rate, i));

  BusFrame frame;
  frame.has_break = frame_pending_;
  frame.start_us = frame_pending_ ? break_start_ : t0;
  frame.bit_rate = bit_rate;
  std::vector<LinDevice*> listeners;
  uint8_t pid = 0;
  uint64_t pid_end = 0;
  // A header needs a pending break, sync 0x55, correct parity and power at the first byte; without
  // these no device is asked and none hears the frame.
  if (frame_pending_ && bytes.size() >= 2 && bytes[0] == 0x55 && IsValidProtectedId(bytes[1]) && IsPoweredLocked(t0)) {
    pid = bytes[1];
    frame.pid = pid;
    pid_end = slot_end(t0, bit_rate, 1);
    const uint64_t byte_time = BitTimeUs(bit_rate, 10);
    for (Member& member : members_) {
      // Devices at another rate are neither asked nor told of the frame, and do not get OnPowerOn
      // either.
      if (member.device->BitRate() != bit_rate) continue;  // hears only garbage
      // The first header after a power cycle tells the device the power-on time, once, before
      // OnHeader.
      if (member.power_epoch != power_epoch_) {
        member.power_epoch = power_epoch_;
        member.device->OnPowerOn(power_off_until_);
      }
      LinResponse response;
      // A device that declines or gives an empty answer becomes a listener.
      if (!member.device->OnHeader(pid, pid_end, &response) || response.bytes.empty()) {
        listeners.push_back(member.device);
        continue;
      }
      ++frame.responders;
      const uint32_t rate = response.bit_rate != 0 ? response.bit_rate : bit_rate;
      // The delay, rounded up to whole byte times, picks the first slot after the identifier:
      // delay 0 gives slot 2, a delay of 1.5 byte times gives slot 4.
      const size_t first_slot = 2 + static_cast<size_t>((response.delay_us + byte_time - 1) / byte_time);
      for (size_t j = 0; j < response.bytes.size(); ++j) {
        // At a different rate each byte arrives complemented, so it corrupts whatever shares its
        // slot.
        const uint8_t value = rate == bit_rate ? response.bytes[j] : GarbledByte(response.bytes[j]);
        put(first_slot + j, value, slot_end(pid_end + response.delay_us + j * response.gap_us, rate, j));
      }
    }
  }
  // Cleared even when no header was recognised, so each break serves one transmission.
  frame_pending_ = false;

  std::vector<BusByte> on_bus;
  for (const auto& [index, slot] : slots) {
    // End times are kept non-decreasing in slot order, since a slow answer can end after a later
    // slot.
    const uint64_t end = on_bus.empty() ? slot.end_us : std::max(slot.end_us, on_bus.back().end_us);
    on_bus.push_back({end, slot.value});
    frame.bytes.push_back(slot.value);
  }
  if (!on_bus.empty()) busy_until_ = std::max(busy_until_, on_bus.back().end_us);
  // pid stays -1 unless a header was recognised.
  if (frame.pid >= 0) {
    std::vector<uint8_t> after;
    for (const auto& [index, slot] : slots) {
      // Slots 0 and 1 hold sync and identifier; gaps between slot indexes are closed up.
      if (index >= 2) after.push_back(slot.value);
    }
    if (!after.empty()) {
      // Listeners are called with the time the whole frame ends, not one time per byte.
      for (LinDevice* device : listeners) device->OnFrame(pid, after, busy_until_);
    }
  }
  frames_.push_back(std::move(frame));
  return on_bus;
}

void LinBus::PowerOff(uint64_t from_us, uint64_t until_us) {
  std::lock_guard lock(mutex_);
  // Only a power-off that begins while powered starts a new cycle; a call while off only moves the
  // end.
  if (IsPoweredLocked(from_us)) {
    power_off_from_ = from_us;
    ++power_epoch_;
  }
  power_off_until_ = until_us;
}

bool LinBus::IsPowered(uint64_t at_us) const {
  std::lock_guard lock(mutex_);
  return IsPoweredLocked(at_us);
}

// PowerOff(t, t) leaves an empty window, so the bus is powered at every time.
bool LinBus::IsPoweredLocked(uint64_t at_us) const { return at_us < power_off_from_ || at_us >= power_off_until_; }

std::vector<BusFrame> LinBus::Frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

void LinBus::ClearFrames() {
  std::lock_guard lock(mutex_);
  frames_.clear();
}

}  // namespace sim
