// Options handed to a command with each allocation failing in turn.
#include <gtest/gtest.h>

#include <string>

#include "foundation/cmdline.h"
#include "tests/support/allocation_sweep.h"

namespace {

using test_support::FailingRead;
using test_support::ReadFailingAt;
using test_support::SweepAllocations;

// An option handed over was once held by nothing when the command's list could not grow, and
// leaked. One that cannot be added is freed, and the option it was to replace stays.
TEST(CmdLineAllocationFailure, AnOptionThatCannotBeAddedIsFreedAndReplacesNothing) {
  const char* const names[] = {"first", "second", "third", "first"};
  const uint64_t last = SweepAllocations([&](uint64_t n) {
    COSACmdLineCommand command(nullptr);
    size_t added = 0;
    const FailingRead add = ReadFailingAt(n, [&] {
      for (const char* name : names) {
        EXPECT_TRUE(command.AddOption(new COSACmdLineOption(name, std::to_string(added))));
        ++added;
      }
      return true;
    });
    EXPECT_EQ(add.threw, add.injected) << "allocation " << n;
    for (size_t i = 0; i < added; ++i) {
      const COSACmdLineOption* option = command.FindOption(names[i], false);
      if (option == nullptr) {
        ADD_FAILURE() << "allocation " << n << ", option " << i << " is gone";
        continue;
      }
      // The newest option of the name that was added.
      size_t newest = i;
      for (size_t j = i + 1; j < added; ++j) {
        if (std::string(names[j]) == names[i]) newest = j;
      }
      EXPECT_EQ(option->value, std::to_string(newest)) << "allocation " << n << ", option " << i;
    }
    return add.injected;
  });
  EXPECT_GT(last, std::size(names));
}

}  // namespace
