// Vornix from argv to exit code where no bus is needed: usage, option and .ini checks, the LIN
// configuration and a port that does not open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/vornix/usage.h"
#include "tests/apps/vornix/vornix_test_support.h"

namespace {

using vornix_test::RunVornix;
using vornix_test::TestFile;

// With no arguments, the banner and then the usage text are printed, and the code is -1.
TEST(VornixMainTest, BannerThenUsageWithoutArguments) {
  const auto result = RunVornix({});
  EXPECT_EQ(result.code, -1);
  EXPECT_TRUE(result.out.starts_with("\n   *** LIN ZOR Flash Programming Utility. ***  \n\n    Vornix v1.2.90\n"
            "    Sarvik v1.2.1 - LIN transport library (TRB converter box, QX and Fenna adapters)\n"
            "    ZORLib v1.1.77\n    IHexLib v1.0.8\n\n"
            "\nUsage: Vornix.exe [options ... ] <action_1> [opt...] [args...] [ <action_2> [opts...] [args...] ] "));
  // Everything after the banner is exactly the usage text.
  EXPECT_EQ(result.AfterBanner(), VornixUsageText());
}

TEST(VornixMainTest, UsageTextLayout) {
  const std::string usage = VornixUsageText();
  // Two lines per entry: 11 blanks, then 13 blanks and "- ".
  EXPECT_NE(usage.find("\n  Actions:\n           'find' \n             - performs device look-up and prints additional "
                       "memory section and config option details.\n"),
            std::string::npos);
  EXPECT_NE(usage.find("           'sleep <sec>'\n             - Waits for specified number of seconds before "
                       "continuing execution of next action.\n\n           '<memory_section>_prog"),
            std::string::npos);
  EXPECT_NE(usage.find("           --low-speed-baud <baud>\n           --nad-param <nad>:<par1=val,par2=val,...>::...\n"
                       "           --device-param <dev_type>:<par1=val,par2=val,...>::...\n"
                       "           --force-bcast-dev\n           --no-power-pulse\n\n  Global options in action files:\n"
                       "           --nad <x>\n           --start-page <x>\n           --page-count <x>\n"
                       "           --file-format <format>\n\n  Option description:\n           --help\n"),
            std::string::npos);
  EXPECT_NE(usage.find("             - Disables the power pulse.\n\n\n  Return Codes:\n    0   = Success.\n"),
            std::string::npos);
  EXPECT_TRUE(usage.ends_with("\n    -13 = Runing auto adressing failed.\n    -14 = Section data verify failed.\n"));
  // --log is accepted on the command line, as the bus tests show, but the usage text does not list
  // it.
  EXPECT_EQ(usage.find("--log"), std::string::npos);
}

TEST(VornixMainTest, HelpPrintsUsageAndReadsNoIniFile) {
  // --help prints the usage and returns 0 before the .ini file is checked. The same missing file
  // gives an error in RefusedCommandLines.
  const auto result = RunVornix({"--ini-file", "/nonexistent/Vornix.ini", "--help"});
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.AfterBanner(), VornixUsageText());
}

// Refusals before any transport exists: exact output behind the banner and -1.
TEST(VornixMainTest, RefusedCommandLines) {
  // The last argument is taken as the port, so a lone "find" lacks either an action or a port.
  // That check comes before the enter-method check. Enter methods are case-sensitive.
  // --enter-count refuses both 0 and 100001. An option placed after an action's file argument is
  // read as an unknown action. ram_set and find parse, and the failure is the later sleep with
  // "x".
  const struct {
    std::vector<std::string> args;
    const char* out;
  } cases[] = {
      {{"find"}, "ERROR: At least one action and the COM port needed. Try 'nop' action if nothing has to be performed.\n"},
      {{"--enter-method", "V2", "/dev/ttyS0"},
       "ERROR: At least one action and the COM port needed. Try 'nop' action if nothing has to be performed.\n"},
      {{"nop", "/dev/ttyS0"}, "ERROR: No enter method specified (add --enter-method option the command line).\n"},
      {{"--enter-method", "v2", "nop", "/dev/ttyS0"}, "ERROR: Unknown enter method 'v2' specified in command line.\n"},
      {{"--enter-method", "V2", "--enter-count", "0", "nop", "/dev/ttyS0"},
       "ERROR: Invalid --enter-count value out of range.\n"},
      {{"--enter-method", "V2", "--enter-count", "100001", "nop", "/dev/ttyS0"},
       "ERROR: Invalid --enter-count value out of range.\n"},
      {{"--enter-method", "V2", "--enter-count", "many", "nop", "/dev/ttyS0"},
       "ERROR CMDL#0: 'Value 'many' can't be converted to an integer.'\n"
       "ERROR: Invalid --enter-count value specified in command line.\n"},
      {{"--enter-method", "V2", "flash_prog", "--nad", "0x100", "a.hex", "/dev/ttyS0"},
       "ERROR CMDL#0: 'NAD number in --nad option out of range.'\nERROR MAIN#0: 'Creation of action 'flash_prog' failed.'\n"
       "ERROR: Parsing of command line failed.\n"},
      {{"--enter-method", "V2", "flash_prog", "a.hex", "--nad", "5", "/dev/ttyS0"},
       "ERROR MAIN#0: 'Unknown action in argument '--nad''\nERROR: Parsing of command line failed.\n"},
      {{"--enter-method", "V2", "sleep", "/dev/ttyS0"},
       "ERROR MAIN#0: 'Creation of action 'sleep' failed.'\nERROR: Parsing of command line failed.\n"},
      {{"--enter-method", "V2", "ram_set", "1,300,", "find", "sleep", "x", "/dev/ttyS0"},
       "ERROR CMDL#0: 'Value 'x' can't be converted to an integer.'\nERROR MAIN#0: 'Creation of action 'sleep' failed.'\n"
       "ERROR: Parsing of command line failed.\n"},
      {{"--high-speed", "--low-speed", "nop", "/dev/ttyS0"},
       "ERROR CMDL#0: 'Options --high-speed and --low-speed are mutualy exclusive.'\n"
       "ERROR MAIN#0: 'Parsing global options failed in 'vornix'.'\nERROR: Parsing of global options in command line failed.\n"},
      {{"--nad-range", "1,2,3", "nop", "/dev/ttyS0"},
       "ERROR CMDL#0: 'Option --nad-range needs exactly two comma separated values.'\n"
       "ERROR MAIN#0: 'Parsing global options failed in 'vornix'.'\nERROR: Parsing of global options in command line failed.\n"},
      {{"--ini-file", "/nonexistent/Vornix.ini", "nop", "/dev/ttyS0"},
       "ERROR: Specified .ini file '/nonexistent/Vornix.ini' does not exist.\n"
       "ERROR: Can't setup initial configuration from .ini file.\n"},
  };
  for (const auto& c : cases) {
    const auto result = RunVornix(c.args);
    // The first argument and the argument count identify which case failed.
    EXPECT_EQ(result.AfterBanner(), c.out) << c.args[0] << " " << c.args.size();
    EXPECT_EQ(result.code, -1) << c.args[0] << " " << c.args.size();
  }
}

// With the LIN config in the .ini file, no argument is taken as the port. A run with no arguments
// therefore gets the shorter "At least one action needed" message, and in the second run both
// "find" and "nop" are actions.
TEST(VornixMainTest, LinConfigFromTheIniFileTakesNoPortArgument) {
  const std::string ini = TestFile("Vornix.ini", "[Global]\nLINConfig=TRBv3:Port=/nonexistent/tty\nEnterMethod=V2\n");
  const std::string using_ini = "* Using .ini file: '" + ini + "'\n";
  auto result = RunVornix({"--ini-file", ini});
  EXPECT_EQ(result.AfterBanner(),
            using_ini + "ERROR: At least one action needed. Try 'nop' if nothing has to be performed.\n");
  EXPECT_EQ(result.code, -1);
  // Every argument is an action word: "find" and "nop" are two actions, --full-lin-config is ignored.
  result = RunVornix({"--ini-file", ini, "--full-lin-config", "find", "nop"});
  EXPECT_EQ(result.AfterBanner(),
            using_ini +
                "WARNING: --full-lin-config option ignored, since LIN config specified in .ini file.\n"
                "\n* Using LIN-transport type: TRBv3\n\n* LIN-Transport parameter set:\n\n"
                "  > BreakMode=TRB\n  > InitBaud=19200\n  > Port=/nonexistent/tty\n  > PowerMode=TRB\n  > PowerPulse=328\n"
                "\n* Connecting LIN-Interface...\n"
                "ERROR LINTR#4: 'Win Error: 'No such file or directory''\n"
                "ERROR: Can't connect the LIN-transport according to the given parameter set.\n");
  // -4 follows a transport that does not connect, here because the .ini port does not exist.
  EXPECT_EQ(result.code, -4);
}

TEST(VornixMainTest, RefusedLinConfiguration) {
  // The last argument becomes the lin-config string. "TRBv3" without parameters and
  // "TRBv3:Colour=red" are both refused with -3.
  auto result = RunVornix({"--enter-method", "V2", "--full-lin-config", "nop", "TRBv3"});
  EXPECT_EQ(result.AfterBanner(),
            "ERROR: Can't process specified lin-config string. Invalid transport? Wrong parameters?\n");
  EXPECT_EQ(result.code, -3);
  result = RunVornix({"--enter-method", "V2", "--full-lin-config", "nop", "TRBv3:Colour=red"});
  EXPECT_EQ(result.code, -3);
  EXPECT_NE(result.out.find("ERROR: Can't process specified lin-config string."), std::string::npos);
}

TEST(VornixMainTest, APortThatDoesNotOpenAfterTheParameterListing) {
  // --low-speed-baud 9600 does not change the listed InitBaud=19200. The connection fails with -4,
  // whose low byte is 256 - 4 = 252.
  const auto result = RunVornix({"--enter-method", "V2", "--low-speed-baud", "9600", "nop", "/nonexistent/tty"});
  EXPECT_EQ(result.AfterBanner(),
            "\n* Using LIN-transport type: TRBv3\n\n* LIN-Transport parameter set:\n\n"
            "  > BreakMode=TRB\n  > InitBaud=19200\n  > Port=/nonexistent/tty\n  > PowerMode=TRB\n  > PowerPulse=328\n"
            "\n* Connecting LIN-Interface...\n"
            "ERROR LINTR#4: 'Win Error: 'No such file or directory''\n"
            "ERROR: Can't connect the LIN-transport according to the given parameter set.\n");
  EXPECT_EQ(result.code, -4);
  EXPECT_EQ(result.code & 0xFF, 252);
}

TEST(VornixMainTest, TwoRunsInOneProcessPrintTheSame) {
  // This .ini file makes its run end with -1. The runs around it must print the same, and a later
  // run without --enter-method must still find no enter method.
  const std::string ini = TestFile("Vornix.ini", "[Global]\nEnterMethod=V1\nFirstNAD=3\n[ProductMap]\n0x1,0x2,0x3=nothing\n");
  const std::vector<std::string> args = {"--enter-method", "V2", "nop", "/nonexistent/tty"};
  const auto first = RunVornix(args);
  const auto with_ini = RunVornix({"--ini-file", ini, "nop", "/nonexistent/tty"});
  EXPECT_EQ(with_ini.code, -1);
  const auto second = RunVornix(args);
  EXPECT_EQ(first.out, second.out);
  EXPECT_EQ(first.code, second.code);
  // An .ini enter method does not outlive its run.
  EXPECT_EQ(RunVornix({"nop", "/nonexistent/tty"}).AfterBanner(),
            "ERROR: No enter method specified (add --enter-method option the command line).\n");
}

}  // namespace
