/*
 * Drives PushNotificationManager against fakes and checks what reaches the application. The
 * fixture installs a FakeRlxImplementation through the implementation factory hook and lends the
 * manager a fake task executor with virtual time, a fake network delegate, a fake HTTP client and
 * a recording metrics delegate. Every application callback appends a string such as
 * "connection:SUCCESS" to events_, and tests compare that list with the calls the fakes recorded
 * and the delays of posted work. Backoff is set to 1000 ms, doubling, capped at 60000 ms, so
 * expected retries run 1000, 2000, 4000 and so on. Each test also fails if any log line carries a
 * secret mark.
 */
#include "invalidations/push_notification_manager.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/base/logging.h"
#include "client/base/testing/fake_task_executor.h"
#include "client/base/testing/log_lines.h"
#include "client/base/testing/recording_provider.h"
#include "client/common/testing/fake_http_client.h"
#include "client/common/testing/recording_metrics_delegate.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "invalidations/rlx.h"
#include "invalidations/testing/fake_network_delegate.h"
#include "invalidations/testing/fake_rlx_implementation.h"
#include "json/value.h"

namespace orvik {
namespace invalidations {
namespace {

using quilby::ds::Status;
using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

using ::orvik::test::kSecretMark;

// Gives the status's enum name, so event strings compare as readable text.
std::string Name(Status status) { return quilby::ds::Status_Name(status); }

// Both tokens carry kSecretMark, so the destructor's log check catches any line that prints a
// token; the prefixes tell saved credentials apart from newly issued ones.
RlxAuthData SavedAuthData() {
  return test::AuthDataWithToken(std::string("saved-token-") + kSecretMark);
}
RlxAuthData NewAuthData() {
  return test::AuthDataWithToken(std::string("new-token-") + kSecretMark);
}

class PushNotificationManagerTest : public ::testing::Test {
 protected:
  PushNotificationManagerTest() {
    // Fine-level lines such as "Reusing RLX auth_data" are only recorded at this severity, and
    // several tests count them.
    Logger::SetSeverity(LogLevel::kFine);
    // Each time a manager asks for an implementation, it gets a new fake and variant_ is pointed
    // at it; after manager_.reset() and a new manager, variant_ follows the new one.
    internal::SetRlxImplementationFactoryForTesting(
        [this](RlxImplementationType) {
          auto variant = std::make_unique<test::FakeRlxImplementation>();
          variant_ = variant.get();
          return variant;
        });
    // None of the three may be left at 0; with these values, delays double from 1000 and stop at
    // 60000 (32000 * 2 = 64000 is capped).
    options_.exponential_backoff_start_ms = 1000;
    options_.exponential_backoff_limit_ms = 60000;
    options_.exponential_backoff_multiplier = 2;
  }

  ~PushNotificationManagerTest() override {
    // Clears the hook before the manager is destroyed, so no later test can reach a factory that
    // captures this fixture.
    internal::SetRlxImplementationFactoryForTesting(nullptr);
    // Runs after the whole test, so it covers every line logged, including lines from the
    // manager's destructor only if that ran earlier through manager_.reset().
    test::ExpectNoSecretLogged(*provider_);
  }

  // Tests that change options_ must reset manager_ and call this again; the existing manager keeps
  // what it was built with.
  void Create() {
    manager_ = std::make_unique<PushNotificationManager>(
        options_, &network_delegate_, &metrics_delegate_, &executor_,
        &http_client_);
  }

  // Creates the manager on first use, so a test may call Start directly. The connection callback
  // also keeps the auth data it was given, so tests can check which credentials the stream
  // reported. max_retries of -1 means no limit.
  void Start(const RlxAuthData& auth_data, int64_t max_retries = -1) {
    if (!manager_) Create();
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

  // Started with saved auth data and confirmed.
  void StartConnected(int64_t max_retries = -1) {
    Start(SavedAuthData(), max_retries);
    // The SUCCESS report confirms the stream; clearing events_ leaves tests seeing only what
    // follows the confirmation.
    variant_->ReportConnection(quilby::ds::SUCCESS);
    events_.clear();
  }

  // Needs at least one connect call: back() on an empty list is undefined.
  test::FakeRlxImplementation::ConnectCall LastConnect() {
    return variant_->connect_calls().back();
  }

  // Streams neither ended nor asked to stop.
  size_t OpenStreams() const {
    // Counts streams neither ended nor flagged to cancel; tests expect exactly 1 after a
    // replacement and 0 after a purge, which shows no earlier stream was left running.
    size_t open = 0;
    for (const auto& stream : variant_->connect_calls()) {
      if (!stream.ended && !stream.cancel_flag->load()) ++open;
    }
    return open;
  }

  // Answers whatever an operation left outstanding: the stream asked to
  // stop ends, initialisations succeed with new auth data, acknowledgements
  // fail; then an hour passes, with the network going and coming back.
  void AnswerEverythingOutstanding() {
    // Only the newest stream can still be open; ending it with CANCELLED is what lets an operation
    // waiting for the disconnect go on.
    if (!variant_->connect_calls().empty() &&
        !variant_->connect_calls().back().ended &&
        variant_->StreamCancelled()) {
      variant_->EndWithError(quilby::ds::CANCELLED);
    }
    // Each successful initialisation may open a new stream; the loop runs until the fake reports
    // none pending.
    while (variant_->pending_initialize_count() > 0) {
      variant_->FinishInitialize(quilby::ds::SUCCESS, NewAuthData());
    }
    // Failed acknowledgements may post retries, which the hour below then runs.
    while (variant_->pending_ack_count() > 0) {
      variant_->FinishAck(quilby::ds::TEMPORARILY_UNAVAILABLE);
    }
    // An hour is far past the 60000 ms cap, so every timer retry runs; the offline-then-online
    // pair fires any retry waiting for the network.
    executor_.AdvanceTimeBy(milliseconds(3600000));
    network_delegate_.SetOnline(false);
    network_delegate_.SetOnline(true);
  }

  // Where an operation can find the one before it still at work.
  struct EarlierWork {
    // Shown by SCOPED_TRACE to tell the cases apart.
    const char* name;
    // Starts a manager and leaves it in one particular state.
    std::function<void(PushNotificationManagerTest&)> set_going;
  };
  // A new manager, started and brought to where `earlier` leaves it.
  void SetGoing(const EarlierWork& earlier) {
    // Destroying the previous case's manager cancels its work; the network is set online because a
    // case may have left it down, and the new manager is then made by Start.
    manager_.reset();
    network_delegate_.SetOnline(true);
    earlier.set_going(*this);
  }
  static std::vector<EarlierWork> EarlierWorkCases() {
    // The data's version is the string "1"; tests expect it reported as version 2.
    auto notification = [](PushNotificationManagerTest& test) {
      Json::Value data(Json::objectValue);
      data["version"] = "1";
      test.variant_->DeliverNotification("m1", "topic", data);
    };
    // From the top: an initialisation pending; a stream retry on the 1000 ms timer; a fresh
    // initialisation after AUTH_ERROR; a retry waiting for the network (offline, so no timer); an
    // acknowledgement in flight; a failed acknowledgement's retry posted; a confirmed stream.
    return {
        {"token requested",
         [](PushNotificationManagerTest& test) { test.Start(RlxAuthData()); }},
        {"connect retry on the timer",
         [](PushNotificationManagerTest& test) {
           test.StartConnected();
           test.variant_->EndWithError(quilby::ds::TEMPORARILY_UNAVAILABLE);
         }},
        {"fresh initialisation on the timer",
         [](PushNotificationManagerTest& test) {
           test.StartConnected();
           test.variant_->EndWithError(quilby::ds::AUTH_ERROR);
         }},
        {"connect retry waiting for the network",
         [](PushNotificationManagerTest& test) {
           test.StartConnected();
           test.network_delegate_.SetOnline(false);
           test.variant_->EndWithError(quilby::ds::UNAVAILABLE_WHILE_OFFLINE);
         }},
        {"acknowledgement sent",
         [notification](PushNotificationManagerTest& test) {
           test.StartConnected();
           notification(test);
         }},
        {"failed acknowledgement's retry on the timer",
         [notification](PushNotificationManagerTest& test) {
           test.StartConnected();
           notification(test);
           test.variant_->FinishAck(quilby::ds::TEMPORARILY_UNAVAILABLE);
         }},
        {"connected",
         [](PushNotificationManagerTest& test) { test.StartConnected(); }},
    };
  }

  // Recorded log lines containing `text`.
  std::vector<std::string> LinesWith(const std::string& text) const {
    return test::LinesWith(*provider_, text);
  }

  // Delays of the retries posted so far, in order.
  std::vector<uint32_t> RetryDelays() const {
    // The executor's list keeps every item posted in the test, so the result grows over the test
    // and callers slice it to see new retries.
    std::vector<uint32_t> delays;
    for (const auto& work : executor_.scheduled_work()) {
      // Work posted with no delay, or from outside the push_notification sources, is not a retry
      // and is left out.
      if (work.delay_ms != 0 &&
          std::string(work.location.file_name).find("push_notification") !=
              std::string::npos) {
        delays.push_back(work.delay_ms);
      }
    }
    return delays;
  }

  // Declared first, so the recording provider is in place before the constructor body and before
  // anything can log.
  std::shared_ptr<test::RecordingProvider> provider_ =
      test::ResetLoggerWithRecordingProvider();
  test::FakeTaskExecutor executor_;
  test::FakeNetworkDelegate network_delegate_;
  test::RecordingMetricsDelegate metrics_delegate_;
  test::FakeHttpClient http_client_;
  PushNotificationManagerOptions options_;
  // Owned by the manager's implementation, so it may be used only while that manager lives.
  test::FakeRlxImplementation* variant_ = nullptr;
  // Declared after the fakes it borrows, so it is destroyed before them: the lent objects must
  // outlive the manager.
  std::unique_ptr<PushNotificationManager> manager_;
  std::vector<std::string> events_;
  RlxAuthData connection_auth_data_;
};

// Each case builds a manager from a changed copy of the options and compares the assertion ids the
// constructor reports, exactly and in order. Usable options report none.
TEST_F(PushNotificationManagerTest, ConstructionReportsUnusableOptions) {
  struct Case {
    const char* name;
    void (*change)(PushNotificationManagerOptions&);
    std::vector<uint32_t> ids;
  };
  const Case cases[] = {
      {"usable", [](PushNotificationManagerOptions&) {}, {}},
      {"backoff left at 0",
       [](PushNotificationManagerOptions& options) {
         options.exponential_backoff_start_ms = 0;
         options.exponential_backoff_limit_ms = 0;
         options.exponential_backoff_multiplier = 0;
       },
       {0x58daf398, 0x8fe7dae5, 0x8bcac493}},
      {"no sender",
       [](PushNotificationManagerOptions& options) {
         options.rlx_authorized_entity.clear();
       },
       {0x7e838d7b}},
      {"no stream base",
       [](PushNotificationManagerOptions& options) {
         options.zpm_stream_base_uri.clear();
       },
       {0x9e959bbb}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, so the fixture's options stay usable for later cases.
    PushNotificationManagerOptions options = options_;
    c.change(options);
    // Cleared before each construction, so each case sees only the ids its own manager reported.
    metrics_delegate_.assertion_ids.clear();
    PushNotificationManager manager(options, &network_delegate_,
                                    &metrics_delegate_, &executor_,
                                    &http_client_);
    EXPECT_EQ(metrics_delegate_.assertion_ids, c.ids);
  }
}

TEST_F(PushNotificationManagerTest, DefaultsReachNoRealService) {
  // The sender must be twelve digits, and every base URI must sit under the reserved ".invalid"
  // top-level domain, which never resolves.
  const PushNotificationManagerOptions defaults;
  EXPECT_THAT(defaults.rlx_authorized_entity,
              ::testing::MatchesRegex("[0-9]{12}"));
  for (const std::string& uri :
       {defaults.zpm_stream_base_uri, defaults.zpm_connection_base_uri,
        defaults.device_checkin_base_uri, defaults.device_registration_base_uri,
        defaults.zorvel_base_uri}) {
    EXPECT_THAT(uri, ::testing::MatchesRegex("https://[a-z.]+\\.invalid"));
  }
}

TEST_F(PushNotificationManagerTest, StartReusesSavedAuthData) {
  // Saved auth data that can be reused skip initialisation: one connect with them, and the
  // connection callback hands the same data back.
  Start(SavedAuthData());
  EXPECT_THAT(LinesWith("Reusing RLX auth_data"), SizeIs(1));
  EXPECT_TRUE(variant_->initialize_calls().empty());
  ASSERT_THAT(variant_->connect_calls(), SizeIs(1));
  EXPECT_EQ(LastConnect().auth_data, SavedAuthData());
  variant_->ReportConnection(quilby::ds::SUCCESS);
  EXPECT_THAT(events_, ElementsAre("connection:SUCCESS"));
  EXPECT_EQ(connection_auth_data_, SavedAuthData());
}

TEST_F(PushNotificationManagerTest, StartFromNothingInitializesThenConnects) {
  // Empty auth data first need an initialisation; no stream opens until it succeeds, and the
  // connection then reports the new credentials.
  Start(RlxAuthData());
  ASSERT_THAT(variant_->initialize_calls(), SizeIs(1));
  EXPECT_TRUE(variant_->connect_calls().empty());
  variant_->FinishInitialize(quilby::ds::SUCCESS, NewAuthData());
  EXPECT_THAT(LinesWith("Successfully initialized PushNotificationManager."),
              SizeIs(1));
  ASSERT_THAT(variant_->connect_calls(), SizeIs(1));
  variant_->ReportConnection(quilby::ds::SUCCESS);
  EXPECT_EQ(connection_auth_data_, NewAuthData());
}

TEST_F(PushNotificationManagerTest, NotificationsReachTheApplication) {
  StartConnected();
  // The version in the data is one less than the one reported: "41" is reported as 42.
  Json::Value data(Json::objectValue);
  data["version"] = "41";
  variant_->DeliverNotification("m1", "topic", data);
  EXPECT_THAT(events_, IsEmpty());  // Not before its acknowledgement.
  variant_->FinishAck(quilby::ds::SUCCESS);
  EXPECT_THAT(events_, ElementsAre("notification:topic:42"));

  // A failed acknowledgement still reaches the application, then counts as
  // a failure of the stream: Connect again after the first delay.
  variant_->DeliverNotification("m2", "topic", data);
  variant_->FinishAck(quilby::ds::TEMPORARILY_UNAVAILABLE);
  EXPECT_THAT(events_,
              ElementsAre("notification:topic:42", "notification:topic:42"));
  // The failed acknowledgement is retried after the first delay. When that retry runs, it asks the
  // stream to stop, and only the stream's CANCELLED end leads to the second connect.
  EXPECT_THAT(RetryDelays(), ElementsAre(1000u));
  executor_.AdvanceTimeBy(milliseconds(1000));
  EXPECT_TRUE(variant_->StreamCancelled());
  variant_->EndWithError(quilby::ds::CANCELLED);
  EXPECT_THAT(variant_->connect_calls(), SizeIs(2));
}

// The application's notification callback raises on the first of three
// notifications that arrived together: the other two are acknowledged and
// delivered all the same, and a failed acknowledgement, or a stream end
// whose callback raises, is still retried.
TEST_F(PushNotificationManagerTest, RaisingApplicationCallbacks) {
  // The connection callback throws only for a status that is not SUCCESS, so confirming the stream
  // does not throw.
  Create();
  manager_->Start(
      SavedAuthData(), -1,
      [](Status status, const RlxAuthData&) {
        if (status != quilby::ds::SUCCESS) {
          throw std::runtime_error("application error");
        }
      },
      [this](const std::string& topic, int64_t) {
        events_.push_back(topic);
        if (topic == "raise") throw std::runtime_error("application error");
      },
      [this](Status status) { events_.push_back("failure:" + Name(status)); });
  variant_->ReportConnection(quilby::ds::SUCCESS);
  Json::Value data(Json::objectValue);
  for (const char* topic : {"raise", "b", "c"}) {
    variant_->DeliverNotification(topic, topic, data);
  }
  // The throw from the "raise" callback comes out of FinishAck; the remaining acknowledgements
  // still finish afterwards, and their notifications are reported in the order asserted below.
  EXPECT_THROW(variant_->FinishAck(quilby::ds::SUCCESS), std::runtime_error);
  ASSERT_EQ(variant_->pending_ack_count(), 1u);
  variant_->FinishAck(quilby::ds::SUCCESS);
  variant_->FinishAck(quilby::ds::SUCCESS);
  EXPECT_THAT(events_, ElementsAre("raise", "c", "b"));

  // A failed acknowledgement whose callback throws still posts its 1000 ms retry. The reconnected
  // stream is never confirmed, so its end, whose connection callback throws, is the second failure
  // in a row: 2000 ms.
  variant_->DeliverNotification("raise", "raise", data);
  EXPECT_THROW(variant_->FinishAck(quilby::ds::TEMPORARILY_UNAVAILABLE),
               std::runtime_error);
  EXPECT_THAT(RetryDelays(), ElementsAre(1000u));
  executor_.AdvanceTimeBy(milliseconds(1000));
  variant_->EndWithError(quilby::ds::CANCELLED);  // Reconnects.
  ASSERT_THAT(variant_->connect_calls(), SizeIs(2));
  EXPECT_THROW(variant_->EndWithError(quilby::ds::NETWORK_TRANSPORT_ERROR),
               std::runtime_error);
  EXPECT_THAT(RetryDelays(), ElementsAre(1000u, 2000u));
}

// What one result does, for each kind of result.
enum class Outcome {
  kConnect,          // Connect at once (initialisation succeeded).
  kNothing,          // Nothing more (the stream is up).
  kFailureCallback,  // The application's failure callback.
  kRetry,            // The same operation again after the first delay.
  kFreshInitialize,  // A new initialisation from nothing, after a delay.
};

// max_retries is chosen per case to tell counted from uncounted statuses: a budget of 0 that is
// still retried shows the status does not count.
struct ResultCase {
  Status status;
  int64_t max_retries;
  Outcome outcome;
};

// The parameter picks where the status comes from: true for the stream's end, false for an
// initialisation's result.
class ResultTest : public PushNotificationManagerTest,
                   public ::testing::WithParamInterface<bool> {
 protected:
  bool for_stream() const { return GetParam(); }

  // Brings the manager to the point where `status` is the result of an
  // initialisation (started from `auth_data`) or of the stream.
  void Report(const ResultCase& c, const RlxAuthData& auth_data) {
    // Saved auth data make Start connect at once, so the status is the stream's end.
    if (for_stream()) {
      Start(SavedAuthData(), c.max_retries);
      variant_->EndWithError(c.status);
    } else {
      // Started from nothing, the status is the initialisation's. Apart from SUCCESS it hands back
      // the given auth data, here empty, so the failure is not followed by a connect with usable
      // credentials.
      Start(RlxAuthData(), c.max_retries);
      variant_->FinishInitialize(c.status, c.status == quilby::ds::SUCCESS
                                               ? NewAuthData()
                                               : auth_data);
    }
  }

  // The retries posted since `first` were.
  std::vector<uint32_t> RetryDelaysFrom(size_t first) const {
    std::vector<uint32_t> delays = RetryDelays();
    return std::vector<uint32_t>(delays.begin() + first, delays.end());
  }

  void Check(const ResultCase& c, const std::vector<std::string>& events,
             size_t retries_before) {
    SCOPED_TRACE(Name(c.status) + " with max_retries " +
                 std::to_string(c.max_retries));
    // Counts taken before the retry time, so the checks below can tell whether exactly one new
    // call happened.
    const size_t initializes = variant_->initialize_calls().size();
    const size_t connects = variant_->connect_calls().size();
    switch (c.outcome) {
      case Outcome::kConnect:
        EXPECT_EQ(connects, 1u);
        break;
      case Outcome::kNothing:
      case Outcome::kFailureCallback:
        break;
      case Outcome::kRetry:
      case Outcome::kFreshInitialize:
        // A retry or a fresh initialisation posts exactly one new delay, the first one of 1000 ms.
        EXPECT_THAT(RetryDelaysFrom(retries_before), ElementsAre(1000u));
        break;
    }
    std::vector<std::string> expected = events;
    if (c.outcome == Outcome::kFailureCallback) {
      expected.push_back("failure:" + Name(c.status));
    }
    EXPECT_EQ(events_, expected);
    if (c.outcome != Outcome::kRetry &&
        c.outcome != Outcome::kFreshInitialize) {
      EXPECT_THAT(RetryDelaysFrom(retries_before), IsEmpty());
      return;
    }
    // At 999 ms nothing has run; one more millisecond runs the retry. A fresh initialisation
    // starts with empty auth data, a stream retry connects again, and an initialisation retry
    // initialises again.
    executor_.AdvanceTimeBy(milliseconds(999));
    EXPECT_EQ(variant_->initialize_calls().size(), initializes);
    EXPECT_EQ(variant_->connect_calls().size(), connects);
    executor_.AdvanceTimeBy(milliseconds(1));
    if (c.outcome == Outcome::kFreshInitialize) {
      ASSERT_EQ(variant_->initialize_calls().size(), initializes + 1);
      EXPECT_EQ(variant_->initialize_calls().back().auth_data, RlxAuthData());
    } else if (for_stream()) {
      EXPECT_EQ(variant_->connect_calls().size(), connects + 1);
    } else {
      EXPECT_EQ(variant_->initialize_calls().size(), initializes + 1);
    }
  }
};

TEST_P(ResultTest, EachStatusHasOneOutcome) {
  // A status value with no name; it still takes the default path, a retry.
  const Status kNoName = static_cast<Status>(0);
  // Statuses that are counted fail at once with a budget of 0, and a negative budget other than -1
  // also allows no retry: -7 gives the failure callback on the first NETWORK_TRANSPORT_ERROR.
  const ResultCase cases[] = {
      {quilby::ds::SUCCESS, 0,
       for_stream() ? Outcome::kNothing : Outcome::kConnect},
      {quilby::ds::CANCELLED, -1, Outcome::kFailureCallback},
      // Not counted: retried even without a budget.
      {quilby::ds::UNAVAILABLE_WHILE_OFFLINE, 0, Outcome::kRetry},
      {quilby::ds::TEMPORARILY_UNAVAILABLE, 1, Outcome::kRetry},
      {quilby::ds::GENERIC_ERROR, -1, Outcome::kRetry},
      {quilby::ds::OPTIMISTIC_SUCCESS, 1, Outcome::kRetry},
      {kNoName, 1, Outcome::kRetry},
      {quilby::ds::NETWORK_TRANSPORT_ERROR, 0, Outcome::kFailureCallback},
      {quilby::ds::NETWORK_TRANSPORT_ERROR, -7, Outcome::kFailureCallback},
      // From the stream: new credentials, whatever the old ones were.
      {quilby::ds::AUTH_ERROR, 0,
       for_stream() ? Outcome::kFreshInitialize : Outcome::kFailureCallback},
  };
  for (const ResultCase& c : cases) {
    // A new manager per case; the retry count is taken before Report because the executor's
    // history is shared by all cases.
    manager_.reset();
    events_.clear();
    const size_t retries_before = RetryDelays().size();
    Report(c, RlxAuthData());
    std::vector<std::string> before;
    // A stream's end reaches the connection callback before anything else happens.
    if (for_stream()) before.push_back("connection:" + Name(c.status));
    // A stream that reports SUCCESS has nothing more to check.
    if (for_stream() && c.status == quilby::ds::SUCCESS) continue;
    Check(c, before, retries_before);
  }
  // The retry log line names the status; only the unnamed status gives this text, once per
  // parameter.
  EXPECT_THAT(LinesWith("RLX failed with error , schedule retry"), SizeIs(1));
}

INSTANTIATE_TEST_SUITE_P(InitializationAndStream, ResultTest, ::testing::Bool(),
                         [](const auto& info) {
                           // Names the two instantiations Stream and Initialization.
                           return info.param ? "Stream" : "Initialization";
                         });

TEST_F(PushNotificationManagerTest, RefusedInitializationStartsFromNothing) {
  // An initialisation refused with auth data in hand is not final: it is followed, after the first
  // delay, by a new one from empty auth data. Refused without auth data, it goes to the failure
  // callback instead (see EachStatusHasOneOutcome).
  Start(RlxAuthData());
  variant_->FinishInitialize(quilby::ds::AUTH_ERROR, SavedAuthData());
  EXPECT_THAT(events_, IsEmpty());
  EXPECT_THAT(RetryDelays(), ElementsAre(1000u));
  executor_.AdvanceTimeBy(milliseconds(1000));
  ASSERT_THAT(variant_->initialize_calls(), SizeIs(2));
  EXPECT_EQ(variant_->initialize_calls()[1].auth_data, RlxAuthData());
}

TEST_F(PushNotificationManagerTest, RetriedInitializationWithUsableAuthData) {
  Start(RlxAuthData());
  // A failed initialisation that still handed back usable auth data: its retry connects with them
  // rather than initialising, and reports the one assertion id checked below.
  variant_->FinishInitialize(quilby::ds::TEMPORARILY_UNAVAILABLE,
                             SavedAuthData());
  executor_.AdvanceTimeBy(milliseconds(1000));
  EXPECT_THAT(metrics_delegate_.assertion_ids, ElementsAre(0xdc752a77u));
  EXPECT_THAT(variant_->connect_calls(), SizeIs(1));
}

TEST_F(PushNotificationManagerTest, RetriesBackOffWithinTheBudget) {
  // Budget 8: the eight retries wait 1000, 2000 … 32000, then the cap of 60000 twice. The ninth
  // failure exceeds the budget and goes to the failure callback with the log line.
  Start(RlxAuthData(), /*max_retries=*/8);
  for (int i = 0; i < 9; ++i) {
    variant_->FinishInitialize(quilby::ds::TEMPORARILY_UNAVAILABLE,
                               RlxAuthData());
    // 60000 ms is at least any delay here, so each posted retry runs before the next failure.
    executor_.AdvanceTimeBy(milliseconds(60000));
  }
  EXPECT_THAT(RetryDelays(), ElementsAre(1000u, 2000u, 4000u, 8000u, 16000u,
                                         32000u, 60000u, 60000u));
  EXPECT_THAT(events_, ElementsAre("failure:TEMPORARILY_UNAVAILABLE"));
  EXPECT_THAT(LinesWith("RLX failed with error TEMPORARILY_UNAVAILABLE and "
                        "exceeded maximum number of retries (8), stop"),
              SizeIs(1));
}

TEST_F(PushNotificationManagerTest, SuccessStartsTheCountAgain) {
  // Budget 2: two failures and a SUCCESS, twice, give 1000, 2000, 1000, 2000, since the
  // confirmation resets both the count and the delay. Three failures in a row then exceed the
  // budget.
  StartConnected(/*max_retries=*/2);
  for (int round = 0; round < 2; ++round) {
    variant_->EndWithError(quilby::ds::NETWORK_TRANSPORT_ERROR);
    executor_.AdvanceTimeBy(milliseconds(60000));
    variant_->EndWithError(quilby::ds::NETWORK_TRANSPORT_ERROR);
    executor_.AdvanceTimeBy(milliseconds(60000));
    variant_->ReportConnection(quilby::ds::SUCCESS);
  }
  EXPECT_THAT(RetryDelays(), ElementsAre(1000u, 2000u, 1000u, 2000u));
  variant_->EndWithError(quilby::ds::NETWORK_TRANSPORT_ERROR);
  executor_.AdvanceTimeBy(milliseconds(60000));
  variant_->EndWithError(quilby::ds::NETWORK_TRANSPORT_ERROR);
  executor_.AdvanceTimeBy(milliseconds(60000));
  variant_->EndWithError(quilby::ds::NETWORK_TRANSPORT_ERROR);
  EXPECT_EQ(events_.back(), "failure:NETWORK_TRANSPORT_ERROR");
}

TEST_F(PushNotificationManagerTest, NoBudgetNeverGivesUp) {
  // Without a budget, twenty failures give twenty reconnects (21 streams with the first), the
  // delay stays at the 60000 cap, and no failure is reported.
  StartConnected(/*max_retries=*/-1);
  for (int i = 0; i < 20; ++i) {
    variant_->EndWithError(quilby::ds::NETWORK_TRANSPORT_ERROR);
    executor_.AdvanceTimeBy(milliseconds(60000));
  }
  EXPECT_THAT(variant_->connect_calls(), SizeIs(21));
  EXPECT_EQ(RetryDelays().back(), 60000u);
  EXPECT_EQ(std::count(events_.begin(), events_.end(),
                       "failure:NETWORK_TRANSPORT_ERROR"),
            0);
}

TEST_F(PushNotificationManagerTest, OfflineResultsWaitForTheNetwork) {
  // Offline, UNAVAILABLE_WHILE_OFFLINE is neither counted nor put on the timer, even with a budget
  // of 0 and an hour passing.
  network_delegate_.SetOnline(false);
  Start(RlxAuthData(), /*max_retries=*/0);
  variant_->FinishInitialize(quilby::ds::UNAVAILABLE_WHILE_OFFLINE,
                             RlxAuthData());
  executor_.AdvanceTimeBy(milliseconds(3600000));
  EXPECT_THAT(variant_->initialize_calls(), SizeIs(1));
  EXPECT_THAT(RetryDelays(), IsEmpty());

  // The online report runs the waiting retry once; a second online report starts nothing more.
  network_delegate_.SetOnline(true);
  EXPECT_THAT(variant_->initialize_calls(), SizeIs(2));
  network_delegate_.SetOnline(true);
  EXPECT_THAT(variant_->initialize_calls(), SizeIs(2));

  // Other failures go on the timer, offline or not, and count.
  network_delegate_.SetOnline(false);
  variant_->FinishInitialize(quilby::ds::NETWORK_TRANSPORT_ERROR,
                             RlxAuthData());
  EXPECT_THAT(events_, ElementsAre("failure:NETWORK_TRANSPORT_ERROR"));
}

// A delay setting that is not positive (left unset, as in an options
// object made in Python) stands for a second: taken literally, it would
// retry in a loop that floods the service.
TEST_F(PushNotificationManagerTest, DelaySettingsThatAreNotPositiveWait) {
  struct Case {
    int64_t start_ms;
    int64_t limit_ms;
    int64_t multiplier;
    std::vector<uint32_t> delays;
  };
  // All zero gives 1000 every time. A start of -5 counts as 1000 and then doubles. A limit of -1
  // caps at 1000: 400, 800, then 1600 capped to 1000.
  const Case cases[] = {
      {0, 0, 0, {1000, 1000, 1000}},
      {-5, 60000, 2, {1000, 2000, 4000}},
      {400, -1, 2, {400, 800, 1000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start_ms);
    options_.exponential_backoff_start_ms = c.start_ms;
    options_.exponential_backoff_limit_ms = c.limit_ms;
    options_.exponential_backoff_multiplier = c.multiplier;
    manager_.reset();
    Create();
    // Delays already posted by earlier cases are left out of the comparison.
    const size_t earlier = RetryDelays().size();
    StartConnected();
    for (size_t i = 0; i < c.delays.size(); ++i) {
      variant_->EndWithError(quilby::ds::NETWORK_TRANSPORT_ERROR);
      executor_.AdvanceTimeBy(milliseconds(60000));
    }
    const std::vector<uint32_t> delays = RetryDelays();
    EXPECT_EQ(std::vector<uint32_t>(delays.begin() + earlier, delays.end()),
              c.delays);
  }
}

// A service that issues credentials but refuses every stream with them is
// asked for new ones ever more slowly, not in a loop nor at a fixed rate.
TEST_F(PushNotificationManagerTest, RefusedStreamsBackOffUntilOneIsConfirmed) {
  StartConnected();
  // Each AUTH_ERROR end posts a fresh initialisation. RunUntilIdle runs only work already due, so
  // nothing starts before the delay. The initialisation succeeds, but the new stream is never
  // confirmed, so the dedicated timer keeps doubling up to the 60000 cap.
  for (int i = 0; i < 8; ++i) {
    variant_->EndWithError(quilby::ds::AUTH_ERROR);
    const size_t initializes = variant_->initialize_calls().size();
    executor_.RunUntilIdle();
    EXPECT_EQ(variant_->initialize_calls().size(), initializes);
    // Advancing by exactly the last posted delay runs the fresh initialisation.
    executor_.AdvanceTimeBy(milliseconds(RetryDelays().back()));
    ASSERT_EQ(variant_->initialize_calls().size(), initializes + 1);
    EXPECT_EQ(variant_->initialize_calls().back().auth_data, RlxAuthData());
    variant_->FinishInitialize(quilby::ds::SUCCESS, NewAuthData());
  }
  EXPECT_THAT(RetryDelays(), ElementsAre(1000u, 2000u, 4000u, 8000u, 16000u,
                                         32000u, 60000u, 60000u));
  // Each refusal reaches the connection callback; none is final.
  EXPECT_EQ(std::count(events_.begin(), events_.end(), "connection:AUTH_ERROR"),
            8);
  EXPECT_EQ(std::count(events_.begin(), events_.end(), "failure:AUTH_ERROR"),
            0);

  // Once a stream is confirmed, the next refusal starts from the first
  // delay again.
  variant_->ReportConnection(quilby::ds::SUCCESS);
  variant_->EndWithError(quilby::ds::AUTH_ERROR);
  EXPECT_EQ(RetryDelays().back(), 1000u);
}

TEST_F(PushNotificationManagerTest,
       StartTwiceAndRestartBeforeStartAreReported) {
  // Restart before Start reports two assertion ids and starts nothing.
  Create();
  manager_->Restart();
  EXPECT_THAT(metrics_delegate_.assertion_ids,
              ElementsAre(0x5c2a87c2u, 0x379178c3u));
  // Nobody would hear of the stream it opened.
  EXPECT_TRUE(variant_->initialize_calls().empty());
  metrics_delegate_.assertion_ids.clear();
  manager_.reset();

  StartConnected();
  // A second Start on a running manager reports two ids.
  Start(SavedAuthData());
  EXPECT_THAT(metrics_delegate_.assertion_ids,
              ElementsAre(0x8b78b3cdu, 0xff88e280u));
  metrics_delegate_.assertion_ids.clear();
  // A further Start with empty callbacks reports the same two again, followed by two that the
  // previous Start did not produce.
  manager_->Start(SavedAuthData(), -1, nullptr, nullptr, nullptr);
  EXPECT_THAT(metrics_delegate_.assertion_ids,
              ElementsAre(0x8b78b3cdu, 0xff88e280u, 0xda763b6fu, 0x96e17524u));
}

TEST_F(PushNotificationManagerTest, RestartAlwaysInitializesAgain) {
  // Restart cancels the stream first; the initialisation from empty auth data begins only after
  // the stream's CANCELLED end, and the application hears only the new stream's SUCCESS, with the
  // new credentials.
  StartConnected();
  manager_->Restart();
  EXPECT_TRUE(variant_->StreamCancelled());
  variant_->EndWithError(quilby::ds::CANCELLED);
  ASSERT_THAT(variant_->initialize_calls(), SizeIs(1));
  EXPECT_EQ(variant_->initialize_calls()[0].auth_data, RlxAuthData());
  variant_->FinishInitialize(quilby::ds::SUCCESS, NewAuthData());
  variant_->ReportConnection(quilby::ds::SUCCESS);
  EXPECT_THAT(events_, ElementsAre("connection:SUCCESS"));
  EXPECT_EQ(connection_auth_data_, NewAuthData());
}

// Operations the manager starts on its own behalf replace each other while
// the old stream ends: the replaced one must not reach the application as
// a final CANCELLED.
TEST_F(PushNotificationManagerTest, RestartTwiceWhileConnected) {
  StartConnected();
  // The second Restart replaces the first before the stream has ended, yet only one initialisation
  // follows the end.
  manager_->Restart();
  manager_->Restart();
  EXPECT_THAT(events_, IsEmpty());
  variant_->EndWithError(quilby::ds::CANCELLED);
  ASSERT_THAT(variant_->initialize_calls(), SizeIs(1));
  variant_->FinishInitialize(quilby::ds::SUCCESS, NewAuthData());
  variant_->ReportConnection(quilby::ds::SUCCESS);
  EXPECT_THAT(events_, ElementsAre("connection:SUCCESS"));
}

TEST_F(PushNotificationManagerTest, TwoFailedAcknowledgementsCloseTogether) {
  StartConnected();
  Json::Value data(Json::objectValue);
  data["version"] = "1";
  // Each failed acknowledgement posts a retry, at 1000 and 1001 ms.
  for (const char* message_id : {"m1", "m2"}) {
    variant_->DeliverNotification(message_id, "topic", data);
    variant_->FinishAck(quilby::ds::TEMPORARILY_UNAVAILABLE);
  }
  EXPECT_THAT(RetryDelays(), ElementsAre(1000u, 1001u));
  events_.clear();
  // The first retry to run asks the stream to stop. Only one reconnect follows the CANCELLED end,
  // and nothing reaches the application until the new stream is confirmed.
  executor_.AdvanceTimeBy(milliseconds(1001));  // Both retries run.
  EXPECT_TRUE(variant_->StreamCancelled());
  EXPECT_THAT(events_, IsEmpty());
  variant_->EndWithError(quilby::ds::CANCELLED);
  ASSERT_THAT(variant_->connect_calls(), SizeIs(2));
  variant_->ReportConnection(quilby::ds::SUCCESS);
  EXPECT_THAT(events_, ElementsAre("connection:SUCCESS"));
}

// Whatever the operation before it left at work, a Restart ends with one
// stream, opened with the new auth data, and one report of it.
TEST_F(PushNotificationManagerTest, RestartReplacesTheWorkBeforeIt) {
  // Runs the same checks against each state from EarlierWorkCases.
  for (const EarlierWork& earlier : EarlierWorkCases()) {
    SCOPED_TRACE(earlier.name);
    SetGoing(earlier);
    const size_t streams_before = variant_->connect_calls().size();
    events_.clear();

    manager_->Restart();
    // After everything left over has been answered, only the Restart's work remains: one new
    // stream, opened with the new auth data.
    AnswerEverythingOutstanding();
    ASSERT_EQ(variant_->connect_calls().size(), streams_before + 1);
    EXPECT_EQ(LastConnect().auth_data, NewAuthData());
    variant_->ReportConnection(quilby::ds::SUCCESS);
    // An hour later no further stream has opened.
    executor_.AdvanceTimeBy(milliseconds(3600000));
    EXPECT_EQ(variant_->connect_calls().size(), streams_before + 1);
    EXPECT_EQ(OpenStreams(), 1u);
    EXPECT_THAT(events_, ElementsAre("connection:SUCCESS"));
  }
}

// Once a purge has answered SUCCESS, nothing that came before it opens a
// stream, asks for credentials or delivers a notification.
TEST_F(PushNotificationManagerTest, PurgeStaysDone) {
  for (const EarlierWork& earlier : EarlierWorkCases()) {
    SCOPED_TRACE(earlier.name);
    SetGoing(earlier);
    events_.clear();

    // Budget 0: no retry for the purge itself.
    manager_->PurgeAuthData(SavedAuthData(), 0, [this](Status status) {
      events_.push_back("purge:" + Name(status));
    });
    // A purge waits for an open stream to end: it must have asked the stream to stop, and the
    // purge is sent only after the CANCELLED end.
    if (!variant_->connect_calls().empty() &&
        !variant_->connect_calls().back().ended) {
      ASSERT_TRUE(variant_->StreamCancelled());
      variant_->EndWithError(quilby::ds::CANCELLED);
    }
    variant_->FinishPurge(quilby::ds::SUCCESS);
    ASSERT_THAT(events_, ElementsAre("purge:SUCCESS"));
    const size_t streams = variant_->connect_calls().size();
    const size_t initializations = variant_->initialize_calls().size();

    // Answering whatever the earlier operation left (ending streams, finishing initialisations,
    // failing acknowledgements, running timers and network reports) opens no stream and asks for
    // no credentials.
    AnswerEverythingOutstanding();
    EXPECT_EQ(variant_->connect_calls().size(), streams);
    EXPECT_EQ(variant_->initialize_calls().size(), initializations);
    EXPECT_EQ(OpenStreams(), 0u);
    EXPECT_THAT(events_, ElementsAre("purge:SUCCESS"));
  }
}

// A notification that the stream a Restart lets go delivers, and that the
// service acknowledges, is still the application's: the service will not
// send it again. One whose acknowledgement fails it sends again on the new
// stream, so that one is neither reported nor retried; nor is any after a
// purge.
TEST_F(PushNotificationManagerTest, NotificationsOfAStreamLetGo) {
  struct Case {
    const char* name;
    bool purge;
    bool arrives_after;
    Status ack;
    std::vector<std::string> events;
  };
  // The let-go stream is never ended here, so the Restart's initialisation never begins; the
  // checks below show that the acknowledgement's outcome alone starts no stream, initialisation or
  // retry.
  const Case cases[] = {
      {"acknowledged after a restart",
       false,
       false,
       quilby::ds::SUCCESS,
       {"notification:topic:2"}},
      {"arrived and acknowledged after a restart",
       false,
       true,
       quilby::ds::SUCCESS,
       {"notification:topic:2"}},
      {"refused after a restart",
       false,
       false,
       quilby::ds::TEMPORARILY_UNAVAILABLE,
       {}},
      {"acknowledged after a purge", true, false, quilby::ds::SUCCESS, {}},
  };
  Json::Value data(Json::objectValue);
  data["version"] = "1";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manager_.reset();
    StartConnected();
    if (!c.arrives_after) variant_->DeliverNotification("m1", "topic", data);
    if (c.purge) {
      manager_->PurgeAuthData(SavedAuthData(), 0, nullptr);
    } else {
      manager_->Restart();
    }
    if (c.arrives_after) variant_->DeliverNotification("m1", "topic", data);
    variant_->FinishAck(c.ack);
    EXPECT_EQ(events_, c.events);
    const size_t streams = variant_->connect_calls().size();
    executor_.AdvanceTimeBy(milliseconds(3600000));
    EXPECT_EQ(variant_->connect_calls().size(), streams);
    EXPECT_TRUE(variant_->initialize_calls().empty());
    events_.clear();
  }
}

// The application begins another operation from inside the callback that
// reports a failure: the failure belonged to the operation it replaced and
// is not retried.
TEST_F(PushNotificationManagerTest, OperationBegunInsideAFailureReport) {
  for (const bool from_notification : {false, true}) {
    SCOPED_TRACE(from_notification ? "notification" : "connection");
    manager_.reset();
    Create();
    // std::exchange below makes the callback begin another operation only once, on the report it
    // is armed for.
    bool reenter = false;
    std::vector<std::string> purges;
    manager_->Start(
        SavedAuthData(), -1,
        [&](Status status, const RlxAuthData&) {
          events_.push_back("connection:" + Name(status));
          if (std::exchange(reenter, false)) manager_->Restart();
        },
        [&](const std::string&, int64_t) {
          events_.push_back("notification");
          if (std::exchange(reenter, false)) {
            manager_->PurgeAuthData(SavedAuthData(), 0, [&](Status status) {
              purges.push_back(Name(status));
            });
          }
        },
        nullptr);
    // The SUCCESS report comes before reenter is set, so it begins nothing.
    variant_->ReportConnection(quilby::ds::SUCCESS);
    reenter = true;
    if (from_notification) {
      // The failed acknowledgement is reported to the application, whose callback purges. The
      // stream then ends and the purge is sent; the acknowledgement's failure is never retried, so
      // only one stream is ever opened.
      variant_->DeliverNotification("m1", "topic", Json::Value());
      variant_->FinishAck(quilby::ds::TEMPORARILY_UNAVAILABLE);
      variant_->EndWithError(quilby::ds::CANCELLED);
      variant_->FinishPurge(quilby::ds::SUCCESS);
      EXPECT_THAT(purges, ElementsAre("SUCCESS"));
    } else {
      // The connection callback for this failure calls Restart. Its initialisation opens the
      // second stream, and the failure itself posts no retry.
      variant_->EndWithError(quilby::ds::TEMPORARILY_UNAVAILABLE);
      variant_->FinishInitialize(quilby::ds::SUCCESS, NewAuthData());
    }
    executor_.AdvanceTimeBy(milliseconds(3600000));
    EXPECT_THAT(variant_->connect_calls(), SizeIs(from_notification ? 1 : 2));
    EXPECT_THAT(RetryDelays(), IsEmpty());
    events_.clear();
  }
}

// A purge replaced before its answer is answered CANCELLED, once, and is
// not tried again.
TEST_F(PushNotificationManagerTest, ReplacedPurgeIsAnsweredCancelled) {
  StartConnected();
  // The stream has ended, so the purges below need not wait for a disconnect.
  variant_->EndWithError(quilby::ds::NETWORK_TRANSPORT_ERROR);
  auto record = [this](Status status) {
    events_.push_back("purge:" + Name(status));
  };
  manager_->PurgeAuthData(SavedAuthData(), -1, record);
  // Leaves a retry of the first purge on the timer.
  variant_->FinishPurge(quilby::ds::TEMPORARILY_UNAVAILABLE);  // Retried.
  events_.clear();
  // The new purge replaces the first, which is answered CANCELLED at once.
  manager_->PurgeAuthData(SavedAuthData(), -1, record);
  EXPECT_THAT(events_, ElementsAre("purge:CANCELLED"));
  // Restart replaces the second purge, which is answered CANCELLED in turn.
  manager_->Restart();
  EXPECT_THAT(events_, ElementsAre("purge:CANCELLED", "purge:CANCELLED"));
  // The answer to the second purge's request arrives after it was replaced and reaches nobody. The
  // first purge's timed retry never runs, so only two purge requests are made.
  variant_->FinishPurge(quilby::ds::SUCCESS);  // The second one's answer.
  executor_.AdvanceTimeBy(milliseconds(3600000));
  EXPECT_THAT(variant_->purge_calls(), SizeIs(2));
  EXPECT_THAT(events_, ElementsAre("purge:CANCELLED", "purge:CANCELLED"));
}

// A second Start replaces the first: one stream, and the new callbacks
// hear of everything from then on.
TEST_F(PushNotificationManagerTest, SecondStartReplacesTheFirst) {
  for (const EarlierWork& earlier : EarlierWorkCases()) {
    SCOPED_TRACE(earlier.name);
    SetGoing(earlier);
    const size_t streams_before = variant_->connect_calls().size();
    events_.clear();

    std::vector<std::string> second;
    // Started from empty auth data, so AnswerEverythingOutstanding's initialisation issues the
    // credentials for the one new stream.
    manager_->Start(
        RlxAuthData(), -1,
        [&second](Status status, const RlxAuthData&) {
          second.push_back("connection:" + Name(status));
        },
        [&second](const std::string& topic, int64_t version) {
          second.push_back("notification:" + topic + ":" +
                           std::to_string(version));
        },
        [&second](Status status) {
          second.push_back("failure:" + Name(status));
        });
    AnswerEverythingOutstanding();
    ASSERT_EQ(variant_->connect_calls().size(), streams_before + 1);
    variant_->ReportConnection(quilby::ds::SUCCESS);
    Json::Value data(Json::objectValue);
    data["version"] = "41";
    variant_->DeliverNotification("m2", "topic", data);
    variant_->FinishAck(quilby::ds::SUCCESS);
    EXPECT_EQ(OpenStreams(), 1u);
    // The first Start's callbacks hear nothing once replaced; the new ones get the confirmation
    // and the notification.
    EXPECT_THAT(events_, IsEmpty());
    EXPECT_THAT(second,
                ElementsAre("connection:SUCCESS", "notification:topic:42"));
  }
}

// Passes if no empty callback is called, from the connection, notification, stream end, purge and
// subscription paths.
TEST_F(PushNotificationManagerTest, EmptyCallbacksAreSkipped) {
  Create();
  manager_->Start(RlxAuthData(), 0, nullptr, nullptr, nullptr);
  variant_->FinishInitialize(quilby::ds::SUCCESS, NewAuthData());
  variant_->ReportConnection(quilby::ds::SUCCESS);
  Json::Value data(Json::objectValue);
  variant_->DeliverNotification("m1", "topic", data);
  variant_->FinishAck(quilby::ds::SUCCESS);
  variant_->EndWithError(quilby::ds::CANCELLED);
  manager_->PurgeAuthData(NewAuthData(), 0, nullptr);
  manager_->SubscribeToMyQuilby("a", "s", nullptr);
}

TEST_F(PushNotificationManagerTest, NothingRunsAfterDestruction) {
  StartConnected();
  // Leaves a stream retry on the timer, then a subscription request open while offline.
  variant_->EndWithError(quilby::ds::NETWORK_TRANSPORT_ERROR);  // Posted.
  network_delegate_.SetOnline(false);
  manager_->SubscribeToMyQuilby("access", "subscriber", [this](Status status) {
    events_.push_back("sub:" + Name(status));
  });
  auto cancel_flag = LastConnect().cancel_flag;
  events_.clear();

  // After destruction, the timer retry, the network coming back and replies to every open request
  // must reach no callback.
  manager_.reset();
  executor_.AdvanceTimeBy(milliseconds(3600000));
  network_delegate_.SetOnline(true);
  for (size_t index : http_client_.OpenRequests()) {
    http_client_.Respond(index, 200, "{}");
  }
  EXPECT_THAT(events_, IsEmpty());
}

class ManagerSubscriptionTest : public PushNotificationManagerTest {
 protected:
  // Subscriptions and purges need no Start, so the manager is made up front.
  ManagerSubscriptionTest() { Create(); }

  PushNotificationManager::StatusCallback Record(const std::string& name) {
    return [this, name](Status status) {
      events_.push_back(name + ":" + Name(status));
    };
  }

  // Long enough for any token the facade's bucket is waiting for.
  void Pace() { executor_.AdvanceTimeBy(milliseconds(12000)); }

  // Both tokens carry the secret mark, so the fixture's destructor fails the test if either is
  // logged.
  const std::string access_token_ = std::string("access-") + kSecretMark;
  const std::string subscriber_token_ =
      std::string("subscriber-") + kSecretMark;
};

TEST_F(ManagerSubscriptionTest, TopicsOfTheUserAndOfSharedSpaces) {
  // Each Pace lets one request go: the three requests reach the HTTP client one at a time.
  manager_->SubscribeToMyQuilby(access_token_, subscriber_token_,
                                Record("mine"));
  Pace();
  manager_->SubscribeToTeamQuilby(access_token_, subscriber_token_, "abc",
                                  Record("team"));
  manager_->UnsubscribeFromTeamQuilby(access_token_, subscriber_token_, "abc",
                                      Record("leave"));
  for (int i = 0; i < 3; ++i) {
    Pace();
    ASSERT_EQ(http_client_.request_count(), static_cast<size_t>(i + 1));
    http_client_.Respond(i, 200, "{}");
  }
  // The user's own topic is named Quilby; a shared space's topic is "team-quilby-" followed by its
  // id.
  EXPECT_EQ(http_client_.request(0).body, "{'public_topic_name': 'Quilby'}");
  // Waiting requests go newest first.
  EXPECT_EQ(http_client_.request(1).context.http_method, HttpMethod::DELETE);
  // The unsubscribe, asked for last, goes before the waiting subscribe of the same space.
  EXPECT_THAT(http_client_.request(1).context.url,
              ::testing::HasSubstr("/rel/topics/team-quilby-abc?"));
  EXPECT_EQ(http_client_.request(2).body,
            "{'public_topic_name': 'team-quilby-abc', 'is_public': true}");
  EXPECT_THAT(events_,
              ElementsAre("mine:SUCCESS", "leave:SUCCESS", "team:SUCCESS"));
  // Valid arguments report no assertion.
  EXPECT_THAT(metrics_delegate_.assertion_ids, IsEmpty());
}

TEST_F(ManagerSubscriptionTest, EmptyArgumentsAreReportedAndSent) {
  struct Case {
    int operation;  // 0 mine, 1 subscribe a space, 2 unsubscribe it.
    std::string access_token;
    std::string subscriber_token;
    std::string team_quilby_id;
    uint32_t id;
  };
  // Each empty argument is reported with its own assertion id, for each of the three operations,
  // and the request is still sent.
  const Case cases[] = {
      {0, "", "s", "", 0xe6f941d2},  {0, "a", "", "", 0x3e63406c},
      {1, "", "s", "x", 0xa4b4b456}, {1, "a", "", "x", 0x4bf34e23},
      {1, "a", "s", "", 0x5b29cd9c}, {2, "", "s", "x", 0x64a92120},
      {2, "a", "", "x", 0xfb176458}, {2, "a", "s", "", 0x336e5c04},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.id);
    metrics_delegate_.assertion_ids.clear();
    const size_t sent = http_client_.request_count();
    if (c.operation == 0) {
      manager_->SubscribeToMyQuilby(c.access_token, c.subscriber_token,
                                    Record("sub"));
    } else if (c.operation == 1) {
      manager_->SubscribeToTeamQuilby(c.access_token, c.subscriber_token,
                                      c.team_quilby_id, Record("sub"));
    } else {
      manager_->UnsubscribeFromTeamQuilby(c.access_token, c.subscriber_token,
                                          c.team_quilby_id, Record("sub"));
    }
    EXPECT_THAT(metrics_delegate_.assertion_ids, ElementsAre(c.id));
    Pace();
    ASSERT_EQ(http_client_.request_count(), sent + 1);
    http_client_.Respond(sent, 200, "{}");
  }
}

TEST_F(ManagerSubscriptionTest, FailuresAreRetriedUntilAFinalStatus) {
  manager_->SubscribeToMyQuilby(access_token_, subscriber_token_,
                                Record("sub"));
  for (int i = 0; i < 3; ++i) {
    Pace();
    ASSERT_EQ(http_client_.request_count(), static_cast<size_t>(i + 1));
    // A 503 counts as TEMPORARILY_UNAVAILABLE and is retried after 1000, 2000 and 4000 ms. The
    // application hears nothing until the final SUCCESS.
    http_client_.Respond(i, 503, "");
    EXPECT_THAT(events_, IsEmpty());
  }
  // Covers the third retry's 4000 ms delay before pacing lets the fourth request go.
  executor_.AdvanceTimeBy(milliseconds(4000));
  Pace();
  ASSERT_EQ(http_client_.request_count(), 4u);
  http_client_.Respond(3, 200, "{}");
  EXPECT_THAT(events_, ElementsAre("sub:SUCCESS"));
  EXPECT_THAT(RetryDelays(), ElementsAre(1000u, 2000u, 4000u));
  EXPECT_THAT(
      LinesWith(
          "RLX failed with error TEMPORARILY_UNAVAILABLE, schedule retry"),
      SizeIs(3));
}

TEST_F(ManagerSubscriptionTest, OfflineSubscriptionIsRepeatedWhenOnline) {
  manager_->SubscribeToMyQuilby(access_token_, subscriber_token_,
                                Record("sub"));
  Pace();
  network_delegate_.SetOnline(false);
  // An offline failure waits for the network: an hour passes with no new request and no report.
  http_client_.Complete(0, quilby::ds::UNAVAILABLE_WHILE_OFFLINE);
  executor_.AdvanceTimeBy(milliseconds(3600000));
  EXPECT_EQ(http_client_.request_count(), 1u);
  EXPECT_THAT(events_, IsEmpty());

  // Back online, the same request is sent again, with the same body and URL.
  network_delegate_.SetOnline(true);
  Pace();
  ASSERT_EQ(http_client_.request_count(), 2u);
  EXPECT_EQ(http_client_.request(1).body, http_client_.request(0).body);
  EXPECT_EQ(http_client_.request(1).context.url,
            http_client_.request(0).context.url);
}

TEST_F(ManagerSubscriptionTest, PurgeGivesUpWhenItsBudgetIsSpent) {
  // Budget 1: the first failure is retried after 1000 ms, and the second gives up, answering with
  // its status.
  manager_->PurgeAuthData(SavedAuthData(), /*max_retries=*/1, Record("purge"));
  variant_->FinishPurge(quilby::ds::TEMPORARILY_UNAVAILABLE);
  executor_.AdvanceTimeBy(milliseconds(1000));
  ASSERT_THAT(variant_->purge_calls(), SizeIs(2));
  variant_->FinishPurge(quilby::ds::TEMPORARILY_UNAVAILABLE);
  EXPECT_THAT(events_, ElementsAre("purge:TEMPORARILY_UNAVAILABLE"));
  EXPECT_THAT(LinesWith("exceeded maximum number of retries (1), stop"),
              SizeIs(1));

  // The count started again.
  manager_->PurgeAuthData(SavedAuthData(), 1, Record("purge"));
  variant_->FinishPurge(quilby::ds::TEMPORARILY_UNAVAILABLE);
  EXPECT_THAT(events_, SizeIs(1));
}

TEST_F(ManagerSubscriptionTest, PurgeWhileConnectedDisconnectsFirst) {
  Start(SavedAuthData());
  variant_->ReportConnection(quilby::ds::SUCCESS);
  events_.clear();
  // While connected, the purge asks the stream to stop and sends its request only after the
  // CANCELLED end.
  manager_->PurgeAuthData(SavedAuthData(), 0, Record("purge"));
  EXPECT_TRUE(variant_->purge_calls().empty());
  EXPECT_TRUE(variant_->StreamCancelled());
  variant_->EndWithError(quilby::ds::CANCELLED);
  ASSERT_THAT(variant_->purge_calls(), SizeIs(1));
  variant_->FinishPurge(quilby::ds::SUCCESS);
  EXPECT_THAT(events_, ElementsAre("purge:SUCCESS"));
}

}  // namespace
}  // namespace invalidations
}  // namespace orvik
