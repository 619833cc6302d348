// Vornix on several K474.50A or K474.51A at once through their broadcast partner at NAD 0x7F, from
// argv to exit code on the simulated bus: the real TRB transport, V2 backend, bootloader interface
// and broadcast behaviour against simulated devices built from the registered descriptions. Exact
// console text, exit codes, every device's memory afterwards and the requests on the bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bootloader/core/device_constants.h"
#include "bootloader/core/device_registry.h"
#include "bootloader/core/product_map.h"
#include "bootloader/devices/registry.h"
#include "foundation/integrity_check.h"
#include "lin/tp/lin_tp.h"
#include "sim/device_factory.h"
#include "sim/lin_frame.h"
#include "sim/tp_frames.h"
#include "sim/v2_device.h"
#include "tests/apps/vornix/vornix_bus_fixture.h"
#include "tests/apps/vornix/vornix_test_support.h"

namespace {

using vornix_test::HexFile;
using vornix_test::Pattern;
using vornix_test::RunResult;
using vornix_test::TestFile;
using Bytes = std::vector<uint8_t>;

// kPort names the simulated port handed to VornixBus. kFlash, kInfo and kRAM are the section ID
// bytes that Range puts in a request and that the memory helpers take. kAll is the partner NAD
// that every --nad 0x7f run selects.
constexpr const char kPort[] = "sim:broadcast";
constexpr uint8_t kFlash = 0x00;
constexpr uint8_t kInfo = 0x01;
constexpr uint8_t kRAM = 0x80;
constexpr uint8_t kAll = 0x7F;

// A request on the bus: the NAD of its first frame and the PDU, read by the simulator's decoder.
struct Sent {
  uint8_t nad;
  Bytes pdu;
  // The defaulted comparison matches nad and every PDU byte, which std::find and the vector
  // EXPECT_EQs below rely on.
  bool operator==(const Sent&) const = default;
};
// Prints the NAD and at most the first eight PDU bytes in hex, adding " ..." when the PDU is
// longer, then sets the stream back to decimal, so gtest failure messages stay short.
std::ostream& operator<<(std::ostream& out, const Sent& sent) {
  out << "{0x" << std::hex << int{sent.nad} << ":";
  for (size_t i = 0; i < sent.pdu.size() && i < 8; ++i) out << " " << int{sent.pdu[i]};
  return out << (sent.pdu.size() > 8 ? " ..." : "") << std::dec << "}";
}

// Each test runs once per device type named by the parameter. The VornixBus base supplies v2_,
// bus_, Requests and Run, and devices_ keeps the simulated devices for the whole test.
class BroadcastBusTest : public testing::TestWithParam<const char*>, public vornix_test::VornixBus {
 protected:
  // Registers the built-in device types and the default product map before any device is placed or
  // Vornix is run.
  BroadcastBusTest() : VornixBus(kPort) {
    ZORRegisterBuiltInDeviceTypes();
    CreateDefaultProductMap();
  }

  std::string Type() const { return GetParam(); }

  // A device of the type at its NAD, its flash and INFO holding data.
  sim::V2Device& Place(uint8_t nad) {
    // Replaces any device already at this NAD; the third argument differs per NAD, 0x00C0FF10 for
    // NAD 0x10.
    devices_[nad] = sim::MakeV2Device(Type(), nad, 0x00C0FF00u + nad);
    sim::V2Device& device = *devices_[nad];
    // The position is the map size after insertion, so it follows placement order, not NAD order:
    // placing 0x20, 0x10 and 0x30 gives them positions 1, 2 and 3. Placing a NAD twice leaves the
    // size unchanged, so the position is reused.
    device.SetBusPosition(static_cast<int>(devices_.size()));
    // Both sections start with Pattern data, so a later erase to 0xFF or a write shows in Memory.
    EXPECT_TRUE(device.PokeMemory(kFlash, 0, Pattern(2048, 1)));
    EXPECT_TRUE(device.PokeMemory(kInfo, 0, Pattern(1024, 2)));
    v2_.Attach(&device);
    return device;
  }
  // Every device between 0x0E and 0x32.
  RunResult RunAll(std::vector<std::string> args) {
    // The prefix enters by method V2 and scans 0x0E to 0x32, which holds every placed NAD and
    // leaves out 0x7F, so the partner is listed without any simulated device at 0x7F.
    args.insert(args.begin(), {"--enter-method", "V2", "--find-all", "--nad-range", "0x0E,0x32"});
    return VornixBus::Run(std::move(args));
  }
  template <class Change>
  void OnDevice(uint8_t nad, Change change) {
    // The change is made only while the lock v2_ returns is held; devices_.at throws
    // std::out_of_range for a NAD never placed.
    auto lock = v2_.Lock();
    change(*devices_.at(nad));
  }
  Bytes Memory(uint8_t nad, uint8_t section, uint64_t offset, size_t size) const {
    // Reads straight from the simulated device; .at throws for an unplaced NAD.
    return devices_.at(nad)->PeekMemory(section, offset, size);
  }

  std::vector<Sent> Sents() const {
    // Rebuilds whole requests from the master frames. One TpReceiver collects frames until it
    // reports a complete PDU, which is recorded, and then the receiver is reset for the next one.
    std::vector<Sent> sent;
    sim::TpReceiver receiver;
    for (const sim::BusFrame& frame : Requests()) {
      // Frames shorter than ten bytes are skipped before the copy, which reads kLINFrameSize bytes
      // starting at byte 2.
      if (frame.bytes.size() < 10) continue;
      LINTpFrame data;
      std::copy_n(frame.bytes.begin() + 2, kLINFrameSize, data.begin());
      if (receiver.Take(data) == sim::TpReceiver::Result::kComplete) {
        // The NAD recorded is byte 0 of the frame that completed the PDU.
        sent.push_back({data[0], receiver.Payload()});
        receiver.Reset();
      }
    }
    return sent;
  }
  // The NADs that got a request of the sub-function, in order.
  std::vector<uint8_t> NadsOf(uint8_t sub_function) const {
    // Only PDUs that start with 0xBB and carry at least a sub-function byte count; a one-byte PDU
    // is ignored.
    std::vector<uint8_t> nads;
    for (const Sent& s : Sents())
      if (s.pdu.size() > 1 && s.pdu[0] == 0xBB && s.pdu[1] == sub_function) nads.push_back(s.nad);
    return nads;
  }

  std::map<uint8_t, std::unique_ptr<sim::V2Device>> devices_;
};

INSTANTIATE_TEST_SUITE_P(BothTypes, BroadcastBusTest, testing::Values("K474.50A", "K474.51A"),
                         [](const testing::TestParamInfo<const char*>& param) {
                           // Turns "K474.50A" into "K474" + "50A" = "K47450A", since gtest
                           // parameter names allow no dot.
                           return std::string(param.param).substr(0, 4) + std::string(param.param).substr(5, 3);
                         });

// What an action printed after the selection of the broadcast device, up to the closing.
std::string ActionText(const RunResult& result) {
  // The broadcast device's selection ends with this line, so the action text starts right after
  // it.
  const std::string selected = "at NAD 0x7f.\n";
  const size_t start = result.out.find(selected);
  const size_t end = result.out.find("\n\n* Closing ...", start);
  // If either marker is missing, the result is "<no action>" followed by the whole output, so a
  // failed EXPECT_EQ prints everything Vornix wrote.
  if (start == std::string::npos || end == std::string::npos) return "<no action>" + result.out;
  return result.out.substr(start + selected.size(), end - start - selected.size());
}

Bytes SetKey(bool no_response = false) {
  Bytes pdu;
  pdu.reserve(2 + kZORDefaultDeviceKey.size());
  pdu.push_back(0xBB);
  // 0x82 is 0x02 with bit 0x80 set, the bit that the forced-type test reads as a request without
  // an answer.
  pdu.push_back(no_response ? 0x82 : 0x02);
  for (const uint8_t byte : kZORDefaultDeviceKey) pdu.push_back(byte);
  return pdu;
}
// Address and length follow the sub-function and section ID, each low byte first: Range(0xA3,
// kFlash, 0, 32768) gives {0xBB, 0xA3, 0x00, 0x00, 0x00, 0x00, 0x80}.
Bytes Range(uint8_t sub, uint8_t id, uint16_t address, uint16_t length) {
  return {0xBB, sub, id, static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8),
          static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
}

TEST_P(BroadcastBusTest, FindAllListsTheBroadcastPartnerAt7F) {
  Place(0x10);
  Place(0x20);
  Place(0x30);
  const RunResult result = RunAll({"find"});
  const std::string partner = "\n  > Device NAD: 0x7f (ZOR: Yes)\n\n    - ID: 0x0000:0x0000:0x00, Serial: 0x00000000\n"
                              "\n    - Device type: " + Type() + "_BCAST\n";
  // Four devices: the three placed ones plus the partner at 0x7F.
  EXPECT_NE(result.out.find("\n  > Found 4 devices.\n"), std::string::npos) << result.out;
  const size_t find = result.out.find("\n\n* Performing action 'find' ...\n");
  ASSERT_NE(find, std::string::npos) << result.out;
  // The partner line must also appear before the action starts, in the scan's own listing.
  EXPECT_LT(result.out.find(partner), find) << "listed after the scan";
  // The find listing: the three devices in NAD order, then the partner, which reads nothing.
  const size_t at_7f = result.out.find(partner, find);
  ASSERT_NE(at_7f, std::string::npos) << result.out;
  // The highest placed NAD is listed before the partner.
  EXPECT_LT(result.out.find("Device NAD: 0x30", find), at_7f);
  const size_t closing = result.out.find("\n\n* Closing ...\n");
  ASSERT_NE(closing, std::string::npos);
  // The slice runs to closing + 16, the length of "\n\n* Closing ...\n", so the expected text ends
  // with that marker.
  EXPECT_EQ(result.out.substr(at_7f + partner.size(), closing + 16 - at_7f - partner.size()),
            "\n    - Device parameters:\n\n"
            "      (Advanced) FlashNoCheck='false' [Disables checks after FLASH erasure and programming actions.]\n"
            "      (Advanced) InfoNoCheck='false' [Disables checks after INFO erasure and programming actions.]\n"
            "      (Advanced) Key='********' [Key]\n"
            "\n    - Section map:\n"
            "\n      #0:  Name: 'FLASH', Type: FLASH, Size: 32768 bytes, Check: 'KORVA_SYSROM16_CRC'\n"
            "           Mapped in CPU memory at 0x8000\n"
            "           Writable in 8192 pages of 4 bytes\n"
            "           Erasable in 64 pages of 512 bytes\n"
            "           Bulk-Erasable\n"
            "\n      #1:  Name: 'INFO', Type: INFO, Size: 1024 bytes, Check: 'KORVA_SYSROM16_CRC'\n"
            "           Writable in 256 pages of 4 bytes\n"
            "           Erasable in 2 pages of 512 bytes\n"
            "           Bulk-Erasable\n"
            "\n      #2:  Name: 'RAM', Type: RAM, Size: 4096 bytes, Check: 'UNKNOWN'\n"
            "           Mapped in CPU memory at 0x1000\n"
            "           Writable in 2048 pages of 2 bytes\n"
            "\n\n* Closing ...\n");
  EXPECT_EQ(result.code, 0);
  // Three devices stay at the low rate.
  for (const sim::BusFrame& frame : bus_.Frames()) EXPECT_EQ(frame.bit_rate, 19200u);
}

// Erase and prog through 0x7F: each request once to 0x7F without an answer, then every found
// device checked in NAD order; every device holds the result.
TEST_P(BroadcastBusTest, EraseAndProgThroughTheBroadcastNad) {
  Place(0x20);
  Place(0x10);
  Place(0x30);
  const RunResult bulk = RunAll({"flash_bulk_erase", "--nad", "0x7f"});
  EXPECT_EQ(ActionText(bulk), "\n\n\n  > Memory section 'FLASH' successfully bulk erased.\n");
  EXPECT_EQ(bulk.code, 0);
  std::vector<Sent> sent = Sents();
  // The first no-answer SetKey to 0x7F opens the action; requests before it are not compared.
  const auto from = std::find(sent.begin(), sent.end(), Sent{kAll, SetKey(true)});
  // At least eight requests must follow, so the slice below stays inside the vector.
  ASSERT_GE(sent.end() - from, 8);
  // Then the closing's exit requests.
  EXPECT_EQ(std::vector<Sent>(from, from + 8),
            (std::vector<Sent>{{kAll, SetKey(true)},
                               {kAll, Range(0xA3, kFlash, 0, 32768)},
                               {0x10, SetKey()},
                               {0x10, Range(0x21, kFlash, 0, 32768)},
                               {0x20, SetKey()},
                               {0x20, Range(0x21, kFlash, 0, 32768)},
                               {0x30, SetKey()},
                               {0x30, Range(0x21, kFlash, 0, 32768)}}));
  // Every device is erased over the first 2048 bytes, where Place wrote its pattern.
  for (const auto& [nad, device] : devices_) EXPECT_EQ(Memory(nad, kFlash, 0, 2048), Bytes(2048, 0xFF)) << int{nad};

  const RunResult erase = RunAll({"info_erase", "--nad", "0x7f", "--start-page", "0", "--page-count", "2"});
  EXPECT_EQ(ActionText(erase), "\n\n\n  > Pages 0...1 in memory section 'INFO' successfully erased.\n");
  EXPECT_EQ(erase.code, 0);
  // Two pages give two broadcast erases and six checks, three devices each time in NAD order; the
  // earlier bulk erase's request is not among them.
  EXPECT_EQ(NadsOf(0xA3), (std::vector<uint8_t>{kAll, kAll}));
  EXPECT_EQ(NadsOf(0x21), (std::vector<uint8_t>{0x10, 0x20, 0x30, 0x10, 0x20, 0x30}));
  for (const auto& [nad, device] : devices_) EXPECT_EQ(Memory(nad, kInfo, 0, 1024), Bytes(1024, 0xFF)) << int{nad};

  const Bytes image = Pattern(1024, 9);
  // The data starts at 0x8400, which is 0x400 = 1024 bytes into FLASH, since FLASH is mapped at
  // 0x8000. With 4-byte write pages that is page 256, and 1024 bytes make 256 pages.
  const std::string file = TestFile("all.hex", HexFile(0x8400, image));
  const RunResult prog = RunAll({"flash_prog", "--nad", "0x7f", "--start-page", "256", "--page-count", "256", file});
  const std::string text = ActionText(prog);
  // Bytes 1024 to 2047 fall in the 512-byte erase pages 2 and 3, which are erased before
  // programming.
  EXPECT_NE(text.find("\n\n\n  > Pages 2...3 in memory section 'FLASH' successfully erased.\n"
                      "\n\n\n  > Pages 256...511 in memory section 'FLASH' successfully programmed.\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(prog.code, 0);
  EXPECT_EQ(NadsOf(0xA3), (std::vector<uint8_t>{kAll, kAll}));
  EXPECT_EQ(NadsOf(0xA2), (std::vector<uint8_t>{kAll, kAll}));
  // Nine checks, three rounds of the three devices in NAD order.
  EXPECT_EQ(NadsOf(0x21), (std::vector<uint8_t>{0x10, 0x20, 0x30, 0x10, 0x20, 0x30, 0x10, 0x20, 0x30}));
  EXPECT_EQ(NadsOf(0x22), std::vector<uint8_t>{}) << "nothing is written with an answer";
  // Each device holds the image, although no write was addressed to its own NAD.
  for (const auto& [nad, device] : devices_) EXPECT_EQ(Memory(nad, kFlash, 1024, 1024), image) << int{nad};
}

// A device that fails its check ends the action with the exit code of the action; the devices
// after it are not asked.
TEST_P(BroadcastBusTest, AFailingDeviceEndsTheActionWithItsCode) {
  Place(0x10);
  Place(0x20);
  Place(0x30);
  // Changing section 0's check type on 0x20 alone makes its FLASH check fail, while 0x10 and 0x30
  // keep theirs.
  OnDevice(0x20, [](sim::V2Device& d) { d.MutableConfig().sections[0].check_type = kIntegrityCheckCCITTCRC16; });
  const RunResult bulk = RunAll({"flash_bulk_erase", "--nad", "0x7f"});
  EXPECT_EQ(ActionText(bulk),
            "\nERROR ZORIF#2: 'Erasing FLASH content has failed.'\n"
            "\nERROR: Error occured while performing 'FLASH' bulk erase. Status 4.\n");
  // A failed erase ends with exit code -8.
  EXPECT_EQ(bulk.code, -8);
  // 0x30 is never asked once 0x20 has failed.
  EXPECT_EQ(NadsOf(0x21), (std::vector<uint8_t>{0x10, 0x20}));
  // The broadcast erase still reached all three devices, 0x30 included.
  for (const auto& [nad, device] : devices_) EXPECT_EQ(Memory(nad, kFlash, 0, 64), Bytes(64, 0xFF)) << int{nad};
  // With the type restored, the prog runs below fail only through the injected misses.
  OnDevice(0x20, [](sim::V2Device& d) { d.MutableConfig().sections[0].check_type = kIntegrityCheckKorvaSysROM16; });

  // 0x20 misses the write of a prog (after the erase in front of it): its check finds it.
  OnDevice(0x20, [](sim::V2Device& d) { d.InjectMissBroadcastRequest(0xA2); });
  // At 0x8200 these four bytes sit at FLASH offset 512: write page 128 of 4 bytes, inside erase
  // page 1 (bytes 512 to 1023), hence "Page 1 ... erased".
  const Bytes image{0x11, 0x22, 0x33, 0x44};
  const RunResult prog = RunAll({"flash_prog", "--nad", "0x7f", "--start-page", "128", "--page-count", "1",
                                 TestFile("one.hex", HexFile(0x8200, image))});
  EXPECT_TRUE(ActionText(prog).ends_with(
      "\n  > WARNING: Device has different page layouts for erasing and programming. Erasing may affect "
      "more data than actually written.\n"
      "\n\n\n  > Page 1 in memory section 'FLASH' successfully erased.\n"
      "\nERROR ZORIF#2: 'Writing FLASH content has failed.'\n"
      "\nERROR: Error occured while performing memory section programming. Status 4.\n"))
      << ActionText(prog);
  // A failed write ends with -9, unlike -8 for a failed erase.
  EXPECT_EQ(prog.code, -9);
  // All three devices are checked after the erase; the write's checks then stop at 0x20.
  EXPECT_EQ(NadsOf(0x21), (std::vector<uint8_t>{0x10, 0x20, 0x30, 0x10, 0x20}));
  EXPECT_EQ(Memory(0x10, kFlash, 512, 4), image);
  EXPECT_EQ(Memory(0x20, kFlash, 512, 4), Bytes(4, 0xFF));
  EXPECT_EQ(Memory(0x30, kFlash, 512, 4), image) << "written, but not asked";

  // Missing the pre-erase instead fails the erase step: -8.
  OnDevice(0x30, [](sim::V2Device& d) { d.InjectMissBroadcastRequest(0xA3); });
  const RunResult erase = RunAll({"flash_prog", "--nad", "0x7f", "--start-page", "128", "--page-count", "1",
                                  TestFile("one.hex", HexFile(0x8200, image))});
  EXPECT_TRUE(ActionText(erase).ends_with("actually written.\n\nERROR ZORIF#2: 'Erasing FLASH content has failed.'\n"
                                          "\nERROR: Error occured while performing 'FLASH' erase. Status 4.\n"))
      << ActionText(erase);
  // The erase checks run up to 0x30, the last device, and then no write is broadcast at all.
  EXPECT_EQ(NadsOf(0x21), (std::vector<uint8_t>{0x10, 0x20, 0x30}));
  EXPECT_EQ(erase.code, -8);
  EXPECT_EQ(NadsOf(0xA2), std::vector<uint8_t>{});
}

// A device that does not answer the scan is not registered: it takes every broadcast, but it is
// neither listed nor asked.
TEST_P(BroadcastBusTest, AnUnregisteredDeviceBetweenThemGetsNoCheck) {
  Place(0x10);
  Place(0x18);
  Place(0x20);
  // A silent device stays out of the scan, so "Found 3" counts 0x10, 0x20 and the partner.
  OnDevice(0x18, [](sim::V2Device& d) { d.SetSilent(true); });
  const RunResult result = RunAll({"flash_bulk_erase", "--nad", "0x7f"});
  EXPECT_NE(result.out.find("\n  > Found 3 devices.\n"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("Device NAD: 0x18"), std::string::npos);
  EXPECT_EQ(ActionText(result), "\n\n\n  > Memory section 'FLASH' successfully bulk erased.\n");
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(NadsOf(0x21), (std::vector<uint8_t>{0x10, 0x20}));
  // The loop includes 0x18, which only the broadcast erased.
  for (const auto& [nad, device] : devices_) EXPECT_EQ(Memory(nad, kFlash, 0, 2048), Bytes(2048, 0xFF)) << int{nad};
}

// The switches of the broadcast device decide, set like any device's by a NAD-based assignment.
TEST_P(BroadcastBusTest, FlashNoCheckOnTheBroadcastDeviceSkipsEveryCheck) {
  Place(0x10);
  Place(0x20);
  // The switch set on an ordinary device, here 0x10, changes nothing: both devices are still
  // checked.
  const RunResult others = RunAll({"--nad-param", "0x10:FlashNoCheck=true", "flash_bulk_erase", "--nad", "0x7f"});
  EXPECT_EQ(others.code, 0);
  EXPECT_EQ(NadsOf(0x21), (std::vector<uint8_t>{0x10, 0x20}));
  const RunResult result = RunAll({"--nad-param", "0x7f:FlashNoCheck=true", "flash_bulk_erase", "--nad", "0x7f"});
  EXPECT_EQ(ActionText(result), "\n\n\n  > Memory section 'FLASH' successfully bulk erased.\n");
  EXPECT_EQ(result.code, 0);
  // One broadcast bulk erase and no checks at all.
  EXPECT_EQ(NadsOf(0x21), std::vector<uint8_t>{});
  EXPECT_EQ(NadsOf(0xA3), std::vector<uint8_t>{kAll});
  // INFO keeps checking.
  EXPECT_EQ(RunAll({"--nad-param", "0x7f:FlashNoCheck=true", "info_bulk_erase", "--nad", "0x7f"}).code, 0);
  EXPECT_EQ(NadsOf(0x21), (std::vector<uint8_t>{0x10, 0x20}));
}

// RAM is written without checks; nothing is read through 0x7F.
TEST_P(BroadcastBusTest, RamWithoutChecksAndEveryReadRefused) {
  Place(0x10);
  Place(0x20);
  // RAM is written in 2-byte pages, so page 3 starts at byte 6 and the four bytes fill pages 3 and
  // 4.
  const RunResult set = RunAll({"ram_set", "--nad", "0x7f", "--start-page", "3", "1,2,3,4"});
  EXPECT_EQ(ActionText(set), "\n\n\n  > Pages 3...4 in memory section 'RAM' successfully programmed.\n");
  EXPECT_EQ(set.code, 0);
  // One broadcast write and no checks.
  EXPECT_EQ(NadsOf(0xA2), std::vector<uint8_t>{kAll});
  EXPECT_EQ(NadsOf(0x21), std::vector<uint8_t>{});
  for (const auto& [nad, device] : devices_) EXPECT_EQ(Memory(nad, kRAM, 6, 4), (Bytes{1, 2, 3, 4})) << int{nad};

  const std::string hex = TestFile("image.hex", HexFile(0x8000, Pattern(16, 0)));
  // Each row is a read or verify action through 0x7F together with the section name its refusal
  // must quote; "INFO_dump" in mixed case still reaches INFO.
  const struct {
    std::vector<std::string> args;
    const char* target;
  } reads[] = {
      {{"flash_read", "--nad", "0x7f", TestFile("out.hex", "")}, "flash"},
      {{"INFO_dump", "--nad", "0x7f"}, "INFO"},
      {{"ram_read", "--nad", "0x7f", "--page-count", "2", TestFile("out.bin", "")}, "ram"},
      {{"flash_verify", "--nad", "0x7f", "--page-count", "4", hex}, "flash"},
  };
  for (const auto& read : reads) {
    const RunResult refused = RunAll(read.args);
    EXPECT_NE(ActionText(refused).find(std::string("ERROR: Device's memory section '") + read.target +
                                       "' is not readable.\n"),
              std::string::npos)
        << refused.out;
    // The refusal is the last line printed before the closing.
    EXPECT_TRUE(ActionText(refused).ends_with("is not readable.\n")) << refused.out;
    // Every refused read ends with -10.
    EXPECT_EQ(refused.code, -10) << read.target;
    // Neither a request with sub-function 0x20 nor a check with 0x21 was sent.
    EXPECT_EQ(NadsOf(0x20), std::vector<uint8_t>{});
    EXPECT_EQ(NadsOf(0x21), std::vector<uint8_t>{});
  }
}

// The broadcast type forced: 0x7F alone, the high-speed switch of every device to 56206 without an
// answer, and programming without checks at the new rate.
TEST_P(BroadcastBusTest, ForcedBroadcastTypeSwitchesEveryDeviceTo56206) {
  Place(0x10);
  Place(0x20);
  const Bytes image = Pattern(8, 0x30);
  const std::string forced = Type() + "_BCAST";
  // Only NAD 0x10 is given, without --find-all; the forced type is the broadcast one, and the
  // action targets 0x7f.
  const RunResult result = VornixBus::Run({"--enter-method", "V2", "--nad", "0x10", "--force-dev-type", forced,
                                           "flash_prog", "--nad", "0x7f", "--page-count", "2",
                                           TestFile("two.hex", HexFile(0x8000, image))});
  EXPECT_NE(result.out.find("\n  > WARNING: The Device Type \"" + forced + "\" is forced. \n"), std::string::npos)
      << result.out;
  // The console reports 57600, while the devices end at 56206, as checked below.
  EXPECT_NE(result.out.find("\n* Switching to HS mode (57600 bps).\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("\n  > Selected device '" + forced + "' at NAD 0x7f.\n"), std::string::npos);
  EXPECT_EQ(result.code, 0) << result.out;
  std::vector<Sent> sent = Sents();
  const auto from = std::find(sent.begin(), sent.end(), Sent{kAll, SetKey(true)});
  ASSERT_NE(from, sent.end());
  ASSERT_GE(sent.end() - from, 2);
  // The request right after the key has sub-function 0x83, which has bit 0x80 set.
  EXPECT_EQ(from[1], (Sent{kAll, Bytes{0xBB, 0x83, 0x00, 0x8E, 0xDB, 0x00}}));
  // From the key onwards, every request goes to 0x7F with bit 0x80 set in its sub-function.
  for (auto it = from; it != sent.end(); ++it) {
    EXPECT_EQ(it->nad, kAll) << *it;
    EXPECT_NE(it->pdu[1] & 0x80, 0) << "a request with an answer: " << *it;
  }
  int headers = 0;
  // Counts the headers carrying the slave-response PID in bus_.Frames(); zero means no device was
  // polled for an answer.
  for (const sim::BusFrame& frame : bus_.Frames()) headers += frame.pid == sim::ProtectedId(kLINSlaveResponseId);
  EXPECT_EQ(headers, 0);
  EXPECT_EQ(NadsOf(0xA2), std::vector<uint8_t>{kAll});
  for (const auto& [nad, device] : devices_) {
    EXPECT_EQ(device->BitRate(), 56206u) << int{nad};
    EXPECT_EQ(Memory(nad, kFlash, 0, 8), image) << int{nad};
  }
  // The last frame on the bus also uses the new rate.
  EXPECT_EQ(bus_.Frames().back().bit_rate, 56206u);
}

}  // namespace
