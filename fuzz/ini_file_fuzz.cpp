// An .ini file from arbitrary bytes: the profile reader and the product-map key parser on every
// key of the file.
#include <cstdint>
#include <string>
#include <string_view>

#include "apps/vornix/global_settings.h"
#include "platform/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const platform::Profile profile =
      platform::Profile::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const std::string& section : profile.GetSections()) {
    for (const std::string& key : profile.GetKeys(section)) {
      std::string value;
      if (!profile.GetString(section, key, &value)) __builtin_trap();  // a listed key is found
      if (key.empty() || value.find('\n') != std::string::npos) __builtin_trap();
      uint16_t supplier = 0;
      uint16_t function = 0;
      uint8_t variant = 0;
      ParseProductMapKey(key, supplier, function, variant);
      ParseEnterMethod(value);
    }
  }
  return 0;
}
