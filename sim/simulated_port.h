// Layer 1 of the simulator: a serial port that lives in this process behind the platform's port
// interface. A SimulatedLine registers itself under a "sim:" name; code under test opens that name
// with platform::OpenSerialPort like any port. The line records every host call in its traffic log,
// hands host calls to an adapter model (layer 2) and delivers the bytes the model produces to the
// host's reads at their virtual arrival times, honouring the read time-outs on the scaled clock.
//
// Locking: the line's lock is held while it calls its model; a model takes its own lock and then
// the bus's (layer 3), and never calls back into the line. Fault injections may come from any
// thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/serial_port.h"
#include "sim/traffic_log.h"

namespace sim {

// Repeat count of a fault that stays until cleared.
inline constexpr int kAlways = -1;

// A byte that reaches the host's receiver at a virtual time.
struct TimedByte {
  uint64_t at_us = 0;
  uint8_t value = 0;
};

// An adapter model: what sits at the far end of the simulated port. Every call carries the virtual
// time of the host call. Bytes appended to `out` are delivered to the host at their times (a time
// in the past means at once; the line keeps them in order).
class PortModel {
 public:
  virtual ~PortModel() = default;
  virtual void OnLineSettings(uint64_t now_us, uint32_t bit_rate) = 0;
  virtual void OnDtr(uint64_t now_us, bool on) = 0;
  virtual void OnRts(uint64_t now_us, bool on) = 0;
  virtual void OnBreak(uint64_t now_us, bool on, std::vector<TimedByte>* out) = 0;
  virtual void OnWrite(uint64_t now_us, std::span<const uint8_t> bytes, std::vector<TimedByte>* out) = 0;
  virtual platform::ModemStatus GetModemStatus(uint64_t now_us) = 0;
};

// Host calls a fault can make fail.
enum class SerialCall { kOpen, kLineSettings, kRead, kWrite, kModemStatus, kDtr, kRts, kBreak, kPurge };

class SimulatedLine {
 public:
  // Registers the line under `name` (which must start with "sim:"); one line per name. The model
  // (may be null) must outlive the line.
  SimulatedLine(const std::string& name, PortModel* model);
  // Unregisters the name. A port still open on the line keeps working on its own but reaches no
  // model any more.
  ~SimulatedLine();
  SimulatedLine(const SimulatedLine&) = delete;
  SimulatedLine& operator=(const SimulatedLine&) = delete;

  const std::string& name() const { return name_; }
  TrafficLog& log();
  bool IsOpen() const;

  // The next `times` calls of that kind fail with the errno value `error` (kAlways: every call until
  // ClearFaults). A failing open leaves the line closed; a failing write puts nothing on the line; a
  // failing read consumes nothing.
  void FailCall(SerialCall call, int error, int times = 1);
  // The next `times` writes never complete: nothing reaches the line, and each returns only when
  // its write time-out expires (false, ETIMEDOUT) or WakeRead ends it (false, ECANCELED); without
  // a write time-out only WakeRead does.
  void StallWrites(int times = 1);
  void ClearFaults();

  // Without a model: bytes for the host at a virtual time, and the modem status reads.
  void Deliver(std::span<const uint8_t> bytes, uint64_t at_us);
  void SetModemStatus(platform::ModemStatus status);

  // Bytes waiting for the host that have arrived by now (bytes still on their way not counted).
  size_t ArrivedBytes() const;

  // The simulator's own CPU on host threads, for benchmarks: the adapter model, bus and devices
  // inside the port calls, the traffic log, and the line's signalling that a driver would not do
  // (a write waking the blocked reader, and the reader's turns that only learn when queued bytes
  // will arrive). Measured only while switched on: it costs thread-clock reads in every call.
  void MeasureOwnCpu(bool on);
  uint64_t OwnCpuNanoseconds() const;
  // Times a blocked read was woken only to learn that the queued bytes arrive later.
  uint64_t OwnReaderWakeups() const;

  // Shared with the ports opened on the line; defined in the implementation.
  struct State;

 private:
  std::string name_;
  std::shared_ptr<State> state_;
};

}  // namespace sim
