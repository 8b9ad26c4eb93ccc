#ifndef ORVIK_BENCH_BENCH_SUPPORT_H_
#define ORVIK_BENCH_BENCH_SUPPORT_H_

#include <cstdint>

// Shared by every benchmark program. Linking bench_support.cc also starts a
// second thread before the first benchmark: a process that never started
// one lets the C++ runtime skip its atomic instructions, which flatters
// single-thread figures and hides what contention costs.

namespace orvik {
namespace bench {

// Counts the allocations made by every thread of the process between its
// construction and a call to Stop (or its destruction). Only one may exist
// at a time; allocations are not counted while none does.
class AllocationCounter {
 public:
  AllocationCounter();
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;
  ~AllocationCounter();

  void Stop();

  // Blocks allocated so far.
  int64_t allocations() const;
  // Bytes allocated and not freed so far (freed blocks that were allocated
  // before counting began are subtracted too).
  int64_t live_bytes() const;
};

}  // namespace bench
}  // namespace orvik

#endif  // ORVIK_BENCH_BENCH_SUPPORT_H_
