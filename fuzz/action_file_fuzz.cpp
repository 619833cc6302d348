// An action file's text from arbitrary bytes: tokenised and built into an action list under a
// file's global options, as a source action does.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "apps/vornix/cmd_action.h"
#include "foundation/reporter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args = TokenizeActionFile(content);
  for (const std::string& token : args) {
    if (token.empty()) __builtin_trap();  // empty tokens are dropped
  }
  args.insert(args.begin(), "actions.txt");
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  COSAReporter sink("MAIN", static_cast<COSAReporter*>(nullptr));
  std::unique_ptr<CZORCmdAction> options;
  int next = 0;
  const int argc = static_cast<int>(argv.size());
  if (ParseGlobalOptions(&sink, argc, argv.data(), next, nullptr, options)) {
    if (next < 1 || next > argc) __builtin_trap();
    ZORCmdActionList list;
    if (BuildActionList(&sink, next, argc, argv.data(), options.get(), list)) {
      for (const auto& action : list) {
        if (!action->valid || action->parent != options.get()) __builtin_trap();
      }
    }
  }
  return 0;
}
