#include "client/base/assert.h"

#include <atomic>

#include "client/base/logging.h"
#include "platform/debugger.h"

namespace orvik {
namespace {

std::atomic<bool> break_on_assert{false};

}  // namespace

void SetBreakOnAssert() { break_on_assert.exchange(true); }

void MaybeBreakOnAssert() {
  if (break_on_assert.load()) platform::BreakIntoDebugger();
}

namespace internal {

void LogAssertionFailure(const Location& location, const char* expression) {
  if (location.severity <= LogLevel::kError) {
    LogPrintf(LogLevel::kError, &location, "Assertion failed: %s", expression);
  }
}

}  // namespace internal
}  // namespace orvik
