// Compiled schedule tables run by a TRBv3 transport on the simulated bus against the slaves the
// LDF describes: exact frames on the wire, answers in the signal variables, slot spacing from the
// traffic log, special commands, the power pulse and fail targets under injected faults.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lin/ldf/description_file.h"
#include "lin/transport/lin_master.h"
#include "sim/ldf_slaves.h"
#include "sim/lin_frame.h"
#include "tests/lin/ldf/ldf_reader_support.h"
#include "tests/lin/transport/trb_bus_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// In Fm, Ma = 5 fills bits 0..3 and the low four bits of Mb = 0x2aa fill bits 4..7, giving byte
// 0xA5. Then 0x2aa >> 4 = 0x2A fills bits 8..13, and the unused bits 14..15 are set, giving 0xEA.
// In Fs, bit 0 is unused (1), Ra = 6 shifted left by 1 gives 0x0C, and bits 4..7 are unused,
// giving 0xFD. Rb's 12 bits start at bit 8. Sp is a sporadic frame carrying Fm.
constexpr const char* kLdf =
    "LIN_description_file; LIN_protocol_version = \"2.1\"; LIN_language_version = \"2.1\"; LIN_speed = 19.2 kbps;"
    "Nodes { Master: Mx, 5 ms, 0 ms; Slaves: S1; }"
    "Signals { Ma: 4, 5, Mx, S1; Mb: 10, 0x2aa, Mx, S1; Ra: 3, 6, S1, Mx; Rb: 12, 0xabc, S1, Mx; }"
    "Frames { Fm: 0x10, Mx, 3 { Ma, 0; Mb, 4; } Fs: 0x11, S1, 3 { Ra, 1; Rb, 8; } }"
    "Sporadic_frames { Sp: Fm; }"
    "Node_attributes { S1 { LIN_protocol = \"2.1\"; configured_NAD = 0x21; initial_NAD = 0x01;"
    "  product_id = 0x1234, 0x5678, 1; } }"
    "Schedule_tables {"
    "  Run { Fm delay 10 ms; Fs delay 15 ms; Fm { Ma = 3 } delay 20 ms; Fs delay 5 ms; }"
    "  Cfg { AssignNAD { S1 } delay 10 ms; SaveConfiguration { S1 } delay 10 ms;"
    "        PowerPulse { TRANS_DEFAULT, WAIT_ON } delay 10 ms; Fm delay 10 ms; }"
    "  Faults { Fm delay 5 ms; Fs delay 5 ms; Fm delay 5 ms; }"
    "  Spor { Fm delay 5 ms; Sp delay 10 ms; Fm delay 5 ms; Sp delay 10 ms; }"
    "}";

// Each test gets a new model parsed from kLdf and a simulated slave set built from that model and
// attached to bus_. s1_ is the handle for slave S1.
class ScheduleBusTest : public trb_test::TrbBusTest {
 protected:
  ScheduleBusTest() {
    model_ = ldf_test::ParseText(&root_, kLdf);
    EXPECT_NE(model_, nullptr);
    slaves_ = std::make_unique<sim::LdfSlaveSet>(*model_);
    slaves_->Attach(&bus_);
    s1_ = slaves_->Find("S1");
  }
  // Closes the transport before releasing the compiled sequence and detaching the slaves.
  ~ScheduleBusTest() override {
    if (transport_ != nullptr) transport_->Close();
    compiled_.reset();
    slaves_->Detach();
  }

  // Compiles the named table for the open transport. The new sequence replaces any previous one,
  // and the signal variables it needs are placed in map_. The mask and list are passed through for
  // fault indicators.
  CLINTransportSequence* CompileTable(const std::string& name, int32_t mask = 0, LDFIndicatorList* list = nullptr) {
    compiled_.reset(master_.CreateTransportSequence(transport_.get(), model_->FindScheduleTable(name), &map_, list,
                                                    mask));
    return compiled_.get();
  }
  // Reads the caller-side variable for a signal. Returns -1 when compilation created no variable
  // for it.
  int32_t Value(const std::string& signal) {
    auto found = map_.find(model_->FindSignal(signal));
    return found != map_.end() ? found->second->GetValue() : -1;
  }
  // Reads S1's own copy of a signal. On failure it records a test failure and returns the
  // 0xFFFFFFFF sentinel.
  uint32_t SlaveValue(const std::string& signal) {
    uint32_t value = 0xFFFFFFFF;
    EXPECT_TRUE(s1_->GetSignal(signal, &value));
    return value;
  }
  // Assembles a frame as it appears on the wire: sync byte 0x55, protected ID, data, then a
  // checksum under the given model over the PID and data.
  static Bytes MasterFrame(uint8_t frame_id, Bytes data, sim::ChecksumModel model) {
    const uint8_t pid = sim::ProtectedId(frame_id);
    const uint8_t checksum = sim::FrameChecksum(model, pid, data);
    Bytes bytes;
    bytes.reserve(data.size() + 3);
    bytes.push_back(0x55);
    bytes.push_back(pid);
    bytes.insert(bytes.end(), data.begin(), data.end());
    bytes.push_back(checksum);
    return bytes;
  }
  // The transport's bus-action log: each DATA step's start on the run's clock and its bytes.
  std::vector<trb_test::KeptEntry> WaitLog(size_t count) {
    // Polls the log until it has count entries. A wait that times out ends the loop, and whatever
    // has arrived is returned, so the caller's size check shows any shortfall.
    std::vector<trb_test::KeptEntry> entries;
    while ((entries = LogEntries()).size() < count) {
      if (!logged_.Wait(10000)) break;
    }
    return entries;
  }
  // The write of each frame (the first write after each break request), with its time stamp.
  std::vector<sim::TrafficEntry> FrameWrites() {
    std::vector<sim::TrafficEntry> writes;
    // Keeps only writes of at least three bytes that begin 0x10 0x10, the pattern the comment
    // above names as a frame write.
    for (const sim::TrafficEntry& entry : line_.log().Entries({sim::TrafficKind::kWrite})) {
      if (entry.bytes.size() >= 3 && entry.bytes[0] == 0x10 && entry.bytes[1] == 0x10) writes.push_back(entry);
    }
    return writes;
  }

  CLINMaster master_{&root_};
  std::unique_ptr<CLINDescriptionFile> model_;
  std::unique_ptr<sim::LdfSlaveSet> slaves_;
  sim::LdfSlave* s1_ = nullptr;
  // Filled by CompileTable and read by Value.
  LDFSignalVarMap map_;
  std::unique_ptr<CLINTransportSequence> compiled_;
};

TEST_F(ScheduleBusTest, TableRunsWithExactFramesAndSlotSpacing) {
  OpenTransport();
  transport_->SetLogMask(LMF_BUS_ACTION);
  // Setting Rb on the slave before the run makes S1 answer 0x123 instead of its initial 0xabc.
  ASSERT_TRUE(s1_->SetSignal("Rb", 0x123));
  ASSERT_NE(CompileTable("Run"), nullptr) << ::testing::PrintToString(trb_test::ReportRecorder::Instance().Take());
  EXPECT_EQ(Run(compiled_.get()), TSS_SUCCESS);

  const auto frames = bus_.Frames();
  // Four frames are expected: Fm, Fs, Fm with the override, and Fs.
  ASSERT_EQ(frames.size(), 4u);
  // Ma = 5 at bits 0..3, Mb = 0x2aa at bits 4..13, unused bits 1.
  EXPECT_EQ(frames[0].bytes, MasterFrame(0x10, {0xA5, 0xEA, 0xFF}, sim::ChecksumModel::kEnhanced));
  // Ra = 6 at bits 1..3, Rb = 0x123 at bits 8..19.
  EXPECT_EQ(frames[1].bytes, MasterFrame(0x11, {0xFD, 0x23, 0xF1}, sim::ChecksumModel::kEnhanced));
  // The override gives Ma = 3 in command 3 only.
  EXPECT_EQ(frames[2].bytes, MasterFrame(0x10, {0xA3, 0xEA, 0xFF}, sim::ChecksumModel::kEnhanced));
  EXPECT_EQ(frames[1].responders, 1);
  // The slave received Ma = 3 because the last Fm it heard carried the override.
  EXPECT_EQ(SlaveValue("Ma"), 3u);
  EXPECT_EQ(SlaveValue("Mb"), 0x2AAu);
  EXPECT_EQ(s1_->bad_frames(), 0);
  EXPECT_EQ(Value("Ra"), 6);
  EXPECT_EQ(Value("Rb"), 0x123);
  // The bus carried Ma = 3, but only for command 3. The variable Value reads still holds the
  // signal's own value.
  EXPECT_EQ(Value("Ma"), 5) << "the caller's variable keeps the signal's own value";

  const auto entries = WaitLog(4);
  ASSERT_EQ(entries.size(), 4u);
  // The logged receive bytes for the Fs slot contain the whole frame: sync, PID, S1's three data
  // bytes and its checksum.
  EXPECT_EQ(entries[1].rx, (Bytes{0x55, sim::ProtectedId(0x11), 0xFD, 0x23, 0xF1, frames[1].bytes.back()}));
  // The delays of the first three commands in microseconds. Each logged step must start no earlier
  // than the step before it plus that step's delay.
  const uint64_t delays_us[] = {10000, 15000, 20000};
  for (size_t i = 0; i + 1 < entries.size(); ++i) {
    EXPECT_GE(entries[i + 1].time, entries[i].time + delays_us[i]) << "slot " << i + 1;
  }
  EXPECT_EQ(FrameWrites().size(), 4u);
}

// Cfg runs AssignNAD, SaveConfiguration, PowerPulse and then Fm. Only three frames reach the bus,
// because the pulse sends none.
TEST_F(ScheduleBusTest, SpecialCommandsAndThePowerPulse) {
  OpenTransport();
  ASSERT_NE(CompileTable("Cfg"), nullptr) << ::testing::PrintToString(trb_test::ReportRecorder::Instance().Take());
  ASSERT_TRUE(s1_->SetSignal("Ma", 1));
  EXPECT_EQ(Run(compiled_.get()), TSS_SUCCESS);

  const auto frames = bus_.Frames();
  ASSERT_EQ(frames.size(), 3u);
  // AssignNAD goes to the initial NAD 0x01 with PCI 6 and SID 0xB0. Supplier 0x1234 and function
  // 0x5678 follow low byte first, then the new NAD 0x21. It uses the classic checksum.
  EXPECT_EQ(frames[0].bytes,
            MasterFrame(0x3C, {0x01, 0x06, 0xB0, 0x34, 0x12, 0x78, 0x56, 0x21}, sim::ChecksumModel::kClassic));
  // SaveConfiguration now goes to the new NAD 0x21, with SID 0xB6 and 0xFF padding.
  EXPECT_EQ(frames[1].bytes,
            MasterFrame(0x3C, {0x21, 0x01, 0xB6, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, sim::ChecksumModel::kClassic));
  EXPECT_EQ(frames[2].bytes, MasterFrame(0x10, {0xA5, 0xEA, 0xFF}, sim::ChecksumModel::kEnhanced));
  const auto heard = s1_->scripted().HeardFrames();
  ASSERT_EQ(heard.size(), 3u);
  EXPECT_EQ(heard[0].pid, 0x3C);

  // One DTR pulse; the next frame waits for CTS, which the box holds low for its power-off time.
  std::vector<sim::TrafficEntry> dtr_on;
  for (const auto& entry : line_.log().Entries({sim::TrafficKind::kDtr})) {
    if (entry.value == 1) dtr_on.push_back(entry);
  }
  ASSERT_EQ(dtr_on.size(), 1u);
  const auto writes = FrameWrites();
  ASSERT_EQ(writes.size(), 3u);
  // The pulse falls after the second frame's write and before the third frame.
  EXPECT_GT(dtr_on[0].time_us, writes[1].time_us);
  EXPECT_GE(writes[2].time_us - dtr_on[0].time_us, 328000u);
  EXPECT_EQ(s1_->scripted().power_ons(), 1);
  // After the slave's power-on, Ra is back at its initial value 6.
  EXPECT_EQ(SlaveValue("Ra"), 6u) << "power-off reset the slave";
}

TEST_F(ScheduleBusTest, FaultInCommandTwoJumpsToItsFailTarget) {
  OpenTransport();
  LDFIndicatorList indicators;
  // Three fault kinds are enabled, and one indicator per command is expected, which gives three.
  ASSERT_NE(CompileTable("Faults", DSFR_RX_FAIL | DSFR_RX_MISSING | DSFR_CRC_FAIL, &indicators), nullptr)
      << ::testing::PrintToString(trb_test::ReportRecorder::Instance().Take());
  ASSERT_EQ(indicators.size(), 3u);
  struct Fault {
    const char* name;
    std::function<void(sim::ScriptedSlave&, bool)> set;
  };
  const Fault faults[] = {
      {"none", [](sim::ScriptedSlave&, bool) {}},
      {"silent", [](sim::ScriptedSlave& s, bool on) { s.SetSilent(on); }},
      {"bad checksum", [](sim::ScriptedSlave& s, bool on) { s.SetBadChecksum(on); }},
      {"short answer", [](sim::ScriptedSlave& s, bool on) { s.SetShortResponse(on ? std::optional<size_t>(2) : std::nullopt); }},
      {"wrong rate", [](sim::ScriptedSlave& s, bool on) { s.SetAnswerBitRate(on ? 9600 : 0); }},
  };
  // The same compiled sequence runs once per fault. Each fault is switched on only for its own
  // run.
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    fault.set(s1_->scripted(), true);
    bus_.ClearFrames();
    EXPECT_EQ(Run(compiled_.get()), TSS_SUCCESS);
    fault.set(s1_->scripted(), false);
    std::vector<int32_t> values;
    for (CLINTransportSequenceVar* indicator : indicators) values.push_back(indicator->GetValue());
    const bool faulty = std::string(fault.name) != "none";
    // Only the indicator of command 2, the Fs slot that S1 answers, drops to 0 under a fault.
    EXPECT_EQ(values, (std::vector<int32_t>{1, faulty ? 0 : 1, 1}));
    const auto frames = bus_.Frames();
    // The faulty command does not end the table: command 3 still sends Fm.
    ASSERT_EQ(frames.size(), 3u) << "command 3 runs after the fault";
    EXPECT_EQ(frames[2].pid, sim::ProtectedId(0x10));
  }
}

// Nothing changes the sporadic frame's signals during a run: its slot stays silent for its delay,
// and the jump to its end label works also when that label lies past the last step.
TEST_F(ScheduleBusTest, UnchangedSporadicSlotStaysSilent) {
  // Spor alternates Fm with the sporadic Sp, which carries the same Fm frame.
  OpenTransport();
  transport_->SetLogMask(LMF_BUS_ACTION);
  ASSERT_NE(CompileTable("Spor"), nullptr) << ::testing::PrintToString(trb_test::ReportRecorder::Instance().Take());
  EXPECT_EQ(Run(compiled_.get()), TSS_SUCCESS);
  const auto frames = bus_.Frames();
  // Only the two plain Fm commands reach the bus.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].bytes, MasterFrame(0x10, {0xA5, 0xEA, 0xFF}, sim::ChecksumModel::kEnhanced));
  EXPECT_EQ(FrameWrites().size(), 2u);
  // Frame, silent slot, frame, silent slot: each at least its delay after the one before.
  const auto entries = WaitLog(4);
  ASSERT_EQ(entries.size(), 4u);
  // The sporadic slot is logged as a step with nothing transmitted.
  EXPECT_TRUE(entries[1].tx.empty());
  EXPECT_GE(entries[1].time, entries[0].time + 5000);
  // The slot after the silent one still begins at least 10 ms later.
  EXPECT_GE(entries[2].time, entries[1].time + 10000) << "the silent slot keeps its 10 ms";
  EXPECT_GE(entries[3].time, entries[2].time + 5000);
}

}  // namespace
