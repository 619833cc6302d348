/*
 * Drives a LIN adapter over a serial port. The config defines and checks the port, initial baud
 * and power pulse parameters. Open opens the port, starts a serial, a logging and a receive
 * thread, and does a version handshake. The receive thread copies port bytes into a ring; the
 * serial thread downloads each queued sequence as one block, then reads reports from that ring and
 * updates the sequence's state, variables and data step buffers, pushing pending variable changes
 * after each sync report. The ring indices, current_, step_counter_, slot_map_, run_result_ and
 * run_log_mask_ are shared under state_lock_, and events wake each wait.
 */
#include "lin/transport/fenna/fenna_transport.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "foundation/text.h"
#include "platform/clock.h"
#include "platform/error.h"

namespace {

// True only when the text parses and the value lies in low..high, both ends included; for example
// "500" passes 1..100000 and "0" fails.
bool IsWholeNumberIn(const std::string& text, uint32_t low, uint32_t high) {
  uint32_t value = 0;
  return ParseULong(text, &value, 0) && value >= low && value <= high;
}

// Passed as the time to SetState wherever no adapter time applies to the new state.
constexpr uint64_t kNoTime = UINT64_MAX;

// A state the adapter may end a run with: a final one the host knows.
bool IsFinalReportedState(uint8_t state) { return state >= TSS_SUCCESS && state <= TSS_OUTOFMEMORY; }

}  // namespace

// ---- Configuration -----------------------------------------------------------------------------

CLINFennaSerialTransportConfig::CLINFennaSerialTransportConfig(const std::string& type_name)
    : CLINTransportConfig(type_name) {
  // Defaults are text; Validate checks InitBaud and PowerPulse, and the constructor reads
  // PowerPulse as milliseconds.
  DefineParameter("Port", kLINConfigKindFree, 1, "\\\\.\\COM1");
  DefineParameter("InitBaud", kLINConfigKindFree, 2, "19200");
  DefineParameter("PowerPulse", kLINConfigKindFree, 4, "500");
}

// The Port choices are replaced by the ports listed at the time of the call; every other name goes
// to the base class.
bool CLINFennaSerialTransportConfig::GetChoices(const std::string& name, std::set<std::string>& choices) {
  if (name == "Port") {
    choices.clear();
    // Device paths as this system names them; OpenSerialPort takes them as they are.
    for (const std::string& port : platform::ListSerialPorts()) choices.insert(port);
    return true;
  }
  return CLINTransportConfig::GetChoices(name, choices);
}

// PowerPulse must be 1..100000 ms and InitBaud 2400..2000000; anything else is judged by the base
// class.
bool CLINFennaSerialTransportConfig::Validate(const std::string& name, const std::string& value) {
  if (name == "PowerPulse") return IsWholeNumberIn(value, 1, 100000);
  if (name == "InitBaud") return IsWholeNumberIn(value, 2400, 2000000);
  return CLINTransportConfig::Validate(name, value);
}

// ---- Transport ---------------------------------------------------------------------------------

CLINFennaSerialTransport::CLINFennaSerialTransport(CLINTransportConfig* config, COSAReporter* parent)
    : CLINTransport(config, parent), ring_(kRingSize) {
  uint32_t baud = kLINDefaultBaudrate;
  if (config != nullptr) {
    port_name_ = config->GetParameter("Port");
    uint32_t pulse_ms = 0;
    // Milliseconds are widened before the multiply, so 100000 ms gives 100,000,000 us without
    // overflow; a missing or unparseable value gives 500000 us, which matches the "500" default.
    power_pulse_duration_ = config->GetParameterULong("PowerPulse", &pulse_ms) ? uint64_t{pulse_ms} * 1000 : 500000;
    // With no config or no usable InitBaud the baud stays kLINDefaultBaudrate; it reaches the
    // adapter with each download's settings.
    if (!config->GetParameterULong("InitBaud", &baud)) baud = kLINDefaultBaudrate;
  }
  SetPowerPulseDuration(power_pulse_duration_);
  CLINTransport::SetBaudrate(baud);
  SetBreakLength(16);
}

// Close joins the logging thread first, so no thread pops from log_queue_ while its entries are
// deleted.
CLINFennaSerialTransport::~CLINFennaSerialTransport() {
  Close();
  for (CLINTransportLogEntry* entry : log_queue_) delete entry;
}

// Only a value equal to the current duration is passed on to the base class; any other returns
// false and changes nothing.
bool CLINFennaSerialTransport::SetPowerPulseDuration(uint64_t duration_us) {
  if (duration_us != GetPowerPulseDuration()) return false;
  return CLINTransport::SetPowerPulseDuration(duration_us);
}

// Always reports success; the new baud is read by RunSequence into the settings of the next
// download.
bool CLINFennaSerialTransport::SetBaudrate(uint32_t baud) {
  CLINTransport::SetBaudrate(baud);
  return true;
}

// As with the power pulse, only the current break length is passed on; any other value returns
// false.
bool CLINFennaSerialTransport::SetBreakLength(uint32_t bits) {
  if (bits != GetBreakLength()) return false;
  return CLINTransport::SetBreakLength(bits);
}

// A failed receive thread makes the transport count as closed, though the port itself stays open
// until Close.
bool CLINFennaSerialTransport::IsOpen() { return open_.load() && !receive_failed_.load(); }

bool CLINFennaSerialTransport::Open() {
  // A non-null port means an earlier Open has not been closed.
  if (port_ != nullptr) {
    ReportError(3, "Port already open.");
    return false;
  }
  port_ = platform::OpenSerialPort(port_name_);
  if (port_ == nullptr) {
    ReportWinError(4);
    return false;
  }
  // Only the interval is set here; Hello sets total timeouts per read.
  platform::SerialTimeouts timeouts;
  timeouts.read_interval_ms = kReadIntervalMs;
  if (!port_->SetLineSettings(kFennaBitRate) || !port_->SetTimeouts(timeouts) ||
      !port_->Purge(platform::kPurgeTx | platform::kPurgeRx)) {
    ReportWinError(4);
    // A failed Open leaves nothing open.
    port_->Close();
    port_.reset();
    return false;
  }
  // These flags are read by the threads, so they are reset before any thread starts.
  receive_failed_.store(false);
  receiving_ = false;
  adapter_running_ = false;
  ClearRing();
  // The receive thread waits on receive_enable_ before its first read, so Hello can read the port
  // itself; if a start fails, Close joins whichever threads did start.
  if (!serial_thread_.Start([this] { SerialThreadProc(); }) ||
      !logging_thread_.Start([this] { LoggingThreadProc(); }) ||
      !receive_thread_.Start([this] { ReceiveThreadProc(); })) {
    ReportWinError(4);
    Close();
    return false;
  }
  if (!Hello()) {
    // Set before Close so the threads already see the stop while Close cancels the queues.
    stop_.Set();
    Close();
    return false;
  }
  // Set only after the handshake, so IsOpen stays false while Hello runs.
  open_.store(true);
  return true;
}

bool CLINFennaSerialTransport::Hello() {
  // Stale bytes in either direction must not be taken for the adapter's version frame.
  if (!port_->Purge(platform::kPurgeTx | platform::kPurgeRx)) {
    ReportWinError(4);
    return false;
  }
  const uint64_t start = platform::NowMicroseconds();
  const uint64_t bound = uint64_t{kHelloTimeoutMs} * 1000;
  // Each read waits at most for what is left of the hello's time.
  auto read = [&](uint8_t* buffer, size_t n, size_t* received) {
    const uint64_t elapsed = platform::NowMicroseconds() - start;
    platform::SerialTimeouts timeouts;
    timeouts.read_interval_ms = kReadIntervalMs;
    // The remaining time in whole milliseconds, at least 1; with 600 us left, 600 / 1000 is 0 and
    // the max makes it 1 ms, and an elapsed time past the bound is clamped to 0 by the min.
    timeouts.read_total_constant_ms = static_cast<uint32_t>(std::max<uint64_t>(1, (bound - std::min(bound, elapsed)) / 1000));
    return port_->SetTimeouts(timeouts) && port_->Read(buffer, n, received);
  };
  bool found = false;
  for (;;) {
    // The overall bound is checked before every byte, so a line that never sends the start byte
    // still ends the loop.
    if (platform::NowMicroseconds() - start >= bound) break;
    uint8_t byte = 0;
    size_t received = 0;
    if (!read(&byte, 1, &received)) {
      ReportWinError(4);
      return false;
    }
    // A read that timed out with nothing, or any byte other than the start byte, sends the loop
    // back to hunting.
    if (received == 0 || byte != kFennaStart) continue;
    // The version frame is the 12 bytes after the start byte.
    std::array<uint8_t, 12> frame{};
    if (!read(frame.data(), frame.size(), &received)) {
      ReportWinError(4);
      return false;
    }
    // A short frame is dropped and the hunt for the next start byte goes on.
    if (received < frame.size()) continue;
    const FennaVersionStatus status = CheckFennaVersion(frame);
    // A frame without its end marker is skipped; the next start byte may begin a good one.
    if (status == FennaVersionStatus::kNoEnd) continue;
    if (status == FennaVersionStatus::kNotCompatible) {
      ReportError(5, "%s", kFennaNotCompatibleText);
      return false;
    }
    if (status == FennaVersionStatus::kTooOld) {
      // The message names the host's own version so the user sees which adapter version is needed.
      ReportError(5, kFennaTooOldFormat, int{kFennaHostVersion[0]}, int{kFennaHostVersion[1]}, int{kFennaHostVersion[2]});
      return false;
    }
    found = true;
    break;
  }
  // Reached only when the time bound ran out without a usable frame.
  if (!found) {
    ReportError(5, "%s", kFennaNotFoundText);
    return false;
  }
  // From here only the receive thread reads. Each of its reads returns with the first bytes there
  // are: with the read interval a complete report would wait in the port until the line had been
  // quiet for the interval. Only bytes or Close's wake-up end its wait.
  const platform::SerialTimeouts timeouts =
      platform::SerialTimeouts::FirstByte(platform::SerialTimeouts::kReadIntervalReturnAtOnce - 1);
  // The timeouts are set before the enable frame goes out, so the receive thread's first read
  // already uses them.
  if (!port_->SetTimeouts(timeouts) || !WritePort(EncodeFennaEnable(true))) {
    ReportWinError(4);
    return false;
  }
  return true;
}

bool CLINFennaSerialTransport::JoinThread(platform::Thread& thread, const char* not_terminated_text) {
  // A thread that never started counts as joined.
  if (!thread.IsStarted()) return true;
  if (thread.Join(kJoinTimeoutMs)) return true;
  ReportError(5, "%s", not_terminated_text);
  // Threads are never killed: every wait of these threads also wakes on the stop event.
  thread.Join(platform::kInfinite);
  // The thread did end, but late; false makes Close report failure.
  return false;
}

bool CLINFennaSerialTransport::Close() {
  // Queued work and log entries are dropped first, so the serial thread finds nothing new to
  // start.
  CancelSequences();
  CancelVarChanges();
  ClearLog();
  bool ok = true;
  // A running sequence is aborted at once; the adapter's reports end it, or the bounded wait runs
  // out and the stop ends it.
  bool running = false;
  {
    COSALock lock(state_lock_);
    // Only a sequence still queued on the adapter gets abort value 0; one already finished is left
    // as it is.
    if (current_ != nullptr && current_->IsQueued()) {
      current_->SetAbort(0);
      running = true;
    }
  }
  if (running) {
    var_change_.Set();  // wakes the serial thread's report wait to send the abort frame
    const uint64_t deadline = platform::NowMicroseconds() + uint64_t{kCloseRunWaitMs} * 1000;
    // Polled every millisecond until the serial thread clears current_ or the sequence leaves the
    // queued state, for at most kCloseRunWaitMs.
    for (;;) {
      {
        COSALock lock(state_lock_);
        if (current_ == nullptr || !current_->IsQueued()) break;
      }
      if (platform::NowMicroseconds() >= deadline) break;
      platform::SleepMilliseconds(1);
    }
  }
  stop_.Set();
  // Wakes the receive thread's blocking read, which otherwise waits for bytes that may never come.
  if (port_ != nullptr) port_->WakeRead();
  // The join comes before && ok so every thread is joined even after an earlier join failed.
  ok = JoinThread(serial_thread_, "Serial thread didn't terminate on time.") && ok;
  ok = JoinThread(logging_thread_, "Logging thread didn't terminate on time.") && ok;
  ok = JoinThread(receive_thread_, "Receiveing data thread didn't terminate on time.") && ok;
  // Reset after the joins, when no thread can set them again, so a later Open starts with every
  // event clear.
  for (platform::Event* event : {&stop_, &sequence_queued_, &log_event_, &receive_enable_, &var_change_, &run_end_, &data_}) {
    event->Reset();
  }
  if (port_ != nullptr) {
    // Held so no WritePort can use the port while it is closed and released; WritePort checks
    // port_ under the same mutex.
    std::lock_guard<std::mutex> lock(write_mutex_);
    if (!port_->Close()) {
      ReportWinError(4);
      ok = false;
    }
    port_.reset();
  }
  open_.store(false);
  receive_failed_.store(false);
  return ok;
}

bool CLINFennaSerialTransport::OnSequenceQueued() {
  sequence_queued_.Set();
  return true;
}

bool CLINFennaSerialTransport::OnVarChangeQueued() {
  // Wakes the run loop only; queued changes are sent by PushVarChanges when the next sync report
  // is handled.
  var_change_.Set();
  return true;
}

void CLINFennaSerialTransport::ClearLogQueue() {
  log_entry_number_.store(0);
  COSALock lock(log_lock_);
  for (CLINTransportLogEntry* entry : log_queue_) delete entry;
  log_queue_.clear();
}

size_t CLINFennaSerialTransport::GetQueuedLogEntryCount() {
  COSALock lock(log_lock_);
  return log_queue_.size();
}

// Takes ownership of the entry; once kMaxQueuedLogEntries are waiting, the new entry is deleted
// and the older ones kept.
void CLINFennaSerialTransport::QueueLogEntry(CLINTransportLogEntry* entry) {
  COSALock lock(log_lock_);
  if (log_queue_.size() >= kMaxQueuedLogEntries) {
    delete entry;
    return;
  }
  log_queue_.push_back(entry);
  log_event_.Set();
}

bool CLINFennaSerialTransport::AbortSequence(uint32_t tag, uint32_t abort_value) {
  // Queued sequences with the tag go first, so only the running one can still need the adapter.
  RemoveQueuedSequences(tag);
  {
    COSALock lock(state_lock_);
    if (current_ == nullptr || current_->GetTag() != tag) return true;
    // Only the low byte is kept; 0x1FF becomes 0xFF.
    current_->SetAbort(static_cast<uint8_t>(abort_value & 0xFF));
  }
  // False only when the abort frame went out: RunSequence then keeps reading until the adapter's
  // reports end the run. True, here or above, ends RunSequence at once.
  if (WritePort(EncodeFennaAbort(static_cast<uint8_t>(abort_value & 0xFF)))) return false;
  ReportWinError(4);
  COSALock lock(state_lock_);
  // The step passed is the count of step frames from the download.
  if (current_ != nullptr && current_->GetTag() == tag) current_->SetState(TSS_TRANSFAILED, kNoTime, step_counter_);
  return true;
}

// ---- Port and ring -------------------------------------------------------------------------------

bool CLINFennaSerialTransport::WritePort(const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> lock(write_mutex_);
  if (port_ == nullptr) {
    // Gives ReportWinError a code when there is no port.
    platform::SetLastError(EBADF);
    return false;
  }
  return port_->Write(bytes.data(), bytes.size(), nullptr);
}

void CLINFennaSerialTransport::ClearRing() {
  COSALock lock(state_lock_);
  ring_read_ = 0;
  ring_count_ = 0;
}

size_t CLINFennaSerialTransport::RingCount() {
  COSALock lock(state_lock_);
  return ring_count_;
}

// All or nothing: bytes are taken only when all n are in the ring, so a partial frame stays for
// the next call. With a read index two before the ring's end and n of 4, the last two slots and
// slots 0 and 1 are copied and the read index becomes 2.
CLINFennaSerialTransport::ReadResult CLINFennaSerialTransport::BoundedRead(uint8_t* buffer, size_t n) {
  const uint64_t deadline = platform::NowMicroseconds() + kReadTimeoutUs;
  for (;;) {
    {
      COSALock lock(state_lock_);
      if (ring_count_ >= n) {
        for (size_t i = 0; i < n; ++i) buffer[i] = ring_[(ring_read_ + i) % kRingSize];
        ring_read_ = (ring_read_ + n) % kRingSize;
        ring_count_ -= n;
        return ReadResult::kOk;
      }
    }
    // Checked after the ring, so bytes received before the failure are still handed out.
    if (receive_failed_.load()) return ReadResult::kReceiveFailed;
    const uint64_t now = platform::NowMicroseconds();
    if (now >= deadline) return ReadResult::kTimeout;
    // Index 0 is stop_, 1 is run_end_ (set only when the receive thread fails) and 2 is data_,
    // which just loops back to recheck the ring.
    const int which = platform::WaitAnyMicroseconds({&stop_, &run_end_, &data_}, deadline - now);
    if (which == 0) return ReadResult::kStopped;
    if (which == 1) return ReadResult::kReceiveFailed;
  }
}

// ---- Threads -------------------------------------------------------------------------------------

void CLINFennaSerialTransport::ReceiveThreadProc() {
  platform::Thread::RaiseCurrentThreadPriority();
  // Waits for the first download, which sets receive_enable_; until then Hello and the purge of
  // the serial thread own the port's input.
  if (platform::WaitAny({&stop_, &receive_enable_}, platform::kInfinite) == 0) return;
  std::vector<uint8_t> buffer(4096);
  while (!stop_.IsSet()) {
    size_t received = 0;
    const bool ok = port_->Read(buffer.data(), buffer.size(), &received);
    if (received != 0) {
      bool overflow = false;
      {
        COSALock lock(state_lock_);
        // At most the free space is copied; with 10 free slots and 50 bytes received, 10 are taken
        // and the rest counts as overflow.
        const size_t taken = std::min(received, kRingSize - ring_count_);
        size_t write = (ring_read_ + ring_count_) % kRingSize;
        for (size_t i = 0; i < taken; ++i) {
          ring_[write] = buffer[i];
          write = write + 1 == kRingSize ? 0 : write + 1;
        }
        ring_count_ += taken;
        overflow = taken < received;
      }
      // Set even on overflow, so readers still drain the bytes that were taken.
      data_.Set();
      if (overflow) {
        platform::SetLastError(ENOBUFS);
        ReportWinError(4);
        receive_failed_.store(true);
        // Wakes BoundedRead and RunSequence, which then see receive_failed_.
        run_end_.Set();
        return;
      }
    }
    if (!ok) {
      // A read failing during a stop is the expected result of Close's wake-up.
      if (stop_.IsSet()) return;
      // Flagged to the serial thread; the port stays open until Close.
      ReportWinError(4);
      receive_failed_.store(true);
      run_end_.Set();
      return;
    }
  }
}

void CLINFennaSerialTransport::LoggingThreadProc() {
  for (;;) {
    // Checked each round, so entries left at a stop stay for ClearLogQueue or the destructor.
    if (stop_.IsSet()) return;
    CLINTransportLogEntry* entry = nullptr;
    {
      COSALock lock(log_lock_);
      if (!log_queue_.empty()) {
        entry = log_queue_.front();
        log_queue_.pop_front();
      }
    }
    if (entry != nullptr) {
      // Delivered outside log_lock_, so QueueLogEntry is not held up by a slow consumer.
      DeliverLogEntry(entry);
      continue;
    }
    if (platform::WaitAny({&stop_, &log_event_}, platform::kInfinite) == 0) return;
  }
}

void CLINFennaSerialTransport::SerialThreadProc() {
  {
    COSALock lock(state_lock_);
    current_ = nullptr;
    step_counter_ = 0;
    run_result_ = false;
  }
  for (;;) {
    if (stop_.IsSet()) return;
    CLINTransportSequence* sequence = nullptr;
    {
      COSALock lock(state_lock_);
      // The ring is emptied before each sequence, so leftovers of the last run cannot pass for
      // this run's reports.
      ring_read_ = 0;
      ring_count_ = 0;
      step_counter_ = 0;
      current_ = PopNextSequence();
      sequence = current_;
    }
    if (sequence == nullptr) {
      if (platform::WaitAny({&stop_, &sequence_queued_}, platform::kInfinite) == 0) return;
      continue;
    }
    if (!receiving_) {
      // Until the receive thread reads, the port may still hold version frames the adapter sent
      // while the enable frame was on its way; they must not pass for the first run's reports.
      if (!port_->Purge(platform::kPurgeRx)) ReportWinError(4);
    }
    RunSequence(sequence);
    // Not current any more before the hand-back: an auto-delete sequence is gone after it, and an
    // abort request must not reach it.
    {
      COSALock lock(state_lock_);
      current_ = nullptr;
    }
    NotifySequenceDone(sequence);
    // Set only while the adapter has not reported an end; the run is then aborted and its
    // remaining reports drained.
    if (adapter_running_) FinishAdapterRun();
  }
}

void CLINFennaSerialTransport::FinishAdapterRun() {
  adapter_running_ = false;
  // No abort is sent when nothing more can be read or the transport is stopping.
  if (receive_failed_.load() || stop_.IsSet()) return;
  if (!WritePort(EncodeFennaAbort(0))) {
    ReportWinError(4);
    return;
  }
  // Draining ends at the sync report after the run result, at any state report other than success,
  // at the first unreadable frame, or at the deadline.
  bool after_result = false;
  // Bounded as a whole too, in case the adapter goes on reporting whatever it is told.
  const uint64_t deadline = platform::NowMicroseconds() + kReadTimeoutUs;
  while (platform::NowMicroseconds() < deadline) {
    std::array<uint8_t, kFennaHeaderSize> head{};
    FennaReportHeader header;
    // A frame that cannot be read is the end of what can be told apart; the ring is emptied
    // before the next run.
    if (BoundedRead(head.data(), head.size()) != ReadResult::kOk ||
        DecodeFennaReportHeader(head, &header) != FennaDecodeStatus::kOk) {
      return;
    }
    std::vector<uint8_t> body(header.BodySize());
    if (BoundedRead(body.data(), body.size()) != ReadResult::kOk) return;
    if (header.cmd == kFennaCmdRunResult) after_result = true;
    if (header.cmd == kFennaCmdSync && after_result) return;
    FennaStateReport state;
    if (header.cmd == kFennaCmdStateReport && DecodeFennaStateReport(header, body, &state) == FennaDecodeStatus::kOk &&
        state.state != TSS_SUCCESS) {
      return;
    }
  }
}

void CLINFennaSerialTransport::RunSequence(CLINTransportSequence* sequence) {
  FennaStartSettings settings;
  {
    COSALock lock(state_lock_);
    run_result_ = false;
    step_counter_ = 0;
    // The log mask is taken once per run, so a change during the run does not alter which bus
    // actions are logged.
    run_log_mask_ = GetLogMask();
    settings.log_mask = run_log_mask_;
  }
  sequence->SetState(TSS_ACTIVE, 0, 0);
  if (receive_failed_.load()) {
    sequence->SetState(TSS_TRANSFAILED, kNoTime, -1);
    return;
  }
  settings.baud = GetBaudrate();
  settings.power_pulse_us = GetPowerPulseDuration();
  settings.data_step_delay_us = GetDefaultDataStepDelay();
  // The whole download is built and checked before its first byte goes out.
  FennaDownload download;
  const FennaEncodeStatus status = BuildFennaDownload(sequence, settings, &download);
  // One error is reported for each step the builder skipped.
  for (size_t i = 0; i < download.skipped_steps.size(); ++i) {
    ReportError(5, "Requested to process an invalid LIN transport sequence step");
  }
  if (status != FennaEncodeStatus::kOk) {
    // Any build failure is reported with this text, and the state names the step the builder
    // failed on.
    ReportError(5, "Message length is out of range.");
    sequence->SetState(TSS_TRANSFAILED, kNoTime, download.failed_step);
    return;
  }
  {
    COSALock lock(state_lock_);
    // Published for HandleSync, PushVarChanges and AbortSequence, which read them under the same
    // lock.
    slot_map_ = download.slots;
    step_counter_ = download.step_frames;
  }
  if (stop_.IsSet()) {
    sequence->SetState(TSS_ABORTED, kNoTime, -1);
    return;
  }
  if (!WritePort(download.bytes)) {
    ReportWinError(4);
    sequence->SetState(TSS_TRANSFAILED, kNoTime, -1);
    return;
  }
  // adapter_running_ stays set until a state report or run result ends the run; receive_enable_
  // matters only for the first run, and receiving_ makes later sequences skip the purge.
  adapter_running_ = true;
  receive_enable_.Set();
  receiving_ = true;

  bool abort_handled = false;
  for (;;) {
    // The abort is handled at most once per run, however often the loop wakes.
    if (!abort_handled && sequence->GetAbortFlag()) {
      abort_handled = true;
      if (AbortSequence(sequence->GetTag(), sequence->GetAbortValue())) return;
    }
    // Every complete report in the ring is handled before the next wait.
    while (RingCount() != 0) {
      if (HandleReport(sequence) == ReportResult::kEnd) return;
    }
    if (receive_failed_.load()) {
      sequence->SetState(TSS_TRANSFAILED, kNoTime, -1);
      return;
    }
    // No time-out between reports: a sequence's own delays may keep the adapter silent.
    const int which = platform::WaitAny({&stop_, &run_end_, &var_change_, &data_}, platform::kInfinite);
    if (which == 0) {
      // A run ended by a stop is never left active.
      if (!IsFinalSequenceState(sequence->GetState())) sequence->SetState(TSS_ABORTED, kNoTime, -1);
      return;
    }
  }
}

CLINFennaSerialTransport::ReportResult CLINFennaSerialTransport::Fail(CLINTransportSequence* sequence,
                                                                      TransportSequenceState state) {
  sequence->SetState(state, kNoTime, -1);
  return ReportResult::kEnd;
}

CLINFennaSerialTransport::ReportResult CLINFennaSerialTransport::ReadFailed(CLINTransportSequence* sequence,
                                                                            ReadResult result,
                                                                            TransportSequenceState state) {
  // A stop keeps a final state already set, such as one from a run result.
  if (result == ReadResult::kStopped) {
    if (!IsFinalSequenceState(sequence->GetState())) sequence->SetState(TSS_ABORTED, kNoTime, -1);
    return ReportResult::kEnd;
  }
  // A receive failure always gives TSS_TRANSFAILED; a timeout gives the caller's state.
  return Fail(sequence, result == ReadResult::kReceiveFailed ? TSS_TRANSFAILED : state);
}

CLINFennaSerialTransport::ReportResult CLINFennaSerialTransport::HandleReport(CLINTransportSequence* sequence) {
  std::array<uint8_t, kFennaHeaderSize> head{};
  if (const ReadResult read = BoundedRead(head.data(), head.size()); read != ReadResult::kOk) {
    return ReadFailed(sequence, read, TSS_TRANSFAILED);
  }
  FennaReportHeader header;
  const FennaDecodeStatus status = DecodeFennaReportHeader(head, &header);
  if (status != FennaDecodeStatus::kOk) {
    // A sync header of the wrong length is a sync failure; every other header fault is a transport
    // failure.
    return Fail(sequence, status == FennaDecodeStatus::kLengthMismatch && header.cmd == kFennaCmdSync ? TSS_SYNCFAILED
                                                                                                         : TSS_TRANSFAILED);
  }
  bool after_result = false;
  {
    COSALock lock(state_lock_);
    after_result = run_result_;
  }
  // After the run result a state report ends handling unread; the ring is emptied before the next
  // run.
  if (header.cmd == kFennaCmdStateReport && after_result) return ReportResult::kEnd;  // left unread
  if (header.cmd == kFennaCmdSync) return HandleSync(sequence, header);

  std::vector<uint8_t> body(header.BodySize());
  if (const ReadResult read = BoundedRead(body.data(), body.size()); read != ReadResult::kOk) {
    return ReadFailed(sequence, read, TSS_TRANSFAILED);
  }
  switch (header.cmd) {
    case kFennaCmdStateReport: {
      FennaStateReport report;
      if (DecodeFennaStateReport(header, body, &report) != FennaDecodeStatus::kOk) return Fail(sequence, TSS_TRANSFAILED);
      // Success is a progress report: the run goes on.
      if (report.state == TSS_SUCCESS) return ReportResult::kGoOn;
      // The adapter ends the run with any other state it reports.
      adapter_running_ = false;
      // Only a final state can end a run; anything else is not a report this host understands.
      if (!IsFinalReportedState(report.state)) return Fail(sequence, TSS_TRANSFAILED);
      sequence->SetState(static_cast<TransportSequenceState>(report.state), 0, 0);
      return ReportResult::kEnd;
    }
    case kFennaCmdBusAction: {
      FennaBusAction report;
      if (DecodeFennaBusAction(header, body, &report) != FennaDecodeStatus::kOk) return Fail(sequence, TSS_TRANSFAILED);
      // Stored for every bus action, even one the log mask keeps out of the log.
      log_entry_number_.store(report.entry_number);
      uint32_t mask = 0;
      {
        COSALock lock(state_lock_);
        mask = run_log_mask_;
      }
      if ((mask & LMF_BUS_ACTION) != 0) {
        QueueLogEntry(new CLINTransportLogEntry_BusAction(
            kLINLogEntrySourceTransport, report.entry_number, sequence->GetTag(), report.step,
            FennaReportedTimeUs(report.time), report.aux, report.break_length, report.tx.data(),
            static_cast<uint32_t>(report.tx.size()), report.rx.data(), static_cast<uint32_t>(report.rx.size())));
      }
      return ReportResult::kGoOn;
    }
    case kFennaCmdRunResult: {
      FennaRunResult report;
      if (DecodeFennaRunResult(header, body, &report) != FennaDecodeStatus::kOk ||
          !IsFinalReportedState(report.state)) {
        return Fail(sequence, TSS_TRANSFAILED);
      }
      // Unlike a state report, the run result carries the adapter's time and step.
      sequence->SetState(static_cast<TransportSequenceState>(report.state), FennaReportedTimeUs(report.time), report.step);
      // Only the sync report of the run's end follows.
      adapter_running_ = false;
      COSALock lock(state_lock_);
      // The sync report that follows sees this and ends the run.
      run_result_ = true;
      return ReportResult::kGoOn;
    }
    default:
      return Fail(sequence, TSS_TRANSFAILED);
  }
}

CLINFennaSerialTransport::ReportResult CLINFennaSerialTransport::HandleSync(CLINTransportSequence* sequence,
                                                                            const FennaReportHeader& header) {
  // A timeout on the body is a sync failure rather than a transport failure.
  std::vector<uint8_t> body(header.BodySize());
  if (const ReadResult read = BoundedRead(body.data(), body.size()); read != ReadResult::kOk) {
    return ReadFailed(sequence, read, TSS_SYNCFAILED);
  }
  FennaSyncReport report;
  if (DecodeFennaSyncReport(header, body, &report) != FennaDecodeStatus::kOk) return Fail(sequence, TSS_SYNCFAILED);
  // Every data record names a DATA step of the running sequence, or nothing of the report applies.
  std::vector<CLINTransportSequenceStep_Data*> steps;
  // Every record is checked before anything is written, so a bad step leaves the sequence's data
  // unchanged.
  for (const FennaDataRecord& record : report.data) {
    CLINTransportSequenceStep* step = sequence->GetStep(record.step);
    auto* data = step != nullptr && step->GetType() == TSST_DATA ? dynamic_cast<CLINTransportSequenceStep_Data*>(step)
                                                                  : nullptr;
    if (data == nullptr) return Fail(sequence, TSS_SYNCFAILED);
    steps.push_back(data);
  }
  const uint64_t time = FennaReportedTimeUs(report.time);
  const int32_t step_index = report.step;
  FennaSlotMap slots;
  {
    COSALock lock(state_lock_);
    slots = slot_map_;
  }
  // Each value record updates every variable whose slot matches, under the sequence's lock, with
  // the report's time and step.
  if (!report.values.empty()) {
    COSALock sequence_lock(sequence->GetLock());
    for (const FennaValueRecord& record : report.values) {
      for (const auto& [id, variable] : sequence->GetVariables()) {
        if (FennaSlot(slots, id) != record.slot) continue;
        COSALock lock(variable->GetLock());
        variable->SetValue(record.value);
        variable->SetChange(time, step_index);
      }
    }
  }
  for (size_t i = 0; i < steps.size(); ++i) {
    CLINTransportSequenceStep_Data* data = steps[i];
    const FennaDataRecord& record = report.data[i];
    COSALock lock(data->GetLock());
    if (uint8_t* tx = data->GetTxBuffer()) {
      const uint32_t tx_len = data->GetTxLength();
      // A reported TX shorter than the buffer zeroes it all before the copy; with 8 bytes and 5
      // reported, bytes 5 to 7 end as zero, and a longer report is cut to the buffer.
      if (record.tx.size() < tx_len) std::memset(tx, 0, tx_len);
      const size_t n = std::min<size_t>(tx_len, record.tx.size());
      if (n != 0) std::memcpy(tx, record.tx.data(), n);
    }
    if (data->GetRxLength() != 0) {
      uint8_t* rx = data->GetRxBuffer();
      // RX is always zeroed first; rx_fill holds how many bytes were actually copied.
      std::memset(rx, 0, data->GetRxLength());
      const uint32_t n = std::min<uint32_t>(data->GetRxLength(), static_cast<uint32_t>(record.rx.size()));
      if (n != 0) std::memcpy(rx, record.rx.data(), n);
      data->rx_fill = n;
    }
    data->sync_time = time;
    data->sync_index = step_index;
  }
  // Pending variable changes go out after each sync, when the slot map and step count are current.
  if (!PushVarChanges(sequence)) return Fail(sequence, TSS_SYNCFAILED);
  COSALock lock(state_lock_);
  // A sync after the run result ends the run; any other lets it go on.
  return run_result_ ? ReportResult::kEnd : ReportResult::kGoOn;
}

bool CLINFennaSerialTransport::PushVarChanges(CLINTransportSequence* sequence) {
  int32_t frames_written = 0;
  FennaSlotMap slots;
  {
    COSALock lock(state_lock_);
    // Each applied change records the step frame count at the time of the push.
    frames_written = step_counter_;
    slots = slot_map_;
  }
  while (CLINTransportSequenceVarChange* change = PopNextVarChange()) {
    // Changes for another sequence are handed back at once and the loop goes on.
    if (change->GetSequenceTag() != sequence->GetTag()) {
      change->SetState(VCS_TAG_MISMATCH, 0, -1);
      NotifyVarChangeDone(change);
      continue;
    }
    std::vector<std::pair<uint32_t, int32_t>> values;
    {
      COSALock lock(change->GetLock());
      values = change->GetValues();
    }
    bool missing = false;
    std::vector<FennaPushEntry> entries;
    for (const auto& [id, value] : values) {
      CLINTransportSequenceVar* variable = sequence->GetVariable(id);
      if (variable == nullptr) {
        missing = true;
        continue;
      }
      // Variables with any flag bit set are skipped without counting as missing.
      if (variable->GetFlags() != 0) continue;
      entries.push_back({FennaSlot(slots, id), value});
    }
    const std::vector<uint8_t> push = EncodeFennaPush(change->GetMode(), entries);
    // An empty encoding means the push could not be built; EMSGSIZE gives ReportWinError a code.
    if (push.empty()) platform::SetLastError(EMSGSIZE);
    if (push.empty() || !WritePort(push)) {
      ReportWinError(4);
      sequence->SetState(TSS_TRANSFAILED, kNoTime, -1);
      // Handed back so that nobody waits for it.
      change->SetState(VCS_CANCELLED, 0, -1);
      NotifyVarChangeDone(change);
      return false;
    }
    // Known variables are sent even when some ids were unknown; the state says which case held.
    change->SetState(missing ? VCS_APPLIED_UNKNOWN_VAR : VCS_APPLIED, 0, frames_written);
    NotifyVarChangeDone(change);
  }
  return true;
}
