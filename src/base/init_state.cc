/*
 * Keeps the start-up state and the flags-parsed marker that the whole library reads.
 */
#include "base/init_state.h"

#include <atomic>

#include "absl/base/internal/spinlock.h"

namespace base {

bool FLAGS_silent_init = false;
bool FLAGS_silent_init_default = false;

namespace {

// Constant-initialized so the lock works even when called from other globals' constructors, before
// dynamic initialization.
ABSL_CONST_INIT absl::base_internal::SpinLock g_state_lock(
    absl::kConstInit, absl::base_internal::SCHEDULE_KERNEL_ONLY);
InitKorvaneState g_state = BEFORE_INIT_KORVANE;  // guarded by g_state_lock
// The release store pairs with the acquire load, so a reader that sees true also sees the flag
// values written before it.
std::atomic<bool> g_flags_parsed{false};

}  // namespace

bool CommandLineFlagsParsed() {
  return g_flags_parsed.load(std::memory_order_acquire);
}

void SetCommandLineFlagsParsed() {
  g_flags_parsed.store(true, std::memory_order_release);
}

InitKorvaneState GetInitKorvaneState() {
  absl::base_internal::SpinLockHolder lock(&g_state_lock);
  return g_state;
}

InitKorvaneState SetInitKorvaneState(InitKorvaneState state) {
  absl::base_internal::SpinLockHolder lock(&g_state_lock);
  const InitKorvaneState previous = g_state;
  g_state = state;
  return previous;
}

}  // namespace base
