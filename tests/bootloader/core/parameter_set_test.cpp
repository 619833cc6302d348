/*
 * Exercises CZORParameterSet: a root set defined from the spec table kTable and a child set
 * layered on it. It covers value lookup through the layers, normalisation of numbers and bools,
 * parsing of comma-separated assignments with their error codes and messages, and masking of
 * secret values in listings and echoes. Reports go through a COSAReporter whose callback Capture
 * copies each report into the Captured record that g_captured points at. The fixture sets that
 * pointer for its lifetime, and Assign returns the reported code, or 0 on success.
 */
#include "bootloader/core/parameter_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/reporter.h"

namespace {

// Holds the last report seen and how many there were; -1 means none yet.
struct Captured {
  int type = -1;
  int code = -1;
  std::string message;
  int count = 0;
};
// Null outside a fixture, so Capture records nothing then.
Captured* g_captured = nullptr;

// Records the type, code and message text of each report and returns false for all of them.
bool Capture(COSAReporter*, int type, int, int code, const std::string* message, uint32_t) {
  if (g_captured != nullptr) {
    g_captured->type = type;
    g_captured->code = code;
    g_captured->message = *message;
    ++g_captured->count;
  }
  return false;
}

// Allowed values for Mode. "0x10" shows that a string value is compared as written, not as a
// number.
constexpr const char* kModes[] = {"fast", "safe", "0x10"};

// Row order is the order GetNames reports. Mode holds an allowed list, Fixed refuses any change,
// and MemLock is hidden and marked secret.
constexpr ZORParameterSpec kTable[] = {
    {.kind = ZORParameterKind::String, .name = "Key", .description = "Device key", .default_text = "1-2-3-4-5-6-7-8"},
    {.kind = ZORParameterKind::Bool, .name = "FlashNoCheck", .description = "No check", .default_bool = false},
    {.kind = ZORParameterKind::Number, .name = "Delay", .description = "Delay", .default_number = 10},
    {.kind = ZORParameterKind::RangedNumber,
     .name = "OTPSoakCount",
     .description = "Soak",
     .level = ZOR_PL_ADVANCED,
     .default_number = 20,  // outside its range: stands until a valid value is assigned
     .minimum = 0,
     .maximum = 15},
    {.kind = ZORParameterKind::Time,
     .name = "CallProcProcessTime",
     .description = "Procedure time",
     .level = ZOR_PL_EXPERT,
     .default_number = 200000},
    {.kind = ZORParameterKind::String, .name = "Name", .description = "Free text", .default_text = "x"},
    {.kind = ZORParameterKind::String,
     .name = "Mode",
     .description = "Mode",
     .value_mode = ZOR_PVM_ALLOWED_ONLY,
     .default_text = "safe",
     .allowed = kModes},
    {.kind = ZORParameterKind::Number,
     .name = "Fixed",
     .description = "Cannot change",
     .value_mode = ZOR_PVM_FIXED,
     .default_number = 1},
    {.kind = ZORParameterKind::String,
     .name = "MemLock",
     .description = "Memory lock",
     .level = ZOR_PL_HIDDEN,
     .default_text = "9-9",
     .secret = true},
};

class ParameterSetTest : public ::testing::Test {
 protected:
  // Points g_captured at this fixture's record until the destructor clears it.
  ParameterSetTest() : reporter_("TEST", &Capture, 0) { g_captured = &captured_; }
  ~ParameterSetTest() override { g_captured = nullptr; }

  // Runs ParseAssignments on a fresh child; returns the code reported (0 for success).
  int Assign(const std::string& text) {
    // Cleared on each call so that the code and count belong to this parse alone.
    captured_ = Captured();
    const bool ok = child_.ParseAssignments(text, &reporter_);
    // A parse must succeed exactly when it reports nothing, and may report at most once.
    EXPECT_EQ(ok, captured_.count == 0) << text;
    EXPECT_LE(captured_.count, 1) << text;
    return ok ? 0 : captured_.code;
  }

  // root_ is declared before child_ so that it exists when child_ takes its address.
  CZORParameterSet root_{std::span<const ZORParameterSpec>(kTable)};
  CZORParameterSet child_{&root_};
  COSAReporter reporter_;
  Captured captured_;
};

TEST_F(ParameterSetTest, TableDefinesEveryRowInOrder) {
  EXPECT_EQ(root_.GetRejectedDefinitionCount(), 0);
  // GetNames replaces the contents, so the stale entry must not survive.
  std::vector<std::string> names{"stale"};
  child_.GetNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"Key", "FlashNoCheck", "Delay", "OTPSoakCount", "CallProcProcessTime",
                                             "Name", "Mode", "Fixed", "MemLock"}));
  // A bool parameter is allowed-only, with the list false and true. Names are case-sensitive:
  // "delay" has type 0. Without a list, GetAllowedValues fails and leaves the vector as it was.
  EXPECT_EQ(child_.GetType("FlashNoCheck"), ZOR_PT_BOOL);
  EXPECT_EQ(child_.GetValueMode("FlashNoCheck"), ZOR_PVM_ALLOWED_ONLY);
  EXPECT_EQ(child_.GetLevel("OTPSoakCount"), ZOR_PL_ADVANCED);
  EXPECT_EQ(child_.GetDescription("Delay"), "Delay");
  EXPECT_EQ(child_.GetType("delay"), 0);
  EXPECT_EQ(child_.GetDescription("nope"), "");
  std::vector<std::string> allowed;
  EXPECT_TRUE(child_.GetAllowedValues("FlashNoCheck", allowed));
  EXPECT_EQ(allowed, (std::vector<std::string>{"false", "true"}));
  EXPECT_TRUE(child_.GetAllowedValues("Mode", allowed));
  EXPECT_EQ(allowed, (std::vector<std::string>{"fast", "safe", "0x10"}));
  allowed = {"untouched"};
  EXPECT_FALSE(child_.GetAllowedValues("Delay", allowed));
  EXPECT_EQ(allowed, std::vector<std::string>{"untouched"});
}

// Only the root takes definitions, ranges and allowed values, and a name already defined cannot be
// defined again.
TEST_F(ParameterSetTest, DefinitionsOnlyOnRootAndOncePerName) {
  EXPECT_FALSE(child_.DefineNumber("Other", "", ZOR_PVM_FREE, ZOR_PL_NORMAL, 1));
  EXPECT_FALSE(root_.DefineNumber("Delay", "", ZOR_PVM_FREE, ZOR_PL_NORMAL, 1));
  EXPECT_FALSE(child_.SetRange("Delay", 0, 1));
  EXPECT_FALSE(root_.SetRange("Unknown", 0, 1));
  EXPECT_FALSE(child_.AddAllowedValue("Mode", "slow"));
  EXPECT_FALSE(root_.AddAllowedValue("Delay", "5"));  // value mode 3 holds no list
  // A new root definition is visible from the child at once, and its negative default reads back
  // as "-4".
  EXPECT_TRUE(root_.DefineNumber("Other", "", ZOR_PVM_FREE, ZOR_PL_NORMAL, -4));
  EXPECT_EQ(child_.GetValue("Other", "d"), "-4");
}

// A set's own value hides the root's, while a sibling without its own value sees the root's
// current one. With false, Exists looks only at the set itself; with true, it also counts the
// root.
TEST_F(ParameterSetTest, NearestLayerWins) {
  CZORParameterSet other(&root_);
  EXPECT_TRUE(child_.SetValue("Delay", "25"));
  EXPECT_EQ(child_.GetNumber("Delay", 0), 25u);
  EXPECT_EQ(other.GetNumber("Delay", 0), 10u);
  EXPECT_TRUE(root_.SetValue("Delay", "30"));
  EXPECT_EQ(child_.GetNumber("Delay", 0), 25u);  // the device's own value keeps hiding the type's
  EXPECT_EQ(other.GetNumber("Delay", 0), 30u);
  EXPECT_TRUE(child_.Exists("Delay", false));
  EXPECT_FALSE(other.Exists("Delay", false));
  EXPECT_TRUE(other.Exists("Delay", true));
  EXPECT_EQ(other.GetValue("Missing", "fallback"), "fallback");
}

// Numbers accept decimal, 0x hex and leading-0 octal with leading spaces only, are rewritten as
// decimal and must fit int32_t. Bools take true or false in any case, or a number, which is true
// when not 0. Strings stay as written, and number gets their value when they parse as one. On
// failure the text is kept and number is 0, except for unknown type 7, whose number is still
// parsed.
TEST(NormalizeParameterValue, RewritesValuesIntoTheirStoredForm) {
  struct Case {
    int32_t type;
    const char* in;
    bool ok;
    const char* out;
    int32_t number;
  };
  const Case cases[] = {
      {ZOR_PT_NUMBER, "0x10", true, "16", 16},
      {ZOR_PT_NUMBER, "010", true, "8", 8},
      {ZOR_PT_NUMBER, "  12", true, "12", 12},
      {ZOR_PT_NUMBER, "12 ", false, "12 ", 0},
      {ZOR_PT_NUMBER, "-2147483648", true, "-2147483648", INT32_MIN},
      {ZOR_PT_NUMBER, "2147483648", false, "2147483648", 0},  // no silent saturation
      {ZOR_PT_NUMBER, "0xFFFFFFFF", false, "0xFFFFFFFF", 0},
      {ZOR_PT_NUMBER, "", false, "", 0},
      {ZOR_PT_BOOL, "TRUE", true, "true", 1},
      {ZOR_PT_BOOL, "fAlSe", true, "false", 0},
      {ZOR_PT_BOOL, "0x20", true, "true", 1},
      {ZOR_PT_BOOL, "00", true, "false", 0},
      {ZOR_PT_BOOL, "yes", false, "yes", 0},
      {ZOR_PT_STRING, "0x20", true, "0x20", 32},
      {ZOR_PT_STRING, "abc", true, "abc", 0},
      {7, "5", false, "5", 5},
  };
  for (const Case& c : cases) {
    std::string value = c.in;
    // -99 shows that every path writes number.
    int32_t number = -99;
    EXPECT_EQ(NormalizeParameterValue(c.type, value, &number), c.ok) << c.type << " " << c.in;
    EXPECT_EQ(value, c.out) << c.in;
    EXPECT_EQ(number, c.number) << c.in;
  }
  std::string value = "1";
  // A null number pointer is accepted.
  EXPECT_TRUE(NormalizeParameterValue(ZOR_PT_BOOL, value, nullptr));
}

// Values go to the child and are stored normalised: bool "017" is octal 15 and so true, and "0x1F"
// becomes 31. Only the first "=" splits, so Name gets "a=b". An empty value is stored as an empty
// string, and an empty text or a trailing comma passes.
TEST_F(ParameterSetTest, AssignmentsStoreNormalisedValues) {
  EXPECT_EQ(Assign("FlashNoCheck=TRUE"), 0);
  EXPECT_EQ(child_.GetValue("FlashNoCheck", ""), "true");
  EXPECT_EQ(Assign("FlashNoCheck=0"), 0);
  EXPECT_EQ(child_.GetValue("FlashNoCheck", ""), "false");
  EXPECT_EQ(Assign("FlashNoCheck=017"), 0);
  EXPECT_EQ(child_.GetValue("FlashNoCheck", ""), "true");
  EXPECT_EQ(Assign("Delay=0x1F,OTPSoakCount=010"), 0);
  EXPECT_EQ(child_.GetValue("Delay", ""), "31");
  EXPECT_EQ(child_.GetValue("OTPSoakCount", ""), "8");
  EXPECT_EQ(Assign("Name=a=b"), 0);
  EXPECT_EQ(child_.GetValue("Name", ""), "a=b");
  EXPECT_EQ(Assign("Name="), 0);
  EXPECT_EQ(child_.GetValue("Name", "unset"), "");
  EXPECT_EQ(Assign(""), 0);
  EXPECT_EQ(Assign("Delay=5,"), 0);
  EXPECT_EQ(child_.GetNumber("Delay", 0), 5u);
  EXPECT_EQ(Assign("Mode=0x10"), 0);  // compared after normalisation: a string stays as written
  EXPECT_EQ(child_.GetValue("Mode", ""), "0x10");
  EXPECT_EQ(root_.GetValue("Delay", ""), "10");  // the type's value is untouched
}

// Code 1 is an empty part, 2 a part without "=", and 3 an unknown name (case and spaces count).
// Code 4 is a refused value: not normalisable, outside the range, not in the case-sensitive
// allowed list, any value for Fixed, or a time outside 0 to 2147483647. Each failure gives one
// RT_ERROR report.
TEST_F(ParameterSetTest, AssignmentErrorsCarryTheirCodesAndTexts) {
  struct Case {
    const char* text;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {",Delay=1", 1, "Syntax error while parsing ',Delay=1'. An empty parameter assignment encountered."},
      {"Delay=1,,Name=2", 1, "Syntax error while parsing 'Delay=1,,Name=2'. An empty parameter assignment encountered."},
      {"Delay", 2, "Syntax error while parsing 'Delay'. Missing value part in assignment."},
      {"delay=1", 3, "Unknown parameter name 'delay'."},
      {"=1", 3, "Unknown parameter name ''."},
      {" Delay=1", 3, "Unknown parameter name ' Delay'."},
      {"Delay=", 4, "Can't set parameter 'Delay' to value ''."},
      {"FlashNoCheck=", 4, "Can't set parameter 'FlashNoCheck' to value ''."},
      {"FlashNoCheck=maybe", 4, "Can't set parameter 'FlashNoCheck' to value 'maybe'."},
      {"Delay=1 ", 4, "Can't set parameter 'Delay' to value '1 '."},
      {"OTPSoakCount=16", 4, "Can't set parameter 'OTPSoakCount' to value '16'."},
      {"OTPSoakCount=-1", 4, "Can't set parameter 'OTPSoakCount' to value '-1'."},
      {"Mode=slow", 4, "Can't set parameter 'Mode' to value 'slow'."},
      {"Mode=SAFE", 4, "Can't set parameter 'Mode' to value 'SAFE'."},
      {"Fixed=1", 4, "Can't set parameter 'Fixed' to value '1'."},
      {"CallProcProcessTime=-1", 4, "Can't set parameter 'CallProcProcessTime' to value '-1'."},
      {"CallProcProcessTime=2147483648", 4, "Can't set parameter 'CallProcProcessTime' to value '2147483648'."},
      {"CallProcProcessTime=4294967295", 4, "Can't set parameter 'CallProcProcessTime' to value '4294967295'."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Assign(c.text), c.code) << c.text;
    EXPECT_EQ(captured_.type, RT_ERROR) << c.text;
    EXPECT_EQ(captured_.message, c.message) << c.text;
  }
}

// A time accepts 0 through 0x7FFFFFFF.
TEST_F(ParameterSetTest, TimeParametersTakeTheWholeNonNegativeRange) {
  EXPECT_EQ(Assign("CallProcProcessTime=0"), 0);
  EXPECT_EQ(child_.GetNumber("CallProcProcessTime", 7), 0u);
  EXPECT_EQ(Assign("CallProcProcessTime=0x7FFFFFFF"), 0);
  EXPECT_EQ(child_.GetNumber("CallProcProcessTime", 7), 2147483647u);
  EXPECT_EQ(Assign("CallProcProcessTime=2147483648"), 4);
  EXPECT_EQ(child_.GetNumber("CallProcProcessTime", 7), 2147483647u);  // refused, value unchanged
}

// Parsing runs left to right and stops at the first error: Delay=3 is kept, and Name=z is never
// reached, so Name keeps its default "x".
TEST_F(ParameterSetTest, AssignmentsBeforeAnErrorStayApplied) {
  EXPECT_EQ(Assign("Delay=3,Unknown=1,Name=z"), 3);
  EXPECT_EQ(child_.GetValue("Delay", ""), "3");
  EXPECT_EQ(child_.GetValue("Name", ""), "x");
  EXPECT_FALSE(child_.ParseAssignments("Delay", nullptr));  // no reporter: no crash
}

// GetNumber returns the fallback when the stored value lies outside the parameter's range or the
// parameter is not of a number kind, and reads -1 as 0xFFFFFFFF.
TEST_F(ParameterSetTest, NumberAndBoolGetters) {
  EXPECT_EQ(child_.GetNumber("OTPSoakCount", 99), 99u);  // default 20 lies outside 0..15
  EXPECT_EQ(child_.GetValue("OTPSoakCount", ""), "20");
  EXPECT_TRUE(child_.SetValue("OTPSoakCount", "15"));
  EXPECT_EQ(child_.GetNumber("OTPSoakCount", 99), 15u);
  EXPECT_TRUE(child_.SetValue("Name", "12"));
  EXPECT_EQ(child_.GetNumber("Name", 77), 77u);  // not a number parameter
  EXPECT_TRUE(child_.SetValue("Delay", "256"));
  EXPECT_TRUE(child_.GetBool("Delay", false));  // "number not 0", not its low byte
  EXPECT_TRUE(child_.SetValue("Delay", "-1"));
  EXPECT_EQ(child_.GetNumber("Delay", 0), 0xFFFFFFFFu);
  EXPECT_FALSE(child_.GetBool("FlashNoCheck", true));
  // An unknown name yields the fallback.
  EXPECT_TRUE(child_.GetBool("Unknown", true));
  EXPECT_FALSE(child_.GetBool("Name", false));  // "12" of a string parameter is no number here
  EXPECT_TRUE(child_.SetValue("Name", "TRUE"));
  EXPECT_TRUE(child_.GetBool("Name", false));
}

// Key is secret although its row is not marked, and MemoryPassword1 is taken as secret by name
// alone. Secret values show as eight stars, levels above normal get a prefix, and hidden or
// unknown names give an empty line. Without a set, "key" is still masked by its name. After
// SetSecret, a refusal message masks the value too.
TEST_F(ParameterSetTest, SecretValuesAreMaskedInListingsAndEchoes) {
  EXPECT_TRUE(child_.IsSecret("Key"));
  EXPECT_TRUE(child_.IsSecret("MemLock"));
  EXPECT_TRUE(IsSecretParameterName("MemoryPassword1"));
  EXPECT_FALSE(child_.IsSecret("Name"));
  EXPECT_EQ(FormatParameterListLine(child_, "Key"), "      Key='********' [Device key]\n");
  EXPECT_EQ(FormatParameterListLine(child_, "OTPSoakCount"), "      (Advanced) OTPSoakCount='20' [Soak]\n");
  EXPECT_EQ(FormatParameterListLine(child_, "CallProcProcessTime"),
            "      (Expert) CallProcProcessTime='200000' [Procedure time]\n");
  EXPECT_EQ(FormatParameterListLine(child_, "MemLock"), "");  // hidden
  EXPECT_EQ(FormatParameterListLine(child_, "Unknown"), "");
  EXPECT_EQ(MaskParameterAssignments(&child_, "Delay=1,Key=1-2-3-4-5-6-7-8,MemLock=,Name=a=b,odd"),
            "Delay=1,Key=********,MemLock=********,Name=a=b,odd");
  EXPECT_EQ(MaskParameterAssignments(nullptr, "key=5,Mode=x"), "key=********,Mode=x");
  EXPECT_EQ(MaskParameterValue(&child_, "Name", "v"), "v");
  EXPECT_TRUE(root_.SetRange("Delay", 0, 10));
  EXPECT_TRUE(root_.SetSecret("Delay"));
  EXPECT_EQ(Assign("Delay=11"), 4);
  EXPECT_EQ(captured_.message, "Can't set parameter 'Delay' to value '********'.");
}

// A secret's value is masked whole: comma parts without "=" after it are taken as part of it, so no
// piece of a key that holds commas (or quotes around them) reaches an echo or a message.
TEST_F(ParameterSetTest, SecretValuesAreMaskedWholeAcrossCommas) {
  struct Case {
    const char* text;
    const char* masked;
  };
  const Case cases[] = {
      {"Key=abc,def", "Key=********"},
      {"Key=\"abc,def\",Delay=1", "Key=********,Delay=1"},
      {"Delay=1,Key='a,b,,c',Name=x,odd", "Delay=1,Key=********,Name=x,odd"},
      {"Key=a,,", "Key=********"},
      {",Key=,x", ",Key=********"},
      {"Name=a,odd,MemLock=s,t,Key=u,v", "Name=a,odd,MemLock=********,Key=********"},
      {"key=5,6,Mode=x", "key=********,Mode=x"},  // a secret-looking name the set does not define
      {"Key=ab,c=d", "Key=********,c=d"},          // a part with "=" is an assignment of its own
  };
  // Each expected text drops the comma parts a secret swallowed and keeps everything after the
  // next part that holds "=".
  for (const Case& c : cases) EXPECT_EQ(MaskParameterAssignments(&child_, c.text), c.masked) << c.text;

  // The parser's messages that quote the whole text.
  EXPECT_EQ(Assign("Key=abc,def"), 2);
  // The parser splits at every comma, so "def" is a part without "=" (code 2), yet the quoted text
  // in the message is masked.
  EXPECT_EQ(captured_.message, "Syntax error while parsing 'Key=********'. Missing value part in assignment.");
  // Quotes do not shield commas from the parser: the doubled comma inside them is an empty part,
  // code 1.
  EXPECT_EQ(Assign("Delay=1,Key=\"ab,,cd\",Name=y"), 1);
  EXPECT_EQ(captured_.message,
            "Syntax error while parsing 'Delay=1,Key=********,Name=y'. An empty parameter assignment encountered.");
  EXPECT_EQ(Assign("Key=a,,"), 1);
  EXPECT_EQ(captured_.message, "Syntax error while parsing 'Key=********'. An empty parameter assignment encountered.");
  // With no secret in the text, the message quotes it as written.
  EXPECT_EQ(Assign("Name=secretless,odd"), 2);
  EXPECT_EQ(captured_.message, "Syntax error while parsing 'Name=secretless,odd'. Missing value part in assignment.");
}

}  // namespace
