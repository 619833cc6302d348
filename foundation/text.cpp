/*
 * Converts numbers to text and back, and splits, normalizes and joins delimited text that may
 * carry quotes and backslash escapes. Each integer parser reads the whole text through
 * ParseMagnitude, which gives a sign and a saturated magnitude, then clamps or wraps that into its
 * own type; the integer formatters share FormatUnsignedDigits and Pad. SplitString cuts one token
 * at a time off the rest with NextToken and passes each through NormalizeText, which trims,
 * removes quotes and resolves escapes in that order. The typed list splitters parse every split
 * item, and the list joiners format each value and hand the strings to JoinStrings.
 */
#include "foundation/text.h"

#include <locale.h>

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>

namespace {

bool IsWhite(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Unsigned magnitude of a whole text in the way strtoul/strtol read it: leading white space, one
// optional sign, then the digits of the base. Fails when anything is left over or no digit was
// read. The magnitude saturates at UINT64_MAX.
bool ParseMagnitude(const std::string& text, int base, bool* negative, uint64_t* magnitude) {
  // Base 0 lets the prefix decide, as below; base 1, negative bases and bases above 36 fail before
  // anything is read.
  if (text.empty() || base < 0 || base == 1 || base > 36) return false;
  const char* p = text.c_str();
  while (IsWhite(*p)) ++p;
  *negative = false;
  // Only one sign is taken, and strtoull sees just the digits, so each caller applies the sign
  // after its own range check.
  if (*p == '+' || *p == '-') {
    *negative = *p == '-';
    ++p;
  }
  // strtoull would accept another sign or more white space here; strtoul after one sign does not.
  if (*p == '+' || *p == '-' || IsWhite(*p) || *p == '\0') return false;
  // Newer C libraries read a "0b" prefix as binary for base 0 (and 2); these numbers have none on
  // any library, so base 0 is settled here and the C library always gets the base itself.
  const bool zero = p[0] == '0';
  if (zero && (p[1] == 'b' || p[1] == 'B') && (base == 0 || base == 2)) return false;
  // Resolved as strtoul would: "0x1F" reads in base 16 as 31, "017" in base 8 as 15, "0" in base
  // 8, "42" in base 10.
  if (base == 0) base = zero && (p[1] == 'x' || p[1] == 'X') ? 16 : zero ? 8 : 10;
  errno = 0;
  char* end = nullptr;
  // On overflow strtoull sets ERANGE (errno was cleared just above), and the magnitude is pinned
  // to UINT64_MAX for the caller to clamp.
  const unsigned long long value = std::strtoull(p, &end, base);
  // The whole text must be read: "12 " fails on its blank, and a text with an embedded NUL fails
  // because c_str stops before size does.
  if (end == p || *end != '\0' || end != text.c_str() + text.size()) return false;
  *magnitude = errno == ERANGE ? UINT64_MAX : static_cast<uint64_t>(value);
  return true;
}

template <typename T>
bool Store(T* out, T value) {
  // A null out pointer only checks that the text parses.
  if (out != nullptr) *out = value;
  return true;
}

std::string Pad(std::string text, int width) {
  // Right-justifies with blanks: "42" at width 5 becomes "   42"; a negative width or a longer
  // text leaves it as is.
  if (width >= 0 && text.size() < static_cast<size_t>(width)) text.insert(0, static_cast<size_t>(width) - text.size(), ' ');
  return text;
}

std::string FormatUnsignedDigits(uint64_t magnitude, bool negative, int width, int precision, int radix) {
  char buffer[72];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude, radix);
  std::string digits(buffer, result.ptr);
  // printf: a precision of 0 with the value 0 prints no digit.
  if (precision == 0 && magnitude == 0) digits.clear();
  // Zero fill: 42 with precision 5 gives "00042".
  if (precision > 0 && digits.size() < static_cast<size_t>(precision)) {
    digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
  }
  // The sign goes before the zero fill and inside the padding: -42 with precision 5 and width 8
  // gives "  -00042".
  if (negative) digits.insert(0, 1, '-');
  return Pad(digits, width);
}

std::string FormatSigned(int64_t value, int width, int precision) {
  const bool negative = value < 0;
  // Negating in unsigned arithmetic turns INT64_MIN into 9223372036854775808 without signed
  // overflow.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  return FormatUnsignedDigits(magnitude, negative, width, precision, 10);
}

std::string FormatHexDigits(uint64_t value, bool prefix, int width, int precision) {
  // The prefix sits outside the zero fill and inside the padding, with lowercase digits: 255 with
  // prefix, width 8 and precision 4 gives "  0x00ff".
  std::string text = prefix ? "0x" : "";
  text += FormatUnsignedDigits(value, false, -1, precision, 16);
  return Pad(text, width);
}

// Which quoted part a scan is in.
struct QuoteState {
  bool in_apostrophe = false;
  bool in_double = false;
  bool Inside() const { return in_apostrophe || in_double; }
};

// Steps the quote state over c when c is an enabled quote character outside a part of the other
// kind. Returns true when c opened or closed a part.
bool ToggleQuote(QuoteState& state, char c, unsigned quote_flags) {
  // A quote of one kind inside a part of the other kind is plain text: with both kinds enabled,
  // the apostrophe in a double-quoted it's opens nothing.
  if (c == '\'' && (quote_flags & kQuoteApostrophe) != 0 && !state.in_double) {
    state.in_apostrophe = !state.in_apostrophe;
    return true;
  }
  if (c == '"' && (quote_flags & kQuoteDouble) != 0 && !state.in_apostrophe) {
    state.in_double = !state.in_double;
    return true;
  }
  return false;
}

size_t EscapeLengthAt(const std::string& text, size_t pos) { return pos + 1 < text.size() ? 2 : 1; }

template <typename T, typename Parser>
bool SplitToList(const std::string& text, const std::string& separator, std::vector<T>& out, unsigned quote_flags,
                 unsigned normalize_flags, bool keep_empty, Parser parse) {
  // All or nothing: a failed split or any item that does not parse leaves out empty.
  out.clear();
  std::vector<std::string> items;
  if (!SplitString(text, separator, items, quote_flags, normalize_flags, keep_empty)) return false;
  for (const std::string& item : items) {
    T value{};
    if (!parse(item, &value)) {
      out.clear();
      return false;
    }
    out.push_back(value);
  }
  return true;
}

template <typename T, typename Formatter>
std::string JoinFormatted(const std::vector<T>& list, const std::string& separator, Formatter format) {
  std::vector<std::string> items;
  items.reserve(list.size());
  for (const T& value : list) items.push_back(format(value));
  // Empty strings are dropped, so a value formatted as nothing, such as 0 with precision 0 and no
  // width, leaves no item.
  return JoinStrings(items, separator, 0, 0, false);
}

}  // namespace

void FormatStringV(std::string& out, const char* format, va_list args) {
  out.clear();
  // vsnprintf consumes the va_list it is given, so measuring and writing each use their own copy
  // and args stays valid for the caller's va_end.
  va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length < 0) return;
  // One byte more for the NUL vsnprintf writes; the resize below removes it. On an encoding error
  // out stays empty.
  std::string buffer(static_cast<size_t>(length) + 1, '\0');
  va_list copy;
  va_copy(copy, args);
  const int written = std::vsnprintf(buffer.data(), buffer.size(), format, copy);
  va_end(copy);
  if (written < 0) return;
  buffer.resize(static_cast<size_t>(length));
  out = std::move(buffer);
}

void FormatString(std::string& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatStringV(out, format, args);
  va_end(args);
}

bool ParseLong(const std::string& text, int32_t* value, int base) {
  bool negative = false;
  uint64_t magnitude = 0;
  if (!ParseMagnitude(text, base, &negative, &magnitude)) return false;
  // Clamped into range: "-2147483648" gives INT32_MIN exactly, "-5000000000" also gives INT32_MIN,
  // and "3000000000" gives INT32_MAX.
  if (negative) {
    return Store(value, magnitude >= 0x80000000u ? INT32_MIN : -static_cast<int32_t>(magnitude));
  }
  return Store(value, magnitude > INT32_MAX ? INT32_MAX : static_cast<int32_t>(magnitude));
}

bool ParseULong(const std::string& text, uint32_t* value, int base) {
  bool negative = false;
  uint64_t magnitude = 0;
  if (!ParseMagnitude(text, base, &negative, &magnitude)) return false;
  // Saturates before the sign is applied, so any overflow gives UINT32_MAX; in range a minus sign
  // wraps as in strtoul: "-1" gives 4294967295.
  if (magnitude > UINT32_MAX) return Store(value, UINT32_MAX);
  const uint32_t m = static_cast<uint32_t>(magnitude);
  return Store(value, negative ? 0u - m : m);
}

bool ParseInt64(const std::string& text, int64_t* value, int base) {
  bool negative = false;
  uint64_t magnitude = 0;
  if (!ParseMagnitude(text, base, &negative, &magnitude)) return false;
  if (negative) {
    return Store(value, magnitude >= (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(magnitude));
  }
  return Store(value, magnitude > INT64_MAX ? INT64_MAX : static_cast<int64_t>(magnitude));
}

bool ParseUInt64(const std::string& text, uint64_t* value, int base) {
  bool negative = false;
  uint64_t magnitude = 0;
  if (!ParseMagnitude(text, base, &negative, &magnitude)) return false;
  // A saturated magnitude gives UINT64_MAX whatever the sign; otherwise a minus sign wraps, so
  // "-2" gives UINT64_MAX - 1.
  if (magnitude == UINT64_MAX) return Store(value, UINT64_MAX);
  return Store(value, negative ? 0 - magnitude : magnitude);
}

bool ParseDouble(const std::string& text, double* value) {
  if (text.empty()) return false;
  // Created once, so the decimal point is always '.' whatever locale the process uses.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  const char* begin = text.c_str();
  char* end = nullptr;
  const double result = strtod_l(begin, &end, c_locale);
  if (end == begin || end != begin + text.size()) return false;
  return Store(value, result);
}

std::string FormatLong(int32_t value, int width, int precision) { return FormatSigned(value, width, precision); }
std::string FormatULong(uint32_t value, int width, int precision) {
  return FormatUnsignedDigits(value, false, width, precision, 10);
}
std::string FormatInt64(int64_t value, int width, int precision) { return FormatSigned(value, width, precision); }
std::string FormatUInt64(uint64_t value, int width, int precision) {
  return FormatUnsignedDigits(value, false, width, precision, 10);
}
std::string FormatHex(uint32_t value, bool prefix, int width, int precision) {
  return FormatHexDigits(value, prefix, width, precision);
}
// A negative value prints as its two's complement bits: -1 gives "ffffffff".
std::string FormatHex(int32_t value, bool prefix, int width, int precision) {
  return FormatHex(static_cast<uint32_t>(value), prefix, width, precision);
}
std::string FormatHex64(uint64_t value, bool prefix, int width, int precision) {
  return FormatHexDigits(value, prefix, width, precision);
}
std::string FormatHex64(int64_t value, bool prefix, int width, int precision) {
  return FormatHex64(static_cast<uint64_t>(value), prefix, width, precision);
}

std::string FormatDouble(double value, int width, int precision) {
  // A negative precision means 14 fixed digits, after which trailing zeros and a bare point are
  // removed: 2.5 prints as "2.50000000000000" and ends as "2.5", and 3.0 ends as "3".
  const int digits = precision < 0 ? 14 : precision;
  // The 400 extra characters hold the 309 integer digits of the largest double in fixed notation,
  // with sign and point.
  std::string buffer(static_cast<size_t>(digits) + 400, '\0');
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, digits);
  std::string text(buffer.data(), result.ptr);
  // The point check leaves "inf" and "nan", which have none, untouched.
  if (precision < 0 && text.find('.') != std::string::npos) {
    while (text.size() > 1 && text.back() == '0') text.pop_back();
    if (text.size() > 1 && text.back() == '.') text.pop_back();
  }
  return Pad(text, width);
}

std::string GetTimeStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return {};
  char buffer[64] = {};
  // The asctime layout without its newline; %e pads a one-digit day with a blank. A failed step
  // yields an empty string.
  if (std::strftime(buffer, sizeof buffer, "%a %b %e %H:%M:%S %Y", &local) == 0) return {};
  std::string text(buffer);
  if (text.size() > 31) text.resize(31);
  return text;
}

bool GetEscapeLength(const std::string& text, size_t* length) {
  if (text.empty() || text[0] != '\\') return false;
  if (length != nullptr) *length = EscapeLengthAt(text, 0);
  return true;
}

bool TrimWhitespace(std::string& text, unsigned normalize_flags, unsigned quote_flags) {
  if (text.empty() || (normalize_flags & (kTrimLeading | kTrimTrailing | kTrimInner)) == 0) return true;
  // Each character is classified once; the leading and trailing runs are then found over the
  // classes, and the kept characters are copied.
  enum Class : unsigned char { kOrdinary, kQuote, kWhite };
  const size_t n = text.size();
  std::vector<Class> classes(n, kOrdinary);
  const bool escapes = (quote_flags & kQuoteEscapes) != 0;
  const bool white_in_quotes = (normalize_flags & kTrimInsideQuotes) != 0;
  QuoteState state;
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    // An escaped character is never white space here, and the backslash itself is ordinary, so it
    // stops a leading or trailing run.
    if (escapes && c == '\\') {
      ++i;  // the escaped character stays ordinary too
    } else if (ToggleQuote(state, c, quote_flags)) {
      classes[i] = kQuote;
    } else if (IsWhite(c) && (!state.Inside() || white_in_quotes)) {
      classes[i] = kWhite;
    }
  }
  std::vector<bool> leading(n, false), trailing(n, false);
  // The leading run ends at the first ordinary character, and at a quote unless kTrimInsideQuotes
  // is set. With that flag, leading and trailing trimming turn quote, blank, a, blank, quote into
  // quote, a, quote.
  for (size_t i = 0; i < n && classes[i] != kOrdinary; ++i) {
    if (classes[i] == kQuote && !white_in_quotes) break;
    if (classes[i] == kWhite) leading[i] = true;
  }
  // Found the same way from the end; a text of only white space is in both runs, so either flag
  // removes it.
  for (size_t i = n; i > 0 && classes[i - 1] != kOrdinary; --i) {
    if (classes[i - 1] == kQuote && !white_in_quotes) break;
    if (classes[i - 1] == kWhite) trailing[i - 1] = true;
  }
  std::string result;
  result.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    if (classes[i] == kWhite) {
      if (leading[i] && (normalize_flags & kTrimLeading) != 0) continue;
      if (trailing[i] && (normalize_flags & kTrimTrailing) != 0) continue;
      // Inner white space is removed character by character: kTrimInner makes "a  b" into "ab",
      // not "a b".
      if (!leading[i] && !trailing[i] && (normalize_flags & kTrimInner) != 0) continue;
    }
    result += text[i];
  }
  text = std::move(result);
  return true;
}

bool RemoveQuotes(std::string& text, unsigned quote_flags) {
  const bool escapes = (quote_flags & kQuoteEscapes) != 0;
  QuoteState state;
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Escape pairs are copied whole, so an escaped quote is never taken for a quote and is left
    // for ResolveEscapes.
    if (escapes && text[i] == '\\') {
      const size_t len = EscapeLengthAt(text, i);
      result.append(text, i, len);
      i += len - 1;
    } else if (!ToggleQuote(state, text[i], quote_flags)) {
      result += text[i];
    }
  }
  if (state.Inside()) return false;
  text = std::move(result);
  return true;
}

namespace {
char EscapedCharacter(char c) {
  // Only n, r and t have a meaning; any other character stands for itself, so an escaped backslash
  // gives one backslash.
  switch (c) {
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return c;
  }
}
}  // namespace

bool ResolveEscape(std::string& text) {
  size_t len = 0;
  if (!GetEscapeLength(text, &len)) return false;
  // Resolves only the escape at the start: a lone backslash is removed, a pair becomes one
  // character, and the rest is untouched.
  if (len == 1) {
    text.erase(0, 1);
  } else {
    text.replace(0, 2, 1, EscapedCharacter(text[1]));
  }
  return true;
}

bool ResolveEscapes(std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Quotes play no part here; a final lone backslash is dropped.
    if (text[i] != '\\') {
      result += text[i];
    } else if (i + 1 < text.size()) {
      result += EscapedCharacter(text[++i]);
    }
  }
  text = std::move(result);
  return true;
}

bool NormalizeText(std::string& text, unsigned quote_flags, unsigned normalize_flags) {
  std::string copy = text;
  if ((normalize_flags & (kTrimLeading | kTrimTrailing | kTrimInner)) != 0 &&
      !TrimWhitespace(copy, normalize_flags, quote_flags)) {
    return false;
  }
  // Quotes are removed before escapes are resolved: RemoveQuotes skips escape pairs, so an escaped
  // quote survives it and only then becomes a plain quote character.
  if ((normalize_flags & kNormRemoveQuotes) != 0 && (quote_flags & (kQuoteApostrophe | kQuoteDouble)) != 0 &&
      !RemoveQuotes(copy, quote_flags)) {
    return false;
  }
  // Needs kQuoteEscapes as well, so backslashes mean nothing when escapes are not enabled.
  if ((normalize_flags & kNormResolveEscapes) != 0 && (quote_flags & kQuoteEscapes) != 0 && !ResolveEscapes(copy)) {
    return false;
  }
  text = std::move(copy);
  return true;
}

bool NextToken(std::string& rest, const std::vector<std::string>& separators, unsigned quote_flags,
               std::string& token, bool* quoted) {
  // Quote characters and escape pairs stay in the token for NormalizeText, and an escaped
  // separator does not split. *quoted is only ever set to true, so the caller clears it.
  token.clear();
  const bool escapes = (quote_flags & kQuoteEscapes) != 0;
  QuoteState state;
  size_t pos = 0;
  const size_t n = rest.size();
  while (pos < n) {
    const char c = rest[pos];
    if (escapes && c == '\\') {
      const size_t len = EscapeLengthAt(rest, pos);
      token.append(rest, pos, len);
      pos += len;
      continue;
    }
    // Every enabled quote character goes into the token, even one of the other kind inside a part,
    // which ToggleQuote leaves as text.
    const bool is_quote = (c == '\'' && (quote_flags & kQuoteApostrophe) != 0) ||
                          (c == '"' && (quote_flags & kQuoteDouble) != 0);
    if (is_quote) {
      token += c;
      if (ToggleQuote(state, c, quote_flags) && quoted != nullptr) *quoted = true;
      ++pos;
      continue;
    }
    if (state.Inside()) {
      token += c;
      ++pos;
      continue;
    }
    // Separators are tried in list order and the first one matching here wins, so with "," listed
    // before ",," the longer one never matches.
    for (const std::string& separator : separators) {
      if (!separator.empty() && rest.compare(pos, separator.size(), separator) == 0) {
        // The separator is consumed, not kept: "a,b" with "," gives the token "a" and leaves "b".
        rest.erase(0, pos + separator.size());
        return true;
      }
    }
    token += c;
    ++pos;
  }
  rest.clear();
  return !state.Inside();
}

bool SplitString(const std::string& text, const std::vector<std::string>& separators, size_t max_count,
                 std::vector<std::string>& out, unsigned quote_flags, unsigned normalize_flags, bool keep_empty) {
  out.clear();
  std::string rest = text;
  // A separator at the very end gives no empty last token even with keep_empty, since the loop
  // stops on an empty rest: "a," gives "a", while ",a" with keep_empty gives "" and "a".
  while (!rest.empty()) {
    std::string token;
    bool quoted = false;
    if (!NextToken(rest, separators, quote_flags, token, &quoted) ||
        !NormalizeText(token, quote_flags, normalize_flags)) {
      out.clear();
      return false;
    }
    // A quoted token is kept even when it ends up empty, as two apostrophes do after quote
    // removal.
    if (keep_empty || quoted || !token.empty()) out.push_back(std::move(token));
    if (max_count != 0 && out.size() == max_count) {
      // The unread rest becomes one more item, neither split nor normalized: "a,b,c" with
      // max_count 1 gives "a" and "b,c".
      if (!rest.empty()) out.push_back(rest);
      return true;
    }
  }
  return true;
}

bool SplitString(const std::string& text, const std::vector<std::string>& separators, std::vector<std::string>& out,
                 unsigned quote_flags, unsigned normalize_flags, bool keep_empty) {
  return SplitString(text, separators, 0, out, quote_flags, normalize_flags, keep_empty);
}

bool SplitString(const std::string& text, const std::string& separator, size_t max_count,
                 std::vector<std::string>& out, unsigned quote_flags, unsigned normalize_flags, bool keep_empty) {
  return SplitString(text, std::vector<std::string>{separator}, max_count, out, quote_flags, normalize_flags,
                     keep_empty);
}

bool SplitString(const std::string& text, const std::string& separator, std::vector<std::string>& out,
                 unsigned quote_flags, unsigned normalize_flags, bool keep_empty) {
  return SplitString(text, separator, 0, out, quote_flags, normalize_flags, keep_empty);
}

bool SplitToLongList(const std::string& text, const std::string& separator, std::vector<int32_t>& out,
                     unsigned quote_flags, unsigned normalize_flags, bool keep_empty) {
  return SplitToList(text, separator, out, quote_flags, normalize_flags, keep_empty,
                     [](const std::string& item, int32_t* v) { return ParseLong(item, v, 0); });
}

bool SplitToULongList(const std::string& text, const std::string& separator, std::vector<uint32_t>& out,
                      unsigned quote_flags, unsigned normalize_flags, bool keep_empty) {
  return SplitToList(text, separator, out, quote_flags, normalize_flags, keep_empty,
                     [](const std::string& item, uint32_t* v) { return ParseULong(item, v, 0); });
}

// The unnamed second unsigned argument is ignored.
bool SplitToULongList(const std::string& text, const std::string& separator, std::vector<uint32_t>& out,
                      unsigned /*unused*/, unsigned quote_flags, unsigned normalize_flags, bool keep_empty) {
  return SplitToULongList(text, separator, out, quote_flags, normalize_flags, keep_empty);
}

bool SplitToInt64List(const std::string& text, const std::string& separator, std::vector<int64_t>& out,
                      unsigned quote_flags, unsigned normalize_flags, bool keep_empty) {
  return SplitToList(text, separator, out, quote_flags, normalize_flags, keep_empty,
                     [](const std::string& item, int64_t* v) { return ParseInt64(item, v, 0); });
}

bool SplitToUInt64List(const std::string& text, const std::string& separator, std::vector<uint64_t>& out,
                       unsigned quote_flags, unsigned normalize_flags, bool keep_empty) {
  return SplitToList(text, separator, out, quote_flags, normalize_flags, keep_empty,
                     [](const std::string& item, uint64_t* v) { return ParseUInt64(item, v, 0); });
}

bool SplitToDoubleList(const std::string& text, const std::string& separator, std::vector<double>& out,
                       unsigned quote_flags, unsigned normalize_flags, bool keep_empty) {
  return SplitToList(text, separator, out, quote_flags, normalize_flags, keep_empty,
                     [](const std::string& item, double* v) { return ParseDouble(item, v); });
}

std::string JoinStrings(const std::vector<std::string>& items, const std::string& separator, unsigned quote_mode,
                        unsigned trim_flags, bool keep_empty) {
  std::string result;
  for (size_t i = 0; i < items.size(); ++i) {
    std::string item = items[i];
    // Bit 1 of trim_flags strips leading white space, bit 2 trailing.
    if ((trim_flags & 1u) != 0) {
      size_t start = 0;
      while (start < item.size() && IsWhite(item[start])) ++start;
      item.erase(0, start);
    }
    if ((trim_flags & 2u) != 0) {
      while (!item.empty() && IsWhite(item.back())) item.pop_back();
    }
    // A skipped item adds neither text nor separator: "a", "", "b" with keep_empty false gives
    // "a,b".
    if (item.empty() && !keep_empty) continue;
    // Items containing the separator are wrapped, in apostrophes for bit 1 of quote_mode, else in
    // double quotes for bit 2, so a quote-aware split keeps them whole.
    if (quote_mode != 0 && !separator.empty() && item.find(separator) != std::string::npos) {
      if ((quote_mode & 1u) != 0) {
        item = "'" + item + "'";
      } else if ((quote_mode & 2u) != 0) {
        item = "\"" + item + "\"";
      }
    }
    result += item;
    if (i + 1 < items.size()) result += separator;
  }
  return result;
}

// Every value gets the same width and precision: 1 and 22 with width 3 and "," give "  1, 22".
std::string JoinLongList(const std::vector<int32_t>& list, const std::string& separator, int width, int precision) {
  return JoinFormatted(list, separator, [&](int32_t v) { return FormatLong(v, width, precision); });
}
std::string JoinULongList(const std::vector<uint32_t>& list, const std::string& separator, int width, int precision) {
  return JoinFormatted(list, separator, [&](uint32_t v) { return FormatULong(v, width, precision); });
}
std::string JoinInt64List(const std::vector<int64_t>& list, const std::string& separator, int width, int precision) {
  return JoinFormatted(list, separator, [&](int64_t v) { return FormatInt64(v, width, precision); });
}
std::string JoinUInt64List(const std::vector<uint64_t>& list, const std::string& separator, int width,
                           int precision) {
  return JoinFormatted(list, separator, [&](uint64_t v) { return FormatUInt64(v, width, precision); });
}
std::string JoinDoubleList(const std::vector<double>& list, const std::string& separator, int width, int precision) {
  return JoinFormatted(list, separator, [&](double v) { return FormatDouble(v, width, precision); });
}
std::string JoinHexList(const std::vector<uint32_t>& list, const std::string& separator, bool prefix, int width,
                        int precision) {
  return JoinFormatted(list, separator, [&](uint32_t v) { return FormatHex(v, prefix, width, precision); });
}
std::string JoinHexList(const std::vector<int32_t>& list, const std::string& separator, bool prefix, int width,
                        int precision) {
  return JoinFormatted(list, separator, [&](int32_t v) { return FormatHex(v, prefix, width, precision); });
}
std::string JoinHex64List(const std::vector<uint64_t>& list, const std::string& separator, bool prefix, int width,
                          int precision) {
  return JoinFormatted(list, separator, [&](uint64_t v) { return FormatHex64(v, prefix, width, precision); });
}
std::string JoinHex64List(const std::vector<int64_t>& list, const std::string& separator, bool prefix, int width,
                          int precision) {
  return JoinFormatted(list, separator, [&](int64_t v) { return FormatHex64(v, prefix, width, precision); });
}
