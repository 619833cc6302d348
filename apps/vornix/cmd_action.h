// Vornix's command-line actions: the global options form one action, every action word with its
// options and positional arguments another. Options are "--name" with or without a value; an
// action inherits the option values of its parent chain (action, an action file's global options,
// the source action that read the file, the command line's global options).
//
// An action is created and parsed in one step by its subclass constructor and only read
// afterwards; `valid` tells whether parsing and the checks passed. Every message goes to the
// action's own reporter (tag "CMDL", type ERROR, code 0). Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/reporter.h"

enum ZORCmdActionType : int32_t {
  ZOR_CAT_INVALID = 0,
  ZOR_CAT_GLOBAL_OPTS = 1,
  ZOR_CAT_NOP = 2,
  ZOR_CAT_SOURCE = 3,
  ZOR_CAT_FIND = 4,
  ZOR_CAT_SLEEP = 5,
  ZOR_CAT_AUTOADDR = 6,
  ZOR_CAT_PROG = 7,
  ZOR_CAT_ERASE = 8,
  ZOR_CAT_BULK_ERASE = 9,
  ZOR_CAT_READ = 10,
  ZOR_CAT_DUMP = 11,
  ZOR_CAT_SET = 12,
  ZOR_CAT_VERIFY = 13,
  ZOR_CAT_CONF = 14,
  ZOR_CAT_GET = 15,
};

// The argument vector the parsers read; the programs' argv and an action file's tokens alike.
using ZORArgv = const char* const*;

class CZORCmdAction : public COSAReporter {
 public:
  CZORCmdAction(int32_t action_type, const std::string& action_target, CZORCmdAction* parent_action,
                COSAReporter* reporter);
  ~CZORCmdAction() override;

  void AddFlagOption(const std::string& name);
  void AddOption(const std::string& name, const std::string& default_text);
  // Parses options from argv[index], then n positional arguments; index moves behind what was
  // consumed (unchanged after an option error). Sets and returns `valid`.
  bool Parse(int n, int& index, int argc, ZORArgv argv);

  bool IsOptionGiven(const std::string& name, bool inherit) const;
  // Given value (here, then up the chain), else the nearest known default, else "".
  const std::string& GetOptionValue(const std::string& name, bool inherit) const;
  const std::string& GetOptionDefault(const std::string& name, bool inherit) const;
  bool GetOptionUInt(const std::string& name, uint32_t* out, bool inherit);
  bool GetOptionUIntList(const std::string& name, std::vector<uint32_t>* out, bool inherit);
  const std::string& GetArgument(size_t i) const;
  bool GetArgumentUInt(size_t i, uint32_t* out);
  bool GetArgumentUIntList(size_t i, std::vector<uint32_t>* out);
  const std::string& GetFileName() const { return GetArgument(0); }
  // Whole-string unsigned 32-bit number in automatic base; reports why it is not one.
  bool ParseUInt(const std::string& text, uint32_t* out);
  // Comma-separated numbers; an empty text is an empty list; one trailing comma adds nothing.
  bool ParseUIntList(const std::string& text, std::vector<uint32_t>* out);

  int32_t type;
  std::string target;
  CZORCmdAction* parent;  // not owned
  bool valid = false;
  bool needsDevice = false;
  bool reEnterCapable = false;
  std::vector<std::string> arguments;
  std::map<std::string, std::string> givenOptions;
  std::map<std::string, std::string> optionDefaults;
  std::map<std::string, bool> optionTakesArgument;

 protected:
  // Shared checks of the subclasses; each failing one reports and clears `valid`.
  void CheckNad();
  void CheckNumberOption(const std::string& name);
  void CheckNadRange();
  // A device action: flags, "nad" and the options of the mask, parsing, the option checks. False
  // when parsing failed (the data checks are then skipped).
  static constexpr unsigned kStartPage = 1, kPageCount = 2, kNoErase = 4, kFileFormat = 8;
  bool SetUpSectionAction(unsigned options, int positional, int& index, int argc, ZORArgv argv);
  // The positional data list must convert and hold at least one value.
  void CheckDataList(const char* missing_message);
};

class CZORCmdAction_GlobalOpts : public CZORCmdAction {
 public:
  CZORCmdAction_GlobalOpts(const std::string& action_target, int& index, int argc, ZORArgv argv,
                           CZORCmdAction* parent_action, COSAReporter* reporter);
};

// The action classes; the constructor arguments are those of CZORCmdAction_GlobalOpts.
#define ZOR_DECLARE_CMD_ACTION(name)                                                                     \
  class name : public CZORCmdAction {                                                                    \
   public:                                                                                               \
    name(const std::string& action_target, int& index, int argc, ZORArgv argv, CZORCmdAction* parent_action, \
         COSAReporter* reporter);                                                                        \
  }
ZOR_DECLARE_CMD_ACTION(CZORCmdAction_Nop);
ZOR_DECLARE_CMD_ACTION(CZORCmdAction_Source);
ZOR_DECLARE_CMD_ACTION(CZORCmdAction_Find);
ZOR_DECLARE_CMD_ACTION(CZORCmdAction_Sleep);
ZOR_DECLARE_CMD_ACTION(CZORCmdAction_AutoAddr);
ZOR_DECLARE_CMD_ACTION(CZORCmdAction_Programm);
ZOR_DECLARE_CMD_ACTION(CZORCmdAction_Erase);
ZOR_DECLARE_CMD_ACTION(CZORCmdAction_BulkErase);
ZOR_DECLARE_CMD_ACTION(CZORCmdAction_Read);
ZOR_DECLARE_CMD_ACTION(CZORCmdAction_Dump);
ZOR_DECLARE_CMD_ACTION(CZORCmdAction_Set);
ZOR_DECLARE_CMD_ACTION(CZORCmdAction_Verify);
ZOR_DECLARE_CMD_ACTION(CZORCmdAction_ConfSet);
ZOR_DECLARE_CMD_ACTION(CZORCmdAction_ConfGet);
#undef ZOR_DECLARE_CMD_ACTION

using ZORCmdActionList = std::vector<std::unique_ptr<CZORCmdAction>>;

// The word of an action's type ("prog", "" for the global options), "<INVALID>" for 0 and
// "<UNKNOWN>" for other numbers.
std::string GetActionTypeName(const CZORCmdAction* action);
std::string GetActionTypeName(int32_t type);
void ClearActionList(ZORCmdActionList& list);

// A pattern starting with "_" matches a word ending in it (ignoring case; target = the rest);
// any other pattern the whole word (ignoring case; target empty). An empty pattern never matches.
bool MatchActionWord(const std::string& word, const std::string& pattern, std::string& target);
std::unique_ptr<CZORCmdAction> CreateAction(int& index, int argc, ZORArgv argv, CZORCmdAction* parent,
                                            COSAReporter* reporter);
bool ParseGlobalOptions(COSAReporter* reporter, int argc, ZORArgv argv, int& next, CZORCmdAction* parent,
                        std::unique_ptr<CZORCmdAction>& out);
bool BuildActionList(COSAReporter* reporter, int index, int argc, ZORArgv argv, CZORCmdAction* parent,
                     ZORCmdActionList& list);
bool BuildCommandLineActions(COSAReporter* reporter, bool strip_port, int index, int argc, ZORArgv argv,
                             CZORCmdAction* parent, ZORCmdActionList& list, std::string& port);

// Splits an action file's text into tokens: "#" comments to the line end, white space between
// tokens, double quotes around any stretch (joined to their neighbours, dropped themselves); an
// empty token is dropped and an open quote runs to the end. A NUL byte ends a token, also inside
// quotes (the quote stays open).
std::vector<std::string> TokenizeActionFile(const std::string& content);
bool ReadActionFile(COSAReporter* reporter, CZORCmdAction* parent, const std::string& file_name,
                    std::unique_ptr<CZORCmdAction>& out, ZORCmdActionList& list);
