// The first-generation device types through Vornix on the simulated bus, on virtual time: the
// real TRB transport, V1 and V1.1 backends, bootloader interface and per-type behaviour against
// simulated devices made from each type's registered description (sim/device_factory.h). Exact
// console texts and exit codes, the frames on the bus and the devices' memory and items afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bootloader/core/device_constants.h"
#include "bootloader/core/device_info.h"
#include "bootloader/core/device_registry.h"
#include "bootloader/core/product_map.h"
#include "bootloader/devices/registry.h"
#include "sim/device_factory.h"
#include "sim/lin_bus.h"
#include "sim/lin_frame.h"
#include "sim/v1_device.h"
#include "tests/apps/vornix/vornix_bus_fixture.h"

namespace {

using vornix_test::Bytes;
using vornix_test::HexFile;
using vornix_test::Pattern;
using vornix_test::ReadFile;
using vornix_test::RunResult;
using vornix_test::TestFile;

constexpr uint32_t kSerial = 0x12345678;
constexpr uint8_t kCommandFrame = 0x38;
constexpr uint8_t kDataFrame = 0x39;

// 278.41 and 278.42 have no built-in product-map entry; the .ini file gives them one.
constexpr const char kIni[] =
    "[Global]\nAppendProductMap=yes\n[ProductMap]\n0x1B64,0x278,0x41=278.41\n0x1B64,0x278,0x42=278.42\n";

// True for "475.28" and, through the prefix match, for "475.28_BCAST". Of the types used here,
// only 475.28 takes the V1.1 enter method. It is also the only one whose sections sit in device
// memory at their CPU addresses, and the only one whose command byte comes one payload byte
// earlier, because it carries no command number.
bool IsV1_1(const std::string& type) { return type.starts_with("475.28"); }

// Fixture shared by every test here. Vornix runs on the simulated bus against devices placed
// through PlaceV1, which this fixture keeps in v1_devices_ in placement order. The frames of the
// most recent run are read back from bus_. Subclasses add the memory, broadcast and wire helpers
// on top.
class Gen1VornixTest : public vornix_test::VornixBusFixture {
 protected:
  Gen1VornixTest() {
    // Types are registered first, so that FindDeviceInfo and every run can see them. The default
    // product map built next is the one the .ini of each run appends the 278.41 and 278.42 entries
    // to.
    ZORRegisterBuiltInDeviceTypes();
    CreateDefaultProductMap();
  }

  // A device of the type at the NAD, in bus order of placement.
  sim::V1Device& Place(const std::string& type, uint8_t nad, uint32_t serial = kSerial) {
    // Returns the device so the caller can inject faults, poke memory or peek results. The
    // reference stays valid while v1_devices_ owns the device, that is, until the next RemoveAll.
    return PlaceV1(type, nad, serial);
  }
  void RemoveAll() {
    // Each device is detached from v1_ before the clear destroys it. The next run therefore hears
    // only the devices placed after this call.
    for (const std::unique_ptr<sim::V1Device>& device : v1_devices_) v1_.Detach(device.get());
    v1_devices_.clear();
  }

  // Vornix with the .ini product map and the enter method of the type's protocol; `args` follow.
  RunResult RunFor(const std::string& type, std::vector<std::string> args) {
    // Puts the .ini and enter-method options ahead of the caller's arguments. For example,
    // RunFor("475.28", {"nop"}) runs "--ini-file <ini_> --enter-method V1.1 nop", and every other
    // type gets "V1" in the same place.
    args.insert(args.begin(), {"--ini-file", ini_, "--enter-method", IsV1_1(type) ? "V1.1" : "V1"});
    return VornixBus::Run(std::move(args));
  }

  // The find listing: from the details heading up to the closing.
  static std::string Details(const RunResult& result) {
    // The listing starts at the newline before the heading and stops before the blank line ahead
    // of the closing. The result therefore begins with "\n* Device details:\n" and ends with the
    // newline of the last listed line.
    const size_t start = result.out.find("\n* Device details:\n");
    const size_t end = result.out.find("\n\n* Closing ...");
    // If a marker is missing, or the closing comes before the heading, the whole output is
    // returned behind "<no listing>". A failing EXPECT_EQ then prints what Vornix actually wrote.
    if (start == std::string::npos || end == std::string::npos || end < start) return "<no listing>" + result.out;
    return result.out.substr(start, end - start);
  }

  // Master frames of one frame id in the last run, in order.
  std::vector<Bytes> Frames(uint8_t frame_id) const {
    std::vector<Bytes> frames;
    for (const sim::BusFrame& frame : bus_.Frames()) {
      // Keeps only frames of the requested id with more than three bytes, and copies each without
      // its first two and its last byte. Index 0 of a kept frame is then the NAD that Asked() and
      // the data-NAD lists read. For example, an 11-byte frame yields 8 bytes.
      if (frame.pid == sim::ProtectedId(frame_id) && frame.bytes.size() > 3)
        frames.emplace_back(frame.bytes.begin() + 2, frame.bytes.end() - 1);
    }
    return frames;
  }
  // Counts every frame of the last run, of any id. The memory test compares it with the count of a
  // nop run to show that a refused action sent nothing beyond it.
  size_t FrameCount() const { return bus_.Frames().size(); }

  // Written once per fixture and passed by every RunFor, so 278.41 and 278.42 resolve to their
  // types in each run.
  std::string ini_ = TestFile("Vornix.ini", kIni);
};

// ---- find ---------------------------------------------------------------------------------------

struct Listing {
  // Matched exactly by ListingOf, so "480.61" and "480.61_BCAST" need separate rows. It is the
  // same name that is given to Place, RunFor and --force-dev-type.
  const char* type;
  const char* text;  // behind the device-type line
};

// The expected find listing of each type, compared whole after the ID and device-type lines. No
// _BCAST row has a "Readable in" line, which fits the read refusal on the broadcast device further
// down. The no-check parameters listed there are the ones the broadcast tests set through
// --nad-param.
const Listing kListings[] = {
    {"278.41",
         "\n"
         "    - Section map:\n"
         "\n"
         "      #0:  Name: 'FLASH', Type: FLASH, Size: 8192 bytes, Check: 'KORVA_SYSROM16_CRC'\n"
         "           Mapped in CPU memory at 0xe000\n"
         "           Readable in 8192 pages of 1 byte\n"
         "           Writable in 128 pages of 64 bytes\n"
         "           Erasable in 1 page of 8192 bytes\n"
         "           Bulk-Erasable\n"
         "\n"
         "      #1:  Name: 'EEPROM', Type: EEPROM, Size: 128 bytes, Check: 'KORVA_SYSROM16_CRC'\n"
         "           Mapped in CPU memory at 0x300\n"
         "           Readable in 128 pages of 1 byte\n"
         "           Writable in 128 pages of 1 byte\n"
         "           Erasable in 2 pages of 64 bytes\n"
         "\n"
         "      #2:  Name: 'SFR', Type: SFR, Size: 48 bytes, Check: 'UNKNOWN'\n"
         "           Mapped in CPU memory at 0x0\n"
         "           Readable in 48 pages of 1 byte\n"
         "           Writable in 48 pages of 1 byte\n"
         "\n"
         "      #3:  Name: 'SSFR', Type: SFR, Size: 32 bytes, Check: 'UNKNOWN'\n"
         "           Mapped in CPU memory at 0x400\n"
         "           Readable in 32 pages of 1 byte\n"
         "           Writable in 32 pages of 1 byte\n"
         "\n"
         "    - Config options:\n"
         "\n"
         "      #0:  Name: 'TIME_WINDOW', Type: TIME_WINDOW, Size: 1 byte, Access: RW\n"
         "\n"
         "      #1:  Name: 'INIT_NAD', Type: NAD, Size: 1 byte, Access: RW\n"},
    {"278.42",
         "\n"
         "    - Section map:\n"
         "\n"
         "      #0:  Name: 'EEPROM', Type: EEPROM, Size: 128 bytes, Check: 'KORVA_SYSROM16_CRC'\n"
         "           Mapped in CPU memory at 0x300\n"
         "           Readable in 128 pages of 1 byte\n"
         "           Writable in 128 pages of 1 byte\n"
         "           Erasable in 2 pages of 64 bytes\n"
         "\n"
         "      #1:  Name: 'SFR', Type: SFR, Size: 48 bytes, Check: 'UNKNOWN'\n"
         "           Mapped in CPU memory at 0x0\n"
         "           Readable in 48 pages of 1 byte\n"
         "           Writable in 48 pages of 1 byte\n"
         "\n"
         "      #2:  Name: 'SSFR', Type: SFR, Size: 32 bytes, Check: 'UNKNOWN'\n"
         "           Mapped in CPU memory at 0x400\n"
         "           Readable in 32 pages of 1 byte\n"
         "           Writable in 32 pages of 1 byte\n"
         "\n"
         "    - Config options:\n"
         "\n"
         "      #0:  Name: 'TIME_WINDOW', Type: TIME_WINDOW, Size: 1 byte, Access: RW\n"
         "\n"
         "      #1:  Name: 'INIT_NAD', Type: NAD, Size: 1 byte, Access: RW\n"},
    {"474.80",
         "\n"
         "    - Section map:\n"
         "\n"
         "      #0:  Name: 'FLASH', Type: FLASH, Size: 8192 bytes, Check: 'KORVA_SYSROM16_CRC'\n"
         "           Mapped in CPU memory at 0xe000\n"
         "           Readable in 8192 pages of 1 byte\n"
         "           Writable in 128 pages of 64 bytes\n"
         "           Erasable in 1 page of 8192 bytes\n"
         "           Bulk-Erasable\n"
         "\n"
         "      #1:  Name: 'EEPROM', Type: EEPROM, Size: 64 bytes, Check: 'KORVA_SYSROM16_CRC'\n"
         "           Mapped in CPU memory at 0x300\n"
         "           Readable in 64 pages of 1 byte\n"
         "           Writable in 64 pages of 1 byte\n"
         "           Erasable in 1 page of 64 bytes\n"
         "\n"
         "      #2:  Name: 'SFR', Type: SFR, Size: 48 bytes, Check: 'UNKNOWN'\n"
         "           Mapped in CPU memory at 0x0\n"
         "           Readable in 48 pages of 1 byte\n"
         "           Writable in 48 pages of 1 byte\n"
         "\n"
         "      #3:  Name: 'SSFR', Type: SFR, Size: 32 bytes, Check: 'UNKNOWN'\n"
         "           Mapped in CPU memory at 0x400\n"
         "           Readable in 32 pages of 1 byte\n"
         "           Writable in 32 pages of 1 byte\n"
         "\n"
         "    - Config options:\n"
         "\n"
         "      #0:  Name: 'TIME_WINDOW', Type: TIME_WINDOW, Size: 1 byte, Access: RW\n"
         "\n"
         "      #1:  Name: 'NEW_NAD', Type: NAD, Size: 1 byte, Access: RW\n"},
    {"480.61",
         "\n"
         "    - Device parameters:\n"
         "\n"
         "      (Advanced) FlashProgDelay='10' [Specifies the wait duration in ms after each FLASH programming message.]\n"
         "\n"
         "    - Section map:\n"
         "\n"
         "      #0:  Name: 'FLASH', Type: FLASH, Size: 8192 bytes, Check: 'KORVA_SYSROM16_CRC'\n"
         "           Mapped in CPU memory at 0xe000\n"
         "           Readable in 8192 pages of 1 byte\n"
         "           Writable in 128 pages of 64 bytes\n"
         "           Erasable in 1 page of 8192 bytes\n"
         "           Bulk-Erasable\n"
         "\n"
         "      #1:  Name: 'EEPROM', Type: EEPROM, Size: 128 bytes, Check: 'KORVA_SYSROM16_CRC'\n"
         "           Mapped in CPU memory at 0x300\n"
         "           Readable in 128 pages of 1 byte\n"
         "           Writable in 128 pages of 1 byte\n"
         "           Erasable in 2 pages of 64 bytes\n"
         "\n"
         "      #2:  Name: 'SFR', Type: SFR, Size: 48 bytes, Check: 'UNKNOWN'\n"
         "           Mapped in CPU memory at 0x0\n"
         "           Readable in 48 pages of 1 byte\n"
         "           Writable in 48 pages of 1 byte\n"
         "\n"
         "      #3:  Name: 'SSFR', Type: SFR, Size: 32 bytes, Check: 'UNKNOWN'\n"
         "           Mapped in CPU memory at 0x400\n"
         "           Readable in 32 pages of 1 byte\n"
         "           Writable in 32 pages of 1 byte\n"
         "\n"
         "    - Config options:\n"
         "\n"
         "      #0:  Name: 'TIME_WINDOW', Type: TIME_WINDOW, Size: 1 byte, Access: RW\n"
         "\n"
         "      #1:  Name: 'INIT_NAD', Type: NAD, Size: 1 byte, Access: RW\n"},
    {"480.61_BCAST",
         "\n"
         "    - Device parameters:\n"
         "\n"
         "      (Advanced) FlashNoCheck='false' [Disables checks after FLASH erasure and programming actions.]\n"
         "\n"
         "    - Section map:\n"
         "\n"
         "      #0:  Name: 'FLASH', Type: FLASH, Size: 8192 bytes, Check: 'KORVA_SYSROM16_CRC'\n"
         "           Mapped in CPU memory at 0xe000\n"
         "           Writable in 128 pages of 64 bytes\n"
         "           Erasable in 1 page of 8192 bytes\n"
         "           Bulk-Erasable\n"},
    {"480.75",
         "\n"
         "    - Section map:\n"
         "\n"
         "      #0:  Name: 'ROM', Type: ROM, Size: 8192 bytes, Check: 'KORVA_SYSROM16_CRC'\n"
         "           Mapped in CPU memory at 0xe000\n"
         "           Readable in 8192 pages of 1 byte\n"
         "\n"
         "      #1:  Name: 'EEPROM', Type: EEPROM, Size: 128 bytes, Check: 'KORVA_SYSROM16_CRC'\n"
         "           Mapped in CPU memory at 0x300\n"
         "           Readable in 128 pages of 1 byte\n"
         "           Writable in 128 pages of 1 byte\n"
         "           Erasable in 2 pages of 64 bytes\n"
         "\n"
         "      #2:  Name: 'SFR', Type: SFR, Size: 48 bytes, Check: 'UNKNOWN'\n"
         "           Mapped in CPU memory at 0x0\n"
         "           Readable in 48 pages of 1 byte\n"
         "           Writable in 48 pages of 1 byte\n"
         "\n"
         "      #3:  Name: 'SSFR', Type: SFR, Size: 32 bytes, Check: 'UNKNOWN'\n"
         "           Mapped in CPU memory at 0x400\n"
         "           Readable in 32 pages of 1 byte\n"
         "           Writable in 32 pages of 1 byte\n"
         "\n"
         "    - Config options:\n"
         "\n"
         "      #0:  Name: 'TIME_WINDOW', Type: TIME_WINDOW, Size: 1 byte, Access: RW\n"
         "\n"
         "      #1:  Name: 'INIT_NAD', Type: NAD, Size: 1 byte, Access: RW\n"},
    {"859.14",
         "\n"
         "    - Section map:\n"
         "\n"
         "      #0:  Name: 'FLASH', Type: FLASH, Size: 12288 bytes, Check: 'KORVA_SYSROM16_CRC'\n"
         "           Mapped in CPU memory at 0xd000\n"
         "           Readable in 12288 pages of 1 byte\n"
         "           Writable in 192 pages of 64 bytes\n"
         "           Erasable in 1 page of 12288 bytes\n"
         "           Bulk-Erasable\n"
         "\n"
         "      #1:  Name: 'EEPROM', Type: EEPROM, Size: 128 bytes, Check: 'KORVA_SYSROM16_CRC'\n"
         "           Mapped in CPU memory at 0x300\n"
         "           Readable in 128 pages of 1 byte\n"
         "           Writable in 128 pages of 1 byte\n"
         "           Erasable in 2 pages of 64 bytes\n"
         "\n"
         "      #2:  Name: 'SFR', Type: SFR, Size: 48 bytes, Check: 'UNKNOWN'\n"
         "           Mapped in CPU memory at 0x0\n"
         "           Readable in 48 pages of 1 byte\n"
         "           Writable in 48 pages of 1 byte\n"
         "\n"
         "      #3:  Name: 'SSFR', Type: SFR, Size: 32 bytes, Check: 'UNKNOWN'\n"
         "           Mapped in CPU memory at 0x400\n"
         "           Readable in 32 pages of 1 byte\n"
         "           Writable in 32 pages of 1 byte\n"
         "\n"
         "    - Config options:\n"
         "\n"
         "      #0:  Name: 'TIME_WINDOW', Type: TIME_WINDOW, Size: 1 byte, Access: RW\n"
         "\n"
         "      #1:  Name: 'INIT_NAD', Type: NAD, Size: 1 byte, Access: RW\n"},
    {"859.14_BCAST",
         "\n"
         "    - Device parameters:\n"
         "\n"
         "      (Advanced) FlashNoCheck='false' [Disables checks after FLASH erasure and programming actions.]\n"
         "\n"
         "    - Section map:\n"
         "\n"
         "      #0:  Name: 'FLASH', Type: FLASH, Size: 12288 bytes, Check: 'KORVA_SYSROM16_CRC'\n"
         "           Mapped in CPU memory at 0xd000\n"
         "           Writable in 192 pages of 64 bytes\n"
         "           Erasable in 1 page of 12288 bytes\n"
         "           Bulk-Erasable\n"},
    {"467.02",
         "\n"
         "    - Section map:\n"
         "\n"
         "      #0:  Name: 'FLASH', Type: FLASH, Size: 32768 bytes, Check: 'KORVA_SYSROM16_CRC'\n"
         "           Mapped in CPU memory at 0x8000\n"
         "           Readable in 64 pages of 512 bytes\n"
         "           Writable in 64 pages of 512 bytes\n"
         "           Erasable in 64 pages of 512 bytes\n"
         "           Bulk-Erasable\n"
         "\n"
         "      #1:  Name: 'FLASH_EE', Type: FLASH, Size: 22528 bytes, Check: 'KORVA_SYSROM16_CRC'\n"
         "           Mapped in CPU memory at 0x2800\n"
         "           Readable in 44 pages of 512 bytes\n"
         "           Writable in 44 pages of 512 bytes\n"
         "           Erasable in 44 pages of 512 bytes\n"
         "\n"
         "      #2:  Name: 'SFR', Type: SFR, Size: 1600 bytes, Check: 'UNKNOWN'\n"
         "           Mapped in CPU memory at 0x40\n"
         "           Readable in 800 pages of 2 bytes\n"
         "           Writable in 800 pages of 2 bytes\n"
         "\n"
         "    - Config options:\n"
         "\n"
         "      #0:  Name: 'TIME_WINDOW', Type: TIME_WINDOW, Size: 1 byte, Access: RW\n"
         "\n"
         "      #1:  Name: 'INIT_NAD', Type: NAD, Size: 1 byte, Access: RW\n"
         "\n"
         "      #2:  Name: 'SERIAL', Type: SERIAL, Size: 4 bytes, Access: RW\n"
         "\n"
         "      #3:  Name: 'DEV_SERIAL', Type: SERIAL, Size: 4 bytes, Access: R-\n"
         "\n"
         "      #4:  Name: 'VERSION', Type: VERSION, Size: 8 bytes, Access: R-\n"},
    {"467.02_BCAST",
         "\n"
         "    - Device parameters:\n"
         "\n"
         "      (Advanced) FlashNoCheck='false' [Disables checks after FLASH erasure and programming actions.]\n"
         "\n"
         "    - Section map:\n"
         "\n"
         "      #0:  Name: 'FLASH', Type: FLASH, Size: 32768 bytes, Check: 'KORVA_SYSROM16_CRC'\n"
         "           Mapped in CPU memory at 0x8000\n"
         "           Writable in 64 pages of 512 bytes\n"
         "           Erasable in 64 pages of 512 bytes\n"
         "           Bulk-Erasable\n"
         "\n"
         "      #1:  Name: 'FLASH_EE', Type: FLASH, Size: 22528 bytes, Check: 'KORVA_SYSROM16_CRC'\n"
         "           Mapped in CPU memory at 0x2800\n"
         "           Writable in 44 pages of 512 bytes\n"
         "           Erasable in 44 pages of 512 bytes\n"},
    {"474.50",
         "\n"
         "    - Section map:\n"
         "\n"
         "      #0:  Name: 'FLASH', Type: FLASH, Size: 32768 bytes, Check: 'KORVA_SYSROM16_CRC'\n"
         "           Mapped in CPU memory at 0x8000\n"
         "           Readable in 64 pages of 512 bytes\n"
         "           Writable in 64 pages of 512 bytes\n"
         "           Erasable in 64 pages of 512 bytes\n"
         "           Bulk-Erasable\n"
         "\n"
         "      #1:  Name: 'SFR', Type: SFR, Size: 1600 bytes, Check: 'UNKNOWN'\n"
         "           Mapped in CPU memory at 0x40\n"
         "           Readable in 800 pages of 2 bytes\n"
         "           Writable in 800 pages of 2 bytes\n"
         "\n"
         "    - Config options:\n"
         "\n"
         "      #0:  Name: 'VERSION', Type: VERSION, Size: 8 bytes, Access: R-\n"
         "\n"
         "      #1:  Name: 'SERIAL', Type: SERIAL, Size: 4 bytes, Access: RW\n"
         "\n"
         "      #2:  Name: 'DEV_SERIAL', Type: SERIAL, Size: 4 bytes, Access: R-\n"
         "\n"
         "      #3:  Name: 'TIME_WINDOW', Type: TIME_WINDOW, Size: 1 byte, Access: RW\n"
         "\n"
         "      #4:  Name: 'INIT_NAD', Type: NAD, Size: 1 byte, Access: RW\n"
         "\n"
         "      #5:  Name: 'DISABLE_FLASH_READ', Type: BOOL, Size: 1 byte, Access: RW\n"
         "\n"
         "      #6:  Name: 'DISABLE_FLASH_WRITE', Type: BOOL, Size: 1 byte, Access: RW\n"
         "\n"
         "      #7:  Name: 'DISABLE_SFR_ACCESS', Type: BOOL, Size: 1 byte, Access: RW\n"
         "\n"
         "      #8:  Name: 'DISABLE_JTAG', Type: BOOL, Size: 1 byte, Access: RW\n"
         "\n"
         "      #9:  Name: 'FBL_PIN', Type: FBL_PIN_47566B, Size: 2 bytes, Access: RW\n"
         "\n"
         "      #10: Name: 'APP_CHECK_MODE', Type: APP_CHK_MODE_47566B, Size: 1 byte, Access: RW\n"
         "\n"
         "      #11: Name: 'PROTECT_LEVEL', Type: PROT_LEVEL, Size: 1 byte, Access: RW\n"
         "\n"
         "      #12: Name: 'CRC_COOKIE', Type: BOOL, Size: 1 byte, Access: -W\n"
         "\n"
         "      #13: Name: 'DEFAULTS', Type: BOOL, Size: 1 byte, Access: -W\n"},
    {"474.50_BCAST",
         "\n"
         "    - Device parameters:\n"
         "\n"
         "      (Advanced) FlashNoCheck='false' [Disables checks after FLASH erasure and programming actions.]\n"
         "\n"
         "    - Section map:\n"
         "\n"
         "      #0:  Name: 'FLASH', Type: FLASH, Size: 32768 bytes, Check: 'KORVA_SYSROM16_CRC'\n"
         "           Mapped in CPU memory at 0x8000\n"
         "           Writable in 64 pages of 512 bytes\n"
         "           Erasable in 64 pages of 512 bytes\n"
         "           Bulk-Erasable\n"},
    {"480.63",
         "\n"
         "    - Device parameters:\n"
         "\n"
         "      (Advanced) OTPSoakCount='3' [Specifies the expected maximum number of soak-pulses needed for programming a cell.]\n"
         "\n"
         "    - Section map:\n"
         "\n"
         "      #0:  Name: 'OTP', Type: OTP, Size: 16384 bytes, Check: 'KORVA_SYSROM16_CRC'\n"
         "           Mapped in CPU memory at 0xc000\n"
         "           Readable in 256 pages of 64 bytes\n"
         "           Writable in 256 pages of 64 bytes\n"
         "\n"
         "      #1:  Name: 'FTP', Type: FTP, Size: 256 bytes, Check: 'KORVA_SYSROM16_CRC'\n"
         "           Mapped in CPU memory at 0x500\n"
         "           Readable in 256 pages of 1 byte\n"
         "           Writable in 256 pages of 1 byte\n"
         "\n"
         "      #2:  Name: 'FSFR', Type: SFR, Size: 48 bytes, Check: 'UNKNOWN'\n"
         "           Mapped in CPU memory at 0x0\n"
         "           Readable in 48 pages of 1 byte\n"
         "           Writable in 48 pages of 1 byte\n"
         "\n"
         "      #3:  Name: 'SSFR1', Type: SFR, Size: 181 bytes, Check: 'UNKNOWN'\n"
         "           Mapped in CPU memory at 0x440\n"
         "           Readable in 181 pages of 1 byte\n"
         "           Writable in 181 pages of 1 byte\n"
         "\n"
         "      #4:  Name: 'SSFR2', Type: SFR, Size: 28 bytes, Check: 'UNKNOWN'\n"
         "           Mapped in CPU memory at 0x700\n"
         "           Readable in 28 pages of 1 byte\n"
         "           Writable in 28 pages of 1 byte\n"
         "\n"
         "    - Config options:\n"
         "\n"
         "      #0:  Name: 'FTP_KEY', Type: FTP_KEY_48063, Size: 2 bytes, Access: RW\n"
         "\n"
         "      #1:  Name: 'TIME_WINDOW', Type: TIME_WINDOW, Size: 1 byte, Access: RW\n"
         "\n"
         "      #2:  Name: 'INIT_NAD', Type: NAD, Size: 1 byte, Access: RW\n"},
    {"480.63_BCAST",
         "\n"
         "    - Device parameters:\n"
         "\n"
         "      (Advanced) OTPNoCheck='false' [Disables checks after OTP erasure and programming actions.]\n"
         "      (Advanced) OTPSoakCount='3' [Specifies the expected maximum number of soak-pulses needed for programming a cell.]\n"
         "\n"
         "    - Section map:\n"
         "\n"
         "      #0:  Name: 'OTP', Type: OTP, Size: 16384 bytes, Check: 'KORVA_SYSROM16_CRC'\n"
         "           Mapped in CPU memory at 0xc000\n"
         "           Writable in 256 pages of 64 bytes\n"},
    {"475.28",
         "\n"
         "    - Device parameters:\n"
         "\n"
         "      (Advanced) OTPSoakCount='3' [Specifies the expected maximum number of soak-pulses needed for programming a cell.]\n"
         "      (Advanced) CallProcProcessTime='1000000' [Call Proc Process Time]\n"
         "      (Advanced) OTPNoCheck='false' [Disables checks after OTP programming actions.]\n"
         "      (Advanced) MTPNoCheck='false' [Disables checks after MTP programming actions.]\n"
         "\n"
         "    - Section map:\n"
         "\n"
         "      #0:  Name: 'OTP', Type: OTP, Size: 16384 bytes, Check: 'KORVA_SYSROM16_CRC'\n"
         "           Mapped in CPU memory at 0x6000\n"
         "           Readable in 16384 pages of 1 byte\n"
         "           Writable in 4096 pages of 4 bytes\n"
         "\n"
         "      #1:  Name: 'MTP', Type: EEPROM, Size: 192 bytes, Check: 'KORVA_SYSROM16_CRC'\n"
         "           Mapped in CPU memory at 0x500\n"
         "           Readable in 192 pages of 1 byte\n"
         "           Writable in 48 pages of 4 bytes\n"
         "\n"
         "      #2:  Name: 'FSFR', Type: SFR, Size: 48 bytes, Check: 'UNKNOWN'\n"
         "           Mapped in CPU memory at 0x0\n"
         "           Readable in 48 pages of 1 byte\n"
         "           Writable in 48 pages of 1 byte\n"
         "\n"
         "      #3:  Name: 'SSFR1', Type: SFR, Size: 181 bytes, Check: 'UNKNOWN'\n"
         "           Mapped in CPU memory at 0x440\n"
         "           Readable in 181 pages of 1 byte\n"
         "           Writable in 181 pages of 1 byte\n"
         "\n"
         "      #4:  Name: 'SSFR2', Type: SFR, Size: 32 bytes, Check: 'UNKNOWN'\n"
         "           Mapped in CPU memory at 0x700\n"
         "           Readable in 32 pages of 1 byte\n"
         "           Writable in 32 pages of 1 byte\n"
         "\n"
         "    - Config options:\n"
         "\n"
         "      #0:  Name: 'CONFIG', Type: CONFIG_K47528A, Size: 38 bytes, Access: R-\n"
         "\n"
         "      #1:  Name: 'TIME_WINDOW', Type: CONFIG_TIME_WINDOW_SIZE_K47528A, Size: 1 byte, Access: RW\n"
         "\n"
         "      #2:  Name: 'CMD_ID', Type: CONFIG_CMD_ID_K47528A, Size: 1 byte, Access: RW\n"
         "\n"
         "      #3:  Name: 'INIT_NAD', Type: NAD, Size: 1 byte, Access: RW\n"
         "\n"
         "      #4:  Name: 'LINAA_TYPE', Type: CONFIG_LIN_AA_TYPE_K47528A, Size: 1 byte, Access: RW\n"
         "\n"
         "      #5:  Name: 'SCI_DIVIDER', Type: CONFIG_SCI_DIVIDER_K47528A, Size: 2 bytes, Access: R-\n"
         "\n"
         "      #6:  Name: 'SYSROM_CRC_AND_VERSION', Type: CONFIG_SYSROM_CRC_AND_VERSION_K47528A, Size: 4 bytes, Access: R-\n"
         "\n"
         "      #7:  Name: 'SYSROM_IF_TABLE', Type: CONFIG_IF_TABLE_K47528A, Size: 3 bytes, Access: R-\n"
         "\n"
         "      #8:  Name: 'FUNCLET_BUFFER_INFO', Type: CONFIG_FUNCLET_BUFFER_INFO_K47528A, Size: 4 bytes, Access: R-\n"
         "\n"
         "      #9:  Name: 'MTPPRG_KEY', Type: CONFIG_MTP_PRG_KEY_K47528A, Size: 2 bytes, Access: RW\n"
         "\n"
         "      #10: Name: 'MTPPRG_NOMINAL_MARGIN_CRC', Type: CONFIG_MTP_PRG_NOMINAL_AND_MARGIN_CRC_K47528A, Size: 4 bytes, Access: R-\n"
         "\n"
         "      #11: Name: 'MTPPRG_LIN_CRC', Type: CONFIG_MTP_PRG_LIN_CRC_K47528A, Size: 2 bytes, Access: R-\n"
         "\n"
         "      #12: Name: 'OTPPRG_WEAK_AND_LEAKY_CRC', Type: CONFIG_OTP_PRG_WEAK_AND_LEAKY_CRC_K47528A, Size: 4 bytes, Access: R-\n"
         "\n"
         "      #13: Name: 'OTPPRG_NOMINAL_AND_LIN_CRC', Type: CONFIG_OTP_PRG_NOMINAL_AND_LIN_CRC_K47528A, Size: 4 bytes, Access: R-\n"
         "\n"
         "      #14: Name: 'LINAA_THRESHOLDS', Type: CONFIG_LIN_AA_THRESHOLDS_K47528A, Size: 4 bytes, Access: RW\n"
         "\n"
         "      #15: Name: 'LINAA_IPU', Type: CONFIG_LIN_AA_IPU_K47528A, Size: 1 byte, Access: RW\n"
         "\n"
         "      #16: Name: 'CALL_PROC', Type: CALL_PROC_K47528A, Size: 4 bytes, Access: -W\n"
         "\n"
         "      #17: Name: 'RESET_NAD', Type: RESET_NAD_K47528A, Size: 0 bytes, Access: -W\n"},
    {"475.28_BCAST",
         "\n"
         "    - Device parameters:\n"
         "\n"
         "      (Advanced) OTPNoCheck='false' [Disables checks after OTP programming actions.]\n"
         "      (Advanced) MTPNoCheck='false' [Disables checks after MTP programming actions.]\n"
         "      (Advanced) OTPSoakCount='3' [Specifies the expected maximum number of soak-pulses needed for programming a cell.]\n"
         "\n"
         "    - Section map:\n"
         "\n"
         "      #0:  Name: 'OTP', Type: OTP, Size: 16384 bytes, Check: 'KORVA_SYSROM16_CRC'\n"
         "           Mapped in CPU memory at 0x6000\n"
         "           Writable in 4096 pages of 4 bytes\n"
         "\n"
         "      #1:  Name: 'MTP', Type: EEPROM, Size: 192 bytes, Check: 'KORVA_SYSROM16_CRC'\n"
         "           Mapped in CPU memory at 0x500\n"
         "           Writable in 48 pages of 4 bytes\n"},
};

// Linear search by exact name. An unknown type gets a text that no real listing contains, so the
// comparison fails and shows which type lacks a row.
const char* ListingOf(const std::string& type) {
  for (const Listing& listing : kListings)
    if (type == listing.type) return listing.text;
  return "<no golden listing>";
}

// Each dedicated type found on the bus through the product map (the built-in one, or the .ini
// entries of 278.41 and 278.42), at NAD 0x10.
TEST_F(Gen1VornixTest, FindListsEachDedicatedTypeFoundThroughTheProductMap) {
  // The ten dedicated types. 278.41 and 278.42 are recognised only through the two [ProductMap]
  // lines of kIni, the rest through the built-in map.
  for (const char* type :
       {"278.41", "278.42", "474.80", "480.61", "480.75", "859.14", "467.02", "474.50", "480.63", "475.28"}) {
    SCOPED_TRACE(type);
    // Every pass starts from an empty bus. The device at 0x10 is then the only one answering in
    // the range 0x0E..0x12, and the listing holds just that device.
    RemoveAll();
    sim::V1Device& device = Place(type, 0x10);
    const RunResult result = RunFor(type, {"--nad-range", "0x0E,0x12", "--low-speed", "find"});
    char id[96];
    // The expected ID line is built from the same configuration the simulated device was made
    // from. For 278.41, the .ini entry 0x1B64,0x278,0x41 gives "0x1b64:0x0278:0x41", since %04x
    // and %02x reproduce Vornix's zero padding.
    const sim::V1Identification ident = sim::MakeV1DeviceConfig(type, 0x10, kSerial)->identification;
    std::snprintf(id, sizeof(id), "\n    - ID: 0x1b64:0x%04x:0x%02x, Serial: 0x12345678\n", ident.function_id,
                  ident.variant);
    EXPECT_EQ(Details(result), std::string("\n* Device details:\n\n  > Device NAD: 0x10 (ZOR: Yes)\n") + id +
                                   "\n    - Device type: " + type + "\n" + ListingOf(type));
    EXPECT_EQ(result.code, 0);
    // Find ends with a closing of the session, so after the run the device must have left its
    // bootloader.
    EXPECT_FALSE(device.InBootloader()) << "closed at the end";
  }
}

// A forced type stands at the given NAD without a device; a forced broadcast type stands alone at
// 0x7F.
TEST_F(Gen1VornixTest, FindListsEachForcedType) {
  // No device is placed here, and each TEST_F gets a fresh fixture with an empty bus. Vornix
  // therefore lists the type from --force-dev-type alone.
  for (const char* type : {"278.41", "480.61_BCAST", "859.14_BCAST", "467.02_BCAST", "474.50_BCAST", "480.63_BCAST",
                           "475.28_BCAST"}) {
    SCOPED_TRACE(type);
    const std::string name = type;
    // A _BCAST type is listed at 0x7f whatever --nad says. Every other forced type keeps the given
    // 0x10.
    const std::string nad = name.ends_with("_BCAST") ? "0x7f" : "0x10";
    const RunResult result = RunFor(type, {"--nad", "0x10", "--low-speed", "--force-dev-type", type, "find"});
    // With no device answering, the ID and serial print as zeros. The rest of the listing is the
    // same type description a found device gets.
    EXPECT_EQ(Details(result), "\n* Device details:\n\n  > Device NAD: " + nad +
                                   " (ZOR: Yes)\n\n    - ID: 0x0000:0x0000:0x00, Serial: 0x00000000\n"
                                   "\n    - Device type: " + name + "\n" + ListingOf(type));
    EXPECT_EQ(result.code, 0);
  }
}

// ---- memory actions -----------------------------------------------------------------------------

std::string Lower(std::string text) {
  // The cast to unsigned char keeps bytes above 0x7F from reaching std::tolower as negative
  // values. Section names turn into action prefixes this way, for example "FLASH_EE" into
  // "flash_ee" for "flash_ee_prog".
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Pages a test selects of a section: whole unless the row says otherwise.
struct Selection {
  const char* type;
  const char* section;
  // Counted in the section's write pages for prog and verify, and in its read pages for read and
  // dump. The same two numbers go to both actions as --start-page and --page-count.
  uint32_t start;
  uint32_t count;
};
// One V1 register write carries at most 62 bytes; the word-wise SFR window of the 32 KB types is
// taken in part, from an offset, to keep the run short.
constexpr Selection kSelections[] = {
    {"480.63", "SSFR1", 10, 62},
    {"467.02", "SFR", 4, 32},
    {"474.50", "SFR", 4, 32},
};

// Fixture for the single-device memory tests: the device always sits at kNad, and RunOn narrows
// the search to that one NAD.
class Gen1MemoryTest : public Gen1VornixTest {
 protected:
  static constexpr uint8_t kNad = 0x10;

  RunResult RunOn(const std::string& type, std::vector<std::string> args) {
    // The one-NAD range keeps the find to the placed device. --low-speed leaves out the switch to
    // 57600 that a run without it performs, as the high-speed test shows.
    args.insert(args.begin(), {"--nad-range", "0x10,0x10", "--low-speed"});
    return RunFor(type, args);
  }
  // Where a section's byte at `offset` lies in the simulated device: V1 counts from the memory's
  // start, V1.1 from the CPU address.
  static uint32_t DeviceAddress(const std::string& type, const ZORMemorySectionDesc& section, uint32_t offset) {
    // For example, byte 3 of 475.28's MTP lies at 0x503 in the simulated memory, while byte 3 of
    // 278.41's EEPROM lies at 3. This holds even though both sections print a CPU address (0x500
    // and 0x300).
    return (IsV1_1(type) ? section.cpu_address : 0) + offset;
  }
};

// Every section of every dedicated type, through Vornix: prog from HEX then verify, read into a
// file that equals the device's memory, dump, erase and bulk erase where the section offers them;
// what it does not offer is refused with the executor's line and code and sends nothing.
TEST_F(Gen1MemoryTest, EverySectionOfEveryTypeDoesWhatItOffersAndRefusesTheRestWithoutTraffic) {
  for (const char* type :
       {"278.41", "278.42", "474.80", "480.61", "480.75", "859.14", "467.02", "474.50", "480.63", "475.28"}) {
    RemoveAll();
    sim::V1Device& device = Place(type, kNad);
    // The frame count of a plain nop run with this device is the baseline. A refused action must
    // end its run with exactly this count, that is, without one extra frame on the bus.
    const size_t idle_frames = [&] {
      const RunResult nop = RunOn(type, {"nop"});
      EXPECT_EQ(nop.code, 0) << type << nop.out;
      return FrameCount();
    }();
    const CZORDeviceInfo* info = FindDeviceInfo(type);
    ASSERT_NE(info, nullptr) << type;
    // Sections come from the registered description. Its readable, writable, erasable and
    // bulk_erasable flags pick, for each of the four steps below, either the action with its
    // checks or the refusal.
    for (const ZORMemorySectionDesc* section : info->GetMemorySections()) {
      const std::string name = section->name;
      const std::string target = Lower(name);
      SCOPED_TRACE(std::string(type) + " " + name);
      // V1MemoryIndex maps the type and section name to the simulated memory. SIZE_MAX is its
      // not-found result, and the ASSERT then ends the whole test, because every Peek and Poke
      // below needs the index.
      const size_t memory = sim::V1MemoryIndex(type, name);
      ASSERT_NE(memory, SIZE_MAX);
      // A refusal: its line right before the closing, its code, not one frame more than a nop.
      const auto refused = [&](const std::string& action, const std::string& line, int code) {
        std::vector<std::string> args = {action};
        if (action.ends_with("_prog")) args.push_back(TestFile("refused.hex", HexFile(section->cpu_address, Bytes(4, 0))));
        const RunResult result = RunOn(type, args);
        EXPECT_NE(result.out.find("at NAD 0x10.\n" + line + "\n\n\n* Closing ..."), std::string::npos)
            << action << result.out;
        EXPECT_EQ(result.code, code) << action;
        EXPECT_EQ(FrameCount(), idle_frames) << action << " sent something";
      };

      uint32_t start = 0;
      uint32_t count = 0;
      std::vector<std::string> range;
      // When no row matches, start and count stay 0 and range stays empty, so each action covers
      // the whole section. When a row matches, its numbers go to both actions of the run.
      for (const Selection& row : kSelections) {
        if (type == std::string(row.type) && name == row.section) {
          start = row.start;
          count = row.count;
          range = {"--start-page", std::to_string(row.start), "--page-count", std::to_string(row.count)};
        }
      }

      // prog and verify
      if (section->writable) {
        // For 480.63 SSFR1, 62 one-byte pages from page 10 give offset 10, 62 bytes at CPU 0x44A
        // and "Pages 10...71". For 467.02 SFR, 32 two-byte pages from page 4 give offset 8 and 64
        // bytes compared at 0x0048.
        const uint32_t pages = count != 0 ? count : section->write_page_count;
        const uint32_t offset = start * section->write_page_size;
        // The seed section_id*29+3 gives each section of a type its own pattern: 3, 32, 61 and so
        // on for ids 0, 1, 2. Data landing in a neighbouring section would therefore not match.
        const Bytes data = Pattern(pages * section->write_page_size, static_cast<uint8_t>(section->section_id * 29 + 3));
        const std::string file = TestFile(target + ".hex", HexFile(section->cpu_address + offset, data));
        // prog and verify run together from the same file and range, so verify checks what prog
        // has just written.
        std::vector<std::string> args = {target + "_prog"};
        args.insert(args.end(), range.begin(), range.end());
        args.push_back(file);
        args.push_back(target + "_verify");
        args.insert(args.end(), range.begin(), range.end());
        args.push_back(file);
        const RunResult result = RunOn(type, args);
        char programmed[128];
        // Vornix prints one page as "Page N" and several as "Pages first...last", where last =
        // start + pages - 1. For 278.41 FLASH that is "Pages 0...127".
        if (pages == 1) {
          std::snprintf(programmed, sizeof(programmed), "\n  > Page %u in memory section '%s' successfully programmed.\n",
                        start, name.c_str());
        } else {
          std::snprintf(programmed, sizeof(programmed),
                        "\n  > Pages %u...%u in memory section '%s' successfully programmed.\n", start,
                        start + pages - 1, name.c_str());
        }
        char compared[96];
        std::snprintf(compared, sizeof(compared), "\n  > Comparing %zu bytes starting at 0x%04x ... OK\n", data.size(),
                      section->cpu_address + offset);
        EXPECT_NE(result.out.find(programmed), std::string::npos) << result.out;
        EXPECT_NE(result.out.find(compared), std::string::npos) << result.out;
        EXPECT_EQ(result.code, 0);
        // Beyond the console text, the device's own memory must hold the pattern at the section's
        // device address.
        EXPECT_EQ(device.Peek(memory, DeviceAddress(type, *section, offset), data.size()), data);
      } else {
        // A section that cannot be programmed gets a known pattern poked in directly. The read
        // further down then compares the file against content this test put there.
        device.Poke(memory, DeviceAddress(type, *section, 0), Pattern(section->size, 0x31));
        // The refusal texts differ: prog and read name the lowercase action target, while erase
        // and bulk erase name the section itself. Each has its own exit code: -9 for prog, -10 for
        // read, -8 for erase and bulk erase.
        refused(target + "_prog", "ERROR: Device's memory section '" + target + "' is not writable.", -9);
      }

      // read and dump
      if (section->readable) {
        const uint32_t pages = count != 0 ? count : section->read_page_count;
        const uint32_t offset = start * section->read_page_size;
        const uint32_t size = pages * section->read_page_size;
        const std::string file = TestFile(target + ".bin", "");
        std::vector<std::string> args = {target + "_read"};
        args.insert(args.end(), range.begin(), range.end());
        args.push_back(file);
        args.push_back(target + "_dump");
        args.insert(args.end(), range.begin(), range.end());
        const RunResult result = RunOn(type, args);
        EXPECT_EQ(result.code, 0) << result.out;
        // The file must equal the device bytes at the same offset and length. For a non-writable
        // section, these are the pattern poked in above.
        const Bytes memory_bytes = device.Peek(memory, DeviceAddress(type, *section, offset), size);
        const std::string content = ReadFile(file);
        EXPECT_EQ(Bytes(content.begin(), content.end()), memory_bytes);
        char line[32];
        // The first dump line is checked up to its hex fields only: four hex digits of CPU
        // address, then up to 16 "xx " fields, fewer if the read is shorter.
        std::snprintf(line, sizeof(line), "\n%04x: ", section->cpu_address + offset);
        std::string first = line;
        for (size_t i = 0; i < 16 && i < memory_bytes.size(); ++i) {
          std::snprintf(line, sizeof(line), "%02x ", memory_bytes[i]);
          first += line;
        }
        EXPECT_NE(result.out.find(first), std::string::npos) << first << result.out;
      } else {
        refused(target + "_read", "ERROR: Device's memory section '" + target + "' is not readable.", -10);
      }

      // erase
      if (section->erasable) {
        // Zeroing the whole section first means the 0xFF check below can pass only if the erase
        // reached every byte of it.
        device.Poke(memory, DeviceAddress(type, *section, 0), Bytes(section->size, 0x00));
        const RunResult result = RunOn(type, {target + "_erase"});
        char erased[128];
        if (section->erase_page_count == 1) {
          std::snprintf(erased, sizeof(erased), "\n  > Page 0 in memory section '%s' successfully erased.\n", name.c_str());
        } else {
          // For example, 278.41's EEPROM has 2 erase pages of 64 bytes and prints "Pages 0...1". A
          // FLASH erased as a single page prints "Page 0".
          std::snprintf(erased, sizeof(erased), "\n  > Pages 0...%u in memory section '%s' successfully erased.\n",
                        section->erase_page_count - 1, name.c_str());
        }
        EXPECT_NE(result.out.find(erased), std::string::npos) << result.out;
        EXPECT_EQ(result.code, 0);
        EXPECT_EQ(device.Peek(memory, DeviceAddress(type, *section, 0), section->size), Bytes(section->size, 0xFF));
      } else {
        refused(target + "_erase", "ERROR: Device's memory section '" + name + "' is not erasable.", -8);
      }

      // bulk erase
      if (section->bulk_erasable) {
        // Zeroed again, because the erase step above may already have left the section at 0xFF.
        device.Poke(memory, DeviceAddress(type, *section, 0), Bytes(section->size, 0x00));
        const RunResult result = RunOn(type, {target + "_bulk_erase"});
        EXPECT_NE(result.out.find("\n  > Memory section '" + name + "' successfully bulk erased.\n"), std::string::npos)
            << result.out;
        EXPECT_EQ(result.code, 0);
        EXPECT_EQ(device.Peek(memory, DeviceAddress(type, *section, 0), section->size), Bytes(section->size, 0xFF));
      } else {
        refused(target + "_bulk_erase", "ERROR: Device's memory section '" + name + "' is not bulk-erasable.", -8);
      }
    }
  }
}

// ---- high speed ---------------------------------------------------------------------------------

// The switch to 57600 writes the type's divider into the device's configuration item 4; the
// device then hears the rest of the run at the new rate.
TEST_F(Gen1VornixTest, TheSwitchTo57600SendsTheTypesDivider) {
  // The divider each type must send. For example, 555 is 0x022B, which goes out as hi 0x02 and lo
  // 0x2B; 832 is 0x0340.
  const struct {
    const char* type;
    uint16_t divider;
  } cases[] = {
      {"278.41", 555}, {"278.42", 555}, {"474.80", 277}, {"480.61", 555}, {"480.75", 555},
      {"859.14", 555}, {"467.02", 832}, {"474.50", 832}, {"480.63", 833}, {"475.28", 833},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    RemoveAll();
    sim::V1Device& device = Place(c.type, 0x10);
    const RunResult result = RunFor(c.type, {"--nad-range", "0x10,0x10", "nop"});
    // Nothing but line ends between the switch and the first action: no warning, no error.
    const size_t switched = result.out.find("\n* Switching to HS mode (57600 bps).\n");
    const size_t action = result.out.find("* Performing action 'nop' ...\n");
    ASSERT_NE(switched, std::string::npos) << result.out;
    ASSERT_NE(action, std::string::npos) << result.out;
    // 37 is the length of the switch line with both of its newlines. The substring is then
    // everything between it and the action line, and it may contain newlines only.
    EXPECT_EQ(result.out.substr(switched + 37, action - switched - 37).find_first_not_of('\n'), std::string::npos)
        << result.out;
    EXPECT_EQ(result.code, 0);
    const uint8_t hi = static_cast<uint8_t>(c.divider >> 8);
    const uint8_t lo = static_cast<uint8_t>(c.divider);
    // V1 numbers its commands, V1.1 does not.
    const Bytes tail = {0xFC, 0x01, 0x04, hi, lo};
    int switches = 0;
    size_t at = 0;
    const std::vector<sim::BusFrame> frames = bus_.Frames();
    for (size_t i = 0; i < frames.size(); ++i) {
      const sim::BusFrame& frame = frames[i];
      // Only command frames addressed to 0x10 are compared, and only if they are long enough to
      // hold the five-byte tail at either offset.
      if (frame.pid != sim::ProtectedId(kCommandFrame) || frame.bytes.size() < 10 || frame.bytes[2] != 0x10) continue;
      const size_t first = IsV1_1(c.type) ? 3 : 4;
      if (std::equal(tail.begin(), tail.end(), frame.bytes.begin() + static_cast<std::ptrdiff_t>(first))) {
        ++switches;
        at = i;
        // The divider write itself still goes at 19200; the new rate applies from the frames after
        // it.
        EXPECT_EQ(frame.bit_rate, 19200u);
      }
    }
    // Exactly one divider write in the run, and at least one frame after it, so the frames that
    // follow can show the new rate.
    EXPECT_EQ(switches, 1);
    ASSERT_LT(at + 1, frames.size());
    EXPECT_EQ(frames.back().bit_rate, 57600u) << "the closing goes at the new rate";
    EXPECT_EQ(device.BitRate(), 57600u);
    EXPECT_FALSE(device.InBootloader()) << "the device heard the closing at 57600";
  }
  // A forced broadcast type offers 19200 only.
  const RunResult forced = RunFor("480.61", {"--nad", "0x10", "--force-dev-type", "480.61_BCAST", "--high-speed", "nop"});
  EXPECT_NE(forced.out.find("\n* Switching to HS mode (57600 bps).\n"
                            "\n  > WARNING: Device at NAD 0x7f does not support a baudrate of 57600 bps.\n"),
            std::string::npos)
      << forced.out;
  EXPECT_EQ(forced.code, 0);
}

// ---- broadcast ----------------------------------------------------------------------------------

struct BroadcastCase {
  const char* type;
  const char* section;
  uint32_t pages;           // write pages programmed from page 0
  const char* no_check;     // the broadcast parameter that skips the status requests
  bool warns;               // OTP and MTP writes print the node list
  uint8_t status_command;   // the programming-status request each node is asked
  int setup_frames;         // register writes each node gets before the data (soak set-up)
};

// The 480.61 and 859.14 FLASH rows program 2 pages of 64 bytes, which makes two blocks. The MTP
// row programs 2 pages of 4 bytes, 8 bytes in one block. Only 480.63's OTP has set-up frames,
// three per node. Only 475.28's MTP asks status 0x45 rather than 0x42.
constexpr BroadcastCase kBroadcastCases[] = {
    {"480.61", "FLASH", 2, "FlashNoCheck", false, 0x42, 0},  {"859.14", "FLASH", 2, "FlashNoCheck", false, 0x42, 0},
    {"467.02", "FLASH", 1, "FlashNoCheck", false, 0x42, 0},  {"467.02", "FLASH_EE", 1, "FlashNoCheck", false, 0x42, 0},
    {"474.50", "FLASH", 1, "FlashNoCheck", false, 0x42, 0},  {"480.63", "OTP", 1, "OTPNoCheck", true, 0x42, 3},
    {"475.28", "OTP", 1, "OTPNoCheck", true, 0x42, 0},       {"475.28", "MTP", 2, "MTPNoCheck", true, 0x45, 0},
};

// Broadcast programming fixture. Several devices of one type are found in a single --find-all run,
// and the action goes to NAD 0x7f. data_ keeps the last run's image so that Programmed() can check
// every device against it.
class Gen1BroadcastVornixTest : public Gen1VornixTest {
 protected:
  // The devices at the NADs, found in one enter; `args` then go to the broadcast device.
  RunResult RunBroadcast(const BroadcastCase& c, const std::vector<uint8_t>& nads, const std::string& first,
                         const std::string& last, std::vector<std::string> extra = {},
                         const std::function<void(sim::V1Device&, uint8_t)>& prepare = {}) {
    // Each call starts from an empty bus. prepare runs on every device right after it is placed
    // and before Vornix starts, which is how a fault reaches one node only.
    RemoveAll();
    for (const uint8_t nad : nads) {
      sim::V1Device& device = Place(c.type, nad);
      if (prepare) prepare(device, nad);
    }
    const ZORMemorySectionDesc* section = FindDeviceInfo(c.type)->FindMemorySection(c.section);
    // c.pages write pages of the section, for example 2 × 64 = 128 bytes for 480.61 FLASH or 2 × 4
    // = 8 bytes for 475.28 MTP.
    data_ = Pattern(c.pages * section->write_page_size, 0x21);
    std::vector<std::string> args = {"--find-all", "--nad-range", first + "," + last, "--low-speed"};
    args.insert(args.end(), extra.begin(), extra.end());
    // The extra options come before the action. The action then names NAD 0x7f, and its HEX starts
    // at the section's CPU address, so the pages begin at page 0.
    const std::vector<std::string> action = {Lower(c.section) + "_prog", "--nad", "0x7f", "--page-count",
                                             std::to_string(c.pages),
                                             TestFile("app.hex", HexFile(section->cpu_address, data_))};
    args.insert(args.end(), action.begin(), action.end());
    return RunFor(c.type, args);
  }
  // Requests of a command byte in the last run, by the NAD they went to.
  std::vector<uint8_t> Asked(const BroadcastCase& c, uint8_t command) const {
    std::vector<uint8_t> nads;
    // The command byte sits at payload index 1 for V1.1 and at index 2 for V1, behind its command
    // number. The NAD is always at index 0, so the result lists the asked NADs in the order the
    // requests went out.
    const size_t at = IsV1_1(c.type) ? 1 : 2;
    for (const Bytes& frame : Frames(kCommandFrame))
      if (frame.size() > at && frame[at] == command) nads.push_back(frame[0]);
    return nads;
  }
  bool Programmed(const BroadcastCase& c, const sim::V1Device& device) const {
    const ZORMemorySectionDesc* section = FindDeviceInfo(c.type)->FindMemorySection(c.section);
    // Compares from the section's start in device memory (the CPU address for V1.1, 0 for V1),
    // over the length of data_ only.
    const uint32_t address = IsV1_1(c.type) ? section->cpu_address : 0;
    return device.Peek(sim::V1MemoryIndex(c.type, c.section), address, data_.size()) == data_;
  }
  // Each NAD in the list carries a trailing space, as in "0x03 0x05 0x09 ".
  static std::string Warning(const std::string& nads) {
    return "\n  > WARNING: A safe programming can only be guaranteed for the following detected NADs:\n  >          " +
           nads + "\n";
  }

  Bytes data_;
};

// Devices at 3, 5 and 9: the data go out once, to 0x7F; then each node is asked for its status,
// in NAD order; every device holds the data.
TEST_F(Gen1BroadcastVornixTest, OneSequenceTo7FThenEachNodesStatus) {
  for (const BroadcastCase& c : kBroadcastCases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.section);
    // The range 0x01..0x0A holds the three nodes and no other device. The node-list warning must
    // appear for the OTP and MTP rows and for no other row.
    const RunResult result = RunBroadcast(c, {3, 5, 9}, "0x01", "0x0A");
    EXPECT_NE(result.out.find("\n  > Selected device '" + std::string(c.type) + "_BCAST' at NAD 0x7f.\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.code, 0) << result.out;
    EXPECT_EQ(result.out.find(Warning("0x03 0x05 0x09 ")) != std::string::npos, c.warns) << result.out;
    // Each node's own register writes first (480.63), then the data, to 0x7F only.
    std::vector<uint8_t> data_nads;
    for (const Bytes& frame : Frames(kDataFrame)) data_nads.push_back(frame[0]);
    std::vector<uint8_t> expected;
    // For 480.63 OTP, three set-up frames per node and then one 64-byte block give
    // 3,3,3,5,5,5,9,9,9,0x7F. For 480.61 FLASH, with no set-up and 128 bytes, the list is
    // 0x7F,0x7F.
    for (const uint8_t nad : {3, 5, 9}) expected.insert(expected.end(), static_cast<size_t>(c.setup_frames), nad);
    // Rounds up to whole 64-byte blocks: 8 bytes of MTP give 1, and 128 bytes of FLASH give 2.
    const size_t blocks = (data_.size() + 63) / 64;
    expected.insert(expected.end(), blocks, 0x7F);
    EXPECT_EQ(data_nads, expected);
    EXPECT_EQ(Asked(c, c.status_command), (std::vector<uint8_t>{3, 5, 9}));
    // The pre-erase of a flash section: once to 0x7F, then each node's erase status.
    if (FindDeviceInfo(c.type)->FindMemorySection(c.section)->erasable) {
      // Only for a section the description marks as erasable, for which the pre-erase comes before
      // the data.
      EXPECT_EQ(Asked(c, 0x83), (std::vector<uint8_t>{3, 5, 9}));
    }
    for (const std::unique_ptr<sim::V1Device>& device : v1_devices_) EXPECT_TRUE(Programmed(c, *device));
  }
}

// The no-check parameter of the broadcast device: no node is asked; the data still arrive.
TEST_F(Gen1BroadcastVornixTest, NoCheckParametersAskNoNode) {
  for (const BroadcastCase& c : kBroadcastCases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.section);
    const RunResult result =
        RunBroadcast(c, {3, 5, 9}, "0x01", "0x0A", {"--nad-param", std::string("0x7F:") + c.no_check + "=true"});
    EXPECT_EQ(result.code, 0) << result.out;
    EXPECT_TRUE(Asked(c, c.status_command).empty());
    // The erase-status request 0x83 is checked for the V1 types only.
    if (!IsV1_1(c.type)) {
      EXPECT_TRUE(Asked(c, 0x83).empty()) << "nor after the erase";
    }
    for (const std::unique_ptr<sim::V1Device>& device : v1_devices_) EXPECT_TRUE(Programmed(c, *device));
  }
}

// A node that missed a frame of the sequence fails the action and is named; the others are
// programmed all the same.
TEST_F(Gen1BroadcastVornixTest, ANodeThatMissedAFrameFailsTheActionAndIsNamed) {
  for (const BroadcastCase& c : kBroadcastCases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.section);
    // Node 5 is told to miss a data frame. The nodes are placed in the order 3, 5, 9, which fixes
    // v1_devices_[1] as the device that must stay unprogrammed.
    const RunResult result = RunBroadcast(c, {3, 5, 9}, "0x01", "0x0A", {}, [](sim::V1Device& device, uint8_t nad) {
      if (nad == 5) device.InjectMissBroadcastFrame(1, kDataFrame);
    });
    EXPECT_NE(result.out.find("ERROR: Error occured while performing memory section programming. Status 4.\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.code, -9);
    // The backend's tag differs by protocol: ZORBEV1_1 for 475.28, ZORBE for the V1 types. No
    // other NAD may appear in the output.
    const std::string tag = IsV1_1(c.type) ? "ZORBEV1_1" : "ZORBE";
    EXPECT_NE(result.out.find("ERROR " + tag + "#1: 'Device at NAD 0x05 reports "), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("NAD 0x03"), std::string::npos);
    EXPECT_EQ(result.out.find("NAD 0x09"), std::string::npos);
    EXPECT_EQ(Asked(c, c.status_command), (std::vector<uint8_t>{3, 5, 9})) << "every node is still asked";
    EXPECT_TRUE(Programmed(c, *v1_devices_[0]));
    EXPECT_FALSE(Programmed(c, *v1_devices_[1]));
    EXPECT_TRUE(Programmed(c, *v1_devices_[2]));
  }
}

// A broadcast bulk erase goes once to 0x7F and asks each node; the broadcast sections are not
// readable, which Vornix refuses before the bus.
TEST_F(Gen1BroadcastVornixTest, BulkEraseAndNoReadOnTheBroadcastDevice) {
  for (const char* type : {"480.61", "859.14", "467.02", "474.50"}) {
    SCOPED_TRACE(type);
    RemoveAll();
    for (const uint8_t nad : {3, 5, 9}) {
      sim::V1Device& device = Place(type, nad);
      // The first 512 bytes of each device's FLASH, at device address 0, are zeroed. The 0xFF
      // check at the end then shows that every node carried out the single erase sent to 0x7F.
      device.Poke(sim::V1MemoryIndex(type, "FLASH"), 0, Bytes(512, 0x00));
    }
    // The read in the same run is refused after the bulk erase has succeeded, so the run ends with
    // the read's -10 rather than 0.
    const RunResult result =
        RunFor(type, {"--find-all", "--nad-range", "0x01,0x0A", "--low-speed", "flash_bulk_erase", "--nad", "0x7f",
                      "flash_read", "--nad", "0x7f", TestFile("out.bin", "")});
    EXPECT_NE(result.out.find("\n  > Memory section 'FLASH' successfully bulk erased.\n"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("ERROR: Device's memory section 'flash' is not readable.\n\n\n* Closing ..."),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.code, -10);
    std::vector<uint8_t> erases;
    for (const Bytes& frame : Frames(kCommandFrame))
      if (frame.size() > 2 && frame[2] == 0x80) erases.push_back(frame[0]);
    EXPECT_EQ(erases, std::vector<uint8_t>{0x7F});
    // Asked reads only c.type, to pick the command-byte position; the other fields just fill the
    // aggregate.
    const BroadcastCase c{type, "FLASH", 1, "FlashNoCheck", false, 0x42, 0};
    EXPECT_EQ(Asked(c, 0x83), (std::vector<uint8_t>{3, 5, 9}));
    for (const std::unique_ptr<sim::V1Device>& device : v1_devices_)
      EXPECT_EQ(device->Peek(sim::V1MemoryIndex(type, "FLASH"), 0, 512), Bytes(512, 0xFF));
  }
}

// Devices on both sides of 0x7F: the broadcast device between them is not asked.
TEST_F(Gen1BroadcastVornixTest, NodesOnBothSidesOf7F) {
  const BroadcastCase& c = kBroadcastCases[0];
  // Nodes at 0x7E and 0x80 in the range 0x7D..0x81, which includes 0x7F itself. No device sits
  // there, and the status requests must skip it.
  const RunResult result = RunBroadcast(c, {0x7E, 0x80}, "0x7D", "0x81");
  EXPECT_EQ(result.code, 0) << result.out;
  EXPECT_EQ(Asked(c, c.status_command), (std::vector<uint8_t>{0x7E, 0x80}));
  for (const std::unique_ptr<sim::V1Device>& device : v1_devices_) EXPECT_TRUE(Programmed(c, *device));
}

// A forced broadcast type stands alone at 0x7F: the warning names 0x7f, the soak set-up of
// 480.63 goes to 0x7F, and the status, when asked, is asked of 0x7F, where no device answers.
TEST_F(Gen1BroadcastVornixTest, AForcedBroadcastTypeWarnsFor7F) {
  for (const BroadcastCase& c : kBroadcastCases) {
    // Only the OTP and MTP rows print the node list, so only they run here.
    if (!c.warns) continue;
    SCOPED_TRACE(std::string(c.type) + " " + c.section);
    const std::vector<std::string> forced = {"--force-dev-type", std::string(c.type) + "_BCAST"};
    std::vector<std::string> unchecked = forced;
    unchecked.insert(unchecked.end(), {"--nad-param", std::string("0x7F:") + c.no_check + "=true"});
    // The first run uses the forced type with the no-check parameter. Nobody is asked for status,
    // the list is just "0x7f ", and every data frame, set-up included, goes to 0x7F, which the
    // three nodes still act on.
    const RunResult result = RunBroadcast(c, {3, 5, 9}, "0x01", "0x0A", unchecked);
    EXPECT_NE(result.out.find("\n  > Selected device '" + std::string(c.type) + "_BCAST' at NAD 0x7f.\n"),
              std::string::npos);
    EXPECT_NE(result.out.find(Warning("0x7f ")), std::string::npos) << result.out;
    EXPECT_EQ(result.code, 0) << result.out;
    std::vector<uint8_t> data_nads;
    for (const Bytes& frame : Frames(kDataFrame)) data_nads.push_back(frame[0]);
    EXPECT_EQ(data_nads, std::vector<uint8_t>(static_cast<size_t>(c.setup_frames) + (data_.size() + 63) / 64, 0x7F));
    for (const std::unique_ptr<sim::V1Device>& device : v1_devices_) EXPECT_TRUE(Programmed(c, *device));

    // The second run uses the forced type without no-check. The status request goes to 0x7F, where
    // no device answers, so the action fails with the LIN error and -9.
    const RunResult checked = RunBroadcast(c, {3, 5, 9}, "0x01", "0x0A", forced);
    EXPECT_NE(checked.out.find(Warning("0x7f ")), std::string::npos);
    EXPECT_EQ(Asked(c, c.status_command), std::vector<uint8_t>{0x7F});
    EXPECT_NE(checked.out.find("#1: 'LIN interaction has failed while performing "), std::string::npos) << checked.out;
    EXPECT_EQ(checked.code, -9);
  }
}

// ---- bad input ----------------------------------------------------------------------------------

// Parameter values outside their range are refused when assigned: the run ends there, before
// any action, and nothing is programmed.
TEST_F(Gen1VornixTest, ParameterValuesOutOfRangeAreRefusedBeforeAnyAction) {
  const struct {
    const char* type;
    const char* option;
    const char* assignment;
    const char* section;
  } cases[] = {
      {"480.61", "--device-param", "480.61:FlashProgDelay=9", "flash"},
      {"480.61", "--device-param", "480.61:FlashProgDelay=10001", "flash"},
      {"480.61", "--nad-param", "0x10:FlashProgDelay=0", "flash"},
      {"480.63", "--device-param", "480.63:OTPSoakCount=2", "otp"},
      {"480.63", "--nad-param", "0x10:OTPSoakCount=11", "otp"},
      {"475.28", "--device-param", "475.28:OTPSoakCount=2", "otp"},
      {"475.28", "--nad-param", "0x10:OTPSoakCount=11", "otp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.assignment);
    RemoveAll();
    Place(c.type, 0x10);
    const std::string assignment = c.assignment;
    // For example, "480.61:FlashProgDelay=9" has ':' at 6 and '=' at 21. That gives the name
    // substr(7, 14) = "FlashProgDelay" and the value "9".
    const size_t colon = assignment.find(':');
    const size_t equals = assignment.find('=');
    const std::string name = assignment.substr(colon + 1, equals - colon - 1);
    const std::string value = assignment.substr(equals + 1);
    const bool by_nad = std::string(c.option) == "--nad-param";
    const ZORMemorySectionDesc* section = FindDeviceInfo(c.type)->FindMemorySection(c.section);
    const RunResult result =
        RunFor(c.type, {"--nad-range", "0x10,0x10", "--low-speed", c.option, c.assignment, std::string(c.section) + "_prog",
                        "--page-count", "1", TestFile("app.hex", HexFile(section->cpu_address, Bytes(64, 0x00)))});
    // Vornix prints the parameter refusal, then two lines that depend on how the value was given:
    // per device type for --device-param, per NAD for --nad-param. The output must end with these
    // lines, so no action ran after them.
    const std::string refusal = "\nERROR DPAR#4: 'Can't set parameter '" + name + "' to value '" + value + "'.'\n";
    const std::string tail =
        by_nad ? "ERROR: Device at NAD 0x10 did not accept parameter string.\n"
                 "ERROR: Updating NAD based device parameters failed.\n"
               : "ERROR: Device of type '" + std::string(c.type) +
                     "' did not accept parameter string.\nERROR: Updating device type based parameters failed.\n";
    EXPECT_TRUE(result.out.ends_with(refusal + tail)) << result.out;
    EXPECT_EQ(result.code, -1);
    // No data frame went out, and the section's first 64 bytes still read 0xFF: nothing reached
    // the device's memory.
    EXPECT_TRUE(Frames(kDataFrame).empty());
    EXPECT_EQ(v1_devices_[0]->Peek(sim::V1MemoryIndex(c.type, section->name), IsV1_1(c.type) ? section->cpu_address : 0, 64),
              Bytes(64, 0xFF));
  }
}

// ---- faults -------------------------------------------------------------------------------------

// A device that refuses or reports a failure ends the action in its failure: the backend's report,
// Vornix's line and exit code, never success.
TEST_F(Gen1VornixTest, EveryDeviceFaultEndsInTheActionsFailure) {
  const struct {
    const char* type;
    std::vector<std::string> args;  // a file argument "@<section>" stands for a HEX file of it
    // The fault is applied to the placed device before the run. report is a substring of the
    // backend's error, and line is Vornix's final error line, which must be followed by the
    // closing.
    std::function<void(sim::V1Device&)> fault;
    const char* report;
    const char* line;
    int code;
  } cases[] = {
      {"480.61", {"flash_prog", "--page-count", "2", "@FLASH"}, [](sim::V1Device& d) { d.InjectWrongCrc(); },
       "ERROR ZORBE#1: 'Device at NAD 0x10 reports different CRC as expected",
       "ERROR: Error occured while performing memory section programming. Status 4.\n", -9},
      {"859.14", {"flash_bulk_erase"}, [](sim::V1Device& d) { d.InjectErrorStatus(0x04, 0x7F); },
       "ERROR ZORBE#1: 'Device at NAD 0x10 reports error code 0x04 after FLASH erasing.'",
       "ERROR: Error occured while performing 'FLASH' bulk erase. Status 4.\n", -8},
      {"278.41", {"eeprom_prog", "--no-erase", "@EEPROM"}, [](sim::V1Device& d) { d.InjectErrorStatus(0x05, 0xEF); },
       "ERROR ZORBE#1: 'Device reports error code 0x05 after EEPROM programming.'",
       "ERROR: Error occured while performing memory section programming. Status 4.\n", -9},
      {"278.42", {"eeprom_erase"}, [](sim::V1Device& d) { d.InjectErrorStatus(0x05, 0xEF); },
       "ERROR ZORBE#1: 'Device reports error code 0x05 after EEPROM programming.'",
       "ERROR: Error occured while performing 'EEPROM' erase. Status 4.\n", -8},
      {"467.02", {"flash_ee_read", "--page-count", "1", "out.bin"},
       [](sim::V1Device& d) { d.InjectErrorStatus(0x03, 0xC4); },
       "ERROR ZORBE#1: 'Device reported an error (Code 0x03) while reading data from device.'",
       "ERROR: Error occured while performing memory section read. Status 4.\n", -10},
      {"480.63", {"fsfr_prog", "@FSFR"}, [](sim::V1Device& d) { d.InjectErrorStatus(0x07, 0xC8); },
       "ERROR ZORBE#1: 'Device reports error code 0x07 after writing data to device.'",
       "ERROR: Error occured while performing memory section programming. Status 4.\n", -9},
      {"475.28", {"otp_prog", "--page-count", "1", "@OTP"}, [](sim::V1Device& d) { d.InjectErrorStatus(0x31, 0x42); },
       "ERROR ZORBEV1_1#1: 'Device at NAD 0x10 reports cmd error code 0x31 after OTP programming.'",
       "ERROR: Error occured while performing memory section programming. Status 4.\n", -9},
      {"475.28", {"mtp_prog", "--page-count", "1", "@MTP"}, [](sim::V1Device& d) { d.InjectErrorStatus(0x12, 0x45); },
       "ERROR ZORBEV1_1#1: 'Device at NAD 0x10 reports cmd error code 0x12 after MTP programming.'",
       "ERROR: Error occured while performing memory section programming. Status 4.\n", -9},
      {"474.50", {"defaults_conf", "0"}, [](sim::V1Device& d) { d.InjectErrorStatus(0x09, 0xFD); },
       "ERROR ZORBE#1: 'Setting default config has failed with status code 0x09.'",
       "ERROR: Error occured while performing configuration option write 'DEFAULTS'. Status 4.\n", -12},
      {"474.50", {"crc_cookie_conf", "1"}, [](sim::V1Device& d) { d.InjectErrorStatus(0x09, 0xFB); },
       "ERROR ZORBE#1: 'Setting application CRC cookie has failed with status code 0x09.'",
       "ERROR: Error occured while performing configuration option write 'CRC_COOKIE'. Status 4.\n", -12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.args[0]);
    RemoveAll();
    sim::V1Device& device = Place(c.type, 0x10);
    std::vector<std::string> args = {"--nad-range", "0x10,0x10", "--low-speed"};
    for (const std::string& arg : c.args) {
      // An "@" argument becomes a HEX of one write page at the section's CPU address; "@FLASH" on
      // 480.61, for example, gives 64 bytes at 0xE000. A ".bin" name becomes an empty test file,
      // and anything else passes unchanged.
      if (!arg.starts_with("@")) {
        args.push_back(arg.ends_with(".bin") ? TestFile(arg, "") : arg);
        continue;
      }
      const ZORMemorySectionDesc* section = FindDeviceInfo(c.type)->FindMemorySection(arg.substr(1));
      args.push_back(TestFile("app.hex", HexFile(section->cpu_address, Pattern(section->write_page_size, 0x40))));
    }
    // The fault is armed after placement and before Vornix starts. The exit codes then follow the
    // failing action: -9 prog, -8 erase, -10 read, -12 config write.
    c.fault(device);
    const RunResult result = RunFor(c.type, args);
    EXPECT_NE(result.out.find(c.report), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(std::string(c.line) + "\n\n* Closing ..."), std::string::npos) << result.out;
    EXPECT_EQ(result.code, c.code);
  }
}

// The memory actions' edges on first-generation sections: a FLASH written in 64-byte pages but
// read in bytes, a ROM without write pages, a dump of 20 one-byte pages at 0xE000.
TEST_F(Gen1MemoryTest, PageLayoutEdges) {
  Place("480.75", kNad);
  const std::string rom_file = TestFile("rom.hex", HexFile(0xE000, Pattern(16, 1)));
  // 480.75's ROM lists read pages only. Its verify is refused with the start page out of range,
  // printed as "max. -1", and the run exits with -1.
  const RunResult rom = RunOn("480.75", {"rom_verify", rom_file});
  EXPECT_NE(rom.out.find("ERROR: Specified start page is out of range (max. -1).\n\n\n* Closing ..."), std::string::npos)
      << rom.out;
  EXPECT_EQ(rom.code, -1);

  RemoveAll();
  sim::V1Device& device = Place("278.41", kNad);
  device.Poke(sim::V1MemoryIndex("278.41", "FLASH"), 0, Pattern(128, 0x20));
  // 0xE040 is 0xE000 + 64, the first byte of write page 1. Verifying start page 1 against this
  // file is refused as a base address mismatch, with exit -7.
  const std::string file = TestFile("flash.hex", HexFile(0xE040, Pattern(64, 0x20)));
  const RunResult moved = RunOn("278.41", {"flash_verify", "--start-page", "1", "--page-count", "1", file});
  EXPECT_NE(moved.out.find("ERROR: Missmatching base address in verify command.\n\n\n* Closing ..."), std::string::npos)
      << moved.out;
  EXPECT_EQ(moved.code, -7);

  // The expected dump is built from the device's own bytes, so it does not depend on what Pattern
  // produced.
  const Bytes held = device.Peek(sim::V1MemoryIndex("278.41", "FLASH"), 0, 20);
  const RunResult dump = RunOn("278.41", {"flash_dump", "--page-count", "20"});
  std::string expected = "\ne000: ";
  char field[8];
  for (size_t i = 0; i < 16; ++i) {
    std::snprintf(field, sizeof(field), "%02x ", held[i]);
    expected += field;
  }
  expected += " : ";
  // A byte prints as its character when bit 5 or 6 is set (b & 0x60), and as '.' otherwise. For
  // example, 0x20 prints as a space and 0x0A as '.'.
  for (size_t i = 0; i < 16; ++i) expected += (held[i] & 0x60) != 0 ? static_cast<char>(held[i]) : '.';
  expected += "\ne010: ";
  for (size_t i = 16; i < 20; ++i) {
    std::snprintf(field, sizeof(field), "%02x ", held[i]);
    expected += field;
  }
  // The second row holds 4 of its 16 bytes. The 12 missing "xx " fields become 36 spaces, and the
  // character column gets 12 spaces, before the blank lines and the closing.
  expected += std::string(12 * 3, ' ') + " : ";
  for (size_t i = 16; i < 20; ++i) expected += (held[i] & 0x60) != 0 ? static_cast<char>(held[i]) : '.';
  expected += std::string(12, ' ') + "\n\n\n* Closing ...";
  EXPECT_NE(dump.out.find(expected), std::string::npos) << expected << "\n" << dump.out;
  EXPECT_EQ(dump.code, 0);
}

// ---- the examples on the wire -------------------------------------------------------------------

class Gen1WireTest : public Gen1VornixTest {
 protected:
  // Each call rebuilds the bus with one device of the type at 0x10, so the frames of the run that
  // follows are that device's traffic alone.
  RunResult RunOn(const std::string& type, std::vector<std::string> args) {
    RemoveAll();
    Place(type, 0x10);
    args.insert(args.begin(), {"--nad-range", "0x10,0x10", "--low-speed"});
    return RunFor(type, args);
  }
  // Frames of a frame id in the last run, whole (time, rate, bytes).
  std::vector<sim::BusFrame> Of(uint8_t frame_id) const {
    std::vector<sim::BusFrame> frames;
    for (sim::BusFrame& frame : bus_.Frames())
      if (frame.pid == sim::ProtectedId(frame_id)) frames.push_back(std::move(frame));
    return frames;
  }
  // The quiet time after `frame` until the next frame on the bus of any kind.
  uint64_t QuietAfter(const sim::BusFrame& frame) const {
    // The frame's end is its start plus the time of 14 bits and 10 per byte; an 11-byte frame, for
    // example, spans 124 bit times. The first frame that starts later is taken as the next one,
    // which assumes bus_.Frames() is in start order.
    const uint64_t end = frame.start_us + sim::BitTimeUs(frame.bit_rate, 14 + 10 * uint64_t{frame.bytes.size()});
    for (const sim::BusFrame& next : bus_.Frames())
      if (next.start_us > frame.start_us) return next.start_us - end;
    // With no later frame the result is UINT64_MAX, which passes any EXPECT_GE and fails any
    // EXPECT_LT.
    return UINT64_MAX;
  }
  // The same trimming as Frames(): without the first two bytes and the last one, so index 0 is the
  // NAD and, for V1, index 2 is the command byte.
  static Bytes Payload(const sim::BusFrame& frame) { return Bytes(frame.bytes.begin() + 2, frame.bytes.end() - 1); }
};

// FLASH_EE page 5 of 467.02 erases with its own command, selector 0 and the page as mask, and
// waits 50 ms before the status.
TEST_F(Gen1WireTest, FlashEEPageEraseOf46702) {
  const RunResult result = RunOn("467.02", {"flash_ee_erase", "--start-page", "5", "--page-count", "1"});
  EXPECT_NE(result.out.find("\n  > Page 5 in memory section 'FLASH_EE' successfully erased.\n"), std::string::npos)
      << result.out;
  EXPECT_EQ(result.code, 0);
  const std::vector<sim::BusFrame> commands = Of(kCommandFrame);
  size_t at = 0;
  while (at < commands.size() && !(Payload(commands[at]).at(0) == 0x10 && Payload(commands[at]).at(2) == 0x81)) ++at;
  // The command to 0x10 with command byte 0x81 must be followed by the selector and then the
  // status request as the next two command frames.
  ASSERT_LT(at + 2, commands.size());
  const Bytes select = Payload(commands[at + 1]);
  // select[1] is taken from the frame itself, since it is the V1 command number. The last byte
  // must equal the page, 5.
  EXPECT_EQ(select, (Bytes{0x10, select[1], 0x7F, 0x00, kZORGuardG3, kZORGuardG4, 0x00, 0x05}));
  EXPECT_EQ(Payload(commands[at + 2]).at(2), 0x83) << "the status request";
  // Measured from the selector's start to the request's start: exactly 50000 µs on virtual time.
  EXPECT_EQ(commands[at + 2].start_us - commands[at + 1].start_us, 50000u) << "50 ms from the selector";
}

// 480.61 with FlashProgDelay 500: at least 500 ms after each 64-byte block.
TEST_F(Gen1WireTest, FlashProgDelayStretchesTheBlockWaitOf48061) {
  const std::string file = TestFile("app.hex", HexFile(0xE000, Pattern(128, 5)));
  // --no-erase keeps erase traffic out of the run, so the only data frames are the two 64-byte
  // blocks of the 128-byte file.
  const RunResult result = RunOn("480.61", {"--device-param", "480.61:FlashProgDelay=500", "flash_prog", "--no-erase",
                                            "--page-count", "2", file});
  EXPECT_EQ(result.code, 0) << result.out;
  const std::vector<sim::BusFrame> blocks = Of(kDataFrame);
  ASSERT_EQ(blocks.size(), 2u);
  for (const sim::BusFrame& block : blocks) {
    // Each block must be followed by at least the 500 ms set through --device-param, and by less
    // than 520 ms, on virtual time.
    EXPECT_GE(QuietAfter(block), 500000u);
    EXPECT_LT(QuietAfter(block), 520000u);
  }
}

// 475.28: all 48 MTP pages go as three 64-byte blocks with 900 ms after each; the 181 bytes of
// SSFR1 as three data frames of 62, 62 and 57 bytes at 0x440, 0x47E and 0x4BC, 100 ms after each.
TEST_F(Gen1WireTest, MtpBlocksAndRegisterFramesOf47528) {
  // 192 bytes at 0x500 fill all 48 MTP pages of 4 bytes, which go out as three blocks of 64.
  const RunResult mtp = RunOn("475.28", {"mtp_prog", TestFile("mtp.hex", HexFile(0x500, Pattern(192, 3)))});
  EXPECT_EQ(mtp.code, 0) << mtp.out;
  std::vector<sim::BusFrame> blocks = Of(kDataFrame);
  ASSERT_EQ(blocks.size(), 3u);
  for (uint8_t k = 0; k < 3; ++k) {
    // payload[2] numbers the blocks 1, 2, 3 in sending order.
    EXPECT_EQ(Payload(blocks[k]).at(2), k + 1) << "block number";
    EXPECT_GE(QuietAfter(blocks[k]), 900000u);
  }

  const RunResult ssfr = RunOn("475.28", {"ssfr1_prog", TestFile("ssfr1.hex", HexFile(0x440, Pattern(181, 4)))});
  EXPECT_EQ(ssfr.code, 0) << ssfr.out;
  blocks = Of(kDataFrame);
  ASSERT_EQ(blocks.size(), 3u);
  // Each row holds the address high byte, the address low byte and the length. The addresses are
  // 0x440, 0x440 + 62 = 0x47E and 0x47E + 62 = 0x4BC, and the last frame carries 181 - 124 = 57
  // bytes.
  const uint8_t expected[3][3] = {{0x04, 0x40, 62}, {0x04, 0x7E, 62}, {0x04, 0xBC, 57}};
  for (size_t k = 0; k < 3; ++k) {
    const Bytes payload = Payload(blocks[k]);
    EXPECT_EQ(payload.at(1), 0xC8);
    EXPECT_EQ((Bytes{payload.at(2), payload.at(3), payload.at(4)}),
              (Bytes{expected[k][0], expected[k][1], expected[k][2]}));
    EXPECT_GE(QuietAfter(blocks[k]), 100000u);
  }
}

// 480.63: the soak set-up before the OTP data, and a block of 64 bytes 0xFF waits 512 one bits x
// 1340 us.
TEST_F(Gen1WireTest, SoakSetUpAndBitCountWaitOf48063) {
  const RunResult result =
      RunOn("480.63", {"otp_prog", "--page-count", "1", TestFile("otp.hex", HexFile(0xC000, Bytes(64, 0xFF)))});
  EXPECT_EQ(result.code, 0) << result.out;
  // The device records one soak code during the set-up. It is compared as recorded, without
  // deriving it here.
  EXPECT_EQ(v1_devices_[0]->GetCalls().soak_codes, Bytes{0x70});
  const std::vector<sim::BusFrame> blocks = Of(kDataFrame);
  // The three register writes of the set-up also travel as data frames, so the OTP block is the
  // fourth.
  ASSERT_EQ(blocks.size(), 4u) << "three register writes, one block";
  // 64 bytes of 0xFF hold 512 one bits, and 512 × 1340 µs = 686080 µs. The bound below 700000
  // keeps the wait close to that count.
  EXPECT_GE(QuietAfter(blocks[3]), 686080u);
  EXPECT_LT(QuietAfter(blocks[3]), 700000u);
}

// CALL_PROC sends its command and then waits CallProcProcessTime before the next frame.
TEST_F(Gen1WireTest, CallProcWaitsItsProcessTime) {
  const RunResult result = RunOn("475.28", {"call_proc_conf", "0x80,0x00,0x01,0x02"});
  EXPECT_EQ(result.code, 0) << result.out;
  const std::vector<sim::BusFrame> commands = Of(kCommandFrame);
  size_t at = 0;
  while (at < commands.size() && Payload(commands[at]).at(1) != 0xCC) ++at;
  ASSERT_LT(at, commands.size());
  // The four argument bytes follow 0xCC as given on the command line, and the two 0xFF fill the
  // payload to 8 bytes.
  EXPECT_EQ(Payload(commands[at]), (Bytes{0x10, 0xCC, 0x80, 0x00, 0x01, 0x02, 0xFF, 0xFF}));
  // At least the listed CallProcProcessTime of 1000000, compared in microseconds of virtual time.
  EXPECT_GE(QuietAfter(commands[at]), 1000000u);
}

}  // namespace
