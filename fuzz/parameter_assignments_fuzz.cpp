// Device-parameter assignments from the command line and the .ini file: arbitrary text never
// crashes the parser, and whatever it stores passes the set's own validation.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bootloader/core/parameter_set.h"
#include "foundation/reporter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CZORParameterSet root(nullptr);
  root.DefineString("Key", "device key", 0, 1, "1-2-3-4-5-6-7-8");
  root.DefineNumber("Count", "a number", 0, 1, 3);
  root.DefineRangedNumber("Level", "a ranged number", 0, 1, -5, 5, 0);
  root.DefineTime("CallProcProcessTime", "a time", 0, 1, 100);
  root.DefineBool("Verify", "a flag", 1, true);
  root.DefineString("Mode", "one of a list", 0, 1, "fast");
  root.AddAllowedValue("Mode", "fast");
  root.AddAllowedValue("Mode", "slow");
  CZORParameterSet device(&root);
  COSAReporter sink("DPAR", static_cast<COSAReporter*>(nullptr));
  (void)device.ParseAssignments(std::string(reinterpret_cast<const char*>(data), size), &sink);
  std::vector<std::string> names;
  root.GetNames(names);
  for (const std::string& name : names) {
    if (device.Exists(name, false) && !root.ValidateValue(name, device.GetValue(name, ""))) std::abort();
  }
  (void)device.GetNumber("Count", 0);
  (void)device.GetBool("Verify", false);
  return 0;
}
