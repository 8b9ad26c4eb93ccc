#ifndef CLIENT_COMMON_HTTP_DELEGATE_H_
#define CLIENT_COMMON_HTTP_DELEGATE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "apps/quilby/dataservice/proto/status.pb.h"
#include "client/base/chunked_buffer.h"

namespace orvik {

// Supplies one request's body to an HttpClient and receives its response.
// The client owns the delegate while the request runs and calls it one
// operation at a time:
//   1. the body, when the request has one, through OnRequestDataRequested
//      or OnRequestDataRequestedAsync, as often as it needs;
//   2. OnResponseCodeReceived once, OnResponseHeaderReceived per header,
//      OnResponseDataChunkReceived per piece of the body in arrival order,
//      and FlushReceivedDataChunksAsync whenever it wants everything so far
//      processed;
//   3. OnResponseComplete exactly once: SUCCESS when the exchange itself
//      worked, whatever the HTTP code, else the transport's failure. Nothing
//      follows it.
// IsOnline may be called at any time and on any thread: during another
// call, and while the code that started the request is being destroyed.
// The other calls come on the thread of the code that started the request.
// The cancellation flag may be set and read on any thread.
class HttpDelegate {
 public:
  using CancelFlag = std::atomic<bool>;

  // A new cancellation flag, not set.
  HttpDelegate();
  // Shares `should_cancel_request` with whoever else holds it, e.g. another
  // delegate of the same logical request. A null flag is refused with an
  // assertion and replaced by a new one.
  explicit HttpDelegate(std::shared_ptr<CancelFlag> should_cancel_request);

  HttpDelegate(const HttpDelegate&) = delete;
  HttpDelegate& operator=(const HttpDelegate&) = delete;
  virtual ~HttpDelegate();

  // Writes the next request-body bytes into `buffer`, never more than
  // `size`, and returns how many it wrote; 0 once the body is complete. A
  // body larger than `size` continues on the next call. A pass over the
  // body ends with the call that answers 0, and the call after that 0
  // starts the body over from its first byte: a client that sends the
  // request again, after a redirect or on a fresh connection, reads it
  // again that way. A client that stops at the announced size, without
  // asking for the 0, keeps the bytes it read to send them again: its next
  // call gets that 0. (RequestBodySender does the bookkeeping.)
  virtual uint32_t OnRequestDataRequested(char* buffer, uint32_t size) = 0;
  // As OnRequestDataRequested, reporting the count through `on_written`.
  virtual void OnRequestDataRequestedAsync(
      char* buffer, uint32_t size,
      std::function<void(uint32_t)> on_written) = 0;

  virtual void OnResponseCodeReceived(int32_t http_code) = 0;
  virtual void OnResponseHeaderReceived(std::string key, std::string value) = 0;
  virtual void OnResponseDataChunkReceived(ChunkedBuffer buffer) = 0;
  // Processes every chunk received so far, then calls `on_flushed`.
  virtual void FlushReceivedDataChunksAsync(
      std::function<void()> on_flushed) = 0;
  virtual void OnResponseComplete(quilby::ds::Status transport_status) = 0;
  // Whether the machine is online, as the delegate's owner knows it. On any
  // thread (see above).
  virtual bool IsOnline() = 0;

  // Polled by the client while the request runs.
  bool ShouldCancelRequest() const { return should_cancel_request_->load(); }

  // Callers that may want to cancel keep a copy before handing the delegate
  // to the client, and later store true into it.
  const std::shared_ptr<CancelFlag>& should_cancel_request() const {
    return should_cancel_request_;
  }

 private:
  const std::shared_ptr<CancelFlag> should_cancel_request_;
};

// Hands a request body to the client in pieces no larger than the buffers
// the client offers, continuing where the previous piece ended, in passes
// as HttpDelegate::OnRequestDataRequested describes. Clients may offer less
// than the whole body at once; the body must then never be written past
// their buffer.
class RequestBodySender {
 public:
  explicit RequestBodySender(std::string body);

  // Copies the next at most `size` bytes into `buffer` and returns the
  // count; 0 once the whole body has been handed out, which ends the pass:
  // the call after it starts again from the first byte. An offer of no
  // room, or of no buffer, gets 0 without ending the pass.
  uint32_t CopyNextTo(char* buffer, uint32_t size);

  // The body's length, for RequestContext::request_body_size.
  int64_t size() const { return static_cast<int64_t>(body_.size()); }
  // Bytes the next call has left to hand out in its pass.
  int64_t remaining() const {
    return pass_ended_ ? size() : static_cast<int64_t>(body_.size() - sent_);
  }

 private:
  const std::string body_;
  size_t sent_ = 0;
  // Set by the 0 that ends a pass.
  bool pass_ended_ = false;
};

}  // namespace orvik

#endif  // CLIENT_COMMON_HTTP_DELEGATE_H_
