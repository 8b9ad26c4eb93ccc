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

namespace internal {

uint32_t FetchCurrentThreadId() { return static_cast<uint32_t>(gettid()); }

}  // namespace internal

void SetNativeThreadName(const char* name) {
  if (name == nullptr) return;
  char truncated[kMaxThreadNameLength + 1] = {};
  std::strncpy(truncated, name, kMaxThreadNameLength);
  pthread_setname_np(pthread_self(), truncated);
}

}  // namespace platform
}  // namespace orvik
