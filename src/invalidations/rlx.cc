/*
 * Wraps one invalidation transport (a ZPM stream or ZPM connection) behind a facade with a small
 * state machine for initialising, connecting, draining, disconnecting and purging auth data. It
 * also acknowledges each incoming notification before passing it on, and paces topic subscribe and
 * unsubscribe HTTP requests to the Zorvel service. Every transport and HTTP callback is bound to a
 * weak pointer. Callbacks tied to the operation factory are dropped once a newer operation begins;
 * those tied to the facade factory are dropped only when the facade dies. An operation that needs
 * the stream gone is stored as a PendingOperation and runs from FinishDisconnect. Acknowledgements
 * are sent one at a time through a shared AckPipeline, and topic requests one at a time through a
 * token bucket.
 */
#include "invalidations/rlx.h"

#include <cctype>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "apps/quilby/orvik/client/proto/options.pb.h"
#include "client/base/call_then.h"
#include "client/base/location.h"
#include "client/base/logging.h"
#include "client/common/execute_or_fail.h"
#include "invalidations/json_text.h"
#include "invalidations/rlx_http_delegate.h"
#include "invalidations/secret_redaction.h"
#include "invalidations/status_names.h"
#include "invalidations/url.h"
#include "invalidations/zpm_connection.h"
#include "invalidations/zpm_stream.h"
#include "json/value.h"

namespace orvik {
namespace invalidations {
namespace {

using quilby::ds::Status;

// A topic request for this exact topic name leaves out the is_public flag from both the query and
// the body.
constexpr char kQuilbyTopic[] = "Quilby";
// A notification whose "title" text equals this is delivered under kComplianceTopic instead of its
// own topic.
constexpr char kComplianceTitle[] = "SYNC_WITH_EMM";
constexpr char kComplianceTopic[] = "/topics/private/compliance";

const char* StatusName(Status status) {
  return internal::StatusName(status).c_str();
}

// What a log line may show of a registration token: whether there is one.
const char* RedactedToken(const std::string& token) {
  return token.empty() ? "<empty>" : "<Redacted>";
}

// Escapes `text` for a single-quoted string of the topic request's body.
std::string QuoteEscape(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    if (c == '\'' || c == '\\') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

// The change-log version a notification's "version" member gives: the
// number after it, or 0 (with `*usable` false) when there is no whole
// decimal number below the 64-bit maximum. Text, integers and other scalars
// are read through their text; arrays and objects have none.
int64_t VersionAfter(const Json::Value& data, bool* usable) {
  *usable = false;
  std::string text;
  // No "version" member, or one without text such as an array or object, leaves the result at 0
  // and unusable.
  if (!internal::GetJsonMemberText(data, "version", &text)) return 0;

  size_t i = 0;
  // Only leading whitespace (space, tab through carriage return) is skipped; any trailing
  // character makes the whole text unusable.
  while (i < text.size() &&
         (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // A sign with no digit after it, or text with no digits, is unusable.
  if (i == text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) {
    return 0;
  }
  // Accumulated as a negative number, whose range is the larger; values
  // beyond the range stay at its end.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]));
       ++i) {
    const int digit = text[i] - '0';
    // The test catches the step that would go below the minimum and pins the value there, so later
    // digits cannot wrap it. Example: "41" gives -4, then -41.
    value = value < (kMin + digit) / 10 ? kMin : value * 10 - digit;
  }
  // Text with anything after the digits, such as "12a" or "12 ", is unusable.
  if (i != text.size()) return 0;
  if (!negative) {
    if (value == kMin) return 0;  // Beyond the maximum.
    // For "41" the value -41 becomes 41, so the result is 42.
    value = -value;
  }
  // "9223372036854775807" reaches the maximum, and adding one would overflow, so it is unusable
  // instead.
  if (value == std::numeric_limits<int64_t>::max()) return 0;
  *usable = true;
  return value + 1;
}

// The reply of one topic request: the caller's outcome once the reply is
// complete.
class ZorvelSubscriptionDelegate : public internal::PostHttpDelegate {
 public:
  ZorvelSubscriptionDelegate(WeakPtr<internal::LentDelegates> lent,
                             std::string body,
                             RlxImplementationType rlx_implementation_type,
                             std::function<void(Status)> callback)
      : PostHttpDelegate(std::move(lent), std::move(body)),
        rlx_implementation_type_(rlx_implementation_type),
        callback_(std::move(callback)) {}

  ~ZorvelSubscriptionDelegate() override = default;

 private:
  void OnResponseComplete(Status status, int http_code,
                          std::string body) override {
    // The request never got a complete reply, so there is no HTTP code to convert.
    if (status != quilby::ds::SUCCESS) {
      callback_(status);
      return;
    }
    internal::GetAndRecordStatusFromHestraHttpCode(
        "ZorvelSubscriptionDelegate", rlx_implementation_type_, http_code,
        network_delegate(), metrics_delegate(),
        [&](Status result) { OnReply(result, http_code, body); });
  }

  void OnReply(Status result, int http_code, const std::string& body) {
    if (result != quilby::ds::SUCCESS) {
      ORVIK_LOG_ERROR("Zorvel subscription failed with error code %d %s",
                      http_code, internal::ReplyForLog(body).c_str());
      callback_(result);
      return;
    }
    Json::Value parsed;
    // A successful HTTP code with a body that is not JSON is reported as INVALID_ARGUMENT.
    if (!internal::ParseJsonText(body, &parsed)) {
      ORVIK_LOG_ERROR("Failed to parse Zorvel subscription json: %s",
                      internal::ReplyForLog(body).c_str());
      callback_(quilby::ds::INVALID_ARGUMENT);
      return;
    }
    callback_(quilby::ds::SUCCESS);
  }

  const RlxImplementationType rlx_implementation_type_;
  const std::function<void(Status)> callback_;
};

// A process-wide hook that is allocated once and never freed. While it holds a function, it builds
// the transport in place of CreateZpmStream and CreateZpmConnection.
internal::RlxImplementationFactory& FactoryForTesting() {
  static internal::RlxImplementationFactory* factory =
      new internal::RlxImplementationFactory();
  return *factory;
}

// The transport that `settings.rlx_implementation_type` names; none for a
// type that names no transport.
std::unique_ptr<internal::RlxImplementation> MakeRlxImplementation(
    const RlxSettings& settings, NetworkDelegate* network_delegate,
    MetricsDelegate* metrics_delegate, HttpClient* http_client) {
  bool stream = false;
  // UNKNOWN_RLX_IMPLEMENTATION_TYPE is treated as ZPM_STREAM. Any other unlisted type returns null
  // before the hook is consulted.
  switch (settings.rlx_implementation_type) {
    case ZPM_CONNECTION:
      ORVIK_LOG_INFO("Using ZPM Connection implementation.");
      break;
    case UNKNOWN_RLX_IMPLEMENTATION_TYPE:
      ORVIK_LOG_INFO("RLX implementation unknown, defaulting to ZPM Stream.");
      [[fallthrough]];
    case ZPM_STREAM:
      ORVIK_LOG_INFO("Using ZPM Stream implementation.");
      stream = true;
      break;
    default:
      return nullptr;
  }
  // The hook receives the chosen type and takes over both the stream and the connection cases.
  if (FactoryForTesting()) {
    return FactoryForTesting()(settings.rlx_implementation_type);
  }
  if (stream) {
    return internal::CreateZpmStream(
        settings.rlx_authorized_entity, settings.zpm_stream_base_uri,
        settings.rlx_token_ttl_secs, settings.zpm_stream_max_idle_secs,
        network_delegate, metrics_delegate, http_client);
  }
  return internal::CreateZpmConnection(
      settings.rlx_web_api_key, settings.app_identifier,
      settings.rlx_authorized_entity, settings.zpm_connection_base_uri,
      settings.device_checkin_base_uri, settings.device_registration_base_uri,
      settings.rlx_token_ttl_secs, settings.zpm_connection_max_idle_secs,
      network_delegate, metrics_delegate, http_client);
}

}  // namespace

// Builds the transport from the settings and forwards to the main constructor. A type that names
// no transport arrives there as null and trips its assertion.
RLX::RLX(const RlxSettings& settings, NetworkDelegate* network_delegate,
         MetricsDelegate* metrics_delegate, TaskExecutor* task_executor,
         HttpClient* http_client)
    : RLX(settings.rlx_implementation_type,
          MakeRlxImplementation(settings, network_delegate, metrics_delegate,
                                http_client),
          settings.rlx_authorized_entity, settings.zorvel_base_uri,
          network_delegate, metrics_delegate, task_executor, http_client) {}

RLX::RLX(RlxImplementationType rlx_implementation_type,
         std::unique_ptr<internal::RlxImplementation> rlx_implementation,
         const std::string& rlx_authorized_entity,
         const std::string& zorvel_base_uri, NetworkDelegate* network_delegate,
         MetricsDelegate* metrics_delegate, TaskExecutor* task_executor,
         HttpClient* http_client)
    : rlx_implementation_type_(rlx_implementation_type),
      authorized_entity_(rlx_authorized_entity),
      zorvel_base_uri_(zorvel_base_uri),
      rlx_implementation_(std::move(rlx_implementation)),
      network_delegate_(network_delegate),
      metrics_delegate_(metrics_delegate),
      http_client_(http_client),
      lent_delegates_(network_delegate, metrics_delegate) {
  // The facade asserts a transport exists. CanReuseAuthData and the start methods still check for
  // null so that a missing transport gives an error status.
  ORVIK_ASSERT(metrics_delegate_, 0x71e6c511, rlx_implementation_);
  options::TokenBucketOptions token_bucket_options;
  // Topic requests are paced by this bucket. These bounds, in queries a second, amount to about
  // one request every nine to eleven seconds.
  token_bucket_options.set_min_qps(0.09f);
  token_bucket_options.set_max_qps(0.11f);
  token_bucket_ = TokenBucket::Create(task_executor, token_bucket_options);
}

RLX::~RLX() {
  // Invalidating both factories first drops every pending BindWeak callback, so nothing the
  // transport or the HTTP client reports later can reach the destroyed facade.
  operation_weak_factory_.InvalidateWeakPtrs();
  weak_factory_.InvalidateWeakPtrs();
  // Nothing outstanding can reach the facade any more, so the stream would
  // only hold the connection open for nobody.
  if (should_disconnect_) should_disconnect_->store(true);
}

// States in which a transport stream exists or is being started or stopped. kDraining is excluded
// because the drained stream's stop signal is already reset and Connect starts the next one
// straight away.
bool RLX::IsStreamState() const {
  return state_ == State::kConnecting || state_ == State::kConnected ||
         state_ == State::kDisconnecting;
}

bool RLX::CanReuseAuthData(const RlxAuthData& auth_data) {
  thread_checker_.AssertCalledOnConstructionThread(ORVIK_FROM_HERE);
  return rlx_implementation_ != nullptr &&
         rlx_implementation_->CanReuseAuthData(auth_data);
}

// Drops every callback bound to the previous operation's weak pointers, such as an earlier
// initialisation's result or an earlier stream's reports, so only the newest operation changes the
// state.
void RLX::BeginOperation() { operation_weak_factory_.InvalidateWeakPtrs(); }

// Runs before Initialize and PurgeAuthData. Queued topic requests are cancelled first, which
// reports CANCELLED to their callers. If a stream is up, `after_stream` waits for the disconnect;
// otherwise `go_on` runs at once.
void RLX::ClearTheWayFor(PendingOperation after_stream,
                         const std::function<void()>& go_on) {
  const WeakPtr<RLX> self = weak_factory_.GetWeakPtr();
  // The operation goes on also when a cancelled request's callback throws:
  // the exception only reaches the caller afterwards.
  CallThen([this] { CancelOutstandingSubscriptions(); },
           [&] {
             // A callback of a cancelled request may have destroyed the
             // facade.
             if (!self) return;
             if (IsStreamState()) {
               Disconnect(std::move(after_stream));
               return;
             }
             go_on();
           });
}

void RLX::Initialize(const RlxAuthData& auth_data,
                     const InitializeCallback& callback) {
  thread_checker_.AssertCalledOnConstructionThread(ORVIK_FROM_HERE);
  // Initialize may not overlap another initialisation, a drain or a purge; the asserts check this.
  ORVIK_ASSERT(metrics_delegate_, 0x343e781a, state_ != State::kInitializing);
  ORVIK_ASSERT(metrics_delegate_, 0x0c26596b, state_ != State::kDraining);
  ORVIK_ASSERT(metrics_delegate_, 0x3c5f5267,
               state_ != State::kPurgingAuthData);

  // Superseded before the stream has ended, this initialisation is
  // dropped: whatever took its place reports instead, and a CANCELLED
  // here would read as a final failure to a caller that goes on.
  ClearTheWayFor(
      {[this, auth_data, callback] { Initialize(auth_data, callback); },
       /*cancel=*/nullptr},
      [&] { StartInitialize(auth_data, callback); });
}

void RLX::StartInitialize(const RlxAuthData& auth_data,
                          const InitializeCallback& callback) {
  // Setting the state before BeginOperation and the transport call means a result that arrives
  // inside that call already finds kInitializing.
  state_ = State::kInitializing;
  BeginOperation();
  // Bound to the operation weak pointer: an Initialize, Connect or PurgeAuthData that starts later
  // drops this result, and the state it would have set, without reporting.
  auto on_result = BindWeak(
      operation_weak_factory_.GetWeakPtr(),
      [this, callback](Status status, const RlxAuthData& new_auth_data) {
        if (status == quilby::ds::SUCCESS) {
          state_ = State::kInitialized;
          ORVIK_LOG_INFO("RLX successfully initiated.");
        } else {
          state_ = State::kUninitialized;
          ORVIK_LOG_ERROR("RLX initialize failure: %s", StatusName(status));
        }
        if (callback) callback(status, new_auth_data);
      });
  // Without a transport the caller hears INVALID_ARGUMENT with empty auth data before this
  // returns, and the state goes to kUninitialized.
  if (rlx_implementation_ == nullptr) {
    on_result(quilby::ds::INVALID_ARGUMENT, RlxAuthData());
    return;
  }
  rlx_implementation_->Initialize(auth_data, std::move(on_result));
}

void RLX::Connect(const RlxAuthData& auth_data,
                  const StatusCallback& connection_callback,
                  const NotificationCallback& notification_callback) {
  thread_checker_.AssertCalledOnConstructionThread(ORVIK_FROM_HERE);
  ORVIK_ASSERT(metrics_delegate_, 0xcf10d848, state_ != State::kInitializing);
  ORVIK_ASSERT(metrics_delegate_, 0x73b8adec,
               state_ != State::kPurgingAuthData);

  // A second Connect on a live stream stops it and then reconnects from FinishDisconnect. Unlike
  // Initialize, this path does not cancel the queued topic requests.
  if (IsStreamState()) {
    // Dropped, like a superseded initialisation, if another operation takes
    // its place before the stream has ended.
    Disconnect({[this, auth_data, connection_callback, notification_callback] {
                  Connect(auth_data, connection_callback,
                          notification_callback);
                },
                /*cancel=*/nullptr});
    return;
  }

  // A drain is the only way into kDraining, so this tells a reconnection from a fresh connect. It
  // must be read before the state is overwritten.
  const bool after_drain = state_ == State::kDraining;
  state_ = State::kConnecting;
  // The reconnection after a drain goes on with the drained stream's
  // acknowledgements; any other stream starts with none.
  if (!after_drain) acks_ = std::make_shared<AckPipeline>();
  BeginOperation();
  const WeakPtr<RLX> stream = operation_weak_factory_.GetWeakPtr();
  // Invalid auth data ends the new stream at once. The state is kConnecting, so OnStreamEnded
  // returns it to kInitialized and reports AUTH_ERROR.
  if (!CanReuseAuthData(auth_data)) {
    ORVIK_LOG_ERROR("RLX connect failure: auth data is not valid");
    OnConnectError(connection_callback, quilby::ds::AUTH_ERROR);
    return;
  }

  // The transport returns a shared flag that asks its stream to stop once set. The four callbacks
  // report, in order: connection result, notification, drain, and end of stream with an error.
  auto should_disconnect = rlx_implementation_->Connect(
      auth_data,
      BindWeak(
          stream,
          [this, auth_data, after_drain, connection_callback](Status status) {
            OnConnectionResult(auth_data, after_drain, connection_callback,
                               status);
          }),
      BindWeak(stream,
               [this, auth_data, notification_callback](
                   const std::string& message_id, const std::string& topic,
                   const Json::Value& data) {
                 OnNotification(auth_data, message_id, topic, data,
                                notification_callback);
               }),
      BindWeak(stream,
               [this, auth_data, connection_callback, notification_callback] {
                 OnConnectDrain(auth_data, connection_callback,
                                notification_callback);
               }),
      BindWeak(stream, [this, connection_callback](Status status) {
        OnConnectError(connection_callback, status);
      }));
  // The transport may report inside the call, and what that runs may end
  // this stream, supersede it or destroy the facade: a stream that is no
  // longer the current one is let go, and its request must not stay open.
  if (!stream || !IsStreamState()) {
    if (should_disconnect) should_disconnect->store(true);
    return;
  }
  // Kept so that Disconnect and the destructor can stop this stream later.
  should_disconnect_ = std::move(should_disconnect);
}

void RLX::OnConnectionResult(const RlxAuthData& auth_data, bool after_drain,
                             const StatusCallback& connection_callback,
                             Status status) {
  // A stream already asked to stop no longer becomes kConnected.
  if (state_ == State::kDisconnecting) return;
  if (status != quilby::ds::SUCCESS) {
    ORVIK_LOG_ERROR("RLX connect failure: %s", StatusName(status));
    // A failed result only logs and leaves the state at kConnecting. The caller hears about the
    // stream ending from OnConnectError.
    return;
  }
  state_ = State::kConnected;
  ORVIK_LOG_INFO("RLX successfully connected.");
  ORVIK_LOG_FINE("RLX token = %s", RedactedToken(auth_data.token.value()));
  // After a drain the caller already heard SUCCESS for the first stream, so a reconnection is
  // silent.
  if (!after_drain && connection_callback) {
    connection_callback(quilby::ds::SUCCESS);
  }
}

// Asks the current stream to stop and keeps `completion` until the stream ends. A completion
// stored by an earlier Disconnect is replaced, and its cancel runs last.
void RLX::Disconnect(PendingOperation completion) {
  thread_checker_.AssertCalledOnConstructionThread(ORVIK_FROM_HERE);
  ORVIK_ASSERT(metrics_delegate_, 0x3fc7fc2b,
               state_ == State::kConnecting || state_ == State::kConnected ||
                   state_ == State::kDisconnecting);
  ORVIK_LOG_INFO("Signaling RLX connection to disconnect");
  state_ = State::kDisconnecting;
  PendingOperation superseded =
      std::exchange(disconnect_callback_, std::move(completion));
  const WeakPtr<RLX> self = weak_factory_.GetWeakPtr();
  // Without a stop signal there is nothing to wait for. The stream is ended here, and because the
  // state is kDisconnecting that goes through FinishDisconnect, so `completion` runs before this
  // returns.
  if (!should_disconnect_) {
    ORVIK_LOG_ERROR("RLX::should_disconnect_ is null on state %d",
                    static_cast<int>(state_));
    ORVIK_ASSERT(metrics_delegate_, 0x557a2673, false);
    OnConnectError(nullptr, quilby::ds::UNKNOWN_STATUS);
  } else {
    should_disconnect_->store(true);
  }
  // The facade may be gone after `completion` ran. The weak pointer keeps the replaced operation's
  // cancel from touching it.
  if (self && superseded.cancel) superseded.cancel();
}

void RLX::OnConnectError(const StatusCallback& connection_callback,
                         Status status) {
  thread_checker_.AssertCalledOnConstructionThread(ORVIK_FROM_HERE);
  ORVIK_ASSERT(metrics_delegate_, 0xc4a89b2b,
               state_ == State::kConnecting || state_ == State::kConnected ||
                   state_ == State::kDisconnecting);
  // Acknowledgements still queued for the ended stream are dropped. A reconnection after a drain
  // reuses this same pipeline.
  acks_->pending_acks.clear();
  // The network delegate is the application's and may throw: the stream has
  // ended all the same, and the exception goes on afterwards.
  CallThen(
      [&] {
        if (status == quilby::ds::TIMEOUT_EXCEEDED) {
          network_delegate_->RecordHestraConnectionTimeout(
              rlx_implementation_type_);
        }
      },
      [&] { OnStreamEnded(connection_callback, status); });
}

// An end during kDisconnecting is the awaited stop. Any other end is an unexpected error, which is
// reported to the connection callback and leaves the facade kInitialized so Connect can be called
// again.
void RLX::OnStreamEnded(const StatusCallback& connection_callback,
                        Status status) {
  if (state_ == State::kDisconnecting) {
    FinishDisconnect();
    return;
  }

  ORVIK_ASSERT(metrics_delegate_, 0x4ad5cb6c, !disconnect_callback_);
  ORVIK_LOG_ERROR("RLX connection error: %s", StatusName(status));
  state_ = State::kInitialized;
  should_disconnect_.reset();
  PendingOperation superseded = std::exchange(disconnect_callback_, {});
  const WeakPtr<RLX> self = weak_factory_.GetWeakPtr();
  // The callback may destroy the facade, hence the weak check before the leftover cancel.
  if (connection_callback) connection_callback(status);
  if (self && superseded.cancel) superseded.cancel();
}

// The state and the stop signal are reset, and the completion is taken out, before it runs. A
// deferred Initialize, Connect or PurgeAuthData then finds no stream and goes straight on; it does
// not disconnect again, and it can store a completion of its own.
void RLX::FinishDisconnect() {
  ORVIK_LOG_INFO("RLX connection successfully disconnected, running callback");
  state_ = State::kInitialized;
  should_disconnect_.reset();
  PendingOperation completion = std::exchange(disconnect_callback_, {});
  if (completion.run) completion.run();
}

void RLX::OnConnectDrain(const RlxAuthData& auth_data,
                         const StatusCallback& connection_callback,
                         const NotificationCallback& notification_callback) {
  thread_checker_.AssertCalledOnConstructionThread(ORVIK_FROM_HERE);
  // A stream asked to stop may still end normally (the service drained it
  // first, or the HTTP client reports a cancelled request as a success):
  // that ends the disconnect, whose operation must run, not a reconnect
  // with the auth data it replaces.
  if (state_ == State::kDisconnecting) {
    acks_->pending_acks.clear();
    FinishDisconnect();
    return;
  }
  ORVIK_ASSERT(metrics_delegate_, 0x382580f4, state_ == State::kConnected);
  ORVIK_LOG_INFO("RLX connection drained, re-connecting");
  // kDraining makes Connect keep the drained stream's acknowledgement pipeline and skip a second
  // success report. The old stop signal is reset so the new stream's signal takes its place.
  state_ = State::kDraining;
  should_disconnect_.reset();
  Connect(auth_data, connection_callback, notification_callback);
}

void RLX::PurgeAuthData(const RlxAuthData& auth_data,
                        const StatusCallback& callback) {
  thread_checker_.AssertCalledOnConstructionThread(ORVIK_FROM_HERE);
  ORVIK_ASSERT(metrics_delegate_, 0xe7919c65, state_ != State::kInitializing);
  ORVIK_ASSERT(metrics_delegate_, 0xf50157c5, state_ != State::kDraining);
  ORVIK_ASSERT(metrics_delegate_, 0x81ef8a8d,
               state_ != State::kPurgingAuthData);

  // Unlike an initialisation, a purge caller expects an answer. If another operation replaces it
  // while it waits for the disconnect, the caller hears CANCELLED.
  ClearTheWayFor(
      {[this, auth_data, callback] { PurgeAuthData(auth_data, callback); },
       [callback] {
         if (callback) callback(quilby::ds::CANCELLED);
       }},
      [&] { StartPurge(auth_data, callback); });
}

void RLX::StartPurge(const RlxAuthData& auth_data,
                     const StatusCallback& callback) {
  state_ = State::kPurgingAuthData;
  BeginOperation();
  // Its caller waits for the answer even once another operation has taken
  // over the facade's state.
  auto on_result =
      BindWeak(weak_factory_.GetWeakPtr(),
               [this, purge = operation_weak_factory_.GetWeakPtr(),
                callback](Status status) {
                 // The purge weak pointer is still valid only if no later operation has begun.
                 // Only then may this result set the facade's state.
                 if (purge) state_ = State::kUninitialized;
                 if (status == quilby::ds::SUCCESS) {
                   ORVIK_LOG_INFO("RLX auth data successfully purged.");
                 } else {
                   ORVIK_LOG_ERROR("RLX auth data purging failure: %s",
                                   StatusName(status));
                 }
                 if (callback) callback(status);
               });
  // Without a transport the purge fails at once with INVALID_ARGUMENT, and the state goes to
  // kUninitialized.
  if (rlx_implementation_ == nullptr) {
    on_result(quilby::ds::INVALID_ARGUMENT);
    return;
  }
  rlx_implementation_->PurgeAuthData(auth_data, std::move(on_result));
}

void RLX::CancelOutstandingSubscriptions() {
  thread_checker_.AssertCalledOnConstructionThread(ORVIK_FROM_HERE);
  const WeakPtr<RLX> self = weak_factory_.GetWeakPtr();
  // Every one is cancelled, also after an earlier one's callback threw.
  CallWhile([&] {
    if (!self || pending_subscriptions_.empty()) return false;
    std::function<void(bool)> request =
        std::move(pending_subscriptions_.back());
    pending_subscriptions_.pop_back();
    request(false);
    return true;
  });
}

void RLX::OnNotification(const RlxAuthData& auth_data,
                         const std::string& message_id, std::string topic,
                         const Json::Value& data,
                         const NotificationCallback& notification_callback) {
  thread_checker_.AssertCalledOnConstructionThread(ORVIK_FROM_HERE);
  ORVIK_ASSERT(metrics_delegate_, 0x9ebeae0f, !message_id.empty());
  ORVIK_ASSERT(metrics_delegate_, 0x170c4563, !topic.empty());
  ORVIK_ASSERT(metrics_delegate_, 0x46b8aaf1, !data.empty());

  std::string title;
  if (internal::GetJsonMemberText(data, "title", &title) &&
      title == kComplianceTitle) {
    topic = kComplianceTopic;
  }

  bool usable = false;
  // A notification without a usable version still goes on, with version 0.
  const int64_t version = VersionAfter(data, &usable);
  if (!usable) {
    ORVIK_LOG_ERROR("Notification didn't contain change log, using 0");
  }

  // Only one acknowledgement is sent at a time. A later notification waits in the pipeline of the
  // stream it arrived on, and the lambda receives that pipeline when it runs.
  if (!acks_->ack_in_flight) {
    AckChange(acks_, auth_data, message_id, topic, version,
              notification_callback);
    return;
  }
  acks_->pending_acks.push_back(
      [this, auth_data, message_id, topic, version,
       notification_callback](const std::shared_ptr<AckPipeline>& acks) {
        AckChange(acks, auth_data, message_id, topic, version,
                  notification_callback);
      });
}

void RLX::AckChange(const std::shared_ptr<AckPipeline>& acks,
                    const RlxAuthData& auth_data, const std::string& message_id,
                    const std::string& topic, int64_t version,
                    const NotificationCallback& notification_callback) {
  thread_checker_.AssertCalledOnConstructionThread(ORVIK_FROM_HERE);
  // The flag is set before either outcome, so OnAckComplete, which clears it, runs on both paths.
  acks->ack_in_flight = true;
  if (!CanReuseAuthData(auth_data)) {
    ORVIK_LOG_ERROR("RLX ack failure: auth data is not valid");
    OnAckComplete(acks, quilby::ds::AUTH_ERROR, topic, version,
                  notification_callback);
    return;
  }
  // The result is bound to the facade, not to the stream operation, so an acknowledgement still
  // completes after its stream is superseded. The pipeline it belongs to is kept alive by the
  // capture.
  rlx_implementation_->Ack(
      auth_data, message_id,
      BindWeak(weak_factory_.GetWeakPtr(),
               [this, acks, topic, version,
                notification_callback](Status status) {
                 OnAckComplete(acks, status, topic, version,
                               notification_callback);
               }));
}

void RLX::OnAckComplete(const std::shared_ptr<AckPipeline>& acks,
                        Status status, const std::string& topic,
                        int64_t version,
                        const NotificationCallback& notification_callback) {
  thread_checker_.AssertCalledOnConstructionThread(ORVIK_FROM_HERE);
  const WeakPtr<RLX> self = weak_factory_.GetWeakPtr();
  // Also when the callback throws: the exception reaches the caller, but
  // the notifications waiting behind this one are acknowledged all the
  // same, rather than only when some later one's acknowledgement completes.
  auto go_on = [this, self, acks, status] {
    if (!self) return;
    acks->ack_in_flight = false;
    // A failed acknowledgement drops the notifications queued behind it.
    if (status != quilby::ds::SUCCESS) acks->pending_acks.clear();
    if (acks->pending_acks.empty()) return;
    // The pipeline is taken from the back, so the notification queued most recently is
    // acknowledged next.
    auto next_ack = std::move(acks->pending_acks.back());
    acks->pending_acks.pop_back();
    next_ack(acks);
  };
  CallThen(
      [&] {
        // The notification reaches the caller only after its acknowledgement, and it carries that
        // acknowledgement's status.
        if (notification_callback)
          notification_callback(status, topic, version);
      },
      go_on);
}

void RLX::Subscribe(const std::string& access_token,
                    const std::string& subscriber_token,
                    const std::string& topic, const StatusCallback& callback) {
  thread_checker_.AssertCalledOnConstructionThread(ORVIK_FROM_HERE);
  QueueSubscription(SubscriptionType::SUBSCRIBE, access_token, subscriber_token,
                    topic, callback);
}

void RLX::Unsubscribe(const std::string& access_token,
                      const std::string& subscriber_token,
                      const std::string& topic,
                      const StatusCallback& callback) {
  thread_checker_.AssertCalledOnConstructionThread(ORVIK_FROM_HERE);
  QueueSubscription(SubscriptionType::UNSUBSCRIBE, access_token,
                    subscriber_token, topic, callback);
}

// subscription_in_flight_ stays true from the first queued request until a token arrives with
// nothing waiting, or a request fails. While it is true, new requests only join the queue, so at
// most one token request is outstanding at a time.
void RLX::QueueSubscription(SubscriptionType type,
                            const std::string& access_token,
                            const std::string& subscriber_token,
                            const std::string& topic,
                            const StatusCallback& callback) {
  const bool was_in_flight = subscription_in_flight_;
  subscription_in_flight_ = true;
  // The queue is served from the back, so the newest waiting request is sent first.
  pending_subscriptions_.push_back([this, type, access_token, subscriber_token,
                                    topic, callback](bool got_token) {
    SubscribeInternal(got_token, type, access_token, subscriber_token, topic,
                      callback);
  });
  if (!was_in_flight) RequestSubscriptionToken();
}

void RLX::RequestSubscriptionToken() {
  const WeakPtr<RLX> self = weak_factory_.GetWeakPtr();
  // Records whether the token callback already ran, possibly inside GetToken, before an exception
  // left it.
  auto granted = std::make_shared<bool>(false);
  try {
    token_bucket_->GetToken(BindWeak(self, [this, granted] {
      *granted = true;
      OnSubscriptionToken();
    }));
  } catch (...) {
    // The application's executor refused to hold the wait for the token,
    // which will then never come: the next topic request asks again,
    // rather than every later one waiting behind this one for good.
    if (self && !*granted) subscription_in_flight_ = false;
    throw;
  }
}

void RLX::OnSubscriptionToken() {
  thread_checker_.AssertCalledOnConstructionThread(ORVIK_FROM_HERE);
  // If the queue is empty, as after a success with nothing waiting, the token only clears the
  // flag.
  subscription_in_flight_ = false;
  if (pending_subscriptions_.empty()) return;
  std::function<void(bool)> request = std::move(pending_subscriptions_.back());
  pending_subscriptions_.pop_back();
  subscription_in_flight_ = true;
  request(true);
}

void RLX::SubscribeInternal(bool got_token, SubscriptionType type,
                            const std::string& access_token,
                            const std::string& subscriber_token,
                            const std::string& topic,
                            const StatusCallback& callback) {
  thread_checker_.AssertCalledOnConstructionThread(ORVIK_FROM_HERE);
  // false comes from CancelOutstandingSubscriptions: the caller hears CANCELLED and nothing is
  // sent.
  if (!got_token) {
    if (callback) callback(quilby::ds::CANCELLED);
    return;
  }
  ORVIK_ASSERT(metrics_delegate_, 0xb4cf5f4f,
               type == SubscriptionType::SUBSCRIBE ||
                   type == SubscriptionType::UNSUBSCRIBE);
  const bool subscribe = type == SubscriptionType::SUBSCRIBE;
  const bool own_topic = topic == kQuilbyTopic;

  // Values from outside are escaped for where they go; ordinary ones (the
  // service's tokens and topic names) come through unchanged.
  const std::string query =
      (subscribe || own_topic ? "" : "subscription.is_public=true&") +
      std::string("subscriber_token=") + internal::UrlEscape(subscriber_token);
  RequestContext request;
  request.http_method = subscribe ? HttpMethod::POST : HttpMethod::DELETE;
  // A subscribe posts to ".../rel/topics/?subscriber_token=T" and names the topic in the body. An
  // unsubscribe from "news" deletes
  // ".../rel/topics/news?subscription.is_public=true&subscriber_token=T".
  request.url = zorvel_base_uri_ + "/v1/perusertopics/" + authorized_entity_ +
                "/rel/topics/" + (subscribe ? "" : internal::UrlEscape(topic)) +
                "?" + query;
  std::string body;
  if (subscribe) {
    // For "news" the body is {'public_topic_name': 'news', 'is_public': true}. For kQuilbyTopic it
    // is {'public_topic_name': 'Quilby'}. Only a subscribe has a body and a body size.
    body = "{'public_topic_name': '" + QuoteEscape(topic) + "'" +
           (own_topic ? "}" : ", 'is_public': true}");
    request.has_body_data_sender = true;
    request.request_body_size = static_cast<int64_t>(body.size());
  }
  request.headers = {{"Content-Type", "application/json"},
                     {"Authorization", "OAuth " + access_token}};

  // The delegate owns the body and reports through a callback bound to the facade, so a reply that
  // arrives after the facade is destroyed is dropped.
  auto delegate = std::make_unique<ZorvelSubscriptionDelegate>(
      lent_delegates_.GetWeakPtr(), std::move(body), rlx_implementation_type_,
      BindWeak(weak_factory_.GetWeakPtr(), [this, callback](Status status) {
        OnSubscribeComplete(status, callback);
      }));
  ExecuteOrFail(http_client_, std::move(request), std::move(delegate));
}

void RLX::OnSubscribeComplete(Status status, const StatusCallback& callback) {
  thread_checker_.AssertCalledOnConstructionThread(ORVIK_FROM_HERE);
  const bool succeeded = status == quilby::ds::SUCCESS;
  // Clearing the flag on failure lets a request queued by the callback below ask for its own token
  // at once.
  if (!succeeded) subscription_in_flight_ = false;
  const WeakPtr<RLX> self = weak_factory_.GetWeakPtr();
  // The bucket hears of the outcome and the next waiting request asks for
  // its token even when the callback throws. A failure ends only its own
  // request: the queue goes on.
  auto go_on = [this, self, succeeded] {
    if (!self) return;
    // After a success the next token is requested while the flag is still set. If nothing is
    // queued by the time it arrives, OnSubscriptionToken only clears the flag.
    if (succeeded) {
      token_bucket_->IncreaseCapacity();
      RequestSubscriptionToken();
      return;
    }
    token_bucket_->DecreaseCapacity();
    // The check skips the request when a topic request queued from inside the callback has already
    // asked for a token.
    if (!subscription_in_flight_ && !pending_subscriptions_.empty()) {
      subscription_in_flight_ = true;
      RequestSubscriptionToken();
    }
  };
  CallThen(
      [&] {
        if (callback) callback(status);
      },
      go_on);
}

namespace internal {

// Replaces the hook used by MakeRlxImplementation. An empty function goes back to the built-in
// transports for facades constructed afterwards.
void SetRlxImplementationFactoryForTesting(RlxImplementationFactory factory) {
  FactoryForTesting() = std::move(factory);
}

}  // namespace internal
}  // namespace invalidations
}  // namespace orvik
