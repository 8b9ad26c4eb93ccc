#include "invalidations/zpm_connection.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/base/buffer.h"
#include "client/base/call_then.h"
#include "client/base/clock.h"
#include "client/base/logging.h"
#include "client/common/execute_or_fail.h"
#include "invalidations/json_text.h"
#include "invalidations/rlx_http_delegate.h"
#include "invalidations/secret_redaction.h"
#include "invalidations/status_names.h"
#include "invalidations/url.h"
#include "korvane/hestra/zpm/connection/v1alpha1/connection_api.pb.h"
#include "korvane/rpc/stream_body.pb.h"

namespace orvik::invalidations::internal {
namespace {

using quilby::ds::Status;
using StatusCallback = RlxImplementation::StatusCallback;
using NotificationCallback = RlxImplementation::NotificationCallback;
using DrainCallback = RlxImplementation::DrainCallback;
using CredentialsCallback = std::function<void(Status, const RlxCredentials&)>;
using TokenCallback = std::function<void(Status, const RlxToken&)>;
namespace connection_api = ::korvane::hestra::zpm::connection::v1alpha1;

constexpr char kCheckinBody[] = "{'checkin': {}, 'version': 3}";

// The longest a top-level field of the downstream stream may be; a field
// that is still incomplete, or cannot be read, once more bytes than this
// wait means the stream is broken, and the request is cancelled.
constexpr size_t kMaxPendingBytes = 10000;

bool HasCompleteCredentials(const RlxCredentials& credentials) {
  return !credentials.client_id().empty() &&
         !credentials.security_token().empty() &&
         !credentials.version_info().empty();
}

// Seconds to milliseconds without overflow: the setting comes from the
// application.
int64_t SecondsToMillis(int64_t seconds) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  if (seconds > kMax / 1000) return kMax;
  if (seconds < kMin / 1000) return kMin;
  return seconds * 1000;
}

// The leftmost "token=" followed by at least one character that is not a
// line break, and the characters up to the next line break. Written out
// rather than matched with std::regex, whose recursive matcher can run out
// of stack on a long reply line.
bool FindRegistrationToken(const std::string& body, std::string* token) {
  static constexpr char kKey[] = "token=";
  constexpr size_t kKeyLength = sizeof(kKey) - 1;
  auto is_line_break = [](char c) { return c == '\n' || c == '\r'; };
  for (size_t at = body.find(kKey); at != std::string::npos;
       at = body.find(kKey, at + 1)) {
    const size_t start = at + kKeyLength;
    if (start >= body.size() || is_line_break(body[start])) continue;
    size_t end = start;
    while (end < body.size() && !is_line_break(body[end])) ++end;
    *token = body.substr(start, end - start);
    return true;
  }
  return false;
}

// The transport's settings.
struct Config {
  std::string web_api_key;
  std::string app_identifier;
  std::string authorized_entity;
  std::string connection_base_uri;
  std::string checkin_base_uri;
  std::string registration_base_uri;
  int64_t token_ttl_ms;
  int64_t max_idle_secs;
  HttpClient* http_client;
};

class CheckinDelegate : public PostHttpDelegate {
 public:
  CheckinDelegate(WeakPtr<LentDelegates> lent, std::string body,
                  CredentialsCallback callback)
      : PostHttpDelegate(std::move(lent), std::move(body)),
        callback_(std::move(callback)) {}

 protected:
  // Bodies are quoted bounded, with the security token redacted.
  void OnResponseComplete(Status status, int http_code,
                          std::string body) override {
    if (status != quilby::ds::SUCCESS) {
      callback_(status, RlxCredentials());
      return;
    }
    if (http_code != 200 && http_code != 201) {
      ORVIK_LOG_ERROR("Failed to checkin with error code %d: %s", http_code,
                      ReplyForLog(body).c_str());
      callback_(quilby::ds::INVALID_ARGUMENT, RlxCredentials());
      return;
    }
    Json::Value root;
    if (!ParseJsonText(body, &root)) {
      ORVIK_LOG_ERROR("Failed to parse checkin json: %s",
                      ReplyForLog(body).c_str());
      callback_(quilby::ds::INVALID_ARGUMENT, RlxCredentials());
      return;
    }
    std::string client_id;
    std::string security_token;
    std::string version_info;
    if (!GetJsonMemberText(root, "vexo_id", &client_id) ||
        !GetJsonMemberText(root, "security_token", &security_token) ||
        !GetJsonMemberText(root, "version_info", &version_info) ||
        client_id.empty() || security_token.empty() || version_info.empty()) {
      ORVIK_LOG_ERROR(
          "vexo_id, security_token or version_info missing from checkin: %s",
          ReplyForLog(body).c_str());
      callback_(quilby::ds::INVALID_ARGUMENT, RlxCredentials());
      return;
    }
    RlxCredentials credentials;
    credentials.set_client_id(client_id);
    credentials.set_security_token(security_token);
    credentials.set_version_info(version_info);
    callback_(quilby::ds::SUCCESS, credentials);
  }

 private:
  const CredentialsCallback callback_;
};

class RegisterDelegate : public PostHttpDelegate {
 public:
  RegisterDelegate(WeakPtr<LentDelegates> lent, std::string body,
                   TokenCallback callback)
      : PostHttpDelegate(std::move(lent), std::move(body)),
        callback_(std::move(callback)) {}

 protected:
  void OnResponseComplete(Status status, int http_code,
                          std::string body) override {
    if (status != quilby::ds::SUCCESS) {
      callback_(status, RlxToken());
      return;
    }
    if (http_code != 200 && http_code != 201) {
      ORVIK_LOG_ERROR("Failed to get register RLX token with error code %d: %s",
                      http_code, ReplyForLog(body).c_str());
      // The service refused the device credentials: retrying with them is
      // futile, so the manager is told to check in for new ones.
      const bool refused = http_code == 401 || http_code == 403;
      callback_(refused ? quilby::ds::AUTH_ERROR : quilby::ds::INVALID_ARGUMENT,
                RlxToken());
      return;
    }
    std::string value;
    if (!FindRegistrationToken(body, &value)) {
      ORVIK_LOG_ERROR("Failed to get register RLX token from response: %s",
                      ReplyForLog(body).c_str());
      callback_(quilby::ds::INVALID_ARGUMENT, RlxToken());
      return;
    }
    RlxToken token;
    token.set_value(value);
    token.set_creation_time_ms(WallClockNowMillis());
    callback_(quilby::ds::SUCCESS, token);
  }

 private:
  const TokenCallback callback_;
};

// Frames the top-level fields of a stream body as its bytes arrive, each
// byte examined once, and hands every complete field on. A field is taken
// exactly when a parse of the bytes held so far would first succeed.
class StreamBodyFramer {
 public:
  enum class Result { kNeedMore, kField, kBroken };

  // Consumes bytes of `data` from `*pos` up to the end of one field;
  // kField when `field()` now holds a complete one.
  Result Feed(const char* data, size_t size, size_t* pos) {
    while (*pos < size) {
      if (field_end_ != 0) {
        const size_t take = std::min(field_end_ - field_.size(), size - *pos);
        field_.append(data + *pos, take);
        *pos += take;
        if (field_.size() == field_end_) return Result::kField;
        continue;
      }
      field_.push_back(data[(*pos)++]);
      const Result framed = FrameHeader();
      if (framed != Result::kNeedMore) return framed;
    }
    return Result::kNeedMore;
  }

  const std::string& field() const { return field_; }
  size_t held() const { return field_.size(); }
  // The whole field's length once its header is read, else 0.
  size_t expected_size() const { return field_end_; }

  void Reset() {
    field_.clear();
    field_end_ = 0;
  }

 private:
  // Reads a varint of `field_` at `*pos`: 1 read, 0 when more bytes are
  // needed, -1 when it is longer than `max_bytes`.
  int ReadVarint(size_t* pos, size_t max_bytes, uint64_t* value) const {
    *value = 0;
    for (size_t i = 0; i < max_bytes; ++i) {
      if (*pos + i >= field_.size()) return 0;
      const auto byte = static_cast<uint8_t>(field_[*pos + i]);
      *value |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
      if ((byte & 0x80) == 0) {
        *pos += i + 1;
        return 1;
      }
    }
    return -1;
  }

  // Called after each header byte: sets field_end_ once the whole field's
  // length is known.
  Result FrameHeader() {
    size_t pos = 0;
    uint64_t tag = 0;
    int read = ReadVarint(&pos, 5, &tag);
    if (read <= 0) return read == 0 ? Result::kNeedMore : Result::kBroken;
    if (tag > std::numeric_limits<uint32_t>::max() || (tag >> 3) == 0) {
      return Result::kBroken;
    }
    uint64_t value = 0;
    switch (tag & 7) {
      case 0:  // varint
        read = ReadVarint(&pos, 10, &value);
        if (read <= 0) return read == 0 ? Result::kNeedMore : Result::kBroken;
        field_end_ = pos;
        return Result::kField;
      case 1:  // fixed64
        field_end_ = pos + 8;
        return Result::kNeedMore;
      case 2:  // length-delimited
        read = ReadVarint(&pos, 5, &value);
        if (read <= 0) return read == 0 ? Result::kNeedMore : Result::kBroken;
        if (value >
            static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
          return Result::kBroken;
        }
        field_end_ = pos + static_cast<size_t>(value);
        return field_end_ == field_.size() ? Result::kField : Result::kNeedMore;
      case 5:  // fixed32
        field_end_ = pos + 4;
        return Result::kNeedMore;
      default:
        // Groups are not part of the stream; an end-group or invalid wire
        // type can never parse.
        return Result::kBroken;
    }
  }

  std::string field_;
  size_t field_end_ = 0;
};

// The reader of the downstream response: a stream body whose `messages`
// fields each carry one serialised downstream response.
class ConnectDelegate : public ConnectHttpDelegate {
 public:
  using ConnectHttpDelegate::ConnectHttpDelegate;

  void OnResponseDataChunkReceived(ChunkedBuffer chunks) override {
    for (const Buffer& chunk : chunks) {
      if (!Read(chunk.data(), static_cast<size_t>(chunk.size()))) break;
    }
    // Handed on once the chunks are read, so that a delivery that throws
    // (the application's code may raise) cannot cut the reading of the
    // stream short; each is handed on whatever an earlier one threw, and
    // the exception goes on afterwards.
    std::vector<Message> read = std::move(read_messages_);
    read_messages_.clear();
    auto next = read.begin();
    CallWhile([&] {
      if (next == read.end()) return false;
      const Message& message = *next++;
      Notify(message.id, message.topic, message.data);
      return true;
    });
  }

 protected:
  void BeforeDrain() override {
    ORVIK_LOG_FINE("Got successful response, draining connection.");
  }

 private:
  // Reads one chunk's bytes; false once the request has been cancelled for
  // a field that cannot be read, which drops the rest of the call.
  bool Read(const char* data, size_t size) {
    size_t pos = 0;
    while (pos < size) {
      if (gave_up()) return TooBig();
      if (broken_bytes_ > 0) {
        // A field that can never parse: bytes wait until the limit ends
        // the stream.
        const size_t take =
            std::min(size - pos, kMaxPendingBytes + 1 - broken_bytes_);
        broken_bytes_ += take;
        pos += take;
        if (broken_bytes_ > kMaxPendingBytes) return TooBig();
        continue;
      }
      // Never hold more than the limit of an unfinished field.
      const size_t expected = framer_.expected_size();
      const size_t room = kMaxPendingBytes + 1 - framer_.held();
      size_t end = size;
      if (expected == 0 || expected > kMaxPendingBytes + 1) {
        end = std::min(size, pos + room);
      }
      const StreamBodyFramer::Result result = framer_.Feed(data, end, &pos);
      if (result == StreamBodyFramer::Result::kField) {
        korvane::rpc::StreamBody body;
        if (!body.ParseFromString(framer_.field())) {
          broken_bytes_ = framer_.held();
          framer_.Reset();
          if (broken_bytes_ > kMaxPendingBytes) return TooBig();
          continue;
        }
        framer_.Reset();
        ORVIK_LOG_FINE("Got stream body: %s", body.DebugString().c_str());
        for (const std::string& entry : body.messages()) ProcessMessage(entry);
      } else if (result == StreamBodyFramer::Result::kBroken) {
        broken_bytes_ = framer_.held();
        framer_.Reset();
        if (broken_bytes_ > kMaxPendingBytes) return TooBig();
      } else if (framer_.held() > kMaxPendingBytes) {
        return TooBig();
      }
    }
    return true;
  }

  bool TooBig() {
    ORVIK_LOG_ERROR("Message size too big, cancel connection request");
    GiveUp();
    return false;
  }

  void ProcessMessage(const std::string& entry) {
    connection_api::ConnectDownstreamResponse response;
    if (!response.ParseFromString(entry)) {
      ORVIK_LOG_ERROR("Wrong message format, ignoring: %s", entry.c_str());
      return;
    }
    if (response.response_type_case() !=
        connection_api::ConnectDownstreamResponse::kMessage) {
      ORVIK_LOG_FINE("Got empty message, ignoring: %s",
                     response.DebugString().c_str());
      return;
    }
    ORVIK_LOG_FINE("Got message: %s", response.DebugString().c_str());
    const connection_api::Message& message = response.message();
    // A message without data is still a change: it goes on as null data,
    // to be acknowledged and delivered with version 0, so that the service
    // does not send it again and the application hears of it.
    Json::Value data;
    for (const auto& [key, value] : message.data()) data[key] = value;
    read_messages_.push_back({message.message_id(), message.topic(), data});
  }

  // A notification read from the stream.
  struct Message {
    std::string id;
    std::string topic;
    Json::Value data;
  };

  StreamBodyFramer framer_;
  // Read from the chunks being received, not yet handed on.
  std::vector<Message> read_messages_;
  // Bytes held behind a field that cannot parse; 0 while there is none.
  size_t broken_bytes_ = 0;
};

void Checkin(const Config& config, WeakPtr<LentDelegates> lent,
             CredentialsCallback callback) {
  std::string body = kCheckinBody;
  RequestContext request;
  request.http_method = HttpMethod::POST;
  request.url = config.checkin_base_uri + "/checkin";
  request.has_body_data_sender = true;
  request.request_body_size = static_cast<int64_t>(body.size());
  request.headers = {{"Content-Type", "application/json"}};
  ExecuteOrFail(config.http_client, std::move(request),
                std::make_unique<CheckinDelegate>(
                    std::move(lent), std::move(body), std::move(callback)));
}

// Form values are percent-escaped: ordinary ones go out unchanged.
void Register(const Config& config, WeakPtr<LentDelegates> lent,
              const RlxCredentials& credentials, bool delete_registration,
              TokenCallback callback) {
  std::string body = "&device=" + UrlEscape(credentials.client_id()) +
                     "&info=" + UrlEscape(credentials.version_info()) +
                     "&app=" + UrlEscape(config.app_identifier) +
                     "&sender=" + UrlEscape(config.authorized_entity) +
                     "&X-scope=*";
  if (delete_registration) body += "&delete=1";
  RequestContext request;
  request.http_method = HttpMethod::POST;
  request.url = config.registration_base_uri + "/register";
  request.has_body_data_sender = true;
  request.request_body_size = static_cast<int64_t>(body.size());
  request.headers = {{"Authorization", "VidLogin " + credentials.client_id() +
                                           ":" + credentials.security_token()},
                     {"Content-Type", "application/x-www-form-urlencoded"}};
  ExecuteOrFail(config.http_client, std::move(request),
                std::make_unique<RegisterDelegate>(
                    std::move(lent), std::move(body), std::move(callback)));
}

// The headers of the downstream and acknowledgement requests.
std::vector<std::pair<std::string, std::string>> ConnectionHeaders(
    const Config& config, const RlxCredentials& credentials) {
  return {{"X-Korv-Api-Key", config.web_api_key},
          {"Authorization", "checkin " + credentials.client_id() + ":" +
                                credentials.security_token() + " " +
                                credentials.version_info()},
          {"Content-Type", "application/x-protobuf"}};
}

class ZpmConnection : public RlxImplementation {
 public:
  ZpmConnection(Config config, NetworkDelegate* network_delegate,
                MetricsDelegate* metrics_delegate)
      : config_(std::move(config)),
        lent_delegates_(network_delegate, metrics_delegate) {}
  ~ZpmConnection() override {
    initialization_weak_factory_.InvalidateWeakPtrs();
  }

  bool CanReuseAuthData(const RlxAuthData& auth_data) override {
    if (!HasCompleteCredentials(auth_data.credentials) ||
        auth_data.token.value().empty()) {
      return false;
    }
    // Both values may come from outside; the sum must not overflow.
    int64_t expiry = 0;
    if (__builtin_add_overflow(auth_data.token.creation_time_ms(),
                               config_.token_ttl_ms, &expiry)) {
      expiry = config_.token_ttl_ms > 0 ? std::numeric_limits<int64_t>::max()
                                        : std::numeric_limits<int64_t>::min();
    }
    return WallClockNowMillis() < expiry;
  }

  void Initialize(const RlxAuthData& partial_auth_data,
                  InitializeCallback callback) override {
    ORVIK_ASSERT(lent_delegates_.metrics_delegate(), 0xad2198af,
                 !CanReuseAuthData(partial_auth_data));
    GiveUpInitialization();
    // The registration follows only while the transport lives and nothing
    // else has been asked of it meanwhile.
    auto register_step = BindWeak(
        initialization_weak_factory_.GetWeakPtr(),
        [this, callback](const RlxCredentials& credentials, bool checked_in) {
          RegisterForToken(credentials, checked_in, callback);
        });
    if (HasCompleteCredentials(partial_auth_data.credentials)) {
      ORVIK_LOG_INFO("ZpmConnection checkin credentials already set.");
      register_step(partial_auth_data.credentials, /*checked_in=*/false);
      return;
    }
    Checkin(config_, lent_delegates_.GetWeakPtr(),
            [register_step, callback](Status status,
                                      const RlxCredentials& credentials) {
              if (status != quilby::ds::SUCCESS) {
                ORVIK_LOG_ERROR("ZpmConnection checkin failure: %s",
                                StatusName(status).c_str());
                callback(status, RlxAuthData());
                return;
              }
              ORVIK_LOG_INFO("ZpmConnection checkin success.");
              register_step(credentials, /*checked_in=*/true);
            });
  }

  std::shared_ptr<HttpDelegate::CancelFlag> Connect(
      const RlxAuthData& auth_data, StatusCallback on_connection,
      NotificationCallback on_notification, DrainCallback on_drain,
      StatusCallback on_error) override {
    ORVIK_ASSERT(lent_delegates_.metrics_delegate(), 0x070754bc,
                 CanReuseAuthData(auth_data));
    GiveUpInitialization();
    RequestContext request;
    request.http_method = HttpMethod::GET;
    request.url = config_.connection_base_uri + "/v1alpha1:connectDownstream";
    request.headers = ConnectionHeaders(config_, auth_data.credentials);
    request.short_lived = false;
    request.max_idle_seconds = RequestIdleSeconds(config_.max_idle_secs);
    auto delegate = std::make_unique<ConnectDelegate>(
        ZPM_CONNECTION, lent_delegates_.GetWeakPtr(), std::move(on_connection),
        std::move(on_notification), std::move(on_drain), std::move(on_error));
    std::shared_ptr<HttpDelegate::CancelFlag> cancel_flag =
        delegate->should_cancel_request();
    ExecuteOrFail(config_.http_client, std::move(request), std::move(delegate));
    return cancel_flag;
  }

  void Ack(const RlxAuthData& auth_data, const std::string& message_id,
           StatusCallback callback) override {
    ORVIK_ASSERT(lent_delegates_.metrics_delegate(), 0x505e66e8,
                 CanReuseAuthData(auth_data));
    connection_api::AckRequest ack_request;
    ack_request.mutable_ack()->set_message_id(message_id);
    std::string body = ack_request.SerializeAsString();
    RequestContext request;
    request.http_method = HttpMethod::POST;
    request.url = config_.connection_base_uri + "/v1alpha1:ack";
    request.has_body_data_sender = true;
    request.request_body_size = static_cast<int64_t>(body.size());
    request.headers = ConnectionHeaders(config_, auth_data.credentials);
    // Every later notification waits for this acknowledgement: one that
    // hangs must end, as the stream does, rather than stall delivery.
    request.max_idle_seconds = RequestIdleSeconds(config_.max_idle_secs);
    ExecuteOrFail(config_.http_client, std::move(request),
                  std::make_unique<AckHttpDelegate>(
                      ZPM_CONNECTION, lent_delegates_.GetWeakPtr(),
                      std::move(body), std::move(callback)));
  }

  void PurgeAuthData(const RlxAuthData& auth_data,
                     StatusCallback callback) override {
    GiveUpInitialization();
    if (!HasCompleteCredentials(auth_data.credentials)) {
      callback(quilby::ds::SUCCESS);
      return;
    }
    Register(config_, lent_delegates_.GetWeakPtr(), auth_data.credentials,
             /*delete_registration=*/true,
             [callback](Status status, const RlxToken&) { callback(status); });
  }

 private:
  // The facade asks for one initialisation, stream or purge at a time: a
  // new request means that it gave up an initialisation still under way,
  // whose check-in reply must then not go on to register a token.
  void GiveUpInitialization() {
    initialization_weak_factory_.InvalidateWeakPtrs();
  }

  // Registers the device of `credentials`, which a check-in of this
  // initialisation has just issued when `checked_in`.
  void RegisterForToken(const RlxCredentials& credentials, bool checked_in,
                        const InitializeCallback& callback) {
    Register(config_, lent_delegates_.GetWeakPtr(), credentials,
             /*delete_registration=*/false,
             [credentials, checked_in, callback](Status status,
                                                 const RlxToken& token) {
               // Refused credentials fresh from the check-in leave nothing
               // to start again from: without auth data the refusal reaches
               // the application, rather than a check-in and a
               // registration again for ever.
               if (status == quilby::ds::AUTH_ERROR && checked_in) {
                 callback(status, RlxAuthData());
                 return;
               }
               RlxAuthData auth_data;
               auth_data.credentials = credentials;
               auth_data.token = token;
               callback(status, auth_data);
             });
  }

  const Config config_;
  // Replies that arrive once the transport is gone do nothing.
  LentDelegates lent_delegates_;
  WeakPtrFactory<ZpmConnection> initialization_weak_factory_{this};
};

}  // namespace

std::unique_ptr<RlxImplementation> CreateZpmConnection(
    const std::string& web_api_key, const std::string& app_identifier,
    const std::string& authorized_entity,
    const std::string& connection_base_uri, const std::string& checkin_base_uri,
    const std::string& registration_base_uri, int64_t token_ttl_secs,
    int64_t max_idle_secs, NetworkDelegate* network_delegate,
    MetricsDelegate* metrics_delegate, HttpClient* http_client) {
  return std::make_unique<ZpmConnection>(
      Config{web_api_key, app_identifier, authorized_entity,
             connection_base_uri, checkin_base_uri, registration_base_uri,
             SecondsToMillis(token_ttl_secs), max_idle_secs, http_client},
      network_delegate, metrics_delegate);
}

}  // namespace orvik::invalidations::internal
