/*
 * Counts heap allocations by replacing the global new and delete with wrappers around malloc and
 * free. While an AllocationCounter is alive, three relaxed atomics record a count of blocks and
 * their usable bytes, added on allocation and subtracted on free. The constructor zeroes the
 * totals before switching counting on, and Stop or the destructor switches it off. A static object
 * also starts a detached thread that waits forever, so each program linking this file has a second
 * thread.
 */
#include "bench_support.h"

#include <malloc.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

namespace orvik {
namespace bench {
namespace {

std::atomic<bool> g_counting{false};
std::atomic<int64_t> g_allocations{0};
std::atomic<int64_t> g_live_bytes{0};

void* Allocate(std::size_t size) {
  // A zero-byte request becomes one byte, so each new still returns a distinct block rather than a
  // null that would throw bad_alloc.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  if (g_counting.load(std::memory_order_relaxed)) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // The usable size, which may exceed the requested size, is recorded on both allocation and
    // free, so a block freed while counting cancels exactly.
    g_live_bytes.fetch_add(static_cast<int64_t>(malloc_usable_size(block)),
                           std::memory_order_relaxed);
  }
  return block;
}

void Free(void* block) {
  // Deleting a null pointer does nothing and is not counted.
  if (block == nullptr) return;
  if (g_counting.load(std::memory_order_relaxed)) {
    // A block allocated before counting began is still subtracted, so live_bytes can fall below
    // zero.
    g_live_bytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(block)),
                           std::memory_order_relaxed);
  }
  std::free(block);
}

// Parked for the life of the process; see the header.
struct SecondThread {
  SecondThread() {
    // The condition variable is never notified; the loop absorbs spurious wakeups, keeping the
    // thread parked.
    std::thread([] {
      std::mutex mutex;
      std::condition_variable never;
      std::unique_lock<std::mutex> lock(mutex);
      while (true) never.wait(lock);
    }).detach();
  }
} const g_second_thread;

}  // namespace

// The totals are reset before counting is switched on, so no allocation made in between mixes old
// and new figures.
AllocationCounter::AllocationCounter() {
  g_allocations.store(0);
  g_live_bytes.store(0);
  g_counting.store(true);
}

AllocationCounter::~AllocationCounter() { Stop(); }

void AllocationCounter::Stop() { g_counting.store(false); }

int64_t AllocationCounter::allocations() const { return g_allocations.load(); }

int64_t AllocationCounter::live_bytes() const { return g_live_bytes.load(); }

}  // namespace bench
}  // namespace orvik

void* operator new(std::size_t size) { return orvik::bench::Allocate(size); }
void* operator new[](std::size_t size) { return orvik::bench::Allocate(size); }
void operator delete(void* block) noexcept { orvik::bench::Free(block); }
void operator delete[](void* block) noexcept { orvik::bench::Free(block); }
// The sized deletes ignore the size and free through Free, which uses the usable size.
void operator delete(void* block, std::size_t) noexcept {
  orvik::bench::Free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  orvik::bench::Free(block);
}
