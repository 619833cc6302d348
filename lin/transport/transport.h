// The abstract LIN transport: the queues of sequences and variable changes waiting for a concrete
// transport, the three callbacks through which work is handed back, the default settings every
// run starts from, and the log entries.
//
// Locking: one recursive lock (GetTransportLock) guards the queues, the callbacks and the
// hand-over of queued objects. Every callback runs with it held, on whichever thread notifies, so a
// callback may call back into the same transport but must not wait for another thread that needs
// this lock. A concrete transport that keeps a run lock of its own takes it before this one. Under
// this lock StartSequence takes the sequence lock and then step locks (Reset); code that holds a
// sequence or step lock must therefore not call into the queues or notifications.
//
// Hand-over: StartSequence / QueueVarChange reset the object, set its queued flag and queue it;
// the transport takes it with PopNextSequence / PopNextVarChange and gives it back with
// NotifySequenceDone / NotifyVarChangeDone (callback under the lock, then the queued flag is
// cleared, then an auto-delete object is deleted). Clearing the flag is the transport's last access
// to an object that is not auto-delete. After a sequence's flag is cleared the transport sets its
// own hand-back event, holding no lock (the event takes only the events' internal lock), so a
// thread in WaitForSequence wakes at the hand-back instead of at its next poll.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>

#include "foundation/reporter.h"
#include "lin/transport/sequence.h"
#include "platform/event.h"
#include "lin/transport/sequence_step.h"
#include "lin/transport/transport_config.h"

// ---- Log entries -------------------------------------------------------------------------------

inline constexpr int32_t kLINLogEntryTypeBusAction = 2;
// Every transport of this library marks its entries with this source.
inline constexpr int32_t kLINLogEntrySourceTransport = 1;

class CLINTransportLogEntry {
 public:
  CLINTransportLogEntry(int32_t type, int32_t source, uint32_t entry_number, uint32_t sequence_tag, int32_t step_index,
                        uint64_t time)
      : type_(type),
        source_(source),
        entry_number_(entry_number),
        sequence_tag_(sequence_tag),
        step_index_(step_index),
        time_(time) {}
  virtual ~CLINTransportLogEntry() = default;
  CLINTransportLogEntry(const CLINTransportLogEntry&) = delete;
  CLINTransportLogEntry& operator=(const CLINTransportLogEntry&) = delete;

  int32_t GetType() const { return type_; }
  int32_t GetSource() const { return source_; }
  uint32_t GetEntryNumber() const { return entry_number_; }
  uint32_t GetSequenceTag() const { return sequence_tag_; }
  int32_t GetStepIndex() const { return step_index_; }
  // Microseconds since the start of the sequence.
  uint64_t GetTime() const { return time_; }

 private:
  const int32_t type_;
  const int32_t source_;
  const uint32_t entry_number_;
  const uint32_t sequence_tag_;
  const int32_t step_index_;
  const uint64_t time_;
};

// One executed DATA step with copies of the bytes sent and received.
class CLINTransportLogEntry_BusAction : public CLINTransportLogEntry {
 public:
  // Each array is copied only when its pointer is not null and its length not 0.
  CLINTransportLogEntry_BusAction(int32_t source, uint32_t entry_number, uint32_t sequence_tag, int32_t step_index,
                                  uint64_t time, uint32_t aux_value, uint32_t break_length, const uint8_t* tx,
                                  uint32_t tx_length, const uint8_t* rx, uint32_t rx_length);

  uint32_t GetAuxValue() const { return aux_value_; }
  // 0 when no break was sent.
  uint32_t GetBreakLength() const { return break_length_; }
  // Null and 0 when there are no bytes.
  const uint8_t* GetTxData() const { return tx_.get(); }
  uint32_t GetTxLength() const { return tx_length_; }
  const uint8_t* GetRxData() const { return rx_.get(); }
  uint32_t GetRxLength() const { return rx_length_; }

 private:
  const uint32_t aux_value_;
  const uint32_t break_length_;
  std::unique_ptr<uint8_t[]> tx_;
  uint32_t tx_length_ = 0;
  std::unique_ptr<uint8_t[]> rx_;
  uint32_t rx_length_ = 0;
};

// ---- Transport ---------------------------------------------------------------------------------

class CLINTransport;

// The user word is handed back unchanged.
using CLINTransportSequenceDoneCallback = void (*)(CLINTransport* transport, CLINTransportSequence* sequence,
                                                   uintptr_t user);
using CLINTransportVarChangeDoneCallback = void (*)(CLINTransport* transport, CLINTransportSequenceVarChange* change,
                                                    uintptr_t user);
// True: the callback keeps the entry and frees it later (DeleteLogEntry); false: the transport
// deletes it.
using CLINTransportLogEntryCallback = bool (*)(CLINTransport* transport, CLINTransportLogEntry* entry, uintptr_t user);

// Report codes of the transports and their sequence engine: what kind of failure a report is.
inline constexpr int kLINReportSequenceCheck = 0;  // warning of the check before a run
inline constexpr int kLINReportStepFailed = 2;     // a DATA, POWER or POWER_PULSE step failed
inline constexpr int kLINReportRefused = 3;        // Open refused, or a configuration failure
inline constexpr int kLINReportSystemCall = 4;     // a system call failed; the text is the system's
inline constexpr int kLINReportInternal = 5;       // thread start-up and internal failures
// CLINMaster's: a type name it has no configuration for is kLINReportRefused; a configuration
// of a type it has no transport for is this.
inline constexpr int kLINReportUnknownTransport = 2;

inline constexpr uint32_t kLINDefaultBaudrate = 19200;
inline constexpr uint64_t kLINDefaultPowerPulseDuration = 500000;
inline constexpr uint64_t kLINDefaultDataStepDelay = 10000;
inline constexpr uint32_t kLINDefaultBreakLength = 16;

class CLINTransport : public COSAReporter {
 public:
  // The base does not use the configuration; concrete transports read their settings from it
  // during construction and keep no reference.
  CLINTransport(CLINTransportConfig* config, COSAReporter* parent);
  // Sequences and variable changes still queued end as TSS_IGNORED / cancelled and are notified.
  // A concrete transport closes itself in its own destructor, before this runs.
  ~CLINTransport() override;

  virtual bool Open() = 0;
  // Stops the threads and closes the connection; cancels the queues and clears the log queue.
  virtual bool Close() = 0;
  virtual bool IsOpen() = 0;
  virtual bool IsFeatureSupported(uint32_t code) = 0;
  virtual uint64_t GetTimeResolution() = 0;
  virtual uint32_t GetBreakLength() = 0;
  virtual int32_t GetMaxValue() = 0;
  // The transport's configured power-pulse duration in us.
  virtual uint64_t GetPowerPulseDuration() = 0;
  virtual int32_t GetMinValue() = 0;
  virtual bool SetLogMask(uint32_t mask);
  virtual bool SetPowerPulseDuration(uint64_t duration_us);
  virtual bool SetBaudrate(uint32_t baud);
  virtual bool SetDefaultDataStepDelay(uint64_t delay_us);
  virtual bool SetBreakLength(uint32_t bits);
  virtual CLINTransportSequence* CreateSequence(uint32_t tag, bool auto_delete);
  // False for null or a queued sequence (it stays intact); else deletes it.
  virtual bool DeleteSequence(CLINTransportSequence* sequence);
  // Removes queued sequences with the tag and flags the running one with the tag for abort.
  virtual bool AbortSequence(uint32_t tag, uint32_t abort_value) = 0;
  virtual CLINTransportSequenceVarChange* CreateVarChange(int32_t mode, uint32_t sequence_tag, bool auto_delete);
  // False for null or a queued change; else deletes it.
  virtual bool DeleteVarChange(CLINTransportSequenceVarChange* change);
  // Wakes the transport's worker after StartSequence; false only when it cannot be woken.
  virtual bool OnSequenceQueued() = 0;
  virtual bool OnVarChangeQueued() = 0;
  virtual void OnVarChangesCancelled() = 0;
  virtual void OnSequencesCancelled() = 0;
  // Deletes every log entry the transport still holds for delivery.
  virtual void ClearLogQueue() {}

  // An event whose setting cuts short the adapter's settle time in Open, which then fails: a caller
  // that must stop at once (a program ended by a signal) need not wait it out. Null for none; the
  // caller keeps the event alive while the transport may open.
  void SetOpenCancelEvent(platform::Event* event) { open_cancel_ = event; }

  // A null callback switches the notification off.
  void SetSequenceDoneCallback(CLINTransportSequenceDoneCallback callback, uintptr_t user);
  void SetVarChangeDoneCallback(CLINTransportVarChangeDoneCallback callback, uintptr_t user);
  void SetLogEntryCallback(CLINTransportLogEntryCallback callback, uintptr_t user);

  // Refuses null or a queued sequence (false). Otherwise resets it, sets its queued flag, queues it
  // in TSS_WAITING and returns OnSequenceQueued() (the sequence stays queued also when that fails).
  bool StartSequence(CLINTransportSequence* sequence);
  // The same hand-over for variable changes (state queued, OnVarChangeQueued).
  bool QueueVarChange(CLINTransportSequenceVarChange* change);
  // Queues an auto-delete change with mode 1 that sets one variable of the sequence with the tag.
  bool SetVariable(uint32_t sequence_tag, uint32_t variable_id, int32_t value);
  // Takes every queued sequence with the tag off the queue as TSS_IGNORED and notifies it. True when
  // at least one was removed.
  bool RemoveQueuedSequences(uint32_t tag);
  // Takes this one sequence off the queue as TSS_IGNORED and notifies it; false when it is not
  // waiting in the queue (never queued, or already taken up by the transport).
  bool RemoveQueuedSequence(CLINTransportSequence* sequence);
  // Every queued sequence ends as TSS_IGNORED, every queued change as cancelled; both notified.
  void CancelSequences();
  void CancelVarChanges();
  void ClearLog();

  // Waits until the transport has handed the sequence back (queued flag cleared): it wakes at the
  // hand-back (or when the stop event is set) and looks again at least every poll_ms. Never waits
  // without bound: when the transport is not open a sequence still waiting in the queue is removed
  // (TSS_IGNORED) and the result is false; a set stop event ends the wait with false and leaves the
  // sequence queued. True when the sequence is done. Several threads may wait at once; one of them
  // may then see another's hand-back only at its next poll.
  bool WaitForSequence(CLINTransportSequence* sequence, uint32_t poll_ms, platform::Event* stop = nullptr);

  // For the transport's own threads.
  CLINTransportSequence* PopNextSequence();
  CLINTransportSequenceVarChange* PopNextVarChange();
  void NotifySequenceDone(CLINTransportSequence* sequence);
  void NotifyVarChangeDone(CLINTransportSequenceVarChange* change);
  // Hands the entry to the log callback; deletes it unless the callback keeps it. Null is ignored.
  void DeliverLogEntry(CLINTransportLogEntry* entry);
  // Deletes an entry a log callback kept; null is accepted.
  static void DeleteLogEntry(CLINTransportLogEntry* entry);

  // Settings the transports read when they open the port or take up a sequence.
  uint32_t GetLogMask() const { return log_mask_.load(); }
  uint32_t GetBaudrate() const { return baudrate_.load(); }
  uint64_t GetDefaultDataStepDelay() const { return default_data_step_delay_.load(); }
  // The values stored by SetPowerPulseDuration / SetBreakLength of the base.
  uint64_t GetStoredPowerPulseDuration() const { return power_pulse_duration_.load(); }
  uint32_t GetStoredBreakLength() const { return break_length_.load(); }

  size_t GetQueuedSequenceCount();
  size_t GetQueuedVarChangeCount();

  // For Open: sleeps ms unless the open-cancel event is set first; false (reported) when it was.
  bool SettleUnlessCancelled(uint64_t ms);

  // The base lock (queues, callbacks, hand-over). Take a run lock of your own before it.
  COSACriticalSection& GetTransportLock() { return lock_; }

 private:
  // QueueVarChange without the wake-up; throws only before the change is queued.
  bool EnqueueVarChange(CLINTransportSequenceVarChange* change);
  // Queues emptied with the given final states; the hooks are called by the public forms only.
  void CancelQueuedSequences();
  void CancelQueuedVarChanges();

  std::atomic<uint32_t> log_mask_{0};
  std::atomic<uint64_t> power_pulse_duration_{kLINDefaultPowerPulseDuration};
  std::atomic<uint32_t> baudrate_{kLINDefaultBaudrate};
  std::atomic<uint64_t> default_data_step_delay_{kLINDefaultDataStepDelay};
  std::atomic<uint32_t> break_length_{kLINDefaultBreakLength};
  std::deque<CLINTransportSequence*> sequences_;
  std::deque<CLINTransportSequenceVarChange*> var_changes_;
  CLINTransportSequenceDoneCallback sequence_done_callback_ = nullptr;
  uintptr_t sequence_done_user_ = 0;
  CLINTransportVarChangeDoneCallback var_change_done_callback_ = nullptr;
  uintptr_t var_change_done_user_ = 0;
  CLINTransportLogEntryCallback log_entry_callback_ = nullptr;
  uintptr_t log_entry_user_ = 0;
  COSACriticalSection lock_;
  platform::Event* open_cancel_ = nullptr;
  // Set at every sequence hand-back; WaitForSequence resets it before it looks at its sequence.
  platform::Event handback_{platform::Event::Mode::kManualReset};
};
