// A folder of this process's own for every file a test or bench writes, so that two runs of the
// suite on one machine (two build folders, a CI run beside a developer's) never share a file. It
// is made on first use under the system's temporary folder and removed with its contents when
// the process exits normally.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace test_support {

class ScratchFolder {
 public:
  ScratchFolder() : ScratchFolder(SystemTemporaryFolder()) {}
  // A new folder inside `parent`: a fixture whose tests must each start from an empty folder
  // makes one inside ScratchDir() per test.
  explicit ScratchFolder(const std::filesystem::path& parent) {
    std::string pattern = (parent / "linsuite-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& Path() const { return path_; }

 private:
  static std::filesystem::path SystemTemporaryFolder() {
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) base = "/tmp";
    return base;
  }

  std::string path_;
};

// The process's scratch folder, without a trailing separator.
inline const std::string& ScratchDir() {
  static const ScratchFolder folder;
  return folder.Path();
}

// A path for `name` inside the scratch folder (name may hold no separator of its own).
inline std::string ScratchPath(const std::string& name) { return ScratchDir() + "/" + name; }

}  // namespace test_support
