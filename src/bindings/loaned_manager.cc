#include "bindings/loaned_manager.h"

#include <pybind11/pybind11.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apps/quilby/dataservice/proto/status.pb.h"
#include "bindings/native_frames.h"
#include "client/base/chunked_buffer.h"
#include "client/base/location.h"
#include "client/common/http_delegate.h"

namespace py = pybind11;

namespace orvik {
namespace bindings {
namespace internal {

// Whether the manager still borrows the application's objects, and the
// frames of its code that Python called. Read and changed with the
// interpreter lock held.
struct Loan {
  bool held = true;
  FrameScope frames;
};

namespace {

using invalidations::NetworkDelegate;
using quilby::ds::Status;

// A call on a lent object: made only while the loan holds and calls into
// Python go on, and with the interpreter lock held throughout, so that the
// loan cannot end, and the object go, between the check and the call.
class LentCall {
 public:
  explicit LentCall(const Loan& loan) {
    if (CallsIntoPythonStopped()) return;
    gil_.emplace();
    allowed_ = loan.held;
  }

  explicit operator bool() const { return allowed_; }

 private:
  std::optional<py::gil_scoped_acquire> gil_;
  bool allowed_ = false;
};

// Everything Python calls back into for a manager runs as a native frame,
// and nothing of a manager that has let go of its loan runs any more.
template <typename... Args>
std::function<void(Args...)> Framed(std::shared_ptr<Loan> loan,
                                    std::function<void(Args...)> callback) {
  return [loan = std::move(loan),
          callback = std::move(callback)](Args... args) {
    const NativeFrame frame(loan->frames);
    if (loan->held) callback(std::forward<Args>(args)...);
  };
}

// A completion that Python passed for native code to call; skipped once
// calls into Python are stopped.
template <typename... Args>
std::function<void(Args...)> UnlessStopped(
    std::function<void(Args...)> callback) {
  if (!callback) return callback;
  return [callback = std::move(callback)](Args... args) {
    if (!CallsIntoPythonStopped()) callback(std::forward<Args>(args)...);
  };
}

// Each lent object reaches the manager through one of these.
class LoanedNetworkDelegate : public NetworkDelegate {
 public:
  LoanedNetworkDelegate(NetworkDelegate* lent,
                        std::shared_ptr<Loan> loan)
      : lent_(lent), loan_(std::move(loan)) {}

  // Once the loan ends, the last answer the application gave.
  bool IsOnline() override {
    const LentCall call(*loan_);
    if (call) last_answer_ = lent_->IsOnline();
    return last_answer_;
  }
  void RecordHestraHttpError(RlxImplementationType rlx_implementation_type,
                             int http_code) override {
    const LentCall call(*loan_);
    if (call) lent_->RecordHestraHttpError(rlx_implementation_type, http_code);
  }
  void RecordHestraConnectionTimeout(
      RlxImplementationType rlx_implementation_type) override {
    const LentCall call(*loan_);
    if (call) lent_->RecordHestraConnectionTimeout(rlx_implementation_type);
  }
  void ListenForNetworkStatusChange(
      const std::function<void(bool)>& callback) override {
    const LentCall call(*loan_);
    if (call) lent_->ListenForNetworkStatusChange(Framed(loan_, callback));
  }

 private:
  NetworkDelegate* const lent_;
  const std::shared_ptr<Loan> loan_;
  // Asked on the HTTP client's threads too; set with the lock held.
  std::atomic<bool> last_answer_{false};
};

class LoanedMetricsDelegate : public MetricsDelegate {
 public:
  LoanedMetricsDelegate(MetricsDelegate* lent,
                        std::shared_ptr<Loan> loan)
      : lent_(lent), loan_(std::move(loan)) {}

  void RecordAssertion(const Location& location) override {
    const LentCall call(*loan_);
    if (call) lent_->RecordAssertion(location);
  }
  void RecordAssertionId(uint32_t id) override {
    const LentCall call(*loan_);
    if (call) lent_->RecordAssertionId(id);
  }

 private:
  MetricsDelegate* const lent_;
  const std::shared_ptr<Loan> loan_;
};

// Posted work that arrives once the loan has ended is dropped unrun.
class LoanedTaskExecutor : public TaskExecutor {
 public:
  LoanedTaskExecutor(TaskExecutor* lent, std::shared_ptr<Loan> loan)
      : TaskExecutor(lent->tracer()), lent_(lent), loan_(std::move(loan)) {}

  void ScheduleWork(uint32_t delay_ms, const Location& location,
                    std::function<void()> schedule_work_closure) override {
    const LentCall call(*loan_);
    if (!call) return;
    lent_->ScheduleWork(delay_ms, location,
                        Framed(loan_, std::move(schedule_work_closure)));
  }

 private:
  TaskExecutor* const lent_;
  const std::shared_ptr<Loan> loan_;
};

// What the application's HTTP client holds for each of the manager's
// requests: every call it makes is a native frame. The client is Python
// code, so each call comes with the interpreter lock held, on whichever
// thread.
class FramedHttpDelegate : public HttpDelegate {
 public:
  FramedHttpDelegate(std::unique_ptr<HttpDelegate> delegate,
                     std::shared_ptr<Loan> loan)
      : HttpDelegate(delegate->should_cancel_request()),
        delegate_(std::move(delegate)),
        loan_(std::move(loan)) {}

  uint32_t OnRequestDataRequested(char* buffer, uint32_t size) override {
    const NativeFrame frame(loan_->frames);
    return delegate_->OnRequestDataRequested(buffer, size);
  }
  void OnRequestDataRequestedAsync(
      char* buffer, uint32_t size,
      std::function<void(uint32_t)> on_written) override {
    const NativeFrame frame(loan_->frames);
    delegate_->OnRequestDataRequestedAsync(buffer, size,
                                           UnlessStopped(std::move(on_written)));
  }
  void OnResponseCodeReceived(int32_t http_code) override {
    const NativeFrame frame(loan_->frames);
    delegate_->OnResponseCodeReceived(http_code);
  }
  void OnResponseHeaderReceived(std::string key, std::string value) override {
    const NativeFrame frame(loan_->frames);
    delegate_->OnResponseHeaderReceived(std::move(key), std::move(value));
  }
  void OnResponseDataChunkReceived(ChunkedBuffer buffer) override {
    const NativeFrame frame(loan_->frames);
    delegate_->OnResponseDataChunkReceived(std::move(buffer));
  }
  void FlushReceivedDataChunksAsync(std::function<void()> on_flushed) override {
    const NativeFrame frame(loan_->frames);
    delegate_->FlushReceivedDataChunksAsync(
        UnlessStopped(std::move(on_flushed)));
  }
  void OnResponseComplete(Status transport_status) override {
    const NativeFrame frame(loan_->frames);
    delegate_->OnResponseComplete(transport_status);
  }
  bool IsOnline() override {
    const NativeFrame frame(loan_->frames);
    return delegate_->IsOnline();
  }

 private:
  const std::unique_ptr<HttpDelegate> delegate_;
  const std::shared_ptr<Loan> loan_;
};

// A request made once the loan has ended is dropped unanswered: the
// manager that made it is being torn down.
class LoanedHttpClient : public HttpClient {
 public:
  LoanedHttpClient(HttpClient* lent, std::shared_ptr<Loan> loan)
      : lent_(lent), loan_(std::move(loan)) {}

  void Execute(RequestContext request,
               std::unique_ptr<HttpDelegate> delegate) override {
    const LentCall call(*loan_);
    if (!call) return;
    in_flight_.erase(std::remove_if(in_flight_.begin(), in_flight_.end(),
                                    [](const auto& flag) {
                                      return flag.expired();
                                    }),
                     in_flight_.end());
    in_flight_.push_back(delegate->should_cancel_request());
    lent_->Execute(std::move(request),
                   std::make_unique<FramedHttpDelegate>(std::move(delegate),
                                                        loan_));
  }

  // With the interpreter lock held.
  void CancelRequests() {
    for (const std::weak_ptr<HttpDelegate::CancelFlag>& held : in_flight_) {
      if (const auto flag = held.lock()) flag->store(true);
    }
    in_flight_.clear();
  }

 private:
  HttpClient* const lent_;
  const std::shared_ptr<Loan> loan_;
  // The cancellation flags of the requests that may still be in flight;
  // a flag expires with the last delegate that shares it. Guarded by the
  // interpreter lock.
  std::vector<std::weak_ptr<HttpDelegate::CancelFlag>> in_flight_;
};

}  // namespace

struct Forwarders {
  Forwarders(NetworkDelegate* network_delegate,
             MetricsDelegate* metrics_delegate, TaskExecutor* task_executor,
             HttpClient* http_client, const std::shared_ptr<Loan>& loan)
      : network_delegate(network_delegate, loan),
        metrics_delegate(metrics_delegate, loan),
        task_executor(task_executor, loan),
        http_client(http_client, loan) {}

  LoanedNetworkDelegate network_delegate;
  LoanedMetricsDelegate metrics_delegate;
  LoanedTaskExecutor task_executor;
  LoanedHttpClient http_client;
};

}  // namespace internal

LoanedManager::LoanedManager(
    const invalidations::PushNotificationManagerOptions& options,
    invalidations::NetworkDelegate* network_delegate,
    MetricsDelegate* metrics_delegate, TaskExecutor* task_executor,
    HttpClient* http_client)
    : loan_(std::make_shared<internal::Loan>()),
      forwarders_(std::make_unique<internal::Forwarders>(
          network_delegate, metrics_delegate, task_executor, http_client,
          loan_)),
      manager_(std::make_unique<invalidations::PushNotificationManager>(
          options, &forwarders_->network_delegate,
          &forwarders_->metrics_delegate, &forwarders_->task_executor,
          &forwarders_->http_client)) {}

LoanedManager::~LoanedManager() = default;

void LoanedManager::EndLoan() { loan_->held = false; }

void LoanedManager::CancelRequests() {
  forwarders_->http_client.CancelRequests();
}

std::shared_ptr<FrameScope> LoanedManager::frames() const {
  return std::shared_ptr<FrameScope>(loan_, &loan_->frames);
}

}  // namespace bindings
}  // namespace orvik
