/*
 * Holds the process-wide VornixGlobalSettings and fills it from an .ini profile. ReadIniFile loads
 * the file and rebuilds or extends the product map from its ProductMap section. It then validates
 * and stores each key of the Global section, stopping at the first bad value with a console error.
 * Missing or empty keys leave the current settings untouched. The Apply functions split
 * "::"-separated parameter strings and hand each entry's assignments to the parameter set of a
 * device type or of the device at a NAD.
 */
#include "apps/vornix/global_settings.h"

#include "bootloader/core/device_info.h"
#include "bootloader/core/device_registry.h"
#include "bootloader/core/parameter_set.h"
#include "bootloader/core/product_map.h"
#include "bootloader/core/zor_device.h"
#include "bootloader/interface/zor_interface.h"
#include "foundation/console.h"
#include "foundation/file.h"
#include "foundation/reporter.h"
#include "foundation/text.h"
#include "platform/profile.h"

// This single instance is read by the console callbacks and the dispatcher; ResetGlobalSettings
// restores every field to its default.
VornixGlobalSettings GlobalSettings;

void ResetGlobalSettings() { GlobalSettings = VornixGlobalSettings(); }

uint32_t ParseEnterMethod(const std::string& text) {
  // Methods are numbered from 1 in list order, e.g. "V2" is 4 and "V1.1_SINGLE" is 7; 0 means
  // unknown, and matching is exact and case-sensitive.
  static const char* const kMethods[] = {"V1", "V1_REENT", "V1_SINGLE", "V2", "V1.1", "V1.1_REENT", "V1.1_SINGLE"};
  for (uint32_t i = 0; i < std::size(kMethods); ++i) {
    if (text == kMethods[i]) return i + 1;
  }
  return 0;
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Strips the C-locale whitespace characters from both ends; an all-blank text becomes empty.
std::string Trimmed(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// Profile values are read into a buffer that starts at 128 bytes and doubles up to this size; a
// value that does not fit with room for its terminators counts as missing.
constexpr size_t kProfileBufferLimit = 131072;

}  // namespace

bool ParseProductMapKey(const std::string& key, uint16_t& supplier, uint16_t& function, uint8_t& variant) {
  const size_t first = key.find(',');
  // The key must have exactly three comma-separated fields, and neither of the first two may be
  // empty; e.g. " 0x12, 0x34 ,1" yields supplier 0x12, function 0x34, variant 1.
  if (first == std::string::npos || first < 1) return false;
  const std::string rest = key.substr(first + 1);
  const size_t second = rest.find(',');
  if (second == std::string::npos || second < 1) return false;
  const std::string last = rest.substr(second + 1);
  if (last.find(',') != std::string::npos) return false;
  uint32_t values[3] = {};
  const std::string fields[3] = {Trimmed(key.substr(0, first)), Trimmed(rest.substr(0, second)), Trimmed(last)};
  for (int i = 0; i < 3; ++i) {
    // Each trimmed field is parsed in automatic base; any failure rejects the whole key and leaves
    // the outputs unchanged, since they are assigned only after all three parse.
    if (!ParseULong(fields[i], &values[i], 0)) return false;
  }
  supplier = static_cast<uint16_t>(values[0]);
  function = static_cast<uint16_t>(values[1]);
  variant = static_cast<uint8_t>(values[2]);
  return true;
}

uint32_t GetProfileString(const std::string& section, const std::string& key, const std::string& default_text,
                          std::string& out, const platform::Profile& profile) {
  // out is cleared first, so an oversize value returns 0 with out empty, the same as a missing key
  // with an empty default.
  out.clear();
  std::string value;
  if (!profile.GetString(section, key, &value)) value = default_text;
  // A value of kProfileBufferLimit - 2 bytes or more counts as missing.
  if (value.size() >= kProfileBufferLimit - 2) return 0;
  out = value;
  return static_cast<uint32_t>(out.size());
}

uint32_t GetProfileSectionKeys(const std::string& section, std::vector<std::string>& out,
                               const platform::Profile& profile) {
  uint32_t count = 0;
  // Appends to out without clearing it and returns only the number of keys added.
  for (const std::string& key : profile.GetKeys(section)) {
    out.push_back(key);
    ++count;
  }
  return count;
}

namespace {

// One .ini key of the section "Global"; false when it is missing or empty.
bool GlobalValue(const platform::Profile& ini, const char* key, std::string& value) {
  // An empty value is treated exactly like a missing key, so "Key=" keeps the current setting.
  return GetProfileString("Global", key, "", value, ini) != 0;
}

bool ReadYesNo(const platform::Profile& ini, const char* key, bool& flag) {
  std::string value;
  // An absent key is success and leaves flag as it was; only the exact lowercase words yes and no
  // are accepted.
  if (!GlobalValue(ini, key, value)) return true;
  if (value == "yes") {
    flag = true;
  } else if (value == "no") {
    flag = false;
  } else {
    ConsolePrintf("ERROR: Unknown parameter '%s' to %s option specified in config file '%s'.\n", value.c_str(), key,
                  GlobalSettings.iniPath.c_str());
    return false;
  }
  return true;
}

// A signed number in automatic base within [minimum, maximum]; `what` names the value in the
// range message ("NAD", "Count", ...).
bool ReadRangedNumber(const platform::Profile& ini, const char* key, const char* what, int32_t minimum,
                      int32_t maximum, int32_t& number) {
  std::string value;
  if (!GlobalValue(ini, key, value)) return true;
  const char* path = GlobalSettings.iniPath.c_str();
  // The parse uses automatic base, followed by an inclusive range check; callers copy number into
  // the settings only when true is returned.
  if (!ParseLong(value, &number, 0)) {
    ConsolePrintf("ERROR: Invalid parameter '%s' to %s option specified in config file '%s'.\n", value.c_str(), key,
                  path);
    return false;
  }
  if (number < minimum || number > maximum) {
    ConsolePrintf("ERROR: %s in parameter '%s' to %s option specified in config file '%s' is out of range.\n", what,
                  value.c_str(), key, path);
    return false;
  }
  return true;
}

bool ReadBaud(const platform::Profile& ini, const char* key, uint32_t& baud) {
  std::string value;
  if (!GlobalValue(ini, key, value)) return true;
  // Any value ParseULong accepts becomes the baud rate; there is no range check.
  if (!ParseULong(value, &baud, 0)) {
    ConsolePrintf("ERROR: Invalid parameter '%s' to %s option specified in config file '%s'.\n", value.c_str(), key,
                  GlobalSettings.iniPath.c_str());
    return false;
  }
  return true;
}

bool ReadProductMap(const platform::Profile& ini) {
  const std::string& path = GlobalSettings.iniPath;
  bool append = false;
  std::string mode;
  // AppendProductMap defaults to no: a non-empty ProductMap section then replaces the existing
  // map, while an empty section leaves it as it was.
  if (GlobalValue(ini, "AppendProductMap", mode)) {
    if (mode == "yes") {
      append = true;
    } else if (mode != "no") {
      ConsolePrintf("ERROR: Unknown parameter '%s' to AppendProductMap option specified in config file '%s'.\n",
                    mode.c_str(), path.c_str());
      return false;
    }
  }
  std::vector<std::string> keys;
  GetProfileSectionKeys("ProductMap", keys, ini);
  if (!keys.empty() && !append) ClearProductMap();
  for (const std::string& key : keys) {
    std::string type_name;
    GetProfileString("ProductMap", key, "", type_name, ini);
    uint16_t supplier = 0;
    uint16_t function = 0;
    uint8_t variant = 0;
    // Entries before a bad one stay added, and a map that was cleared stays cleared.
    if (!ParseProductMapKey(key, supplier, function, variant)) {
      ConsolePrintf("ERROR: Invalid product mapping key '%s' in config file '%s'.\n", key.c_str(), path.c_str());
      return false;
    }
    CZORDeviceInfo* info = FindDeviceInfo(type_name);
    if (info == nullptr) {
      ConsolePrintf(
          "ERROR: Product mapping key 0x%04x:0x%04x:0x%02x: in config file '%s' refers to an unknown device type "
          "'%s'.\n",
          supplier, function, variant, path.c_str(), type_name.c_str());
      return false;
    }
    // Each mapping matches any serial number.
    AddProductMapEntry(info, supplier, function, variant, kZORAnySerial);
  }
  return true;
}

}  // namespace

bool ReadIniFile(bool optional) {
  const std::string& path = GlobalSettings.iniPath;
  // Reports the path as missing; it is also used when the file exists but cannot be loaded.
  const auto refuse = [&] {
    ConsolePrintf("ERROR: Specified .ini file '%s' does not exist.\n", path.c_str());
    return false;
  };
  if (!IsReadableFile(path)) return optional || refuse();  // optional: the defaults stay
  ConsolePrintf("* Using .ini file: '%s'\n", path.c_str());
  // A file too large to hold would read as one without keys: refuse it instead.
  platform::Profile ini;
  if (!platform::Profile::Load(path, &ini)) return refuse();
  // The product map is read before the Global keys, so a product map error leaves every Global
  // setting unchanged.
  if (!ReadProductMap(ini)) return false;

  std::string value;
  if (GlobalValue(ini, "LINConfig", value)) GlobalSettings.linConfig = value;
  if (GlobalValue(ini, "DeviceParam", value)) GlobalSettings.deviceParam = value;
  if (GlobalValue(ini, "NADParam", value)) GlobalSettings.nadParam = value;
  // An unknown method name is an error, not a fallback to the current method.
  if (GlobalValue(ini, "EnterMethod", value)) {
    const uint32_t method = ParseEnterMethod(value);
    if (method == 0) {
      ConsolePrintf("ERROR: Unknown enter method '%s' specified in config file '%s'.\n", value.c_str(), path.c_str());
      return false;
    }
    GlobalSettings.enterMethod = method;
  }
  int32_t number = 0;
  // This presence check guards the assignment, because ReadRangedNumber returns true for a missing
  // key without setting number.
  if (GlobalValue(ini, "EnterCount", value)) {
    if (!ReadRangedNumber(ini, "EnterCount", "Count", 1, 100000, number)) return false;
    GlobalSettings.enterCount = static_cast<uint32_t>(number);
  }
  // Stops at the first invalid flag, so the flags after it in this chain are not read.
  if (!ReadYesNo(ini, "UseHighSpeed", GlobalSettings.useHighSpeed) ||
      !ReadYesNo(ini, "ForceBroadcastDev", GlobalSettings.forceBroadcastDevice) ||
      !ReadYesNo(ini, "FindAll", GlobalSettings.findAll)) {
    return false;
  }
  if (GlobalValue(ini, "FirstNAD", value)) {
    if (!ReadRangedNumber(ini, "FirstNAD", "NAD", 0, 255, number)) return false;
    GlobalSettings.firstNad = static_cast<uint16_t>(number);
  }
  if (GlobalValue(ini, "LastNAD", value)) {
    if (!ReadRangedNumber(ini, "LastNAD", "NAD", 0, 255, number)) return false;
    GlobalSettings.lastNad = static_cast<uint16_t>(number);
  }
  if (!ReadBaud(ini, "LowSpeedBaud", GlobalSettings.lowSpeedBaud) ||
      !ReadBaud(ini, "HighSpeedBaud", GlobalSettings.highSpeedBaud)) {
    return false;
  }
  if (GlobalValue(ini, "AASID", value)) {
    if (!ReadRangedNumber(ini, "AASID", "SID", 0, 255, number)) return false;
    GlobalSettings.aaSid = static_cast<uint8_t>(number);
  }
  if (GlobalValue(ini, "AAMethodID", value)) {
    if (!ReadRangedNumber(ini, "AAMethodID", "MethodID", 0, 255, number)) return false;
    GlobalSettings.aaMethodId = static_cast<uint8_t>(number);
  }
  if (GlobalValue(ini, "ForceDevType", value)) GlobalSettings.forcedDeviceType = value;
  // NoPowerPulse is read last, and its result is the function's result.
  return ReadYesNo(ini, "NoPowerPulse", GlobalSettings.noPowerPulse);
}

namespace {

// Cuts the next "::"-separated entry off the text and splits it at its first ":". False for an
// empty entry or one without ":".
bool NextParameterEntry(std::string& rest, std::string& selector, std::string& assignments) {
  // E.g. "A:x=1::B:y=2" yields selector A and assignments x=1, leaving "B:y=2"; without "::" the
  // whole rest is the entry and rest becomes empty.
  const size_t end = rest.find("::");
  const std::string entry = rest.substr(0, end);
  rest = end == std::string::npos ? std::string() : rest.substr(end + 2);
  const size_t colon = entry.find(':');
  // A trailing "::" leaves rest empty and ends the caller's loop, but a leading or doubled "::"
  // gives an empty entry and fails.
  if (entry.empty() || colon == std::string::npos) return false;
  selector = entry.substr(0, colon);
  assignments = entry.substr(colon + 1);
  return true;
}

}  // namespace

bool ApplyDeviceTypeParameters(const std::string& text, CZORInterface* zor_interface, COSAReporter* parent) {
  static_cast<void>(zor_interface);
  COSAReporter reporter("DPAR", parent);
  ConsoleWrite("\n");
  std::string rest = text;
  while (!rest.empty()) {
    std::string type_name;
    std::string assignments;
    // A malformed entry fails without a console message, after earlier entries have already
    // changed their parameter sets.
    if (!NextParameterEntry(rest, type_name, assignments)) return false;
    CZORDeviceInfo* info = FindDeviceInfo(type_name);
    CZORParameterSet* set = info != nullptr ? info->GetParameters() : nullptr;
    // The assignments are echoed through MaskParameterAssignments before any check, with a null
    // set when the type or its parameters are unknown.
    ConsolePrintf("  > Device '%s' : '%s'\n", type_name.c_str(), MaskParameterAssignments(set, assignments).c_str());
    if (info == nullptr) {
      ConsolePrintf("ERROR: No device of type '%s' found. Can't change device parameter.\n", type_name.c_str());
      return false;
    }
    if (set == nullptr) {
      ConsolePrintf("ERROR: Device of type '%s' does not exposes any parameter to be changed.\n", type_name.c_str());
      return false;
    }
    // Each entry is applied as soon as it parses, so a later failure does not undo the changes of
    // earlier types.
    if (!set->ParseAssignments(assignments, &reporter)) {
      ConsolePrintf("ERROR: Device of type '%s' did not accept parameter string.\n", type_name.c_str());
      return false;
    }
  }
  return true;
}

bool ApplyNADParameters(const std::string& text, CZORInterface* zor_interface, COSAReporter* parent) {
  COSAReporter reporter("DPAR", parent);
  ConsoleWrite("\n");
  std::string rest = text;
  while (!rest.empty()) {
    std::string selector;
    std::string assignments;
    if (!NextParameterEntry(rest, selector, assignments)) return false;
    uint32_t number = 0;
    // The selector is a NAD in automatic base, e.g. "0x10:" and "16:" select the same device.
    if (!ParseULong(selector, &number, 0)) {
      ConsoleWrite("ERROR: Invalid NAD number in device parameter option.\n");
      return false;
    }
    if (number > 0xFF) {
      ConsoleWrite("ERROR: NAD number out of range in device parameter option.\n");
      return false;
    }
    const auto nad = static_cast<uint16_t>(number);
    // Without an interface every NAD reads as having no device, so the first entry fails.
    ZORDevice* device = zor_interface != nullptr ? zor_interface->GetDevice(nad) : nullptr;
    CZORParameterSet* set = device != nullptr ? device->GetParameters() : nullptr;
    ConsolePrintf("  > NAD 0x%02x : '%s'\n", nad, MaskParameterAssignments(set, assignments).c_str());
    if (device == nullptr) {
      ConsolePrintf("ERROR: No device at NAD 0x%02x. Can't change device parameter.\n", nad);
      return false;
    }
    if (set == nullptr) {
      ConsolePrintf("ERROR: Device at NAD 0x%02x does not exposes any parameter to be changed.\n", nad);
      return false;
    }
    // As with device types, accepted entries stay applied when a later one fails.
    if (!set->ParseAssignments(assignments, &reporter)) {
      ConsolePrintf("ERROR: Device at NAD 0x%02x did not accept parameter string.\n", nad);
      return false;
    }
  }
  return true;
}
