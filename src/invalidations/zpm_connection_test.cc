/*
 * Tests the connection-API transport through fakes: an HTTP client that records each request and
 * lets the test answer it by index, a network delegate, a metrics delegate that records assertion
 * ids, and a fake clock. Each test starts Initialize, Connect or PurgeAuthData, answers the
 * recorded requests, and checks the callbacks, the next requests sent, the log lines and the
 * metrics. Downstream bodies are built from serialised StreamBody messages, each holding one
 * ConnectDownstreamResponse. ConnectEvents records connection, notification, drain and error
 * callbacks as text lines, so a stream's outcome is compared as a list of strings.
 */
#include "invalidations/zpm_connection.h"

#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/base/testing/log_lines.h"
#include "client/base/testing/recording_provider.h"
#include "client/common/testing/fake_http_client.h"
#include "client/common/testing/recording_metrics_delegate.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "invalidations/rlx_http_delegate.h"
#include "invalidations/status_names.h"
#include "invalidations/testing/connect_events.h"
#include "invalidations/testing/fake_network_delegate.h"
#include "korvane/hestra/zpm/connection/v1alpha1/connection_api.pb.h"
#include "korvane/rpc/stream_body.pb.h"
#include "platform/testing/fake_clock.h"

namespace orvik::invalidations::internal {
namespace {

using ::orvik::test::FakeHttpClient;
using ::orvik::test::FakeNetworkDelegate;
using ::orvik::test::RecordingMetricsDelegate;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Status = quilby::ds::Status;
using Headers = std::vector<std::pair<std::string, std::string>>;
namespace connection_api = ::korvane::hestra::zpm::connection::v1alpha1;

constexpr int64_t kNow = 1600000000000;  // The fake clock's wall time.
// The token lifetime given to the fixture's transport: 3600 s, so a token counts as young while it
// is less than 3,600,000 ms older than kNow.
constexpr int64_t kTtlSecs = 3600;

// Auth data the transport treats as complete: all three credential fields set, plus a token.
// Complete("") keeps the credentials but has an empty token, which makes Initialize skip the
// check-in and only register.
RlxAuthData Complete(const std::string& token = "tok", int64_t created = kNow) {
  RlxAuthData auth_data;
  auth_data.credentials.set_client_id("1");
  auth_data.credentials.set_security_token("2");
  auth_data.credentials.set_version_info("3");
  auth_data.token.set_value(token);
  auth_data.token.set_creation_time_ms(created);
  return auth_data;
}

// One `messages` field of the downstream stream carrying `response`.
std::string MessagesField(const std::string& entry) {
  // Protobuf concatenates repeated fields on the wire, so joining several of these strings gives
  // one stream body with several messages fields, read in order.
  korvane::rpc::StreamBody body;
  body.add_messages(entry);
  return body.SerializeAsString();
}

// An empty `data` vector gives a message with no data entries, which the transport delivers as
// null data.
std::string Notification(
    const std::string& id, const std::string& topic,
    const std::vector<std::pair<std::string, std::string>>& data) {
  connection_api::ConnectDownstreamResponse response;
  connection_api::Message* message = response.mutable_message();
  message->set_message_id(id);
  message->set_topic(topic);
  for (const auto& [key, value] : data) (*message->mutable_data())[key] = value;
  return response.SerializeAsString();
}

class ZpmConnectionTest : public ::testing::Test {
 protected:
  // The recording log provider is installed before the transport is built, so every line the
  // transport logs is captured for LogHas.
  ZpmConnectionTest()
      : log_(orvik::test::ResetLoggerWithRecordingProvider()),
        transport_(MakeTransport(kTtlSecs)) {}

  // The app id "a" and the authorized entity "5" show up in registration bodies as app=a and
  // sender=5.
  std::unique_ptr<RlxImplementation> MakeTransport(int64_t ttl_secs) {
    return CreateZpmConnection("key", "a", "5", "https://conn.test",
                               "https://checkin.test", "https://reg.test",
                               ttl_secs, 90, &network_, &metrics_, &http_);
  }

  // Returns the index of the request Connect just sent, on the assumption that Connect sends
  // exactly one request. The returned cancel flag is kept so tests can see whether the reader gave
  // up.
  size_t Connect(const RlxAuthData& auth_data = Complete()) {
    cancel_flag_ = transport_->Connect(auth_data, stream_.OnConnection(),
                                       stream_.OnNotification(),
                                       stream_.OnDrain(), stream_.OnError());
    return http_.request_count() - 1;
  }

  bool LogHas(const std::string& text) const {
    return orvik::test::LogHas(*log_, text);
  }

  // Members are built in declaration order and destroyed in reverse, so transport_ is destroyed
  // before the HTTP client and the delegates it borrows, as the factory requires.
  orvik::test::ScopedFakeClock clock_;
  std::shared_ptr<orvik::test::RecordingProvider> log_;
  FakeHttpClient http_;
  FakeNetworkDelegate network_;
  RecordingMetricsDelegate metrics_;
  std::unique_ptr<RlxImplementation> transport_;
  orvik::test::ConnectEvents stream_;
  // Stays false while entries are only skipped, and becomes true once the reader gives up at the
  // size limit.
  std::shared_ptr<HttpDelegate::CancelFlag> cancel_flag_;
};

TEST_F(ZpmConnectionTest, ReusesCompleteCredentialsWithAYoungToken) {
  // 3600 s × 1000 = 3,600,000 ms.
  const int64_t ttl_ms = kTtlSecs * 1000;
  // Takes a pointer to a clear method of RlxCredentials, and returns complete auth data with only
  // that one field cleared.
  auto without = [](void (RlxCredentials::*clear)()) {
    RlxAuthData auth_data = Complete();
    (auth_data.credentials.*clear)();
    return auth_data;
  };
  EXPECT_TRUE(transport_->CanReuseAuthData(Complete("t", kNow)));
  // A token created 3,599,999 ms ago is still young. The one on the next line, exactly 3,600,000
  // ms old, is not, so the token's age must be strictly below the TTL.
  EXPECT_TRUE(transport_->CanReuseAuthData(Complete("t", kNow - ttl_ms + 1)));
  EXPECT_FALSE(transport_->CanReuseAuthData(Complete("t", kNow - ttl_ms)));
  EXPECT_FALSE(transport_->CanReuseAuthData(Complete("")));
  EXPECT_FALSE(
      transport_->CanReuseAuthData(without(&RlxCredentials::clear_client_id)));
  EXPECT_FALSE(transport_->CanReuseAuthData(
      without(&RlxCredentials::clear_security_token)));
  EXPECT_FALSE(transport_->CanReuseAuthData(
      without(&RlxCredentials::clear_version_info)));

  // Stored and configured values at the edges of the range never overflow.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // A creation time far in the future counts as young, and one at the minimum counts as too old,
  // with no overflow when it is subtracted from now.
  EXPECT_TRUE(transport_->CanReuseAuthData(Complete("t", kMax)));
  EXPECT_FALSE(transport_->CanReuseAuthData(Complete("t", kMin)));
  // A TTL at the maximum accepts a token created at time 1. A negative TTL refuses every token,
  // even one created now or in the future.
  EXPECT_TRUE(MakeTransport(kMax)->CanReuseAuthData(Complete("t", 1)));
  EXPECT_FALSE(MakeTransport(kMin)->CanReuseAuthData(Complete("t", kMax)));
  EXPECT_FALSE(MakeTransport(-1)->CanReuseAuthData(Complete("t", kNow)));
}

TEST_F(ZpmConnectionTest, InitializeChecksInThenRegisters) {
  Status status = quilby::ds::UNKNOWN_STATUS;
  RlxAuthData result;
  transport_->Initialize(RlxAuthData(), [&](Status s, const RlxAuthData& a) {
    status = s;
    result = a;
  });
  ASSERT_EQ(http_.request_count(), 1u);
  const FakeHttpClient::Request& checkin = http_.request(0);
  EXPECT_EQ(checkin.context.http_method, HttpMethod::POST);
  EXPECT_EQ(checkin.context.url, "https://checkin.test/checkin");
  // The check-in body has an empty checkin object and a version. Counted byte by byte it is 29
  // bytes long, the size checked next.
  EXPECT_EQ(checkin.body, "{'checkin': {}, 'version': 3}");
  EXPECT_EQ(checkin.context.request_body_size, 29);
  EXPECT_EQ(checkin.context.headers,
            (Headers{{"Content-Type", "application/json"}}));
  // The check-in is a short-lived request, unlike the long-lived downstream GET.
  EXPECT_TRUE(checkin.context.short_lived);

  // The reply's vexo_id becomes client_id "1". It feeds the registration as device=1 and the
  // header as "VidLogin 1:2", which is client_id:security_token.
  http_.Respond(
      0, 200,
      R"({"vexo_id": "1", "security_token": "2", "version_info": "3"})");
  EXPECT_TRUE(LogHas("ZpmConnection checkin success."));
  ASSERT_EQ(http_.request_count(), 2u);
  const FakeHttpClient::Request& registration = http_.request(1);
  EXPECT_EQ(registration.context.url, "https://reg.test/register");
  EXPECT_EQ(registration.body, "&device=1&info=3&app=a&sender=5&X-scope=*");
  EXPECT_EQ(registration.context.headers,
            (Headers{{"Authorization", "VidLogin 1:2"},
                     {"Content-Type", "application/x-www-form-urlencoded"}}));
  // The callback runs only once registration ends; a successful check-in alone reports nothing.
  EXPECT_EQ(status, quilby::ds::UNKNOWN_STATUS);

  http_.Respond(1, 200, "token=abc");
  EXPECT_EQ(status, quilby::ds::SUCCESS);
  // The token's creation time comes from the fake clock, so it equals kNow.
  EXPECT_EQ(result, Complete("abc", kNow));
  EXPECT_TRUE(result.token.has_creation_time_ms());
  EXPECT_THAT(metrics_.assertion_ids, IsEmpty());
  EXPECT_THAT(network_.http_errors, IsEmpty());
}

TEST_F(ZpmConnectionTest, CompleteCredentialsSkipTheCheckin) {
  RlxAuthData saved = Complete("");
  std::vector<RlxAuthData> results;
  transport_->Initialize(
      saved, [&](Status, const RlxAuthData& a) { results.push_back(a); });
  EXPECT_TRUE(LogHas("ZpmConnection checkin credentials already set."));
  ASSERT_EQ(http_.request_count(), 1u);
  EXPECT_EQ(http_.request(0).context.url, "https://reg.test/register");
  // A failed registration hands the credentials back with no token.
  http_.Respond(0, 500, "oops");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], Complete("", 0));

  transport_->Initialize(Complete(), [](Status, const RlxAuthData&) {});
  // Calling Initialize with auth data that can already be reused trips an assertion, which is
  // reported to the metrics delegate under this id.
  EXPECT_THAT(metrics_.assertion_ids, ElementsAre(0xad2198af));
}

// Refused credentials come back for a fresh check-in when they were
// saved ones; refused right after the check-in that issued them, nothing
// is left to start from, and no auth data comes back. Other failures hand
// the credentials back either way.
TEST_F(ZpmConnectionTest, RefusedRegistrationHandsBackOnlySavedCredentials) {
  struct Case {
    const char* name;
    bool checks_in;
    int code;
    Status status;
    RlxAuthData result;
  };
  const Case cases[] = {
      {"saved, refused", false, 401, quilby::ds::AUTH_ERROR, Complete("", 0)},
      {"saved, failed", false, 500, quilby::ds::INVALID_ARGUMENT,
       Complete("", 0)},
      {"fresh, refused", true, 401, quilby::ds::AUTH_ERROR, RlxAuthData()},
      {"fresh, forbidden", true, 403, quilby::ds::AUTH_ERROR, RlxAuthData()},
      {"fresh, failed", true, 500, quilby::ds::INVALID_ARGUMENT,
       Complete("", 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<Status, RlxAuthData>> results;
    transport_->Initialize(c.checks_in ? RlxAuthData() : Complete(""),
                           [&](Status s, const RlxAuthData& a) {
                             results.emplace_back(s, a);
                           });
    // In fresh cases the check-in is answered first, so the last recorded request is the
    // registration answered below.
    if (c.checks_in) {
      http_.Respond(
          http_.request_count() - 1, 200,
          R"({"vexo_id": "1", "security_token": "2", "version_info": "3"})");
    }
    ASSERT_EQ(http_.request(http_.request_count() - 1).context.url,
              "https://reg.test/register");
    http_.Respond(http_.request_count() - 1, c.code, "Error=x");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].first, c.status);
    EXPECT_EQ(results[0].second, c.result);
  }
}

TEST_F(ZpmConnectionTest, CheckinReplies) {
  struct Case {
    const char* label;
    Status transport;
    int code;
    std::string body;
    Status status;
    std::string client_id;
    std::string log;
  };
  // Cases: 201 is accepted like 200, but 202 is not. A numeric vexo_id is taken as its decimal
  // text. An array, an object id or a missing field is refused, with the reply quoted in the log.
  const Case cases[] = {
      {"transport failure", quilby::ds::NETWORK_TRANSPORT_ERROR, 0, "",
       quilby::ds::NETWORK_TRANSPORT_ERROR, "", ""},
      {"201", quilby::ds::SUCCESS, 201,
       R"({"vexo_id":"7","security_token":"s","version_info":"v"})",
       quilby::ds::SUCCESS, "7", ""},
      {"number id", quilby::ds::SUCCESS, 200,
       R"({"vexo_id":42,"security_token":"s","version_info":"v"})",
       quilby::ds::SUCCESS, "42", ""},
      {"202", quilby::ds::SUCCESS, 202,
       R"({"vexo_id":"7","security_token":"s","version_info":"v"})",
       quilby::ds::INVALID_ARGUMENT, "",
       "Failed to checkin with error code 202"},
      {"not json", quilby::ds::SUCCESS, 200, "{", quilby::ds::INVALID_ARGUMENT,
       "", "Failed to parse checkin json: {"},
      {"no version", quilby::ds::SUCCESS, 200,
       R"({"vexo_id":"7","security_token":"s"})", quilby::ds::INVALID_ARGUMENT,
       "", "vexo_id, security_token or version_info missing from checkin"},
      {"array", quilby::ds::SUCCESS, 200, "[1,2]", quilby::ds::INVALID_ARGUMENT,
       "", "missing from checkin: [1,2]"},
      {"object id", quilby::ds::SUCCESS, 200,
       R"({"vexo_id":{},"security_token":"s","version_info":"v"})",
       quilby::ds::INVALID_ARGUMENT, "", "missing from checkin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Resetting the recorder for each case keeps LogHas from matching lines logged by earlier
    // cases.
    log_ = orvik::test::ResetLoggerWithRecordingProvider();
    Status status = quilby::ds::UNKNOWN_STATUS;
    // Preset to complete data, so a failure case proves the callback replaced it with empty auth
    // data.
    RlxAuthData result = Complete();
    transport_->Initialize(RlxAuthData(), [&](Status s, const RlxAuthData& a) {
      status = s;
      result = a;
    });
    const size_t index = http_.request_count() - 1;
    // A code of 0 means no response code arrives, as in a pure transport failure.
    if (c.code != 0) http_.SendResponseCode(index, c.code);
    if (!c.body.empty()) http_.SendChunk(index, c.body);
    http_.Complete(index, c.transport);
    if (c.status == quilby::ds::SUCCESS) {
      ASSERT_EQ(http_.request_count(), index + 2);
      EXPECT_EQ(http_.request(index + 1).body,
                "&device=" + c.client_id + "&info=v&app=a&sender=5&X-scope=*");
      // Cancelling the registration ends the case. The client id check afterwards shows the
      // check-in credentials come back even when registration fails this way.
      http_.Complete(index + 1, quilby::ds::CANCELLED);
      EXPECT_EQ(result.credentials.client_id(), c.client_id);
    } else {
      EXPECT_EQ(http_.request_count(), index + 1);
      EXPECT_EQ(status, c.status);
      EXPECT_EQ(result, RlxAuthData());
      EXPECT_TRUE(
          LogHas("ZpmConnection checkin failure: " + StatusName(c.status)));
      if (!c.log.empty()) {
        EXPECT_TRUE(LogHas(c.log)) << c.log;
      }
    }
  }
  EXPECT_THAT(network_.http_errors, IsEmpty());
}

TEST_F(ZpmConnectionTest, CheckinSecurityTokenIsNotLogged) {
  transport_->Initialize(RlxAuthData(), [](Status, const RlxAuthData&) {});
  // The reply has no version_info, so the check-in fails and the reply is logged. The security
  // token's value must not appear in that log.
  http_.Respond(0, 200, R"({"vexo_id":"7","security_token":"sekrit"})");
  EXPECT_TRUE(LogHas("missing from checkin"));
  EXPECT_FALSE(LogHas("sekrit"));
}

TEST_F(ZpmConnectionTest, RegistrationReplies) {
  struct Case {
    int code;
    std::string body;
    Status status;
    std::string token;
  };
  // The token is taken from the reply text. A trailing CR LF is dropped, an empty token= is passed
  // over for a later one, and a key that merely ends in "token=" also matches. An empty token, a
  // non-2xx code or an Error line fails. 401 and 403 map to AUTH_ERROR, and other codes map to
  // INVALID_ARGUMENT.
  const Case cases[] = {
      {200, "token=abc", quilby::ds::SUCCESS, "abc"},
      {201, "x=1\ntoken=abc\nmore", quilby::ds::SUCCESS, "abc"},
      {200, "token=abc\r\n", quilby::ds::SUCCESS, "abc"},
      {200, "token=\ntoken=xyz", quilby::ds::SUCCESS, "xyz"},
      {200, "subtoken=a b", quilby::ds::SUCCESS, "a b"},
      {200, "token=", quilby::ds::INVALID_ARGUMENT, ""},
      {200, "Error=PHONE_REGISTRATION_ERROR", quilby::ds::INVALID_ARGUMENT, ""},
      {202, "token=abc", quilby::ds::INVALID_ARGUMENT, ""},
      {400, "Error=x", quilby::ds::INVALID_ARGUMENT, ""},
      // Refused credentials.
      {401, "Error=Unauthorized", quilby::ds::AUTH_ERROR, ""},
      {403, "", quilby::ds::AUTH_ERROR, ""},
      {404, "token=abc", quilby::ds::INVALID_ARGUMENT, ""},
      {200, std::string(30000, 'x') + "token=" + std::string(30000, 'y'),
       quilby::ds::SUCCESS, std::string(30000, 'y')},
      // Beyond what is kept of a reply.
      {200, std::string(1 << 20, 'x') + "token=" + std::string(1 << 20, 'y'),
       quilby::ds::INVALID_ARGUMENT, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 40));
    log_ = orvik::test::ResetLoggerWithRecordingProvider();
    Status status = quilby::ds::UNKNOWN_STATUS;
    RlxAuthData result;
    transport_->Initialize(Complete(""), [&](Status s, const RlxAuthData& a) {
      status = s;
      result = a;
    });
    http_.Respond(http_.request_count() - 1, c.code, c.body);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(result.token.value(), c.token);
    // The expected log line depends on what failed first: an unaccepted status code, then an
    // oversized reply, then an unreadable token.
    if (c.code != 200 && c.code != 201) {
      EXPECT_TRUE(LogHas("Failed to get register RLX token with error code"));
    } else if (static_cast<int64_t>(c.body.size()) >
               PostHttpDelegate::kMaxReplyBytes) {
      EXPECT_TRUE(LogHas("Reply larger than"));
    } else if (c.status != quilby::ds::SUCCESS) {
      EXPECT_TRUE(LogHas("Failed to get register RLX token from response"));
    }
  }
}

TEST_F(ZpmConnectionTest, FormValuesAreEscaped) {
  RlxAuthData saved = Complete("");
  saved.credentials.set_client_id("a&b=c");
  saved.credentials.set_version_info("1 2");
  transport_->Initialize(saved, [](Status, const RlxAuthData&) {});
  // Form values are percent-encoded: '&' becomes %26, '=' becomes %3D and a space becomes %20. The
  // fixed parts are not encoded.
  EXPECT_EQ(http_.last_request().body,
            "&device=a%26b%3Dc&info=1%202&app=a&sender=5&X-scope=*");
}

TEST_F(ZpmConnectionTest, Purge) {
  std::vector<Status> results;
  auto record = [&](Status s) { results.push_back(s); };
  RlxAuthData incomplete = Complete();
  incomplete.credentials.clear_version_info();
  // Credentials missing version_info have no registration to delete, so the purge reports SUCCESS
  // without sending any request.
  transport_->PurgeAuthData(incomplete, record);
  EXPECT_THAT(results, ElementsAre(quilby::ds::SUCCESS));
  EXPECT_EQ(http_.request_count(), 0u);

  transport_->PurgeAuthData(Complete(), record);
  // A purge sends the registration body with &delete=1 appended.
  EXPECT_EQ(http_.request(0).body,
            "&device=1&info=3&app=a&sender=5&X-scope=*&delete=1");
  http_.Respond(0, 200, "deleted=x");
  transport_->PurgeAuthData(Complete(), record);
  http_.Respond(1, 200, "token=x");
  // Credentials the service refuses cannot remove their registration.
  transport_->PurgeAuthData(Complete(), record);
  http_.Respond(2, 401, "Error=Unauthorized");
  // One result per purge, in call order. A refused 401 reply gives AUTH_ERROR.
  EXPECT_THAT(results,
              ElementsAre(quilby::ds::SUCCESS, quilby::ds::INVALID_ARGUMENT,
                          quilby::ds::SUCCESS, quilby::ds::AUTH_ERROR));
}

// Once the transport is gone, a check-in reply registers nothing and
// reports nothing: nobody is left to use the token.
TEST_F(ZpmConnectionTest, InitializeEndsWithTheTransport) {
  Status status = quilby::ds::UNKNOWN_STATUS;
  transport_->Initialize(RlxAuthData(),
                         [&](Status s, const RlxAuthData&) { status = s; });
  // The transport is destroyed while its check-in is still pending; the fake client can still
  // deliver the reply.
  transport_.reset();
  http_.Respond(
      0, 200,
      R"({"vexo_id": "1", "security_token": "2", "version_info": "3"})");
  // Still one request: the late check-in reply sent no registration, and the callback was never
  // run.
  EXPECT_EQ(http_.request_count(), 1u);
  EXPECT_EQ(status, quilby::ds::UNKNOWN_STATUS);
}

// A new request of the transport means that the caller gave up the
// initialisation under way: its check-in reply registers nothing.
TEST_F(ZpmConnectionTest, InitializeGivenUpRegistersNothing) {
  const std::string checkin_reply =
      R"({"vexo_id": "1", "security_token": "2", "version_info": "3"})";
  struct Case {
    const char* name;
    std::function<void(RlxImplementation&)> next_request;
  };
  const Case cases[] = {
      {"initialize",
       [](RlxImplementation& transport) {
         transport.Initialize(Complete(""), [](Status, const RlxAuthData&) {});
       }},
      {"connect", [this](RlxImplementation&) { Connect(); }},
      {"purge",
       [](RlxImplementation& transport) {
         transport.PurgeAuthData(RlxAuthData(), [](Status) {});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh transport, so check-ins left over from earlier cases cannot affect
    // this one.
    transport_ = MakeTransport(kTtlSecs);
    std::vector<std::string> reports;
    transport_->Initialize(RlxAuthData(), [&](Status s, const RlxAuthData&) {
      reports.push_back(quilby::ds::Status_Name(s));
    });
    const size_t checkin = http_.request_count() - 1;
    // The new request is made before the stale check-in reply arrives. A purge with empty auth
    // data sends nothing, while the other two cases each send one request.
    c.next_request(*transport_);
    // Counted after the new request, so only a registration triggered by the stale reply could
    // raise the count.
    const size_t requests = http_.request_count();
    http_.Respond(checkin, 200, checkin_reply);
    EXPECT_EQ(http_.request_count(), requests);
    EXPECT_THAT(reports, IsEmpty());
  }
}

// Entries that are not data notifications are passed over; the reading
// goes on with the next field.
TEST_F(ZpmConnectionTest, EntriesThatAreNotNotifications) {
  // A downstream response with only no_op set carries no message, so it is skipped without a log
  // line.
  connection_api::ConnectDownstreamResponse no_op;
  no_op.mutable_no_op();
  struct Case {
    const char* label;
    std::string entry;
    std::string log;
  };
  const Case cases[] = {
      {"unreadable", "abc", "Wrong message format, ignoring: abc"},
      {"no message", no_op.SerializeAsString(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    log_ = orvik::test::ResetLoggerWithRecordingProvider();
    stream_.events.clear();
    const size_t index = Connect();
    http_.SendResponseCode(index, 200);
    // The skipped entry and a real notification arrive in one chunk. Only the notification is
    // delivered, with its data map shown as the JSON object {"v":"1"}.
    http_.SendChunk(index,
                    MessagesField(c.entry) +
                        MessagesField(Notification("m1", "t", {{"v", "1"}})));
    EXPECT_THAT(stream_.events, ElementsAre("connection SUCCESS",
                                            R"(notification m1 t {"v":"1"})"));
    if (!c.log.empty()) {
      EXPECT_TRUE(LogHas(c.log)) << c.log;
    }
    // Skipped entries never cancel the stream.
    EXPECT_FALSE(cancel_flag_->load());
  }
}

// A message without data still reports a change: it goes on, as null data.
TEST_F(ZpmConnectionTest, MessageWithoutDataGoesOnAsNull) {
  const size_t index = Connect();
  http_.SendResponseCode(index, 200);
  // The message has no data entries, so the notification reports null, the case the fuzzer also
  // allows.
  http_.SendChunk(index, MessagesField(Notification("m0", "t", {})));
  EXPECT_THAT(stream_.events,
              ElementsAre("connection SUCCESS", "notification m0 t null"));
}

// Bytes that can never form a field wait until the limit ends the stream.
TEST_F(ZpmConnectionTest, UnreadableFieldEndsTheStreamAtTheLimit) {
  // None of these prefixes can ever become a complete field, so the reader keeps holding them
  // instead of reporting an error at once.
  for (const std::string& bad :
       {std::string("\x00\x01", 2), std::string("\x0C"), std::string("\x0F"),
        std::string("\x12\x01\x08"), std::string("\x0A\xFF\xFF\xFF\xFF\x7F")}) {
    log_ = orvik::test::ResetLoggerWithRecordingProvider();
    stream_.events.clear();
    const size_t index = Connect();
    http_.SendResponseCode(index, 200);
    http_.SendChunk(index, bad + "\x01");
    // One extra byte still fits within the limit, so the request is not cancelled yet.
    EXPECT_FALSE(cancel_flag_->load());
    // Ten thousand more bytes push the held bytes past the limit. The reader gives up, sets the
    // cancel flag and logs the size error.
    http_.SendChunk(index, std::string(10000, '\x01'));
    EXPECT_TRUE(cancel_flag_->load());
    EXPECT_TRUE(LogHas("Message size too big"));
    // The client ends the request as cancelled, yet the reported error is INVALID_ARGUMENT, and no
    // notification is delivered for the bad field.
    http_.Complete(index, quilby::ds::CANCELLED);
    EXPECT_THAT(stream_.events,
                ElementsAre("connection SUCCESS", "error INVALID_ARGUMENT"));
  }
}

// A delivery may throw (the application's code may raise): the messages
// after it in the same chunk are still read and delivered, a field split
// across chunks is still put together, and the exception goes on.
TEST_F(ZpmConnectionTest, DeliveryThatThrowsCutsNoReadingShort) {
  // ConnectEvents records m1 and then throws from its delivery, standing in for application code
  // that raises.
  cancel_flag_ = transport_->Connect(Complete(), stream_.OnConnection(),
                                     stream_.OnNotificationThrowingFor("m1"),
                                     stream_.OnDrain(), stream_.OnError());
  const size_t index = http_.request_count() - 1;
  http_.SendResponseCode(index, 200);
  // The third message is cut after 3 bytes, so its field stays unfinished at the end of the first
  // chunk.
  const std::string third = MessagesField(Notification("m3", "t", {}));
  // The exception from m1 escapes SendChunk only after m2, also in the chunk, has been delivered.
  EXPECT_THROW(
      http_.SendChunk(index, MessagesField(Notification("m1", "t", {})) +
                                 MessagesField(Notification("m2", "t", {})) +
                                 third.substr(0, 3)),
      std::runtime_error);
  // The rest of the third message completes the field kept from the first chunk, so m3 is
  // delivered.
  http_.SendChunk(index, third.substr(3));
  EXPECT_THAT(stream_.events,
              ElementsAre("connection SUCCESS", "notification m1 t null",
                          "notification m2 t null", "notification m3 t null"));
  // A throwing delivery does not cancel the stream.
  EXPECT_FALSE(cancel_flag_->load());
}

}  // namespace
}  // namespace orvik::invalidations::internal
