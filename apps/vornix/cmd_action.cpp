/*
 * Turns an argument vector into parsed action objects: first a global-options action, then one
 * action per action word, each built and checked by its subclass constructor. Every constructor
 * registers its option names and defaults, then calls Parse, then runs shared range checks that
 * clear `valid`. CreateAction finds the constructor through the kActionWords table.
 * BuildActionList repeats CreateAction until the vector is used up, with every action sharing one
 * parent. An action file is cut into NUL-ended tokens by ActionFileTokens, and those tokens are
 * fed through the same parsers behind the file name.
 */
#include "apps/vornix/cmd_action.h"

#include <cstring>
#include <new>
#include <string_view>

#include "bootloader/core/device_constants.h"
#include "foundation/file.h"
#include "foundation/text.h"

namespace {

// Returned by reference when no value, default or argument exists, so it needs static storage that
// outlives every caller.
const std::string kEmpty;

// Any word starting with "--" counts as an option, "--" alone included; its empty name is then
// unknown.
bool StartsWithDashes(const char* text) { return std::strncmp(text, "--", 2) == 0; }

// ASCII-only folding that does not depend on the locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// An action word is echoed in messages up to this length: a file of one endless token must not
// come back whole on the console.
constexpr size_t kEchoedWordLength = 64;

// A 70-character word comes back as its first 64 characters plus "...", so 67 characters.
std::string EchoedWord(const std::string& word) {
  return word.size() <= kEchoedWordLength ? word : word.substr(0, kEchoedWordLength) + "...";
}

// Also the upper bound for the autoaddr SID and method ID; each bound is inclusive.
constexpr uint32_t kMaxNad = 255;
constexpr uint32_t kMinBaud = 300;
constexpr uint32_t kMaxBaud = 124100;

}  // namespace

// `valid` stays false until a subclass constructor's Parse succeeds.
CZORCmdAction::CZORCmdAction(int32_t action_type, const std::string& action_target, CZORCmdAction* parent_action,
                             COSAReporter* reporter)
    : COSAReporter("CMDL", reporter), type(action_type), target(action_target), parent(parent_action) {}

CZORCmdAction::~CZORCmdAction() = default;

// Registering a name again overwrites its default and its kind.
void CZORCmdAction::AddFlagOption(const std::string& name) {
  optionDefaults[name] = "";
  optionTakesArgument[name] = false;
}

void CZORCmdAction::AddOption(const std::string& name, const std::string& default_text) {
  optionDefaults[name] = default_text;
  optionTakesArgument[name] = true;
}

// Reads options until the first word not starting with "--", then takes up to n words as
// positional arguments and stops. Later words are left for the next action, so options after the
// positionals are not this action's. Example with n=1 and "--nad 5 a.hex prog": nad=5, argument
// "a.hex", index left on "prog". Running out of words before n positionals updates index but
// returns false.
bool CZORCmdAction::Parse(int n, int& index, int argc, ZORArgv argv) {
  int i = index;
  int taken = 0;
  valid = false;
  while (i < argc) {
    if (!StartsWithDashes(argv[i])) {
      while (taken < n && i < argc) {
        arguments.emplace_back(argv[i]);
        ++taken;
        ++i;
      }
      break;
    }
    // Strips the two dashes; the name must have been registered by AddOption or AddFlagOption.
    const std::string name = argv[i] + 2;
    if (optionDefaults.count(name) == 0) {
      ReportError(0, "Unknown option '--%s'", name.c_str());
      return false;
    }
    std::string value;
    int step = 1;
    // A value may not itself start with "--", so such a value cannot be passed; a flag never
    // consumes the next word.
    if (optionTakesArgument[name]) {
      if (i + 1 >= argc || StartsWithDashes(argv[i + 1])) {
        ReportError(0, "Option '--%s' requires an argument", name.c_str());
        return false;
      }
      value = argv[i + 1];
      step = 2;
    }
    // Duplicates are only refused within this action; the same option given on a parent is allowed
    // and is shadowed by this one.
    if (givenOptions.count(name) != 0) {
      ReportError(0, "Option '--%s' specified multiple times in the same context.", name.c_str());
      return false;
    }
    givenOptions[name] = value;
    i += step;
  }
  index = i;
  valid = taken == n;
  return valid;
}

// Without inherit only this action is checked; with inherit the whole parent chain up to the root.
bool CZORCmdAction::IsOptionGiven(const std::string& name, bool inherit) const {
  for (const CZORCmdAction* action = this; action != nullptr; action = inherit ? action->parent : nullptr) {
    if (action->givenOptions.count(name) != 0) return true;
  }
  return false;
}

// Given values anywhere up the chain win over defaults, so a parent's given value beats this
// action's own registered default.
const std::string& CZORCmdAction::GetOptionValue(const std::string& name, bool inherit) const {
  for (const CZORCmdAction* action = this; action != nullptr; action = inherit ? action->parent : nullptr) {
    const auto it = action->givenOptions.find(name);
    if (it != action->givenOptions.end()) return it->second;
  }
  return GetOptionDefault(name, inherit);
}

// The nearest action in the chain that registered the name supplies the default, even when its
// default is "".
const std::string& CZORCmdAction::GetOptionDefault(const std::string& name, bool inherit) const {
  for (const CZORCmdAction* action = this; action != nullptr; action = inherit ? action->parent : nullptr) {
    const auto it = action->optionDefaults.find(name);
    if (it != action->optionDefaults.end()) return it->second;
  }
  return kEmpty;
}

// A flag option's value is "", which ParseUInt reports as an error.
bool CZORCmdAction::GetOptionUInt(const std::string& name, uint32_t* out, bool inherit) {
  return ParseUInt(GetOptionValue(name, inherit), out);
}

bool CZORCmdAction::GetOptionUIntList(const std::string& name, std::vector<uint32_t>* out, bool inherit) {
  return ParseUIntList(GetOptionValue(name, inherit), out);
}

// An index past the parsed arguments yields "", not an error.
const std::string& CZORCmdAction::GetArgument(size_t i) const { return i < arguments.size() ? arguments[i] : kEmpty; }

bool CZORCmdAction::GetArgumentUInt(size_t i, uint32_t* out) { return ParseUInt(GetArgument(i), out); }

bool CZORCmdAction::GetArgumentUIntList(size_t i, std::vector<uint32_t>* out) {
  return ParseUIntList(GetArgument(i), out);
}

// Base 0 lets ParseULong pick the base from the text. A null out only validates.
bool CZORCmdAction::ParseUInt(const std::string& text, uint32_t* out) {
  if (text.empty()) {
    ReportError(0, "Empty value can't be converted to an integer.");
    return false;
  }
  uint32_t value = 0;
  if (!ParseULong(text, &value, 0)) {
    ReportError(0, "Value '%s' can't be converted to an integer.", text.c_str());
    return false;
  }
  if (out != nullptr) *out = value;
  return true;
}

// Example: "1,2," gives [1,2]; "1,,2" and ",1" fail on the empty piece. On failure the list holds
// the values converted before it.
bool CZORCmdAction::ParseUIntList(const std::string& text, std::vector<uint32_t>* out) {
  std::vector<uint32_t> scratch;
  std::vector<uint32_t>& list = out != nullptr ? *out : scratch;
  list.clear();
  std::string rest = text;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string piece = rest.substr(0, comma);
    rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
    uint32_t value = 0;
    if (!ParseUInt(piece, &value)) return false;
    list.push_back(value);
  }
  return true;
}

// Also rechecks a nad inherited from a parent, so every child repeats the parent's error.
void CZORCmdAction::CheckNad() {
  if (!IsOptionGiven("nad", true)) return;
  uint32_t nad = 0;
  if (!GetOptionUInt("nad", &nad, true)) {
    valid = false;
  } else if (nad > kMaxNad) {
    ReportError(0, "NAD number in --%s option out of range.", "nad");
    valid = false;
  }
}

void CZORCmdAction::CheckNumberOption(const std::string& name) {
  if (IsOptionGiven(name, true) && !GetOptionUInt(name, nullptr, true)) valid = false;
}

// Each of the two values is range-checked on its own; "1,125" passes, "1" fails the count test.
void CZORCmdAction::CheckNadRange() {
  if (!IsOptionGiven("nad-range", true)) return;
  std::vector<uint32_t> range;
  if (!GetOptionUIntList("nad-range", &range, true)) {
    valid = false;
    return;
  }
  if (range.size() != 2) {
    ReportError(0, "Option --%s needs exactly two comma separated values.", "nad-range");
    valid = false;
    return;
  }
  if (range[0] > kMaxNad) {
    ReportError(0, "Start NAD number in --%s option out of range.", "nad-range");
    valid = false;
  }
  if (range[1] > kMaxNad) {
    ReportError(0, "End NAD number in --%s option out of range.", "nad-range");
    valid = false;
  }
}

// ---- Global options ------------------------------------------------------------------------------

CZORCmdAction_GlobalOpts::CZORCmdAction_GlobalOpts(const std::string& action_target, int& index, int argc,
                                                   ZORArgv argv, CZORCmdAction* parent_action, COSAReporter* reporter)
    : CZORCmdAction(ZOR_CAT_GLOBAL_OPTS, action_target, parent_action, reporter) {
  // Only a root global-options action accepts the full option set; an action file's global options
  // have the source action as parent and take only these four.
  const bool top = parent_action == nullptr;
  AddOption("nad", "");
  AddOption("start-page", "");
  AddOption("page-count", "");
  AddOption("file-format", "hex");
  if (top) {
    AddFlagOption("help");
    AddFlagOption("find-all");
    AddOption("nad-range", "");
    AddFlagOption("low-speed");
    AddFlagOption("high-speed");
    AddOption("low-speed-baud", "19200");
    AddOption("high-speed-baud", "57600");
    AddFlagOption("log");
    AddFlagOption("dump");
    AddFlagOption("full-dump");
    AddFlagOption("full-lin-config");
    AddFlagOption("re-enter");
    AddOption("enter-method", "V2");
    AddOption("enter-count", "5");
    AddOption("nad-param", "");
    AddOption("device-param", "");
    AddFlagOption("force-bcast-dev");
    AddOption("ini-file", "");
    AddOption("aa-sid", "");
    AddOption("aa-method-id", "");
    AddOption("force-dev-type", "");
    AddFlagOption("no-power-pulse");
  }
  // Zero positionals, so parsing stops at the first action word and index points at it.
  if (!Parse(0, index, argc, argv)) return;
  CheckNad();
  CheckNumberOption("start-page");
  CheckNumberOption("page-count");
  // The remaining checks cover options only a root action registers.
  if (!top) return;
  CheckNadRange();
  const struct {
    const char* name;
    const char* message;
  } bauds[] = {{"high-speed-baud", "High speed baudrate option out of range."},
               {"low-speed-baud", "Low speed baudrate option out of range."}};
  // Each baud bound is inclusive: 300 and 124100 pass, 299 fails.
  for (const auto& baud : bauds) {
    if (!IsOptionGiven(baud.name, true)) continue;
    uint32_t value = 0;
    if (!GetOptionUInt(baud.name, &value, true)) {
      valid = false;
    } else if (value < kMinBaud || value > kMaxBaud) {
      ReportError(0, "%s", baud.message);
      valid = false;
    }
  }
  // Both flags have defaults, so only their presence is compared.
  if (IsOptionGiven("high-speed", true) && IsOptionGiven("low-speed", true)) {
    ReportError(0, "Options --%s and --%s are mutualy exclusive.", "high-speed", "low-speed");
    valid = false;
  }
}

// ---- Action types --------------------------------------------------------------------------------

CZORCmdAction_Nop::CZORCmdAction_Nop(const std::string& action_target, int& index, int argc, ZORArgv argv,
                                     CZORCmdAction* parent_action, COSAReporter* reporter)
    : CZORCmdAction(ZOR_CAT_NOP, action_target, parent_action, reporter) {
  // No options are registered, so any "--" word after "nop" fails as unknown.
  Parse(0, index, argc, argv);
}

CZORCmdAction_Find::CZORCmdAction_Find(const std::string& action_target, int& index, int argc, ZORArgv argv,
                                       CZORCmdAction* parent_action, COSAReporter* reporter)
    : CZORCmdAction(ZOR_CAT_FIND, action_target, parent_action, reporter) {
  Parse(0, index, argc, argv);
}

CZORCmdAction_Source::CZORCmdAction_Source(const std::string& action_target, int& index, int argc, ZORArgv argv,
                                           CZORCmdAction* parent_action, COSAReporter* reporter)
    : CZORCmdAction(ZOR_CAT_SOURCE, action_target, parent_action, reporter) {
  // The one positional is the file name that GetFileName returns.
  AddOption("nad", "");
  if (!Parse(1, index, argc, argv)) return;
  CheckNad();
}

CZORCmdAction_Sleep::CZORCmdAction_Sleep(const std::string& action_target, int& index, int argc, ZORArgv argv,
                                         CZORCmdAction* parent_action, COSAReporter* reporter)
    : CZORCmdAction(ZOR_CAT_SLEEP, action_target, parent_action, reporter) {
  // The sleep argument must convert to a number; a null out means the value is only validated
  // here.
  if (!Parse(1, index, argc, argv)) return;
  if (!GetArgumentUInt(0, nullptr)) valid = false;
}

CZORCmdAction_AutoAddr::CZORCmdAction_AutoAddr(const std::string& action_target, int& index, int argc, ZORArgv argv,
                                               CZORCmdAction* parent_action, COSAReporter* reporter)
    : CZORCmdAction(ZOR_CAT_AUTOADDR, action_target, parent_action, reporter) {
  AddOption("nad-range", "");
  // The default key is not parsed here, because the check below runs only for a given key.
  AddOption("key", kZORDefaultDeviceKeyText);
  AddOption("aa-sid", "");
  AddOption("aa-method-id", "");
  if (!Parse(0, index, argc, argv)) return;
  if (IsOptionGiven("key", true)) {
    const std::string& key = GetOptionValue("key", true);
    std::vector<uint32_t> bytes;
    if (key.empty()) {
      ReportError(0, "Missing value for key in --%s option.", "key");
      valid = false;
    } else if (!SplitToULongList(key, "-", bytes, 0, kTrimLeading | kTrimTrailing, true) || bytes.size() != 8) {
      ReportError(0, "Parsing key failed in --%s option.", "key");
      valid = false;
    }
  }
  CheckNadRange();
  // Both ids share the 0..255 bound of a NAD.
  const struct {
    const char* name;
    const char* message;
  } ids[] = {{"aa-sid", "SID"}, {"aa-method-id", "Method ID"}};
  for (const auto& id : ids) {
    if (!IsOptionGiven(id.name, true)) continue;
    uint32_t value = 0;
    if (!GetOptionUInt(id.name, &value, true)) {
      valid = false;
    } else if (value > kMaxNad) {
      ReportError(0, "%s in --%s option out of range.", id.message, id.name);
      valid = false;
    }
  }
}

// The two flags are set before parsing, so they hold even for an action that then fails. Only a
// Parse failure returns false; a failed option check clears `valid` but still returns true, so
// callers still run their data checks.
bool CZORCmdAction::SetUpSectionAction(unsigned options, int positional, int& index, int argc, ZORArgv argv) {
  needsDevice = true;
  reEnterCapable = true;
  AddOption("nad", "");
  if ((options & kStartPage) != 0) AddOption("start-page", "");
  if ((options & kPageCount) != 0) AddOption("page-count", "");
  if ((options & kNoErase) != 0) AddFlagOption("no-erase");
  if ((options & kFileFormat) != 0) AddOption("file-format", "hex");
  if (!Parse(positional, index, argc, argv)) return false;
  CheckNad();
  if ((options & kStartPage) != 0) CheckNumberOption("start-page");
  if ((options & kPageCount) != 0) CheckNumberOption("page-count");
  return true;
}

// An empty argument text gives an empty list, which is refused with the caller's message; "1,2,3"
// passes.
void CZORCmdAction::CheckDataList(const char* missing_message) {
  std::vector<uint32_t> values;
  if (!GetArgumentUIntList(0, &values)) {
    valid = false;
  } else if (values.empty()) {
    ReportError(0, "%s", missing_message);
    valid = false;
  }
}

// Supplies only the constructor head and the base initializer; the body follows each use.
#define ZOR_CMD_ACTION_CONSTRUCTOR(name, code)                                                                   \
  name::name(const std::string& action_target, int& index, int argc, ZORArgv argv, CZORCmdAction* parent_action, \
             COSAReporter* reporter)                                                                             \
      : CZORCmdAction(code, action_target, parent_action, reporter)

// One positional: the file to program.
ZOR_CMD_ACTION_CONSTRUCTOR(CZORCmdAction_Programm, ZOR_CAT_PROG) {
  SetUpSectionAction(kStartPage | kPageCount | kNoErase | kFileFormat, 1, index, argc, argv);
}
ZOR_CMD_ACTION_CONSTRUCTOR(CZORCmdAction_Verify, ZOR_CAT_VERIFY) {
  SetUpSectionAction(kStartPage | kPageCount | kFileFormat, 1, index, argc, argv);
}
ZOR_CMD_ACTION_CONSTRUCTOR(CZORCmdAction_Erase, ZOR_CAT_ERASE) {
  SetUpSectionAction(kStartPage | kPageCount, 0, index, argc, argv);
}
// Registers no options beyond "nad".
ZOR_CMD_ACTION_CONSTRUCTOR(CZORCmdAction_BulkErase, ZOR_CAT_BULK_ERASE) {
  SetUpSectionAction(0, 0, index, argc, argv);
}
ZOR_CMD_ACTION_CONSTRUCTOR(CZORCmdAction_Read, ZOR_CAT_READ) {
  SetUpSectionAction(kStartPage | kPageCount | kFileFormat, 1, index, argc, argv);
}
ZOR_CMD_ACTION_CONSTRUCTOR(CZORCmdAction_Dump, ZOR_CAT_DUMP) {
  SetUpSectionAction(kStartPage | kPageCount, 0, index, argc, argv);
}
// The positional is the comma-separated value list, checked only when parsing succeeded.
ZOR_CMD_ACTION_CONSTRUCTOR(CZORCmdAction_Set, ZOR_CAT_SET) {
  if (SetUpSectionAction(kStartPage | kNoErase, 1, index, argc, argv)) {
    CheckDataList("Missing values to be set in memory section page.");
  }
}
ZOR_CMD_ACTION_CONSTRUCTOR(CZORCmdAction_ConfSet, ZOR_CAT_CONF) {
  if (SetUpSectionAction(0, 1, index, argc, argv)) CheckDataList("Missing values for config option.");
}
ZOR_CMD_ACTION_CONSTRUCTOR(CZORCmdAction_ConfGet, ZOR_CAT_GET) { SetUpSectionAction(0, 0, index, argc, argv); }
#undef ZOR_CMD_ACTION_CONSTRUCTOR

// ---- Names, factory and lists ----------------------------------------------------------------------

std::string GetActionTypeName(int32_t type) {
  // Indexed by ZORCmdActionType values, so the order must follow the enum; index 1 is the global
  // options, which have no word.
  static const char* const kNames[] = {"<INVALID>", "",     "nop",        "source", "find",   "sleep",
                                       "autoaddr",  "prog", "erase",      "bulk_erase", "read", "dump",
                                       "set",       "verify", "conf",     "get"};
  // Negative and too-large numbers both map to "<UNKNOWN>".
  if (type < 0 || type >= static_cast<int32_t>(std::size(kNames))) return "<UNKNOWN>";
  return kNames[type];
}

// A null action is named as type 0.
std::string GetActionTypeName(const CZORCmdAction* action) {
  return action != nullptr ? GetActionTypeName(action->type) : GetActionTypeName(ZOR_CAT_INVALID);
}

void ClearActionList(ZORCmdActionList& list) { list.clear(); }

// Example: "flash_prog" with "_prog" gives target "flash"; "_prog" alone gives target ""; "prog"
// is shorter than "_prog" and fails. Target is written only on a match.
bool MatchActionWord(const std::string& word, const std::string& pattern, std::string& target) {
  if (pattern.empty()) return false;
  if (pattern[0] == '_') {
    if (word.size() < pattern.size()) return false;
    const size_t stem = word.size() - pattern.size();
    if (!EqualsIgnoringCase(word.substr(stem), pattern)) return false;
    target = word.substr(0, stem);
    return true;
  }
  if (!EqualsIgnoringCase(word, pattern)) return false;
  target.clear();
  return true;
}

namespace {

// One instantiation per action class, so that the table can hold plain function pointers.
template <class T>
std::unique_ptr<CZORCmdAction> Make(const std::string& target, int& index, int argc, ZORArgv argv,
                                    CZORCmdAction* parent, COSAReporter* reporter) {
  return std::make_unique<T>(target, index, argc, argv, parent, reporter);
}

using ActionMaker = std::unique_ptr<CZORCmdAction> (*)(const std::string&, int&, int, ZORArgv, CZORCmdAction*,
                                                       COSAReporter*);

// Tried in this order: "_bulk_erase" must come before "_erase".
const struct {
  // Read by MatchActionWord: a leading "_" matches a suffix. "x_bulk_erase" also ends in "_erase",
  // so a later "_bulk_erase" entry would never be reached.
  const char* pattern;
  // Builds the action and parses its options and arguments from the index behind the action word.
  ActionMaker make;
} kActionWords[] = {
    {"source", &Make<CZORCmdAction_Source>},        {"nop", &Make<CZORCmdAction_Nop>},
    {"find", &Make<CZORCmdAction_Find>},            {"sleep", &Make<CZORCmdAction_Sleep>},
    {"autoaddr", &Make<CZORCmdAction_AutoAddr>},    {"_prog", &Make<CZORCmdAction_Programm>},
    {"_verify", &Make<CZORCmdAction_Verify>},       {"_bulk_erase", &Make<CZORCmdAction_BulkErase>},
    {"_erase", &Make<CZORCmdAction_Erase>},         {"_read", &Make<CZORCmdAction_Read>},
    {"_dump", &Make<CZORCmdAction_Dump>},           {"_set", &Make<CZORCmdAction_Set>},
    {"_get", &Make<CZORCmdAction_ConfGet>},         {"_conf", &Make<CZORCmdAction_ConfSet>},
};

}  // namespace

// Consumes the action word, and the constructor then consumes what follows. The first matching
// table entry wins, and a failed construction tries no other entry.
std::unique_ptr<CZORCmdAction> CreateAction(int& index, int argc, ZORArgv argv, CZORCmdAction* parent,
                                            COSAReporter* reporter) {
  if (index >= argc) {
    if (reporter != nullptr) reporter->ReportError(0, "Missing action command line argument");
    return nullptr;
  }
  const std::string word = argv[index];
  ++index;
  std::string target;
  for (const auto& entry : kActionWords) {
    if (!MatchActionWord(word, entry.pattern, target)) continue;
    std::unique_ptr<CZORCmdAction> action = entry.make(target, index, argc, argv, parent, reporter);
    // The action has already reported why parsing failed; this adds which word it was.
    if (!action->valid) {
      if (reporter != nullptr) reporter->ReportError(0, "Creation of action '%s' failed.", EchoedWord(word).c_str());
      return nullptr;
    }
    return action;
  }
  if (reporter != nullptr) reporter->ReportError(0, "Unknown action in argument '%s'", EchoedWord(word).c_str());
  return nullptr;
}

// With fewer than two words it returns false and leaves out and next untouched. argv[0], the
// program or file name, becomes the options' target.
bool ParseGlobalOptions(COSAReporter* reporter, int argc, ZORArgv argv, int& next, CZORCmdAction* parent,
                        std::unique_ptr<CZORCmdAction>& out) {
  if (argc < 2) return false;
  out.reset();
  next = 0;
  int index = 1;
  // Parsing starts at 1, behind that name.
  auto options = std::make_unique<CZORCmdAction_GlobalOpts>(argv[0], index, argc, argv, parent, reporter);
  if (!options->valid) {
    if (reporter != nullptr) reporter->ReportError(0, "Parsing global options failed in '%s'.", argv[0]);
    return false;
  }
  out = std::move(options);
  next = index;
  return true;
}

// index == argc gives an empty list and true. Every action gets the same parent, not the action
// before it. On failure the list keeps the actions built so far.
bool BuildActionList(COSAReporter* reporter, int index, int argc, ZORArgv argv, CZORCmdAction* parent,
                     ZORCmdActionList& list) {
  if (argc < index) return false;
  ClearActionList(list);
  while (index < argc) {
    std::unique_ptr<CZORCmdAction> action = CreateAction(index, argc, argv, parent, reporter);
    if (action == nullptr) return false;
    list.push_back(std::move(action));
  }
  return true;
}

bool BuildCommandLineActions(COSAReporter* reporter, bool strip_port, int index, int argc, ZORArgv argv,
                             CZORCmdAction* parent, ZORCmdActionList& list, std::string& port) {
  // Example with strip_port, argc=4 and index=2: the port is argv[3] and actions are read from
  // argv[2] only. With index == argc-1 only the port is left, which is refused.
  if (argc <= 1 || index >= argc) return false;
  if (strip_port) {
    if (index >= argc - 1) return false;
    port = argv[argc - 1];
    --argc;
  }
  return BuildActionList(reporter, index, argc, argv, parent, list);
}

namespace {

// An action file's tokens, each ended by a NUL in one block of text, cut from the file's text as
// it is fed in pieces of any size: the file is never held whole, and a token costs its length
// plus a few bytes.
class ActionFileTokens {
 public:
  // comment_ and quoted_ persist between calls, so a token, quote or comment cut at a chunk
  // boundary carries on in the next piece.
  void Feed(std::string_view text) {
    for (const char c : text) {
      // The ending newline is not swallowed; it falls through to the switch below as white space.
      if (comment_) {
        comment_ = c != '\n' && c != '\r';
        if (comment_) continue;
      }
      // Tokens are handed out NUL-terminated, so a NUL cannot be inside one: it ends the token it
      // meets, quoted or not, as white space would, so no word is formed across it.
      if (c == '\0') {
        EndToken();
        continue;
      }
      // Inside quotes white space and "#" are literal, and a closing quote only resumes unquoted
      // reading. Example: a"b c"d gives the single token "ab cd"; an empty pair "" adds nothing.
      if (quoted_) {
        if (c == '"') {
          quoted_ = false;
        } else {
          text_ += c;
        }
        continue;
      }
      switch (c) {
        // Ends the word it meets: "ab#c" gives "ab".
        case '#':
          EndToken();
          comment_ = true;
          break;
        case '"':
          quoted_ = true;
          break;
        case ' ':
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
          EndToken();
          break;
        default:
          text_ += c;
          break;
      }
    }
  }

  // Ends the last token; then the tokens are final.
  void Finish() { EndToken(); }

  // All tokens of a regular file; false when it cannot be opened or read.
  bool ReadFile(const std::string& path) {
    // Reads the file in kChunk pieces rather than all at once.
    COSAFile file;
    if (!file.OpenForReading(path)) return false;
    std::vector<char> chunk(kChunk);
    size_t count = 0;
    // The limit is tested before each chunk, so at most one chunk's tokens beyond kMaxTokens are
    // parsed before reading stops.
    while (Count() <= kMaxTokens && file.Read(chunk.data(), chunk.size(), &count, true)) {
      Feed(std::string_view(chunk.data(), count));
    }
    Finish();
    // Each token becomes an action or an option of one, a few hundred bytes each: a file of more
    // than any job needs is refused before its actions take the machine's memory.
    return Count() <= kMaxTokens && file.IsEof();  // else the read ended on an error
  }

  // The most tokens a read file may hold.
  static constexpr size_t kMaxTokens = 100000;

  // Counts finished tokens only; call Finish first.
  size_t Count() const { return starts_.size(); }
  // Valid until the next Feed.
  const char* Token(size_t i) const { return text_.data() + starts_[i]; }

 private:
  // Offsets rather than pointers are kept because text_ can reallocate as it grows. Example: "ab
  // c" gives text_ "ab\0c\0" with starts 0 and 3.
  void EndToken() {
    // Nothing has been appended since the last end, as after repeated white space or an empty
    // quote pair.
    if (text_.size() == token_start_) return;  // an empty token is dropped
    starts_.push_back(token_start_);
    text_ += '\0';
    token_start_ = text_.size();
  }

  // Chunk size only; a token may span any number of chunks.
  static constexpr size_t kChunk = 65536;

  // Every finished token followed by its NUL, then the unfinished token's characters.
  std::string text_;
  std::vector<size_t> starts_;
  // Offset in text_ where the unfinished token begins.
  size_t token_start_ = 0;
  bool quoted_ = false;
  bool comment_ = false;
};

// Tokens as the argument vector the parsers read, behind the file name.
bool BuildActionFileList(COSAReporter* reporter, CZORCmdAction* parent, const std::string& file_name,
                         const ActionFileTokens& tokens, std::unique_ptr<CZORCmdAction>& out,
                         ZORCmdActionList& list) {
  // The pointers reach into file_name and the tokens' text, so both must outlive parsing; the
  // actions copy what they keep into strings.
  std::vector<const char*> argv;
  argv.reserve(tokens.Count() + 1);
  argv.push_back(file_name.c_str());
  for (size_t i = 0; i < tokens.Count(); ++i) argv.push_back(tokens.Token(i));
  const int argc = static_cast<int>(argv.size());
  int next = 0;
  // The file's global options hang under the given parent, and its actions under those options,
  // which lengthens the inheritance chain.
  if (!ParseGlobalOptions(reporter, argc, argv.data(), next, parent, out)) return false;
  return BuildActionList(reporter, next, argc, argv.data(), out.get(), list);
}

}  // namespace

// The whole text goes into a single Feed; the tokens are copied out as strings.
std::vector<std::string> TokenizeActionFile(const std::string& content) {
  ActionFileTokens tokens;
  tokens.Feed(content);
  tokens.Finish();
  std::vector<std::string> result;
  for (size_t i = 0; i < tokens.Count(); ++i) result.emplace_back(tokens.Token(i));
  return result;
}

// Clears both outputs first. A parse failure inside BuildActionFileList returns false as is, with
// what it built kept and no read message added.
bool ReadActionFile(COSAReporter* reporter, CZORCmdAction* parent, const std::string& file_name,
                    std::unique_ptr<CZORCmdAction>& out, ZORCmdActionList& list) {
  ClearActionList(list);
  out.reset();
  // Catches allocation failure both while tokenizing and while building actions.
  try {
    ActionFileTokens tokens;
    if (tokens.ReadFile(file_name)) return BuildActionFileList(reporter, parent, file_name, tokens, out, list);
  } catch (const std::bad_alloc&) {
    // A file too large to hold fails like one that cannot be read, after what it built is freed.
    ClearActionList(list);
    // Frees the global options too, so no half-built result is returned.
    out.reset();
  }
  // Reached only when the file could not be opened, could not be read to its end, held too many
  // tokens, or ran out of memory.
  if (reporter != nullptr) reporter->ReportError(0, "Reading action file '%s' failed.", file_name.c_str());
  return false;
}
