#ifndef ORVIK_INVALIDATIONS_RLX_HTTP_DELEGATE_H_
#define ORVIK_INVALIDATIONS_RLX_HTTP_DELEGATE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "apps/quilby/dataservice/proto/status.pb.h"
#include "apps/quilby/orvik/client/proto/invalidations.pb.h"
#include "client/base/chunked_buffer.h"
#include "client/base/mutex.h"
#include "client/base/weak_ptr.h"
#include "client/common/http_delegate.h"
#include "client/common/metrics_delegate.h"
#include "invalidations/network_delegate.h"
#include "invalidations/rlx_implementation.h"
#include "json/value.h"

namespace orvik::invalidations::internal {

// Answers IsOnline for the requests of one holder of the network delegate,
// on any thread: the HTTP client may ask on its own threads, also while the
// holder is being destroyed. While the delegate is lent, its answer; once
// the loan has ended, the last answer any of the requests had (online
// before the first).
class OnlineQuery {
 public:
  // `network_delegate` must outlive the loan.
  explicit OnlineQuery(NetworkDelegate* network_delegate);
  OnlineQuery(const OnlineQuery&) = delete;
  OnlineQuery& operator=(const OnlineQuery&) = delete;

  bool IsOnline();

  // Ends the loan, after which the network delegate may be freed: no call
  // reaches it any more, and the ones other threads have under way have
  // returned (waited for through RunBlockingWait). One under way on the
  // calling thread, which is then inside the network delegate, goes on.
  void EndLoan();

 private:
  bool CallsUnderWayElsewhere() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  Mutex mutex_;
  CondVar call_returned_;
  NetworkDelegate* network_delegate_ ABSL_GUARDED_BY(mutex_);
  bool last_online_ ABSL_GUARDED_BY(mutex_) = true;
  // The thread of each call inside the network delegate.
  std::vector<uint64_t> calling_threads_ ABSL_GUARDED_BY(mutex_);
};

// The application's network and metrics delegates, as the requests of the
// object that holds them (a transport, the facade) reach them. The
// application may free both once the manager is gone, while its HTTP client
// still holds requests: a request therefore reaches them only through a
// weak pointer, which dies with the holder, or, for IsOnline, through the
// holder's OnlineQuery, whose loan ends with the holder.
class LentDelegates {
 public:
  // Both must outlive this object.
  LentDelegates(NetworkDelegate* network_delegate,
                MetricsDelegate* metrics_delegate);
  LentDelegates(const LentDelegates&) = delete;
  LentDelegates& operator=(const LentDelegates&) = delete;
  ~LentDelegates();

  NetworkDelegate* network_delegate() const { return network_delegate_; }
  MetricsDelegate* metrics_delegate() const { return metrics_delegate_; }
  const std::shared_ptr<OnlineQuery>& online_query() const {
    return online_query_;
  }
  WeakPtr<LentDelegates> GetWeakPtr() { return weak_factory_.GetWeakPtr(); }

 private:
  NetworkDelegate* const network_delegate_;
  MetricsDelegate* const metrics_delegate_;
  const std::shared_ptr<OnlineQuery> online_query_;
  WeakPtrFactory<LentDelegates> weak_factory_{this};
};

// What one request holds of its holder's LentDelegates: the delegates while
// the holder lives; afterwards none. Made on the holder's thread; only
// IsOnline may be called on others.
class LentDelegatesRef {
 public:
  explicit LentDelegatesRef(WeakPtr<LentDelegates> lent);

  // Null once the holder is gone.
  LentDelegates* get() const { return lent_.get(); }
  // For assertions, which are then only logged.
  MetricsDelegate* metrics_delegate() const {
    return lent_ ? lent_->metrics_delegate() : nullptr;
  }
  // See OnlineQuery; on any thread.
  bool IsOnline() { return online_query_ ? online_query_->IsOnline() : true; }

 private:
  const WeakPtr<LentDelegates> lent_;
  const std::shared_ptr<OnlineQuery> online_query_;
};

// The delegate of a messaging request with a fixed body and a reply read
// whole. It hands the body to the client (in passes that end with 0, see
// HttpDelegate::OnRequestDataRequested), gathers the reply's chunks and,
// when the request completes, calls the subclass's hook with the transfer's
// outcome, the HTTP code (0 when none arrived) and the whole reply. A reply
// that completes after the holder of `lent` is gone is dropped unseen.
class PostHttpDelegate : public HttpDelegate {
 public:
  // The most of a reply that is kept. Every reply of the messaging and
  // topic services is well under a kilobyte; a larger one is a broken
  // service: the request is cancelled and ends in INVALID_ARGUMENT.
  static constexpr int64_t kMaxReplyBytes = 64 * 1024;

  PostHttpDelegate(WeakPtr<LentDelegates> lent, std::string request_data);
  ~PostHttpDelegate() override;

  uint32_t OnRequestDataRequested(char* buffer, uint32_t size) override;
  void OnRequestDataRequestedAsync(
      char* buffer, uint32_t size,
      std::function<void(uint32_t)> on_written) override;
  void OnResponseCodeReceived(int32_t http_code) override;
  void OnResponseHeaderReceived(std::string key, std::string value) override;
  void OnResponseDataChunkReceived(ChunkedBuffer buffer) override;
  void FlushReceivedDataChunksAsync(std::function<void()> on_flushed) override;
  void OnResponseComplete(quilby::ds::Status transport_status) final;
  bool IsOnline() override;

 protected:
  // Called once, when the request is over, while the holder lives; a
  // client that reports the end again is reported as an assertion failure
  // and otherwise ignored.
  virtual void OnResponseComplete(quilby::ds::Status status, int http_code,
                                  std::string body) = 0;

  // Set while the hook runs.
  NetworkDelegate* network_delegate() const {
    return lent_.get()->network_delegate();
  }
  MetricsDelegate* metrics_delegate() const {
    return lent_.get()->metrics_delegate();
  }

 private:
  LentDelegatesRef lent_;
  RequestBodySender request_data_;
  ChunkedBuffer response_data_;
  int http_code_ = 0;
  bool reply_too_big_ = false;
  bool completed_ = false;
};

// The delegate of an acknowledgement: `callback` gets the transfer's failure,
// or else the status of the HTTP code, recorded under "Ack" for the
// transport that sent it; a failure is logged with the reply.
class AckHttpDelegate : public PostHttpDelegate {
 public:
  AckHttpDelegate(RlxImplementationType rlx_implementation_type,
                  WeakPtr<LentDelegates> lent, std::string body,
                  std::function<void(quilby::ds::Status)> callback);

 protected:
  void OnResponseComplete(quilby::ds::Status status, int http_code,
                          std::string body) override;

 private:
  const RlxImplementationType rlx_implementation_type_;
  const std::function<void(quilby::ds::Status)> callback_;
};

// The delegate of a transport's long-lived notification request: a GET
// with no body whose response code, mapped and recorded under "Connect" for
// `rlx_implementation_type`, goes to `connection_callback` as soon as it
// arrives, and whose response body the subclass reads, handing each
// notification to Notify. When the request ends, exactly one callback runs:
// `error_callback` with the transfer's failure, else a failing code's
// status, else INVALID_ARGUMENT when the subclass gave up on the stream;
// otherwise `drain_callback`, after BeforeDrain. An end reported again is
// an assertion failure and runs nothing. Once the holder of `lent` is gone,
// nothing more is recorded or called back.
class ConnectHttpDelegate : public HttpDelegate {
 public:
  using StatusCallback = RlxImplementation::StatusCallback;
  using NotificationCallback = RlxImplementation::NotificationCallback;
  using DrainCallback = RlxImplementation::DrainCallback;

  ConnectHttpDelegate(RlxImplementationType rlx_implementation_type,
                      WeakPtr<LentDelegates> lent,
                      StatusCallback connection_callback,
                      NotificationCallback message_callback,
                      DrainCallback drain_callback,
                      StatusCallback error_callback);
  ~ConnectHttpDelegate() override;

  uint32_t OnRequestDataRequested(char* buffer, uint32_t size) final;
  void OnRequestDataRequestedAsync(
      char* buffer, uint32_t size,
      std::function<void(uint32_t)> on_written) final;
  void OnResponseCodeReceived(int32_t http_code) final;
  void OnResponseHeaderReceived(std::string key, std::string value) final;
  void FlushReceivedDataChunksAsync(std::function<void()> on_flushed) final;
  void OnResponseComplete(quilby::ds::Status transport_status) final;
  bool IsOnline() final;

 protected:
  // UNKNOWN_STATUS until the response code arrives.
  quilby::ds::Status response_status() const { return response_status_; }

  // Whether GiveUp was called.
  bool gave_up() const { return gave_up_; }

  // For a stream that broke its format: asks the client to end the request
  // and has its end reported as INVALID_ARGUMENT, whatever status the
  // client gives our own cancellation. The subclass says why in its log.
  void GiveUp();

  void Notify(const std::string& message_id, const std::string& topic,
              const Json::Value& data) const {
    if (lent_.get() != nullptr) message_callback_(message_id, topic, data);
  }

  // Called when a successful response ends cleanly, just before the drain
  // callback runs.
  virtual void BeforeDrain() = 0;

 private:
  const RlxImplementationType rlx_implementation_type_;
  LentDelegatesRef lent_;
  const StatusCallback connection_callback_;
  const NotificationCallback message_callback_;
  const DrainCallback drain_callback_;
  const StatusCallback error_callback_;
  quilby::ds::Status response_status_ = quilby::ds::UNKNOWN_STATUS;
  bool gave_up_ = false;
  bool completed_ = false;
};

// Maps an HTTP code of the messaging or topic service to a status: 200 is
// SUCCESS; 400 INVALID_ARGUMENT; 429 TEMPORARILY_UNAVAILABLE; the rest of
// 401 to 499 AUTH_ERROR; anything else TEMPORARILY_UNAVAILABLE, logged as
// unexpected under `request_name`; `on_status` receives it. Every code but
// 200 is first reported to `network_delegate`, the application's, which may
// throw: `on_status` then runs all the same, before the exception goes on.
// A code below 1 is an assertion failure.
void GetAndRecordStatusFromHestraHttpCode(
    const std::string& request_name,
    RlxImplementationType rlx_implementation_type, int http_code,
    NetworkDelegate* network_delegate, MetricsDelegate* metrics_delegate,
    const std::function<void(quilby::ds::Status)>& on_status);

// An idle-limit setting as a request carries it: negative means none (-1),
// and a limit beyond the request's 32 bits is cut to the largest it holds.
int32_t RequestIdleSeconds(int64_t max_idle_secs);

}  // namespace orvik::invalidations::internal

#endif  // ORVIK_INVALIDATIONS_RLX_HTTP_DELEGATE_H_
