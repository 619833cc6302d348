/*
 * Tests the filesystem helpers: lexical path normalisation, the running program's path, error
 * codes read back through GetLastError and ErrorText, and OpenRegularFileForReading, which must
 * accept regular files and links to them and refuse anything else with a distinct errno.
 */
#include "platform/filesystem.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/error.h"
#include "tests/support/unusual_inputs.h"

namespace {

TEST(Filesystem, AbsolutePathNormalisesLexically) {
  std::string out;
  // "." is dropped, "b/.." cancels, and doubled and trailing slashes collapse, leaving "/a/c/d".
  ASSERT_TRUE(platform::AbsolutePath("/a/./b/../c//d/", &out));
  EXPECT_EQ(out, "/a/c/d");
  // ".." at the root stays at the root.
  ASSERT_TRUE(platform::AbsolutePath("/..", &out));
  EXPECT_EQ(out, "/");
  // A relative path is joined to the current directory.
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
  // A code with no known meaning still yields some text.
  EXPECT_FALSE(platform::ErrorText(99999).empty());
}


TEST(Filesystem, OnlyRegularFilesOpenForReading) {
  const std::string file = test_support::ScratchPath("regular.txt");
  {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fputs("text", out);
    std::fclose(out);
  }
  const std::string link = test_support::LinkTo(file, "link_to_regular.txt");
  // Both the file and a link to it must open and read back the four bytes written.
  for (const std::string& path : {file, link}) {
    std::FILE* in = platform::OpenRegularFileForReading(path);
    ASSERT_NE(in, nullptr) << path;
    char text[8] = {};
    EXPECT_EQ(std::fread(text, 1, sizeof(text), in), 4u) << path;
    EXPECT_STREQ(text, "text");
    std::fclose(in);
  }

  std::vector<std::string> refused = test_support::NonRegularPaths();
  refused.push_back(test_support::LinkTo(test_support::ScratchDir(), "link_to_directory"));
  for (const std::string& path : refused) {
    EXPECT_EQ(platform::OpenRegularFileForReading(path), nullptr) << path;  // a FIFO does not block
    // Refused paths whose names contain "directory" expect EISDIR; all others expect EINVAL.
    EXPECT_EQ(platform::GetLastError(), path.find("directory") != std::string::npos ? EISDIR : EINVAL) << path;
  }
  EXPECT_EQ(platform::OpenRegularFileForReading(test_support::ScratchPath("missing")), nullptr);
  EXPECT_EQ(platform::GetLastError(), ENOENT);
}

}  // namespace
