// The V1.1 backend against simulated V1.1 devices, through the real TRB transport.
#include "bootloader/protocol/backend_v1_1.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bootloader/core/progress_indicator.h"
#include "tests/bootloader/protocol/v1_bus_fixture.h"

namespace {

using v1_bus_test::Bytes;
using v1_bus_test::Cmd;
using v1_bus_test::Counting;
using v1_bus_test::DeviceConfig;
using v1_bus_test::DeviceConfigV1_1;
using v1_bus_test::kData;
using v1_bus_test::kMtp;
using v1_bus_test::kNad;
using v1_bus_test::kOtp;
using v1_bus_test::Report;
using v1_bus_test::Seen;

// Bus frame ids. The tests read master commands on kCmd, 67-byte data frames on kDat, status
// replies on kRep and 66-byte block reads on kBlk.
constexpr uint8_t kCmd = 0x38;
constexpr uint8_t kDat = 0x39;
constexpr uint8_t kRep = 0x3A;
constexpr uint8_t kBlk = 0x3B;

// CRC-16 with polynomial 0x1021, start value 0xFFFF, most significant bit first and no final XOR.
// The expected CRC commands are built from this value, high byte first.
uint16_t Crc(const Bytes& bytes) {
  uint16_t crc = 0xFFFF;
  for (uint8_t byte : bytes) {
    crc = static_cast<uint16_t>(crc ^ (byte << 8));
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

// Builds an expected data frame: the head bytes, then the payload, padded to 67 bytes. For
// example, a 3-byte head plus 8 data bytes is 11 bytes, and 56 pad bytes follow. WriteDataFrame
// pads with 0x00; the other data frames pad with 0xFF.
Bytes DataFrame(std::initializer_list<uint8_t> head, const Bytes& payload, uint8_t pad = 0xFF) {
  Bytes frame(head);
  frame.insert(frame.end(), payload.begin(), payload.end());
  frame.resize(67, pad);
  return frame;
}

class BackendV1_1BusTest : public v1_bus_test::V1BusTest {
 protected:
  // Every report is expected under the backend's tag "ZORBEV1_1". The tests use code 3 for refused
  // arguments and code 1 for bus or device failures.
  Report Error(int code, const std::string& text) { return {"ZORBEV1_1", code, text}; }
  std::vector<Report> None() { return {}; }
};

const Bytes kEnter{0x7F, 0xFF, kZORV1_1EnterPattern, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

TEST_F(BackendV1_1BusTest, EnterFramesAreIdenticalAndOnlyV1_1DevicesTakeThem) {
  sim::V1Device& device = AddDevice(DeviceConfigV1_1(0x23));
  sim::V1Device& v1_device = AddDevice(DeviceConfig(0x24));
  // With these arguments the enter sends three identical frames and one power pulse. Only the V1.1
  // device switches; the V1 device ignores the pattern.
  ASSERT_TRUE(v11_->EnterZOR(2, true, false));
  EXPECT_EQ(Data(kCmd), std::vector<Bytes>(3, kEnter));
  EXPECT_TRUE(device.InBootloader());
  EXPECT_FALSE(v1_device.InBootloader());
  EXPECT_EQ(box_.power_pulses(), 1);
  Clear();
  ASSERT_TRUE(v11_->EnterZOR(1, false, true));
  EXPECT_EQ(Data(kCmd), std::vector<Bytes>{kEnter});
  // And the V1 enter leaves the V1.1 device where it is.
  device.PowerOn();
  ASSERT_TRUE(v1_->EnterZOR(1, false, true));
  EXPECT_FALSE(device.InBootloader());
  EXPECT_TRUE(v1_device.InBootloader());
  // The V1.1 device is put back into bootloader mode for the status reads that follow.
  ASSERT_TRUE(v11_->EnterZOR(1, false, true));

  Clear();
  uint16_t answering = 0;
  uint8_t bytes[6] = {};
  // The status query is the two-byte command NAD, 0xFE. The answering NAD is taken from the reply,
  // and reply bytes 1 to 6 are copied out.
  ASSERT_TRUE(v11_->ReadDeviceStatus(0x23, &answering, bytes));
  EXPECT_EQ(Data(kCmd), std::vector<Bytes>{Cmd({0x23, 0xFE})});
  EXPECT_EQ(answering, 0x23);
  EXPECT_EQ(Bytes(bytes, bytes + 6), (Bytes{0xFE, 0xFF, 0xFF, 0x01, 0x02, 0x03})) << "reply bytes 1 to 6";
  EXPECT_TRUE(v11_->ConfirmBootloaderMode(0x23));
  EXPECT_FALSE(v11_->ConfirmBootloaderMode(0x25));
  // A probe of an absent NAD fails without a report, while ReadDeviceStatus on the same NAD
  // reports the LIN failure.
  EXPECT_FALSE(v11_->ProbeDeviceStatus(0x25, &answering, bytes));
  EXPECT_EQ(Reports(), None());
  EXPECT_FALSE(v11_->ReadDeviceStatus(0x25, &answering, bytes));
  EXPECT_EQ(Reports(),
            std::vector<Report>{Error(1, "LIN interaction has failed while trying to get device status from NAD 0x25.")});

  Clear();
  // The close goes to the listed NAD first, then as five broadcast 0xF0 commands.
  ASSERT_TRUE(v11_->CloseZOR({0x23}));
  std::vector<Bytes> expected{Cmd({0x23, 0xF0})};
  for (int i = 0; i < 5; ++i) expected.push_back(Cmd({0x7F, 0xF0}));
  EXPECT_EQ(Data(kCmd), expected);
  EXPECT_FALSE(device.InBootloader());
}

TEST_F(BackendV1_1BusTest, BlockReadsHaveTheStatusInByteOne) {
  sim::V1Device& device = AddDevice(DeviceConfigV1_1());
  EnterV1_1();
  const Bytes content = Counting(100, 0x61);
  device.Poke(kOtp, 0x4010, content);
  Bytes read(100);
  // 100 bytes are read as a 64-byte block at 0x4010 and a 36-byte block at 0x4050 (0x4010 + 64).
  ASSERT_TRUE(v11_->ReadMemory(kNad, 0x4010, 100, read.data(), nullptr));
  EXPECT_EQ(read, content);
  EXPECT_EQ(Data(kCmd), (std::vector<Bytes>{Cmd({kNad, 0xC4, 0x40, 0x10, 64}), Cmd({kNad, 0xC4, 0x40, 0x50, 36})}));
  const std::vector<Bytes> blocks = Data(kBlk);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].size(), 66u);
  // Byte 1 of a block reply is the device status, and 0xFF here means the read was accepted.
  EXPECT_EQ(blocks[0][1], 0xFF);
  // An address outside every memory: the device's status.
  uint8_t block[8];
  EXPECT_FALSE(v11_->ReadBlock(kNad, 0x3000, 8, block));
  EXPECT_EQ(Reports(), std::vector<Report>{Error(1, "Device reported an error (Code 0x03) while reading data from device.")});
  EXPECT_FALSE(v11_->ReadBlock(kNad, 0x4000, 65, block));
  EXPECT_EQ(Reports(), std::vector<Report>{Error(3, "Only data block of size 1...64 byte can be read (Requested size 65).")});
  // 0xFFC0 + 0x80 = 0x10040 runs past the 16-bit address space, so the read is refused before
  // anything is sent.
  EXPECT_FALSE(v11_->ReadMemory(kNad, 0xFFC0, 0x80, read.data(), nullptr));
  EXPECT_EQ(Reports(), std::vector<Report>{Error(3, "Length of data to be read is out of range.")});
}

TEST_F(BackendV1_1BusTest, ConfigurationItems) {
  sim::V1Device& device = AddDevice(DeviceConfigV1_1());
  EnterV1_1();
  uint8_t byte = 0;
  uint16_t a = 0;
  uint16_t b = 0;
  ASSERT_TRUE(v11_->ReadTimeWindow(kNad, &byte));
  EXPECT_EQ(byte, 0x02);
  ASSERT_TRUE(v11_->ReadCmdId(kNad, &byte));
  EXPECT_EQ(byte, 0x33);
  ASSERT_TRUE(v11_->ReadInitialNAD(kNad, &byte));
  EXPECT_EQ(byte, kNad);
  ASSERT_TRUE(v11_->ReadLINAAType(kNad, &byte));
  EXPECT_EQ(byte, 0x01);
  // The two-byte items are read as a big-endian value from the reply.
  ASSERT_TRUE(v11_->ReadSCIDivider(kNad, &a));
  EXPECT_EQ(a, 0x0034);
  ASSERT_TRUE(v11_->ReadSysROMCRCAndVersion(kNad, &a, &b));
  EXPECT_EQ(a, 0xABCD);
  EXPECT_EQ(b, 0x0102);
  ASSERT_TRUE(v11_->ReadSysROMIfTable(kNad, &a, &byte));
  EXPECT_EQ(a, 0x1234);
  EXPECT_EQ(byte, 0x56);
  ASSERT_TRUE(v11_->ReadFuncletBufferInfo(kNad, &a, &b));
  EXPECT_EQ(b, 0x0040);
  ASSERT_TRUE(v11_->ReadMTPPrgNominalMarginCRC(kNad, &a, &b));
  EXPECT_EQ(a, 0x1122);
  ASSERT_TRUE(v11_->ReadMTPPrgLINCRC(kNad, &a));
  EXPECT_EQ(a, 0x5566);
  ASSERT_TRUE(v11_->ReadOTPPrgWeakAndLeakyCRC(kNad, &a, &b));
  EXPECT_EQ(b, 0x0304);
  ASSERT_TRUE(v11_->ReadOTPPrgNominalAndLINCRC(kNad, &a, &b));
  EXPECT_EQ(a, 0x0506);
  ASSERT_TRUE(v11_->ReadLINAAIPU(kNad, &byte));
  EXPECT_EQ(byte, 0x04);
  Bytes at(3);
  ASSERT_TRUE(v11_->ReadConfigAt(kNad, 5, 2, 3, at.data()));
  EXPECT_EQ(at, (Bytes{0x01, 0x02, 0xFF})) << "reply bytes 5 to 7";
  const std::vector<Bytes> frames = Data(kCmd);
  // Configuration reads are 0xFC, 0x00, item number. The first read here is item 0 and the last is
  // item 5, from ReadConfigAt.
  EXPECT_EQ(frames.front(), Cmd({kNad, 0xFC, 0x00, 0x00}));
  EXPECT_EQ(frames.back(), Cmd({kNad, 0xFC, 0x00, 0x05}));
  EXPECT_EQ(Reports(), None());

  // Writes read back; the thresholds take all four data bytes of the frame.
  Clear();
  // The write is 0xFC, 0x01, item 13, with both values high byte first. It is followed by a read
  // of the same item to check it.
  ASSERT_TRUE(v11_->WriteLINAAThresholds(kNad, 0x1234, 0xABCD));
  EXPECT_EQ(Data(kCmd), (std::vector<Bytes>{{kNad, 0xFC, 0x01, 13, 0x12, 0x34, 0xAB, 0xCD}, Cmd({kNad, 0xFC, 0x00, 13})}));
  ASSERT_TRUE(v11_->ReadLINAAThresholds(kNad, &a, &b));
  EXPECT_EQ(a, 0x1234);
  EXPECT_EQ(b, 0xABCD);
  ASSERT_TRUE(v11_->WriteMTPPrgKey(kNad, 0xBEEF));
  // The key goes high byte first into item 8.
  EXPECT_EQ(device.Item(8), (Bytes{0xBE, 0xEF}));
  ASSERT_TRUE(v11_->WriteCmdId(kNad, 0x44));
  ASSERT_TRUE(v11_->WriteLINAAType(kNad, 0x02));
  ASSERT_TRUE(v11_->WriteLINAAIPU(kNad, 0x07));
  ASSERT_TRUE(v11_->WriteTimeWindow(kNad, 1));
  // The item numbers behind the setters: command id is item 1, AA type item 3, IPU item 14, time
  // window item 0.
  EXPECT_EQ(device.Item(1), Bytes{0x44});
  EXPECT_EQ(device.Item(3), Bytes{0x02});
  EXPECT_EQ(device.Item(14), Bytes{0x07});
  EXPECT_EQ(device.Item(0), Bytes{0x01});
  EXPECT_EQ(Reports(), None());

  // Three bytes to a two-byte item: the frame as asked; the read-back tells the third is not there.
  Clear();
  const Bytes three{0x01, 0x02, 0x03};
  EXPECT_FALSE(v11_->WriteConfig(kNad, 8, 3, three.data()));
  EXPECT_EQ(Data(kCmd).front(), (Bytes{kNad, 0xFC, 0x01, 0x08, 0x01, 0x02, 0x03, 0xFF}));
  EXPECT_EQ(Reports(), std::vector<Report>{Error(1, "Setting configuration data failed. Device reports different values.")});
  // Five bytes exceed the four data bytes a command frame holds, so the write is refused before
  // sending.
  EXPECT_FALSE(v11_->WriteConfig(kNad, 13, 5, Bytes(5).data()));
  EXPECT_EQ(Reports(), std::vector<Report>{Error(3, "Too many bytes requested to be set in command.")});

  // Failed reads leave zeros in the two-byte outputs; the type read leaves its output alone.
  device.SetSilent(true);
  a = 0x7777;
  EXPECT_FALSE(v11_->ReadSCIDivider(kNad, &a));
  // The divider read zeroes its output on failure; the type read at the next call leaves its
  // output as it was.
  EXPECT_EQ(a, 0);
  byte = 0x55;
  EXPECT_FALSE(v11_->ReadLINAAType(kNad, &byte));
  EXPECT_EQ(byte, 0x55);
  EXPECT_EQ(Reports(), (std::vector<Report>{Error(1, "LIN interaction has failed while reading device configuration."),
                                            Error(1, "LIN interaction has failed while reading device configuration.")}));
}

TEST_F(BackendV1_1BusTest, NadResetProcedureCallAndBaudrate) {
  sim::V1Device& device = AddDevice(DeviceConfigV1_1());
  EnterV1_1();
  // The procedure call sends 0xCC with the address high byte first and the two argument bytes,
  // padded with 0xFF.
  ASSERT_TRUE(v11_->CallProcedure(kNad, 0x1234, 0x05, 0x06, 1500));
  EXPECT_EQ(Data(kCmd), (std::vector<Bytes>{{kNad, 0xCC, 0x12, 0x34, 0x05, 0x06, 0xFF, 0xFF}}));
  EXPECT_EQ(device.GetCalls().procedure_calls, 1);
  EXPECT_EQ(device.GetCalls().procedure_address, 0x1234);
  Clear();
  // The rate change writes the divider into item 4. Both the device and the transport then run at
  // the new rate, and the divider reads back from the device.
  ASSERT_TRUE(v11_->ChangeBaudrate(kNad, 57600, 0x0011));
  EXPECT_EQ(Data(kCmd), (std::vector<Bytes>{{kNad, 0xFC, 0x01, 0x04, 0x00, 0x11, 0xFF, 0xFF}}));
  EXPECT_EQ(device.BitRate(), 57600u);
  EXPECT_EQ(transport_->GetBaudrate(), 57600u);
  uint16_t divider = 0;
  ASSERT_TRUE(v11_->ReadSCIDivider(kNad, &divider));
  EXPECT_EQ(divider, 0x0011);
  Clear();
  ASSERT_TRUE(v11_->ResetNAD(kNad));
  EXPECT_EQ(Data(kCmd), std::vector<Bytes>{Cmd({kNad, 0xF1})});
  // After the reset the device answers at 0x7E, which is the NAD the corrupted call below is sent
  // to.
  EXPECT_EQ(device.Nad(), 0x7E);
  EXPECT_EQ(Reports(), None());

  // 0x7F is refused for a reset, and 0x100 for a procedure call.
  EXPECT_FALSE(v11_->ResetNAD(0x7F));
  EXPECT_FALSE(v11_->CallProcedure(0x100, 0, 0, 0, 0));
  EXPECT_EQ(Reports(), (std::vector<Report>{Error(3, "NAD out of range for reset the NAD value of a node. "),
                                            Error(3, "NAD out of range for call procedure method.")}));
  // A frame that fails on the bus fails the call.
  box_.InjectCorruptEchoByte(3, 0x01);
  EXPECT_FALSE(v11_->CallProcedure(0x7E, 0x1000, 1, 2, 999));
  EXPECT_EQ(Reports(), std::vector<Report>{Error(1, "Call procedure has failed.")});
}

TEST_F(BackendV1_1BusTest, OtpProgrammingInBlocksWithTheDeviceCheckingTheCrc) {
  sim::V1Device& device = AddDevice(DeviceConfigV1_1());
  EnterV1_1();
  const Bytes eight = Counting(8, 0x10);
  const uint16_t crc8 = Crc(eight);
  // OTP programming sends the guard command, then 0xBF with the start address and length, then one
  // data frame per block. It ends with 0x42 carrying the CRC of the data, high byte first, which
  // the device checks.
  ASSERT_TRUE(v11_->ProgramOTP(kNad, 0x50, eight.data(), 8, 0x4000, nullptr, 10000));
  EXPECT_EQ(Data(kCmd), (std::vector<Bytes>{{kNad, 0x50, kZORGuardG4, kZORGuardG2, kZORGuardG1, kZORGuardG3, kZORGuardG7, 0xFF},
                                            Cmd({kNad, 0xBF, 0x40, 0x00, 0x00, 0x08}),
                                            Cmd({kNad, 0x42, uint8_t(crc8 >> 8), uint8_t(crc8)})}));
  EXPECT_EQ(Data(kDat), std::vector<Bytes>{DataFrame({kNad, 0xBC, 0x01}, eight)});
  std::vector<Seen> seen = Traffic();
  ASSERT_EQ(seen.size(), 5u);
  // 20 ms per block before the reply, allowing 1 ms of tolerance, hence at least 19000 µs.
  EXPECT_GE(seen[4].start_us - seen[3].start_us, 20000u - 1000u) << "20 ms per block before the reply";
  EXPECT_EQ(device.Peek(kOtp, 0x4000, 8), eight);

  Clear();
  const Bytes data = Counting(132, 0x21);
  // 132 bytes make three blocks of 64, 64 and 4 bytes. Byte 2 of each data frame numbers the block
  // from 1, and the wait before the reply grows to 3 × 20 ms.
  ASSERT_TRUE(v11_->ProgramOTPVerifyNodes(kNad, {}, 0x50, data.data(), 132, 0x4100, nullptr, 10000, false, false));
  const std::vector<Bytes> frames = Data(kDat);
  ASSERT_EQ(frames.size(), 3u);
  for (uint8_t k = 0; k < 3; ++k) EXPECT_EQ(frames[k][2], k + 1);
  seen = Traffic();
  EXPECT_GE(seen.back().start_us - seen[seen.size() - 2].start_us, 60000u - 1000u);
  EXPECT_EQ(device.Peek(kOtp, 0x4100, 132), data);
  EXPECT_EQ(Reports(), None());

  // The device refuses: its command error is reported and nothing is programmed.
  device.InjectErrorStatus(0x31, 0x42);
  EXPECT_FALSE(v11_->ProgramOTP(kNad, 0x50, eight.data(), 8, 0x4200, nullptr, 10000));
  EXPECT_EQ(Reports(), std::vector<Report>{Error(1, "Device at NAD 0x10 reports cmd error code 0x31 after OTP programming.")});
  EXPECT_EQ(device.Peek(kOtp, 0x4200, 8), Bytes(8, 0xFF));
  // A reply cut to 6 bytes counts as a failed LIN exchange, not a device error.
  device.InjectShortReply(6);
  EXPECT_FALSE(v11_->ProgramOTP(kNad, 0x50, eight.data(), 8, 0x4200, nullptr, 10000));
  EXPECT_EQ(Reports(), std::vector<Report>{Error(1, "LIN interaction has failed while performing OTP programming.")});
}

TEST_F(BackendV1_1BusTest, BroadcastOtpAndMtpCheckEveryNode) {
  sim::V1Device& first = AddDevice(DeviceConfigV1_1(0x10, 1));
  sim::V1Device& second = AddDevice(DeviceConfigV1_1(0x11, 2));
  EnterV1_1();
  const Bytes data = Counting(64, 0x70);
  const std::vector<uint16_t> nodes{0x10, 0x11};
  // A broadcast write to 0x7F is followed by a status reply from each listed node, two here.
  ASSERT_TRUE(v11_->ProgramOTPVerifyNodes(0x7F, nodes, 0x50, data.data(), 64, 0x4800, nullptr, 10000, false, false));
  EXPECT_EQ(first.Peek(kOtp, 0x4800, 64), data);
  EXPECT_EQ(second.Peek(kOtp, 0x4800, 64), data);
  EXPECT_EQ(Data(kRep).size(), 2u);

  const Bytes mtp = Counting(252, 0x05);
  second.InjectErrorStatus(0x12, 0x45);
  // The second node refuses its MTP write. The first keeps its data and the second stays erased,
  // and only the failing node is reported.
  EXPECT_FALSE(v11_->ProgramMTPVerifyNodes(0x7F, nodes, mtp.data(), 252, 4, nullptr, 10000, false));
  EXPECT_EQ(Reports(), std::vector<Report>{Error(1, "Device at NAD 0x11 reports cmd error code 0x12 after MTP programming.")});
  EXPECT_EQ(first.Peek(kMtp, 4, 252), mtp);
  EXPECT_EQ(second.Peek(kMtp, 4, 252), Bytes(252, 0xFF));
}

// A status reply carries a command error (byte 3) and a LIN error (byte 4): each is reported, the
// command error first, and every listed node is still examined.
TEST_F(BackendV1_1BusTest, CommandAndLinErrorsAreBothReported) {
  sim::V1Device& first = AddDevice(DeviceConfigV1_1(0x10, 1));
  sim::V1Device& second = AddDevice(DeviceConfigV1_1(0x11, 2));
  EnterV1_1();
  const Bytes eight = Counting(8, 0x10);
  first.InjectErrorStatus(0x31, 0x42);
  first.InjectLinError(0x08);
  EXPECT_FALSE(v11_->ProgramOTP(0x10, 0x50, eight.data(), 8, 0x4000, nullptr, 10000));
  // Reply layout: NAD, the command answered, 0xFF, command error, LIN error, then 0xFF padding.
  EXPECT_EQ(Data(kRep), (std::vector<Bytes>{{0x10, 0x42, 0xFF, 0x31, 0x08, 0xFF, 0xFF, 0xFF}}));
  EXPECT_EQ(Reports(), (std::vector<Report>{
                           Error(1, "Device at NAD 0x10 reports cmd error code 0x31 after OTP programming."),
                           Error(1, "Device at NAD 0x10 reports lin error code 0x08 after OTP programming."),
                       }));
  EXPECT_EQ(first.Peek(kOtp, 0x4000, 8), Bytes(8, 0xFF));

  // A LIN error alone fails the programming although the data landed.
  Clear();
  first.InjectLinError(0x02);
  // A LIN error alone still fails the call even though the data landed.
  EXPECT_FALSE(v11_->ProgramOTP(0x10, 0x50, eight.data(), 8, 0x4000, nullptr, 10000));
  EXPECT_EQ(Reports(),
            std::vector<Report>{Error(1, "Device at NAD 0x10 reports lin error code 0x02 after OTP programming.")});
  EXPECT_EQ(first.Peek(kOtp, 0x4000, 8), eight);

  Clear();
  const Bytes mtp = Counting(64, 0x05);
  first.InjectErrorStatus(0x12, 0x45);
  first.InjectLinError(0x04);
  second.InjectLinError(0x01);
  // During broadcast MTP every listed node is checked. Each node's errors are reported in node
  // order, the command error before the LIN error.
  EXPECT_FALSE(v11_->ProgramMTPVerifyNodes(0x7F, {0x10, 0x11}, mtp.data(), 64, 0, nullptr, 10000, false));
  EXPECT_EQ(Data(kRep), (std::vector<Bytes>{{0x10, 0x45, 0xFF, 0x12, 0x04, 0xFF, 0xFF, 0xFF},
                                            {0x11, 0x45, 0xFF, 0xFF, 0x01, 0xFF, 0xFF, 0xFF}}));
  EXPECT_EQ(Reports(), (std::vector<Report>{
                           Error(1, "Device at NAD 0x10 reports cmd error code 0x12 after MTP programming."),
                           Error(1, "Device at NAD 0x10 reports lin error code 0x04 after MTP programming."),
                           Error(1, "Device at NAD 0x11 reports lin error code 0x01 after MTP programming."),
                       }));
  // The fault holds for one reply only.
  ASSERT_TRUE(v11_->ProgramMTPVerifyNodes(0x7F, {0x10, 0x11}, mtp.data(), 64, 64, nullptr, 10000, false));
  EXPECT_EQ(Reports(), None());
}

TEST_F(BackendV1_1BusTest, MtpProgramming) {
  sim::V1Device& device = AddDevice(DeviceConfigV1_1());
  EnterV1_1();
  const Bytes data = Counting(252, 0x33);
  // 252 bytes at MTP offset 4 go out as four data frames of 64, 64, 64 and 60 bytes. They open
  // with command 0x10 (start, length, guards) and close with 0x45 carrying the CRC.
  ASSERT_TRUE(v11_->ProgramMTP(kNad, data.data(), 252, 4, nullptr, 20000));
  const uint16_t crc = Crc(data);
  const std::vector<Bytes> commands = Data(kCmd);
  EXPECT_EQ(commands.front(), (Bytes{kNad, 0x10, 4, 252, kZORGuardG5, kZORGuardG6, kZORGuardG7, 0xFF}));
  EXPECT_EQ(commands.back(), Cmd({kNad, 0x45, uint8_t(crc >> 8), uint8_t(crc)}));
  const std::vector<Bytes> frames = Data(kDat);
  ASSERT_EQ(frames.size(), 4u);
  // The last frame carries bytes 192 to 251 with block number 4.
  EXPECT_EQ(frames[3], DataFrame({kNad, 0xEF, 4}, Bytes(data.begin() + 192, data.end())));
  const std::vector<Seen> seen = Traffic(kDat);
  // Data frames are spaced by at least the wait the caller passed, 20000 µs.
  EXPECT_GE(seen[1].start_us - seen[0].start_us, 20000u) << "the caller's wait per block";
  EXPECT_EQ(device.Peek(kMtp, 4, 252), data);
  EXPECT_EQ(Reports(), None());
}

TEST_F(BackendV1_1BusTest, DataWritesInChunksOf62) {
  sim::V1Device& device = AddDevice(DeviceConfigV1_1());
  EnterV1_1();
  const Bytes data = Counting(130, 0x01);
  CZORProgressIndicator root(0.0);
  // 130 bytes go out in 62-byte chunks: 62 at 0x0110, 62 at 0x014E and 6 at 0x018C. Each head is
  // NAD, 0xC8, address high and low, length.
  ASSERT_TRUE(v11_->WriteData(kNad, data.data(), 130, 0x0110, &root, 100000));
  const std::vector<Bytes> frames = Data(kDat);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0], DataFrame({kNad, 0xC8, 0x01, 0x10, 62}, Bytes(data.begin(), data.begin() + 62)));
  EXPECT_EQ(frames[1], DataFrame({kNad, 0xC8, 0x01, 0x4E, 62}, Bytes(data.begin() + 62, data.begin() + 124)));
  EXPECT_EQ(frames[2], DataFrame({kNad, 0xC8, 0x01, 0x8C, 6}, Bytes(data.begin() + 124, data.end())));
  // One status query (0xFE) follows the whole write, not one per chunk.
  EXPECT_EQ(Data(kCmd), std::vector<Bytes>{Cmd({kNad, 0xFE})});
  const std::vector<Seen> seen = Traffic(kDat);
  EXPECT_GE(seen[1].start_us - seen[0].start_us, 100000u);
  EXPECT_EQ(device.Peek(kData, 0x0110, 130), data);

  // To every device: no status query.
  Clear();
  ASSERT_TRUE(v11_->WriteData(0x7F, data.data(), 10, 0x0100, nullptr, 0));
  EXPECT_EQ(Data(kCmd).size(), 0u);
  EXPECT_EQ(Data(kRep).size(), 0u);
  EXPECT_EQ(device.Peek(kData, 0x0100, 10), Bytes(data.begin(), data.begin() + 10));

  // Outside the data memory: the status (reply byte 3) reports it.
  EXPECT_FALSE(v11_->WriteData(kNad, data.data(), 10, 0x0300, nullptr, 0));
  EXPECT_EQ(Reports(), std::vector<Report>{Error(1, "Device reports error code 0x03 after writing data to device.")});

  Clear();
  const Bytes three{0xC1, 0xC2, 0xC3};
  // A short write fits in the command frame itself: at most 3 bytes, padded with 0x00. Only the
  // requested bytes are stored.
  ASSERT_TRUE(v11_->WriteDataShort(kNad, 0x0180, 2, three.data()));
  EXPECT_EQ(Data(kCmd).front(), (Bytes{kNad, 0xC8, 0x01, 0x80, 0x02, 0xC1, 0xC2, 0x00}));
  EXPECT_EQ(device.Peek(kData, 0x0180, 2), (Bytes{0xC1, 0xC2})) << "the padding is not written";
  ASSERT_TRUE(v11_->WriteDataFrame(kNad, 0x0190, 3, three.data()));
  EXPECT_EQ(Data(kDat).back(), DataFrame({kNad, 0xC8, 0x01, 0x90, 0x03}, three, 0x00));
  EXPECT_EQ(device.Peek(kData, 0x0190, 3), three);
  EXPECT_EQ(Reports(), None());
}

TEST_F(BackendV1_1BusTest, RefusalsSendNothing) {
  AddDevice(DeviceConfigV1_1());
  EnterV1_1();
  const Bytes data(300, 0x11);
  const struct {
    std::function<bool()> call;
    Report report;
  } refusals[] = {
      {[&] { return v11_->ProgramOTP(kNad, 0x50, nullptr, 8, 0x4000, nullptr, 0); },
       Error(3, "Missing data for OTP programming.")},
      {[&] { return v11_->ProgramOTP(0x100, 0x50, data.data(), 8, 0x4000, nullptr, 0); },
       Error(3, "NAD out of range for OTP programming.")},
      {[&] { return v11_->ProgramOTPVerifyNodes(0x7F, {}, 0x50, data.data(), 8, 0x4000, nullptr, 0, true, false); },
       Error(3, "Broadcast OTP programming requires a non empty set of nodes to be checked.")},
      {[&] { return v11_->ProgramOTP(kNad, 0x50, data.data(), 6, 0x4000, nullptr, 0); },
       Error(3, "Length of data to be programmed into OTP need to be aligned to 4 bytes.")},
      {[&] { return v11_->ProgramOTP(kNad, 0x50, data.data(), 8, 0x4002, nullptr, 0); },
       Error(3, "Start address for OTP programming needs to be aligned to 4 byte blocks.")},
      {[&] { return v11_->ProgramOTP(kNad, 0x50, data.data(), 8, 0x10000, nullptr, 0); },
       Error(3, "Start address is out of range.")},
      {[&] { return v11_->ProgramOTP(kNad, 0x50, data.data(), 16, 0xFFF8, nullptr, 0); },
       Error(3, "Length of data to be programmed is out of range.")},
      {[&] { return v11_->ProgramMTP(kNad, nullptr, 8, 0, nullptr, 0); }, Error(3, "Missing data for MTP programming.")},
      {[&] { return v11_->ProgramMTP(0x100, data.data(), 8, 0, nullptr, 0); },
       Error(3, "NAD out of range for MTP programming.")},
      {[&] { return v11_->ProgramMTPVerifyNodes(0x7F, {}, data.data(), 8, 0, nullptr, 0, false); },
       Error(3, "Broadcast MTP programming requires a non empty set of nodes to be checked.")},
      {[&] { return v11_->ProgramMTP(kNad, data.data(), 0, 0, nullptr, 0); },
       Error(3, "Length of data to be programmed into MTP need to be aligned to 4 bytes.")},
      {[&] { return v11_->ProgramMTP(kNad, data.data(), 256, 0, nullptr, 0); },
       Error(3, "Length of data to be programmed into MTP is out of range.")},
      {[&] { return v11_->ProgramMTP(kNad, data.data(), 8, 2, nullptr, 0); },
       Error(3, "Start address for MTP programming needs to be aligned to 4 byte blocks.")},
      {[&] { return v11_->ProgramMTP(kNad, data.data(), 8, 0x100, nullptr, 0); },
       Error(3, "Start address is out of range.")},
      {[&] { return v11_->WriteData(kNad, nullptr, 8, 0x100, nullptr, 0); }, Error(3, "Missing data for programming.")},
      {[&] { return v11_->WriteData(0x100, data.data(), 8, 0x100, nullptr, 0); },
       Error(3, "NAD out of range for programming.")},
      {[&] { return v11_->WriteData(kNad, data.data(), 0x10000, 0, nullptr, 0); },
       Error(3, "Length of data to be programmed is out of range.")},
      {[&] { return v11_->WriteData(kNad, data.data(), 8, 0x10000, nullptr, 0); },
       Error(3, "Start address is out of range.")},
      {[&] { return v11_->WriteData(kNad, data.data(), 0x20, 0xFFF0, nullptr, 0); },
       Error(3, "Length of data to be programmed is out of range.")},
      {[&] { return v11_->WriteDataShort(0x7F, 0x100, 2, data.data()); }, Error(3, "NAD out of range in read conf.")},
      {[&] { return v11_->WriteDataShort(kNad, 0x100, 4, data.data()); },
       Error(3, "At most 3 bytes can be written in one write operation.")},
      {[&] { return v11_->WriteDataFrame(kNad, 0x100, 63, data.data()); },
       Error(3, "At most 62 bytes can be writen in one write operation.")},
      {[&] { return v11_->WriteInitialNAD(kNad, 0x7F, false); }, Error(3, "New initial NAD out of range.")},
      {[&] { return v11_->WriteTimeWindow(kNad, 9); }, Error(3, "Time window argument of range.")},
      {[&] { return v11_->ReadBlock(0x7F, 0x4000, 8, Bytes(8).data()); },
       Error(3, "NAD out of range in block read method.")},
  };
  // Each refusal returns false and produces exactly its own report. The final frame count shows
  // that no refused call sent anything.
  for (const auto& refusal : refusals) {
    EXPECT_FALSE(refusal.call()) << refusal.report;
    EXPECT_EQ(Reports(), std::vector<Report>{refusal.report});
  }
  // An empty write with no data succeeds without sending.
  EXPECT_TRUE(v11_->WriteData(kNad, nullptr, 0, 0, nullptr, 0)) << "nothing to write";
  // With these arguments a write of the NAD the device already has succeeds and sends no frame, as
  // the frame count below confirms.
  EXPECT_TRUE(v11_->WriteInitialNAD(kNad, kNad, true));
  EXPECT_EQ(FrameCount(), 0u);
}

TEST_F(BackendV1_1BusTest, InitialNadAndPositionDetection) {
  sim::V1DeviceConfig config = DeviceConfigV1_1();
  config.initial_nad_at_once = true;
  sim::V1Device& device = AddDevice(config);
  EnterV1_1();
  // The new initial NAD goes into item 2. With initial_nad_at_once set, the device switches at
  // once, so the read-back is addressed to 0x30.
  ASSERT_TRUE(v11_->WriteInitialNAD(kNad, 0x30, true));
  EXPECT_EQ(Data(kCmd), (std::vector<Bytes>{Cmd({kNad, 0xFC, 0x01, 0x02, 0x30}), Cmd({0x30, 0xFC, 0x00, 0x02})}));
  EXPECT_EQ(device.Nad(), 0x30);

  // A second device is added at bus position 2 with NAD 0x7E before auto-addressing.
  sim::V1Device& far = AddDevice(DeviceConfigV1_1(0x7E), 2);
  EnterV1_1();
  // After auto-addressing, the device at position 2 ends with 0x20 and the one at 0x30 ends with
  // 0x21.
  ASSERT_TRUE(v11_->AutoAddress(0x20, 0x21, 0xB5, 0x02, nullptr));
  EXPECT_EQ(far.Nad(), 0x20);
  EXPECT_EQ(device.Nad(), 0x21);
  EXPECT_EQ(Reports(), None());
}

}  // namespace
