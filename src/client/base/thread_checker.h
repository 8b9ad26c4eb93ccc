#ifndef CLIENT_BASE_THREAD_CHECKER_H_
#define CLIENT_BASE_THREAD_CHECKER_H_

#include <cstdint>
#include <string>

#include "client/base/location.h"

namespace orvik {

// Guards a class that must be used on the thread that made it. A call from
// another thread is logged (with both threads' names and ids) and, when
// SetBreakOnAssert was called, stops in the debugger; the caller goes on.
class ThreadChecker {
 public:
  ThreadChecker();

  void AssertCalledOnConstructionThread(const Location& location) const;

  void set_disabled(bool disabled) { disabled_ = disabled; }
  bool disabled() const { return disabled_; }

 private:
  const uint64_t thread_id_;
  const std::string thread_name_;
  bool disabled_ = false;
};

}  // namespace orvik

#endif  // CLIENT_BASE_THREAD_CHECKER_H_
