/*
 * Drives a LIN box through a serial port. The configuration class defines the port, the initial
 * rate, the break mode, the power mode and the pulse length. The transport reads these once in its
 * constructor and builds a CLINSequenceEngine with itself as the adapter. Open prepares the port
 * and then starts the engine. Close cancels the queues, stops the engine and only then closes the
 * port. The step methods each take a CLINSequenceRunner. They end with runner.Next() on success,
 * runner.Aborted() on a stop, or a final state and false. Power is switched by pulsing DTR and
 * followed through CTS. A break is either an RTS pulse with a two-byte prefix or a real line
 * break.
 */
#include "lin/transport/trb/trb_transport.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <string>
#include <vector>

#include "foundation/text.h"
#include "platform/clock.h"
#include "platform/error.h"

// ---- Configuration -----------------------------------------------------------------------------

namespace {

// Both bounds are inclusive, and text that does not parse fails before the range check.
bool IsWholeNumberIn(const std::string& text, uint32_t low, uint32_t high) {
  uint32_t value = 0;
  return ParseULong(text, &value, 0) && value >= low && value <= high;
}

}  // namespace

CLINSerialTransportConfig::CLINSerialTransportConfig(const std::string& type_name) : CLINTransportConfig(type_name) {
  DefineParameter("Port", kLINConfigKindFree, 1, "\\\\.\\COM1");
  DefineParameter("InitBaud", kLINConfigKindFree, 2, "19200");
  DefineParameter("BreakMode", kLINConfigKindChoice, 2, "TRB");
  DefineParameter("PowerMode", kLINConfigKindChoice, 2, "TRB");
  // The value is in milliseconds; the constructor multiplies it by 1000, so the default of 328
  // becomes 328000 us.
  DefineParameter("PowerPulse", kLINConfigKindFree, 4, "328");
}

bool CLINSerialTransportConfig::GetChoices(const std::string& name, std::set<std::string>& choices) {
  // The set is cleared first, so a name handled by the base comes back empty with false.
  choices.clear();
  if (name == "Port") {
    // Device paths as this system names them; OpenSerialPort takes them as they are.
    for (const std::string& port : platform::ListSerialPorts()) choices.insert(port);
    return true;
  }
  if (name == "BreakMode") {
    choices = {"TRB", "COM"};
    return true;
  }
  if (name == "PowerMode") {
    choices = {"TRB", "OFF"};
    return true;
  }
  return CLINTransportConfig::GetChoices(name, choices);
}

bool CLINSerialTransportConfig::Validate(const std::string& name, const std::string& value) {
  // These two are free parameters, yet they are range-checked here, so an InitBaud of "1200" is
  // refused. Every other name falls to the base, where BreakMode and PowerMode must match the
  // lists above.
  if (name == "PowerPulse") return IsWholeNumberIn(value, 1, 100000);
  if (name == "InitBaud") return IsWholeNumberIn(value, 2400, 115200);
  return CLINTransportConfig::Validate(name, value);
}

// ---- Transport ---------------------------------------------------------------------------------

CLINSerialTransport::CLINSerialTransport(CLINTransportConfig* config, COSAReporter* parent)
    : CLINTransport(config, parent) {
  // A null configuration leaves the default rate, an empty port name, and the members' own initial
  // modes and pulse length.
  uint32_t baud = kLINDefaultBaudrate;
  if (config != nullptr) {
    port_name_ = config->GetParameter("Port");
    // DefineParameter does not validate, so any value other than "COM" selects TRB, and any value
    // other than "OFF" selects TRB power.
    break_mode_ = config->GetParameter("BreakMode") == "COM" ? kBreakModeCOM : kBreakModeTRB;
    power_mode_ = config->GetParameter("PowerMode") == "OFF" ? kPowerModeOFF : kPowerModeTRB;
    uint32_t pulse_ms = 0;
    // The value is widened before multiplying. A value that does not parse falls back to
    // kBoxPowerOffUs.
    power_pulse_duration_ = config->GetParameterULong("PowerPulse", &pulse_ms) ? uint64_t{pulse_ms} * 1000 : kBoxPowerOffUs;
    // The default is restored because a failed parse is not relied on to leave baud unchanged.
    if (!config->GetParameterULong("InitBaud", &baud)) baud = kLINDefaultBaudrate;
  }
  CLINSequenceAdapter* adapter = this;
  engine_ = std::make_unique<CLINSequenceEngine>(
      this, adapter, CLINSequenceEngine::Texts{"Serial thread didn't terminate on time.", "Logging thread didn't terminate on time."});
  // These calls go through the overrides below. The pulse is stored only when it equals
  // GetPowerPulseDuration(), and the break length only when it is 16.
  SetPowerPulseDuration(power_pulse_duration_);
  SetBaudrate(baud);
  SetBreakLength(16);
}

CLINSerialTransport::~CLINSerialTransport() {
  // The engine is stopped by Close before it is destroyed, and all of this happens before the base
  // destructor runs.
  Close();
  engine_.reset();
}

bool CLINSerialTransport::Open() {
  if (port_ != nullptr) {
    ReportError(kLINReportRefused, "Port already open.");
    return false;
  }
  // The stop request of a Close stays: a closed transport would open without a worker and keep
  // every sequence queued for ever, so it refuses like one that could not be set up.
  if (engine_ == nullptr || engine_->IsStopped()) {
    ReportError(kLINReportRefused, "Can't open transport due to failed initialization of object.");
    return false;
  }
  port_ = platform::OpenSerialPort(port_name_);
  if (port_ == nullptr) {
    // ReportWinError reports the last system error, which is left by the failed open.
    ReportWinError(kLINReportSystemCall);
    return false;
  }
  // GetBaudrate is the rate stored through SetBaudrate, which is InitBaud at construction or
  // whatever was set later.
  if (!ConfigurePort(GetBaudrate())) {
    // A transport whose Open failed is closed: nothing keeps the device.
    port_->Close();
    port_.reset();
    return false;
  }
  // Both control lines start low, so the first DTR or RTS pulse of a step begins from a known
  // level.
  port_->SetDtr(false);
  port_->SetRts(false);
  if (!SettleUnlessCancelled(kSettleMs)) {  // the box settles after the line changes
    port_->Close();
    port_.reset();
    return false;
  }
  port_->Purge(platform::kPurgeTx);
  port_->Purge(platform::kPurgeRx);
  port_->Purge(platform::kPurgeTx);
  port_->Purge(platform::kPurgeRx);
  // open_ is set before the worker starts. If the start fails, Close clears open_ again and
  // cancels whatever was queued.
  open_.store(true);
  if (!engine_->Start()) {
    Close();
    return false;
  }
  return true;
}

bool CLINSerialTransport::Close() {
  // The queues are emptied first so that queued sequences and changes are notified. The engine
  // stops before the port closes because the worker may still be using the port.
  CancelSequences();
  CancelVarChanges();
  ClearLog();
  // A missing engine counts as a successful stop. A failed stop or a failed port close makes the
  // result false, but both steps are still done and open_ is always cleared.
  bool ok = engine_ == nullptr || engine_->Stop();
  if (port_ != nullptr) {
    if (!port_->Close()) {
      ReportWinError(kLINReportSystemCall);
      ok = false;
    }
    port_.reset();
  }
  open_.store(false);
  return ok;
}

bool CLINSerialTransport::IsOpen() { return open_.load(); }

bool CLINSerialTransport::IsFeatureSupported(uint32_t code) { return code >= 3 && code <= 8; }

bool CLINSerialTransport::SetPowerPulseDuration(uint64_t duration_us) {
  // Any duration other than the one GetPowerPulseDuration() reports is refused, and the stored
  // value is left as it was.
  if (duration_us != GetPowerPulseDuration()) return false;
  return CLINTransport::SetPowerPulseDuration(duration_us);
}

bool CLINSerialTransport::SetBaudrate(uint32_t baud) {
  // Every rate is accepted. The rate takes effect at the next ConfigurePort call, which happens in
  // Open or ConfigureRun.
  CLINTransport::SetBaudrate(baud);
  return true;
}

bool CLINSerialTransport::SetBreakLength(uint32_t bits) {
  // The box sends only 16-bit breaks, so any other length is refused.
  if (bits != 16) return false;
  return CLINTransport::SetBreakLength(bits);
}

bool CLINSerialTransport::AbortSequence(uint32_t tag, uint32_t abort_value) {
  // Sequences still queued with the tag end as TSS_IGNORED first, and then the engine is asked to
  // flag the running one.
  RemoveQueuedSequences(tag);
  if (engine_ != nullptr) engine_->AbortSequence(tag, abort_value);
  return false;
}

// When this returns false the sequence stays queued, because StartSequence has already queued it.
bool CLINSerialTransport::OnSequenceQueued() { return engine_ != nullptr && engine_->SignalSequenceQueued(); }

void CLINSerialTransport::ClearLogQueue() {
  if (engine_ != nullptr) engine_->ClearLogQueue();
}

// ---- Link primitives ---------------------------------------------------------------------------

bool CLINSerialTransport::ConfigurePort(uint32_t baud) {
  if (port_ == nullptr) {
    // EBADF is set so that the report carries a system error text even though no call failed.
    platform::SetLastError(EBADF);
    ReportWinError(kLINReportSystemCall);
    return false;
  }
  // These read timeouts limit how long Read and ReadAfterLead wait. TransferData treats a
  // successful read with too few bytes as a timeout.
  platform::SerialTimeouts timeouts;
  timeouts.read_interval_ms = 100;
  timeouts.read_total_multiplier_ms = 10;
  timeouts.read_total_constant_ms = 100;
  if (!port_->SetLineSettings(baud) || !port_->SetTimeouts(timeouts)) {
    ReportWinError(kLINReportSystemCall);
    return false;
  }
  return true;
}

bool CLINSerialTransport::PulseDTR() {
  if (port_ == nullptr) return false;
  // DTR goes off, on and off again. The first setting that fails is reported and ends the pulse,
  // leaving DTR where it stood.
  for (const bool on : {false, true, false}) {
    if (!port_->SetDtr(on)) {
      ReportWinError(kLINReportSystemCall);
      return false;
    }
  }
  return true;
}

// The result of either setting is not checked.
void CLINSerialTransport::PulseRTS() {
  if (port_ == nullptr) return;
  port_->SetRts(true);
  port_->SetRts(false);
}

// Only the worker calls this. A false result means the runner's sleep was cut short, and callers
// turn it into runner.Aborted().
bool CLINSerialTransport::Sleep(uint64_t ms) { return engine_->runner().SleepMilliseconds(ms); }

// The status is polled up to polls times, with a 2 ms sleep between polls, so 1000 polls take at
// least 2 s. An interrupted sleep also gives kNotReached.
CLINSerialTransport::CtsWait CLINSerialTransport::WaitForCTS(bool on, uint32_t polls) {
  if (port_ == nullptr) return CtsWait::kNotReached;
  for (uint32_t poll = 0; poll < polls; ++poll) {
    platform::ModemStatus status;
    if (!port_->GetModemStatus(&status)) {
      ReportWinError(kLINReportSystemCall);
      return CtsWait::kFailed;
    }
    if (status.cts == on) return CtsWait::kReached;
    if (!Sleep(2)) return CtsWait::kNotReached;
  }
  return CtsWait::kNotReached;
}

bool CLINSerialTransport::PowerCycle() {
  // After the DTR pulse, CTS should drop and then rise again. If CTS does not follow, the cycle
  // still succeeds; only a failed status read makes it fail.
  return PulseDTR() && WaitForCTS(false, 1000) != CtsWait::kFailed && WaitForCTS(true, 1000) != CtsWait::kFailed;
}

// ---- Sequence steps on the box -----------------------------------------------------------------

bool CLINSerialTransport::CheckSequence(CLINTransportSequence* sequence) {
  // The sequence lock is held while its steps are read, so their durations cannot change during
  // the check.
  COSALock lock(sequence->GetLock());
  const int32_t count = sequence->GetStepCount();
  for (int32_t index = 0; index < count; ++index) {
    auto* pulse = dynamic_cast<CLINTransportSequenceStep_PowerPulse*>(sequence->GetStep(index));
    // This skips non-pulse steps, default-length pulses, and pulses at least as long as the box's
    // own off time. The method only warns, so it returns true in every case.
    if (pulse == nullptr || pulse->duration == kPowerPulseTransportDefault || pulse->duration >= kBoxPowerOffUs) continue;
    // The box cannot switch off for less than its own time; the step runs with its duration anyway.
    const std::string duration = std::to_string(pulse->duration);
    ReportWarning(kLINReportSequenceCheck, "PowerPulse-Step #%i specifies an unsupported duration of %s us. Using default duration of %s us instead.",
                  static_cast<int>(index), duration.c_str(), "328000");
  }
  return true;
}

// The result is ignored because ConfigurePort has already reported any failure.
void CLINSerialTransport::ConfigureRun(uint32_t baud) { ConfigurePort(baud); }

bool CLINSerialTransport::PortFailure(CLINSequenceRunner& runner) {
  // A failure caused by a stop ends the sequence as aborted, with no report.
  if (runner.IsStopRequested()) return runner.Aborted();
  ReportWinError(kLINReportSystemCall);
  runner.SetState(TSS_TRANSFAILED);
  return false;
}

// There is no report here, because PulseDTR and WaitForCTS report their own system failures.
bool CLINSerialTransport::PowerFailure(CLINSequenceRunner& runner) {
  if (runner.IsStopRequested()) return runner.Aborted();
  runner.SetState(TSS_TRANSFAILED);
  return false;
}

bool CLINSerialTransport::DataFailure(CLINSequenceRunner& runner, CLINTransportSequenceStep_Data* step, int32_t reason,
                                      TransportSequenceState state, const char* format, ...) {
  // When the runner takes the failure for this reason and step index, the method returns true. In
  // that case nothing is reported and the state stays as it is.
  if (runner.RedirectFailure(reason, step->GetIndex())) return true;
  va_list args;
  va_start(args, format);
  ReportV(RT_ERROR, 0, 2, format, args);
  va_end(args);
  runner.SetState(state);
  return false;
}

bool CLINSerialTransport::TransferData(CLINSequenceRunner& runner, CLINTransportSequenceStep_Data* step,
                                       CLINSequenceDataStepInfo* info) {
  // Both buffers are emptied before each step, so earlier bytes are not read as this step's replay
  // or echo.
  if (!port_->Purge(platform::kPurgeRx | platform::kPurgeTx)) return PortFailure(runner);
  const auto tx_len = static_cast<uint32_t>(info->tx.size());
  if (step->break_len != 0) {
    // In TRB mode the two-byte prefix is written ahead of the data, right after an RTS pulse. It
    // is written even when there is no data.
    if (break_mode_ == kBreakModeTRB) {
      std::vector<uint8_t> buffer;
      buffer.reserve(2 + tx_len);
      buffer.push_back(0x10);
      buffer.push_back(0x10);
      buffer.insert(buffer.end(), info->tx.begin(), info->tx.end());
      PulseRTS();
      if (!port_->Write(buffer.data(), buffer.size(), nullptr)) return PortFailure(runner);
    } else if (break_mode_ == kBreakModeCOM) {
      // The line is held in break for about 2 ms. The break is released before an interrupted
      // sleep is returned as an abort, so the line is never left in break.
      if (!port_->SetBreak(true)) return PortFailure(runner);
      const bool slept = Sleep(2);
      if (!port_->SetBreak(false)) return PortFailure(runner);
      if (!slept) return runner.Aborted();
      if (tx_len != 0 && !port_->Write(info->tx.data(), tx_len, nullptr)) return PortFailure(runner);
    } else {
      ReportError(kLINReportStepFailed, "Unsupported break mode selected.");
      runner.SetState(TSS_TRANSFAILED);
      return false;
    }
  } else if (tx_len != 0) {
    if (!port_->Write(info->tx.data(), tx_len, nullptr)) return PortFailure(runner);
  }

  // The break replay comes right before the echo: one read takes both, and ends after the first
  // byte when that is no replay, leaving the rest unread as a read of the replay alone would.
  const size_t replay_len = step->break_len != 0 ? 1 : 0;
  const auto rx_len = static_cast<uint32_t>(info->rx.size());
  // A break step that expects 9 bytes reads 10: the replay byte first, then the 9 bytes.
  read_buffer_.resize(replay_len + rx_len);
  size_t received = 0;
  bool read = true;
  if (replay_len != 0) {
    read = port_->ReadAfterLead(0x00, read_buffer_.data(), read_buffer_.size(), &received);
  } else if (rx_len != 0) {
    read = port_->Read(read_buffer_.data(), read_buffer_.size(), &received);
  }
  if (replay_len != 0) {
    // No bytes after a read that succeeded is a timeout. No bytes after a failed read is a port
    // failure.
    if (received == 0) {
      if (!read) return PortFailure(runner);
      return DataFailure(runner, step, DSFR_BREAK_FAIL, TSS_TIMEOUT, "Break replay character not received. ");
    }
    if (read_buffer_[0] != 0x00) {
      return DataFailure(runner, step, DSFR_BREAK_FAIL, TSS_TRANSFAILED, "Invalid break replay character received. 0x%02x!=0x00",
                         read_buffer_[0]);
    }
  }

  // A step that expects no bytes skips every receive check and goes straight to the log.
  if (rx_len != 0) {
    info->results_pending = true;
    info->rx_fill = 0;
    // This path is a failed read that still delivered a replay byte. It ends as TSS_TRANSFAILED
    // unless a stop was requested.
    if (!read) {
      if (runner.IsStopRequested()) return runner.Aborted();
      runner.SetState(TSS_TRANSFAILED);
      return false;
    }
    // The received bytes include the echo of the transmitted ones. For example, with 3 bytes sent
    // and 9 expected after a break: 4 bytes received give got 3, which means no answer; 7 give got
    // 6, which means missing data; 2 give got 1, which means less than was sent.
    const auto got = static_cast<uint32_t>(received - replay_len);
    std::copy(read_buffer_.begin() + static_cast<std::ptrdiff_t>(replay_len),
              read_buffer_.begin() + static_cast<std::ptrdiff_t>(received), info->rx.begin());
    info->rx_fill = got;
    if (got < rx_len) {
      if (got > tx_len) {
        return DataFailure(runner, step, DSFR_RX_MISSING, TSS_TIMEOUT, "Received less data than expected. %u<%u", got, rx_len);
      }
      if (got == tx_len) return DataFailure(runner, step, DSFR_RX_FAIL, TSS_TIMEOUT, "Received no answer data.");
      return DataFailure(runner, step, DSFR_RX_FAIL, TSS_TIMEOUT, "Received less data than transmitted. %u<%u", got, tx_len);
    }
    // Only the first min(tx, rx) bytes are compared, which is where the echo lies.
    if (step->check_echo && tx_len != 0) {
      const uint32_t n = tx_len < rx_len ? tx_len : rx_len;
      for (uint32_t i = 0; i < n; ++i) {
        if (info->tx[i] != info->rx[i]) {
          return DataFailure(runner, step, DSFR_TXRX_DIFF, TSS_ECHOFAILED, "Received missmatching data. 0x%02x!=0x%02x",
                             info->tx[i], info->rx[i]);
        }
      }
    }
    // A mismatch (TSS_CRCFAILED) can still be taken by the runner. Any other state means the check
    // could not be made, and it ends the sequence.
    if (step->check_crc != LIN_CRC_NONE) {
      TransportSequenceState state = TSS_ACTIVE;
      if (!runner.CheckChecksum(step, &state)) {
        if (state == TSS_CRCFAILED) {
          return DataFailure(runner, step, DSFR_CRC_FAIL, TSS_CRCFAILED, "CRC check failed.");
        }
        ReportError(kLINReportStepFailed, "CRC check not possible.");
        runner.SetState(state);
        return false;
      }
    }
  }
  // Only a step that passes every check is logged, with an aux value of 0.
  runner.LogBusAction(step, info, 0);
  return runner.Next();
}

bool CLINSerialTransport::ExecutePower(CLINSequenceRunner& runner, CLINTransportSequenceStep_Power* step) {
  // In TRB mode a power step with state true runs a full power cycle, and a step with state false
  // does nothing. In OFF mode no power step does anything.
  if (power_mode_ == kPowerModeTRB) {
    if (step->state && !PowerCycle()) return PowerFailure(runner);
  } else if (power_mode_ != kPowerModeOFF) {
    ReportError(kLINReportStepFailed, "Unknown power-pulse mode selected.");
    runner.SetState(TSS_TRANSFAILED);
    return false;
  }
  // An interruption is checked only after the action, so a power cycle that has started is always
  // finished.
  if (runner.IsInterrupted()) return runner.Aborted();
  return runner.Next();
}

bool CLINSerialTransport::ExecutePowerPulse(CLINSequenceRunner& runner, CLINTransportSequenceStep_PowerPulse* step) {
  // In OFF mode the pulse is skipped entirely, including its CTS waits.
  if (power_mode_ == kPowerModeOFF) return runner.Next();
  if (power_mode_ != kPowerModeTRB) {
    ReportError(kLINReportStepFailed, "Unknown power-pulse mode selected.");
    runner.SetState(TSS_TRANSFAILED);
    return false;
  }
  uint64_t duration = step->duration == kPowerPulseTransportDefault ? GetPowerPulseDuration() : step->duration;
  // A duration of 0 sends no pulse, but the CTS waits below still run.
  if (duration != 0) {
    // Each pulse switches the power off for the box's own time and restarts it; pulses 100 ms apart
    // stretch the off time to the requested duration.
    if (!PulseDTR()) return PowerFailure(runner);
    // Write B for kBoxPowerOffUs and take a duration of B + 250000. Two rounds of a 101 ms sleep
    // and a pulse bring it to B + 50000. Then a 51 ms sleep and a last pulse end the loop, so
    // there are four pulses in all. A duration of at most B sends only the first pulse.
    while (duration > kBoxPowerOffUs) {
      if (duration - 100000 > kBoxPowerOffUs) {
        if (!Sleep(101)) return runner.Aborted();
        duration -= 100000;
        if (!PulseDTR()) return PowerFailure(runner);
      } else {
        if (!Sleep((duration - kBoxPowerOffUs) / 1000 + 1)) return runner.Aborted();
        if (!PulseDTR()) return PowerFailure(runner);
        break;
      }
    }
  }
  // A CTS that does not follow ends its wait without a failure; a status that cannot be read fails.
  if (step->wait_mode == PPWM_OFF || step->wait_mode == PPWM_ON) {
    if (WaitForCTS(false, 1000) == CtsWait::kFailed) return PowerFailure(runner);
  }
  if (step->wait_mode == PPWM_ON && WaitForCTS(true, 1000) == CtsWait::kFailed) return PowerFailure(runner);
  if (runner.IsInterrupted()) return runner.Aborted();
  return runner.Next();
}

bool CLINSerialTransport::ExecuteBaud(CLINSequenceRunner& runner, CLINTransportSequenceStep_Baud* step) {
  // The port is reconfigured for this run only. The stored base rate does not change, and the next
  // Open or ConfigureRun uses the stored rate again.
  if (ConfigurePort(step->baud)) return runner.Next();
  runner.SetState(TSS_TRANSFAILED);
  return false;
}

void CLINSerialTransport::WakeForStop() {
  // Called while the worker may block in a read; the port object stays until Close joined it.
  if (port_ != nullptr) port_->WakeRead();
}
