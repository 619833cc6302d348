// Inputs a user can name by mistake where a file is expected, and a memory ceiling for a child
// process, for the tests of the readers that open named files.
#pragma once

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace test_support {

// A directory, a FIFO without a writer and (where the system has it) a character device that
// never ends: each must be refused at once, without a read.
inline std::vector<std::string> NonRegularPaths() {
  std::vector<std::string> paths = {ScratchPath("a_directory"), ScratchPath("a_fifo")};
  ::mkdir(paths[0].c_str(), 0777);
  ::mkfifo(paths[1].c_str(), 0666);
  struct stat st {};
  if (::stat("/dev/zero", &st) == 0 && S_ISCHR(st.st_mode)) paths.push_back("/dev/zero");
  return paths;
}

// A file of `content` in the scratch folder; its path.
inline std::string ScratchFile(const std::string& name, const std::string& content) {
  const std::string path = ScratchPath(name);
  if (std::FILE* out = std::fopen(path.c_str(), "wb")) {
    std::fwrite(content.data(), 1, content.size(), out);
    std::fclose(out);
  }
  return path;
}

// A symbolic link in the scratch folder to `target`; its path.
inline std::string LinkTo(const std::string& target, const std::string& name) {
  const std::string link = ScratchPath(name);
  ::unlink(link.c_str());
  if (::symlink(target.c_str(), link.c_str()) != 0) std::perror("symlink");
  return link;
}

// The address space ceiling does not hold under the sanitizers, which reserve terabytes of shadow
// memory up front; tests that need it skip there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kAddressSpaceLimitWorks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kAddressSpaceLimitWorks = false;
#else
constexpr bool kAddressSpaceLimitWorks = true;
#endif
#else
constexpr bool kAddressSpaceLimitWorks = true;
#endif

// Limits this process's address space to what it maps now plus `headroom` bytes; for a child
// (a death test), never for the test process itself.
inline void LimitAddressSpace(size_t headroom) {
  unsigned long pages = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + headroom;
  const struct rlimit ceiling = {limit, limit};
  if (::setrlimit(RLIMIT_AS, &ceiling) != 0) {
    std::perror("setrlimit");
    std::_Exit(3);
  }
}

}  // namespace test_support
