/*
 * Runs LIN transport sequences on the host, one at a time. The engine's worker thread pops a
 * sequence from the transport, makes it current under the run lock and hands it to the runner. Run
 * attaches working copies (runtime information) to every variable and step, then loops through
 * handlers chosen by step type code until a handler sets a final state. It then copies DATA-step
 * results back, publishes the variables and frees the working copies. Handlers return true to go
 * on at the index they left and false once the run has ended; log entries queued by the runner are
 * delivered by a separate logging thread.
 */
#include "lin/transport/sequence_engine.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"

// ---- Runner ------------------------------------------------------------------------------------

CLINSequenceRunner::CLINSequenceRunner(COSAReporter* reporter, CLINSequenceAdapter* adapter,
                                       CLINSequenceLogSink* log_sink, platform::Event* stop)
    : reporter_(reporter), adapter_(adapter), log_sink_(log_sink), stop_(stop) {
  // -1 means no fail target for that reason bit; StartRun resets both arrays again for every run.
  fail_targets_.fill(-1);
  skip_flags_.fill(false);
}

// The table is built on the first call only (a function-local static): every slot starts as
// HandleInvalid, and only the listed type codes are overwritten.
const std::array<CLINSequenceRunner::StepHandler, CLINSequenceRunner::kStepTypeCount>& CLINSequenceRunner::Handlers() {
  // Type codes without a step class (0) end the run like a step of an unknown type.
  static const std::array<StepHandler, kStepTypeCount> handlers = [] {
    std::array<StepHandler, kStepTypeCount> table{};
    table.fill(&CLINSequenceRunner::HandleInvalid);
    table[TSST_ABORT_POINT] = &CLINSequenceRunner::HandleAbortPoint;
    table[TSST_SYNC_POINT] = &CLINSequenceRunner::HandleSyncPoint;
    table[TSST_WATCHDOG_POINT] = &CLINSequenceRunner::HandleWatchdog;
    table[TSST_STOP] = &CLINSequenceRunner::HandleStop;
    table[TSST_GOTO] = &CLINSequenceRunner::HandleGoto;
    // The seven variable and bit-transfer types share one handler that hands the step to
    // CLINSequenceOps.
    for (const int32_t type : {TSST_IFELSE_VAR_CONST, TSST_IFELSE_VAR_VAR, TSST_OP_VAR_CONST, TSST_OP_CONST_VAR,
                               TSST_OP_VAR_VAR, TSST_DATA_READ, TSST_DATA_WRITE}) {
      table[type] = &CLINSequenceRunner::HandleVarStep;
    }
    table[TSST_DATA] = &CLINSequenceRunner::HandleData;
    table[TSST_DELAY] = &CLINSequenceRunner::HandleDelay;
    table[TSST_REF_DELAY] = &CLINSequenceRunner::HandleRefDelay;
    table[TSST_POWER] = &CLINSequenceRunner::HandlePower;
    table[TSST_BAUD] = &CLINSequenceRunner::HandleBaud;
    table[TSST_SET_DATA_DELAY] = &CLINSequenceRunner::HandleSetDataDelay;
    table[TSST_POWER_PULSE] = &CLINSequenceRunner::HandlePowerPulse;
    table[TSST_SET_DATA_FAIL_TARGET] = &CLINSequenceRunner::HandleSetFailTarget;
    table[TSST_SET_LOGGING_MODE] = &CLINSequenceRunner::HandleSetLoggingMode;
    return table;
  }();
  return handlers;
}

// Resetting abort_now_ here keeps a value-0 abort of the previous sequence from cutting short the
// waits of the next one.
void CLINSequenceRunner::SetCurrentSequence(CLINTransportSequence* sequence) {
  COSALock lock(run_lock_);
  current_ = sequence;
  current_index_ = 0;
  abort_now_.Reset();
}

CLINTransportSequence* CLINSequenceRunner::GetCurrentSequence() {
  COSALock lock(run_lock_);
  return current_;
}

// Only the running sequence with a matching tag is touched; an idle runner or another tag ignores
// the call. Example: abort_value 0x105 keeps 0x05 and waits for an ABORT_POINT, while 0x100 keeps
// 0 and ends the run at once.
void CLINSequenceRunner::AbortSequence(uint32_t tag, uint32_t abort_value) {
  COSALock lock(run_lock_);
  if (current_ == nullptr || current_->GetTag() != tag) return;
  const auto value = static_cast<uint8_t>(abort_value & 0xFF);
  current_->SetAbort(value);
  if (value == 0) abort_now_.Set();
}

uint64_t CLINSequenceRunner::Elapsed() const { return platform::NowMicroseconds() - time_base_; }

int32_t CLINSequenceRunner::GetCurrentIndex() {
  COSALock lock(run_lock_);
  return current_index_;
}

void CLINSequenceRunner::SetCurrentIndex(int32_t index) {
  COSALock lock(run_lock_);
  current_index_ = index;
}

// Always true, so a handler can end with return Next().
bool CLINSequenceRunner::Next() {
  COSALock lock(run_lock_);
  ++current_index_;
  return true;
}

void CLINSequenceRunner::SetState(TransportSequenceState state) { SetState(state, GetCurrentIndex()); }

void CLINSequenceRunner::SetState(TransportSequenceState state, int32_t step_index) {
  // Valid only during Run, while sequence_ is set.
  sequence_->SetState(state, Elapsed(), step_index);
}

bool CLINSequenceRunner::Aborted() {
  SetState(TSS_ABORTED);
  return false;
}

bool CLINSequenceRunner::IsStopRequested() const { return stop_ != nullptr && stop_->IsSet(); }

bool CLINSequenceRunner::IsInterrupted() const { return IsStopRequested() || abort_now_.IsSet(); }

// True when the whole time passed with neither event set; a negative WaitAny result is the
// time-out.
bool CLINSequenceRunner::SleepMicroseconds(uint64_t us) {
  if (stop_ == nullptr) return !abort_now_.WaitMicroseconds(us);
  return platform::WaitAnyMicroseconds({stop_, &abort_now_}, us) < 0;
}

bool CLINSequenceRunner::SleepMilliseconds(uint64_t ms) { return SleepMicroseconds(ms * 1000); }

// Rounds up to whole milliseconds and adds one, so the wait is never shorter than asked: 2500 us
// sleeps 3 ms, 3000 us sleeps 4 ms, 0 sleeps 1 ms.
bool CLINSequenceRunner::Wait(uint64_t us) { return SleepMilliseconds(us / 1000 + 1); }

bool CLINSequenceRunner::WaitUntil(uint64_t elapsed_target_us) {
  // The clock counts microseconds, so waiting to the target itself never comes early; no surplus.
  for (;;) {
    const uint64_t now = Elapsed();
    // Checking for an interruption on arrival keeps an interruption that comes right at the target
    // from being missed.
    if (now >= elapsed_target_us) return !IsInterrupted();
    if (!SleepMicroseconds(elapsed_target_us - now)) return false;
  }
}

// Only the lowest set bit counts: a reason of 0b0110 uses bit 1. A reason with no bit below
// kDataStepFailReasonCount is never redirected.
bool CLINSequenceRunner::RedirectFailure(int32_t reason_bit, int32_t data_step_index) {
  int bit = 0;
  while (bit < kDataStepFailReasonCount && (reason_bit & (1 << bit)) == 0) ++bit;
  if (bit == kDataStepFailReasonCount) return false;
  COSALock lock(run_lock_);
  // A skip flag wins over a fail target and continues with the step after the failed DATA step.
  if (skip_flags_[bit]) {
    current_index_ = data_step_index + 1;
    return true;
  }
  if (fail_targets_[bit] != -1) {
    current_index_ = fail_targets_[bit];
    return true;
  }
  return false;
}

void CLINSequenceRunner::LogBusAction(CLINTransportSequenceStep_Data* step, CLINSequenceDataStepInfo* info,
                                      uint32_t aux_value) {
  // Nothing is built unless the run's log mask asks for bus actions and there is a sink; the sink
  // takes ownership of the entry.
  if ((log_mask_ & LMF_BUS_ACTION) == 0 || log_sink_ == nullptr) return;
  auto* entry = new CLINTransportLogEntry_BusAction(
      kLINLogEntrySourceTransport, log_sink_->NextLogEntryNumber(), sequence_->GetTag(), GetCurrentIndex(),
      last_data_step_time_, aux_value, step->break_len, info->tx.data(), static_cast<uint32_t>(info->tx.size()),
      info->rx.data(), info->rx_fill);
  log_sink_->QueueLogEntry(entry);
}

bool CLINSequenceRunner::CheckChecksum(CLINTransportSequenceStep_Data* step, TransportSequenceState* state) {
  *state = TSS_ACTIVE;
  if (step->check_crc == LIN_CRC_NONE) return true;
  auto* info = dynamic_cast<CLINSequenceDataStepInfo*>(step->GetRuntimeInfo());
  if (info == nullptr) {
    *state = TSS_TRANSFAILED;
    return false;
  }
  if (step->check_crc != LIN_CRC_CLASSIC && step->check_crc != LIN_CRC_EXT) {
    *state = TSS_TRANSFAILED;
    return false;
  }
  // Clamps the fill so that an rx_fill larger than the buffer never reads past it: 8 buffer bytes
  // with rx_fill 10 checks 8.
  const uint32_t fill = std::min<uint32_t>(info->rx_fill, static_cast<uint32_t>(info->rx.size()));
  if (!CheckLINChecksum(info->rx.data(), fill, step->check_crc)) {
    *state = TSS_CRCFAILED;
    return false;
  }
  return true;
}

// ---- Run ---------------------------------------------------------------------------------------

void CLINSequenceRunner::StartRun(const CLINSequenceRunSettings& settings) {
  {
    // The index is also read by other threads, so the reset happens under the run lock; the
    // adapter is configured afterwards, outside it.
    COSALock lock(run_lock_);
    watchdog_armed_ = false;
    watchdog_deadline_ = 0;
    watchdog_step_ = -1;
    current_index_ = 0;
    last_data_step_time_ = 0;
    data_step_delay_ = settings.data_step_delay;
    too_late_fail_ = false;
    fail_targets_.fill(-1);
    skip_flags_.fill(false);
    log_mask_ = settings.log_mask;
  }
  adapter_->ConfigureRun(settings.baud);
}

void CLINSequenceRunner::Run(CLINTransportSequence* sequence, const CLINSequenceRunSettings& settings,
                             uint64_t time_base) {
  sequence_ = sequence;
  time_base_ = time_base;
  StartRun(settings);
  // The adapter check comes before anything is attached, so a rejected sequence needs no clean-up.
  if (!adapter_->CheckSequence(sequence)) {
    SetState(TSS_FAULTY);
    sequence_ = nullptr;
    return;
  }
  SetState(TSS_ACTIVE);
  // GenerateChecksum has already set the final state; steps attached before the failure are freed,
  // and steps without information hold null.
  if (!AttachRuntimeInfo()) {
    ReleaseRuntimeInfo();
    sequence_ = nullptr;
    return;
  }
  // Results are copied back and variables published before the working copies are freed, because
  // both read them.
  StepLoop();
  CopyBackDataSteps();
  PublishVariables();
  ReleaseRuntimeInfo();
  sequence_ = nullptr;
}

void CLINSequenceRunner::StepLoop() {
  for (;;) {
    // The sequence's own flag is checked too, because abort_now_ is reset whenever a sequence
    // becomes current; a nonzero abort value is left for an ABORT_POINT.
    if (IsInterrupted() || (sequence_->GetAbortFlag() && sequence_->GetAbortValue() == 0)) {
      SetState(TSS_ABORTED);
      return;
    }
    // The watchdog is only checked between steps, and it fails only once the deadline has been
    // passed. The state names the step that armed it.
    if (watchdog_armed_ && Elapsed() > watchdog_deadline_) {
      SetState(TSS_WDFAILED, watchdog_step_);
      return;
    }
    CLINTransportSequenceStep* step = nullptr;
    {
      COSALock lock(run_lock_);
      // The index is read and the active state set under one lock, so another thread sees them
      // together.
      SetState(TSS_ACTIVE, current_index_);
      step = sequence_->GetStep(current_index_);
    }
    // With no step at the current index the run has succeeded.
    if (step == nullptr) {
      SetState(TSS_SUCCESS);
      return;
    }
    // HandleRefDelay reads this count and start time. HandleData then moves a DATA step's start
    // time to the start of its transfer.
    if (auto* info = dynamic_cast<CLINSequenceStepInfo*>(step->GetRuntimeInfo())) {
      ++info->execution_count;
      info->start_time = Elapsed();
    }
    const int32_t type = step->GetType();
    // Codes outside the table never index it; they end the run like a code without a handler.
    const StepHandler handler = (type >= 0 && type < kStepTypeCount) ? Handlers()[type] : &CLINSequenceRunner::HandleInvalid;
    if (!(this->*handler)(step)) return;
  }
}

bool CLINSequenceRunner::AttachRuntimeInfo() {
  COSALock sequence_lock(sequence_->GetLock());
  // Each variable's value is copied into its working state; steps change only the copy until it is
  // published.
  for (const auto& [id, variable] : sequence_->GetVariables()) {
    (void)id;
    COSALock lock(variable->GetLock());
    auto* info = new CLINSequenceVarInfo;
    info->value = variable->GetValue();
    variable->SetRuntimeInfo(info);
  }
  const int32_t count = sequence_->GetStepCount();
  for (int32_t index = 0; index < count; ++index) {
    CLINTransportSequenceStep* step = sequence_->GetStep(index);
    if (step == nullptr) continue;
    // A step coded TSST_DATA that is not of the data class gets plain step information, so
    // HandleData later ends the run TSS_TRANSFAILED.
    auto* data = step->GetType() == TSST_DATA ? dynamic_cast<CLINTransportSequenceStep_Data*>(step) : nullptr;
    if (data == nullptr) {
      step->SetRuntimeInfo(new CLINSequenceStepInfo);
      continue;
    }
    auto* info = new CLINSequenceDataStepInfo;
    {
      COSALock lock(step->GetLock());
      const uint8_t* tx = data->GetTxBuffer();
      info->tx.assign(tx, tx + data->GetTxLength());
      // The rx copy has the step's full rx length, zeroed, with rx_fill 0.
      info->rx.assign(data->GetRxLength(), 0);
    }
    step->SetRuntimeInfo(info);
    // Stops at the first step whose checksum cannot be generated; later steps get no information.
    if (!GenerateChecksum(data)) return false;
  }
  return true;
}

bool CLINSequenceRunner::GenerateChecksum(CLINTransportSequenceStep_Data* step) {
  // Writes the checksum into the tx copy only. Setting results_pending makes CopyBackDataSteps
  // write the tx bytes, checksum included, back to the step even if the step never runs.
  if (step->gen_crc == LIN_CRC_NONE) return true;
  auto* info = dynamic_cast<CLINSequenceDataStepInfo*>(step->GetRuntimeInfo());
  if (info == nullptr) {
    reporter_->ReportError(kLINReportInternal, "Runtime information for data step missing.");
    SetState(TSS_TRANSFAILED, step->GetIndex());
    return false;
  }
  const auto length = static_cast<uint32_t>(info->tx.size());
  switch (step->gen_crc) {
    case LIN_CRC_CLASSIC:
      if (length < GetLINChecksumMinLength(LIN_CRC_CLASSIC)) {
        reporter_->ReportError(kLINReportInternal, "Unsufficient data space for CRC generation (classic LIN).");
        SetState(TSS_DATAFAILED, step->GetIndex());
        return false;
      }
      break;
    case LIN_CRC_EXT:
      if (length < GetLINChecksumMinLength(LIN_CRC_EXT)) {
        reporter_->ReportError(kLINReportInternal, "Unsufficient data space for CRC generation (extended LIN).");
        SetState(TSS_DATAFAILED, step->GetIndex());
        return false;
      }
      break;
    default:
      reporter_->ReportError(kLINReportInternal, "Unknown generator CRC type.");
      SetState(TSS_TRANSFAILED, step->GetIndex());
      return false;
  }
  GenerateLINChecksum(info->tx.data(), length, step->gen_crc);
  info->results_pending = true;
  return true;
}

// Every variable gets the change time and index, changed or not; the changed flag is left as it
// is.
void CLINSequenceRunner::PublishVariables() {
  const uint64_t elapsed = Elapsed();
  const int32_t index = GetCurrentIndex();
  COSALock sequence_lock(sequence_->GetLock());
  for (const auto& [id, variable] : sequence_->GetVariables()) {
    (void)id;
    COSALock lock(variable->GetLock());
    if (auto* info = dynamic_cast<CLINSequenceVarInfo*>(variable->GetRuntimeInfo())) variable->SetValue(info->value);
    variable->SetChange(elapsed, index);
  }
}

// Only DATA steps with pending results are written; others keep their buffers.
void CLINSequenceRunner::CopyBackDataSteps() {
  const uint64_t elapsed = Elapsed();
  const int32_t index = GetCurrentIndex();
  COSALock sequence_lock(sequence_->GetLock());
  const int32_t count = sequence_->GetStepCount();
  for (int32_t i = 0; i < count; ++i) {
    CLINTransportSequenceStep* step = sequence_->GetStep(i);
    auto* data = step != nullptr && step->GetType() == TSST_DATA ? dynamic_cast<CLINTransportSequenceStep_Data*>(step)
                                                                  : nullptr;
    if (data == nullptr) continue;
    auto* info = dynamic_cast<CLINSequenceDataStepInfo*>(step->GetRuntimeInfo());
    if (info == nullptr || !info->results_pending) continue;
    COSALock lock(step->GetLock());
    if (uint8_t* tx = data->GetTxBuffer()) {
      const uint32_t tx_len = data->GetTxLength();
      // A copy shorter than the step's tx buffer zeroes the buffer first: with tx_len 9 and 8
      // copied bytes, byte 8 ends up 0.
      if (info->tx.size() < tx_len) std::memset(tx, 0, tx_len);
      const size_t n = std::min<size_t>(tx_len, info->tx.size());
      if (n != 0) std::memcpy(tx, info->tx.data(), n);
    }
    if (uint8_t* rx = data->GetRxBuffer()) {
      const uint32_t rx_len = data->GetRxLength();
      // The rx buffer is always zeroed, and the step's rx_fill becomes the bytes actually copied:
      // rx_len 8 and rx_fill 5 copy 5.
      std::memset(rx, 0, rx_len);
      const uint32_t n = std::min<uint32_t>({rx_len, info->rx_fill, static_cast<uint32_t>(info->rx.size())});
      if (n != 0) std::memcpy(rx, info->rx.data(), n);
      data->rx_fill = n;
    }
    info->results_pending = false;
    data->sync_index = index;
    data->sync_time = elapsed;
  }
}

// Deleting null information is a no-op, so a partly attached sequence is released the same way.
void CLINSequenceRunner::ReleaseRuntimeInfo() {
  COSALock sequence_lock(sequence_->GetLock());
  for (const auto& [id, variable] : sequence_->GetVariables()) {
    (void)id;
    COSALock lock(variable->GetLock());
    delete variable->GetRuntimeInfo();
    variable->SetRuntimeInfo(nullptr);
  }
  const int32_t count = sequence_->GetStepCount();
  for (int32_t i = 0; i < count; ++i) {
    CLINTransportSequenceStep* step = sequence_->GetStep(i);
    if (step == nullptr) continue;
    delete step->GetRuntimeInfo();
    step->SetRuntimeInfo(nullptr);
  }
}

// ---- Step handlers -----------------------------------------------------------------------------

bool CLINSequenceRunner::HandleInvalid(CLINTransportSequenceStep* /*step*/) {
  // Ends the run TSS_FAULTY; also reached by handlers whose step is not of the class its type code
  // names.
  reporter_->ReportError(kLINReportInternal, "Requested to process an invalid LIN transport sequence step");
  SetState(TSS_FAULTY);
  return false;
}

bool CLINSequenceRunner::HandleAbortPoint(CLINTransportSequenceStep* /*step*/) {
  // Any abort flag ends the run here, whatever its value.
  if (sequence_->GetAbortFlag()) return Aborted();
  return Next();
}

bool CLINSequenceRunner::HandleWatchdog(CLINTransportSequenceStep* step) {
  auto* watchdog = dynamic_cast<CLINTransportSequenceStep_Watchdog*>(step);
  if (watchdog == nullptr) return HandleInvalid(step);
  COSALock lock(run_lock_);
  // A time-out of 0 disarms the watchdog. Any other value replaces an earlier deadline: tout 5000
  // at elapsed 1000 fails the run at the first step boundary after 6000 us.
  if (watchdog->tout == 0) {
    watchdog_armed_ = false;
    watchdog_deadline_ = 0;
    watchdog_step_ = -1;
  } else {
    watchdog_armed_ = true;
    watchdog_deadline_ = Elapsed() + watchdog->tout;
    watchdog_step_ = current_index_;
  }
  return Next();
}

bool CLINSequenceRunner::HandleStop(CLINTransportSequenceStep* /*step*/) {
  SetState(TSS_SUCCESS);
  return false;
}

bool CLINSequenceRunner::HandleGoto(CLINTransportSequenceStep* step) {
  auto* jump = dynamic_cast<CLINTransportSequenceStep_Goto*>(step);
  if (jump == nullptr) return HandleInvalid(step);
  // A goto without a placed target falls through to the next step instead of failing.
  if (jump->target == nullptr || !jump->target->IsPlaced()) return Next();
  SetCurrentIndex(jump->target->GetIndex());
  return true;
}

bool CLINSequenceRunner::HandleData(CLINTransportSequenceStep* step) {
  auto* data = dynamic_cast<CLINTransportSequenceStep_Data*>(step);
  if (data == nullptr) {
    SetState(TSS_TRANSFAILED);
    return false;
  }
  auto* info = dynamic_cast<CLINSequenceDataStepInfo*>(data->GetRuntimeInfo());
  if (info == nullptr) {
    reporter_->ReportError(kLINReportInternal, "Runtime information for data step missing. ");
    SetState(TSS_TRANSFAILED);
    return false;
  }
  // Spacing between DATA steps is counted from the last transfer start. With last 10000, delay
  // 2000 and elapsed 11500 it waits until 12000; at 12500 with too-late failure on, the step fails
  // with DSFR_TOO_LATE unless redirected. Exactly on time passes.
  if (data_step_delay_ != 0) {
    const uint64_t target = last_data_step_time_ + data_step_delay_;
    const uint64_t elapsed = Elapsed();
    if (target > elapsed) {
      if (!WaitUntil(target)) return Aborted();
    } else if (elapsed > target && too_late_fail_) {
      if (RedirectFailure(DSFR_TOO_LATE, data->GetIndex())) return true;
      SetState(TSS_DELAYTOOLATE);
      return false;
    }
  }
  // The time is taken after any wait, so the next step's spacing counts from the real start of
  // this transfer.
  last_data_step_time_ = Elapsed();
  info->start_time = last_data_step_time_;
  return adapter_->TransferData(*this, data, info);
}

bool CLINSequenceRunner::HandleDelay(CLINTransportSequenceStep* step) {
  auto* delay = dynamic_cast<CLINTransportSequenceStep_Delay*>(step);
  if (delay == nullptr) return HandleInvalid(step);
  if (!Wait(delay->delay)) return Aborted();
  return Next();
}

bool CLINSequenceRunner::HandleRefDelay(CLINTransportSequenceStep* step) {
  auto* ref_delay = dynamic_cast<CLINTransportSequenceStep_RefDelay*>(step);
  if (ref_delay == nullptr) return HandleInvalid(step);
  int32_t ref_index = -1;
  if (ref_delay->ref != nullptr) {
    ref_index = ref_delay->ref->GetIndex();  // -1 when not placed
  } else {
    // Without a reference the step before this one is used; at index 0 that gives -1 and
    // TSS_DELAYREFFAILED.
    ref_index = GetCurrentIndex() - 1;
  }
  CLINTransportSequenceStep* ref_step = ref_index >= 0 ? sequence_->GetStep(ref_index) : nullptr;
  if (ref_step == nullptr) {
    SetState(TSS_DELAYREFFAILED);
    return false;
  }
  auto* info = dynamic_cast<CLINSequenceStepInfo*>(ref_step->GetRuntimeInfo());
  if (info == nullptr) {
    SetState(TSS_TRANSFAILED);
    return false;
  }
  const uint64_t elapsed = Elapsed();
  // A reference step that has not run yet counts from now. Example: reference start 4000, delay
  // 1000, elapsed 4500 waits until 5000.
  const uint64_t target = info->execution_count > 0 ? info->start_time + ref_delay->delay : elapsed + ref_delay->delay;
  if (target > elapsed) {
    if (!WaitUntil(target)) return Aborted();
  } else if (elapsed > target && ref_delay->too_late_fail) {
    SetState(TSS_DELAYTOOLATE);
    return false;
  }
  return Next();
}

bool CLINSequenceRunner::HandlePower(CLINTransportSequenceStep* step) {
  auto* power = dynamic_cast<CLINTransportSequenceStep_Power*>(step);
  if (power == nullptr) return HandleInvalid(step);
  return adapter_->ExecutePower(*this, power);
}

bool CLINSequenceRunner::HandleBaud(CLINTransportSequenceStep* step) {
  auto* baud = dynamic_cast<CLINTransportSequenceStep_Baud*>(step);
  if (baud == nullptr) return HandleInvalid(step);
  return adapter_->ExecuteBaud(*this, baud);
}

bool CLINSequenceRunner::HandleSetDataDelay(CLINTransportSequenceStep* step) {
  auto* set = dynamic_cast<CLINTransportSequenceStep_SetDataStepDelay*>(step);
  if (set == nullptr) return HandleInvalid(step);
  {
    COSALock lock(run_lock_);
    // Holds for the rest of this run; the next StartRun takes the transport's default again.
    data_step_delay_ = set->delay;
    too_late_fail_ = set->too_late_fail;
  }
  return Next();
}

bool CLINSequenceRunner::HandlePowerPulse(CLINTransportSequenceStep* step) {
  auto* pulse = dynamic_cast<CLINTransportSequenceStep_PowerPulse*>(step);
  if (pulse == nullptr) return HandleInvalid(step);
  return adapter_->ExecutePowerPulse(*this, pulse);
}

bool CLINSequenceRunner::HandleSetFailTarget(CLINTransportSequenceStep* step) {
  auto* set = dynamic_cast<CLINTransportSequenceStep_SetDataStepFailTarget*>(step);
  if (set == nullptr) return HandleInvalid(step);
  {
    COSALock lock(run_lock_);
    for (int bit = 0; bit < kDataStepFailReasonCount; ++bit) {
      if ((set->reason & (1 << bit)) == 0) continue;
      // A target's index is stored as it is; an unplaced target gives -1, which redirects nothing.
      if (set->target != nullptr) {
        fail_targets_[bit] = set->target->GetIndex();
        skip_flags_[bit] = false;
      } else {
        fail_targets_[bit] = -1;
        // Without a target the fail target is cleared, and the skip flag is set only for FTCM_SET;
        // any other mode clears it.
        skip_flags_[bit] = set->change_mode == FTCM_SET;
      }
    }
  }
  return Next();
}

bool CLINSequenceRunner::HandleSetLoggingMode(CLINTransportSequenceStep* step) {
  // The log mask copied at the start of the run decides.
  if (auto* logging = dynamic_cast<CLINTransportSequenceStep_SetLoggingMode*>(step)) adapter_->OnSetLoggingMode(*this, logging);
  // Unlike the other handlers, a step not of the logging class just moves on.
  return Next();
}

bool CLINSequenceRunner::HandleSyncPoint(CLINTransportSequenceStep* /*step*/) {
  // One queued change per sync point; the rest wait for the next one.
  if (var_changes_ != nullptr) {
    CLINTransportSequenceVarChange* change = var_changes_->PopNextVarChange();
    if (change != nullptr) {
      CLINSequenceOps(sequence_, this).ApplyVarChange(change, Elapsed(), GetCurrentIndex());
      var_changes_->NotifyVarChangeDone(change);
    }
  }
  // Published after the change is applied, so OnSyncPoint sees the changed values and current
  // DATA-step results.
  PublishVariables();
  CopyBackDataSteps();
  adapter_->OnSyncPoint(*this);
  return Next();
}

bool CLINSequenceRunner::HandleVarStep(CLINTransportSequenceStep* step) {
  const CLINStepOutcome outcome = CLINSequenceOps(sequence_, this).ExecuteStep(step, GetCurrentIndex());
  if (outcome.report != nullptr) reporter_->ReportError(kLINReportInternal, "%s", outcome.report);
  // A step object that is not of the class its type code names: like any step the worker cannot run.
  if (!outcome.go_on && outcome.state == TSS_FAULTY) return HandleInvalid(step);
  if (!outcome.go_on) {
    SetState(outcome.state, outcome.state_step);
    return false;
  }
  // The ops decide the next index, for example the branch an IFELSE takes.
  SetCurrentIndex(outcome.next_index);
  return true;
}

bool CLINSequenceRunner::GetVarWorkingState(CLINTransportSequenceVar* variable, int32_t** value, bool** changed) {
  auto* info = dynamic_cast<CLINSequenceVarInfo*>(variable->GetRuntimeInfo());
  if (info == nullptr) return false;
  *value = &info->value;
  *changed = &info->changed;
  return true;
}

bool CLINSequenceRunner::GetDataStepWorkingCopy(CLINTransportSequenceStep_Data* step, CLINDataStepWorkingCopy* copy) {
  auto* info = dynamic_cast<CLINSequenceDataStepInfo*>(step->GetRuntimeInfo());
  if (info == nullptr) return false;
  copy->tx = info->tx.data();
  copy->tx_len = static_cast<uint32_t>(info->tx.size());
  copy->rx = info->rx.data();
  copy->rx_len = static_cast<uint32_t>(info->rx.size());
  // The fill is copied by value, but results_pending is passed by pointer so the ops can mark the
  // step for copy-back.
  copy->rx_fill = info->rx_fill;
  copy->results_pending = &info->results_pending;
  return true;
}

// ---- Engine ------------------------------------------------------------------------------------

CLINSequenceEngine::CLINSequenceEngine(CLINTransport* transport, CLINSequenceAdapter* adapter, const Texts& texts)
    : transport_(transport), adapter_(adapter), texts_(texts), runner_(transport, adapter, this, &stop_) {
  // The runner takes queued variable changes from the engine, which passes them on from the
  // transport.
  runner_.SetVarChangeSource(this);
}

CLINSequenceEngine::~CLINSequenceEngine() {
  // Same order as Stop, but the joins have no time-out.
  stop_.Set();
  adapter_->WakeForStop();
  worker_.Join(platform::kInfinite);
  logger_.Join(platform::kInfinite);
}

bool CLINSequenceEngine::Start() {
  if (!worker_.Start([this] { WorkerThreadProc(); })) {
    transport_->ReportWinError(kLINReportSystemCall);
    return false;
  }
  // A logger that fails to start leaves the worker running; the caller's Stop ends it.
  if (!logger_.Start([this] { LoggingThreadProc(); })) {
    transport_->ReportWinError(kLINReportSystemCall);
    return false;
  }
  return true;
}

bool CLINSequenceEngine::JoinThread(platform::Thread& thread, const char* not_terminated_text) {
  // A thread that never started counts as joined.
  if (!thread.IsStarted()) return true;
  if (thread.Join(kJoinTimeoutMs)) return true;
  transport_->ReportError(kLINReportInternal, "%s", not_terminated_text);
  // Threads are never killed: the worker watches the stop event in every wait, so it ends.
  thread.Join(platform::kInfinite);
  return false;
}

bool CLINSequenceEngine::Stop() {
  stop_.Set();
  adapter_->WakeForStop();
  const bool worker_ok = JoinThread(worker_, texts_.worker_not_terminated);
  const bool logger_ok = JoinThread(logger_, texts_.logging_not_terminated);
  return worker_ok && logger_ok;
}

bool CLINSequenceEngine::SignalSequenceQueued() {
  // An auto-reset event: one wake-up, after which the worker pops until the queue is empty before
  // it waits again.
  sequence_event_.Set();
  return true;
}

void CLINSequenceEngine::ClearLogQueue() {
  // The counter is reset before the queue is cleared, so numbering restarts at 0.
  log_entry_counter_.store(0);
  COSALock lock(log_lock_);
  log_queue_.clear();
}

size_t CLINSequenceEngine::GetQueuedLogEntryCount() {
  COSALock lock(log_lock_);
  return log_queue_.size();
}

// fetch_add returns the old value, so the first entry after a reset is number 0.
uint32_t CLINSequenceEngine::NextLogEntryNumber() { return log_entry_counter_.fetch_add(1); }

void CLINSequenceEngine::QueueLogEntry(CLINTransportLogEntry* entry) {
  // Ownership is taken first, so an entry dropped at the limit is deleted on return.
  std::unique_ptr<CLINTransportLogEntry> owned(entry);
  COSALock lock(log_lock_);
  if (log_queue_.size() >= kMaxQueuedLogEntries) return;
  log_queue_.push_back(std::move(owned));
  log_event_.Set();
}

void CLINSequenceEngine::WorkerThreadProc() {
  platform::Thread::RaiseCurrentThreadPriority();
  for (;;) {
    if (stop_.IsSet()) return;
    CLINTransportSequence* sequence = nullptr;
    uint64_t time_base = 0;
    {
      // Pop, time base and current sequence change together under the run lock, so an abort sees
      // either no sequence or this one with its index reset.
      COSALock lock(runner_.GetRunLock());
      sequence = transport_->PopNextSequence();
      time_base = platform::NowMicroseconds();
      runner_.SetCurrentSequence(sequence);
    }
    if (sequence == nullptr) {
      // Index 0 is the stop event.
      if (platform::WaitAny({&stop_, &sequence_event_}, platform::kInfinite) == 0) return;
      continue;
    }
    // The settings are read from the transport for every run, so changes made between runs apply
    // to the next one.
    CLINSequenceRunSettings settings;
    settings.baud = transport_->GetBaudrate();
    settings.data_step_delay = transport_->GetDefaultDataStepDelay();
    settings.log_mask = transport_->GetLogMask();
    runner_.Run(sequence, settings, time_base);
    // Not current any more before the hand-back: an auto-delete sequence is gone after it, and an
    // abort request must not reach it.
    runner_.SetCurrentSequence(nullptr);
    transport_->NotifySequenceDone(sequence);
  }
}

void CLINSequenceEngine::LoggingThreadProc() {
  for (;;) {
    if (stop_.IsSet()) return;
    std::unique_ptr<CLINTransportLogEntry> entry;
    {
      COSALock lock(log_lock_);
      // The entry is taken under the lock and delivered outside it, so queueing is not blocked
      // during delivery.
      if (!log_queue_.empty()) {
        entry = std::move(log_queue_.front());
        log_queue_.pop_front();
      }
    }
    if (entry != nullptr) {
      transport_->DeliverLogEntry(entry.release());  // it deletes the entry unless a callback keeps it
      continue;
    }
    // Waits only when the queue was empty; index 0 is the stop event.
    if (platform::WaitAny({&stop_, &log_event_}, platform::kInfinite) == 0) return;
  }
}
