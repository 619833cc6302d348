/*
 * Tests CLINTransportConfig, both bare and through BoxConfig, a subclass that defines named
 * parameters with a kind, level and default, and overrides GetChoices and Validate. SetParameter
 * consults the virtual Validate and keeps the old value when it refuses. The base Validate checks
 * choice-kind parameters against GetChoices. ParseParameters applies comma-separated name=value
 * pairs in order and stops at the first bad one, leaving earlier pairs applied. SplitConfigString
 * splits a "type:parameters" string at its first colon.
 */
#include "lin/transport/transport_config.h"

#include <gtest/gtest.h>

#include "foundation/text.h"

namespace {

// A configuration shaped like the converter-box one: free and choice parameters, numeric checks.
class BoxConfig : public CLINTransportConfig {
 public:
  // Each DefineParameter call gives name, kind, level and default value, which the getters in the
  // first test read back.
  BoxConfig() : CLINTransportConfig("TRBv3") {
    DefineParameter("Port", kLINConfigKindFree, 1, "\\\\.\\COM1");
    DefineParameter("InitBaud", kLINConfigKindFree, 2, "19200");
    DefineParameter("BreakMode", kLINConfigKindChoice, 2, "TRB");
    DefineParameter("PowerMode", kLINConfigKindChoice, 2, "TRB");
    DefineParameter("PowerPulse", kLINConfigKindFree, 4, "328");
    DefineParameter("Empty", kLINConfigKindChoice, 3, "");
  }
  // Clears the output first, then fills fixed sets for the two mode parameters. The base Validate
  // compares against these sets case-sensitively, so "com" is refused where "COM" is accepted.
  // Names it does not handle fall through to the base, which offers no choices and returns false.
  bool GetChoices(const std::string& name, std::set<std::string>& choices) override {
    choices.clear();
    if (name == "BreakMode") {
      choices = {"TRB", "COM"};
      return true;
    }
    if (name == "PowerMode") {
      choices = {"TRB", "OFF"};
      return true;
    }
    // Returning true with an empty set makes every value, even "", fail the base choice check.
    if (name == "Empty") return true;  // offers nothing: no value is valid
    return CLINTransportConfig::GetChoices(name, choices);
  }
  // Numeric parameters are parsed with base 0, so "0x1C200" is accepted as 115200, the upper
  // bound. Trailing text such as "19200x" fails the parse. All other names fall through to the
  // base check.
  bool Validate(const std::string& name, const std::string& value) override {
    uint32_t number = 0;
    if (name == "InitBaud") return ParseULong(value, &number, 0) && number >= 2400 && number <= 115200;
    if (name == "PowerPulse") return ParseULong(value, &number, 0) && number >= 1 && number <= 100000;
    return CLINTransportConfig::Validate(name, value);
  }
};

// GetParameterNames replaces the set's content, so "stale" is gone, and std::set sorts the names.
// An undefined name gives an empty value, kind 0 and level 0. GetParameterULong fails on a
// non-numeric value and on an undefined name.
TEST(TransportConfigTest, DefinedParametersWithKindsLevelsAndDefaults) {
  BoxConfig config;
  EXPECT_EQ(config.GetTypeName(), "TRBv3");
  std::set<std::string> names = {"stale"};
  config.GetParameterNames(names);
  EXPECT_EQ(names, (std::set<std::string>{"BreakMode", "Empty", "InitBaud", "Port", "PowerMode", "PowerPulse"}));
  EXPECT_EQ(config.GetParameter("Port"), "\\\\.\\COM1");
  EXPECT_EQ(config.GetParameterKind("BreakMode"), kLINConfigKindChoice);
  EXPECT_EQ(config.GetParameterKind("Port"), kLINConfigKindFree);
  EXPECT_EQ(config.GetParameterLevel("Port"), 1);
  EXPECT_EQ(config.GetParameterLevel("PowerPulse"), 4);
  EXPECT_EQ(config.GetParameter("nope"), "");
  EXPECT_EQ(config.GetParameterKind("nope"), 0);
  EXPECT_EQ(config.GetParameterLevel("nope"), 0);
  uint32_t baud = 0;
  EXPECT_TRUE(config.GetParameterULong("InitBaud", &baud));
  EXPECT_EQ(baud, 19200u);
  EXPECT_FALSE(config.GetParameterULong("Port", &baud));
  EXPECT_FALSE(config.GetParameterULong("nope", &baud));

  // A default-built config has an empty type name and no parameters, and GetParameterNames empties
  // the set it is given.
  CLINTransportConfig bare;
  EXPECT_EQ(bare.GetTypeName(), "");
  bare.GetParameterNames(names);
  EXPECT_TRUE(names.empty());
}

// Redefining replaces kind, level and value together, discarding the 9600 set just before.
TEST(TransportConfigTest, RedefiningResetsTheValue) {
  BoxConfig config;
  ASSERT_TRUE(config.SetParameter("InitBaud", "9600"));
  config.DefineParameter("InitBaud", kLINConfigKindChoice, 7, "2400");
  EXPECT_EQ(config.GetParameter("InitBaud"), "2400");
  EXPECT_EQ(config.GetParameterKind("InitBaud"), kLINConfigKindChoice);
  EXPECT_EQ(config.GetParameterLevel("InitBaud"), 7);
}

// Covers the range edges 2400..115200 and 1..100000, hex input, a trailing character, letter case,
// an empty value on a free parameter, an undefined name, and a name with a leading space, since
// names are not trimmed. Each case checks the result and that the stored value is either the new
// one or unchanged.
TEST(TransportConfigTest, SetParameterValidatesAndKeepsTheOldValueOnRefusal) {
  BoxConfig config;
  const struct {
    const char* name;
    const char* value;
    bool accepted;
  } cases[] = {
      {"BreakMode", "COM", true},      {"BreakMode", "RTS", false},     {"BreakMode", "com", false},
      {"PowerMode", "OFF", true},      {"InitBaud", "0x1C200", true},   {"InitBaud", "2399", false},
      {"InitBaud", "115201", false},   {"InitBaud", "19200x", false},   {"PowerPulse", "0", false},
      {"PowerPulse", "100001", false}, {"PowerPulse", "100000", true},  {"Port", "", true},
      {"Port", "/dev/ttyUSB0", true},  {"Empty", "", false},            {"Empty", "x", false},
      {"Undefined", "x", false},       {" Port", "x", false},
  };
  for (const auto& c : cases) {
    const std::string before = config.GetParameter(c.name);
    EXPECT_EQ(config.SetParameter(c.name, c.value), c.accepted) << c.name << "=" << c.value;
    EXPECT_EQ(config.GetParameter(c.name), c.accepted ? std::string(c.value) : before) << c.name << "=" << c.value;
  }
}

// The base class alone: a choice parameter accepts nothing, a free one accepts anything, and
// Validate passes an undefined name, but SetParameter still refuses it.
TEST(TransportConfigTest, BaseValidationOfChoiceParameters) {
  CLINTransportConfig config;
  config.DefineParameter("Mode", kLINConfigKindChoice, 1, "A");
  config.DefineParameter("Free", kLINConfigKindFree, 1, "A");
  EXPECT_FALSE(config.Validate("Mode", "A")) << "the base offers no choices";
  EXPECT_TRUE(config.Validate("Free", "anything"));
  EXPECT_TRUE(config.Validate("Undefined", "anything"));
  EXPECT_FALSE(config.SetParameter("Undefined", "anything")) << "only defined parameters change";
  std::set<std::string> choices;
  EXPECT_FALSE(config.GetChoices("Mode", choices));
}

// Empty text changes nothing and one trailing comma is tolerated. The value is everything after
// the first '=', so "a=b=c" stays whole and spaces are kept. A later pair for the same name
// overrides an earlier one.
TEST(TransportConfigTest, ParseParametersAcceptsListsAsGiven) {
  const struct {
    const char* text;
    const char* port;
    const char* baud;
  } cases[] = {
      {"", "\\\\.\\COM1", "19200"},
      {"Port=COM3", "COM3", "19200"},
      {"Port=COM3,", "COM3", "19200"},
      {"Port=COM3,InitBaud=9600", "COM3", "9600"},
      {"InitBaud=9600,Port=a=b=c", "a=b=c", "9600"},
      {"Port=", "", "19200"},
      {"Port= COM3 ", " COM3 ", "19200"},
      {"Port=x,Port=y", "y", "19200"},
  };
  for (const auto& c : cases) {
    BoxConfig config;
    EXPECT_TRUE(config.ParseParameters(c.text)) << c.text;
    EXPECT_EQ(config.GetParameter("Port"), c.port) << c.text;
    EXPECT_EQ(config.GetParameter("InitBaud"), c.baud) << c.text;
  }
}

// Refused are a leading or doubled comma, a pair without '=', an empty name, an unknown name, a
// space before a name, an invalid value, a lone comma and two trailing commas. baud_after shows
// that pairs before the bad one stay applied while later ones are never reached: the final
// InitBaud=4800 is never applied. Port keeps its default in every case.
TEST(TransportConfigTest, ParseParametersRefusesBadListsKeepingEarlierPairs) {
  const struct {
    const char* text;
    const char* baud_after;
  } cases[] = {
      {",Port=COM3", "19200"},
      {"InitBaud=9600,,Port=COM3", "9600"},
      {"InitBaud=9600,Port", "9600"},
      {"=COM3", "19200"},
      {"InitBaud=9600,Unknown=1", "9600"},
      {"InitBaud=9600, Port=COM3", "9600"},
      {"InitBaud=9600,BreakMode=RTS,InitBaud=4800", "9600"},
      {",", "19200"},
      {"InitBaud=9600,,", "9600"},
  };
  for (const auto& c : cases) {
    BoxConfig config;
    EXPECT_FALSE(config.ParseParameters(c.text)) << c.text;
    EXPECT_EQ(config.GetParameter("InitBaud"), c.baud_after) << c.text;
    EXPECT_EQ(config.GetParameter("Port"), "\\\\.\\COM1") << c.text;
  }
}

// Without a colon the call returns false. Otherwise the type is the text before the first colon
// and the parameters are everything after it, later colons included. An empty type is allowed.
TEST(TransportConfigTest, SplitConfigString) {
  std::string type = "x";
  std::string params = "y";
  EXPECT_FALSE(SplitConfigString("TRBv3", type, params));
  EXPECT_TRUE(SplitConfigString("TRBv3:", type, params));
  EXPECT_EQ(type, "TRBv3");
  EXPECT_EQ(params, "");
  EXPECT_TRUE(SplitConfigString("TRBv3:Port=C:\\x,InitBaud=9600", type, params));
  EXPECT_EQ(type, "TRBv3");
  EXPECT_EQ(params, "Port=C:\\x,InitBaud=9600");
  EXPECT_TRUE(SplitConfigString(":", type, params));
  EXPECT_EQ(type, "");
}

}  // namespace
