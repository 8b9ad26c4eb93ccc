#include "client/base/thread_checker.h"

#include "client/base/assert.h"
#include "client/base/current_thread.h"
#include "client/base/logging.h"

namespace orvik {

ThreadChecker::ThreadChecker()
    : thread_id_(CurrentThreadId()), thread_name_(CurrentThreadName()) {}

void ThreadChecker::ReportWrongThread(const Location& location) const {
  const uint64_t current_id = CurrentThreadId();
  // Mismatches are logged under a fixed site of the checker's own, so that
  // one per-file threshold for "thread_checker" governs all of them.
  static const Location checker_location("AssertCalledOnConstructionThread",
                                         "thread_checker.h", 41);
  if (checker_location.severity <= LogLevel::kError) {
    LogPrintf(LogLevel::kError, &checker_location,
              "Location: %s:%d - Current thread: %s (ID: %llu) vs specified "
              "thread: %s (ID: %llu)",
              location.file_name != nullptr ? location.file_name : "",
              location.line_number, CurrentThreadName().c_str(),
              static_cast<unsigned long long>(current_id), thread_name_.c_str(),
              static_cast<unsigned long long>(thread_id_));
  }
  MaybeBreakOnAssert();
}

}  // namespace orvik
