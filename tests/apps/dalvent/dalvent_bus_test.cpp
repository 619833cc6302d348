// Dalvent on the simulated bus: set-up lines, runs, listings, loops and stop signals.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "apps/dalvent/signal_assignments.h"
#include "lin/ldf/ldf_signal.h"
#include "lin/transport/sequence.h"
#include "platform/clock.h"
#include "platform/stop_signals.h"
#include "platform/thread.h"
#include "sim/lin_frame.h"
#include "tests/apps/dalvent/dalvent_support.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/unusual_inputs.h"
#include "tests/support/wait_for.h"

namespace {

using dalvent_test::Banner;
using dalvent_test::DalventBusTest;
using dalvent_test::Outcome;
using dalvent_test::RaiseStopSignal;
using dalvent_test::RunDalvent;
using dalvent_test::SetupLines;
using dalvent_test::kSlaveListing;
using Bytes = std::vector<uint8_t>;

// The set-up lines under --quiet: no parameter listing.
std::string QuietSetupLines(const std::string& path, const std::string& table) {
  // Builds the normal set-up text and then cuts out the parameter-set block that --quiet
  // suppresses. The block must match exactly, including its leading blank line and every "  >
  // Key=Value" line.
  std::string lines = SetupLines(path, table);
  const std::string listing =
      "\n* LIN-Transport parameter set:\n\n"
      "  > BreakMode=TRB\n  > InitBaud=19200\n  > Port=sim:dalvent\n  > PowerMode=TRB\n  > PowerPulse=328\n";
  // If the block is not found, find returns npos and std::string::replace throws
  // std::out_of_range, so a changed listing makes the test fail loudly instead of passing
  // unchanged text.
  return lines.replace(lines.find(listing), listing.size(), "");
}

// Returns the expected wire bytes of a frame that uses the enhanced checksum: the 0x55 sync byte,
// the protected id, the data, then the checksum over pid and data. The result is always
// data.size() + 3 bytes long.
Bytes Frame(uint8_t frame_id, const Bytes& data) {
  const uint8_t pid = sim::ProtectedId(frame_id);
  Bytes bytes;
  bytes.reserve(data.size() + 3);
  bytes.push_back(0x55);
  bytes.push_back(pid);
  bytes.insert(bytes.end(), data.begin(), data.end());
  bytes.push_back(sim::FrameChecksum(sim::ChecksumModel::kEnhanced, pid, data));
  return bytes;
}

// The size check comes first so that text.size() - end.size() can never wrap around as an unsigned
// value.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Restarts each search one character after the last hit, so overlapping matches count separately:
// "aaa" holds "aa" twice.
size_t Count(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// Seeds the seat's own signal before the run so the slave listing shows the value the slave
// publishes (0xABC = 2748). Level=010 is read as octal 8, and Wide=0xBEEF as hex 48879.
TEST_F(DalventBusTest, RunPutsAssignedValuesOnTheWireAndListsBothSides) {
  const std::string path = UseLdf();
  ASSERT_TRUE(Slave("Seat")->SetSignal("SeatPos", 0xABC));
  const Outcome outcome = RunDalvent({kPort, path, "Run", "Lamp=2", "Wide=0xBEEF", "Level=010"});
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(outcome.text, SetupLines(path, "Run") +
                              "\n* Updating signal values according to command line:\n\n"
                              "  > Lamp=2\n  > Wide=48879\n  > Level=8\n"
                              "\n* Signals published by master:\n\n"
                              "  > Flag = 0\n  > Lamp = 2 (error)\n  > Level = 8\n  > Wide = 48879\n"
                              "\n* Processing transport sequence...\n"
                              "\n  > Successfully processed schedule table within 33336 us\n"
                              "\n* Signals published by slaves:\n"
                              "\n  > Slave 'Door'\n\n    > DoorErr = 0 (off)\n    > DoorPos = 5 (2.5 mm)\n"
                              "\n  > Slave 'Seat'\n\n    > SeatPos = 2748\n"
                              "\n* Done.\n");
  // The Run table puts three frames on the bus: the master frame 0x10, then the door's 0x20 and
  // the seat's 0x21.
  const auto frames = bus_.Frames();
  ASSERT_EQ(frames.size(), 3u);
  // Lamp = 2 at bits 0..1, Flag = 0 at bit 2, unused bits 1, Level = 8, Wide = 0xBEEF.
  EXPECT_EQ(frames[0].bytes, Frame(0x10, {0xFA, 0x08, 0xEF, 0xBE}));
  EXPECT_EQ(frames[1].bytes, Frame(0x20, {0x05, 0xFE}));
  // SeatPos 0xABC is laid out as low byte 0xBC, then 0xA in the low nibble with the unused upper
  // bits set, giving 0xFA.
  EXPECT_EQ(frames[2].bytes, Frame(0x21, {0xBC, 0xFA}));
  // Reads back what the seat slave took from the master frame, to show the assigned value was
  // received and not only sent.
  uint32_t heard = 0;
  ASSERT_TRUE(Slave("Seat")->GetSignal("Wide", &heard));
  EXPECT_EQ(heard, 0xBEEFu);
  EXPECT_EQ(Slave("Door")->bad_frames(), 0);
}

TEST_F(DalventBusTest, SetupFailuresEndWithTheirLineAndCode) {
  const std::string path = UseLdf();
  const std::string no_master = dalvent_test::WriteTempFile(
      "dalvent_no_master.ldf",
      "LIN_description_file; LIN_protocol_version = \"2.1\"; LIN_language_version = \"2.1\"; LIN_speed = 19.2 kbps;\n");
  // This path is never created, so opening it must fail.
  const std::string missing = test_support::ScratchPath("dalvent_no_such_file.ldf");
  const std::string head = SetupLines(path, "X");
  // Keeps the common text up to the "Reading LDF File" line. Each case adds its own reading line
  // and errors after it, because that part is where the three failures differ.
  const std::string through_ldf = head.substr(0, head.find("\n* Reading LDF File"));
  struct Case {
    std::string ldf;
    std::string table;
    std::string tail;
    int code;
  };
  // Every LDF-stage failure ends with -3: a missing file, an LDF without a master node, and a
  // table name whose case does not match ("run" against "Run").
  const Case cases[] = {
      {missing, "Run",
       "\n* Reading LDF File '" + missing + "'...\nERROR LDFIO#1: 'Can't open LDF file '" + missing +
           "' for read.'\nERROR: Creating LDF file representation failed.\n",
       -3},
      {no_master, "T",
       "\n* Reading LDF File '" + no_master + "'...\nERROR: LDF file does not specify a master node.\n", -3},
      {path, "run",
       "\n* Reading LDF File '" + path +
           "'...\n\n* Impersonate master node 'Mx'.\nERROR: Can't find schedule table 'run' in LDF file.\n",
       -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const Outcome outcome = RunDalvent({kPort, c.ldf, c.table});
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(outcome.text, through_ldf + c.tail);
  }
  // The compiler's own report comes before the program's line.
  const Outcome events = RunDalvent({kPort, path, "Events"});
  // A table that the compile rejects ends with -4, after the full set-up listing and two error
  // lines.
  EXPECT_EQ(events.code, -4);
  EXPECT_EQ(events.text, SetupLines(path, "Events") +
                             "ERROR LM#1: 'Event triggered frames in schedule table not supported, yet.'\n"
                             "ERROR: Can't construct transport sequence.\n");
  EXPECT_TRUE(bus_.Frames().empty()) << "nothing goes on the bus before set-up succeeded";
}

TEST_F(DalventBusTest, AssignmentRefusalsInTheirOrder) {
  const std::string path = UseLdf();
  struct Case {
    std::string table;
    std::vector<std::string> assignments;
    std::string tail;
  };
  // Refusals fall into three kinds. Malformed text ("Lamp", "Lamp=", "Lamp=1=2", "Lamp=0b1") is
  // refused as invalid. Names that do not exist or differ in case are unknown. Signals outside the
  // table, or not published by the master, are refused, as are values outside the signal's width.
  // A negative value is parsed and then refused by the range check.
  const Case cases[] = {
      {"Run", {"Lamp"}, "ERROR: Invalid signal assignment 'Lamp'.\n"},
      {"Run", {"Lamp="}, "ERROR: Invalid signal assignment 'Lamp='.\n"},
      {"Run", {"Lamp=1=2"}, "ERROR: Invalid signal assignment 'Lamp=1=2'.\n"},
      {"Run", {"Lamp=0b1"}, "ERROR: Invalid signal assignment 'Lamp=0b1'.\n"},
      {"Run", {"=5"}, "ERROR: Unknown signal in assignment ''.\n"},
      {"Run", {"lamp=1"}, "ERROR: Unknown signal in assignment 'lamp'.\n"},
      {"Run", {"Far=1"},
       "ERROR: Signal 'Far' does not occure in any frame participating in specified schedule table.\n"},
      {"DoorOnly", {"Lamp=1"},
       "ERROR: Signal 'Lamp' does not occure in any frame participating in specified schedule table.\n"},
      {"Run", {"DoorPos=1"},
       "ERROR: Signal 'DoorPos' is not published by master node. Command line assignment not possible.\n"},
      {"Diag", {"SlaveRespB0=1"},
       "ERROR: Signal 'SlaveRespB0' is not published by master node. Command line assignment not possible.\n"},
      {"Run", {"Lamp=-1"}, "ERROR: Assigned value -1 to signal 'Lamp' is out of range (0...3).\n"},
      {"Run", {"Level=256"}, "ERROR: Assigned value 256 to signal 'Level' is out of range (0...255).\n"},
      {"Run", {"Flag=2"}, "ERROR: Assigned value 2 to signal 'Flag' is out of range (0...1).\n"},
      {"Run", {"Wide=65536"}, "ERROR: Assigned value 65536 to signal 'Wide' is out of range (0...65535).\n"},
      // Applied ones are echoed before the first refusal ends the program.
      {"Run", {"Wide=65535", "Flag=1", "Nope=3", "Lamp=1"},
       "  > Wide=65535\n  > Flag=1\nERROR: Unknown signal in assignment 'Nope'.\n"},
  };
  // Each case runs with only its own assignments, and every refusal must end with code -1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.assignments.front());
    std::vector<std::string> args = {kPort, path, c.table};
    args.insert(args.end(), c.assignments.begin(), c.assignments.end());
    const Outcome outcome = RunDalvent(args);
    EXPECT_EQ(outcome.code, -1);
    EXPECT_EQ(outcome.text, SetupLines(path, c.table) + "\n* Updating signal values according to command line:\n\n" +
                                c.tail);
  }
  // Refusals happen before any transport runs, so no frame is ever sent in this test.
  EXPECT_TRUE(bus_.Frames().empty());
}

TEST_F(DalventBusTest, MasterRequestCanBeAssignedAndGoesOut) {
  const std::string path = UseLdf();
  // One slave scripts the answer to the slave-response header.
  Slave("Door")->scripted().SetResponse(0x3D, {0x21, 0x06, 0xF2, 0x01, 0x02, 0x03, 0x04, 0x05},
                                        sim::ChecksumModel::kClassic);
  // Only bytes 0 to 3 of the master request are assigned. The check below expects bytes 4 to 7 to
  // go out as 0.
  const Outcome outcome = RunDalvent({"--quiet", kPort, path, "Diag", "MasterReqB0=0x21", "MasterReqB1=0x06",
                                      "MasterReqB2=0xB2", "MasterReqB3=0"});
  EXPECT_EQ(outcome.code, 0) << outcome.text;
  const auto frames = bus_.Frames();
  ASSERT_EQ(frames.size(), 2u);
  // The diagnostic request 0x3C is checked with the classic checksum, built by hand here because
  // Frame always uses the enhanced model.
  const uint8_t request_pid = sim::ProtectedId(0x3C);
  const Bytes request = {0x21, 0x06, 0xB2, 0x00, 0x00, 0x00, 0x00, 0x00};
  Bytes expected = {0x55, request_pid};
  expected.insert(expected.end(), request.begin(), request.end());
  expected.push_back(sim::FrameChecksum(sim::ChecksumModel::kClassic, request_pid, request));
  EXPECT_EQ(frames[0].bytes, expected);
  // Frame 1 is the slave-response header, and only the door answers it.
  EXPECT_EQ(frames[1].responders, 1);
  // Quiet keeps the header of the assignments but no echo, listing or success line.
  EXPECT_EQ(outcome.text, QuietSetupLines(path, "Diag") +
                              "\n* Updating signal values according to command line:\n\n"
                              "\n* Processing transport sequence...\n"
                              "\n* Done.\n");
}

TEST_F(DalventBusTest, SlaveResponseListsEverySlaveWithAllResponseSignals) {
  const std::string path = UseLdf();
  // This time the seat scripts the 0x3D answer, so the run succeeds with one response.
  Slave("Seat")->scripted().SetResponse(0x3D, {0x22, 0x01, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0x7E},
                                        sim::ChecksumModel::kClassic);
  const Outcome outcome = RunDalvent({kPort, path, "Diag"});
  EXPECT_EQ(outcome.code, 0);
  std::string response_signals;
  const int values[] = {0x22, 0x01, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0x7E};
  // Builds the eight "SlaveRespB<i> = <value>" lines. Both slaves are expected to list these same
  // values from the single response frame.
  for (int i = 0; i < 8; ++i) {
    response_signals += "    > SlaveRespB" + std::to_string(i) + " = " + std::to_string(values[i]) + "\n";
  }
  const std::string slaves = "\n* Signals published by slaves:\n\n  > Slave 'Door'\n\n" + response_signals +
                             "\n  > Slave 'Seat'\n\n" + response_signals + "\n* Done.\n";
  ASSERT_GE(outcome.text.size(), slaves.size());
  // Only the tail is compared exactly. The master part is checked just for its first entry,
  // MasterReqB0 = 0.
  EXPECT_EQ(outcome.text.substr(outcome.text.size() - slaves.size()), slaves) << outcome.text;
  EXPECT_NE(outcome.text.find("* Signals published by master:\n\n  > MasterReqB0 = 0\n"), std::string::npos);
}

TEST_F(DalventBusTest, SilentSlaveFailsTheRunWithMinusFive) {
  const std::string path = UseLdf();
  ASSERT_TRUE(Slave("Seat")->SetSignal("SeatPos", 7));
  sim::ScriptedSlave::FrameFault silent;
  silent.silent = true;
  // The seat stays silent only on its own frame 0x21, so the door's frame before it is still
  // answered.
  Slave("Seat")->scripted().SetFrameFault(0x21, silent);
  const Outcome outcome = RunDalvent({kPort, path, "Run"});
  EXPECT_EQ(outcome.code, -5);
  const std::string run = "\n* Processing transport sequence...\n";
  const size_t at = outcome.text.find(run);
  ASSERT_NE(at, std::string::npos);
  const std::string rest = outcome.text.substr(at + run.size());
  // The transport's report, then the result line naming the state, step and label.
  EXPECT_EQ(rest.rfind("ERROR LINTR#2: '", 0), 0u) << rest;
  EXPECT_NE(rest.find("'\n\n  > Processing FAILED with status TSS_TIMEOUT in sequence step #11 (Cmd_3_SeatFrm) at "
                      "131773 us\n\n* Signals published by slaves:\n"),
            std::string::npos)
      << rest;
  // The door answered; the seat's signal shows its initial value again, restored by the start.
  EXPECT_NE(rest.find("    > DoorPos = 5 (2.5 mm)\n"), std::string::npos);
  EXPECT_NE(rest.find("    > SeatPos = 291\n"), std::string::npos);
  EXPECT_TRUE(EndsWith(rest, "\n* Done.\n")) << rest;
  const auto frames = bus_.Frames();
  ASSERT_EQ(frames.size(), 3u);
  // The door answered frame 1; nobody answered the seat's frame 2.
  EXPECT_EQ(frames[1].responders, 1);
  EXPECT_EQ(frames[2].responders, 0);
}

TEST_F(DalventBusTest, FaultOnOneFrameFailsTheRunWhileTheOthersAnswer) {
  const std::string path = UseLdf();
  struct Case {
    const char* name;
    sim::ScriptedSlave::FrameFault fault;
    const char* state;
  };
  // FrameFault is value-initialised with {}, and each case then sets its single fault field below.
  Case cases[] = {{"bad checksum", {}, "TSS_CRCFAILED"}, {"short answer", {}, "TSS_TIMEOUT"},
                  {"late answer", {}, "TSS_TIMEOUT"}};
  cases[0].fault.bad_checksum = true;
  cases[1].fault.short_response = 1;
  cases[2].fault.delay_us = 200000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets the fault and clears the recorded frames for each case. The fault is removed right
    // after the run so the next case starts without it.
    Slave("Seat")->scripted().SetFrameFault(0x21, c.fault);
    bus_.ClearFrames();
    const Outcome outcome = RunDalvent({"--quiet", kPort, path, "Run"});
    Slave("Seat")->scripted().ClearFrameFault(0x21);
    EXPECT_EQ(outcome.code, -5);
    EXPECT_NE(outcome.text.find(std::string("\n  > Processing FAILED with status ") + c.state +
                                " in sequence step #11 (Cmd_3_SeatFrm) at "),
              std::string::npos)
        << outcome.text;
    const auto frames = bus_.Frames();
    ASSERT_EQ(frames.size(), 3u);
    // Frame 1 is the door's 0x20, which must stay correct whatever fault hits the seat's frame.
    EXPECT_EQ(frames[1].bytes, Frame(0x20, {0x05, 0xFE})) << "the door answers as before";
  }
}

TEST_F(DalventBusTest, ListingFormsOfOverridesAndMissingVariables) {
  const std::string path = UseLdf();
  const Outcome outcome = RunDalvent({kPort, path, "Over"});
  EXPECT_EQ(outcome.code, 0);
  // Byte 3 is the second data byte of the first frame, after the sync byte, the pid and data byte
  // 0.
  EXPECT_EQ(bus_.Frames().at(0).bytes.at(3), 0x07) << "the command's initializer goes out";

  // A signal without a variable in the map: "(value unknown)"; a null list entry prints nothing.
  COSAReporter quiet("TEST", nullptr);
  CLDFFileIo file_io(&quiet);
  CLINDescriptionFile* ldf = file_io.Read(path);
  ASSERT_NE(ldf, nullptr);
  // A variable named otherwise: the "Sig -> Var" form.
  CLINTransportSequence sequence(1, false);
  LDFSignalVarMap map;
  // Lamp (a master signal) and DoorPos (a door signal) get null variables. Level and DoorErr get
  // variables whose names differ from the signal names, which selects the "Sig:x -> Var:y" form.
  map[ldf->FindSignal("Lamp")] = nullptr;
  map[ldf->FindSignal("DoorPos")] = nullptr;
  map[ldf->FindSignal("Level")] = sequence.CreateVariable(1, 9, 0, "Level_Cmd");
  map[ldf->FindSignal("DoorErr")] = sequence.CreateVariable(1, 1, 1, "Other");
  {
    ConsoleCapture capture;
    dalvent::PrintMasterSignals(map, ldf, false);
    dalvent::PrintSlaveSignals(map, false);
    // Lamp's line has no "=" and no value. DoorErr's value 1 still gets its "(on)" text through
    // the renamed variable.
    EXPECT_EQ(capture.Text(),
              "\n* Signals published by master:\n\n  > Lamp (value unknown)\n  > Sig:Level -> Var:Level_Cmd = 9\n"
              "\n* Signals published by slaves:\n\n  > Slave 'Door'\n\n    > Sig:DoorErr -> Var:Other = 1 (on)\n"
              "    > DoorPos (value unknown)\n");
  }
  {
    ConsoleCapture capture;
    // Passing true as the last argument suppresses both listings entirely.
    dalvent::PrintMasterSignals(map, ldf, true);
    dalvent::PrintSlaveSignals(map, true);
    EXPECT_EQ(capture.Text(), "") << "quiet lists nothing";
  }
  std::string text;
  // A null variable formats as the marker "#NOVAR#".
  dalvent::FormatVariableValue(nullptr, ldf->FindSignal("Lamp"), &text);
  EXPECT_EQ(text, "#NOVAR#");
  // The LDF object from Read is released through the same file-io class.
  CLDFFileIo::Delete(ldf);
}

TEST_F(DalventBusTest, QuietLoopKeepsItsLoopLineFailuresAndDone) {
  const std::string path = UseLdf();
  sim::ScriptedSlave::FrameFault silent;
  silent.silent = true;
  Slave("Seat")->scripted().SetFrameFault(0x21, silent);
  // A plain --loop stops after the first failed run and returns -5. Under --quiet the assignment
  // echo and the signal listings are dropped, but the loop header, the transport error, the FAILED
  // line and "* Done." stay.
  const Outcome outcome = RunDalvent({"--quiet", "--loop", kPort, path, "Run", "Lamp=3"});
  EXPECT_EQ(outcome.code, -5);
  EXPECT_EQ(outcome.text, QuietSetupLines(path, "Run") +
                              "\n* Updating signal values according to command line:\n\n"
                              "\n* Processing transport sequence in a loop...\n"
                              "ERROR LINTR#2: 'Received no answer data.'\n"
                              "\n  > Processing FAILED with status TSS_TIMEOUT in sequence step #11 (Cmd_3_SeatFrm) at "
                              "131773 us\n"
                              "\n* Done.\n");
}

TEST_F(DalventBusTest, LoopDelayCountsOnlyWithALoop) {
  const std::string path = UseLdf();
  sim::ScriptedSlave::FrameFault silent;
  silent.silent = true;
  Slave("Seat")->scripted().SetFrameFault(0x21, silent);
  // --loop ends after the first failed run, after its listing and the loop delay.
  const auto elapsed = [&](std::vector<std::string> options) {
    options.insert(options.end(), {kPort, path, "Run"});
    const uint64_t start = platform::NowMicroseconds();
    const Outcome outcome = RunDalvent(options);
    EXPECT_EQ(outcome.code, -5);
    EXPECT_EQ(Count(outcome.text, "Processing FAILED"), 1u);
    EXPECT_EQ(Count(outcome.text, "* Signals published by slaves:"), 1u);
    return platform::NowMicroseconds() - start;
  };
  const uint64_t single = elapsed({});
  // Without --loop, a --loop-delay of 1000 adds no time.
  EXPECT_EQ(elapsed({"--loop-delay", "1000"}), single) << "no loop, no delay";
  // An empty delay acts as zero, so looping with no delay takes as long as a single run.
  const uint64_t loop_zero = elapsed({"--loop", "--loop-delay", ""});
  EXPECT_EQ(loop_zero, single);
  // "0x10" is hex 16 and the delay is in milliseconds, so 16 ms adds 16000 us.
  EXPECT_EQ(elapsed({"--loop", "--loop-delay", "0x10"}), loop_zero + 16000);
  // "020" is octal 16, so it adds the same 16000 us. --loop comes last here, so the run still ends
  // at its failure.
  EXPECT_EQ(elapsed({"--loop-non-stop", "--loop", "--loop-delay", "020"}), loop_zero + 16000)
      << "the last of --loop and --loop-non-stop wins";
}

TEST_F(DalventBusTest, DumpsPrintBeforeTheResultLineAndTheLastDumpOptionWins) {
  const std::string path = UseLdf();
  // The two runs differ only in which dump option comes last. --dump prints data without status
  // lines; --full-dump adds "Status" and "Variables" lines.
  const Outcome data_only = RunDalvent({"--full-dump", "--dump", kPort, path, "DoorOnly"});
  const Outcome full = RunDalvent({"--dump", "--full-dump", kPort, path, "DoorOnly"});
  for (const Outcome* outcome : {&data_only, &full}) {
    const size_t dump = outcome->text.find("---- Sequence Dump ----- ");
    ASSERT_NE(dump, std::string::npos);
    // The dump has to appear after the processing header and before the success line.
    EXPECT_LT(dump, outcome->text.find("  > Successfully processed"));
    EXPECT_GT(dump, outcome->text.find("* Processing transport sequence..."));
  }
  EXPECT_EQ(data_only.text.find("  * Status: "), std::string::npos);
  EXPECT_NE(full.text.find("  * Status: TSS_SUCCESS"), std::string::npos);
  EXPECT_NE(full.text.find("  * Variables: "), std::string::npos);
}

TEST_F(DalventBusTest, LogPrintsEveryBusAction) {
  const std::string path = UseLdf();
  const Outcome outcome = RunDalvent({"--log", "--quiet", kPort, path, "DoorOnly"});
  EXPECT_EQ(outcome.code, 0);
  // DoorOnly sends a single frame, so exactly one log entry appears.
  EXPECT_EQ(Count(outcome.text, "LOG#"), 1u) << outcome.text;
  const Bytes frame = Frame(0x20, {0x05, 0xFE});
  // Builds the expected "Rx=" line: each byte as lowercase "0x%02x " with a trailing space, and
  // the line ends after the last space. The 8-byte buffer holds the five characters plus the
  // terminator.
  std::string rx = "           Rx=";
  for (uint8_t byte : frame) {
    char item[8];
    std::snprintf(item, sizeof item, "0x%02x ", byte);
    rx += item;
  }
  EXPECT_NE(outcome.text.find("LOG#00000: Type=2, Step="), std::string::npos) << outcome.text;
  EXPECT_NE(outcome.text.find(rx + "\n"), std::string::npos) << outcome.text;
}

// Runs Dalvent on a thread of the test; the test raises the stop signal once the bus has seen
// `frames` frames (and `ready` holds), so time moves only afterwards.
class DalventStopTest : public DalventBusTest {
 protected:
  // Runs the program on a worker thread and waits until the bus has recorded at least `frames`
  // frames and `ready()` holds. It then raises the signal and joins. It records when the signal
  // was raised and how long the program took to finish after it.
  Outcome RunUntilSignal(
      std::vector<std::string> args, size_t frames, int signal_number,
      const std::function<bool()>& ready = [] { return true; }) {
    Outcome outcome;
    platform::Thread thread;
    // The lambda captures outcome and args by reference. That is only valid because the thread is
    // joined before the function returns.
    EXPECT_TRUE(thread.Start([&] { outcome = RunDalvent(args); }));
    EXPECT_TRUE(test_support::WaitFor([&] { return bus_.Frames().size() >= frames && ready(); }));
    RaiseStopSignal(signal_number);
    // The time is read after the signal is raised, so stop_to_end_us covers only the program's
    // reaction to it.
    signalled_at_us = platform::NowMicroseconds();
    EXPECT_TRUE(thread.Join(platform::kInfinite));
    stop_to_end_us = platform::NowMicroseconds() - signalled_at_us;
    return outcome;
  }

  // Registers the long-delay LDF with the fixture and returns its path for the command line.
  std::string UseLongDelayLdf() {
    const std::string path = dalvent_test::WriteLongDelayLdf("long_delay.ldf");
    UseLdfFile(path);
    return path;
  }

  uint64_t signalled_at_us = 0;
  uint64_t stop_to_end_us = 0;
};

TEST_F(DalventStopTest, StopSignalEndsANonStopLoopAndWakesTheLoopDelay) {
  const std::string path = UseLdf();
  const uint64_t start = platform::NowMicroseconds();
  const Outcome outcome =
      RunUntilSignal({"--loop-non-stop", "--loop-delay", "100000", kPort, path, "Run"}, 3, SIGTERM);
  // A loop delay of 100000 ms is 100 s, or 100000000 us. Finishing sooner shows the signal cut the
  // delay short.
  EXPECT_LT(platform::NowMicroseconds() - start, 100000000u) << "the loop delay woke at once";
  EXPECT_EQ(outcome.code, 0);
  // Three frames make one run of the Run table. The signal arrives before a second run starts, and
  // that last run's success gives code 0.
  EXPECT_EQ(Count(outcome.text, "\n* Processing transport sequence...\n"), 1u);
  EXPECT_TRUE(EndsWith(outcome.text, "\n  > Successfully processed schedule table within 33336 us\n" +
                                         std::string(kSlaveListing) + "\n* Done.\n"))
      << outcome.text;
}

TEST_F(DalventStopTest, NonStopLoopRunsOnAfterFailuresUntilInterrupted) {
  const std::string path = UseLdf();
  sim::ScriptedSlave::FrameFault bad;
  bad.bad_checksum = true;
  Slave("Door")->scripted().SetFrameFault(0x20, bad);
  const Outcome outcome = RunUntilSignal({"--loop-non-stop", kPort, path, "Run", "Lamp=2"}, 7, SIGINT);
  EXPECT_EQ(outcome.code, -5);
  // The assignment holds in every run.
  size_t master_frames = 0;
  for (const sim::BusFrame& frame : bus_.Frames()) {
    // Only the master's frame 0x10 is checked. Lamp=2 must be in every run, next to the default
    // Level 16 (0x10) and Wide 0.
    if (frame.pid != sim::ProtectedId(0x10)) continue;
    ++master_frames;
    EXPECT_EQ(frame.bytes, Frame(0x10, {0xFA, 0x10, 0x00, 0x00}));
  }
  EXPECT_GE(master_frames, 3u);
  const size_t runs = Count(outcome.text, "\n* Processing transport sequence...\n");
  EXPECT_GE(runs, 3u);
  // The door's bad checksum makes every run fail with TSS_CRCFAILED, yet the non-stop loop goes on
  // until SIGINT and ends with -5.
  EXPECT_EQ(Count(outcome.text, "Processing FAILED with status TSS_CRCFAILED"), runs) << outcome.text;
  EXPECT_TRUE(EndsWith(outcome.text, "\n* Done.\n"));
}

// A table still running 100 ms after the signal is aborted: its endless slot ends then, the
// program tears down as usual and ends with -5.
TEST_F(DalventStopTest, RunStillGoingAHundredMillisecondsAfterTheSignalIsAborted) {
  const std::string path = UseLongDelayLdf();
  const Outcome outcome = RunUntilSignal({"--loop-non-stop", kPort, path, "Long"}, 1, SIGINT);
  EXPECT_EQ(outcome.code, -5);
  // The program sees the aborted run handed back at its next 10 ms poll at the latest.
  EXPECT_GE(stop_to_end_us, 100000u);
  EXPECT_LE(stop_to_end_us, 110000u);
  EXPECT_EQ(Count(outcome.text, "\n* Processing transport sequence...\n"), 1u);
  const auto frames = bus_.Frames();
  ASSERT_EQ(frames.size(), 1u) << "the slot after the first frame never ended by itself";
  // The first frame goes out after the default data-step spacing of 10 ms from the run's start.
  const uint64_t aborted_at = signalled_at_us + 100000 - (frames[0].start_us - 10000);
  EXPECT_EQ(outcome.text.substr(outcome.text.rfind("\n* Processing transport sequence...\n")),
            "\n* Processing transport sequence...\n"
            "\n  > Processing FAILED with status TSS_ABORTED in sequence step #7 (Cmd_2_DoorFrm) at " +
                std::to_string(aborted_at) +
                " us\n"
                "\n* Signals published by slaves:\n"
                "\n  > Slave 'Door'\n\n    > DoorErr = 0 (off)\n    > DoorPos = 5 (2.5 mm)\n"
                "\n* Done.\n");
}

// A signal during the loop delay ends it at once; the last run succeeded, so the code is 0.
TEST_F(DalventStopTest, SignalDuringTheLoopDelayEndsTheProgramAtOnce) {
  const std::string path = UseLdf();
  // One second after the third frame starts, the run is over and the 100 s loop delay is under
  // way.
  const auto in_the_delay = [&] { return platform::NowMicroseconds() >= bus_.Frames()[2].start_us + 1000000; };
  const Outcome outcome =
      RunUntilSignal({"--loop", "--loop-delay", "100000", kPort, path, "Run"}, 3, SIGTERM, in_the_delay);
  EXPECT_EQ(outcome.code, 0);
  // Zero means the program ended without the clock moving after the signal.
  EXPECT_EQ(stop_to_end_us, 0u);
  EXPECT_EQ(Count(outcome.text, "\n* Processing transport sequence...\n"), 1u);
  EXPECT_TRUE(EndsWith(outcome.text, std::string(kSlaveListing) + "\n* Done.\n")) << outcome.text;
}

// Dalvent on the test's own thread with a console sink that raises the stop signal, and waits
// for its delivery, when `trigger` has been printed: the program is stopped exactly there.
Outcome RunDalventStoppedAt(const std::vector<std::string>& args, const std::string& trigger) {
  std::string text;
  bool raised = false;
  const ConsoleSink previous = SetConsoleSink([&](const std::string& chunk) {
    text += chunk;
    // The `raised` flag keeps output printed after the trigger from raising the signal again.
    if (raised || text.find(trigger) == std::string::npos) return;
    raised = true;
    RaiseStopSignal(SIGINT);
  });
  Outcome outcome;
  outcome.code = dalvent_test::CallDalvent(args);
  // The earlier sink is restored before the outcome is assembled, so later output goes back to
  // where it went before.
  SetConsoleSink(previous);
  outcome.text = text;
  EXPECT_TRUE(raised) << trigger;
  return outcome;
}

// A signal while the adapter settles, the LDF is read or the table compiled stops that at once; the failure takes its
// usual path with its code, and the teardown prints "* Done." as after a run. A signal after the
// compile starts no run.
TEST_F(DalventBusTest, SignalDuringTheSetUpStopsItAndTearsDown) {
  UseLdf();
  // A valid LDF followed by a hole of 256 MiB of NUL bytes, which the reader skips one by one.
  const std::string ldf = dalvent_test::LdfText();
  const std::string path = test_support::ScratchPath("huge.ldf");
  std::ofstream(path, std::ios::binary) << ldf;
  // std::filesystem::resize_file pads the file with zero bytes up to 256 << 20 = 268435456 bytes
  // after the valid text.
  std::filesystem::resize_file(path, ldf.size() + (uint64_t{256} << 20));

  const std::string huge_setup = SetupLines(path, "Run");
  const std::string setup = SetupLines(dalvent_test::kLdfPath, "Run");
  struct Case {
    std::string ldf;
    std::string trigger;
    std::string expected;
    int code;
  };
  const std::string connecting = "\n* Connecting LIN-Interface...\n";
  // Each stage has its own code: the signal during connecting gives -2, during LDF reading -3,
  // during compiling -4. A signal after the master listing gives -5 with no run started. Every
  // case still ends with "* Done.".
  const Case cases[] = {
      {dalvent_test::kLdfPath, connecting,
       setup.substr(0, setup.find(connecting) + connecting.size()) +
           "ERROR LINTR#3: 'Open cancelled.'\n"
           "ERROR: Can't connect the LIN-transport according to the given parameter set.\n",
       -2},
      {path, "\n* Reading LDF File '",
       huge_setup.substr(0, huge_setup.find("\n* Impersonate")) +
           "ERROR LDFP#6: 'Parse cancelled.'\nERROR: Creating LDF file representation failed.\n",
       -3},
      {dalvent_test::kLdfPath, "\n* Creating transport sequence",
       setup + "ERROR LM#1: 'Compile cancelled.'\nERROR: Can't construct transport sequence.\n", -4},
      {dalvent_test::kLdfPath, "\n* Signals published by master:",
       setup + "\n* Signals published by master:\n\n  > Flag = 0\n  > Lamp = 1 (on)\n  > Level = 16\n  > Wide = 0\n",
       -5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trigger);
    const Outcome outcome = RunDalventStoppedAt({kPort, c.ldf, "Run"}, c.trigger);
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(outcome.text, c.expected + "\n* Done.\n");
  }
  // None of the stopped set-ups put a frame on the bus.
  EXPECT_TRUE(bus_.Frames().empty());
}

// A schedule table whose sequence cannot be held: the compile runs out of memory after the LDF
// was read, and the program still tears down and ends with its line instead of terminating.
TEST_F(DalventBusTest, TableTooLargeToCompileEndsWithItsLine) {
  if (!test_support::kAddressSpaceLimitWorks) GTEST_SKIP() << "no address space ceiling under the sanitizers";
  // A fresh child process: memory an earlier test freed would stretch the ceiling.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  UseLdf();
  std::string ldf = dalvent_test::LdfText();
  std::string big = "  Big { ";
  // 200000 schedule entries make a table too big to compile under the address-space limit set in
  // the child.
  for (int i = 0; i < 200000; ++i) big += "MFrm delay 10 ms; ";
  // Adding 18, the length of "Schedule_tables {\n", inserts the Big table as the first entry
  // inside that block.
  ldf.replace(ldf.find("Schedule_tables {\n") + 18, 0, big + "}\n");
  const std::string path = test_support::ScratchPath("big_table.ldf");
  std::ofstream(path, std::ios::binary) << ldf;
  // The child caps its address space at 256 MiB and then runs the program. It exits with 0 only if
  // the run ended with -4 and the allocation failure lines. Otherwise it prints the code and text
  // to stderr and exits with 1.
  EXPECT_EXIT(
      {
        test_support::LimitAddressSpace(256 << 20);
        const Outcome outcome = RunDalvent({kPort, path, "Big"});
        const std::string tail =
            "\n* Creating transport sequence for schedule table 'Big'...\n"
            "ERROR LM#1: 'Can't allocate transport sequence'\nERROR: Can't construct transport sequence.\n";
        const bool ended = outcome.code == -4 && outcome.text.size() > tail.size() &&
                           outcome.text.compare(outcome.text.size() - tail.size(), tail.size(), tail) == 0;
        if (!ended) std::fprintf(stderr, "%d\n%s", outcome.code, outcome.text.c_str());
        std::filesystem::remove_all(test_support::ScratchDir());  // the child's own; _Exit skips it
        std::_Exit(ended ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_TRUE(bus_.Frames().empty());
}

// A handler that does nothing, used only so its address can be recognised once the program has
// run.
void MarkSignal(int) {}

TEST_F(DalventBusTest, StopHandlersAreRestoredOnReturn) {
  const std::string path = UseLdf();
  // The test's handler is installed first. Then two runs follow, one of them with no arguments at
  // all, and each must put the handler back on return.
  auto* previous = std::signal(SIGINT, &MarkSignal);
  RunDalvent({kPort, path, "DoorOnly"});
  RunDalvent({});
  // std::signal returns the handler it replaces, which must still be MarkSignal. The same call
  // reinstalls the handler that was active before the test.
  EXPECT_EQ(std::signal(SIGINT, previous), &MarkSignal);
}

}  // namespace
