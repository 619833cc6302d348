// Running Vornix from a test: argv in, console text and exit code out; files in the process's
// scratch folder; a recorder of the reports an action raises.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "apps/vornix/usage.h"
#include "apps/vornix/vornix.h"
#include "foundation/console.h"
#include "tests/support/scratch_dir.h"

namespace vornix_test {

struct RunResult {
  int code = 0;
  std::string out;
  // The output behind the banner (every run prints it first).
  std::string AfterBanner() const {
    const std::string banner = VornixBannerText();
    return out.compare(0, banner.size(), banner) == 0 ? out.substr(banner.size()) : "<no banner>" + out;
  }
};

inline RunResult RunVornix(const std::vector<std::string>& args) {
  std::vector<std::string> copy = {"vornix"};
  copy.insert(copy.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : copy) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ConsoleCapture capture;
  RunResult result;
  result.code = VornixMain(static_cast<int>(copy.size()), argv.data());
  result.out = capture.Text();
  return result;
}

// A file of the current test in the process's scratch folder; named after the test as well, so
// the tests of one process never share a file.
inline std::string TestFile(const std::string& name, const std::string& content) {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string file = std::string(info->test_suite_name()) + "_" + info->name() + "_" + name;
  for (char& c : file) {
    if (c == '/') c = '_';
  }
  const std::string path = test_support::ScratchPath(file);
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

}  // namespace vornix_test
