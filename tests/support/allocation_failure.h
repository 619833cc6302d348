// Fails one chosen allocation of a run, the way a process under a memory ceiling meets it: a
// test program that links test_allocation_failure replaces the global operator new (every form),
// counts each allocation made through it while armed, and fails the N-th (bad_alloc, or null for
// the nothrow forms). Code that routes its own allocator through operator new (the LDF scanner)
// is counted too. Counting is process-wide and thread-safe.
#pragma once

#include <cstdint>

namespace test_support {

class AllocationFailure {
 public:
  // Starts counting from 0; the allocation with number `fail_at` (from 1) fails, no other does.
  static void Arm(uint64_t fail_at);
  // Stops counting; true when the chosen allocation was reached and failed.
  static bool Disarm();
  // Allocations made through operator new and not yet freed, armed or not; comparing it before
  // and after a run that should free everything it made shows a leak in any build.
  static int64_t Live();
};

// Arms on construction, disarms on destruction (also when the run throws).
class ScopedAllocationFailure {
 public:
  explicit ScopedAllocationFailure(uint64_t fail_at) { AllocationFailure::Arm(fail_at); }
  ~ScopedAllocationFailure() { Finish(); }
  ScopedAllocationFailure(const ScopedAllocationFailure&) = delete;
  ScopedAllocationFailure& operator=(const ScopedAllocationFailure&) = delete;
  // Disarms now; whether the failure was injected.
  bool Finish() {
    if (armed_) {
      armed_ = false;
      injected_ = AllocationFailure::Disarm();
    }
    return injected_;
  }

 private:
  bool armed_ = true;
  bool injected_ = false;
};

// Runs `run(n)` with the n-th allocation failing for n = 1, 2, ... until a run completes without
// reaching its n-th allocation (every failure point has then been met once); returns that last n.
// `run` disarms with its ScopedAllocationFailure and returns whether the failure was injected.
template <typename Run>
uint64_t ForEachAllocationFailure(Run run) {
  uint64_t n = 1;
  while (run(n)) ++n;
  return n;
}

}  // namespace test_support
