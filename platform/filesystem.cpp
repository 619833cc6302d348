#include "platform/filesystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/error.h"

namespace platform {

PathType GetPathType(const std::string& path) {
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0) return PathType::kMissing;
  return S_ISDIR(st.st_mode) ? PathType::kDirectory : PathType::kFile;
}

namespace {
// The error a refused path gets: EISDIR for a directory, EINVAL for every other kind that is not
// a regular file, 0 for a regular file.
int NonRegularError(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return 0;
  return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
}
}  // namespace

std::FILE* OpenRegularFileForReading(const std::string& path) {
  // A device is refused before it is opened: opening one can have effects of its own (a serial
  // line raises its modem lines).
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && NonRegularError(st) != 0) {
    SetLastError(NonRegularError(st));
    return nullptr;
  }
  // Non-blocking, so that a path swapped for a FIFO meanwhile does not wait for a writer; the
  // kind is checked again on what was opened.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    SetLastErrorFromErrno();
    return nullptr;
  }
  int error = 0;
  if (fstat(fd, &st) != 0) {
    error = errno;
  } else if (NonRegularError(st) != 0) {
    error = NonRegularError(st);
  } else if (const int flags = fcntl(fd, F_GETFL); flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    error = errno;
  }
  std::FILE* file = error == 0 ? fdopen(fd, "rb") : nullptr;
  if (file == nullptr) {
    if (error == 0) error = errno;
    close(fd);
    SetLastError(error);
  }
  return file;
}

bool MakeDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0777) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  return true;
}

std::string CurrentDirectory() {
  std::vector<char> buffer(4096);
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) return buffer.data();
    if (errno != ERANGE || buffer.size() > (1u << 20)) {
      SetLastErrorFromErrno();
      return {};
    }
    buffer.resize(buffer.size() * 2);
  }
}

bool AbsolutePath(const std::string& path, std::string* out) {
  if (path.empty()) {
    SetLastError(ENOENT);
    return false;
  }
  std::string full = path;
  if (path.front() != '/') {
    const std::string cwd = CurrentDirectory();
    if (cwd.empty()) return false;
    full = cwd + "/" + path;
  }
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= full.size()) {
    size_t next = full.find('/', pos);
    if (next == std::string::npos) next = full.size();
    const std::string part = full.substr(pos, next - pos);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = next + 1;
  }
  std::string result;
  for (const std::string& part : parts) result += "/" + part;
  *out = result.empty() ? "/" : result;
  return true;
}

std::string ExecutablePath() {
  std::vector<char> buffer(4096);
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) {
    SetLastErrorFromErrno();
    return {};
  }
  return std::string(buffer.data(), static_cast<size_t>(n));
}

}  // namespace platform
