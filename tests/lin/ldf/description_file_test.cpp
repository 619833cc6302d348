// The LDF container: name registers, kind indexes, ownership and the order of destruction.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "lin/ldf/description_file.h"

namespace {

TEST(LINDescriptionFile, DefaultsAndExplicitHeader) {
  CLINDescriptionFile file;
  // A default file is protocol 2.2 at 19.2 with an empty channel name.
  EXPECT_EQ(file.GetProtocolVersion().GetText(), "2.2");
  EXPECT_TRUE(file.GetLanguageVersion().IsParsed());
  EXPECT_EQ(file.GetLINSpeed(), 19.2);
  EXPECT_EQ(file.GetChannelName(), "");
  // Create returns a heap object that the caller deletes, here through unique_ptr.
  std::unique_ptr<CLINDescriptionFile> created(CLINDescriptionFile::Create());
  EXPECT_EQ(created->GetLanguageVersion().GetMinor(), 2u);
  CLINDescriptionFile explicit_file(CLDFVersion("2.1"), CLDFVersion("1.3"), 10.4, "DB");
  EXPECT_EQ(explicit_file.GetLanguageVersion().GetText(), "1.3");
  EXPECT_EQ(explicit_file.GetChannelName(), "DB");
}

TEST(LINDescriptionFile, NamedRegistersRefuseSecondItems) {
  CLINDescriptionFile file;
  auto* a = new CLDFSingleSlaveNode("A", nullptr);
  // A null node is refused. Re-adding the same pointer succeeds, but another node with a taken
  // name is refused whatever its kind.
  EXPECT_FALSE(file.AddNode(nullptr));
  EXPECT_TRUE(file.AddNode(a));
  EXPECT_TRUE(file.AddNode(a));
  CLDFMasterNode other_a("A", 1, 0);
  EXPECT_FALSE(file.AddNode(&other_a));
  EXPECT_EQ(file.FindNode("A"), a);
  EXPECT_EQ(a->GetOwner(), &file);
  EXPECT_TRUE(file.GetPhysicalSlaveNodes().Contains(a));

  auto* diagnostic = new CLDFDiagnosticSignal("MasterReqB0", 8, 0, nullptr);
  EXPECT_TRUE(file.AddSignal(diagnostic));
  EXPECT_EQ(file.FindSignal("MasterReqB0"), diagnostic);
  // Name lookup is case-sensitive.
  EXPECT_EQ(file.FindSignal("masterreqb0"), nullptr);
  EXPECT_TRUE(file.GetDiagnosticSignals().Contains(diagnostic));

  // Signals and frames have separate registers; the frame kinds share one.
  auto* frame = new CLDFUnconditionalFrame("MasterReqB0", 1, nullptr, 1);
  EXPECT_TRUE(file.AddFrame(frame));
  CLDFSporadicFrame sporadic("MasterReqB0");
  // The name is already taken by the unconditional frame in the shared frame register.
  EXPECT_FALSE(file.AddFrame(&sporadic));
  EXPECT_TRUE(file.GetUnconditionalFrames().Contains(frame));
  EXPECT_TRUE(file.GetSporadicFrames().empty());
}

TEST(LINDescriptionFile, ItemsOfAnotherFileAreRefusedUntilRemoved) {
  CLINDescriptionFile first;
  CLINDescriptionFile second;
  auto* table = new CLDFScheduleTable("T");
  ASSERT_TRUE(first.AddScheduleTable(table));
  // An item registered in one file can be neither added to nor removed from another.
  EXPECT_FALSE(second.AddScheduleTable(table));
  // Removing with false detaches the item and clears its owner, so a second file can take it.
  EXPECT_FALSE(second.RemoveScheduleTable(table, false));
  EXPECT_TRUE(first.RemoveScheduleTable(table, false));
  EXPECT_EQ(table->GetOwner(), nullptr);
  EXPECT_TRUE(second.AddScheduleTable(table));

  auto* attributes = new CLDFNodeAttributesLIN1x();
  EXPECT_TRUE(first.AddNodeAttributes(attributes));
  EXPECT_FALSE(second.AddNodeAttributes(attributes));
  // Items removed with true are never touched again in these tests.
  EXPECT_TRUE(first.RemoveNodeAttributes(attributes, true));
  EXPECT_TRUE(first.GetNodeAttributes().empty());
}

TEST(LINDescriptionFile, MasterNodeIndex) {
  CLINDescriptionFile file;
  auto* first = new CLDFMasterNode("M1", 5, 0.1);
  auto* second = new CLDFMasterNode("M2", 10, 0);
  EXPECT_TRUE(file.AddNode(first));
  // The first master added becomes the master. SetMasterNode both registers the new one and
  // replaces the index entry.
  EXPECT_EQ(file.GetMasterNode(), first);
  EXPECT_TRUE(file.SetMasterNode(second));
  EXPECT_EQ(file.GetMasterNode(), second);
  EXPECT_EQ(file.GetNodes().size(), 2u);
  EXPECT_TRUE(file.RemoveNode(second, true));
  // Removing the current master empties the index. M1 stays registered but is not promoted.
  EXPECT_EQ(file.GetMasterNode(), nullptr);
  EXPECT_EQ(file.FindNode("M1"), first);
}

TEST(LINDescriptionFile, RemovedFrameKeepsItsAssociations) {
  CLINDescriptionFile file;
  auto* signal = new CLDFStandardScalarSignal("S", 8, 0, nullptr, nullptr);
  auto* frame = new CLDFUnconditionalFrame("F", 1, nullptr, 1);
  file.AddSignal(signal);
  file.AddFrame(frame);
  frame->AddSignal(signal, 0);
  // Removal leaves the frame-signal link in place. Only deleting the frame unlinks it from the
  // signal.
  EXPECT_TRUE(file.RemoveFrame(frame, false));
  EXPECT_EQ(file.FindFrame("F"), nullptr);
  EXPECT_EQ(frame->GetOwner(), nullptr);
  EXPECT_TRUE(file.GetUnconditionalFrames().empty());
  EXPECT_TRUE(signal->GetFrames().Contains(frame));
  EXPECT_FALSE(file.RemoveFrame(frame, false));
  delete frame;
  EXPECT_TRUE(signal->GetFrames().empty());
}

TEST(LINDescriptionFile, IndexSetsKeepRegistrationOrder) {
  CLINDescriptionFile file;
  const char* names[] = {"Z", "A", "M", "B"};
  std::vector<CLDFPhysicalSlaveNode*> added;
  for (const char* name : names) {
    auto* node = new CLDFSingleSlaveNode(name, nullptr);
    added.push_back(node);
    file.AddNode(node);
  }
  std::vector<CLDFPhysicalSlaveNode*> seen(file.GetPhysicalSlaveNodes().begin(), file.GetPhysicalSlaveNodes().end());
  EXPECT_EQ(seen, added);
  // The kind index keeps the order in which nodes were added, while GetNodes is ordered by name.
  EXPECT_EQ(file.GetNodes().begin()->first, "A");
}

// A fully linked model is torn down register by register without touching freed items (ASan).
TEST(LINDescriptionFile, LookupsHoldThroughManyAddsAndRemoves) {
  // Enough names to grow the index several times; removing every third one in scattered order
  // must leave every other name findable and the by-name order intact.
  CLINDescriptionFile file;
  std::vector<CLDFScheduleTable*> tables;
  const auto name_of = [](int i) {
    char name[16];
    // 37 and 600 share no factor, so i*37 mod 600 visits all 600 numbers once: i=1 gives T37, i=2
    // gives T74.
    std::snprintf(name, sizeof name, "T%d", (i * 37) % 600);
    return std::string(name);
  };
  for (int i = 0; i < 600; ++i) {
    tables.push_back(new CLDFScheduleTable(name_of(i)));
    ASSERT_TRUE(file.AddScheduleTable(tables.back()));
  }
  for (int i = 0; i < 600; i += 3) EXPECT_TRUE(file.RemoveScheduleTable(tables[static_cast<size_t>(i)], true));
  EXPECT_FALSE(file.RemoveScheduleTable(nullptr, false));
  for (int i = 0; i < 600; ++i) {
    const std::string name = name_of(i);
    EXPECT_EQ(file.FindScheduleTable(name), i % 3 == 0 ? nullptr : tables[static_cast<size_t>(i)]) << name;
  }
  // Every third of 600 was removed, leaving 400.
  ASSERT_EQ(file.GetScheduleTables().size(), 400u);
  std::string previous;
  for (const auto& [name, table] : file.GetScheduleTables()) {
    // Names are ordered as strings, so T10 comes before T2.
    EXPECT_LT(previous, name);
    EXPECT_EQ(table->GetName(), name);
    previous = name;
  }
  // T0 belonged to i=0 and was removed, so its name can be registered again.
  auto* again = new CLDFScheduleTable("T0");
  EXPECT_TRUE(file.AddScheduleTable(again));
  EXPECT_EQ(file.FindScheduleTable("T0"), again);
}

TEST(LINDescriptionFile, DeletingALinkedModelFreesEverything) {
  auto file = std::make_unique<CLINDescriptionFile>();
  auto* master = new CLDFMasterNode("M", 5, 0.1);
  auto* slave = new CLDFSingleSlaveNode("S", nullptr);
  auto* composite = new CLDFCompositeSlaveNode("K", nullptr);
  auto* logical = new CLDFLogicalSlaveNode("L", nullptr);
  auto* configuration = new CLDFNodeConfiguration("G");
  file->AddNode(master);
  file->AddNode(slave);
  file->AddNode(composite);
  file->AddNode(logical);
  file->AddNodeConfiguration(configuration);
  // The items are linked to each other across registers: nodes to configurations, signals to
  // nodes, frames to signals, and schedule commands to frames and nodes.
  composite->AddLogicalNode(logical, configuration);
  auto* signal = new CLDFStandardScalarSignal("Sig", 8, 0, master, nullptr);
  signal->AddSubscriber(slave);
  auto* diagnostic = new CLDFDiagnosticSignal("MasterReqB0", 8, 0, nullptr);
  file->AddSignal(signal);
  file->AddSignal(diagnostic);
  auto* attributes = new CLDFNodeAttributesLIN20(slave, CLDFVersion("2.0"), 1, CLDFProductId(1, 2, 0), signal);
  attributes->AddFaultStateSignal(signal);
  file->AddNodeAttributes(attributes);
  auto* group = new CLDFSignalGroup("Grp", 8);
  group->AddSignal(signal, 0);
  file->AddSignalGroup(group);
  auto* encoding = new CLDFSignalEncoding("E", {new CLDFSignalEncodingEntry_BCDValue()});
  file->AddSignalEncoding(encoding);
  auto* representation = new CLDFSignalRepresentation(encoding);
  representation->AddSignal(signal);
  file->AddSignalRepresentation(representation);
  auto* frame = new CLDFUnconditionalFrame("F", 1, master, 1);
  frame->AddSignal(signal, 0);
  file->AddFrame(frame);
  attributes->AddConfigurableFrame(frame, 3);
  auto* sporadic = new CLDFSporadicFrame("SF", std::vector<CLDFUnconditionalFrame*>{frame});
  file->AddFrame(sporadic);
  auto* diagnostic_frame = new CLDFDiagnosticFrame("MasterReq", 0x3C);
  diagnostic_frame->AddSignal(diagnostic, 0);
  file->AddFrame(diagnostic_frame);
  auto* table = new CLDFScheduleTable("T");
  file->AddScheduleTable(table);
  auto* event = new CLDFEventTriggeredFrame("EF", table, 6, std::vector<CLDFUnconditionalFrame*>{frame});
  file->AddFrame(event);
  auto* command = new CLDFScheduleTableFrameCommand(10, frame);
  command->SetSignalInitializer(signal, new CLDFScalarSignalInitializer(1));
  table->AddCommand(command);
  table->AddCommand(new CLDFScheduleTableSpecialCommand_AssignFrameId(10, slave, frame));
  table->AddCommand(new CLDFScheduleTableSpecialCommand_AssignNAD21(10, logical));
  // The test deletes nothing itself; everything created above is reached only through the file
  // when it is destroyed here.
  file.reset();
}

}  // namespace
