// The funclet family's operations against simulated devices made from the types' own descriptions,
// through the real V2 backend and TRB transport on the simulated bus (virtual time, exact waits).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bootloader/core/progress_indicator.h"
#include "bootloader/devices/funclet_family.h"
#include "sim/device_factory.h"
#include "sim/lin_bus.h"
#include "tests/bootloader/devices/flash32_bus_fixture.h"

namespace {

using flash32_test::Bytes;
using flash32_test::Cat;
using flash32_test::Exchange;
using flash32_test::kBroadcastSetKey;
using flash32_test::kFlashPasswords;
using flash32_test::kInfoPasswords;
using flash32_test::kSetKey;
using v2_bus_test::Counting;
using v2_bus_test::Report;

// Base NAD, used directly by the single-device tests; the looping tests derive distinct NADs from
// it or count up from their own base so each device on the bus answers to its own address.
constexpr uint8_t kNad = 0x21;
const char* const kTypes[] = {"W467.19A", "W467.19C", "467.19"};

// Turns a section's MEMORY WRITE wait into the wait the exchange shows: zero stays zero, and
// anything else is raised to at least 10 ms. For example, RAM's 1000 becomes 10000 and FLASH's
// 5000 becomes 10000, while EEPROM's 45000 is kept.
uint64_t Answered(uint64_t wait_us) { return wait_us == 0 ? 0 : std::max<uint64_t>(wait_us, 10000); }
// Gap subtracted from a broadcast request's next_wait so that only the device's own working time
// is left to compare.
constexpr uint64_t kSpacing = 10000;

// Low byte first, then the second byte; higher bits are dropped. For example, 0x0B00 gives {0x00,
// 0x0B} and 0x8000 gives {0x00, 0x80}.
Bytes Le16(uint32_t value) { return Bytes{uint8_t(value), uint8_t(value >> 8)}; }

// A simulated funclet device of a type from the simulator's factory, with a CONFIG block whose
// spare bits are set (bits 4-7 of byte 2, byte 3), so a write that loses them shows.
sim::V2DeviceConfig FuncletDevice(const std::string& type, uint8_t nad) {
  std::optional<sim::V2DeviceConfig> config = sim::MakeV2DeviceConfig(type, nad, 0x2000u + nad);
  // A type the factory does not know fails the expectation but still returns a default
  // configuration, so the loop can go on to the other types.
  EXPECT_TRUE(config.has_value()) << type;
  if (!config) return {};
  // NAD, access flags, time window 5 with soft reset (0xFD: bits 4-7 set), spare, SNPD thresholds,
  // serial, lock.
  config->config->bytes = {nad, 0x07, 0xFD, 0xEE, 0x11, 0x22, 0x33, 0x44, 0x78, 0x56, 0x34, 0x12, 0x00};
  return *config;
}

class FuncletTest : public flash32_test::Flash32BusTest {
 protected:
  // Registers the type, attaches a simulated device built from its description at the given bus
  // position, keeps a pointer to it in sims_ keyed by NAD, and returns the record through which
  // the tests drive the operations.
  ZORDevice& AddFunclet(const std::string& type, uint8_t nad, int position = 1) {
    CZORDeviceInfo* info = Type(type);
    sims_[nad] = &AddDevice(FuncletDevice(type, nad), position);
    return Record(info, nad);
  }
  // What the device answers to a record read.
  Bytes RecordOf(uint8_t nad, uint8_t sub_function) { return Sim(nad).Config().records.at(sub_function).bytes;
  }
};

// ---- Erase ------------------------------------------------------------------------------------

TEST_F(FuncletTest, EepromEraseChecksAgainstEachTypesFillByte) {
  for (const char* type : kTypes) {
    SCOPED_TRACE(type);
    // The W types add their last letter to kNad, which gives 0x21 + 'A' = 0x62 and 0x21 + 'C' =
    // 0x64; 467.19 keeps 0x21. Each iteration's device therefore has its own NAD on the shared
    // bus.
    const uint8_t nad = static_cast<uint8_t>(kNad + (type[0] == 'W' ? type[7] : 0));
    ZORDevice& device = AddFunclet(type, nad);
    Enter();
    // 467.19 erases its EEPROM to 0x00, and the W types erase it to 0xFF.
    const uint8_t fill = std::string(type) == "467.19" ? 0x00 : 0xFF;
    // Fills the EEPROM with 0x5A first, so that a skipped erase cannot pass as a fill byte.
    ASSERT_TRUE(Sim(nad).PokeMemory(1, 0, Bytes(128, 0x5A)));
    // 32 pages of 4 bytes appear as length 0x0080 = 128 in the erase and check requests.
    ASSERT_TRUE(SectionOf(device, "EEPROM")->ErasePages(0, 32, nullptr));
    EXPECT_EQ(Sent(), (std::vector<Bytes>{kSetKey,
                                          kFlashPasswords,
                                          {0xBB, 0x23, 0x01, 0x00, 0x00, 0x80, 0x00},
                                          kSetKey,
                                          {0xBB, 0x21, 0x01, 0x00, 0x00, 0x80, 0x00}}));
    const std::vector<Exchange> exchanges = Exchanges();
    // Exchange 2 is the erase, which waits 256 ms for the 32 pages; exchange 4 is the check, which
    // waits 10 ms.
    EXPECT_TRUE(IsOneWait(*exchanges[2].header_wait, 256000));
    EXPECT_TRUE(IsOneWait(*exchanges[4].header_wait, 10000));
    EXPECT_EQ(Sim(nad).PeekMemory(1, 0, 128), Bytes(128, fill));
    EXPECT_EQ(Reports(), std::vector<Report>{});
  }
}

// One CPU space: a fresh device's flat views show each section's own fill byte where it sits.
TEST_F(FuncletTest, TheFlatViewsShowEachSectionsFillWhereItSits) {
  for (const char* type : kTypes) {
    SCOPED_TRACE(type);
    // Only registration is needed here; the device is built directly and is not attached to the
    // bus.
    Type(type);  // registered
    const sim::V2Device device(FuncletDevice(type, kNad));
    const uint8_t fill = std::string(type) == "467.19" ? 0x00 : 0xFF;
    // Different CPU addresses in the flat views are read; the 128 bytes at 0x400 in view 0x80
    // carry the same type-specific fill as section 1 below.
    EXPECT_EQ(device.PeekMemory(0x80, 0x400, 128), Bytes(128, fill));
    // These spots read 0xFF on every type, whatever the EEPROM fill.
    EXPECT_EQ(device.PeekMemory(0x81, 0x3FE, 2), Bytes(2, 0xFF));
    EXPECT_EQ(device.PeekMemory(0x82, 0x480, 4), Bytes(4, 0xFF));
    EXPECT_EQ(device.PeekMemory(1, 0, 128), Bytes(128, fill));
  }
}

TEST_F(FuncletTest, FlashAndInfoEraseWithTheirBlocksAndWaits) {
  ZORDevice& device = AddFunclet("W467.19A", kNad);
  Enter();
  // 128 pages appear as length 0x8000 below, so a FLASH page here is 256 bytes.
  ASSERT_TRUE(SectionOf(device, "FLASH")->ErasePages(0, 128, nullptr));
  EXPECT_EQ(Sent(), (std::vector<Bytes>{kSetKey,
                                        kFlashPasswords,
                                        {0xBB, 0x23, 0x03, 0x00, 0x00, 0x00, 0x80},
                                        kSetKey,
                                        {0xBB, 0x21, 0x03, 0x00, 0x00, 0x00, 0x80}}));
  // 1408 ms equals 128 x 11 ms, just as INFO's 88 ms below equals 8 x 11 ms.
  EXPECT_TRUE(IsOneWait(*Exchanges()[2].header_wait, 1408000));

  bus_.ClearFrames();
  // With the check turned off, the INFO erase ends after the erase request, with no second key and
  // no check.
  Set(device, "FLASHINFONoCheck", "true");
  ASSERT_TRUE(SectionOf(device, "INFO")->ErasePages(0, 8, nullptr));
  EXPECT_EQ(Sent(), (std::vector<Bytes>{kSetKey, kInfoPasswords, {0xBB, 0x23, 0x04, 0x00, 0x00, 0x00, 0x08}}));
  EXPECT_TRUE(IsOneWait(*Exchanges()[2].header_wait, 88000));

  // RAM and the flat views cannot be erased; nothing can be bulk-erased.
  bus_.ClearFrames();
  // Each of these refusals is decided before anything is sent, so the bus stays silent.
  EXPECT_FALSE(SectionOf(device, "RAM")->ErasePages(0, 1, nullptr));
  EXPECT_FALSE(SectionOf(device, "FLAT_WORD")->ErasePages(0, 1, nullptr));
  EXPECT_FALSE(SectionOf(device, "EEPROM")->BulkErase(nullptr));
  EXPECT_TRUE(NoTraffic());
}

// ---- Write and read ---------------------------------------------------------------------------

struct WriteCase {
  const char* type;
  const char* section;
  // Counted in the section's write pages; multiplied by write_page_size, it gives the start
  // address.
  uint32_t first_page;
  uint32_t size;
  // Empty for the flat views, which send no password block.
  Bytes passwords;
  std::vector<uint64_t> waits;  // of each MEMORY WRITE
};

TEST_F(FuncletTest, WritesGoOutIn320ByteChunksWithEachSectionsWaitAndAreChecked) {
  // The wait counts follow from 320-byte chunks: 0x8000 / 320 = 102.4 gives 103, 0x800 / 320 gives
  // 7, 1280 / 320 gives 4, 2048 / 320 gives 7, and 640 / 320 gives 2. The EEPROM waits are (n / 4
  // + 1) x 15 ms: 8 bytes give 45 ms, 4 bytes give 30 ms, and 128 bytes give 33 x 15 = 495 ms.
  const std::vector<WriteCase> cases = {
      {"W467.19A", "EEPROM", 5, 8, kFlashPasswords, {45000}},
      {"467.19", "EEPROM", 0, 4, kFlashPasswords, {30000}},
      {"W467.19C", "EEPROM", 0, 128, kFlashPasswords, {495000}},
      {"W467.19A", "FLASH", 0, 0x8000, kFlashPasswords, std::vector<uint64_t>(103, 5000)},
      {"467.19", "INFO", 0, 0x800, kInfoPasswords, std::vector<uint64_t>(7, 5000)},
      {"W467.19A", "RAM", 0, 1280, kFlashPasswords, std::vector<uint64_t>(4, 1000)},
      {"W467.19C", "RAM", 0, 2048, kFlashPasswords, std::vector<uint64_t>(7, 1000)},
      {"W467.19A", "FLAT_BYTE", 0x0B00, 640, {}, std::vector<uint64_t>(2, 8000)},
  };
  // Incremented before use, so the cases get NADs 0x11 to 0x18; the last case, FLAT_BYTE on
  // W467.19A, gets 0x18, the NAD that the check after the loop reads.
  uint8_t nad = 0x10;
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.section);
    ZORDevice& device = AddFunclet(c.type, ++nad);
    Enter();
    const ZORMemorySectionDesc* section = device.GetDeviceInfo()->FindMemorySection(c.section);
    const uint32_t page = section->write_page_size;
    const Bytes data = Counting(c.size, nad);
    // The page count is size / write_page_size; each case's size is a whole number of pages.
    ASSERT_TRUE(SectionOf(device, c.section)->WritePages(c.first_page, c.size / page, data.data(), c.size, nullptr));
    const uint32_t address = c.first_page * page;
    const uint8_t id = static_cast<uint8_t>(section->section_id);
    std::vector<Bytes> expected = {kSetKey};
    if (!c.passwords.empty()) expected.push_back(c.passwords);
    // Every chunk is 320 bytes except the last, which takes the remainder. For example, FLASH's
    // 103rd chunk is 0x8000 - 102 x 320 = 128 bytes.
    for (uint32_t offset = 0; offset < c.size; offset += 320) {
      const uint32_t n = std::min<uint32_t>(320, c.size - offset);
      expected.push_back(Cat(Cat({0xBB, 0x22, id}, Le16(address + offset)),
                             Bytes(data.begin() + offset, data.begin() + offset + n)));
    }
    expected.push_back(kSetKey);
    // After the writes, a fresh key and one check cover the whole range: the start address and the
    // total length, each as two little-endian bytes.
    expected.push_back(Cat(Cat({0xBB, 0x21, id}, Le16(address)), Le16(c.size)));
    ASSERT_EQ(Sent(), expected);
    size_t write = 0;
    for (const Exchange& e : Exchanges()) {
      // Only MEMORY WRITE exchanges are matched against the waits, in the order they were sent.
      if (e.request[1] == 0x22) {
        EXPECT_TRUE(IsOneWait(*e.header_wait, Answered(c.waits.at(write++))));
      }
    }
    // Confirms that every listed wait was used, so a missing or extra write chunk fails the case.
    EXPECT_EQ(write, c.waits.size());
    EXPECT_EQ(Sim(nad).PeekMemory(id, address, c.size), data);
    EXPECT_EQ(Reports(), std::vector<Report>{});
  }
  // The FLAT_BYTE write at 0x0B00 landed in W467.19A's RAM: one CPU space.
  EXPECT_EQ(Sim(0x18).PeekMemory(0x90, 0, 640), Counting(640, 0x18));
}

TEST_F(FuncletTest, TheThreeTypesSendByteIdenticalRequestsForTheSameJob) {
  std::vector<std::vector<Bytes>> sent;
  uint8_t nad = 0x30;
  for (const char* type : kTypes) {
    ZORDevice& device = AddFunclet(type, ++nad);
    Enter();
    const Bytes data = Counting(640, 7);
    // 320 pages for 640 bytes means 2-byte RAM pages; the same page count and data go to each
    // type.
    ASSERT_TRUE(SectionOf(device, "RAM")->WritePages(0, 320, data.data(), 640, nullptr)) << type;
    sent.push_back(Sent());
  }
  // Although the types differ in RAM size and address, the RAM write requests come out byte for
  // byte the same.
  EXPECT_EQ(sent[0], sent[1]);
  EXPECT_EQ(sent[0], sent[2]);
}

TEST_F(FuncletTest, AWholeFlatViewIsWrittenAndCheckedInPiecesThatFitTheLengthField) {
  ZORDevice& device = AddFunclet("W467.19A", kNad);
  Enter();
  const Bytes data = Counting(0x10000, 1);
  // The whole 64 KiB byte view, at 0x10000 bytes in 320-byte chunks, needs 204.8 chunks, which
  // gives 205 writes.
  ASSERT_TRUE(SectionOf(device, "FLAT_BYTE")->WritePages(0, 0x10000, data.data(), 0x10000, nullptr));
  std::vector<Bytes> writes;
  std::vector<Bytes> tail;
  // Splits the MEMORY WRITEs from everything else (keys and checks), keeping their order.
  for (const Bytes& r : Sent()) (r[1] == 0x22 ? writes : tail).push_back(r);
  ASSERT_EQ(writes.size(), 205u);
  // The last write starts at 204 x 320 = 0xFF00 and carries the remaining 256 bytes.
  EXPECT_EQ(Bytes(writes.back().begin(), writes.back().begin() + 5), (Bytes{0xBB, 0x22, 0x80, 0x00, 0xFF}));
  EXPECT_EQ(writes.back().size(), 5u + 256u);
  // 0x10000 cannot be expressed in the two-byte length field, so the check is split into two
  // halves of 0x8000, at 0x0000 and at 0x8000.
  EXPECT_EQ(tail, (std::vector<Bytes>{kSetKey,
                                      kSetKey,
                                      {0xBB, 0x21, 0x80, 0x00, 0x00, 0x00, 0x80},
                                      {0xBB, 0x21, 0x80, 0x00, 0x80, 0x00, 0x80}}));
  EXPECT_EQ(Reports(), std::vector<Report>{});

  // A whole view read goes out in 205 requests, the last of 256 bytes at 0xFF00.
  bus_.ClearFrames();
  Bytes back(0x10000, 0);
  ASSERT_TRUE(SectionOf(device, "FLAT_BYTE")->ReadPages(0, 0x10000, back.data(), 0x10000, nullptr));
  const std::vector<Bytes> reads = Sent();
  // One key followed by 205 reads.
  ASSERT_EQ(reads.size(), 206u);
  // Each read request carries a section id, a two-byte address and a two-byte length; 0x0140 is
  // 320.
  EXPECT_EQ(reads[1], (Bytes{0xBB, 0x20, 0x80, 0x00, 0x00, 0x40, 0x01}));
  EXPECT_EQ(reads.back(), (Bytes{0xBB, 0x20, 0x80, 0x00, 0xFF, 0x00, 0x01}));
  EXPECT_EQ(back, data);
}

TEST_F(FuncletTest, ReadsOfEachSectionGoOutIn320ByteChunks) {
  ZORDevice& device = AddFunclet("W467.19A", kNad);
  Enter();
  // Puts a known pattern into RAM (id 0x90) so that the chunked read can be compared with it.
  ASSERT_TRUE(Sim(kNad).PokeMemory(0x90, 0, Counting(1280, 9)));
  Bytes ram(1280, 0);
  ASSERT_TRUE(SectionOf(device, "RAM")->ReadPages(0, 640, ram.data(), 1280, nullptr));
  const std::vector<Bytes> sent = Sent();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0], kSetKey);
  EXPECT_EQ(sent[1], (Bytes{0xBB, 0x20, 0x90, 0x00, 0x00, 0x40, 0x01}));
  // The fourth read is at 3 x 320 = 960 = 0x03C0.
  EXPECT_EQ(sent[4], (Bytes{0xBB, 0x20, 0x90, 0xC0, 0x03, 0x40, 0x01}));
  EXPECT_EQ(ram, Counting(1280, 9));

  bus_.ClearFrames();
  Bytes flash(0x8000, 0);
  // 8192 pages of 4 bytes make 0x8000 bytes, so one key plus 103 reads.
  ASSERT_TRUE(SectionOf(device, "FLASH")->ReadPages(0, 8192, flash.data(), 0x8000, nullptr));
  EXPECT_EQ(Sent().size(), 1u + 103u);
  // The last read is at 102 x 320 = 0x7F80 and asks for the remaining 0x0080 = 128 bytes.
  EXPECT_EQ(Sent().back(), (Bytes{0xBB, 0x20, 0x03, 0x80, 0x7F, 0x80, 0x00}));
  // A fresh device's FLASH reads as 0xFF.
  EXPECT_EQ(flash, Bytes(0x8000, 0xFF));
}

// The simulated EEPROM works 15 ms per page and 15 ms more from the end of the request's last frame:
// inside the whole (n / 4 + 1) x 15 ms wait after that frame, beyond one a frame's time shorter (as
// a device a frame's time slower shows). Polling asks every 10 ms plus a header's time-out, so it
// ends after fewer attempts on a device that is done early, and gives up after ceil(495 / 20) = 25
// attempts on one that does not answer in time.
TEST_F(FuncletTest, TheEepromWorksPerPageSoOnlyTheWholeWaitOrAnEarlyAnswerServesIt) {
  struct Case {
    const char* name;
    bool polling;
    uint64_t per_page_us;  // the device's work per 4-byte page
    uint64_t slower_us;    // on top of the factory's time
    bool ok;
    int attempts;  // headers after the MEMORY WRITE; 0: more than the early device's, below 25
  };
  // Break, delimiter, sync, identifier, eight data bytes and the checksum.
  const uint64_t frame_us = sim::BitTimeUs(sim::kV2FactoryBitRate, sim::kBreakBits + sim::kBreakDelimiterBits + 110);
  const Case cases[] = {
      {"the whole wait", false, 15000, 0, true, 1},
      {"a device 8 ms slower than the wait", false, 15000, 8000, false, 1},
      {"a device a request frame's time slower than the wait", false, 15000, frame_us, false, 1},
      {"polling a device that is done early", true, 2000, 0, true, 2},
      {"polling a device that takes its whole time", true, 15000, 0, true, 0},
      {"polling a device that takes far too long", true, 15000, 10000000, false, 25},
  };
  uint8_t nad = 0x50;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZORDevice& device = AddFunclet("W467.19A", ++nad);
    {
      // The simulated device's configuration is changed only while holding the attached_ lock.
      auto lock = attached_.Lock();
      sim::V2MemorySection& eeprom = Sim(nad).MutableConfig().sections.at(0);
      ASSERT_EQ(eeprom.name, "EEPROM");
      EXPECT_EQ(eeprom.write_busy_per_page_us, 15000u) << "the factory's EEPROM";
      // A per-page time other than the factory's 15 ms lets a device finish early; slower_us
      // pushes the finish past the host's wait.
      eeprom.write_busy_per_page_us = c.per_page_us;
      eeprom.busy->write_us += c.slower_us;
    }
    Enter();
    Set(device, "EEPROMCheckPolling", c.polling ? "true" : "false");
    // With the read-back check off, each case has exactly three exchanges: key, passwords and the
    // write.
    Set(device, "EEPROMNoCheck", "true");
    const Bytes data = Counting(128, 2);
    EXPECT_EQ(SectionOf(device, "EEPROM")->WritePages(0, 32, data.data(), 128, nullptr), c.ok);
    const std::vector<Exchange> exchanges = Exchanges();
    ASSERT_EQ(exchanges.size(), 3u);
    if (!c.polling) {
      // 495 ms is (128 / 4 + 1) x 15 ms for the 32 pages.
      EXPECT_TRUE(IsOneWait(*exchanges[2].header_wait, 495000));
    }
    // Headers before the write's own attempts are subtracted; the key and the passwords each take
    // one.
    const int attempts = Headers() - 2;  // after the key's and the passwords' answers
    if (c.attempts != 0) {
      EXPECT_EQ(attempts, c.attempts);
    } else {
      // More than the two attempts of the early device, and fewer than the give-up count.
      EXPECT_GT(attempts, 2);
      EXPECT_LT(attempts, 25);
    }
    // Even in the failing cases the memory holds the data, so a failure here only means the answer
    // came too late.
    EXPECT_EQ(Sim(nad).PeekMemory(1, 0, 128), data) << "the device took the data all the same";
  }
}

// ---- Options ----------------------------------------------------------------------------------

TEST_F(FuncletTest, ConfigurationFieldsAreReadModifyWrittenInTheFamilysBlock) {
  struct Case {
    const char* option;
    Bytes value;
    size_t offset;
    Bytes stored;
    Bytes read_back;
  };
  // Each value is written into the block at its offset; stored shows what lands in the block and
  // read_back shows what reads out. ACCESS_FLAGS 0xFF is stored as 0x7F. TIME_WINDOW 9 keeps only
  // its low three bits (9 & 7 = 1), so 0xFD becomes 0xF9. EN_SOFT_RESET 0 clears bit 3, so 0xFD
  // becomes 0xF5. LOCK 2 is stored as 0x00. In every case the spare bits 4 to 7 stay set.
  const std::vector<Case> cases = {
      {"ACCESS_FLAGS", {0xFF}, 1, {0x7F}, {0x7F}},
      {"TIME_WINDOW", {9}, 2, {0xF9}, {1}},
      {"EN_SOFT_RESET", {0}, 2, {0xF5}, {0}},
      {"SNPD_SELECTION_THRESHOLD", {0x34, 0x12}, 6, {0x34, 0x12}, {0x34, 0x12}},
      {"SERIAL", {1, 2, 3, 4}, 8, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {"LOCK", {2}, 12, {0x00}, {0x00}},
      {"NAD", {0x44}, 0, {0x44}, {0x44}},
  };
  // Cases use NADs 0x41 to 0x47; the NAD case comes last, so the last record's device answers at
  // 0x44 afterwards.
  uint8_t nad = 0x40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    ZORDevice& device = AddFunclet("467.19", ++nad);
    Enter();
    // Takes a copy before the write so that the expected block is the original with only the field
    // patched.
    Bytes block = Sim(nad).Config().config->bytes;
    ASSERT_TRUE(WriteOption(device, c.option, c.value));
    std::copy(c.stored.begin(), c.stored.end(), block.begin() + static_cast<long>(c.offset));
    // The write is a read of the whole block, then a write of the whole 13-byte block with the
    // field changed and all other bytes as read.
    EXPECT_EQ(Sent(), (std::vector<Bytes>{kSetKey, kFlashPasswords, {0xBB, 0x11}, Cat({0xBB, 0x12, 0x0A}, block)}));
    // Exchange 3 is the block write, which waits 80 ms.
    EXPECT_TRUE(IsOneWait(*Exchanges()[3].header_wait, 80000));
    EXPECT_EQ(Sim(nad).Config().config->bytes, block);
    Bytes back(c.value.size(), 0);
    ASSERT_TRUE(ReadOption(device, c.option, back));
    EXPECT_EQ(back, c.read_back);
  }
  // The whole block reads as 13 bytes, NAD first; it cannot be written.
  Bytes whole(13, 0);
  // records_.back() is the NAD case's device, so byte 0 is its new NAD 0x44.
  ASSERT_TRUE(ReadOption(*records_.back(), "CONFIG", whole));
  EXPECT_EQ(whole[0], 0x44);
  EXPECT_FALSE(WriteOption(*records_.back(), "CONFIG", whole));
}

TEST_F(FuncletTest, ForeignRecordsFailWithoutWritingAndLeaveBuffersUntouched) {
  ZORDevice& device = AddFunclet("W467.19C", kNad);
  Enter();
  {
    auto lock = attached_.Lock();
    Sim(kNad).InjectRecordFault(9, 2);  // a family-10 block
  }
  // The block read returns a foreign record, so the option write stops before sending any block.
  EXPECT_FALSE(WriteOption(device, "LOCK", {1}));
  EXPECT_EQ(Sent(), (std::vector<Bytes>{kSetKey, kFlashPasswords, {0xBB, 0x11}}));
  EXPECT_EQ(ReportsOf("ZORBEV2"), (std::vector<Report>{{"ZORBEV2", 2, "Reading conf has failed."}}));

  bus_.ClearFrames();
  {
    auto lock = attached_.Lock();
    Sim(kNad).InjectRecordFault(1, 4);  // the 11-byte funclet record of family 10
  }
  // The buffer is pre-filled with 0xEE so that any partial copy from a failed read would show.
  Bytes buffer(5, 0xEE);
  EXPECT_FALSE(ReadOption(device, "GET_FUNCLET_BUFFER_INFO", buffer));
  EXPECT_EQ(buffer, Bytes(5, 0xEE));
  EXPECT_EQ(ReportsOf("ZORBEV2"), (std::vector<Report>{{"ZORBEV2", 2, "Getting funclet buffer info has failed."}}));
  // The fault spoiled just the one answer; the next read gets the device's real record.
  ASSERT_TRUE(ReadOption(device, "GET_FUNCLET_BUFFER_INFO", buffer));
  EXPECT_EQ(buffer, RecordOf(kNad, 0x31));
  EXPECT_EQ(buffer, (Bytes{0x90, 0x00, 0x07, 0x00, 0x01})) << "256 bytes at the top of the RAM";

  // A family-10 static configuration (tag 14, 90 bytes in all) and a family-10 flags record (tag 7).
  Bytes info(78, 0xEE);
  {
    auto lock = attached_.Lock();
    Sim(kNad).InjectRecordFault(14, 10);
  }
  EXPECT_FALSE(ReadOption(device, "STATIC_CONFIG", info));
  EXPECT_EQ(info, Bytes(78, 0xEE));
  // Only the count of reports is checked for the STATIC_CONFIG failure, not the message text.
  EXPECT_EQ(ReportsOf("ZORBEV2").size(), 1u);
  {
    auto lock = attached_.Lock();
    Sim(kNad).InjectRecordFault(7);
  }
  Bytes flags(1, 0xEE);
  EXPECT_FALSE(ReadOption(device, "READ_EFFECTIVE_ACCESS_FLAGS", flags));
  EXPECT_EQ(ReportsOf("ZORBEV2"), (std::vector<Report>{{"ZORBEV2", 2, "Reading effective access flags has failed."}}));
  // Both reads succeed once the faults have been used up, and return the device's own records.
  ASSERT_TRUE(ReadOption(device, "STATIC_CONFIG", info));
  EXPECT_EQ(info, RecordOf(kNad, 0x10));
  ASSERT_TRUE(ReadOption(device, "READ_EFFECTIVE_ACCESS_FLAGS", flags));
  EXPECT_EQ(flags, RecordOf(kNad, 0x15));
}

TEST_F(FuncletTest, ProceduresAreCalledInTheFlatWordViewAndInTheRam) {
  ZORDevice& device = AddFunclet("W467.19A", kNad);
  Enter();
  // {0x00, 0x0B} is little-endian 0x0B00, the start of W467.19A's RAM. The call goes to section
  // 0x90 with no passwords and a default wait of 1 s.
  ASSERT_TRUE(WriteOption(device, "CALL_PROC_RAM_16BIT", {0x00, 0x0B}));
  EXPECT_EQ(Sent(), (std::vector<Bytes>{kSetKey, {0xBB, 0x30, 0x90, 0x00, 0x0B}}));
  EXPECT_TRUE(IsOneWait(*Exchanges()[1].header_wait, 1000000));
  EXPECT_EQ(Sim(kNad).GetCalls().procedure_memory_id, 0x90);
  EXPECT_EQ(Sim(kNad).GetCalls().procedure_address, 0x0B00u);

  bus_.ClearFrames();
  // This parameter replaces the 1 s call wait, here with 20 ms.
  Set(device, "CallProcProcessTime", "20000");
  ASSERT_TRUE(WriteOption(device, "CALL_PROC_FLAT_16BIT", {0x34, 0x12}));
  EXPECT_EQ(Sent(), (std::vector<Bytes>{kSetKey, {0xBB, 0x30, 0x81, 0x34, 0x12}}));
  EXPECT_TRUE(IsOneWait(*Exchanges()[1].header_wait, 20000));
  EXPECT_EQ(Sim(kNad).GetCalls().procedure_memory_id, 0x81);

  // Both a negative value and 2^31, one past the largest 32-bit signed value, are refused.
  for (const char* bad : {"-1", "2147483648"})
    EXPECT_FALSE(device.GetParameters()->SetValue("CallProcProcessTime", bad)) << bad;
  bus_.ClearFrames();
  // The address must be exactly two bytes; the option cannot be read either, and neither attempt
  // sends anything.
  EXPECT_FALSE(WriteOption(device, "CALL_PROC_RAM_16BIT", {0x00, 0x0B, 0x00})) << "wrong size";
  Bytes none(2, 0);
  EXPECT_FALSE(ReadOption(device, "CALL_PROC_RAM_16BIT", none));
  EXPECT_TRUE(NoTraffic());
}

TEST_F(FuncletTest, SpeedSwitchSendsTheDedicatedDeviceValue) {
  ZORDevice& device = AddFunclet("467.19", kNad);
  Enter();
  // The requested 57692 is already the dedicated map's value for 57600; it goes out as three
  // little-endian bytes, 0x00E15C.
  ASSERT_TRUE(device.GetInternalDeviceInfo()->SetBaudrate(nullptr, 57692));
  EXPECT_EQ(Sent(), (std::vector<Bytes>{kSetKey, {0xBB, 0x03, 0x00, 0x5C, 0xE1, 0x00}}));
  // The transport follows the switch to the new rate.
  EXPECT_EQ(transport_->GetBaudrate(), 57692u);
  bus_.ClearFrames();
  Bytes address(1, 0);
  // Answered from the NAD the device already has.
  ASSERT_TRUE(ReadOption(device, "DEVICE_ADDRESS", address));
  EXPECT_EQ(address, Bytes{kNad});
}

TEST_F(FuncletTest, MalformedKeyOrPasswordsAndSilenceFail) {
  ZORDevice& device = AddFunclet("W467.19A", kNad);
  Enter();
  const Bytes data(8, 0x11);
  // A malformed password string makes every password-using operation fail before any frame is
  // sent.
  Set(device, "FLASHPasswords", "1-2-3");
  EXPECT_FALSE(SectionOf(device, "RAM")->WritePages(0, 4, data.data(), 8, nullptr));
  EXPECT_FALSE(SectionOf(device, "EEPROM")->ErasePages(0, 1, nullptr));
  EXPECT_FALSE(WriteOption(device, "NAD", {0x22}));
  // With a malformed key, even the flat-view write, which sends no passwords, fails.
  Set(device, "Key", "0x01-0x02");
  EXPECT_FALSE(SectionOf(device, "FLAT_WORD")->WritePages(0, 4, data.data(), 8, nullptr));
  EXPECT_TRUE(NoTraffic());
  Bytes info(28, 0);
  // BOOTLOADER_INFO uses neither key nor passwords, so it still works.
  EXPECT_TRUE(ReadOption(device, "BOOTLOADER_INFO", info)) << "read without the key";
  EXPECT_EQ(info, RecordOf(kNad, 0x01));

  {
    auto lock = attached_.Lock();
    Sim(kNad).SetSilent(true);
  }
  // A device that never answers makes the same read fail.
  EXPECT_FALSE(ReadOption(device, "BOOTLOADER_INFO", info));
}

TEST_F(FuncletTest, ANegativeAnswerEndsTheOperationAtItsStep) {
  ZORDevice& device = AddFunclet("W467.19A", kNad);
  Enter();
  const Bytes data = Counting(8, 1);
  {
    auto lock = attached_.Lock();
    // The passwords request is answered negatively, so the operation stops at that step.
    Sim(kNad).InjectNegativeResponse(0x33, 0x04);
  }
  EXPECT_FALSE(SectionOf(device, "RAM")->WritePages(0, 4, data.data(), 8, nullptr));
  EXPECT_EQ(Sent(), (std::vector<Bytes>{kSetKey, kFlashPasswords})) << "no MEMORY WRITE after refused passwords";
  // RAM still reads 0xFF, so nothing was written.
  EXPECT_EQ(Sim(kNad).PeekMemory(0x90, 0, 8), Bytes(8, 0xFF));

  bus_.ClearFrames();
  {
    auto lock = attached_.Lock();
    Sim(kNad).InjectNegativeResponse(0x31, 0x30);
  }
  EXPECT_FALSE(WriteOption(device, "CALL_PROC_RAM_16BIT", {0x00, 0x0B}));
  // The key and the call are sent, but the refused call runs no procedure.
  EXPECT_EQ(Sent().size(), 2u);
  EXPECT_EQ(Sim(kNad).GetCalls().procedure_calls, 0);
}

// ---- Broadcast --------------------------------------------------------------------------------

class FuncletBroadcastTest : public FuncletTest {
 protected:
  ZORDevice& PlaceDevices(const char* type) {
    // Each NAD is also used as the device's bus position, and the last argument sets the order
    // 0x10, 0x20, 0x90.
    for (const uint8_t nad : {0x10, 0x20, 0x90}) AddFunclet(type, nad, nad);
    // Marks the NAD range that the broadcast record's per-device checks go through.
    found_.first = 0x10;
    found_.last = 0x90;
    // The broadcast variant of the type is addressed at the broadcast NAD.
    ZORDevice& broadcast = Record(FindDeviceInfo(std::string(type) + "_BCAST"), kZORBroadcastNAD);
    Enter();
    return broadcast;
  }
  // NADs of the check requests (0x21), in the order they were asked.
  std::vector<uint8_t> CheckedNads() {
    std::vector<uint8_t> nads;
    for (const Exchange& e : Exchanges())
      if (e.request[1] == 0x21) nads.push_back(e.nad);
    return nads;
  }
};

TEST_F(FuncletBroadcastTest, EepromEraseGoesOnceToAllThenEachDeviceIsCheckedForItsFill) {
  ZORDevice& broadcast = PlaceDevices("467.19");
  for (const uint8_t nad : {0x10, 0x20, 0x90}) ASSERT_TRUE(Sim(nad).PokeMemory(1, 0, Bytes(128, 0x77)));
  ASSERT_TRUE(SectionOf(broadcast, "EEPROM")->ErasePages(0, 32, nullptr));
  const std::vector<Exchange> exchanges = Exchanges();
  // Three broadcast requests, then two exchanges for each of the three devices.
  ASSERT_EQ(exchanges.size(), 3u + 3u * 2u);
  EXPECT_EQ(exchanges[0].request, kBroadcastSetKey);
  // The broadcast passwords request carries the FLASH password block after its own header.
  EXPECT_EQ(exchanges[1].request, Cat({0xBB, 0x84, 0x02}, flash32_test::Block(kZORMemPasswordsFlash)));
  // The broadcast erase is the dedicated 0x23 request with the top bit set, 0xA3; the body is the
  // same.
  EXPECT_EQ(exchanges[2].request, (Bytes{0xBB, 0xA3, 0x01, 0x00, 0x00, 0x80, 0x00}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(exchanges[i].nad, kZORBroadcastNAD);
  // With no answer to wait for, the erase time appears as the gap before the next frame, less
  // kSpacing: the same 256 ms as the dedicated erase.
  EXPECT_TRUE(IsOneWait(*exchanges[2].next_wait - kSpacing, 256000));
  // After the broadcast, each device in the found range is checked in NAD order.
  EXPECT_EQ(CheckedNads(), (std::vector<uint8_t>{0x10, 0x20, 0x90}));
  for (const uint8_t nad : {0x10, 0x20, 0x90}) EXPECT_EQ(Sim(nad).PeekMemory(1, 0, 128), Bytes(128, 0x00));
}

TEST_F(FuncletBroadcastTest, RamWriteFailsOnAMissedFrameAndEepromWriteWaitsPerPage) {
  ZORDevice& broadcast = PlaceDevices("W467.19A");
  {
    auto lock = attached_.Lock();
    Sim(0x20).InjectMissBroadcastFrame();  // misses the key, so it takes none of the data
  }
  const Bytes ram = Counting(1280, 5);
  // The devices get the write as four broadcast chunks of 320 bytes.
  EXPECT_FALSE(SectionOf(broadcast, "RAM")->WritePages(0, 640, ram.data(), 1280, nullptr));
  std::vector<Bytes> writes;
  for (const Exchange& e : Exchanges()) {
    if (e.request[1] != 0xA2) continue;
    writes.push_back(e.request);
    // The first three chunks are each followed by exactly the 1 ms RAM wait; only the fourth,
    // which is followed by a different request, also carries kSpacing.
    EXPECT_TRUE(IsOneWait(*e.next_wait - (writes.size() == 4 ? kSpacing : 0), 1000)) << writes.size();
  }
  EXPECT_EQ(writes.size(), 4u);
  EXPECT_EQ(Sent()[1], Cat({0xBB, 0x84, 0x02}, flash32_test::Block(kZORMemPasswordsFlash)));
  // The check stops at 0x20, the first device that fails it, so 0x90 is never asked.
  EXPECT_EQ(CheckedNads(), (std::vector<uint8_t>{0x10, 0x20})) << "the device that missed a frame ends the check";
  // 0x90 caught every frame, so its RAM holds the data even though the operation failed.
  EXPECT_EQ(Sim(0x90).PeekMemory(0x90, 0, 1280), ram) << "the devices took the data before the check";

  // RAMNoCheck: no device is asked.
  bus_.ClearFrames();
  // The broadcast write now ends after its last chunk, so no device is asked.
  Set(broadcast, "RAMNoCheck", "true");
  ASSERT_TRUE(SectionOf(broadcast, "RAM")->WritePages(0, 640, ram.data(), 1280, nullptr));
  EXPECT_EQ(CheckedNads(), std::vector<uint8_t>{});

  // Two EEPROM pages from page 3: one write of 8 bytes at 0x0C, (8 / 4 + 1) x 15 ms.
  bus_.ClearFrames();
  const Bytes eight = Counting(8, 4);
  ASSERT_TRUE(SectionOf(broadcast, "EEPROM")->WritePages(3, 2, eight.data(), 8, nullptr));
  const std::vector<Exchange> exchanges = Exchanges();
  // Page 3 of 4-byte pages gives address 0x000C.
  EXPECT_EQ(exchanges[2].request, Cat({0xBB, 0xA2, 0x01, 0x0C, 0x00}, eight));
  EXPECT_TRUE(IsOneWait(*exchanges[2].next_wait - kSpacing, 45000));
  for (const uint8_t nad : {0x10, 0x20, 0x90}) EXPECT_EQ(Sim(nad).PeekMemory(1, 12, 8), eight);
}

TEST_F(FuncletBroadcastTest, FlatWritesSendNoPasswordsAndTheBroadcastSetLacksPolling) {
  ZORDevice& broadcast = PlaceDevices("W467.19C");
  const Bytes data = Counting(4, 6);
  // Page 0x400 of 2-byte pages appears below as address 0x0800.
  ASSERT_TRUE(SectionOf(broadcast, "FLAT_WORD")->WritePages(0x400, 2, data.data(), 4, nullptr));
  const std::vector<Bytes> sent = Sent();
  EXPECT_EQ(sent[0], kBroadcastSetKey);
  // The flat view sends the write right after the key, with no password request.
  EXPECT_EQ(sent[1], Cat({0xBB, 0xA2, 0x81, 0x00, 0x08}, data));
  EXPECT_TRUE(IsOneWait(*Exchanges()[1].next_wait - kSpacing, 8000));
  // The broadcast set has none of these parameters, so setting them fails.
  for (const char* name : {"EEPROMCheckPolling", "RAMCheckPolling", "CallProcProcessTime"})
    EXPECT_FALSE(broadcast.GetParameters()->SetValue(name, "true")) << name;
  Bytes none(4, 0);
  // Broadcast sections cannot be read, and RAM cannot be erased in any set.
  EXPECT_FALSE(SectionOf(broadcast, "FLAT_WORD")->ReadPages(0, 2, none.data(), 4, nullptr));
  EXPECT_FALSE(SectionOf(broadcast, "RAM")->ErasePages(0, 1, nullptr));
}

}  // namespace
