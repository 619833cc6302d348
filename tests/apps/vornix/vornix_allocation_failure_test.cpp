// Every allocation of Vornix's file reads failing in turn: an action file and the .ini file each
// end with their own error or let std::bad_alloc out, what they fill stays usable and takes the
// file again afterwards, and nothing leaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "apps/vornix/cmd_action.h"
#include "apps/vornix/global_settings.h"
#include "bootloader/core/product_map.h"
#include "bootloader/core/zor_device.h"
#include "bootloader/devices/registry.h"
#include "foundation/reporter.h"
#include "tests/apps/vornix/vornix_test_support.h"
#include "tests/support/allocation_sweep.h"

namespace {

using test_support::FailingRead;
using test_support::ReadFailingAt;
using test_support::SweepAllocations;
using test_support::SweepConsole;
using test_support::SweepReports;

// First reads the file cleanly to pin the expected types. Then, for each n, it fails the nth
// allocation during a read and checks that path. Finally it reads again into the same containers.
TEST(VornixAllocationFailure, ActionFileReadFailsCleanlyAtEveryAllocation) {
  const std::string path = vornix_test::TestFile(
      "actions.txt",
      "# set-up\n--page-count 2 --nad 0x10\nflash_erase\n\"flash_prog\" --no-erase\n  \"my file.hex\"\nnop # done\n");
  COSAReporter root("MAIN", &SweepReports::Callback, 0);
  // A failed read returns an empty vector, which can never equal the three-type expected list.
  const auto read_types = [&](std::unique_ptr<CZORCmdAction>& options, ZORCmdActionList& list) {
    std::vector<int32_t> types;
    if (!ReadActionFile(&root, nullptr, path, options, list)) return types;
    for (const auto& action : list) types.push_back(action->type);
    return types;
  };
  // The file holds a comment, an option line and three action lines, and the list gets one type
  // per action line.
  const std::vector<int32_t> expected = {ZOR_CAT_ERASE, ZOR_CAT_PROG, ZOR_CAT_NOP};
  {
    std::unique_ptr<CZORCmdAction> options;
    ZORCmdActionList list;
    ASSERT_EQ(read_types(options, list), expected);
  }
  // The clean read reports nothing, so any report taken inside the sweep belongs to that
  // allocation's read.
  ASSERT_EQ(SweepReports::Lines().Take(), "");
  // The lambda tells the sweep whether the nth allocation was actually reached and failed. After
  // the sweep, the returned value must exceed 20.
  const uint64_t last = SweepAllocations([&](uint64_t n) {
    std::unique_ptr<CZORCmdAction> options;
    ZORCmdActionList list;
    const FailingRead read = ReadFailingAt(n, [&] { return ReadActionFile(&root, nullptr, path, options, list); });
    const std::string reports = SweepReports::Lines().Take();
    if (read.injected) {
      EXPECT_FALSE(read.ok) << "allocation " << n;
      // Whether the read returned false or threw, both outputs must be left empty.
      EXPECT_TRUE(options == nullptr && list.empty()) << "allocation " << n;
      // Only a read that returned false is checked for its error report, since one that let
      // std::bad_alloc out has no report checked.
      if (!read.threw) {
        EXPECT_EQ(reports, "ERROR MAIN#0: Reading action file '" + path + "' failed.\n") << "allocation " << n;
      }
    } else {
      EXPECT_TRUE(read.ok);
      EXPECT_EQ(reports, "");
    }
    // Reading into the containers the failure left behind shows they still accept the whole file.
    EXPECT_EQ(read_types(options, list), expected) << "read after allocation " << n;
    EXPECT_EQ(SweepReports::Lines().Take(), "") << "read after allocation " << n;
    return read.injected;
  });
  EXPECT_GT(last, 20u);
}

// Every setting, as text.
std::string Settings() {
  // Numbers are joined with commas, then the flags as digits, then each string after a comma. Two
  // snapshots are therefore equal only when every listed field matches.
  const VornixGlobalSettings& s = GlobalSettings;
  std::string text;
  // The brace casts widen the narrower fields, and they would not compile if a value could narrow.
  for (const uint32_t number : {s.highSpeedBaud, s.lowSpeedBaud, uint32_t{s.aaMethodId}, uint32_t{s.aaSid},
                                uint32_t{s.lastNad}, uint32_t{s.firstNad}, s.enterCount, s.enterMethod}) {
    text += std::to_string(number) + ",";
  }
  for (const bool flag : {s.useHighSpeed, s.noPowerPulse, s.forceBroadcastDevice, s.findAll, s.logEnabled,
                          s.fullDump, s.dumpEnabled}) {
    text += flag ? "1" : "0";
  }
  for (const std::string* value : {&s.forcedDeviceType, &s.nadParam, &s.deviceParam, &s.linConfig, &s.iniPath}) {
    text += "," + *value;
  }
  return text;
}

std::vector<std::string> ProductTypes() {
  std::vector<std::string> names;
  for (const auto& entry : ZORProductMap().GetEntries()) names.push_back(entry->type_name);
  return names;
}

// The .ini read starts from the built-in settings and product map.
void ResetSettings(const std::string& path) {
  // Settings are reset first and only then pointed at the test file, so each read starts from the
  // same state.
  ResetGlobalSettings();
  GlobalSettings.iniPath = path;
  CreateDefaultProductMap();
}

// Records the settings and product map from one clean read. Each allocation is then failed in turn
// during a read. Afterwards a fresh read must reproduce the same snapshot.
TEST(VornixAllocationFailure, IniFileReadFailsCleanlyAtEveryAllocation) {
  ZORRegisterBuiltInDeviceTypes();
  const std::string path = vornix_test::TestFile(
      "Vornix.ini",
      "; settings\n[Global]\nLINConfig=TRBv3:Port=sim:x\nDeviceParam=K474.50A:Key=1\nEnterMethod=V2\nEnterCount=3\n"
      "UseHighSpeed=no\nFirstNAD=0x10\nLastNAD=0x20\nLowSpeedBaud=9600\nAASID=0xB4\nForceDevType=\"K474.50A\"\n"
      "[ProductMap]\n0x1B64,0x474,0x50=K474.51A\n0x1B64,0x480,0x99=W480.87A\n1,2,3=480.75\n");
  // The file's identifications and a built-in one.
  const struct {
    uint16_t supplier, function;
    uint8_t variant;
  } ids[] = {{0x1B64, 0x474, 0x50}, {0x1B64, 0x480, 0x99}, {1, 2, 3}, {0x1B64, 0x480, 0x87}};
  const std::string using_line = "* Using .ini file: '" + path + "'\n";
  SweepConsole console;
  ResetSettings(path);
  ASSERT_TRUE(ReadIniFile(false));
  ASSERT_EQ(console.Take(), using_line);
  const std::string settings = Settings();
  const std::vector<std::string> types = ProductTypes();
  // After the read, the map lists exactly the file's three entries, in file order.
  ASSERT_EQ(types, (std::vector<std::string>{"K474.51A", "W480.87A", "480.75"}));
  ResetSettings(path);
  const uint64_t last = SweepAllocations([&](uint64_t n) {
    const FailingRead read = ReadFailingAt(n, [] { return ReadIniFile(false); });
    const std::string printed = console.Take();
    if (read.injected) {
      EXPECT_FALSE(read.ok) << "allocation " << n;
      if (!read.threw) {
        // Profile::Load takes a file it cannot hold for one it cannot read.
        EXPECT_EQ(printed, using_line + "ERROR: Specified .ini file '" + path + "' does not exist.\n")
            << "allocation " << n;
      }
    } else {
      EXPECT_TRUE(read.ok);
      EXPECT_EQ(printed, using_line);
    }
    // The product map as the failure left it answers every lookup with one of its entries.
    const auto& entries = ZORProductMap().GetEntries();
    const auto in_map = [&](const ZORDevice* entry) {
      return entry == nullptr ||
             std::any_of(entries.begin(), entries.end(), [&](const auto& held) { return held.get() == entry; });
    };
    for (const auto& id : ids) {
      for (const auto find : {&FindProductEntryV1, &FindProductEntryV1_1, &FindProductEntryV2}) {
        EXPECT_TRUE(in_map(find(id.supplier, id.function, id.variant, kZORAnySerial))) << "allocation " << n;
      }
    }
    // Settings are reset before the check read and again after it, so the next n starts from the
    // defaults.
    ResetSettings(path);
    EXPECT_TRUE(ReadIniFile(false)) << "read after allocation " << n;
    EXPECT_EQ(console.Take(), using_line) << "read after allocation " << n;
    EXPECT_EQ(Settings(), settings) << "read after allocation " << n;
    EXPECT_EQ(ProductTypes(), types) << "read after allocation " << n;
    ResetSettings(path);
    return read.injected;
  });
  EXPECT_GT(last, 20u);
  // The defaults are restored so that later tests see neither the file's settings nor its map.
  ResetGlobalSettings();
  CreateDefaultProductMap();
}

}  // namespace
