/*
 * Tests the file wrapper's opening, reading, writing, line reading and size query, and the free
 * helpers for paths, existence checks, directory creation and copying. Each TempDir test works in
 * its own scratch folder, and the fixture's helpers write and read whole files through the same
 * wrapper under test. The Paths tests need no folder and check the program name, the program
 * directory, the current directory and full path building.
 */
#include "foundation/file.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/scratch_dir.h"

namespace {

// Each test starts from an empty folder of its own: several create and copy into fixed names.
class TempDir : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // Opening with "wb" alone creates an empty file. Write is skipped for no bytes because a
  // zero-length write returns false, as ReadWriteCountsAndZeroLengths checks.
  void WriteBytes(const std::string& name, const std::string& bytes) {
    COSAFile f(Path(name), "wb");
    ASSERT_TRUE(f.IsOpen());
    if (!bytes.empty()) {
      ASSERT_TRUE(f.Write(bytes.data(), bytes.size(), nullptr));
    }
  }
  // Reads in 4096-byte chunks until Read returns false. With the last argument true, Read returns
  // false once nothing is left, so every byte ends up in data.
  std::string ReadBytes(const std::string& name) {
    COSAFile f(Path(name), "rb");
    std::string data;
    char buffer[4096];
    size_t n = 0;
    while (f.Read(buffer, sizeof buffer, &n, true)) data.append(buffer, n);
    return data;
  }
  const test_support::ScratchFolder folder_{test_support::ScratchDir()};
  // dir_ is initialized from folder_, which is safe only because folder_ is declared and therefore
  // constructed first.
  const std::string dir_ = folder_.Path();
};

TEST_F(TempDir, ReadWriteCountsAndZeroLengths) {
  WriteBytes("f", "abcd");
  COSAFile f(Path("f"), "rb");
  char buffer[10];
  size_t count = 99;
  // A read of zero bytes fails and resets the count from 99 to 0.
  EXPECT_FALSE(f.Read(buffer, 0, &count, true));
  EXPECT_EQ(count, 0u);
  // With the last argument false, asking for 10 bytes when 4 are left fails but still reports the
  // 4 that were read.
  EXPECT_FALSE(f.Read(buffer, 10, &count, false));
  EXPECT_EQ(count, 4u);
  // Reopening starts again at the first byte. With the last argument true, a short read of 4
  // succeeds, and the next read fails with nothing left.
  f.Open(Path("f"), "rb");
  EXPECT_TRUE(f.Read(buffer, 10, &count, true));
  EXPECT_EQ(count, 4u);
  EXPECT_FALSE(f.Read(buffer, 10, &count, true)) << "nothing left";
  EXPECT_TRUE(f.IsEof());
  EXPECT_FALSE(f.Write("x", 0, &count));
  // On a default-constructed, unopened file, reads and flushes fail and IsEof is true. Opening a
  // path in a missing directory fails.
  COSAFile closed;
  EXPECT_FALSE(closed.Read(buffer, 1, nullptr, true));
  EXPECT_TRUE(closed.IsEof());
  EXPECT_FALSE(closed.Flush());
  EXPECT_FALSE(closed.Open(Path("missing/x"), "rb"));
}

TEST_F(TempDir, GetSizeRewindsToTheStart) {
  WriteBytes("f", "0123456789");
  COSAFile f(Path("f"), "rb");
  char buffer[5];
  ASSERT_TRUE(f.Read(buffer, 5, nullptr, false));
  uint64_t size = 0;
  // Five bytes have been read, so without the rewind the next byte would be '5' instead of '0'.
  ASSERT_TRUE(f.GetSize(&size));
  EXPECT_EQ(size, 10u);
  ASSERT_TRUE(f.Read(buffer, 1, nullptr, false));
  EXPECT_EQ(buffer[0], '0');
}

TEST_F(TempDir, ReadLineDropsCarriageReturnsAnywhere) {
  // In 'a\rb\nc' the carriage return inside the first line is dropped, giving 'ab'. The final 'c'
  // has no line feed but is still a line, and a third call succeeds with an empty line and sets
  // end of file.
  WriteBytes("f", "a\rb\nc");
  COSAFile f(Path("f"), "rb");
  std::string line;
  ASSERT_TRUE(f.ReadLine(line));
  EXPECT_EQ(line, "ab");
  ASSERT_TRUE(f.ReadLine(line));
  EXPECT_EQ(line, "c");
  ASSERT_TRUE(f.ReadLine(line));
  EXPECT_EQ(line, "");
  EXPECT_TRUE(f.IsEof());
}

TEST_F(TempDir, WriteTextRefusesEmptyText) {
  {
    COSAFile f(Path("f"), "wb");
    // An empty text is refused. With true, a line feed follows the text, so the file becomes
    // 'hi\n' followed by 'there'.
    EXPECT_FALSE(f.WriteText("", true));
    EXPECT_TRUE(f.WriteText("hi", true));
    EXPECT_TRUE(f.WriteText("there", false));
  }
  EXPECT_EQ(ReadBytes("f"), "hi\nthere");
}

TEST(Paths, ParentPath) {
  EXPECT_EQ(GetParentPath("a/b/c"), "a/b");
  EXPECT_EQ(GetParentPath("abc"), "");
  // A path without a slash has an empty parent, and a trailing slash leaves the part before it.
  EXPECT_EQ(GetParentPath("a/"), "a");
}

TEST_F(TempDir, ExistsTests) {
  WriteBytes("f", "x");
  EXPECT_TRUE(FileExists(Path("f")));
  // A directory is not a file, and an empty path is not one either.
  EXPECT_FALSE(FileExists(dir_));
  EXPECT_TRUE(DirectoryExists(dir_));
  EXPECT_FALSE(DirectoryExists(Path("missing")));
  EXPECT_FALSE(FileExists(Path("missing")));
  EXPECT_FALSE(FileExists(""));
}

TEST_F(TempDir, CreateDirectoryTree) {
  // With false, missing parents are not created, so x/y/z fails. With true, every level is made.
  // An existing directory succeeds, and a path that is a file, or runs through one, fails.
  EXPECT_FALSE(CreateDirectoryTree(Path("x/y/z"), false));
  EXPECT_TRUE(CreateDirectoryTree(Path("x/y/z"), true));
  EXPECT_TRUE(DirectoryExists(Path("x/y/z")));
  EXPECT_TRUE(CreateDirectoryTree(Path("x/y"), false)) << "an existing directory is fine";
  WriteBytes("file", "x");
  EXPECT_FALSE(CreateDirectoryTree(Path("file"), true));
  EXPECT_FALSE(CreateDirectoryTree(Path("file/sub"), true));
}

TEST_F(TempDir, CopyFileData) {
  WriteBytes("empty", "");
  // The last two arguments are overwrite and create-directories. An empty source still creates an
  // empty destination.
  EXPECT_TRUE(CopyFileData(Path("empty"), Path("empty2"), false, false));
  EXPECT_TRUE(FileExists(Path("empty2")));
  EXPECT_EQ(ReadBytes("empty2"), "");

  std::string big(65536 * 2 + 17, '\0');
  // The byte values i * 7, cut to char, vary along the file, so a part copied to the wrong place
  // would not compare equal.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  WriteBytes("big", big.substr(0, 65536));
  EXPECT_TRUE(CopyFileData(Path("big"), Path("d1/d2/big"), false, true));
  EXPECT_EQ(ReadBytes("d1/d2/big"), big.substr(0, 65536));
  WriteBytes("big", big);
  EXPECT_FALSE(CopyFileData(Path("big"), Path("d1/d2/big"), false, false)) << "no overwrite";
  EXPECT_EQ(ReadBytes("d1/d2/big").size(), 65536u) << "destination unchanged";
  EXPECT_TRUE(CopyFileData(Path("big"), Path("d1/d2/big"), true, false));
  EXPECT_EQ(ReadBytes("d1/d2/big"), big);

  EXPECT_FALSE(CopyFileData(Path("missing"), Path("x"), true, true));
  // Copying fails when the source is missing or is a directory, when the destination is a
  // directory, or when its directory is missing and creation is off.
  EXPECT_FALSE(CopyFileData(dir_, Path("x"), true, true));
  EXPECT_FALSE(CopyFileData(Path("big"), Path("d1"), true, true));
  EXPECT_FALSE(CopyFileData(Path("big"), Path("nodir/x"), true, false));
}

TEST(Paths, ProgramAndCurrentDirectory) {
  // Expects the test binary to be named foundation_tests. Directory paths end with '/'.
  // GetFullPath joins a relative path to the current directory and drops the trailing slash, and
  // it fails on an empty path.
  EXPECT_EQ(GetExecutableFileName(), "foundation_tests");
  const std::string dir = GetExecutableDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  EXPECT_TRUE(FileExists(dir + "foundation_tests"));
  const std::string cwd = GetCurrentDirectoryPath();
  ASSERT_FALSE(cwd.empty());
  EXPECT_EQ(cwd.back(), '/');
  std::string full;
  ASSERT_TRUE(GetFullPath("a/b/", full));
  EXPECT_EQ(full, cwd + "a/b");
  EXPECT_FALSE(GetFullPath("", full));
}

}  // namespace
