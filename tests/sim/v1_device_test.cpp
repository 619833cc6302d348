// The first-generation device model on its own: it must be as strict as a device, so that a host
// fault fails a bus test instead of passing a lenient model.
#include "sim/v1_device.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "bootloader/core/device_constants.h"
#include "foundation/integrity_check.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint8_t kNad = 0x10;

// The host's value for the system-ROM integrity check, low byte from `value[0]` and high from
// `value[1]`; a test passes it as the announced CRC so that the device must compute the same.
uint16_t Crc(const Bytes& bytes) {
  CIntegrityCheck_KorvaSysROM16 crc;
  crc.Reset();
  crc.Update(bytes.data(), static_cast<uint32_t>(bytes.size()));
  crc.Finish();
  return static_cast<uint16_t>(crc.value[0] | (crc.value[1] << 8));
}

// Peek and Poke take memory indexes in the order of `memories`: 0 is flash (0x8000, 0x400 bytes,
// 0x100-byte erase pages), 1 the 128-byte EEPROM rows and 2 the OTP at 0x4000.
sim::V1DeviceConfig Config(sim::V1Protocol protocol = sim::V1Protocol::kV1) {
  sim::V1DeviceConfig config;
  config.protocol = protocol;
  config.nad = kNad;
  config.chip_byte = 0x5D;
  // The identification answer at the end of the first test gives supplier and function
  // little-endian: 0x64 0x1B, 0x80 0x04, then variant 1.
  config.identification = {.supplier_id = 0x1B64, .function_id = 0x0480, .variant = 1, .serial = 0x01020304};
  config.memories = {
      {.kind = sim::V1MemoryKind::kFlash, .name = "FLASH", .address = 0x8000, .size = 0x400, .read_area = 1,
       .program_command = 0x40, .erase_command = 0x80, .erase_page = 0x100},
      {.kind = sim::V1MemoryKind::kRow, .name = "EEPROM", .address = 0, .size = 128, .read_area = 3},
      {.kind = sim::V1MemoryKind::kOtp, .name = "OTP", .address = 0x4000, .size = 0x100, .program_command = 0x50},
  };
  config.items = {{0x00, {{0x01}, true}}};
  return config;
}

class V1DeviceTest : public testing::Test {
 protected:
  // A V1 command frame [NAD, n, command, parameters], 0xFF-filled.
  bool Command(uint8_t nad, uint8_t n, uint8_t command, Bytes parameters = {}) {
    Bytes frame{nad, n, command};
    frame.insert(frame.end(), parameters.begin(), parameters.end());
    // Padded with 0xFF to eight bytes. Each call first moves the clock 20 ms on, so short busy
    // times are over; the result tells whether the device heard the frame.
    frame.resize(8, 0xFF);
    return device_.OnMasterFrame(0x38, frame, now_ += 20000);
  }
  bool DataFrame(uint8_t nad, uint8_t n, uint8_t command, const Bytes& payload) {
    Bytes frame{nad, n, command};
    frame.insert(frame.end(), payload.begin(), payload.end());
    // Three header bytes and 64 payload bytes, 0xFF-padded, on identifier 0x39, 50 ms after the
    // previous frame.
    frame.resize(67, 0xFF);
    return device_.OnMasterFrame(0x39, frame, now_ += 50000);
  }
  std::optional<Bytes> Reply(uint8_t id = 0x3A) {
    const std::optional<sim::V1Answer> answer = device_.OnHeader(id, now_ += 10000);
    if (!answer) return std::nullopt;
    return answer->data;
  }
  // The broadcast enter frame carries number 1 (`LastNumber` is 1 afterwards), so commands that
  // follow begin at 2.
  void Enter() {
    const Bytes enter{0x7F, 1, 0xFF, kZORV1EnterPattern[0], kZORV1EnterPattern[1], kZORV1EnterPattern[2],
                      kZORV1EnterPattern[3], 0xFF};
    device_.OnMasterFrame(0x38, enter, now_ += 10000);
    ASSERT_TRUE(device_.InBootloader());
  }
  // Programs `data` at `start` in flash with the given guard bytes and announced CRC; the status.
  uint8_t Program(uint8_t& n, const Bytes& data, uint16_t start, uint16_t crc, uint8_t g1 = kZORGuardG1) {
    // `n` is taken by reference and raised per frame, so every frame has a fresh number and later
    // calls continue the count. The CRC and the size and start fields go high byte first;
    // `data.size()` must be a multiple of 64, since each data frame takes 64 bytes.
    Command(kNad, ++n, 0x40, {g1, kZORGuardG2, uint8_t(crc >> 8), uint8_t(crc), kZORGuardG3});
    Command(kNad, ++n, 0xBF, {uint8_t(data.size() >> 8), uint8_t(data.size()), uint8_t(start >> 8), uint8_t(start),
                              kZORGuardG4});
    for (size_t at = 0; at < data.size(); at += 64)
      DataFrame(kNad, ++n, 0xBC, Bytes(data.begin() + static_cast<std::ptrdiff_t>(at),
                                       data.begin() + static_cast<std::ptrdiff_t>(at + 64)));
    Command(kNad, ++n, 0x42);
    // The status is reply byte 2; without a reply the fallback gives 0, which the tests never
    // expect.
    return Reply().value_or(Bytes(3, 0))[2];
  }

  uint64_t now_ = 0;
  sim::V1Device device_{Config()};
};

TEST_F(V1DeviceTest, EntersOnlyOnItsOwnEnterFrameAndAnswersIdentificationAlways) {
  const Bytes wrong{0x7F, 1, 0xFF, kZORV1EnterPattern[0], kZORV1EnterPattern[1], kZORV1EnterPattern[2], 0x00, 0xFF};
  device_.OnMasterFrame(0x38, wrong, 1000);
  EXPECT_FALSE(device_.InBootloader());
  // Number 2 follows the enter frame's 1, but in the application there is still no status to
  // fetch.
  Command(kNad, 2, 0xFE);
  EXPECT_EQ(Reply(), std::nullopt) << "no status in the application";
  const Bytes identify{kNad, 0x06, 0xB2, 0x00, 0xFF, 0x7F, 0xFF, 0xFF};
  device_.OnMasterFrame(0x3C, identify, now_ += 10000);
  EXPECT_EQ(Reply(0x3D), (Bytes{kNad, 0x06, 0xF2, 0x64, 0x1B, 0x80, 0x04, 0x01}));
  Enter();
  EXPECT_EQ(device_.LastNumber(), 1);
  Command(kNad, 2, 0xF0);
  EXPECT_FALSE(device_.InBootloader()) << "close";
}

TEST_F(V1DeviceTest, NumbersRepeatsAndStrictMode) {
  Enter();
  Command(kNad, 2, 0xFC, {0x01, 0x00, 0x02});  // time window 2
  EXPECT_EQ(Reply().value()[2], 0xFF);
  // The same number 2 again is a repeat: counted, not executed.
  Command(kNad, 2, 0xFC, {0x01, 0x00, 0x03});  // a repeat: not executed
  EXPECT_EQ(device_.GetCalls().repeats, 1);
  Command(kNad, 3, 0xFC, {0x00, 0x00});
  // Item 0 reads 0x02, so the repeat's 0x03 was never applied.
  EXPECT_EQ(Reply().value()[3], 0x02);
  // Broadcasts are obeyed and never answered.
  Command(0x7F, 4, 0xFC, {0x01, 0x00, 0x01});
  EXPECT_EQ(Reply(), std::nullopt);
  device_.SetStrictNumbering(true);
  Command(kNad, 9, 0xFC, {0x00, 0x00});
  // With strict numbering, 9 after 4 is a jump: the device takes 9 as its last number without
  // executing it, so 10 is executed next.
  EXPECT_EQ(Reply(), std::nullopt) << "a jump is adopted, not executed";
  Command(kNad, 10, 0xFC, {0x00, 0x00});
  // 0x01 is the value set by the unanswered broadcast with number 4.
  EXPECT_EQ(Reply().value()[3], 0x01);
  // A command to another NAD ends what this device had prepared.
  Command(0x11, 11, 0xFE);
  EXPECT_EQ(Reply(), std::nullopt);
}

TEST_F(V1DeviceTest, FlashProgrammingChecksGuardsAndCrc) {
  Enter();
  uint8_t n = 1;
  const Bytes data(64, 0x0F);
  EXPECT_EQ(Program(n, data, 0x8000, Crc(data), 0x00), 0x01) << "wrong guard byte";
  EXPECT_EQ(device_.Peek(0, 0x8000, 64), Bytes(64, 0xFF));
  EXPECT_EQ(Program(n, data, 0x8000, static_cast<uint16_t>(Crc(data) + 1)), 0x02) << "wrong CRC";
  EXPECT_EQ(device_.Peek(0, 0x8000, 64), Bytes(64, 0xFF));
  // 0x8400 is the first address past 0x8000 + 0x400.
  EXPECT_EQ(Program(n, data, 0x8400, Crc(data)), 0x03) << "outside the memory";
  EXPECT_EQ(Program(n, data, 0x8000, Crc(data)), 0xFF);
  EXPECT_EQ(device_.Peek(0, 0x8000, 64), data);
  const Bytes more(64, 0xF3);
  EXPECT_EQ(Program(n, more, 0x8000, Crc(more)), 0xFF);
  // Programming ANDs the old bytes: 0x0F & 0xF3 = 0x03.
  EXPECT_EQ(device_.Peek(0, 0x8000, 64), Bytes(64, 0x03)) << "programming only clears bits";

  // Erase by selector 0 (one page) with its guard bytes; busy frames are lost.
  sim::V1DeviceConfig config = Config();
  config.busy.erase_us = 100000;
  // A fresh device with a 100 ms erase: entering again restarts the numbers at 2.
  device_ = sim::V1Device(config);
  Enter();
  // Zeros at 0x8100, the second 0x100-byte page, show the erase.
  device_.Poke(0, 0x8100, Bytes(4, 0x00));
  Command(kNad, 2, 0x80, {kZORGuardG1, kZORGuardG2});
  Command(kNad, 3, 0x7F, {0x00, kZORGuardG3, kZORGuardG4, 0x00, 0x01});
  // Only 20 ms into the 100 ms erase: the frame is lost, so number 4 is not used up and the same
  // number is heard after the wait.
  EXPECT_FALSE(Command(kNad, 4, 0x83)) << "still erasing";
  now_ += 100000;
  EXPECT_TRUE(Command(kNad, 4, 0x83));
  EXPECT_EQ(Reply().value()[2], 0xFF);
  EXPECT_EQ(device_.Peek(0, 0x8100, 4), Bytes(4, 0xFF));
  Command(kNad, 5, 0x80, {kZORGuardG1, kZORGuardG2});
  Command(kNad, 6, 0x7F, {0x00, kZORGuardG3, 0x00, 0x00, 0x01});
  Command(kNad, 7, 0x83);
  // Same erase as before with the fourth guard byte set to 0x00.
  EXPECT_EQ(Reply().value()[2], 0x01) << "wrong fourth guard byte";
}

TEST_F(V1DeviceTest, EepromRowsCheckChipByteCrcAndRow) {
  Enter();
  const Bytes bytes{1, 2, 3, 4};
  const auto row = [&](uint8_t n, uint8_t offset, uint8_t chip, uint16_t crc) {
    Command(kNad, n, 0x10, {0x04, offset, uint8_t(crc >> 8), uint8_t(crc), chip});
    DataFrame(kNad, n + 1, 0xEF, bytes);
    Command(kNad, n + 2, 0xFE);
    // Each row write uses numbers n to n+2, so the calls step by three; the status is reply byte
    // 4.
    return Reply().value()[4];
  };
  // 0x5C is not the configured chip byte 0x5D.
  EXPECT_EQ(row(2, 0, 0x5C, Crc(bytes)), 0x05);
  EXPECT_EQ(row(5, 0, 0x5D, Crc(bytes) ^ 1), 0x02);
  // Bytes 62 to 65 cross a row boundary.
  EXPECT_EQ(row(8, 62, 0x5D, Crc(bytes)), 0x03) << "across a row";
  // None of the three refused writes touched the row memory.
  EXPECT_EQ(device_.Peek(1, 0, 4), Bytes(4, 0xFF));
  EXPECT_EQ(row(11, 4, 0x5D, Crc(bytes)), 0xFF);
  EXPECT_EQ(device_.Peek(1, 4, 4), bytes);
}

TEST_F(V1DeviceTest, V1_1OtpNeedsBlocksInOrderAndTheCrcOfTheStatusFrame) {
  device_ = sim::V1Device(Config(sim::V1Protocol::kV1_1));
  // The V1.1 frames carry no number byte: the command follows the NAD directly.
  const Bytes enter{0x7F, 0xFF, kZORV1_1EnterPattern, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  device_.OnMasterFrame(0x38, enter, now_ += 10000);
  ASSERT_TRUE(device_.InBootloader());
  const Bytes data(8, 0x5A);
  const auto program = [&](uint8_t block, uint16_t crc) {
    const auto command = [&](Bytes frame) {
      frame.resize(8, 0xFF);
      device_.OnMasterFrame(0x38, frame, now_ += 20000);
    };
    command({kNad, 0x50, kZORGuardG4, kZORGuardG2, kZORGuardG1, kZORGuardG3, kZORGuardG7});
    command({kNad, 0xBF, 0x40, 0x00, 0x00, 0x08});
    Bytes frame{kNad, 0xBC, block};
    frame.insert(frame.end(), data.begin(), data.end());
    frame.resize(67, 0xFF);
    device_.OnMasterFrame(0x39, frame, now_ += 50000);
    command({kNad, 0x42, uint8_t(crc >> 8), uint8_t(crc)});
    // The V1.1 status is reply byte 3.
    return Reply().value()[3];
  };
  // Block 2 before block 1 is out of order and leaves the OTP erased.
  EXPECT_EQ(program(2, Crc(data)), 0x06) << "block numbers count from 1";
  EXPECT_EQ(device_.Peek(2, 0x4000, 8), Bytes(8, 0xFF)) << "a block out of order is not programmed";
  // `^ 0x100` changes only the CRC's high byte. The CRC comes in the last frame, after the data
  // frame has already programmed the cells.
  EXPECT_EQ(program(1, Crc(data) ^ 0x100), 0x02);
  EXPECT_EQ(device_.Peek(2, 0x4000, 8), data) << "the cells were programmed before the CRC came";
  // Programming the same bytes again with the right CRC passes and leaves the data as it was.
  EXPECT_EQ(program(1, Crc(data)), 0xFF);
  EXPECT_EQ(device_.Peek(2, 0x4000, 8), data);
}

}  // namespace
