#ifndef ORVIK_INVALIDATIONS_PUSH_NOTIFICATION_MANAGER_H_
#define ORVIK_INVALIDATIONS_PUSH_NOTIFICATION_MANAGER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "apps/quilby/dataservice/proto/status.pb.h"
#include "apps/quilby/orvik/client/proto/invalidations.pb.h"
#include "client/base/task_executor.h"
#include "client/base/thread_checker.h"
#include "client/base/timer.h"
#include "client/base/weak_ptr.h"
#include "client/common/http_client.h"
#include "client/common/metrics_delegate.h"
#include "invalidations/network_change_notifier.h"
#include "invalidations/network_delegate.h"
#include "invalidations/rlx.h"
#include "invalidations/rlx_auth_data.h"

namespace orvik {
namespace invalidations {

// The settings of the push-notification client. The endpoint bases and the
// sender number default to placeholders that reach nothing: the application
// sets the real ones. The three backoff settings have no useful default.
struct PushNotificationManagerOptions {
  RlxImplementationType rlx_implementation_type = ZPM_STREAM;
  // Sent by the connection-API transport.
  std::string rlx_web_api_key;
  std::string app_identifier;
  // The sender the registration tokens are issued for; must not be empty.
  std::string rlx_authorized_entity = "000000000000";
  // Scheme and host, no trailing slash; the stream base must not be empty.
  std::string zpm_stream_base_uri = "https://stream.messaging.invalid";
  std::string zpm_connection_base_uri = "https://connection.messaging.invalid";
  std::string device_checkin_base_uri = "https://checkin.messaging.invalid";
  std::string device_registration_base_uri =
      "https://registration.messaging.invalid";
  // Requested registration token lifetime.
  int64_t rlx_token_ttl_secs = 604800;
  // Idle limits of the two transports' long-lived requests.
  int64_t zpm_stream_max_idle_secs = 60;
  int64_t zpm_connection_max_idle_secs = 60;
  // The per-user topic subscription service.
  std::string zorvel_base_uri = "https://topics.messaging.invalid";
  // Retry delays: the first, the largest, and the growth factor. None may
  // be 0.
  int64_t exponential_backoff_start_ms = 0;
  int64_t exponential_backoff_limit_ms = 0;
  int64_t exponential_backoff_multiplier = 0;
};

// The front of the push-notification client. Started with saved auth data,
// it reuses them or obtains new ones, holds the notification stream open,
// hands every notification to the application, and retries every failure
// with exponential backoff (waiting for the network when it is known to be
// down) until a retry budget is spent.
//
// Creates no thread: construct it, call it, run the task executor's tasks
// and deliver network reports and every call of a request's delegate on one
// thread; every callback runs there. The one exception: the HTTP client may
// ask a request's IsOnline on any thread, also while the manager is being
// destroyed. Once its thread is done with it, the manager may be destroyed
// on another. The four lent objects must outlive the manager. Destroying it
// cancels the open stream; retries, replies and network reports that
// arrive afterwards do nothing, and the requests the HTTP client still
// holds no longer reach the network and metrics delegates, which the
// application may then free: the destructor returns only once no IsOnline
// of another thread is inside the network delegate (waiting for it through
// RunBlockingWait). Asked whether the machine is online afterwards, a
// request gives the last answer the network delegate gave its transport or
// facade. Callbacks that are empty are skipped. The lent objects and the
// callbacks are the application's code, which may throw: a call that
// throws leaves the manager as if it had returned (an Execute that throws
// is its request failing with NETWORK_TRANSPORT_ERROR), except that a
// retry the executor refuses is not made; the exception then goes on to
// whoever called into the manager or the request.
class PushNotificationManager {
 public:
  // The status of each connection attempt or stream end, with the auth data
  // the stream was opened with (new ones after an initialisation: the
  // application keeps them for the next Start).
  using ConnectionCallback =
      std::function<void(quilby::ds::Status, const RlxAuthData&)>;
  // A notification's topic and change-log version, once acknowledged.
  using NotificationCallback =
      std::function<void(const std::string& topic, int64_t version)>;
  using StatusCallback = std::function<void(quilby::ds::Status)>;

  PushNotificationManager(const PushNotificationManagerOptions& options,
                          NetworkDelegate* network_delegate,
                          MetricsDelegate* metrics_delegate,
                          TaskExecutor* task_executor, HttpClient* http_client);
  PushNotificationManager(const PushNotificationManager&) = delete;
  PushNotificationManager& operator=(const PushNotificationManager&) = delete;
  ~PushNotificationManager();

  // Connects with `auth_data` when they can be reused, otherwise obtains new
  // ones first. Counted failures in a row beyond `max_retries` (-1: no
  // limit) end in `failure_callback`, as do CANCELLED and AUTH_ERROR without
  // auth data (credentials refused as soon as they were issued); refused
  // saved credentials lead to one new initialisation from nothing.
  //
  // Start, Restart and PurgeAuthData each take over from whichever of them
  // came before: nothing that the earlier one set going (retries, replies,
  // its stream's statuses) reaches the application afterwards, and a purge
  // not yet answered is answered with CANCELLED, also when the call that
  // takes over throws. A notification that the
  // earlier one's stream delivered and acknowledged is still reported,
  // unless the application has purged since.
  void Start(const RlxAuthData& auth_data, int64_t max_retries,
             ConnectionCallback on_connection_callback,
             NotificationCallback notification_callback,
             StatusCallback failure_callback);
  // Obtains new auth data and reconnects with them; does nothing before
  // Start.
  void Restart();

  // Subscribes the user's own change topic, or subscribes and unsubscribes
  // a shared space's. Retried without limit until SUCCESS, AUTH_ERROR or
  // CANCELLED, which `callback` receives.
  void SubscribeToMyQuilby(const std::string& access_token,
                           const std::string& subscriber_token,
                           const StatusCallback& callback);
  void SubscribeToTeamQuilby(const std::string& access_token,
                             const std::string& subscriber_token,
                             const std::string& team_quilby_id,
                             const StatusCallback& callback);
  void UnsubscribeFromTeamQuilby(const std::string& access_token,
                                 const std::string& subscriber_token,
                                 const std::string& team_quilby_id,
                                 const StatusCallback& callback);

  // Removes the registration of `auth_data` at the messaging service,
  // disconnecting first; the stream stays closed until the next Start or
  // Restart. Counted failures beyond `max_retries` (-1: no limit) give up;
  // `callback` receives the final status.
  void PurgeAuthData(const RlxAuthData& auth_data, int64_t max_retries,
                     StatusCallback callback);

 private:
  // Begins a new operation (see Start) and returns the callback of the
  // purge it supersedes, if that purge has not been answered yet. The
  // caller answers it once the new operation is under way, also when
  // starting that operation throws: the purge's caller waits for it.
  StatusCallback BeginOperation();
  // The current operation, for work that must not outlive it.
  WeakPtr<PushNotificationManager> CurrentOperation() {
    return operation_weak_factory_.GetWeakPtr();
  }
  void Initialize(const RlxAuthData& auth_data);
  void Connect(const RlxAuthData& auth_data);
  // A new initialisation from nothing, after the next backoff delay.
  void ScheduleFreshInitialize();
  void OnInitialize(quilby::ds::Status status, const RlxAuthData& auth_data);
  void HandleConnectStatus(const RlxAuthData& auth_data,
                           quilby::ds::Status status);
  // `retry` runs, later, only while the manager lives.
  void HandleSubscriptionStatus(quilby::ds::Status status,
                                const StatusCallback& callback,
                                std::function<void()> retry);
  void CallFailureCallback(quilby::ds::Status status);
  // One attempt of the current purge.
  void Purge(const RlxAuthData& auth_data, int64_t max_retries);

  const ThreadChecker thread_checker_;
  RLX rlx_;
  BackoffTimer backoff_timer_;
  // Paces the new initialisations after AUTH_ERROR. The shared timer is
  // reset by that AUTH_ERROR and by the initialisation's SUCCESS, so a
  // service that issues tokens but refuses every stream would be asked at
  // the start delay forever; this one grows until a stream is confirmed.
  BackoffTimer fresh_initialize_backoff_timer_;
  ConnectionCallback on_connection_callback_;
  NotificationCallback notification_callback_;
  StatusCallback failure_callback_;
  NetworkChangeNotifier network_change_notifier_;
  MetricsDelegate* const metrics_delegate_;
  int64_t max_retries_ = 0;
  int64_t retry_count_ = 0;
  int64_t purge_retry_count_ = 0;
  bool started_ = false;
  // The callback of the current operation's purge until it is answered.
  StatusCallback unanswered_purge_callback_;
  // Notifications reach the application through this until a purge.
  WeakPtrFactory<PushNotificationManager> delivery_weak_factory_{this};
  // Everything else done for the current operation reaches the manager
  // through this; a new operation invalidates it.
  WeakPtrFactory<PushNotificationManager> operation_weak_factory_{this};
  // Subscription retries and network reports reach the manager only through
  // it.
  WeakPtrFactory<PushNotificationManager> weak_factory_{this};
};

}  // namespace invalidations
}  // namespace orvik

#endif  // ORVIK_INVALIDATIONS_PUSH_NOTIFICATION_MANAGER_H_
