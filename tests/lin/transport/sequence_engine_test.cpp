// Sequence execution on the TRB converter box, through the real transport and the simulated bus.
#include "lin/transport/sequence_engine.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "tests/lin/transport/idle_transport.h"
#include "tests/lin/transport/trb_bus_fixture.h"
#include "tests/support/wait_for.h"

namespace {

using trb_test::Report;
using trb_test::ReportRecorder;
using sim::TrafficKind;
using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;

// These are the two data bytes of the master frames below. With LIN_CRC_EXT on frame 0x10, the
// runs append 0x69, as the write traces show.
const uint8_t kData[] = {0x12, 0x34};

// Adds helpers that read the simulated line's traffic log. All times are microseconds of the
// simulated clock.
class SequenceEngineTest : public trb_test::TrbBusTest {
 protected:
  // Virtual times of the writes (frame starts on the host side).
  std::vector<uint64_t> WriteTimes() {
    std::vector<uint64_t> times;
    for (const auto& entry : line_.log().Entries({TrafficKind::kWrite})) times.push_back(entry.time_us);
    return times;
  }
  // Collects the times at which DTR went to 1. The power tests count these rising edges as pulses.
  std::vector<uint64_t> RisingDtrTimes() {
    std::vector<uint64_t> times;
    for (const auto& entry : line_.log().Entries({TrafficKind::kDtr}))
      if (entry.value == 1) times.push_back(entry.time_us);
    return times;
  }
  // Counts the writes on the line. The tests use it to show that a step never reached the bus.
  size_t WriteCount() { return line_.log().Entries({TrafficKind::kWrite}).size(); }
};

// On the line the frame shows up as: rate set to 19200, a purge, an RTS toggle, one write of two
// extra bytes plus the five frame bytes, and one six-byte read. That read returns the 0x00 break
// replay followed by the echo of the five frame bytes.
TEST_F(SequenceEngineTest, MasterFrameGoesOutWithBreakChecksumAndIsReadBack) {
  OpenTransport();
  NewSequence()->AddLINFrame(0x10, kData, 2, LIN_CRC_EXT);
  EXPECT_EQ(Run(), TSS_SUCCESS);
  EXPECT_EQ(Traffic(), (Strings{"BAUD 19200", "PURGE 3", "RTS 1", "RTS 0", "WRITE 10 10 55 50 12 34 69",
                                "READ 6: 00 55 50 12 34 69"}));
  auto* step = dynamic_cast<CLINTransportSequenceStep_LINMsg*>(sequence_->GetStep(0));
  ASSERT_NE(step, nullptr);
  EXPECT_EQ(Bytes(step->GetTxBuffer(), step->GetTxBuffer() + 5), (Bytes{0x55, 0x50, 0x12, 0x34, 0x69}))
      << "the generated checksum is copied back";
  // rx_fill counts the five echo bytes only; the leading replay byte is not stored in the receive
  // buffer.
  EXPECT_EQ(step->rx_fill, 5u);
  EXPECT_EQ(Bytes(step->GetRxBuffer(), step->GetRxBuffer() + 5), (Bytes{0x55, 0x50, 0x12, 0x34, 0x69}));
  EXPECT_EQ(step->sync_index, 1) << "copied back at the end of the run";
  const auto heard = slave_.HeardFrames();
  ASSERT_EQ(heard.size(), 1u);
  // The slave hears the data bytes and the checksum, without the sync byte or the id.
  EXPECT_EQ(heard[0].bytes, (Bytes{0x12, 0x34, 0x69}));
  // Take drains the recorder, so an empty result means the run raised no report at all.
  EXPECT_TRUE(ReportRecorder::Instance().Take().empty());
}

// The slave's two data bytes and checksum arrive on the same six-byte read, after the two echoed
// header bytes.
TEST_F(SequenceEngineTest, HeaderCollectsTheSlaveResponse) {
  slave_.SetResponse(0x20, {0xA1, 0xB2}, sim::ChecksumModel::kEnhanced);
  OpenTransport();
  NewSequence()->AddLINHeader(0x20, 2, LIN_CRC_EXT);
  EXPECT_EQ(Run(), TSS_SUCCESS);
  EXPECT_EQ(Traffic(), (Strings{"BAUD 19200", "PURGE 3", "RTS 1", "RTS 0", "WRITE 10 10 55 20",
                                "READ 6: 00 55 20 a1 b2 8b"}));
  auto* step = dynamic_cast<CLINTransportSequenceStep_LINMsg*>(sequence_->GetStep(0));
  ASSERT_NE(step, nullptr);
  // GetRxData points past the two header bytes, and GetRxDataFill counts only the two data bytes,
  // while the full receive buffer holds five.
  EXPECT_EQ(step->GetRxDataFill(), 2u);
  EXPECT_EQ(Bytes(step->GetRxData(), step->GetRxData() + 2), (Bytes{0xA1, 0xB2}));
}

// Stray bytes that reach the host between two frames are purged before the next one: the host
// that did not purge would read them as the break replay.
TEST_F(SequenceEngineTest, StrayBytesBetweenFramesArePurged) {
  slave_.SetResponse(0x20, {0xA1, 0xB2}, sim::ChecksumModel::kEnhanced);
  OpenTransport();
  box_.InjectStrayBytes({0x55, 0x00}, SIZE_MAX, 1000);
  NewSequence()->AddLINFrame(0x10, kData, 2, LIN_CRC_EXT)->AddLINHeader(0x20, 2, LIN_CRC_EXT);
  EXPECT_EQ(Run(), TSS_SUCCESS);
  auto* header = dynamic_cast<CLINTransportSequenceStep_LINMsg*>(sequence_->GetStep(1));
  ASSERT_NE(header, nullptr);
  // The receive buffer holds exactly the clean answer, so the stray 0x55 0x00 were purged and not
  // taken as replay and echo.
  EXPECT_EQ(Bytes(header->GetRxBuffer(), header->GetRxBuffer() + 5), (Bytes{0x55, 0x20, 0xA1, 0xB2, 0x8B}));
  EXPECT_TRUE(ReportRecorder::Instance().Take().empty());
}

// A slow slave whose bytes come with gaps: within the read interval the answer is read whole;
// beyond it the step fails with what came, never a success.
TEST_F(SequenceEngineTest, SlowSlaveIsReadWholeWithinTheReadInterval) {
  slave_.SetResponse(0x20, {0xA1, 0xB2}, sim::ChecksumModel::kEnhanced);
  slave_.SetByteGap(20000);
  OpenTransport();
  NewSequence()->AddLINHeader(0x20, 2, LIN_CRC_EXT);
  // A 20 ms gap per byte stays within the read interval, so the header still succeeds.
  EXPECT_EQ(Run(), TSS_SUCCESS);
  auto* step = dynamic_cast<CLINTransportSequenceStep_LINMsg*>(sequence_->GetStep(0));
  ASSERT_NE(step, nullptr);
  EXPECT_EQ(Bytes(step->GetRxBuffer(), step->GetRxBuffer() + 5), (Bytes{0x55, 0x20, 0xA1, 0xB2, 0x8B}));

  slave_.SetByteGap(150000);  // longer than the 100 ms between two bytes a read allows
  NewSequence()->AddLINHeader(0x20, 2, LIN_CRC_EXT);
  // With 150 ms gaps the read ends early and the step fails with TSS_TIMEOUT. In "3<5", the three
  // bytes that came are compared with the five expected.
  EXPECT_EQ(Run(), TSS_TIMEOUT);
  EXPECT_EQ(ReportRecorder::Instance().Take(),
            (std::vector<Report>{{RT_ERROR, 2, "Received less data than expected. 3<5"}}));
}

// In COM break mode the RTS toggle and the two extra bytes give way to a serial break. The write
// then carries the frame bytes alone.
TEST_F(SequenceEngineTest, ComBreakModeSendsASerialBreak) {
  OpenTransport("BreakMode=COM");
  NewSequence()->AddLINFrame(0x10, kData, 2, LIN_CRC_EXT);
  EXPECT_EQ(Run(), TSS_SUCCESS);
  EXPECT_EQ(Traffic(), (Strings{"BAUD 19200", "PURGE 3", "BREAK 1", "BREAK 0", "WRITE 55 50 12 34 69",
                                "READ 6: 00 55 50 12 34 69"}));
  const auto breaks = line_.log().Entries({TrafficKind::kBreak});
  ASSERT_EQ(breaks.size(), 2u);
  // The break-on and break-off entries lie 2000 µs apart.
  EXPECT_EQ(breaks[1].time_us - breaks[0].time_us, 2000u) << "the break lasts 2 ms";
}

// Describes one injected failure. reason is the fail-reason bit that the redirected run sets a
// target for, and inject arms the condition on the box or the slave. report and state are what the
// run must end with when it is not redirected.
struct FailureCase {
  const char* name;
  int32_t reason;
  std::function<void(SequenceEngineTest*, sim::TrbBox&, sim::ScriptedSlave&)> inject;
  bool header;  // a header of frame 0x20 (else a master frame of 0x10)
  Report report;
  TransportSequenceState state;
};

class SequenceEngineFailureTest : public SequenceEngineTest {
 protected:
  // Runs the case plain, or with a fail target for its reason set ahead of the data step. Every
  // injected condition and slave setting is reset first, so no case carries over into the next.
  void RunCase(const FailureCase& c, bool redirected) {
    SCOPED_TRACE(std::string(c.name) + (redirected ? " redirected" : ""));
    box_.ClearFaults();
    slave_.SetSilent(false);
    slave_.SetBadChecksum(false);
    slave_.SetShortResponse(std::nullopt);
    slave_.SetResponse(0x20, {0xA1, 0xB2}, sim::ChecksumModel::kEnhanced);
    c.inject(this, box_, slave_);
    CLINTransportSequence* sequence = NewSequence();
    CLINTransportSequenceLabel* target = sequence->CreateLabel("target");
    CLINTransportSequenceLabel* nowhere = sequence->CreateLabel("nowhere");
    // Redirection adds a step in front of the data step. In the plain run the data step is step 0,
    // which GetStateStep checks below.
    if (redirected) sequence->AddSetDataStepFailTarget(c.reason, FTCM_SET, target);
    if (c.header) {
      sequence->AddLINHeader(0x20, 2, LIN_CRC_EXT);
    } else {
      sequence->AddLINFrame(0x10, kData, 2, LIN_CRC_EXT);
    }
    // nowhere is never placed, so this ref delay fails the run if it is reached. A redirected run
    // can only succeed by jumping past it to target.
    sequence->AddRefDelay(0, nowhere, false);  // fails the run when reached
    sequence->PlaceLabel(target)->AddStop();
    // Bus-action logging is on during the run. An unchanged entry count afterwards then shows that
    // the failing step logged nothing.
    transport_->SetLogMask(LMF_BUS_ACTION);
    const size_t logged_before = LogEntries().size();
    const TransportSequenceState state = Run();
    const auto reports = ReportRecorder::Instance().Take();
    if (redirected) {
      // A fail target that is followed takes up the failure entirely: the run succeeds and nothing
      // is reported.
      EXPECT_EQ(state, TSS_SUCCESS);
      EXPECT_TRUE(reports.empty());
    } else {
      EXPECT_EQ(state, c.state);
      EXPECT_EQ(sequence->GetStateStep(), 0);
      EXPECT_EQ(reports, (std::vector<Report>{c.report}));
    }
    // A failed step writes no log entry; the logging thread may still be delivering earlier ones.
    transport_->SetLogMask(0);
    EXPECT_EQ(LogEntries().size(), logged_before);
  }
};

// The messages differ in their byte order. Replay messages print the byte received first (0x55 or
// 0x10, against 0x00 expected). Echo messages print the byte sent first (0x12 sent, 0x13 read
// back).
TEST_F(SequenceEngineFailureTest, EveryFailureReasonReportsOrFollowsItsFailTarget) {
  const FailureCase cases[] = {
      // Without the replay the first byte read is the echo of the sync byte.
      {"no break replay", DSFR_BREAK_FAIL, [](auto*, auto& box, auto&) { box.InjectNoBreakReplay(); }, false,
       {RT_ERROR, 2, "Invalid break replay character received. 0x55!=0x00"}, TSS_TRANSFAILED},
      {"wrong replay byte", DSFR_BREAK_FAIL, [](auto*, auto& box, auto&) { box.InjectWrongReplayByte(0x55); }, false,
       {RT_ERROR, 2, "Invalid break replay character received. 0x55!=0x00"}, TSS_TRANSFAILED},
      {"echo mismatch", DSFR_TXRX_DIFF, [](auto*, auto& box, auto&) { box.InjectCorruptEchoByte(2, 0x01); }, false,
       {RT_ERROR, 2, "Received missmatching data. 0x12!=0x13"}, TSS_ECHOFAILED},
      {"no answer", DSFR_RX_FAIL, [](auto*, auto&, auto& slave) { slave.SetSilent(true); }, true,
       {RT_ERROR, 2, "Received no answer data."}, TSS_TIMEOUT},
      {"short answer", DSFR_RX_MISSING, [](auto*, auto&, auto& slave) { slave.SetShortResponse(1); }, true,
       {RT_ERROR, 2, "Received less data than expected. 3<5"}, TSS_TIMEOUT},
      {"checksum error", DSFR_CRC_FAIL, [](auto*, auto&, auto& slave) { slave.SetBadChecksum(true); }, true,
       {RT_ERROR, 2, "CRC check failed."}, TSS_CRCFAILED},
      // Stray bytes on the line inside a frame: never taken for the frame's own bytes.
      {"stray byte in the echo", DSFR_TXRX_DIFF, [](auto*, auto& box, auto&) { box.InjectStrayBytes({0x00}, 2); },
       false, {RT_ERROR, 2, "Received missmatching data. 0x34!=0x00"}, TSS_ECHOFAILED},
      {"stray byte in the answer", DSFR_CRC_FAIL, [](auto*, auto& box, auto&) { box.InjectStrayBytes({0x00}, 1); },
       true, {RT_ERROR, 2, "CRC check failed."}, TSS_CRCFAILED},
  };
  // One open transport serves all sixteen runs, eight cases each run plain and redirected.
  OpenTransport();
  for (const FailureCase& c : cases) {
    RunCase(c, false);
    RunCase(c, true);
  }
}

// Even when the header fails and its fail target is followed, the two echoed header bytes are
// copied back to the step, so rx_fill is 2.
TEST_F(SequenceEngineTest, UnansweredHeaderRedirectedShowsTheEchoAfterCopyBack) {
  slave_.SetSilent(true);
  OpenTransport();
  CLINTransportSequence* sequence = NewSequence();
  CLINTransportSequenceLabel* end = sequence->CreateLabel("end");
  sequence->AddSetDataStepFailTarget(DSFR_RX_FAIL, FTCM_SET, end)->AddLINHeader(0x20, 2, LIN_CRC_EXT);
  sequence->AddLINFrame(0x10, kData, 2, LIN_CRC_EXT);  // skipped by the jump
  sequence->PlaceLabel(end);
  EXPECT_EQ(Run(), TSS_SUCCESS);
  auto* header = dynamic_cast<CLINTransportSequenceStep_Data*>(sequence->GetStep(1));
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->rx_fill, 2u);
  // Only the header was written, because the frame between it and end was jumped over.
  EXPECT_EQ(WriteCount(), 1u);
}

// A fail target set with a null label makes a failing data step go on with the next step.
// FTCM_RESET removes it, so the second frame's failure ends the run at step 3.
TEST_F(SequenceEngineTest, SkipFlagContinuesWithTheNextStepAndResetClearsIt) {
  box_.InjectNoBreakReplay(sim::kAlways);
  OpenTransport();
  CLINTransportSequence* sequence = NewSequence();
  sequence->AddSetDataStepFailTarget(DSFR_BREAK_FAIL, FTCM_SET, nullptr);
  sequence->AddLINFrame(0x10, kData, 2, LIN_CRC_EXT);
  sequence->AddSetDataStepFailTarget(DSFR_BREAK_FAIL, FTCM_RESET, nullptr);
  sequence->AddLINFrame(0x10, kData, 2, LIN_CRC_EXT);
  EXPECT_EQ(Run(), TSS_TRANSFAILED);
  EXPECT_EQ(sequence->GetStateStep(), 3);
  EXPECT_EQ(ReportRecorder::Instance().Take(),
            (std::vector<Report>{{RT_ERROR, 2, "Invalid break replay character received. 0x55!=0x00"}}));
  // Both frames reached the line, because the replay check fails only after the write.
  EXPECT_EQ(WriteCount(), 2u);
}

// A line with nothing behind it: no replay, no echo.
TEST_F(SequenceEngineTest, SilentLineGivesNoBreakReplay) {
  // A line with a null model has nothing on its far end, so no write is ever answered.
  sim::SimulatedLine dead("sim:trb-dead", nullptr);
  CLINSerialTransportConfig config("TRBv2");
  ASSERT_TRUE(config.SetParameter("Port", "sim:trb-dead"));
  CLINSerialTransport transport(&config, &root_);
  // OnDone signals done_ through this callback, with the test object passed in as the context
  // value.
  transport.SetSequenceDoneCallback(&TrbBusTest::OnDone, reinterpret_cast<uintptr_t>(this));
  ASSERT_TRUE(transport.Open());
  for (const bool redirected : {false, true}) {
    std::unique_ptr<CLINTransportSequence> sequence(transport.CreateSequence(1, false));
    if (redirected) sequence->AddSetDataStepFailTarget(DSFR_BREAK_FAIL, FTCM_SET, nullptr);
    sequence->AddLINFrame(0x10, kData, 2, LIN_CRC_EXT);
    done_.Reset();
    ASSERT_TRUE(transport.StartSequence(sequence.get()));
    // Waits for the done callback, then WaitForSequence must also succeed before the sequence is
    // checked and freed at the end of the iteration.
    ASSERT_TRUE(done_.Wait(60000));
    ASSERT_TRUE(transport.WaitForSequence(sequence.get(), 1));
    if (redirected) {
      EXPECT_EQ(sequence->GetState(), TSS_SUCCESS);
      EXPECT_TRUE(ReportRecorder::Instance().Take().empty());
    } else {
      EXPECT_EQ(sequence->GetState(), TSS_TIMEOUT);
      EXPECT_EQ(ReportRecorder::Instance().Take(),
                (std::vector<Report>{{RT_ERROR, 2, "Break replay character not received. "}}));
    }
  }
  EXPECT_TRUE(transport.Close());
}

// Far end of a line that answers every write with bytes at fixed times after it.
class ScriptedAnswer final : public sim::PortModel {
 public:
  // One byte the far end sends back, after_ms milliseconds after the write that triggered it.
  struct Arrival {
    uint8_t value;
    uint64_t after_ms;
  };
  std::vector<Arrival> arrivals;

  void OnLineSettings(uint64_t, uint32_t) override {}
  void OnDtr(uint64_t, bool) override {}
  void OnRts(uint64_t, bool) override {}
  void OnBreak(uint64_t, bool, std::vector<sim::TimedByte>*) override {}
  // Each write schedules every arrival relative to its own time, so each run sees the same timing;
  // the written bytes themselves are ignored.
  void OnWrite(uint64_t now_us, std::span<const uint8_t>, std::vector<sim::TimedByte>* out) override {
    for (const Arrival& a : arrivals) out->push_back({now_us + a.after_ms * 1000, a.value});
  }
  // Reports both modem status values as true at all times.
  platform::ModemStatus GetModemStatus(uint64_t) override { return {true, true}; }
};

// The break replay and the echo are read in one read per DATA step. Each case ends with the report,
// the state and at the time of a read of the replay alone followed by one of the echo: the
// replay's read waits 110 ms, the echo's starts at the replay and waits 100 ms + 10 ms per byte in
// all and 100 ms after a byte.
TEST_F(SequenceEngineTest, ReplayAndEchoInOneReadEndEveryCaseAsBefore) {
  using A = ScriptedAnswer::Arrival;
  // end_ms is where the run must end, measured from the write. read is the single read as logged,
  // with the bytes it returned.
  struct Case {
    const char* name;
    std::vector<A> arrivals;  // after the write of 10 10 55 50 12 34 69
    TransportSequenceState state;
    std::vector<Report> reports;
    uint64_t end_ms;  // after the write
    const char* read;
  };
  // echo holds the five echo bytes arriving 2 to 6 ms after the write. replayed puts the 0x00
  // replay in front of them at 1 ms.
  const std::vector<A> echo = {{0x55, 2}, {0x50, 3}, {0x12, 4}, {0x34, 5}, {0x69, 6}};
  std::vector<A> replayed = {{0x00, 1}};
  replayed.insert(replayed.end(), echo.begin(), echo.end());
  // Index 3 of replayed is the echo of 0x12 (after 0x00, 0x55 and 0x50), here turned into 0x13.
  // both_wrong also changes the replay to 0x10.
  std::vector<A> wrong_echo = replayed;
  wrong_echo[3].value = 0x13;
  std::vector<A> both_wrong = wrong_echo;
  both_wrong[0].value = 0x10;
  // Nothing at all ends at the 110 ms replay wait. A replay alone at 1 ms starts the echo read,
  // which waits 100 + 5 × 10 = 150 ms and ends at 151. An echo that stops at 3 ms ends 100 ms
  // later, at 103. A wrong or missing replay ends at once at the first byte.
  const Case cases[] = {
      {"replay and echo", replayed, TSS_SUCCESS, {}, 6, "READ 6: 00 55 50 12 34 69"},
      {"nothing comes back", {}, TSS_TIMEOUT, {{RT_ERROR, 2, "Break replay character not received. "}}, 110, "READ 6:"},
      {"replay missing", echo, TSS_TRANSFAILED, {{RT_ERROR, 2, "Invalid break replay character received. 0x55!=0x00"}},
       2, "READ 6: 55"},
      {"replay too late", {{0x00, 111}, {0x55, 112}}, TSS_TIMEOUT,
       {{RT_ERROR, 2, "Break replay character not received. "}}, 110, "READ 6:"},
      {"replay wrong", {{0x10, 1}, {0x55, 2}}, TSS_TRANSFAILED,
       {{RT_ERROR, 2, "Invalid break replay character received. 0x10!=0x00"}}, 1, "READ 6: 10"},
      {"replay alone", {{0x00, 1}}, TSS_TIMEOUT, {{RT_ERROR, 2, "Received less data than transmitted. 0<5"}}, 151,
       "READ 6: 00"},
      {"echo short", {{0x00, 1}, {0x55, 2}, {0x50, 3}}, TSS_TIMEOUT,
       {{RT_ERROR, 2, "Received less data than transmitted. 2<5"}}, 103, "READ 6: 00 55 50"},
      {"echo wrong byte", wrong_echo, TSS_ECHOFAILED, {{RT_ERROR, 2, "Received missmatching data. 0x12!=0x13"}}, 6,
       "READ 6: 00 55 50 13 34 69"},
      {"replay and echo wrong", both_wrong, TSS_TRANSFAILED,
       {{RT_ERROR, 2, "Invalid break replay character received. 0x10!=0x00"}}, 1, "READ 6: 10"},
  };
  ScriptedAnswer answer;
  // This is a line of its own, whose far end is the scripted answer instead of the fixture's box.
  sim::SimulatedLine line("sim:trb-scripted", &answer);
  CLINSerialTransportConfig config("TRBv2");
  ASSERT_TRUE(config.SetParameter("Port", "sim:trb-scripted"));
  CLINSerialTransport transport(&config, &root_);
  transport.SetSequenceDoneCallback(&TrbBusTest::OnDone, reinterpret_cast<uintptr_t>(this));
  ASSERT_TRUE(transport.Open());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log and the recorder are cleared before each case, so it is checked against its own read
    // and its own reports.
    answer.arrivals = c.arrivals;
    line.log().Clear();
    ReportRecorder::Instance().Take();
    std::unique_ptr<CLINTransportSequence> sequence(transport.CreateSequence(1, false));
    sequence->AddLINFrame(0x10, kData, 2, LIN_CRC_EXT);
    done_.Reset();
    ASSERT_TRUE(transport.StartSequence(sequence.get()));
    ASSERT_TRUE(done_.Wait(60000));
    ASSERT_TRUE(transport.WaitForSequence(sequence.get(), 1));
    EXPECT_EQ(sequence->GetState(), c.state);
    EXPECT_EQ(ReportRecorder::Instance().Take(), c.reports);
    const auto writes = line.log().Entries({TrafficKind::kWrite});
    ASSERT_EQ(writes.size(), 1u);
    // For example, the replay-alone case must end at 10000 + 151 × 1000 = 161000 µs.
    EXPECT_EQ(sequence->GetStateTime(), 10000 + c.end_ms * 1000) << "the first DATA step writes 10 ms into the run";
    EXPECT_EQ(line.log().Describe({TrafficKind::kRead}), (Strings{c.read}));
  }
  EXPECT_TRUE(transport.Close());
}

// The first frame waits the data-step delay, 10 ms here, from the run's start. Each later frame
// waits 10 ms from the one before, in log times and in write times alike.
TEST_F(SequenceEngineTest, DataStepsKeepTheirSpacingFromTheRunStart) {
  OpenTransport();
  transport_->SetLogMask(LMF_BUS_ACTION);
  CLINTransportSequence* sequence = NewSequence();
  for (int i = 0; i < 3; ++i) sequence->AddLINFrame(0x10, kData, 2, LIN_CRC_EXT);
  EXPECT_EQ(Run(), TSS_SUCCESS);
  std::vector<trb_test::KeptEntry> entries;
  while ((entries = LogEntries()).size() < 3) ASSERT_TRUE(logged_.Wait(10000));
  EXPECT_EQ(entries[0].time, 10000u) << "the first frame waits the delay from the run's start";
  EXPECT_EQ(entries[1].time, entries[0].time + 10000);
  EXPECT_EQ(entries[2].time, entries[1].time + 10000);
  const auto writes = WriteTimes();
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[1] - writes[0], 10000u);
}

TEST_F(SequenceEngineTest, DelaysSleepAMillisecondMoreThanWholeMilliseconds) {
  OpenTransport();
  // Each pair is a requested delay and the run time it gives, both in µs. The whole milliseconds
  // of the delay are taken plus one, so 999 gives 0 + 1 ms = 1000 and 1000 gives 1 + 1 ms = 2000.
  const std::pair<uint64_t, uint64_t> cases[] = {{0, 1000}, {999, 1000}, {1000, 2000}, {25000, 26000}};
  for (const auto& [delay, minimum] : cases) {
    NewSequence()->AddDelay(delay);
    EXPECT_EQ(Run(), TSS_SUCCESS);
    EXPECT_EQ(sequence_->GetStateTime(), minimum) << delay;
  }
}

// The data-step delay is 20 ms with too-late failing, and the 30 ms delay (31 ms slept) puts the
// second frame past its slot. Without a fail target the run ends TSS_DELAYTOOLATE; with a null
// target the frame is skipped and the run succeeds.
TEST_F(SequenceEngineTest, TooLateDataStepEndsTheRunOrIsSkipped) {
  OpenTransport();
  for (const bool skip : {false, true}) {
    SCOPED_TRACE(skip);
    line_.log().Clear();
    CLINTransportSequence* sequence = NewSequence();
    if (skip) sequence->AddSetDataStepFailTarget(DSFR_TOO_LATE, FTCM_SET, nullptr);
    sequence->AddSetDataStepDelay(20000, true);
    sequence->AddLINFrame(0x10, kData, 2, LIN_CRC_EXT);
    sequence->AddDelay(30000);
    sequence->AddLINFrame(0x10, kData, 2, LIN_CRC_EXT);
    EXPECT_EQ(Run(), skip ? TSS_SUCCESS : TSS_DELAYTOOLATE);
    EXPECT_EQ(WriteCount(), 1u) << "the late frame never reaches the bus";
    EXPECT_TRUE(ReportRecorder::Instance().Take().empty()) << "too late has no message";
  }
}

// goto over skips frame 0x10, and a goto to a label that is never placed goes on with the next
// step. The stop at step 4 ends the run before the last frame, so only frame 0x11 is written.
TEST_F(SequenceEngineTest, JumpsAndStop) {
  OpenTransport();
  CLINTransportSequence* sequence = NewSequence();
  CLINTransportSequenceLabel* over = sequence->CreateLabel("over");
  CLINTransportSequenceLabel* unplaced = sequence->CreateLabel("unplaced");
  sequence->AddGoto(over);
  sequence->AddLINFrame(0x10, kData, 2, LIN_CRC_EXT);
  sequence->PlaceLabel(over)->AddGoto(unplaced);  // goes on with the next step
  sequence->AddLINFrame(0x11, kData, 2, LIN_CRC_EXT);
  sequence->AddStop();
  sequence->AddLINFrame(0x10, kData, 2, LIN_CRC_EXT);
  EXPECT_EQ(Run(), TSS_SUCCESS);
  EXPECT_EQ(sequence->GetStateStep(), 4);
  EXPECT_EQ(line_.log().Describe({TrafficKind::kWrite}), (Strings{"WRITE 10 10 55 11 12 34 a8"}));
}

// A sequence with no steps still succeeds, reported in step 0.
TEST_F(SequenceEngineTest, EmptySequenceSucceedsFromTheWorker) {
  OpenTransport();
  NewSequence();
  EXPECT_EQ(Run(), TSS_SUCCESS);
  EXPECT_EQ(sequence_->GetStateStep(), 0);
}

// The watchdog is armed at step 1 with 5 ms, and the 20 ms delay outlasts it. The failure names
// the watchdog's step and not the delay's, and the frame after it never goes out. In the second
// run a watchdog of 0 disarms the first.
TEST_F(SequenceEngineTest, WatchdogFailsWithItsOwnStepIndexAndCanBeDisarmed) {
  OpenTransport();
  CLINTransportSequence* sequence = NewSequence();
  sequence->AddDelay(0)->AddWatchdog(5000)->AddDelay(20000)->AddLINFrame(0x10, kData, 2, LIN_CRC_EXT);
  EXPECT_EQ(Run(), TSS_WDFAILED);
  EXPECT_EQ(sequence->GetStateStep(), 1);
  EXPECT_EQ(WriteCount(), 0u);

  NewSequence()->AddWatchdog(5000)->AddWatchdog(0)->AddDelay(20000);
  EXPECT_EQ(Run(), TSS_SUCCESS);
}

TEST_F(SequenceEngineTest, RefDelayMeasuresFromTheReferencedStep) {
  OpenTransport();
  // A ref delay that is the only step and has no label fails with TSS_DELAYREFFAILED.
  NewSequence()->AddRefDelay(1000, nullptr, false);
  EXPECT_EQ(Run(), TSS_DELAYREFFAILED) << "no step before the first";

  CLINTransportSequence* sequence = NewSequence();
  CLINTransportSequenceLabel* frame = sequence->CreateLabel("frame");
  sequence->PlaceLabel(frame)->AddLINFrame(0x10, kData, 2, LIN_CRC_EXT);
  sequence->AddRefDelay(50000, frame, false);
  // With a data-step delay of 0, the spacing rule adds nothing. The two writes are then exactly
  // the ref delay apart, measured from the start of the referenced frame.
  sequence->AddSetDataStepDelay(0, false);
  sequence->AddLINFrame(0x10, kData, 2, LIN_CRC_EXT);
  EXPECT_EQ(Run(), TSS_SUCCESS);
  const auto writes = WriteTimes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1] - writes[0], 50000u) << "from the start of the referenced frame";

  sequence = NewSequence();
  frame = sequence->CreateLabel("frame");
  CLINTransportSequenceLabel* later = sequence->CreateLabel("later");
  sequence->PlaceLabel(frame)->AddLINFrame(0x10, kData, 2, LIN_CRC_EXT);
  // The 30 ms delay has already gone past 20 ms after the frame, and too_late is set, so the run
  // ends TSS_DELAYTOOLATE in the ref delay's step 2.
  sequence->AddDelay(30000)->AddRefDelay(20000, frame, true);
  EXPECT_EQ(Run(), TSS_DELAYTOOLATE);
  EXPECT_EQ(sequence->GetStateStep(), 2);

  sequence = NewSequence();
  later = sequence->CreateLabel("later");
  sequence->AddRefDelay(30000, later, true);  // the reference has not run: the full delay from now
  sequence->PlaceLabel(later)->AddStop();
  EXPECT_EQ(Run(), TSS_SUCCESS);
  // The run ends after the full 30 ms.
  EXPECT_EQ(sequence->GetStateTime(), 30000u);
}

// A frame with no data bytes and the classic checksum fails before anything goes out:
// TSS_DATAFAILED in step 1, and no write. With LIN_CRC_EXT the same frame is sent, with one
// checksum byte after the id.
TEST_F(SequenceEngineTest, ChecksumGenerationNeedsRoomForIt) {
  OpenTransport();
  NewSequence()->AddDelay(0)->AddLINFrame(0x10, nullptr, 0, LIN_CRC_CLASSIC);
  EXPECT_EQ(Run(), TSS_DATAFAILED);
  EXPECT_EQ(sequence_->GetStateStep(), 1);
  EXPECT_EQ(ReportRecorder::Instance().Take(),
            (std::vector<Report>{{RT_ERROR, 5, "Unsufficient data space for CRC generation (classic LIN)."}}));
  EXPECT_EQ(WriteCount(), 0u);

  NewSequence()->AddLINFrame(0x10, nullptr, 0, LIN_CRC_EXT);
  EXPECT_EQ(Run(), TSS_SUCCESS);
  EXPECT_EQ(line_.log().Describe({TrafficKind::kWrite}), (Strings{"WRITE 10 10 55 50 af"}));
}

// Each base CLINTransportSequenceStep carries one of these type codes, either code 0 or a code
// whose handler expects another class. Each must end the run TSS_FAULTY in step 1 with exactly one
// report.
TEST_F(SequenceEngineTest, StepsOfAnUnknownTypeOrClassEndTheRunInsteadOfSpinning) {
  OpenTransport();
  // Type 0, and step objects whose class is not the one their type code names.
  for (const TransportSequenceStepType type : {TSST_INVALID, TSST_GOTO, TSST_IFELSE_VAR_VAR, TSST_OP_VAR_CONST,
                                               TSST_DATA_READ, TSST_DATA_WRITE}) {
    SCOPED_TRACE(type);
    NewSequence()->AddDelay(0)->AddStep(new CLINTransportSequenceStep(type));
    EXPECT_EQ(Run(), TSS_FAULTY);
    EXPECT_EQ(sequence_->GetStateStep(), 1);
    EXPECT_EQ(ReportRecorder::Instance().Take(),
              (std::vector<Report>{{RT_ERROR, 5, "Requested to process an invalid LIN transport sequence step"}}));
  }
}

// The slave runs at 10417, so the header is answered only because the baud step switched the line.
// The next run starts again at 19200.
TEST_F(SequenceEngineTest, BaudStepHoldsForTheRestOfItsRun) {
  OpenTransport();
  slave_.SetBitRate(10417);
  slave_.SetResponse(0x20, {0xA1, 0xB2}, sim::ChecksumModel::kEnhanced);
  NewSequence()->AddBaud(10417)->AddLINHeader(0x20, 2, LIN_CRC_EXT);
  EXPECT_EQ(Run(), TSS_SUCCESS);
  EXPECT_EQ(line_.log().Describe({TrafficKind::kLineSettings}), (Strings{"BAUD 19200", "BAUD 10417"}));
  line_.log().Clear();
  NewSequence()->AddStop();
  EXPECT_EQ(Run(), TSS_SUCCESS);
  EXPECT_EQ(line_.log().Describe({TrafficKind::kLineSettings}), (Strings{"BAUD 19200"})) << "the next run starts over";

  // The line-settings call fails twice. The first failure hits the run's start and is only
  // reported. The second fails the baud step, which ends TSS_TRANSFAILED with two reports.
  line_.FailCall(sim::SerialCall::kLineSettings, EINVAL, 2);
  NewSequence()->AddBaud(1);
  EXPECT_EQ(Run(), TSS_TRANSFAILED);
  EXPECT_EQ(ReportRecorder::Instance().Take(), (std::vector<Report>{{RT_ERROR, 4, "Win Error: 'Invalid argument'"},
                                                                   {RT_ERROR, 4, "Win Error: 'Invalid argument'"}}))
      << "the failure at the run's start is reported and the run goes on";
}

TEST_F(SequenceEngineTest, BusActionsReachTheLogCallbackOnTheLoggingThread) {
  slave_.SetResponse(0x20, {0xA1, 0xB2}, sim::ChecksumModel::kEnhanced);
  OpenTransport();
  transport_->SetLogMask(LMF_BUS_ACTION);
  // The sequence gets tag 42, and the delay between the two data steps takes index 1.
  NewSequence(42)->AddLINFrame(0x10, kData, 2, LIN_CRC_EXT)->AddDelay(0)->AddLINHeader(0x20, 2, LIN_CRC_EXT);
  EXPECT_EQ(Run(), TSS_SUCCESS);
  std::vector<trb_test::KeptEntry> entries;
  while ((entries = LogEntries()).size() < 2) ASSERT_TRUE(logged_.Wait(10000));
  ASSERT_EQ(entries.size(), 2u);
  // Entries are numbered from 0 in the order they are logged. step is the data step's index, so
  // the delay leaves a gap: 0, then 2.
  EXPECT_EQ(entries[0].number, 0u);
  EXPECT_EQ(entries[0].step, 0);
  EXPECT_EQ(entries[0].break_length, 16u);
  EXPECT_EQ(entries[0].tx, (Bytes{0x55, 0x50, 0x12, 0x34, 0x69}));
  EXPECT_EQ(entries[0].rx, (Bytes{0x55, 0x50, 0x12, 0x34, 0x69}));
  EXPECT_EQ(entries[1].number, 1u);
  EXPECT_EQ(entries[1].step, 2);
  EXPECT_EQ(entries[1].tx, (Bytes{0x55, 0x20}));
  EXPECT_EQ(entries[1].rx, (Bytes{0x55, 0x20, 0xA1, 0xB2, 0x8b}));
  // Entries are delivered on a thread other than the test's.
  EXPECT_NE(entries[0].thread, std::this_thread::get_id());

  transport_->SetLogMask(0);
  NewSequence()->AddLINFrame(0x10, kData, 2, LIN_CRC_EXT);
  EXPECT_EQ(Run(), TSS_SUCCESS);
  // With mask 0 nothing is queued, and the count of delivered entries stays at 2.
  EXPECT_EQ(transport_->GetQueuedLogEntryCount(), 0u);
  EXPECT_EQ(LogEntries().size(), 2u) << "without the mask bit nothing is logged";
}

TEST_F(SequenceEngineTest, AbortEndsTheRunAtOnceOrAtTheNextAbortPoint) {
  OpenTransport();
  transport_->SetLogMask(LMF_BUS_ACTION);
  // Value 0 ends the run at once. 0x105 lets the run go on to the next abort point.
  for (const uint32_t value : {0u, 0x105u}) {
    SCOPED_TRACE(value);
    line_.log().Clear();
    CLINTransportSequence* sequence = NewSequence(9);
    sequence->AddLINFrame(0x10, kData, 2, LIN_CRC_EXT)->AddDelay(3000000)->AddLINFrame(0x11, kData, 2, LIN_CRC_EXT);
    sequence->AddAbortPoint()->AddLINFrame(0x10, kData, 2, LIN_CRC_EXT);
    done_.Reset();
    logged_.Reset();
    ASSERT_TRUE(transport_->StartSequence(sequence));
    // logged_ signals that the first frame was logged, so the run is inside the 3 s delay when the
    // abort arrives.
    ASSERT_TRUE(logged_.Wait(60000)) << "the first frame went out";
    EXPECT_FALSE(transport_->AbortSequence(9, value));
    EXPECT_EQ(WaitDone(sequence), TSS_ABORTED);
    if (value == 0) {
      EXPECT_EQ(sequence->GetStateStep(), 1) << "ends in the delay";
      EXPECT_LT(sequence->GetStateTime(), 3000000u) << "the delay is cut short";
      EXPECT_EQ(WriteCount(), 1u);
    } else {
      // 0x105 reads back as 0x05. The run goes on past the delay and the second frame to the abort
      // point, step 3.
      EXPECT_EQ(sequence->GetAbortValue(), 0x05);
      EXPECT_EQ(sequence->GetStateStep(), 3) << "runs on to the abort point";
      EXPECT_EQ(WriteCount(), 2u);
    }
  }
}

// Close must end the 10 s delay at once and hand the run back as aborted, without a report.
TEST_F(SequenceEngineTest, CloseDuringALongDelayReturnsPromptlyAndTheRunEndsAborted) {
  OpenTransport();
  transport_->SetLogMask(LMF_BUS_ACTION);
  CLINTransportSequence* sequence = NewSequence();
  sequence->AddLINFrame(0x10, kData, 2, LIN_CRC_EXT)->AddDelay(10000000)->AddStop();
  done_.Reset();
  ASSERT_TRUE(transport_->StartSequence(sequence));
  ASSERT_TRUE(logged_.Wait(60000));
  const uint64_t start = platform::NowMicroseconds();
  EXPECT_TRUE(transport_->Close());
  // On the simulated clock no time at all passes between the call to Close and its return.
  EXPECT_EQ(platform::NowMicroseconds() - start, 0u) << "the stop ends the wait at once, no join time-out";
  EXPECT_TRUE(done_.Wait(0)) << "the run was handed back before Close returned";
  EXPECT_FALSE(sequence->IsQueued());
  EXPECT_EQ(sequence->GetState(), TSS_ABORTED);
  EXPECT_EQ(sequence->GetStateStep(), 1);
  EXPECT_TRUE(ReportRecorder::Instance().Take().empty());
}

TEST_F(SequenceEngineTest, CloseDuringAPowerPulseStopsWaitingForCts) {
  OpenTransport("PowerPulse=100000");
  // Close is called without waiting for the run to start.
  box_.SetCtsStuck(true);  // CTS never falls: the waits would poll for 2 s each
  CLINTransportSequence* sequence = NewSequence();
  sequence->AddPowerPulse(kPowerPulseTransportDefault, PPWM_ON);
  done_.Reset();
  ASSERT_TRUE(transport_->StartSequence(sequence));
  EXPECT_TRUE(transport_->Close());
  EXPECT_FALSE(sequence->IsQueued());
  // Because of that, either end state is accepted.
  EXPECT_TRUE(sequence->GetState() == TSS_ABORTED || sequence->GetState() == TSS_IGNORED) << sequence->GetState();
}

// A run aborted with value 0, or stopped by Close, ends in the step that waits, at once: no time
// passes and nothing more reaches the line.
TEST_F(SequenceEngineTest, AbortWithValueZeroOrStopEndsEveryWaitAtOnce) {
  // waiting_step is the step that the run sits in when it is ended. cts_stuck holds CTS so that a
  // power step waits on it.
  constexpr uint64_t kLong = 200000000;  // far beyond any test bound
  struct Case {
    const char* name;
    std::function<void(CLINTransportSequence*)> build;
    int32_t waiting_step;
    bool cts_stuck;
  };
  const Case cases[] = {
      {"DELAY", [](CLINTransportSequence* s) { s->AddLINFrame(0x10, kData, 2, LIN_CRC_EXT)->AddDelay(kLong); }, 1, false},
      {"REF_DELAY",
       [](CLINTransportSequence* s) { s->AddLINFrame(0x10, kData, 2, LIN_CRC_EXT)->AddRefDelay(kLong, nullptr, false); },
       1, false},
      {"data-step spacing",
       [](CLINTransportSequence* s) {
         s->AddLINFrame(0x10, kData, 2, LIN_CRC_EXT)->AddSetDataStepDelay(kLong, false)->AddLINFrame(0x10, kData, 2, LIN_CRC_EXT);
       },
       2, false},
      {"power pulse", [](CLINTransportSequence* s) { s->AddPowerPulse(kLong, PPWM_ON); }, 0, false},
      {"CTS wait of a power step", [](CLINTransportSequence* s) { s->AddPower(true); }, 0, true},
  };
  for (const Case& c : cases) {
    for (const bool stop : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (stop ? ", stop" : ", abort 0"));
      // Each case opens its own transport and closes it at the end, so no state carries over.
      OpenTransport();
      // nullopt leaves CTS to the box's own behavior.
      box_.SetCtsStuck(c.cts_stuck ? std::optional<bool>(true) : std::nullopt);
      CLINTransportSequence* sequence = NewSequence(7);
      c.build(sequence);
      // Frame 0x11 follows the waiting step and must never be written.
      sequence->AddLINFrame(0x11, kData, 2, LIN_CRC_EXT);
      done_.Reset();
      ASSERT_TRUE(transport_->StartSequence(sequence));
      // Waits until the worker reports the run active in the waiting step before ending it.
      ASSERT_TRUE(test_support::WaitFor([&] {
        return sequence->GetState() == TSS_ACTIVE && sequence->GetStateStep() == c.waiting_step;
      }));
      // Counts of writes and pulses are taken before the end, so any later traffic on the line
      // would show up.
      const size_t writes = WriteCount();
      const size_t pulses = RisingDtrTimes().size();
      EXPECT_EQ(EndRun(sequence, stop), TSS_ABORTED);
      EXPECT_EQ(sequence->GetStateStep(), c.waiting_step);
      EXPECT_EQ(WriteCount(), writes);
      EXPECT_EQ(RisingDtrTimes().size(), pulses);
      EXPECT_EQ(ReportRecorder::Instance().Take(), std::vector<Report>{});
      CloseTransport();
    }
  }
}

// Power off, then on, shows on the line as DTR 0, 1, 0. The run time equals the box's power-off
// time, spent waiting for CTS.
TEST_F(SequenceEngineTest, PowerStepCyclesTheDevicePower) {
  OpenTransport();
  NewSequence()->AddPower(false)->AddPower(true);
  EXPECT_EQ(Run(), TSS_SUCCESS);
  EXPECT_EQ(line_.log().Describe({TrafficKind::kDtr}), (Strings{"DTR 0", "DTR 1", "DTR 0"}));
  EXPECT_EQ(sequence_->GetStateTime(), sim::TrbBox::kPowerOffUs) << "waited for CTS to come back";
  EXPECT_EQ(box_.power_pulses(), 1);
}

// A 500 ms pulse becomes three rising DTR edges, 101 ms and 73 ms apart. The run then waits for
// CTS to come back.
TEST_F(SequenceEngineTest, LongPowerPulseRestartsTheBoxTimeWithFurtherPulses) {
  OpenTransport();
  NewSequence()->AddPowerPulse(500000, PPWM_ON);
  EXPECT_EQ(Run(), TSS_SUCCESS);
  const auto rising = RisingDtrTimes();
  ASSERT_EQ(rising.size(), 3u);
  EXPECT_EQ(rising[1] - rising[0], 101000u);
  EXPECT_EQ(rising[2] - rising[1], 73000u);
  EXPECT_EQ(sequence_->GetStateTime(), 101000u + 73000u + sim::TrbBox::kPowerOffUs) << "CTS polled back";
  EXPECT_TRUE(ReportRecorder::Instance().Take().empty());
}

// 200000 µs is warned about and replaced by 328000, and kPowerPulseTransportDefault draws no
// warning. A duration of 0 is warned about and gives no pulse, so two rising edges are counted in
// all.
TEST_F(SequenceEngineTest, ShortPowerPulseIsWarnedAboutAndGivesOnePulse) {
  OpenTransport();
  NewSequence()->AddPowerPulse(200000, PPWM_OFF)->AddPowerPulse(kPowerPulseTransportDefault, PPWM_NONE)->AddPowerPulse(0, PPWM_NONE);
  EXPECT_EQ(Run(), TSS_SUCCESS);
  EXPECT_EQ(ReportRecorder::Instance().Take(),
            (std::vector<Report>{{RT_WARN, 0,
                                  "PowerPulse-Step #0 specifies an unsupported duration of 200000 us. Using default "
                                  "duration of 328000 us instead."},
                                 {RT_WARN, 0,
                                  "PowerPulse-Step #2 specifies an unsupported duration of 0 us. Using default "
                                  "duration of 328000 us instead."}}));
  EXPECT_EQ(RisingDtrTimes().size(), 2u) << "one pulse each; a duration of 0 gives none";
}

// With PowerMode=OFF, neither the power step nor the pulse touches DTR, yet the run succeeds.
TEST_F(SequenceEngineTest, PowerModeOffLeavesThePowerAlone) {
  OpenTransport("PowerMode=OFF");
  NewSequence()->AddPower(true)->AddPowerPulse(500000, PPWM_ON);
  EXPECT_EQ(Run(), TSS_SUCCESS);
  EXPECT_TRUE(line_.log().Entries({TrafficKind::kDtr}).empty());
}

}  // namespace

// ---- The runner on its own, as an adapter model that runs sequences itself uses it -------------

namespace {

// Records each call in order and moves the runner on after each step by calling Next.
class FakeAdapter : public CLINSequenceAdapter {
 public:
  bool CheckSequence(CLINTransportSequence*) override { return check_result; }
  void ConfigureRun(uint32_t baud) override { calls.push_back("configure " + std::to_string(baud)); }
  // Records the step index and start time. When the step has receive room, it copies tx into rx,
  // resizes it to the step's receive length, and marks the results pending. It then logs a bus
  // action with aux value 7.
  bool TransferData(CLINSequenceRunner& runner, CLINTransportSequenceStep_Data* step,
                    CLINSequenceDataStepInfo* info) override {
    calls.push_back("data " + std::to_string(step->GetIndex()));
    starts.push_back(info->start_time);
    if (!info->rx.empty()) {
      info->rx.assign(info->tx.begin(), info->tx.end());
      info->rx.resize(step->GetRxLength());
      info->rx_fill = static_cast<uint32_t>(info->rx.size());
      info->results_pending = true;
    }
    runner.LogBusAction(step, info, 7);
    return runner.Next();
  }
  bool ExecutePower(CLINSequenceRunner& runner, CLINTransportSequenceStep_Power* step) override {
    calls.push_back(step->state ? "power on" : "power off");
    return runner.Next();
  }
  bool ExecutePowerPulse(CLINSequenceRunner& runner, CLINTransportSequenceStep_PowerPulse*) override {
    calls.push_back("pulse");
    return runner.Next();
  }
  bool ExecuteBaud(CLINSequenceRunner& runner, CLINTransportSequenceStep_Baud* step) override {
    calls.push_back("baud " + std::to_string(step->baud));
    return runner.Next();
  }
  bool check_result = true;
  std::vector<std::string> calls;
  std::vector<uint64_t> starts;
};

// Owns the entries it receives and deletes them when destroyed. Numbers count from 0.
class VectorSink : public CLINSequenceLogSink {
 public:
  ~VectorSink() override {
    for (auto* entry : entries) delete entry;
  }
  uint32_t NextLogEntryNumber() override { return next++; }
  void QueueLogEntry(CLINTransportLogEntry* entry) override { entries.push_back(entry); }
  uint32_t next = 0;
  std::vector<CLINTransportLogEntry*> entries;
};

// The runner runs here on the test's thread with virtual time, with no engine and no worker.
TEST(SequenceRunnerTest, RunsASequenceOnTheCallingThreadThroughItsAdapter) {
  test_support::VirtualTime virtual_time;
  COSAReporter reporter("T", nullptr);
  FakeAdapter adapter;
  VectorSink sink;
  // A manual-reset event stays set once set, which makes the third run abort before its first
  // step.
  platform::Event stop(platform::Event::Mode::kManualReset);
  CLINSequenceRunner runner(&reporter, &adapter, &sink, &stop);
  CLINTransportSequence sequence(3, false);
  CLINTransportSequenceVar* variable = sequence.CreateVariable(1, 5, 0, "v");
  sequence.AddPower(true)->AddBaud(10417)->AddLINFrame(0x10, kData, 2, LIN_CRC_EXT)->AddPowerPulse(500000, PPWM_ON);
  sequence.AddLINFrame(0x10, kData, 2, LIN_CRC_EXT);

  CLINSequenceRunSettings settings;
  settings.data_step_delay = 20000;
  settings.log_mask = LMF_BUS_ACTION;
  runner.SetCurrentSequence(&sequence);
  // The sequence runs on the calling thread, and the call returns when the run is over.
  runner.Run(&sequence, settings, platform::NowMicroseconds());
  EXPECT_EQ(sequence.GetState(), TSS_SUCCESS);
  // ConfigureRun gets the starting rate 19200 before any step. Then comes one call per power,
  // baud, data and pulse step, in order; the data steps are indexes 2 and 4.
  ASSERT_EQ(adapter.calls.size(), 6u);
  EXPECT_EQ(adapter.calls[0], "configure 19200");
  EXPECT_EQ(adapter.calls[1], "power on");
  EXPECT_EQ(adapter.calls[2], "baud 10417");
  EXPECT_EQ(adapter.calls[3], "data 2");
  EXPECT_EQ(adapter.calls[4], "pulse");
  EXPECT_EQ(adapter.calls[5], "data 4");
  ASSERT_EQ(adapter.starts.size(), 2u);
  // data_step_delay of 20000 puts the first start 20000 µs after the run start, and the next one
  // 20000 µs later.
  EXPECT_EQ(adapter.starts[0], 20000u) << "not before the data-step delay";
  EXPECT_EQ(adapter.starts[1], adapter.starts[0] + 20000u);
  ASSERT_EQ(sink.entries.size(), 2u);
  // The second entry is numbered 1, carries the sequence's tag 3 from its constructor, and carries
  // the adapter's aux value 7.
  auto* entry = dynamic_cast<CLINTransportLogEntry_BusAction*>(sink.entries[1]);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->GetEntryNumber(), 1u);
  EXPECT_EQ(entry->GetSequenceTag(), 3u);
  EXPECT_EQ(entry->GetAuxValue(), 7u);
  EXPECT_EQ(variable->GetValue(), 5);
  EXPECT_EQ(variable->GetChangeStep(), 5) << "published at the end of the run";
  // Runtime information of the variables and the steps is released when the run ends.
  EXPECT_EQ(variable->GetRuntimeInfo(), nullptr) << "runtime information released";
  EXPECT_EQ(sequence.GetStep(2)->GetRuntimeInfo(), nullptr);

  adapter.check_result = false;
  // Reset makes the sequence ready to run again. With CheckSequence false, the run ends
  // TSS_FAULTY.
  sequence.Reset();
  runner.Run(&sequence, settings, platform::NowMicroseconds());
  EXPECT_EQ(sequence.GetState(), TSS_FAULTY);

  adapter.check_result = true;
  sequence.Reset();
  stop.Set();
  // The stop event is already set, so the run ends TSS_ABORTED in step 0.
  runner.Run(&sequence, settings, platform::NowMicroseconds());
  EXPECT_EQ(sequence.GetState(), TSS_ABORTED);
  EXPECT_EQ(sequence.GetStateStep(), 0);
  // The current sequence is cleared before the sequence goes out of scope.
  runner.SetCurrentSequence(nullptr);
}

}  // namespace

namespace {

using transport_test::IdleTransport;

TEST(SequenceEngineLogQueueTest, EntriesBeyondTheCapAreDroppedAndClearResetsTheCounter) {
  IdleTransport transport;
  FakeAdapter adapter;
  CLINSequenceEngine engine(&transport, &adapter, {"worker", "logger"});
  // Five more entries are queued than the cap allows.
  for (size_t i = 0; i < CLINSequenceEngine::kMaxQueuedLogEntries + 5; ++i) {
    engine.QueueLogEntry(new CLINTransportLogEntry(kLINLogEntryTypeBusAction, kLINLogEntrySourceTransport,
                                                   engine.NextLogEntryNumber(), 1, 0, 0));
  }
  // The queue holds no more than kMaxQueuedLogEntries entries.
  EXPECT_EQ(engine.GetQueuedLogEntryCount(), CLINSequenceEngine::kMaxQueuedLogEntries);
  // Numbers are handed out for the dropped entries too, so the counter stands at the cap plus 5.
  EXPECT_EQ(engine.NextLogEntryNumber(), CLINSequenceEngine::kMaxQueuedLogEntries + 5);
  // ClearLogQueue empties the queue and restarts numbering at 0.
  engine.ClearLogQueue();
  EXPECT_EQ(engine.GetQueuedLogEntryCount(), 0u);
  EXPECT_EQ(engine.NextLogEntryNumber(), 0u);
}

}  // namespace
