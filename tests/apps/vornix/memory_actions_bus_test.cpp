// The memory-section actions of Vornix from argv to exit code on the simulated bus: the real TRB
// transport, V2 backend, bootloader interface and K474.50A behaviour against a simulated K474.50A
// built from its registered description. Exact console text, exit codes, the device's memory
// afterwards and the requests that did (not) go out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "apps/vornix/memory_actions.h"
#include "bootloader/core/device_info.h"
#include "bootloader/core/device_registry.h"
#include "bootloader/core/product_map.h"
#include "bootloader/devices/registry.h"
#include "foundation/integrity_check.h"
#include "lin/tp/lin_tp.h"
#include "platform/clock.h"
#include "sim/device_factory.h"
#include "sim/lin_bus.h"
#include "sim/lin_frame.h"
#include "sim/simulated_port.h"
#include "sim/trb_box.h"
#include "sim/v2_bus_device.h"
#include "sim/v2_device.h"
#include "tests/apps/vornix/vornix_bus_fixture.h"
#include "tests/apps/vornix/vornix_test_support.h"
#include "tests/support/scratch_dir.h"

namespace {

using vornix_test::ActionText;
using vornix_test::RunResult;
using vornix_test::RunVornix;
using vornix_test::TestFile;
using Bytes = std::vector<uint8_t>;
using vornix_test::HexFile;
using vornix_test::Pattern;
using vornix_test::ReadFile;

// The simulated port the fixtures open, and the node address the device is built with, which `Run`
// also passes as "--nad 0x10". The section ids are the ones `PokeMemory`, `PeekMemory` and
// `V2MemorySection::id` use. The request bytes are the sub-functions `Requests` counts.
constexpr const char kPort[] = "sim:memory";
constexpr uint8_t kNad = 0x10;
constexpr uint8_t kFlash = 0x00;
constexpr uint8_t kInfo = 0x01;
constexpr uint8_t kRAM = 0x80;
constexpr uint8_t kEraseRequest = 0x23;
constexpr uint8_t kWriteRequest = 0x22;
constexpr uint8_t kCheckRequest = 0x21;

// Builds the "Data block check" line the tool prints by running the same integrity check over the
// same bytes, so the expected text follows the check's value without spelling it out. `Reset`
// comes before `Update` and `Finish` before formatting; the check is deleted only after its text
// has been taken.
std::string CheckLine(uint32_t type, const Bytes& data) {
  CIntegrityCheck* check = CreateIntegrityCheck(type);
  check->Reset();
  check->Update(data.data(), static_cast<uint32_t>(data.size()));
  check->Finish();
  const std::string text = "\n  > Data block check " + CheckValueToString(*check) + ".\n";
  DeleteIntegrityCheck(check);
  return text;
}

// Fixture with one simulated K474.50A at NAD 0x10, fresh for each test. The built-in types and
// product map are registered before `MakeV2Device`, which looks the type up by name. The device is
// attached to the fixture's V2 bus at position 1, so every `Run` talks to it. Tests may poke or
// reconfigure it before running.
class MemoryActionsBusTest : public vornix_test::VornixBusFixture {
 protected:
  MemoryActionsBusTest() : VornixBusFixture(kPort) {
    ZORRegisterBuiltInDeviceTypes();
    CreateDefaultProductMap();
    device_ = sim::MakeV2Device("K474.50A", kNad, 0x00C0FFEE);
    device_->SetBusPosition(1);
    v2_.Attach(device_.get());
  }

  // Vornix on the one device, V2, at the low rate (the high-speed switch has its own tests).
  RunResult Run(std::vector<std::string> args) {
    // The mode, address and rate options go in front, so the test's own arguments, including
    // options such as "--device-param", still come before their action and the action stays last.
    args.insert(args.begin(), {"--enter-method", "V2", "--nad", "0x10", "--low-speed"});
    return VornixBus::Run(std::move(args));
  }
  // How many requests with this sub-function reached the device. The loops below expect each run's
  // counts on their own, for example one erase per case.
  int Requests(uint8_t sub_function) const { return V2Requests(sub_function); }
  // Reads the device's memory directly, not over the bus, so the checks add no requests and see
  // what was really stored.
  Bytes Memory(uint8_t section, uint64_t offset, size_t size) const { return device_->PeekMemory(section, offset, size); }

  std::unique_ptr<sim::V2Device> device_;
};

// One 4-byte record at 0x8000 lands at FLASH offset 0, since FLASH is mapped at 0x8000. The run
// uses one 4-byte write page inside a 512-byte erase page, which is why the tool warns that
// erasing may affect more data than it writes.
TEST_F(MemoryActionsBusTest, ProgOfOneRecordPrintsEveryStepAndLeavesTheRestErased) {
  const Bytes data = {0xDE, 0xAD, 0xBE, 0xEF};
  const std::string file = TestFile("one.hex", HexFile(0x8000, data));
  // Offset 0x100 lies in erase page 0 but outside the written 4 bytes, so finding 0xFF there
  // afterwards shows that the erase cleared the whole 512-byte page.
  ASSERT_TRUE(device_->PokeMemory(kFlash, 0x100, {0x00, 0x00}));  // inside erase page 0
  const RunResult result = Run({"flash_prog", "--page-count", "1", file});
  EXPECT_EQ(ActionText(result, "prog"),
            "\n  > Loading HEX file '" + file + "' ... \n" +
                "\n  > Memory image constructed successfully.\n" + CheckLine(kIntegrityCheckKorvaSysROM16, data) +
                "\n  > WARNING: Device has different page layouts for erasing and programming. Erasing may affect "
                "more data than actually written.\n"
                "\n\n\n  > Page 0 in memory section 'FLASH' successfully erased.\n"
                "\n\n\n  > Page 0 in memory section 'FLASH' successfully programmed.\n");
  EXPECT_TRUE(result.out.ends_with("\n  > Closed.\n\n* Done.\n")) << result.out;
  EXPECT_EQ(result.code, 0);
  // Expected state of erase page 0: the four written bytes and 508 erased bytes of 0xFF, including
  // the cleared 0x100 and 0x101.
  Bytes expected(512, 0xFF);
  std::copy(data.begin(), data.end(), expected.begin());
  EXPECT_EQ(Memory(kFlash, 0, 512), expected);
  EXPECT_EQ(Requests(kEraseRequest), 1);
  EXPECT_EQ(Requests(kWriteRequest), 1);
  // Two CHECK requests, one after the erase and one after the programming; the FlashNoCheck
  // parameter listed by find describes disabling exactly these.
  EXPECT_EQ(Requests(kCheckRequest), 2);
  // The action thread's progress lines stand between the newlines around each wait.
  EXPECT_NE(raw_.find("  > Erase Memory ... (100.0%)  \r\n\n  > Page 0 in memory section 'FLASH' successfully erased."),
            std::string::npos)
      << raw_;
  EXPECT_NE(raw_.find("  > Write Memory ... (100.0%)  \r\n\n  > Page 0 in memory section 'FLASH' successfully "
                      "programmed."),
            std::string::npos);
}

// Without page options the whole section is used: 64 erase pages of 512 bytes and 8192 write pages
// of 4 bytes, both 32768 bytes. The 2048 bytes of data leave most cells without a value, so prog
// warns and verify compares against defaults.
TEST_F(MemoryActionsBusTest, WholeFlashProgAndVerify) {
  const Bytes data = Pattern(2048, 3);
  const std::string file = TestFile("app.hex", HexFile(0x8000, data));
  const RunResult result = Run({"flash_prog", file, "flash_verify", file});
  const std::string prog = ActionText(result, "prog");
  EXPECT_NE(prog.find("\n  > WARNING: The specified HEX file did not provide initialization values for all memory "
                      "cells!!\n"),
            std::string::npos)
      << prog;
  // Here the erased and the programmed ranges are the same 32768 bytes, and the page-layout
  // warning seen in the one-page run is absent.
  EXPECT_EQ(prog.find("different page layouts"), std::string::npos);
  EXPECT_NE(prog.find("\n  > Pages 0...63 in memory section 'FLASH' successfully erased.\n"), std::string::npos);
  EXPECT_NE(prog.find("\n  > Pages 0...8191 in memory section 'FLASH' successfully programmed.\n"),
            std::string::npos);
  EXPECT_NE(result.out.find("cells, assuming default values!!\n"), std::string::npos);
  EXPECT_NE(result.out.find("\n  > Pages 0...8191 in memory section 'FLASH' successfully read-out.\n"),
            std::string::npos);
  // The comparison covers all 32768 bytes from 0x8000, not only the 2048 given: cells the file
  // leaves out are compared with their default value.
  EXPECT_NE(result.out.find("\n  > Comparing 32768 bytes starting at 0x8000 ... OK\n"), std::string::npos)
      << result.out;
  EXPECT_EQ(result.code, 0);
  // Cells the file does not set read 0xFF after the prog, the same value the erase leaves.
  Bytes expected(32768, 0xFF);
  std::copy(data.begin(), data.end(), expected.begin());
  EXPECT_EQ(Memory(kFlash, 0, 32768), expected);
}

// Four 4-byte pages cover the 16 bytes at offset 0. Differences are poked one by one, and they
// accumulate because the device persists across the runs of one test.
TEST_F(MemoryActionsBusTest, VerifyCountsDifferences) {
  const Bytes data = Pattern(16, 1);
  const std::string file = TestFile("app.hex", HexFile(0x8000, data));
  ASSERT_TRUE(device_->PokeMemory(kFlash, 0, data));
  const RunResult same = Run({"flash_verify", "--page-count", "4", file});
  EXPECT_NE(same.out.find("\n  > Comparing 16 bytes starting at 0x8000 ... OK\n"), std::string::npos) << same.out;
  EXPECT_EQ(same.code, 0);

  // One byte inside the compared range changed: one location differs, and the run exits with -14.
  ASSERT_TRUE(device_->PokeMemory(kFlash, 5, {0x00}));
  const RunResult one = Run({"flash_verify", "--page-count", "4", file});
  EXPECT_NE(one.out.find("\n  > Comparing 16 bytes starting at 0x8000 ... \n\nERROR: Read-back data differs in 1 "
                         "location!\n\n\n* Closing"),
            std::string::npos)
      << one.out;
  EXPECT_EQ(one.code, -14);
  // The earlier change at offset 5 is still there, so two locations now differ and the message
  // switches to the plural.
  ASSERT_TRUE(device_->PokeMemory(kFlash, 9, {0x00}));
  const RunResult two = Run({"flash_verify", "--page-count", "4", file});
  EXPECT_NE(two.out.find("ERROR: Read-back data differs in 2 locations!\n"), std::string::npos);
  EXPECT_EQ(two.code, -14);

  // One write page of 4 bytes from page 1 of INFO (not CPU-mapped: address 0x0004).
  const std::string info = TestFile("info.bin", "\x11\x22\x33\x44");
  ASSERT_TRUE(device_->PokeMemory(kInfo, 4, {0x11, 0x22, 0x33, 0x44}));
  const RunResult located = Run({"info_verify", "--start-page", "1", "--page-count", "1", info});
  EXPECT_NE(located.out.find("\n  > Comparing 4 bytes starting at 0x0004 ... OK\n"), std::string::npos)
      << located.out;
  EXPECT_EQ(located.code, 0);
}

// The registered K474.50A with FLASH read in pages of 2 bytes, for the life of the object (the
// simulated device is told the same by the test).
class HalfReadPages {
 public:
  // Points at the registered description, so every later lookup by the tool sees the change.
  // `FindDeviceInfo` must find the type, which needs the registration done in the fixture's
  // constructor. 2 × 16384 keeps the 32768-byte section size.
  HalfReadPages() : section_(FindDeviceInfo("K474.50A")->FindMemorySection("FLASH")) {
    section_->read_page_size = 2;
    section_->read_page_count = 16384;
  }
  // Puts back 4-byte pages × 8192, the values the find listing below prints, so later tests see
  // the usual description.
  ~HalfReadPages() {
    section_->read_page_size = 4;
    section_->read_page_count = 8192;
  }
  // Not copyable, so the restore runs exactly once for each change.
  HalfReadPages(const HalfReadPages&) = delete;
  HalfReadPages& operator=(const HalfReadPages&) = delete;

 private:
  ZORMemorySectionDesc* section_;
};

// Read pages smaller than write pages: the read-back starts elsewhere or is shorter than the data
// to compare; neither is compared.
TEST_F(MemoryActionsBusTest, VerifyWithOtherReadPagesNeverComparesWhatWasNotRead) {
  const Bytes data = Pattern(16, 1);
  ASSERT_TRUE(device_->PokeMemory(kFlash, 0, data));
  const std::string file = TestFile("app.hex", HexFile(0x8000, data));
  HalfReadPages half;
  // The simulated device gets the same read page size, so its read answers agree with the
  // description the tool now uses.
  for (sim::V2MemorySection& section : device_->MutableConfig().sections) {
    if (section.id == kFlash) section.read_page = 2;
  }
  // Start page 1 is taken in both layouts. Read page 1 starts at offset 2, while write page 1
  // starts at offset 4, so the bases differ and the run exits with -7.
  const RunResult moved = Run({"flash_verify", "--start-page", "1", "--page-count", "1", file});
  EXPECT_NE(moved.out.find("\n  > Page 1 in memory section 'FLASH' successfully read-out.\n"), std::string::npos)
      << moved.out;
  EXPECT_NE(moved.out.find("ERROR: Missmatching base address in verify command.\n\n\n* Closing"),
            std::string::npos);
  EXPECT_EQ(moved.code, -7);

  // Four read pages of 2 bytes bring back 8 bytes, but the 16 bytes of four write pages are to be
  // verified, so the run stops with -7 before "Comparing" is printed.
  const RunResult shorter = Run({"flash_verify", "--page-count", "4", file});
  EXPECT_NE(shorter.out.find("\n  > Pages 0...3 in memory section 'FLASH' successfully read-out.\n"),
            std::string::npos)
      << shorter.out;
  EXPECT_NE(shorter.out.find("ERROR: Read-back data of 8 bytes does not cover the 16 bytes to be verified.\n"
                             "\n\n* Closing"),
            std::string::npos)
      << shorter.out;
  EXPECT_EQ(shorter.out.find("Comparing"), std::string::npos);
  EXPECT_EQ(shorter.code, -7);
}

// Each refusal before the bus: its message, its code, and nothing erased or written.
TEST_F(MemoryActionsBusTest, ProgRefusalsWriteNothing) {
  const std::string hex = TestFile("app.hex", HexFile(0x8000, Pattern(8, 0)));
  // The first line has the form of a record, the second line ":zz" cannot be parsed, so loading
  // fails with -2.
  const std::string bad_hex = TestFile("bad.hex", ":0400000001020304F1\n:zz\n");
  const std::string short_bin = TestFile("short.bin", std::string(7, '\x55'));
  const std::string a43 = TestFile("APP.A43", HexFile(0x8000, Pattern(8, 0)));
  const struct {
    std::vector<std::string> args;
    std::string message;
    int code;
  } cases[] = {
      {{"eeprom_prog", hex}, "ERROR: Device does not expose a memory section named 'eeprom' to be writen.\n", -9},
      {{"flash_prog", "--start-page", "8192", hex}, "ERROR: Specified start page is out of range (max. 8191).\n", -1},
      {{"flash_prog", "--start-page", "8000", "--page-count", "193", hex},
       "ERROR: Specified page count is out of range (max. 192).\n", -1},
      {{"flash_prog", "--page-count", "8193", hex}, "ERROR: Specified page count is out of range (max. 8192).\n", -1},
      {{"flash_prog", "--page-count", "2", TestFile("app.srec", "")}, "ERROR: Unknown file format 'srec'.\n", -7},
      {{"flash_prog", "--page-count", "2", "--file-format", "elf", hex}, "ERROR: Unknown file format 'elf'.\n", -7},
      {{"flash_prog", "--page-count", "2", bad_hex}, "ERROR: Failed to read HEX file.\n", -2},
      {{"flash_prog", "--page-count", "2", "/nonexistent/app.hex"}, "ERROR: Failed to read HEX file.\n", -2},
      {{"flash_prog", "--page-count", "2", short_bin},
       "\n  > Loading binary file '" + short_bin +
           "' (8 bytes) ... \nERROR: Can't read sufficient data for requested programming size (Read 7, but "
           "required 8).\n",
       -7},
      {{"flash_prog", "--page-count", "2", "--file-format", "bin", "/nonexistent/app.bin"},
       "ERROR: Can't open file '/nonexistent/app.bin' for reading.\n", -2},
      {{"flash_verify", "--page-count", "2", short_bin},
       "ERROR: Can't read sufficient data for requested verify size (Read 7, but required 8).\n", -7},
  };
  // Memory is reset to the same pattern before each case, so a write by any case would show as a
  // difference from `before`.
  const Bytes before = Pattern(64, 9);
  for (const auto& c : cases) {
    ASSERT_TRUE(device_->PokeMemory(kFlash, 0, before));
    const RunResult result = Run(c.args);
    EXPECT_NE(result.out.find(c.message + "\n\n* Closing ..."), std::string::npos) << result.out;
    EXPECT_EQ(result.code, c.code) << c.message;
    EXPECT_EQ(Requests(kEraseRequest) + Requests(kWriteRequest), 0) << c.message;
    EXPECT_EQ(Memory(kFlash, 0, 64), before) << c.message;
  }
  // The bad line is reported through the action's reporter chain.
  const RunResult bad = Run({"flash_prog", "--page-count", "2", bad_hex});
  // The same bad file again, to check that the parser's own error line appears next to the
  // action's error.
  EXPECT_NE(bad.out.find("ERROR IHEX#"), std::string::npos) << bad.out;
  // A43 in any case is Intel HEX.
  const RunResult loaded = Run({"flash_prog", "--page-count", "2", a43});
  EXPECT_NE(loaded.out.find("\n  > Loading HEX file '" + a43 + "' ... \n"), std::string::npos) << loaded.out;
  EXPECT_EQ(loaded.code, 0);
  EXPECT_EQ(Memory(kFlash, 0, 8), Pattern(8, 0));
}

// Where the bytes of each file form go, and how the format is told.
TEST_F(MemoryActionsBusTest, FileFormsAndWhereTheirBytesGo) {
  // A binary file's first byte goes to the first selected page; its tail is ignored.
  const std::string bin = TestFile("app.BIN", "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c");
  // Start page 2 means offset 8, and two 4-byte pages take 8 bytes. So the first 8 of the 12 file
  // bytes go to offsets 8 to 15, the load line reports 8 bytes, and offsets 4 to 7 keep their
  // 0xFF.
  const RunResult binary = Run({"flash_prog", "--start-page", "2", "--page-count", "2", bin});
  EXPECT_NE(binary.out.find("\n  > Loading binary file '" + bin + "' (8 bytes) ... \n"), std::string::npos)
      << binary.out;
  EXPECT_EQ(binary.code, 0);
  EXPECT_EQ(Memory(kFlash, 4, 12), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8}));

  // A cell given twice is warned about; the later value stands.
  std::string first = HexFile(0x8000, {1, 2, 3, 4});
  first.resize(first.find(":00000001FF"));  // reading ends at the end record
  // Both parts write 0x8000 to 0x8003, so each of the four cells gets two values; the second
  // part's bytes are read last.
  const std::string twice = TestFile("twice.hex", first + HexFile(0x8000, {5, 6, 7, 8}));
  const RunResult warned = Run({"flash_prog", "--page-count", "1", twice});
  EXPECT_NE(warned.out.find("\n  > Memory image constructed successfully.\n"
                            "\n  > WARNING: The specified HEX file provides multiple initialization values for at "
                            "least one memory cell!!\n"),
            std::string::npos)
      << warned.out;
  // The duplicate values fill the one selected page completely, so the missing-values warning is
  // not printed.
  EXPECT_EQ(warned.out.find("did not provide"), std::string::npos);
  EXPECT_EQ(Memory(kFlash, 0, 4), (Bytes{5, 6, 7, 8}));

  // Without a dot in its own name a file is Intel HEX, whatever its directory is called.
  const std::string directory = test_support::ScratchPath("vornix_memory.d");
  std::filesystem::create_directories(directory);
  const std::string plain = directory + "/image";
  std::ofstream(plain, std::ios::binary) << HexFile(0x8010, {9, 9, 9, 9});
  // The record at 0x8010 is FLASH offset 16, the start of write page 4.
  const RunResult hex = Run({"flash_prog", "--start-page", "4", "--page-count", "1", plain});
  EXPECT_NE(hex.out.find("\n  > Loading HEX file '" + plain + "' ... \n"), std::string::npos) << hex.out;
  EXPECT_EQ(hex.code, 0);
  EXPECT_EQ(Memory(kFlash, 16, 4), Bytes(4, 9));
}

TEST_F(MemoryActionsBusTest, AFailedPreEraseWritesNothing) {
  const Bytes before = Pattern(16, 4);
  ASSERT_TRUE(device_->PokeMemory(kFlash, 0, before));
  // The device answers the erase request negatively; the run reports Status 4 and exits with -8.
  device_->InjectNegativeResponse(0x33, kEraseRequest);
  const RunResult result = Run({"flash_prog", "--page-count", "4", TestFile("app.hex", HexFile(0x8000, Pattern(16, 0)))});
  EXPECT_NE(result.out.find("ERROR: Error occured while performing 'FLASH' erase. Status 4.\n\n\n* Closing"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.code, -8);
  // No write follows a failed erase, and the 16 poked bytes stay as they were.
  EXPECT_EQ(Requests(kWriteRequest), 0);
  EXPECT_EQ(Memory(kFlash, 0, 16), before);
}

// Flash cells program only from erased: without the erase the device's check disagrees.
TEST_F(MemoryActionsBusTest, NoEraseOverProgrammedDataFailsAtTheCheck) {
  // The simulated cells end up as 0x00, which is 0x0F AND 0xF0: programming only clears bits. The
  // device's check of the written data then disagrees, so the run exits with -9.
  ASSERT_TRUE(device_->PokeMemory(kFlash, 0, {0x0F, 0x0F, 0x0F, 0x0F}));
  const std::string file = TestFile("app.hex", HexFile(0x8000, {0xF0, 0xF0, 0xF0, 0xF0}));
  const RunResult result = Run({"flash_prog", "--no-erase", "--page-count", "1", file});
  EXPECT_EQ(result.out.find("erased"), std::string::npos);
  EXPECT_NE(result.out.find("ERROR: Error occured while performing memory section programming. Status 4.\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.code, -9);
  // "--no-erase" suppresses the erase request entirely, which is why no "erased" line appears.
  EXPECT_EQ(Requests(kEraseRequest), 0);
  EXPECT_EQ(Memory(kFlash, 0, 4), Bytes(4, 0x00));
}

TEST_F(MemoryActionsBusTest, SetFillsThePageAndRefusesBadData) {
  // Five bytes from start page 2 need two 4-byte pages at offsets 8 to 15. The last three are
  // filled with 0xFF, and the check line is computed over those padded 8 bytes. Offset 8 lies in
  // erase page 0, so that whole page is erased.
  const RunResult result = Run({"flash_set", "--start-page", "2", "1,2,3,4,5"});
  EXPECT_EQ(ActionText(result, "set"),
            "\n  > WARNING: Command line data set does not cover a complete memory section page. Filling up with "
            "default value.\n" +
                CheckLine(kIntegrityCheckKorvaSysROM16, {1, 2, 3, 4, 5, 0xFF, 0xFF, 0xFF}) +
                "\n  > WARNING: Device has different page layouts for erasing and programming. Erasing may affect "
                "more data than actually written.\n"
                "\n\n\n  > Page 0 in memory section 'FLASH' successfully erased.\n"
                "\n\n\n  > Pages 2...3 in memory section 'FLASH' successfully programmed.\n");
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(Memory(kFlash, 8, 8), (Bytes{1, 2, 3, 4, 5, 0xFF, 0xFF, 0xFF}));

  const struct {
    std::vector<std::string> args;
    const char* message;
    int code;
  } cases[] = {
      {{"flash_set", "1,2,256,3"}, "ERROR: Data item at position 2 is out of range.\n", -1},
      {{"flash_set", "--start-page", "8191", "1,2,3,4,5"},
       "ERROR: Specified data set requires a page count of 2 pages, which is out of range (max. 1).\n", -1},
      {{"flash_set", "--start-page", "8192", "1"}, "ERROR: Specified start page is out of range (max. 8191).\n", -1},
      {{"rom_set", "1"}, "ERROR: Device does not expose a memory section named 'rom' to be writen.\n", -9},
  };
  // Each refusal comes before the bus: message then close, its exit code, and no erase or write
  // request.
  for (const auto& c : cases) {
    const RunResult refused = Run(c.args);
    EXPECT_NE(refused.out.find(std::string(c.message) + "\n\n* Closing ..."), std::string::npos) << refused.out;
    EXPECT_EQ(refused.code, c.code) << c.message;
    EXPECT_EQ(Requests(kEraseRequest) + Requests(kWriteRequest), 0) << c.message;
  }
}

// RAM is written without an erase and without a check, and has no data-block check line.
TEST_F(MemoryActionsBusTest, RamIsWrittenWithoutEraseOrCheck) {
  // RAM pages are 2 bytes, so start page 1 is offset 2. RAM's check is 'UNKNOWN' in the listing,
  // and no check line is printed for it.
  const RunResult result = Run({"ram_set", "--start-page", "1", "0xA1,0xA2"});
  EXPECT_EQ(ActionText(result, "set"), "\n\n\n  > Page 1 in memory section 'RAM' successfully programmed.\n");
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(Requests(kEraseRequest) + Requests(kCheckRequest), 0);
  EXPECT_EQ(Memory(kRAM, 2, 2), (Bytes{0xA1, 0xA2}));
}

TEST_F(MemoryActionsBusTest, EraseAndBulkErase) {
  // 2048 bytes of zeros span erase pages 0 to 3, so the run shows exactly which pages the erase
  // cleared.
  ASSERT_TRUE(device_->PokeMemory(kFlash, 0, Bytes(2048, 0x00)));
  // Erase pages 1 and 2 cover offsets 512 to 1535: only those turn 0xFF, while pages 0 and 3 keep
  // their zeros.
  const RunResult pages = Run({"flash_erase", "--start-page", "1", "--page-count", "2"});
  EXPECT_EQ(ActionText(pages, "erase"), "\n\n\n  > Pages 1...2 in memory section 'FLASH' successfully erased.\n");
  EXPECT_EQ(pages.code, 0);
  EXPECT_EQ(Memory(kFlash, 0, 512), Bytes(512, 0x00));
  EXPECT_EQ(Memory(kFlash, 512, 1024), Bytes(1024, 0xFF));
  EXPECT_EQ(Memory(kFlash, 1536, 512), Bytes(512, 0x00));

  // The section name is matched in any letter case: "INFO_erase" works like "info_erase".
  const RunResult one = Run({"INFO_erase", "--start-page", "1"});
  EXPECT_EQ(ActionText(one, "erase"), "\n\n\n  > Page 1 in memory section 'INFO' successfully erased.\n");

  // The bulk erase clears the whole section, including the zeros the page erase left.
  const RunResult bulk = Run({"flash_bulk_erase"});
  EXPECT_EQ(ActionText(bulk, "bulk_erase"), "\n\n\n  > Memory section 'FLASH' successfully bulk erased.\n");
  EXPECT_EQ(bulk.code, 0);
  EXPECT_EQ(Memory(kFlash, 0, 2048), Bytes(2048, 0xFF));

  const struct {
    std::vector<std::string> args;
    const char* message;
    int code;
  } cases[] = {
      {{"ram_erase"}, "ERROR: Device's memory section 'RAM' is not erasable.\n", -8},
      {{"ram_bulk_erase"}, "ERROR: Device's memory section 'RAM' is not bulk-erasable.\n", -8},
      {{"otp_erase"}, "ERROR: Device does not expose a memory section named 'otp' to be erased.\n", -8},
      {{"otp_bulk_erase"}, "ERROR: Device does not expose a memory section named 'otp' to be erased.\n", -8},
      {{"flash_erase", "--start-page", "64"}, "ERROR: Specified start page is out of range (max. 63).\n", -1},
      {{"flash_erase", "--start-page", "60", "--page-count", "5"},
       "ERROR: Specified page count is out of range (max. 4).\n", -1},
  };
  for (const auto& c : cases) {
    const RunResult refused = Run(c.args);
    EXPECT_NE(refused.out.find(std::string(c.message) + "\n\n* Closing ..."), std::string::npos) << refused.out;
    EXPECT_EQ(refused.code, c.code) << c.message;
    EXPECT_EQ(Requests(kEraseRequest), 0) << c.message;
  }
}

// FLASH is mapped at 0x8000, so the HEX output holds one record at address 0x8000 with the 20
// bytes of five 4-byte pages, then the end record.
TEST_F(MemoryActionsBusTest, ReadWritesHexWithSectionAddressesAndBinary) {
  ASSERT_TRUE(device_->PokeMemory(kFlash, 0, Pattern(20, 0x41)));
  const std::string hex = TestFile("out.hex", "");
  const RunResult result = Run({"flash_read", "--page-count", "5", hex});
  EXPECT_EQ(ActionText(result, "read"),
            "\n\n\n  > Pages 0...4 in memory section 'FLASH' successfully read-out.\n" +
                CheckLine(kIntegrityCheckKorvaSysROM16, Pattern(20, 0x41)) + "\n  > Writing HEX file '" + hex +
                "' ... \n");
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(ReadFile(hex),
            ":1480000041484f565d646b727980878e959ca3aab1b8bfc626\r\n"
            ":00000001FF\r\n");

  // INFO is not CPU-mapped: its file starts at 0.
  ASSERT_TRUE(device_->PokeMemory(kInfo, 4, {0x01, 0x02, 0x03, 0x04}));
  // Lower-case ".a43" is written as HEX as well. The record address is INFO offset 4, page 1,
  // because INFO has no CPU mapping.
  const std::string info = TestFile("info.a43", "");
  EXPECT_EQ(Run({"info_read", "--start-page", "1", "--page-count", "1", info}).code, 0);
  EXPECT_EQ(ReadFile(info), ":0400040001020304ee\r\n:00000001FF\r\n");

  // Only the last extension counts: "out.hex.bin" is written as binary. Pages 1 and 2 give the 8
  // bytes at offsets 4 to 11.
  const std::string bin = TestFile("out.hex.bin", "");
  const RunResult binary = Run({"flash_read", "--start-page", "1", "--page-count", "2", bin});
  EXPECT_NE(binary.out.find("\n  > Writing binary file '" + bin + "' (8 bytes) ... \n"), std::string::npos);
  EXPECT_EQ(binary.code, 0);
  const Bytes pattern = Pattern(20, 0x41);
  EXPECT_EQ(ReadFile(bin), std::string(pattern.begin() + 4, pattern.begin() + 12));

  const struct {
    std::vector<std::string> args;
    std::string message;
    int code;
  } cases[] = {
      {{"flash_read", "--page-count", "1", "/nonexistent/out.hex"},
       "ERROR: Error occured while writing IHEX file.\n", -2},
      {{"flash_read", "--page-count", "1", "/nonexistent/out.bin"},
       "ERROR: Can't open file '/nonexistent/out.bin' for writing.\n", -2},
      {{"flash_read", "--page-count", "1", "out.s19"}, "ERROR: Unknown file format 's19'.\n", -7},
      {{"eeprom_read", "out.hex"}, "ERROR: Device does not expose a memory section named 'eeprom' to be read.\n",
       -10},
      {{"flash_read", "--start-page", "8192", "out.hex"},
       "ERROR: Specified start page is out of range (max. 8191).\n", -1},
      {{"flash_read", "--page-count", "0", "out.hex"}, "", -10},
  };
  for (const auto& c : cases) {
    const RunResult refused = Run(c.args);
    EXPECT_NE(refused.out.find(c.message + "\n\n* Closing ..."), std::string::npos) << refused.out;
    EXPECT_EQ(refused.code, c.code) << c.message;
  }
}

TEST_F(MemoryActionsBusTest, DumpPrintsTheReadPages) {
  // 20 bytes fill one full 16-byte dump row and a partial one. The ASCII column shows 0x7F at
  // position 1 as it is, while bytes such as 0x1C are shown as dots.
  Bytes data = Pattern(20, 0x1C);
  data[1] = 0x7F;
  ASSERT_TRUE(device_->PokeMemory(kFlash, 0, data));
  const RunResult result = Run({"FLASH_dump", "--page-count", "5"});
  EXPECT_EQ(ActionText(result, "dump"),
            "\n\n\n  > Pages 0...4 in memory section 'FLASH' successfully read-out.\n" +
                CheckLine(kIntegrityCheckKorvaSysROM16, data) +
                "\n"
                "8000: 1c 7f 2a 31 38 3f 46 4d 54 5b 62 69 70 77 7e 85  : .\x7f*18?FMT[bipw~.\n"
                "8010: 8c 93 9a a1                                      : ...\xa1            \n");
  EXPECT_EQ(result.code, 0);
  // RAM has 2048 pages of 2 bytes and is mapped at 0x1000, so its last page, 2047, starts at
  // 0x1000 + 2047 × 2 = 0x1FFE.
  const RunResult ram = Run({"ram_dump", "--start-page", "2047"});
  EXPECT_NE(ram.out.find("\n  > Page 2047 in memory section 'RAM' successfully read-out.\n"
                         "\n1ffe: 00 00                                            : ..              \n"),
            std::string::npos)
      << ram.out;
}

}  // namespace

namespace {

// Sub-function counted to see how many SET KEY requests a run sends.
constexpr uint8_t kSetKeyRequest = 0x02;

// The verification switches, per type or per NAD: the erase and the write go out, no CHECK does.
TEST_F(MemoryActionsBusTest, NoCheckSwitchesSkipTheCheckRequests) {
  const std::string file = TestFile("app.hex", HexFile(0x8000, {1, 2, 3, 4}));
  const struct {
    std::vector<std::string> args;
    std::string text;
    uint8_t section;
  } cases[] = {
      {{"--device-param", "K474.50A:FlashNoCheck=1", "flash_prog", "--page-count", "1", file},
       "\n  > Loading HEX file '" + file + "' ... \n" + "\n  > Memory image constructed successfully.\n" +
           CheckLine(kIntegrityCheckKorvaSysROM16, {1, 2, 3, 4}) +
           "\n  > WARNING: Device has different page layouts for erasing and programming. Erasing may affect more "
           "data than actually written.\n"
           "\n\n\n  > Page 0 in memory section 'FLASH' successfully erased.\n"
           "\n\n\n  > Page 0 in memory section 'FLASH' successfully programmed.\n",
       kFlash},
      {{"--nad-param", "0x10:InfoNoCheck=1", "info_set", "1,2,3,4"},
       CheckLine(kIntegrityCheckKorvaSysROM16, {1, 2, 3, 4}) +
           "\n  > WARNING: Device has different page layouts for erasing and programming. Erasing may affect more "
           "data than actually written.\n"
           "\n\n\n  > Page 0 in memory section 'INFO' successfully erased.\n"
           "\n\n\n  > Page 0 in memory section 'INFO' successfully programmed.\n",
       kInfo},
  };
  for (const auto& c : cases) {
    const RunResult result = Run(c.args);
    EXPECT_EQ(ActionText(result, c.section == kFlash ? "prog" : "set"), c.text);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(Requests(kEraseRequest), 1);
    EXPECT_EQ(Requests(kWriteRequest), 1);
    EXPECT_EQ(Requests(kCheckRequest), 0);
    EXPECT_EQ(Memory(c.section, 0, 4), (Bytes{1, 2, 3, 4}));
  }
  // The switch of one section leaves the other's check in place.
  const RunResult other = Run({"--nad-param", "0x10:InfoNoCheck=1", "flash_erase", "--page-count", "1"});
  EXPECT_EQ(other.code, 0);
  EXPECT_EQ(Requests(kCheckRequest), 1);
}

// A key that is not eight numbers: nothing goes out, neither for the action nor for the close.
// A wrong key: the device refuses the SET KEY; the action's code stands although the close fails too.
TEST_F(MemoryActionsBusTest, KeyOfSevenNumbersAndWrongKey) {
  const std::string file = TestFile("app.hex", HexFile(0x8000, {1, 2, 3, 4}));
  const std::string bin = TestFile("out.bin", "");
  const std::string heading = "\n  > Loading HEX file '" + file + "' ... \n" +
                              "\n  > Memory image constructed successfully.\n";
  const std::string prog_head = heading + CheckLine(kIntegrityCheckKorvaSysROM16, {1, 2, 3, 4}) +
                                "\n  > WARNING: Device has different page layouts for erasing and programming. "
                                "Erasing may affect more data than actually written.\n";
  const std::string denied = "\nERROR ZORBEV2#2: 'Access denied (missmatching or not set key?).'\n";
  const std::string close_denied =
      "\n\n* Closing ...\n" + denied + "\nERROR: Error occured while closing ZOR mode. Status 4.\n";
  const struct {
    std::string key;
    std::vector<std::string> action;
    std::string text;  // from the selection line to the end of the output
    int code;
    int set_keys;
  } cases[] = {
      {"1-2-3-4-5-6-7", {"flash_prog", "--page-count", "1", file},
       prog_head +
           "\nERROR ZORIF#2: 'Erasing FLASH content has failed.'\n"
           "\nERROR: Error occured while performing 'FLASH' erase. Status 4.\n"
           "\n\n* Closing ...\n\nERROR ZORIF#2: 'Parsing of key failed.\n'\n"
           "\nERROR: Error occured while closing ZOR mode. Status 4.\n",
       -8, 0},
      {"1-2-3-4-5-6-7-8", {"flash_prog", "--page-count", "1", file},
       prog_head + denied +
           "ERROR ZORIF#2: 'Erasing FLASH content has failed.'\n"
           "\nERROR: Error occured while performing 'FLASH' erase. Status 4.\n" +
           close_denied,
       -8, 2},
      {"1-2-3-4-5-6-7-8", {"flash_prog", "--no-erase", "--page-count", "1", file},
       prog_head.substr(0, prog_head.find("\n  > WARNING")) + denied +
           "ERROR ZORIF#2: 'Writing FLASH content has failed.'\n"
           "\nERROR: Error occured while performing memory section programming. Status 4.\n" +
           close_denied,
       -9, 2},
      {"1-2-3-4-5-6-7-8", {"flash_verify", "--page-count", "1", file},
       heading + denied +
           "ERROR ZORIF#2: 'Reading FLASH content has failed.'\n"
           "\nERROR: Error occured while performing memory section read. Status 4.\n" +
           close_denied,
       -10, 2},
      {"1-2-3-4-5-6-7-8", {"flash_read", "--page-count", "1", bin},
       denied +
           "ERROR ZORIF#2: 'Reading FLASH content has failed.'\n"
           "\nERROR: Error occured while performing memory section read. Status 4.\n" +
           close_denied,
       -10, 2},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--nad-param", "0x10:Key=" + c.key};
    args.insert(args.end(), c.action.begin(), c.action.end());
    const RunResult result = Run(args);
    // 13 is the length of "at NAD 0x10.\n", so the compared text begins right after the selection
    // line.
    const size_t selected = result.out.find("at NAD 0x10.\n");
    ASSERT_NE(selected, std::string::npos) << result.out;
    EXPECT_EQ(result.out.substr(selected + 13), c.text) << c.action[0];
    EXPECT_EQ(result.code, c.code) << c.action[0];
    EXPECT_EQ(Requests(kSetKeyRequest), c.set_keys) << c.action[0];
    EXPECT_EQ(Requests(kEraseRequest) + Requests(kWriteRequest) + Requests(kCheckRequest), 0) << c.action[0];
    EXPECT_EQ(Memory(kFlash, 0, 4), Bytes(4, 0xFF)) << c.action[0];
  }
}

}  // namespace

namespace {

// One simulated device of a registered type alone on the bus, Vornix at the default rates.
class OneTypeBusTest : public testing::TestWithParam<const char*>, public vornix_test::VornixBus {
 protected:
  OneTypeBusTest() : VornixBus(kPort) {
    ZORRegisterBuiltInDeviceTypes();
    CreateDefaultProductMap();
    device_ = sim::MakeV2Device(GetParam(), kNad, 0x00C0FFEE);
    device_->SetBusPosition(1);
    v2_.Attach(device_.get());
  }
  RunResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--enter-method", "V2", "--nad", "0x10"});
    return VornixBus::Run(std::move(args));
  }
  // The index of the speed request ([NAD, 0x06, 0xBB, 0x03, 0x00, rate LE 24 bit]), or the frame count.
  size_t SpeedRequest() const {
    const std::vector<sim::BusFrame>& frames = bus_.Frames();
    for (size_t i = 0; i < frames.size(); ++i) {
      const Bytes& b = frames[i].bytes;
      if (frames[i].pid == sim::ProtectedId(kLINMasterRequestId) && b.size() >= 10 && b[2] == kNad &&
          b[3] == 0x06 && b[4] == 0xBB && b[5] == 0x03) {
        return i;
      }
    }
    return frames.size();
  }

  std::unique_ptr<sim::V2Device> device_;
};

// The switch: the request carries the device's own rate for 57600; K474.50A answers at the new
// rate, K474.51A at the old one; every later frame runs at the new rate.
TEST_P(OneTypeBusTest, OneDeviceSwitchesToItsOwnRate) {
  const bool fifty = std::string(GetParam()) == "K474.50A";
  // The rate each type is expected to carry for 57600; it also serves as the expected bit rate of
  // all frames after the switch.
  const uint32_t rate = fifty ? 56206 : 57692;
  const RunResult result = Run({"nop"});
  EXPECT_NE(result.out.find(std::string("\n    - Device type: ") + GetParam() +
                            "\n\n* Switching to HS mode (57600 bps).\n\n\n\n\n* Performing action 'nop' ...\n"),
            std::string::npos)
      << result.out;
  EXPECT_TRUE(result.out.ends_with("\n  > Closed.\n\n* Done.\n")) << result.out;
  EXPECT_EQ(result.code, 0);

  const std::vector<sim::BusFrame>& frames = bus_.Frames();
  const size_t request = SpeedRequest();
  // This also fails when no request was found, and it ensures the answer and at least one later
  // frame exist.
  ASSERT_LT(request + 2, frames.size());
  EXPECT_EQ(frames[request].bit_rate, 19200u);
  // Bytes 6 to 9 are a zero byte, then the rate in 24-bit little-endian order: low, middle and
  // high byte.
  EXPECT_EQ(Bytes(frames[request].bytes.begin() + 6, frames[request].bytes.begin() + 10),
            (Bytes{0x00, static_cast<uint8_t>(rate), static_cast<uint8_t>(rate >> 8), static_cast<uint8_t>(rate >> 16)}));
  const sim::BusFrame& answer = frames[request + 1];
  EXPECT_EQ(answer.pid, sim::ProtectedId(kLINSlaveResponseId));
  EXPECT_EQ(answer.responders, 1);
  EXPECT_EQ(Bytes(answer.bytes.begin() + 2, answer.bytes.begin() + 5), (Bytes{kNad, 0x02, 0xFB}));
  // K474.50A's answer already runs at the new rate; K474.51A's comes at 19200.
  EXPECT_EQ(answer.bit_rate, fifty ? rate : 19200u);
  for (size_t i = request + 2; i < frames.size(); ++i) EXPECT_EQ(frames[i].bit_rate, rate) << "frame " << i;
}

// A rate the type does not support is warned about; the bus stays at 19200 (K474.51A's rates past
// 57600 are in its map but not supported).
TEST_P(OneTypeBusTest, AnUnsupportedRateWarnsAndStays) {
  const RunResult result = Run({"--high-speed", "--high-speed-baud", "38400", "nop"});
  EXPECT_NE(result.out.find("\n* Switching to HS mode (38400 bps).\n"
                            "\n  > WARNING: Device at NAD 0x10 does not support a baudrate of 38400 bps.\n"
                            "\n\n* Performing action 'nop' ...\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.code, 0);
  // No speed request was sent at all, because `SpeedRequest` returned the frame count, and every
  // frame stayed at 19200.
  EXPECT_EQ(SpeedRequest(), bus_.Frames().size());
  for (const sim::BusFrame& frame : bus_.Frames()) EXPECT_EQ(frame.bit_rate, 19200u);
}

// Test names may hold only letters, digits and underscores, so the dot is dropped: "K474.50A"
// becomes "K474" plus "50A", giving "K47450A".
INSTANTIATE_TEST_SUITE_P(BothTypes, OneTypeBusTest, testing::Values("K474.50A", "K474.51A"),
                         [](const testing::TestParamInfo<const char*>& param) {
                           return std::string(param.param).substr(0, 4) + std::string(param.param).substr(5, 3);
                         });

}  // namespace

namespace {

// find on one device of each type with the broadcast partner forced beside it: both descriptions
// as the listing prints them.
const char kFindParameters[] =
    "\n    - Device parameters:\n\n"
    "      (Advanced) FlashNoCheck='false' [Disables checks after FLASH erasure and programming actions.]\n"
    "      (Advanced) InfoNoCheck='false' [Disables checks after INFO erasure and programming actions.]\n"
    "      (Advanced) Key='********' [Key]\n";
const char kFindSections[] =
    "\n    - Section map:\n"
    "\n      #0:  Name: 'FLASH', Type: FLASH, Size: 32768 bytes, Check: 'KORVA_SYSROM16_CRC'\n"
    "           Mapped in CPU memory at 0x8000\n"
    "           Readable in 8192 pages of 4 bytes\n"
    "           Writable in 8192 pages of 4 bytes\n"
    "           Erasable in 64 pages of 512 bytes\n"
    "           Bulk-Erasable\n"
    "\n      #1:  Name: 'INFO', Type: INFO, Size: 1024 bytes, Check: 'KORVA_SYSROM16_CRC'\n"
    "           Readable in 256 pages of 4 bytes\n"
    "           Writable in 256 pages of 4 bytes\n"
    "           Erasable in 2 pages of 512 bytes\n"
    "           Bulk-Erasable\n"
    "\n      #2:  Name: 'RAM', Type: RAM, Size: 4096 bytes, Check: 'UNKNOWN'\n"
    "           Mapped in CPU memory at 0x1000\n"
    "           Readable in 2048 pages of 2 bytes\n"
    "           Writable in 2048 pages of 2 bytes\n";
// The broadcast partner's sections are the same without their read pages.
const char kFindBroadcastSections[] =
    "\n    - Section map:\n"
    "\n      #0:  Name: 'FLASH', Type: FLASH, Size: 32768 bytes, Check: 'KORVA_SYSROM16_CRC'\n"
    "           Mapped in CPU memory at 0x8000\n"
    "           Writable in 8192 pages of 4 bytes\n"
    "           Erasable in 64 pages of 512 bytes\n"
    "           Bulk-Erasable\n"
    "\n      #1:  Name: 'INFO', Type: INFO, Size: 1024 bytes, Check: 'KORVA_SYSROM16_CRC'\n"
    "           Writable in 256 pages of 4 bytes\n"
    "           Erasable in 2 pages of 512 bytes\n"
    "           Bulk-Erasable\n"
    "\n      #2:  Name: 'RAM', Type: RAM, Size: 4096 bytes, Check: 'UNKNOWN'\n"
    "           Mapped in CPU memory at 0x1000\n"
    "           Writable in 2048 pages of 2 bytes\n";

// One config-option line of the find output. Ids below 10 get two spaces after the colon so names
// line up, and a size of 1 is printed as "byte".
std::string Option(int id, const std::string& name, const std::string& type, int size, const char* access) {
  return "\n      #" + std::to_string(id) + (id < 10 ? ":  " : ": ") + "Name: '" + name + "', Type: " + type +
         ", Size: " + std::to_string(size) + (size == 1 ? " byte" : " bytes") + ", Access: " + access + "\n";
}

// K474.51A lists two more options after TIME_WINDOW, which moves the ids of all later options up
// by two. So the list is built in order, with the id counted by the lambda instead of written out.
TEST_P(OneTypeBusTest, FindListsTheTypeAndItsBroadcastPartner) {
  const bool fifty = std::string(GetParam()) == "K474.50A";
  std::string options = "\n    - Config options:\n";
  int id = 0;
  const auto add = [&options, &id](const std::string& name, const std::string& type, int size, const char* access) {
    options += Option(id++, name, type, size, access);
  };
  add("CONFIG", fifty ? "CONFIG_K47450A" : "CONFIG_K47451A", 28, "R-");
  add("NAD", "NAD", 1, "RW");
  add("FBL_PIN_ENABLED", "BOOL", 1, "RW");
  add("FBL_POL_MODULE_NUM_PIN_NUM", "FBL_POL_MODULE_NUM_PIN_NUM_K47450A", 3, "RW");
  add("CHECK_APP_CRC", "BOOL", 1, "RW");
  add("TIME_WINDOW", "TIME_WINDOW_K47450A", 1, "RW");
  if (!fifty) {
    add("EN_SOFT_RESET", "BOOL", 1, "RW");
    add("STAY_IN_BOOTLOADER", "BOOL", 1, "RW");
  }
  add("BAUDRATE", "BAUDRATE", 3, "RW");
  add("SERIAL", "SERIAL", 4, "RW");
  add("PRODUCT_ID", "PRODUCT_ID", 6, "RW");
  add("KEY", "KEY", 8, "RW");
  add("LOCK", "LOCK_K47450A", 2, "RW");
  add("STATIC_CONFIG", fifty ? "STATIC_CONFIG_K47450A" : "STATIC_CONFIG_K47451A", 32, "R-");
  add("BOOTLOADER_INFO", "BOOTLOADER_INFO_K47450A", 30, "R-");
  add("APP_INFO", "APP_INFO_K47450A", 16, "R-");
  add("KILL_COOKIE", "SET_KILL_COOKIE", 1, "-W");
  add("ACTIVE_COOKIE", "SET_ACTIVE_COOKIE", 1, "-W");
  add("CALC_AND_SET_CRC", "CALC_AND_SET_CRC", 1, "-W");
  add("CALL_PROC", "CALL_PROC", 2, "-W");

  const std::string type = GetParam();
  // CallProcProcessTime is listed only for the device itself, not for its broadcast partner. The
  // partner sits at NAD 0x7f with zero ids and the type name plus "_BCAST".
  const std::string expected =
      "\n\n* Performing action 'find' ...\n\n* Device details:\n"
      "\n  > Device NAD: 0x10 (ZOR: Yes)\n"
      "\n    - ID: 0x1b64:0x0474:0x" +
      std::string(fifty ? "50" : "51") + ", Serial: 0x00c0ffee\n\n    - Device type: " + type + "\n" +
      kFindParameters + "      (Advanced) CallProcProcessTime='1000000' [Call Proc Process Time]\n" +
      kFindSections + options +
      "\n  > Device NAD: 0x7f (ZOR: Yes)\n"
      "\n    - ID: 0x0000:0x0000:0x00, Serial: 0x00000000\n\n    - Device type: " +
      type + "_BCAST\n" + kFindParameters + kFindBroadcastSections + "\n\n* Closing ...\n";
  const RunResult result = Run({"--low-speed", "--force-bcast-dev", "find"});
  // The comparison starts at the find header and runs through the close line; 16 is the length of
  // "\n\n* Closing ...\n".
  const size_t start = result.out.find("\n\n* Performing action 'find'");
  ASSERT_NE(start, std::string::npos) << result.out;
  EXPECT_EQ(result.out.substr(start, result.out.find("\n\n* Closing ...\n") + 16 - start), expected);
  EXPECT_EQ(result.code, 0);
}

}  // namespace
