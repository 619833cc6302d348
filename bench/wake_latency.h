// How late this machine wakes a thread that sleeps to a deadline. A host that sleeps pays it once
// per frame that waits for its echo, and it differs between machines of one kind, so the benches
// whose figures depend on it measure it in the same run and judge those figures only where it is
// small enough for the goals to be reachable. A bench measures before and after its figure, since
// the latency moves with what else the machine runs.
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

class WakeLatency {
 public:
  // A plain clock_nanosleep loop to absolute deadlines on a thread readied as the products'
  // time-critical threads are (1 ns timer slack, real-time priority where the process may have
  // it), so each pass measures the setting its own threads run with.
  void Measure(int sleeps = 200) {
    std::thread probe([&] {
      real_time_ = platform::Thread::RaiseCurrentThreadPriority();
      timespec deadline{};
      clock_gettime(CLOCK_MONOTONIC, &deadline);
      for (int i = 0; i < sleeps; ++i) {
        deadline.tv_nsec += kPeriodNs;
        deadline.tv_sec += deadline.tv_nsec / 1'000'000'000;
        deadline.tv_nsec %= 1'000'000'000;
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) != 0) {
        }
        timespec woke{};
        clock_gettime(CLOCK_MONOTONIC, &woke);
        late_us_.push_back(static_cast<double>(woke.tv_sec - deadline.tv_sec) * 1e6 +
                           static_cast<double>(woke.tv_nsec - deadline.tv_nsec) * 1e-3);
      }
    });
    probe.join();
  }

  double MeanUs() const {
    return late_us_.empty() ? 0 : std::accumulate(late_us_.begin(), late_us_.end(), 0.0) / static_cast<double>(late_us_.size());
  }

  double MedianUs() const {
    if (late_us_.empty()) return 0;
    std::vector<double> sorted = late_us_;
    std::sort(sorted.begin(), sorted.end());
    const size_t half = sorted.size() / 2;
    return sorted.size() % 2 != 0 ? sorted[half] : (sorted[half - 1] + sorted[half]) / 2;
  }

  // Prints the latency of every sleep so far and whether the bench's figure is judged against its
  // goal, which the timing scripts read (realtime_passes.sh); an `echo_paced` figure is judged
  // only where the machine wakes in time. Returns whether it is judged.
  bool Print(bool echo_paced) const {
    const double mean = MeanUs();
    std::printf("wake-up latency   mean %.1f us, median %.1f us (%zu sleeps of %.3f ms to absolute deadlines before "
                "and after the figure, timer slack 1 ns, real-time: %s)\n",
                mean, MedianUs(), late_us_.size(), static_cast<double>(kPeriodNs) * 1e-6, real_time_ ? "yes" : "no");
    const bool judged = !echo_paced || mean <= kJudgedWakeMeanUs;
    if (!echo_paced) {
      std::printf("figure judged     yes (the data steps pace the frames: judged on any machine)\n");
    } else {
      std::printf("figure judged     %s (echo-paced, and the wake-up mean is %s %g us)\n", judged ? "yes" : "no",
                  judged ? "at most" : "above", kJudgedWakeMeanUs);
    }
    return judged;
  }

 private:
  static constexpr int64_t kPeriodNs = 2'165'000;

  std::vector<double> late_us_;
  bool real_time_ = false;
};

}  // namespace bench
