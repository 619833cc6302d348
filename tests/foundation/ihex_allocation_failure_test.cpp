// Every allocation of an Intel HEX read failing in turn: the read ends with its out-of-memory
// report or lets std::bad_alloc out, the image takes the file again afterwards, and nothing leaks.
#include <gtest/gtest.h>

#include <string>

#include "foundation/ihex.h"
#include "foundation/reporter.h"
#include "tests/support/allocation_sweep.h"

namespace {

using test_support::FailingRead;
using test_support::ReadFailingAt;
using test_support::SweepAllocations;
using test_support::SweepReports;

// One image of plain data records, one whose records sit behind extended linear addresses.
TEST(IHexAllocationFailure, ReadFailsCleanlyAtEveryAllocation) {
  for (const char* name : {"in.hex", "two_linear_blocks_low_first.hex"}) {
    SCOPED_TRACE(name);
    const std::string path = std::string(LINSUITE_TESTDATA_DIR) + "/ihex/" + name;
    COSAReporter root("ROOT", &SweepReports::Callback, 0);
    std::string expected;
    {
      CIHexFile image(&root);
      ASSERT_TRUE(image.Read(path));
      image.FormatText(expected);
    }
    ASSERT_EQ(SweepReports::Lines().Take(), "");
    const uint64_t last = SweepAllocations([&](uint64_t n) {
      CIHexFile image(&root);
      const FailingRead read = ReadFailingAt(n, [&] { return image.Read(path); });
      const std::string reports = SweepReports::Lines().Take();
      if (read.injected && !read.threw) {
        EXPECT_FALSE(read.ok) << "allocation " << n;
        EXPECT_EQ(reports, "ERROR IHEX#5: Can't create memory block description.\n") << "allocation " << n;
      } else {
        EXPECT_EQ(read.ok, !read.injected) << "allocation " << n;
        EXPECT_EQ(reports, "") << "allocation " << n;
      }
      // What a failed read stored is part of the file: reading it again gives the whole image.
      EXPECT_TRUE(image.Read(path)) << "read after allocation " << n;
      std::string text;
      image.FormatText(text);
      EXPECT_EQ(text, expected) << "read after allocation " << n;
      EXPECT_EQ(SweepReports::Lines().Take(), "") << "read after allocation " << n;
      return read.injected;
    });
    EXPECT_GT(last, 5u);
  }
}

}  // namespace
