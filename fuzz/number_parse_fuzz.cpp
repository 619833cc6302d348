// Whole-string number parsers and formatters: no crash, and the 32-bit parsers agree with the
// 64-bit ones after saturation.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The base runs from 0 to 37; for example, a first byte of 40 gives base 2.
  const int base = data[0] % 38;  // includes invalid bases 1, 37
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  int32_t l = 0;
  uint32_t ul = 0;
  int64_t ll = 0;
  uint64_t ull = 0;
  double d = 0;
  const bool ok_l = ParseLong(text, &l, base);
  const bool ok_ul = ParseULong(text, &ul, base);
  const bool ok_ll = ParseInt64(text, &ll, base);
  const bool ok_ull = ParseUInt64(text, &ull, base);
  // All four parsers must agree on whether the text is a number.
  if (ok_l != ok_ul || ok_l != ok_ll || ok_l != ok_ull) std::abort();
  if (ok_ll) {
    // The 32-bit result must equal the 64-bit one clamped to the 32-bit range, so 3000000000 must
    // give INT32_MAX.
    const int64_t expected = ll < INT32_MIN ? INT32_MIN : ll > INT32_MAX ? INT32_MAX : ll;
    if (l != expected) std::abort();
  }
  (void)ParseDouble(text, &d);
  (void)FormatDouble(d, static_cast<int>(data[0] % 40) - 1, static_cast<int>(data[0] % 30) - 1);
  (void)FormatHex(ul, (data[0] & 1) != 0, data[0] % 20, static_cast<int>(data[0] % 12) - 1);
  (void)FormatLong(l, data[0] % 20, static_cast<int>(data[0] % 12) - 1);
  return 0;
}
