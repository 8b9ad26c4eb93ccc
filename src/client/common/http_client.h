#ifndef CLIENT_COMMON_HTTP_CLIENT_H_
#define CLIENT_COMMON_HTTP_CLIENT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/common/http_delegate.h"

namespace orvik {

enum class HttpMethod : int32_t {
  GET = 0,
  POST = 1,
  PUT = 2,
  HEAD = 3,
  DELETE = 4,
};

// Everything an HTTP client needs to know to perform one request. A plain
// value: the client gets its own copy.
struct RequestContext {
  HttpMethod http_method = HttpMethod::GET;
  // The full URL, query included.
  std::string url;
  // The client pulls the body through HttpDelegate::OnRequestDataRequested.
  bool has_body_data_sender = false;
  // The client pulls the body through
  // HttpDelegate::OnRequestDataRequestedAsync.
  bool has_async_data_reader = false;
  // The body's length in bytes; -1 for no body or an unknown length.
  int64_t request_body_size = -1;
  // Sent in this order.
  std::vector<std::pair<std::string, std::string>> headers;
  // The request may wait behind others.
  bool low_priority = false;
  // False only for requests that stay open to stream data.
  bool short_lived = true;
  // The longest the request may go without receiving data; -1 for no limit.
  int32_t max_idle_seconds = -1;
};

// Performs HTTP requests on behalf of native code. The application
// implements it; native code never speaks HTTP itself.
class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // Whether the client takes requests at all. Nothing relies on it yet, so
  // the base answers yes.
  virtual bool IsAvailable() const { return true; }

  // Performs `request` and reports every step to `delegate`, ending with
  // exactly one OnResponseComplete; the client keeps the delegate alive at
  // least until then and calls nothing on it afterwards. The client stops
  // the request once delegate->ShouldCancelRequest() returns true.
  virtual void Execute(RequestContext request,
                       std::unique_ptr<HttpDelegate> delegate) = 0;
};

}  // namespace orvik

#endif  // CLIENT_COMMON_HTTP_CLIENT_H_
