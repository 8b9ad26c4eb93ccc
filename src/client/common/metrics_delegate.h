#ifndef CLIENT_COMMON_METRICS_DELEGATE_H_
#define CLIENT_COMMON_METRICS_DELEGATE_H_

#include <cstdint>

#include "client/base/location.h"

namespace orvik {

// The application's sink for metrics. Every hook does nothing by default;
// the application overrides the ones it wants. The runtime calls only
// RecordAssertionId. The reserved hooks keep the interface's slots for
// metrics this build does not report. Native holders keep a plain pointer
// that the application keeps alive.
class MetricsDelegate {
 public:
  MetricsDelegate() = default;
  MetricsDelegate(const MetricsDelegate&) = delete;
  MetricsDelegate& operator=(const MetricsDelegate&) = delete;
  virtual ~MetricsDelegate() = default;

  virtual void ReservedHook01(uint32_t) {}
  virtual void ReservedHook02(uint32_t) {}
  virtual void ReservedHook03(uint32_t) {}
  virtual void ReservedHook04(uint64_t) {}
  virtual void ReservedHook05(uint64_t) {}
  virtual void ReservedHook06(uint64_t) {}
  virtual void ReservedHook07(uint64_t) {}
  virtual void ReservedHook08(uint64_t) {}
  virtual void ReservedHook09(uint32_t) {}
  virtual void ReservedHook10(uint32_t) {}
  virtual void ReservedHook11(uint32_t) {}
  virtual void ReservedHook12(uint32_t) {}
  virtual void ReservedHook13(uint32_t) {}
  virtual void ReservedHook14(uint32_t) {}
  // Never called by the runtime; here for the application's own use.
  virtual void RecordAssertion(const Location& /*location*/) {}
  // Called once for every failed ORVIK_ASSERT, with the site's id, on the
  // thread that hit it.
  virtual void RecordAssertionId(uint32_t /*id*/) {}
  virtual void ReservedHook15(uint32_t) {}
  virtual void ReservedHook16(uint64_t) {}
  virtual void ReservedHook17(uint64_t) {}
  virtual void ReservedHook18(uint64_t) {}
  virtual void ReservedHook19(uint64_t) {}
  virtual void ReservedHook20(uint32_t) {}
  virtual void ReservedHook21(uint32_t) {}
  virtual void ReservedHook22(uint64_t) {}
  virtual void ReservedHook23(uint32_t) {}
  virtual void ReservedHook24(uint32_t) {}
  virtual void ReservedHook25(uint32_t) {}
  virtual void ReservedHook26(uint32_t) {}
  virtual void ReservedHook27(uint32_t) {}
  virtual void ReservedHook28(uint32_t) {}
  virtual void ReservedHook29(uint64_t) {}
  virtual void ReservedHook30(uint32_t, uint64_t) {}
  virtual void ReservedHook31(uint32_t) {}
  virtual void ReservedHook32(uint32_t) {}
  virtual void ReservedHook33(uint32_t) {}
  virtual void ReservedHook34() {}
  virtual void ReservedHook35(uint32_t) {}
  virtual void ReservedHook36(uint32_t) {}
  virtual void ReservedHook37(uint32_t) {}
  virtual void ReservedHook38(uint32_t) {}
  virtual void ReservedHook39(uint64_t) {}
  virtual void ReservedHook40(uint64_t) {}
  virtual void ReservedHook41(uint32_t) {}
  virtual void ReservedHook42(uint32_t) {}
  virtual void ReservedHook43(uint32_t) {}
  virtual void ReservedHook44(uint32_t) {}
  virtual void ReservedHook45(uint32_t) {}
  virtual void ReservedHook46() {}
  virtual void ReservedHook47() {}
  virtual void ReservedHook48() {}
  virtual void ReservedHook49() {}
  virtual void ReservedHook50() {}
  virtual void ReservedHook51() {}
  virtual void ReservedHook52(uint32_t) {}
  virtual void ReservedHook53() {}
  virtual void ReservedHook54() {}
  virtual void ReservedHook55(uint32_t) {}
  virtual void ReservedHook56(uint32_t) {}
  virtual void ReservedHook57(uint32_t, uint64_t) {}
  virtual void ReservedHook58() {}
  virtual void ReservedHook59() {}
  virtual void ReservedHook60(uint32_t) {}
  virtual void ReservedHook61(uint64_t) {}
  virtual void ReservedHook62(uint32_t) {}
  virtual void ReservedHook63(uint64_t) {}
  virtual void ReservedHook64(uint64_t) {}
  virtual void ReservedHook65(uint64_t) {}
  virtual void ReservedHook66(uint64_t) {}
  virtual void ReservedHook67(uint64_t) {}
  virtual void ReservedHook68(uint64_t) {}
  virtual void ReservedHook69(uint32_t) {}
  virtual void ReservedHook70(uint32_t) {}
  virtual void ReservedHook71(uint64_t) {}

 private:
  // Part of the interface's layout, ahead of break_on_assertion; nothing
  // reads it.
  [[maybe_unused]] bool reserved_flag_ = true;

 public:
  // When true, a failed ORVIK_ASSERT on this delegate stops in the debugger
  // after reporting and logging. Off unless the embedding turns it on.
  bool break_on_assertion = false;
};

namespace internal {

// The failure path of ORVIK_ASSERT: reports `id` to `delegate` (when there
// is one), logs the expression, and breaks when the delegate asks for it.
void ReportAssertionFailure(MetricsDelegate* delegate, uint32_t id,
                            const Location& location, const char* expression);

}  // namespace internal
}  // namespace orvik

// The assertion of code that holds a metrics delegate. When `condition` is
// false it calls `delegate`->RecordAssertionId(`id`), logs
// "Assertion failed: <condition text>" at kError (unless the site's file has
// a threshold above kError), stops in the debugger only when the delegate's
// break_on_assertion is set, and then goes on: it never aborts. Every site
// has its own fixed id. It yields the condition's value:
//
//   if (!ORVIK_ASSERT(metrics_delegate_, 0x1a2b3c4d, !topic.empty())) return;
#define ORVIK_ASSERT(delegate, id, condition)                 \
  (static_cast<bool>(condition)                               \
       ? true                                                 \
       : (::orvik::internal::ReportAssertionFailure(          \
              (delegate), (id), ORVIK_FROM_HERE, #condition), \
          false))

#endif  // CLIENT_COMMON_METRICS_DELEGATE_H_
