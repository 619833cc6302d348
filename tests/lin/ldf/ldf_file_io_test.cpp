// Reading the LDF files of another project: each reads, or is refused with exactly the reports
// that the reader's rules give for it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "lin/ldf/description_file.h"
#include "lin/ldf/ldf_file_io.h"
#include "tests/lin/ldf/ldf_reader_support.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/unusual_inputs.h"

namespace {

using ldf_test::Errors;
using ldf_test::RecordingRoot;
using ldf_test::Report;

std::string DataPath(const std::string& name) { return std::string(LINSUITE_TESTDATA_DIR) + "/ldf/" + name; }

struct FileCase {
  const char* file;
  std::vector<Report> reports;  // empty: the file reads
};

const std::vector<FileCase>& FileCases() {
  static const std::vector<FileCase> cases = {
      // Sections this reader does not know, or statements of other dialects, end in a syntax error.
      {"lin13.ldf", Errors({{2, "syntax error near line 14 (Offending text 'Diagnostic_addresses')"}})},
      {"iso17987.ldf", Errors({{2, "syntax error near line 13 (Offending text 'LDF_file_revision')"}})},
      {"j2602_1.ldf", Errors({{2, "syntax error near line 11 (Offending text ',')"}})},
      {"no_signal_subscribers.ldf", Errors({{2, "syntax error near line 15 (Offending text '}')"}})},
      // Frames written without their length (LIN 2.0 style) do not fit the frame syntax.
      {"lin20.ldf", Errors({{2, "syntax error near line 23 (Offending text '{')"}})},
      {"j2602_1_no_values.ldf", Errors({{2, "syntax error near line 21 (Offending text '{')"}})},
      {"ldf_with_sporadic_frames.ldf", {}},
      // Schedule tables that name the undefined MasterReq frame stop the table pass, so the
      // collision-resolving table after them is never made.
      {"lin21.ldf",
       Errors({{4, "Unknown frame 'MasterReq' referenced in frame command in schedule table 'MRF_schedule'."},
               {4, "Unknown schedule table 'Collision_resolver' defined as collision resolver for event frame "
                   "'Node_Status_Event'."}})},
      // Configurable frames can only name unconditional frames: the event-triggered frame does
      // not exist yet when they are resolved.
      {"lin22.ldf",
       Errors({{4, "Trying to set configurable frames in node attributes 'RSM' to an unknown frame "
                   "'Node_Status_Event'."},
               {4, "Trying to set configurable frames in node attributes 'LSM' to an unknown frame "
                   "'Node_Status_Event'."},
               {4, "Unknown frame 'MasterReq' referenced in frame command in schedule table 'MRF_schedule'."},
               {4, "Unknown schedule table 'Collision_resolver' defined as collision resolver for event frame "
                   "'Node_Status_Event'."}})},
      {"lin_diagnostics.ldf",
       Errors({{4, "Trying to set configurable frames in node attributes 'RSM' to an unknown frame "
                   "'Node_Status_Event'."},
               {4, "Trying to set configurable frames in node attributes 'LSM' to an unknown frame "
                   "'Node_Status_Event'."}})},
      {"lin_encoders.ldf",
       Errors({{4, "Unknown frame 'MasterReq' referenced in frame command in schedule table 'MRF_schedule'."}})},
      {"lin_schedules.ldf",
       Errors({{4, "Unknown frame 'MasterReq' referenced in frame command in schedule table 'Diagnostic_Schedule'."},
               {4, "Unknown schedule table 'Collision_Resolver_Schedule' defined as collision resolver for event "
                   "frame 'LightErrorEvent'."}})},
  };
  return cases;
}

TEST(LDFFileIo, SharedFilesReadOrAreRefusedWithTheirReports) {
  for (const FileCase& c : FileCases()) {
    RecordingRoot root;
    CLDFFileIo io(root.get());
    std::unique_ptr<CLINDescriptionFile> model(io.Read(DataPath(c.file)));
    EXPECT_EQ(model != nullptr, c.reports.empty()) << c.file;
    EXPECT_EQ(root.Take(), c.reports) << c.file;
  }
}

TEST(LDFFileIo, MissingFileIsReported) {
  RecordingRoot root;
  CLDFFileIo io(root.get());
  const std::string path = DataPath("no_such_file.ldf");
  EXPECT_EQ(io.Read(path), nullptr);
  EXPECT_EQ(root.Take(), (std::vector<Report>{{"LDFIO", 1, "Can't open LDF file '" + path + "' for read."}}));
  CLDFFileIo::Delete(nullptr);
}

// A directory, a FIFO or a device named by mistake is a file that cannot be opened: the scanner
// never sees it (a directory's read error, a FIFO that waits, a device that never ends).
TEST(LDFFileIo, PathsThatNameNoRegularFileCannotBeOpened) {
  RecordingRoot root;
  CLDFFileIo io(root.get());
  for (const std::string& path : test_support::NonRegularPaths()) {
    EXPECT_EQ(io.Read(path), nullptr) << path;
    EXPECT_EQ(root.Take(), (std::vector<Report>{{"LDFIO", 1, "Can't open LDF file '" + path + "' for read."}}));
  }
  const std::string link = test_support::LinkTo(DataPath("ldf_with_sporadic_frames.ldf"), "link.ldf");
  std::unique_ptr<CLINDescriptionFile> model(io.Read(link));
  EXPECT_NE(model, nullptr);
  EXPECT_TRUE(root.Take().empty());
}

// An LDF too large for the memory there is fails as a fatal parser error, and the reader is free
// for the next file.
TEST(LDFFileIo, FileTooLargeToHoldFailsAndLeavesTheReaderFree) {
  if (!test_support::kAddressSpaceLimitWorks) GTEST_SKIP() << "no address space ceiling under the sanitizers";
  const std::string path = test_support::ScratchPath("many_signals.ldf");
  {
    std::ofstream out(path, std::ios::binary);
    out << "LIN_description_file;\nLIN_protocol_version = \"2.1\";\nLIN_language_version = \"2.1\";\n"
           "LIN_speed = 19.2 kbps;\nNodes { Master: MA, 10 ms, 0 ms; Slaves: SL; }\nSignals {\n";
    for (int i = 0; i < 1000000; ++i) out << "  Signal" << i << ": 8, 0, MA, SL;\n";
    out << "}\n";
  }
  EXPECT_EXIT(
      {
        test_support::LimitAddressSpace(64 << 20);
        RecordingRoot root;
        CLDFFileIo io(root.get());
        const bool failed = io.Read(path) == nullptr &&
                            root.Take() == Errors({{5, "Fatal parser error: out of dynamic memory"}});
        std::unique_ptr<CLINDescriptionFile> next(io.Read(DataPath("ldf_with_sporadic_frames.ldf")));
        std::_Exit(failed && next != nullptr && root.Take().empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// The cancel check is asked before each block the reader takes from the file (8 KiB at most). A
// cancelled read reports once, hands out nothing, and the next read starts afresh.
TEST(LDFFileIo, CancelCheckEndsTheReadAtItsNextBlock) {
  std::ifstream source(LINSUITE_TESTDATA_DIR "/ldf/own/dalvent.ldf", std::ios::binary);
  const std::string ldf((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(ldf.empty());
  std::string padding;
  while (padding.size() < 32 * 1024) padding += "// " + std::string(76, '.') + "\n";
  const std::string path = test_support::ScratchPath("padded.ldf");
  std::ofstream(path, std::ios::binary) << padding << ldf << padding;
  const size_t blocks = (2 * padding.size() + ldf.size()) / 8192;

  RecordingRoot root;
  CLDFFileIo io(root.get());
  for (const size_t stop_at : {size_t{1}, size_t{5}, size_t{0}}) {
    SCOPED_TRACE(stop_at);
    size_t asked = 0;
    std::unique_ptr<CLINDescriptionFile> model(io.Read(path, [&] { return ++asked == stop_at; }));
    if (stop_at == 0) {
      EXPECT_NE(model, nullptr);
      EXPECT_GE(asked, blocks);
      EXPECT_TRUE(root.Take().empty());
      continue;
    }
    EXPECT_EQ(model, nullptr);
    EXPECT_EQ(asked, stop_at);
    EXPECT_EQ(root.Take(), Errors({{6, "Parse cancelled."}}));
  }
}

TEST(LDFFileIo, SporadicFrameFileFieldsAndLinks) {
  RecordingRoot root;
  CLDFFileIo io(root.get());
  std::unique_ptr<CLINDescriptionFile> model(io.Read(DataPath("ldf_with_sporadic_frames.ldf")));
  ASSERT_NE(model, nullptr);
  auto* sporadic = dynamic_cast<CLDFSporadicFrame*>(model->FindFrame("SF_REQ_POST_RUN"));
  ASSERT_NE(sporadic, nullptr);
  ASSERT_EQ(sporadic->GetFrames().size(), 1u);
  EXPECT_EQ(sporadic->GetFrames()[0]->GetName(), "REQ_POST_RUN");
  auto* attributes = dynamic_cast<CLDFNodeAttributesLIN21*>(
      dynamic_cast<CLDFSlaveNode*>(model->FindNode("SLAVE"))->GetNodeAttributes());
  ASSERT_NE(attributes, nullptr);
  EXPECT_EQ(attributes->GetProductId(), CLDFProductId(2, 0, 255));
  EXPECT_EQ(attributes->GetConfiguredNAD(), 0xD);
  EXPECT_EQ(attributes->GetResponseErrorSignal(), model->FindSignal("CYC_READ_STATUS_LIN_RESPONSE"));
  ASSERT_EQ(attributes->GetConfigurableFrames().size(), 1u);
  EXPECT_EQ(attributes->GetConfigurableFrames()[0]->GetFrame(), model->FindFrame("REQ_POST_RUN"));
  std::string text;
  CLDFSignal* duration = model->FindSignal("REQ_POST_RUN_DURATION");
  EXPECT_TRUE(duration->GetValueText(4094, text));
  EXPECT_EQ(text, "error");
  EXPECT_TRUE(duration->GetValueText(12, text));
  EXPECT_EQ(text, "12 s");
}

}  // namespace
