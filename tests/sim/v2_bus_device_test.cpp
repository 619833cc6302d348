/*
 * Drives the second-generation device as real frames on the simulated LIN bus. Each frame is a
 * break, sync, protected identifier and data with checksum through `LinBus`, and the
 * `V2BusDevices` adapter passes the frames a device hears to it and puts its answers into the
 * response space of a 0x3D header. `now_` is both the devices' clock and the start of each frame,
 * and it is taken from `bus_.FreeAt()` so frames never overlap. The tests cover checksum framing,
 * busy time from a request frame's end, frames that must not be heard, answer faults, power
 * cycling and addressing by bus position.
 */
#include "sim/v2_bus_device.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "bootloader/core/device_constants.h"
#include "lin/tp/lin_tp.h"
#include "sim/lin_bus.h"
#include "sim/lin_frame.h"
#include "sim/v2_device.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kRate = 19200;

// Record 0x01 holds tag 3 and 28 bytes of 0x42, so its read answer is 0xFB, 3 and those bytes: 30
// bytes, built that way in the tests below. `serial` tells otherwise equal devices apart.
sim::V2DeviceConfig Config(uint8_t nad, uint32_t serial = 1) {
  sim::V2DeviceConfig config;
  config.identification = {.supplier_id = 0x1B64, .function_id = 0x0467, .variant = 0x19, .serial = serial};
  config.nad = nad;
  config.bit_rate = kRate;
  config.records[0x01] = sim::V2Record{.tag = 3, .bytes = Bytes(28, 0x42)};
  return config;
}

class V2BusDeviceTest : public testing::Test {
 protected:
  // One frame on the bus: break, sync, identifier, then `data` (the master's bytes, may be empty).
  std::vector<sim::BusByte> Frame(uint8_t frame_id, const Bytes& data, uint32_t rate = kRate) {
    // Starts 1 ms after the bus is free. The bytes passed to `Transmit` follow the break, so start
    // 0 is not a bus time.
    now_ = bus_.FreeAt() + 1000;
    bus_.Break(now_, now_ + sim::BitTimeUs(rate, sim::kBreakBits), rate);
    Bytes bytes{0x55, sim::ProtectedId(frame_id)};
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bus_.Transmit(0, rate, bytes);
  }

  // The checksum covers the eight frame bytes only, not the identifier. A bad checksum is its
  // inverse, so it always differs from the good one.
  void MasterRequest(const LINTpFrame& frame, bool good_checksum = true) {
    Bytes data(frame.begin(), frame.end());
    uint8_t checksum = sim::LinChecksum(data);
    data.push_back(good_checksum ? checksum : static_cast<uint8_t>(~checksum));
    Frame(kLINMasterRequestId, data);
  }

  // An ASSERT here ends only this helper, not the test, so a failed split still lets the test run
  // on.
  void SendPdu(uint8_t nad, const Bytes& payload) {
    std::vector<LINTpFrame> frames;
    ASSERT_EQ(LINTpSplitPdu(nad, payload, &frames), LINTpStatus::kComplete);
    for (const LINTpFrame& frame : frames) MasterRequest(frame);
  }

  // The bytes on the bus after the identifier of a 0x3D header.
  Bytes Response(uint32_t rate = kRate) {
    const std::vector<sim::BusByte> on_bus = Frame(kLINSlaveResponseId, {}, rate);
    Bytes bytes;
    for (size_t i = 2; i < on_bus.size(); ++i) bytes.push_back(on_bus[i].value);
    return bytes;
  }

  static Bytes WithChecksum(const LINTpFrame& frame) {
    Bytes bytes(frame.begin(), frame.end());
    bytes.push_back(sim::LinChecksum(bytes));
    return bytes;
  }

  // Broadcast enter, then set key in its no-response form, so nothing is left pending for the next
  // header.
  void Enter() {
    SendPdu(0x7F, {0xBB, 0x80});
    SendPdu(0x7F, Bytes{0xBB, 0x82, kZORDefaultDeviceKey[0], kZORDefaultDeviceKey[1], kZORDefaultDeviceKey[2],
                        kZORDefaultDeviceKey[3], kZORDefaultDeviceKey[4], kZORDefaultDeviceKey[5],
                        kZORDefaultDeviceKey[6], kZORDefaultDeviceKey[7]});
  }

  uint64_t now_ = 0;
  // Handed to each device as its clock, so a device's time follows the frame times set in `now_`.
  uint64_t Clock() const { return now_; }
  sim::LinBus bus_;
  sim::V2BusDevices devices_{&bus_};
};

TEST_F(V2BusDeviceTest, RequestAndAnswerTravelAsFramesWithClassicChecksum) {
  sim::V2Device device(Config(0x21), [this] { return Clock(); });
  devices_.Attach(&device);
  Enter();
  SendPdu(0x21, {0xBB, 0x01});
  std::vector<LINTpFrame> expected;
  Bytes answer(30, 0x42);
  answer[0] = 0xFB;
  answer[1] = 0x03;
  ASSERT_EQ(LINTpSplitPdu(0x21, answer, &expected), LINTpStatus::kComplete);
  // One header per answer frame, in order; the count of frames the adapter answered must match the
  // split.
  for (const LINTpFrame& frame : expected) EXPECT_EQ(Response(), WithChecksum(frame));
  EXPECT_EQ(Response(), Bytes{}) << "nothing left to answer";
  EXPECT_EQ(devices_.answers(), static_cast<int>(expected.size()));
}

// The device has a request only once the checksum of its frame is in: its work, and so its busy
// time, runs from the frame's end. A header whose identifier is in before then finds it busy.
TEST_F(V2BusDeviceTest, BusyTimeRunsFromTheEndOfTheRequestFrame) {
  constexpr uint64_t kBusyUs = 20000;
  sim::V2Device device(Config(0x21), [this] { return Clock(); });
  devices_.Attach(&device);
  Enter();
  // Set after `Enter`, so the enter and key requests do not make the device busy.
  device.MutableConfig().busy.other_us = kBusyUs;
  std::vector<LINTpFrame> answer;
  Bytes record(30, 0x42);
  record[0] = 0xFB;
  record[1] = 0x03;
  ASSERT_EQ(LINTpSplitPdu(0x21, record, &answer), LINTpStatus::kComplete);
  std::vector<LINTpFrame> request;
  ASSERT_EQ(LINTpSplitPdu(0x21, {0xBB, 0x01}, &request), LINTpStatus::kComplete);
  ASSERT_EQ(request.size(), 1u);

  // A header that ends exactly `pid_end_us` on the virtual clock: the bytes after its identifier.
  const auto header_at = [this](uint64_t pid_end_us) {
    // The break, its delimiter and two 10-bit bytes (sync and identifier) come before the
    // identifier's end, so the header is placed backwards from `pid_end_us`.
    const uint64_t start = pid_end_us - sim::BitTimeUs(kRate, sim::kBreakBits) -
                           sim::BitTimeUs(kRate, sim::kBreakDelimiterBits) - sim::BitTimeUs(kRate, 20);
    now_ = start;
    bus_.Break(start, start + sim::BitTimeUs(kRate, sim::kBreakBits), kRate);
    const std::vector<sim::BusByte> on_bus = bus_.Transmit(0, kRate, Bytes{0x55, sim::ProtectedId(0x3D)});
    EXPECT_EQ(on_bus.at(1).end_us, pid_end_us);
    Bytes bytes;
    for (size_t i = 2; i < on_bus.size(); ++i) bytes.push_back(on_bus[i].value);
    return bytes;
  };

  uint64_t end = Frame(kLINMasterRequestId, WithChecksum(request[0])).back().end_us;
  // Ends 1 us too early: the device is still busy and sends nothing, but the answer stays pending
  // for the next header.
  EXPECT_EQ(header_at(end + kBusyUs - 1), Bytes{}) << "1 us before the busy time after the frame's end";
  EXPECT_EQ(Response(), WithChecksum(answer[0])) << "the answer waited";

  end = Frame(kLINMasterRequestId, WithChecksum(request[0])).back().end_us;
  // Ends exactly when the busy time from the request's checksum is over, so the answer is sent.
  EXPECT_EQ(header_at(end + kBusyUs), WithChecksum(answer[0])) << "the whole busy time after the frame's end";
}

TEST_F(V2BusDeviceTest, FramesWithBadChecksumOrAtAnotherRateAreNotHeard) {
  sim::V2Device device(Config(0x21), [this] { return Clock(); });
  devices_.Attach(&device);
  std::vector<LINTpFrame> enter;
  LINTpSplitPdu(0x7F, {0xBB, 0x80}, &enter);
  // With the checksum inverted the frame is not heard, so the single-frame enter request does
  // nothing.
  MasterRequest(enter[0], false);
  EXPECT_FALSE(device.InBootloader());
  now_ = bus_.FreeAt() + 1000;
  // A break and frame at 9600 while the device runs at 19200: not heard, even with a good
  // checksum.
  bus_.Break(now_, now_ + 2000, 9600);
  Bytes at_9600{0x55, sim::ProtectedId(0x3C)};
  at_9600.insert(at_9600.end(), enter[0].begin(), enter[0].end());
  at_9600.push_back(sim::LinChecksum(Bytes(enter[0].begin(), enter[0].end())));
  bus_.Transmit(0, 9600, at_9600);
  EXPECT_FALSE(device.InBootloader());
  MasterRequest(enter[0]);
  EXPECT_TRUE(device.InBootloader());
}

TEST_F(V2BusDeviceTest, AnswerFaultsReachTheBus) {
  sim::V2Device device(Config(0x21), [this] { return Clock(); });
  devices_.Attach(&device);
  Enter();
  // Short: three data bytes, no checksum.
  device.InjectShortResponse(3);
  SendPdu(0x21, {0xBB, 0x70, 0x02, 0x64, 0x00});
  // A short answer stops after three bytes: NAD, PCI and 0xFB, with no checksum.
  EXPECT_EQ(Response(), (Bytes{0x21, 0x02, 0xFB}));
  // Bad checksum: the inverted byte.
  Enter();
  device.InjectBadChecksum();
  SendPdu(0x21, {0xBB, 0x14, 0x01});
  Bytes bad = WithChecksum({0x21, 0x02, 0xFB, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
  bad.back() = static_cast<uint8_t>(~bad.back());
  EXPECT_EQ(Response(), bad);
  // Late: the answer starts later than the response space, in a later byte slot.
  devices_.SetResponseSpace(0);
  device.InjectLateResponse(sim::BitTimeUs(kRate, 30));
  SendPdu(0x21, {0xBB, 0x14, 0x01});
  const std::vector<sim::BusByte> late = Frame(kLINSlaveResponseId, {});
  ASSERT_EQ(late.size(), 2u + 9u);
  EXPECT_GE(late[2].end_us - late[1].end_us, sim::BitTimeUs(kRate, 40));
  // Wrong answer rate: garbled bytes.
  device.InjectAnswerBitRate(9600);
  SendPdu(0x21, {0xBB, 0x14, 0x01});
  const Bytes garbled = Response();
  ASSERT_EQ(garbled.size(), 9u);
  EXPECT_EQ(garbled[0], sim::GarbledByte(0x21));
  // Silent.
  device.InjectAnswerBitRate(0);
  device.SetSilent(true);
  SendPdu(0x21, {0xBB, 0x14, 0x01});
  EXPECT_EQ(Response(), Bytes{});
}

TEST_F(V2BusDeviceTest, PowerOnPutsTheDeviceBackIntoItsApplication) {
  sim::V2Device device(Config(0x21), [this] { return Clock(); });
  devices_.Attach(&device);
  Enter();
  ASSERT_TRUE(device.InBootloader());
  // A 328 ms power-off on the bus resets attached devices, so the header afterwards finds the
  // device in its application.
  bus_.PowerOff(bus_.FreeAt(), bus_.FreeAt() + 328000);
  now_ = bus_.FreeAt() + 400000;
  bus_.Break(now_, now_ + 1000, kRate);
  bus_.Transmit(0, kRate, Bytes{0x55, sim::ProtectedId(0x3D)});
  EXPECT_FALSE(device.InBootloader());
}

TEST_F(V2BusDeviceTest, PositionDetectionAddressesTheFarthestDeviceFirst) {
  std::vector<std::unique_ptr<sim::V2Device>> devices;
  for (int i = 0; i < 3; ++i) {
    devices.push_back(std::make_unique<sim::V2Device>(Config(0x30, static_cast<uint32_t>(i)),
                                                      [this] { return Clock(); }));
    devices.back()->SetBusPosition(i + 1);
    devices_.Attach(devices.back().get());
  }
  Enter();
  const auto snpd = [&](uint8_t step, uint8_t nad) {
    // Steps in order: 0 init, 1 start, 2 one assignment per NAD, 3 store, 4 end.
    MasterRequest(LINTpFrame{0x7F, 0x06, 0xB5, 0xFF, 0x7F, step, 0x02, nad});
  };
  snpd(0, 0);
  snpd(1, 0);
  // Positions run 1 to 3 from `devices[0]` to `devices[2]`; the farthest unaddressed device takes
  // each NAD, so 0x10 goes to `devices[2]` and 0x12 to `devices[0]`.
  for (uint8_t nad = 0x10; nad <= 0x12; ++nad) snpd(2, nad);
  snpd(3, 0);
  snpd(4, 0);
  EXPECT_EQ(devices[2]->Nad(), 0x10);
  EXPECT_EQ(devices[1]->Nad(), 0x11);
  EXPECT_EQ(devices[0]->Nad(), 0x12);
}

}  // namespace
