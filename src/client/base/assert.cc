#include "client/base/assert.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <string>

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
  std::string what;
  bool has_what = false;
  try {
    std::rethrow_exception(escaped);
  } catch (const std::exception& e) {
    what = e.what();
    has_what = true;
  } catch (...) {
  }
  const std::string where = location.ToString();
  // The log provider may be application code that throws too (a Python
  // provider raises): the report must not let that out of the boundary
  // that is handling the first exception, so it falls back to standard
  // error.
  try {
    if (has_what) {
      ORVIK_LOG_ERROR("%s from %s threw: %s", kind, where.c_str(),
                      what.c_str());
    } else {
      ORVIK_LOG_ERROR("%s from %s threw", kind, where.c_str());
    }
    ORVIK_ASSERT_NO_DELEGATE(escaped == nullptr);
  } catch (...) {
    std::fprintf(stderr, "%s from %s threw%s%s (and logging it threw)\n", kind,
                 where.c_str(), has_what ? ": " : "", what.c_str());
    std::fflush(stderr);
  }
}

}  // namespace internal
}  // namespace orvik
