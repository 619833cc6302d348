// Text and number helpers: printf into strings, strict whole-string number parsers, number
// formatting, normalisation of quoted/escaped text, tokenising, splitting and joining.
//
// Numbers keep 32-bit semantics on every platform: the 32-bit parsers saturate at the 32-bit
// limits ("4294967296" and "-1" both give 4294967295 from ParseULong). Real numbers are parsed
// and formatted independently of the locale.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Quote flags.
inline constexpr unsigned kQuoteApostrophe = 0x1;
inline constexpr unsigned kQuoteDouble = 0x2;
inline constexpr unsigned kQuoteEscapes = 0x4;

// Normalisation flags.
inline constexpr unsigned kTrimLeading = 0x1;
inline constexpr unsigned kTrimTrailing = 0x2;
inline constexpr unsigned kTrimInner = 0x4;
inline constexpr unsigned kTrimInsideQuotes = 0x8;
inline constexpr unsigned kNormRemoveQuotes = 0x10;
inline constexpr unsigned kNormResolveEscapes = 0x20;

void FormatStringV(std::string& out, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
void FormatString(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Whole-string parsers: the value is stored only on success and only when the pointer is not
// null. Base 0 takes "0x" as hexadecimal and a leading 0 as octal; a "0b" prefix is no number,
// for base 0 or 2, whatever the C library would read.
bool ParseLong(const std::string& text, int32_t* value, int base);
bool ParseULong(const std::string& text, uint32_t* value, int base);
bool ParseInt64(const std::string& text, int64_t* value, int base);
bool ParseUInt64(const std::string& text, uint64_t* value, int base);
bool ParseDouble(const std::string& text, double* value);

// A negative width or precision means "not given".
std::string FormatLong(int32_t value, int width, int precision);
std::string FormatULong(uint32_t value, int width, int precision);
std::string FormatInt64(int64_t value, int width, int precision);
std::string FormatUInt64(uint64_t value, int width, int precision);
std::string FormatHex(uint32_t value, bool prefix, int width, int precision);
std::string FormatHex(int32_t value, bool prefix, int width, int precision);
std::string FormatHex64(uint64_t value, bool prefix, int width, int precision);
std::string FormatHex64(int64_t value, bool prefix, int width, int precision);
std::string FormatDouble(double value, int width, int precision);

// Local time in the ctime form without the line end.
std::string GetTimeStamp();

bool GetEscapeLength(const std::string& text, size_t* length);
bool TrimWhitespace(std::string& text, unsigned normalize_flags, unsigned quote_flags);
bool RemoveQuotes(std::string& text, unsigned quote_flags);
bool ResolveEscape(std::string& text);
bool ResolveEscapes(std::string& text);
bool NormalizeText(std::string& text, unsigned quote_flags, unsigned normalize_flags);

// Cuts the next token off the front of rest. Sets *quoted (when not null) to true when the token
// held a quoted part; it never clears it.
bool NextToken(std::string& rest, const std::vector<std::string>& separators, unsigned quote_flags,
               std::string& token, bool* quoted);

// A maximum count of 0 means no limit; with a limit N the list holds at most N + 1 items, the last
// being the raw remainder. A failure leaves out empty.
bool SplitString(const std::string& text, const std::vector<std::string>& separators, size_t max_count,
                 std::vector<std::string>& out, unsigned quote_flags, unsigned normalize_flags, bool keep_empty);
bool SplitString(const std::string& text, const std::vector<std::string>& separators,
                 std::vector<std::string>& out, unsigned quote_flags, unsigned normalize_flags, bool keep_empty);
bool SplitString(const std::string& text, const std::string& separator, size_t max_count,
                 std::vector<std::string>& out, unsigned quote_flags, unsigned normalize_flags, bool keep_empty);
bool SplitString(const std::string& text, const std::string& separator, std::vector<std::string>& out,
                 unsigned quote_flags, unsigned normalize_flags, bool keep_empty);

// Split at one separator, then parse every item (base 0 for the integer forms). The first item
// that does not parse, an empty one included, empties the list and fails.
bool SplitToLongList(const std::string& text, const std::string& separator, std::vector<int32_t>& out,
                     unsigned quote_flags, unsigned normalize_flags, bool keep_empty);
bool SplitToULongList(const std::string& text, const std::string& separator, std::vector<uint32_t>& out,
                      unsigned quote_flags, unsigned normalize_flags, bool keep_empty);
// The form the device-key parsers call; the fourth argument has no effect.
bool SplitToULongList(const std::string& text, const std::string& separator, std::vector<uint32_t>& out,
                      unsigned unused, unsigned quote_flags, unsigned normalize_flags, bool keep_empty);
bool SplitToInt64List(const std::string& text, const std::string& separator, std::vector<int64_t>& out,
                      unsigned quote_flags, unsigned normalize_flags, bool keep_empty);
bool SplitToUInt64List(const std::string& text, const std::string& separator, std::vector<uint64_t>& out,
                       unsigned quote_flags, unsigned normalize_flags, bool keep_empty);
bool SplitToDoubleList(const std::string& text, const std::string& separator, std::vector<double>& out,
                       unsigned quote_flags, unsigned normalize_flags, bool keep_empty);

// Quote mode bit 0 encloses items that hold the separator in apostrophes, else bit 1 in double
// quotes. Trim bit 0/1 removes leading/trailing white space of every item.
std::string JoinStrings(const std::vector<std::string>& items, const std::string& separator, unsigned quote_mode,
                        unsigned trim_flags, bool keep_empty);
std::string JoinLongList(const std::vector<int32_t>& list, const std::string& separator, int width, int precision);
std::string JoinULongList(const std::vector<uint32_t>& list, const std::string& separator, int width, int precision);
std::string JoinInt64List(const std::vector<int64_t>& list, const std::string& separator, int width, int precision);
std::string JoinUInt64List(const std::vector<uint64_t>& list, const std::string& separator, int width, int precision);
std::string JoinDoubleList(const std::vector<double>& list, const std::string& separator, int width, int precision);
std::string JoinHexList(const std::vector<uint32_t>& list, const std::string& separator, bool prefix, int width,
                        int precision);
std::string JoinHexList(const std::vector<int32_t>& list, const std::string& separator, bool prefix, int width,
                        int precision);
std::string JoinHex64List(const std::vector<uint64_t>& list, const std::string& separator, bool prefix, int width,
                          int precision);
std::string JoinHex64List(const std::vector<int64_t>& list, const std::string& separator, bool prefix, int width,
                          int precision);
