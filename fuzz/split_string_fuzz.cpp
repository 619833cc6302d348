// Tokeniser, splitter and text normalisation on arbitrary text and flags.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  // The first three bytes are flags. For example, data[2] = 0xC5 gives max_count 1 and sets both
  // the last SplitString argument (bit 0x80) and the JoinStrings flag (bit 0x40).
  const unsigned quote = data[0] & 0x7;
  const unsigned norm = data[1] & 0x3F;
  const size_t max_count = data[2] % 4;
  const std::string text(reinterpret_cast<const char*>(data + 3), size - 3);
  std::vector<std::string> out;
  const bool ok = SplitString(text, std::vector<std::string>{",", ";;", ""}, max_count, out, quote, norm,
                              (data[2] & 0x80) != 0);
  // A failed split must leave out empty.
  if (!ok && !out.empty()) std::abort();
  // With a nonzero limit, at most limit + 1 pieces may come back, for example 3 for a limit of 2.
  if (max_count != 0 && out.size() > max_count + 1) std::abort();
  (void)JoinStrings(out, ",", data[0] >> 6, data[1] >> 6, (data[2] & 0x40) != 0);
  std::vector<uint32_t> numbers;
  if (!SplitToULongList(text, "-", numbers, 0, quote, norm, true) && !numbers.empty()) std::abort();
  std::string copy = text;
  (void)NormalizeText(copy, quote, norm);
  // The copy starts fresh from the input, and the three calls below then work in turn on the same
  // copy.
  copy = text;
  (void)TrimWhitespace(copy, norm, quote);
  (void)RemoveQuotes(copy, quote);
  (void)ResolveEscapes(copy);
  return 0;
}
