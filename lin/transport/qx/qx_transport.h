// The transport for the QX LIN adapter ("QX_LIN"). The host does not put LIN bytes on the wire: it
// asks the adapter, through the NUV library, to send a master frame (0x90/0x92) or to fetch a slave
// response (0x91/0x93), and waits up to 3000 ms for the adapter's answer. The adapter makes the
// break, computes the checksum of what it sends and switches the device power on request.
//
// Threads: the sequence engine's worker runs the sequences (this class is its adapter: DATA, POWER,
// POWER_PULSE, BAUD, the check before a run and the adapter set-up at its start), its logging
// thread delivers log entries; the library's processing thread calls the answer callbacks.
//
// Answers: one record and one auto-reset event per answer kind (configuration, transmit, receive,
// power), guarded by the answer lock. Before each request the event and the record of its kind are
// reset under that lock; a callback copies the record and sets the event under it; the waiting
// thread copies the record under it. A late answer that arrives before the next request of its kind
// is thus discarded by that request's reset; the adapter answers in order, so the configuration
// exchange at the start of every run lets a late answer of the previous run arrive first. Every
// answer wait also wakes on the transport's stop request and on a failed link.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "lin/transport/qx/nuv_com_lib.h"
#include "lin/transport/sequence_engine.h"
#include "lin/transport/transport.h"
#include "lin/transport/transport_config.h"
#include "platform/event.h"

class CLINQXMasterTransportConfig : public CLINTransportConfig {
 public:
  explicit CLINQXMasterTransportConfig(const std::string& type_name = "QX_LIN");

  // "Port": the system's serial ports; nothing else has choices.
  bool GetChoices(const std::string& name, std::set<std::string>& choices) override;
  // "PowerPulse" 1..100000, "InitBaud" 2400..115200 (whole numbers, base 0); else the base rule.
  bool Validate(const std::string& name, const std::string& value) override;
};

using CLINQXMasterTransportStepInfo = CLINSequenceStepInfo;
using CLINQXMasterTransportDataStepInfo = CLINSequenceDataStepInfo;
using CLINQXMasterTransportVarInfo = CLINSequenceVarInfo;

class CLINQXMasterTransport : public CLINTransport, private CLINSequenceAdapter {
 public:
  static constexpr uint64_t kDefaultPowerPulseUs = 328000;
  static constexpr uint32_t kAnswerTimeoutMs = 3000;

  // Reads its settings from the configuration; keeps no reference to it.
  CLINQXMasterTransport(CLINTransportConfig* config, COSAReporter* parent);
  ~CLINQXMasterTransport() override;

  bool Open() override;
  bool Close() override;
  bool IsOpen() override;
  bool IsFeatureSupported(uint32_t code) override { return code >= 1 && code <= 8; }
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

  // Configures the adapter's LIN bus rate and waits up to 3000 ms for its answer (contents not
  // examined). Reports "Can't config transport." (code 3) when the request is not sent and
  // "LIN config timeout." (code 5) when no answer comes.
  bool ConfigureAdapter(uint32_t baud);
  // The frame id 0..63 whose protected identifier is the byte; 0xFF when none has it.
  static uint8_t FrameIdFromPID(uint8_t pid);

  const std::string& GetPortName() const { return port_name_; }
  CNUVComLib* GetLibrary() { return library_.get(); }

 private:
  enum Answer { kConfigAnswer, kTransmitAnswer, kReceiveAnswer, kPowerAnswer, kAnswerCount };
  enum class Wait { kAnswered, kTimeout, kStopped, kLinkLost };

  // CLINSequenceAdapter
  bool CheckSequence(CLINTransportSequence* sequence) override;
  void ConfigureRun(uint32_t baud) override;
  bool TransferData(CLINSequenceRunner& runner, CLINTransportSequenceStep_Data* step,
                    CLINSequenceDataStepInfo* info) override;
  bool ExecutePower(CLINSequenceRunner& runner, CLINTransportSequenceStep_Power* step) override;
  bool ExecutePowerPulse(CLINSequenceRunner& runner, CLINTransportSequenceStep_PowerPulse* step) override;
  bool ExecuteBaud(CLINSequenceRunner& runner, CLINTransportSequenceStep_Baud* step) override;

  bool Request(CLINSequenceRunner& runner, CLINTransportSequenceStep_Data* step, CLINSequenceDataStepInfo* info);
  bool MasterFrame(CLINSequenceRunner& runner, CLINTransportSequenceStep_Data* step, CLINSequenceDataStepInfo* info);
  // A failure reason of a DATA step: redirected (true, silent) or reported with its state (false).
  bool DataFailure(CLINSequenceRunner& runner, CLINTransportSequenceStep_Data* step, int32_t reason,
                   TransportSequenceState state, const char* format, ...) __attribute__((format(printf, 6, 7)));
  // Reports the text (code) and ends the run TSS_TRANSFAILED; false.
  bool Failed(CLINSequenceRunner& runner, int code, const char* text);
  bool SetPowerState(bool on);

  void ResetAnswer(Answer kind);
  Wait WaitAnswer(Answer kind, NUVRecord* answer);
  void OnAnswer(Answer kind, const NUVRecord* record);
  static void OnConfigAnswer(const NUVRecord* record, uintptr_t user);
  static void OnTransmitAnswer(const NUVRecord* record, uintptr_t user);
  static void OnReceiveAnswer(const NUVRecord* record, uintptr_t user);
  static void OnPowerAnswer(const NUVRecord* record, uintptr_t user);

  uint64_t power_pulse_duration_ = kDefaultPowerPulseUs;
  std::string port_name_;

  std::mutex answer_mutex_;
  std::array<NUVRecord, kAnswerCount> last_answer_;
  platform::Event config_answer_{platform::Event::Mode::kAutoReset};
  platform::Event transmit_answer_{platform::Event::Mode::kAutoReset};
  platform::Event receive_answer_{platform::Event::Mode::kAutoReset};
  platform::Event power_answer_{platform::Event::Mode::kAutoReset};
  platform::Event* AnswerEvent(Answer kind);

  std::unique_ptr<CLINSequenceEngine> engine_;
  bool engine_started_ = false;  // Open and Close only
  std::unique_ptr<CNUVComLib> library_;
};
