// What the first-generation backends V1 (backend_v1.h) and V1.1 (backend_v1_1.h) share: plain LIN
// frames instead of the transport layer. Commands are 8-byte master frames on 0x38, longer payloads
// 67-byte frames on 0x39, answers are fetched with headers on 0x3A (8 bytes) and 0x3B (block
// replies), all with the enhanced checksum; identification and position detection use the
// diagnostic frames 0x3C/0x3D with the classic one. V1 frames carry a per-NAD rolling number in
// byte 1, V1.1 frames do not: [NAD, number, command, parameters] against [NAD, command,
// parameters], the unused bytes 0xFF.
//
// Each operation builds one transport sequence, runs it and waits for it through
// CLINTransport::WaitForSequence, so a closed transport or the stop event ends every wait with a
// failure; then it reads the answer. Reports are errors with depth 0: code 1 transport, bus or
// device-reported failures, code 3 arguments refused before any traffic.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <vector>

#include "bootloader/protocol/scan_backend.h"
#include "foundation/reporter.h"

class CLINTransport;
class CLINTransportSequence;
class CLINTransportSequenceLabel;
class CLINTransportSequenceVar;
class CZORProgressIndicator;

namespace platform {
class Event;
}

inline constexpr uint8_t kZORV1CommandFrameId = 0x38;
inline constexpr uint8_t kZORV1DataFrameId = 0x39;
inline constexpr uint8_t kZORV1ReplyFrameId = 0x3A;
inline constexpr uint8_t kZORV1BlockReplyFrameId = 0x3B;
inline constexpr size_t kZORV1CommandFrameSize = 8;
inline constexpr size_t kZORV1DataFrameSize = 67;
inline constexpr uint8_t kZORV1StatusOk = 0xFF;

// Command bytes of both generations (byte 2 of a V1 frame, byte 1 of a V1.1 frame).
enum ZORV1Command : uint8_t {
  ZORV1_ENTER = 0xFF,
  ZORV1_STATUS = 0xFE,
  ZORV1_RESTORE_DEFAULTS = 0xFD,
  ZORV1_CONFIG = 0xFC,
  ZORV1_APP_CRC_COOKIE = 0xFB,
  ZORV1_RESET_NAD = 0xF1,
  ZORV1_CLOSE = 0xF0,
  ZORV1_CALL_PROCEDURE = 0xCC,
  ZORV1_DATA_WRITE = 0xC8,
  ZORV1_BLOCK_READ = 0xC4,
  ZORV1_PROGRAM_SETUP = 0xBF,
  ZORV1_PROGRAM_DATA = 0xBC,
  ZORV1_ERASE_STATUS = 0x83,
  ZORV1_ERASE_SELECT = 0x7F,
  ZORV1_MTP_STATUS = 0x45,
  ZORV1_PROGRAM_STATUS = 0x42,
  ZORV1_SFR_WORD_WRITE = 0x38,
  ZORV1_ROW_SETUP = 0x10,
  ZORV1_ROW_DATA = 0xEF,
};
inline constexpr uint8_t kZORV1ConfigRead = 0x00;
inline constexpr uint8_t kZORV1ConfigWrite = 0x01;

// The CRC-16 the first-generation devices check (0x1021, initial 0xFFFF, MSB first, no final XOR).
uint16_t ZORV1Crc16(const uint8_t* data, size_t length);

class CZORV1BackendBase : protected COSAReporter, public CZORScanBackend {
 public:
  ~CZORV1BackendBase() override;
  CZORV1BackendBase(const CZORV1BackendBase&) = delete;
  CZORV1BackendBase& operator=(const CZORV1BackendBase&) = delete;

  // Ends the backend's waits with a failure once set; not owned, may be null.
  void SetStopEvent(platform::Event* stop) { stop_ = stop; }

  // ---- Scan ------------------------------------------------------------------------------------
  // The enter broadcast `count` times (0 -> 1, capped at 100000) back to back, after the optional
  // leading frame and the transport's power pulse (unless no_power_pulse) and 5 ms.
  bool EnterZOR(uint32_t count, bool leading_frame, bool no_power_pulse) override;
  // The close command to each NAD in ascending order, then five times to 0x7F.
  bool CloseZOR(const std::set<uint16_t>& nads);
  // Three status commands, each with a reply header; the answers are not examined.
  bool ResyncDevice(uint16_t nad);
  // The scan's confirmation: the resync, then the silent status probe answered with the NAD asked.
  // Only the resync reports (its failed run).
  bool ConfirmBootloaderMode(uint16_t nad) override;

  // LIN read by identifier (0xB2); destination gets byte_count bytes of the raw answer frame.
  bool ReadByIdentifier(uint16_t nad, uint8_t identifier, bool silent, size_t byte_count, uint8_t* destination,
                        uint16_t supplier_id, uint16_t function_id);
  bool ProbeProductId(uint16_t nad, uint16_t* supplier_id, uint16_t* function_id, uint8_t* variant) override;
  bool ReadProductId(uint16_t nad, uint16_t* supplier_id, uint16_t* function_id, uint8_t* variant);
  bool ReadSerialNumber(uint16_t nad, uint32_t* serial) override;

  // Sends the divider (configuration id 4), switches the bus and then the transport to the rate;
  // the transport follows also when the run failed.
  bool ChangeBaudrate(uint16_t nad, uint32_t baud_rate, uint16_t divider);

  // ---- Configuration ---------------------------------------------------------------------------
  bool ReadTimeWindow(uint16_t nad, uint8_t* value);
  bool ReadInitialNAD(uint16_t nad, uint8_t* value);
  bool ReadCmdId(uint16_t nad, uint8_t* value);
  // Reply bytes 3.. of the configuration item; 0xFF past the reply.
  bool ReadConfig(uint16_t nad, uint8_t id, uint8_t length, uint8_t* destination);
  // Writes up to 3 bytes (V1) or 4 (V1.1) and reads them back.
  bool WriteConfig(uint16_t nad, uint8_t id, uint8_t count, const uint8_t* data);
  bool WriteTimeWindow(uint16_t nad, uint8_t type);
  // read_at_new_nad: the read-back goes to the new NAD.
  bool WriteInitialNAD(uint16_t nad, uint8_t new_nad, bool read_at_new_nad);

  // ---- Slave-node position detection (one sequence for the range) ---------------------------
  bool AutoAddress(uint16_t start_nad, uint16_t end_nad, uint8_t service_id, uint8_t method_id,
                   CZORProgressIndicator* parent);

 protected:
  using Frame = std::array<uint8_t, kZORV1CommandFrameSize>;
  using DataFrame = std::array<uint8_t, kZORV1DataFrameSize>;

  // numbered: V1 frames carry the rolling number.
  CZORV1BackendBase(const char* tag, CLINTransport* transport, COSAReporter* parent, bool numbered);

  // The number store of V1; V1.1 reads 0 and stores nothing.
  uint8_t Counter(uint16_t nad) const;
  void StoreCounter(uint16_t nad, uint8_t value);
  bool Numbered() const { return numbered_; }

  // [NAD, number, command, parameters] (V1) or [NAD, command, parameters] (V1.1), 0xFF-filled.
  Frame Command(uint16_t nad, uint8_t number, uint8_t command, std::initializer_list<uint8_t> parameters) const;
  // The same layout on 67 bytes; the payload follows the parameters, then 0xFF (or `pad`).
  DataFrame Data(uint16_t nad, uint8_t number, uint8_t command, std::initializer_list<uint8_t> parameters,
                 const uint8_t* payload, size_t payload_length, uint8_t pad = 0xFF) const;

  // The NADs a broadcast operation asks for their results: the list without 0x7F when it holds
  // another NAD (nobody answers the broadcast NAD), else the list as it is.
  static std::vector<uint16_t> NodesToAsk(const std::vector<uint16_t>& nodes);
  // The status command and its reply: the answering NAD, then 5 (V1) or 6 (V1.1) bytes into
  // `rest` (may be null). Silent: no reports, and a V1 reply that does not come fails no step.
  bool DeviceStatus(uint16_t nad, bool silent, uint16_t* answering_nad, uint8_t* rest);
  // The usual NAD check: above 255 or 0x7F.
  static bool NadNotAddressable(uint16_t nad);
  bool HaveTransport();
  CLINTransportSequence* NewSequence(bool report = true);
  void AddFrame(CLINTransportSequence* sequence, const Frame& frame);
  void AddDataFrame(CLINTransportSequence* sequence, const DataFrame& frame);
  void AddReply(CLINTransportSequence* sequence);
  void AddBlockReply(CLINTransportSequence* sequence, uint32_t length);
  // A new variable the sequence writes (next free id, initial value).
  CLINTransportSequenceVar* NewVariable(CLINTransportSequence* sequence, int32_t initial = 0);
  // DATA_READ of reply byte `byte` into the variable; from the labelled step, or the one before.
  void AddReadByte(CLINTransportSequence* sequence, CLINTransportSequenceVar* variable, uint32_t byte,
                   CLINTransportSequenceLabel* from = nullptr);

  // Runs the sequence and waits for it, polling every poll_ms; the final state, or TSS_ABORTED
  // when a stop or a closed transport cut the wait short.
  int32_t Run(CLINTransportSequence* sequence, uint32_t poll_ms);
  // The same with a progress indicator moved from the variable within 0..length every 100 ms.
  int32_t RunWithProgress(CLINTransportSequence* sequence, CLINTransportSequenceVar* progress_variable,
                          uint32_t length, CZORProgressIndicator* progress);
  void DeleteSequence(CLINTransportSequence* sequence);
  // The response data bytes the labelled header received (without sync, PID and checksum).
  std::vector<uint8_t> ReplyData(CLINTransportSequence* sequence, CLINTransportSequenceLabel* label);
  static uint8_t ByteOf(CLINTransportSequenceVar* variable);
  // False when the stop event cut the sleep short.
  bool Sleep(uint64_t us);
  // Wait per block: the bit-count form multiplies the wait by the one bits of the block; at least
  // 10 ms.
  static uint64_t BlockWait(const uint8_t* block, size_t size, uint64_t wait, bool bit_timing);

  bool SetTransportBaudrate(uint32_t baud_rate);

  // Fixed one-item reads of the time window, command id and initial NAD.
  bool ReadConfigByte(uint16_t nad, uint8_t id, bool ref_tail, bool delay_tail, uint8_t* value);
  // Configuration read of reply bytes 3.. into `bytes` values (big-endian), for the version reads.
  bool ReadConfigValue(uint16_t nad, uint8_t id, int bytes, const char* failure, uint32_t* value);
  // One configuration byte written at `nad` and read back at `read_nad` (one sequence); the final
  // state, or kNoSequence when no sequence could be made.
  static constexpr int32_t kNoSequence = -1;
  int32_t WriteConfigByteAndReadBack(uint16_t nad, uint16_t read_nad, uint8_t id, uint8_t value, uint8_t* read);
  // Maximum data bytes of WriteConfig.
  size_t MaxConfigBytes() const { return numbered_ ? 3 : 4; }

  CLINTransport* transport_;
  platform::Event* stop_ = nullptr;

 private:
  int32_t TakeBack(CLINTransportSequence* sequence);

  const bool numbered_;
  std::map<uint16_t, uint8_t> counters_;
};
