/*
 * Wraps a FILE* in COSAFile, with open and close, byte-counted reads and writes, line reading and
 * size queries, and builds path helpers on the platform layer. Each open closes any previously
 * held handle first, and the destructor closes whatever remains. CopyFileData combines the pieces:
 * it checks both paths, optionally creates the destination's parent directories, streams the data
 * in 64 KiB chunks, and counts as a success only a copy that reached end of file and flushed.
 */
#include "foundation/file.h"

#include <vector>

#include "platform/filesystem.h"

namespace {
// Windows path functions refused paths longer than this; we keep the limit for full paths.
constexpr size_t kMaxFullPath = 32768;

// An empty path stays empty; "a" becomes "a/", and "a/" is unchanged.
std::string WithTrailingSeparator(std::string path) {
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}
}  // namespace

bool COSAFile::Open(const std::string& path, const char* mode) {
  Close();
  file_ = std::fopen(path.c_str(), mode);
  return file_ != nullptr;
}

bool COSAFile::OpenForReading(const std::string& path) {
  Close();
  file_ = platform::OpenRegularFileForReading(path);
  return file_ != nullptr;
}

void COSAFile::Close() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
}

bool COSAFile::Read(void* buffer, size_t length, size_t* count, bool partial_allowed) {
  if (count != nullptr) *count = 0;
  if (file_ == nullptr || length == 0) return false;
  const size_t n = std::fread(buffer, 1, length, file_);
  // Zero bytes means end of file or an error alike; callers tell the two apart through IsEof.
  if (n == 0) return false;
  if (count != nullptr) *count = n;
  return n == length || partial_allowed;
}

bool COSAFile::Write(const void* data, size_t length, size_t* count) {
  if (count != nullptr) *count = 0;
  if (file_ == nullptr || length == 0) return false;
  const size_t n = std::fwrite(data, 1, length, file_);
  if (n == 0) return false;
  if (count != nullptr) *count = n;
  return n == length;
}

bool COSAFile::IsEof() const { return file_ == nullptr || std::feof(file_) != 0; }

bool COSAFile::Flush() { return file_ != nullptr && std::fflush(file_) == 0; }

bool COSAFile::GetSize(uint64_t* size) {
  // The size is the position at the end as ftell reports it; the position is then moved back to
  // the start.
  if (file_ == nullptr || std::fseek(file_, 0, SEEK_END) != 0) return false;
  const long end = std::ftell(file_);
  if (end < 0 || std::fseek(file_, 0, SEEK_SET) != 0) return false;
  if (size != nullptr) *size = static_cast<uint64_t>(end);
  return true;
}

bool COSAFile::ReadLine(std::string& line) {
  line.clear();
  if (file_ == nullptr) return false;
  for (;;) {
    const int c = std::fgetc(file_);
    if (c == EOF || c == '\n') return true;
    // A carriage return is dropped anywhere in the line, not only before the line feed.
    if (c != '\r') line += static_cast<char>(c);
  }
}

bool COSAFile::WriteText(const std::string& text, bool newline) {
  if (text.empty() || !Write(text.data(), text.size(), nullptr)) return false;
  // The line feed is written only after the text succeeded; if it fails the result is false,
  // although the text is already written.
  return !newline || Write("\n", 1, nullptr);
}

bool FileExists(const std::string& path) { return platform::GetPathType(path) == platform::PathType::kFile; }

// The temporary file object closes the file again at the end of this expression.
bool IsReadableFile(const std::string& path) { return COSAFile().OpenForReading(path); }

bool DirectoryExists(const std::string& path) {
  return platform::GetPathType(path) == platform::PathType::kDirectory;
}

std::string GetParentPath(const std::string& path) {
  const size_t pos = path.rfind('/');
  // "a/b" gives "a", and "/a" gives an empty string because the separator sits at position 0.
  return pos == std::string::npos ? std::string() : path.substr(0, pos);
}

bool GetFullPath(const std::string& path, std::string& out) {
  std::string input = path;
  // One trailing separator is dropped before resolving: "dir/" resolves like "dir". The + 1 leaves
  // room for a terminating character within kMaxFullPath; out is untouched on failure.
  if (!input.empty() && input.back() == '/') input.pop_back();
  std::string full;
  if (!platform::AbsolutePath(input, &full) || full.size() + 1 > kMaxFullPath) return false;
  out = full;
  return true;
}

bool CreateDirectoryTree(const std::string& path, bool recursive) {
  // An existing file at the path fails, and an existing directory succeeds without any change.
  switch (platform::GetPathType(path)) {
    case platform::PathType::kFile: return false;
    case platform::PathType::kDirectory: return true;
    case platform::PathType::kMissing: break;
  }
  if (recursive) {
    const std::string parent = GetParentPath(path);
    // Parents are created first, outermost first; the recursion ends at an empty parent such as
    // that of "/a".
    if (!parent.empty() && !DirectoryExists(parent) && !CreateDirectoryTree(parent, true)) return false;
  }
  return platform::MakeDirectory(path);
}

bool CopyFileData(const std::string& source, const std::string& destination, bool overwrite,
                  bool create_directories) {
  // The source must be a regular file, and the destination must not be a directory.
  if (DirectoryExists(source) || DirectoryExists(destination) || !FileExists(source)) return false;
  if (!overwrite && FileExists(destination)) return false;
  if (create_directories) {
    const std::string parent = GetParentPath(destination);
    if (!parent.empty() && !DirectoryExists(parent) && !CreateDirectoryTree(parent, true)) return false;
  }
  COSAFile in(source, "rb");
  COSAFile out(destination, "wb");
  if (!in.IsOpen() || !out.IsOpen()) return false;
  std::vector<unsigned char> buffer(65536);
  size_t read = 0;
  // The loop ends at the first read that returns no byte; a shorter last chunk is written with the
  // count actually read.
  while (in.Read(buffer.data(), buffer.size(), &read, true)) {
    if (!out.Write(buffer.data(), read, nullptr)) return false;
  }
  // A read that ended on an error rather than at the end of the file must not pass as a copy.
  if (!in.IsEof() || !out.Flush()) return false;
  out.Close();
  return true;
}

std::string GetExecutableFileName() {
  const std::string path = platform::ExecutablePath();
  const size_t pos = path.rfind('/');
  // A path without a separator is returned whole.
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string GetExecutableDirectory() {
  const std::string path = platform::ExecutablePath();
  if (path.empty()) return {};
  // An executable at "/prog" has an empty parent, so the result is "/".
  return WithTrailingSeparator(GetParentPath(path).empty() ? std::string("/") : GetParentPath(path));
}

std::string GetCurrentDirectoryPath() { return WithTrailingSeparator(platform::CurrentDirectory()); }
