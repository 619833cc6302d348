#include "platform/stop_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <thread>

namespace platform {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM};
constexpr char kQuit = 0;

// The pipe stays open for the life of the process: a handler still running on another thread
// while a route ends can never write into a descriptor that was closed and reused.
int pipe_read = -1;
std::atomic<int> pipe_write{-1};
std::atomic<uint64_t> delivered{0};
std::mutex route_mutex;
bool route_active = false;

bool OpenPipeOnce() {
  static const bool opened = [] {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    pipe_read = fds[0];
    pipe_write.store(fds[1]);
    return true;
  }();
  return opened;
}

void OnStopSignal(int signal_number) {
  const int saved = errno;
  const char byte = static_cast<char>(signal_number);
  const int fd = pipe_write.load();
  if (fd >= 0) {
    [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
  }
  errno = saved;
}

// Bytes left from a signal that came after the previous route's watcher stopped.
void DrainPipe() {
  char buffer[64];
  while (::read(pipe_read, buffer, sizeof buffer) > 0) {
  }
}

}  // namespace

struct StopSignalRoute::State {
  Event* stop = nullptr;
  struct sigaction previous[2] = {};
  std::thread watcher;
};

StopSignalRoute::StopSignalRoute(Event* stop) {
  std::lock_guard lock(route_mutex);
  if (stop == nullptr || route_active || !OpenPipeOnce()) return;
  DrainPipe();
  auto state = std::make_unique<State>();
  state->stop = stop;
  struct sigaction action = {};
  action.sa_handler = &OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < 2; ++i) {
    if (::sigaction(kSignals[i], &action, &state->previous[i]) != 0) {
      for (size_t j = 0; j < i; ++j) ::sigaction(kSignals[j], &state->previous[j], nullptr);
      return;
    }
  }
  Event* event = stop;
  try {
    state->watcher = std::thread([event] {
      for (;;) {
        pollfd entry{pipe_read, POLLIN, 0};
        if (::poll(&entry, 1, -1) < 0 && errno != EINTR) return;
        char byte = 1;
        const ssize_t got = ::read(pipe_read, &byte, 1);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (got <= 0 || byte == kQuit) return;
        event->Set();
        delivered.fetch_add(1);
      }
    });
  } catch (...) {
    // Without its watcher the handlers would swallow every stop signal.
    for (size_t i = 0; i < 2; ++i) ::sigaction(kSignals[i], &state->previous[i], nullptr);
    throw;
  }
  state_ = std::move(state);
  route_active = true;
}

StopSignalRoute::~StopSignalRoute() {
  if (state_ == nullptr) return;
  std::lock_guard lock(route_mutex);
  for (size_t i = 0; i < 2; ++i) ::sigaction(kSignals[i], &state_->previous[i], nullptr);
  const char quit = kQuit;
  // The pipe is non-blocking: a full pipe still holds unread signal bytes, which wake the watcher.
  while (::write(pipe_write.load(), &quit, 1) < 0 && (errno == EINTR || errno == EAGAIN)) {
  }
  state_->watcher.join();
  state_.reset();
  route_active = false;
}

uint64_t DeliveredStopSignals() { return delivered.load(); }

}  // namespace platform
