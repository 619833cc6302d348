// The forked runs of failing_allocation_run.h tell every end apart: planted programs that end
// each way, one case each.
#include "tests/support/failing_allocation_run.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "foundation/console.h"

namespace {

using test_support::FailingAllocationRun;
using End = FailingAllocationRun::End;

// Kept where the optimiser cannot drop the allocation.
int* volatile escaped = nullptr;

int AllocateOne() {
  const auto block = std::make_unique<int>(7);
  escaped = block.get();
  return *block;
}

void AllocateOnAThread() {
  std::thread thread([] { AllocateOne(); });
  thread.join();
}

// Calls the program through a frame that may not throw, as a destructor is.
int Unthrowing(int (*program)()) noexcept { return program(); }

TEST(FailingAllocationRun, TellsEachEndApart) {
  struct Case {
    const char* name;
    uint64_t n;
    std::function<int()> program;
    End end;
    int code;  // of a program that returned
  };
  const Case cases[] = {
      {"never reaches n", 2, [] { return AllocateOne() - 10; }, End::kNotInjected, -3},
      {"reports the failure", 1,
       [] {
         try {
           AllocateOne();
         } catch (const std::bad_alloc&) {
           ConsoleWrite("ERROR: Out of memory.\n");
           return -4;
         }
         return 0;
       },
       End::kCompleted, -4},
      {"lets it out", 1, [] { return AllocateOne(); }, End::kEscaped, 0},
      // The thread's own state is allocation 1.
      {"worker", 2, [] { return AllocateOnAThread(), 0; }, End::kTerminatedOnWorker, 0},
      {"caller", 1, [] { return Unthrowing(&AllocateOne); }, End::kTerminatedOnCaller, 0},
      // A sanitizer turns the crash into an abort.
      {"crash", 1, [] { return std::raise(SIGSEGV); }, End::kSignalled, 0},
      {"hang", 1, []() -> int { for (;;) std::this_thread::yield(); }, End::kHung, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FailingAllocationRun run = test_support::RunWithFailingAllocation(
        c.n, [&](const test_support::ArmedProgramRun& armed) { armed(c.program); }, std::chrono::seconds(2));
    EXPECT_EQ(run.end, c.end) << run.Describe();
    if (c.end == End::kCompleted || c.end == End::kNotInjected) {
      EXPECT_EQ(run.code, c.code);
    }
    if (c.end == End::kCompleted) {
      EXPECT_EQ(run.console, "ERROR: Out of memory.\n");
    }
  }
}

}  // namespace
