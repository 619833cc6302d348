/*
 * Turns the raw bytes of a configuration option into labelled text, chosen by the option's type
 * code. A few codes print a short value on the caller's header line. Codes 14 and 15 go through
 * typed decoders. Every other interpreted code looks up a Block whose rows PrintRows walks in
 * order, with Include rows splicing in shared layouts at a byte offset and Group rows setting the
 * indent and width that carry on through includes. RowEnd and RowsEnd walk the same tables to find
 * how many bytes a layout reads, and a value shorter than that prints as INVALID.
 */
#include "apps/vornix/config_option_printer.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <iterator>
#include <span>

#include "bootloader/core/option_value.h"
#include "foundation/console.h"
#include "foundation/text.h"

namespace {

// ---- Layout rows ------------------------------------------------------------------------------
//
// A block is a list of rows. A field row prints `indent` blanks, its label left-aligned in
// `width` characters (a longer label is not cut), ": ", its value and a line end; the indent and
// width come from the last Group row before it. Positions are byte offsets into the value;
// multi-byte numbers are little-endian.

enum class Kind : uint8_t {
  kGroup,           // sets indent (lo) and width (hi) of the following fields
  kLine,            // label printed as a line
  kBits,            // bits lo..hi of byte pos
  kMasked,          // byte pos AND lo, not shifted
  kWord,            // 16 bits from pos
  kDword,           // 32 bits from pos
  kBaud24,          // 24 bits from pos
  kText,            // up to eight characters from pos, stopping at a zero byte
  kKey8,            // eight bytes from pos
  kHexBytes,        // lo bytes from pos, "0x%02x" separated by blanks
  kVersion,         // "V%d.%d.%d": byte pos, byte pos+1, word pos+2
  kProductId,       // word pos, word pos+2, then a field of lo bytes (1 or 2) in fmt
  kWords3,          // "0x%04x 0x%04x 0x%04x" from pos
  kFixed,           // the fixed text `set`
  kWakeUp,          // five wake-up sources from bit 6 of byte pos on
  kFlagLine,        // label, then bit lo of byte pos as a flag word, as a line
  kDwordLine,       // label, then "0x%08x" of the 32 bits from pos, as a line
  kTimeWindow,      // "Time Window" at indent 4 and width lo, code in bits 0-2 of byte pos
  kTimeWindowCode,  // the same with the code in the label, width 31
  kTimeWindowSize,  // "TimeWindowSize" for byte values 0 to 3, nothing otherwise
  kPull,            // "Pull-up current" from bits 0-4 of byte pos
  kSnpd,            // the SNPD configuration of bytes pos and pos+1 under the heading label
  kExit,            // the flash exit strategy in bits 0-1 of byte pos
  kGpio,            // the GPIO module in bits lo..lo+1 of byte pos
  kInclude,         // the rows of `sub`, their positions shifted by pos
};

// How a number prints.
enum class Fmt : uint8_t { kFlag, kHex2, kHex4, kHex8, kDec, kUns, kBps, kTypePlusOne };

// Row holds a pointer to a Layout, and Layout holds a span of Rows, so one of the two must be
// declared first.
struct Layout;

// One printable item of a layout. What lo, hi, set and clear mean depends on kind, so rows should
// be built with the helper functions below rather than by hand.
struct Row {
  // Picks the case in both PrintRows and RowEnd. A new kind needs a case in each, or the size
  // check and the printout drift apart.
  Kind kind;
  // Used by the kinds that format a number through FormatNumber. A kBits row with kFlag prints set
  // or clear instead.
  Fmt fmt = Fmt::kHex2;
  const char* label = "";
  // Byte offset relative to the base passed into PrintRows. Each Include adds its own pos to that
  // base, so a row's real offset is the sum along the include chain.
  uint8_t pos = 0;
  // Overloaded by kind: lowest bit for kBits, the AND mask for kMasked, the indent for kGroup, the
  // byte count for kHexBytes and kProductId, the width for kTimeWindow, the bit for kFlagLine and
  // the first bit for kGpio.
  uint8_t lo = 0;
  // Highest bit for kBits and the width for kGroup. The default of 7 lets a bit range made without
  // it cover the rest of the byte.
  uint8_t hi = 7;
  // Word printed for a set flag. kFixed also uses this field to hold its whole text.
  const char* set = "TRUE";
  const char* clear = "FALSE";
  // Only kInclude reads this. The layouts it points at are namespace-scope constants, so the
  // pointer stays valid for the program's life.
  const Layout* sub = nullptr;
};

// Wraps the span so an Include row can point at a single object that names a whole row array.
struct Layout {
  std::span<const Row> rows;
};

// Group(4, 30) makes the following fields print four blanks and then the label padded to 30
// characters. Group reads no bytes.
constexpr Row Group(uint8_t indent, uint8_t width) { return {.kind = Kind::kGroup, .lo = indent, .hi = width}; }
constexpr Row Line(const char* text) { return {.kind = Kind::kLine, .label = text}; }
// lo and hi are the same bit, so Bits yields 0 or 1 and PrintRows picks set or clear. For example,
// Flag("Lock", 12, 0, "locked", "unlocked") prints "locked" when bit 0 of byte 12 is 1.
constexpr Row Flag(const char* label, uint8_t pos, uint8_t bit, const char* set = "TRUE", const char* clear = "FALSE") {
  return {.kind = Kind::kBits, .fmt = Fmt::kFlag, .label = label, .pos = pos, .lo = bit, .hi = bit, .set = set,
          .clear = clear};
}
// The field is shifted down to bit 0 before printing. Bits(label, kDec, 2, 4, 6) with byte 2 equal
// to 0x5B gives (0x5B >> 4) & 7 = 5.
constexpr Row Bits(const char* label, Fmt fmt, uint8_t pos, uint8_t lo, uint8_t hi) {
  return {.kind = Kind::kBits, .fmt = fmt, .label = label, .pos = pos, .lo = lo, .hi = hi};
}
constexpr Row Bit(const char* label, Fmt fmt, uint8_t pos, uint8_t bit) { return Bits(label, fmt, pos, bit, bit); }
// Bits 0 to 7 give the whole byte, 0x00 to 0xFF.
constexpr Row Byte(const char* label, Fmt fmt, uint8_t pos) { return Bits(label, fmt, pos, 0, 7); }
// Unlike Bits, the result is not shifted. With mask 0x06 and a byte of 0x06, the printout is 0x06
// rather than 0x03.
constexpr Row Masked(const char* label, Fmt fmt, uint8_t pos, uint8_t mask) {
  return {.kind = Kind::kMasked, .fmt = fmt, .label = label, .pos = pos, .lo = mask};
}
constexpr Row Word(const char* label, Fmt fmt, uint8_t pos) {
  return {.kind = Kind::kWord, .fmt = fmt, .label = label, .pos = pos};
}
constexpr Row Dword(const char* label, Fmt fmt, uint8_t pos) {
  return {.kind = Kind::kDword, .fmt = fmt, .label = label, .pos = pos};
}
constexpr Row Baud24(const char* label, uint8_t pos) {
  return {.kind = Kind::kBaud24, .fmt = Fmt::kDec, .label = label, .pos = pos};
}
constexpr Row Text(const char* label, uint8_t pos) { return {.kind = Kind::kText, .label = label, .pos = pos}; }
constexpr Row Key8(const char* label, uint8_t pos) { return {.kind = Kind::kKey8, .label = label, .pos = pos}; }
// The count is kept in lo, so at most 255 bytes. RowEnd reports pos + count.
constexpr Row HexBytes(const char* label, uint8_t pos, uint8_t count) {
  return {.kind = Kind::kHexBytes, .label = label, .pos = pos, .lo = count};
}
constexpr Row Version(const char* label, uint8_t pos) {
  return {.kind = Kind::kVersion, .label = label, .pos = pos};
}
// "0x%04x:0x%04x:0x%02x" from word pos, word pos+2 and byte pos+4.
constexpr Row ProductId(const char* label, uint8_t pos) {
  // lo = 1 makes the third field one byte, read from pos + 4. RowEnd then reports pos + 5; at
  // offset 12 the next free byte is 17.
  return {.kind = Kind::kProductId, .fmt = Fmt::kHex2, .label = label, .pos = pos, .lo = 1};
}
// "0x%04x:0x%04x:0x%04x", the last field a byte (third_bytes 1) or a word (2).
constexpr Row ProductIdWide(const char* label, uint8_t pos, uint8_t third_bytes) {
  return {.kind = Kind::kProductId, .fmt = Fmt::kHex4, .label = label, .pos = pos, .lo = third_bytes};
}
constexpr Row Words3(const char* label, uint8_t pos) { return {.kind = Kind::kWords3, .label = label, .pos = pos}; }
// Reads no bytes; RowEnd returns 0, so a Fixed row never raises a layout's size.
constexpr Row Fixed(const char* label, const char* text) {
  return {.kind = Kind::kFixed, .label = label, .set = text};
}
constexpr Row WakeUp(const char* label, uint8_t pos) { return {.kind = Kind::kWakeUp, .label = label, .pos = pos}; }
constexpr Row FlagLine(const char* label, uint8_t pos, uint8_t bit) {
  return {.kind = Kind::kFlagLine, .label = label, .pos = pos, .lo = bit};
}
constexpr Row DwordLine(const char* label, uint8_t pos) {
  return {.kind = Kind::kDwordLine, .label = label, .pos = pos};
}
// The indent is fixed at 4 in PrintRows and the current group is neither used nor changed. Only
// the width comes from the row.
constexpr Row TW(uint8_t pos, uint8_t width) { return {.kind = Kind::kTimeWindow, .pos = pos, .lo = width}; }
constexpr Row TWX(uint8_t pos) { return {.kind = Kind::kTimeWindowCode, .pos = pos}; }
constexpr Row TWS(uint8_t pos) { return {.kind = Kind::kTimeWindowSize, .pos = pos}; }
constexpr Row Pull(uint8_t pos) { return {.kind = Kind::kPull, .pos = pos}; }
constexpr Row Snpd(const char* heading, uint8_t pos) { return {.kind = Kind::kSnpd, .label = heading, .pos = pos}; }
constexpr Row Exit(uint8_t pos) { return {.kind = Kind::kExit, .pos = pos}; }
constexpr Row Gpio(uint8_t pos, uint8_t lo) { return {.kind = Kind::kGpio, .pos = pos, .lo = lo}; }
// base becomes the Include's pos, which PrintRows and RowEnd add to every row of sub.
constexpr Row Include(const Layout& sub, uint8_t base) { return {.kind = Kind::kInclude, .pos = base, .sub = &sub}; }

using enum Fmt;

// ---- Layouts by code --------------------------------------------------------------------------

// 11 and 45: the device configuration block.
constexpr Row kDeviceConfigHead[] = {
    Group(4, 30),
    Byte("NAD", kHex2, 0),
    Flag("Force Bootloader Pin Enabled", 2, 0),
    Bit("Force Bootloader Pin Polarity", kDec, 2, 1),
    Gpio(2, 2),
    Bits("Force Bootloader Pin Number", kDec, 2, 4, 6),
    Flag("CheckAppCRC", 2, 7),
    TW(3, 30),
};
// Offsets are absolute, and the tail is included at base 0. This lets kConfig45 insert flags
// between head and tail without shifting anything. The Lock word at 26 makes both 11 and 45 need
// 28 bytes.
constexpr Row kDeviceConfigTail[] = {
    Dword("Baudrate", kDec, 4),   Dword("Serial", kHex8, 8), ProductId("Product-ID", 12),
    Byte("Customer use", kHex2, 17), Key8("Key", 18),          Word("Lock", kHex4, 26),
};
constexpr Layout kDeviceConfigHeadLayout{kDeviceConfigHead};
constexpr Layout kDeviceConfigTailLayout{kDeviceConfigTail};
// Rows print in list order, head first and tail second.
constexpr Row kConfig11[] = {Include(kDeviceConfigHeadLayout, 0), Include(kDeviceConfigTailLayout, 0)};
// The two extra flags use bits 3 and 4 of byte 3, the byte whose bits 0 to 2 the TW row in the
// head reads.
constexpr Row kConfig45[] = {
    Include(kDeviceConfigHeadLayout, 0),
    Flag("EnableSoftResetEntry", 3, 3),
    Flag("StayInBootloaderNoApp", 3, 4),
    Include(kDeviceConfigTailLayout, 0),
};

// Gpio(1, 0) reads bits 0 and 1 of byte 1. The pin number is in bits 0 to 2 of byte 2, so the
// value needs 3 bytes.
constexpr Row kPinConfig12[] = {
    Group(4, 30),
    Bit("Force Bootloader Pin Polarity", kDec, 0, 0),
    Gpio(1, 0),
    Bits("Force Bootloader Pin Number", kDec, 2, 0, 2),
};
// Needs no Group, because TW sets its own indent and width.
constexpr Row kTimeWindow13[] = {TW(0, 30)};
constexpr Row kKey16[] = {Group(4, 30), Key8("Key", 0)};
constexpr Row kLock17[] = {Group(4, 30), Word("Lock", kHex4, 0)};

// 18 and 46: the static configuration.
constexpr Row kStaticFlags[] = {
    Group(4, 25),
    Flag("Enable Flash-Main Access", 0, 0),
    Flag("Enable Flash-Info Access", 0, 1),
    Flag("Enable RAM Access", 0, 2),
    Flag("Enable Read Access", 0, 3),
    Flag("Enable Proc-Call", 0, 4),
    Flag("Enable EXIT", 0, 5),
    Flag("Enable JTAG", 0, 6),
    Flag("Enable Driver Stage Init", 0, 7),
    Flag("Enable LIN High Speed", 1, 0),
    Flag("Enable Time Window", 1, 1),
};
constexpr Row kStaticTail[] = {
    Byte("SID", kHex2, 2),
    Word("PA_IO_SEL", kHex4, 4),
    Word("PB_IO_SEL", kHex4, 6),
    Word("PC0123_IO_SEL", kHex4, 8),
    Word("PC4567_IO_SEL", kHex4, 10),
    Word("SPI_CONFIG", kHex4, 12),
    Word("BAUD_CONFIG", kHex4, 14),
    Word("PinSampleDelay", kHex4, 16),
    Text("DeviceID", 18),
    Word("App-Info Location", kHex4, 26),
    Word("App-Reset-Vector Location", kHex4, 28),
    Word("Dev.-Serial Location", kHex4, 30),
};
constexpr Layout kStaticFlagsLayout{kStaticFlags};
constexpr Layout kStaticTailLayout{kStaticTail};
// The Dev.-Serial Location word at 30 makes the static configuration 32 bytes long.
constexpr Row kStatic18[] = {Include(kStaticFlagsLayout, 0), Include(kStaticTailLayout, 0)};
constexpr Row kStatic46[] = {
    Include(kStaticFlagsLayout, 0),
    Flag("DisableLINMsgTimeout", 1, 2),
    Include(kStaticTailLayout, 0),
};

// 19, 31 and 41 (six device-serial bytes); 50, 63 and 95 (four).
constexpr Row kBootloaderInfoHead[] = {
    Group(4, 25),
    Text("DeviceID", 0),
    Version("ROM-Version (Ma.Mi.Bd)", 8),
    Word("Max. message length", kHex4, 12),
    ProductId("Product-ID", 14),
    Byte("Customer use", kHex2, 19),
    Dword("Serial", kHex8, 20),
};
constexpr Layout kBootloaderInfoHeadLayout{kBootloaderInfoHead};
// Both variants share the head, which ends at byte 24. Six serial bytes need 30 bytes in all and
// four need 28.
constexpr Row kBootloaderInfo6[] = {Include(kBootloaderInfoHeadLayout, 0), HexBytes("Device-Serial", 24, 6)};
constexpr Row kBootloaderInfo4[] = {Include(kBootloaderInfoHeadLayout, 0), HexBytes("Device-Serial", 24, 4)};

constexpr Row kAppInfo20[] = {
    Group(4, 25),
    Word("Application Entry", kHex4, 0),
    Word("Actual CRC16", kHex4, 2),
    Word("Appinfo stored CRC16", kHex4, 4),
    Word("Active Cookie", kHex4, 6),
    Word("Kill Cookie", kHex4, 8),
    Version("App. Version (Ma.Mi.Bd)", 10),
    Word("Customer Data", kHex4, 14),
};
// Same frame as kAppInfo20 except the words at 6 and 8. Both versions end after the Customer Data
// word at 14, so each needs 16 bytes.
constexpr Row kAppInfo32[] = {
    Group(4, 31),
    Word("Application Entry", kHex4, 0),
    Word("Actual CRC16", kHex4, 2),
    Word("Appinfo stored CRC16", kHex4, 4),
    Word("CRC Start Addr", kHex4, 6),
    Word("CRC Word Count", kHex4, 8),
    Version("App. Version (Ma.Mi.Bd)", 10),
    Word("Customer Data", kHex4, 14),
};

// 25, 26 and 33: OTP/EEPROM device configuration and its access flags.
constexpr Row kOtpAccessFlags[] = {
    Flag("Enable OTP Access", 0, 0),          Flag("Enable EEPROM Access", 0, 1),
    Flag("Enable RAM Access", 0, 2),          Flag("Enable general Read access", 0, 3),
    Flag("Enable procedure call", 0, 4),      Flag("Enable exit (reset) command", 0, 5),
};
constexpr Layout kOtpAccessFlagsLayout{kOtpAccessFlags};
// Including the flags at base 1 moves each flag to byte 1; "Enable OTP Access", for example, reads
// bit 0 of byte 1. Group(8, 31) nests the flags under the heading line, TW prints at indent 4 on
// its own, and the next Group brings the other fields back to indent 4.
constexpr Row kConfig25[] = {
    Group(4, 31),
    Byte("NAD", kHex2, 0),
    Line("    Access Flags:"),
    Group(8, 31),
    Include(kOtpAccessFlagsLayout, 1),
    TW(2, 31),
    Group(4, 31),
    Word("SNPD preselection Threshold", kHex4, 4),
    Word("SNPD selection Threshold", kHex4, 6),
    Dword("Serial", kHex8, 8),
    Flag("Lock", 12, 0, "locked", "unlocked"),
};
// The same flags at base 0, for a value that is just the flag byte. Codes 26 and 33 share this
// list.
constexpr Row kAccessFlags26[] = {Group(4, 31), Include(kOtpAccessFlagsLayout, 0)};
// Used by codes 27 and 37. It shows the raw 3-bit code inside the label, which the plain time
// window does not.
constexpr Row kTimeWindowCode27[] = {TWX(0)};
constexpr Row kPreselection28[] = {Group(4, 31), Word("SNPD preselection Threshold", kUns, 0)};
constexpr Row kSelection29[] = {Group(4, 31), Word("SNPD selection Threshold", kUns, 0)};

// Headings are plain Line rows. The Group rows after them switch the indent between 8 and 4 so the
// fields below appear nested. The Application Info Location word at 44 makes the value 46 bytes.
constexpr Row kStatic30[] = {
    Group(4, 31),
    Byte("Bootloader SID", kHex2, 0),
    Byte("SNPD SID", kHex2, 1),
    Line("    Bootloader factory flags:"),
    Group(8, 31),
    Flag("Enable LIN High-speed mode", 2, 0),
    Flag("PowerOff", 2, 1),
    Flag("ExitOnIdle", 2, 2),
    Group(4, 31),
    Byte("Debounce Value", kHex2, 3),
    Dword("Baudrate", kDec, 4),
    Text("DeviceID", 8),
    Word("Static Custom Config Location", kHex4, 16),
    Word("Runtime Config Location (EEPROM)", kHex4, 18),
    Word("Reset Vector Location", kHex4, 20),
    Word("Dev.-Serial Location (EEPROM)", kHex4, 22),
    Word("EEPROM Lock-Bits", kHex4, 24),
    ProductId("Product-ID", 26),
    Byte("Customer use", kHex2, 31),
    Key8("Key", 32),
    Line("    Bootloader custom flags:"),
    Group(8, 31),
    Flag("Enable EEPROM (runtime) Config", 40, 0),
    Flag("Enable SNPD", 40, 1),
    Flag("Check Application CRC on startup", 40, 2),
    Line("    SNPD Config:"),
    Group(8, 31),
    Pull(42),
    Flag("Step5 Wait Mode", 42, 5),
    Flag("End of break Mode", 42, 6),
    Flag("Oversampling Mode", 42, 7),
    Flag("Immediate NAD Update", 43, 0),
    Group(4, 31),
    Word("Application Info Location", kHex4, 44),
};

// From byte 26 on, fields sit two bytes later than in code 30 because of the ADC word. The last
// word at 46 makes the value 48 bytes.
constexpr Row kStatic48[] = {
    Group(4, 31),
    Byte("Bootloader SID", kHex2, 0),
    Byte("SNPD SID", kHex2, 1),
    Line("    Bootloader factory flags:"),
    Group(8, 33),
    Flag("Disable LIN Msg Tout", 2, 0),
    Group(4, 31),
    Byte("Debounce Value", kHex2, 3),
    Dword("Baudrate", kDec, 4),
    Text("DeviceID", 8),
    Word("Static Custom Config Location", kHex4, 16),
    Word("Runtime Config Location (EE)", kHex4, 18),
    Word("Reset Vector Location", kHex4, 20),
    Word("Dev.-Serial Location (EE)", kHex4, 22),
    Word("EEPROM Lock-Bits", kHex4, 24),
    Word("ADC SampleExt for SNPD", kDec, 26),
    ProductId("Product-ID", 28),
    Byte("Customer use", kHex2, 33),
    Key8("Key", 34),
    Line("    Bootloader custom flags:"),
    Group(8, 33),
    Flag("Enable EEPROM (runtime) Config", 42, 0),
    Flag("Enable SNPD", 42, 1),
    Flag("Check Application CRC on startup", 42, 2),
    Flag("Enable LIN High-speed mode", 42, 3),
    Flag("PowerOff", 42, 4),
    Flag("ExitOnIdle", 42, 5),
    WakeUp("WakeUp Flags:", 42),
    Line("    SNPD Config:"),
    Group(8, 33),
    Pull(44),
    Flag("Step5 Wait Mode", 44, 5),
    Flag("End of break Mode", 44, 6),
    Flag("Oversampling Mode", 44, 7),
    Flag("Immediate NAD Update", 45, 0),
    Group(4, 31),
    Word("Application Info Location", kHex4, 46),
};

// 35, 36 and 42.
constexpr Row kFlatAccessFlags[] = {
    Flag("Enable OTP Access", 0, 0),          Flag("Enable EEPROM Access", 0, 1),
    Flag("Enable Flat CPU Access", 0, 2),     Flag("Enable general Read access", 0, 3),
    Flag("Enable procedure call", 0, 4),      Flag("Enable exit (reset) command", 0, 5),
};
constexpr Layout kFlatAccessFlagsLayout{kFlatAccessFlags};
// The Lock flag at byte 24 makes the value 25 bytes. The access flags again sit in byte 1 through
// Include base 1.
constexpr Row kConfig35[] = {
    Group(4, 31),
    Byte("NAD", kHex2, 0),
    Line("    Access Flags:"),
    Group(8, 31),
    Include(kFlatAccessFlagsLayout, 1),
    TW(2, 31),
    Group(4, 31),
    Flag("EnableSoftResetEntry", 2, 3),
    Word("SNPD preselection Threshold", kUns, 4),
    Word("SNPD selection Threshold", kUns, 6),
    Dword("Serial", kHex8, 8),
    Dword("Exception Table Location", kHex8, 12),
    Key8("Key", 16),
    Flag("Lock", 24, 0, "locked", "unlocked"),
};
constexpr Row kAccessFlags36[] = {Group(4, 31), Include(kFlatAccessFlagsLayout, 0)};

// 40 and 49: the static configuration of the flat-EEPROM devices.
constexpr Row kStatic40Head[] = {
    Group(4, 33),
    Text("DeviceID", 0),
    Dword("Dev.-Serial Location (EEPROM)", kHex8, 8),
    Dword("Static Custom Config Location", kHex8, 12),
    Dword("Runtime Config Location (EEPROM)", kHex8, 16),
    Word("EEPROM Lock-Bits", kHex4, 20),
    Bits("EEPROM Margin-Read Trim", kDec, 22, 0, 2),
    ProductId("Product-ID", 24),
    Byte("Customer use", kHex2, 29),
    Byte("Bootloader SID", kHex2, 30),
    Byte("SNPD SID", kHex2, 31),
    Dword("Baudrate", kBps, 32),
};
constexpr Row kStatic40Flags[] = {
    Line("    Bootloader custom flags:"),
    Group(8, 32),
    Flag("Enable EEPROM (runtime) Config", 37, 0),
    Flag("Enable SNPD", 37, 1),
    Flag("Enable LIN High-speed mode", 37, 2),
    Flag("Disable Msg Timeout", 37, 3),
    Flag("ExitOnIdle", 37, 4),
    Flag("Enable Debug Access", 37, 5),
    Line("    SNPD Config:"),
    Group(8, 32),
    Pull(38),
    Flag("Step5 Wait Mode", 38, 5),
    Flag("End of break Mode", 38, 6),
    Flag("Oversampling Mode", 38, 7),
    Flag("Immediate NAD Update", 39, 0),
};
constexpr Layout kStatic40HeadLayout{kStatic40Head};
constexpr Layout kStatic40FlagsLayout{kStatic40Flags};
// Code 40 prints byte 36 whole. Code 49 splits the same byte into two 3-bit fields. The flags end
// at byte 39, so code 40 needs 40 bytes.
constexpr Row kStatic40[] = {
    Include(kStatic40HeadLayout, 0),
    Byte("Debounce Value", kHex2, 36),
    Include(kStatic40FlagsLayout, 0),
};
// The final Group(4, 36) widens the labels for the last field only. The MethodID byte at 40 makes
// code 49 need 41 bytes.
constexpr Row kStatic49[] = {
    Include(kStatic40HeadLayout, 0),
    Line("    Debounce Config: "),
    Group(8, 32),
    Bits("SCI Debounce Value", kHex2, 36, 0, 2),
    Bits("Short-Detect Debounce Value", kHex2, 36, 4, 6),
    Include(kStatic40FlagsLayout, 0),
    Group(8, 32),
    Flag("CheckMethodID", 39, 1),
    Group(4, 36),
    Byte("SNPD MethodID", kHex2, 40),
};

// DwordLine prints its label as given and uses no Group, so the label carries its own indent and
// padding.
constexpr Row kExceptionTable44[] = {DwordLine("    Exception Table Location:    ", 0)};

// 51 and 96: the static configuration of the funclet devices.
constexpr Row kFuncletCustomFlags[] = {
    Flag("Enable FLASH (runtime) Config", 0, 0), Flag("Enable SNPD", 0, 1),
    Flag("Enable LIN High-speed mode", 0, 2),    Flag("Disable LIN message timeout", 0, 3),
    Flag("ExitOnIdle", 0, 4),                    Flag("EnableDebugAccess", 0, 5),
};
constexpr Layout kFuncletCustomFlagsLayout{kFuncletCustomFlags};
// The shared custom flags are included at base 53 and so read bits 0 to 5 of byte 53. The
// exception table dword at 82 makes the value 86 bytes.
constexpr Row kStatic51[] = {
    Group(4, 36),
    Text("DeviceID", 0),
    Line("    Runtime DataStorage Location Definition:"),
    Group(8, 36),
    Word("FlashTarget", kHex4, 8),
    Word("MemType", kHex4, 10),
    Dword("Page0Addr", kHex8, 12),
    Dword("Page1Addr", kHex8, 16),
    Dword("PageSize", kHex8, 20),
    Group(4, 36),
    Dword("Static Custom Config Data Location", kHex8, 24),
    Dword("Dev.-Serial Location (PUDIN)", kHex8, 28),
    Word("ADA Config", kHex4, 32),
    ProductIdWide("Product-ID", 36, 1),
    Byte("Customer use", kHex2, 41),
    Byte("Bootloader SID", kHex2, 42),
    Byte("SNPD SID", kHex2, 43),
    Byte("Initial SID", kHex2, 44),
    Dword("Baudrate", kDec, 48),
    Byte("SCI Debounce Config", kHex2, 52),
    Line("    Bootloader custom flags:"),
    Group(8, 36),
    Include(kFuncletCustomFlagsLayout, 53),
    Line("    SNPD Type3 Config:"),
    Group(8, 36),
    Word("Select threshold", kHex4, 54),
    Word("Max IShunt Sel", kHex4, 56),
    Word("Step size select", kHex4, 58),
    Word("Step size max", kHex4, 60),
    Snpd("    SNPD Preselection Config:", 62),
    Snpd("    SNPD Selection Config:", 64),
    Group(4, 36),
    Byte("SNPD MethodID", kHex2, 66),
    Line("    SNPD Config Flags:"),
    Group(8, 36),
    Flag("Enable reverse current detection", 67, 0),
    Flag("Select current output destination", 67, 1, "LIN_M", "LIN_S"),
    Flag("EndofBreakMode", 67, 2, "12TBit", "13TBit"),
    Flag("Immediate NAD Update", 67, 3),
    Flag("Check SNPD Method ID", 67, 4),
    Group(4, 36),
    Word("FlashFuse LockBits", kHex4, 68),
    Word("FlashMain LockBits", kHex4, 70),
    Word("FlashFine LockBits Level 0", kHex4, 72),
    Word("FlashFine LockBits Level 1", kHex4, 74),
    Word("FlashFine LockBits Level 2", kHex4, 76),
    Word("FlashFine LockBits Level 3", kHex4, 78),
    Exit(80),
    Dword("Application Exception Table Location", kHex8, 82),
};

// Same start as code 51, but PageSize is a word and later fields move. The FlagLine row writes its
// own padded label because it ignores the group. The last dword at 92 makes the value 96 bytes.
constexpr Row kStatic96[] = {
    Group(4, 36),
    Text("DeviceID", 0),
    Line("    Runtime DataStorage Location Definition:"),
    Group(8, 36),
    Word("FlashTarget", kHex4, 8),
    Word("MemType", kHex4, 10),
    Dword("Page0Addr", kHex8, 12),
    Dword("Page1Addr", kHex8, 16),
    Word("PageSize", kHex4, 20),
    Group(4, 36),
    Dword("Static Custom Config Data Location", kHex8, 24),
    Dword("Dev.-Serial Location (PUDIN)", kHex8, 28),
    Word("ADA Config", kHex4, 32),
    Line("    Type3MeasOnlyConfig:"),
    Group(8, 36),
    Flag("Enable Meas Only Usage", 34, 0),
    Bits("Max Shunt Meas Config", kHex2, 34, 1, 7),
    Group(4, 36),
    Word("EELockBits", kHex4, 36),
    ProductId("Product-ID", 40),
    Byte("Customer use", kHex2, 45),
    Byte("Bootloader SID", kHex2, 46),
    Byte("SNPD SID", kHex2, 47),
    Byte("Initial SID", kHex2, 48),
    Dword("Baudrate", kDec, 52),
    Byte("SCI Debounce Config", kHex2, 56),
    Group(8, 36),
    Bits("SCI Debounce Value", kHex2, 56, 0, 2),
    Bits("SCI Short Detect Debounce Value", kHex2, 56, 4, 6),
    Line("    Bootloader custom flags:"),
    Group(8, 36),
    Include(kFuncletCustomFlagsLayout, 57),
    Flag("Detect Post PID Collisions", 57, 6),
    Line("    SNPD physical configuration:"),
    Group(8, 36),
    Bit("Meas In Mux Select", kHex2, 58, 0),
    Bits("Gain Select", kHex2, 58, 1, 2),
    Flag("Enable Filter", 58, 3),
    Bit("Offset Select", kHex2, 58, 4),
    Bit("Amp Select", kHex2, 58, 5),
    FlagLine("        Enable Common Mode Meas\t            : ", 58, 6),
    Group(8, 36),
    Bit("Output Current Destination", kHex2, 58, 7),
    Line("    SNPD Config Flags:"),
    Group(8, 36),
    Flag("Enable Reverse Current Detection", 59, 0),
    Bit("OutputCurrentDestination", kHex2, 59, 1),
    Bit("End Of Break Mode", kHex2, 59, 2),
    Bit("Immediate NAD Update", kHex2, 59, 3),
    Bit("Check Method ID", kHex2, 59, 4),
    Flag("EnableType3ReverseCurrentDetection", 59, 5),
    Flag("EnableType3MeasOnlyModeUsage", 59, 6),
    Line("    SNPD Fsm Config:"),
    Group(8, 36),
    Bit("End Of Break Mode", kHex2, 60, 0),
    Bit("Step 4 Wait Mode", kHex2, 60, 1),
    Bit("Step 5 Wait Mode", kHex2, 60, 2),
    Bit("Disable ADC Trigger", kHex2, 60, 3),
    Bit("FSM Diff Select", kHex2, 60, 4),
    Group(4, 40),
    Byte("SNPD Mode Select", kHex2, 61),
    Snpd("    SNPD Preselection Config:", 62),
    Snpd("    SNPD Selection Config:", 64),
    Line("    SNPD Type3 Config:"),
    Group(8, 36),
    Word("Select threshold", kHex4, 66),
    Word("Max IShunt Sel", kHex4, 68),
    Word("Step size select", kHex4, 70),
    Word("Step size max", kHex4, 72),
    Group(4, 36),
    Byte("SNPD MethodID", kHex2, 74),
    Word("FlashFuse LockBits", kHex4, 76),
    Word("FlashMain LockBits", kHex4, 78),
    Word("FlashFine LockBits Level 0", kHex4, 80),
    Word("FlashFine LockBits Level 1", kHex4, 82),
    Word("FlashFine LockBits Level 2", kHex4, 84),
    Word("FlashFine LockBits Level 3", kHex4, 86),
    Exit(88),
    Dword("Application Exception Table Location", kHex8, 92),
};

// The mode select uses kTypePlusOne, so bit values 0 to 3 print as Type 1 to Type 4. Exit at 76 is
// the last row read, giving 77 bytes.
constexpr Row kStatic64[] = {
    Group(4, 36),
    Text("DeviceID", 0),
    Word("Device Serial Location (PUDIN)", kHex4, 8),
    Word("Static Custom Config Data Location", kHex4, 10),
    Word("Runtime Config Data Location", kHex4, 12),
    Word("Application Reset Vector Location", kHex4, 14),
    Word("EEPROM Lock-Bits", kHex4, 16),
    ProductIdWide("Product-ID", 18, 2),
    Byte("Bootloader SID", kHex2, 24),
    Byte("SNPD SID", kHex2, 25),
    Byte("Initial NAD", kHex2, 26),
    Dword("Baudrate", kDec, 28),
    Byte("SCI Debounce Config", kHex2, 32),
    Group(8, 36),
    Bits("SCI Debounce Config", kHex2, 32, 0, 2),
    Bits("SCI Short Detect Debounce Value", kHex2, 32, 4, 6),
    Line("    Bootloader custom flags:"),
    Group(8, 36),
    Flag("Enable EEPROM (runtime) Config", 34, 0),
    Flag("Enable SNPD", 34, 1),
    Flag("Enable LIN High-speed mode", 34, 2),
    Flag("Disable LIN message timeout", 34, 3),
    Flag("Detect Post PID Collision", 34, 4),
    Flag("PowerOff", 34, 5),
    Flag("ExitOnIdle", 34, 6),
    Flag("EnableDebugAccess", 34, 7),
    Bits("WakeUpFlags", kHex2, 35, 0, 4),
    Line("    SNPD Config Flags:"),
    Group(8, 36),
    Flag("Immediate NAD Update", 36, 0),
    Flag("Check SNPD Method ID", 36, 1),
    Flag("Type3 reverse current detection", 36, 2, "Enable", "Disable"),
    Flag("Type3 measure mode only", 36, 3, "Enable", "Disable"),
    Group(4, 36),
    Bits("SNPD Mode Select", kTypePlusOne, 37, 0, 1),
    Line("    SNPD Phy Config flags:"),
    Group(8, 36),
    Flag("MeasInMux Select", 38, 0),
    Masked("Gain Select", kHex2, 38, 0x06),
    Flag("Enable Filter", 38, 3),
    Flag("Offset Select", 38, 4),
    Flag("Amp Select", 38, 5),
    Flag("Enable common mode measurement", 38, 6),
    Flag("Output current direction", 38, 7),
    Line("    SNPD FSM Config flags:"),
    Group(8, 36),
    Flag("End of Break mode", 39, 0),
    Flag("Step 4 Wait Mode", 39, 1),
    Flag("Step 5 Wait Mode", 39, 2),
    Flag("FSMDiff Select", 39, 3),
    Group(4, 36),
    Word("SNPD Type3 Config Select threshold", kHex4, 40),
    Word("SNPD Type3 Config Max IShunt Sel", kHex4, 42),
    Word("SNPD Type3 Config I Step size select", kHex4, 44),
    Word("SNPD Type3 Config I Step size max", kHex4, 46),
    Snpd("    SNPD Preselection Config:", 48),
    Snpd("    SNPD Selection Config:", 50),
    Group(4, 36),
    Byte("SNPD MethodID", kHex2, 52),
    Key8("Key", 53),
    Word("NAD Location", kHex4, 62),
    Word("FlashFuse LockBits", kHex4, 64),
    Word("FlashMain LockBits", kHex4, 66),
    Word("FlashFine LockBits Level 0", kHex4, 68),
    Word("FlashFine LockBits Level 1", kHex4, 70),
    Word("FlashFine LockBits Level 2", kHex4, 72),
    Word("FlashFine LockBits Level 3", kHex4, 74),
    Exit(76),
};

// 52, 53, 97 and 98: the 32-bit flash configuration and its access flags.
constexpr Row kFlash32AccessFlags[] = {
    Flag("Enable FLASH Access", 0, 0),   Flag("Enable Flat Area Access", 0, 1),
    Flag("Enable general Read access", 0, 2), Flag("Enable procedure call", 0, 3),
    Flag("Enable exit (reset) command", 0, 4),
};
constexpr Row kFlash32EepromAccessFlags[] = {
    Flag("Enable FLASH Access", 0, 0),         Flag("Enable Flat 32 BitArea Access", 0, 1),
    Flag("Enable general Read access", 0, 2), Flag("Enable procedure call", 0, 3),
    Flag("Enable exit (reset) command", 0, 4), Flag("Enable EEPROM Access", 0, 5),
};
constexpr Layout kFlash32AccessFlagsLayout{kFlash32AccessFlags};
constexpr Layout kFlash32EepromAccessFlagsLayout{kFlash32EepromAccessFlags};
// TW and EnableSoftResetEntry share byte 1, using bits 0 to 2 and bit 3. The Lock flag at 14 makes
// the tail 15 bytes long.
constexpr Row kFlash32ConfigTail[] = {
    TW(1, 31),
    Group(4, 31),
    Flag("EnableSoftResetEntry", 1, 3),
    Dword("Serial", kHex8, 2),
    Key8("Key", 6),
    Flag("Lock", 14, 0, "locked", "unlocked"),
};
constexpr Layout kFlash32ConfigTailLayout{kFlash32ConfigTail};
// Starts without a Group, so the heading prints before any indent is set. The Group(8, 31) after
// it places the flags at indent 8 until the tail's own Group.
constexpr Row kConfig52[] = {
    Line("    Access Flags:"),
    Group(8, 31),
    Include(kFlash32AccessFlagsLayout, 0),
    Include(kFlash32ConfigTailLayout, 0),
};
constexpr Row kAccessFlags53[] = {Line("    Access Flags:"), Group(8, 31), Include(kFlash32AccessFlagsLayout, 0)};
// The tail ends at byte 15, and the two threshold words at 16 and 18 extend the value to 20 bytes.
constexpr Row kConfig97[] = {
    Line("    Access Flags:"),
    Group(8, 31),
    Include(kFlash32EepromAccessFlagsLayout, 0),
    Include(kFlash32ConfigTailLayout, 0),
    Word("SNPD preselection Threshold", kUns, 16),
    Word("SNPD selection Threshold", kUns, 18),
};
constexpr Row kAccessFlags98[] = {Line("    Access Flags:"), Group(8, 31),
                                  Include(kFlash32EepromAccessFlagsLayout, 0)};

// 58 and 102: the effective access flags.
constexpr Row kEffectiveFlags[] = {
    Line("    Access Flags:"),
    Group(8, 31),
    Flag("Enable FLASH Access", 0, 0),
    Flag("Enable Flat 32Bit Area Access", 0, 1),
    Flag("Enable general Read access", 0, 2),
    Flag("Enable procedure call", 0, 3),
    Flag("Enable exit (reset) command", 0, 4),
};
constexpr Layout kEffectiveFlagsLayout{kEffectiveFlags};
constexpr Row kEffectiveFlags58[] = {Include(kEffectiveFlagsLayout, 0)};
// The extra flag keeps indent 8, because the Group inside the included layout changes the group
// shared with this list.
constexpr Row kEffectiveFlags102[] = {Include(kEffectiveFlagsLayout, 0), Flag("Enable EEPROM Access", 0, 5)};

// 65, 66 and 70.
constexpr Row kFunclet16AccessFlags[] = {
    Flag("Enable FLASH Access", 0, 0),         Flag("Enable EEPROM Access", 0, 1),
    Flag("Enable RAM Access", 0, 2),           Flag("Enable Flat Area Access", 0, 3),
    Flag("Enable general Read access", 0, 4), Flag("Enable procedure call", 0, 5),
    Flag("Enable exit (reset) command", 0, 6),
};
constexpr Layout kFunclet16AccessFlagsLayout{kFunclet16AccessFlags};
constexpr Row kConfig65[] = {
    Group(4, 31),
    Byte("NAD", kHex2, 0),
    Line("    Access Flags:"),
    Group(8, 31),
    Include(kFunclet16AccessFlagsLayout, 1),
    TW(2, 31),
    Group(4, 31),
    Flag("EnableSoftResetEntry", 2, 3),
    Word("SNPD preselection Threshold", kUns, 4),
    Word("SNPD selection Threshold", kUns, 6),
    Dword("Serial", kHex8, 8),
    Flag("Lock", 12, 0, "locked", "unlocked"),
};
constexpr Row kAccessFlags66[] = {Line("    Access Flags:"), Group(8, 31), Include(kFunclet16AccessFlagsLayout, 0)};

// 91 and 92.
constexpr Row kFlatAccessFlags91[] = {
    Flag("Enable FLASH Access", 0, 0),
    Flag("Enable FLAT Access", 0, 1),
    Flag("Enable general Read access", 0, 4),
    Flag("Enable exit (reset) command", 0, 3),
};
constexpr Layout kFlatAccessFlags91Layout{kFlatAccessFlags91};
// Flags print in list order, not bit order; bit 4 comes before bit 3 here. The NAD byte at 15
// makes the value 16 bytes.
constexpr Row kConfig91[] = {
    Line("    Access Flags:"),
    Group(8, 31),
    Include(kFlatAccessFlags91Layout, 0),
    TW(1, 31),
    Group(4, 31),
    Flag("EnableSoftResetEntry", 1, 3),
    Dword("Serial", kHex8, 2),
    Key8("Key", 6),
    Byte("NAD", kHex2, 15),
};
constexpr Row kAccessFlags92[] = {Line("    Access Flags:"), Group(8, 31), Include(kFlatAccessFlags91Layout, 0)};

constexpr Row kTimeWindow31[] = {TW(0, 31)};
constexpr Row kKey55[] = {Group(4, 31), Key8("Key", 0)};
// Three little-endian bytes printed in decimal. Bytes 0x00 0x4B 0x00 give 0x004B00, printed as
// 19200.
constexpr Row kSpeed56[] = {Group(4, 32), Baud24("Baudrate", 0)};
// The section byte at 0 is followed by three words from byte 1, so the value needs 7 bytes.
constexpr Row kPasswords57[] = {Group(4, 32), Byte("Mem Section", kHex2, 0), Words3("password", 1)};
constexpr Row kNad59[] = {Group(4, 31), Byte("NAD", kHex2, 0)};
// The address-space text is fixed by the code and read from no byte. Only the start address comes
// from the value.
constexpr Row kCallProc60[] = {Group(4, 31), Fixed("Addr Space", "0xC1 - Flat 16 bit"), Word("Start Addr", kHex4, 0)};
constexpr Row kCallProc61[] = {Group(4, 31), Fixed("Addr Space", "0xC2 - Flat 32 bit"), Dword("Start Addr", kHex8, 0)};
constexpr Row kCallProc71[] = {Group(4, 31), Fixed("Addr Space", "0x81 - Flat 16Bit CPU memory region (16Bit)"),
                               Word("Start Addr", kHex4, 0)};
constexpr Row kCallProc72[] = {Group(4, 31), Fixed("Addr Space", "0x90 - RAM memory region (16bit)"),
                               Word("Start Addr", kHex4, 0)};
constexpr Row kFuncletBuffer62[] = {Group(4, 31), Byte("Memory Sectopn ID", kHex2, 0),
                                    Dword("Start Address", kHex8, 1), Dword("Length", kHex8, 5)};
constexpr Row kFuncletBuffer73[] = {Group(4, 31), Byte("Memory Sectopn ID", kHex2, 0), Word("Start Address", kHex4, 1),
                                    Word("Length", kHex4, 3)};

// 74 to 90: the items of the K47528A configuration block and the whole block (87).
constexpr Row kItem74[] = {Group(4, 31), Byte("CmdID", kHex2, 0)};
constexpr Row kItem75[] = {Group(4, 31), Byte("LinAAType", kHex2, 0)};
constexpr Row kItem76[] = {Group(4, 31), Word("SciDivider", kHex4, 0)};
// The same four bytes print twice: first raw at indent 4, then as two words at indent 8.
constexpr Row kItem77[] = {Group(4, 31), HexBytes("SysRom_Crc_and_Version", 0, 4), Group(8, 31),
                           Word("CRC", kHex4, 0), Word("Version", kHex4, 2)};
constexpr Row kItem78[] = {Group(4, 31), HexBytes("SysRom_IfTable", 0, 3), Group(8, 31),
                           Word("IfTableAddr", kHex4, 0), Byte("Number of entries in IfTable", kHex2, 2)};
constexpr Row kItem79[] = {Group(4, 31), HexBytes("FuncletBufferInfo", 0, 4), Group(8, 31),
                           Word("FuncletBufferAddr", kHex4, 0), Word("FuncletBufferSize", kHex4, 2)};
constexpr Row kItem80[] = {Group(4, 31), Word("MtpPrg_key", kHex4, 0)};
constexpr Row kItem81[] = {Group(4, 31), HexBytes("MtpPrg_nominal_margin_crc", 0, 4), Group(8, 31),
                           Word("NominalCrc", kHex4, 0), Word("MarginCrc", kHex4, 2)};
constexpr Row kItem82[] = {Group(4, 31), Word("MtpPrg_lin_crc", kHex4, 0)};
constexpr Row kItem83[] = {Group(4, 31), HexBytes("OtpPrg_weak_and_leaky_crc", 0, 4), Group(8, 31),
                           Word("WeakCrc", kHex4, 0), Word("LeakyCrc", kHex4, 2)};
constexpr Row kItem84[] = {Group(4, 31), HexBytes("OtpPrg_nominal_and_lin_crc", 0, 4), Group(8, 31),
                           Word("NominalCrc", kHex4, 0), Word("LinCrc", kHex4, 2)};
constexpr Row kItem85[] = {Group(4, 31), HexBytes("LinAA_Thresholds", 0, 4), Group(8, 31),
                           Word("I_Thr_Step5", kHex4, 0), Word("I_Thr_Step7", kHex4, 2)};
constexpr Row kItem86[] = {Group(4, 31), Byte("LinAA_IPU", kHex2, 0)};
constexpr Row kItem88[] = {Group(4, 31), HexBytes("CallProc", 0, 4), Group(8, 31), Word("Start Address", kHex4, 0),
                           Byte("value of TQ80 register A", kHex2, 2), Byte("value of TQ80 register X", kHex2, 3)};
// TWS prints nothing for a byte above 3, so a value like that yields only the two leading
// newlines.
constexpr Row kItem90[] = {TWS(0)};
// Only the items that kConfig87 includes need a Layout. The stand-alone item codes use their row
// arrays directly through kBlocks.
constexpr Layout kItem76Layout{kItem76}, kItem77Layout{kItem77}, kItem78Layout{kItem78}, kItem79Layout{kItem79},
    kItem80Layout{kItem80}, kItem81Layout{kItem81}, kItem82Layout{kItem82}, kItem83Layout{kItem83},
    kItem84Layout{kItem84}, kItem85Layout{kItem85}, kItem86Layout{kItem86};
// Each item sits at its offset within the block; item 77 included at 6 reads bytes 6 to 9. The
// last include, at 37, reads one byte, so the block needs 38 bytes.
constexpr Row kConfig87[] = {
    Group(4, 31),
    TWS(0),
    Byte("CmdID", kHex2, 1),
    Byte("LinInitialNad", kHex2, 2),
    Byte("LinAAType", kHex2, 3),
    Include(kItem76Layout, 4),
    Include(kItem77Layout, 6),
    Include(kItem78Layout, 10),
    Include(kItem79Layout, 13),
    Include(kItem80Layout, 17),
    Include(kItem81Layout, 19),
    Include(kItem82Layout, 23),
    Include(kItem83Layout, 25),
    Include(kItem84Layout, 29),
    Include(kItem85Layout, 33),
    Include(kItem86Layout, 37),
};

// Pairs a type code with its rows. Several codes share one row array, such as 19, 31 and 41.
struct Block {
  int32_t code;
  std::span<const Row> rows;
};

// Every block code and its rows.
constexpr Block kBlocks[] = {
    {11, kConfig11},          {12, kPinConfig12},       {13, kTimeWindow13},      {16, kKey16},
    {17, kLock17},            {18, kStatic18},          {19, kBootloaderInfo6},   {20, kAppInfo20},
    {25, kConfig25},          {26, kAccessFlags26},     {27, kTimeWindowCode27},  {28, kPreselection28},
    {29, kSelection29},       {30, kStatic30},          {31, kBootloaderInfo6},   {32, kAppInfo32},
    {33, kAccessFlags26},     {35, kConfig35},          {36, kAccessFlags36},     {37, kTimeWindowCode27},
    {38, kPreselection28},    {39, kSelection29},       {40, kStatic40},          {41, kBootloaderInfo6},
    {42, kAccessFlags36},     {44, kExceptionTable44},  {45, kConfig45},          {46, kStatic46},
    {48, kStatic48},          {49, kStatic49},          {50, kBootloaderInfo4},   {51, kStatic51},
    {52, kConfig52},          {53, kAccessFlags53},     {54, kTimeWindow31},      {55, kKey55},
    {56, kSpeed56},           {57, kPasswords57},       {58, kEffectiveFlags58},  {59, kNad59},
    {60, kCallProc60},        {61, kCallProc61},        {62, kFuncletBuffer62},   {63, kBootloaderInfo4},
    {64, kStatic64},          {65, kConfig65},          {66, kAccessFlags66},     {67, kTimeWindow31},
    {68, kPreselection28},    {69, kSelection29},       {70, kAccessFlags66},     {71, kCallProc71},
    {72, kCallProc72},        {73, kFuncletBuffer73},   {74, kItem74},            {75, kItem75},
    {76, kItem76},            {77, kItem77},            {78, kItem78},            {79, kItem79},
    {80, kItem80},            {81, kItem81},            {82, kItem82},            {83, kItem83},
    {84, kItem84},            {85, kItem85},            {86, kItem86},            {87, kConfig87},
    {88, kItem88},            {90, kItem90},            {91, kConfig91},          {92, kAccessFlags92},
    {93, kTimeWindow31},      {94, kNad59},             {95, kBootloaderInfo4},   {96, kStatic96},
    {97, kConfig97},          {98, kAccessFlags98},     {99, kTimeWindow31},      {100, kPreselection28},
    {101, kSelection29},      {102, kEffectiveFlags102},
};

// A linear search that returns the first entry with a matching code, or null when no entry has
// one.
const Block* FindBlock(int32_t code) {
  const auto it = std::find_if(std::begin(kBlocks), std::end(kBlocks), [code](const Block& b) { return b.code == code; });
  return it == std::end(kBlocks) ? nullptr : &*it;
}

// ---- Printing ---------------------------------------------------------------------------------

void Append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Formats into a temporary and appends it, so whatever out already holds is kept. The format
// attribute lets the compiler check arguments against the format string.
void Append(std::string& out, const char* format, ...) {
  std::string text;
  va_list args;
  va_start(args, format);
  FormatStringV(text, format, args);
  va_end(args);
  out += text;
}

// The value's bytes; the layouts are checked against the size before anything is read.
class Value {
 public:
  // Does not own the bytes; they must stay valid while the rows are printed.
  Value(const uint8_t* bytes, uint32_t size) : bytes_(bytes), size_(size) {}
  // Offsets at or past size read as 0. With a null pointer and size 0, no byte is dereferenced.
  uint32_t Byte(uint32_t pos) const { return pos < size_ ? bytes_[pos] : 0; }
  // Only ranges within one byte are used, hi at most 7. For pos 0, lo 1, hi 2 and byte 0x06, the
  // result is (0x06 >> 1) & 3 = 3.
  uint32_t Bits(uint32_t pos, uint32_t lo, uint32_t hi) const {
    return (Byte(pos) >> lo) & ((1u << (hi - lo + 1)) - 1);
  }
  // Little-endian: bytes 0x34 0x12 give 0x1234. length may be at most 4 so the shift stays below
  // 32.
  uint32_t Number(uint32_t pos, uint32_t length) const {
    uint32_t value = 0;
    for (uint32_t i = 0; i < length; ++i) value |= Byte(pos + i) << (8 * i);
    return value;
  }
  uint32_t Word(uint32_t pos) const { return Number(pos, 2); }
  uint32_t Dword(uint32_t pos) const { return Number(pos, 4); }

 private:
  const uint8_t* bytes_;
  uint32_t size_;
};

// kDec and kBps cast to signed, so a dword of 0xFFFFFFFF prints as -1. kHex8 widens to unsigned
// long to match %lx.
std::string FormatNumber(Fmt fmt, uint32_t value) {
  std::string text;
  switch (fmt) {
    case kHex2:
      FormatString(text, "0x%02x", value);
      break;
    case kHex4:
      FormatString(text, "0x%04x", value);
      break;
    case kHex8:
      FormatString(text, "0x%08lx", static_cast<unsigned long>(value));
      break;
    case kDec:
      FormatString(text, "%d", static_cast<int32_t>(value));
      break;
    case kUns:
      FormatString(text, "%u", value);
      break;
    case kBps:
      FormatString(text, "%d bps", static_cast<int32_t>(value));
      break;
    case kTypePlusOne:
      // Shifts a 0-based field by one: 0 prints "Type 1".
      FormatString(text, "Type %i", static_cast<int>(value) + 1);
      break;
    case kFlag:
      text = value != 0 ? "TRUE" : "FALSE";
      break;
  }
  return text;
}

// The defaults apply to a block whose first field comes before any Group row.
struct Indent {
  int indent = 4;
  int width = 31;
};

// The %*s pads an empty string to indent blanks and %-*s left-aligns the label. With indent 4,
// width 6, "NAD" and "0x0a" the result is "    NAD   : 0x0a".
void Field(std::string& out, const Indent& group, const char* label, const std::string& value) {
  Append(out, "%*s%-*s: %s\n", group.indent, "", group.width, label, value.c_str());
}

const char* TimeWindowText(uint32_t code) {
  static const char* const kTexts[] = {"off", "20 ms", "30 ms", "40 ms", "50 ms", "60 ms", "70 ms", "80 ms"};
  // The & 7 keeps every code inside the eight entries; a code of 3 gives "40 ms".
  return kTexts[code & 7];
}

// Bytes past the last one a row reads, counted from the value's start.
uint32_t RowEnd(const Row& row, uint32_t base);

// Takes the maximum, not the last row's end, because rows are not in offset order and an Include
// may cover earlier bytes. An empty list gives 0.
uint32_t RowsEnd(std::span<const Row> rows, uint32_t base) {
  uint32_t end = 0;
  for (const Row& row : rows) end = std::max(end, RowEnd(row, base));
  return end;
}

// The counts must match what PrintRows reads for each kind, since FormatConfigOptionValue rejects
// any shorter value. kText counts all eight bytes even when printing stops at a zero.
uint32_t RowEnd(const Row& row, uint32_t base) {
  const uint32_t pos = base + row.pos;
  switch (row.kind) {
    case Kind::kGroup:
    case Kind::kLine:
    case Kind::kFixed:
      return 0;
    case Kind::kBits:
    case Kind::kMasked:
    case Kind::kFlagLine:
    case Kind::kTimeWindow:
    case Kind::kTimeWindowCode:
    case Kind::kTimeWindowSize:
    case Kind::kPull:
    case Kind::kExit:
    case Kind::kGpio:
      return pos + 1;
    case Kind::kWord:
    case Kind::kSnpd:
    case Kind::kWakeUp:
      return pos + 2;
    case Kind::kBaud24:
      return pos + 3;
    case Kind::kDword:
    case Kind::kDwordLine:
    case Kind::kVersion:
      return pos + 4;
    case Kind::kProductId:
      // Four bytes for the two words plus lo for the third field. ProductId at 12 with lo 1 ends
      // at 17.
      return pos + 4 + row.lo;
    case Kind::kWords3:
      return pos + 6;
    case Kind::kText:
    case Kind::kKey8:
      return pos + 8;
    case Kind::kHexBytes:
      return pos + row.lo;
    case Kind::kInclude:
      // Recurses with the include's offset as the new base, so nested positions add up the same
      // way as in PrintRows.
      return row.sub != nullptr ? RowsEnd(row.sub->rows, pos) : 0;
  }
  return 0;
}

// group is passed by reference, so a Group row inside an included layout still applies to the rows
// after the Include.
void PrintRows(std::string& out, std::span<const Row> rows, const Value& v, uint32_t base, Indent& group) {
  for (const Row& row : rows) {
    const uint32_t pos = base + row.pos;
    std::string text;
    switch (row.kind) {
      case Kind::kGroup:
        // The indent comes from lo and the width from hi, as set by the Group helper.
        group = {row.lo, row.hi};
        break;
      case Kind::kLine:
        Append(out, "%s\n", row.label);
        break;
      case Kind::kBits:
        if (row.fmt == kFlag) {
          Field(out, group, row.label, v.Bits(pos, row.lo, row.hi) != 0 ? row.set : row.clear);
        } else {
          Field(out, group, row.label, FormatNumber(row.fmt, v.Bits(pos, row.lo, row.hi)));
        }
        break;
      case Kind::kMasked:
        Field(out, group, row.label, FormatNumber(row.fmt, v.Byte(pos) & row.lo));
        break;
      case Kind::kWord:
        Field(out, group, row.label, FormatNumber(row.fmt, v.Word(pos)));
        break;
      case Kind::kDword:
        Field(out, group, row.label, FormatNumber(row.fmt, v.Dword(pos)));
        break;
      case Kind::kBaud24:
        Field(out, group, row.label, FormatNumber(row.fmt, v.Number(pos, 3)));
        break;
      case Kind::kText:
        // Stops at the first zero byte or after eight characters. Each byte is appended as one
        // char, with no escaping.
        for (uint32_t i = 0; i < 8 && v.Byte(pos + i) != 0; ++i) text += static_cast<char>(v.Byte(pos + i));
        Field(out, group, row.label, text);
        break;
      case Kind::kKey8:
        Append(text, "0x%02x-0x%02x-0x%02x-0x%02x-0x%02x-0x%02x-0x%02x-0x%02x", v.Byte(pos), v.Byte(pos + 1),
               v.Byte(pos + 2), v.Byte(pos + 3), v.Byte(pos + 4), v.Byte(pos + 5), v.Byte(pos + 6), v.Byte(pos + 7));
        Field(out, group, row.label, text);
        break;
      case Kind::kHexBytes:
        // Bytes print with a blank between them: 0xAA 0x01 with count 2 gives "0xaa 0x01".
        for (uint32_t i = 0; i < row.lo; ++i) Append(text, i == 0 ? "0x%02x" : " 0x%02x", v.Byte(pos + i));
        Field(out, group, row.label, text);
        break;
      case Kind::kVersion:
        // Bytes 1, 2 and then the word 0x0010 print as "V1.2.16".
        Append(text, "V%d.%d.%d", v.Byte(pos), v.Byte(pos + 1), v.Word(pos + 2));
        Field(out, group, row.label, text);
        break;
      case Kind::kProductId:
        // Bytes 0x34 0x12 0x78 0x56 0x01 with lo 1 print "0x1234:0x5678:0x01". With kHex4 the
        // third field prints four digits.
        Append(text, "0x%04x:0x%04x:", v.Word(pos), v.Word(pos + 2));
        text += FormatNumber(row.fmt, v.Number(pos + 4, row.lo));
        Field(out, group, row.label, text);
        break;
      case Kind::kWords3:
        Append(text, "0x%04x 0x%04x 0x%04x", v.Word(pos), v.Word(pos + 2), v.Word(pos + 4));
        Field(out, group, row.label, text);
        break;
      case Kind::kFixed:
        Field(out, group, row.label, row.set);
        break;
      case Kind::kWakeUp: {
        // Bits 6 and 7 of the first byte, then bits 0 to 2 of the next.
        const uint32_t bits = v.Word(pos) >> 6;
        // Bytes 0x40 0x04 form the word 0x0440. Shifted down by six that gives 0x11, which prints
        // "POR - - - JTAG".
        Append(text, "%s %s %s %s %s", (bits & 1) != 0 ? "POR" : "-", (bits & 2) != 0 ? "LIN" : "-",
               (bits & 4) != 0 ? "TIMER" : "-", (bits & 8) != 0 ? "TEMP" : "-", (bits & 16) != 0 ? "JTAG" : "-");
        Field(out, group, row.label, text);
        break;
      }
      case Kind::kFlagLine:
        // The FlagLine helper leaves set and clear at their defaults, so these rows print TRUE or
        // FALSE.
        Append(out, "%s%s\n", row.label, v.Bits(pos, row.lo, row.lo) != 0 ? row.set : row.clear);
        break;
      case Kind::kDwordLine:
        Append(out, "%s0x%08lx\n", row.label, static_cast<unsigned long>(v.Dword(pos)));
        break;
      case Kind::kTimeWindow:
        // Uses a fixed indent of 4 and the row's width, and leaves group untouched for the rows
        // after it.
        Field(out, Indent{4, row.lo}, "Time Window", TimeWindowText(v.Bits(pos, 0, 2)));
        break;
      case Kind::kTimeWindowCode: {
        char label[24];
        // A code of 5 gives the label "Time Window (0x05)", well inside the 24-byte buffer.
        std::snprintf(label, sizeof(label), "Time Window (0x0%u)", v.Bits(pos, 0, 2));
        Field(out, Indent{4, 31}, label, TimeWindowText(v.Bits(pos, 0, 2)));
        break;
      }
      case Kind::kTimeWindowSize: {
        static const char* const kSizes[] = {"off", "20 ms", "40 ms", "60 ms"};
        // Byte values above 3 print no line at all.
        if (v.Byte(pos) < std::size(kSizes)) Field(out, Indent{4, 31}, "TimeWindowSize", kSizes[v.Byte(pos)]);
        break;
      }
      case Kind::kPull:
        // Each step of the 5-bit code adds 0.1 mA to a base of 0.4 mA. A code of 6 prints "1.0mA",
        // and the range runs from 0.4 to 3.5 mA.
        Append(text, "%1.1fmA", v.Bits(pos, 0, 4) * 0.1 + 0.4);
        Field(out, group, "Pull-up current", text);
        break;
      case Kind::kSnpd: {
        Append(out, "%s\n", row.label);
        // SNPD sub-fields always use indent 8 and width 36, whatever the current group.
        const Indent snpd{8, 36};
        Field(out, snpd, "Enable Pullup", FormatNumber(kFlag, v.Bits(pos, 0, 0)));
        Field(out, snpd, "Enable current sources", FormatNumber(kFlag, v.Bits(pos, 1, 1)));
        // Bits 2 to 7 of the first byte form bits 0 to 5, and bit 0 of the next byte forms bit 6.
        // Bytes 0xFC 0x01 give 0x3F | 0x40 = 0x7F.
        Field(out, snpd, "SNPD pullup current cfg", FormatNumber(kHex2, (v.Byte(pos) >> 2) | (v.Bits(pos + 1, 0, 0) << 6)));
        Field(out, snpd, "Enable current ramp", FormatNumber(kFlag, v.Bits(pos + 1, 1, 1)));
        Field(out, snpd, "Oversampling rate", FormatNumber(kHex2, v.Bits(pos + 1, 2, 3)));
        break;
      }
      case Kind::kExit: {
        static const char* const kStrategies[] = {"None", "Use Callback", "Enter safe state", "Execute SW reset"};
        // Two bits index a four-entry table, so every value maps to a text.
        Field(out, Indent{4, 36}, "FlashIPExit Strategy Select", kStrategies[v.Bits(pos, 0, 1)]);
        break;
      }
      case Kind::kGpio: {
        static const char* const kModules[] = {"0 -> A", "1 -> B", "2 -> C", "3 -> reserved"};
        // Reads bits lo and lo+1. Gpio(2, 2) takes bits 2 and 3 of byte 2, and the result indexes
        // the four-entry table.
        Field(out, Indent{4, 30}, "GPIO Module Number", kModules[v.Bits(pos, row.lo, row.lo + 1)]);
        break;
      }
      case Kind::kInclude:
        // Passes this row's absolute position as the new base and the same group object.
        if (row.sub != nullptr) PrintRows(out, row.sub->rows, v, pos, group);
        break;
    }
  }
}

// ---- Inline codes -----------------------------------------------------------------------------

std::string PinText(uint32_t pin) {
  static const char* const kPins[] = {"PC0", "PC1", "PC2", "PC3", "PC4", "PC5", "PC6", "PC7", "PB5", "PB6", "PB7"};
  if (pin < std::size(kPins)) return kPins[pin];
  return pin == 15 ? "NONE" : "P??";
}

// Only the levels 0, 1, 250 and 255 have texts; every other byte value falls to the default.
const char* ProtectionText(uint32_t level) {
  switch (level) {
    case 0:
      return "No protection";
    case 1:
      return "LIN ID protected";
    case 250:
      return "NAD writable, all other options protected";
    case 255:
      return "Protected";
    default:
      return "Unknown protection level";
  }
}

// The inline printout of a code that prints on the header line; false when the code has none.
bool FormatInline(int32_t code, const uint8_t* bytes, uint32_t size, std::string& out) {
  // The switch cases match IsInline's set. Cases 5 and 6 decode through their typed values, and a
  // failed decode returns false, which the caller prints as INVALID.
  const Value v(bytes, size);
  switch (code) {
    case 2: {
      static const char* const kWindows[] = {"0 ms", "20 ms", "40 ms", "60 ms"};
      out += v.Byte(0) < std::size(kWindows) ? kWindows[v.Byte(0)] : "?? ms";
      out += '\n';
      return true;
    }
    case 3:
    case 4:
      Append(out, "0x%02x\n", v.Byte(0));
      return true;
    case 5: {
      ZORSerialValue serial;
      if (!serial.Decode(5, bytes, size)) return false;
      Append(out, "0x%08lx\n", static_cast<unsigned long>(serial.GetSerial()));
      return true;
    }
    case 6: {
      ZORVersionValue version;
      if (!version.Decode(6, bytes, size)) return false;
      Append(out, "SysROM: v%i.%i.%i  Protocol: v%i\n", version.GetSysROMMajor(), version.GetSysROMMinor(),
             version.GetSysROMBuild(), version.GetProtocolVersion());
      return true;
    }
    case 7:
      out += v.Byte(0) != 0 ? "TRUE\n" : "FALSE\n";
      return true;
    case 8:
      out += PinText(v.Byte(0));
      // Pin code 15 prints NONE with no level; every other pin adds the level from byte 1.
      if (v.Byte(0) != 15) Append(out, ", %s", v.Byte(1) != 0 ? "High" : "Low");
      out += '\n';
      return true;
    case 9: {
      static const char* const kModes[] = {"Cookie Mode", "CRC Mode", "POR Mode"};
      out += v.Byte(0) < std::size(kModes) ? kModes[v.Byte(0)] : "Unknown Mode";
      out += '\n';
      return true;
    }
    case 10:
      Append(out, "%s\n", ProtectionText(v.Byte(0)));
      return true;
    case 34:
      Append(out, "1st:0x%02x, 2nd:0x%02x\n", v.Byte(0), v.Byte(1));
      return true;
    default:
      return false;
  }
}

// Must cover exactly the cases FormatInline handles: 2 to 10 and 34.
bool IsInline(int32_t code) { return (code >= 2 && code <= 10) || code == 34; }

// Bytes the inline codes read; the typed ones (5, 6) take exactly their size.
uint32_t InlineSize(int32_t code) {
  // The minimum length FormatConfigOptionValue demands before formatting an inline code. Code 8
  // reads a pin byte and a level byte, so it needs 2.
  switch (code) {
    case 5:
      return ZORSerialValue::kSize;
    case 6:
      return ZORVersionValue::kSize;
    case 8:
    case 34:
      return 2;
    default:
      return 1;
  }
}

// Returned with no leading newline, so it finishes the caller's header line.
constexpr char kInvalid[] = "INVALID\n";

}  // namespace

// Codes below 2, 21 to 24, 43, 47, 89 and above 102 get no interpretation, and the caller then
// prints only the hex bytes.
bool IsConfigOptionTypeInterpreted(int32_t code) {
  return (code >= 2 && code <= 20) || (code >= 25 && code <= 42) || (code >= 44 && code <= 46) ||
         (code >= 48 && code <= 88) || (code >= 90 && code <= 102);
}

// Order matters: inline codes and 14 and 15 are checked before the table. For code 87 the table
// walk gives 38 bytes, and for code 13 one byte.
uint32_t ConfigOptionLayoutSize(int32_t code) {
  if (!IsConfigOptionTypeInterpreted(code)) return 0;
  if (IsInline(code)) return InlineSize(code);
  if (code == 14) return ZORBaudrateValue::kSize;
  if (code == 15) return ZORProductIDValue::kSize;
  const Block* block = FindBlock(code);
  return block != nullptr ? RowsEnd(block->rows, 0) : 0;
}

// Output starting with "\n\n" ends the header line and leaves a blank line before the fields.
// Inline output stays on the header line.
std::string FormatConfigOptionValue(int32_t code, const uint8_t* value, uint32_t size) {
  if (!IsConfigOptionTypeInterpreted(code)) return {};
  // A null buffer counts as empty, so it takes the INVALID path below.
  if (value == nullptr) size = 0;
  std::string out;
  // The baud rate ends the header line before it tests the value.
  if (code == 14) {
    out = "\n\n";
    ZORBaudrateValue baud;
    if (size == 0 || !baud.Decode(14, value, size)) return out + kInvalid;
    Field(out, Indent{4, 30}, "Baudrate", FormatNumber(kDec, static_cast<uint32_t>(baud.GetBaudrate())));
    return out;
  }
  // An 11-type value of 20 bytes is shorter than its 28-byte layout and prints INVALID on the
  // header line.
  if (size == 0 || size < ConfigOptionLayoutSize(code)) return kInvalid;
  if (IsInline(code)) {
    if (!FormatInline(code, value, size, out)) return kInvalid;
    return out;
  }
  if (code == 15) {
    ZORProductIDValue id;
    if (!id.Decode(15, value, size)) return kInvalid;
    out = "\n\n";
    const Indent group{4, 30};
    std::string text;
    Append(text, "0x%04x:0x%04x:0x%02x", static_cast<unsigned>(id.GetSupplierID()),
           static_cast<unsigned>(id.GetFunctionID()), static_cast<unsigned>(id.GetVariant()));
    Field(out, group, "Product-ID", text);
    Field(out, group, "Customer use", FormatNumber(kHex2, static_cast<uint32_t>(id.GetCustomerUse())));
    return out;
  }
  const Block* block = FindBlock(code);
  // Every interpreted code outside the inline set, 14 and 15 has an entry in kBlocks. An empty
  // result here means the tables disagree.
  if (block == nullptr) return {};
  out = "\n\n";
  Indent group;
  // Starts at base 0 with the default indent 4 and width 31, until the block's first Group row
  // changes them.
  PrintRows(out, block->rows, Value(value, size), 0, group);
  return out;
}

void PrintConfigOptionValue(int32_t code, const uint8_t* value, uint32_t size) {
  const std::string text = FormatConfigOptionValue(code, value, size);
  // An empty result, for a code with no interpretation, prints nothing.
  if (!text.empty()) ConsoleWrite(text);
}
