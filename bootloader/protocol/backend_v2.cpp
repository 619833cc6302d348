/*
 * Implements the second-generation backend, which sends its requests as PDUs through the
 * CZORPDUMessageTransport made in the constructor over the same LIN transport. It also builds raw
 * transport sequences itself for read by identifier, the speed switch and auto-addressing. Each
 * public operation first checks its arguments and refuses bad ones with code 3 before any traffic.
 * It then sends the request and either stops after the send (the no-response form) or receives the
 * answer. ZORV2Evaluate* helpers sort the answer into cases, and the code reports those as code 2
 * (answer) or code 1 (bus). The stop event is shared with the PDU transport, so sleeps, polls and
 * sequence waits on either side end when it is set.
 */
#include "bootloader/protocol/backend_v2.h"

#include <algorithm>
#include <cstring>

#include "bootloader/core/device_constants.h"
#include "bootloader/core/device_info.h"
#include "bootloader/core/progress_indicator.h"
#include "bootloader/protocol/v2_protocol.h"
#include "lin/transport/sequence.h"
#include "lin/transport/transport.h"
#include "platform/clock.h"
#include "platform/event.h"

namespace {

// Report codes.
constexpr int kBus = 1;
// Code 2 covers negative responses, a wrong response SID and answers the evaluation rejects; code
// 1 covers a missing transport and failed bus traffic.
constexpr int kAnswer = 2;
// Code 3 is for arguments refused before anything goes on the bus.
constexpr int kArgument = 3;

// Reported with code 1 whenever pdu_ is empty, before any argument check.
constexpr const char kMissingPduTransport[] = "Missing PDU transport.";
constexpr const char kMissingTransport[] = "Missing transport.";
constexpr const char kCantCreateSequence[] = "Can't create transport sequence.";
// Arguments in order: the SID received, kZORV2Positive as the one expected, and a text that
// completes the sentence, such as "trying to set key.".
constexpr const char kRsidFormat[] = "Receives different RSID as expected (0x%04x != 0x%04x) while %s";

// Durations handed to Sleep and to the PDU transport's waits; Sleep takes microseconds. The
// auto-addressing poll period further down is in milliseconds.
constexpr uint64_t kDataStepDelay = 10000;
constexpr uint64_t kResponseWait = 10000;
constexpr uint64_t kSetKeyWait = 30000;
// Read app info always waits this long, whatever response wait the caller passes.
constexpr uint64_t kAppInfoWait = 200000;
// The settle time after the power pulse, passed to CreatePDUSequence before the enter frames.
constexpr uint64_t kEnterSettleWait = 5000;
// Upper bound of EnterZOR's repeat count; the lower bound is 1.
constexpr uint32_t kEnterMaxCount = 100000;
// Each polling attempt of WriteMemory adds this much to the elapsed count, however long the
// receive really took. For example, a response_wait of 100000 gives five attempts.
constexpr uint64_t kPollStep = 20000;
// The trailing wait after a no-response set-speed send, and the delay a speed-switch sequence puts
// before it fetches the answer header.
constexpr uint64_t kSpeedAnswerDelay = 10000;
constexpr uint64_t kAutoAddressPollMs = 100;
// Fail reasons that must not stop a broadcast or a frame-level answer read.
constexpr int32_t kTolerantReasons = DSFR_BREAK_FAIL | DSFR_RX_FAIL | DSFR_RX_MISSING | DSFR_TXRX_DIFF | DSFR_CRC_FAIL;

// Lets the broadcast NAD 0x7F through, so commands that may broadcast use this check and then
// require the no-response flag for 0x7F.
bool NadOutOfRange(uint16_t nad) { return nad > 0xFF; }
// Also refuses the broadcast NAD, because these operations need an answer and nobody answers 0x7F.
bool NadNotAddressable(uint16_t nad) { return nad > 0xFF || nad == kZORBroadcastNAD; }

// Picks the flag and page size that CheckSectionRange uses. Any value other than kRead or kWrite
// is handled as erase.
enum SectionKind { kRead = 0, kWrite = 1, kErase = 2 };

}  // namespace

// Texts of one command with the answer [0xFB, 0x01]. `rsid` completes the RSID message.
struct CZORBackendV2::CommandTexts {
  // Reported when the NAD is above 0xFF.
  const char* nad;
  // Reported when the broadcast NAD comes with a no-response flag other than 1.
  const char* broadcast;
  const char* missing;  // null when the command has no data to miss
  // Reported for an answer that is not ok, not negative and not a wrong SID.
  const char* failed;
  const char* rsid;
};

// The texts and request sub-function of one record read. nad is reported for a NAD that cannot be
// addressed; failed and rsid are used as in CommandTexts.
struct CZORBackendV2::RecordTexts {
  uint8_t sub_function;
  const char* nad;
  const char* failed;
  const char* rsid;
};

// pdu_ is built here over the same transport, and it reports to `parent` rather than to this
// backend.
CZORBackendV2::CZORBackendV2(CLINTransport* transport, COSAReporter* parent)
    : COSAReporter("ZORBEV2", parent),
      transport_(transport),
      pdu_(std::make_unique<CZORPDUMessageTransport>(transport, parent)) {}

CZORBackendV2::~CZORBackendV2() = default;

void CZORBackendV2::SetStopEvent(platform::Event* stop) {
  stop_ = stop;
  // The PDU transport gets the same event, so its sends and receives stop too. The event is not
  // owned and may be null.
  pdu_->SetStopEvent(stop);
}

// Code 2, with the text ZORV2NegativeResponseText gives for the device's code.
void CZORBackendV2::ReportNegativeResponse(uint8_t code) { ReportError(kAnswer, "%s", ZORV2NegativeResponseText(code)); }

// Returns false only when a stop event is set and cuts the sleep short. With no event the full
// time is slept and the result is true.
bool CZORBackendV2::Sleep(uint64_t us) {
  if (stop_ != nullptr) return platform::SleepUnlessSignalled(*stop_, us);
  platform::SleepMicroseconds(us);
  return true;
}

bool CZORBackendV2::ReceiveAnswer(uint16_t nad, std::vector<uint8_t>& answer, uint64_t response_wait, bool silent) {
  // ReceivePDU gets a local copy of the NAD, so the caller's value is not touched. The data step
  // delay is always kDataStepDelay.
  uint16_t answer_nad = nad;
  return pdu_->ReceivePDU(answer_nad, answer, kDataStepDelay, response_wait, silent);
}

// Turns the evaluated answer into the result. Only kOk is true, and every other case reports once.
bool CZORBackendV2::EvaluateCommand(const CommandTexts& texts, const std::vector<uint8_t>& answer) {
  uint8_t code = 0;
  switch (ZORV2EvaluateCommandAnswer(answer, &code)) {
    case ZORV2Answer::kOk:
      return true;
    case ZORV2Answer::kNegative:
      ReportNegativeResponse(code);
      return false;
    case ZORV2Answer::kWrongSid:
      ReportError(kAnswer, kRsidFormat, code, kZORV2Positive, texts.rsid);
      return false;
    default:
      ReportError(kAnswer, "%s", texts.failed);
      return false;
  }
}

bool CZORBackendV2::Command(const CommandTexts& texts, uint16_t nad, int32_t no_response_flag,
                            const std::vector<uint8_t>& request, uint64_t wait_after_no_response,
                            uint64_t sleep_after_no_response, uint64_t response_wait) {
  // Only a flag of exactly 1 means no response; any other value, 0 or 2 alike, waits for an
  // answer.
  const bool no_response = no_response_flag == 1;
  // The trailing wait inside the send is used only in the no-response form; otherwise it is 0 and
  // the answer is received below.
  if (!pdu_->Send(nad, request, kDataStepDelay, no_response ? wait_after_no_response : 0)) return false;
  if (no_response) {
    // The sleep is rounded down to whole thousands: 12345 sleeps 12000 and 999 sleeps 0. A stop
    // during the sleep gives false with no report.
    if (sleep_after_no_response != 0 && !Sleep(sleep_after_no_response / 1000 * 1000)) return false;
    return true;
  }
  std::vector<uint8_t> answer;
  if (!ReceiveAnswer(nad, answer, response_wait, false)) return false;
  return EvaluateCommand(texts, answer);
}

// ---- Commands -----------------------------------------------------------------------------------

bool CZORBackendV2::SetKey(uint16_t nad, const uint8_t* key, int32_t no_response) {
  // The key is read as kZORDeviceKeySize bytes from `key`, so the caller must provide that many.
  // kSetKeyWait serves both as the trailing wait of a no-response send and as the answer wait;
  // nothing is slept afterwards.
  static const CommandTexts texts{"NAD out of range in set key method.",
                                  "Broadcast set key requires response flag to be set.", "Missing key.",
                                  "Set key has failed.", "trying to set key."};
  // The comma form reports first and then returns false, whatever ReportError itself returns.
  if (!pdu_) return ReportError(kBus, kMissingPduTransport), false;
  if (NadOutOfRange(nad)) return ReportError(kArgument, "%s", texts.nad), false;
  if (nad == kZORBroadcastNAD && no_response != 1) return ReportError(kArgument, "%s", texts.broadcast), false;
  if (key == nullptr) return ReportError(kArgument, "%s", texts.missing), false;
  // The second argument selects the no-response form of the request, and it is true only for a
  // flag of 1.
  const std::vector<uint8_t> request =
      ZORV2Request(ZORV2_SET_KEY, no_response == 1, std::vector<uint8_t>(key, key + kZORDeviceKeySize));
  return Command(texts, nad, no_response, request, kSetKeyWait, 0, kSetKeyWait);
}

namespace {

// The three record writes share their checks and timing.
constexpr const char* kSetMemPasswordsTexts[] = {
    "NAD out of range in set memory passwords method.", "Broadcast set memory passwords requires response flag to be set.",
    "Missing data in set memory passwords method.", "Setting memory passwords has failed.",
    "trying to set memory passwords."};
// The order matches CommandTexts: NAD, broadcast, missing data, failed, RSID. SetConfigAndBaudrate
// reuses the first three entries.
constexpr const char* kSetConfigTexts[] = {"NAD out of range in set config method.",
                                           "Broadcast set config requires response flag to be set.",
                                           "Missing data in set config method.", "Setting conf has failed.",
                                           "trying to set conf."};
constexpr const char* kSetDeviceAddressTexts[] = {
    "NAD out of range in set device address method.", "Broadcast set device address requires response flag to be set.",
    "Missing data in set device address method.", "Setting device address has failed.",
    "trying to set device address."};

}  // namespace

// Shared by the three record writes. The parameters are the tag followed by the data, so tag 0x01
// with data {0xAA, 0xBB} sends {0x01, 0xAA, 0xBB}. response_wait is the sleep after a no-response
// send (rounded down to thousands) and the answer wait otherwise; the send itself has no trailing
// wait.
bool CZORBackendV2::WriteRecord(uint8_t sub_function, const char* const* text_list, uint16_t nad,
                                const std::vector<uint8_t>& data, uint8_t tag, uint64_t response_wait,
                                int32_t no_response) {
  // text_list must hold five entries in CommandTexts order.
  const CommandTexts texts{text_list[0], text_list[1], text_list[2], text_list[3], text_list[4]};
  if (!pdu_) return ReportError(kBus, kMissingPduTransport), false;
  if (NadOutOfRange(nad)) return ReportError(kArgument, "%s", texts.nad), false;
  if (nad == kZORBroadcastNAD && no_response != 1) return ReportError(kArgument, "%s", texts.broadcast), false;
  // Empty data is refused, so a tag is never sent alone.
  if (data.empty()) return ReportError(kArgument, "%s", texts.missing), false;
  std::vector<uint8_t> parameters;
  parameters.reserve(1 + data.size());
  parameters.push_back(tag);
  parameters.insert(parameters.end(), data.begin(), data.end());
  return Command(texts, nad, no_response, ZORV2Request(sub_function, no_response == 1, parameters), 0, response_wait,
                 response_wait);
}

bool CZORBackendV2::SetMemPasswords(uint16_t nad, const std::vector<uint8_t>& data, uint8_t tag,
                                    uint64_t response_wait, int32_t no_response) {
  return WriteRecord(ZORV2_SET_MEM_PASSWORDS, kSetMemPasswordsTexts, nad, data, tag, response_wait, no_response);
}

bool CZORBackendV2::SetConfig(uint16_t nad, const std::vector<uint8_t>& data, uint8_t tag, uint64_t response_wait,
                              int32_t no_response) {
  return WriteRecord(ZORV2_SET_CONF, kSetConfigTexts, nad, data, tag, response_wait, no_response);
}

bool CZORBackendV2::SetDeviceAddress(uint16_t nad, const std::vector<uint8_t>& data, uint8_t tag,
                                     uint64_t response_wait, int32_t no_response) {
  return WriteRecord(ZORV2_SET_DEVICE_ADDRESS, kSetDeviceAddressTexts, nad, data, tag, response_wait, no_response);
}

// The request carries the single byte `value`. The no-response form returns right after the send,
// with no trailing wait and no sleep.
bool CZORBackendV2::ModifyAppInfo(uint16_t nad, uint8_t value, uint64_t response_wait, int32_t no_response) {
  static const CommandTexts texts{"NAD out of range in modify app info method.",
                                  "Broadcast Modify App Info requires response flag to be set.", nullptr,
                                  "Modifying app information has failed.", "trying to modify app info."};
  if (!pdu_) return ReportError(kBus, kMissingPduTransport), false;
  if (NadOutOfRange(nad)) return ReportError(kArgument, "%s", texts.nad), false;
  if (nad == kZORBroadcastNAD && no_response != 1) return ReportError(kArgument, "%s", texts.broadcast), false;
  return Command(texts, nad, no_response, ZORV2Request(ZORV2_MODIFY_APP_INFO, no_response == 1, {value}), 0, 0,
                 response_wait);
}

// processing_time is both the sleep after a no-response send and the answer wait, so the device
// gets time to run the procedure either way.
bool CZORBackendV2::CallProc(uint16_t nad, uint8_t memory_id, uint32_t address, bool wide_address,
                             uint64_t processing_time, int32_t no_response) {
  static const CommandTexts texts{"NAD out of range for call procedure method.",
                                  "Broadcast call procedure requires response flag to be set.", nullptr,
                                  "Call procedure has failed.", "call procedure."};
  if (!pdu_) return ReportError(kBus, kMissingPduTransport), false;
  if (NadOutOfRange(nad)) return ReportError(kArgument, "%s", texts.nad), false;
  if (nad == kZORBroadcastNAD && no_response != 1) return ReportError(kArgument, "%s", texts.broadcast), false;
  // A 16-bit field cannot carry a higher address: refused rather than cut to its low half.
  if (!wide_address && address > 0xFFFF)
    return ReportError(kArgument, "Address out of range for call procedure method."), false;
  return Command(texts, nad, no_response, ZORV2CallProcRequest(no_response == 1, memory_id, address, wide_address), 0,
                 processing_time, processing_time);
}

// The no-response form returns straight after the send. Otherwise the answer is awaited for the
// fixed kResponseWait.
bool CZORBackendV2::ExitZOR(uint16_t nad, uint8_t mode, uint64_t delay, int32_t no_response) {
  static const CommandTexts texts{"NAD out of range for close ZOR method.",
                                  "Broadcast close ZOR requires response flag to be set.", nullptr,
                                  "Exit ZOR has failed.", "exit ZOR."};
  if (!pdu_) return ReportError(kBus, kMissingPduTransport), false;
  if (NadOutOfRange(nad)) return ReportError(kArgument, "%s", texts.nad), false;
  if (nad == kZORBroadcastNAD && no_response != 1) return ReportError(kArgument, "%s", texts.broadcast), false;
  // The delay goes into a 16-bit field: 0xFFFF is accepted and 0x10000 is refused.
  if (delay >= 0x10000) return ReportError(kArgument, "Delay time value out of range for close ZOR method."), false;
  return Command(texts, nad, no_response, ZORV2ExitRequest(no_response == 1, mode, static_cast<uint16_t>(delay)), 0,
                 0, kResponseWait);
}

// ---- Memory -------------------------------------------------------------------------------------

bool CZORBackendV2::CheckSectionRange(const ZORMemorySectionDesc* section, int kind, uint32_t address,
                                      uint32_t length) {
  // The flag and page size come from the same kind. Any kind other than read or write selects the
  // erasable flag and the erase page size.
  const bool allowed = kind == kRead ? section->readable : kind == kWrite ? section->writable : section->erasable;
  const uint32_t page = kind == kRead    ? section->read_page_size
                        : kind == kWrite ? section->write_page_size
                                         : section->erase_page_size;
  const char* name = section->name.c_str();
  // Reports print the raw page size, so they show 0 even when the checks below use a unit of 1.
  const int size = static_cast<int>(page);
  if (!allowed) {
    if (kind == kRead) ReportError(kArgument, "The memory section '%s' is not readable.", name);
    if (kind == kWrite) ReportError(kArgument, "The memory section '%s' is not writable.", name);
    if (kind == kErase) ReportError(kArgument, "The memory section '%s' is not erasable.", name);
    return false;
  }
  // A page size of 0 aligns nothing; it is treated as 1 rather than divided by.
  const uint32_t unit = page == 0 ? 1 : page;
  // A length of 0 is always refused. With a 256-byte page, 512 passes and 300 is refused.
  if (length == 0 || length % unit != 0) {
    if (kind == kRead) ReportError(kArgument, "Lenght of data to be read memory to be aligned to %d bytes.", size);
    if (kind == kWrite) ReportError(kArgument, "Lenght of data to be write memory to be aligned to %d bytes.", size);
    if (kind == kErase) ReportError(kArgument, "Lenght of data to be erase memory to be aligned to %d bytes.", size);
    return false;
  }
  // With a 256-byte page, address 0x1000 passes and 0x1080 is refused.
  if (address % unit != 0) {
    if (kind == kRead) ReportError(kArgument, "Start address for read memory needs to be aligned to %d bytes.", size);
    if (kind == kWrite)
      ReportError(kArgument, "Start address for write memory needs to be aligned to %d bytes.", size);
    if (kind == kErase)
      ReportError(kArgument, "Start address for erase memory needs to be aligned to %d bytes.", size);
    return false;
  }
  // The last check asks whether address and length fit the 16- or 32-bit fields this section's
  // requests use.
  if (!ZORV2RangeFits(section->section_id, address, length)) {
    ReportError(kArgument, "Address range 0x%08x + 0x%x does not fit the %d-bit fields of memory section '%s'.",
                address, length, ZORV2HasWideFields(section->section_id) ? 32 : 16, section->name.c_str());
    return false;
  }
  return true;
}

// data_step_delay and response_wait come from the caller, and the request waits and receives in
// one call. `destination` must hold `length` bytes.
bool CZORBackendV2::ReadMemory(uint16_t nad, const ZORMemorySectionDesc* section, uint32_t address,
                               uint32_t length, uint8_t* destination, uint64_t data_step_delay,
                               uint64_t response_wait) {
  if (!pdu_) return ReportError(kBus, kMissingPduTransport), false;
  if (destination == nullptr) return ReportError(kArgument, "Missing data buffer in memory read method."), false;
  if (section == nullptr) return ReportError(kArgument, "Missing memory section in memory read method."), false;
  // The broadcast NAD is refused, since a read needs a single answering node.
  if (NadNotAddressable(nad)) return ReportError(kArgument, "NAD out of range in memory read method."), false;
  if (!CheckSectionRange(section, kRead, address, length)) return false;
  std::vector<uint8_t> answer;
  if (!pdu_->Request(nad, ZORV2MemoryRangeRequest(ZORV2_READ_MEMORY, section->section_id, address, length), answer,
                     data_step_delay, response_wait, 0, 0))
    return false;
  uint8_t code = 0;
  switch (ZORV2EvaluateReadAnswer(answer, length, &code)) {
    case ZORV2Answer::kOk:
      // Only kOk copies, taking `length` bytes that start after the answer's first byte. The
      // evaluation was given `length` to check against.
      std::memcpy(destination, answer.data() + 1, length);
      return true;
    case ZORV2Answer::kNegative:
      ReportNegativeResponse(code);
      return false;
    case ZORV2Answer::kWrongSid:
      ReportError(kAnswer, kRsidFormat, code, kZORV2Positive, "reading data from device.");
      return false;
    // A short answer is reported as a bus failure (code 1), as is the default case, unlike the
    // answer failures above.
    case ZORV2Answer::kShort:
      ReportError(kBus, "Received less data than required in data read method.");
      return false;
    default:
      ReportError(kBus, "Reading data has failed.");
      return false;
  }
}

// Unlike read, write and erase, no section flag, alignment or non-zero length is checked here,
// only whether the range fits the section's fields. ZORV2EvaluateCheckAnswer fills check_value.
bool CZORBackendV2::CheckMemory(uint16_t nad, const ZORMemorySectionDesc* section, uint32_t address,
                                uint32_t length, uint16_t* check_value, uint64_t response_wait) {
  if (!pdu_) return ReportError(kBus, kMissingPduTransport), false;
  if (section == nullptr) return ReportError(kArgument, "Missing memory section in memory check method."), false;
  if (NadNotAddressable(nad)) return ReportError(kArgument, "NAD out of range in memory check method."), false;
  if (!ZORV2RangeFits(section->section_id, address, length)) {
    ReportError(kArgument, "Address range 0x%08x + 0x%x does not fit the %d-bit fields of memory section '%s'.",
                address, length, ZORV2HasWideFields(section->section_id) ? 32 : 16, section->name.c_str());
    return false;
  }
  std::vector<uint8_t> answer;
  if (!pdu_->Request(nad, ZORV2MemoryRangeRequest(ZORV2_CHECK_MEMORY, section->section_id, address, length), answer,
                     kDataStepDelay, response_wait, 0, 0))
    return false;
  uint8_t code = 0;
  switch (ZORV2EvaluateCheckAnswer(answer, check_value, &code)) {
    case ZORV2Answer::kOk:
      return true;
    case ZORV2Answer::kNegative:
      ReportNegativeResponse(code);
      return false;
    case ZORV2Answer::kWrongSid:
      ReportError(kAnswer, kRsidFormat, code, kZORV2Positive, "checking memory.");
      return false;
    default:
      ReportError(kAnswer, "Checking memory has failed.");
      return false;
  }
}

// Three modes. ZORV2_WRITE_NO_RESPONSE returns after the send, ZORV2_WRITE_POLLING polls for the
// answer, and any other value waits once for it. Only the no-response mode may go to the broadcast
// NAD.
bool CZORBackendV2::WriteMemory(uint16_t nad, const ZORMemorySectionDesc* section, const uint8_t* data,
                                uint32_t length, uint32_t address, uint64_t data_step_delay, uint64_t response_wait,
                                int32_t mode) {
  static const CommandTexts texts{"NAD out of range for write memory method.",
                                  "Broadcast memory writing requires response flag to be set.", nullptr,
                                  "Writing memory has failed.", "writing memory."};
  if (!pdu_) return ReportError(kBus, kMissingPduTransport), false;
  if (data == nullptr) return ReportError(kArgument, "Missing data for write memory."), false;
  if (section == nullptr) return ReportError(kArgument, "Missing memory section for write memory."), false;
  if (NadOutOfRange(nad)) return ReportError(kArgument, "%s", texts.nad), false;
  if (nad == kZORBroadcastNAD && mode != ZORV2_WRITE_NO_RESPONSE)
    return ReportError(kArgument, "%s", texts.broadcast), false;
  if (!CheckSectionRange(section, kWrite, address, length)) return false;

  const bool no_response = mode == ZORV2_WRITE_NO_RESPONSE;
  const std::vector<uint8_t> request = ZORV2WriteRequest(no_response, section->section_id, address, data, length);
  // The no-response form waits once, after its frames, and returns the send's result.
  if (!pdu_->Send(nad, request, data_step_delay, no_response ? response_wait : 0)) return false;
  if (no_response) return true;

  std::vector<uint8_t> answer;
  if (mode != ZORV2_WRITE_POLLING) {
    if (!ReceiveAnswer(nad, answer, response_wait, false)) return false;
    return EvaluateCommand(texts, answer);
  }
  // Each attempt is a silent receive with kResponseWait. An answer that arrives is evaluated and
  // reported; a stop or the end of the count returns false with no report. A response_wait of 0
  // still gives one attempt, since the test comes after the body.
  uint64_t elapsed = 0;
  do {
    if (ReceiveAnswer(nad, answer, kResponseWait, true)) return EvaluateCommand(texts, answer);
    if (stop_ != nullptr && stop_->IsSet()) return false;
    elapsed += kPollStep;
  } while (elapsed < response_wait);
  return false;
}

// The no-response form gets response_wait as the send's trailing wait and no sleep afterwards;
// otherwise response_wait is the answer wait.
bool CZORBackendV2::EraseMemory(uint16_t nad, const ZORMemorySectionDesc* section, uint32_t address,
                                uint32_t length, uint64_t response_wait, int32_t no_response) {
  static const CommandTexts texts{"NAD out of range for erase memory method.",
                                  "Broadcast memory erasing requires response flag to be set.", nullptr,
                                  "Erasing memory has failed.", "erasing memory."};
  if (!pdu_) return ReportError(kBus, kMissingPduTransport), false;
  if (section == nullptr) return ReportError(kArgument, "Missing memory section for erase memory method."), false;
  if (NadOutOfRange(nad)) return ReportError(kArgument, "%s", texts.nad), false;
  if (nad == kZORBroadcastNAD && no_response != 1) return ReportError(kArgument, "%s", texts.broadcast), false;
  if (!CheckSectionRange(section, kErase, address, length)) return false;
  // The no-response form is chosen by setting kZORV2NoResponse in the sub-function byte of the
  // range request.
  const uint8_t sub = no_response == 1 ? ZORV2_ERASE_MEMORY | kZORV2NoResponse : ZORV2_ERASE_MEMORY;
  return Command(texts, nad, no_response, ZORV2MemoryRangeRequest(sub, section->section_id, address, length),
                 response_wait, 0, response_wait);
}

// ---- Record reads -------------------------------------------------------------------------------

bool CZORBackendV2::ReadRecord(const RecordTexts& texts, uint16_t nad, size_t expected_length,
                               std::vector<uint8_t>& response, uint8_t expected_tag, uint64_t response_wait) {
  if (!pdu_) return ReportError(kBus, kMissingPduTransport), false;
  if (NadNotAddressable(nad)) return ReportError(kArgument, "%s", texts.nad), false;
  std::vector<uint8_t> answer;
  // The request has no parameters. The record is accepted only when ZORV2EvaluateRecordAnswer
  // agrees with the expected length and tag.
  if (!pdu_->Request(nad, ZORV2Request(texts.sub_function, false), answer, kDataStepDelay, response_wait, 0, 0))
    return false;
  uint8_t code = 0;
  switch (ZORV2EvaluateRecordAnswer(answer, expected_length, expected_tag, &code)) {
    case ZORV2Answer::kOk:
      // `response` gets the whole answer, its first byte included, and is left untouched on every
      // failure.
      response = answer;
      return true;
    case ZORV2Answer::kNegative:
      ReportNegativeResponse(code);
      return false;
    case ZORV2Answer::kWrongSid:
      ReportError(kAnswer, kRsidFormat, code, kZORV2Positive, texts.rsid);
      return false;
    default:
      ReportError(kAnswer, "%s", texts.failed);
      return false;
  }
}

// The record reads below differ only in sub-function and texts. All use kResponseWait except the
// app info read.
bool CZORBackendV2::ReadBootloaderInfo(uint16_t nad, size_t expected_length, std::vector<uint8_t>& response,
                                       uint8_t expected_tag) {
  static const RecordTexts texts{ZORV2_READ_BOOTLOADER_INFO, "NAD out of range in read bootloader info.",
                                 "Reading bootloader information has failed.",
                                 "trying to read bootloader information."};
  return ReadRecord(texts, nad, expected_length, response, expected_tag, kResponseWait);
}

bool CZORBackendV2::GetFuncletBufferInfo(uint16_t nad, size_t expected_length, std::vector<uint8_t>& response,
                                         uint8_t expected_tag) {
  static const RecordTexts texts{ZORV2_GET_FUNCLET_BUFFER_INFO, "NAD out of range in get funclet buffer info method.",
                                 "Getting funclet buffer info has failed.", "trying to get funclet buffer info."};
  return ReadRecord(texts, nad, expected_length, response, expected_tag, kResponseWait);
}

bool CZORBackendV2::ReadConfig(uint16_t nad, size_t expected_length, std::vector<uint8_t>& response,
                               uint8_t expected_tag) {
  static const RecordTexts texts{ZORV2_READ_CONF, "NAD out of range in read conf method.", "Reading conf has failed.",
                                 "trying to read conf."};
  return ReadRecord(texts, nad, expected_length, response, expected_tag, kResponseWait);
}

bool CZORBackendV2::ReadDeviceAddress(uint16_t nad, size_t expected_length, std::vector<uint8_t>& response,
                                      uint8_t expected_tag) {
  static const RecordTexts texts{ZORV2_READ_DEVICE_ADDRESS, "NAD out of range in read device address method.",
                                 "Reading device address has failed.", "trying to read device address."};
  return ReadRecord(texts, nad, expected_length, response, expected_tag, kResponseWait);
}

bool CZORBackendV2::ReadStaticConfig(uint16_t nad, size_t expected_length, std::vector<uint8_t>& response,
                                     uint8_t expected_tag) {
  static const RecordTexts texts{ZORV2_READ_STATIC_CONFIG, "NAD out of range in read static conf.",
                                 "Reading static config has failed.", "trying to read static config."};
  return ReadRecord(texts, nad, expected_length, response, expected_tag, kResponseWait);
}

bool CZORBackendV2::ReadEffectiveAccessFlags(uint16_t nad, size_t expected_length, std::vector<uint8_t>& response,
                                             uint8_t expected_tag) {
  static const RecordTexts texts{ZORV2_READ_EFFECTIVE_ACCESS_FLAGS,
                                 "NAD out of range in read effective access flags method.",
                                 "Reading effective access flags has failed.",
                                 "trying to read effective access flags."};
  return ReadRecord(texts, nad, expected_length, response, expected_tag, kResponseWait);
}

bool CZORBackendV2::ReadAppInfo(uint16_t nad, size_t expected_length, std::vector<uint8_t>& response,
                                uint8_t expected_tag, uint64_t response_wait) {
  (void)response_wait;  // the device needs its fixed time whatever the caller passes
  // kAppInfoWait replaces the response_wait the caller passed.
  static const RecordTexts texts{ZORV2_READ_APP_INFO, "NAD out of range in read app info method.",
                                 "Reading app information has failed.", "trying to read app info."};
  return ReadRecord(texts, nad, expected_length, response, expected_tag, kAppInfoWait);
}

// ---- Enter and scan -----------------------------------------------------------------------------

bool CZORBackendV2::EnterZOR(uint32_t count, bool leading_frame, bool no_power_pulse) {
  (void)leading_frame;
  if (!pdu_) return ReportError(kBus, kMissingPduTransport), false;
  // A count of 0 becomes 1 and 250000 becomes 100000.
  count = std::clamp<uint32_t>(count, 1, kEnterMaxCount);
  // With no_power_pulse the sequence starts with a pulse of 0.
  const uint64_t pulse = no_power_pulse ? 0 : pdu_->GetPowerPulseDuration();
  CLINTransportSequence* sequence = pdu_->CreatePDUSequence(0, pulse, kEnterSettleWait);
  if (sequence == nullptr) return ReportError(kBus, "Can't prepare transport sequence."), false;
  // A data step delay of 0 sends the enter broadcasts back to back.
  sequence->AddSetDataStepDelay(0, false);
  sequence->AddSetDataStepFailTarget(kTolerantReasons, FTCM_SET, nullptr);
  const std::vector<uint8_t> enter = ZORV2Request(ZORV2_ENTER, false);
  for (uint32_t i = 0; i < count; ++i) {
    // A failed append deletes the half-built sequence and returns false with no report from here.
    if (!pdu_->AppendPDU(sequence, kZORBroadcastNAD, enter, 0)) {
      transport_->DeleteSequence(sequence);
      return false;
    }
  }
  return pdu_->RunSequence(sequence);
}

// Silent on every path, and it does not check length or tag: any answer whose first byte is
// kZORV2Positive is accepted and returned whole.
bool CZORBackendV2::ProbeBootloaderInfo(uint16_t nad, size_t expected_length, std::vector<uint8_t>& response,
                                        uint8_t expected_tag) {
  (void)expected_length;
  (void)expected_tag;
  if (!pdu_ || NadNotAddressable(nad)) return false;
  if (!pdu_->Send(nad, ZORV2Request(ZORV2_READ_BOOTLOADER_INFO, false), kDataStepDelay, 0)) return false;
  std::vector<uint8_t> answer;
  if (!ReceiveAnswer(nad, answer, kResponseWait, true)) return false;
  if (answer.empty() || answer[0] != kZORV2Positive) return false;
  response = answer;
  return true;
}

bool CZORBackendV2::ConfirmBootloaderMode(uint16_t nad) {
  std::vector<uint8_t> response;
  // The zero length and tag are placeholders, since the probe does not look at them.
  return ProbeBootloaderInfo(nad, 0, response, 0);
}

// Runs a sequence built on transport_ through the PDU transport's run-and-wait, so the stop event
// and a closed transport bound the wait.
int32_t CZORBackendV2::RunOwnSequence(CLINTransportSequence* sequence) { return pdu_->RunAndWait(sequence); }

// `silent` suppresses every report. The sequence is the classic-checksum request frame, 10000, the
// labelled response header, 10000. The answer is judged afterwards by the number of bytes the
// header received, not by the run state alone.
bool CZORBackendV2::ReadByIdentifier(uint16_t nad, uint8_t identifier, bool silent, size_t byte_count,
                                     uint8_t* destination, uint16_t supplier_id, uint16_t function_id) {
  if (transport_ == nullptr) {
    if (!silent) ReportError(kBus, kMissingTransport);
    return false;
  }
  if (NadNotAddressable(nad)) {
    if (!silent) ReportError(kArgument, "NAD out of range while reading diganostic config.");
    return false;
  }
  CLINTransportSequence* sequence = transport_->CreateSequence(kZORSequenceTag, false);
  if (sequence == nullptr) {
    if (!silent) ReportError(kBus, kCantCreateSequence);
    return false;
  }
  CLINTransportSequenceLabel* label = sequence->CreateLabel("");
  // Failed or missing reception does not fail the run, so a silent node shows up below as
  // incomplete data.
  sequence->AddSetDataStepFailTarget(DSFR_RX_FAIL | DSFR_RX_MISSING, FTCM_SET, nullptr);
  const LINTpFrame request =
      ZORReadByIdentifierFrame(static_cast<uint8_t>(nad), identifier, supplier_id, function_id);
  sequence->AddLINFrame(kLINMasterRequestId, request.data(), kLINFrameSize, LIN_CRC_CLASSIC);
  sequence->AddDelay(10000);
  sequence->PlaceLabel(label);
  sequence->AddLINHeader(kLINSlaveResponseId, kLINFrameSize, LIN_CRC_CLASSIC);
  sequence->AddDelay(10000);

  const int32_t state = RunOwnSequence(sequence);
  bool result = false;
  if (state != TSS_SUCCESS) {
    if (!silent) ReportError(kBus, "LIN interaction has failed while reading diagnostic coniguration.");
  } else {
    // A label step that is not a LIN message step counts as missing data.
    auto* header = dynamic_cast<CLINTransportSequenceStep_LINMsg*>(sequence->GetLabelStep(label));
    uint8_t frame[kLINFrameSize];
    bool complete = false;
    if (header != nullptr) {
      // The lock covers both the fill count and the copy, so both come from the same reception.
      COSALock lock(header->GetLock());
      complete = header->GetRxDataFill() == kLINFrameSize;
      if (complete) std::memcpy(frame, header->GetRxData(), kLINFrameSize);
    }
    if (!complete) {
      if (!silent) ReportError(kBus, "Missing data in diagnostic response.");
    } else {
      if (destination != nullptr) {
        // The first kLINFrameSize bytes come from the frame and any further requested bytes are
        // 0xFF. byte_count 0 writes nothing but still succeeds.
        for (size_t i = 0; i < byte_count; ++i) destination[i] = i < kLINFrameSize ? frame[i] : 0xFF;
      }
      result = true;
    }
  }
  // The sequence is deleted on every path that ran it.
  transport_->DeleteSequence(sequence);
  return result;
}

// Identifier 0 with supplier and function wildcards, with no reports; a failure only gives false.
bool CZORBackendV2::ProbeProductId(uint16_t nad, uint16_t* supplier_id, uint16_t* function_id, uint8_t* variant) {
  if (transport_ == nullptr || NadNotAddressable(nad)) return false;
  uint8_t frame[kLINFrameSize];
  if (!ReadByIdentifier(nad, 0, true, kLINFrameSize, frame, kZORSupplierWildcard, kZORFunctionWildcard))
    return false;
  ZORParseProductId(frame, supplier_id, function_id, variant);
  return true;
}

// The same read as the probe, but every failure is reported.
bool CZORBackendV2::ReadProductId(uint16_t nad, uint16_t* supplier_id, uint16_t* function_id, uint8_t* variant) {
  if (transport_ == nullptr) return ReportError(kBus, kMissingTransport), false;
  if (NadNotAddressable(nad)) return ReportError(kArgument, "NAD out of range while reading product ID."), false;
  uint8_t frame[kLINFrameSize];
  if (!ReadByIdentifier(nad, 0, false, kLINFrameSize, frame, kZORSupplierWildcard, kZORFunctionWildcard))
    return false;
  ZORParseProductId(frame, supplier_id, function_id, variant);
  return true;
}

bool CZORBackendV2::ReadSerialNumber(uint16_t nad, uint32_t* serial) {
  if (transport_ == nullptr) return ReportError(kBus, kMissingTransport), false;
  if (NadNotAddressable(nad))
    return ReportError(kArgument, "NAD out of range while reading product serial number."), false;
  uint8_t frame[kLINFrameSize];
  // Identifier 1. `serial` may be null, in which case the read only checks that the node answers.
  if (!ReadByIdentifier(nad, 1, false, kLINFrameSize, frame, kZORSupplierWildcard, kZORFunctionWildcard))
    return false;
  if (serial != nullptr) *serial = ZORParseSerialNumber(frame);
  return true;
}

// ---- Bit rate -----------------------------------------------------------------------------------

bool CZORBackendV2::SetTransportBaudrate(uint32_t bit_rate) {
  // Code 1 when the transport refuses the rate.
  if (!transport_->SetBaudrate(bit_rate)) {
    ReportError(kBus, "Changeing default baudrate in LIN transport failed.");
    return false;
  }
  return true;
}

// `request` needs at least two bytes, since byte 1 is checked for the set-current-speed
// sub-function, with or without bit 0x80. Only that request gets kSpeedAnswerDelay as the trailing
// wait of a no-response send.
bool CZORBackendV2::SwitchSpeed(uint16_t nad, const std::vector<uint8_t>& request, uint32_t bit_rate, bool baud_first,
                                bool switch_in_sequence, int32_t no_response_flag) {
  const bool no_response = no_response_flag == 1;
  const bool is_speed = request[1] == ZORV2_SET_CURRENT_SPEED || request[1] == (ZORV2_SET_CURRENT_SPEED | 0x80);
  if (!pdu_->Send(nad, request, kDataStepDelay, no_response && is_speed ? kSpeedAnswerDelay : 0)) return false;
  // The no-response form switches the transport right after the send and reads nothing.
  if (no_response) return SetTransportBaudrate(bit_rate);

  CLINTransportSequence* sequence = transport_->CreateSequence(kZORSequenceTag, false);
  if (sequence == nullptr) return ReportError(kBus, kCantCreateSequence), false;
  // baud_first with switch_in_sequence switches the rate and then waits; baud_first alone waits
  // and reads the answer at the old rate; otherwise the sequence waits, then switches, and reads
  // at the new rate.
  if (baud_first) {
    if (switch_in_sequence) sequence->AddBaud(bit_rate);
    sequence->AddDelay(kSpeedAnswerDelay);
  } else {
    sequence->AddDelay(kSpeedAnswerDelay);
    sequence->AddBaud(bit_rate);
  }
  sequence->AddSetDataStepFailTarget(kTolerantReasons, FTCM_SET, nullptr);
  CLINTransportSequenceLabel* label = sequence->CreateLabel("");
  sequence->PlaceLabel(label);
  sequence->AddLINHeader(kLINSlaveResponseId, kLINFrameSize, LIN_CRC_CLASSIC);

  const int32_t state = RunOwnSequence(sequence);
  uint8_t frame[kLINFrameSize] = {};
  bool complete = false;
  if (state == TSS_SUCCESS) {
    auto* header = dynamic_cast<CLINTransportSequenceStep_LINMsg*>(sequence->GetLabelStep(label));
    if (header != nullptr) {
      COSALock lock(header->GetLock());
      // The fail target lets a bad checksum through so that the run goes on at the new rate; an
      // answer that fails it is still no answer.
      complete = header->GetRxDataFill() == kLINFrameSize &&
                 CheckLINChecksum(header->GetRxBuffer(), header->rx_fill, LIN_CRC_CLASSIC);
      if (complete) std::memcpy(frame, header->GetRxData(), kLINFrameSize);
    }
  }
  transport_->DeleteSequence(sequence);
  if (!complete) return ReportError(kBus, "LIN interaction has failed while changing baudrate."), false;
  // Byte 3 of the answer frame must be kZORV2CommandDone, or the device refused the switch.
  if (frame[3] != kZORV2CommandDone) return ReportError(kBus, "Changeing baudrate failed."), false;
  // The transport follows only after a confirmed answer, even when the sequence already switched
  // the bus.
  return SetTransportBaudrate(bit_rate);
}

// bit_rate must lie in 1..0xFFFFFF. When answer_at_old_rate is false the sequence switches before
// fetching the answer.
bool CZORBackendV2::SetCurrentSpeed(uint16_t nad, int32_t bit_rate, bool answer_at_old_rate, int32_t no_response) {
  if (!pdu_) return ReportError(kBus, kMissingPduTransport), false;
  if (NadOutOfRange(nad)) return ReportError(kArgument, "NAD out of range for set current speed method."), false;
  if (nad == kZORBroadcastNAD && no_response != 1)
    return ReportError(kArgument, "Broadcast set current speed requires response flag to be set."), false;
  // The request carries 24 bits: a rate that does not fit is refused, not cut; 0 is no rate.
  if (bit_rate <= 0 || bit_rate > 0xFFFFFF)
    return ReportError(kArgument, "Baudrate value out of range for set current speed method."), false;
  const uint32_t rate = static_cast<uint32_t>(bit_rate);
  return SwitchSpeed(nad, ZORV2SetCurrentSpeedRequest(no_response == 1, rate), rate, true, !answer_at_old_rate,
                     no_response);
}

bool CZORBackendV2::SetConfigAndBaudrate(uint16_t nad, const std::vector<uint8_t>& record, int32_t bit_rate,
                                         uint64_t response_wait, int32_t no_response) {
  (void)response_wait;
  if (!pdu_) return ReportError(kBus, kMissingPduTransport), false;
  // Reuses the set config texts for the NAD, broadcast and missing-data reports.
  if (NadOutOfRange(nad)) return ReportError(kArgument, "%s", kSetConfigTexts[0]), false;
  if (nad == kZORBroadcastNAD && no_response != 1) return ReportError(kArgument, "%s", kSetConfigTexts[1]), false;
  if (record.empty()) return ReportError(kArgument, "%s", kSetConfigTexts[2]), false;
  // The transport follows this rate; one it cannot run at is refused before the record goes out.
  if (bit_rate <= 0) return ReportError(kArgument, "Baudrate value out of range in set config method."), false;
  std::vector<uint8_t> parameters;
  parameters.reserve(1 + record.size());
  // A fixed tag of 0x01 goes before the record; the rest of the request is laid out as in
  // WriteRecord.
  parameters.push_back(0x01);
  parameters.insert(parameters.end(), record.begin(), record.end());
  return SwitchSpeed(nad, ZORV2Request(ZORV2_SET_CONF, no_response == 1, parameters), static_cast<uint32_t>(bit_rate),
                     false, true, no_response);
}

// ---- Auto-addressing ----------------------------------------------------------------------------

bool CZORBackendV2::AutoAddress(uint16_t start_nad, uint16_t end_nad, const uint8_t* key, uint8_t service_id,
                                uint8_t method_id, CZORProgressIndicator* parent) {
  // The key is broadcast first without an answer, so a failed key send ends the operation before
  // any position detection frames.
  if (transport_ == nullptr) return ReportError(kBus, kMissingTransport), false;
  if (NadNotAddressable(start_nad)) return ReportError(kArgument, "Start NAD out of range for auto adressing."), false;
  if (NadNotAddressable(end_nad)) return ReportError(kArgument, "End NAD out of range for auto adressing."), false;
  // For example, start 0x10 and end 0x12 give three rounds, offering 0x10, 0x11 and 0x12.
  if (end_nad < start_nad) return ReportError(kArgument, "End NAD lower than start NAD."), false;
  if (!SetKey(kZORBroadcastNAD, key, 1)) return false;

  CLINTransportSequence* sequence = transport_->CreateSequence(kZORSequenceTag, false);
  if (sequence == nullptr) return ReportError(kBus, kCantCreateSequence), false;
  // A child of `parent`, starting at 0.0 and set to 1.0 on every path that ran the sequence.
  CZORProgressIndicator progress(parent, 0.0);

  LINTpFrame frames[5];
  // Five frames with steps 0 to 4: 0 and 1 open the detection, 2 is sent once per NAD, and 3 and 4
  // close it.
  for (uint8_t step = 0; step < 5; ++step) frames[step] = ZORSnpdFrame(service_id, step, method_id, 0x00);
  // The variable the sequence counts with, starting at start_nad. It is also read by the poll loop
  // below for progress.
  CLINTransportSequenceVar* nad = sequence->CreateVariable(1, start_nad, 1, "");
  CLINTransportSequenceLabel* loop = sequence->CreateLabel("");
  CLINTransportSequenceLabel* assign = sequence->CreateLabel("");
  const auto frame = [&](int index) {
    sequence->AddLINFrame(kLINMasterRequestId, frames[index].data(), kLINFrameSize, LIN_CRC_CLASSIC);
  };
  sequence->AddDelay(10000);
  frame(0);
  sequence->AddDelay(10000);
  frame(1);
  sequence->AddDelay(20000);
  sequence->PlaceLabel(loop);
  sequence->AddDelay(20000);
  // Transmit byte 9 of the assign frame is its data byte 7: the NAD offered in this round.
  sequence->AddDataWrite(assign, 9, nad, 8, 0, false);
  sequence->PlaceLabel(assign);
  frame(2);
  sequence->AddDelay(50000);
  // Increments after the assign frame, so the comparison below sees the next NAD.
  sequence->AddOpVarConst(nad, nad, VOP_ADD, 1);
  sequence->AddSyncPoint();
  // Loops while the NAD is at most end_nad. In the 0x10..0x12 example the loop leaves once the
  // variable reaches 0x13.
  sequence->AddIfElseVarConst(nad, VC_LESS_EQUAL, end_nad, loop, nullptr);
  frame(3);
  sequence->AddDelay(200000);
  frame(4);
  sequence->AddDelay(50000);

  transport_->StartSequence(sequence);
  bool stopped = false;
  while (sequence->IsQueued()) {
    // Bounded like every wait on a sequence: a closed transport or a stop request ends it.
    if (!transport_->IsOpen() && transport_->RemoveQueuedSequence(sequence)) break;
    if (stop_ != nullptr && stop_->IsSet()) {
      stopped = true;
      break;
    }
    platform::SleepMilliseconds(kAutoAddressPollMs);
    const int32_t value = nad->GetValue();
    // Progress maps the variable's current value within start_nad..end_nad.
    progress.SetProgressFromRange(static_cast<uint32_t>(value), end_nad, start_nad);
  }
  int32_t state = sequence->GetState();
  // After a stop the state comes from the PDU transport's TakeBack rather than from the sequence
  // itself.
  if (stopped) state = pdu_->TakeBack(sequence);
  progress.SetProgress(1.0);
  transport_->DeleteSequence(sequence);
  // A stop is always reported as a failure, even when the state taken back is success.
  if (state != TSS_SUCCESS || stopped) {
    ReportError(kBus, "LIN interaction has failed while performing auto adressing.");
    return false;
  }
  return true;
}
