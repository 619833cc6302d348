// Serial ports: one abstract byte pipe with modem lines, a Linux implementation, simulated ports
// registered by name, and the list of the system's ports.
//
// Every call that fails returns false (or null) and sets the platform last error (error.h), so a
// caller reports it with COSAReporter::ReportWinError(code). All time-outs are virtual times
// (clock.h): the test-only time scale applies to them.
//
// Thread safety: a port is used by one thread at a time, except WakeRead, which any thread may call
// while another thread reads. Modem-line, break and purge calls may come from a second thread
// between reads and writes of the first when the caller serialises them itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Time-outs in (virtual) milliseconds, with the meaning of the Win32 communication time-outs:
// - read interval: the longest gap between two received bytes, counted from the first byte; 0 means
//   no interval time-out.
// - read total: constant + multiplier * requested bytes, counted from the start of the read; both 0
//   means no total time-out.
// - a read returns what has arrived when either expires; with neither it waits for every byte.
// - read interval kReadIntervalReturnAtOnce with both read totals 0: the read returns at once with
//   the bytes already received (possibly none).
// - read interval and read total multiplier both kReadIntervalReturnAtOnce with a read total
//   constant c (0 < c < kReadIntervalReturnAtOnce): the read returns as soon as it holds a byte,
//   with every byte already received; with none it waits at most c for the first (FirstByte(c)).
// - write total: constant + multiplier * bytes; both 0 means a write waits until every byte has
//   been handed to the driver.
struct SerialTimeouts {
  static constexpr uint32_t kReadIntervalReturnAtOnce = 0xFFFFFFFFu;

  static constexpr SerialTimeouts FirstByte(uint32_t wait_ms) {
    return {kReadIntervalReturnAtOnce, kReadIntervalReturnAtOnce, wait_ms, 0, 0};
  }
  bool IsFirstByte() const {
    return read_interval_ms == kReadIntervalReturnAtOnce && read_total_multiplier_ms == kReadIntervalReturnAtOnce &&
           read_total_constant_ms != 0 && read_total_constant_ms != kReadIntervalReturnAtOnce;
  }

  uint32_t read_interval_ms = 0;
  uint32_t read_total_multiplier_ms = 0;
  uint32_t read_total_constant_ms = 0;
  uint32_t write_total_multiplier_ms = 0;
  uint32_t write_total_constant_ms = 0;
};

// The limits of one read of `size` bytes that starts at `start_us` under the time-outs, for the
// port implementations: they decide when a read ends by these alone.
struct ReadLimits {
  static ReadLimits For(const SerialTimeouts& timeouts, uint64_t start_us, size_t size);

  uint64_t total_deadline_us = 0;  // kInfiniteUs: none
  uint64_t interval_us = 0;        // longest gap after a received byte; 0: none
  bool at_once = false;            // returns at once with what has arrived
  bool first_byte = false;         // returns as soon as it holds a byte
};

struct ModemStatus {
  bool cts = false;
  bool dsr = false;
};

// Directions for Purge; combine with |.
inline constexpr unsigned kPurgeRx = 1u;  // unread received bytes are discarded
inline constexpr unsigned kPurgeTx = 2u;  // bytes not yet transmitted are discarded

class SerialPort {
 public:
  virtual ~SerialPort() = default;

  // Line settings: the bit rate (any positive integer the device takes), 8 data bits, no parity,
  // one stop bit, no flow control, no character translation; DTR and RTS stay as the caller sets
  // them. A rate the device refuses or would silently replace is an error (EINVAL).
  virtual bool SetLineSettings(uint32_t bit_rate) = 0;
  virtual bool SetTimeouts(const SerialTimeouts& timeouts) = 0;

  // Reads up to `size` bytes under the time-outs. True with *received < size when a time-out ended
  // the read (a time-out is not an error). False on a failure, and with ECANCELED when WakeRead
  // ended it; *received then counts the bytes already stored in `buffer`.
  virtual bool Read(uint8_t* buffer, size_t size, size_t* received) = 0;

  // A marker byte and what follows it in one call: the same as a read of one byte into buffer[0]
  // and, only when that byte is `lead`, a read of up to `size` - 1 bytes into buffer + 1 that
  // starts when the lead byte arrived, each under the time-outs as a read of its own size. Ends
  // with *received 0 when no byte came in time, with 1 when the first byte is not `lead`. A caller
  // that waits for both wakes once where the bytes come back to back. The result and *received
  // are those of the pair. This definition makes the two reads; ports override it with one.
  virtual bool ReadAfterLead(uint8_t lead, uint8_t* buffer, size_t size, size_t* received);

  // Writes the whole buffer. True only when every byte went out; with a write time-out that expires
  // first, false with ETIMEDOUT. *written (may be null) counts the bytes handed to the driver.
  virtual bool Write(const uint8_t* data, size_t size, size_t* written) = 0;

  virtual bool SetDtr(bool on) = 0;
  virtual bool SetRts(bool on) = 0;
  virtual bool GetModemStatus(ModemStatus* status) = 0;
  // Holds the transmit line in the break state until SetBreak(false).
  virtual bool SetBreak(bool on) = 0;
  // kPurgeRx, kPurgeTx or both.
  virtual bool Purge(unsigned directions) = 0;

  // Ends a Read, or a Write that waits for the driver, that blocks in another thread (it returns
  // false with ECANCELED). A wake-up that comes while no read blocks is kept and ends the next read
  // (or waiting write) at once, so a stop request set just before it is never lost. Never fails.
  virtual void WakeRead() = 0;

  // Releases the device. False with the last error when the system reports a failure; the port is
  // closed either way. Further calls on a closed port fail with EBADF. The destructor closes.
  virtual bool Close() = 0;
};

// Opens a port exclusively by name; null with the last error set on failure.
// - "sim:<anything>": the simulated port registered under exactly that name; none is ENOENT.
// - "COMn" and "\\.\COMn" (n >= 1, letters in any case): /dev/ttyS{n-1}.
// - anything else: a device path.
std::unique_ptr<SerialPort> OpenSerialPort(const std::string& name);

// The device path a name opens (see OpenSerialPort); "sim:" names come back unchanged.
std::string ResolveSerialPortName(const std::string& name);

// The system's serial ports for the "Port" choices: device paths ("/dev/ttyUSB0"), sorted, of the
// /sys/class/tty entries that have a device (legacy 8250 slots without hardware left out), then the
// names of the registered simulated ports. Device paths are what OpenSerialPort takes and what
// users recognise on this system; a COMn alias exists only for /dev/ttyS ports.
std::vector<std::string> ListSerialPorts();
// The same over another sysfs class directory and device directory (for tests).
std::vector<std::string> ListSerialPortsIn(const std::string& sys_class_tty, const std::string& dev_dir);

// The one registry of simulated ports. The simulator registers an opener under a "sim:" name; the
// opener returns an open port or null with the last error set (for example EBUSY while the port is
// open). Registering a name again replaces its opener. Thread-safe.
using SimulatedPortOpener = std::function<std::unique_ptr<SerialPort>()>;
bool RegisterSimulatedPort(const std::string& name, SimulatedPortOpener opener);
void UnregisterSimulatedPort(const std::string& name);

}  // namespace platform
