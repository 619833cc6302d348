// A configuration block through the V2 backend against a simulated device: read, patch one
// field, write back, read again.
#include <gtest/gtest.h>

#include <vector>

#include "bootloader/protocol/backend_v2.h"
#include "bootloader/core/config_block.h"
#include "bootloader/core/config_record.h"
#include "tests/bootloader/protocol/v2_bus_fixture.h"

namespace {

using v2_bus_test::Bytes;
using v2_bus_test::kNad;

class ConfigBlockBusTest : public v2_bus_test::V2BusTest {};

TEST_F(ConfigBlockBusTest, PatchingOneFieldChangesOnlyItsBytesOnTheDevice) {
  sim::V2DeviceConfig config = v2_bus_test::DeviceConfig();
  Bytes block = v2_bus_test::Counting(kZORLayoutK47450A.block_size, 0x40);
  // The bit-rate field keeps the bus rate, so writing the block back does not switch the device.
  const uint32_t rate = v2_bus_test::kRate;
  for (int i = 0; i < 4; ++i) block[4 + i] = static_cast<uint8_t>(rate >> (8 * i));
  config.config = sim::V2Record{.tag = kZORLayoutK47450A.tag, .bytes = block};
  sim::V2Device& device = AddDevice(config);
  Unlock();

  const size_t answer_size = kZORLayoutK47450A.AnswerSize();
  Bytes answer;
  ASSERT_TRUE(backend_->ReadConfig(kNad, answer_size, answer, kZORLayoutK47450A.tag));
  ZORConfigK47450A record = ZORConfigK47450A::ParseResponse(answer, answer_size);
  ASSERT_TRUE(record.IsValid());
  EXPECT_EQ(record.GetBytes(), block);
  EXPECT_EQ(record.GetBaudrate(), static_cast<int32_t>(rate));

  record.SetCustomerUse(0xA5);
  Bytes expected = block;
  expected[17] = 0xA5;
  ASSERT_EQ(record.GetBytes(), expected);
  bus_.ClearFrames();
  ASSERT_TRUE(backend_->SetConfig(kNad, record.GetBytes(), kZORLayoutK47450A.tag, 15000, 0));
  Bytes request = {kZORV2Service, kZORV2SetConf, kZORLayoutK47450A.tag};
  request.insert(request.end(), expected.begin(), expected.end());
  EXPECT_EQ(Requests(), std::vector<Bytes>{request});
  EXPECT_EQ(device.Config().config->bytes, expected);

  Bytes again;
  ASSERT_TRUE(backend_->ReadConfig(kNad, answer_size, again, kZORLayoutK47450A.tag));
  const ZORConfigK47450A reread = ZORConfigK47450A::ParseResponse(again, answer_size);
  ASSERT_TRUE(reread.IsValid());
  EXPECT_EQ(reread.GetBytes(), expected);
  EXPECT_EQ(reread.GetCustomerUse(), 0xA5);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(ConfigBlockBusTest, AnAnswerWithAnotherTagOrLengthIsNotAValidRecord) {
  sim::V2DeviceConfig config = v2_bus_test::DeviceConfig();
  config.config = sim::V2Record{.tag = kZORLayoutK46717.tag, .bytes = Bytes(kZORLayoutK46717.block_size, 0x11)};
  config.config_fields.bit_rate_offset.reset();  // this layout carries no bit rate
  AddDevice(config);
  Unlock();
  // The device holds a K46717 block; a host that expects the K47450A layout must refuse it.
  Bytes answer;
  EXPECT_FALSE(backend_->ReadConfig(kNad, kZORLayoutK47450A.AnswerSize(), answer, kZORLayoutK47450A.tag));
  EXPECT_FALSE(ZORConfigK47450A::ParseResponse(answer, kZORLayoutK47450A.AnswerSize()).IsValid());
  ASSERT_TRUE(backend_->ReadConfig(kNad, kZORLayoutK46717.AnswerSize(), answer, kZORLayoutK46717.tag));
  EXPECT_TRUE(ZORConfigK46717::ParseResponse(answer, kZORLayoutK46717.AnswerSize()).IsValid());
}

}  // namespace
