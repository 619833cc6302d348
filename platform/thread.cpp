#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>

#include <cerrno>
#include <system_error>

#include "platform/clock.h"
#include "platform/clock_internal.h"
#include "platform/error.h"

namespace platform {

Thread::Thread() = default;

Thread::~Thread() {
  if (!thread_.joinable()) return;
  // Wait in the platform's own wait first, so that virtual time can move while the body ends.
  ended_->Wait(kInfinite);
  thread_.join();
}

bool Thread::Start(std::function<void()> body) {
  if (thread_.joinable()) {
    SetLastError(EBUSY);
    return false;
  }
  ended_ = std::make_shared<Event>(Event::Mode::kManualReset);
  // The thread counts as running in virtual time from here, before the system schedules it.
  const uint64_t test = internal::ThreadStarting();
  try {
    thread_ = std::thread([body = std::move(body), ended = ended_, test]() {
      internal::ThreadBegins(test);
      body();
      // Still running while the joiner wakes, so time cannot move in between.
      ended->Set();
      internal::ThreadEnds(test);
    });
  } catch (const std::system_error& e) {
    internal::ThreadEnds(test);
    SetLastError(e.code().value());
    ended_.reset();
    return false;
  } catch (...) {
    // Out of memory: a thread never made must not count as running, or virtual time stands still.
    internal::ThreadEnds(test);
    ended_.reset();
    throw;
  }
  return true;
}

bool Thread::RaiseCurrentThreadPriority() {
  // Without it a thread that may not run real-time wakes up to the default 50 us late from every
  // sleep; a real-time thread has no slack anyway.
  (void)prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  sched_param param{};
  param.sched_priority = sched_get_priority_max(SCHED_FIFO);
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

bool Thread::Join(uint32_t timeout_ms) {
  if (!thread_.joinable()) return true;
  if (!ended_->Wait(timeout_ms)) return false;
  thread_.join();
  return true;
}

bool Thread::HasEnded() const { return !thread_.joinable() || ended_->IsSet(); }

}  // namespace platform
