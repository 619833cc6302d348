#include "platform/filesystem.h"

#include <gtest/gtest.h>

#include "platform/error.h"

namespace {

TEST(Filesystem, AbsolutePathNormalisesLexically) {
  std::string out;
  ASSERT_TRUE(platform::AbsolutePath("/a/./b/../c//d/", &out));
  EXPECT_EQ(out, "/a/c/d");
  ASSERT_TRUE(platform::AbsolutePath("/..", &out));
  EXPECT_EQ(out, "/");
  ASSERT_TRUE(platform::AbsolutePath("x/y", &out));
  EXPECT_EQ(out, platform::CurrentDirectory() + "/x/y");
  EXPECT_FALSE(platform::AbsolutePath("", &out));
}

TEST(Filesystem, ExecutablePathNamesThisProgram) {
  const std::string path = platform::ExecutablePath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(platform::GetPathType(path), platform::PathType::kFile);
  EXPECT_NE(path.find("platform_tests"), std::string::npos);
}

TEST(Filesystem, MakeDirectoryFailureSetsTheSystemError) {
  EXPECT_FALSE(platform::MakeDirectory("/nonexistent-dir-for-test/sub"));
  EXPECT_EQ(platform::GetLastError(), ENOENT);
  EXPECT_EQ(platform::ErrorText(ENOENT), "No such file or directory");
  EXPECT_FALSE(platform::ErrorText(99999).empty());
}

}  // namespace
