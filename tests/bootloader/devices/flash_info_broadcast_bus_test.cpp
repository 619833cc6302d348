// The broadcast partners of K474.50A and K474.51A through the bootloader interface, on the
// simulated bus through the real TRB transport and V2 backend, against several simulated devices of
// one type built from the registered descriptions. Virtual time: the waits are read from the bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "bootloader/core/device_registry.h"
#include "bootloader/core/product_map.h"
#include "bootloader/core/progress_indicator.h"
#include "bootloader/core/zor_device.h"
#include "bootloader/devices/registry.h"
#include "bootloader/interface/zor_interface.h"
#include "bootloader/protocol/verify_memory.h"
#include "sim/device_factory.h"
#include "tests/bootloader/protocol/v2_bus_fixture.h"
#include "tests/support/wait_for.h"

namespace {

using v2_bus_test::Bytes;
using v2_bus_test::Counting;
using v2_bus_test::Report;

constexpr uint8_t kFlash = 0x00;
constexpr uint8_t kInfo = 0x01;
constexpr uint8_t kRAM = 0x80;
constexpr uint8_t kAll = 0x7F;
// Each request waits its data-step delay before its first frame too, so the gap after a
// request that is not answered holds the wait and this.
constexpr uint64_t kStep = 10000;
constexpr const char kAccessDenied[] = "Access denied (missmatching or not set key?).";

// One request on the bus: the NAD of its first frame, the PDU, and from the end of its last frame
// to the start of the next frame on the bus (a header when an answer was collected).
struct Sent {
  uint8_t nad = 0;
  Bytes pdu;
  uint64_t gap_us = 0;
  bool answered = false;
  bool operator==(const Sent& other) const { return nad == other.nad && pdu == other.pdu; }
};
std::ostream& operator<<(std::ostream& out, const Sent& sent) {
  out << "{0x" << std::hex << int{sent.nad} << ":";
  for (const uint8_t b : sent.pdu) out << " " << int{b};
  return out << std::dec << "}";
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes SetKey(bool no_response = false) {
  return Cat({0xBB, static_cast<uint8_t>(no_response ? 0x82 : 0x02)}, v2_bus_test::Key());
}
Bytes Range(uint8_t sub, uint8_t id, uint16_t address, uint16_t length) {
  return {0xBB, sub, id, static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8),
          static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
}
Bytes Erase(uint8_t id, uint16_t address, uint16_t length) { return Range(0xA3, id, address, length); }
Bytes Check(uint8_t id, uint16_t address, uint16_t length) { return Range(0x21, id, address, length); }
Bytes Write(uint8_t id, uint16_t address, const Bytes& data) {
  return Cat({0xBB, 0xA2, id, static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8)}, data);
}
Bytes Slice(const Bytes& data, size_t from, size_t length) {
  return Bytes(data.begin() + static_cast<std::ptrdiff_t>(from), data.begin() + static_cast<std::ptrdiff_t>(from + length));
}

class ProgressLog : public CZORProgressIndicator {
 public:
  ProgressLog() : CZORProgressIndicator(0.0) {}
  void ProgressChanged() override {
    values.push_back(GetTotalProgress());
    CZORProgressIndicator::ProgressChanged();
  }
  std::vector<double> values;
};

class FlashInfoBroadcastTest : public v2_bus_test::V2BusTest, public testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    ZORRegisterBuiltInDeviceTypes();
    CreateDefaultProductMap();
    V2BusTest::SetUp();
    zor_ = std::make_unique<CZORInterface>(transport_.get(), &root_);
  }
  void TearDown() override { zor_.reset(); }

  std::string Type() const { return GetParam(); }
  std::string BroadcastType() const { return Type() + "_BCAST"; }

  // A simulated device of the type at a NAD, with flash that holds data.
  sim::V2Device& Place(uint8_t nad) {
    std::optional<sim::V2DeviceConfig> config = sim::MakeV2DeviceConfig(Type(), nad, 0x1000 + nad);
    EXPECT_TRUE(config.has_value());
    sim::V2Device& device = AddDevice(std::move(*config), static_cast<int>(devices_.size()) + 1);
    EXPECT_TRUE(device.PokeMemory(kFlash, 0, Counting(64)));
    EXPECT_TRUE(device.PokeMemory(kInfo, 512, Counting(64)));
    sims_[nad] = &device;
    return device;
  }

  int32_t Run(CZORInterfaceAction* action) {
    EXPECT_TRUE(test_support::WaitFor([action] { return action->IsFinished(); }));
    const int32_t state = action->GetState();
    EXPECT_TRUE(zor_->ReleaseAction(action));
    return state;
  }
  // Enters and scans 0x08..0x38 for every device; the bus log and the reports start empty.
  void FindAll() {
    ASSERT_EQ(Run(zor_->EnterZOR(ZOR_EM_V2, 1, 0x08, 0x38, false, false, "", true)), ZOR_AS_SUCCEEDED);
    ASSERT_NE(zor_->GetDevice(kAll), nullptr);
    ASSERT_EQ(zor_->GetDeviceInfo(kAll)->GetTypeName(), BroadcastType());
    bus_.ClearFrames();
    Reports();
  }
  ZORMemorySectionDesc* Section(uint32_t id) { return zor_->GetDeviceInfo(kAll)->GetMemorySection(id); }
  CZORInternalMemorySectionInfo& Behaviour(uint32_t id) { return *zor_->GetDevice(kAll)->GetMemorySectionInfo(id); }
  void SetParameter(uint16_t nad, const char* name, const char* value) {
    ASSERT_TRUE(zor_->GetDevice(nad)->GetParameters()->SetValue(name, value)) << name;
  }
  template <class Change>
  void OnDevice(uint8_t nad, Change change) {
    auto lock = attached_.Lock();
    change(*sims_.at(nad));
  }

  std::vector<Sent> Sents() {
    std::vector<Sent> sent;
    sim::TpReceiver receiver;
    bool open = false;
    uint64_t end = 0;
    for (const sim::BusFrame& frame : bus_.Frames()) {
      const bool header = frame.pid == sim::ProtectedId(kLINSlaveResponseId);
      if (open) {
        sent.back().gap_us = frame.start_us - end;
        sent.back().answered = header;
        open = false;
      }
      if (frame.pid != sim::ProtectedId(kLINMasterRequestId) || frame.bytes.size() < 10) continue;
      LINTpFrame data;
      std::copy_n(frame.bytes.begin() + 2, kLINFrameSize, data.begin());
      const bool first = !receiver.InProgress();
      if (first) sent.push_back({data[0], {}});
      if (receiver.Take(data) == sim::TpReceiver::Result::kComplete) {
        sent.back().pdu = receiver.Payload();
        receiver.Reset();
        end = frame.start_us + sim::BitTimeUs(frame.bit_rate, 14 + 10 * frame.bytes.size());
        open = true;
      }
    }
    return sent;
  }
  // The requests of a check of each listed device in order.
  static std::vector<Sent> Checks(uint8_t id, uint16_t address, uint16_t length, std::initializer_list<uint8_t> nads) {
    std::vector<Sent> sent;
    for (const uint8_t nad : nads) {
      sent.push_back({nad, SetKey()});
      sent.push_back({nad, Check(id, address, length)});
    }
    return sent;
  }
  static std::vector<Sent> Join(std::vector<Sent> a, const std::vector<Sent>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  std::unique_ptr<CZORInterface> zor_;
  std::map<uint8_t, sim::V2Device*> sims_;
};

INSTANTIATE_TEST_SUITE_P(Types, FlashInfoBroadcastTest, testing::Values("K474.50A", "K474.51A"),
                         [](const testing::TestParamInfo<const char*>& row) {
                           const std::string name = row.param;
                           return name.substr(0, 4) + name.substr(5, 3);
                         });

// Each erase and write goes once to 0x7F without an answer, with its own wait, then every found
// device in NAD order gets SET KEY and CHECK MEMORY over the range.
TEST_P(FlashInfoBroadcastTest, EachRequestOnceTo7FThenEveryFoundDeviceIsCheckedInOrder) {
  Place(0x20);
  Place(0x10);
  Place(0x30);
  FindAll();
  const Bytes image = Counting(1024, 0x11);
  struct Row {
    const char* name;
    std::function<CZORInterfaceAction*()> action;
    std::vector<Sent> broadcast;  // after the SET KEY to 0x7F
    std::vector<uint64_t> waits;  // after each of those requests
    std::vector<Sent> checks;     // one check of every device, repeated per erase page
    uint64_t check_wait;
    size_t rounds = 1;
  };
  const Row rows[] = {
      {"FLASH bulk erase", [&] { return zor_->MemSectionBulkErase(kAll, Section(kFlash)); },
       {{kAll, Erase(kFlash, 0, 32768)}}, {1500000}, Checks(kFlash, 0, 32768, {0x10, 0x20, 0x30}), 200000},
      {"INFO bulk erase", [&] { return zor_->MemSectionBulkErase(kAll, Section(kInfo)); },
       {{kAll, Erase(kInfo, 0, 1024)}}, {500000}, Checks(kInfo, 0, 1024, {0x10, 0x20, 0x30}), 100000},
      {"FLASH page erase", [&] { return zor_->MemSectionErase(kAll, Section(kFlash), 3, 1); },
       {{kAll, Erase(kFlash, 1536, 512)}}, {20000}, Checks(kFlash, 1536, 512, {0x10, 0x20, 0x30}), 10000},
      {"INFO page erase", [&] { return zor_->MemSectionErase(kAll, Section(kInfo), 1, 1); },
       {{kAll, Erase(kInfo, 512, 512)}}, {500000}, Checks(kInfo, 512, 512, {0x10, 0x20, 0x30}), 100000},
      {"FLASH write of 1024 bytes", [&] { return zor_->MemSectionWrite(kAll, Section(kFlash), image.data(), 1024, 0, 256); },
       {{kAll, Write(kFlash, 0, Slice(image, 0, 512))}, {kAll, Write(kFlash, 512, Slice(image, 512, 512))}},
       {10000, 10000}, Checks(kFlash, 0, 1024, {0x10, 0x20, 0x30}), 200000},
      {"INFO write", [&] { return zor_->MemSectionWrite(kAll, Section(kInfo), image.data(), 8, 2, 2); },
       {{kAll, Write(kInfo, 8, Slice(image, 0, 8))}}, {10000}, Checks(kInfo, 8, 8, {0x10, 0x20, 0x30}), 100000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    bus_.ClearFrames();
    ASSERT_EQ(Run(row.action()), ZOR_AS_SUCCEEDED);
    const std::vector<Sent> sent = Sents();
    EXPECT_EQ(sent, Join(Join({{kAll, SetKey(true)}}, row.broadcast), row.checks));
    ASSERT_EQ(sent.size(), 1 + row.broadcast.size() + row.checks.size());
    // Nothing to 0x7F is answered; each wait is kept once, not twice.
    EXPECT_FALSE(sent[0].answered);
    EXPECT_TRUE(IsOneWait(sent[0].gap_us - kStep, 30000));
    for (size_t i = 0; i < row.waits.size(); ++i) {
      EXPECT_FALSE(sent[1 + i].answered);
      EXPECT_TRUE(IsOneWait(sent[1 + i].gap_us - kStep, row.waits[i])) << i;
    }
    for (size_t i = 1 + row.broadcast.size(); i < sent.size(); ++i) {
      EXPECT_TRUE(sent[i].answered) << i;
      if (sent[i].pdu[1] == 0x21) {
        EXPECT_TRUE(IsOneWait(sent[i].gap_us, row.check_wait)) << i;
      }
    }
    EXPECT_TRUE(Reports().empty());
  }
  // Every device holds the write and the erases.
  for (const auto& [nad, device] : sims_) {
    SCOPED_TRACE(static_cast<int>(nad));
    EXPECT_EQ(device->PeekMemory(kFlash, 0, 1024), image);
    EXPECT_EQ(device->PeekMemory(kFlash, 1024, 32768 - 1024), Bytes(32768 - 1024, 0xFF));
    EXPECT_EQ(device->PeekMemory(kInfo, 0, 1024), Cat(Cat(Bytes(8, 0xFF), Slice(image, 0, 8)), Bytes(1008, 0xFF)));
  }
}

// An erase of several pages: per page one ERASE to 0x7F and one check of every device.
TEST_P(FlashInfoBroadcastTest, AnEraseOfSeveralPagesChecksEveryDevicePerPage) {
  Place(0x10);
  Place(0x20);
  FindAll();
  ASSERT_EQ(Run(zor_->MemSectionErase(kAll, Section(kFlash), 0, 2)), ZOR_AS_SUCCEEDED);
  std::vector<Sent> expected;
  for (const uint16_t address : {0, 512}) {
    expected = Join(expected, {{kAll, SetKey(true)}, {kAll, Erase(kFlash, address, 512)}});
    expected = Join(expected, Checks(kFlash, address, 512, {0x10, 0x20}));
  }
  EXPECT_EQ(Sents(), expected);
}

TEST_P(FlashInfoBroadcastTest, WritesReportProgressPerChunkAndSinglePagesCheckWithTheirOwnWait) {
  Place(0x10);
  Place(0x20);
  FindAll();
  const Bytes image = Counting(1024, 0x40);
  ProgressLog progress;
  ASSERT_TRUE(Behaviour(kFlash).WritePages(256, 256, image.data(), 1024, &progress));
  // Per chunk, in order, ending whole.
  auto at = progress.values.begin();
  for (const double value : {0.0, 0.5, 1.0}) {
    at = std::find(at, progress.values.end(), value);
    ASSERT_NE(at, progress.values.end()) << value;
  }
  EXPECT_EQ(std::count(progress.values.begin(), progress.values.end(), 0.5), 1);
  // The single-page forms report nothing. A page write checks with the page's own wait.
  ProgressLog single;
  struct Row {
    uint8_t id;
    uint16_t page;
    uint64_t check_wait;
  };
  for (const Row row : {Row{kFlash, 300, 10000}, Row{kInfo, 7, 100000}}) {
    SCOPED_TRACE(static_cast<int>(row.id));
    bus_.ClearFrames();
    ASSERT_TRUE(Behaviour(row.id).WritePage(row.page, image.data(), 4, &single));
    const std::vector<Sent> sent = Sents();
    const auto address = static_cast<uint16_t>(row.page * 4);
    EXPECT_EQ(sent, Join({{kAll, SetKey(true)}, {kAll, Write(row.id, address, Slice(image, 0, 4))}},
                         Checks(row.id, address, 4, {0x10, 0x20})));
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_TRUE(IsOneWait(sent[1].gap_us - kStep, 10000));
    EXPECT_TRUE(IsOneWait(sent[3].gap_us, row.check_wait));
  }
  ASSERT_TRUE(Behaviour(kFlash).ErasePage(63, &single));
  ASSERT_TRUE(Behaviour(kInfo).BulkErase(&single));
  EXPECT_TRUE(single.values.empty());
}

// The first device that answers another value ends the check; the devices after it get nothing
// after the broadcast.
TEST_P(FlashInfoBroadcastTest, ADeviceWithAnotherCheckValueEndsTheChecks) {
  Place(0x10);
  Place(0x20);
  Place(0x30);
  FindAll();
  OnDevice(0x20, [](sim::V2Device& device) { device.MutableConfig().sections[0].check_type = kIntegrityCheckCCITTCRC16; });
  ASSERT_EQ(Run(zor_->MemSectionBulkErase(kAll, Section(kFlash))), ZOR_AS_FAILED);
  EXPECT_EQ(Sents(), Join({{kAll, SetKey(true)}, {kAll, Erase(kFlash, 0, 32768)}}, Checks(kFlash, 0, 32768, {0x10, 0x20})));
  // A differing value names no device; only the action's failure is told.
  EXPECT_EQ(Reports(), (std::vector<Report>{{"ZORIF", 2, "Erasing FLASH content has failed."}}));
  // Every device took the erase, 0x30 included, though it was never asked.
  for (const auto& [nad, device] : sims_) EXPECT_EQ(device->PeekMemory(kFlash, 0, 64), Bytes(64, 0xFF)) << int{nad};
}

// The devices get no chance to answer a broadcast; a device that missed a frame is caught by its
// check only.
TEST_P(FlashInfoBroadcastTest, ADeviceThatMissedAFrameIsCaughtByItsCheck) {
  Place(0x10);
  Place(0x20);
  Place(0x30);
  FindAll();
  // The two frames of the SET KEY and the write's first frame.
  OnDevice(0x20, [](sim::V2Device& device) { device.InjectMissBroadcastFrame(3); });
  const Bytes image = Counting(8, 0x70);
  ASSERT_EQ(Run(zor_->MemSectionWrite(kAll, Section(kFlash), image.data(), 8, 16, 2)), ZOR_AS_FAILED);
  EXPECT_EQ(Sents(), Join({{kAll, SetKey(true)}, {kAll, Write(kFlash, 64, image)}}, Checks(kFlash, 64, 8, {0x10, 0x20})));
  EXPECT_EQ(Reports(), (std::vector<Report>{{"ZORIF", 2, "Writing FLASH content has failed."}}));
  EXPECT_EQ(sims_[0x10]->PeekMemory(kFlash, 64, 8), image);
  EXPECT_EQ(sims_[0x20]->PeekMemory(kFlash, 64, 8), Bytes(8, 0xFF));
  EXPECT_EQ(sims_[0x30]->PeekMemory(kFlash, 64, 8), image) << "written, but not asked";

  // With the switch set on the broadcast device nobody finds out.
  SetParameter(kAll, "FlashNoCheck", "true");
  OnDevice(0x20, [](sim::V2Device& device) { device.InjectMissBroadcastFrame(3); });
  bus_.ClearFrames();
  ASSERT_EQ(Run(zor_->MemSectionWrite(kAll, Section(kFlash), image.data(), 8, 32, 2)), ZOR_AS_SUCCEEDED);
  EXPECT_EQ(Sents(), (std::vector<Sent>{{kAll, SetKey(true)}, {kAll, Write(kFlash, 128, image)}}));
  EXPECT_EQ(sims_[0x20]->PeekMemory(kFlash, 128, 8), Bytes(8, 0xFF));
}

// A device that did not answer the scan is not registered: it takes the broadcast but is not asked.
TEST_P(FlashInfoBroadcastTest, ADeviceTheHostDidNotRegisterIsNotChecked) {
  Place(0x10);
  Place(0x18);
  Place(0x20);
  OnDevice(0x18, [](sim::V2Device& device) { device.SetSilent(true); });
  FindAll();
  OnDevice(0x18, [](sim::V2Device& device) { device.SetSilent(false); });
  EXPECT_EQ(zor_->GetDevice(0x18), nullptr);
  EXPECT_EQ(ZORFoundNodeList(zor_->GetDevice(kAll)), (std::vector<uint16_t>{0x10, 0x20}));
  ASSERT_EQ(Run(zor_->MemSectionBulkErase(kAll, Section(kFlash))), ZOR_AS_SUCCEEDED);
  EXPECT_EQ(Sents(), Join({{kAll, SetKey(true)}, {kAll, Erase(kFlash, 0, 32768)}}, Checks(kFlash, 0, 32768, {0x10, 0x20})));
  EXPECT_EQ(sims_[0x18]->PeekMemory(kFlash, 0, 64), Bytes(64, 0xFF));
}

// The switches of the broadcast device count, those of the devices behind it do not; each section
// has its own.
TEST_P(FlashInfoBroadcastTest, NoCheckSwitchesOfTheBroadcastDevice) {
  Place(0x10);
  Place(0x20);
  FindAll();
  SetParameter(0x10, "FlashNoCheck", "true");
  SetParameter(0x20, "FlashNoCheck", "true");
  ASSERT_EQ(Run(zor_->MemSectionBulkErase(kAll, Section(kFlash))), ZOR_AS_SUCCEEDED);
  EXPECT_EQ(Sents().size(), 6u);

  SetParameter(kAll, "FlashNoCheck", "true");
  bus_.ClearFrames();
  ASSERT_EQ(Run(zor_->MemSectionBulkErase(kAll, Section(kFlash))), ZOR_AS_SUCCEEDED);
  EXPECT_EQ(Sents(), (std::vector<Sent>{{kAll, SetKey(true)}, {kAll, Erase(kFlash, 0, 32768)}}));
  EXPECT_EQ(Headers(), 0);
  bus_.ClearFrames();
  ASSERT_EQ(Run(zor_->MemSectionBulkErase(kAll, Section(kInfo))), ZOR_AS_SUCCEEDED);
  EXPECT_EQ(Sents().size(), 6u) << "INFO keeps checking";
  SetParameter(kAll, "InfoNoCheck", "true");
  bus_.ClearFrames();
  ASSERT_EQ(Run(zor_->MemSectionErase(kAll, Section(kInfo), 0, 1)), ZOR_AS_SUCCEEDED);
  EXPECT_EQ(Sents(), (std::vector<Sent>{{kAll, SetKey(true)}, {kAll, Erase(kInfo, 0, 512)}}));
}

// RAM is written in chunks of 512 with its own longer waits and never checked; nothing reads
// through 0x7F and RAM is not erased there either.
TEST_P(FlashInfoBroadcastTest, RamWritesWithoutChecksAndNoReads) {
  Place(0x10);
  Place(0x20);
  FindAll();
  const Bytes data = Counting(1030, 0x05);
  ASSERT_EQ(Run(zor_->MemSectionWrite(kAll, Section(kRAM), data.data(), 1030, 2, 515)), ZOR_AS_SUCCEEDED);
  std::vector<Sent> sent = Sents();
  EXPECT_EQ(sent, (std::vector<Sent>{{kAll, SetKey(true)},
                                     {kAll, Write(kRAM, 4, Slice(data, 0, 512))},
                                     {kAll, Write(kRAM, 516, Slice(data, 512, 512))},
                                     {kAll, Write(kRAM, 1028, Slice(data, 1024, 6))}}));
  EXPECT_EQ(Headers(), 0);
  for (size_t i = 1; i < sent.size() - 1; ++i) EXPECT_TRUE(IsOneWait(sent[i].gap_us - kStep, 100000)) << i;
  EXPECT_TRUE(IsOneWait(SinceLastFrame(), 100000));
  for (const auto& [nad, device] : sims_) EXPECT_EQ(device->PeekMemory(kRAM, 4, 1030), data) << int{nad};

  bus_.ClearFrames();
  const Bytes two{0xA5, 0x5A};
  ASSERT_TRUE(Behaviour(kRAM).WritePage(7, two.data(), 2, nullptr));
  EXPECT_EQ(Sents(), (std::vector<Sent>{{kAll, SetKey(true)}, {kAll, Write(kRAM, 14, two)}}));
  EXPECT_TRUE(IsOneWait(SinceLastFrame(), 30000));
  for (const auto& [nad, device] : sims_) EXPECT_EQ(device->PeekMemory(kRAM, 14, 2), two) << int{nad};

  bus_.ClearFrames();
  Bytes buffer(8);
  EXPECT_FALSE(Behaviour(kRAM).BulkErase(nullptr));
  EXPECT_FALSE(Behaviour(kRAM).ErasePage(0, nullptr));
  for (const uint32_t id : {kFlash, kInfo, kRAM}) {
    EXPECT_FALSE(Behaviour(id).ReadPage(0, buffer.data(), 4, nullptr));
    EXPECT_FALSE(Behaviour(id).ReadPages(0, 2, buffer.data(), 8, nullptr));
    EXPECT_EQ(Run(zor_->MemSectionRead(kAll, Section(id), 0, 1)), ZOR_AS_FAILED);
  }
  EXPECT_TRUE(bus_.Frames().empty());
  const std::string flash = "Memory section 'FLASH' is not readable.";
  const std::string info = "Memory section 'INFO' is not readable.";
  const std::string ram = "Memory section 'RAM' is not readable.";
  EXPECT_EQ(Reports(), (std::vector<Report>{{"ZORIF", 3, flash}, {"ZORIF", 3, info}, {"ZORIF", 3, ram}}));
}

// One key for everything: the broadcast device's. A device whose own key differs fails its SET KEY
// in the check; a malformed key sends nothing.
TEST_P(FlashInfoBroadcastTest, TheBroadcastDevicesKeyIsUsedForEveryDevice) {
  Place(0x10);
  Place(0x20);
  FindAll();
  SetParameter(0x10, "Key", "1-2-3-4-5-6-7-8");  // the found device's own value is not used
  ASSERT_EQ(Run(zor_->MemSectionErase(kAll, Section(kInfo), 0, 1)), ZOR_AS_SUCCEEDED);
  EXPECT_EQ(Sents(), Join({{kAll, SetKey(true)}, {kAll, Erase(kInfo, 0, 512)}}, Checks(kInfo, 0, 512, {0x10, 0x20})));

  OnDevice(0x10, [](sim::V2Device& device) { device.MutableConfig().key[0] ^= 0xFF; });
  bus_.ClearFrames();
  ASSERT_EQ(Run(zor_->MemSectionErase(kAll, Section(kInfo), 0, 1)), ZOR_AS_FAILED);
  const std::vector<Sent> sent = Sents();
  EXPECT_EQ(sent, (std::vector<Sent>{{kAll, SetKey(true)}, {kAll, Erase(kInfo, 0, 512)}, {0x10, SetKey()}}));
  EXPECT_EQ(Reports(), (std::vector<Report>{{"ZORBEV2", 2, kAccessDenied}, {"ZORIF", 2, "Erasing INFO content has failed."}}));

  for (const char* key : {"1-2-3-4-5-6-7", "", "1-2-3-4-5-6-7-x"}) {
    SCOPED_TRACE(key);
    SetParameter(kAll, "Key", key);
    bus_.ClearFrames();
    const Bytes data = Counting(8);
    EXPECT_EQ(Run(zor_->MemSectionBulkErase(kAll, Section(kFlash))), ZOR_AS_FAILED);
    EXPECT_EQ(Run(zor_->MemSectionWrite(kAll, Section(kInfo), data.data(), 8, 0, 2)), ZOR_AS_FAILED);
    EXPECT_EQ(Run(zor_->MemSectionWrite(kAll, Section(kRAM), data.data(), 8, 0, 4)), ZOR_AS_FAILED);
    EXPECT_TRUE(bus_.Frames().empty());
    Reports();
  }
}

// A check that fails on the first device, however it fails, ends the operation there, and the
// device after it is not asked.
TEST_P(FlashInfoBroadcastTest, EveryFailureOfACheckEndsTheOperation) {
  Place(0x10);
  Place(0x20);
  FindAll();
  struct Fault {
    const char* name;
    void (*inject)(sim::V2Device&);
    Bytes last;  // the last request to 0x10
    Report report;
    uint64_t recovery_us = 0;  // until the device is free again
  };
  const Fault faults[] = {
      {"silent device", [](sim::V2Device& d) { d.SetSilent(true); }, SetKey(), {}},
      {"negative answer to SET KEY", [](sim::V2Device& d) { d.InjectNegativeResponse(0x33, 0x02); }, SetKey(),
       {"ZORBEV2", 2, kAccessDenied}},
      {"negative answer to CHECK MEMORY", [](sim::V2Device& d) { d.InjectNegativeResponse(0x31, 0x21); },
       Check(kInfo, 0, 512), {}},
      {"busy past the wait of CHECK MEMORY",
       [](sim::V2Device& d) {
         ASSERT_TRUE(d.MutableConfig().sections[1].busy.has_value());
         d.MutableConfig().sections[1].busy->check_us = 1000000;
       },
       Check(kInfo, 0, 512), {}},
      // Far later than the answer time-out.
      {"late answer to SET KEY", [](sim::V2Device& d) { d.InjectLateResponse(1500000); }, SetKey(), {}, 1600000},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    OnDevice(0x10, fault.inject);
    bus_.ClearFrames();
    ASSERT_EQ(Run(zor_->MemSectionErase(kAll, Section(kInfo), 0, 1)), ZOR_AS_FAILED);
    const std::vector<Sent> sent = Sents();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), (Sent{0x10, fault.last}));
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const Sent& s) { return s.nad == 0x20; }), 0);
    const std::vector<Report> reports = Reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), (Report{"ZORIF", 2, "Erasing INFO content has failed."}));
    if (!fault.report.tag.empty()) {
      EXPECT_EQ(reports.front(), fault.report);
    }
    OnDevice(0x10, [](sim::V2Device& d) {
      d.SetSilent(false);
      d.MutableConfig().sections[1].busy->check_us = 0;
    });
    const uint64_t free_at = platform::NowMicroseconds() + fault.recovery_us;
    ASSERT_TRUE(test_support::WaitFor([this, free_at] {
      auto lock = attached_.Lock();
      return !sims_[0x10]->Busy() && platform::NowMicroseconds() >= free_at;
    }));
  }
  // The devices work again.
  bus_.ClearFrames();
  ASSERT_EQ(Run(zor_->MemSectionErase(kAll, Section(kInfo), 0, 1)), ZOR_AS_SUCCEEDED);
  EXPECT_EQ(Sents().size(), 6u);
}

// The broadcast type forced: 0x7F alone, nobody to check, and the rate switch of every device.
TEST_P(FlashInfoBroadcastTest, ForcedBroadcastTypeSendsOnlyNoResponseRequests) {
  Place(0x10);
  Place(0x20);
  ASSERT_EQ(Run(zor_->EnterZOR(ZOR_EM_V2, 1, 0x10, 0x10, false, false, BroadcastType(), true)), ZOR_AS_SUCCEEDED);
  ASSERT_NE(zor_->GetDevice(kAll), nullptr);
  EXPECT_EQ(zor_->GetDevice(0x10), nullptr);
  EXPECT_EQ(std::tuple(zor_->GetFirstFoundNad(), zor_->GetLastFoundNad()), std::tuple(uint16_t{kAll}, uint16_t{kAll}));
  EXPECT_EQ(ZORFoundNodeList(zor_->GetDevice(kAll)), (std::vector<uint16_t>{kAll}));
  bus_.ClearFrames();
  Reports();

  ASSERT_EQ(Run(zor_->MemSectionErase(kAll, Section(kFlash), 1, 1)), ZOR_AS_SUCCEEDED);
  const Bytes image = Counting(8, 0x21);
  ASSERT_EQ(Run(zor_->MemSectionWrite(kAll, Section(kInfo), image.data(), 8, 0, 2)), ZOR_AS_SUCCEEDED);
  EXPECT_EQ(Sents(), (std::vector<Sent>{{kAll, SetKey(true)},
                                        {kAll, Erase(kFlash, 512, 512)},
                                        {kAll, SetKey(true)},
                                        {kAll, Write(kInfo, 0, image)}}));

  bus_.ClearFrames();
  ASSERT_EQ(Run(zor_->SetBaudrate(57600)), ZOR_AS_SUCCEEDED);
  EXPECT_EQ(Sents(), (std::vector<Sent>{{kAll, SetKey(true)}, {kAll, Bytes{0xBB, 0x83, 0x00, 0x8E, 0xDB, 0x00}}}));
  EXPECT_EQ(Headers(), 0);
  EXPECT_EQ(transport_->GetBaudrate(), 56206u);
  for (const auto& [nad, device] : sims_) {
    EXPECT_EQ(device->BitRate(), 56206u) << int{nad};
    EXPECT_EQ(device->PeekMemory(kInfo, 0, 8), image) << int{nad};
  }
  EXPECT_TRUE(Reports().empty());
  // The devices go on at the new rate.
  ASSERT_EQ(Run(zor_->MemSectionErase(kAll, Section(kInfo), 0, 1)), ZOR_AS_SUCCEEDED);
  for (const auto& [nad, device] : sims_) EXPECT_EQ(device->PeekMemory(kInfo, 0, 8), Bytes(8, 0xFF)) << int{nad};
}

}  // namespace
