// Layer 2 of the simulator: the QX LIN adapter between a simulated port and the LIN bus.
//
// The host talks NUV to it (STX, type byte, payload as hexadecimal text with digits of either
// case, ETX) at 500000 bit/s; a host at another rate is heard and answered as garbage. The adapter
// works one command at a time, in arrival order; a command that arrives while it is busy waits. It
// answers in upper-case digits, each byte 20 us on the link.
//
// - 0x9F [0x00, mode, rate (16-bit), option, option]: sets the LIN bus rate; answers the six bytes.
// - 0x90 / 0x92 [0x00, n, id, data 0-7 (0xFF padding), data 8 on]: the master frame with break,
//   sync, protected identifier, data and the classic (0x90) or enhanced (0x92) checksum; answers
//   [status, n, id] when the frame has left the bus.
// - 0x91 / 0x93 [0x00, n, id]: the header, then up to n data bytes and the checksum from the bus
//   within 1.4 times their nominal time; the checksum is checked of that kind, and a bad one counts
//   as one missing byte. Answers [missing count, data count, id, data padded with 0xFF to 8 bytes].
// - 0xC1 [state]: switches the bus power off (0) or on (1); answers [state, 0x00].
// Anything else (unknown type, wrong size, bad digits, an id above 63, more than 66 data bytes,
// wrong padding) is refused: no answer, counted.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "sim/lin_bus.h"
#include "sim/simulated_port.h"

namespace sim {

class QxAdapter final : public PortModel {
 public:
  static constexpr uint32_t kLinkRate = 500000;
  static constexpr uint64_t kLinkByteUs = 20;

  // The bus is not owned and must outlive the adapter.
  explicit QxAdapter(LinBus* bus);

  // Which answers a fault hits.
  enum class Answers { kLinFrames, kConfig, kPower, kAll };

  // Faults, each for the next `times` answers of its kind (kAlways: until cleared); by default the
  // answers to LIN frame commands (0x90 to 0x93). The command itself is carried out in every case.
  void InjectSilence(int times = 1, Answers which = Answers::kLinFrames);
  // The answer goes out this much later; the adapter is busy until then.
  void InjectLateAnswer(uint64_t delay_us, int times = 1, Answers which = Answers::kLinFrames);
  // The answer's payload one byte longer (delta 1, a 0x00 appended) or shorter (-1).
  void InjectPayloadSizeChange(int delta, int times = 1, Answers which = Answers::kLinFrames);
  void InjectNoiseBeforeStx(std::vector<uint8_t> noise, int times = 1, Answers which = Answers::kLinFrames);
  // An unfinished message (STX, type, two digits) right before the answer.
  void InjectStxInside(int times = 1, Answers which = Answers::kLinFrames);
  // The answer's last digit left out.
  void InjectOddDigits(int times = 1, Answers which = Answers::kLinFrames);
  // The answer's first payload digit replaced by 'g'.
  void InjectNonHexDigit(int times = 1, Answers which = Answers::kLinFrames);
  // A receive answer reports this many missing bytes.
  void InjectMissingCount(uint8_t missing, int times = 1);
  // A receive answer's data count one above the data bytes it carries.
  void InjectDataCountBeyond(int times = 1);
  // A transmit answer with this status (non-zero: sending failed).
  void InjectTransmitStatus(uint8_t status, int times = 1);
  void ClearFaults();

  uint32_t bit_rate() const;
  bool IsPowerOn() const;
  // Commands refused so far.
  int refused() const;
  // Accepted commands so far, each as its type byte followed by its payload bytes.
  std::vector<std::vector<uint8_t>> Commands() const;

  // PortModel
  void OnLineSettings(uint64_t now_us, uint32_t bit_rate) override;
  void OnDtr(uint64_t, bool) override {}
  void OnRts(uint64_t, bool) override {}
  void OnBreak(uint64_t, bool, std::vector<TimedByte>*) override {}
  void OnWrite(uint64_t now_us, std::span<const uint8_t> bytes, std::vector<TimedByte>* out) override;
  platform::ModemStatus GetModemStatus(uint64_t now_us) override;

 private:
  struct Counted {
    int remaining = 0;
    Answers which = Answers::kAll;
    void Set(int times, Answers kind) {
      remaining = times;
      which = kind;
    }
    // Takes one hit when the fault is armed for answers of this type.
    bool Take(uint8_t type) {
      if (remaining == 0 || !Hits(type)) return false;
      if (remaining > 0) --remaining;
      return true;
    }
    bool Hits(uint8_t type) const {
      switch (which) {
        case Answers::kLinFrames: return type >= 0x90 && type <= 0x93;
        case Answers::kConfig: return type == 0x9F;
        case Answers::kPower: return type == 0xC1;
        case Answers::kAll: return true;
      }
      return false;
    }
  };
  // With the lock held.
  void Handle(const std::vector<uint8_t>& message, uint64_t at_us, std::vector<TimedByte>* out);
  bool Execute(uint8_t type, const std::vector<uint8_t>& payload, uint64_t start_us, uint64_t* done_us,
               std::vector<uint8_t>* answer);
  void Answer(uint8_t type, std::vector<uint8_t> payload, uint64_t at_us, std::vector<TimedByte>* out);

  LinBus* const bus_;
  mutable std::mutex mutex_;
  uint32_t host_rate_ = kLinkRate;
  uint32_t bit_rate_ = 19200;
  bool power_on_ = true;
  uint64_t busy_until_ = 0;
  bool in_message_ = false;
  std::vector<uint8_t> message_;
  int refused_ = 0;
  std::vector<std::vector<uint8_t>> commands_;

  Counted silence_;
  Counted late_;
  uint64_t late_us_ = 0;
  Counted size_change_;
  int size_delta_ = 0;
  Counted noise_;
  std::vector<uint8_t> noise_bytes_;
  Counted stx_inside_;
  Counted odd_digits_;
  Counted non_hex_;
  Counted missing_count_;
  uint8_t missing_ = 0;
  Counted count_beyond_;
  Counted transmit_status_;
  uint8_t status_ = 0;
};

}  // namespace sim
