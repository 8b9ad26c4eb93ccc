/*
 * Defines equality of auth data by comparing the credentials' three values and the token's value
 * and creation time, one by one.
 */
#include "invalidations/rlx_auth_data.h"

namespace orvik::invalidations {

bool operator==(const RlxAuthData& a, const RlxAuthData& b) {
  return a.credentials.client_id() == b.credentials.client_id() &&
         a.credentials.security_token() == b.credentials.security_token() &&
         a.credentials.version_info() == b.credentials.version_info() &&
         a.token.value() == b.token.value() &&
         a.token.creation_time_ms() == b.token.creation_time_ms();
}

bool operator!=(const RlxAuthData& a, const RlxAuthData& b) {
  // Defined through operator== so that the two operators can never disagree.
  return !(a == b);
}

}  // namespace orvik::invalidations
