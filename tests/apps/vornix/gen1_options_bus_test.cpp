// The configuration options of the first-generation device types through Vornix's conf and get
// actions on the simulated bus, on virtual time: every readable option read, every writable one
// written and read again with the device's item changed; refused values send nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bootloader/core/device_info.h"
#include "bootloader/core/device_registry.h"
#include "bootloader/core/product_map.h"
#include "bootloader/devices/registry.h"
#include "sim/device_factory.h"
#include "sim/v1_device.h"
#include "tests/apps/vornix/vornix_bus_fixture.h"

namespace {

using vornix_test::Bytes;
using vornix_test::RunResult;
using vornix_test::TestFile;

// Every simulated device is placed at this NAD. The NAD range given in RunOn, 0x10 to 0x22, starts
// here and ends at the NAD that the INIT_NAD and NEW_NAD writes use.
constexpr uint8_t kNad = 0x10;
// Reads of SERIAL and DEV_SERIAL show this value least significant byte first, as 0x78 0x56 0x34
// 0x12. The printer interprets those bytes as 0x12345678 again.
constexpr uint32_t kSerial = 0x12345678;

// With AppendProductMap=yes, the two [ProductMap] lines are added to the built-in map rather than
// replacing it. They map two product keys to the types 278.41 and 278.42.
constexpr const char kIni[] =
    "[Global]\nAppendProductMap=yes\n[ProductMap]\n0x1B64,0x278,0x41=278.41\n0x1B64,0x278,0x42=278.42\n";

// Only types whose name starts with "475.28" are entered with the V1.1 method; every other type
// here uses V1.
bool IsV1_1(const std::string& type) { return type.starts_with("475.28"); }

// Builds the raw line that get prints. Each byte becomes " 0xNN", five characters plus the
// terminator, so an 8-byte buffer is enough. For example, FBL_PIN with {0x03, 0x01} gives "\n  >
// Config option 'FBL_PIN' =  0x03 0x01\n", with two spaces after the equals sign.
std::string Raw(const std::string& option, const Bytes& bytes) {
  std::string line = "\n  > Config option '" + option + "' = ";
  char field[8];
  for (const uint8_t byte : bytes) {
    std::snprintf(field, sizeof(field), " 0x%02x", byte);
    line += field;
  }
  return line + "\n";
}

// "0x07,0x05"
std::string Values(const Bytes& bytes) {
  // Builds the command-line value list for a conf action. Only bytes after the first get a leading
  // comma, so each field is at most ",0xNN" plus the terminator.
  std::string text;
  char field[8];
  for (const uint8_t byte : bytes) {
    std::snprintf(field, sizeof(field), "%s0x%02x", text.empty() ? "" : ",", byte);
    text += field;
  }
  return text;
}

// The constructor registers the built-in device types and resets the product map. FindDeviceInfo
// lookups depend on this, and so does the appended map in kIni.
class Gen1OptionsTest : public vornix_test::VornixBusFixture {
 protected:
  Gen1OptionsTest() {
    ZORRegisterBuiltInDeviceTypes();
    CreateDefaultProductMap();
  }
  sim::V1Device& Place(const std::string& type) {
    // The old device is detached before device_ is replaced, so the bus never points at a
    // destroyed device. The returned reference stays valid only until the next Place.
    if (device_ != nullptr) v1_.Detach(device_.get());
    device_ = sim::MakeV1Device(type, kNad, kSerial);
    device_->SetBusPosition(1);
    v1_.Attach(device_.get());
    return *device_;
  }
  RunResult RunOn(const std::string& type, std::vector<std::string> args) {
    // These options are prepended to the caller's actions, so every run uses the test .ini, the
    // enter method matching the type, the NAD range 0x10 to 0x22 and low speed.
    args.insert(args.begin(), {"--ini-file", ini_, "--enter-method", IsV1_1(type) ? "V1.1" : "V1", "--nad-range",
                               "0x10,0x22", "--low-speed"});
    return VornixBus::Run(std::move(args));
  }
  // Requires an earlier Place, because device_ is dereferenced without a check.
  std::optional<Bytes> Item(uint8_t id) const { return device_->Item(id); }

  std::string ini_ = TestFile("Vornix.ini", kIni);
  std::unique_ptr<sim::V1Device> device_;
};

// ---- get ----------------------------------------------------------------------------------------

struct Read {
  const char* type;
  const char* option;
  Bytes value;  // what the simulated device of the type holds
};

// Rows are grouped by type, so the read test places a new device only when the type changes. The
// single-option rows of 475.28 appear back to back inside its CONFIG row, in table order. For
// example, TIME_WINDOW 0x02 is byte 0, SCI_DIVIDER 0x09 0xC4 is bytes 4 and 5, and LINAA_IPU 0x04
// is the last byte, byte 37, of the 38.
const Read kReads[] = {
    {"278.41", "TIME_WINDOW", {0x01}},
    {"278.41", "INIT_NAD", {0x10}},
    {"278.42", "TIME_WINDOW", {0x01}},
    {"278.42", "INIT_NAD", {0x10}},
    {"474.80", "TIME_WINDOW", {0x01}},
    {"474.80", "NEW_NAD", {0x10}},
    {"480.61", "TIME_WINDOW", {0x01}},
    {"480.61", "INIT_NAD", {0x10}},
    {"480.75", "TIME_WINDOW", {0x01}},
    {"480.75", "INIT_NAD", {0x10}},
    {"859.14", "TIME_WINDOW", {0x01}},
    {"859.14", "INIT_NAD", {0x10}},
    {"467.02", "TIME_WINDOW", {0x01}},
    {"467.02", "INIT_NAD", {0x10}},
    {"467.02", "SERIAL", {0x78, 0x56, 0x34, 0x12}},
    {"467.02", "DEV_SERIAL", {0x78, 0x56, 0x34, 0x12}},
    // protocol 0x0102, bootloader 0x00030004, build 0x0005
    {"467.02", "VERSION", {0x02, 0x01, 0x04, 0x00, 0x03, 0x00, 0x05, 0x00}},
    {"474.50", "VERSION", {0x02, 0x01, 0x04, 0x00, 0x03, 0x00, 0x05, 0x00}},
    {"474.50", "SERIAL", {0x78, 0x56, 0x34, 0x12}},
    {"474.50", "DEV_SERIAL", {0x78, 0x56, 0x34, 0x12}},
    {"474.50", "TIME_WINDOW", {0x01}},
    {"474.50", "INIT_NAD", {0x10}},
    {"474.50", "DISABLE_FLASH_READ", {0x00}},
    {"474.50", "DISABLE_FLASH_WRITE", {0x00}},
    {"474.50", "DISABLE_SFR_ACCESS", {0x00}},
    {"474.50", "DISABLE_JTAG", {0x00}},
    {"474.50", "FBL_PIN", {0x03, 0x01}},
    {"474.50", "APP_CHECK_MODE", {0x00}},
    {"474.50", "PROTECT_LEVEL", {0x00}},
    {"480.63", "FTP_KEY", {0xA1, 0xB2}},
    {"480.63", "TIME_WINDOW", {0x01}},
    {"480.63", "INIT_NAD", {0x10}},
    {"475.28", "CONFIG", {0x02, 0x33, 0x10, 0x01, 0x09, 0xC4, 0xAB, 0xCD, 0x01, 0x02, 0x12, 0x34, 0x56,
                          0x02, 0x00, 0x00, 0x40, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x01,
                          0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x00, 0x00, 0x00, 0x00, 0x04}},
    {"475.28", "TIME_WINDOW", {0x02}},
    {"475.28", "CMD_ID", {0x33}},
    {"475.28", "INIT_NAD", {0x10}},
    {"475.28", "LINAA_TYPE", {0x01}},
    {"475.28", "SCI_DIVIDER", {0x09, 0xC4}},
    {"475.28", "SYSROM_CRC_AND_VERSION", {0xAB, 0xCD, 0x01, 0x02}},
    {"475.28", "SYSROM_IF_TABLE", {0x12, 0x34, 0x56}},
    {"475.28", "FUNCLET_BUFFER_INFO", {0x02, 0x00, 0x00, 0x40}},
    {"475.28", "MTPPRG_KEY", {0x00, 0x00}},
    {"475.28", "MTPPRG_NOMINAL_MARGIN_CRC", {0x11, 0x22, 0x33, 0x44}},
    {"475.28", "MTPPRG_LIN_CRC", {0x55, 0x66}},
    {"475.28", "OTPPRG_WEAK_AND_LEAKY_CRC", {0x01, 0x02, 0x03, 0x04}},
    {"475.28", "OTPPRG_NOMINAL_AND_LIN_CRC", {0x05, 0x06, 0x07, 0x08}},
    {"475.28", "LINAA_THRESHOLDS", {0x00, 0x00, 0x00, 0x00}},
    {"475.28", "LINAA_IPU", {0x04}},
};

// Every readable option of every type: the raw line shows the device's bytes in device order.
TEST_F(Gen1OptionsTest, EveryReadableOptionGets) {
  // Holds the type of the device now on the bus. Reads do not change a device, so consecutive rows
  // of one type share it.
  std::string placed;
  for (const Read& r : kReads) {
    SCOPED_TRACE(std::string(r.type) + " " + r.option);
    if (placed != r.type) Place(r.type);
    placed = r.type;
    const RunResult result = RunOn(r.type, {std::string(r.option) + "_get"});
    // The bytes must appear in exactly the order the table lists them, which is the order the
    // device holds them.
    EXPECT_NE(result.out.find(Raw(r.option, r.value)), std::string::npos) << result.out;
    EXPECT_EQ(result.code, 0);
  }
  // Every readable option of the ten types is in the table.
  for (const char* type :
       {"278.41", "278.42", "474.80", "480.61", "480.75", "859.14", "467.02", "474.50", "480.63", "475.28"}) {
    // Checks the table against the device registry from the other side: every option the registry
    // marks readable must have a row for that type. A readable option added without a row fails
    // here.
    for (const ZORConfigOptionDesc* option : FindDeviceInfo(type)->GetConfigOptions()) {
      if (!option->readable) continue;
      bool listed = false;
      // The match is ORed over all rows, so a single row with both the same type and the same
      // option name is enough.
      for (const Read& r : kReads) listed = listed || (type == std::string(r.type) && option->name == r.option);
      EXPECT_TRUE(listed) << type << " " << option->name;
    }
  }
}

// A few interpretations as the printer gives them.
TEST_F(Gen1OptionsTest, InterpretedValues) {
  Place("474.50");
  const RunResult result = RunOn("474.50", {"version_get", "fbl_pin_get", "serial_get", "time_window_get"});
  // The VERSION bytes are little-endian fields. Protocol 0x0102 prints as v258, and bootloader
  // 0x00030004 with build 0x0005 prints as v3.4.5.
  EXPECT_NE(result.out.find("    Interpreted as type 'VERSION' = SysROM: v3.4.5  Protocol: v258\n"), std::string::npos)
      << result.out;
  // The FBL_PIN bytes 0x03 0x01 print as PC3, High, and the stored TIME_WINDOW 0x01 prints as 20
  // ms.
  EXPECT_NE(result.out.find("    Interpreted as type 'FBL_PIN_47566B' = PC3, High\n"), std::string::npos);
  EXPECT_NE(result.out.find("    Interpreted as type 'SERIAL' = 0x12345678\n"), std::string::npos);
  EXPECT_NE(result.out.find("    Interpreted as type 'TIME_WINDOW' = 20 ms\n"), std::string::npos);
  EXPECT_EQ(result.code, 0);
}

// ---- conf, then get -----------------------------------------------------------------------------

struct Write {
  const char* type;
  const char* option;
  Bytes value;
  // When read_back is empty, the test adds no _get action after the conf.
  std::optional<Bytes> read_back;  // what get shows afterwards; none: not readable
  // The device afterwards.
  std::function<void(const sim::V1Device&)> check;
};

// The id and bytes are captured by value, so the check can outlive this call. The comparison fails
// if the item is absent, and int{id} prints the id as a number rather than as a character.
std::function<void(const sim::V1Device&)> ItemIs(uint8_t id, Bytes bytes) {
  return [id, bytes](const sim::V1Device& device) { EXPECT_EQ(device.Item(id), bytes) << "item " << int{id}; };
}

const std::vector<Write>& Writes() {
  // Built once, on the first call, as a function-local static. The write test calls Writes()
  // repeatedly while checking coverage, and each call gets the same vector.
  static const std::vector<Write> writes = [] {
    std::vector<Write> all;
    for (const char* type : {"278.41", "278.42", "474.80", "480.61", "480.75", "859.14", "467.02", "474.50", "480.63"}) {
      // 475.28 is left out here and given its own TIME_WINDOW row further down.
      all.push_back({type, "TIME_WINDOW", {0x03}, Bytes{0x03}, ItemIs(0x00, {0x03})});
    }
    // The initial NAD takes effect at the next power-on: the device answers at its NAD still.
    for (const char* type : {"278.41", "278.42", "480.61", "480.75", "859.14", "467.02", "474.50", "480.63"}) {
      all.push_back({type, "INIT_NAD", {0x22}, Bytes{0x22}, [](const sim::V1Device& device) {
                       EXPECT_EQ(device.Item(0x02), Bytes{0x22});
                       // The NAD the device answers at stays 0x10 even though item 0x02 now holds
                       // 0x22.
                       EXPECT_EQ(device.Nad(), 0x10);
                     }});
    }
    for (const char* type : {"467.02", "474.50"}) {
      // The bytes are least significant first, so {0x21, 0x43, 0x65, 0x87} becomes serial
      // 0x87654321.
      all.push_back({type, "SERIAL", {0x21, 0x43, 0x65, 0x87}, Bytes{0x21, 0x43, 0x65, 0x87},
                     [](const sim::V1Device& device) { EXPECT_EQ(device.Serial(), 0x87654321u); }});
    }
    // The device stores the flag as 0x01 whatever nonzero value is written: 0x05 here and 0x80 for
    // DISABLE_SFR_ACCESS both read back as 0x01. The items are 14, 32, 31 and 30, in decimal.
    all.push_back({"474.50", "DISABLE_FLASH_READ", {0x05}, Bytes{0x01}, ItemIs(14, {0x01})});
    all.push_back({"474.50", "DISABLE_FLASH_WRITE", {0x01}, Bytes{0x01}, ItemIs(32, {0x01})});
    all.push_back({"474.50", "DISABLE_SFR_ACCESS", {0x80}, Bytes{0x01}, ItemIs(31, {0x01})});
    all.push_back({"474.50", "DISABLE_JTAG", {0x01}, Bytes{0x01}, ItemIs(30, {0x01})});
    // The first byte is kept, and the second byte, 0x05, is stored as 0x01.
    all.push_back({"474.50", "FBL_PIN", {0x07, 0x05}, Bytes{0x07, 0x01}, ItemIs(15, {0x07, 0x01})});
    all.push_back({"474.50", "APP_CHECK_MODE", {0x02}, Bytes{0x02}, ItemIs(13, {0x02})});
    // 0xFA is accepted, while the refusal test shows 2 being refused.
    all.push_back({"474.50", "PROTECT_LEVEL", {0xFA}, Bytes{0xFA}, ItemIs(29, {0xFA})});
    // CRC_COOKIE cannot be read back, so only the device's cookie is checked.
    all.push_back({"474.50", "CRC_COOKIE", {0x01}, std::nullopt,
                   [](const sim::V1Device& device) { EXPECT_EQ(device.Cookie(), 0x01); }});
    // The two key bytes go into two one-byte items, 0x05 and 0x06.
    all.push_back({"480.63", "FTP_KEY", {0x11, 0x22}, Bytes{0x11, 0x22}, [](const sim::V1Device& device) {
                     EXPECT_EQ(device.Item(0x05), Bytes{0x11});
                     EXPECT_EQ(device.Item(0x06), Bytes{0x22});
                   }});
    // These item ids are decimal: 0, 1, 2, 3, 8, 13 and 14.
    all.push_back({"475.28", "TIME_WINDOW", {0x03}, Bytes{0x03}, ItemIs(0, {0x03})});
    all.push_back({"475.28", "CMD_ID", {0x44}, Bytes{0x44}, ItemIs(1, {0x44})});
    all.push_back({"475.28", "INIT_NAD", {0x22}, Bytes{0x22}, ItemIs(2, {0x22})});
    all.push_back({"475.28", "LINAA_TYPE", {0x02}, Bytes{0x02}, ItemIs(3, {0x02})});
    all.push_back({"475.28", "MTPPRG_KEY", {0x12, 0x34}, Bytes{0x12, 0x34}, ItemIs(8, {0x12, 0x34})});
    all.push_back({"475.28", "LINAA_THRESHOLDS", {0x01, 0x02, 0x03, 0x04}, Bytes{0x01, 0x02, 0x03, 0x04},
                   ItemIs(13, {0x01, 0x02, 0x03, 0x04})});
    all.push_back({"475.28", "LINAA_IPU", {0x07}, Bytes{0x07}, ItemIs(14, {0x07})});
    // The first two bytes form the procedure address with the high byte first (0x80 0x00 gives
    // 0x8000), and the next two are the arguments.
    all.push_back({"475.28", "CALL_PROC", {0x80, 0x00, 0x01, 0x02}, std::nullopt, [](const sim::V1Device& device) {
                     EXPECT_EQ(device.GetCalls().procedure_calls, 1);
                     EXPECT_EQ(device.GetCalls().procedure_address, 0x8000);
                     EXPECT_EQ(device.GetCalls().procedure_argument_1, 0x01);
                     EXPECT_EQ(device.GetCalls().procedure_argument_2, 0x02);
                   }});
    // A command without data: Vornix takes one value and sends none.
    all.push_back({"475.28", "RESET_NAD", {0x00}, std::nullopt,
                   [](const sim::V1Device& device) { EXPECT_EQ(device.GetCalls().reset_nad, 1); }});
    return all;
  }();
  return writes;
}

// Every writable option of every type: conf, then get shows the new value and the device's item
// holds it.
TEST_F(Gen1OptionsTest, EveryWritableOptionConfsAndGetsAgain) {
  // Each row gets a freshly placed device, so an earlier write cannot affect a later check.
  for (const Write& w : Writes()) {
    SCOPED_TRACE(std::string(w.type) + " " + w.option);
    Place(w.type);
    // The conf and, where readable, the get run in a single Vornix session, so the read-back comes
    // from the same run.
    std::vector<std::string> args = {std::string(w.option) + "_conf", Values(w.value)};
    if (w.read_back) args.push_back(std::string(w.option) + "_get");
    const RunResult result = RunOn(w.type, args);
    // The success line is required even for CALL_PROC and RESET_NAD, which have no read-back.
    EXPECT_NE(result.out.find("\n  > Configuration option '" + std::string(w.option) + "' updated successfully.\n"),
              std::string::npos)
        << result.out;
    if (w.read_back) {
      EXPECT_NE(result.out.find(Raw(w.option, *w.read_back)), std::string::npos) << result.out;
    }
    EXPECT_EQ(result.code, 0);
    w.check(*device_);
  }
  // Every writable option is in the table, but NEW_NAD and DEFAULTS, which have their own tests.
  for (const char* type :
       {"278.41", "278.42", "474.80", "480.61", "480.75", "859.14", "467.02", "474.50", "480.63", "475.28"}) {
    for (const ZORConfigOptionDesc* option : FindDeviceInfo(type)->GetConfigOptions()) {
      // NEW_NAD and DEFAULTS change the device's NAD or all of its items, so the tests below cover
      // them.
      if (!option->writable || option->name == "NEW_NAD" || option->name == "DEFAULTS") continue;
      bool listed = false;
      for (const Write& w : Writes()) listed = listed || (type == std::string(w.type) && option->name == w.option);
      EXPECT_TRUE(listed) << type << " " << option->name;
    }
  }
}

// Writing the initial NAD the device already has succeeds without a frame.
TEST_F(Gen1OptionsTest, TheSameInitialNadSendsNothing) {
  for (const char* type : {"278.41", "467.02", "480.63"}) {
    SCOPED_TRACE(type);
    Place(type);
    // A nop run gives the baseline frame count. The conf run must leave exactly as many frames, so
    // the write adds none of its own.
    ASSERT_EQ(RunOn(type, {"nop"}).code, 0);
    const size_t idle_frames = bus_.Frames().size();
    // 0x10 is the same as kNad, which is what the device's INIT_NAD item holds, as kReads shows.
    const RunResult result = RunOn(type, {"init_nad_conf", "0x10"});
    EXPECT_NE(result.out.find("\n  > Configuration option 'INIT_NAD' updated successfully.\n"), std::string::npos)
        << result.out;
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(bus_.Frames().size(), idle_frames);
  }
}

// NEW_NAD answers at the new NAD at once: the next run finds the device there.
TEST_F(Gen1OptionsTest, NewNadAnswersAtOnce) {
  sim::V1Device& device = Place("474.80");
  const RunResult result = RunOn("474.80", {"new_nad_conf", "0x22"});
  EXPECT_NE(result.out.find("\n  > Configuration option 'NEW_NAD' updated successfully.\n"), std::string::npos)
      << result.out;
  EXPECT_EQ(result.code, 0);
  // Unlike INIT_NAD, the device's NAD changes within the same run, and item 0x02 follows it.
  EXPECT_EQ(device.Nad(), 0x22);
  EXPECT_EQ(device.Item(0x02), Bytes{0x22});
  // 0x22 is the top of the NAD range that RunOn passes, so the find in the second run reaches the
  // device there.
  const RunResult again = RunOn("474.80", {"find"});
  EXPECT_NE(again.out.find("\n  > Device NAD: 0x22 (ZOR: Yes)\n"), std::string::npos) << again.out;
}

// DEFAULTS restores every item the device had.
TEST_F(Gen1OptionsTest, DefaultsRestoreTheConfiguration) {
  sim::V1Device& device = Place("474.50");
  // protect_level_conf, defaults_conf and protect_level_get run in this order in one session, so
  // the get shows the level after DEFAULTS undid the 0xff write.
  const RunResult result =
      RunOn("474.50", {"protect_level_conf", "0xff", "defaults_conf", "0x00", "protect_level_get"});
  EXPECT_NE(result.out.find("\n  > Configuration option 'DEFAULTS' updated successfully.\n"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find(Raw("PROTECT_LEVEL", {0x00})), std::string::npos) << result.out;
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(device.Item(29), Bytes{0x00});
}

// ---- refused values -----------------------------------------------------------------------------

// Values outside an option's range are refused by the backend before any frame of the write; a
// data set of the wrong size is refused by Vornix.
TEST_F(Gen1OptionsTest, RefusedValuesSendNothing) {
  // A code of -12 means the backend refused the value. A code of -1 with an empty message means
  // Vornix refused the byte count, and then only Vornix's own line is checked.
  const struct {
    const char* type;
    const char* option;
    const char* values;
    const char* message;  // the line before Vornix's own
    int code;
  } cases[] = {
      {"278.41", "TIME_WINDOW", "4", "ERROR ZORBE#3: 'Time window argument of range.'\n", -12},
      {"475.28", "TIME_WINDOW", "4", "ERROR ZORBEV1_1#3: 'Time window argument of range.'\n", -12},
      {"278.41", "INIT_NAD", "0x7f", "ERROR ZORBE#3: 'New initial NAD out of range.'\n", -12},
      {"474.50", "PROTECT_LEVEL", "2", "ERROR ZORBE#3: 'Invalid protection level number.'\n", -12},
      {"474.50", "FBL_PIN", "0x10,0x01", "ERROR ZORBE#3: 'Bootloader PIN configuration out of range.'\n", -12},
      {"474.50", "APP_CHECK_MODE", "3", "ERROR ZORBE#3: 'Invalid application check mode 3.'\n", -12},
      {"474.50", "FBL_PIN", "0x07", "", -1},
      {"480.63", "FTP_KEY", "1,2,3", "", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.option + " " + c.values);
    Place(c.type);
    // The nop run must succeed and sets the frame baseline that the refused conf run is compared
    // against.
    const RunResult nop = RunOn(c.type, {"nop"});
    ASSERT_EQ(nop.code, 0);
    const size_t idle_frames = bus_.Frames().size();
    const RunResult result = RunOn(c.type, {std::string(c.option) + "_conf", c.values});
    const ZORConfigOptionDesc* option = FindDeviceInfo(c.type)->FindConfigOption(c.option);
    char line[160];
    if (c.code == -1) {
      // The count of given values is the number of commas plus one: "0x07" gives 1 and "1,2,3"
      // gives 3. The required count comes from the option's size in the registry.
      size_t given = 1;
      for (const char ch : std::string(c.values)) given += ch == ',' ? 1 : 0;
      std::snprintf(line, sizeof(line),
                    "ERROR: Config option '%s' requires %u bytes of data, while %zu bytes provided on command line.\n",
                    c.option, static_cast<unsigned>(option->size), given);
    } else {
      std::snprintf(line, sizeof(line),
                    "\nERROR: Error occured while performing configuration option write '%s'. Status 4.\n", c.option);
    }
    EXPECT_NE(result.out.find(c.message), std::string::npos) << result.out;
    // The error line must be followed directly by the closing message, so nothing further runs
    // after the refusal.
    EXPECT_NE(result.out.find(std::string(line) + "\n\n* Closing ..."), std::string::npos) << result.out;
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(bus_.Frames().size(), idle_frames) << "sent something";
  }
}

}  // namespace
