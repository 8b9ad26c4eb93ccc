#ifndef ORVIK_BINDINGS_LOANED_MANAGER_H_
#define ORVIK_BINDINGS_LOANED_MANAGER_H_

// A push-notification manager whose loan of the application's four objects
// can end before the manager itself is destroyed.

#include <memory>

#include "bindings/native_frames.h"
#include "client/base/task_executor.h"
#include "client/common/http_client.h"
#include "client/common/metrics_delegate.h"
#include "invalidations/network_delegate.h"
#include "invalidations/push_notification_manager.h"

namespace orvik {
namespace bindings {
namespace internal {

struct Loan;
struct Forwarders;

}  // namespace internal

// The manager reaches each lent object through a forwarder of its own. Once
// the loan ends, the forwarders call nothing of the application's: work
// posted to the executor and requests handed to the HTTP client are
// dropped, and IsOnline gives the last answer the network delegate gave.
// The manager may then live on until its code has returned.
//
// Every call that the application's code makes back into the manager (a
// posted task, an event of one of its requests, a network report) runs as a
// NativeFrame of the manager's scope (native_frames.h), and does nothing
// once the loan has ended.
// Completions that Python passed to the requests are skipped once calls
// into Python are stopped.
class LoanedManager {
 public:
  LoanedManager(const invalidations::PushNotificationManagerOptions& options,
                invalidations::NetworkDelegate* network_delegate,
                MetricsDelegate* metrics_delegate, TaskExecutor* task_executor,
                HttpClient* http_client);
  ~LoanedManager();

  LoanedManager(const LoanedManager&) = delete;
  LoanedManager& operator=(const LoanedManager&) = delete;

  invalidations::PushNotificationManager& manager() { return *manager_; }

  // With the interpreter lock held.
  void EndLoan();

  // Asks every request of the manager's that the HTTP client may still be
  // performing to stop, a request the service holds unanswered included:
  // for the interpreter's exit, when no answer would be heard and a client
  // whose workers Python joins would wait for them. With the interpreter
  // lock held.
  void CancelRequests();

  // The frames of the manager's code that Python called: the manager's
  // teardown waits for them (native_frames.h). The scope outlives the
  // manager for as long as anything holds it.
  std::shared_ptr<FrameScope> frames() const;

 private:
  const std::shared_ptr<internal::Loan> loan_;
  const std::unique_ptr<internal::Forwarders> forwarders_;
  // Destroyed first, while what it borrows through is still there.
  const std::unique_ptr<invalidations::PushNotificationManager> manager_;
};

}  // namespace bindings
}  // namespace orvik

#endif  // ORVIK_BINDINGS_LOANED_MANAGER_H_
