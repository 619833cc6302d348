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

}  // namespace
}  // namespace interface_test
