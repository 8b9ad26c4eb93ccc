/*
 * Drives a push-notification client through rlx_: Start or Restart initializes auth data (or
 * reuses it), then connects a stream whose connection and notification results feed
 * HandleConnectStatus; subscriptions and purges run beside this. Every result passes through
 * HandleStatus, which resets or grows a backoff timer and then gives up, finishes, schedules a
 * retry, or parks the retry on the NetworkChangeNotifier until it reports online. Three weak
 * factories separate lifetimes: weak_factory_ for the manager itself, operation_weak_factory_,
 * which each Start, Restart or purge invalidates through BeginOperation, and
 * delivery_weak_factory_ for notifications, invalidated only by a purge or destruction. Public
 * calls assert they come on the construction thread.
 */
#include "invalidations/push_notification_manager.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "client/base/call_then.h"
#include "client/base/location.h"
#include "client/base/logging.h"
#include "invalidations/status_names.h"

namespace orvik {
namespace invalidations {
namespace {

using quilby::ds::Status;
using Action = std::function<void()>;

// The personal topic, and the prefix onto which a team id is appended to name a team's topic.
constexpr char kMyQuilbyTopic[] = "Quilby";
constexpr char kTeamQuilbyTopicPrefix[] = "team-quilby-";

// The one decision on every result: give up through `on_failure`, finish
// through `on_success`, retry after the next backoff delay, or retry when
// the network is back.
void HandleStatus(BackoffTimer* backoff_timer, NetworkChangeNotifier* notifier,
                  Status status, const Action& on_failure, Action on_retry,
                  const Action& on_success) {
  // AUTH_ERROR and CANCELLED end without a retry; the timer is reset so that later work starts
  // again from the first delay.
  switch (status) {
    case quilby::ds::AUTH_ERROR:
    case quilby::ds::CANCELLED:
      backoff_timer->Reset();
      on_failure();
      return;
    case quilby::ds::SUCCESS:
      backoff_timer->Reset();
      on_success();
      return;
    // An offline report parks the retry without growing the delay. When the notifier is not
    // offline (online or undetermined), the status falls through to a timed retry like any other
    // error.
    case quilby::ds::UNAVAILABLE_WHILE_OFFLINE:
      if (!notifier->IsNotOffline()) {
        backoff_timer->Reset();
        notifier->RunWhenOnline(std::move(on_retry));
        return;
      }
      break;
    default:
      ORVIK_LOG_ERROR("RLX failed with error %s, schedule retry",
                      internal::StatusName(status).c_str());
      break;
  }
  // Reached by every status not handled above: each timed retry grows the delay before scheduling.
  backoff_timer->IncreaseDelay();
  backoff_timer->Schedule(ORVIK_FROM_HERE, std::move(on_retry));
}

// As above, counting the failures that may be retried against
// `max_retries` (-1: no limit).
void HandleStatus(BackoffTimer* backoff_timer, NetworkChangeNotifier* notifier,
                  Status status, const int64_t& max_retries,
                  int64_t* retry_count, const Action& on_failure,
                  Action on_retry, const Action& on_success) {
  // SUCCESS, AUTH_ERROR and CANCELLED end the run of failures; UNAVAILABLE_WHILE_OFFLINE is not
  // counted; every other status counts as one failure.
  switch (status) {
    case quilby::ds::SUCCESS:
    case quilby::ds::AUTH_ERROR:
    case quilby::ds::CANCELLED:
      *retry_count = 0;
      break;
    case quilby::ds::UNAVAILABLE_WHILE_OFFLINE:
      break;
    default:
      // Example with max_retries 2: the first failure finds 0 and retries with 1, the second finds
      // 1 and retries with 2, the third finds 2 and gives up. With 0 the first failure gives up.
      if (max_retries != -1 && *retry_count >= max_retries) {
        ORVIK_LOG_ERROR(
            "RLX failed with error %s and exceeded maximum number of retries "
            "(%lld), stop",
            internal::StatusName(status).c_str(),
            static_cast<long long>(max_retries));
        *retry_count = 0;
        backoff_timer->Reset();
        on_failure();
        return;
      }
      // Saturates, so an unlimited run (-1) cannot overflow the count.
      if (*retry_count < std::numeric_limits<int64_t>::max()) ++*retry_count;
      break;
  }
  // The count decides only whether to give up; the delay and the choice of retry are left to the
  // other overload.
  HandleStatus(backoff_timer, notifier, status, on_failure, std::move(on_retry),
               on_success);
}

// Copies only the connection settings; the backoff options go to BackoffTimerFrom instead.
RlxSettings RlxSettingsFrom(const PushNotificationManagerOptions& options) {
  RlxSettings settings;
  settings.rlx_implementation_type = options.rlx_implementation_type;
  settings.rlx_web_api_key = options.rlx_web_api_key;
  settings.app_identifier = options.app_identifier;
  settings.rlx_authorized_entity = options.rlx_authorized_entity;
  settings.zpm_stream_base_uri = options.zpm_stream_base_uri;
  settings.zpm_connection_base_uri = options.zpm_connection_base_uri;
  settings.device_checkin_base_uri = options.device_checkin_base_uri;
  settings.device_registration_base_uri = options.device_registration_base_uri;
  settings.rlx_token_ttl_secs = options.rlx_token_ttl_secs;
  settings.zpm_stream_max_idle_secs = options.zpm_stream_max_idle_secs;
  settings.zpm_connection_max_idle_secs = options.zpm_connection_max_idle_secs;
  settings.zorvel_base_uri = options.zorvel_base_uri;
  return settings;
}

// A delay setting that is not positive means nothing; taken literally it
// would retry in a loop that floods the service, so it stands for a second.
int64_t DelaySetting(int64_t delay_ms) {
  // Example: a start of 0 and a limit of -5 both become 1000.
  constexpr int64_t kDelayWhenUnsetMs = 1000;
  return delay_ms > 0 ? delay_ms : kDelayWhenUnsetMs;
}

// Builds a new timer on each call; the manager builds two, so the retry delay and the
// fresh-initialize delay grow apart.
BackoffTimer BackoffTimerFrom(const PushNotificationManagerOptions& options,
                              TaskExecutor* task_executor) {
  return BackoffTimer(DelaySetting(options.exponential_backoff_start_ms),
                      DelaySetting(options.exponential_backoff_limit_ms),
                      options.exponential_backoff_multiplier, task_executor);
}

// Answers a purge that a newer operation superseded; a null callback means none was waiting.
void AnswerCancelled(const PushNotificationManager::StatusCallback& callback) {
  if (callback) callback(quilby::ds::CANCELLED);
}

}  // namespace

PushNotificationManager::PushNotificationManager(
    const PushNotificationManagerOptions& options,
    NetworkDelegate* network_delegate, MetricsDelegate* metrics_delegate,
    TaskExecutor* task_executor, HttpClient* http_client)
    : rlx_(RlxSettingsFrom(options), network_delegate, metrics_delegate,
           task_executor, http_client),
      backoff_timer_(BackoffTimerFrom(options, task_executor)),
      fresh_initialize_backoff_timer_(BackoffTimerFrom(options, task_executor)),
      metrics_delegate_(metrics_delegate) {
  // Each check reports through the metrics delegate under its own id; these options must not be
  // empty or zero.
  ORVIK_ASSERT(metrics_delegate_, 0x7e838d7b,
               !options.rlx_authorized_entity.empty());
  ORVIK_ASSERT(metrics_delegate_, 0x9e959bbb,
               !options.zpm_stream_base_uri.empty());
  ORVIK_ASSERT(metrics_delegate_, 0x58daf398,
               options.exponential_backoff_start_ms);
  ORVIK_ASSERT(metrics_delegate_, 0x8fe7dae5,
               options.exponential_backoff_limit_ms);
  ORVIK_ASSERT(metrics_delegate_, 0x8bcac493,
               options.exponential_backoff_multiplier);

  // Seeds the notifier with the current connectivity before anything can consult IsNotOffline.
  network_change_notifier_.OnNetworkStatusChange(network_delegate->IsOnline());
  // The delegate keeps this for good, so it must not reach a destroyed
  // manager.
  network_delegate->ListenForNetworkStatusChange(
      BindWeak(weak_factory_.GetWeakPtr(), [this](bool online) {
        network_change_notifier_.OnNetworkStatusChange(online);
      }));
}

// All three factories are invalidated first, so that bound callbacks stop reaching the manager
// while its members are being destroyed.
PushNotificationManager::~PushNotificationManager() {
  delivery_weak_factory_.InvalidateWeakPtrs();
  operation_weak_factory_.InvalidateWeakPtrs();
  weak_factory_.InvalidateWeakPtrs();
}

void PushNotificationManager::Start(const RlxAuthData& auth_data,
                                    int64_t max_retries,
                                    ConnectionCallback on_connection_callback,
                                    NotificationCallback notification_callback,
                                    StatusCallback failure_callback) {
  thread_checker_.AssertCalledOnConstructionThread(ORVIK_FROM_HERE);
  ORVIK_ASSERT(metrics_delegate_, 0x8b78b3cd, !on_connection_callback_);
  ORVIK_ASSERT(metrics_delegate_, 0xff88e280, !notification_callback_);
  ORVIK_ASSERT(metrics_delegate_, 0xda763b6f, on_connection_callback);
  ORVIK_ASSERT(metrics_delegate_, 0x96e17524, notification_callback);
  // Stops the previous operation's callbacks and takes any purge still waiting, which is answered
  // CANCELLED after Initialize, even if Initialize throws.
  const StatusCallback superseded_purge = BeginOperation();
  started_ = true;
  // Shared by initialize and connect results through retry_count_; a purge brings its own limit.
  max_retries_ = max_retries;
  on_connection_callback_ = std::move(on_connection_callback);
  notification_callback_ = std::move(notification_callback);
  failure_callback_ = std::move(failure_callback);
  CallThen([&] { Initialize(auth_data); },
           [&] { AnswerCancelled(superseded_purge); });
}

void PushNotificationManager::Restart() {
  thread_checker_.AssertCalledOnConstructionThread(ORVIK_FROM_HERE);
  ORVIK_ASSERT(metrics_delegate_, 0x5c2a87c2, on_connection_callback_);
  ORVIK_ASSERT(metrics_delegate_, 0x379178c3, notification_callback_);
  // Before Start there is nobody to tell of the stream it would open.
  if (!started_) return;
  const StatusCallback superseded_purge = BeginOperation();
  // Empty auth data, so no earlier credentials are passed on.
  CallThen([this] { Initialize(RlxAuthData()); },
           [&] { AnswerCancelled(superseded_purge); });
}

PushNotificationManager::StatusCallback
PushNotificationManager::BeginOperation() {
  operation_weak_factory_.InvalidateWeakPtrs();
  // The waiting purge callback is handed to the caller and the field left null, so it is answered
  // once.
  return std::exchange(unanswered_purge_callback_, nullptr);
}

void PushNotificationManager::Initialize(const RlxAuthData& auth_data) {
  thread_checker_.AssertCalledOnConstructionThread(ORVIK_FROM_HERE);
  if (rlx_.CanReuseAuthData(auth_data)) {
    ORVIK_LOG_INFO("Reusing RLX auth_data");
    Connect(auth_data);
    return;
  }
  // The result is dropped when another operation has begun before it comes back.
  rlx_.Initialize(auth_data, BindWeak(CurrentOperation(),
                                      [this](Status status,
                                             const RlxAuthData& new_auth_data) {
                                        OnInitialize(status, new_auth_data);
                                      }));
}

void PushNotificationManager::Connect(const RlxAuthData& auth_data) {
  thread_checker_.AssertCalledOnConstructionThread(ORVIK_FROM_HERE);
  // Each adapter tells the application first, then decides on a retry,
  // unless the application began another operation meanwhile; copies of
  // the callbacks, since the application may replace them.
  const WeakPtr<PushNotificationManager> operation = CurrentOperation();
  // Captures a copy of auth_data, and copies the callback before calling it, so a retry decision
  // uses this stream's data even if the application replaces the callback during the call.
  auto on_connection = [this, auth_data, operation](Status status) {
    ConnectionCallback callback = on_connection_callback_;
    CallThen(
        [&] {
          if (callback) callback(status, auth_data);
        },
        [&] {
          if (operation) HandleConnectStatus(auth_data, status);
        });
  };
  // Acknowledged on a stream that a Start or Restart has let go since, a
  // notification is still the application's: the service will not send it
  // again. One whose acknowledgement failed it sends again, on the stream
  // of the current operation.
  auto on_notification = [this, auth_data, operation](Status status,
                                                      const std::string& topic,
                                                      int64_t version) {
    // Example: after a Restart the old stream's successful notification still reaches the
    // application, while a failed one is dropped, since the service sends it again.
    if (!operation && status != quilby::ds::SUCCESS) return;
    NotificationCallback callback = notification_callback_;
    CallThen(
        [&] {
          if (callback) callback(topic, version);
        },
        [&] {
          if (operation) HandleConnectStatus(auth_data, status);
        });
  };
  // Connection results are bound to the operation, while notifications are bound to the delivery
  // factory, which only PurgeAuthData and the destructor invalidate.
  rlx_.Connect(auth_data, BindWeak(operation, on_connection),
               BindWeak(delivery_weak_factory_.GetWeakPtr(), on_notification));
}

void PushNotificationManager::ScheduleFreshInitialize() {
  // Through a timer, so that a service that keeps refusing the new
  // credentials is not asked again at once, in a loop, nor at a fixed rate.
  fresh_initialize_backoff_timer_.IncreaseDelay();
  fresh_initialize_backoff_timer_.Schedule(
      ORVIK_FROM_HERE,
      BindWeak(CurrentOperation(), [this] { Initialize(RlxAuthData()); }));
}

void PushNotificationManager::OnInitialize(Status status,
                                           const RlxAuthData& auth_data) {
  thread_checker_.AssertCalledOnConstructionThread(ORVIK_FROM_HERE);
  // Initialization counts its failures against max_retries_ with retry_count_, shared with
  // connection results.
  HandleStatus(
      &backoff_timer_, &network_change_notifier_, status, max_retries_,
      &retry_count_,
      /*on_failure=*/
      [this, status, &auth_data] {
        // Refused credentials that were supplied are retried as empty ones through the
        // fresh-initialize timer; a refusal of empty credentials, or any other failure, reaches
        // the application.
        if (status == quilby::ds::AUTH_ERROR && auth_data != RlxAuthData()) {
          ScheduleFreshInitialize();
        } else {
          CallFailureCallback(status);
        }
      },
      /*on_retry=*/
      BindWeak(CurrentOperation(),
               [this, auth_data] {
                 // A retry only follows data that could not be reused, since reusable data skips
                 // straight to Connect.
                 ORVIK_ASSERT(metrics_delegate_, 0xdc752a77,
                              !rlx_.CanReuseAuthData(auth_data));
                 Initialize(auth_data);
               }),
      /*on_success=*/
      [this, &auth_data] {
        ORVIK_LOG_INFO("Successfully initialized PushNotificationManager.");
        Connect(auth_data);
      });
}

void PushNotificationManager::HandleConnectStatus(const RlxAuthData& auth_data,
                                                  Status status) {
  thread_checker_.AssertCalledOnConstructionThread(ORVIK_FROM_HERE);
  HandleStatus(
      &backoff_timer_, &network_change_notifier_, status, max_retries_,
      &retry_count_,
      /*on_failure=*/
      [this, status] {
        // On connect, every refusal tries fresh credentials, whatever data the stream used.
        if (status == quilby::ds::AUTH_ERROR) {
          ScheduleFreshInitialize();
        } else {
          CallFailureCallback(status);
        }
      },
      /*on_retry=*/
      BindWeak(CurrentOperation(), [this, auth_data] { Connect(auth_data); }),
      // The credentials work: a later refusal starts from the first delay.
      /*on_success=*/[this] { fresh_initialize_backoff_timer_.Reset(); });
}

void PushNotificationManager::CallFailureCallback(Status status) {
  // Copied first so that the application may replace failure_callback_ from inside the call.
  StatusCallback callback = failure_callback_;
  if (callback) callback(status);
}

void PushNotificationManager::SubscribeToMyQuilby(
    const std::string& access_token, const std::string& subscriber_token,
    const StatusCallback& callback) {
  thread_checker_.AssertCalledOnConstructionThread(ORVIK_FROM_HERE);
  ORVIK_ASSERT(metrics_delegate_, 0xe6f941d2, !access_token.empty());
  ORVIK_ASSERT(metrics_delegate_, 0x3e63406c, !subscriber_token.empty());
  rlx_.Subscribe(
      access_token, subscriber_token, kMyQuilbyTopic,
      [this, access_token, subscriber_token, callback](Status status) {
        // A failure re-issues the whole subscription with the same tokens; subscription results
        // are not counted, so retries go on until success, AUTH_ERROR or CANCELLED.
        HandleSubscriptionStatus(
            status, callback, [this, access_token, subscriber_token, callback] {
              SubscribeToMyQuilby(access_token, subscriber_token, callback);
            });
      });
}

void PushNotificationManager::SubscribeToTeamQuilby(
    const std::string& access_token, const std::string& subscriber_token,
    const std::string& team_quilby_id, const StatusCallback& callback) {
  thread_checker_.AssertCalledOnConstructionThread(ORVIK_FROM_HERE);
  ORVIK_ASSERT(metrics_delegate_, 0xa4b4b456, !access_token.empty());
  ORVIK_ASSERT(metrics_delegate_, 0x4bf34e23, !subscriber_token.empty());
  ORVIK_ASSERT(metrics_delegate_, 0x5b29cd9c, !team_quilby_id.empty());
  rlx_.Subscribe(
      access_token, subscriber_token, kTeamQuilbyTopicPrefix + team_quilby_id,
      [this, access_token, subscriber_token, team_quilby_id,
       callback](Status status) {
        HandleSubscriptionStatus(
            status, callback,
            [this, access_token, subscriber_token, team_quilby_id, callback] {
              SubscribeToTeamQuilby(access_token, subscriber_token,
                                    team_quilby_id, callback);
            });
      });
}

void PushNotificationManager::UnsubscribeFromTeamQuilby(
    const std::string& access_token, const std::string& subscriber_token,
    const std::string& team_quilby_id, const StatusCallback& callback) {
  thread_checker_.AssertCalledOnConstructionThread(ORVIK_FROM_HERE);
  ORVIK_ASSERT(metrics_delegate_, 0x64a92120, !access_token.empty());
  ORVIK_ASSERT(metrics_delegate_, 0xfb176458, !subscriber_token.empty());
  ORVIK_ASSERT(metrics_delegate_, 0x336e5c04, !team_quilby_id.empty());
  rlx_.Unsubscribe(
      access_token, subscriber_token, kTeamQuilbyTopicPrefix + team_quilby_id,
      [this, access_token, subscriber_token, team_quilby_id,
       callback](Status status) {
        HandleSubscriptionStatus(
            status, callback,
            [this, access_token, subscriber_token, team_quilby_id, callback] {
              UnsubscribeFromTeamQuilby(access_token, subscriber_token,
                                        team_quilby_id, callback);
            });
      });
}

void PushNotificationManager::HandleSubscriptionStatus(
    Status status, const StatusCallback& callback, Action retry) {
  // Holds the callback by reference; it runs only inside HandleStatus, before this call returns.
  const Action report = [&callback, status] {
    if (callback) callback(status);
  };
  // The same report serves success and failure; the retry is bound to the manager rather than the
  // operation, so a Start or Restart does not cancel it. Subscriptions share backoff_timer_ with
  // the connection.
  HandleStatus(&backoff_timer_, &network_change_notifier_, status, report,
               BindWeak(weak_factory_.GetWeakPtr(), std::move(retry)), report);
}

void PushNotificationManager::PurgeAuthData(const RlxAuthData& auth_data,
                                            int64_t max_retries,
                                            StatusCallback callback) {
  thread_checker_.AssertCalledOnConstructionThread(ORVIK_FROM_HERE);
  // A purge is an operation too: it stops pending initialize and connect work and cancels an
  // earlier waiting purge.
  const StatusCallback superseded_purge = BeginOperation();
  // Notifications of the stream being purged stop reaching the application.
  delivery_weak_factory_.InvalidateWeakPtrs();
  // Kept in the field so that a later operation can answer it CANCELLED.
  unanswered_purge_callback_ = std::move(callback);
  CallThen([&] { Purge(auth_data, max_retries); },
           [&] { AnswerCancelled(superseded_purge); });
}

void PushNotificationManager::Purge(const RlxAuthData& auth_data,
                                    int64_t max_retries) {
  thread_checker_.AssertCalledOnConstructionThread(ORVIK_FROM_HERE);
  rlx_.PurgeAuthData(
      auth_data, BindWeak(CurrentOperation(), [this, auth_data,
                                               max_retries](Status status) {
        // Takes the callback out of the field, so each purge is answered once, and not at all once
        // a newer operation has taken it.
        const Action answer = [this, status] {
          StatusCallback callback =
              std::exchange(unanswered_purge_callback_, nullptr);
          if (callback) callback(status);
        };
        // purge_retry_count_ keeps purge failures apart from the connection's count, against the
        // limit passed to PurgeAuthData.
        HandleStatus(&backoff_timer_, &network_change_notifier_, status,
                     max_retries, &purge_retry_count_, answer,
                     BindWeak(CurrentOperation(),
                              [this, auth_data, max_retries] {
                                Purge(auth_data, max_retries);
                              }),
                     answer);
      }));
}

}  // namespace invalidations
}  // namespace orvik
