// Vornix from argv to exit code on the simulated bus: the real TRB transport, V2 backend and
// bootloader interface, a simulated converter box and simulated V2 devices of the test type, on
// virtual test time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bootloader/core/device_info.h"
#include "bootloader/core/device_registry.h"
#include "bootloader/core/parameter_set.h"
#include "lin/tp/lin_tp.h"
#include "platform/clock.h"
#include "sim/lin_bus.h"
#include "sim/lin_frame.h"
#include "sim/simulated_port.h"
#include "sim/trb_box.h"
#include "sim/v2_bus_device.h"
#include "sim/v2_device.h"
#include "tests/apps/vornix/test_types.h"
#include "tests/apps/vornix/vornix_bus_fixture.h"
#include "tests/apps/vornix/vornix_test_support.h"
#include "tests/support/unusual_inputs.h"

namespace {

using vornix_test::RunResult;
using vornix_test::RunVornix;
using vornix_test::TestFile;

// Name of the simulated port the fixture serves. It must match the "Port=sim:vornix" line in
// kStartUp, because every bus run lists it in the transport parameter set.
constexpr const char kPort[] = "sim:vornix";

// The text from `from` to the next line end (exclusive).
std::string LineAt(const std::string& text, size_t from) { return text.substr(from, text.find('\n', from) - from); }

// Text each bus run prints right after the .ini line, from the transport type to the established
// connection. Tests start their expected output with it, so a change to the transport listing
// shows up in every exact-match expectation.
const char kStartUp[] =
    "\n* Using LIN-transport type: TRBv3\n\n* LIN-Transport parameter set:\n\n"
    "  > BreakMode=TRB\n  > InitBaud=19200\n  > Port=sim:vornix\n  > PowerMode=TRB\n  > PowerPulse=328\n"
    "\n* Connecting LIN-Interface...\n\n  > LIN-Master interface connection established.\n";

// The look-up prints this warning when the ZOR search finds nothing. The same text follows a
// NAD-range search and a single-NAD search.
const char kNoDevice[] =
    "\n  > WARNING: No device found. Any device connected? Devices may not support ZOR mode? LIN adapter COM-port "
    "OK? Using at least LIN converter box V3?\n";

// gtest builds a fresh fixture for each TEST_F, so devices, the .ini file and the registry start
// empty in every test. Runs within one test share the bus, the line log and any added devices.
class VornixBusTest : public vornix_test::VornixBusFixture {
 protected:
  // Handing kPort to the base fixture ties the simulated port, bus and line log to the name that
  // Run passes as the last argument.
  VornixBusTest() : VornixBusFixture(kPort) {}

  // Vornix with the test type in the product map, the V2 enter method and the simulated port last.
  RunResult Run(std::vector<std::string> args) {
    // Inserting at the front keeps the test's own argument order and leaves the end free for
    // VornixBus::Run to add the port. Because ini_ is passed anew on every call, reassigning it
    // between runs changes only the later runs.
    args.insert(args.begin(), {"--ini-file", ini_, "--enter-method", "V2"});
    return VornixBus::Run(std::move(args));
  }
  // Strips the "* Using .ini file" line so expectations can start at kStartUp. If that line is
  // missing, the "<no ini line>" marker makes an exact comparison fail visibly instead of matching
  // by accident.
  std::string After(const RunResult& result) const {
    const std::string prefix = "* Using .ini file: '" + ini_ + "'\n";
    std::string out = result.AfterBanner();
    return out.starts_with(prefix) ? out.substr(prefix.size()) : "<no ini line>" + out;
  }

  // The identification is the test type's supplier, function and variant, which the product map in
  // ini_ turns into "T900.00A". The bus position is the device count after the push, so the first
  // device added sits at position 1. The returned reference stays valid because devices_ owns the
  // device for the fixture's lifetime.
  sim::V2Device& AddDevice(uint8_t nad, uint32_t serial = 0x12345678) {
    sim::V2DeviceConfig config;
    config.identification = {
        .supplier_id = kTestSupplier, .function_id = kTestFunction, .variant = kTestVariant, .serial = serial};
    config.nad = nad;
    // 0x800 is 2048 bytes. 2048/4 gives 512 read and write pages and 2048/256 gives 8 erase pages,
    // the figures on the FLASH line of the find listing.
    config.sections.push_back(sim::V2MemorySection{.id = 3, .name = "FLASH", .cpu_address = 0x8000, .size = 0x800,
                                                   .read_page = 4, .write_page = 4, .erase_page = 256,
                                                   .password = std::nullopt, .cpu_space = true});
    config.records[0x01] = sim::V2Record{.tag = 3, .bytes = std::vector<uint8_t>(28, 0x40)};  // bootloader info
    // unique_ptr keeps each device at a fixed address when the vector grows, which matters because
    // v2_ is handed a raw pointer to it.
    devices_.push_back(std::make_unique<sim::V2Device>(std::move(config)));
    devices_.back()->SetBusPosition(static_cast<int>(devices_.size()));
    v2_.Attach(devices_.back().get());
    return *devices_.back();
  }

  // Enter broadcasts ([0x7F, 0x02, 0xBB, 0x80]) on the bus.
  int EnterBroadcasts() const {
    // The count covers every frame since the last bus_.ClearFrames() call, so tests clear between
    // runs or compare differences.
    int count = 0;
    for (const sim::BusFrame& frame : bus_.Frames()) {
      // The size check of at least 10 keeps indices 2 to 5 in range. Only master-request frames
      // carrying the enter pattern at those indices are counted.
      if (frame.bytes.size() >= 10 && frame.pid == sim::ProtectedId(kLINMasterRequestId) &&
          frame.bytes[2] == 0x7F && frame.bytes[3] == 0x02 && frame.bytes[4] == 0xBB && frame.bytes[5] == 0x80) {
        ++count;
      }
    }
    return count;
  }

  // Registers the single type from MakeTestType() for this fixture's runs, so
  // FindDeviceInfo(kTestTypeName) and the "T900.00A" listings resolve to it.
  ZORScopedDeviceInfoRegistryForTesting registry_{{MakeTestType()}};
  // The map entry 0x1B64,0x900,0x01 matches the identification AddDevice gives, so a found device
  // prints "Device type: T900.00A". AppendProductMap=yes adds the entry to the product map.
  std::string ini_ = TestFile("Vornix.ini", "[Global]\nAppendProductMap=yes\n[ProductMap]\n0x1B64,0x900,0x01=T900.00A\n");
  // Owns every device added in this test. v2_ holds only the raw pointers taken from it.
  std::vector<std::unique_ptr<sim::V2Device>> devices_;
};

// On an empty bus, nop and find succeed, while flash_prog has no NAD to work on. The run then
// closes without "* Done.", and the second find is never performed.
TEST_F(VornixBusTest, EmptyBusNopFindAndADeviceActionThatFindsNoDevice) {
  const RunResult result = Run({"--nad-range", "1,4", "nop", "find", "flash_prog", "app.hex", "find"});
  EXPECT_EQ(After(result),
            std::string(kStartUp) +
                "\n* Switching devices to ZOR mode and looking for devices present in NAD range 0x01...0x04 ...\n"
                "\n\n" +
                kNoDevice +
                "\n\n* Performing action 'nop' ...\n"
                "\n\n* Performing action 'find' ...\n\n* Device details:\n"
                "\n\n* Performing action 'prog' on 'flash' ...\n"
                "ERROR: Action needs a valid NAD number to operate on."
                "\n\n* Closing ...\n\n\n\n  > Closed.\n");
  // -7 seen as a process exit status is its low byte: 256 - 7 = 249.
  EXPECT_EQ(result.code, -7);
  EXPECT_EQ(result.code & 0xFF, 249);
  // The run sends at least one enter broadcast even though no device answers.
  EXPECT_GE(EnterBroadcasts(), 1);
}

// A single-NAD find on an empty bus prints the no-device warning and the empty details, yet still
// ends with "* Done." and code 0.
TEST_F(VornixBusTest, EmptyBusFindSucceeds) {
  const RunResult result = Run({"--nad", "3", "find"});
  EXPECT_EQ(After(result),
            std::string(kStartUp) +
                "\n* Switching devices to ZOR mode and looking for a device present at NAD 0x03 ...\n\n\n" + kNoDevice +
                "\n\n* Performing action 'find' ...\n\n* Device details:\n"
                "\n\n* Closing ...\n\n\n\n  > Closed.\n\n* Done.\n");
  EXPECT_EQ(result.code, 0);
}

// A NAD of 0 lies below the standard range and 0x7E above it; both are only warned about and the
// run still returns 0. A --nad value overrides --nad-range. A range with equal ends such as
// 0x7D,0x7D is reported as a single NAD, without a warning, because 0x7d is the inclusive upper
// bound.
TEST_F(VornixBusTest, NadRangeWarnings) {
  const struct {
    std::vector<std::string> args;
    const char* lines;
  } cases[] = {
      {{"--nad-range", "0,2", "nop"},
       "\n  > WARNING: Specified NAD range 0x00...0x02 out of LIN standard NAD range 0x01...0x7d\n"
       "\n* Switching devices to ZOR mode and looking for devices present in NAD range 0x00...0x02 ...\n"},
      {{"--nad-range", "1,20", "--nad", "0x7E", "nop"},
       "\n  > WARNING: Specified NAD 0x7e out of LIN standard NAD range 0x01...0x7d\n"
       "\n* Switching devices to ZOR mode and looking for a device present at NAD 0x7e ...\n"},
      {{"--nad-range", "0x7D,0x7D", "nop"},
       "\n* Switching devices to ZOR mode and looking for a device present at NAD 0x7d ...\n"},
  };
  for (const auto& c : cases) {
    const RunResult result = Run(c.args);
    EXPECT_TRUE(After(result).starts_with(std::string(kStartUp) + c.lines)) << After(result);
    EXPECT_EQ(result.code, 0);
  }
}

// With --high-speed and nothing found, the switch is refused with status 4. The run stops there
// without the closing step, and its low byte 251 corresponds to code -5 (256 - 5).
TEST_F(VornixBusTest, HighSpeedWithNothingFound) {
  const RunResult result = Run({"--nad", "2", "--high-speed", "nop"});
  EXPECT_TRUE(After(result).ends_with("\n* Switching to HS mode (57600 bps).\n\n"
                                      "ERROR ZORIF#2: 'At least one device need to be present for baudrate change.'\n"
                                      "\nERROR: Switching to high speed mode failed with status 4.\n"))
      << After(result);
  EXPECT_EQ(result.out.find("* Closing"), std::string::npos);
  EXPECT_EQ(result.code & 0xFF, 251);
}

// The first run uses --enter-count 3 with the power pulse. The second uses 7 without it, and 7 - 3
// = 4 is the expected surplus of enter broadcasts.
TEST_F(VornixBusTest, EnterCountAndPowerPulseOnTheWire) {
  Run({"--nad", "2", "--enter-count", "3", "nop"});
  const int with_pulse = EnterBroadcasts();
  // Covers every DTR entry logged so far, including those from opening the port in the first run.
  const auto dtr = line_.log().Entries({sim::TrafficKind::kDtr});
  EXPECT_FALSE(dtr.empty());
  // Clearing the frames makes the next EnterBroadcasts() count only the second run.
  bus_.ClearFrames();
  // The line log is not cleared, so the second run's DTR entries are the growth beyond this size.
  const size_t dtr_before = line_.log().Entries({sim::TrafficKind::kDtr}).size();
  const RunResult result = Run({"--nad", "2", "--enter-count", "7", "--no-power-pulse", "nop"});
  // The warning text ends with a blank before the newline.
  EXPECT_NE(result.out.find("\n  > WARNING: Power pulse was deactivated. \n"), std::string::npos);
  EXPECT_EQ(EnterBroadcasts() - with_pulse, 4);  // four more enter messages than with --enter-count 3
  const auto dtr_after = line_.log().Entries({sim::TrafficKind::kDtr});
  // Without the pulse the run does not touch DTR beyond what opening the port does.
  EXPECT_LT(dtr_after.size() - dtr_before, dtr.size());
}

// A found device of the test type: the listing, find with every form, parameters per NAD and per
// type with the key masked, and the close.
TEST_F(VornixBusTest, FindListsTheFoundDevice) {
  // The serial 0xCAFE0001 is printed in lowercase as 0xcafe0001.
  AddDevice(0x10, 0xCAFE0001);
  // The range 0x0E to 0x12 contains 0x10. --low-speed avoids the automatic HS switch, which fails
  // for the test type (see HighSpeedSwitchWantedOrNot). The Key value is masked as "********" both
  // where the parameters are echoed and in the listing.
  const RunResult result =
      Run({"--nad-range", "0x0E,0x12", "--low-speed", "--nad-param", "0x10:Tuning=3,Key=0x5A-0x3C-0x96-0xE1-0x7B-0x2D-0xC4-0x8F",
           "--device-param", "T900.00A:Settle=250", "find"});
  // The same device block appears twice: after the look-up and under "Device details".
  const std::string device =
      "\n  > Device NAD: 0x10 (ZOR: Yes)\n\n    - ID: 0x1b64:0x0900:0x01, Serial: 0xcafe0001\n"
      "\n    - Device type: T900.00A\n";
  // The TINY section and the three config options are not part of the device built by AddDevice,
  // so the listing draws on the test type. Settle shows the run's type-level value of 250.
  EXPECT_EQ(After(result),
            std::string(kStartUp) +
                "\n* Switching devices to ZOR mode and looking for devices present in NAD range 0x0e...0x12 ...\n\n\n"
                "\n  > Found 1 device.\n" +
                device +
                "\n* Changing NAD based device parameters (command line)\n"
                "\n  > NAD 0x10 : 'Tuning=3,Key=********'\n"
                "\n* Changing device type based parameters (command line)\n"
                "\n  > Device 'T900.00A' : 'Settle=250'\n"
                "\n\n* Performing action 'find' ...\n\n* Device details:\n" +
                device +
                "\n    - Device parameters:\n\n"
                "      Key='********' [Device key]\n"
                "      FlashNoCheck='false' [Skip the FLASH check]\n"
                "      (Advanced) Settle='250' [Settle time]\n"
                "      (Expert) Tuning='3' [Tuning]\n"
                "\n    - Section map:\n"
                "\n      #0:  Name: 'FLASH', Type: FLASH, Size: 2048 bytes, Check: 'CCITT_CRC16'\n"
                "           Mapped in CPU memory at 0x8000\n"
                "           Readable in 512 pages of 4 bytes\n"
                "           Writable in 512 pages of 4 bytes\n"
                "           Erasable in 8 pages of 256 bytes\n"
                "           Bulk-Erasable\n"
                "\n      #1:  Name: 'TINY', Type: MST_#99, Size: 1 bytes, Check: 'UNKNOWN'\n"
                "           Readable in 1 page of 1 byte\n"
                "           Writable in 0 page of 1 byte\n"
                "\n    - Config options:\n"
                "\n      #0:  Name: 'NAD', Type: NAD, Size: 1 byte, Access: RW\n"
                "\n      #1:  Name: 'EMPTY', Type: COT_#47, Size: 0 bytes, Access: R-\n"
                "\n      #2:  Name: 'BLOCK', Type: COT_#200, Size: 28 bytes, Access: -W\n"
                "\n\n* Closing ...\n\n\n\n  > Closed.\n\n* Done.\n");
  EXPECT_EQ(result.code, 0);
  // Closing takes the device out of the bootloader.
  EXPECT_FALSE(devices_[0]->InBootloader());
  // The run's type-level value does not reach the next run.
  EXPECT_EQ(FindDeviceInfo(kTestTypeName)->GetParameters()->GetValue("Settle", ""), "1000");
}

// Each case fails the parameter update before any action runs: no device at the NAD, a NAD above
// the byte range, a NAD that is not a number, a leading "::" entry, a missing ':', and an unknown
// device type. Every run ends without closing and with -1.
TEST_F(VornixBusTest, DeviceParameterRefusals) {
  AddDevice(0x10);
  const struct {
    std::vector<std::string> args;
    const char* tail;
  } cases[] = {
      {{"--nad-param", "0x20:Tuning=1"},
       "\n  > NAD 0x20 : 'Tuning=1'\nERROR: No device at NAD 0x20. Can't change device parameter.\n"
       "ERROR: Updating NAD based device parameters failed.\n"},
      {{"--nad-param", "0x105:Tuning=1"},
       "\nERROR: NAD number out of range in device parameter option.\nERROR: Updating NAD based device parameters failed.\n"},
      {{"--nad-param", "ten:Tuning=1"},
       "\nERROR: Invalid NAD number in device parameter option.\nERROR: Updating NAD based device parameters failed.\n"},
      {{"--nad-param", "::0x10:Tuning=1"}, "\nERROR: Updating NAD based device parameters failed.\n"},
      {{"--nad-param", "0x10"}, "\nERROR: Updating NAD based device parameters failed.\n"},
      {{"--device-param", "K999:Tuning=1"},
       "\n  > Device 'K999' : 'Tuning=1'\nERROR: No device of type 'K999' found. Can't change device parameter.\n"
       "ERROR: Updating device type based parameters failed.\n"},
  };
  for (const auto& c : cases) {
    // A one-NAD range at 0x10 plus --low-speed lets the device be found without an HS attempt. The
    // case arguments follow, and find is added last.
    std::vector<std::string> args = {"--nad-range", "0x10,0x10", "--low-speed"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("find");
    const RunResult result = Run(args);
    EXPECT_TRUE(result.out.ends_with(c.tail)) << result.out;
    // A parameter failure ends the run before the closing step.
    EXPECT_EQ(result.out.find("Closing"), std::string::npos);
    EXPECT_EQ(result.code, -1);
  }
  // Here the NAD and the device are valid but the device refuses the parameter name. The device's
  // own DPAR error comes before the refusal lines.
  const RunResult refused = Run({"--nad", "0x10", "--low-speed", "--nad-param", "0x10:Nope=1", "find"});
  EXPECT_NE(refused.out.find("\nERROR DPAR#"), std::string::npos) << refused.out;
  EXPECT_TRUE(refused.out.ends_with("ERROR: Device at NAD 0x10 did not accept parameter string.\n"
                                    "ERROR: Updating NAD based device parameters failed.\n"));
}

TEST_F(VornixBusTest, ReEnterBeforeEachCapableActionOnly) {
  AddDevice(0x10);
  // The probe runs find, sleep 0 and nop and serves as the broadcast baseline. It has more actions
  // than the second run, so the second run exceeding its count can only come from the erase
  // re-entering.
  const RunResult probe = Run({"--nad", "0x10", "--re-enter", "find", "sleep", "0", "nop"});
  EXPECT_EQ(probe.code, 0);
  EXPECT_NE(probe.out.find("\n* Sleeping for 0 seconds.\n"), std::string::npos);
  const int without = EnterBroadcasts();
  bus_.ClearFrames();
  const RunResult result = Run({"--nad", "0x10", "--re-enter", "find", "flash_erase"});
  // The erase is preceded by a re-enter; the test type has no erase behaviour, so it then fails.
  EXPECT_TRUE(result.out.find("\n\n* Performing action 'erase' on 'flash' ...\n"
                              "\n  > Selected device 'T900.00A' at NAD 0x10.\n\n\n\n") != std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("\nERROR: Error occured while performing 'FLASH' erase. Status 4.\n"), std::string::npos);
  EXPECT_GT(EnterBroadcasts(), without);
  // -8 follows the failed FLASH erase.
  EXPECT_EQ(result.code, -8);
}

// "--page-count 2" shows that file options and '#' comments are accepted. The source argument sits
// on an indented following line. The NAD 0x30 given to the outer source reaches flash_dump in the
// inner file, which has no NAD of its own; no device answers there. The find after the inner
// source never runs, and the code is -7.
TEST_F(VornixBusTest, ActionFilesNestAndInheritTheNad) {
  const std::string inner = TestFile("inner.txt", "# device action without a NAD of its own\nflash_dump\n");
  const std::string outer =
      TestFile("outer.txt", "--page-count 2 # file options\nnop\nsource\n  \"" + inner + "\" find\n");
  const RunResult result = Run({"--nad-range", "1,2", "source", "--nad", "0x30", outer});
  EXPECT_TRUE(result.out.find("\n\n* Performing action 'source' ...\n\n* Sourcing file '" + outer + "'.\n"
                              "\n\n* Performing action 'nop' ...\n"
                              "\n\n* Performing action 'source' ...\n\n* Sourcing file '" + inner + "'.\n"
                              "\n\n* Performing action 'dump' on 'flash' ...\nERROR: No device found at NAD 0x30."
                              "\n\n* Closing ...") != std::string::npos)
      << result.out;
  EXPECT_EQ(result.code, -7);
}

TEST_F(VornixBusTest, AFileThatSourcesItselfStopsAtDepth16) {
  // TestFile names the file after the test, so the file can name itself.
  const std::string self = TestFile("self_source.txt", "");
  // The second call writes to the same path the first returned, so the file now sources itself.
  TestFile("self_source.txt", "source \"" + self + "\"\n");
  const RunResult result = Run({"--nad", "1", "source", self});
  size_t count = 0;
  // Searching from at + 1 finds each later occurrence, counting every "Sourcing file" line once.
  for (size_t at = result.out.find("* Sourcing file '"); at != std::string::npos;
       at = result.out.find("* Sourcing file '", at + 1)) {
    ++count;
  }
  // 17 is the top-level source plus 16 nested ones before the depth limit refuses.
  EXPECT_EQ(count, 17u);
  EXPECT_NE(result.out.find("ERROR: Sourcing file '" + self + "' has failed.\n\n\n* Closing ..."), std::string::npos);
  // The low byte 254 is code -2, the same code a missing action file gives below.
  EXPECT_EQ(result.code & 0xFF, 254);
  const RunResult missing = Run({"--nad", "1", "source", "/nonexistent/actions.txt"});
  EXPECT_NE(missing.out.find("ERROR CMDL#0: 'Reading action file '/nonexistent/actions.txt' failed.'\n"
                             "ERROR: Sourcing file '/nonexistent/actions.txt' has failed.\n"),
            std::string::npos);
  EXPECT_EQ(missing.code, -2);
}

// Memory that runs out while a device is in ZOR mode: the action file fails as unreadable, and the
// run still closes ZOR mode and ends as after any failed source action.
TEST_F(VornixBusTest, ActionFileTooLargeToHoldStillClosesZorMode) {
  // Without a working address-space ceiling the allocation would not fail, so the test is skipped.
  if (!test_support::kAddressSpaceLimitWorks) GTEST_SKIP() << "no address space ceiling under the sanitizers";
  AddDevice(0x10);
  const std::string many = test_support::ScratchPath("many_actions.txt");
  {
    std::ofstream out(many, std::ios::binary);
    // 2,000,000 lines of "nop\n" make an 8,000,000-byte file. The inner block closes the stream so
    // the file is complete before the run.
    for (int i = 0; i < 2000000; ++i) out << "nop\n";
  }
  // EXPECT_EXIT runs the body in a child process, so the 128 << 20 = 134,217,728-byte ceiling
  // stays out of the other tests. The child prints the run output to stderr on mismatch and ends
  // at once through std::_Exit with 0 or 1.
  EXPECT_EXIT(
      {
        test_support::LimitAddressSpace(128 << 20);
        const RunResult result = Run({"--nad", "0x10", "--low-speed", "source", many});
        const bool closed =
            result.code == -2 &&
            result.out.find("\n\n* Performing action 'source' ...\n\n* Sourcing file '" + many +
                            "'.\nERROR CMDL#0: 'Reading action file '" + many + "' failed.'\n"
                            "ERROR: Sourcing file '" + many + "' has failed.\n"
                            "\n\n* Closing ...\n\n\n\n  > Closed.\n") != std::string::npos;
        if (!closed) std::fputs(result.out.c_str(), stderr);
        std::_Exit(closed ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(VornixBusTest, LogAndDumpLines) {
  const RunResult logged = Run({"--nad", "1", "--log", "nop"});
  // A master-request frame: its entry line, the break, the 11 bytes sent and the 11 read back.
  const size_t tx = logged.out.find("\n           Break=16 bit\n           Tx=0x55 0x3c ");
  ASSERT_NE(tx, std::string::npos) << logged.out;
  const size_t entry = logged.out.rfind("LOG#", tx);
  ASSERT_NE(entry, std::string::npos);
  const std::string entry_line = LineAt(logged.out, entry);
  // Checks "LOG#" (4 characters), a 5-character entry number and ": Type=2, " (10 characters): 4 +
  // 5 + 10 = 19.
  EXPECT_EQ(entry_line.substr(0, 19), "LOG#" + entry_line.substr(4, 5) + ": Type=2, ") << entry_line;
  EXPECT_TRUE(entry_line.ends_with(" us ")) << entry_line;
  const std::string tx_line = LineAt(logged.out, tx + 25);
  // The Rx line starts after the Tx line and its newline, at tx + 25 + size + 1.
  const std::string rx_line = LineAt(logged.out, tx + 26 + tx_line.size());
  // The prefix of 11 blanks plus "Tx=" is 14 characters, and each byte "0x55 " is 5, so 11 bytes
  // give 14 + 55 = 69.
  EXPECT_EQ(tx_line.size(), 14 + 11 * 5) << tx_line;
  EXPECT_TRUE(rx_line.starts_with("           Rx=0x55 0x3c ")) << rx_line;
  EXPECT_EQ(rx_line, "           Rx=" + tx_line.substr(14)) << "the box echoes the frame";
  const RunResult quiet = Run({"--nad", "1", "nop"});
  EXPECT_EQ(quiet.out.find("LOG#"), std::string::npos);
  const RunResult dumped = Run({"--nad", "1", "--dump", "nop"});
  const RunResult full = Run({"--nad", "1", "--full-dump", "nop"});
  // --dump adds output to a plain run, and --full-dump adds more than --dump.
  EXPECT_GT(dumped.out.size(), quiet.out.size());
  EXPECT_GT(full.out.size(), dumped.out.size());
}

TEST_F(VornixBusTest, TwoRunsPrintTheSame) {
  AddDevice(0x10);
  // Identical runs with a type-level parameter must print identically. The parameter therefore
  // changes nothing that the next run sees.
  const RunResult first = Run({"--nad", "0x10", "--low-speed", "--device-param", "T900.00A:Tuning=5", "find"});
  const RunResult second = Run({"--nad", "0x10", "--low-speed", "--device-param", "T900.00A:Tuning=5", "find"});
  EXPECT_EQ(first.out, second.out);
  EXPECT_EQ(first.code, 0);
  const RunResult plain = Run({"--nad", "0x10", "--low-speed", "find"});
  // Without --device-param, Tuning shows the value 7, so the 5 set in the earlier runs did not
  // persist.
  EXPECT_NE(plain.out.find("(Expert) Tuning='7' [Tuning]"), std::string::npos);
}

}  // namespace

namespace {

// The automatic switch to the high rate: one device found, UseHighSpeed on and no --re-enter; the
// test type lists 19200 and 57600 but cannot switch (its behaviour has no SetBaudrate).
TEST_F(VornixBusTest, HighSpeedSwitchWantedOrNot) {
  AddDevice(0x10);
  const std::string switching = "\n* Switching to HS mode (57600 bps).\n";
  // With one device, UseHighSpeed on and no --re-enter, the switch is tried, fails with status 4,
  // and the run ends with -5.
  const RunResult automatic = Run({"--nad", "0x10", "nop"});
  EXPECT_NE(automatic.out.find(switching + "\n"), std::string::npos) << automatic.out;
  EXPECT_NE(automatic.out.find("ERROR: Switching to high speed mode failed with status 4.\n"), std::string::npos);
  EXPECT_EQ(automatic.code, -5);

  // --re-enter suppresses the automatic switch, so nothing fails and the code is 0.
  const RunResult re_enter = Run({"--nad", "0x10", "--re-enter", "nop"});
  EXPECT_EQ(re_enter.out.find("HS mode"), std::string::npos);
  EXPECT_EQ(re_enter.code, 0);

  // 38400 is not among the test type's baudrates. The switch is only warned about and the actions
  // continue, ending with 0.
  const RunResult unsupported = Run({"--nad", "0x10", "--high-speed", "--high-speed-baud", "38400", "nop"});
  EXPECT_NE(unsupported.out.find("\n* Switching to HS mode (38400 bps).\n"
                                 "\n  > WARNING: Device at NAD 0x10 does not support a baudrate of 38400 bps.\n"
                                 "\n\n* Performing action 'nop' ...\n"),
            std::string::npos)
      << unsupported.out;
  EXPECT_EQ(unsupported.code, 0);

  // Rewrites the .ini file with UseHighSpeed=no. Run passes ini_ again, so only the following run
  // reads it.
  ini_ = TestFile("Vornix.ini",
                  "[Global]\nUseHighSpeed=no\nAppendProductMap=yes\n[ProductMap]\n0x1B64,0x900,0x01=T900.00A\n");
  const RunResult switched_off = Run({"--nad", "0x10", "nop"});
  EXPECT_EQ(switched_off.out.find("HS mode"), std::string::npos);
  EXPECT_EQ(switched_off.code, 0);
}

}  // namespace

namespace {

TEST_F(VornixBusTest, AForcedTypeIsWarnedAndStandsAtTheFirstNad) {
  // No device is attached, yet the forced type is reported at the --nad value 0x22 with a zero ID
  // and a zero serial.
  const RunResult result = Run({"--nad", "0x22", "--low-speed", "--force-dev-type", "T900.00A", "find"});
  EXPECT_NE(result.out.find("\n  > WARNING: The Device Type \"T900.00A\" is forced. \n\n"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("\n  > Found 1 device.\n\n  > Device NAD: 0x22 (ZOR: Yes)\n"
                            "\n    - ID: 0x0000:0x0000:0x00, Serial: 0x00000000\n\n    - Device type: T900.00A\n"),
            std::string::npos)
      << result.out;
}

}  // namespace

namespace {

// A section without write pages (TINY of the test type) cannot be verified: its write-page range
// is empty, so even start page 0 is out of range.
TEST_F(VornixBusTest, VerifyOfASectionWithoutWritePagesRefusesEveryStartPage) {
  AddDevice(0x10);
  // TINY has no write pages, so the largest start page is 0 - 1 = -1 and page 0 is refused before
  // any transfer. The code is -1.
  const RunResult result = Run({"--nad", "0x10", "--low-speed", "tiny_verify", "app.hex"});
  EXPECT_NE(result.out.find("\n  > Selected device 'T900.00A' at NAD 0x10.\n"
                            "ERROR: Specified start page is out of range (max. -1).\n\n\n* Closing ..."),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.code, -1);
}

}  // namespace
