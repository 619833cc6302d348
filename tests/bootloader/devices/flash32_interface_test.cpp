// The 32-bit flash family through the bootloader interface: the enter scan finds the devices by
// the built-in product map, registers the broadcast device, and the executors run the family's
// behaviours, the broadcast ones with the interface's found devices.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "bootloader/core/product_map.h"
#include "bootloader/interface/zor_interface.h"
#include "tests/bootloader/devices/flash32_bus_fixture.h"
#include "tests/support/wait_for.h"

namespace {

using flash32_test::Bytes;
using flash32_test::Exchange;

// Adds a bootloader interface on top of the bus fixture's transport. The base SetUp runs first,
// then the device types and the product map are registered, and only then is the interface created
// on them.
class Flash32InterfaceTest : public flash32_test::Flash32BusTest {
 protected:
  void SetUp() override {
    Flash32BusTest::SetUp();
    ZORRegisterBuiltInDeviceTypes();
    CreateDefaultProductMap();
    zor_ = std::make_unique<CZORInterface>(transport_.get(), &root_);
  }
  // Destroys the interface, and with it any device it registered.
  void TearDown() override { zor_.reset(); }

  // Returns -1 if the action does not finish in time, and then leaves the action unreleased.
  // Otherwise it releases the action and returns the state it ended in.
  int32_t Run(CZORInterfaceAction* action) {
    if (!test_support::WaitFor([action] { return action->IsFinished(); })) return -1;
    const int32_t state = action->GetState();
    EXPECT_TRUE(zor_->ReleaseAction(action));
    return state;
  }

  std::unique_ptr<CZORInterface> zor_;
};

TEST_F(Flash32InterfaceTest, BroadcastWriteThroughTheInterfaceChecksEveryFoundDevice) {
  // Three W480.87A simulations, built from the registered description, each at its own NAD.
  for (const uint8_t nad : {0x10, 0x20, 0x90})
    sims_[nad] = &AddDevice(flash32_test::DeviceFromDescription(*Type("W480.87A"), nad), nad);
  // Scanning 0x10..0x90 registers the three devices and also a broadcast device at
  // kZORBroadcastNAD.
  ASSERT_EQ(Run(zor_->EnterZOR(ZOR_EM_V2, 1, 0x10, 0x90, false, false, "", true)), ZOR_AS_SUCCEEDED);
  ASSERT_NE(zor_->GetDevice(kZORBroadcastNAD), nullptr);
  EXPECT_EQ(zor_->GetDevice(kZORBroadcastNAD)->GetDeviceInfo()->GetTypeName(), "W480.87A_BCAST");
  EXPECT_EQ(zor_->GetDevice(0x20)->GetDeviceInfo()->GetTypeName(), "W480.87A");
  bus_.ClearFrames();

  ZORMemorySectionDesc* flash = zor_->GetDeviceInfo(kZORBroadcastNAD)->FindMemorySection("FLASH");
  const Bytes data = v2_bus_test::Counting(1024, 9);
  // Each device then holds the data at address 0x100 of section 3, as the peeks below show.
  ASSERT_EQ(Run(zor_->MemSectionWrite(kZORBroadcastNAD, flash, data.data(), 1024, 0x40, 256)), ZOR_AS_SUCCEEDED);
  std::vector<uint8_t> writes_to;
  std::vector<uint8_t> checked;
  for (const Exchange& e : Exchanges()) {
    // Byte 1 of a request is its service: 0xA2 is a write and 0x21 a memory check. The writes go
    // only to 0x7F, and the checks go to each found device in NAD order.
    if (e.request[1] == 0xA2) writes_to.push_back(e.nad);
    if (e.request[1] == 0x21) checked.push_back(e.nad);
  }
  EXPECT_EQ(writes_to, (std::vector<uint8_t>{0x7F, 0x7F}));
  EXPECT_EQ(checked, (std::vector<uint8_t>{0x10, 0x20, 0x90}));
  for (const uint8_t nad : {0x10, 0x20, 0x90}) EXPECT_EQ(Sim(nad).PeekMemory(3, 0x100, 1024), data);

  // A dedicated read of one device's configuration field through the executor.
  CZORInterfaceAction_ConfOptRead* read =
      zor_->ConfOptRead(0x90, zor_->GetDeviceInfo(0x90)->FindConfigOption("TIME_WINDOW"));
  // Waits directly rather than through Run, because the buffer must be read before the action is
  // released.
  ASSERT_TRUE(test_support::WaitFor([read] { return read->IsFinished(); }));
  EXPECT_EQ(read->GetState(), ZOR_AS_SUCCEEDED);
  ASSERT_EQ(read->buffer_size, 1u);
  EXPECT_EQ(read->buffer[0], 0x02);
  EXPECT_TRUE(zor_->ReleaseAction(read));
}

}  // namespace
