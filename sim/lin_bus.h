// Layer 3 of the simulator: the LIN bus between an adapter model and the device models.
//
// A frame is a break, then one transmission of the master: sync 0x55, protected identifier, and
// any data the master sends itself. Every byte takes 10 bit times at the bus's current bit rate
// (the rate of the adapter that transmits). Devices hear frames and answer headers only at their
// own bit rate and only while the bus is powered. After the identifier, each device that owns the
// frame may answer; the answers and any further master bytes share the byte slots after the
// identifier, and bytes in the same slot combine as a wired AND (a collision). Every device that
// did not answer then hears the frame's bytes after the identifier (master data and checksum, or
// another device's answer).
//
// Locking: the bus lock is held while it calls devices; a device takes only its own lock inside
// and never calls the bus.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace sim {

// A device's answer to a header.
struct LinResponse {
  std::vector<uint8_t> bytes;  // data and checksum, as the device puts them on the bus
  uint64_t delay_us = 0;       // response space after the identifier
  uint64_t gap_us = 0;         // space before each byte after the first (a slow slave)
  uint32_t bit_rate = 0;       // 0: the device's own rate; another rate makes the bytes garbage
};

class LinDevice {
 public:
  virtual ~LinDevice() = default;
  virtual uint32_t BitRate() const = 0;
  // A header with this protected identifier ended at `at_us`. True with the answer to send it.
  virtual bool OnHeader(uint8_t pid, uint64_t at_us, LinResponse* response) = 0;
  // A frame this device did not answer: the bytes after the identifier as they were on the bus.
  virtual void OnFrame(uint8_t pid, std::span<const uint8_t> bytes, uint64_t at_us) = 0;
  // The bus power came back at `at_us` after it was off; called before the device's next frame.
  virtual void OnPowerOn(uint64_t at_us) { (void)at_us; }
};

// A byte on the bus, ending at a virtual time.
struct BusByte {
  uint64_t end_us = 0;
  uint8_t value = 0;
};

// One transmission as the bus saw it, for tests.
struct BusFrame {
  uint64_t start_us = 0;       // start of the break, or of the first byte without one
  uint32_t bit_rate = 0;
  bool has_break = false;
  int pid = -1;                // the protected identifier of a recognised header, else -1
  std::vector<uint8_t> bytes;  // every byte on the bus after the break, in order
  int responders = 0;          // devices that answered the header
};

// What a byte sent at one rate reads as at another: the receiver samples the wrong bits. Modelled
// as the complement, which never passes for the byte that was sent.
uint8_t GarbledByte(uint8_t value);

// Bit times a LIN break lasts on this bus (dominant part), and its delimiter.
inline constexpr uint32_t kBreakBits = 13;
inline constexpr uint32_t kBreakDelimiterBits = 1;

// Virtual time of `bits` bit times at a rate, rounded up to whole microseconds.
uint64_t BitTimeUs(uint32_t bit_rate, uint64_t bits);

class LinBus {
 public:
  // Devices are not owned and must outlive the bus (or be removed first).
  void AddDevice(LinDevice* device);
  void RemoveDevice(LinDevice* device);

  // When the bus is free of the bytes already on it.
  uint64_t FreeAt() const;
  // A break from start to end; the next transmission is a frame. Returns when the bus is free
  // again (the end plus the delimiter).
  uint64_t Break(uint64_t start_us, uint64_t end_us, uint32_t bit_rate);
  // The master's bytes, starting at start_us or when the bus is free, whichever is later. Returns
  // every byte on the bus in order with its end time (the master's, the devices' answers, merged).
  std::vector<BusByte> Transmit(uint64_t start_us, uint32_t bit_rate, std::span<const uint8_t> bytes);

  // Bus power: off from `from_us` until `until_us` (a later call restarts the off time).
  void PowerOff(uint64_t from_us, uint64_t until_us);
  bool IsPowered(uint64_t at_us) const;

  std::vector<BusFrame> Frames() const;
  void ClearFrames();

 private:
  struct Member {
    LinDevice* device = nullptr;
    uint64_t power_epoch = 0;  // the power cycle this device has seen
  };
  bool IsPoweredLocked(uint64_t at_us) const;

  mutable std::mutex mutex_;
  std::vector<Member> members_;
  uint64_t busy_until_ = 0;
  bool frame_pending_ = false;
  uint64_t break_start_ = 0;
  uint64_t power_off_from_ = 0;
  uint64_t power_off_until_ = 0;
  uint64_t power_epoch_ = 0;
  std::vector<BusFrame> frames_;
};

}  // namespace sim
