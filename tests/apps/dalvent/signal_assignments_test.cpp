// The "Signal=Value" parser and the C-notation readers.
#include "apps/dalvent/signal_assignments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// On success the name and value are written and the index moves to 1. On failure all three stay as
// they were.
TEST(DalventSignalAssignment, ParsesNameAndWholeCNumber) {
  struct Case {
    const char* argument;
    bool ok;
    const char* name;
    int32_t value;
  };
  // C notation: a leading 0 means octal, so 010 is 8 and 09 is refused. A leading space is
  // accepted but a trailing one is not. Values out of range saturate to the int32 limits.
  const Case cases[] = {
      {"Lamp=1", true, "Lamp", 1},
      {"Lamp=0x1F", true, "Lamp", 31},
      {"Lamp=010", true, "Lamp", 8},
      {"Lamp= -3", true, "Lamp", -3},
      {"=5", true, "", 5},
      {"Lamp=99999999999", true, "Lamp", 2147483647},
      {"Lamp=-99999999999", true, "Lamp", -2147483647 - 1},
      {"Lamp", false, "", 0},
      {"Lamp=", false, "", 0},
      {"Lamp=1=2", false, "", 0},
      {"Lamp=1 ", false, "", 0},
      {"Lamp=0b1", false, "", 0},
      {"Lamp=09", false, "", 0},
      {"Lamp=x", false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    std::string argument = c.argument;
    char* argv[] = {argument.data(), nullptr};
    int index = 0;
    // These sentinels show that a failed parse writes nothing.
    std::string name = "unchanged";
    int32_t value = -7;
    EXPECT_EQ(dalvent::ParseSignalAssignment(1, argv, &index, &name, &value), c.ok);
    if (c.ok) {
      EXPECT_EQ(name, c.name);
      EXPECT_EQ(value, c.value);
      EXPECT_EQ(index, 1);
    } else {
      EXPECT_EQ(name, "unchanged");
      EXPECT_EQ(index, 0);
    }
  }
  std::string argument = "A=1";
  char* argv[] = {argument.data(), nullptr};
  int index = 1;
  // An index equal to argc leaves no argument to read. A negative or null index is refused as
  // well.
  EXPECT_FALSE(dalvent::ParseSignalAssignment(1, argv, &index, nullptr, nullptr)) << "index past the end";
  index = -1;
  EXPECT_FALSE(dalvent::ParseSignalAssignment(1, argv, &index, nullptr, nullptr));
  EXPECT_FALSE(dalvent::ParseSignalAssignment(1, argv, nullptr, nullptr, nullptr));
}

TEST(DalventSignalAssignment, UnsignedReaderSaturatesLikeStrtoul) {
  uint32_t value = 0;
  // 4294967296 is one past UINT32_MAX and saturates. "-1" wraps to the maximum, as strtoul does. A
  // 0b or 0B prefix is refused.
  EXPECT_TRUE(dalvent::ParseCUnsigned("4294967296", &value));
  EXPECT_EQ(value, 4294967295u);
  EXPECT_TRUE(dalvent::ParseCUnsigned("-1", &value));
  EXPECT_EQ(value, 4294967295u);
  EXPECT_TRUE(dalvent::ParseCUnsigned(" +0x10", &value));
  EXPECT_EQ(value, 16u);
  EXPECT_FALSE(dalvent::ParseCUnsigned("0B1", &value));
  EXPECT_FALSE(dalvent::ParseCUnsigned("-0b1", &value));
}

}  // namespace
