/*
 * Checks the sequence helpers for arithmetic, comparison, branch choice, bit transfer and checksum
 * regeneration, and checks the step executor CLINSequenceOps. Helpers are tested against
 * hand-worked tables, then against 64-bit and bit-by-bit references fed by fixed-seed random
 * inputs. The fixture creates three variables and appends steps through the chaining Add* calls.
 * It then attaches FakeWorkingCopies, which snapshots each variable value and each DATA step's
 * buffers into maps that CLINSequenceOps reads and writes through the CLINSequenceWorkingCopies
 * interface. Step tests call ExecuteStep on single indices, in any order, and inspect the returned
 * outcome, the working copies and the sequence's own values; ApplyVarChange tests follow a change
 * request into host variables and working copies.
 */
#include "lin/transport/sequence_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <iterator>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace {

// ---- Operators ---------------------------------------------------------------------------------

struct OperationCase {
  int32_t left;
  // Raw operator code, so codes that name no operator can be listed as well.
  int32_t op;
  int32_t right;
  // Whether ExecuteVarOperation must succeed; expected is compared only when it does, otherwise
  // the output must keep its sentinel.
  bool ok;
  int32_t expected;
};

// Range ends used to pin two's-complement wrapping at both sides of the signed 32-bit range.
constexpr int32_t kMin = INT32_MIN;
constexpr int32_t kMax = INT32_MAX;

// Pins 32-bit wrapping: kMax + 1 gives kMin and 0x10000 * 0x10000 gives 0. Division truncates
// toward zero (-7 / 2 is -3), the remainder takes the sign of left (-7 % 3 is -1), and kMin / -1
// yields kMin instead of trapping. ASSIGN returns left and NOT ignores right; codes 15, -1 and
// kMax fail.
TEST(SequenceOpsTest, OperatorTable) {
  const OperationCase cases[] = {
      {5, VOP_ASSIGN, 99, true, 5},
      {kMax, VOP_ADD, 1, true, kMin},
      {-1, VOP_ADD, 1, true, 0},
      {kMin, VOP_SUB, 1, true, kMax},
      {0, VOP_SUB, kMin, true, kMin},
      {0x10000, VOP_MUL, 0x10000, true, 0},
      {kMin, VOP_MUL, -1, true, kMin},
      {-3, VOP_MUL, 7, true, -21},
      {0x12345, VOP_MUL, 0x6789, true, static_cast<int32_t>(0x12345u * 0x6789u)},
      {7, VOP_DIV, 2, true, 3},
      {-7, VOP_DIV, 2, true, -3},
      {7, VOP_DIV, -2, true, -3},
      {kMin, VOP_DIV, -1, true, kMin},
      {kMin, VOP_DIV, 1, true, kMin},
      {kMin, VOP_DIV, kMin, true, 1},
      {1, VOP_DIV, 0, false, 0},
      {0, VOP_DIV, 0, false, 0},
      {7, VOP_MOD, 3, true, 1},
      {-7, VOP_MOD, 3, true, -1},
      {7, VOP_MOD, -3, true, 1},
      {kMin, VOP_MOD, -1, true, 0},
      {kMin, VOP_MOD, kMax, true, -1},
      {5, VOP_MOD, 0, false, 0},
      {0x0F0F, VOP_AND, 0x00FF, true, 0x000F},
      {0x0F0F, VOP_OR, 0x00FF, true, 0x0FFF},
      {0x0F0F, VOP_XOR, 0x00FF, true, 0x0FF0},
      {-1, VOP_AND, kMin, true, kMin},
      {0, VOP_NOT, 123, true, -1},
      {kMax, VOP_NOT, 0, true, kMin},
      // Logical shift left: 32 and more give 0, a negative count uses its low 5 bits.
      {1, VOP_SHL_BITWISE, 31, true, kMin},
      {1, VOP_SHL_BITWISE, 32, true, 0},
      {1, VOP_SHL_BITWISE, 33, true, 0},
      {1, VOP_SHL_BITWISE, kMax, true, 0},
      {1, VOP_SHL_BITWISE, -1, true, kMin},
      {3, VOP_SHL_BITWISE, -31, true, 6},
      {1, VOP_SHL_BITWISE, kMin, true, 1},
      {-1, VOP_SHL_BITWISE, 0, true, -1},
      // "<<a" keeps bit 27 of left.
      {0x08000000, VOP_SHL_ARITH, 1, true, 0x18000000},
      {0x0C000000, VOP_SHL_ARITH, 4, true, static_cast<int32_t>(0xC8000000u)},
      {0x40000000, VOP_SHL_ARITH, 1, true, kMin},
      {1, VOP_SHL_ARITH, 3, true, 8},
      {0x08000000, VOP_SHL_ARITH, 31, true, 0x08000000},
      {0x08000000, VOP_SHL_ARITH, 32, true, 0},
      {0x08000001, VOP_SHL_ARITH, -1, true, static_cast<int32_t>(0x88000000u)},
      // ">>b" shifts zeros in.
      {-8, VOP_SHR_BITWISE, 1, true, 0x7FFFFFFC},
      {kMin, VOP_SHR_BITWISE, 31, true, 1},
      {-1, VOP_SHR_BITWISE, 32, true, 0},
      {-1, VOP_SHR_BITWISE, 33, true, 0},
      {-1, VOP_SHR_BITWISE, -1, true, 1},
      // ">>a" shifts copies of the sign in, but 32 and more give 0 even for a negative left.
      {-8, VOP_SHR_ARITH, 1, true, -4},
      {8, VOP_SHR_ARITH, 1, true, 4},
      {kMin, VOP_SHR_ARITH, 31, true, -1},
      {-8, VOP_SHR_ARITH, 0, true, -8},
      {-1, VOP_SHR_ARITH, 32, true, 0},
      {-8, VOP_SHR_ARITH, 33, true, 0},
      {-8, VOP_SHR_ARITH, -1, true, -1},
      {kMax, VOP_SHR_ARITH, -2, true, 1},
      // SIGNEX: the bit at position right is the sign of the field below it.
      {0x80, VOP_SIGNEX, 7, true, -128},
      {0x7F, VOP_SIGNEX, 7, true, 0x7F},
      {0x1FF, VOP_SIGNEX, 7, true, -1},
      {0x17F, VOP_SIGNEX, 7, true, 0x7F},
      {0x8000, VOP_SIGNEX, 15, true, -32768},
      {0x7FFF, VOP_SIGNEX, 15, true, 0x7FFF},
      {0x40000000, VOP_SIGNEX, 30, true, static_cast<int32_t>(0xC0000000u)},
      {static_cast<int32_t>(0xBFFFFFFFu), VOP_SIGNEX, 30, true, 0x3FFFFFFF},
      {0x12345678, VOP_SIGNEX, 31, true, 0x12345678},
      {0x80, VOP_SIGNEX, 100, true, 0x80},
      {0x80, VOP_SIGNEX, -25, true, -128},
      {5, VOP_SIGNEX, 0, true, -1},
      {4, VOP_SIGNEX, 0, true, 0},
      {1, 15, 1, false, 0},
      {1, -1, 1, false, 0},
      {1, kMax, 1, false, 0},
  };
  for (const OperationCase& c : cases) {
    // Sentinel that no successful case expects, so a failing call that still wrote the output is
    // caught.
    int32_t result = 0x5A5A5A5A;
    EXPECT_EQ(ExecuteVarOperation(c.left, c.op, c.right, &result), c.ok)
        << c.left << " op " << c.op << " " << c.right;
    // On failure the output must be left exactly as it was.
    EXPECT_EQ(result, c.ok ? c.expected : 0x5A5A5A5A) << c.left << " op " << c.op << " " << c.right;
  }
}

struct ComparisonCase {
  int32_t value;
  int32_t compare;
  int32_t other;
  bool expected;
};

// Every ordering is signed: -1 < 0 and kMin < kMax both hold, which an unsigned comparison would
// reverse.
TEST(SequenceOpsTest, ComparisonTableIsSigned) {
  const ComparisonCase cases[] = {
      {-1, VC_LESS, 0, true},          {kMin, VC_LESS, kMax, true},   {5, VC_LESS, 5, false},
      {5, VC_LESS_EQUAL, 5, true},     {6, VC_LESS_EQUAL, 5, false},  {-1, VC_LESS_EQUAL, 0, true},
      {5, VC_EQUAL, 5, true},          {-1, VC_EQUAL, kMax, false},   {4, VC_GREATER_EQUAL, 5, false},
      {kMax, VC_GREATER_EQUAL, kMin, true}, {6, VC_GREATER, 5, true}, {-1, VC_GREATER, 0, false},
      {5, VC_NOT_EQUAL, 5, false},     {kMin, VC_NOT_EQUAL, kMax, true},
  };
  for (const ComparisonCase& c : cases) {
    // The flag starts true and the result starts opposite to the expected answer, so both an
    // unwritten result and a wrongly cleared flag show up.
    bool changed = true;
    bool result = !c.expected;
    ASSERT_TRUE(EvaluateVarComparison(c.value, &changed, c.compare, c.other, &result));
    EXPECT_EQ(result, c.expected) << c.value << " cmp " << c.compare << " " << c.other;
    EXPECT_TRUE(changed) << "only CH? touches the changed flag";
  }
}

// VC_CHANGED answers with the changed flag itself. Other 0 only looks; a non-zero other (here -7)
// answers true and then clears the flag, so the next test answers false.
TEST(SequenceOpsTest, ChangedComparisonConsumesOnlyWithNonZeroOther) {
  bool changed = true;
  bool result = false;
  ASSERT_TRUE(EvaluateVarComparison(0, &changed, VC_CHANGED, 0, &result));
  EXPECT_TRUE(result);
  EXPECT_TRUE(changed);
  ASSERT_TRUE(EvaluateVarComparison(0, &changed, VC_CHANGED, -7, &result));
  EXPECT_TRUE(result);
  EXPECT_FALSE(changed);
  // The flag was consumed by the call before, so this test answers false regardless of its own
  // non-zero other.
  ASSERT_TRUE(EvaluateVarComparison(0, &changed, VC_CHANGED, 1, &result));
  EXPECT_FALSE(result);
}

// Unknown codes return false and leave both the result and the changed flag as they were.
TEST(SequenceOpsTest, UnknownComparisonFailsAndTouchesNothing) {
  for (const int32_t code : {7, -1, kMax}) {
    bool changed = true;
    bool result = true;
    EXPECT_FALSE(EvaluateVarComparison(1, &changed, code, 1, &result));
    EXPECT_TRUE(changed);
    EXPECT_TRUE(result);
  }
}

// Arguments are the condition, the label for true, the label for false and the current index. The
// chosen label's position is returned only if that label exists and is placed, otherwise index +
// 1. With index 3, an unplaced chosen label gives 4 even when the other label is placed at 7.
TEST(SequenceOpsTest, IfElseTargetFallsThroughForMissingOrUnplacedLabels) {
  CLINTransportSequenceLabel placed("placed");
  placed.PlaceAt(7);
  CLINTransportSequenceLabel unplaced("unplaced");
  EXPECT_EQ(SelectIfElseTarget(true, &placed, nullptr, 3), 7);
  EXPECT_EQ(SelectIfElseTarget(false, &placed, nullptr, 3), 4);
  EXPECT_EQ(SelectIfElseTarget(false, nullptr, &placed, 3), 7);
  EXPECT_EQ(SelectIfElseTarget(true, &unplaced, &placed, 3), 4);
  EXPECT_EQ(SelectIfElseTarget(false, &placed, &unplaced, 3), 4);
}

// ---- Bit transfers -----------------------------------------------------------------------------

struct ReadCase {
  // Byte offset, bit count and bit offset, in that order of initialisation.
  CLINFrameBitField field;
  // Number of valid bytes; the test buffer is cut to exactly this size.
  uint32_t fill;
  bool ok;
  uint32_t expected;
};

// Bits count from the least significant bit of byte byte_ofs, moved on by bit_ofs, little-endian
// across bytes. Example {2, 8, 4}: first bit 2*8+4 = 20, the high nibble 0xA of 0xAB then the low
// nibble 0xD of 0xCD, giving 0xDA. At most 32 bits come back and bits past the fill read as 0. A
// read fails only when its first byte is at or past the fill, even at zero width.
TEST(SequenceOpsTest, ReadFrameBitsTable) {
  const std::vector<uint8_t> frame = {0x55, 0x3C, 0xAB, 0xCD, 0xEF, 0x12, 0x34, 0x56};
  const ReadCase cases[] = {
      {{2, 8, 4}, 8, true, 0xDA},
      {{2, 8, 0}, 8, true, 0xAB},
      {{2, 16, 0}, 8, true, 0xCDAB},
      {{2, 32, 0}, 8, true, 0x12EFCDABu},
      {{2, 32, 4}, 8, true, 0x412EFCDAu},  // five bytes for a 32-bit field off the byte grid
      {{2, 40, 0}, 8, true, 0x12EFCDABu},  // wider than 32 bits: the low 32
      {{2, 0xFFFFFFFFu, 0}, 8, true, 0x12EFCDABu},
      {{2, 0, 0}, 8, true, 0},
      {{0, 1, 0}, 8, true, 1},
      {{2, 3, 13}, 8, true, 6},
      {{7, 16, 0}, 8, true, 0x56},   // bits beyond the fill read as 0
      {{6, 8, 12}, 8, true, 0x5},
      {{2, 16, 0}, 3, true, 0xAB},   // the fill, not the buffer, bounds the read
      {{2, 32, 0}, 5, true, 0x00EFCDABu},
      {{8, 8, 0}, 8, false, 0},
      {{2, 8, 48}, 8, false, 0},
      {{3, 0, 0}, 3, false, 0},
      {{0, 8, 0}, 0, false, 0},
      {{0xFFFFFFFFu, 8, 16}, 8, false, 0},  // offset + bit_ofs / 8 must not wrap to byte 1
      {{0, 8, 0xFFFFFFFFu}, 8, false, 0},
  };
  for (const ReadCase& c : cases) {
    // Exactly `fill` bytes allocated, so an over-read shows under AddressSanitizer.
    std::vector<uint8_t> bytes(frame.begin(), frame.begin() + c.fill);
    uint32_t value = 0xDEADBEEF;
    // An empty buffer is passed as a null pointer, so the zero-fill case runs with no storage at
    // all.
    const bool ok = ReadFrameBits(bytes.empty() ? nullptr : bytes.data(), c.fill, c.field, &value);
    EXPECT_EQ(ok, c.ok) << c.field.byte_ofs << "/" << c.field.bit_cnt << "/" << c.field.bit_ofs;
    EXPECT_EQ(value, c.ok ? c.expected : 0xDEADBEEF) << c.field.byte_ofs << "/" << c.field.bit_cnt << "/"
                                                      << c.field.bit_ofs;
  }
}

// before and after hold the whole buffer, whose length is taken from before; clear selects whether
// the other bits of the touched bytes are zeroed.
struct WriteCase {
  std::vector<uint8_t> before;
  CLINFrameBitField field;
  uint32_t value;
  bool clear;
  bool ok;
  std::vector<uint8_t> after;
};

// Uses the read layout. Without clear only the field's bits change: {0, 2, 4} with value 1 on 0xFF
// sets bit 4, clears bit 5 and gives 0xDF; with clear every other bit of the touched bytes is
// zeroed, giving 0x10. Only the low min(bit_cnt, 32) value bits are stored, a field running past
// the buffer is cut at its end and still succeeds, and failures leave the buffer unchanged.
TEST(SequenceOpsTest, WriteFrameBitsTable) {
  const WriteCase cases[] = {
      {{0xFF}, {0, 2, 4}, 1, false, true, {0xDF}},
      {{0xFF}, {0, 2, 4}, 1, true, true, {0x10}},
      {{0, 0, 0, 0}, {1, 16, 4}, 0xABCD, false, true, {0x00, 0xD0, 0xBC, 0x0A}},
      {{0xFF, 0xFF, 0xFF, 0xFF}, {1, 16, 4}, 0xABCD, false, true, {0xFF, 0xDF, 0xBC, 0xFA}},
      {{0xFF, 0xFF, 0xFF, 0xFF}, {1, 16, 4}, 0xABCD, true, true, {0xFF, 0xD0, 0xBC, 0x0A}},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {1, 32, 0}, 0x12345678, false, true,
       {0xFF, 0x78, 0x56, 0x34, 0x12, 0xFF}},
      {{0, 0, 0, 0, 0, 0}, {0, 32, 4}, 0xFFFFFFFF, false, true, {0xF0, 0xFF, 0xFF, 0xFF, 0x0F, 0x00}},
      {{0, 0}, {0, 4, 0}, 0xFF, false, true, {0x0F, 0x00}},  // value bits above the field dropped
      {{0xFF, 0xFF, 0xFF}, {2, 16, 0}, 0, false, true, {0xFF, 0xFF, 0x00}},  // cut at the end
      {{0xFF, 0xFF, 0xFF}, {0, 8, 20}, 0xA, false, true, {0xFF, 0xFF, 0xAF}},
      // A field wider than 32 bits: the bytes beyond bit 32 keep their bits, or are cleared.
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0, 40, 0}, 0x11223344, false, true,
       {0x44, 0x33, 0x22, 0x11, 0xFF, 0xFF}},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0, 40, 0}, 0x11223344, true, true,
       {0x44, 0x33, 0x22, 0x11, 0x00, 0xFF}},
      {{0xFF, 0xFF, 0xFF}, {1, 0xFFFFFFFFu, 0}, 0, true, true, {0xFF, 0x00, 0x00}},
      {{0xA5}, {0, 0, 3}, 0xFFFFFFFF, false, true, {0xA5}},
      {{0xA5, 0xA5, 0xA5}, {3, 8, 0}, 0, false, false, {0xA5, 0xA5, 0xA5}},
      {{0xA5, 0xA5, 0xA5}, {0, 8, 24}, 0, true, false, {0xA5, 0xA5, 0xA5}},
      {{0xA5, 0xA5, 0xA5}, {0xFFFFFFFFu, 8, 16}, 0, true, false, {0xA5, 0xA5, 0xA5}},
      {{}, {0, 8, 0}, 0, true, false, {}},
  };
  for (const WriteCase& c : cases) {
    std::vector<uint8_t> bytes = c.before;
    const uint32_t length = static_cast<uint32_t>(bytes.size());
    EXPECT_EQ(WriteFrameBits(bytes.empty() ? nullptr : bytes.data(), length, c.field, c.value, c.clear), c.ok)
        << c.field.byte_ofs << "/" << c.field.bit_cnt << "/" << c.field.bit_ofs;
    EXPECT_EQ(bytes, c.after) << c.field.byte_ofs << "/" << c.field.bit_cnt << "/" << c.field.bit_ofs;
  }
}

// The checksum goes into the last byte. Classic sums the data bytes after sync and identifier,
// 0x01 + 0x02 = 0x03, inverted to 0xFC; extended adds the 0x3C identifier too, 0x3F inverted to
// 0xC0. LIN_CRC_NONE leaves the byte alone, and success leaves message untouched.
TEST(SequenceOpsTest, RegenerateChecksumAfterAWrite) {
  std::vector<uint8_t> frame = {0x55, 0x3C, 0x01, 0x02, 0x00};
  TransportSequenceState state = TSS_ACTIVE;
  const char* message = nullptr;
  ASSERT_TRUE(RegenerateFrameChecksum(frame.data(), 5, LIN_CRC_CLASSIC, &state, &message));
  EXPECT_EQ(frame[4], 0xFC);
  ASSERT_TRUE(RegenerateFrameChecksum(frame.data(), 5, LIN_CRC_EXT, &state, &message));
  EXPECT_EQ(frame[4], 0xC0);
  frame[4] = 0x77;
  ASSERT_TRUE(RegenerateFrameChecksum(frame.data(), 5, LIN_CRC_NONE, &state, &message));
  EXPECT_EQ(frame[4], 0x77);
  EXPECT_EQ(message, nullptr);

  // Classic fails at 3 bytes and extended at 2, with TSS_DATAFAILED and a message naming the type;
  // an unknown type code gives TSS_TRANSFAILED. None of these failures writes into the buffer.
  std::vector<uint8_t> shorter = {0x55, 0x3C, 0x00};
  EXPECT_FALSE(RegenerateFrameChecksum(shorter.data(), 3, LIN_CRC_CLASSIC, &state, &message));
  EXPECT_EQ(state, TSS_DATAFAILED);
  EXPECT_STREQ(message, "Unsufficient data space for CRC generation (classic LIN).");
  EXPECT_FALSE(RegenerateFrameChecksum(shorter.data(), 2, LIN_CRC_EXT, &state, &message));
  EXPECT_STREQ(message, "Unsufficient data space for CRC generation (extended LIN).");
  EXPECT_FALSE(RegenerateFrameChecksum(shorter.data(), 3, 3, &state, &message));
  EXPECT_EQ(state, TSS_TRANSFAILED);
  EXPECT_STREQ(message, "Unknown generator CRC type.");
  EXPECT_EQ(shorter, (std::vector<uint8_t>{0x55, 0x3C, 0x00}));
}

// ---- Randomised comparison with a reference in 64-bit arithmetic -------------------------------

int32_t Low32(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value))); }

// Computes each operator in 64-bit arithmetic and keeps the low 32 bits, so wrapping cases come
// out without 32-bit signed overflow; case numbers are the raw operator codes.
bool ReferenceOperation(int32_t left, int32_t op, int32_t right, int32_t* out) {
  const int64_t l = left;
  const int64_t r = right;
  // A count of 32 or more turns every shift into 0; negative counts never count as too far.
  const bool too_far = right >= 32;
  // A negative count keeps its low 5 bits (-1 gives 31, -31 gives 1); a non-negative one is capped
  // at 63 so the 64-bit shifts and the SIGNEX test stay defined.
  const int count = right < 0 ? static_cast<int>(r & 31) : static_cast<int>(std::min<int64_t>(r, 63));
  switch (op) {
    case 0: *out = left; return true;
    case 1: *out = Low32(l + r); return true;
    case 2: *out = Low32(l - r); return true;
    case 3: *out = Low32(l * r); return true;
    // In 64 bits kMin / -1 is 2^31, whose low 32 bits are kMin again, so no trap occurs.
    case 4:
      if (r == 0) return false;
      *out = Low32(l / r);
      return true;
    case 5:
      if (r == 0) return false;
      *out = Low32(l % r);
      return true;
    case 6: *out = Low32(l & r); return true;
    case 7: *out = Low32(l | r); return true;
    case 8: *out = Low32(l ^ r); return true;
    case 9: *out = Low32(~l); return true;
    case 10: *out = too_far ? 0 : Low32(static_cast<int64_t>(static_cast<uint64_t>(l) << count)); return true;
    case 11:
      *out = too_far ? 0 : Low32(static_cast<int64_t>((static_cast<uint64_t>(l) << count) | (l & 0x08000000)));
      return true;
    // Masking to the unsigned 32-bit pattern first makes zeros move in from the top.
    case 12: *out = too_far ? 0 : Low32((l & 0xFFFFFFFFLL) >> count); return true;
    // left is sign-extended into 64 bits, so copies of the sign move in.
    case 13: *out = too_far ? 0 : Low32(l >> count); return true;
    // Bit count is the sign of the count bits below it: with count 7, 0x80 has field 0 and sign
    // set, giving 0 - 128 = -128. Counts above 30, including capped large ones, return left
    // unchanged, and count 0 gives -1 or 0 from bit 0 alone.
    case 14: {
      if (count > 30) {
        *out = left;
        return true;
      }
      const int64_t b = int64_t{1} << count;
      const int64_t field = l & (b - 1);
      *out = Low32(((l >> count) & 1) ? field - b : field);
      return true;
    }
    // Codes outside 0 to 14 fail, matching the unknown-operator rows of the table.
    default: return false;
  }
}

// One third of picks come from edge values (range ends, shift counts around 31, 32 and -32, 0x80
// and bit 27), one third from -40 to 39, one third from the full 32-bit range.
int32_t PickOperand(std::mt19937& random) {
  static const int32_t kEdges[] = {0,  1,   -1,  2,  -2, kMin, kMax, kMin + 1, kMax - 1, 7,        8,
                                   30, 31, 32, 33, 63, 64, -31,  -32,  -33,      0x80,     0x08000000};
  const uint32_t pick = random();
  // pick % 3 chooses the class and pick / 3 indexes the edge list, so one draw serves both.
  if (pick % 3 == 0) return kEdges[(pick / 3) % (sizeof(kEdges) / sizeof(kEdges[0]))];
  if (pick % 3 == 1) return static_cast<int32_t>(random() % 80) - 40;
  return static_cast<int32_t>(random());
}

TEST(SequenceOpsTest, RandomOperationsMatchWideReference) {
  // The fixed seed makes each failing input reproducible from the printed operands.
  std::mt19937 random(20261214);
  for (int i = 0; i < 400000; ++i) {
    // Codes -2 to 16 reach past both ends of the operators, so unknown codes must fail in both
    // implementations.
    const int32_t op = static_cast<int32_t>(random() % 19) - 2;
    const int32_t left = PickOperand(random);
    const int32_t right = PickOperand(random);
    int32_t expected = 0;
    int32_t result = 0;
    const bool expected_ok = ReferenceOperation(left, op, right, &expected);
    ASSERT_EQ(ExecuteVarOperation(left, op, right, &result), expected_ok) << left << " op " << op << " " << right;
    if (expected_ok) {
      ASSERT_EQ(result, expected) << left << " op " << op << " " << right;
    }

    // Codes -1 to 7, of which only 0 to 6 must be accepted.
    const int32_t compare = static_cast<int32_t>(random() % 9) - 1;
    bool changed = (random() & 1) != 0;
    const bool was_changed = changed;
    bool answer = false;
    const bool compare_ok = EvaluateVarComparison(left, &changed, compare, right, &answer);
    ASSERT_EQ(compare_ok, compare >= 0 && compare <= 6);
    // Widened so the expected orderings are plainly signed comparisons.
    const int64_t l = left;
    const int64_t r = right;
    switch (compare) {
      case 0: ASSERT_EQ(answer, l < r); break;
      case 1: ASSERT_EQ(answer, l <= r); break;
      case 2: ASSERT_EQ(answer, l == r); break;
      case 3: ASSERT_EQ(answer, l >= r); break;
      case 4: ASSERT_EQ(answer, l > r); break;
      case 5: ASSERT_EQ(answer, l != r); break;
      // The answer is the flag as it was; the flag survives only if it was set and right is 0,
      // since any non-zero right clears it.
      case 6:
        ASSERT_EQ(answer, was_changed);
        ASSERT_EQ(changed, was_changed && right == 0);
        break;
      default: break;
    }
  }
}

// Bit by bit, as a reference for the byte-wise transfers.
bool ReferenceBit(const std::vector<uint8_t>& bytes, uint64_t bit) {
  // Bits past the buffer read as 0, matching the zero-fill rule of ReadFrameBits.
  return bit / 8 < bytes.size() && ((bytes[bit / 8] >> (bit % 8)) & 1) != 0;
}

// Offsets and widths sometimes fall far outside the buffer, including full 32-bit random widths
// and bit offsets, to check the bounds and that the position arithmetic does not wrap.
TEST(SequenceOpsTest, RandomBitTransfersMatchBitwiseReference) {
  std::mt19937 random(7);
  for (int i = 0; i < 100000; ++i) {
    const uint32_t length = random() % 12;
    std::vector<uint8_t> bytes(length);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
    CLINFrameBitField field;
    field.byte_ofs = random() % 14;
    field.bit_cnt = (random() % 8 == 0) ? random() : random() % 42;
    field.bit_ofs = (random() % 16 == 0) ? random() : random() % 40;
    const uint32_t value = random();
    const bool clear = (random() & 1) != 0;
    // Computed in 64 bits, so a huge byte_ofs plus bit_ofs cannot wrap; both calls must succeed
    // exactly when this bit's byte lies inside the buffer.
    const uint64_t first_bit = (uint64_t{field.byte_ofs} + field.bit_ofs / 8) * 8 + field.bit_ofs % 8;
    const bool inside = first_bit / 8 < length;
    // Only the low 32 bits of a wider field carry value bits.
    const uint64_t width = std::min<uint32_t>(field.bit_cnt, 32);

    uint32_t read = 0;
    ASSERT_EQ(ReadFrameBits(bytes.empty() ? nullptr : bytes.data(), length, field, &read), inside);
    if (inside) {
      uint32_t expected = 0;
      for (uint64_t k = 0; k < width; ++k) {
        if (ReferenceBit(bytes, first_bit + k)) expected |= 1u << k;
      }
      ASSERT_EQ(read, expected);
    }

    std::vector<uint8_t> written = bytes;
    ASSERT_EQ(WriteFrameBits(written.empty() ? nullptr : written.data(), length, field, value, clear), inside);
    if (!inside) {
      ASSERT_EQ(written, bytes);
      continue;
    }
    const uint64_t field_end = first_bit + field.bit_cnt;
    // Rounded up to a byte boundary after the full bit_cnt, e.g. a field ending at bit 13 clears
    // through bit 15.
    const uint64_t touched_end = (field_end + 7) / 8 * 8;
    // Every buffer bit is checked: value bits inside the width, zeros in the cleared range when
    // clear is set, and the old bit everywhere else.
    for (uint64_t bit = 0; bit < uint64_t{length} * 8; ++bit) {
      bool expected = ReferenceBit(bytes, bit);
      if (bit >= first_bit && bit < first_bit + width) {
        expected = ((value >> (bit - first_bit)) & 1) != 0;
      } else if (clear && bit >= first_bit / 8 * 8 && bit < touched_end) {
        expected = false;
      }
      ASSERT_EQ(ReferenceBit(written, bit), expected) << "bit " << bit << " of " << length << " bytes";
    }
  }
}

// ---- Step semantics on a sequence --------------------------------------------------------------

// Working copies as a transport attaches them at the start of a run.
class FakeWorkingCopies : public CLINSequenceWorkingCopies {
 public:
  // Working state of one variable; changed starts false on first attach.
  struct Var {
    int32_t value = 0;
    bool changed = false;
  };
  // Working state of one DATA step: a copy of tx, a zeroed rx of the step's rx length, how many rx
  // bytes count as received, and the flag a data write sets.
  struct Data {
    std::vector<uint8_t> tx;
    std::vector<uint8_t> rx;
    uint32_t fill = 0;
    bool pending = false;
  };

  // Must run after all steps are added: a DATA step added later has no entry, and the executor
  // then fails the way the tests that clear the map expect, with TSS_TRANSFAILED. Steps of other
  // kinds are skipped by the dynamic_cast.
  void Attach(CLINTransportSequence& sequence) {
    {
      COSALock lock(sequence.GetLock());
      // operator[] overwrites only value, so changed keeps whatever state it had.
      for (const auto& [id, variable] : sequence.GetVariables()) vars[variable.get()].value = variable->GetValue();
    }
    for (int32_t i = 0; i < sequence.GetStepCount(); ++i) {
      auto* step = dynamic_cast<CLINTransportSequenceStep_Data*>(sequence.GetStep(i));
      if (step == nullptr) continue;
      Data& copy = data[step];
      const uint8_t* tx = step->GetTxBuffer();
      if (tx != nullptr) copy.tx.assign(tx, tx + step->GetTxLength());
      copy.rx.assign(step->GetRxLength(), 0);
    }
  }

  // Hands out pointers into map nodes, valid while the entry exists; a variable never attached
  // returns false, which the executor reports as TSS_VARFAILED.
  bool GetVarWorkingState(CLINTransportSequenceVar* variable, int32_t** value, bool** changed) override {
    const auto it = vars.find(variable);
    if (it == vars.end()) return false;
    *value = &it->second.value;
    *changed = &it->second.changed;
    return true;
  }
  bool GetDataStepWorkingCopy(CLINTransportSequenceStep_Data* step, CLINDataStepWorkingCopy* copy) override {
    const auto it = data.find(step);
    if (it == data.end()) return false;
    Data& d = it->second;
    // Empty vectors are reported as null pointers with length 0.
    copy->tx = d.tx.empty() ? nullptr : d.tx.data();
    copy->tx_len = static_cast<uint32_t>(d.tx.size());
    copy->rx = d.rx.empty() ? nullptr : d.rx.data();
    copy->rx_len = static_cast<uint32_t>(d.rx.size());
    copy->rx_fill = d.fill;
    // Points into the entry, so a write's pending mark is visible to the test.
    copy->results_pending = &d.pending;
    return true;
  }

  // Keyed by pointer; tests erase or clear entries to model missing runtime state.
  std::map<CLINTransportSequenceVar*, Var> vars;
  std::map<CLINTransportSequenceStep_Data*, Data> data;
};

// Tag of the fixture's sequence; a variable change must carry it to apply.
constexpr uint32_t kTag = 0x42;
constexpr uint32_t kHost = 2;    // flags 0: read-only for the steps
constexpr uint32_t kOwn = 3;     // written by the sequence
constexpr uint32_t kOther = 4;   // written by the sequence
// An id no variable is created with.
constexpr uint32_t kMissing = 99;

class SequenceOpsRunTest : public ::testing::Test {
 protected:
  // The second argument is the starting value the tests read back (10, 20, 30); flags 1 let steps
  // write a variable, flags 0 leave it to variable changes.
  SequenceOpsRunTest() {
    seq_.CreateVariable(kHost, 10, 0, "host");
    seq_.CreateVariable(kOwn, 20, 1, "own");
    seq_.CreateVariable(kOther, 30, 1, "other");
  }

  // Attaches the working copies once the steps are built.
  CLINStepOutcome Run(int32_t index) {
    // Tests that edit working copies before the first step attach themselves and set attached_, so
    // this branch is skipped for them.
    if (!attached_) {
      copies_.Attach(seq_);
      attached_ = true;
    }
    return ops_.ExecuteStep(seq_.GetStep(index), index);
  }
  // at() throws for an unattached variable instead of inserting a fresh entry.
  FakeWorkingCopies::Var& Working(uint32_t id) { return copies_.vars.at(seq_.GetVariable(id)); }
  FakeWorkingCopies::Data& Copy(int32_t index) {
    // The index must name a DATA step; otherwise the cast yields nullptr and at() throws.
    return copies_.data.at(dynamic_cast<CLINTransportSequenceStep_Data*>(seq_.GetStep(index)));
  }
  // A failing step ends the run, names the failing state and the index it blames, and carries no
  // report text.
  static void ExpectFailure(const CLINStepOutcome& outcome, TransportSequenceState state, int32_t step) {
    EXPECT_FALSE(outcome.go_on);
    EXPECT_EQ(outcome.state, state);
    EXPECT_EQ(outcome.state_step, step);
    EXPECT_EQ(outcome.report, nullptr);
  }
  static void ExpectNext(const CLINStepOutcome& outcome, int32_t next) {
    EXPECT_TRUE(outcome.go_on);
    EXPECT_EQ(outcome.next_index, next);
    EXPECT_EQ(outcome.report, nullptr);
  }

  // seq_ and copies_ are declared before ops_, so both exist when ops_ is built from their
  // addresses.
  CLINTransportSequence seq_{kTag, false};
  FakeWorkingCopies copies_;
  CLINSequenceOps ops_{&seq_, &copies_};
  bool attached_ = false;
};

// Host 10 * 3 = 30 lands in own's working copy and sets its changed flag, while the sequence
// variable keeps its starting 20.
TEST_F(SequenceOpsRunTest, OperationWritesOnlyTheWorkingValue) {
  seq_.AddOpVarConst(kOwn, kHost, VOP_MUL, 3);
  ExpectNext(Run(0), 1);
  EXPECT_EQ(Working(kOwn).value, 30);
  EXPECT_TRUE(Working(kOwn).changed);
  EXPECT_EQ(seq_.GetVariable(kOwn)->GetValue(), 20);
}

// 20 + 0 equals the old value, so the flag stays clear: it tracks an actual change, not a write.
TEST_F(SequenceOpsRunTest, SameValueDoesNotSetTheChangedFlag) {
  seq_.AddOpVarConst(kOwn, kOwn, VOP_ADD, 0);
  ExpectNext(Run(0), 1);
  EXPECT_FALSE(Working(kOwn).changed);
}

TEST_F(SequenceOpsRunTest, DivisionByConstantZeroEndsOpFailed) {
  // Step 0 is a stop, so the divisions sit at 1 and 2 and each failure names its own index.
  seq_.AddStop()->AddOpVarConst(kOwn, kOwn, VOP_DIV, 0)->AddOpVarConst(kOwn, kOwn, VOP_MOD, 0);
  ExpectFailure(Run(1), TSS_OPFAILED, 1);
  ExpectFailure(Run(2), TSS_OPFAILED, 2);
  EXPECT_EQ(Working(kOwn).value, 20);
}

// Operator 15 gives TSS_OPFAILED only when the operand exists; with a missing operand the variable
// error wins, so operands are looked up before the operator is checked.
TEST_F(SequenceOpsRunTest, UnknownOperatorEndsOpFailedAfterTheOperandIsRead) {
  seq_.AddOpVarConst(kOwn, kOwn, static_cast<VarOperatorType>(15), 1)
      ->AddOpVarConst(kOwn, kMissing, static_cast<VarOperatorType>(15), 1);
  ExpectFailure(Run(0), TSS_OPFAILED, 0);
  ExpectFailure(Run(1), TSS_VARFAILED, 1);
}

// Writing into a host variable fails like writing into a missing one, and the host's working value
// stays 10.
TEST_F(SequenceOpsRunTest, ResultIntoHostOrMissingVariableEndsVarFailed) {
  seq_.AddOpVarConst(kHost, kOwn, VOP_ADD, 1)->AddOpVarVar(kMissing, kOwn, VOP_ADD, kOther);
  ExpectFailure(Run(0), TSS_VARFAILED, 0);
  EXPECT_EQ(Working(kHost).value, 10);
  ExpectFailure(Run(1), TSS_VARFAILED, 1);
}

TEST_F(SequenceOpsRunTest, VariableWithoutRuntimeInformationCannotBeRead) {
  seq_.AddOpVarConst(kOwn, kOther, VOP_ASSIGN, 0);
  copies_.Attach(seq_);
  attached_ = true;
  // The variable still exists in the sequence but has no working state.
  copies_.vars.erase(seq_.GetVariable(kOther));
  ExpectFailure(Run(0), TSS_VARFAILED, 0);
}

// The constant is the left operand: 100 - host 10 = 90. ASSIGN and NOT ignore the right side, so a
// missing variable there is tolerated; ADD needs it and fails.
TEST_F(SequenceOpsRunTest, ConstVarToleratesAMissingOperandOnlyForOneOperandOperators) {
  seq_.AddOpConstVar(kOwn, 7, VOP_ASSIGN, kMissing)
      ->AddOpConstVar(kOther, 7, VOP_NOT, kMissing)
      ->AddOpConstVar(kOwn, 7, VOP_ADD, kMissing)
      ->AddOpConstVar(kOwn, 100, VOP_SUB, kHost);
  ExpectNext(Run(0), 1);
  EXPECT_EQ(Working(kOwn).value, 7);
  ExpectNext(Run(1), 2);
  EXPECT_EQ(Working(kOther).value, ~7);
  ExpectFailure(Run(2), TSS_VARFAILED, 2);
  ExpectNext(Run(3), 4);
  EXPECT_EQ(Working(kOwn).value, 90);
}

// Working values are set after attach: kMin / -1 wraps to kMin, then kMin % -1 gives 0, neither
// trapping.
TEST_F(SequenceOpsRunTest, VarVarOverflowingQuotientDoesNotTrap) {
  seq_.AddOpVarVar(kOwn, kOwn, VOP_DIV, kOther)->AddOpVarVar(kOther, kOwn, VOP_MOD, kOther);
  copies_.Attach(seq_);
  attached_ = true;
  Working(kOwn).value = kMin;
  Working(kOther).value = -1;
  ExpectNext(Run(0), 1);
  EXPECT_EQ(Working(kOwn).value, kMin);
  ExpectNext(Run(1), 2);
  EXPECT_EQ(Working(kOther).value, 0);
}

// Labels land at 5 (yes) and 6 (no), host is 10. Step 2's else label is never placed, so it falls
// through to 3; step 4 is false with no else label and goes to 5, which is also index + 1.
TEST_F(SequenceOpsRunTest, IfElseBranchesToLabelsOrFallsThrough) {
  CLINTransportSequenceLabel* yes = seq_.CreateLabel("yes");
  CLINTransportSequenceLabel* no = seq_.CreateLabel("no");
  CLINTransportSequenceLabel* nowhere = seq_.CreateLabel("nowhere");
  seq_.AddIfElseVarConst(kHost, VC_EQUAL, 10, yes, no)
      ->AddIfElseVarConst(kHost, VC_GREATER, 10, yes, no)
      ->AddIfElseVarConst(kHost, VC_GREATER, 10, yes, nowhere)
      ->AddIfElseVarVar(kHost, VC_LESS, kOwn, yes, no)
      ->AddIfElseVarVar(kOther, VC_LESS, kOwn, yes, nullptr);
  seq_.PlaceLabel(yes)->AddStop()->PlaceLabel(no)->AddStop();
  ExpectNext(Run(0), 5);
  ExpectNext(Run(1), 6);
  ExpectNext(Run(2), 3);
  ExpectNext(Run(3), 5);
  ExpectNext(Run(4), 5);
}

// A missing variable is reported before an unknown comparison code (step 1); an unknown code on
// existing variables gives TSS_OPFAILED, and in var-var form either side missing gives
// TSS_VARFAILED.
TEST_F(SequenceOpsRunTest, IfElseFailures) {
  seq_.AddIfElseVarConst(kMissing, VC_EQUAL, 0, nullptr, nullptr)
      ->AddIfElseVarConst(kMissing, static_cast<VarCompareType>(7), 0, nullptr, nullptr)
      ->AddIfElseVarConst(kHost, static_cast<VarCompareType>(7), 0, nullptr, nullptr)
      ->AddIfElseVarVar(kHost, VC_EQUAL, kMissing, nullptr, nullptr)
      ->AddIfElseVarVar(kMissing, VC_EQUAL, kHost, nullptr, nullptr)
      ->AddIfElseVarVar(kHost, static_cast<VarCompareType>(-1), kOwn, nullptr, nullptr);
  ExpectFailure(Run(0), TSS_VARFAILED, 0);
  ExpectFailure(Run(1), TSS_VARFAILED, 1);
  ExpectFailure(Run(2), TSS_OPFAILED, 2);
  ExpectFailure(Run(3), TSS_VARFAILED, 3);
  ExpectFailure(Run(4), TSS_VARFAILED, 4);
  ExpectFailure(Run(5), TSS_OPFAILED, 5);
}

// Steps run out of order to set and test the flag: argument 1 consumes the change, so the repeat
// falls through to 2, while argument 0 only reads it and jumps to 3 both times.
TEST_F(SequenceOpsRunTest, ChangedWithOneIsTrueOnceWithZeroStaysTrue) {
  CLINTransportSequenceLabel* yes = seq_.CreateLabel("yes");
  seq_.AddOpVarConst(kOwn, kOwn, VOP_ADD, 1)
      ->AddIfElseVarConst(kOwn, VC_CHANGED, 1, yes, nullptr)
      ->AddIfElseVarConst(kOwn, VC_CHANGED, 0, yes, nullptr);
  seq_.PlaceLabel(yes)->AddStop();
  ExpectNext(Run(0), 1);
  ExpectNext(Run(1), 3);  // consumes the change
  ExpectNext(Run(1), 2);
  ExpectNext(Run(0), 1);
  ExpectNext(Run(2), 3);  // only looks
  ExpectNext(Run(2), 3);
  EXPECT_TRUE(Working(kOwn).changed);
}

// With no label a read takes the rx working copy of the step right before it; these are the
// table's bytes for {2, 8, 4}, giving 0xDA.
TEST_F(SequenceOpsRunTest, DataReadFromThePreviousStep) {
  seq_.AddLINHeader(0x3C, 8, LIN_CRC_EXT)->AddDataRead(kOwn, nullptr, 2, 8, 4);
  copies_.Attach(seq_);
  attached_ = true;
  const uint8_t received[] = {0x55, 0x3C, 0xAB, 0xCD};
  std::copy(std::begin(received), std::end(received), Copy(0).rx.begin());
  Copy(0).fill = 4;
  ExpectNext(Run(1), 2);
  EXPECT_EQ(Working(kOwn).value, 0xDA);
  EXPECT_TRUE(Working(kOwn).changed);
}

// A label names the source frame even with a delay in between; bytes 00 00 00 80 form 0x80000000,
// stored as kMin with the bit pattern kept.
TEST_F(SequenceOpsRunTest, DataReadOfThirtyTwoBitsKeepsTheBitPattern) {
  CLINTransportSequenceLabel* frame = seq_.CreateLabel("frame");
  seq_.PlaceLabel(frame)->AddLINHeader(0x3C, 8, LIN_CRC_EXT)->AddDelay(0)->AddDataRead(kOwn, frame, 2, 32, 0);
  copies_.Attach(seq_);
  attached_ = true;
  const uint8_t received[] = {0x55, 0x3C, 0x00, 0x00, 0x00, 0x80};
  std::copy(std::begin(received), std::end(received), Copy(0).rx.begin());
  Copy(0).fill = 6;
  ExpectNext(Run(2), 3);
  EXPECT_EQ(Working(kOwn).value, kMin);
}

TEST_F(SequenceOpsRunTest, DataReadFailures) {
  CLINTransportSequenceLabel* unplaced = seq_.CreateLabel("unplaced");
  CLINTransportSequenceLabel* delay = seq_.CreateLabel("delay");
  CLINTransportSequenceLabel* header = seq_.CreateLabel("header");
  seq_.AddDataRead(kOwn, nullptr, 2, 8, 0);  // first step: nothing before it
  seq_.PlaceLabel(delay)->AddDelay(0);
  seq_.AddDataRead(kOwn, nullptr, 2, 8, 0)    // 2: previous step is not a DATA step
      ->AddDataRead(kOwn, unplaced, 2, 8, 0);  // 3
  seq_.PlaceLabel(header)->AddLINHeader(0x10, 2, LIN_CRC_EXT);  // 4
  seq_.AddDataRead(kOwn, nullptr, 2, 8, 16)   // 5: byte 4 beyond a fill of 4
      ->AddDataRead(kHost, header, 2, 8, 8)   // 6: host variable
      ->AddDataRead(kOwn, delay, 2, 8, 0);    // 7: label on a DELAY
  copies_.Attach(seq_);
  attached_ = true;
  // Header step 4 gets 4 received bytes, so step 5's byte 2 + 16 / 8 = 4 lies just past the fill.
  Copy(4).fill = 4;
  ExpectFailure(Run(0), TSS_DATAFAILED, 0);
  ExpectFailure(Run(2), TSS_DATAFAILED, 2);
  ExpectFailure(Run(3), TSS_DATAFAILED, 3);
  ExpectFailure(Run(5), TSS_DATAFAILED, 5);
  ExpectFailure(Run(6), TSS_VARFAILED, 6);
  ExpectFailure(Run(7), TSS_DATAFAILED, 7);
  // With no working copies at all the failure is TSS_TRANSFAILED, not a data error.
  copies_.data.clear();
  ExpectFailure(Run(5), TSS_TRANSFAILED, 5);
}

TEST_F(SequenceOpsRunTest, DataReadNeverReadsPastTheWorkingBuffer) {
  seq_.AddLINHeader(0x10, 1, LIN_CRC_EXT)->AddDataRead(kOwn, nullptr, 3, 32, 0);
  copies_.Attach(seq_);
  attached_ = true;
  // Sync, identifier and two data bytes; from byte 3 only 0x22 remains within the buffer.
  Copy(0).rx = {0x55, 0x50, 0x11, 0x22};
  Copy(0).fill = 200;  // a fill beyond the buffer is bounded by the buffer
  ExpectNext(Run(1), 2);
  EXPECT_EQ(Working(kOwn).value, 0x22);
}

// With no label a write targets the tx working copy of the next step. Own = 1 goes into 2 bits at
// bit 4 of byte 2, turning 0xFF into 0xDF; with clear the byte becomes 0x10. Each frame's checksum
// is regenerated with its own type.
TEST_F(SequenceOpsRunTest, DataWriteIntoTheNextFrameRegeneratesItsChecksum) {
  const uint8_t data[] = {0xFF, 0x00};
  seq_.AddDataWrite(nullptr, 2, kOwn, 2, 4, false)
      ->AddLINFrame(0x10, data, 2, LIN_CRC_CLASSIC)
      ->AddDataWrite(nullptr, 2, kOwn, 2, 4, true)
      ->AddLINFrame(0x11, data, 2, LIN_CRC_EXT);
  copies_.Attach(seq_);
  attached_ = true;
  Working(kOwn).value = 1;

  ExpectNext(Run(0), 1);
  // Sync 0x55, protected identifier, the data bytes as written and a zero checksum that
  // GenerateLINChecksum fills in.
  std::vector<uint8_t> expected = {0x55, GetProtectedIdentifier(0x10), 0xDF, 0x00, 0x00};
  ASSERT_TRUE(GenerateLINChecksum(expected.data(), 5, LIN_CRC_CLASSIC));
  EXPECT_EQ(Copy(1).tx, expected);
  EXPECT_TRUE(Copy(1).pending);
  EXPECT_EQ(dynamic_cast<CLINTransportSequenceStep_Data*>(seq_.GetStep(1))->GetTxBuffer()[2], 0xFF)
      << "the step's own buffer changes only at copy-back";

  ExpectNext(Run(2), 3);
  expected = {0x55, GetProtectedIdentifier(0x11), 0x10, 0x00, 0x00};
  ASSERT_TRUE(GenerateLINChecksum(expected.data(), 5, LIN_CRC_EXT));
  EXPECT_EQ(Copy(3).tx, expected);
}

// Host variables may be the source of a write. Value 10 over 16 bits from bit 4 of byte 0 gives
// 0xA0, 0x00 and a zero low nibble in byte 2; pending is set though no checksum is regenerated.
TEST_F(SequenceOpsRunTest, DataWriteWithoutChecksumStillMarksResultsPending) {
  CLINTransportSequenceLabel* frame = seq_.CreateLabel("frame");
  const uint8_t bytes[] = {0x00, 0x00, 0x00};
  seq_.PlaceLabel(frame)->AddData(bytes, 3, 3, 0, false, LIN_CRC_NONE, LIN_CRC_NONE)
      ->AddDataWrite(frame, 0, kHost, 16, 4, false);
  ExpectNext(Run(1), 2);
  EXPECT_EQ(Copy(0).tx, (std::vector<uint8_t>{0xA0, 0x00, 0x00}));
  EXPECT_TRUE(Copy(0).pending);
}

// Step 2 fails on its offset 5 (the frame has 5 bytes) before the missing variable is looked up;
// step 3 has a valid offset and so exposes the missing variable. None of the failures writes the
// frame or sets pending.
TEST_F(SequenceOpsRunTest, DataWriteFailuresInTheirOrder) {
  CLINTransportSequenceLabel* frame = seq_.CreateLabel("frame");
  CLINTransportSequenceLabel* unplaced = seq_.CreateLabel("unplaced");
  const uint8_t data[] = {0x01, 0x02};
  seq_.PlaceLabel(frame)->AddLINFrame(0x10, data, 2, LIN_CRC_CLASSIC);  // 0, tx length 5
  seq_.AddDataWrite(frame, 5, kOwn, 8, 0, false)          // 1: offset at the end
      ->AddDataWrite(frame, 5, kMissing, 8, 0, false)     // 2: offset checked before the variable
      ->AddDataWrite(frame, 2, kMissing, 8, 0, false)     // 3
      ->AddDataWrite(unplaced, 2, kOwn, 8, 0, false)      // 4
      ->AddDataWrite(nullptr, 2, kOwn, 8, 0, false)       // 5: next step is not a DATA step
      ->AddStop()                                         // 6
      ->AddDataWrite(frame, 0, kOwn, 8, 0xFFFFFFF8u, false)  // 7: bit offset far beyond
      ->AddDataWrite(nullptr, 2, kOwn, 8, 0, false);      // 8: last step, nothing after it
  copies_.Attach(seq_);
  attached_ = true;
  const std::vector<uint8_t> before = Copy(0).tx;
  ExpectFailure(Run(1), TSS_DATAFAILED, 1);
  ExpectFailure(Run(2), TSS_DATAFAILED, 2);
  ExpectFailure(Run(3), TSS_VARFAILED, 3);
  ExpectFailure(Run(4), TSS_DATAFAILED, 4);
  ExpectFailure(Run(5), TSS_DATAFAILED, 5);
  ExpectFailure(Run(7), TSS_DATAFAILED, 7);
  ExpectFailure(Run(8), TSS_DATAFAILED, 8);
  EXPECT_EQ(Copy(0).tx, before);
  EXPECT_FALSE(Copy(0).pending);
  copies_.data.clear();
  // Even the step with a bad offset now gives TSS_TRANSFAILED, so working copies are fetched
  // before either check.
  ExpectFailure(Run(2), TSS_TRANSFAILED, 2);
}

// The frame holds only 3 bytes, too few for a classic checksum; the outcome blames step 1, the
// frame, not the write at step 0, and carries the checksum helper's message as its report.
TEST_F(SequenceOpsRunTest, DataWriteReportsAChecksumThatCannotBeRegenerated) {
  CLINTransportSequenceLabel* frame = seq_.CreateLabel("frame");
  const uint8_t bytes[] = {0x55, 0x10, 0x00};
  seq_.AddDataWrite(frame, 2, kOwn, 8, 0, false);
  seq_.PlaceLabel(frame)->AddData(bytes, 3, 3, 16, true, LIN_CRC_CLASSIC, LIN_CRC_CLASSIC);
  const CLINStepOutcome outcome = Run(0);
  EXPECT_FALSE(outcome.go_on);
  EXPECT_EQ(outcome.state, TSS_DATAFAILED);
  EXPECT_EQ(outcome.state_step, 1);
  EXPECT_STREQ(outcome.report, "Unsufficient data space for CRC generation (classic LIN).");
}

// A delay step is not handled by ExecuteStep and gives TSS_FAULTY.
TEST_F(SequenceOpsRunTest, OtherStepTypesAreNotDispatchedHere) {
  seq_.AddDelay(0);
  ExpectFailure(Run(0), TSS_FAULTY, 0);
}

// ---- Variable changes at a SYNC_POINT ----------------------------------------------------------

TEST_F(SequenceOpsRunTest, VariableChangeSetsHostVariablesOnly) {
  // ApplyVarChange(change, time, step) stamps the request with its state, time and step. Each host
  // variable named gets its value, change time and step, plus its working value and changed flag;
  // own, written by steps, keeps 20 and change step -1.
  seq_.AddSyncPoint();
  copies_.Attach(seq_);
  attached_ = true;
  CLINTransportSequenceVarChange change(1, kTag, false);
  change.AddValue(kHost, -5)->AddValue(kOwn, 77);
  EXPECT_EQ(ops_.ApplyVarChange(&change, 1234, 0), VCS_APPLIED);
  EXPECT_EQ(change.GetState(), VCS_APPLIED);
  EXPECT_EQ(change.GetTime(), 1234u);
  EXPECT_EQ(change.GetStep(), 0);

  CLINTransportSequenceVar* host = seq_.GetVariable(kHost);
  EXPECT_EQ(host->GetValue(), -5);
  EXPECT_EQ(host->GetChangeTime(), 1234u);
  EXPECT_EQ(host->GetChangeStep(), 0);
  EXPECT_EQ(Working(kHost).value, -5);
  EXPECT_TRUE(Working(kHost).changed);

  CLINTransportSequenceVar* own = seq_.GetVariable(kOwn);
  EXPECT_EQ(own->GetValue(), 20);
  EXPECT_EQ(own->GetChangeStep(), -1);
  EXPECT_EQ(Working(kOwn).value, 20);
  EXPECT_FALSE(Working(kOwn).changed);
}

// Same value: change time and step are still recorded, but the working changed flag stays clear.
TEST_F(SequenceOpsRunTest, VariableChangeWithTheSameValueLeavesTheChangedFlag) {
  copies_.Attach(seq_);
  attached_ = true;
  CLINTransportSequenceVarChange change(1, kTag, false);
  change.AddValue(kHost, 10);
  EXPECT_EQ(ops_.ApplyVarChange(&change, 50, 3), VCS_APPLIED);
  EXPECT_FALSE(Working(kHost).changed);
  EXPECT_EQ(seq_.GetVariable(kHost)->GetChangeTime(), 50u);
  EXPECT_EQ(seq_.GetVariable(kHost)->GetChangeStep(), 3);
}

// Ids 99 and 0 match no variable; the host still gets 11, and the result reports that some id was
// unknown.
TEST_F(SequenceOpsRunTest, VariableChangeWithAnUnknownIdStillAppliesTheRest) {
  copies_.Attach(seq_);
  attached_ = true;
  CLINTransportSequenceVarChange change(1, kTag, false);
  change.AddValue(kMissing, 1)->AddValue(kHost, 11)->AddValue(0u, 1);
  EXPECT_EQ(ops_.ApplyVarChange(&change, 9, 4), VCS_APPLIED_UNKNOWN_VAR);
  EXPECT_EQ(change.GetState(), VCS_APPLIED_UNKNOWN_VAR);
  EXPECT_EQ(change.GetTime(), 9u);
  EXPECT_EQ(change.GetStep(), 4);
  EXPECT_EQ(Working(kHost).value, 11);
}

// Another tag: nothing applies, and the request keeps time 0 and step -1.
TEST_F(SequenceOpsRunTest, VariableChangeForAnotherTagIsNotApplied) {
  copies_.Attach(seq_);
  attached_ = true;
  CLINTransportSequenceVarChange change(1, kTag + 1, false);
  change.AddValue(kHost, 11);
  EXPECT_EQ(ops_.ApplyVarChange(&change, 9, 4), VCS_TAG_MISMATCH);
  EXPECT_EQ(change.GetState(), VCS_TAG_MISMATCH);
  EXPECT_EQ(change.GetTime(), 0u);
  EXPECT_EQ(change.GetStep(), -1);
  EXPECT_EQ(Working(kHost).value, 10);
  EXPECT_EQ(seq_.GetVariable(kHost)->GetValue(), 10);
}

// Step 1 runs after the change: the flag set by ApplyVarChange sends it to step 3, where own = 100
// - 1 = 99.
TEST_F(SequenceOpsRunTest, StepsAfterTheSyncPointSeeTheChangedHostVariable) {
  CLINTransportSequenceLabel* yes = seq_.CreateLabel("yes");
  seq_.AddSyncPoint()
      ->AddIfElseVarConst(kHost, VC_CHANGED, 1, yes, nullptr)
      ->AddOpVarConst(kOwn, kHost, VOP_ADD, 1);
  seq_.PlaceLabel(yes)->AddOpVarConst(kOwn, kHost, VOP_SUB, 1);
  copies_.Attach(seq_);
  attached_ = true;
  CLINTransportSequenceVarChange change(1, kTag, false);
  change.AddValue(kHost, 100);
  EXPECT_EQ(ops_.ApplyVarChange(&change, 10, 0), VCS_APPLIED);
  ExpectNext(Run(1), 3);
  ExpectNext(Run(3), 4);
  EXPECT_EQ(Working(kOwn).value, 99);
}

TEST_F(SequenceOpsRunTest, NoVariableChangeDoesNothing) {
  // A null request returns VCS_NEW.
  EXPECT_EQ(ops_.ApplyVarChange(nullptr, 9, 4), VCS_NEW);
}

// With no sequence, a change request counts as a tag mismatch and keeps step -1.
TEST(SequenceOpsNoSequenceTest, VariableChangeWithoutARunningSequenceIsATagMismatch) {
  FakeWorkingCopies copies;
  CLINSequenceOps ops(nullptr, &copies);
  CLINTransportSequenceVarChange change(1, kTag, false);
  EXPECT_EQ(ops.ApplyVarChange(&change, 9, 4), VCS_TAG_MISMATCH);
  EXPECT_EQ(change.GetStep(), -1);
}

}  // namespace
