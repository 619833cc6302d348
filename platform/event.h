// Events with manual- and auto-reset semantics and waits on one or several of them.
//
// Thread safety: every operation may be called from any thread. An auto-reset event that is set
// while nobody waits stays set until exactly one wait consumes it. Time-outs are virtual
// (platform/clock.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace platform {

struct EventWaitLink;

class Event {
 public:
  enum class Mode { kManualReset, kAutoReset };

  explicit Event(Mode mode, bool initially_set = false);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // Looks at the state without consuming an auto-reset event.
  bool IsSet() const;

  // True when the event was signalled (an auto-reset event is consumed), false on time-out.
  bool Wait(uint32_t timeout_ms);
  bool WaitMicroseconds(uint64_t timeout_us);

 private:
  friend int WaitAnyMicroseconds(std::span<Event* const> events, uint64_t timeout_us);

  const bool manual_;
  bool set_;
  // The waits on this event, linked through storage of the waiting call: a wait allocates
  // nothing, so it cannot fail for lack of memory (a teardown waits for threads to end).
  EventWaitLink* waiters_ = nullptr;
};

// The most events one WaitAny takes; a longer list fails at once (-1).
inline constexpr size_t kMaxWaitEvents = 64;

// Waits until one of the events is signalled. Returns its index (the lowest index wins when
// several are set, so a stop event listed first has priority), or -1 on time-out. Only the
// returned event is consumed when it is auto-reset. At most kMaxWaitEvents events.
int WaitAny(std::span<Event* const> events, uint32_t timeout_ms);
int WaitAnyMicroseconds(std::span<Event* const> events, uint64_t timeout_us);
inline int WaitAny(std::initializer_list<Event*> events, uint32_t timeout_ms) {
  return WaitAny(std::span<Event* const>(events.begin(), events.size()), timeout_ms);
}
inline int WaitAnyMicroseconds(std::initializer_list<Event*> events, uint64_t timeout_us) {
  return WaitAnyMicroseconds(std::span<Event* const>(events.begin(), events.size()), timeout_us);
}

// Sleeps for the virtual duration unless the event is signalled first. True when the full time
// passed, false when the event cut it short (the event is consumed if auto-reset).
bool SleepUnlessSignalled(Event& stop, uint64_t timeout_us);

}  // namespace platform
