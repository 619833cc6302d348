// Dalvent's command line through its entry point: banner, usage and every option and argument
// refusal, with the whole output compared.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/apps/dalvent/dalvent_support.h"

namespace {

using dalvent_test::Banner;
using dalvent_test::RunDalvent;

// The exact text the program prints after its banner when arguments are missing. Tests compare the
// whole output against it, so any change to the program's wording or spacing must be copied here
// line for line.
const char kUsage[] =
    "\nUsage: Dalvent.exe [options ... ] <\\\\.\\COMx> <LDF-file> <Schedule-Table> [ <Signal=Value> <...> ]\n"
    "\n  Options:\n"
    "           --full-lin-config\n"
    "             - The COM-port parameter specifies the full Sarvik config string.\n"
    "           --loop\n"
    "             - Run schedule table in a loop.\n"
    "           --loop-non-stop\n"
    "             - Run schedule table in a loop, ignore processing errors.\n"
    "           --loop-delay <ms>\n"
    "             - Delay between resubmission of schedule table.\n"
    "           --dump\n"
    "             - Show transport sequence data after processing.\n"
    "           --quiet\n"
    "             - Reduce output (i.e. no signal assignment is printed).\n"
    "\n  Return Codes:\n"
    "    0 = Success.\n"
    "    -1 = Wrong/missing parameter.\n"
    "    -2 = Can't connect/open to LIN interface.\n"
    "    -3 = LDF-File reading/parsing failure.\n"
    "    -4 = Transport sequence construction failure.\n"
    "    -5 = Transport sequence execution failure.\n";

// With no arguments the program prints only the banner and the usage text, and returns -1, the
// wrong or missing parameter code that the usage text lists.
TEST(DalventCommandLine, NoArgumentPrintsBannerAndUsage) {
  const auto outcome = RunDalvent({});
  EXPECT_EQ(outcome.code, -1);
  EXPECT_EQ(outcome.text, Banner() + kUsage);
  // The usage text has its 21 lines; the Win32 names stay as the program prints them.
  EXPECT_NE(outcome.text.find("Dalvent.exe [options ... ] <\\\\.\\COMx>"), std::string::npos);
}

// Each case gives an argument list, the single error line expected right after the banner, and the
// exit code. No usage text follows a refusal.
TEST(DalventCommandLine, RefusalsPrintTheBannerAndOneLine) {
  struct Case {
    std::vector<std::string> args;
    const char* line;
    int code;
  };
  // Options are read before the positional arguments. The second case mixes several options,
  // including two that the usage text does not list, and still fails only on the missing port.
  // Option names are matched exactly: case matters and no '=' form is accepted. The delay is read
  // as a C-notation number, so a leading 0 makes it octal and 08 is refused.
  const Case cases[] = {
      {{"--loop"}, "ERROR: Missing COM-Port argument.\n", -1},
      {{"--quiet", "--dump", "--full-dump", "--log", "--loop-non-stop"}, "ERROR: Missing COM-Port argument.\n", -1},
      {{"--"}, "ERROR: Unknown option '--'.\n", -1},
      {{"--Loop", "p", "l", "t"}, "ERROR: Unknown option '--Loop'.\n", -1},
      {{"--loop=1", "p", "l", "t"}, "ERROR: Unknown option '--loop=1'.\n", -1},
      {{"--loop-delay"}, "ERROR: Missing loop delay value.\n", -1},
      {{"--loop-delay", "10ms", "p", "l", "t"}, "ERROR: Invalid loop delay value.\n", -1},
      {{"--loop-delay", " ", "p", "l", "t"}, "ERROR: Invalid loop delay value.\n", -1},
      {{"--loop-delay", "0x", "p", "l", "t"}, "ERROR: Invalid loop delay value.\n", -1},
      // Binary prefixes are no C-notation number on any C library.
      {{"--loop-delay", "0b11", "p", "l", "t"}, "ERROR: Invalid loop delay value.\n", -1},
      {{"--loop-delay", "08", "p", "l", "t"}, "ERROR: Invalid loop delay value.\n", -1},
      {{"\\\\.\\COM3"}, "ERROR: Missing LDF-File argument.\n", -1},
      // A single dash ends the options: it is the port.
      {{"-x", "file.ldf"}, "ERROR: Missing schedule table argument.\n", -1},
      {{"--loop-delay", "5", "p", "l"}, "ERROR: Missing schedule table argument.\n", -1},
      // Without a colon the whole configuration string does not parse.
      {{"--full-lin-config", "\\\\.\\COM4", "x.ldf", "T"},
       "ERROR: Can't process specified lin-config string. Invalid transport? Wrong parameters?\n", -3},
  };
  // SCOPED_TRACE prints the argument list when an expectation fails, so the failing case can be
  // told apart inside the loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto outcome = RunDalvent(c.args);
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(outcome.text, Banner() + c.line);
  }
}

// An unknown transport name before the colon gets the library's own error line first, then the
// program's line, with exit code -3. The library line is compared word for word.
TEST(DalventCommandLine, RefusedConfigurationShowsTheLibraryReportFirst) {
  const auto outcome = RunDalvent({"--full-lin-config", "Nope:Port=x", "x.ldf", "T"});
  EXPECT_EQ(outcome.code, -3);
  EXPECT_EQ(outcome.text, Banner() +
                              "ERROR LM#3: 'Unknown transport protocol 'Nope'. Can't create correponding "
                              "configuration data.'\n"
                              "ERROR: Can't process specified lin-config string. Invalid transport? Wrong "
                              "parameters?\n");
  // A known transport with an unknown parameter key is also refused with -3. Only the program's
  // line is checked here, so the library's wording for this case is left open.
  const auto bad_value = RunDalvent({"--full-lin-config", "TRBv3:NoSuchKey=1", "x.ldf", "T"});
  EXPECT_EQ(bad_value.code, -3);
  EXPECT_NE(bad_value.text.find("ERROR: Can't process specified lin-config string."), std::string::npos);
}

// A port the simulated transport cannot open still gets past parsing. The default transport and
// its parameter listing are printed, and then connecting fails with -2.
TEST(DalventCommandLine, PortThatDoesNotOpenEndsWithTheTransportReportAndMinusTwo) {
  const auto outcome = RunDalvent({"sim:nothing-registered", "x.ldf", "T"});
  EXPECT_EQ(outcome.code, -2);
  const std::string head = Banner() + "\n* Using LIN-transport type: TRBv3\n\n* LIN-Transport parameter set:\n\n";
  ASSERT_EQ(outcome.text.substr(0, head.size()), head);
  EXPECT_NE(outcome.text.find("  > Port=sim:nothing-registered\n"), std::string::npos);
  const std::string tail = "\n* Connecting LIN-Interface...\n";
  const size_t at = outcome.text.find(tail);
  ASSERT_NE(at, std::string::npos);
  // The text after the connecting line must begin with the transport's report and end with the
  // program's line. Whatever lies between them is not checked.
  const std::string rest = outcome.text.substr(at + tail.size());
  // The transport's own report line comes before the program's line.
  EXPECT_EQ(rest.rfind("ERROR LINTR#", 0), 0u) << rest;
  const std::string last = "ERROR: Can't connect the LIN-transport according to the given parameter set.\n";
  // This assertion guards the substr below, which would throw if rest were shorter than the
  // expected line.
  ASSERT_GE(rest.size(), last.size());
  EXPECT_EQ(rest.substr(rest.size() - last.size()), last);
}

// The full configuration string selects the transport named before its colon. With --quiet the
// parameter listing is left out, so the connecting line follows the transport line directly.
TEST(DalventCommandLine, FullConfigurationStringSelectsTheTransport) {
  const auto outcome = RunDalvent({"--quiet", "--full-lin-config", "Fenna:Port=sim:nothing-registered", "x.ldf", "T"});
  EXPECT_EQ(outcome.code, -2);
  const std::string head = Banner() + "\n* Using LIN-transport type: Fenna\n\n* Connecting LIN-Interface...\n";
  EXPECT_EQ(outcome.text.substr(0, head.size()), head) << outcome.text;
}

// Both runs happen in one process. The second run, without --quiet, must print the parameter
// listing again, which proves that options are not carried over from one run to the next.
TEST(DalventCommandLine, RunsAgainInTheSameProcessFromTheBuiltInSettings) {
  // A quiet run before must not leave --quiet behind: the parameter listing is back.
  RunDalvent({"--quiet", "--loop", "sim:nothing-registered", "x.ldf", "T"});
  const auto outcome = RunDalvent({"sim:nothing-registered", "x.ldf", "T"});
  EXPECT_NE(outcome.text.find("* LIN-Transport parameter set:"), std::string::npos);
}

}  // namespace
