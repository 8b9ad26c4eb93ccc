#ifndef ORVIK_INVALIDATIONS_RLX_IMPLEMENTATION_H_
#define ORVIK_INVALIDATIONS_RLX_IMPLEMENTATION_H_

#include <functional>
#include <memory>
#include <string>

#include "apps/quilby/dataservice/proto/status.pb.h"
#include "client/common/http_delegate.h"
#include "invalidations/rlx_auth_data.h"
#include "json/value.h"

namespace orvik::invalidations::internal {

// One transport to the messaging service. The messaging facade owns one and
// calls it on its own thread; every callback comes on that thread too,
// during the call or later, and every callback the facade passes is set.
class RlxImplementation {
 public:
  using StatusCallback = std::function<void(quilby::ds::Status)>;
  using InitializeCallback =
      std::function<void(quilby::ds::Status, const RlxAuthData&)>;
  using NotificationCallback =
      std::function<void(const std::string& message_id,
                         const std::string& topic, const Json::Value& data)>;
  using DrainCallback = std::function<void()>;

  virtual ~RlxImplementation() = default;

  // Whether `auth_data` opens the stream and acknowledges as it is, without
  // a new initialisation.
  virtual bool CanReuseAuthData(const RlxAuthData& auth_data) = 0;

  // Obtains new credentials and a new registration token, keeping what is
  // still usable of `auth_data`. `callback` runs exactly once: SUCCESS with
  // complete auth data, or a failure with whatever the transport has;
  // AUTH_ERROR comes with empty auth data when nothing is left to start
  // again from (the service refused what it had just issued). A
  // later Initialize, Connect or PurgeAuthData means that the caller gave
  // this one up: the transport may then stop it without calling back.
  virtual void Initialize(const RlxAuthData& auth_data,
                          InitializeCallback callback) = 0;

  // Opens the long-lived notification request and returns its cancel flag;
  // storing true into it ends the request. `on_connection` gets the status
  // of the response code; `on_notification` runs once per data message, in
  // arrival order; the end of the request calls exactly one of `on_drain`
  // (a normal end, reconnect) and `on_error`, once, and nothing after it.
  virtual std::shared_ptr<HttpDelegate::CancelFlag> Connect(
      const RlxAuthData& auth_data, StatusCallback on_connection,
      NotificationCallback on_notification, DrainCallback on_drain,
      StatusCallback on_error) = 0;

  // Acknowledges one message; `callback` runs exactly once with the
  // outcome.
  virtual void Ack(const RlxAuthData& auth_data, const std::string& message_id,
                   StatusCallback callback) = 0;

  // Removes the registration at the service, where the transport has one;
  // `callback` runs exactly once with the outcome.
  virtual void PurgeAuthData(const RlxAuthData& auth_data,
                             StatusCallback callback) = 0;
};

}  // namespace orvik::invalidations::internal

#endif  // ORVIK_INVALIDATIONS_RLX_IMPLEMENTATION_H_
