/*
 * Tests the Intel HEX image: reading text and files into 64 KiB blocks of bytes with per-cell
 * counters, the exact report for each malformed input, writing records back, the buffer and range
 * queries up to 4 GiB and past it, and agreement with srec_cat when that tool is installed. Every
 * report goes through a root reporter whose callback copies the tag, type, code and message into a
 * global list. The fixture clears that list in SetUp, and ExpectOneError then demands exactly one
 * error carrying the IHEX tag. Helpers build record lines with valid checksums, split written text
 * at CR LF, and move file bytes through the file wrapper.
 */
#include "foundation/ihex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "foundation/file.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/unusual_inputs.h"

namespace {

// One collected report. tag comes from the reporter that raised it, which for the image is IHEX,
// not the root.
struct Report {
  std::string tag;
  int type;
  int code;
  std::string message;
};
std::vector<Report> g_reports;

// Reporter callback that stores every report of any type, so a stray warning also breaks
// ExpectOneError.
bool Collect(COSAReporter* origin, int type, int, int code, const std::string* message, uint32_t) {
  g_reports.push_back({origin->GetTag(), type, code, *message});
  return true;
}

// One record line with its checksum, upper case as most tools write it.
std::string Line(uint8_t type, uint16_t address, const std::vector<uint8_t>& data) {
  // Record bytes in order are the count, the high and low address bytes, and the type, followed by
  // the data and then the checksum.
  std::vector<uint8_t> bytes = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(address >> 8),
                                static_cast<uint8_t>(address), type};
  bytes.insert(bytes.end(), data.begin(), data.end());
  uint32_t sum = 0;
  for (uint8_t b : bytes) sum += b;
  // The checksum is the two's complement of the byte sum. For count 1, address 0, type 0 and data
  // 1 the sum is 2, giving 0xFE. A sum of 0 modulo 256 gives 0x100, which the cast turns into 0.
  bytes.push_back(static_cast<uint8_t>(0x100 - (sum & 0xFF)));
  std::string text = ":";
  char digits[3];
  for (uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, "%02X", b);
    text += digits;
  }
  return text + "\n";
}

// A missing CR LF at the end fails the test and drops the unterminated tail.
std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find("\r\n", at);
    EXPECT_NE(end, std::string::npos) << "every written line ends with CR LF";
    if (end == std::string::npos) break;
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// Reads in 64 KiB chunks until Read with its last argument true reports nothing left.
std::string ReadFileBytes(const std::string& path) {
  COSAFile f(path, "rb");
  std::string data;
  char buffer[65536];
  size_t n = 0;
  while (f.Read(buffer, sizeof buffer, &n, true)) data.append(buffer, n);
  return data;
}

// Write is skipped for no bytes because a zero-length write returns false. The file is closed when
// f goes out of scope.
void WriteFileBytes(const std::string& path, const std::string& bytes) {
  COSAFile f(path, "wb");
  ASSERT_TRUE(f.IsOpen());
  if (!bytes.empty()) {
    ASSERT_TRUE(f.Write(bytes.data(), bytes.size(), nullptr));
  }
}

// Path of a checked-in sample file under the test data directory.
std::string Data(const std::string& name) { return std::string(LINSUITE_TESTDATA_DIR) + "/ihex/" + name; }

class IHexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_reports.clear();
  }
  static std::string Path(const std::string& name) { return test_support::ScratchDir() + "/" + name; }

  std::string Written(const CIHexFile& image) {
    std::string text;
    image.FormatText(text);
    return text;
  }
  // When the count is not one, the last message is printed so the failure shows what was reported.
  void ExpectOneError(int code, const std::string& message) {
    ASSERT_EQ(g_reports.size(), 1u) << (g_reports.empty() ? "" : g_reports.back().message);
    EXPECT_EQ(g_reports[0].tag, "IHEX");
    EXPECT_EQ(g_reports[0].type, RT_ERROR);
    EXPECT_EQ(g_reports[0].code, code);
    EXPECT_EQ(g_reports[0].message, message);
  }

  COSAReporter root_{"ROOT", Collect, 0};
  // image_ reports through root_, which is declared first and so exists before image_ is built.
  CIHexFile image_{&root_};
};

// ---- reading ----------------------------------------------------------------------------------

TEST_F(IHexTest, ExtendedLinearAddressExampleReadsAndWritesBack) {
  // The record with type 04 selects linear base 0x0001, so the following four data bytes land at
  // 0x10000 through 0x10003.
  ASSERT_TRUE(image_.ReadText(":020000040001F9\n:0400000001020304F2\n:00000001FF\n"));
  EXPECT_TRUE(g_reports.empty());
  EXPECT_TRUE(image_.HasExtendedAddresses());
  for (uint64_t i = 0; i < 4; ++i) EXPECT_EQ(image_.GetByte(0x10000 + i, 0xEE), i + 1);
  EXPECT_FALSE(image_.IsInitialized(0x10004));
  EXPECT_FALSE(image_.IsInitialized(0x0000));
  // Written data and extended address records use lower-case digits, the end record stays
  // ':00000001FF', and each line ends with CR LF.
  EXPECT_EQ(SplitCrLf(Written(image_)),
            (std::vector<std::string>{":020000040001f9", ":0400000001020304f2", ":00000001FF"}));
}

// Each malformed line fails the read with the exact report; the table names one defect per row.
TEST_F(IHexTest, MalformedLinesReportTheirDefect) {
  struct Case {
    const char* what;
    std::string text;
    int code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"checksum off by one", ":0400000001020304F3\n:00000001FF\n", 2, "Line #1 has an invalid CRC."},
      {"unknown type", Line(6, 0, {}) + ":00000001FF\n", 3, "Line #1 has an unknown record type 0x06."},
      {"segment above 0", Line(2, 0, {0x10, 0x00}) + ":00000001FF\n", 3,
       "Line #1 contains an Extended Segment Address Record with segment value >0. This implementation does not "
       "support this type of HEX files, yet."},
      {"segment record short", Line(2, 0, {0x00}), 3,
       "Line #1 contains an Extended Segment Address Record with missing user data."},
      {"linear record short", Line(4, 0, {0x01}), 3,
       "Line #1 contains an Extended Linear Address Record with missing user data."},
      {"bad start marker", "\n  X0000000000\n", 1, "Line #2 contains an invalid start marker 'X'."},
      {"start marker alone", " : \n", 1, "Start marker without any data detected in line #1."},
      {"odd digit count", ":000000010\n", 1, "Line #1 has unsifficient characters to reconstruct data."},
      {"non-hex digit", ":00000g01FF\n", 1, "Line #1 contains invalid characters."},
      {"fewer than five bytes", ":00000001\n", 1, "Line #1 contains unsufficient data to form a line record."},
      {"count above the data", ":0200000001FD\n", 1,
       "Line #1 contains unsufficient data for a line record containing 2 user data entries."},
      {"data above the count", ":000000000100\n", 1,
       "Line #1 contains more data than indicated by the user data len field."},
      {"no end record, final line break", Line(0, 0, {1}) + Line(0, 1, {2}) + Line(0, 2, {3}), 1,
       "ERROR: Unexpected end of file reached in line #4"},
      {"no end record, no final line break", Line(0, 0, {1}) + Line(0, 1, {2}) + ":0100020003FA", 1,
       "ERROR: Unexpected end of file reached in line #3"},
      {"empty input", "", 1, "ERROR: Unexpected end of file reached in line #1"},
      {"line count includes blank lines", "\n\r\n   \n:00000001FE\n", 2, "Line #4 has an invalid CRC."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_reports.clear();
    CIHexFile image(&root_);
    // Each case uses a fresh image, so data stored by earlier lines of one case cannot affect the
    // next.
    EXPECT_FALSE(image.ReadText(c.text));
    ExpectOneError(c.code, c.message);
  }
}

TEST_F(IHexTest, DataBeyondTheBlockKeepsTheBytesBeforeIt) {
  std::vector<uint8_t> data(16);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0x30 + i);
  // The 16-byte record at 0xFFF8 has only 8 cells left in its block. 0xFFF8 through 0xFFFF get
  // 0x30 through 0x37, and the rest of the record is refused.
  EXPECT_FALSE(image_.ReadText(Line(0, 0xFFF8, data) + ":00000001FF\n"));
  ExpectOneError(3, "Line #1 contains data located beyond 64k address range.");
  EXPECT_TRUE(image_.IsRangeInitialized(0xFFF8, 8));
  EXPECT_EQ(image_.GetByte(0xFFFF, 0), 0x37);
  EXPECT_FALSE(image_.IsInitialized(0x10000)) << "the overflow never wraps into the next block";
  EXPECT_FALSE(image_.IsInitialized(0x0000)) << "nor to the start of this one";

  // Under an extended linear address the space is flat: the record runs on into the next block.
  g_reports.clear();
  CIHexFile linear(&root_);
  // Base 0x0001 puts the record at 0x1FFF8, and its 16 bytes run to 0x20007, the last being 0x30 +
  // 15 = 0x3F. The next record, at offset 0, lands at 0x10000 again, not after the spill.
  ASSERT_TRUE(linear.ReadText(Line(4, 0, {0x00, 0x01}) + Line(0, 0xFFF8, data) + Line(0, 0x0000, {0xEE}) +
                              ":00000001FF\n"));
  EXPECT_TRUE(linear.IsRangeInitialized(0x1FFF8, 16));
  EXPECT_EQ(linear.GetByte(0x20007, 0), 0x3F);
  EXPECT_EQ(linear.GetByte(0x10000, 0), 0xEE) << "later records stay relative to the selected block";
  EXPECT_FALSE(linear.IsInitialized(0x20008));
  EXPECT_TRUE(g_reports.empty());
  // ... but never past 4 GiB.
  CIHexFile top(&root_);
  // Base 0xFFFF puts the record at 0xFFFFFFF8. Only 8 bytes fit below 4 GiB, and the line gets the
  // same report as a plain record overflowing its block.
  EXPECT_FALSE(top.ReadText(Line(4, 0, {0xFF, 0xFF}) + Line(0, 0xFFF8, data) + ":00000001FF\n"));
  ExpectOneError(3, "Line #2 contains data located beyond 64k address range.");
  EXPECT_TRUE(top.IsRangeInitialized(0xFFFFFFF8ULL, 8));
  EXPECT_FALSE(top.IsInitialized(0));
}

// The latest extended address record sets the base, whichever kind it is; segment addressing wraps
// nothing into the next block.
TEST_F(IHexTest, MostRecentExtendedAddressRecordIsInForce) {
  const std::string linear1 = Line(4, 0, {0x00, 0x01});
  const std::string segment0 = Line(2, 0, {0x00, 0x00});
  const std::string data = Line(0, 0, {0xAA});
  struct Case {
    const char* what;
    std::string text;
    std::vector<uint64_t> addresses;  // where the data records' bytes land, in order
  };
  // In the last case, data at offset 0 under linear base 1 goes to 0x10000, offset 1 under segment
  // 0 to 0x1, and offset 2 under linear base 1 again to 0x10002.
  const std::vector<Case> cases = {
      {"segment after linear", linear1 + segment0 + data, {0x0}},
      {"linear after segment", segment0 + linear1 + data, {0x10000}},
      {"data under each in turn", linear1 + data + segment0 + Line(0, 1, {0xAA}) + linear1 + Line(0, 2, {0xAA}),
       {0x10000, 0x1, 0x10002}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_reports.clear();
    CIHexFile image(&root_);
    const std::string text = c.text + ":00000001FF\n";
    ASSERT_TRUE(image.ReadText(text)) << (g_reports.empty() ? "" : g_reports[0].message);
    for (uint64_t address : c.addresses) EXPECT_EQ(image.GetByte(address, 0), 0xAA) << std::hex << address;
    uint64_t low = 0, high = 0;
    ASSERT_TRUE(image.GetLowestAddress(low));
    ASSERT_TRUE(image.GetHighestAddress(high));
    EXPECT_EQ(low, *std::min_element(c.addresses.begin(), c.addresses.end()));
    EXPECT_EQ(high, *std::max_element(c.addresses.begin(), c.addresses.end()));
    // No cell in the first two blocks was written twice, so no record landed on another record's
    // cells.
    EXPECT_TRUE(image.IsRangeInitializedAtMostOnce(0, 0x20000));

    // srec_cat reads the same text to the same cells (it writes linear records only).
    if (std::system("command -v srec_cat >/dev/null 2>&1") != 0) continue;
    WriteFileBytes(Path("in.hex"), text);
    const std::string command =
        "srec_cat '" + Path("in.hex") + "' -intel -o '" + Path("theirs.hex") + "' -intel 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    CIHexFile theirs(&root_);
    ASSERT_TRUE(theirs.Read(Path("theirs.hex")));
    // Both images are flattened over the first 128 KiB with the same fill byte. Together with the
    // per-cell initialized check, this covers both data and gaps.
    uint8_t* ours_bytes = image.GetDataBuffer(0, 0x20000, 0x3C);
    uint8_t* their_bytes = theirs.GetDataBuffer(0, 0x20000, 0x3C);
    EXPECT_TRUE(std::equal(ours_bytes, ours_bytes + 0x20000, their_bytes)) << "srec_cat put the data elsewhere";
    for (uint64_t address = 0; address < 0x20000; ++address) {
      ASSERT_EQ(image.IsInitialized(address), theirs.IsInitialized(address)) << std::hex << address;
    }
    CIHexFile::FreeDataBuffer(ours_bytes);
    CIHexFile::FreeDataBuffer(their_bytes);
  }

  // Under segment 0 a record no longer runs on into the next block, as it does under a linear base.
  g_reports.clear();
  CIHexFile image(&root_);
  // Under segment 0, a two-byte record at 0xFFFF keeps its first byte at 0xFFFF and refuses the
  // second, instead of placing it at 0x10000 as the earlier linear base would.
  EXPECT_FALSE(image.ReadText(linear1 + segment0 + Line(0, 0xFFFF, {1, 2}) + ":00000001FF\n"));
  ExpectOneError(3, "Line #3 contains data located beyond 64k address range.");
  EXPECT_EQ(image.GetByte(0xFFFF, 0), 1);
  EXPECT_FALSE(image.IsInitialized(0x10000));
  EXPECT_FALSE(image.IsInitialized(0x1FFFF));
}

// A record line is at most 521 characters between its blanks. A longer one is never held: it gets
// the report of its first fault as a short line would (a wrong start marker, a character that is not
// a digit, an odd digit left over, or more bytes than the count says), and reading stops as soon as
// that report is settled, so a line of any length costs one buffer.
TEST_F(IHexTest, OverlongLinesGetTheReportOfTheirFirstFault) {
  // 255 data bytes make the longest record: five fixed bytes plus 255 give 260 bytes, so 520
  // digits plus ':' make 521 characters.
  const std::string longest = Line(0, 0xFF00, std::vector<uint8_t>(255, 0x5A));  // 521 characters + LF
  ASSERT_EQ(longest.size(), CIHexFile::kMaxLineLength + 1);
  const std::string blanks = std::string(100000, ' ') + "\t\r\v\f";
  // Carriage returns are dropped wherever they stand, so they do not count either.
  const std::string returns(1000, '\r');
  // The blanks around the record and the thousand carriage returns inside it are not counted, so
  // the record is read although the raw line is over 100000 characters long.
  ASSERT_TRUE(image_.ReadText(blanks + longest.substr(0, 200) + returns + longest.substr(200, 321) + blanks +
                              "\r\n:00000001FF\n"))
      << (g_reports.empty() ? "" : g_reports[0].message);
  EXPECT_TRUE(image_.IsRangeInitialized(0xFF00, 255));
  EXPECT_EQ(image_.GetByte(0xFFFE, 0), 0x5A);

  const std::string more = "contains more data than indicated by the user data len field.";
  const std::string odd = "has unsifficient characters to reconstruct data.";
  const std::string invalid = "contains invalid characters.";
  // The whole longest record without its line feed. Each case appends something past its 521
  // characters.
  const std::string digits = longest.substr(0, 521);  // ':' and 520 digits
  struct Case {
    const char* what;
    std::string text;
    std::string message;
  };
  // A non-digit that completes a pair gets the invalid-characters report, while one left over as
  // the odd character gets the odd-count report. Runs of zeros past the count give the more-data
  // report, because count 0 already fixes the record's length.
  const std::vector<Case> cases = {
      {"two digits more", digits + "00\n:00000001FF\n", "Line #1 " + more},
      {"one digit more", Line(0, 0, {1}) + digits + "0\n:00000001FF\n", "Line #2 " + odd},
      {"millions of digits", std::string(":") + std::string(8 << 20, '0') + "\r\n", "Line #1 " + more},
      {"millions and one", std::string(":") + std::string((8 << 20) + 1, 'f') + "  \n", "Line #1 " + odd},
      {"blank inside the text", longest.substr(0, 520) + " 0\n:00000001FF\n", "Line #1 " + invalid},
      {"text after many blanks", digits + std::string(5000, ' ') + "x\n", "Line #1 " + invalid},
      {"no digit far on", digits + std::string(3000, 'A') + "G0\n", "Line #1 " + invalid},
      {"no digit as the last of an even count", digits + "0G\n", "Line #1 " + invalid},
      {"no digit as the odd one left over", digits + "G \n", "Line #1 " + odd},
      {"long line without a line feed", "\n\n" + std::string(8 << 20, 'A'),
       "Line #3 contains an invalid start marker 'A'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_reports.clear();
    CIHexFile image(&root_);
    EXPECT_FALSE(image.ReadText(c.text));
    ExpectOneError(1, c.message);
  }
  // The lines before it keep what they stored, as after any bad line.
  g_reports.clear();
  CIHexFile image(&root_);
  // The first line stores 0x42 at 7. The second, 600 zeros with no ':', then fails on its start
  // marker.
  EXPECT_FALSE(image.ReadText(Line(0, 7, {0x42}) + std::string(600, '0') + "\n"));
  EXPECT_EQ(image.GetByte(7, 0), 0x42);
  ExpectOneError(1, "Line #2 contains an invalid start marker '0'.");

  // Files: a long line stops the read there, wherever the reads cut it.
  g_reports.clear();
  // Two valid 521-character records are followed by a 3 MiB line of F digits. Count 0xFF calls for
  // 260 bytes, so that line fails the more-data check, and the first two records keep their cells.
  WriteFileBytes(Path("long.hex"), longest + longest + ":" + std::string(3 << 20, 'F') + "\n:00000001FF\n");
  CIHexFile file(&root_);
  EXPECT_FALSE(file.Read(Path("long.hex")));
  ExpectOneError(1, "Line #3 " + more);
  EXPECT_TRUE(file.IsRangeInitialized(0xFF00, 255));
}

TEST_F(IHexTest, AcceptedRecordsAndLineForms) {
  const std::string text = std::string("\n   \n") +                 // blank lines
                           " \t" + Line(2, 0, {0x00, 0x00}) +        // segment 0: nothing changes
                           Line(3, 0, {0x12, 0x34, 0x56, 0x78}) +    // start segment address: ignored
                           Line(5, 0, {0x00, 0x00, 0x01, 0x00}) +    // start linear address: ignored
                           ":02001000abCD76\r\n" +                   // mixed case, CR LF
                           "  :0100200099\r46  \r\n" +               // stray CR inside, blanks around
                           ":01000001AA54\n" +                       // end record, its data ignored
                           ":garbage after the end record\n";
  // Only the records at 0x10 and 0x20 store bytes. The start address records and the end record
  // store none, and everything after the end record is not read.
  ASSERT_TRUE(image_.ReadText(text)) << (g_reports.empty() ? "" : g_reports[0].message);
  EXPECT_EQ(image_.GetByte(0x10, 0), 0xAB);
  EXPECT_EQ(image_.GetByte(0x11, 0), 0xCD);
  EXPECT_EQ(image_.GetByte(0x20, 0), 0x99);
  // A segment record of 0 does not count as an extended address.
  EXPECT_FALSE(image_.HasExtendedAddresses());
  uint64_t low = 0, high = 0;
  ASSERT_TRUE(image_.GetLowestAddress(low));
  ASSERT_TRUE(image_.GetHighestAddress(high));
  EXPECT_EQ(low, 0x10u);
  EXPECT_EQ(high, 0x20u);
}

TEST_F(IHexTest, ReadingTwiceCountsEveryCellTwice) {
  WriteFileBytes(Path("a.hex"), Line(0, 0x100, {1, 2, 3, 4}) + ":00000001FF\n");
  // Read adds to the image instead of replacing it, so a second read of the same file raises every
  // counter in the range.
  ASSERT_TRUE(image_.Read(Path("a.hex")));
  EXPECT_TRUE(image_.IsRangeInitializedAtMostOnce(0x100, 4));
  ASSERT_TRUE(image_.Read(Path("a.hex")));
  EXPECT_TRUE(image_.IsRangeInitialized(0x100, 4));
  EXPECT_FALSE(image_.IsRangeInitializedAtMostOnce(0x100, 4));
  // Cells that never got data do not fail the at-most-once check.
  EXPECT_TRUE(image_.IsRangeInitializedAtMostOnce(0x104, 100)) << "cells without data are no objection";
  EXPECT_TRUE(image_.IsMultiplyInitialized(0x103));
  EXPECT_FALSE(image_.IsMultiplyInitialized(0x104));
  // Counters saturate instead of wrapping back to "no data" or "once".
  std::string many;
  // 300 writes to one cell would pass 255. The counter still reads as multiply initialized, and
  // the last byte written, 9, is the one kept.
  for (int i = 0; i < 300; ++i) many += Line(0, 0x100, {9});
  ASSERT_TRUE(image_.ReadText(many + ":00000001FF\n"));
  EXPECT_TRUE(image_.IsMultiplyInitialized(0x100));
  EXPECT_EQ(image_.GetByte(0x100, 0), 9);
}

TEST_F(IHexTest, MissingFilesAreReported) {
  EXPECT_FALSE(image_.Read(Path("missing.hex")));
  // Failures to open or create a file are reported with code 0, for reading and for writing alike.
  ExpectOneError(0, "Can't open file '" + Path("missing.hex") + "' for reading.");
  g_reports.clear();
  EXPECT_FALSE(image_.Write(Path("no/such/dir/x.hex")));
  ExpectOneError(0, "Can't open file '" + Path("no/such/dir/x.hex") + "' for writing.");
}

// A directory, a FIFO or a device named by mistake cannot be opened: no read that fails, blocks
// or never ends. A link to a file is the file.
TEST_F(IHexTest, PathsThatNameNoRegularFileCannotBeOpened) {
  // Each path from NonRegularPaths must fail quickly with the open report, in a fresh image.
  for (const std::string& path : test_support::NonRegularPaths()) {
    g_reports.clear();
    CIHexFile image(&root_);
    EXPECT_FALSE(image.Read(path));
    ExpectOneError(0, "Can't open file '" + path + "' for reading.");
  }
  g_reports.clear();
  WriteFileBytes(Path("linked.hex"), Line(0, 4, {0x42}) + ":00000001FF\n");
  // LinkTo makes a symbolic link to the file and returns the link's path, which reads like the
  // file itself.
  ASSERT_TRUE(image_.Read(test_support::LinkTo(Path("linked.hex"), "link.hex")));
  EXPECT_EQ(image_.GetByte(4, 0), 0x42);
}

// ---- writing ----------------------------------------------------------------------------------

TEST_F(IHexTest, WriterRunsRecordsAndLineEnds) {
  const uint8_t abc[] = {1, 2, 3};
  ASSERT_TRUE(image_.SetDataBuffer(0, 3, abc));
  // Three bytes give one record and its lower-case checksum, then the end record.
  EXPECT_EQ(Written(image_), ":03000000010203f7\r\n:00000001FF\r\n");

  // A run never leaves its block, whatever the data bytes are.
  CIHexFile edge(&root_);
  std::vector<uint8_t> bytes(16, 0x5A);
  ASSERT_TRUE(edge.SetDataBuffer(0xFFF0, 16, bytes.data()));
  // The 16 cells up to 0xFFFF form one run that ends at the block edge. The cell at 0 is written
  // first because records go out in ascending address order.
  ASSERT_TRUE(edge.SetDataBuffer(0x0000, 1, bytes.data()));
  const std::vector<std::string> lines = SplitCrLf(Written(edge));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], ":010000005aa5");
  EXPECT_EQ(lines[1].substr(0, 9), ":10fff000");
  EXPECT_EQ(lines[2], ":00000001FF");

  // 40 cells in a row: 32 then 8.
  CIHexFile runs(&root_);
  std::vector<uint8_t> forty(40, 0x11);
  // Runs are cut at 32 bytes. 40 cells give a 0x20 record at 0x200 and a 0x08 record at 0x220, and
  // the first line has 1 + 2 * (5 + 32) = 75 characters.
  ASSERT_TRUE(runs.SetDataBuffer(0x200, 40, forty.data()));
  const std::vector<std::string> run_lines = SplitCrLf(Written(runs));
  ASSERT_EQ(run_lines.size(), 3u);
  EXPECT_EQ(run_lines[0].substr(0, 9), ":20020000");
  EXPECT_EQ(run_lines[0].size(), 1u + 2 * (5 + 32));
  EXPECT_EQ(run_lines[1].substr(0, 9), ":08022000");
}

TEST_F(IHexTest, WriterEmitsExtendedAddressesPerBlock) {
  const uint8_t byte = 0x42;
  // Stores are made out of address order. The writer emits one extended linear record per block in
  // ascending order, including block 0, once any byte needs an extended address.
  ASSERT_TRUE(image_.SetDataBuffer(0xFFFF0010, 1, &byte));
  ASSERT_TRUE(image_.SetDataBuffer(0x00000005, 1, &byte));
  ASSERT_TRUE(image_.SetDataBuffer(0x00120000, 1, &byte));
  EXPECT_TRUE(image_.HasExtendedAddresses());
  EXPECT_EQ(SplitCrLf(Written(image_)),
            (std::vector<std::string>{":020000040000fa", ":0100050042b8", ":020000040012e8", ":0100000042bd",
                                      ":02000004fffffc", ":0100100042ad", ":00000001FF"}));
  // The file holds exactly that text.
  ASSERT_TRUE(image_.Write(Path("x.hex")));
  EXPECT_EQ(ReadFileBytes(Path("x.hex")), Written(image_));
}

// A write that fails after the open (full disk) is an error, not a written file.
TEST_F(IHexTest, FailedWriteIsReported) {
  // /dev/full opens, but writing to it fails for lack of space, so the error shows up only after
  // the open.
  if (!FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  std::vector<uint8_t> bytes(100000, 0x12);
  ASSERT_TRUE(image_.SetDataBuffer(0, bytes.size(), bytes.data()));
  EXPECT_FALSE(image_.Write("/dev/full"));
  ExpectOneError(0, "Can't write file '/dev/full'.");
}

TEST(IHexBlockTest, CountersSaturateAndStoreSetsOnce) {
  // A block based at 0x30000, with offsets into it. Store with true raises the cell's counter once
  // per store and stops at 255. Store with false sets it to 1. FindFirst and FindLast return
  // offsets of cells with data.
  IHexBlock block(0x30000);
  const uint8_t byte = 0x99;
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(block.Store(0x1234, &byte, 1, true));
  EXPECT_EQ(block.Counter(0x1234), 255);
  ASSERT_TRUE(block.Store(0x1234, &byte, 1, false));
  EXPECT_EQ(block.Counter(0x1234), 1);
  EXPECT_EQ(block.Counter(0x1233), 0);
  EXPECT_EQ(block.Data(0x1234), 0x99);
  uint32_t first = 0, last = 0;
  ASSERT_TRUE(block.FindFirst(&first));
  ASSERT_TRUE(block.FindLast(&last));
  EXPECT_EQ(first, 0x1234u);
  EXPECT_EQ(last, 0x1234u);
}

TEST_F(IHexTest, RecordEncodersRefuseWhatCannotBeARecord) {
  IHexBlock block(0);
  std::string out;
  // A data record is refused when it runs past the block (0xFFF0 + 17), starts outside the block,
  // is empty, or exceeds 255 bytes. An extended linear record needs a base on a 64 KiB boundary
  // below 4 GiB. Refused calls leave out untouched.
  EXPECT_FALSE(CIHexFile::FormatDataRecord(out, block, 0xFFF0, 17));
  EXPECT_FALSE(CIHexFile::FormatDataRecord(out, block, 0x10000, 1));
  EXPECT_FALSE(CIHexFile::FormatDataRecord(out, block, 0, 0));
  EXPECT_FALSE(CIHexFile::FormatDataRecord(out, block, 0, 256));
  EXPECT_FALSE(CIHexFile::FormatExtLinearAddressRecord(out, 0x18000));
  EXPECT_FALSE(CIHexFile::FormatExtLinearAddressRecord(out, 0x100000000ULL));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(CIHexFile::FormatExtLinearAddressRecord(out, 0xFFFF0000ULL));
  EXPECT_EQ(out, ":02000004fffffc\r\n");
  for (char c : std::string("09afAF")) EXPECT_GE(CIHexFile::HexDigitValue(c), 0);
  // HexDigitValue returns -1 for every non-digit, including a byte above 0x7F.
  for (char c : std::string("gG:/ \x80")) EXPECT_EQ(CIHexFile::HexDigitValue(c), -1);
}

// ---- buffers and range queries ----------------------------------------------------------------

TEST_F(IHexTest, DataBufferFillsCellsWithoutData) {
  const uint8_t byte = 0x77;
  ASSERT_TRUE(image_.SetDataBuffer(0x101, 1, &byte));
  // Cells without data get the fill byte, so only 0x101 holds 0x77. FreeDataBuffer accepts null.
  uint8_t* buffer = image_.GetDataBuffer(0x100, 4, 0xFF);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), (std::vector<uint8_t>{0xFF, 0x77, 0xFF, 0xFF}));
  CIHexFile::FreeDataBuffer(buffer);
  CIHexFile::FreeDataBuffer(nullptr);

  // A start at 4 GiB or a length of 4 GiB gives no buffer.
  EXPECT_EQ(image_.GetDataBuffer(0x100000000ULL, 4, 0), nullptr);
  EXPECT_EQ(image_.GetDataBuffer(0, 0x100000000ULL, 0), nullptr);
  // Across 4 GiB: the part above gets the fill byte.
  ASSERT_TRUE(image_.SetDataBuffer(0xFFFFFFFEULL, 2, std::vector<uint8_t>{1, 2}.data()));
  buffer = image_.GetDataBuffer(0xFFFFFFFEULL, 4, 0xAA);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), (std::vector<uint8_t>{1, 2, 0xAA, 0xAA}));
  CIHexFile::FreeDataBuffer(buffer);
}

TEST_F(IHexTest, SetDataBufferEdges) {
  const std::vector<uint8_t> bytes = {1, 2, 3, 4};
  // Null data is refused. An empty range, a range wholly at or above 4 GiB, and one reaching past
  // 2^64 are accepted but store nothing.
  EXPECT_FALSE(image_.SetDataBuffer(0, 4, nullptr));
  EXPECT_TRUE(image_.SetDataBuffer(0, 0, bytes.data()));
  EXPECT_TRUE(image_.SetDataBuffer(0x100000000ULL, 4, bytes.data()));
  EXPECT_TRUE(image_.SetDataBuffer(0xFFFFFFFFFFFFFFFEULL, 4, bytes.data())) << "even a range past 2^64";
  uint64_t low = 0;
  EXPECT_FALSE(image_.GetLowestAddress(low)) << "nothing was stored";
  // Of four bytes at 0xFFFFFFFE, only the two below 4 GiB are stored.
  ASSERT_TRUE(image_.SetDataBuffer(0xFFFFFFFEULL, 4, bytes.data()));
  EXPECT_TRUE(image_.IsRangeInitialized(0xFFFFFFFEULL, 2));
  EXPECT_FALSE(image_.IsInitialized(0x100000000ULL));
  EXPECT_FALSE(image_.IsInitialized(0)) << "nothing wrapped to address 0";
  // Storing sets counters to 1: a second store is not a second assignment.
  ASSERT_TRUE(image_.SetDataBuffer(0xFFFFFFFEULL, 2, bytes.data()));
  EXPECT_TRUE(image_.IsRangeInitializedAtMostOnce(0xFFFFFFFEULL, 2));
  // A block boundary inside one store.
  ASSERT_TRUE(image_.SetDataBuffer(0x2FFFE, 4, bytes.data()));
  EXPECT_TRUE(image_.IsRangeInitialized(0x2FFFE, 4));
  EXPECT_EQ(image_.GetByte(0x30001, 0), 4);
}

TEST_F(IHexTest, RangeQueriesAtTheEdgesOfTheAddressSpace) {
  const std::vector<uint8_t> bytes(8, 0xC3);
  ASSERT_TRUE(image_.SetDataBuffer(0xFFFFFFF8ULL, 8, bytes.data()));
  struct Case {
    uint64_t start, length;
    bool initialized;
  };
  const Case cases[] = {
      {0xFFFFFFF8ULL, 8, true},
      {0xFFFFFFF8ULL, 9, false},                  // one cell at 4 GiB
      {0xFFFFFFF7ULL, 2, false},                  // one cell without data
      {0x100000000ULL, 1, false},                 // wholly above
      {0x100000000ULL, 0, true},                  // empty
      {0xFFFFFFFFFFFFFFF0ULL, 0x20, false},       // reaches past 2^64: must not count as empty
      {0, 0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(image_.IsRangeInitialized(c.start, c.length), c.initialized) << std::hex << c.start << " " << c.length;
  }
  // The at-most-once check ignores cells without data, including every cell at or above 4 GiB and
  // ranges past 2^64.
  EXPECT_TRUE(image_.IsRangeInitializedAtMostOnce(0xFFFFFFF0ULL, 0x100));
  EXPECT_TRUE(image_.IsRangeInitializedAtMostOnce(0xFFFFFFFFFFFFFFF0ULL, 0x20));
  // Above 4 GiB, GetByte returns the default byte, and no cell there counts as multiply
  // initialized.
  EXPECT_EQ(image_.GetByte(0x1FFFFFFF8ULL, 0x5E), 0x5E);
  EXPECT_FALSE(image_.IsMultiplyInitialized(0x1FFFFFFF8ULL));
}

// An extended address record makes a block even when no data follows; the lowest and highest
// address still come from blocks that hold data.
TEST_F(IHexTest, LowestAndHighestSkipBlocksWithoutData) {
  const std::string text = Line(0, 0, {}) +                 // empty data record: makes block 0
                           Line(4, 0, {0x00, 0x05}) +       // selects 0x50000, nothing stored
                           Line(4, 0, {0x00, 0x01}) + Line(0, 0x1234, {7, 8}) +
                           Line(4, 0, {0x00, 0x02}) + Line(0, 0x0010, {9}) +
                           Line(4, 0, {0xFF, 0xFF}) +       // selects the top block, nothing stored
                           ":00000001FF\n";
  ASSERT_TRUE(image_.ReadText(text));
  uint64_t low = 0, high = 0;
  ASSERT_TRUE(image_.GetLowestAddress(low));
  ASSERT_TRUE(image_.GetHighestAddress(high));
  // The lowest address is 0x10000 + 0x1234 and the highest 0x20000 + 0x10. The empty blocks at 0,
  // 0x50000 and 0xFFFF0000 are skipped.
  EXPECT_EQ(low, 0x11234u);
  EXPECT_EQ(high, 0x20010u);
  CIHexFile empty(&root_);
  // An image with no blocks has neither a lowest nor a highest address.
  EXPECT_FALSE(empty.GetLowestAddress(low));
  EXPECT_FALSE(empty.GetHighestAddress(high));
}

// ---- files written by others and by us --------------------------------------------------------

TEST_F(IHexTest, FilesFromOtherProjects) {
  CIHexFile in(&root_), converted(&root_), blank(&root_);
  ASSERT_TRUE(in.Read(Data("in.hex")));
  ASSERT_TRUE(converted.Read(Data("convert.hex")));
  ASSERT_TRUE(blank.Read(Data("in_blank_lines.hex")));
  uint64_t low = 0, high = 0;
  ASSERT_TRUE(in.GetLowestAddress(low));
  ASSERT_TRUE(in.GetHighestAddress(high));
  EXPECT_EQ(low, 0x100u);
  EXPECT_EQ(high, 0x13Fu);
  EXPECT_TRUE(in.IsRangeInitialized(0x100, 0x40));
  EXPECT_EQ(in.GetByte(0x100, 0), 0x21);
  EXPECT_EQ(in.GetByte(0x13F, 0), 0x21);
  // convert.hex must give the same written text as in.hex, so both hold the same cells and bytes.
  EXPECT_EQ(Written(in), Written(converted));
  EXPECT_EQ(blank.GetByte(0x100, 0), 0x21);
  EXPECT_TRUE(blank.IsRangeInitialized(0x100, 0x20));

  // The same two blocks given in the opposite order.
  CIHexFile order_a(&root_), order_b(&root_);
  ASSERT_TRUE(order_a.Read(Data("two_linear_blocks_high_first.hex")));
  ASSERT_TRUE(order_b.Read(Data("two_linear_blocks_low_first.hex")));
  // The writer orders blocks by address, so the order of the blocks in the file does not show in
  // the output.
  EXPECT_EQ(Written(order_a), Written(order_b));
  EXPECT_EQ(order_a.GetByte(0x2000E, 0), 0xA4);
  EXPECT_EQ(order_a.GetByte(0x10011, 0), 0xDD);

  // fill.hex is out.hex's data with the gaps up to 0x400 filled with FF.
  CIHexFile out(&root_), fill(&root_);
  ASSERT_TRUE(out.Read(Data("out.hex")));
  ASSERT_TRUE(fill.Read(Data("fill.hex")));
  // out.hex's gaps are filled with 0xFF and fill.hex's with 0x00, so a cell up to 0x402 that
  // fill.hex lacks would show up as a different byte.
  uint8_t* expected = out.GetDataBuffer(0, 0x403, 0xFF);
  uint8_t* actual = fill.GetDataBuffer(0, 0x403, 0x00);
  EXPECT_EQ(std::vector<uint8_t>(expected, expected + 0x403), std::vector<uint8_t>(actual, actual + 0x403));
  CIHexFile::FreeDataBuffer(expected);
  CIHexFile::FreeDataBuffer(actual);
  EXPECT_TRUE(fill.IsRangeInitialized(0, 0x403));

  // Compiler output above 4 MiB with a start address record.
  CIHexFile elf(&root_);
  ASSERT_TRUE(elf.Read(Data("empty_main.hex")));
  ASSERT_TRUE(elf.GetLowestAddress(low));
  EXPECT_EQ(low, 0x400238u);
  EXPECT_EQ(elf.GetByte(0x400238, 0), 0x2F);
  EXPECT_TRUE(g_reports.empty());
}

TEST_F(IHexTest, WrittenFilesReadBackIdentically) {
  // Each sample is written to a scratch file and read back. The written text, the bytes from
  // lowest to highest with fill 0x3C, and every cell's initialized state must match.
  for (const char* name : {"in.hex", "empty_main.hex", "fill.hex", "out.hex", "two_linear_blocks_high_first.hex"}) {
    SCOPED_TRACE(name);
    CIHexFile original(&root_);
    ASSERT_TRUE(original.Read(Data(name)));
    ASSERT_TRUE(original.Write(Path("copy.hex")));
    CIHexFile copy(&root_);
    ASSERT_TRUE(copy.Read(Path("copy.hex")));
    EXPECT_EQ(Written(copy), Written(original));
    uint64_t low = 0, high = 0;
    ASSERT_TRUE(original.GetLowestAddress(low));
    ASSERT_TRUE(original.GetHighestAddress(high));
    // The length high - low + 1 includes the highest cell itself.
    uint8_t* a = original.GetDataBuffer(low, high - low + 1, 0x3C);
    uint8_t* b = copy.GetDataBuffer(low, high - low + 1, 0x3C);
    EXPECT_EQ(std::vector<uint8_t>(a, a + (high - low + 1)), std::vector<uint8_t>(b, b + (high - low + 1)));
    for (uint64_t address = low; address <= high; ++address) {
      ASSERT_EQ(original.IsInitialized(address), copy.IsInitialized(address)) << std::hex << address;
    }
    CIHexFile::FreeDataBuffer(a);
    CIHexFile::FreeDataBuffer(b);
  }
  EXPECT_TRUE(g_reports.empty());
}

// srec_cat reads what we write and we read what it writes: a large random image at an odd offset,
// crossing several 64 KiB blocks.
TEST_F(IHexTest, AgreesWithSrecCatBothWays) {
  if (std::system("command -v srec_cat >/dev/null 2>&1") != 0) GTEST_SKIP() << "srec_cat (package srecord) is not installed";
  // kStart sits 13 bytes below the 0x20000 block edge, and 3 * 65536 + 12345 bytes cross three
  // more block edges.
  constexpr uint64_t kStart = 0x0001FFF3;
  constexpr size_t kSize = 3 * 65536 + 12345;
  // A fixed seed gives the same data on every run.
  std::mt19937 random(77);
  std::string bytes(kSize, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  WriteFileBytes(Path("data.bin"), bytes);

  // Ours to theirs.
  ASSERT_TRUE(image_.SetDataBuffer(kStart, kSize, reinterpret_cast<const uint8_t*>(bytes.data())));
  ASSERT_TRUE(image_.Write(Path("ours.hex")));
  char command[512];
  // An offset of minus kStart moves the data down to 0, so the binary output starts with its first
  // byte.
  std::snprintf(command, sizeof command, "srec_cat '%s' -intel -offset -0x%llx -o '%s' -binary",
                Path("ours.hex").c_str(), static_cast<unsigned long long>(kStart), Path("back.bin").c_str());
  ASSERT_EQ(std::system(command), 0) << command;
  EXPECT_TRUE(ReadFileBytes(Path("back.bin")) == bytes) << "srec_cat read other bytes than we wrote";

  // Theirs to ours.
  std::snprintf(command, sizeof command, "srec_cat '%s' -binary -offset 0x%llx -o '%s' -intel",
                Path("data.bin").c_str(), static_cast<unsigned long long>(kStart), Path("theirs.hex").c_str());
  ASSERT_EQ(std::system(command), 0) << command;
  CIHexFile theirs(&root_);
  ASSERT_TRUE(theirs.Read(Path("theirs.hex"))) << (g_reports.empty() ? "" : g_reports[0].message);
  EXPECT_TRUE(theirs.IsRangeInitialized(kStart, kSize));
  // srec_cat's file must set each cell exactly once, with no gaps or overlaps in the range.
  EXPECT_TRUE(theirs.IsRangeInitializedAtMostOnce(kStart, kSize));
  uint64_t low = 0, high = 0;
  ASSERT_TRUE(theirs.GetLowestAddress(low));
  ASSERT_TRUE(theirs.GetHighestAddress(high));
  EXPECT_EQ(low, kStart);
  EXPECT_EQ(high, kStart + kSize - 1);
  uint8_t* read = theirs.GetDataBuffer(kStart, kSize, 0);
  ASSERT_NE(read, nullptr);
  EXPECT_TRUE(std::string(reinterpret_cast<char*>(read), kSize) == bytes) << "we read other bytes than srec_cat wrote";
  CIHexFile::FreeDataBuffer(read);
}

}  // namespace
