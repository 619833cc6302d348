// Layer 2 of the simulator: the Fenna adapter, a LIN master that runs whole downloaded sequences
// itself, behind a simulated port of its own on the simulated bus.
//
// - Hello: the version frame, unasked, every 200 ms until the enable frame comes.
// - Host frames are parsed strictly with this model's own reader (not the host's encoder, so a
//   fault shared by both cannot hide): a malformed download, a stray byte before ':' or an unknown
//   frame is answered with a state report TSS_FAULTY.
// - A download is rebuilt as a sequence (variable ids are slot + 2, labels placed at the reported
//   indexes) and run with the host's own CLINSequenceRunner and a bus adapter of this model, from
//   the moment the download's last byte has arrived at 921600 bit/s.
// - Reports: a bus action per DATA step while the start frame's log mask and SET_LOGGING_MODE
//   steps ask for them; at each SYNC_POINT every variable's value and the DATA steps copied back
//   there; at the end the run result, then a sync report with every variable and DATA step.
// - Pushes take effect one per SYNC_POINT; abort value 0 stops the run before its next step,
//   another value at the next ABORT_POINT.
//
// Threads: the model's own thread sends the hello and runs the sequences; host calls arrive on the
// host's threads through the port. Locking: the line's lock, then this model's lock, then the bus's;
// the model's thread delivers bytes to the line without holding its own lock.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/reporter.h"
#include "lin/transport/sequence.h"
#include "lin/transport/sequence_engine.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "sim/lin_bus.h"
#include "sim/simulated_port.h"

namespace sim {

struct FennaVersion {
  uint16_t major = 1;
  uint16_t minor = 2;
  uint16_t patch = 1;
};

// One-shot faults on the adapter's next report of a given type.
enum class FennaReportFault {
  kStrayByte,          // a 0x00 before the report's ':'
  kUnknownCommand,     // CMD 0xD0 instead of the report's own
  kTruncated,          // the last byte never comes
  kBadEnd,             // the final '\n' is 'x'
  kCountBeyondLength,  // bus action: tx count one above what LEN holds; sync: a data record's tx count
  kMissingDataStep,    // sync: the first data record names step 0x7FFF
  kNonDataStep,        // sync: the first data record names the SYNC_POINT step itself
};

class FennaAdapter final : private PortModel {
 public:
  static constexpr uint64_t kHelloPeriodUs = 200000;
  static constexpr uint32_t kVariableIdBase = 2;

  // Registers its port under `port_name`; the bus is not owned and must outlive the adapter.
  FennaAdapter(LinBus* bus, const std::string& port_name);
  ~FennaAdapter() override;
  FennaAdapter(const FennaAdapter&) = delete;
  FennaAdapter& operator=(const FennaAdapter&) = delete;

  SimulatedLine& line() { return *line_; }

  void SetVersion(FennaVersion version);
  // No version frame at all.
  void SetSilent(bool silent);
  // Downloads are taken but never run and never answered.
  void SetSilentAfterDownload(bool silent);
  // The next download is answered with a state report of this state first; with any state but
  // TSS_SUCCESS it is not run.
  void InjectStateReport(uint8_t state);
  void InjectReportFault(uint8_t report_cmd, FennaReportFault fault);
  // Each bus-action report goes out this many times (a burst for the host's log queue).
  void SetBusActionRepeat(uint32_t times);

  // What the host sent, counted by frame type (CMD), and whether it enabled the adapter.
  int FramesReceived(uint8_t cmd) const;
  bool IsEnabled() const;
  // Runs started and finished so far.
  int RunsStarted() const;
  int RunsFinished() const;
  // The abort values received, in order.
  std::vector<uint8_t> AbortValues() const;
  // Push entries received (slot, value) of every push, in order.
  std::vector<std::pair<uint16_t, int32_t>> PushEntries() const;

 private:
  struct Download;
  class BusAdapter;
  class LogSink;
  class Changes;

  // PortModel
  void OnLineSettings(uint64_t now_us, uint32_t bit_rate) override;
  void OnDtr(uint64_t, bool) override {}
  void OnRts(uint64_t, bool) override {}
  void OnBreak(uint64_t, bool, std::vector<TimedByte>*) override {}
  void OnWrite(uint64_t now_us, std::span<const uint8_t> bytes, std::vector<TimedByte>* out) override;
  platform::ModemStatus GetModemStatus(uint64_t) override { return {true, true}; }

  // With the lock held: one complete host frame; false when it is malformed.
  bool TakeFrame(std::span<const uint8_t> frame, uint64_t now_us);
  void ThreadProc();
  void Run(std::unique_ptr<Download> download, uint64_t start_us);
  // Sends a report (faults applied) at the link's pace; never with the lock held.
  void Send(std::vector<uint8_t> frame, uint8_t cmd);
  std::optional<FennaReportFault> TakeFault(uint8_t cmd);
  std::vector<uint8_t> SyncReport(CLINSequenceRunner* runner, CLINTransportSequence* sequence, int32_t step,
                                  uint64_t time_us, bool every_data_step);
  void BusActionReport(CLINTransportLogEntry* entry);

  LinBus* const bus_;
  mutable std::mutex mutex_;
  FennaVersion version_;
  bool silent_ = false;
  bool silent_after_download_ = false;
  std::optional<uint8_t> state_report_;
  std::multimap<uint8_t, FennaReportFault> faults_;
  uint32_t bus_action_repeat_ = 1;
  bool enabled_ = false;
  std::vector<uint8_t> input_;
  std::map<uint8_t, int> received_;
  std::vector<uint8_t> aborts_;
  std::vector<std::pair<uint16_t, int32_t>> push_entries_;
  std::unique_ptr<Download> pending_;
  uint64_t pending_start_us_ = 0;
  CLINTransportSequence* running_ = nullptr;
  std::optional<uint8_t> early_abort_;
  std::deque<CLINTransportSequenceVarChange*> changes_;
  uint32_t log_mask_ = 0;  // the running sequence's: start frame, then SET_LOGGING_MODE
  uint64_t power_pulse_us_ = 500000;
  uint32_t bit_rate_ = 19200;
  uint64_t link_free_us_ = 0;
  int runs_started_ = 0;
  int runs_finished_ = 0;

  COSAReporter reporter_{"FENNA", static_cast<COSAReporter*>(nullptr)};
  std::unique_ptr<BusAdapter> bus_adapter_;
  std::unique_ptr<LogSink> log_sink_;
  std::unique_ptr<Changes> change_source_;
  platform::Event stop_{platform::Event::Mode::kManualReset};
  platform::Event wake_{platform::Event::Mode::kAutoReset};
  std::unique_ptr<SimulatedLine> line_;
  platform::Thread thread_;
};

}  // namespace sim
