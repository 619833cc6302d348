/*
 * Unit tests for the integrity-check library, each run against objects made by
 * CreateIntegrityCheck and freed through a unique_ptr deleter. The tests cover the factory, the
 * type names, known check values, and MD5 padding lengths. Results must not depend on how the data
 * is split across Update calls, and the fast code is compared with bit-serial reference functions
 * over random data. The remaining tests cover Reset, repeated Finish, equality and ToString
 * formatting. The Compute helper fixes the usual call order: create, Reset, Update, Finish.
 */
#include "foundation/integrity_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

struct CheckDeleter {
  // Routes destruction through the library's own delete function rather than plain delete.
  void operator()(CIntegrityCheck* check) const { DeleteIntegrityCheck(check); }
};
using CheckPtr = std::unique_ptr<CIntegrityCheck, CheckDeleter>;

// Returns an empty pointer for type ids the factory rejects, so callers must test for null before
// dereferencing.
CheckPtr Make(uint32_t type) { return CheckPtr(CreateIntegrityCheck(type)); }

// Reinterprets the string's characters as raw bytes; the length is taken separately from
// text.size().
const uint8_t* Bytes(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

// Reset, one Update over the text, Finish.
CheckPtr Compute(uint32_t type, const std::string& text) {
  CheckPtr check = Make(type);
  EXPECT_NE(check, nullptr);
  // Returns early after the failed expectation so no method is called through a null pointer.
  if (check == nullptr) return check;
  EXPECT_TRUE(check->Reset());
  EXPECT_TRUE(check->Update(Bytes(text), static_cast<uint32_t>(text.size())));
  // The result of Finish is ignored here because MD5 reports false when it received no data.
  check->Finish();
  return check;
}

std::vector<uint8_t> ValueBytes(const CIntegrityCheck& check) {
  // Copies exactly value_length bytes, so comparing these vectors also compares the lengths.
  return std::vector<uint8_t>(check.value, check.value + check.value_length);
}

// Bit-serial forms written from the algorithms' definitions, against which the table-driven and
// word-wise code is compared over random data.
uint32_t RefSysRom16(const std::vector<uint8_t>& data) {
  // Shifts the register left with the most significant bit first; the outgoing top bit XOR the
  // input bit chooses whether 0x1021 is folded in, and the mask keeps the register at 16 bits.
  uint32_t v = 0xFFFF;
  for (uint8_t byte : data) {
    for (int bit = 7; bit >= 0; --bit) {
      const uint32_t feedback = ((v >> 15) ^ (static_cast<uint32_t>(byte) >> bit)) & 1U;
      v = (v << 1) & 0xFFFFU;
      if (feedback != 0) v ^= 0x1021U;
    }
  }
  return v;
}

uint32_t RefCcitt16(const std::vector<uint8_t>& data) {
  // Uses the mirrored, least-significant-bit-first form: each byte is XORed into the low bits,
  // then shifted right eight times with 0x8408 feedback, and the result is not complemented.
  uint32_t v = 0xFFFF;
  for (uint8_t byte : data) {
    v ^= byte;
    for (int bit = 0; bit < 8; ++bit) v = (v & 1U) != 0 ? (v >> 1) ^ 0x8408U : v >> 1;
  }
  return v;
}

uint32_t RefCrc32(const std::vector<uint8_t>& data) {
  // Same right-shifting loop as RefCcitt16, but 32 bits wide, and the final register is
  // complemented.
  uint32_t v = 0xFFFFFFFFU;
  for (uint8_t byte : data) {
    v ^= byte;
    for (int bit = 0; bit < 8; ++bit) v = (v & 1U) != 0 ? (v >> 1) ^ 0xEDB88320U : v >> 1;
  }
  return ~v;
}

uint32_t RefBist32(const std::vector<uint8_t>& data) {
  // Builds each 32-bit word from up to four bytes, first byte lowest, and zero-fills a short final
  // word. The new state is the old state rotated left by one and XORed with the word. Bit 0 also
  // takes state bits 21, 2 and 1; for k = 0, (k + 31) % 32 is 31, so bit 0 receives bit 31. With
  // no data the state stays 0xFFFFFFFF.
  uint32_t s = 0xFFFFFFFFU;
  for (size_t i = 0; i < data.size(); i += 4) {
    uint32_t w = 0;
    for (size_t k = 0; k < 4 && i + k < data.size(); ++k) w |= static_cast<uint32_t>(data[i + k]) << (8 * k);
    uint32_t next = 0;
    for (int k = 0; k < 32; ++k) {
      uint32_t bit = ((w >> k) ^ (s >> ((k + 31) % 32))) & 1U;
      if (k == 0) bit ^= ((s >> 21) ^ (s >> 2) ^ (s >> 1)) & 1U;
      next |= bit << k;
    }
    s = next;
  }
  return s;
}

// Reads the stored value with value[0] as the low byte, matching the library's storage order.
uint32_t Value16(const CIntegrityCheck& c) { return c.value[0] + 256U * c.value[1]; }
uint32_t Value32(const CIntegrityCheck& c) {
  // The cast on value[3] keeps a top byte of 0x80 or more from being shifted into the sign bit of
  // a promoted int.
  return c.value[0] | (c.value[1] << 8) | (c.value[2] << 16) | (static_cast<uint32_t>(c.value[3]) << 24);
}

TEST(IntegrityCheckFactory, CreatesEveryTypeWithItsClassAndLength) {
  struct Row {
    uint32_t type;
    uint32_t length;
    bool (*is_class)(CIntegrityCheck*);
  };
  // Each row holds a type id, its expected value length in bytes, and a dynamic_cast predicate
  // naming the concrete class.
  const Row rows[] = {
      {2, 2, [](CIntegrityCheck* c) { return dynamic_cast<CIntegrityCheck_KorvaSysROM16*>(c) != nullptr; }},
      {3, 4, [](CIntegrityCheck* c) { return dynamic_cast<CIntegrityCheck_KorvaBIST32*>(c) != nullptr; }},
      {4, 16, [](CIntegrityCheck* c) { return dynamic_cast<CIntegrityCheck_MD5Sum*>(c) != nullptr; }},
      {5, 2, [](CIntegrityCheck* c) { return dynamic_cast<CIntegrityCheck_KorvaBIST16Short*>(c) != nullptr; }},
      {6, 2, [](CIntegrityCheck* c) { return dynamic_cast<CIntegrityCheck_CCITTCRC16*>(c) != nullptr; }},
      {7, 2, [](CIntegrityCheck* c) { return dynamic_cast<CIntegrityCheck_RuvBIST16*>(c) != nullptr; }},
      {8, 2, [](CIntegrityCheck* c) { return dynamic_cast<CIntegrityCheck_KorvaBIST16Byte*>(c) != nullptr; }},
      {9, 4, [](CIntegrityCheck* c) { return dynamic_cast<CIntegrityCheck_CCITTCRC32*>(c) != nullptr; }},
  };
  for (const Row& row : rows) {
    CheckPtr check = Make(row.type);
    ASSERT_NE(check, nullptr) << row.type;
    EXPECT_EQ(check->type, row.type);
    EXPECT_EQ(check->value_length, row.length) << row.type;
    EXPECT_NE(check->value, nullptr);
    EXPECT_TRUE(row.is_class(check.get())) << row.type;
  }
  // Ids outside 2..9 must give null, including 0, 1 and the largest uint32_t.
  for (uint32_t type : {0U, 1U, 10U, 0xFFFFFFFFU}) EXPECT_EQ(CreateIntegrityCheck(type), nullptr) << type;
  // The delete function must accept null.
  DeleteIntegrityCheck(nullptr);
}

TEST(IntegrityCheckNames, NamesListAndLookup) {
  const char* names[] = {"KORVA_SYSROM16_CRC", "KORVA_BIST32_CRC", "MD5SUM", "KORVA_BIST16_CRC",
                         "CCITT_CRC16", "RUV_BIST16_CRC", "KORVA_BIST16BYTE_CRC", "CCITT_CRC32"};
  for (uint32_t type = 2; type <= 9; ++type) {
    // names[type - 2] maps ids 2..9 onto the table; for example, id 4 gives "MD5SUM".
    EXPECT_EQ(IntegrityCheckTypeToString(type), names[type - 2]);
    EXPECT_EQ(StringToIntegrityCheckType(names[type - 2]), type);
  }
  for (uint32_t type : {0U, 1U, 10U, 1000U}) EXPECT_EQ(IntegrityCheckTypeToString(type), "UNKNOWN");
  // Lookup is exact, so a wrong case, a trailing space, an abbreviation, the empty string and the
  // fallback texts all map to 0.
  for (const char* text : {"md5sum", "MD5SUM ", "MD5", "", "UNKNOWN", "INVALID"}) {
    EXPECT_EQ(StringToIntegrityCheckType(text), 0U) << text;
  }
  std::vector<uint32_t> list = {99, 98};
  // The list must replace the vector's earlier contents, and the ids come in this fixed order, not
  // sorted.
  GetIntegrityCheckTypeList(list);
  EXPECT_EQ(list, (std::vector<uint32_t>{4, 6, 9, 2, 5, 8, 3, 7}));
}

// Published catalogue values: check value over "123456789" and the vector "abc".
TEST(IntegrityCheckValues, CatalogueCrcs) {
  struct Row {
    uint32_t type;
    std::string text;
    std::string shown;
  };
  const Row rows[] = {
      {2, "123456789", "0x29b1"},   // CRC-16/IBM-3740
      {2, "abc", "0x514a"},         // CRC-16/IBM-3740
      {6, "123456789", "0x6f91"},   // CRC-16/MCRF4XX
      {9, "123456789", "0xcbf43926"},  // CRC-32/ISO-HDLC
      {9, "abc", "0x352441c2"},
      {9, "The quick brown fox jumps over the lazy dog", "0x414fa339"},
  };
  // ToString prints the CRCs as "0x" plus lowercase hex, two digits per value byte.
  for (const Row& row : rows) {
    CheckPtr check = Compute(row.type, row.text);
    EXPECT_EQ(check->ToString(), row.shown) << row.type << " " << row.text;
  }
  // Storage order is least significant byte first.
  EXPECT_EQ(ValueBytes(*Compute(2, "123456789")), (std::vector<uint8_t>{0xB1, 0x29}));
  EXPECT_EQ(ValueBytes(*Compute(9, "123456789")), (std::vector<uint8_t>{0x26, 0x39, 0xF4, 0xCB}));
}

TEST(IntegrityCheckValues, SelfTestSignaturesOverAbc) {
  struct Row {
    uint32_t type;
    std::vector<uint8_t> bytes;
    std::string shown;
  };
  // Signatures over "abc" listed as raw bytes, low byte first, then as the text ToString shows for
  // them.
  const Row rows[] = {
      {3, {0x9F, 0x9D, 0x9C, 0xFF}, "0xff9c9d9f"},
      {5, {0x5C, 0x3B}, "0x3b5c"},
      {7, {0x59, 0xD8}, "0xd859"},
      {8, {0xDB, 0xFE}, "0xfedb"},
  };
  for (const Row& row : rows) {
    CheckPtr check = Compute(row.type, "abc");
    EXPECT_EQ(ValueBytes(*check), row.bytes) << row.type;
    EXPECT_EQ(check->ToString(), row.shown) << row.type;
  }
}

TEST(IntegrityCheckValues, Md5MatchesRfc1321Suite) {
  const std::pair<std::string, std::string> vectors[] = {
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [text, digest] : vectors) {
    // First the whole text in a single Update, then the same text one byte per call.
    EXPECT_EQ(Compute(4, text)->ToString(), digest) << text;
    // Fed one byte at a time, across every 64-byte boundary.
    CheckPtr check = Make(4);
    // A fresh object is used without calling Reset, so creation must leave it ready for Update.
    for (char c : text) ASSERT_TRUE(check->Update(reinterpret_cast<const uint8_t*>(&c), 1));
    ASSERT_TRUE(check->Finish());
    EXPECT_EQ(check->ToString(), digest) << text;
  }
  // Padding edge lengths 55, 56 and 64 (two-block padding), against known digests.
  EXPECT_EQ(Compute(4, std::string(55, 'a'))->ToString(), "ef1772b6dff9a122358552954ad0df65");
  EXPECT_EQ(Compute(4, std::string(56, 'a'))->ToString(), "3b0c8ac703f828b04c6c197006d17218");
  // Lengths 55, 56 and 64 are the points where the padding and the 64-bit length do or do not fit
  // in the final block.
  EXPECT_EQ(Compute(4, std::string(64, 'a'))->ToString(), "014842d480b571495a4a0363793f7367");
}

TEST(IntegrityCheckValues, NoDataGivesTheInitialRegister) {
  // With no Update, Finish shows the starting register; type 9 shows 0x00000000 because Finish
  // complements 0xFFFFFFFF.
  const std::pair<uint32_t, std::string> rows[] = {{2, "0xffff"}, {5, "0xffff"}, {6, "0xffff"}, {8, "0xffff"},
                                                   {7, "0x1ffe"}, {3, "0xffffffff"}, {9, "0x00000000"}};
  for (const auto& [type, shown] : rows) {
    CheckPtr check = Make(type);
    EXPECT_TRUE(check->Finish()) << type;
    EXPECT_EQ(check->ToString(), shown) << type;
  }
  CheckPtr md5 = Make(4);
  // MD5 refuses to finish with no data, and its value stays zero, printed as 32 hex digits without
  // "0x".
  EXPECT_FALSE(md5->Finish());
  EXPECT_EQ(md5->ToString(), std::string(32, '0'));
  uint8_t byte = 0;
  EXPECT_TRUE(md5->Update(&byte, 0));
  // A zero-length Update is accepted but does not count as data.
  EXPECT_FALSE(md5->Finish()) << "an empty block feeds nothing";
}

TEST(IntegrityCheckValues, PendingBytesBeforeFinish) {
  CheckPtr bist32 = Make(3);
  ASSERT_TRUE(bist32->Update(Bytes("ab"), 2));
  // BIST32 keeps its state outside the value bytes, so ToString still shows the starting value.
  EXPECT_EQ(bist32->ToString(), "0xffffffff") << "value bytes move only in Finish";
  CheckPtr bist16 = Make(5);
  ASSERT_TRUE(bist16->Update(Bytes("ab"), 2));
  // The 16-bit short form consumes byte pairs; a pair updates the value at once, and an odd byte
  // waits for Finish.
  EXPECT_EQ(bist16->ToString(), "0x9d9f") << "the pair ab is complete";
  ASSERT_TRUE(bist16->Update(Bytes("c"), 1));
  EXPECT_EQ(bist16->ToString(), "0x9d9f") << "c is still pending";
  ASSERT_TRUE(bist16->Finish());
  EXPECT_EQ(bist16->ToString(), "0x3b5c");
}

// Any split of the stream gives the value of one Update, and the optimised code agrees with the
// bit-serial definitions.
TEST(IntegrityCheckValues, SplitsAndReferenceFormsAgree) {
  std::mt19937 random(1234);
  for (size_t size : {0U, 1U, 2U, 3U, 5U, 7U, 8U, 9U, 63U, 64U, 65U, 1000U, 4099U}) {
    std::vector<uint8_t> data(size);
    for (uint8_t& b : data) b = static_cast<uint8_t>(random());
    // reserve(size + 1) gives even the empty vector a non-null data() pointer, so Update never
    // receives nullptr here.
    data.reserve(size + 1);  // a valid pointer also for no data
    for (uint32_t type = 2; type <= 9; ++type) {
      CheckPtr whole = Make(type);
      ASSERT_TRUE(whole->Update(data.data(), static_cast<uint32_t>(data.size())));
      const bool whole_ok = whole->Finish();
      CheckPtr pieces = Make(type);
      ASSERT_TRUE(pieces->Reset());
      size_t at = 0;
      while (at < data.size()) {
        // Chunks of 0 to 10 bytes, so zero-length updates are also exercised.
        const size_t n = std::min<size_t>(data.size() - at, random() % 11);
        ASSERT_TRUE(pieces->Update(data.data() + at, static_cast<uint32_t>(n)));
        at += n;
      }
      // The Finish results must match too; for MD5 with size 0, both calls return false.
      EXPECT_EQ(pieces->Finish(), whole_ok);
      EXPECT_TRUE(pieces->IsEqual(*whole)) << "type " << type << " size " << size;
      if (type == 2) {
        EXPECT_EQ(Value16(*whole), RefSysRom16(data)) << size;
      }
      if (type == 6) {
        EXPECT_EQ(Value16(*whole), RefCcitt16(data)) << size;
      }
      if (type == 9) {
        EXPECT_EQ(Value32(*whole), RefCrc32(data)) << size;
      }
      if (type == 3) {
        EXPECT_EQ(Value32(*whole), RefBist32(data)) << size;
      }
    }
  }
}

TEST(IntegrityCheckUse, NullDataAndResetAndRepeatedFinish) {
  for (uint32_t type = 2; type <= 9; ++type) {
    CheckPtr check = Make(type);
    ASSERT_TRUE(check->Update(Bytes("xyz"), 3));
    check->Finish();
    const std::vector<uint8_t> before = ValueBytes(*check);
    // Null data with a nonzero length is rejected and must leave the value bytes untouched.
    EXPECT_FALSE(check->Update(nullptr, 4)) << type;
    EXPECT_EQ(ValueBytes(*check), before) << type;
    // Reset brings back the value of a new object.
    ASSERT_TRUE(check->Reset());
    CheckPtr fresh = Make(type);
    EXPECT_TRUE(check->IsEqual(*fresh)) << type;
    // And a recomputation after Reset repeats the first result.
    ASSERT_TRUE(check->Update(Bytes("xyz"), 3));
    check->Finish();
    // "xyz" is fed again after Reset and must give the same bytes as before.
    EXPECT_EQ(ValueBytes(*check), before) << type;
  }
  // CRC-32's Finish complements each time it is called.
  CheckPtr crc = Compute(9, "123456789");
  ASSERT_TRUE(crc->Finish());
  // A second Finish complements again: ~0xcbf43926 is 0x340bc6d9.
  EXPECT_EQ(crc->ToString(), "0x340bc6d9");
  // MD5 starts a new message after Finish.
  CheckPtr md5 = Compute(4, "xyz");
  ASSERT_TRUE(md5->Update(Bytes("abc"), 3));
  ASSERT_TRUE(md5->Finish());
  // After Finish, the next Update begins a new message, so only "abc" counts here and its digest
  // comes out.
  EXPECT_EQ(md5->ToString(), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(IntegrityCheckUse, EqualityNeedsTypeLengthAndBytes) {
  CheckPtr a = Compute(6, "abc");
  CheckPtr b = Compute(6, "abc");
  CheckPtr c = Compute(6, "abd");
  EXPECT_TRUE(*a == *b);
  EXPECT_FALSE(*a != *b);
  EXPECT_TRUE(*a != *c);
  // A check of another type with the very same value bytes is still different.
  CheckPtr sysrom = Make(2);
  // Copies the CCITT bytes into a type-2 object so that only the type differs.
  std::memcpy(sysrom->value, a->value, 2);
  EXPECT_EQ(ValueBytes(*sysrom), ValueBytes(*a));
  EXPECT_FALSE(sysrom->IsEqual(*a));
  // Two new objects of types 3 and 9 have the same length but different types, so they are not
  // equal.
  EXPECT_FALSE(*Make(3) == *Make(9));
}

// A check type the base knows no format for shows its bytes; known types with a value of the
// wrong length show "INVALID"; ids 0 and 1 have fixed texts.
class RawCheck : public CIntegrityCheck {
 public:
  RawCheck(uint32_t type_id, uint32_t length) : CIntegrityCheck(type_id, length) {
    // Fills the value with 0xA0, 0xA1, and so on, so the formatted output shows each byte's
    // position.
    for (uint32_t i = 0; i < length; ++i) value[i] = static_cast<uint8_t>(0xA0 + i);
  }
  bool Reset() override { return true; }
  bool Update(const uint8_t*, uint32_t) override { return true; }
  bool Finish() override { return true; }
};

TEST(IntegrityCheckUse, ToStringOfOtherTypesAndLengths) {
  EXPECT_EQ(RawCheck(0, 2).ToString(), "INVALID");
  EXPECT_EQ(RawCheck(1, 2).ToString(), "");
  // An id with no known format prints each byte in hex, separated by commas, and prints nothing
  // when the length is 0.
  EXPECT_EQ(RawCheck(42, 3).ToString(), "a0,a1,a2");
  EXPECT_EQ(RawCheck(42, 0).ToString(), "");
  // Known types with the wrong length print "INVALID", for example type 2 with 4 bytes or MD5 with
  // 4.
  EXPECT_EQ(RawCheck(2, 4).ToString(), "INVALID");
  EXPECT_EQ(RawCheck(9, 2).ToString(), "INVALID");
  EXPECT_EQ(RawCheck(4, 4).ToString(), "INVALID");
  // Type 5 with the right length prints the bytes high to low, so 0xA0, 0xA1 becomes "0xa1a0".
  EXPECT_EQ(RawCheck(5, 2).ToString(), "0xa1a0");
  EXPECT_FALSE(RawCheck(42, 0).IsEqual(RawCheck(42, 0))) << "no value array, nothing to compare";
}

}  // namespace
