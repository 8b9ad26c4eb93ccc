/*
 * Runs the failure path of ORVIK_ASSERT: reports the site id to the delegate if there is one,
 * always logs, and breaks into the debugger only when that delegate's flag is set.
 */
#include "client/common/metrics_delegate.h"

#include "client/base/assert.h"
#include "platform/debugger.h"

namespace orvik {
namespace internal {

void ReportAssertionFailure(MetricsDelegate* delegate, uint32_t id,
                            const Location& location, const char* expression) {
  if (delegate != nullptr) delegate->RecordAssertionId(id);
  LogAssertionFailure(location, expression);
  if (delegate != nullptr && delegate->break_on_assertion) {
    platform::BreakIntoDebugger();
  }
}

}  // namespace internal
}  // namespace orvik
