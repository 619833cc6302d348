/*
 * Tests Profile parsing of INI-style text: sections, key lookups through GetString, key lists in
 * file order through GetKeys, and Load on a missing file. The cases cover a leading byte order
 * mark, CRLF lines, comments, quotes, duplicate keys, case-insensitive names and a repeated
 * section.
 */
#include "platform/profile.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using platform::Profile;

// Returns nullopt when GetString fails. The "untouched" default shows whether a successful call
// wrote the value.
std::optional<std::string> Get(const Profile& profile, const char* section, const char* key) {
  std::string value = "untouched";
  if (!profile.GetString(section, key, &value)) return std::nullopt;
  return value;
}

TEST(ProfileTest, ValuesAsTheWindowsProfileReadsThem) {
  // Lines before the first section, comment lines and an empty key are dropped. Text after a
  // section's closing bracket is ignored.
  const Profile profile = Profile::Parse(
      "\xEF\xBB\xBF"
      "top=ignored\r\n"
      "; a comment\r\n"
      "  [ Global ]  trailing\r\n"
      "  EnterMethod =  V2  \r\n"
      "Quoted=\"  a b  \"\n"
      "Single='x'\n"
      "Unmatched=\"x'\n"
      "OneQuote=\"\n"
      "Empty=\n"
      "Bare\n"
      "enterMETHOD=second\n"
      "  ;EnterCount=7\n"
      "Equals=a=b\n"
      "=novalue\n");
  // Each expected value is the value GetString should give, or nullopt where the lookup must fail.
  const struct {
    const char* section;
    const char* key;
    std::optional<std::string> value;
  } cases[] = {
      {"global", "entermethod", "V2"},     // names ignore case; value trimmed; the first key wins
      {"GLOBAL", "Quoted", "  a b  "},     // quotes removed, inner blanks kept
      {"Global", "Single", "x"},
      {"Global", "Unmatched", "\"x'"},     // quotes that do not match stay
      {"Global", "OneQuote", "\""},
      {"Global", "Empty", ""},
      {"Global", "Bare", ""},
      {"Global", "EnterCount", std::nullopt},  // comment
      {"Global", "Equals", "a=b"},
      {"Global", "top", std::nullopt},         // before any section
      {"Other", "EnterMethod", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Get(profile, c.section, c.key), c.value) << c.section << "/" << c.key;
  }
  // Keys keep file order and their original case. The second EnterMethod is a case-insensitive
  // duplicate and is not listed again.
  EXPECT_EQ(profile.GetKeys("global"),
            (std::vector<std::string>{"EnterMethod", "Quoted", "Single", "Unmatched", "OneQuote", "Empty", "Bare",
                                      "Equals"}));
}

// "[productmap]" matches "[ProductMap]" regardless of case, so its keys join the first section:
// the repeated key keeps its first value "A", and the new key "9,9,9" is appended.
TEST(ProfileTest, KeysInFileOrderOnceAndARepeatedSectionContinuesTheFirst) {
  const Profile profile = Profile::Parse(
      "[ProductMap]\n0x1B64,0x474,0x51=B\n0x1,0x2,0x3=A\n[Global]\nx=1\n[productmap]\n0x1,0x2,0x3=C\n9,9,9=D");
  EXPECT_EQ(profile.GetKeys("ProductMap"), (std::vector<std::string>{"0x1B64,0x474,0x51", "0x1,0x2,0x3", "9,9,9"}));
  EXPECT_EQ(Get(profile, "ProductMap", "0x1,0x2,0x3"), "A");
  EXPECT_TRUE(profile.GetKeys("Missing").empty());
}

// Load on a missing file returns false and leaves the profile with no sections, even the one
// parsed before.
TEST(ProfileTest, AMissingFileLoadsNothing) {
  Profile profile = Profile::Parse("[a]\nb=c\n");
  EXPECT_FALSE(Profile::Load("/nonexistent/dir/Vornix.ini", &profile));
  EXPECT_TRUE(profile.GetSections().empty());
}

}  // namespace
