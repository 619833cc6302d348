/*
 * Drives a QX LIN adapter through the NUV library on behalf of the sequence engine. Open opens the
 * serial port, configures the bus rate and starts the engine once. From then on the engine's
 * worker calls the adapter methods for each step. Each request resets the answer slot of its kind,
 * sends the command, and blocks in WaitAnswer until the library's callback fills that slot, the
 * engine or link stops, or 3000 ms pass. Data steps are split into header-only requests and full
 * master frames. The adapter's answer is then turned back into the receive buffer and fill count
 * the runner expects.
 */
#include "lin/transport/qx/qx_transport.h"

#include <algorithm>
#include <cstdarg>
#include <string>
#include <vector>

#include "foundation/text.h"
#include "platform/clock.h"
#include "platform/serial_port.h"

// ---- Configuration -----------------------------------------------------------------------------

namespace {

// Parsing failure gives false; otherwise both bounds are inclusive, so for 2400..115200 "2400" and
// "115200" pass and "2399" fails.
bool IsWholeNumberIn(const std::string& text, uint32_t low, uint32_t high) {
  uint32_t value = 0;
  return ParseULong(text, &value, 0) && value >= low && value <= high;
}

// Inverted eight-bit sum with carry wrap-around over bytes first..last of the frame (none when
// last < first).
uint8_t ChecksumOver(const std::vector<uint8_t>& frame, size_t first, size_t last) {
  // Example: bytes 0xF0 and 0x20 sum to 0x110, which wraps to 0x11, and the result is ~0x11 =
  // 0xEE. The size test keeps a last index past the end from reading out of range.
  uint32_t sum = 0;
  for (size_t i = first; i <= last && i < frame.size(); ++i) {
    sum += frame[i];
    // Subtracting 0xFF folds the carry back into the low byte; one subtraction suffices because
    // each addition adds at most 0xFF.
    if (sum > 0xFF) sum -= 0xFF;
  }
  return static_cast<uint8_t>(~sum);
}

// Inclusive break-length range that CheckSequence accepts for DATA steps, in bit times.
constexpr uint32_t kMinBreak = 13;
constexpr uint32_t kMaxBreak = 16;
constexpr uint32_t kMaxFrameBytes = 69;  // sync, identifier, 66 data bytes, checksum

}  // namespace

// "PowerPulse" is given in milliseconds; the transport constructor multiplies it by 1000, so the
// default 328 gives 328000 us.
CLINQXMasterTransportConfig::CLINQXMasterTransportConfig(const std::string& type_name) : CLINTransportConfig(type_name) {
  DefineParameter("Port", kLINConfigKindFree, 1, "\\\\.\\COM1");
  DefineParameter("InitBaud", kLINConfigKindFree, 2, "19200");
  DefineParameter("PowerPulse", kLINConfigKindFree, 4, "328");
}

bool CLINQXMasterTransportConfig::GetChoices(const std::string& name, std::set<std::string>& choices) {
  choices.clear();
  if (name == "Port") {
    // The port choices are rebuilt from the system list on each call, and choices was cleared
    // above, so no stale entry survives.
    for (const std::string& port : platform::ListSerialPorts()) choices.insert(port);
    return true;
  }
  return CLINTransportConfig::GetChoices(name, choices);
}

bool CLINQXMasterTransportConfig::Validate(const std::string& name, const std::string& value) {
  // Only these two names get a range check here; every other name, "Port" included, goes to the
  // base rule.
  if (name == "PowerPulse") return IsWholeNumberIn(value, 1, 100000);
  if (name == "InitBaud") return IsWholeNumberIn(value, 2400, 115200);
  return CLINTransportConfig::Validate(name, value);
}

// ---- Transport ---------------------------------------------------------------------------------

CLINQXMasterTransport::CLINQXMasterTransport(CLINTransportConfig* config, COSAReporter* parent)
    : CLINTransport(config, parent) {
  // The default rate is used when there is no configuration or when "InitBaud" cannot be read as a
  // number.
  uint32_t baud = kLINDefaultBaudrate;
  if (config != nullptr) {
    port_name_ = config->GetParameter("Port");
    uint32_t pulse_ms = 0;
    // A missing or unreadable "PowerPulse" falls back to 328000 us; otherwise 50 ms becomes 50000
    // us.
    power_pulse_duration_ =
        config->GetParameterULong("PowerPulse", &pulse_ms) ? uint64_t{pulse_ms} * 1000 : kDefaultPowerPulseUs;
    if (!config->GetParameterULong("InitBaud", &baud)) baud = kLINDefaultBaudrate;
  }
  // The engine gets this object twice: as the reporting transport, and through the private base as
  // the adapter whose methods run the steps.
  CLINSequenceAdapter* adapter = this;
  engine_ = std::make_unique<CLINSequenceEngine>(
      this, adapter,
      CLINSequenceEngine::Texts{"QXMaster thread didn't terminate on time.", "Logging thread didn't terminate on time."});
  // Going through the overrides keeps the base in step with this adapter. The pulse duration
  // passes because it equals the one already held, and 16 is the only break length the override
  // accepts.
  SetPowerPulseDuration(power_pulse_duration_);
  SetBaudrate(baud);
  SetBreakLength(16);
  library_ = std::make_unique<CNUVComLib>(this);
  // The callbacks carry this object as a plain integer; each static trampoline casts it back and
  // ignores a zero value.
  const auto self = reinterpret_cast<uintptr_t>(this);
  library_->SetLinConfigCallback(&CLINQXMasterTransport::OnConfigAnswer, self);
  library_->SetLinTransmitCallback(&CLINQXMasterTransport::OnTransmitAnswer, self);
  library_->SetLinReceiveCallback(&CLINQXMasterTransport::OnReceiveAnswer, self);
  library_->SetPowerCallback(&CLINQXMasterTransport::OnPowerAnswer, self);
}

CLINQXMasterTransport::~CLINQXMasterTransport() {
  // Close stops the worker before the engine is destroyed. The engine is released before the
  // library whose callbacks and stop event it waits on.
  Close();
  engine_.reset();
  library_.reset();
}

bool CLINQXMasterTransport::Open() {
  // Refusing a second Open keeps an open port from being reopened under a running worker.
  if (library_->IsOpen()) {
    ReportError(kLINReportRefused, "Port already open.");
    return false;
  }
  // The stop request of a Close stays: a closed transport is not opened again.
  if (engine_->IsStopped()) {
    ReportError(kLINReportRefused, "Can't open transport due to failed initialization of object.");
    return false;
  }
  if (!library_->Open(port_name_)) {
    ReportError(kLINReportRefused, "Can't open transport.");
    return false;
  }
  // The configuration exchange needs the library's processing thread, so it runs only after the
  // port is open.
  if (!ConfigureAdapter(GetBaudrate())) {
    // A transport whose Open failed is closed: nothing keeps the port.
    library_->Close();
    return false;
  }
  // After a failed link the worker still runs: opening the link again is enough.
  if (!engine_started_) {
    // A failed start goes through Close, which also stops the engine and closes the port.
    if (!engine_->Start()) {
      Close();
      return false;
    }
    engine_started_ = true;
  }
  return true;
}

bool CLINQXMasterTransport::Close() {
  CancelSequences();
  CancelVarChanges();
  ClearLog();
  // The engine stop and the library close are both attempted, even when the first fails; the
  // result is false if either fails.
  bool ok = engine_ == nullptr || engine_->Stop();
  if (library_ != nullptr && !library_->Close()) {
    ReportError(kLINReportRefused, "Can't close transport.");
    ok = false;
  }
  return ok;
}

// The library's state is the truth here; the engine's running state is not consulted.
bool CLINQXMasterTransport::IsOpen() { return library_ != nullptr && library_->IsOpen(); }

bool CLINQXMasterTransport::SetPowerPulseDuration(uint64_t duration_us) {
  // Only the duration already held is accepted, so this cannot change the pulse length, which is
  // fixed at construction.
  if (duration_us != GetPowerPulseDuration()) return false;
  return CLINTransport::SetPowerPulseDuration(duration_us);
}

bool CLINQXMasterTransport::SetBaudrate(uint32_t baud) {
  // Any rate is recorded in the base; the adapter itself is set only through ConfigureAdapter.
  CLINTransport::SetBaudrate(baud);
  return true;
}

bool CLINQXMasterTransport::SetBreakLength(uint32_t bits) {
  // The adapter makes a fixed 16-bit break, so only that length is accepted.
  if (bits != 16) return false;
  return CLINTransport::SetBreakLength(bits);
}

bool CLINQXMasterTransport::AbortSequence(uint32_t tag, uint32_t abort_value) {
  // Queued sequences go first, so the engine cannot pick one of them up after the running one is
  // flagged.
  RemoveQueuedSequences(tag);
  engine_->AbortSequence(tag, abort_value);
  return false;
}

bool CLINQXMasterTransport::OnSequenceQueued() { return engine_->SignalSequenceQueued(); }

void CLINQXMasterTransport::ClearLogQueue() { engine_->ClearLogQueue(); }

uint8_t CLINQXMasterTransport::FrameIdFromPID(uint8_t pid) {
  // Linear search over all 64 frame ids; a byte with wrong parity bits matches none and yields
  // 0xFF.
  for (uint32_t id = 0; id < 64; ++id) {
    if (GetProtectedIdentifier(id) == pid) return static_cast<uint8_t>(id);
  }
  return 0xFF;
}

// ---- Answers -----------------------------------------------------------------------------------

platform::Event* CLINQXMasterTransport::AnswerEvent(Answer kind) {
  // Any kind not listed, kPowerAnswer included, maps to the power event.
  switch (kind) {
    case kConfigAnswer: return &config_answer_;
    case kTransmitAnswer: return &transmit_answer_;
    case kReceiveAnswer: return &receive_answer_;
    default: return &power_answer_;
  }
}

void CLINQXMasterTransport::ResetAnswer(Answer kind) {
  // Clearing the event and the record together under the lock keeps a callback from landing
  // between the two.
  std::lock_guard<std::mutex> lock(answer_mutex_);
  AnswerEvent(kind)->Reset();
  last_answer_[kind] = NUVRecord{};
}

CLINQXMasterTransport::Wait CLINQXMasterTransport::WaitAnswer(Answer kind, NUVRecord* answer) {
  // The order of the three events fixes the meaning of the returned index: 0 is the engine stop, 1
  // the answer, 2 the library stop, and a negative value the timeout.
  const int index = platform::WaitAny({&engine_->GetStopEvent(), AnswerEvent(kind), &library_->GetStopEvent()},
                                      kAnswerTimeoutMs);
  if (index == 0) return Wait::kStopped;
  if (index == 2) return Wait::kLinkLost;
  if (index < 0) return Wait::kTimeout;
  // The event was auto-reset by the wait; the record is copied under the lock because the callback
  // thread writes it.
  std::lock_guard<std::mutex> lock(answer_mutex_);
  *answer = last_answer_[kind];
  return Wait::kAnswered;
}

void CLINQXMasterTransport::OnAnswer(Answer kind, const NUVRecord* record) {
  std::lock_guard<std::mutex> lock(answer_mutex_);
  // The record is stored before the event is set, so a woken waiter always finds it.
  last_answer_[kind] = *record;
  AnswerEvent(kind)->Set();
}

void CLINQXMasterTransport::OnConfigAnswer(const NUVRecord* record, uintptr_t user) {
  // Each trampoline only selects the answer kind; the four differ in nothing else.
  if (user != 0) reinterpret_cast<CLINQXMasterTransport*>(user)->OnAnswer(kConfigAnswer, record);
}
void CLINQXMasterTransport::OnTransmitAnswer(const NUVRecord* record, uintptr_t user) {
  if (user != 0) reinterpret_cast<CLINQXMasterTransport*>(user)->OnAnswer(kTransmitAnswer, record);
}
void CLINQXMasterTransport::OnReceiveAnswer(const NUVRecord* record, uintptr_t user) {
  if (user != 0) reinterpret_cast<CLINQXMasterTransport*>(user)->OnAnswer(kReceiveAnswer, record);
}
void CLINQXMasterTransport::OnPowerAnswer(const NUVRecord* record, uintptr_t user) {
  if (user != 0) reinterpret_cast<CLINQXMasterTransport*>(user)->OnAnswer(kPowerAnswer, record);
}

bool CLINQXMasterTransport::ConfigureAdapter(uint32_t baud) {
  // Resetting before sending drops any earlier configuration answer, so only the answer to this
  // request ends the wait.
  ResetAnswer(kConfigAnswer);
  if (!library_->SendLinConfig(0, baud)) {
    ReportError(kLINReportRefused, "Can't config transport.");
    return false;
  }
  NUVRecord answer;
  // The answer's contents are not read; its arrival alone counts as success.
  switch (WaitAnswer(kConfigAnswer, &answer)) {
    case Wait::kAnswered:
      return true;
    case Wait::kTimeout:
      ReportError(kLINReportInternal, "LIN config timeout.");
      return false;
    case Wait::kLinkLost:
      ReportError(kLINReportRefused, "Can't config transport.");
      return false;
    case Wait::kStopped:
      return false;
  }
  return false;
}

// ---- Sequence steps on the adapter -------------------------------------------------------------

bool CLINQXMasterTransport::CheckSequence(CLINTransportSequence* sequence) {
  // The sequence lock is held for the whole check and each DATA step's lock is taken inside it,
  // always in that order.
  COSALock lock(sequence->GetLock());
  const int32_t count = sequence->GetStepCount();
  const auto text = [](uint64_t value) { return std::to_string(value); };
  for (int32_t index = 0; index < count; ++index) {
    CLINTransportSequenceStep* step = sequence->GetStep(index);
    if (step == nullptr) continue;
    // Power pulses are only warned about; other non-DATA steps are skipped unchecked.
    if (auto* pulse = dynamic_cast<CLINTransportSequenceStep_PowerPulse*>(step)) {
      if (pulse->duration != kPowerPulseTransportDefault && pulse->duration < kDefaultPowerPulseUs) {
        // Reported only: the step runs with its own duration.
        ReportWarning(kLINReportSequenceCheck, "PowerPulse-Step #%i specifies an unsupported duration of %s us. Using default duration of %s us instead.",
                      static_cast<int>(index), text(pulse->duration).c_str(), "328000");
      }
      continue;
    }
    // The type test comes first, so the cast is tried only on steps that claim to be DATA.
    auto* data = step->GetType() == TSST_DATA ? dynamic_cast<CLINTransportSequenceStep_Data*>(step) : nullptr;
    if (data == nullptr) continue;
    COSALock step_lock(step->GetLock());
    const uint32_t tx_len = data->GetTxLength();
    const uint32_t rx_len = data->GetRxLength();
    // The first failing DATA step ends the check with false; later steps are not examined.
    if (data->break_len < kMinBreak || data->break_len > kMaxBreak) {
      ReportError(kLINReportSequenceCheck, "Break length specifies an unsupported length of %s bit times. Using default length between %s bit times and %s bit times instead.",
                  text(data->break_len).c_str(), "13", "16");
      return false;
    }
    if (data->check_crc == LIN_CRC_NONE) {
      ReportError(kLINReportSequenceCheck, "Disabled CRC check is not supported. Enable CRC check.");
      return false;
    }
    static const char kTxLength[] =
        "Tx length specifies an unsupported length of %s bytes. Using default length between %s bytes and %s bytes instead.";
    // Expecting more bytes than are sent marks a request, where the slave sends the response. The
    // header is sync and identifier, so at least 2 bytes are sent.
    if (tx_len < rx_len) {
      if (tx_len < 2) {
        ReportError(kLINReportSequenceCheck, kTxLength, text(tx_len).c_str(), "2", "69");
        return false;
      }
      if (rx_len > kMaxFrameBytes) {
        ReportError(kLINReportSequenceCheck, kTxLength, text(rx_len).c_str(), "2", "69");
        return false;
      }
    } else {
      // Otherwise a master frame: sync, identifier, at least one data byte and the checksum place
      // need 3 bytes, and the receive side must cover at least the sync, identifier and checksum.
      if (data->gen_crc == LIN_CRC_NONE) {
        ReportError(kLINReportSequenceCheck, "Disabled CRC generating  is not supported. Enable CRC generating.");
        return false;
      }
      if (tx_len < 3 || rx_len > kMaxFrameBytes) {
        ReportError(kLINReportSequenceCheck, kTxLength, text(tx_len < 3 ? tx_len : rx_len).c_str(), "2", "69");
        return false;
      }
      if (rx_len < 3) {
        ReportError(kLINReportSequenceCheck, "Rx length specifies an unsupported length of %s bytes. Using default length between %s bytes and %s bytes instead.",
                    text(rx_len).c_str(), "3", "69");
        return false;
      }
    }
    // The first byte sent must be the LIN sync byte.
    if (tx_len > 0 && data->GetTxBuffer()[0] != 0x55) {
      ReportError(kLINReportSequenceCheck, "The sync byte is incorrect.");
      return false;
    }
  }
  return true;
}

void CLINQXMasterTransport::ConfigureRun(uint32_t baud) { ConfigureAdapter(baud); }

bool CLINQXMasterTransport::DataFailure(CLINSequenceRunner& runner, CLINTransportSequenceStep_Data* step, int32_t reason,
                                        TransportSequenceState state, const char* format, ...) {
  // A redirect set by a fail-target step wins: the runner continues at the target and nothing is
  // reported.
  if (runner.RedirectFailure(reason, step->GetIndex())) return true;
  va_list args;
  va_start(args, format);
  ReportV(RT_ERROR, 0, 2, format, args);
  va_end(args);
  runner.SetState(state);
  return false;
}

bool CLINQXMasterTransport::Failed(CLINSequenceRunner& runner, int code, const char* text) {
  ReportError(code, "%s", text);
  runner.SetState(TSS_TRANSFAILED);
  return false;
}

bool CLINQXMasterTransport::TransferData(CLINSequenceRunner& runner, CLINTransportSequenceStep_Data* step,
                                         CLINSequenceDataStepInfo* info) {
  // Same rule as the check: fewer bytes sent than expected is a slave request, anything else a
  // master frame.
  if (info->tx.size() < info->rx.size()) return Request(runner, step, info);
  return MasterFrame(runner, step, info);
}

bool CLINQXMasterTransport::Request(CLINSequenceRunner& runner, CLINTransportSequenceStep_Data* step,
                                    CLINSequenceDataStepInfo* info) {
  const auto tx_len = static_cast<uint32_t>(info->tx.size());
  const auto rx_len = static_cast<uint32_t>(info->rx.size());
  // Sync, identifier and checksum are not data: rx_len 5 asks the adapter for 2 data bytes.
  // CheckSequence guarantees rx_len >= 3 here.
  const uint32_t n = rx_len - 3;
  // The response is fetched with the checksum kind it is checked against.
  const bool classic = step->check_crc != LIN_CRC_EXT;
  ResetAnswer(kReceiveAnswer);
  // The adapter takes the frame id, not the protected identifier, so the parity bits are stripped
  // via FrameIdFromPID.
  if (!library_->RequestLinFrame(FrameIdFromPID(info->tx[1]), n, classic)) {
    return Failed(runner, 2, "LIN receive has failed.");
  }
  NUVRecord answer;
  switch (WaitAnswer(kReceiveAnswer, &answer)) {
    case Wait::kAnswered: break;
    case Wait::kStopped: return runner.Aborted();
    case Wait::kTimeout: return Failed(runner, 5, "LIN receive timeout.");
    case Wait::kLinkLost: return Failed(runner, 2, "LIN receive has failed.");
  }
  // Fields 0..2 carry the missing count, the data count and the frame id; an answer without them
  // is treated as a failed receive.
  if (answer.fields.size() < 3) return Failed(runner, 2, "LIN receive has failed.");
  const uint32_t missing = answer.fields[0] & 0x0F;
  const uint32_t count = answer.fields[1];
  // A count beyond the data the answer carries is a broken answer, never read past.
  if (count > answer.bytes.size()) return Failed(runner, 2, "LIN receive has failed.");
  // At most n bytes are copied even when the adapter reports more, so the checksum place at the
  // end is never overwritten.
  const uint32_t m = std::min(n, count);
  info->rx[0] = 0x55;
  // The identifier byte is rebuilt from the frame id the adapter returns, with its parity bits
  // added again.
  info->rx[1] = GetProtectedIdentifier(answer.fields[2]);
  std::copy_n(answer.bytes.begin(), m, info->rx.begin() + 2);
  // The adapter does not deliver the checksum: the frame is completed with the one that belongs to it.
  info->rx[rx_len - 1] = ChecksumOver(info->rx, step->check_crc == LIN_CRC_EXT ? 1 : 2, rx_len - 2);
  // Enhanced checksums cover the identifier and the data (indices 1..rx_len-2), classic ones the
  // data only. For rx_len 5 that is 1..3 or 2..3.
  info->results_pending = true;
  // Example: rx_len 5 with count 1 gives rx_fill 4; with count 2 it gives 5.
  info->rx_fill = std::min(m + 3, rx_len);
  // Enough data arrived when count + 3 reaches rx_len. Even then, a non-zero missing nibble
  // reports a short answer.
  if (count + 3 >= rx_len) {
    if (missing != 0) {
      // Example: rx_len 8 and missing 2 give rx_fill 6; a missing count above rx_len leaves the
      // fill at rx_len.
      info->rx_fill = missing > rx_len ? rx_len : rx_len - missing;
      return DataFailure(runner, step, DSFR_RX_MISSING, TSS_TIMEOUT, "Received less data than expected. %u<%u",
                         info->rx_fill, rx_len);
    }
  } else if (info->rx_fill <= tx_len) {
    // Example: tx_len 4, rx_len 8 and count 1 give rx_fill 4, equal to tx_len, which counts as no
    // answer data.
    if (info->rx_fill == tx_len) return DataFailure(runner, step, DSFR_RX_FAIL, TSS_TIMEOUT, "Received no answer data.");
    return DataFailure(runner, step, DSFR_RX_FAIL, TSS_TIMEOUT, "Received less data than transmitted. %u<%u",
                       info->rx_fill, tx_len);
  } else {
    return DataFailure(runner, step, DSFR_RX_MISSING, TSS_TIMEOUT, "Received less data than expected. %u<%u",
                       info->rx_fill, rx_len);
  }
  runner.LogBusAction(step, info, 0);
  return runner.Next();
}

bool CLINQXMasterTransport::MasterFrame(CLINSequenceRunner& runner, CLINTransportSequenceStep_Data* step,
                                        CLINSequenceDataStepInfo* info) {
  const auto tx_len = static_cast<uint32_t>(info->tx.size());
  const auto rx_len = static_cast<uint32_t>(info->rx.size());
  // The bytes between the identifier and the checksum place; the adapter adds its own checksum.
  const std::vector<uint8_t> data(info->tx.begin() + 2, info->tx.end() - 1);
  ResetAnswer(kTransmitAnswer);
  // Example: a 5-byte frame (sync, identifier, two data bytes, checksum place) sends the two data
  // bytes. The checksum kind follows gen_crc.
  if (!library_->SendLinFrame(FrameIdFromPID(info->tx[1]), data, step->gen_crc != LIN_CRC_EXT)) {
    return Failed(runner, 2, "LIN transmit has failed.");
  }
  NUVRecord answer;
  switch (WaitAnswer(kTransmitAnswer, &answer)) {
    case Wait::kAnswered: break;
    case Wait::kStopped: return runner.Aborted();
    case Wait::kTimeout: return Failed(runner, 5, "LIN transmit timeout.");
    case Wait::kLinkLost: return Failed(runner, 2, "LIN transmit has failed.");
  }
  // Field 0 is the transmit status and field 1 the count of bytes sent; both are required.
  if (answer.fields.size() < 2) return Failed(runner, 2, "LIN transmit has failed.");
  const uint32_t status = answer.fields[0];
  const uint32_t count = answer.fields[1];
  // With nothing to receive, only the transmit status decides the step.
  if (rx_len != 0) {
    info->results_pending = true;
    if (count > 0) {
      // Example: count 2 and rx_len 5 give rx_fill 5; a count of 0 leaves the fill at 0 and fails
      // the length test below.
      info->rx_fill = std::min(count + 3, rx_len);
      // The adapter reports no echo: the frame as sent stands in for it.
      std::copy_n(info->tx.begin(), rx_len, info->rx.begin());
    } else {
      info->rx_fill = 0;
    }
    if (info->rx_fill < tx_len) {
      return DataFailure(runner, step, DSFR_RX_FAIL, TSS_TIMEOUT, "Received less data than transmitted. %u<%u",
                         info->rx_fill, tx_len);
    }
  }
  // A non-zero status is checked after the length, so a short echo is reported before a transmit
  // timeout.
  if (status != 0) {
    return DataFailure(runner, step, DSFR_TOO_LATE, TSS_ECHOFAILED, "Timeout in LIN transmit");
  }
  runner.LogBusAction(step, info, 0);
  return runner.Next();
}

bool CLINQXMasterTransport::SetPowerState(bool on) {
  ResetAnswer(kPowerAnswer);
  // Only the sending of the request is checked; the power answer is reset but never awaited.
  return library_->SetPower(on ? 1 : 0);
}

bool CLINQXMasterTransport::ExecutePower(CLINSequenceRunner& runner, CLINTransportSequenceStep_Power* step) {
  if (!SetPowerState(step->state)) return Failed(runner, 2, "Set power control has failed.");
  return runner.Next();
}

bool CLINQXMasterTransport::ExecutePowerPulse(CLINSequenceRunner& runner, CLINTransportSequenceStep_PowerPulse* step) {
  // The transport default stands for the duration read at construction.
  const uint64_t duration = step->duration == kPowerPulseTransportDefault ? power_pulse_duration_ : step->duration;
  if (!SetPowerState(false)) return Failed(runner, 2, "Set power control has failed.");
  // The sleep is in whole milliseconds rounded up by one: 328000 us gives 329 ms. A false result
  // means the sleep was cut short by a stop.
  const bool slept = runner.SleepMilliseconds(duration / 1000 + 1);
  // Also after a stop request: the devices are not left without power.
  if (!SetPowerState(true)) {
    // An interrupted sleep takes precedence, so a stop is reported as an abort, not as a power
    // failure.
    if (!slept) return runner.Aborted();
    return Failed(runner, 2, "Set power control has failed.");
  }
  if (!slept) return runner.Aborted();
  return runner.Next();
}

bool CLINQXMasterTransport::ExecuteBaud(CLINSequenceRunner& runner, CLINTransportSequenceStep_Baud* step) {
  // ConfigureAdapter has already reported timeouts and refusals; a stop request during its wait
  // turns the failure into an abort instead.
  if (ConfigureAdapter(step->baud)) return runner.Next();
  if (runner.IsStopRequested()) return runner.Aborted();
  runner.SetState(TSS_TRANSFAILED);
  return false;
}
