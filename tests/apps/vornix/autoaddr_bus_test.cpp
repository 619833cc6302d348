// The autoaddr action of Vornix from argv to exit code on the simulated bus: the warnings it
// prints, the position-detection frames the backend of the enter method sends, the NADs the
// simulated K474.50A devices take, and its failures.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bootloader/core/product_map.h"
#include "bootloader/devices/registry.h"
#include "sim/device_factory.h"
#include "sim/v1_device.h"
#include "sim/v2_device.h"
#include "tests/apps/vornix/vornix_bus_fixture.h"

namespace {

using vornix_test::Bytes;
using vornix_test::RunResult;

constexpr const char kPort[] = "sim:autoaddr";
constexpr uint8_t kSnpdSid = 0xB5;

// The console text of the autoaddr action behind its heading, up to the close.
std::string AutoAddrText(const RunResult& result) {
  const std::string heading = "\n\n* Performing action 'autoaddr' ...\n";
  const size_t start = result.out.find(heading);
  const size_t end = result.out.find("\n\n* Closing ...", start);
  if (start == std::string::npos || end == std::string::npos) return "<no autoaddr>" + result.out;
  return result.out.substr(start + heading.size(), end - start - heading.size());
}

class AutoAddrBusTest : public vornix_test::VornixBusFixture {
 protected:
  AutoAddrBusTest() : VornixBusFixture(kPort) {
    ZORRegisterBuiltInDeviceTypes();
    CreateDefaultProductMap();
  }

  // A K474.50A at `nad`, `position` places from the master.
  sim::V2Device& AddDevice(uint8_t nad, int position) {
    devices_.push_back(sim::MakeV2Device("K474.50A", nad, 0x00C0FFEEu + static_cast<uint32_t>(position)));
    devices_.back()->SetBusPosition(position);
    v2_.Attach(devices_.back().get());
    return *devices_.back();
  }

  RunResult Run(const std::string& enter_method, std::vector<std::string> args) {
    args.insert(args.begin(), {"--enter-method", enter_method, "--low-speed"});
    return VornixBus::Run(std::move(args));
  }

  // The data bytes of the master requests, in bus order.
  std::vector<Bytes> RequestData() const {
    std::vector<Bytes> requests;
    for (const sim::BusFrame& frame : Requests()) {
      if (frame.bytes.size() >= 10) requests.emplace_back(frame.bytes.begin() + 2, frame.bytes.begin() + 10);
    }
    return requests;
  }
  // The position-detection frames (SID and wildcard supplier), in bus order.
  std::vector<Bytes> SnpdFrames(uint8_t sid = kSnpdSid) const {
    std::vector<Bytes> frames;
    for (const Bytes& request : RequestData()) {
      const bool snpd = request[1] == 0x06 && request[2] == sid && request[3] == 0xFF && request[4] == 0x7F;
      if (snpd) frames.push_back(request);
    }
    return frames;
  }

  std::vector<std::unique_ptr<sim::V2Device>> devices_;
  std::vector<std::unique_ptr<sim::V1Device>> v1_devices_;
};

// SNPD frame of a step: [0x7F, 0x06, SID, 0xFF, 0x7F, step, method ID, NAD].
Bytes Snpd(uint8_t step, uint8_t nad, uint8_t sid = kSnpdSid, uint8_t method = 0x02, uint8_t to = 0x7F) {
  return {to, 0x06, sid, 0xFF, 0x7F, step, method, nad};
}

// The frames of one position-detection run over [first, last]: open, prepare, one offer per NAD,
// store, close. The first generation stores after each offer, addressed to the NAD just offered.
std::vector<Bytes> SnpdRun(uint8_t first, uint8_t last, bool first_generation, uint8_t sid = kSnpdSid,
                           uint8_t method = 0x02) {
  std::vector<Bytes> frames = {Snpd(0, 0, sid, method), Snpd(1, 0, sid, method)};
  for (unsigned nad = first; nad <= last; ++nad) {
    frames.push_back(Snpd(2, static_cast<uint8_t>(nad), sid, method));
    if (first_generation) frames.push_back(Snpd(3, 0, sid, method, static_cast<uint8_t>(nad)));
  }
  if (!first_generation) frames.push_back(Snpd(3, 0, sid, method));
  frames.push_back(Snpd(4, 0, sid, method));
  return frames;
}

constexpr const char kDefaultKeyWarning[] = "\n  > WARNING: The default Key ******** is used.\n";
constexpr const char kDefaultIds[] =
    "\n  > WARNING: The default SID 0xb5 is used.\n\n  > WARNING: The default method ID 0x02 is used.\n";

// The warnings in their order, the backend the enter method picks (V2 sends the key first, to the
// broadcast NAD without an answer; the first generation sends none), the range, SID and method ID
// on the wire. Nothing on the bus answers.
TEST_F(AutoAddrBusTest, WarningsAndTheSequenceOfEachBackend) {
  const Bytes default_key = {0x5A, 0x3C, 0x96, 0xE1, 0x7B, 0x2D, 0xC4, 0x8F};
  const std::string ini = vornix_test::TestFile("Vornix.ini", "[Global]\nAASID=0xB7\nAAMethodID=5\n");
  const struct {
    const char* name;
    const char* method;
    std::vector<std::string> args;
    std::string warnings;
    Bytes key;  // empty: no SET KEY
    std::vector<Bytes> snpd;
    const char* range;
  } cases[] = {
      {"V2 defaults", "V2", {"autoaddr"}, std::string(kDefaultKeyWarning) + kDefaultIds, default_key,
       SnpdRun(1, 125, false), "0x01 ... 0x7d"},
      {"V1 defaults", "V1", {"autoaddr", "--nad-range", "0x10,0x11"}, kDefaultIds, {},
       SnpdRun(0x10, 0x11, true), "0x10 ... 0x11"},
      {"V1.1 with a key", "V1.1", {"autoaddr", "--nad-range", "5,5", "--key", "1-2-3-4-5-6-7-8"},
       std::string("\n  > WARNING: Option --key only works in BackendV2. Please use appropriate entry method.\n") +
           kDefaultIds,
       {}, SnpdRun(5, 5, true), "0x05 ... 0x05"},
      {"V2 with everything given", "V2",
       {"autoaddr", "--nad-range", "0,0", "--key", "0x1FF-2-3-4-5-6-7-010", "--aa-sid", "0xB6", "--aa-method-id", "3"},
       "\n  > WARNING: The SID 0xb6 is used.\n\n  > WARNING: The method ID 0x03 is used.\n",
       {0xFF, 2, 3, 4, 5, 6, 7, 8}, SnpdRun(0, 0, false, 0xB6, 0x03), "0x00 ... 0x00"},
      {"V1_SINGLE, range of the global options", "V1_SINGLE", {"--nad-range", "0x20,0x21", "autoaddr"}, kDefaultIds,
       {}, SnpdRun(0x20, 0x21, true), "0x20 ... 0x21"},
      {"V2, SID and method ID of the .ini file", "V2", {"--ini-file", ini, "autoaddr", "--nad-range", "3,3"},
       std::string(kDefaultKeyWarning) +
           "\n  > WARNING: The default SID 0xb7 is used.\n\n  > WARNING: The default method ID 0x05 is used.\n",
       default_key, SnpdRun(3, 3, false, 0xB7, 0x05), "0x03 ... 0x03"},
      {"V1.1_REENT with a key", "V1.1_REENT", {"autoaddr", "--nad-range", "1,1", "--key", "1-2-3-4-5-6-7-8"},
       std::string("\n  > WARNING: Option --key only works in BackendV2. Please use appropriate entry method.\n") +
           kDefaultIds,
       {}, SnpdRun(1, 1, true), "0x01 ... 0x01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult result = Run(c.method, c.args);
    EXPECT_EQ(AutoAddrText(result), c.warnings + "\n\n\n  > Auto adressing sequence (NAD: " + c.range +
                                        ") successfully performed.\n");
    EXPECT_EQ(result.code, 0);
    const uint8_t sid = c.snpd.front()[2];
    EXPECT_EQ(SnpdFrames(sid), c.snpd);
    std::vector<Bytes> set_keys;
    const std::vector<Bytes> requests = RequestData();
    for (size_t i = 0; i + 1 < requests.size(); ++i) {
      // SET KEY without response to 0x7F: first frame [0x7F, 0x10, 10, 0xBB, 0x82, k0..k2], then
      // [0x7F, 0x21, k3..k7, 0xFF].
      if (requests[i][0] == 0x7F && requests[i][1] == 0x10 && requests[i][3] == 0xBB && requests[i][4] == 0x82) {
        Bytes key(requests[i].begin() + 5, requests[i].end());
        key.insert(key.end(), requests[i + 1].begin() + 2, requests[i + 1].begin() + 7);
        set_keys.push_back(key);
      }
    }
    EXPECT_EQ(set_keys, c.key.empty() ? std::vector<Bytes>{} : std::vector<Bytes>{c.key});
  }
}

// Three K474.50A in bootloader mode at 0x20..0x22 take the NADs of the range by bus position: the
// device farthest from the master takes the first. They answer at their new NADs at once.
TEST_F(AutoAddrBusTest, ThreeDevicesTakeTheRangeInBusOrder) {
  sim::V2Device& near = AddDevice(0x20, 1);
  sim::V2Device& middle = AddDevice(0x21, 2);
  sim::V2Device& far = AddDevice(0x22, 3);
  const RunResult result =
      Run("V2", {"--find-all", "--nad-range", "0x20,0x22", "autoaddr", "--nad-range", "0x10,0x12"});
  // The three and their broadcast partner.
  EXPECT_NE(result.out.find("\n  > Found 4 devices.\n"), std::string::npos) << result.out;
  EXPECT_EQ(AutoAddrText(result),
            std::string(kDefaultKeyWarning) + kDefaultIds +
                "\n\n\n  > Auto adressing sequence (NAD: 0x10 ... 0x12) successfully performed.\n");
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(far.Nad(), 0x10);
  EXPECT_EQ(middle.Nad(), 0x11);
  EXPECT_EQ(near.Nad(), 0x12);
  EXPECT_EQ(SnpdFrames(), SnpdRun(0x10, 0x12, false));
  // The next run finds each device at its new NAD.
  const RunResult again = Run("V2", {"--find-all", "--nad-range", "0x10,0x12", "nop"});
  EXPECT_NE(again.out.find("\n  > Found 4 devices.\n"), std::string::npos) << again.out;
  for (const char* listing : {"0x10 (ZOR: Yes)\n\n    - ID: 0x1b64:0x0474:0x50, Serial: 0x00c0fff1\n",
                              "0x11 (ZOR: Yes)\n\n    - ID: 0x1b64:0x0474:0x50, Serial: 0x00c0fff0\n",
                              "0x12 (ZOR: Yes)\n\n    - ID: 0x1b64:0x0474:0x50, Serial: 0x00c0ffef\n"}) {
    EXPECT_NE(again.out.find(std::string("\n  > Device NAD: ") + listing), std::string::npos) << listing;
  }
  EXPECT_EQ(again.code, 0);
}

// Under a V1.1 enter method the V1.1 backend addresses V1.1 devices (type 475.28) the same way.
TEST_F(AutoAddrBusTest, V11DevicesTakeTheRangeInBusOrder) {
  std::vector<std::unique_ptr<sim::V1Device>>& devices = v1_devices_;
  for (int position = 1; position <= 2; ++position) {
    sim::V1DeviceConfig config;
    config.protocol = sim::V1Protocol::kV1_1;
    config.identification = {.supplier_id = 0x1B64, .function_id = 0x0475, .variant = 0x28,
                             .serial = 0x47528000u + static_cast<uint32_t>(position)};
    config.nad = static_cast<uint8_t>(0x1F + position);
    config.dividers = {{0x0034, 19200}, {0x0011, 57600}};
    devices.push_back(std::make_unique<sim::V1Device>(config));
    devices.back()->SetBusPosition(position);
    v1_.Attach(devices.back().get());
  }
  const RunResult result =
      Run("V1.1", {"--find-all", "--nad-range", "0x20,0x21", "autoaddr", "--nad-range", "0x30,0x31"});
  EXPECT_NE(result.out.find("\n  > Device NAD: 0x21 (ZOR: Yes)\n"), std::string::npos) << result.out;
  EXPECT_EQ(AutoAddrText(result),
            std::string(kDefaultIds) +
                "\n\n\n  > Auto adressing sequence (NAD: 0x30 ... 0x31) successfully performed.\n");
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(devices[1]->Nad(), 0x30);
  EXPECT_EQ(devices[0]->Nad(), 0x31);
  EXPECT_EQ(SnpdFrames(), SnpdRun(0x30, 0x31, true));
}

// An end below the start: the interface refuses the range before any position-detection frame,
// and the action reports the final state. The process sees -13 as exit status 243.
TEST_F(AutoAddrBusTest, ARangeThatEndsBelowItsStartFails) {
  const sim::V2Device& device = AddDevice(0x20, 1);
  const RunResult result = Run("V2", {"--nad", "0x20", "autoaddr", "--nad-range", "10,5"});
  EXPECT_EQ(AutoAddrText(result), std::string(kDefaultKeyWarning) + kDefaultIds +
                                      "\nERROR ZORIF#3: 'End NAD may not be less than start NAD.'\n\n"
                                      "ERROR: Error occured while performing auto adressing. Status 4.\n");
  EXPECT_EQ(result.code, -13);
  EXPECT_EQ(static_cast<uint8_t>(result.code), 243);
  EXPECT_EQ(SnpdFrames(), std::vector<Bytes>{});
  EXPECT_EQ(device.Nad(), 0x20);
}

// After autoaddr the interface knows no device: a device action behind it in the same list finds
// none at its NAD and sends nothing.
TEST_F(AutoAddrBusTest, ADeviceActionAfterAutoAddrFindsNoDevice) {
  const sim::V2Device& device = AddDevice(0x20, 1);
  const RunResult result = Run("V2", {"--nad", "0x20", "autoaddr", "--nad-range", "0x20,0x20", "flash_bulk_erase"});
  EXPECT_NE(result.out.find("\n  > Auto adressing sequence (NAD: 0x20 ... 0x20) successfully performed.\n"
                            "\n\n* Performing action 'bulk_erase' on 'flash' ...\n"
                            "ERROR: No device found at NAD 0x20.\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.code, -7);
  EXPECT_EQ(device.Nad(), 0x20);
  EXPECT_EQ(V2Requests(0x23), 0) << "no ERASE";
}

}  // namespace
