/*
 * Tests how command-line words and options become CZORCmdAction objects, how global options and
 * action files feed them, and what each refusal reports. Every report goes through a COSAReporter
 * whose callback stores it in a recorder. Reports() reads that recorder back as "TYPE TAG#code:
 * message" strings, so a test can check both the wording and the order of messages. The fixture
 * drains the recorder when it is built, and each check drains it again. Argument strings live in
 * held_ while argv_ points into them, because the parse functions take a C-style argv. A last test
 * checks that the dispatcher's executors return -7 for null arguments.
 */
#include "apps/vornix/cmd_action.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/apps/vornix/vornix_test_support.h"
#include "tests/support/report_recorder.h"
#include "tests/support/unusual_inputs.h"

namespace {

// One recorded report, flattened to the exact text the tests compare against.
struct Line {
  std::string text;
  // The tag comes from the reporter that raised the report, not from the root. The root reporter
  // gives "ERROR MAIN#0: ...", while the reporter an action owns gives "ERROR CMDL#0: ...".
  static Line From(COSAReporter* origin, int type, int code, const std::string& message) {
    return {ReportTypeToString(type) + " " + origin->GetTag() + "#" + std::to_string(code) + ": " + message};
  }
};
using Recorder = test_support::ReportRecorder<Line>;

// Take empties the recorder, so a second call right after returns nothing. Each check therefore
// sees only the reports raised since the last drain.
std::vector<std::string> Reports() {
  std::vector<std::string> texts;
  for (const Line& line : Recorder::Instance().Take()) texts.push_back(line.text);
  return texts;
}

class CmdActionTest : public testing::Test {
 protected:
  // The recorder is shared across tests, so draining it here stops reports from an earlier test
  // leaking into this one.
  CmdActionTest() { Recorder::Instance().Take(); }

  // argv[0] is the program; global options from index 1.
  std::unique_ptr<CZORCmdAction> Global(std::vector<std::string> args, int* next = nullptr) {
    args.insert(args.begin(), "vornix");
    Hold(args);
    std::unique_ptr<CZORCmdAction> out;
    int index = 0;
    // On success, index is left at the first argument that is not a global option. For example,
    // seven arguments plus "vornix" make an argv of 8, and next ends at 7, on "nop". On failure,
    // whatever was built into out is dropped and null is returned.
    if (!ParseGlobalOptions(&root_, static_cast<int>(argv_.size()), argv_.data(), index, nullptr, out)) return nullptr;
    if (next != nullptr) *next = index;
    return out;
  }

  // One action from args[0] on, under the given parent.
  std::unique_ptr<CZORCmdAction> Action(std::vector<std::string> args, CZORCmdAction* parent = nullptr,
                                        int* index_out = nullptr) {
    Hold(args);
    int index = 0;
    // CreateAction moves index past the action word, its options and its positional arguments. The
    // factory reports its own failures through root_ as MAIN, while the action reports as CMDL.
    auto action = CreateAction(index, static_cast<int>(argv_.size()), argv_.data(), parent, &root_);
    if (index_out != nullptr) *index_out = index;
    return action;
  }

  // The strings are copied into held_ before argv_ takes their c_str pointers, so every argv_
  // entry points into held_. Those pointers stay valid only until the next Hold replaces held_.
  void Hold(const std::vector<std::string>& args) {
    held_ = args;
    argv_.clear();
    for (const std::string& arg : held_) argv_.push_back(arg.c_str());
  }

  // Root reporter tagged MAIN whose reports reach the recorder; every action built here has it as
  // its root.
  COSAReporter root_{"MAIN", &Recorder::Callback, 0};
  std::vector<std::string> held_;
  std::vector<const char*> argv_;
};

// The word after the last underscore picks the type, ignoring case, and the text before it becomes
// the target, case kept. "_prog" therefore gives an empty target. Words with no target part (find,
// nop, source, sleep, autoaddr) need no device.
TEST_F(CmdActionTest, WordsPickTheTypeAndTheTarget) {
  const struct {
    std::vector<std::string> args;
    int32_t type;
    const char* target;
    bool needs_device;
  } cases[] = {
      {{"FLASH_PROG", "a.hex"}, ZOR_CAT_PROG, "FLASH", true},
      {{"Find"}, ZOR_CAT_FIND, "", false},
      {{"_prog", "a.hex"}, ZOR_CAT_PROG, "", true},
      {{"flash_bulk_erase"}, ZOR_CAT_BULK_ERASE, "flash", true},
      {{"eeprom_Erase"}, ZOR_CAT_ERASE, "eeprom", true},
      {{"info_verify", "x"}, ZOR_CAT_VERIFY, "info", true},
      {{"ram_read", "x"}, ZOR_CAT_READ, "ram", true},
      {{"ram_dump"}, ZOR_CAT_DUMP, "ram", true},
      {{"ram_set", "1,2,3"}, ZOR_CAT_SET, "ram", true},
      {{"nad_get"}, ZOR_CAT_GET, "nad", true},
      {{"nad_conf", "5"}, ZOR_CAT_CONF, "nad", true},
      {{"nop"}, ZOR_CAT_NOP, "", false},
      {{"SOURCE", "file"}, ZOR_CAT_SOURCE, "", false},
      {{"sleep", "0"}, ZOR_CAT_SLEEP, "", false},
      {{"autoaddr"}, ZOR_CAT_AUTOADDR, "", false},
  };
  for (const auto& c : cases) {
    const auto action = Action(c.args);
    ASSERT_NE(action, nullptr) << c.args[0];
    EXPECT_EQ(action->type, c.type) << c.args[0];
    EXPECT_EQ(action->target, c.target) << c.args[0];
    EXPECT_EQ(action->needsDevice, c.needs_device) << c.args[0];
    // In every case here, re-entry capability matches the need for a device.
    EXPECT_EQ(action->reEnterCapable, c.needs_device) << c.args[0];
    EXPECT_EQ(action->GetTag(), "CMDL");
  }
  EXPECT_TRUE(Reports().empty());
  // Type 0 names itself "<INVALID>", 16 falls outside the known range as "<UNKNOWN>", and the
  // global-options type has an empty name.
  EXPECT_EQ(GetActionTypeName(ZOR_CAT_BULK_ERASE), "bulk_erase");
  EXPECT_EQ(GetActionTypeName(0), "<INVALID>");
  EXPECT_EQ(GetActionTypeName(16), "<UNKNOWN>");
  EXPECT_EQ(GetActionTypeName(ZOR_CAT_GLOBAL_OPTS), "");
}

// Every refused action: the constructor's own messages, then the factory's.
TEST_F(CmdActionTest, RefusedActionsReportWhy) {
  // Each case lists the reports in order. The constructor's reports come first, then the
  // factory's. A case with only the factory's line (prog with no file, sleep with no value) is
  // refused without a message of its own.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> reports;
  } cases[] = {
      {{"flash_prog", "--nad", "0x100", "a.hex"},
       {"ERROR CMDL#0: NAD number in --nad option out of range.", "ERROR MAIN#0: Creation of action 'flash_prog' failed."}},
      {{"flash_prog", "--nad", "5"}, {"ERROR MAIN#0: Creation of action 'flash_prog' failed."}},
      {{"find", "--nad", "5"}, {"ERROR CMDL#0: Unknown option '--nad'", "ERROR MAIN#0: Creation of action 'find' failed."}},
      {{"nop", "--x"}, {"ERROR CMDL#0: Unknown option '--x'", "ERROR MAIN#0: Creation of action 'nop' failed."}},
      {{"flash_erase", "--nad"},
       {"ERROR CMDL#0: Option '--nad' requires an argument", "ERROR MAIN#0: Creation of action 'flash_erase' failed."}},
      {{"flash_erase", "--nad", "--start-page", "1"},
       {"ERROR CMDL#0: Option '--nad' requires an argument", "ERROR MAIN#0: Creation of action 'flash_erase' failed."}},
      {{"flash_erase", "--nad", "1", "--nad", "2"},
       {"ERROR CMDL#0: Option '--nad' specified multiple times in the same context.",
        "ERROR MAIN#0: Creation of action 'flash_erase' failed."}},
      {{"flash_prog", "--no-erase", "--no-erase", "a"},
       {"ERROR CMDL#0: Option '--no-erase' specified multiple times in the same context.",
        "ERROR MAIN#0: Creation of action 'flash_prog' failed."}},
      {{"flash_dump", "--start-page", "x1"},
       {"ERROR CMDL#0: Value 'x1' can't be converted to an integer.", "ERROR MAIN#0: Creation of action 'flash_dump' failed."}},
      {{"flash_dump", "--page-count", ""},
       {"ERROR CMDL#0: Empty value can't be converted to an integer.", "ERROR MAIN#0: Creation of action 'flash_dump' failed."}},
      {{"flash_dump", "--page-count", "0b11"},
       {"ERROR CMDL#0: Value '0b11' can't be converted to an integer.", "ERROR MAIN#0: Creation of action 'flash_dump' failed."}},
      {{"sleep"}, {"ERROR MAIN#0: Creation of action 'sleep' failed."}},
      {{"sleep", "soon"},
       {"ERROR CMDL#0: Value 'soon' can't be converted to an integer.", "ERROR MAIN#0: Creation of action 'sleep' failed."}},
      {{"ram_set", ""},
       {"ERROR CMDL#0: Missing values to be set in memory section page.", "ERROR MAIN#0: Creation of action 'ram_set' failed."}},
      {{"ram_set", "1,,2"},
       {"ERROR CMDL#0: Empty value can't be converted to an integer.", "ERROR MAIN#0: Creation of action 'ram_set' failed."}},
      {{"nad_conf", ""},
       {"ERROR CMDL#0: Missing values for config option.", "ERROR MAIN#0: Creation of action 'nad_conf' failed."}},
      {{"autoaddr", "--key", "1-2-3"},
       {"ERROR CMDL#0: Parsing key failed in --key option.", "ERROR MAIN#0: Creation of action 'autoaddr' failed."}},
      {{"autoaddr", "--key", ""},
       {"ERROR CMDL#0: Missing value for key in --key option.", "ERROR MAIN#0: Creation of action 'autoaddr' failed."}},
      {{"autoaddr", "--nad-range", "5"},
       {"ERROR CMDL#0: Option --nad-range needs exactly two comma separated values.",
        "ERROR MAIN#0: Creation of action 'autoaddr' failed."}},
      {{"autoaddr", "--nad-range", "300,400"},
       {"ERROR CMDL#0: Start NAD number in --nad-range option out of range.",
        "ERROR CMDL#0: End NAD number in --nad-range option out of range.",
        "ERROR MAIN#0: Creation of action 'autoaddr' failed."}},
      {{"autoaddr", "--aa-sid", "256", "--aa-method-id", "0x100"},
       {"ERROR CMDL#0: SID in --aa-sid option out of range.", "ERROR CMDL#0: Method ID in --aa-method-id option out of range.",
        "ERROR MAIN#0: Creation of action 'autoaddr' failed."}},
      {{"frobnicate"}, {"ERROR MAIN#0: Unknown action in argument 'frobnicate'"}},
      {{}, {"ERROR MAIN#0: Missing action command line argument"}},
      // A word is echoed up to 64 characters: an endless token from a file must not come back whole.
      {{std::string(64, 'x')}, {"ERROR MAIN#0: Unknown action in argument '" + std::string(64, 'x') + "'"}},
      {{std::string(1 << 20, 'x')}, {"ERROR MAIN#0: Unknown action in argument '" + std::string(64, 'x') + "...'"}},
      {{std::string(1 << 20, 'x') + "_prog"},
       {"ERROR MAIN#0: Creation of action '" + std::string(64, 'x') + "...' failed."}},
  };
  // An empty argument list is allowed here, so the trace message must not read args[0].
  for (const auto& c : cases) {
    EXPECT_EQ(Action(c.args), nullptr) << (c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(Reports(), c.reports) << (c.args.empty() ? "" : c.args[0]);
  }
}

TEST_F(CmdActionTest, AcceptedLimits) {
  // Inputs at the edges that are still accepted: NAD 255, a key whose first part is 0x100, a NAD
  // range given high to low, SID 255, the largest 32-bit start page, and a value list ending in
  // one comma.
  const std::vector<std::vector<std::string>> cases = {
      {"flash_prog", "--nad", "255", "a.hex"},
      {"autoaddr", "--key", "0x100-2-3-4-5-6-7-8", "--nad-range", "20,10", "--aa-sid", "255"},
      {"flash_erase", "--start-page", "4294967295"},
      {"ram_set", "1,2,"},
  };
  for (const auto& args : cases) EXPECT_NE(Action(args), nullptr) << args[0];
  EXPECT_TRUE(Reports().empty());
}

TEST_F(CmdActionTest, OptionsComeBeforeThePositionalArgumentsAndTheRestIsTheNextWord) {
  int index = 0;
  // Options are read only right after the action word. Prog takes one positional argument, so
  // index stops at 4, on "find", which starts the next action.
  auto action = Action({"flash_prog", "--nad", "5", "a.hex", "find"}, nullptr, &index);
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(index, 4);
  EXPECT_EQ(action->arguments, std::vector<std::string>{"a.hex"});
  EXPECT_EQ(action->GetOptionValue("nad", true), "5");
  // Once the positional argument is taken, the action ends, so "--nad 5" is left for whatever
  // parses next and index stops at 2.
  action = Action({"flash_prog", "a.hex", "--nad", "5"}, nullptr, &index);
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(index, 2);
  EXPECT_FALSE(action->IsOptionGiven("nad", true));
}

TEST_F(CmdActionTest, GlobalOptionChecks) {
  // Where several values are out of range, each range error is reported before the parse is
  // refused. The baud cases show the edges: 124101 is refused above the high limit and 299 below
  // the low one.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> reports;
  } cases[] = {
      {{"--nad-range", "1"},
       {"ERROR CMDL#0: Option --nad-range needs exactly two comma separated values.",
        "ERROR MAIN#0: Parsing global options failed in 'vornix'."}},
      {{"--nad-range", "1,2,3"},
       {"ERROR CMDL#0: Option --nad-range needs exactly two comma separated values.",
        "ERROR MAIN#0: Parsing global options failed in 'vornix'."}},
      {{"--high-speed-baud", "124101"},
       {"ERROR CMDL#0: High speed baudrate option out of range.", "ERROR MAIN#0: Parsing global options failed in 'vornix'."}},
      {{"--low-speed-baud", "299"},
       {"ERROR CMDL#0: Low speed baudrate option out of range.", "ERROR MAIN#0: Parsing global options failed in 'vornix'."}},
      {{"--high-speed", "--low-speed"},
       {"ERROR CMDL#0: Options --high-speed and --low-speed are mutualy exclusive.",
        "ERROR MAIN#0: Parsing global options failed in 'vornix'."}},
      {{"--nad", "256", "--nad-range", "256,1"},
       {"ERROR CMDL#0: NAD number in --nad option out of range.",
        "ERROR CMDL#0: Start NAD number in --nad-range option out of range.",
        "ERROR MAIN#0: Parsing global options failed in 'vornix'."}},
      {{"--nad"}, {"ERROR CMDL#0: Option '--nad' requires an argument", "ERROR MAIN#0: Parsing global options failed in 'vornix'."}},
      {{"--nad", "--find-all"},
       {"ERROR CMDL#0: Option '--nad' requires an argument", "ERROR MAIN#0: Parsing global options failed in 'vornix'."}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Global(c.args), nullptr) << c.args[0];
    EXPECT_EQ(Reports(), c.reports) << c.args[0];
  }
  int next = 0;
  // The accepted edges are 124100 for high speed and 300 for low speed. The range may run
  // downward, from 20 to 1.
  const auto accepted = Global({"--high-speed-baud", "124100", "--nad-range", "20,1", "--low-speed-baud", "300", "nop"}, &next);
  ASSERT_NE(accepted, nullptr);
  EXPECT_EQ(next, 7);
  EXPECT_TRUE(Reports().empty());
  // Fewer than two arguments: false at once, without a message.
  EXPECT_EQ(Global({}), nullptr);
  EXPECT_TRUE(Reports().empty());
}

// With true, GetOptionValue and IsOptionGiven walk up the parent chain, and the nearest given
// value wins. With false, they look only at the action's own options.
TEST_F(CmdActionTest, ValuesInheritUpTheChainAndAnActionOverrides) {
  auto global = Global({"--nad", "7", "--page-count", "3"});
  ASSERT_NE(global, nullptr);
  auto erase = Action({"flash_erase", "--nad", "9"}, global.get());
  ASSERT_NE(erase, nullptr);
  EXPECT_EQ(erase->GetOptionValue("nad", true), "9");
  EXPECT_EQ(erase->GetOptionValue("page-count", true), "3");
  // Defaults such as file-format "hex" and low-speed-baud "19200" come from the global action, not
  // from the child.
  EXPECT_EQ(erase->GetOptionValue("file-format", true), "hex");  // the global default
  EXPECT_EQ(erase->GetOptionValue("low-speed-baud", true), "19200");
  EXPECT_EQ(erase->GetOptionValue("page-count", false), "");
  EXPECT_EQ(erase->GetOptionValue("unknown", true), "");
  EXPECT_TRUE(erase->IsOptionGiven("page-count", true));
  EXPECT_FALSE(erase->IsOptionGiven("page-count", false));
  // An inherited value is checked by the action that inherits it.
  auto bad_global = Global({"--start-page", "0x10"});
  ASSERT_NE(bad_global, nullptr);
  // This bypasses the global parse's range check by writing the value straight into givenOptions.
  // The refusal can then only come from the inheriting action's own check.
  bad_global->givenOptions["nad"] = "300";
  EXPECT_EQ(Action({"flash_dump"}, bad_global.get()), nullptr);
  EXPECT_EQ(Reports(), (std::vector<std::string>{"ERROR CMDL#0: NAD number in --nad option out of range.",
                                                 "ERROR MAIN#0: Creation of action 'flash_dump' failed."}));
}

// ParseUIntList clears the vector first (the 99 never survives) and keeps the values parsed before
// an error, so "1,,2" leaves {1}. "0x10" is read as hex (16) and "010" as octal (8). An empty text
// gives an empty list. One trailing comma is allowed, but a lone comma or two trailing commas are
// refused.
TEST_F(CmdActionTest, NumberLists) {
  CZORCmdAction action(ZOR_CAT_SET, "", nullptr, &root_);
  const struct {
    const char* text;
    bool ok;
    std::vector<uint32_t> values;
  } cases[] = {
      {"", true, {}},       {"1,2,", true, {1, 2}},       {"0x10,010,9", true, {16, 8, 9}},
      {",", false, {}},     {"1,,2", false, {1}},         {"1,x", false, {1}},
      {"1,2,,", false, {1, 2}},
  };
  for (const auto& c : cases) {
    std::vector<uint32_t> values = {99};
    EXPECT_EQ(action.ParseUIntList(c.text, &values), c.ok) << c.text;
    EXPECT_EQ(values, c.values) << c.text;
  }
  // Discards the failing cases' messages; only results and return values are checked here.
  Reports();
}

// Outside quotes, '#' starts a comment that ends at '\n' or '\r'. Quotes join text, spaces
// included, into the surrounding token. Empty quotes add nothing, and an unclosed quote runs to
// the end of the text, newlines included. Any of space, tab, vertical tab, form feed, CR or LF
// separates tokens.
TEST(ActionFileTokensTest, CommentsQuotesAndLineEnds) {
  const struct {
    const char* content;
    std::vector<std::string> tokens;
  } cases[] = {
      {"# only a comment\n#another", {}},
      {"nop# comment\nfind", {"nop", "find"}},
      {"flash_prog\r\n  app.hex\r\n", {"flash_prog", "app.hex"}},
      {"ab\"c d\"e", {"abc de"}},
      {"x \"\" y", {"x", "y"}},
      {"\"# not a comment\"", {"# not a comment"}},
      {"\"open quote\nruns on", {"open quote\nruns on"}},
      {"a\tb\vc\fd", {"a", "b", "c", "d"}},
      {"#c\r--nad 5", {"--nad", "5"}},
  };
  for (const auto& c : cases) EXPECT_EQ(TokenizeActionFile(c.content), c.tokens) << c.content;
}

// A token is handed out NUL-terminated: a NUL in the file once left an empty one behind (found
// by fuzzing: the first case). A NUL ends the token it meets, inside quotes too, and the file read
// splits the same way.
TEST_F(CmdActionTest, NulByteEndsATokenAndLeavesNoEmptyOne) {
  using namespace std::string_literals;
  // The first case mixes CRs, quotes, a NUL and a bracket inside a comment. The NUL splits "n-a "
  // from "U4", and no empty token appears anywhere.
  const struct {
    std::string content;
    std::vector<std::string> tokens;
  } cases[] = {
      {"# set-up\n--page-count 2\nflash_erase\n\"flash_prog\"\rn-a \0U4\n  \"my file.hex\"\nnop # don]e\n"s,
       {"--page-count", "2", "flash_erase", "flash_prog", "n-a", "U4", "my file.hex", "nop"}},
      {"\0"s, {}},
      {"nop\0find"s, {"nop", "find"}},
      {"a\"b\0c d\"e"s, {"ab", "c de"}},
      {"nop # a \0 in a comment\nfind"s, {"nop", "find"}},
  };
  for (const auto& c : cases) EXPECT_EQ(TokenizeActionFile(c.content), c.tokens) << c.content;

  // Source needs one positional argument to be built; ReadActionFile takes its path separately, so
  // the argument is not read.
  auto source = Action({"source", "unused"});
  ASSERT_NE(source, nullptr);
  std::unique_ptr<CZORCmdAction> options;
  ZORCmdActionList list;
  // The file starts and ends with NUL and has two NULs in a row, yet it gives just two actions.
  ASSERT_TRUE(
      ReadActionFile(source.get(), source.get(), vornix_test::TestFile("nul.txt", "\0nop\0\0find\0"s), options, list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->type, ZOR_CAT_NOP);
  EXPECT_EQ(list[1]->type, ZOR_CAT_FIND);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(CmdActionTest, ActionFilesBuildTheirOwnListUnderTheirOwnGlobalOptions) {
  // The source action's own --nad 0x10 becomes a value the file's actions inherit.
  auto source = Action({"source", "--nad", "0x10", "unused"});
  ASSERT_NE(source, nullptr);
  const std::string path = vornix_test::TestFile(
      "actions.txt", "# set-up\n--page-count 2\nflash_erase\n\"flash_prog\" --nad 3\n  \"my file.hex\"\nnop # done\n");
  std::unique_ptr<CZORCmdAction> options;
  ZORCmdActionList list;
  // The leading "--page-count 2" becomes the file's global-options action, made a child of source.
  // The file's actions are then made children of it, so lookups run from the action to the file
  // options to source.
  ASSERT_TRUE(ReadActionFile(source.get(), source.get(), path, options, list));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(options->parent, source.get());
  EXPECT_EQ(list[0]->parent, options.get());
  EXPECT_EQ(list[0]->GetOptionValue("nad", true), "0x10");  // from the source action
  EXPECT_EQ(list[0]->GetOptionValue("page-count", true), "2");
  EXPECT_EQ(list[1]->GetOptionValue("nad", true), "3");
  EXPECT_EQ(list[1]->GetFileName(), "my file.hex");
  EXPECT_EQ(list[2]->type, ZOR_CAT_NOP);
  EXPECT_TRUE(Reports().empty());

  // Only comments: no tokens. Options the top level alone knows: refused.
  const struct {
    const char* content;
    std::vector<std::string> reports;
  } bad[] = {
      {"# nothing\n", {}},
      {"--find-all nop", {"ERROR CMDL#0: Unknown option '--find-all'"}},
  };
  // A file holding only comments fails without a message. --find-all is known only to the top
  // level, so inside a file it fails with two reports; the second one's name part is not compared.
  for (const auto& c : bad) {
    EXPECT_FALSE(ReadActionFile(source.get(), source.get(), vornix_test::TestFile("bad.txt", c.content), options, list));
    auto reports = Reports();
    if (!c.reports.empty()) {
      ASSERT_EQ(reports.size(), 2u) << c.content;
      EXPECT_EQ(reports[0], c.reports[0]);
      EXPECT_EQ(reports[1].rfind("ERROR CMDL#0: Parsing global options failed in '", 0), 0u) << reports[1];
    } else {
      EXPECT_TRUE(reports.empty());
    }
  }
  // A missing file gives the single "Reading action file" report, with the path as given.
  EXPECT_FALSE(ReadActionFile(source.get(), source.get(), "/nonexistent/actions.txt", options, list));
  EXPECT_EQ(Reports(), std::vector<std::string>{"ERROR CMDL#0: Reading action file '/nonexistent/actions.txt' failed."});
}

// A directory, a FIFO or a device named by mistake is a file that cannot be read: refused before
// any read, so nothing blocks or grows. A link to a file is the file.
TEST_F(CmdActionTest, ActionFilePathsThatNameNoRegularFileCannotBeRead) {
  auto source = Action({"source", "unused"});
  ASSERT_NE(source, nullptr);
  std::unique_ptr<CZORCmdAction> options;
  ZORCmdActionList list;
  // Each path names something other than a regular file; each must give the same read failure that
  // a missing file gives.
  for (const std::string& path : test_support::NonRegularPaths()) {
    EXPECT_FALSE(ReadActionFile(source.get(), source.get(), path, options, list)) << path;
    EXPECT_EQ(Reports(), std::vector<std::string>{"ERROR CMDL#0: Reading action file '" + path + "' failed."});
  }
  // A link to a regular file is followed and read normally, giving "nop" and "find".
  const std::string link = test_support::LinkTo(test_support::ScratchFile("linked.txt", "nop find\n"), "link.txt");
  ASSERT_TRUE(ReadActionFile(source.get(), source.get(), link, options, list));
  EXPECT_EQ(list.size(), 2u);
  EXPECT_TRUE(Reports().empty());
}

// A file of more tokens than any job needs is refused as unreadable before its actions are built.
TEST_F(CmdActionTest, ActionFileOfMoreTokensThanAnyJobNeedsIsRefused) {
  auto source = Action({"source", "unused"});
  ASSERT_NE(source, nullptr);
  std::string most;
  // 100000 tokens, one per "nop", is the most this test accepts. The same text plus one more token
  // is refused.
  for (int i = 0; i < 100000; ++i) most += "nop\n";
  std::unique_ptr<CZORCmdAction> options;
  ZORCmdActionList list;
  ASSERT_TRUE(ReadActionFile(source.get(), source.get(), test_support::ScratchFile("most.txt", most), options, list));
  EXPECT_EQ(list.size(), 100000u);
  const std::string more = test_support::ScratchFile("more.txt", most + "# one more\nnop\n");
  EXPECT_FALSE(ReadActionFile(source.get(), source.get(), more, options, list));
  // After the refusal the list holds none of the earlier 100000 actions.
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(Reports(), std::vector<std::string>{"ERROR CMDL#0: Reading action file '" + more + "' failed."});
}

// Under a memory ceiling: the file's text is never held whole (64 MiB of blanks around one action
// read in 16 MiB), and a file of more actions than fit fails as unreadable, with what it built freed.
TEST_F(CmdActionTest, ActionFileTooLargeToHoldFailsAsUnreadable) {
  // Some runs, such as under the sanitizers, cannot set an address-space ceiling, so the test is
  // skipped there.
  if (!test_support::kAddressSpaceLimitWorks) GTEST_SKIP() << "no address space ceiling under the sanitizers";
  const std::string blanks = test_support::ScratchPath("blanks.txt");
  const std::string many = test_support::ScratchPath("many_actions.txt");
  {
    std::ofstream out(blanks, std::ios::binary);
    const std::string line(1023, ' ');
    // 65536 lines of 1024 bytes make 64 MiB of text, with the only action in the middle line.
    // Reading it under a 16 MiB ceiling succeeds only if the text is not held whole.
    for (int i = 0; i < 65536; ++i) out << line << (i == 32768 ? "nop\n" : "\n");
    std::ofstream lines(many, std::ios::binary);
    for (int i = 0; i < 100000; ++i) lines << "nop\n";
  }
  auto source = Action({"source", "unused"});
  ASSERT_NE(source, nullptr);
  // The block runs in a child process, so the address-space limit never reaches the test binary.
  // std::_Exit ends the child at once with code 0 only if both reads behave as expected, and
  // EXPECT_EXIT checks that code.
  EXPECT_EXIT(
      {
        test_support::LimitAddressSpace(16 << 20);
        std::unique_ptr<CZORCmdAction> options;
        ZORCmdActionList list;
        const bool read = ReadActionFile(source.get(), source.get(), blanks, options, list) && list.size() == 1;
        const bool refused = !ReadActionFile(source.get(), source.get(), many, options, list) &&
                             options == nullptr && list.empty() &&
                             Reports() == std::vector<std::string>{"ERROR CMDL#0: Reading action file '" + many +
                                                                   "' failed."};
        std::_Exit(read && refused ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace

#include "apps/vornix/dispatcher.h"

namespace {

// Each executor returns -7 for null input. DispatchActions prints nothing in that case, so the
// capture holds exactly the three lines from find, sleep and source.
TEST(DispatcherTest, ExecutorsRefuseMissingArguments) {
  const ConsoleCapture capture;
  ZORCmdActionList none;
  EXPECT_EQ(DispatchActions(nullptr, none, 0x10), -7);
  EXPECT_EQ(ExecuteFind(nullptr, nullptr), -7);
  EXPECT_EQ(ExecuteSleep(nullptr, nullptr), -7);
  EXPECT_EQ(ExecuteSource(nullptr, nullptr, 0x10), -7);
  EXPECT_EQ(capture.Text(),
            "ERROR: Invalid arguments passed to find action.\nERROR: Invalid arguments passed to sleep action\n"
            "ERROR: Invalid arguments passed to source action.\n");
}

}  // namespace
