#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <system_error>

#include "platform/error.h"

namespace platform {

Thread::Thread() = default;

Thread::~Thread() {
  if (thread_.joinable()) thread_.join();
}

bool Thread::Start(std::function<void()> body) {
  if (thread_.joinable()) {
    SetLastError(EBUSY);
    return false;
  }
  ended_ = std::make_shared<Event>(Event::Mode::kManualReset);
  try {
    thread_ = std::thread([body = std::move(body), ended = ended_]() {
      body();
      ended->Set();
    });
  } catch (const std::system_error& e) {
    SetLastError(e.code().value());
    ended_.reset();
    return false;
  }
  return true;
}

bool Thread::RaiseCurrentThreadPriority() {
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
