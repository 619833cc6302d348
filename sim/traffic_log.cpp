/*
 * Formats traffic entries as short text and keeps them in a vector behind a mutex. Each reader
 * copies the entries under the lock, and the Describe methods format that copy. So formatting
 * never holds the lock, and a concurrent Append neither blocks it nor is seen halfway.
 */
#include "sim/traffic_log.h"

#include <algorithm>
#include <cstdio>

namespace sim {
namespace {

// Writes each byte as two lower-case hex digits, separated by single spaces. The 4-byte buffer
// holds the two digits and the terminator. An empty vector gives an empty string.
std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  char buffer[4];
  for (uint8_t byte : bytes) {
    std::snprintf(buffer, sizeof buffer, "%02x", byte);
    if (!text.empty()) text += ' ';
    text += buffer;
  }
  return text;
}

bool Matches(const TrafficEntry& entry, std::initializer_list<TrafficKind> kinds) {
  return std::find(kinds.begin(), kinds.end(), entry.kind) != kinds.end();
}

}  // namespace

std::string Describe(const TrafficEntry& entry) {
  std::string text;
  const std::string value = std::to_string(entry.value);
  switch (entry.kind) {
    case TrafficKind::kOpen: text = "OPEN"; break;
    case TrafficKind::kClose: text = "CLOSE"; break;
    case TrafficKind::kLineSettings: text = "BAUD " + value; break;
    case TrafficKind::kDtr: text = "DTR " + value; break;
    case TrafficKind::kRts: text = "RTS " + value; break;
    case TrafficKind::kBreak: text = "BREAK " + value; break;
    case TrafficKind::kPurge: text = "PURGE " + value; break;
    case TrafficKind::kWrite: text = "WRITE " + Hex(entry.bytes); break;
    // A read shows the count asked for, then the bytes that came back. An empty read ends at the
    // colon, as in "READ 4:".
    case TrafficKind::kRead:
      text = "READ " + value + ":";
      if (!entry.bytes.empty()) {
        text += ' ';
        text += Hex(entry.bytes);
      }
      break;
  }
  if (!entry.ok) text += " FAILED";
  return text;
}

void TrafficLog::Append(TrafficEntry entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}

std::vector<TrafficEntry> TrafficLog::Entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

// Filters under the same lock as Entries, searching the kinds list linearly for each entry. An
// empty kinds list returns nothing.
std::vector<TrafficEntry> TrafficLog::Entries(std::initializer_list<TrafficKind> kinds) const {
  std::lock_guard lock(mutex_);
  std::vector<TrafficEntry> result;
  for (const TrafficEntry& entry : entries_) {
    if (Matches(entry, kinds)) result.push_back(entry);
  }
  return result;
}

std::vector<std::string> TrafficLog::Describe() const {
  std::vector<std::string> result;
  for (const TrafficEntry& entry : Entries()) result.push_back(sim::Describe(entry));
  return result;
}

std::vector<std::string> TrafficLog::Describe(std::initializer_list<TrafficKind> kinds) const {
  std::vector<std::string> result;
  for (const TrafficEntry& entry : Entries(kinds)) result.push_back(sim::Describe(entry));
  return result;
}

void TrafficLog::Clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

}  // namespace sim
