// A simulated LIN slave with the second-generation ZOR bootloader, as pure logic.
//
// The device sees the bus only through two calls: a master request frame on 0x3C and a slave
// response header on 0x3D, each at the bus's current bit rate. It hears and answers only at its own
// rate; what it answers carries the rate it sends at, so a bus model can garble a wrong-rate answer.
// Time comes from a clock function (the platform clock unless a test hands in its own), which
// drives the busy times: an answer is held back until the device has finished its work, and
// requests that arrive while it is busy are lost.
//
// Behaviour in short:
// - Power-on puts the device into application mode at its power-on bit rate; only the LIN
//   read-by-identifier (0xB2) and the enter request [0xBB, 0x80] to the broadcast NAD 0x7F are
//   heard there. The enter request at the device's own NAD does nothing.
// - Requests arrive as LIN transport-layer frames, read by the device's own decoder (tp_frames.h),
//   which refuses a frame of another length than 8, padding other than 0xFF and every PCI or
//   sequence error: a request with a refused frame is never served.
// - In bootloader mode it serves the V2 requests (service 0xBB) addressed to its NAD or to the
//   broadcast NAD 0x7F as LIN transport-layer PDUs. Every request except bootloader info, set key
//   and enter needs the device key first (else negative response 0x33); erasing and writing a
//   protected section and writing configuration also need that section's memory-password block.
// - Memory requests carry byte offsets from the start of the section (its first byte is address 0,
//   whatever its CPU address); a section's CPU address only says where it sits in the CPU space
//   that the flat views (CPU address 0) show. CHECK MEMORY answers the section's integrity check
//   (foundation/integrity_check.h) over the range, as 16 bits.
// - After a memory request the device is busy for a settable time (V2BusyTimes, or the section's
//   own), counted from the end of the request's last frame: a header whose identifier is in before
//   then gets no answer and a request is lost, so a host that does not keep its wait fails. Flash sections program only from erased (a write ANDs), so a write without
//   the erase before it shows in the next check.
// - The no-response forms (sub-function + 0x80) and every broadcast request are carried out
//   without an answer.
// - OTP sections (write_sets_bits_only) only take one bits: a write ORs into the cells, and the
//   device works per one bit written (write_busy_per_one_bit_us), so a host that waits less fails.
// - Slave-node position detection: see HandleSnpd in the .cpp; the selection follows the bus shunt
//   method, so the unaddressed device farthest from the master takes the NAD first.
// - Negative responses [0x7F, 0xBB, code]: 0x12 unknown sub-function or a record the device lacks;
//   0x13 a request of the wrong size; 0x14 a read answer beyond one PDU; 0x22 a memory check on a
//   section without a check type (0, 1 or an unknown id); 0x31 unknown section,
//   range outside it, wrong record tag; 0x33 no key, wrong key, missing memory password, or a
//   section that does not allow the operation; 0x70 address or length off the section's page size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bootloader/core/device_constants.h"
#include "bootloader/core/zor_types.h"
#include "sim/tp_frames.h"

namespace sim {

using V2Clock = std::function<uint64_t()>;

struct V2Identification {
  uint16_t supplier_id = 0;
  uint16_t function_id = 0;
  uint8_t variant = 0;
  uint32_t serial = 0;
};

// Busy times of the memory requests on one section (see V2BusyTimes).
struct V2SectionBusyTimes {
  uint64_t read_us = 0;
  uint64_t write_us = 0;
  uint64_t erase_us = 0;
  uint64_t check_us = 0;
};

struct V2MemorySection {
  uint8_t id = 0;              // memory id of the requests
  std::string name;
  uint32_t cpu_address = 0;    // where the first byte sits in the CPU space (with cpu_space)
  uint32_t size = 0;
  uint8_t fill = 0xFF;         // content after power-up of a fresh device and after erasing
  int check_type = 0;          // integrity-check type id of CHECK MEMORY; 0 and 1: none
  bool readable = true;
  bool writable = true;
  bool erasable = true;
  uint32_t read_page = 1;      // alignment of address and length, each a power of two
  uint32_t write_page = 1;
  uint32_t erase_page = 1;
  // Memory-password block that must have been given before erasing or writing; none when empty.
  std::optional<ZORMemPasswordBlock> password;
  // OTP cells: a write only sets bits (each byte becomes old OR new), so data that would clear a
  // programmed bit shows in the next check. Such a write keeps the device busy for this time per
  // one bit it carries, on top of the write time.
  bool write_sets_bits_only = false;
  uint64_t write_busy_per_one_bit_us = 0;
  // EEPROM cells: a write keeps the device busy for this time per write page it carries, on top
  // of the write time.
  uint64_t write_busy_per_page_us = 0;
  // The section is a window on the device's one CPU address space at cpu_address (the flat views,
  // at CPU address 0, and the sections mapped into it see the same bytes); otherwise it has a
  // space of its own.
  bool cpu_space = false;
  // Flash cells: a write only clears bits (each byte becomes old AND new), so only erased cells
  // take any value and a write over programmed data shows in the check.
  bool write_ands = false;
  // Busy times of this section's memory requests; the device's when empty.
  std::optional<V2SectionBusyTimes> busy = std::nullopt;
};

// Byte store that keeps only the pages written, so 32-bit flat views cost nothing until used.
// Bytes never written read as the fill byte the reader names.
class V2SparseMemory {
 public:
  void Read(uint64_t address, size_t size, uint8_t fill, uint8_t* out) const;
  void Write(uint64_t address, const uint8_t* data, size_t size, uint8_t fill);
  void Fill(uint64_t address, uint64_t size, uint8_t value);

 private:
  static constexpr uint64_t kPageSize = 4096;
  std::vector<uint8_t>& Page(uint64_t page, uint8_t fill);
  std::map<uint64_t, std::vector<uint8_t>> pages_;
};

// A record the device answers to a read request: [0xFB, tag, bytes].
struct V2Record {
  uint8_t tag = 0;
  std::vector<uint8_t> bytes;
};

// Where a configuration block keeps values the device itself uses.
struct V2ConfigFields {
  std::optional<size_t> nad_offset;       // NAD taken at power-on
  std::optional<size_t> bit_rate_offset;  // 32-bit LE bit rate taken at power-on
  // A set conf that changes the stored rate switches at once; otherwise the rate is only stored.
  bool bit_rate_switches_on_write = true;
  std::optional<size_t> key_offset;       // 8-byte device key taken at power-on
};

// Time the device works after a request before it answers or hears the next one. The defaults of
// the memory requests lie inside the shortest waits the hosts give them (2 ms after a write, 12 ms
// per erased page, 10 ms after a check; a read is fetched at once), so a host that keeps its waits
// is answered and one that skips them is not.
struct V2BusyTimes {
  uint64_t read_us = 0;
  uint64_t write_us = 1000;
  uint64_t erase_us = 10000;
  uint64_t check_us = 5000;
  uint64_t config_us = 0;     // set conf, set device address, set memory passwords
  uint64_t call_proc_us = 0;
  uint64_t other_us = 0;      // every other request
};

struct V2DeviceConfig {
  V2Identification identification;
  uint8_t nad = 0x01;
  uint32_t bit_rate = 19200;  // power-on rate
  std::array<uint8_t, kZORDeviceKeySize> key = kZORDefaultDeviceKey;
  std::vector<V2MemorySection> sections;
  // Read-only records by read sub-function: 0x01 bootloader info, 0x10 static config, 0x13 app
  // info, 0x15 effective access flags, 0x31 funclet buffer info. A missing one: 0x12 not supported.
  std::map<uint8_t, V2Record> records;
  // Read by read conf (0x11), replaced by set conf (0x12) with the same tag and size.
  std::optional<V2Record> config;
  V2ConfigFields config_fields;
  // Read by read device address (0x17), replaced by set device address (0x18). A one-byte record
  // is the NAD the device takes at its next power-on.
  std::optional<V2Record> device_address;
  // Block needed before set conf and set device address; none when empty.
  std::optional<ZORMemPasswordBlock> config_password;
  // Memory id that CALL PROCEDURE must carry (0x31 otherwise); any when empty.
  std::optional<uint8_t> procedure_memory_id;
  // The bit-rate switch is answered at the old rate (else at the new one).
  bool answer_speed_change_at_old_rate = false;
  uint8_t snpd_service_id = kZORDefaultSnpdServiceId;
  uint8_t snpd_method_id = kZORDefaultSnpdMethodId;
  V2BusyTimes busy;
};

// One slave response as it leaves the device.
struct V2SlaveResponse {
  TpFrame data{};
  size_t size = kTpFrameSize;      // fewer: a short response
  uint32_t bit_rate = 0;           // the rate the device sends at
  bool bad_checksum = false;       // the bus sends a wrong checksum byte
  uint64_t delay_us = 0;           // extra delay before the first byte (late response)
  uint64_t gap_us = 0;             // space before each later byte (a slow slave)
};

// A negative response code and the sub-function it answers (any when empty).
struct V2NegativeFault {
  uint8_t code = 0;
  std::optional<uint8_t> sub_function;
};

// Not thread-safe: the bus model calls one device from one thread at a time.
class V2Device {
 public:
  explicit V2Device(V2DeviceConfig config, V2Clock clock = {});

  // ---- bus side ---------------------------------------------------------------------------
  // The data bytes of a master request frame (0x3C) at the bus's bit rate. Returns whether the
  // device heard it (powered, at its rate, not busy); what it then makes of the bytes is its own.
  // `end_us` is when the frame's checksum was in (the clock's time when not given): a request's
  // work, and so its busy time, starts only then.
  bool OnMasterRequest(std::span<const uint8_t> frame, uint32_t bus_bit_rate,
                       std::optional<uint64_t> end_us = std::nullopt);
  // A slave response header (0x3D) at the bus's bit rate: the device's answer frame, or nothing.
  // `at_us` is when the header's identifier was in (the clock's time when not given).
  std::optional<V2SlaveResponse> OnSlaveResponseHeader(uint32_t bus_bit_rate,
                                                       std::optional<uint64_t> at_us = std::nullopt);

  // Power: off makes the device deaf; on resets it into application mode at its power-on rate.
  void PowerOff();
  void PowerOn();

  // Set by the bus before each master frame: whether an unaddressed node behind this one draws
  // current through this node's shunt (SNPD).
  void SetSnpdDownstreamCurrent(bool current) { snpd_downstream_current_ = current; }
  // Position on the bus: 1 is next to the master; larger numbers are farther away.
  void SetBusPosition(int position) { bus_position_ = position; }
  int BusPosition() const { return bus_position_; }
  // Takes part in the running SNPD and still waits for its NAD.
  bool SnpdWaitingForAddress() const { return powered_ && snpd_active_ && !snpd_addressed_; }

  // ---- state for tests --------------------------------------------------------------------
  bool IsPowered() const { return powered_; }
  bool InBootloader() const { return bootloader_; }
  bool KeyAccepted() const { return key_accepted_; }
  uint8_t Nad() const { return nad_; }
  uint32_t BitRate() const { return bit_rate_; }
  bool Busy() const;
  const V2DeviceConfig& Config() const { return config_; }
  V2DeviceConfig& MutableConfig() { return config_; }
  // Section content past the protocol: `size` bytes from `offset` (relative to the section's
  // first byte). Empty / false for an unknown id or a range outside the section.
  std::vector<uint8_t> PeekMemory(uint8_t section_id, uint64_t offset, size_t size) const;
  bool PokeMemory(uint8_t section_id, uint64_t offset, const std::vector<uint8_t>& bytes);
  // What the last exit, modify-app-info and call-procedure requests carried.
  struct Calls {
    int exits = 0;
    uint8_t exit_mode = 0;
    uint16_t exit_delay = 0;
    int app_info_changes = 0;
    uint8_t app_info_value = 0;
    int procedure_calls = 0;
    uint8_t procedure_memory_id = 0;
    uint32_t procedure_address = 0;
  };
  const Calls& GetCalls() const { return calls_; }

  // ---- fault injection: each applies to the next answer (or frame) it names ------------------
  void InjectBadChecksum(int count = 1) { faults_.bad_checksum = count; }
  // The next response frame carries only `bytes` bytes.
  void InjectShortResponse(size_t bytes) { faults_.short_response = bytes; }
  // The next response frame starts `delay_us` late.
  void InjectLateResponse(uint64_t delay_us) { faults_.late_us = delay_us; }
  // A slow slave: the bytes of the next `frames` response frames (-1: every frame until called
  // again with 0) come `gap_us` apart instead of back to back.
  void InjectSlowResponse(uint64_t gap_us, int frames = 1) {
    faults_.slow_gap_us = gap_us;
    faults_.slow_frames = frames;
  }
  // A silent device hears and obeys but never answers.
  void SetSilent(bool silent) { faults_.silent = silent; }
  // Adds to the busy time of the next request that has an answer.
  void InjectExtraBusy(uint64_t us) { faults_.extra_busy_us = us; }
  // The next request (of that sub-function, when given) is answered [0x7F, 0xBB, code] and not
  // carried out.
  void InjectNegativeResponse(uint8_t code, std::optional<uint8_t> sub_function = {}) {
    faults_.negative = V2NegativeFault{code, sub_function};
  }
  // The next record answer (to that read sub-function, when given) carries another tag and/or
  // `length_delta` bytes more (or fewer).
  void InjectRecordFault(std::optional<uint8_t> tag, int length_delta = 0,
                         std::optional<uint8_t> sub_function = std::nullopt) {
    faults_.record_tag = tag;
    faults_.record_length_delta = length_delta;
    faults_.record_fault = true;
    faults_.record_sub_function = sub_function;
  }
  // The next request of that sub-function is carried out and answered with these bytes instead.
  void InjectAnswer(uint8_t sub_function, std::vector<uint8_t> answer) {
    faults_.answer = std::make_pair(sub_function, std::move(answer));
  }
  // The next frame to the broadcast NAD is not heard.
  void InjectMissBroadcastFrame(int count = 1) { faults_.miss_broadcast = count; }
  // The next broadcast request of this sub-function (as sent, no-response bit included) is not
  // heard: its first frame is lost, so the rest of it is refused. Frames before it are heard.
  void InjectMissBroadcastRequest(uint8_t sub_function) { faults_.miss_broadcast_request = sub_function; }
  // Answers go out at this rate from now on (0: the right rate again).
  void InjectAnswerBitRate(uint32_t bit_rate) { faults_.answer_bit_rate = bit_rate; }

 private:
  struct Faults {
    int bad_checksum = 0;
    std::optional<size_t> short_response;
    uint64_t late_us = 0;
    uint64_t slow_gap_us = 0;
    int slow_frames = 0;
    bool silent = false;
    uint64_t extra_busy_us = 0;
    std::optional<V2NegativeFault> negative;
    bool record_fault = false;
    std::optional<uint8_t> record_tag;
    int record_length_delta = 0;
    std::optional<uint8_t> record_sub_function;
    int miss_broadcast = 0;
    std::optional<uint8_t> miss_broadcast_request;
    uint32_t answer_bit_rate = 0;
    std::optional<std::pair<uint8_t, std::vector<uint8_t>>> answer;
  };

  uint64_t Now() const;
  void HandleFrame(std::span<const uint8_t> frame);
  // Ends the answer (sent or given up) and carries out what waited for it: the rate switch of an
  // old-rate answer, the exit.
  void FinishAnswer();
  void HandlePdu(uint8_t nad, const std::vector<uint8_t>& payload);
  void HandleReadByIdentifier(uint8_t nad, const std::vector<uint8_t>& payload);
  void HandleSnpd(const std::vector<uint8_t>& payload);
  void HandleBootloader(uint8_t nad, const std::vector<uint8_t>& payload);

  // Each returns the answer payload for the response form; an empty vector means "no answer".
  std::vector<uint8_t> Serve(uint8_t sub_function, const std::vector<uint8_t>& params, uint64_t* busy_us);
  std::vector<uint8_t> ReadRecord(uint8_t sub_function);
  std::vector<uint8_t> SetKey(const std::vector<uint8_t>& params);
  std::vector<uint8_t> SetCurrentSpeed(const std::vector<uint8_t>& params);
  std::vector<uint8_t> SetMemPasswords(const std::vector<uint8_t>& params);
  std::vector<uint8_t> SetConfig(const std::vector<uint8_t>& params);
  std::vector<uint8_t> SetDeviceAddress(const std::vector<uint8_t>& params);
  std::vector<uint8_t> ModifyAppInfo(const std::vector<uint8_t>& params);
  std::vector<uint8_t> MemoryRequest(uint8_t sub_function, const std::vector<uint8_t>& params, uint64_t* busy_us);
  std::vector<uint8_t> CallProcedure(const std::vector<uint8_t>& params, uint64_t* busy_us);
  std::vector<uint8_t> Exit(const std::vector<uint8_t>& params);

  const V2MemorySection* FindSection(uint8_t id) const;
  // The store a section reads and writes, and the store address of its first byte.
  V2SparseMemory& SpaceOf(const V2MemorySection& section, uint64_t* base);
  const V2SparseMemory& SpaceOf(const V2MemorySection& section, uint64_t* base) const;
  void Queue(const std::vector<uint8_t>& answer, uint64_t busy_us);
  void ResetVolatileState();
  bool PasswordGiven(const std::optional<ZORMemPasswordBlock>& block) const;
  void PersistNad();

  V2DeviceConfig config_;
  V2Clock clock_;
  std::map<uint8_t, V2SparseMemory> own_spaces_;
  V2SparseMemory cpu_space_;

  bool powered_ = true;
  bool bootloader_ = false;
  bool key_accepted_ = false;
  std::vector<ZORMemPasswordBlock> passwords_given_;
  uint8_t nad_ = 0;
  uint32_t bit_rate_ = 0;
  int bus_position_ = 1;

  TpReceiver request_;
  bool answer_suppressed_ = false;  // the request being served gets no answer

  std::vector<TpFrame> pending_;  // answer frames still to send
  size_t pending_next_ = 0;
  uint32_t pending_bit_rate_ = 0;
  std::optional<uint32_t> rate_after_answer_;  // switch once the answer is out
  bool exit_after_answer_ = false;
  uint64_t busy_until_ = 0;
  uint64_t frame_end_us_ = 0;  // end of the master frame being handled

  bool snpd_active_ = false;
  bool snpd_addressed_ = false;
  bool snpd_downstream_current_ = false;

  Calls calls_;
  Faults faults_;
};

// Several devices on one bus: master frames go to every device, a header collects every answer.
// Two answers at once collide: the bus carries the wired AND of their bytes. Devices are not owned.
class V2DeviceBus {
 public:
  struct Answer {
    V2SlaveResponse response;  // the bytes on the bus (wired AND when several answered)
    int answering = 0;         // how many devices answered
    bool garbled = false;      // an answer at a rate other than the bus's
  };

  void Attach(V2Device* device) { devices_.push_back(device); }
  void SetBitRate(uint32_t bit_rate) { bit_rate_ = bit_rate; }
  uint32_t BitRate() const { return bit_rate_; }

  // Delivers one master frame; returns how many devices heard it.
  int MasterRequest(const TpFrame& frame);
  // Delivers every frame of a PDU to NAD; returns how many devices heard the last one.
  int SendPdu(uint8_t nad, const std::vector<uint8_t>& payload);
  std::optional<Answer> SlaveResponseHeader();

 private:
  std::vector<V2Device*> devices_;
  uint32_t bit_rate_ = 19200;
};

}  // namespace sim
