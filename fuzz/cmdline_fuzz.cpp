// The command-line parser on arguments cut from arbitrary bytes at NULs.
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/cmdline.h"
#include "foundation/reporter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The vector starts with one empty string that becomes argv[0], and each NUL byte starts a new
  // argument, so the bytes a, b, NUL, c give the two arguments ab and c.
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back() += static_cast<char>(data[i]);
    }
  }
  std::vector<const char*> argv;
  // argv points into the strings held by args, so args must not change while argv is in use.
  for (const std::string& a : args) argv.push_back(a.c_str());
  COSAReporter sink("CMDL", static_cast<COSAReporter*>(nullptr));
  COSACmdLineCommand top(nullptr);
  top.AddOption(new COSACmdLineOption("a"));
  top.AddOption(new COSACmdLineOption("b", "0"));
  COSACmdLineCommand sub(&top);
  sub.AddOption(new COSACmdLineOption("c", "x"));
  // The range comes from the input size and need not be ordered: size 7 gives 1 to 2, while size 5
  // gives 2 to 0.
  sub.SetArgumentRange(size % 3, size % 5);
  int index = 0;
  if (sub.Parse(static_cast<int>(argv.size()), argv.data(), &index, &sink)) {
    // After a successful parse, the index reported back must lie between 0 and the argument count.
    if (index < 0 || static_cast<size_t>(index) > argv.size()) __builtin_trap();
  }
  // Every argument goes through both assignment helpers whatever Parse returned; only a crash
  // counts, so their results are dropped.
  for (const std::string& a : args) {
    std::string name, value;
    uint32_t number = 0;
    (void)COSACmdLineCommand::SplitAssignment(a, name, value);
    (void)COSACmdLineCommand::ParseNumberAssignment(a, name, number);
  }
  return 0;
}
