// Vornix with the funclet family (W467.19A, W467.19C, 467.19) from argv to exit code on the simulated
// bus, on virtual time: the real TRB transport, V2 backend, bootloader interface and the family's
// behaviour against simulated devices from the device factory. Exact console texts, exit codes, the
// requests and waits of the traffic log and the devices' memory afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "apps/vornix/memory_actions.h"
#include "bootloader/core/device_constants.h"
#include "bootloader/core/device_registry.h"
#include "bootloader/core/product_map.h"
#include "bootloader/devices/registry.h"
#include "foundation/integrity_check.h"
#include "sim/device_factory.h"
#include "sim/tp_frames.h"
#include "sim/v2_device.h"
#include "tests/support/bus_exchanges.h"
#include "tests/apps/vornix/vornix_bus_fixture.h"

namespace {

using vornix_test::Bytes;
using vornix_test::HexFile;
using vornix_test::Pattern;
using vornix_test::ReadFile;
using vornix_test::ActionTexts;
using vornix_test::RunResult;
using vornix_test::TestFile;

// Handed to the VornixBus base in the fixture constructor. Every fixture below uses this one port,
// so all devices attached through Add share the same simulated bus.
constexpr const char kPort[] = "sim:funclet";
// The NAD that most tests give their single device and pass as "--nad 0x10". Add derives each
// device's serial from its distance to this value.
constexpr uint8_t kNad = 0x10;
// The serial of the device at kNad. A device at NAD n gets kSerial + n - kNad, so the device at
// 0x20 carries kSerial + 0x10. The find listing prints the value at 0x10 as 0x00c0ffee.
constexpr uint32_t kSerial = 0x00C0FFEE;
// The types that every TestWithParam suite runs over, and that TypeName turns into test names.
// "467.19" is the only one that RunAs starts without an .ini file.
const char* const kTypes[] = {"W467.19A", "W467.19C", "467.19"};

// Returns a new vector holding b after a, and leaves both inputs unchanged. Every expected request
// PDU below is built from a head and a payload with it.
Bytes Cat(const Bytes& a, const Bytes& b) {
  Bytes out;
  out.reserve(a.size() + b.size());
  out.insert(out.end(), a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}
// The low 16 bits of value, low byte first. Higher bits are dropped: Le16(0x8000) is {0x00, 0x80},
// while 0x10000 would give {0x00, 0x00}. Addresses and lengths in the expected requests go through
// it, so a range of 64 KiB has to be split into two requests.
Bytes Le16(uint32_t value) { return Bytes{uint8_t(value), uint8_t(value >> 8)}; }

// SET KEY (sub-function 0x02) with the default device key, exactly as it precedes most steps in
// the expected request sequences below.
const Bytes kSetKey = Cat({0xBB, 0x02}, Bytes(kZORDefaultDeviceKey.begin(), kZORDefaultDeviceKey.end()));
// The broadcast form of kSetKey: the same key with sub-function 0x82, which is 0x02 with bit 0x80
// set. The broadcast erase (0xA3), write (0xA2) and passwords (0x84) below carry the same bit.
const Bytes kBroadcastSetKey = Cat({0xBB, 0x82}, Bytes(kZORDefaultDeviceKey.begin(), kZORDefaultDeviceKey.end()));
// SET MEM PASSWORDS (sub-function 0x04) with the flash passwords. The expectations send it before
// EEPROM, FLASH and RAM steps alike; INFO steps use kInfoPasswords, which has the same three-byte
// head.
const Bytes kFlashPasswords = Cat({0xBB, 0x04, 0x02}, Bytes(kZORMemPasswordsFlash.begin(), kZORMemPasswordsFlash.end()));
const Bytes kInfoPasswords = Cat({0xBB, 0x04, 0x02}, Bytes(kZORMemPasswordsInfo.begin(), kZORMemPasswordsInfo.end()));

// The W types have no built-in product-map entry: an .ini entry maps the chip's identification.
std::string IniFor(const std::string& type) {
  // Maps the identification that find prints as 0x1b64:0x0467:0x19 to `type`. Without this entry
  // the built-in map names the chip 467.19, as TheBuiltInMapFindsTheChipAs46719 checks.
  return "[Global]\n[ProductMap]\n0x1B64,0x467,0x19=" + type + "\n";
}

// One request PDU as it went over the bus, with the time from its last frame to the next header.
using Exchange = test_support::BusExchange;

// A wait of w microseconds as the backend keeps it: at least w, and a header never before 10 ms; the
// run sleeps whole milliseconds plus one.
testing::AssertionResult IsWait(std::optional<uint64_t> measured, uint64_t wait_us) {
  // A missing header means the run sent nothing after the request, so there is no wait to measure.
  if (!measured) return testing::AssertionFailure() << "no header after the request";
  // The backend never puts a header before 10 ms, so a shorter wait is judged against 10 ms. For
  // example, IsWait(m, 1000) accepts only 10000 <= m < 12000.
  const uint64_t wait = std::max<uint64_t>(wait_us, 10000);
  // The exclusive upper bound is the wait's whole milliseconds plus two. For 256000 us the window
  // is [256000, 258000), and for 495000 us it is [495000, 497000). The extra slept millisecond
  // plus bus time fits; a second wait does not.
  const uint64_t latest = (wait / 1000 + 2) * 1000;
  if (*measured >= wait && *measured < latest) return testing::AssertionSuccess();
  return testing::AssertionFailure() << *measured << " us is not one wait of " << wait_us << " us";
}

// A wait without an answer: slept whole milliseconds plus one.
testing::AssertionResult IsSleep(std::optional<uint64_t> measured, uint64_t wait_us) {
  // Unlike IsWait there is no 10 ms floor here: this measures a sleep that has no answer in it.
  // Callers subtract the request spacing themselves before passing the value.
  if (!measured) return testing::AssertionFailure() << "no request after the wait";
  // The window is [wait_us, (wait_us / 1000 + 2) * 1000). For 1000 us it is [1000, 3000); for
  // 256000 us it is [256000, 258000).
  if (*measured >= wait_us && *measured < (wait_us / 1000 + 2) * 1000) return testing::AssertionSuccess();
  return testing::AssertionFailure() << *measured << " us is not one sleep of " << wait_us << " us";
}

// Builds the console line that Vornix prints after a data block: a CCITT CRC-16 over all of
// `data`, formatted by CheckValueToString. The check object is created and deleted within this
// call, so every line starts from Reset.
std::string CheckLine(const Bytes& data) {
  CIntegrityCheck* check = CreateIntegrityCheck(kIntegrityCheckCCITTCRC16);
  check->Reset();
  check->Update(data.data(), static_cast<uint32_t>(data.size()));
  check->Finish();
  // The text is built while the check object still exists; the delete comes after it.
  const std::string text = "\n  > Data block check " + CheckValueToString(*check) + ".\n";
  DeleteIntegrityCheck(check);
  return text;
}

// Base shared by every fixture below. It registers the device types and product map, owns the
// simulated devices, starts Vornix through RunAs, and cuts the recorded frames into request
// exchanges. The test classes combine it with testing::Test or TestWithParam.
class FuncletVornixBus : public vornix_test::VornixBus {
 protected:
  // Registration runs per fixture, before any run. The mapped find cases and the built-in-map test
  // depend on the default product map being present.
  FuncletVornixBus() : VornixBus(kPort) {
    ZORRegisterBuiltInDeviceTypes();
    CreateDefaultProductMap();
  }

  // Creates a device of `type` at `nad`, attaches it to the V2 simulator and keeps ownership in
  // devices_. Because the vector holds unique_ptrs, the returned reference stays valid as more
  // devices are added. Loops that add one device per case leave the earlier devices on the bus.
  sim::V2Device& Add(const std::string& type, uint8_t nad, int position = 1) {
    devices_.push_back(sim::MakeV2Device(type, nad, kSerial + nad - kNad));
    // The factory gives null for a type it cannot make; the failure message names that type.
    EXPECT_NE(devices_.back(), nullptr) << type;
    // The bus position is separate from the NAD. The broadcast fixture passes the NAD as the
    // position so that each device gets a distinct one.
    devices_.back()->SetBusPosition(position);
    v2_.Attach(devices_.back().get());
    return *devices_.back();
  }

  // Vornix with the V2 enter method; the W types through an .ini product-map entry.
  RunResult RunAs(const std::string& type, std::vector<std::string> args) {
    // The enter method leads every run; the caller's options and actions follow it.
    std::vector<std::string> head = {"--enter-method", "V2"};
    // 467.19 is found through the built-in map and needs no .ini. The W types need the product-map
    // entry from IniFor.
    if (type != "467.19") {
      head.push_back("--ini-file");
      head.push_back(TestFile("Vornix.ini", IniFor(type)));
    }
    // Inserted at the front so that the global options come before the actions in the argument
    // list.
    args.insert(args.begin(), head.begin(), head.end());
    return Run(std::move(args));
  }

  // Every request of the last run, read by the simulator's decoder.
  std::vector<Exchange> Exchanges() const { return test_support::BusExchanges(bus_.Frames()); }
  // The bootloader requests of the actions: after the enter's scan and check and the high-speed
  // switch, before the close's first SET KEY and EXIT.
  std::vector<Exchange> ActionExchanges() const {
    std::vector<Exchange> all = Exchanges();
    // Gives the sub-function byte, or 0 for a request shorter than two bytes, so the scans below
    // never read past a short PDU.
    const auto sub = [&all](size_t i) { return all[i].request.size() >= 2 ? all[i].request[1] : 0; };
    // The first scan skips the enter's leading requests: those whose first byte is 0xB2, or whose
    // sub-function is 0x80 or 0x01. It stops at the first request that matches none of these.
    size_t first = 0;
    while (first < all.size() && (all[first].request[0] == 0xB2 || sub(first) == 0x80 || sub(first) == 0x01)) ++first;
    // A SET KEY (0x02) followed directly by SET CURRENT SPEED (0x03) is the high-speed switch, and
    // both are dropped. With --low-speed there is no 0x03, so the action's own first SET KEY stays
    // in the result.
    if (first + 1 < all.size() && sub(first) == 0x02 && sub(first + 1) == 0x03) first += 2;
    // The second scan runs to the first EXIT, matching sub-function 0x70 or its broadcast form
    // 0xF0 through the 0x7F mask.
    size_t last = first;
    while (last < all.size() && (sub(last) & 0x7F) != 0x70) ++last;
    // Steps back over the SET KEY just before that EXIT. For an action that sends nothing, SET KEY
    // sits at `first` and EXIT at first + 1, so last becomes first and the result is empty, as the
    // failure tests assert. If no EXIT is found, last stays at all.size().
    if (last < all.size() && last > first) --last;  // the close's first SET KEY
    return std::vector<Exchange>(all.begin() + static_cast<long>(first), all.begin() + static_cast<long>(last));
  }
  // Keeps only the request bytes, in order, so that whole sequences compare with EXPECT_EQ. The
  // NAD, bit rate and waits are dropped.
  static std::vector<Bytes> RequestsOf(const std::vector<Exchange>& exchanges) {
    std::vector<Bytes> requests;
    for (const Exchange& e : exchanges) requests.push_back(e.request);
    return requests;
  }


  // Every device created by Add, in creation order. Tests index it by the order of their Add
  // calls.
  std::vector<std::unique_ptr<sim::V2Device>> devices_;
};

// Plain fixture for TEST_F tests that add their own devices.
class FuncletVornixTest : public testing::Test, public FuncletVornixBus {};

// Runs each test once per entry of kTypes. The helpers give the values in which the types differ.
class FuncletTypeTest : public testing::TestWithParam<const char*>, public FuncletVornixBus {
 protected:
  std::string Type() const { return GetParam(); }
  // The byte that an erased EEPROM reads back as: 0x00 on 467.19 and 0xFF on the W types. The
  // erase's blank check compares against it.
  uint8_t EepromFill() const { return Type() == "467.19" ? 0x00 : 0xFF; }
  // RAM size in bytes: 0x500 (1280) on W467.19A and 0x800 (2048) on the others, matching the RAM
  // rows of Sections.
  uint32_t RamSize() const { return Type() == "W467.19A" ? 0x500 : 0x800; }
  // CPU address of the RAM: 0x0B00 on W467.19A and 0x0800 on the others. The flat views see the
  // RAM at this address.
  uint32_t RamAddress() const { return Type() == "W467.19A" ? 0x0B00 : 0x0800; }
};

// Builds the test name by dropping the dots, so "W467.19A" becomes "W46719A". gtest accepts only
// letters, digits and underscores in parameter names.
std::string TypeName(const testing::TestParamInfo<const char*>& param) {
  std::string name;
  for (const char* c = param.param; *c != '\0'; ++c)
    if (*c != '.') name += *c;
  return name;
}

// ---- find --------------------------------------------------------------------------------------

struct SectionRow {
  // One section of the find listing, in the form Listing prints it.
  const char* name;
  const char* type;
  uint32_t size;
  uint32_t cpu_address;
  // Page count for reading and writing. Multiplied by page_size it gives the section size, for
  // example 8192 x 4 = 32768 for FLASH.
  uint32_t pages;       // read and write
  uint32_t page_size;
  // Erase granularity, which is separate from the read/write pages: FLASH erases in 128 pages of
  // 256 bytes, 32768 bytes in all.
  uint32_t erase_pages;  // 0: not erasable
  uint32_t erase_size;
};

// One config option as find lists it. Access is "R-", "RW" or "-W"; Vornix refuses a get on a "-W"
// row and a conf on an "R-" row, as CommandOptionsAreWrittenAndRefusedWhereTheyCannotBe shows.
struct OptionRow {
  const char* name;
  const char* type;
  // The number of bytes in the option's value. Listing writes "byte" only for 1, and a conf value
  // of any other length is refused.
  int size;
  const char* access;
};

// One device parameter line of the find listing. Value is the text exactly as printed, so the Key
// appears only as stars.
struct ParameterRow {
  const char* name;
  const char* value;
  const char* description;
};

// The shared description of every *CheckPolling parameter.
const char kPolling[] = "Poll for bootloader response after prolonged write actions (Faster, but less LIN conform).";

// Parameters of the addressed device, in listing order. Each section type has a NoCheck and a
// CheckPolling switch, followed by Key and the procedure time.
const ParameterRow kParameters[] = {
    {"EEPROMNoCheck", "false", "Disables checks after EEPROM programming actions."},
    {"EEPROMCheckPolling", "false", kPolling},
    {"FLASHNoCheck", "false", "Disables checks after FLASH programming actions."},
    {"FLASHCheckPolling", "false", kPolling},
    {"FLASHINFONoCheck", "false", "Disables checks after FLASH INFO programming actions."},
    {"FLASHINFOCheckPolling", "false", kPolling},
    {"FLATNoCheck", "false", "Disables checks after FLAT programming actions."},
    {"FLATCheckPolling", "false", kPolling},
    {"RAMNoCheck", "false", "Disables checks after RAM programming actions."},
    {"RAMCheckPolling", "false", kPolling},
    {"Key", "********", "Key"},
    {"CallProcProcessTime", "1000000", "Call Proc Process Time"},
};
// The broadcast partner's set holds only the NoCheck switches and Key.
// TheBroadcastSetRefusesPollingParameters depends on the polling switches and CallProcProcessTime
// being absent here.
const ParameterRow kBroadcastParameters[] = {
    {"EEPROMNoCheck", "false", "Disables checks after EEPROM programming actions."},
    {"FLASHNoCheck", "false", "Disables checks after FLASH programming actions."},
    {"FLASHINFONoCheck", "false", "Disables checks after FLASH INFO programming actions."},
    {"FLATNoCheck", "false", "Disables checks after FLAT programming actions."},
    {"RAMNoCheck", "false", "Disables checks after RAM programming actions."},
    {"Key", "********", "Key"},
};

// The addressed device's options in listing order; Listing numbers them #0 to #18.
const OptionRow kOptions[] = {
    {"BOOTLOADER_INFO", "BOOTLOADER_INFO_F03", 28, "R-"},
    {"STATIC_CONFIG", "STATIC_CONFIG_F0F", 78, "R-"},
    {"CONFIG", "CONFIG_F0A", 13, "R-"},
    {"NAD", "NAD", 1, "RW"},
    {"ACCESS_FLAGS", "CONFIG_F0A_ACCESS_FLAGS", 1, "RW"},
    {"TIME_WINDOW", "CONFIG_F0A_TIME_WINDOW", 1, "RW"},
    {"EN_SOFT_RESET", "BOOL", 1, "RW"},
    {"SNPD_PRESELECTION_THRESHOLD", "CONFIG_F0A_SNPD_PRESELECTION_THRESHOLD", 2, "RW"},
    {"SNPD_SELECTION_THRESHOLD", "CONFIG_F0A_SNPD_SELECTION_THRESHOLD", 2, "RW"},
    {"SERIAL", "SERIAL", 4, "RW"},
    {"LOCK", "BOOL", 1, "RW"},
    {"SET_KEY", "SET_KEY", 8, "-W"},
    {"SET_CURRENT_SPEED", "SET_CURRENT_SPEED", 3, "-W"},
    {"SET_MEM_PASSWORDS", "SET_MEM_PASSWORDS_F02", 7, "-W"},
    {"READ_EFFECTIVE_ACCESS_FLAGS", "READ_EFFECTIVE_ACCESS_FLAGS_F08", 1, "R-"},
    {"DEVICE_ADDRESS", "DEVICE_ADDRESS_F03", 1, "RW"},
    {"CALL_PROC_FLAT_16BIT", "CALL_PROC_F81", 2, "-W"},
    {"CALL_PROC_RAM_16BIT", "CALL_PROC_F90", 2, "-W"},
    {"GET_FUNCLET_BUFFER_INFO", "GET_FUNCLET_BUFFER_INFO_F2", 5, "R-"},
};
// The broadcast partner lists this single option.
const OptionRow kBroadcastOptions[] = {{"SET_MEM_PASSWORDS", "SET_MEM_PASSWORDS_F02", 7, "-W"}};

// The section map of `type`. Only RAM differs between the types: 1280 bytes at 0xB00 on W467.19A,
// 2048 at 0x800 on the others. The three FLAT rows view the same 64 KiB CPU space with pages of 4,
// 2 and 1 bytes.
std::vector<SectionRow> Sections(const std::string& type) {
  const bool a = type == "W467.19A";
  return {{"EEPROM", "EEPROM", 128, 0x400, 32, 4, 32, 4},
          {"FLASH", "FLASH", 32768, 0x8000, 8192, 4, 128, 256},
          {"INFO", "INFO", 2048, 0x1000, 512, 4, 8, 256},
          {"RAM", "RAM", a ? 1280u : 2048u, a ? 0xB00u : 0x800u, a ? 640u : 1024u, 2, 0, 0},
          {"FLAT_DWORD", "CPU", 65536, 0x0, 16384, 4, 0, 0},
          {"FLAT_WORD", "CPU", 65536, 0x0, 32768, 2, 0, 0},
          {"FLAT_BYTE", "CPU", 65536, 0x0, 65536, 1, 0, 0}};
}

// One indented line of the listing. "page" and "byte" take an s only for counts above 1, so "1
// page of 1 byte" is singular both times.
std::string Pages(const char* verb, uint32_t count, uint32_t size) {
  char line[96];
  std::snprintf(line, sizeof(line), "           %s in %u page%s of %u byte%s\n", verb, count, count > 1 ? "s" : "", size,
                size > 1 ? "s" : "");
  return line;
}

// Expected find text for one device: parameters, then sections, then options. `readable` is false
// for the broadcast partner, which lists no Readable lines. An Erasable line appears only for
// sections with a nonzero erase_pages.
std::string Listing(const std::vector<SectionRow>& sections, std::span<const OptionRow> options,
                    std::span<const ParameterRow> parameters, bool readable) {
  std::string text = "\n    - Device parameters:\n\n";
  for (const ParameterRow& p : parameters)
    text += std::string("      (Advanced) ") + p.name + "='" + p.value + "' [" + p.description + "]\n";
  text += "\n    - Section map:\n";
  for (size_t i = 0; i < sections.size(); ++i) {
    const SectionRow& s = sections[i];
    char line[160];
    std::snprintf(line, sizeof(line), "\n      #%zu:  Name: '%s', Type: %s, Size: %u bytes, Check: 'CCITT_CRC16'\n", i,
                  s.name, s.type, s.size);
    text += line;
    std::snprintf(line, sizeof(line), "           Mapped in CPU memory at 0x%x\n", s.cpu_address);
    text += line;
    if (readable) text += Pages("Readable", s.pages, s.page_size);
    text += Pages("Writable", s.pages, s.page_size);
    if (s.erase_pages != 0) text += Pages("Erasable", s.erase_pages, s.erase_size);
  }
  text += "\n    - Config options:\n";
  for (size_t i = 0; i < options.size(); ++i) {
    const OptionRow& o = options[i];
    char line[160];
    // An index below 10 gets one extra space so that two-digit indexes keep the columns aligned:
    // "#9:  Name" lines up with "#10: Name".
    std::snprintf(line, sizeof(line), "\n      #%zu: %sName: '%s', Type: %s, Size: %d byte%s, Access: %s\n", i,
                  i < 10 ? " " : "", o.name, o.type, o.size, o.size == 1 ? "" : "s", o.access);
    text += line;
  }
  return text;
}

// How the device is made known: the built-in product map (467.19 only), an .ini entry, a forced type.
struct FindCase {
  const char* type;
  // When set, the run starts without an .ini file and names the type with --force-dev-type, so the
  // expected ID line differs from the mapped one.
  bool forced;
};

class FuncletFindTest : public testing::TestWithParam<FindCase>, public FuncletVornixBus {};

TEST_P(FuncletFindTest, ListsTheTypeAndItsBroadcastPartnerAsTheirTables) {
  const FindCase c = GetParam();
  const std::string type = c.type;
  Add(type, kNad);
  // The expected text below includes the broadcast partner at NAD 0x7f next to the device.
  std::vector<std::string> args = {"--nad", "0x10", "--low-speed", "--force-bcast-dev"};
  if (c.forced) args.insert(args.end(), {"--force-dev-type", type});
  args.push_back("find");
  // A forced run goes through RunAs("467.19"), so no .ini entry is written and the type comes from
  // --force-dev-type alone.
  const RunResult result = c.forced ? RunAs("467.19", args) : RunAs(type, args);
  const std::string id = c.forced ? "0x0000:0x0000:0x00, Serial: 0x00000000" : "0x1b64:0x0467:0x19, Serial: 0x00c0ffee";
  const std::string expected =
      "\n\n* Performing action 'find' ...\n\n* Device details:\n"
      "\n  > Device NAD: 0x10 (ZOR: Yes)\n"
      "\n    - ID: " +
      id + "\n\n    - Device type: " + type + "\n" + Listing(Sections(type), kOptions, kParameters, true) +
      "\n  > Device NAD: 0x7f (ZOR: Yes)\n"
      "\n    - ID: 0x0000:0x0000:0x00, Serial: 0x00000000\n\n    - Device type: " +
      type + "_BCAST\n" + Listing(Sections(type), kBroadcastOptions, kBroadcastParameters, false) +
      "\n\n* Closing ...\n";
  // Only the part from the action header to the end of the closing line is compared, so output
  // printed before the action does not matter.
  const size_t start = result.out.find("\n\n* Performing action 'find'");
  ASSERT_NE(start, std::string::npos) << result.out;
  // 16 is the length of "\n\n* Closing ...\n", so the substring ends right after that line.
  EXPECT_EQ(result.out.substr(start, result.out.find("\n\n* Closing ...\n") + 16 - start), expected);
  EXPECT_EQ(result.code, 0);
}

// 467.19 appears only mapped, since it is its own built-in type. The W types appear both mapped
// and forced.
INSTANTIATE_TEST_SUITE_P(Funclet, FuncletFindTest,
                         testing::Values(FindCase{"467.19", false}, FindCase{"W467.19A", false},
                                         FindCase{"W467.19C", false}, FindCase{"W467.19A", true},
                                         FindCase{"W467.19C", true}),
                         [](const testing::TestParamInfo<FindCase>& param) {
                           std::string name;
                           for (const char* c = param.param.type; *c != '\0'; ++c)
                             if (*c != '.') name += *c;
                           // Produces names such as "W46719AForced"; the dots are dropped for the
                           // same reason as in TypeName.
                           return name + (param.param.forced ? "Forced" : "Mapped");
                         });

// Without an .ini entry the chip is found as 467.19, the built-in product map's type.
TEST_F(FuncletVornixTest, TheBuiltInMapFindsTheChipAs46719) {
  Add("W467.19A", kNad);
  // Calls VornixBus::Run directly, bypassing RunAs, so no .ini is given even though the chip is a
  // W type.
  const RunResult result = VornixBus::Run({"--enter-method", "V2", "--nad", "0x10", "--low-speed", "nop"});
  EXPECT_NE(result.out.find("\n    - ID: 0x1b64:0x0467:0x19, Serial: 0x00c0ffee\n\n    - Device type: 467.19\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.code, 0);
}


// ---- Memory actions -----------------------------------------------------------------------------

std::string Dump(uint32_t address, const Bytes& data) {
  // Expected dump text: 16 bytes per line, a hex address of at least four digits, the bytes, and a
  // character column. A byte with neither bit 0x20 nor 0x40 set shows as '.', so 0x0A prints '.'
  // while 0x41 prints 'A'. A short last line is padded with spaces in both columns.
  std::string text;
  for (size_t at = 0; at < data.size(); at += 16) {
    char cell[16];
    std::snprintf(cell, sizeof(cell), "%04x: ", static_cast<unsigned>(address + at));
    std::string line = cell;
    std::string chars;
    for (size_t i = at; i < at + 16; ++i) {
      if (i < data.size()) {
        std::snprintf(cell, sizeof(cell), "%02x ", data[i]);
        line += cell;
        chars += (data[i] & 0x60) != 0 ? static_cast<char>(data[i]) : '.';
      } else {
        line += "   ";
        chars += ' ';
      }
    }
    text += line + " : " + chars + "\n";
  }
  return text;
}

// The two lines printed when a HEX image is loaded, with the file name as given.
std::string Loaded(const std::string& file) {
  return "\n  > Loading HEX file '" + file + "' ... \n\n  > Memory image constructed successfully.\n";
}
// The result line of a page range. A single page prints as "Page n" and a range as "Pages
// first...last"; both are zero-based page numbers within the section.
std::string Done(const char* what, uint32_t first, uint32_t last, const char* section) {
  char line[128];
  if (first == last)
    std::snprintf(line, sizeof(line), "\n\n\n  > Page %u in memory section '%s' successfully %s.\n", first, section, what);
  else
    std::snprintf(line, sizeof(line), "\n\n\n  > Pages %u...%u in memory section '%s' successfully %s.\n", first, last,
                  section, what);
  return line;
}

// The MEMORY WRITE requests of a write of `data` at section offset `address` in 320-byte chunks.
std::vector<Bytes> Writes(uint8_t id, uint32_t address, const Bytes& data) {
  // Each request is 0xBB, 0x22, the id, a 16-bit offset and up to 320 data bytes. 32768 FLASH
  // bytes give 102 full chunks plus one of 128 bytes, 103 in all; 65536 flat bytes give 205
  // requests, the last carrying 256 bytes.
  std::vector<Bytes> writes;
  for (uint32_t at = 0; at < data.size(); at += 320) {
    // n is 320 for every chunk except the tail.
    const uint32_t n = std::min<uint32_t>(320, static_cast<uint32_t>(data.size()) - at);
    writes.push_back(Cat(Cat({0xBB, 0x22, id}, Le16(address + at)), Bytes(data.begin() + at, data.begin() + at + n)));
  }
  return writes;
}
// One MEMORY READ (0x20) per 320-byte chunk, each with its offset and length. For 0x8000 bytes the
// last read starts at 32640 (0x7F80) and asks for 128 (0x80) bytes.
std::vector<Bytes> Reads(uint8_t id, uint32_t address, uint32_t length) {
  std::vector<Bytes> reads;
  for (uint32_t at = 0; at < length; at += 320)
    reads.push_back(Cat(Cat({0xBB, 0x20, id}, Le16(address + at)), Le16(std::min<uint32_t>(320, length - at))));
  return reads;
}
// A single request of sub-function `sub` over [address, address + length), with both values as
// Le16. The expectations use 0x23 for erase, 0x21 for check and 0x20 for read.
Bytes Range(uint8_t sub, uint8_t id, uint32_t address, uint32_t length) {
  return Cat(Cat({0xBB, sub, id}, Le16(address)), Le16(length));
}
// Appends `more` to `to` in order.
void Append(std::vector<Bytes>& to, const std::vector<Bytes>& more) { to.insert(to.end(), more.begin(), more.end()); }

// The EEPROM through every memory action: the erase's blank check against the type's fill byte,
// the pre-erase of prog, the write that waits (32 / 1 + 1) x 15 ms, verify, read and dump; the
// high-speed switch leaves the bus at the dedicated rate 57692.
TEST_P(FuncletTypeTest, EepromEraseProgVerifyReadAndDump) {
  // Section id 1 is the EEPROM, the same id its requests carry.
  sim::V2Device& device = Add(Type(), kNad);
  // Non-blank content, so the erase has something to clear.
  ASSERT_TRUE(device.PokeMemory(1, 0, Bytes(128, 0x5A)));
  const Bytes data = Pattern(128, 0x31);
  // The image sits at 0x400, the EEPROM's CPU address, so it lands at section offset 0.
  const std::string hex = TestFile("eeprom.hex", HexFile(0x400, data));
  const std::string out = TestFile("eeprom_out.hex", "");
  // This run has no --low-speed, so the actions run after the high-speed switch.
  const RunResult result = RunAs(Type(), {"--nad", "0x10", "eeprom_erase", "eeprom_prog", hex, "eeprom_verify", hex,
                                          "eeprom_read", out, "eeprom_dump"});
  EXPECT_EQ(result.code, 0) << result.out;
  // The console names 57600 bps, while the frames checked below run at 57692.
  EXPECT_NE(result.out.find("\n* Switching to HS mode (57600 bps).\n"), std::string::npos) << result.out;
  // The erase runs twice, once as eeprom_erase and once as prog's pre-erase, so its line appears
  // in both texts.
  const std::string erased = Done("erased", 0, 31, "EEPROM");
  const std::string read_out = Done("read-out", 0, 31, "EEPROM") + CheckLine(data);
  // One text per action, in argument order. Verify, read and dump each read the section back and
  // print its check line.
  EXPECT_EQ(ActionTexts(result),
            (std::vector<std::string>{erased,
                                      Loaded(hex) + CheckLine(data) + erased + Done("programmed", 0, 31, "EEPROM"),
                                      Loaded(hex) + read_out + "\n  > Comparing 128 bytes starting at 0x0400 ... OK\n",
                                      read_out + "\n  > Writing HEX file '" + out + "' ... \n",
                                      read_out + "\n" + Dump(0x400, data)}));
  EXPECT_EQ(device.PeekMemory(1, 0, 128), data);
  // Only the start of the first Intel HEX record is checked: 0x20 data bytes at address 0x0400,
  // record type 00, then the first data byte.
  EXPECT_EQ(ReadFile(out).substr(0, 11), ":2004000031") << ReadFile(out);

  // The whole EEPROM: offset 0 and length 0x0080, both as Le16.
  const Bytes erase = {0xBB, 0x23, 0x01, 0x00, 0x00, 0x80, 0x00};
  const Bytes check = {0xBB, 0x21, 0x01, 0x00, 0x00, 0x80, 0x00};
  const Bytes read = {0xBB, 0x20, 0x01, 0x00, 0x00, 0x80, 0x00};
  const std::vector<Exchange> exchanges = ActionExchanges();
  // 21 requests in all. Each erase is key, passwords, erase, key, check; prog has the same shape
  // with the write in place of the erase. Verify, read and dump each send a key and one read,
  // since 128 bytes fit in one chunk.
  EXPECT_EQ(RequestsOf(exchanges),
            (std::vector<Bytes>{kSetKey, kFlashPasswords, erase, kSetKey, check,                          // erase
                                kSetKey, kFlashPasswords, erase, kSetKey, check,                          // pre-erase
                                kSetKey, kFlashPasswords, Cat({0xBB, 0x22, 0x01, 0x00, 0x00}, data), kSetKey, check,  // prog
                                kSetKey, read, kSetKey, read, kSetKey, read}));
  ASSERT_EQ(exchanges.size(), 21u);
  // Each erase waits 32 pages x 8 ms = 256 ms.
  for (const size_t erase_at : {2, 7}) EXPECT_TRUE(IsWait(exchanges[erase_at].header_wait, 256000));
  // The write waits (128 / 4 + 1) x 15 ms = 495 ms.
  EXPECT_TRUE(IsWait(exchanges[12].header_wait, 495000));
  // The checks are answered at the 10 ms floor.
  for (const size_t check_at : {4, 9, 14}) EXPECT_TRUE(IsWait(exchanges[check_at].header_wait, 10000));
  // Every action request goes out after the switch, at the fast rate.
  for (const Exchange& e : exchanges) EXPECT_EQ(e.bit_rate, 57692u);

  // The switch: SET CURRENT SPEED with 57692 at 19200, answered at the old rate; the bus stays at
  // 57692 to the end.
  const std::vector<Exchange> all = Exchanges();
  const auto speed = std::find_if(all.begin(), all.end(), [](const Exchange& e) { return e.request[1] == 0x03; });
  ASSERT_NE(speed, all.end());
  EXPECT_EQ(speed->request, (Bytes{0xBB, 0x03, 0x00, 0x5C, 0xE1, 0x00}));
  // The switch request itself still goes out at 19200.
  EXPECT_EQ(speed->bit_rate, 19200u);
  // Once any frame has run at 57692, every later frame must too, so the rate never falls back, not
  // even for the close.
  bool switched = false;
  for (const sim::BusFrame& frame : bus_.Frames()) {
    if (frame.bit_rate == 57692) switched = true;
    if (switched) {
      EXPECT_EQ(frame.bit_rate, 57692u);
    }
  }
  EXPECT_TRUE(switched);
}

// The erase's blank check expects the type's fill byte (0x00 on 467.19): an EEPROM erased to it
// dumps as such; one that erases to the other value fails the erase.
TEST_P(FuncletTypeTest, EepromEraseChecksForTheTypesFillByte) {
  sim::V2Device& device = Add(Type(), kNad);
  // Content that is neither fill value, so the blank check after the erase has something to judge.
  ASSERT_TRUE(device.PokeMemory(1, 0, Pattern(128, 0x13)));
  // Pages 4 to 7 of 4 bytes each are offset 16, length 16, and are dumped at 0x400 + 16 = 0x410.
  RunResult result = RunAs(Type(), {"--nad", "0x10", "--low-speed", "eeprom_erase", "--start-page", "4",
                                    "--page-count", "4", "eeprom_dump", "--start-page", "4", "--page-count", "4"});
  EXPECT_EQ(result.code, 0) << result.out;
  const Bytes blank(16, EepromFill());
  EXPECT_EQ(ActionTexts(result), (std::vector<std::string>{Done("erased", 4, 7, "EEPROM"),
                                                           Done("read-out", 4, 7, "EEPROM") + CheckLine(blank) +
                                                               "\n" + Dump(0x410, blank)}));
  EXPECT_EQ(RequestsOf(ActionExchanges()),
            (std::vector<Bytes>{kSetKey, kFlashPasswords, Range(0x23, 1, 16, 16), kSetKey, Range(0x21, 1, 16, 16),
                                kSetKey, Range(0x20, 1, 16, 16)}));
  // Erasing four pages waits 4 x 8 ms = 32 ms. ActionExchanges reads the same recorded frames
  // again.
  EXPECT_TRUE(IsWait(ActionExchanges()[2].header_wait, 32000));

  // The simulated erase now leaves the other byte (0x00 on the W types, 0xFF on 467.19), so the
  // blank check fails and the run ends with the erase failure's code, -8.
  device.MutableConfig().sections.at(0).fill = EepromFill() ^ 0xFF;
  result = RunAs(Type(), {"--nad", "0x10", "--low-speed", "eeprom_erase"});
  EXPECT_EQ(ActionTexts(result), std::vector<std::string>{"\nERROR ZORIF#2: 'Erasing EEPROM content has failed.'\n"
                                                          "\nERROR: Error occured while performing 'EEPROM' erase. "
                                                          "Status 4.\n"})
      << result.out;
  EXPECT_EQ(result.code, -8);
}

// FLASH and INFO whole: the erase with its block and time, 320-byte writes each waiting 5 ms and
// checked, verify and read in 320-byte chunks.
TEST_P(FuncletTypeTest, FlashAndInfoProgVerifyAndRead) {
  sim::V2Device& device = Add(Type(), kNad);
  // The images cover FLASH (0x8000 bytes at 0x8000) and INFO (0x800 bytes at 0x1000) whole.
  const Bytes flash = Pattern(0x8000, 0x05);
  const Bytes info = Pattern(0x800, 0x77);
  const std::string flash_hex = TestFile("flash.hex", HexFile(0x8000, flash));
  const std::string info_hex = TestFile("info.hex", HexFile(0x1000, info));
  const std::string flash_out = TestFile("flash_out.hex", "");
  const std::string info_bin = TestFile("info_out.bin", "");
  const RunResult result =
      RunAs(Type(), {"--nad", "0x10", "flash_prog", flash_hex, "flash_verify", flash_hex, "flash_read", flash_out,
                     "info_prog", info_hex, "info_verify", info_hex, "info_read", info_bin});
  EXPECT_EQ(result.code, 0) << result.out;
  // Six texts in all. Text 2 (flash_read) and text 4 (info_verify) are covered only by the request
  // sequence.
  const std::vector<std::string> texts = ActionTexts(result);
  ASSERT_EQ(texts.size(), 6u);
  EXPECT_EQ(texts[0], Loaded(flash_hex) + CheckLine(flash) + Done("erased", 0, 127, "FLASH") +
                          Done("programmed", 0, 8191, "FLASH"));
  EXPECT_EQ(texts[1], Loaded(flash_hex) + Done("read-out", 0, 8191, "FLASH") + CheckLine(flash) +
                          "\n  > Comparing 32768 bytes starting at 0x8000 ... OK\n");
  EXPECT_EQ(texts[3], Loaded(info_hex) + CheckLine(info) + Done("erased", 0, 7, "INFO") +
                          Done("programmed", 0, 511, "INFO"));
  EXPECT_EQ(texts[5], Done("read-out", 0, 511, "INFO") + CheckLine(info) + "\n  > Writing binary file '" + info_bin +
                          "' (2048 bytes) ... \n");
  EXPECT_EQ(device.PeekMemory(3, 0, 0x8000), flash);
  EXPECT_EQ(device.PeekMemory(4, 0, 0x800), info);
  // The binary output file holds the raw INFO bytes.
  EXPECT_EQ(ReadFile(info_bin), std::string(info.begin(), info.end()));

  // FLASH prog sends key, passwords, an erase of the whole section, key and blank check, then key
  // and passwords again before the 103 writes.
  std::vector<Bytes> expected = {kSetKey, kFlashPasswords, Range(0x23, 3, 0, 0x8000), kSetKey,
                                 Range(0x21, 3, 0, 0x8000), kSetKey, kFlashPasswords};
  Append(expected, Writes(3, 0, flash));
  // After the writes come the final check and then the key for verify's reads; flash_read's own
  // key follows those reads.
  Append(expected, {kSetKey, Range(0x21, 3, 0, 0x8000), kSetKey});
  Append(expected, Reads(3, 0, 0x8000));
  expected.push_back(kSetKey);
  Append(expected, Reads(3, 0, 0x8000));
  Append(expected, {kSetKey, kInfoPasswords, Range(0x23, 4, 0, 0x800), kSetKey, Range(0x21, 4, 0, 0x800), kSetKey,
                    kInfoPasswords});
  Append(expected, Writes(4, 0, info));
  Append(expected, {kSetKey, Range(0x21, 4, 0, 0x800), kSetKey});
  Append(expected, Reads(4, 0, 0x800));
  expected.push_back(kSetKey);
  Append(expected, Reads(4, 0, 0x800));
  const std::vector<Exchange> exchanges = ActionExchanges();
  // ASSERT, because the wait checks below walk this same sequence.
  ASSERT_EQ(RequestsOf(exchanges), expected);
  EXPECT_EQ(Writes(3, 0, flash).size(), 103u);
  EXPECT_EQ(Writes(4, 0, info).size(), 7u);
  // The last chunk starts at 102 x 320 = 32640 (0x7F80) and holds 128 (0x80) bytes.
  EXPECT_EQ(Reads(3, 0, 0x8000).back(), (Bytes{0xBB, 0x20, 0x03, 0x80, 0x7F, 0x80, 0x00}));
  int writes = 0;
  for (const Exchange& e : exchanges) {
    if (e.request[1] == 0x23) {
      // An erase waits 11 ms per erase page: 128 x 11 = 1408 ms for FLASH (id 3) and 8 x 11 = 88
      // ms for INFO.
      EXPECT_TRUE(IsWait(e.header_wait, e.request[2] == 3 ? 1408000 : 88000));
    }
    if (e.request[1] == 0x22) {
      ++writes;
      EXPECT_TRUE(IsWait(e.header_wait, 5000));
    }
  }
  // 103 FLASH writes plus 7 INFO writes (2048 / 320, rounded up).
  EXPECT_EQ(writes, 110);
}

// RAM whole and a whole flat view: RAM writes after the flash block, 1 ms each; the 64 KiB view in
// 205 writes of 8 ms without passwords, checked in two halves that fit the 16-bit length; a flat
// read sees the RAM at its CPU address.
TEST_P(FuncletTypeTest, RamAndAWholeFlatViewWrittenAndRead) {
  sim::V2Device& device = Add(Type(), kNad);
  // The RAM image fills the RAM at its CPU address; the flat image covers the 64 KiB CPU space
  // from 0.
  const Bytes ram = Pattern(RamSize(), 0x11);
  const Bytes flat = Pattern(0x10000, 0x23);
  const std::string ram_hex = TestFile("ram.hex", HexFile(RamAddress(), ram));
  const std::string flat_hex = TestFile("flat.hex", HexFile(0, flat));
  const std::string ram_page = TestFile("ram_out.hex", "");
  // flat_word_dump starts at page RamAddress() / 2 because FLAT_WORD pages are 2 bytes, so 8 pages
  // are 16 bytes at the RAM's address. The final ram_dump runs after flat_byte_prog has rewritten
  // the whole CPU space, so it shows the flat image's bytes.
  const RunResult result = RunAs(Type(), {"--nad", "0x10", "ram_prog", ram_hex, "ram_verify", ram_hex, "flat_word_dump",
                                          "--start-page", std::to_string(RamAddress() / 2), "--page-count", "8",
                                          "flat_byte_prog", flat_hex, "flat_dword_verify", flat_hex, "ram_dump",
                                          "--page-count", "8"});
  EXPECT_EQ(result.code, 0) << result.out;
  // RAM pages are 2 bytes, giving 640 pages on W467.19A and 1024 on the others.
  const uint32_t ram_pages = RamSize() / 2;
  const Bytes ram_head(ram.begin(), ram.begin() + 16);
  const Bytes flat_ram(flat.begin() + RamAddress(), flat.begin() + RamAddress() + 16);
  EXPECT_EQ(ActionTexts(result),
            (std::vector<std::string>{
                Loaded(ram_hex) + CheckLine(ram) + Done("programmed", 0, ram_pages - 1, "RAM"),
                Loaded(ram_hex) + Done("read-out", 0, ram_pages - 1, "RAM") + CheckLine(ram) + "\n  > Comparing " +
                    std::to_string(RamSize()) + " bytes starting at 0x" + (RamAddress() == 0xB00 ? "0b00" : "0800") +
                    " ... OK\n",
                Done("read-out", RamAddress() / 2, RamAddress() / 2 + 7, "FLAT_WORD") + CheckLine(ram_head) + "\n" +
                    Dump(RamAddress(), ram_head),
                Loaded(flat_hex) + CheckLine(flat) + Done("programmed", 0, 65535, "FLAT_BYTE"),
                Loaded(flat_hex) + Done("read-out", 0, 16383, "FLAT_DWORD") + CheckLine(flat) +
                    "\n  > Comparing 65536 bytes starting at 0x0000 ... OK\n",
                Done("read-out", 0, 7, "RAM") + CheckLine(flat_ram) + "\n" + Dump(RamAddress(), flat_ram)}));

  // RAM prog sends the passwords but no erase, since RAM has no erase row.
  std::vector<Bytes> expected = {kSetKey, kFlashPasswords};
  Append(expected, Writes(0x90, 0, ram));
  Append(expected, {kSetKey, Range(0x21, 0x90, 0, RamSize()), kSetKey});
  Append(expected, Reads(0x90, 0, RamSize()));
  // The section ids: 0x90 is RAM, 0x81 FLAT_WORD (read here at a byte address), 0x80 FLAT_BYTE
  // (written without passwords) and 0x82 FLAT_DWORD.
  Append(expected, {kSetKey, Range(0x20, 0x81, RamAddress(), 16), kSetKey});
  Append(expected, Writes(0x80, 0, flat));
  // The check of 65536 bytes goes out as two ranges of 0x8000, because 0x10000 does not fit Le16.
  Append(expected, {kSetKey, Range(0x21, 0x80, 0, 0x8000), Range(0x21, 0x80, 0x8000, 0x8000), kSetKey});
  Append(expected, Reads(0x82, 0, 0x10000));
  Append(expected, {kSetKey, Range(0x20, 0x90, 0, 16)});
  const std::vector<Exchange> exchanges = ActionExchanges();
  ASSERT_EQ(RequestsOf(exchanges), expected);
  // 1280 / 320 gives 4 writes; 2048 / 320 rounded up gives 7.
  EXPECT_EQ(Writes(0x90, 0, ram).size(), RamSize() == 1280 ? 4u : 7u);
  EXPECT_EQ(Writes(0x80, 0, flat).size(), 205u);
  // 5 header bytes plus the 256-byte tail (65536 - 204 x 320).
  EXPECT_EQ(Writes(0x80, 0, flat).back().size(), 5u + 256u);
  for (const Exchange& e : exchanges) {
    if (e.request[1] == 0x22) {
      // RAM writes wait 1 ms, which IsWait holds to the 10 ms floor; flat writes wait 8 ms.
      EXPECT_TRUE(IsWait(e.header_wait, e.request[2] == 0x90 ? 1000 : 8000));
    }
  }
  EXPECT_EQ(device.PeekMemory(0x80, 0, 0x10000), flat);
  // Both views write the same memory, so RAM offset 0 now holds the flat image's bytes at
  // RamAddress().
  EXPECT_EQ(device.PeekMemory(0x90, 0, 16), flat_ram) << "one CPU space";
}

// ---- Configuration options ---------------------------------------------------------------------

std::string Raw(const std::string& name, const Bytes& value) {
  std::string text = "\n\n\n  > Config option '" + name + "' = ";
  char cell[8];
  for (const uint8_t b : value) {
    std::snprintf(cell, sizeof(cell), " 0x%02x", b);
    text += cell;
  }
  return text + "\n";
}
std::string Field(int indent, int width, const std::string& label, const std::string& value) {
  char line[160];
  std::snprintf(line, sizeof(line), "%*s%-*s: %s\n", indent, "", width, label.c_str(), value.c_str());
  return line;
}
std::string Hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%0*x", digits, value);
  return text;
}

// Every readable option read, every writable field written and read back, on each type: the
// family's 13-byte block with the NAD first, a field write as key, flash block, READ CONF and
// SET CONF answered 80 ms later; DEVICE_ADDRESS through its own request.
TEST_P(FuncletTypeTest, EveryOptionIsReadAndEveryFieldWrittenBack) {
  sim::V2Device& device = Add(Type(), kNad);
  // The device's initial 13-byte block, which `expected` starts from.
  const Bytes block = device.Config().config->bytes;
  ASSERT_EQ(block.size(), 13u);
  // Every run at 19200: a device left in the application after a switch keeps the high rate.
  const RunResult read = RunAs(Type(), {"--nad", "0x10", "--low-speed", "CONFIG_get", "BOOTLOADER_INFO_get", "STATIC_CONFIG_get",
                                        "READ_EFFECTIVE_ACCESS_FLAGS_get", "GET_FUNCLET_BUFFER_INFO_get",
                                        "DEVICE_ADDRESS_get"});
  EXPECT_EQ(read.code, 0) << read.out;
  const std::vector<std::string> gets = ActionTexts(read);
  ASSERT_EQ(gets.size(), 6u);
  // The block is shown raw first, then field by field, with the values the simulated device starts
  // with.
  EXPECT_EQ(gets[0], Raw("CONFIG", block) + "    Interpreted as type 'CONFIG_F0A' = \n\n" +
                         Field(4, 31, "NAD", "0x10") + "    Access Flags:\n" +
                         Field(8, 31, "Enable FLASH Access", "TRUE") + Field(8, 31, "Enable EEPROM Access", "TRUE") +
                         Field(8, 31, "Enable RAM Access", "TRUE") + Field(8, 31, "Enable Flat Area Access", "TRUE") +
                         Field(8, 31, "Enable general Read access", "TRUE") +
                         Field(8, 31, "Enable procedure call", "TRUE") +
                         Field(8, 31, "Enable exit (reset) command", "TRUE") + Field(4, 31, "Time Window", "20 ms") +
                         Field(4, 31, "EnableSoftResetEntry", "TRUE") +
                         Field(4, 31, "SNPD preselection Threshold", "320") +
                         Field(4, 31, "SNPD selection Threshold", "640") + Field(4, 31, "Serial", "0x00c0ffee") +
                         Field(4, 31, "Lock", "unlocked"));
  // Only the raw prefix is compared exactly; the interpretation is checked through two of its
  // fields.
  EXPECT_EQ(gets[1].substr(0, Raw("BOOTLOADER_INFO", device.Config().records.at(0x01).bytes).size()),
            Raw("BOOTLOADER_INFO", device.Config().records.at(0x01).bytes));
  EXPECT_NE(gets[1].find(Field(4, 25, "DeviceID", Type())), std::string::npos) << gets[1];
  EXPECT_NE(gets[1].find(Field(4, 25, "Product-ID", "0x1b64:0x0467:0x19")), std::string::npos) << gets[1];
  EXPECT_EQ(gets[2].substr(0, Raw("STATIC_CONFIG", device.Config().records.at(0x10).bytes).size()),
            Raw("STATIC_CONFIG", device.Config().records.at(0x10).bytes));
  // 0x7F is also the value that ACCESS_FLAGS=0xFF stores later.
  EXPECT_EQ(gets[3].substr(0, Raw("READ_EFFECTIVE_ACCESS_FLAGS", {0x7F}).size()),
            Raw("READ_EFFECTIVE_ACCESS_FLAGS", {0x7F}));
  // RAM id 0x90, a start of RamSize() - 0x100 as 16 bits low byte first, and length 0x0100, i.e.
  // the last 256 bytes of RAM. On W467.19A the start is 0x500 - 0x100 = 0x400.
  const Bytes buffer = {0x90, uint8_t(RamSize() - 0x100), uint8_t((RamSize() - 0x100) >> 8), 0x00, 0x01};
  EXPECT_EQ(gets[4], Raw("GET_FUNCLET_BUFFER_INFO", buffer) + "    Interpreted as type 'GET_FUNCLET_BUFFER_INFO_F2' = \n\n" +
                         Field(4, 31, "Memory Sectopn ID", "0x90") +
                         Field(4, 31, "Start Address", Hex(RamSize() - 0x100, 4)) + Field(4, 31, "Length", "0x0100"));
  EXPECT_EQ(gets[5].substr(0, Raw("DEVICE_ADDRESS", {kNad}).size()), Raw("DEVICE_ADDRESS", {kNad}));
  // The BOOTLOADER_INFO read (0x01) follows CONFIG's read without its own SET KEY; every other
  // read is preceded by one.
  EXPECT_EQ(RequestsOf(ActionExchanges()),
            (std::vector<Bytes>{kSetKey, {0xBB, 0x11}, {0xBB, 0x01}, kSetKey, {0xBB, 0x10}, kSetKey, {0xBB, 0x15},
                                kSetKey, {0xBB, 0x31}, kSetKey, {0xBB, 0x17}}));

  // One field write: `offset` is its place in the block, `stored` the bytes the block holds
  // afterwards, and `read_back` what the get prints.
  struct Write {
    const char* option;
    const char* value;
    size_t offset;
    Bytes stored;
    Bytes read_back;
  };
  // The order matters because `expected` accumulates. TIME_WINDOW and EN_SOFT_RESET both change
  // byte 2: 9 leaves 0x09, 4 then gives 0x0C, and EN_SOFT_RESET 0 gives 0x04. ACCESS_FLAGS 0xFF
  // stores 0x7F; LOCK 3 stores 0x01 and LOCK 2 stores 0x00.
  const std::vector<Write> writes = {
      {"ACCESS_FLAGS", "0xFF", 1, {0x7F}, {0x7F}},
      {"ACCESS_FLAGS", "0x15", 1, {0x15}, {0x15}},
      {"TIME_WINDOW", "9", 2, {0x09}, {0x01}},
      {"TIME_WINDOW", "4", 2, {0x0C}, {0x04}},
      {"EN_SOFT_RESET", "0", 2, {0x04}, {0x00}},
      {"SNPD_PRESELECTION_THRESHOLD", "0x78,0x56", 4, {0x78, 0x56}, {0x78, 0x56}},
      {"SNPD_SELECTION_THRESHOLD", "0x34,0x12", 6, {0x34, 0x12}, {0x34, 0x12}},
      {"SERIAL", "1,2,3,4", 8, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {"LOCK", "3", 12, {0x01}, {0x01}},
      {"LOCK", "2", 12, {0x00}, {0x00}},
      {"NAD", "0x44", 0, {0x44}, {0x44}},
  };
  Bytes expected = block;
  for (const Write& w : writes) {
    SCOPED_TRACE(std::string(w.option) + "=" + w.value);
    // Each write is its own run: a conf of the option, then a get of the same option.
    const RunResult result =
        RunAs(Type(), {"--nad", "0x10", "--low-speed", std::string(w.option) + "_conf", w.value, std::string(w.option) + "_get"});
    EXPECT_EQ(result.code, 0) << result.out;
    // Overlays `stored` at the offset; the device's block must equal the accumulated bytes after
    // every run.
    std::copy(w.stored.begin(), w.stored.end(), expected.begin() + static_cast<long>(w.offset));
    EXPECT_EQ(device.Config().config->bytes, expected);
    const std::vector<std::string> texts = ActionTexts(result);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "\n\n\n  > Configuration option '" + std::string(w.option) + "' updated successfully.\n");
    EXPECT_EQ(texts[1].substr(0, Raw(w.option, w.read_back).size()), Raw(w.option, w.read_back));
    const std::vector<Exchange> exchanges = ActionExchanges();
    // A field write reads the block (0x11), writes all of it back with SET CONF (0x12, record
    // 0x0A), and then reads it again for the get.
    ASSERT_EQ(RequestsOf(exchanges), (std::vector<Bytes>{kSetKey, kFlashPasswords, {0xBB, 0x11},
                                                         Cat({0xBB, 0x12, 0x0A}, expected), kSetKey, {0xBB, 0x11}}));
    // SET CONF is answered after 80 ms.
    EXPECT_TRUE(IsWait(exchanges[3].header_wait, 80000));
  }
  // The NAD in the block is taken at the next power-on; the device answers at 0x10 until then.
  EXPECT_EQ(device.Nad(), kNad);

  // DEVICE_ADDRESS is a separate record from the block's NAD byte, and the assertions below show
  // the block stays unchanged.
  const RunResult address = RunAs(Type(), {"--nad", "0x10", "--low-speed", "DEVICE_ADDRESS_conf", "0x23",
                                           "DEVICE_ADDRESS_get"});
  EXPECT_EQ(address.code, 0) << address.out;
  EXPECT_EQ(ActionTexts(address).at(1), Raw("DEVICE_ADDRESS", {0x23}) +
                                            "    Interpreted as type 'DEVICE_ADDRESS_F03' = \n\n" +
                                            Field(4, 31, "NAD", "0x23"));
  const std::vector<Exchange> exchanges = ActionExchanges();
  ASSERT_EQ(RequestsOf(exchanges),
            (std::vector<Bytes>{kSetKey, kFlashPasswords, {0xBB, 0x18, 0x03, 0x23}, kSetKey, {0xBB, 0x17}}));
  // A 1 ms wait, which IsWait holds to the 10 ms floor.
  EXPECT_TRUE(IsWait(exchanges[2].header_wait, 1000));
  EXPECT_EQ(device.Config().device_address->bytes, Bytes{0x23});
  EXPECT_EQ(device.Config().config->bytes, expected) << "the block is not touched";
}

// The procedure calls: the flat word view (0x81) and the RAM (0x90) at 16-bit addresses, the answer
// read after "CallProcProcessTime".
TEST_P(FuncletTypeTest, ProcedureCallsWaitTheirProcessTime) {
  sim::V2Device& device = Add(Type(), kNad);
  // The two bytes "0x00,0x01" give address 0x0100, with the second byte as the high one, as
  // GetCalls reports.
  RunResult result = RunAs(Type(), {"--nad", "0x10", "--low-speed", "CALL_PROC_RAM_16BIT_conf", "0x00,0x01"});
  EXPECT_EQ(ActionTexts(result).at(0), "\n\n\n  > Configuration option 'CALL_PROC_RAM_16BIT' updated successfully.\n");
  EXPECT_EQ(result.code, 0);
  std::vector<Exchange> exchanges = ActionExchanges();
  ASSERT_EQ(RequestsOf(exchanges), (std::vector<Bytes>{kSetKey, {0xBB, 0x30, 0x90, 0x00, 0x01}}));
  // The default CallProcProcessTime of 1000000 us from the parameter table.
  EXPECT_TRUE(IsWait(exchanges[1].header_wait, 1000000));
  EXPECT_EQ(device.GetCalls().procedure_memory_id, 0x90);
  EXPECT_EQ(device.GetCalls().procedure_address, 0x0100u);

  // The per-NAD parameter shortens the wait to 25 ms. procedure_calls below counts this call and
  // the earlier one on the same device.
  result = RunAs(Type(), {"--nad", "0x10", "--low-speed", "--nad-param", "0x10:CallProcProcessTime=25000", "CALL_PROC_FLAT_16BIT_conf",
                          "0x34,0x92"});
  EXPECT_EQ(result.code, 0) << result.out;
  exchanges = ActionExchanges();
  ASSERT_EQ(RequestsOf(exchanges), (std::vector<Bytes>{kSetKey, {0xBB, 0x30, 0x81, 0x34, 0x92}}));
  EXPECT_TRUE(IsWait(exchanges[1].header_wait, 25000));
  EXPECT_EQ(device.GetCalls().procedure_calls, 2);
  EXPECT_EQ(device.GetCalls().procedure_memory_id, 0x81);
  EXPECT_EQ(device.GetCalls().procedure_address, 0x9234u);

  // A device still working when the answer is asked for fails the call.
  device.MutableConfig().busy.call_proc_us = 40000;
  // busy.call_proc_us of 40000 outlasts the 25 ms wait, so the answer is requested while the
  // device is still working, and the run ends with code -12.
  result = RunAs(Type(), {"--nad", "0x10", "--low-speed", "--nad-param", "0x10:CallProcProcessTime=25000", "CALL_PROC_FLAT_16BIT_conf",
                          "0x34,0x92"});
  EXPECT_NE(ActionTexts(result).at(0).find("ERROR: Error occured while performing configuration option write "
                                           "'CALL_PROC_FLAT_16BIT'. Status 4.\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.code, -12);
}

// An EEPROM write waits (n / 4 + 1) x 15 ms for its n bytes: 30 ms for one page, 45 ms for two.
TEST_P(FuncletTypeTest, EepromWritesWaitPerPage) {
  sim::V2Device& device = Add(Type(), kNad);
  const Bytes data = Pattern(128, 0x52);
  const std::string hex = TestFile("eeprom.hex", HexFile(0x400, data));
  struct Case {
    const char* start;
    const char* count;
    uint32_t address;
    uint32_t size;
    uint64_t wait;
  };
  // Pages are 4 bytes each. One page is 4 bytes, giving (4 / 4 + 1) x 15 = 30 ms. Start 5 with two
  // pages is offset 0x14 and 8 bytes, giving 45 ms. All 32 pages give 495 ms. The same device is
  // used for all cases.
  for (const Case& c : {Case{"0", "1", 0, 4, 30000}, Case{"5", "2", 0x14, 8, 45000}, Case{"0", "32", 0, 128, 495000}}) {
    SCOPED_TRACE(c.count);
    // --no-erase leaves out the pre-erase, so only key, passwords, the write, key and the check go
    // out.
    const RunResult result = RunAs(Type(), {"--nad", "0x10", "--low-speed", "eeprom_prog", "--no-erase", "--start-page",
                                            c.start, "--page-count", c.count, hex});
    EXPECT_EQ(result.code, 0) << result.out;
    const std::vector<Exchange> exchanges = ActionExchanges();
    const Bytes written(data.begin() + c.address, data.begin() + c.address + c.size);
    ASSERT_EQ(RequestsOf(exchanges),
              (std::vector<Bytes>{kSetKey, kFlashPasswords, Cat(Cat({0xBB, 0x22, 0x01}, Le16(c.address)), written),
                                  kSetKey, Range(0x21, 1, c.address, c.size)}));
    EXPECT_TRUE(IsWait(exchanges[2].header_wait, c.wait));
    EXPECT_EQ(device.PeekMemory(1, c.address, c.size), written);
  }
}

// The TypeName names keep the dots out of the test names.
INSTANTIATE_TEST_SUITE_P(Funclet, FuncletTypeTest, testing::ValuesIn(kTypes), TypeName);


// ---- One job, three types ------------------------------------------------------------------------

// The same job on each type sends byte-identical requests: the types differ in data only.
TEST_F(FuncletVornixTest, TheThreeTypesSendByteIdenticalRequestsForTheSameJob) {
  std::vector<std::vector<Bytes>> sent;
  // Each type gets its own NAD (0x10, 0x20, 0x30), because every device stays on the bus for the
  // later runs.
  uint8_t nad = 0x10;
  for (const char* type : kTypes) {
    SCOPED_TRACE(type);
    Add(type, nad);
    // The 1280-byte RAM image fits W467.19A's smaller RAM, and it is placed at each type's own
    // address so the section offsets match.
    const uint32_t ram_address = std::string(type) == "W467.19A" ? 0x0B00 : 0x0800;
    const std::string eeprom = TestFile(std::string(type) + "_e.hex", HexFile(0x400, Pattern(128, 1)));
    const std::string ram = TestFile(std::string(type) + "_r.hex", HexFile(ram_address, Pattern(1280, 2)));
    const std::string flash = TestFile(std::string(type) + "_f.hex", HexFile(0x8000, Pattern(512, 3)));
    const std::string info = TestFile(std::string(type) + "_i.hex", HexFile(0x1000, Pattern(2048, 4)));
    const std::string word = TestFile(std::string(type) + "_w.hex", HexFile(0xC00, Pattern(32, 5)));
    // --nad takes the NAD as decimal text here, for example "16".
    const RunResult result =
        RunAs(type, {"--nad", std::to_string(nad), "eeprom_erase", "eeprom_prog", eeprom, "ram_prog", "--page-count",
                     "640", ram, "ram_read", "--page-count", "640", TestFile(std::string(type) + "_o.bin", ""),
                     "flash_prog", "--page-count", "128", flash, "info_prog", info, "flat_word_prog", "--start-page",
                     "0x600", "--page-count", "16", word, "flash_dump", "--page-count", "4"});
    EXPECT_EQ(result.code, 0) << result.out;
    sent.push_back(RequestsOf(ActionExchanges()));
    // Makes sure the comparison is not between near-empty sequences.
    EXPECT_GT(sent.back().size(), 30u);
    nad = static_cast<uint8_t>(nad + 0x10);
  }
  // Only the request bytes are compared; the NAD is held outside them.
  EXPECT_EQ(sent[0], sent[1]);
  EXPECT_EQ(sent[0], sent[2]);
}

// ---- Broadcast ---------------------------------------------------------------------------------

// Three devices of a type: every request goes once to 0x7F, then each found device is checked with
// the broadcast device's key.
class FuncletBroadcastTest : public testing::TestWithParam<const char*>, public FuncletVornixBus {
 protected:
  FuncletBroadcastTest() {
    // The NAD doubles as the bus position, giving each device a distinct position.
    for (const uint8_t nad : kNads) Add(GetParam(), nad, nad);
  }
  RunResult RunAll(std::vector<std::string> actions) {
    // The range 0x10 to 0x30 covers the three devices of kNads.
    std::vector<std::string> args = {"--find-all", "--nad-range", "0x10,0x30", "--low-speed"};
    args.insert(args.end(), actions.begin(), actions.end());
    return RunAs(GetParam(), args);
  }
  // The exchanges from the first request to 0x7F after the enter on.
  std::vector<Exchange> BroadcastExchanges() const {
    std::vector<Exchange> all = ActionExchanges();
    // If no exchange goes to 0x7F, the result is empty.
    const auto first = std::find_if(all.begin(), all.end(), [](const Exchange& e) { return e.nad == 0x7F; });
    return std::vector<Exchange>(first, all.end());
  }
  static std::vector<Bytes> Checks(const Bytes& check) {
    std::vector<Bytes> checks;
    // One key and one check per device, in kNads order.
    for (size_t i = 0; i < 3; ++i) checks.insert(checks.end(), {kSetKey, check});
    return checks;
  }
  static std::vector<uint8_t> NadsOf(const std::vector<Exchange>& exchanges) {
    std::vector<uint8_t> nads;
    for (const Exchange& e : exchanges) nads.push_back(e.nad);
    return nads;
  }
  static constexpr uint8_t kNads[] = {0x10, 0x20, 0x30};
};

TEST_P(FuncletBroadcastTest, EepromEraseAndProgGoOnceToAllThenEachDeviceIsChecked) {
  // Non-blank content on every device before the broadcast erase.
  for (size_t i = 0; i < 3; ++i) ASSERT_TRUE(devices_[i]->PokeMemory(1, 0, Bytes(128, 0x77)));
  const Bytes data = Pattern(128, 0x44);
  const std::string hex = TestFile("eeprom.hex", HexFile(0x400, data));
  const RunResult result = RunAll({"eeprom_erase", "--nad", "0x7f", "eeprom_prog", "--nad", "0x7f", hex});
  EXPECT_EQ(result.code, 0) << result.out;
  EXPECT_NE(result.out.find("\n  > Selected device '" + std::string(GetParam()) + "_BCAST' at NAD 0x7f.\n"),
            std::string::npos);
  const Bytes broadcast_passwords =
      Cat({0xBB, 0x84, 0x02}, Bytes(kZORMemPasswordsFlash.begin(), kZORMemPasswordsFlash.end()));
  const Bytes erase = {0xBB, 0xA3, 0x01, 0x00, 0x00, 0x80, 0x00};
  const Bytes check = {0xBB, 0x21, 0x01, 0x00, 0x00, 0x80, 0x00};
  // Each broadcast step sends the broadcast key, passwords and one erase or write to 0x7F, then
  // Checks sends the addressed key and check to each device. prog's pre-erase repeats the erase.
  std::vector<Bytes> expected = {kBroadcastSetKey, broadcast_passwords, erase};
  Append(expected, Checks(check));
  Append(expected, {kBroadcastSetKey, broadcast_passwords, erase});  // the pre-erase of prog
  Append(expected, Checks(check));
  Append(expected, {kBroadcastSetKey, broadcast_passwords, Cat({0xBB, 0xA2, 0x01, 0x00, 0x00}, data)});
  Append(expected, Checks(check));
  const std::vector<Exchange> exchanges = BroadcastExchanges();
  ASSERT_EQ(RequestsOf(exchanges), expected);
  // Three requests at 0x7F followed by six checks, repeated three times: 27 exchanges.
  const std::vector<uint8_t> checked = {0x10, 0x10, 0x20, 0x20, 0x30, 0x30};
  std::vector<uint8_t> nads = {0x7F, 0x7F, 0x7F};
  nads.insert(nads.end(), checked.begin(), checked.end());
  nads.insert(nads.end(), {0x7F, 0x7F, 0x7F});
  nads.insert(nads.end(), checked.begin(), checked.end());
  nads.insert(nads.end(), {0x7F, 0x7F, 0x7F});
  nads.insert(nads.end(), checked.begin(), checked.end());
  EXPECT_EQ(NadsOf(exchanges), nads);
  // No answers from 0x7F: the erase is followed by its 32 x 8 ms, the write by (128 / 4 + 1) x 15 ms.
  for (const size_t erase_at : {2, 11}) {
    // Nothing answers at 0x7F, so any header after the erase must not come before the next
    // request.
    EXPECT_FALSE(exchanges[erase_at].header_wait.has_value() &&
                 *exchanges[erase_at].header_wait < *exchanges[erase_at].next_wait);
    // next_wait includes 10 ms of request spacing, which is subtracted before comparing against 32
    // x 8 ms.
    EXPECT_TRUE(IsSleep(exchanges[erase_at].next_wait.value_or(0) - 10000, 256000));
  }
  // Exchange 20 is the broadcast write: (128 / 4 + 1) x 15 ms = 495 ms after the spacing.
  EXPECT_TRUE(IsSleep(exchanges[20].next_wait.value_or(0) - 10000, 495000));
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(devices_[i]->PeekMemory(1, 0, 128), data);
}

// A device that misses the first RAM chunk (busy with the passwords) fails the broadcast write at
// its check; RAMNoCheck skips every check, so the same write then succeeds.
TEST_P(FuncletBroadcastTest, ADeviceThatMissedAChunkFailsTheWriteUnlessRamNoCheck) {
  const uint32_t ram_size = std::string(GetParam()) == "W467.19A" ? 0x500 : 0x800;
  const uint32_t ram_address = std::string(GetParam()) == "W467.19A" ? 0x0B00 : 0x0800;
  const Bytes data = Pattern(ram_size, 0x66);
  const std::string hex = TestFile("ram.hex", HexFile(ram_address, data));
  devices_[1]->MutableConfig().busy.config_us = 20000;  // the host sends the first chunk 1 ms later
  RunResult result = RunAll({"ram_prog", "--nad", "0x7f", hex});
  EXPECT_EQ(ActionTexts(result).at(0), Loaded(hex) + CheckLine(data) +
                                           "\nERROR ZORIF#2: 'Writing RAM content has failed.'\n"
                                           "\nERROR: Error occured while performing memory section programming. "
                                           "Status 4.\n");
  EXPECT_EQ(result.code, -9);
  std::vector<Exchange> exchanges = BroadcastExchanges();
  // (1280 + 319) / 320 = 4 chunks on W467.19A and (2048 + 319) / 320 = 7 on the others.
  const size_t chunks = (ram_size + 319) / 320;
  // Key and passwords, the chunks, then key and check for 0x10 and for 0x20. The check of 0x20
  // fails, so 0x30 is never asked.
  ASSERT_EQ(exchanges.size(), 2 + chunks + 4);
  for (size_t i = 0; i < 2 + chunks; ++i) EXPECT_EQ(exchanges[i].nad, 0x7F);
  for (size_t i = 2; i < 2 + chunks; ++i) {
    EXPECT_EQ(exchanges[i].request[1], 0xA2);
    // The check's first request follows the last chunk after the request spacing of 10 ms.
    EXPECT_TRUE(IsSleep(exchanges[i].next_wait.value_or(0) - (i + 1 == 2 + chunks ? 10000 : 0), 1000)) << i;
  }
  EXPECT_EQ(NadsOf(exchanges).back(), 0x20) << "the check stops at the device that missed a chunk";
  // The device at 0x10 received every chunk.
  EXPECT_EQ(devices_[0]->PeekMemory(0x90, 0, ram_size), data);
  // The device at 0x20 holds something else in its first 320 bytes.
  EXPECT_NE(devices_[1]->PeekMemory(0x90, 0, 320), Bytes(data.begin(), data.begin() + 320));

  // RAMNoCheck is assigned to the partner at 0x7f.
  result = RunAll({"--nad-param", "0x7f:RAMNoCheck=true", "ram_prog", "--nad", "0x7f", hex});
  EXPECT_EQ(result.code, 0) << result.out;
  exchanges = BroadcastExchanges();
  EXPECT_EQ(exchanges.size(), 2 + chunks) << "no device is asked";
  for (const Exchange& e : exchanges) EXPECT_EQ(e.nad, 0x7F);
}

// The broadcast sets know no polling switches and no procedure time: refused when assigned.
TEST_P(FuncletBroadcastTest, TheBroadcastSetRefusesPollingParameters) {
  // Each name is assigned by NAD to 0x7f and refused before any action runs, with code -1.
  for (const char* name : {"EEPROMCheckPolling", "RAMCheckPolling", "FLATCheckPolling", "CallProcProcessTime"}) {
    SCOPED_TRACE(name);
    const RunResult result = RunAll({"--nad-param", std::string("0x7f:") + name + "=true", "nop"});
    EXPECT_NE(result.out.find("\nERROR DPAR#3: 'Unknown parameter name '" + std::string(name) +
                              "'.'\nERROR: Device at NAD 0x7f did not accept parameter string.\n"
                              "ERROR: Updating NAD based device parameters failed.\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.code, -1);
    EXPECT_EQ(result.out.find("* Performing action"), std::string::npos);
  }
  // Assigned by type name ("_BCAST") the parameter is refused too, even with a false value.
  const RunResult result =
      RunAll({"--device-param", std::string(GetParam()) + "_BCAST:FLASHCheckPolling=false", "nop"});
  EXPECT_NE(result.out.find("ERROR: Device of type '" + std::string(GetParam()) +
                            "_BCAST' did not accept parameter string.\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.code, -1);
}

INSTANTIATE_TEST_SUITE_P(Funclet, FuncletBroadcastTest, testing::ValuesIn(kTypes), TypeName);


// ---- Failures ------------------------------------------------------------------------------------

// A negative answer or silence at any step ends the action in its failure message and exit code,
// and nothing after the failed step goes out.
TEST_F(FuncletVornixTest, NegativeAnswersAndSilenceEndInTheActionsFailure) {
  struct Case {
    const char* name;
    std::vector<std::string> action;
    uint8_t sub_function;  // answered negatively; 0: the RAM stays busy (silent) for a second
    const char* report;
    const char* error;
    int code;
    uint8_t never_sent;  // a request that must not follow the failure
  };
  const std::string flash = TestFile("f.hex", HexFile(0x8000, Pattern(256, 9)));
  const std::string ram = TestFile("r.hex", HexFile(0x0B00, Pattern(64, 9)));
  const std::string out = TestFile("o.hex", "");
  // The refused sub-functions in turn: erase, passwords, write, check and read, then a RAM read
  // left unanswered.
  const std::vector<Case> cases = {
      {"erase refused", {"eeprom_erase"}, 0x23, "Erasing EEPROM content has failed.",
       "ERROR: Error occured while performing 'EEPROM' erase. Status 4.\n", -8, 0x21},
      {"passwords refused", {"ram_prog", "--page-count", "32", ram}, 0x04, "Writing RAM content has failed.",
       "ERROR: Error occured while performing memory section programming. Status 4.\n", -9, 0x22},
      {"write refused", {"flash_prog", "--page-count", "64", flash}, 0x22, "Writing FLASH content has failed.",
       "ERROR: Error occured while performing memory section programming. Status 4.\n", -9, 0x21},
      {"check refused", {"flash_prog", "--no-erase", "--page-count", "64", flash}, 0x21,
       "Writing FLASH content has failed.",
       "ERROR: Error occured while performing memory section programming. Status 4.\n", -9, 0x22},
      {"read refused", {"info_read", out}, 0x20, "Reading INFO content has failed.",
       "ERROR: Error occured while performing memory section read. Status 4.\n", -10, 0},
      {"read unanswered", {"ram_dump"}, 0, "Reading RAM content has failed.",
       "ERROR: Error occured while performing memory section read. Status 4.\n", -10, 0},
  };
  uint8_t nad = 0x10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case uses W467.19A at a fresh NAD, stepped by 0x10, because all devices stay attached.
    sim::V2Device& device = Add("W467.19A", nad);
    if (c.sub_function != 0) {
      // Gives a negative answer to c.sub_function.
      device.InjectNegativeResponse(0x33, c.sub_function);
    } else {
      // Entry 3 of the device's sections, which this case calls the RAM, stays busy for one second
      // on a read.
      device.MutableConfig().sections.at(3).busy->read_us = 1000000;
    }
    std::vector<std::string> args = {"--nad", std::to_string(nad), "--low-speed"};
    args.insert(args.end(), c.action.begin(), c.action.end());
    const RunResult result = RunAs("W467.19A", args);
    const std::string text = ActionTexts(result).at(0);
    EXPECT_NE(text.find(std::string("\nERROR ZORIF#2: '") + c.report + "'\n\n" + c.error), std::string::npos) << text;
    // Neither a programmed nor a read-out success line may appear.
    EXPECT_EQ(text.find("successfully programmed"), std::string::npos);
    EXPECT_EQ(text.find("successfully read-out"), std::string::npos);
    EXPECT_EQ(result.code, c.code);
    const std::vector<Exchange> exchanges = ActionExchanges();
    ASSERT_FALSE(exchanges.empty());
    if (c.sub_function != 0) {
      // The last action request is the refused one.
      EXPECT_EQ(exchanges.back().request[1], c.sub_function) << "ends at the refused step";
    }
    if (c.never_sent != 0) {
      // From the first request of the refused sub-function onward, never_sent must be absent: no
      // write after refused passwords, and no check after a refused erase or write.
      const auto failed = std::find_if(exchanges.begin(), exchanges.end(),
                                       [&c](const Exchange& e) { return e.request[1] == c.sub_function; });
      EXPECT_TRUE(std::none_of(failed, exchanges.end(), [&c](const Exchange& e) { return e.request[1] == c.never_sent; }));
    }
    // The close runs after every failure.
    EXPECT_NE(result.out.find("\n\n* Closing ...\n"), std::string::npos) << "ZOR mode is closed all the same";
    nad = static_cast<uint8_t>(nad + 0x10);
  }
}

// A malformed "Key" or password text fails the action that needs it before any request of it.
TEST_F(FuncletVornixTest, AMalformedKeyOrPasswordTextFailsWithoutTraffic) {
  struct Case {
    const char* parameter;
    std::vector<std::string> action;
    const char* error;
    int code;
  };
  const std::string ram = TestFile("r.hex", HexFile(0x0B00, Pattern(64, 9)));
  const std::string word = TestFile("w.hex", HexFile(0, Pattern(64, 9)));
  // Keys of three and nine bytes, one with a non-hex byte, and password texts of three and six
  // values.
  const std::vector<Case> cases = {
      {"Key=0x5A-0x3C-0x96", {"eeprom_erase"}, "ERROR: Error occured while performing 'EEPROM' erase. Status 4.\n", -8},
      {"Key=0x5A-0x3C-0x96-0xE1-0x7B-0x2D-0xC4-0x8F-0x01", {"flat_word_prog", "--page-count", "32", word},
       "ERROR: Error occured while performing memory section programming. Status 4.\n", -9},
      {"Key=0x5A-0x3C-0x96-0xE1-0x7B-0x2D-0xC4-zz", {"ram_dump", "--page-count", "4"},
       "ERROR: Error occured while performing memory section read. Status 4.\n", -10},
      {"FLASHPasswords=1-2-3", {"ram_prog", "--page-count", "32", ram},
       "ERROR: Error occured while performing memory section programming. Status 4.\n", -9},
      {"FLASHINFOPasswords=0x04-0x6B-0xD2-0x9E-0x40-0x17", {"info_erase"},
       "ERROR: Error occured while performing 'INFO' erase. Status 4.\n", -8},
  };
  uint8_t nad = 0x10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameter);
    Add("W467.19A", nad);
    // The parameter is addressed by the NAD in decimal, the same way as --nad.
    std::vector<std::string> args = {"--nad", std::to_string(nad), "--low-speed", "--nad-param",
                                     std::to_string(nad) + ":" + c.parameter};
    args.insert(args.end(), c.action.begin(), c.action.end());
    const RunResult result = RunAs("W467.19A", args);
    EXPECT_NE(ActionTexts(result).at(0).find(c.error), std::string::npos) << result.out;
    EXPECT_EQ(result.code, c.code);
    // Empty means nothing was sent between the enter and the close's SET KEY.
    EXPECT_EQ(RequestsOf(ActionExchanges()), std::vector<Bytes>{}) << "no request of the action";
    // The text after '=' must not appear anywhere in the output, error lines included.
    const std::string value = std::string(c.parameter).substr(std::string(c.parameter).find('=') + 1);
    EXPECT_EQ(result.out.find(value), std::string::npos) << "the secret is never shown";
    nad = static_cast<uint8_t>(nad + 0x10);
  }
}

// "CallProcProcessTime" takes 0 .. 2^31-1; anything else is refused when assigned.
TEST_F(FuncletVornixTest, CallProcProcessTimeOutsideItsRangeIsRefusedWhenAssigned) {
  Add("467.19", kNad);
  // A negative value, 2^31, 2^32 and a non-integer form are each refused when assigned, before any
  // action, with code -1.
  for (const char* value : {"-1", "2147483648", "4294967296", "1e3"}) {
    SCOPED_TRACE(value);
    const RunResult result =
        RunAs("467.19", {"--nad", "0x10", "--low-speed", "--nad-param", std::string("0x10:CallProcProcessTime=") + value, "nop"});
    EXPECT_NE(result.out.find("\nERROR DPAR#4: 'Can't set parameter 'CallProcProcessTime' to value '" +
                              std::string(value) +
                              "'.'\nERROR: Device at NAD 0x10 did not accept parameter string.\n"
                              "ERROR: Updating NAD based device parameters failed.\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.code, -1);
  }
  // Both ends of the range are accepted.
  for (const char* value : {"0", "2147483647"}) {
    SCOPED_TRACE(value);
    const RunResult result =
        RunAs("467.19", {"--nad", "0x10", "--low-speed", "--nad-param", std::string("0x10:CallProcProcessTime=") + value, "nop"});
    EXPECT_EQ(result.code, 0) << result.out;
  }
}


// The write-only commands: SET_KEY sends the given key alone, SET_MEM_PASSWORDS the given block
// after the key, SET_CURRENT_SPEED switches device and bus (the device answers at the new rate);
// none of them reads, the read-only options do not write.
TEST_F(FuncletVornixTest, CommandOptionsAreWrittenAndRefusedWhereTheyCannotBe) {
  sim::V2Device& device = Add("W467.19C", kNad);
  const struct {
    std::vector<std::string> action;
    std::string text;
    int code;
  } refusals[] = {
      {{"SET_KEY_get"}, "ERROR: Device's configuration option 'SET_KEY' is not readable.\n", -11},
      {{"CALL_PROC_RAM_16BIT_get"}, "ERROR: Device's configuration option 'CALL_PROC_RAM_16BIT' is not readable.\n", -11},
      {{"CONFIG_conf", "1,2,3,4,5,6,7,8,9,10,11,12,13"}, "ERROR: Device's configuration option 'CONFIG' is not writable.\n",
       -12},
      {{"GET_FUNCLET_BUFFER_INFO_conf", "1,2,3,4,5"},
       "ERROR: Device's configuration option 'GET_FUNCLET_BUFFER_INFO' is not writable.\n", -12},
      {{"CALL_PROC_FLAT_16BIT_conf", "1,2,3"},
       "ERROR: Config option 'CALL_PROC_FLAT_16BIT' requires 2 bytes of data, while 3 bytes provided on command line.\n",
       -1},
  };
  // The access column decides these refusals, with codes -11 for get and -12 for conf; a value of
  // the wrong size is refused with -1. None of them sends an action request.
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.action[0]);
    std::vector<std::string> args = {"--nad", "0x10", "--low-speed"};
    args.insert(args.end(), r.action.begin(), r.action.end());
    const RunResult result = RunAs("W467.19C", args);
    EXPECT_EQ(ActionTexts(result).at(0), r.text);
    EXPECT_EQ(result.code, r.code);
    EXPECT_EQ(RequestsOf(ActionExchanges()), std::vector<Bytes>{});
  }

  // A block the device does not know is refused by it.
  RunResult result = RunAs("W467.19C", {"--nad", "0x10", "--low-speed", "SET_MEM_PASSWORDS_conf", "1,2,3,4,5,6,7"});
  EXPECT_NE(ActionTexts(result).at(0).find("ERROR: Error occured while performing configuration option write "
                                           "'SET_MEM_PASSWORDS'. Status 4.\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.code, -12);

  // Last: the device stays at the new rate.
  device.MutableConfig().answer_speed_change_at_old_rate = false;
  // Valid lengths: eight key bytes, and a seven-byte password block as the option's size requires.
  const std::string key = "0x5A,0x3C,0x96,0xE1,0x7B,0x2D,0xC4,0x8F";
  const std::string block = "3,0x31,0xA7,0x5C,0x82,0xE4,0x19";
  result = RunAs("W467.19C", {"--nad", "0x10", "--low-speed", "SET_KEY_conf", key, "SET_MEM_PASSWORDS_conf", block,
                              "SET_CURRENT_SPEED_conf", "0x00,0x96,0x00", "LOCK_get"});
  // Every run before this one used --low-speed; from here the device answers at the new rate, so
  // this run has to come last.
  EXPECT_EQ(result.code, 0) << result.out;
  const std::vector<Exchange> exchanges = ActionExchanges();
  // SET_KEY_conf sends one key. SET_MEM_PASSWORDS sends the key, then the block. SET_CURRENT_SPEED
  // sends the key, then 0x03. LOCK_get sends the key, then 0x11.
  ASSERT_EQ(RequestsOf(exchanges), (std::vector<Bytes>{kSetKey, kSetKey, kFlashPasswords, kSetKey,
                                                       {0xBB, 0x03, 0x00, 0x00, 0x96, 0x00}, kSetKey, {0xBB, 0x11}}));
  // The speed request goes out at 19200; the next request runs at 38400.
  EXPECT_EQ(exchanges[4].bit_rate, 19200u);
  EXPECT_EQ(exchanges[5].bit_rate, 38400u) << "the bus follows the device";
  // LOCK is read as a BOOL.
  EXPECT_EQ(ActionTexts(result).at(3), Raw("LOCK", {0x00}) + "    Interpreted as type 'BOOL' = FALSE\n");
}

// A family-10 block (tag 9) or static configuration (tag 14), a negative answer and silence end the
// option action in its failure and exit code; nothing is written after a failed read.
TEST_F(FuncletVornixTest, ForeignRecordsNegativeAnswersAndSilenceFailOptionActions) {
  sim::V2Device& device = Add("467.19", kNad);
  const Bytes block = device.Config().config->bytes;
  // A config record with tag 9 and 15 bytes, and a static configuration with tag 14 and 88 bytes.
  device.MutableConfig().config = sim::V2Record{.tag = 9, .bytes = Bytes(15, 0x07)};
  device.MutableConfig().records[0x10] = sim::V2Record{.tag = 14, .bytes = Bytes(88, 0x30)};
  // LOCK_conf first reads the block and fails there, so no SET CONF goes out and the record stays
  // unchanged.
  RunResult result = RunAs("467.19", {"--nad", "0x10", "--low-speed", "LOCK_conf", "1"});
  EXPECT_EQ(ActionTexts(result).at(0), "\nERROR ZORBEV2#2: 'Reading conf has failed.'\n"
                                       "ERROR ZORIF#2: 'Writing config option LOCK content has failed.'\n"
                                       "\nERROR: Error occured while performing configuration option write 'LOCK'. "
                                       "Status 4.\n");
  EXPECT_EQ(result.code, -12);
  EXPECT_EQ(RequestsOf(ActionExchanges()), (std::vector<Bytes>{kSetKey, kFlashPasswords, {0xBB, 0x11}}));
  EXPECT_EQ(device.Config().config->bytes, Bytes(15, 0x07));

  // Both gets fail with code -11 and print no value.
  for (const char* option : {"CONFIG", "STATIC_CONFIG"}) {
    SCOPED_TRACE(option);
    result = RunAs("467.19", {"--nad", "0x10", "--low-speed", std::string(option) + "_get"});
    const std::string text = ActionTexts(result).at(0);
    EXPECT_NE(text.find(std::string("ERROR: Error occured while reading configuration option '") + option +
                        "'. Status 4.\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Config option '"), std::string::npos) << "no value is printed";
    EXPECT_EQ(result.code, -11);
  }

  // The tag-10 record and original block come back, so the read succeeds and the negative answer
  // hits SET CONF (0x12).
  device.MutableConfig().config = sim::V2Record{.tag = 10, .bytes = block};
  device.InjectNegativeResponse(0x22, 0x12);
  result = RunAs("467.19", {"--nad", "0x10", "--low-speed", "NAD_conf", "0x05"});
  EXPECT_NE(ActionTexts(result).at(0).find("ERROR: Error occured while performing configuration option write 'NAD'. "
                                           "Status 4.\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.code, -12);
  EXPECT_EQ(device.Config().config->bytes, block);

  // Two seconds, longer than the default process time of 1000000 us.
  device.MutableConfig().busy.call_proc_us = 2000000;
  result = RunAs("467.19", {"--nad", "0x10", "--low-speed", "CALL_PROC_RAM_16BIT_conf", "0x00,0x02"});
  EXPECT_EQ(result.code, -12) << "the procedure outlasts the process time: no answer";
}


// Devices on both sides of 0x7F: the broadcast erase checks both, and the close sends the
// broadcast exit last, after each device's own, so the device above 0x7F still answers its exit.
TEST_F(FuncletVornixTest, DevicesOnBothSidesOfTheBroadcastNadAreCheckedAndClosed) {
  // Positions 1 and 2, with the NADs on either side of 0x7F.
  Add("467.19", 0x10, 1);
  Add("467.19", 0x90, 2);
  for (size_t i = 0; i < 2; ++i) ASSERT_TRUE(devices_[i]->PokeMemory(1, 0, Bytes(128, 0x77)));
  const RunResult result = RunAs("467.19", {"--find-all", "--nad-range", "0x10,0x90", "--low-speed", "eeprom_erase",
                                            "--nad", "0x7f"});
  EXPECT_TRUE(result.out.ends_with("\n  > Closed.\n\n* Done.\n")) << result.out;
  EXPECT_EQ(result.code, 0);
  // 467.19 erases to 0x00.
  for (size_t i = 0; i < 2; ++i) EXPECT_EQ(devices_[i]->PeekMemory(1, 0, 128), Bytes(128, 0x00));
  std::vector<std::pair<uint8_t, uint8_t>> tail;  // NAD and sub-function from the erase on
  bool erased = false;
  for (const Exchange& e : Exchanges()) {
    // The tail starts at the broadcast erase (0xA3).
    erased = erased || e.request[1] == 0xA3;
    if (erased) tail.emplace_back(e.nad, e.request[1]);
  }
  // After the erase, each device gets key and check in NAD order. The close then sends each
  // device's key and EXIT (0x70), and the broadcast key (0x82) and broadcast EXIT (0xF0) come
  // last.
  EXPECT_EQ(tail, (std::vector<std::pair<uint8_t, uint8_t>>{{0x7F, 0xA3},
                                                           {0x10, 0x02}, {0x10, 0x21},
                                                           {0x90, 0x02}, {0x90, 0x21},
                                                           {0x10, 0x02}, {0x10, 0x70},
                                                           {0x90, 0x02}, {0x90, 0x70},
                                                           {0x7F, 0x82}, {0x7F, 0xF0}}));
}

}  // namespace
