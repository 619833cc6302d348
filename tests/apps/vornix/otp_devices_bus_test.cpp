// Vornix from argv to exit code with the OTP and EEPROM devices (K467.17A, K467.17B, W306.15A,
// W306.15B, K474.93A) on the simulated bus, on virtual time: the real TRB transport, V2 backend,
// interface and family behaviour against simulated devices the factory builds from the registered
// descriptions. Exact console texts, exit codes, the requests and waits on the bus, the devices'
// memory afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "apps/vornix/memory_actions.h"
#include "bootloader/core/device_constants.h"
#include "bootloader/core/product_map.h"
#include "bootloader/devices/registry.h"
#include "foundation/integrity_check.h"
#include "bootloader/protocol/v2_protocol.h"
#include "lin/tp/lin_tp.h"
#include "sim/device_factory.h"
#include "sim/tp_frames.h"
#include "sim/v2_device.h"
#include "tests/apps/vornix/vornix_bus_fixture.h"

namespace {

using vornix_test::Bytes;
using vornix_test::HexFile;
using vornix_test::Pattern;
using vornix_test::ReadFile;
using vornix_test::RunResult;
using vornix_test::TestFile;

// The simulated port every run opens. VornixBus is built on it, and OtpTypeTest places its device
// there at kNad, which RunOn selects with "--nad 0x10".
constexpr const char kPort[] = "sim:otp";
constexpr uint8_t kNad = 0x10;
// The serial Place gives by default; find prints it as 0x00c0ffee.
constexpr uint32_t kSerial = 0x00C0FFEE;

// What the tests need to know of a type, from its description tables.
struct TypeRow {
  // The type name given to Place, to --force-dev-type and to TypeTestName.
  const char* name;
  const char* id;           // as find prints it
  bool w;                   // W design: OTP 0x40, FLAT, 25-byte CONFIG, key in CONFIG
  bool broadcast;           // has a broadcast partner
  // 32768 or 65536 bytes. Sections uses it only for the W design, to choose 8192 or 16384 OTP
  // pages of 4 bytes.
  uint32_t otp_size;
  const char* static_type;  // the STATIC_CONFIG option's type name
  // Size in bytes that find lists for STATIC_CONFIG; the get test reads the record the simulator
  // holds for it.
  int static_size;
};

// All five rows instantiate OtpTypeTest. Rows 0, 1 and 4, those with a broadcast partner,
// instantiate OtpPartnerTest.
const TypeRow kTypes[] = {
    {"K467.17A", "0x1b64:0x0467:0x7a", false, true, 32768, "STATIC_CONFIG_K46717A", 46},
    {"K467.17B", "0x1b64:0x0467:0x17", false, true, 32768, "STATIC_CONFIG_K46717B", 48},
    {"W306.15A", "0x1b64:0x0306:0x5a", true, false, 65536, "STATIC_CONFIG_F08", 40},
    {"W306.15B", "0x1b64:0x0306:0x15", true, false, 65536, "STATIC_CONFIG_F0B", 44},
    {"K474.93A", "0x1b64:0x0474:0x93", true, true, 32768, "STATIC_CONFIG_F0B", 44},
};

// gtest test names take only letters, digits and underscores, so the dots are dropped: "K467.17A"
// becomes "K46717A".
std::string TypeTestName(const testing::TestParamInfo<TypeRow>& info) {
  std::string name = info.param.name;
  name.erase(std::remove(name.begin(), name.end(), '.'), name.end());
  return name;
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Little-endian field of `width` bytes, lowest byte first, with bits above the width dropped.
// Le(0x208, 2) gives {0x08, 0x02}; width 4 is used for the 32-bit address fields of section ids
// 0x40 and 0xC0.
Bytes Le(uint32_t value, size_t width) {
  Bytes bytes;
  for (size_t i = 0; i < width; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return bytes;
}
Bytes Key() { return Bytes(kZORDefaultDeviceKey.begin(), kZORDefaultDeviceKey.end()); }
// SET KEY with the default key. The no-response form sets bit 0x80 of the sub-function (0x82), as
// the requests sent to 0x7F do with 0xA2, 0xA3 and 0xF0.
Bytes SetKey(bool no_response = false) { return Cat({0xBB, static_cast<uint8_t>(no_response ? 0x82 : 0x02)}, Key()); }

// The line Vornix prints after building an image: the CCITT_CRC16 of the image bytes, formatted by
// CheckValueToString. Reset, Update and Finish run in that order before the value is read.
std::string CheckLine(const Bytes& data) {
  CIntegrityCheck* check = CreateIntegrityCheck(kIntegrityCheckCCITTCRC16);
  check->Reset();
  check->Update(data.data(), static_cast<uint32_t>(data.size()));
  check->Finish();
  const std::string text = "\n  > Data block check " + CheckValueToString(*check) + ".\n";
  DeleteIntegrityCheck(check);
  return text;
}

// Counts the one bits. OTP chunk waits scale with this count: the sparse chunk's 0x81, 0x10 and
// 0xFF give 2 + 1 + 8 = 11.
int Ones(const Bytes& bytes) {
  int n = 0;
  for (uint8_t b : bytes) n += std::popcount(b);
  return n;
}

// A request as the bus carried it: the NAD of its frames and the PDU.
struct Sent {
  // Taken from the first data byte of the frame that completed the PDU.
  uint8_t nad;
  Bytes pdu;
  // Defaulted so that whole vectors of requests compare with EXPECT_EQ.
  bool operator==(const Sent&) const = default;
};
// Lets gtest print a Sent in failure messages, as the NAD and the bytes in hex; std::dec is
// restored at the end so later output is decimal again.
[[maybe_unused]] std::ostream& operator<<(std::ostream& out, const Sent& sent) {
  out << "{0x" << std::hex << int{sent.nad} << ":";
  for (uint8_t b : sent.pdu) out << " " << int{b};
  return out << std::dec << "}";
}

class OtpDevicesBus : public vornix_test::VornixBus {
 protected:
  // Built-in types and the default product map are registered before any run, so find can name the
  // types that have a built-in entry.
  OtpDevicesBus() : VornixBus(kPort) {
    ZORRegisterBuiltInDeviceTypes();
    CreateDefaultProductMap();
  }

  // Returns the simulator's device by reference; tests keep it to peek, poke, inject faults and
  // read the calls after a run.
  sim::V2Device& Place(const std::string& type, uint8_t nad, uint32_t serial = kSerial) {
    return PlaceV2(type, nad, serial);
  }

  // Vornix with the .ini file that maps the two types without a built-in entry, V2.
  RunResult Vornix(std::vector<std::string> args) {
    // The ini file and the V2 enter method go in front of the caller's arguments. The test that
    // must run without the ini calls VornixBus::Run directly.
    args.insert(args.begin(), {"--ini-file", ini_, "--enter-method", "V2"});
    return VornixBus::Run(std::move(args));
  }

  // The text from the selection of the device at `nad` up to the closing.
  static std::string ActionText(const RunResult& result, uint8_t nad = kNad) {
    // The marker "at NAD 0x10.\n" is 13 characters long, so the text returned starts right after
    // it and stops before "\n\n* Closing ...". If either end is missing, the whole output is
    // returned behind "<incomplete>" so that the failing comparison shows it.
    char selected[32];
    std::snprintf(selected, sizeof(selected), "at NAD 0x%02x.\n", nad);
    const size_t start = result.out.find(selected);
    const size_t end = result.out.find("\n\n* Closing ...", start);
    if (start == std::string::npos || end == std::string::npos) return "<incomplete>" + result.out;
    return result.out.substr(start + 13, end - start - 13);
  }

  // Every request PDU of the last run with the NAD it went to, read by the simulator's decoder.
  std::vector<Sent> Sents() const {
    // Frames shorter than 10 bytes carry no request data and are skipped. The data starts at byte
    // 2 of a frame and has kLINFrameSize bytes. The receiver joins the frames of a multi-frame PDU
    // and reports kComplete at its last frame.
    std::vector<Sent> sent;
    sim::TpReceiver receiver;
    for (const sim::BusFrame& frame : Requests()) {
      if (frame.bytes.size() < 10) continue;
      const std::span<const uint8_t> data(frame.bytes.data() + 2, kLINFrameSize);
      if (receiver.Take(data) == sim::TpReceiver::Result::kComplete) sent.push_back({data[0], receiver.Payload()});
    }
    return sent;
  }
  // The requests from the first that starts with `first` on (the enter's traffic before it).
  std::vector<Sent> SentFrom(const Bytes& first) const {
    // With no match, find_if returns the end and the result is empty, so a comparison with a
    // non-empty expectation fails.
    const std::vector<Sent> all = Sents();
    auto it = std::find_if(all.begin(), all.end(), [&first](const Sent& s) { return s.pdu == first; });
    return {it, all.end()};
  }
  // Virtual time from the end of the first request equal to `pdu` to the first response header
  // after it.
  uint64_t WaitAfter(const Bytes& pdu) const {
    // Every request frame moves request_end, so the wait runs from the last request frame sent
    // before the first response header after the match. A frame's end is its start plus 14 bits
    // plus 10 bits per byte. The function returns 0 when nothing matches or no response follows.
    uint64_t request_end = 0;
    bool seen = false;
    sim::TpReceiver receiver;
    for (const sim::BusFrame& frame : bus_.Frames()) {
      const uint64_t end = frame.start_us + sim::BitTimeUs(frame.bit_rate, 14 + 10 * frame.bytes.size());
      if (frame.pid == sim::ProtectedId(kLINMasterRequestId) && frame.bytes.size() >= 10) {
        const std::span<const uint8_t> data(frame.bytes.data() + 2, kLINFrameSize);
        if (receiver.Take(data) == sim::TpReceiver::Result::kComplete && receiver.Payload() == pdu) seen = true;
        request_end = end;
      }
      if (seen && frame.pid == sim::ProtectedId(kLINSlaveResponseId)) return frame.start_us - request_end;
    }
    return 0;
  }
  // The waits run in whole milliseconds and the next header needs some lead-in, so anything from
  // the wait itself up to two milliseconds above its millisecond floor is accepted. For 10000 us
  // that means 10000 up to 11999 us; for 737280 us it means 737280 up to 738999 us.
  static testing::AssertionResult IsOneWait(uint64_t measured, uint64_t wait_us) {
    const uint64_t latest = (wait_us / 1000 + 2) * 1000;
    if (measured >= wait_us && measured < latest) return testing::AssertionSuccess();
    return testing::AssertionFailure() << measured << " us is not one wait of " << wait_us << " us";
  }

  // The ini's product map adds the two ids that have no built-in entry, K467.17A and W306.15A,
  // while AppendProductMap keeps the default map as well.
  std::string ini_ = TestFile("Vornix.ini",
                              "[Global]\nAppendProductMap=yes\n[ProductMap]\n0x1B64,0x0467,0x7A=K467.17A\n"
                              "0x1B64,0x0306,0x5A=W306.15A\n");
};

// The constructor places one device of the parameter's type at kNad, so each test starts with it
// on the bus.
class OtpTypeTest : public testing::TestWithParam<TypeRow>, public OtpDevicesBus {
 protected:
  OtpTypeTest() : device_(Place(GetParam().name, kNad)) {}
  const TypeRow& type() const { return GetParam(); }
  // Section ids: OTP is 0x40 on W and 0x00 on K. EEPROM is 0x01, RAM 0x80 and FLAT 0xC0. Ids 0x40
  // and 0xC0 take 4-byte address and length fields, the others 2-byte ones.
  uint8_t OtpId() const { return type().w ? 0x40 : 0x00; }
  // CPU address of the OTP as the section map prints it. Hex files are addressed in CPU space
  // while requests carry section offsets, so a file at OtpBase() + 8 becomes request address 8.
  uint32_t OtpBase() const { return type().w ? 0 : 0x8000; }
  // CPU address of the EEPROM: 0x700 on K and 0x48000000 on W.
  uint32_t EepromBase() const { return type().w ? 0x48000000 : 0x0700; }
  // EEPROM size in bytes: 160, or 40 pages of 4, on K; 256, or 64 pages, on W.
  uint32_t EepromSize() const { return type().w ? 256 : 160; }
  // Address and length fields as the section id sizes them.
  Bytes Range(uint8_t id, uint32_t address, uint32_t length) const {
    const size_t width = (id == 0x40 || id == 0xC0) ? 4 : 2;
    return Cat(Le(address, width), Le(length, width));
  }
  // WRITE request: 0xBB 0x22, the section id, the address field sized by the id, then the data.
  Bytes Write(uint8_t id, uint32_t address, const Bytes& data) const {
    return Cat(Cat({0xBB, 0x22, id}, Le(address, (id == 0x40 || id == 0xC0) ? 4 : 2)), data);
  }
  // CHECK request: 0xBB 0x21, the section id, then the address and length fields.
  Bytes Check(uint8_t id, uint32_t address, uint32_t length) const { return Cat({0xBB, 0x21, id}, Range(id, address, length)); }
  // Low speed keeps the bus at 19200 for the whole run; HighSpeedSwitchesToTheMappedRate leaves it
  // out to see the switch.
  RunResult RunOn(std::vector<std::string> args) {
    args.insert(args.begin(), {"--nad", "0x10", "--low-speed"});
    return Vornix(std::move(args));
  }

  sim::V2Device& device_;
};

INSTANTIATE_TEST_SUITE_P(EveryType, OtpTypeTest, testing::ValuesIn(kTypes), TypeTestName);

// ---- find ---------------------------------------------------------------------------------------

std::string Parameters(bool broadcast) {
  // The broadcast partner's list has no OTPCheckPolling or CallProcProcessTime, orders
  // OTPSkipEmpty second and words OTPNoCheck differently.
  std::string text = "\n    - Device parameters:\n\n";
  if (broadcast) {
    return text +
           "      (Advanced) OTPNoCheck='false' [Disables checks after OTP erasure and programming actions.]\n"
           "      (Advanced) OTPSkipEmpty='true' [Skip sending OTP writes where the data contains only zeros.]\n"
           "      (Advanced) OTPSoakCount='5' [Specifies the expected maximum number of soak-pulses needed for "
           "programming a cell.]\n"
           "      (Advanced) EEPROMNoCheck='false' [Disables checks after EEPROM erasure and programming actions.]\n"
           "      (Advanced) Key='********' [Key]\n";
  }
  return text +
         "      (Advanced) OTPNoCheck='false' [Disables checks after OTP programming actions.]\n"
         "      (Advanced) OTPCheckPolling='false' [Poll for bootloader response after prolonged write actions "
         "(Faster, but less LIN conform).]\n"
         "      (Advanced) OTPSoakCount='5' [Specifies the expected maximum number of soak-pulses needed for "
         "programming a cell.]\n"
         "      (Advanced) OTPSkipEmpty='true' [Skip sending OTP writes where the data contains only zeros.]\n"
         "      (Advanced) EEPROMNoCheck='false' [Disables checks after EEPROM erasure and programming actions.]\n"
         "      (Advanced) Key='********' [Key]\n"
         "      (Advanced) CallProcProcessTime='1000000' [Call Proc Process Time]\n";
}

// The section map; the broadcast partner's sections are not readable and its RAM is checked with
// CCITT_CRC16.
std::string Sections(const TypeRow& type, bool broadcast) {
  // The broadcast partner's sections are listed without their "Readable" lines; the lambda turns
  // each such line into an empty string for it.
  const auto readable = [broadcast](const char* line) { return broadcast ? std::string() : std::string(line); };
  // K map: OTP of 32768 bytes at 0x8000 (8192 pages of 4), EEPROM of 160 bytes at 0x700 (40
  // pages), and RAM of 1280 bytes at 0xb00 (640 pages of 2). Only the K EEPROM lists "Erasable".
  if (!type.w) {
    return "\n    - Section map:\n"
           "\n      #0:  Name: 'OTP', Type: OTP, Size: 32768 bytes, Check: 'CCITT_CRC16'\n"
           "           Mapped in CPU memory at 0x8000\n" +
           readable("           Readable in 8192 pages of 4 bytes\n") +
           "           Writable in 8192 pages of 4 bytes\n"
           "\n      #1:  Name: 'EEPROM', Type: EEPROM, Size: 160 bytes, Check: 'CCITT_CRC16'\n"
           "           Mapped in CPU memory at 0x700\n" +
           readable("           Readable in 40 pages of 4 bytes\n") +
           "           Writable in 40 pages of 4 bytes\n"
           "           Erasable in 40 pages of 4 bytes\n"
           "\n      #2:  Name: 'RAM', Type: RAM, Size: 1280 bytes, Check: '" +
           (broadcast ? "CCITT_CRC16" : "KORVA_SYSROM16_CRC") +
           "'\n"
           "           Mapped in CPU memory at 0xb00\n" +
           readable("           Readable in 640 pages of 2 bytes\n") + "           Writable in 640 pages of 2 bytes\n";
  }
  // W map: OTP at 0, EEPROM of 256 bytes at 0x48000000, and FLAT covering the CPU space as
  // 2147483648 pages of 2 bytes, although its size prints as 4294967295.
  const bool big = type.otp_size == 65536;
  return std::string("\n    - Section map:\n") + "\n      #0:  Name: 'OTP', Type: OTP, Size: " +
         (big ? "65536" : "32768") +
         " bytes, Check: 'CCITT_CRC16'\n"
         "           Mapped in CPU memory at 0x0\n" +
         readable(big ? "           Readable in 16384 pages of 4 bytes\n" : "           Readable in 8192 pages of 4 bytes\n") +
         (big ? "           Writable in 16384 pages of 4 bytes\n" : "           Writable in 8192 pages of 4 bytes\n") +
         "\n      #1:  Name: 'EEPROM', Type: EEPROM, Size: 256 bytes, Check: 'CCITT_CRC16'\n"
         "           Mapped in CPU memory at 0x48000000\n" +
         readable("           Readable in 64 pages of 4 bytes\n") +
         "           Writable in 64 pages of 4 bytes\n"
         "\n      #2:  Name: 'FLAT', Type: CPU, Size: 4294967295 bytes, Check: 'CCITT_CRC16'\n"
         "           Mapped in CPU memory at 0x0\n" +
         readable("           Readable in 2147483648 pages of 2 bytes\n") +
         "           Writable in 2147483648 pages of 2 bytes\n";
}

// The config options find lists for a type, in the order Vornix prints them. Only STATIC_CONFIG
// takes its type name and size from the row.
std::string Options(const TypeRow& type) {
  struct Row {
    const char* name;
    std::string type;
    int size;
    const char* access;
  };
  std::vector<Row> rows;
  if (!type.w) {
    rows = {{"CONFIG", "CONFIG_K46717A/B", 13, "R-"},
            {"NAD", "NAD", 1, "RW"},
            {"ACCESS_FLAGS", "ACCESS_FLAGS_K46717A/B", 6, "RW"},
            {"CONFIG_FLAGS", "TIME_WINDOW_K46717A/B", 1, "RW"},
            {"SNPD_PRESELECTION_THRESHOLD", "SNPD_PRESELECTION_THRESHOLD_K46717A/B", 2, "RW"},
            {"SNPD_SELECTION_THRESHOLD", "SNPD_SELECTION_THRESHOLD_K46717A/B", 2, "RW"},
            {"SERIAL", "SERIAL", 4, "RW"},
            {"LOCK", "BOOL", 1, "RW"},
            {"STATIC_CONFIG", type.static_type, type.static_size, "R-"},
            {"BOOTLOADER_INFO", "BOOTLOADER_INFO_K46717A/B", 30, "R-"},
            {"APP_INFO", "APP_INFO_K46717A/B", 16, "R-"},
            {"CALC_AND_SET_CRC", "CALC_AND_SET_CRC", 1, "-W"},
            {"CALL_PROC", "CALL_PROC", 2, "-W"},
            {"READ_EFFECTIVE_ACCESS_FLAGS", "READ_EFFECTIVE_ACCESS_FLAGS_K46717A/B", 1, "R-"}};
  } else {
    rows = {{"CONFIG", "CONFIG_F04", 25, "R-"},
            {"NAD", "NAD", 1, "RW"},
            {"ACCESS_FLAGS", "ACCESS_FLAGS_F04", 1, "RW"},
            {"TIME_WINDOW", "TIME_WINDOW_F04", 1, "RW"},
            {"EN_SOFT_RESET", "BOOL", 1, "RW"},
            {"SNPD_PRESELECTION_THRESHOLD", "SNPD_PRESELECTION_THRESHOLD_F04", 2, "RW"},
            {"SNPD_SELECTION_THRESHOLD", "SNPD_SELECTION_THRESHOLD_F04", 2, "RW"},
            {"SERIAL", "SERIAL", 4, "RW"},
            {"EXTAB_LOC", "EXCEPTION_TABLE_LOC", 4, "RW"},
            {"KEY", "KEY", 8, "RW"},
            {"LOCK", "BOOL", 1, "RW"},
            {"STATIC_CONFIG", type.static_type, type.static_size, "R-"},
            {"BOOTLOADER_INFO", "BOOTLOADER_INFO_F01", 30, "R-"},
            {"CALL_PROC", "CALL_PROC_FC0", 4, "-W"},
            {"EFFECTIVE_ACCESS_FLAGS", "READ_EFFECTIVE_ACCESS_FLAGS_F04", 1, "R-"}};
  }
  // Numbered by their place in the list (the W ids 13 and 14 are unused, not empty entries).
  std::string text = "\n    - Config options:\n";
  // Indices below 10 get one extra space so the names line up ("#9:  Name" and "#10: Name"), and
  // "byte" is plural for every size but 1.
  for (size_t i = 0; i < rows.size(); ++i) {
    char line[200];
    std::snprintf(line, sizeof(line), "\n      #%zu: %sName: '%s', Type: %s, Size: %d byte%s, Access: %s\n", i,
                  i < 10 ? " " : "", rows[i].name, rows[i].type.c_str(), rows[i].size, rows[i].size == 1 ? "" : "s",
                  rows[i].access);
    text += line;
  }
  return text;
}

// --force-bcast-dev makes find list the broadcast partner at 0x7f for rows that have one, with a
// zero ID and serial and no config options. The substring runs from the action's header to the end
// of "\n\n* Closing ...\n", which is 16 characters.
TEST_P(OtpTypeTest, FindListsTheTypeAndItsBroadcastPartner) {
  std::string expected = std::string("\n\n* Performing action 'find' ...\n\n* Device details:\n") +
                         "\n  > Device NAD: 0x10 (ZOR: Yes)\n"
                         "\n    - ID: " +
                         type().id + ", Serial: 0x00c0ffee\n\n    - Device type: " + type().name + "\n" +
                         Parameters(false) + Sections(type(), false) + Options(type());
  if (type().broadcast) {
    expected += std::string("\n  > Device NAD: 0x7f (ZOR: Yes)\n"
                            "\n    - ID: 0x0000:0x0000:0x00, Serial: 0x00000000\n\n    - Device type: ") +
                type().name + "_BCAST\n" + Parameters(true) + Sections(type(), true);
  }
  expected += "\n\n* Closing ...\n";
  const RunResult result = RunOn({"--force-bcast-dev", "find"});
  const size_t start = result.out.find("\n\n* Performing action 'find'");
  ASSERT_NE(start, std::string::npos) << result.out;
  EXPECT_EQ(result.out.substr(start, result.out.find("\n\n* Closing ...\n") + 16 - start), expected);
  EXPECT_EQ(result.code, 0);
}

// Places no device; each test places its own.
class OtpDevicesTest : public testing::Test, public OtpDevicesBus {};

// Without the .ini entry a K467.17A or W306.15A device is of no known type; a forced type serves it.
TEST_F(OtpDevicesTest, TheTypesWithoutBuiltInEntryNeedTheIniOrAForcedType) {
  Place("W306.15A", kNad);
  // VornixBus::Run skips the ini, so the W306.15A id has no product map entry and find names no
  // type.
  const RunResult unknown = VornixBus::Run({"--enter-method", "V2", "--nad", "0x10", "--low-speed", "find"});
  EXPECT_NE(unknown.out.find("\n    - ID: 0x1b64:0x0306:0x5a, Serial: 0x00c0ffee\n"
                             "\n    - Device type: >UNKNOWN< (This device can't be used with this tool!)\n"),
            std::string::npos)
      << unknown.out;
  const RunResult forced = VornixBus::Run(
      {"--enter-method", "V2", "--nad", "0x10", "--low-speed", "--force-dev-type", "W306.15A", "find"});
  EXPECT_NE(forced.out.find("\n  > WARNING: The Device Type \"W306.15A\" is forced. \n"), std::string::npos)
      << forced.out;
  EXPECT_NE(forced.out.find("\n    - Device type: W306.15A\n"), std::string::npos) << forced.out;
  EXPECT_EQ(forced.code, 0);
}

}  // namespace

namespace {

// The requests of `expected`'s length starting one before the first request equal to
// expected[1] (so the SET KEY in front of an action's first memory request is part of it).
std::vector<Sent> Excerpt(const std::vector<Sent>& sents, const std::vector<Sent>& expected) {
  // The request before the first one equal to expected[1] is included, so the SET KEY in front of
  // it is checked as well. The excerpt is cut to expected's length or to the end of the run. A
  // missing match, or one at the very first request, gives an empty vector, which fails the
  // comparison.
  if (expected.size() < 2) return sents;
  auto it = std::find(sents.begin(), sents.end(), expected[1]);
  if (it == sents.end() || it == sents.begin()) return {};
  --it;
  const auto end = sents.end() - it < static_cast<std::ptrdiff_t>(expected.size()) ? sents.end() : it + static_cast<std::ptrdiff_t>(expected.size());
  return {it, end};
}

// ---- OTP ----------------------------------------------------------------------------------------

// prog of 768 bytes from write page 2: a sparse chunk at the minimum wait, a zero chunk not sent, a
// dense chunk waited for by its one bits; one check over the whole range. verify and read then see
// the file's bytes; a second prog that would clear bits fails at the check.
TEST_P(OtpTypeTest, OtpProgVerifyReadAndASecondProgThatWouldClearBits) {
  // Pages are 4 bytes, so start page 2 is byte 8 and 192 pages are 768 bytes, pages 2...193. The
  // chunks are 256 bytes each: the sparse one, a zero one (not sent, since OTPSkipEmpty is true)
  // and a dense one of 0xA5.
  Bytes sparse(256, 0x00);
  sparse[0] = 0x81;
  sparse[100] = 0x10;
  sparse[255] = 0xFF;
  const Bytes dense(256, 0xA5);
  const Bytes data = Cat(Cat(sparse, Bytes(256, 0x00)), dense);
  const std::string file = TestFile("otp.hex", HexFile(OtpBase() + 8, data));
  const RunResult prog = RunOn({"otp_prog", "--start-page", "2", "--page-count", "192", file});
  EXPECT_EQ(ActionText(prog), "\n  > Loading HEX file '" + file + "' ... \n" +
                                  "\n  > Memory image constructed successfully.\n" + CheckLine(data) +
                                  "\n\n\n  > Pages 2...193 in memory section 'OTP' successfully programmed.\n");
  EXPECT_EQ(prog.code, 0);
  const uint8_t id = OtpId();
  // Two writes of one chunk each, the zero chunk skipped, then one SET KEY and a single check over
  // all 768 bytes.
  const std::vector<Sent> expected = {{kNad, SetKey()},
                                      {kNad, Write(id, 8, sparse)},
                                      {kNad, Write(id, 8 + 512, dense)},
                                      {kNad, SetKey()},
                                      {kNad, Check(id, 8, 768)}};
  EXPECT_EQ(Excerpt(Sents(), expected), expected);
  EXPECT_EQ(Ones(sparse), 11);
  EXPECT_TRUE(IsOneWait(WaitAfter(Write(id, 8, sparse)), 10000)) << "11 x 6 x 120 us is raised to the minimum";
  // 0xA5 has four one bits, so the dense chunk has 1024. The default soak count of 5 gives 6
  // pulses of 120 us per one bit: 737280 us.
  EXPECT_TRUE(IsOneWait(WaitAfter(Write(id, 8 + 512, dense)), 1024 * 6 * 120));
  // The check waits the same 10000 us minimum as the sparse write.
  EXPECT_TRUE(IsOneWait(WaitAfter(Check(id, 8, 768)), 10000));
  EXPECT_EQ(device_.PeekMemory(id, 8, data.size()), data);
  // V2Requests counts the requests of one sub-function in the last run; 0x23 is the erase.
  EXPECT_EQ(V2Requests(0x23), 0) << "OTP is never erased";

  const RunResult verify = RunOn({"otp_verify", "--start-page", "2", "--page-count", "192", file});
  char comparing[80];
  // The address prints with at least four hex digits: 0x0008 on W and 0x8008 on K.
  std::snprintf(comparing, sizeof(comparing), "\n  > Comparing 768 bytes starting at 0x%04x ... OK\n", OtpBase() + 8);
  EXPECT_NE(verify.out.find(comparing), std::string::npos) << verify.out;
  EXPECT_EQ(verify.code, 0);

  const std::string bin = TestFile("otp.bin", "");
  const RunResult read = RunOn({"otp_read", "--start-page", "2", "--page-count", "192", bin});
  EXPECT_EQ(read.code, 0) << read.out;
  EXPECT_EQ(ReadFile(bin), std::string(data.begin(), data.end()));
  // The read covers the whole range in 256-byte chunks, the zero chunk included, since skipping
  // applies to writes only.
  const std::vector<Sent> reads = {{kNad, SetKey()},
                                   {kNad, Cat({0xBB, 0x20, id}, Range(id, 8, 256))},
                                   {kNad, Cat({0xBB, 0x20, id}, Range(id, 8 + 256, 256))},
                                   {kNad, Cat({0xBB, 0x20, id}, Range(id, 8 + 512, 256))}};
  EXPECT_EQ(Excerpt(Sents(), reads), reads);

  // The first 512 bytes are zero and are skipped. The 0x5A chunk lands on the cells holding 0xA5,
  // which can only gain bits, so they become 0xFF and the check over the range fails the action
  // with status 4 and exit code -9.
  const Bytes other = Cat(Bytes(512, 0x00), Bytes(256, 0x5A));
  const RunResult second =
      RunOn({"otp_prog", "--start-page", "2", "--page-count", "192", TestFile("other.hex", HexFile(OtpBase() + 8, other))});
  EXPECT_TRUE(ActionText(second).ends_with("\nERROR ZORIF#2: 'Writing OTP content has failed.'\n"
                                           "\nERROR: Error occured while performing memory section programming. "
                                           "Status 4.\n"))
      << second.out;
  EXPECT_EQ(second.code, -9);
  EXPECT_EQ(device_.PeekMemory(id, 8 + 512, 256), Bytes(256, 0xFF)) << "the cells took the new bits only";
}

// ---- EEPROM, RAM and FLAT ----------------------------------------------------------------------

TEST_P(OtpTypeTest, EepromProgEraseAndRead) {
  // Pattern bytes over the whole EEPROM. K erases every page before writing and W does not, so the
  // page ranges printed are 0...39 on K and 0...63 on W.
  const Bytes data = Pattern(EepromSize(), 3);
  const std::string file = TestFile("eeprom.hex", HexFile(EepromBase(), data));
  const RunResult prog = RunOn({"eeprom_prog", file});
  const std::string pages = type().w ? "0...63" : "0...39";
  EXPECT_EQ(ActionText(prog), "\n  > Loading HEX file '" + file + "' ... \n" +
                                  "\n  > Memory image constructed successfully.\n" + CheckLine(data) +
                                  (type().w ? "" : "\n\n\n  > Pages 0...39 in memory section 'EEPROM' successfully erased.\n") +
                                  "\n\n\n  > Pages " + pages + " in memory section 'EEPROM' successfully programmed.\n");
  EXPECT_EQ(prog.code, 0);
  // The simulator addresses the EEPROM by section id 0x01 at offset 0, whatever CPU address the
  // file used.
  EXPECT_EQ(device_.PeekMemory(0x01, 0, data.size()), data);
  const std::vector<Sent> write = {
      {kNad, SetKey()}, {kNad, Write(0x01, 0, data)}, {kNad, SetKey()}, {kNad, Check(0x01, 0, EepromSize())}};
  EXPECT_EQ(Excerpt(Sents(), write), write);
  EXPECT_TRUE(IsOneWait(WaitAfter(Write(0x01, 0, data)), 800000));
  // One erase request per 4-byte page on K: 160 / 4 = 40.
  EXPECT_EQ(V2Requests(0x23), type().w ? 0 : 40);

  if (type().w) {
    // The W EEPROM is not erasable, so the action ends with -8 before any erase request.
    const RunResult erase = RunOn({"eeprom_erase"});
    EXPECT_EQ(ActionText(erase), "ERROR: Device's memory section 'EEPROM' is not erasable.\n");
    EXPECT_EQ(erase.code, -8);
    EXPECT_EQ(V2Requests(0x23), 0);
  } else {
    // Page 3 is byte 12 (0x0C) and page 4 is byte 16 (0x10). Each page gets its own SET KEY and
    // erase, then a SET KEY and a 4-byte check, and the erase waits 20000 us.
    const RunResult erase = RunOn({"eeprom_erase", "--start-page", "3", "--page-count", "2"});
    EXPECT_EQ(ActionText(erase), "\n\n\n  > Pages 3...4 in memory section 'EEPROM' successfully erased.\n");
    EXPECT_EQ(erase.code, 0);
    const Bytes four(4, 0x00);
    const std::vector<Sent> expected = {{kNad, SetKey()}, {kNad, {0xBB, 0x23, 0x01, 0x0C, 0x00, 0x04, 0x00}},
                                        {kNad, SetKey()}, {kNad, Check(0x01, 12, 4)},
                                        {kNad, SetKey()}, {kNad, {0xBB, 0x23, 0x01, 0x10, 0x00, 0x04, 0x00}},
                                        {kNad, SetKey()}, {kNad, Check(0x01, 16, 4)}};
    EXPECT_EQ(Excerpt(Sents(), expected), expected);
    EXPECT_TRUE(IsOneWait(WaitAfter({0xBB, 0x23, 0x01, 0x0C, 0x00, 0x04, 0x00}), 20000));
  }
  Bytes expected = data;
  // On K the two erased pages, bytes 12 to 19, now read as zero.
  if (!type().w) std::fill(expected.begin() + 12, expected.begin() + 20, 0x00);
  const std::string bin = TestFile("eeprom.bin", "");
  const RunResult read = RunOn({"eeprom_read", bin});
  EXPECT_EQ(read.code, 0) << read.out;
  EXPECT_EQ(ReadFile(bin), std::string(expected.begin(), expected.end()));
  EXPECT_EQ(device_.PeekMemory(0x01, 0, expected.size()), expected);
}

TEST_P(OtpTypeTest, RamOrFlatProgAndRead) {
  const Bytes data = Pattern(16, 0x21);
  const std::string bin = TestFile("back.bin", "");
  if (!type().w) {
    // RAM pages are 2 bytes, so the file at 0x0B00 + 4 starts at page 2, and 8 pages are the 16
    // bytes, pages 2...9.
    const std::string file = TestFile("ram.hex", HexFile(0x0B00 + 4, data));
    const RunResult prog = RunOn({"ram_prog", "--start-page", "2", "--page-count", "8", file});
    // RAM is checked with KORVA_SYSROM16_CRC per its section map, so the check line is computed
    // here rather than with CheckLine's CCITT_CRC16.
    EXPECT_EQ(ActionText(prog), "\n  > Loading HEX file '" + file + "' ... \n" +
                                    "\n  > Memory image constructed successfully.\n" +
                                    "\n  > Data block check " +
                                    [&data] {
                                      CIntegrityCheck* check = CreateIntegrityCheck(kIntegrityCheckKorvaSysROM16);
                                      check->Reset();
                                      check->Update(data.data(), 16);
                                      check->Finish();
                                      std::string text = CheckValueToString(*check);
                                      DeleteIntegrityCheck(check);
                                      return text;
                                    }() +
                                    ".\n\n\n\n  > Pages 2...9 in memory section 'RAM' successfully programmed.\n");
    EXPECT_EQ(prog.code, 0);
    // A single write to id 0x80 at offset 4, waited for 100000 us, with no check after it.
    const std::vector<Sent> expected = {{kNad, SetKey()}, {kNad, Write(0x80, 4, data)}};
    EXPECT_EQ(Excerpt(Sents(), expected), expected);
    EXPECT_TRUE(IsOneWait(WaitAfter(Write(0x80, 4, data)), 100000));
    EXPECT_EQ(V2Requests(0x21), 0) << "RAM is not checked";
    EXPECT_EQ(device_.PeekMemory(0x80, 4, 16), data);
    const RunResult read = RunOn({"ram_read", "--start-page", "2", "--page-count", "8", bin});
    EXPECT_EQ(read.code, 0) << read.out;
    EXPECT_EQ(ReadFile(bin), std::string(data.begin(), data.end()));
    return;
  }
  // FLAT is the CPU space: pages from 0x24000000 are the EEPROM at 0x48000000.
  const std::string file = TestFile("flat.hex", HexFile(0x48000000, data));
  // FLAT pages are 2 bytes: page 0x24000000 times 2 is CPU address 0x48000000, and 0x24000000
  // prints in decimal as 603979776. The write carries the full CPU address with id 0xC0.
  const RunResult prog = RunOn({"flat_prog", "--start-page", "0x24000000", "--page-count", "8", file});
  EXPECT_EQ(ActionText(prog), "\n  > Loading HEX file '" + file + "' ... \n" +
                                  "\n  > Memory image constructed successfully.\n" + CheckLine(data) +
                                  "\n\n\n  > Pages 603979776...603979783 in memory section 'FLAT' successfully "
                                  "programmed.\n");
  EXPECT_EQ(prog.code, 0);
  const std::vector<Sent> expected = {{kNad, SetKey()}, {kNad, Write(0xC0, 0x48000000, data)}};
  EXPECT_EQ(Excerpt(Sents(), expected), expected);
  EXPECT_TRUE(IsOneWait(WaitAfter(Write(0xC0, 0x48000000, data)), 100000));
  EXPECT_EQ(V2Requests(0x21), 0) << "FLAT is not checked";
  // The same bytes show at EEPROM offset 0 and through FLAT at 0x48000000.
  EXPECT_EQ(device_.PeekMemory(0x01, 0, 16), data);
  EXPECT_EQ(device_.PeekMemory(0xC0, 0x48000000, 16), data);

  // The whole view is 2^32 bytes: refused before any request.
  const RunResult whole = RunOn({"flat_read", bin});
  // Without --page-count all 2147483648 two-byte pages are selected, which is 4294967296 bytes,
  // over the 16777216-byte limit. The action ends with -10 before sending anything.
  EXPECT_EQ(ActionText(whole), "ERROR: The selected pages hold 4294967296 bytes, more than the 16777216 bytes one memory "
                               "action can hold. Use --page-count to select fewer pages.\n");
  EXPECT_EQ(whole.code, -10);
  EXPECT_EQ(V2Requests(0x02) + V2Requests(0x20), 1) << "the close's SET KEY only";

  // With the W OTP mapped at CPU address 0, FLAT pages 8 and 9 are CPU bytes 16 to 19, the OTP
  // bytes poked at 0x10.
  ASSERT_TRUE(device_.PokeMemory(OtpId(), 0x10, {0xC0, 0xFF, 0xEE, 0x00}));
  const RunResult read = RunOn({"flat_read", "--start-page", "8", "--page-count", "2", bin});
  EXPECT_EQ(read.code, 0) << read.out;
  EXPECT_EQ(ReadFile(bin), std::string("\xC0\xFF\xEE\x00", 4)) << "the OTP at CPU address 0";
}

}  // namespace

namespace {

// ---- Broadcast ----------------------------------------------------------------------------------

// Three K467.17B devices on both sides of 0x7F and the broadcast device between them.
class OtpBroadcastTest : public OtpDevicesTest {
 protected:
  // The devices sit at the NADs in kNodes, and nodes_ keeps them in that order.
  OtpBroadcastTest() {
    for (uint8_t nad : kNodes) nodes_.push_back(&Place("K467.17B", nad));
  }
  // --find-all over 0x7E..0x81 registers the three nodes and the broadcast device at 0x7F.
  // --low-speed is added unless the action asks for --high-speed.
  RunResult OnBroadcast(std::vector<std::string> action) {
    std::vector<std::string> args = {"--find-all", "--nad-range", "0x7E,0x81"};
    if (std::find(action.begin(), action.end(), "--high-speed") == action.end()) args.push_back("--low-speed");
    args.insert(args.end(), action.begin(), action.end());
    return Vornix(args);
  }
  // The time from the end of the request's last frame to the start of the next frame.
  uint64_t GapAfter(const Bytes& pdu) const {
    // `seen` is set only by the request frame that completes `pdu`, and the next frame of any kind
    // ends the loop. The function returns 0 when the PDU is never seen or its frame is the last
    // one.
    sim::TpReceiver receiver;
    bool seen = false;
    uint64_t end = 0;
    for (const sim::BusFrame& frame : bus_.Frames()) {
      if (seen) return frame.start_us - end;
      if (frame.pid != sim::ProtectedId(kLINMasterRequestId) || frame.bytes.size() < 10) continue;
      const std::span<const uint8_t> data(frame.bytes.data() + 2, kLINFrameSize);
      seen = receiver.Take(data) == sim::TpReceiver::Result::kComplete && receiver.Payload() == pdu;
      end = frame.start_us + sim::BitTimeUs(frame.bit_rate, 14 + 10 * frame.bytes.size());
    }
    return 0;
  }
  // Each node gets a SET KEY and the same check, in kNodes order.
  static std::vector<Sent> Verification(const Bytes& check) {
    std::vector<Sent> sent;
    for (uint8_t nad : kNodes) {
      sent.push_back({nad, SetKey()});
      sent.push_back({nad, check});
    }
    return sent;
  }
  // The nodes exit in order with answered requests; the broadcast device gets the no-response SET
  // KEY and exit (0xF0) last.
  static std::vector<Sent> Close() {
    std::vector<Sent> sent;
    for (uint8_t nad : kNodes) {
      sent.push_back({nad, SetKey()});
      sent.push_back({nad, {0xBB, 0x70, 0x02, 0x64, 0x00}});
    }
    sent.push_back({0x7F, SetKey(true)});
    sent.push_back({0x7F, {0xBB, 0xF0, 0x02, 0x64, 0x00}});
    return sent;
  }

  static constexpr uint8_t kNodes[] = {0x7E, 0x80, 0x81};
  std::vector<sim::V2Device*> nodes_;
};

// One request series to 0x7F without answers, then each node but 0x7F checked in NAD order; the
// close exits the nodes one by one and the broadcast device last, so every exit is answered.
TEST_F(OtpBroadcastTest, OneSeriesTo7FThenEachNodeIsCheckedInOrder) {
  // 128 pages of 4 are 512 bytes: one 0x11 chunk followed by one zero chunk, which is skipped. The
  // write goes once as 0xA2 with a 2-byte address 0. Each node's check then covers 0x200 bytes,
  // the 0x00, 0x02 of its length field.
  const Bytes chunk(256, 0x11);
  const Bytes data = Cat(chunk, Bytes(256, 0x00));
  const std::string file = TestFile("otp.hex", HexFile(0x8000, data));
  const RunResult prog = OnBroadcast({"otp_prog", "--nad", "0x7F", "--page-count", "128", file});
  EXPECT_NE(prog.out.find("\n    - Device type: K467.17B_BCAST\n"), std::string::npos) << prog.out;
  EXPECT_EQ(ActionText(prog, 0x7F), "\n  > Loading HEX file '" + file + "' ... \n" +
                                        "\n  > Memory image constructed successfully.\n" + CheckLine(data) +
                                        "\n\n\n  > Pages 0...127 in memory section 'OTP' successfully programmed.\n");
  EXPECT_TRUE(prog.out.ends_with("\n  > Closed.\n\n* Done.\n")) << prog.out;
  EXPECT_EQ(prog.code, 0);
  const Bytes write = Cat({0xBB, 0xA2, 0x00, 0x00, 0x00}, chunk);
  std::vector<Sent> expected = {{0x7F, SetKey(true)}, {0x7F, write}};
  for (const Sent& s : Verification({0xBB, 0x21, 0x00, 0x00, 0x00, 0x00, 0x02})) expected.push_back(s);
  for (const Sent& s : Close()) expected.push_back(s);
  EXPECT_EQ(SentFrom(SetKey(true)), expected);
  // Both no-response requests are followed by one wait and the next request's lead-in: the write's
  // wait is 512 one bits x 6 x 120 us where the key's is 30 ms.
  // Waits run in whole milliseconds.
  EXPECT_NEAR(static_cast<double>(GapAfter(write)) - static_cast<double>(GapAfter(SetKey(true))),
              512.0 * 6 * 120 - 30000, 1000);
  // Every node took the single write sent to 0x7F.
  for (sim::V2Device* node : nodes_) EXPECT_EQ(node->PeekMemory(0x00, 0, 512), data);

  // A page erase of the EEPROM: the erase to 0x7F, then that page checked on every node.
  const RunResult erase = OnBroadcast({"eeprom_erase", "--nad", "0x7F", "--start-page", "1", "--page-count", "1"});
  // Erase page 1 is EEPROM byte 4, so the erase and each check carry address 0x04 and length 4.
  EXPECT_EQ(ActionText(erase, 0x7F), "\n\n\n  > Page 1 in memory section 'EEPROM' successfully erased.\n");
  EXPECT_EQ(erase.code, 0);
  expected = {{0x7F, SetKey(true)}, {0x7F, {0xBB, 0xA3, 0x01, 0x04, 0x00, 0x04, 0x00}}};
  for (const Sent& s : Verification({0xBB, 0x21, 0x01, 0x04, 0x00, 0x04, 0x00})) expected.push_back(s);
  for (const Sent& s : Close()) expected.push_back(s);
  EXPECT_EQ(SentFrom(SetKey(true)), expected);
}

// The node at 0x80 misses the chunk's write: its check fails the action, and 0x81, written all the
// same, is not asked.
TEST_F(OtpBroadcastTest, ANodeThatMissedAChunkFailsTheActionAndLaterNodesAreNotAsked) {
  // Node 0x80 ignores the next 0xA2 write. Start page 128 is offset 0x200, CPU address 0x8200 on
  // K, and 64 pages are 256 bytes, so the check asks for address 0x0200 with length 0x0100.
  const Bytes data(256, 0x44);
  nodes_[1]->InjectMissBroadcastRequest(0xA2);
  const RunResult prog = OnBroadcast({"otp_prog", "--nad", "0x7F", "--start-page", "128", "--page-count", "64",
                                      TestFile("otp.hex", HexFile(0x8200, data))});
  EXPECT_TRUE(ActionText(prog, 0x7F)
                  .ends_with("\nERROR ZORIF#2: 'Writing OTP content has failed.'\n"
                             "\nERROR: Error occured while performing memory section programming. Status 4.\n"))
      << prog.out;
  EXPECT_EQ(prog.code, -9);
  const Bytes check = {0xBB, 0x21, 0x00, 0x00, 0x02, 0x00, 0x01};
  const std::vector<Sent> sent = SentFrom(SetKey(true));
  ASSERT_GE(sent.size(), 6u);
  // Requests 2 to 5 follow the no-response SET KEY and the write: 0x7E is checked and passes, then
  // 0x80 is checked and fails, so 0x81 gets no check at all.
  EXPECT_EQ(std::vector<Sent>(sent.begin() + 2, sent.begin() + 6),
            (std::vector<Sent>{{0x7E, SetKey()}, {0x7E, check}, {0x80, SetKey()}, {0x80, check}}));
  EXPECT_EQ(V2Requests(0x21, 0x81), 0);
  EXPECT_EQ(nodes_[0]->PeekMemory(0x00, 0x200, 256), data);
  EXPECT_EQ(nodes_[1]->PeekMemory(0x00, 0x200, 256), Bytes(256, 0x00));
  EXPECT_EQ(nodes_[2]->PeekMemory(0x00, 0x200, 256), data);
}

// A forced broadcast type registers the broadcast device alone: its writes verify no node.
TEST_F(OtpDevicesTest, AForcedBroadcastTypeVerifiesNoNode) {
  // Only the device at 0x10 is on the bus, and with the type forced it still takes the EEPROM
  // write sent to 0x7F. With no node registered, no check request follows.
  sim::V2Device& device = Place("K474.93A", kNad);
  const Bytes data = Pattern(16, 5);
  const RunResult result = Vornix({"--nad", "0x10", "--low-speed", "--force-dev-type", "K474.93A_BCAST",
                                   "eeprom_prog", "--nad", "0x7F", "--page-count", "4",
                                   TestFile("e.hex", HexFile(0x48000000, data))});
  // The expected text is the check line with the loading lines put in front by insert(0, ...).
  EXPECT_EQ(ActionText(result, 0x7F), CheckLine(data).insert(0, "\n  > Loading HEX file '" +
                                                                     TestFile("e.hex", HexFile(0x48000000, data)) +
                                                                     "' ... \n\n  > Memory image constructed "
                                                                     "successfully.\n") +
                                          "\n\n\n  > Pages 0...3 in memory section 'EEPROM' successfully "
                                          "programmed.\n");
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(V2Requests(0x21), 0);
  EXPECT_EQ(device.PeekMemory(0x01, 0, 16), data);
}

// ---- Bus speed ----------------------------------------------------------------------------------

// The switch to 57600: SET KEY and SET CURRENT SPEED with 57692, answered at 19200; everything
// after it runs at 57692, the close included.
TEST_P(OtpTypeTest, HighSpeedSwitchesToTheMappedRate) {
  // Without --low-speed the run switches to high speed after entering.
  const RunResult result = Vornix({"--nad", "0x10", "nop"});
  EXPECT_NE(result.out.find("\n* Switching to HS mode (57600 bps).\n"), std::string::npos) << result.out;
  EXPECT_EQ(result.code, 0);
  // SET CURRENT SPEED carries 0x00E15C little-endian after the 0x00, which is 57692.
  const Bytes speed = {0xBB, 0x03, 0x00, 0x5C, 0xE1, 0x00};
  const std::vector<Sent> expected = {{kNad, SetKey()}, {kNad, speed}, {kNad, SetKey()}, {kNad, {0xBB, 0x70, 0x02, 0x64, 0x00}}};
  EXPECT_EQ(Excerpt(Sents(), expected), expected);
  const std::vector<sim::BusFrame> frames = bus_.Frames();
  size_t request = frames.size();
  // Finds the last frame whose data holds the NAD at byte 2 and 0xBB 0x03 at bytes 4 and 5. That
  // request and the response header after it still run at 19200; every later frame runs at 57692.
  for (size_t i = 0; i < frames.size(); ++i) {
    const Bytes& b = frames[i].bytes;
    if (b.size() >= 10 && b[2] == kNad && b[4] == 0xBB && b[5] == 0x03) request = i;
  }
  ASSERT_LT(request + 1, frames.size());
  EXPECT_EQ(frames[request].bit_rate, 19200u);
  EXPECT_EQ(frames[request + 1].bit_rate, 19200u) << "answered at the old rate";
  for (size_t i = request + 2; i < frames.size(); ++i) EXPECT_EQ(frames[i].bit_rate, 57692u) << "frame " << i;
  EXPECT_EQ(frames.back().bit_rate, 57692u) << "the bus ends at the mapped rate";
}

}  // namespace


namespace {

// ---- Bad input ----------------------------------------------------------------------------------

// A "Key" that is not eight numbers fails every memory action before any request of the action
// (not even SET KEY), with the action's own exit code; the close then fails on the same key.
TEST_P(OtpTypeTest, AKeyThatIsNotEightNumbersFailsEveryActionWithoutTraffic) {
  // Known EEPROM bytes are poked first so the last check can show that no action touched them.
  const Bytes before = Pattern(16, 9);
  ASSERT_TRUE(device_.PokeMemory(0x01, 0, before));
  const std::string eeprom = TestFile("e.hex", HexFile(EepromBase(), Pattern(16, 1)));
  const std::string otp = TestFile("o.hex", HexFile(OtpBase(), Pattern(16, 1)));
  const std::string out = TestFile("out.bin", "");
  // The third memory read is from RAM on K and from FLAT on W.
  const std::string third = type().w ? "flat_read" : "ram_read";
  const struct {
    std::vector<std::string> action;
    const char* failed;  // the interface's report
    int code;
  } actions[] = {
      {{"otp_prog", "--page-count", "4", otp}, "Writing OTP", -9},
      {{"otp_verify", "--page-count", "4", otp}, "Reading OTP", -10},
      {{"eeprom_prog", "--no-erase", "--page-count", "4", eeprom}, "Writing EEPROM", -9},
      {{"eeprom_read", "--page-count", "4", out}, "Reading EEPROM", -10},
      {{third, "--page-count", "2", out}, type().w ? "Reading FLAT" : "Reading RAM", -10},
  };
  // Keys with seven or nine numbers, an empty field, a non-number, one ending in "08", and the
  // empty string. The close reports a different error only for the empty one.
  for (const char* key : {"1-2-3-4-5-6-7", "1-2-3-4-5-6-7-8-9", "1-2--4-5-6-7-8", "1-2-x-4-5-6-7-8", "1-2-3-4-5-6-7-08", ""}) {
    for (const auto& c : actions) {
      std::vector<std::string> args = {"--nad-param", std::string("0x10:Key=") + key};
      args.insert(args.end(), c.action.begin(), c.action.end());
      const RunResult result = RunOn(args);
      SCOPED_TRACE(testing::Message() << key << " " << c.action[0]);
      EXPECT_NE(ActionText(result).find(std::string("ERROR ZORIF#2: '") + c.failed + " content has failed.'\n"),
                std::string::npos)
          << result.out;
      EXPECT_EQ(result.code, c.code);
      // None of SET KEY, read, check or write went out for the action.
      EXPECT_EQ(V2Requests(0x02) + V2Requests(0x20) + V2Requests(0x21) + V2Requests(0x22), 0);
      EXPECT_NE(result.out.find(*key == '\0' ? "\n\n* Closing ...\n\nERROR ZORIF#2: 'Device does not exposes key parameter.\n'\n"
                                              : "\n\n* Closing ...\n\nERROR ZORIF#2: 'Parsing of key failed.\n'\n"),
                std::string::npos);
    }
  }
  // Only the K EEPROM is erasable; its erase fails with -8 and sends neither SET KEY nor erase.
  if (!type().w) {
    const RunResult erase = RunOn({"--nad-param", "0x10:Key=1-2-3-4-5-6-7", "eeprom_erase", "--page-count", "1"});
    EXPECT_NE(ActionText(erase).find("ERROR ZORIF#2: 'Erasing EEPROM content has failed.'\n"), std::string::npos)
        << erase.out;
    EXPECT_EQ(erase.code, -8);
    EXPECT_EQ(V2Requests(0x02) + V2Requests(0x23), 0);
  }
  EXPECT_EQ(device_.PeekMemory(0x01, 0, 16), before);
}

// The soak count is 0 to 15 and the procedure time 0 to 2^31-1 when assigned; an accepted soak
// count of 15 stretches an OTP chunk's wait to 16 pulses per one bit.
TEST_F(OtpDevicesTest, ParameterRangesAreKeptWhenAssigned) {
  // Values out of range are refused whether set by type (--device-param) or by NAD (--nad-param),
  // each with its own pair of error lines, and the run ends with -1.
  sim::V2Device& device = Place("K467.17B", kNad);
  const struct {
    const char* option;
    const char* assignment;
    const char* name;
    const char* value;
  } refused[] = {
      {"--device-param", "K467.17B:OTPSoakCount=16", "OTPSoakCount", "16"},
      {"--device-param", "K467.17B:OTPSoakCount=-1", "OTPSoakCount", "-1"},
      {"--nad-param", "0x10:CallProcProcessTime=2147483648", "CallProcProcessTime", "2147483648"},
      {"--nad-param", "0x10:CallProcProcessTime=-1", "CallProcProcessTime", "-1"},
  };
  for (const auto& c : refused) {
    const RunResult result = Vornix({"--nad", "0x10", "--low-speed", c.option, c.assignment, "nop"});
    const bool by_type = std::string(c.option) == "--device-param";
    EXPECT_TRUE(result.out.ends_with(std::string("ERROR DPAR#4: 'Can't set parameter '") + c.name + "' to value '" +
                                     c.value + "'.'\n" +
                                     (by_type ? "ERROR: Device of type 'K467.17B' did not accept parameter string.\n"
                                                "ERROR: Updating device type based parameters failed.\n"
                                              : "ERROR: Device at NAD 0x10 did not accept parameter string.\n"
                                                "ERROR: Updating NAD based device parameters failed.\n")))
        << result.out;
    EXPECT_EQ(result.code, -1) << c.assignment;
  }
  // The limits themselves are accepted: soak count 0 and procedure times 0 and 2147483647.
  for (const char* assignment : {"0x10:OTPSoakCount=0", "0x10:CallProcProcessTime=0", "0x10:CallProcProcessTime=2147483647"}) {
    EXPECT_EQ(Vornix({"--nad", "0x10", "--low-speed", "--nad-param", assignment, "nop"}).code, 0) << assignment;
  }
  // 256 bytes of 0xFF are 2048 one bits. A soak count of 15 gives 16 pulses of 120 us each, so the
  // wait is 3932160 us; OTPNoCheck leaves out the check.
  const Bytes ones(256, 0xFF);
  const RunResult soak = Vornix({"--nad", "0x10", "--low-speed", "--device-param", "K467.17B:OTPSoakCount=15,OTPNoCheck=true",
                                 "otp_prog", "--page-count", "64", TestFile("o.hex", HexFile(0x8000, ones))});
  EXPECT_EQ(soak.code, 0) << soak.out;
  EXPECT_TRUE(IsOneWait(WaitAfter(Cat({0xBB, 0x22, 0x00, 0x00, 0x00}, ones)), 2048 * 16 * 120));
  EXPECT_EQ(V2Requests(0x21), 0) << "OTPNoCheck";
  EXPECT_EQ(device.PeekMemory(0x00, 0, 256), ones);
}

// ---- Faults -------------------------------------------------------------------------------------

// A negative response, a wrong response id or silence at any request of an action ends it with
// the backend's (or the transport's) text, the interface's report and the action's exit code.
TEST_F(OtpDevicesTest, EveryFaultEndsTheActionWithItsTextAndCode) {
  // Each case is run twice, once with a negative response (NRC 0x31) and once with an answer of
  // the wrong RSID, both injected at the given sub-function. Each must end with the backend's
  // text, the interface's report and the executor's status line.
  sim::V2Device& device = Place("W306.15B", kNad);
  const std::string otp = TestFile("o.hex", HexFile(0, Pattern(16, 1)));
  const std::string eeprom = TestFile("e.hex", HexFile(0x48000000, Pattern(16, 1)));
  const std::string out = TestFile("out.bin", "");
  const struct {
    std::vector<std::string> action;
    uint8_t sub_function;
    const char* while_doing;  // the backend's words for the request
    const char* report;
    const char* executor;
    int code;
  } cases[] = {
      {{"otp_prog", "--page-count", "4", otp}, 0x02, "trying to set key.", "Writing OTP content has failed.",
       "memory section programming", -9},
      {{"otp_prog", "--page-count", "4", otp}, 0x22, "writing memory.", "Writing OTP content has failed.",
       "memory section programming", -9},
      {{"otp_prog", "--page-count", "4", otp}, 0x21, "checking memory.", "Writing OTP content has failed.",
       "memory section programming", -9},
      {{"eeprom_prog", "--page-count", "4", eeprom}, 0x22, "writing memory.", "Writing EEPROM content has failed.",
       "memory section programming", -9},
      {{"flat_read", "--page-count", "2", out}, 0x20, "reading data from device.", "Reading FLAT content has failed.",
       "memory section read", -10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.action[0] << " 0x" << std::hex << int{c.sub_function});
    std::vector<std::string> args = {"--nad", "0x10", "--low-speed"};
    args.insert(args.end(), c.action.begin(), c.action.end());
    const std::string tail = std::string("ERROR ZORIF#2: '") + c.report + "'\n\nERROR: Error occured while performing " +
                             c.executor + ". Status 4.\n";

    device.InjectNegativeResponse(0x31, c.sub_function);
    RunResult result = Vornix(args);
    EXPECT_TRUE(ActionText(result).ends_with(std::string("\nERROR ZORBEV2#2: '") + ZORV2NegativeResponseText(0x31) +
                                             "'\n" + tail))
        << result.out;
    EXPECT_EQ(result.code, c.code);

    // The answer {0xFC, 0x01} makes the backend report RSID 0xfc where it expects 0xfb, named by
    // what it was doing.
    device.InjectAnswer(c.sub_function, {0xFC, 0x01});
    result = Vornix(args);
    char rsid[160];
    std::snprintf(rsid, sizeof(rsid), "\nERROR ZORBEV2#2: 'Receives different RSID as expected (0x%04x != 0x%04x) while %s'\n",
                  0xFC, 0xFB, c.while_doing);
    EXPECT_TRUE(ActionText(result).ends_with(rsid + tail)) << result.out;
    EXPECT_EQ(result.code, c.code);
  }
  // Silence: the transport's text; the close cannot reach the device either.
  device.SetSilent(true);
  // The device answers nothing, so the transport's own error comes before the interface's report,
  // and the exit code stays -9.
  const RunResult silent = Vornix({"--nad", "0x10", "--low-speed", "--force-dev-type", "W306.15B", "otp_prog",
                                   "--page-count", "4", otp});
  EXPECT_TRUE(ActionText(silent).ends_with("\nERROR LINTR#2: 'Received no answer data.'\n"
                                           "ERROR ZORIF#2: 'Writing OTP content has failed.'\n"
                                           "\nERROR: Error occured while performing memory section programming. "
                                           "Status 4.\n"))
      << silent.out;
  EXPECT_EQ(silent.code, -9);
}

}  // namespace

namespace {

// ---- Options ------------------------------------------------------------------------------------

std::string RawLine(const std::string& name, const Bytes& value) {
  // Each byte is written as " 0x%02x" after "= ", so RawLine("NAD", {0x10}) gives "\n  > Config
  // option 'NAD' =  0x10\n" with two spaces.
  std::string text = "\n  > Config option '" + name + "' = ";
  char byte[8];
  for (uint8_t b : value) {
    std::snprintf(byte, sizeof(byte), " 0x%02x", b);
    text += byte;
  }
  return text + "\n";
}

// Copies `count` bytes from `from`; the caller keeps the range inside `bytes`.
Bytes Slice(const Bytes& bytes, size_t from, size_t count) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// Every readable option read through get: the raw bytes are the device's, from its CONFIG block or
// its records; every one of these types is interpreted; only the bootloader information goes
// without SET KEY.
TEST_P(OtpTypeTest, EveryReadableOptionIsRead) {
  // The expected values come from the simulator's own CONFIG block and records. Options inside the
  // block are read with READ CONF (0xBB 0x11); the others use their own record request.
  const Bytes block = device_.Config().config->bytes;
  const auto record = [this](uint8_t sub_function) { return device_.Config().records.at(sub_function).bytes; };
  struct Case {
    const char* name;
    Bytes value;
    Bytes request;
  };
  std::vector<Case> cases;
  const Bytes read_conf = {0xBB, 0x11};
  if (!type().w) {
    // The K ACCESS_FLAGS value is six bytes: block byte 1 first, the rest zero.
    Bytes flags(6, 0x00);
    flags[0] = block[1];
    cases = {{"CONFIG", block, read_conf},
             {"NAD", Slice(block, 0, 1), read_conf},
             {"ACCESS_FLAGS", flags, read_conf},
             {"CONFIG_FLAGS", Slice(block, 2, 1), read_conf},
             {"SNPD_PRESELECTION_THRESHOLD", Slice(block, 4, 2), read_conf},
             {"SNPD_SELECTION_THRESHOLD", Slice(block, 6, 2), read_conf},
             {"SERIAL", Slice(block, 8, 4), read_conf},
             {"LOCK", Slice(block, 12, 1), read_conf},
             {"STATIC_CONFIG", record(0x10), {0xBB, 0x10}},
             {"BOOTLOADER_INFO", record(0x01), {0xBB, 0x01}},
             {"APP_INFO", record(0x13), {0xBB, 0x13}},
             {"READ_EFFECTIVE_ACCESS_FLAGS", record(0x15), {0xBB, 0x15}}};
  } else {
    // On W, byte 2 of the block holds TIME_WINDOW in bits 0 to 2 and EN_SOFT_RESET in bit 3.
    cases = {{"CONFIG", block, read_conf},
             {"NAD", Slice(block, 0, 1), read_conf},
             {"ACCESS_FLAGS", Slice(block, 1, 1), read_conf},
             {"TIME_WINDOW", {static_cast<uint8_t>(block[2] & 7)}, read_conf},
             {"EN_SOFT_RESET", {static_cast<uint8_t>(block[2] >> 3 & 1)}, read_conf},
             {"SNPD_PRESELECTION_THRESHOLD", Slice(block, 4, 2), read_conf},
             {"SNPD_SELECTION_THRESHOLD", Slice(block, 6, 2), read_conf},
             {"SERIAL", Slice(block, 8, 4), read_conf},
             {"EXTAB_LOC", Slice(block, 12, 4), read_conf},
             {"KEY", Slice(block, 16, 8), read_conf},
             {"LOCK", Slice(block, 24, 1), read_conf},
             {"STATIC_CONFIG", record(0x10), {0xBB, 0x10}},
             {"BOOTLOADER_INFO", record(0x01), {0xBB, 0x01}},
             {"EFFECTIVE_ACCESS_FLAGS", record(0x15), {0xBB, 0x15}}};
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult result = RunOn({std::string(c.name) + "_get"});
    const std::string text = ActionText(result);
    EXPECT_TRUE(text.starts_with("\n\n" + RawLine(c.name, c.value) + "    Interpreted as type '")) << text;
    EXPECT_EQ(result.code, 0);
    // The bootloader information is read after 0xBB 0x00 without a SET KEY. Only the last request
    // is compared, and the single SET KEY of the run is the close's.
    const bool keyless = std::string(c.name) == "BOOTLOADER_INFO";
    const std::vector<Sent> expected = keyless ? std::vector<Sent>{{kNad, {0xBB, 0x00}}, {kNad, c.request}}
                                               : std::vector<Sent>{{kNad, SetKey()}, {kNad, c.request}};
    const std::vector<Sent> sent = Excerpt(Sents(), expected);
    if (keyless) {
      ASSERT_FALSE(sent.empty());
      EXPECT_EQ(sent.back(), expected.back());
      EXPECT_EQ(V2Requests(0x02), 1) << "only the close's SET KEY";
    } else {
      EXPECT_EQ(sent, expected);
    }
  }
}

// The CONFIG block interpreted field by field.
TEST_P(OtpTypeTest, TheConfigBlockIsPrintedFieldByField) {
  // The expected text covers the block read from the default configuration.
  const RunResult result = RunOn({"config_get"});
  const std::string flags = type().w ? "Enable Flat CPU Access" : "Enable RAM Access";
  // The access flag name is padded to 31 characters so its colon lines up with the others.
  std::string expected = std::string("    Interpreted as type '") + (type().w ? "CONFIG_F04" : "CONFIG_K46717A/B") +
                         "' = \n\n"
                         "    NAD                            : 0x10\n"
                         "    Access Flags:\n"
                         "        Enable OTP Access              : TRUE\n"
                         "        Enable EEPROM Access           : TRUE\n"
                         "        " + flags + std::string(31 - flags.size(), ' ') + ": TRUE\n"
                         "        Enable general Read access     : TRUE\n"
                         "        Enable procedure call          : TRUE\n"
                         "        Enable exit (reset) command    : TRUE\n"
                         "    Time Window                    : 40 ms\n";
  // W prints the thresholds in decimal and K in hex: 0x0123 is 291 and 0x0456 is 1110.
  if (type().w) {
    expected +=
        "    EnableSoftResetEntry           : TRUE\n"
        "    SNPD preselection Threshold    : 291\n"
        "    SNPD selection Threshold       : 1110\n"
        "    Serial                         : 0x00c0ffee\n"
        "    Exception Table Location       : 0x00001000\n"
        "    Key                            : 0x5a-0x3c-0x96-0xe1-0x7b-0x2d-0xc4-0x8f\n"
        "    Lock                           : unlocked\n";
  } else {
    expected +=
        "    SNPD preselection Threshold    : 0x0123\n"
        "    SNPD selection Threshold       : 0x0456\n"
        "    Serial                         : 0x00c0ffee\n"
        "    Lock                           : unlocked\n";
  }
  const std::string text = ActionText(result);
  const size_t start = text.find("    Interpreted as type");
  ASSERT_NE(start, std::string::npos) << text;
  EXPECT_EQ(text.substr(start), expected);
  EXPECT_EQ(result.code, 0);
}

// Every writable CONFIG field: SET KEY, READ CONF, SET CONF of the block with only that field
// changed (after the type's SET CONF wait), and get reads the new value back.
TEST_P(OtpTypeTest, EveryWritableFieldChangesOnlyItself) {
  struct Case {
    const char* name;
    const char* values;
    size_t byte;        // first block byte that changes
    Bytes becomes;      // its (their) new value
    Bytes read_back;    // what get shows afterwards
  };
  const Bytes original = device_.Config().config->bytes;
  std::vector<Case> cases;
  if (!type().w) {
    // K's CONFIG_FLAGS keeps only 3 bits (0xFF is stored as 0x07) and LOCK stores 0xFF as 1. The
    // six K access flags 1,0,1,0,0,1 are packed as bits 0, 2 and 5 into 0x25, while get shows them
    // as six bytes.
    cases = {{"NAD", "0x22", 0, {0x22}, {0x22}},
             {"ACCESS_FLAGS", "1,0,1,0,0,1", 1, {0x25}, {0x25, 0, 0, 0, 0, 0}},
             {"CONFIG_FLAGS", "0xFF", 2, {0x07}, {0x07}},
             {"SNPD_PRESELECTION_THRESHOLD", "0x34,0x12", 4, {0x34, 0x12}, {0x34, 0x12}},
             {"SNPD_SELECTION_THRESHOLD", "0x78,0x56", 6, {0x78, 0x56}, {0x78, 0x56}},
             {"SERIAL", "1,2,3,4", 8, {1, 2, 3, 4}, {1, 2, 3, 4}},
             {"LOCK", "0xFF", 12, {0x01}, {0x01}}};
  } else {
    // TIME_WINDOW replaces bits 0 to 2 of byte 2 and keeps bits 3 to 7; EN_SOFT_RESET 0 clears bit
    // 3 and keeps the rest.
    cases = {{"NAD", "0x22", 0, {0x22}, {0x22}},
             {"ACCESS_FLAGS", "0x15", 1, {0x15}, {0x15}},
             {"TIME_WINDOW", "0x05", 2, {static_cast<uint8_t>((original[2] & 0xF8) | 5)}, {0x05}},
             {"EN_SOFT_RESET", "0", 2, {static_cast<uint8_t>(original[2] & ~0x08)}, {0x00}},
             {"SNPD_PRESELECTION_THRESHOLD", "0x34,0x12", 4, {0x34, 0x12}, {0x34, 0x12}},
             {"SNPD_SELECTION_THRESHOLD", "0x78,0x56", 6, {0x78, 0x56}, {0x78, 0x56}},
             {"SERIAL", "1,2,3,4", 8, {1, 2, 3, 4}, {1, 2, 3, 4}},
             {"EXTAB_LOC", "0,0x20,0,0", 12, {0, 0x20, 0, 0}, {0, 0x20, 0, 0}},
             {"KEY", "1,2,3,4,5,6,7,8", 16, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
             {"LOCK", "1", 24, {0x01}, {0x01}}};
  }
  // Tag byte of SET CONF: 4 on W and 2 on K.
  const uint8_t tag = type().w ? 4 : 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the same block, so the expected SET CONF differs from it only in the
    // field under test.
    device_.MutableConfig().config->bytes = original;
    Bytes expected = original;
    std::copy(c.becomes.begin(), c.becomes.end(), expected.begin() + static_cast<std::ptrdiff_t>(c.byte));
    const RunResult conf = RunOn({std::string(c.name) + "_conf", c.values});
    EXPECT_EQ(ActionText(conf), "\n\n\n  > Configuration option '" + std::string(c.name) + "' updated successfully.\n");
    EXPECT_EQ(conf.code, 0);
    const std::vector<Sent> sent = {{kNad, SetKey()}, {kNad, {0xBB, 0x11}}, {kNad, Cat({0xBB, 0x12, tag}, expected)}};
    EXPECT_EQ(Excerpt(Sents(), sent), sent);
    // SET CONF waits 200000 us on W and 80000 us on K.
    EXPECT_TRUE(IsOneWait(WaitAfter(sent.back().pdu), type().w ? 200000 : 80000));
    EXPECT_EQ(device_.Config().config->bytes, expected);
    // The device takes a new NAD and key at its next power-on, the power pulse of the next run.
    const std::string name = c.name;
    // The next run's power pulse makes the device take its new NAD or key, so NAD is read at 0x22
    // and KEY is read with the new key.
    const RunResult get = name == "NAD"   ? Vornix({"--nad", "0x22", "--low-speed", "NAD_get"})
                          : name == "KEY" ? RunOn({"--nad-param", "0x10:Key=1-2-3-4-5-6-7-8", "KEY_get"})
                                          : RunOn({name + "_get"});
    EXPECT_NE(get.out.find(RawLine(c.name, c.read_back)), std::string::npos) << get.out;
    EXPECT_EQ(get.code, 0);
  }
}

// A key written into a W CONFIG block is the device's key from its next power-on: the next run's
// power pulse makes it need that "Key" (the default key is refused), and with it everything works.
TEST_P(OtpTypeTest, AKeyWrittenIntoTheConfigIsNeededAfterThePowerCycle) {
  // The K CONFIG block has no key, so key_conf is refused with -12.
  if (!type().w) {
    const RunResult refused = RunOn({"key_conf", "1,2,3,4,5,6,7,8"});
    EXPECT_EQ(ActionText(refused), "ERROR: Device does not expose a configuration option named 'key' to be writen.\n");
    EXPECT_EQ(refused.code, -12) << "the K CONFIG block holds no key";
    return;
  }
  ASSERT_EQ(RunOn({"key_conf", "1,2,3,4,5,6,7,8"}).code, 0);
  // Without a power pulse the device still holds its old key, so the default key works.
  EXPECT_EQ(RunOn({"--no-power-pulse", "nad_get"}).code, 0) << "the device keeps its key until it powers up again";
  // After the power pulse the default key is refused, and the get ends with -11.
  const RunResult refused = RunOn({"nad_get"});
  EXPECT_NE(ActionText(refused).find("\nERROR ZORBEV2#2: 'Access denied (missmatching or not set key?).'\n"),
            std::string::npos)
      << refused.out;
  EXPECT_EQ(refused.code, -11);
  const RunResult keyed = RunOn({"--nad-param", "0x10:Key=1-2-3-4-5-6-7-8", "nad_get"});
  EXPECT_NE(keyed.out.find(RawLine("NAD", {0x10})), std::string::npos) << keyed.out;
  EXPECT_TRUE(keyed.out.ends_with("\n  > Closed.\n\n* Done.\n")) << keyed.out;
  EXPECT_EQ(keyed.code, 0);
  // The SET KEY with the new key is followed directly by READ CONF.
  EXPECT_EQ(Excerpt(Sents(), {{kNad, Cat({0xBB, 0x02}, {1, 2, 3, 4, 5, 6, 7, 8})}, {kNad, {0xBB, 0x11}}}).size(), 2u);
}

// CALL_PROC: 16 bits on K, 32 bits with the FLAT id on W, the reply read after the procedure time;
// CALC_AND_SET_CRC (K): 1 asks for it, anything else only sends the key.
TEST_P(OtpTypeTest, ProcedureCallsAndTheCrcRequest) {
  // W sends id 0xC0 and the 4-byte address 0x00001000 from "0,0x10,0,0". K sends 0x00 and the
  // 2-byte address 0x9000 from "0,0x90". Both are little-endian.
  const Bytes call = type().w ? Bytes{0xBB, 0x30, 0xC0, 0x00, 0x10, 0x00, 0x00} : Bytes{0xBB, 0x30, 0x00, 0x00, 0x90};
  const RunResult result = RunOn({"call_proc_conf", type().w ? "0,0x10,0,0" : "0,0x90"});
  EXPECT_EQ(ActionText(result), "\n\n\n  > Configuration option 'CALL_PROC' updated successfully.\n");
  EXPECT_EQ(result.code, 0);
  const std::vector<Sent> sent = {{kNad, SetKey()}, {kNad, call}};
  EXPECT_EQ(Excerpt(Sents(), sent), sent);
  // The reply is read after the default CallProcProcessTime of 1000000 us.
  EXPECT_TRUE(IsOneWait(WaitAfter(call), 1000000));
  EXPECT_EQ(device_.GetCalls().procedure_address, type().w ? 0x1000u : 0x9000u);
  const RunResult quick = RunOn({"--nad-param", "0x10:CallProcProcessTime=0", "call_proc_conf", type().w ? "0,0x10,0,0" : "0,0x90"});
  EXPECT_EQ(quick.code, 0);
  EXPECT_TRUE(IsOneWait(WaitAfter(call), 10000)) << "time 0: the reply is fetched after the frame spacing alone";
  const RunResult get = RunOn({"call_proc_get"});
  EXPECT_EQ(ActionText(get), "ERROR: Device's configuration option 'CALL_PROC' is not readable.\n");
  EXPECT_EQ(get.code, -11);
  if (type().w) return;

  // CALC_AND_SET_CRC with 0 sends no 0x14 request and leaves the application information
  // unchanged.
  const RunResult zero = RunOn({"calc_and_set_crc_conf", "0"});
  EXPECT_EQ(zero.code, 0);
  EXPECT_EQ(V2Requests(0x14), 0);
  EXPECT_EQ(device_.GetCalls().app_info_changes, 0);
  const RunResult one = RunOn({"calc_and_set_crc_conf", "1"});
  EXPECT_EQ(one.code, 0);
  // With 1 the device gets 0xBB 0x14 0x02, waits 500000 us, and stores 0x02.
  const std::vector<Sent> crc = {{kNad, SetKey()}, {kNad, {0xBB, 0x14, 0x02}}};
  EXPECT_EQ(Excerpt(Sents(), crc), crc);
  EXPECT_TRUE(IsOneWait(WaitAfter({0xBB, 0x14, 0x02}), 500000));
  EXPECT_EQ(device_.GetCalls().app_info_value, 0x02);
}

// A bad "Key" fails every option action without traffic, but the bootloader information is read.
TEST_P(OtpTypeTest, ABadKeyFailsEveryOptionButTheBootloaderInformation) {
  // The same bad keys as the memory actions, without the one ending in "08". A get ends with -11
  // and a conf with -12.
  for (const char* key : {"1-2-3-4-5-6-7", "1-2-3-4-5-6-7-8-9", "1-2--4-5-6-7-8", "1-2-x-4-5-6-7-8", ""}) {
    SCOPED_TRACE(key);
    const std::string param = std::string("0x10:Key=") + key;
    for (const std::vector<std::string>& action :
         {std::vector<std::string>{"nad_get"}, {"static_config_get"}, {"serial_conf", "1,2,3,4"},
          {"call_proc_conf", type().w ? "0,0,0,0" : "0,0"}, {type().w ? "effective_access_flags_get" : "app_info_get"}}) {
      std::vector<std::string> args = {"--nad-param", param};
      args.insert(args.end(), action.begin(), action.end());
      const RunResult result = RunOn(args);
      EXPECT_EQ(result.code, action[0].ends_with("_get") ? -11 : -12) << action[0] << result.out;
      // The run's last request is the enter's 0xBB 0x01, so neither the option nor the close sent
      // anything after it.
      EXPECT_EQ(Sents().back().pdu, (Bytes{0xBB, 0x01})) << "nothing after the enter's last request";
    }
    const RunResult info = RunOn({"--nad-param", param, "bootloader_info_get"});
    EXPECT_NE(info.out.find(RawLine("BOOTLOADER_INFO", device_.Config().records.at(0x01).bytes)), std::string::npos)
        << info.out;
    // The bootloader information is read without any SET KEY, the close's included.
    EXPECT_EQ(V2Requests(0x02), 0);
  }
}

// Wrong record tags and lengths, negative answers, wrong response ids and silence end a get or
// conf with the backend's text and Vornix's exit code; a failed READ CONF sends no SET CONF.
TEST_F(OtpDevicesTest, OptionFaultsEndWithTheBackendsText) {
  sim::V2Device& device = Place("K467.17A", kNad);
  // Every run selects the K467.17A at 0x10 at low speed.
  const auto run = [this](std::vector<std::string> action) {
    std::vector<std::string> args = {"--nad", "0x10", "--low-speed"};
    args.insert(args.end(), action.begin(), action.end());
    return Vornix(args);
  };
  const struct {
    const char* name;
    std::function<void()> inject;
    std::vector<std::string> action;
    std::string error;
    int code;
    // SET CONF requests the case expects: 1 only where SET CONF itself is refused, 0 where an
    // earlier request fails.
    int set_confs = 0;
  } cases[] = {
      {"tag", [&device] { device.InjectRecordFault(4, 0, 0x10); }, {"static_config_get"},
       "\nERROR ZORBEV2#2: 'Reading static config has failed.'\n", -11},
      {"length", [&device] { device.InjectRecordFault(std::nullopt, -2, 0x10); }, {"static_config_get"},
       "\nERROR ZORBEV2#2: 'Reading static config has failed.'\n", -11},
      {"conf tag", [&device] { device.InjectRecordFault(4, 0, 0x11); }, {"nad_conf", "0x22"},
       "\nERROR ZORBEV2#2: 'Reading conf has failed.'\n", -12},
      {"negative", [&device] { device.InjectNegativeResponse(0x12, 0x13); }, {"app_info_get"},
       std::string("\nERROR ZORBEV2#2: '") + ZORV2NegativeResponseText(0x12) + "'\n", -11},
      {"negative set conf", [&device] { device.InjectNegativeResponse(0x33, 0x12); }, {"lock_conf", "1"},
       std::string("\nERROR ZORBEV2#2: '") + ZORV2NegativeResponseText(0x33) + "'\n", -12, 1},
      {"rsid", [&device] { device.InjectAnswer(0x15, {0xFC, 0x02, 0x3F}); }, {"read_effective_access_flags_get"},
       "\nERROR ZORBEV2#2: 'Receives different RSID as expected (0x00fc != 0x00fb) while ", -11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.inject();
    const RunResult result = run(c.action);
    EXPECT_NE(ActionText(result).find(c.error), std::string::npos) << result.out;
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(V2Requests(0x12), c.set_confs) << "no SET CONF after a failed READ CONF";
  }
  device.SetSilent(true);
  const RunResult silent = Vornix({"--nad", "0x10", "--low-speed", "--force-dev-type", "K467.17A", "nad_get"});
  EXPECT_NE(ActionText(silent).find("\nERROR LINTR#2: 'Received no answer data.'\n"), std::string::npos) << silent.out;
  EXPECT_EQ(silent.code, -11);
}

}  // namespace
namespace {

// A forced broadcast type stands alone at 0x7F: the high-speed switch goes to every device at once
// through 0x7F with the broadcast map's 57552, and the erase after it verifies no node.
TEST_F(OtpBroadcastTest, AForcedBroadcastTypeSwitchesEveryDeviceTo57552) {
  // Known EEPROM bytes on every node show that the single erase sent to 0x7F clears page 0 on all
  // of them.
  for (sim::V2Device* node : nodes_) ASSERT_TRUE(node->PokeMemory(0x01, 0, {1, 2, 3, 4}));
  const RunResult result = Vornix({"--nad", "0x7E", "--force-dev-type", "K467.17B_BCAST", "eeprom_erase", "--nad",
                                   "0x7F", "--page-count", "1"});
  EXPECT_NE(result.out.find("\n* Switching to HS mode (57600 bps).\n"), std::string::npos) << result.out;
  EXPECT_EQ(ActionText(result, 0x7F), "\n\n\n  > Page 0 in memory section 'EEPROM' successfully erased.\n");
  EXPECT_EQ(result.code, 0);
  // The speed switch goes to 0x7F as the no-response 0x83, carrying 0x00E0D0 little-endian, which
  // is 57552. The erase and the close's exit follow, each sent as a no-response request.
  const std::vector<Sent> expected = {{0x7F, SetKey(true)}, {0x7F, {0xBB, 0x83, 0x00, 0xD0, 0xE0, 0x00}},
                                      {0x7F, SetKey(true)}, {0x7F, {0xBB, 0xA3, 0x01, 0x00, 0x00, 0x04, 0x00}},
                                      {0x7F, SetKey(true)}, {0x7F, {0xBB, 0xF0, 0x02, 0x64, 0x00}}};
  EXPECT_EQ(SentFrom(SetKey(true)), expected);
  EXPECT_EQ(bus_.Frames().back().bit_rate, 57552u);
  for (sim::V2Device* node : nodes_) {
    EXPECT_EQ(node->BitRate(), 57552u);
    EXPECT_EQ(node->PeekMemory(0x01, 0, 4), Bytes(4, 0x00));
  }
}

}  // namespace

namespace {

// Three devices of each type with a broadcast partner, on both sides of 0x7F: OTP and EEPROM go
// out once to 0x7F and are checked on each node; RAM and FLAT go out once and are never checked.
class OtpPartnerTest : public testing::TestWithParam<TypeRow>, public OtpDevicesBus {
 protected:
  // The nodes sit at 0x7E, 0x80 and 0x81 around the broadcast device at 0x7F.
  OtpPartnerTest() {
    for (uint8_t nad : {0x7E, 0x80, 0x81}) nodes_.push_back(&Place(GetParam().name, nad));
  }
  RunResult OnBroadcast(std::vector<std::string> action) {
    std::vector<std::string> args = {"--find-all", "--nad-range", "0x7E,0x81", "--low-speed"};
    args.insert(args.end(), action.begin(), action.end());
    return Vornix(args);
  }
  // Address or length field, sized by the section id as in OtpTypeTest::Range.
  Bytes Field(uint8_t id, uint32_t value) const { return Le(value, (id == 0x40 || id == 0xC0) ? 4 : 2); }
  // The no-response SET KEY and the write to 0x7F come first. Only when `checked` is set does each
  // node follow with a SET KEY and a check of `length` bytes at `address`.
  std::vector<Sent> Expected(const Bytes& write, uint8_t id, uint32_t address, uint32_t length, bool checked) const {
    std::vector<Sent> sent = {{0x7F, SetKey(true)}, {0x7F, write}};
    if (!checked) return sent;
    for (uint8_t nad : {0x7E, 0x80, 0x81}) {
      sent.push_back({nad, SetKey()});
      sent.push_back({nad, Cat(Cat({0xBB, 0x21, id}, Field(id, address)), Field(id, length))});
    }
    return sent;
  }
  std::vector<Sent> ActionRequests() const {
    std::vector<Sent> sent = SentFrom(SetKey(true));
    // Up to the close, whose first request is the SET KEY to the first node before an exit.
    for (size_t i = 0; i + 1 < sent.size(); ++i) {
      // The request before the first exit (0x70) is that node's SET KEY, the close's first
      // request, so the slice ends before it.
      if (sent[i + 1].pdu == Bytes{0xBB, 0x70, 0x02, 0x64, 0x00}) return {sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(i)};
    }
    return sent;
  }

  std::vector<sim::V2Device*> nodes_;
};

INSTANTIATE_TEST_SUITE_P(EveryPartner, OtpPartnerTest,
                         testing::Values(kTypes[0], kTypes[1], kTypes[4]), TypeTestName);

TEST_P(OtpPartnerTest, WritesGoOutOnceAndOtpAndEepromAreCheckedOnEachNode) {
  const bool w = GetParam().w;
  const uint8_t otp = w ? 0x40 : 0x00;
  // Start page 4 is byte 16, and 64 pages are the 256-byte chunk; the file sits at the OTP's CPU
  // base plus 16.
  const Bytes chunk = Pattern(256, 1);
  const RunResult prog = OnBroadcast({"otp_prog", "--nad", "0x7F", "--start-page", "4", "--page-count", "64",
                                      TestFile("o.hex", HexFile((w ? 0 : 0x8000) + 16, chunk))});
  EXPECT_EQ(prog.code, 0) << prog.out;
  EXPECT_EQ(ActionRequests(), Expected(Cat(Cat({0xBB, 0xA2, otp}, Field(otp, 16)), chunk), otp, 16, 256, true));
  for (sim::V2Device* node : nodes_) EXPECT_EQ(node->PeekMemory(otp, 16, 256), chunk);

  const Bytes eeprom = Pattern(16, 7);
  // --no-erase keeps the K EEPROM from being erased first, so the write and the checks are all
  // that is sent.
  const RunResult write = OnBroadcast({"eeprom_prog", "--nad", "0x7F", "--no-erase", "--page-count", "4",
                                       TestFile("e.hex", HexFile(w ? 0x48000000 : 0x0700, eeprom))});
  EXPECT_EQ(write.code, 0) << write.out;
  EXPECT_EQ(ActionRequests(), Expected(Cat({0xBB, 0xA2, 0x01, 0x00, 0x00}, eeprom), 0x01, 0, 16, true));
  for (sim::V2Device* node : nodes_) EXPECT_EQ(node->PeekMemory(0x01, 0, 16), eeprom);

  const Bytes four = {0xDE, 0xAD, 0xBE, 0xEF};
  const uint8_t third = w ? 0xC0 : 0x80;
  // RAM page 4 of 2 bytes is offset 8 (0x0B08). FLAT page 0x24000004 is CPU address 0x48000008,
  // which the write carries in full, and it lands at EEPROM offset 8.
  const RunResult ram = OnBroadcast({w ? "flat_prog" : "ram_prog", "--nad", "0x7F", "--start-page", w ? "0x24000004" : "4",
                                     "--page-count", "2", TestFile("r.hex", HexFile(w ? 0x48000008 : 0x0B08, four))});
  EXPECT_EQ(ram.code, 0) << ram.out;
  EXPECT_EQ(ActionRequests(),
            Expected(Cat(Cat({0xBB, 0xA2, third}, Field(third, w ? 0x48000008 : 8)), four), third, 0, 0, false));
  for (sim::V2Device* node : nodes_) EXPECT_EQ(node->PeekMemory(w ? 0x01 : 0x80, 8, 4), four);

  // Page 0 only: 4 bytes at address 0. On W the EEPROM is not erasable, so the action fails with
  // -8.
  const RunResult erase = OnBroadcast({"eeprom_erase", "--nad", "0x7F", "--page-count", "1"});
  if (w) {
    EXPECT_EQ(ActionText(erase, 0x7F), "ERROR: Device's memory section 'EEPROM' is not erasable.\n");
    EXPECT_EQ(erase.code, -8);
  } else {
    EXPECT_EQ(erase.code, 0) << erase.out;
    EXPECT_EQ(ActionRequests(), Expected({0xBB, 0xA3, 0x01, 0x00, 0x00, 0x04, 0x00}, 0x01, 0, 4, true));
  }
}

}  // namespace

namespace {

// OTPCheckPolling: the chunk's answer is polled for, so a device that works 2048 one bits x 300 us
// is answered well before the budget of 2048 x 6 x 120 us. The budget is spent in polls of 20 ms
// each, whatever a poll takes on the bus (over the box about 110 ms): a device that needs 5000 us
// per bit (10.2 s) is not done after the 74 polls and the write fails.
TEST_F(OtpDevicesTest, PollingEndsEarlyAndADeviceSlowerThanTheBudgetFails) {
  // OTPCheckPolling polls for the write's answer and OTPNoCheck drops the check. The write has 256
  // bytes of 0xFF, 2048 one bits.
  sim::V2Device& device = Place("K467.17B", kNad);
  const Bytes ones(256, 0xFF);
  const std::vector<std::string> args = {"--nad", "0x10", "--low-speed", "--device-param",
                                         "K467.17B:OTPCheckPolling=true,OTPNoCheck=true", "otp_prog", "--page-count",
                                         "64", TestFile("o.hex", HexFile(0x8000, ones))};
  const RunResult fast = Vornix(args);
  EXPECT_EQ(fast.code, 0) << fast.out;
  const Bytes write = Cat({0xBB, 0x22, 0x00, 0x00, 0x00}, ones);
  // From the end of the write to the header that got the answer, and the unanswered polls before it.
  uint64_t write_end = 0;
  // A response header nobody answered counts as a poll; the first answered one gives the time from
  // the write's end.
  uint64_t answered = 0;
  int polls = 0;
  sim::TpReceiver receiver;
  for (const sim::BusFrame& frame : bus_.Frames()) {
    if (frame.pid == sim::ProtectedId(kLINMasterRequestId) && frame.bytes.size() >= 10) {
      const std::span<const uint8_t> data(frame.bytes.data() + 2, kLINFrameSize);
      if (receiver.Take(data) == sim::TpReceiver::Result::kComplete && receiver.Payload() == write)
        write_end = frame.start_us + sim::BitTimeUs(frame.bit_rate, 14 + 10 * frame.bytes.size());
    } else if (write_end != 0 && answered == 0 && frame.pid == sim::ProtectedId(kLINSlaveResponseId)) {
      if (frame.responders == 0) ++polls;
      else answered = frame.start_us - write_end;
    }
  }
  EXPECT_GT(polls, 1) << "polled";
  // Answered after the device's 2048 x 300 us of work but before the 1474560 us budget of 2048 x 6
  // x 120 us.
  EXPECT_GT(answered, 2048u * 300);
  EXPECT_LT(answered, 2048u * 6 * 120);

  // Only sections whose writes can only set bits are slowed to 5000 us per one bit.
  for (sim::V2MemorySection& section : device.MutableConfig().sections)
    if (section.write_sets_bits_only) section.write_busy_per_one_bit_us = 5000;
  const RunResult slow = Vornix(args);
  EXPECT_NE(ActionText(slow).find("ERROR ZORIF#2: 'Writing OTP content has failed.'\n"
                                  "\nERROR: Error occured while performing memory section programming. Status 4.\n"),
            std::string::npos)
      << slow.out;
  EXPECT_EQ(slow.code, -9);
}

}  // namespace
