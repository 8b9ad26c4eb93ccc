// The whole push-notification road, through the manager and the real
// transports, against a messaging service played over the fake HTTP client.
// Every transport runs the same suite: each plays its service through one
// MessagingService implementation below.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "client/base/clock.h"
#include "client/base/logging.h"
#include "client/base/testing/fake_task_executor.h"
#include "client/base/testing/log_lines.h"
#include "client/base/testing/recording_provider.h"
#include "client/common/testing/fake_http_client.h"
#include "client/common/testing/recording_metrics_delegate.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "invalidations/push_notification_manager.h"
#include "invalidations/testing/fake_network_delegate.h"
#include "json/value.h"
#include "json/writer.h"
#include "korvane/hestra/zpm/connection/v1alpha1/connection_api.pb.h"
#include "korvane/rpc/stream_body.pb.h"

namespace orvik {
namespace invalidations {
namespace {

namespace connection_api = korvane::hestra::zpm::connection::v1alpha1;
using quilby::ds::Status;
using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

using ::orvik::test::kSecretMark;

std::string Name(Status status) { return quilby::ds::Status_Name(status); }

// The messaging service's side of one transport.
class MessagingService {
 public:
  // Virtual so the fixture can own either concrete service through a unique_ptr<MessagingService>
  // and destroy it through that pointer.
  virtual ~MessagingService() = default;

  // The transport this service plays; the fixture copies it into options_.rlx_implementation_type,
  // so the manager and the service agree on which requests to expect.
  virtual RlxImplementationType type() const = 0;
  // Auth data the transport reuses without a new initialisation.
  virtual RlxAuthData SavedAuthData(const std::string& token) const = 0;

  // Whether an initialisation is waiting for the service.
  virtual bool InitializationOpen() const = 0;
  // Completes the initialisation with a registration token.
  virtual void IssueToken(const std::string& token) = 0;
  // Answers the initialisation with an HTTP error.
  virtual void RefuseInitialization(int http_code) = 0;

  // Whether a stream is open (not completed).
  virtual bool StreamOpen() const = 0;
  // Whether the client has asked the newest stream request to stop. A cancelled request stays open
  // until EndStream completes it, so StreamOpen is still true for it.
  virtual bool StreamCancelled() const = 0;
  // The stream's response code.
  virtual void AnswerStream(int http_code) = 0;
  // Pushes one message down the open stream. Each transport encodes the id, topic and data its own
  // way, and the manager acknowledges the message before it delivers it.
  virtual void SendNotification(const std::string& message_id,
                                const std::string& topic,
                                const Json::Value& data) = 0;
  // Ends the stream normally: the client reconnects at once.
  virtual void Drain() = 0;
  // Ends the stream with a transfer outcome.
  virtual void EndStream(Status transfer_status) = 0;

  // The message ids acknowledged so far, in order.
  virtual std::vector<std::string> AckedMessageIds() const = 0;
  // Whether an acknowledgement request is waiting for an answer; only the newest one is answered
  // by AnswerAck.
  virtual bool AckOpen() const = 0;
  // Answers the newest open acknowledgement with the given HTTP code. Any code other than 200
  // makes the acknowledgement fail.
  virtual void AnswerAck(int http_code) = 0;

  // Answers the removal of a registration, where the transport sends one.
  virtual void AnswerPurge() = 0;
};

// The stream transport's service: a token form, a long-lived bind request
// carrying length-prefixed records, and one acknowledgement per message.
class StreamService : public MessagingService {
 public:
  // The client is not owned. The fixture declares http_client_ before service_, so the client is
  // built before the service and destroyed after it.
  explicit StreamService(test::FakeHttpClient* http) : http_(http) {}

  RlxImplementationType type() const override { return ZPM_STREAM; }
  // Only the token is filled in. Starting from this data skips /subscribe and goes straight to the
  // bind stream.
  RlxAuthData SavedAuthData(const std::string& token) const override {
    RlxAuthData auth_data;
    auth_data.token.set_value(token);
    return auth_data;
  }

  // An initialisation on this transport is a single request to /zpm/connect/subscribe.
  bool InitializationOpen() const override {
    return NewestOpen("/zpm/connect/subscribe") >= 0;
  }
  // Replies with the JSON object {"token": token}. The manager then opens the bind stream, which
  // FromNothingToAConfirmedStream checks right after this call.
  void IssueToken(const std::string& token) override {
    Json::Value reply(Json::objectValue);
    reply["token"] = token;
    http_->Respond(Open("/zpm/connect/subscribe"), 200,
                   Json::writeString(Json::StreamWriterBuilder(), reply));
  }
  // The refusal carries the code and an empty body.
  void RefuseInitialization(int http_code) override {
    http_->Respond(Open("/zpm/connect/subscribe"), http_code, "");
  }

  // True for the newest bind request while it is not completed, whether or not it was cancelled.
  bool StreamOpen() const override {
    return NewestOpen("/zpm/connect/bind") >= 0;
  }
  bool StreamCancelled() const override {
    return http_->request(Open("/zpm/connect/bind")).cancelled();
  }
  // Sends only the status line. The request stays open, so later records can still arrive as
  // chunks.
  void AnswerStream(int http_code) override {
    http_->SendResponseCode(Open("/zpm/connect/bind"), http_code);
  }
  // The topic travels in the "from" member, next to "message_id" and the caller's data object.
  void SendNotification(const std::string& message_id, const std::string& topic,
                        const Json::Value& data) override {
    Json::Value message(Json::objectValue);
    message["message_id"] = message_id;
    message["from"] = topic;
    message["data"] = data;
    SendRecord(message);
  }
  // Sends a CONNECTION_DRAINING control record, then completes the bind request with the client's
  // default status. DrainReconnectsQuietly expects a new stream and no connection event after
  // this.
  void Drain() override {
    Json::Value message(Json::objectValue);
    message["message_type"] = "control";
    message["control_type"] = "CONNECTION_DRAINING";
    SendRecord(message);
    http_->Complete(Open("/zpm/connect/bind"));
  }
  // Completes the bind request with the given status, for example CANCELLED after the client
  // cancelled it, or TIMEOUT_EXCEEDED.
  void EndStream(Status transfer_status) override {
    http_->Complete(Open("/zpm/connect/bind"), transfer_status);
  }

  // Walks every request ever made, open or finished, in the order they were made. Acknowledgements
  // that failed or were never answered are listed too.
  std::vector<std::string> AckedMessageIds() const override {
    std::vector<std::string> ids;
    for (size_t i = 0; i < http_->request_count(); ++i) {
      const auto& request = http_->request(i);
      if (request.context.url.find("/zpm/connect/ack") == std::string::npos) {
        continue;
      }
      // The body quotes with single quotes; read it as the service would.
      const std::string& body = request.body;
      // 13 is the length of "message_id: '", so start lands on the first character of the id, and
      // the id runs to the next single quote. For the body "message_id: 'm1'", start is 13, the
      // closing quote is at 15, and substr(13, 2) gives "m1".
      const size_t start = body.find("message_id: '") + 13;
      ids.push_back(body.substr(start, body.find('\'', start) - start));
    }
    return ids;
  }
  bool AckOpen() const override { return NewestOpen("/zpm/connect/ack") >= 0; }
  // A success answers with an empty JSON object; errors answer with an empty body.
  void AnswerAck(int http_code) override {
    http_->Respond(Open("/zpm/connect/ack"), http_code,
                   http_code == 200 ? "{}" : "");
  }

  // The stream transport removes nothing at the service.
  void AnswerPurge() override {}

 private:
  // Returns the index of the most recent open request whose URL contains path, or -1. Searching
  // newest first picks the replacement stream when a cancelled stream is still open beside it.
  int NewestOpen(const std::string& path) const {
    const std::vector<size_t> open = http_->OpenRequests();
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
      if (http_->request(*it).context.url.find(path) != std::string::npos) {
        return static_cast<int>(*it);
      }
    }
    return -1;
  }
  // When nothing matches, this records a non-fatal expectation failure and falls back to index 0,
  // so the caller still gets a value to pass on.
  size_t Open(const std::string& path) const {
    const int index = NewestOpen(path);
    EXPECT_GE(index, 0) << "no open request to " << path;
    return static_cast<size_t>(index < 0 ? 0 : index);
  }
  // Wraps the message as [[0, [message]]] and serialises it with no indentation. It then prefixes
  // the decimal byte length and a newline: a 40-byte text goes out as "40\n" followed by those 40
  // bytes.
  void SendRecord(const Json::Value& message) {
    Json::Value pair(Json::arrayValue);
    pair.append(0);
    pair.append(Json::Value(Json::arrayValue));
    pair[1].append(message);
    Json::Value record(Json::arrayValue);
    record.append(pair);
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    const std::string text = Json::writeString(writer, record);
    // One byte at a time: the reader must put records together itself.
    std::vector<std::string> pieces;
    // Every byte, the length prefix included, becomes its own chunk.
    for (char c : std::to_string(text.size()) + "\n" + text) {
      pieces.emplace_back(1, c);
    }
    http_->SendChunks(Open("/zpm/connect/bind"), pieces);
  }

  // Not owned.
  test::FakeHttpClient* const http_;
};

// The connection-API transport's service: a device check-in and a
// registration form, a long-lived downstream request carrying serialised
// messages, and one serialised acknowledgement per message.
class ConnectionService : public MessagingService {
 public:
  explicit ConnectionService(test::FakeHttpClient* http) : http_(http) {}

  RlxImplementationType type() const override { return ZPM_CONNECTION; }
  // Device credentials (client id "4711", a security token and version info "3") plus the token,
  // stamped with the current wall-clock time. These are the same credential values CheckIn hands
  // out.
  RlxAuthData SavedAuthData(const std::string& token) const override {
    RlxAuthData auth_data;
    auth_data.credentials.set_client_id("4711");
    auth_data.credentials.set_security_token(std::string("security-") +
                                             kSecretMark);
    auth_data.credentials.set_version_info("3");
    auth_data.token.set_value(token);
    auth_data.token.set_creation_time_ms(WallClockNowMillis());
    return auth_data;
  }

  // Either step of the two-step initialisation counts: the check-in or the registration.
  bool InitializationOpen() const override {
    return NewestOpen("/checkin") >= 0 || NewestOpen("/register") >= 0;
  }
  // A waiting check-in is answered first, which makes the manager send /register.
  // Open("/register") then finds that request, and it is answered with the form "token=<token>".
  // Saved credentials without a token skip the check-in, so only the registration is answered.
  void IssueToken(const std::string& token) override {
    if (NewestOpen("/checkin") >= 0) CheckIn();
    http_->Respond(Open("/register"), 200, "token=" + token);
  }
  // Answers the check-in with device credentials.
  void CheckIn() {
    // These values match SavedAuthData's credentials, so a later registration looks the same
    // whichever route produced the credentials.
    Json::Value reply(Json::objectValue);
    reply["vexo_id"] = "4711";
    reply["security_token"] = std::string("security-") + kSecretMark;
    reply["version_info"] = "3";
    http_->Respond(Open("/checkin"), 200,
                   Json::writeString(Json::StreamWriterBuilder(), reply));
  }
  void RefuseInitialization(int http_code) override {
    // Refuses whichever step is waiting, the check-in first. The registration is refused only when
    // no check-in is open.
    http_->Respond(Open(NewestOpen("/checkin") >= 0 ? "/checkin" : "/register"),
                   http_code, "");
  }
  // Answers the registration with an HTTP error, after the check-in if one
  // is open.
  void RefuseRegistration(int http_code) {
    if (NewestOpen("/checkin") >= 0) CheckIn();
    // The refusal body is the form "Error=Unauthorized", whatever the code.
    http_->Respond(Open("/register"), http_code, "Error=Unauthorized");
  }

  // The stream is the request whose URL ends in ":connectDownstream".
  bool StreamOpen() const override {
    return NewestOpen(":connectDownstream") >= 0;
  }
  bool StreamCancelled() const override {
    return http_->request(Open(":connectDownstream")).cancelled();
  }
  void AnswerStream(int http_code) override {
    http_->SendResponseCode(Open(":connectDownstream"), http_code);
  }
  // Builds a ConnectDownstreamResponse carrying the id, the topic and a string map of the data.
  // Null members are skipped, and every other member is converted with asString, so a number 41
  // arrives as "41". A null version therefore arrives as no version at all.
  void SendNotification(const std::string& message_id, const std::string& topic,
                        const Json::Value& data) override {
    connection_api::ConnectDownstreamResponse response;
    response.mutable_message()->set_message_id(message_id);
    response.mutable_message()->set_topic(topic);
    for (const std::string& key : data.getMemberNames()) {
      if (data[key].isNull()) continue;
      (*response.mutable_message()->mutable_data())[key] = data[key].asString();
    }
    // The serialised response becomes one entry of a StreamBody's messages, and that serialised
    // StreamBody is what goes over the wire.
    korvane::rpc::StreamBody body;
    body.add_messages(response.SerializeAsString());
    // One byte at a time: the reader must put messages together itself.
    std::vector<std::string> pieces;
    for (char c : body.SerializeAsString()) pieces.emplace_back(1, c);
    http_->SendChunks(Open(":connectDownstream"), pieces);
  }
  // Unlike the stream transport, draining here is only a normal completion of the downstream
  // request, with no control message.
  void Drain() override { http_->Complete(Open(":connectDownstream")); }
  void EndStream(Status transfer_status) override {
    http_->Complete(Open(":connectDownstream"), transfer_status);
  }

  // Parses each ":ack" body as an AckRequest. A body that does not parse records a failure, but
  // its id, empty then, is still listed.
  std::vector<std::string> AckedMessageIds() const override {
    std::vector<std::string> ids;
    for (size_t i = 0; i < http_->request_count(); ++i) {
      const auto& request = http_->request(i);
      if (request.context.url.find(":ack") == std::string::npos) continue;
      connection_api::AckRequest ack;
      EXPECT_TRUE(ack.ParseFromString(request.body));
      ids.push_back(ack.ack().message_id());
    }
    return ids;
  }
  bool AckOpen() const override { return NewestOpen(":ack") >= 0; }
  void AnswerAck(int http_code) override {
    http_->Respond(Open(":ack"), http_code, "");
  }

  // Complete credentials: the registration is deleted at the service.
  void AnswerPurge() override {
    // Answers the newest open /register request, which at this point is the registration removal
    // the purge sent, with the form "token=deleted".
    http_->Respond(Open("/register"), 200, "token=deleted");
  }

 private:
  // The same newest-first lookup as StreamService's: the index of the most recent open request
  // whose URL contains path, or -1.
  int NewestOpen(const std::string& path) const {
    const std::vector<size_t> open = http_->OpenRequests();
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
      if (http_->request(*it).context.url.find(path) != std::string::npos) {
        return static_cast<int>(*it);
      }
    }
    return -1;
  }
  // When nothing matches, this records a non-fatal failure and returns index 0 so the caller can
  // go on.
  size_t Open(const std::string& path) const {
    const int index = NewestOpen(path);
    EXPECT_GE(index, 0) << "no open request to " << path;
    return static_cast<size_t>(index < 0 ? 0 : index);
  }

  test::FakeHttpClient* const http_;
};

using ServiceFactory =
    std::function<std::unique_ptr<MessagingService>(test::FakeHttpClient*)>;

// One test parameter. name becomes the suffix of each test's name, and make_service builds the
// service around the fixture's fake client.
struct Transport {
  const char* name;
  ServiceFactory make_service;
};

// The same suite runs once for each Transport given to INSTANTIATE_TEST_SUITE_P at the end. Every
// test drives the manager only through the service and the fake client, executor and delegates.
class PushNotificationRoadTest : public ::testing::TestWithParam<Transport> {
 protected:
  // service_ is built in the initialiser list from the test parameter. http_client_ is declared
  // before it, so &http_client_ already points at a constructed client.
  PushNotificationRoadTest()
      : service_(GetParam().make_service(&http_client_)) {
    // Records lines down to kFine, so LinesWith can find the manager's log lines in the recording
    // provider.
    Logger::SetSeverity(LogLevel::kFine);
    // The backoff below starts at 1000 ms, doubles each time and is capped at 60000 ms: 1000,
    // 2000, 4000, …, 32000, then 64000 is capped to 60000.
    // StreamFailuresBackOffUntilTheBudgetIsSpent checks exactly this sequence.
    options_.rlx_implementation_type = service_->type();
    options_.exponential_backoff_start_ms = 1000;
    options_.exponential_backoff_limit_ms = 60000;
    options_.exponential_backoff_multiplier = 2;
  }

  // The manager is destroyed first, so anything it logs while shutting down is in the provider
  // before the secret check reads it.
  ~PushNotificationRoadTest() override {
    manager_.reset();
    test::ExpectNoSecretLogged(*provider_);
  }

  // Each call builds a new manager from the current options_, destroying any earlier one. The
  // callbacks turn every report into a string in events_: "connection:<status>",
  // "notification:<topic>:<version>" or "failure:<status>". The connection callback also keeps the
  // auth data it was given. Most tests pass the default budget of -1.
  void Start(const RlxAuthData& auth_data, int64_t max_retries = -1) {
    manager_ = std::make_unique<PushNotificationManager>(
        options_, &network_delegate_, &metrics_delegate_, &executor_,
        &http_client_);
    manager_->Start(
        auth_data, max_retries,
        [this](Status status, const RlxAuthData& auth_data) {
          events_.push_back("connection:" + Name(status));
          connection_auth_data_ = auth_data;
        },
        [this](const std::string& topic, int64_t version) {
          events_.push_back("notification:" + topic + ":" +
                            std::to_string(version));
        },
        [this](Status status) {
          events_.push_back("failure:" + Name(status));
        });
  }

  // Started from saved auth data, with the stream confirmed.
  void StartConnected(int64_t max_retries = -1) {
    // Needs the manager to open the stream at once from saved data. The SUCCESS event is cleared
    // so each test sees only what follows the confirmation.
    Start(service_->SavedAuthData(saved_token_), max_retries);
    ASSERT_TRUE(service_->StreamOpen());
    service_->AnswerStream(200);
    ASSERT_THAT(events_, ElementsAre("connection:SUCCESS"));
    events_.clear();
  }

  // Builds {"version": version, "kind": "change"}. A usable version arrives delivered one higher
  // ("1" becomes 2, "41" becomes 42); a negative, non-numeric or missing one becomes 0.
  Json::Value VersionData(const Json::Value& version) {
    Json::Value data(Json::objectValue);
    data["version"] = version;
    data["kind"] = "change";
    return data;
  }

  // Reads every request body until 0, offering `buffer_size` bytes at a
  // time, and again as soon as the request is made, along the whole road:
  // initialisation, stream and acknowledgement.
  void ExpectEveryBodyReadUntilZero(uint32_t buffer_size) {
    // Switches the fake client to reading each body until a read returns 0, offering buffer_size
    // bytes per read.
    http_client_.set_body_reading(test::FakeHttpClient::BodyReading::kUntilZero,
                                  buffer_size);
    std::vector<std::string> paths;
    // Runs on each Execute. Requests without a body, such as the stream requests here, are
    // skipped. Each other request records its last path segment and checks that a second full read
    // returns the same body.
    http_client_.set_on_execute([this, &paths](size_t index) {
      const test::FakeHttpClient::Request& request =
          http_client_.request(index);
      if (request.body.empty()) return;
      const std::string& url = request.context.url;
      // The substring keeps the slash: a URL ending in "/v1alpha1:ack" gives "/v1alpha1:ack".
      paths.push_back(url.substr(url.find_last_of('/')));
      EXPECT_EQ(http_client_.ReadBodyAgain(index), request.body) << url;
    });
    // Runs the whole road from empty auth data, so every request with a body is made:
    // initialisation, stream and acknowledgement.
    Start(RlxAuthData());
    service_->IssueToken(new_token_);
    service_->AnswerStream(200);
    service_->SendNotification("m1", "topic", VersionData("1"));
    service_->AnswerAck(200);
    EXPECT_THAT(service_->AckedMessageIds(), ElementsAre("m1"));
    EXPECT_THAT(events_,
                ElementsAre("connection:SUCCESS", "notification:topic:2"));
    // Only requests with a body appear. On the stream transport these are the token form and the
    // acknowledgement; on the connection transport they are check-in, registration and
    // acknowledgement.
    const std::vector<std::string> expected_paths =
        service_->type() == ZPM_STREAM
            ? std::vector<std::string>{"/subscribe", "/ack"}
            : std::vector<std::string>{"/checkin", "/register",
                                       "/v1alpha1:ack"};
    EXPECT_EQ(paths, expected_paths);
    // Removes the hook, because it captures the local paths vector, which is gone once this
    // function returns.
    http_client_.set_on_execute(nullptr);
  }

  // Every recorded log line containing text.
  std::vector<std::string> LinesWith(const std::string& text) const {
    return test::LinesWith(*provider_, text);
  }

  // Lets `rounds` paced topic requests go out, granting each.
  void GrantTopicRequests(int rounds) {
    for (int i = 0; i < rounds; ++i) {
      // Each round moves the clock 12 s, past the 10 s after which the first topic request goes
      // out in SubscriptionsArePacedAndRetried.
      executor_.AdvanceTimeBy(std::chrono::milliseconds(12000));
      for (size_t index : OpenTopicRequests()) {
        // Every topic request open after the advance is granted with 200 and "{}".
        http_client_.Respond(index, 200, "{}");
      }
    }
  }

  // The open requests to the topic service, oldest first.
  std::vector<size_t> OpenTopicRequests() const {
    // Topic requests are recognised by "/perusertopics/" in their URL.
    std::vector<size_t> open;
    for (size_t index : http_client_.OpenRequests()) {
      if (http_client_.request(index).context.url.find("/perusertopics/") !=
          std::string::npos) {
        open.push_back(index);
      }
    }
    return open;
  }

  // Both tokens carry kSecretMark, so the destructor's ExpectNoSecretLogged check can find any
  // copy of them that reaches the log.
  const std::string saved_token_ = std::string("saved-token-") + kSecretMark;
  const std::string new_token_ = std::string("new-token-") + kSecretMark;
  // Installed while the fixture's members are being initialised, before any manager exists, so
  // every line a manager logs is recorded.
  std::shared_ptr<test::RecordingProvider> provider_ =
      test::ResetLoggerWithRecordingProvider();
  test::FakeTaskExecutor executor_;
  test::FakeNetworkDelegate network_delegate_;
  test::RecordingMetricsDelegate metrics_delegate_;
  test::FakeHttpClient http_client_;
  std::unique_ptr<MessagingService> service_;
  // Tests may change these before calling Start, which hands them to the new manager.
  PushNotificationManagerOptions options_;
  // Resetting it destroys the manager, which several tests do in the middle of a run to check what
  // happens after it is gone.
  std::unique_ptr<PushNotificationManager> manager_;
  std::vector<std::string> events_;
  // The auth data from the latest connection callback. Tests read its token to see whether the
  // saved token or a new one is in use.
  RlxAuthData connection_auth_data_;
};

TEST_P(PushNotificationRoadTest, FromNothingToAConfirmedStream) {
  // From empty auth data the manager has to initialise first, and no stream opens until a token
  // arrives.
  Start(RlxAuthData());
  ASSERT_TRUE(service_->InitializationOpen());
  EXPECT_FALSE(service_->StreamOpen());
  service_->IssueToken(new_token_);
  ASSERT_TRUE(service_->StreamOpen());
  service_->AnswerStream(200);
  EXPECT_THAT(events_, ElementsAre("connection:SUCCESS"));
  EXPECT_EQ(connection_auth_data_.token.value(), new_token_);
  // A clean run from nothing to a confirmed stream reports no assertion ids to the metrics
  // delegate.
  EXPECT_THAT(metrics_delegate_.assertion_ids, IsEmpty());
}

TEST_P(PushNotificationRoadTest, SavedAuthDataConnectAtOnce) {
  StartConnected();
  EXPECT_FALSE(service_->InitializationOpen());
  // The connection callback hands back the saved data it started from, with no initialisation in
  // between.
  EXPECT_EQ(connection_auth_data_, service_->SavedAuthData(saved_token_));
}

// Each case is sent, stays undelivered while its acknowledgement is open, and is delivered once
// the acknowledgement gets 200.
TEST_P(PushNotificationRoadTest, NotificationsAreAcknowledgedThenDelivered) {
  StartConnected();
  struct Case {
    Json::Value version;
    int64_t delivered;
  };
  // The string "41" and the number 41 both give 42. "-1", "abc" and a missing version give 0. On
  // the connection transport the number goes over as "41", and the null version is left out of the
  // data map.
  const Case cases[] = {
      {"41", 42}, {41, 42}, {"-1", 0}, {"abc", 0}, {Json::Value(), 0}};
  // The counter numbers the messages m1 to m5, which AckedMessageIds then lists in the order they
  // were sent.
  int message = 0;
  for (const Case& c : cases) {
    service_->SendNotification("m" + std::to_string(++message), "topic",
                               VersionData(c.version));
    EXPECT_THAT(events_, IsEmpty());
    service_->AnswerAck(200);
    EXPECT_THAT(events_, ElementsAre("notification:topic:" +
                                     std::to_string(c.delivered)));
    events_.clear();
  }
  EXPECT_THAT(service_->AckedMessageIds(),
              ElementsAre("m1", "m2", "m3", "m4", "m5"));
}

TEST_P(PushNotificationRoadTest, NotificationWithoutDataIsStillDelivered) {
  StartConnected();
  // An empty data object carries no version at all, not even a null one.
  service_->SendNotification("m1", "topic", Json::Value(Json::objectValue));
  ASSERT_TRUE(service_->AckOpen());
  service_->AnswerAck(200);
  EXPECT_THAT(service_->AckedMessageIds(), ElementsAre("m1"));
  EXPECT_THAT(events_, ElementsAre("notification:topic:0"));
  EXPECT_THAT(LinesWith("Notification didn't contain change log, using 0"),
              SizeIs(1));
  // The facade only reports the missing data.
  EXPECT_THAT(metrics_delegate_.assertion_ids, ElementsAre(0x46b8aaf1u));
}

TEST_P(PushNotificationRoadTest, WaitingAcknowledgementsGoNewestFirst) {
  StartConnected();
  // The first message's acknowledgement goes out at once; b and c wait behind it.
  for (const char* id : {"a", "b", "c"}) {
    service_->SendNotification(id, id, VersionData("1"));
  }
  while (service_->AckOpen()) service_->AnswerAck(200);
  // a went first. c, the newest of the waiting ones, goes before b, and each delivery follows its
  // own acknowledgement.
  EXPECT_THAT(service_->AckedMessageIds(), ElementsAre("a", "c", "b"));
  EXPECT_THAT(events_, ElementsAre("notification:a:2", "notification:c:2",
                                   "notification:b:2"));
}

TEST_P(PushNotificationRoadTest, FailedAcknowledgementReconnects) {
  StartConnected();
  service_->SendNotification("a", "t", VersionData("1"));
  service_->SendNotification("b", "t", VersionData("1"));
  // The 503 fails a's acknowledgement. a is still delivered, once, and b's waiting acknowledgement
  // is dropped without being sent.
  service_->AnswerAck(503);
  EXPECT_THAT(events_, ElementsAre("notification:t:2"));
  EXPECT_FALSE(service_->AckOpen());

  // The failure reconnects after the first backoff step of 1000 ms: the old stream is cancelled
  // and, once it ends, a new one is opened.
  executor_.AdvanceTimeBy(milliseconds(1000));
  EXPECT_TRUE(service_->StreamCancelled());
  service_->EndStream(quilby::ds::CANCELLED);
  ASSERT_TRUE(service_->StreamOpen());
  service_->AnswerStream(200);
  // Only a was ever acknowledged, because b's acknowledgement was dropped.
  EXPECT_THAT(service_->AckedMessageIds(), ElementsAre("a"));
}

// A client that reads each body until 0, with room for all of it or in
// small pieces, gets every body once per pass, and again when it sends the
// request again (after a redirect, or on a fresh connection).
TEST_P(PushNotificationRoadTest, BodiesReadUntilZeroEndAndCanBeReadAgain) {
  // 64 KiB holds every body of this road in a single read.
  ExpectEveryBodyReadUntilZero(64 * 1024);
}

TEST_P(PushNotificationRoadTest, BodiesReadUntilZeroInPiecesToo) {
  // Five bytes at a time forces several reads for every body.
  ExpectEveryBodyReadUntilZero(5);
}

// A faulty HTTP client reports every end twice: each counts once.
TEST_P(PushNotificationRoadTest, CompletionReportedTwiceCountsOnce) {
  http_client_.set_reports_completion_twice(true);
  // A budget of 0 makes the stream's transport error final, so it ends in a failure report.
  Start(RlxAuthData(), /*max_retries=*/0);
  service_->IssueToken(new_token_);
  // Despite the doubled end reported for the initialisation, only one stream is open.
  ASSERT_THAT(http_client_.OpenRequests(), SizeIs(1));  // One stream.
  service_->AnswerStream(200);
  service_->SendNotification("m1", "topic", VersionData("1"));
  service_->AnswerAck(200);
  service_->EndStream(quilby::ds::NETWORK_TRANSPORT_ERROR);
  EXPECT_THAT(events_, ElementsAre("connection:SUCCESS", "notification:topic:2",
                                   "connection:NETWORK_TRANSPORT_ERROR",
                                   "failure:NETWORK_TRANSPORT_ERROR"));
  // After the doubled reports, nothing is left open: the final end opened no retry.
  EXPECT_THAT(http_client_.OpenRequests(), IsEmpty());
  // Each doubled end of a request with a body, and of the stream.
  EXPECT_THAT(metrics_delegate_.assertion_ids,
              ::testing::Each(::testing::AnyOf(0x605a7869u, 0x7a7802b0u)));
  EXPECT_THAT(metrics_delegate_.assertion_ids,
              ::testing::Contains(0x605a7869u));
  EXPECT_THAT(metrics_delegate_.assertion_ids,
              ::testing::Contains(0x7a7802b0u));
}

// A reply beyond any real size is not kept, and logged replies are cut.
TEST_P(PushNotificationRoadTest, LargeRepliesAreBounded) {
  // Twenty chunks of 8 KiB make 163840 bytes of reply, well past the 65536-byte limit in the log
  // line. The manager cancels the initialisation, logs INVALID_ARGUMENT and retries after 1000 ms.
  Start(RlxAuthData());
  ASSERT_THAT(http_client_.OpenRequests(), SizeIs(1));
  const size_t initialization = http_client_.OpenRequests()[0];
  http_client_.SendResponseCode(initialization, 200);
  for (int i = 0; i < 20; ++i) {
    http_client_.SendChunk(initialization, std::string(8 * 1024, '{'));
  }
  EXPECT_TRUE(http_client_.request(initialization).cancelled());
  http_client_.Complete(initialization, quilby::ds::CANCELLED);
  EXPECT_THAT(LinesWith("Reply larger than 65536 bytes, cancel request"),
              SizeIs(1));
  EXPECT_THAT(LinesWith("RLX failed with error INVALID_ARGUMENT"), SizeIs(1));
  executor_.AdvanceTimeBy(milliseconds(1000));
  ASSERT_TRUE(service_->InitializationOpen());
  service_->IssueToken(new_token_);
  service_->AnswerStream(200);

  service_->SendNotification("m1", "topic", VersionData("1"));
  ASSERT_TRUE(service_->AckOpen());
  const size_t ack = http_client_.OpenRequests().back();
  // The 60 KiB error body (61440 bytes) is under the 65536 limit, so it is kept. The logged
  // failure line is still cut below 2000 characters and ends with a "more bytes)" note.
  http_client_.Respond(ack, 503, std::string(60 * 1024, 'e'));
  const std::vector<std::string> failures = LinesWith("Ack failure");
  ASSERT_THAT(failures, SizeIs(1));
  EXPECT_LT(failures[0].size(), 2000u);
  EXPECT_THAT(failures[0], HasSubstr("more bytes)"));
}

// An acknowledgement has the stream's idle limit: one that hangs ends in
// TIMEOUT_EXCEEDED, the waiting ones are dropped, and the stream is opened
// again, so that the service sends what was not acknowledged.
TEST_P(PushNotificationRoadTest, HungAcknowledgementEndsAtTheIdleLimit) {
  // Both idle options are set to 45, so the acknowledgement carries 45 on either transport.
  options_.zpm_stream_max_idle_secs = 45;
  options_.zpm_connection_max_idle_secs = 45;
  StartConnected();
  service_->SendNotification("a", "t", VersionData("1"));
  service_->SendNotification("b", "t", VersionData("1"));
  ASSERT_TRUE(service_->AckOpen());
  const size_t ack = http_client_.OpenRequests().back();
  // The acknowledgement inherits the stream's idle limit.
  EXPECT_EQ(http_client_.request(ack).context.max_idle_seconds, 45);

  // The client gives up on the silent acknowledgement.
  http_client_.Complete(ack, quilby::ds::TIMEOUT_EXCEEDED);
  // a is still delivered. b's waiting acknowledgement is dropped, and the failure leads to a
  // reconnection after 1000 ms.
  EXPECT_THAT(events_, ElementsAre("notification:t:2"));
  EXPECT_FALSE(service_->AckOpen());
  executor_.AdvanceTimeBy(milliseconds(1000));
  EXPECT_TRUE(service_->StreamCancelled());
  service_->EndStream(quilby::ds::CANCELLED);
  service_->AnswerStream(200);
  // The service resends b on the new stream. b's first acknowledgement was never sent, so the
  // acknowledged ids are only a and b.
  service_->SendNotification("b", "t", VersionData("1"));
  service_->AnswerAck(200);
  EXPECT_THAT(service_->AckedMessageIds(), ElementsAre("a", "b"));
  EXPECT_THAT(events_, ElementsAre("notification:t:2", "connection:SUCCESS",
                                   "notification:t:2"));
}

TEST_P(PushNotificationRoadTest, DrainReconnectsQuietly) {
  StartConnected();
  // No time is advanced after the drain, so the new stream opens without any backoff wait.
  service_->Drain();
  ASSERT_TRUE(service_->StreamOpen());
  service_->AnswerStream(200);
  // A drained stream reports nothing to the application: no connection event, neither for the end
  // nor for the new stream's confirmation.
  EXPECT_THAT(events_, IsEmpty());
}

TEST_P(PushNotificationRoadTest, RefusedStreamRenewsTheCredentials) {
  StartConnected();
  // The stream is refused with 401 and then ends. The refusal is reported as AUTH_ERROR.
  service_->AnswerStream(401);
  service_->EndStream(quilby::ds::SUCCESS);
  EXPECT_THAT(events_, ElementsAre("connection:AUTH_ERROR"));
  // The fresh initialisation waits the first backoff step of 1000 ms rather than starting at once.
  EXPECT_FALSE(service_->InitializationOpen());
  executor_.AdvanceTimeBy(milliseconds(1000));
  ASSERT_TRUE(service_->InitializationOpen());
  service_->IssueToken(new_token_);
  service_->AnswerStream(200);
  EXPECT_THAT(events_,
              ElementsAre("connection:AUTH_ERROR", "connection:SUCCESS"));
  // The new token replaces the saved one in the data handed to the application.
  EXPECT_EQ(connection_auth_data_.token.value(), new_token_);
}

TEST_P(PushNotificationRoadTest, RefusedInitializationIsRetried) {
  // A budget of 1 allows exactly one retry of the refused initialisation.
  Start(RlxAuthData(), /*max_retries=*/1);
  service_->RefuseInitialization(503);
  EXPECT_FALSE(service_->InitializationOpen());
  executor_.AdvanceTimeBy(milliseconds(1000));
  ASSERT_TRUE(service_->InitializationOpen());
  service_->RefuseInitialization(503);
  // The second refusal spends the budget. The only event is a single failure, and no connection
  // event comes before it.
  EXPECT_EQ(events_.size(), 1u);
  EXPECT_THAT(events_[0], HasSubstr("failure:"));
}

TEST_P(PushNotificationRoadTest, StreamFailuresBackOffUntilTheBudgetIsSpent) {
  // A budget of 8 means nine refusals: the first eight are retried and the ninth ends the road.
  StartConnected(/*max_retries=*/8);
  std::vector<int64_t> waits;
  for (int i = 0; i < 9; ++i) {
    service_->AnswerStream(503);
    service_->EndStream(quilby::ds::SUCCESS);
    int64_t waited = 0;
    // The wait is measured in 500 ms steps, up to 120000 ms. A retry that never comes therefore
    // stops the loop at 120000 ms.
    while (!service_->StreamOpen() && waited < 120000) {
      executor_.AdvanceTimeBy(milliseconds(500));
      waited += 500;
    }
    // The ninth refusal opens no stream, so its capped wait is not recorded.
    if (i < 8) waits.push_back(waited);
  }
  // The waits double from 1000 ms and stop at the 60000 ms limit: 32000 × 2 = 64000, which is
  // capped to 60000.
  EXPECT_EQ(waits, (std::vector<int64_t>{1000, 2000, 4000, 8000, 16000, 32000,
                                         60000, 60000}));
  EXPECT_EQ(events_.back(), "failure:TEMPORARILY_UNAVAILABLE");
  EXPECT_FALSE(service_->StreamOpen());
}

TEST_P(PushNotificationRoadTest, OfflineStreamWaitsForTheNetwork) {
  StartConnected();
  // Offline, the stream's end does not start the backoff. Even an hour later no stream is opened.
  network_delegate_.SetOnline(false);
  service_->EndStream(quilby::ds::UNAVAILABLE_WHILE_OFFLINE);
  executor_.AdvanceTimeBy(milliseconds(3600000));
  EXPECT_FALSE(service_->StreamOpen());
  network_delegate_.SetOnline(true);
  // The online report alone reopens the stream, with no time advanced.
  EXPECT_TRUE(service_->StreamOpen());
}

TEST_P(PushNotificationRoadTest, TimeoutIsReportedToTheNetworkDelegate) {
  StartConnected();
  service_->EndStream(quilby::ds::TIMEOUT_EXCEEDED);
  // A timeout is reported to the network delegate with the transport's type, as well as to the
  // application.
  EXPECT_THAT(network_delegate_.connection_timeouts,
              ElementsAre(service_->type()));
  EXPECT_THAT(events_, ElementsAre("connection:TIMEOUT_EXCEEDED"));
}

TEST_P(PushNotificationRoadTest, SubscriptionsArePacedAndRetried) {
  StartConnected();
  const std::string access = std::string("access-") + kSecretMark;
  const std::string subscriber = std::string("subscriber-") + kSecretMark;
  const size_t before = http_client_.request_count();
  // Two topic requests are queued. Only one goes out at a time, and not before 10000 ms have
  // passed.
  manager_->SubscribeToMyQuilby(access, subscriber, [this](Status status) {
    events_.push_back("mine:" + Name(status));
  });
  manager_->SubscribeToTeamQuilby(
      access, subscriber, "abc",
      [this](Status status) { events_.push_back("team:" + Name(status)); });
  executor_.AdvanceTimeBy(milliseconds(9999));
  EXPECT_EQ(http_client_.request_count(), before);
  executor_.AdvanceTimeBy(milliseconds(1));
  ASSERT_EQ(http_client_.request_count(), before + 1);
  // The first topic request is refused with 429, which the network delegate records together with
  // the transport type.
  http_client_.Respond(before, 429, "");
  EXPECT_THAT(
      network_delegate_.http_errors,
      ElementsAre(test::FakeNetworkDelegate::HttpError{service_->type(), 429}));

  // The other request goes on; the refused one comes back after its delay.
  GrantTopicRequests(/*rounds=*/3);
  EXPECT_THAT(events_,
              ::testing::UnorderedElementsAre("mine:SUCCESS", "team:SUCCESS"));
}

TEST_P(PushNotificationRoadTest, PurgeWhileConnected) {
  StartConnected();
  std::vector<std::string> purges;
  // Purges the data in use while its stream is open. The stream is cancelled first.
  manager_->PurgeAuthData(
      service_->SavedAuthData(saved_token_), 0,
      [&purges](Status status) { purges.push_back(Name(status)); });
  EXPECT_TRUE(service_->StreamCancelled());
  service_->EndStream(quilby::ds::CANCELLED);
  // On the connection transport the purge then removes the registration; on the stream transport
  // this answer does nothing, and the purge still reports SUCCESS.
  service_->AnswerPurge();
  EXPECT_THAT(purges, ElementsAre("SUCCESS"));
  EXPECT_THAT(events_, IsEmpty());
  // After a purge nothing reconnects, and no connection event is reported.
  EXPECT_FALSE(service_->StreamOpen());
}

TEST_P(PushNotificationRoadTest, RestartRenewsTheCredentials) {
  StartConnected();
  // Restart cancels the stream. Once it ends, the manager starts a fresh initialisation instead of
  // reusing the saved token.
  manager_->Restart();
  service_->EndStream(quilby::ds::CANCELLED);
  ASSERT_TRUE(service_->InitializationOpen());
  service_->IssueToken(new_token_);
  service_->AnswerStream(200);
  EXPECT_THAT(events_, ElementsAre("connection:SUCCESS"));
  EXPECT_EQ(connection_auth_data_.token.value(), new_token_);
}

// Long-lived requests that are open and not asked to stop.
size_t LiveStreams(const test::FakeHttpClient& http) {
  size_t live = 0;
  for (size_t index : http.OpenRequests()) {
    const auto& request = http.request(index);
    // short_lived false marks the long-lived requests, the streams. A cancelled one is on its way
    // out and does not count as live.
    if (!request.context.short_lived && !request.cancelled()) ++live;
  }
  return live;
}

// The service's reply to the first request of an initialisation from
// nothing: a token form's or a check-in's.
std::string InitializationReply(const std::string& url) {
  // The replied values only need to parse; they do not have to match the credentials used
  // elsewhere.
  return url.find("/checkin") != std::string::npos
             ? R"({"vexo_id": "1", "security_token": "2", "version_info": "3"})"
             : R"({"token": "old-token"})";
}

// An acknowledgement sent on the stream a Restart let go fails once the new
// stream has delivered a notification: that one is acknowledged and
// delivered all the same, and the new stream stays open.
TEST_P(PushNotificationRoadTest, LateAckOfAStreamLetGoLeavesTheNewOnesAlone) {
  StartConnected();
  service_->SendNotification("a", "t", VersionData("1"));
  ASSERT_TRUE(service_->AckOpen());
  // The acknowledgement of the first stream, kept so it can be failed after the Restart.
  const size_t old_ack = http_client_.OpenRequests().back();
  manager_->Restart();
  service_->EndStream(quilby::ds::CANCELLED);
  // The Restart's new initialisation gets a token and its stream is confirmed, and then b is sent
  // with version "2".
  service_->IssueToken(new_token_);
  service_->AnswerStream(200);
  service_->SendNotification("b", "t", VersionData("2"));

  // The old acknowledgement fails only now. a is never delivered, because a failure belonging to
  // the stream that was let go neither delivers nor reconnects.
  http_client_.Respond(old_ack, 503, "");
  EXPECT_THAT(service_->AckedMessageIds(), ElementsAre("a", "b"));
  ASSERT_TRUE(service_->AckOpen());
  service_->AnswerAck(200);
  EXPECT_THAT(events_, ElementsAre("connection:SUCCESS", "notification:t:3"));
  // An hour later exactly one stream is still live and no new event has appeared, so the late
  // failure started no reconnection.
  executor_.AdvanceTimeBy(milliseconds(3600000));
  EXPECT_EQ(LiveStreams(http_client_), 1u);
  EXPECT_THAT(events_, ElementsAre("connection:SUCCESS", "notification:t:3"));
}

// The initialisation a Restart or a purge replaced is answered last: its
// reply opens no stream and, on the connection transport, registers
// nothing.
TEST_P(PushNotificationRoadTest, InitializationReplacedWhileItsReplyIsOut) {
  // Each pass starts a new manager. The cleanup at the end of the pass cancels whatever is left
  // open, so the next pass starts clean.
  for (const bool purge : {false, true}) {
    SCOPED_TRACE(purge ? "purge" : "restart");
    Start(RlxAuthData());
    ASSERT_TRUE(service_->InitializationOpen());
    // The newest open request is the initialisation's first step: the check-in on the connection
    // transport, the token form on the stream transport.
    const size_t replaced = http_client_.OpenRequests().back();
    std::vector<std::string> purges;
    if (purge) {
      // A purge of empty auth data answers SUCCESS at once, with no request to the service.
      manager_->PurgeAuthData(RlxAuthData(), 0, [&purges](Status status) {
        purges.push_back(Name(status));
      });
      EXPECT_THAT(purges, ElementsAre("SUCCESS"));
    } else {
      // After Restart, the new initialisation is answered at once. The old one is still open and
      // is answered below.
      manager_->Restart();
      service_->IssueToken(new_token_);
      service_->AnswerStream(200);
    }
    const size_t requests = http_client_.request_count();
    // The replaced initialisation's reply arrives last, in the form its URL calls for.
    http_client_.Respond(
        replaced, 200,
        InitializationReply(http_client_.request(replaced).context.url));
    executor_.AdvanceTimeBy(milliseconds(3600000));
    // An hour later no request has been made since that reply, so it started neither a stream nor
    // a registration.
    EXPECT_EQ(http_client_.request_count(), requests);
    EXPECT_EQ(LiveStreams(http_client_), purge ? 0u : 1u);
    EXPECT_THAT(events_, purge
                             ? std::vector<std::string>{}
                             : std::vector<std::string>{"connection:SUCCESS"});
    if (!purge) {
      EXPECT_EQ(connection_auth_data_.token.value(), new_token_);
    }
    events_.clear();
    manager_.reset();
    // Completing the leftover requests after the reset keeps the next pass from finding them open.
    for (size_t index : http_client_.OpenRequests()) {
      http_client_.Complete(index, quilby::ds::CANCELLED);
    }
  }
}

// The stream asked to stop for a Restart or a purge ends normally instead
// (drained by the service first): the Restart or the purge is carried out.
TEST_P(PushNotificationRoadTest, DrainWhileAStreamIsLetGo) {
  for (const bool purge : {false, true}) {
    SCOPED_TRACE(purge ? "purge" : "restart");
    StartConnected();
    std::vector<std::string> purges;
    // Both the purge and the Restart cancel the stream. Drain then ends it normally instead of
    // with CANCELLED.
    if (purge) {
      manager_->PurgeAuthData(
          service_->SavedAuthData(saved_token_), 0,
          [&purges](Status status) { purges.push_back(Name(status)); });
    } else {
      manager_->Restart();
    }
    service_->Drain();
    if (purge) {
      service_->AnswerPurge();
      EXPECT_THAT(purges, ElementsAre("SUCCESS"));
    } else {
      service_->IssueToken(new_token_);
      service_->AnswerStream(200);
      EXPECT_EQ(connection_auth_data_.token.value(), new_token_);
    }
    executor_.AdvanceTimeBy(milliseconds(3600000));
    // After the drain the purge leaves no stream, while the Restart leaves exactly its new one.
    EXPECT_EQ(LiveStreams(http_client_), purge ? 0u : 1u);
    EXPECT_THAT(events_, purge
                             ? std::vector<std::string>{}
                             : std::vector<std::string>{"connection:SUCCESS"});
    events_.clear();
    manager_.reset();
    for (size_t index : http_client_.OpenRequests()) {
      http_client_.Complete(index, quilby::ds::CANCELLED);
    }
  }
}

TEST_P(PushNotificationRoadTest, DestructionWithWorkPending) {
  StartConnected();
  service_->SendNotification("a", "t", VersionData("1"));
  manager_->SubscribeToMyQuilby("access", "subscriber", [this](Status status) {
    events_.push_back("mine:" + Name(status));
  });
  // After 12 s the paced topic request is out, next to the stream and the acknowledgement of a.
  executor_.AdvanceTimeBy(milliseconds(12000));

  // Destroying the manager cancels its stream. The answers, timers and network reports that follow
  // reach no callback.
  manager_.reset();
  EXPECT_TRUE(service_->StreamCancelled());
  for (size_t index : http_client_.OpenRequests()) {
    http_client_.Respond(index, 200, "{}");
  }
  executor_.AdvanceTimeBy(milliseconds(3600000));
  network_delegate_.SetOnline(false);
  network_delegate_.SetOnline(true);
  EXPECT_THAT(events_, IsEmpty());
}

// Back online, the waiting retry opens a stream that the client refuses
// inside the call; the application drops the manager from the connection
// callback that refusal runs, inside the online report.
TEST_P(PushNotificationRoadTest, ManagerDroppedByTheRetryAnOnlineReportRuns) {
  bool drop_manager = false;
  // Built by hand so that the connection callback can destroy the manager itself once drop_manager
  // is set.
  manager_ = std::make_unique<PushNotificationManager>(
      options_, &network_delegate_, &metrics_delegate_, &executor_,
      &http_client_);
  manager_->Start(
      service_->SavedAuthData(saved_token_), -1,
      [this, &drop_manager](Status status, const RlxAuthData&) {
        events_.push_back("connection:" + Name(status));
        if (drop_manager) manager_.reset();
      },
      [](const std::string&, int64_t) {}, nullptr);
  // The stream of the saved data is confirmed, then ends while offline, so the retry waits for the
  // network.
  service_->AnswerStream(200);
  network_delegate_.SetOnline(false);
  service_->EndStream(quilby::ds::UNAVAILABLE_WHILE_OFFLINE);
  ASSERT_FALSE(service_->StreamOpen());

  drop_manager = true;
  bool refuse = true;
  // Refuses only the first request executed after this point, answering 401 and completing it
  // inside Execute. std::exchange returns the old flag and clears it.
  http_client_.set_on_execute([this, &refuse](size_t index) {
    if (!std::exchange(refuse, false)) return;
    http_client_.SendResponseCode(index, 401);
    http_client_.Complete(index);
  });
  // The online report runs the retry. Its stream is refused within the same call, the AUTH_ERROR
  // callback resets manager_, and the report then returns.
  network_delegate_.SetOnline(true);
  EXPECT_EQ(manager_, nullptr);
  EXPECT_THAT(events_, ElementsAre("connection:SUCCESS",
                                   "connection:UNAVAILABLE_WHILE_OFFLINE",
                                   "connection:AUTH_ERROR"));

  // Nothing of the dropped manager runs on later reports or timers.
  network_delegate_.SetOnline(false);
  network_delegate_.SetOnline(true);
  executor_.AdvanceTimeBy(milliseconds(3600000));
  EXPECT_EQ(events_.size(), 3u);
}

// The application frees its network and metrics delegates once the manager
// is gone, while its HTTP client still holds requests and answers them
// later. The requests ask nothing of the freed delegates (the sanitizer
// pass sees any use), send nothing more and answer the client's online
// question from what they last heard.
TEST_P(PushNotificationRoadTest, RepliesAfterTheManagerAndItsDelegatesAreGone) {
  // kStream leaves only the stream out. The other case leaves a new initialisation, an
  // acknowledgement and a topic request out.
  enum class InFlight { kStream, kInitializationAckAndSubscription };
  for (const InFlight in_flight :
       {InFlight::kStream, InFlight::kInitializationAckAndSubscription}) {
    SCOPED_TRACE(in_flight == InFlight::kStream ? "stream" : "others");
    // The delegates are owned here, so they can be freed while the client still holds requests.
    auto network = std::make_unique<test::FakeNetworkDelegate>();
    auto metrics = std::make_unique<test::RecordingMetricsDelegate>();
    manager_ = std::make_unique<PushNotificationManager>(
        options_, network.get(), metrics.get(), &executor_, &http_client_);
    manager_->Start(
        service_->SavedAuthData(saved_token_), -1,
        [this](Status status, const RlxAuthData&) {
          events_.push_back("connection:" + Name(status));
        },
        [this](const std::string& topic, int64_t) {
          events_.push_back("notification:" + topic);
        },
        [this](Status status) {
          events_.push_back("failure:" + Name(status));
        });
    if (in_flight == InFlight::kInitializationAckAndSubscription) {
      // Confirm the stream, leave an acknowledgement open, and send a topic request after 10 s.
      // Restart then ends the stream and opens a fresh initialisation.
      service_->AnswerStream(200);
      service_->SendNotification("m1", "t", VersionData("1"));
      manager_->SubscribeToMyQuilby("access", "subscriber", nullptr);
      executor_.AdvanceTimeBy(milliseconds(10000));
      manager_->Restart();
      service_->EndStream(quilby::ds::CANCELLED);
      ASSERT_TRUE(service_->InitializationOpen());
      ASSERT_TRUE(service_->AckOpen());
    }
    const std::vector<size_t> open = http_client_.OpenRequests();
    ASSERT_FALSE(open.empty());
    // Each request's delegate now reports offline, the last state it heard before the delegates
    // are freed.
    network->SetOnline(false);
    for (size_t index : open) {
      EXPECT_FALSE(http_client_.request(index).delegate->IsOnline());
    }

    events_.clear();
    manager_.reset();
    network.reset();
    metrics.reset();
    const size_t requests = http_client_.request_count();
    for (size_t index : open) {
      // With the delegates gone, the requests still report offline, from what they last heard.
      EXPECT_FALSE(http_client_.request(index).delegate->IsOnline());
    }
    if (in_flight == InFlight::kStream) {
      // A refused stream would normally lead to a retry and a record.
      http_client_.SendResponseCode(open[0], 503);
      http_client_.Complete(open[0]);
    } else {
      // A check-in reply that would go on to a registration (a token
      // reply on the stream transport), and refusals that would be
      // recorded.
      for (size_t index : http_client_.OpenRequests()) {
        const std::string& url = http_client_.request(index).context.url;
        if (url.find("/checkin") != std::string::npos) {
          http_client_.Respond(
              index, 200,
              R"({"vexo_id": "1", "security_token": "2", "version_info": "3"})");
        } else if (url.find("/subscribe") != std::string::npos) {
          http_client_.Respond(index, 200, R"({"token": "t"})");
        } else {
          http_client_.SendResponseCode(index, 401);
          http_client_.Complete(index);
        }
      }
    }
    executor_.AdvanceTimeBy(milliseconds(3600000));
    // No request was made after the manager and its delegates were gone, nothing is left open, and
    // no callback ran.
    EXPECT_EQ(http_client_.request_count(), requests);
    EXPECT_THAT(http_client_.OpenRequests(), IsEmpty());
    EXPECT_THAT(events_, IsEmpty());
  }
}

// Every option reaches the requests it is meant for.
TEST_P(PushNotificationRoadTest, OptionsReachTheirRequests) {
  options_.rlx_web_api_key = "key-x";
  options_.app_identifier = "app-x";
  options_.rlx_authorized_entity = "4242";
  options_.zpm_stream_base_uri = "https://s.example";
  options_.zpm_connection_base_uri = "https://c.example";
  options_.device_checkin_base_uri = "https://k.example";
  options_.device_registration_base_uri = "https://r.example";
  options_.rlx_token_ttl_secs = 77;
  options_.zpm_stream_max_idle_secs = 11;
  options_.zpm_connection_max_idle_secs = 22;
  options_.zorvel_base_uri = "https://z.example";
  // Runs from nothing to a token and sends one topic request after 10 s, so the URL list holds the
  // initialisation, the stream and the topic request.
  Start(RlxAuthData());
  service_->IssueToken(new_token_);
  manager_->SubscribeToMyQuilby("access", "subscriber", nullptr);
  executor_.AdvanceTimeBy(milliseconds(10000));

  std::vector<std::string> urls;
  for (size_t i = 0; i < http_client_.request_count(); ++i) {
    const auto& request = http_client_.request(i);
    urls.push_back(request.context.url);
    // Only long-lived requests carry the transport's idle option: 11 on the stream transport, 22
    // on the connection transport.
    if (!request.context.short_lived) {
      EXPECT_EQ(request.context.max_idle_seconds,
                service_->type() == ZPM_STREAM ? 11 : 22);
    }
  }
  // The topic URL is built from the topic base URI, the authorised entity and the subscriber
  // token.
  const std::string topics =
      "https://z.example/v1/perusertopics/4242/rel/topics/"
      "?subscriber_token=subscriber";
  if (service_->type() == ZPM_STREAM) {
    // The token form carries the authorised entity and the token lifetime.
    EXPECT_EQ(http_client_.request(0).body, "authorized_entity=4242&ttl=77");
    EXPECT_THAT(urls, ElementsAre("https://s.example/zpm/connect/subscribe",
                                  "https://s.example/zpm/connect/bind?token=" +
                                      new_token_,
                                  topics));
  } else {
    // Request 1 is the registration, and request 2 is the downstream stream, which carries the API
    // key as a header.
    EXPECT_THAT(http_client_.request(1).body, HasSubstr("&app=app-x"));
    EXPECT_THAT(http_client_.request(1).body, HasSubstr("&sender=4242"));
    EXPECT_THAT(http_client_.request(2).context.headers,
                ::testing::Contains(std::make_pair(
                    std::string("X-Korv-Api-Key"), std::string("key-x"))));
    EXPECT_THAT(
        urls,
        ElementsAre("https://k.example/checkin", "https://r.example/register",
                    "https://c.example/v1alpha1:connectDownstream", topics));
  }
}

// The application's HTTP client, executor and callbacks may raise, as a
// Python application's do. Each call that raises ends as if it had ended
// cleanly; its exception then goes on to whoever called in.

// The client takes the request and then throws from Execute: the request
// has failed, and what the client reports on it later reaches nobody.
void RefuseRequest(test::FakeHttpClient* http, size_t refused) {
  // Throws only when the given index is executed. Tests pass request_count() so that the next
  // request made is the one refused.
  http->set_on_execute([refused](size_t index) {
    if (index == refused) throw std::runtime_error("raised by the client");
  });
}

// A callback that accepts every status but throws on CANCELLED, which Restart, Start and purges
// hand to waiting topic requests.
std::function<void(Status)> RaisesOnCancelled() {
  return [](Status status) {
    if (status == quilby::ds::CANCELLED) {
      throw std::runtime_error("raised by the application");
    }
  };
}

TEST_P(PushNotificationRoadTest, AcknowledgementWhoseExecuteThrowsFails) {
  StartConnected();
  RefuseRequest(&http_client_, http_client_.request_count());
  // The acknowledgement's Execute throws while the notification is being read, and the exception
  // comes out of SendNotification.
  EXPECT_THROW(service_->SendNotification("a", "t", VersionData("1")),
               std::runtime_error);
  // Delivered, as a notification whose acknowledgement failed is.
  EXPECT_THAT(events_, ElementsAre("notification:t:2"));

  // b's acknowledgement is still sent and answered; the earlier failure did not stop the
  // acknowledgements that follow.
  service_->SendNotification("b", "t", VersionData("2"));
  service_->AnswerAck(200);
  EXPECT_THAT(events_, ElementsAre("notification:t:2", "notification:t:3"));

  // The failure reconnects; the new stream delivers too.
  executor_.AdvanceTimeBy(milliseconds(1000));
  // The failed acknowledgement reconnects after 1000 ms, as a refused one does.
  EXPECT_TRUE(service_->StreamCancelled());
  service_->EndStream(quilby::ds::CANCELLED);
  ASSERT_TRUE(service_->StreamOpen());
  service_->AnswerStream(200);
  service_->SendNotification("c", "t", VersionData("3"));
  service_->AnswerAck(200);
  EXPECT_THAT(events_, ElementsAre("notification:t:2", "notification:t:3",
                                   "connection:SUCCESS", "notification:t:4"));
  // A refusal by throwing reports no assertion ids.
  EXPECT_THAT(metrics_delegate_.assertion_ids, IsEmpty());
}

TEST_P(PushNotificationRoadTest, TopicRequestWhoseExecuteThrowsIsRetried) {
  StartConnected();
  // The next request made, the first topic request, has its Execute throw.
  RefuseRequest(&http_client_, http_client_.request_count());
  manager_->SubscribeToMyQuilby("access", "subscriber", [this](Status status) {
    events_.push_back("mine:" + Name(status));
  });
  // Sent, refused and retried from the executor's tasks.
  executor_.AdvanceTimeBy(milliseconds(10000));
  manager_->SubscribeToTeamQuilby(
      "access", "subscriber", "abc",
      [this](Status status) { events_.push_back("team:" + Name(status)); });
  // Three rounds of 12 s let both topic requests out, including the retry of the refused one, and
  // grant each.
  GrantTopicRequests(/*rounds=*/3);
  EXPECT_THAT(events_,
              ::testing::UnorderedElementsAre("mine:SUCCESS", "team:SUCCESS"));
}

TEST_P(PushNotificationRoadTest, RaisingCancelledCallbackStopsNoOperation) {
  // Restart.
  StartConnected();
  // No time is advanced, so this topic request is still waiting when Restart cancels it, and its
  // callback throws.
  manager_->SubscribeToMyQuilby("access", "subscriber", RaisesOnCancelled());
  // The exception leaves Restart, but the stream has already been cancelled, and the fresh
  // initialisation follows once the stream ends.
  EXPECT_THROW(manager_->Restart(), std::runtime_error);
  EXPECT_TRUE(service_->StreamCancelled());
  service_->EndStream(quilby::ds::CANCELLED);
  ASSERT_TRUE(service_->InitializationOpen());
  service_->IssueToken(new_token_);
  service_->AnswerStream(200);
  EXPECT_THAT(events_, ElementsAre("connection:SUCCESS"));

  // The fresh initialisation after a refused stream, run by a task.
  events_.clear();
  // This time the cancellation comes from the fresh initialisation that follows the refused
  // stream, which a task starts after 1000 ms.
  manager_->SubscribeToMyQuilby("access", "subscriber", RaisesOnCancelled());
  service_->AnswerStream(401);
  service_->EndStream(quilby::ds::SUCCESS);
  executor_.AdvanceTimeBy(milliseconds(1000));
  ASSERT_TRUE(service_->InitializationOpen());
  service_->IssueToken(new_token_);
  service_->AnswerStream(200);
  EXPECT_THAT(events_,
              ElementsAre("connection:AUTH_ERROR", "connection:SUCCESS"));

  // Purge.
  std::vector<std::string> purges;
  manager_->SubscribeToMyQuilby("access", "subscriber", RaisesOnCancelled());
  // The purge's cancellation of the waiting topic request throws, yet the stream is cancelled and
  // the purge still completes with SUCCESS.
  EXPECT_THROW(manager_->PurgeAuthData(connection_auth_data_, 0,
                                       [&purges](Status status) {
                                         purges.push_back(Name(status));
                                       }),
               std::runtime_error);
  EXPECT_TRUE(service_->StreamCancelled());
  service_->EndStream(quilby::ds::CANCELLED);
  service_->AnswerPurge();
  EXPECT_THAT(purges, ElementsAre("SUCCESS"));
}

// The call that replaces a purge still waiting for its stream to end.
enum class Replacement { kRestart, kStart, kPurge };

// Gives each pass a readable SCOPED_TRACE label.
const char* NameOf(Replacement replacement) {
  switch (replacement) {
    case Replacement::kRestart:
      return "restart";
    case Replacement::kStart:
      return "start";
    case Replacement::kPurge:
      return "purge";
  }
  // Reached only for a value outside the three enumerators.
  return "";
}

// A purge waiting for its stream to end is replaced by a call that raises
// (a topic request's callback refusing the CANCELLED the call gives it):
// the purge's caller still hears CANCELLED, once, and the call that
// replaced it goes on.
TEST_P(PushNotificationRoadTest, PurgeReplacedByACallThatRaisesIsAnswered) {
  for (const Replacement replacement :
       {Replacement::kRestart, Replacement::kStart, Replacement::kPurge}) {
    SCOPED_TRACE(NameOf(replacement));
    StartConnected();
    std::vector<std::string> purges;
    // The purge waits for its cancelled stream to end before doing anything at the service.
    manager_->PurgeAuthData(service_->SavedAuthData(saved_token_), 0,
                            [&purges](Status status) {
                              purges.push_back("first:" + Name(status));
                            });
    ASSERT_TRUE(service_->StreamCancelled());
    // Queued while the purge waits, so the replacing call cancels it and the callback throws.
    manager_->SubscribeToMyQuilby("access", "subscriber", RaisesOnCancelled());

    switch (replacement) {
      case Replacement::kRestart:
        EXPECT_THROW(manager_->Restart(), std::runtime_error);
        break;
      case Replacement::kStart:
        EXPECT_THROW(
            manager_->Start(
                RlxAuthData(), -1,
                [this](Status status, const RlxAuthData& auth_data) {
                  events_.push_back("connection:" + Name(status));
                  connection_auth_data_ = auth_data;
                },
                [](const std::string&, int64_t) {}, [](Status) {}),
            std::runtime_error);
        break;
      case Replacement::kPurge:
        EXPECT_THROW(manager_->PurgeAuthData(
                         service_->SavedAuthData(saved_token_), 0,
                         [&purges](Status status) {
                           purges.push_back("second:" + Name(status));
                         }),
                     std::runtime_error);
        break;
    }
    // The first purge has heard CANCELLED exactly once, even though the replacing call threw.
    EXPECT_THAT(purges, ElementsAre("first:CANCELLED"));

    // Once the old stream ends, the replacing call goes on: the second purge completes, or a new
    // initialisation connects.
    service_->EndStream(quilby::ds::CANCELLED);
    if (replacement == Replacement::kPurge) {
      service_->AnswerPurge();
      EXPECT_THAT(purges, ElementsAre("first:CANCELLED", "second:SUCCESS"));
    } else {
      service_->IssueToken(new_token_);
      service_->AnswerStream(200);
      EXPECT_THAT(events_, ElementsAre("connection:SUCCESS"));
      EXPECT_THAT(purges, ElementsAre("first:CANCELLED"));
    }
    executor_.AdvanceTimeBy(milliseconds(3600000));
    // An hour later no purge callback has run a second time.
    EXPECT_EQ(purges.size(), replacement == Replacement::kPurge ? 2u : 1u);

    events_.clear();
    manager_.reset();
    for (size_t index : http_client_.OpenRequests()) {
      http_client_.Complete(index, quilby::ds::CANCELLED);
    }
  }
}

TEST_P(PushNotificationRoadTest, RetryRaisingInAnOnlineReportLosesNoOther) {
  StartConnected();
  manager_->SubscribeToMyQuilby("access", "subscriber", [this](Status status) {
    events_.push_back("mine:" + Name(status));
  });
  // The stream ends while offline and, after 10 s, the topic request goes out; it is then
  // completed as offline too.
  network_delegate_.SetOnline(false);
  service_->EndStream(quilby::ds::UNAVAILABLE_WHILE_OFFLINE);
  executor_.AdvanceTimeBy(milliseconds(10000));
  const std::vector<size_t> open = http_client_.OpenRequests();
  ASSERT_EQ(open.size(), 1u);
  http_client_.Complete(open[0], quilby::ds::UNAVAILABLE_WHILE_OFFLINE);
  ASSERT_THAT(events_, ElementsAre("connection:UNAVAILABLE_WHILE_OFFLINE"));

  // Both retries wait for the network; the stream's, first, is refused.
  RefuseRequest(&http_client_, http_client_.request_count());
  // The exception comes out of the online report. The stream's refusal is reported as
  // NETWORK_TRANSPORT_ERROR first.
  EXPECT_THROW(network_delegate_.SetOnline(true), std::runtime_error);
  EXPECT_THAT(events_, ElementsAre("connection:UNAVAILABLE_WHILE_OFFLINE",
                                   "connection:NETWORK_TRANSPORT_ERROR"));
  // The topic retry was not lost: it goes out, is granted and reports SUCCESS.
  executor_.AdvanceTimeBy(milliseconds(12000));
  for (size_t index : OpenTopicRequests()) {
    http_client_.Respond(index, 200, "{}");
  }
  EXPECT_THAT(events_, ElementsAre("connection:UNAVAILABLE_WHILE_OFFLINE",
                                   "connection:NETWORK_TRANSPORT_ERROR",
                                   "mine:SUCCESS"));
}

// The network delegate's records are the application's code too.
TEST_P(PushNotificationRoadTest, RaisingNetworkDelegateRecordsStallNothing) {
  StartConnected();
  // Every record the network delegate takes now throws.
  network_delegate_.on_record = [] {
    throw std::runtime_error("raised by the application");
  };
  // A refused acknowledgement.
  service_->SendNotification("a", "t", VersionData("1"));
  // The refused acknowledgement's record throws out of AnswerAck, but a is still delivered.
  EXPECT_THROW(service_->AnswerAck(503), std::runtime_error);
  EXPECT_THAT(events_, ElementsAre("notification:t:2"));
  service_->SendNotification("b", "t", VersionData("2"));
  service_->AnswerAck(200);
  EXPECT_THAT(events_, ElementsAre("notification:t:2", "notification:t:3"));

  // A stream that times out, after the reconnection the refusal asked for.
  executor_.AdvanceTimeBy(milliseconds(1000));
  service_->EndStream(quilby::ds::CANCELLED);
  service_->AnswerStream(200);
  // The timeout's record throws, yet the connection event is reported and a retry comes 1000 ms
  // later.
  EXPECT_THROW(service_->EndStream(quilby::ds::TIMEOUT_EXCEEDED),
               std::runtime_error);
  EXPECT_THAT(events_,
              ElementsAre("notification:t:2", "notification:t:3",
                          "connection:SUCCESS", "connection:TIMEOUT_EXCEEDED"));
  executor_.AdvanceTimeBy(milliseconds(1000));
  ASSERT_TRUE(service_->StreamOpen());
  service_->AnswerStream(200);
  EXPECT_EQ(events_.back(), "connection:SUCCESS");

  // A refused topic request.
  events_.clear();
  manager_->SubscribeToMyQuilby("access", "subscriber", [this](Status status) {
    events_.push_back("mine:" + Name(status));
  });
  executor_.AdvanceTimeBy(milliseconds(10000));
  ASSERT_THAT(OpenTopicRequests(), SizeIs(1));
  // The 429's record throws out of Respond, but the topic request is still retried, within three
  // rounds of 12 s.
  EXPECT_THROW(http_client_.Respond(OpenTopicRequests()[0], 429, ""),
               std::runtime_error);
  for (int i = 0; i < 3 && OpenTopicRequests().empty(); ++i) {
    executor_.AdvanceTimeBy(milliseconds(12000));
  }
  ASSERT_THAT(OpenTopicRequests(), SizeIs(1));
  http_client_.Respond(OpenTopicRequests()[0], 200, "{}");
  EXPECT_THAT(events_, ElementsAre("mine:SUCCESS"));
}

// The factory stored in each Transport: it builds the given service around the fixture's client.
template <typename Service>
std::unique_ptr<MessagingService> Make(test::FakeHttpClient* http) {
  return std::make_unique<Service>(http);
}

// The connection transport alone: its device credentials, which the
// registration may refuse.
class ConnectionRoadTest : public PushNotificationRoadTest {
 protected:
  ConnectionService& connection_service() {
    // Valid only because this suite is instantiated with ConnectionService alone.
    return static_cast<ConnectionService&>(*service_);
  }
  // The paths of the open requests, oldest first.
  std::vector<std::string> OpenPaths() const {
    std::vector<std::string> paths;
    for (size_t index : http_client_.OpenRequests()) {
      const std::string& url = http_client_.request(index).context.url;
      // Keeps the slash, so a registration URL gives "/register".
      paths.push_back(url.substr(url.find_last_of('/')));
    }
    return paths;
  }
};

// Saved device credentials that the registration refuses are not offered
// again: the refusal leads to one fresh check-in, after a delay. Refused
// too, the fresh credentials leave nothing to try again with: the
// application is told, whatever the budget.
TEST_P(ConnectionRoadTest, RefusedRegistrationChecksInAgainOnce) {
  for (const bool fresh_accepted : {true, false}) {
    SCOPED_TRACE(fresh_accepted ? "fresh accepted" : "fresh refused");
    // Device credentials without a token: SavedAuthData fills in the token, and Clear removes it
    // again.
    RlxAuthData credentials_only = service_->SavedAuthData("");
    credentials_only.token.Clear();
    Start(credentials_only, /*max_retries=*/-1);
    // Saved credentials skip the check-in.
    ASSERT_THAT(OpenPaths(), ElementsAre("/register"));
    // The saved credentials are refused with 401. Nothing is sent until the first backoff step of
    // 1000 ms has passed, and then a check-in replaces them.
    http_client_.Respond(http_client_.OpenRequests()[0], 401,
                         "Error=Unauthorized");
    EXPECT_THAT(OpenPaths(), IsEmpty());
    executor_.AdvanceTimeBy(milliseconds(999));
    EXPECT_THAT(OpenPaths(), IsEmpty());
    executor_.AdvanceTimeBy(milliseconds(1));
    ASSERT_THAT(OpenPaths(), ElementsAre("/checkin"));

    if (fresh_accepted) {
      service_->IssueToken(new_token_);
      service_->AnswerStream(200);
      EXPECT_THAT(events_, ElementsAre("connection:SUCCESS"));
      EXPECT_EQ(connection_auth_data_.token.value(), new_token_);
    } else {
      // The fresh credentials are refused with 403, which is final even with the unbounded budget:
      // AUTH_ERROR is reported and no request follows within the hour.
      connection_service().RefuseRegistration(403);
      EXPECT_THAT(events_, ElementsAre("failure:AUTH_ERROR"));
      const size_t requests = http_client_.request_count();
      executor_.AdvanceTimeBy(milliseconds(3600000));
      EXPECT_EQ(http_client_.request_count(), requests);
    }
    manager_.reset();
    for (size_t index : http_client_.OpenRequests()) {
      http_client_.Complete(index, quilby::ds::CANCELLED);
    }
    events_.clear();
  }
}

// A purge whose removal request is out is replaced by a call whose own
// request the client refuses by throwing from Execute: the purge's caller
// still hears CANCELLED, once, also when the removal's reply comes later.
TEST_P(ConnectionRoadTest, PurgeReplacedByACallWhoseExecuteRaisesIsAnswered) {
  for (const Replacement replacement :
       {Replacement::kRestart, Replacement::kStart, Replacement::kPurge}) {
    SCOPED_TRACE(NameOf(replacement));
    StartConnected();
    std::vector<std::string> purges;
    const RlxAuthData saved = service_->SavedAuthData(saved_token_);
    manager_->PurgeAuthData(saved, 0, [&purges](Status status) {
      purges.push_back("first:" + Name(status));
    });
    // On this transport, ending the purge's stream sends the registration removal, and that is the
    // only open request.
    service_->EndStream(quilby::ds::CANCELLED);
    ASSERT_THAT(OpenPaths(), ElementsAre("/register"));
    const size_t removal = http_client_.OpenRequests()[0];

    // The next request made, whichever the replacing call sends first, is refused by throwing from
    // Execute.
    RefuseRequest(&http_client_, http_client_.request_count());
    switch (replacement) {
      case Replacement::kRestart:
        // Its check-in is refused.
        EXPECT_THROW(manager_->Restart(), std::runtime_error);
        break;
      case Replacement::kStart:
        // Its check-in is refused.
        EXPECT_THROW(manager_->Start(
                         RlxAuthData(), -1, [](Status, const RlxAuthData&) {},
                         [](const std::string&, int64_t) {}, [](Status) {}),
                     std::runtime_error);
        break;
      case Replacement::kPurge:
        // Its removal request is refused.
        EXPECT_THROW(
            manager_->PurgeAuthData(saved, 0,
                                    [&purges](Status status) {
                                      purges.push_back("second:" +
                                                       Name(status));
                                    }),
            std::runtime_error);
        break;
    }
    http_client_.set_on_execute(nullptr);
    // A replacing purge first reports its own refused removal as NETWORK_TRANSPORT_ERROR, and then
    // the first purge hears CANCELLED.
    const std::vector<std::string> answered =
        replacement == Replacement::kPurge
            ? std::vector<std::string>{"second:NETWORK_TRANSPORT_ERROR",
                                       "first:CANCELLED"}
            : std::vector<std::string>{"first:CANCELLED"};
    EXPECT_EQ(purges, answered);

    // The removal's late reply adds nothing, not even an hour later.
    http_client_.Respond(removal, 200, "token=deleted");
    executor_.AdvanceTimeBy(milliseconds(3600000));
    EXPECT_EQ(purges, answered);

    manager_.reset();
    for (size_t index : http_client_.OpenRequests()) {
      http_client_.Complete(index, quilby::ds::CANCELLED);
    }
    events_.clear();
  }
}

// Device credentials refused as soon as the check-in issued them leave
// nothing to try again with: the application is told, whatever the budget,
// and nothing more is asked of the service.
TEST_P(ConnectionRoadTest, RegistrationRefusedAfterAFreshCheckInIsFinal) {
  // Both 401 and 403 after a fresh check-in end the road with the unbounded budget, leaving
  // nothing open and sending no further request.
  for (const int code : {401, 403}) {
    SCOPED_TRACE(code);
    Start(RlxAuthData(), /*max_retries=*/-1);
    connection_service().RefuseRegistration(code);
    EXPECT_THAT(events_, ElementsAre("failure:AUTH_ERROR"));
    const size_t requests = http_client_.request_count();
    executor_.AdvanceTimeBy(milliseconds(3600000));
    EXPECT_EQ(http_client_.request_count(), requests);
    EXPECT_THAT(http_client_.OpenRequests(), IsEmpty());
    events_.clear();
  }
}

// Runs the suite that calls ConnectionService's own refusals only with the connection transport.
INSTANTIATE_TEST_SUITE_P(Transports, ConnectionRoadTest,
                         ::testing::Values(Transport{"Connection",
                                                     &Make<ConnectionService>}),
                         [](const ::testing::TestParamInfo<Transport>& info) {
                           return std::string(info.param.name);
                         });

// Runs the shared suite once per transport. The name lambda gives each test the suffix Stream or
// Connection.
INSTANTIATE_TEST_SUITE_P(
    Transports, PushNotificationRoadTest,
    ::testing::Values(Transport{"Stream", &Make<StreamService>},
                      Transport{"Connection", &Make<ConnectionService>}),
    [](const ::testing::TestParamInfo<Transport>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace invalidations
}  // namespace orvik
