// The first-generation device types end to end: each type's behaviour objects, bound to a device
// made from the registered description, drive the real V1 / V1.1 backend through the real TRB
// transport against simulated devices built from the same description (sections, areas,
// commands) plus a small device-side table of configuration items.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bootloader/core/device_constants.h"
#include "bootloader/core/device_info.h"
#include "bootloader/core/device_registry.h"
#include "bootloader/core/parameter_set.h"
#include "bootloader/core/zor_device.h"
#include "bootloader/devices/gen1_family.h"
#include "bootloader/devices/registry.h"
#include "foundation/console.h"
#include "platform/clock.h"
#include "sim/device_factory.h"
#include "tests/bootloader/protocol/v1_bus_fixture.h"

namespace {

using v1_bus_test::Bytes;
using v1_bus_test::Report;
using v1_bus_test::Seen;

// Drives each first-generation device type end to end through the bus fixture. Place puts a
// simulated device built from the registered description on the bus, Host makes a host record
// wired to the fixture's V1 and V1.1 backends, and EnterFor runs the entry sequence the type's
// backend fact calls for. Section and option calls are then checked against the recorded frames
// (Traffic, Data), their start times, the simulated memory and the reports. Table-driven tests
// call Reset between cases so one case's devices, host records and recorded traffic never reach
// the next. Broadcast tests fill FoundTable's static NAD list, which the fixture constructor
// empties for every test. The last test compares a text summary of every registered generation-one
// description with a golden listing.
constexpr uint8_t kNad = 0x10;
constexpr uint8_t kG1 = kZORGuardG1;
constexpr uint8_t kG2 = kZORGuardG2;
constexpr uint8_t kG3 = kZORGuardG3;
constexpr uint8_t kG4 = kZORGuardG4;

// Bus time of a frame carrying the given number of bytes, as sim::BitTimeUs counts it at 19200
// baud: 14 bit times plus 10 per byte. A 70-byte block is therefore 14 + 700 = 714 bit times. The
// timing checks below add the device-side waits on top of this, so a change of baud rate in the
// simulator would shift every bound.
uint64_t FrameUs(size_t bytes) { return sim::BitTimeUs(19200, 14 + 10 * bytes); }

// Deterministic, non-constant data, so shifted, truncated or misplaced bytes show up in
// comparisons. Byte i is seed + 13*i + i/8, truncated to 8 bits; for example seed 7 at i = 9 gives
// 7 + 117 + 1 = 125. Different seeds per section keep one section's data from matching another's
// by accident.
Bytes Pattern(size_t size, uint8_t seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 3));
  return bytes;
}

// Reaches the type's generation-one facts through its internal device info. The dynamic_cast is to
// a reference, so a type whose internal info is not a ZORGen1FactsHolder throws std::bad_cast and
// fails the test instead of reading unrelated memory.
const ZORGen1TypeFacts& FactsOf(const CZORDeviceInfo& info) {
  return dynamic_cast<const ZORGen1FactsHolder&>(*info.GetInternalDeviceInfo()).GetGen1Facts();
}

// Linear search of the type's section facts for the matching section_id, returning null when no
// row has it. Callers that dereference the result do so only on the V1.1 path, where they need the
// row's bus_address.
const ZORGen1SectionFacts* RowOf(const CZORDeviceInfo& info, uint32_t id) {
  for (const ZORGen1SectionFacts& row : FactsOf(info).sections)
    if (row.section_id == id) return &row;
  return nullptr;
}

// The found devices the broadcast operations see, as the interface would hand them over.
class FoundTable : public CZORFoundDevices {
 public:
  // Function-local static shared by every FoundTable and every test in the process. The fixture
  // constructor clears it and broadcast tests assign it, so its contents hold only until the next
  // fixture is built; a test that forgets to set it sees an empty list.
  static std::vector<uint16_t>& Nads() {
    static std::vector<uint16_t> nads;
    return nads;
  }
  // Any record stands for a registered device; the operations only ask whether there is one.
  explicit FoundTable(ZORDevice* stand_in) : stand_in_(stand_in) {}
  // Returns the one record held in stand_in_ for any NAD in the shared list and null for any other
  // NAD, so the broadcast operations learn whether a node was found but never get a per-node
  // record.
  ZORDevice* GetDevice(uint16_t nad) const override {
    const std::vector<uint16_t>& all = Nads();
    return std::find(all.begin(), all.end(), nad) != all.end() ? stand_in_ : nullptr;
  }
  // Lowest listed NAD, or 0xFFFF for an empty list; with {3, 5, 9} this yields 3 regardless of the
  // order the list was assigned in.
  uint16_t GetFirstFoundNad() const override {
    return Nads().empty() ? 0xFFFF : *std::min_element(Nads().begin(), Nads().end());
  }
  // Highest listed NAD, or 0xFFFF for an empty list; with {0x10, 0x7F, 0x90} this yields 0x90.
  uint16_t GetLastFoundNad() const override {
    return Nads().empty() ? 0xFFFF : *std::max_element(Nads().begin(), Nads().end());
  }

 private:
  // Not owned. The fixture declares its record before found_, so the record is constructed earlier
  // and destroyed later than the table that points at it.
  ZORDevice* stand_in_;
};

// Adds type-aware helpers over the bus fixture: registration of the built-in types, placing
// simulated devices, host records bound to the fixture's backends, and lookup of sections and
// options by name.
class Gen1FamilyTest : public v1_bus_test::V1BusTest {
 protected:
  // Registers the built-in types before each test, since Info and every registry lookup depend on
  // them, and empties the shared found-NAD list so broadcast state from an earlier test is never
  // seen.
  Gen1FamilyTest() {
    ZORRegisterBuiltInDeviceTypes();
    FoundTable::Nads().clear();
  }

  // Looks the type up in the registry by name; when it is missing, the expectation records the
  // type name in the failure message.
  static CZORDeviceInfo& Info(const std::string& type) {
    CZORDeviceInfo* info = FindDeviceInfo(type);
    EXPECT_NE(info, nullptr) << type;
    return *info;
  }

  // A device of the type on the bus and its host-side record bound to the backends.
  // Types that resynchronise before every action run their device in strict numbering.
  sim::V1Device& Place(const std::string& type, uint8_t nad = kNad) {
    // The simulated device is built from the same registered description, under the given NAD and
    // with serial 0x12345678. Host records use the same serial value, and the 474.50 option test
    // reads it back least significant byte first.
    sim::V1Device& device = AddDevice(*sim::MakeV1DeviceConfig(type, nad, 0x12345678));
    device.SetStrictNumbering(FactsOf(Info(type)).resync_before_actions);
    return device;
  }
  // Each call appends a new record owned by hosts_, so earlier references stay valid until Reset
  // clears the vector. Both backends, the NAD and the shared found-device table are attached; the
  // other constructor arguments are fixed values for every test.
  ZORDevice& Host(const std::string& type, uint16_t nad = kNad) {
    hosts_.push_back(std::make_unique<ZORDevice>(&Info(type), 0x1B64, 0x0123, 0x45, 0x12345678));
    ZORDevice& device = *hosts_.back();
    // Both backends are attached whatever the type's backend fact says; EnterFor is what matches
    // the entry sequence to that fact.
    device.backend_v1 = v1_.get();
    device.backendV1_1 = v11_.get();
    device.nad = nad;
    device.found_devices = &found_;
    return device;
  }
  // Takes every device off the bus and forgets the host records, for the next case of a table.
  void Reset() {
    // Each device is detached through its raw pointer before devices_ is cleared and the devices
    // are destroyed. Clear then drops the recorded traffic and reports, so each table case starts
    // from an empty log and its checks count only its own frames.
    for (const std::unique_ptr<sim::V1Device>& device : devices_) attached_.Detach(device.get());
    devices_.clear();
    hosts_.clear();
    Clear();
  }
  // The entry sequence follows the type's backend fact: EnterV1_1 for types whose fact is
  // ZOR_BACKEND_V1_1, Enter(1) for every other type. Calling the wrong one would leave the
  // simulated device outside the mode the backend expects.
  void EnterFor(const std::string& type) {
    if (FactsOf(Info(type)).backend == ZOR_BACKEND_V1_1) {
      EnterV1_1();
    } else {
      Enter(1);
    }
  }
  // Resolves the section by name in the description, then fetches the device's live section object
  // by that id. Both the name and the id must exist, since the results are dereferenced without a
  // further check.
  static CZORInternalMemorySectionInfo& Section(ZORDevice& device, const std::string& name) {
    const ZORMemorySectionDesc* desc = device.GetDeviceInfo()->FindMemorySection(name);
    EXPECT_NE(desc, nullptr) << name;
    return *device.GetMemorySectionInfo(desc->section_id);
  }
  // Same lookup for configuration options: name to description, description's option_id to the
  // device's live option object.
  static CZORInternalConfigOptionInfo& Option(ZORDevice& device, const std::string& name) {
    const ZORConfigOptionDesc* desc = device.GetDeviceInfo()->FindConfigOption(name);
    EXPECT_NE(desc, nullptr) << name;
    return *device.GetConfigOptionInfo(desc->option_id);
  }

  // A record with no description and all-zero identifiers, handed out by the found table for every
  // listed NAD.
  ZORDevice stand_in_{nullptr, 0, 0, 0, 0};
  // Points at the record declared just above, so it is built after and destroyed before that
  // record.
  FoundTable found_{&stand_in_};
  // Owns the host records; unique_ptr keeps each record at a fixed address while the vector grows,
  // so references returned by Host remain usable for the whole test or table case.
  std::vector<std::unique_ptr<ZORDevice>> hosts_;
};

// ---- Every section of every dedicated type: erase, program, read back --------------------------

TEST_F(Gen1FamilyTest, EverySectionOfEveryTypeWritesWhatReadsBackAndErasesToItsFill) {
  // Every dedicated generation-one type is covered. Reset runs first for each, so the previous
  // type's devices, host records and traffic are gone before the next type is placed.
  for (const char* type : {"278.41", "278.42", "474.80", "480.61", "480.75", "859.14", "467.02", "474.50", "480.63",
                           "475.28"}) {
    SCOPED_TRACE(type);
    Reset();
    const CZORDeviceInfo& info = Info(type);
    sim::V1Device& sim_device = Place(type);
    ZORDevice& device = Host(type);
    EnterFor(type);
    for (const ZORMemorySectionDesc* s : info.GetMemorySections()) {
      SCOPED_TRACE(s->name);
      // Index of the simulated memory backing this section by name, used for Poke and Peek; the
      // host side addresses the same section by section_id.
      const size_t memory = sim::V1MemoryIndex(type, s->name);
      CZORInternalMemorySectionInfo& section = *device.GetMemorySectionInfo(s->section_id);
      ASSERT_TRUE(device.GetInternalDeviceInfo()->Sync(nullptr));
      // A range of two write pages from page 1 (the SFR windows: up to 62 bytes in one write).
      const uint32_t unit = s->writable ? s->write_page_size : s->read_page_size;
      const uint32_t unit_count = s->writable ? s->write_page_count : s->read_page_count;
      // Byte-wise sections take up to 40 units from unit 1, at most one fewer than the unit count
      // so the range stays inside the section; paged sections take two pages. For example 480.61
      // EEPROM (128x1) gives 40 bytes at offset 1, 480.63 SSFR2 (28x1) gives 27 bytes, 480.75 ROM
      // reads 8192x1 and gives 40, and 467.02 FLASH (64x512) gives 1024 bytes at offset 512.
      const uint32_t pages = unit == 1 ? std::min<uint32_t>(unit_count - 1, 40) : 2;
      const uint32_t first = 1;
      const uint32_t offset = first * unit;
      // The seed depends on the section id so each section gets distinct data, for example id 2
      // gives seed 69.
      const Bytes data = Pattern(pages * unit, static_cast<uint8_t>(s->section_id * 31 + 7));
      if (s->erasable) {
        // Dirties the range with zeros first, so the 0xFF check after the erase proves the erase
        // changed the memory rather than finding it already erased.
        sim_device.Poke(memory, offset, Bytes(data.size(), 0x00));
        if (s->bulk_erasable) {
          ASSERT_TRUE(section.BulkErase(nullptr));
        } else {
          // Without bulk erase, every erase page touched by the range is erased, the end rounded
          // up. For 480.61 EEPROM (64-byte erase pages), offset 1 and 40 bytes give (1 + 40 + 63)
          // / 64 = 1, so one page from page 0; for 467.02 FLASH_EE, offset 512 and 1024 bytes give
          // pages 1 to 3 exclusive, two pages.
          const uint32_t erase_first = offset / s->erase_page_size;
          const uint32_t erase_end =
              static_cast<uint32_t>((offset + data.size() + s->erase_page_size - 1) / s->erase_page_size);
          ASSERT_TRUE(section.ErasePages(erase_first, erase_end - erase_first, nullptr));
        }
        EXPECT_EQ(sim_device.Peek(memory, offset, data.size()), Bytes(data.size(), 0xFF))
            << "erased flash and EEPROM read 0xFF";
      }
      if (s->writable) {
        ASSERT_TRUE(section.WritePages(first, pages, data.data(), static_cast<uint32_t>(data.size()), nullptr))
            << testing::PrintToString(Reports());
        // V1.1 sections program at the section's bus_address plus the offset, while V1 sections
        // place the data at the plain offset in the simulated memory; the Peek uses whichever
        // address applies.
        const uint32_t address = static_cast<uint32_t>(offset + (FactsOf(info).backend == ZOR_BACKEND_V1_1
                                                                     ? RowOf(info, s->section_id)->bus_address
                                                                     : 0));
        EXPECT_EQ(sim_device.Peek(memory, address, data.size()), data);
      } else {
        // Read-only sections refuse both page writes and bulk erase.
        EXPECT_FALSE(section.WritePages(first, pages, data.data(), static_cast<uint32_t>(data.size()), nullptr));
        EXPECT_FALSE(section.BulkErase(nullptr));
      }
      if (s->readable) {
        // The byte range is turned back into read pages: with one-byte read pages it is the same
        // bytes, and for 467.02 FLASH (512-byte pages) it is pages 1 and 2.
        const uint32_t read_first = offset / s->read_page_size;
        const uint32_t read_count = static_cast<uint32_t>(data.size()) / s->read_page_size;
        Bytes read(data.size());
        ASSERT_TRUE(section.ReadPages(read_first, read_count, read.data(), static_cast<uint32_t>(read.size()), nullptr))
            << testing::PrintToString(Reports());
        // Only sections that were just written have known contents to compare; read-only ones are
        // read for success alone.
        if (s->writable) {
          EXPECT_EQ(read, data);
        }
        // A buffer smaller than the range: refused without traffic.
        Clear();
        EXPECT_FALSE(section.ReadPages(read_first, read_count, read.data(), static_cast<uint32_t>(read.size() - 1),
                                       nullptr));
        EXPECT_EQ(FrameCount(), 0u);
      }
    }
    // Checked once per type after all its sections, so any operation that succeeded while still
    // raising a report makes this type fail.
    EXPECT_TRUE(Reports().empty());
  }
}

// ---- 8-bit types --------------------------------------------------------------------------------

TEST_F(Gen1FamilyTest, EightBitFlashErasesAsOnePageWithTheTypesSelectorAndWaits) {
  // Per-type expectations for the flash erase: the selector byte of the second frame, and the gap
  // in microseconds between the starts of the second and third frames.
  struct Case {
    const char* type;
    uint8_t selector;
    uint64_t first_wait;
  };
  // 278.41 and 474.80 wait 33 ms after the selector frame, 859.14 waits 600 ms; the selectors are
  // 2, 3 and 2.
  for (const Case& c : {Case{"278.41", 2, 33000}, Case{"474.80", 3, 33000}, Case{"859.14", 2, 600000}}) {
    SCOPED_TRACE(c.type);
    Reset();
    Place(c.type);
    ZORDevice& device = Host(c.type);
    Enter(1);
    CZORInternalMemorySectionInfo& flash = Section(device, "FLASH");
    // 8-bit flash has a single erase page (1x8192 or 1x12288 in the listing), so page 1 is refused
    // before anything is sent.
    EXPECT_FALSE(flash.ErasePage(1, nullptr));
    EXPECT_EQ(FrameCount(), 0u) << "page 1 fails without traffic";
    // The counter read before the erase predicts the numbers of the following frames: n + 1, n + 2
    // and n + 3, each wrapped to 8 bits.
    const uint8_t n = v1_->GetSequenceCounter(kNad);
    ASSERT_TRUE(flash.ErasePage(0, nullptr));
    const std::vector<Seen> seen = Traffic();
    // Exactly four frames: the guarded erase command, the selector frame, a command 0x83 frame,
    // and one more frame that starts 100 ms after it. On 8-bit types the last two bytes of the
    // selector frame are 0xFF, where the 32 KB types carry a page field there.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].data, v1_bus_test::Cmd({kNad, uint8_t(n + 1), 0x80, kG1, kG2}));
    EXPECT_EQ(seen[1].data, (Bytes{kNad, uint8_t(n + 2), 0x7F, c.selector, kG3, kG4, 0xFF, 0xFF}));
    EXPECT_EQ(seen[2].data, v1_bus_test::Cmd({kNad, uint8_t(n + 3), 0x83}));
    EXPECT_EQ(seen[2].start_us - seen[1].start_us, c.first_wait);
    EXPECT_EQ(seen[3].start_us - seen[2].start_us, 100000u);
  }
}

TEST_F(Gen1FamilyTest, EightBitEEPROMRowsCarryTheSetUpByteAndEraseOneRowPerPage) {
  sim::V1Device& sim_device = Place("480.61");
  ZORDevice& device = Host("480.61");
  Enter(1);
  // Both 64-byte rows are filled with 0x11 first, so the final 0xFF check proves both rows were
  // erased.
  sim_device.Poke(sim::V1MemoryIndex("480.61", "EEPROM"), 0, Bytes(128, 0x11));
  CZORInternalMemorySectionInfo& eeprom = Section(device, "EEPROM");
  // Erasing two pages of EEPROM gives one set-up and one status command per row, so the set-up
  // frames of the rows are entries 0 and 2.
  ASSERT_TRUE(eeprom.ErasePages(0, 2, nullptr));
  const std::vector<Bytes> setups = Data(0x38);
  ASSERT_EQ(setups.size(), 4u);  // set-up and status per row
  // Byte 4 of each set-up frame is the row's start address within EEPROM: 0x00 for the first row,
  // 0x40 = 64 for the second.
  EXPECT_EQ(setups[0][2], 0x10);
  EXPECT_EQ(setups[0][3], 0x81) << "one byte with the erase bit";
  EXPECT_EQ(setups[0][4], 0x00);
  EXPECT_EQ(setups[0][7], kZORV1EEPROMSetupByte);
  EXPECT_EQ(setups[2][4], 0x40) << "the second row";
  EXPECT_EQ(sim_device.Peek(sim::V1MemoryIndex("480.61", "EEPROM"), 0, 128), Bytes(128, 0xFF));
}

TEST_F(Gen1FamilyTest, EightBitSFRWritesUseAreas0And1WhileReadsUseAreas0And4) {
  Place("278.42");
  ZORDevice& device = Host("278.42");
  Enter(1);
  const Bytes data = Pattern(4, 1);
  // Four bytes at page 2 of the byte-wise SSFR: the write frame packs area 1 as the top bit with
  // the length 4 below it, giving 0x84, then offset 2.
  ASSERT_TRUE(Section(device, "SSFR").WritePages(2, 4, data.data(), 4, nullptr));
  EXPECT_EQ(Data(0x39).at(0)[3], 0x80 | 4) << "area 1, four bytes";
  EXPECT_EQ(Data(0x39).at(0)[4], 2) << "offset 2";
  Clear();
  Bytes read(4);
  // The read of the same bytes names memory area 4 instead of area 1, so writes and reads of this
  // window address different areas.
  ASSERT_TRUE(Section(device, "SSFR").ReadPages(2, 4, read.data(), 4, nullptr));
  EXPECT_EQ(read, data);
  EXPECT_EQ(Data(0x38).at(0)[6], 4) << "memory area 4";
  // 278.42 has no FLASH section, so its sections are numbered from EEPROM at 0 and SSFR is id 2,
  // where 278.41 has it at id 3.
  EXPECT_EQ(device.GetDeviceInfo()->FindMemorySection("SSFR")->section_id, 2u) << "278.42 counts from 0";
}

TEST_F(Gen1FamilyTest, EightBitROMIsReadOnly) {
  Place("480.75");
  ZORDevice& device = Host("480.75");
  Enter(1);
  // ROM's description has no erase or write geometry, so bulk erase, page erase and page write are
  // each refused before any frame goes out.
  CZORInternalMemorySectionInfo& rom = Section(device, "ROM");
  const Bytes data(64, 0);
  EXPECT_FALSE(rom.BulkErase(nullptr));
  EXPECT_FALSE(rom.ErasePage(0, nullptr));
  EXPECT_FALSE(rom.WritePage(0, data.data(), 64, nullptr));
  EXPECT_EQ(FrameCount(), 0u);
}

TEST_F(Gen1FamilyTest, FlashProgDelayStretchesEachBlockAndIsRefusedOutsideItsRange) {
  Place("480.61");
  ZORDevice& device = Host("480.61");
  Enter(1);
  // 500 ms is inside FlashProgDelay's 10..10000 range in the listing; 5 falls below it and is
  // refused.
  ASSERT_TRUE(device.GetParameters()->SetValue("FlashProgDelay", "500"));
  const Bytes data = Pattern(128, 3);
  // 128 bytes from page 4 are two 64-byte write pages, so two blocks. The gap between their starts
  // is one 70-byte frame plus the 500 ms delay, with up to 20 ms allowed for scheduling.
  ASSERT_TRUE(Section(device, "FLASH").WritePages(4, 2, data.data(), 128, nullptr));
  const std::vector<Seen> blocks = Traffic(0x39);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_GE(blocks[1].start_us - blocks[0].start_us, FrameUs(70) + 500000u);
  EXPECT_LT(blocks[1].start_us - blocks[0].start_us, FrameUs(70) + 520000u);
  EXPECT_FALSE(device.GetParameters()->SetValue("FlashProgDelay", "5")) << "below the range";
}

TEST_F(Gen1FamilyTest, NewNadOf47480IsReadBackAtTheNewNadAfterAResync) {
  sim::V1Device& sim_device = Place("474.80");
  ZORDevice& device = Host("474.80");
  Enter(1);
  v1_->SetSequenceCounter(kNad, 0x40);  // out of step: a strict device ignores what follows
  // Sync has to succeed even though the host counter was set out of step, so it brings host and
  // device back into step with its own status commands before any action.
  ASSERT_TRUE(device.GetInternalDeviceInfo()->Sync(nullptr));
  EXPECT_EQ(Data(0x38).size(), 3u) << "three status commands";
  Clear();
  const uint8_t value = 0x22;
  // The NEW_NAD write sends two commands; the second is addressed to the new NAD 0x22, so the
  // value is read back from the device at its changed address, and the simulator now answers
  // there.
  ASSERT_TRUE(Option(device, "NEW_NAD").Write(&value, 1, nullptr)) << testing::PrintToString(Reports());
  const std::vector<Bytes> commands = Data(0x38);
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[1][0], 0x22) << "read back at the new NAD";
  EXPECT_EQ(sim_device.Nad(), 0x22);
}

TEST_F(Gen1FamilyTest, InitNadOfOtherTypesIsReadBackAtThePresentNad) {
  sim::V1Device& sim_device = Place("278.41");
  ZORDevice& device = Host("278.41");
  Enter(1);
  uint8_t value = kNad;
  // Writing the NAD the device already has is accepted as a no-op.
  ASSERT_TRUE(Option(device, "INIT_NAD").Write(&value, 1, nullptr));
  EXPECT_EQ(FrameCount(), 0u) << "the present NAD needs no traffic";
  value = 0x22;
  // A different value is written and read back at the present NAD 0x10; the simulator keeps
  // answering at 0x10 and only stores 0x22 for its next power-on.
  ASSERT_TRUE(Option(device, "INIT_NAD").Write(&value, 1, nullptr));
  EXPECT_EQ(Data(0x38).at(1)[0], kNad);
  EXPECT_EQ(sim_device.Nad(), kNad) << "takes effect at the next power-on";
  EXPECT_EQ(sim_device.PowerOnNad(), 0x22);
  Clear();
  // TIME_WINDOW refuses 4 before sending, with a level-3 report from ZORBE.
  value = 4;
  EXPECT_FALSE(Option(device, "TIME_WINDOW").Write(&value, 1, nullptr));
  EXPECT_EQ(FrameCount(), 0u);
  EXPECT_EQ(Reports(), (std::vector<Report>{{"ZORBE", 3, "Time window argument of range."}}));
  // TIME_WINDOW is a one-byte option, so a two-byte buffer is refused as a size mismatch, again
  // without traffic.
  uint8_t two[2] = {};
  EXPECT_FALSE(Option(device, "TIME_WINDOW").Read(two, 2, nullptr)) << "wrong size";
  EXPECT_EQ(FrameCount(), 0u);
}

// ---- 32 KB flash types ----------------------------------------------------------------------------

TEST_F(Gen1FamilyTest, ThirtyTwoKFlashErasesByPageMaskAndFlashEEUsesItsOwnCommands) {
  Place("467.02");
  ZORDevice& device = Host("467.02");
  Enter(1);
  // In the bulk erase of the 32 KB flash, the second command carries selector 1 and a zero page
  // field in its last two bytes. Its sequence byte is copied from the frame itself, because only
  // the other bytes are pinned.
  ASSERT_TRUE(Section(device, "FLASH").BulkErase(nullptr));
  EXPECT_EQ(Data(0x38).at(1), (Bytes{kNad, Data(0x38).at(1)[1], 0x7F, 1, kG3, kG4, 0x00, 0x00}));
  Clear();
  // Erasing FLASH_EE page 5 uses command byte 0x81 in the first frame and selector 0 with page 5
  // in the second, then waits 50 ms before the third frame.
  ASSERT_TRUE(Section(device, "FLASH_EE").ErasePage(5, nullptr));
  const std::vector<Seen> seen = Traffic();
  EXPECT_EQ(seen.at(0).data[2], 0x81);
  EXPECT_EQ(seen.at(1).data, (Bytes{kNad, seen[1].data[1], 0x7F, 0, kG3, kG4, 0x00, 0x05}));
  EXPECT_EQ(seen.at(2).start_us - seen[1].start_us, 50000u);
  Clear();
  // FLASH_EE has no bulk erase in its description, so the call is refused without traffic.
  EXPECT_FALSE(Section(device, "FLASH_EE").BulkErase(nullptr));
  EXPECT_EQ(FrameCount(), 0u);
  const Bytes page = Pattern(512, 9);
  // One 512-byte page written at page 2 goes out with command byte 0x41 in its first command.
  ASSERT_TRUE(Section(device, "FLASH_EE").WritePages(2, 1, page.data(), 512, nullptr));
  EXPECT_EQ(Data(0x38).at(0)[2], 0x41);
  Clear();
  Bytes read(1024);
  // Reading pages 2 and 3 (1024 bytes) starts at device address 0x0400 = 2 * 512 in memory area 5.
  // Only the written first page is compared, since nothing was written to page 3.
  ASSERT_TRUE(Section(device, "FLASH_EE").ReadPages(2, 2, read.data(), 1024, nullptr));
  const Bytes first_read = Data(0x38).at(0);
  EXPECT_EQ(first_read[3], 0x04) << "device address 0x0400";
  EXPECT_EQ(first_read[6], 5) << "memory area 5";
  EXPECT_TRUE(std::equal(page.begin(), page.end(), read.begin()));
}

TEST_F(Gen1FamilyTest, ThirtyTwoKSFRGoesInWordsAndRefusesAnOddLength) {
  Place("474.50");
  ZORDevice& device = Host("474.50");
  Enter(1);
  const Bytes data = {1, 2, 3, 4};
  // Four bytes from page 3 of the two-byte-page SFR start at byte offset 6, so the data goes as
  // two word writes at 0x0006 and 0x0008, each carrying two bytes; a third command follows them.
  ASSERT_TRUE(Section(device, "SFR").WritePages(3, 2, data.data(), 4, nullptr));
  const std::vector<Bytes> commands = Data(0x38);
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[0], (Bytes{kNad, commands[0][1], 0x38, 0x00, 0x06, 0x00, 1, 2}));
  EXPECT_EQ(commands[1], (Bytes{kNad, commands[1][1], 0x38, 0x00, 0x08, 0x00, 3, 4}));
  Clear();
  // Three bytes is an odd length, so the write is refused with the even-length report.
  EXPECT_FALSE(Section(device, "SFR").WritePage(0, data.data(), 3, nullptr));
  EXPECT_EQ(Reports(), (std::vector<Report>{
                           {"ZORBE", 3, "This ZOR backend implementation can write only an even number of bytes."}}));
}

TEST_F(Gen1FamilyTest, ThirtyTwoKOptionsConvertBetweenTheDeviceAndTheirLayouts) {
  sim::V1Device& sim_device = Place("474.50");
  ZORDevice& device = Host("474.50");
  Enter(1);
  Bytes version(8);
  ASSERT_TRUE(Option(device, "VERSION").Read(version.data(), 8, nullptr));
  // VERSION comes back as 8 bytes in the option's own layout, and the exact bytes are pinned here.
  EXPECT_EQ(version, (Bytes{0x02, 0x01, 0x04, 0x00, 0x03, 0x00, 0x05, 0x00}));
  Bytes serial(4);
  ASSERT_TRUE(Option(device, "SERIAL").Read(serial.data(), 4, nullptr));
  // SERIAL returns the device serial 0x12345678 least significant byte first.
  EXPECT_EQ(serial, (Bytes{0x78, 0x56, 0x34, 0x12}));
  Clear();
  const Bytes new_serial = {0x21, 0x43, 0x65, 0x87};
  // Writing SERIAL sends two commands, 0x0B then 0x0C in the fifth byte, each with two bytes, the
  // low half first; the simulated serial becomes 0x87654321.
  ASSERT_TRUE(Option(device, "SERIAL").Write(new_serial.data(), 4, nullptr));
  EXPECT_EQ(Data(0x38).at(0), (Bytes{kNad, Data(0x38)[0][1], 0xFC, 0x01, 0x0B, 0x21, 0x43, 0xFF}));
  EXPECT_EQ(Data(0x38).at(1), (Bytes{kNad, Data(0x38)[1][1], 0xFC, 0x01, 0x0C, 0x65, 0x87, 0xFF}));
  EXPECT_EQ(sim_device.Serial(), 0x87654321u);

  const Bytes pin = {0x07, 0x05};
  // FBL_PIN {0x07, 0x05} is stored on the device as {0x07, 0x01} and read back as such, so the
  // second byte is converted on the way out, not copied.
  ASSERT_TRUE(Option(device, "FBL_PIN").Write(pin.data(), 2, nullptr));
  EXPECT_EQ(*sim_device.Item(15), (Bytes{0x07, 0x01}));
  Bytes pin_read(2);
  ASSERT_TRUE(Option(device, "FBL_PIN").Read(pin_read.data(), 2, nullptr));
  EXPECT_EQ(pin_read, (Bytes{0x07, 0x01}));
  const uint8_t flag = 0x5A;
  // The nonzero flag 0x5A ends up as 0x01 in item 30, and the same flag value sets the cookie to
  // 0x01.
  ASSERT_TRUE(Option(device, "DISABLE_JTAG").Write(&flag, 1, nullptr));
  EXPECT_EQ(*sim_device.Item(30), Bytes{0x01});
  const uint8_t level = 0xFA;
  ASSERT_TRUE(Option(device, "PROTECT_LEVEL").Write(&level, 1, nullptr));
  ASSERT_TRUE(Option(device, "CRC_COOKIE").Write(&flag, 1, nullptr));
  EXPECT_EQ(sim_device.Cookie(), 0x01);
  // DEFAULTS puts item 30 back to 0x00, undoing the DISABLE_JTAG write above.
  ASSERT_TRUE(Option(device, "DEFAULTS").Write(&flag, 1, nullptr));
  EXPECT_EQ(*sim_device.Item(30), Bytes{0x00}) << "defaults restored";
  Reports();

  // Refused values send nothing.
  struct Refusal {
    const char* option;
    Bytes value;
    const char* text;
  };
  // Each refusal must send no frame and raise exactly one report. APP_CHECK_MODE's report text is
  // not pinned, only its count.
  for (const Refusal& r : {Refusal{"FBL_PIN", {0x10, 0x01}, "Bootloader PIN configuration out of range."},
                           Refusal{"PROTECT_LEVEL", {0x02}, "Invalid protection level number."},
                           Refusal{"APP_CHECK_MODE", {0x03}, nullptr},
                           Refusal{"INIT_NAD", {0x7F}, "New initial NAD out of range."}}) {
    SCOPED_TRACE(r.option);
    Clear();
    EXPECT_FALSE(Option(device, r.option).Write(r.value.data(), static_cast<uint32_t>(r.value.size()), nullptr));
    EXPECT_EQ(FrameCount(), 0u);
    const std::vector<Report> reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    if (r.text != nullptr) {
      EXPECT_EQ(reports[0].text, r.text);
    }
  }
  // VERSION needs all 8 bytes, so a 4-byte buffer is refused before any traffic.
  Bytes too_small(4);
  EXPECT_FALSE(Option(device, "VERSION").Read(too_small.data(), 4, nullptr));
  EXPECT_EQ(FrameCount(), 0u);
}

// ---- 480.63 ---------------------------------------------------------------------------------------

TEST_F(Gen1FamilyTest, OTPOf48063IsSetUpBeforeEveryWriteAndWaitsPerOneBit) {
  sim::V1Device& sim_device = Place("480.63");
  ZORDevice& device = Host("480.63");
  Enter(1);
  // Soak count 4 is inside the dedicated type's 3..10 range.
  ASSERT_TRUE(device.GetParameters()->SetValue("OTPSoakCount", "4"));
  Bytes page(64, 0xFF);
  std::fill(page.begin(), page.begin() + 8, 0x00);  // 56 bytes of ones stay erased
  page[0] = 0x0F;                                      // 4 + 448 one bits
  // Page 3 of 64-byte OTP pages is offset 192 in memory 0, which is where the Peek below reads.
  ASSERT_TRUE(Section(device, "OTP").WritePage(3, page.data(), 64, nullptr)) << testing::PrintToString(Reports());
  const std::vector<Seen> seen = Traffic();
  // Three register writes with their status, then programming.
  const std::vector<Bytes> registers = Data(0x39);
  ASSERT_GE(registers.size(), 4u);
  // Each register frame carries 0x40 | 1 and then a register and a value in bytes 3 to 5. The
  // second writes 0x60, which the simulator records as the soak code sent for a count of 4;
  // ZORGen1SoakCode(3) is 0x70 by comparison.
  EXPECT_EQ(Bytes(registers[0].begin() + 3, registers[0].begin() + 6), (Bytes{0x40 | 1, 6, 0x12}));
  EXPECT_EQ(Bytes(registers[1].begin() + 3, registers[1].begin() + 6), (Bytes{0x40 | 1, 5, 0x60}));
  EXPECT_EQ(Bytes(registers[2].begin() + 3, registers[2].begin() + 6), (Bytes{0x40 | 1, 13, 0x00}));
  EXPECT_EQ(sim_device.GetCalls().soak_codes, Bytes{0x60});
  EXPECT_EQ(sim_device.Peek(0, 3 * 64, 64), page);
  std::vector<Seen> blocks = Traffic(0x39);
  const Seen& block = blocks.back();
  // Finds the frame that follows the last programming block by matching its start time in the full
  // traffic.
  const Seen* next = nullptr;
  for (size_t i = 0; i + 1 < seen.size(); ++i)
    if (seen[i].start_us == block.start_us) next = &seen[i + 1];
  ASSERT_NE(next, nullptr);
  // The wait after the block is one 70-byte frame plus 452 one bits times (410 * 4 + 110) us, that
  // is 452 * 1750 = 791000 us, with 5 ms of slack.
  EXPECT_GE(next->start_us - block.start_us, FrameUs(70) + 452u * (410 * 4 + 110));
  EXPECT_LT(next->start_us - block.start_us, FrameUs(70) + 452u * (410 * 4 + 110) + 5000u);

  // A second write needs its own set-up: the device refuses programming without one.
  Clear();
  const Bytes zeros(64, 0x00);
  // A raw ProgramFlash on the backend, without the set-up frames before it, is refused by the
  // simulated device.
  EXPECT_FALSE(v1_->ProgramFlash(kNad, 0x40, zeros.data(), 64, 0, nullptr, nullptr, 10000));
  // Going through the section repeats the set-up, so the simulator has now recorded the soak code
  // twice.
  ASSERT_TRUE(Section(device, "OTP").WritePages(0, 1, zeros.data(), 64, nullptr));
  EXPECT_EQ(sim_device.GetCalls().soak_codes, (Bytes{0x60, 0x60}));
}

TEST_F(Gen1FamilyTest, OTPPage255Of48063IsReadFromOffset3FC0OfArea2) {
  sim::V1Device& sim_device = Place("480.63");
  ZORDevice& device = Host("480.63");
  Enter(1);
  const Bytes content = Pattern(64, 77);
  // Page 255 of 64-byte pages starts at 255 * 64 = 16320 = 0x3FC0 of memory 0.
  sim_device.Poke(0, 0x3FC0, content);
  Bytes read(64);
  ASSERT_TRUE(Section(device, "OTP").ReadPage(255, read.data(), 64, nullptr));
  EXPECT_EQ(read, content);
  const Bytes request = Data(0x38).at(0);
  // Request bytes after NAD and sequence: command 0xC4, address 0x3FC0 high byte first, length 64,
  // area 2, then 0xFF to fill the frame.
  EXPECT_EQ(Bytes(request.begin() + 2, request.end()), (Bytes{0xC4, 0x3F, 0xC0, 64, 2, 0xFF}));
}

TEST_F(Gen1FamilyTest, FTPAndTheThreeSFRWindowsOf48063) {
  sim::V1Device& sim_device = Place("480.63");
  ZORDevice& device = Host("480.63");
  Enter(1);
  const Bytes ftp = Pattern(70, 5);
  // 70 one-byte units from 60 cover FTP bytes 60 to 129. The first block stops at the 64-byte row
  // boundary, so its length byte is 64 - 60 = 4.
  ASSERT_TRUE(Section(device, "FTP").WritePages(60, 70, ftp.data(), 70, nullptr));
  const std::vector<Bytes> setups = Data(0x38);
  EXPECT_EQ(setups.at(0)[3], 4) << "the block ends at the 64-byte row";
  EXPECT_EQ(setups.at(0)[7], kZORV1FTPSetupByte);
  EXPECT_EQ(sim_device.Peek(sim::V1MemoryIndex("480.63", "FTP"), 60, 70), ftp);
  Clear();
  const Bytes too_long(181, 0x11);
  // 181 bytes exceed this V1 type's limit of 62 per write, so the whole write is refused; the V1.1
  // type splits the same length into blocks instead.
  EXPECT_FALSE(Section(device, "SSFR1").WritePages(0, 181, too_long.data(), 181, nullptr));
  EXPECT_EQ(Reports(), (std::vector<Report>{{"ZORBE", 3, "At most 62 bytes can be writen in one write operation."}}));
  Bytes key(2);
  // FTP_KEY reads back the pinned two bytes; writing stores each byte of the key in its own device
  // item, 5 and 6.
  ASSERT_TRUE(Option(device, "FTP_KEY").Read(key.data(), 2, nullptr));
  EXPECT_EQ(key, (Bytes{0xA1, 0xB2}));
  const Bytes new_key = {0x5C, 0xC5};
  ASSERT_TRUE(Option(device, "FTP_KEY").Write(new_key.data(), 2, nullptr));
  EXPECT_EQ(*sim_device.Item(5), Bytes{0x5C});
  EXPECT_EQ(*sim_device.Item(6), Bytes{0xC5});
}

// ---- 475.28 ---------------------------------------------------------------------------------------

TEST_F(Gen1FamilyTest, SectionsOf47528ReadByCpuAddressAndProgramByOffset) {
  sim::V1Device& sim_device = Place("475.28");
  ZORDevice& device = Host("475.28");
  EnterV1_1();
  Bytes read(16);
  // OTP reads use the CPU address: offset 0 is read from 0x6000 with length 16. Byte 1 holds the
  // command 0xC4 where V1 frames carry their sequence number, and 0xFF fills the frame to 8 bytes.
  ASSERT_TRUE(Section(device, "OTP").ReadPages(0, 16, read.data(), 16, nullptr));
  EXPECT_EQ(Data(0x38).at(0), (Bytes{kNad, 0xC4, 0x60, 0x00, 16, 0xFF, 0xFF, 0xFF}));
  Clear();
  // MTP page 191 of one-byte read pages is CPU address 0x0500 + 191 = 0x05BF.
  ASSERT_TRUE(Section(device, "MTP").ReadPages(191, 1, read.data(), 1, nullptr));
  EXPECT_EQ(Data(0x38).at(0), (Bytes{kNad, 0xC4, 0x05, 0xBF, 1, 0xFF, 0xFF, 0xFF}));

  Clear();
  const Bytes mtp = Pattern(192, 2);
  // Programming 192 bytes of MTP first sends offset 0, length 192 and the three guard bytes G5 to
  // G7. The data then goes in three blocks, at least one frame plus 900 ms apart, and lands at
  // 0x500 in the simulated MTP memory.
  ASSERT_TRUE(Section(device, "MTP").WritePages(0, 48, mtp.data(), 192, nullptr));
  const std::vector<Seen> seen = Traffic();
  EXPECT_EQ(seen.at(0).data, (Bytes{kNad, 0x10, 0, 192, kZORGuardG5, kZORGuardG6, kZORGuardG7, 0xFF}));
  const std::vector<Seen> blocks = Traffic(0x39);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_GE(blocks[1].start_us - blocks[0].start_us, FrameUs(70) + 900000u);
  EXPECT_EQ(sim_device.Peek(sim::V1MemoryIndex("475.28", "MTP"), 0x500, 192), mtp);

  Clear();
  const Bytes ssfr = Pattern(181, 4);
  // 181 bytes of SSFR1 split into 62 + 62 + 57 at CPU addresses 0x0440, 0x047E and 0x04BC, each 62
  // = 0x3E past the last, with at least one frame plus 100 ms between block starts.
  ASSERT_TRUE(Section(device, "SSFR1").WritePages(0, 181, ssfr.data(), 181, nullptr));
  const std::vector<Seen> frames = Traffic(0x39);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(Bytes(frames[0].data.begin(), frames[0].data.begin() + 5), (Bytes{kNad, 0xC8, 0x04, 0x40, 62}));
  EXPECT_EQ(Bytes(frames[1].data.begin(), frames[1].data.begin() + 5), (Bytes{kNad, 0xC8, 0x04, 0x7E, 62}));
  EXPECT_EQ(Bytes(frames[2].data.begin(), frames[2].data.begin() + 5), (Bytes{kNad, 0xC8, 0x04, 0xBC, 57}));
  EXPECT_GE(frames[1].start_us - frames[0].start_us, FrameUs(70) + 100000u);
  EXPECT_EQ(sim_device.Peek(sim::V1MemoryIndex("475.28", "SSFR1"), 0x440, 181), ssfr);

  // One OTP page: one block, waiting its one bits times 410 x 3 + 110 us, at least 10 ms.
  Clear();
  const Bytes word = {0x0F, 0x00, 0x00, 0x01};
  // Page 8 of 4-byte OTP pages is offset 0x20, sent as 0x0020 with length 4 in the second command,
  // and lands at 0x6000 + 0x20 = 0x6020 in the simulated memory.
  ASSERT_TRUE(Section(device, "OTP").WritePage(8, word.data(), 4, nullptr));
  EXPECT_EQ(Data(0x38).at(1), (Bytes{kNad, 0xBF, 0x00, 0x20, 0x00, 0x04, 0xFF, 0xFF}));
  EXPECT_EQ(sim_device.Peek(sim::V1MemoryIndex("475.28", "OTP"), 0x6020, 4), word);
}

TEST_F(Gen1FamilyTest, OptionsOf47528) {
  sim::V1Device& sim_device = Place("475.28");
  ZORDevice& device = Host("475.28");
  EnterV1_1();
  Bytes config(38);
  // CONFIG is read as one 38-byte block in the option's layout, and the device NAD appears as its
  // third byte.
  ASSERT_TRUE(Option(device, "CONFIG").Read(config.data(), 38, nullptr));
  EXPECT_EQ(config, (Bytes{0x02, 0x33, kNad, 0x01, 0x09, 0xC4, 0xAB, 0xCD, 0x01, 0x02, 0x12, 0x34, 0x56,
                           0x02, 0x00, 0x00, 0x40, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x01,
                           0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x00, 0x00, 0x00, 0x00, 0x04}));
  const Bytes key = {0x12, 0x34};
  // MTPPRG_KEY is stored high byte first, so the device item equals the host bytes and the read
  // returns them unchanged.
  ASSERT_TRUE(Option(device, "MTPPRG_KEY").Write(key.data(), 2, nullptr));
  EXPECT_EQ(*sim_device.Item(8), key) << "byte 0 is the high byte";
  Bytes key_read(2);
  ASSERT_TRUE(Option(device, "MTPPRG_KEY").Read(key_read.data(), 2, nullptr));
  EXPECT_EQ(key_read, key);
  Clear();
  const Bytes thresholds = {0x01, 0x02, 0x03, 0x04};
  // LINAA_THRESHOLDS goes out as a single command naming item 13 followed by the four bytes, which
  // the device keeps as item 13.
  ASSERT_TRUE(Option(device, "LINAA_THRESHOLDS").Write(thresholds.data(), 4, nullptr));
  EXPECT_EQ(Data(0x38).at(0), (Bytes{kNad, 0xFC, 0x01, 13, 0x01, 0x02, 0x03, 0x04}));
  EXPECT_EQ(*sim_device.Item(13), thresholds);

  Clear();
  // With a one-second CallProcProcessTime, the write sends command 0xCC with the four argument
  // bytes and then blocks for at least that long; the simulator takes 0x8000 from the first two
  // bytes as the procedure address.
  ASSERT_TRUE(device.GetParameters()->SetValue("CallProcProcessTime", "1000000"));
  const Bytes call = {0x80, 0x00, 0x01, 0x02};
  const uint64_t before = platform::NowMicroseconds();
  ASSERT_TRUE(Option(device, "CALL_PROC").Write(call.data(), 4, nullptr));
  EXPECT_GE(platform::NowMicroseconds() - before, 1000000u);
  EXPECT_EQ(Data(0x38).at(0), (Bytes{kNad, 0xCC, 0x80, 0x00, 0x01, 0x02, 0xFF, 0xFF}));
  EXPECT_EQ(sim_device.GetCalls().procedure_address, 0x8000);
  uint8_t none[4] = {};
  // CALL_PROC is write-only, so a read is refused.
  EXPECT_FALSE(Option(device, "CALL_PROC").Read(none, 4, nullptr));
  // At 0 the same write returns without a processing wait, well under 100 ms, and the simulator
  // counts a second call.
  ASSERT_TRUE(device.GetParameters()->SetValue("CallProcProcessTime", "0"));
  const uint64_t again = platform::NowMicroseconds();
  ASSERT_TRUE(Option(device, "CALL_PROC").Write(call.data(), 4, nullptr));
  EXPECT_LT(platform::NowMicroseconds() - again, 100000u) << "no processing time, no wait";
  EXPECT_EQ(sim_device.GetCalls().procedure_calls, 2);

  Clear();
  // RESET_NAD has size 0, so a null buffer of length 0 is accepted; the command 0xF1 is sent with
  // 0xFF filling the rest of the frame.
  ASSERT_TRUE(Option(device, "RESET_NAD").Write(nullptr, 0, nullptr));
  EXPECT_EQ(Data(0x38).at(0), (Bytes{kNad, 0xF1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(sim_device.GetCalls().reset_nad, 1);

  Clear();
  // SCI_DIVIDER is listed as read-only, so the write is refused before anything is sent.
  EXPECT_FALSE(Option(device, "SCI_DIVIDER").Write(key.data(), 2, nullptr)) << "read-only item";
  EXPECT_EQ(FrameCount(), 0u);
}

// ---- Broadcast ------------------------------------------------------------------------------------

class Gen1BroadcastTest : public Gen1FamilyTest {
 protected:
  // Devices of the type at the NADs, all in bootloader mode, and the broadcast record at 0x7F.
  ZORDevice& PlaceDevices(const std::string& type, std::vector<uint16_t> nads) {
    // Each NAD gets its own simulated device from the type's description; the pointers are kept in
    // sims_ for Peek and fault injection later.
    for (const uint16_t nad : nads) {
      sims_.push_back(&AddDevice(*sim::MakeV1DeviceConfig(type, static_cast<uint8_t>(nad), 0x12345678)));
    }
    // The found list is set to exactly these NADs, replacing whatever an earlier call left.
    FoundTable::Nads() = nads;
    EnterFor(type);
    // The host record uses the type's _BCAST description at the broadcast NAD; no simulated device
    // is placed at that address here.
    return Host(type + "_BCAST", kZORBroadcastNAD);
  }
  // Not owned; the devices are owned by the fixture and destroyed with it or by Reset.
  std::vector<sim::V1Device*> sims_;
};

TEST_F(Gen1BroadcastTest, FlashGoesOnceTo7FThenEachNodeIsAsked) {
  ZORDevice& broadcast = PlaceDevices("480.61", {3, 5, 9});
  const Bytes data = Pattern(128, 8);
  // Two 64-byte pages from page 2: the two write commands go to 0x7F once each, then each found
  // node is asked in turn with command byte 0x42.
  ASSERT_TRUE(Section(broadcast, "FLASH").WritePages(2, 2, data.data(), 128, nullptr))
      << testing::PrintToString(Reports());
  const std::vector<Bytes> commands = Data(0x38);
  ASSERT_EQ(commands.size(), 5u);
  EXPECT_EQ(commands[0][0], 0x7F);
  EXPECT_EQ(commands[1][0], 0x7F);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(commands[2 + i][0], std::vector<uint8_t>({3, 5, 9})[i]);
    EXPECT_EQ(commands[2 + i][2], 0x42);
  }
  // Every node holds the data at byte 128 of memory 0, the offset of page 2.
  for (sim::V1Device* device : sims_) EXPECT_EQ(device->Peek(0, 128, 128), data);
  // Not readable; sizes must match exactly.
  Bytes read(64);
  // The broadcast FLASH is listed as not readable, and a 63-byte buffer does not match the 64-byte
  // page, so both calls are refused.
  EXPECT_FALSE(Section(broadcast, "FLASH").ReadPages(0, 1, read.data(), 64, nullptr));
  EXPECT_FALSE(Section(broadcast, "FLASH").WritePage(0, data.data(), 63, nullptr));
}

TEST_F(Gen1BroadcastTest, ANodeThatMissedAFrameFailsTheWriteAndIsNamed) {
  ZORDevice& broadcast = PlaceDevices("859.14", {3, 5, 9});
  // The device at NAD 5 is told to miss a broadcast frame (argument 3); the write must fail and
  // some report must name NAD 0x05.
  sims_[1]->InjectMissBroadcastFrame(3);
  const Bytes data = Pattern(64, 8);
  EXPECT_FALSE(Section(broadcast, "FLASH").WritePages(0, 1, data.data(), 64, nullptr));
  const std::vector<Report> reports = Reports();
  ASSERT_FALSE(reports.empty());
  bool named = false;
  for (const Report& r : reports) named = named || r.text.find("NAD 0x05") != std::string::npos;
  EXPECT_TRUE(named) << testing::PrintToString(reports);
}

TEST_F(Gen1BroadcastTest, FlashNoCheckSendsNoStatusRequestAndAnEmptyListIsRefused) {
  // The list holds 0x7F itself between two ordinary NADs, and a simulated device is placed at each
  // of the three.
  ZORDevice& broadcast = PlaceDevices("467.02", {0x10, 0x7F, 0x90});
  // With FlashNoCheck on, the bulk erase sends only the erase and selector commands, and no frame
  // is recorded under 0x3A.
  ASSERT_TRUE(broadcast.GetParameters()->SetValue("FlashNoCheck", "true"));
  ASSERT_TRUE(Section(broadcast, "FLASH").BulkErase(nullptr));
  const std::vector<Bytes> commands = Data(0x38);
  ASSERT_EQ(commands.size(), 2u) << "erase and selector, no status";
  EXPECT_EQ(commands[1], (Bytes{0x7F, commands[1][1], 0x7F, 1, kG3, kG4, 0x00, 0x00}));
  EXPECT_EQ(Traffic(0x3A).size(), 0u);

  // With checks back on, the command 0x83 requests go only to 0x10 and 0x90, collected here by
  // their first byte.
  ASSERT_TRUE(broadcast.GetParameters()->SetValue("FlashNoCheck", "false"));
  Clear();
  ASSERT_TRUE(Section(broadcast, "FLASH_EE").ErasePage(3, nullptr)) << testing::PrintToString(Reports());
  std::vector<uint8_t> asked;
  for (const Bytes& c : Data(0x38))
    if (c[2] == 0x83) asked.push_back(c[0]);
  EXPECT_EQ(asked, (std::vector<uint8_t>{0x10, 0x90})) << "0x7F is not asked while other NADs are listed";

  // An empty found list makes the broadcast erase refuse with the single report below.
  FoundTable::Nads().clear();
  Clear();
  EXPECT_FALSE(Section(broadcast, "FLASH").BulkErase(nullptr));
  EXPECT_EQ(Reports(),
            (std::vector<Report>{{"ZORBE", 3, "Broadcast flash erase requires a non empty set of nodes to be checked."}}));
}

TEST_F(Gen1BroadcastTest, OTPOf48063PrintsTheWarningAndSetsUpEachNodeFirst) {
  ZORDevice& broadcast = PlaceDevices("480.63", {3, 5, 9});
  // Soak count 1 is allowed by the broadcast description's 0..10 range and is sent as the code of
  // 3, 0x70.
  ASSERT_TRUE(broadcast.GetParameters()->SetValue("OTPSoakCount", "1"));
  ConsoleCapture console;
  const Bytes data(64, 0x00);
  ASSERT_TRUE(Section(broadcast, "OTP").WritePages(1, 1, data.data(), 64, nullptr))
      << testing::PrintToString(Reports());
  // The warning lists the found NADs in hex with a space after each, in list order.
  EXPECT_EQ(console.Text(),
            "\n  > WARNING: A safe programming can only be guaranteed for the following detected NADs:\n"
            "  >          0x03 0x05 0x09 \n");
  // The set-up goes to each node before programming: three register frames to NAD 3, then to 5,
  // then to 9.
  const std::vector<Bytes> frames = Data(0x39);
  ASSERT_GE(frames.size(), 9u);
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ(frames[i][0], std::vector<uint8_t>({3, 3, 3, 5, 5, 5, 9, 9, 9})[i]);
  for (sim::V1Device* device : sims_) {
    EXPECT_EQ(device->GetCalls().soak_codes, Bytes{0x70}) << "counts below 3 take the code of 3";
    EXPECT_EQ(device->Peek(0, 64, 64), data);
  }
  Bytes read(64);
  // OTP is not readable on the broadcast description, so the read is refused.
  EXPECT_FALSE(broadcast.GetDeviceInfo()->FindMemorySection("OTP")->readable);
  EXPECT_FALSE(Section(broadcast, "OTP").ReadPages(0, 1, read.data(), 64, nullptr));
}

TEST_F(Gen1BroadcastTest, MTPOf47528GoesOnceAndAsksEachNode) {
  ZORDevice& broadcast = PlaceDevices("475.28", {3, 9});
  ConsoleCapture console;
  const Bytes data = Pattern(8, 1);
  ASSERT_TRUE(Section(broadcast, "MTP").WritePages(2, 2, data.data(), 8, nullptr)) << testing::PrintToString(Reports());
  // The console warning lists both found NADs, 0x03 and 0x09.
  EXPECT_NE(console.Text().find("0x03 0x09 \n"), std::string::npos);
  // Nodes asked are gathered from commands carrying 0x45 in byte 1, taking their NAD from byte 0.
  std::vector<uint8_t> asked;
  for (const Bytes& c : Data(0x38))
    if (c[1] == 0x45) asked.push_back(c[0]);
  EXPECT_EQ(asked, (std::vector<uint8_t>{3, 9}));
  // Pages 2 and 3 of 4-byte MTP pages are offset 8, so each node has the data at 0x500 + 8 =
  // 0x508.
  for (sim::V1Device* device : sims_) EXPECT_EQ(device->Peek(sim::V1MemoryIndex("475.28", "MTP"), 0x508, 8), data);
  // With MTPNoCheck on, a further write records no frame under 0x3A.
  ASSERT_TRUE(broadcast.GetParameters()->SetValue("MTPNoCheck", "true"));
  Clear();
  ASSERT_TRUE(Section(broadcast, "MTP").WritePages(4, 1, data.data(), 4, nullptr));
  EXPECT_EQ(Traffic(0x3A).size(), 0u);
}

}  // namespace

namespace {

// ---- Faults: every operation ends in failure, never in success or a hang -------------------------

struct FaultCase {
  // Shown by SCOPED_TRACE so a failing row of the table can be told apart.
  const char* name;
  const char* type;
  // Injects the fault into the device; the operation then runs once.
  void (*inject)(sim::V1Device& device);
  // Performs the operation once on the host record and returns its result; the fixture reference
  // is passed, but none of the run functions below use it.
  bool (*run)(ZORDevice& device, Gen1FamilyTest& test);
};

// Makes the protected Section and Option helpers public, so the free run functions of the fault
// table can call them.
class Gen1FaultTest : public Gen1FamilyTest {
 public:
  using Gen1FamilyTest::Option;
  using Gen1FamilyTest::Section;
};

// Two 64-byte pages of FLASH from page 0.
bool WriteFlash(ZORDevice& device, Gen1FamilyTest&) {
  const Bytes data = Pattern(128, 1);
  return Gen1FaultTest::Section(device, "FLASH").WritePages(0, 2, data.data(), 128, nullptr);
}
bool EraseFlash(ZORDevice& device, Gen1FamilyTest&) { return Gen1FaultTest::Section(device, "FLASH").BulkErase(nullptr); }
// Reads 512 bytes whatever the read page size: 512 one-byte pages on the 8-bit types, one 512-byte
// page on the 32 KB types.
bool ReadFlash(ZORDevice& device, Gen1FamilyTest&) {
  Bytes read(512);
  const uint32_t pages = 512 / device.GetDeviceInfo()->FindMemorySection("FLASH")->read_page_size;
  return Gen1FaultTest::Section(device, "FLASH").ReadPages(0, pages, read.data(), 512, nullptr);
}
// Eight one-byte units of EEPROM from offset 0.
bool WriteEEPROM(ZORDevice& device, Gen1FamilyTest&) {
  const Bytes data = Pattern(8, 1);
  return Gen1FaultTest::Section(device, "EEPROM").WritePages(0, 8, data.data(), 8, nullptr);
}
bool WriteSFR(ZORDevice& device, Gen1FamilyTest&) {
  const Bytes data = Pattern(8, 1);
  return Gen1FaultTest::Section(device, "SFR").WritePages(0, 8, data.data(), 8, nullptr);
}
// Writes the value 2 to TIME_WINDOW.
bool WriteTimeWindow(ZORDevice& device, Gen1FamilyTest&) {
  const uint8_t value = 2;
  return Gen1FaultTest::Option(device, "TIME_WINDOW").Write(&value, 1, nullptr);
}
bool ReadVersion(ZORDevice& device, Gen1FamilyTest&) {
  Bytes value(8);
  return Gen1FaultTest::Option(device, "VERSION").Read(value.data(), 8, nullptr);
}
// One 64-byte OTP page of zeros at page 0.
bool WriteOTP48063(ZORDevice& device, Gen1FamilyTest&) {
  const Bytes data(64, 0x00);
  return Gen1FaultTest::Section(device, "OTP").WritePages(0, 1, data.data(), 64, nullptr);
}
bool WriteFTP(ZORDevice& device, Gen1FamilyTest&) {
  const Bytes data = Pattern(8, 1);
  return Gen1FaultTest::Section(device, "FTP").WritePages(0, 8, data.data(), 8, nullptr);
}
// Two 4-byte OTP pages of zeros, 8 bytes from offset 0.
bool WriteOTP47528(ZORDevice& device, Gen1FamilyTest&) {
  const Bytes data(8, 0x00);
  return Gen1FaultTest::Section(device, "OTP").WritePages(0, 2, data.data(), 8, nullptr);
}
bool WriteMTP(ZORDevice& device, Gen1FamilyTest&) {
  const Bytes data = Pattern(8, 1);
  return Gen1FaultTest::Section(device, "MTP").WritePages(0, 2, data.data(), 8, nullptr);
}
// Eight bytes of SSFR2 from offset 0.
bool WriteSSFR47528(ZORDevice& device, Gen1FamilyTest&) {
  const Bytes data = Pattern(8, 1);
  return Gen1FaultTest::Section(device, "SSFR2").WritePages(0, 8, data.data(), 8, nullptr);
}
bool ReadConfig47528(ZORDevice& device, Gen1FamilyTest&) {
  Bytes value(38);
  return Gen1FaultTest::Option(device, "CONFIG").Read(value.data(), 38, nullptr);
}

void Silent(sim::V1Device& device) { device.SetSilent(true); }
void ErrorStatus(sim::V1Device& device) { device.InjectErrorStatus(0x09); }
void WrongCrc(sim::V1Device& device) { device.InjectWrongCrc(); }
void BadChecksum(sim::V1Device& device) { device.InjectBadChecksum(100); }
void ShortReply(sim::V1Device& device) { device.InjectShortReply(4); }
void Busy(sim::V1Device& device) { device.InjectExtraBusy(400000); }

// Each row pairs a type with a fault and an operation that type has. The 474.80 row checks that a
// silent device still fails an option write on a type that resynchronises before its actions.
const FaultCase kFaults[] = {
    {"flash write, silent", "480.61", Silent, WriteFlash},
    {"flash write, device error", "480.61", ErrorStatus, WriteFlash},
    {"flash write, wrong CRC", "278.41", WrongCrc, WriteFlash},
    {"flash write, device busy longer", "859.14", Busy, WriteFlash},
    {"flash erase, silent", "474.50", Silent, EraseFlash},
    {"flash erase, device error", "467.02", ErrorStatus, EraseFlash},
    {"flash read, bad checksum", "278.41", BadChecksum, ReadFlash},
    {"flash read, device error", "474.50", ErrorStatus, ReadFlash},
    {"EEPROM write, device error", "480.75", ErrorStatus, WriteEEPROM},
    {"EEPROM write, short reply", "278.42", ShortReply, WriteEEPROM},
    {"SFR write, device error", "859.14", ErrorStatus, WriteSFR},
    {"time window, silent", "480.61", Silent, WriteTimeWindow},
    {"version, short reply", "467.02", ShortReply, ReadVersion},
    {"after a resync, silent", "474.80", Silent, WriteTimeWindow},
    {"V1 OTP, device error", "480.63", ErrorStatus, WriteOTP48063},
    {"V1 OTP, wrong CRC", "480.63", WrongCrc, WriteOTP48063},
    {"FTP, device error", "480.63", ErrorStatus, WriteFTP},
    {"V1.1 OTP, device error", "475.28", ErrorStatus, WriteOTP47528},
    {"V1.1 OTP, silent", "475.28", Silent, WriteOTP47528},
    {"MTP, device error", "475.28", ErrorStatus, WriteMTP},
    {"V1.1 register write, device error", "475.28", ErrorStatus, WriteSSFR47528},
    {"CONFIG, bad checksum", "475.28", BadChecksum, ReadConfig47528},
};

// Each row runs on a fresh bus: Reset, place, host, enter, and only then the injection, so
// entering itself is unaffected and the fault hits the operation alone.
TEST_F(Gen1FaultTest, EveryFaultEndsInAReportedFailure) {
  for (const FaultCase& c : kFaults) {
    SCOPED_TRACE(c.name);
    Reset();
    sim::V1Device& sim_device = Place(c.type);
    ZORDevice& device = Host(c.type);
    EnterFor(c.type);
    c.inject(sim_device);
    EXPECT_FALSE(c.run(device, *this));
    EXPECT_FALSE(Reports().empty()) << "the backend names the failure";
  }
}

TEST_F(Gen1BroadcastTest, AForcedBroadcastTypeListsOnly7F) {
  // No simulated devices at all; the found list is then forced to just 0x7F, so the warning lists
  // 0x7f, the set-up frames go to 0x7F, and with OTPNoCheck set no frame is recorded under 0x3A.
  ZORDevice& broadcast = PlaceDevices("480.63", {});
  FoundTable::Nads() = {kZORBroadcastNAD};
  ASSERT_TRUE(broadcast.GetParameters()->SetValue("OTPNoCheck", "true"));
  ConsoleCapture console;
  const Bytes data(64, 0x00);
  ASSERT_TRUE(Section(broadcast, "OTP").WritePages(0, 1, data.data(), 64, nullptr));
  EXPECT_NE(console.Text().find("  >          0x7f \n"), std::string::npos) << console.Text();
  const std::vector<Bytes> frames = Data(0x39);
  ASSERT_GE(frames.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(frames[i][0], 0x7F) << "the set-up goes to 0x7F";
  EXPECT_EQ(Traffic(0x3A).size(), 0u);
}

// The dedicated 480.63 keeps the 3..10 soak range, so 2 is refused; the broadcast partner allows
// 0..10, so 0 is taken and 11 is refused. ZORGen1SoakCode gives 0x70 for 3 and for 0 and 0x00 for
// 10, and ZORGen1SoakBitWait matches 410 * n + 110 at both checked points, 110 for 0 and 930 for
// 2.
TEST_F(Gen1BroadcastTest, SoakCountsBelowThreeOnlyOnThePartner) {
  ZORDevice& dedicated = Host("480.63");
  ZORDevice& partner = Host("480.63_BCAST", kZORBroadcastNAD);
  EXPECT_FALSE(dedicated.GetParameters()->SetValue("OTPSoakCount", "2"));
  EXPECT_TRUE(partner.GetParameters()->SetValue("OTPSoakCount", "0"));
  EXPECT_FALSE(partner.GetParameters()->SetValue("OTPSoakCount", "11"));
  EXPECT_EQ(ZORGen1SoakCode(3), 0x70);
  EXPECT_EQ(ZORGen1SoakCode(10), 0x00);
  EXPECT_EQ(ZORGen1SoakCode(0), 0x70);
  EXPECT_EQ(ZORGen1SoakBitWait(0), 110u);
  EXPECT_EQ(ZORGen1SoakBitWait(2), 930u);
}

}  // namespace

namespace {

// ---- The descriptions as the tables list them ----------------------------------------------------

std::string Geometry(bool enabled, uint32_t count, uint32_t size) {
  // Prints '-' for a disabled operation, or count x size, so 128x64 means 128 pages of 64 bytes.
  return enabled ? std::to_string(count) + "x" + std::to_string(size) : "-";
}

// One line per description, every listed field in table order.
std::string Summary(const CZORDeviceInfo& info) {
  // Every formatted line goes through this 256-byte buffer; snprintf truncates anything longer,
  // which the golden text would then show.
  char buffer[256];
  std::string text = info.GetTypeName() + " '" + info.GetDisplayName() + "' rates";
  // The baud-rate map is printed only when the internal info is a CZORIDInfo_BaudrateMap;
  // otherwise the word map stands alone in the line.
  const auto* map = dynamic_cast<const CZORIDInfo_BaudrateMap*>(info.GetInternalDeviceInfo());
  for (const int32_t rate : info.GetBaudrates()) {
    text += ' ';
    text += std::to_string(rate);
  }
  text += " map";
  if (map != nullptr) {
    for (const auto& [rate, divider] : map->GetBaudrateMap()) {
      std::snprintf(buffer, sizeof buffer, " %d:%d", static_cast<int>(rate), static_cast<int>(divider));
      text += buffer;
    }
  }
  // The backend fact is printed as its integer value, 1 or 3 in the listing.
  text += " backend " + std::to_string(info.GetInternalDeviceInfo()->backend_type) + "\n";
  for (const ZORMemorySectionDesc* s : info.GetMemorySections()) {
    // Fields print in table order; " bulk" appears right after the CPU address only for
    // bulk-erasable sections.
    std::snprintf(buffer, sizeof(buffer), "  %s id %u type %d size %u fill 0x%02X check %u cpu 0x%04X%s", s->name.c_str(),
                  s->section_id, s->type, s->size, s->fill_byte, s->check_type, s->cpu_address,
                  s->bulk_erasable ? " bulk" : "");
    text += buffer;
    text += " e " + Geometry(s->erasable, s->erase_page_count, s->erase_page_size) + " w " +
            Geometry(s->writable, s->write_page_count, s->write_page_size) + " r " +
            Geometry(s->readable, s->read_page_count, s->read_page_size) + "\n";
  }
  for (const ZORConfigOptionDesc* o : info.GetConfigOptions()) {
    std::snprintf(buffer, sizeof(buffer), "  option %s id %u type %d size %d%s%s\n", o->name.c_str(), o->option_id,
                  o->option_type, o->size, o->writable ? " w" : "", o->readable ? " r" : "");
    text += buffer;
  }
  // Parameters are listed only when the description has a set, in the order GetNames returns them.
  if (const CZORParameterSet* set = info.GetParameters()) {
    std::vector<std::string> names;
    set->GetNames(names);
    for (const std::string& name : names) {
      int32_t minimum = 0;
      int32_t maximum = 0;
      // GetRange reports whether the parameter has a range at all; the range text is appended only
      // then, which is why the boolean FlashNoCheck lines carry none.
      const bool ranged = set->GetRange(name, &minimum, &maximum);
      std::snprintf(buffer, sizeof(buffer), "  parameter %s type %d mode %d level %d default '%s'", name.c_str(),
                    set->GetType(name), set->GetValueMode(name), set->GetLevel(name),
                    set->GetValue(name, "").c_str());
      text += buffer;
      if (ranged) text += " range " + std::to_string(minimum) + ".." + std::to_string(maximum);
      text += " \"" + set->GetDescription(name) + "\"\n";
    }
  }
  return text;
}

// Every line checked against the type tables; the order is the registry's.
constexpr const char kGolden[] = R"(480.61 '480.61' rates 9600 19200 57600 115200 125000 map 9600:3333 19200:1666 57600:555 115200:277 125000:256 backend 1
  FLASH id 0 type 2 size 8192 fill 0x83 check 2 cpu 0xE000 bulk e 1x8192 w 128x64 r 8192x1
  EEPROM id 1 type 3 size 128 fill 0xFF check 2 cpu 0x0300 e 2x64 w 128x1 r 128x1
  SFR id 2 type 6 size 48 fill 0x00 check 1 cpu 0x0000 e - w 48x1 r 48x1
  SSFR id 3 type 6 size 32 fill 0x00 check 1 cpu 0x0400 e - w 32x1 r 32x1
  option TIME_WINDOW id 0 type 2 size 1 w r
  option INIT_NAD id 1 type 3 size 1 w r
  parameter FlashProgDelay type 2 mode 3 level 2 default '10' range 10..10000 "Specifies the wait duration in ms after each FLASH programming message."
480.61_BCAST '480.61 (Broadcast)' rates 19200 map 19200:1666 backend 1
  FLASH id 0 type 2 size 8192 fill 0x83 check 2 cpu 0xE000 bulk e 1x8192 w 128x64 r -
  parameter FlashNoCheck type 3 mode 1 level 2 default 'false' "Disables checks after FLASH erasure and programming actions."
480.63 '480.63' rates 9600 19200 57600 115200 125000 map 9600:5000 19200:2500 57600:833 115200:416 125000:384 backend 1
  OTP id 0 type 7 size 16384 fill 0x83 check 2 cpu 0xC000 e - w 256x64 r 256x64
  FTP id 1 type 8 size 256 fill 0x00 check 2 cpu 0x0500 e - w 256x1 r 256x1
  FSFR id 2 type 6 size 48 fill 0x00 check 1 cpu 0x0000 e - w 48x1 r 48x1
  SSFR1 id 3 type 6 size 181 fill 0x00 check 1 cpu 0x0440 e - w 181x1 r 181x1
  SSFR2 id 4 type 6 size 28 fill 0x00 check 1 cpu 0x0700 e - w 28x1 r 28x1
  option FTP_KEY id 0 type 34 size 2 w r
  option TIME_WINDOW id 1 type 2 size 1 w r
  option INIT_NAD id 2 type 3 size 1 w r
  parameter OTPSoakCount type 2 mode 2 level 2 default '3' range 3..10 "Specifies the expected maximum number of soak-pulses needed for programming a cell."
480.63_BCAST '480.63 (Broadcast)' rates 19200 map 19200:1666 backend 1
  OTP id 0 type 7 size 16384 fill 0x83 check 2 cpu 0xC000 e - w 256x64 r -
  parameter OTPNoCheck type 3 mode 1 level 2 default 'false' "Disables checks after OTP erasure and programming actions."
  parameter OTPSoakCount type 2 mode 2 level 2 default '3' range 0..10 "Specifies the expected maximum number of soak-pulses needed for programming a cell."
475.28 '475.28' rates 9600 19200 57600 115200 125000 map 9600:5000 19200:2500 57600:833 115200:416 125000:384 backend 3
  OTP id 0 type 7 size 16384 fill 0x00 check 2 cpu 0x6000 e - w 4096x4 r 16384x1
  MTP id 1 type 3 size 192 fill 0x00 check 2 cpu 0x0500 e - w 48x4 r 192x1
  FSFR id 2 type 6 size 48 fill 0x00 check 1 cpu 0x0000 e - w 48x1 r 48x1
  SSFR1 id 3 type 6 size 181 fill 0x00 check 1 cpu 0x0440 e - w 181x1 r 181x1
  SSFR2 id 4 type 6 size 32 fill 0x00 check 1 cpu 0x0700 e - w 32x1 r 32x1
  option CONFIG id 0 type 87 size 38 r
  option TIME_WINDOW id 1 type 90 size 1 w r
  option CMD_ID id 2 type 74 size 1 w r
  option INIT_NAD id 3 type 3 size 1 w r
  option LINAA_TYPE id 4 type 75 size 1 w r
  option SCI_DIVIDER id 5 type 76 size 2 r
  option SYSROM_CRC_AND_VERSION id 6 type 77 size 4 r
  option SYSROM_IF_TABLE id 7 type 78 size 3 r
  option FUNCLET_BUFFER_INFO id 8 type 79 size 4 r
  option MTPPRG_KEY id 9 type 80 size 2 w r
  option MTPPRG_NOMINAL_MARGIN_CRC id 10 type 81 size 4 r
  option MTPPRG_LIN_CRC id 11 type 82 size 2 r
  option OTPPRG_WEAK_AND_LEAKY_CRC id 12 type 83 size 4 r
  option OTPPRG_NOMINAL_AND_LIN_CRC id 13 type 84 size 4 r
  option LINAA_THRESHOLDS id 14 type 85 size 4 w r
  option LINAA_IPU id 15 type 86 size 1 w r
  option CALL_PROC id 16 type 88 size 4 w
  option RESET_NAD id 17 type 89 size 0 w
  parameter OTPSoakCount type 2 mode 2 level 2 default '3' range 3..10 "Specifies the expected maximum number of soak-pulses needed for programming a cell."
  parameter CallProcProcessTime type 2 mode 3 level 2 default '1000000' range 0..2147483647 "Call Proc Process Time"
  parameter OTPNoCheck type 3 mode 1 level 2 default 'false' "Disables checks after OTP programming actions."
  parameter MTPNoCheck type 3 mode 1 level 2 default 'false' "Disables checks after MTP programming actions."
475.28_BCAST '475.28 (Broadcast)' rates 19200 map 19200:1666 backend 3
  OTP id 0 type 7 size 16384 fill 0x00 check 2 cpu 0x6000 e - w 4096x4 r -
  MTP id 1 type 3 size 192 fill 0x00 check 2 cpu 0x0500 e - w 48x4 r -
  parameter OTPNoCheck type 3 mode 1 level 2 default 'false' "Disables checks after OTP programming actions."
  parameter MTPNoCheck type 3 mode 1 level 2 default 'false' "Disables checks after MTP programming actions."
  parameter OTPSoakCount type 2 mode 2 level 2 default '3' range 0..10 "Specifies the expected maximum number of soak-pulses needed for programming a cell."
480.75 '480.75' rates 9600 19200 57600 115200 125000 map 9600:3333 19200:1666 57600:555 115200:277 125000:256 backend 1
  ROM id 0 type 1 size 8192 fill 0x83 check 2 cpu 0xE000 e - w - r 8192x1
  EEPROM id 1 type 3 size 128 fill 0xFF check 2 cpu 0x0300 e 2x64 w 128x1 r 128x1
  SFR id 2 type 6 size 48 fill 0x00 check 1 cpu 0x0000 e - w 48x1 r 48x1
  SSFR id 3 type 6 size 32 fill 0x00 check 1 cpu 0x0400 e - w 32x1 r 32x1
  option TIME_WINDOW id 0 type 2 size 1 w r
  option INIT_NAD id 1 type 3 size 1 w r
278.41 '278.41' rates 9600 19200 57600 115200 125000 map 9600:3333 19200:1666 57600:555 115200:277 125000:256 backend 1
  FLASH id 0 type 2 size 8192 fill 0x83 check 2 cpu 0xE000 bulk e 1x8192 w 128x64 r 8192x1
  EEPROM id 1 type 3 size 128 fill 0xFF check 2 cpu 0x0300 e 2x64 w 128x1 r 128x1
  SFR id 2 type 6 size 48 fill 0x00 check 1 cpu 0x0000 e - w 48x1 r 48x1
  SSFR id 3 type 6 size 32 fill 0x00 check 1 cpu 0x0400 e - w 32x1 r 32x1
  option TIME_WINDOW id 0 type 2 size 1 w r
  option INIT_NAD id 1 type 3 size 1 w r
278.42 '278.42' rates 9600 19200 57600 115200 125000 map 9600:3333 19200:1666 57600:555 115200:277 125000:256 backend 1
  EEPROM id 0 type 3 size 128 fill 0xFF check 2 cpu 0x0300 e 2x64 w 128x1 r 128x1
  SFR id 1 type 6 size 48 fill 0x00 check 1 cpu 0x0000 e - w 48x1 r 48x1
  SSFR id 2 type 6 size 32 fill 0x00 check 1 cpu 0x0400 e - w 32x1 r 32x1
  option TIME_WINDOW id 0 type 2 size 1 w r
  option INIT_NAD id 1 type 3 size 1 w r
474.80 '474.80' rates 9600 19200 57600 115200 125000 map 9600:1666 19200:833 57600:277 115200:138 125000:128 backend 1
  FLASH id 0 type 2 size 8192 fill 0x83 check 2 cpu 0xE000 bulk e 1x8192 w 128x64 r 8192x1
  EEPROM id 1 type 3 size 64 fill 0xFF check 2 cpu 0x0300 e 1x64 w 64x1 r 64x1
  SFR id 2 type 6 size 48 fill 0x00 check 1 cpu 0x0000 e - w 48x1 r 48x1
  SSFR id 3 type 6 size 32 fill 0x00 check 1 cpu 0x0400 e - w 32x1 r 32x1
  option TIME_WINDOW id 0 type 2 size 1 w r
  option NEW_NAD id 1 type 4 size 1 w r
467.02 '467.02' rates 19200 57600 115200 map 19200:2499 57600:832 115200:417 backend 1
  FLASH id 0 type 2 size 32768 fill 0xFF check 2 cpu 0x8000 bulk e 64x512 w 64x512 r 64x512
  FLASH_EE id 1 type 2 size 22528 fill 0xFF check 2 cpu 0x2800 e 44x512 w 44x512 r 44x512
  SFR id 2 type 6 size 1600 fill 0x00 check 1 cpu 0x0040 e - w 800x2 r 800x2
  option TIME_WINDOW id 0 type 2 size 1 w r
  option INIT_NAD id 1 type 3 size 1 w r
  option SERIAL id 2 type 5 size 4 w r
  option DEV_SERIAL id 4 type 5 size 4 r
  option VERSION id 3 type 6 size 8 r
467.02_BCAST '467.02 (Broadcast)' rates 19200 map 19200:2499 57600:832 115200:417 backend 1
  FLASH id 0 type 2 size 32768 fill 0xFF check 2 cpu 0x8000 bulk e 64x512 w 64x512 r -
  FLASH_EE id 1 type 2 size 22528 fill 0xFF check 2 cpu 0x2800 e 44x512 w 44x512 r -
  parameter FlashNoCheck type 3 mode 1 level 2 default 'false' "Disables checks after FLASH erasure and programming actions."
474.50 '474.50' rates 19200 57600 115200 map 19200:2499 57600:832 115200:417 backend 1
  FLASH id 0 type 2 size 32768 fill 0xFF check 2 cpu 0x8000 bulk e 64x512 w 64x512 r 64x512
  SFR id 1 type 6 size 1600 fill 0x00 check 1 cpu 0x0040 e - w 800x2 r 800x2
  option VERSION id 0 type 6 size 8 r
  option SERIAL id 1 type 5 size 4 w r
  option DEV_SERIAL id 2 type 5 size 4 r
  option TIME_WINDOW id 3 type 2 size 1 w r
  option INIT_NAD id 4 type 3 size 1 w r
  option DISABLE_FLASH_READ id 5 type 7 size 1 w r
  option DISABLE_FLASH_WRITE id 6 type 7 size 1 w r
  option DISABLE_SFR_ACCESS id 7 type 7 size 1 w r
  option DISABLE_JTAG id 8 type 7 size 1 w r
  option FBL_PIN id 10 type 8 size 2 w r
  option APP_CHECK_MODE id 9 type 9 size 1 w r
  option PROTECT_LEVEL id 11 type 10 size 1 w r
  option CRC_COOKIE id 12 type 7 size 1 w
  option DEFAULTS id 13 type 7 size 1 w
474.50_BCAST '474.50 (Broadcast)' rates 19200 map 19200:2499 57600:832 115200:417 backend 1
  FLASH id 0 type 2 size 32768 fill 0xFF check 2 cpu 0x8000 bulk e 64x512 w 64x512 r -
  parameter FlashNoCheck type 3 mode 1 level 2 default 'false' "Disables checks after FLASH erasure and programming actions."
859.14 '859.14' rates 9600 19200 57600 115200 125000 map 9600:3333 19200:1666 57600:555 115200:277 125000:256 backend 1
  FLASH id 0 type 2 size 12288 fill 0x83 check 2 cpu 0xD000 bulk e 1x12288 w 192x64 r 12288x1
  EEPROM id 1 type 3 size 128 fill 0xFF check 2 cpu 0x0300 e 2x64 w 128x1 r 128x1
  SFR id 2 type 6 size 48 fill 0x00 check 1 cpu 0x0000 e - w 48x1 r 48x1
  SSFR id 3 type 6 size 32 fill 0x00 check 1 cpu 0x0400 e - w 32x1 r 32x1
  option TIME_WINDOW id 0 type 2 size 1 w r
  option INIT_NAD id 1 type 3 size 1 w r
859.14_BCAST '859.14 (Broadcast)' rates 19200 map 19200:2500 backend 1
  FLASH id 0 type 2 size 12288 fill 0x83 check 2 cpu 0xD000 bulk e 1x12288 w 192x64 r -
  parameter FlashNoCheck type 3 mode 1 level 2 default 'false' "Disables checks after FLASH erasure and programming actions."
)";

// Walks the registry in its own order, skipping types whose internal info is not a
// ZORGen1FactsHolder, and appends each dedicated description followed by its broadcast partner
// when there is one.
TEST_F(Gen1FamilyTest, DescriptionsListWhatTheTablesSay) {
  std::string all;
  for (const std::unique_ptr<CZORDedicatedDeviceInfo>& info : ZORDeviceInfoRegistry().GetDeviceInfos()) {
    if (dynamic_cast<const ZORGen1FactsHolder*>(info->GetInternalDeviceInfo()) == nullptr) continue;
    all += Summary(*info);
    if (info->GetBroadcastInfo() != nullptr) all += Summary(*info->GetBroadcastInfo());
  }
  // Any change in a table's fields, their order or the registry order shows up as a difference
  // against kGolden.
  EXPECT_EQ(all, kGolden);
}

}  // namespace
