#ifndef CLIENT_BASE_CURRENT_THREAD_H_
#define CLIENT_BASE_CURRENT_THREAD_H_

#include <cstdint>
#include <string>

namespace orvik {

// The operating system's id of the calling thread, as printed in log lines
// and compared by the thread checker.
uint64_t CurrentThreadId();

// The name of the executor whose worker the calling thread is;
// "NonOrvikThread" on every other thread.
std::string CurrentThreadName();

// Records, for the calling thread, the name of the executor whose worker it
// is. A worker does this first thing and never clears it.
void SetCurrentThreadName(std::string name);

// Names the calling thread for a debugger (cut to the platform's length
// limit); has no other observable effect and never fails.
void SetNativeThreadName(const char* name);

}  // namespace orvik

#endif  // CLIENT_BASE_CURRENT_THREAD_H_
