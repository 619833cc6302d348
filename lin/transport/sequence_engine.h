// The sequence engine: runs transport sequences step by step with LIN bus timing, for every
// transport that executes sequences on the host (TRB converter box, QX adapter) and for simulated
// adapters that run downloaded sequences themselves.
//
// Three parts:
// - CLINSequenceAdapter: what a bus family contributes (its check before a run, its set-up at the
//   start of a run, the bus transfer of DATA steps, POWER, POWER_PULSE and BAUD). Everything else
//   (flow, timing, fail targets, runtime information, checksums, logging) is the engine's.
// - CLINSequenceRunner: executes one sequence synchronously on the calling thread until its final
//   state. Every wait wakes on the stop event and on an abort with value 0 of the running
//   sequence; an interrupted run ends TSS_ABORTED.
// - CLINSequenceEngine: the worker thread that takes sequences from a CLINTransport's queue and
//   hands them back, and the logging thread that delivers log entries.
//
// Lock order: run lock, then the transport lock (PopNextSequence, notifications), then a
// sequence's lock, then a step's or variable's lock. A queued variable change's lock is held
// alone (a SYNC_POINT copies its pairs under it). The runner holds the run lock only for short
// updates, never while it waits or does bus input/output.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "foundation/reporter.h"
#include "lin/transport/sequence.h"
#include "lin/transport/sequence_ops.h"
#include "lin/transport/sequence_step.h"
#include "lin/transport/transport.h"
#include "platform/event.h"
#include "platform/thread.h"

// ---- Runtime information -----------------------------------------------------------------------

// Attached to every step that is not a DATA step while a sequence runs.
class CLINSequenceStepInfo : public CLINTransportRuntimeInfo {
 public:
  uint32_t execution_count = 0;
  // Elapsed us of the last time the step was taken up; for a DATA step the start of its transfer.
  uint64_t start_time = 0;
};

// Attached to every DATA step: the working copies the bus code reads and writes instead of the
// step's own buffers.
class CLINSequenceDataStepInfo : public CLINSequenceStepInfo {
 public:
  std::vector<uint8_t> tx;  // the step's tx bytes (generated checksum included)
  std::vector<uint8_t> rx;  // rx_len bytes, zeroed at the start
  uint32_t rx_fill = 0;
  // Something in tx or rx that the step's own buffers do not show yet.
  bool results_pending = false;
};

// Attached to every variable.
class CLINSequenceVarInfo : public CLINTransportRuntimeInfo {
 public:
  int32_t value = 0;
  bool changed = false;
};

// The TRB transport's names for them.
using CLINSerialTransportStepInfo = CLINSequenceStepInfo;
using CLINSerialTransportDataStepInfo = CLINSequenceDataStepInfo;
using CLINSerialTransportVarInfo = CLINSequenceVarInfo;

class CLINSequenceRunner;

// ---- Adapter -----------------------------------------------------------------------------------

// A bus family's part of running a sequence. All calls come from the thread that runs the
// sequence. The step handlers follow the runner's convention: true to go on with the step whose
// index they left in the runner (usually runner.Next()), false after they have set the final state.
class CLINSequenceAdapter {
 public:
  virtual ~CLINSequenceAdapter() = default;
  // Before a run; false ends it in TSS_FAULTY before anything is attached.
  virtual bool CheckSequence(CLINTransportSequence* sequence) = 0;
  // At the start of every run, with the transport's baud rate. Failures are reported, not fatal.
  virtual void ConfigureRun(uint32_t baud) = 0;
  // The bus transfer of a DATA step, after the engine has applied the data-step spacing and set
  // the step's start time.
  virtual bool TransferData(CLINSequenceRunner& runner, CLINTransportSequenceStep_Data* step,
                            CLINSequenceDataStepInfo* info) = 0;
  virtual bool ExecutePower(CLINSequenceRunner& runner, CLINTransportSequenceStep_Power* step) = 0;
  virtual bool ExecutePowerPulse(CLINSequenceRunner& runner, CLINTransportSequenceStep_PowerPulse* step) = 0;
  virtual bool ExecuteBaud(CLINSequenceRunner& runner, CLINTransportSequenceStep_Baud* step) = 0;
  // Called from another thread when a stop is requested: end any blocking bus wait promptly.
  virtual void WakeForStop() {}
  // For adapters that report a run to a host: a SYNC_POINT has applied its variable change and
  // published the variables and DATA-step results; a SET_LOGGING_MODE step has run.
  virtual void OnSyncPoint(CLINSequenceRunner& runner) { (void)runner; }
  virtual void OnSetLoggingMode(CLINSequenceRunner& runner, CLINTransportSequenceStep_SetLoggingMode* step) {
    (void)runner;
    (void)step;
  }
};

// Where the runner's log entries go.
class CLINSequenceLogSink {
 public:
  virtual ~CLINSequenceLogSink() = default;
  // The running number for the next entry (post-incremented).
  virtual uint32_t NextLogEntryNumber() = 0;
  // Takes ownership.
  virtual void QueueLogEntry(CLINTransportLogEntry* entry) = 0;
};

// Where the queued variable changes come from that a SYNC_POINT applies.
class CLINSequenceVarChangeSource {
 public:
  virtual ~CLINSequenceVarChangeSource() = default;
  // The next queued change, or null.
  virtual CLINTransportSequenceVarChange* PopNextVarChange() = 0;
  // Hands a change back with its final state set.
  virtual void NotifyVarChangeDone(CLINTransportSequenceVarChange* change) = 0;
};

// ---- Runner ------------------------------------------------------------------------------------

struct CLINSequenceRunSettings {
  uint32_t baud = kLINDefaultBaudrate;
  uint64_t data_step_delay = kLINDefaultDataStepDelay;
  uint32_t log_mask = 0;
};

// The step semantics of variables, operations, conditions and bit transfers are CLINSequenceOps';
// the runner hands it the runtime information it attached (CLINSequenceWorkingCopies).
class CLINSequenceRunner : private CLINSequenceWorkingCopies {
 public:
  // Neither pointer is owned. The reporter carries every report of a run; the stop event (manual
  // reset) ends waits and runs.
  CLINSequenceRunner(COSAReporter* reporter, CLINSequenceAdapter* adapter, CLINSequenceLogSink* log_sink,
                     platform::Event* stop);
  ~CLINSequenceRunner() override = default;
  CLINSequenceRunner(const CLINSequenceRunner&) = delete;
  // Null (the default): no variable changes reach the runs. Set before the first run.
  void SetVarChangeSource(CLINSequenceVarChangeSource* source) { var_changes_ = source; }
  CLINSequenceVarChangeSource* GetVarChangeSource() const { return var_changes_; }
  CLINSequenceRunner& operator=(const CLINSequenceRunner&) = delete;

  // Runs the sequence until its final state (not notified: that is the caller's). The time base is
  // the clock value (platform::NowMicroseconds) at which the sequence was taken up. The caller has
  // made the sequence current under the run lock (SetCurrentSequence).
  void Run(CLINTransportSequence* sequence, const CLINSequenceRunSettings& settings, uint64_t time_base);

  // Under the run lock: the sequence being run (null while idle).
  void SetCurrentSequence(CLINTransportSequence* sequence);
  CLINTransportSequence* GetCurrentSequence();
  // Flags the running sequence with the tag for abort (value: its low 8 bits). With value 0 the run
  // ends at once: a wait in progress is cut short. Any other value waits for an ABORT_POINT.
  void AbortSequence(uint32_t tag, uint32_t abort_value);
  COSACriticalSection& GetRunLock() { return run_lock_; }

  // ---- For adapters and step handlers, on the running thread ----
  COSAReporter* GetReporter() const { return reporter_; }
  CLINTransportSequence* sequence() const { return sequence_; }
  uint64_t Elapsed() const;
  int32_t GetCurrentIndex();
  void SetCurrentIndex(int32_t index);
  // Current index + 1; true.
  bool Next();
  // Final or active state with the elapsed time and the current step index.
  void SetState(TransportSequenceState state);
  void SetState(TransportSequenceState state, int32_t step_index);
  // The run was interrupted: TSS_ABORTED; false (for handlers to return).
  bool Aborted();
  bool IsStopRequested() const;
  // A stop request, or an abort with value 0 of the running sequence: the run is to end now.
  bool IsInterrupted() const;
  // Waits of the run, for the adapters' waits as well. A relative wait of us sleeps (us / 1000) + 1
  // ms; WaitUntil waits until the elapsed time reaches the target. All return false when an
  // interruption (IsInterrupted) cut them short. Callable from any thread; outside a run only the
  // stop request ends them.
  bool Wait(uint64_t us);
  bool SleepMilliseconds(uint64_t ms);
  bool WaitUntil(uint64_t elapsed_target_us);
  // A DATA step failure of one DataStepFailReason bit: true when a skip flag or fail target
  // redirected it (the current index is set; nothing is reported), false when the caller must
  // report it and end the run.
  bool RedirectFailure(int32_t reason_bit, int32_t data_step_index);
  uint32_t GetLogMask() const { return log_mask_; }
  // The bus-action log entry of a DATA step (when the log mask asks for it).
  void LogBusAction(CLINTransportSequenceStep_Data* step, CLINSequenceDataStepInfo* info, uint32_t aux_value);
  // Checksum check of the working rx bytes; *state is TSS_CRCFAILED for a mismatch or a short fill,
  // TSS_TRANSFAILED when it cannot be made.
  bool CheckChecksum(CLINTransportSequenceStep_Data* step, TransportSequenceState* state);

  // Step handlers by type code. Types without an entry end the run (see HandleInvalid).
  using StepHandler = bool (CLINSequenceRunner::*)(CLINTransportSequenceStep* step);
  static constexpr int kStepTypeCount = TSST_SET_LOGGING_MODE + 1;

 private:
  static const std::array<StepHandler, kStepTypeCount>& Handlers();

  void StartRun(const CLINSequenceRunSettings& settings);
  void StepLoop();
  bool AttachRuntimeInfo();
  bool GenerateChecksum(CLINTransportSequenceStep_Data* step);
  void PublishVariables();
  void CopyBackDataSteps();
  void ReleaseRuntimeInfo();

  bool HandleInvalid(CLINTransportSequenceStep* step);
  bool HandleAbortPoint(CLINTransportSequenceStep* step);
  bool HandleWatchdog(CLINTransportSequenceStep* step);
  bool HandleStop(CLINTransportSequenceStep* step);
  bool HandleGoto(CLINTransportSequenceStep* step);
  bool HandleData(CLINTransportSequenceStep* step);
  bool HandleDelay(CLINTransportSequenceStep* step);
  bool HandleRefDelay(CLINTransportSequenceStep* step);
  bool HandlePower(CLINTransportSequenceStep* step);
  bool HandleBaud(CLINTransportSequenceStep* step);
  bool HandleSetDataDelay(CLINTransportSequenceStep* step);
  bool HandlePowerPulse(CLINTransportSequenceStep* step);
  bool HandleSetFailTarget(CLINTransportSequenceStep* step);
  bool HandleSetLoggingMode(CLINTransportSequenceStep* step);
  bool HandleSyncPoint(CLINTransportSequenceStep* step);
  // IFELSE, OP, DATA_READ and DATA_WRITE.
  bool HandleVarStep(CLINTransportSequenceStep* step);
  bool SleepMicroseconds(uint64_t us);

  // CLINSequenceWorkingCopies, on the running thread with the object's lock held.
  bool GetVarWorkingState(CLINTransportSequenceVar* variable, int32_t** value, bool** changed) override;
  bool GetDataStepWorkingCopy(CLINTransportSequenceStep_Data* step, CLINDataStepWorkingCopy* copy) override;

  COSAReporter* const reporter_;
  CLINSequenceAdapter* const adapter_;
  CLINSequenceLogSink* const log_sink_;
  platform::Event* const stop_;
  CLINSequenceVarChangeSource* var_changes_ = nullptr;

  // Run state; the fields below the lock are written by the running thread, the index and current
  // sequence also read by others under the run lock.
  COSACriticalSection run_lock_;
  CLINTransportSequence* current_ = nullptr;
  int32_t current_index_ = 0;
  // Set by an abort with value 0 of current_, reset whenever another sequence becomes current:
  // ends the waits of the run like the stop event.
  platform::Event abort_now_{platform::Event::Mode::kManualReset};

  CLINTransportSequence* sequence_ = nullptr;  // the running thread's copy of current_
  uint64_t time_base_ = 0;
  bool watchdog_armed_ = false;
  uint64_t watchdog_deadline_ = 0;
  int32_t watchdog_step_ = -1;
  uint64_t last_data_step_time_ = 0;
  uint64_t data_step_delay_ = kLINDefaultDataStepDelay;
  bool too_late_fail_ = false;
  std::array<int32_t, kDataStepFailReasonCount> fail_targets_{};
  std::array<bool, kDataStepFailReasonCount> skip_flags_{};
  uint32_t log_mask_ = 0;
};

// ---- Engine: worker and logging threads ----------------------------------------------------------

class CLINSequenceEngine : public CLINSequenceLogSink, private CLINSequenceVarChangeSource {
 public:
  // Report texts that name the transport's worker.
  struct Texts {
    const char* worker_not_terminated;  // "Serial thread didn't terminate on time."
    const char* logging_not_terminated;  // "Logging thread didn't terminate on time."
  };
  // Log entries waiting for delivery beyond this are dropped.
  static constexpr size_t kMaxQueuedLogEntries = 100000;
  static constexpr uint32_t kJoinTimeoutMs = 3000;

  // The transport is not owned; it provides the queue, the settings of each run, the
  // notifications and the reporter.
  CLINSequenceEngine(CLINTransport* transport, CLINSequenceAdapter* adapter, const Texts& texts);
  ~CLINSequenceEngine() override;
  CLINSequenceEngine(const CLINSequenceEngine&) = delete;
  CLINSequenceEngine& operator=(const CLINSequenceEngine&) = delete;

  // Starts the worker (raised priority, best effort) and the logging thread. A thread that cannot be
  // started is reported (code 4); the result is then false and the caller stops the engine.
  bool Start();
  // Sets the stop event (it stays set), wakes the adapter and joins both threads. A run in progress
  // ends TSS_ABORTED and is notified first. False when a thread missed the join time-out (reported;
  // it is still joined).
  bool Stop();
  bool IsStopped() const { return stop_.IsSet(); }

  // Wakes the worker for a queued sequence.
  bool SignalSequenceQueued();
  void AbortSequence(uint32_t tag, uint32_t abort_value) { runner_.AbortSequence(tag, abort_value); }
  // Entry counter back to 0; waiting entries deleted.
  void ClearLogQueue();
  size_t GetQueuedLogEntryCount();
  // CLINSequenceLogSink: the runner's entries, delivered by the logging thread. Beyond
  // kMaxQueuedLogEntries waiting entries a new one is dropped.
  uint32_t NextLogEntryNumber() override;
  void QueueLogEntry(CLINTransportLogEntry* entry) override;

  platform::Event& GetStopEvent() { return stop_; }
  CLINSequenceRunner& runner() { return runner_; }

 private:
  CLINTransportSequenceVarChange* PopNextVarChange() override { return transport_->PopNextVarChange(); }
  void NotifyVarChangeDone(CLINTransportSequenceVarChange* change) override { transport_->NotifyVarChangeDone(change); }
  void WorkerThreadProc();
  void LoggingThreadProc();
  bool JoinThread(platform::Thread& thread, const char* not_terminated_text);

  CLINTransport* const transport_;
  CLINSequenceAdapter* const adapter_;
  const Texts texts_;
  platform::Event stop_{platform::Event::Mode::kManualReset};
  platform::Event sequence_event_{platform::Event::Mode::kAutoReset};
  platform::Event log_event_{platform::Event::Mode::kAutoReset};
  CLINSequenceRunner runner_;
  std::atomic<uint32_t> log_entry_counter_{0};
  COSACriticalSection log_lock_;
  std::deque<std::unique_ptr<CLINTransportLogEntry>> log_queue_;
  platform::Thread worker_;
  platform::Thread logger_;
};
