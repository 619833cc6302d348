// The Fenna transport on the simulated bus: a simulated Fenna adapter that runs what it receives
// with the host's own sequence runner, a scripted slave, and the TRB transport on the same bus as
// the reference for what a sequence must give.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lin/transport/fenna/fenna_transport.h"
#include "lin/transport/trb/trb_transport.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "sim/fenna_adapter.h"
#include "sim/lin_bus.h"
#include "sim/scripted_slave.h"
#include "sim/simulated_port.h"
#include "sim/trb_box.h"
#include "tests/support/report_recorder.h"
#include "tests/support/virtual_time.h"
#include "tests/support/wait_for.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;

// Captures one reporter callback's type, code and text, so a test compares all reports with one
// equality; From matches the recorder's callback shape.
struct Report {
  int type = 0;
  int code = 0;
  std::string text;
  bool operator==(const Report&) const = default;
  static Report From(COSAReporter*, int type, int code, const std::string& text) { return {type, code, text}; }
};

// Lets gtest print mismatched reports readably.
std::ostream& operator<<(std::ostream& out, const Report& report) {
  return out << "{" << report.type << ", " << report.code << ", \"" << report.text << "\"}";
}

using Recorder = test_support::ReportRecorder<Report>;

// The data of the master frames the tests send.
const uint8_t kData[] = {0x12, 0x34};

// What a finished sequence shows its owner.
struct Outcome {
  int32_t state = 0;
  int32_t step = 0;
  std::vector<int32_t> values;
  std::vector<Bytes> tx;
  std::vector<Bytes> rx;
  bool operator==(const Outcome&) const = default;
};

// Prints one tx/rx pair per data step; tx and rx are filled together, so rx.size() indexes both.
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  out << "state " << o.state << " step " << o.step << " values";
  for (int32_t v : o.values) out << " " << v;
  for (size_t i = 0; i < o.rx.size(); ++i) out << " tx" << testing::PrintToString(o.tx[i]) << " rx" << testing::PrintToString(o.rx[i]);
  return out;
}

// Builds a comparable result from a sequence's public state: the final state and step, each
// variable's value in the order GetVariables yields them, and the tx and rx buffers of data steps
// only, other step types being skipped.
Outcome OutcomeOf(CLINTransportSequence* sequence) {
  Outcome o;
  o.state = sequence->GetState();
  o.step = sequence->GetStateStep();
  for (const auto& [id, variable] : sequence->GetVariables()) o.values.push_back(variable->GetValue());
  for (int32_t i = 0; i < sequence->GetStepCount(); ++i) {
    auto* data = dynamic_cast<CLINTransportSequenceStep_Data*>(sequence->GetStep(i));
    if (data == nullptr) continue;
    o.tx.emplace_back(data->GetTxBuffer(), data->GetTxBuffer() + data->GetTxLength());
    // Only the received part counts: rx_fill bounds it, so unreceived buffer bytes do not affect
    // comparisons between transports.
    o.rx.emplace_back(data->GetRxBuffer(), data->GetRxBuffer() + std::min(data->rx_fill, data->GetRxLength()));
  }
  return o;
}

// Fixture with one Fenna adapter model and one scripted slave on a simulated bus. The transport is
// made in Open or NewTransportAfterTheFirstHello. The callbacks set by Attach route sequence
// hand-backs to done_ and bus-action log entries to entries_.
class FennaBusTest : public testing::Test {
 protected:
  // The port name the adapter model serves and the transport config names; the TRB box uses its
  // own name on the same bus.
  static constexpr const char* kPort = "sim:fenna-bus";
  static constexpr const char* kTrbPort = "sim:fenna-bus-trb";

  // Drains reports left by earlier tests and puts the slave on the bus before any transport
  // exists.
  FennaBusTest() {
    Recorder::Instance().Take();
    bus_.AddDevice(&slave_);
  }

  ~FennaBusTest() override {
    if (transport_ != nullptr) transport_->Close();
    transport_.reset();
    bus_.RemoveDevice(&slave_);
  }

  // Parameters, if given, are parsed after Port is set. The callbacks are attached before Open,
  // and the reports and bus frames produced by opening are discarded, so each test sees only its
  // own.
  void Open(const std::string& parameters = "") {
    CLINFennaSerialTransportConfig config("Fenna");
    ASSERT_TRUE(config.SetParameter("Port", kPort));
    if (!parameters.empty()) {
      ASSERT_TRUE(config.ParseParameters(parameters));
    }
    transport_ = std::make_unique<CLINFennaSerialTransport>(&config, &root_);
    Attach(transport_.get());
    ASSERT_TRUE(transport_->Open());
    // Opening must leave the adapter enabled.
    ASSERT_TRUE(adapter_.IsEnabled());
    Recorder::Instance().Take();
    bus_.ClearFrames();
  }

  // The fixture's address travels as the uintptr user value and is cast back in OnDone and OnLog,
  // so the fixture must outlive the transport's callbacks.
  void Attach(CLINTransport* transport) {
    transport->SetSequenceDoneCallback(&FennaBusTest::OnDone, reinterpret_cast<uintptr_t>(this));
    transport->SetLogEntryCallback(&FennaBusTest::OnLog, reinterpret_cast<uintptr_t>(this));
  }

  CLINTransportSequence* NewSequence(uint32_t tag = 1) {
    sequence_.reset(transport_->CreateSequence(tag, false));
    return sequence_.get();
  }

  // Null arguments mean the fixture's own transport and current sequence, which lets the same
  // helper drive the TRB transport.
  TransportSequenceState Run(CLINTransport* transport = nullptr, CLINTransportSequence* sequence = nullptr) {
    if (transport == nullptr) transport = transport_.get();
    if (sequence == nullptr) sequence = sequence_.get();
    EXPECT_TRUE(transport->StartSequence(sequence));
    return Wait(transport, sequence);
  }

  // WaitFor re-checks IsQueued each time done_ fires, so a done signal left over from an earlier
  // run cannot end the wait early. WaitForSequence then confirms that the transport has released
  // the sequence.
  TransportSequenceState Wait(CLINTransport* transport, CLINTransportSequence* sequence) {
    EXPECT_TRUE(test_support::WaitFor([&] { return !sequence->IsQueued(); }, &done_)) << "sequence not handed back";
    EXPECT_TRUE(transport->WaitForSequence(sequence, 1));
    return sequence->GetState();
  }

  // A kept copy of one bus-action log entry, including the sequence tag that the shared fixture
  // header's entry lacks.
  struct Entry {
    uint32_t number = 0;
    int32_t step = 0;
    uint32_t tag = 0;
    Bytes tx;
    Bytes rx;
  };
  // Copies under the lock, since entries are added from the transport's logging thread.
  std::vector<Entry> Entries() {
    std::lock_guard<std::mutex> lock(log_mutex_);
    return entries_;
  }

  static void OnDone(CLINTransport*, CLINTransportSequence*, uintptr_t user) {
    reinterpret_cast<FennaBusTest*>(user)->done_.Set();
  }
  // When log_gate_ is set, this blocks until the gate opens, holding up later entries. delivered_
  // counts every entry that reaches the callback, bus action or not, while entries_ keeps at most
  // 100 bus actions.
  static bool OnLog(CLINTransport*, CLINTransportLogEntry* entry, uintptr_t user) {
    auto* self = reinterpret_cast<FennaBusTest*>(user);
    if (self->log_gate_ != nullptr) self->log_gate_->Wait(platform::kInfinite);
    auto* bus = dynamic_cast<CLINTransportLogEntry_BusAction*>(entry);
    std::lock_guard<std::mutex> lock(self->log_mutex_);
    ++self->delivered_;
    if (bus != nullptr && self->entries_.size() < 100) {
      Entry kept{bus->GetEntryNumber(), bus->GetStepIndex(), bus->GetSequenceTag(), {}, {}};
      if (bus->GetTxData()) kept.tx.assign(bus->GetTxData(), bus->GetTxData() + bus->GetTxLength());
      if (bus->GetRxData()) kept.rx.assign(bus->GetRxData(), bus->GetRxData() + bus->GetRxLength());
      self->entries_.push_back(std::move(kept));
    }
    return false;
  }

  // Descriptions of what the host wrote to the adapter's serial line, one string per write.
  Strings Writes() { return adapter_.line().log().Describe({sim::TrafficKind::kWrite}); }

  // A transport not yet open, with the adapter's first version frame arrived (an Open purges it):
  // the adapter then waits for its next hello, which SetSilent(false) sends at once.
  void NewTransportAfterTheFirstHello() {
    CLINFennaSerialTransportConfig config("Fenna");
    ASSERT_TRUE(config.SetParameter("Port", kPort));
    transport_ = std::make_unique<CLINFennaSerialTransport>(&config, &root_);
    // Waits only for bytes to arrive, without Open, so the first version frame is still unread on
    // the line.
    ASSERT_TRUE(test_support::WaitFor([&] { return adapter_.line().ArrivedBytes() != 0; }));
  }

  test_support::VirtualTime virtual_time_;
  COSAReporter root_{"ROOT", &Recorder::Callback, 0};
  sim::LinBus bus_;
  sim::ScriptedSlave slave_{19200};
  sim::FennaAdapter adapter_{&bus_, kPort};
  std::unique_ptr<CLINFennaSerialTransport> transport_;
  std::unique_ptr<CLINTransportSequence> sequence_;
  platform::Event done_{platform::Event::Mode::kAutoReset};
  // Set only by the log-queue test; while null, the callback never waits.
  platform::Event* log_gate_ = nullptr;
  std::mutex log_mutex_;
  std::vector<Entry> entries_;
  // Counts all delivered log entries; guarded by log_mutex_.
  size_t delivered_ = 0;
};

TEST_F(FennaBusTest, MasterFrameAndHeaderRunOnTheAdapterAndComeBack) {
  // The slave answers ID 0x20 with two bytes and an enhanced checksum.
  slave_.SetResponse(0x20, {0xA1, 0xB2}, sim::ChecksumModel::kEnhanced);
  Open();
  transport_->SetLogMask(LMF_BUS_ACTION);
  // Step 0 sends a master frame; step 1 sends a header that the slave answers.
  NewSequence()->AddLINFrame(0x10, kData, 2, LIN_CRC_EXT)->AddLINHeader(0x20, 2, LIN_CRC_EXT);
  // Clears the line log so Writes counts only this run's download.
  adapter_.line().log().Clear();
  EXPECT_EQ(Run(), TSS_SUCCESS);
  // The enhanced checksums: 0x50+0x12+0x34 = 0x96, inverted to 0x69; 0x20+0xA1+0xB2 = 0x173, carry
  // folded to 0x74, inverted to 0x8B. State step 2 equals the number of steps.
  EXPECT_EQ(OutcomeOf(sequence_.get()),
            (Outcome{TSS_SUCCESS, 2, {}, {{0x55, 0x50, 0x12, 0x34, 0x69}, {0x55, 0x20}},
                     {{0x55, 0x50, 0x12, 0x34, 0x69}, {0x55, 0x20, 0xA1, 0xB2, 0x8B}}}))
      << "the generated checksum and the response reach the host's steps";
  // One write: the whole download; the frames on the bus keep the data-step spacing.
  EXPECT_EQ(Writes().size(), 1u);
  const auto frames = bus_.Frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].bytes, (Bytes{0x55, 0x50, 0x12, 0x34, 0x69}));
  EXPECT_EQ(frames[1].start_us - frames[0].start_us, 10000u) << "the default data-step delay, start to start";
  // Log entries arrive on the logging thread, possibly after the hand-back, so the test waits for
  // both.
  ASSERT_TRUE(test_support::WaitFor([&] { return Entries().size() == 2; }));
  const auto entries = Entries();
  EXPECT_EQ(entries[0].step, 0);
  EXPECT_EQ(entries[0].tx, (Bytes{0x55, 0x50, 0x12, 0x34, 0x69}));
  EXPECT_EQ(entries[1].step, 1);
  // Entry numbers count from 0, so the second bus action is number 1.
  EXPECT_EQ(entries[1].number, 1u);
  EXPECT_EQ(entries[1].rx, (Bytes{0x55, 0x20, 0xA1, 0xB2, 0x8B}));
  // A successful run reports nothing.
  EXPECT_TRUE(Recorder::Instance().Take().empty());
}

// No wait on the host's side: a run takes its download, its steps and the adapter's final reports
// on the link, and is handed back as the last byte arrives.
TEST_F(FennaBusTest, ARunTakesItsDownloadStepsAndFinalReportsOnTheLinkAndNothingMore) {
  Open();
  NewSequence()->AddLINFrame(0x10, kData, 2, LIN_CRC_EXT);
  FennaDownload download;
  FennaStartSettings settings;
  // Builds the same download the transport will send, only to learn its byte count for the timing
  // check.
  ASSERT_EQ(BuildFennaDownload(sequence_.get(), settings, &download), FennaEncodeStatus::kOk);
  const uint64_t start = platform::NowMicroseconds();
  ASSERT_TRUE(transport_->StartSequence(sequence_.get()));
  ASSERT_TRUE(done_.Wait(10000));
  const uint64_t end = platform::NowMicroseconds();
  EXPECT_EQ(Wait(transport_.get(), sequence_.get()), TSS_SUCCESS);
  const auto frames = bus_.Frames();
  ASSERT_EQ(frames.size(), 1u);
  // At 921600 bit/s and 10 bits per byte, the download's transfer time plus the 10000 µs data-step
  // delay gives the frame start, with no host-side wait in between.
  EXPECT_EQ(frames[0].start_us - start, sim::BitTimeUs(921600, 10 * download.bytes.size()) + 10000)
      << "the download on the link, then the data-step delay from the adapter's run start";
  // Run result (7 payload bytes), then the sync report: the value and data groups framed, one
  // data record with the frame's 5 tx and 5 rx bytes.
  const size_t run_result = 7 + 7;
  const size_t sync = 7 + 9 + 7 + 7 + 6 + 5 + 5;
  // Counted from the moment the bus is free, the hand-back comes exactly after the run result and
  // the sync report have crossed the link, so the host adds no delay.
  EXPECT_EQ(end - bus_.FreeAt(), sim::BitTimeUs(921600, 10 * run_result) + sim::BitTimeUs(921600, 10 * sync));
}

TEST_F(FennaBusTest, LoggingModeDecidesWhatTheAdapterReportsAndTheMaskWhatTheHostLogs) {
  Open();
  transport_->SetLogMask(LMF_BUS_ACTION);
  // Steps: 0 frame, 1 logging off, 2 frame, 3 logging on, 4 frame. Only steps 0 and 4 are
  // reported.
  NewSequence()->AddLINFrame(0x10, kData, 2, LIN_CRC_EXT)->AddSetLoggingMode(LMF_BUS_ACTION, false);
  sequence_->AddLINFrame(0x11, kData, 2, LIN_CRC_EXT)->AddSetLoggingMode(LMF_BUS_ACTION, true);
  sequence_->AddLINFrame(0x12, kData, 2, LIN_CRC_EXT);
  EXPECT_EQ(Run(), TSS_SUCCESS);
  ASSERT_TRUE(test_support::WaitFor([&] { return Entries().size() == 2; }));
  EXPECT_EQ(Entries()[0].step, 0);
  EXPECT_EQ(Entries()[1].step, 4);
  // Without bit 0 of the host's mask the reports only move the entry number.
  transport_->SetLogMask(0);
  EXPECT_EQ(Run(), TSS_SUCCESS);
  EXPECT_EQ(Entries().size(), 2u);
}

TEST_F(FennaBusTest, TheAdaptersHelloDecidesTheOpen) {
  NewTransportAfterTheFirstHello();
  // Version 1.2.0 is below the required 1.2.1, so Open refuses after reading the hello.
  adapter_.SetVersion({1, 2, 0});
  adapter_.SetSilent(false);
  EXPECT_FALSE(transport_->Open());
  EXPECT_EQ(Recorder::Instance().Take(),
            (std::vector<Report>{{RT_ERROR, 5,
                                  "This software requires a more recent Fenna software version (>= v1.2.1). Please "
                                  "upgrade first."}}));
  // With a silent adapter, Open waits exactly kHelloTimeoutMs of virtual time and then fails.
  adapter_.SetSilent(true);
  uint64_t start = platform::NowMicroseconds();
  EXPECT_FALSE(transport_->Open());
  EXPECT_EQ(platform::NowMicroseconds() - start, uint64_t{CLINFennaSerialTransport::kHelloTimeoutMs} * 1000);
  EXPECT_EQ(Recorder::Instance().Take(), (std::vector<Report>{{RT_ERROR, 5, "TIMEOUT: Fenna device not found."}}));
  // The failed opens leave the adapter without its enable.
  EXPECT_FALSE(adapter_.IsEnabled());
  // The adapter's next frame is the new version, whenever its thread wakes.
  adapter_.SetVersion({1, 2, 9});
  // A stray byte goes out ahead of the next version frame.
  adapter_.InjectReportFault(0xDE, sim::FennaReportFault::kStrayByte);
  adapter_.SetSilent(false);
  start = platform::NowMicroseconds();
  EXPECT_TRUE(transport_->Open()) << "a stray byte before the version frame is skipped";
  // 14 bytes at 921600 bit/s are the stray byte plus the 13-byte version frame, so Open ends as
  // soon as the first good frame has arrived.
  EXPECT_EQ(platform::NowMicroseconds() - start, sim::BitTimeUs(921600, 10 * 14)) << "the first frame opens";
  EXPECT_TRUE(adapter_.IsEnabled());
  // One enable command went out, from the successful open only.
  EXPECT_EQ(adapter_.FramesReceived(kFennaCmdEnable), 1);
}

TEST_F(FennaBusTest, ABrokenVersionFrameWaitsForTheNextHello) {
  NewTransportAfterTheFirstHello();
  // The next version frame gets a bad end.
  adapter_.InjectReportFault(0xDE, sim::FennaReportFault::kBadEnd);
  adapter_.SetSilent(false);
  const uint64_t start = platform::NowMicroseconds();
  EXPECT_TRUE(transport_->Open());
  // The broken frame is discarded and Open completes with the next hello, one hello period later
  // plus its 13 bytes on the link. No error is reported.
  EXPECT_EQ(platform::NowMicroseconds() - start, sim::FennaAdapter::kHelloPeriodUs + sim::BitTimeUs(921600, 10 * 13))
      << "the version frame repeats every 200 ms";
  EXPECT_TRUE(Recorder::Instance().Take().empty());
}

// The same sequences on the TRB transport and on the Fenna adapter end alike.
TEST_F(FennaBusTest, SequencesGiveWhatTheTrbTransportGives) {
  struct Case {
    const char* name;
    std::function<void(CLINTransportSequence*)> build;
  };
  // The lambdas capture these by reference, so they must outlive both loops of runs.
  const uint8_t zero = 0;
  const uint8_t short_frame[] = {0x55, 0x10, 0x00};
  // The cases cover an empty sequence, a read into a variable with a branch, a loop that rewrites
  // a frame already sent, a silent slave with and without a fail target, a data step whose
  // checksum has no room, a reference delay on the first step, a watchdog shorter than the delay
  // after it, an operation on an unknown variable id, and a division by zero.
  const Case cases[] = {
      {"empty", [](CLINTransportSequence*) {}},
      {"response into a variable, then a branch",
       [](CLINTransportSequence* s) {
         CLINTransportSequenceVar* v = s->CreateVariable(5, 0, 1, "v");
         CLINTransportSequenceVar* host = s->CreateVariable(9, 77, 0, "host");
         CLINTransportSequenceLabel* big = s->CreateLabel("big");
         s->AddLINHeader(0x20, 2, LIN_CRC_EXT)->AddDataRead(v, nullptr, 2, 8, 4);
         s->AddIfElseVarConst(v, VC_GREATER, 0x10, big, nullptr)->AddStop();
         s->PlaceLabel(big)->AddOpVarVar(v, v, VOP_ADD, host)->AddSyncPoint()->AddOpVarConst(v, v, VOP_MUL, 2);
       }},
      {"loop writing into a frame that ran",
       [&](CLINTransportSequence* s) {
         CLINTransportSequenceVar* n = s->CreateVariable(1, 0, 1, "n");
         CLINTransportSequenceLabel* frame = s->CreateLabel("frame");
         s->PlaceLabel(frame)->AddLINFrame(0x10, &zero, 1, LIN_CRC_CLASSIC);
         // Writes n into the frame step that already ran, which then runs again while n is below
         // 3.
         s->AddOpVarConst(n, n, VOP_ADD, 1)->AddDataWrite(frame, 2, n, 8, 0, false);
         s->AddIfElseVarConst(n, VC_LESS, 3, frame, nullptr);
       }},
      {"silent slave", [](CLINTransportSequence* s) { s->AddLINHeader(0x22, 2, LIN_CRC_EXT)->AddStop(); }},
      {"silent slave skipped by its fail target",
       [](CLINTransportSequence* s) {
         CLINTransportSequenceVar* v = s->CreateVariable(3, 1, 1, "v");
         CLINTransportSequenceLabel* on = s->CreateLabel("on");
         // Receive failures or a missing response jump to `on`, skipping the subtraction.
         s->AddSetDataStepFailTarget(DSFR_RX_FAIL | DSFR_RX_MISSING, FTCM_SET, on);
         s->AddLINHeader(0x22, 2, LIN_CRC_EXT)->AddOpVarConst(v, v, VOP_SUB, 100);
         s->PlaceLabel(on)->AddOpVarConst(v, v, VOP_SHL_BITWISE, 4);
       }},
      {"checksum without room", [&](CLINTransportSequence* s) { s->AddData(short_frame, 3, 3, 16, true, LIN_CRC_NONE, LIN_CRC_CLASSIC); }},
      {"reference delay on the first step", [](CLINTransportSequence* s) { s->AddRefDelay(1000, nullptr, false); }},
      {"watchdog", [](CLINTransportSequence* s) { s->AddDelay(1000)->AddWatchdog(5000)->AddDelay(20000)->AddStop(); }},
      {"missing variable", [](CLINTransportSequence* s) {
         s->CreateVariable(4, 1, 1, "v");
         // Variable 44 was never created; only 4 exists.
         s->AddOpVarConst(44, 4, VOP_ADD, 1);
       }},
      {"division by zero", [](CLINTransportSequence* s) {
         CLINTransportSequenceVar* v = s->CreateVariable(4, 1, 1, "v");
         s->AddOpVarConst(v, v, VOP_DIV, 0);
       }},
  };
  // Only ID 0x20 answers; 0x22 stays silent.
  slave_.SetResponse(0x20, {0xAB, 0xCD}, sim::ChecksumModel::kEnhanced);

  // The TRB transport runs every case first, on the same bus and slave; its outcomes are the
  // expectation.
  sim::TrbBox box(&bus_);
  sim::SimulatedLine trb_line(kTrbPort, &box);
  CLINSerialTransportConfig trb_config("TRBv3");
  ASSERT_TRUE(trb_config.SetParameter("Port", kTrbPort));
  CLINSerialTransport trb(&trb_config, &root_);
  Attach(&trb);
  ASSERT_TRUE(trb.Open());
  std::vector<Outcome> expected;
  for (const Case& c : cases) {
    std::unique_ptr<CLINTransportSequence> sequence(trb.CreateSequence(1, false));
    c.build(sequence.get());
    // The TRB transport has the same callbacks attached, so Run waits on done_ for it too.
    Run(&trb, sequence.get());
    expected.push_back(OutcomeOf(sequence.get()));
  }
  trb.Close();

  // The Fenna transport opens only after the TRB transport is closed.
  Open();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    CLINTransportSequence* sequence = NewSequence();
    cases[i].build(sequence);
    Run();
    EXPECT_EQ(OutcomeOf(sequence), expected[i]);
  }
  // Nothing here asked for a report beyond the failures of the runs themselves.
  for (const Report& report : Recorder::Instance().Take()) EXPECT_EQ(report.code, 5) << report.text;
}

TEST_F(FennaBusTest, VariableChangesEndInTheirStates) {
  Open();
  CLINTransportSequence* sequence = NewSequence(1);
  CLINTransportSequenceVar* a = sequence->CreateVariable(10, 0, 0, "a");
  sequence->CreateVariable(20, 0, 1, "w");
  // Loops until both changes have reached it, whenever the host's pushes come.
  CLINTransportSequenceLabel* loop = sequence->CreateLabel("loop");
  // Each pass through the loop offers one sync point, and the loop ends once a reads 6.
  sequence->PlaceLabel(loop)->AddSyncPoint()->AddDelay(10000)->AddIfElseVarConst(a, VC_NOT_EQUAL, 6, loop, nullptr);
  sequence->AddStop();
  // Queued while no run is current: they wait for the first sync report.
  std::unique_ptr<CLINTransportSequenceVarChange> mixed(transport_->CreateVarChange(1, 1, false));
  // Variable 99 does not exist in the sequence; 10 and 20 do.
  mixed->AddValue(10, 5)->AddValue(99, 1)->AddValue(20, 7);
  std::unique_ptr<CLINTransportSequenceVarChange> plain(transport_->CreateVarChange(1, 1, false));
  plain->AddValue(10, 6);
  // Tag 2 differs from the sequence's tag 1, so this change is refused.
  std::unique_ptr<CLINTransportSequenceVarChange> other(transport_->CreateVarChange(1, 2, false));
  other->AddValue(10, 9);
  ASSERT_TRUE(transport_->QueueVarChange(mixed.get()));
  ASSERT_TRUE(transport_->QueueVarChange(plain.get()));
  ASSERT_TRUE(transport_->QueueVarChange(other.get()));
  adapter_.line().log().Clear();
  EXPECT_EQ(Run(), TSS_SUCCESS);
  // The unknown id does not keep the known values from applying; the state records that it was
  // there.
  EXPECT_EQ(mixed->GetState(), VCS_APPLIED_UNKNOWN_VAR);
  EXPECT_EQ(mixed->GetStep(), 4) << "the step frames of the download";
  EXPECT_EQ(plain->GetState(), VCS_APPLIED);
  EXPECT_EQ(other->GetState(), VCS_TAG_MISMATCH);
  // A refused change has no step: -1.
  EXPECT_EQ(other->GetStep(), -1);
  // Pushes go out one per change; the adapter applies one per SYNC_POINT.
  const Strings writes = Writes();
  // The first write is the download; the other two are one push each for mixed and plain, while
  // the tag-2 change sends nothing.
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[1], "WRITE 3a 00 11 fb 00 01 00 01 3a 00 06 40 00 00 00 00 00 00 00 05 0a 0a");
  EXPECT_EQ(writes[2], "WRITE 3a 00 11 fb 00 01 00 01 3a 00 06 40 00 00 00 00 00 00 00 06 0a 0a");
  // a ends at 6 from the later change, which also ends the loop.
  EXPECT_EQ(a->GetValue(), 6);
  EXPECT_EQ(a->GetChangeStep(), 3) << "from the final sync report";
}

TEST_F(FennaBusTest, AbortEndsTheRunAtOnceOrAtTheNextAbortPoint) {
  Open();
  // Value 0 ends the run at once; value 5 lets it run on to the abort point.
  for (const uint32_t value : {0u, 5u}) {
    SCOPED_TRACE(value);
    const int runs = adapter_.RunsStarted();
    // Two one-second delays, then an abort point: value 0 stops in step 1, and value 5 stops in
    // step 2, the abort point.
    NewSequence()->AddDelay(1000000)->AddDelay(1000000)->AddAbortPoint()->AddStop();
    ASSERT_TRUE(transport_->StartSequence(sequence_.get()));
    // Aborts only once the adapter has begun the run, so the abort goes to the adapter.
    ASSERT_TRUE(test_support::WaitFor([&] { return adapter_.RunsStarted() == runs + 1; }));
    // Returns false because the adapter's reports, not this call, end the run.
    EXPECT_FALSE(transport_->AbortSequence(1, value)) << "the adapter's reports end the run";
    EXPECT_EQ(Wait(transport_.get(), sequence_.get()), TSS_ABORTED);
    EXPECT_EQ(sequence_->GetStateStep(), value == 0 ? 1 : 2);
  }
  // Each abort value reaches the adapter twice.
  EXPECT_EQ(adapter_.AbortValues(), (Bytes{0, 0, 5, 5})) << "from the owner, then once more from the serial thread";
}

TEST_F(FennaBusTest, CloseDuringARunReturnsWithinItsBoundAndTheRunEndsAborted) {
  Open();
  // The adapter stays silent after the download, so no report ever ends the run.
  adapter_.SetSilentAfterDownload(true);
  NewSequence()->AddDelay(100000);
  ASSERT_TRUE(transport_->StartSequence(sequence_.get()));
  ASSERT_TRUE(test_support::WaitFor([&] { return adapter_.FramesReceived(kFennaCmdDownload) == 1; }));
  const uint64_t start = platform::NowMicroseconds();
  // Close waits exactly kCloseRunWaitMs of virtual time for the run, then stops it and ends its
  // threads without further waiting.
  EXPECT_TRUE(transport_->Close());
  EXPECT_EQ(platform::NowMicroseconds() - start, uint64_t{CLINFennaSerialTransport::kCloseRunWaitMs} * 1000)
      << "the whole bound for the run, then the stop; the threads end at once";
  EXPECT_FALSE(sequence_->IsQueued());
  EXPECT_EQ(sequence_->GetState(), TSS_ABORTED);
  // A single abort with value 0 is the stop.
  EXPECT_EQ(adapter_.AbortValues(), Bytes{0});
  EXPECT_FALSE(transport_->IsOpen());
}

TEST_F(FennaBusTest, CloseDuringARunOfAnAnsweringAdapterEndsWithItsReport) {
  Open();
  NewSequence();
  // Fifty 100 ms delays keep the run going long past Close.
  for (int i = 0; i < 50; ++i) sequence_->AddDelay(100000);
  ASSERT_TRUE(transport_->StartSequence(sequence_.get()));
  ASSERT_TRUE(test_support::WaitFor([&] { return adapter_.RunsStarted() == 1; }));
  EXPECT_TRUE(transport_->Close());
  EXPECT_FALSE(sequence_->IsQueued());
  EXPECT_EQ(sequence_->GetState(), TSS_ABORTED);
  // The answering adapter's own run result ends the run; the state step is where the abort
  // arrived.
  EXPECT_EQ(sequence_->GetStateStep(), 1) << "the adapter's run result, after the delay the abort came in";
  EXPECT_EQ(adapter_.AbortValues(), Bytes{0});
}

TEST_F(FennaBusTest, OversizedDataStepAndStopBeforeTheWriteSendNothing) {
  Open();
  // 256 bytes exceeds what a data step may carry.
  const Bytes big(256, 0x55);
  NewSequence()->AddDelay(1000)->AddData(big.data(), 256, 0, 0, false, LIN_CRC_NONE, LIN_CRC_NONE);
  adapter_.line().log().Clear();
  // The failure is found before anything is written: state step 1 is the oversized step, and no
  // write appears in the line log.
  EXPECT_EQ(Run(), TSS_TRANSFAILED);
  EXPECT_EQ(sequence_->GetStateStep(), 1);
  EXPECT_EQ(Recorder::Instance().Take(), (std::vector<Report>{{RT_ERROR, 5, "Message length is out of range."}}));
  EXPECT_TRUE(Writes().empty());
}

TEST_F(FennaBusTest, InvalidStepIsReportedAndTheAdapterRefusesTheGap) {
  // A step with the invalid type, which no Add method creates.
  class Odd : public CLINTransportSequenceStep {
   public:
    Odd() : CLINTransportSequenceStep(TSST_INVALID) {}
  };
  Open();
  NewSequence()->AddStop();
  // Although the stop before it would end the run first, the invalid step still makes the run
  // faulty and reported.
  sequence_->AddStep(new Odd);
  sequence_->AddStop();
  EXPECT_EQ(Run(), TSS_FAULTY);
  EXPECT_EQ(Recorder::Instance().Take(),
            (std::vector<Report>{{RT_ERROR, 5, "Requested to process an invalid LIN transport sequence step"}}));
}

// Every adapter fault ends in its failure state, never in a success or a hang.
TEST_F(FennaBusTest, AdapterFaultsEndInTheirStates) {
  // Each case injects one fault into the adapter's next reports; a clean run afterwards checks
  // that the link recovered.
  struct Case {
    const char* name;
    std::function<void(sim::FennaAdapter&)> inject;
    TransportSequenceState state;
  };
  using F = sim::FennaReportFault;
  // Faults in run results or bus actions end in TSS_TRANSFAILED, and faults in sync reports end in
  // TSS_SYNCFAILED. An injected final state is taken as given, except TSS_ACTIVE, which is not
  // final and fails the run.
  const Case cases[] = {
      {"stray byte before the run result", [](auto& a) { a.InjectReportFault(0xDD, F::kStrayByte); }, TSS_TRANSFAILED},
      {"unknown CMD", [](auto& a) { a.InjectReportFault(0xDC, F::kUnknownCommand); }, TSS_TRANSFAILED},
      {"bad end of a bus action", [](auto& a) { a.InjectReportFault(0xDC, F::kBadEnd); }, TSS_TRANSFAILED},
      {"bus action counts beyond LEN", [](auto& a) { a.InjectReportFault(0xDC, F::kCountBeyondLength); }, TSS_TRANSFAILED},
      {"truncated run result", [](auto& a) { a.InjectReportFault(0xDD, F::kTruncated); }, TSS_TRANSFAILED},
      {"truncated sync report", [](auto& a) { a.InjectReportFault(0xDB, F::kTruncated); }, TSS_SYNCFAILED},
      {"bad end of a sync report", [](auto& a) { a.InjectReportFault(0xDB, F::kBadEnd); }, TSS_SYNCFAILED},
      {"data record counts beyond LEN", [](auto& a) { a.InjectReportFault(0xDB, F::kCountBeyondLength); }, TSS_SYNCFAILED},
      {"data record of a missing step", [](auto& a) { a.InjectReportFault(0xDB, F::kMissingDataStep); }, TSS_SYNCFAILED},
      {"data record of a non-DATA step", [](auto& a) { a.InjectReportFault(0xDB, F::kNonDataStep); }, TSS_SYNCFAILED},
      {"state report 18", [](auto& a) { a.InjectStateReport(TSS_OUTOFMEMORY); }, TSS_OUTOFMEMORY},
      {"state report 3", [](auto& a) { a.InjectStateReport(TSS_SUCCESS); }, TSS_SUCCESS},
      {"state report 2", [](auto& a) { a.InjectStateReport(TSS_ACTIVE); }, TSS_TRANSFAILED},
  };
  Open();
  transport_->SetLogMask(LMF_BUS_ACTION);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.inject(adapter_);
    NewSequence()->AddLINFrame(0x10, kData, 2, LIN_CRC_EXT)->AddSyncPoint()->AddStop();
    EXPECT_EQ(Run(), c.state);
    // A run ended by a bad report has no step and no time: -1 and UINT64_MAX.
    if (c.state != TSS_SUCCESS && c.state != TSS_OUTOFMEMORY) {
      EXPECT_EQ(sequence_->GetStateStep(), -1);
      EXPECT_EQ(sequence_->GetStateTime(), UINT64_MAX);
    }
    // The next run on the same link is unaffected once the adapter has finished the faulty one.
    EXPECT_TRUE(test_support::WaitFor([&] { return adapter_.RunsFinished() == adapter_.RunsStarted(); }));
    NewSequence()->AddLINFrame(0x10, kData, 2, LIN_CRC_EXT)->AddStop();
    EXPECT_EQ(Run(), TSS_SUCCESS);
  }
}

// A run the host ends on a faulty report may still be running on the adapter; what it reports
// afterwards belongs to that run, not to the next one.
TEST_F(FennaBusTest, ReportsOfARunTheHostHasFailedDoNotEndTheNextOne) {
  // The sync report will name a non-data step, failing the run on the host while the adapter keeps
  // running the two delays.
  Open();
  adapter_.InjectReportFault(0xDB, sim::FennaReportFault::kNonDataStep);
  NewSequence()->AddLINFrame(0x10, kData, 2, LIN_CRC_EXT)->AddSyncPoint()->AddDelay(100000)->AddDelay(100000);
  sequence_->AddStop();
  EXPECT_EQ(Run(), TSS_SYNCFAILED);
  // A host-side failure does not end the adapter's run.
  EXPECT_EQ(adapter_.RunsFinished(), 0) << "the adapter is still in the run";
  std::unique_ptr<CLINTransportSequence> next(transport_->CreateSequence(2, false));
  next->AddLINFrame(0x11, kData, 2, LIN_CRC_EXT);
  // The next sequence, with tag 2, must succeed on its own reports.
  EXPECT_EQ(Run(transport_.get(), next.get()), TSS_SUCCESS);
  EXPECT_EQ(next->GetStateStep(), 1) << "its own run result, not the failed run's";
  // One stop with value 0 went to the adapter before the next download.
  EXPECT_EQ(adapter_.AbortValues(), Bytes{0}) << "the failed run is stopped before the next goes out";
  EXPECT_EQ(adapter_.RunsFinished(), 2);
  EXPECT_EQ(sequence_->GetStateStep(), -1) << "the failed run's later reports change nothing";
}

TEST_F(FennaBusTest, ReceiveFailureFailsTheRunAndEveryLaterOneUntilClose) {
  Open();
  // Reads fail with EIO, reported with code 4.
  adapter_.line().FailCall(sim::SerialCall::kRead, EIO);
  NewSequence()->AddLINFrame(0x10, kData, 2, LIN_CRC_EXT);
  EXPECT_EQ(Run(), TSS_TRANSFAILED);
  // A receive failure closes the transport, so later runs fail at once.
  EXPECT_FALSE(transport_->IsOpen());
  EXPECT_EQ(Recorder::Instance().Take(), (std::vector<Report>{{RT_ERROR, 4, "Win Error: 'Input/output error'"}}));
  std::unique_ptr<CLINTransportSequence> later(transport_->CreateSequence(1, false));
  later->AddStop();
  EXPECT_EQ(Run(transport_.get(), later.get()), TSS_TRANSFAILED);
  // The serial port itself stays open until Close.
  EXPECT_TRUE(adapter_.line().IsOpen()) << "only Close closes the port";
  EXPECT_TRUE(transport_->Close());
  EXPECT_FALSE(adapter_.line().IsOpen());
}

TEST_F(FennaBusTest, FailedDownloadWriteFailsTheRun) {
  Open();
  // The download write fails; the second Run succeeding shows the link survived.
  adapter_.line().FailCall(sim::SerialCall::kWrite, EIO);
  NewSequence()->AddStop();
  EXPECT_EQ(Run(), TSS_TRANSFAILED);
  EXPECT_EQ(Recorder::Instance().Take(), (std::vector<Report>{{RT_ERROR, 4, "Win Error: 'Input/output error'"}}));
  EXPECT_EQ(Run(), TSS_SUCCESS) << "the link is still good";
}

TEST_F(FennaBusTest, FailedPushFailsTheSyncReport) {
  Open();
  // Variable 10 exists, so the queued change is valid.
  NewSequence()->CreateVariable(10, 0, 0, "a");
  // A two-second delay holds the run before its sync point while the write failure is armed.
  sequence_->AddDelay(2000000)->AddSyncPoint()->AddStop();
  std::unique_ptr<CLINTransportSequenceVarChange> change(transport_->CreateVarChange(1, 1, false));
  change->AddValue(10, 5);
  ASSERT_TRUE(transport_->QueueVarChange(change.get()));
  ASSERT_TRUE(transport_->StartSequence(sequence_.get()));
  ASSERT_TRUE(test_support::WaitFor([&] { return adapter_.FramesReceived(kFennaCmdDownload) == 1; }));
  // Fails the push write due at the sync point.
  adapter_.line().FailCall(sim::SerialCall::kWrite, EIO);
  EXPECT_EQ(Wait(transport_.get(), sequence_.get()), TSS_SYNCFAILED);
  EXPECT_EQ(Recorder::Instance().Take(), (std::vector<Report>{{RT_ERROR, 4, "Win Error: 'Input/output error'"}}));
  EXPECT_FALSE(change->IsQueued()) << "handed back, so nobody waits for it";
  EXPECT_EQ(change->GetState(), VCS_CANCELLED);
  // No push reached the adapter.
  EXPECT_TRUE(adapter_.PushEntries().empty());
}

TEST_F(FennaBusTest, LogEntriesBeyondTheQueueLimitAreDropped) {
  // The most log entries that may wait for the logging thread.
  constexpr size_t kLimit = CLINFennaSerialTransport::kMaxQueuedLogEntries;
  // The logging thread is held in the log callback, which runs under the transport lock, while the
  // adapter's reports fill the queue. After the final sync report the serial thread waits for that
  // lock outside any platform wait, so virtual time stands still: the gate is opened by a thread
  // outside the test that polls in real time and never waits on the platform.
  platform::Event gate(platform::Event::Mode::kManualReset);
  log_gate_ = &gate;
  Open();
  transport_->SetLogMask(LMF_BUS_ACTION);
  // The adapter repeats its bus-action report kLimit + 2 times: one is held in the gated callback,
  // kLimit fill the queue, and one must be dropped.
  adapter_.SetBusActionRepeat(kLimit + 2);
  NewSequence()->AddLINFrame(0x10, kData, 2, LIN_CRC_EXT);
  size_t queued_at_release = 0;
  // Polls in real time, because platform waits would stand still under virtual time here.
  std::thread releaser([&] {
    // The run result follows every bus action: once the sequence has its state, all were handled.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // The 120 s deadline keeps a hung run from hanging this thread.
    while (sequence_->GetState() != TSS_SUCCESS && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Reads the queue size while the callback is still held, before opening the gate.
    queued_at_release = transport_->GetQueuedLogEntryCount();
    gate.Set();
  });
  EXPECT_TRUE(transport_->StartSequence(sequence_.get()));
  EXPECT_EQ(Wait(transport_.get(), sequence_.get()), TSS_SUCCESS);
  releaser.join();
  EXPECT_EQ(queued_at_release, kLimit) << "one entry in the callback, the queue full";
  ASSERT_TRUE(test_support::WaitFor([&] {
    std::lock_guard<std::mutex> lock(log_mutex_);
    return delivered_ >= kLimit + 1;
  }));
  // Once every entry has been delivered, the queue is empty.
  EXPECT_EQ(transport_->GetQueuedLogEntryCount(), 0u);
  std::lock_guard<std::mutex> lock(log_mutex_);
  EXPECT_EQ(delivered_, kLimit + 1) << "one more report than the queue and the callback hold was dropped";
}

}  // namespace
