// The V2 backend, unchanged, on the simulated bus through the QX transport and the simulated QX
// adapter: identification, key, memory write, read and check, and auto-addressing.
#include "bootloader/protocol/backend_v2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "bootloader/core/progress_indicator.h"
#include "lin/transport/qx/qx_transport.h"
#include "tests/support/virtual_time.h"
#include "sim/qx_adapter.h"
#include "tests/bootloader/protocol/v2_bus_fixture.h"

namespace {

using v2_bus_test::Bytes;
using v2_bus_test::Counting;
using v2_bus_test::kFlashId;
using v2_bus_test::kNad;
using v2_bus_test::Key;
using v2_bus_test::Recorder;
using v2_bus_test::Report;

// Copies a and appends b; e.g. Cat({0xBB, 0x22, 0x03, 0x00, 0x00}, data) is the five prefix bytes
// followed by the 24 data bytes.
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class BackendV2QxBusTest : public testing::Test {
 protected:
  static constexpr const char* kPort = "sim:v2-qx";

  // Drains reports left from any earlier test, so this one starts with an empty recorder.
  BackendV2QxBusTest() { Recorder::Instance().Take(); }
  // The backend goes first because it holds the transport pointer. transport_ stays null when an
  // ASSERT in SetUp returns before creating it, hence the check.
  ~BackendV2QxBusTest() override {
    backend_.reset();
    if (transport_ != nullptr) transport_->Close();
  }

  // SetUp may use ASSERT, so a bad port or a failed Open ends the test at once. The reports and
  // frames of opening are discarded, so each test sees only its own traffic.
  void SetUp() override {
    CLINQXMasterTransportConfig config;
    ASSERT_TRUE(config.SetParameter("Port", kPort));
    transport_ = std::make_unique<CLINQXMasterTransport>(&config, &root_);
    ASSERT_TRUE(transport_->Open());
    backend_ = std::make_unique<CZORBackendV2>(transport_.get(), &root_);
    Recorder::Instance().Take();
    bus_.ClearFrames();
  }

  // Devices live on the heap behind unique_ptr, so the returned reference stays valid when
  // devices_ grows. position orders the devices on the bus.
  sim::V2Device& AddDevice(sim::V2DeviceConfig config = v2_bus_test::DeviceConfig(), int position = 1) {
    devices_.push_back(std::make_unique<sim::V2Device>(std::move(config)));
    devices_.back()->SetBusPosition(position);
    attached_.Attach(devices_.back().get());
    return *devices_.back();
  }

  std::vector<Bytes> Requests() { return v2_bus_test::Requests(bus_); }

  test_support::VirtualTime virtual_time_;
  COSAReporter root_{"ROOT", &Recorder::Callback, 0};
  sim::LinBus bus_;
  sim::QxAdapter adapter_{&bus_};
  // Binds the port name kPort to adapter_, so the transport's Open in SetUp reaches the simulated
  // adapter. Declared before transport_, it outlives it.
  sim::SimulatedLine line_{kPort, &adapter_};
  std::vector<std::unique_ptr<sim::V2Device>> devices_;
  // Declared after devices_, so it is destroyed before the devices it was given pointers to.
  sim::V2BusDevices attached_{&bus_};
  std::unique_ptr<CLINQXMasterTransport> transport_;
  std::unique_ptr<CZORBackendV2> backend_;
};

TEST_F(BackendV2QxBusTest, IdentifiesKeysWritesReadsAndChecks) {
  sim::V2Device& device = AddDevice();
  ASSERT_TRUE(backend_->EnterZOR(2, true, false));
  EXPECT_TRUE(device.InBootloader());
  EXPECT_TRUE(adapter_.IsPowerOn()) << "the power pulse ends with the power on";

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
  EXPECT_TRUE(backend_->ConfirmBootloaderMode(kNad));

  bus_.ClearFrames();
  ASSERT_TRUE(backend_->SetKey(kNad, kZORDefaultDeviceKey.data(), 0));
  EXPECT_EQ(Requests(), std::vector<Bytes>{Cat({0xBB, 0x02}, Key())});
  const Bytes passwords(kZORMemPasswordsFlash.begin(), kZORMemPasswordsFlash.end());
  ASSERT_TRUE(backend_->SetMemPasswords(kNad, passwords, 2, 10000, 0));
  const std::unique_ptr<ZORMemorySectionDesc> flash = v2_bus_test::Section(kFlashId);
  ASSERT_TRUE(backend_->EraseMemory(kNad, flash.get(), 0x0000, 0x100, 20000, 0));

  const Bytes data = Counting(24, 0x30);
  bus_.ClearFrames();
  ASSERT_TRUE(backend_->WriteMemory(kNad, flash.get(), data.data(), 24, 0x0000, 10000, 20000, 0));
  EXPECT_EQ(Requests(), std::vector<Bytes>{Cat({0xBB, 0x22, 0x03, 0x00, 0x00}, data)});
  EXPECT_EQ(device.PeekMemory(kFlashId, 0, 24), data);

  Bytes read(24, 0x00);
  ASSERT_TRUE(backend_->ReadMemory(kNad, flash.get(), 0x0000, 24, read.data(), 10000, 10000));
  EXPECT_EQ(read, data);
  uint16_t check = 0;
  ASSERT_TRUE(backend_->CheckMemory(kNad, flash.get(), 0x0000, 0x100, &check, 10000));
  const Bytes content = device.PeekMemory(kFlashId, 0, 0x100);
  EXPECT_EQ(check, v2_bus_test::CheckValue(kIntegrityCheckCCITTCRC16, content));
  EXPECT_EQ(Recorder::Instance().Take(), std::vector<Report>{});
  // The adapter must not have refused any command from the transport.
  EXPECT_EQ(adapter_.refused(), 0);

  // The headers on 0x3D ask for the classic checksum, which the device sends.
  for (const std::vector<uint8_t>& command : adapter_.Commands()) {
    // Only four-byte commands whose last byte is the slave response id are checked; every other
    // command is skipped.
    if (command.size() == 4 && command[3] == kLINSlaveResponseId) {
      EXPECT_EQ(command[0], 0x91);
    }
  }
}

TEST_F(BackendV2QxBusTest, NobodyAtTheNad) {
  AddDevice();
  ASSERT_TRUE(backend_->EnterZOR(1, true, true));
  // Drops the reports of entering bootloader mode, so only those of the calls below are compared.
  Recorder::Instance().Take();
  uint16_t supplier = 0;
  uint16_t function = 0;
  uint8_t variant = 0;
  // No device answers at 0x22. Probing and confirming fail without any report, whereas
  // ReadProductId fails with exactly one report of code 1.
  EXPECT_FALSE(backend_->ProbeProductId(0x22, &supplier, &function, &variant));
  EXPECT_FALSE(backend_->ConfirmBootloaderMode(0x22));
  EXPECT_EQ(Recorder::Instance().Take(), std::vector<Report>{});
  EXPECT_FALSE(backend_->ReadProductId(0x22, &supplier, &function, &variant));
  EXPECT_EQ(Recorder::Instance().Take(), (std::vector<Report>{{"ZORBEV2", 1, "Missing data in diagnostic response."}}));
}

class ProgressRecorder : public CZORProgressIndicator {
 public:
  ProgressRecorder() : CZORProgressIndicator(0.0) {}
  // Records the total after each change before the base class handles it, so the test can check
  // the highest value reached.
  void ProgressChanged() override {
    seen.push_back(GetTotalProgress());
    CZORProgressIndicator::ProgressChanged();
  }
  std::vector<double> seen;
};

TEST_F(BackendV2QxBusTest, AutoAddressingNumbersThreeDevices) {
  // The three devices share NAD 0x30. They differ only in serial, 0x1001 to 0x1003, and in bus
  // position, 1 to 3.
  for (int position = 1; position <= 3; ++position)
    AddDevice(v2_bus_test::DeviceConfig(0x30, 0x1000u + static_cast<uint32_t>(position)), position);
  ASSERT_TRUE(backend_->EnterZOR(1, true, true));
  ProgressRecorder progress;
  ASSERT_TRUE(backend_->AutoAddress(0x10, 0x12, kZORDefaultDeviceKey.data(), 0xB5, 0x02, &progress));
  // The device at position 3 receives the first NAD, 0x10, and the one at position 1 the last,
  // 0x12.
  EXPECT_EQ(devices_[2]->Nad(), 0x10);
  EXPECT_EQ(devices_[1]->Nad(), 0x11);
  EXPECT_EQ(devices_[0]->Nad(), 0x12);
  ASSERT_FALSE(progress.seen.empty());
  // Progress must reach exactly 1.0 at some point.
  EXPECT_EQ(*std::max_element(progress.seen.begin(), progress.seen.end()), 1.0);
  for (uint16_t nad = 0x10; nad <= 0x12; ++nad) {
    uint32_t serial = 0;
    ASSERT_TRUE(backend_->ReadSerialNumber(nad, &serial));
    // Reading back by NAD proves the order; e.g. NAD 0x10 gives 0x1000 + (0x13 - 0x10) = 0x1003,
    // the serial of position 3.
    EXPECT_EQ(serial, 0x1000u + (0x13 - nad));
  }
  EXPECT_EQ(Recorder::Instance().Take(), std::vector<Report>{});
  EXPECT_EQ(adapter_.refused(), 0);
}

}  // namespace
