#include "sim/v2_device.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bootloader/core/config_block.h"
#include "bootloader/core/config_record.h"
#include "bootloader/core/device_constants.h"
#include "foundation/integrity_check.h"
#include "lin/tp/lin_tp.h"

namespace {

using sim::V2Device;
using sim::V2DeviceBus;
using sim::V2DeviceConfig;
using sim::V2MemorySection;
using sim::V2Record;
using sim::V2SlaveResponse;
using Bytes = std::vector<uint8_t>;
using Frames = std::vector<LINTpFrame>;

constexpr uint32_t kRate = 19200;
constexpr uint8_t kNad = 0x21;
constexpr uint8_t kFlashId = 0x03;   // 16-bit address fields
constexpr uint8_t kFlatId = 0xC2;    // 32-bit address fields
constexpr uint8_t kInfoId = 0x04;    // protected by the INFO password

// The 16-bit value of an integrity check over the bytes, as the host computes it.
uint16_t CheckValue(uint32_t type, const Bytes& bytes) {
  CIntegrityCheck* check = CreateIntegrityCheck(type);
  if (check == nullptr) return 0;
  check->Reset();
  check->Update(bytes.data(), static_cast<uint32_t>(bytes.size()));
  check->Finish();
  const uint16_t value = static_cast<uint16_t>(check->value[0] | check->value[1] << 8);
  DeleteIntegrityCheck(check);
  return value;
}

Bytes CheckAnswer(uint32_t type, const Bytes& bytes) {
  const uint16_t value = CheckValue(type, bytes);
  return {0xFB, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
}

// Longer than any busy time of the memory requests: a host that keeps its wait.
constexpr uint64_t kHostWaitUs = 20000;

Bytes Counting(size_t size, uint8_t first = 1) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

Bytes Key() { return Bytes(kZORDefaultDeviceKey.begin(), kZORDefaultDeviceKey.end()); }

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

V2DeviceConfig MakeConfig() {
  V2DeviceConfig config;
  config.identification = {.supplier_id = 0x1234, .function_id = 0x5678, .variant = 0x9A, .serial = 0xCAFEBABE};
  config.nad = kNad;
  config.bit_rate = kRate;
  config.sections.push_back(V2MemorySection{.id = kFlashId,
                                            .name = "FLASH",
                                            .cpu_address = 0x8000,
                                            .size = 0x400,
                                            .fill = 0xFF,
                                            .check_type = kIntegrityCheckCCITTCRC16,
                                            .read_page = 4,
                                            .write_page = 4,
                                            .erase_page = 256,
                                            .password = kZORMemPasswordsFlash});
  config.sections.push_back(V2MemorySection{.id = kInfoId,
                                            .name = "INFO",
                                            .cpu_address = 0x1000,
                                            .size = 0x100,
                                            .fill = 0x00,
                                            .check_type = kIntegrityCheckKorvaSysROM16,
                                            .password = kZORMemPasswordsInfo});
  config.sections.push_back(V2MemorySection{.id = kFlatId,
                                            .name = "FLAT_32BIT",
                                            .cpu_address = 0x01000000,
                                            .size = 0x20,
                                            .fill = 0xAA,
                                            .erasable = false,
                                            .password = std::nullopt});
  config.records[0x01] = V2Record{.tag = 1, .bytes = Counting(30, 0x40)};  // bootloader info, 32 bytes
  config.records[0x10] = V2Record{.tag = 14, .bytes = Counting(4)};
  config.records[0x13] = V2Record{.tag = 2, .bytes = Counting(16, 0x10)};
  config.records[0x15] = V2Record{.tag = 7, .bytes = {0x1F}};
  config.records[0x31] = V2Record{.tag = 1, .bytes = Counting(9, 0x20)};
  const ZORConfigK46717 record(kNad, 0x3F, 0x02, 300, 200, 0x11223344, 0);
  config.config = V2Record{.tag = record.GetLayout().tag, .bytes = record.GetBytes()};
  config.config_password = kZORMemPasswordsFlash;
  config.device_address = V2Record{.tag = 3, .bytes = {kNad}};
  return config;
}

// Frames of an answer PDU from this device: what the bus must carry, byte for byte.
Frames AnswerFrames(uint8_t nad, const Bytes& payload) {
  Frames frames;
  EXPECT_EQ(LINTpSplitPdu(nad, payload, &frames), LINTpStatus::kComplete);
  return frames;
}

class V2DeviceTest : public testing::Test {
 protected:
  void SetUp() override { Make(MakeConfig()); }

  void Make(V2DeviceConfig config) {
    device_ = std::make_unique<V2Device>(std::move(config), [this] { return now_; });
  }

  // Sends a PDU frame by frame; returns how many frames the device heard.
  int Send(uint8_t nad, const Bytes& payload, uint32_t rate = kRate) {
    Frames frames;
    EXPECT_EQ(LINTpSplitPdu(nad, payload, &frames), LINTpStatus::kComplete);
    int heard = 0;
    for (const LINTpFrame& frame : frames) heard += device_->OnMasterRequest(frame, rate) ? 1 : 0;
    return heard;
  }

  // Collects answer frames until the device stays silent, after the wait a host keeps.
  Frames Headers(uint32_t rate = kRate, uint64_t wait_us = kHostWaitUs) {
    now_ += wait_us;
    Frames frames;
    while (std::optional<V2SlaveResponse> response = device_->OnSlaveResponseHeader(rate)) {
      EXPECT_EQ(response->size, kLINFrameSize);
      EXPECT_FALSE(response->bad_checksum);
      frames.push_back(response->data);
      if (frames.size() > 1000) break;
    }
    return frames;
  }

  // Request and whole answer; checks that the answer is exactly `expected`.
  void Expect(const Bytes& request, const Bytes& expected, uint32_t rate = kRate) {
    Send(kNad, request, rate);
    EXPECT_EQ(Headers(rate), AnswerFrames(device_->Nad(), expected));
  }

  void EnterAndUnlock() {
    Send(kZORBroadcastNAD, {0xBB, 0x80});
    ASSERT_TRUE(device_->InBootloader());
    Expect(Cat({0xBB, 0x02}, Key()), {0xFB, 0x01});
    ASSERT_TRUE(device_->KeyAccepted());
  }

  void GivePasswords(const ZORMemPasswordBlock& block) {
    Expect(Cat({0xBB, 0x04, 0x02}, Bytes(block.begin(), block.end())), {0xFB, 0x01});
  }

  uint64_t now_ = 1000;
  std::unique_ptr<V2Device> device_;
};

TEST_F(V2DeviceTest, ApplicationModeAnswersOnlyIdentification) {
  EXPECT_FALSE(device_->InBootloader());
  Send(kNad, {0xBB, 0x01});
  EXPECT_TRUE(Headers().empty());

  // Product id with the LIN wildcards: [NAD, 0x06, 0xF2, supplier LE, function LE, variant].
  device_->OnMasterRequest(LINTpFrame{kNad, 0x06, 0xB2, 0x00, 0xFF, 0x7F, 0xFF, 0xFF}, kRate);
  EXPECT_EQ(Headers(), (Frames{{kNad, 0x06, 0xF2, 0x34, 0x12, 0x78, 0x56, 0x9A}}));
  // Serial number: bytes 3-6 little-endian.
  device_->OnMasterRequest(LINTpFrame{kNad, 0x06, 0xB2, 0x01, 0xFF, 0x7F, 0xFF, 0xFF}, kRate);
  EXPECT_EQ(Headers(), (Frames{{kNad, 0x05, 0xF2, 0xBE, 0xBA, 0xFE, 0xCA, 0xFF}}));
  // Its own supplier and function instead of the wildcards.
  device_->OnMasterRequest(LINTpFrame{kNad, 0x06, 0xB2, 0x00, 0x34, 0x12, 0x78, 0x56}, kRate);
  EXPECT_EQ(Headers().size(), 1u);
  // Another supplier, another NAD, the broadcast NAD: silence.
  device_->OnMasterRequest(LINTpFrame{kNad, 0x06, 0xB2, 0x00, 0x35, 0x12, 0xFF, 0xFF}, kRate);
  EXPECT_TRUE(Headers().empty());
  device_->OnMasterRequest(LINTpFrame{0x22, 0x06, 0xB2, 0x00, 0xFF, 0x7F, 0xFF, 0xFF}, kRate);
  EXPECT_TRUE(Headers().empty());
  device_->OnMasterRequest(LINTpFrame{0x7F, 0x06, 0xB2, 0x00, 0xFF, 0x7F, 0xFF, 0xFF}, kRate);
  EXPECT_TRUE(Headers().empty());
  // An identifier it does not know.
  device_->OnMasterRequest(LINTpFrame{kNad, 0x06, 0xB2, 0x05, 0xFF, 0x7F, 0xFF, 0xFF}, kRate);
  EXPECT_EQ(Headers(), (Frames{{kNad, 0x03, 0x7F, 0xB2, 0x12, 0xFF, 0xFF, 0xFF}}));
}

TEST_F(V2DeviceTest, HearsAndAnswersOnlyAtItsOwnRate) {
  EXPECT_FALSE(device_->OnMasterRequest(LINTpFrame{0x7F, 0x02, 0xBB, 0x80, 0xFF, 0xFF, 0xFF, 0xFF}, 9600));
  EXPECT_FALSE(device_->InBootloader());
  EXPECT_TRUE(device_->OnMasterRequest(LINTpFrame{0x7F, 0x02, 0xBB, 0x80, 0xFF, 0xFF, 0xFF, 0xFF}, kRate));
  EXPECT_TRUE(device_->InBootloader());
  Send(kNad, {0xBB, 0x01});
  EXPECT_FALSE(device_->OnSlaveResponseHeader(9600));
  EXPECT_EQ(Headers().size(), 6u);  // 32 bytes: first frame and five consecutive frames
}

TEST_F(V2DeviceTest, BootloaderInfoNeedsNoKeyEverythingElseDoes) {
  Send(kZORBroadcastNAD, {0xBB, 0x80});
  Send(kNad, {0xBB, 0x01});
  const Frames frames = Headers();
  ASSERT_EQ(frames.size(), 6u);
  EXPECT_EQ(frames[0], (LINTpFrame{kNad, 0x10, 0x20, 0xFB, 0x01, 0x40, 0x41, 0x42}));
  EXPECT_EQ(frames[1], (LINTpFrame{kNad, 0x21, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48}));
  EXPECT_EQ(frames[5], (LINTpFrame{kNad, 0x25, 0x5B, 0x5C, 0x5D, 0xFF, 0xFF, 0xFF}));

  Send(kNad, {0xBB, 0x11});
  EXPECT_EQ(Headers(), (Frames{{kNad, 0x03, 0x7F, 0xBB, 0x33, 0xFF, 0xFF, 0xFF}}));
}

TEST_F(V2DeviceTest, KeyCheck) {
  Send(kZORBroadcastNAD, {0xBB, 0x80});
  Bytes wrong = Key();
  wrong[7] ^= 1;
  Expect(Cat({0xBB, 0x02}, wrong), {0x7F, 0xBB, 0x33});
  EXPECT_FALSE(device_->KeyAccepted());
  Expect({0xBB, 0x02, 1, 2, 3, 4, 5, 6, 7}, {0x7F, 0xBB, 0x13});
  // The set-key answer as it stands on the bus.
  Send(kNad, Cat({0xBB, 0x02}, Key()));
  EXPECT_EQ(Headers(), (Frames{{kNad, 0x02, 0xFB, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}}));
  EXPECT_TRUE(device_->KeyAccepted());
  // A wrong key afterwards locks the device again.
  Expect(Cat({0xBB, 0x02}, wrong), {0x7F, 0xBB, 0x33});
  Expect({0xBB, 0x11}, {0x7F, 0xBB, 0x33});
}

TEST_F(V2DeviceTest, RecordReads) {
  EnterAndUnlock();
  Expect({0xBB, 0x10}, {0xFB, 14, 1, 2, 3, 4});
  Expect({0xBB, 0x13}, Cat({0xFB, 2}, Counting(16, 0x10)));
  Expect({0xBB, 0x15}, {0xFB, 7, 0x1F});
  Expect({0xBB, 0x17}, {0xFB, 3, kNad});
  Expect({0xBB, 0x31}, Cat({0xFB, 1}, Counting(9, 0x20)));
  Expect({0xBB, 0x11, 0x00}, {0x7F, 0xBB, 0x13});  // reads carry no parameters

  // A record the device does not have.
  V2DeviceConfig config = MakeConfig();
  config.records.erase(0x13);
  Make(config);
  EnterAndUnlock();
  Expect({0xBB, 0x13}, {0x7F, 0xBB, 0x12});
}

TEST_F(V2DeviceTest, NegativeResponseCodes) {
  EnterAndUnlock();
  GivePasswords(kZORMemPasswordsFlash);
  struct Case {
    std::string name;
    Bytes request;
    uint8_t code;
  };
  const Case cases[] = {
      {"unknown sub-function", {0xBB, 0x55}, 0x12},
      {"set key with seven bytes", {0xBB, 0x02, 1, 2, 3, 4, 5, 6, 7}, 0x13},
      {"read with a short address", {0xBB, 0x20, kFlashId, 0x00}, 0x13},
      {"range past a flat section", {0xBB, 0x20, kFlatId, 0x00, 0x00, 0x00, 0x00, 0x21, 0x00, 0x00, 0x00}, 0x31},
      {"unknown section", {0xBB, 0x20, 0x77, 0x00, 0x80, 0x04, 0x00}, 0x31},
      {"offset past the section", {0xBB, 0x20, kFlashId, 0x00, 0x04, 0x04, 0x00}, 0x31},
      {"its CPU address is no offset", {0xBB, 0x20, kFlashId, 0x00, 0x80, 0x04, 0x00}, 0x31},
      {"range past the section", {0xBB, 0x20, kFlashId, 0xFC, 0x03, 0x08, 0x00}, 0x31},
      {"length zero", {0xBB, 0x20, kFlashId, 0x00, 0x00, 0x00, 0x00}, 0x31},
      {"set-speed selector not 0", {0xBB, 0x03, 0x01, 0x00, 0x4B, 0x00}, 0x31},
      {"memory passwords with tag 3", Cat({0xBB, 0x04, 0x03}, Bytes(7, 0)), 0x31},
      {"memory passwords nobody knows", Cat({0xBB, 0x04, 0x02}, Bytes(7, 0)), 0x33},
      {"erase a section that is not erasable", {0xBB, 0x23, kFlatId, 0, 0, 0, 1, 4, 0, 0, 0}, 0x33},
      {"write without its password", {0xBB, 0x22, kInfoId, 0x00, 0x00, 1, 2, 3, 4}, 0x33},
      {"read address off the page", {0xBB, 0x20, kFlashId, 0x02, 0x00, 0x04, 0x00}, 0x70},
      {"read length off the page", {0xBB, 0x20, kFlashId, 0x00, 0x00, 0x06, 0x00}, 0x70},
      {"erase less than a page", {0xBB, 0x23, kFlashId, 0x00, 0x00, 0x80, 0x00}, 0x70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Expect(c.request, {0x7F, 0xBB, c.code});
  }

  // 0x14: an answer of more than 4095 bytes. A 4096-byte flat section read in one request.
  V2DeviceConfig config = MakeConfig();
  config.sections[2].size = 0x2000;
  Make(config);
  EnterAndUnlock();
  Expect({0xBB, 0x20, kFlatId, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00}, {0x7F, 0xBB, 0x14});
  Expect({0xBB, 0x20, kFlatId, 0x00, 0x00, 0x00, 0x00, 0xFE, 0x0F, 0x00, 0x00},
         Cat({0xFB}, Bytes(0xFFE, 0xAA)));

  // 0x22: a memory check on a section without a check type.
  config.sections[0].check_type = kIntegrityCheckNone;
  Make(config);
  EnterAndUnlock();
  Expect({0xBB, 0x21, kFlashId, 0x00, 0x00, 0x04, 0x00}, {0x7F, 0xBB, 0x22});
}

TEST_F(V2DeviceTest, MemoryWriteReadEraseCheck16BitFields) {
  EnterAndUnlock();
  // Without the flash passwords the write is refused and nothing changes.
  Expect({0xBB, 0x22, kFlashId, 0x00, 0x00, 1, 2, 3, 4}, {0x7F, 0xBB, 0x33});
  EXPECT_EQ(device_->PeekMemory(kFlashId, 0, 1), Bytes{0xFF});
  GivePasswords(kZORMemPasswordsFlash);

  // Write 8 bytes at 0x8004: [0xBB, 0x22, id, address LE16, data] is a first frame and one CF.
  Send(kNad, Cat({0xBB, 0x22, kFlashId, 0x04, 0x00}, Counting(8, 0x11)));
  EXPECT_EQ(Headers(), (Frames{{kNad, 0x02, 0xFB, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}}));
  EXPECT_EQ(device_->PeekMemory(kFlashId, 4, 8), Counting(8, 0x11));

  // Read 12 bytes from 0x8000: [0xFB, data] = 13 bytes, a first frame and two CFs.
  Send(kNad, {0xBB, 0x20, kFlashId, 0x00, 0x00, 0x0C, 0x00});
  EXPECT_EQ(Headers(), (Frames{{kNad, 0x10, 0x0D, 0xFB, 0xFF, 0xFF, 0xFF, 0xFF},
                               {kNad, 0x21, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16},
                               {kNad, 0x22, 0x17, 0x18, 0xFF, 0xFF, 0xFF, 0xFF}}));

  // Check: [0xFB, low, high] of the section's check type (CCITT CRC-16) over the range; over no
  // bytes at all, the check's initial value.
  Expect({0xBB, 0x21, kFlashId, 0x04, 0x00, 0x08, 0x00}, CheckAnswer(kIntegrityCheckCCITTCRC16, Counting(8, 0x11)));
  Expect({0xBB, 0x21, kFlashId, 0x04, 0x00, 0x00, 0x00}, {0xFB, 0xFF, 0xFF});
  // INFO checks with its own type, the system-ROM CRC.
  Expect({0xBB, 0x21, kInfoId, 0x00, 0x00, 0x10, 0x00}, CheckAnswer(kIntegrityCheckKorvaSysROM16, Bytes(16, 0x00)));

  // Erase the first page: the fill byte comes back.
  Expect({0xBB, 0x23, kFlashId, 0x00, 0x00, 0x00, 0x01}, {0xFB, 0x01});
  EXPECT_EQ(device_->PeekMemory(kFlashId, 0, 256), Bytes(256, 0xFF));
}

TEST_F(V2DeviceTest, MemoryWith32BitFieldsAndSectionPasswords) {
  EnterAndUnlock();
  // Flat section 0xC2: address and length 32 bits wide.
  Expect({0xBB, 0x22, kFlatId, 0x08, 0x00, 0x00, 0x00, 0xDE, 0xAD}, {0xFB, 0x01});
  Expect({0xBB, 0x20, kFlatId, 0x06, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00},
         {0xFB, 0xAA, 0xAA, 0xDE, 0xAD, 0xAA, 0xAA});
  // The same request with 16-bit fields is malformed for this section.
  Expect({0xBB, 0x20, kFlatId, 0x06, 0x00, 0x06, 0x00}, {0x7F, 0xBB, 0x13});

  // The flash passwords do not open INFO; its own block does.
  GivePasswords(kZORMemPasswordsFlash);
  Expect({0xBB, 0x23, kInfoId, 0x00, 0x00, 0x10, 0x00}, {0x7F, 0xBB, 0x33});
  GivePasswords(kZORMemPasswordsInfo);
  Expect({0xBB, 0x22, kInfoId, 0x00, 0x00, 9, 8}, {0xFB, 0x01});
  EXPECT_EQ(device_->PeekMemory(kInfoId, 0, 2), (Bytes{9, 8}));
}

TEST_F(V2DeviceTest, FlatViewsShareTheCpuSpace) {
  // FLASH mapped at 0x8000, INFO at 0x01000000, and a byte-wide view of the whole 32-bit space
  // from CPU address 0. The sections take offsets; the flat view, whose first byte is CPU address
  // 0, takes CPU addresses.
  V2DeviceConfig config = MakeConfig();
  config.sections = {
      {.id = 0x03, .name = "FLASH", .cpu_address = 0x8000, .size = 0x8000, .write_page = 4,
       .password = std::nullopt, .cpu_space = true},
      {.id = 0x04, .name = "INFO", .cpu_address = 0x01000000, .size = 0x800, .password = std::nullopt,
       .cpu_space = true},
      {.id = 0xC0, .name = "FLAT_8BIT", .cpu_address = 0, .size = 0xFFFFFFFF, .erasable = false,
       .password = std::nullopt, .cpu_space = true},
  };
  Make(config);
  EnterAndUnlock();
  Expect({0xBB, 0x22, 0x03, 0x10, 0x00, 0xA1, 0xA2, 0xA3, 0xA4}, {0xFB, 0x01});
  Expect({0xBB, 0x20, 0xC0, 0x0F, 0x80, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00},
         {0xFB, 0xFF, 0xA1, 0xA2, 0xA3, 0xA4, 0xFF});
  Expect({0xBB, 0x22, 0xC0, 0x02, 0x00, 0x00, 0x01, 0x5A}, {0xFB, 0x01});
  Expect({0xBB, 0x20, 0x04, 0x00, 0x00, 0x04, 0x00}, {0xFB, 0xFF, 0xFF, 0x5A, 0xFF});
  EXPECT_EQ(device_->PeekMemory(0x04, 2, 1), Bytes{0x5A});
  // The top of the space is reachable; a check over all of it is beyond the simulator.
  Expect({0xBB, 0x20, 0xC0, 0xFE, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00}, {0xFB, 0xFF});
  Expect({0xBB, 0x21, 0xC0, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, {0x7F, 0xBB, 0x31});
  EXPECT_TRUE(device_->PokeMemory(0xC0, 0xFFFFFFFE, {0x77}));
  EXPECT_FALSE(device_->PokeMemory(0xC0, 0xFFFFFFFE, {0x77, 0x78}));
}

TEST_F(V2DeviceTest, ConfigReadPatchWrite) {
  EnterAndUnlock();
  Send(kNad, {0xBB, 0x11});
  uint8_t nad = 0;
  Bytes answer;
  Frames frames = Headers();
  ASSERT_EQ(LINTpAssemblePdu(frames, &nad, &answer), LINTpStatus::kComplete);
  EXPECT_EQ(nad, kNad);
  ZORConfigK46717 record = ZORConfigK46717::ParseResponse(answer, kZORLayoutK46717.AnswerSize());
  ASSERT_TRUE(record.IsValid());
  EXPECT_EQ(record.GetSerial(), 0x11223344);
  record.SetSerial(0x55667788);

  // The configuration password is needed for the write.
  Expect(record.BuildSetConfigRequest(false), {0x7F, 0xBB, 0x33});
  GivePasswords(kZORMemPasswordsFlash);
  Expect(record.BuildSetConfigRequest(false), {0xFB, 0x01});
  Expect({0xBB, 0x11}, Cat({0xFB, 0x02}, record.GetBytes()));

  // A block of another tag or size is refused and leaves the stored one.
  Bytes wrong_tag = record.BuildSetConfigRequest(false);
  wrong_tag[2] = 0x03;
  Expect(wrong_tag, {0x7F, 0xBB, 0x31});
  Bytes short_block = record.BuildSetConfigRequest(false);
  short_block.pop_back();
  Expect(short_block, {0x7F, 0xBB, 0x13});
  EXPECT_EQ(device_->Config().config->bytes, record.GetBytes());
}

TEST_F(V2DeviceTest, ConfigWithBitRateSwitchesBeforeTheAnswer) {
  V2DeviceConfig config = MakeConfig();
  uint8_t key[8] = {};
  const ZORConfigK47450A block(kNad, 0, 0, 0, 3, kRate, 1, 0x1234, 0x5678, 0x9A, 0, key, 0);
  config.config = V2Record{.tag = 1, .bytes = block.GetBytes()};
  config.config_fields.bit_rate_offset = 4;
  config.config_password.reset();
  Make(config);
  EnterAndUnlock();

  ZORConfigK47450A faster = block;
  faster.SetBaudrate(57600);
  Send(kNad, faster.BuildSetConfigRequest(false));
  EXPECT_FALSE(device_->OnSlaveResponseHeader(kRate));
  EXPECT_EQ(Headers(57600), (Frames{{kNad, 0x02, 0xFB, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}}));
  // Stored: the next power-on starts at the new rate too.
  device_->PowerOn();
  EXPECT_EQ(device_->BitRate(), 57600u);
}

TEST_F(V2DeviceTest, BitRateSwitchAnsweredAtTheNewRate) {
  EnterAndUnlock();
  // [0xBB, 0x03, 0x00, 57600 as 24 bits LE]
  Send(kNad, {0xBB, 0x03, 0x00, 0x00, 0xE1, 0x00});
  EXPECT_EQ(device_->BitRate(), 57600u);
  EXPECT_FALSE(device_->OnSlaveResponseHeader(kRate));
  const std::optional<V2SlaveResponse> response = device_->OnSlaveResponseHeader(57600);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->data, (LINTpFrame{kNad, 0x02, 0xFB, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(response->bit_rate, 57600u);
  // Power-on brings back the power-on rate.
  device_->PowerOn();
  EXPECT_EQ(device_->BitRate(), kRate);
}

TEST_F(V2DeviceTest, BitRateSwitchAnsweredAtTheOldRate) {
  V2DeviceConfig config = MakeConfig();
  config.answer_speed_change_at_old_rate = true;
  Make(config);
  EnterAndUnlock();
  Send(kNad, {0xBB, 0x03, 0x00, 0x00, 0xE1, 0x00});
  EXPECT_EQ(device_->BitRate(), kRate);
  EXPECT_FALSE(device_->OnSlaveResponseHeader(57600));
  const std::optional<V2SlaveResponse> response = device_->OnSlaveResponseHeader(kRate);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->data[3], 0x01);
  EXPECT_EQ(response->bit_rate, kRate);
  EXPECT_EQ(device_->BitRate(), 57600u);
  // The no-response form switches at once, whatever the device's answer habit.
  Send(kNad, {0xBB, 0x83, 0x00, 0x00, 0x4B, 0x00}, 57600);
  EXPECT_EQ(device_->BitRate(), 19200u);
  EXPECT_TRUE(Headers(19200).empty());
}

TEST_F(V2DeviceTest, NoResponseAndBroadcastRequestsAreSilent) {
  Send(kZORBroadcastNAD, {0xBB, 0x80});
  // Broadcast set key in its no-response form.
  Send(kZORBroadcastNAD, Cat({0xBB, 0x82}, Key()));
  EXPECT_TRUE(device_->KeyAccepted());
  EXPECT_TRUE(Headers().empty());
  Send(kZORBroadcastNAD, Cat({0xBB, 0x84, 0x02}, Bytes(kZORMemPasswordsFlash.begin(), kZORMemPasswordsFlash.end())));
  // No-response write to the device's NAD: done, not answered.
  Send(kNad, {0xBB, 0xA2, kFlashId, 0x00, 0x00, 5, 6, 7, 8});
  EXPECT_TRUE(Headers().empty());
  EXPECT_EQ(device_->PeekMemory(kFlashId, 0, 4), (Bytes{5, 6, 7, 8}));
  // Broadcast write in its response form: done, still not answered.
  Send(kZORBroadcastNAD, Cat({0xBB, 0x22, kFlashId, 0x10, 0x00}, Counting(12)));
  EXPECT_TRUE(Headers().empty());
  EXPECT_EQ(device_->PeekMemory(kFlashId, 0x10, 12), Counting(12));
  // Broadcast read: not answered either.
  Send(kZORBroadcastNAD, {0xBB, 0x11});
  EXPECT_TRUE(Headers().empty());
  // Broadcast erase, no-response form.
  Send(kZORBroadcastNAD, {0xBB, 0xA3, kFlashId, 0x00, 0x00, 0x00, 0x01});
  EXPECT_EQ(device_->PeekMemory(kFlashId, 0, 4), Bytes(4, 0xFF));
}

TEST_F(V2DeviceTest, ExitProcedureAppInfoAndDeviceAddress) {
  EnterAndUnlock();
  Expect({0xBB, 0x30, 0x03, 0x34, 0x12}, {0xFB, 0x01});
  Expect({0xBB, 0x30, 0xC2, 0x78, 0x56, 0x34, 0x12}, {0xFB, 0x01});
  EXPECT_EQ(device_->GetCalls().procedure_calls, 2);
  EXPECT_EQ(device_->GetCalls().procedure_memory_id, 0xC2);
  EXPECT_EQ(device_->GetCalls().procedure_address, 0x12345678u);
  Expect({0xBB, 0x30, 0xC2, 0x78, 0x56}, {0x7F, 0xBB, 0x13});
  // The 16-bit call form: FLAT_16BIT (0xC1) with a 16-bit address.
  Expect({0xBB, 0x30, 0xC1, 0x00, 0x10}, {0xFB, 0x01});
  EXPECT_EQ(device_->GetCalls().procedure_address, 0x1000u);
  Expect({0xBB, 0x30, 0xC1, 0x00, 0x10, 0x00, 0x00}, {0x7F, 0xBB, 0x13});

  Expect({0xBB, 0x14, 0x5A}, {0xFB, 0x01});
  EXPECT_EQ(device_->GetCalls().app_info_value, 0x5A);

  // The device address needs the configuration password and takes effect at power-on.
  Expect({0xBB, 0x18, 0x03, 0x42}, {0x7F, 0xBB, 0x33});
  GivePasswords(kZORMemPasswordsFlash);
  Expect({0xBB, 0x18, 0x04, 0x42}, {0x7F, 0xBB, 0x31});
  Expect({0xBB, 0x18, 0x03, 0x42}, {0xFB, 0x01});
  EXPECT_EQ(device_->Nad(), kNad);

  // Exit mode 2, delay 100: answered, then back in the application without key.
  Expect({0xBB, 0x70, 0x02, 0x64, 0x00}, {0xFB, 0x01});
  EXPECT_EQ(device_->GetCalls().exit_mode, 2);
  EXPECT_EQ(device_->GetCalls().exit_delay, 100);
  EXPECT_FALSE(device_->InBootloader());
  EXPECT_FALSE(device_->KeyAccepted());

  device_->PowerOn();
  EXPECT_EQ(device_->Nad(), 0x42);
}

TEST_F(V2DeviceTest, AnswerNeverFetchedStillEndsInItsEffect) {
  V2DeviceConfig config = MakeConfig();
  config.answer_speed_change_at_old_rate = true;
  Make(config);
  EnterAndUnlock();
  // Exit without fetching the answer: the next request finds the device in its application.
  Send(kNad, {0xBB, 0x70, 0x02, 0x64, 0x00});
  EXPECT_TRUE(device_->InBootloader());
  Send(kNad, {0xBB, 0x15});
  EXPECT_FALSE(device_->InBootloader());
  EXPECT_TRUE(Headers().empty());
  // Likewise an old-rate speed answer that nobody fetched: the switch still happens.
  EnterAndUnlock();
  Send(kNad, {0xBB, 0x03, 0x00, 0x00, 0xE1, 0x00});
  Send(kNad, {0xBB, 0x15});
  EXPECT_EQ(device_->BitRate(), 57600u);
}

TEST_F(V2DeviceTest, PowerOnResetsIntoApplicationModeAndKeepsMemory) {
  EnterAndUnlock();
  GivePasswords(kZORMemPasswordsFlash);
  Expect({0xBB, 0x22, kFlashId, 0x00, 0x00, 1, 2, 3, 4}, {0xFB, 0x01});
  Send(kNad, {0xBB, 0x11});  // answer left pending
  device_->PowerOff();
  EXPECT_FALSE(device_->OnMasterRequest(LINTpFrame{0x7F, 0x02, 0xBB, 0x80, 0xFF, 0xFF, 0xFF, 0xFF}, kRate));
  device_->PowerOn();
  EXPECT_FALSE(device_->InBootloader());
  EXPECT_FALSE(device_->KeyAccepted());
  EXPECT_TRUE(Headers().empty());
  EXPECT_EQ(device_->PeekMemory(kFlashId, 0, 4), (Bytes{1, 2, 3, 4}));
  // Passwords are gone with the power.
  Send(kZORBroadcastNAD, {0xBB, 0x80});
  Expect(Cat({0xBB, 0x02}, Key()), {0xFB, 0x01});
  Expect({0xBB, 0x22, kFlashId, 0x00, 0x00, 1, 2, 3, 4}, {0x7F, 0xBB, 0x33});
}

TEST_F(V2DeviceTest, BusyTimeHoldsTheAnswerAndLosesRequests) {
  V2DeviceConfig config = MakeConfig();
  config.busy.write_us = 5000;
  config.busy.erase_us = 40000;
  Make(config);
  EnterAndUnlock();
  GivePasswords(kZORMemPasswordsFlash);
  Send(kNad, {0xBB, 0x22, kFlashId, 0x00, 0x00, 1, 2, 3, 4});
  EXPECT_TRUE(device_->Busy());
  EXPECT_TRUE(Headers(kRate, 0).empty());
  // A request during the busy time is not heard.
  EXPECT_EQ(Send(kNad, {0xBB, 0x11}), 0);
  EXPECT_TRUE(Headers(kRate, 4999).empty());
  EXPECT_EQ(Headers(kRate, 1), AnswerFrames(kNad, {0xFB, 0x01}));

  // A device busy longer than the host waits: the extra time is added once.
  device_->InjectExtraBusy(100000);
  Send(kNad, {0xBB, 0x23, kFlashId, 0x00, 0x00, 0x00, 0x01});
  EXPECT_TRUE(Headers(kRate, 40000).empty());
  EXPECT_EQ(Headers(kRate, 100000), AnswerFrames(kNad, {0xFB, 0x01}));
  Send(kNad, {0xBB, 0x23, kFlashId, 0x00, 0x00, 0x00, 0x01});
  EXPECT_EQ(Headers(kRate, 40000), AnswerFrames(kNad, {0xFB, 0x01}));
}

// The busy times a device has by default: a host that asks at once after a write, an erase or a
// check gets nothing; one that keeps the shortest wait the device families give is answered.
TEST_F(V2DeviceTest, HostThatSkipsItsWaitGetsNoAnswer) {
  EnterAndUnlock();
  GivePasswords(kZORMemPasswordsFlash);
  const struct {
    const char* name;
    Bytes request;
    uint64_t shortest_wait_us;
  } cases[] = {
      {"write", {0xBB, 0x22, kFlashId, 0x00, 0x00, 1, 2, 3, 4}, 2000},
      {"erase", {0xBB, 0x23, kFlashId, 0x00, 0x00, 0x00, 0x01}, 12000},
      {"check", {0xBB, 0x21, kFlashId, 0x00, 0x00, 0x00, 0x01}, 10000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Send(kNad, c.request);
    EXPECT_TRUE(Headers(kRate, 0).empty()) << "no answer while the device works";
    EXPECT_EQ(Headers(kRate, c.shortest_wait_us).size(), 1u);
  }
  // A read is fetched at once.
  Send(kNad, {0xBB, 0x20, kFlashId, 0x00, 0x00, 0x04, 0x00});
  EXPECT_EQ(Headers(kRate, 0).size(), 1u);
}

TEST_F(V2DeviceTest, EntersOnlyOnTheBroadcastEnter) {
  Send(kNad, {0xBB, 0x80});
  EXPECT_FALSE(device_->InBootloader()) << "the enter request at the device's own NAD";
  Send(kZORBroadcastNAD, {0xBB, 0x80, 0x00});
  EXPECT_FALSE(device_->InBootloader()) << "an enter request with a byte more";
  Send(kZORBroadcastNAD, {0xBB, 0x80});
  EXPECT_TRUE(device_->InBootloader());
}

// Frames a host could get wrong: each is refused, the request it carries is never served.
TEST_F(V2DeviceTest, RefusesFramesWithBadPaddingOrLength) {
  EnterAndUnlock();
  GivePasswords(kZORMemPasswordsFlash);
  const struct {
    const char* name;
    std::vector<Bytes> frames;
  } cases[] = {
      {"padding 0x00", {{kNad, 0x02, 0xBB, 0x15, 0x00, 0x00, 0x00, 0x00}}},
      {"one padding byte wrong", {{kNad, 0x02, 0xBB, 0x15, 0xFF, 0xFF, 0xFF, 0x7F}}},
      {"seven bytes", {{kNad, 0x02, 0xBB, 0x15, 0xFF, 0xFF, 0xFF}}},
      {"nine bytes", {{kNad, 0x02, 0xBB, 0x15, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}},
      {"first frame for two bytes", {{kNad, 0x10, 0x02, 0xBB, 0x15, 0xFF, 0xFF, 0xFF}}},
      {"last consecutive frame padded with 0x00",
       {{kNad, 0x10, 0x09, 0xBB, 0x22, kFlashId, 0x00, 0x00}, {kNad, 0x21, 1, 2, 3, 4, 0x00, 0x00}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Bytes& frame : c.frames) EXPECT_TRUE(device_->OnMasterRequest(frame, kRate)) << "heard";
    EXPECT_TRUE(Headers().empty());
  }
  EXPECT_EQ(device_->PeekMemory(kFlashId, 0, 4), Bytes(4, 0xFF)) << "the write with bad padding was not done";
  // The same requests framed right are served.
  Expect({0xBB, 0x15}, {0xFB, 7, 0x1F});
  Expect({0xBB, 0x22, kFlashId, 0x00, 0x00, 1, 2, 3, 4}, {0xFB, 0x01});
}

TEST_F(V2DeviceTest, SlowSlaveSpacesTheBytesOfItsAnswerFrames) {
  EnterAndUnlock();
  device_->InjectSlowResponse(3000, 2);
  Send(kNad, {0xBB, 0x01});  // six answer frames
  now_ += kHostWaitUs;
  std::vector<uint64_t> gaps;
  while (std::optional<V2SlaveResponse> response = device_->OnSlaveResponseHeader(kRate)) gaps.push_back(response->gap_us);
  EXPECT_EQ(gaps, (std::vector<uint64_t>{3000, 3000, 0, 0, 0, 0}));
}

TEST(V2DeviceClockTest, PlatformClockByDefault) {
  V2DeviceConfig config = MakeConfig();
  config.busy.other_us = 3600ull * 1000 * 1000;  // an hour: still busy when the test looks
  V2Device device(config);
  device.OnMasterRequest(LINTpFrame{0x7F, 0x02, 0xBB, 0x80, 0xFF, 0xFF, 0xFF, 0xFF}, kRate);
  Frames frames;
  ASSERT_EQ(LINTpSplitPdu(kNad, Cat({0xBB, 0x02}, Key()), &frames), LINTpStatus::kComplete);
  for (const LINTpFrame& frame : frames) device.OnMasterRequest(frame, kRate);
  EXPECT_TRUE(device.Busy());
  EXPECT_FALSE(device.OnSlaveResponseHeader(kRate));
}

TEST_F(V2DeviceTest, BrokenRequestsAreDropped) {
  EnterAndUnlock();
  GivePasswords(kZORMemPasswordsFlash);
  Frames frames;
  ASSERT_EQ(LINTpSplitPdu(kNad, Cat({0xBB, 0x22, kFlashId, 0x00, 0x00}, Counting(12)), &frames), LINTpStatus::kComplete);
  ASSERT_EQ(frames.size(), 3u);
  // Wrong sequence number in the second CF: the request is dropped, no answer.
  Frames broken = frames;
  broken[2][1] = 0x23;
  for (const LINTpFrame& frame : broken) device_->OnMasterRequest(frame, kRate);
  EXPECT_TRUE(Headers().empty());
  EXPECT_EQ(device_->PeekMemory(kFlashId, 0, 1), Bytes{0xFF});
  // A consecutive frame of another NAD in between is not the device's business.
  device_->OnMasterRequest(frames[0], kRate);
  device_->OnMasterRequest(LINTpFrame{0x22, 0x21, 0, 0, 0, 0, 0, 0}, kRate);
  device_->OnMasterRequest(frames[1], kRate);
  device_->OnMasterRequest(frames[2], kRate);
  EXPECT_EQ(Headers(), AnswerFrames(kNad, {0xFB, 0x01}));
  // A single frame that announces more than six bytes, and a PDU without service byte.
  device_->OnMasterRequest(LINTpFrame{kNad, 0x07, 0xBB, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}, kRate);
  EXPECT_TRUE(Headers().empty());
  Expect({0xBB}, {0x7F, 0xBB, 0x13});
}

// ---- fault injection ----------------------------------------------------------------------

TEST_F(V2DeviceTest, FaultsOnTheAnswerFrame) {
  EnterAndUnlock();
  device_->InjectBadChecksum();
  Send(kNad, {0xBB, 0x15});
  std::optional<V2SlaveResponse> response = device_->OnSlaveResponseHeader(kRate);
  ASSERT_TRUE(response);
  EXPECT_TRUE(response->bad_checksum);
  EXPECT_EQ(response->data, (LINTpFrame{kNad, 0x03, 0xFB, 0x07, 0x1F, 0xFF, 0xFF, 0xFF}));

  device_->InjectShortResponse(5);
  Send(kNad, {0xBB, 0x15});
  response = device_->OnSlaveResponseHeader(kRate);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->size, 5u);
  EXPECT_FALSE(response->bad_checksum);

  device_->InjectLateResponse(15000);
  Send(kNad, {0xBB, 0x15});
  response = device_->OnSlaveResponseHeader(kRate);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->delay_us, 15000u);

  device_->InjectAnswerBitRate(9600);
  Send(kNad, {0xBB, 0x15});
  response = device_->OnSlaveResponseHeader(kRate);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->bit_rate, 9600u);
  device_->InjectAnswerBitRate(0);

  // Each fault hit one answer only.
  Send(kNad, {0xBB, 0x15});
  response = device_->OnSlaveResponseHeader(kRate);
  ASSERT_TRUE(response);
  EXPECT_FALSE(response->bad_checksum);
  EXPECT_EQ(response->size, 8u);
  EXPECT_EQ(response->delay_us, 0u);
  EXPECT_EQ(response->bit_rate, kRate);
}

TEST_F(V2DeviceTest, SilentDevice) {
  Send(kZORBroadcastNAD, {0xBB, 0x80});
  device_->SetSilent(true);
  Send(kNad, Cat({0xBB, 0x02}, Key()));
  EXPECT_TRUE(Headers().empty());
  EXPECT_TRUE(device_->KeyAccepted());
  device_->OnMasterRequest(LINTpFrame{kNad, 0x06, 0xB2, 0x00, 0xFF, 0x7F, 0xFF, 0xFF}, kRate);
  EXPECT_TRUE(Headers().empty());
  device_->SetSilent(false);
  Expect({0xBB, 0x15}, {0xFB, 7, 0x1F});
}

TEST_F(V2DeviceTest, InjectedNegativeResponses) {
  EnterAndUnlock();
  // Any code, also one the host does not know, for the next request of the named sub-function.
  device_->InjectNegativeResponse(0x99, 0x21);
  Expect({0xBB, 0x15}, {0xFB, 7, 0x1F});
  Expect({0xBB, 0x21, kFlashId, 0x00, 0x00, 0x04, 0x00}, {0x7F, 0xBB, 0x99});
  Expect({0xBB, 0x21, kFlashId, 0x00, 0x00, 0x04, 0x00}, CheckAnswer(kIntegrityCheckCCITTCRC16, Bytes(4, 0xFF)));
  // Without a sub-function: the next request, which is then not carried out.
  for (uint8_t code : {0x12, 0x13, 0x14, 0x22, 0x31, 0x33, 0x70}) {
    SCOPED_TRACE(code);
    device_->InjectNegativeResponse(code);
    Expect({0xBB, 0x14, code}, {0x7F, 0xBB, code});
  }
  EXPECT_EQ(device_->GetCalls().app_info_changes, 0);
  // No-response requests do not use it up.
  device_->InjectNegativeResponse(0x22);
  Send(kNad, {0xBB, 0x94, 0x01});
  EXPECT_EQ(device_->GetCalls().app_info_changes, 1);
  Expect({0xBB, 0x14, 0x02}, {0x7F, 0xBB, 0x22});
}

TEST_F(V2DeviceTest, WrongRecordTagOrLength) {
  EnterAndUnlock();
  device_->InjectRecordFault(0x03);
  Expect({0xBB, 0x11}, Cat({0xFB, 0x03}, device_->Config().config->bytes));
  device_->InjectRecordFault(std::nullopt, 1);
  Expect({0xBB, 0x11}, Cat(Cat({0xFB, 0x02}, device_->Config().config->bytes), {0x00}));
  device_->InjectRecordFault(std::nullopt, -1);
  Bytes shorter = Cat({0xFB, 0x02}, device_->Config().config->bytes);
  shorter.pop_back();
  Expect({0xBB, 0x11}, shorter);
  // A host that checks tag and length refuses each of these; the true answer passes.
  Send(kNad, {0xBB, 0x11});
  uint8_t nad = 0;
  Bytes answer;
  ASSERT_EQ(LINTpAssemblePdu(Headers(), &nad, &answer), LINTpStatus::kComplete);
  EXPECT_TRUE(ZORConfigK46717::ParseResponse(answer, 15).IsValid());
}

TEST_F(V2DeviceTest, MissedBroadcastFrame) {
  device_->InjectMissBroadcastFrame();
  EXPECT_FALSE(device_->OnMasterRequest(LINTpFrame{0x7F, 0x02, 0xBB, 0x80, 0xFF, 0xFF, 0xFF, 0xFF}, kRate));
  EXPECT_FALSE(device_->InBootloader());
  Send(kZORBroadcastNAD, {0xBB, 0x80});
  EXPECT_TRUE(device_->InBootloader());
  Send(kZORBroadcastNAD, Cat({0xBB, 0x82}, Key()));
  Send(kZORBroadcastNAD, Cat({0xBB, 0x84, 0x02}, Bytes(kZORMemPasswordsFlash.begin(), kZORMemPasswordsFlash.end())));

  // Missing the first consecutive frame of a broadcast write loses the whole write.
  Frames frames;
  ASSERT_EQ(LINTpSplitPdu(kZORBroadcastNAD, Cat({0xBB, 0xA2, kFlashId, 0x00, 0x00}, Counting(12)), &frames),
            LINTpStatus::kComplete);
  ASSERT_TRUE(device_->OnMasterRequest(frames[0], kRate));
  device_->InjectMissBroadcastFrame();
  EXPECT_FALSE(device_->OnMasterRequest(frames[1], kRate));
  EXPECT_TRUE(device_->OnMasterRequest(frames[2], kRate));
  EXPECT_EQ(device_->PeekMemory(kFlashId, 0, 1), Bytes{0xFF});
  // Frames to its own NAD are not affected.
  device_->InjectMissBroadcastFrame();
  Expect({0xBB, 0x15}, {0xFB, 7, 0x1F});
}

// Only the named broadcast request is lost, whole; what comes before and after it is heard.
TEST_F(V2DeviceTest, MissedBroadcastRequest) {
  EnterAndUnlock();
  GivePasswords(kZORMemPasswordsFlash);
  device_->InjectMissBroadcastRequest(0xA2);
  Send(kZORBroadcastNAD, {0xBB, 0xA3, kFlashId, 0x00, 0x00, 0x00, 0x01});  // heard: not the one named
  Frames frames;
  ASSERT_EQ(LINTpSplitPdu(kZORBroadcastNAD, Cat({0xBB, 0xA2, kFlashId, 0x00, 0x00}, Counting(12)), &frames),
            LINTpStatus::kComplete);
  now_ += 1000000;
  EXPECT_FALSE(device_->OnMasterRequest(frames[0], kRate));
  for (size_t i = 1; i < frames.size(); ++i) device_->OnMasterRequest(frames[i], kRate);
  EXPECT_EQ(device_->PeekMemory(kFlashId, 0, 12), Bytes(12, 0xFF));
  // Once only: the same write again is taken.
  for (const LINTpFrame& frame : frames) EXPECT_TRUE(device_->OnMasterRequest(frame, kRate));
  EXPECT_EQ(device_->PeekMemory(kFlashId, 0, 12), Counting(12));
}

TEST_F(V2DeviceTest, RandomFramesNeverBreakTheDevice) {
  // Frames built from parts of real requests with random damage: the device must neither crash
  // nor read past a frame, and must stay usable afterwards.
  EnterAndUnlock();
  GivePasswords(kZORMemPasswordsFlash);
  std::mt19937 random(12345);
  const uint8_t nads[] = {kNad, kZORBroadcastNAD, 0x22};
  const uint8_t pcis[] = {0x00, 0x02, 0x06, 0x07, 0x10, 0x1F, 0x21, 0x22, 0x2F, 0x30};
  const uint8_t subs[] = {0x01, 0x02, 0x03, 0x04, 0x11, 0x12, 0x18, 0x20, 0x21, 0x22, 0x23, 0x30, 0x70, 0x83, 0xA2};
  for (int i = 0; i < 20000; ++i) {
    LINTpFrame frame;
    for (uint8_t& byte : frame) byte = static_cast<uint8_t>(random());
    frame[0] = nads[random() % std::size(nads)];
    frame[1] = pcis[random() % std::size(pcis)];
    if (random() % 2 != 0) frame[2] = 0xBB;
    if (random() % 2 != 0) frame[3] = subs[random() % std::size(subs)];
    if (frame[3] == 0x70 || frame[3] == 0x83 || frame[3] == 0x03) continue;  // keep it in bootloader mode at its rate
    device_->OnMasterRequest(frame, kRate);
    if (random() % 3 == 0) device_->OnSlaveResponseHeader(kRate);
    now_ += 1000000;
  }
  device_->PowerOn();
  EnterAndUnlock();
  Expect({0xBB, 0x15}, {0xFB, 7, 0x1F});
}

// ---- several devices on one bus -------------------------------------------------------------

class V2BusTest : public testing::Test {
 protected:
  V2Device& Add(uint8_t nad, int position, uint32_t serial) {
    V2DeviceConfig config = MakeConfig();
    config.nad = nad;
    config.identification.serial = serial;
    config.config.reset();
    config.device_address = V2Record{.tag = 3, .bytes = {nad}};
    devices_.push_back(std::make_unique<V2Device>(config, [this] { return now_; }));
    devices_.back()->SetBusPosition(position);
    bus_.Attach(devices_.back().get());
    return *devices_.back();
  }

  void Frame(const LINTpFrame& frame) { bus_.MasterRequest(frame); }

  // The frames the host's auto-addressing sends: init, start, one assign per NAD, store, end.
  void AutoAddress(uint8_t first, uint8_t last, uint8_t sid = 0xB5, uint8_t method = 0x02) {
    auto snpd = [&](uint8_t step, uint8_t nad) { Frame({0x7F, 0x06, sid, 0xFF, 0x7F, step, method, nad}); };
    snpd(0x00, 0x00);
    snpd(0x01, 0x00);
    for (int nad = first; nad <= last; ++nad) snpd(0x02, static_cast<uint8_t>(nad));
    snpd(0x03, 0x00);
    snpd(0x04, 0x00);
  }

  std::optional<uint32_t> SerialAt(uint8_t nad) {
    Frame({nad, 0x06, 0xB2, 0x01, 0xFF, 0x7F, 0xFF, 0xFF});
    std::optional<V2DeviceBus::Answer> answer = bus_.SlaveResponseHeader();
    if (!answer || answer->answering != 1) return std::nullopt;
    const LINTpFrame& d = answer->response.data;
    return d[3] | (d[4] << 8) | (d[5] << 16) | (static_cast<uint32_t>(d[6]) << 24);
  }

  uint64_t now_ = 0;
  V2DeviceBus bus_;
  std::vector<std::unique_ptr<V2Device>> devices_;
};

TEST_F(V2BusTest, AutoAddressingByBusPosition) {
  // Three devices with the same NAD, given to the bus in an order other than their positions.
  V2Device& middle = Add(0x01, 2, 0xB);
  V2Device& near = Add(0x01, 1, 0xA);
  V2Device& far = Add(0x01, 3, 0xC);
  bus_.SendPdu(0x7F, {0xBB, 0x80});
  bus_.SendPdu(0x7F, Cat({0xBB, 0x82}, Key()));
  AutoAddress(0x10, 0x14);
  // The farthest unaddressed node sees no current behind it and takes each NAD in turn.
  EXPECT_EQ(far.Nad(), 0x10);
  EXPECT_EQ(middle.Nad(), 0x11);
  EXPECT_EQ(near.Nad(), 0x12);
  EXPECT_EQ(SerialAt(0x10), 0xCu);
  EXPECT_EQ(SerialAt(0x11), 0xBu);
  EXPECT_EQ(SerialAt(0x12), 0xAu);
  EXPECT_EQ(SerialAt(0x13), std::nullopt);
  // Stored: the NADs survive a power cycle.
  for (auto& device : devices_) device->PowerOn();
  EXPECT_EQ(far.Nad(), 0x10);
  EXPECT_EQ(near.Nad(), 0x12);
}

TEST_F(V2BusTest, AutoAddressingNeedsBootloaderKeyAndMatchingIds) {
  V2Device& near = Add(0x01, 1, 0xA);
  V2Device& far = Add(0x02, 2, 0xB);
  bus_.SendPdu(0x7F, {0xBB, 0x80});
  // Only the near device has the key: the far one does not take part, so the near one sees no
  // current and takes the first NAD.
  bus_.SendPdu(0x01, Cat({0xBB, 0x02}, Key()));
  ASSERT_TRUE(bus_.SlaveResponseHeader());
  AutoAddress(0x20, 0x21);
  EXPECT_EQ(near.Nad(), 0x20);
  EXPECT_EQ(far.Nad(), 0x02);
  // Another method id or service id: ignored.
  bus_.SendPdu(0x7F, Cat({0xBB, 0x82}, Key()));
  AutoAddress(0x30, 0x31, 0xB5, 0x03);
  AutoAddress(0x30, 0x31, 0xB6, 0x02);
  EXPECT_EQ(near.Nad(), 0x20);
  EXPECT_EQ(far.Nad(), 0x02);
}

TEST_F(V2BusTest, TwoAnswersCollideAsWiredAnd) {
  Add(0x05, 1, 0x0F0F0F0F);
  Add(0x05, 2, 0x33333333);
  Frame({0x05, 0x06, 0xB2, 0x01, 0xFF, 0x7F, 0xFF, 0xFF});
  std::optional<V2DeviceBus::Answer> answer = bus_.SlaveResponseHeader();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->answering, 2);
  EXPECT_EQ(answer->response.data, (LINTpFrame{0x05, 0x05, 0xF2, 0x03, 0x03, 0x03, 0x03, 0xFF}));
  EXPECT_TRUE(answer->response.bad_checksum);
  // Identical answers collide invisibly.
  Frame({0x05, 0x06, 0xB2, 0x00, 0xFF, 0x7F, 0xFF, 0xFF});
  answer = bus_.SlaveResponseHeader();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->answering, 2);
  EXPECT_FALSE(answer->response.bad_checksum);
}

TEST_F(V2BusTest, BroadcastReachesEveryDeviceAtTheBusRate) {
  V2Device& a = Add(0x01, 1, 1);
  V2Device& b = Add(0x02, 2, 2);
  V2Device& slow = Add(0x03, 3, 3);
  slow.MutableConfig().bit_rate = 9600;
  slow.PowerOn();
  EXPECT_EQ(bus_.SendPdu(0x7F, {0xBB, 0x80}), 2);
  EXPECT_TRUE(a.InBootloader());
  EXPECT_TRUE(b.InBootloader());
  EXPECT_FALSE(slow.InBootloader());
  // Nobody answers a broadcast.
  bus_.SendPdu(0x7F, {0xBB, 0x01});
  EXPECT_FALSE(bus_.SlaveResponseHeader());
  // A device answering at the wrong rate garbles the bus.
  b.InjectAnswerBitRate(9600);
  bus_.SendPdu(0x02, {0xBB, 0x01});
  std::optional<V2DeviceBus::Answer> answer = bus_.SlaveResponseHeader();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->garbled);
}

}  // namespace
