// How late this machine wakes a thread that sleeps to a deadline. A host that sleeps pays it once
// per frame that waits for its echo, and it differs between machines of one kind, so the benches
// whose figures depend on it measure it in the same run and judge those figures only where it is
// small enough for the goals to be reachable (decision 48).
#pragma once

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <thread>
#include <vector>

#include "platform/thread.h"

namespace bench {

// Above this mean the echo-paced figures are printed but not judged.
inline constexpr double kJudgedWakeMeanUs = 50.0;

struct WakeLatency {
  double mean_us = 0;
  double median_us = 0;
  int sleeps = 0;
  double period_ms = 0;
  bool real_time = false;

  bool InTime() const { return mean_us <= kJudgedWakeMeanUs; }
};

// A plain clock_nanosleep loop to absolute deadlines on a thread readied as the products'
// time-critical threads are (1 ns timer slack, real-time priority where the process may have it),
// so each pass measures the setting its own threads run with.
inline WakeLatency MeasureWakeLatency(int sleeps = 300, int64_t period_ns = 2'165'000) {
  WakeLatency result;
  result.sleeps = sleeps;
  result.period_ms = static_cast<double>(period_ns) * 1e-6;
  std::vector<double> late_us;
  late_us.reserve(static_cast<size_t>(sleeps));
  std::thread probe([&] {
    result.real_time = platform::Thread::RaiseCurrentThreadPriority();
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    for (int i = 0; i < sleeps; ++i) {
      deadline.tv_nsec += period_ns;
      deadline.tv_sec += deadline.tv_nsec / 1'000'000'000;
      deadline.tv_nsec %= 1'000'000'000;
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) != 0) {
      }
      timespec woke{};
      clock_gettime(CLOCK_MONOTONIC, &woke);
      late_us.push_back(static_cast<double>(woke.tv_sec - deadline.tv_sec) * 1e6 +
                        static_cast<double>(woke.tv_nsec - deadline.tv_nsec) * 1e-3);
    }
  });
  probe.join();
  if (late_us.empty()) return result;
  result.mean_us = std::accumulate(late_us.begin(), late_us.end(), 0.0) / static_cast<double>(late_us.size());
  std::sort(late_us.begin(), late_us.end());
  const size_t half = late_us.size() / 2;
  result.median_us = late_us.size() % 2 != 0 ? late_us[half] : (late_us[half - 1] + late_us[half]) / 2;
  return result;
}

// Prints the latency and whether the bench's figure is judged against its goal, which the timing
// scripts read (realtime_passes.sh); an `echo_paced` figure is judged only where the machine wakes
// in time. Returns whether it is judged.
inline bool PrintWakeLatency(const WakeLatency& latency, bool echo_paced) {
  std::printf("wake-up latency   mean %.1f us, median %.1f us (%d sleeps of %.3f ms to absolute deadlines, "
              "timer slack 1 ns, real-time: %s)\n",
              latency.mean_us, latency.median_us, latency.sleeps, latency.period_ms, latency.real_time ? "yes" : "no");
  const bool judged = !echo_paced || latency.InTime();
  if (!echo_paced) {
    std::printf("figure judged     yes (the data steps pace the frames: judged on any machine)\n");
  } else {
    std::printf("figure judged     %s (echo-paced, and the wake-up mean is %s %g us)\n", judged ? "yes" : "no",
                judged ? "at most" : "above", kJudgedWakeMeanUs);
  }
  return judged;
}

}  // namespace bench
