// The OTP and EEPROM V2 family against simulated devices built from the types' own descriptions, on
// the simulated bus through the real TRB transport and V2 backend. Virtual time: every wait is read
// from the traffic log exactly.
#include "bootloader/devices/otp_family.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bootloader/core/device_key.h"
#include "bootloader/core/device_registry.h"
#include "bootloader/core/product_map.h"
#include "bootloader/core/progress_indicator.h"
#include "bootloader/core/zor_device.h"
#include "bootloader/protocol/v2_protocol.h"
#include "bootloader/protocol/verify_memory.h"
#include "bootloader/interface/zor_interface.h"
#include "sim/device_factory.h"
#include "sim/device_factory_otp.h"
#include "tests/support/wait_for.h"
#include "tests/bootloader/protocol/v2_bus_fixture.h"

namespace {

using v2_bus_test::Bytes;
using v2_bus_test::Counting;
using v2_bus_test::Recorder;
using v2_bus_test::Report;

// NAD of the single device in most tests; the broadcast tests use 0x7E, 0x80, 0x81 and 0x7F
// instead.
constexpr uint8_t kNad = 0x21;

// The found devices an interface would hand the behaviours.
class FoundDevices : public CZORFoundDevices {
 public:
  // Looks up the host record registered under the NAD, or null when none was.
  ZORDevice* GetDevice(uint16_t nad) const override {
    const auto it = devices.find(nad);
    return it == devices.end() ? nullptr : it->second;
  }
  // std::map keeps NADs sorted, so first and last are the lowest and highest registered NAD, and
  // 0xFFFF stands for an empty set. With 0x7E, 0x7F, 0x80 and 0x81 registered, these are 0x7E and
  // 0x81.
  uint16_t GetFirstFoundNad() const override { return devices.empty() ? 0xFFFF : devices.begin()->first; }
  uint16_t GetLastFoundNad() const override { return devices.empty() ? 0xFFFF : devices.rbegin()->first; }
  // Filled by the fixture's Register; the records it points at are owned by hosts_.
  std::map<uint16_t, ZORDevice*> devices;
};

// A simulated device of the description's type as the factory builds it, with the OTP's work per
// one bit as the test wants it.
sim::V2DeviceConfig DeviceOfType(const CZORDeviceInfo& info, uint8_t nad,
                                 uint64_t otp_busy_per_bit_us = sim::kOtpFactoryBusyPerOneBitUs) {
  // The factory derives the simulated device from the description itself, so a type it cannot
  // build fails here and the message names the type.
  std::optional<sim::V2DeviceConfig> config = sim::MakeOtpFamilyDeviceConfig(info, nad, 0x11223344);
  EXPECT_TRUE(config.has_value()) << info.GetTypeName();
  // Hands back an empty config after the failed expectation rather than dereferencing an empty
  // optional.
  if (!config) return {};
  // Only sections whose writes can set bits but never clear them get the per-one-bit busy time;
  // the other sections keep the factory's timing.
  for (sim::V2MemorySection& section : config->sections) {
    if (section.write_sets_bits_only) section.write_busy_per_one_bit_us = otp_busy_per_bit_us;
  }
  return *config;
}

// A request as the bus carried it: the NAD of its first frame and the PDU.
struct Sent {
  uint8_t nad;
  Bytes pdu;
  // Defaulted equality lets whole request lists be compared in one EXPECT_EQ.
  bool operator==(const Sent&) const = default;
};
// Lets gtest print a mismatching request as its NAD and PDU bytes in hex.
std::ostream& operator<<(std::ostream& out, const Sent& sent) {
  out << "{0x" << std::hex << int{sent.nad} << ":";
  for (uint8_t b : sent.pdu) out << " " << int{b};
  return out << std::dec << "}";
}

// a is taken by value, extended and returned, so callers can pass temporaries.
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Sub-function 0x02 sets the key; 0x82 is the same request with the high bit set, used for the
// broadcast series where no node answers.
Bytes SetKey(bool no_response = false) { return Cat({0xBB, static_cast<uint8_t>(no_response ? 0x82 : 0x02)}, v2_bus_test::Key()); }
// Check request with a 16-bit little-endian address and length: Check16(0x01, 12, 4) is BB 21 01
// 0C 00 04 00.
Bytes Check16(uint8_t id, uint16_t address, uint16_t length) {
  return {0xBB, 0x21, id, static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8),
          static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
}
// Write request with a 16-bit little-endian address ahead of the data; sub is 0x22 to a node and
// 0xA2 in a broadcast series.
Bytes Write16(uint8_t sub, uint8_t id, uint16_t address, const Bytes& data) {
  return Cat({0xBB, sub, id, static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8)}, data);
}

// Sets bits eight to a byte, with successive bytes seven apart modulo size: for size 256 and 14
// ones, byte 0 becomes 0xFF and byte 7 becomes 0x3F; for size 8 and one bit, byte 0 becomes 0x01.
Bytes WithOnes(size_t size, int ones) {
  Bytes bytes(size, 0);
  for (int i = 0; i < ones; ++i) bytes[static_cast<size_t>(i / 8) * 7 % size] |= static_cast<uint8_t>(1u << (i % 8));
  return bytes;
}

// The count of one bits, which is the quantity the OTP chunk waits are traced from.
int Ones(const Bytes& bytes) {
  int n = 0;
  for (uint8_t b : bytes) n += std::popcount(b);
  return n;
}

class OtpFamilyBusTest : public v2_bus_test::V2BusTest {
 protected:
  void SetUp() override {
    V2BusTest::SetUp();
    // K46717A and W47493A come with broadcast descriptions; W30615A has none.
    k_ = std::make_unique<CZORDeviceInfo_K46717A>(new CZORDeviceInfo_K46717A_Broadcast());
    w_ = std::make_unique<CZORDeviceInfo_W30615A>(nullptr);
    w93_ = std::make_unique<CZORDeviceInfo_W47493A>(new CZORDeviceInfo_W47493A_Broadcast());
  }

  // A simulated device of the description's type in bootloader mode, and the host's record of it.
  ZORDevice& Place(CZORDeviceInfo& info, uint8_t nad, uint64_t otp_busy_per_bit_us = sim::kOtpFactoryBusyPerOneBitUs) {
    // Builds the simulator and the host record at the same NAD. sims_ gives tests direct access to
    // the simulated memory and fault injection.
    sims_[nad] = &AddDevice(DeviceOfType(info, nad, otp_busy_per_bit_us));
    return Register(info, nad);
  }
  // Host side only: the broadcast record at 0x7F is registered this way with no simulator behind
  // it. Registering a NAD again replaces its entry in found_, while the earlier record stays alive
  // in hosts_.
  ZORDevice& Register(CZORDeviceInfo& info, uint16_t nad) {
    hosts_.push_back(std::make_unique<ZORDevice>(&info, 0, 0, 0, 0));
    ZORDevice& device = *hosts_.back();
    // Every host record talks through the fixture's one V2 backend and sees the shared found_ set,
    // which is where the broadcast verification finds its nodes.
    device.backend_v2 = backend_.get();
    device.nad = nad;
    device.found_devices = &found_;
    found_.devices[nad] = &device;
    return device;
  }
  // Enters bootloader mode, then drops the frames and reports that entry produced, so Sents,
  // HeaderGaps and Reports see only the operation under test.
  void Enter() {
    ASSERT_TRUE(backend_->EnterZOR(1, true, true));
    bus_.ClearFrames();
    Recorder::Instance().Take();
  }
  static CZORInternalMemorySectionInfo& Section(ZORDevice& device, uint32_t id) {
    return *device.GetMemorySectionInfo(id);
  }
  static CZORInternalConfigOptionInfo& Option(ZORDevice& device, uint32_t id) { return *device.GetConfigOptionInfo(id); }
  static void SetParameter(ZORDevice& device, const std::string& name, const std::string& value) {
    // A rejected value stops the test, so no case runs with parameters other than those it names.
    ASSERT_TRUE(device.GetParameters()->SetValue(name, value)) << name << "=" << value;
  }

  // Every request PDU with the NAD it went to, read by the simulator's decoder.
  std::vector<Sent> Sents() {
    // Master frames are fed through the simulator's transport receiver, so a multi-frame request
    // appears once, tagged with the NAD of its first frame.
    std::vector<Sent> sent;
    sim::TpReceiver receiver;
    for (const LINTpFrame& frame : MasterFrames()) {
      if (receiver.Take(frame) == sim::TpReceiver::Result::kComplete) sent.push_back({frame[0], receiver.Payload()});
    }
    return sent;
  }
  // For every header: virtual time from the end of the master frame before it to its start.
  std::vector<uint64_t> HeaderGaps() {
    std::vector<uint64_t> gaps;
    uint64_t request_end = 0;
    for (const sim::BusFrame& frame : BusFrames()) {
      // A frame ends at its start plus 14 + 10 bits per data byte at its own bit rate, so frames
      // sent after a baud change are still timed right.
      const uint64_t end = frame.start_us + sim::BitTimeUs(frame.bit_rate, 14 + 10 * frame.bytes.size());
      if (frame.pid == sim::ProtectedId(kLINMasterRequestId)) request_end = end;
      if (frame.pid == sim::ProtectedId(kLINSlaveResponseId)) {
        gaps.push_back(frame.start_us - request_end);
        // Moving request_end to this response makes consecutive poll headers measure from one
        // another rather than all from the write.
        request_end = end;
      }
    }
    return gaps;
  }
  // Backend reports only; transport texts such as LINTR are left out, so tests expecting them use
  // Reports().
  std::vector<Report> BackendReports() { return ReportsOf("ZORBEV2"); }

  std::unique_ptr<CZORDedicatedDeviceInfo> k_;
  std::unique_ptr<CZORDedicatedDeviceInfo> w_;
  std::unique_ptr<CZORDedicatedDeviceInfo> w93_;
  std::map<uint16_t, sim::V2Device*> sims_;
  std::vector<std::unique_ptr<ZORDevice>> hosts_;
  FoundDevices found_;
  // One progress indicator is shared by every call in a test.
  CZORProgressIndicator progress_{0.0};
};

// ---- OTP --------------------------------------------------------------------------------------

TEST_F(OtpFamilyBusTest, OtpChunksWaitPerOneBitSkipZeroChunksAndCheckTheWholeRange) {
  ZORDevice& device = Place(*k_, kNad);
  Enter();
  // 14 ones in the first chunk, none in the second, and 2048 in the third (256 bytes of 0xFF).
  const Bytes sparse = WithOnes(256, 14);
  const Bytes data = Cat(Cat(sparse, Bytes(256, 0x00)), Bytes(256, 0xFF));
  // Pages are four bytes: page 2 starts at address 8, and 192 pages cover 768 bytes, which is
  // three 256-byte chunks at 0x0008, 0x0108 and 0x0208.
  ASSERT_TRUE(Section(device, 0x00).WritePages(2, 192, data.data(), static_cast<uint32_t>(data.size()), &progress_));

  // The all-zero chunk at 0x0108 is never sent, yet the single check after a fresh key covers all
  // 0x300 bytes from 0x0008.
  EXPECT_EQ(Sents(), (std::vector<Sent>{{kNad, SetKey()},
                                        {kNad, Write16(0x22, 0x00, 0x0008, sparse)},
                                        {kNad, Write16(0x22, 0x00, 0x0208, Bytes(256, 0xFF))},
                                        {kNad, SetKey()},
                                        {kNad, Check16(0x00, 0x0008, 0x0300)}}));
  const std::vector<uint64_t> gaps = HeaderGaps();
  ASSERT_EQ(gaps.size(), 5u);
  // Waits of 30000 after each key and 10000 before the check answer. Chunk waits are ones × (soak
  // + 1) × 120: 14 × 6 × 120 = 10080 and 2048 × 6 × 120 = 1474560.
  EXPECT_TRUE(IsOneWait(gaps[0], 30000));
  EXPECT_TRUE(IsOneWait(gaps[1], 14 * 6 * 120)) << "14 one bits, soak count 5";
  EXPECT_TRUE(IsOneWait(gaps[2], 2048 * 6 * 120));
  EXPECT_TRUE(IsOneWait(gaps[3], 30000));
  EXPECT_TRUE(IsOneWait(gaps[4], 10000));
  // The skipped chunk still reads back as zeros, so all 768 bytes match.
  EXPECT_EQ(sims_[kNad]->PeekMemory(0x00, 8, data.size()), data);
  EXPECT_EQ(BackendReports(), std::vector<Report>{});
}

TEST_F(OtpFamilyBusTest, OtpChunkWaitFollowsOneBitsAndSoakCount) {
  struct Case {
    const char* soak;
    const char* skip_empty;
    Bytes chunk;
    uint64_t wait;  // 0: nothing written
  };
  // Each wait traces ones × (soak + 1) × 120 with a floor of 10000. 13 ones give 9360, so 10000;
  // 2048 ones give 3932160 at soak 15 and 245760 at soak 0. A zero chunk waits the floor when
  // skipping is off and is not sent when it is on.
  const Case cases[] = {{"5", "true", WithOnes(256, 13), 10000},     {"5", "true", WithOnes(256, 14), 10080},
                        {"5", "true", Bytes(256, 0xFF), 1474560},    {"15", "true", Bytes(256, 0xFF), 3932160},
                        {"0", "true", Bytes(256, 0xFF), 245760},     {"5", "false", Bytes(256, 0x00), 10000},
                        {"5", "true", Bytes(256, 0x00), 0},          {"5", "true", WithOnes(8, 1), 10000}};
  // A fresh NAD and simulator for each case, so no case sees cells another case wrote.
  uint8_t nad = 0x10;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "soak " << c.soak << " ones " << Ones(c.chunk));
    // The simulator is busy 100 per one bit, below the host's 120, so every answer is ready when
    // the host asks.
    ZORDevice& device = Place(*k_, nad, 100);
    SetParameter(device, "OTPSoakCount", c.soak);
    SetParameter(device, "OTPSkipEmpty", c.skip_empty);
    // With no check, each case's traffic is only the key and the write.
    SetParameter(device, "OTPNoCheck", "true");
    Enter();
    ASSERT_TRUE(Section(device, 0x00).WritePages(0, static_cast<uint32_t>(c.chunk.size() / 4), c.chunk.data(),
                                                 static_cast<uint32_t>(c.chunk.size()), &progress_));
    const std::vector<uint64_t> gaps = HeaderGaps();
    if (c.wait == 0) {
      EXPECT_EQ(Sents(), (std::vector<Sent>{{nad, SetKey()}}));
    } else {
      EXPECT_EQ(Sents(), (std::vector<Sent>{{nad, SetKey()}, {nad, Write16(0x22, 0x00, 0, c.chunk)}}));
      ASSERT_EQ(gaps.size(), 2u);
      EXPECT_TRUE(IsOneWait(gaps[1], c.wait));
    }
    ++nad;
  }
}

TEST_F(OtpFamilyBusTest, ASecondProgramThatWouldClearBitsFailsItsCheck) {
  ZORDevice& device = Place(*w_, kNad);
  Enter();
  const Bytes first(256, 0xF0);
  // Section 0x40 of the W type is OTP: 64 four-byte pages from address 0.
  ASSERT_TRUE(Section(device, 0x40).WritePages(0, 64, first.data(), 256, &progress_));
  const Bytes second(256, 0x0F);
  bus_.ClearFrames();
  // 0xF0 and then 0x0F: the cells can only add bits, so they end at 0xFF, and the check against
  // 0x0F fails.
  EXPECT_FALSE(Section(device, 0x40).WritePages(0, 64, second.data(), 256, &progress_));
  EXPECT_EQ(sims_[kNad]->PeekMemory(0x40, 0, 256), Bytes(256, 0xFF)) << "the cells only took the new bits";
  const std::vector<Sent> sent = Sents();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[1].pdu, Cat({0xBB, 0x22, 0x40, 0, 0, 0, 0}, second)) << "32-bit address of the W OTP";
  // Check with a 32-bit address 0 and a 32-bit length of 256, both low byte first.
  EXPECT_EQ(sent[3].pdu, (Bytes{0xBB, 0x21, 0x40, 0, 0, 0, 0, 0x00, 0x01, 0, 0}));
  EXPECT_EQ(BackendReports(), std::vector<Report>{}) << "a differing check value fails silently";
}

TEST_F(OtpFamilyBusTest, PollingEndsEarlyAndASlowDeviceFails) {
  // Only the fast device polls. Both are placed before the single Enter, so one mode entry serves
  // both.
  ZORDevice& fast = Place(*k_, 0x21, 300);
  ZORDevice& slow = Place(*k_, 0x22, 1000);
  SetParameter(fast, "OTPCheckPolling", "true");
  SetParameter(fast, "OTPNoCheck", "true");
  SetParameter(slow, "OTPNoCheck", "true");
  Enter();
  const Bytes ones(256, 0xFF);
  // 2048 one bits at 300 each keep the device busy for 614400.
  ASSERT_TRUE(Section(fast, 0x00).WritePages(0, 64, ones.data(), 256, &progress_));
  // From the write's last frame to the header that got the answer.
  const std::vector<uint64_t> gaps = HeaderGaps();
  ASSERT_GT(gaps.size(), 3u) << "polled";
  uint64_t waited = 0;
  // From the second gap on, each poll adds its gap plus a fixed frame time, which sums to the time
  // from the write to the header that got the answer.
  for (size_t i = 1; i < gaps.size(); ++i) waited += gaps[i] + sim::BitTimeUs(v2_bus_test::kRate, 34);
  EXPECT_GT(waited, 2048u * 300) << "the device works 2048 x 300 us";
  // 1474560 is 2048 × 6 × 120, the host's fixed budget for a full chunk at soak count 5.
  EXPECT_LT(waited, 1474560u) << "and is answered before the whole budget has passed";
  EXPECT_EQ(Reports(), std::vector<Report>{}) << "the unanswered polls are silent";

  bus_.ClearFrames();
  // Without polling, the host asks once after its 1474560 budget; the device needs 2048 × 1000 =
  // 2048000, so no answer comes and the transport reports it.
  EXPECT_FALSE(Section(slow, 0x00).WritePages(0, 64, ones.data(), 256, &progress_))
      << "busy 2048 ms where the host budgets 1474.56 ms";
  EXPECT_EQ(Reports(), (std::vector<Report>{{"LINTR", 2, "Received no answer data."}}));
}

// ---- EEPROM, RAM, FLAT ------------------------------------------------------------------------

TEST_F(OtpFamilyBusTest, EepromWriteAndPageEraseAreChecked) {
  ZORDevice& device = Place(*k_, kNad);
  Enter();
  const Bytes data = Counting(160, 1);
  // EEPROM section 0x01: 40 four-byte pages.
  ASSERT_TRUE(Section(device, 0x01).WritePages(0, 40, data.data(), 160, &progress_));
  EXPECT_EQ(Sents(), (std::vector<Sent>{{kNad, SetKey()},
                                        {kNad, Write16(0x22, 0x01, 0, data)},
                                        {kNad, SetKey()},
                                        {kNad, Check16(0x01, 0, 160)}}));
  std::vector<uint64_t> gaps = HeaderGaps();
  ASSERT_EQ(gaps.size(), 4u);
  // 800000 equals 40 × 20000, 20000 being the wait seen for one EEPROM page write and for one page
  // erase.
  EXPECT_TRUE(IsOneWait(gaps[1], 800000));
  EXPECT_TRUE(IsOneWait(gaps[3], 10000));

  bus_.ClearFrames();
  // Pages 3 and 4 are erased one at a time, each erase followed by its own key and a check of
  // those four bytes at addresses 12 and 16.
  ASSERT_TRUE(Section(device, 0x01).ErasePages(3, 2, &progress_));
  EXPECT_EQ(Sents(), (std::vector<Sent>{{kNad, SetKey()},
                                        {kNad, {0xBB, 0x23, 0x01, 0x0C, 0x00, 0x04, 0x00}},
                                        {kNad, SetKey()},
                                        {kNad, Check16(0x01, 12, 4)},
                                        {kNad, SetKey()},
                                        {kNad, {0xBB, 0x23, 0x01, 0x10, 0x00, 0x04, 0x00}},
                                        {kNad, SetKey()},
                                        {kNad, Check16(0x01, 16, 4)}}));
  gaps = HeaderGaps();
  ASSERT_EQ(gaps.size(), 8u);
  EXPECT_TRUE(IsOneWait(gaps[1], 20000));
  // Erased EEPROM reads zero: bytes 12 to 19 are cleared and the rest stays as written.
  Bytes expected = data;
  std::fill(expected.begin() + 12, expected.begin() + 20, 0x00);
  EXPECT_EQ(sims_[kNad]->PeekMemory(0x01, 0, 160), expected);

  // A page that does not read back erased fails its erase; the next page is not erased.
  bus_.ClearFrames();
  // A 0x31 answer to the first ERASE stops the operation after the key and that erase, so page 1
  // is never erased.
  sims_[kNad]->InjectNegativeResponse(0x31, 0x23);
  EXPECT_FALSE(Section(device, 0x01).ErasePages(0, 2, &progress_));
  EXPECT_EQ(Sents().size(), 2u);
  EXPECT_EQ(BackendReports(), (std::vector<Report>{{"ZORBEV2", 2, ZORV2NegativeResponseText(0x31)}}));

  // The W EEPROM cannot be erased: nothing is sent.
  ZORDevice& w = Place(*w_, 0x30);
  bus_.ClearFrames();
  EXPECT_FALSE(Section(w, 0x01).ErasePage(0, &progress_));
  EXPECT_TRUE(Sents().empty());
}

TEST_F(OtpFamilyBusTest, RamAndFlatWritesAreNotCheckedAndReadsComeInChunks) {
  ZORDevice& k = Place(*k_, kNad);
  ZORDevice& w = Place(*w_, 0x30);
  Enter();
  const Bytes ram = Counting(1280, 7);
  // RAM section 0x80 has two-byte pages: 640 pages carry 1280 bytes, sent as five 256-byte chunks.
  ASSERT_TRUE(Section(k, 0x80).WritePages(0, 640, ram.data(), 1280, &progress_));
  std::vector<Sent> sent = Sents();
  ASSERT_EQ(sent.size(), 6u) << "key and five chunks, no check";
  EXPECT_EQ(sent[5].pdu, Write16(0x22, 0x80, 1024, Bytes(ram.begin() + 1024, ram.end())));
  std::vector<uint64_t> gaps = HeaderGaps();
  // A RAM chunk's answer comes 100000 after the write, and no key or check follows the last chunk.
  EXPECT_TRUE(IsOneWait(gaps[1], 100000));

  bus_.ClearFrames();
  // Records every total progress value the read reports, before passing it on.
  struct Watch : CZORProgressIndicator {
    using CZORProgressIndicator::CZORProgressIndicator;
    void ProgressChanged() override {
      seen.push_back(GetTotalProgress());
      CZORProgressIndicator::ProgressChanged();
    }
    std::vector<double> seen;
  } watch(0.0);
  Bytes back(1280);
  ASSERT_TRUE(Section(k, 0x80).ReadPages(0, 640, back.data(), 1280, &watch));
  EXPECT_EQ(back, ram);
  sent = Sents();
  ASSERT_EQ(sent.size(), 6u);
  // Each read asks for 256 bytes: address 0x0000 with length 0x0100, up to address 0x0400 for the
  // fifth chunk.
  EXPECT_EQ(sent[1].pdu, (Bytes{0xBB, 0x20, 0x80, 0x00, 0x00, 0x00, 0x01}));
  EXPECT_EQ(sent[5].pdu, (Bytes{0xBB, 0x20, 0x80, 0x00, 0x04, 0x00, 0x01}));
  EXPECT_EQ(watch.seen, (std::vector<double>{0, 0, 0.2, 0.4, 0.6, 0.8, 1, 0})) << "child at 0, chunks, 1, gone";

  // FLAT is one CPU space: the EEPROM sits at 0x48000000.
  bus_.ClearFrames();
  const Bytes four{0xDE, 0xAD, 0xBE, 0xEF};
  // Page 0x24000000 of two-byte pages is byte 0x48000000, sent little-endian as 00 00 00 48; the
  // bytes land at offset 0 of EEPROM section 0x01.
  ASSERT_TRUE(Section(w, 0xC0).WritePages(0x24000000, 2, four.data(), 4, &progress_));
  EXPECT_EQ(Sents()[1].pdu, (Bytes{0xBB, 0x22, 0xC0, 0x00, 0x00, 0x00, 0x48, 0xDE, 0xAD, 0xBE, 0xEF}));
  EXPECT_EQ(sims_[0x30]->PeekMemory(0x01, 0, 4), four);

  // The whole view is 2^32 bytes: no buffer carries it, and nothing is sent.
  bus_.ClearFrames();
  // 0x80000000 two-byte pages are 2^32 bytes, and page 0x7FFFFFFF (byte 0xFFFFFFFE) plus four
  // bytes runs past 2^32; both calls are refused before any request is sent.
  EXPECT_FALSE(Section(w, 0xC0).WritePages(0, 0x80000000, four.data(), 4, &progress_));
  Bytes none(4);
  EXPECT_FALSE(Section(w, 0xC0).ReadPages(0x7FFFFFFF, 2, none.data(), 4, &progress_));
  EXPECT_TRUE(Sents().empty());
}

TEST_F(OtpFamilyBusTest, ABadKeyFailsEveryOperationButTheBootloaderInfoReadWithoutTraffic) {
  ZORDevice& device = Place(*w_, kNad);
  Enter();
  const Bytes data(4, 0x11);
  Bytes buffer(30);
  // Keys that are empty, have seven or nine parts, have an empty part or a non-number, or end in
  // 0b1.
  for (const char* key : {"", "1-2-3-4-5-6-7", "1-2-3-4-5-6-7-8-9", "1-2--4-5-6-7-8", "1-2-x-4-5-6-7-8", "1-2-3-4-5-6-7-0b1"}) {
    SCOPED_TRACE(key);
    SetParameter(device, "Key", key);
    bus_.ClearFrames();
    // Each of these operations starts with SET KEY, so a key that does not parse stops it before
    // any frame.
    EXPECT_FALSE(Section(device, 0x40).WritePages(0, 1, data.data(), 4, &progress_));
    EXPECT_FALSE(Section(device, 0x01).WritePage(0, data.data(), 4, &progress_));
    EXPECT_FALSE(Section(device, 0xC0).ReadPages(0, 2, buffer.data(), 4, &progress_));
    EXPECT_FALSE(Option(device, 1).Read(buffer.data(), 1, &progress_));
    EXPECT_FALSE(Option(device, 15).Write(data.data(), 4, &progress_));
    EXPECT_FALSE(device.GetInternalDeviceInfo()->SetBaudrate(nullptr, 57692));
    EXPECT_TRUE(Sents().empty());
    // Option 12 of the W type reads bootloader info, which goes out as BB 01 with no key at all.
    EXPECT_TRUE(Option(device, 12).Read(buffer.data(), 30, &progress_));
    EXPECT_EQ(Sents(), (std::vector<Sent>{{kNad, {0xBB, 0x01}}}));
  }
  // Blanks, octal and numbers above 255 are a key.
  uint8_t key[8];
  // Spaces around parts are ignored, 074 is octal 60 = 0x3C, and 0x18F keeps only its low byte
  // 0x8F.
  ASSERT_TRUE(ZORParseByteList(" 0x5A -074- 0x96-0xE1-0x7B-0x2D-0xC4-0x18F ", 8, key));
  EXPECT_EQ(Bytes(key, key + 8), (Bytes{0x5A, 0x3C, 0x96, 0xE1, 0x7B, 0x2D, 0xC4, 0x8F}));
  SetParameter(device, "Key", " 0x5A -074- 0x96-0xE1-0x7B-0x2D-0xC4-0x18F ");
  EXPECT_TRUE(Option(device, 1).Read(buffer.data(), 1, &progress_));
}

// ---- Options ----------------------------------------------------------------------------------

TEST_F(OtpFamilyBusTest, ConfigFieldsAreWrittenByReadModifyWrite) {
  ZORDevice& k = Place(*k_, kNad);
  ZORDevice& w = Place(*w_, 0x30);
  Enter();
  struct Case {
    ZORDevice* device;
    uint32_t option;
    Bytes value;
    size_t byte;      // the block byte that changes
    uint8_t becomes;  // its new value
  };
  // The original blocks are restored into the simulators before each case, so every case starts
  // from them.
  const Bytes k_block = sims_[kNad]->Config().config->bytes;
  const Bytes w_block = sims_[0x30]->Config().config->bytes;
  // K option 2 packs six flags into byte 1, where bits 0, 2 and 5 give 0x25. W option 3 replaces
  // the low three bits of byte 2 and option 4 sets bit 3. Multi-byte fields change only their
  // first byte because the rest is passed unchanged. K 3 with 0xFF gives 0x07, and W 10 with 0xFE
  // leaves byte 24 at zero.
  const Case cases[] = {{&k, 2, {1, 0, 1, 0, 0, 1}, 1, 0x25}, {&k, 3, {0xFF}, 2, 0x07}, {&k, 7, {0xFF}, 12, 0x01},
                        {&k, 4, {0x34, k_block[5]}, 4, 0x34},       {&w, 3, {0x05}, 2, static_cast<uint8_t>((w_block[2] & 0xF8) | 5)},
                        {&w, 4, {0x01}, 2, static_cast<uint8_t>(w_block[2] | 0x08)},
                        {&w, 8, {0x78, w_block[13], w_block[14], w_block[15]}, 12, 0x78}, {&w, 10, {0xFE}, 24, 0x00}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "option " << c.option);
    const bool is_k = c.device == &k;
    sim::V2Device& sim = *sims_[is_k ? kNad : 0x30];
    sim.MutableConfig().config->bytes = is_k ? k_block : w_block;
    Bytes expected = is_k ? k_block : w_block;
    expected[c.byte] = c.becomes;
    bus_.ClearFrames();
    // The write reads the block (0x11), changes the field, then writes the whole block back (0x12)
    // behind the record tag, 2 for K and 4 for W.
    ASSERT_TRUE(Option(*c.device, c.option).Write(c.value.data(), static_cast<uint32_t>(c.value.size()), &progress_));
    const uint8_t nad = is_k ? kNad : 0x30;
    EXPECT_EQ(Sents(), (std::vector<Sent>{{nad, SetKey()},
                                          {nad, {0xBB, 0x11}},
                                          {nad, Cat({0xBB, 0x12, static_cast<uint8_t>(is_k ? 2 : 4)}, expected)}}));
    const std::vector<uint64_t> gaps = HeaderGaps();
    ASSERT_FALSE(gaps.empty());
    // Only the final answer's wait is checked: 80000 for K and 200000 for W.
    EXPECT_TRUE(IsOneWait(gaps.back(), is_k ? 80000 : 200000));
    EXPECT_EQ(sim.Config().config->bytes, expected);
  }
  // Reads give the field: the K flags packed in the first of six bytes, the others untouched.
  Bytes flags(6, 0xEE);
  ASSERT_TRUE(Option(k, 2).Read(flags.data(), 6, &progress_));
  // Only the packed flags byte lands in the buffer; the other five keep 0xEE.
  EXPECT_EQ(flags, (Bytes{k_block[1], 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
  Bytes block(25);
  ASSERT_TRUE(Option(w, 0).Read(block.data(), 25, &progress_));
  EXPECT_EQ(block, sims_[0x30]->Config().config->bytes);

  // A READ CONF of another record tag writes nothing.
  bus_.ClearFrames();
  // The simulator answers READ CONF with record tag 4, which the K host rejects, so only the key
  // and the read go out.
  sims_[kNad]->InjectRecordFault(4);
  const Bytes nad{0x22};
  EXPECT_FALSE(Option(k, 1).Write(nad.data(), 1, &progress_));
  EXPECT_EQ(Sents().size(), 2u);
  EXPECT_EQ(BackendReports(), (std::vector<Report>{{"ZORBEV2", 2, "Reading conf has failed."}}));
}

TEST_F(OtpFamilyBusTest, RecordReadsCrcRequestAndProcedureCalls) {
  ZORDevice& k = Place(*k_, kNad);
  auto w_b = std::make_unique<CZORDeviceInfo_W30615B>(nullptr);
  ZORDevice& w = Place(*w_b, 0x30);
  Enter();
  Bytes buffer(48);
  // The simulator's stored record for a sub-function, which is what the options must return.
  const auto record = [this](uint8_t nad, uint8_t sub_function) { return sims_[nad]->Config().records.at(sub_function).bytes; };
  // Static config (record 0x10) is 44 bytes on W30615B and 46 on K; K option 10 reads the 16-byte
  // record 0x13, and W option 16 reads record 0x15.
  ASSERT_TRUE(Option(w, 11).Read(buffer.data(), 44, &progress_));
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 44), record(0x30, 0x10));
  ASSERT_TRUE(Option(k, 8).Read(buffer.data(), 46, &progress_));
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 46), record(kNad, 0x10));
  ASSERT_TRUE(Option(k, 10).Read(buffer.data(), 16, &progress_));
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 16), record(kNad, 0x13));
  sims_[0x30]->MutableConfig().records.at(0x15).bytes = {0x15};
  ASSERT_TRUE(Option(w, 16).Read(buffer.data(), 1, &progress_));
  EXPECT_EQ(buffer[0], 0x15);

  bus_.ClearFrames();
  const Bytes zero{0};
  // A CRC request with 0 sends nothing past the key; with 1 it sends BB 14 02, and the device
  // records 0x02.
  ASSERT_TRUE(Option(k, 11).Write(zero.data(), 1, &progress_));
  EXPECT_EQ(Sents(), (std::vector<Sent>{{kNad, SetKey()}}));
  const Bytes one{1};
  ASSERT_TRUE(Option(k, 11).Write(one.data(), 1, &progress_));
  EXPECT_EQ(Sents().back(), (Sent{kNad, {0xBB, 0x14, 0x02}}));
  EXPECT_EQ(sims_[kNad]->GetCalls().app_info_value, 0x02);

  bus_.ClearFrames();
  // With process time 0 on K, the call's answer is fetched after the frame spacing alone; W keeps
  // its own wait of 1000000.
  SetParameter(k, "CallProcProcessTime", "0");
  const Bytes k_address{0x00, 0x90};
  // The K call carries memory id 0x00 and the two address bytes as given; the W call carries 0xC0
  // and four bytes, which the device reads little-endian as 0x1000.
  ASSERT_TRUE(Option(k, 12).Write(k_address.data(), 2, &progress_));
  const Bytes w_address{0x00, 0x10, 0x00, 0x00};
  ASSERT_TRUE(Option(w, 15).Write(w_address.data(), 4, &progress_));
  const std::vector<Sent> sent = Sents();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[1].pdu, (Bytes{0xBB, 0x30, 0x00, 0x00, 0x90}));
  EXPECT_EQ(sent[3].pdu, (Bytes{0xBB, 0x30, 0xC0, 0x00, 0x10, 0x00, 0x00}));
  const std::vector<uint64_t> gaps = HeaderGaps();
  ASSERT_EQ(gaps.size(), 4u);
  EXPECT_TRUE(IsOneWait(gaps[1], 10000)) << "time 0: the answer is fetched after the frame spacing alone";
  EXPECT_TRUE(IsOneWait(gaps[3], 1000000));
  EXPECT_EQ(sims_[0x30]->GetCalls().procedure_address, 0x1000u);

  // Assigning the parameter keeps it within 0 .. 2^31-1; the soak count within 0 .. 15.
  EXPECT_FALSE(k.GetParameters()->SetValue("CallProcProcessTime", "-1"));
  EXPECT_FALSE(k.GetParameters()->SetValue("CallProcProcessTime", "2147483648"));
  EXPECT_FALSE(k.GetParameters()->SetValue("OTPSoakCount", "16"));
  EXPECT_FALSE(k.GetParameters()->SetValue("OTPSoakCount", "-1"));

  // Wrong record length and negative answers fail with the backend's text.
  sims_[0x30]->InjectRecordFault(std::nullopt, -2);
  EXPECT_FALSE(Option(w, 11).Read(buffer.data(), 44, &progress_));
  sims_[kNad]->InjectNegativeResponse(0x22, 0x30);
  EXPECT_FALSE(Option(k, 12).Write(k_address.data(), 2, &progress_));
  EXPECT_EQ(BackendReports(), (std::vector<Report>{{"ZORBEV2", 2, "Reading static config has failed."},
                                                   {"ZORBEV2", 2, ZORV2NegativeResponseText(0x22)}}));
}

TEST_F(OtpFamilyBusTest, AKeyWrittenIntoAWConfigIsNeededAfterThePowerCycle) {
  ZORDevice& w = Place(*w_, kNad);
  Enter();
  const Bytes new_key{1, 2, 3, 4, 5, 6, 7, 8};
  // Option 9 of W writes the key into the config block; after a power cycle the device accepts
  // only the new key.
  ASSERT_TRUE(Option(w, 9).Write(new_key.data(), 8, &progress_));
  sims_[kNad]->PowerOff();
  sims_[kNad]->PowerOn();
  Enter();
  Bytes nad(1);
  // The host still sends its old key, which the device refuses with 0x33.
  EXPECT_FALSE(Option(w, 1).Read(nad.data(), 1, &progress_));
  EXPECT_EQ(BackendReports(), (std::vector<Report>{{"ZORBEV2", 2, ZORV2NegativeResponseText(0x33)}}));
  SetParameter(w, "Key", "1-2-3-4-5-6-7-8");
  Bytes key(8);
  ASSERT_TRUE(Option(w, 9).Read(key.data(), 8, &progress_));
  EXPECT_EQ(key, new_key);
}

// ---- Baud rate --------------------------------------------------------------------------------

TEST_F(OtpFamilyBusTest, SwitchingTo57600SendsTheMappedRate) {
  ZORDevice& device = Place(*w93_, kNad);
  Enter();
  int32_t value = 0;
  // The requested rate is turned into the value sent through the V2 baud-rate map of the placed
  // device's info.
  auto* map = dynamic_cast<CZORIDInfo_BaudrateMapV2*>(device.GetInternalDeviceInfo());
  ASSERT_NE(map, nullptr);
  ASSERT_TRUE(map->GetBaudrateValue(57600, &value));
  ASSERT_TRUE(device.GetInternalDeviceInfo()->SetBaudrate(nullptr, value));
  // The value bytes 5C E1 00 are 0x00E15C, low byte first, which is 0xE1 × 256 + 0x5C = 57692.
  EXPECT_EQ(Sents(), (std::vector<Sent>{{kNad, SetKey()}, {kNad, {0xBB, 0x03, 0x00, 0x5C, 0xE1, 0x00}}}));
  EXPECT_EQ(transport_->GetBaudrate(), 57692u);
  EXPECT_EQ(sims_[kNad]->BitRate(), 57692u);
  EXPECT_FALSE(w93_->GetInternalDeviceInfo()->SetBaudrate(nullptr, value)) << "the prototype serves no device";
}

// ---- Broadcast --------------------------------------------------------------------------------

class OtpBroadcastBusTest : public OtpFamilyBusTest {
 protected:
  void SetUp() override {
    OtpFamilyBusTest::SetUp();
    // Three K nodes plus the host-only broadcast record at 0x7F, so found_ holds four NADs in
    // sorted order.
    Place(*k_, 0x7E);
    Place(*k_, 0x80);
    Place(*k_, 0x81);
    broadcast_ = &Register(*k_->GetBroadcastInfo(), 0x7F);
    Enter();
  }
  // Expected per-node verification: a fresh key and one check for each NAD, in the order given.
  std::vector<Sent> Verification(uint8_t id, uint16_t address, uint16_t length, std::initializer_list<uint8_t> nads) {
    std::vector<Sent> sent;
    for (uint8_t nad : nads) {
      sent.push_back({nad, SetKey()});
      sent.push_back({nad, Check16(id, address, length)});
    }
    return sent;
  }
  ZORDevice* broadcast_ = nullptr;
};

TEST_F(OtpBroadcastBusTest, OneSeriesTo7FThenEachNodeIsChecked) {
  const Bytes data = Counting(160, 3);
  // One key and one write to 0x7F, both with the high bit set, then each node is checked in NAD
  // order.
  ASSERT_TRUE(Section(*broadcast_, 0x01).WritePages(0, 40, data.data(), 160, &progress_));
  std::vector<Sent> expected{{0x7F, SetKey(true)}, {0x7F, Write16(0xA2, 0x01, 0, data)}};
  for (const Sent& s : Verification(0x01, 0, 160, {0x7E, 0x80, 0x81})) expected.push_back(s);
  EXPECT_EQ(Sents(), expected);
  for (uint8_t nad : {0x7E, 0x80, 0x81}) EXPECT_EQ(sims_[nad]->PeekMemory(0x01, 0, 160), data);

  // OTP: the zero chunk is skipped but checked; the broadcast's waits are its own.
  bus_.ClearFrames();
  // The second chunk holds 0x81 bytes with two ones each, 512 ones in all: 512 × 6 × 120 = 368640,
  // plus 30000 for the key, is the least the series can take, since no node answers to end it
  // early.
  const Bytes otp = Cat(Bytes(256, 0x00), Bytes(256, 0x81));
  const uint64_t start = platform::NowMicroseconds();
  ASSERT_TRUE(Section(*broadcast_, 0x00).WritePages(0, 128, otp.data(), 512, &progress_));
  expected = {{0x7F, SetKey(true)}, {0x7F, Write16(0xA2, 0x00, 0x100, Bytes(256, 0x81))}};
  for (const Sent& s : Verification(0x00, 0, 512, {0x7E, 0x80, 0x81})) expected.push_back(s);
  EXPECT_EQ(Sents(), expected);
  EXPECT_GT(platform::NowMicroseconds() - start, 30000u + 512u * 6 * 120);

  // RAM: written, never checked.
  bus_.ClearFrames();
  // Two-byte RAM pages: two pages carry four bytes, and no check follows.
  ASSERT_TRUE(Section(*broadcast_, 0x80).WritePages(0, 2, data.data(), 4, &progress_));
  EXPECT_EQ(Sents(), (std::vector<Sent>{{0x7F, SetKey(true)}, {0x7F, Write16(0xA2, 0x80, 0, Bytes(data.begin(), data.begin() + 4))}}));
  EXPECT_EQ(BackendReports(), std::vector<Report>{});
}

TEST_F(OtpBroadcastBusTest, ANodeThatMissedAFrameFailsAndLaterNodesAreNotAsked) {
  sims_[0x80]->InjectMissBroadcastFrame(2);  // the key frame and the write's first frame
  const Bytes data = Counting(160, 3);
  // Node 0x7E passes, 0x80 fails its check, and the series stops there.
  EXPECT_FALSE(Section(*broadcast_, 0x01).WritePages(0, 40, data.data(), 160, &progress_));
  const std::vector<Sent> sent = Sents();
  ASSERT_GE(sent.size(), 4u);
  EXPECT_EQ(sent.back().nad, 0x80);
  EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const Sent& s) { return s.nad == 0x81; }), 0);

  // Page erase: per page a broadcast ERASE, then the check of that page on every node.
  bus_.ClearFrames();
  // Page 1 of four-byte pages is address 4.
  ASSERT_TRUE(Section(*broadcast_, 0x01).ErasePages(1, 1, &progress_));
  std::vector<Sent> expected{{0x7F, SetKey(true)}, {0x7F, {0xBB, 0xA3, 0x01, 0x04, 0x00, 0x04, 0x00}}};
  for (const Sent& s : Verification(0x01, 4, 4, {0x7E, 0x80, 0x81})) expected.push_back(s);
  EXPECT_EQ(Sents(), expected);
}

TEST_F(OtpBroadcastBusTest, OnlyTheBroadcastDeviceMeansNoNodeIsAsked) {
  // Only 0x7F is found, so the write has no node to check and sends just key and write.
  found_.devices.clear();
  found_.devices[0x7F] = broadcast_;
  const Bytes data = Counting(8, 3);
  ASSERT_TRUE(Section(*broadcast_, 0x01).WritePages(0, 2, data.data(), 8, &progress_));
  EXPECT_EQ(Sents().size(), 2u);
  // A node list holding only 0x7F passes and an empty list fails, and neither sends anything.
  EXPECT_TRUE(VerifyMemoryOnNodes(backend_.get(), broadcast_, k_->GetMemorySection(1), 0x7F, {0x7F}, 0, 8,
                                  data.data(), 8, 10000));
  EXPECT_FALSE(VerifyMemoryOnNodes(backend_.get(), broadcast_, k_->GetMemorySection(1), 0x7F, {}, 0, 8, data.data(),
                                   8, 10000));
  EXPECT_EQ(Sents().size(), 2u);
  // The W47493A broadcast EEPROM cannot be erased.
  ZORDevice& w = Register(*w93_->GetBroadcastInfo(), 0x7F);
  EXPECT_FALSE(Section(w, 0x01).ErasePage(0, &progress_));
  EXPECT_EQ(Sents().size(), 2u);
}

}  // namespace

namespace {

TEST_F(OtpFamilyBusTest, SinglePageWrites) {
  ZORDevice& k = Place(*k_, kNad);
  Enter();
  const Bytes four{0x01, 0x02, 0x03, 0x04};
  // EEPROM page 5 is address 20 and RAM page 5 is address 10; only the EEPROM write is checked.
  ASSERT_TRUE(Section(k, 0x01).WritePage(5, four.data(), 4, &progress_));
  ASSERT_TRUE(Section(k, 0x80).WritePage(5, four.data(), 4, &progress_));
  EXPECT_EQ(Sents(), (std::vector<Sent>{{kNad, SetKey()},
                                        {kNad, Write16(0x22, 0x01, 20, four)},
                                        {kNad, SetKey()},
                                        {kNad, Check16(0x01, 20, 4)},
                                        {kNad, SetKey()},
                                        {kNad, Write16(0x22, 0x80, 10, four)}}));
  const std::vector<uint64_t> gaps = HeaderGaps();
  ASSERT_EQ(gaps.size(), 6u);
  // One EEPROM page waits 20000 and one RAM page waits 10000.
  EXPECT_TRUE(IsOneWait(gaps[1], 20000));
  EXPECT_TRUE(IsOneWait(gaps[5], 10000));
  EXPECT_EQ(sims_[kNad]->PeekMemory(0x80, 10, 4), four);
}

TEST_F(OtpBroadcastBusTest, BroadcastPageWrites) {
  const Bytes four{0x01, 0x02, 0x03, 0x04};
  ASSERT_TRUE(Section(*broadcast_, 0x01).WritePage(5, four.data(), 4, &progress_));
  std::vector<Sent> expected{{0x7F, SetKey(true)}, {0x7F, Write16(0xA2, 0x01, 20, four)}};
  for (const Sent& s : Verification(0x01, 20, 4, {0x7E, 0x80, 0x81})) expected.push_back(s);
  EXPECT_EQ(Sents(), expected);

  bus_.ClearFrames();
  ASSERT_TRUE(Section(*broadcast_, 0x80).WritePage(5, four.data(), 4, &progress_));
  EXPECT_EQ(Sents(), (std::vector<Sent>{{0x7F, SetKey(true)}, {0x7F, Write16(0xA2, 0x80, 10, four)}}));
  EXPECT_TRUE(IsOneWait(SinceLastFrame(), 10000)) << "one wait after the no-response write, not two";
  for (uint8_t nad : {0x7E, 0x80, 0x81}) EXPECT_EQ(sims_[nad]->PeekMemory(0x80, 10, 4), four);
}

}  // namespace

// ---- Through the interface --------------------------------------------------------------------

namespace {

class OtpInterfaceBusTest : public OtpFamilyBusTest {
 protected:
  void SetUp() override {
    OtpFamilyBusTest::SetUp();
    // While the fixture lives, the registry offers only K46717B with its broadcast description.
    registry_ = std::make_unique<ZORScopedDeviceInfoRegistryForTesting>(std::vector<CZORDedicatedDeviceInfo*>{
        new CZORDeviceInfo_K46717B(new CZORDeviceInfo_K46717B_Broadcast())});
    CreateDefaultProductMap();
    zor_ = std::make_unique<CZORInterface>(transport_.get(), &root_);
  }
  void TearDown() override {
    // The interface is destroyed before the registry it was built against, and the default product
    // map is rebuilt for later tests.
    zor_.reset();
    registry_.reset();
    CreateDefaultProductMap();
  }
  // Waits until the action finishes, reads its state, then releases it, so a failed action is
  // released too.
  int32_t Run(CZORInterfaceAction* action) {
    EXPECT_TRUE(test_support::WaitFor([action] { return action->IsFinished(); }));
    const int32_t state = action->GetState();
    EXPECT_TRUE(zor_->ReleaseAction(action));
    return state;
  }
  std::unique_ptr<ZORScopedDeviceInfoRegistryForTesting> registry_;
  std::unique_ptr<CZORInterface> zor_;
};

TEST_F(OtpInterfaceBusTest, ThreeFoundDevicesAreWrittenOnceAndCheckedInOrder) {
  for (uint8_t nad : {0x7E, 0x80, 0x81}) {
    // Built from the product map's entry for the name rather than from a description object.
    std::optional<sim::V2DeviceConfig> config = sim::MakeV2DeviceConfig("K467.17B", nad, 0x11223344);
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->identification.function_id, 0x467) << "the product map's entry";
    EXPECT_EQ(config->identification.variant, 0x17);
    sims_[nad] = &AddDevice(std::move(*config), nad);
  }
  // Entering over 0x7E..0x81 finds the three nodes and adds the broadcast record at 0x7F.
  ASSERT_EQ(Run(zor_->EnterZOR(ZOR_EM_V2, 1, 0x7E, 0x81, false, false, "", true)), ZOR_AS_SUCCEEDED);
  ASSERT_NE(zor_->GetDevice(0x7F), nullptr);
  EXPECT_EQ(zor_->GetDeviceInfo(0x7F)->GetTypeName(), "K467.17B_BCAST");
  EXPECT_EQ(zor_->GetDeviceInfo(0x80)->GetTypeName(), "K467.17B");

  ZORMemorySectionDesc* eeprom = zor_->GetDeviceInfo(0x7F)->FindMemorySection("EEPROM");
  const Bytes data = Counting(160, 9);
  bus_.ClearFrames();
  // 160 bytes in 40 four-byte pages, written through the broadcast record.
  ASSERT_EQ(Run(zor_->MemSectionWrite(0x7F, eeprom, data.data(), 160, 0, 40)), ZOR_AS_SUCCEEDED);
  std::vector<Sent> expected{{0x7F, SetKey(true)}, {0x7F, Write16(0xA2, 0x01, 0, data)}};
  for (uint8_t nad : {0x7E, 0x80, 0x81}) {
    expected.push_back({nad, SetKey()});
    expected.push_back({nad, Check16(0x01, 0, 160)});
  }
  EXPECT_EQ(Sents(), expected);

  // A node that missed the write fails the action; the node after it is not asked.
  sims_[0x80]->InjectMissBroadcastFrame(3);
  bus_.ClearFrames();
  const Bytes other = Counting(160, 40);
  ASSERT_EQ(Run(zor_->MemSectionWrite(0x7F, eeprom, other.data(), 160, 0, 40)), ZOR_AS_FAILED);
  const std::vector<Sent> sent = Sents();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), (Sent{0x80, Check16(0x01, 0, 160)}));
  EXPECT_EQ(sims_[0x81]->PeekMemory(0x01, 0, 160), other) << "written by the broadcast, but not asked";
}

}  // namespace

namespace {

// Every request of every operation: a negative answer or a silent device ends the operation false
// with the backend's (or the transport's) text, never true and never a hang.
TEST_F(OtpFamilyBusTest, EveryFaultEndsInFailureWithItsText) {
  ZORDevice& k = Place(*k_, kNad);
  // Process time 0 lets the call-proc case fetch its answer after the frame spacing alone.
  SetParameter(k, "CallProcProcessTime", "0");
  Enter();
  Bytes buffer(256, 0x01);
  struct Case {
    const char* name;
    uint8_t sub_function;  // the request that fails
    std::function<bool()> run;
  };
  const Bytes crc{1};
  // Each case names the request sub-function made to fail; the OTP write and check run the same
  // operation and differ only in which request is hit.
  const Case cases[] = {
      {"set key", 0x02, [&] { return Option(k, 1).Read(buffer.data(), 1, &progress_); }},
      {"otp write", 0x22, [&] { return Section(k, 0x00).WritePages(0, 64, buffer.data(), 256, &progress_); }},
      {"otp check", 0x21, [&] { return Section(k, 0x00).WritePages(0, 64, buffer.data(), 256, &progress_); }},
      {"eeprom write", 0x22, [&] { return Section(k, 0x01).WritePages(0, 4, buffer.data(), 16, &progress_); }},
      {"eeprom erase", 0x23, [&] { return Section(k, 0x01).ErasePage(0, &progress_); }},
      {"ram read", 0x20, [&] { return Section(k, 0x80).ReadPages(0, 2, buffer.data(), 4, &progress_); }},
      {"config read", 0x11, [&] { return Option(k, 0).Read(buffer.data(), 13, &progress_); }},
      {"config write", 0x12, [&] { return Option(k, 1).Write(buffer.data(), 1, &progress_); }},
      {"static config", 0x10, [&] { return Option(k, 8).Read(buffer.data(), 46, &progress_); }},
      {"bootloader info", 0x01, [&] { return Option(k, 9).Read(buffer.data(), 30, &progress_); }},
      {"app info", 0x13, [&] { return Option(k, 10).Read(buffer.data(), 16, &progress_); }},
      {"crc", 0x14, [&] { return Option(k, 11).Write(crc.data(), 1, &progress_); }},
      {"call proc", 0x30, [&] { return Option(k, 12).Write(buffer.data(), 2, &progress_); }},
      {"access flags", 0x15, [&] { return Option(k, 13).Read(buffer.data(), 1, &progress_); }},
  };
  sim::V2Device& device = *sims_[kNad];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // First a negative answer 0x31 to that request, reported with the backend's text.
    device.InjectNegativeResponse(0x31, c.sub_function);
    EXPECT_FALSE(c.run());
    EXPECT_EQ(Reports(), (std::vector<Report>{{"ZORBEV2", 2, ZORV2NegativeResponseText(0x31)}}));
    // Then no answer at all, reported by the transport; silence is lifted before the next case.
    device.SetSilent(true);
    EXPECT_FALSE(c.run());
    EXPECT_EQ(Reports(), (std::vector<Report>{{"LINTR", 2, "Received no answer data."}}));
    device.SetSilent(false);
  }
}

}  // namespace
