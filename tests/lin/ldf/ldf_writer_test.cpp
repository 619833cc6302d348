// The LDF writer: every written form on small models, the round trip read-write-read over every
// LDF that reads, and the file service's CR LF output and refusal.
#include "lin/ldf/ldf_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "lin/ldf/description_file.h"
#include "lin/ldf/ldf_file_io.h"
#include "tests/lin/ldf/ldf_model_text.h"
#include "tests/lin/ldf/ldf_reader_support.h"
#include "tests/support/scratch_dir.h"

namespace {

using ldf_test::RecordingRoot;

// Text written for a default model: protocol and language version 2.2 and 19.2 kbps, ending in an
// empty line. The section tests expect their output right after it.
constexpr const char* kHeader =
    "LIN_description_file;\n"
    "LIN_protocol_version = \"2.2\";\n"
    "LIN_language_version = \"2.2\";\n"
    "LIN_speed = 19.2 kbps;\n"
    "\n";

// Writes with no reporter into a string, and the write is expected to succeed.
std::string WriteText(CLINDescriptionFile& ldf) {
  CLDFWriterInterface writer(nullptr);
  std::ostringstream out;
  EXPECT_TRUE(writer.Write(&ldf, &out));
  return out.str();
}

// Test-data files live under the directory given by LINSUITE_TESTDATA_DIR, in its ldf
// subdirectory.
std::string DataPath(const std::string& name) { return std::string(LINSUITE_TESTDATA_DIR) + "/ldf/" + name; }

TEST(LDFWriter, DefaultModelGivesTheHeaderAlone) {
  CLINDescriptionFile ldf;
  EXPECT_EQ(WriteText(ldf), kHeader);

  // A model with versions, speed and channel name given; the Channel_name line appears only here,
  // not for the default model above, and the speed is written as 10.417 unrounded.
  CLINDescriptionFile named(CLDFVersion("1.3"), CLDFVersion("1.3"), 10.417, "Body");
  EXPECT_EQ(WriteText(named),
            "LIN_description_file;\n"
            "LIN_protocol_version = \"1.3\";\n"
            "LIN_language_version = \"1.3\";\n"
            "LIN_speed = 10.417 kbps;\n"
            "Channel_name = \"Body\";\n"
            "\n");
}

// A null model or a null stream makes Write return false, and the stream stays empty.
TEST(LDFWriter, NullArgumentsWriteNothing) {
  CLINDescriptionFile ldf;
  CLDFWriterInterface writer(nullptr);
  std::ostringstream out;
  EXPECT_FALSE(writer.Write(nullptr, &out));
  EXPECT_FALSE(writer.Write(&ldf, nullptr));
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(writer.GetTag(), "LDFW");
}

// Each case reads a small LDF and expects the written sections after the header.
TEST(LDFWriter, SectionFormsOfReadModels) {
  struct Case {
    const char* name;
    const char* body;      // LDF text after a 2.2 header
    const char* expected;  // written text after the header
  };
  // Expected layout rules: one slave or subscriber stays inline, while several go one per line
  // after a trailing ", ". Initial values are hex, and frame ids use two hex digits (5 gives
  // 0x05). Product ids use 4, 4 and 2 digits. For a 2.0 node the writer adds initial_NAD equal to
  // configured_NAD, a zero variant and the 50/0/1000/1000 ms timings, while a 1.3 node gets only
  // the NAD lines. Signal groups come out sorted by name, Gx before Zx. Overrides drop their
  // spaces ("Ax=0x3").
  const Case cases[] = {
      {"one slave on the Slaves line", "Nodes { Master: Mx, 10 ms, 0 ms; Slaves: S1; }",
       "Nodes {\n  Master: Mx, 10 ms, 0 ms;\n  Slaves: S1;\n}\n\n"},
      {"two slaves one per line",
       "Nodes { Master: Mx, 5 ms, 0.1 ms; Slaves: S1, S2; }",
       "Nodes {\n  Master: Mx, 5 ms, 0.1 ms;\n  Slaves: \n    S1, \n    S2;\n}\n\n"},
      {"signal subscriber counts and array initial value",
       "Nodes { Master: Mx, 5 ms, 0 ms; Slaves: S1, S2; }"
       "Signals { Sx: 8, 0, Mx, S1; Nx: 3, 5, S1; Tx: 2, 1, Mx, S1, S2; Ax: 16, {1, 2}, S2, Mx; }",
       "Nodes {\n  Master: Mx, 5 ms, 0 ms;\n  Slaves: \n    S1, \n    S2;\n}\n\n"
       "Signals {\n  Sx: 8, 0x0, Mx, S1;\n  Nx: 3, 0x5, S1;\n  Tx: 2, 0x1, Mx, \n    S1, \n    S2;\n"
       "  Ax: 16, { 0x1, 0x2 }, S2, Mx;\n}\n\n"},
      {"frames, sporadic, event-triggered and diagnostic frames",
       "Nodes { Master: Mx, 5 ms, 0 ms; Slaves: S1; }"
       "Signals { Sx: 8, 0, Mx, S1; Rx: 4, 0, S1, Mx; }"
       "Diagnostic_signals { MasterReqB0: 8, 0; SlaveRespB0: 8, 0xab; }"
       "Frames { Fx: 5, Mx, 1 { Sx, 0; } Gx: 0x10, S1, 2 { Rx, 4; } }"
       "Sporadic_frames { Sp: Fx; }"
       "Event_triggered_frames { Ev: Rx, 0x3a, Gx, Fx; }"
       "Diagnostic_frames { MasterReq: 0x3c { MasterReqB0, 0; } SlaveResp: 0x3d { SlaveRespB0, 0; } }"
       "Schedule_tables { Rx { Gx delay 10 ms; } }",
       "Nodes {\n  Master: Mx, 5 ms, 0 ms;\n  Slaves: S1;\n}\n\n"
       "Signals {\n  Sx: 8, 0x0, Mx, S1;\n  Rx: 4, 0x0, S1, Mx;\n}\n\n"
       "Diagnostic_signals {\n  MasterReqB0: 8, 0x0;\n  SlaveRespB0: 8, 0xab;\n}\n\n"
       "Frames {\n  Fx: 0x05, Mx, 1 {\n    Sx, 0;\n  }\n  Gx: 0x10, S1, 2 {\n    Rx, 4;\n  }\n}\n\n"
       "Sporadic_frames {\n  Sp: Fx;\n}\n\n"
       "Event_triggered_frames {\n  Ev: Rx, 0x3a, Gx, Fx;\n}\n\n"
       "Diagnostic_frames {\n  MasterReq: 0x3c {\n    MasterReqB0, 0;\n  }\n  SlaveResp: 0x3d {\n"
       "    SlaveRespB0, 0;\n  }\n}\n\n"
       "Schedule_tables {\n  Rx {\n    Gx delay 10 ms;\n  }\n}\n\n"},
      {"node attributes by class",
       "Nodes { Master: Mx, 5 ms, 0 ms; Slaves: Ax, Bx, Cx; }"
       "Signals { Ex: 1, 0, Ax, Mx; Xx: 1, 0, Ax, Mx; Yx: 1, 0, Ax, Mx; }"
       "Frames { Fx: 0x01, Ax, 1 { Ex, 0; } Gx: 0x02, Ax, 1 { Xx, 0; } }"
       "Node_attributes {"
       "  Ax { LIN_protocol = \"2.1\"; configured_NAD = 0x21; initial_NAD = 1; product_id = 0x1e, 1, 2;"
       "      response_error = Ex; fault_state_signals = Xx, Yx; P2_min = 100 ms; ST_min = 20 ms;"
       "      N_As_timeout = 900 ms; N_Cr_timeout = 800.5 ms; configurable_frames { Fx; Gx; } }"
       "  Bx { LIN_protocol = \"2.0\"; configured_NAD = 5; product_id = 0x1234, 0x9abc;"
       "      configurable_frames { Fx = 0x10; Gx = 0x1234; } }"
       "  Cx { LIN_protocol = \"1.3\"; configured_NAD = 0x7; }"
       "}",
       "Nodes {\n  Master: Mx, 5 ms, 0 ms;\n  Slaves: \n    Ax, \n    Bx, \n    Cx;\n}\n\n"
       "Signals {\n  Ex: 1, 0x0, Ax, Mx;\n  Xx: 1, 0x0, Ax, Mx;\n  Yx: 1, 0x0, Ax, Mx;\n}\n\n"
       "Frames {\n  Fx: 0x01, Ax, 1 {\n    Ex, 0;\n  }\n  Gx: 0x02, Ax, 1 {\n    Xx, 0;\n  }\n}\n\n"
       "Node_attributes {\n"
       "  Ax {\n    LIN_protocol = \"2.1\";\n    configured_NAD = 0x21;\n    initial_NAD = 0x01;\n"
       "    product_id = 0x001e, 0x0001, 0x02;\n    response_error = Ex;\n    fault_state_signals = Xx, Yx;\n"
       "    P2_min = 100 ms;\n    ST_min = 20 ms;\n    N_As_timeout = 900 ms;\n    N_Cr_timeout = 800.5 ms;\n"
       "    configurable_frames {\n      Fx;\n      Gx;\n    }\n  }\n"
       "  Bx {\n    LIN_protocol = \"2.0\";\n    configured_NAD = 0x05;\n    initial_NAD = 0x05;\n"
       "    product_id = 0x1234, 0x9abc, 0x00;\n"
       "    P2_min = 50 ms;\n    ST_min = 0 ms;\n    N_As_timeout = 1000 ms;\n    N_Cr_timeout = 1000 ms;\n"
       "    configurable_frames {\n      Fx = 0x10;\n      Gx = 0x1234;\n    }\n  }\n"
       "  Cx {\n    LIN_protocol = \"1.3\";\n    configured_NAD = 0x07;\n    initial_NAD = 0x07;\n  }\n"
       "}\n\n"},
      {"every schedule command kind and overrides",
       "Nodes { Master: Mx, 5 ms, 0 ms; Slaves: Sx; }"
       "Signals { Ax: 4, 0, Mx, Sx; Bx: 16, {0, 0}, Mx, Sx; }"
       "Frames { Fx: 0x01, Mx, 3 { Ax, 0; Bx, 8; } }"
       "Node_attributes { Sx { LIN_protocol = \"2.0\"; configured_NAD = 1; product_id = 0x1e, 1;"
       "  configurable_frames { Fx = 0x10; } } }"
       "Schedule_tables { Tx {"
       "  Fx { Ax = 3, Bx = {1, 2} } delay 10 ms;"
       "  Fx delay 0.5 ms;"
       "  AssignNAD { Sx } delay 10 ms;"
       "  AssignNAD { 0x7f, 2, 0x1e, 1 } delay 10 ms;"
       "  ConditionalChangeNAD { 0x7f, 1, 3, 0xff, 1, 0x23 } delay 10 ms;"
       "  DataDump { Sx, 1, 2, 3, 4, 5 } delay 10 ms;"
       "  SaveConfiguration { Sx } delay 10 ms;"
       "  AssignFrameIdRange { Sx, 0 } delay 10 ms;"
       "  AssignFrameIdRange { Sx, 1, 0x80, 0xc1, 0xff, 0x42 } delay 10 ms;"
       "  FreeFormat { 0x3c, 0xb2, 0, 0, 0xff, 0x7f, 0xff, 0xff } delay 10 ms;"
       "  AssignFrameId { Sx, Fx } delay 10 ms;"
       "  UnassignFrameId { Sx, Fx } delay 10 ms;"
       "  PowerPulse { 100 ms, WAIT_ON } delay 5 ms;"
       "  PowerPulse { TRANS_DEFAULT, NO_WAIT } delay 5 ms;"
       "  PowerPulse { 2.5 ms, WAIT_OFF } delay 5 ms;"
       "} }",
       "Nodes {\n  Master: Mx, 5 ms, 0 ms;\n  Slaves: Sx;\n}\n\n"
       "Signals {\n  Ax: 4, 0x0, Mx, Sx;\n  Bx: 16, { 0x0, 0x0 }, Mx, Sx;\n}\n\n"
       "Frames {\n  Fx: 0x01, Mx, 3 {\n    Ax, 0;\n    Bx, 8;\n  }\n}\n\n"
       "Node_attributes {\n  Sx {\n    LIN_protocol = \"2.0\";\n    configured_NAD = 0x01;\n    initial_NAD = 0x01;\n"
       "    product_id = 0x001e, 0x0001, 0x00;\n"
       "    P2_min = 50 ms;\n    ST_min = 0 ms;\n    N_As_timeout = 1000 ms;\n    N_Cr_timeout = 1000 ms;\n"
       "    configurable_frames {\n      Fx = 0x10;\n    }\n  }\n}\n\n"
       "Schedule_tables {\n  Tx {\n"
       "    Fx { Ax=0x3, Bx={ 0x1, 0x2 } } delay 10 ms;\n"
       "    Fx delay 0.5 ms;\n"
       "    AssignNAD { Sx } delay 10 ms;\n"
       "    AssignNAD { 0x7f, 0x02, 0x001e, 0x0001 } delay 10 ms;\n"
       "    ConditionalChangeNAD { 0x7f, 0x01, 0x03, 0xff, 0x01, 0x23 } delay 10 ms;\n"
       "    DataDump { Sx, 0x01, 0x02, 0x03, 0x04, 0x05 } delay 10 ms;\n"
       "    SaveConfiguration { Sx } delay 10 ms;\n"
       "    AssignFrameIdRange { Sx, 0 } delay 10 ms;\n"
       "    AssignFrameIdRange { Sx, 1, 0x80, 0xc1, 0xff, 0x42 } delay 10 ms;\n"
       "    FreeFormat { 0x3c, 0xb2, 0x00, 0x00, 0xff, 0x7f, 0xff, 0xff } delay 10 ms;\n"
       "    AssignFrameId { Sx, Fx } delay 10 ms;\n"
       "    UnassignFrameId { Sx, Fx } delay 10 ms;\n"
       "    PowerPulse { 100 ms, WAIT_ON } delay 5 ms;\n"
       "    PowerPulse { TRANS_DEFAULT, NO_WAIT } delay 5 ms;\n"
       "    PowerPulse { 2.5 ms, WAIT_OFF } delay 5 ms;\n"
       "  }\n}\n\n"},
      {"groups, encodings and representations",
       "Nodes { Master: Mx, 5 ms, 0 ms; Slaves: Sx; }"
       "Signals { Ax: 8, 0, Mx; Bx: 8, 0, Mx; Cx: 8, 0, Mx; }\n"
       "Signal_groups { Zx: 16 { Ax, 0; Bx, 8; } Gx: 8 { Cx, 0; } }"
       "\nSignal_encoding_types {\n"
       "  Enc { logical_value, 0; logical_value, 1, \"on\"; physical_value, 0, 200, 0.5, -40;"
       "        physical_value, 201, 250, 1, 0, \"km/h\"; bcd_value; ascii_value; }"
       "\n  Unused { bcd_value; }\n"
       "}\n"
       "Signal_representation { Enc: Ax, Bx; Unused: Cx; }",
       "Nodes {\n  Master: Mx, 5 ms, 0 ms;\n  Slaves: Sx;\n}\n\n"
       "Signals {\n  Ax: 8, 0x0, Mx;\n  Bx: 8, 0x0, Mx;\n  Cx: 8, 0x0, Mx;\n}\n\n"
       "Signal_groups {\n  Gx: 8 {\n    Cx, 0;\n  }\n  Zx: 16 {\n    Ax, 0;\n    Bx, 8;\n  }\n}\n\n"
       "Signal_encoding_types {\n  Enc {\n    logical_value, 0;\n    logical_value, 1, \"on\";\n"
       "    physical_value, 0, 200, 0.5, -40;\n    physical_value, 201, 250, 1, 0, \"km/h\";\n"
       "    bcd_value;\n    ascii_value;\n  }\n  Unused {\n    bcd_value;\n  }\n}\n\n"
       "Signal_representation {\n  Enc: \n    Ax, \n    Bx;\n  Unused: Cx;\n}\n\n"},
  };
  // A fresh recording root for each case, so reports from one case never show in the next.
  for (const Case& c : cases) {
    RecordingRoot root;
    // The header is given on one line; the writer's own layout appears in the expected text only.
    const std::string text = std::string("LIN_description_file; LIN_protocol_version = \"2.2\";"
                                         " LIN_language_version = \"2.2\"; LIN_speed = 19.2 kbps;") +
                             c.body;
    auto model = ldf_test::ParseText(root.get(), text);
    // On a parse failure, prints the reports the parser recorded.
    ASSERT_NE(model, nullptr) << c.name << ": " << ::testing::PrintToString(root.Take());
    const std::string written = WriteText(*model);
    EXPECT_EQ(written, std::string(kHeader) + c.expected) << c.name;
    // Each of these reads back as the same model.
    auto again = ldf_test::ParseText(root.get(), written);
    ASSERT_NE(again, nullptr) << c.name << ": " << ::testing::PrintToString(root.Take());
    EXPECT_EQ(ldf_test::DescribeModel(*again), ldf_test::DescribeModel(*model)) << c.name;
  }
}

// Forms that only a model built in code can have: missing references, empty collections.
TEST(LDFWriter, MissingReferencesAndEmptyCollections) {
  CLINDescriptionFile ldf;
  // Built directly in code, because a read model could not have the null links below.
  auto* master = new CLDFMasterNode("M", 5, 0);
  ASSERT_TRUE(ldf.SetMasterNode(master));
  // A signal with neither publisher nor subscribers; its publisher is written as "!INVALID!".
  auto* orphan_signal = new CLDFStandardScalarSignal("Orphan", 8, 0x12, nullptr, nullptr);
  ASSERT_TRUE(ldf.AddSignal(orphan_signal));
  // A frame without a publisher node writes "!INVALID!" where the node name goes.
  auto* frame = new CLDFUnconditionalFrame("F", 0x3f, nullptr, 8);
  frame->AddSignal(orphan_signal, 0);
  ASSERT_TRUE(ldf.AddFrame(frame));
  // An event-triggered frame with no collision link and no frames writes "!INVALID!" before its
  // id, and nothing after it.
  ASSERT_TRUE(ldf.AddFrame(new CLDFEventTriggeredFrame("Ev", 0x3a)));
  // An empty node configuration still writes a "composite" section, between Nodes and Signals.
  ASSERT_TRUE(ldf.AddNodeConfiguration(new CLDFNodeConfiguration("Empty")));
  // Attributes with no node: the name is "!INVALID!", LIN_protocol is "0.0" and configured_NAD is
  // 0xff. Unlike the read 2.0 node, no initial_NAD line is written.
  auto* attributes = new CLDFNodeAttributesLIN21();
  ASSERT_TRUE(ldf.AddNodeAttributes(attributes));
  auto* encoding = new CLDFSignalEncoding("E");
  // A representation without an encoding and without signals writes "!INVALID!: ;".
  auto* representation = new CLDFSignalRepresentation(nullptr);
  ASSERT_TRUE(ldf.AddSignalEncoding(encoding));
  ASSERT_TRUE(ldf.AddSignalRepresentation(representation));
  auto* table = new CLDFScheduleTable("T");
  // A frame command without a frame uses the separate marker "?NO_FRAME?", not "!INVALID!".
  table->AddCommand(new CLDFScheduleTableFrameCommand(1, nullptr));
  table->AddCommand(new CLDFScheduleTableSpecialCommand_AssignNAD21(2, nullptr));
  // These PowerPulse arguments are written as two empty fields, "{ ,  }".
  table->AddCommand(new CLDFScheduleTableSpecialCommand_PowerPulse(3, 7, 1.0, 9));
  ASSERT_TRUE(ldf.AddScheduleTable(table));

  // Sections come out in a fixed order whether or not a read model could produce them, and empty
  // sections such as Signal_encoding_types' "E" still write their braces.
  EXPECT_EQ(WriteText(ldf), std::string(kHeader) +
                                "Nodes {\n  Master: M, 5 ms, 0 ms;\n}\n\n"
                                "composite {\n}\n\n"
                                "Signals {\n  Orphan: 8, 0x12, !INVALID!;\n}\n\n"
                                "Frames {\n  F: 0x3f, !INVALID!, 8 {\n    Orphan, 0;\n  }\n}\n\n"
                                "Event_triggered_frames {\n  Ev: !INVALID!, 0x3a;\n}\n\n"
                                "Node_attributes {\n  !INVALID! {\n    LIN_protocol = \"0.0\";\n"
                                "    configured_NAD = 0xff;\n    product_id = 0x0000, 0x0000, 0x00;\n"
                                "    P2_min = 50 ms;\n    ST_min = 0 ms;\n    N_As_timeout = 1000 ms;\n"
                                "    N_Cr_timeout = 1000 ms;\n  }\n}\n\n"
                                "Schedule_tables {\n  T {\n    ?NO_FRAME? delay 1 ms;\n"
                                "    AssignNAD { !INVALID! } delay 2 ms;\n    PowerPulse { ,  } delay 3 ms;\n  }\n}\n\n"
                                "Signal_encoding_types {\n  E {\n  }\n}\n\n"
                                "Signal_representation {\n  !INVALID!: ;\n}\n\n");
}

// Reads a file through the file service and expects it to record no report; a failed read gives
// null, which the callers check.
std::unique_ptr<CLINDescriptionFile> ReadFile(const std::string& path) {
  RecordingRoot root;
  CLDFFileIo io(root.get());
  std::unique_ptr<CLINDescriptionFile> model(io.Read(path));
  EXPECT_TRUE(root.Take().empty()) << path;
  return model;
}

// Every LDF that reads: read, write, read gives the same model, and writing again the same text.
TEST(LDFWriter, RoundTripKeepsEveryItemAndLink) {
  // The two test-data files that read without reports.
  for (const char* name : {"ldf_with_sporadic_frames.ldf", "own/full.ldf"}) {
    auto first = ReadFile(DataPath(name));
    ASSERT_NE(first, nullptr) << name;
    const std::string text = WriteText(*first);
    RecordingRoot root;
    auto second = ldf_test::ParseText(root.get(), text);
    ASSERT_NE(second, nullptr) << name << ": " << ::testing::PrintToString(root.Take()) << "\n" << text;
    EXPECT_EQ(ldf_test::DescribeModel(*second), ldf_test::DescribeModel(*first)) << name;
    // Writing the reread model gives the same text, so a second round trip changes nothing.
    EXPECT_EQ(WriteText(*second), text) << name;
  }
}

// The expected file bytes are the stream text with '\r' put before each '\n'. The file is read in
// binary mode so that no line-end translation hides a difference.
TEST(LDFFileIoWrite, WritesCrLfLinesThatReadBack) {
  auto model = ReadFile(DataPath("own/full.ldf"));
  ASSERT_NE(model, nullptr);
  const std::string path = test_support::ScratchPath("ldf_writer_test.ldf");
  RecordingRoot root;
  CLDFFileIo io(root.get());
  ASSERT_TRUE(io.Write(model.get(), path));
  EXPECT_TRUE(root.Take().empty());

  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::string expected;
  for (char ch : WriteText(*model)) {
    if (ch == '\n') expected += '\r';
    expected += ch;
  }
  EXPECT_EQ(bytes, expected);

  // The CR LF file reads back through the file service into the same model.
  auto again = ReadFile(path);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(ldf_test::DescribeModel(*again), ldf_test::DescribeModel(*model));
}

TEST(LDFFileIoWrite, MissingDirectoryIsRefused) {
  CLINDescriptionFile ldf;
  RecordingRoot root;
  CLDFFileIo io(root.get());
  // A path inside a directory that does not exist, so the file cannot be opened.
  const std::string path = test_support::ScratchPath("no_such_dir") + "/out.ldf";
  EXPECT_FALSE(io.Write(&ldf, path));
  // Exactly one report, from tag "LDFIO" with code 1, naming the path.
  EXPECT_EQ(root.Take(), (std::vector<ldf_test::Report>{{"LDFIO", 1, "Can't open LDF file '" + path + "' for write."}}));
  // A null model is refused as well; the recorder is not checked for this call.
  EXPECT_FALSE(io.Write(nullptr, test_support::ScratchPath("null.ldf")));
}

}  // namespace
