/*
 * Checks how ConfigOptionTypeToString names option type codes. Some names are shared by two codes,
 * such as 3 and 4, or 41 and 95. Codes without a name, including −1, print as 'COT_#' followed by
 * the decimal code.
 */
#include "apps/vornix/config_option_types.h"

#include <gtest/gtest.h>

namespace {

TEST(ConfigOptionTypeTest, NamesAndTheCodesWithoutOne) {
  const std::pair<int32_t, const char*> cases[] = {
      {0, "INVALID"},           {3, "NAD"},
      {4, "NAD"},               {11, "CONFIG_K47450A"},
      {25, "CONFIG_K46717A/B"}, {41, "BOOTLOADER_INFO_F01"},
      {46, "STATIC_CONFIG_K47451A"}, {47, "COT_#47"},
      {48, "STATIC_CONFIG_K46717B"}, {81, "CONFIG_MTP_PRG_NOMINAL_AND_MARGIN_CRC_K47528A"},
      {89, "RESET_NAD_K47528A"}, {95, "BOOTLOADER_INFO_F01"},
      {102, "READ_EFFECTIVE_ACCESS_FLAGS_F07"}, {103, "COT_#103"},
      {-1, "COT_#-1"},
  };
  // Streaming the code onto a failure names the case that failed.
  for (const auto& [code, name] : cases) EXPECT_EQ(ConfigOptionTypeToString(code), name) << code;
}

}  // namespace
