#include "platform/serial_port_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <fstream>

#include "platform/clock.h"
#include "platform/clock_internal.h"
#include "platform/error.h"
#include "platform/serial_port_linux_termios2.h"

namespace platform::linux_serial {
namespace {

// Real-time slice for a virtual duration, for ppoll; null for "no limit". The wait happens in the
// system, where virtual time cannot see it.
const timespec* RealTimeout(uint64_t virtual_us, timespec* storage) {
  internal::RequireRealTime("a real serial port waits in the system, where the clock cannot see it");
  if (virtual_us == kInfiniteUs) return nullptr;
  const auto real = RealDeadlineAfter(virtual_us) - std::chrono::steady_clock::now();
  const int64_t ns = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(real).count());
  storage->tv_sec = static_cast<time_t>(ns / 1000000000);
  storage->tv_nsec = static_cast<long>(ns % 1000000000);
  return storage;
}

uint64_t Remaining(uint64_t deadline, uint64_t now) {
  if (deadline == kInfiniteUs) return kInfiniteUs;
  return deadline > now ? deadline - now : 0;
}

bool Fail(int code) {
  SetLastError(code);
  return false;
}

// The descriptor is non-blocking for its whole life: reads and writes wait in ppoll, which gives
// the time-outs and lets WakeRead end a read through the event descriptor.
class LinuxSerialPort final : public SerialPort {
 public:
  LinuxSerialPort(int fd, int wake_fd) : fd_(fd), wake_fd_(wake_fd) {}
  ~LinuxSerialPort() override { Close(); }

  bool SetLineSettings(uint32_t bit_rate) override {
    if (fd_ < 0) return Fail(EBADF);
    const int error = SetRawLine(fd_, bit_rate);
    return error == 0 || Fail(error);
  }

  bool SetTimeouts(const SerialTimeouts& timeouts) override {
    if (fd_ < 0) return Fail(EBADF);
    timeouts_ = timeouts;
    return true;
  }

  bool Read(uint8_t* buffer, size_t size, size_t* received) override { return ReadParts(nullptr, buffer, size, received); }

  bool ReadAfterLead(uint8_t lead, uint8_t* buffer, size_t size, size_t* received) override {
    return ReadParts(&lead, buffer, size, received);
  }

  bool Write(const uint8_t* data, size_t size, size_t* written) override {
    size_t done = 0;
    if (written) *written = 0;
    if (fd_ < 0) return Fail(EBADF);
    const SerialTimeouts t = timeouts_;
    uint64_t deadline = kInfiniteUs;
    if (t.write_total_constant_ms != 0 || t.write_total_multiplier_ms != 0) {
      deadline = NowMicroseconds() + (uint64_t{t.write_total_constant_ms} + uint64_t{t.write_total_multiplier_ms} * size) * 1000;
    }
    while (done < size) {
      const ssize_t n = ::write(fd_, data + done, size - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        if (written) *written = done;
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) {
        SetLastErrorFromErrno();
        return false;
      }
      const uint64_t now = NowMicroseconds();
      if (deadline != kInfiniteUs && now >= deadline) return Fail(ETIMEDOUT);
      // A stop request must not wait for a driver that never drains.
      pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {fd_, POLLOUT, 0}};
      timespec storage{};
      if (::ppoll(fds, 2, RealTimeout(Remaining(deadline, now), &storage), nullptr) < 0 && errno != EINTR) {
        SetLastErrorFromErrno();
        return false;
      }
      if (fds[0].revents & POLLIN) return Woken();
      if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) return Fail(EIO);
    }
    return true;
  }

  bool SetDtr(bool on) override { return ModemLine(TIOCM_DTR, on); }
  bool SetRts(bool on) override { return ModemLine(TIOCM_RTS, on); }

  bool GetModemStatus(ModemStatus* status) override {
    if (fd_ < 0) return Fail(EBADF);
    int bits = 0;
    if (::ioctl(fd_, TIOCMGET, &bits) != 0) {
      SetLastErrorFromErrno();
      return false;
    }
    status->cts = (bits & TIOCM_CTS) != 0;
    status->dsr = (bits & TIOCM_DSR) != 0;
    return true;
  }

  bool SetBreak(bool on) override {
    if (fd_ < 0) return Fail(EBADF);
    if (::ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) != 0) {
      SetLastErrorFromErrno();
      return false;
    }
    return true;
  }

  bool Purge(unsigned directions) override {
    if (fd_ < 0) return Fail(EBADF);
    const int error = FlushQueues(fd_, (directions & kPurgeRx) != 0, (directions & kPurgeTx) != 0);
    return error == 0 || Fail(error);
  }

  void WakeRead() override {
    const int fd = wake_fd_;
    if (fd < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
  }

  bool Close() override {
    bool ok = true;
    if (fd_ >= 0) {
      if (::close(fd_) != 0) {
        SetLastErrorFromErrno();
        ok = false;
      }
      fd_ = -1;
    }
    if (wake_fd_ >= 0) {
      ::close(wake_fd_);
      wake_fd_ = -1;
    }
    return ok;
  }

 private:
  bool ModemLine(int bit, bool on) {
    if (fd_ < 0) return Fail(EBADF);
    if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) != 0) {
      SetLastErrorFromErrno();
      return false;
    }
    return true;
  }

  int fd_;
  // A WakeRead ended a wait: its count is consumed. False with ECANCELED.
  bool Woken() {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t consumed = ::read(wake_fd_, &count, sizeof count);
    return Fail(ECANCELED);
  }

  // A read, or with `lead` a read of the lead byte followed by the read of the rest from the
  // lead's arrival (ReadAfterLead).
  bool ReadParts(const uint8_t* lead, uint8_t* buffer, size_t size, size_t* received) {
    *received = 0;
    if (fd_ < 0) return Fail(EBADF);
    const SerialTimeouts t = timeouts_;
    size_t part_begin = 0;
    size_t part_end = lead != nullptr ? std::min<size_t>(size, 1) : size;
    ReadLimits limits = ReadLimits::For(t, NowMicroseconds(), part_end);
    uint64_t last_byte = 0;
    while (*received < size) {
      if (*received == part_end) {
        if (buffer[0] != *lead) break;
        part_begin = part_end;
        part_end = size;
        limits = ReadLimits::For(t, last_byte, size - part_begin);
      }
      const ssize_t n = ::read(fd_, buffer + *received, part_end - *received);
      if (n > 0) {
        *received += static_cast<size_t>(n);
        last_byte = NowMicroseconds();
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) {
        SetLastErrorFromErrno();
        return false;
      }
      const bool part_has_bytes = *received > part_begin;
      if (limits.at_once || (limits.first_byte && part_has_bytes)) break;
      const uint64_t now = NowMicroseconds();
      uint64_t deadline = limits.total_deadline_us;
      if (limits.interval_us != 0 && part_has_bytes) deadline = std::min(deadline, last_byte + limits.interval_us);
      if (deadline != kInfiniteUs && now >= deadline) break;
      pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {fd_, POLLIN, 0}};
      timespec storage{};
      const int ready = ::ppoll(fds, 2, RealTimeout(Remaining(deadline, now), &storage), nullptr);
      if (ready < 0) {
        if (errno == EINTR) continue;
        SetLastErrorFromErrno();
        return false;
      }
      if (fds[0].revents & POLLIN) return Woken();
      // A hung-up line polls readable for ever while read() finds nothing.
      if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) {
        const ssize_t probe = ::read(fd_, buffer + *received, part_end - *received);
        if (probe > 0) {
          *received += static_cast<size_t>(probe);
          last_byte = NowMicroseconds();
          continue;
        }
        if (probe < 0 && errno != EAGAIN) {
          SetLastErrorFromErrno();
        } else {
          SetLastError(EIO);
        }
        return false;
      }
    }
    return true;
  }

  // WakeRead may come from another thread while the owner reads; the descriptor itself stays open
  // until Close, which the contract keeps away from a running read.
  std::atomic<int> wake_fd_;
  SerialTimeouts timeouts_;
};

}  // namespace

std::unique_ptr<SerialPort> OpenDevicePort(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    SetLastErrorFromErrno();
    return nullptr;
  }
  auto fail = [fd](int code) -> std::unique_ptr<SerialPort> {
    ::close(fd);
    SetLastError(code);
    return nullptr;
  };
  if (!::isatty(fd)) return fail(ENOTTY);
  // TIOCEXCL keeps other processes out, but not a privileged one; the lock keeps out every other
  // opener that plays by the same rules, this process included.
  if (::ioctl(fd, TIOCEXCL) != 0) return fail(errno);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(errno == EWOULDBLOCK ? EBUSY : errno);
  const int wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd < 0) return fail(errno);
  try {
    return std::make_unique<LinuxSerialPort>(fd, wake_fd);
  } catch (...) {
    // Out of memory before the port object owns them: a descriptor left open would keep the
    // device locked for the rest of the process.
    ::close(wake_fd);
    ::close(fd);
    throw;
  }
}

}  // namespace platform::linux_serial

namespace platform {

std::vector<std::string> ListSerialPortsIn(const std::string& sys_class_tty, const std::string& dev_dir) {
  std::vector<std::string> ports;
  // Closed also when a name cannot be stored for want of memory.
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(sys_class_tty.c_str()), &::closedir);
  if (dir == nullptr) return ports;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string base = sys_class_tty + "/" + name;
    struct stat info {};
    if (::stat((base + "/device").c_str(), &info) != 0) continue;  // virtual terminals, ptys
    // The 8250 driver lists its legacy slots whether or not a UART sits there; type 0 is "none".
    std::ifstream type_file(base + "/type");
    int type = -1;
    if (type_file >> type && type == 0) continue;
    ports.push_back(dev_dir + "/" + name);
  }
  std::sort(ports.begin(), ports.end());
  return ports;
}

}  // namespace platform
