/*
 * Tests the text helpers. Whole-string number parsers saturate at their type's limits and leave
 * the output untouched on failure. Number formatters take printf-like width and precision, where
 * -1 means unset. Trimming, quote removal and escape resolution are steered by bit masks. The
 * split functions build on those steps and clear their output when any item fails; the join
 * functions do the reverse.
 */
#include "foundation/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

TEST(ParseULong, WholeStringWith32BitSaturation) {
  const struct {
    const char* text;
    int base;
    bool ok;
    uint32_t value;
  } cases[] = {
      {"", 10, false, 0},          {" ", 10, false, 0},       {"12 ", 10, false, 0},
      {"0x1F", 0, true, 31},       {"017", 0, true, 15},      {"4294967296", 10, true, 4294967295u},
      {"-1", 0, true, 4294967295u}, {"-2", 10, true, 4294967294u}, {"  +7", 10, true, 7},
      {"0x", 0, false, 0},         {"08", 0, false, 0},       {"99999999999999999999999", 10, true, 4294967295u},
      {"-4294967296", 10, true, 4294967295u}, {"--1", 10, false, 0}, {"- 1", 10, false, 0},
      {"z", 36, true, 35},         {"101", 2, true, 5},       {"1", 1, false, 0},
      {"1", 37, false, 0},         {"ff", 16, true, 255},     {"0xff", 16, true, 255},
  };
  for (const auto& c : cases) {
    // A sentinel value, so any write on a failed parse shows up.
    uint32_t value = 12345;
    EXPECT_EQ(ParseULong(c.text, &value, c.base), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(value, c.ok ? c.value : 12345u) << '"' << c.text << "\" output untouched on failure";
  }
  // A null output pointer is allowed, in which case only validity is reported.
  EXPECT_TRUE(ParseULong("5", nullptr, 10));
  // The parser works on the full std::string length, so the character left over after the embedded
  // NUL makes the parse fail.
  EXPECT_FALSE(ParseULong(std::string("5\0", 2), nullptr, 10)) << "an embedded NUL is left over";
}

TEST(ParseLong, WholeStringWith32BitSaturation) {
  const struct {
    const char* text;
    bool ok;
    int32_t value;
  } cases[] = {
      {"+5", true, 5},        {"5x", false, 0},           {"-2147483648", true, INT32_MIN},
      {"-2147483649", true, INT32_MIN}, {"2147483648", true, INT32_MAX}, {"-0x10", true, -16},
      {"", false, 0},         {"-", false, 0},            {"010", true, 8},
  };
  for (const auto& c : cases) {
    int32_t value = 77;
    EXPECT_EQ(ParseLong(c.text, &value, 0), c.ok) << c.text;
    EXPECT_EQ(value, c.ok ? c.value : 77) << c.text;
  }
}

// Newer C libraries read "0b101" as 5 for base 0 (and accept the prefix for base 2); every parser
// here refuses it on any C library and reads the C prefixes as before.
TEST(ParseNumbers, NoBinaryPrefixOnAnyCLibrary) {
  const struct {
    const char* text;
    int base;
    bool ok;
    int32_t value;
  } cases[] = {
      {"0b1", 0, false, 0},  {"-0b1", 0, false, 0}, {"0B1", 0, false, 0},  {" +0b1", 0, false, 0},
      {"0b", 0, false, 0},   {"0b1", 2, false, 0},  {"-0B1", 2, false, 0}, {"0x1B", 0, true, 27},
      {"011", 0, true, 9},   {"0", 0, true, 0},     {"-0", 0, true, 0},    {"-0x1b", 0, true, -27},
      {"101", 2, true, 5},   {"0b1", 16, true, 0xB1}, {"0b1", 12, true, 133}, {"0x1B", 16, true, 27},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\" base " + std::to_string(c.base));
    int32_t l = 77;
    uint32_t ul = 77;
    int64_t ll = 77;
    uint64_t ull = 77;
    EXPECT_EQ(ParseLong(c.text, &l, c.base), c.ok);
    EXPECT_EQ(ParseULong(c.text, &ul, c.base), c.ok);
    EXPECT_EQ(ParseInt64(c.text, &ll, c.base), c.ok);
    EXPECT_EQ(ParseUInt64(c.text, &ull, c.base), c.ok);
    EXPECT_EQ(l, c.ok ? c.value : 77);
    EXPECT_EQ(ul, c.ok ? static_cast<uint32_t>(c.value) : 77u);
    EXPECT_EQ(ll, c.ok ? c.value : 77);
    // The expected unsigned 64-bit value goes through int64_t, so -27 becomes 2^64-27, matching
    // how a negative text wraps.
    EXPECT_EQ(ull, c.ok ? static_cast<uint64_t>(static_cast<int64_t>(c.value)) : 77u);
  }
  std::vector<uint32_t> key{1};
  // A single rejected item makes the whole split fail, and the list that held 1 before the call
  // comes back empty.
  EXPECT_FALSE(SplitToULongList("1-2-3-4-5-6-7-0b1", "-", key, 0, 3, true));
  EXPECT_TRUE(key.empty());
}

TEST(Parse64, SaturatesAt64BitLimits) {
  int64_t s = 0;
  uint64_t u = 0;
  EXPECT_TRUE(ParseInt64("9223372036854775808", &s, 10));
  EXPECT_EQ(s, INT64_MAX);
  EXPECT_TRUE(ParseInt64("-9223372036854775809", &s, 10));
  EXPECT_EQ(s, INT64_MIN);
  EXPECT_TRUE(ParseUInt64("18446744073709551616", &u, 10));
  EXPECT_EQ(u, UINT64_MAX);
  // As in the 32-bit case, "-1" wraps to the largest unsigned value.
  EXPECT_TRUE(ParseUInt64("-1", &u, 0));
  EXPECT_EQ(u, UINT64_MAX);
  EXPECT_TRUE(ParseUInt64("0x123456789abcdef0", &u, 0));
  EXPECT_EQ(u, 0x123456789abcdef0u);
  EXPECT_FALSE(ParseUInt64("1 ", &u, 0));
}

TEST(ParseDouble, WholeStringIndependentOfLocale) {
  double d = 0;
  EXPECT_TRUE(ParseDouble("2.5", &d));
  EXPECT_EQ(d, 2.5);
  EXPECT_TRUE(ParseDouble(" -1e3", &d));
  EXPECT_EQ(d, -1000.0);
  // Overflow is not a failure; the result is infinity.
  EXPECT_TRUE(ParseDouble("1e999", &d));
  EXPECT_TRUE(std::isinf(d));
  d = 4;
  EXPECT_FALSE(ParseDouble("", &d));
  // The decimal point is always '.', whatever the locale, so a comma leaves text over and the
  // parse fails.
  EXPECT_FALSE(ParseDouble("2,5", &d));
  EXPECT_FALSE(ParseDouble("1.0 ", &d));
  EXPECT_FALSE(ParseDouble("abc", &d));
  // None of the four failed parses wrote to d.
  EXPECT_EQ(d, 4);
}

TEST(FormatNumbers, WidthAndPrecisionForms) {
  EXPECT_EQ(FormatLong(-5, -1, -1), "-5");
  // Precision sets a minimum digit count and width pads with blanks in front, as in printf. A sign
  // counts toward the width but not the precision, giving " -005".
  EXPECT_EQ(FormatLong(5, 4, 3), " 005");
  EXPECT_EQ(FormatLong(-5, 5, 3), " -005");
  EXPECT_EQ(FormatLong(INT32_MIN, -1, -1), "-2147483648");
  // Precision 0 with value 0 prints no digits at all.
  EXPECT_EQ(FormatLong(0, -1, 0), "");
  EXPECT_EQ(FormatULong(4294967295u, -1, -1), "4294967295");
  EXPECT_EQ(FormatULong(7, 3, -1), "  7");
  EXPECT_EQ(FormatInt64(INT64_MIN, -1, -1), "-9223372036854775808");
  EXPECT_EQ(FormatUInt64(UINT64_MAX, 22, -1), "  18446744073709551615");
  EXPECT_EQ(FormatHex(255u, false, -1, -1), "ff");
  EXPECT_EQ(FormatHex(255u, true, -1, 4), "0x00ff");
  // A width smaller than the text never truncates it.
  EXPECT_EQ(FormatHex(255u, true, 2, -1), "0xff");
  // The 0x prefix counts toward the width: 2 blanks, 2 prefix characters and 4 digits make 8.
  EXPECT_EQ(FormatHex(0x1Fu, true, 8, 4), "  0x001f");
  // A negative int is shown as its 32-bit pattern.
  EXPECT_EQ(FormatHex(-1, false, -1, -1), "ffffffff");
  EXPECT_EQ(FormatHex(0u, false, -1, -1), "0");
  EXPECT_EQ(FormatHex64(int64_t{-1}, true, -1, -1), "0xffffffffffffffff");
  EXPECT_EQ(FormatHex64(uint64_t{0xabc}, false, 5, 4), " 0abc");
}

TEST(FormatNumbers, Doubles) {
  const struct {
    double value;
    int width, precision;
    const char* text;
  } cases[] = {
      {2.5, -1, -1, "2.5"},   {2.0, -1, -1, "2"},     {100.0, -1, -1, "100"}, {0.0, -1, -1, "0"},
      {-0.0, -1, -1, "-0"},   {0.1, -1, -1, "0.1"},   {1.0 / 3.0, -1, 3, "0.333"}, {12.0, 6, -1, "    12"},
      {1.5, -1, 0, "2"},      {-2.25, 8, 1, "    -2.2"}, {1e20, -1, -1, "100000000000000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDouble(c.value, c.width, c.precision), c.text) << c.value;
}

TEST(FormatString, PrintfIntoAString) {
  std::string out = "old";
  // The previous content is replaced, not appended to.
  FormatString(out, "%s-%03d", "a", 7);
  EXPECT_EQ(out, "a-007");
  // The output grows to fit, here 10000 characters.
  FormatString(out, "%s", std::string(10000, 'x').c_str());
  EXPECT_EQ(out.size(), 10000u);
}

TEST(TrimWhitespace, QuotedPartsKeepTheirBlanksUnlessBit3) {
  const std::string text = "  \" abc \"  ";
  std::string t = text;
  EXPECT_TRUE(TrimWhitespace(t, kTrimLeading | kTrimTrailing, kQuoteDouble));
  EXPECT_EQ(t, "\" abc \"");
  t = text;
  EXPECT_TRUE(TrimWhitespace(t, kTrimLeading | kTrimTrailing | kTrimInsideQuotes, kQuoteDouble));
  EXPECT_EQ(t, "\"abc\"");
}

TEST(TrimWhitespace, Table) {
  const struct {
    const char* in;
    unsigned norm, quote;
    const char* out;
  } cases[] = {
      {" a b ", 1, 0, "a b "},      {" a b ", 2, 0, " a b"},       {" a b ", 4, 0, " ab "},
      {" a b ", 7, 0, "ab"},        {"   ", 2, 0, ""},             {"   ", 0, 0, "   "},
      {"\t\r\na\v\f", 3, 0, "a"},   {" 'x y' z ", 7, 1, "'x y'z"}, {" \\  a", 1, 4, "\\  a"},
      {" \\  a", 7, 4, "\\ a"},     {"\x80 a", 4, 0, "\x80""a"},
  };
  for (const auto& c : cases) {
    std::string t = c.in;
    EXPECT_TRUE(TrimWhitespace(t, c.norm, c.quote));
    EXPECT_EQ(t, c.out) << '"' << c.in << "\" norm " << c.norm << " quote " << c.quote;
  }
}

TEST(Quotes, RemoveQuotesAndEscapes) {
  std::string t = "a\"b";
  // An unmatched quote makes removal fail and leaves the text as it was.
  EXPECT_FALSE(RemoveQuotes(t, kQuoteDouble));
  EXPECT_EQ(t, "a\"b");
  t = "'it\"s' \"x'y\"";
  EXPECT_TRUE(RemoveQuotes(t, kQuoteApostrophe | kQuoteDouble));
  // Inside one kind of quote, the other kind is an ordinary character.
  EXPECT_EQ(t, "it\"s x'y");
  t = "\\\"a\\\"";
  EXPECT_TRUE(RemoveQuotes(t, kQuoteDouble | kQuoteEscapes));
  // With escapes enabled, a quote after a backslash is not a delimiter, so this text has no quotes
  // to remove.
  EXPECT_EQ(t, "\\\"a\\\"") << "escaped quotes are copied with their backslash";

  t = "a\\nb\\tc\\\\d\\'\\";
  EXPECT_TRUE(ResolveEscapes(t));
  EXPECT_EQ(t, "a\nb\tc\\d'");
  t = "\\r rest";
  // Only the escape at the start of the text is resolved; the rest is kept.
  EXPECT_TRUE(ResolveEscape(t));
  EXPECT_EQ(t, "\r rest");
  t = "x";
  EXPECT_FALSE(ResolveEscape(t));
  size_t len = 0;
  // A lone backslash has length 1; otherwise the escape is the backslash plus one character.
  EXPECT_TRUE(GetEscapeLength("\\", &len));
  EXPECT_EQ(len, 1u);
  EXPECT_TRUE(GetEscapeLength("\\ab", &len));
  EXPECT_EQ(len, 2u);
  EXPECT_FALSE(GetEscapeLength("", &len));
}

TEST(NormalizeText, AllOrNothing) {
  std::string t = "  \"a \\\"b\"  ";
  // Trimming, quote removal and escape resolution all run: the outer blanks and quotes go, and the
  // escaped quote becomes a plain one.
  EXPECT_TRUE(NormalizeText(t, kQuoteDouble | kQuoteEscapes, 0x33));
  EXPECT_EQ(t, "a \"b");
  t = " \"open ";
  // The unmatched quote fails the quote step, and the earlier trim is undone too.
  EXPECT_FALSE(NormalizeText(t, kQuoteDouble, 0x13));
  EXPECT_EQ(t, " \"open ") << "unchanged after a failed step";
  t = " 'a' ";
  // Quote mask 0 makes apostrophes ordinary characters, so only trimming takes effect.
  EXPECT_TRUE(NormalizeText(t, 0, 0x13));
  EXPECT_EQ(t, "'a'") << "quote removal needs an enabled quote kind";
}

TEST(SplitString, Basics) {
  std::vector<std::string> out;
  // The count 1 allows a single cut, so the remainder stays whole.
  EXPECT_TRUE(SplitString("a,b,c", ",", 1, out, 0, 0, false));
  EXPECT_EQ(out, (std::vector<std::string>{"a", "b,c"}));
  EXPECT_TRUE(SplitString("", ",", out, 0, 0, true));
  EXPECT_TRUE(out.empty());
  // The last argument keeps empty items between separators. A trailing separator does not add an
  // empty item either way.
  EXPECT_TRUE(SplitString("a,,b,", ",", out, 0, 0, false));
  EXPECT_EQ(out, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(SplitString("a,,b,", ",", out, 0, 0, true));
  EXPECT_EQ(out, (std::vector<std::string>{"a", "", "b"}));
  // An empty item that was written as quotes counts as present even when empties are dropped.
  EXPECT_TRUE(SplitString("a,\"\",b", ",", out, kQuoteDouble, kNormRemoveQuotes, false));
  EXPECT_EQ(out, (std::vector<std::string>{"a", "", "b"})) << "a quoted empty item is kept";
  EXPECT_TRUE(SplitString("'x,y' , z", ",", out, kQuoteApostrophe, 0x13, false));
  EXPECT_EQ(out, (std::vector<std::string>{"x,y", "z"}));
  out = {"stale"};
  // A failed split clears stale output rather than leaving a partial list.
  EXPECT_FALSE(SplitString("a,'b", ",", out, kQuoteApostrophe, 0, false));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(SplitString("a; b==c", std::vector<std::string>{"", "==", "; "}, out, 0, 0, false));
  EXPECT_EQ(out, (std::vector<std::string>{"a", "b", "c"})) << "separators tried in order, empty ones skipped";
  // An escaped separator does not cut, and the escape is resolved afterwards.
  EXPECT_TRUE(SplitString("a\\,b,c", ",", out, kQuoteEscapes, kNormResolveEscapes, false));
  EXPECT_EQ(out, (std::vector<std::string>{"a,b", "c"}));
}

TEST(NextToken, LeavesQuotesAndEscapesInTheToken) {
  std::string rest = "\"a,b\",c";
  std::string token;
  bool quoted = false;
  // The token and its separator are removed from rest, and quoted reports whether the token was
  // quoted.
  EXPECT_TRUE(NextToken(rest, {","}, kQuoteDouble, token, &quoted));
  EXPECT_EQ(token, "\"a,b\"");
  EXPECT_TRUE(quoted);
  EXPECT_EQ(rest, "c");
  rest = "\"open";
  EXPECT_FALSE(NextToken(rest, {","}, kQuoteDouble, token, nullptr));
}

TEST(SplitToULongList, DeviceKeyForm) {
  const struct {
    const char* text;
    bool ok;
    std::vector<uint32_t> values;
  } cases[] = {
      {"1-2-3-4-5-6-7-8", true, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"0x10 - 0X1f-010 - 255", true, {16, 31, 8, 255}},
      {"", true, {}},
      {"1-2-", true, {1, 2}},
      {"1--2", false, {}},
      {"-1-2", false, {}},
      {"1-08", false, {}},
      {"1-09", false, {}},
      {"1-x-3", false, {}},
  };
  for (const auto& c : cases) {
    std::vector<uint32_t> out = {99};
    EXPECT_EQ(SplitToULongList(c.text, "-", out, 0, 0, 3, true), c.ok) << c.text;
    EXPECT_EQ(out, c.values) << c.text;
  }
}

TEST(SplitToLists, OtherValueTypes) {
  std::vector<int32_t> l;
  EXPECT_TRUE(SplitToLongList("-1,0x10,+3", ",", l, 0, 3, false));
  EXPECT_EQ(l, (std::vector<int32_t>{-1, 16, 3}));
  std::vector<int64_t> i64;
  EXPECT_TRUE(SplitToInt64List("-9000000000", ",", i64, 0, 3, false));
  EXPECT_EQ(i64, (std::vector<int64_t>{-9000000000}));
  std::vector<uint64_t> u64;
  EXPECT_FALSE(SplitToUInt64List("1,a", ",", u64, 0, 3, false));
  // The bad item "a" empties the list.
  EXPECT_TRUE(u64.empty());
  std::vector<double> d;
  EXPECT_TRUE(SplitToDoubleList("1.5; 2", ";", d, 0, 3, false));
  EXPECT_EQ(d, (std::vector<double>{1.5, 2.0}));
}

TEST(JoinStrings, KeepEmptyQuotingAndTrim) {
  EXPECT_EQ(JoinStrings({"a", "", "b"}, ",", 0, 0, false), "a,b");
  EXPECT_EQ(JoinStrings({"a", "", "b"}, ",", 0, 0, true), "a,,b");
  // Quote 1 wraps in apostrophes and quote 2 in double quotes. Only "x,y", which contains the
  // separator, gets wrapped.
  EXPECT_EQ(JoinStrings({"x,y", "z"}, ",", 1, 0, false), "'x,y',z");
  EXPECT_EQ(JoinStrings({"x,y", "z"}, ",", 2, 0, false), "\"x,y\",z");
  // Trim 1 removes leading blanks only, and 3 removes both sides.
  EXPECT_EQ(JoinStrings({" a ", " b "}, "|", 0, 1, false), "a |b ");
  EXPECT_EQ(JoinStrings({" a ", " b "}, "|", 0, 3, false), "a|b");
  EXPECT_EQ(JoinStrings({}, ",", 0, 0, false), "");
}

TEST(JoinLists, FormatThenJoin) {
  // Each value is formatted with width 3 before joining.
  EXPECT_EQ(JoinLongList({-1, 2, 30}, ", ", 3, -1), " -1,   2,  30");
  EXPECT_EQ(JoinULongList({1, 2}, "-", -1, 2), "01-02");
  EXPECT_EQ(JoinInt64List({-9000000000}, ",", -1, -1), "-9000000000");
  EXPECT_EQ(JoinUInt64List({1}, ",", -1, -1), "1");
  EXPECT_EQ(JoinDoubleList({1.5, 2.0}, ";", -1, -1), "1.5;2");
  EXPECT_EQ(JoinHexList(std::vector<uint32_t>{0x1f, 0xab}, "-", true, -1, 2), "0x1f-0xab");
  // A signed list is shown as 32-bit patterns, and an int64 list as 64-bit ones.
  EXPECT_EQ(JoinHexList(std::vector<int32_t>{-1}, "-", false, -1, -1), "ffffffff");
  EXPECT_EQ(JoinHex64List(std::vector<uint64_t>{0x10}, ",", false, 4, -1), "  10");
  EXPECT_EQ(JoinHex64List(std::vector<int64_t>{-2}, ",", false, -1, -1), "fffffffffffffffe");
}

TEST(GetTimeStamp, CtimeForm) {
  const std::string stamp = GetTimeStamp();
  // ctime layout without its newline: the day name ends at index 3 and the hour ends at index 13.
  ASSERT_EQ(stamp.size(), 24u) << stamp;
  EXPECT_EQ(stamp[3], ' ');
  EXPECT_EQ(stamp[13], ':');
  EXPECT_EQ(stamp.find('\n'), std::string::npos);
}

}  // namespace
