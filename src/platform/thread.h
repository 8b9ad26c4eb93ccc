#ifndef PLATFORM_THREAD_H_
#define PLATFORM_THREAD_H_

#include <cstdint>

namespace orvik {
namespace platform {

namespace internal {

// Asks the kernel for the calling thread's id.
uint32_t FetchCurrentThreadId();

// The calling thread's id once asked; zero before (no thread has id 0).
// Constant-initialised, so that reading it needs no initialisation guard.
inline thread_local uint32_t current_thread_id = 0;

}  // namespace internal

// The kernel's id of the calling thread, the number that debuggers and
// /proc show; zero-extended so that callers can print it as unsigned.
// Inline: every thread check and log line asks, and a thread's id never
// changes, so the system call is made once per thread.
inline uint64_t CurrentThreadId() {
  uint32_t id = internal::current_thread_id;
  if (id == 0)
    id = internal::current_thread_id = internal::FetchCurrentThreadId();
  return id;
}

// Names the calling thread for debuggers and process listings. The kernel
// keeps at most 15 characters, so longer names are cut; naming is a
// diagnostic aid only, so any failure is ignored.
void SetNativeThreadName(const char* name);

}  // namespace platform
}  // namespace orvik

#endif  // PLATFORM_THREAD_H_
