#ifndef ORVIK_CLIENT_COMMON_TESTING_CAPTURING_HTTP_CLIENT_H_
#define ORVIK_CLIENT_COMMON_TESTING_CAPTURING_HTTP_CLIENT_H_

#include <memory>
#include <utility>

#include "client/common/http_client.h"
#include "client/common/http_delegate.h"

namespace orvik {
namespace test {

// Keeps the newest request and its delegate and does nothing else: for fuzz
// targets and benchmarks, which drive a delegate directly and need no test
// framework.
class CapturingHttpClient : public HttpClient {
 public:
  void Execute(RequestContext request,
               std::unique_ptr<HttpDelegate> delegate) override {
    request_ = std::move(request);
    delegate_ = std::move(delegate);
  }

  const RequestContext& request() const { return request_; }
  HttpDelegate* delegate() const { return delegate_.get(); }
  std::unique_ptr<HttpDelegate> TakeDelegate() { return std::move(delegate_); }

 private:
  RequestContext request_;
  std::unique_ptr<HttpDelegate> delegate_;
};

}  // namespace test
}  // namespace orvik

#endif  // ORVIK_CLIENT_COMMON_TESTING_CAPTURING_HTTP_CLIENT_H_
