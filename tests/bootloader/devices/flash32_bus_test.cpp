// The 32-bit flash family's section and option operations against simulated devices made from the
// types' own descriptions, through the real V2 backend and TRB transport on the simulated bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "bootloader/core/progress_indicator.h"
#include "bootloader/protocol/backend_v2.h"
#include "foundation/integrity_check.h"
#include "tests/bootloader/devices/flash32_bus_fixture.h"

namespace {

using flash32_test::Bytes;
using flash32_test::Cat;
using flash32_test::Exchange;
using flash32_test::kBroadcastSetKey;
using flash32_test::kFlashPasswords;
using flash32_test::kInfoPasswords;
using flash32_test::kSetKey;
using flash32_test::kW49132APasswords;
using v2_bus_test::CheckValue;
using v2_bus_test::Counting;
using v2_bus_test::Report;

// Default NAD of the single device in most tests; the table-driven tests count their own NADs up
// from 0x10 instead.
constexpr uint8_t kNad = 0x21;

// When the answer header follows a request with a response wait: after the wait, and no sooner than
// the backend's 10 ms frame spacing; at once for no wait.
uint64_t Answered(uint64_t wait_us) { return wait_us == 0 ? 0 : std::max<uint64_t>(wait_us, 10000); }
// The next request after a no-response request: its wait, then the 10 ms spacing before the next
// request's first frame.
constexpr uint64_t kSpacing = 10000;

// Gives the shared fixture a test-suite name so that Flash32BroadcastTest can derive from it and
// add broadcast helpers.
class Flash32Test : public flash32_test::Flash32BusTest {};

// ---- Erase ------------------------------------------------------------------------------------

TEST_F(Flash32Test, EraseSendsKeyPasswordsOneEraseAndABlankCheckWithTheirWaits) {
  // W480.87A FLASH pages are 256 bytes for erasing: the erase request carries a byte length, and
  // 128 pages give 32768 = 0x8000, sent little-endian as 0x00, 0x80 after the 16-bit address
  // 0x0000.
  ZORDevice& device = Add("W480.87A", kNad);
  Enter();
  // The block is first filled with zeros so the later peek proves the erase really set it to 0xFF
  // and did not just leave blank memory alone.
  ASSERT_TRUE(Sim(kNad).PokeMemory(3, 0x100, Bytes(64, 0x00)));
  ASSERT_TRUE(SectionOf(device, "FLASH")->ErasePages(0, 128, nullptr));
  // Exchanges are taken before the next Sent() call so that the indices below line up with the
  // five requests in the order they were sent.
  const std::vector<Exchange> exchanges = Exchanges();
  // Order of the erase path: key, section passwords, erase, then a second key ahead of the blank
  // check over the same address and length.
  ASSERT_EQ(Sent(), (std::vector<Bytes>{kSetKey,
                                        kFlashPasswords,
                                        {0xBB, 0x23, 0x03, 0x00, 0x00, 0x00, 0x80},
                                        kSetKey,
                                        {0xBB, 0x21, 0x03, 0x00, 0x00, 0x00, 0x80}}));
  // The key's answer is awaited for 30 ms; the passwords' 1 ms is lifted to the 10 ms frame
  // spacing by Answered.
  EXPECT_TRUE(IsOneWait(*exchanges[0].header_wait, 30000));
  EXPECT_TRUE(IsOneWait(*exchanges[1].header_wait, Answered(1000)));
  // Erase wait grows with the page count: 20 ms per page, so 128 pages give 2.56 s in one wait.
  EXPECT_TRUE(IsOneWait(*exchanges[2].header_wait, 128 * 20000));
  // Index 4 is the blank check; index 3, the repeated key, is not checked here.
  EXPECT_TRUE(IsOneWait(*exchanges[4].header_wait, 10000));
  EXPECT_EQ(Sim(kNad).PeekMemory(3, 0x100, 64), Bytes(64, 0xFF));
  // A successful erase must leave no reports from any component.
  EXPECT_EQ(Reports(), std::vector<Report>{});

  // INFO: its own block, 8 pages of 20 ms; with the check switched off no second key and no check.
  bus_.ClearFrames();
  // Switching FLASHINFONoCheck drops both the second SET KEY and the blank check, so only three
  // requests go out.
  Set(device, "FLASHINFONoCheck", "true");
  ASSERT_TRUE(SectionOf(device, "INFO")->ErasePages(0, 8, nullptr));
  // INFO uses section id 0x04 and its own password block; 8 pages give length 8 × 256 = 2048 =
  // 0x0800.
  EXPECT_EQ(Sent(), (std::vector<Bytes>{kSetKey, kInfoPasswords, {0xBB, 0x23, 0x04, 0x00, 0x00, 0x00, 0x08}}));
  // 160000 us is 8 pages at 20 ms.
  EXPECT_TRUE(IsOneWait(*Exchanges()[2].header_wait, 160000));
}

// W491.32A uses 32-bit address and length fields, so each request is four bytes longer than the
// W480.87A form.
TEST_F(Flash32Test, W49132AErasesWith32BitFieldsItsOwnBlockAndAnEepromWithoutPasswords) {
  ZORDevice& device = Add("W491.32A", kNad);
  Enter();
  // 384 pages × 256 = 98304 = 0x00018000, sent little-endian as 0x00, 0x80, 0x01, 0x00 after the
  // four-byte address 0.
  ASSERT_TRUE(SectionOf(device, "FLASH")->ErasePages(0, 384, nullptr));
  EXPECT_EQ(Sent(), (std::vector<Bytes>{kSetKey,
                                        kW49132APasswords,
                                        {0xBB, 0x23, 0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x01, 0x00},
                                        kSetKey,
                                        {0xBB, 0x21, 0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x01, 0x00}}));
  // This type erases at 12 ms per page: 384 × 12000 us.
  EXPECT_TRUE(IsOneWait(*Exchanges()[2].header_wait, 384 * 12000));

  bus_.ClearFrames();
  // The EEPROM is filled with 0x5A so the 0x00 check below shows the erase wrote this section's
  // fill byte rather than 0xFF.
  ASSERT_TRUE(Sim(kNad).PokeMemory(1, 0, Bytes(256, 0x5A)));
  CZORProgressIndicator action(0.0);
  // A progress indicator is passed to check that the erase removes the child indicator it adds
  // once it finishes.
  ASSERT_TRUE(SectionOf(device, "EEPROM")->ErasePages(0, 64, &action));
  // EEPROM (section 0x01) sends no password block; 64 pages give a length of 0x0100, so its erase
  // pages are 4 bytes.
  EXPECT_EQ(
      Sent(),
      (std::vector<Bytes>{
          kSetKey, {0xBB, 0x23, 0x01, 0x00, 0x00, 0x00, 0x01}, kSetKey, {0xBB, 0x21, 0x01, 0x00, 0x00, 0x00, 0x01}}));
  // 64 pages × 12 ms = 768 ms, the same per-page rate as the type's FLASH.
  EXPECT_TRUE(IsOneWait(*Exchanges()[1].header_wait, 768000));
  EXPECT_EQ(Sim(kNad).PeekMemory(1, 0, 256), Bytes(256, 0x00)) << "the blank check expects the fill byte 0x00";
  EXPECT_EQ(action.GetChildCount(), 0u) << "the child indicator is gone";
}

TEST_F(Flash32Test, EraseFailuresEndFalseAtTheirStep) {
  ZORDevice& device = Add("W480.87A", kNad);
  Enter();
  // One section object is reused across the failing cases; a failure must leave it usable for the
  // next call.
  CZORInternalMemorySectionInfo* flash = SectionOf(device, "FLASH");

  // A blank check that the device answers wrongly fails the erase after a good erase request.
  {
    // The fault is set up while attached_ is locked, like every change to a simulator's state in
    // this file.
    auto lock = attached_.Lock();
    // Only the blank check (sub-function 0x21) is refused, so the erase request itself succeeds
    // and the failure must come from the check step.
    Sim(kNad).InjectNegativeResponse(0x22, 0x21);
  }
  EXPECT_FALSE(flash->ErasePages(4, 2, nullptr));
  // Pages 4 and 2 become address 4 × 256 = 0x0400 and length 512 = 0x0200, both little-endian.
  EXPECT_EQ(Sent().back(), (Bytes{0xBB, 0x21, 0x03, 0x00, 0x04, 0x00, 0x02}));
  EXPECT_EQ(ReportsOf("ZORBEV2"), (std::vector<Report>{{"ZORBEV2", 2, "Precondition incorrect."}}));

  // Zero pages: key and passwords go out, the erase request is refused, progress stays 0.
  bus_.ClearFrames();
  CZORProgressIndicator action(0.0);
  // Zero pages make a zero-byte length, which the backend refuses after the key and passwords are
  // sent but before any erase request.
  EXPECT_FALSE(flash->ErasePages(0, 0, &action));
  EXPECT_EQ(Sent(), (std::vector<Bytes>{kSetKey, kFlashPasswords}));
  EXPECT_EQ(ReportsOf("ZORBEV2"),
            (std::vector<Report>{{"ZORBEV2", 3, "Lenght of data to be erase memory to be aligned to 256 bytes."}}));
  // Progress stays at 0.0: the refusal comes before any progress step is taken.
  EXPECT_EQ(action.GetTotalProgress(), 0.0);

  // The FLAT views cannot be erased and nothing is sent.
  bus_.ClearFrames();
  // Both calls must fail locally, with no frame on the bus, which NoTraffic then confirms.
  EXPECT_FALSE(SectionOf(device, "FLAT_8BIT")->ErasePages(0, 1, nullptr));
  EXPECT_FALSE(SectionOf(device, "FLASH")->BulkErase(nullptr));
  EXPECT_TRUE(NoTraffic());
}

// ---- Key and passwords --------------------------------------------------------------------------

TEST_F(Flash32Test, MalformedKeyOrPasswordsFailEveryOperationBeforeAnyFrame) {
  ZORDevice& device = Add("W480.87A", kNad);
  Enter();
  const Bytes data(16, 0x11);
  Bytes buffer(16, 0);
  Bytes option(1, 0);
  // Collects the result of nine operations that all need a parsed key; the lambda is run again for
  // each bad key text so every operation sees the current setting.
  auto all = [&] {
    return std::vector<bool>{SectionOf(device, "FLASH")->ErasePages(0, 1, nullptr),
                             SectionOf(device, "FLASH")->WritePages(0, 4, data.data(), 16, nullptr),
                             SectionOf(device, "FLASH")->ReadPages(0, 4, buffer.data(), 16, nullptr),
                             SectionOf(device, "FLAT_32BIT")->WritePages(0, 4, data.data(), 16, nullptr),
                             ReadOption(device, "ACCESS_FLAGS", option),
                             WriteOption(device, "LOCK", {1}),
                             WriteOption(device, "SET_KEY", Bytes(8, 1)),
                             WriteOption(device, "CALL_PROC_16BIT", {0, 0x10}),
                             device.GetInternalDeviceInfo()->SetBaudrate(nullptr, 57636)};
  };
  // Bad forms in turn: empty, seven and nine numbers, an empty field, a leading dash, a bad hex
  // digit and a binary prefix.
  for (const char* key : {"", "1-2-3-4-5-6-7", "1-2-3-4-5-6-7-8-9", "1--2-3-4-5-6-7-8", "-1-2-3-4-5-6-7-8",
                          "1-2-3-4-5-6-7-0x8G", "0b1-2-3-4-5-6-7-8"}) {
    SCOPED_TRACE(key);
    Set(device, "Key", key);
    // Each of the nine operations must fail for each text, and no frame may reach the bus.
    for (const bool result : all()) EXPECT_FALSE(result);
    EXPECT_TRUE(NoTraffic());
  }
  // The key is restored to the default text so the next failures come only from the password
  // block.
  Set(device, "Key", kZORDefaultDeviceKeyText);
  // A password block that is not seven numbers fails what needs it, before any frame.
  Set(device, "FLASHPasswords", "1-2-3-4-5-6");
  EXPECT_FALSE(SectionOf(device, "FLASH")->ErasePages(0, 1, nullptr));
  EXPECT_FALSE(WriteOption(device, "LOCK", {1}));
  EXPECT_FALSE(WriteOption(device, "DEVICE_ADDRESS", {0x22}));
  EXPECT_TRUE(NoTraffic());
  // Such local parse failures leave no reports.
  EXPECT_EQ(Reports(), std::vector<Report>{});
  // The BOOTLOADER_INFO read needs no key.
  Set(device, "Key", "");
  Bytes info(28, 0);
  ASSERT_TRUE(ReadOption(device, "BOOTLOADER_INFO", info));
  EXPECT_EQ(Sent(), (std::vector<Bytes>{{0xBB, 0x01}}));
  // The simulator answers with the bytes produced by Counting(28).
  EXPECT_EQ(info, Counting(28));
}

TEST_F(Flash32Test, KeyTextsAcceptedAsTheDeviceReadsThem) {
  ZORDevice& device = Add("W480.87A", kNad);
  Enter();
  // Blanks, octal, decimal and a number above 255 (its low byte), a trailing "-".
  Set(device, "Key", " 0x5A - 074-150 - 0xE1-0x7B-0x2D-0x1C4-0x8F-");
  Bytes flags(1, 0);
  ASSERT_TRUE(ReadOption(device, "READ_EFFECTIVE_ACCESS_FLAGS", flags));
  // The sent key frame matches kSetKey exactly, so the parsed text gave the same eight bytes as
  // the default key.
  EXPECT_EQ(Sent(), (std::vector<Bytes>{kSetKey, {0xBB, 0x15}}));
  // 0x1B is the simulator's effective access flags for this type.
  EXPECT_EQ(flags, Bytes{0x1B});
}

TEST_F(Flash32Test, ARefusedKeyStopsEveryOperationAfterSetKey) {
  ZORDevice& device = Add("W480.87A", kNad);
  Enter();
  Set(device, "Key", "1-2-3-4-5-6-7-8");
  // SET KEY is sub-function 0x02 followed by the eight parsed key bytes, here 1 to 8.
  const Bytes wrong = {0xBB, 0x02, 1, 2, 3, 4, 5, 6, 7, 8};
  CZORProgressIndicator action(0.0);
  // The device refuses the non-default key, so the write stops right after SET KEY and sends
  // neither passwords nor data.
  EXPECT_FALSE(SectionOf(device, "INFO")->WritePages(0, 1, Bytes(4).data(), 4, &action));
  EXPECT_EQ(Sent(), std::vector<Bytes>{wrong});
  // The failed write removes its child indicator, so the parent's total progress goes back to its
  // starting 0.0.
  EXPECT_EQ(action.GetTotalProgress(), 0.0) << "the child is gone; the action's own progress is unchanged";
  EXPECT_EQ(ReportsOf("ZORBEV2"),
            (std::vector<Report>{{"ZORBEV2", 2, "Access denied (missmatching or not set key?)."}}));
  bus_.ClearFrames();
  // A speed change also starts with SET KEY and stops there; the transport stays at the fixture's
  // rate.
  EXPECT_FALSE(device.GetInternalDeviceInfo()->SetBaudrate(nullptr, 57636));
  EXPECT_EQ(Sent(), std::vector<Bytes>{wrong});
  EXPECT_EQ(transport_->GetBaudrate(), v2_bus_test::kRate);
}

// ---- Write, read, check -------------------------------------------------------------------------

struct ChunkCase {
  // One row of the chunked-write table: device type, section, first write page, byte count, the
  // password block expected (empty for none), the device's response wait in us, and whether
  // address and length fields are 32 bits wide.
  const char* type;
  const char* section;
  uint32_t first_page;
  uint32_t size;
  Bytes passwords;
  uint64_t response_wait;
  bool wide;
};

// Each row gets a fresh device at the next NAD, 0x11 to 0x14, and the expected frame list is
// rebuilt from the type's chunk size.
TEST_F(Flash32Test, WritesGoOutInTheTypesChunksWithTheirWaitsAndAreChecked) {
  const std::vector<ChunkCase> cases = {
      {"W480.87A", "FLASH", 0x100, 1024, kFlashPasswords, 8000, false},
      {"K306.25A", "INFO", 0, 2048, kInfoPasswords, 2000, false},
      {"W491.32A", "FLASH", 0x4000, 1024, kW49132APasswords, 8000, true},
      {"W480.88A", "FLAT_32BIT", 0x400, 4, {}, 8000, true},
  };
  uint8_t nad = 0x10;
  for (const ChunkCase& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.section);
    ZORDevice& device = Add(c.type, ++nad);
    Enter();
    const Bytes data = Counting(c.size, nad);
    // Write pages are 4 bytes for every row, so size / 4 pages cover exactly size bytes.
    ASSERT_TRUE(SectionOf(device, c.section)->WritePages(c.first_page, c.size / 4, data.data(), c.size, nullptr));
    const ZORMemorySectionDesc* section = device.GetDeviceInfo()->FindMemorySection(c.section);
    const uint32_t address = c.first_page * section->write_page_size;
    // Chunk sizes per type: K306.25A sends 128 data bytes per MEMORY WRITE, W491.32A 160, the rest
    // 512; 1024 bytes at 160 give six full chunks and one of 64.
    const uint32_t chunk = std::string(c.type) == "K306.25A" ? 128 : std::string(c.type) == "W491.32A" ? 160 : 512;
    std::vector<Bytes> expected = {kSetKey};
    if (!c.passwords.empty()) expected.push_back(c.passwords);
    // Encodes an address or length little-endian in 2 or 4 bytes, following the row's wide flag.
    auto field = [&](uint32_t value) {
      return c.wide ? Bytes{uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)}
                    : Bytes{uint8_t(value), uint8_t(value >> 8)};
    };
    const uint8_t id = static_cast<uint8_t>(section->section_id);
    // The last chunk takes whatever is left, so sizes that are not a multiple of the chunk still
    // end exactly at size.
    for (uint32_t offset = 0; offset < c.size; offset += chunk) {
      const uint32_t n = std::min(chunk, c.size - offset);
      expected.push_back(
          Cat(Cat({0xBB, 0x22, id}, field(address + offset)), Bytes(data.begin() + offset, data.begin() + offset + n)));
    }
    expected.push_back(kSetKey);
    // After the writes, a second SET KEY and one check over the whole written range, with the
    // start address and total length.
    expected.push_back(Cat(Cat({0xBB, 0x21, id}, field(address)), field(c.size)));
    const std::vector<Exchange> exchanges = Exchanges();
    ASSERT_EQ(Sent(), expected);
    // Every write is answered after the device wait, lifted to the 10 ms spacing; the check's
    // header comes after the plain 10 ms spacing.
    for (const Exchange& e : exchanges) {
      if (e.request[1] == 0x22) {
        EXPECT_TRUE(IsOneWait(*e.header_wait, Answered(c.response_wait)));
      } else if (e.request[1] == 0x21) {
        EXPECT_TRUE(IsOneWait(*e.header_wait, 10000));
      }
    }
    // The data must land at address = first_page × write_page_size in the section with the given
    // id.
    EXPECT_EQ(Sim(nad).PeekMemory(id, address, c.size), data);
    EXPECT_EQ(Reports(), std::vector<Report>{});
  }
  // The FLAT_32BIT write landed in FLASH at CPU address 0x1000: the flat views share the CPU space.
  EXPECT_EQ(Sim(0x14).PeekMemory(3, 0x1000, 4), Counting(4, 0x14));
}

TEST_F(Flash32Test, ACheckThatDiffersOrTheNoCheckAndPollingSwitches) {
  ZORDevice& device = Add("W480.87A", kNad);
  Enter();
  CZORInternalMemorySectionInfo* flash = SectionOf(device, "FLASH");
  // 32 bytes at 4 bytes a page are the eight pages written below.
  const Bytes data = Counting(32);
  // A device that computes another value than the host expects.
  {
    auto lock = attached_.Lock();
    // Section 3 is switched to another integrity algorithm so the device reports a value the host
    // does not expect.
    for (sim::V2MemorySection& section : Sim(kNad).MutableConfig().sections)
      if (section.id == 3) section.check_type = kIntegrityCheckRuvBIST16;
  }
  CZORProgressIndicator action(0.0);
  EXPECT_FALSE(flash->WritePages(0x100, 8, data.data(), 32, &action));
  // The check covers address 0x100 × 4 = 0x0400 and length 32 = 0x20; it is the last request sent.
  EXPECT_EQ(Sent().back(), (Bytes{0xBB, 0x21, 0x03, 0x00, 0x04, 0x20, 0x00}));
  EXPECT_EQ(Reports(), std::vector<Report>{}) << "a differing value is the action's failure, not a report";
  {
    // The algorithm is set back to CCITT CRC16 so the later writes in this test pass their checks.
    auto lock = attached_.Lock();
    for (sim::V2MemorySection& section : Sim(kNad).MutableConfig().sections)
      if (section.id == 3) section.check_type = kIntegrityCheckCCITTCRC16;
  }

  // No check: the write ends after the last MEMORY WRITE. Polling: the answer is asked 10 ms after.
  bus_.ClearFrames();
  // "1" and "true" are both accepted as switch values here.
  Set(device, "FLASHNoCheck", "1");
  Set(device, "FLASHCheckPolling", "true");
  ASSERT_TRUE(flash->WritePages(0x200, 8, data.data(), 32, nullptr));
  const std::vector<Exchange> exchanges = Exchanges();
  // Three exchanges: key, passwords and the single 32-byte write; with the check off no second key
  // or check follows.
  ASSERT_EQ(exchanges.size(), 3u);
  EXPECT_EQ(exchanges[2].request[1], 0x22);
  // With polling, the write's answer is asked for after 10 ms, not after the device's 8 ms
  // response wait.
  EXPECT_TRUE(IsOneWait(*exchanges[2].header_wait, 10000));

  // dataSize 0: key and passwords, no write, a check over length 0 against 0xFFFF.
  bus_.ClearFrames();
  Set(device, "FLASHNoCheck", "false");
  // A zero-byte write still succeeds: no MEMORY WRITE is sent, but the check goes out over address
  // 0 and length 0.
  ASSERT_TRUE(flash->WritePages(0, 0, data.data(), 0, nullptr));
  EXPECT_EQ(Sent(), (std::vector<Bytes>{kSetKey, kFlashPasswords, kSetKey, {0xBB, 0x21, 0x03, 0, 0, 0, 0}}));
}

TEST_F(Flash32Test, ReadsGoOutInChunksAndFillTheBuffer) {
  ZORDevice& device = Add("W491.32A", kNad);
  Enter();
  // 1100 bytes are not a multiple of the 160-byte chunk, so the last read is short.
  const Bytes content = Counting(1100, 7);
  // Page 0x80 of 4 bytes is address 0x200 in section 0x43, where the content is placed.
  ASSERT_TRUE(Sim(kNad).PokeMemory(0x43, 0x200, content));
  // The buffer starts as 0xEE so any byte the reads fail to fill would show up in the comparison.
  Bytes buffer(1100, 0xEE);
  CZORProgressIndicator action(0.0);
  ASSERT_TRUE(SectionOf(device, "FLASH")->ReadPages(0x80, 275, buffer.data(), 1100, &action));
  EXPECT_EQ(buffer, content);
  const std::vector<Bytes> sent = Sent();
  // One key and seven reads: six chunks of 160 bytes and one of 140; reads need no passwords.
  ASSERT_EQ(sent.size(), 1u + 7u);
  EXPECT_EQ(sent[0], kSetKey);
  // The first read asks for 160 = 0xA0 bytes at 0x200, both as 32-bit little-endian fields.
  EXPECT_EQ(sent[1], (Bytes{0xBB, 0x20, 0x43, 0x00, 0x02, 0x00, 0x00, 0xA0, 0x00, 0x00, 0x00}));
  // The seventh read starts at 0x200 + 960 = 0x5C0 and asks for the remaining 140 = 0x8C bytes.
  EXPECT_EQ(sent[7], (Bytes{0xBB, 0x20, 0x43, 0xC0, 0x05, 0x00, 0x00, 0x8C, 0x00, 0x00, 0x00})) << "960 + 140";
  // Read answers are asked for at once, with no response wait.
  for (size_t i = 1; i < sent.size(); ++i) EXPECT_TRUE(IsOneWait(*Exchanges()[i].header_wait, 0));

  // A buffer of 0 bytes: only the key; one smaller than a page: nothing.
  bus_.ClearFrames();
  // A zero-byte read sends only SET KEY and succeeds.
  ASSERT_TRUE(SectionOf(device, "INFO")->ReadPages(0, 0, buffer.data(), 0, nullptr));
  EXPECT_EQ(Sent(), std::vector<Bytes>{kSetKey});
  bus_.ClearFrames();
  // A 2-byte buffer is smaller than a 4-byte page, so the call fails before any frame.
  EXPECT_FALSE(SectionOf(device, "INFO")->ReadPage(0, buffer.data(), 2, nullptr));
  EXPECT_TRUE(NoTraffic());
}

TEST_F(Flash32Test, FlatRangesBeyond32BitsAreRefusedBeforeAnyFrame) {
  ZORDevice& device = Add("W480.87A", kNad);
  Enter();
  Bytes buffer(8, 0);
  // The whole FLAT_32BIT view is 2^32 bytes: its size does not fit the request's length field.
  EXPECT_FALSE(SectionOf(device, "FLAT_32BIT")->WritePages(0, 0x40000000, buffer.data(), 0, nullptr));
  // Page 0x3FFFFFFF starts at 0xFFFFFFFC; 8 bytes from there run past 2^32.
  EXPECT_FALSE(SectionOf(device, "FLAT_32BIT")->WritePages(0x3FFFFFFF, 1, buffer.data(), 8, nullptr));
  // FLAT_16BIT page 0x7FFFFFFF is address 0xFFFFFFFE, so 8 bytes overflow the space as well.
  EXPECT_FALSE(SectionOf(device, "FLAT_16BIT")->ReadPages(0x7FFFFFFF, 1, buffer.data(), 8, nullptr));
  EXPECT_TRUE(NoTraffic());
  // The top of the space is reachable.
  ASSERT_TRUE(SectionOf(device, "FLAT_8BIT")->WritePages(0xFFFFFFF8, 4, Counting(4).data(), 4, nullptr));
  Bytes last(4, 0);
  // Page 0x3FFFFFFE of 4 bytes is the same address 0xFFFFFFF8, read back through another flat
  // view.
  ASSERT_TRUE(SectionOf(device, "FLAT_32BIT")->ReadPages(0x3FFFFFFE, 1, last.data(), 4, nullptr));
  EXPECT_EQ(last, Counting(4));
}

// ---- Speed ------------------------------------------------------------------------------------

TEST_F(Flash32Test, SetBaudrateIsAnsweredAtTheOldRateAndLeavesTheBusAtTheDeviceValue) {
  ZORDevice& device = Add("K306.25A", kNad);
  Enter();
  ASSERT_TRUE(device.GetInternalDeviceInfo()->SetBaudrate(nullptr, 57636));
  // The rate follows a 0x00 byte as three little-endian bytes: 57636 = 0x00E124 is sent as 0x24,
  // 0xE1, 0x00.
  EXPECT_EQ(Sent(), (std::vector<Bytes>{kSetKey, {0xBB, 0x03, 0x00, 0x24, 0xE1, 0x00}}));
  EXPECT_EQ(transport_->GetBaudrate(), 57636u);
  // Transport and simulated device must both end at the new rate for later requests to be
  // answered.
  EXPECT_EQ(Sim(kNad).BitRate(), 57636u);
  // The answer came at the old rate.
  int old_rate_answers = 0;
  // Counts the slave response frames carried at 19200, the rate before the change.
  for (const sim::BusFrame& frame : bus_.Frames())
    old_rate_answers += frame.pid == sim::ProtectedId(kLINSlaveResponseId) && frame.bit_rate == 19200;
  // Both answers, to SET KEY and to the speed request, were read at 19200.
  EXPECT_EQ(old_rate_answers, 2);
  // The device serves at the new rate.
  bus_.ClearFrames();
  Bytes address(1, 0);
  ASSERT_TRUE(ReadOption(device, "DEVICE_ADDRESS", address));
  EXPECT_EQ(address, Bytes{kNad});
  // The later read is answered at the new rate.
  EXPECT_EQ(Exchanges().back().bit_rate, 57636u);
}

TEST_F(Flash32Test, SetCurrentSpeedOptionIsAnsweredAtTheNewRate) {
  ZORDevice& device = Add("W480.87A", kNad);
  {
    auto lock = attached_.Lock();
    // The simulator is told to answer the speed change at the new rate, which the backend must
    // follow to read the answer.
    Sim(kNad).MutableConfig().answer_speed_change_at_old_rate = false;
  }
  Enter();
  // The option's three bytes go out unchanged after the 0x03 sub-function.
  ASSERT_TRUE(WriteOption(device, "SET_CURRENT_SPEED", {0x00, 0x96, 0x00}));
  EXPECT_EQ(Sent(), (std::vector<Bytes>{kSetKey, {0xBB, 0x03, 0x00, 0x00, 0x96, 0x00}}));
  EXPECT_EQ(transport_->GetBaudrate(), 38400u);
  // The last frame on the bus, the answer, was carried at 38400.
  EXPECT_EQ(bus_.Frames().back().bit_rate, 38400u) << "the answer was read at the new rate";
}

TEST_F(Flash32Test, SetKeyAndSetMemPasswordsOptionsSendTheWrittenBytes) {
  ZORDevice& device = Add("W491.32A", kNad);
  Enter();
  // The SET_KEY option sends the written key as a SET KEY request, which is why kSetKey appears
  // twice.
  ASSERT_TRUE(WriteOption(device, "SET_KEY", v2_bus_test::Key()));
  ASSERT_TRUE(WriteOption(device, "SET_MEM_PASSWORDS", flash32_test::Block(kZORMemPasswordsW49132AFlash)));
  // SET_MEM_PASSWORDS sends the block without a SET KEY of its own.
  EXPECT_EQ(Sent(), (std::vector<Bytes>{kSetKey, kSetKey, kW49132APasswords}));
  // Writing the key option leaves the Key parameter at the default text.
  EXPECT_EQ(device.GetParameters()->GetValue("Key", ""), kZORDefaultDeviceKeyText);
  // A 7-byte value does not match the option's size and fails.
  EXPECT_FALSE(WriteOption(device, "SET_KEY", Bytes(7, 1))) << "size differs from the option's";
}

// ---- Configuration ------------------------------------------------------------------------------

struct FieldCase {
  // One configuration row: device type, option name, value written, field offset in the config
  // block, the bytes expected there afterwards, and the value read back.
  const char* type;
  const char* option;
  Bytes value;
  size_t offset;  // in the block
  Bytes stored;   // the block bytes from offset afterwards
  Bytes read_back;
};

// Each option write reads the whole config block, changes its field and writes the whole block
// back; bytes outside the field must stay as they were.
TEST_F(Flash32Test, ConfigurationFieldsAreWrittenByReadModifyWriteAndReadBack) {
  // Written values are masked to the field's bits and merged into the stored byte, e.g.
  // TIME_WINDOW 0x0B leaves 0xF3 in the block and reads back as 0x03.
  const std::vector<FieldCase> cases = {
      {"W480.87A", "TIME_WINDOW", {0x0B}, 1, {0xF3}, {0x03}},
      {"W480.87A", "EN_SOFT_RESET", {0x03}, 1, {0xFA}, {0x01}},
      {"W480.87A", "ACCESS_FLAGS", {0xFF}, 0, {0x1F}, {0x1F}},
      {"K306.25A", "ACCESS_FLAGS", {0xFF}, 0, {0x0F}, {0x0F}},
      {"W491.32A", "ACCESS_FLAGS", {0xFF}, 0, {0x1F}, {0x1F}},
      {"W480.88A", "LOCK", {0xFF}, 14, {0x01}, {0x01}},
      {"W480.87A", "SERIAL", {0x21, 0x43, 0x65, 0x87}, 2, {0x21, 0x43, 0x65, 0x87}, {0x21, 0x43, 0x65, 0x87}},
      {"K306.25A", "KEY", Counting(8), 6, Counting(8), Counting(8)},
      {"K306.25A", "NAD", {0x33}, 15, {0x33, 0xA1}, {0x33}},
      {"W491.32A", "SNPD_SELECTION_THRESHOLD", {0xCD, 0xAB}, 18, {0xCD, 0xAB}, {0xCD, 0xAB}},
  };
  uint8_t nad = 0x10;
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.option);
    ZORDevice& device = Add(c.type, ++nad);
    Enter();
    const std::string type = c.type;
    // The block is copied before the write so the expected block can be built by laying the stored
    // bytes over it at the offset.
    const Bytes before = Sim(nad).Config().config->bytes;
    ASSERT_TRUE(WriteOption(device, c.option, c.value));
    Bytes after = before;
    std::copy(c.stored.begin(), c.stored.end(), after.begin() + c.offset);
    EXPECT_EQ(Sim(nad).Config().config->bytes, after);
    // K306.25A writes its config record with tag 11, the other types with tag 9.
    const uint8_t tag = type == "K306.25A" ? 11 : 9;
    const Bytes passwords = type == "W491.32A" ? kW49132APasswords : kFlashPasswords;
    // Write path: key, passwords, read of the block (0x11), then the write (0x12) with the tag and
    // the whole changed block.
    EXPECT_EQ(Sent(), (std::vector<Bytes>{kSetKey, passwords, {0xBB, 0x11}, Cat({0xBB, 0x12, tag}, after)}));
    // The block write is answered after an 80 ms wait.
    EXPECT_TRUE(IsOneWait(*Exchanges()[3].header_wait, 80000));
    bus_.ClearFrames();
    Bytes value(c.read_back.size(), 0);
    ASSERT_TRUE(ReadOption(device, c.option, value));
    EXPECT_EQ(value, c.read_back);
    // A field read sends only key and block read; it needs no passwords.
    EXPECT_EQ(Sent(), (std::vector<Bytes>{kSetKey, {0xBB, 0x11}}));
    Bytes whole(after.size(), 0);
    ASSERT_TRUE(ReadOption(device, "CONFIG", whole));
    EXPECT_EQ(whole, after);
    // The CONFIG option can be read whole but not written.
    EXPECT_FALSE(WriteOption(device, "CONFIG", whole)) << "the block as a whole is read-only";
  }
}

TEST_F(Flash32Test, AWrongConfigRecordFailsWithoutSetConf) {
  ZORDevice& device = Add("W480.87A", kNad);
  Enter();
  {
    auto lock = attached_.Lock();
    // The block read answers a wrong record, so the write stops after 0x11 and never sends the
    // block write.
    Sim(kNad).InjectRecordFault(10, -2);  // the funclet family's 13-byte block
  }
  EXPECT_FALSE(WriteOption(device, "LOCK", {1}));
  EXPECT_EQ(Sent(), (std::vector<Bytes>{kSetKey, kFlashPasswords, {0xBB, 0x11}}));
  EXPECT_EQ(ReportsOf("ZORBEV2"), (std::vector<Report>{{"ZORBEV2", 2, "Reading conf has failed."}}));
  // A funclet answer with the wrong tag leaves the caller's buffer untouched.
  bus_.ClearFrames();
  {
    auto lock = attached_.Lock();
    // The next funclet info answer carries a wrong tag; this fault hits one read only, as the
    // retry below succeeds.
    Sim(kNad).InjectRecordFault(2);
  }
  Bytes buffer(9, 0xEE);
  EXPECT_FALSE(ReadOption(device, "GET_FUNCLET_BUFFER_INFO", buffer));
  // The failed read leaves the caller's buffer as it was.
  EXPECT_EQ(buffer, Bytes(9, 0xEE));
  EXPECT_EQ(ReportsOf("ZORBEV2"), (std::vector<Report>{{"ZORBEV2", 2, "Getting funclet buffer info has failed."}}));
  ASSERT_TRUE(ReadOption(device, "GET_FUNCLET_BUFFER_INFO", buffer));
  // The second read succeeds and fills the buffer with the simulator's funclet buffer info.
  EXPECT_EQ(buffer, (Bytes{0xC2, 0, 1, 0, 0, 0x40, 0, 0, 0}));
}

TEST_F(Flash32Test, RecordsReadWithTheTypesTagsAndLengths) {
  // W480.87A's STATIC_CONFIG is 88 bytes, W491.32A's 96; each type gets its own device.
  for (const auto& [type, size] : std::vector<std::pair<const char*, size_t>>{{"W480.87A", 88}, {"W491.32A", 96}}) {
    SCOPED_TRACE(type);
    // The record size doubles as the NAD, 0x58 and 0x60, so the two devices never share an
    // address.
    const uint8_t nad = static_cast<uint8_t>(size);
    ZORDevice& device = Add(type, nad);
    Enter();
    Bytes config(size, 0);
    ASSERT_TRUE(ReadOption(device, "STATIC_CONFIG", config));
    EXPECT_EQ(config, Counting(size, 0x30));
    EXPECT_EQ(Sent(), (std::vector<Bytes>{kSetKey, {0xBB, 0x10}}));
    // A buffer one byte short of the record fails the read.
    Bytes wrong(size - 1, 0);
    EXPECT_FALSE(ReadOption(device, "STATIC_CONFIG", wrong));
  }
}

TEST_F(Flash32Test, DeviceAddressIsWrittenWithPasswordsAndTakesEffectAtPowerOn) {
  ZORDevice& device = Add("W491.32A", kNad);
  Enter();
  ASSERT_TRUE(WriteOption(device, "DEVICE_ADDRESS", {0x35}));
  const std::vector<Exchange> exchanges = Exchanges();
  // DEVICE_ADDRESS sends passwords and then a 0x18 request with a 0x03 byte and the new NAD.
  EXPECT_EQ(Sent(), (std::vector<Bytes>{kSetKey, kW49132APasswords, {0xBB, 0x18, 0x03, 0x35}}));
  EXPECT_TRUE(IsOneWait(*exchanges[2].header_wait, Answered(1000)));
  // The device object keeps its NAD after the write.
  EXPECT_EQ(device.nad, kNad) << "the instance keeps its NAD";
  bus_.ClearFrames();
  Bytes address(1, 0);
  ASSERT_TRUE(ReadOption(device, "DEVICE_ADDRESS", address));
  EXPECT_EQ(address, Bytes{0x35});
  // Both exchanges went to the old NAD, yet the read returns 0x35: the new address is stored but
  // not used yet.
  EXPECT_EQ(Nads(), (std::vector<uint8_t>{kNad, kNad}));
}

// ---- Procedure calls --------------------------------------------------------------------------

TEST_F(Flash32Test, CallProcWaitsTheProcessTimeBeforeItAsks) {
  ZORDevice& device = Add("W480.87A", kNad);
  Enter();
  ASSERT_TRUE(WriteOption(device, "CALL_PROC_16BIT", {0x00, 0x10}));
  // CALL_PROC_16BIT sends 0xC1 and the two bytes as written; the simulator reads them as address
  // 0x1000.
  EXPECT_EQ(Sent(), (std::vector<Bytes>{kSetKey, {0xBB, 0x30, 0xC1, 0x00, 0x10}}));
  // The answer is asked for one second after the request, the default process time.
  EXPECT_TRUE(IsOneWait(*Exchanges()[1].header_wait, 1000000));
  EXPECT_EQ(Sim(kNad).GetCalls().procedure_calls, 1);
  EXPECT_EQ(Sim(kNad).GetCalls().procedure_address, 0x1000u);

  bus_.ClearFrames();
  // With the process time at 0 and the simulated procedure returning at once, only the frame
  // spacing remains before the answer.
  Set(device, "CallProcProcessTime", "0");
  Sim(kNad).MutableConfig().busy.call_proc_us = 0;  // a procedure that returns at once
  // CALL_PROC_32BIT sends 0xC2 and four little-endian address bytes: 0x78, 0x56, 0x34, 0x12 is
  // 0x12345678.
  ASSERT_TRUE(WriteOption(device, "CALL_PROC_32BIT", {0x78, 0x56, 0x34, 0x12}));
  EXPECT_EQ(Sent(), (std::vector<Bytes>{kSetKey, {0xBB, 0x30, 0xC2, 0x78, 0x56, 0x34, 0x12}}));
  EXPECT_TRUE(IsOneWait(*Exchanges()[1].header_wait, kSpacing)) << "no wait beyond the frame spacing";
  EXPECT_EQ(Sim(kNad).GetCalls().procedure_address, 0x12345678u);

  // Times outside 0 .. 2^31-1 are refused when assigned.
  for (const char* bad : {"-1", "2147483648", "0x80000000"})
    EXPECT_FALSE(device.GetParameters()->SetValue("CallProcProcessTime", bad)) << bad;
  // 2^31 − 1 is the largest process time that is accepted.
  EXPECT_TRUE(device.GetParameters()->SetValue("CallProcProcessTime", "2147483647"));
}

// ---- Broadcast --------------------------------------------------------------------------------

class Flash32BroadcastTest : public Flash32Test {
 protected:
  // Three devices at 0x10, 0x20 and 0x90 and the broadcast device at 0x7F.
  ZORDevice& PlaceDevices(const char* type) {
    // The same NAD is passed twice for each found device.
    for (const uint8_t nad : {0x10, 0x20, 0x90}) Add(type, nad, nad);
    // The found range 0x10 to 0x90 includes the broadcast NAD 0x7F, which the check walk must
    // skip.
    found_.first = 0x10;
    found_.last = 0x90;
    // The broadcast device is made from the type's "_BCAST" description and placed at
    // kZORBroadcastNAD.
    ZORDevice& broadcast = Record(FindDeviceInfo(std::string(type) + "_BCAST"), kZORBroadcastNAD);
    Enter();
    return broadcast;
  }
  // The NADs the checks asked, in order.
  std::vector<uint8_t> CheckedNads() {
    std::vector<uint8_t> nads;
    // Only check requests (0x21) are collected, in the order they were sent.
    for (const Exchange& e : Exchanges())
      if (e.request[1] == 0x21) nads.push_back(e.nad);
    return nads;
  }
};

TEST_F(Flash32BroadcastTest, EraseGoesOnceToTheBroadcastNadThenEachFoundDeviceIsChecked) {
  ZORDevice& broadcast = PlaceDevices("W480.87A");
  // The range is zeroed on each device so the peek below shows that each one took the broadcast
  // erase.
  for (const uint8_t nad : {0x10, 0x20, 0x90}) ASSERT_TRUE(Sim(nad).PokeMemory(3, 0x400, Bytes(512, 0)));
  ASSERT_TRUE(SectionOf(broadcast, "FLASH")->ErasePages(4, 2, nullptr));
  const std::vector<Exchange> exchanges = Exchanges();
  // Three broadcast requests, then a SET KEY and a check for each of the three found devices.
  ASSERT_EQ(exchanges.size(), 3u + 3u * 2u);
  EXPECT_EQ(exchanges[0].request, kBroadcastSetKey);
  // Broadcast requests use the dedicated codes plus 0x80: passwords 0x84 with a 0x02 byte, erase
  // 0xA3.
  EXPECT_EQ(exchanges[1].request, Cat({0xBB, 0x84, 0x02}, flash32_test::Block(kZORMemPasswordsFlash)));
  EXPECT_EQ(exchanges[2].request, (Bytes{0xBB, 0xA3, 0x03, 0x00, 0x04, 0x00, 0x02}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(exchanges[i].nad, kZORBroadcastNAD);
  // Broadcasts get no answer, so each wait is the time to the next request; minus the 10 ms
  // spacing they give 30 ms, 1 ms and 2 pages × 20 ms.
  EXPECT_TRUE(IsOneWait(*exchanges[0].next_wait - kSpacing, 30000));
  EXPECT_TRUE(IsOneWait(*exchanges[1].next_wait - kSpacing, 1000));
  EXPECT_TRUE(IsOneWait(*exchanges[2].next_wait - kSpacing, 40000));
  EXPECT_EQ(CheckedNads(), (std::vector<uint8_t>{0x10, 0x20, 0x90})) << "0x7F lies in the range and is skipped";
  for (const uint8_t nad : {0x10, 0x20, 0x90}) EXPECT_EQ(Sim(nad).PeekMemory(3, 0x400, 512), Bytes(512, 0xFF));
}

TEST_F(Flash32BroadcastTest, WriteInChunksToAllThenAWrongDeviceStopsTheCheck) {
  ZORDevice& broadcast = PlaceDevices("K306.25A");
  {
    auto lock = attached_.Lock();
    // 0x20 misses the broadcast SET KEY, so it ignores the data that follows and its check fails.
    Sim(0x20).InjectMissBroadcastFrame();  // misses the key, so it takes none of the data
  }
  const Bytes data = Counting(2048, 3);
  CZORProgressIndicator action(0.0);
  // 2048 bytes at K306.25A's 128 per chunk make 16 broadcast writes.
  EXPECT_FALSE(SectionOf(broadcast, "INFO")->WritePages(0, 512, data.data(), 2048, &action));
  std::vector<Bytes> writes;
  for (const Exchange& e : Exchanges()) {
    if (e.request[1] != 0xA2) continue;
    writes.push_back(e.request);
    EXPECT_EQ(e.nad, kZORBroadcastNAD);
    // One wait of 8 ms (not the dedicated 2 ms); the next chunk follows at its own 10 us spacing,
    // the check's SET KEY after the last at the usual 10 ms.
    EXPECT_TRUE(IsOneWait(*e.next_wait - (writes.size() == 16 ? kSpacing : 0), 8000)) << writes.size();
  }
  ASSERT_EQ(writes.size(), 16u);
  // The last chunk starts at 1920 = 0x0780 and holds the last 128 bytes.
  EXPECT_EQ(writes[15], Cat({0xBB, 0xA2, 0x04, 0x80, 0x07}, Bytes(data.begin() + 1920, data.end())));
  // The walk stops at the first failing device, so 0x90 is never checked.
  EXPECT_EQ(CheckedNads(), (std::vector<uint8_t>{0x10, 0x20})) << "0x90 is not asked after 0x20 failed";
  // 0x90 still took the data: only its check was skipped.
  EXPECT_EQ(Sim(0x90).PeekMemory(4, 0, 2048), data);

  // With the check switched off no found device is contacted.
  bus_.ClearFrames();
  // With the check off, every exchange goes to the broadcast NAD.
  Set(broadcast, "FLASHINFONoCheck", "true");
  ASSERT_TRUE(SectionOf(broadcast, "INFO")->WritePages(0, 512, data.data(), 2048, nullptr));
  EXPECT_EQ(CheckedNads(), std::vector<uint8_t>{});
  for (const Exchange& e : Exchanges()) EXPECT_EQ(e.nad, kZORBroadcastNAD);
}

TEST_F(Flash32BroadcastTest, FoundDevicesAreCheckedWithTheBroadcastKeyAndFlatSendsNoPasswords) {
  ZORDevice& broadcast = PlaceDevices("W480.88A");
  // A device's own key setting does not matter: the broadcast device's key is used.
  Set(*found_.devices.at(0x20), "Key", "1-2-3-4-5-6-7-8");
  const Bytes data = Counting(8);
  ASSERT_TRUE(SectionOf(broadcast, "FLAT_16BIT")->WritePages(0x800, 4, data.data(), 8, nullptr));
  const std::vector<Bytes> sent = Sent();
  ASSERT_EQ(sent.size(), 2u + 3u * 2u);
  EXPECT_EQ(sent[0], kBroadcastSetKey);
  // FLAT_16BIT page 0x800 of 2 bytes is CPU address 0x1000, sent as a 32-bit field with section
  // code 0xC1; no password block goes out first.
  EXPECT_EQ(sent[1], Cat({0xBB, 0xA2, 0xC1, 0x00, 0x10, 0x00, 0x00}, data));
  // The found devices are asked with the normal SET KEY, not the broadcast form.
  EXPECT_EQ(sent[2], kSetKey);
  EXPECT_EQ(CheckedNads(), (std::vector<uint8_t>{0x10, 0x20, 0x90}));
  // Reads are refused by every broadcast section; the broadcast passwords option answers nothing.
  Bytes buffer(4, 0);
  // Reads through a broadcast section fail.
  EXPECT_FALSE(SectionOf(broadcast, "FLASH")->ReadPages(0, 1, buffer.data(), 4, nullptr));
  bus_.ClearFrames();
  ASSERT_TRUE(WriteOption(broadcast, "SET_MEM_PASSWORDS", flash32_test::Block(kZORMemPasswordsInfo)));
  EXPECT_EQ(Sent(),
            (std::vector<Bytes>{kBroadcastSetKey, Cat({0xBB, 0x84, 0x02}, flash32_test::Block(kZORMemPasswordsInfo))}));
  // No response header is asked for: broadcast requests are never answered.
  EXPECT_EQ(Headers(), 0);
}

// Records the progress the action would show at every change.
class ProgressLog : public CZORProgressIndicator {
 public:
  // Starts at 0.0 like the plain indicator.
  ProgressLog() : CZORProgressIndicator(0.0) {}
  void ProgressChanged() override {
    // Logs a value only when it differs from the last one logged, so repeated notices of the same
    // progress appear once.
    if (values.empty() || values.back() != GetTotalProgress()) values.push_back(GetTotalProgress());
    // The base class still runs so the indicator keeps its normal behaviour.
    CZORProgressIndicator::ProgressChanged();
  }
  std::vector<double> values;
};

TEST_F(Flash32BroadcastTest, WriteProgressStepsByChunk) {
  ZORDevice& broadcast = PlaceDevices("W480.87A");
  const Bytes data = Counting(2048);
  ProgressLog action;
  ASSERT_TRUE(SectionOf(broadcast, "INFO")->WritePages(0, 512, data.data(), 2048, &action));
  // 2048 bytes at 512 per chunk make four steps of 0.25; the final 0.0 is the parent's total after
  // the write removes its child.
  EXPECT_EQ(action.values, (std::vector<double>{0.0, 0.25, 0.5, 0.75, 1.0, 0.0}))
      << "0 to 0.75 before the four chunks, 1 at the end, then the child leaves";
  std::vector<Bytes> writes;
  for (const Exchange& e : Exchanges())
    if (e.request[1] == 0xA2) writes.push_back(Bytes(e.request.begin(), e.request.begin() + 5));
  // The four chunk addresses are 0, 0x200, 0x400 and 0x600, little-endian.
  EXPECT_EQ(writes, (std::vector<Bytes>{{0xBB, 0xA2, 0x04, 0x00, 0x00},
                                        {0xBB, 0xA2, 0x04, 0x00, 0x02},
                                        {0xBB, 0xA2, 0x04, 0x00, 0x04},
                                        {0xBB, 0xA2, 0x04, 0x00, 0x06}}));
}

TEST_F(Flash32BroadcastTest, BroadcastSetBaudrateSwitchesWithoutAnswers) {
  ZORDevice& broadcast = PlaceDevices("W491.32A");
  // 115606 = 0x01C396, sent as 0x96, 0xC3, 0x01 after the 0x00 byte.
  ASSERT_TRUE(broadcast.GetInternalDeviceInfo()->SetBaudrate(nullptr, 115606));
  EXPECT_EQ(Sent(), (std::vector<Bytes>{kBroadcastSetKey, {0xBB, 0x83, 0x00, 0x96, 0xC3, 0x01}}));
  // Both requests go to 0x7F and no headers are asked for, yet every simulated device ends at the
  // new rate.
  EXPECT_EQ(Nads(), (std::vector<uint8_t>{0x7F, 0x7F}));
  EXPECT_EQ(Headers(), 0);
  EXPECT_EQ(transport_->GetBaudrate(), 115606u);
  for (const uint8_t nad : {0x10, 0x20, 0x90}) EXPECT_EQ(Sim(nad).BitRate(), 115606u);
}

TEST_F(Flash32BroadcastTest, OnlyTheBroadcastDeviceFoundChecksNobody) {
  ZORDevice& broadcast = PlaceDevices("W491.32A");
  // The found range holds only the broadcast NAD, which is skipped, so the write ends after the
  // broadcast without any check.
  found_.first = found_.last = kZORBroadcastNAD;
  ASSERT_TRUE(SectionOf(broadcast, "EEPROM")->WritePages(0, 1, Counting(4).data(), 4, nullptr));
  EXPECT_EQ(Sent(), (std::vector<Bytes>{kBroadcastSetKey, {0xBB, 0xA2, 0x01, 0x00, 0x00, 1, 2, 3, 4}}));
  // No device recorded at all: the walk ends at once, and a check with nobody to ask fails.
  found_.first = found_.last = 0xFFFF;
  bus_.ClearFrames();
  // An erase whose check finds nobody to ask fails.
  EXPECT_FALSE(SectionOf(broadcast, "EEPROM")->ErasePages(0, 1, nullptr));
  EXPECT_EQ(CheckedNads(), std::vector<uint8_t>{});
}

// ---- Faults -------------------------------------------------------------------------------------

// Every request of a FLASH write and of a configuration write, refused in turn: the operation fails
// with the refusal's text and sends nothing after the refused request.
TEST_F(Flash32Test, EveryRefusedStepFailsTheOperationThere) {
  ZORDevice& device = Add("W480.87A", kNad);
  Enter();
  const Bytes data = Counting(8);
  // A refusal to inject: the sub-function it hits, the negative response code, and the report text
  // expected for that code.
  struct Step {
    uint8_t sub_function;
    uint8_t code;
    const char* text;
  };
  // One entry per request of a FLASH write: key 0x02, passwords 0x04, write 0x22 and check 0x21.
  const std::vector<Step> write_steps = {{0x02, 0x33, "Access denied (missmatching or not set key?)."},
                                         {0x04, 0x31, "Parameter out of range."},
                                         {0x22, 0x70, "Parameter / allignment error."},
                                         {0x21, 0x12, "(Sub) Function not supported."}};
  for (size_t i = 0; i < write_steps.size(); ++i) {
    const Step& step = write_steps[i];
    SCOPED_TRACE(step.text);
    bus_.ClearFrames();
    {
      auto lock = attached_.Lock();
      // Each fault hits only the request with the given sub-function, so the steps before it go
      // through.
      Sim(kNad).InjectNegativeResponse(step.code, step.sub_function);
    }
    EXPECT_FALSE(SectionOf(device, "FLASH")->WritePages(0, 2, data.data(), 8, nullptr));
    const std::vector<Bytes> sent = Sent();
    ASSERT_FALSE(sent.empty());
    // The last request sent must be the refused one.
    EXPECT_EQ(sent.back()[1], step.sub_function) << "nothing after the refused request";
    EXPECT_EQ(ReportsOf("ZORBEV2"), (std::vector<Report>{{"ZORBEV2", 2, step.text}}));
  }
  // The same for a configuration write: key, passwords, block read 0x11 and block write 0x12; 0x55
  // has no text of its own and is reported as unknown.
  const std::vector<Step> config_steps = {{0x02, 0x13, "Message format error."},
                                          {0x04, 0x22, "Precondition incorrect."},
                                          {0x11, 0x14, "Response will be too long."},
                                          {0x12, 0x55, "Unknown error code received."}};
  for (const Step& step : config_steps) {
    SCOPED_TRACE(step.text);
    bus_.ClearFrames();
    {
      auto lock = attached_.Lock();
      Sim(kNad).InjectNegativeResponse(step.code, step.sub_function);
    }
    EXPECT_FALSE(WriteOption(device, "EN_SOFT_RESET", {1}));
    EXPECT_EQ(Sent().back()[1], step.sub_function);
    EXPECT_EQ(ReportsOf("ZORBEV2"), (std::vector<Report>{{"ZORBEV2", 2, step.text}}));
  }
}

// A device that stops answering fails every operation with a response; none succeeds or hangs.
TEST_F(Flash32Test, ASilentDeviceFailsEveryOperation) {
  ZORDevice& device = Add("W491.32A", kNad);
  Enter();
  {
    auto lock = attached_.Lock();
    // From here on the simulator answers nothing; all eight calls below must return false rather
    // than wait forever.
    Sim(kNad).SetSilent(true);
  }
  Bytes buffer(28, 0);
  Bytes one(1, 0);
  const std::vector<std::pair<const char*, std::function<bool()>>> calls = {
      {"erase", [&] { return SectionOf(device, "EEPROM")->ErasePages(0, 1, nullptr); }},
      {"write", [&] { return SectionOf(device, "INFO")->WritePages(0, 1, buffer.data(), 4, nullptr); }},
      {"read", [&] { return SectionOf(device, "FLASH")->ReadPages(0, 1, buffer.data(), 4, nullptr); }},
      {"bootloader info", [&] { return ReadOption(device, "BOOTLOADER_INFO", buffer); }},
      {"config read", [&] { return ReadOption(device, "LOCK", one); }},
      {"config write", [&] { return WriteOption(device, "LOCK", {1}); }},
      {"device address", [&] { return WriteOption(device, "DEVICE_ADDRESS", {0x22}); }},
      {"speed", [&] { return device.GetInternalDeviceInfo()->SetBaudrate(nullptr, 38460); }},
  };
  for (const auto& [name, call] : calls) EXPECT_FALSE(call()) << name;
  // The failed speed change leaves the transport at the fixture's rate.
  EXPECT_EQ(transport_->GetBaudrate(), v2_bus_test::kRate);
}

}  // namespace
