// The own full fixture read into the model: every section, command kind, both configurable-frame
// forms, composite and logical nodes, all encodings and overrides, with fields and links asserted.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lin/ldf/description_file.h"
#include "lin/ldf/ldf_file_io.h"
#include "tests/lin/ldf/ldf_reader_support.h"

namespace {

using ldf_test::RecordingRoot;

// Each test gets its own model of full.ldf, read afresh in SetUp and freed with the fixture.
class FullFixture : public ::testing::Test {
 protected:
  // Reports are compared before the model is checked, so a refused read prints why. A fatal
  // failure in SetUp keeps the test body from running.
  void SetUp() override {
    CLDFFileIo io(root_.get());
    model_.reset(io.Read(std::string(LINSUITE_TESTDATA_DIR) + "/ldf/own/full.ldf"));
    ASSERT_EQ(root_.Take(), std::vector<ldf_test::Report>{});
    ASSERT_NE(model_, nullptr);
  }
  // Node and Frame give null both for an unknown name and for an item of another kind than T.
  template <typename T>
  T* Node(const char* name) {
    return dynamic_cast<T*>(model_->FindNode(name));
  }
  template <typename T>
  T* Frame(const char* name) {
    return dynamic_cast<T*>(model_->FindFrame(name));
  }
  // Diagnostic signals are not standard signals, so Signal gives null for them.
  CLDFStandardSignal* Signal(const char* name) { return dynamic_cast<CLDFStandardSignal*>(model_->FindSignal(name)); }
  // The commands are copied into a vector. An unknown table gives an empty one, so the size
  // assertions fail instead of dereferencing null.
  std::vector<CLDFScheduleTableCommand*> Commands(const char* table) {
    CLDFScheduleTable* found = model_->FindScheduleTable(table);
    if (found == nullptr) return {};
    return {found->GetCommands().begin(), found->GetCommands().end()};
  }

  // root_ is declared before model_, so the model is destroyed while the root it reports to still
  // exists.
  RecordingRoot root_;
  std::unique_ptr<CLINDescriptionFile> model_;
};

TEST_F(FullFixture, HeaderAndNodes) {
  EXPECT_EQ(model_->GetProtocolVersion().GetText(), "2.1");
  EXPECT_EQ(model_->GetLanguageVersion().GetText(), "2.1");  // unquoted real keeps its text
  EXPECT_EQ(model_->GetLINSpeed(), 19.2);
  EXPECT_EQ(model_->GetChannelName(), "Body");
  ASSERT_NE(model_->GetMasterNode(), nullptr);
  EXPECT_EQ(model_->GetMasterNode()->GetName(), "Mst");
  EXPECT_EQ(model_->GetMasterNode()->GetJitter(), 0.1);
  EXPECT_EQ(model_->GetNodes().size(), 7u);  // Mst, S1, S2, K1, L1, L2, L3

  auto* k1 = Node<CLDFCompositeSlaveNode>("K1");
  auto* l1 = Node<CLDFLogicalSlaveNode>("L1");
  auto* l3 = Node<CLDFLogicalSlaveNode>("L3");
  ASSERT_NE(k1, nullptr);
  ASSERT_NE(l1, nullptr);
  ASSERT_NE(l3, nullptr);
  CLDFNodeConfiguration* cfg1 = model_->FindNodeConfiguration("Cfg1");
  CLDFNodeConfiguration* cfg2 = model_->FindNodeConfiguration("Cfg2");
  ASSERT_NE(cfg1, nullptr);
  EXPECT_TRUE(cfg1->GetCompositeNodes().Contains(k1));
  EXPECT_EQ(k1->GetConfigurations().size(), 2u);
  CLDFOrderedSet<CLDFLogicalSlaveNode*> logicals;
  // The logical nodes of K1 under Cfg1 come back in order: L1, then L2.
  k1->GetLogicalNodes(cfg1, logicals);
  EXPECT_EQ(std::vector<CLDFLogicalSlaveNode*>(logicals.begin(), logicals.end()),
            (std::vector<CLDFLogicalSlaveNode*>{l1, Node<CLDFLogicalSlaveNode>("L2")}));
  // L3 belongs to K1 under the other configuration, Cfg2.
  EXPECT_TRUE(l3->GetCompositeAssignments().Contains({k1, cfg2}));
  // The composite node named on the Slaves line is taken as it is.
  std::vector<CLDFPhysicalSlaveNode*> physical(model_->GetPhysicalSlaveNodes().begin(),
                                               model_->GetPhysicalSlaveNodes().end());
  // Three of the seven nodes are physical slaves, and K1 is among them.
  EXPECT_EQ(physical.size(), 3u);
  EXPECT_TRUE(model_->GetPhysicalSlaveNodes().Contains(k1));
}

TEST_F(FullFixture, NodeAttributesOfEveryKind) {
  auto* s1 = dynamic_cast<CLDFNodeAttributesLIN21*>(Node<CLDFSlaveNode>("S1")->GetNodeAttributes());
  ASSERT_NE(s1, nullptr);
  EXPECT_EQ(s1->GetConfiguredNAD(), 0x21);
  EXPECT_EQ(s1->GetInitialNAD(), 0x01);
  EXPECT_EQ(s1->GetProductId(), CLDFProductId(0x1234, 0x5678, 2));
  EXPECT_EQ(s1->GetResponseErrorSignal(), model_->FindSignal("Err1"));
  // Fault-state signals keep the order they were written in: Fault, then Temp.
  EXPECT_EQ(std::vector<CLDFSignal*>(s1->GetFaultStateSignals().begin(), s1->GetFaultStateSignals().end()),
            (std::vector<CLDFSignal*>{model_->FindSignal("Fault"), model_->FindSignal("Temp")}));
  EXPECT_EQ(s1->GetP2Min(), 100.0);
  EXPECT_EQ(s1->GetSTMin(), 20.0);
  EXPECT_EQ(s1->GetNAsTimeout(), 900.0);
  EXPECT_EQ(s1->GetNCrTimeout(), 800.5);
  ASSERT_EQ(s1->GetConfigurableFrames().size(), 2u);
  EXPECT_EQ(s1->GetConfigurableFrames()[1]->GetFrame(), model_->FindFrame("MFrame"));

  auto* s2 = dynamic_cast<CLDFNodeAttributesLIN20*>(Node<CLDFSlaveNode>("S2")->GetNodeAttributes());
  ASSERT_NE(s2, nullptr);
  EXPECT_EQ(s2->GetLINProtocol().GetText(), "2.0");
  EXPECT_EQ(s2->GetInitialNAD(), 0x22);  // defaults to the configured NAD
  EXPECT_EQ(s2->GetProductId(), CLDFProductId(0x1234, 0x9ABC, 0));
  EXPECT_EQ(s2->GetP2Min(), 50.0);
  ASSERT_EQ(s2->GetConfigurableFrames().size(), 3u);
  // S2's third configurable frame uses the form with a message id: S2Frame at 0x12. The frame
  // links back to S2's attributes.
  EXPECT_EQ(s2->GetConfigurableFrames()[2]->GetMessageId(), 0x12);
  EXPECT_EQ(s2->GetConfigurableFrames()[2]->GetFrame(), model_->FindFrame("S2Frame"));
  EXPECT_TRUE(model_->FindFrame("S2Frame")->GetConfigurableIn().Contains(s2));

  auto* k1 = dynamic_cast<CLDFNodeAttributesLIN1x*>(Node<CLDFSlaveNode>("K1")->GetNodeAttributes());
  ASSERT_NE(k1, nullptr);
  EXPECT_EQ(k1->GetLINProtocol().GetMinor(), 3u);
  // L1's attributes are compared only through the base class: kind LIN2x, protocol text "2.2A" and
  // letter 1.
  auto* l1 = Node<CLDFSlaveNode>("L1")->GetNodeAttributes();
  ASSERT_NE(l1, nullptr);
  EXPECT_EQ(l1->GetKind(), kLDFNodeAttributesLIN2x);
  EXPECT_EQ(l1->GetLINProtocol().GetText(), "2.2A");
  EXPECT_EQ(l1->GetLINProtocol().GetLetter(), 1u);
  // Four attribute sets in all: S1, S2, K1 and L1.
  EXPECT_EQ(model_->GetNodeAttributes().size(), 4u);
}

TEST_F(FullFixture, SignalsGroupsAndValueTexts) {
  CLDFStandardSignal* speed = Signal("Speed");
  ASSERT_NE(speed, nullptr);
  EXPECT_EQ(speed->GetSize(), 16);
  EXPECT_EQ(dynamic_cast<CLDFStandardScalarSignal*>(speed)->GetValue(), 0x10);
  EXPECT_EQ(speed->GetPublisher(), model_->GetMasterNode());
  EXPECT_EQ(speed->GetSubscribers().size(), 2u);
  auto* text = dynamic_cast<CLDFStandardArraySignal*>(Signal("Text"));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->GetValues(), (std::vector<uint16_t>{0x41, 0, 0x42}));  // zeros kept
  EXPECT_EQ(Signal("Bcd")->GetSubscribers().front(), model_->FindNode("K1"));
  // 8 standard and 3 diagnostic signals. MasterReqB1 keeps its initial value 0xFF.
  EXPECT_EQ(model_->GetStandardSignals().size(), 8u);
  EXPECT_EQ(model_->GetDiagnosticSignals().size(), 3u);
  auto* req1 = dynamic_cast<CLDFDiagnosticSignal*>(model_->FindSignal("MasterReqB1"));
  ASSERT_NE(req1, nullptr);
  EXPECT_EQ(req1->GetValue(), 0xFF);

  CLDFSignalGroup* group = model_->FindSignalGroup("Grp");
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->GetGroupSize(), 24);
  ASSERT_EQ(group->GetEntries().size(), 2u);
  // Group entries are pairs of signal and bit offset, so Temp sits at bit 16.
  EXPECT_EQ(group->GetEntries()[1], std::make_pair(static_cast<CLDFSignal*>(Signal("Temp")), uint16_t{16}));

  struct Case {
    const char* signal;
    uint16_t raw;
    bool ok;
    const char* text;
  };
  // An out-of-range raw value returns false but still writes "#INV#". Status 1 returns true with
  // empty text. Compare 836, where a signal with no encoding returns false and leaves the text
  // untouched.
  const Case cases[] = {
      {"Speed", 0xFFFF, true, "invalid"}, {"Speed", 100, true, "40 km/h"}, {"Status", 0, true, "off"},
      {"Status", 1, true, ""},            {"Status", 2, false, "#INV#"},   {"Bcd", 0x42, true, "42"},
      {"Text", 0x5A, true, "Z"},          {"Temp", 60, true, "20"},        {"Temp", 201, false, "#INV#"},
      {"Err2", 0, true, "off"},           {"Fault", 3, true, "3"},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty string, so a stale text from the previous case cannot pass.
    std::string out;
    EXPECT_EQ(model_->FindSignal(c.signal)->GetValueText(c.raw, out), c.ok) << c.signal << " " << c.raw;
    EXPECT_EQ(out, c.text) << c.signal << " " << c.raw;
  }
  // Six representations in all, and StatusEnc is shared by two of them.
  EXPECT_EQ(model_->GetSignalRepresentations().size(), 6u);
  EXPECT_EQ(model_->FindSignalEncoding("StatusEnc")->GetRepresentations().size(), 2u);
}

TEST_F(FullFixture, FramesOfEveryKind) {
  auto* s1_frame = Frame<CLDFUnconditionalFrame>("S1Frame");
  ASSERT_NE(s1_frame, nullptr);
  EXPECT_EQ(s1_frame->GetFrameId(), 0x11);
  EXPECT_EQ(s1_frame->GetLength(), 2);
  EXPECT_EQ(s1_frame->GetPublisher(), model_->FindNode("S1"));
  ASSERT_EQ(s1_frame->GetSignals().size(), 3u);
  // Signals of a frame are signal and offset pairs. Fault is the third, at offset 9, and Temp
  // links back to the frame.
  EXPECT_EQ(s1_frame->GetSignals()[2], std::make_pair(Signal("Fault"), uint16_t{9}));
  EXPECT_TRUE(Signal("Temp")->GetFrames().Contains(s1_frame));

  auto* sporadic = Frame<CLDFSporadicFrame>("Spor");
  ASSERT_NE(sporadic, nullptr);
  // The sporadic frame keeps its frames in written order: S2Frame, then MFrame.
  EXPECT_EQ(sporadic->GetFrames(), (std::vector<CLDFUnconditionalFrame*>{Frame<CLDFUnconditionalFrame>("S2Frame"),
                                                                         Frame<CLDFUnconditionalFrame>("MFrame")}));
  auto* event = Frame<CLDFEventTriggeredFrame>("Event");
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->GetFrameId(), 0x3A);
  EXPECT_EQ(event->GetCollisionResolvingTable(), model_->FindScheduleTable("Resolver"));
  EXPECT_EQ(event->GetFrames().size(), 2u);
  auto* request = Frame<CLDFDiagnosticFrame>("MasterReq");
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->GetFrameId(), 0x3C);
  EXPECT_EQ(request->CalculateLength(), 2);
  EXPECT_TRUE(request->IsMasterReq());
  // Only three frames count as unconditional and two as diagnostic. The sporadic and
  // event-triggered frames fall in neither list.
  EXPECT_EQ(model_->GetUnconditionalFrames().size(), 3u);
  EXPECT_EQ(model_->GetDiagnosticFrames().size(), 2u);
}

TEST_F(FullFixture, ScheduleCommandsOfEveryKind) {
  const std::vector<CLDFScheduleTableCommand*> normal = Commands("Normal");
  ASSERT_EQ(normal.size(), 6u);
  // The second command of Normal is a frame command with a 10.5 ms delay and two initializers. The
  // first of them sets Temp to 7.
  auto* with_inits = dynamic_cast<CLDFScheduleTableFrameCommand*>(normal[1]);
  ASSERT_NE(with_inits, nullptr);
  EXPECT_EQ(with_inits->GetDelay(), 10.5);
  ASSERT_EQ(with_inits->GetSignalInitializers().size(), 2u);
  EXPECT_EQ(with_inits->GetSignalInitializers()[0].first, Signal("Temp"));
  EXPECT_EQ(dynamic_cast<CLDFScalarSignalInitializer*>(with_inits->GetSignalInitializers()[0].second.get())->GetValue(),
            7);
  auto* two_inits = dynamic_cast<CLDFScheduleTableFrameCommand*>(normal[2]);
  ASSERT_EQ(two_inits->GetSignalInitializers().size(), 2u);
  EXPECT_EQ(two_inits->GetSignalInitializers()[0].first, Signal("Status"));
  EXPECT_EQ(two_inits->GetSignalInitializers()[1].first, Signal("Text"));
  auto* array_init = dynamic_cast<CLDFArraySignalInitializer*>(two_inits->GetSignalInitializer(Signal("Text"), false));
  ASSERT_NE(array_init, nullptr);
  EXPECT_EQ(array_init->GetValues(), (std::vector<uint16_t>{1, 2, 3}));
  // A sporadic frame command takes its name from its frame.
  EXPECT_EQ(normal[3]->GetName(), "Spor");
  EXPECT_EQ(normal[5]->GetName(), "MasterReq");

  const std::vector<CLDFScheduleTableCommand*> config = Commands("Config");
  ASSERT_EQ(config.size(), 13u);
  // There are 13 expected kinds in table order, with two AssignFrameIdRange commands and three
  // PowerPulse commands at the end.
  const int32_t kinds[] = {kLDFCommandAssignNAD21,       kLDFCommandAssignNAD20,        kLDFCommandConditionalChangeNAD,
                           kLDFCommandDataDump,          kLDFCommandSaveConfiguration,  kLDFCommandAssignFrameIdRange,
                           kLDFCommandAssignFrameIdRange, kLDFCommandFreeFormat,        kLDFCommandAssignFrameId,
                           kLDFCommandUnassignFrameId,   kLDFCommandPowerPulse,         kLDFCommandPowerPulse,
                           kLDFCommandPowerPulse};
  for (size_t i = 0; i < config.size(); ++i) {
    EXPECT_EQ(config[i]->GetKind(), kinds[i]) << i;
    // Every command links back to the table that holds it.
    EXPECT_EQ(config[i]->GetScheduleTable(), model_->FindScheduleTable("Config"));
  }
  auto* s1 = Node<CLDFSlaveNode>("S1");
  EXPECT_EQ(dynamic_cast<CLDFScheduleTableSpecialCommand_AssignNAD21*>(config[0])->GetTargetNode(), s1);
  // The target node also lists the command among its special commands.
  EXPECT_TRUE(s1->GetSpecialCommands().Contains(dynamic_cast<CLDFScheduleTableSpecialCommand*>(config[0])));
  auto* nad20 = dynamic_cast<CLDFScheduleTableSpecialCommand_AssignNAD20*>(config[1]);
  EXPECT_EQ(nad20->GetNAD(), 0x7F);
  EXPECT_EQ(nad20->GetNewNAD(), 0x22);
  EXPECT_EQ(nad20->GetSupplierId(), 0x1234);
  EXPECT_EQ(nad20->GetFunctionId(), 0x9ABC);
  auto* change = dynamic_cast<CLDFScheduleTableSpecialCommand_ConditionalChangeNAD*>(config[2]);
  EXPECT_EQ(change->GetNAD(), 0x7F);
  EXPECT_EQ(change->GetId(), 1);
  EXPECT_EQ(change->GetByte(), 3);
  EXPECT_EQ(change->GetMask(), 0xFF);
  EXPECT_EQ(change->GetInvert(), 1);
  EXPECT_EQ(change->GetNewNAD(), 0x23);
  auto* dump = dynamic_cast<CLDFScheduleTableSpecialCommand_DataDump*>(config[3]);
  EXPECT_EQ(dump->GetTargetNode(), model_->FindNode("S2"));
  EXPECT_EQ(dump->GetData(), (std::array<uint8_t, 5>{1, 2, 3, 4, 5}));
  EXPECT_EQ(dynamic_cast<CLDFScheduleTableSpecialCommand_SaveConfiguration*>(config[4])->GetTargetNode(),
            model_->FindNode("L1"));
  // The first AssignFrameIdRange has no PIDs written, and its list stays empty.
  EXPECT_TRUE(dynamic_cast<CLDFScheduleTableSpecialCommand_AssignFrameIdRange*>(config[5])->GetPIDs().empty());
  auto* range = dynamic_cast<CLDFScheduleTableSpecialCommand_AssignFrameIdRange*>(config[6]);
  EXPECT_EQ(range->GetStartIndex(), 1);
  EXPECT_EQ(range->GetPIDs(), (std::vector<uint8_t>{0x80, 0xC1, 0xFF, 0x42}));
  EXPECT_EQ(dynamic_cast<CLDFScheduleTableSpecialCommand_FreeFormat*>(config[7])->GetData(),
            (std::array<uint8_t, 8>{0x3C, 0xB2, 0, 0, 0xFF, 0x7F, 0xFF, 0xFF}));
  auto* assign = dynamic_cast<CLDFScheduleTableSpecialCommand_AssignFrameId*>(config[8]);
  EXPECT_EQ(assign->GetFrame(), model_->FindFrame("S1Frame"));
  EXPECT_TRUE(model_->FindFrame("S1Frame")->GetSpecialCommands().Contains(assign));
  EXPECT_EQ(dynamic_cast<CLDFScheduleTableSpecialCommand_UnassignFrameId*>(config[9])->GetFrame(),
            model_->FindFrame("Event"));
  struct Pulse {
    double delay;
    int32_t duration_kind;
    double duration;
    int32_t wait;
  };
  // The three pulses are compared field by field against these stored values, in table order.
  const Pulse pulses[] = {{10.0, 1, 0.0, 2}, {5.0, 0, 2.5, 0}, {5.0, 0, 100.0, 1}};
  for (size_t i = 0; i < 3; ++i) {
    auto* pulse = dynamic_cast<CLDFScheduleTableSpecialCommand_PowerPulse*>(config[10 + i]);
    ASSERT_NE(pulse, nullptr);
    EXPECT_EQ(pulse->GetDelay(), pulses[i].delay);
    EXPECT_EQ(pulse->GetDurationKind(), pulses[i].duration_kind);
    EXPECT_EQ(pulse->GetDuration(), pulses[i].duration);
    EXPECT_EQ(pulse->GetWaitType(), pulses[i].wait);
    // Every power pulse command is named PowerPulse whatever its fields.
    EXPECT_EQ(pulse->GetName(), "PowerPulse");
  }
}

}  // namespace

namespace {

// Items deleted out of a loaded model one by one detach from everything that named them; the rest
// of the model stays usable and is freed with it (run under ASan).
TEST_F(FullFixture, DeletingItemsOfALoadedModel) {
  // S1's attributes and the Config commands are captured before the removal. The checks below read
  // them afterward, so removing the node must leave both alive.
  CLDFSlaveNode* s1 = Node<CLDFSlaveNode>("S1");
  CLDFNodeAttributes* s1_attributes = s1->GetNodeAttributes();
  const std::vector<CLDFScheduleTableCommand*> config = Commands("Config");
  ASSERT_TRUE(model_->RemoveNode(s1, true));
  EXPECT_EQ(s1_attributes->GetNode(), nullptr);
  EXPECT_EQ(dynamic_cast<CLDFScheduleTableSpecialCommand_AssignNAD21*>(config[0])->GetTargetNode(), nullptr);
  EXPECT_FALSE(Signal("Speed")->GetSubscribers().Contains(s1));
  EXPECT_EQ(Signal("Temp")->GetPublisher(), nullptr);

  CLDFFrame* s2_frame = model_->FindFrame("S2Frame");
  // With S2Frame gone, the sporadic and event frames each keep one frame. The Normal command that
  // sent S2Frame stays, named "?NO_FRAME?".
  ASSERT_TRUE(model_->RemoveFrame(s2_frame, true));
  EXPECT_EQ(Frame<CLDFSporadicFrame>("Spor")->GetFrames().size(), 1u);
  EXPECT_EQ(Frame<CLDFEventTriggeredFrame>("Event")->GetFrames().size(), 1u);
  auto* s2 = dynamic_cast<CLDFNodeAttributesLIN20*>(Node<CLDFSlaveNode>("S2")->GetNodeAttributes());
  EXPECT_EQ(s2->GetConfigurableFrames().size(), 1u);  // only MFrame = 0x11 is left
  EXPECT_EQ(Commands("Normal")[2]->GetName(), "?NO_FRAME?");

  // Removing Temp drops it from the group, from the Normal initializers, and from the fault-state
  // list of S1's attributes, which are still alive.
  ASSERT_TRUE(model_->RemoveSignal(model_->FindSignal("Temp"), true));
  EXPECT_EQ(model_->FindSignalGroup("Grp")->GetEntries().size(), 1u);
  EXPECT_EQ(dynamic_cast<CLDFScheduleTableFrameCommand*>(Commands("Normal")[1])->GetSignalInitializers().size(), 1u);
  EXPECT_EQ(dynamic_cast<CLDFNodeAttributesLIN2x*>(s1_attributes)->GetFaultStateSignals().size(), 1u);

  // Once the encoding is gone, Status has no value text, and the output string is left as it was.
  ASSERT_TRUE(model_->RemoveSignalEncoding(model_->FindSignalEncoding("StatusEnc"), true));
  std::string text = "kept";
  EXPECT_FALSE(Signal("Status")->GetValueText(0, text));
  EXPECT_EQ(text, "kept");

  // The event frame loses its collision-resolving table but stays in the model.
  ASSERT_TRUE(model_->RemoveScheduleTable(model_->FindScheduleTable("Resolver"), true));
  EXPECT_EQ(Frame<CLDFEventTriggeredFrame>("Event")->GetCollisionResolvingTable(), nullptr);

  // Removing Cfg1 drops L1's assignment to K1 and leaves K1 one logical assignment.
  ASSERT_TRUE(model_->RemoveNodeConfiguration(model_->FindNodeConfiguration("Cfg1"), true));
  EXPECT_TRUE(Node<CLDFLogicalSlaveNode>("L1")->GetCompositeAssignments().empty());
  EXPECT_EQ(Node<CLDFCompositeSlaveNode>("K1")->GetLogicalAssignments().size(), 1u);

  // The attributes left without a node by 815 are removed last, bringing the count from 4 to 3.
  ASSERT_TRUE(model_->RemoveNodeAttributes(s1_attributes, true));
  EXPECT_EQ(model_->GetNodeAttributes().size(), 3u);
}

}  // namespace
