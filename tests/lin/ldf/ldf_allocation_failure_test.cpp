// Every allocation of an LDF read, and of a schedule-table compile, failing in turn: the read ends
// with its out-of-memory report and hands out nothing, the compile with its error and no
// sequence; nothing leaks, and the next read or compile in the process works.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "lin/ldf/description_file.h"
#include "lin/ldf/ldf_file_io.h"
#include "lin/transport/lin_master.h"
#include "tests/lin/ldf/ldf_reader_support.h"
#include "tests/lin/ldf/schedule_compiler_support.h"
#include "tests/support/allocation_failure.h"
#include "tests/support/allocation_sweep.h"
#include "tests/support/scratch_dir.h"

namespace {

using ldf_test::CountingTransport;
using ldf_test::RecordingRoot;
using ldf_test::Report;
using test_support::AllocationFailure;
using test_support::ScopedAllocationFailure;
using test_support::SweepAllocations;

const std::string kFull = LINSUITE_TESTDATA_DIR "/ldf/own/full.ldf";

// A path that cannot be opened gives an empty string, so a caller that needs the fixture text must
// check for that itself.
std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The unnamed ofstream is destroyed at the end of its statement, so the text is flushed and the
// file closed before the path is handed back for reading.
std::string WriteScratch(const std::string& name, const std::string& text) {
  const std::string path = test_support::ScratchPath(name);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// The scanner's own buffers report in the scanner's words; every other allocation in one text.
bool IsOutOfMemory(const std::vector<Report>& reports) {
  // Any one of these texts counts as the out-of-memory report. The scanner's own wording depends
  // on which of its buffer routines met the failed allocation.
  static constexpr const char* kTexts[] = {
      "Fatal parser error: out of dynamic memory",
      "Fatal parser error: out of dynamic memory in yyensure_buffer_stack()",
      "Fatal parser error: out of dynamic memory in yy_create_buffer()",
      "Fatal parser error: out of dynamic memory in yy_get_next_buffer()",
      "Fatal parser error: out of dynamic memory in yy_scan_bytes()",
      "Fatal parser error: out of dynamic memory in yy_scan_buffer()",
      "Fatal parser error: fatal error - scanner input buffer overflow",
  };
  // The report must be the only one, with tag LDFP and code 5. A second report means the failure
  // also broke something else along the way.
  if (reports.size() != 1 || reports[0].tag != "LDFP" || reports[0].code != 5) return false;
  for (const char* text : kTexts) {
    if (reports[0].message == text) return true;
  }
  return false;
}

// A read that fails before its first block leaves the scanner to be built anew, so the read after
// it also meets the scanner's own allocations.
void FailOneReadEarly(CLDFFileIo& io, RecordingRoot& root, const std::string& path) {
  // The cancel check answers true the first time it is asked, so the read stops before its first
  // block. The cancel report it leaves is thrown away unchecked by the Take below.
  std::unique_ptr<CLINDescriptionFile> none(io.Read(path, [] { return true; }));
  // ASSERT in a void helper returns only from this helper. The sweep's lambda goes on after a
  // fatal failure here.
  ASSERT_EQ(none, nullptr);
  root.Take();
}

// Reads `path` with each allocation failing in turn.
void SweepRead(const std::string& path) {
  RecordingRoot root;
  CLDFFileIo io(root.get());
  // This first read is thrown away at once. Only its silence matters: a report here means the file
  // itself is bad, and the sweep would prove nothing.
  std::unique_ptr<CLINDescriptionFile>(io.Read(path)).reset();
  ASSERT_TRUE(root.Take().empty());
  // What a good read leaves behind (the scanner keeps its buffers) is there before and after.
  const uint64_t last = SweepAllocations([&](uint64_t n) {
    // This runs before each trial so that the scanner's own buffers are built anew during the
    // trial and get their turn to fail.
    FailOneReadEarly(io, root, path);
    bool injected = false;
    {
      std::unique_ptr<CLINDescriptionFile> model;
      {
        // Only the Read runs under the failure switch. Draining the reports and the follow-up read
        // below run with allocation working normally.
        ScopedAllocationFailure failure(n);
        model.reset(io.Read(path));
        // Finish is read inside the scope, while the switch still stands. It is false when the
        // read made fewer than n allocations.
        injected = failure.Finish();
      }
      // Take drains the recorded reports, so each check sees only what this trial produced.
      const std::vector<Report> reports = root.Take();
      if (injected) {
        EXPECT_EQ(model, nullptr) << "allocation " << n;
        EXPECT_TRUE(IsOutOfMemory(reports)) << "allocation " << n << ": " << testing::PrintToString(reports);
      } else {
        // When nothing was injected, n lies past the read's last allocation. The read must then
        // succeed silently, and this is the trial that ends the sweep.
        EXPECT_NE(model, nullptr);
        EXPECT_TRUE(reports.empty()) << testing::PrintToString(reports);
      }
      // A read with normal allocation right after the failure proves the reader recovered. No
      // state left over from the failed read may make it fail or report.
      std::unique_ptr<CLINDescriptionFile> next(io.Read(path));
      EXPECT_NE(next, nullptr) << "read after allocation " << n;
      EXPECT_TRUE(root.Take().empty()) << "read after allocation " << n;
    }
    return injected;
  });
  EXPECT_GT(last, 100u);
}

// Direct calls of operator new, which the compiler may not leave out as it may a new-expression.
TEST(LDFAllocationFailure, SwitchFailsExactlyTheChosenAllocation) {
  // Live is the count of allocations not yet freed. Comparing it at the end catches a leak in any
  // of the three blocks.
  const int64_t live = AllocationFailure::Live();
  {
    // With the switch on allocation 2, the first plain new succeeds and the second throws. The
    // third, a nothrow call, succeeds, so exactly one allocation fails.
    ScopedAllocationFailure failure(2);
    void* first = ::operator new(8);
    EXPECT_THROW((void)::operator new(8), std::bad_alloc);
    void* third = ::operator new(8, std::nothrow);
    EXPECT_NE(third, nullptr);
    ::operator delete(first);
    ::operator delete(third);
    EXPECT_TRUE(failure.Finish());
  }
  {
    ScopedAllocationFailure failure(1);
    // When the chosen allocation is a nothrow call, it yields null instead of throwing, and Finish
    // still counts it as injected.
    EXPECT_EQ(::operator new(8, std::nothrow), nullptr);
    EXPECT_TRUE(failure.Finish());
  }
  {
    ScopedAllocationFailure failure(2);
    ::operator delete(::operator new(8));
    // The scope made only one allocation, so it never reached number 2, and Finish reports false.
    EXPECT_FALSE(failure.Finish());
  }
  EXPECT_EQ(AllocationFailure::Live(), live);
}

// Every section the grammar has, every command kind, both configurable-frame forms.
TEST(LDFAllocationFailure, ReadOfAFullFileFailsCleanlyAtEveryAllocation) { SweepRead(kFull); }

// A line comment without its line end is scanned again from a buffer of its own.
TEST(LDFAllocationFailure, ReadThatRescansAnUnendedCommentFailsCleanlyAtEveryAllocation) {
  // The appended comment has no line end after it, which makes the scanner rescan it from a
  // separate buffer.
  SweepRead(WriteScratch("unended_comment.ldf", FileText(kFull) + "\n// . ."));
}

// Builds a model through the model's own constructors and adders, the forms the reader does not
// use included (items made with their links, commands and entries handed over in lists), so that a
// constructor failing halfway must undo the links it made. Throws when memory runs out; whatever was
// built belongs to `ldf` or to a local owner at every moment.
void BuildThroughTheModel(CLINDescriptionFile& ldf) {
  // The item's ownership is released only after the adder accepts its raw pointer. On refusal the
  // logic_error leaves the item in its unique_ptr, which frees it.
  auto add = [&](auto adder, auto item) {
    auto* raw = item.get();
    if (!(ldf.*adder)(raw)) throw std::logic_error("refused");
    (void)item.release();
    return raw;
  };
  auto* master = add(&CLINDescriptionFile::AddNode, std::make_unique<CLDFMasterNode>("Ma", 5.0, 0.1));
  auto* slave = add(&CLINDescriptionFile::AddNode, std::make_unique<CLDFSingleSlaveNode>("Sa", nullptr));
  auto* composite = add(&CLINDescriptionFile::AddNode, std::make_unique<CLDFCompositeSlaveNode>("Ka", nullptr));
  auto* logical = add(&CLINDescriptionFile::AddNode, std::make_unique<CLDFLogicalSlaveNode>("La", nullptr));
  // The configuration is built with a set of composite nodes. The logical node is then linked to
  // the composite under that configuration at 158.
  CLDFOrderedSet<CLDFCompositeSlaveNode*> composites;
  composites.Insert(composite);
  auto* configuration = add(&CLINDescriptionFile::AddNodeConfiguration,
                            std::make_unique<CLDFNodeConfiguration>("Cfg", composites));
  composite->AddLogicalNode(logical, configuration);

  CLDFOrderedSet<CLDFNode*> subscribers;
  subscribers.Insert(slave);
  subscribers.Insert(composite);
  // Speed is published by the master and subscribed by both the single and the composite slave.
  // Err is built through a constructor form without a subscriber set.
  auto* speed = add(&CLINDescriptionFile::AddSignal,
                    std::make_unique<CLDFStandardScalarSignal>("Speed", 16, 0, master, subscribers, nullptr));
  auto* error = add(&CLINDescriptionFile::AddSignal,
                    std::make_unique<CLDFStandardScalarSignal>("Err", 1, 0, slave, nullptr));
  auto* text = add(&CLINDescriptionFile::AddSignal,
                   std::make_unique<CLDFStandardArraySignal>("Text", 16, std::vector<uint16_t>{1, 2}, slave,
                                                             subscribers, nullptr));
  auto* request = add(&CLINDescriptionFile::AddSignal,
                      std::make_unique<CLDFDiagnosticSignal>("MasterReqB0", 8, 0, nullptr));
  // The group is 24 bits wide: Speed, 16 bits, at offset 0, and Err at offset 16.
  auto* group = add(&CLINDescriptionFile::AddSignalGroup, std::make_unique<CLDFSignalGroup>("Grp", 24));
  group->AddSignal(speed, 0);
  group->AddSignal(error, 16);

  // The LIN 2.1 attributes name Err as their response-error signal and gain Speed as a fault-state
  // signal.
  auto* attributes = add(&CLINDescriptionFile::AddNodeAttributes,
                         std::make_unique<CLDFNodeAttributesLIN21>(slave, CLDFVersion("2.1"), 0x21,
                                                                   CLDFProductId(1, 2, 3), error));
  attributes->AddFaultStateSignal(speed);
  auto* composite_attributes = add(&CLINDescriptionFile::AddNodeAttributes,
                                   std::make_unique<CLDFNodeAttributesLIN20>(composite, CLDFVersion("2.0"), 0x22,
                                                                             CLDFProductId(1, 2, 4), nullptr));

  auto* frame = add(&CLINDescriptionFile::AddFrame, std::make_unique<CLDFUnconditionalFrame>("MF", 0x10, master, 2));
  frame->AddSignal(speed, 0);
  auto* slave_frame =
      add(&CLINDescriptionFile::AddFrame, std::make_unique<CLDFUnconditionalFrame>("SF", 0x11, slave, 3));
  slave_frame->AddSignal(error, 0);
  slave_frame->AddSignal(text, 8);
  // MF is listed twice in the frame list handed to both the sporadic and the event-triggered
  // frame.
  const std::vector<CLDFUnconditionalFrame*> both = {frame, slave_frame, frame};
  add(&CLINDescriptionFile::AddFrame, std::make_unique<CLDFSporadicFrame>("Sp", both));
  // The resolver table is added before the event-triggered frame that names it as its collision
  // resolver.
  auto* resolver = add(&CLINDescriptionFile::AddScheduleTable, std::make_unique<CLDFScheduleTable>("Res"));
  auto* event =
      add(&CLINDescriptionFile::AddFrame, std::make_unique<CLDFEventTriggeredFrame>("Ev", resolver, 0x3A, both));
  auto* diagnostic = add(&CLINDescriptionFile::AddFrame, std::make_unique<CLDFDiagnosticFrame>("MasterReq", 0x3C));
  diagnostic->AddSignal(request, 0);
  attributes->AddConfigurableFrame(frame);
  attributes->AddConfigurableFrame(slave_frame);
  // The composite's attributes use the configurable-frame form with an explicit message id, 0x10
  // for MF and 0x11 for the event frame.
  composite_attributes->AddConfigurableFrame(frame, 0x10);
  composite_attributes->AddConfigurableFrame(event, 0x11);

  // Until the table takes them, the commands sit in unique_ptrs, so a throw from a later
  // make_unique frees those already made.
  std::vector<std::unique_ptr<CLDFScheduleTableCommand>> owned;
  auto frame_command = std::make_unique<CLDFScheduleTableFrameCommand>(10.0, frame);
  frame_command->SetSignalInitializer(speed, new CLDFScalarSignalInitializer(5));
  owned.push_back(std::move(frame_command));
  // DataDump takes the first 5 bytes of this array and FreeFormat takes all 8.
  const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  owned.push_back(std::make_unique<CLDFScheduleTableSpecialCommand_AssignNAD21>(10.0, slave));
  owned.push_back(std::make_unique<CLDFScheduleTableSpecialCommand_DataDump>(10.0, slave, data, 5));
  owned.push_back(std::make_unique<CLDFScheduleTableSpecialCommand_AssignFrameIdRange>(
      10.0, slave, 0, std::vector<uint8_t>{0x80, 0xC1, 0xFF, 0x42}));
  owned.push_back(std::make_unique<CLDFScheduleTableSpecialCommand_AssignFrameId>(10.0, slave, slave_frame));
  owned.push_back(std::make_unique<CLDFScheduleTableSpecialCommand_FreeFormat>(10.0, data, 8));
  owned.push_back(std::make_unique<CLDFScheduleTableSpecialCommand_PowerPulse>(5.0, 0, 2.5, 0));
  std::vector<CLDFScheduleTableCommand*> commands;
  for (const auto& command : owned) commands.push_back(command.get());
  // A table made with its commands owns them.
  auto table = std::make_unique<CLDFScheduleTable>("Normal", commands);
  // The commands are released only after the table's constructor has returned. A throw inside that
  // constructor leaves them with `owned`, which frees them.
  for (auto& command : owned) (void)command.release();
  add(&CLINDescriptionFile::AddScheduleTable, std::move(table));

  std::vector<std::unique_ptr<CLDFSignalEncodingEntry>> entries;
  entries.push_back(std::make_unique<CLDFSignalEncodingEntry_LogicalValue>(0, "off"));
  entries.push_back(std::make_unique<CLDFSignalEncodingEntry_PhysicalValue>(0, 200, 0.5, -10.0, "km/h"));
  entries.push_back(std::make_unique<CLDFSignalEncodingEntry_BCDValue>());
  std::vector<CLDFSignalEncodingEntry*> raw_entries;
  for (const auto& entry : entries) raw_entries.push_back(entry.get());
  auto made = std::make_unique<CLDFSignalEncoding>("Enc", raw_entries);
  // The same hand-over as for the commands: the entries are released only once the encoding's
  // constructor has returned.
  for (auto& entry : entries) (void)entry.release();
  auto* encoding = add(&CLINDescriptionFile::AddSignalEncoding, std::move(made));
  // The representation ties the encoding to Speed and Err. The check at 252 follows this link from
  // Speed.
  CLDFOrderedSet<CLDFSignal*> represented;
  represented.Insert(speed);
  represented.Insert(error);
  add(&CLINDescriptionFile::AddSignalRepresentation,
      std::make_unique<CLDFSignalRepresentation>(encoding, represented));
}

TEST(LDFAllocationFailure, ModelBuiltThroughItsOwnCallsFailsCleanlyAtEveryAllocation) {
  const uint64_t last = SweepAllocations([&](uint64_t n) {
    bool injected = false;
    {
      // Each trial starts from a fresh, empty model and frees whatever was built before the next
      // n.
      auto ldf = std::make_unique<CLINDescriptionFile>();
      // The switch is declared after the model, so it is destroyed first. Freeing the model at the
      // end of the block therefore runs with allocation working normally.
      ScopedAllocationFailure failure(n);
      // Only bad_alloc is caught. A refusal from an adder (logic_error) leaves the test as a
      // failure.
      try {
        BuildThroughTheModel(*ldf);
      } catch (const std::bad_alloc&) {
      }
      injected = failure.Finish();
      if (!injected) {
        // A complete build holds 4 nodes, 5 frames (MF, SF, Sp, Ev, MasterReq), 7 commands in
        // Normal, and 3 encoding entries behind Speed.
        EXPECT_EQ(ldf->GetNodes().size(), 4u);
        EXPECT_EQ(ldf->GetFrames().size(), 5u);
        EXPECT_EQ(ldf->FindScheduleTable("Normal")->GetCommands().size(), 7u);
        EXPECT_EQ(ldf->FindSignal("Speed")->GetRepresentation()->GetEncoding()->GetEntries().size(), 3u);
      }
    }
    return injected;
  });
  EXPECT_GT(last, 100u);
}

// Frames of master and slaves, an initial-value override, a sporadic frame, both diagnostic frames
// and the special commands, in one table that compiles.
constexpr const char* kCompiled = R"(LIN_description_file;
LIN_protocol_version = "2.1";
LIN_language_version = "2.1";
LIN_speed = 19.2 kbps;
Nodes { Master: Ma, 5 ms, 0 ms; Slaves: Sa, Sb; }
Signals {
  Speed: 16, 0, Ma, Sa;
  Temp: 8, 20, Sa, Ma;
  Stat: 4, 1, Sb, Ma;
}
Diagnostic_signals { MasterReqB0: 8, 0; MasterReqB1: 8, 0; SlaveRespB0: 8, 0; SlaveRespB1: 8, 0; }
Frames {
  MF: 0x10, Ma, 2 { Speed, 0; }
  AF: 0x11, Sa, 1 { Temp, 0; }
  BF: 0x12, Sb, 1 { Stat, 0; }
}
Sporadic_frames { Sp: MF; }
Diagnostic_frames {
  MasterReq: 0x3C { MasterReqB0, 0; MasterReqB1, 8; }
  SlaveResp: 0x3D { SlaveRespB0, 0; SlaveRespB1, 8; }
}
Node_attributes {
  Sa { LIN_protocol = "2.1"; configured_NAD = 0x21; product_id = 0x1234, 0x5678; configurable_frames { AF; MF; } }
  Sb { LIN_protocol = "2.0"; configured_NAD = 0x22; product_id = 0x1234, 0x5679; configurable_frames { BF = 0x10; } }
}
Schedule_tables {
  All {
    MF delay 10 ms;
    AF delay 10 ms;
    MF { Speed = 7 } delay 10 ms;
    Sp delay 10 ms;
    MasterReq delay 10 ms;
    SlaveResp delay 10 ms;
    AssignNAD { Sa } delay 10 ms;
    AssignNAD { 0x7F, 0x22, 0x1234, 0x5679 } delay 10 ms;
    ConditionalChangeNAD { 0x7F, 1, 3, 0xFF, 0x01, 0x23 } delay 10 ms;
    DataDump { Sb, 1, 2, 3, 4, 5 } delay 10 ms;
    SaveConfiguration { Sa } delay 10 ms;
    AssignFrameIdRange { Sa, 0, 0x80, 0xC1, 0xFF, 0x42 } delay 10 ms;
    FreeFormat { 0x3C, 0xB2, 0, 0, 0xFF, 0x7F, 0xFF, 0xFF } delay 10 ms;
    AssignFrameId { Sb, BF } delay 10 ms;
    UnassignFrameId { Sb, BF } delay 10 ms;
    PowerPulse { 2.5 ms, NO_WAIT } delay 5 ms;
  }
}
)";

TEST(LDFAllocationFailure, CompileFailsCleanlyAtEveryAllocation) {
  RecordingRoot root;
  CLDFFileIo io(root.get());
  // If the read fails, the drained reports are printed with the failure, so the cause shows.
  std::unique_ptr<CLINDescriptionFile> model(io.Read(WriteScratch("compiled.ldf", kCompiled)));
  ASSERT_NE(model, nullptr) << testing::PrintToString(root.Take());
  {
    CLDFScheduleTable* table = model->FindScheduleTable("All");
    ASSERT_NE(table, nullptr);
    // The master and the counting transport are built once and shared by every trial. Their state
    // must come back unchanged after each compile.
    CLINMaster master(root.get());
    CountingTransport transport;
    const uint64_t last = SweepAllocations([&](uint64_t n) {
      bool injected = false;
      {
        // The signal map and indicator list are fresh for each trial. A failed compile must leave
        // both of them empty.
        LDFSignalVarMap variables;
        LDFIndicatorList indicators;
        CLINTransportSequence* sequence = nullptr;
        {
          ScopedAllocationFailure failure(n);
          sequence = master.CreateTransportSequence(&transport, table, &variables, &indicators, 1);
          injected = failure.Finish();
        }
        const std::vector<Report> reports = root.Take();
        if (injected) {
          EXPECT_EQ(sequence, nullptr) << "allocation " << n;
          // On failure the compile gives exactly one report, whatever allocation failed.
          EXPECT_EQ(reports, (std::vector<Report>{{"LM", 1, "Can't allocate transport sequence"}}))
              << "allocation " << n;
          EXPECT_TRUE(variables.empty() && indicators.empty()) << "allocation " << n;
        } else {
          EXPECT_NE(sequence, nullptr);
          EXPECT_TRUE(reports.empty()) << testing::PrintToString(reports);
        }
        // The sequence is freed through the transport. Its live count must be back at zero whether
        // or not the compile succeeded.
        if (sequence != nullptr) transport.DeleteSequence(sequence);
        EXPECT_EQ(transport.live(), 0) << "allocation " << n;
      }
      return injected;
    });
    // The compile's threshold is lower than the read's 100.
    EXPECT_GT(last, 50u);
  }
}

}  // namespace
