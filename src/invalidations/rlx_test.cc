/*
 * Tests for the RLX facade. Each test drives the facade through a scripted fake transport, a fake
 * executor, a fake HTTP client and recording delegates. The fixture builds a facade over a
 * FakeRlxImplementation and keeps a raw pointer to that transport. Through it the tests fire
 * confirmations, drains, stream errors and acknowledgement replies by hand, and Reports collects
 * every callback the facade makes as ordered strings. The cases cover the state machine across
 * initialise, connect, disconnect and purge; which replies are dropped once an operation is
 * replaced; the notification version rule and ack queue; and the paced, newest-first topic request
 * queue. Every fixture test ends by checking the recorded log for tokens.
 */
#include "invalidations/rlx.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "client/base/logging.h"
#include "client/base/testing/fake_task_executor.h"
#include "client/base/testing/log_lines.h"
#include "client/base/testing/recording_provider.h"
#include "client/common/testing/fake_http_client.h"
#include "client/common/testing/recording_metrics_delegate.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "invalidations/testing/fake_network_delegate.h"
#include "invalidations/testing/fake_rlx_implementation.h"
#include "json/value.h"

namespace orvik {
namespace invalidations {
namespace {

using quilby::ds::Status;
using State = RLX::State;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The entity is the path segment after perusertopics in every topic request URL, as the expected
// URLs in RequestsAreBuiltForTheTopicService show.
constexpr char kEntity[] = "100000000001";
// Both the fixture's facade and MakeFacade point topic requests at this base, so expected URLs can
// be built from this one constant.
constexpr char kZorvelBase[] = "https://topics.messaging.invalid";

using ::orvik::test::kSecretMark;

// Each token gets kSecretMark appended, so any log line that carries a token carries the mark as
// well. Equal tokens passed here give equal auth data, which the tests compare directly.
RlxAuthData TokenAuthData(const std::string& token) {
  return test::AuthDataWithToken(token + kSecretMark);
}

// Wraps a version in a notification payload: Data("41") gives {"version": "41"}. Any JSON value
// passes through, which lets the version rule test feed it numbers, nulls, arrays and objects.
Json::Value Data(const Json::Value& version) {
  Json::Value data(Json::objectValue);
  data["version"] = version;
  return data;
}

// Records what the facade reports to its caller, in order.
struct Reports {
  // One string per callback, "name:STATUS" or "notification:STATUS:topic:version", in the order
  // the facade made them; tests clear it between phases.
  std::vector<std::string> events;
  // Overwritten by each initialise callback, so it holds only the auth data of the latest one.
  RlxAuthData last_auth_data;

  // Several callbacks may share a name; tests give distinct names where they must tell a
  // superseded call from the one that ran.
  RLX::InitializeCallback Initialized(const std::string& name = "init") {
    // The lambda holds this, so it must not run once this Reports is gone; the fixture destroys
    // the facade in its destructor body, before any member is destroyed.
    return [this, name](Status status, const RlxAuthData& auth_data) {
      events.push_back(name + ":" + quilby::ds::Status_Name(status));
      last_auth_data = auth_data;
    };
  }
  // A status of SUCCESS under the name "purge" records "purge:SUCCESS", using the name Status_Name
  // gives.
  RLX::StatusCallback Status_(const std::string& name) {
    return [this, name](Status status) {
      events.push_back(name + ":" + quilby::ds::Status_Name(status));
    };
  }
  // All notifications share the "notification" prefix, so tests tell them apart by status, topic
  // and version.
  RLX::NotificationCallback Notified() {
    return [this](Status status, const std::string& topic, int64_t version) {
      events.push_back("notification:" + quilby::ds::Status_Name(status) + ":" +
                       topic + ":" + std::to_string(version));
    };
  }
};

class RlxTest : public ::testing::Test {
 protected:
  RlxTest() {
    // Fine lines too: the scan for secrets must see every line. Each site
    // keeps the threshold it finds on its first arrival.
    Logger::SetSeverity(LogLevel::kFine);
    // The transport is created here so its raw address can be kept before ownership moves into the
    // facade; variant_ stays valid as long as rlx_ holds it.
    auto variant = std::make_unique<test::FakeRlxImplementation>();
    variant_ = variant.get();
    // ZPM_STREAM is the type the facade reports to its delegates, as the expected connection
    // timeouts and HTTP errors show; the transport itself is the fake passed in.
    rlx_ = std::make_unique<RLX>(ZPM_STREAM, std::move(variant), kEntity,
                                 kZorvelBase, &network_delegate_,
                                 &metrics_delegate_, &executor_, &http_client_);
  }

  // Replaces the facade with one over `variant`.
  void UseTransport(std::unique_ptr<test::FakeRlxImplementation> variant) {
    // Assigning rlx_ destroys the previous facade and the previous fake it was given, so nothing
    // taken from the old variant_ may be used after this.
    variant_ = variant.get();
    rlx_ = std::make_unique<RLX>(ZPM_STREAM, std::move(variant), kEntity,
                                 kZorvelBase, &network_delegate_,
                                 &metrics_delegate_, &executor_, &http_client_);
  }

  // Initialises with a token and opens a confirmed stream.
  void ConnectWithToken(const std::string& token = "tok") {
    // The fake transport confirms nothing by itself: the state stays kConnecting until the
    // ReportConnection(SUCCESS) below.
    rlx_->Connect(TokenAuthData(token), reports_.Status_("connection"),
                  reports_.Notified());
    variant_->ReportConnection(quilby::ds::SUCCESS);
    ASSERT_EQ(rlx_->state(), State::kConnected);
    // The connection callback's SUCCESS is cleared so each test's expectations start with what
    // follows the connect.
    reports_.events.clear();
  }

  void Notify(const std::string& message_id, const Json::Value& data,
              const std::string& topic = "topic") {
    // Notifications go out under the topic "topic" unless one is given, and the expected event
    // strings depend on it.
    variant_->DeliverNotification(message_id, topic, data);
  }

  // The facade goes first, while the executor, delegates and HTTP client it was handed still
  // exist. Any line it logs while tearing down is then recorded before the secret scan reads the
  // log.
  ~RlxTest() override {
    rlx_.reset();
    test::ExpectNoSecretLogged(*provider_);
  }

  // Returns the recorded lines that contain text; after a test replaces provider_, only lines
  // logged since the replacement are seen.
  std::vector<std::string> LinesWith(const std::string& text) const {
    return test::LinesWith(*provider_, text);
  }

  // Declared first so it is set up before the constructor body builds the facade, so the lines
  // logged while the facade is built are recorded.
  std::shared_ptr<test::RecordingProvider> provider_ =
      test::ResetLoggerWithRecordingProvider();
  test::FakeTaskExecutor executor_;
  test::FakeNetworkDelegate network_delegate_;
  test::RecordingMetricsDelegate metrics_delegate_;
  test::FakeHttpClient http_client_;
  // Non-owning; it points at the transport rlx_ holds and is updated by UseTransport.
  test::FakeRlxImplementation* variant_ = nullptr;
  std::unique_ptr<RLX> rlx_;
  Reports reports_;
};

// The facade as the manager makes it, with the transport the type names.
std::unique_ptr<RLX> MakeFacade(RlxImplementationType type,
                                NetworkDelegate* network_delegate,
                                MetricsDelegate* metrics_delegate,
                                TaskExecutor* executor, HttpClient* http) {
  // Unlike the fixture, this goes through the settings constructor. The facade picks its own
  // transport from rlx_implementation_type and talks through the fake HTTP client instead of a
  // fake transport.
  RlxSettings settings;
  settings.rlx_implementation_type = type;
  settings.rlx_web_api_key = "key";
  settings.app_identifier = "app";
  settings.rlx_authorized_entity = kEntity;
  settings.zpm_stream_base_uri = "https://stream.messaging.invalid";
  settings.zpm_connection_base_uri = "https://connection.messaging.invalid";
  settings.device_checkin_base_uri = "https://checkin.messaging.invalid";
  settings.device_registration_base_uri =
      "https://registration.messaging.invalid";
  // 604800 seconds is seven days.
  settings.rlx_token_ttl_secs = 604800;
  settings.zpm_stream_max_idle_secs = 60;
  settings.zpm_connection_max_idle_secs = 60;
  // Topic requests use the same base as the fixture, so URL expectations hold for either
  // constructor.
  settings.zorvel_base_uri = kZorvelBase;
  return std::make_unique<RLX>(settings, network_delegate, metrics_delegate,
                               executor, http);
}

TEST_F(RlxTest, TransportTypeChoosesTheTransport) {
  // lines are the expected log lines containing "ZPM", in order; made says whether a transport was
  // created.
  struct Case {
    RlxImplementationType type;
    std::vector<std::string> lines;
    bool made;
  };
  // The value 3 lies past the listed types, so no transport is made: one assertion id is recorded
  // and every call fails without a request. An unknown type falls back to the stream transport and
  // logs one extra line.
  const Case cases[] = {
      {UNKNOWN_RLX_IMPLEMENTATION_TYPE,
       {"RLX implementation unknown, defaulting to ZPM Stream.",
        "Using ZPM Stream implementation."},
       true},
      {ZPM_STREAM, {"Using ZPM Stream implementation."}, true},
      {ZPM_CONNECTION, {"Using ZPM Connection implementation."}, true},
      {static_cast<RlxImplementationType>(3), {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // A fresh recorder per case keeps one case's ZPM lines out of the next case's count.
    provider_ = test::ResetLoggerWithRecordingProvider();
    // Cleared so the emptiness check below sees only this case's construction.
    metrics_delegate_.assertion_ids.clear();
    auto rlx = MakeFacade(c.type, &network_delegate_, &metrics_delegate_,
                          &executor_, &http_client_);
    const std::vector<std::string> lines = LinesWith("ZPM");
    ASSERT_EQ(lines.size(), c.lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_THAT(lines[i], HasSubstr(c.lines[i]));
    }
    // An assertion id is recorded exactly when no transport was made.
    EXPECT_EQ(metrics_delegate_.assertion_ids.empty(), c.made);
    if (c.made) {
      // Only the stream transport reuses a token without credentials.
      EXPECT_EQ(rlx->CanReuseAuthData(TokenAuthData("t")),
                c.type != ZPM_CONNECTION);
      continue;
    }
    // Without a transport nothing is sent, and every operation still ends.
    EXPECT_THAT(metrics_delegate_.assertion_ids, ElementsAre(0x71e6c511u));
    // Each of these callbacks runs before its call returns, since the events are checked straight
    // after with no transport or executor step in between.
    rlx->Initialize(RlxAuthData(), reports_.Initialized());
    rlx->Connect(TokenAuthData("t"), reports_.Status_("connection"),
                 reports_.Notified());
    rlx->PurgeAuthData(TokenAuthData("t"), reports_.Status_("purge"));
    EXPECT_THAT(reports_.events,
                ElementsAre("init:INVALID_ARGUMENT", "connection:AUTH_ERROR",
                            "purge:INVALID_ARGUMENT"));
    // None of the three calls reached the HTTP client.
    EXPECT_EQ(http_client_.request_count(), 0u);
  }
}

TEST_F(RlxTest, InitializeReportsTheOutcomeAndTheNewAuthData) {
  // Initialize hands the call to the transport and stays in kInitializing until the transport
  // replies.
  rlx_->Initialize(RlxAuthData(), reports_.Initialized());
  EXPECT_EQ(rlx_->state(), State::kInitializing);
  ASSERT_EQ(variant_->initialize_calls().size(), 1u);
  // The caller receives the auth data from the transport's reply, not the empty auth data it
  // passed in.
  variant_->FinishInitialize(quilby::ds::SUCCESS, TokenAuthData("new"));
  EXPECT_EQ(rlx_->state(), State::kInitialized);
  EXPECT_THAT(reports_.events, ElementsAre("init:SUCCESS"));
  EXPECT_EQ(reports_.last_auth_data, TokenAuthData("new"));
  EXPECT_THAT(LinesWith("RLX successfully initiated."), testing::SizeIs(1));

  // A failed re-initialisation drops the facade to kUninitialized rather than leaving it in
  // kInitialized.
  rlx_->Initialize(TokenAuthData("new"), reports_.Initialized());
  variant_->FinishInitialize(quilby::ds::NETWORK_TRANSPORT_ERROR,
                             RlxAuthData());
  EXPECT_EQ(rlx_->state(), State::kUninitialized);
  EXPECT_THAT(LinesWith("RLX initialize failure: NETWORK_TRANSPORT_ERROR"),
              testing::SizeIs(1));
}

TEST_F(RlxTest, ConnectConfirmsOnceAndLogsNoToken) {
  rlx_->Connect(TokenAuthData("token-value"), reports_.Status_("connection"),
                reports_.Notified());
  EXPECT_EQ(rlx_->state(), State::kConnecting);
  // Only the transport's confirmation moves kConnecting on to kConnected, and it reports SUCCESS
  // to the caller once.
  variant_->ReportConnection(quilby::ds::SUCCESS);
  EXPECT_EQ(rlx_->state(), State::kConnected);
  EXPECT_THAT(reports_.events, ElementsAre("connection:SUCCESS"));
  EXPECT_THAT(LinesWith("RLX token = "), ElementsAre(HasSubstr("<Redacted>")));
}

TEST_F(RlxTest, ConnectWithUnusableAuthDataFailsAtOnce) {
  // Empty auth data is refused before the transport is called, so no stream exists to end and the
  // caller hears at once, with two log lines.
  rlx_->Connect(RlxAuthData(), reports_.Status_("connection"),
                reports_.Notified());
  EXPECT_THAT(reports_.events, ElementsAre("connection:AUTH_ERROR"));
  EXPECT_EQ(rlx_->state(), State::kInitialized);
  EXPECT_TRUE(variant_->connect_calls().empty());
  EXPECT_THAT(LinesWith("RLX connect failure: auth data is not valid"),
              testing::SizeIs(1));
  EXPECT_THAT(LinesWith("RLX connection error: AUTH_ERROR"),
              testing::SizeIs(1));
}

TEST_F(RlxTest, StreamEndsReachTheConnectionCallback) {
  struct Case {
    Status status;
    bool timeout_reported;
  };
  // Only TIMEOUT_EXCEEDED is passed to the network delegate as a connection timeout, tagged with
  // the stream type; the other errors reach only the caller.
  for (const Case& c : {Case{quilby::ds::TIMEOUT_EXCEEDED, true},
                        Case{quilby::ds::NETWORK_TRANSPORT_ERROR, false},
                        Case{quilby::ds::AUTH_ERROR, false}}) {
    SCOPED_TRACE(quilby::ds::Status_Name(c.status));
    // Cleared because the same facade connects once per case.
    network_delegate_.connection_timeouts.clear();
    // Each case reconnects on the same facade, which the previous case left in kInitialized.
    ConnectWithToken();
    // A failed confirmation is only logged; the end follows.
    variant_->ReportConnection(quilby::ds::AUTH_ERROR);
    EXPECT_THAT(reports_.events, IsEmpty());
    // The end returns the facade to kInitialized and passes the error status to the connection
    // callback unchanged.
    variant_->EndWithError(c.status);
    EXPECT_EQ(rlx_->state(), State::kInitialized);
    EXPECT_THAT(reports_.events,
                ElementsAre("connection:" + quilby::ds::Status_Name(c.status)));
    EXPECT_EQ(network_delegate_.connection_timeouts,
              c.timeout_reported
                  ? std::vector<RlxImplementationType>{ZPM_STREAM}
                  : std::vector<RlxImplementationType>{});
  }
  // None of these ends counts as an out-of-state call.
  EXPECT_THAT(metrics_delegate_.assertion_ids, IsEmpty());
}

TEST_F(RlxTest, DrainReconnectsWithoutTellingTheCallerAgain) {
  ConnectWithToken();
  // A drain reconnects with the same auth data. The caller already heard of the first confirmation
  // and is not told of the second.
  variant_->EndWithDrain();
  EXPECT_EQ(rlx_->state(), State::kConnecting);
  ASSERT_EQ(variant_->connect_calls().size(), 2u);
  variant_->ReportConnection(quilby::ds::SUCCESS);
  EXPECT_EQ(rlx_->state(), State::kConnected);
  EXPECT_THAT(reports_.events, IsEmpty());

  // A reconnect after a drain that fails is reported.
  variant_->EndWithDrain();
  // The error ends the stream opened after the drain, so the caller hears of it even though the
  // drain itself was silent.
  variant_->EndWithError(quilby::ds::TEMPORARILY_UNAVAILABLE);
  EXPECT_THAT(reports_.events,
              ElementsAre("connection:TEMPORARILY_UNAVAILABLE"));
  EXPECT_THAT(metrics_delegate_.assertion_ids, IsEmpty());
}

// A stream asked to stop that ends normally (drained by the service, or
// reported so by a client that completes its cancelled requests as
// successes) has ended all the same: the operation waiting for it runs,
// rather than a reconnect with the auth data that operation replaces.
TEST_F(RlxTest, StreamDrainedWhileDisconnectingRunsTheWaitingOperation) {
  // Each case names an operation started mid-stream, with the state and the events expected once
  // the stream has drained.
  struct Case {
    const char* name;
    std::function<void(RLX&)> operation;
    State state_after_the_end;
    std::vector<std::string> events_after_the_end;
  };
  // Initialize and connect leave the facade waiting on the transport. Purge is answered at once
  // here, so it completes with SUCCESS and leaves kUninitialized.
  const Case cases[] = {
      {"initialize",
       [this](RLX& rlx) {
         rlx.Initialize(RlxAuthData(), reports_.Initialized());
       },
       State::kInitializing,
       {}},
      {"purge",
       [this](RLX& rlx) {
         rlx.PurgeAuthData(TokenAuthData("tok"), reports_.Status_("purge"));
       },
       State::kUninitialized,
       {"purge:SUCCESS"}},
      {"connect",
       [this](RLX& rlx) {
         rlx.Connect(TokenAuthData("new"), reports_.Status_("new connection"),
                     reports_.Notified());
       },
       State::kConnecting,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh transport per case, so its call lists count from zero.
    UseTransport(std::make_unique<test::FakeRlxImplementation>());
    // Makes the purge reply arrive inside the purge call, so the purge case has finished by the
    // end of the drain.
    variant_->set_purge_answers_at_once(true);
    ConnectWithToken();
    // m1's acknowledgement is sent at once and left unanswered, which keeps m2 queued behind it.
    Notify("m1", Data("1"));
    Notify("m2", Data("1"));  // Waits for the first acknowledgement.
    c.operation(*rlx_);
    // The stream ends normally while disconnecting; the waiting operation must run instead of the
    // reconnect a drain otherwise starts.
    variant_->EndWithDrain();
    EXPECT_EQ(rlx_->state(), c.state_after_the_end);
    EXPECT_EQ(reports_.events, c.events_after_the_end);
    // Only the initialise case reaches the transport's Initialize.
    EXPECT_EQ(variant_->initialize_calls().size(),
              c.state_after_the_end == State::kInitializing ? 1u : 0u);
    const auto& streams = variant_->connect_calls();
    ASSERT_EQ(streams.size(),
              c.state_after_the_end == State::kConnecting ? 2u : 1u);
    // A second stream exists only in the connect case, and it uses the new auth data rather than
    // the drained stream's.
    EXPECT_EQ(streams.back().auth_data,
              TokenAuthData(
                  c.state_after_the_end == State::kConnecting ? "new" : "tok"));
    // The waiting acknowledgement belonged to the stream that ended.
    variant_->FinishAck(quilby::ds::SUCCESS);
    // m2 was dropped with the old stream, so finishing m1's ack sends nothing more.
    EXPECT_EQ(variant_->ack_calls().size(), 1u);
    EXPECT_THAT(metrics_delegate_.assertion_ids, IsEmpty());
    reports_.events.clear();
  }
}

TEST_F(RlxTest, InitializeWhileConnectedWaitsForTheStreamToEnd) {
  ConnectWithToken();
  // The flag is copied out before Initialize so it can still be read after the facade has moved
  // on.
  auto cancel_flag = variant_->connect_calls()[0].cancel_flag;
  // Initialize on a live stream cancels it and waits in kDisconnecting; the transport is asked to
  // initialise only once the stream has ended.
  rlx_->Initialize(TokenAuthData("tok"), reports_.Initialized());
  EXPECT_TRUE(cancel_flag->load());
  EXPECT_EQ(rlx_->state(), State::kDisconnecting);
  EXPECT_TRUE(variant_->initialize_calls().empty());

  // A late confirmation changes nothing.
  variant_->ReportConnection(quilby::ds::SUCCESS);
  EXPECT_EQ(rlx_->state(), State::kDisconnecting);

  // This CANCELLED end is the one the facade asked for, so it starts the waiting initialise and is
  // not reported to the connection callback.
  variant_->EndWithError(quilby::ds::CANCELLED);
  EXPECT_EQ(rlx_->state(), State::kInitializing);
  EXPECT_EQ(variant_->initialize_calls().size(), 1u);
  EXPECT_THAT(reports_.events, IsEmpty());
}

TEST_F(RlxTest, SupersededPurgeIsCompletedWithCancelled) {
  ConnectWithToken();
  // The purge waits for the live stream to end before it can run.
  rlx_->PurgeAuthData(TokenAuthData("tok"), reports_.Status_("purge"));
  // The newer operation replaces the waiting purge, which is answered CANCELLED at once; the
  // initialise itself still waits for the stream's end.
  rlx_->Initialize(RlxAuthData(), reports_.Initialized("second init"));
  EXPECT_THAT(reports_.events, ElementsAre("purge:CANCELLED"));

  variant_->EndWithError(quilby::ds::CANCELLED);
  EXPECT_EQ(variant_->initialize_calls().size(), 1u);
  // The superseded purge never reaches the transport.
  EXPECT_EQ(variant_->purge_calls().size(), 0u);
  variant_->FinishInitialize(quilby::ds::SUCCESS, TokenAuthData("tok"));
  EXPECT_THAT(reports_.events,
              ElementsAre("purge:CANCELLED", "second init:SUCCESS"));
}

// Whoever asked for a superseded initialisation or connection hears from
// the operation that replaced it; a CANCELLED would read as a final failure.
TEST_F(RlxTest, SupersededInitializeAndConnectAreDropped) {
  ConnectWithToken();
  // All three calls arrive while the stream is disconnecting, so each replaces the last as the
  // waiting operation, and the two replaced ones are never called back.
  rlx_->Initialize(RlxAuthData(), reports_.Initialized("first init"));
  rlx_->Connect(TokenAuthData("tok"), reports_.Status_("connect"),
                reports_.Notified());
  rlx_->Initialize(RlxAuthData(), reports_.Initialized("second init"));
  EXPECT_THAT(reports_.events, IsEmpty());

  variant_->EndWithError(quilby::ds::CANCELLED);
  ASSERT_EQ(variant_->initialize_calls().size(), 1u);
  variant_->FinishInitialize(quilby::ds::SUCCESS, TokenAuthData("tok"));
  EXPECT_THAT(reports_.events, ElementsAre("second init:SUCCESS"));
  // The replaced Connect never opened a stream; the one call counted is the fixture's own.
  EXPECT_EQ(variant_->connect_calls().size(), 1u);
}

// A reply to an operation that a later one replaced is dropped: taken for
// the current one's, it would move the state under it.
TEST_F(RlxTest, RepliesToReplacedOperationsAreDropped) {
  // Two Initialize calls reach the transport. One reply does not complete the newer call: the
  // state stays kInitializing and no callback runs.
  rlx_->Initialize(RlxAuthData(), reports_.Initialized("first"));
  rlx_->Initialize(RlxAuthData(), reports_.Initialized("second"));
  variant_->FinishInitialize(quilby::ds::SUCCESS, TokenAuthData("first"));
  EXPECT_EQ(rlx_->state(), State::kInitializing);

  // Nothing is connected, so the purge starts at once in place of the pending initialise, and the
  // initialise reply that follows is dropped.
  rlx_->PurgeAuthData(TokenAuthData("tok"), reports_.Status_("purge"));
  variant_->FinishInitialize(quilby::ds::SUCCESS, TokenAuthData("second"));
  EXPECT_EQ(rlx_->state(), State::kPurgingAuthData);
  EXPECT_THAT(reports_.events, IsEmpty());

  // A replaced purge is still answered; the state is its successor's.
  rlx_->Initialize(RlxAuthData(), reports_.Initialized("third"));
  variant_->FinishPurge(quilby::ds::SUCCESS);
  EXPECT_EQ(rlx_->state(), State::kInitializing);
  variant_->FinishInitialize(quilby::ds::SUCCESS, TokenAuthData("third"));
  EXPECT_EQ(rlx_->state(), State::kInitialized);
  EXPECT_THAT(reports_.events, ElementsAre("purge:SUCCESS", "third:SUCCESS"));
  EXPECT_EQ(reports_.last_auth_data, TokenAuthData("third"));
}

// A transport that confirms each stream during Connect, as one does whose
// HTTP client answers inside the call.
class ConfirmingRlxImplementation : public test::FakeRlxImplementation {
 public:
  // Confirms with SUCCESS before returning, so the facade's connection callback runs before the
  // facade has received the cancel flag.
  std::shared_ptr<HttpDelegate::CancelFlag> Connect(
      const RlxAuthData& auth_data, StatusCallback on_connection,
      NotificationCallback on_notification, DrainCallback on_drain,
      StatusCallback on_error) override {
    // on_connection is copied before it is moved into the base class, so the copy can still be
    // called after the move.
    const StatusCallback confirm = on_connection;
    auto cancel_flag = FakeRlxImplementation::Connect(
        auth_data, std::move(on_connection), std::move(on_notification),
        std::move(on_drain), std::move(on_error));
    confirm(quilby::ds::SUCCESS);
    return cancel_flag;
  }
};

// The caller replaces a stream from its confirmation, before the transport
// has handed back the cancel flag: the stream must not stay open, nor its
// end be taken for the current operation's.
TEST_F(RlxTest, StreamReplacedInsideConnectIsCancelled) {
  UseTransport(std::make_unique<ConfirmingRlxImplementation>());
  // The connection callback calls Initialize from inside Connect, so the facade can cancel the
  // stream only once the flag comes back.
  rlx_->Connect(
      TokenAuthData("tok"),
      [this](Status status) {
        reports_.events.push_back("connection:" +
                                  quilby::ds::Status_Name(status));
        rlx_->Initialize(RlxAuthData(), reports_.Initialized());
      },
      reports_.Notified());
  ASSERT_EQ(variant_->connect_calls().size(), 1u);
  // The flag is already set by the time Connect returns.
  EXPECT_TRUE(variant_->connect_calls()[0].cancel_flag->load());
  EXPECT_EQ(rlx_->state(), State::kInitializing);

  // The end of the cancelled stream must not disturb the initialise that replaced it.
  variant_->EndWithError(quilby::ds::CANCELLED);
  EXPECT_EQ(rlx_->state(), State::kInitializing);
  EXPECT_THAT(reports_.events, ElementsAre("connection:SUCCESS"));
  // Only the missing flag at the disconnect is reported.
  EXPECT_THAT(metrics_delegate_.assertion_ids, ElementsAre(0x557a2673u));
}

TEST_F(RlxTest, PurgeAlwaysLeavesTheFacadeUninitialized) {
  for (Status status : {quilby::ds::SUCCESS, quilby::ds::GENERIC_ERROR}) {
    reports_.events.clear();
    // Each round connects again on the same facade, starting from the kUninitialized state the
    // previous purge left.
    ConnectWithToken();
    // A purge on a live stream disconnects first, purges after the stream ends, and returns to
    // kUninitialized whatever the purge reply.
    rlx_->PurgeAuthData(TokenAuthData("tok"), reports_.Status_("purge"));
    EXPECT_EQ(rlx_->state(), State::kDisconnecting);
    variant_->EndWithError(quilby::ds::CANCELLED);
    EXPECT_EQ(rlx_->state(), State::kPurgingAuthData);
    variant_->FinishPurge(status);
    EXPECT_EQ(rlx_->state(), State::kUninitialized);
    EXPECT_THAT(reports_.events,
                ElementsAre("purge:" + quilby::ds::Status_Name(status)));
  }
  // Each outcome logs its own line, once across both rounds.
  EXPECT_THAT(LinesWith("RLX auth data successfully purged."),
              testing::SizeIs(1));
  EXPECT_THAT(LinesWith("RLX auth data purging failure: GENERIC_ERROR"),
              testing::SizeIs(1));
}

TEST_F(RlxTest, StoredConnectThatFailsAtOnceLeavesNothingStored) {
  ConnectWithToken();
  // Empty auth data queued behind the disconnect is checked only when it runs. At the stream's end
  // it fails with AUTH_ERROR, leaving no operation waiting and recording no assertion.
  rlx_->Connect(RlxAuthData(), reports_.Status_("second"), reports_.Notified());
  variant_->EndWithError(quilby::ds::CANCELLED);
  EXPECT_THAT(reports_.events, ElementsAre("second:AUTH_ERROR"));
  EXPECT_EQ(rlx_->state(), State::kInitialized);
  EXPECT_THAT(metrics_delegate_.assertion_ids, IsEmpty());
}

// A transport whose Connect hands back no cancel flag.
class FlaglessRlxImplementation : public test::FakeRlxImplementation {
 public:
  // Opens the stream like the base fake but hands back a null flag, so the facade has no flag to
  // set.
  std::shared_ptr<HttpDelegate::CancelFlag> Connect(
      const RlxAuthData& auth_data, StatusCallback on_connection,
      NotificationCallback on_notification, DrainCallback on_drain,
      StatusCallback on_error) override {
    FakeRlxImplementation::Connect(auth_data, std::move(on_connection),
                                   std::move(on_notification),
                                   std::move(on_drain), std::move(on_error));
    return nullptr;
  }
};

TEST_F(RlxTest, DisconnectWithoutCancelFlagEndsAtOnce) {
  UseTransport(std::make_unique<FlaglessRlxImplementation>());
  rlx_->Connect(TokenAuthData("tok"), reports_.Status_("connection"),
                reports_.Notified());
  // With no flag to set, the disconnect for Initialize completes at once: the facade records an
  // assertion id, logs that the flag is null, and moves straight to kInitializing.
  rlx_->Initialize(RlxAuthData(), reports_.Initialized());
  EXPECT_THAT(metrics_delegate_.assertion_ids, ElementsAre(0x557a2673u));
  EXPECT_THAT(LinesWith("RLX::should_disconnect_ is null on state 6"),
              testing::SizeIs(1));
  EXPECT_EQ(rlx_->state(), State::kInitializing);
  EXPECT_THAT(reports_.events, IsEmpty());
}

TEST_F(RlxTest, OutOfStateCallsAreReportedAndPassedOn) {
  // The second Initialize arrives while the first is pending, and Connect arrives before either is
  // answered; each call is counted as out of state and still forwarded.
  rlx_->Initialize(RlxAuthData(), reports_.Initialized());
  rlx_->Initialize(RlxAuthData(), reports_.Initialized());
  rlx_->Connect(TokenAuthData("tok"), reports_.Status_("connection"),
                reports_.Notified());
  // A drain before the stream is confirmed still reconnects.
  variant_->EndWithDrain();
  EXPECT_THAT(metrics_delegate_.assertion_ids,
              ElementsAre(0x343e781au, 0xcf10d848u, 0x382580f4u));
  // Both initialise calls reached the transport, and so did both streams, including the one opened
  // after the drain.
  EXPECT_EQ(variant_->initialize_calls().size(), 2u);
  EXPECT_EQ(variant_->connect_calls().size(), 2u);
}

TEST_F(RlxTest, DestructionCancelsTheStreamAndSilencesLateCallbacks) {
  ConnectWithToken();
  // The stream's flag and drain callback are taken before the facade goes, to be fired afterwards
  // the way a late transport would fire them.
  auto cancel_flag = variant_->connect_calls()[0].cancel_flag;
  auto on_drain = variant_->connect_calls()[0].on_drain;
  // An unanswered ack and a sent topic request are also left outstanding.
  Notify("m1", Data("41"));
  rlx_->Subscribe("access", "subscriber", "Quilby", reports_.Status_("sub"));
  // Eleven seconds is past the ten-second wait before the first topic request, as
  // OneRequestAtATimePacedNewestFirst shows.
  executor_.AdvanceTimeBy(std::chrono::seconds(11));
  ASSERT_EQ(http_client_.request_count(), 1u);
  auto ack = variant_->ack_calls().at(0).callback;

  // Destruction sets the stream's cancel flag. Every late ack reply, drain, HTTP response and
  // timer after this must reach no callback.
  rlx_.reset();
  EXPECT_TRUE(cancel_flag->load());
  ack(quilby::ds::SUCCESS);
  on_drain();
  http_client_.Respond(0, 200, "{}");
  // Runs any tasks the executor still holds, so a timer left by the destroyed facade would fire
  // here.
  executor_.AdvanceTimeBy(std::chrono::seconds(60));
  EXPECT_THAT(reports_.events, IsEmpty());
}

TEST_F(RlxTest, DestructionWhileTheStreamOpensCancelsIt) {
  // Built through MakeFacade, so Connect goes through the stream transport and the fake HTTP
  // client.
  std::unique_ptr<RLX> rlx =
      MakeFacade(ZPM_STREAM, &network_delegate_, &metrics_delegate_, &executor_,
                 &http_client_);
  // The facade is destroyed from inside the client's Execute while Connect is still running, and
  // the request it was opening must come out cancelled.
  http_client_.set_on_execute([&rlx](size_t) { rlx.reset(); });
  rlx->Connect(TokenAuthData("t"), reports_.Status_("connection"),
               reports_.Notified());
  ASSERT_EQ(http_client_.request_count(), 1u);
  EXPECT_TRUE(http_client_.request(0).cancelled());
  http_client_.set_on_execute(nullptr);
  // A late reply to the cancelled request reaches no callback.
  http_client_.Respond(0, 200, "");
  EXPECT_THAT(reports_.events, IsEmpty());
}

TEST_F(RlxTest, NotificationVersionRule) {
  struct Case {
    Json::Value version;
    int64_t expected;
    bool logged;
  };
  // An object with no version member, used after the table.
  Json::Value missing(Json::objectValue);
  // The version is read as a 64-bit integer and one is added: "41" gives 42, "-1" gives 0, "-5"
  // gives -4. Leading spaces and "+" are accepted. Trailing text, decimals, null, arrays and
  // objects are refused. A refused value gives 0 and one log line.
  const Case cases[] = {
      {"41", 42, false},
      {41, 42, false},
      {" 41", 42, false},
      {"+41", 42, false},
      {"-1", 0, false},
      {"-5", -4, false},
      {Json::Value(), 0, true},
      {"", 0, true},
      {"abc", 0, true},
      {"41abc", 0, true},
      {"41 ", 0, true},
      {"4.5", 0, true},
      {4.5, 0, true},
      {"9223372036854775807", 0, true},
      {"99999999999999999999", 0, true},
      {Json::Value::UInt64(18446744073709551615u), 0, true},
      {"9223372036854775806", INT64_MAX, false},
      {"-9223372036854775808", INT64_MIN + 1, false},
      {Json::Value(Json::arrayValue), 0, true},
      {Json::Value(Json::objectValue), 0, true},
  };
  ConnectWithToken();
  // Because one is added, INT64_MAX itself is refused, while INT64_MIN becomes INT64_MIN + 1.
  // Values beyond 64 bits, as a string or as an unsigned JSON number, are refused as well.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version.toStyledString());
    // A new recorder per case, so the log line count is this case's alone.
    provider_ = test::ResetLoggerWithRecordingProvider();
    reports_.events.clear();
    Notify("m", Data(c.version));
    // Each ack is answered before the next notification, so each case gets exactly one callback.
    variant_->FinishAck(quilby::ds::SUCCESS);
    EXPECT_THAT(reports_.events, ElementsAre("notification:SUCCESS:topic:" +
                                             std::to_string(c.expected)));
    EXPECT_EQ(
        LinesWith("Notification didn't contain change log, using 0").size(),
        c.logged ? 1u : 0u);
  }
  // A missing member is a missing version.
  reports_.events.clear();
  Notify("m", missing);
  variant_->FinishAck(quilby::ds::SUCCESS);
  EXPECT_THAT(reports_.events, ElementsAre("notification:SUCCESS:topic:0"));
}

TEST_F(RlxTest, ComplianceTitleReportsTheComplianceTopic) {
  ConnectWithToken();
  Json::Value data = Data("1");
  // Only an exact title reroutes: the upper-case title reports the compliance topic, while the
  // lower-case one keeps the given topic. Both report version "1" plus one.
  data["title"] = "SYNC_WITH_EMM";
  Notify("message-7", data);
  // The ack carries the message id the notification came with.
  EXPECT_EQ(variant_->ack_calls().back().message_id, "message-7");
  variant_->FinishAck(quilby::ds::SUCCESS);
  data["title"] = "sync_with_emm";
  Notify("message-8", data);
  variant_->FinishAck(quilby::ds::SUCCESS);
  EXPECT_THAT(reports_.events,
              ElementsAre("notification:SUCCESS:/topics/private/compliance:2",
                          "notification:SUCCESS:topic:2"));
}

TEST_F(RlxTest, WaitingAcknowledgementsAreServedNewestFirst) {
  ConnectWithToken();
  // m1's ack goes out at once, and m2 to m4 wait behind it.
  for (int i = 1; i <= 4; ++i) {
    Notify("m" + std::to_string(i), Data(std::to_string(i)), "t");
  }
  ASSERT_EQ(variant_->ack_calls().size(), 1u);
  // After m1, the waiting acks go newest first: m4, m3, m2. Each version is i plus one, so the
  // events read 2, 5, 4, 3.
  for (const char* expected : {"m1", "m4", "m3", "m2"}) {
    ASSERT_EQ(variant_->ack_calls().back().message_id, expected);
    variant_->FinishAck(quilby::ds::SUCCESS);
  }
  EXPECT_THAT(
      reports_.events,
      ElementsAre("notification:SUCCESS:t:2", "notification:SUCCESS:t:5",
                  "notification:SUCCESS:t:4", "notification:SUCCESS:t:3"));
}

TEST_F(RlxTest, FailedAcknowledgementDropsTheWaitingOnes) {
  ConnectWithToken();
  for (int i = 1; i <= 4; ++i) Notify("m" + std::to_string(i), Data("1"), "t");
  // A failed ack reports its own notification with that status, and the three waiting ones are
  // dropped without being sent or reported.
  variant_->FinishAck(quilby::ds::TEMPORARILY_UNAVAILABLE);
  EXPECT_EQ(variant_->ack_calls().size(), 1u);
  EXPECT_THAT(reports_.events,
              ElementsAre("notification:TEMPORARILY_UNAVAILABLE:t:2"));

  // The pipeline is free again.
  Notify("m5", Data("1"), "t");
  EXPECT_EQ(variant_->ack_calls().size(), 2u);
}

TEST_F(RlxTest, NotificationWithUnusableAuthDataFailsWithoutAck) {
  ConnectWithToken();
  // The transport now refuses the stored auth data for reuse, so the notification is reported as
  // AUTH_ERROR with its version and no ack is sent.
  variant_->set_can_reuse([](const RlxAuthData&) { return false; });
  Notify("m1", Data("1"));
  EXPECT_TRUE(variant_->ack_calls().empty());
  EXPECT_THAT(reports_.events, ElementsAre("notification:AUTH_ERROR:topic:2"));
  EXPECT_THAT(LinesWith("RLX ack failure: auth data is not valid"),
              testing::SizeIs(1));
}

TEST_F(RlxTest, EmptyNotificationPartsAreReported) {
  ConnectWithToken();
  // The empty id, topic and data record three assertion ids, yet the notification is still
  // acknowledged.
  variant_->DeliverNotification("", "", Json::Value());
  EXPECT_THAT(metrics_delegate_.assertion_ids,
              ElementsAre(0x9ebeae0fu, 0x170c4563u, 0x46b8aaf1u));
  EXPECT_EQ(variant_->ack_calls().size(), 1u);
}

TEST_F(RlxTest, StreamEndDropsWaitingAcksButNotTheOneSent) {
  ConnectWithToken();
  for (int i = 1; i <= 3; ++i) Notify("m" + std::to_string(i), Data("1"), "t");
  // The stream's end is reported, and m2 and m3 go with it. m1's ack was already sent, so it still
  // completes and reports its notification.
  variant_->EndWithError(quilby::ds::NETWORK_TRANSPORT_ERROR);
  variant_->FinishAck(quilby::ds::SUCCESS);
  EXPECT_THAT(reports_.events, ElementsAre("connection:NETWORK_TRANSPORT_ERROR",
                                           "notification:SUCCESS:t:2"));
  EXPECT_EQ(variant_->ack_calls().size(), 1u);
}

// Each stream acknowledges its own notifications: one still acknowledging
// on a stream since replaced neither holds up the new stream's, nor, when
// it fails, drops them.
TEST_F(RlxTest, AckOfAReplacedStreamActsOnItsOwnStreamOnly) {
  // Runs once with the old stream's ack succeeding and once with it failing; either way the new
  // stream's ack goes ahead.
  for (const Status old_outcome :
       {quilby::ds::SUCCESS, quilby::ds::TEMPORARILY_UNAVAILABLE}) {
    SCOPED_TRACE(quilby::ds::Status_Name(old_outcome));
    UseTransport(std::make_unique<test::FakeRlxImplementation>());
    reports_.events.clear();
    ConnectWithToken("old");
    Notify("m1", Data("1"), "t");
    Notify("m2", Data("1"), "t");
    rlx_->Connect(TokenAuthData("new"), reports_.Status_("connection"),
                  reports_.Notified());
    // This CANCELLED end belongs to the old stream, and the new Connect's confirmation follows it.
    variant_->EndWithError(quilby::ds::CANCELLED);
    variant_->ReportConnection(quilby::ds::SUCCESS);
    Notify("m3", Data("2"), "t");
    // m3 on the new stream is acked at once, although m1's ack on the old stream is still
    // outstanding.
    ASSERT_EQ(variant_->ack_calls().size(), 2u);
    EXPECT_EQ(variant_->ack_calls().back().message_id, "m3");

    variant_->FinishAck(old_outcome);
    variant_->FinishAck(quilby::ds::SUCCESS);
    EXPECT_THAT(reports_.events,
                ElementsAre("connection:SUCCESS",
                            "notification:" +
                                quilby::ds::Status_Name(old_outcome) + ":t:2",
                            "notification:SUCCESS:t:3"));
    // The old stream's waiting one went with its stream.
    EXPECT_EQ(variant_->ack_calls().size(), 2u);
    EXPECT_EQ(variant_->pending_ack_count(), 0u);
  }
}

TEST_F(RlxTest, ThrowingNotificationCallbackLeavesThePipelineUsable) {
  // The notification callback throws on every call, and the exception comes out of FinishAck to
  // the test.
  rlx_->Connect(TokenAuthData("tok"), reports_.Status_("connection"),
                [](Status, const std::string&, int64_t) {
                  throw std::runtime_error("raised by the application");
                });
  variant_->ReportConnection(quilby::ds::SUCCESS);
  for (const char* id : {"m1", "m2", "m3"}) Notify(id, Data("1"));
  EXPECT_THROW(variant_->FinishAck(quilby::ds::SUCCESS), std::runtime_error);
  // Not stuck: the waiting notifications are acknowledged at once, newest
  // first, each after the previous one's completion.
  ASSERT_EQ(variant_->ack_calls().size(), 2u);
  EXPECT_EQ(variant_->ack_calls()[1].message_id, "m3");
  EXPECT_THROW(variant_->FinishAck(quilby::ds::SUCCESS), std::runtime_error);
  ASSERT_EQ(variant_->ack_calls().size(), 3u);
  EXPECT_EQ(variant_->ack_calls()[2].message_id, "m2");
  EXPECT_THROW(variant_->FinishAck(quilby::ds::SUCCESS), std::runtime_error);
  // And the pipeline is free for the next one.
  Notify("m4", Data("1"));
  EXPECT_EQ(variant_->ack_calls().size(), 4u);
}

// The topic request tests share the fixture. Pace advances eleven seconds, past the ten-second
// wait that OneRequestAtATimePacedNewestFirst pins down.
class RlxSubscriptionTest : public RlxTest {
 protected:
  // Grants the token the first request is waiting for.
  void Pace() { executor_.AdvanceTimeBy(std::chrono::seconds(11)); }
};

TEST_F(RlxSubscriptionTest, RequestsAreBuiltForTheTopicService) {
  struct Case {
    bool subscribe;
    std::string topic;
    HttpMethod method;
    std::string url;
    std::string body;
  };
  // Every topic URL starts with the base, then the entity, then rel/topics/.
  const std::string base = std::string(kZorvelBase) + "/v1/perusertopics/" +
                           kEntity + "/rel/topics/";
  // A name starting team-quilby- is sent as public: is_public goes in the body on subscribe and
  // subscription.is_public=true in the query on unsubscribe. Quotes and backslashes in the body
  // are escaped with a backslash, and a topic in the DELETE path is percent-encoded, so / ? = & #
  // add no segments or parameters.
  const Case cases[] = {
      {true, "Quilby", HttpMethod::POST, base + "?subscriber_token=S",
       "{'public_topic_name': 'Quilby'}"},
      {true, "team-quilby-abc", HttpMethod::POST, base + "?subscriber_token=S",
       "{'public_topic_name': 'team-quilby-abc', 'is_public': true}"},
      {false, "team-quilby-abc", HttpMethod::DELETE,
       base + "team-quilby-abc?subscription.is_public=true&subscriber_token=S",
       ""},
      {false, "Quilby", HttpMethod::DELETE, base + "Quilby?subscriber_token=S",
       ""},
      // Values from outside cannot change the request's shape.
      {true, "team-quilby-a'b\\", HttpMethod::POST,
       base + "?subscriber_token=S",
       "{'public_topic_name': 'team-quilby-a\\'b\\\\', 'is_public': true}"},
      {false, "team-quilby-x/../y?z=1&w#", HttpMethod::DELETE,
       base +
           "team-quilby-x%2F..%2Fy%3Fz%3D1%26w%23?subscription.is_public=true&"
           "subscriber_token=S",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.topic);
    // Requests are counted across cases, so index is the position of this case's request.
    const size_t index = http_client_.request_count();
    if (c.subscribe) {
      rlx_->Subscribe("A", "S", c.topic, reports_.Status_("sub"));
    } else {
      rlx_->Unsubscribe("A", "S", c.topic, reports_.Status_("sub"));
    }
    Pace();
    ASSERT_EQ(http_client_.request_count(), index + 1);
    const auto& request = http_client_.request(index);
    EXPECT_EQ(request.context.http_method, c.method);
    EXPECT_EQ(request.context.url, c.url);
    EXPECT_EQ(request.body, c.body);
    // Only subscribe sends a body; unsubscribe has none and reports a body size of -1.
    EXPECT_EQ(request.context.has_body_data_sender, c.subscribe);
    EXPECT_EQ(request.context.request_body_size,
              c.subscribe ? static_cast<int64_t>(c.body.size()) : -1);
    // The headers come in this order: the JSON content type, then the first argument as an OAuth
    // token.
    EXPECT_THAT(request.context.headers,
                ElementsAre(std::make_pair(std::string("Content-Type"),
                                           std::string("application/json")),
                            std::make_pair(std::string("Authorization"),
                                           std::string("OAuth A"))));
    // Each request is answered before the next case, since the next request waits for this one to
    // finish.
    http_client_.Respond(index, 200, "{}");
  }
}

TEST_F(RlxSubscriptionTest, RepliesMapToOutcomes) {
  struct Case {
    Status transfer;
    int code;
    std::string body;
    std::string outcome;
    bool http_error_reported;
  };
  // 429 gives TEMPORARILY_UNAVAILABLE and 401 gives AUTH_ERROR, and each code is also reported to
  // the network delegate. A 200 whose body is not JSON gives INVALID_ARGUMENT, and a failed
  // transfer passes its status through.
  const Case cases[] = {
      {quilby::ds::SUCCESS, 200, "{\"topic\": 1}", "SUCCESS", false},
      {quilby::ds::SUCCESS, 429, "", "TEMPORARILY_UNAVAILABLE", true},
      {quilby::ds::SUCCESS, 401, "", "AUTH_ERROR", true},
      {quilby::ds::SUCCESS, 200, "not json", "INVALID_ARGUMENT", false},
      {quilby::ds::NETWORK_TRANSPORT_ERROR, 0, "", "NETWORK_TRANSPORT_ERROR",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome);
    reports_.events.clear();
    network_delegate_.http_errors.clear();
    const size_t index = http_client_.request_count();
    rlx_->Subscribe("A", "S", "Quilby", reports_.Status_("sub"));
    Pace();
    ASSERT_EQ(http_client_.request_count(), index + 1);
    if (c.transfer == quilby::ds::SUCCESS) {
      http_client_.Respond(index, c.code, c.body);
    } else {
      http_client_.Complete(index, c.transfer);
    }
    EXPECT_THAT(reports_.events, ElementsAre("sub:" + c.outcome));
    if (c.http_error_reported) {
      EXPECT_THAT(network_delegate_.http_errors,
                  ElementsAre(test::FakeNetworkDelegate::HttpError{ZPM_STREAM,
                                                                   c.code}));
    } else {
      EXPECT_THAT(network_delegate_.http_errors, IsEmpty());
    }
  }
}

TEST_F(RlxSubscriptionTest, OneRequestAtATimePacedNewestFirst) {
  rlx_->Subscribe("A", "S", "team-quilby-1", reports_.Status_("first"));
  rlx_->Subscribe("A", "S", "team-quilby-2", reports_.Status_("second"));
  rlx_->Subscribe("A", "S", "team-quilby-3", reports_.Status_("third"));
  // Nothing is sent before ten seconds have passed: at 9999 ms there is no request, and at 10000
  // ms the newest, team-quilby-3, goes out.
  executor_.AdvanceTimeBy(std::chrono::milliseconds(9999));
  EXPECT_EQ(http_client_.request_count(), 0u);
  executor_.AdvanceTimeBy(std::chrono::milliseconds(1));
  ASSERT_EQ(http_client_.request_count(), 1u);
  EXPECT_THAT(http_client_.request(0).body, HasSubstr("team-quilby-3"));

  // The next token is asked for only once the request has succeeded.
  executor_.AdvanceTimeBy(std::chrono::seconds(30));
  EXPECT_EQ(http_client_.request_count(), 1u);
  http_client_.Respond(0, 200, "{}");
  executor_.AdvanceTimeBy(std::chrono::seconds(11));
  ASSERT_EQ(http_client_.request_count(), 2u);
  EXPECT_THAT(http_client_.request(1).body, HasSubstr("team-quilby-2"));

  // A failure ends only its own request: the queue goes on.
  http_client_.Respond(1, 503, "");
  // After the 503, reported as TEMPORARILY_UNAVAILABLE, the next wait starts just as it does after
  // a success.
  executor_.AdvanceTimeBy(std::chrono::seconds(11));
  ASSERT_EQ(http_client_.request_count(), 3u);
  EXPECT_THAT(http_client_.request(2).body, HasSubstr("team-quilby-1"));
  http_client_.Respond(2, 200, "{}");
  EXPECT_THAT(reports_.events,
              ElementsAre("third:SUCCESS", "second:TEMPORARILY_UNAVAILABLE",
                          "first:SUCCESS"));
}

TEST_F(RlxSubscriptionTest, InitializeCancelsWaitingRequestsNewestFirst) {
  for (const char* name : {"one", "two", "three"}) {
    rlx_->Subscribe("A", "S", "Quilby", reports_.Status_(name));
  }
  // Initialize answers every queued request CANCELLED, newest first, and still reaches the
  // transport.
  rlx_->Initialize(RlxAuthData(), reports_.Initialized());
  EXPECT_THAT(reports_.events,
              ElementsAre("three:CANCELLED", "two:CANCELLED", "one:CANCELLED"));
  ASSERT_EQ(variant_->initialize_calls().size(), 1u);

  // The token asked for earlier still arrives and finds nothing to send.
  Pace();
  EXPECT_EQ(http_client_.request_count(), 0u);
}

TEST_F(RlxSubscriptionTest, ThrowingCallbackDoesNotStallTheQueue) {
  rlx_->Subscribe("A", "S", "team-quilby-1", reports_.Status_("first"));
  // Being newer, the second request is sent first, and its callback's exception comes out of
  // Respond.
  rlx_->Subscribe("A", "S", "team-quilby-2", [](Status) {
    throw std::runtime_error("raised by the application");
  });
  Pace();
  EXPECT_THROW(http_client_.Respond(0, 200, "{}"), std::runtime_error);
  // The next wait still starts, and the older request goes out.
  Pace();
  ASSERT_EQ(http_client_.request_count(), 2u);
  http_client_.Respond(1, 200, "{}");
  EXPECT_THAT(reports_.events, ElementsAre("first:SUCCESS"));
}

// A callback that raises on CANCELLED, as an application's may, holds up
// neither the other cancellations nor the operation that cancelled them.
TEST_F(RlxSubscriptionTest, CancelledCallbackThatThrowsHoldsUpNoOperation) {
  // Four rounds: initialise or purge, each with and without a live stream. The middle request's
  // callback throws when it is cancelled.
  for (const bool purge : {false, true}) {
    for (const bool connected : {false, true}) {
      SCOPED_TRACE(std::string(purge ? "purge" : "initialize") +
                   (connected ? " while connected" : ""));
      reports_.events.clear();
      // Counted before each round, since the transport's call lists grow across rounds.
      const size_t initializations = variant_->initialize_calls().size();
      const size_t purges = variant_->purge_calls().size();
      if (connected) ConnectWithToken();
      rlx_->Subscribe("A", "S", "Quilby", reports_.Status_("one"));
      rlx_->Subscribe("A", "S", "Quilby", [](Status) {
        throw std::runtime_error("raised by the application");
      });
      rlx_->Subscribe("A", "S", "Quilby", reports_.Status_("three"));
      // The exception comes out of PurgeAuthData or Initialize, after "three" and "one" have been
      // cancelled.
      if (purge) {
        EXPECT_THROW(rlx_->PurgeAuthData(TokenAuthData("tok"),
                                         reports_.Status_("purge")),
                     std::runtime_error);
      } else {
        EXPECT_THROW(rlx_->Initialize(RlxAuthData(), reports_.Initialized()),
                     std::runtime_error);
      }
      EXPECT_THAT(reports_.events,
                  ElementsAre("three:CANCELLED", "one:CANCELLED"));
      // With a live stream, the operation still waits for the stream's end despite the exception.
      if (connected) {
        EXPECT_EQ(rlx_->state(), State::kDisconnecting);
        variant_->EndWithError(quilby::ds::CANCELLED);
      }
      if (purge) {
        ASSERT_EQ(variant_->purge_calls().size(), purges + 1);
        variant_->FinishPurge(quilby::ds::SUCCESS);
        EXPECT_THAT(
            reports_.events,
            ElementsAre("three:CANCELLED", "one:CANCELLED", "purge:SUCCESS"));
      } else {
        ASSERT_EQ(variant_->initialize_calls().size(), initializations + 1);
        variant_->FinishInitialize(quilby::ds::SUCCESS, TokenAuthData("new"));
        EXPECT_EQ(rlx_->state(), State::kInitialized);
      }
    }
  }
}

// The client takes the request and throws, as a Python client's Execute
// may: the request has failed, and the queue goes on.
TEST_F(RlxSubscriptionTest, TopicRequestWhoseExecuteThrowsFails) {
  // Only the first Execute throws, and it carries the newest request, team-quilby-2.
  http_client_.set_on_execute([](size_t index) {
    if (index == 0) throw std::runtime_error("raised by the application");
  });
  rlx_->Subscribe("A", "S", "team-quilby-1", reports_.Status_("first"));
  rlx_->Subscribe("A", "S", "team-quilby-2", reports_.Status_("second"));
  // The token comes in a task, whose exception the executor reports.
  Pace();
  // The request that could not be executed fails with NETWORK_TRANSPORT_ERROR.
  EXPECT_THAT(reports_.events, ElementsAre("second:NETWORK_TRANSPORT_ERROR"));

  // The queue still holds team-quilby-1, which goes out after the next wait.
  Pace();
  ASSERT_EQ(http_client_.request_count(), 2u);
  http_client_.Respond(1, 200, "{}");
  rlx_->Subscribe("A", "S", "team-quilby-3", reports_.Status_("third"));
  Pace();
  ASSERT_EQ(http_client_.request_count(), 3u);
  http_client_.Respond(2, 200, "{}");
  // What the client reports on the request it refused reaches nobody.
  http_client_.Respond(0, 200, "{}");
  EXPECT_THAT(reports_.events, ElementsAre("second:NETWORK_TRANSPORT_ERROR",
                                           "first:SUCCESS", "third:SUCCESS"));
  EXPECT_THAT(metrics_delegate_.assertion_ids, IsEmpty());
}

// An executor that refuses work when told to, as a Python ScheduleWork
// that raises does.
class RefusingExecutor : public test::FakeTaskExecutor {
 public:
  // Throws once when refuse_next is set, clearing the flag first, so only the next ScheduleWork
  // call is refused; every other call goes to the fake executor.
  void ScheduleWork(uint32_t delay_ms, const Location& location,
                    std::function<void()> closure) override {
    if (refuse_next) {
      refuse_next = false;
      throw std::runtime_error("raised by the application");
    }
    FakeTaskExecutor::ScheduleWork(delay_ms, location, std::move(closure));
  }

  // Set by the test to refuse a single scheduling call.
  bool refuse_next = false;
};

TEST(RlxTokenWaitTest, RefusedTokenWaitLeavesLaterRequestsUnblocked) {
  // Built without the fixture so the facade can use the refusing executor; no secret scan runs at
  // the end of this test.
  RefusingExecutor executor;
  test::FakeNetworkDelegate network_delegate;
  test::RecordingMetricsDelegate metrics_delegate;
  test::FakeHttpClient http_client;
  RLX rlx(ZPM_STREAM, std::make_unique<test::FakeRlxImplementation>(), kEntity,
          kZorvelBase, &network_delegate, &metrics_delegate, &executor,
          &http_client);
  Reports reports;
  // The wait for the first request's token cannot be scheduled, so Subscribe throws, yet the
  // request stays queued and is served later.
  executor.refuse_next = true;
  EXPECT_THROW(
      rlx.Subscribe("A", "S", "team-quilby-1", reports.Status_("refused")),
      std::runtime_error);

  // The next request asks for a token again; both are then served, newest
  // first.
  rlx.Subscribe("A", "S", "team-quilby-2", reports.Status_("later"));
  executor.AdvanceTimeBy(std::chrono::seconds(11));
  ASSERT_EQ(http_client.request_count(), 1u);
  http_client.Respond(0, 200, "{}");
  executor.AdvanceTimeBy(std::chrono::seconds(11));
  ASSERT_EQ(http_client.request_count(), 2u);
  http_client.Respond(1, 200, "{}");
  EXPECT_THAT(reports.events, ElementsAre("later:SUCCESS", "refused:SUCCESS"));
}

}  // namespace
}  // namespace invalidations
}  // namespace orvik
