#include "client/base/assert.h"

#include <atomic>
#include <exception>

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

void ReportEscapedException(const char* kind, const Location& location) {
  const std::exception_ptr escaped = std::current_exception();
  try {
    std::rethrow_exception(escaped);
  } catch (const std::exception& e) {
    ORVIK_LOG_ERROR("%s from %s threw: %s", kind, location.ToString().c_str(),
                    e.what());
  } catch (...) {
    ORVIK_LOG_ERROR("%s from %s threw", kind, location.ToString().c_str());
  }
  ORVIK_ASSERT_NO_DELEGATE(escaped == nullptr);
}

}  // namespace internal
}  // namespace orvik
