// A thin stdio file class and path helpers. Paths use '/' as the separator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

class COSAFile {
 public:
  COSAFile() = default;
  COSAFile(const std::string& path, const char* mode) { Open(path, mode); }
  virtual ~COSAFile() { Close(); }
  COSAFile(const COSAFile&) = delete;
  COSAFile& operator=(const COSAFile&) = delete;

  bool IsOpen() const { return file_ != nullptr; }
  // Closes a file held before, also when the new open fails. The mode is fopen's.
  bool Open(const std::string& path, const char* mode);
  // Opens a regular file for reading in binary mode; every other kind of path (directory, device,
  // FIFO) fails like a file that cannot be opened. Closes a file held before.
  bool OpenForReading(const std::string& path);
  void Close();
  // False without a file or when no byte was read; else true when all length bytes were read or
  // partial reads are allowed. The count is the number of bytes read.
  bool Read(void* buffer, size_t length, size_t* count, bool partial_allowed);
  bool Write(const void* data, size_t length, size_t* count);
  bool IsEof() const;
  bool Flush();
  // Leaves the read position at the start of the file.
  bool GetSize(uint64_t* size);
  // Reads up to a line feed; carriage returns are dropped. At the end of the file the result is
  // true with an empty line: callers test IsEof.
  bool ReadLine(std::string& line);
  // An empty text is a failure and writes nothing.
  bool WriteText(const std::string& text, bool newline);

 private:
  FILE* file_ = nullptr;
};

bool FileExists(const std::string& path);
// A regular file (or a link to one) that can be opened for reading.
bool IsReadableFile(const std::string& path);
bool DirectoryExists(const std::string& path);
// The text before the last separator; empty when there is none.
std::string GetParentPath(const std::string& path);
bool GetFullPath(const std::string& path, std::string& out);
bool CreateDirectoryTree(const std::string& path, bool recursive);
bool CopyFileData(const std::string& source, const std::string& destination, bool overwrite,
                  bool create_directories);
std::string GetExecutableFileName();
// With a trailing separator; empty when the program's path cannot be read.
std::string GetExecutableDirectory();
std::string GetCurrentDirectoryPath();
