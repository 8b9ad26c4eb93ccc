#ifndef ORVIK_CLIENT_BASE_BLOCKING_WAIT_H_
#define ORVIK_CLIENT_BASE_BLOCKING_WAIT_H_

#include "absl/functional/function_ref.h"

namespace orvik {

// How native code waits for another thread to finish something. An
// embedding that holds a lock of its own across its calls into native code
// (the Python module holds the interpreter lock) sets a hook that lets that
// lock go for the wait: the thread waited for may need it to finish.
using BlockingWaitHook = void (*)(absl::FunctionRef<void()> wait);

// Runs `wait` through the hook, or directly when none is set. `wait` must
// not need the embedding's lock.
void RunBlockingWait(absl::FunctionRef<void()> wait);

// The hook runs `wait` exactly once; null restores the direct call. Set once
// when the embedding loads, before any wait.
void SetBlockingWaitHook(BlockingWaitHook hook);

}  // namespace orvik

#endif  // ORVIK_CLIENT_BASE_BLOCKING_WAIT_H_
