#include "bindings/native_frames.h"

#include <pybind11/pybind11.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace orvik {
namespace bindings {
namespace {

// Every scope's frames together, for the exit's wait: changed with the
// interpreter lock held, read without it.
std::atomic<int> running_frames{0};
std::atomic<bool> calls_stopped{false};

// Guarded by the interpreter lock. Never destroyed: a teardown may still be
// waiting when the process ends, and nothing is left to run it then.
std::vector<std::shared_ptr<void>>& DueTeardowns() {
  static auto* const due = new std::vector<std::shared_ptr<void>>();
  return *due;
}
bool running_teardowns = false;

// Destroys `objects` and every teardown that their destruction makes due,
// one after another: a teardown set off while this runs is left to this
// loop rather than run inside the destruction that set it off.
void RunTeardowns(std::vector<std::shared_ptr<void>> objects) {
  std::vector<std::shared_ptr<void>>& due = DueTeardowns();
  due.insert(due.end(), std::make_move_iterator(objects.begin()),
             std::make_move_iterator(objects.end()));
  if (running_teardowns) return;
  running_teardowns = true;
  std::vector<std::shared_ptr<void>> batch;
  while (!due.empty()) {
    batch.swap(due);
    for (std::shared_ptr<void>& object : batch) object.reset();
    batch.clear();
  }
  running_teardowns = false;
}

}  // namespace

NativeFrame::NativeFrame(FrameScope& scope) : scope_(scope) {
  ++scope_.running_;
  running_frames.fetch_add(1, std::memory_order_relaxed);
}

NativeFrame::~NativeFrame() {
  running_frames.fetch_sub(1, std::memory_order_release);
  if (--scope_.running_ == 0 && !scope_.waiting_.empty()) {
    std::vector<std::shared_ptr<void>> waiting;
    waiting.swap(scope_.waiting_);
    RunTeardowns(std::move(waiting));
  }
}

void DestroyOutsideFrames(FrameScope& scope, std::shared_ptr<void> object) {
  if (scope.running_ > 0) {
    scope.waiting_.push_back(std::move(object));
    return;
  }
  std::vector<std::shared_ptr<void>> objects;
  objects.push_back(std::move(object));
  RunTeardowns(std::move(objects));
}

bool CallsIntoPythonStopped() { return calls_stopped.load(); }

void StopCallsIntoPython() { calls_stopped.store(true); }

void AwaitNativeFrames(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  pybind11::gil_scoped_release release;
  while (running_frames.load(std::memory_order_acquire) > 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace bindings
}  // namespace orvik
