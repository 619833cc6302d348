// Printed names of the configuration-option type codes (ZORConfigOptionType, 0 to 102).
#pragma once

#include <cstdint>
#include <string>

// The name of a code; "COT_#" followed by the decimal code for 47 and every code outside 0 to 102.
std::string ConfigOptionTypeToString(int32_t code);
