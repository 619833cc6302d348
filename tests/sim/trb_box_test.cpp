#include "sim/trb_box.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/serial_port.h"
#include "sim/lin_bus.h"
#include "sim/simulated_port.h"
#include "tests/support/virtual_time.h"

namespace {

using sim::TrafficKind;
using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;

// The box alone on a bus without devices, opened and set up the way the TRB transport does it.
class TrbBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = platform::OpenSerialPort("sim:trb-test");
    ASSERT_NE(port_, nullptr);
    ASSERT_TRUE(port_->SetLineSettings(19200));
    ASSERT_TRUE(port_->SetTimeouts({.read_interval_ms = 100, .read_total_multiplier_ms = 10, .read_total_constant_ms = 100}));
  }

  void Write(const Bytes& bytes) { ASSERT_TRUE(port_->Write(bytes.data(), bytes.size(), nullptr)); }
  Bytes Read(size_t size) {
    Bytes buffer(size);
    size_t received = 0;
    EXPECT_TRUE(port_->Read(buffer.data(), size, &received));
    buffer.resize(received);
    return buffer;
  }
  void PulseRts() {
    ASSERT_TRUE(port_->SetRts(true));
    ASSERT_TRUE(port_->SetRts(false));
  }
  void PulseDtr() {
    ASSERT_TRUE(port_->SetDtr(false));
    ASSERT_TRUE(port_->SetDtr(true));
    ASSERT_TRUE(port_->SetDtr(false));
  }
  bool Cts() {
    platform::ModemStatus status;
    EXPECT_TRUE(port_->GetModemStatus(&status));
    return status.cts;
  }

  test_support::VirtualTime virtual_time_;
  sim::LinBus bus_;
  sim::TrbBox box_{&bus_};
  sim::SimulatedLine line_{"sim:trb-test", &box_};
  std::unique_ptr<platform::SerialPort> port_;
};

TEST_F(TrbBoxTest, RtsPulseTurnsTheLeadingPairIntoABreakReadBackAsZero) {
  PulseRts();
  Write({0x10, 0x10, 0x55, 0xC1});
  EXPECT_EQ(Read(1), (Bytes{0x00})) << "break replay first";
  EXPECT_EQ(Read(2), (Bytes{0x55, 0xC1})) << "then the echo in bus order";
  const auto frames = bus_.Frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(frames[0].has_break);
  EXPECT_EQ(frames[0].pid, 0xC1);
  EXPECT_EQ(frames[0].bytes, (Bytes{0x55, 0xC1}));
}

TEST_F(TrbBoxTest, WithoutAnRtsPulseTheBytesGoOutAsTheyAre) {
  Write({0x10, 0x10, 0x55, 0xC1});
  EXPECT_EQ(Read(5), (Bytes{0x10, 0x10, 0x55, 0xC1}));
  // An armed break is used up by the next write even when it does not start with 0x10 0x10.
  PulseRts();
  Write({0x55});
  Write({0x10, 0x10, 0x55});
  EXPECT_EQ(Read(5), (Bytes{0x55, 0x10, 0x10, 0x55}));
  for (const auto& frame : bus_.Frames()) EXPECT_FALSE(frame.has_break);
}

TEST_F(TrbBoxTest, SerialBreakReadsBackAsZeroAndStartsAFrame) {
  ASSERT_TRUE(port_->SetBreak(true));
  platform::SleepMilliseconds(2);
  ASSERT_TRUE(port_->SetBreak(false));
  Write({0x55, 0xC1});
  EXPECT_EQ(Read(4), (Bytes{0x00, 0x55, 0xC1}));
  const auto frames = bus_.Frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(frames[0].has_break);
  EXPECT_EQ(frames[0].pid, 0xC1);
}

// A serial break starts a frame only when it lasts the 13 bit times of a LIN break: a host that
// holds it too short gets its replay but no header on the bus, so no slave answers.
TEST_F(TrbBoxTest, SerialBreakShorterThanThirteenBitTimesStartsNoFrame) {
  ASSERT_TRUE(port_->SetLineSettings(2400));  // 13 bit times: 5.4 ms
  const struct {
    uint64_t hold_us;
    bool frame;
  } cases[] = {{0, false}, {3000, false}, {sim::BitTimeUs(2400, sim::kBreakBits) + 500, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hold_us);
    bus_.ClearFrames();
    ASSERT_TRUE(port_->SetBreak(true));
    if (c.hold_us != 0) platform::SleepMicroseconds(c.hold_us);
    ASSERT_TRUE(port_->SetBreak(false));
    Write({0x55, 0xC1});
    EXPECT_EQ(Read(3), (Bytes{0x00, 0x55, 0xC1}));
    const auto frames = bus_.Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].has_break, c.frame);
    EXPECT_EQ(frames[0].pid, c.frame ? 0xC1 : -1);
  }
}

// The RTS pulse arms the break for the write that follows it, and for nothing else: any other line
// action in between disarms it.
TEST_F(TrbBoxTest, RtsPulseArmsOnlyTheWriteThatFollowsIt) {
  const struct {
    const char* name;
    std::function<void()> between;
  } cases[] = {
      {"line settings", [&] { ASSERT_TRUE(port_->SetLineSettings(19200)); }},
      {"serial break", [&] {
         ASSERT_TRUE(port_->SetBreak(true));
         ASSERT_TRUE(port_->SetBreak(false));
         EXPECT_EQ(Read(1), (Bytes{0x00}));
       }},
      {"DTR edge", [&] { ASSERT_TRUE(port_->SetDtr(true)); ASSERT_TRUE(port_->SetDtr(false)); }},  // last: power off
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bus_.ClearFrames();
    PulseRts();
    c.between();
    Write({0x10, 0x10, 0x55, 0xC1});
    EXPECT_EQ(Read(4), (Bytes{0x10, 0x10, 0x55, 0xC1}));
    for (const auto& frame : bus_.Frames()) EXPECT_EQ(frame.pid, -1);
  }
}

TEST_F(TrbBoxTest, StrayBytesReachTheHostBetweenTheEchoBytes) {
  box_.InjectStrayBytes({0xE5, 0x00}, 1);
  PulseRts();
  Write({0x10, 0x10, 0x55, 0xC1, 0x12});
  EXPECT_EQ(Read(6), (Bytes{0x00, 0x55, 0xC1, 0xE5, 0x00, 0x12}));
  EXPECT_EQ(bus_.Frames()[0].bytes, (Bytes{0x55, 0xC1, 0x12})) << "not on the bus";
  // After the last byte, with a delay: they arrive after the frame.
  box_.InjectStrayBytes({0x7E}, SIZE_MAX, 50000);
  PulseRts();
  Write({0x10, 0x10, 0x55, 0xC1});
  EXPECT_EQ(Read(3), (Bytes{0x00, 0x55, 0xC1}));
  EXPECT_EQ(line_.ArrivedBytes(), 0u);
  EXPECT_EQ(Read(1), (Bytes{0x7E}));
}

// Each byte takes 10 bit times on the bus: at 19200 bit/s the break (13 bits, 1 delimiter) and
// two bytes take about 1.77 ms, and the echo is complete exactly then.
TEST_F(TrbBoxTest, EchoArrivesAtBusSpeed) {
  const uint64_t start = platform::NowMicroseconds();
  PulseRts();
  Write({0x10, 0x10, 0x55, 0xC1});
  EXPECT_EQ(Read(3), (Bytes{0x00, 0x55, 0xC1}));
  const uint64_t expected = sim::BitTimeUs(19200, 13) + sim::BitTimeUs(19200, 1) + sim::BitTimeUs(19200, 20);
  EXPECT_EQ(platform::NowMicroseconds() - start, expected);
  ASSERT_TRUE(port_->SetLineSettings(10417));
  const uint64_t slow_start = platform::NowMicroseconds();
  Write({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  EXPECT_EQ(Read(10).size(), 10u);
  EXPECT_EQ(platform::NowMicroseconds() - slow_start, sim::BitTimeUs(10417, 100));
}

TEST_F(TrbBoxTest, DtrPulseSwitchesThePowerOffFor328Milliseconds) {
  EXPECT_TRUE(Cts()) << "power is on at the start";
  const uint64_t before = platform::NowMicroseconds();
  PulseDtr();
  EXPECT_EQ(box_.power_pulses(), 1) << "clear, set, clear is one rising edge";
  EXPECT_FALSE(Cts());
  EXPECT_FALSE(box_.IsPowerOn(before + sim::TrbBox::kPowerOffUs - 1));
  EXPECT_TRUE(box_.IsPowerOn(before + sim::TrbBox::kPowerOffUs));
  EXPECT_FALSE(bus_.IsPowered(before + sim::TrbBox::kPowerOffUs - 1));
  EXPECT_TRUE(bus_.IsPowered(before + sim::TrbBox::kPowerOffUs));

  // The host's way to wait: poll CTS every 2 ms.
  int polls = 0;
  while (!Cts() && polls < 1000) {
    platform::SleepMilliseconds(2);
    ++polls;
  }
  EXPECT_TRUE(Cts());
  EXPECT_EQ(polls, 164);
  EXPECT_EQ(platform::NowMicroseconds() - before, sim::TrbBox::kPowerOffUs);
}

TEST_F(TrbBoxTest, ANewPulseRestartsTheOffTime) {
  PulseDtr();
  platform::SleepMilliseconds(200);
  const uint64_t second = platform::NowMicroseconds();
  PulseDtr();
  EXPECT_EQ(box_.power_pulses(), 2);
  EXPECT_FALSE(box_.IsPowerOn(second + sim::TrbBox::kPowerOffUs - 1)) << "off 328 ms from the second pulse";
  EXPECT_TRUE(box_.IsPowerOn(second + sim::TrbBox::kPowerOffUs));
}

TEST_F(TrbBoxTest, OnlyRisingDtrEdgesCount) {
  ASSERT_TRUE(port_->SetDtr(false));
  ASSERT_TRUE(port_->SetDtr(false));
  EXPECT_EQ(box_.power_pulses(), 0);
  ASSERT_TRUE(port_->SetDtr(true));
  ASSERT_TRUE(port_->SetDtr(true));
  EXPECT_EQ(box_.power_pulses(), 1) << "a line held high is no new pulse";
}

TEST_F(TrbBoxTest, NoBreakReplayFault) {
  box_.InjectNoBreakReplay();
  PulseRts();
  Write({0x10, 0x10, 0x55, 0xC1});
  EXPECT_EQ(Read(3), (Bytes{0x55, 0xC1}));
  PulseRts();
  Write({0x10, 0x10, 0x55, 0xC1});
  EXPECT_EQ(Read(3), (Bytes{0x00, 0x55, 0xC1})) << "one break only";
}

TEST_F(TrbBoxTest, WrongReplayByteFault) {
  box_.InjectWrongReplayByte(0x10, sim::kAlways);
  for (int i = 0; i < 2; ++i) {
    PulseRts();
    Write({0x10, 0x10, 0x55, 0xC1});
    EXPECT_EQ(Read(3), (Bytes{0x10, 0x55, 0xC1}));
  }
  ASSERT_TRUE(port_->SetBreak(true));
  ASSERT_TRUE(port_->SetBreak(false));
  EXPECT_EQ(Read(1), (Bytes{0x10})) << "the COM break reads back the same way";
}

TEST_F(TrbBoxTest, CorruptedEchoByteFault) {
  box_.InjectCorruptEchoByte(2, 0x01);
  PulseRts();
  Write({0x10, 0x10, 0x55, 0xC1, 0x12, 0x34});
  EXPECT_EQ(Read(5), (Bytes{0x00, 0x55, 0xC1, 0x13, 0x34}));
  EXPECT_EQ(bus_.Frames()[0].bytes, (Bytes{0x55, 0xC1, 0x12, 0x34})) << "the bus itself carried the right byte";
}

TEST_F(TrbBoxTest, CtsStuckFault) {
  box_.SetCtsStuck(true);
  PulseDtr();
  EXPECT_TRUE(Cts()) << "stuck high while the power is off";
  box_.SetCtsStuck(false);
  EXPECT_FALSE(Cts());
  box_.SetCtsStuck(std::nullopt);
  EXPECT_FALSE(Cts()) << "released: shows the power state again";
}

// The calls of one TRB frame as the transport makes them, asserted from the traffic log.
TEST_F(TrbBoxTest, TrafficLogShowsAFrameExchangeInOrder) {
  line_.log().Clear();
  ASSERT_TRUE(port_->Purge(platform::kPurgeRx | platform::kPurgeTx));
  PulseRts();
  Write({0x10, 0x10, 0x55, 0xC1});
  EXPECT_EQ(Read(1), (Bytes{0x00}));
  EXPECT_EQ(Read(5), (Bytes{0x55, 0xC1}));
  EXPECT_EQ(line_.log().Describe(),
            (Strings{"PURGE 3", "RTS 1", "RTS 0", "WRITE 10 10 55 c1", "READ 1: 00", "READ 5: 55 c1"}));
}

}  // namespace
