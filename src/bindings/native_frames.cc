#include "bindings/native_frames.h"

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

namespace orvik {
namespace bindings {
namespace {

// Changed with the interpreter lock held.
std::atomic<int> running_frames{0};

// Guarded by the interpreter lock. Never destroyed: a teardown may still be
// waiting when the process ends, and nothing is left to run it then.
std::vector<std::shared_ptr<void>>& PendingTeardowns() {
  static auto* const pending = new std::vector<std::shared_ptr<void>>();
  return *pending;
}

// Runs as a native frame of its own, so that a teardown that a destruction
// sets off (a dropped reference runs Python code, which may collect) waits
// for this loop, which then runs it too.
void RunPendingTeardowns() {
  running_frames.fetch_add(1);
  std::vector<std::shared_ptr<void>> batch;
  while (!PendingTeardowns().empty()) {
    batch.swap(PendingTeardowns());
    for (std::shared_ptr<void>& object : batch) object.reset();
    batch.clear();
  }
  running_frames.fetch_sub(1);
}

}  // namespace

NativeFrame::NativeFrame() { running_frames.fetch_add(1); }

NativeFrame::~NativeFrame() {
  if (running_frames.fetch_sub(1) == 1 && !PendingTeardowns().empty()) {
    RunPendingTeardowns();
  }
}

namespace internal {

void DestroyOutsideNativeFrames(std::shared_ptr<void> object) {
  PendingTeardowns().push_back(std::move(object));
  if (running_frames.load() == 0) RunPendingTeardowns();
}

}  // namespace internal

}  // namespace bindings
}  // namespace orvik
