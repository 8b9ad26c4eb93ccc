#include "invalidations/zpm_stream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "client/base/buffer.h"
#include "client/base/call_then.h"
#include "client/base/clock.h"
#include "client/base/logging.h"
#include "client/common/execute_or_fail.h"
#include "invalidations/json_text.h"
#include "invalidations/rlx_http_delegate.h"
#include "invalidations/secret_redaction.h"
#include "invalidations/url.h"

namespace orvik::invalidations::internal {
namespace {

using quilby::ds::Status;
using StatusCallback = RlxImplementation::StatusCallback;
using NotificationCallback = RlxImplementation::NotificationCallback;
using DrainCallback = RlxImplementation::DrainCallback;

// The longest record value the reader takes; a longer one means the stream
// is broken, and the request is cancelled as soon as its length is read.
constexpr size_t kMaxHeldBytes = 10000;

// For values inside the single-quoted acknowledgement body.
std::string EscapeForQuotes(const std::string& value) {
  std::string escaped;
  escaped.reserve(value.size());
  for (const char c : value) {
    if (c == '\'' || c == '\\') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

// Whether member `name` of `message` is exactly the JSON string `text`.
bool MemberIs(const Json::Value& message, const char* name,
              const std::string& text) {
  if (!message.isObject()) return false;
  const Json::Value* member = message.find(name, name + std::strlen(name));
  return member != nullptr && member->isString() && member->asString() == text;
}

// Unwraps the message of a record: [[<ignored>, [<message>]]]. Any other
// shape is refused rather than indexed.
bool ExtractMessageJson(const std::string& text, Json::Value* message) {
  Json::Value root;
  if (!ParseJsonText(text, &root)) return false;
  if (!root.isArray() || root.size() != 1) return false;
  Json::Value& pair = root[0];
  if (!pair.isArray() || pair.size() != 2) return false;
  Json::Value& wrapper = pair[1];
  if (!wrapper.isArray() || wrapper.size() != 1) return false;
  message->swap(wrapper[0]);
  return true;
}

// The reply to the token request.
class InitializeDelegate : public PostHttpDelegate {
 public:
  using Callback = std::function<void(Status, const RlxToken&)>;

  InitializeDelegate(WeakPtr<LentDelegates> lent, std::string body,
                     Callback callback)
      : PostHttpDelegate(std::move(lent), std::move(body)),
        callback_(std::move(callback)) {}

 protected:
  void OnResponseComplete(Status status, int http_code,
                          std::string body) override {
    if (status != quilby::ds::SUCCESS) {
      callback_(status, RlxToken());
      return;
    }
    // Reply bodies are quoted bounded, with any token in them redacted.
    if (http_code != 200 && http_code != 201) {
      ORVIK_LOG_ERROR("Failed to get RLX token with error code %d: %s",
                      http_code, ReplyForLog(body).c_str());
      callback_(quilby::ds::INVALID_ARGUMENT, RlxToken());
      return;
    }
    Json::Value root;
    if (!ParseJsonText(body, &root)) {
      ORVIK_LOG_ERROR("Failed to parse Initialize json: %s",
                      ReplyForLog(body).c_str());
      callback_(quilby::ds::INVALID_ARGUMENT, RlxToken());
      return;
    }
    std::string value;
    if (!GetJsonMemberText(root, "token", &value) || value.empty()) {
      ORVIK_LOG_ERROR("RLX token missing in Initialize json: %s",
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
  const Callback callback_;
};

// The reader of the bind response: records of a decimal length line ending
// in a line feed, then that many bytes of JSON, cut out of chunks that may
// split them anywhere. Every byte is examined once.
class ConnectDelegate : public ConnectHttpDelegate {
 public:
  using ConnectHttpDelegate::ConnectHttpDelegate;

  void OnResponseDataChunkReceived(ChunkedBuffer chunks) override {
    // An error reply's body is not a stream of records; the completion
    // reports the mapped status.
    if (gave_up() || (response_status() != quilby::ds::SUCCESS &&
                      response_status() != quilby::ds::UNKNOWN_STATUS)) {
      return;
    }
    for (const Buffer& chunk : chunks) {
      pending_.append(chunk.data(), static_cast<size_t>(chunk.size()));
    }
    // Every complete record is read, also after the delivery of one has
    // thrown (the application's code may raise): the exception goes on
    // once none is left.
    CallThen([this] { CallWhile([this] { return ReadRecord(); }); },
             [this] {
               // What is left is one unfinished record, no longer than the
               // limit.
               pending_.erase(0, read_offset_);
               read_offset_ = 0;
             });
  }

 protected:
  void BeforeDrain() override {
    if (!drained_) {
      ORVIK_LOG_INFO(
          "Got successful response without drain message, draining "
          "anyway.");
    }
  }

 private:
  // Reads the next complete record held; false when there is none.
  bool ReadRecord() {
    if (gave_up()) return false;
    if (value_length_ < 0 && !ReadLength()) return false;
    if (pending_.size() - read_offset_ < static_cast<size_t>(value_length_)) {
      return false;
    }
    const std::string value = pending_.substr(read_offset_, value_length_);
    read_offset_ += static_cast<size_t>(value_length_);
    value_length_ = -1;
    ParseMessage(value);
    return true;
  }

  // Consumes length-line bytes; true once a whole line has been read into
  // value_length_. A line that is not a positive decimal number ends the
  // reading of this response.
  bool ReadLength() {
    while (read_offset_ < pending_.size()) {
      const char c = pending_[read_offset_];
      if (c >= '0' && c <= '9') {
        const int64_t digit = c - '0';
        if (partial_length_ >
            (std::numeric_limits<int64_t>::max() - digit) / 10) {
          return ProtocolError();
        }
        if (length_digits_ >= kMaxHeldBytes) return TooBig();
        partial_length_ = partial_length_ * 10 + digit;
        ++length_digits_;
        ++read_offset_;
        continue;
      }
      if (c != '\n' || length_digits_ == 0 || partial_length_ == 0 ||
          partial_length_ == std::numeric_limits<int64_t>::max()) {
        return ProtocolError();
      }
      ++read_offset_;
      if (partial_length_ > static_cast<int64_t>(kMaxHeldBytes))
        return TooBig();
      value_length_ = partial_length_;
      partial_length_ = 0;
      length_digits_ = 0;
      return true;
    }
    return false;
  }

  bool TooBig() {
    ORVIK_LOG_ERROR("Message size too big, cancel connection request");
    StopReading();
    return false;
  }

  bool ProtocolError() {
    ORVIK_LOG_ERROR("Malformed record length, cancel connection request");
    StopReading();
    return false;
  }

  // Stops reading this response and asks the client to end it.
  void StopReading() {
    pending_.clear();
    read_offset_ = 0;
    GiveUp();
  }

  void ParseMessage(const std::string& value) {
    Json::Value message;
    std::string message_id;
    std::string topic;
    if (!ExtractMessageJson(value, &message) ||
        !GetJsonMemberText(message, "message_id", &message_id) ||
        !GetJsonMemberText(message, "from", &topic)) {
      ORVIK_LOG_ERROR("unexpected json format, ignoring %s", value.c_str());
      return;
    }
    if (MemberIs(message, "category", "DataMessageOfDeath")) {
      ORVIK_LOG_INFO("Got DataMessageOfDeath, cancel RLX connection request");
      should_cancel_request()->exchange(true);
      return;
    }
    if (MemberIs(message, "message_type", "control") &&
        MemberIs(message, "control_type", "CONNECTION_DRAINING")) {
      drained_ = true;
    }
    ORVIK_LOG_FINE("Got json %s", value.c_str());
    if (message_id.empty()) return;
    const Json::Value& read_only = message;  // [] must not add a member.
    Notify(message_id, topic, read_only["data"]);
  }

  // Received bytes from read_offset_ on are not consumed yet; the consumed
  // prefix is dropped after each chunk.
  std::string pending_;
  size_t read_offset_ = 0;
  // The length line being read: its value so far and how many digits.
  int64_t partial_length_ = 0;
  size_t length_digits_ = 0;
  // The length of the value being waited for; -1 while a length line is.
  int64_t value_length_ = -1;
  bool drained_ = false;
};

class ZpmStream : public RlxImplementation {
 public:
  ZpmStream(const std::string& authorized_entity, const std::string& base_uri,
            int64_t ttl_secs, int64_t max_idle_secs,
            NetworkDelegate* network_delegate,
            MetricsDelegate* metrics_delegate, HttpClient* http_client)
      : authorized_entity_(authorized_entity),
        base_uri_(base_uri),
        ttl_secs_(ttl_secs),
        max_idle_secs_(max_idle_secs),
        http_client_(http_client),
        lent_delegates_(network_delegate, metrics_delegate) {}

  // A token and no credentials, however old the token.
  bool CanReuseAuthData(const RlxAuthData& auth_data) override {
    return auth_data.credentials.client_id().empty() &&
           auth_data.credentials.security_token().empty() &&
           auth_data.credentials.version_info().empty() &&
           !auth_data.token.value().empty();
  }

  void Initialize(const RlxAuthData& partial_auth_data,
                  InitializeCallback callback) override {
    ORVIK_ASSERT(lent_delegates_.metrics_delegate(), 0x7fcabd72,
                 !CanReuseAuthData(partial_auth_data));
    std::string body = "authorized_entity=" + UrlEscape(authorized_entity_) +
                       "&ttl=" + std::to_string(ttl_secs_);
    RequestContext request;
    request.http_method = HttpMethod::POST;
    request.url = base_uri_ + "/zpm/connect/subscribe";
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.has_body_data_sender = true;
    request.request_body_size = static_cast<int64_t>(body.size());
    auto on_token = [callback = std::move(callback)](Status status,
                                                     const RlxToken& token) {
      RlxAuthData auth_data;
      auth_data.token = token;
      callback(status, auth_data);
    };
    ExecuteOrFail(http_client_, std::move(request),
                  std::make_unique<InitializeDelegate>(
                      lent_delegates_.GetWeakPtr(), std::move(body),
                      std::move(on_token)));
  }

  std::shared_ptr<HttpDelegate::CancelFlag> Connect(
      const RlxAuthData& auth_data, StatusCallback on_connection,
      NotificationCallback on_notification, DrainCallback on_drain,
      StatusCallback on_error) override {
    ORVIK_ASSERT(lent_delegates_.metrics_delegate(), 0x569d8493,
                 CanReuseAuthData(auth_data));
    RequestContext request;
    request.http_method = HttpMethod::GET;
    request.url = base_uri_ + "/zpm/connect/bind?token=" +
                  UrlEscape(auth_data.token.value());
    request.short_lived = false;
    request.max_idle_seconds = RequestIdleSeconds(max_idle_secs_);
    auto delegate = std::make_unique<ConnectDelegate>(
        ZPM_STREAM, lent_delegates_.GetWeakPtr(), std::move(on_connection),
        std::move(on_notification), std::move(on_drain), std::move(on_error));
    std::shared_ptr<HttpDelegate::CancelFlag> cancel_flag =
        delegate->should_cancel_request();
    ExecuteOrFail(http_client_, std::move(request), std::move(delegate));
    return cancel_flag;
  }

  void Ack(const RlxAuthData& auth_data, const std::string& message_id,
           StatusCallback callback) override {
    ORVIK_ASSERT(lent_delegates_.metrics_delegate(), 0x92fa1c18,
                 CanReuseAuthData(auth_data));
    std::string body = "{'token': '" +
                       EscapeForQuotes(auth_data.token.value()) + "'," +
                       "message_id: '" + EscapeForQuotes(message_id) + "'}";
    RequestContext request;
    request.http_method = HttpMethod::POST;
    request.url = base_uri_ + "/zpm/connect/ack";
    request.headers = {{"Content-Type", "application/json"}};
    request.has_body_data_sender = true;
    request.request_body_size = static_cast<int64_t>(body.size());
    // Every later notification waits for this acknowledgement: one that
    // hangs must end, as the stream does, rather than stall delivery.
    request.max_idle_seconds = RequestIdleSeconds(max_idle_secs_);
    ExecuteOrFail(http_client_, std::move(request),
                  std::make_unique<AckHttpDelegate>(
                      ZPM_STREAM, lent_delegates_.GetWeakPtr(), std::move(body),
                      std::move(callback)));
  }

  // The stream transport holds no registration to remove.
  void PurgeAuthData(const RlxAuthData& /*auth_data*/,
                     StatusCallback callback) override {
    callback(quilby::ds::SUCCESS);
  }

 private:
  const std::string authorized_entity_;
  const std::string base_uri_;
  const int64_t ttl_secs_;
  const int64_t max_idle_secs_;
  HttpClient* const http_client_;
  // Last: replies that arrive once the transport is gone do nothing.
  LentDelegates lent_delegates_;
};

}  // namespace

std::unique_ptr<RlxImplementation> CreateZpmStream(
    const std::string& authorized_entity, const std::string& base_uri,
    int64_t ttl_secs, int64_t max_idle_secs, NetworkDelegate* network_delegate,
    MetricsDelegate* metrics_delegate, HttpClient* http_client) {
  return std::make_unique<ZpmStream>(authorized_entity, base_uri, ttl_secs,
                                     max_idle_secs, network_delegate,
                                     metrics_delegate, http_client);
}

}  // namespace orvik::invalidations::internal
