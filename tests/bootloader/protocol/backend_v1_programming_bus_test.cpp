// The V1 backend's erase, programming, EEPROM/FTP, SFR and auto-addressing operations against
// simulated V1 devices, through the real TRB transport.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "bootloader/core/progress_indicator.h"
#include "bootloader/protocol/backend_v1.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "tests/bootloader/protocol/v1_bus_fixture.h"
#include "tests/support/wait_for.h"

namespace {

using v1_bus_test::Bytes;
using v1_bus_test::Cmd;
using v1_bus_test::Counting;
using v1_bus_test::DeviceConfig;
using v1_bus_test::kChip;
using v1_bus_test::kFlash;
using v1_bus_test::kNad;
using v1_bus_test::kRow;
using v1_bus_test::kSfr0;
using v1_bus_test::kSfr2;
using v1_bus_test::Report;
using v1_bus_test::Seen;

// Frame identifiers of the V1 command, data and reply frames. Data() and Traffic() filter the
// recorded bus traffic by them, so every expectation below that names one sees only that kind of
// frame.
constexpr uint8_t kCmd = 0x38;
constexpr uint8_t kDat = 0x39;
constexpr uint8_t kRep = 0x3A;
// The four guard bytes come from the backend's own constants, so the expected frames follow
// whatever values it defines instead of repeating them here.
constexpr uint8_t kG1 = kZORGuardG1;
constexpr uint8_t kG2 = kZORGuardG2;
constexpr uint8_t kG3 = kZORGuardG3;
constexpr uint8_t kG4 = kZORGuardG4;

// CRC-16 with polynomial 0x1021, initial 0xFFFF, MSB first: written out here on purpose.
uint16_t Crc(const Bytes& bytes) {
  // Each byte is XORed into the high half of the register, then eight shifts each fold the
  // polynomial in when the bit shifted out was set. The result is expected in the programming
  // command and in the reply, high byte first.
  uint16_t crc = 0xFFFF;
  for (uint8_t byte : bytes) {
    crc = static_cast<uint16_t>(crc ^ (byte << 8));
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

// Builds a data frame as the simulator records it: header bytes, then the payload, padded with
// `pad` to 67 bytes. A 3-byte header plus a 64-byte flash block fills it exactly, a 4-byte EEPROM
// part gets 60 pad bytes, and a 5-byte SFR header plus 62 data bytes fills it again. Longer input
// would be cut at 67.
Bytes DataFrame(std::initializer_list<uint8_t> head, const Bytes& payload, uint8_t pad = 0xFF) {
  Bytes frame(head);
  frame.insert(frame.end(), payload.begin(), payload.end());
  frame.resize(67, pad);
  return frame;
}

// Copies `count` bytes starting at `from`. The caller must keep from + count within the vector,
// since no bound is checked.
Bytes Slice(const Bytes& bytes, size_t from, size_t count) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

class BackendV1ProgrammingBusTest : public v1_bus_test::V1BusTest {
 protected:
  // Reports raised by the V1 backend carry the source "ZORBE". Report holds source, code and text
  // in that order.
  Report Error(int code, const std::string& text) { return {"ZORBE", code, text}; }
  // An empty list, used to check that Reports() collected nothing.
  std::vector<Report> None() { return {}; }
  // Bus time of a frame of `bytes` bytes after the break at 19200 bit/s.
  static uint64_t FrameUs(size_t bytes) { return sim::BitTimeUs(19200, 14 + 10 * bytes); }
};

// The erase runs as two command frames and then a status command whose reply is awaited. Enter(1)
// leaves the counter at 1, so the erase uses numbers 2, 3 and 4, and programming continues at 5.
TEST_F(BackendV1ProgrammingBusTest, EraseThenProgramWritesWhatReadsBack) {
  sim::V1Device& device = AddDevice();
  device.Poke(kFlash, 0x8000, Bytes(256, 0x00));
  Enter(1);
  // Selector 1 with address 0, a wait 1 of 33 ms and a wait 2 of 100 ms. The timing checks below
  // measure both waits on the bus.
  ASSERT_TRUE(v1_->EraseFlash(kNad, 0x80, 1, 0x0000, 33000, 100000));
  EXPECT_EQ(Data(kCmd), (std::vector<Bytes>{{kNad, 2, 0x80, kG1, kG2, 0xFF, 0xFF, 0xFF},
                                            {kNad, 3, 0x7F, 0x01, kG3, kG4, 0x00, 0x00},
                                            Cmd({kNad, 4, 0x83})}));
  std::vector<Seen> seen = Traffic();
  // The three command frames plus the reply frame make the four recorded entries.
  ASSERT_EQ(seen.size(), 4u);
  // Each check allows 1000 us less than the requested wait.
  EXPECT_GE(seen[2].start_us - seen[1].start_us, 33000u - 1000u) << "wait 1 after the selector";
  EXPECT_GE(seen[3].start_us - seen[2].start_us, 100000u - 1000u) << "wait 2 before the reply";
  EXPECT_EQ(device.Peek(kFlash, 0x8000, 256), Bytes(256, 0xFF));
  EXPECT_EQ(v1_->GetSequenceCounter(kNad), 4);

  Clear();
  const Bytes image = Counting(128, 0x11);
  const uint16_t crc = Crc(image);
  uint16_t device_crc = 0;
  CZORProgressIndicator root(0.0);
  // 128 bytes go out as two 64-byte data frames. The CRC of the whole image travels in the first
  // command and must come back in the reply, and device_crc receives the device's value.
  ASSERT_TRUE(v1_->ProgramFlash(kNad, 0x40, image.data(), 128, 0x8000, &device_crc, &root, 10000));
  EXPECT_EQ(device_crc, crc);
  // The set-up frame carries the length and then the start address, each high byte first: 128
  // becomes 0x00 0x80 and 0x8000 becomes 0x80 0x00.
  EXPECT_EQ(Data(kCmd), (std::vector<Bytes>{{kNad, 5, 0x40, kG1, kG2, uint8_t(crc >> 8), uint8_t(crc), kG3},
                                            {kNad, 6, 0xBF, 0x00, 0x80, 0x80, 0x00, kG4},
                                            Cmd({kNad, 9, 0x42})}));
  // The data frames take numbers 7 and 8, between the set-up frame (6) and the status command (9).
  // The reply echoes number 9.
  EXPECT_EQ(Data(kDat), (std::vector<Bytes>{DataFrame({kNad, 7, 0xBC}, Slice(image, 0, 64)),
                                            DataFrame({kNad, 8, 0xBC}, Slice(image, 64, 64))}));
  EXPECT_EQ(Data(kRep), (std::vector<Bytes>{{kNad, 9, 0xFF, uint8_t(crc >> 8), uint8_t(crc), 0xFF, 0xFF, 0xFF}}));
  EXPECT_EQ(v1_->GetSequenceCounter(kNad), 9);
  seen = Traffic(kDat);
  // Measured start to start, the gap holds the bus time of the 70-byte frame (14 + 700 = 714 bit
  // times at 19200 bit/s) plus the 10000 us block wait passed to ProgramFlash.
  EXPECT_GE(seen[1].start_us - seen[0].start_us, FrameUs(70) + 10000u) << "each block waits at least 10 ms";
  EXPECT_EQ(device.Peek(kFlash, 0x8000, 128), image);
  Bytes read(128);
  // Reading back through the backend, not only through the simulator, checks that the read path
  // sees the same bytes.
  ASSERT_TRUE(v1_->ReadMemory(kNad, 1, 0x8000, 128, read.data(), nullptr));
  EXPECT_EQ(read, image);
  EXPECT_EQ(Reports(), None());

  // Selector 0 erases one page: page 1 of the 0x200-byte pages.
  device.Poke(kFlash, 0x8200, Bytes(0x200, 0x00));
  // With selector 0 the address 0x0001 counts pages, not bytes. Wait 1 is 50 ms here.
  ASSERT_TRUE(v1_->EraseFlash(kNad, 0x80, 0, 0x0001, 50000, 100000));
  EXPECT_EQ(device.Peek(kFlash, 0x8200, 0x200), Bytes(0x200, 0xFF));
  EXPECT_EQ(device.Peek(kFlash, 0x8000, 128), image) << "page 0 untouched";
}

// Every call here breaks a precondition and must fail with its own report before any frame is
// sent.
TEST_F(BackendV1ProgrammingBusTest, RefusalsSendNothing) {
  AddDevice();
  Enter(1);
  const Bytes data(256, 0x5A);
  // The cases cover NAD limits (0x100 is above any NAD, and 0x7F is refused wherever a single
  // device is needed), empty node lists for broadcasts, null data, and lengths that are zero or
  // not a multiple of 64. They also cover unaligned or out-of-range flash addresses (0xFFC0 + 128
  // passes 0x10000), EEPROM ends past 128 (60 + 70 = 130, and 0xFFFFFFFE plus 4 bytes), FTP ends
  // past 256, SFR lengths over 62, area 3, odd word counts and bad auto-addressing ranges.
  const struct {
    std::function<bool()> call;
    Report report;
  } refusals[] = {
      {[&] { return v1_->EraseFlash(0x100, 0x80, 1, 0, 1000, 1000); }, Error(1, "NAD out of range.")},
      {[&] { return v1_->EraseFlashVerifyNodes(0x7F, {}, 0x80, 1, 0, 1000, 1000, true); },
       Error(3, "Broadcast flash erase requires a non empty set of nodes to be checked.")},
      {[&] { return v1_->ProgramFlash(kNad, 0x40, nullptr, 64, 0x8000, nullptr, nullptr, 10000); },
       Error(3, "Missing data for flash programming.")},
      {[&] { return v1_->ProgramFlash(0x100, 0x40, data.data(), 64, 0x8000, nullptr, nullptr, 10000); },
       Error(3, "NAD out of range for flash progamming.")},
      {[&] { return v1_->ProgramFlashVerifyNodes(0x7F, {}, 0x40, data.data(), 64, 0x8000, nullptr, nullptr, 10000, false, false); },
       Error(3, "Broadcast flash programming requires a non empty set of nodes to be checked.")},
      {[&] { return v1_->ProgramFlash(kNad, 0x40, data.data(), 100, 0x8000, nullptr, nullptr, 10000); },
       Error(3, "Lenght of data to be programmed into flash need to be aligned to 64 bytes.")},
      {[&] { return v1_->ProgramFlash(kNad, 0x40, data.data(), 0, 0x8000, nullptr, nullptr, 10000); },
       Error(3, "Lenght of data to be programmed into flash need to be aligned to 64 bytes.")},
      {[&] { return v1_->ProgramFlash(kNad, 0x40, data.data(), 128, 0x8010, nullptr, nullptr, 10000); },
       Error(3, "Start address for flash programming needs to be aligned to 64 byte blocks.")},
      {[&] { return v1_->ProgramFlash(kNad, 0x40, data.data(), 128, 0x10000, nullptr, nullptr, 10000); },
       Error(3, "Start address is out of range.")},
      {[&] { return v1_->ProgramFlash(kNad, 0x40, data.data(), 128, 0xFFC0, nullptr, nullptr, 10000); },
       Error(3, "Length of data to be programmed is out of range.")},
      {[&] { return v1_->ProgramEEPROM(kNad, nullptr, 4, 0, false, nullptr, kChip); },
       Error(3, "Missing data for EEPROM programming.")},
      {[&] { return v1_->ProgramEEPROM(0x7F, data.data(), 4, 0, false, nullptr, kChip); },
       Error(3, "NAD out of range for EEPROM proramming.")},
      {[&] { return v1_->ProgramEEPROM(kNad, data.data(), 0, 0, false, nullptr, kChip); },
       Error(3, "Can't programm zero data bytes to EEPROM.")},
      {[&] { return v1_->ProgramEEPROM(kNad, data.data(), 70, 60, false, nullptr, kChip); },
       Error(3, "Currently only programming of up to 128 bytes EEPROM supported.")},
      {[&] { return v1_->ProgramEEPROM(kNad, data.data(), 4, 0xFFFFFFFE, false, nullptr, kChip); },
       Error(3, "Currently only programming of up to 128 bytes EEPROM supported.")},
      {[&] { return v1_->EraseEEPROM(0x7F, 0xFF, 0, 8, kChip); }, Error(3, "NAD out of range for EEPROM erase.")},
      {[&] { return v1_->EraseEEPROM(kNad, 0xFF, 120, 16, kChip); },
       Error(3, "Length of data to be programmed is out of range.")},
      {[&] { return v1_->EraseEEPROM(kNad, 0xFF, 200, 1, kChip); }, Error(3, "Start address is out of range.")},
      {[&] { return v1_->ProgramFTP(kNad, nullptr, 4, 0, false, nullptr, kChip); },
       Error(3, "Missing data for EEPROM programming.")},
      {[&] { return v1_->ProgramFTP(0x100, data.data(), 4, 0, false, nullptr, kChip); },
       Error(3, "NAD out of range for EEPROM programming.")},
      {[&] { return v1_->ProgramFTP(kNad, data.data(), 0, 0, false, nullptr, kChip); },
       Error(3, "Can't program zero data bytes to EEPROM.")},
      {[&] { return v1_->ProgramFTP(kNad, data.data(), 200, 100, false, nullptr, kChip); },
       Error(3, "Currently only programming of up to 256 bytes EEPROM/FTP supported.")},
      {[&] { return v1_->WriteSFR(0x7F, 0, 0, 4, data.data()); }, Error(3, "NAD out of range in read conf.")},
      {[&] { return v1_->WriteSFR(kNad, 0, 0, 63, data.data()); },
       Error(3, "At most 62 bytes can be writen in one write operation.")},
      {[&] { return v1_->WriteSFR(kNad, 3, 0, 4, data.data()); }, Error(1, "Invalid SFR write area selected.")},
      {[&] { return v1_->SendSFRWrite(0x100, 0, 0, 4, data.data()); }, Error(3, "NAD out of range in read conf.")},
      {[&] { return v1_->WriteSFRWords(0x7F, 0, 0, 4, data.data()); }, Error(3, "NAD out of range in read conf.")},
      {[&] { return v1_->WriteSFRWords(kNad, 0, 0, 3, data.data()); },
       Error(3, "This ZOR backend implementation can write only an even number of bytes.")},
      {[&] { return v1_->WriteSFRWords(kNad, 0, 0xFFFE, 4, data.data()); },
       Error(3, "Length of data to be programmed is out of range.")},
      {[&] { return v1_->AutoAddress(0x7F, 0x10, 0xB5, 0x02, nullptr); },
       Error(3, "Start NAD out of range for auto adressing.")},
      {[&] { return v1_->AutoAddress(0x05, 0x100, 0xB5, 0x02, nullptr); },
       Error(3, "End NAD out of range for auto adressing.")},
      {[&] { return v1_->AutoAddress(6, 5, 0xB5, 0x02, nullptr); }, Error(3, "End NAD lower than start NAD.")},
  };
  // Reports() is compared after each call against a single entry, so it hands back and empties
  // what was collected, and each refusal must add exactly one report.
  for (const auto& refusal : refusals) {
    EXPECT_FALSE(refusal.call()) << refusal.report;
    EXPECT_EQ(Reports(), std::vector<Report>{refusal.report});
  }
  // Zero-length writes and erases count as no-ops. They return true, send no frame and take no
  // sequence number, so the counter is still the 1 left by Enter.
  EXPECT_TRUE(v1_->WriteSFR(kNad, 0, 0, 0, nullptr)) << "nothing to write";
  EXPECT_TRUE(v1_->WriteSFRWords(kNad, 0, 0, 0, nullptr));
  EXPECT_TRUE(v1_->EraseEEPROM(kNad, 0xFF, 0, 0, kChip)) << "no row";
  EXPECT_EQ(FrameCount(), 0u);
  EXPECT_EQ(v1_->GetSequenceCounter(kNad), 1) << "no number used";
}

TEST_F(BackendV1ProgrammingBusTest, DeviceFaultsEndInTheirMessages) {
  sim::V1DeviceConfig config = DeviceConfig();
  // The simulated device needs 200 ms for an erase.
  config.busy.erase_us = 200000;
  sim::V1Device& device = AddDevice(config);
  Enter(1);
  const Bytes image = Counting(64, 0x40);
  const uint16_t crc = Crc(image);

  // Still erasing when the status is asked: the frame is lost, the header unanswered.
  EXPECT_FALSE(v1_->EraseFlash(kNad, 0x80, 1, 0, 33000, 100000));
  EXPECT_EQ(Reports(), std::vector<Report>{Error(1, "LIN interaction has failed while performing FLASH erasing.")});
  ASSERT_TRUE(v1_->EraseFlash(kNad, 0x80, 1, 0, 250000, 100000)) << "a long enough wait 1";

  // The injected status makes the device refuse the erase. The report gives NAD and code in hex,
  // and the flash keeps the poked zeros.
  device.InjectErrorStatus(0x21, 0x7F);
  device.Poke(kFlash, 0x8000, Bytes(4, 0x00));
  EXPECT_FALSE(v1_->EraseFlash(kNad, 0x80, 1, 0, 250000, 100000));
  EXPECT_EQ(Reports(), std::vector<Report>{Error(1, "Device at NAD 0x10 reports error code 0x21 after FLASH erasing.")});
  EXPECT_EQ(device.Peek(kFlash, 0x8000, 4), Bytes(4, 0x00)) << "nothing erased";
  ASSERT_TRUE(v1_->EraseFlash(kNad, 0x80, 1, 0, 250000, 100000));

  device.InjectErrorStatus(0x33, 0xBC);
  // The flash stays at the 0xFF left by the last erase, so a refused block writes nothing.
  EXPECT_FALSE(v1_->ProgramFlash(kNad, 0x40, image.data(), 64, 0x8000, nullptr, nullptr, 10000));
  EXPECT_EQ(Reports(), std::vector<Report>{Error(1, "Device at NAD 0x10 reports error code 0x33 after FLASH programming.")});
  EXPECT_EQ(device.Peek(kFlash, 0x8000, 64), Bytes(64, 0xFF)) << "nothing programmed";

  uint16_t device_crc = 0;
  // The simulated reply carries the image CRC XOR 0x5A5A. The message prints the device's value
  // first and the expected one second. device_crc gets the device's value even though the call
  // fails.
  device.InjectWrongCrc();
  EXPECT_FALSE(v1_->ProgramFlash(kNad, 0x40, image.data(), 64, 0x8000, &device_crc, nullptr, 10000));
  char text[128];
  std::snprintf(text, sizeof text, "Device at NAD 0x10 reports different CRC as expected (0x%04x != 0x%04x).",
                crc ^ 0x5A5A, crc);
  EXPECT_EQ(Reports(), std::vector<Report>{Error(1, text)});
  EXPECT_EQ(device_crc, crc ^ 0x5A5A);

  // A reply cut to 4 bytes and a device that stays silent both end in the same generic LIN
  // failure, not in a device-specific message.
  device.InjectShortReply(4);
  EXPECT_FALSE(v1_->ProgramFlash(kNad, 0x41, image.data(), 64, 0xA000, nullptr, nullptr, 10000));
  EXPECT_EQ(Reports(), std::vector<Report>{Error(1, "LIN interaction has failed while performing FLASH programming.")});
  device.SetSilent(true);
  EXPECT_FALSE(v1_->ProgramFlash(kNad, 0x41, image.data(), 64, 0xA000, nullptr, nullptr, 10000));
  EXPECT_EQ(Reports(), std::vector<Report>{Error(1, "LIN interaction has failed while performing FLASH programming.")});
}

TEST_F(BackendV1ProgrammingBusTest, BroadcastEraseAndProgramOfTwoDevicesCheckEach) {
  // Broadcast frames go to 0x7F and take its numbers. Each listed node then gets its own status
  // command with the next number, so both node counters land on the same value.
  sim::V1Device& first = AddDevice(DeviceConfig(0x10, 1));
  sim::V1Device& second = AddDevice(DeviceConfig(0x11, 2));
  first.Poke(kFlash, 0x9000, Bytes(64, 0x00));
  second.Poke(kFlash, 0x9000, Bytes(64, 0x00));
  Enter(2);
  const std::vector<uint16_t> nodes{0x10, 0x11};
  // Selector 2 with address 0xFFFF, sent as 0xFF 0xFF. The final false keeps the per-node check.
  ASSERT_TRUE(v1_->EraseFlashVerifyNodes(0x7F, nodes, 0x80, 2, 0xFFFF, 33000, 100000, false));
  EXPECT_EQ(Data(kCmd), (std::vector<Bytes>{{0x7F, 3, 0x80, kG1, kG2, 0xFF, 0xFF, 0xFF},
                                            {0x7F, 4, 0x7F, 0x02, kG3, kG4, 0xFF, 0xFF},
                                            Cmd({0x10, 5, 0x83}), Cmd({0x11, 5, 0x83})}));
  EXPECT_EQ(first.Peek(kFlash, 0x9000, 64), Bytes(64, 0xFF));
  EXPECT_EQ(second.Peek(kFlash, 0x9000, 64), Bytes(64, 0xFF));
  EXPECT_EQ(v1_->GetSequenceCounter(0x10), 5);
  EXPECT_EQ(v1_->GetSequenceCounter(0x11), 5);

  Clear();
  const Bytes image = Counting(192, 0x03);
  const uint16_t crc = Crc(image);
  CZORProgressIndicator root(0.0);
  // 192 bytes make three blocks. The commands take 6 and 7, the data frames 8 to 10, and both
  // status commands 11. The length 192 is sent as 0x00 0xC0 and the address 0x9000 as 0x90 0x00.
  ASSERT_TRUE(v1_->ProgramFlashVerifyNodes(0x7F, nodes, 0x40, image.data(), 192, 0x9000, nullptr, &root, 10000,
                                           false, false));
  EXPECT_EQ(Data(kCmd), (std::vector<Bytes>{{0x7F, 6, 0x40, kG1, kG2, uint8_t(crc >> 8), uint8_t(crc), kG3},
                                            {0x7F, 7, 0xBF, 0x00, 0xC0, 0x90, 0x00, kG4},
                                            Cmd({0x10, 11, 0x42}), Cmd({0x11, 11, 0x42})}));
  EXPECT_EQ(Data(kDat).size(), 3u);
  EXPECT_EQ(first.Peek(kFlash, 0x9000, 192), image);
  EXPECT_EQ(second.Peek(kFlash, 0x9000, 192), image);
  EXPECT_EQ(Reports(), None());

  // One device reports another CRC, the other an error status: both are reported, once each.
  ASSERT_TRUE(v1_->EraseFlashVerifyNodes(0x7F, nodes, 0x80, 1, 0, 33000, 100000, false));
  // Each node's failure becomes its own report, in the order of the node list, so the failing call
  // still checks every node.
  first.InjectWrongCrc();
  second.InjectErrorStatus(0x44, 0xBC);
  EXPECT_FALSE(v1_->ProgramFlashVerifyNodes(0x7F, nodes, 0x40, image.data(), 192, 0x9000, nullptr, nullptr, 10000,
                                            false, false));
  char text[128];
  std::snprintf(text, sizeof text, "Device at NAD 0x10 reports different CRC as expected (0x%04x != 0x%04x).",
                crc ^ 0x5A5A, crc);
  EXPECT_EQ(Reports(), (std::vector<Report>{Error(1, text),
                                            Error(1, "Device at NAD 0x11 reports error code 0x44 after FLASH programming.")}));
  // The device with the error status keeps its erased flash.
  EXPECT_EQ(second.Peek(kFlash, 0x9000, 192), Bytes(192, 0xFF));

  // A device that misses the broadcast programming frame takes none of the blocks: its status
  // tells, while the other device is programmed and checked.
  ASSERT_TRUE(v1_->EraseFlashVerifyNodes(0x7F, nodes, 0x80, 1, 0, 33000, 100000, false));
  Clear();
  second.InjectMissBroadcastFrame(1);
  EXPECT_FALSE(v1_->ProgramFlashVerifyNodes(0x7F, nodes, 0x40, image.data(), 192, 0x9000, nullptr, nullptr, 10000,
                                            false, false));
  const std::vector<Report> reports = Reports();
  ASSERT_EQ(reports.size(), 2u);
  // Only device 0x11 reports: first a CRC mismatch, then status 0x06. Only the start of the CRC
  // message is matched.
  EXPECT_EQ(reports[0].text.rfind("Device at NAD 0x11 reports different CRC", 0), 0u) << reports[0];
  EXPECT_EQ(reports[1], Error(1, "Device at NAD 0x11 reports error code 0x06 after FLASH programming."));
  EXPECT_EQ(first.Peek(kFlash, 0x9000, 192), image);

  // A list that also names 0x7F: the broadcast NAD is not asked, the devices are.
  Clear();
  // The 0x7F entry is skipped, so the three entries bring back two replies.
  ASSERT_TRUE(v1_->EraseFlashVerifyNodes(0x7F, {0x10, 0x7F, 0x11}, 0x80, 1, 0, 33000, 100000, false));
  EXPECT_EQ(Data(kRep).size(), 2u);
  EXPECT_EQ(Reports(), None());

  // Skipping the check: only the two command frames, and every counter moves on by three.
  Clear();
  // The counter is read from 0x7F and compared for 0x10 as well, so both must hold the same value
  // before and after. The uint8_t cast keeps the sum modulo 256.
  const uint8_t c = v1_->GetSequenceCounter(0x7F);
  ASSERT_TRUE(v1_->EraseFlashVerifyNodes(0x7F, nodes, 0x80, 1, 0, 33000, 100000, true));
  EXPECT_EQ(Data(kCmd).size(), 2u);
  EXPECT_EQ(Data(kRep).size(), 0u);
  EXPECT_EQ(v1_->GetSequenceCounter(0x7F), uint8_t(c + 3));
  EXPECT_EQ(v1_->GetSequenceCounter(0x10), uint8_t(c + 3));
}

// The wait after each block follows its one bits at 520 us each, never below 10 ms. The all-zero
// block gets the minimum, and the 0xFF block gets 64 x 8 = 512 bits x 520 us = 266240 us.
TEST_F(BackendV1ProgrammingBusTest, BitTimingWaitsForTheOneBitsOfEachBlock) {
  sim::V1Device& device = AddDevice();
  Enter(1);
  Bytes image(128, 0x00);
  std::fill(image.begin() + 64, image.end(), 0xFF);
  // Flash bits only clear: 0xFF blocks keep the erased content, which is what is asked.
  ASSERT_TRUE(v1_->ProgramFlashVerifyNodes(kNad, {}, 0x40, image.data(), 128, 0x8000, nullptr, nullptr, 520, false,
                                           true));
  const std::vector<Seen> seen = Traffic();
  ASSERT_EQ(seen.size(), 6u);  // programming, set-up, two blocks, status, reply
  // The gap after the zero block lies between frames 2 and 3, the two data frames.
  const uint64_t after_zeros = seen[3].start_us - seen[2].start_us;
  const uint64_t after_ones = seen[4].start_us - seen[3].start_us;
  EXPECT_GE(after_zeros, FrameUs(70) + 10000u) << "the 10 ms minimum";
  EXPECT_GE(after_ones, FrameUs(70) + 266240u) << "512 one bits times 520 us";
  EXPECT_LT(after_zeros, after_ones);
  EXPECT_EQ(device.Peek(kFlash, 0x8000, 128), image);
}

// A 10-byte write at 60 crosses the row boundary at 64, so it goes as two parts: 4 bytes at 60 and
// 6 at 64. Each part has its own CRC, data frame and status command, three numbers per part.
TEST_F(BackendV1ProgrammingBusTest, EepromPartsAndErase) {
  sim::V1Device& device = AddDevice();
  Enter(1);
  const Bytes ten = Counting(10, 0x20);
  CZORProgressIndicator root(0.0);
  ASSERT_TRUE(v1_->ProgramEEPROM(kNad, ten.data(), 10, 60, false, &root, kChip));
  const Bytes part1 = Slice(ten, 0, 4);
  const Bytes part2 = Slice(ten, 4, 6);
  const uint16_t crc1 = Crc(part1);
  const uint16_t crc2 = Crc(part2);
  // The command holds count, start address, CRC high then low, and the chip byte. Part 1 takes
  // numbers 2 to 4 and part 2 takes 5 to 7.
  EXPECT_EQ(Data(kCmd), (std::vector<Bytes>{{kNad, 2, 0x10, 0x04, 60, uint8_t(crc1 >> 8), uint8_t(crc1), kChip},
                                            Cmd({kNad, 4, 0xFE}),
                                            {kNad, 5, 0x10, 0x06, 64, uint8_t(crc2 >> 8), uint8_t(crc2), kChip},
                                            Cmd({kNad, 7, 0xFE})}));
  EXPECT_EQ(Data(kDat), (std::vector<Bytes>{DataFrame({kNad, 3, 0xEF}, part1), DataFrame({kNad, 6, 0xEF}, part2)}));
  EXPECT_EQ(v1_->GetSequenceCounter(kNad), 7);
  EXPECT_EQ(device.Peek(kRow, 60, 10), ten);
  // The status waits count x 22 + 66 ms after the data frame.
  const std::vector<Seen> seen = Traffic();
  // For the 4-byte part 1 the wait is 4 x 22 + 66 = 154 ms, measured from the start of the data
  // frame to the start of the status command.
  EXPECT_GE(seen[2].start_us - seen[1].start_us, 4 * 22000u + 66000u);
  EXPECT_EQ(Reports(), None());

  // One part when the range stays in a row; the erase flag in the count byte.
  Clear();
  // 10 bytes from 64 end at 73, inside the row 64 to 127, so one command and one status are
  // enough, with numbers 8 to 10. The count byte becomes 0x80 | 10 = 0x8A.
  ASSERT_TRUE(v1_->ProgramEEPROM(kNad, ten.data(), 10, 64, true, nullptr, kChip));
  EXPECT_EQ(Data(kCmd).front()[3], 0x80 | 10);
  EXPECT_EQ(Data(kCmd).size(), 2u);
  EXPECT_EQ(v1_->GetSequenceCounter(kNad), 10);

  // Erasing 3 bytes from 62 programs the fill byte with the erase flag at 0 and 64.
  device.Poke(kRow, 0, Counting(128, 1));
  Clear();
  // Bytes 62 to 64 touch both rows. Each row gets one fill byte at its start with count 0x81, and
  // afterwards the device reads 0xFF over all 128 bytes, including poked bytes outside the range.
  ASSERT_TRUE(v1_->EraseEEPROM(kNad, 0xFF, 62, 3, kChip));
  const std::vector<Bytes> commands = Data(kCmd);
  ASSERT_EQ(commands.size(), 4u);
  EXPECT_EQ(Slice(commands[0], 2, 3), (Bytes{0x10, 0x81, 0}));
  EXPECT_EQ(Slice(commands[2], 2, 3), (Bytes{0x10, 0x81, 64}));
  EXPECT_EQ(device.Peek(kRow, 0, 128), Bytes(128, 0xFF));

  // A wrong chip byte: error status, nothing changes.
  EXPECT_FALSE(v1_->ProgramEEPROM(kNad, ten.data(), 10, 0, false, nullptr, kChip ^ 1));
  EXPECT_EQ(Reports(), std::vector<Report>{Error(1, "Device reports error code 0x05 after EEPROM programming.")});
  EXPECT_EQ(device.Peek(kRow, 0, 10), Bytes(10, 0xFF));
  // An error in part 1 is the one reported.
  device.InjectErrorStatus(0x09, 0xEF);
  // The two-part write yields a single report, carrying the code from part 1.
  EXPECT_FALSE(v1_->ProgramEEPROM(kNad, ten.data(), 10, 60, false, nullptr, kChip));
  EXPECT_EQ(Reports(), std::vector<Report>{Error(1, "Device reports error code 0x09 after EEPROM programming.")});
}

// With the row memory set to 256 bytes, FTP writes split at each 64-byte row. 200 bytes from 10
// become 54 bytes up to 64, two full rows, and 18 bytes from 192 to the end at 210.
TEST_F(BackendV1ProgrammingBusTest, FtpBlocksEndAtTheRows) {
  sim::V1DeviceConfig config = DeviceConfig();
  config.memories[kRow].size = 256;
  sim::V1Device& device = AddDevice(config);
  Enter(1);
  const Bytes data = Counting(200, 9);
  ASSERT_TRUE(v1_->ProgramFTP(kNad, data.data(), 200, 10, false, nullptr, kChip));
  const std::vector<Bytes> commands = Data(kCmd);
  ASSERT_EQ(commands.size(), 8u);
  const uint8_t counts[] = {54, 64, 64, 18};
  const uint8_t addresses[] = {10, 64, 128, 192};
  for (int k = 0; k < 4; ++k) {
    // Each part uses three numbers, so the commands start at 2, 5, 8 and 11, and the last status
    // takes 13.
    EXPECT_EQ(commands[2 * k][1], 2 + 3 * k);
    EXPECT_EQ(commands[2 * k][3], counts[k]);
    EXPECT_EQ(commands[2 * k][4], addresses[k]);
  }
  EXPECT_EQ(v1_->GetSequenceCounter(kNad), 13);
  EXPECT_EQ(device.Peek(kRow, 10, 200), data);

  Clear();
  const Bytes all = Counting(256, 0x80);
  // 256 bytes from 0 fill four rows exactly, one data frame each, here with the erase flag set.
  ASSERT_TRUE(v1_->ProgramFTP(kNad, all.data(), 256, 0, true, nullptr, kChip));
  EXPECT_EQ(Data(kDat).size(), 4u);
  EXPECT_EQ(device.Peek(kRow, 0, 256), all);
  EXPECT_EQ(Reports(), None());
  device.InjectErrorStatus(0x0B, 0xEF);
  EXPECT_FALSE(v1_->ProgramFTP(kNad, all.data(), 64, 0, true, nullptr, kChip));
  // This message gives the code in lowercase hex.
  EXPECT_EQ(Reports(), std::vector<Report>{Error(1, "Device reports error code 0x0b after EEPROM programming.")});
}

TEST_F(BackendV1ProgrammingBusTest, SfrWrites) {
  sim::V1Device& device = AddDevice();
  Enter(1);
  const Bytes data = Counting(62, 0x30);
  // Area 2 at offset 0 lands at 0x1000 of the simulated SFR memory. The data frame's fourth byte
  // is the count 62 with 0x40 set for area 2, followed by the offset, and the frame is padded with
  // 0x00. The status command follows with the next number.
  ASSERT_TRUE(v1_->WriteSFR(kNad, 2, 0x00, 62, data.data()));
  EXPECT_EQ(Data(kDat), std::vector<Bytes>{DataFrame({kNad, 2, 0xC8, 0x40 | 62, 0x00}, data, 0x00)});
  EXPECT_EQ(Data(kCmd), std::vector<Bytes>{Cmd({kNad, 3, 0xFE})});
  EXPECT_EQ(device.Peek(kSfr2, 0x1000, 62), data);

  Clear();
  const Bytes short_data{1, 2, 3};
  ASSERT_TRUE(v1_->WriteSFR(kNad, 0, 0x20, 3, short_data.data()));
  // In area 0 the count byte is the plain count 3.
  EXPECT_EQ(Data(kDat), std::vector<Bytes>{DataFrame({kNad, 4, 0xC8, 0x03, 0x20}, short_data, 0x00)});
  EXPECT_EQ(device.Peek(kSfr0, 0x20, 3), short_data);

  // Past the end of the area: the device's error status.
  EXPECT_FALSE(v1_->WriteSFR(kNad, 0, 0xFE, 3, short_data.data()));
  EXPECT_EQ(Reports(), std::vector<Report>{Error(1, "Device reports error code 0x03 after writing data to device.")});

  Clear();
  const uint8_t c = v1_->GetSequenceCounter(kNad);
  const Bytes words{0xA1, 0xA2, 0xA3, 0xA4};
  // Words go out as one command frame per 2 bytes, holding address high, address low, count 2 and
  // the two bytes. Here that is 0x1010, then 0x1012, then a single status command.
  ASSERT_TRUE(v1_->WriteSFRWords(kNad, 2, 0x1010, 4, words.data()));
  EXPECT_EQ(Data(kCmd), (std::vector<Bytes>{{kNad, uint8_t(c + 1), 0x38, 0x10, 0x10, 0x02, 0xA1, 0xA2},
                                            {kNad, uint8_t(c + 2), 0x38, 0x10, 0x12, 0x02, 0xA3, 0xA4},
                                            Cmd({kNad, uint8_t(c + 3), 0xFE})}));
  EXPECT_EQ(device.Peek(kSfr2, 0x1010, 4), words);

  // The bare data frame, also to every device.
  Clear();
  // SendSFRWrite sends only the data frame and reads no status, so the broadcast NAD 0x7F is
  // accepted here, although WriteSFR refuses it.
  ASSERT_TRUE(v1_->SendSFRWrite(0x7F, 0, 0x40, 3, short_data.data()));
  EXPECT_EQ(Data(kDat).size(), 1u);
  EXPECT_EQ(Data(kCmd).size(), 0u);
  EXPECT_EQ(device.Peek(kSfr0, 0x40, 3), short_data);
  EXPECT_EQ(Reports(), None());
}

TEST_F(BackendV1ProgrammingBusTest, AutoAddressingAssignsNadsInBusOrder) {
  // All three devices start at NAD 0x7E at bus positions 1 to 3. The farthest gets the start NAD
  // and the nearest the end NAD.
  sim::V1Device& near = AddDevice(DeviceConfig(0x7E, 1), 1);
  sim::V1Device& middle = AddDevice(DeviceConfig(0x7E, 2), 2);
  sim::V1Device& far = AddDevice(DeviceConfig(0x7E, 3), 3);
  Enter(1);
  CZORProgressIndicator root(0.0);
  // The 0xB5 and 0x02 arguments reappear as bytes 3 and 7 of every auto-addressing frame.
  ASSERT_TRUE(v1_->AutoAddress(5, 7, 0xB5, 0x02, &root));
  EXPECT_EQ(far.Nad(), 5);
  EXPECT_EQ(middle.Nad(), 6);
  EXPECT_EQ(near.Nad(), 7);
  EXPECT_EQ(far.PowerOnNad(), 5) << "stored for the next power-on";
  // Auto-addressing uses identifier 0x3C: two broadcast set-up steps (0x00, 0x01), then for each
  // NAD a broadcast assignment (0x02, with the NAD in the last byte) and a frame to the new NAD
  // (0x03), then a closing broadcast (0x04). n NADs therefore give 2n + 3 frames.
  const std::vector<Bytes> frames = Data(0x3C);
  std::vector<Bytes> expected{{0x7F, 0x06, 0xB5, 0xFF, 0x7F, 0x00, 0x02, 0x00},
                              {0x7F, 0x06, 0xB5, 0xFF, 0x7F, 0x01, 0x02, 0x00}};
  for (uint8_t nad = 5; nad <= 7; ++nad) {
    expected.push_back({0x7F, 0x06, 0xB5, 0xFF, 0x7F, 0x02, 0x02, nad});
    expected.push_back({nad, 0x06, 0xB5, 0xFF, 0x7F, 0x03, 0x02, 0x00});
  }
  expected.push_back({0x7F, 0x06, 0xB5, 0xFF, 0x7F, 0x04, 0x02, 0x00});
  EXPECT_EQ(frames, expected);
  EXPECT_EQ(Reports(), None());
  uint16_t answering = 0;
  // ReadDeviceStatus fills in the NAD that answered.
  EXPECT_TRUE(v1_->ReadDeviceStatus(6, &answering, nullptr));
  EXPECT_EQ(answering, 6);

  // One NAD: the loop runs once.
  Clear();
  // For the single NAD 9 that is 2 + 2 + 1 = 5 frames.
  ASSERT_TRUE(v1_->AutoAddress(9, 9, 0xB5, 0x02, nullptr));
  EXPECT_EQ(Data(0x3C).size(), 5u);
}

TEST_F(BackendV1ProgrammingBusTest, NumbersWrapPastTheTopOnAStrictDevice) {
  sim::V1Device& device = AddDevice();
  device.SetStrictNumbering(true);
  Enter(1);
  v1_->SetSequenceCounter(kNad, 0xFB);
  ASSERT_TRUE(v1_->ResyncDevice(kNad));  // 0xFC adopted, 0xFD and 0xFE executed
  Clear();
  const Bytes image = Counting(128, 0x55);
  // After the resync left 0xFE as the last number, programming needs five numbers. The counter
  // goes to 0xFF, then wraps to 0x00, which is used like any other number.
  ASSERT_TRUE(v1_->ProgramFlash(kNad, 0x40, image.data(), 128, 0x8000, nullptr, nullptr, 10000));
  std::vector<uint8_t> numbers;
  for (const Seen& seen : Traffic())
    if (seen.id == kCmd || seen.id == kDat) numbers.push_back(seen.data[1]);
  EXPECT_EQ(numbers, (std::vector<uint8_t>{0xFF, 0x00, 0x01, 0x02, 0x03}));
  EXPECT_EQ(device.Peek(kFlash, 0x8000, 128), image);
}

TEST_F(BackendV1ProgrammingBusTest, AStopOrAClosedTransportEndsTheRunWithItsMessage) {
  AddDevice();
  Enter(1);
  // A manual-reset event stays set once set, so every later wait sees it until
  // SetStopEvent(nullptr) detaches it.
  platform::Event stop(platform::Event::Mode::kManualReset);
  v1_->SetStopEvent(&stop);
  // 8192 bytes make 128 blocks of at least 10 ms each, long enough to stop the run partway once
  // three data frames have been seen.
  const Bytes image = Counting(8192, 0x01);
  bool result = true;
  platform::Thread worker;
  ASSERT_TRUE(worker.Start(
      [&] { result = v1_->ProgramFlash(kNad, 0x40, image.data(), 8192, 0x8000, nullptr, nullptr, 10000); }));
  ASSERT_TRUE(test_support::WaitFor([&] { return Data(kDat).size() >= 3; }));
  stop.Set();
  // The worker writes `result`, and Join makes that write visible before it is read here.
  ASSERT_TRUE(worker.Join(platform::kInfinite));
  EXPECT_FALSE(result);
  EXPECT_LT(Data(kDat).size(), 128u) << "the run ended early";
  EXPECT_EQ(Reports(), std::vector<Report>{Error(1, "LIN interaction has failed while performing FLASH programming.")});
  uint8_t value = 0;
  // The stop is still set, so a fresh call fails at its first wait.
  EXPECT_FALSE(v1_->ReadTimeWindow(kNad, &value)) << "a set stop ends every wait";
  EXPECT_EQ(Reports(), std::vector<Report>{Error(1, "LIN interaction has failed while reading device configuration.")});

  v1_->SetStopEvent(nullptr);
  // Once the transport is closed, each call fails with its generic LIN message and sends nothing.
  // v11_ reports under its own source, "ZORBEV1_1".
  transport_->Close();
  Clear();
  EXPECT_FALSE(v1_->ReadTimeWindow(kNad, &value));
  EXPECT_FALSE(v1_->EraseFlash(kNad, 0x80, 1, 0, 33000, 100000));
  EXPECT_FALSE(v11_->WriteData(kNad, image.data(), 100, 0x100, nullptr, 0));
  EXPECT_EQ(Reports(), (std::vector<Report>{Error(1, "LIN interaction has failed while reading device configuration."),
                                            Error(1, "LIN interaction has failed while performing FLASH erasing."),
                                            {"ZORBEV1_1", 1, "LIN interaction has failed while writing data to device."}}));
  // Clear reset the frame count, so zero means no frame went out after the close.
  EXPECT_EQ(FrameCount(), 0u);
}

// Records the totals a root sees while an operation runs below it.
class RecordingProgress : public CZORProgressIndicator {
 public:
  RecordingProgress() : CZORProgressIndicator(0.0) {}
  // The total is recorded before the base class handles the change, so `seen` keeps the updates in
  // the order they happened.
  void ProgressChanged() override {
    seen.push_back(GetTotalProgress());
    CZORProgressIndicator::ProgressChanged();
  }
  std::vector<double> seen;
};

TEST_F(BackendV1ProgrammingBusTest, ProgressFollowsTheBlocksSent) {
  sim::V1Device& device = AddDevice();
  Enter(1);
  const Bytes image = Counting(1024, 0x09);
  RecordingProgress progress;
  // 1024 bytes are 16 blocks of 64.
  ASSERT_TRUE(v1_->ProgramFlash(kNad, 0x40, image.data(), 1024, 0x8000, nullptr, &progress, 10000));
  EXPECT_EQ(device.Peek(kFlash, 0x8000, 1024), image);
  std::vector<double> moving;
  // Values of exactly 0 and 1 are left out, so only the updates between start and end are counted.
  for (double value : progress.seen)
    if (value > 0.0 && value < 1.0) moving.push_back(value);
  EXPECT_GE(moving.size(), 2u) << "16 blocks take about 0.75 s: several 100 ms updates in between";
  EXPECT_TRUE(std::is_sorted(moving.begin(), moving.end()));
  ASSERT_GE(progress.seen.size(), 2u);
  EXPECT_DOUBLE_EQ(progress.seen[progress.seen.size() - 2], 1.0) << "the end is reported before the child goes";
}

}  // namespace
