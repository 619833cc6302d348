// The transport for the Fenna adapter, which runs whole sequences itself: the serial thread
// downloads each queued sequence in one write and turns the adapter's reports into states,
// variable values, DATA-step results and log entries; a receive thread (raised priority) moves
// every byte from the port into a ring; a logging thread delivers the log entries. The link codec
// is fenna_protocol.h.
//
// Locking: the state lock guards the current sequence, the step counter, the run-result flag, the
// slot map and the ring; it is taken before the base transport lock and never held while waiting or
// doing port input/output. The log lock guards the log queue alone. The write lock serialises every
// write to the port (the owner's abort frame and the serial thread's frames). The serial thread
// takes a sequence's lock, then a variable's or step's lock (applying a sync report), and a change's
// lock alone (push).
//
// After a receive failure the transport is no longer open: the running sequence and every sequence
// taken up later end TSS_TRANSFAILED at once, until Close. Only Close closes the port.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "lin/transport/fenna/fenna_protocol.h"
#include "lin/transport/transport.h"
#include "lin/transport/transport_config.h"
#include "platform/event.h"
#include "platform/serial_port.h"
#include "platform/thread.h"

class CLINFennaSerialTransportConfig : public CLINTransportConfig {
 public:
  explicit CLINFennaSerialTransportConfig(const std::string& type_name);

  // "Port": the system's serial ports; anything else: the base behaviour.
  bool GetChoices(const std::string& name, std::set<std::string>& choices) override;
  // "PowerPulse" 1..100000, "InitBaud" 2400..2000000 (whole numbers, base 0); else the base rule.
  bool Validate(const std::string& name, const std::string& value) override;
};

class CLINFennaSerialTransport : public CLINTransport {
 public:
  // Log entries waiting for delivery beyond this are dropped.
  static constexpr size_t kMaxQueuedLogEntries = 100000;
  static constexpr size_t kRingSize = 3000000;
  // Bounds of the hello, of each report read, of each join and of Close's wait for a run.
  static constexpr uint64_t kReadTimeoutUs = 3000000;
  static constexpr uint32_t kHelloTimeoutMs = 3000;
  static constexpr uint32_t kJoinTimeoutMs = 3000;
  static constexpr uint32_t kCloseRunWaitMs = 3000;
  static constexpr uint32_t kReadIntervalMs = 20;

  // Reads its settings from the configuration; keeps no reference to it.
  CLINFennaSerialTransport(CLINTransportConfig* config, COSAReporter* parent);
  ~CLINFennaSerialTransport() override;

  bool Open() override;
  bool Close() override;
  bool IsOpen() override;
  bool IsFeatureSupported(uint32_t code) override { return code <= 8; }
  uint64_t GetTimeResolution() override { return 100; }
  uint32_t GetBreakLength() override { return 16; }
  int32_t GetMaxValue() override { return 0x7FFFFFFF; }
  uint64_t GetPowerPulseDuration() override { return power_pulse_duration_; }
  int32_t GetMinValue() override { return 1; }
  bool SetPowerPulseDuration(uint64_t duration_us) override;
  bool SetBaudrate(uint32_t baud) override;
  bool SetBreakLength(uint32_t bits) override;
  // Queued sequences with the tag end TSS_IGNORED; a running one gets its abort flag and the abort
  // frame. True when nothing more is to be done for the run (no running sequence with the tag, or
  // the frame could not be written and the run failed), false when the adapter's reports end it.
  bool AbortSequence(uint32_t tag, uint32_t abort_value) override;
  bool OnSequenceQueued() override;
  bool OnVarChangeQueued() override;
  void OnVarChangesCancelled() override {}
  void OnSequencesCancelled() override {}
  void ClearLogQueue() override;

  const std::string& GetPortName() const { return port_name_; }
  size_t GetQueuedLogEntryCount();

 private:
  enum class ReadResult { kOk, kTimeout, kStopped, kReceiveFailed };
  // How a report ended the run, if it did.
  enum class ReportResult { kGoOn, kEnd };

  bool Hello();
  bool WritePort(const std::vector<uint8_t>& bytes);
  // Waits for n bytes in the ring for at most kReadTimeoutUs, sleeping on the data signal.
  ReadResult BoundedRead(uint8_t* buffer, size_t n);
  void ClearRing();
  size_t RingCount();

  void SerialThreadProc();
  void ReceiveThreadProc();
  void LoggingThreadProc();
  void RunSequence(CLINTransportSequence* sequence);
  // After a run the host ended before the adapter did: the adapter is told to stop, and its
  // reports up to the end of that run (run result, then sync report) are read and dropped, within
  // the read bound, so that none of them passes for the next run's.
  void FinishAdapterRun();
  ReportResult HandleReport(CLINTransportSequence* sequence);
  ReportResult HandleSync(CLINTransportSequence* sequence, const FennaReportHeader& header);
  // After a sync report: every queued change goes out as one push. False when a write failed.
  bool PushVarChanges(CLINTransportSequence* sequence);
  // A protocol failure of a report: the state with time all bits set and step -1. kEnd.
  ReportResult Fail(CLINTransportSequence* sequence, TransportSequenceState state);
  // A failed bounded read: its state (stop: TSS_ABORTED; receive failure: TSS_TRANSFAILED).
  ReportResult ReadFailed(CLINTransportSequence* sequence, ReadResult result, TransportSequenceState state);
  void QueueLogEntry(CLINTransportLogEntry* entry);
  bool JoinThread(platform::Thread& thread, const char* not_terminated_text);

  std::string port_name_;
  uint64_t power_pulse_duration_ = 500000;
  std::unique_ptr<platform::SerialPort> port_;
  std::atomic<bool> open_{false};
  std::atomic<bool> receive_failed_{false};
  // The receive thread has been let read (serial thread only, reset by Open).
  bool receiving_ = false;
  // The adapter took a download whose end it has not reported yet (serial thread only).
  bool adapter_running_ = false;
  std::mutex write_mutex_;

  platform::Event stop_{platform::Event::Mode::kManualReset};
  platform::Event sequence_queued_{platform::Event::Mode::kAutoReset};
  platform::Event log_event_{platform::Event::Mode::kAutoReset};
  platform::Event receive_enable_{platform::Event::Mode::kAutoReset};
  platform::Event var_change_{platform::Event::Mode::kAutoReset};
  platform::Event run_end_{platform::Event::Mode::kAutoReset};
  platform::Event data_{platform::Event::Mode::kAutoReset};

  COSACriticalSection state_lock_;
  CLINTransportSequence* current_ = nullptr;
  int32_t step_counter_ = 0;
  bool run_result_ = false;
  uint32_t run_log_mask_ = 0;
  FennaSlotMap slot_map_;
  std::vector<uint8_t> ring_;
  size_t ring_read_ = 0;
  size_t ring_count_ = 0;

  std::atomic<uint32_t> log_entry_number_{0};
  COSACriticalSection log_lock_;
  std::deque<CLINTransportLogEntry*> log_queue_;

  platform::Thread serial_thread_;
  platform::Thread logging_thread_;
  platform::Thread receive_thread_;
};
