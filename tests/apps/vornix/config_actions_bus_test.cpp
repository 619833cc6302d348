// The conf and get actions of Vornix from argv to exit code on the simulated bus: the real TRB
// transport, V2 backend, bootloader interface and W480.87A option behaviour against a simulated
// W480.87A. Exact console text, exit codes, the device's configuration record afterwards and the
// requests that did (not) go out.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bootloader/core/device_constants.h"
#include "bootloader/core/product_map.h"
#include "bootloader/devices/registry.h"
#include "sim/v1_device.h"
#include "sim/v2_device.h"
#include "tests/apps/vornix/vornix_bus_fixture.h"

namespace {

using vornix_test::Bytes;
using vornix_test::RunResult;

// Port name the fixture uses for the simulated bus of this test.
constexpr const char kPort[] = "sim:config";
constexpr uint8_t kNad = 0x10;
// LIN sub-function bytes whose requests the simulated device counts; Requests looks them up by
// these values.
constexpr uint8_t kSetKeyRequest = 0x02;
constexpr uint8_t kReadConfRequest = 0x11;
constexpr uint8_t kSetConfRequest = 0x12;

// The W480.87A configuration record: access flags, time window byte, serial, key, lock.
const Bytes kConfig = {0x07, 0xF2, 0x78, 0x56, 0x34, 0x12, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x00};

// Device answering as W480.87A at kNad, with kConfig as its configuration record and the flash
// password guarding configuration writes.
sim::V2DeviceConfig W48087A() {
  sim::V2DeviceConfig config;
  config.identification = {.supplier_id = 0x1B64, .function_id = 0x480, .variant = 0x87, .serial = 0x12345678};
  config.nad = kNad;
  config.answer_speed_change_at_old_rate = true;
  config.records[0x01] = sim::V2Record{.tag = 1, .bytes = Bytes(28, 0)};
  config.config = sim::V2Record{.tag = 9, .bytes = kConfig};
  config.device_address = sim::V2Record{.tag = 3, .bytes = {kNad}};
  config.config_password = kZORMemPasswordsFlash;
  return config;
}

class ConfigActionsBusTest : public vornix_test::VornixBusFixture {
 protected:
  // Device types and the product map are registered before any run, so that vornix can match the
  // simulated device's identification.
  ConfigActionsBusTest() : VornixBusFixture(kPort) {
    ZORRegisterBuiltInDeviceTypes();
    CreateDefaultProductMap();
    device_ = std::make_unique<sim::V2Device>(W48087A());
    device_->SetBusPosition(1);
    v2_.Attach(device_.get());
  }

  RunResult Run(std::vector<std::string> args) {
    // Every run enters by the V2 method at NAD 0x10 and low speed, ahead of the test's own
    // actions.
    args.insert(args.begin(), {"--enter-method", "V2", "--nad", "0x10", "--low-speed"});
    return VornixBus::Run(std::move(args));
  }
  // The console text of the action whose heading contains `word`, up to the closing.
  static std::string ActionText(const RunResult& result, const std::string& word) {
    // Keeps only the text after the "at NAD 0x10.\n" line, which is 13 characters, and before the
    // closing. If a marker is missing, the whole output comes back behind a tag so that a failed
    // comparison shows it.
    const size_t start = result.out.find("* Performing action '" + word + "'");
    if (start == std::string::npos) return "<no action>" + result.out;
    const size_t selected = result.out.find("at NAD 0x10.\n", start);
    const size_t end = result.out.find("\n\n* Closing ...", start);
    if (selected == std::string::npos || end == std::string::npos) return "<incomplete>" + result.out;
    return result.out.substr(selected + 13, end - selected - 13);
  }
  int Requests(uint8_t sub_function) const { return V2Requests(sub_function); }
  // Option requests beyond those of a run without actions (the close sends its own SET KEY).
  int OptionRequests() {
    const int read = Requests(kReadConfRequest) + Requests(kSetConfRequest);
    const int set_key = Requests(kSetKeyRequest);
    Run({"nop"});
    return read + set_key - Requests(kSetKeyRequest);
  }
  // The simulated device's stored record, read directly so a test can see what a conf actually
  // changed.
  const Bytes& Record() const { return device_->Config().config->bytes; }

  std::unique_ptr<sim::V2Device> device_;
};

TEST_F(ConfigActionsBusTest, GetPrintsTheRawBytesAndTheFieldsOfTheRecord) {
  const RunResult result = Run({"CONFIG_get"});
  EXPECT_EQ(ActionText(result, "get"),
            "\n\n\n  > Config option 'CONFIG' =  0x07 0xf2 0x78 0x56 0x34 0x12 0x11 0x22 0x33 0x44 0x55 0x66 0x77 "
            "0x88 0x00\n"
            "    Interpreted as type 'CONFIG_F09' = \n"
            "\n"
            "    Access Flags:\n"
            "        Enable FLASH Access            : TRUE\n"
            "        Enable Flat Area Access        : TRUE\n"
            "        Enable general Read access     : TRUE\n"
            "        Enable procedure call          : FALSE\n"
            "        Enable exit (reset) command    : FALSE\n"
            "    Time Window                    : 30 ms\n"
            "    EnableSoftResetEntry           : FALSE\n"
            "    Serial                         : 0x12345678\n"
            "    Key                            : 0x11-0x22-0x33-0x44-0x55-0x66-0x77-0x88\n"
            "    Lock                           : unlocked\n");
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(Requests(kReadConfRequest), 1);
  EXPECT_EQ(Requests(kSetConfRequest), 0);
  EXPECT_EQ(OptionRequests(), 2);  // SET KEY and READ CONF

  // Option names are found ignoring case; an inline type prints on the header line.
  const RunResult serial = Run({"serial_get"});
  EXPECT_EQ(ActionText(serial, "get"),
            "\n\n\n  > Config option 'SERIAL' =  0x78 0x56 0x34 0x12\n"
            "    Interpreted as type 'SERIAL' = 0x12345678\n");
  EXPECT_EQ(serial.code, 0);
}

TEST_F(ConfigActionsBusTest, ConfChangesOnlyItsFieldOfTheDevicesRecord) {
  const RunResult result = Run({"ACCESS_FLAGS_conf", "0x05"});
  EXPECT_EQ(ActionText(result, "conf"), "\n\n\n  > Configuration option 'ACCESS_FLAGS' updated successfully.\n");
  EXPECT_EQ(result.code, 0);
  Bytes expected = kConfig;
  // Only the access-flags byte differs from the original record.
  expected[0] = 0x05;
  EXPECT_EQ(Record(), expected);
  EXPECT_EQ(Requests(kSetConfRequest), 1);

  const RunResult key = Run({"KEY_conf", "1,2,3,4,5,6,7,255"});
  EXPECT_EQ(key.code, 0) << key.out;
  // The eight key values fill the key bytes after the serial; the flags keep the 0x05 from the run
  // before.
  expected = {0x05, 0xF2, 0x78, 0x56, 0x34, 0x12, 1, 2, 3, 4, 5, 6, 7, 255, 0x00};
  EXPECT_EQ(Record(), expected);
}

// Refused before any bus traffic: each case's text, code, and no option request on the bus.
TEST_F(ConfigActionsBusTest, RefusalsPrintTheirTextAndSendNothing) {
  // Data errors end with -1, conf refusals with -12 and get refusals with -11. In every case the
  // record keeps its original bytes.
  const struct {
    std::vector<std::string> args;
    std::string text;
    int code;
  } cases[] = {
      {{"ACCESS_FLAGS_conf", "1,2"},
       "ERROR: Config option 'ACCESS_FLAGS' requires 1 bytes of data, while 2 bytes provided on command line.\n",
       -1},
      {{"KEY_conf", "1,2,3"},
       "ERROR: Config option 'KEY' requires 8 bytes of data, while 3 bytes provided on command line.\n", -1},
      {{"KEY_conf", "1,256,3,4,5,6,7,8"}, "ERROR: Data item at position 1 is out of range.\n", -1},
      {{"CONFIG_conf", "1"}, "ERROR: Device's configuration option 'CONFIG' is not writable.\n", -12},
      {{"config_conf", "1"}, "ERROR: Device's configuration option 'CONFIG' is not writable.\n", -12},
      {{"NOSUCH_conf", "1"},
       "ERROR: Device does not expose a configuration option named 'NOSUCH' to be writen.\n", -12},
      {{"SET_KEY_get"}, "ERROR: Device's configuration option 'SET_KEY' is not readable.\n", -11},
      {{"NOSUCH_get"}, "ERROR: Device does not expose a configuration option named 'NOSUCH' to be read.\n", -11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const RunResult result = Run(c.args);
    // The heading word is the text after the last underscore, for example "conf" for "KEY_conf".
    EXPECT_EQ(ActionText(result, c.args[0].substr(c.args[0].rfind('_') + 1)), c.text);
    EXPECT_EQ(result.code, c.code);
    // Called after the code check, because OptionRequests starts a run of its own.
    EXPECT_EQ(OptionRequests(), 0);
    EXPECT_EQ(Record(), kConfig);
  }
}

TEST_F(ConfigActionsBusTest, FailedExchangesEndWithTheirStatusLine) {
  // The device answers the next read request negatively; the tool reports this as status 4 and
  // skips printing the option.
  device_->InjectNegativeResponse(0x22, kReadConfRequest);
  const RunResult get = Run({"CONFIG_get"});
  EXPECT_NE(get.out.find("\nERROR: Error occured while reading configuration option 'CONFIG'. Status 4.\n\n\n* "
                         "Closing"),
            std::string::npos)
      << get.out;
  EXPECT_EQ(get.out.find("Config option 'CONFIG' ="), std::string::npos);
  EXPECT_EQ(get.code, -11);

  device_->InjectNegativeResponse(0x22, kSetConfRequest);
  const RunResult conf = Run({"ACCESS_FLAGS_conf", "0x01"});
  EXPECT_NE(conf.out.find("\nERROR: Error occured while performing configuration option write 'ACCESS_FLAGS'. "
                          "Status 4.\n\n\n* Closing"),
            std::string::npos)
      << conf.out;
  EXPECT_EQ(conf.out.find("updated successfully"), std::string::npos);
  EXPECT_EQ(conf.code, -12);
  // The failed write leaves the record as it was.
  EXPECT_EQ(Record(), kConfig);
}

}  // namespace

namespace {

// A V1.1 device of type 475.28: its RESET_NAD option has no data at all.
class ResetNadBusTest : public vornix_test::VornixBusFixture {
 protected:
  ResetNadBusTest() : VornixBusFixture("sim:resetnad") {
    ZORRegisterBuiltInDeviceTypes();
    CreateDefaultProductMap();
    sim::V1DeviceConfig config;
    config.protocol = sim::V1Protocol::kV1_1;
    config.identification = {.supplier_id = 0x1B64, .function_id = 0x0475, .variant = 0x28, .serial = 0x47528001};
    config.nad = kNad;
    config.reset_nad = kNad;
    config.dividers = {{0x0034, 19200}, {0x0011, 57600}};
    device_ = std::make_unique<sim::V1Device>(config);
    v1_.Attach(device_.get());
  }
  RunResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--enter-method", "V1.1", "--nad", "0x10", "--low-speed"});
    return VornixBus::Run(std::move(args));
  }

  std::unique_ptr<sim::V1Device> device_;
};

// The command line needs a data argument; the option takes none, and the command goes out bare.
TEST_F(ResetNadBusTest, AnOptionWithoutDataIsWrittenWithoutData) {
  // The command line still requires a data argument, but the "0" is not sent.
  const RunResult result = Run({"RESET_NAD_conf", "0"});
  EXPECT_NE(result.out.find("\n  > Configuration option 'RESET_NAD' updated successfully.\n"), std::string::npos)
      << result.out;
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(device_->GetCalls().reset_nad, 1);

  const RunResult get = Run({"RESET_NAD_get"});
  EXPECT_NE(get.out.find("ERROR: Device's configuration option 'RESET_NAD' is not readable.\n"), std::string::npos)
      << get.out;
  EXPECT_EQ(get.code, -11);
  // The refused get causes no further reset call on the device.
  EXPECT_EQ(device_->GetCalls().reset_nad, 1);
}

}  // namespace
