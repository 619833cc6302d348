// Vornix with the 32-bit flash V2 types (W480.87A, W480.88A, K306.25A, W491.32A) from argv to exit
// code on the simulated bus, on virtual time: simulated devices built from the types' own
// descriptions, the real TRB transport, V2 backend, bootloader interface and keyed behaviour. Exact
// console texts, exit codes, device memory afterwards, and the requests and waits of the traffic log.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "apps/vornix/memory_actions.h"
#include "bootloader/core/device_constants.h"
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
using vornix_test::ActionText;
using vornix_test::RunResult;
using vornix_test::TestFile;

// ---- Golden listings, written from the types' tables -------------------------------------------

struct Pages {
  // Number of pages in the layout. A zero size, as in kNone, marks the layout as absent, and
  // DescriptionListing then prints no line for it.
  uint64_t count = 0;
  uint32_t size = 0;
};
// One section-map entry as find prints it. cpu is the address shown after 'Mapped in CPU memory
// at', and read, write and erase become the Readable, Writable and Erasable lines.
struct SectionRow {
  const char* name;
  const char* type;
  uint32_t size;
  uint32_t cpu;
  Pages read, write, erase;
};
// One config option line. A size of 1 prints 'byte' and any other size 'bytes'; readable and
// writable become the 'R' and 'W' letters of the access column, or '-' when false.
struct OptionRow {
  const char* name;
  const char* type;
  int size;
  bool readable, writable;
};
struct ParameterRow {
  const char* name;
  const char* value;
  const char* description;
};

// Shared description of every *CheckPolling parameter, so all four polling rows print the same
// text.
const char kPolling[] = "Poll for bootloader response after prolonged write actions (Faster, but less LIN conform).";
const ParameterRow kFlashNoCheck = {"FLASHNoCheck", "false", "Disables checks after FLASH programming actions."};
const ParameterRow kFlashPolling = {"FLASHCheckPolling", "false", kPolling};
const ParameterRow kInfoNoCheck = {"FLASHINFONoCheck", "false", "Disables checks after FLASH INFO programming actions."};
const ParameterRow kInfoPolling = {"FLASHINFOCheckPolling", "false", kPolling};
const ParameterRow kEepromNoCheck = {"EEPROMNoCheck", "false", "Disables checks after EEPROM programming actions."};
const ParameterRow kEepromPolling = {"EEPROMCheckPolling", "false", kPolling};
const ParameterRow kFlatNoCheck = {"FLATNoCheck", "false", "Disables checks after FLAT programming actions."};
const ParameterRow kFlatPolling = {"FLATCheckPolling", "false", kPolling};
// The key's value column is the masked text that find prints, not the key itself.
const ParameterRow kKey = {"Key", "********", "Key"};
const ParameterRow kCallProc = {"CallProcProcessTime", "1000000", "Call Proc Process Time"};

constexpr Pages kNone{};
// Section map of the three flat types. The broadcast listing passes readable=false, which replaces
// each read layout with kNone so no Readable line appears, while the write and erase layouts stay.
// The three FLAT views span the 32-bit CPU space with 4-, 2- and 1-byte pages and have no erase
// layout.
std::vector<SectionRow> FlatTypeSections(bool readable) {
  auto read = [&](Pages p) { return readable ? p : kNone; };
  return {{"FLASH", "FLASH", 32768, 0, read({8192, 4}), {8192, 4}, {128, 256}},
          {"INFO", "INFO", 2048, 0x01000000, read({512, 4}), {512, 4}, {8, 256}},
          {"FLAT_32BIT", "CPU", 0xFFFFFFFF, 0, read({0x40000000, 4}), {0x40000000, 4}, kNone},
          {"FLAT_16BIT", "CPU", 0xFFFFFFFF, 0, read({0x80000000, 2}), {0x80000000, 2}, kNone},
          {"FLAT_8BIT", "CPU", 0xFFFFFFFF, 0, read({0xFFFFFFFF, 1}), {0xFFFFFFFF, 1}, kNone}};
}
// Same rule as FlatTypeSections for W491.32A. It has a 98304-byte FLASH of 384 erase pages and
// adds an EEPROM at 0x44000000 whose erase pages are 4 bytes, like its write pages.
std::vector<SectionRow> W49132ASections(bool readable) {
  auto read = [&](Pages p) { return readable ? p : kNone; };
  return {{"FLASH", "FLASH", 98304, 0, read({24576, 4}), {24576, 4}, {384, 256}},
          {"INFO", "INFO", 2048, 0x01000000, read({512, 4}), {512, 4}, {8, 256}},
          {"EEPROM", "EEPROM", 256, 0x44000000, read({64, 4}), {64, 4}, {64, 4}}};
}

// Option table of W480.87A, reused unchanged for W480.88A. Entry order is the '#index' order that
// find prints.
const std::vector<OptionRow> kW48087AOptions = {
    {"BOOTLOADER_INFO", "BOOTLOADER_INFO_F01", 28, true, false},
    {"STATIC_CONFIG", "STATIC_CONFIG_F0E", 88, true, false},
    {"CONFIG", "CONFIG_F09", 15, true, false},
    {"ACCESS_FLAGS", "CONFIG_F09_ACCESS_FLAGS", 1, true, true},
    {"TIME_WINDOW", "CONFIG_F09_TIME_WINDOW", 1, true, true},
    {"EN_SOFT_RESET", "BOOL", 1, true, true},
    {"SERIAL", "SERIAL", 4, true, true},
    {"KEY", "KEY", 8, true, true},
    {"LOCK", "BOOL", 1, true, true},
    {"SET_KEY", "SET_KEY", 8, false, true},
    {"SET_CURRENT_SPEED", "SET_CURRENT_SPEED", 3, false, true},
    {"SET_MEM_PASSWORDS", "SET_MEM_PASSWORDS_F02", 7, false, true},
    {"READ_EFFECTIVE_ACCESS_FLAGS", "READ_EFFECTIVE_ACCESS_FLAGS_F07", 1, true, false},
    {"DEVICE_ADDRESS", "DEVICE_ADDRESS_F03", 1, true, true},
    {"CALL_PROC_16BIT", "CALL_PROC_FC1", 2, false, true},
    {"CALL_PROC_32BIT", "CALL_PROC_FC2", 4, false, true},
    {"GET_FUNCLET_BUFFER_INFO", "GET_FUNCLET_BUFFER_INFO_F01", 9, true, false}};
const std::vector<OptionRow> kK30625AOptions = {
    {"BOOTLOADER_INFO", "BOOTLOADER_INFO_F03", 28, true, false},
    {"CONFIG", "CONFIG_F0B", 18, true, false},
    {"ACCESS_FLAGS", "CONFIG_F0B_ACCESS_FLAGS", 1, true, true},
    {"TIME_WINDOW", "CONFIG_F0B_TIME_WINDOW", 1, true, true},
    {"EN_SOFT_RESET", "BOOL", 1, true, true},
    {"SERIAL", "SERIAL", 4, true, true},
    {"KEY", "KEY", 8, true, true},
    {"NAD", "CONFIG_F0B_NAD", 1, true, true},
    {"SET_KEY", "SET_KEY", 8, false, true},
    {"SET_CURRENT_SPEED", "SET_CURRENT_SPEED", 3, false, true},
    {"SET_MEM_PASSWORDS", "SET_MEM_PASSWORDS_F02", 7, false, true},
    {"DEVICE_ADDRESS", "DEVICE_ADDRESS_F03", 1, true, true}};
const std::vector<OptionRow> kW49132AOptions = {
    {"BOOTLOADER_INFO", "BOOTLOADER_INFO_F01", 28, true, false},
    {"STATIC_CONFIG", "STATIC_CONFIG_F0E", 96, true, false},
    {"CONFIG", "CONFIG_F09", 20, true, false},
    {"ACCESS_FLAGS", "CONFIG_F09_ACCESS_FLAGS", 1, true, true},
    {"TIME_WINDOW", "CONFIG_F09_TIME_WINDOW", 1, true, true},
    {"EN_SOFT_RESET", "BOOL", 1, true, true},
    {"SERIAL", "SERIAL", 4, true, true},
    {"KEY", "KEY", 8, true, true},
    {"LOCK", "BOOL", 1, true, true},
    {"SNPD_PRESELECTION_THRESHOLD", "CONFIG_F09_SNPD_PRESELECTION_THRESHOLD", 2, true, true},
    {"SNPD_SELECTION_THRESHOLD", "CONFIG_F09_SNPD_SELECTION_THRESHOLD", 2, true, true},
    {"SET_KEY", "SET_KEY", 8, false, true},
    {"SET_CURRENT_SPEED", "SET_CURRENT_SPEED", 3, false, true},
    {"SET_MEM_PASSWORDS", "SET_MEM_PASSWORDS_F02", 7, false, true},
    {"READ_EFFECTIVE_ACCESS_FLAGS", "READ_EFFECTIVE_ACCESS_FLAGS_F07", 1, true, false},
    {"DEVICE_ADDRESS", "DEVICE_ADDRESS_F03", 1, true, true}};
// The only option find lists for each _BCAST partner.
const std::vector<OptionRow> kBroadcastOptions = {{"SET_MEM_PASSWORDS", "SET_MEM_PASSWORDS_F02", 7, false, true}};

// Everything one type's find output is built from. function_id and variant fill the ID line, and
// the broadcast_* members build the listing of the _BCAST partner at 0x7f.
struct TypeListing {
  const char* type;
  uint16_t function_id;
  uint8_t variant;
  std::vector<ParameterRow> parameters, broadcast_parameters;
  std::vector<SectionRow> sections, broadcast_sections;
  std::vector<OptionRow> options;
};

std::vector<TypeListing> Listings() {
  const std::vector<ParameterRow> flat_params = {kFlashNoCheck, kFlashPolling, kInfoNoCheck, kInfoPolling,
                                                 kFlatNoCheck,  kFlatPolling,  kKey,         kCallProc};
  const std::vector<ParameterRow> flat_broadcast = {kFlashNoCheck, kInfoNoCheck, kFlatNoCheck, kKey};
  // K306.25A takes the flat parameters minus their last entry, kCallProc, so it has no
  // CallProcProcessTime. ParameterValuesRefusedWhenAssigned relies on that.
  std::vector<ParameterRow> k306_params = flat_params;
  k306_params.pop_back();
  return {
      {"W480.87A", 0x480, 0x87, flat_params, flat_broadcast, FlatTypeSections(true), FlatTypeSections(false),
       kW48087AOptions},
      {"W480.88A", 0x480, 0x88, flat_params, flat_broadcast, FlatTypeSections(true), FlatTypeSections(false),
       kW48087AOptions},
      {"K306.25A", 0x306, 0x25, k306_params, flat_broadcast, FlatTypeSections(true), FlatTypeSections(false),
       kK30625AOptions},
      {"W491.32A", 0x491, 0x32,
       {kFlashNoCheck, kFlashPolling, kInfoNoCheck, kInfoPolling, kEepromNoCheck, kEepromPolling, kFlatNoCheck,
        kFlatPolling, kKey, kCallProc},
       {kFlashNoCheck, kInfoNoCheck, kEepromNoCheck, kFlatNoCheck, kKey},
       W49132ASections(true),
       W49132ASections(false),
       kW49132AOptions},
  };
}

// printf-style formatting into a 256-byte buffer. vsnprintf truncates anything beyond 255
// characters, so each call formats a single listing or console line.
__attribute__((format(printf, 1, 2))) std::string Format(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  return text;
}
// Returns "s" only for counts above 1, so both 0 and 1 read singular. Option sizes use their own
// test, in which only 1 is singular.
const char* Plural(uint64_t n) { return n > 1 ? "s" : ""; }

// The find listing of one description: parameters, section map and options.
std::string DescriptionListing(const std::vector<ParameterRow>& parameters, const std::vector<SectionRow>& sections,
                               const std::vector<OptionRow>& options) {
  std::string text = "\n    - Device parameters:\n\n";
  for (const ParameterRow& p : parameters)
    text += Format("      (Advanced) %s='%s' [%s]\n", p.name, p.value, p.description);
  text += "\n    - Section map:\n";
  for (size_t i = 0; i < sections.size(); ++i) {
    const SectionRow& s = sections[i];
    // Indexes below 10 get one extra blank so entries line up, e.g. '#3:  Name' next to '#12:
    // Name'.
    text += Format("\n      #%zu: %sName: '%s', Type: %s, Size: %u bytes, Check: 'CCITT_CRC16'\n", i,
                   i < 10 ? " " : "", s.name, s.type, s.size);
    // '%0x' has no width, so the address prints unpadded, e.g. 0x0 for FLASH and 0x1000000 for
    // INFO.
    text += Format("           Mapped in CPU memory at 0x%0x\n", s.cpu);
    const std::pair<const char*, Pages> layouts[] = {{"Readable", s.read}, {"Writable", s.write}, {"Erasable", s.erase}};
    // Layouts with a page size of zero are skipped. This is how kNone hides the broadcast Readable
    // lines and the erase lines of the FLAT views.
    for (const auto& [word, pages] : layouts)
      if (pages.size != 0)
        text += Format("           %s in %llu page%s of %u byte%s\n", word, static_cast<unsigned long long>(pages.count),
                       Plural(pages.count), pages.size, Plural(pages.size));
  }
  text += "\n    - Config options:\n";
  for (size_t i = 0; i < options.size(); ++i) {
    const OptionRow& o = options[i];
    text += Format("\n      #%zu: %sName: '%s', Type: %s, Size: %i byte%s, Access: %s%s\n", i, i < 10 ? " " : "",
                   o.name, o.type, o.size, o.size == 1 ? "" : "s", o.readable ? "R" : "-", o.writable ? "W" : "-");
  }
  return text;
}

// ---- Requests as the traffic log shows them ----------------------------------------------------

// One request PDU and the waits after it (from the end of its last frame).
using Exchange = test_support::BusExchange;

// Appends b to the copy of a it was given, so callers build a request from a header and a payload
// in one expression.
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes Block(const ZORMemPasswordBlock& block) { return Bytes(block.begin(), block.end()); }
const Bytes kKeyBytes(kZORDefaultDeviceKey.begin(), kZORDefaultDeviceKey.end());
// SET KEY request (sub-function 0x02) with the default device key. kBroadcastSetKey is the same
// request with 0x82, as sent to NAD 0x7F.
const Bytes kSetKey = Cat({0xBB, 0x02}, kKeyBytes);
const Bytes kBroadcastSetKey = Cat({0xBB, 0x82}, kKeyBytes);
// Password requests for one section each: 0x04, then 0x02, then the section's block. W480/K306
// FLASH, their INFO, and W491.32A FLASH each have their own block.
const Bytes kFlashPasswords = Cat({0xBB, 0x04, 0x02}, Block(kZORMemPasswordsFlash));
const Bytes kInfoPasswords = Cat({0xBB, 0x04, 0x02}, Block(kZORMemPasswordsInfo));
const Bytes kW49132APasswords = Cat({0xBB, 0x04, 0x02}, Block(kZORMemPasswordsW49132AFlash));

// Builds the 'Data block check' line that a prog prints, from a CCITT CRC16 over data. The check
// is reset, fed in one update and finished before its value is turned into text, and it is deleted
// only after that text is built.
std::string CheckLine(const Bytes& data) {
  CIntegrityCheck* check = CreateIntegrityCheck(kIntegrityCheckCCITTCRC16);
  check->Reset();
  check->Update(data.data(), static_cast<uint32_t>(data.size()));
  check->Finish();
  const std::string text = std::string("\n  > Data block check ") + CheckValueToString(*check) + ".\n";
  DeleteIntegrityCheck(check);
  return text;
}

// Runs Vornix against simulated V2 devices held by NAD in devices_. Each device is attached
// through v2_ while it sits in the map, and is detached again by Clear.
class Flash32VornixTest : public vornix_test::VornixBusFixture {
 protected:
  // The built-in types and the product map are registered in the constructor, so they are in place
  // before any test adds a device or starts a run.
  Flash32VornixTest() : VornixBusFixture("sim:flash32") {
    ZORRegisterBuiltInDeviceTypes();
    CreateDefaultProductMap();
  }
  ~Flash32VornixTest() override { Clear(); }
  // Detaches every device before the map destroys it, so v2_ is never left holding a pointer to a
  // freed device. Tests call it between cases to start from an empty bus, and the destructor calls
  // it last.
  void Clear() {
    for (auto& [nad, device] : devices_) v2_.Detach(device.get());
    devices_.clear();
  }

  // Creates a device of the type at nad and attaches it. The serial defaults to 0xC0DE0000 + nad,
  // e.g. 0xC0DE0010 for 0x10. The bus position is the map size after insertion, so devices get
  // positions 1, 2, 3 in the order they are added, not in NAD order.
  sim::V2Device& Add(const std::string& type, uint8_t nad, uint32_t serial = 0) {
    devices_[nad] = sim::MakeV2Device(type, nad, serial != 0 ? serial : 0xC0DE0000u + nad);
    EXPECT_NE(devices_[nad], nullptr) << type;
    devices_[nad]->SetBusPosition(static_cast<int>(devices_.size()));
    v2_.Attach(devices_[nad].get());
    return *devices_[nad];
  }
  // Returns a device added earlier; at() throws for a NAD that was never added.
  sim::V2Device& Sim(uint8_t nad) { return *devices_.at(nad); }

  // Vornix with the V2 enter method on the NAD range, at the low rate unless `high` is set.
  RunResult RunOn(const std::string& range, std::vector<std::string> args, bool high = false) {
    std::vector<std::string> all = {"--enter-method", "V2", "--nad-range", range};
    // --low-speed keeps the run at the low rate; only HighSpeedSwitchLeavesTheBusAt57636 passes
    // high=true.
    if (!high) all.push_back("--low-speed");
    all.insert(all.end(), args.begin(), args.end());
    return VornixBus::Run(all);
  }
  // The range 0x10,0x10 holds a single NAD, so a run scans only the device at 0x10.
  RunResult RunOne(std::vector<std::string> args, bool high = false) { return RunOn("0x10,0x10", args, high); }


  // Every request of the last run, decoded by the simulator's own receiver.
  std::vector<Exchange> Exchanges() const { return test_support::BusExchanges(bus_.Frames()); }
  // The bootloader requests from the first one with sub-function `from` on (the enter scan, the
  // identification and the close left out), up to the close's exit request.
  std::vector<Exchange> ActionExchanges(uint8_t from = 0x02) const {
    std::vector<Exchange> all = Exchanges();
    std::vector<Exchange> out;
    bool on = false;
    for (const Exchange& e : all) {
      // Only bootloader requests count: first byte 0xBB and at least a sub-function byte. Anything
      // else in the log is skipped.
      if (e.request.size() < 2 || e.request[0] != 0xBB) continue;
      if (e.request[1] == 0x81 || (e.request[1] == 0x01 && !on)) continue;  // exit; bootloader info of the scan
      // Collection starts with, and includes, the first request whose sub-function is `from`: 0x02
      // (SET KEY) for dedicated actions, 0x82 for broadcast ones. Once collection is on, later
      // 0x01 requests are kept.
      if (e.request[1] == from) on = true;
      if (e.request[1] == 0x70) {  // the close: its SET KEY is not the action's
        // A SET KEY collected just before 0x70 is dropped, so the list ends at the action's last
        // request. Nothing after the first 0x70 is examined.
        if (!out.empty() && out.back().request[1] == 0x02) out.pop_back();
        break;
      }
      if (on) out.push_back(e);
    }
    return out;
  }
  // Reduce exchanges to their requests (and, in NadsOf, their NADs) in log order, so whole
  // sequences can be compared at once.
  static std::vector<Bytes> RequestsOf(const std::vector<Exchange>& exchanges) {
    std::vector<Bytes> out;
    for (const Exchange& e : exchanges) out.push_back(e.request);
    return out;
  }
  static std::vector<uint8_t> NadsOf(const std::vector<Exchange>& exchanges) {
    std::vector<uint8_t> out;
    for (const Exchange& e : exchanges) out.push_back(e.nad);
    return out;
  }

  // Owns the simulated devices keyed by NAD. std::map keeps them in ascending NAD order, which is
  // the order Clear detaches them in.
  std::map<uint8_t, std::unique_ptr<sim::V2Device>> devices_;
};

// ---- find ---------------------------------------------------------------------------------------

TEST_F(Flash32VornixTest, FindListsEachTypeAndItsBroadcastPartnerAsTheirTables) {
  // Each type runs on a fresh bus with one device at 0x10 and serial 0x00ABCDEF. --force-bcast-dev
  // makes find list the _BCAST partner at 0x7f after it.
  for (const TypeListing& type : Listings()) {
    SCOPED_TRACE(type.type);
    Clear();
    Add(type.type, 0x10, 0x00ABCDEF);
    const RunResult result = RunOne({"--force-bcast-dev", "find"});
    const std::string dedicated =
        Format("\n  > Device NAD: 0x10 (ZOR: Yes)\n\n    - ID: 0x1b64:0x%04x:0x%02x, Serial: 0x00abcdef\n",
               type.function_id, type.variant) +
        "\n    - Device type: " + type.type + "\n" +
        DescriptionListing(type.parameters, type.sections, type.options);
    const std::string broadcast =
        DescriptionListing(type.broadcast_parameters, type.broadcast_sections, kBroadcastOptions);
    // Only text from 'Device details' on is compared. The dedicated listing must come first and be
    // followed directly by the 0x7f header; the partner's listing is searched for from that header
    // up to the closing line.
    const size_t details = result.out.find("\n* Device details:\n");
    ASSERT_NE(details, std::string::npos) << result.out;
    const std::string listing = result.out.substr(details);
    EXPECT_TRUE(listing.starts_with("\n* Device details:\n" + dedicated + "\n  > Device NAD: 0x7f (ZOR: Yes)\n"))
        << listing;
    const size_t at_7f = listing.find("\n  > Device NAD: 0x7f");
    ASSERT_NE(at_7f, std::string::npos);
    const std::string partner = listing.substr(at_7f);
    EXPECT_NE(partner.find(std::string("\n    - Device type: ") + type.type + "_BCAST\n" + broadcast +
                           "\n\n* Closing ...\n"),
              std::string::npos)
        << partner;
    EXPECT_EQ(result.code, 0);
  }
}

// ---- Memory actions per type and section ------------------------------------------------------

testing::AssertionResult IsOneWait(uint64_t measured, uint64_t wait_us) {
  // A measured wait passes if it is at least wait_us and below the next whole millisecond plus one
  // more, e.g. 20000 accepts 20000..21999 and 0 accepts 0..999. So one wait passes and two waits
  // in a row do not.
  const uint64_t latest = wait_us == 0 ? 1000 : (wait_us / 1000 + 2) * 1000;
  if (measured >= wait_us && measured < latest) return testing::AssertionSuccess();
  return testing::AssertionFailure() << measured << " us is not one wait of " << wait_us << " us";
}

struct SectionCase {
  const char* type;
  const char* word;  // action prefix
  const char* name;
  uint8_t id;
  uint32_t cpu;
  uint8_t fill;
  uint32_t erase_pages;
  uint32_t start_page, page_count;  // write (and read) pages of 4 bytes
};
// Both partial and whole ranges are covered. W480.88A FLASH pages 8000..8191 end at the section's
// last page; W491.32A FLASH starts at page 0x4000 (byte 0x10000). The INFO ranges of W480.87A,
// K306.25A and W491.32A and the EEPROM range cover their whole sections.
const SectionCase kSectionCases[] = {
    {"W480.87A", "flash", "FLASH", 3, 0, 0xFF, 128, 256, 256},
    {"W480.87A", "info", "INFO", 4, 0x01000000, 0xFF, 8, 0, 512},
    {"W480.88A", "flash", "FLASH", 3, 0, 0xFF, 128, 8000, 192},
    {"W480.88A", "info", "INFO", 4, 0x01000000, 0xFF, 8, 64, 64},
    {"K306.25A", "flash", "FLASH", 3, 0, 0xFF, 128, 0, 320},
    {"K306.25A", "info", "INFO", 4, 0x01000000, 0xFF, 8, 0, 512},
    {"W491.32A", "flash", "FLASH", 0x43, 0, 0xFF, 384, 0x4000, 256},
    {"W491.32A", "info", "INFO", 4, 0x01000000, 0xFF, 8, 0, 512},
    {"W491.32A", "eeprom", "EEPROM", 1, 0x44000000, 0x00, 64, 0, 64},
};

// Success line for a page range. Counts below 2 print 'Page first'; larger counts print 'Pages
// first...last', e.g. first 125 and count 3 give 'Pages 125...127'.
std::string PagesLine(uint32_t first, uint32_t count, const char* name, const char* what) {
  return count < 2 ? Format("\n  > Page %u in memory section '%s' successfully %s.\n", first, name, what)
                   : Format("\n  > Pages %u...%u in memory section '%s' successfully %s.\n", first, first + count - 1,
                            name, what);
}

TEST_F(Flash32VornixTest, EraseProgVerifyReadAndDumpEverySection) {
  for (const SectionCase& c : kSectionCases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.name);
    Clear();
    sim::V2Device& device = Add(c.type, 0x10);
    // Byte range of the write, from pages of 4 bytes: W491.32A FLASH page 0x4000 is offset
    // 0x10000, and 256 pages are 1024 bytes.
    const uint32_t size = c.page_count * 4;
    const uint32_t offset = c.start_page * 4;
    // Section size from the erase layout: 128 × 256 = 32768 for W480 FLASH and 64 × 4 = 256 for
    // the EEPROM, matching the find listings.
    const uint32_t section_size = c.erase_pages * (c.id == 1 ? 4 : 256);
    // Filling with 0x5A first means the erase has to turn every byte into fill for the check below
    // to pass.
    ASSERT_TRUE(device.PokeMemory(c.id, 0, Bytes(section_size, 0x5A)));
    const std::string word = c.word;

    // Erase of the whole section with its blank check.
    RunResult result = RunOne({word + "_erase"});
    EXPECT_EQ(ActionText(result, "erase"), std::string("\n\n") + PagesLine(0, c.erase_pages, c.name, "erased"));
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(device.PeekMemory(c.id, 0, section_size), Bytes(section_size, c.fill));
    std::vector<Exchange> sent = ActionExchanges();
    // The erase sends SET KEY, passwords, erase, SET KEY, check. The EEPROM sends no passwords, so
    // it needs one request fewer and every later index shifts down by one.
    ASSERT_GE(sent.size(), c.id == 1 ? 4u : 5u);
    EXPECT_EQ(sent[0].request, kSetKey);
    const size_t erase = c.id == 1 ? 1 : 2;  // the EEPROM takes no passwords
    const Bytes passwords = c.id == 4 ? kInfoPasswords : c.id == 3 ? kFlashPasswords : kW49132APasswords;
    if (c.id != 1) {
      EXPECT_EQ(sent[1].request, passwords);
    }
    EXPECT_EQ(sent[erase].request[1], 0x23);
    // The erase wait grows with its pages: 128 × 20000 = 2560000 us for W480 FLASH, and 384 ×
    // 12000 = 4608000 us for W491.32A FLASH.
    EXPECT_TRUE(IsOneWait(*sent[erase].header_wait, c.erase_pages * (std::string(c.type) == "W491.32A" ? 12000 : 20000)));
    EXPECT_EQ(sent[erase + 1].request, kSetKey);
    EXPECT_EQ(sent[erase + 2].request[1], 0x21);
    EXPECT_TRUE(IsOneWait(*sent[erase + 2].header_wait, 10000));

    // Prog, verify, read and dump of a range.
    const Bytes data = Pattern(size, 0x21);
    // The HEX data sits at the section's CPU address plus the offset, e.g. 0x01000000 + 256 =
    // 0x01000100 for W480.88A INFO.
    const std::string file = TestFile("flash32.hex", HexFile(c.cpu + offset, data));
    const std::string out = TestFile("flash32_out.bin", "");
    const std::string start = std::to_string(c.start_page);
    const std::string count = std::to_string(c.page_count);
    // One run chains four actions on the same range. The dump shows only 4 pages, which is enough
    // for the first dump line checked below.
    result = RunOne({word + "_prog", "--start-page", start, "--page-count", count, file,  //
                     word + "_verify", "--start-page", start, "--page-count", count, file,  //
                     word + "_read", "--start-page", start, "--page-count", count, out,     //
                     word + "_dump", "--start-page", start, "--page-count", "4"});
    EXPECT_EQ(result.code, 0) << result.out;
    EXPECT_EQ(device.PeekMemory(c.id, offset, size), data);
    const uint32_t erase_page = c.id == 1 ? 4 : 256;
    // e0 and e1 bound the erase pages that cover the written bytes, rounded outward. W480.88A
    // FLASH writes 768 bytes at 32000, so e0 = 125, e1 = 33023 / 256 = 128, and pages 125...127
    // are erased first.
    const uint32_t e0 = offset / erase_page;
    const uint32_t e1 = (offset + size + erase_page - 1) / erase_page;
    // The layout warning appears unless the write covers the whole section, or the erase pages are
    // 4 bytes like the write pages, as on the EEPROM.
    const bool whole = c.start_page == 0 && c.page_count * 4 == section_size;
    EXPECT_EQ(ActionText(result, "prog"),
              "\n  > Loading HEX file '" + file + "' ... \n" + "\n  > Memory image constructed successfully.\n" +
                  CheckLine(data) +
                  (whole || erase_page == 4 ? ""
                                            : "\n  > WARNING: Device has different page layouts for erasing and "
                                              "programming. Erasing may affect more data than actually written.\n") +
                  "\n\n" + PagesLine(e0, e1 - e0, c.name, "erased") + "\n\n" +
                  PagesLine(c.start_page, c.page_count, c.name, "programmed"));
    EXPECT_NE(ActionText(result, "verify").find(Format("\n  > Comparing %u bytes starting at 0x%04x ... OK\n", size,
                                                       c.cpu + offset)),
              std::string::npos)
        << ActionText(result, "verify");
    EXPECT_EQ(ReadFile(out), std::string(data.begin(), data.end()));
    const std::string dump = ActionText(result, "dump");
    // The first dump line starts with the CPU address in at least four hex digits, followed by the
    // first four data bytes.
    EXPECT_NE(dump.find(Format("%04x: %02x %02x %02x %02x", c.cpu + offset, data[0], data[1], data[2], data[3])),
              std::string::npos)
        << dump;
  }
}

// The exact requests of a prog of W491.32A's FLASH (32-bit fields) and of W480.87A's INFO (16-bit
// fields) from the traffic log, with their waits.
TEST_F(Flash32VornixTest, ProgRequestsAndWaits) {
  Add("W491.32A", 0x10);
  const Bytes data = Pattern(4, 9);
  // Page 0x4000 of 4 bytes is CPU address 0x10000. --no-erase drops the erase, leaving key,
  // passwords, write, key, check.
  RunResult result = RunOne({"flash_prog", "--no-erase", "--start-page", "0x4000", "--page-count", "1",
                             TestFile("one.hex", HexFile(0x10000, data))});
  EXPECT_EQ(result.code, 0) << result.out;
  std::vector<Exchange> sent = ActionExchanges();
  // The 0x43 requests carry 32-bit little-endian fields: address 0x10000 as 00 00 01 00, and the
  // check appends the length 4 as 04 00 00 00.
  EXPECT_EQ(RequestsOf(sent), (std::vector<Bytes>{kSetKey, kW49132APasswords,
                                                  Cat({0xBB, 0x22, 0x43, 0x00, 0x00, 0x01, 0x00}, data), kSetKey,
                                                  {0xBB, 0x21, 0x43, 0x00, 0x00, 0x01, 0x00, 0x04, 0x00, 0x00, 0x00}}));
  ASSERT_EQ(sent.size(), 5u);
  // SET KEY is given 30000 us.
  EXPECT_TRUE(IsOneWait(*sent[0].header_wait, 30000));
  EXPECT_TRUE(IsOneWait(*sent[2].header_wait, 10000)) << "the write's 8 ms inside the frame spacing";
  EXPECT_TRUE(IsOneWait(*sent[4].header_wait, 10000));

  Clear();
  Add("W480.87A", 0x10);
  const Bytes info = Pattern(2048, 3);
  result = RunOne({"info_prog", TestFile("info.hex", HexFile(0x01000000, info))});
  EXPECT_EQ(result.code, 0) << result.out;
  sent = ActionExchanges();
  // A whole-INFO prog erases first. The erase and its check carry address 0 and length 0x0800
  // (2048) in 16-bit little-endian fields, and SET KEY and passwords are sent again before the
  // writes.
  std::vector<Bytes> expected = {kSetKey, kInfoPasswords, {0xBB, 0x23, 0x04, 0x00, 0x00, 0x00, 0x08}, kSetKey,
                                 {0xBB, 0x21, 0x04, 0x00, 0x00, 0x00, 0x08}, kSetKey, kInfoPasswords};
  // Four writes of 512 bytes, each with its 16-bit little-endian address, e.g. at = 1536 (0x0600)
  // gives 0x00, 0x06.
  for (uint32_t at = 0; at < 2048; at += 512)
    expected.push_back(Cat({0xBB, 0x22, 0x04, uint8_t(at), uint8_t(at >> 8)}, Bytes(info.begin() + at, info.begin() + at + 512)));
  expected.push_back(kSetKey);
  expected.push_back({0xBB, 0x21, 0x04, 0x00, 0x00, 0x00, 0x08});
  EXPECT_EQ(RequestsOf(sent), expected);
  ASSERT_EQ(sent.size(), expected.size());
  // Erasing 8 INFO pages waits 8 × 20000 = 160000 us.
  EXPECT_TRUE(IsOneWait(*sent[2].header_wait, 8 * 20000));
  // Indexes 7..10 are the four writes. They come after key, passwords, erase, key, check, key and
  // passwords.
  for (size_t i = 7; i < 11; ++i) EXPECT_TRUE(IsOneWait(*sent[i].header_wait, 10000)) << i;
  EXPECT_EQ(Sim(0x10).PeekMemory(4, 0, 2048), info);
}

// Reads of the whole FLASH go out in each type's chunk, the last one shorter where the size is no
// multiple of it; the address and length fields are 16 bits wide for id 3 and 32 bits for 0x43.
TEST_F(Flash32VornixTest, WholeFlashReadsInTheTypesChunks) {
  // first and last are the expected first and last read requests. K306.25A's last 128-byte read
  // starts at 0x7F80. W491.32A's 98304 bytes take 614 full 160-byte reads plus one of 64 (0x40)
  // bytes at 0x17FC0.
  const struct {
    const char* type;
    uint32_t size, chunk;
    Bytes first, last;
  } cases[] = {
      {"W480.87A", 32768, 512, {0xBB, 0x20, 0x03, 0x00, 0x00, 0x00, 0x02}, {0xBB, 0x20, 0x03, 0x00, 0x7E, 0x00, 0x02}},
      {"K306.25A", 32768, 128, {0xBB, 0x20, 0x03, 0x00, 0x00, 0x80, 0x00}, {0xBB, 0x20, 0x03, 0x80, 0x7F, 0x80, 0x00}},
      {"W491.32A",
       98304,
       160,
       {0xBB, 0x20, 0x43, 0x00, 0x00, 0x00, 0x00, 0xA0, 0x00, 0x00, 0x00},
       {0xBB, 0x20, 0x43, 0xC0, 0x7F, 0x01, 0x00, 0x40, 0x00, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    Clear();
    sim::V2Device& device = Add(c.type, 0x10);
    // W491.32A keeps its FLASH under id 0x43, the other types under 3.
    const uint8_t id = std::string(c.type) == "W491.32A" ? 0x43 : 3;
    const Bytes image = Pattern(c.size, 0x77);
    ASSERT_TRUE(device.PokeMemory(id, 0, image));
    const std::string out = TestFile("whole.bin", "");
    const RunResult result = RunOne({"flash_read", out});
    EXPECT_EQ(result.code, 0) << result.out;
    EXPECT_EQ(ReadFile(out), std::string(image.begin(), image.end()));
    const std::vector<Exchange> sent = ActionExchanges();
    // One SET KEY plus ceil(size / chunk) reads, e.g. 1 + 32768 / 512 = 65 requests for W480.87A.
    ASSERT_EQ(sent.size(), 1 + (c.size + c.chunk - 1) / c.chunk);
    EXPECT_EQ(sent[0].request, kSetKey);
    EXPECT_EQ(sent[1].request, c.first);
    EXPECT_EQ(sent.back().request, c.last);
    EXPECT_TRUE(IsOneWait(*sent[1].header_wait, 0)) << "a read is fetched at once";
  }
}

// The write example: 8 FLASH write pages from page 0x100 without the erase in front.
TEST_F(Flash32VornixTest, PartialFlashWriteWithoutErase) {
  Add("W480.87A", 0x10);
  const Bytes data = Pattern(32, 0x10);
  // Page 0x100 × 4 is byte 0x400, where the HEX file puts the data. 8 pages are 32 bytes, which is
  // the 0x20 length in the check.
  const RunResult result = RunOne({"flash_prog", "--no-erase", "--start-page", "0x100", "--page-count", "8",
                                   TestFile("eight.hex", HexFile(0x400, data))});
  EXPECT_EQ(result.code, 0) << result.out;
  const std::vector<Exchange> sent = ActionExchanges();
  EXPECT_EQ(RequestsOf(sent), (std::vector<Bytes>{kSetKey, kFlashPasswords, Cat({0xBB, 0x22, 0x03, 0x00, 0x04}, data),
                                                  kSetKey, {0xBB, 0x21, 0x03, 0x00, 0x04, 0x20, 0x00}}));
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_TRUE(IsOneWait(*sent[2].header_wait, 10000));
  EXPECT_EQ(Sim(0x10).PeekMemory(3, 0x400, 32), data);
}

// A section's check switch leaves out the check after its erase and write; another section's does not.
TEST_F(Flash32VornixTest, CheckSwitchesOfTheDedicatedDevice) {
  Add("W491.32A", 0x10);
  const std::string eeprom = TestFile("ee.hex", HexFile(0x44000000, Pattern(16, 8)));
  const std::string info = TestFile("in.hex", HexFile(0x01000000, Pattern(16, 8)));
  const struct {
    const char* setting;
    std::vector<std::string> actions;
    int checks;
  } cases[] = {
      {"0x10:EEPROMNoCheck=true", {"eeprom_prog", "--page-count", "4", eeprom}, 0},
      {"0x10:EEPROMNoCheck=1", {"info_prog", "--page-count", "4", info}, 2},
      {"0x10:FLASHINFONoCheck=true", {"info_prog", "--page-count", "4", info}, 0},
      {"0x10:FLASHINFONoCheck=false", {"info_prog", "--page-count", "4", info}, 2},
  };
  // All cases share one device, and each run sets only its own parameter. A checked prog shows two
  // 0x21 requests, one after the erase and one after the write; a switch of another section
  // (EEPROM) leaves INFO's two checks in place.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    std::vector<std::string> args = {"--nad-param", c.setting};
    args.insert(args.end(), c.actions.begin(), c.actions.end());
    const RunResult result = RunOne(args);
    EXPECT_EQ(result.code, 0) << result.out;
    int checks = 0;
    for (const Exchange& e : ActionExchanges()) checks += e.request[1] == 0x21;
    EXPECT_EQ(checks, c.checks);
  }
}

// The flat views see FLASH, INFO and the rest of the CPU space; ranges beyond what one action can
// hold are refused before any frame.
TEST_F(Flash32VornixTest, FlatViewsWithStartPageAndPageCount) {
  Add("W480.87A", 0x10);
  const Bytes data = Pattern(32, 0x40);
  const std::string file = TestFile("flat.hex", HexFile(0x1000, data));
  const std::string out = TestFile("flat_out.bin", "");
  // All three flat views address the same 32 bytes at CPU 0x1000: page 0x400 of 4 bytes, 0x800 of
  // 2 and 0x1000 of 1, with 8, 16 and 32 pages. The FLASH erase runs first in the same run.
  RunResult result = RunOne({"flash_erase", "flat_32bit_prog", "--start-page", "0x400", "--page-count", "8", file,
                             "flat_16bit_verify", "--start-page", "0x800", "--page-count", "16", file,
                             "flat_8bit_read", "--start-page", "0x1000", "--page-count", "32", out});
  EXPECT_EQ(result.code, 0) << result.out;
  EXPECT_EQ(Sim(0x10).PeekMemory(3, 0x1000, 32), data);
  EXPECT_EQ(ReadFile(out), std::string(data.begin(), data.end()));
  EXPECT_EQ(ActionText(result, "prog"), "\n  > Loading HEX file '" + file + "' ... \n" +
                                            "\n  > Memory image constructed successfully.\n" + CheckLine(data) +
                                            "\n\n" + PagesLine(0x400, 8, "FLAT_32BIT", "programmed"));
  // SET KEY and the write only; no passwords for a flat view.
  const std::vector<Exchange> sent = ActionExchanges();
  const size_t write = 5;  // after the erase's five requests
  ASSERT_GT(sent.size(), write + 3);
  EXPECT_EQ(sent[write].request, kSetKey);
  // The 32-bit flat view writes with id 0xC2 and a 32-bit address, 0x00001000. The check at write
  // + 3 appends the length 0x20.
  EXPECT_EQ(sent[write + 1].request, Cat({0xBB, 0x22, 0xC2, 0x00, 0x10, 0x00, 0x00}, data));
  EXPECT_EQ(sent[write + 3].request, (Bytes{0xBB, 0x21, 0xC2, 0x00, 0x10, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00}));

  // INFO through the 8-bit view at its CPU address.
  ASSERT_TRUE(Sim(0x10).PokeMemory(4, 0x10, {0x11, 0x22}));
  // In the 8-bit view 0x01000010 is INFO offset 0x10, because INFO is mapped at 0x01000000.
  result = RunOne({"flat_8bit_dump", "--start-page", "0x01000010", "--page-count", "2"});
  EXPECT_EQ(result.code, 0);
  EXPECT_NE(ActionText(result, "dump").find("1000010: 11 22"), std::string::npos) << ActionText(result, "dump");

  struct Refusal {
    std::vector<std::string> args;
    const char* text;
    int code;
  };
  // Without --page-count a flat view selects all of its pages: 0x40000000 × 4 = 4294967296 bytes
  // for the 32-bit view and 0xFFFFFFFF × 1 for the 8-bit one, both above the 16777216-byte limit.
  // Range errors end with −1. The other refusals use each action kind's code: read −10, prog −9,
  // erase −8.
  const Refusal refusals[] = {
      {{"flat_32bit_read", out},
       "ERROR: The selected pages hold 4294967296 bytes, more than the 16777216 bytes one memory action can hold. "
       "Use --page-count to select fewer pages.\n",
       -10},
      {{"flat_8bit_prog", file},
       "ERROR: The selected pages hold 4294967295 bytes, more than the 16777216 bytes one memory action can hold. "
       "Use --page-count to select fewer pages.\n",
       -9},
      {{"flat_16bit_read", "--start-page", "0x80000000", out}, "ERROR: Specified start page is out of range (max. 2147483647).\n", -1},
      {{"flat_8bit_read", "--start-page", "0xFFFFFFF0", "--page-count", "0x20", out},
       "ERROR: Specified page count is out of range (max. 15).\n", -1},
      {{"flat_32bit_erase"}, "ERROR: Device's memory section 'FLAT_32BIT' is not erasable.\n", -8},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.args[0]);
    result = RunOne(r.args);
    EXPECT_NE(result.out.find(r.text), std::string::npos) << result.out;
    EXPECT_EQ(result.code, r.code);
    EXPECT_TRUE(ActionExchanges().empty()) << "no request";
  }
}

// Without --low-speed Vornix switches to 57600 bit/s, which these types take as 57636.
TEST_F(Flash32VornixTest, HighSpeedSwitchLeavesTheBusAt57636) {
  Add("W480.87A", 0x10);
  const RunResult result = RunOne({"info_read", "--page-count", "4", TestFile("hs.bin", "")}, true);
  EXPECT_EQ(result.code, 0) << result.out;
  EXPECT_NE(result.out.find("\n* Switching to HS mode (57600 bps).\n"), std::string::npos) << result.out;
  const std::vector<Exchange> sent = Exchanges();
  // speed ends at the last request with sub-function 0x03. It stays at the log size when there is
  // none, which the following assertion catches.
  size_t speed = sent.size();
  for (size_t i = 0; i < sent.size(); ++i)
    if (sent[i].request.size() > 1 && sent[i].request[1] == 0x03) speed = i;
  ASSERT_LT(speed, sent.size());
  EXPECT_EQ(sent[speed - 1].request, kSetKey);
  // The switch request still goes out at 19200. Its last three bytes, 0x24 0xE1 0x00, read
  // little-endian as 0x00E124 = 57636, the rate every later request and the device use.
  EXPECT_EQ(sent[speed].request, (Bytes{0xBB, 0x03, 0x00, 0x24, 0xE1, 0x00}));
  EXPECT_EQ(sent[speed].bit_rate, 19200u);
  for (size_t i = speed + 1; i < sent.size(); ++i) EXPECT_EQ(sent[i].bit_rate, 57636u) << i;
  EXPECT_EQ(Sim(0x10).BitRate(), 57636u);
}

// ---- Broadcast ----------------------------------------------------------------------------------

class Flash32BroadcastVornixTest : public Flash32VornixTest {
 protected:
  void Place(const char* type, std::initializer_list<uint8_t> nads) {
    for (const uint8_t nad : nads) Add(type, nad);
  }
  // The action (the first word not an option of the run) addressed to the broadcast device.
  RunResult RunAll(const std::string& range, std::vector<std::string> args) {
    // Skips leading options two words at a time, which assumes each takes exactly one value. It
    // then puts '--nad 0x7F' right after the action word and '--find-all' in front, e.g.
    // {--nad-param, X, flash_prog, …} becomes {--find-all, --nad-param, X, flash_prog, --nad,
    // 0x7F, …}.
    size_t action = 0;
    while (action < args.size() && args[action].starts_with("--")) action += 2;
    args.insert(args.begin() + static_cast<std::ptrdiff_t>(action) + 1, {"--nad", "0x7F"});
    args.insert(args.begin(), "--find-all");
    return RunOn(range, args);
  }
  // NADs of the check requests (0x21), in order. A broadcast action sends these to each device one
  // by one.
  std::vector<uint8_t> CheckedNads() const {
    std::vector<uint8_t> nads;
    for (const Exchange& e : ActionExchanges())
      if (e.request[1] == 0x21) nads.push_back(e.nad);
    return nads;
  }
};

TEST_F(Flash32BroadcastVornixTest, ProgGoesOnceTo0x7FAndEachDeviceIsChecked) {
  for (const char* type : {"W480.87A", "K306.25A", "W491.32A"}) {
    SCOPED_TRACE(type);
    Clear();
    Place(type, {0x10, 0x20, 0x90});
    const Bytes data = Pattern(1024, 5);
    const RunResult result = RunAll("0x10,0x90", {"info_prog", "--page-count", "256", TestFile("b.hex", HexFile(0x01000000, data))});
    EXPECT_EQ(result.code, 0) << result.out;
    EXPECT_NE(result.out.find(std::string("> Selected device '") + type + "_BCAST' at NAD 0x7f."), std::string::npos);
    for (const uint8_t nad : {0x10, 0x20, 0x90}) EXPECT_EQ(Sim(nad).PeekMemory(4, 0, 1024), data) << int(nad);
    // Collection starts at the broadcast SET KEY (0x82), so the dedicated SET KEY of the scan is
    // left out.
    const std::vector<Exchange> sent = ActionExchanges(0x82);
    const uint32_t chunk = std::string(type) == "K306.25A" ? 128 : std::string(type) == "W491.32A" ? 160 : 512;
    size_t writes = 0;
    for (const Exchange& e : sent) {
      if (e.request[1] == 0xA2) {
        EXPECT_EQ(e.nad, 0x7F);
        ++writes;
      }
      EXPECT_NE(e.request[1], 0x22) << "no dedicated write";
    }
    // 1024 bytes take 2 broadcast writes (0xA2) in 512-byte chunks, 8 in 128-byte chunks, or 7 in
    // 160-byte chunks.
    EXPECT_EQ(writes, (1024 + chunk - 1) / chunk);
    EXPECT_EQ(sent[0].request, kBroadcastSetKey);
    EXPECT_EQ(sent[1].request, Cat({0xBB, 0x84, 0x02}, Block(kZORMemPasswordsInfo)));
    // The broadcast erase (0xA3) of INFO carries address 0 and length 0x0400, i.e. the 1024 bytes
    // written.
    EXPECT_EQ(sent[2].request, (Bytes{0xBB, 0xA3, 0x04, 0x00, 0x00, 0x00, 0x04}));
    // This wait is taken from next_wait with 10000 us subtracted, then compared with 4 erase pages
    // at 12000 or 20000 us each.
    EXPECT_TRUE(IsOneWait(*sent[2].next_wait - 10000, 4 * (std::string(type) == "W491.32A" ? 12000 : 20000)));
    // Erase check and write check, each at every device in NAD order.
    EXPECT_EQ(CheckedNads(), (std::vector<uint8_t>{0x10, 0x20, 0x90, 0x10, 0x20, 0x90}));
  }
}

TEST_F(Flash32BroadcastVornixTest, EraseOfTwoPagesGoesTo0x7FAndWaitsForThem) {
  Place("W480.87A", {0x10, 0x20, 0x90});
  for (const uint8_t nad : {0x10, 0x20, 0x90}) ASSERT_TRUE(Sim(nad).PokeMemory(3, 0x400, Bytes(512, 0x00)));
  // Pages 4 and 5 of 256 bytes are bytes 0x400..0x5FF, set to 0x00 beforehand so the erase must
  // turn them into 0xFF.
  const RunResult result = RunAll("0x10,0x90", {"flash_erase", "--start-page", "4", "--page-count", "2"});
  EXPECT_EQ(result.code, 0) << result.out;
  const std::vector<Exchange> sent = ActionExchanges(0x82);
  const Bytes check = {0xBB, 0x21, 0x03, 0x00, 0x04, 0x00, 0x02};
  // After the broadcast erase, each device gets its own SET KEY and check, with address 0x0400 and
  // length 0x0200 (512).
  EXPECT_EQ(RequestsOf(sent), (std::vector<Bytes>{kBroadcastSetKey,
                                                  Cat({0xBB, 0x84, 0x02}, Block(kZORMemPasswordsFlash)),
                                                  {0xBB, 0xA3, 0x03, 0x00, 0x04, 0x00, 0x02},
                                                  kSetKey, check, kSetKey, check, kSetKey, check}));
  EXPECT_EQ(NadsOf(sent), (std::vector<uint8_t>{0x7F, 0x7F, 0x7F, 0x10, 0x10, 0x20, 0x20, 0x90, 0x90}));
  ASSERT_EQ(sent.size(), 9u);
  // With 10000 us subtracted, the waits are 30000 after SET KEY, 1000 after the passwords, and 2 ×
  // 20000 after the erase.
  EXPECT_TRUE(IsOneWait(*sent[0].next_wait - 10000, 30000));
  EXPECT_TRUE(IsOneWait(*sent[1].next_wait - 10000, 1000));
  EXPECT_TRUE(IsOneWait(*sent[2].next_wait - 10000, 40000));
  for (const uint8_t nad : {0x10, 0x20, 0x90}) EXPECT_EQ(Sim(nad).PeekMemory(3, 0x400, 512), Bytes(512, 0xFF));
}

TEST_F(Flash32BroadcastVornixTest, AWrongCheckValueFailsAndLaterDevicesAreNotAsked) {
  Place("W480.87A", {0x10, 0x20, 0x90});
  ASSERT_TRUE(Sim(0x20).PokeMemory(3, 0, Bytes(16, 0x00)));  // programmed cells a write cannot set
  const Bytes data = Pattern(64, 1);
  const RunResult result =
      RunAll("0x10,0x90", {"flash_prog", "--no-erase", "--page-count", "16", TestFile("w.hex", HexFile(0, data))});
  EXPECT_EQ(result.code, -9);
  EXPECT_NE(result.out.find("ERROR: Error occured while performing memory section programming. Status 4.\n"),
            std::string::npos)
      << result.out;
  // The check at 0x20 fails, so 0x90 is never checked and the run ends with the prog code −9.
  EXPECT_EQ(CheckedNads(), (std::vector<uint8_t>{0x10, 0x20}));
}

TEST_F(Flash32BroadcastVornixTest, DevicesOnBothSidesOf0x7FAndTheNoCheckSwitch) {
  Place("W480.87A", {0x10, 0x90});
  const std::string file = TestFile("two.hex", HexFile(0, Pattern(512, 2)));
  RunResult result = RunAll("0x10,0x90", {"flash_prog", "--page-count", "128", file});
  EXPECT_EQ(result.code, 0) << result.out;
  EXPECT_EQ(CheckedNads(), (std::vector<uint8_t>{0x10, 0x90, 0x10, 0x90}));

  // FLASHNoCheck set on NAD 0x7F removes every per-device check, so all remaining action requests
  // go to 0x7F.
  result = RunAll("0x10,0x90", {"--nad-param", "0x7F:FLASHNoCheck=true", "flash_prog", "--page-count", "128", file});
  EXPECT_EQ(result.code, 0) << result.out;
  EXPECT_EQ(CheckedNads(), std::vector<uint8_t>{});
  for (const Exchange& e : ActionExchanges(0x82)) EXPECT_EQ(e.nad, 0x7F) << "no device asked one by one";
}

// ---- Failures -----------------------------------------------------------------------------------

TEST_F(Flash32VornixTest, DeviceRefusalsAndSilenceFailTheAction) {
  struct Case {
    const char* name;
    std::function<void(sim::V2Device&)> fault;
    std::vector<std::string> params;
    const char* report;
  };
  // Every case makes a two-page FLASH erase fail with −8. report is the more specific text
  // expected, or nullptr when only the general error line is checked.
  const Case cases[] = {
      {"refused key", nullptr, {"--nad-param", "0x10:Key=1-2-3-4-5-6-7-8"},
       "Access denied (missmatching or not set key?)."},
      {"wrong password block", nullptr, {"--nad-param", "0x10:FLASHPasswords=3-3-3-3-3-3-3"},
       "Access denied (missmatching or not set key?)."},
      {"0x12", [](sim::V2Device& d) { d.InjectNegativeResponse(0x12, 0x23); }, {}, "(Sub) Function not supported."},
      {"0x13", [](sim::V2Device& d) { d.InjectNegativeResponse(0x13, 0x23); }, {}, "Message format error."},
      {"0x14", [](sim::V2Device& d) { d.InjectNegativeResponse(0x14, 0x23); }, {}, "Response will be too long."},
      {"0x22", [](sim::V2Device& d) { d.InjectNegativeResponse(0x22, 0x23); }, {}, "Precondition incorrect."},
      {"0x31", [](sim::V2Device& d) { d.InjectNegativeResponse(0x31, 0x23); }, {}, "Parameter out of range."},
      {"0x70", [](sim::V2Device& d) { d.InjectNegativeResponse(0x70, 0x23); }, {}, "Parameter / allignment error."},
      {"0x55", [](sim::V2Device& d) { d.InjectNegativeResponse(0x55, 0x23); }, {}, "Unknown error code received."},
      {"0x33 on the check", [](sim::V2Device& d) { d.InjectNegativeResponse(0x33, 0x21); }, {},
       "Access denied (missmatching or not set key?)."},
      {"erase answered with other content", [](sim::V2Device& d) { d.InjectAnswer(0x23, {0xFB, 0x02}); }, {},
       "Erasing memory has failed."},
      {"erase answered with another id", [](sim::V2Device& d) { d.InjectAnswer(0x23, {0xFC, 0x01}); }, {},
       "Receives different RSID as expected (0x00fc != 0x00fb) while erasing memory."},
      {"check answer of four bytes", [](sim::V2Device& d) { d.InjectAnswer(0x21, {0xFB, 0xFF, 0xFF, 0x00}); }, {},
       "Checking memory has failed."},
      {"check answer of another value", [](sim::V2Device& d) { d.InjectAnswer(0x21, {0xFB, 0x12, 0x34}); }, {},
       nullptr},
      {"silence", [](sim::V2Device& d) { d.SetSilent(true); }, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    sim::V2Device& device = Add("W480.87A", 0x10);
    std::vector<std::string> args = c.params;
    // Faults hit the erase (negative answers name its sub-function); a silent device is not
    // scanned but forced.
    if (c.fault) c.fault(device);
    if (std::string(c.name) == "silence") args.insert(args.end(), {"--force-dev-type", "W480.87A", "--nad", "0x10"});
    args.insert(args.end(), {"flash_erase", "--page-count", "2"});
    const RunResult result = RunOne(args);
    EXPECT_EQ(result.code, -8) << result.out;
    EXPECT_NE(result.out.find("ERROR: Error occured while performing 'FLASH' erase. Status 4.\n"), std::string::npos)
        << result.out;
    if (c.report != nullptr) {
      EXPECT_NE(result.out.find(c.report), std::string::npos) << result.out;
    }
    // No success line may appear once the erase has failed.
    EXPECT_EQ(result.out.find("successfully erased"), std::string::npos);
  }
}

TEST_F(Flash32VornixTest, ReadAndWriteAnswersThatDoNotFitFailTheAction) {
  const struct {
    std::vector<std::string> action;
    uint8_t sub;
    Bytes answer;
    const char* report;
    const char* error;
    int code;
  } cases[] = {
      {{"info_read", "--page-count", "4"}, 0x20, {0xFB, 1, 2, 3}, "Received less data than required in data read method.",
       "ERROR: Error occured while performing memory section read. Status 4.\n", -10},
      {{"info_read", "--page-count", "4"}, 0x20, {0xFB}, "Reading data has failed.",
       "ERROR: Error occured while performing memory section read. Status 4.\n", -10},
      {{"info_prog", "--no-erase", "--page-count", "4"}, 0x22, {0xFB, 0x01, 0x00}, "Writing memory has failed.",
       "ERROR: Error occured while performing memory section programming. Status 4.\n", -9},
      {{"info_prog", "--no-erase", "--page-count", "4"}, 0x22, {0x7F, 0xBB, 0x70}, "Parameter / allignment error.",
       "ERROR: Error occured while performing memory section programming. Status 4.\n", -9},
  };
  const std::string hex = TestFile("fit.hex", HexFile(0x01000000, Pattern(16, 4)));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report);
    Clear();
    // Add returns the device, so the answer is injected for that case's sub-function: 0x20 for
    // reads, 0x22 for writes.
    Add("W480.87A", 0x10).InjectAnswer(c.sub, c.answer);
    std::vector<std::string> args = c.action;
    // Reads need an output file; writes use the 16-byte INFO HEX file at 0x01000000.
    args.push_back(c.sub == 0x20 ? TestFile("fit.bin", "") : hex);
    const RunResult result = RunOne(args);
    EXPECT_EQ(result.code, c.code) << result.out;
    EXPECT_NE(result.out.find(c.report), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(c.error), std::string::npos) << result.out;
  }
}

// Key and password texts that do not parse fail before any bootloader request of the action.
TEST_F(Flash32VornixTest, BadKeyAndPasswordTextsFailWithNoTraffic) {
  // Seven or nine key numbers, an empty number, a leading dash, a bad hex digit, six FLASH
  // passwords and eight INFO passwords. Each must fail with −8 before any action request.
  const char* const keys[] = {"Key=1-2-3-4-5-6-7", "Key=1-2-3-4-5-6-7-8-9", "Key=1--2-3-4-5-6-7-8",
                              "Key=-1-2-3-4-5-6-7-8", "Key=1-2-3-4-5-6-7-0x8g", "FLASHPasswords=1-2-3-4-5-6",
                              "FLASHINFOPasswords=1-2-3-4-5-6-7-8"};
  Add("W480.87A", 0x10);
  for (const char* key : keys) {
    SCOPED_TRACE(key);
    // FLASHINFO settings are paired with an INFO erase, all others with a FLASH erase.
    const std::string section = std::string(key).starts_with("FLASHINFO") ? "info" : "flash";
    const RunResult result = RunOne({"--nad-param", std::string("0x10:") + key, section + "_erase"});
    EXPECT_EQ(result.code, -8) << result.out;
    EXPECT_TRUE(ActionExchanges().empty()) << "no request";
  }
  // A key with blanks, a number above 255 and octal numbers is read as eight numbers.
  const RunResult result =
      RunOne({"--nad-param", "0x10:Key= 0x1A7 - 066 -0x2B-0x3C-0x4D-0x5E-0x6F-0x70 ", "info_read", "--page-count", "1",
              TestFile("k.bin", "")});
  // The read's SET KEY, refused; then the close's.
  ASSERT_EQ(ActionExchanges().size(), 2u);
  EXPECT_EQ(ActionExchanges()[1].request, ActionExchanges()[0].request);
  // 0x1A7 keeps its low byte, 0xA7. 066 is octal (54). Blanks around numbers and dashes are
  // ignored.
  EXPECT_EQ(ActionExchanges()[0].request,
            (Bytes{0xBB, 0x02, 0xA7, 066, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F, 0x70}));
  EXPECT_EQ(result.code, -10) << "the device holds another key";
}

TEST_F(Flash32VornixTest, ParameterValuesRefusedWhenAssigned) {
  Add("K306.25A", 0x10);
  const struct {
    std::vector<std::string> args;
    const char* text;
  } cases[] = {
      {{"--nad-param", "0x10:CallProcProcessTime=5"}, "CallProcProcessTime"},
      {{"--device-param", "K306.25A_BCAST:FLASHCheckPolling=true"}, "FLASHCheckPolling"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("find");
    const RunResult result = RunOne(args);
    EXPECT_NE(result.code, 0) << result.out;
    EXPECT_NE(result.out.find(c.text), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("* Performing action 'find'"), std::string::npos) << result.out;
  }
  Clear();
  Add("W480.87A", 0x10);
  // Negative values and values above 2147483647 are refused. 2147483647 itself is accepted and
  // shown in the listing.
  for (const char* bad : {"-1", "2147483648", "0x80000000"}) {
    const RunResult result = RunOne({"--nad-param", std::string("0x10:CallProcProcessTime=") + bad, "find"});
    EXPECT_NE(result.code, 0) << bad;
    EXPECT_EQ(result.out.find("* Performing action 'find'"), std::string::npos) << result.out;
  }
  const RunResult result = RunOne({"--nad-param", "0x10:CallProcProcessTime=2147483647", "find"});
  EXPECT_EQ(result.code, 0) << result.out;
  EXPECT_NE(result.out.find("CallProcProcessTime='2147483647'"), std::string::npos);
}

// ---- Options (conf and get) ----------------------------------------------------------------------

std::string Hex(const Bytes& bytes) {
  // Each byte prints as ' 0xNN', so with ValueLine's '= ' a value reads '=  0x1f', with two
  // blanks.
  std::string text;
  for (const uint8_t b : bytes) text += Format(" 0x%02x", b);
  return text;
}
std::string ValueLine(const char* option, const Bytes& bytes) {
  return Format("\n  > Config option '%s' = ", option) + Hex(bytes) + "\n";
}
// Comma-separated bytes without blanks, the form the conf actions take, e.g. {0x34, 0x12} gives
// '0x34,0x12'.
std::string Values(const Bytes& bytes) {
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) text += Format(i ? ",0x%02x" : "0x%02x", bytes[i]);
  return text;
}

// Every writable field of each type written and read back: the device keeps what the type's masks
// leave, and a get returns the stored byte.
TEST_F(Flash32VornixTest, EveryOptionWrittenAndReadBack) {
  struct Field {
    const char* option;
    Bytes written, read;
  };
  // written is what conf sends; read is what get must show after the device applies its mask, e.g.
  // 0xFF becomes 0x1F for ACCESS_FLAGS and 0x0B becomes 0x03 for TIME_WINDOW.
  const Field common[] = {{"ACCESS_FLAGS", {0xFF}, {0x1F}},
                          {"TIME_WINDOW", {0x0B}, {0x03}},
                          {"EN_SOFT_RESET", {0x01}, {0x01}},
                          {"SERIAL", {0x78, 0x56, 0x34, 0x12}, {0x78, 0x56, 0x34, 0x12}},
                          {"KEY", {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
                          {"DEVICE_ADDRESS", {0x22}, {0x22}}};
  const struct {
    const char* type;
    std::vector<Field> extra;
  } types[] = {
      {"W480.87A", {{"LOCK", {0xFF}, {0x01}}}},
      {"W480.88A", {{"LOCK", {0x03}, {0x01}}}},
      {"K306.25A", {{"NAD", {0x33}, {0x33}}}},
      {"W491.32A",
       {{"LOCK", {0xFF}, {0x01}},
        {"SNPD_PRESELECTION_THRESHOLD", {0x34, 0x12}, {0x34, 0x12}},
        {"SNPD_SELECTION_THRESHOLD", {0x78, 0x56}, {0x78, 0x56}}}},
  };
  for (const auto& t : types) {
    SCOPED_TRACE(t.type);
    std::vector<Field> fields(std::begin(common), std::end(common));
    fields.insert(fields.end(), t.extra.begin(), t.extra.end());
    // fields[0] is ACCESS_FLAGS, which K306.25A masks to 0x0F instead.
    if (std::string(t.type) == "K306.25A") fields[0].read = {0x0F};
    for (const Field& f : fields) {
      SCOPED_TRACE(f.option);
      // Each field runs on a fresh device, so no earlier write shows up in its read.
      Clear();
      Add(t.type, 0x10);
      const std::string word = f.option;
      std::string lower;
      // Action names are the option names in lower case, e.g. ACCESS_FLAGS becomes
      // access_flags_conf and access_flags_get.
      for (const char ch : word) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      const RunResult result = RunOne({lower + "_conf", Values(f.written), lower + "_get"});
      EXPECT_EQ(result.code, 0) << result.out;
      EXPECT_NE(result.out.find(Format("\n  > Configuration option '%s' updated successfully.\n", f.option)),
                std::string::npos)
          << result.out;
      EXPECT_NE(result.out.find(ValueLine(f.option, f.read)), std::string::npos) << result.out;
      // Field writes: key, passwords, read-modify-write; the instance keeps its NAD.
      const std::vector<Exchange> sent = ActionExchanges();
      ASSERT_GE(sent.size(), 4u);
      EXPECT_EQ(sent[0].request, kSetKey);
      EXPECT_EQ(sent[1].request, std::string(t.type) == "W491.32A" ? kW49132APasswords : kFlashPasswords);
      for (const Exchange& e : sent) EXPECT_EQ(e.nad, 0x10);
    }
  }
}

// DEVICE_ADDRESS goes out as SET DEVICE ADDRESS; the device takes the NAD at its next power-on and
// the found device keeps its NAD for the rest of the run. A field write is a read-modify-write.
TEST_F(Flash32VornixTest, DeviceAddressAndAFieldWriteOnTheWire) {
  sim::V2Device& device = Add("W491.32A", 0x10);
  RunResult result = RunOne({"device_address_conf", "0x22", "device_address_get", "lock_conf", "1"});
  EXPECT_EQ(result.code, 0) << result.out;
  const std::vector<Exchange> sent = ActionExchanges();
  // block is the config record the device holds after the run. The final request (0x12 followed by
  // 0x09) must have carried it whole, and its byte 14 holds the 1 written by lock_conf.
  Bytes block = device.Config().config->bytes;
  ASSERT_EQ(sent.size(), 9u);
  // DEVICE_ADDRESS goes out as 0x18, and its get as 0x17 with no passwords. lock_conf reads the
  // record with 0x11 before writing it back with 0x12.
  EXPECT_EQ(RequestsOf(sent), (std::vector<Bytes>{kSetKey, kW49132APasswords, {0xBB, 0x18, 0x03, 0x22},
                                                  kSetKey, {0xBB, 0x17},
                                                  kSetKey, kW49132APasswords, {0xBB, 0x11}, Cat({0xBB, 0x12, 0x09}, block)}));
  EXPECT_EQ(block[14], 0x01);
  EXPECT_TRUE(IsOneWait(*sent[8].header_wait, 80000));
  for (const Exchange& e : sent) EXPECT_EQ(e.nad, 0x10);
  EXPECT_NE(result.out.find(ValueLine("DEVICE_ADDRESS", {0x22})), std::string::npos) << result.out;
  // The written NAD takes effect only after a power cycle, so 0x10 stays in use for the whole run.
  EXPECT_EQ(device.Nad(), 0x10);
  device.PowerOff();
  device.PowerOn();
  EXPECT_EQ(device.Nad(), 0x22);
}

TEST_F(Flash32VornixTest, ReadOnlyOptionsAreTheDevicesRecords) {
  const struct {
    const char* type;
    const char* option;
    uint8_t record;  // read sub-function of the simulated record
  } cases[] = {
      {"W480.87A", "BOOTLOADER_INFO", 0x01}, {"W480.87A", "STATIC_CONFIG", 0x10},
      {"W480.87A", "READ_EFFECTIVE_ACCESS_FLAGS", 0x15}, {"W480.87A", "GET_FUNCLET_BUFFER_INFO", 0x31},
      {"K306.25A", "BOOTLOADER_INFO", 0x01}, {"W491.32A", "STATIC_CONFIG", 0x10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.option);
    Clear();
    // The expected value is the simulator's own record, looked up by its read sub-function.
    const Bytes record = Add(c.type, 0x10).Config().records.at(c.record).bytes;
    std::string lower;
    for (const char ch : std::string(c.option)) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const RunResult result = RunOne({lower + "_get"});
    EXPECT_EQ(result.code, 0) << result.out;
    EXPECT_NE(result.out.find(ValueLine(c.option, record)), std::string::npos) << result.out;
  }
}

TEST_F(Flash32VornixTest, CallProcWaitsTheProcessTime) {
  Add("W480.87A", 0x10);
  RunResult result = RunOne({"call_proc_16bit_conf", "0x00,0x10"});
  EXPECT_EQ(result.code, 0) << result.out;
  std::vector<Exchange> sent = ActionExchanges();
  // 0xC1 carries a 16-bit little-endian address, 0x00 0x10 giving 0x1000; 0xC2 below carries a
  // 32-bit one, giving 0x12345678. Each wait equals CallProcProcessTime, which defaults to 1000000
  // us.
  EXPECT_EQ(RequestsOf(sent), (std::vector<Bytes>{kSetKey, {0xBB, 0x30, 0xC1, 0x00, 0x10}}));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(IsOneWait(*sent[1].header_wait, 1000000));
  EXPECT_EQ(Sim(0x10).GetCalls().procedure_address, 0x1000u);

  result = RunOne({"--nad-param", "0x10:CallProcProcessTime=1500000", "call_proc_32bit_conf", "0x78,0x56,0x34,0x12"});
  EXPECT_EQ(result.code, 0) << result.out;
  sent = ActionExchanges();
  EXPECT_EQ(RequestsOf(sent), (std::vector<Bytes>{kSetKey, {0xBB, 0x30, 0xC2, 0x78, 0x56, 0x34, 0x12}}));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(IsOneWait(*sent[1].header_wait, 1500000));
  EXPECT_EQ(Sim(0x10).GetCalls().procedure_address, 0x12345678u);

  // A procedure that runs longer than the host waits: no answer, the write fails.
  result = RunOne({"--nad-param", "0x10:CallProcProcessTime=100000", "call_proc_16bit_conf", "0x00,0x20"});
  EXPECT_EQ(result.code, -12) << result.out;
  EXPECT_NE(result.out.find("ERROR: Error occured while performing configuration option write 'CALL_PROC_16BIT'. "
                            "Status 4.\n"),
            std::string::npos)
      << result.out;
}

TEST_F(Flash32VornixTest, CommandOptions) {
  sim::V2Device& device = Add("W480.87A", 0x10);
  // SET_CURRENT_SPEED is read at the new rate; this device answers there.
  device.MutableConfig().answer_speed_change_at_old_rate = false;
  RunResult result = RunOne({"set_current_speed_conf", "0x00,0x96,0x00", "info_read", "--page-count", "1",
                             TestFile("speed.bin", "")});
  EXPECT_EQ(result.code, 0) << result.out;
  std::vector<Exchange> sent = ActionExchanges();
  ASSERT_GE(sent.size(), 4u);
  // sent[0] is SET KEY. The 0x03 request carries 0x00 and then the three conf bytes, 0x009600 =
  // 38400 little-endian, the rate the next read uses.
  EXPECT_EQ(sent[1].request, (Bytes{0xBB, 0x03, 0x00, 0x00, 0x96, 0x00}));
  EXPECT_EQ(sent[2].bit_rate, 38400u) << "the read after the switch";
  EXPECT_EQ(device.BitRate(), 38400u);

  Clear();
  Add("W480.87A", 0x10);
  result = RunOne({"set_key_conf", "0x5A,0x3C,0x96,0xE1,0x7B,0x2D,0xC4,0x8F", "set_mem_passwords_conf",
                   "0x03,0x31,0xA7,0x5C,0x82,0xE4,0x19"});
  EXPECT_EQ(result.code, 0) << result.out;
  sent = ActionExchanges();
  // set_key_conf sends SET KEY with the eight given bytes. The password action then sends SET KEY
  // with the default key, followed by the FLASH password request.
  EXPECT_EQ(RequestsOf(sent), (std::vector<Bytes>{Cat({0xBB, 0x02}, {0x5A, 0x3C, 0x96, 0xE1, 0x7B, 0x2D, 0xC4, 0x8F}),
                                                  kSetKey, kFlashPasswords}));
}

TEST_F(Flash32VornixTest, WrongRecordTagsAndLengthsFailTheGet) {
  const struct {
    // tag, when set, replaces the record's tag, and delta changes the record's length. Every case
    // must fail the get with −11 and print no value.
    std::optional<uint8_t> tag;
    int delta;
    const char* option;
    const char* report;
  } cases[] = {
      {10, 0, "config", "Reading conf has failed."},
      {std::nullopt, -2, "access_flags", "Reading conf has failed."},
      {std::nullopt, 1, "static_config", "Reading static config has failed."},
      {2, 0, "device_address", "Reading device address has failed."},
      {std::nullopt, 1, "get_funclet_buffer_info", "Getting funclet buffer info has failed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    Clear();
    Add("W480.87A", 0x10).InjectRecordFault(c.tag, c.delta);
    // A forced type reads no record in the scan, so the fault meets the get.
    const RunResult result = RunOne({"--force-dev-type", "W480.87A", "--nad", "0x10", c.option + std::string("_get")});
    EXPECT_EQ(result.code, -11) << result.out;
    EXPECT_NE(result.out.find(c.report), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("\n  > Config option '"), std::string::npos) << "no value printed";
  }
}

}  // namespace
