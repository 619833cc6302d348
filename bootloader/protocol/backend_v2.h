// The client side of the second-generation ZOR bootloader protocol. Every request goes to a NAD (or
// the broadcast NAD 0x7F) as a PDU through the owned CZORPDUMessageTransport; the identification,
// the bit-rate switch and the slave-node position detection also run plain LIN frames on the
// transport itself. Requests and answers are built and read by v2_protocol.h.
//
// Conventions: NADs are 16-bit; waits and delays are microseconds; the no-response flag is an
// integer whose value 1 selects the no-response form (only that form may go to 0x7F). Every
// operation returns true when done and blocks the calling thread (the interface's action thread)
// until its exchange is over. Reports go to the tag "ZORBEV2", as errors with depth 0 and code 1
// (transport, bus, missing answer data), 2 (a negative or malformed answer) or 3 (an argument the
// backend refuses before any bus traffic). The backend keeps no protocol state; it shares the
// transport with the other backends, which the action thread never uses at the same time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "bootloader/protocol/pdu_transport.h"
#include "bootloader/protocol/scan_backend.h"
#include "foundation/reporter.h"

class CLINTransport;
class CZORProgressIndicator;
struct ZORMemorySectionDesc;

namespace platform {
class Event;
}

// Write modes of WriteMemory.
enum ZORV2WriteMode : int32_t {
  ZORV2_WRITE_WITH_RESPONSE = 0,
  ZORV2_WRITE_NO_RESPONSE = 1,
  ZORV2_WRITE_POLLING = 2,
};

class CZORBackendV2 : private COSAReporter, public CZORScanBackend {
 public:
  // Creates the PDU transport on the same transport and under the same parent reporter.
  CZORBackendV2(CLINTransport* transport, COSAReporter* parent);
  ~CZORBackendV2() override;

  // Ends the backend's waits (sequences, sleeps, polls) with a failure once set; not owned.
  void SetStopEvent(platform::Event* stop);
  CZORPDUMessageTransport* GetPDUTransport() const { return pdu_.get(); }

  // ---- Enter, identification, close ---------------------------------------------------------
  // The enter broadcast [0xBB, 0x80] to 0x7F `count` times (0 -> 1, capped at 100000) back to back,
  // after the transport's power pulse (unless no_power_pulse) and a 5 ms settle wait. leading_frame
  // is not used by this protocol.
  bool EnterZOR(uint32_t count, bool leading_frame, bool no_power_pulse) override;
  // Silent bootloader-info read for the scan: true on any positive answer (copied whole).
  bool ProbeBootloaderInfo(uint16_t nad, size_t expected_length, std::vector<uint8_t>& response, uint8_t expected_tag);
  bool ExitZOR(uint16_t nad, uint8_t mode, uint64_t delay, int32_t no_response);

  // LIN read by identifier (0xB2): identifier 0 gives the product id, 1 the serial number.
  bool ReadByIdentifier(uint16_t nad, uint8_t identifier, bool silent, size_t byte_count, uint8_t* destination,
                        uint16_t supplier_id, uint16_t function_id);
  bool ProbeProductId(uint16_t nad, uint16_t* supplier_id, uint16_t* function_id, uint8_t* variant) override;
  bool ReadProductId(uint16_t nad, uint16_t* supplier_id, uint16_t* function_id, uint8_t* variant);
  bool ReadSerialNumber(uint16_t nad, uint32_t* serial) override;
  // The scan's confirmation: ProbeBootloaderInfo with length and tag 0.
  bool ConfirmBootloaderMode(uint16_t nad) override;

  // ---- Record reads: [0xFB, tag, record] of exactly expected_length bytes, copied whole ----------
  bool ReadBootloaderInfo(uint16_t nad, size_t expected_length, std::vector<uint8_t>& response, uint8_t expected_tag);
  bool GetFuncletBufferInfo(uint16_t nad, size_t expected_length, std::vector<uint8_t>& response, uint8_t expected_tag);
  bool ReadConfig(uint16_t nad, size_t expected_length, std::vector<uint8_t>& response, uint8_t expected_tag);
  bool ReadDeviceAddress(uint16_t nad, size_t expected_length, std::vector<uint8_t>& response, uint8_t expected_tag);
  bool ReadStaticConfig(uint16_t nad, size_t expected_length, std::vector<uint8_t>& response, uint8_t expected_tag);
  bool ReadEffectiveAccessFlags(uint16_t nad, size_t expected_length, std::vector<uint8_t>& response,
                                uint8_t expected_tag);
  // Always waits 200 ms for the answer, whatever response_wait says.
  bool ReadAppInfo(uint16_t nad, size_t expected_length, std::vector<uint8_t>& response, uint8_t expected_tag,
                   uint64_t response_wait);

  // ---- Commands answered [0xFB, 0x01] ---------------------------------------------------------
  // key: 8 bytes. The no-response form waits 30 ms after the frames.
  bool SetKey(uint16_t nad, const uint8_t* key, int32_t no_response);
  // [tag, bytes]; an empty vector is missing data. The no-response form sleeps the response wait.
  bool SetMemPasswords(uint16_t nad, const std::vector<uint8_t>& data, uint8_t tag, uint64_t response_wait,
                       int32_t no_response);
  bool SetConfig(uint16_t nad, const std::vector<uint8_t>& data, uint8_t tag, uint64_t response_wait,
                 int32_t no_response);
  bool SetDeviceAddress(uint16_t nad, const std::vector<uint8_t>& data, uint8_t tag, uint64_t response_wait,
                        int32_t no_response);
  bool ModifyAppInfo(uint16_t nad, uint8_t value, uint64_t response_wait, int32_t no_response);
  // The address goes out in 16 bits, or 32 with wide_address; a 16-bit call with an address above
  // 0xFFFF is refused. The answer is awaited for the processing time.
  bool CallProc(uint16_t nad, uint8_t memory_id, uint32_t address, bool wide_address, uint64_t processing_time,
                int32_t no_response);

  // ---- Memory: address and length checked against the section's page size and field width ----
  bool ReadMemory(uint16_t nad, const ZORMemorySectionDesc* section, uint32_t address, uint32_t length,
                  uint8_t* destination, uint64_t data_step_delay, uint64_t response_wait);
  bool CheckMemory(uint16_t nad, const ZORMemorySectionDesc* section, uint32_t address, uint32_t length,
                   uint16_t* check_value, uint64_t response_wait);
  // Mode 0: one answer after the response wait; 1: no answer, the frames end with the response
  // wait; 2: the answer is polled every 20 ms until the response wait has passed.
  bool WriteMemory(uint16_t nad, const ZORMemorySectionDesc* section, const uint8_t* data, uint32_t length,
                   uint32_t address, uint64_t data_step_delay, uint64_t response_wait, int32_t mode);
  bool EraseMemory(uint16_t nad, const ZORMemorySectionDesc* section, uint32_t address, uint32_t length,
                   uint64_t response_wait, int32_t no_response);

  // ---- Bit rate -------------------------------------------------------------------------------
  // [0xBB, 0x03, 0x00, rate 24 bits LE]; the answer is read at frame level at the new rate (or the
  // old one with answer_at_old_rate), then the transport's rate follows.
  bool SetCurrentSpeed(uint16_t nad, int32_t bit_rate, bool answer_at_old_rate, int32_t no_response);
  // SET CONF of the record with tag 1 that carries the bit rate; the answer is read at the new rate.
  bool SetConfigAndBaudrate(uint16_t nad, const std::vector<uint8_t>& record, int32_t bit_rate,
                            uint64_t response_wait, int32_t no_response);

  // ---- Slave-node position detection --------------------------------------------------------
  // Assigns start..end to the unaddressed devices in bus order after a broadcast SET KEY. The
  // progress runs on a child of `parent` (may be null).
  bool AutoAddress(uint16_t start_nad, uint16_t end_nad, const uint8_t* key, uint8_t service_id, uint8_t method_id,
                   CZORProgressIndicator* parent);

  void ReportNegativeResponse(uint8_t code);

 private:
  struct CommandTexts;
  struct RecordTexts;

  bool Command(const CommandTexts& texts, uint16_t nad, int32_t no_response, const std::vector<uint8_t>& request,
               uint64_t wait_after_no_response, uint64_t sleep_after_no_response, uint64_t response_wait);
  bool EvaluateCommand(const CommandTexts& texts, const std::vector<uint8_t>& answer);
  // SET MEMORY PASSWORDS, SET CONF, SET DEVICE ADDRESS: [tag, data]; texts as in CommandTexts.
  bool WriteRecord(uint8_t sub_function, const char* const* texts, uint16_t nad, const std::vector<uint8_t>& data,
                   uint8_t tag, uint64_t response_wait, int32_t no_response);
  bool ReadRecord(const RecordTexts& texts, uint16_t nad, size_t expected_length, std::vector<uint8_t>& response,
                  uint8_t expected_tag, uint64_t response_wait);
  // Readable / writable / erasable flag, page alignment and field width, in that order.
  bool CheckSectionRange(const ZORMemorySectionDesc* section, int kind, uint32_t address, uint32_t length);
  bool ReceiveAnswer(uint16_t nad, std::vector<uint8_t>& answer, uint64_t response_wait, bool silent);
  bool SwitchSpeed(uint16_t nad, const std::vector<uint8_t>& request, uint32_t bit_rate, bool baud_first,
                   bool switch_in_sequence, int32_t no_response);
  bool SetTransportBaudrate(uint32_t bit_rate);
  // Runs a sequence of this backend and deletes it; the final state.
  int32_t RunOwnSequence(CLINTransportSequence* sequence);
  // False when the stop event cut the sleep short.
  bool Sleep(uint64_t us);

  CLINTransport* transport_;
  std::unique_ptr<CZORPDUMessageTransport> pdu_;
  platform::Event* stop_ = nullptr;
};
