// Every schedule table of every LDF of the test data, run by Dalvent on the simulated bus against
// the slaves built from that file: a run that succeeds, a failed run (-5) where no slave answers,
// or the library's report and the program's -3 / -4 line; never a crash or a hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "lin/ldf/ldf_frame.h"
#include "tests/apps/dalvent/dalvent_support.h"

namespace {

using dalvent_test::DalventBusTest;
using dalvent_test::Outcome;
using dalvent_test::RunDalvent;

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::vector<std::string> CorpusFiles() {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(LINSUITE_SHARED_LDF_DIR)) {
    if (entry.is_regular_file() && entry.path().extension() == ".ldf") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> TablesOf(const std::string& path) {
  std::vector<std::string> names;
  COSAReporter quiet("TEST", nullptr);
  CLDFFileIo file_io(&quiet);
  CLINDescriptionFile* ldf = file_io.Read(path);
  if (ldf == nullptr) return names;
  for (const auto& [name, table] : ldf->GetScheduleTables()) names.push_back(name);
  CLDFFileIo::Delete(ldf);
  return names;
}

TEST_F(DalventBusTest, EveryTableOfEveryCorpusFileRunsOrIsRefusedCleanly) {
  const std::vector<std::string> files = CorpusFiles();
  ASSERT_GE(files.size(), 12u);
  size_t succeeded = 0;
  for (const std::string& path : files) {
    UseLdfFile(path);
    const std::vector<std::string> tables = TablesOf(path);
    for (const std::string& table : tables) {
      SCOPED_TRACE(path + " " + table);
      bus_.ClearFrames();
      const Outcome outcome = RunDalvent({"--quiet", kPort, path, table});
      switch (outcome.code) {
        case 0:
          ++succeeded;
          EXPECT_TRUE(EndsWith(outcome.text, "\n* Processing transport sequence...\n\n* Done.\n")) << outcome.text;
          break;
        case -5:
          EXPECT_NE(outcome.text.find("\n  > Processing FAILED with status TSS_"), std::string::npos) << outcome.text;
          EXPECT_TRUE(EndsWith(outcome.text, "\n* Done.\n")) << outcome.text;
          break;
        case -4:
          EXPECT_NE(outcome.text.find("\nERROR LM#"), std::string::npos) << outcome.text;
          EXPECT_TRUE(EndsWith(outcome.text, "'\nERROR: Can't construct transport sequence.\n")) << outcome.text;
          EXPECT_TRUE(bus_.Frames().empty());
          break;
        default:
          ADD_FAILURE() << "exit code " << outcome.code << "\n" << outcome.text;
      }
    }
    if (tables.empty()) {
      // A file the reader refuses (or one without tables) ends with the reader's report and -3.
      const Outcome outcome = RunDalvent({"--quiet", kPort, path, "AnyTable"});
      EXPECT_EQ(outcome.code, -3) << path;
      EXPECT_NE(outcome.text.find("\nERROR LDFP#"), std::string::npos) << outcome.text;
      EXPECT_TRUE(EndsWith(outcome.text, "'\nERROR: Creating LDF file representation failed.\n")) << outcome.text;
    }
  }
  EXPECT_GT(succeeded, 0u);
}

}  // namespace
