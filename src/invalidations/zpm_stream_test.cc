/*
 * Tests drive the streaming transport through a fake HTTP client: each test starts a request with
 * Initialize, Connect, Ack or PurgeAuthData, then feeds that request's response code, body chunks
 * and completion to the fake by its index. The tests then check what the transport did: the
 * requests it built, the events ConnectEvents recorded from its callbacks, the log lines, the
 * cancel flag and the metrics assertions. The fixture owns the HTTP client and both delegates and
 * lends them to the transport. Its members are declared so that the transport is destroyed before
 * anything it borrows.
 */
#include "invalidations/zpm_stream.h"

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
#include "invalidations/testing/connect_events.h"
#include "invalidations/testing/fake_network_delegate.h"
#include "platform/testing/fake_clock.h"

namespace orvik::invalidations::internal {
namespace {

using ::orvik::test::FakeHttpClient;
using ::orvik::test::FakeNetworkDelegate;
using ::orvik::test::RecordingMetricsDelegate;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Status = quilby::ds::Status;

// Base URI given to the transport; TokenRequest expects the subscribe URL to be this text followed
// by "/zpm/connect/subscribe".
constexpr char kBase[] = "https://zpm.test";

// One record of the bind response: its length line and its JSON text.
std::string Record(const std::string& json) {
  // The length line is the decimal byte count of the JSON; for example "[[1]]" becomes "5\n[[1]]".
  return std::to_string(json.size()) + "\n" + json;
}

// Builds one record holding one message inside [[3,[...]]]. The default data is a JSON object, so
// the notification carries JSON. The id and sender are pasted in unescaped, so they must not
// contain quotes.
std::string DataRecord(const std::string& message_id, const std::string& from,
                       const std::string& data = R"({"version":"7"})") {
  return Record(R"([[3,[{"message_id":")" + message_id + R"(","from":")" +
                from + R"(","data":)" + data + "}]]]");
}

// Auth data with only a token value: it has no creation time and no credentials, which
// CanReuseAuthData accepts.
RlxAuthData TokenOnly(const std::string& token) {
  RlxAuthData auth_data;
  auth_data.token.set_value(token);
  return auth_data;
}

class ZpmStreamTest : public ::testing::Test {
 protected:
  // Members are initialized in declaration order, so the recording logger is installed before the
  // transport exists. The transport gets entity "1234" and a ttl of 604800 seconds, the values the
  // token body in TokenRequest expects.
  ZpmStreamTest()
      : log_(orvik::test::ResetLoggerWithRecordingProvider()),
        transport_(CreateZpmStream("1234", kBase, 604800, 60, &network_,
                                   &metrics_, &http_)) {}

  // Opens a bind request and returns its index at the fake client.
  size_t Connect() {
    // Keeping the flag lets a test see whether the transport asked the fake to cancel the bind.
    // The bind is the newest request, so its index is one less than the count.
    cancel_flag_ = transport_->Connect(TokenOnly("tok"), stream_.OnConnection(),
                                       stream_.OnNotification(),
                                       stream_.OnDrain(), stream_.OnError());
    return http_.request_count() - 1;
  }

  bool LogHas(const std::string& text) const {
    return orvik::test::LogHas(*log_, text);
  }

  std::shared_ptr<orvik::test::RecordingProvider> log_;
  FakeHttpClient http_;
  FakeNetworkDelegate network_;
  RecordingMetricsDelegate metrics_;
  // Declared after http_, network_ and metrics_, so it is destroyed before them, as the transport
  // requires of what it borrows.
  std::unique_ptr<RlxImplementation> transport_;
  orvik::test::ConnectEvents stream_;
  std::shared_ptr<HttpDelegate::CancelFlag> cancel_flag_;
};

// Reuse depends only on having a token and empty credentials: a creation time of 1 ms still counts
// as reusable. Default auth data has no token, and either credential field alone is enough to
// refuse reuse.
TEST_F(ZpmStreamTest, ReusesATokenWithoutCredentialsWhateverItsAge) {
  RlxAuthData old_token = TokenOnly("t");
  old_token.token.set_creation_time_ms(1);
  RlxAuthData with_version = TokenOnly("t");
  with_version.credentials.set_version_info("v");
  RlxAuthData with_client = TokenOnly("t");
  with_client.credentials.set_client_id("c");
  EXPECT_TRUE(transport_->CanReuseAuthData(old_token));
  EXPECT_FALSE(transport_->CanReuseAuthData(RlxAuthData()));
  EXPECT_FALSE(transport_->CanReuseAuthData(with_version));
  EXPECT_FALSE(transport_->CanReuseAuthData(with_client));
}

TEST_F(ZpmStreamTest, TokenRequest) {
  // No request exists before this, so the token request is index 0.
  transport_->Initialize(RlxAuthData(), [](Status, const RlxAuthData&) {});
  const RequestContext& request = http_.request(0).context;
  EXPECT_EQ(request.http_method, HttpMethod::POST);
  EXPECT_EQ(request.url, "https://zpm.test/zpm/connect/subscribe");
  EXPECT_THAT(request.headers,
              ElementsAre(std::make_pair("Content-Type",
                                         "application/x-www-form-urlencoded")));
  EXPECT_EQ(http_.request(0).body, "authorized_entity=1234&ttl=604800");
  EXPECT_TRUE(request.short_lived);
  EXPECT_FALSE(request.low_priority);
  EXPECT_FALSE(request.has_async_data_reader);
  EXPECT_EQ(request.max_idle_seconds, -1);
  EXPECT_THAT(metrics_.assertion_ids, IsEmpty());

  // Reusable auth data is a caller's slip: reported, and the request goes.
  transport_->Initialize(TokenOnly("t"), [](Status, const RlxAuthData&) {});
  EXPECT_EQ(http_.request_count(), 2u);
  EXPECT_THAT(metrics_.assertion_ids, ElementsAre(0x7fcabd72));
}

// Each case replays one reply: a code only if it is nonzero, a body only if it is non-empty, then
// completion with the transport status. Only 200 and 201 succeed; a 204 fails even though its body
// carries a token. A numeric token comes back as its text, "42".
TEST_F(ZpmStreamTest, TokenReplies) {
  struct Case {
    const char* label;
    Status transport;
    int code;
    std::string body;
    Status status;
    std::string token;
    std::string log;
  };
  const Case cases[] = {
      {"transport failure", quilby::ds::NETWORK_TRANSPORT_ERROR, 0, "",
       quilby::ds::NETWORK_TRANSPORT_ERROR, "", ""},
      {"200", quilby::ds::SUCCESS, 200, R"({"token": "abc"})",
       quilby::ds::SUCCESS, "abc", ""},
      {"201", quilby::ds::SUCCESS, 201, R"({"token": "abc"})",
       quilby::ds::SUCCESS, "abc", ""},
      {"number token", quilby::ds::SUCCESS, 200, R"({"token": 42})",
       quilby::ds::SUCCESS, "42", ""},
      {"204", quilby::ds::SUCCESS, 204, R"({"token": "abc"})",
       quilby::ds::INVALID_ARGUMENT, "",
       "Failed to get RLX token with error code 204"},
      {"not json", quilby::ds::SUCCESS, 200, "<html>",
       quilby::ds::INVALID_ARGUMENT, "",
       "Failed to parse Initialize json: <html>"},
      {"trailing text", quilby::ds::SUCCESS, 200, R"({"token": "abc"} x)",
       quilby::ds::INVALID_ARGUMENT, "", "Failed to parse Initialize json"},
      {"empty object", quilby::ds::SUCCESS, 200, "{}",
       quilby::ds::INVALID_ARGUMENT, "",
       "RLX token missing in Initialize json: {}"},
      {"empty token", quilby::ds::SUCCESS, 200, R"({"token": ""})",
       quilby::ds::INVALID_ARGUMENT, "",
       "RLX token missing in Initialize json"},
      {"array root", quilby::ds::SUCCESS, 200, "[1]",
       quilby::ds::INVALID_ARGUMENT, "",
       "RLX token missing in Initialize json"},
      {"object token", quilby::ds::SUCCESS, 200, R"({"token": {"v": 1}})",
       quilby::ds::INVALID_ARGUMENT, "",
       "RLX token missing in Initialize json"},
  };
  // A fake clock makes the creation time stamped on a returned token predictable, so every
  // successful case can compare it with one constant.
  orvik::test::ScopedFakeClock clock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh logger for each case, so LogHas sees only that case's lines.
    log_ = orvik::test::ResetLoggerWithRecordingProvider();
    Status status = quilby::ds::UNKNOWN_STATUS;
    // Starting from "stale" shows that the callback replaces the result even on failure, handing
    // back an empty token.
    RlxAuthData result = TokenOnly("stale");
    transport_->Initialize(RlxAuthData(),
                           [&](Status s, const RlxAuthData& auth_data) {
                             status = s;
                             result = auth_data;
                           });
    const size_t index = http_.request_count() - 1;
    if (c.code != 0) http_.SendResponseCode(index, c.code);
    if (!c.body.empty()) http_.SendChunk(index, c.body);
    http_.Complete(index, c.transport);

    EXPECT_EQ(status, c.status);
    EXPECT_EQ(result.token.value(), c.token);
    // A creation time is set exactly when a token comes back.
    EXPECT_EQ(result.token.has_creation_time_ms(), !c.token.empty());
    if (!c.token.empty()) {
      EXPECT_EQ(result.token.creation_time_ms(), 1600000000000);
    }
    // Credentials are empty in every case, success or failure.
    EXPECT_EQ(result.credentials.ByteSizeLong(), 0u);
    if (!c.log.empty()) {
      EXPECT_TRUE(LogHas(c.log)) << c.log;
    }
  }
  // The token request's codes are its own business.
  EXPECT_THAT(network_.http_errors, IsEmpty());
}

// The parse failure is logged, but the rejected body, which holds the token value, must not appear
// in the log.
TEST_F(ZpmStreamTest, TokenInARejectedReplyIsNotLogged) {
  transport_->Initialize(RlxAuthData(), [](Status, const RlxAuthData&) {});
  http_.Respond(0, 200, R"({"token": "sekrit-value" trailing})");
  EXPECT_TRUE(LogHas("Failed to parse Initialize json"));
  EXPECT_FALSE(LogHas("sekrit-value"));
}

// The body is single-quoted text: quotes and backslashes in its values are
// escaped.
TEST_F(ZpmStreamTest, AckBodyEscapesItsValues) {
  struct Case {
    std::string token, message_id, body;
  };
  const Case cases[] = {
      {"a/b+c=", "m1", "{'token': 'a/b+c=',message_id: 'm1'}"},
      {"it's", "back\\slash",
       R"({'token': 'it\'s',message_id: 'back\\slash'})"},
  };
  for (const Case& c : cases) {
    // Each Ack issues a new request, so last_request() is the one just made. For example, the
    // token "it's" becomes 'it\'s' in the body.
    transport_->Ack(TokenOnly(c.token), c.message_id, [](Status) {});
    EXPECT_EQ(http_.last_request().body, c.body);
  }
}

TEST_F(ZpmStreamTest, PurgeAnswersAtOnceWithoutARequest) {
  Status status = quilby::ds::UNKNOWN_STATUS;
  // The callback runs before PurgeAuthData returns.
  transport_->PurgeAuthData(TokenOnly("t"), [&](Status s) { status = s; });
  EXPECT_EQ(status, quilby::ds::SUCCESS);
  EXPECT_EQ(http_.request_count(), 0u);
}

// Each bad value is logged with its text and skipped. The good record that follows in the same
// chunk is still delivered, so one bad record does not end the stream. The cases cover a root that
// is not an array, wrong nesting, an id that is an array, a sender that is an object and trailing
// text.
TEST_F(ZpmStreamTest, MalformedRecordsAreDroppedAndReadingGoesOn) {
  const std::string bad_values[] = {
      "not json",
      R"({"a":1})",
      "[[1]]",
      "[[1,{}]]",
      "[[1,[1,2]]]",
      R"([{"x":1}])",
      "[[1,[7]]]",
      R"([[1,[{"message_id":["m"],"from":"t"}]]])",
      R"([[1,[{"message_id":"m","from":{"t":1}}]]])",
      "[[1,[{}]]] trailing",
  };
  // Each case opens a new bind; earlier ones stay open at the fake.
  for (const std::string& value : bad_values) {
    SCOPED_TRACE(value);
    log_ = orvik::test::ResetLoggerWithRecordingProvider();
    stream_.events.clear();
    const size_t index = Connect();
    http_.SendResponseCode(index, 200);
    http_.SendChunk(index, Record(value) + DataRecord("m1", "t1"));
    EXPECT_TRUE(LogHas("unexpected json format, ignoring " + value));
    EXPECT_THAT(stream_.events, ElementsAre("connection SUCCESS",
                                            HasSubstr("notification m1 t1")));
  }
}

// A message's "data" is handed on as the JSON it is; a message without an
// id is not a notification.
TEST_F(ZpmStreamTest, WhatARecordDelivers) {
  struct Case {
    std::string json;
    std::vector<std::string> notifications;
  };
  // A notification prints as id, sender and data. A missing "data" prints as null. A numeric id
  // prints as its digits, and a missing sender leaves an empty field, hence the two spaces. A
  // message without an id, or a null message, yields only the connection event.
  const Case cases[] = {
      {R"([[1,[{"message_id":"m","from":"t","data":{"a":[1,2]}}]]])",
       {R"(notification m t {"a":[1,2]})"}},
      {R"([[1,[{"message_id":"m","from":"t"}]]])", {"notification m t null"}},
      {R"([[1,[{"message_id":7,"data":"text"}]]])",
       {R"(notification 7  "text")"}},
      {R"([[1,[{"from":"t","data":{}}]]])", {}},
      {"[[1,[null]]]", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    stream_.events.clear();
    const size_t index = Connect();
    http_.SendResponseCode(index, 200);
    http_.SendChunk(index, Record(c.json));
    std::vector<std::string> expected = {"connection SUCCESS"};
    expected.insert(expected.end(), c.notifications.begin(),
                    c.notifications.end());
    EXPECT_EQ(stream_.events, expected);
  }
}

// A response that ends cleanly drains the connection; the log says when
// the server did not announce it.
TEST_F(ZpmStreamTest, UnannouncedDrainIsLogged) {
  const std::string draining = Record(
      R"([[2,[{"message_type":"control","control_type":"CONNECTION_DRAINING"}]]])");
  struct Case {
    const char* label;
    std::string body;
    bool logged;
  };
  const Case cases[] = {
      {"announced", DataRecord("m1", "t1") + draining, false},
      {"not announced", DataRecord("m1", "t1"), true},
      {"announced, then more", draining + DataRecord("m1", "t1"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    log_ = orvik::test::ResetLoggerWithRecordingProvider();
    stream_.events.clear();
    const size_t index = Connect();
    http_.SendResponseCode(index, 200);
    http_.SendChunk(index, c.body);
    // Whether or not a drain record came first, the last event is always "drain"; only the log
    // line differs between cases.
    http_.Complete(index);
    EXPECT_EQ(stream_.events.back(), "drain");
    EXPECT_EQ(LogHas("Got successful response without drain message, "
                     "draining anyway."),
              c.logged);
  }
}

// The death message sets the cancel flag and is not delivered itself, yet m1 in the same chunk
// still is. The later CANCELLED completion then reaches the error callback.
TEST_F(ZpmStreamTest, DeathMessageCancelsAndHeldRecordsStillArrive) {
  const size_t index = Connect();
  http_.SendResponseCode(index, 200);
  http_.SendChunk(
      index,
      Record(R"([[1,[{"category":"DataMessageOfDeath","message_id":"x"}]]])") +
          DataRecord("m1", "t1"));
  EXPECT_TRUE(cancel_flag_->load());
  EXPECT_TRUE(LogHas("Got DataMessageOfDeath, cancel RLX connection request"));
  EXPECT_THAT(stream_.events,
              ElementsAre("connection SUCCESS", HasSubstr("notification m1")));
  http_.Complete(index, quilby::ds::CANCELLED);
  EXPECT_EQ(stream_.events.back(), "error CANCELLED");
}

// An error reply's body is an error page, not records.
TEST_F(ZpmStreamTest, ErrorReplyBodyIsNotRead) {
  // A 500 reports TEMPORARILY_UNAVAILABLE to both the connection and error callbacks. The body is
  // ignored, and the cancel flag stays clear because no protocol error occurred.
  const size_t index = Connect();
  http_.SendResponseCode(index, 500);
  http_.SendChunk(index, "<html>" + DataRecord("m1", "t1"));
  http_.Complete(index);
  EXPECT_THAT(stream_.events, ElementsAre("connection TEMPORARILY_UNAVAILABLE",
                                          "error TEMPORARILY_UNAVAILABLE"));
  EXPECT_FALSE(cancel_flag_->load());
}

// A length line that is not a positive decimal number, or one that promises
// more than the largest value, ends the response as a protocol error.
TEST_F(ZpmStreamTest, BadLengthLines) {
  struct Case {
    const char* label;
    std::string body;
    std::string log;
  };
  // Zero counts as malformed even though it is a number. The largest int64 fits its type but is
  // still refused. 10001 zeros with no line feed are refused by size before any line ends.
  const Case cases[] = {
      {"zero", "0\n" + DataRecord("m", "t"), "Malformed record length"},
      {"empty line", "\n" + DataRecord("m", "t"), "Malformed record length"},
      {"letter", "x1\n", "Malformed record length"},
      {"sign", "-5\n", "Malformed record length"},
      {"space", "5 \n", "Malformed record length"},
      {"largest int64", "9223372036854775807\n", "Malformed record length"},
      {"overflow", "99999999999999999999\n", "Malformed record length"},
      {"endless zeros", std::string(10001, '0'), "Message size too big"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    log_ = orvik::test::ResetLoggerWithRecordingProvider();
    stream_.events.clear();
    const size_t index = Connect();
    http_.SendResponseCode(index, 200);
    // Sending one byte per chunk checks that a length line split across chunks is still put
    // together before it is judged.
    for (char byte : c.body) http_.SendChunk(index, std::string(1, byte));
    // Nothing after a protocol error is read.
    http_.SendChunk(index, DataRecord("later", "t"));
    EXPECT_TRUE(LogHas(c.log + ", cancel connection request")) << c.log;
    EXPECT_TRUE(cancel_flag_->load());
    http_.Complete(index, quilby::ds::CANCELLED);
    // After a protocol error, the error callback reports INVALID_ARGUMENT, not the CANCELLED
    // status the request completed with.
    EXPECT_THAT(stream_.events,
                ElementsAre("connection SUCCESS", "error INVALID_ARGUMENT"));
  }
  // Protocol errors come from the server, so none is reported as an assertion.
  EXPECT_THAT(metrics_.assertion_ids, IsEmpty());
}

// A stray line feed after the length line is read as the value's first
// byte; the byte the value then leaves over is read as a length line.
TEST_F(ZpmStreamTest, ValueShorterThanItsLengthLine) {
  const size_t index = Connect();
  http_.SendResponseCode(index, 200);
  // Tracing this body: the length is 5, so the value is "\n[[1]", which is not valid JSON and is
  // logged. The "]" left over is then read as a length line and rejected.
  http_.SendChunk(index, "5\n\n[[1]]");
  EXPECT_TRUE(LogHas("unexpected json format"));
  EXPECT_TRUE(LogHas("Malformed record length"));
  EXPECT_TRUE(cancel_flag_->load());
}

// A delivery may throw (the application's code may raise): the records
// after it in the same chunk are still read and delivered, a record split
// across chunks is still put together, and the exception goes on.
TEST_F(ZpmStreamTest, DeliveryThatThrowsCutsNoReadingShort) {
  cancel_flag_ = transport_->Connect(TokenOnly("tok"), stream_.OnConnection(),
                                     stream_.OnNotificationThrowingFor("m1"),
                                     stream_.OnDrain(), stream_.OnError());
  const size_t index = http_.request_count() - 1;
  http_.SendResponseCode(index, 200);
  const std::string third = DataRecord("m3", "t");
  // One chunk carries m1, m2 and the first five bytes of m3. The exception from m1 propagates out
  // of SendChunk, but m2 has already been delivered and the partial m3 is kept.
  EXPECT_THROW(
      http_.SendChunk(index, DataRecord("m1", "t") + DataRecord("m2", "t") +
                                 third.substr(0, 5)),
      std::runtime_error);
  // The rest of m3 completes the held record, which is then delivered.
  http_.SendChunk(index, third.substr(5));
  EXPECT_THAT(
      stream_.events,
      ElementsAre("connection SUCCESS", HasSubstr("notification m1"),
                  HasSubstr("notification m2"), HasSubstr("notification m3")));
}

}  // namespace
}  // namespace orvik::invalidations::internal
