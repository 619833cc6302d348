// The simulated port's record of every host call, in call order, with virtual time stamps, so a
// test can assert exact bytes and line edges in order.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

enum class TrafficKind {
  kOpen,
  kClose,
  kLineSettings,  // value: bit rate
  kDtr,           // value: 1 set, 0 cleared (every call, also one that does not change the line)
  kRts,           // value: 1 set, 0 cleared
  kBreak,         // value: 1 on, 0 off
  kPurge,         // value: platform::kPurgeRx | platform::kPurgeTx
  kWrite,         // bytes: what the host wrote
  kRead,          // value: bytes asked for; bytes: what the read returned
};

struct TrafficEntry {
  uint64_t time_us = 0;  // virtual time at which the call completed
  TrafficKind kind = TrafficKind::kOpen;
  uint32_t value = 0;
  std::vector<uint8_t> bytes;
  // False for a call that an injected fault made fail (its bytes never reached the line).
  bool ok = true;
};

// Short text of an entry for test failure output, e.g. "DTR 1", "WRITE 10 10 55 c1",
// "READ 4: 00 55 c1", "PURGE 3", "BAUD 19200"; a failed call ends in " FAILED".
std::string Describe(const TrafficEntry& entry);

// Thread-safe.
class TrafficLog {
 public:
  void Append(TrafficEntry entry);
  std::vector<TrafficEntry> Entries() const;
  // Only the entries of the given kinds, in order.
  std::vector<TrafficEntry> Entries(std::initializer_list<TrafficKind> kinds) const;
  // Describe() of every entry (or of the given kinds), in order.
  std::vector<std::string> Describe() const;
  std::vector<std::string> Describe(std::initializer_list<TrafficKind> kinds) const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<TrafficEntry> entries_;
};

}  // namespace sim
