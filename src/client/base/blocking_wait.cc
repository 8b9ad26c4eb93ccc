/*
 * Sends every native wait through one process-wide hook, loaded atomically on each call, so an
 * embedding can release its own lock around the wait.
 */
#include "client/base/blocking_wait.h"

#include <atomic>

namespace orvik {
namespace {

std::atomic<BlockingWaitHook> g_blocking_wait_hook{nullptr};

}  // namespace

void RunBlockingWait(absl::FunctionRef<void()> wait) {
  if (BlockingWaitHook hook = g_blocking_wait_hook.load()) {
    hook(wait);
  } else {
    wait();
  }
}

void SetBlockingWaitHook(BlockingWaitHook hook) {
  g_blocking_wait_hook.store(hook);
}

}  // namespace orvik
