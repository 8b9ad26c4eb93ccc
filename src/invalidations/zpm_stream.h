#ifndef ORVIK_INVALIDATIONS_ZPM_STREAM_H_
#define ORVIK_INVALIDATIONS_ZPM_STREAM_H_

#include <cstdint>
#include <memory>
#include <string>

#include "client/common/http_client.h"
#include "client/common/metrics_delegate.h"
#include "invalidations/network_delegate.h"
#include "invalidations/rlx_implementation.h"

namespace orvik::invalidations::internal {

// The streaming transport: a form POST to `base_uri`/zpm/connect/subscribe
// for a registration token, a long-lived GET of /zpm/connect/bind carrying
// length-prefixed JSON records, and a JSON POST to /zpm/connect/ack per
// notification. It needs no device credentials and its purge sends nothing.
//
// The delegates and the HTTP client are lent and must outlive the
// transport. It may be destroyed while its requests run: they reach it and
// the two delegates only while it lives, so their late replies do nothing,
// and the HTTP client may still ask them whether the machine is online.
std::unique_ptr<RlxImplementation> CreateZpmStream(
    const std::string& authorized_entity, const std::string& base_uri,
    int64_t ttl_secs, int64_t max_idle_secs, NetworkDelegate* network_delegate,
    MetricsDelegate* metrics_delegate, HttpClient* http_client);

}  // namespace orvik::invalidations::internal

#endif  // ORVIK_INVALIDATIONS_ZPM_STREAM_H_
