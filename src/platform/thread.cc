#include "platform/thread.h"

#include <pthread.h>
#include <unistd.h>

#include <cstring>

namespace orvik {
namespace platform {
namespace {

// The kernel's limit for a thread name, without the terminator.
constexpr size_t kMaxThreadNameLength = 15;

}  // namespace

uint64_t CurrentThreadId() {
  // Asked on every log line and every thread check; a thread's id never
  // changes, so make the system call once per thread.
  // Zero-initialised, so that reading it needs no initialisation guard; no
  // thread has id 0.
  thread_local uint32_t id = 0;
  if (id == 0) id = static_cast<uint32_t>(gettid());
  return id;
}

void SetNativeThreadName(const char* name) {
  if (name == nullptr) return;
  char truncated[kMaxThreadNameLength + 1] = {};
  std::strncpy(truncated, name, kMaxThreadNameLength);
  pthread_setname_np(pthread_self(), truncated);
}

}  // namespace platform
}  // namespace orvik
