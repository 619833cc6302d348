// The field-by-field printout of configuration-option values: one byte fixture per interpreted
// type code with the exact text, the refusals ("INVALID") and the edge cases of single fields.
#include "apps/vornix/config_option_printer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "apps/vornix/config_option_types.h"
#include "bootloader/core/device_info.h"
#include "bootloader/core/device_registry.h"
#include "bootloader/devices/registry.h"
#include "foundation/console.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A labelled line: `indent` blanks, the label padded to `width`, ": ", the value.
std::string L(size_t indent, size_t width, const std::string& label, const std::string& value) {
  // Builds the indent first, then pads the label. For example, L(4, 30, "NAD", "0x21") gives four
  // blanks, "NAD", 27 blanks, ": 0x21" and a newline, so the value always starts at column indent
  // + width + 2.
  std::string line(indent, ' ');
  line += label;
  // A label that is already `width` long or longer gets no padding and is never truncated, so its
  // colon moves right instead of cutting the label.
  if (label.size() < width) line.append(width - label.size(), ' ');
  return line + ": " + value + "\n";
}

// Byte n holds n, so every word and double word shows where it was read from.
Bytes Seq(size_t size) {
  // The cast keeps only the low byte, so offsets stay readable up to 255. The largest fixture here
  // is 96 bytes, so any word such as 0x0504 names the offsets it came from, here bytes 4 and 5 in
  // little-endian order.
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i);
  return bytes;
}

// The bytes with `part` written from `pos` on (never past the end: the fixture then grows).
Bytes With(Bytes bytes, size_t pos, const Bytes& part) {
  // Grows the fixture only when the part runs past its end, so the copy below stays in bounds.
  // With(Seq(13), 12, {0x01}) replaces the last byte and keeps the size at 13.
  if (bytes.size() < pos + part.size()) bytes.resize(pos + part.size());
  // The iterator offset is signed, so the unsigned position is cast before it is added.
  std::copy(part.begin(), part.end(), bytes.begin() + static_cast<std::ptrdiff_t>(pos));
  return bytes;
}

// Copies only the characters, with no terminating zero byte, so "K474.50A" takes exactly eight
// bytes of a fixture.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Every block-style printout starts with these two newlines. The inline codes (2 to 10 and 34)
// print on the header line and have no blank lines before them.
const std::string kBlank = "\n\n";

// One fixture: the type code passed to FormatConfigOptionValue, the raw value bytes, and the exact
// text expected back.
struct Case {
  int32_t code;
  Bytes value;
  std::string text;
};

// Prints each flag with the given indent and a label width of 31, in the order listed. The flag
// fixtures below list flags from bit 0 upward; for example, 0x15 sets bits 0, 2 and 4 and yields
// TRUE, FALSE, TRUE, FALSE, TRUE, FALSE.
std::string Flags(size_t indent, const std::vector<std::pair<std::string, bool>>& flags) {
  std::string text;
  for (const auto& [label, set] : flags) text += L(indent, 31, label, set ? "TRUE" : "FALSE");
  return text;
}

// 19, 31 and 41 (six device-serial bytes); 50, 63 and 95 (four).
std::string BootloaderInfo(const std::string& device_serial) {
  return kBlank + L(4, 25, "DeviceID", "K474.50A") + L(4, 25, "ROM-Version (Ma.Mi.Bd)", "V8.9.2826") +
         L(4, 25, "Max. message length", "0x0d0c") + L(4, 25, "Product-ID", "0x0f0e:0x1110:0x12") +
         L(4, 25, "Customer use", "0x13") + L(4, 25, "Serial", "0x17161514") +
         L(4, 25, "Device-Serial", device_serial);
}
// Offset-valued bytes whose first eight bytes are overwritten with the device ID text, so every
// other field still shows where it was read from.
const Bytes kBootloaderInfo = With(Seq(30), 0, Text("K474.50A"));

// Expected for flag byte 0x15 (bits 0, 2 and 4), shared by codes 26 and 33.
const std::string kOtpFlags26 = Flags(4, {{"Enable OTP Access", true},
                                          {"Enable EEPROM Access", false},
                                          {"Enable RAM Access", true},
                                          {"Enable general Read access", false},
                                          {"Enable procedure call", true},
                                          {"Enable exit (reset) command", false}});
// Expected for flag byte 0x21 (bits 0 and 5): only OTP access and the exit command are TRUE.
// Shared by codes 36 and 42.
const std::string kFlatFlags36 = Flags(4, {{"Enable OTP Access", true},
                                           {"Enable EEPROM Access", false},
                                           {"Enable Flat CPU Access", false},
                                           {"Enable general Read access", false},
                                           {"Enable procedure call", false},
                                           {"Enable exit (reset) command", true}});
// Expected for flag byte 0x2A (bits 1, 3 and 5): EEPROM, Flat Area and procedure call are TRUE out
// of seven flags, under an "Access Flags:" heading at indent 8. Shared by codes 66 and 70.
const std::string kFlags66 = "    Access Flags:\n" + Flags(8, {{"Enable FLASH Access", false},
                                                               {"Enable EEPROM Access", true},
                                                               {"Enable RAM Access", false},
                                                               {"Enable Flat Area Access", true},
                                                               {"Enable general Read access", false},
                                                               {"Enable procedure call", true},
                                                               {"Enable exit (reset) command", false}});

// Builds one SNPD sub-block: its heading line, then five lines at indent 8 with a label width of
// 36. Codes 51 and 96 share the two blocks built from it below; code 64 builds its own pair with
// other values.
std::string Snpd(const std::string& heading, bool pullup, bool sources, const std::string& cfg, bool ramp,
                 const std::string& rate) {
  return heading + "\n" + L(8, 36, "Enable Pullup", pullup ? "TRUE" : "FALSE") +
         L(8, 36, "Enable current sources", sources ? "TRUE" : "FALSE") + L(8, 36, "SNPD pullup current cfg", cfg) +
         L(8, 36, "Enable current ramp", ramp ? "TRUE" : "FALSE") + L(8, 36, "Oversampling rate", rate);
}

// The whole K47528A block after its TimeWindowSize line, for bytes n = n.
std::string Config87Body() {
  return L(4, 31, "CmdID", "0x01") + L(4, 31, "LinInitialNad", "0x02") + L(4, 31, "LinAAType", "0x03") +
         L(4, 31, "SciDivider", "0x0504") + L(4, 31, "SysRom_Crc_and_Version", "0x06 0x07 0x08 0x09") +
         L(8, 31, "CRC", "0x0706") + L(8, 31, "Version", "0x0908") + L(4, 31, "SysRom_IfTable", "0x0a 0x0b 0x0c") +
         L(8, 31, "IfTableAddr", "0x0b0a") + L(8, 31, "Number of entries in IfTable", "0x0c") +
         L(4, 31, "FuncletBufferInfo", "0x0d 0x0e 0x0f 0x10") + L(8, 31, "FuncletBufferAddr", "0x0e0d") +
         L(8, 31, "FuncletBufferSize", "0x100f") + L(4, 31, "MtpPrg_key", "0x1211") +
         L(4, 31, "MtpPrg_nominal_margin_crc", "0x13 0x14 0x15 0x16") + L(8, 31, "NominalCrc", "0x1413") +
         L(8, 31, "MarginCrc", "0x1615") + L(4, 31, "MtpPrg_lin_crc", "0x1817") +
         L(4, 31, "OtpPrg_weak_and_leaky_crc", "0x19 0x1a 0x1b 0x1c") + L(8, 31, "WeakCrc", "0x1a19") +
         L(8, 31, "LeakyCrc", "0x1c1b") + L(4, 31, "OtpPrg_nominal_and_lin_crc", "0x1d 0x1e 0x1f 0x20") +
         L(8, 31, "NominalCrc", "0x1e1d") + L(8, 31, "LinCrc", "0x201f") +
         L(4, 31, "LinAA_Thresholds", "0x21 0x22 0x23 0x24") + L(8, 31, "I_Thr_Step5", "0x2221") +
         L(8, 31, "I_Thr_Step7", "0x2423") + L(4, 31, "LinAA_IPU", "0x25");
}

// The first test requires one case for each interpreted code and none for any other code. An
// interpreted code added to the printer therefore needs a fixture here. RefusedValuesPrintInvalid
// also reuses these fixtures, cut one byte short.
std::vector<Case> Cases() {
  // Shorthand for the boolean texts the printer writes.
  const std::string T = "TRUE", F = "FALSE";
  // Examples of the inline codes: code 5 reads 78 56 34 12 little-endian as 0x12345678. Code 6
  // reads four words 2, 3, 1 and 42 and prints the third, second and fourth as "v1.3.42", with the
  // first as the protocol. Code 14 reads the three bytes 00 4B 00 as 0x4B00 = 19200.
  std::vector<Case> cases = {
      // Inline codes: on the header line.
      {2, {3}, "60 ms\n"},
      {3, {0x7E}, "0x7e\n"},
      {4, {0x05}, "0x05\n"},
      {5, {0x78, 0x56, 0x34, 0x12}, "0x12345678\n"},
      {6, {0x02, 0x00, 0x03, 0x00, 0x01, 0x00, 0x2A, 0x00}, "SysROM: v1.3.42  Protocol: v2\n"},
      {7, {2}, "TRUE\n"},
      {8, {9, 1}, "PB6, High\n"},
      {9, {1}, "CRC Mode\n"},
      {10, {1}, "LIN ID protected\n"},
      {34, {0xAB, 0xCD}, "1st:0xab, 2nd:0xcd\n"},
      // Device configuration blocks.
      {11,
       {0x21, 0x00, 0xD9, 0x03, 0x00, 0x4B, 0x00, 0x00, 0xBE, 0xBA, 0xFE, 0xCA, 0x64, 0x1B,
        0x74, 0x04, 0x50, 0x0C, 1,    2,    3,    4,    5,    6,    7,    8,    0x5A, 0xA5},
       kBlank + L(4, 30, "NAD", "0x21") + L(4, 30, "Force Bootloader Pin Enabled", T) +
           L(4, 30, "Force Bootloader Pin Polarity", "0") + L(4, 30, "GPIO Module Number", "2 -> C") +
           L(4, 30, "Force Bootloader Pin Number", "5") + L(4, 30, "CheckAppCRC", T) + L(4, 30, "Time Window", "40 ms") +
           L(4, 30, "Baudrate", "19200") + L(4, 30, "Serial", "0xcafebabe") +
           L(4, 30, "Product-ID", "0x1b64:0x0474:0x50") + L(4, 30, "Customer use", "0x0c") +
           L(4, 30, "Key", "0x01-0x02-0x03-0x04-0x05-0x06-0x07-0x08") + L(4, 30, "Lock", "0xa55a")},
      {45,
       {0x21, 0x00, 0x7E, 0x0F, 0x00, 0x4B, 0x00, 0x00, 0xBE, 0xBA, 0xFE, 0xCA, 0x64, 0x1B,
        0x74, 0x04, 0x51, 0x0C, 1,    2,    3,    4,    5,    6,    7,    8,    0x5A, 0xA5},
       kBlank + L(4, 30, "NAD", "0x21") + L(4, 30, "Force Bootloader Pin Enabled", F) +
           L(4, 30, "Force Bootloader Pin Polarity", "1") + L(4, 30, "GPIO Module Number", "3 -> reserved") +
           L(4, 30, "Force Bootloader Pin Number", "7") + L(4, 30, "CheckAppCRC", F) + L(4, 30, "Time Window", "80 ms") +
           L(4, 30, "EnableSoftResetEntry", T) + L(4, 30, "StayInBootloaderNoApp", F) + L(4, 30, "Baudrate", "19200") +
           L(4, 30, "Serial", "0xcafebabe") + L(4, 30, "Product-ID", "0x1b64:0x0474:0x51") +
           L(4, 30, "Customer use", "0x0c") + L(4, 30, "Key", "0x01-0x02-0x03-0x04-0x05-0x06-0x07-0x08") +
           L(4, 30, "Lock", "0xa55a")},
      {12, {0x01, 0x01, 0x02},
       kBlank + L(4, 30, "Force Bootloader Pin Polarity", "1") + L(4, 30, "GPIO Module Number", "1 -> B") +
           L(4, 30, "Force Bootloader Pin Number", "2")},
      {13, {0x07}, kBlank + L(4, 30, "Time Window", "80 ms")},
      {14, {0x00, 0x4B, 0x00}, kBlank + L(4, 30, "Baudrate", "19200")},
      {15, {0x64, 0x1B, 0x74, 0x04, 0x50, 0x0C},
       kBlank + L(4, 30, "Product-ID", "0x1b64:0x0474:0x50") + L(4, 30, "Customer use", "0x0c")},
      {16, {1, 2, 3, 4, 5, 6, 7, 8}, kBlank + L(4, 30, "Key", "0x01-0x02-0x03-0x04-0x05-0x06-0x07-0x08")},
      {17, {0x34, 0x12}, kBlank + L(4, 30, "Lock", "0x1234")},
  };
  // Expected for byte 0 = 0xA5 (bits 0, 2, 5 and 7): Flash-Main, RAM, EXIT and Driver Stage Init
  // are TRUE. These lines are shared by codes 18 and 46.
  const std::string static_head = L(4, 25, "Enable Flash-Main Access", T) + L(4, 25, "Enable Flash-Info Access", F) +
                                  L(4, 25, "Enable RAM Access", T) + L(4, 25, "Enable Read Access", F) +
                                  L(4, 25, "Enable Proc-Call", F) + L(4, 25, "Enable EXIT", T) +
                                  L(4, 25, "Enable JTAG", F) + L(4, 25, "Enable Driver Stage Init", T);
  // SID is byte 2, and the words from offset 4 onward are read little-endian. The device ID
  // occupies bytes 18 to 25, so PinSampleDelay (bytes 16 and 17) and the locations at 26 to 31
  // keep their offset values.
  const std::string static_tail =
      L(4, 25, "SID", "0x02") + L(4, 25, "PA_IO_SEL", "0x0504") + L(4, 25, "PB_IO_SEL", "0x0706") +
      L(4, 25, "PC0123_IO_SEL", "0x0908") + L(4, 25, "PC4567_IO_SEL", "0x0b0a") + L(4, 25, "SPI_CONFIG", "0x0d0c") +
      L(4, 25, "BAUD_CONFIG", "0x0f0e") + L(4, 25, "PinSampleDelay", "0x1110") + L(4, 25, "DeviceID", "K474.50A") +
      L(4, 25, "App-Info Location", "0x1b1a") + L(4, 25, "App-Reset-Vector Location", "0x1d1c") +
      L(4, 25, "Dev.-Serial Location", "0x1f1e");
  // Bytes 0 and 1 hold the two flag bytes and bytes 18 to 25 hold the device ID; every other byte
  // equals its offset.
  const Bytes static_config = With(With(Seq(32), 0, {0xA5, 0x01}), 18, Text("K474.50A"));
  // Code 18 with second byte 0x01: bit 0 sets LIN High Speed and bit 1 (Time Window) is clear.
  cases.push_back({18, static_config,
                   kBlank + static_head + L(4, 25, "Enable LIN High Speed", T) + L(4, 25, "Enable Time Window", F) +
                       static_tail});
  // Code 46 reads a third bit from the same byte. With 0x06, bits 1 and 2 make Time Window and
  // DisableLINMsgTimeout TRUE and LIN High Speed FALSE.
  cases.push_back({46, With(static_config, 1, {0x06}),
                   kBlank + static_head + L(4, 25, "Enable LIN High Speed", F) + L(4, 25, "Enable Time Window", T) +
                       L(4, 25, "DisableLINMsgTimeout", T) + static_tail});
  // These three codes share the 30-byte layout whose device serial runs from byte 24 to byte 29.
  for (int32_t code : {19, 31, 41}) cases.push_back({code, kBootloaderInfo, BootloaderInfo("0x18 0x19 0x1a 0x1b 0x1c 0x1d")});
  // These codes use a 28-byte layout, so the same fixture cut to its first 28 bytes prints four
  // serial bytes.
  for (int32_t code : {50, 63, 95})
    cases.push_back({code, Bytes(kBootloaderInfo.begin(), kBootloaderInfo.begin() + 28), BootloaderInfo("0x18 0x19 0x1a 0x1b")});
  // Application Entry reads bytes 0 and 1, and the version reads bytes 10 and 11 plus the word at
  // 12 and 13: 0x0d0c = 3340.
  cases.push_back({20, Seq(16),
                   kBlank + L(4, 25, "Application Entry", "0x0100") + L(4, 25, "Actual CRC16", "0x0302") +
                       L(4, 25, "Appinfo stored CRC16", "0x0504") + L(4, 25, "Active Cookie", "0x0706") +
                       L(4, 25, "Kill Cookie", "0x0908") + L(4, 25, "App. Version (Ma.Mi.Bd)", "V10.11.3340") +
                       L(4, 25, "Customer Data", "0x0f0e")});
  // Code 32 uses the same offsets as code 20. Bytes 6 to 9 print as CRC start and word count
  // instead of cookies, and the label width is 31.
  cases.push_back({32, Seq(16),
                   kBlank + L(4, 31, "Application Entry", "0x0100") + L(4, 31, "Actual CRC16", "0x0302") +
                       L(4, 31, "Appinfo stored CRC16", "0x0504") + L(4, 31, "CRC Start Addr", "0x0706") +
                       L(4, 31, "CRC Word Count", "0x0908") + L(4, 31, "App. Version (Ma.Mi.Bd)", "V10.11.3340") +
                       L(4, 31, "Customer Data", "0x0f0e")});
  // Byte 1 = 0x2A is the access-flag byte (bits 1, 3 and 5). Byte 2 = 0x01 prints as a 20 ms time
  // window. The thresholds come from bytes 4 to 7 in hex, and the serial from bytes 8 to 11. A
  // last byte of 0x01 prints "locked".
  cases.push_back({25, With(With(Seq(13), 1, {0x2A, 0x01}), 12, {0x01}),
                   kBlank + L(4, 31, "NAD", "0x00") + "    Access Flags:\n" +
                       Flags(8, {{"Enable OTP Access", false},
                                 {"Enable EEPROM Access", true},
                                 {"Enable RAM Access", false},
                                 {"Enable general Read access", true},
                                 {"Enable procedure call", false},
                                 {"Enable exit (reset) command", true}}) +
                       L(4, 31, "Time Window", "20 ms") + L(4, 31, "SNPD preselection Threshold", "0x0504") +
                       L(4, 31, "SNPD selection Threshold", "0x0706") + L(4, 31, "Serial", "0x0b0a0908") +
                       L(4, 31, "Lock", "locked")});
  // A single access-flag byte, for the two codes that share the six-flag OTP layout.
  for (int32_t code : {26, 33}) cases.push_back({code, {0x15}, kBlank + kOtpFlags26});
  // The label carries the raw byte, here 0x03 for 40 ms. The edge cases also check 0x01 for 20 ms.
  for (int32_t code : {27, 37}) cases.push_back({code, {0x03}, kBlank + L(4, 31, "Time Window (0x03)", "40 ms")});
  // Here the threshold prints in decimal: 0x1234 read little-endian gives 4660. Code 25 prints the
  // same kind of field in hex.
  for (int32_t code : {28, 38, 68, 100})
    cases.push_back({code, {0x34, 0x12}, kBlank + L(4, 31, "SNPD preselection Threshold", "4660")});
  for (int32_t code : {29, 39, 69, 101})
    cases.push_back({code, {0x34, 0x12}, kBlank + L(4, 31, "SNPD selection Threshold", "4660")});
  // The device ID sits in bytes 8 to 15, and byte 40 = 0x05 sets the custom flags EEPROM config
  // and Check CRC. The baud rate reads bytes 4 to 7 as 0x07060504 = 117835012. Byte 2 = 0x02 sets
  // only PowerOff among the factory flags.
  cases.push_back(
      {30, With(With(Seq(46), 8, Text("K467.17A")), 40, {0x05}),
       kBlank + L(4, 31, "Bootloader SID", "0x00") + L(4, 31, "SNPD SID", "0x01") +
           "    Bootloader factory flags:\n" + L(8, 31, "Enable LIN High-speed mode", F) + L(8, 31, "PowerOff", T) +
           L(8, 31, "ExitOnIdle", F) + L(4, 31, "Debounce Value", "0x03") + L(4, 31, "Baudrate", "117835012") +
           L(4, 31, "DeviceID", "K467.17A") + L(4, 31, "Static Custom Config Location", "0x1110") +
           L(4, 31, "Runtime Config Location (EEPROM)", "0x1312") + L(4, 31, "Reset Vector Location", "0x1514") +
           L(4, 31, "Dev.-Serial Location (EEPROM)", "0x1716") + L(4, 31, "EEPROM Lock-Bits", "0x1918") +
           L(4, 31, "Product-ID", "0x1b1a:0x1d1c:0x1e") + L(4, 31, "Customer use", "0x1f") +
           L(4, 31, "Key", "0x20-0x21-0x22-0x23-0x24-0x25-0x26-0x27") + "    Bootloader custom flags:\n" +
           L(8, 31, "Enable EEPROM (runtime) Config", T) + L(8, 31, "Enable SNPD", F) +
           L(8, 31, "Check Application CRC on startup", T) + "    SNPD Config:\n" +
           L(8, 31, "Pull-up current", "1.4mA") + L(8, 31, "Step5 Wait Mode", T) +
           L(8, 31, "End of break Mode", F) + L(8, 31, "Oversampling Mode", F) +
           L(8, 31, "Immediate NAD Update", T) + L(4, 31, "Application Info Location", "0x2d2c")});
  // The IDs and locations start at the same offsets as in code 30. The ADC sample extension (bytes
  // 26 and 27: 0x1B1A = 6938) pushes Product-ID and the key two bytes later. Byte 42 = 0xEA is
  // written into the fixture.
  cases.push_back(
      {48, With(With(Seq(48), 8, Text("K467.17B")), 42, {0xEA}),
       kBlank + L(4, 31, "Bootloader SID", "0x00") + L(4, 31, "SNPD SID", "0x01") +
           "    Bootloader factory flags:\n" + L(8, 33, "Disable LIN Msg Tout", F) +
           L(4, 31, "Debounce Value", "0x03") + L(4, 31, "Baudrate", "117835012") + L(4, 31, "DeviceID", "K467.17B") +
           L(4, 31, "Static Custom Config Location", "0x1110") + L(4, 31, "Runtime Config Location (EE)", "0x1312") +
           L(4, 31, "Reset Vector Location", "0x1514") + L(4, 31, "Dev.-Serial Location (EE)", "0x1716") +
           L(4, 31, "EEPROM Lock-Bits", "0x1918") + L(4, 31, "ADC SampleExt for SNPD", "6938") +
           L(4, 31, "Product-ID", "0x1d1c:0x1f1e:0x20") + L(4, 31, "Customer use", "0x21") +
           L(4, 31, "Key", "0x22-0x23-0x24-0x25-0x26-0x27-0x28-0x29") + "    Bootloader custom flags:\n" +
           L(8, 33, "Enable EEPROM (runtime) Config", F) + L(8, 33, "Enable SNPD", T) +
           L(8, 33, "Check Application CRC on startup", F) + L(8, 33, "Enable LIN High-speed mode", T) +
           L(8, 33, "PowerOff", F) + L(8, 33, "ExitOnIdle", T) + L(8, 33, "WakeUp Flags:", "POR LIN TIMER TEMP -") +
           "    SNPD Config:\n" + L(8, 33, "Pull-up current", "1.6mA") + L(8, 33, "Step5 Wait Mode", T) +
           L(8, 33, "End of break Mode", F) + L(8, 33, "Oversampling Mode", F) + L(8, 33, "Immediate NAD Update", T) +
           L(4, 31, "Application Info Location", "0x2f2e")});
  // Byte 1 = 0x3E sets flag bits 1 to 5. The thresholds print in decimal: 0x0504 = 1284 and 0x0706
  // = 1798. The last byte, 0x18, prints "unlocked".
  cases.push_back({35, With(Seq(25), 1, {0x3E, 0x0C}),
                   kBlank + L(4, 31, "NAD", "0x00") + "    Access Flags:\n" +
                       Flags(8, {{"Enable OTP Access", false},
                                 {"Enable EEPROM Access", true},
                                 {"Enable Flat CPU Access", true},
                                 {"Enable general Read access", true},
                                 {"Enable procedure call", true},
                                 {"Enable exit (reset) command", true}}) +
                       L(4, 31, "Time Window", "50 ms") + L(4, 31, "EnableSoftResetEntry", T) +
                       L(4, 31, "SNPD preselection Threshold", "1284") + L(4, 31, "SNPD selection Threshold", "1798") +
                       L(4, 31, "Serial", "0x0b0a0908") + L(4, 31, "Exception Table Location", "0x0f0e0d0c") +
                       L(4, 31, "Key", "0x10-0x11-0x12-0x13-0x14-0x15-0x16-0x17") + L(4, 31, "Lock", "unlocked")});
  // A single flag byte, 0x21, for the two codes that share the flat-CPU flag layout.
  for (int32_t code : {36, 42}) cases.push_back({code, {0x21}, kBlank + kFlatFlags36});
  // Lines shared by codes 40 and 49. The serial location, config location and runtime config
  // location are double words at offsets 8, 12 and 16. The baud rate reads bytes 32 to 35 as
  // 0x23222120 = 589439264.
  const std::string head40 =
      L(4, 33, "DeviceID", "W306.15A") + L(4, 33, "Dev.-Serial Location (EEPROM)", "0x0b0a0908") +
      L(4, 33, "Static Custom Config Location", "0x0f0e0d0c") +
      L(4, 33, "Runtime Config Location (EEPROM)", "0x13121110") + L(4, 33, "EEPROM Lock-Bits", "0x1514") +
      L(4, 33, "EEPROM Margin-Read Trim", "6") + L(4, 33, "Product-ID", "0x1918:0x1b1a:0x1c") +
      L(4, 33, "Customer use", "0x1d") + L(4, 33, "Bootloader SID", "0x1e") + L(4, 33, "SNPD SID", "0x1f") +
      L(4, 33, "Baudrate", "589439264 bps");
  // The custom-flag byte is offset 37, which holds 0x25 (bits 0, 2 and 5). That is why EEPROM
  // config, LIN high-speed and debug access are TRUE.
  const std::string flags40 = "    Bootloader custom flags:\n" + L(8, 32, "Enable EEPROM (runtime) Config", T) +
                              L(8, 32, "Enable SNPD", F) + L(8, 32, "Enable LIN High-speed mode", T) +
                              L(8, 32, "Disable Msg Timeout", F) + L(8, 32, "ExitOnIdle", F) +
                              L(8, 32, "Enable Debug Access", T) + "    SNPD Config:\n" +
                              L(8, 32, "Pull-up current", "1.0mA") + L(8, 32, "Step5 Wait Mode", T) +
                              L(8, 32, "End of break Mode", F) + L(8, 32, "Oversampling Mode", F) +
                              L(8, 32, "Immediate NAD Update", T);
  // Code 40 prints byte 36 (0x24) as a single debounce value.
  cases.push_back({40, With(Seq(40), 0, Text("W306.15A")),
                   kBlank + head40 + L(4, 33, "Debounce Value", "0x24") + flags40});
  // Code 49 splits byte 36 into its low nibble (0x04) and high nibble (0x02). It also reads one
  // more byte, offset 40, as the method ID 0x28, so its fixture is 41 bytes.
  cases.push_back({49, With(Seq(41), 0, Text("W306.15A")),
                   kBlank + head40 + "    Debounce Config: \n" + L(8, 32, "SCI Debounce Value", "0x04") +
                       L(8, 32, "Short-Detect Debounce Value", "0x02") + flags40 + L(8, 32, "CheckMethodID", T) +
                       L(4, 36, "SNPD MethodID", "0x28")});
  // Written out by hand because here the colon follows the label directly, which L cannot produce.
  cases.push_back({44, {0x78, 0x56, 0x34, 0x12}, kBlank + "    Exception Table Location:    0x12345678\n"});
  // These two sub-blocks are the expected text shared by codes 51 and 96.
  const std::string snpd_62 = Snpd("    SNPD Preselection Config:", false, true, "0x4f", true, "0x03");
  const std::string snpd_64 = Snpd("    SNPD Selection Config:", false, false, "0x50", false, "0x00");
  // The device ID fills bytes 0 to 7. Byte 80, right after the Level 3 lock bits (78 and 79), is
  // overwritten with 0x53 and yields "Execute SW reset". The baud rate reads bytes 48 to 51 as
  // 0x33323130 = 858927408.
  cases.push_back(
      {51, With(With(Seq(86), 0, Text("W467.19A")), 80, {0x53}),
       kBlank + L(4, 36, "DeviceID", "W467.19A") + "    Runtime DataStorage Location Definition:\n" +
           L(8, 36, "FlashTarget", "0x0908") + L(8, 36, "MemType", "0x0b0a") + L(8, 36, "Page0Addr", "0x0f0e0d0c") +
           L(8, 36, "Page1Addr", "0x13121110") + L(8, 36, "PageSize", "0x17161514") +
           L(4, 36, "Static Custom Config Data Location", "0x1b1a1918") +
           L(4, 36, "Dev.-Serial Location (PUDIN)", "0x1f1e1d1c") + L(4, 36, "ADA Config", "0x2120") +
           L(4, 36, "Product-ID", "0x2524:0x2726:0x0028") + L(4, 36, "Customer use", "0x29") +
           L(4, 36, "Bootloader SID", "0x2a") + L(4, 36, "SNPD SID", "0x2b") + L(4, 36, "Initial SID", "0x2c") +
           L(4, 36, "Baudrate", "858927408") + L(4, 36, "SCI Debounce Config", "0x34") +
           "    Bootloader custom flags:\n" + L(8, 36, "Enable FLASH (runtime) Config", T) +
           L(8, 36, "Enable SNPD", F) + L(8, 36, "Enable LIN High-speed mode", T) +
           L(8, 36, "Disable LIN message timeout", F) + L(8, 36, "ExitOnIdle", T) + L(8, 36, "EnableDebugAccess", T) +
           "    SNPD Type3 Config:\n" + L(8, 36, "Select threshold", "0x3736") + L(8, 36, "Max IShunt Sel", "0x3938") +
           L(8, 36, "Step size select", "0x3b3a") + L(8, 36, "Step size max", "0x3d3c") + snpd_62 + snpd_64 +
           L(4, 36, "SNPD MethodID", "0x42") + "    SNPD Config Flags:\n" +
           L(8, 36, "Enable reverse current detection", T) + L(8, 36, "Select current output destination", "LIN_M") +
           L(8, 36, "EndofBreakMode", "13TBit") + L(8, 36, "Immediate NAD Update", F) +
           L(8, 36, "Check SNPD Method ID", F) + L(4, 36, "FlashFuse LockBits", "0x4544") +
           L(4, 36, "FlashMain LockBits", "0x4746") + L(4, 36, "FlashFine LockBits Level 0", "0x4948") +
           L(4, 36, "FlashFine LockBits Level 1", "0x4b4a") + L(4, 36, "FlashFine LockBits Level 2", "0x4d4c") +
           L(4, 36, "FlashFine LockBits Level 3", "0x4f4e") +
           L(4, 36, "FlashIPExit Strategy Select", "Execute SW reset") +
           L(4, 36, "Application Exception Table Location", "0x55545352")});
  // Unlike code 51, PageSize here is a 16-bit word (0x1514). Byte 88 is overwritten with 0x01 and
  // yields "Use Callback". One line is written out by hand because its label is followed by a tab,
  // not L's padding.
  cases.push_back(
      {96, With(With(Seq(96), 0, Text("W491.32A")), 88, {0x01}),
       kBlank + L(4, 36, "DeviceID", "W491.32A") + "    Runtime DataStorage Location Definition:\n" +
           L(8, 36, "FlashTarget", "0x0908") + L(8, 36, "MemType", "0x0b0a") + L(8, 36, "Page0Addr", "0x0f0e0d0c") +
           L(8, 36, "Page1Addr", "0x13121110") + L(8, 36, "PageSize", "0x1514") +
           L(4, 36, "Static Custom Config Data Location", "0x1b1a1918") +
           L(4, 36, "Dev.-Serial Location (PUDIN)", "0x1f1e1d1c") + L(4, 36, "ADA Config", "0x2120") +
           "    Type3MeasOnlyConfig:\n" + L(8, 36, "Enable Meas Only Usage", F) +
           L(8, 36, "Max Shunt Meas Config", "0x11") + L(4, 36, "EELockBits", "0x2524") +
           L(4, 36, "Product-ID", "0x2928:0x2b2a:0x2c") + L(4, 36, "Customer use", "0x2d") +
           L(4, 36, "Bootloader SID", "0x2e") + L(4, 36, "SNPD SID", "0x2f") + L(4, 36, "Initial SID", "0x30") +
           L(4, 36, "Baudrate", "926299444") + L(4, 36, "SCI Debounce Config", "0x38") +
           L(8, 36, "SCI Debounce Value", "0x00") + L(8, 36, "SCI Short Detect Debounce Value", "0x03") +
           "    Bootloader custom flags:\n" + L(8, 36, "Enable FLASH (runtime) Config", T) +
           L(8, 36, "Enable SNPD", F) + L(8, 36, "Enable LIN High-speed mode", F) +
           L(8, 36, "Disable LIN message timeout", T) + L(8, 36, "ExitOnIdle", T) + L(8, 36, "EnableDebugAccess", T) +
           L(8, 36, "Detect Post PID Collisions", F) + "    SNPD physical configuration:\n" +
           L(8, 36, "Meas In Mux Select", "0x00") + L(8, 36, "Gain Select", "0x01") + L(8, 36, "Enable Filter", T) +
           L(8, 36, "Offset Select", "0x01") + L(8, 36, "Amp Select", "0x01") +
           "        Enable Common Mode Meas\t            : FALSE\n" + L(8, 36, "Output Current Destination", "0x00") +
           "    SNPD Config Flags:\n" + L(8, 36, "Enable Reverse Current Detection", T) +
           L(8, 36, "OutputCurrentDestination", "0x01") + L(8, 36, "End Of Break Mode", "0x00") +
           L(8, 36, "Immediate NAD Update", "0x01") + L(8, 36, "Check Method ID", "0x01") +
           L(8, 36, "EnableType3ReverseCurrentDetection", T) + L(8, 36, "EnableType3MeasOnlyModeUsage", F) +
           "    SNPD Fsm Config:\n" + L(8, 36, "End Of Break Mode", "0x00") + L(8, 36, "Step 4 Wait Mode", "0x00") +
           L(8, 36, "Step 5 Wait Mode", "0x01") + L(8, 36, "Disable ADC Trigger", "0x01") +
           L(8, 36, "FSM Diff Select", "0x01") + L(4, 40, "SNPD Mode Select", "0x3d") + snpd_62 + snpd_64 +
           "    SNPD Type3 Config:\n" + L(8, 36, "Select threshold", "0x4342") + L(8, 36, "Max IShunt Sel", "0x4544") +
           L(8, 36, "Step size select", "0x4746") + L(8, 36, "Step size max", "0x4948") +
           L(4, 36, "SNPD MethodID", "0x4a") + L(4, 36, "FlashFuse LockBits", "0x4d4c") +
           L(4, 36, "FlashMain LockBits", "0x4f4e") + L(4, 36, "FlashFine LockBits Level 0", "0x5150") +
           L(4, 36, "FlashFine LockBits Level 1", "0x5352") + L(4, 36, "FlashFine LockBits Level 2", "0x5554") +
           L(4, 36, "FlashFine LockBits Level 3", "0x5756") + L(4, 36, "FlashIPExit Strategy Select", "Use Callback") +
           L(4, 36, "Application Exception Table Location", "0x5f5e5d5c")});
  // Byte 76, after the Level 3 lock bits, is 0x02 and yields "Enter safe state". The baud rate
  // reads bytes 28 to 31 as 0x1f1e1d1c = 522067228. The debounce byte 0x20 splits into 0x00 and
  // 0x02.
  cases.push_back(
      {64, With(With(Seq(77), 0, Text("W467.19C")), 76, {0x02}),
       kBlank + L(4, 36, "DeviceID", "W467.19C") + L(4, 36, "Device Serial Location (PUDIN)", "0x0908") +
           L(4, 36, "Static Custom Config Data Location", "0x0b0a") +
           L(4, 36, "Runtime Config Data Location", "0x0d0c") +
           L(4, 36, "Application Reset Vector Location", "0x0f0e") + L(4, 36, "EEPROM Lock-Bits", "0x1110") +
           L(4, 36, "Product-ID", "0x1312:0x1514:0x1716") + L(4, 36, "Bootloader SID", "0x18") +
           L(4, 36, "SNPD SID", "0x19") + L(4, 36, "Initial NAD", "0x1a") + L(4, 36, "Baudrate", "522067228") +
           L(4, 36, "SCI Debounce Config", "0x20") + L(8, 36, "SCI Debounce Config", "0x00") +
           L(8, 36, "SCI Short Detect Debounce Value", "0x02") + "    Bootloader custom flags:\n" +
           L(8, 36, "Enable EEPROM (runtime) Config", F) + L(8, 36, "Enable SNPD", T) +
           L(8, 36, "Enable LIN High-speed mode", F) + L(8, 36, "Disable LIN message timeout", F) +
           L(8, 36, "Detect Post PID Collision", F) + L(8, 36, "PowerOff", T) + L(8, 36, "ExitOnIdle", F) +
           L(8, 36, "EnableDebugAccess", F) + L(8, 36, "WakeUpFlags", "0x03") + "    SNPD Config Flags:\n" +
           L(8, 36, "Immediate NAD Update", F) + L(8, 36, "Check SNPD Method ID", F) +
           L(8, 36, "Type3 reverse current detection", "Enable") + L(8, 36, "Type3 measure mode only", "Disable") +
           L(4, 36, "SNPD Mode Select", "Type 2") + "    SNPD Phy Config flags:\n" + L(8, 36, "MeasInMux Select", F) +
           L(8, 36, "Gain Select", "0x06") + L(8, 36, "Enable Filter", F) + L(8, 36, "Offset Select", F) +
           L(8, 36, "Amp Select", T) + L(8, 36, "Enable common mode measurement", F) +
           L(8, 36, "Output current direction", F) + "    SNPD FSM Config flags:\n" +
           L(8, 36, "End of Break mode", T) + L(8, 36, "Step 4 Wait Mode", T) + L(8, 36, "Step 5 Wait Mode", T) +
           L(8, 36, "FSMDiff Select", F) + L(4, 36, "SNPD Type3 Config Select threshold", "0x2928") +
           L(4, 36, "SNPD Type3 Config Max IShunt Sel", "0x2b2a") +
           L(4, 36, "SNPD Type3 Config I Step size select", "0x2d2c") +
           L(4, 36, "SNPD Type3 Config I Step size max", "0x2f2e") +
           Snpd("    SNPD Preselection Config:", false, false, "0x4c", false, "0x00") +
           Snpd("    SNPD Selection Config:", false, true, "0x4c", true, "0x00") + L(4, 36, "SNPD MethodID", "0x34") +
           L(4, 36, "Key", "0x35-0x36-0x37-0x38-0x39-0x3a-0x3b-0x3c") + L(4, 36, "NAD Location", "0x3f3e") +
           L(4, 36, "FlashFuse LockBits", "0x4140") + L(4, 36, "FlashMain LockBits", "0x4342") +
           L(4, 36, "FlashFine LockBits Level 0", "0x4544") + L(4, 36, "FlashFine LockBits Level 1", "0x4746") +
           L(4, 36, "FlashFine LockBits Level 2", "0x4948") + L(4, 36, "FlashFine LockBits Level 3", "0x4b4a") +
           L(4, 36, "FlashIPExit Strategy Select", "Enter safe state")});
  // Expected for flag byte 0x1B (bits 0, 1, 3 and 4): only general Read access is FALSE. Shared by
  // codes 52 and 53.
  const std::string flags52 = Flags(8, {{"Enable FLASH Access", true},
                                        {"Enable Flat Area Access", true},
                                        {"Enable general Read access", false},
                                        {"Enable procedure call", true},
                                        {"Enable exit (reset) command", true}});
  // Byte 0 holds the flags and byte 1 = 0x0E holds the time window and soft-reset entry. Serial is
  // bytes 2 to 5 and the key bytes 6 to 13. Byte 14 = 0x01 prints "locked".
  cases.push_back({52, With(With(Seq(15), 0, {0x1B, 0x0E}), 14, {0x01}),
                   kBlank + "    Access Flags:\n" + flags52 + L(4, 31, "Time Window", "70 ms") +
                       L(4, 31, "EnableSoftResetEntry", T) + L(4, 31, "Serial", "0x05040302") +
                       L(4, 31, "Key", "0x06-0x07-0x08-0x09-0x0a-0x0b-0x0c-0x0d") + L(4, 31, "Lock", "locked")});
  // The flags-only code for the same byte and text as code 52.
  cases.push_back({53, {0x1B}, kBlank + "    Access Flags:\n" + flags52});
  // Expected for 0x2A (bits 1, 3 and 5). EEPROM access comes from bit 5 but prints last.
  const std::string flags97 = Flags(8, {{"Enable FLASH Access", false},
                                        {"Enable Flat 32 BitArea Access", true},
                                        {"Enable general Read access", false},
                                        {"Enable procedure call", true},
                                        {"Enable exit (reset) command", false},
                                        {"Enable EEPROM Access", true}});
  // The same offsets as code 52, except that byte 14 = 0x0e prints "unlocked". Two decimal
  // thresholds follow: 0x1110 = 4368 and 0x1312 = 4882.
  cases.push_back({97, With(Seq(20), 0, {0x2A}),
                   kBlank + "    Access Flags:\n" + flags97 + L(4, 31, "Time Window", "20 ms") +
                       L(4, 31, "EnableSoftResetEntry", F) + L(4, 31, "Serial", "0x05040302") +
                       L(4, 31, "Key", "0x06-0x07-0x08-0x09-0x0a-0x0b-0x0c-0x0d") + L(4, 31, "Lock", "unlocked") +
                       L(4, 31, "SNPD preselection Threshold", "4368") + L(4, 31, "SNPD selection Threshold", "4882")});
  cases.push_back({98, {0x2A}, kBlank + "    Access Flags:\n" + flags97});
  // Expected for 0x15 (bits 0, 2 and 4). Code 102 adds an EEPROM line after these.
  const std::string flags58 = "    Access Flags:\n" + Flags(8, {{"Enable FLASH Access", true},
                                                               {"Enable Flat 32Bit Area Access", false},
                                                               {"Enable general Read access", true},
                                                               {"Enable procedure call", false},
                                                               {"Enable exit (reset) command", true}});
  cases.push_back({58, {0x15}, kBlank + flags58});
  // 0x35 adds bit 5 to code 58's bits. Bit 5 prints as a sixth flag line after the shared heading
  // block.
  cases.push_back({102, {0x35}, kBlank + flags58 + L(8, 31, "Enable EEPROM Access", T)});
  // Byte 1 = 0x55 sets bits 0, 2, 4 and 6 of the seven flags, and byte 2 = 0x02 prints as a 30 ms
  // time window. The thresholds print in decimal, and the last byte, 0x0c, prints "unlocked".
  cases.push_back({65, With(Seq(13), 1, {0x55}),
                   kBlank + L(4, 31, "NAD", "0x00") + "    Access Flags:\n" +
                       Flags(8, {{"Enable FLASH Access", true},
                                 {"Enable EEPROM Access", false},
                                 {"Enable RAM Access", true},
                                 {"Enable Flat Area Access", false},
                                 {"Enable general Read access", true},
                                 {"Enable procedure call", false},
                                 {"Enable exit (reset) command", true}}) +
                       L(4, 31, "Time Window", "30 ms") + L(4, 31, "EnableSoftResetEntry", F) +
                       L(4, 31, "SNPD preselection Threshold", "1284") + L(4, 31, "SNPD selection Threshold", "1798") +
                       L(4, 31, "Serial", "0x0b0a0908") + L(4, 31, "Lock", "unlocked")});
  // These two codes share the seven-flag layout checked with 0x2A.
  for (int32_t code : {66, 70}) cases.push_back({code, {0x2A}, kBlank + kFlags66});
  const std::string flags91 = "    Access Flags:\n" + Flags(8, {{"Enable FLASH Access", true},
                                                               {"Enable FLAT Access", false},
                                                               {"Enable general Read access", true},
                                                               {"Enable exit (reset) command", false}});
  // Only four flags are printed from byte 0. Serial and key follow at bytes 2 to 13, and byte 15
  // is printed as the NAD.
  cases.push_back({91, With(Seq(16), 0, {0x11}),
                   kBlank + flags91 + L(4, 31, "Time Window", "20 ms") + L(4, 31, "EnableSoftResetEntry", F) +
                       L(4, 31, "Serial", "0x05040302") + L(4, 31, "Key", "0x06-0x07-0x08-0x09-0x0a-0x0b-0x0c-0x0d") +
                       L(4, 31, "NAD", "0x0f")});
  cases.push_back({92, {0x11}, kBlank + flags91});
  // Four codes share a single time-window byte, for which 0x05 prints 60 ms.
  for (int32_t code : {54, 67, 93, 99}) cases.push_back({code, {0x05}, kBlank + L(4, 31, "Time Window", "60 ms")});
  cases.push_back({55, {1, 2, 3, 4, 5, 6, 7, 8}, kBlank + L(4, 31, "Key", "0x01-0x02-0x03-0x04-0x05-0x06-0x07-0x08")});
  // Three bytes read little-endian: 0x00E100 = 57600, with a label width of 32.
  cases.push_back({56, {0x00, 0xE1, 0x00}, kBlank + L(4, 32, "Baudrate", "57600")});
  // A section byte, then three little-endian words: A7 31 gives 0xa731, and so on.
  cases.push_back({57, {0x03, 0x31, 0xA7, 0x5C, 0x82, 0xE4, 0x19},
                   kBlank + L(4, 32, "Mem Section", "0x03") + L(4, 32, "password", "0xa731 0x825c 0x19e4")});
  for (int32_t code : {59, 94}) cases.push_back({code, {0x21}, kBlank + L(4, 31, "NAD", "0x21")});
  // The address-space text depends only on the code. Code 60 reads a 16-bit start address and code
  // 61 a 32-bit one.
  cases.push_back({60, {0x00, 0x80},
                   kBlank + L(4, 31, "Addr Space", "0xC1 - Flat 16 bit") + L(4, 31, "Start Addr", "0x8000")});
  cases.push_back({61, {0x78, 0x56, 0x34, 0x12},
                   kBlank + L(4, 31, "Addr Space", "0xC2 - Flat 32 bit") + L(4, 31, "Start Addr", "0x12345678")});
  cases.push_back({71, {0x34, 0x12},
                   kBlank + L(4, 31, "Addr Space", "0x81 - Flat 16Bit CPU memory region (16Bit)") +
                       L(4, 31, "Start Addr", "0x1234")});
  cases.push_back({72, {0x34, 0x12},
                   kBlank + L(4, 31, "Addr Space", "0x90 - RAM memory region (16bit)") +
                       L(4, 31, "Start Addr", "0x1234")});
  // Byte 0 is the section, bytes 1 to 4 the start and bytes 5 to 8 the length, each read
  // little-endian.
  cases.push_back({62, Seq(9),
                   kBlank + L(4, 31, "Memory Sectopn ID", "0x00") + L(4, 31, "Start Address", "0x04030201") +
                       L(4, 31, "Length", "0x08070605")});
  // The same three fields as code 62 with 16-bit addresses, in five bytes.
  cases.push_back({73, Seq(5),
                   kBlank + L(4, 31, "Memory Sectopn ID", "0x00") + L(4, 31, "Start Address", "0x0201") +
                       L(4, 31, "Length", "0x0403")});
  // The items of the K47528A configuration block.
  const Bytes four = {0x11, 0x22, 0x33, 0x44};
  // Shared by codes 81, 83, 84 and 85. Each prints the four raw bytes, then words 0x2211 and
  // 0x4433.
  const std::string four_text = "0x11 0x22 0x33 0x44";
  cases.push_back({74, {0x3C}, kBlank + L(4, 31, "CmdID", "0x3c")});
  cases.push_back({75, {0x02}, kBlank + L(4, 31, "LinAAType", "0x02")});
  cases.push_back({76, {0x34, 0x12}, kBlank + L(4, 31, "SciDivider", "0x1234")});
  cases.push_back({77, {0x34, 0x12, 0x02, 0x01},
                   kBlank + L(4, 31, "SysRom_Crc_and_Version", "0x34 0x12 0x02 0x01") + L(8, 31, "CRC", "0x1234") +
                       L(8, 31, "Version", "0x0102")});
  cases.push_back({78, {0x00, 0xF0, 0x05},
                   kBlank + L(4, 31, "SysRom_IfTable", "0x00 0xf0 0x05") + L(8, 31, "IfTableAddr", "0xf000") +
                       L(8, 31, "Number of entries in IfTable", "0x05")});
  cases.push_back({79, {0x00, 0x02, 0x80, 0x00},
                   kBlank + L(4, 31, "FuncletBufferInfo", "0x00 0x02 0x80 0x00") +
                       L(8, 31, "FuncletBufferAddr", "0x0200") + L(8, 31, "FuncletBufferSize", "0x0080")});
  cases.push_back({80, {0xCD, 0xAB}, kBlank + L(4, 31, "MtpPrg_key", "0xabcd")});
  cases.push_back({81, four,
                   kBlank + L(4, 31, "MtpPrg_nominal_margin_crc", four_text) + L(8, 31, "NominalCrc", "0x2211") +
                       L(8, 31, "MarginCrc", "0x4433")});
  cases.push_back({82, {0x11, 0x22}, kBlank + L(4, 31, "MtpPrg_lin_crc", "0x2211")});
  cases.push_back({83, four,
                   kBlank + L(4, 31, "OtpPrg_weak_and_leaky_crc", four_text) + L(8, 31, "WeakCrc", "0x2211") +
                       L(8, 31, "LeakyCrc", "0x4433")});
  cases.push_back({84, four,
                   kBlank + L(4, 31, "OtpPrg_nominal_and_lin_crc", four_text) + L(8, 31, "NominalCrc", "0x2211") +
                       L(8, 31, "LinCrc", "0x4433")});
  cases.push_back({85, four,
                   kBlank + L(4, 31, "LinAA_Thresholds", four_text) + L(8, 31, "I_Thr_Step5", "0x2211") +
                       L(8, 31, "I_Thr_Step7", "0x4433")});
  cases.push_back({86, {0x07}, kBlank + L(4, 31, "LinAA_IPU", "0x07")});
  // The start address is a little-endian word, and the two following bytes print as the register
  // values.
  cases.push_back({88, {0x00, 0x90, 0xAA, 0x55},
                   kBlank + L(4, 31, "CallProc", "0x00 0x90 0xaa 0x55") + L(8, 31, "Start Address", "0x9000") +
                       L(8, 31, "value of TQ80 register A", "0xaa") + L(8, 31, "value of TQ80 register X", "0x55")});
  // The single TimeWindowSize item, where 0x02 prints 40 ms.
  cases.push_back({90, {0x02}, kBlank + L(4, 31, "TimeWindowSize", "40 ms")});
  // The whole block with a first byte of 0x01, which prints a 20 ms TimeWindowSize line before the
  // shared body.
  cases.push_back({87, With(Seq(38), 0, {0x01}), kBlank + L(4, 31, "TimeWindowSize", "20 ms") + Config87Body()});
  return cases;
}

// Runs every fixture against its exact text, then checks coverage in both directions. An
// interpreted code with no case fails, and so does a case for a code the printer does not
// interpret.
TEST(ConfigOptionPrinterTest, EveryInterpretedCodePrintsItsFields) {
  const std::vector<Case> cases = Cases();
  // One slot for each code from 0 to 102, so every fixture code must fall in that range. Duplicate
  // codes simply set the same slot again.
  std::vector<bool> covered(103, false);
  for (const Case& c : cases) {
    // Names the failing code and its type name on every expectation raised inside this iteration.
    SCOPED_TRACE(testing::Message() << "code " << c.code << " (" << ConfigOptionTypeToString(c.code) << ")");
    EXPECT_EQ(FormatConfigOptionValue(c.code, c.value.data(), static_cast<uint32_t>(c.value.size())), c.text);
    covered[static_cast<size_t>(c.code)] = true;
  }
  for (int32_t code = 0; code <= 102; ++code)
    EXPECT_EQ(covered[static_cast<size_t>(code)], IsConfigOptionTypeInterpreted(code)) << "code " << code;
}

// Codes the printer does not interpret, including 103, 200 and -1, which lie outside the
// registered range. They print an empty string even when eight readable bytes are given.
TEST(ConfigOptionPrinterTest, CodesWithoutInterpretationPrintNothing) {
  const Bytes value(8, 0x55);
  for (int32_t code : {0, 1, 21, 22, 23, 24, 43, 47, 89, 103, 200, -1}) {
    EXPECT_FALSE(IsConfigOptionTypeInterpreted(code)) << code;
    EXPECT_EQ(FormatConfigOptionValue(code, value.data(), 8), "") << code;
  }
}

// Checks the refusals: an empty value, a null pointer, typed values of the wrong size, and block
// values one byte short.
TEST(ConfigOptionPrinterTest, RefusedValuesPrintInvalid) {
  const Bytes big(200, 0x01);
  // Empty: on the header line; the baud rate after its blank line.
  for (int32_t code = 0; code <= 102; ++code) {
    if (!IsConfigOptionTypeInterpreted(code)) continue;
    // Both an empty value and a null pointer with a size of 4 are refused. Code 14 alone prints
    // its INVALID after the two block newlines; every other code prints it on the header line.
    EXPECT_EQ(FormatConfigOptionValue(code, big.data(), 0), code == 14 ? "\n\nINVALID\n" : "INVALID\n") << code;
    EXPECT_EQ(FormatConfigOptionValue(code, nullptr, 4), code == 14 ? "\n\nINVALID\n" : "INVALID\n") << code;
  }
  // Typed values of the wrong size, in both directions.
  const struct {
    int32_t code;
    uint32_t size;
    std::string text;
  } sizes[] = {{5, 3, "INVALID\n"},  {5, 5, "INVALID\n"},  {6, 7, "INVALID\n"},      {6, 9, "INVALID\n"},
               {14, 2, "\n\nINVALID\n"}, {14, 4, "\n\nINVALID\n"}, {15, 5, "INVALID\n"}, {15, 7, "INVALID\n"},
               {34, 1, "INVALID\n"}};
  // The source buffer is 200 bytes, so every tested size stays inside it.
  for (const auto& s : sizes) EXPECT_EQ(FormatConfigOptionValue(s.code, big.data(), s.size), s.text) << s.code;
  // A value one byte shorter than its layout.
  for (const Case& c : Cases()) {
    if (c.code == 5 || c.code == 6 || c.value.size() < 2) continue;
    EXPECT_EQ(FormatConfigOptionValue(c.code, c.value.data(), static_cast<uint32_t>(c.value.size() - 1)),
              c.code == 14 ? "\n\nINVALID\n" : "INVALID\n")
        << "code " << c.code;
  }
  // Longer than the layout: the layout's fields only.
  const Bytes lock = {0x34, 0x12, 0xFF, 0xFF};
  // Block codes accept extra bytes. Code 17 prints the lock from bytes 0 and 1 and ignores the two
  // trailing 0xFF bytes.
  EXPECT_EQ(FormatConfigOptionValue(17, lock.data(), 4), "\n\n    Lock                          : 0x1234\n");
}

// The last case puts "AB" and a zero byte at the start of the ID. Its expected text replaces the
// eight ID characters at offset 33, which is 2 newlines, 4 blanks, a width of 25 and ": ".
TEST(ConfigOptionPrinterTest, SingleFieldEdgeCases) {
  const struct {
    int32_t code;
    Bytes value;
    std::string text;
  } cases[] = {
      {2, {0}, "0 ms\n"},
      {2, {5}, "?? ms\n"},
      {7, {0}, "FALSE\n"},
      {8, {15, 1}, "NONE\n"},
      {8, {3, 0}, "PC3, Low\n"},
      {8, {12, 1}, "P??, High\n"},
      {9, {3}, "Unknown Mode\n"},
      {10, {0}, "No protection\n"},
      {10, {250}, "NAD writable, all other options protected\n"},
      {10, {255}, "Protected\n"},
      {10, {2}, "Unknown protection level\n"},
      {13, {0x00}, "\n\n    Time Window                   : off\n"},
      {27, {0x01}, "\n\n    Time Window (0x01)             : 20 ms\n"},
      {90, {0x00}, "\n\n    TimeWindowSize                 : off\n"},
      {90, {0x04}, "\n\n"},
      // A device id of eight characters is not cut short, one of fewer stops at its zero byte.
      {19, With(With(Seq(30), 0, Text("AB")), 2, {0}),
       BootloaderInfo("0x18 0x19 0x1a 0x1b 0x1c 0x1d").replace(2 + 4 + 25 + 2, 8, "AB")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatConfigOptionValue(c.code, c.value.data(), static_cast<uint32_t>(c.value.size())), c.text)
        << "code " << c.code;
  // The whole K47528A block with a first byte of 7 prints no TimeWindowSize line.
  const Bytes block = With(Seq(38), 0, {0x07});
  // A first byte of 7 drops only the TimeWindowSize line; every later field prints as usual.
  EXPECT_EQ(FormatConfigOptionValue(87, block.data(), 38), kBlank + Config87Body());
}

TEST(ConfigOptionPrinterTest, PrintWritesTheTextToTheConsole) {
  const Bytes nad = {0x7E};
  // Collects what is printed while the capture object exists.
  ConsoleCapture capture;
  PrintConfigOptionValue(3, nad.data(), 1);
  // Code 1 is not interpreted, so this call adds nothing and the captured text is code 3's line
  // alone.
  PrintConfigOptionValue(1, nad.data(), 1);
  EXPECT_EQ(capture.Text(), "0x7e\n");
}

// Every registered option of an interpreted code holds at least the bytes its printout reads, so
// a get of it never prints "INVALID" for a record of the declared size.
TEST(ConfigOptionPrinterTest, RegisteredOptionsFitTheirLayouts) {
  // The built-in device types must be registered before the registry can be read.
  ZORRegisterBuiltInDeviceTypes();
  int checked = 0;
  std::vector<const CZORDeviceInfo*> infos;
  for (const auto& info : ZORDeviceInfoRegistry().GetDeviceInfos()) {
    infos.push_back(info.get());
    // Each broadcast description has its own option list, so it is checked as a device of its own.
    if (info->GetBroadcastInfo() != nullptr) infos.push_back(info->GetBroadcastInfo());
  }
  for (const CZORDeviceInfo* info : infos) {
    for (const ZORConfigOptionDesc* option : info->GetConfigOptions()) {
      // Only readable options of interpreted codes are ever printed, so only those are checked.
      if (option == nullptr || !option->readable || !IsConfigOptionTypeInterpreted(option->option_type)) continue;
      ++checked;
      // The number of bytes the printout of this code reads.
      const uint32_t needed = ConfigOptionLayoutSize(option->option_type);
      EXPECT_GE(option->size, static_cast<int32_t>(needed))
          << info->GetTypeName() << " " << option->name << " code " << option->option_type;
      // These four codes refuse a longer value too, as RefusedValuesPrintInvalid shows. So their
      // declared size must match the layout exactly, not just cover it.
      const bool typed = option->option_type == 5 || option->option_type == 6 || option->option_type == 14 ||
                         option->option_type == 15;
      if (typed) {
        EXPECT_EQ(option->size, static_cast<int32_t>(needed)) << info->GetTypeName() << " " << option->name;
      }
    }
  }
  // Fails if no option was checked, so an empty registry cannot pass the test.
  EXPECT_GT(checked, 0);
}

}  // namespace
