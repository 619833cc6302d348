// The V2 backend, unchanged, through the Fenna transport: a simulated Fenna adapter runs every
// request sequence on the simulated bus against a simulated V2 device.
#include "bootloader/protocol/backend_v2.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "lin/transport/fenna/fenna_transport.h"
#include "sim/fenna_adapter.h"
#include "tests/bootloader/protocol/v2_bus_fixture.h"
#include "tests/support/virtual_time.h"

namespace {

using v2_bus_test::Bytes;
using v2_bus_test::Counting;
using v2_bus_test::kFlashId;
using v2_bus_test::kNad;
using v2_bus_test::Recorder;
using v2_bus_test::Report;

// Takes the first vector by value and appends the second, so an expected request reads as a fixed
// prefix plus a payload; e.g. Cat({0xBB, 0x02}, Key()) gives those two bytes followed by every key
// byte.
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class BackendV2FennaBusTest : public testing::Test {
 protected:
  static constexpr const char* kPort = "sim:v2-fenna";

  // Builds the chain in dependency order. The recorder is drained, and the device is created and
  // attached to the bus. The transport then opens the port that adapter_ serves, and only after
  // that is the backend given the open transport. EXPECT records a failed step, but construction
  // goes on.
  BackendV2FennaBusTest() {
    Recorder::Instance().Take();
    device_ = std::make_unique<sim::V2Device>(v2_bus_test::DeviceConfig());
    attached_.Attach(device_.get());
    CLINFennaSerialTransportConfig config("Fenna");
    EXPECT_TRUE(config.SetParameter("Port", kPort));
    transport_ = std::make_unique<CLINFennaSerialTransport>(&config, &root_);
    EXPECT_TRUE(transport_->Open());
    backend_ = std::make_unique<CZORBackendV2>(transport_.get(), &root_);
  }

  // The backend was given transport_.get(), so it is released before the transport is closed. The
  // other members then go in reverse declaration order.
  ~BackendV2FennaBusTest() override {
    backend_.reset();
    transport_->Close();
  }

  std::vector<Bytes> Requests() { return v2_bus_test::Requests(bus_); }

  test_support::VirtualTime virtual_time_;
  COSAReporter root_{"ROOT", &Recorder::Callback, 0};
  sim::LinBus bus_;
  std::unique_ptr<sim::V2Device> device_;
  sim::V2BusDevices attached_{&bus_};
  // Last, so that its thread has stopped before the devices go.
  sim::FennaAdapter adapter_{&bus_, kPort};
  std::unique_ptr<CLINFennaSerialTransport> transport_;
  std::unique_ptr<CZORBackendV2> backend_;
};

TEST_F(BackendV2FennaBusTest, IdentifiesKeysWritesReadsAndChecks) {
  ASSERT_TRUE(backend_->EnterZOR(3, true, false)) << "with the power pulse the adapter runs itself";
  EXPECT_TRUE(device_->InBootloader());
  uint16_t supplier = 0;
  uint16_t function = 0;
  uint8_t variant = 0;
  ASSERT_TRUE(backend_->ProbeProductId(kNad, &supplier, &function, &variant));
  EXPECT_EQ(supplier, 0x1B64);
  EXPECT_EQ(function, 0x0467);
  EXPECT_EQ(variant, 0x19);
  uint32_t serial = 0;
  ASSERT_TRUE(backend_->ReadSerialNumber(kNad, &serial));
  EXPECT_EQ(serial, 0xCAFEBABEu);
  ASSERT_TRUE(backend_->ConfirmBootloaderMode(kNad));

  // Clearing the frames here makes Requests() return only what SetKey sends, which must be exactly
  // one request.
  bus_.ClearFrames();
  ASSERT_TRUE(backend_->SetKey(kNad, kZORDefaultDeviceKey.data(), 0));
  EXPECT_EQ(Requests(), std::vector<Bytes>{Cat({0xBB, 0x02}, v2_bus_test::Key())});
  const Bytes passwords(kZORMemPasswordsFlash.begin(), kZORMemPasswordsFlash.end());
  ASSERT_TRUE(backend_->SetMemPasswords(kNad, passwords, 2, 10000, 0));

  const auto flash = v2_bus_test::Section(kFlashId);
  ASSERT_TRUE(backend_->EraseMemory(kNad, flash.get(), 0x0000, 0x100, 20000, 0));
  // Long enough for first and consecutive frames.
  const Bytes data = Counting(40, 0x21);
  // Cleared again so that the single expected request is the whole write: the five prefix bytes
  // followed by all 40 data bytes.
  bus_.ClearFrames();
  ASSERT_TRUE(backend_->WriteMemory(kNad, flash.get(), data.data(), 40, 0x0000, 10000, 20000, 0));
  EXPECT_EQ(Requests(), std::vector<Bytes>{Cat({0xBB, 0x22, 0x03, 0x00, 0x00}, data)});
  EXPECT_EQ(device_->PeekMemory(kFlashId, 0, 40), data);

  Bytes read(40, 0x00);
  ASSERT_TRUE(backend_->ReadMemory(kNad, flash.get(), 0x0000, 40, read.data(), 10000, 10000));
  EXPECT_EQ(read, data);
  uint16_t check = 0;
  ASSERT_TRUE(backend_->CheckMemory(kNad, flash.get(), 0x0000, 0x100, &check, 10000));
  const Bytes content = device_->PeekMemory(kFlashId, 0, 0x100);
  // The returned check must equal the CCITT CRC-16 of the device's first 0x100 bytes. These cover
  // the 40 written bytes and the rest of the erased range.
  EXPECT_EQ(check, v2_bus_test::CheckValue(kIntegrityCheckCCITTCRC16, content));
  // Every step above must have passed without a single report reaching the root.
  EXPECT_EQ(Recorder::Instance().Take(), std::vector<Report>{});
  // The adapter must have finished more than ten runs over the whole sequence.
  EXPECT_GT(adapter_.RunsFinished(), 10) << "every request ran on the adapter";
}

}  // namespace
