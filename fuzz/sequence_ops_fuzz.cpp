// Sequence operations and bit transfers: no trap or undefined behaviour for any operands, fields or
// frame sizes; a successful write reads back as the bits of the value that fit into the frame, and
// leaves every byte before the field alone.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lin/transport/sequence_ops.h"

namespace {

uint32_t Take32(const uint8_t*& data, size_t& size) {
  uint32_t value = 0;
  for (int i = 0; i < 4 && size > 0; ++i, ++data, --size) value |= uint32_t{*data} << (8 * i);
  return value;
}

uint8_t Take8(const uint8_t*& data, size_t& size) {
  if (size == 0) return 0;
  --size;
  return *data++;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int32_t op = static_cast<int8_t>(Take8(data, size));
  const int32_t left = static_cast<int32_t>(Take32(data, size));
  const int32_t right = static_cast<int32_t>(Take32(data, size));
  int32_t result = 0;
  const bool ok = ExecuteVarOperation(left, op, right, &result);
  const bool defined = op >= VOP_ASSIGN && op <= VOP_SIGNEX && !((op == VOP_DIV || op == VOP_MOD) && right == 0);
  if (ok != defined) std::abort();

  bool changed = (op & 1) != 0;
  bool answer = false;
  if (EvaluateVarComparison(left, &changed, op, right, &answer) != (op >= VC_LESS && op <= VC_CHANGED)) std::abort();

  const bool clear = (Take8(data, size) & 1) != 0;
  CLINFrameBitField field;
  field.byte_ofs = Take8(data, size);
  field.bit_cnt = Take32(data, size);
  field.bit_ofs = Take32(data, size);
  const uint32_t value = static_cast<uint32_t>(left);
  // Exactly the remaining bytes, so any access past them is caught.
  std::vector<uint8_t> frame(data, data + size);
  const std::vector<uint8_t> before = frame;
  const uint32_t length = static_cast<uint32_t>(frame.size());
  uint8_t* bytes = frame.empty() ? nullptr : frame.data();

  const uint64_t first_byte = uint64_t{field.byte_ofs} + field.bit_ofs / 8;
  const bool inside = first_byte < length;
  uint32_t read = 0;
  if (ReadFrameBits(bytes, length, field, &read) != inside) std::abort();
  if (WriteFrameBits(bytes, length, field, value, clear) != inside) std::abort();
  if (!inside) {
    if (frame != before) std::abort();
    return 0;
  }
  if (std::memcmp(frame.data(), before.data(), first_byte) != 0) std::abort();
  const uint64_t available = (length - first_byte) * 8 - field.bit_ofs % 8;
  uint64_t width = field.bit_cnt < 32 ? field.bit_cnt : 32;
  if (width > available) width = available;
  const uint32_t mask = width == 0 ? 0 : static_cast<uint32_t>(UINT64_MAX >> (64 - width));
  if (!ReadFrameBits(bytes, length, field, &read) || read != (value & mask)) std::abort();

  TransportSequenceState state = TSS_ACTIVE;
  const char* message = nullptr;
  if (!RegenerateFrameChecksum(bytes, length, static_cast<int32_t>(field.byte_ofs % 4), &state, &message) &&
      message == nullptr) {
    std::abort();
  }
  return 0;
}
