/*
 * Turns Win32-style time-outs into the limits a port implementation reads by, gives the default
 * two-read ReadAfterLead, maps COM names to Linux device paths, and keeps a mutex-guarded map of
 * simulated-port openers. OpenSerialPort sends "sim:" names to that map and every other non-empty
 * name through ResolveSerialPortName to the Linux opener; ListSerialPorts appends the map's names
 * to the system's ports.
 */
#include "platform/serial_port.h"

#include <cerrno>
#include <map>
#include <mutex>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/serial_port_linux.h"

namespace platform {

ReadLimits ReadLimits::For(const SerialTimeouts& timeouts, uint64_t start_us, size_t size) {
  ReadLimits limits;
  limits.at_once = timeouts.read_interval_ms == SerialTimeouts::kReadIntervalReturnAtOnce &&
                   timeouts.read_total_constant_ms == 0 && timeouts.read_total_multiplier_ms == 0;
  limits.first_byte = timeouts.IsFirstByte();
  limits.total_deadline_us = kInfiniteUs;
  if (limits.first_byte) {
    // For example a constant of 100 ms gives a deadline of start_us + 100000.
    limits.total_deadline_us = start_us + uint64_t{timeouts.read_total_constant_ms} * 1000;
  } else if (timeouts.read_total_constant_ms != 0 || timeouts.read_total_multiplier_ms != 0) {
    // For example constant 100 ms, multiplier 10 ms and 5 bytes give start_us + 150000.
    limits.total_deadline_us =
        start_us + (uint64_t{timeouts.read_total_constant_ms} + uint64_t{timeouts.read_total_multiplier_ms} * size) * 1000;
  }
  // The at-once and first-byte modes end on their own rules, so no gap time-out applies to them.
  limits.interval_us = limits.at_once || limits.first_byte ? 0 : uint64_t{timeouts.read_interval_ms} * 1000;
  return limits;
}

bool SerialPort::ReadAfterLead(uint8_t lead, uint8_t* buffer, size_t size, size_t* received) {
  *received = 0;
  if (size == 0) return Read(buffer, 0, received);
  if (!Read(buffer, 1, received)) return false;
  // Stops after the first read when nothing came, the byte is not the lead, or there is no room
  // for more.
  if (*received == 0 || buffer[0] != lead || size == 1) return true;
  size_t rest = 0;
  const bool ok = Read(buffer + 1, size - 1, &rest);
  *received += rest;
  return ok;
}

namespace {

constexpr char kSimPrefix[] = "sim:";

struct SimRegistry {
  std::mutex mutex;
  std::map<std::string, SimulatedPortOpener> openers;
};

SimRegistry& Registry() {
  static SimRegistry registry;
  return registry;
}

// rfind from position 0 matches only at the start, so this is a prefix test.
bool IsSimName(const std::string& name) { return name.rfind(kSimPrefix, 0) == 0; }

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// "COMn" with n a decimal number >= 1 without sign or leading zero; 0 when the text is not one.
unsigned ComNumber(const std::string& text) {
  if (text.size() < 4 || Upper(text[0]) != 'C' || Upper(text[1]) != 'O' || Upper(text[2]) != 'M') return 0;
  // At most 12 characters leaves at most 9 digits; "COM03" is refused, so it opens as a path of
  // that name.
  if (text[3] == '0' || text.size() > 12) return 0;
  unsigned long value = 0;
  for (size_t i = 3; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    value = value * 10 + static_cast<unsigned long>(text[i] - '0');
  }
  return value > 0xFFFFFFFFul ? 0 : static_cast<unsigned>(value);
}

}  // namespace

std::string ResolveSerialPortName(const std::string& name) {
  if (IsSimName(name)) return name;
  const std::string device_prefix = "\\\\.\\";
  const std::string bare = name.rfind(device_prefix, 0) == 0 ? name.substr(device_prefix.size()) : name;
  const unsigned number = ComNumber(bare);
  if (number == 0) return name;
  // COM numbers start at 1 and ttyS at 0: "com3" becomes /dev/ttyS2.
  return "/dev/ttyS" + std::to_string(number - 1);
}

std::unique_ptr<SerialPort> OpenSerialPort(const std::string& name) {
  if (IsSimName(name)) {
    SimulatedPortOpener opener;
    {
      SimRegistry& registry = Registry();
      std::lock_guard lock(registry.mutex);
      auto it = registry.openers.find(name);
      // Copied, so it can run after the lock is released.
      if (it != registry.openers.end()) opener = it->second;
    }
    // The opener runs without the registry lock: it takes the simulator's own locks.
    if (!opener) {
      SetLastError(ENOENT);
      return nullptr;
    }
    std::unique_ptr<SerialPort> port = opener();
    // An opener that returned null without an error still leaves the caller a code.
    if (!port && GetLastError() == 0) SetLastError(EIO);
    return port;
  }
  if (name.empty()) {
    SetLastError(ENOENT);
    return nullptr;
  }
  return linux_serial::OpenDevicePort(ResolveSerialPortName(name));
}

bool RegisterSimulatedPort(const std::string& name, SimulatedPortOpener opener) {
  if (!IsSimName(name) || !opener) {
    SetLastError(EINVAL);
    return false;
  }
  SimRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  registry.openers[name] = std::move(opener);
  return true;
}

void UnregisterSimulatedPort(const std::string& name) {
  SimRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  registry.openers.erase(name);
}

std::vector<std::string> ListSerialPorts() {
  std::vector<std::string> ports = ListSerialPortsIn("/sys/class/tty", "/dev");
  SimRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  // Map order is sorted by name, and these follow every device path.
  for (const auto& entry : registry.openers) ports.push_back(entry.first);
  return ports;
}

}  // namespace platform
