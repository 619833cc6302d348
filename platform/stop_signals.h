// Routes the stop signals of a console program (SIGINT, SIGTERM) to a platform event.
//
// While a StopSignalRoute lives, each stop signal sets its event instead of ending the process;
// destroying the route restores the handlers that were installed before. The signal handler only
// writes one byte to a pipe (async-signal-safe); a small watcher thread of the route reads it and
// sets the event, so a program waits for a stop with the ordinary event waits. The watcher is no
// thread of a test in virtual time (platform/clock.h): it never waits on the platform, it only
// sets the event. One route at a time; a second one while another lives is inactive.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/event.h"

namespace platform {

class StopSignalRoute {
 public:
  // The event must outlive the route.
  explicit StopSignalRoute(Event* stop);
  ~StopSignalRoute();
  StopSignalRoute(const StopSignalRoute&) = delete;
  StopSignalRoute& operator=(const StopSignalRoute&) = delete;

  // False when the handlers could not be installed (or another route lives).
  bool IsActive() const { return state_ != nullptr; }

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Stop signals handed to a route's event so far in this process, counted once the event is set; a
// test that raises a signal waits for this count to grow before it lets time move.
uint64_t DeliveredStopSignals();

}  // namespace platform
