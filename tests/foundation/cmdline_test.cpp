/*
 * Tests how a command parses an argv array: options defined by the command or its parent, plain
 * arguments, argument ranges, assignment helpers, and the errors sent to a reporter. The fixture
 * builds a parent command with two options and a child command, passing the parent to the child's
 * constructor, with two options of its own. The child's Parse is handed the reporter, and the
 * reporter's callback records each message in a global list. SetUp empties that list, so each test
 * sees only its own reports.
 */
#include "foundation/cmdline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/reporter.h"

namespace {

// Messages the reporter has delivered since the last clear. Every test here shares it, so each
// test and each table case clears it before parsing.
std::vector<std::string> g_errors;
// Reporter callback that accepts only errors with code 0 and keeps the message text for the
// assertions.
bool Collect(COSAReporter*, int type, int, int code, const std::string* message, uint32_t) {
  EXPECT_EQ(type, RT_ERROR);
  EXPECT_EQ(code, 0);
  g_errors.push_back(*message);
  return true;
}

class CmdLine : public ::testing::Test {
 protected:
  void SetUp() override {
    g_errors.clear();
    top_.AddOption(new COSACmdLineOption("verbose"));
    top_.AddOption(new COSACmdLineOption("port", "COM1"));
    sub_.AddOption(new COSACmdLineOption("x", "0"));
    sub_.AddOption(new COSACmdLineOption("y"));
  }
  // Passes the vector's size and data as argc and argv. When index is given, parsing starts there,
  // and afterwards it points at the first entry that was not consumed, as ArgumentRangeAndIndex
  // shows.
  bool ParseSub(std::vector<const char*> argv, int* index = nullptr) {
    return sub_.Parse(static_cast<int>(argv.size()), argv.data(), index, &reporter_);
  }
  COSAReporter reporter_{"CMDL", Collect, 0};
  COSACmdLineCommand top_{nullptr};
  // sub_ takes top_ as its parent, and top_ is constructed first because it is declared first.
  COSACmdLineCommand sub_{&top_};
};

TEST_F(CmdLine, ParentOptionsAreFoundAndMarkedInTheParent) {
  // argv[0] becomes the command name. --verbose is defined only in the parent, --x takes the next
  // entry as its value, and arg is the only argument.
  ASSERT_TRUE(ParseSub({"prog", "--verbose", "--x", "5", "arg"}));
  EXPECT_EQ(sub_.GetName(), "prog");
  EXPECT_TRUE(top_.FindOption("verbose", false)->specified);
  EXPECT_EQ(sub_.FindOption("verbose", false), nullptr);
  uint32_t x = 0;
  EXPECT_TRUE(sub_.FindOption("x", false)->GetValueAsULong(&x));
  EXPECT_EQ(x, 5u);
  EXPECT_EQ(*sub_.GetArgument(0), "arg");
  EXPECT_EQ(sub_.GetArgument(1), nullptr);
  // With false, the search stays in the command itself, which is why sub_ does not see verbose.
  // port was never given on the line, so the value from its constructor survives.
  EXPECT_EQ(top_.FindOption("port", true)->value, "COM1") << "default kept";
}

TEST_F(CmdLine, Errors) {
  const struct {
    std::vector<const char*> argv;
    const char* message;
  } cases[] = {
      {{"c", "--nope"}, "Unknown option '--nope'"},
      {{"c", "--x"}, "Option '--x' requires an argument"},
      {{"c", "--x", "--y"}, "Option '--x' requires an argument"},
      {{"c", "--y", "--y"}, "Option '--y' specified multiple times in the same context."},
      {{"c", "--x", "1", "--x", "2"}, "Option '--x' specified multiple times in the same context."},
  };
  // Each case parses into a fresh child of top_, so an option marked as given in one case cannot
  // turn into a duplicate in the next. Each case must produce exactly one error.
  for (const auto& c : cases) {
    g_errors.clear();
    COSACmdLineCommand fresh(&top_);
    fresh.AddOption(new COSACmdLineOption("x", "0"));
    fresh.AddOption(new COSACmdLineOption("y"));
    EXPECT_FALSE(fresh.Parse(static_cast<int>(c.argv.size()), c.argv.data(), nullptr, &reporter_));
    ASSERT_EQ(g_errors.size(), 1u);
    EXPECT_EQ(g_errors[0], c.message);
  }
  // With no reporter, an unknown option still makes Parse fail, and nothing reaches g_errors.
  EXPECT_FALSE(sub_.Parse(2, std::vector<const char*>{"c", "--nope"}.data(), nullptr, nullptr)) << "silent";
}

TEST_F(CmdLine, ArgumentRangeAndIndex) {
  // The bounds (2, 1) act as (1, 2). The parse takes a and b and stops before c.
  sub_.SetArgumentRange(2, 1);  // order does not matter
  int index = 1;
  // The index starts at 1, so global is skipped and cmd becomes the command name.
  ASSERT_TRUE(ParseSub({"global", "cmd", "--y", "a", "b", "c"}, &index));
  EXPECT_EQ(sub_.GetName(), "cmd");
  EXPECT_EQ(sub_.GetArgumentCount(), 2u);
  EXPECT_EQ(index, 5) << "points at c";

  COSACmdLineCommand needs(&top_);
  needs.SetArgumentRange(3, 3);
  std::vector<const char*> argv = {"c", "a", "--verbose"};
  // Only a and --verbose follow the name, which is two entries against a minimum of three.
  EXPECT_FALSE(needs.Parse(3, argv.data(), nullptr, &reporter_));
  EXPECT_EQ(g_errors.back(), "Missing arguments. Found 2 but 3 are expected.");
  EXPECT_EQ(*needs.GetArgument(1), "--verbose") << "after the first argument, -- entries are arguments";
}

// An option named like one of the parent's is added to the child and hides the parent's in
// searches that include parents, while the parent keeps its own object. A second port added to the
// child replaces the child's first. A null option is refused.
TEST_F(CmdLine, AddOptionReplacesOnlyItsOwn) {
  COSACmdLineOption* parent_port = top_.FindOption("port", false);
  EXPECT_FALSE(sub_.AddOption(nullptr));
  EXPECT_TRUE(sub_.AddOption(new COSACmdLineOption("port", "COM9")));
  EXPECT_EQ(top_.FindOption("port", false), parent_port) << "parent's option stays valid";
  EXPECT_EQ(sub_.FindOption("port", true)->value, "COM9");
  EXPECT_TRUE(sub_.AddOption(new COSACmdLineOption("port", "COM3")));
  EXPECT_EQ(sub_.FindOption("port", false)->value, "COM3");
}

// SplitAssignment splits at the first '=' and ends the value at the next one, so 'a=b=c' gives
// 'b'. An empty name or value is refused and the name is left as it was. ParseNumberAssignment
// takes a 0x prefix, so 0x20 gives 32, and a value that is not a number fails without changing the
// output.
TEST(CmdLineAssignments, SplitAndParse) {
  std::string name = "n", value = "v";
  EXPECT_TRUE(COSACmdLineCommand::SplitAssignment("key=value", name, value));
  EXPECT_EQ(name, "key");
  EXPECT_EQ(value, "value");
  EXPECT_TRUE(COSACmdLineCommand::SplitAssignment("a=b=c", name, value));
  EXPECT_EQ(value, "b");
  name = value = "keep";
  EXPECT_FALSE(COSACmdLineCommand::SplitAssignment("key=", name, value));
  EXPECT_FALSE(COSACmdLineCommand::SplitAssignment("=v", name, value));
  EXPECT_EQ(name, "keep");
  uint32_t number = 1;
  EXPECT_TRUE(COSACmdLineCommand::ParseNumberAssignment("n=0x20", name, number));
  EXPECT_EQ(number, 32u);
  EXPECT_FALSE(COSACmdLineCommand::ParseNumberAssignment("n=abc", name, number));
  EXPECT_EQ(number, 32u);
}

}  // namespace
