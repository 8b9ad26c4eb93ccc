#ifndef ORVIK_INVALIDATIONS_ZPM_CONNECTION_H_
#define ORVIK_INVALIDATIONS_ZPM_CONNECTION_H_

#include <cstdint>
#include <memory>
#include <string>

#include "client/common/http_client.h"
#include "client/common/metrics_delegate.h"
#include "invalidations/network_delegate.h"
#include "invalidations/rlx_implementation.h"

namespace orvik::invalidations::internal {

// The connection-API transport: a device check-in at `checkin_base_uri` for
// the device's credentials (skipped when the saved ones are complete), a
// registration at `registration_base_uri` for the token, a long-lived
// downstream GET at `connection_base_uri` whose body is a stream of
// serialised messages, and an acknowledgement per notification as a
// serialised request. Tokens older than `token_ttl_secs` are not reused.
//
// The delegates and the HTTP client are lent and must outlive the
// transport. It may be destroyed while its requests run: they reach it and
// the two delegates only while it lives, so their late replies do nothing,
// and the HTTP client may still ask them whether the machine is online.
std::unique_ptr<RlxImplementation> CreateZpmConnection(
    const std::string& web_api_key, const std::string& app_identifier,
    const std::string& authorized_entity,
    const std::string& connection_base_uri,
    const std::string& checkin_base_uri,
    const std::string& registration_base_uri, int64_t token_ttl_secs,
    int64_t max_idle_secs, NetworkDelegate* network_delegate,
    MetricsDelegate* metrics_delegate, HttpClient* http_client);

}  // namespace orvik::invalidations::internal

#endif  // ORVIK_INVALIDATIONS_ZPM_CONNECTION_H_
