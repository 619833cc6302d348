// The conf and get actions of Vornix on the simulated K474.50A and K474.51A, from argv to exit
// code: the real TRB transport, V2 backend, bootloader interface and option behaviours against a
// device built from the registered description. Exact console texts (raw line, interpretation,
// the 19200 warning, the errors), exit codes, the requests on the bus and the device's record.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bootloader/core/device_registry.h"
#include "bootloader/core/product_map.h"
#include "bootloader/devices/registry.h"
#include "sim/device_factory.h"
#include "sim/v2_device.h"
#include "tests/apps/vornix/vornix_bus_fixture.h"
#include "tests/apps/vornix/vornix_test_support.h"

namespace {

using vornix_test::RunResult;
using Bytes = std::vector<uint8_t>;

// kNad is the device's NAD until a written NAD takes effect. kWarning is the exact line printed
// when a write brings the bus to 19200. The byte constants below are sub-functions counted with
// V2Requests.
constexpr const char kPort[] = "sim:flash-info-config";
constexpr uint8_t kNad = 0x10;
constexpr char kWarning[] = "\n  > WARNING: Baudrate is changed to 19200 bps\n";
constexpr uint8_t kReadConf = 0x11;
constexpr uint8_t kSetConf = 0x12;
constexpr uint8_t kSetSpeed = 0x03;
constexpr uint8_t kModifyAppInfo = 0x14;
constexpr uint8_t kCallProc = 0x30;

// One parameter: the type name, the variant byte that appears in PRODUCT_ID, and whether a
// BAUDRATE write changes the rate.
struct TypeRow {
  const char* type;
  uint8_t variant;
  bool baudrate_switches;
};

// The variant byte selects the K474.51A branches: the two extra switch options and the other
// byte-3 layout.
bool Is51(const TypeRow& row) { return row.variant == 0x51; }

// One labelled line of the printout: i blanks, the label in w characters, ": ", the value.
std::string Field(int indent, int width, const std::string& label, const std::string& value) {
  char line[160];
  // "%*s" prints indent blanks and "%-*s" pads the label on the right to width, so Field(4, 30,
  // "NAD", "0x10") gives four blanks, "NAD", 27 blanks and ": 0x10\n". Lines longer than 159
  // characters are cut off.
  std::snprintf(line, sizeof(line), "%*s%-*s: %s\n", indent, "", width, label.c_str(), value.c_str());
  return line;
}
std::string Raw(const std::string& name, const Bytes& bytes) {
  std::string text = "\n  > Config option '" + name + "' = ";
  char byte[8];
  for (const uint8_t b : bytes) {
    // Each byte adds " 0x%02x", so the first byte leaves two blanks after "=", as in "=  0x33".
    std::snprintf(byte, sizeof(byte), " 0x%02x", b);
    text += byte;
  }
  return text + "\n";
}
std::string Header(const std::string& type) { return "    Interpreted as type '" + type + "' = "; }
// A block code: the header line ends and one blank line follows.
std::string Block(const std::string& type) { return Header(type) + "\n\n"; }

class ConfActionsBusTest : public testing::TestWithParam<TypeRow>, public vornix_test::VornixBus {
 protected:
  ConfActionsBusTest() : VornixBus(kPort) {
    ZORRegisterBuiltInDeviceTypes();
    CreateDefaultProductMap();
    // The third argument reappears as Serial 0x00c0ffee in the readout.
    std::optional<sim::V2DeviceConfig> config = sim::MakeV2DeviceConfig(GetParam().type, kNad, 0x00C0FFEE);
    EXPECT_TRUE(config.has_value());
    // Fields that show how each is picked out: pin enabled, polarity 1, module B, pin 5, check
    // CRC; time window 5 (K474.51A: soft reset and stay in bootloader set); customer use; lock.
    Bytes& block = config->config->bytes;
    // Byte 2 packs several options: writing FBL_PIN_ENABLED as 0 clears bit 0 (0xD7 to 0xD6), and
    // writing CHECK_APP_CRC as 0 clears bit 7 (0xD7 to 0x57).
    block[2] = 0xD7;
    // Byte 3 holds the time window; on the K474.51A it also holds the two extra switches.
    block[3] = Is51(GetParam()) ? 0xFD : 0xE5;
    // Byte 17 is the last of the six PRODUCT_ID bytes at 12 to 17, shown as Customer use 0x77.
    block[17] = 0x77;
    // Bytes 26 and 27 are LOCK, low byte first, read back as 0x1234.
    block[26] = 0x34;
    block[27] = 0x12;
    // Record 0x13 is what APP_INFO_get returns, as the readable-options test expects.
    config->records[0x13].bytes = vornix_test::Pattern(16, 0x90);
    device_ = std::make_unique<sim::V2Device>(std::move(*config));
    device_->SetBusPosition(1);
    v2_.Attach(device_.get());
  }

  // Vornix on the one device, V2, at the low rate unless asked.
  RunResult Run(std::vector<std::string> args, bool high_speed = false) {
    // --low-speed keeps the run at 19200 unless high_speed is set, in which case the run switches
    // to 57600 first, as the write tests require.
    args.insert(args.begin(), {"--enter-method", "V2", "--nad", "0x10", high_speed ? "--high-speed" : "--low-speed"});
    return VornixBus::Run(std::move(args));
  }
  // The console text of the action on `target`, after its device selection and up to the closing.
  static std::string ActionText(const RunResult& result, const std::string& target) {
    // The search starts at the action's own header, so a selection line printed before it is not
    // taken.
    const size_t start = result.out.find("' on '" + target + "' ...\n");
    if (start == std::string::npos) return "<no action>" + result.out;
    const std::string selected = "at NAD 0x10.\n";
    const size_t from = result.out.find(selected, start);
    const size_t end = result.out.find("\n\n* Closing ...", start);
    // "<no action>" means the header is missing and "<incomplete>" means the selection or closing
    // is missing; either way the whole output follows for the failure message.
    if (from == std::string::npos || end == std::string::npos || end < from) return "<incomplete>" + result.out;
    return result.out.substr(from + selected.size(), end - from - selected.size());
  }
  Bytes Record() const { return device_->Config().config->bytes; }
  // The rate of the last master request of the run (the closing).
  uint32_t LastRequestRate() const {
    const std::vector<sim::BusFrame> requests = Requests();
    // Returns 0 when there are no requests, which matches no expected rate.
    return requests.empty() ? 0 : requests.back().bit_rate;
  }

  std::unique_ptr<sim::V2Device> device_;
};

INSTANTIATE_TEST_SUITE_P(Types, ConfActionsBusTest,
                         testing::Values(TypeRow{"K474.50A", 0x50, true}, TypeRow{"K474.51A", 0x51, false}),
                         [](const testing::TestParamInfo<TypeRow>& row) {
                           const std::string name = row.param.type;
                           // "K474.51A" becomes "K47451A", since gtest names allow no dot.
                           return name.substr(0, 4) + name.substr(5, 3);
                         });

TEST_P(ConfActionsBusTest, EveryReadableOptionPrintsItsRawLineAndInterpretation) {
  const TypeRow& type = GetParam();
  const bool k51 = Is51(type);
  const std::string key = "0x5a-0x3c-0x96-0xe1-0x7b-0x2d-0xc4-0x8f";
  const std::string product = k51 ? "0x1b64:0x0474:0x51" : "0x1b64:0x0474:0x50";
  const std::string device_id = type.type;
  // CONFIG lists the record's fields in order; the K474.51A adds its two switches after Time
  // Window.
  std::string config = Block(k51 ? "CONFIG_K47451A" : "CONFIG_K47450A") + Field(4, 30, "NAD", "0x10") +
                       Field(4, 30, "Force Bootloader Pin Enabled", "TRUE") +
                       Field(4, 30, "Force Bootloader Pin Polarity", "1") +
                       Field(4, 30, "GPIO Module Number", "1 -> B") + Field(4, 30, "Force Bootloader Pin Number", "5") +
                       Field(4, 30, "CheckAppCRC", "TRUE") + Field(4, 30, "Time Window", "60 ms");
  if (k51) config += Field(4, 30, "EnableSoftResetEntry", "TRUE") + Field(4, 30, "StayInBootloaderNoApp", "TRUE");
  config += Field(4, 30, "Baudrate", "19200") + Field(4, 30, "Serial", "0x00c0ffee") +
            Field(4, 30, "Product-ID", product) + Field(4, 30, "Customer use", "0x77") + Field(4, 30, "Key", key) +
            Field(4, 30, "Lock", "0x1234");
  std::string static_config = Block(k51 ? "STATIC_CONFIG_K47451A" : "STATIC_CONFIG_K47450A");
  // STATIC_CONFIG labels are padded to 25 characters, CONFIG labels to 30.
  for (const char* flag : {"Enable Flash-Main Access", "Enable Flash-Info Access", "Enable RAM Access",
                           "Enable Read Access", "Enable Proc-Call", "Enable EXIT"})
    static_config += Field(4, 25, flag, "TRUE");
  static_config += Field(4, 25, "Enable JTAG", "FALSE") + Field(4, 25, "Enable Driver Stage Init", "FALSE") +
                   Field(4, 25, "Enable LIN High Speed", "TRUE") + Field(4, 25, "Enable Time Window", "FALSE");
  if (k51) static_config += Field(4, 25, "DisableLINMsgTimeout", "FALSE");
  static_config += Field(4, 25, "SID", "0xbb");
  for (const char* word : {"PA_IO_SEL", "PB_IO_SEL", "PC0123_IO_SEL", "PC4567_IO_SEL", "SPI_CONFIG", "BAUD_CONFIG",
                           "PinSampleDelay"})
    static_config += Field(4, 25, word, "0x0000");
  static_config += Field(4, 25, "DeviceID", device_id) + Field(4, 25, "App-Info Location", "0x0000") +
                   Field(4, 25, "App-Reset-Vector Location", "0x0000") + Field(4, 25, "Dev.-Serial Location", "0x0000");
  const std::string bootloader_info =
      Block("BOOTLOADER_INFO_K47450A") + Field(4, 25, "DeviceID", device_id) +
      Field(4, 25, "ROM-Version (Ma.Mi.Bd)", "V1.0.0") + Field(4, 25, "Max. message length", "0x0fff") +
      Field(4, 25, "Product-ID", product) + Field(4, 25, "Customer use", "0x00") + Field(4, 25, "Serial", "0x00c0ffee") +
      Field(4, 25, "Device-Serial", "0x00 0x00 0x00 0x00 0x00 0x00");
  // Pattern(16, 0x90): byte i is 0x90 + 7i.
  const Bytes app = vornix_test::Pattern(16, 0x90);
  // Reads two app bytes low byte first: word(0) is app[0] | app[1] << 8.
  auto word = [&app](size_t at) {
    char text[8];
    std::snprintf(text, sizeof(text), "0x%04x", app[at] | app[at + 1] << 8);
    return std::string(text);
  };
  char version[32];
  // Major and minor are the single bytes 10 and 11; the build number is the 16-bit word at bytes
  // 12 and 13.
  std::snprintf(version, sizeof(version), "V%d.%d.%d", app[10], app[11], app[12] | app[13] << 8);
  const std::string app_info =
      Block("APP_INFO_K47450A") + Field(4, 25, "Application Entry", word(0)) + Field(4, 25, "Actual CRC16", word(2)) +
      Field(4, 25, "Appinfo stored CRC16", word(4)) + Field(4, 25, "Active Cookie", word(6)) +
      Field(4, 25, "Kill Cookie", word(8)) +
      Field(4, 25, "App. Version (Ma.Mi.Bd)", version) +
      Field(4, 25, "Customer Data", word(14));

  struct Row {
    std::string name;
    Bytes raw;
    std::string interpretation;
  };
  // Each row holds the option, the bytes Raw must print and the interpretation after them.
  // Multi-byte values are read low byte first: BAUDRATE 0x00, 0x4B, 0x00 is 0x4B00 = 19200, and
  // SERIAL 0xEE, 0xFF, 0xC0, 0x00 is 0x00c0ffee. STATIC_CONFIG and BOOTLOADER_INFO take their raw
  // bytes from records 0x10 and 0x01.
  std::vector<Row> rows = {
      {"CONFIG", Record(), config},
      {"NAD", {kNad}, Header("NAD") + "0x10\n"},
      {"FBL_PIN_ENABLED", {1}, Header("BOOL") + "TRUE\n"},
      {"FBL_POL_MODULE_NUM_PIN_NUM", {1, 1, 5},
       Block("FBL_POL_MODULE_NUM_PIN_NUM_K47450A") + Field(4, 30, "Force Bootloader Pin Polarity", "1") +
           Field(4, 30, "GPIO Module Number", "1 -> B") + Field(4, 30, "Force Bootloader Pin Number", "5")},
      {"CHECK_APP_CRC", {1}, Header("BOOL") + "TRUE\n"},
      {"TIME_WINDOW", {5}, Block("TIME_WINDOW_K47450A") + Field(4, 30, "Time Window", "60 ms")},
      {"BAUDRATE", {0x00, 0x4B, 0x00}, Block("BAUDRATE") + Field(4, 30, "Baudrate", "19200")},
      {"SERIAL", {0xEE, 0xFF, 0xC0, 0x00}, Header("SERIAL") + "0x00c0ffee\n"},
      {"PRODUCT_ID", {0x64, 0x1B, 0x74, 0x04, type.variant, 0x77},
       Block("PRODUCT_ID") + Field(4, 30, "Product-ID", product) + Field(4, 30, "Customer use", "0x77")},
      {"KEY", {0x5A, 0x3C, 0x96, 0xE1, 0x7B, 0x2D, 0xC4, 0x8F}, Block("KEY") + Field(4, 30, "Key", key)},
      {"LOCK", {0x34, 0x12}, Block("LOCK_K47450A") + Field(4, 30, "Lock", "0x1234")},
      {"STATIC_CONFIG", device_->Config().records.at(0x10).bytes, static_config},
      {"BOOTLOADER_INFO", device_->Config().records.at(0x01).bytes, bootloader_info},
      {"APP_INFO", app, app_info},
  };
  // Only the K474.51A exposes these two options.
  if (k51) {
    rows.push_back({"EN_SOFT_RESET", {1}, Header("BOOL") + "TRUE\n"});
    rows.push_back({"STAY_IN_BOOTLOADER", {1}, Header("BOOL") + "TRUE\n"});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The target is looked up ignoring case.
    const RunResult result = Run({row.name == "NAD" ? std::string("nad_get") : row.name + "_get"});
    EXPECT_EQ(ActionText(result, row.name == "NAD" ? "nad" : row.name), "\n\n" + Raw(row.name, row.raw) + row.interpretation);
    EXPECT_EQ(result.code, 0);
    // Only BOOTLOADER_INFO goes without the key; reads change nothing.
    EXPECT_EQ(V2Requests(kSetSpeed), 0);
    EXPECT_EQ(V2Requests(kSetConf), 0);
  }
  // None of the reads changed the device's rate.
  EXPECT_EQ(device_->BitRate(), 19200u);
}

TEST_P(ConfActionsBusTest, EveryWritableOptionIsUpdatedAndLeavesTheBusAt19200) {
  const TypeRow& type = GetParam();
  struct Row {
    std::string name;
    std::string values;
    size_t offset;
    Bytes bytes;
  };
  // Each row from the same record; NAD and KEY below, since the device takes them at the next
  // power-on, which the next run's enter gives it.
  std::vector<Row> rows = {
      {"FBL_PIN_ENABLED", "0", 2, {0xD6}},
      {"FBL_POL_MODULE_NUM_PIN_NUM", "0,2,3", 2, {0xB9}},
      {"CHECK_APP_CRC", "0", 2, {0x57}},
      {"SERIAL", "0x78,0x56,0x34,0x12", 8, {0x78, 0x56, 0x34, 0x12}},
      {"PRODUCT_ID", "0x11,0x22,0x33,0x44,0x55,0x66", 12, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}},
      {"LOCK", "0xCD,0xAB", 26, {0xCD, 0xAB}},
      {"NAD", "0x33", 0, {0x33}},
      {"KEY", "1,2,3,4,5,6,7,8", 18, {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  // On the K474.51A, TIME_WINDOW 2 changes only byte 3's low three bits (0xFD to 0xFA),
  // EN_SOFT_RESET 0 clears bit 3 (0xF5) and STAY_IN_BOOTLOADER 0 clears bit 4 (0xED). On the
  // K474.50A, TIME_WINDOW rewrites the whole byte as 0x02.
  if (Is51(type)) {
    rows.push_back({"TIME_WINDOW", "2", 3, {0xFA}});
    rows.push_back({"EN_SOFT_RESET", "0", 3, {0xF5}});
    rows.push_back({"STAY_IN_BOOTLOADER", "0", 3, {0xED}});
  } else {
    rows.push_back({"TIME_WINDOW", "2", 3, {0x02}});
  }
  // The start record is restored before every row, so no row sees another row's write.
  const Bytes start = Record();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    device_->MutableConfig().config->bytes = start;
    Bytes expected = start;
    // The expectation is the start record with only the row's bytes replaced at its offset, for
    // example LOCK's 0xCD, 0xAB at 26 and 27.
    std::copy(row.bytes.begin(), row.bytes.end(), expected.begin() + static_cast<std::ptrdiff_t>(row.offset));
    // Started at 57600: the write takes device and bus down to 19200 and leaves them there.
    const RunResult result = Run({row.name + "_conf", row.values}, true);
    EXPECT_EQ(ActionText(result, row.name),
              std::string("\n") + kWarning + "\n\n  > Configuration option '" + row.name + "' updated successfully.\n");
    EXPECT_EQ(result.code, 0);
    EXPECT_NE(result.out.find("\n* Switching to HS mode (57600 bps).\n"), std::string::npos);
    // The whole record is compared, so a write that touched any other byte fails.
    EXPECT_EQ(Record(), expected);
    EXPECT_EQ(V2Requests(kSetSpeed), 2);  // the switch to 57600, then the one back
    // Exactly one READ CONF and one SET CONF per write.
    EXPECT_EQ(V2Requests(kReadConf), 1);
    EXPECT_EQ(V2Requests(kSetConf), 1);
    EXPECT_EQ(device_->BitRate(), 19200u);
    EXPECT_EQ(LastRequestRate(), 19200u);  // the closing
    // A written NAD waits for the next power-on.
    EXPECT_EQ(device_->Nad(), kNad);
  }
}

// The device answers at a written NAD and opens with a written key after the next power-on.
TEST_P(ConfActionsBusTest, WrittenNadAndKeyTakeEffectAtTheNextPowerOn) {
  // The key is written while the default key still opens the device.
  ASSERT_EQ(Run({"KEY_conf", "1,2,3,4,5,6,7,8"}).code, 0);
  // Powered up again for this run: the old key is refused, the new one opens.
  EXPECT_EQ(Run({"NAD_conf", "0x33"}).code, -12);
  // With the new key given as a parameter, the NAD write succeeds.
  ASSERT_EQ(Run({"--nad-param", "0x10:Key=1-2-3-4-5-6-7-8", "NAD_conf", "0x33"}).code, 0);
  // The device now answers at 0x33, but without the new key it is refused with -11.
  RunResult result = VornixBus::Run({"--enter-method", "V2", "--nad", "0x33", "--low-speed", "NAD_get"});
  EXPECT_NE(result.out.find("Access denied"), std::string::npos) << result.out;
  EXPECT_EQ(result.code, -11);
  result = VornixBus::Run({"--enter-method", "V2", "--nad", "0x33", "--low-speed", "--nad-param",
                           "0x33:Key=1-2-3-4-5-6-7-8", "NAD_get"});
  EXPECT_NE(result.out.find("\n  > Config option 'NAD' =  0x33\n"), std::string::npos) << result.out;
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(device_->Nad(), 0x33);
}

// BAUDRATE 57600: a K474.50A ends with device and bus at 57600 (the written rate, not the map's
// 56206); a K474.51A stores it and stays at 19200.
TEST_P(ConfActionsBusTest, BaudrateWrite) {
  const TypeRow& type = GetParam();
  // 0x00, 0xE1, 0x00 read low byte first is 0xE100 = 57600.
  const RunResult result = Run({"BAUDRATE_conf", "0x00,0xE1,0x00"});
  EXPECT_EQ(ActionText(result, "BAUDRATE"),
            std::string("\n") + kWarning + "\n\n  > Configuration option 'BAUDRATE' updated successfully.\n");
  EXPECT_EQ(result.code, 0);
  const Bytes record = Record();
  // The record keeps the three bytes at 4 to 6 and a zero at 7.
  EXPECT_EQ(Bytes(record.begin() + 4, record.begin() + 8), (Bytes{0x00, 0xE1, 0x00, 0x00}));
  // baudrate_switches decides the rate that both the device and the closing end at.
  const uint32_t after = type.baudrate_switches ? 57600u : 19200u;
  EXPECT_EQ(device_->BitRate(), after);
  EXPECT_EQ(LastRequestRate(), after);
  // The run still closes and finishes normally at that rate.
  EXPECT_TRUE(result.out.ends_with("\n  > Closed.\n\n* Done.\n")) << result.out;
}

TEST_P(ConfActionsBusTest, CookiesAndCallProc) {
  struct Row {
    const char* name;
    uint8_t command;
  };
  // A value of 0 sends no app-info change; a value of 1 sends one carrying the row's command byte,
  // 0, 1 or 2.
  for (const Row row : {Row{"KILL_COOKIE", 0}, Row{"ACTIVE_COOKIE", 1}, Row{"CALC_AND_SET_CRC", 2}}) {
    SCOPED_TRACE(row.name);
    // The device's counter accumulates across rows, so each row compares against its own starting
    // count.
    const int before = device_->GetCalls().app_info_changes;
    RunResult result = Run({std::string(row.name) + "_conf", "0"});
    EXPECT_EQ(ActionText(result, row.name),
              std::string("\n\n\n  > Configuration option '") + row.name + "' updated successfully.\n");
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(V2Requests(kModifyAppInfo), 0);
    EXPECT_EQ(device_->GetCalls().app_info_changes, before);
    result = Run({std::string(row.name) + "_conf", "1"});
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(V2Requests(kModifyAppInfo), 1);
    EXPECT_EQ(device_->GetCalls().app_info_changes, before + 1);
    EXPECT_EQ(device_->GetCalls().app_info_value, row.command);
  }
  // The device parameter sets CallProcProcessTime for this type; the data 0x34, 0x12 is the
  // address 0x1234, low byte first.
  const RunResult call = Run({"--device-param", std::string(GetParam().type) + ":CallProcProcessTime=300000", "CALL_PROC_conf", "0x34,0x12"});
  EXPECT_EQ(ActionText(call, "CALL_PROC"), "\n\n\n  > Configuration option 'CALL_PROC' updated successfully.\n");
  EXPECT_EQ(call.code, 0);
  EXPECT_EQ(V2Requests(kCallProc), 1);
  // The K474.51A sends memory ID 0xA0 with the call, the K474.50A 0x00.
  EXPECT_EQ(device_->GetCalls().procedure_memory_id, Is51(GetParam()) ? 0xA0 : 0x00);
  EXPECT_EQ(device_->GetCalls().procedure_address, 0x1234u);
  // The call leaves the record's NAD byte as it was.
  EXPECT_EQ(Record()[0], kNad);
}

TEST_P(ConfActionsBusTest, RefusedActionsSendNothing) {
  struct Row {
    std::vector<std::string> args;
    std::string error;
    int code;
  };
  // A wrong byte count, or a value like 256 that does not fit a byte, gives -1. An option that
  // cannot be written gives -12, and one that cannot be read gives -11.
  const std::vector<Row> rows = {
      {{"NAD_conf", "1,2"}, "ERROR: Config option 'NAD' requires 1 bytes of data, while 2 bytes provided on command line.\n", -1},
      {{"LOCK_conf", "1,256"}, "ERROR: Data item at position 1 is out of range.\n", -1},
      {{"CONFIG_conf", "1"}, "ERROR: Device's configuration option 'CONFIG' is not writable.\n", -12},
      {{"BOOTLOADER_INFO_conf", "1"}, "ERROR: Device's configuration option 'BOOTLOADER_INFO' is not writable.\n", -12},
      {{"KILL_COOKIE_get"}, "ERROR: Device's configuration option 'KILL_COOKIE' is not readable.\n", -11},
      {{"CALL_PROC_get"}, "ERROR: Device's configuration option 'CALL_PROC' is not readable.\n", -11},
      {{"NOPE_conf", "1"}, "ERROR: Device does not expose a configuration option named 'NOPE' to be writen.\n", -12},
      {{"NOPE_get"}, "ERROR: Device does not expose a configuration option named 'NOPE' to be read.\n", -11},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args[0]);
    const RunResult result = Run(row.args);
    EXPECT_NE(result.out.find(row.error), std::string::npos) << result.out;
    EXPECT_EQ(result.code, row.code);
    // No read, write or speed switch is sent, so no baud-rate warning is printed either.
    EXPECT_EQ(V2Requests(kReadConf) + V2Requests(kSetConf) + V2Requests(kSetSpeed), 0);
    EXPECT_EQ(result.out.find("WARNING: Baudrate"), std::string::npos);
  }
}

// A malformed key fails every option but BOOTLOADER_INFO before anything is sent for it.
TEST_P(ConfActionsBusTest, MalformedKey) {
  // The read succeeds; only the close, which needs the key, fails.
  const RunResult boot = Run({"--nad-param", "0x10:Key=1-2-3", "BOOTLOADER_INFO_get"});
  EXPECT_NE(ActionText(boot, "BOOTLOADER_INFO").find("\n  > Config option 'BOOTLOADER_INFO' =  0x4b"), std::string::npos)
      << boot.out;
  // -6 comes from the failed close alone.
  EXPECT_EQ(boot.code, -6);
  const RunResult get = Run({"--nad-param", "0x10:Key=1-2-3", "NAD_get"});
  EXPECT_NE(get.out.find("ERROR: Error occured while reading configuration option 'NAD'. Status 4.\n"),
            std::string::npos)
      << get.out;
  EXPECT_EQ(get.code, -11);
  // The NAD read fails before any READ CONF is sent.
  EXPECT_EQ(V2Requests(kReadConf), 0);
  const RunResult conf = Run({"--nad-param", "0x10:Key=1-2-3", "NAD_conf", "0x40"});
  EXPECT_NE(conf.out.find("ERROR: Error occured while performing configuration option write 'NAD'. Status 4.\n"),
            std::string::npos)
      << conf.out;
  EXPECT_EQ(conf.out.find("WARNING: Baudrate"), std::string::npos);
  EXPECT_EQ(conf.code, -12);
  // The write fails with no speed switch, and the record keeps NAD 0x10.
  EXPECT_EQ(V2Requests(kSetSpeed) + V2Requests(kReadConf) + V2Requests(kSetConf), 0);
  EXPECT_EQ(Record()[0], kNad);
}

// Failed exchanges: -11 for a read, -12 for a write; a write that fails after its switch leaves
// device and bus at 19200 and the record unchanged. The CONFIG record here answers under the
// other type's tag.
TEST_P(ConfActionsBusTest, FailedReadsAndWritesGiveTheirCodes) {
  // The original tag is saved so it can be put back once the tag-mismatch cases are done.
  const uint8_t tag = device_->Config().config->tag;
  // The swapped tag makes the NAD read fail with -11.
  device_->MutableConfig().config->tag = Is51(GetParam()) ? 1 : 5;
  RunResult result = Run({"NAD_get"});
  EXPECT_NE(result.out.find("\nERROR: Error occured while reading configuration option 'NAD'. Status 4.\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.out.find("Config option 'NAD' ="), std::string::npos);
  EXPECT_EQ(result.code, -11);

  const Bytes before = Record();
  // Started at 57600: the warning comes before the error, so the return to 19200 happens before
  // the failure is reported.
  result = Run({"LOCK_conf", "1,2"}, true);
  const size_t warning = result.out.find(kWarning);
  const size_t error =
      result.out.find("\nERROR: Error occured while performing configuration option write 'LOCK'. Status 4.\n");
  EXPECT_NE(warning, std::string::npos) << result.out;
  EXPECT_NE(error, std::string::npos) << result.out;
  EXPECT_LT(warning, error);
  EXPECT_EQ(result.code, -12);
  EXPECT_EQ(Record(), before);
  EXPECT_EQ(device_->BitRate(), 19200u);
  EXPECT_EQ(LastRequestRate(), 19200u);
  // The failing write never reaches SET CONF.
  EXPECT_EQ(V2Requests(kSetConf), 0);
  device_->MutableConfig().config->tag = tag;

  // A negative answer to the SET CONF, and to the READ APP INFO.
  device_->InjectNegativeResponse(0x22, kSetConf);
  result = Run({"LOCK_conf", "1,2"}, true);
  EXPECT_NE(result.out.find("ERROR: Error occured while performing configuration option write 'LOCK'. Status 4.\n"),
            std::string::npos);
  EXPECT_EQ(result.code, -12);
  EXPECT_EQ(Record(), before);
  EXPECT_EQ(device_->BitRate(), 19200u);
  // The second injection targets sub-function 0x13, used by the APP_INFO read.
  device_->InjectNegativeResponse(0x22, 0x13);
  result = Run({"APP_INFO_get"});
  EXPECT_NE(result.out.find("ERROR: Error occured while reading configuration option 'APP_INFO'. Status 4.\n"),
            std::string::npos);
  EXPECT_EQ(result.code, -11);
}

}  // namespace
