/*
 * Tests the parsing of Vornix's global settings. It covers product-map keys, enter-method words,
 * the reading of an .ini file into the process-wide GlobalSettings and product map, the messages a
 * refused .ini value produces through a whole program run, and "Type:params" strings applied to
 * device types. The fixtures reset GlobalSettings and the product map both before and after each
 * test, because both are shared by every test in the process. A scoped registry supplies the test
 * types T900.00A and T900.00A_BCAST in place of the built-in ones. ConsoleCapture collects what
 * the code prints so the exact text can be compared.
 */
#include "apps/vornix/global_settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bootloader/core/device_info.h"
#include "bootloader/core/device_registry.h"
#include "bootloader/core/parameter_set.h"
#include "bootloader/core/product_map.h"
#include "bootloader/core/zor_device.h"
#include "foundation/console.h"
#include "foundation/reporter.h"
#include "tests/apps/vornix/test_types.h"
#include "tests/apps/vornix/vornix_test_support.h"
#include "tests/support/unusual_inputs.h"

namespace {

using vornix_test::RunVornix;
using vornix_test::TestFile;

// Each key needs exactly three nonempty comma-separated fields of hexadecimal or decimal digits.
// Leading spaces are allowed, as " 1, 2,3" shows. Values wider than a field keep only its low
// bits: 0x12345 becomes 0x2345, 0x10002 becomes 0x0002 and 0x1FF becomes 0xFF. An empty field, a
// fourth field, a trailing comma, a bad digit or a 0b prefix fails.
TEST(ProductMapKeyTest, ThreeFieldsOfOneCharacterOrMore) {
  const struct {
    const char* key;
    bool ok;
    uint16_t supplier;
    uint16_t function;
    uint8_t variant;
  } cases[] = {
      {"0x1B64,0x474,0x50", true, 0x1B64, 0x474, 0x50},
      {"0x1,0x2,0x3", true, 1, 2, 3},
      {" 1, 2,3", true, 1, 2, 3},
      {"0x12345,0x10002,0x1FF", true, 0x2345, 0x0002, 0xFF},  // low bits, no range check
      {"1,2,3", true, 1, 2, 3},  // fields of one character are fields
      {",2,3", false, 0, 0, 0},
      {"1, ,3", false, 0, 0, 0},
      {"0x1,0x2,0x3,0x4", false, 0, 0, 0},
      {"0x1,0x2,", false, 0, 0, 0},
      {"0x1,0x2", false, 0, 0, 0},
      {"0x1,0xZ,0x3", false, 0, 0, 0},
      {"0b1,0x2,0x3", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    uint16_t supplier = 0;
    uint16_t function = 0;
    uint8_t variant = 0;
    EXPECT_EQ(ParseProductMapKey(c.key, supplier, function, variant), c.ok) << c.key;
    // The outputs are compared only for keys that parse.
    if (!c.ok) continue;
    EXPECT_EQ(supplier, c.supplier) << c.key;
    EXPECT_EQ(function, c.function) << c.key;
    EXPECT_EQ(variant, c.variant) << c.key;
  }
}

// Matching is exact and case-sensitive: "v2" and "V2 " give 0, as does any unknown word. The seven
// known words map to 1 through 7.
TEST(EnterMethodTest, ExactWords) {
  const std::vector<std::pair<const char*, uint32_t>> cases = {
      {"V1", 1}, {"V1_REENT", 2}, {"V1_SINGLE", 3}, {"V2", 4}, {"V1.1", 5}, {"V1.1_REENT", 6},
      {"V1.1_SINGLE", 7}, {"v2", 0}, {"V2 ", 0}, {"", 0}, {"V3", 0}};
  for (const auto& [word, method] : cases) EXPECT_EQ(ParseEnterMethod(word), method) << word;
}

class IniFileTest : public testing::Test {
 protected:
  IniFileTest() {
    // GlobalSettings and the product map are process-wide. They are reset here and again in the
    // destructor so the next test starts from the defaults, whatever this one read.
    ResetGlobalSettings();
    CreateDefaultProductMap();
  }
  ~IniFileTest() override {
    CreateDefaultProductMap();
    ResetGlobalSettings();
  }

  bool Read(const std::string& content) {
    GlobalSettings.iniPath = TestFile("Vornix.ini", content);
    // false makes the file required. The missing-file test shows that true lets an absent file
    // pass silently, while false fails with an error.
    return ReadIniFile(false);
  }

  // The type names of the product map's entries, in order.
  static std::vector<std::string> ProductTypes() {
    std::vector<std::string> names;
    for (const auto& entry : ZORProductMap().GetEntries()) names.push_back(entry->type_name);
    return names;
  }

  // The registry is declared before the capture, so console capture ends before the test types are
  // removed.
  ZORScopedDeviceInfoRegistryForTesting registry_{{MakeTestType()}};
  ConsoleCapture capture_;
};

TEST_F(IniFileTest, EveryKeyReachesItsSetting) {
  // The section name matches in lowercase too. A leading 0 reads as octal (LastNAD=010 gives 8),
  // 0x reads as hex (EnterCount=0x10 gives 16, HighSpeedBaud=0x1C200 gives 115200), and V1.1 gives
  // method 5.
  ASSERT_TRUE(Read(
      "[global]\nLINConfig=TRBv3:Port=sim:x\nDeviceParam=T900.00A:Tuning=1\nNADParam=5:Tuning=2\nEnterMethod=V1.1\n"
      "EnterCount=0x10\nUseHighSpeed=no\nForceBroadcastDev=yes\nFindAll=yes\nFirstNAD=0x10\nLastNAD=010\n"
      "LowSpeedBaud=9600\nHighSpeedBaud=0x1C200\nAASID=0xB4\nAAMethodID=3\nForceDevType=T900.00A\nNoPowerPulse=yes\n"));
  EXPECT_EQ(capture_.Text(), "* Using .ini file: '" + GlobalSettings.iniPath + "'\n");
  EXPECT_EQ(GlobalSettings.linConfig, "TRBv3:Port=sim:x");
  EXPECT_EQ(GlobalSettings.deviceParam, "T900.00A:Tuning=1");
  EXPECT_EQ(GlobalSettings.nadParam, "5:Tuning=2");
  EXPECT_EQ(GlobalSettings.enterMethod, 5u);
  EXPECT_EQ(GlobalSettings.enterCount, 16u);
  EXPECT_FALSE(GlobalSettings.useHighSpeed);
  EXPECT_TRUE(GlobalSettings.forceBroadcastDevice);
  EXPECT_TRUE(GlobalSettings.findAll);
  EXPECT_EQ(GlobalSettings.firstNad, 16);
  EXPECT_EQ(GlobalSettings.lastNad, 8);
  EXPECT_EQ(GlobalSettings.lowSpeedBaud, 9600u);
  EXPECT_EQ(GlobalSettings.highSpeedBaud, 115200u);
  EXPECT_EQ(GlobalSettings.aaSid, 0xB4);
  EXPECT_EQ(GlobalSettings.aaMethodId, 3);
  EXPECT_EQ(GlobalSettings.forcedDeviceType, "T900.00A");
  EXPECT_TRUE(GlobalSettings.noPowerPulse);
}

TEST_F(IniFileTest, EmptyValuesAndAnOptionalMissingFileKeepTheDefaults) {
  // An empty value, or a pair of empty quotes, keeps the default: enter method 0, first NAD 1 and
  // high speed on.
  ASSERT_TRUE(Read("[Global]\nEnterMethod=\nFirstNAD=\"\"\nUseHighSpeed=\n"));
  EXPECT_EQ(GlobalSettings.enterMethod, 0u);
  EXPECT_EQ(GlobalSettings.firstNad, 1);
  EXPECT_TRUE(GlobalSettings.useHighSpeed);
  const ConsoleCapture missing;
  GlobalSettings.iniPath = "/nonexistent/Vornix.ini";
  EXPECT_TRUE(ReadIniFile(true));
  EXPECT_EQ(missing.Text(), "");
  EXPECT_FALSE(ReadIniFile(false));
  EXPECT_EQ(missing.Text(), "ERROR: Specified .ini file '/nonexistent/Vornix.ini' does not exist.\n");
}

// A directory, a FIFO or a device is no .ini file: given, it is refused at once; beside the
// program, it is as if there were none. A link to a file is the file.
TEST_F(IniFileTest, PathsThatNameNoRegularFileAreFilesThatDoNotExist) {
  for (const std::string& path : test_support::NonRegularPaths()) {
    const ConsoleCapture capture;
    GlobalSettings.iniPath = path;
    // The call with true prints nothing, because the expected text holds only the single error
    // line from the call with false.
    EXPECT_TRUE(ReadIniFile(true)) << path;
    EXPECT_FALSE(ReadIniFile(false)) << path;
    EXPECT_EQ(capture.Text(), "ERROR: Specified .ini file '" + path + "' does not exist.\n");
  }
  const ConsoleCapture capture;
  // A link to a regular file is read as that file, so FirstNAD=7 takes effect.
  GlobalSettings.iniPath = test_support::LinkTo(test_support::ScratchFile("linked.ini", "[Global]\nFirstNAD=7\n"), "link.ini");
  EXPECT_TRUE(ReadIniFile(false));
  EXPECT_EQ(GlobalSettings.firstNad, 7);
  EXPECT_EQ(capture.Text(), "* Using .ini file: '" + GlobalSettings.iniPath + "'\n");
}

// A file too large to hold does not read as one without keys: even beside the program it fails.
TEST_F(IniFileTest, FileTooLargeToHoldIsRefused) {
  if (!test_support::kAddressSpaceLimitWorks) GTEST_SKIP() << "no address space ceiling under the sanitizers";
  const std::string path = test_support::ScratchPath("huge.ini");
  {
    std::ofstream out(path, std::ios::binary);
    out << "[Global]\nFirstNAD=7\n";
  }
  // Extends the file to 1 GiB without writing data, so it takes almost no disk space.
  ASSERT_EQ(::truncate(path.c_str(), 1LL << 30), 0);  // sparse: nothing is written
  GlobalSettings.iniPath = path;
  // Runs in a child process, so the 64 MiB address-space ceiling does not apply to the test
  // process. The child exits 0 only if the read fails even as optional, FirstNAD keeps its default
  // of 1, and the "Using" line is followed by the does-not-exist error.
  EXPECT_EXIT(
      {
        test_support::LimitAddressSpace(64 << 20);
        const ConsoleCapture capture;
        const bool refused = !ReadIniFile(true) && GlobalSettings.firstNad == 1 &&
                             capture.Text() == "* Using .ini file: '" + path + "'\nERROR: Specified .ini file '" +
                                                   path + "' does not exist.\n";
        std::_Exit(refused ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(IniFileTest, ProductMapReplacedAppendedOrLeftAlone) {
  const size_t built_in = ProductTypes().size();
  ASSERT_GT(built_in, 0u);
  // Without AppendProductMap, a nonempty [ProductMap] replaces every built-in entry, and a lookup
  // by product key with enter method 5 then finds the test type.
  ASSERT_TRUE(Read("[ProductMap]\n0x1B64,0x900,0x01=T900.00A\n"));
  EXPECT_EQ(ProductTypes(), std::vector<std::string>{"T900.00A"});
  EXPECT_EQ(FindProductDeviceInfoV2(0x1B64, 0x900, 0x01, 5), FindDeviceInfo("T900.00A"));

  // Read does not reset the map, so it is restored before each sub-case.
  CreateDefaultProductMap();
  ASSERT_TRUE(Read("[Global]\nAppendProductMap=yes\n[ProductMap]\n0x1B64,0x900,0x02=T900.00A_BCAST\n"));
  std::vector<std::string> types = ProductTypes();
  ASSERT_EQ(types.size(), built_in + 1);
  EXPECT_EQ(types.back(), "T900.00A_BCAST");

  CreateDefaultProductMap();
  // An empty [ProductMap] with AppendProductMap=no leaves the built-in entries as they are.
  ASSERT_TRUE(Read("[Global]\nAppendProductMap=no\n[ProductMap]\n"));
  EXPECT_EQ(ProductTypes().size(), built_in);
}

// Each refused .ini value through the program: its message, main's summary and -1.
TEST(IniMessagesTest, EachRefusedValue) {
  const struct {
    const char* content;
    // The words "Yes", "1", "true" and "off" are refused, so only exact lowercase spellings pass.
    // Type names are matched case-sensitively, and the echoed key is printed in lowercase padded
    // hex.
    const char* message;  // %s: the path
  } cases[] = {
      {"[Global]\nAppendProductMap=Yes\n", "ERROR: Unknown parameter 'Yes' to AppendProductMap option specified in config file '%s'.\n"},
      {"[ProductMap]\n,2,3=T900.00A\n", "ERROR: Invalid product mapping key ',2,3' in config file '%s'.\n"},
      {"[ProductMap]\n0x1,0x2,0x3,0x4=T900.00A\n", "ERROR: Invalid product mapping key '0x1,0x2,0x3,0x4' in config file '%s'.\n"},
      {"[ProductMap]\n0x1,0x2,=T900.00A\n", "ERROR: Invalid product mapping key '0x1,0x2,' in config file '%s'.\n"},
      {"[ProductMap]\n0x1B64,0x900,0x01=t900.00a\n",
       "ERROR: Product mapping key 0x1b64:0x0900:0x01: in config file '%s' refers to an unknown device type 't900.00a'.\n"},
      {"[Global]\nEnterMethod=v2\n", "ERROR: Unknown enter method 'v2' specified in config file '%s'.\n"},
      {"[Global]\nEnterCount=five\n", "ERROR: Invalid parameter 'five' to EnterCount option specified in config file '%s'.\n"},
      {"[Global]\nEnterCount=0\n",
       "ERROR: Count in parameter '0' to EnterCount option specified in config file '%s' is out of range.\n"},
      {"[Global]\nEnterCount=100001\n",
       "ERROR: Count in parameter '100001' to EnterCount option specified in config file '%s' is out of range.\n"},
      {"[Global]\nUseHighSpeed=Yes\n", "ERROR: Unknown parameter 'Yes' to UseHighSpeed option specified in config file '%s'.\n"},
      {"[Global]\nForceBroadcastDev=1\n",
       "ERROR: Unknown parameter '1' to ForceBroadcastDev option specified in config file '%s'.\n"},
      {"[Global]\nFindAll=true\n", "ERROR: Unknown parameter 'true' to FindAll option specified in config file '%s'.\n"},
      {"[Global]\nFirstNAD=-1\n", "ERROR: NAD in parameter '-1' to FirstNAD option specified in config file '%s' is out of range.\n"},
      {"[Global]\nFirstNAD=256\n", "ERROR: NAD in parameter '256' to FirstNAD option specified in config file '%s' is out of range.\n"},
      {"[Global]\nFirstNAD=1x\n", "ERROR: Invalid parameter '1x' to FirstNAD option specified in config file '%s'.\n"},
      {"[Global]\nLastNAD=0x100\n",
       "ERROR: NAD in parameter '0x100' to LastNAD option specified in config file '%s' is out of range.\n"},
      {"[Global]\nLastNAD=z\n", "ERROR: Invalid parameter 'z' to LastNAD option specified in config file '%s'.\n"},
      {"[Global]\nLowSpeedBaud=fast\n", "ERROR: Invalid parameter 'fast' to LowSpeedBaud option specified in config file '%s'.\n"},
      {"[Global]\nHighSpeedBaud=0b1\n", "ERROR: Invalid parameter '0b1' to HighSpeedBaud option specified in config file '%s'.\n"},
      {"[Global]\nAASID=x\n", "ERROR: Invalid parameter 'x' to AASID option specified in config file '%s'.\n"},
      {"[Global]\nAASID=256\n", "ERROR: SID in parameter '256' to AASID option specified in config file '%s' is out of range.\n"},
      {"[Global]\nAAMethodID=y\n", "ERROR: Invalid parameter 'y' to AAMethodID option specified in config file '%s'.\n"},
      {"[Global]\nAAMethodID=-3\n",
       "ERROR: MethodID in parameter '-3' to AAMethodID option specified in config file '%s' is out of range.\n"},
      {"[Global]\nNoPowerPulse=off\n", "ERROR: Unknown parameter 'off' to NoPowerPulse option specified in config file '%s'.\n"},
  };
  // A single registry serves every case in the loop, so T900.00A is known wherever a case names
  // it.
  ZORScopedDeviceInfoRegistryForTesting registry({MakeTestType()});
  for (const auto& c : cases) {
    const std::string path = TestFile("Vornix.ini", c.content);
    const auto result = RunVornix({"--ini-file", path, "--enter-method", "V2", "nop", "/dev/null"});
    std::string message = c.message;
    // Each message holds exactly one %s, which is replaced by the file's path.
    message.replace(message.find("%s"), 2, path);
    // Nothing else may appear between the banner and the summary line, and the run must end with
    // -1.
    EXPECT_EQ(result.AfterBanner(),
              "* Using .ini file: '" + path + "'\n" + message + "ERROR: Can't setup initial configuration from .ini file.\n")
        << c.content;
    EXPECT_EQ(result.code, -1) << c.content;
  }
}

}  // namespace

namespace {

class DeviceTypeParametersTest : public testing::Test {
 protected:
  // Returns the parameter set of the test type named by kTestTypeName, as found in the scoped
  // registry.
  CZORParameterSet* Parameters() { return FindDeviceInfo(kTestTypeName)->GetParameters(); }

  ZORScopedDeviceInfoRegistryForTesting registry_{{MakeTestType()}};
  // The root reporter routes reports to the console, so refusal reports such as DPAR appear in the
  // captured text.
  COSAReporter root_{"MAIN", &ConsoleReportCallback, 0};
  ConsoleCapture capture_;
};

TEST_F(DeviceTypeParametersTest, EntriesApplyInOrderAndKeysAreEchoedMasked) {
  // Entries are separated by "::", and each is a type name, a colon and its parameters. A trailing
  // "::" ends the list without an error here.
  EXPECT_TRUE(ApplyDeviceTypeParameters("T900.00A:Tuning=9,Key=1-2-3-4-5-6-7-8::T900.00A_BCAST:Settle=5::", nullptr,
                                        &root_));
  EXPECT_EQ(capture_.Text(),
            "\n  > Device 'T900.00A' : 'Tuning=9,Key=********'\n  > Device 'T900.00A_BCAST' : 'Settle=5'\n");
  EXPECT_EQ(Parameters()->GetValue("Tuning", ""), "9");
  EXPECT_EQ(Parameters()->GetValue("Key", ""), "1-2-3-4-5-6-7-8");
  EXPECT_EQ(FindDeviceInfo("T900.00A_BCAST")->GetParameters()->GetValue("Settle", ""), "5");
}

TEST_F(DeviceTypeParametersTest, EachRefusal) {
  const struct {
    const char* text;
    const char* out;
  } cases[] = {
      {"::T900.00A:Tuning=1", "\n"},
      {"T900.00A", "\n"},
      {"T900.00A:Tuning=1::::", "\n  > Device 'T900.00A' : 'Tuning=1'\n"},
      {"K999:Tuning=1",
       "\n  > Device 'K999' : 'Tuning=1'\nERROR: No device of type 'K999' found. Can't change device parameter.\n"},
      {"T900.00A:Tuning=2,Settle=-1",
       "\n  > Device 'T900.00A' : 'Tuning=2,Settle=-1'\n<DPAR report>"
       "ERROR: Device of type 'T900.00A' did not accept parameter string.\n"},
  };
  for (const auto& c : cases) {
    const ConsoleCapture capture;
    EXPECT_FALSE(ApplyDeviceTypeParameters(c.text, nullptr, &root_)) << c.text;
    std::string out = capture.Text();
    const size_t dpar = out.find("ERROR DPAR#");
    // The DPAR report is replaced by a marker from "ERROR DPAR#" through its newline, so only its
    // position between the echo and Vornix's line is compared.
    if (dpar != std::string::npos) out.replace(dpar, out.find('\n', dpar) + 1 - dpar, "<DPAR report>");
    EXPECT_EQ(out, c.out) << c.text;
  }
  // Entries before the failing one stay applied.
  EXPECT_EQ(Parameters()->GetValue("Tuning", ""), "2");
}

}  // namespace
