// A simulated LIN slave with the first-generation ZOR bootloader, protocol V1 or V1.1, as pure
// logic. v1_bus_device.h puts it on the simulated bus.
//
// The device sees master frames (0x38 commands, 0x39 data, 0x3C diagnostics) whose checksum the bus
// adaptor has checked, and headers (0x3A reply, 0x3B block reply, 0x3D diagnostic reply), each
// with the bus time. It hears and answers only at its own bit rate.
//
// Behaviour in short:
// - Power-on: application mode at the power-on NAD and rate. There only its own enter frame
//   ([0x7F, n, 0xFF, E0..E3, 0xFF] in V1, [0x7F, 0xFF, E, 0xFF x5] in V1.1) and the LIN read by
//   identifier are heard. Close (0xF0, to its NAD or 0x7F) brings it back to application mode.
// - V1 frame numbers: a frame whose number equals the last one heard is a repeat (not executed
//   again, its reply stays); any other number is new and becomes the last. In strict mode only
//   last + 1 is executed; another number is adopted as the last without being executed.
// - Frames to 0x7F are obeyed and never answered. A command to the device's NAD prepares the reply
//   that the next 0x3A (or 0x3B for block reads) header fetches; a header with nothing prepared
//   is not answered.
// - Erase and programming check the guard bytes, EEPROM/FTP rows the chip byte, and every transfer
//   its CRC-16; a wrong one gives an error status. V1 checks before it changes anything; V1.1 OTP
//   and MTP blocks are programmed as they arrive (the CRC comes with the status request, which
//   only reports), so their status request is no condition for the data to land. Flash and OTP
//   bits only go from 1 to 0 when programmed; erasing sets a range to the fill byte.
// - Busy times: frames heard while the device works are lost and headers are not answered.
//
// Reply layouts (V1 / V1.1; n the frame number, c the command echo, s a status, 0xFF no error):
//   status      [NAD, n, 0xFF, 0xFF, write status, x0, x1, x2] / [NAD, c, 0xFF, write status, x0, x1, x2, 0xFF]
//   config read [NAD, n, s, value bytes 0..4]                   / [NAD, c, s, value bytes 0..4]
//   erase, restore, cookie [NAD, n, s, 0xFF...]
//   programming [NAD, n, s, CRC high, CRC low, 0xFF...]         / [NAD, c, 0xFF, command error, LIN error, ...]
//   block read  [NAD, n, s, 64 bytes] on 0x3B                   / [NAD, s, 64 bytes]
// Error status codes: 0x01 guard byte, 0x02 CRC, 0x03 address or range, 0x04 unknown item or
// command, 0x05 chip byte, 0x06 transfer out of order or incomplete, 0x07 item not writable or
// value refused.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sim {

enum class V1Protocol { kV1, kV1_1 };

enum class V1MemoryKind {
  kFlash,  // V1 programming (area command) and erase (erase command)
  kRow,    // V1 EEPROM/FTP rows (set-up 0x10, data 0xEF); its addresses are offsets from 0
  kSfr,    // V1 SFR writes (area 0..2, 8-bit address from the area's first byte) and word writes
  kOtp,    // V1.1 OTP programming (area command)
  kMtp,    // V1.1 MTP programming (set-up 0x10)
  kData,   // V1.1 data writes (0xC8)
};

struct V1Memory {
  V1MemoryKind kind = V1MemoryKind::kFlash;
  std::string name;
  uint32_t address = 0;  // bus address of the first byte
  uint32_t size = 0;
  uint8_t fill = 0xFF;
  std::optional<uint8_t> read_area = std::nullopt;  // V1 block-read area; none: not readable so
  uint8_t program_command = 0;   // flash / OTP; 0: never programmed (ROM)
  uint8_t erase_command = 0;     // flash; 0: never erased (ROM, OTP)
  uint32_t erase_page = 0x200;   // flash page of erase selector 0
  uint8_t sfr_area = 0;          // SFR
  // V1.1 OTP: programming addresses count from the first byte (reads use the bus address).
  bool program_by_offset = false;
  // V1 OTP: programming is refused unless the soak set-up registers were written since the last
  // programming (see V1DeviceConfig::soak_setup).
  bool needs_soak_setup = false;
};

// Registers of SFR area `area` that must be written before an OTP programming: the mode register
// with its value, the soak-code register (any value, recorded) and the clear register with its value.
struct V1SoakSetup {
  uint8_t area = 2;
  uint8_t mode_register = 6;
  uint8_t mode_value = 0x12;
  uint8_t code_register = 5;
  uint8_t clear_register = 13;
  uint8_t clear_value = 0x00;
};

struct V1Identification {
  uint16_t supplier_id = 0;
  uint16_t function_id = 0;
  uint8_t variant = 0;
  uint32_t serial = 0;
};

struct V1ConfigItem {
  std::vector<uint8_t> bytes;  // 1..5 bytes
  bool writable = true;
};

struct V1BusyTimes {
  uint64_t erase_us = 0;          // after the erase selector
  uint64_t program_block_us = 0;  // after each programming data block
  uint64_t row_us = 0;            // after each EEPROM/FTP row or MTP block
  uint64_t config_us = 0;         // after a configuration write
  uint64_t call_procedure_us = 0;
};

struct V1DeviceConfig {
  V1Protocol protocol = V1Protocol::kV1;
  V1Identification identification;
  uint8_t nad = 0x10;
  uint32_t bit_rate = 19200;
  // Divider of configuration item 4 to the bit rate it selects.
  std::map<uint16_t, uint32_t> dividers;
  std::vector<V1Memory> memories;
  std::map<uint8_t, V1ConfigItem> items;
  // The EEPROM/FTP set-up frame must carry this chip byte.
  uint8_t chip_byte = 0x00;
  // Status bytes that describe the device (x0..x2 of the status reply).
  std::array<uint8_t, 3> status_extra = {0x01, 0x02, 0x03};
  // A written initial NAD (item 2) takes effect at once; otherwise at the next power-on.
  bool initial_nad_at_once = false;
  // NAD that the V1.1 reset-NAD command restores.
  uint8_t reset_nad = 0x10;
  uint8_t snpd_service_id = 0xB5;
  uint8_t snpd_method_id = 0x02;
  V1BusyTimes busy;
  V1SoakSetup soak_setup;
};

// One answer as it leaves the device.
struct V1Answer {
  std::vector<uint8_t> data;
  size_t size = 0;            // fewer than data.size(): a short answer without checksum
  bool bad_checksum = false;
  uint64_t delay_us = 0;
};

class V1Device {
 public:
  explicit V1Device(V1DeviceConfig config);

  // ---- bus side ---------------------------------------------------------------------------
  uint32_t BitRate() const { return bit_rate_; }
  // A master frame with a good checksum. Returns whether the device heard it.
  bool OnMasterFrame(uint8_t frame_id, std::span<const uint8_t> data, uint64_t at_us);
  // A header: the answer (data bytes only; the adaptor adds the checksum), or nothing.
  std::optional<V1Answer> OnHeader(uint8_t frame_id, uint64_t at_us);
  void PowerOff() { powered_ = false; }
  void PowerOn();

  // Position detection (see v1_bus_device.h).
  void SetBusPosition(int position) { bus_position_ = position; }
  int BusPosition() const { return bus_position_; }
  bool SnpdWaitingForAddress() const { return powered_ && snpd_active_ && !snpd_addressed_; }
  void SetSnpdDownstreamCurrent(bool current) { snpd_downstream_current_ = current; }

  // ---- state for tests --------------------------------------------------------------------
  bool InBootloader() const { return bootloader_; }
  uint8_t Nad() const { return nad_; }
  uint8_t PowerOnNad() const { return config_.nad; }
  uint32_t Serial() const { return config_.identification.serial; }
  std::optional<uint8_t> LastNumber() const { return last_number_; }
  // Memory `index` of the configuration, bytes from its bus address.
  std::vector<uint8_t> Peek(size_t index, uint32_t address, size_t size) const;
  void Poke(size_t index, uint32_t address, const std::vector<uint8_t>& bytes);
  std::optional<std::vector<uint8_t>> Item(uint8_t id) const;
  uint8_t Cookie() const { return cookie_; }
  struct Calls {
    int procedure_calls = 0;
    uint16_t procedure_address = 0;
    uint8_t procedure_argument_1 = 0;
    uint8_t procedure_argument_2 = 0;
    int reset_nad = 0;
    std::vector<uint8_t> soak_codes;  // the soak code of each accepted OTP programming
    int executed = 0;  // frames executed (not repeats)
    int repeats = 0;
  };
  const Calls& GetCalls() const { return calls_; }

  // ---- faults ----------------------------------------------------------------------------
  void SetSilent(bool silent) { faults_.silent = silent; }
  void SetStrictNumbering(bool strict) { strict_ = strict; }
  void InjectShortReply(size_t bytes) { faults_.short_reply = bytes; }
  void InjectBadChecksum(int count = 1) { faults_.bad_checksum = count; }
  void InjectLateReply(uint64_t us) { faults_.late_us = us; }
  void InjectExtraBusy(uint64_t us) { faults_.extra_busy_us = us; }
  // The next transfer or command (of that command byte, when given) ends in this error status and
  // changes nothing.
  void InjectErrorStatus(uint8_t code, std::optional<uint8_t> command = {}) {
    faults_.error_code = code;
    faults_.error_command = command;
  }
  // The next programming status reports another CRC with status 0xFF.
  void InjectWrongCrc() { faults_.wrong_crc = true; }
  // The next V1.1 OTP or MTP status reply reports this LIN error (reply byte 4) beside its status.
  void InjectLinError(uint8_t code) { faults_.lin_error = code; }
  // The next `count` replies on 0x3A carry another NAD in byte 0; a block reply on 0x3B carries it
  // and ends the fault.
  void InjectReplyNad(uint8_t nad, int count = 1) {
    faults_.reply_nad = nad;
    faults_.reply_nad_count = count;
  }
  void InjectNoRateSwitch() { faults_.no_rate_switch = true; }
  // The next `count` frames to 0x7F (of that frame id, when given) go unheard.
  void InjectMissBroadcastFrame(int count = 1, std::optional<uint8_t> frame_id = {}) {
    faults_.miss_broadcast = count;
    faults_.miss_broadcast_frame_id = frame_id;
  }

 private:
  struct Faults {
    bool silent = false;
    std::optional<size_t> short_reply;
    int bad_checksum = 0;
    uint64_t late_us = 0;
    uint64_t extra_busy_us = 0;
    std::optional<uint8_t> error_code;
    std::optional<uint8_t> error_command;
    bool wrong_crc = false;
    uint8_t lin_error = 0;
    std::optional<uint8_t> reply_nad;
    int reply_nad_count = 0;
    bool no_rate_switch = false;
    int miss_broadcast = 0;
    std::optional<uint8_t> miss_broadcast_frame_id;
  };
  // A transfer of several frames: flash, OTP or MTP programming.
  struct Transfer {
    bool active = false;
    size_t memory = 0;
    uint8_t status = 0xFF;      // 0xFF while nothing is wrong
    uint16_t crc = 0;           // announced (V1 flash)
    bool have_setup = false;
    uint32_t start = 0;
    uint32_t length = 0;
    std::vector<uint8_t> data;
    uint8_t next_block = 1;     // V1.1 block numbers
    bool done = false;
  };
  struct Row {
    bool active = false;
    bool erase = false;
    uint8_t count = 0;
    uint8_t offset = 0;
    uint16_t crc = 0;
    bool chip_ok = false;
  };

  bool V1() const { return config_.protocol == V1Protocol::kV1; }
  bool Busy(uint64_t at_us) const { return at_us < busy_until_; }
  void Work(uint64_t at_us, uint64_t us);
  // Takes an injected error for this command; true when the command must fail with it.
  bool TakeError(uint8_t command, uint8_t* code);
  void HandleDiagnostic(std::span<const uint8_t> frame);
  void HandleSnpd(std::span<const uint8_t> frame);
  void Execute(uint8_t frame_id, uint8_t nad, uint8_t number, uint8_t command, std::span<const uint8_t> p,
               uint64_t at_us);
  void Reply(uint8_t nad, std::initializer_list<uint8_t> bytes);
  void ReplyStatus(uint8_t nad, uint8_t status, uint8_t b3 = 0xFF, uint8_t b4 = 0xFF);
  void ReadItem(uint8_t nad, uint8_t id);
  void WriteItem(uint8_t nad, uint8_t id, std::span<const uint8_t> values, uint64_t at_us);
  void BlockRead(uint8_t nad, uint32_t address, uint32_t size, std::optional<uint8_t> area);
  void EraseSelect(uint8_t nad, std::span<const uint8_t> p, uint64_t at_us);
  void FinishTransfer(bool have_crc, uint16_t crc);
  void RowSetup(std::span<const uint8_t> p);
  void RowData(std::span<const uint8_t> bytes, uint64_t at_us);
  void DataWrite(uint32_t address, std::span<const uint8_t> bytes);
  void WriteMemory(size_t index, uint32_t address, std::span<const uint8_t> bytes, bool program);
  std::optional<size_t> FindMemory(V1MemoryKind kind, uint8_t code) const;
  std::optional<size_t> FindContaining(uint32_t address, uint32_t size) const;
  bool Contains(size_t index, uint32_t address, uint64_t size) const;
  void LeaveBootloader();
  void NoteSoakSetup(uint8_t area, uint8_t address, std::span<const uint8_t> bytes);

  V1DeviceConfig config_;
  std::map<uint8_t, V1ConfigItem> default_items_;
  std::vector<std::vector<uint8_t>> memory_;

  bool powered_ = true;
  bool bootloader_ = false;
  bool strict_ = false;
  uint8_t nad_ = 0;
  uint32_t bit_rate_ = 0;
  std::optional<uint8_t> last_number_;
  uint64_t busy_until_ = 0;
  uint8_t write_status_ = 0xFF;
  uint8_t cookie_ = 0xFF;
  int bus_position_ = 1;

  std::optional<std::vector<uint8_t>> reply_;        // 0x3A
  std::optional<std::vector<uint8_t>> block_reply_;  // 0x3B
  std::optional<std::vector<uint8_t>> diag_reply_;   // 0x3D

  std::optional<size_t> erase_memory_;
  bool erase_guards_ok_ = false;
  uint8_t erase_status_ = 0xFF;
  Transfer transfer_;
  Row row_;
  // Soak set-up registers written since the last OTP programming: bit 0 mode, 1 code, 2 clear.
  uint8_t soak_written_ = 0;
  uint8_t soak_code_ = 0;

  bool snpd_active_ = false;
  bool snpd_addressed_ = false;
  bool snpd_downstream_current_ = false;

  Calls calls_;
  Faults faults_;
};

}  // namespace sim
