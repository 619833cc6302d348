// The section operations and the bit-rate switch of K474.50A and K474.51A through the real TRB
// transport and V2 backend, against the simulated device that sim::MakeV2Device builds from the
// registered description: exact requests, their waits (lower bounds in bus time), the device's
// memory afterwards, and every fault ending in false.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bootloader/core/device_registry.h"
#include "bootloader/core/product_map.h"
#include "bootloader/core/progress_indicator.h"
#include "bootloader/core/zor_device.h"
#include "bootloader/devices/registry.h"
#include "bootloader/devices/v2_device_facts.h"
#include "bootloader/devices/v2_operations.h"
#include "sim/device_factory.h"
#include "tests/bootloader/protocol/v2_bus_fixture.h"
#include "tests/support/wait_for.h"

namespace {

using v2_bus_test::Bytes;
using v2_bus_test::CheckValue;
using v2_bus_test::Counting;
using v2_bus_test::Key;
using v2_bus_test::Report;

// The one NAD shared by the simulated device config and the host ZORDevice, so that every request
// in these tests is addressed to the single attached device.
constexpr uint8_t kNad = 0x21;
// Section ids used both to look up the host's section operations and as the id byte inside each
// request; FLASH, INFO and RAM are the three sections the factory test finds in the config.
constexpr uint8_t kFlash = 0x00;
constexpr uint8_t kInfo = 0x01;
constexpr uint8_t kRAM = 0x80;
// The exact report text the backend gives when the device refuses the key; the comparison in the
// wrong-key test is character for character.
constexpr const char kAccessDenied[] = "Access denied (missmatching or not set key?).";

// Bus time stamps carry the transport's scheduling grain; a wait is kept when it is within 1 ms.
constexpr uint64_t AtLeast(uint64_t us) { return us - 1000; }

// One request PDU on the bus: its payload, when its last frame ended, the mean spacing of its frames
// (start to start: the data-step delay; a single frame has none), and when the next header started.
struct Exchange {
  // The payload as reassembled from the transport frames, compared against the request builders
  // below.
  Bytes request;
  // Start of the last frame plus its transmission time at that frame's bit rate.
  uint64_t end_us = 0;
  // Stays at UINT64_MAX for a one-frame request, so the EXPECT_GE spacing checks pass for it
  // without special cases.
  uint64_t frame_spacing_us = UINT64_MAX;
  // Set only by the first slave response header after this request; later headers leave it
  // untouched.
  std::optional<uint64_t> header_us;
  // Rate of the request's last frame, used to see whether a request went out before or after a
  // bit-rate switch.
  uint32_t bit_rate = 0;
  // Yields 0 when no header followed, so any positive AtLeast bound then fails the check.
  uint64_t Wait() const { return header_us ? *header_us - end_us : 0; }
};

// Expected key request: 0xBB, 0x02, then the fixture's key bytes. Every operation in these tests
// begins with it, and it is sent again before each check.
Bytes SetKey() {
  Bytes request{0xBB, 0x02};
  const Bytes key = Key();
  request.insert(request.end(), key.begin(), key.end());
  return request;
}
// Address and length go out low byte first, for example Erase(kFlash, 1536, 512) gives BB 23 00 00
// 06 00 02.
Bytes Range(uint8_t sub, uint8_t id, uint16_t address, uint16_t length) {
  return {0xBB, sub, id, static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8),
          static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
}
// The sub-function bytes 0x23, 0x21 and 0x20 are what distinguishes erase, check and read
// requests, which otherwise share the same range layout.
Bytes Erase(uint8_t id, uint16_t address, uint16_t length) { return Range(0x23, id, address, length); }
Bytes Check(uint8_t id, uint16_t address, uint16_t length) { return Range(0x21, id, address, length); }
Bytes Read(uint8_t id, uint16_t address, uint16_t length) { return Range(0x20, id, address, length); }
// A write carries no length field: five header bytes, then the data, so the device can only take
// the length from the PDU size.
Bytes Write(uint8_t id, uint16_t address, const Bytes& data) {
  Bytes request;
  request.reserve(data.size() + 5);
  for (const uint8_t byte : {uint8_t{0xBB}, uint8_t{0x22}, id, static_cast<uint8_t>(address),
                             static_cast<uint8_t>(address >> 8)}) {
    request.push_back(byte);
  }
  request.insert(request.end(), data.begin(), data.end());
  return request;
}

// Keeps every total-progress value in the order reported, then lets the base class do its own
// handling, so tests can search for particular steps.
class ProgressLog : public CZORProgressIndicator {
 public:
  ProgressLog() : CZORProgressIndicator(0.0) {}
  void ProgressChanged() override {
    values.push_back(GetTotalProgress());
    CZORProgressIndicator::ProgressChanged();
  }
  std::vector<double> values;
};

struct TypeRow {
  const char* type;
  int32_t fast_value;      // device value of 57600
  // True when the answer header after a rate switch still runs at 19200 rather than at the new
  // rate.
  bool answer_at_old_rate;
};

class FlashInfoBusTest : public v2_bus_test::V2BusTest, public testing::WithParamInterface<TypeRow> {
 protected:
  // Registry and product map must be filled before MakeV2DeviceConfig, which builds the device
  // from the registered description and yields nothing without a product-map entry.
  void SetUp() override {
    ZORRegisterBuiltInDeviceTypes();
    CreateDefaultProductMap();
    V2BusTest::SetUp();
    // The serial 0x00C0FFEE is given to both sides; the record test later finds it little-endian
    // as EE FF C0 00.
    std::optional<sim::V2DeviceConfig> config = sim::MakeV2DeviceConfig(GetParam().type, kNad, 0x00C0FFEE);
    ASSERT_TRUE(config.has_value());
    device_ = &AddDevice(std::move(*config));
    // Supplier 0x1B64 and function 0x474 are what ReadProductId is expected to return in the
    // records test.
    host_ = std::make_unique<ZORDevice>(FindDeviceInfo(GetParam().type), 0x1B64, 0x474, 0, 0x00C0FFEE);
    host_->backend_v2 = backend_.get();
    host_->nad = kNad;
    // Entering the mode happens before the frames are cleared, so that each test sees only the
    // traffic of its own operations.
    ASSERT_TRUE(backend_->EnterZOR(1, true, true));
    bus_.ClearFrames();
    // Drains the reports left by setup, so that the tests' Reports() checks see only their own.
    Reports();
  }
  void TearDown() override { host_.reset(); }

  // Dereferences the section operations for an id; only the three ids above are used.
  CZORInternalMemorySectionInfo& Op(uint32_t id) { return *host_->GetMemorySectionInfo(id); }
  const ZORMemorySectionDesc* Desc(uint32_t id) { return host_->GetDeviceInfo()->GetMemorySection(id); }
  void SetParameter(const char* name, const char* value) { ASSERT_TRUE(host_->GetParameters()->SetValue(name, value)); }

  // Turns the captured bus frames back into request PDUs, with the timing each test checks. Master
  // request frames feed a transport receiver; slave response headers only mark the wait after the
  // last completed request.
  std::vector<Exchange> Exchanges() {
    std::vector<Exchange> out;
    sim::TpReceiver receiver;
    uint64_t first_start = 0;
    uint64_t frames = 0;
    for (const sim::BusFrame& frame : bus_.Frames()) {
      if (frame.pid == sim::ProtectedId(kLINSlaveResponseId)) {
        // Only the first header after a request counts; the request's Wait() measures from its end
        // to that header.
        if (!out.empty() && !out.back().header_us) out.back().header_us = frame.start_us;
        continue;
      }
      // Captures shorter than 10 bytes are skipped, since the 8-byte transport frame is taken from
      // offset 2.
      if (frame.pid != sim::ProtectedId(kLINMasterRequestId) || frame.bytes.size() < 10) continue;
      LINTpFrame data;
      std::copy_n(frame.bytes.begin() + 2, kLINFrameSize, data.begin());
      // A receiver that is not mid-PDU means this frame opens a new request, so the start time and
      // the frame count restart here.
      if (!receiver.InProgress()) {
        first_start = frame.start_us;
        frames = 0;
      }
      ++frames;
      // Bit count is 14 plus 10 per captured byte, so a 10-byte capture counts 114 bits at the
      // frame's own rate.
      const uint64_t end = frame.start_us + sim::BitTimeUs(frame.bit_rate, 14 + 10 * frame.bytes.size());
      if (receiver.Take(data) == sim::TpReceiver::Result::kComplete) {
        // Mean start-to-start spacing over frames minus one intervals: starts at 0, 10000 and
        // 20500 give 20500 / 2 = 10250.
        const uint64_t spacing = frames > 1 ? (frame.start_us - first_start) / (frames - 1) : UINT64_MAX;
        out.push_back({receiver.Payload(), end, spacing, std::nullopt, frame.bit_rate});
        receiver.Reset();
      }
    }
    return out;
  }
  std::vector<Bytes> RequestsOnly() {
    std::vector<Bytes> requests;
    for (const Exchange& e : Exchanges()) requests.push_back(e.request);
    return requests;
  }

  // Points into the bus fixture's device set, not owned here; accesses that could race with the
  // device worker take attached_.Lock().
  sim::V2Device* device_ = nullptr;
  std::unique_ptr<ZORDevice> host_;
};

// Test names drop the dot, which gtest does not allow in parameter names: "K474.50A" becomes
// "K474" plus "50A", that is "K47450A".
INSTANTIATE_TEST_SUITE_P(Types, FlashInfoBusTest,
                         testing::Values(TypeRow{"K474.50A", 56206, false}, TypeRow{"K474.51A", 57692, true}),
                         [](const testing::TestParamInfo<TypeRow>& row) {
                           const std::string name = row.param.type;
                           return name.substr(0, 4) + name.substr(5, 3);
                         });

TEST_P(FlashInfoBusTest, BulkEraseOfFlashAndInfoWaitsAndChecksTheErasedSection) {
  struct Row {
    uint8_t id;
    uint16_t size;
    uint64_t erase_wait;
    uint64_t check_wait;
  };
  // FLASH is 32768 bytes with 1.5 s to erase and 200 ms to check; INFO is 1024 bytes with 500 ms
  // and 100 ms.
  for (const Row row : {Row{kFlash, 32768, 1500000, 200000}, Row{kInfo, 1024, 500000, 100000}}) {
    SCOPED_TRACE(static_cast<int>(row.id));
    // Non-erased bytes at offset 100 make the final all-0xFF comparison prove that the erase
    // reached the device.
    ASSERT_TRUE(device_->PokeMemory(row.id, 100, Counting(8)));
    bus_.ClearFrames();
    ASSERT_TRUE(Op(row.id).BulkErase(nullptr));
    const std::vector<Exchange> exchanges = Exchanges();
    ASSERT_EQ(exchanges.size(), 4u);
    EXPECT_EQ(exchanges[0].request, SetKey());
    EXPECT_EQ(exchanges[1].request, Erase(row.id, 0, row.size));
    EXPECT_EQ(exchanges[2].request, SetKey());
    EXPECT_EQ(exchanges[3].request, Check(row.id, 0, row.size));
    EXPECT_GE(exchanges[0].Wait(), AtLeast(30000u));
    EXPECT_GE(exchanges[1].Wait(), AtLeast(row.erase_wait));
    EXPECT_GE(exchanges[3].Wait(), AtLeast(row.check_wait));
    // Multi-frame requests must keep at least 10 ms between frame starts; single-frame requests
    // pass through the UINT64_MAX default.
    for (const Exchange& e : exchanges) EXPECT_GE(e.frame_spacing_us, AtLeast(10000u));
    EXPECT_EQ(device_->PeekMemory(row.id, 0, row.size), Bytes(row.size, 0xFF));
  }
  EXPECT_TRUE(Reports().empty());
}

TEST_P(FlashInfoBusTest, ErasePagesErasesAndChecksPageByPage) {
  ProgressLog progress;
  // Erase pages are 512 bytes here, so pages 3 and 4 start at 1536 and 2048; each page gets its
  // own key, erase, key and check.
  ASSERT_TRUE(Op(kFlash).ErasePages(3, 2, &progress));
  EXPECT_EQ(RequestsOnly(), (std::vector<Bytes>{SetKey(), Erase(kFlash, 1536, 512), SetKey(), Check(kFlash, 1536, 512),
                                                SetKey(), Erase(kFlash, 2048, 512), SetKey(), Check(kFlash, 2048, 512)}));
  const std::vector<Exchange> exchanges = Exchanges();
  EXPECT_GE(exchanges[1].Wait(), AtLeast(20000u));
  EXPECT_GE(exchanges[3].Wait(), AtLeast(10000u));
  // One step per page: half, then whole.
  EXPECT_NE(std::find(progress.values.begin(), progress.values.end(), 0.5), progress.values.end());
  EXPECT_NE(std::find(progress.values.begin(), progress.values.end(), 1.0), progress.values.end());

  bus_.ClearFrames();
  // INFO page 1 starts at 512; a single INFO page waits as long as the whole INFO bulk erase, 500
  // ms.
  ASSERT_TRUE(Op(kInfo).ErasePages(1, 1, nullptr));
  const std::vector<Exchange> info = Exchanges();
  ASSERT_EQ(info.size(), 4u);
  EXPECT_EQ(info[1].request, Erase(kInfo, 512, 512));
  EXPECT_GE(info[1].Wait(), AtLeast(500000u));
  EXPECT_GE(info[3].Wait(), AtLeast(100000u));
}

TEST_P(FlashInfoBusTest, WritePagesChunksFrom1028BytesAtWritePage2AndChecksOnce) {
  const Bytes data = Counting(1028, 7);
  ProgressLog progress;
  // Write pages are 4 bytes, so page 2 is address 8 and 257 pages are 1028 bytes. Chunks are at
  // most 512 bytes, giving 8/512, 520/512 and 1032/4, then one check over all 1028 bytes.
  ASSERT_TRUE(Op(kFlash).WritePages(2, 257, data.data(), static_cast<uint32_t>(data.size()), &progress));
  const std::vector<Exchange> exchanges = Exchanges();
  ASSERT_EQ(exchanges.size(), 6u);
  EXPECT_EQ(exchanges[0].request, SetKey());
  EXPECT_EQ(exchanges[1].request, Write(kFlash, 8, Bytes(data.begin(), data.begin() + 512)));
  EXPECT_EQ(exchanges[2].request, Write(kFlash, 520, Bytes(data.begin() + 512, data.begin() + 1024)));
  EXPECT_EQ(exchanges[3].request, Write(kFlash, 1032, Bytes(data.begin() + 1024, data.end())));
  EXPECT_EQ(exchanges[4].request, SetKey());
  EXPECT_EQ(exchanges[5].request, Check(kFlash, 8, 1028));
  for (int i = 1; i <= 3; ++i) {
    EXPECT_GE(exchanges[i].Wait(), AtLeast(10000u));
    EXPECT_GE(exchanges[i].frame_spacing_us, AtLeast(10000u));
  }
  EXPECT_GE(exchanges[5].Wait(), AtLeast(200000u));
  EXPECT_EQ(device_->PeekMemory(kFlash, 8, 1028), data);
  // Bytes just before and after the written range stay erased, which shows no chunk went past its
  // page range.
  EXPECT_EQ(device_->PeekMemory(kFlash, 0, 8), Bytes(8, 0xFF));
  EXPECT_EQ(device_->PeekMemory(kFlash, 1036, 4), Bytes(4, 0xFF));
  // Progress per chunk, in order, ending whole.
  const std::vector<double> expected{0.0, 512.0 / 1028, 1024.0 / 1028, 1.0};
  // Each search starts where the previous value was found, so the values must appear in this
  // order; others may lie between them.
  auto at = progress.values.begin();
  for (const double value : expected) {
    at = std::find(at, progress.values.end(), value);
    ASSERT_NE(at, progress.values.end()) << value;
  }

  // Read back in chunks of 512 from read page 2, no wait before the answers.
  bus_.ClearFrames();
  Bytes read(1028, 0);
  // Read pages map like write pages; one key request covers all three chunks, and reads are never
  // followed by a check.
  ASSERT_TRUE(Op(kFlash).ReadPages(2, 257, read.data(), static_cast<uint32_t>(read.size()), nullptr));
  EXPECT_EQ(read, data);
  EXPECT_EQ(RequestsOnly(), (std::vector<Bytes>{SetKey(), Read(kFlash, 8, 512), Read(kFlash, 520, 512),
                                                Read(kFlash, 1032, 4)}));
}

TEST_P(FlashInfoBusTest, SinglePagesAndInfoWaits) {
  const Bytes data = Counting(4, 0x30);
  // INFO write pages are also 4 bytes, so page 5 is address 20, and the write is followed by a key
  // and a 100 ms check.
  ASSERT_TRUE(Op(kInfo).WritePage(5, data.data(), 4, nullptr));
  std::vector<Exchange> exchanges = Exchanges();
  ASSERT_EQ(exchanges.size(), 4u);
  EXPECT_EQ(exchanges[1].request, Write(kInfo, 20, data));
  EXPECT_EQ(exchanges[3].request, Check(kInfo, 20, 4));
  EXPECT_GE(exchanges[3].Wait(), AtLeast(100000u));
  bus_.ClearFrames();
  Bytes read(4, 0);
  ASSERT_TRUE(Op(kInfo).ReadPage(5, read.data(), 4, nullptr));
  EXPECT_EQ(read, data);
  EXPECT_EQ(RequestsOnly(), (std::vector<Bytes>{SetKey(), Read(kInfo, 20, 4)}));

  // INFO WritePages checks with its own 100 ms.
  bus_.ClearFrames();
  const Bytes more = Counting(8, 0x50);
  // Pages 10 and 11 cover addresses 40 to 47, checked as one 8-byte range.
  ASSERT_TRUE(Op(kInfo).WritePages(10, 2, more.data(), 8, nullptr));
  exchanges = Exchanges();
  ASSERT_EQ(exchanges.size(), 4u);
  EXPECT_EQ(exchanges[3].request, Check(kInfo, 40, 8));
  EXPECT_GE(exchanges[3].Wait(), AtLeast(100000u));
}

TEST_P(FlashInfoBusTest, RamIsWrittenWithoutCheckAndNeverErased) {
  const Bytes data = Counting(6, 0x90);
  // RAM pages are 2 bytes, so page 1 is address 2 and three pages are the 6 bytes. Only key and
  // write are sent, with no check after them.
  ASSERT_TRUE(Op(kRAM).WritePages(1, 3, data.data(), 6, nullptr));
  EXPECT_EQ(RequestsOnly(), (std::vector<Bytes>{SetKey(), Write(kRAM, 2, data)}));
  // RAM is plain memory: a second write replaces the first.
  bus_.ClearFrames();
  const Bytes other{0x00, 0x11};
  ASSERT_TRUE(Op(kRAM).WritePage(1, other.data(), 2, nullptr));
  EXPECT_EQ(RequestsOnly(), (std::vector<Bytes>{SetKey(), Write(kRAM, 2, other)}));
  // Unlike FLASH, whose section config ANDs writes, RAM overwrites: 0x90 0x91 become 0x00 0x11 and
  // the rest of the first write stays.
  EXPECT_EQ(device_->PeekMemory(kRAM, 2, 6), (Bytes{0x00, 0x11, 0x92, 0x93, 0x94, 0x95}));
  bus_.ClearFrames();
  // RAM is not erasable, so all three erase calls fail, and the empty frame list shows they fail
  // before sending anything.
  EXPECT_FALSE(Op(kRAM).BulkErase(nullptr));
  EXPECT_FALSE(Op(kRAM).ErasePage(0, nullptr));
  EXPECT_FALSE(Op(kRAM).ErasePages(0, 1, nullptr));
  EXPECT_TRUE(bus_.Frames().empty());
}

// The range operations move the pages asked for: a short buffer is refused before any traffic, a
// longer one is not sent past the range, and no pages cost nothing.
TEST_P(FlashInfoBusTest, RangeOperationsMoveExactlyTheirPages) {
  const Bytes data = Counting(12, 0x40);
  // Four RAM pages need 8 bytes but only 6 are given, and four INFO pages need 16 against 12, so
  // both are refused with no traffic.
  EXPECT_FALSE(Op(kRAM).WritePages(0, 4, data.data(), 6, nullptr));
  Bytes buffer(12);
  EXPECT_FALSE(Op(kInfo).ReadPages(0, 4, buffer.data(), 12, nullptr));
  // Page 1 is erased and checked before page 2 is found out of range, which is why the expected
  // traffic below holds one INFO erase and check.
  EXPECT_FALSE(Op(kInfo).ErasePages(1, 2, nullptr));  // page 2 lies past the two erase pages
  EXPECT_TRUE(Op(kFlash).WritePages(0, 0, data.data(), 0, nullptr));
  EXPECT_TRUE(Op(kFlash).ReadPages(5, 0, buffer.data(), 0, nullptr));
  EXPECT_EQ(RequestsOnly(), (std::vector<Bytes>{SetKey(), Erase(kInfo, 512, 512), SetKey(), Check(kInfo, 512, 512)}));
  bus_.ClearFrames();
  // With 12 bytes available but only three 2-byte pages asked for, only 6 bytes go out, and RAM
  // bytes 6 and 7 keep their 0x00.
  ASSERT_TRUE(Op(kRAM).WritePages(0, 3, data.data(), 12, nullptr));
  EXPECT_EQ(RequestsOnly(), (std::vector<Bytes>{SetKey(), Write(kRAM, 0, Bytes(data.begin(), data.begin() + 6))}));
  EXPECT_EQ(device_->PeekMemory(kRAM, 6, 2), Bytes(2, 0x00));
}

TEST_P(FlashInfoBusTest, NoCheckSwitchesSkipTheVerification) {
  // The FLASH switch drops the check after both a write and a bulk erase, leaving the key and the
  // single request.
  SetParameter("FlashNoCheck", "true");
  const Bytes data = Counting(8);
  ASSERT_TRUE(Op(kFlash).WritePages(0, 2, data.data(), 8, nullptr));
  EXPECT_EQ(RequestsOnly(), (std::vector<Bytes>{SetKey(), Write(kFlash, 0, data)}));
  bus_.ClearFrames();
  ASSERT_TRUE(Op(kFlash).BulkErase(nullptr));
  EXPECT_EQ(RequestsOnly(), (std::vector<Bytes>{SetKey(), Erase(kFlash, 0, 32768)}));
  // INFO keeps its own switch.
  bus_.ClearFrames();
  ASSERT_TRUE(Op(kInfo).ErasePage(0, nullptr));
  // The FLASH switch leaves INFO's check in place; only InfoNoCheck removes it.
  EXPECT_EQ(RequestsOnly().size(), 4u);
  SetParameter("InfoNoCheck", "true");
  bus_.ClearFrames();
  ASSERT_TRUE(Op(kInfo).ErasePage(0, nullptr));
  EXPECT_EQ(RequestsOnly(), (std::vector<Bytes>{SetKey(), Erase(kInfo, 0, 512)}));
}

TEST_P(FlashInfoBusTest, MalformedKeyFailsEveryOperationWithoutTraffic) {
  const Bytes data = Counting(8);
  Bytes buffer(8);
  // Too few fields, too many and a non-numeric field are all rejected while the key is parsed,
  // before any request.
  for (const char* key : {"1-2-3-4-5-6-7", "1-2-3-4-5-6-7-8-9", "1-2-x-4-5-6-7-8", ""}) {
    SCOPED_TRACE(key);
    SetParameter("Key", key);
    EXPECT_FALSE(Op(kFlash).BulkErase(nullptr));
    EXPECT_FALSE(Op(kFlash).ErasePages(0, 1, nullptr));
    EXPECT_FALSE(Op(kInfo).WritePages(0, 2, data.data(), 8, nullptr));
    EXPECT_FALSE(Op(kRAM).WritePage(0, data.data(), 2, nullptr));
    EXPECT_FALSE(Op(kFlash).ReadPages(0, 2, buffer.data(), 8, nullptr));
    // The rate switch also needs the key, so it fails in the same way.
    EXPECT_FALSE(host_->GetInternalDeviceInfo()->SetBaudrate(nullptr, GetParam().fast_value));
    EXPECT_TRUE(bus_.Frames().empty());
  }
  // Parse failures produce no reports, unlike the device's own refusal below.
  EXPECT_TRUE(Reports().empty());
}

TEST_P(FlashInfoBusTest, WriteOverProgrammedCellsFailsAtTheCheck) {
  const Bytes first(8, 0x0F);
  const Bytes second(8, 0xF0);
  ASSERT_TRUE(Op(kFlash).WritePages(0, 2, first.data(), 8, nullptr));
  // Without an erase in between the cells keep only the bits both writes leave set.
  EXPECT_FALSE(Op(kFlash).WritePages(0, 2, second.data(), 8, nullptr));
  EXPECT_EQ(device_->PeekMemory(kFlash, 0, 8), Bytes(8, 0x00));
  EXPECT_TRUE(Reports().empty());  // a mismatch is no protocol failure
  // Erasing page 0 (512 bytes) restores 0xFF under the 8 bytes, after which the same write is
  // checked as equal.
  ASSERT_TRUE(Op(kFlash).ErasePage(0, nullptr));
  EXPECT_TRUE(Op(kFlash).WritePages(0, 2, second.data(), 8, nullptr));
}

TEST_P(FlashInfoBusTest, DeviceFaultsEndInFailure) {
  const Bytes data = Counting(1024);
  // Device faults are set under the device group's lock; the box takes its own lock, which the
  // worker holds while it takes the group's, so a box fault is set without the group's.
  struct Fault {
    const char* name;
    void (*inject)(sim::TrbBox&, sim::V2Device&);
    bool on_box = false;
  };
  // The second argument of each negative answer matches the sub-function byte of the write (0x22)
  // or the check (0x21) request.
  const Fault faults[] = {
      {"negative answer to a WRITE", [](sim::TrbBox&, sim::V2Device& d) { d.InjectNegativeResponse(0x31, 0x22); }},
      {"negative answer to the CHECK", [](sim::TrbBox&, sim::V2Device& d) { d.InjectNegativeResponse(0x22, 0x21); }},
      {"silent device", [](sim::TrbBox&, sim::V2Device& d) { d.SetSilent(true); }},
      {"busy past the wait", [](sim::TrbBox&, sim::V2Device& d) { d.InjectExtraBusy(2000000); }},
      {"bad checksum", [](sim::TrbBox&, sim::V2Device& d) { d.InjectBadChecksum(); }},
      {"short answer", [](sim::TrbBox&, sim::V2Device& d) { d.InjectShortResponse(3); }},
      {"corrupt echo", [](sim::TrbBox& box, sim::V2Device&) { box.InjectCorruptEchoByte(5, 0x10); }, true},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    if (fault.on_box) {
      // Box faults are set without the group lock, as the comment above requires for lock order.
      fault.inject(box_, *device_);
    } else {
      auto lock = attached_.Lock();
      fault.inject(box_, *device_);
    }
    ProgressLog progress;
    // A full 1024-byte FLASH write (two 512-byte chunks) is the operation each fault must make
    // fail.
    EXPECT_FALSE(Op(kFlash).WritePages(0, 256, data.data(), 1024, &progress));
    ASSERT_FALSE(progress.values.empty());
    // The largest value reported is 1.0 even though the operation failed.
    EXPECT_EQ(*std::max_element(progress.values.begin(), progress.values.end()), 1.0);
    // Unlike a check mismatch, each of these faults is reported.
    EXPECT_FALSE(Reports().empty());
    {
      auto lock = attached_.Lock();
      // Only silence is undone explicitly; the RAM write below must succeed, so no other fault may
      // outlast its failing operation.
      device_->SetSilent(false);
    }
    // Waits under the lock until the device has finished its work, so that the next step is not
    // lost while it is still busy.
    ASSERT_TRUE(test_support::WaitFor([this] {
      auto lock = attached_.Lock();
      return !device_->Busy();
    }));
    // The next fault meets a device that works again.
    ASSERT_TRUE(Op(kRAM).WritePage(0, data.data(), 2, nullptr));
    Reports();
  }
}

TEST_P(FlashInfoBusTest, WrongKeyIsRefusedByTheDevice) {
  // A key that parses but does not match gets past the host, so only the key request goes out
  // before the device refuses it.
  SetParameter("Key", "1-2-3-4-5-6-7-8");
  EXPECT_FALSE(Op(kFlash).BulkErase(nullptr));
  EXPECT_EQ(RequestsOnly().size(), 1u);
  EXPECT_EQ(Reports(), (std::vector<Report>{{"ZORBEV2", 2, kAccessDenied}}));
  EXPECT_FALSE(host_->GetInternalDeviceInfo()->SetBaudrate(nullptr, GetParam().fast_value));
  // After the refused key, the device stays at its initial 19200.
  EXPECT_EQ(device_->BitRate(), 19200u);
}

TEST_P(FlashInfoBusTest, SetBaudrateSwitchesDeviceAndBus) {
  const int32_t value = GetParam().fast_value;
  ASSERT_TRUE(host_->GetInternalDeviceInfo()->SetBaudrate(nullptr, value));
  const std::vector<Exchange> exchanges = Exchanges();
  ASSERT_EQ(exchanges.size(), 2u);
  EXPECT_EQ(exchanges[0].request, SetKey());
  // The rate request carries the device value in three bytes, low byte first: 57692 = 0xE15C gives
  // 5C E1 00.
  EXPECT_EQ(exchanges[1].request, (Bytes{0xBB, 0x03, 0x00, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                         static_cast<uint8_t>(value >> 16)}));
  // The request itself goes out at the old rate; only what follows may run at the new one.
  EXPECT_EQ(exchanges[1].bit_rate, 19200u);
  // The answer header runs at the rate the type answers at.
  const uint32_t answer_rate = GetParam().answer_at_old_rate ? 19200u : static_cast<uint32_t>(value);
  std::vector<sim::BusFrame> frames = bus_.Frames();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().pid, sim::ProtectedId(kLINSlaveResponseId));
  EXPECT_EQ(frames.back().bit_rate, answer_rate);
  // Both the host transport and the device end at the device value.
  EXPECT_EQ(transport_->GetBaudrate(), static_cast<uint32_t>(value));
  EXPECT_EQ(device_->BitRate(), static_cast<uint32_t>(value));
  // Later requests run at the new rate and are answered.
  bus_.ClearFrames();
  Bytes read(4);
  ASSERT_TRUE(Op(kFlash).ReadPage(0, read.data(), 4, nullptr));
  // Every frame of the following read, headers included, must run at the new rate.
  for (const sim::BusFrame& frame : bus_.Frames()) EXPECT_EQ(frame.bit_rate, static_cast<uint32_t>(value));
}

TEST_P(FlashInfoBusTest, VerifyMemoryCheckOverANadList) {
  const ZORMemorySectionDesc* flash = Desc(kFlash);
  const Bytes erased(512, 0xFF);
  // The devices the interface found: only kNad.
  class Found : public CZORFoundDevices {
   public:
    // Reports only kNad as found, so any other NAD in a list is one the interface does not know.
    explicit Found(ZORDevice* device) : device_(device) {}
    ZORDevice* GetDevice(uint16_t nad) const override { return nad == kNad ? device_ : nullptr; }
    uint16_t GetFirstFoundNad() const override { return kNad; }
    uint16_t GetLastFoundNad() const override { return kNad; }

   private:
    ZORDevice* device_;
  } found(host_.get());
  // Must be reset before `found` leaves scope at the end of this test, because the host keeps only
  // the pointer.
  host_->found_devices = &found;
  // 0x7F is skipped; the found device is asked.
  EXPECT_TRUE(VerifyMemoryCheck(backend_.get(), host_.get(), flash, 0x7F, {0x7F, kNad}, 0, 512, erased.data(), 512,
                                10000));
  EXPECT_EQ(RequestsOnly(), (std::vector<Bytes>{SetKey(), Check(kFlash, 0, 512)}));
  // A NAD the interface does not know fails the check before anything goes to it.
  bus_.ClearFrames();
  EXPECT_FALSE(VerifyMemoryCheck(backend_.get(), host_.get(), flash, 0x7F, {kNad, 0x30}, 0, 512, erased.data(), 512,
                                 10000));
  // kNad is still checked (key and check) before the unknown 0x30 makes the result false.
  EXPECT_EQ(RequestsOnly().size(), 2u);
  // The broadcast NAD alone, a section without a check, or a differing value: false.
  bus_.ClearFrames();
  EXPECT_FALSE(VerifyMemoryCheck(backend_.get(), host_.get(), flash, 0x7F, {}, 0, 512, erased.data(), 512, 10000));
  // RAM has no check, so this fails with no traffic even for the found NAD.
  EXPECT_FALSE(VerifyMemoryCheck(backend_.get(), host_.get(), Desc(kRAM), kNad, {}, 0, 2, erased.data(), 2, 10000));
  EXPECT_TRUE(bus_.Frames().empty());
  const Bytes other(512, 0xFE);
  // The device answers for erased memory, which differs from the 0xFE bytes given, so the result
  // is false.
  EXPECT_FALSE(VerifyMemoryCheck(backend_.get(), host_.get(), flash, kNad, {}, 0, 512, other.data(), 512, 10000));
  // The two check values differ, so this false comes from the comparison and not from a check that
  // cannot see the difference.
  EXPECT_EQ(CheckValue(2, erased) == CheckValue(2, other), false);
  // Clears the pointer to the local `found` before it is destroyed.
  host_->found_devices = nullptr;
}

TEST_P(FlashInfoBusTest, SimulatedRecordsAgreeWithTheDevice) {
  const ZORV2DeviceFacts* facts = ZORFindV2DeviceFacts(host_->GetDeviceInfo());
  ASSERT_NE(facts, nullptr);
  Bytes answer;
  // Record reads need the key first; the device's default key is used directly.
  ASSERT_TRUE(backend_->SetKey(kNad, kZORDefaultDeviceKey.data(), 0));
  ASSERT_TRUE(backend_->ReadConfig(kNad, 30, answer, facts->config.layout->tag));
  EXPECT_EQ(answer[2], kNad);
  // The rate is stored little-endian, 0x4B00 = 19200.
  EXPECT_EQ(Bytes(answer.begin() + 6, answer.begin() + 10), (Bytes{0x00, 0x4B, 0x00, 0x00}));   // 19200
  EXPECT_EQ(Bytes(answer.begin() + 10, answer.begin() + 14), (Bytes{0xEE, 0xFF, 0xC0, 0x00}));  // serial
  // Supplier 0x1B64 and function 0x474 low byte first, then the variant byte 0x50 or 0x51 taken
  // from the type name.
  EXPECT_EQ(Bytes(answer.begin() + 14, answer.begin() + 19), (Bytes{0x64, 0x1B, 0x74, 0x04,
                                                                    host_->GetDeviceInfo()->GetTypeName() == "K474.50A"
                                                                        ? uint8_t{0x50}
                                                                        : uint8_t{0x51}}));
  EXPECT_EQ(Bytes(answer.begin() + 20, answer.begin() + 28), Key());
  ASSERT_TRUE(backend_->ReadStaticConfig(kNad, 34, answer, facts->static_config_tag));
  ASSERT_TRUE(backend_->ReadBootloaderInfo(kNad, 32, answer, facts->bootloader_info_tag));
  EXPECT_EQ(Bytes(answer.begin() + 22, answer.begin() + 26), (Bytes{0xEE, 0xFF, 0xC0, 0x00}));
  ASSERT_TRUE(backend_->ReadAppInfo(kNad, 18, answer, facts->app_info_tag, 0));
  uint16_t supplier = 0;
  uint16_t function = 0;
  uint8_t variant = 0;
  ASSERT_TRUE(backend_->ReadProductId(kNad, &supplier, &function, &variant));
  EXPECT_EQ(std::tuple(supplier, function), std::tuple(uint16_t{0x1B64}, uint16_t{0x474}));
  // CALL PROCEDURE only with the type's memory id.
  EXPECT_TRUE(backend_->CallProc(kNad, facts->call_proc_memory_id, 0x8000, false, 10000, 0));
  // Flipping bits 0xA0 of the type's memory id gives an id the device refuses.
  EXPECT_FALSE(backend_->CallProc(kNad, facts->call_proc_memory_id ^ 0xA0, 0x8000, false, 10000, 0));
}

// The busy times lie inside the host's waits by default; set beyond them the host gives up.
TEST_P(FlashInfoBusTest, SectionBusyBeyondTheWaitFailsThatOperationOnly) {
  {
    auto lock = attached_.Lock();
    // Section 0 must be FLASH with a busy config, checked before the erase time is changed.
    sim::V2MemorySection& flash = device_->MutableConfig().sections[0];
    ASSERT_EQ(flash.name, "FLASH");
    ASSERT_TRUE(flash.busy.has_value());
    EXPECT_LT(flash.busy->erase_us, 20000u);
    flash.busy->erase_us = 300000;  // far past the 20 ms of a page erase, inside the 1.5 s of a bulk erase
  }
  // The device stays busy past the 20 ms page-erase wait, so the host fails this operation and
  // reports it.
  EXPECT_FALSE(Op(kFlash).ErasePage(0, nullptr));
  EXPECT_FALSE(Reports().empty());
  // The device hears nothing until its work is done.
  ASSERT_TRUE(test_support::WaitFor([this] {
    auto lock = attached_.Lock();
    return !device_->Busy();
  }));
  // The same 300 ms lies within the 1.5 s bulk-erase wait, so the bulk erase succeeds once the
  // device is idle.
  EXPECT_TRUE(Op(kFlash).BulkErase(nullptr));
}

// A key number above 255 gives its low byte: the device's own key still opens it.
TEST_P(FlashInfoBusTest, KeyNumbersGiveTheirLowByte) {
  // Each number is cut to its low byte, and the result must equal the fixture's key for the first
  // request to match SetKey().
  SetParameter("Key", "0x15A-0x23C-0x96-0xE1-0x7B-0x2D-0xC4-0x38F");
  ASSERT_TRUE(Op(kInfo).BulkErase(nullptr));
  EXPECT_EQ(RequestsOnly()[0], SetKey());
}

TEST(DeviceFactory, OnlyRegisteredV2TypesWithFacts) {
  ZORRegisterBuiltInDeviceTypes();
  CreateDefaultProductMap();
  // The names without the A suffix and the broadcast partner have no V2 config, and "480.61"
  // yields no device.
  EXPECT_FALSE(sim::MakeV2DeviceConfig("K474.50", 1, 1).has_value());
  EXPECT_FALSE(sim::MakeV2DeviceConfig("K474.50A_BCAST", 1, 1).has_value());
  EXPECT_EQ(sim::MakeV2Device("480.61", 1, 1), nullptr);
  // Without a product-map entry there is no identification to give the device.
  ClearProductMap();
  EXPECT_FALSE(sim::MakeV2DeviceConfig("K474.51A", 1, 1).has_value());
  CreateDefaultProductMap();
  const std::optional<sim::V2DeviceConfig> config = sim::MakeV2DeviceConfig("K474.51A", 0x30, 99);
  ASSERT_TRUE(config.has_value());
  // NAD and serial come from the arguments; the rate starts at 19200 and the variant comes from
  // the type.
  EXPECT_EQ(std::tuple(config->nad, config->bit_rate, config->identification.variant, config->identification.serial),
            std::tuple(uint8_t{0x30}, 19200u, uint8_t{0x51}, 99u));
  ASSERT_EQ(config->sections.size(), 3u);
  // FLASH and INFO AND their writes; RAM neither ANDs its writes nor can be erased, matching the
  // bus tests above.
  EXPECT_TRUE(config->sections[0].write_ands && config->sections[1].write_ands);
  EXPECT_FALSE(config->sections[2].write_ands);
  EXPECT_FALSE(config->sections[2].erasable);
  EXPECT_EQ(config->key, kZORDefaultDeviceKey);
}

// A rate written into the CONFIG record switches a K474.50A at once; a K474.51A only stores it.
TEST_P(FlashInfoBusTest, ConfigWriteSwitchesTheRateOnlyWhereTheFactsSaySo) {
  const ZORV2DeviceFacts* facts = ZORFindV2DeviceFacts(host_->GetDeviceInfo());
  ASSERT_NE(facts, nullptr);
  ASSERT_TRUE(backend_->SetKey(kNad, kZORDefaultDeviceKey.data(), 0));
  Bytes answer;
  ASSERT_TRUE(backend_->ReadConfig(kNad, 30, answer, facts->config.layout->tag));
  // The first two answer bytes are dropped, leaving the record as the device stores it.
  Bytes record(answer.begin() + 2, answer.end());
  record[facts->config.baudrate_offset] = 0x00;  // 57600 = 0xE100
  record[facts->config.baudrate_offset + 1] = 0xE1;
  // The facts decide between switching the rate at once and only storing the record.
  if (facts->config_write_switches_rate) {
    ASSERT_TRUE(backend_->SetConfigAndBaudrate(kNad, record, 57600, 20000, 0));
    EXPECT_EQ(device_->BitRate(), 57600u);
    EXPECT_EQ(transport_->GetBaudrate(), 57600u);
  } else {
    ASSERT_TRUE(backend_->SetConfig(kNad, record, facts->config.layout->tag, 20000, 0));
    EXPECT_EQ(device_->BitRate(), 19200u);
  }
  // Either way the device holds exactly the modified record.
  EXPECT_EQ(device_->Config().config->bytes, record);
  // After a power cycle the device runs at the stored rate either way.
  auto lock = attached_.Lock();
  device_->PowerOff();
  device_->PowerOn();
  EXPECT_EQ(device_->BitRate(), 57600u);
}

// The broadcast partner switches every device without asking for an answer.
TEST_P(FlashInfoBusTest, BroadcastPartnerSwitchesWithoutAnswers) {
  // The broadcast partner is registered under the type name plus "_BCAST".
  const std::string partner = std::string(GetParam().type) + "_BCAST";
  // Built with zero supplier, function, variant and serial, and addressed to the broadcast NAD.
  ZORDevice broadcast(FindDeviceInfo(partner), 0, 0, 0, 0);
  broadcast.backend_v2 = backend_.get();
  broadcast.nad = kZORBroadcastNAD;
  // 56206 is used for both types; 0xDB8E goes out as 8E DB 00.
  ASSERT_TRUE(broadcast.GetInternalDeviceInfo()->SetBaudrate(nullptr, 56206));
  Bytes key = SetKey();
  // The broadcast key request differs from the usual one only in its sub-function byte, 0x82
  // instead of 0x02.
  key[1] = 0x82;
  EXPECT_EQ(RequestsOnly(), (std::vector<Bytes>{key, Bytes{0xBB, 0x83, 0x00, 0x8E, 0xDB, 0x00}}));
  // No slave response header at all follows a broadcast request.
  EXPECT_EQ(Headers(), 0);
  // The host transport and the attached device both end at the new rate, although no answer was
  // asked for.
  EXPECT_EQ(transport_->GetBaudrate(), 56206u);
  EXPECT_EQ(device_->BitRate(), 56206u);
}

}  // namespace
