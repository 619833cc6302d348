#include "foundation/ihex.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <new>

#include "foundation/file.h"

namespace {

constexpr size_t kReadChunk = 256 << 10;
constexpr size_t kWriteChunk = 1 << 20;
constexpr char kHexDigits[] = "0123456789abcdef";

constexpr std::array<int8_t, 256> MakeHexValues() {
  std::array<int8_t, 256> values{};
  for (int c = 0; c < 256; ++c) {
    values[static_cast<size_t>(c)] = static_cast<int8_t>(c >= '0' && c <= '9'   ? c - '0'
                                                         : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                                : -1);
  }
  return values;
}
constexpr std::array<int8_t, 256> kHexValue = MakeHexValues();

inline bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Takes the place of a line whose text is too long to keep. What ParseLine reports for a line
// depends only on its first character, on where the first later character that is not a
// hexadecimal digit stands, and on the length of its text; a short line with the same report
// stands in for it.
class LongLine {
 public:
  bool Empty() const { return length_ == 0; }
  uint64_t TextLength() const { return text_length_; }
  // Takes the next characters of the line (from its first non-blank one); true once more of the
  // line cannot change the report.
  bool Add(const char* begin, const char* end) {
    for (const char* c = begin; c != end; ++c) {
      if (length_ == 0) {
        first_ = *c;
      } else if (first_non_digit_ == 0 && kHexValue[static_cast<unsigned char>(*c)] < 0) {
        first_non_digit_ = length_;
      }
      ++length_;
      if (!IsWhite(*c)) text_length_ = length_;
      if (Settled()) return true;
    }
    return false;
  }
  std::string StandIn() const {
    std::string text(1, first_);
    const uint64_t digits = text_length_ - 1;
    // Pairs are read in order: a character that is not a digit is found first, unless it is the
    // odd one left over at the end.
    if (first_non_digit_ != 0 && first_non_digit_ - 1 < digits - digits % 2) return text + "zz";
    if (digits % 2 != 0) return text + "0";
    return text + "000000000000";  // a record of no data, one byte longer than its count allows
  }

 private:
  // A wrong start marker is found first; a character that is not a digit is found as soon as
  // text follows it.
  bool Settled() const { return first_ != ':' || (first_non_digit_ != 0 && text_length_ > first_non_digit_ + 1); }

  char first_ = '\0';
  uint64_t length_ = 0;           // characters taken, trailing blanks included
  uint64_t text_length_ = 0;      // up to the last one that is not a blank
  uint64_t first_non_digit_ = 0;  // its index; 0 for none (the start marker is not counted)
};

inline void AppendHexByte(std::string& out, uint32_t byte) {
  out += kHexDigits[(byte >> 4) & 0xFU];
  out += kHexDigits[byte & 0xFU];
}

// End of [start, start + length) without wrapping past the top of the 64-bit space.
inline uint64_t RangeEnd(uint64_t start, uint64_t length) {
  return length > UINT64_MAX - start ? UINT64_MAX : start + length;
}

}  // namespace

// ---- IHexBlock --------------------------------------------------------------------------------

bool IHexBlock::Store(uint32_t offset, const uint8_t* bytes, uint32_t count, bool increment) {
  if (pages_ == nullptr) {
    pages_.reset(new (std::nothrow) std::unique_ptr<Page>[kPageCount]);
    if (pages_ == nullptr) return false;
  }
  while (count != 0) {
    const uint32_t index = offset / kPageSize;
    const uint32_t within = offset % kPageSize;
    const uint32_t n = std::min(count, kPageSize - within);
    std::unique_ptr<Page>& page = pages_[index];
    if (page == nullptr) {
      page.reset(new (std::nothrow) Page());
      if (page == nullptr) return false;
    }
    std::memcpy(page->data + within, bytes, n);
    uint8_t* counters = page->counters + within;
    if (increment) {
      for (uint32_t i = 0; i < n; ++i) counters[i] = static_cast<uint8_t>(counters[i] + (counters[i] != 255 ? 1 : 0));
    } else {
      std::memset(counters, 1, n);
    }
    offset += n;
    bytes += n;
    count -= n;
  }
  return true;
}

bool IHexBlock::FindFirst(uint32_t* offset) const {
  if (pages_ == nullptr) return false;
  for (uint32_t p = 0; p < kPageCount; ++p) {
    const Page* page = pages_[p].get();
    if (page == nullptr) continue;
    for (uint32_t i = 0; i < kPageSize; ++i) {
      if (page->counters[i] != 0) {
        *offset = p * kPageSize + i;
        return true;
      }
    }
  }
  return false;
}

bool IHexBlock::FindLast(uint32_t* offset) const {
  if (pages_ == nullptr) return false;
  for (uint32_t p = kPageCount; p-- > 0;) {
    const Page* page = pages_[p].get();
    if (page == nullptr) continue;
    for (uint32_t i = kPageSize; i-- > 0;) {
      if (page->counters[i] != 0) {
        *offset = p * kPageSize + i;
        return true;
      }
    }
  }
  return false;
}

// ---- CIHexFile --------------------------------------------------------------------------------

CIHexFile::CIHexFile(COSAReporter* parent) : COSAReporter("IHEX", parent) {}

CIHexFile::~CIHexFile() = default;

int CIHexFile::HexDigitValue(char c) { return kHexValue[static_cast<unsigned char>(c)]; }

IHexBlock* CIHexFile::GetBlock(uint64_t address, bool create) {
  const uint64_t base = address & ~static_cast<uint64_t>(0xFFFF);
  auto it = blocks_.find(base);
  if (it != blocks_.end()) return it->second.get();
  if (!create) return nullptr;
  std::unique_ptr<IHexBlock> block(new (std::nothrow) IHexBlock(base));
  if (block == nullptr) return nullptr;
  IHexBlock* raw = block.get();
  try {
    blocks_.emplace(base, std::move(block));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (address > 0xFFFF) extended_address_ = true;
  return raw;
}

const IHexBlock* CIHexFile::FindBlock(uint64_t address) const {
  auto it = blocks_.find(address & ~static_cast<uint64_t>(0xFFFF));
  return it != blocks_.end() ? it->second.get() : nullptr;
}

// ---- reading ----------------------------------------------------------------------------------

// Line reading as text-mode stdio does it: a line ends at a line feed or at the end of the input,
// carriage returns are dropped, and the end of the input is only noticed by a read that runs into
// it, so a final line break is followed by one more (empty) line. Only the text between a line's
// first and last non-blank character is kept, and no more of it than the longest record: a longer
// line is reported through a stand-in (LongLine), so a line of any length costs no more than one
// buffer, and reading stops as soon as its report is settled.
template <typename Fill>
bool CIHexFile::ReadLines(size_t buffer_size, Fill&& fill) {
  std::vector<char> buffer(std::max<size_t>(buffer_size, 1));
  size_t pos = 0;  // start of the unread text
  size_t len = 0;  // end of the text in the buffer
  bool exhausted = false;
  bool at_end = false;
  int line_number = 0;
  IHexBlock* current = nullptr;
  bool linear = false;  // the latest extended address record was a linear one
  char line[kMaxLineLength];
  for (;;) {
    if (at_end) {
      ReportError(1, "ERROR: Unexpected end of file reached in line #%i", line_number);
      return false;
    }
    if (line_number < INT_MAX) ++line_number;
    size_t line_length = 0;
    LongLine long_line;  // the rest of a line too long for the buffer
    bool settled = false;
    for (;;) {
      if (pos == len) {
        if (!exhausted) {
          pos = 0;
          len = fill(buffer.data(), buffer.size());
          exhausted = len == 0;
        }
        if (exhausted) {
          at_end = true;
          break;
        }
      }
      const char* const start = buffer.data() + pos;
      const char* const newline = static_cast<const char*>(std::memchr(start, '\n', len - pos));
      const char* const stop = newline != nullptr ? newline : buffer.data() + len;
      // Piece by piece between carriage returns, copied whole where it fits.
      for (const char* piece = start; piece != stop && !settled;) {
        const char* cr = static_cast<const char*>(std::memchr(piece, '\r', static_cast<size_t>(stop - piece)));
        const char* const end = cr != nullptr ? cr : stop;
        if (line_length == 0) {
          while (piece != end && IsWhite(*piece)) ++piece;
        }
        const size_t count = static_cast<size_t>(end - piece);
        const size_t kept = std::min(count, kMaxLineLength - line_length);
        std::memcpy(line + line_length, piece, kept);
        line_length += kept;
        if (kept < count) {
          if (long_line.Empty()) long_line.Add(line, line + line_length);
          settled = long_line.Add(piece + kept, end);
        }
        piece = cr != nullptr ? cr + 1 : stop;
      }
      if (settled) break;
      pos = static_cast<size_t>(stop - buffer.data());
      if (newline != nullptr) {
        ++pos;
        break;
      }
    }
    if (line_length == 0) continue;
    if (settled || long_line.TextLength() > kMaxLineLength) {
      // ParseLine refuses every stand-in.
      const std::string stand_in = long_line.StandIn();
      ParseLine(current, linear, line_number, stand_in);
      return false;
    }
    const int result = ParseLine(current, linear, line_number, std::string_view(line, line_length));
    if (result == 0) return true;
    if (result < 0) return false;
  }
}

bool CIHexFile::Read(const std::string& path) {
  COSAFile file;
  if (!file.OpenForReading(path)) {
    ReportError(0, "Can't open file '%s' for reading.", path.c_str());
    return false;
  }
  return ReadLines(kReadChunk, [&file](char* destination, size_t room) {
    size_t count = 0;
    return file.Read(destination, room, &count, true) ? count : 0;
  });
}

bool CIHexFile::ReadText(std::string_view text) {
  return ReadLines(std::min(text.size(), kReadChunk), [&text](char* destination, size_t room) {
    const size_t count = std::min(room, text.size());
    std::memcpy(destination, text.data(), count);
    text.remove_prefix(count);
    return count;
  });
}

bool CIHexFile::HexToBytes(int line, std::string_view text, std::vector<uint8_t>& bytes) {
  bytes.resize(text.size() / 2);
  const char* digits = text.data();
  for (size_t i = 0; i < text.size(); i += 2) {
    if (i + 1 >= text.size()) {
      ReportError(1, "Line #%i has unsifficient characters to reconstruct data.", line);
      return false;
    }
    const int high = kHexValue[static_cast<unsigned char>(digits[i])];
    const int low = kHexValue[static_cast<unsigned char>(digits[i + 1])];
    if ((high | low) < 0) {
      ReportError(1, "Line #%i contains invalid characters.", line);
      return false;
    }
    bytes[i / 2] = static_cast<uint8_t>((high << 4) | low);
  }
  return true;
}

bool CIHexFile::ParseRecord(int line, const std::vector<uint8_t>& bytes, IHexRecord& record) {
  if (bytes.size() < 5) {
    ReportError(1, "Line #%i contains unsufficient data to form a line record.", line);
    return false;
  }
  const size_t n = bytes[0];
  if (bytes.size() < n + 5) {
    ReportError(1, "Line #%i contains unsufficient data for a line record containing %i user data entries.", line,
                static_cast<int>(n));
    return false;
  }
  if (bytes.size() > n + 5) {
    ReportError(1, "Line #%i contains more data than indicated by the user data len field.", line);
    return false;
  }
  record.length = bytes[0];
  record.address = static_cast<uint64_t>(bytes[1]) * 256U + bytes[2];
  record.type = bytes[3];
  record.data.assign(bytes.begin() + 4, bytes.begin() + 4 + static_cast<std::ptrdiff_t>(n));
  record.checksum = bytes[n + 4];
  uint32_t sum = 0;
  for (uint8_t b : bytes) sum += b;
  record.checksum_ok = (sum & 0xFFU) == 0;
  return true;
}

int CIHexFile::ParseLine(IHexBlock*& current, bool& linear, int line, std::string_view text) {
  while (!text.empty() && IsWhite(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsWhite(text.back())) text.remove_suffix(1);
  if (text.empty()) return 1;
  if (text.front() != ':') {
    ReportError(1, "Line #%i contains an invalid start marker '%c'.", line, text.front());
    return -1;
  }
  text.remove_prefix(1);
  if (text.empty()) {
    ReportError(1, "Start marker without any data detected in line #%i.", line);
    return -1;
  }
  if (!HexToBytes(line, text, line_bytes_)) return -1;
  IHexRecord& record = record_;
  if (!ParseRecord(line, line_bytes_, record)) return -1;
  if (!record.checksum_ok) {
    ReportError(2, "Line #%i has an invalid CRC.", line);
    return -1;
  }
  if (record.type > kStartLinearAddress) {
    ReportError(3, "Line #%i has an unknown record type 0x%02x.", line, static_cast<unsigned>(record.type));
    return -1;
  }
  switch (record.type) {
    case kData: {
      if (current == nullptr) {
        current = GetBlock(0, true);
        if (current == nullptr) {
          ReportError(5, "Can't create memory block description.");
          return -1;
        }
      }
      const uint64_t count = record.data.size();
      const uint64_t fitting = std::min<uint64_t>(count, IHexBlock::kSize - record.address);
      if (fitting != 0 && !current->Store(static_cast<uint32_t>(record.address), record.data.data(),
                                          static_cast<uint32_t>(fitting), true)) {
        ReportError(5, "Can't create memory block description.");
        return -1;
      }
      if (fitting == count) return 1;
      // Under an extended linear address the address space is flat, so a record may run on into
      // the next block (tools such as srec_cat write such records). Without one, the 16-bit
      // address would wrap within its segment, which we refuse, as we refuse data beyond 4 GiB.
      const uint64_t next_base = current->base + IHexBlock::kSize;
      if (linear && next_base < kAddressLimit) {
        IHexBlock* next = GetBlock(next_base, true);
        if (next == nullptr ||
            !next->Store(0, record.data.data() + fitting, static_cast<uint32_t>(count - fitting), true)) {
          ReportError(5, "Can't create memory block description.");
          return -1;
        }
        return 1;
      }
      ReportError(3, "Line #%i contains data located beyond 64k address range.", line);
      return -1;
    }
    case kEndOfFile:
      return 0;
    case kExtendedSegmentAddress:
      if (record.data.size() < 2) {
        ReportError(3, "Line #%i contains an Extended Segment Address Record with missing user data.", line);
        return -1;
      }
      if (record.data[0] != 0 || record.data[1] != 0) {
        ReportError(3,
                    "Line #%i contains an Extended Segment Address Record with segment value >0. This implementation "
                    "does not support this type of HEX files, yet.",
                    line);
        return -1;
      }
      // The most recent extended address record is in force: segment 0 puts what follows at 0 again.
      current = nullptr;
      linear = false;
      return 1;
    case kExtendedLinearAddress: {
      if (record.data.size() < 2) {
        ReportError(3, "Line #%i contains an Extended Linear Address Record with missing user data.", line);
        return -1;
      }
      const uint64_t base = (static_cast<uint64_t>(record.data[0]) << 24) | (static_cast<uint64_t>(record.data[1]) << 16);
      current = GetBlock(base, true);
      if (current == nullptr) {
        ReportError(5, "Can't create memory block description.");
        return -1;
      }
      extended_address_ = true;
      linear = true;
      return 1;
    }
    default:  // start addresses carry nothing for the image
      return 1;
  }
}

// ---- writing ----------------------------------------------------------------------------------

bool CIHexFile::FormatDataRecord(std::string& out, const IHexBlock& block, uint32_t offset, uint32_t count) {
  if (count == 0 || count > 255 || offset >= IHexBlock::kSize || count > IHexBlock::kSize - offset) return false;
  char line[1 + 2 * (5 + 255) + 2];
  char* p = line;
  const auto put = [&p](uint32_t byte) {
    *p++ = kHexDigits[(byte >> 4) & 0xFU];
    *p++ = kHexDigits[byte & 0xFU];
  };
  uint32_t sum = count + (offset >> 8) + (offset & 0xFFU);
  *p++ = ':';
  put(count);
  put(offset >> 8);
  put(offset & 0xFFU);
  put(kData);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t byte = block.Data(offset + i);
    sum += byte;
    put(byte);
  }
  put((0x100U - (sum & 0xFFU)) & 0xFFU);
  *p++ = '\r';
  *p++ = '\n';
  out.append(line, static_cast<size_t>(p - line));
  return true;
}

bool CIHexFile::FormatExtLinearAddressRecord(std::string& out, uint64_t base) {
  if ((base & 0xFFFFU) != 0 || base >= kAddressLimit) return false;
  const uint32_t upper = static_cast<uint32_t>(base >> 16);
  const uint32_t sum = 2U + 4U + (upper >> 8) + (upper & 0xFFU);
  out += ":02000004";
  AppendHexByte(out, upper >> 8);
  AppendHexByte(out, upper & 0xFFU);
  AppendHexByte(out, (0x100U - (sum & 0xFFU)) & 0xFFU);
  out += "\r\n";
  return true;
}

namespace {
// Writes the image's records into out block by block; `flush` is offered the text whenever it has
// grown past a chunk and returns false to stop.
template <typename Flush>
bool EmitRecords(const std::map<uint64_t, std::unique_ptr<IHexBlock>>& blocks, bool extended, std::string& out,
                 Flush&& flush) {
  for (const auto& [base, block] : blocks) {
    if (base != 0 || extended) CIHexFile::FormatExtLinearAddressRecord(out, base);
    uint32_t offset = 0;
    while (offset < IHexBlock::kSize) {
      if (!block->HasPage(offset / IHexBlock::kPageSize)) {
        offset = (offset / IHexBlock::kPageSize + 1) * IHexBlock::kPageSize;
        continue;
      }
      if (block->Counter(offset) == 0) {
        ++offset;
        continue;
      }
      uint32_t run = 1;
      while (run < CIHexFile::kMaxRunLength && offset + run < IHexBlock::kSize && block->Counter(offset + run) != 0) {
        ++run;
      }
      CIHexFile::FormatDataRecord(out, *block, offset, run);
      offset += run;
      if (out.size() >= kWriteChunk && !flush(out)) return false;
    }
  }
  out += ":00000001FF\r\n";
  return flush(out);
}
}  // namespace

void CIHexFile::FormatText(std::string& out) const {
  out.clear();
  EmitRecords(blocks_, extended_address_, out, [](std::string&) { return true; });
}

bool CIHexFile::Write(const std::string& path) {
  COSAFile file;
  if (!file.Open(path, "wb")) {
    ReportError(0, "Can't open file '%s' for writing.", path.c_str());
    return false;
  }
  std::string out;
  out.reserve(kWriteChunk + 1024);
  bool ok = EmitRecords(blocks_, extended_address_, out, [&file](std::string& text) {
    const bool written = file.Write(text.data(), text.size(), nullptr);
    text.clear();
    return written;
  });
  ok = file.Flush() && ok;
  file.Close();
  if (!ok) {
    // A full disk must not pass for a written image.
    ReportError(0, "Can't write file '%s'.", path.c_str());
    return false;
  }
  return true;
}

// ---- buffers and queries ----------------------------------------------------------------------

bool CIHexFile::SetDataBuffer(uint64_t start, uint64_t length, const uint8_t* data) {
  if (data == nullptr) return false;
  if (length == 0 || start >= kAddressLimit) return true;
  const uint64_t end = std::min(RangeEnd(start, length), kAddressLimit);
  uint64_t address = start;
  while (address < end) {
    const uint32_t offset = static_cast<uint32_t>(address & 0xFFFFU);
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(end - address, IHexBlock::kSize - offset));
    IHexBlock* block = GetBlock(address, true);
    if (block == nullptr || !block->Store(offset, data + (address - start), n, false)) {
      ReportError(5, "Can't create memory block description.");
      return false;
    }
    address += n;
  }
  return true;
}

template <typename Visit>
bool CIHexFile::ForEachStoredCell(uint64_t start, uint64_t end, Visit&& visit) const {
  auto it = blocks_.lower_bound(start & ~static_cast<uint64_t>(0xFFFF));
  for (; it != blocks_.end() && it->first < end; ++it) {
    const IHexBlock& block = *it->second;
    const uint64_t from = std::max(start, block.base);
    const uint64_t to = std::min(end, block.base + IHexBlock::kSize);
    for (uint64_t address = from; address < to; ++address) {
      const uint32_t offset = static_cast<uint32_t>(address - block.base);
      if (!block.HasPage(offset / IHexBlock::kPageSize)) {
        address = block.base + (offset / IHexBlock::kPageSize + 1) * IHexBlock::kPageSize - 1;
        continue;
      }
      if (!visit(address, block, offset)) return false;
    }
  }
  return true;
}

uint8_t* CIHexFile::GetDataBuffer(uint64_t start, uint64_t length, uint8_t fill) const {
  if (start >= kAddressLimit || length >= kAddressLimit) return nullptr;
  uint8_t* buffer = new (std::nothrow) uint8_t[length];
  if (buffer == nullptr) return nullptr;
  std::memset(buffer, fill, length);
  const uint64_t end = std::min(start + length, kAddressLimit);
  ForEachStoredCell(start, end, [&](uint64_t address, const IHexBlock& block, uint32_t offset) {
    if (block.Counter(offset) != 0) buffer[address - start] = block.Data(offset);
    return true;
  });
  return buffer;
}

void CIHexFile::FreeDataBuffer(uint8_t* buffer) { delete[] buffer; }

bool CIHexFile::IsRangeInitialized(uint64_t start, uint64_t length) const {
  if (length == 0) return true;
  const uint64_t end = RangeEnd(start, length);
  if (end > kAddressLimit || length > UINT64_MAX - start) return false;
  uint64_t address = start;
  while (address < end) {
    const IHexBlock* block = FindBlock(address);
    if (block == nullptr) return false;
    const uint32_t offset = static_cast<uint32_t>(address - block->base);
    const uint64_t to = std::min(end, block->base + IHexBlock::kSize);
    for (uint32_t i = offset; address < to; ++i, ++address) {
      if (block->Counter(i) == 0) return false;
    }
  }
  return true;
}

bool CIHexFile::IsRangeInitializedAtMostOnce(uint64_t start, uint64_t length) const {
  if (length == 0 || start >= kAddressLimit) return true;
  const uint64_t end = std::min(RangeEnd(start, length), kAddressLimit);
  return ForEachStoredCell(start, end, [](uint64_t, const IHexBlock& block, uint32_t offset) {
    return block.Counter(offset) <= 1;
  });
}

bool CIHexFile::IsInitialized(uint64_t address) const {
  if (address >= kAddressLimit) return false;
  const IHexBlock* block = FindBlock(address);
  return block != nullptr && block->Counter(static_cast<uint32_t>(address & 0xFFFFU)) > 0;
}

bool CIHexFile::IsMultiplyInitialized(uint64_t address) const {
  if (address >= kAddressLimit) return false;
  const IHexBlock* block = FindBlock(address);
  return block != nullptr && block->Counter(static_cast<uint32_t>(address & 0xFFFFU)) > 1;
}

uint8_t CIHexFile::GetByte(uint64_t address, uint8_t default_value) const {
  if (address >= kAddressLimit) return default_value;
  const IHexBlock* block = FindBlock(address);
  const uint32_t offset = static_cast<uint32_t>(address & 0xFFFFU);
  if (block == nullptr || block->Counter(offset) == 0) return default_value;
  return block->Data(offset);
}

// Blocks can exist without data (selected by an extended address record, or made by an empty data
// record), so the search goes on past empty blocks instead of giving up at the first one.
bool CIHexFile::GetLowestAddress(uint64_t& address) const {
  for (const auto& [base, block] : blocks_) {
    uint32_t offset = 0;
    if (block->FindFirst(&offset)) {
      address = base + offset;
      return true;
    }
  }
  return false;
}

bool CIHexFile::GetHighestAddress(uint64_t& address) const {
  for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it) {
    uint32_t offset = 0;
    if (it->second->FindLast(&offset)) {
      address = it->first + offset;
      return true;
    }
  }
  return false;
}
