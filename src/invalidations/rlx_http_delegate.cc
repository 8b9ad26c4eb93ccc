/*
 * Provides the HTTP delegates for the invalidation transports' messaging requests and the shared
 * pieces they rely on. OnlineQuery lets any thread ask IsOnline through a mutex and a list of
 * threads inside the network delegate, so EndLoan can wait for those calls before the delegate may
 * be freed. LentDelegates owns that query and a weak-pointer factory, and its destructor ends the
 * loan before invalidating the weak pointers. LentDelegatesRef, taken by each request, sees the
 * delegates only while the holder lives. PostHttpDelegate sends a fixed body and gathers a bounded
 * reply for a subclass hook, and AckHttpDelegate maps that reply to a status. ConnectHttpDelegate
 * reports its response code as soon as it arrives and ends with exactly one error or drain
 * callback.
 */
#include "invalidations/rlx_http_delegate.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "absl/cleanup/cleanup.h"
#include "client/base/blocking_wait.h"
#include "client/base/call_then.h"
#include "client/base/current_thread.h"
#include "client/base/logging.h"
#include "invalidations/secret_redaction.h"
#include "invalidations/status_names.h"

namespace orvik::invalidations::internal {

OnlineQuery::OnlineQuery(NetworkDelegate* network_delegate)
    : network_delegate_(network_delegate) {}

// The thread id is taken before locking because the same id must be pushed onto calling_threads_
// and later erased from it by the cleanup.
bool OnlineQuery::IsOnline() {
  const uint64_t thread = CurrentThreadId();
  NetworkDelegate* network_delegate;
  {
    MutexLock lock(&mutex_);
    // Once the loan has ended, the answer is the last one stored, which is true if no call ever
    // finished.
    if (network_delegate_ == nullptr) return last_online_;
    network_delegate = network_delegate_;
    // The entry is pushed under the same lock that reads the pointer, so an EndLoan that clears
    // the pointer afterwards will see this call and wait for it.
    calling_threads_.push_back(thread);
  }
  // The delegate is asked without the lock: it may take locks of its own
  // (the Python module's interpreter lock), and it may end the loan itself.
  // However the call ends, it is no longer under way.
  const absl::Cleanup call_over = [this, thread] {
    MutexLock lock(&mutex_);
    // One entry for this thread is erased. It was pushed above, so find always locates it.
    calling_threads_.erase(
        std::find(calling_threads_.begin(), calling_threads_.end(), thread));
    // A signal is needed only after the loan has ended, because only EndLoan waits on
    // call_returned_.
    if (network_delegate_ == nullptr) call_returned_.Signal();
  };
  const bool online = network_delegate->IsOnline();
  // This lock is declared after call_over, so it is released before the cleanup runs and takes the
  // mutex itself. In the other order the thread would block on a mutex it already holds.
  MutexLock lock(&mutex_);
  last_online_ = online;
  return online;
}

void OnlineQuery::EndLoan() {
  MutexLock lock(&mutex_);
  // Clearing the pointer first means that no call starting from now on reaches the delegate, and
  // it only has to wait for the ones already recorded.
  network_delegate_ = nullptr;
  // Calls on this thread are not waited for: this thread is inside the network delegate, and
  // waiting for itself would never end.
  if (!CallsUnderWayElsewhere()) return;
  // The mutex is released before RunBlockingWait because the wait function locks it again itself.
  lock.Unlock();
  RunBlockingWait([this] {
    // The check is repeated after every signal because several threads may be inside the delegate
    // and each one signals as it leaves.
    MutexLock lock(&mutex_);
    while (CallsUnderWayElsewhere()) call_returned_.Wait(&lock);
  });
}

// For example, with calling_threads_ {7, 9}, a call on thread 7 returns true because of 9. With
// {7, 7}, it returns false on thread 7.
bool OnlineQuery::CallsUnderWayElsewhere() const {
  const uint64_t thread = CurrentThreadId();
  return std::any_of(calling_threads_.begin(), calling_threads_.end(),
                     [thread](uint64_t caller) { return caller != thread; });
}

// online_query_ is shared so that requests can keep it alive and keep answering IsOnline after
// this object is gone.
LentDelegates::LentDelegates(NetworkDelegate* network_delegate,
                             MetricsDelegate* metrics_delegate)
    : network_delegate_(network_delegate),
      metrics_delegate_(metrics_delegate),
      online_query_(std::make_shared<OnlineQuery>(network_delegate)) {}

LentDelegates::~LentDelegates() {
  // Requests may ask IsOnline on the HTTP client's threads at any time, so
  // the loan ends before the delegates may go.
  online_query_->EndLoan();
  // After EndLoan, invalidating the weak pointers makes every LentDelegatesRef::get() return null.
  // From then on a request reaches neither delegate.
  weak_factory_.InvalidateWeakPtrs();
}

// The query is copied while the holder is alive. A ref built after the holder is gone holds none,
// and its IsOnline answers true.
LentDelegatesRef::LentDelegatesRef(WeakPtr<LentDelegates> lent)
    : lent_(std::move(lent)),
      online_query_(lent_ ? lent_->online_query() : nullptr) {}

PostHttpDelegate::PostHttpDelegate(WeakPtr<LentDelegates> lent,
                                   std::string request_data)
    : lent_(std::move(lent)), request_data_(std::move(request_data)) {}

PostHttpDelegate::~PostHttpDelegate() = default;

// Takes the next piece of the body. For a 10-byte body and a 4-byte buffer the check fires when 10
// bytes remain and again at 6, but not at 2. The client still receives pieces of 4, 4 and 2.
uint32_t PostHttpDelegate::OnRequestDataRequested(char* buffer, uint32_t size) {
  // Clients take the body in one piece. One that offers less room still
  // gets it all, piece by piece, and never past its buffer.
  if (static_cast<int64_t>(size) < request_data_.remaining()) {
    ::orvik::internal::ReportAssertionFailure(lent_.metrics_delegate(),
                                              0x6f209b79, ORVIK_FROM_HERE,
                                              "size >= request_data_.length()");
  }
  // Returns the number of bytes copied. A pass over the body ends when this returns 0.
  return request_data_.CopyNextTo(buffer, size);
}

void PostHttpDelegate::OnRequestDataRequestedAsync(
    char* buffer, uint32_t size, std::function<void(uint32_t)> on_written) {
  // The async form answers at once through the synchronous path, then passes the count on if a
  // callback was given.
  const uint32_t written = OnRequestDataRequested(buffer, size);
  if (on_written) on_written(written);
}

void PostHttpDelegate::OnResponseCodeReceived(int32_t http_code) {
  // A later code replaces an earlier one: codes 500 then 201 leave 201.
  http_code_ = http_code;
}

void PostHttpDelegate::OnResponseHeaderReceived(std::string /*key*/,
                                                std::string /*value*/) {}

void PostHttpDelegate::OnResponseDataChunkReceived(ChunkedBuffer buffer) {
  // Once over the limit, every later chunk is dropped, including any the client sends after the
  // cancellation.
  if (reply_too_big_) return;
  // The limit is checked as a subtraction, which cannot overflow because the stored size never
  // exceeds kMaxReplyBytes. With 65535 bytes held, a 1-byte chunk gives 1 > 1, false, and is kept.
  // With 65536 held, another byte gives 1 > 0 and cancels.
  if (buffer.Size() > kMaxReplyBytes - response_data_.Size()) {
    ORVIK_LOG_ERROR("Reply larger than %lld bytes, cancel request",
                    static_cast<long long>(kMaxReplyBytes));
    reply_too_big_ = true;
    // The partial reply is discarded, so the hook receives an empty body.
    response_data_ = ChunkedBuffer();
    // Sets the shared cancel flag, which asks the client to end the transfer.
    should_cancel_request()->store(true);
    return;
  }
  response_data_.Append(std::move(buffer));
}

void PostHttpDelegate::FlushReceivedDataChunksAsync(
    std::function<void()> on_flushed) {
  // Chunks are not buffered anywhere except response_data_, so a flush has nothing to wait for and
  // completes at once.
  if (on_flushed) on_flushed();
}

void PostHttpDelegate::OnResponseComplete(quilby::ds::Status transport_status) {
  // A faulty client that reports the end twice must not run the caller's
  // callback twice: a second token request, a notification delivered twice.
  if (!ORVIK_ASSERT(lent_.metrics_delegate(), 0x605a7869, !completed_)) return;
  // The flag is set before the holder check, so a second end is caught even when the first one
  // arrived after the holder was gone.
  completed_ = true;
  // Nobody waits for the reply any more.
  if (lent_.get() == nullptr) return;
  if (reply_too_big_) {
    // Whatever the client makes of our cancellation, the service broke
    // the reply's format.
    OnResponseComplete(quilby::ds::INVALID_ARGUMENT, http_code_, std::string());
    return;
  }
  std::string body;
  // Reserving the total size lets the chunks be joined without reallocating.
  body.reserve(static_cast<size_t>(response_data_.Size()));
  for (const Buffer& chunk : response_data_) {
    body.append(chunk.data(), static_cast<size_t>(chunk.size()));
  }
  // The chunks are released before the hook runs, because the string now holds their bytes.
  response_data_ = ChunkedBuffer();
  OnResponseComplete(transport_status, http_code_, std::move(body));
}

bool PostHttpDelegate::IsOnline() { return lent_.IsOnline(); }

namespace {

// The status of an HTTP code other than 200.
quilby::ds::Status StatusFromHestraErrorCode(const std::string& request_name,
                                             int http_code) {
  // The order of the checks matters: 429 lies inside the 401 to 499 range and would otherwise map
  // to AUTH_ERROR.
  if (http_code == 400) return quilby::ds::INVALID_ARGUMENT;
  if (http_code == 429) return quilby::ds::TEMPORARILY_UNAVAILABLE;
  if (http_code >= 401 && http_code <= 499) return quilby::ds::AUTH_ERROR;
  ORVIK_LOG_ERROR("Hestra %s got unexpected response code %d",
                  request_name.c_str(), http_code);
  return quilby::ds::TEMPORARILY_UNAVAILABLE;
}

}  // namespace

void GetAndRecordStatusFromHestraHttpCode(
    const std::string& request_name,
    RlxImplementationType rlx_implementation_type, int http_code,
    NetworkDelegate* network_delegate, MetricsDelegate* metrics_delegate,
    const std::function<void(quilby::ds::Status)>& on_status) {
  // The assertion does not stop the call. A code of 0 or below falls through and maps to
  // TEMPORARILY_UNAVAILABLE.
  ORVIK_ASSERT(metrics_delegate, 0xf6f03174, http_code > 0);
  // 200 is neither recorded with the network delegate nor logged.
  if (http_code == 200) {
    on_status(quilby::ds::SUCCESS);
    return;
  }
  // The lambdas capture by reference, which works because CallThen runs both before returning. It
  // runs on_status even when recording throws.
  CallThen(
      [&] {
        network_delegate->RecordHestraHttpError(rlx_implementation_type,
                                                http_code);
      },
      [&] { on_status(StatusFromHestraErrorCode(request_name, http_code)); });
}

// For example, -5 gives -1, 300 gives 300, and 5000000000 gives 2147483647.
int32_t RequestIdleSeconds(int64_t max_idle_secs) {
  if (max_idle_secs < 0) return -1;
  return static_cast<int32_t>(
      std::min<int64_t>(max_idle_secs, std::numeric_limits<int32_t>::max()));
}

AckHttpDelegate::AckHttpDelegate(
    RlxImplementationType rlx_implementation_type, WeakPtr<LentDelegates> lent,
    std::string body, std::function<void(quilby::ds::Status)> callback)
    : PostHttpDelegate(std::move(lent), std::move(body)),
      rlx_implementation_type_(rlx_implementation_type),
      callback_(std::move(callback)) {}

void AckHttpDelegate::OnResponseComplete(quilby::ds::Status status,
                                         int http_code, std::string body) {
  // A failed transfer goes to the callback unchanged, without looking at the code, recording it,
  // or logging anything.
  if (status != quilby::ds::SUCCESS) {
    callback_(status);
    return;
  }
  GetAndRecordStatusFromHestraHttpCode(
      "Ack", rlx_implementation_type_, http_code, network_delegate(),
      metrics_delegate(), [&](quilby::ds::Status mapped) {
        if (mapped != quilby::ds::SUCCESS) {
          ORVIK_LOG_ERROR("Ack failure %s %s", StatusName(mapped).c_str(),
                          ReplyForLog(body).c_str());
        }
        callback_(mapped);
      });
}

ConnectHttpDelegate::ConnectHttpDelegate(
    RlxImplementationType rlx_implementation_type, WeakPtr<LentDelegates> lent,
    StatusCallback connection_callback, NotificationCallback message_callback,
    DrainCallback drain_callback, StatusCallback error_callback)
    : rlx_implementation_type_(rlx_implementation_type),
      lent_(std::move(lent)),
      connection_callback_(std::move(connection_callback)),
      message_callback_(std::move(message_callback)),
      drain_callback_(std::move(drain_callback)),
      error_callback_(std::move(error_callback)) {}

ConnectHttpDelegate::~ConnectHttpDelegate() = default;

uint32_t ConnectHttpDelegate::OnRequestDataRequested(char* /*buffer*/,
                                                     uint32_t /*size*/) {
  // No body is sent: the buffer is left untouched and the pass ends at once.
  return 0;
}

void ConnectHttpDelegate::OnRequestDataRequestedAsync(
    char* /*buffer*/, uint32_t /*size*/,
    std::function<void(uint32_t)> on_written) {
  // The request has no body; a client waiting for the answer gets it.
  if (on_written) on_written(0);
}

void ConnectHttpDelegate::OnResponseCodeReceived(int32_t http_code) {
  // Nothing is recorded or called back once the holder is gone.
  const LentDelegates* lent = lent_.get();
  if (lent == nullptr) return;
  GetAndRecordStatusFromHestraHttpCode(
      "Connect", rlx_implementation_type_, http_code, lent->network_delegate(),
      lent->metrics_delegate(), [this](quilby::ds::Status status) {
        // The status is stored before connection_callback_ runs, so response_status() already
        // holds it during that call and in later chunks.
        response_status_ = status;
        connection_callback_(status);
      });
}

void ConnectHttpDelegate::OnResponseHeaderReceived(std::string /*key*/,
                                                   std::string /*value*/) {}

void ConnectHttpDelegate::FlushReceivedDataChunksAsync(
    std::function<void()> on_flushed) {
  if (on_flushed) on_flushed();
}

void ConnectHttpDelegate::OnResponseComplete(
    quilby::ds::Status transport_status) {
  // One end per stream: a second report would reconnect, or fail, twice.
  if (!ORVIK_ASSERT(lent_.metrics_delegate(), 0x7a7802b0, !completed_)) return;
  completed_ = true;
  // The end is not delivered once the holder is gone, although completed_ still marks it.
  if (lent_.get() == nullptr) return;
  // A failing code comes first, but a transfer failure replaces its status. A 503 followed by a
  // transport error reports NETWORK_TRANSPORT_ERROR. With no code at all, the status is still
  // UNKNOWN_STATUS, so even a clean end is an error.
  if (response_status_ != quilby::ds::SUCCESS) {
    error_callback_(transport_status != quilby::ds::SUCCESS ? transport_status
                                                            : response_status_);
  } else if (gave_up_) {
    // The client may report our own cancellation as CANCELLED; what
    // happened is that the server broke the stream's format.
    error_callback_(quilby::ds::INVALID_ARGUMENT);
  } else if (transport_status != quilby::ds::SUCCESS) {
    error_callback_(transport_status);
  } else {
    // BeforeDrain runs only on a clean end after a 200 with no give-up, and always just before
    // drain_callback_.
    BeforeDrain();
    drain_callback_();
  }
}

bool ConnectHttpDelegate::IsOnline() { return lent_.IsOnline(); }

void ConnectHttpDelegate::GiveUp() {
  gave_up_ = true;
  // Only the resulting true value matters; the previous value of the flag is not used.
  should_cancel_request()->exchange(true);
}

}  // namespace orvik::invalidations::internal
