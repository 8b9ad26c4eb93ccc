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

// Changed with the interpreter lock held; read without it by the exit's
// wait.
std::atomic<int> running_frames{0};
std::atomic<bool> calls_stopped{false};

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

bool CallsIntoPythonStopped() { return calls_stopped.load(); }

void StopCallsIntoPython() { calls_stopped.store(true); }

void AwaitNativeFrames(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  pybind11::gil_scoped_release release;
  while (running_frames.load() > 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace bindings
}  // namespace orvik
