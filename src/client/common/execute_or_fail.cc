#include "client/common/execute_or_fail.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "client/base/logging.h"

namespace orvik {
namespace {

// The caller's delegate, shared by the client's hold on the request and the
// call that hands it over, so that it outlives an Execute that throws.
struct SharedRequest {
  explicit SharedRequest(std::unique_ptr<HttpDelegate> delegate)
      : delegate(std::move(delegate)) {}

  const std::unique_ptr<HttpDelegate> delegate;
  // The client has reported the end.
  bool completed = false;
  // Execute threw first: the request is over for the delegate.
  bool failed = false;
};

// What the client holds: passes everything on to the caller's delegate,
// except the response of a request that has already failed.
class ForwardingDelegate : public HttpDelegate {
 public:
  explicit ForwardingDelegate(std::shared_ptr<SharedRequest> request)
      : HttpDelegate(request->delegate->should_cancel_request()),
        request_(std::move(request)) {}

  uint32_t OnRequestDataRequested(char* buffer, uint32_t size) override {
    return delegate()->OnRequestDataRequested(buffer, size);
  }
  void OnRequestDataRequestedAsync(
      char* buffer, uint32_t size,
      std::function<void(uint32_t)> on_written) override {
    delegate()->OnRequestDataRequestedAsync(buffer, size,
                                            std::move(on_written));
  }
  void OnResponseCodeReceived(int32_t http_code) override {
    if (!request_->failed) delegate()->OnResponseCodeReceived(http_code);
  }
  void OnResponseHeaderReceived(std::string key, std::string value) override {
    if (request_->failed) return;
    delegate()->OnResponseHeaderReceived(std::move(key), std::move(value));
  }
  void OnResponseDataChunkReceived(ChunkedBuffer buffer) override {
    if (request_->failed) return;
    delegate()->OnResponseDataChunkReceived(std::move(buffer));
  }
  void FlushReceivedDataChunksAsync(std::function<void()> on_flushed) override {
    delegate()->FlushReceivedDataChunksAsync(std::move(on_flushed));
  }
  void OnResponseComplete(quilby::ds::Status transport_status) override {
    if (request_->failed) return;
    // Passed on every time: a client that reports the end twice is the
    // delegate's to notice.
    request_->completed = true;
    delegate()->OnResponseComplete(transport_status);
  }
  bool IsOnline() override { return delegate()->IsOnline(); }

 private:
  HttpDelegate* delegate() const { return request_->delegate.get(); }

  const std::shared_ptr<SharedRequest> request_;
};

}  // namespace

void ExecuteOrFail(HttpClient* client, RequestContext request,
                   std::unique_ptr<HttpDelegate> delegate) {
  auto shared = std::make_shared<SharedRequest>(std::move(delegate));
  try {
    client->Execute(std::move(request),
                    std::make_unique<ForwardingDelegate>(shared));
  } catch (...) {
    if (!shared->completed) {
      ORVIK_LOG_ERROR("HTTP client failed to take the request, failing it");
      shared->failed = true;
      // A client that took the request before it threw stops it.
      shared->delegate->should_cancel_request()->store(true);
      shared->delegate->OnResponseComplete(quilby::ds::NETWORK_TRANSPORT_ERROR);
    }
    throw;
  }
}

}  // namespace orvik
