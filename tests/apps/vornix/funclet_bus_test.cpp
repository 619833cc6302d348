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
#include "tests/apps/vornix/vornix_bus_fixture.h"

namespace {

using vornix_test::Bytes;
using vornix_test::HexFile;
using vornix_test::Pattern;
using vornix_test::ReadFile;
using vornix_test::RunResult;
using vornix_test::TestFile;

constexpr const char kPort[] = "sim:funclet";
constexpr uint8_t kNad = 0x10;
constexpr uint32_t kSerial = 0x00C0FFEE;
const char* const kTypes[] = {"W467.19A", "W467.19C", "467.19"};

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
[[maybe_unused]] Bytes Le16(uint32_t value) { return Bytes{uint8_t(value), uint8_t(value >> 8)}; }

const Bytes kSetKey = Cat({0xBB, 0x02}, Bytes(kZORDefaultDeviceKey.begin(), kZORDefaultDeviceKey.end()));
const Bytes kBroadcastSetKey = Cat({0xBB, 0x82}, Bytes(kZORDefaultDeviceKey.begin(), kZORDefaultDeviceKey.end()));
const Bytes kFlashPasswords = Cat({0xBB, 0x04, 0x02}, Bytes(kZORMemPasswordsFlash.begin(), kZORMemPasswordsFlash.end()));
const Bytes kInfoPasswords = Cat({0xBB, 0x04, 0x02}, Bytes(kZORMemPasswordsInfo.begin(), kZORMemPasswordsInfo.end()));

// The W types have no built-in product-map entry: an .ini entry maps the chip's identification.
std::string IniFor(const std::string& type) {
  return "[Global]\n[ProductMap]\n0x1B64,0x467,0x19=" + type + "\n";
}

// One request PDU as it went over the bus, with the time from its last frame to the next header.
struct Exchange {
  uint8_t nad = 0;
  Bytes request;
  uint32_t bit_rate = 0;
  std::optional<uint64_t> header_wait = {};
  std::optional<uint64_t> next_wait = {};  // to the next request's first frame
};

// A wait of w microseconds as the backend keeps it: at least w, and a header never before 10 ms; the
// run sleeps whole milliseconds plus one.
[[maybe_unused]] testing::AssertionResult IsWait(std::optional<uint64_t> measured, uint64_t wait_us) {
  if (!measured) return testing::AssertionFailure() << "no header after the request";
  const uint64_t wait = std::max<uint64_t>(wait_us, 10000);
  const uint64_t latest = (wait / 1000 + 2) * 1000;
  if (*measured >= wait && *measured < latest) return testing::AssertionSuccess();
  return testing::AssertionFailure() << *measured << " us is not one wait of " << wait_us << " us";
}

[[maybe_unused]] std::string CheckLine(const Bytes& data) {
  CIntegrityCheck* check = CreateIntegrityCheck(kIntegrityCheckCCITTCRC16);
  check->Reset();
  check->Update(data.data(), static_cast<uint32_t>(data.size()));
  check->Finish();
  const std::string text = "\n  > Data block check " + CheckValueToString(*check) + ".\n";
  DeleteIntegrityCheck(check);
  return text;
}

class FuncletVornixBus : public vornix_test::VornixBus {
 protected:
  FuncletVornixBus() : VornixBus(kPort) {
    ZORRegisterBuiltInDeviceTypes();
    CreateDefaultProductMap();
  }

  sim::V2Device& Add(const std::string& type, uint8_t nad, int position = 1) {
    devices_.push_back(sim::MakeV2Device(type, nad, kSerial + nad - kNad));
    EXPECT_NE(devices_.back(), nullptr) << type;
    devices_.back()->SetBusPosition(position);
    v2_.Attach(devices_.back().get());
    return *devices_.back();
  }
  sim::V2Device& Device(size_t index = 0) { return *devices_.at(index); }

  // Vornix with the V2 enter method; the W types through an .ini product-map entry.
  RunResult RunAs(const std::string& type, std::vector<std::string> args) {
    std::vector<std::string> head = {"--enter-method", "V2"};
    if (type != "467.19") {
      head.push_back("--ini-file");
      head.push_back(TestFile("Vornix.ini", IniFor(type)));
    }
    args.insert(args.begin(), head.begin(), head.end());
    return Run(std::move(args));
  }

  // Every request of the last run, read by the simulator's decoder.
  std::vector<Exchange> Exchanges() const {
    std::vector<Exchange> exchanges;
    sim::TpReceiver receiver;
    std::optional<uint64_t> last_end;
    for (const sim::BusFrame& frame : bus_.Frames()) {
      const uint64_t end = frame.start_us + sim::BitTimeUs(frame.bit_rate, 14 + 10 * frame.bytes.size());
      if (frame.pid == sim::ProtectedId(kLINSlaveResponseId)) {
        if (!exchanges.empty() && last_end && !exchanges.back().header_wait)
          exchanges.back().header_wait = frame.start_us - *last_end;
        continue;
      }
      if (frame.pid != sim::ProtectedId(kLINMasterRequestId) || frame.bytes.size() < 10) continue;
      if (!receiver.InProgress() && !exchanges.empty() && last_end && !exchanges.back().next_wait)
        exchanges.back().next_wait = frame.start_us - *last_end;
      if (receiver.Take(std::span<const uint8_t>(frame.bytes).subspan(2, 8)) == sim::TpReceiver::Result::kComplete) {
        exchanges.push_back({.nad = receiver.Nad(), .request = receiver.Payload(), .bit_rate = frame.bit_rate});
        last_end = end;
      }
    }
    return exchanges;
  }
  // The bootloader requests of the actions: after the high-speed switch (or the enter's last
  // request) and before the close's SET KEY and EXIT.
  std::vector<Exchange> ActionExchanges() const {
    std::vector<Exchange> all = Exchanges();
    size_t first = 0;
    for (size_t i = 0; i < all.size(); ++i) {
      const Bytes& r = all[i].request;
      if (r.size() >= 2 && r[0] == 0xBB && (r[1] == 0x03 || r[1] == 0x80)) first = i + 1;
      if (r.size() >= 2 && r[0] == 0xB2) first = i + 1;
    }
    size_t last = all.size();
    while (last > first && !(all[last - 1].request.size() >= 2 && all[last - 1].request[1] == 0x02)) --last;
    if (last > first) --last;  // the close's SET KEY
    return std::vector<Exchange>(all.begin() + static_cast<long>(first), all.begin() + static_cast<long>(last));
  }
  static std::vector<Bytes> RequestsOf(const std::vector<Exchange>& exchanges) {
    std::vector<Bytes> requests;
    for (const Exchange& e : exchanges) requests.push_back(e.request);
    return requests;
  }

  // The console text of each action after its heading's selected-device line (or after the heading).
  static std::vector<std::string> ActionTexts(const RunResult& result) {
    std::vector<std::string> texts;
    const std::string heading = "\n\n* Performing action '";
    size_t at = result.out.find(heading);
    while (at != std::string::npos) {
      size_t next = result.out.find(heading, at + 1);
      const size_t close = result.out.find("\n\n* Closing ...", at);
      const size_t end = std::min(next, close);
      std::string text = result.out.substr(at, end == std::string::npos ? std::string::npos : end - at);
      const size_t selected = text.find("\n  > Selected device '");
      if (selected != std::string::npos) text = text.substr(text.find('\n', selected + 1) + 1);
      texts.push_back(text);
      at = next;
    }
    return texts;
  }

  std::vector<std::unique_ptr<sim::V2Device>> devices_;
};

class FuncletVornixTest : public testing::Test, public FuncletVornixBus {};

class FuncletTypeTest : public testing::TestWithParam<const char*>, public FuncletVornixBus {
 protected:
  std::string Type() const { return GetParam(); }
  bool K() const { return Type() == "467.19"; }
  uint8_t EepromFill() const { return K() ? 0x00 : 0xFF; }
  uint32_t RamSize() const { return Type() == "W467.19A" ? 0x500 : 0x800; }
  uint32_t RamAddress() const { return Type() == "W467.19A" ? 0x0B00 : 0x0800; }
};

[[maybe_unused]] std::string TypeName(const testing::TestParamInfo<const char*>& param) {
  std::string name;
  for (const char* c = param.param; *c != '\0'; ++c)
    if (*c != '.') name += *c;
  return name;
}

// ---- find --------------------------------------------------------------------------------------

struct SectionRow {
  const char* name;
  const char* type;
  uint32_t size;
  uint32_t cpu_address;
  uint32_t pages;       // read and write
  uint32_t page_size;
  uint32_t erase_pages;  // 0: not erasable
  uint32_t erase_size;
};

struct OptionRow {
  const char* name;
  const char* type;
  int size;
  const char* access;
};

struct ParameterRow {
  const char* name;
  const char* value;
  const char* description;
};

const char kPolling[] = "Poll for bootloader response after prolonged write actions (Faster, but less LIN conform).";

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
const ParameterRow kBroadcastParameters[] = {
    {"EEPROMNoCheck", "false", "Disables checks after EEPROM programming actions."},
    {"FLASHNoCheck", "false", "Disables checks after FLASH programming actions."},
    {"FLASHINFONoCheck", "false", "Disables checks after FLASH INFO programming actions."},
    {"FLATNoCheck", "false", "Disables checks after FLAT programming actions."},
    {"RAMNoCheck", "false", "Disables checks after RAM programming actions."},
    {"Key", "********", "Key"},
};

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
const OptionRow kBroadcastOptions[] = {{"SET_MEM_PASSWORDS", "SET_MEM_PASSWORDS_F02", 7, "-W"}};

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

std::string Pages(const char* verb, uint32_t count, uint32_t size) {
  char line[96];
  std::snprintf(line, sizeof(line), "           %s in %u page%s of %u byte%s\n", verb, count, count > 1 ? "s" : "", size,
                size > 1 ? "s" : "");
  return line;
}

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
    std::snprintf(line, sizeof(line), "\n      #%zu: %sName: '%s', Type: %s, Size: %d byte%s, Access: %s\n", i,
                  i < 10 ? " " : "", o.name, o.type, o.size, o.size == 1 ? "" : "s", o.access);
    text += line;
  }
  return text;
}

// How the device is made known: the built-in product map (467.19 only), an .ini entry, a forced type.
struct FindCase {
  const char* type;
  bool forced;
};

class FuncletFindTest : public testing::TestWithParam<FindCase>, public FuncletVornixBus {};

TEST_P(FuncletFindTest, ListsTheTypeAndItsBroadcastPartnerAsTheirTables) {
  const FindCase c = GetParam();
  const std::string type = c.type;
  Add(type, kNad);
  std::vector<std::string> args = {"--nad", "0x10", "--low-speed", "--force-bcast-dev"};
  if (c.forced) args.insert(args.end(), {"--force-dev-type", type});
  args.push_back("find");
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
  const size_t start = result.out.find("\n\n* Performing action 'find'");
  ASSERT_NE(start, std::string::npos) << result.out;
  EXPECT_EQ(result.out.substr(start, result.out.find("\n\n* Closing ...\n") + 16 - start), expected);
  EXPECT_EQ(result.code, 0);
}

INSTANTIATE_TEST_SUITE_P(Funclet, FuncletFindTest,
                         testing::Values(FindCase{"467.19", false}, FindCase{"W467.19A", false},
                                         FindCase{"W467.19C", false}, FindCase{"W467.19A", true},
                                         FindCase{"W467.19C", true}),
                         [](const testing::TestParamInfo<FindCase>& param) {
                           std::string name;
                           for (const char* c = param.param.type; *c != '\0'; ++c)
                             if (*c != '.') name += *c;
                           return name + (param.param.forced ? "Forced" : "Mapped");
                         });

// Without an .ini entry the chip is found as 467.19, the built-in product map's type.
TEST_F(FuncletVornixTest, TheBuiltInMapFindsTheChipAs46719) {
  Add("W467.19A", kNad);
  const RunResult result = VornixBus::Run({"--enter-method", "V2", "--nad", "0x10", "--low-speed", "nop"});
  EXPECT_NE(result.out.find("\n    - ID: 0x1b64:0x0467:0x19, Serial: 0x00c0ffee\n\n    - Device type: 467.19\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.code, 0);
}

}  // namespace
