// The transport for the TRB converter boxes: a serial port whose far end puts the UART bytes on
// the LIN bus, reads every bus byte back, makes the break on request (an RTS pulse and 0x10 0x10
// in front of the frame, or a serial break) and switches the device power (a DTR pulse switches it
// off for 328 ms; CTS shows it). "TRBv2" and "TRBv3" both create it.
//
// Threads: the sequence engine's worker runs the sequences (this class is its adapter: DATA, POWER,
// POWER_PULSE, BAUD and the check before a run), its logging thread delivers log entries. The port
// is used by the worker only, except Open, Close and WakeRead.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "lin/transport/sequence_engine.h"
#include "lin/transport/transport.h"
#include "lin/transport/transport_config.h"
#include "platform/serial_port.h"

class CLINSerialTransportConfig : public CLINTransportConfig {
 public:
  explicit CLINSerialTransportConfig(const std::string& type_name);

  // "Port": the system's serial ports; "BreakMode": TRB, COM; "PowerMode": TRB, OFF.
  bool GetChoices(const std::string& name, std::set<std::string>& choices) override;
  // "PowerPulse" 1..100000, "InitBaud" 2400..115200 (whole numbers, base 0); else the base rule.
  bool Validate(const std::string& name, const std::string& value) override;
};

class CLINSerialTransport : public CLINTransport, private CLINSequenceAdapter {
 public:
  enum BreakMode : int32_t { kBreakModeTRB = 0, kBreakModeCOM = 1 };
  enum PowerMode : int32_t { kPowerModeTRB = 0, kPowerModeOFF = 1 };
  // Power-off time of the box for one DTR pulse.
  static constexpr uint64_t kBoxPowerOffUs = 328000;
  static constexpr uint32_t kSettleMs = 1001;

  // Reads its settings from the configuration; keeps no reference to it.
  CLINSerialTransport(CLINTransportConfig* config, COSAReporter* parent);
  ~CLINSerialTransport() override;

  bool Open() override;
  bool Close() override;
  bool IsOpen() override;
  bool IsFeatureSupported(uint32_t code) override;
  uint64_t GetTimeResolution() override { return 1000; }
  uint32_t GetBreakLength() override { return 16; }
  int32_t GetMaxValue() override { return 0x7FFFFFFF; }
  uint64_t GetPowerPulseDuration() override { return power_pulse_duration_; }
  int32_t GetMinValue() override { return 1; }
  bool SetPowerPulseDuration(uint64_t duration_us) override;
  bool SetBaudrate(uint32_t baud) override;
  bool SetBreakLength(uint32_t bits) override;
  // Removes queued sequences with the tag, flags the running one (value 0 ends its run at once, a
  // wait in progress included); always false.
  bool AbortSequence(uint32_t tag, uint32_t abort_value) override;
  bool OnSequenceQueued() override;
  bool OnVarChangeQueued() override { return true; }
  void OnVarChangesCancelled() override {}
  void OnSequencesCancelled() override {}
  void ClearLogQueue() override;

  // ---- Link primitives on the open port ----
  // Line settings at the rate and the read time-outs (100 ms between bytes, 100 ms + 10 ms per byte).
  bool ConfigurePort(uint32_t baud);
  // DTR cleared, set, cleared (one power-off request to the box). False when the port is closed or
  // a call fails; a failing call is reported (code 4) and ends the pulse there.
  bool PulseDTR();
  // RTS set, cleared (arms the box's break).
  void PulseRTS();
  enum class CtsWait { kReached, kNotReached, kFailed };
  // Polls CTS every 2 ms until it shows the state. kNotReached after the polls, when the port is
  // closed, or when a stop request or an abort with value 0 of the running sequence ends the wait;
  // kFailed after a failing status read, which is reported (code 4): the power state is then
  // unknown, which is no success.
  CtsWait WaitForCTS(bool on, uint32_t polls);
  // A DTR pulse, then the waits for CTS to fall and to rise. A CTS that does not follow is no
  // failure; false when a port call failed (reported).
  bool PowerCycle();

  int32_t GetBreakMode() const { return break_mode_; }
  int32_t GetPowerMode() const { return power_mode_; }
  const std::string& GetPortName() const { return port_name_; }
  size_t GetQueuedLogEntryCount() { return engine_->GetQueuedLogEntryCount(); }

 private:
  // CLINSequenceAdapter
  bool CheckSequence(CLINTransportSequence* sequence) override;
  void ConfigureRun(uint32_t baud) override;
  bool TransferData(CLINSequenceRunner& runner, CLINTransportSequenceStep_Data* step,
                    CLINSequenceDataStepInfo* info) override;
  bool ExecutePower(CLINSequenceRunner& runner, CLINTransportSequenceStep_Power* step) override;
  bool ExecutePowerPulse(CLINSequenceRunner& runner, CLINTransportSequenceStep_PowerPulse* step) override;
  bool ExecuteBaud(CLINSequenceRunner& runner, CLINTransportSequenceStep_Baud* step) override;
  void WakeForStop() override;

  // An OS error of the port: reported (code 4), TSS_TRANSFAILED, or TSS_ABORTED when a stop
  // request interrupted the call. False.
  bool PortFailure(CLINSequenceRunner& runner);
  // A modem-line call of a power step failed (reported by the primitive): TSS_TRANSFAILED, or
  // TSS_ABORTED when a stop request came meanwhile. False.
  bool PowerFailure(CLINSequenceRunner& runner);
  // A failure reason of a DATA step: redirected (true, silent) or reported with its state (false).
  bool DataFailure(CLINSequenceRunner& runner, CLINTransportSequenceStep_Data* step, int32_t reason,
                   TransportSequenceState state, const char* format, ...) __attribute__((format(printf, 6, 7)));
  // The engine's sleeps: they wake on the stop request and on an abort with value 0 of the running
  // sequence; false when cut short.
  bool Sleep(uint64_t ms);

  int32_t break_mode_ = kBreakModeTRB;
  int32_t power_mode_ = kPowerModeTRB;
  uint64_t power_pulse_duration_ = kBoxPowerOffUs;
  std::string port_name_;
  std::unique_ptr<platform::SerialPort> port_;
  // IsOpen is asked from any thread; the port itself is touched by Open, Close and the worker.
  std::atomic<bool> open_{false};
  std::unique_ptr<CLINSequenceEngine> engine_;
  // The worker's read of a DATA step: the break replay, then the echo and the answer.
  std::vector<uint8_t> read_buffer_;
};
