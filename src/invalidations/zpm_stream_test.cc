#include "invalidations/zpm_stream.h"

#include <memory>
#include <string>
#include <vector>

#include "client/base/testing/recording_provider.h"
#include "client/common/testing/fake_http_client.h"
#include "client/common/testing/recording_metrics_delegate.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "invalidations/rlx_http_delegate.h"
#include "invalidations/testing/fake_network_delegate.h"
#include "json/writer.h"
#include "platform/testing/fake_clock.h"

namespace orvik::invalidations::internal {
namespace {

using ::orvik::test::FakeHttpClient;
using ::orvik::test::FakeNetworkDelegate;
using ::orvik::test::RecordingMetricsDelegate;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Status = quilby::ds::Status;

constexpr char kBase[] = "https://zpm.test";

// One record of the bind response: its length line and its JSON text.
std::string Record(const std::string& json) {
  return std::to_string(json.size()) + "\n" + json;
}

std::string DataRecord(const std::string& message_id, const std::string& from,
                       const std::string& data = R"({"version":"7"})") {
  return Record(R"([[3,[{"message_id":")" + message_id + R"(","from":")" +
                from + R"(","data":)" + data + "}]]]");
}

std::string Compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

RlxAuthData TokenOnly(const std::string& token) {
  RlxAuthData auth_data;
  auth_data.token.set_value(token);
  return auth_data;
}

// What one bind request reported, in order.
struct StreamEvents {
  std::vector<std::string> events;

  RlxImplementation::StatusCallback OnConnection() {
    return
        [this](Status s) { events.push_back("connection " + StatusName(s)); };
  }
  RlxImplementation::NotificationCallback OnNotification() {
    return [this](const std::string& id, const std::string& topic,
                  const Json::Value& data) {
      events.push_back("notification " + id + " " + topic + " " +
                       Compact(data));
    };
  }
  RlxImplementation::DrainCallback OnDrain() {
    return [this] { events.push_back("drain"); };
  }
  RlxImplementation::StatusCallback OnError() {
    return [this](Status s) { events.push_back("error " + StatusName(s)); };
  }
};

class ZpmStreamTest : public ::testing::Test {
 protected:
  ZpmStreamTest()
      : log_(orvik::test::ResetLoggerWithRecordingProvider()),
        transport_(CreateZpmStream("1234", kBase, 604800, 60, &network_,
                                   &metrics_, &http_)) {}

  // Opens a bind request and returns its index at the fake client.
  size_t Connect(const std::string& token = "tok") {
    cancel_flag_ = transport_->Connect(TokenOnly(token), stream_.OnConnection(),
                                       stream_.OnNotification(),
                                       stream_.OnDrain(), stream_.OnError());
    return http_.request_count() - 1;
  }

  bool LogHas(const std::string& text) const {
    for (const auto& line : log_->lines()) {
      if (line.text.find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::shared_ptr<orvik::test::RecordingProvider> log_;
  FakeHttpClient http_;
  FakeNetworkDelegate network_;
  RecordingMetricsDelegate metrics_;
  std::unique_ptr<RlxImplementation> transport_;
  StreamEvents stream_;
  std::shared_ptr<HttpDelegate::CancelFlag> cancel_flag_;
};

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
  orvik::test::ScopedFakeClock clock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    log_ = orvik::test::ResetLoggerWithRecordingProvider();
    Status status = quilby::ds::UNKNOWN_STATUS;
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
    EXPECT_EQ(result.token.has_creation_time_ms(), !c.token.empty());
    if (!c.token.empty()) {
      EXPECT_EQ(result.token.creation_time_ms(), 1600000000000);
    }
    EXPECT_EQ(result.credentials.ByteSizeLong(), 0u);
    if (!c.log.empty()) EXPECT_TRUE(LogHas(c.log)) << c.log;
  }
  // The token request's codes are its own business.
  EXPECT_THAT(network_.http_errors, IsEmpty());
}

TEST_F(ZpmStreamTest, TokenInARejectedReplyIsNotLogged) {
  transport_->Initialize(RlxAuthData(), [](Status, const RlxAuthData&) {});
  http_.Respond(0, 200, R"({"token": "sekrit-value" trailing})");
  EXPECT_TRUE(LogHas("Failed to parse Initialize json"));
  EXPECT_FALSE(LogHas("sekrit-value"));
}

TEST_F(ZpmStreamTest, BindRequest) {
  const size_t index = Connect("a/b+c=");
  const FakeHttpClient::Request& request = http_.request(index);
  EXPECT_EQ(request.context.http_method, HttpMethod::GET);
  EXPECT_EQ(request.context.url,
            "https://zpm.test/zpm/connect/bind?token=a%2Fb%2Bc%3D");
  EXPECT_THAT(request.context.headers, IsEmpty());
  EXPECT_FALSE(request.context.has_body_data_sender);
  EXPECT_EQ(request.context.request_body_size, -1);
  EXPECT_FALSE(request.context.short_lived);
  EXPECT_EQ(request.context.max_idle_seconds, 60);
  EXPECT_EQ(cancel_flag_, request.cancel_flag);
  EXPECT_THAT(metrics_.assertion_ids, IsEmpty());

  // A client that asks for the (empty) body asynchronously is answered.
  uint32_t written = 99;
  request.delegate->OnRequestDataRequestedAsync(
      nullptr, 0, [&](uint32_t count) { written = count; });
  EXPECT_EQ(written, 0u);

  transport_->Connect(RlxAuthData(), stream_.OnConnection(),
                      stream_.OnNotification(), stream_.OnDrain(),
                      stream_.OnError());
  EXPECT_THAT(metrics_.assertion_ids, ElementsAre(0x569d8493));
}

TEST_F(ZpmStreamTest, IdleLimitFitsTheRequest) {
  const std::pair<int64_t, int32_t> cases[] = {
      {0, 0}, {60, 60}, {-1, -1}, {-5, -1}, {int64_t{1} << 40, 2147483647}};
  for (const auto& [setting, sent] : cases) {
    auto transport =
        CreateZpmStream("1", kBase, 1, setting, &network_, &metrics_, &http_);
    transport->Connect(TokenOnly("t"), stream_.OnConnection(),
                       stream_.OnNotification(), stream_.OnDrain(),
                       stream_.OnError());
    EXPECT_EQ(http_.last_request().context.max_idle_seconds, sent) << setting;
  }
}

TEST_F(ZpmStreamTest, AckRequest) {
  struct Case {
    std::string token, message_id, body;
  };
  const Case cases[] = {
      {"a/b+c=", "m1", "{'token': 'a/b+c=',message_id: 'm1'}"},
      {"it's", "back\\slash",
       R"({'token': 'it\'s',message_id: 'back\\slash'})"},
  };
  for (const Case& c : cases) {
    transport_->Ack(TokenOnly(c.token), c.message_id, [](Status) {});
    const FakeHttpClient::Request& request = http_.last_request();
    EXPECT_EQ(request.context.http_method, HttpMethod::POST);
    EXPECT_EQ(request.context.url, "https://zpm.test/zpm/connect/ack");
    EXPECT_THAT(
        request.context.headers,
        ElementsAre(std::make_pair("Content-Type", "application/json")));
    EXPECT_EQ(request.body, c.body);
    EXPECT_TRUE(request.context.short_lived);
  }
  EXPECT_THAT(metrics_.assertion_ids, IsEmpty());
  transport_->Ack(RlxAuthData(), "m", [](Status) {});
  EXPECT_THAT(metrics_.assertion_ids, ElementsAre(0x92fa1c18));
}

TEST_F(ZpmStreamTest, AckReplies) {
  std::vector<Status> results;
  auto ack = [&] {
    transport_->Ack(TokenOnly("t"), "m1",
                    [&](Status s) { results.push_back(s); });
    return http_.request_count() - 1;
  };
  http_.Respond(ack(), 200, "");
  EXPECT_FALSE(LogHas("Ack failure"));
  http_.Respond(ack(), 429, "slow down");
  EXPECT_TRUE(LogHas("Ack failure TEMPORARILY_UNAVAILABLE slow down"));
  http_.Complete(ack(), quilby::ds::NETWORK_TRANSPORT_ERROR);
  EXPECT_THAT(results, ElementsAre(quilby::ds::SUCCESS,
                                   quilby::ds::TEMPORARILY_UNAVAILABLE,
                                   quilby::ds::NETWORK_TRANSPORT_ERROR));
  EXPECT_THAT(network_.http_errors,
              ElementsAre(FakeNetworkDelegate::HttpError{ZPM_STREAM, 429}));
}

TEST_F(ZpmStreamTest, PurgeAnswersAtOnceWithoutARequest) {
  Status status = quilby::ds::UNKNOWN_STATUS;
  transport_->PurgeAuthData(TokenOnly("t"), [&](Status s) { status = s; });
  EXPECT_EQ(status, quilby::ds::SUCCESS);
  EXPECT_EQ(http_.request_count(), 0u);
}

// The same body, however the client cuts it into chunks, gives the same
// notifications.
TEST_F(ZpmStreamTest, RecordsAcrossEveryChunkSplit) {
  const std::string body =
      DataRecord("m1", "t1") + Record("[[1,[null]]]") +
      Record(
          R"([[2,[{"message_type":"control","control_type":"CONNECTION_DRAINING"}]]])") +
      DataRecord("m2", "t2", R"({"a":[1,2]})");
  const std::vector<std::string> expected = {
      "connection SUCCESS",
      "notification m1 t1 {\"version\":\"7\"}",
      "notification m2 t2 {\"a\":[1,2]}",
      "drain",
  };

  auto play = [&](const std::vector<std::vector<std::string>>& calls) {
    stream_.events.clear();
    const size_t index = Connect();
    http_.SendResponseCode(index, 200);
    for (const auto& pieces : calls) http_.SendChunks(index, pieces);
    http_.Complete(index);
    EXPECT_EQ(stream_.events, expected);
    EXPECT_FALSE(cancel_flag_->load());
  };

  play({{body}});
  std::vector<std::vector<std::string>> one_byte_calls;
  std::vector<std::string> one_byte_pieces;
  for (char c : body) {
    one_byte_calls.push_back({std::string(1, c)});
    one_byte_pieces.push_back(std::string(1, c));
  }
  play(one_byte_calls);
  play({one_byte_pieces});
  for (size_t cut = 1; cut < body.size(); ++cut) {
    SCOPED_TRACE(cut);
    play({{body.substr(0, cut)}, {body.substr(cut)}});
  }
  EXPECT_FALSE(LogHas("draining anyway"));
}

TEST_F(ZpmStreamTest, RecordIsReadOnceItsLastByteArrives) {
  const std::string record = DataRecord("m1", "t1");
  const size_t index = Connect();
  http_.SendResponseCode(index, 200);
  http_.SendChunk(index, record + record.substr(0, 2));
  EXPECT_EQ(stream_.events.size(), 2u);
  http_.SendChunk(index, record.substr(2, record.size() - 3));
  EXPECT_EQ(stream_.events.size(), 2u);
  http_.SendChunk(index, record.substr(record.size() - 1));
  EXPECT_EQ(stream_.events.size(), 3u);
}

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

TEST_F(ZpmStreamTest, MessageWithoutIdIsNotDelivered) {
  const size_t index = Connect();
  http_.SendResponseCode(index, 200);
  http_.SendChunk(index, Record("[[1,[null]]]") +
                             Record(R"([[1,[{"from":"t","data":{}}]]])"));
  EXPECT_THAT(stream_.events, ElementsAre("connection SUCCESS"));
}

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

TEST_F(ZpmStreamTest, Completions) {
  struct Case {
    const char* label;
    int code;
    Status transport;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"200, no drain message",
       200,
       quilby::ds::SUCCESS,
       {"connection SUCCESS", "drain"}},
      {"401",
       401,
       quilby::ds::SUCCESS,
       {"connection AUTH_ERROR", "error AUTH_ERROR"}},
      {"503, then a failed transfer",
       503,
       quilby::ds::NETWORK_TRANSPORT_ERROR,
       {"connection TEMPORARILY_UNAVAILABLE", "error NETWORK_TRANSPORT_ERROR"}},
      {"200, then a failed transfer",
       200,
       quilby::ds::NETWORK_TRANSPORT_ERROR,
       {"connection SUCCESS", "error NETWORK_TRANSPORT_ERROR"}},
      {"no code", 0, quilby::ds::SUCCESS, {"error UNKNOWN_STATUS"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    log_ = orvik::test::ResetLoggerWithRecordingProvider();
    stream_.events.clear();
    const size_t index = Connect();
    if (c.code != 0) http_.SendResponseCode(index, c.code);
    http_.Complete(index, c.transport);
    EXPECT_EQ(stream_.events, c.events);
    EXPECT_EQ(LogHas("Got successful response without drain message, "
                     "draining anyway."),
              c.code == 200 && c.transport == quilby::ds::SUCCESS);
  }
  EXPECT_THAT(network_.http_errors,
              ElementsAre(FakeNetworkDelegate::HttpError{ZPM_STREAM, 401},
                          FakeNetworkDelegate::HttpError{ZPM_STREAM, 503}));
}

// An error reply's body is an error page, not records.
TEST_F(ZpmStreamTest, ErrorReplyBodyIsNotRead) {
  const size_t index = Connect();
  http_.SendResponseCode(index, 500);
  http_.SendChunk(index, "<html>" + DataRecord("m1", "t1"));
  http_.Complete(index);
  EXPECT_THAT(stream_.events, ElementsAre("connection TEMPORARILY_UNAVAILABLE",
                                          "error TEMPORARILY_UNAVAILABLE"));
  EXPECT_FALSE(cancel_flag_->load());
}

// A value of the largest size is read; one byte more, or a length line that
// is not a positive number, ends the response as a protocol error.
TEST_F(ZpmStreamTest, SizeLimitAndBadLengthLines) {
  // A record of many small ones in a single large chunk is healthy.
  std::string many;
  for (int i = 0; many.size() <= 20000; ++i) many += DataRecord("m", "t");
  {
    const size_t index = Connect();
    http_.SendResponseCode(index, 200);
    http_.SendChunk(index, many);
    EXPECT_FALSE(cancel_flag_->load());
  }

  const std::string padded_record =
      R"([[1,[{"message_id":"big","from":"t"}]]])";
  const std::string largest =
      padded_record + std::string(10000 - padded_record.size(), ' ');
  struct Case {
    const char* label;
    std::string body;
    bool gives_up;
    std::string log;
  };
  const Case cases[] = {
      {"largest value", Record(largest), false, ""},
      {"one byte more", Record(largest + " "), true, "Message size too big"},
      {"zero", "0\n" + DataRecord("m", "t"), true, "Malformed record length"},
      {"empty line", "\n" + DataRecord("m", "t"), true,
       "Malformed record length"},
      {"two line feeds", "5\n\n[[1]]", true, "unexpected json format"},
      {"letter", "x1\n", true, "Malformed record length"},
      {"sign", "-5\n", true, "Malformed record length"},
      {"space", "5 \n", true, "Malformed record length"},
      {"largest int64", "9223372036854775807\n", true,
       "Malformed record length"},
      {"overflow", "99999999999999999999\n", true, "Malformed record length"},
      {"endless zeros", std::string(10001, '0'), true, "Message size too big"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    log_ = orvik::test::ResetLoggerWithRecordingProvider();
    stream_.events.clear();
    const size_t index = Connect();
    http_.SendResponseCode(index, 200);
    for (char byte : c.body) http_.SendChunk(index, std::string(1, byte));
    // Nothing after a protocol error is read.
    http_.SendChunk(index, DataRecord("later", "t"));
    if (!c.log.empty()) EXPECT_TRUE(LogHas(c.log)) << c.log;
    http_.Complete(index,
                   c.gives_up ? quilby::ds::CANCELLED : quilby::ds::SUCCESS);
    if (c.gives_up && c.log != "unexpected json format") {
      EXPECT_TRUE(cancel_flag_->load());
      EXPECT_THAT(stream_.events, Not(testing::Contains(HasSubstr("later"))));
      EXPECT_EQ(stream_.events.back(), "error INVALID_ARGUMENT");
    } else if (!c.gives_up) {
      EXPECT_FALSE(cancel_flag_->load());
      EXPECT_THAT(stream_.events,
                  testing::Contains(HasSubstr("notification big")));
      EXPECT_EQ(stream_.events.back(), "drain");
    }
  }
  EXPECT_THAT(metrics_.assertion_ids, IsEmpty());
}

}  // namespace
}  // namespace orvik::invalidations::internal
