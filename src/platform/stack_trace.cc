#include "platform/stack_trace.h"

#include <execinfo.h>

#include <algorithm>

namespace orvik {
namespace platform {
namespace {

// The unwinder loads its support library on first use, which allocates and
// takes the loader's lock: do that at load, not first inside a crash.
const bool kUnwinderWarm = [] {
  void* pc[1];
  return backtrace(pc, 1) >= 0;
}();

constexpr int kMaxFrames = 128;

}  // namespace

__attribute__((noinline)) int CaptureStackTrace(void** pcs, int max_depth,
                                                int skip) {
  if (pcs == nullptr || max_depth <= 0) return 0;
  skip = std::max(skip, 0);
  void* frames[kMaxFrames];
  // Room for this function's frame and for wrappers that may sit above it
  // (AddressSanitizer intercepts backtrace).
  const int wanted = std::min(kMaxFrames, max_depth + skip + 3);
  const int found = backtrace(frames, wanted);
  // The caller's frame is found by its return address rather than assumed
  // to come second.
  void* const caller = __builtin_return_address(0);
  int first = 1;
  for (int i = 0; i < found; ++i) {
    if (frames[i] == caller) {
      first = i;
      break;
    }
  }
  first += skip;
  int depth = 0;
  for (int i = first; i < found && depth < max_depth; ++i) {
    pcs[depth++] = frames[i];
  }
  return depth;
}

}  // namespace platform
}  // namespace orvik
