// Threads with best-effort raised priority and a join with a time-out.
//
// There is no forced termination: a worker must watch its stop event in every wait. A Thread
// that is destroyed while its body still runs blocks until the body has ended, so a body never
// outlives the objects its owner frees after the Thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "platform/event.h"

namespace platform {

class Thread {
 public:
  Thread();
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts the body. False (with the last error set) when the system refuses a thread or a
  // thread is already running.
  bool Start(std::function<void()> body);

  // Readies the calling thread for time-critical work: the finest timer slack the system allows
  // without privilege (so a short sleep or time-out ends close to its deadline), and real-time
  // scheduling when permitted. A refusal of either (no privilege) is not an error for the
  // callers; the result only tells whether real-time scheduling was granted.
  static bool RaiseCurrentThreadPriority();

  // Waits until the body has returned, then joins. True when joined (or never started); false
  // when the body still runs after the time-out (the thread stays joinable).
  bool Join(uint32_t timeout_ms);

  bool IsStarted() const { return thread_.joinable(); }
  // True when the body has returned (or was never started).
  bool HasEnded() const;

 private:
  std::thread thread_;
  std::shared_ptr<Event> ended_;
};

}  // namespace platform
