#ifndef ORVIK_INVALIDATIONS_RLX_H_
#define ORVIK_INVALIDATIONS_RLX_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "apps/quilby/dataservice/proto/status.pb.h"
#include "client/base/task_executor.h"
#include "client/base/thread_checker.h"
#include "client/base/weak_ptr.h"
#include "client/common/http_client.h"
#include "client/common/metrics_delegate.h"
#include "client/common/token_bucket.h"
#include "invalidations/network_delegate.h"
#include "invalidations/rlx_auth_data.h"
#include "invalidations/rlx_http_delegate.h"
#include "invalidations/rlx_implementation.h"
#include "json/value.h"

namespace orvik {
namespace invalidations {

// What the messaging facade and its transport are set up with; the manager
// fills it from its options, whose fields of the same names it documents.
struct RlxSettings {
  RlxImplementationType rlx_implementation_type = ZPM_STREAM;
  std::string rlx_web_api_key;
  std::string app_identifier;
  std::string rlx_authorized_entity;
  std::string zpm_stream_base_uri;
  std::string zpm_connection_base_uri;
  std::string device_checkin_base_uri;
  std::string device_registration_base_uri;
  int64_t rlx_token_ttl_secs = 0;
  int64_t zpm_stream_max_idle_secs = 0;
  int64_t zpm_connection_max_idle_secs = 0;
  std::string zorvel_base_uri;
};

// The messaging facade: obtains messaging credentials, holds the
// notification stream open, acknowledges each stream's notifications one at
// a time, purges the registration and subscribes topics, over one transport
// variant. It owns the connection state machine. It refuses no call: a call
// that does not fit the current state first brings the facade into one that
// does (a running stream is disconnected before a new initialisation, for
// instance).
//
// Single-threaded: constructed on the manager's thread, and every call and
// every callback of the variant, the token bucket and the HTTP client must
// arrive there; only a request's IsOnline may come from anywhere (see
// internal::OnlineQuery). Operations start work and report its end through
// their callbacks, which may run before the operation returns. Callbacks
// still outstanding when the facade is destroyed do nothing; destroying it
// cancels the open stream.
class RLX {
 public:
  enum class State : int32_t {
    // No credentials, or they were purged or their initialisation failed.
    kUninitialized = 0,
    // The variant's Initialize is outstanding.
    kInitializing = 1,
    // Credentials obtained; no stream open.
    kInitialized = 2,
    // The variant's Connect was called; the stream is not yet confirmed.
    kConnecting = 3,
    // The stream was drained; a new Connect follows at once.
    kDraining = 4,
    // The stream is open and confirmed.
    kConnected = 5,
    // The stream was asked to stop; the stored operation runs once it ends.
    kDisconnecting = 6,
    // The variant's PurgeAuthData is outstanding.
    kPurgingAuthData = 7,
  };

  enum class SubscriptionType : int32_t {
    UNSUBSCRIBE = 0,
    SUBSCRIBE = 1,
  };

  using StatusCallback = std::function<void(quilby::ds::Status)>;
  using InitializeCallback =
      std::function<void(quilby::ds::Status, const RlxAuthData&)>;
  using NotificationCallback = std::function<void(
      quilby::ds::Status, const std::string& topic, int64_t version)>;

  // Makes the variant that `settings.rlx_implementation_type` names (an
  // unknown type 0 means the stream variant); a type that names none is
  // reported, and every later operation then fails without a request.
  // `task_executor` only paces topic requests; the lent pointers must
  // outlive the facade.
  RLX(const RlxSettings& settings, NetworkDelegate* network_delegate,
      MetricsDelegate* metrics_delegate, TaskExecutor* task_executor,
      HttpClient* http_client);
  // As above, over a variant made by the caller (tests script one).
  RLX(RlxImplementationType rlx_implementation_type,
      std::unique_ptr<internal::RlxImplementation> rlx_implementation,
      const std::string& rlx_authorized_entity,
      const std::string& zorvel_base_uri, NetworkDelegate* network_delegate,
      MetricsDelegate* metrics_delegate, TaskExecutor* task_executor,
      HttpClient* http_client);
  RLX(const RLX&) = delete;
  RLX& operator=(const RLX&) = delete;
  ~RLX();

  // Whether `auth_data` opens the stream without a new initialisation.
  bool CanReuseAuthData(const RlxAuthData& auth_data);

  // Obtains new credentials, starting from what `auth_data` still offers,
  // and calls `callback` once with the outcome and the auth data to use from
  // then on. Topic requests waiting for a token are cancelled first.
  // Called while a stream is open, it first waits for the stream to end.
  // If another Initialize, Connect or PurgeAuthData comes before the
  // outcome, this one is dropped and `callback` is never called.
  void Initialize(const RlxAuthData& auth_data,
                  const InitializeCallback& callback);

  // Opens the notification stream. `connection_callback` receives SUCCESS
  // once the stream is confirmed (not again after a drain) and the status of
  // every failed end. `notification_callback` receives each notification's
  // topic and version once its acknowledgement has completed, with the
  // acknowledgement's status. Called while a stream is open, it waits for
  // that stream to end; like Initialize, it is dropped unanswered if
  // another operation comes meanwhile. A stream ends for good at the next
  // operation: nothing it reports reaches the callbacks afterwards.
  void Connect(const RlxAuthData& auth_data,
               const StatusCallback& connection_callback,
               const NotificationCallback& notification_callback);

  // Removes the registration at the messaging service and calls `callback`
  // once with the outcome; the facade is uninitialised afterwards, whatever
  // the outcome. Superseded while waiting for an open stream to end, it
  // is answered with CANCELLED; superseded once sent, with its outcome,
  // and the facade's state is then the superseding operation's.
  void PurgeAuthData(const RlxAuthData& auth_data,
                     const StatusCallback& callback);

  // Subscribes or unsubscribes `topic` at the per-user topic service, one
  // request at a time and paced by the token bucket; waiting requests are
  // served newest first. `callback` is called once, with the outcome or
  // with CANCELLED when the request is cancelled before it is sent.
  void Subscribe(const std::string& access_token,
                 const std::string& subscriber_token, const std::string& topic,
                 const StatusCallback& callback);
  void Unsubscribe(const std::string& access_token,
                   const std::string& subscriber_token,
                   const std::string& topic, const StatusCallback& callback);

  State state() const { return state_; }

 private:
  bool IsStreamState() const;

  // An operation that waits for the stream to end: `run` once it has, or,
  // when another operation takes its place first, `cancel` if it has one.
  // Only a purge does: its caller waits for an answer, whereas a superseded
  // initialisation or connection is simply replaced by what came after it.
  struct PendingOperation {
    std::function<void()> run;
    std::function<void()> cancel;

    // Whether an operation is stored.
    explicit operator bool() const { return static_cast<bool>(run); }
  };

  // Makes the transport's reports for every earlier initialisation,
  // stream or purge unreachable, before the next one is asked of the
  // transport. No stream is open then: its callers end one first.
  void BeginOperation();
  void Disconnect(PendingOperation completion);
  // Cancels the outstanding topic requests; then, while a stream is open,
  // disconnects with `after_stream` waiting for its end, and otherwise runs
  // `go_on` at once (unless the facade is gone). A cancelled request's
  // callback that throws holds up neither: the exception reaches the caller
  // afterwards.
  void ClearTheWayFor(PendingOperation after_stream,
                      const std::function<void()>& go_on);
  // The variant's part of Initialize and PurgeAuthData, once no stream is
  // open.
  void StartInitialize(const RlxAuthData& auth_data,
                       const InitializeCallback& callback);
  void StartPurge(const RlxAuthData& auth_data, const StatusCallback& callback);
  // The stream being disconnected has ended: the stored operation runs.
  void FinishDisconnect();
  void OnConnectionResult(const RlxAuthData& auth_data, bool after_drain,
                          const StatusCallback& connection_callback,
                          quilby::ds::Status status);
  void OnConnectError(const StatusCallback& connection_callback,
                      quilby::ds::Status status);
  // The part of OnConnectError after the stream's end is recorded.
  void OnStreamEnded(const StatusCallback& connection_callback,
                     quilby::ds::Status status);
  void OnConnectDrain(const RlxAuthData& auth_data,
                      const StatusCallback& connection_callback,
                      const NotificationCallback& notification_callback);
  void CancelOutstandingSubscriptions();

  void OnNotification(const RlxAuthData& auth_data,
                      const std::string& message_id, std::string topic,
                      const Json::Value& data,
                      const NotificationCallback& notification_callback);
  // The acknowledgements of one stream: one outstanding, the others
  // waiting behind it, served newest first.
  struct AckPipeline {
    bool ack_in_flight = false;
    std::deque<std::function<void(const std::shared_ptr<AckPipeline>&)>>
        pending_acks;
  };
  void AckChange(const std::shared_ptr<AckPipeline>& acks,
                 const RlxAuthData& auth_data, const std::string& message_id,
                 const std::string& topic, int64_t version,
                 const NotificationCallback& notification_callback);
  void OnAckComplete(const std::shared_ptr<AckPipeline>& acks,
                     quilby::ds::Status status, const std::string& topic,
                     int64_t version,
                     const NotificationCallback& notification_callback);

  void QueueSubscription(SubscriptionType type, const std::string& access_token,
                         const std::string& subscriber_token,
                         const std::string& topic,
                         const StatusCallback& callback);
  void RequestSubscriptionToken();
  void OnSubscriptionToken();
  void SubscribeInternal(bool got_token, SubscriptionType type,
                         const std::string& access_token,
                         const std::string& subscriber_token,
                         const std::string& topic,
                         const StatusCallback& callback);
  void OnSubscribeComplete(quilby::ds::Status status,
                           const StatusCallback& callback);

  const ThreadChecker thread_checker_;
  const RlxImplementationType rlx_implementation_type_;
  const std::string authorized_entity_;
  const std::string zorvel_base_uri_;
  State state_ = State::kUninitialized;
  std::shared_ptr<HttpDelegate::CancelFlag> should_disconnect_;
  PendingOperation disconnect_callback_;
  // The current stream's acknowledgements. Each acknowledgement's
  // completion holds those of its own stream, so that one completing after
  // its stream was let go, failed or not, leaves the current stream's
  // alone.
  std::shared_ptr<AckPipeline> acks_ = std::make_shared<AckPipeline>();
  bool subscription_in_flight_ = false;
  std::deque<std::function<void(bool)>> pending_subscriptions_;
  std::unique_ptr<TokenBucket> token_bucket_;
  std::unique_ptr<internal::RlxImplementation> rlx_implementation_;
  NetworkDelegate* const network_delegate_;
  MetricsDelegate* const metrics_delegate_;
  HttpClient* const http_client_;
  // What the topic requests reach of the two delegates.
  internal::LentDelegates lent_delegates_;
  // What the transport reports for the operation it carries out now (an
  // initialisation, a stream, a purge) reaches the facade through this, so
  // that a late reply to a superseded one, or the end of a stream let go,
  // cannot be taken for the current one's.
  WeakPtrFactory<RLX> operation_weak_factory_{this};
  // Every other callback the facade hands out reaches it only through this.
  WeakPtrFactory<RLX> weak_factory_{this};
};

namespace internal {

using RlxImplementationFactory =
    std::function<std::unique_ptr<RlxImplementation>(RlxImplementationType)>;

// Makes the transport of every facade constructed from then on, in place of
// the built-in ones, until called again with an empty factory. For tests
// that script the transport behind a whole manager.
void SetRlxImplementationFactoryForTesting(RlxImplementationFactory factory);

}  // namespace internal
}  // namespace invalidations
}  // namespace orvik

#endif  // ORVIK_INVALIDATIONS_RLX_H_
