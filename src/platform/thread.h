#ifndef PLATFORM_THREAD_H_
#define PLATFORM_THREAD_H_

#include <cstdint>

namespace orvik {
namespace platform {

// The kernel's id of the calling thread, the number that debuggers and
// /proc show; zero-extended so that callers can print it as unsigned.
uint64_t CurrentThreadId();

// Names the calling thread for debuggers and process listings. The kernel
// keeps at most 15 characters, so longer names are cut; naming is a
// diagnostic aid only, so any failure is ignored.
void SetNativeThreadName(const char* name);

}  // namespace platform
}  // namespace orvik

#endif  // PLATFORM_THREAD_H_
