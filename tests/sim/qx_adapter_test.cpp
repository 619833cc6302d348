/*
 * Checks the simulated adapter end to end: the test writes framed ASCII-hex commands to a
 * simulated serial port, the line passes them to the adapter, and the adapter answers on the port
 * while driving a LIN bus that carries one scripted slave. Each answer is read back within short
 * time-outs. A refused command therefore shows as an empty read together with a rise in refused(),
 * and effects on the bus are checked through the bus's frame record and its power state.
 */
#include "sim/qx_adapter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/serial_port.h"
#include "sim/lin_bus.h"
#include "sim/lin_frame.h"
#include "sim/scripted_slave.h"
#include "sim/simulated_port.h"
#include "tests/support/virtual_time.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Frames a message as 0x02, the type byte, the ASCII code of each digit character, then 0x03; the
// "no STX" case below builds a frame without the leading 0x02 by hand.
Bytes Msg(uint8_t type, const std::string& digits) {
  Bytes bytes;
  bytes.push_back(0x02);
  bytes.push_back(type);
  for (const char c : digits) bytes.push_back(static_cast<uint8_t>(c));
  bytes.push_back(0x03);
  return bytes;
}

// The adapter on a bus with one scripted slave, driven through its port as a host would.
class QxAdapterTest : public ::testing::Test {
 protected:
  // The slave joins the bus before the port opens, and the port runs at the adapter's own rate so
  // the adapter can read the commands; the 115200 case later breaks exactly this.
  void SetUp() override {
    bus_.AddDevice(&slave_);
    port_ = platform::OpenSerialPort("sim:qx-adapter-test");
    ASSERT_NE(port_, nullptr);
    ASSERT_TRUE(port_->SetLineSettings(sim::QxAdapter::kLinkRate));
    ASSERT_TRUE(port_->SetTimeouts({.read_interval_ms = 20, .read_total_constant_ms = 100}));
  }
  void TearDown() override {
    // The port is closed before the slave leaves the bus.
    port_.reset();
    bus_.RemoveDevice(&slave_);
  }

  // Writes the command and reads what comes back within the time-outs.
  Bytes Exchange(const Bytes& command) {
    EXPECT_TRUE(port_->Write(command.data(), command.size(), nullptr));
    Bytes buffer(256);
    size_t received = 0;
    // A command the adapter refuses gets no answer, so the read ends at its time-outs with zero
    // bytes.
    EXPECT_TRUE(port_->Read(buffer.data(), buffer.size(), &received));
    buffer.resize(received);
    return buffer;
  }

  // Members are built in declaration order: the virtual clock first, the adapter after bus_, and
  // the line after adapter_, so the line has somewhere to route the host's bytes.
  test_support::VirtualTime virtual_time_;
  sim::LinBus bus_;
  sim::QxAdapter adapter_{&bus_};
  sim::SimulatedLine line_{"sim:qx-adapter-test", &adapter_};
  sim::ScriptedSlave slave_{19200};
  std::unique_ptr<platform::SerialPort> port_;
};

TEST_F(QxAdapterTest, AnswersEachCommandAndDrivesTheBus) {
  EXPECT_EQ(Exchange(Msg(0x9F, "00004B000000")), Msg(0x9F, "00004B000000")) << "digits of either case";
  // The rate command's reply echoes its digits, and the adapter is left at the slave's 19200
  // bit/s.
  EXPECT_EQ(adapter_.bit_rate(), 19200u);

  EXPECT_EQ(Exchange(Msg(0x92, "0002100102ffffffffffff")), Msg(0x92, "000210"));
  // The send command puts one frame on the bus: break, sync 0x55, the protected id of 0x10, the
  // two data bytes and their enhanced checksum; the reply repeats only the first six digits.
  const uint8_t pid = sim::ProtectedId(0x10);
  ASSERT_EQ(bus_.Frames().size(), 1u);
  EXPECT_TRUE(bus_.Frames()[0].has_break);
  EXPECT_EQ(bus_.Frames()[0].bytes, (Bytes{0x55, pid, 0x01, 0x02, sim::FrameChecksum(sim::ChecksumModel::kEnhanced, pid, Bytes{1, 2})}));

  // The slave answers id 0x20 with a classic checksum: the 0x91 read accepts it, while the 0x93
  // read checks it as enhanced and marks the reply in its first digit pair.
  slave_.SetResponse(0x20, {0xA1, 0xB2}, sim::ChecksumModel::kClassic);
  EXPECT_EQ(Exchange(Msg(0x91, "000220")), Msg(0x91, "000220A1B2FFFFFFFFFFFF"));
  EXPECT_EQ(Exchange(Msg(0x93, "000220")), Msg(0x93, "010220A1B2FFFFFFFFFFFF")) << "checked as enhanced: one byte missing";
  slave_.SetSilent(true);
  EXPECT_EQ(Exchange(Msg(0x91, "000820")), Msg(0x91, "090020FFFFFFFFFFFFFFFF"));

  // Power goes off and back on through the adapter, and the bus sees it at the current time; no
  // command in this test was refused.
  EXPECT_EQ(Exchange(Msg(0xC1, "00")), Msg(0xC1, "0000"));
  EXPECT_FALSE(adapter_.IsPowerOn());
  EXPECT_FALSE(bus_.IsPowered(platform::NowMicroseconds()));
  EXPECT_EQ(Exchange(Msg(0xC1, "01")), Msg(0xC1, "0100"));
  EXPECT_TRUE(bus_.IsPowered(platform::NowMicroseconds()));
  EXPECT_EQ(adapter_.refused(), 0);
}

TEST_F(QxAdapterTest, RefusesWhatAHostMustNotSend) {
  const struct {
    const char* name;
    Bytes command;
  } cases[] = {
      {"odd digit count", Msg(0x92, "0002100102ffffffffffff0")},
      {"non-hex digit", Msg(0x92, "0002100102ffffffffffgf")},
      {"padding not 0xFF", Msg(0x92, "000210010200ffffffffff")},
      {"id above 63", Msg(0x92, "0002400102ffffffffffff")},
      {"count above 66", Msg(0x91, "004320")},
      {"request too long", Msg(0x91, "00022000")},
      {"rate 0", Msg(0x9F, "000000000000")},
      {"power state 2", Msg(0xC1, "02")},
      {"unknown type", Msg(0x42, "00")},
      {"no STX", Bytes{0x91, '0', '0', '0', '2', '2', '0', 0x03}},
  };
  // Each case must raise refused() above the previous count, not only the first, and none may put
  // a frame on the bus.
  int refused = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Exchange(c.command), Bytes{});
    EXPECT_GT(adapter_.refused(), refused);
    refused = adapter_.refused();
  }
  EXPECT_TRUE(bus_.Frames().empty());
  // A host at another rate is heard as garbage.
  ASSERT_TRUE(port_->SetLineSettings(115200));
  EXPECT_NE(Exchange(Msg(0x9F, "00004b000000")), Msg(0x9F, "00004B000000"));
  EXPECT_GT(adapter_.refused(), refused);
}

}  // namespace
