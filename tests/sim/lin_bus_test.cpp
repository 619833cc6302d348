/*
 * Checks the LIN protected-identifier and checksum helpers, then drives a simulated bus through a
 * TRB box and a simulated serial port under virtual time. The fixture's line registers the port
 * name the test opens, so each write reaches the box and each device on the bus. The tests then
 * check answers, wired-AND collisions, bit-rate mismatches, injected faults, power cycling and
 * frame timing through what the port reads back and what the bus records.
 */
#include "sim/lin_bus.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/serial_port.h"
#include "sim/lin_frame.h"
#include "sim/scripted_slave.h"
#include "sim/simulated_port.h"
#include "tests/support/virtual_time.h"
#include "sim/trb_box.h"

namespace {

using sim::ChecksumModel;
using sim::ScriptedSlave;
using Bytes = std::vector<uint8_t>;

TEST(LinFrameTest, ProtectedIdentifiers) {
  const struct {
    uint8_t id, pid;
  } cases[] = {{0x00, 0x80}, {0x01, 0xC1}, {0x10, 0x50}, {0x3C, 0x3C}, {0x3D, 0x7D}, {0x3F, 0xBF}};
  // The pid puts two parity bits above the 6-bit id. For example, 0x10 has P0 = 1 and P1 = 0,
  // giving 0x50. Flipping bit 6 must always make the pid invalid.
  for (const auto& c : cases) {
    EXPECT_EQ(sim::ProtectedId(c.id), c.pid) << int{c.id};
    EXPECT_TRUE(sim::IsValidProtectedId(c.pid));
    EXPECT_FALSE(sim::IsValidProtectedId(static_cast<uint8_t>(c.pid ^ 0x40)));
  }
}

TEST(LinFrameTest, ChecksumsWrapTheCarryAndInvert) {
  const Bytes data = {0x4A, 0x55, 0x93, 0xE5};
  // Worked: 0x4A+0x55 = 0x9F. Adding 0x93 gives 0x132, which wraps to 0x33. Adding 0xE5 gives
  // 0x118, which wraps to 0x19. The inverse is 0xE6.
  EXPECT_EQ(sim::LinChecksum(data), 0xE6);
  EXPECT_EQ(sim::FrameChecksum(ChecksumModel::kClassic, 0x7D, data), 0xE6) << "classic leaves the identifier out";
  const Bytes with_pid = {0x7D, 0x4A, 0x55, 0x93, 0xE5};
  EXPECT_EQ(sim::FrameChecksum(ChecksumModel::kEnhanced, 0x7D, data), sim::LinChecksum(with_pid));
  // 0xFF+0xFF = 0x1FE wraps to 0xFF and inverts to 0x00; an empty sum inverts to 0xFF.
  EXPECT_EQ(sim::LinChecksum(Bytes{0xFF, 0xFF}), 0x00);
  EXPECT_EQ(sim::LinChecksum(Bytes{}), 0xFF);
}

// A TRB box at 19200 bit/s with scripted slaves behind it, driven the way the TRB transport does.
class LinBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_.AddDevice(&slave_);
    port_ = platform::OpenSerialPort("sim:bus-test");
    ASSERT_NE(port_, nullptr);
    ASSERT_TRUE(port_->SetLineSettings(19200));
    // The 100 ms interval time-out is what ends a read once an answer stops arriving;
    // LateResponseFault times against it.
    ASSERT_TRUE(port_->SetTimeouts({.read_interval_ms = 100, .read_total_multiplier_ms = 10, .read_total_constant_ms = 100}));
  }

  // One frame on TRB: purge, RTS pulse, 0x10 0x10 + bytes, then the break replay and `rx` bytes.
  Bytes Frame(const Bytes& tx, size_t rx) {
    // Purging first keeps bytes left over from an earlier frame out of this one's read.
    EXPECT_TRUE(port_->Purge(platform::kPurgeRx | platform::kPurgeTx));
    EXPECT_TRUE(port_->SetRts(true));
    EXPECT_TRUE(port_->SetRts(false));
    Bytes out = {0x10, 0x10};
    out.insert(out.end(), tx.begin(), tx.end());
    EXPECT_TRUE(port_->Write(out.data(), out.size(), nullptr));
    // Starting at 0xEE shows when the replay byte was never written.
    uint8_t replay = 0xEE;
    size_t received = 0;
    EXPECT_TRUE(port_->Read(&replay, 1, &received));
    EXPECT_EQ(received, 1u);
    EXPECT_EQ(replay, 0x00);
    Bytes buffer(rx);
    EXPECT_TRUE(port_->Read(buffer.data(), rx, &received));
    // Trimming to what arrived lets a silent or short answer show as a shorter vector.
    buffer.resize(received);
    return buffer;
  }
  // The read covers the echoed sync and pid, the data and the checksum. For example, Header(0x10,
  // 4) reads 7 bytes.
  Bytes Header(uint8_t id, size_t data_bytes) { return Frame({0x55, sim::ProtectedId(id)}, data_bytes + 3); }

  // Members are built in declaration order, so the box gets a live bus and the line a live box.
  // They are destroyed in reverse, so port_ closes before line_ and virtual time end.
  test_support::VirtualTime virtual_time_;
  sim::LinBus bus_;
  sim::TrbBox box_{&bus_};
  sim::SimulatedLine line_{"sim:bus-test", &box_};
  ScriptedSlave slave_{19200};
  std::unique_ptr<platform::SerialPort> port_;
};

TEST_F(LinBusTest, HeaderGetsTheOwnersResponseWithItsChecksum) {
  slave_.SetResponse(0x10, {0x01, 0x02, 0x03, 0x04}, ChecksumModel::kEnhanced);
  slave_.SetResponse(0x11, {0xA0, 0xB0}, ChecksumModel::kClassic);
  const uint8_t pid10 = sim::ProtectedId(0x10);
  // The enhanced checksum adds the pid to the sum, while the classic one for 0x11 covers only the
  // data.
  const uint8_t cs10 = sim::LinChecksum(Bytes{pid10, 0x01, 0x02, 0x03, 0x04});
  EXPECT_EQ(Header(0x10, 4), (Bytes{0x55, pid10, 0x01, 0x02, 0x03, 0x04, cs10}));
  EXPECT_EQ(Header(0x11, 2), (Bytes{0x55, sim::ProtectedId(0x11), 0xA0, 0xB0, sim::LinChecksum(Bytes{0xA0, 0xB0})}));
  EXPECT_EQ(Header(0x12, 2), (Bytes{0x55, sim::ProtectedId(0x12)})) << "nobody owns 0x12: silence";
  // Only 0x10 and 0x11 count; the unanswered 0x12 header does not.
  EXPECT_EQ(slave_.headers_answered(), 2);
}

TEST_F(LinBusTest, MasterFramesReachEveryDeviceAtTheBusRate) {
  ScriptedSlave other{19200};
  ScriptedSlave slow{10417};
  bus_.AddDevice(&other);
  bus_.AddDevice(&slow);
  // 0x3C is its own pid, so this is a master request whose data every device at 19200 bit/s hears
  // and none answers.
  const Bytes request = {0x55, 0x3C, 0x7F, 0x06, 0xB5, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x00};
  EXPECT_EQ(Frame(request, request.size()), request);
  for (ScriptedSlave* s : {&slave_, &other}) {
    const auto heard = s->HeardFrames();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].pid, 0x3C);
    EXPECT_EQ(heard[0].bytes, Bytes(request.begin() + 2, request.end()));
  }
  EXPECT_TRUE(slow.HeardFrames().empty()) << "a device at another rate hears garbage";
  // These slaves are locals that die at the end of the test, while the bus still holds pointers to
  // them.
  bus_.RemoveDevice(&other);
  bus_.RemoveDevice(&slow);
}

TEST_F(LinBusTest, ADeviceAnswersOnlyAtItsOwnRate) {
  slave_.SetResponse(0x10, {0x01});
  ASSERT_TRUE(port_->SetLineSettings(10417));
  // The slave is still at 19200 bit/s, so it does not answer. After SetBitRate matches the port,
  // the answer has 4 bytes: sync, pid, data and checksum.
  EXPECT_EQ(Header(0x10, 1), (Bytes{0x55, sim::ProtectedId(0x10)}));
  slave_.SetBitRate(10417);
  EXPECT_EQ(Header(0x10, 1).size(), 4u);
}

TEST_F(LinBusTest, TwoAnsweringDevicesCollideAsWiredAnd) {
  ScriptedSlave twin{19200};
  bus_.AddDevice(&twin);
  slave_.SetResponse(0x10, {0xF0, 0x3C}, ChecksumModel::kClassic);
  twin.SetResponse(0x10, {0x0F, 0x3C}, ChecksumModel::kClassic);
  // Each bit is dominant if either device drives it. For example, 0xF0 & 0x0F gives 0x00, and the
  // checksums combine the same way.
  const uint8_t cs = static_cast<uint8_t>(sim::LinChecksum(Bytes{0xF0, 0x3C}) & sim::LinChecksum(Bytes{0x0F, 0x3C}));
  EXPECT_EQ(Header(0x10, 2), (Bytes{0x55, sim::ProtectedId(0x10), 0x00, 0x3C, cs}));
  EXPECT_EQ(bus_.Frames().back().responders, 2);
  bus_.RemoveDevice(&twin);
}

TEST_F(LinBusTest, SilentDeviceFault) {
  slave_.SetResponse(0x10, {0x01});
  slave_.SetSilent(true);
  EXPECT_EQ(Header(0x10, 1), (Bytes{0x55, sim::ProtectedId(0x10)}));
}

TEST_F(LinBusTest, BadChecksumFault) {
  slave_.SetResponse(0x10, {0x01, 0x02});
  slave_.SetBadChecksum(true);
  const uint8_t pid = sim::ProtectedId(0x10);
  const uint8_t good = sim::LinChecksum(Bytes{pid, 0x01, 0x02});
  EXPECT_EQ(Header(0x10, 2), (Bytes{0x55, pid, 0x01, 0x02, static_cast<uint8_t>(~good)}));
}

TEST_F(LinBusTest, ShortResponseFault) {
  slave_.SetResponse(0x10, {0x01, 0x02, 0x03, 0x04});
  slave_.SetShortResponse(2);
  EXPECT_EQ(Header(0x10, 4), (Bytes{0x55, sim::ProtectedId(0x10), 0x01, 0x02}));
}

// An answer that starts later than the host's interval time-out is missed by that read and
// arrives later; the next frame's purge only clears what has arrived by then.
TEST_F(LinBusTest, LateResponseFault) {
  slave_.SetResponse(0x10, {0x01});
  // The answer starts 1 000 000 µs after the header ends.
  slave_.SetResponseDelay(1000000);
  const uint64_t start = platform::NowMicroseconds();
  EXPECT_EQ(Header(0x10, 1), (Bytes{0x55, sim::ProtectedId(0x10)}));
  // The echo of the header, then the 100 ms interval time-out.
  const uint64_t header_end = sim::BitTimeUs(19200, 13) + sim::BitTimeUs(19200, 1) + sim::BitTimeUs(19200, 20);
  EXPECT_EQ(platform::NowMicroseconds() - start, header_end + 100000) << "the interval time-out ended the read first";
  // With no interval time-out and a 3 s total, this read waits out the delay and gets the data and
  // checksum bytes.
  ASSERT_TRUE(port_->SetTimeouts({.read_interval_ms = 0, .read_total_multiplier_ms = 0, .read_total_constant_ms = 3000}));
  uint8_t late[2];
  size_t received = 0;
  ASSERT_TRUE(port_->Read(late, 2, &received));
  EXPECT_EQ(received, 2u);
  EXPECT_EQ(late[0], 0x01);
  // The late pair ends 1 s plus its own 20 bit times after the header did.
  EXPECT_EQ(platform::NowMicroseconds() - start, header_end + 1000000 + sim::BitTimeUs(19200, 20));
}

TEST_F(LinBusTest, AnswerAtTheWrongBitRateFault) {
  slave_.SetResponse(0x10, {0x01, 0x02});
  slave_.SetAnswerBitRate(9600);
  const Bytes got = Header(0x10, 2);
  ASSERT_EQ(got.size(), 5u);
  const uint8_t pid = sim::ProtectedId(0x10);
  EXPECT_NE(Bytes(got.begin() + 2, got.end()), (Bytes{0x01, 0x02, sim::LinChecksum(Bytes{pid, 0x01, 0x02})}));
  // The slave sent at 9600 bit/s, so the port read garbage, and that garbage fails the checksum
  // too.
  EXPECT_NE(sim::LinChecksum(Bytes{pid, got[2], got[3]}), got[4]) << "garbage never passes the checksum";
}

TEST_F(LinBusTest, DevicesAreDeadWhilePoweredOffAndResetAfter) {
  slave_.SetResponse(0x10, {0x01});
  // A DTR pulse cuts the devices' power for TrbBox::kPowerOffUs.
  ASSERT_TRUE(port_->SetDtr(true));
  ASSERT_TRUE(port_->SetDtr(false));
  EXPECT_EQ(Header(0x10, 1), (Bytes{0x55, sim::ProtectedId(0x10)})) << "no answer while the power is off";
  EXPECT_EQ(slave_.power_ons(), 0);
  platform::SleepMicroseconds(sim::TrbBox::kPowerOffUs);
  EXPECT_EQ(Header(0x10, 1).size(), 4u);
  // Once that time has passed, the slave is powered on once and answers the next header.
  EXPECT_EQ(slave_.power_ons(), 1) << "the device saw the power come back before the frame";
}

TEST_F(LinBusTest, FramesKeepTheirSpacingOnTheBus) {
  slave_.SetResponse(0x10, {0x01});
  Header(0x10, 1);
  platform::SleepMilliseconds(10);
  Header(0x10, 1);
  const auto frames = bus_.Frames();
  ASSERT_EQ(frames.size(), 2u);
  // 40 bit times are four characters: sync, pid, one data byte and checksum. The 10 ms sleep adds
  // to the gap between the frame starts.
  const uint64_t frame_time = sim::BitTimeUs(19200, 13) + sim::BitTimeUs(19200, 1) + sim::BitTimeUs(19200, 40);
  EXPECT_EQ(frames[1].start_us - frames[0].start_us, frame_time + 10000u);
  EXPECT_EQ(frames[0].bit_rate, 19200u);
}

}  // namespace
