/*
 * Tests the TRB serial LIN transport in four groups: its configuration keys, defaults, ranges and
 * choices; opening, closing and queueing sequences on the simulated line; the DTR, RTS and CTS
 * link primitives; and power steps whose modem-line calls fail. The configuration tests build
 * transports with a null reporter and never open them. The fixture tests run on virtual time, so
 * durations such as the 1001 ms settle and the 2 ms CTS polls are checked exactly. Faults are
 * injected per call with line_.FailCall. Results are checked through the line's traffic log and
 * through the reports that Take pulls from ReportRecorder.
 */
#include "lin/transport/trb/trb_transport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/thread.h"
#include "tests/lin/transport/trb_bus_fixture.h"
#include "tests/support/wait_for.h"

namespace {

using trb_test::Report;
using trb_test::ReportRecorder;
using Strings = std::vector<std::string>;
using CtsWait = CLINSerialTransport::CtsWait;

// ---- Configuration -------------------------------------------------------------------------------

TEST(SerialTransportConfigTest, BothTypeNamesDefineTheSameKeysAndDefaults) {
  // Both type names must expose the same five keys and the same defaults, and SCOPED_TRACE tags
  // any failure with the type under check.
  for (const char* type : {"TRBv2", "TRBv3"}) {
    SCOPED_TRACE(type);
    CLINSerialTransportConfig config(type);
    EXPECT_EQ(config.GetTypeName(), type);
    std::set<std::string> names;
    config.GetParameterNames(names);
    EXPECT_EQ(names, (std::set<std::string>{"BreakMode", "InitBaud", "Port", "PowerMode", "PowerPulse"}));
    // The default port is the Windows device path written as a C string literal, so tests that
    // open a real or simulated port must set Port themselves.
    EXPECT_EQ(config.GetParameter("Port"), "\\\\.\\COM1");
    EXPECT_EQ(config.GetParameter("InitBaud"), "19200");
    EXPECT_EQ(config.GetParameter("BreakMode"), "TRB");
    EXPECT_EQ(config.GetParameter("PowerMode"), "TRB");
    EXPECT_EQ(config.GetParameter("PowerPulse"), "328");
    EXPECT_EQ(config.GetParameterKind("Port"), kLINConfigKindFree);
    EXPECT_EQ(config.GetParameterKind("BreakMode"), kLINConfigKindChoice);
    EXPECT_EQ(config.GetParameterLevel("Port"), 1);
    EXPECT_EQ(config.GetParameterLevel("InitBaud"), 2);
    EXPECT_EQ(config.GetParameterLevel("PowerPulse"), 4);
  }
}

TEST(SerialTransportConfigTest, ValidateRanges) {
  CLINSerialTransportConfig config("TRBv3");
  struct Case {
    const char* name;
    const char* value;
    bool valid;
  };
  // These cases sit on the edges of each range: PowerPulse accepts 1 to 100000 with no unit
  // suffix, and InitBaud accepts 2400 to 115200 also in hex (0x1C200 is 115200). An empty baud
  // text and 4294967296, one past the 32-bit maximum, are rejected.
  const Case cases[] = {
      {"PowerPulse", "0", false},        {"PowerPulse", "1", true},        {"PowerPulse", "100000", true},
      {"PowerPulse", "100001", false},   {"PowerPulse", "328ms", false},   {"PowerPulse", "-1", false},
      {"InitBaud", "2399", false},       {"InitBaud", "2400", true},       {"InitBaud", "0x1C200", true},
      {"InitBaud", "115201", false},     {"InitBaud", "", false},          {"InitBaud", "4294967296", false},
      {"BreakMode", "RTS", false},       {"BreakMode", "COM", true},       {"BreakMode", "TRB", true},
      {"PowerMode", "OFF", true},        {"PowerMode", "ON", false},       {"Port", "anything at all", true},
  };
  // The streamed name=value pair identifies which case failed.
  for (const Case& c : cases) EXPECT_EQ(config.Validate(c.name, c.value), c.valid) << c.name << "=" << c.value;
}

TEST(SerialTransportConfigTest, Choices) {
  CLINSerialTransportConfig config("TRBv2");
  // The set starts non-empty to show that GetChoices replaces its contents, and that it leaves the
  // set empty when a key such as InitBaud has no choices.
  std::set<std::string> choices{"stale"};
  EXPECT_TRUE(config.GetChoices("PowerMode", choices));
  EXPECT_EQ(choices, (std::set<std::string>{"OFF", "TRB"}));
  EXPECT_TRUE(config.GetChoices("BreakMode", choices));
  EXPECT_EQ(choices, (std::set<std::string>{"COM", "TRB"}));
  EXPECT_FALSE(config.GetChoices("InitBaud", choices));
  EXPECT_TRUE(choices.empty());
  // The line must still exist when Port choices are asked, because the expectation below relies on
  // live simulated ports being offered.
  sim::SimulatedLine line("sim:trb-choices", nullptr);
  EXPECT_TRUE(config.GetChoices("Port", choices));
  EXPECT_EQ(choices.count("sim:trb-choices"), 1u) << "registered simulated ports are offered";
}

TEST(SerialTransportConfigTest, SettingsReadFromTheConfiguration) {
  CLINSerialTransportConfig config("TRBv3");
  // Hex values are parsed: 0x200 is 512 and reads back as 512000, so the pulse is held at 1000
  // times the text value, and 0x2AC1 is 10945 baud.
  ASSERT_TRUE(config.ParseParameters("BreakMode=COM,PowerMode=OFF,PowerPulse=0x200,InitBaud=0x2AC1"));
  CLINSerialTransport transport(&config, nullptr);
  EXPECT_EQ(transport.GetBreakMode(), CLINSerialTransport::kBreakModeCOM);
  EXPECT_EQ(transport.GetPowerMode(), CLINSerialTransport::kPowerModeOFF);
  EXPECT_EQ(transport.GetPowerPulseDuration(), 512000u);
  EXPECT_EQ(transport.GetStoredPowerPulseDuration(), 512000u);
  EXPECT_EQ(transport.GetBaudrate(), 10945u);
  EXPECT_EQ(transport.GetPortName(), "\\\\.\\COM1");

  // Texts set without validation: unknown modes fall back to TRB, numbers to their defaults.
  CLINSerialTransportConfig odd("TRBv2");
  odd.DefineParameter("BreakMode", kLINConfigKindChoice, 2, "RTS");
  odd.DefineParameter("PowerMode", kLINConfigKindChoice, 2, "maybe");
  odd.DefineParameter("PowerPulse", kLINConfigKindFree, 4, "long");
  odd.DefineParameter("InitBaud", kLINConfigKindFree, 2, "fast");
  // The fallbacks equal the config defaults, so 328 becomes 328000 and the baud rate becomes
  // 19200.
  CLINSerialTransport fallback(&odd, nullptr);
  EXPECT_EQ(fallback.GetBreakMode(), CLINSerialTransport::kBreakModeTRB);
  EXPECT_EQ(fallback.GetPowerMode(), CLINSerialTransport::kPowerModeTRB);
  EXPECT_EQ(fallback.GetPowerPulseDuration(), 328000u);
  EXPECT_EQ(fallback.GetBaudrate(), 19200u);
}

TEST(SerialTransportTest, FixedAnswersAndSetters) {
  CLINSerialTransportConfig config("TRBv3");
  CLINSerialTransport transport(&config, nullptr);
  EXPECT_FALSE(transport.IsOpen());
  // Only feature codes 3 through 8 are supported, and codes 0 to 2 and 9 to 11 must answer false.
  for (uint32_t code = 0; code < 12; ++code) EXPECT_EQ(transport.IsFeatureSupported(code), code >= 3 && code <= 8) << code;
  EXPECT_EQ(transport.GetTimeResolution(), 1000u);
  EXPECT_EQ(transport.GetBreakLength(), 16u);
  EXPECT_EQ(transport.GetMaxValue(), 0x7FFFFFFF);
  EXPECT_EQ(transport.GetMinValue(), 1);
  // The break length is fixed at 16, so other values are refused and the stored value stays put.
  // The power pulse setter behaves the same way with 328000, while a baud rate of 10417 is taken.
  EXPECT_FALSE(transport.SetBreakLength(13));
  EXPECT_EQ(transport.GetStoredBreakLength(), 16u);
  EXPECT_TRUE(transport.SetBreakLength(16));
  EXPECT_FALSE(transport.SetPowerPulseDuration(500000));
  EXPECT_EQ(transport.GetStoredPowerPulseDuration(), 328000u);
  EXPECT_TRUE(transport.SetPowerPulseDuration(328000));
  EXPECT_TRUE(transport.SetBaudrate(10417));
  EXPECT_EQ(transport.GetBaudrate(), 10417u);
}

// ---- Open and close --------------------------------------------------------------------------------

class TrbTransportTest : public trb_test::TrbBusTest {};

TEST_F(TrbTransportTest, OpenOfAMissingDeviceFailsWithTheSystemTextAndStaysClosed) {
  // A missing device path and an unregistered simulated name must give the same code 4 report
  // carrying the system's ENOENT text.
  for (const char* port : {"/dev/no-such-port", "sim:nobody-registered-this"}) {
    SCOPED_TRACE(port);
    CLINSerialTransportConfig config("TRBv3");
    ASSERT_TRUE(config.SetParameter("Port", port));
    CLINSerialTransport transport(&config, &root_);
    EXPECT_FALSE(transport.Open());
    EXPECT_FALSE(transport.IsOpen());
    EXPECT_EQ(ReportRecorder::Instance().Take(),
              (std::vector<Report>{{RT_ERROR, 4, "Win Error: 'No such file or directory'"}}));
    // Close on a transport that never opened still answers true.
    EXPECT_TRUE(transport.Close());
  }
}

TEST_F(TrbTransportTest, FailedPortSetUpReleasesThePort) {
  CreateTransport();
  // Failing the line-settings call makes Open fail after the device itself has opened, which is
  // why the test checks that the line was closed again.
  line_.FailCall(sim::SerialCall::kLineSettings, EIO);
  EXPECT_FALSE(transport_->Open());
  EXPECT_FALSE(transport_->IsOpen());
  EXPECT_FALSE(line_.IsOpen()) << "a failed Open leaves nothing open";
  EXPECT_EQ(ReportRecorder::Instance().Take(), (std::vector<Report>{{RT_ERROR, 4, "Win Error: 'Input/output error'"}}));
}

TEST_F(TrbTransportTest, OpenSetsUpTheLineSettlesAndPurgesThenCloseJoins) {
  CreateTransport("InitBaud=10417");
  const uint64_t start = platform::NowMilliseconds();
  ASSERT_TRUE(transport_->Open());
  EXPECT_EQ(platform::NowMilliseconds() - start, 1001u) << "the box settles for 1001 ms";
  EXPECT_TRUE(transport_->IsOpen());
  EXPECT_EQ(line_.log().Describe(),
            (Strings{"OPEN", "BAUD 10417", "DTR 0", "RTS 0", "PURGE 2", "PURGE 1", "PURGE 2", "PURGE 1"}));

  // A second Open is refused with code 3 and leaves the port that is already open untouched.
  EXPECT_FALSE(transport_->Open());
  EXPECT_TRUE(transport_->IsOpen());
  EXPECT_EQ(ReportRecorder::Instance().Take(), (std::vector<Report>{{RT_ERROR, 3, "Port already open."}}));

  EXPECT_TRUE(transport_->Close());
  EXPECT_FALSE(transport_->IsOpen());
  EXPECT_FALSE(line_.IsOpen());
  EXPECT_TRUE(ReportRecorder::Instance().Take().empty());
  EXPECT_TRUE(transport_->Close()) << "a second Close has nothing left to do";

  line_.log().Clear();
  // Once closed, the transport refuses Open before touching the line, as the empty log confirms,
  // and reports it as a failed initialization.
  EXPECT_FALSE(transport_->Open()) << "a closed transport is not opened again";
  EXPECT_FALSE(transport_->IsOpen());
  EXPECT_TRUE(line_.log().Entries().empty());
  EXPECT_EQ(ReportRecorder::Instance().Take(),
            (std::vector<Report>{{RT_ERROR, 3, "Can't open transport due to failed initialization of object."}}));
}

TEST_F(TrbTransportTest, ASequenceStartedBeforeOpenRunsOnceTheWorkerIsUp) {
  CreateTransport();
  NewSequence()->AddStop();
  // The tests reset done_ before starting a sequence, so that WaitDone waits for this run's
  // completion.
  done_.Reset();
  ASSERT_TRUE(transport_->StartSequence(sequence_.get()));
  // With no port open, the sequence sits in the queue as TSS_WAITING, and Open brings up the
  // worker that runs it.
  EXPECT_EQ(sequence_->GetState(), TSS_WAITING);
  ASSERT_TRUE(transport_->Open());
  EXPECT_EQ(WaitDone(sequence_.get()), TSS_SUCCESS);
}

TEST_F(TrbTransportTest, AbortSequenceRemovesQueuedSequencesAndAnswersFalse) {
  CreateTransport();  // not open: sequences stay queued
  std::unique_ptr<CLINTransportSequence> a(transport_->CreateSequence(7, false));
  std::unique_ptr<CLINTransportSequence> b(transport_->CreateSequence(8, false));
  ASSERT_TRUE(transport_->StartSequence(a.get()));
  ASSERT_TRUE(transport_->StartSequence(b.get()));
  // Aborting id 7 dequeues only that sequence and marks it TSS_IGNORED, yet AbortSequence still
  // answers false.
  EXPECT_FALSE(transport_->AbortSequence(7, 0));
  EXPECT_EQ(a->GetState(), TSS_IGNORED);
  EXPECT_FALSE(a->IsQueued());
  EXPECT_TRUE(b->IsQueued());
  // Close marks b, which is still queued, as TSS_IGNORED too.
  transport_->Close();
  EXPECT_EQ(b->GetState(), TSS_IGNORED);
}

// A write that never completes (the TRB link writes without a time-out): closing the transport
// still ends the run, aborted, instead of waiting for ever on the port.
TEST_F(TrbTransportTest, CloseEndsARunStuckInAWriteThatNeverCompletes) {
  OpenTransport();
  // Every write stalls, so the run's first write never returns on its own.
  line_.StallWrites(sim::kAlways);
  const uint8_t data[] = {0x12, 0x34};
  NewSequence()->AddLINFrame(0x10, data, 2, LIN_CRC_EXT);
  done_.Reset();
  ASSERT_TRUE(transport_->StartSequence(sequence_.get()));
  // The test waits until the write has reached the line, so that Close happens while the worker is
  // inside it.
  ASSERT_TRUE(test_support::WaitFor([&] { return !line_.log().Entries({sim::TrafficKind::kWrite}).empty(); }));
  std::atomic<bool> closed{false};
  platform::Thread closer;
  // Close runs on another thread so that, if Close blocks for ever, the WaitFor below fails
  // instead of hanging the test.
  ASSERT_TRUE(closer.Start([&] {
    transport_->Close();
    closed = true;
  }));
  EXPECT_TRUE(test_support::WaitFor([&] { return closed.load(); })) << "Close waits on the stuck write";
  // Joining with no limit is safe here only because closed has already turned true.
  closer.Join(platform::kInfinite);
  EXPECT_FALSE(sequence_->IsQueued());
  EXPECT_EQ(sequence_->GetState(), TSS_ABORTED);
  // Once Close breaks off the stalled write, the log marks that write FAILED.
  EXPECT_EQ(Traffic().back(), "WRITE 10 10 55 50 12 34 69 FAILED");
  EXPECT_TRUE(bus_.Frames().empty()) << "nothing reached the bus";
}

// ---- Link primitives ---------------------------------------------------------------------------------

TEST_F(TrbTransportTest, PulsesGiveTheirLineEdges) {
  OpenTransport();
  EXPECT_TRUE(transport_->PulseDTR());
  transport_->PulseRTS();
  // PulseDTR drops DTR, raises it and drops it again, and the box counts this as one power pulse.
  // The RTS pulse does not add to that count.
  EXPECT_EQ(line_.log().Describe(), (Strings{"DTR 0", "DTR 1", "DTR 0", "RTS 1", "RTS 0"}));
  EXPECT_EQ(box_.power_pulses(), 1);
}

TEST_F(TrbTransportTest, PowerCycleSeesCtsFallAndRise) {
  OpenTransport();
  ASSERT_TRUE(box_.IsPowerOn(platform::NowMicroseconds()));
  const uint64_t pulse = platform::NowMicroseconds();
  ASSERT_TRUE(transport_->PulseDTR());
  // The second argument is a poll count, so 1000 polls at 2 ms apart allow up to 2 s for each
  // edge.
  EXPECT_EQ(transport_->WaitForCTS(false, 1000), CtsWait::kReached) << "power off right after the pulse";
  EXPECT_EQ(transport_->WaitForCTS(true, 1000), CtsWait::kReached) << "power back after the box's time";
  EXPECT_EQ(platform::NowMicroseconds() - pulse, sim::TrbBox::kPowerOffUs) << "CTS polled every 2 ms";

  const uint64_t start = platform::NowMicroseconds();
  // PowerCycle takes exactly the box's off time on the virtual clock and leaves the power on,
  // which makes the second counted pulse.
  EXPECT_TRUE(transport_->PowerCycle());
  EXPECT_EQ(platform::NowMicroseconds() - start, sim::TrbBox::kPowerOffUs);
  EXPECT_TRUE(box_.IsPowerOn(platform::NowMicroseconds()));
  EXPECT_EQ(box_.power_pulses(), 2);
}

TEST_F(TrbTransportTest, WaitForCtsGivesUpAfterItsPolls) {
  OpenTransport();
  // A stuck CTS never falls, so the wait for low uses up all ten polls, while the wait for high is
  // already reached.
  box_.SetCtsStuck(true);
  const uint64_t start = platform::NowMicroseconds();
  EXPECT_EQ(transport_->WaitForCTS(false, 10), CtsWait::kNotReached);
  EXPECT_EQ(platform::NowMicroseconds() - start, 20000u) << "ten polls 2 ms apart";
  EXPECT_EQ(transport_->WaitForCTS(true, 10), CtsWait::kReached);
  EXPECT_TRUE(ReportRecorder::Instance().Take().empty()) << "a CTS that does not follow is no failure";
  line_.FailCall(sim::SerialCall::kModemStatus, EIO);
  // kFailed differs from kNotReached here: it means the status read itself failed, and that
  // failure produces a report.
  EXPECT_EQ(transport_->WaitForCTS(false, 10), CtsWait::kFailed) << "a failing status read ends the wait";
  EXPECT_EQ(ReportRecorder::Instance().Take(), (std::vector<Report>{{RT_ERROR, 4, "Win Error: 'Input/output error'"}}));
  // A failing DTR call ends the pulse there, reported.
  line_.log().Clear();
  line_.FailCall(sim::SerialCall::kDtr, EIO);
  EXPECT_FALSE(transport_->PulseDTR());
  EXPECT_EQ(line_.log().Describe(), (Strings{"DTR 0 FAILED"}));
  line_.FailCall(sim::SerialCall::kDtr, EIO);
  EXPECT_FALSE(transport_->PowerCycle());
  // There are two reports, one from the failed PulseDTR and one from PowerCycle, and each carries
  // code 4 with the errno text.
  EXPECT_EQ(ReportRecorder::Instance().Take(), (std::vector<Report>{{RT_ERROR, 4, "Win Error: 'Input/output error'"},
                                                                    {RT_ERROR, 4, "Win Error: 'Input/output error'"}}));
}

TEST_F(TrbTransportTest, ConfigurePortSetsRateAndReportsFailures) {
  OpenTransport();
  EXPECT_TRUE(transport_->ConfigurePort(56206));
  EXPECT_EQ(line_.log().Describe(), (Strings{"BAUD 56206"}));
  line_.FailCall(sim::SerialCall::kLineSettings, EINVAL);
  // A failing line-settings call is reported with EINVAL's system text.
  EXPECT_FALSE(transport_->ConfigurePort(1));
  EXPECT_EQ(ReportRecorder::Instance().Take(), (std::vector<Report>{{RT_ERROR, 4, "Win Error: 'Invalid argument'"}}));
  transport_->Close();
  // After Close, the primitives answer without touching a port: ConfigurePort and PulseDTR return
  // false, and WaitForCTS returns kNotReached rather than kFailed.
  EXPECT_FALSE(transport_->ConfigurePort(19200)) << "no open port";
  EXPECT_EQ(transport_->WaitForCTS(true, 1), CtsWait::kNotReached);
  EXPECT_FALSE(transport_->PulseDTR()) << "nothing happens without a port";
}

// ---- Power steps on a port whose modem lines fail -------------------------------------------------

// A modem-line call that fails is no power switched: the step ends the run TSS_TRANSFAILED with the
// system's error text, and nothing after it runs.
TEST_F(TrbTransportTest, PowerStepsOnFailingModemLinesEndTheRunFailed) {
  const uint8_t data[2] = {0x11, 0x22};
  struct Case {
    const char* what;
    sim::SerialCall call;
    int error;
    std::function<void(CLINTransportSequence*)> add;
    Strings dtr;  // the DTR calls of the run
  };
  // In every case, step 0 is POWER off and the power step under test is step 1. A DTR fault shows
  // up as a single failed DTR 0, while a status fault comes only after the whole DTR 0, 1, 0 pulse
  // has gone out.
  const std::vector<Case> cases = {
      {"POWER on, DTR", sim::SerialCall::kDtr, EIO, [](CLINTransportSequence* s) { s->AddPower(true); },
       {"DTR 0 FAILED"}},
      {"POWER on, status", sim::SerialCall::kModemStatus, ENXIO, [](CLINTransportSequence* s) { s->AddPower(true); },
       {"DTR 0", "DTR 1", "DTR 0"}},
      {"POWER_PULSE, DTR", sim::SerialCall::kDtr, EIO,
       [](CLINTransportSequence* s) { s->AddPowerPulse(500000, PPWM_NONE); }, {"DTR 0 FAILED"}},
      {"POWER_PULSE waiting for off, status", sim::SerialCall::kModemStatus, EIO,
       [](CLINTransportSequence* s) { s->AddPowerPulse(kPowerPulseTransportDefault, PPWM_OFF); },
       {"DTR 0", "DTR 1", "DTR 0"}},
      {"POWER_PULSE waiting for on, status", sim::SerialCall::kModemStatus, EIO,
       [](CLINTransportSequence* s) { s->AddPowerPulse(kPowerPulseTransportDefault, PPWM_ON); },
       {"DTR 0", "DTR 1", "DTR 0"}},
  };
  OpenTransport();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    line_.log().Clear();
    line_.FailCall(c.call, c.error);
    CLINTransportSequence* sequence = NewSequence();
    sequence->AddPower(false);
    c.add(sequence);
    sequence->AddLINFrame(0x10, data, 2, LIN_CRC_EXT);
    EXPECT_EQ(Run(), TSS_TRANSFAILED);
    // The failure must be tied to step 1, the step under test, and not to the POWER off before it.
    EXPECT_EQ(sequence->GetStateStep(), 1);
    EXPECT_EQ(ReportRecorder::Instance().Take(),
              (std::vector<Report>{{RT_ERROR, 4, std::string("Win Error: '") + std::strerror(c.error) + "'"}}));
    EXPECT_EQ(line_.log().Describe({sim::TrafficKind::kDtr}), c.dtr);
    EXPECT_TRUE(line_.log().Entries({sim::TrafficKind::kWrite}).empty()) << "the frame after the step never went out";
    // Faults are cleared so that one a case left unused cannot fire in the next case.
    line_.ClearFaults();
    // Let the box's power come back before the next case.
    ASSERT_EQ(transport_->WaitForCTS(true, 1000), CtsWait::kReached);
  }

  // Without a wait, a broken status read is never asked and the pulse succeeds.
  line_.log().Clear();
  line_.FailCall(sim::SerialCall::kModemStatus, EIO);
  NewSequence()->AddPowerPulse(kPowerPulseTransportDefault, PPWM_NONE);
  EXPECT_EQ(Run(), TSS_SUCCESS);
  // No report appears either, because the faulty status read was never made.
  EXPECT_TRUE(ReportRecorder::Instance().Take().empty());
}

}  // namespace
