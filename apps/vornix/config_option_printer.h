// The get action's field-by-field printout of a configuration-option value, by option type code
// (ZORConfigOptionType). Short values print on the header line that the get action has begun
// ("    Interpreted as type '%s' = "); blocks print an empty line and then one labelled line per
// field. A value the printout refuses prints "INVALID": an empty value, a typed value of the
// wrong size (codes 5, 6, 14, 15), fewer than 2 bytes for code 34, or fewer bytes than the
// code's layout reads.
#pragma once

#include <cstdint>
#include <string>

// The codes the get action interprets: 2 to 20, 25 to 42, 44 to 46, 48 to 88 and 90 to 102.
bool IsConfigOptionTypeInterpreted(int32_t code);

// How many bytes the printout of the code reads (0 for a code that is not interpreted).
uint32_t ConfigOptionLayoutSize(int32_t code);

// The text PrintConfigOptionValue prints; empty for a code that is not interpreted.
std::string FormatConfigOptionValue(int32_t code, const uint8_t* value, uint32_t size);

// Prints the interpretation to the console; never fails.
void PrintConfigOptionValue(int32_t code, const uint8_t* value, uint32_t size);
