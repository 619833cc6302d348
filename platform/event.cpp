#include "platform/event.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "platform/clock.h"

namespace platform {

// All events share one lock: a multi-object wait must see the states of all its events at once,
// and the programs hold a handful of events, so contention does not matter.
namespace {
std::mutex& EventLock() {
  static std::mutex lock;
  return lock;
}
}  // namespace

struct EventWaiter {
  std::condition_variable cv;
};

Event::Event(Mode mode, bool initially_set) : manual_(mode == Mode::kManualReset), set_(initially_set) {}

Event::~Event() = default;

void Event::Set() {
  std::lock_guard lock(EventLock());
  set_ = true;
  for (EventWaiter* waiter : waiters_) waiter->cv.notify_one();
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
  const uint64_t start = NowMicroseconds();
  EventWaiter waiter;
  std::unique_lock lock(EventLock());
  for (;;) {
    for (size_t i = 0; i < events.size(); ++i) {
      if (events[i]->set_) {
        if (!events[i]->manual_) events[i]->set_ = false;
        return static_cast<int>(i);
      }
    }
    uint64_t remaining = kInfiniteUs;
    if (timeout_us != kInfiniteUs) {
      const uint64_t elapsed = NowMicroseconds() - start;
      if (elapsed >= timeout_us) return -1;
      remaining = timeout_us - elapsed;
    }
    for (Event* event : events) event->waiters_.push_back(&waiter);
    const auto deadline = RealDeadlineAfter(remaining);
    if (deadline == std::chrono::steady_clock::time_point::max()) {
      waiter.cv.wait(lock);
    } else {
      waiter.cv.wait_until(lock, deadline);
    }
    for (Event* event : events) {
      auto& list = event->waiters_;
      list.erase(std::find(list.begin(), list.end(), &waiter));
    }
  }
}

bool SleepUnlessSignalled(Event& stop, uint64_t timeout_us) { return !stop.WaitMicroseconds(timeout_us); }

}  // namespace platform
