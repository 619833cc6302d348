// Layer 2 of the simulator: the TRB converter box between a simulated port and the LIN bus.
//
// - Every byte on the bus, the host's own included, comes back to the host in bus order, each at
//   the end of its bus byte time.
// - Break, TRB way: a rising RTS edge arms the break for the write that follows it; that write's
//   leading 0x10 0x10 become a LIN break (13 bit times and a delimiter), reported by one 0x00 at
//   the end of the break, ahead of the echo. A write without the two bytes disarms it and goes out
//   as it is; so does any other line action between the pulse and the write (DTR edge, serial
//   break, new line settings).
// - Break, COM way: a serial break (SetBreak on, then off) reads back as one 0x00 when it ends. It
//   goes on the bus as a LIN break of its own length only when it lasts at least the 13 bit times
//   of a break at the rate in force; a shorter one is a dominant pulse that starts no frame.
// - Power: each rising DTR edge switches the bus power off for 328 ms (a new edge restarts the
//   time); CTS is low while the power is off. Edges are latched when the host makes them, so a
//   pulse of no length counts.
// The box relays at the rate the host set on the port; it starts at 9600 bit/s.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/lin_bus.h"
#include "sim/simulated_port.h"

namespace sim {

class TrbBox final : public PortModel {
 public:
  static constexpr uint64_t kPowerOffUs = 328000;

  // The bus is not owned and must outlive the box.
  explicit TrbBox(LinBus* bus);

  // Faults, each for the next `times` breaks or transmissions (kAlways: until cleared).
  // No 0x00 after a break.
  void InjectNoBreakReplay(int times = 1);
  // Another byte than 0x00 after a break.
  void InjectWrongReplayByte(uint8_t value, int times = 1);
  // The echo byte at `index` (counted from the first bus byte after the break) XOR `mask`.
  void InjectCorruptEchoByte(size_t index, uint8_t mask, int times = 1);
  // Stray bytes on the line: with the next transmission they reach the host `delay_us` after the
  // echo byte at `after_index` (counted as above; past the last byte: after it), ahead of the
  // bytes that follow.
  void InjectStrayBytes(std::vector<uint8_t> bytes, size_t after_index, uint64_t delay_us = 0);
  // CTS held at a level whatever the power does; nullopt releases it.
  void SetCtsStuck(std::optional<bool> level);
  void ClearFaults();

  bool IsPowerOn(uint64_t at_us) const;
  uint32_t bit_rate() const;
  // Rising DTR edges so far.
  int power_pulses() const;

  // PortModel
  void OnLineSettings(uint64_t now_us, uint32_t bit_rate) override;
  void OnDtr(uint64_t now_us, bool on) override;
  void OnRts(uint64_t now_us, bool on) override;
  void OnBreak(uint64_t now_us, bool on, std::vector<TimedByte>* out) override;
  void OnWrite(uint64_t now_us, std::span<const uint8_t> bytes, std::vector<TimedByte>* out) override;
  platform::ModemStatus GetModemStatus(uint64_t now_us) override;

 private:
  struct Counted {
    int remaining = 0;
    bool Take() {
      if (remaining == 0) return false;
      if (remaining > 0) --remaining;
      return true;
    }
  };
  // Call with the lock held.
  void Replay(uint64_t at_us, std::vector<TimedByte>* out);
  void Echo(const std::vector<BusByte>& bytes, std::vector<TimedByte>* out);

  LinBus* const bus_;
  mutable std::mutex mutex_;
  uint32_t bit_rate_ = 9600;
  bool dtr_ = false;
  bool rts_ = false;
  bool break_armed_ = false;
  std::optional<uint64_t> serial_break_start_;
  uint64_t power_off_until_ = 0;
  int power_pulses_ = 0;
  Counted no_replay_;
  Counted wrong_replay_;
  uint8_t wrong_replay_value_ = 0;
  Counted corrupt_echo_;
  size_t corrupt_index_ = 0;
  uint8_t corrupt_mask_ = 0;
  std::vector<uint8_t> stray_;
  size_t stray_after_ = 0;
  uint64_t stray_delay_us_ = 0;
  std::optional<bool> cts_stuck_;
};

}  // namespace sim
