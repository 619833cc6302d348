// A program's entry point run with one failing allocation (allocation_failure.h), in a forked
// child so that a hang, a crash or a terminate ends that run only. The parent must have no other
// thread when it forks (gtest between tests). The child builds what the program needs (the
// simulated bus), arms the switch just before the program runs, disarms after, and reports its
// end through its exit status with std::_Exit: it never runs the parent's exit handlers, which
// would remove the parent's scratch folder. Its console text goes to a file in that folder, which
// keeps what a crashed or killed child printed. Link test_allocation_failure (and, for ASan,
// test_sweep_sanitizer_options).
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <new>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/console.h"
#include "tests/support/allocation_failure.h"
#include "tests/support/scratch_dir.h"

namespace test_support {

// How one child run ended.
struct FailingAllocationRun {
  enum class End {
    kNotInjected,         // the program returned before its n-th allocation
    kCompleted,           // the program returned after the failure
    kTerminatedOnWorker,  // std::terminate with a bad_alloc on a thread the program started
    kTerminatedOnCaller,  // std::terminate with a bad_alloc on the thread that called the program
    kEscaped,             // the bad_alloc left the program's entry point
    kHung,                // still running at the bound: killed
    kSignalled,           // a signal ended it (a crash, a sanitizer's or virtual time's abort)
    kOtherStatus,         // an exit status the child never gives
  };
  uint64_t n = 0;
  End end = End::kOtherStatus;
  int code = 0;    // the program's result, when it returned
  int detail = 0;  // the signal, or the odd exit status
  std::string console;

  std::string Describe() const {
    const char* const names[] = {"completed without the failure",
                                 "completed",
                                 "terminated on a worker thread",
                                 "terminated on the program's own thread",
                                 "bad_alloc escaped",
                                 "hung",
                                 "signalled",
                                 "odd exit status"};
    std::string text = "allocation " + std::to_string(n) + " failing: " + names[static_cast<int>(end)];
    if (end == End::kSignalled || end == End::kOtherStatus) text.append(" ").append(std::to_string(detail));
    if (end == End::kNotInjected || end == End::kCompleted) text.append(", code ").append(std::to_string(code));
    const size_t tail = console.size() > 600 ? console.size() - 600 : 0;
    return text + "; console ends:\n" + console.substr(tail);
  }
};

namespace failing_allocation_detail {

enum ChildStatus : int {
  kChildNotInjected = 70,
  kChildCompleted,
  kChildTerminatedOnWorker,
  kChildTerminatedOnCaller,
  kChildEscaped,
  kChildSetUpEnded,
};

inline int console_fd = -1;
inline pthread_t caller;

inline void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
}

// Writes nothing to the heap, so it cannot meet the failure itself.
inline void ToConsoleFile(const std::string& text) { WriteAll(console_fd, text.data(), text.size()); }

// A bad_alloc that reaches std::terminate is the allowed end on a worker thread; anything else
// that reaches it aborts, which the parent reports.
[[noreturn]] inline void OnTerminate() {
  if (const std::exception_ptr exception = std::current_exception()) {
    try {
      std::rethrow_exception(exception);
    } catch (const std::bad_alloc&) {
      std::_Exit(pthread_equal(pthread_self(), caller) ? kChildTerminatedOnCaller : kChildTerminatedOnWorker);
    } catch (...) {
    }
  }
  std::abort();
}

}  // namespace failing_allocation_detail

// An argument vector made before the switch is armed, so that the count holds only what the
// program allocates.
class ProgramArguments {
 public:
  ProgramArguments(const std::string& program, const std::vector<std::string>& args) : storage_{program} {
    storage_.insert(storage_.end(), args.begin(), args.end());
    for (std::string& arg : storage_) pointers_.push_back(arg.data());
    pointers_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(storage_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> storage_;
  std::vector<char*> pointers_;
};

// In the child: runs `program` with the n-th allocation failing and ends the child with its
// outcome; the program's result follows its console text behind a NUL.
using ArmedProgramRun = std::function<void(const std::function<int()>& program)>;

// Forks; the child calls `child(run)` with an ArmedProgramRun for allocation n, after building
// what the program needs outside the count. Waits at most `bound` of real time.
inline FailingAllocationRun RunWithFailingAllocation(uint64_t n,
                                                     const std::function<void(const ArmedProgramRun&)>& child,
                                                     std::chrono::seconds bound = std::chrono::seconds(30)) {
  namespace detail = failing_allocation_detail;
  FailingAllocationRun run;
  run.n = n;
  const std::string console_path = ScratchPath("failing_allocation_console");
  const int console = ::open(console_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (console < 0) {
    run.console = "no console file";
    return run;
  }
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    detail::console_fd = console;
    // The child's threads take turns on virtual time; on one CPU they hand over without waking
    // another CPU or flushing its page tables.
    if (const int cpu = sched_getcpu(); cpu >= 0) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      sched_setaffinity(0, sizeof one, &one);
    }
    try {
      child([n](const std::function<int()>& program) {
        SetConsoleSink(&detail::ToConsoleFile);
        detail::caller = pthread_self();
        std::set_terminate(&detail::OnTerminate);
        AllocationFailure::Arm(n);
        int code = 0;
        try {
          code = program();
        } catch (const std::bad_alloc&) {
          std::_Exit(detail::kChildEscaped);
        }
        const bool injected = AllocationFailure::Disarm();
        const std::string trailer = std::string(1, '\0') + std::to_string(code);
        detail::ToConsoleFile(trailer);
        std::_Exit(injected ? detail::kChildCompleted : detail::kChildNotInjected);
      });
    } catch (...) {
    }
    std::_Exit(detail::kChildSetUpEnded);
  }
  if (pid < 0) {
    ::close(console);
    run.console = "fork failed";
    return run;
  }
  const int ended = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (ended < 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(console);
    run.console = "pidfd_open failed";
    return run;
  }
  // The child's descriptor turns readable when it has ended.
  pollfd readable{ended, POLLIN, 0};
  const int timeout_ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(bound).count());
  int ready = 0;
  while ((ready = ::poll(&readable, 1, timeout_ms)) < 0 && errno == EINTR) {
  }
  ::close(ended);
  const bool hung = ready == 0;
  if (hung) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  char buffer[4096];
  ssize_t got = 0;
  ::lseek(console, 0, SEEK_SET);
  while ((got = ::read(console, buffer, sizeof buffer)) > 0) run.console.append(buffer, static_cast<size_t>(got));
  ::close(console);
  if (const size_t nul = run.console.rfind('\0'); nul != std::string::npos) {
    run.code = std::atoi(run.console.c_str() + nul + 1);
    run.console.resize(nul);
  }
  if (hung) {
    run.end = FailingAllocationRun::End::kHung;
  } else if (WIFSIGNALED(status)) {
    run.end = FailingAllocationRun::End::kSignalled;
    run.detail = WTERMSIG(status);
  } else {
    using End = FailingAllocationRun::End;
    switch (WEXITSTATUS(status)) {
      case detail::kChildNotInjected: run.end = End::kNotInjected; break;
      case detail::kChildCompleted: run.end = End::kCompleted; break;
      case detail::kChildTerminatedOnWorker: run.end = End::kTerminatedOnWorker; break;
      case detail::kChildTerminatedOnCaller: run.end = End::kTerminatedOnCaller; break;
      case detail::kChildEscaped: run.end = End::kEscaped; break;
      default:
        run.end = End::kOtherStatus;
        run.detail = WEXITSTATUS(status);
    }
  }
  return run;
}

// The run with no allocation failing (the count never reaches its n): what the others are
// compared with.
inline FailingAllocationRun RunWithoutFailure(const std::function<void(const ArmedProgramRun&)>& child) {
  return RunWithFailingAllocation(UINT64_MAX, child);
}

// Allocation numbers [first, end) of one sweep test; end 0 for no end. Long sweeps are split into
// ranges, one test each, so that ctest spreads them over the cores.
struct AllocationRange {
  uint64_t first = 1;
  uint64_t end = 0;
};

// Ranges of `width` up to `open_from`, then one without an end.
inline std::vector<AllocationRange> AllocationRanges(uint64_t width, uint64_t open_from) {
  std::vector<AllocationRange> ranges;
  for (uint64_t first = 1; first < open_from; first += width) {
    ranges.push_back({first, std::min(first + width, open_from)});
  }
  ranges.push_back({open_from, 0});
  return ranges;
}

inline void PrintTo(const AllocationRange& range, std::ostream* out) {
  *out << range.first << ".." << (range.end == 0 ? std::string() : std::to_string(range.end - 1));
}

inline std::string AllocationRangeName(const testing::TestParamInfo<AllocationRange>& info) {
  return "From" + std::to_string(info.param.first) +
         (info.param.end == 0 ? std::string("On") : "To" + std::to_string(info.param.end - 1));
}

// Runs each allocation of the range failing in turn, up to the run that completes without the
// failure (the range without an end must reach it). A run that returned goes to `check`; a
// terminate on a worker thread is allowed; every other end fails the test naming n. A hang stops
// the sweep: each one costs the bound.
inline void SweepFailingAllocations(const AllocationRange& range,
                                    const std::function<void(const ArmedProgramRun&)>& child,
                                    const std::function<void(const FailingAllocationRun&)>& check) {
  using End = FailingAllocationRun::End;
  for (uint64_t n = range.first; range.end == 0 || n < range.end; ++n) {
    const FailingAllocationRun run = RunWithFailingAllocation(n, child);
    switch (run.end) {
      case End::kNotInjected:
        check(run);
        return;
      case End::kCompleted:
        check(run);
        break;
      case End::kTerminatedOnWorker:
        break;
      case End::kHung:
        ADD_FAILURE() << run.Describe();
        return;
      default:
        ADD_FAILURE() << run.Describe();
    }
  }
}

// Splits `text` into the longest run of whole lines it shares with `reference` and the rest.
inline std::pair<std::string, std::string> SplitAtDeparture(const std::string& text, const std::string& reference) {
  size_t common = 0;
  while (common < text.size() && common < reference.size() && text[common] == reference[common]) ++common;
  const size_t line_end = common == 0 ? std::string::npos : text.rfind('\n', common - 1);
  const size_t cut = line_end == std::string::npos ? 0 : line_end + 1;
  return {text.substr(0, cut), text.substr(cut)};
}

}  // namespace test_support
