#ifndef CLIENT_BASE_THREAD_CHECKER_H_
#define CLIENT_BASE_THREAD_CHECKER_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "client/base/current_thread.h"
#include "client/base/location.h"
#include "platform/thread.h"

namespace orvik {

// Guards a class that must be used on the thread that made it. A call from
// another thread is logged (with both threads' names and ids) and, when
// SetBreakOnAssert was called, stops in the debugger; the caller goes on.
class ThreadChecker {
 public:
  ThreadChecker();

  void AssertCalledOnConstructionThread(const Location& location) const {
    if (!CalledOnConstructionThread()) ReportWrongThread(location);
  }

  // Whether the caller is on the construction thread, or checks are off.
  bool CalledOnConstructionThread() const {
    return disabled_.load(std::memory_order_relaxed) ||
           platform::CurrentThreadId() == thread_id_;
  }

  // May be called on any thread, also while another thread is checking.
  void set_disabled(bool disabled) {
    disabled_.store(disabled, std::memory_order_relaxed);
  }

 private:
  void ReportWrongThread(const Location& location) const;

  const uint64_t thread_id_;
  const std::string thread_name_;
  std::atomic<bool> disabled_{false};
};

}  // namespace orvik

#endif  // CLIENT_BASE_THREAD_CHECKER_H_
