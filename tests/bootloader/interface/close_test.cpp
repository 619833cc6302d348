// Closing with method "V2": every device in bootloader mode gets its key and the exit, the broadcast
// device the no-response forms; a key that cannot be used stops the close and keeps the table.
#include <gtest/gtest.h>

#include "bootloader/core/parameter_set.h"
#include "bootloader/core/zor_device.h"
#include "tests/bootloader/interface/interface_fixture.h"

namespace interface_test {
namespace {

using NadList = std::vector<uint16_t>;
using Request = std::pair<uint8_t, Bytes>;

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const Bytes kExit{0xBB, 0x70, 0x02, 0x64, 0x00};
const Bytes kExitNoResponse{0xBB, 0xF0, 0x02, 0x64, 0x00};

class CloseTest : public InterfaceTest {
 protected:
  int32_t Close(int32_t method = ZOR_EM_V2) { return Run(zor_->CloseZOR(method)); }
  void Clear() {
    bus_.ClearFrames();
    Reports();
  }
};

TEST_F(CloseTest, EveryDeviceExitsAndTheBroadcastDeviceGetsTheSilentForms) {
  sim::V2Device& first = AddDevice(K47450A(0x21));
  sim::V2Device& second = AddDevice(K47450A(0x23));
  Enter(0x20, 0x24);
  ASSERT_EQ(DeviceNads(), (NadList{0x21, 0x23, 0x7F}));
  Clear();
  ASSERT_EQ(Close(), ZOR_AS_SUCCEEDED);
  const Bytes key = v2_bus_test::Key();
  EXPECT_EQ(NadRequests(), (std::vector<Request>{{0x21, Cat({0xBB, 0x02}, key)},
                                                 {0x21, kExit},
                                                 {0x23, Cat({0xBB, 0x02}, key)},
                                                 {0x23, kExit},
                                                 {0x7F, Cat({0xBB, 0x82}, key)},
                                                 {0x7F, kExitNoResponse}}));
  for (sim::V2Device* device : {&first, &second}) {
    EXPECT_FALSE(device->InBootloader());
    EXPECT_EQ(device->GetCalls().exits, 1);
    EXPECT_EQ(device->GetCalls().exit_mode, 2);
    EXPECT_EQ(device->GetCalls().exit_delay, 100);
  }
  EXPECT_EQ(DeviceNads(), NadList{});
  EXPECT_EQ(ZORModeNads(), NadList{});
  EXPECT_EQ(zor_->firstFoundNad, 0xFFFF);
  EXPECT_EQ(Reports(), std::vector<Report>{});
}

// Devices on both sides of 0x7F: the broadcast exit, which every device hears, goes last, so the
// device above 0x7F still answers its own exit.
TEST_F(CloseTest, TheBroadcastDeviceExitsAfterTheDevicesAbove7F) {
  sim::V2Device& low = AddDevice(K47450A(0x7E));
  sim::V2Device& high = AddDevice(K47450A(0x80));
  Enter(0x7E, 0x80);
  ASSERT_EQ(DeviceNads(), (NadList{0x7E, 0x7F, 0x80}));
  Clear();
  ASSERT_EQ(Close(), ZOR_AS_SUCCEEDED);
  const Bytes key = v2_bus_test::Key();
  EXPECT_EQ(NadRequests(), (std::vector<Request>{{0x7E, Cat({0xBB, 0x02}, key)},
                                                 {0x7E, kExit},
                                                 {0x80, Cat({0xBB, 0x02}, key)},
                                                 {0x80, kExit},
                                                 {0x7F, Cat({0xBB, 0x82}, key)},
                                                 {0x7F, kExitNoResponse}}));
  for (sim::V2Device* device : {&low, &high}) {
    EXPECT_FALSE(device->InBootloader());
    EXPECT_EQ(device->GetCalls().exits, 1);
  }
  EXPECT_EQ(DeviceNads(), NadList{});
  EXPECT_EQ(Reports(), std::vector<Report>{});
}

// The key is the device's "Key" parameter, eight numbers in C notation, low byte of each.
TEST_F(CloseTest, KeyParameterInCNotation) {
  sim::V2DeviceConfig config = K47450A(0x21);
  config.key = {0x01, 0x02, 0x08, 0x04, 0x05, 0x06, 0x07, 0xFF};
  sim::V2Device& device = AddDevice(config);
  Enter(0x21, 0x21);
  ASSERT_TRUE(zor_->GetDevice(0x21)->GetParameters()->SetValue("Key", " 0x101 - 2-010-4-5-6-7-255"));
  Clear();
  ASSERT_EQ(Close(), ZOR_AS_SUCCEEDED);
  EXPECT_EQ(NadRequests(), (std::vector<Request>{{0x21, {0xBB, 0x02, 0x01, 0x02, 0x08, 0x04, 0x05, 0x06, 0x07, 0xFF}},
                                                 {0x21, kExit}}));
  EXPECT_FALSE(device.InBootloader());
}

TEST_F(CloseTest, KeysThatCannotBeUsedStopTheCloseAndKeepTheDevices) {
  AddDevice(K47450A(0x21));
  const struct {
    const char* key;
    const char* text;
  } cases[] = {
      {"1-2-3-4-5-6-7", "Parsing of key failed.\n"},
      {"1-2-3-4-5-6-7-8-9", "Parsing of key failed.\n"},
      {"1-2--4-5-6-7-8", "Parsing of key failed.\n"},
      {"1-2-3-4-5-6-7-x", "Parsing of key failed.\n"},
      {"", "Device does not exposes key parameter.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    Enter(0x21, 0x21);
    ASSERT_TRUE(zor_->GetDevice(0x21)->GetParameters()->SetValue("Key", c.key));
    Clear();
    EXPECT_EQ(Close(), ZOR_AS_FAILED);
    EXPECT_EQ(Reports(), (std::vector<Report>{{"ZORIF", RT_ERROR, 2, c.text}}));
    EXPECT_EQ(BusTraffic(), 0u);
    EXPECT_EQ(DeviceNads(), NadList{0x21});
    EXPECT_TRUE(zor_->IsInZORMode(0x21));
  }
  // A type without parameters.
  EnterForced("K474.93A", 0x21);
  Clear();
  EXPECT_EQ(Close(), ZOR_AS_FAILED);
  EXPECT_EQ(Reports(), (std::vector<Report>{{"ZORIF", RT_ERROR, 2, "Device does not exposes any parameter.\n"}}));
  EXPECT_EQ(BusTraffic(), 0u);
  EXPECT_EQ(DeviceNads(), NadList{0x21});
}

// The device refuses a wrong key: its negative answer is reported and the table is kept.
TEST_F(CloseTest, RefusedKeyKeepsTheDevices) {
  sim::V2DeviceConfig config = K47450A(0x21);
  config.key = {1, 1, 1, 1, 1, 1, 1, 1};
  sim::V2Device& device = AddDevice(config);
  Enter(0x21, 0x21);
  Clear();
  EXPECT_EQ(Close(), ZOR_AS_FAILED);
  const std::vector<Report> reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].tag, "ZORBEV2");
  EXPECT_EQ(reports[0].code, 2);
  EXPECT_TRUE(device.InBootloader());
  EXPECT_EQ(DeviceNads(), NadList{0x21});
}

TEST_F(CloseTest, NothingToSay) {
  // Empty table, devices of no V2 type, other methods: no traffic, the table is emptied.
  EXPECT_EQ(Close(), ZOR_AS_SUCCEEDED);
  AddDevice(DeviceOfType(0x999, 0x01, 0x22));
  Enter(0x22, 0x22);
  ASSERT_EQ(DeviceNads(), NadList{0x22});
  Clear();
  EXPECT_EQ(Close(), ZOR_AS_SUCCEEDED);
  EXPECT_EQ(DeviceNads(), NadList{});
  Enter(0x22, 0x22);
  Clear();
  EXPECT_EQ(Close(0), ZOR_AS_SUCCEEDED);
  EXPECT_EQ(DeviceNads(), NadList{});
  EXPECT_EQ(BusTraffic(), 0u);
  EXPECT_EQ(Reports(), std::vector<Report>{});
}

// ---- First generation --------------------------------------------------------------------------

// [NAD, bytes...] padded with 0xFF to the 8 bytes of a command frame.
Bytes Command(std::initializer_list<uint8_t> bytes) {
  Bytes frame(bytes);
  frame.resize(8, 0xFF);
  return frame;
}

// V1 and V1.1 close every NAD of the bootloader-mode set in ascending order (the broadcast device's
// 0x7F too), then five times to all devices; the devices are back in their application and the
// table is empty. The V1 numbers go on from the counters the scan left (its last broadcast of two
// frames set them to 2); the five broadcasts carry 0.
TEST_F(CloseTest, FirstGenerationClosesEveryNadOfTheSet) {
  const struct {
    int32_t enter;
    int32_t close;
    std::vector<Bytes> frames;
  } cases[] = {
      {ZOR_EM_V1, ZOR_EM_V1_SINGLE,
       {Command({0x21, 3, 0xF0}), Command({0x23, 3, 0xF0}), Command({0x7F, 3, 0xF0}), Command({0x7F, 0, 0xF0}),
        Command({0x7F, 0, 0xF0}), Command({0x7F, 0, 0xF0}), Command({0x7F, 0, 0xF0}), Command({0x7F, 0, 0xF0})}},
      {ZOR_EM_V1_1, ZOR_EM_V1_1_REENT,
       {Command({0x21, 0xF0}), Command({0x23, 0xF0}), Command({0x7F, 0xF0}), Command({0x7F, 0xF0}),
        Command({0x7F, 0xF0}), Command({0x7F, 0xF0}), Command({0x7F, 0xF0}), Command({0x7F, 0xF0})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ZOREnterMethodName(c.enter));
    for (const auto& device : v1_devices_) v1_attached_.Detach(device.get());
    const bool v1 = c.enter == ZOR_EM_V1;
    sim::V1Device& first = AddV1Device(v1 ? K47450(0x21) : K47528(0x21));
    sim::V1Device& second = AddV1Device(v1 ? K47450(0x23) : K47528(0x23));
    ASSERT_EQ(Run(zor_->EnterZOR(c.enter, 2, 0x20, 0x24, false, false, "", true)), ZOR_AS_SUCCEEDED);
    ASSERT_EQ(ZORModeNads(), (NadList{0x21, 0x23, 0x7F}));
    Clear();
    ASSERT_EQ(Close(c.close), ZOR_AS_SUCCEEDED);
    EXPECT_EQ(FrameData(0x38), c.frames);
    EXPECT_EQ(BusTraffic(), c.frames.size()) << "no replies asked";
    EXPECT_FALSE(first.InBootloader());
    EXPECT_FALSE(second.InBootloader());
    EXPECT_EQ(DeviceNads(), NadList{});
    EXPECT_EQ(ZORModeNads(), NadList{});
    EXPECT_EQ(zor_->firstFoundNad, 0xFFFF);
    EXPECT_EQ(Reports(), std::vector<Report>{});
  }
}

// With nothing found the close still tells every device to leave.
TEST_F(CloseTest, FirstGenerationCloseWithoutDevices) {
  ASSERT_EQ(Close(ZOR_EM_V1), ZOR_AS_SUCCEEDED);
  EXPECT_EQ(FrameData(0x38), std::vector<Bytes>(5, Command({0x7F, 0, 0xF0})));
}

// A close whose run fails keeps the table: the backend's message, state 4.
TEST_F(CloseTest, FailedFirstGenerationCloseKeepsTheDevices) {
  AddV1Device(K47450(0x21));
  ASSERT_EQ(Run(zor_->EnterZOR(ZOR_EM_V1, 1, 0x21, 0x21, false, false, "", true)), ZOR_AS_SUCCEEDED);
  transport_->Close();
  Clear();
  EXPECT_EQ(Close(ZOR_EM_V1), ZOR_AS_FAILED);
  const std::vector<Report> reports = Reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), (Report{"ZORBE", RT_ERROR, 1, "LIN interaction has failed while trying to close ZOR mode."}));
  EXPECT_EQ(DeviceNads(), NadList{0x21});
  EXPECT_TRUE(zor_->IsInZORMode(0x21));
}

}  // namespace
}  // namespace interface_test
