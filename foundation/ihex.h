// A sparse memory image of the 32-bit address space, read from and written to Intel HEX files.
//
// Every cell remembers whether it holds data and how often it was given data (saturating at 255),
// so callers can refuse images that leave a range partly empty or assign an address twice.
// Addresses and lengths are 64-bit; only cells below 4 GiB can hold data. An image is used by one
// thread at a time. Problems are reported as RT_ERROR through the image's own reporter ("IHEX").
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/reporter.h"

// One 64 KiB block of the image: the cells whose addresses share the upper bits of `base`.
// Cell storage is allocated a page at a time when data arrives, so a block that was only selected
// by an extended address record, or that holds a few bytes, costs almost nothing.
class IHexBlock {
 public:
  static constexpr uint32_t kSize = 0x10000;
  static constexpr uint32_t kPageSize = 256;
  static constexpr uint32_t kPageCount = kSize / kPageSize;

  explicit IHexBlock(uint64_t block_base) : base(block_base) {}

  uint8_t Counter(uint32_t offset) const {
    const Page* page = GetPage(offset);
    return page != nullptr ? page->counters[offset % kPageSize] : 0;
  }
  uint8_t Data(uint32_t offset) const {
    const Page* page = GetPage(offset);
    return page != nullptr ? page->data[offset % kPageSize] : 0;
  }
  // Stores count bytes from offset on (offset + count <= kSize). Counters are incremented
  // (saturating) when `increment`, else set to 1. False when memory runs out; bytes before the
  // failing page stay stored.
  bool Store(uint32_t offset, const uint8_t* bytes, uint32_t count, bool increment);
  // Offset of the first / last cell holding data; false when none does.
  bool FindFirst(uint32_t* offset) const;
  bool FindLast(uint32_t* offset) const;
  bool HasPage(uint32_t page_index) const { return pages_ != nullptr && pages_[page_index] != nullptr; }

  uint64_t base;

 private:
  struct Page {
    uint8_t counters[kPageSize];
    uint8_t data[kPageSize];
  };
  const Page* GetPage(uint32_t offset) const {
    return pages_ != nullptr ? pages_[offset / kPageSize].get() : nullptr;
  }
  std::unique_ptr<std::unique_ptr<Page>[]> pages_;
};

// One record as it stands in a line.
struct IHexRecord {
  uint8_t length = 0;
  uint64_t address = 0;
  uint8_t type = 0;
  std::vector<uint8_t> data;
  uint8_t checksum = 0;
  bool checksum_ok = false;
};

class CIHexFile : public COSAReporter {
 public:
  enum RecordType : uint8_t {
    kData = 0,
    kEndOfFile = 1,
    kExtendedSegmentAddress = 2,
    kStartSegmentAddress = 3,
    kExtendedLinearAddress = 4,
    kStartLinearAddress = 5,
  };
  static constexpr uint64_t kAddressLimit = 0x100000000ULL;
  static constexpr uint32_t kMaxRunLength = 32;
  // The longest record line without the blanks around it: ':' and the digits of 5 + 255 bytes.
  static constexpr size_t kMaxLineLength = 1 + 2 * (5 + 255);

  explicit CIHexFile(COSAReporter* parent);
  ~CIHexFile() override;

  // Adds a file's contents to the image (nothing is cleared; cells set again count twice).
  // Stops at the first bad line, keeping what the lines before it stored; a line whose text is
  // longer than kMaxLineLength is reported with the text of its first fault, without being held.
  // The most recent extended address record sets the base of the data records that follow.
  bool Read(const std::string& path);
  // Read for text already in memory, with the same line numbers, reports and results.
  bool ReadText(std::string_view text);
  // Writes the whole image: lower-case hexadecimal, runs of at most 32 bytes, CR LF line ends.
  bool Write(const std::string& path);
  // The text Write puts into the file.
  void FormatText(std::string& out) const;

  // Stores bytes with each cell's counter set to 1. Null data is false; bytes at or above 4 GiB
  // are dropped.
  bool SetDataBuffer(uint64_t start, uint64_t length, const uint8_t* data);
  // A new array (free it with FreeDataBuffer) of the range's bytes, the fill byte where a cell
  // holds no data. Null for a start at or above 4 GiB, a length of 4 GiB or more, or no memory.
  uint8_t* GetDataBuffer(uint64_t start, uint64_t length, uint8_t fill) const;
  static void FreeDataBuffer(uint8_t* buffer);

  // Ranges never wrap: a range reaching past the top of the 64-bit space reaches above 4 GiB.
  // True when every cell holds data; an empty range is true; a cell at or above 4 GiB is false.
  bool IsRangeInitialized(uint64_t start, uint64_t length) const;
  // False when a cell of the range was given data more than once.
  bool IsRangeInitializedAtMostOnce(uint64_t start, uint64_t length) const;
  bool IsInitialized(uint64_t address) const;
  bool IsMultiplyInitialized(uint64_t address) const;
  uint8_t GetByte(uint64_t address, uint8_t default_value) const;
  // Lowest / highest address whose cell holds data; false for an image without data.
  bool GetLowestAddress(uint64_t& address) const;
  bool GetHighestAddress(uint64_t& address) const;

  bool HasExtendedAddresses() const { return extended_address_; }

  // Record encoders used by Write. They refuse a run that is empty, longer than a record can
  // carry or that would leave its block, and a base that is not 64 KiB aligned or lies at or
  // above 4 GiB; nothing is appended then.
  static bool FormatDataRecord(std::string& out, const IHexBlock& block, uint32_t offset, uint32_t count);
  static bool FormatExtLinearAddressRecord(std::string& out, uint64_t base);
  // 0 to 15 for a hexadecimal digit of either case, else -1.
  static int HexDigitValue(char c);

 private:
  IHexBlock* GetBlock(uint64_t address, bool create);
  const IHexBlock* FindBlock(uint64_t address) const;
  // Calls visit(address, block, offset) for every cell of [start, end) that has storage, in
  // address order, skipping pages without data; stops early when visit returns false.
  template <typename Visit>
  bool ForEachStoredCell(uint64_t start, uint64_t end, Visit&& visit) const;
  template <typename Fill>
  bool ReadLines(size_t buffer_size, Fill&& fill);
  // 1 to go on, 0 at the end-of-file record, -1 after reporting an error.
  int ParseLine(IHexBlock*& current, bool& linear, int line, std::string_view text);
  bool HexToBytes(int line, std::string_view text, std::vector<uint8_t>& bytes);
  bool ParseRecord(int line, const std::vector<uint8_t>& bytes, IHexRecord& record);

  std::map<uint64_t, std::unique_ptr<IHexBlock>> blocks_;
  bool extended_address_ = false;
  IHexRecord record_;               // reused between lines
  std::vector<uint8_t> line_bytes_;  // reused between lines
};
