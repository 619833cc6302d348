// CPU accounting shared by the real-time benches on the simulated bus.
//
// The simulated adapter, bus and devices run no threads of their own: they run inside the host's
// port calls, where the simulated line measures them (SimulatedLine::MeasureOwnCpu); the host's
// share is the process CPU less that. SampleThreads reads every thread's CPU time, context
// switches and scheduling policy from /proc, so a bench can show whether its worker got the
// real-time priority it asks for (a user without that right runs it at normal priority).
#pragma once

#include <dirent.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <span>
#include <string>
#include <vector>


namespace bench {

inline double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct ThreadSample {
  std::string name;          // the thread's comm name
  double cpu = 0;            // seconds on a core
  uint64_t voluntary = 0;    // it slept and was woken
  uint64_t involuntary = 0;  // preempted while it could run
  bool real_time = false;    // scheduled FIFO or round-robin
};

// The scheduling policy field of a /proc task stat line: the 39th field after the name, which is
// in parentheses and may hold any character.
inline bool IsRealTimeStat(const std::string& stat) {
  const size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return false;
  std::istringstream fields(stat.substr(name_end + 1));
  std::string field;
  for (int i = 0; i < 39 && fields >> field; ++i) {
  }
  return field == "1" || field == "2";
}

inline int RealTimeThreads(const std::map<int, ThreadSample>& samples) {
  int count = 0;
  for (const auto& entry : samples) count += entry.second.real_time;
  return count;
}

// Every thread of this process by id, from /proc: run time in ns (schedstat), name and context
// switches (status).
inline std::map<int, ThreadSample> SampleThreads() {
  std::map<int, ThreadSample> samples;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return samples;
  while (dirent* entry = readdir(dir)) {
    const int tid = std::atoi(entry->d_name);
    if (tid <= 0) continue;
    std::ifstream in(std::string("/proc/self/task/") + entry->d_name + "/schedstat");
    uint64_t run_ns = 0, wait_ns = 0, slices = 0;
    if (!(in >> run_ns >> wait_ns >> slices)) continue;
    ThreadSample& sample = samples[tid];
    sample.cpu = static_cast<double>(run_ns) * 1e-9;
    std::ifstream stat(std::string("/proc/self/task/") + entry->d_name + "/stat");
    std::string stat_line;
    std::getline(stat, stat_line);
    sample.real_time = IsRealTimeStat(stat_line);
    std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
    std::string line;
    while (std::getline(status, line)) {
      std::istringstream fields(line);
      std::string key;
      fields >> key;
      if (key == "Name:") {
        fields >> sample.name;
        continue;
      }
      uint64_t value = 0;
      fields >> value;
      if (key == "voluntary_ctxt_switches:") sample.voluntary = value;
      if (key == "nonvoluntary_ctxt_switches:") sample.involuntary = value;
    }
  }
  closedir(dir);
  return samples;
}

}  // namespace bench
