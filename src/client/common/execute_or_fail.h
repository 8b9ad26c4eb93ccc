#ifndef ORVIK_CLIENT_COMMON_EXECUTE_OR_FAIL_H_
#define ORVIK_CLIENT_COMMON_EXECUTE_OR_FAIL_H_

#include <memory>

#include "client/common/http_client.h"
#include "client/common/http_delegate.h"

namespace orvik {

// Hands `request` and `delegate` to `client`, for a caller that waits for
// the request's end whatever the client does. The client is application
// code, and its Execute may throw: the request has then failed. Unless the
// client completed it already, `delegate` receives
// OnResponseComplete(NETWORK_TRANSPORT_ERROR), and with it the caller's
// failure path runs, before the exception goes on to the caller. The
// request's cancellation flag is set, and what the client reports on the
// request afterwards no longer reaches `delegate`.
void ExecuteOrFail(HttpClient* client, RequestContext request,
                   std::unique_ptr<HttpDelegate> delegate);

}  // namespace orvik

#endif  // ORVIK_CLIENT_COMMON_EXECUTE_OR_FAIL_H_
