/*
 * Computes integrity checks over byte streams: two 16-bit table CRCs, a CRC-32, MD5, and
 * shift-register signatures that fold in bytes, 16-bit words or 32-bit words. Each check derives
 * from CIntegrityCheck, which owns the value buffer holding the running or final result. A caller
 * gets one from CreateIntegrityCheck, already reset by its constructor, then calls Update with
 * consecutive chunks and Finish once, and reads the value through ToString or IsEqual. Checks that
 * work on words hold leftover bytes in pending fields between calls, and MD5 buffers partial
 * blocks, so splitting the data differently among Update calls gives the same result. The CRC
 * tables are computed at compile time; the MD5 constants are computed on first use.
 */
#include "foundation/integrity_check.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>

#include "foundation/text.h"

namespace {

// Table for an MSB-first CRC-16: crc = (crc << 8) ^ T[(crc >> 8) ^ byte].
constexpr std::array<uint16_t, 256> MakeCrc16MsbTable(uint16_t poly) {
  std::array<uint16_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    // Entry i is the register after byte i, placed in the high half, is shifted through eight
    // polynomial steps; the 32-bit crc keeps bit 16 briefly before the cast drops it.
    uint32_t crc = i << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000U) != 0 ? (crc << 1) ^ poly : crc << 1;
    table[i] = static_cast<uint16_t>(crc);
  }
  return table;
}

// Table for a reflected CRC: crc = (crc >> 8) ^ T[(crc ^ byte) & 0xFF].
template <typename T>
constexpr std::array<T, 256> MakeReflectedTable(T poly) {
  std::array<T, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    // The byte enters at the low end and bits move right; the casts keep the arithmetic in T,
    // because uint16_t operands promote to int.
    T crc = static_cast<T>(i);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1U) != 0 ? static_cast<T>((crc >> 1) ^ poly) : static_cast<T>(crc >> 1);
    table[i] = crc;
  }
  return table;
}

// Slicing-by-4 tables for the 16-bit CRCs: table k advances a byte that sits k bytes further back.
constexpr std::array<std::array<uint16_t, 256>, 4> MakeCrc16MsbTables(uint16_t poly) {
  std::array<std::array<uint16_t, 256>, 4> tables{};
  tables[0] = MakeCrc16MsbTable(poly);
  for (size_t k = 1; k < 4; ++k) {
    for (size_t i = 0; i < 256; ++i) {
      const uint32_t prev = tables[k - 1][i];
      // Table k is table k-1 advanced through one more zero byte, so a byte k positions before the
      // end of a group is looked up once instead of being stepped k times.
      tables[k][i] = static_cast<uint16_t>((prev << 8) ^ tables[0][prev >> 8]);
    }
  }
  return tables;
}
constexpr std::array<std::array<uint16_t, 256>, 4> MakeCrc16ReflectedTables(uint16_t poly) {
  std::array<std::array<uint16_t, 256>, 4> tables{};
  tables[0] = MakeReflectedTable<uint16_t>(poly);
  for (size_t k = 1; k < 4; ++k) {
    for (size_t i = 0; i < 256; ++i) {
      const uint32_t prev = tables[k - 1][i];
      tables[k][i] = static_cast<uint16_t>((prev >> 8) ^ tables[0][prev & 0xFFU]);
    }
  }
  return tables;
}
// The MSB-first family serves the SysROM16 check and the reflected family serves CCITT CRC16.
constexpr std::array<std::array<uint16_t, 256>, 4> kSysRom16Tables = MakeCrc16MsbTables(0x1021);
constexpr std::array<std::array<uint16_t, 256>, 4> kCcitt16Tables = MakeCrc16ReflectedTables(0x8408);

// Slicing-by-8 tables for CRC-32: table k advances a byte that sits k bytes further back.
constexpr std::array<std::array<uint32_t, 256>, 8> MakeCrc32Tables() {
  std::array<std::array<uint32_t, 256>, 8> tables{};
  tables[0] = MakeReflectedTable<uint32_t>(0xEDB88320U);
  for (size_t k = 1; k < 8; ++k) {
    for (size_t i = 0; i < 256; ++i) {
      const uint32_t prev = tables[k - 1][i];
      tables[k][i] = (prev >> 8) ^ tables[0][prev & 0xFFU];
    }
  }
  return tables;
}
constexpr std::array<std::array<uint32_t, 256>, 8> kCrc32Tables = MakeCrc32Tables();

// Assembles the word from the bytes regardless of host byte order; BIST32 words, MD5 message words
// and CRC-32 groups all use it.
inline uint32_t LoadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

inline uint32_t Bist32Step(uint32_t s, uint32_t w) {
  // The feedback bit is the XOR of state bits 21, 2 and 1; the state is rotated left by one, f
  // lands in bit 0, and the whole data word is XORed in.
  const uint32_t f = ((s >> 21) ^ (s >> 2) ^ (s >> 1)) & 1U;
  return w ^ ((s << 1) | (s >> 31)) ^ f;
}

inline uint32_t RuvStep(uint32_t s, uint32_t w) {
  // With bit 15 set, the state is XORed with 0x0805, shifted left and given bit 0 by adding 1;
  // otherwise it is only shifted. The mask then keeps 16 bits, dropping the bit shifted out.
  const uint32_t t = (s & 0x8000U) != 0 ? (((s ^ 0x0805U) << 1) + 1U) : (s << 1);
  return (t ^ w) & 0xFFFFU;
}

struct TypeName {
  uint32_t type;
  const char* name;
};
// Both name lookups scan this table and compare exactly, so case matters; kIntegrityCheckInvalid
// and kIntegrityCheckNone have no entry.
constexpr TypeName kTypeNames[] = {
    {kIntegrityCheckKorvaSysROM16, "KORVA_SYSROM16_CRC"}, {kIntegrityCheckKorvaBIST32, "KORVA_BIST32_CRC"},
    {kIntegrityCheckMD5Sum, "MD5SUM"},                    {kIntegrityCheckKorvaBIST16Short, "KORVA_BIST16_CRC"},
    {kIntegrityCheckCCITTCRC16, "CCITT_CRC16"},           {kIntegrityCheckRuvBIST16, "RUV_BIST16_CRC"},
    {kIntegrityCheckKorvaBIST16Byte, "KORVA_BIST16BYTE_CRC"}, {kIntegrityCheckCCITTCRC32, "CCITT_CRC32"},
};

}  // namespace

// ---- base -------------------------------------------------------------------------------------

CIntegrityCheck::CIntegrityCheck(uint32_t type_id, uint32_t length)
    : type(type_id), value(length != 0 ? new (std::nothrow) uint8_t[length]() : nullptr), value_length(length) {
  // The nothrow allocation is zero-filled; on failure, as for length 0, value is null and
  // value_length is 0, so ToString reports INVALID and most Update calls return false.
  if (value == nullptr) value_length = 0;
}

CIntegrityCheck::~CIntegrityCheck() { delete[] value; }

uint32_t CIntegrityCheck::LoadValue32() const { return LoadLe32(value); }

void CIntegrityCheck::StoreValue32(uint32_t v) {
  // Lowest byte first into four bytes; callers must have checked that value is non-null.
  for (int i = 0; i < 4; ++i) value[i] = static_cast<uint8_t>(v >> (8 * i));
}

std::string CIntegrityCheck::ToString() const {
  switch (type) {
    case kIntegrityCheckInvalid:
      return "INVALID";
    case kIntegrityCheckNone:
      return "";
    case kIntegrityCheckKorvaSysROM16:
    case kIntegrityCheckKorvaBIST16Short:
    case kIntegrityCheckCCITTCRC16:
    case kIntegrityCheckRuvBIST16:
    case kIntegrityCheckKorvaBIST16Byte:
      // The length check guards the read, so a check whose buffer could not be allocated prints
      // INVALID instead.
      if (value_length != 2 || value == nullptr) return "INVALID";
      return FormatHex(LoadValue16(), true, -1, 4);
    case kIntegrityCheckKorvaBIST32:
    case kIntegrityCheckCCITTCRC32:
      if (value_length != 4 || value == nullptr) return "INVALID";
      return FormatHex(LoadValue32(), true, -1, 8);
    case kIntegrityCheckMD5Sum: {
      if (value_length != 16 || value == nullptr) return "INVALID";
      std::string text;
      // The digest prints as 32 hex digits in stored byte order with no separators, unlike the
      // comma-separated default branch.
      for (uint32_t i = 0; i < 16; ++i) text += FormatHex(static_cast<uint32_t>(value[i]), false, -1, 2);
      return text;
    }
    default: {
      std::string text;
      // Any other type id lists its bytes separated by commas; a missing or empty buffer gives an
      // empty string.
      for (uint32_t i = 0; i < value_length && value != nullptr; ++i) {
        if (i != 0) text += ',';
        text += FormatHex(static_cast<uint32_t>(value[i]), false, -1, 2);
      }
      return text;
    }
  }
}

bool CIntegrityCheck::IsEqual(const CIntegrityCheck& other) const {
  if (type != other.type || value_length != other.value_length) return false;
  // Two checks without storage are never equal, even with the same type and zero length.
  if (value == nullptr || other.value == nullptr) return false;
  return std::memcmp(value, other.value, value_length) == 0;
}

// ---- type 2 -----------------------------------------------------------------------------------

CIntegrityCheck_KorvaSysROM16::CIntegrityCheck_KorvaSysROM16() : CIntegrityCheck(kIntegrityCheckKorvaSysROM16, 2) {
  Reset();
}

bool CIntegrityCheck_KorvaSysROM16::Reset() {
  if (value != nullptr) StoreValue16(initial_value);
  return true;
}

bool CIntegrityCheck_KorvaSysROM16::Update(const uint8_t* data, uint32_t length) {
  if (data == nullptr || value == nullptr) return false;
  const auto& t = kSysRom16Tables;
  uint32_t crc = LoadValue16();
  uint32_t i = 0;
  // Writing length - i avoids the overflow i + 4 could reach near UINT32_MAX, since i never passes
  // length. The first two bytes of each group are folded into the register and stand 3 and 2 bytes
  // before its end, so tables 3 and 2 advance them.
  for (; length - i >= 4; i += 4) {
    const uint32_t x = crc ^ ((static_cast<uint32_t>(data[i]) << 8) | data[i + 1]);
    crc = t[3][x >> 8] ^ t[2][x & 0xFFU] ^ t[1][data[i + 2]] ^ t[0][data[i + 3]];
  }
  // The mask drops what the left shift carries above bit 15, because crc is 32-bit here.
  for (; i < length; ++i) crc = ((crc << 8) ^ t[0][((crc >> 8) ^ data[i]) & 0xFFU]) & 0xFFFFU;
  StoreValue16(crc);
  return true;
}

bool CIntegrityCheck_KorvaSysROM16::Finish() { return true; }

// ---- type 3 -----------------------------------------------------------------------------------

CIntegrityCheck_KorvaBIST32::CIntegrityCheck_KorvaBIST32() : CIntegrityCheck(kIntegrityCheckKorvaBIST32, 4) {
  Reset();
}

bool CIntegrityCheck_KorvaBIST32::Reset() {
  // The running state lives apart from value, which shows the initial value until Finish stores
  // the state.
  state = initial_value;
  if (value != nullptr) StoreValue32(initial_value);
  pending_word = 0;
  pending_bits = 0;
  return true;
}

bool CIntegrityCheck_KorvaBIST32::Update(const uint8_t* data, uint32_t length) {
  if (data == nullptr) return false;
  // Only state and the pending fields change here, so value is not needed. Example: 6 bytes step
  // one word and leave two pending at 16 bits; a following 3-byte call completes that word with
  // its first two bytes (24, then 32 bits, one step) and leaves the third pending at 8 bits.
  uint32_t i = 0;
  // Complete a word started by an earlier call.
  while (pending_bits != 0 && i < length) {
    pending_word |= static_cast<uint32_t>(data[i++]) << pending_bits;
    pending_bits = static_cast<uint8_t>(pending_bits + 8);
    if (pending_bits == 32) {
      state = Bist32Step(state, pending_word);
      pending_word = 0;
      pending_bits = 0;
    }
  }
  uint32_t s = state;
  for (; length - i >= 4; i += 4) s = Bist32Step(s, LoadLe32(data + i));
  state = s;
  for (; i < length; ++i) {
    pending_word |= static_cast<uint32_t>(data[i]) << pending_bits;
    pending_bits = static_cast<uint8_t>(pending_bits + 8);
  }
  return true;
}

bool CIntegrityCheck_KorvaBIST32::Finish() {
  // A partial last word is stepped with its missing high bytes as zero.
  if (pending_bits != 0) {
    state = Bist32Step(state, pending_word);
    pending_word = 0;
    pending_bits = 0;
  }
  if (value != nullptr) StoreValue32(state);
  return true;
}

// ---- type 4 -----------------------------------------------------------------------------------

namespace {
const uint32_t* Md5Constants() {
  // K[i] = floor(|sin(i + 1)| * 2^32), exact in IEEE double.
  static const std::array<uint32_t, 64> table = [] {
    std::array<uint32_t, 64> k{};
    for (size_t i = 0; i < 64; ++i) {
      k[i] = static_cast<uint32_t>(std::floor(std::fabs(std::sin(static_cast<double>(i + 1))) * 4294967296.0));
    }
    return k;
  }();
  return table.data();
}

// c comes from kMd5Shifts and is 4 to 23, so neither shift is by 0 or 32, which would be
// undefined.
inline uint32_t Rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

constexpr int kMd5Shifts[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
constexpr uint32_t kMd5Init[4] = {0x67452301U, 0xEFCDAB89U, 0x98BADCFEU, 0x10325476U};
}  // namespace

CIntegrityCheck_MD5Sum::CIntegrityCheck_MD5Sum() : CIntegrityCheck(kIntegrityCheckMD5Sum, 16) { Reset(); }

bool CIntegrityCheck_MD5Sum::Reset() {
  if (value != nullptr) std::memset(value, 0, value_length);
  std::memcpy(state_, kMd5Init, sizeof state_);
  collected_length_ = 0;
  return true;
}

void CIntegrityCheck_MD5Sum::Transform(const uint8_t* block) {
  const uint32_t* k = Md5Constants();
  uint32_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = LoadLe32(block + 4 * i);
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) & 15;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) & 15;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) & 15;
    }
    const uint32_t next = b + Rotl(a + f + k[i] + m[g], kMd5Shifts[i]);
    // The four registers rotate each step: a takes d, d takes c, c takes b, and b takes the new
    // value.
    a = d;
    d = c;
    c = b;
    b = next;
  }
  // The block's result is added into the chaining state that the next block starts from.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

bool CIntegrityCheck_MD5Sum::Update(const uint8_t* data, uint32_t length) {
  if (data == nullptr || value == nullptr) return false;
  // Bytes already waiting in buffer_, since only whole 64-byte blocks are transformed. Example:
  // after 70 bytes, used is 6; an Update of 100 takes 58 to fill and transform the buffer, then
  // keeps the last 42, and 170 & 63 is 42.
  size_t used = static_cast<size_t>(collected_length_ & 63U);
  collected_length_ += length;
  size_t i = 0;
  if (used != 0) {
    const size_t take = std::min<size_t>(64 - used, length);
    std::memcpy(buffer_ + used, data, take);
    used += take;
    i = take;
    // A chunk too small to fill the buffer is only collected.
    if (used < 64) return true;
    Transform(buffer_);
  }
  for (; length - i >= 64; i += 64) Transform(data + i);
  // The leftover is under 64 bytes, and collected_length_ & 63 keeps matching its size.
  if (i < length) std::memcpy(buffer_, data + i, length - i);
  return true;
}

bool CIntegrityCheck_MD5Sum::Finish() {
  // An empty message returns false and leaves the zeroed value from Reset.
  if (value == nullptr || collected_length_ == 0) return false;
  const uint64_t bits = collected_length_ * 8U;
  size_t used = static_cast<size_t>(collected_length_ & 63U);
  buffer_[used++] = 0x80;
  // The marker plus the 8-byte bit length must fit in one block: with used at 56 after the marker
  // they do; at 57 the block is zero-padded and transformed, and the length goes into a fresh
  // block.
  if (used > 56) {
    std::memset(buffer_ + used, 0, 64 - used);
    Transform(buffer_);
    used = 0;
  }
  std::memset(buffer_ + used, 0, 56 - used);
  // The bit length is stored lowest byte first in the last eight bytes of the final block.
  for (int i = 0; i < 8; ++i) buffer_[56 + i] = static_cast<uint8_t>(bits >> (8 * i));
  Transform(buffer_);
  for (int i = 0; i < 4; ++i) {
    // Each state word is written lowest byte first into the 16-byte digest.
    for (int j = 0; j < 4; ++j) value[4 * i + j] = static_cast<uint8_t>(state_[i] >> (8 * j));
  }
  // The next message starts from scratch, as after Reset, but the digest stays readable.
  std::memcpy(state_, kMd5Init, sizeof state_);
  collected_length_ = 0;
  return true;
}

// ---- types 5 and 8 ----------------------------------------------------------------------------

CIntegrityCheck_KorvaBIST16Common::CIntegrityCheck_KorvaBIST16Common(uint32_t type_id)
    : CIntegrityCheck(type_id, 2) {}

bool CIntegrityCheck_KorvaBIST16Common::Reset() {
  if (value != nullptr) StoreValue16(initial_value);
  // pending_flag marks one byte held back from an odd-length chunk, waiting for the byte that
  // pairs with it.
  pending_flag = 0;
  pending_byte = 0;
  return true;
}

CIntegrityCheck_KorvaBIST16Short::CIntegrityCheck_KorvaBIST16Short()
    : CIntegrityCheck_KorvaBIST16Common(kIntegrityCheckKorvaBIST16Short) {
  Reset();
}

bool CIntegrityCheck_KorvaBIST16Short::Update(const uint8_t* data, uint32_t length) {
  if (data == nullptr || value == nullptr) return false;
  if (length == 0) return true;
  uint32_t s = LoadValue16();
  uint32_t i = 0;
  if (pending_flag != 0) {
    // The carried byte becomes the low half and the first byte of this chunk the high half.
    s = Step(s, pending_byte | (static_cast<uint32_t>(data[0]) << 8));
    pending_flag = 0;
    i = 1;
  }
  for (; length - i >= 2; i += 2) s = Step(s, data[i] | (static_cast<uint32_t>(data[i + 1]) << 8));
  if (i < length) {
    pending_byte = data[i];
    pending_flag = 1;
  }
  StoreValue16(s);
  return true;
}

bool CIntegrityCheck_KorvaBIST16Short::Finish() {
  if (value == nullptr) return false;
  if (pending_flag != 0) {
    // A lone final byte is stepped as a word whose upper 8 bits are zero.
    StoreValue16(Step(LoadValue16(), pending_byte));
    pending_flag = 0;
  }
  return true;
}

CIntegrityCheck_KorvaBIST16Byte::CIntegrityCheck_KorvaBIST16Byte()
    : CIntegrityCheck_KorvaBIST16Common(kIntegrityCheckKorvaBIST16Byte) {
  Reset();
}

bool CIntegrityCheck_KorvaBIST16Byte::Update(const uint8_t* data, uint32_t length) {
  if (data == nullptr || value == nullptr) return false;
  uint32_t s = LoadValue16();
  // Steps one byte at a time, so no pending byte is needed.
  for (uint32_t i = 0; i < length; ++i) s = Step(s, data[i]);
  StoreValue16(s);
  return true;
}

bool CIntegrityCheck_KorvaBIST16Byte::Finish() { return true; }

// ---- type 6 -----------------------------------------------------------------------------------

CIntegrityCheck_CCITTCRC16::CIntegrityCheck_CCITTCRC16() : CIntegrityCheck(kIntegrityCheckCCITTCRC16, 2) { Reset(); }

bool CIntegrityCheck_CCITTCRC16::Reset() {
  if (value != nullptr) StoreValue16(initial_value);
  return true;
}

bool CIntegrityCheck_CCITTCRC16::Update(const uint8_t* data, uint32_t length) {
  if (data == nullptr || value == nullptr) return false;
  const auto& t = kCcitt16Tables;
  uint32_t crc = LoadValue16();
  uint32_t i = 0;
  for (; length - i >= 4; i += 4) {
    const uint32_t x = crc ^ (data[i] | (static_cast<uint32_t>(data[i + 1]) << 8));
    // Reflected order: the first byte sits in the low half of x and is three bytes from the group
    // end, so it uses table 3; the second uses table 2.
    crc = t[3][x & 0xFFU] ^ t[2][x >> 8] ^ t[1][data[i + 2]] ^ t[0][data[i + 3]];
  }
  // No mask is needed, since the right shift and 16-bit table entries keep crc within 16 bits.
  for (; i < length; ++i) crc = (crc >> 8) ^ t[0][(crc ^ data[i]) & 0xFFU];
  StoreValue16(crc);
  return true;
}

bool CIntegrityCheck_CCITTCRC16::Finish() { return true; }

// ---- type 7 -----------------------------------------------------------------------------------

CIntegrityCheck_RuvBIST16::CIntegrityCheck_RuvBIST16() : CIntegrityCheck(kIntegrityCheckRuvBIST16, 2) { Reset(); }

bool CIntegrityCheck_RuvBIST16::Reset() {
  if (value != nullptr) StoreValue16(initial_value);
  pending_flag = 0;
  pending_byte = 0;
  return true;
}

bool CIntegrityCheck_RuvBIST16::Update(const uint8_t* data, uint32_t length) {
  if (data == nullptr || value == nullptr) return false;
  if (length == 0) return true;
  uint32_t s = LoadValue16();
  uint32_t i = 0;
  if (pending_flag != 0) {
    // Pairs bytes across calls as in BIST16Short, but steps with RuvStep.
    s = RuvStep(s, pending_byte | (static_cast<uint32_t>(data[0]) << 8));
    pending_flag = 0;
    i = 1;
  }
  for (; length - i >= 2; i += 2) s = RuvStep(s, data[i] | (static_cast<uint32_t>(data[i + 1]) << 8));
  if (i < length) {
    pending_byte = data[i];
    pending_flag = 1;
  }
  StoreValue16(s);
  return true;
}

bool CIntegrityCheck_RuvBIST16::Finish() {
  if (value == nullptr) return false;
  if (pending_flag != 0) {
    // The lone final byte is repeated in both halves of the word, where BIST16Short leaves the
    // high half zero.
    StoreValue16(RuvStep(LoadValue16(), pending_byte | (static_cast<uint32_t>(pending_byte) << 8)));
    pending_flag = 0;
  }
  return true;
}

// ---- type 9 -----------------------------------------------------------------------------------

CIntegrityCheck_CCITTCRC32::CIntegrityCheck_CCITTCRC32() : CIntegrityCheck(kIntegrityCheckCCITTCRC32, 4) { Reset(); }

bool CIntegrityCheck_CCITTCRC32::Reset() {
  if (value != nullptr) StoreValue32(initial_value);
  return true;
}

bool CIntegrityCheck_CCITTCRC32::Update(const uint8_t* data, uint32_t length) {
  if (data == nullptr || value == nullptr) return false;
  const auto& t = kCrc32Tables;
  uint32_t crc = LoadValue32();
  uint32_t i = 0;
  // In each 8-byte group the register is XORed into the first four bytes, and the byte at position
  // j uses table 7 - j.
  for (; length - i >= 8; i += 8) {
    const uint32_t lo = LoadLe32(data + i) ^ crc;
    const uint32_t hi = LoadLe32(data + i + 4);
    crc = t[7][lo & 0xFFU] ^ t[6][(lo >> 8) & 0xFFU] ^ t[5][(lo >> 16) & 0xFFU] ^ t[4][lo >> 24] ^
          t[3][hi & 0xFFU] ^ t[2][(hi >> 8) & 0xFFU] ^ t[1][(hi >> 16) & 0xFFU] ^ t[0][hi >> 24];
  }
  for (; i < length; ++i) crc = (crc >> 8) ^ t[0][(crc ^ data[i]) & 0xFFU];
  StoreValue32(crc);
  return true;
}

bool CIntegrityCheck_CCITTCRC32::Finish() {
  if (value == nullptr) return false;
  // The final inversion toggles value, so a second Finish without Reset inverts it back.
  StoreValue32(~LoadValue32());
  return true;
}

// ---- factory and names ------------------------------------------------------------------------

CIntegrityCheck* CreateIntegrityCheck(uint32_t type) {
  // Null for any type outside the eight below, kIntegrityCheckInvalid and kIntegrityCheckNone
  // included, and when allocation fails; callers must test the result.
  switch (type) {
    case kIntegrityCheckKorvaSysROM16:
      return new (std::nothrow) CIntegrityCheck_KorvaSysROM16();
    case kIntegrityCheckKorvaBIST32:
      return new (std::nothrow) CIntegrityCheck_KorvaBIST32();
    case kIntegrityCheckMD5Sum:
      return new (std::nothrow) CIntegrityCheck_MD5Sum();
    case kIntegrityCheckKorvaBIST16Short:
      return new (std::nothrow) CIntegrityCheck_KorvaBIST16Short();
    case kIntegrityCheckCCITTCRC16:
      return new (std::nothrow) CIntegrityCheck_CCITTCRC16();
    case kIntegrityCheckRuvBIST16:
      return new (std::nothrow) CIntegrityCheck_RuvBIST16();
    case kIntegrityCheckKorvaBIST16Byte:
      return new (std::nothrow) CIntegrityCheck_KorvaBIST16Byte();
    case kIntegrityCheckCCITTCRC32:
      return new (std::nothrow) CIntegrityCheck_CCITTCRC32();
    default:
      return nullptr;
  }
}

// Releases a check made by CreateIntegrityCheck; deleting null does nothing.
void DeleteIntegrityCheck(CIntegrityCheck* check) { delete check; }

std::string IntegrityCheckTypeToString(uint32_t type) {
  for (const TypeName& entry : kTypeNames) {
    if (entry.type == type) return entry.name;
  }
  // Ids absent from kTypeNames, kIntegrityCheckNone among them, give "UNKNOWN".
  return "UNKNOWN";
}

uint32_t StringToIntegrityCheckType(const std::string& name) {
  for (const TypeName& entry : kTypeNames) {
    if (name == entry.name) return entry.type;
  }
  // Names that do not match exactly, including those differing only in case, give
  // kIntegrityCheckInvalid.
  return kIntegrityCheckInvalid;
}

void GetIntegrityCheckTypeList(std::vector<uint32_t>& types) {
  // Replaces the vector's contents with the eight creatable types, in an order of their own that
  // differs from kTypeNames.
  types.assign({kIntegrityCheckMD5Sum, kIntegrityCheckCCITTCRC16, kIntegrityCheckCCITTCRC32,
                kIntegrityCheckKorvaSysROM16, kIntegrityCheckKorvaBIST16Short, kIntegrityCheckKorvaBIST16Byte,
                kIntegrityCheckKorvaBIST32, kIntegrityCheckRuvBIST16});
}
