// Transport configuration strings: no crash; a parse changes only defined parameters, to valid
// values, and the values it leaves behind parse back to themselves.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "foundation/text.h"
#include "lin/transport/transport_config.h"

namespace {

// Four parameters with defaults; BreakMode is limited to two choices and two parameters to numeric
// ranges, so every accepted value can be checked and listed again.
class FuzzConfig : public CLINTransportConfig {
 public:
  explicit FuzzConfig(const std::string& type_name) : CLINTransportConfig(type_name) {
    DefineParameter("Port", kLINConfigKindFree, 1, "\\\\.\\COM1");
    DefineParameter("InitBaud", kLINConfigKindFree, 2, "19200");
    DefineParameter("BreakMode", kLINConfigKindChoice, 2, "TRB");
    DefineParameter("PowerPulse", kLINConfigKindFree, 4, "328");
  }
  bool GetChoices(const std::string& name, std::set<std::string>& choices) override {
    choices.clear();
    // Cleared first, so that for every name the set holds only what this call puts in.
    if (name != "BreakMode") return CLINTransportConfig::GetChoices(name, choices);
    choices = {"TRB", "COM"};
    return true;
  }
  bool Validate(const std::string& name, const std::string& value) override {
    uint32_t number = 0;
    // Bounds are inclusive: "19200" and "2400" pass, "1200" fails.
    if (name == "InitBaud") return ParseULong(value, &number, 0) && number >= 2400 && number <= 115200;
    if (name == "PowerPulse") return ParseULong(value, &number, 0) && number >= 1 && number <= 100000;
    return CLINTransportConfig::Validate(name, value);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string type_name;
  std::string parameters;
  // Text that does not split counts wholly as parameters, and type_name holds whatever
  // SplitConfigString left in it.
  if (!SplitConfigString(text, type_name, parameters)) parameters = text;

  FuzzConfig config(type_name);
  (void)config.ParseParameters(parameters);
  if (config.GetTypeName() != type_name) std::abort();

  std::set<std::string> names;
  config.GetParameterNames(names);
  // A parse may change values but must never add or drop a parameter.
  if (names != std::set<std::string>{"BreakMode", "InitBaud", "Port", "PowerPulse"}) std::abort();

  std::string listed;
  for (const std::string& name : names) {
    const std::string& value = config.GetParameter(name);
    if (!config.Validate(name, value)) std::abort();
    // A comma inside a value would split that value when `listed` is parsed again.
    if (value.find(',') != std::string::npos) std::abort();
    // For example "BreakMode=TRB,InitBaud=19200,Port=...,PowerPulse=328,", trailing comma
    // included, with names in set order.
    listed += name + "=" + value + ",";
  }
  FuzzConfig again(type_name);
  // Round trip: every stored value must parse back unchanged into a fresh config.
  if (!again.ParseParameters(listed)) std::abort();
  for (const std::string& name : names) {
    if (again.GetParameter(name) != config.GetParameter(name)) std::abort();
  }
  return 0;
}
