#ifndef CLIENT_BASE_ASSERT_H_
#define CLIENT_BASE_ASSERT_H_

#include "client/base/location.h"

namespace orvik {

// Makes MaybeBreakOnAssert stop in the debugger from now on. Nothing in the
// runtime calls it; an embedding that runs under a debugger may.
void SetBreakOnAssert();

// Stops in the debugger when SetBreakOnAssert has been called; otherwise
// does nothing.
void MaybeBreakOnAssert();

namespace internal {

// Logs "Assertion failed: <expression>" at kError at `location`, unless the
// location's threshold is above kError.
void LogAssertionFailure(const Location& location, const char* expression);

// Called inside a catch-all handler at a boundary that nothing may unwind
// past (a task, a worker, an execution context): logs the exception being
// handled, which escaped the `kind` of work posted or started at `location`,
// and reports a failed assertion. Out of line so that the posting templates
// stay free of logging.
void ReportEscapedException(const char* kind, const Location& location);

}  // namespace internal
}  // namespace orvik

// An assertion for code that holds no metrics delegate (buffers, execution
// contexts, executor workers). When `condition` is false it logs
// "Assertion failed: <condition text>" at kError and calls
// MaybeBreakOnAssert; it never aborts. It yields the condition's value, so
// a site can refuse bad input and return:
//
//   if (!ORVIK_ASSERT_NO_DELEGATE(offset <= size())) return false;
//
// Code that holds a metrics delegate uses ORVIK_ASSERT
// (client/common/metrics_delegate.h), which also reports the site's id.
#define ORVIK_ASSERT_NO_DELEGATE(condition)                                    \
  (static_cast<bool>(condition)                                                \
       ? true                                                                  \
       : (::orvik::internal::LogAssertionFailure(ORVIK_FROM_HERE, #condition), \
          ::orvik::MaybeBreakOnAssert(), false))

#endif  // CLIENT_BASE_ASSERT_H_
