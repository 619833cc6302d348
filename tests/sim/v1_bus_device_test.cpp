// The first-generation device on the simulated bus: it has a command only once the checksum of its
// frame is in, so its busy time runs from the frame's end.
#include "sim/v1_bus_device.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bootloader/core/device_constants.h"
#include "sim/lin_bus.h"
#include "sim/lin_frame.h"
#include "sim/v1_device.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kRate = 19200;
constexpr uint8_t kNad = 0x10;
constexpr uint8_t kCommandId = 0x38;
constexpr uint8_t kReplyId = 0x3A;

class V1BusDeviceTest : public testing::Test {
 protected:
  // One frame whose identifier ends at `pid_end_us`: break, sync, identifier, then `data` with its
  // enhanced checksum (none for a header). Every byte on the bus after the break.
  std::vector<sim::BusByte> FrameWithIdentifierAt(uint64_t pid_end_us, uint8_t frame_id, const Bytes& data = {}) {
    const uint64_t start = pid_end_us - sim::BitTimeUs(kRate, sim::kBreakBits) -
                           sim::BitTimeUs(kRate, sim::kBreakDelimiterBits) - sim::BitTimeUs(kRate, 20);
    bus_.Break(start, start + sim::BitTimeUs(kRate, sim::kBreakBits), kRate);
    const uint8_t pid = sim::ProtectedId(frame_id);
    Bytes bytes{0x55, pid};
    bytes.insert(bytes.end(), data.begin(), data.end());
    if (!data.empty()) bytes.push_back(sim::FrameChecksum(sim::ChecksumModel::kEnhanced, pid, data));
    std::vector<sim::BusByte> on_bus = bus_.Transmit(0, kRate, bytes);
    EXPECT_EQ(on_bus.at(1).end_us, pid_end_us);
    return on_bus;
  }
  // A command frame a little after the bus is free; the end of its checksum.
  uint64_t Command(const Bytes& frame) {
    return FrameWithIdentifierAt(bus_.FreeAt() + 5000, kCommandId, frame).back().end_us;
  }
  // The bytes after the identifier of a reply header whose identifier ends at `pid_end_us`.
  Bytes ReplyAt(uint64_t pid_end_us) {
    const std::vector<sim::BusByte> on_bus = FrameWithIdentifierAt(pid_end_us, kReplyId);
    Bytes bytes;
    for (size_t i = 2; i < on_bus.size(); ++i) bytes.push_back(on_bus[i].value);
    return bytes;
  }
  static Bytes WithChecksum(Bytes reply) {
    reply.push_back(sim::FrameChecksum(sim::ChecksumModel::kEnhanced, sim::ProtectedId(kReplyId), reply));
    return reply;
  }

  sim::LinBus bus_;
  sim::V1BusDevices devices_{&bus_};
};

TEST_F(V1BusDeviceTest, BusyTimeRunsFromTheEndOfTheCommandFrame) {
  constexpr uint64_t kBusyUs = 20000;
  sim::V1DeviceConfig config;
  config.nad = kNad;
  config.bit_rate = kRate;
  config.items = {{0x00, {{0x01}, true}}};
  config.busy.config_us = kBusyUs;
  sim::V1Device device(config);
  devices_.Attach(&device);
  Command({0x7F, 1, 0xFF, kZORV1EnterPattern[0], kZORV1EnterPattern[1], kZORV1EnterPattern[2],
           kZORV1EnterPattern[3], 0xFF});
  ASSERT_TRUE(device.InBootloader());

  // Configuration writes of item 0: each keeps the device busy and prepares its status reply.
  uint64_t end = Command({kNad, 2, 0xFC, 0x01, 0x00, 0x02, 0xFF, 0xFF});
  EXPECT_EQ(ReplyAt(end + kBusyUs - 1), Bytes{}) << "1 us before the busy time after the frame's end";
  EXPECT_EQ(ReplyAt(bus_.FreeAt() + 5000), WithChecksum({kNad, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}))
      << "the reply waited";

  end = Command({kNad, 3, 0xFC, 0x01, 0x00, 0x03, 0xFF, 0xFF});
  EXPECT_EQ(ReplyAt(end + kBusyUs), WithChecksum({kNad, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}))
      << "the whole busy time after the frame's end";
}

}  // namespace
