// The replaced global allocation functions of a test program, with the failure switch of
// allocation_failure.h. They allocate with malloc and aligned_alloc, so the sanitizers still see
// and check every block.
#include "tests/support/allocation_failure.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Counting happens only while this flag is true; Arm resets the other switch fields before setting
// it, and Disarm clears it.
std::atomic<bool> g_armed{false};
std::atomic<uint64_t> g_count{0};
std::atomic<uint64_t> g_fail_at{0};
std::atomic<bool> g_injected{false};
// Blocks handed out minus blocks released, kept whether armed or not; Live reads it.
std::atomic<int64_t> g_live{0};

// True when this allocation is the one to fail.
bool FailThisOne() {
  // Allocations while disarmed are neither counted nor failed.
  if (!g_armed.load(std::memory_order_acquire)) return false;
  // fetch_add returns the count before this call, so adding 1 gives this allocation's number from
  // 1. For example, after Arm(3) the third call sees 2 + 1 == 3 and fails, and later calls pass
  // because the count has moved past 3.
  if (g_count.fetch_add(1, std::memory_order_acq_rel) + 1 != g_fail_at.load(std::memory_order_acquire)) return false;
  g_injected.store(true, std::memory_order_release);
  return true;
}

void* Allocate(std::size_t size, std::size_t alignment) {
  // The failure check comes before the zero-size adjustment, so zero-byte requests are counted
  // too.
  if (FailThisOne()) return nullptr;
  // A zero-byte request still gets a real, distinct block.
  if (size == 0) size = 1;
  void* block = nullptr;
  if (alignment <= alignof(std::max_align_t)) {
    block = std::malloc(size);
  } else {
    // aligned_alloc wants a size that is a multiple of the alignment.
    const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
    // For example, size 10 at alignment 64 is rounded to 64 bytes.
    block = std::aligned_alloc(alignment, rounded);
  }
  // Only blocks actually obtained are counted, so an injected or genuine failure leaves the live
  // count unchanged.
  if (block != nullptr) g_live.fetch_add(1, std::memory_order_relaxed);
  return block;
}

void* AllocateOrThrow(std::size_t size, std::size_t alignment) {
  void* block = Allocate(size, alignment);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void Release(void* block) noexcept {
  // Deleting null must not decrement the live count, or it would drift below the true number.
  if (block == nullptr) return;
  g_live.fetch_sub(1, std::memory_order_relaxed);
  std::free(block);
}

constexpr std::size_t kPlain = alignof(std::max_align_t);

}  // namespace

namespace test_support {

void AllocationFailure::Arm(uint64_t fail_at) {
  g_count.store(0, std::memory_order_release);
  g_fail_at.store(fail_at, std::memory_order_release);
  g_injected.store(false, std::memory_order_release);
  // The armed flag is stored last with release, so a thread whose acquire load sees it true also
  // sees the reset count and the new target.
  g_armed.store(true, std::memory_order_release);
}

bool AllocationFailure::Disarm() {
  g_armed.store(false, std::memory_order_release);
  return g_injected.load(std::memory_order_acquire);
}

int64_t AllocationFailure::Live() { return g_live.load(std::memory_order_relaxed); }

}  // namespace test_support

// The plain forms pass max_align_t's alignment, which takes the malloc path.
void* operator new(std::size_t size) { return AllocateOrThrow(size, kPlain); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size, kPlain); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, kPlain); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, kPlain); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return Allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return Allocate(size, static_cast<std::size_t>(alignment));
}

// Every delete form ignores the size and alignment it is given, because free releases blocks from
// both malloc and aligned_alloc.
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t) noexcept { Release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Release(block); }
void operator delete(void* block, std::align_val_t) noexcept { Release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { Release(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { Release(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { Release(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { Release(block); }
