// Intel HEX reader on arbitrary text: no crash or over-read, and whatever part of the text was
// taken writes out as records that read back to the very same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/ihex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CIHexFile image(nullptr);
  (void)image.ReadText(std::string_view(reinterpret_cast<const char*>(data), size));
  std::string written;
  image.FormatText(written);
  CIHexFile copy(nullptr);
  if (!copy.ReadText(written)) std::abort();
  std::string rewritten;
  copy.FormatText(rewritten);
  if (rewritten != written) std::abort();
  uint64_t low = 0;
  uint64_t high = 0;
  const bool has_low = image.GetLowestAddress(low);
  if (has_low != image.GetHighestAddress(high) || (has_low && low > high)) std::abort();
  if (has_low && (!image.IsInitialized(low) || !image.IsInitialized(high))) std::abort();
  return 0;
}
