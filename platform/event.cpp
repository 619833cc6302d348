#include "platform/event.h"

#include <array>
#include <mutex>

#include "platform/clock.h"
#include "platform/clock_internal.h"

namespace platform {

// All events share the clock's lock: a multi-object wait must see the states of all its events at
// once, and in virtual mode a set must wake its waiters before the clock can see the test idle.
// The programs hold a handful of events, so contention does not matter.
namespace {
std::mutex& EventLock() { return internal::ClockMutex(); }
}  // namespace

// One event's entry of a wait, in the wait's own frame.
struct EventWaitLink {
  internal::Waiter* waiter = nullptr;
  EventWaitLink* prev = nullptr;
  EventWaitLink* next = nullptr;
};

namespace {

void LinkLocked(EventWaitLink*& first, EventWaitLink& link) {
  link.prev = nullptr;
  link.next = first;
  if (first != nullptr) first->prev = &link;
  first = &link;
}

void UnlinkLocked(EventWaitLink*& first, EventWaitLink& link) {
  if (link.prev != nullptr) {
    link.prev->next = link.next;
  } else {
    first = link.next;
  }
  if (link.next != nullptr) link.next->prev = link.prev;
}

}  // namespace

Event::Event(Mode mode, bool initially_set) : manual_(mode == Mode::kManualReset), set_(initially_set) {}

Event::~Event() = default;

void Event::Set() {
  std::lock_guard lock(EventLock());
  set_ = true;
  for (EventWaitLink* link = waiters_; link != nullptr; link = link->next) internal::WakeLocked(*link->waiter);
}

void Event::Reset() {
  std::lock_guard lock(EventLock());
  set_ = false;
}

bool Event::IsSet() const {
  std::lock_guard lock(EventLock());
  return set_;
}

bool Event::Wait(uint32_t timeout_ms) {
  const uint64_t us = timeout_ms == kInfinite ? kInfiniteUs : uint64_t{timeout_ms} * 1000;
  return WaitMicroseconds(us);
}

bool Event::WaitMicroseconds(uint64_t timeout_us) {
  Event* self = this;
  return WaitAnyMicroseconds(std::span<Event* const>(&self, 1), timeout_us) == 0;
}

int WaitAny(std::span<Event* const> events, uint32_t timeout_ms) {
  const uint64_t us = timeout_ms == kInfinite ? kInfiniteUs : uint64_t{timeout_ms} * 1000;
  return WaitAnyMicroseconds(events, us);
}

int WaitAnyMicroseconds(std::span<Event* const> events, uint64_t timeout_us) {
  if (events.size() > kMaxWaitEvents) return -1;
  internal::Waiter waiter;
  std::array<EventWaitLink, kMaxWaitEvents> links;
  std::unique_lock lock(EventLock());
  const uint64_t start = internal::NowMicrosecondsLocked();
  const uint64_t deadline = timeout_us > kInfiniteUs - start ? kInfiniteUs : start + timeout_us;
  for (;;) {
    for (size_t i = 0; i < events.size(); ++i) {
      if (events[i]->set_) {
        if (!events[i]->manual_) events[i]->set_ = false;
        return static_cast<int>(i);
      }
    }
    if (deadline != kInfiniteUs && internal::NowMicrosecondsLocked() >= deadline) return -1;
    for (size_t i = 0; i < events.size(); ++i) {
      links[i].waiter = &waiter;
      LinkLocked(events[i]->waiters_, links[i]);
    }
    internal::BlockLocked(lock, waiter, deadline);
    for (size_t i = 0; i < events.size(); ++i) UnlinkLocked(events[i]->waiters_, links[i]);
  }
}

bool SleepUnlessSignalled(Event& stop, uint64_t timeout_us) { return !stop.WaitMicroseconds(timeout_us); }

}  // namespace platform
