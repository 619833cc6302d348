// A pseudo-terminal for the serial-port tests.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

// A pseudo-terminal: the port under test opens the slave side, the test drives the master side.
class PtyPair {
 public:
  PtyPair() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const char* name = ::ptsname(master_);
    if (name != nullptr) slave_name_ = name;
  }
  ~PtyPair() {
    if (master_ >= 0) ::close(master_);
  }
  bool ok() const { return !slave_name_.empty(); }
  const std::string& slave_name() const { return slave_name_; }

  void Send(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Waits (real time, bounded) until `count` bytes came out of the port.
  std::vector<uint8_t> Receive(size_t count) {
    std::vector<uint8_t> bytes;
    while (bytes.size() < count) {
      pollfd fd{master_, POLLIN, 0};
      if (::poll(&fd, 1, 5000) <= 0) break;
      uint8_t buffer[256];
      const ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, count - bytes.size()));
      if (n <= 0) break;
      bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
  }

 private:
  int master_ = -1;
  std::string slave_name_;
};

}  // namespace test_support
