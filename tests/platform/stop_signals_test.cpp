// SIGINT and SIGTERM routed to an event while a route lives, the previous handlers back after it.
#include "platform/stop_signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <csignal>

#include "platform/event.h"

namespace {

std::atomic<int> previous_calls{0};
void PreviousHandler(int) { previous_calls.fetch_add(1); }

TEST(StopSignalRoute, SignalsSetTheEventAndTheOldHandlersComeBack) {
  auto* saved_int = std::signal(SIGINT, &PreviousHandler);
  auto* saved_term = std::signal(SIGTERM, &PreviousHandler);
  previous_calls = 0;
  {
    platform::Event stop(platform::Event::Mode::kManualReset);
    platform::StopSignalRoute route(&stop);
    ASSERT_TRUE(route.IsActive());
    platform::Event other(platform::Event::Mode::kManualReset);
    platform::StopSignalRoute second(&other);
    EXPECT_FALSE(second.IsActive()) << "one route at a time";

    for (int signal_number : {SIGINT, SIGTERM}) {
      stop.Reset();
      const uint64_t delivered = platform::DeliveredStopSignals();
      std::raise(signal_number);
      EXPECT_TRUE(stop.Wait(20000)) << signal_number;
      // The watcher counts a signal right after it has set the event.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (platform::DeliveredStopSignals() == delivered && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
      }
      EXPECT_EQ(platform::DeliveredStopSignals(), delivered + 1);
    }
    EXPECT_FALSE(other.IsSet());
    EXPECT_EQ(previous_calls.load(), 0);
  }
  std::raise(SIGINT);
  std::raise(SIGTERM);
  EXPECT_EQ(previous_calls.load(), 2);

  // A new route after the old one starts clean and works again.
  platform::Event stop(platform::Event::Mode::kManualReset);
  {
    platform::StopSignalRoute route(&stop);
    EXPECT_TRUE(route.IsActive());
    EXPECT_FALSE(stop.IsSet());
    std::raise(SIGTERM);
    EXPECT_TRUE(stop.Wait(20000));
  }
  std::signal(SIGINT, saved_int);
  std::signal(SIGTERM, saved_term);
}

TEST(StopSignalRoute, NullEventGivesAnInactiveRoute) {
  platform::StopSignalRoute route(nullptr);
  EXPECT_FALSE(route.IsActive());
}

}  // namespace
