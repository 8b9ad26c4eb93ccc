#ifndef ORVIK_INVALIDATIONS_NETWORK_DELEGATE_H_
#define ORVIK_INVALIDATIONS_NETWORK_DELEGATE_H_

#include <functional>

#include "apps/quilby/orvik/client/proto/invalidations.pb.h"

namespace orvik::invalidations {

// How the push-notification client learns about connectivity. The
// application implements it, lends it to the manager and keeps it alive for
// the manager's lifetime. Every call comes on the manager's thread.
class NetworkDelegate {
 public:
  virtual ~NetworkDelegate() = default;

  // Whether the machine is online now.
  virtual bool IsOnline() = 0;
  // The messaging or topic service answered with an HTTP code other than
  // 200.
  virtual void RecordHestraHttpError(
      RlxImplementationType rlx_implementation_type, int http_code) = 0;
  // The notification stream ended because it went idle for too long.
  virtual void RecordHestraConnectionTimeout(
      RlxImplementationType rlx_implementation_type) = 0;
  // Registers `callback` for connectivity reports. The callback is lent for
  // the duration of this call only, so the delegate keeps its own copy. It
  // must call it once at once with the current connectivity, and then on
  // every change, on the manager's thread.
  virtual void ListenForNetworkStatusChange(
      const std::function<void(bool online)>& callback) = 0;
};

}  // namespace orvik::invalidations

#endif  // ORVIK_INVALIDATIONS_NETWORK_DELEGATE_H_
