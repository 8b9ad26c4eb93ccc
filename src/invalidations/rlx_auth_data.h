#ifndef ORVIK_INVALIDATIONS_RLX_AUTH_DATA_H_
#define ORVIK_INVALIDATIONS_RLX_AUTH_DATA_H_

#include "apps/quilby/orvik/client/proto/invalidations.pb.h"

namespace orvik::invalidations {

// What the push-notification client needs to reach the messaging service:
// the device's credentials and its registration token. The application
// keeps both between runs as serialised messages.
struct RlxAuthData {
  RlxCredentials credentials;
  RlxToken token;
};

// Compares the five values only: presence and unknown fields do not count,
// so a field set to "" (or 0) equals a field never set, and auth data whose
// values are all empty equals a default-constructed RlxAuthData.
bool operator==(const RlxAuthData& a, const RlxAuthData& b);
bool operator!=(const RlxAuthData& a, const RlxAuthData& b);

}  // namespace orvik::invalidations

#endif  // ORVIK_INVALIDATIONS_RLX_AUTH_DATA_H_
