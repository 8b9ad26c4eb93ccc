// One suite for both transports: what the messaging facade relies on, run
// end to end against a scripted messaging service behind the fake HTTP
// client, and what the two long-lived readers share.

#include "invalidations/rlx_implementation.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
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
#include "invalidations/zpm_connection.h"
#include "invalidations/zpm_stream.h"
#include "korvane/hestra/zpm/connection/v1alpha1/connection_api.pb.h"
#include "korvane/rpc/stream_body.pb.h"
#include "platform/testing/fake_clock.h"

namespace orvik::invalidations::internal {
namespace {

using ::orvik::test::FakeHttpClient;
using ::orvik::test::FakeNetworkDelegate;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Status = quilby::ds::Status;
using Data = std::map<std::string, std::string>;
using Headers = std::vector<std::pair<std::string, std::string>>;
namespace connection_api = ::korvane::hestra::zpm::connection::v1alpha1;

// The service's side of one transport.
struct Variant {
  // Used both as the test-name suffix and by PrintTo, so it must be a valid identifier.
  const char* name;
  // Expected in every HTTP error the network delegate records for this transport.
  RlxImplementationType type;
  // Called with the idle limit the transport should put on its requests; the fixture passes 60,
  // and IdleLimitFitsTheRequest passes the edge values.
  std::function<std::unique_ptr<RlxImplementation>(
      int64_t max_idle_secs, NetworkDelegate*, MetricsDelegate*, HttpClient*)>
      create;
  // The reply to a short-lived request, by URL; empty when it is not one.
  std::function<std::string(const std::string& url)> reply;
  // One notification as it appears on the open stream.
  std::function<std::string(const std::string& id, const std::string& topic,
                            const Data& data)>
      notification;
  // Stream content that carries no notification, to be passed over.
  std::function<std::string()> passed_over;
  // Notification "big" on topic "t" as large as the reader takes, grown by
  // `extra` bytes.
  std::function<std::string(size_t extra)> largest_notification;

  // What the transport sends with the auth data its initialisation got.
  std::string connect_url;
  // Empty for the stream transport, which sends no headers on its connect request.
  Headers connect_headers;
  std::string ack_url;
  Headers ack_headers;
  // Compared byte for byte with the body of the acknowledgement of "m1" sent with the auth data
  // from InitializeFully.
  std::string ack_body_of_m1;
  // Reported when a request goes out with auth data that is not reusable.
  uint32_t connect_assertion_id;
  // Both ids are checked only by equality with what the metrics delegate records; the test gives
  // them no other meaning.
  uint32_t ack_assertion_id;
};

// Names the transport in the listing of tests.
void PrintTo(const Variant& variant, std::ostream* os) { *os << variant.name; }

// Builds one length-prefixed record: the decimal byte count of the JSON, a newline, then the JSON.
// Keys and values are pasted in without escaping, so they must hold no quote or backslash.
std::string StreamNotification(const std::string& id, const std::string& topic,
                               const Data& data) {
  std::string members;
  for (const auto& [key, value] : data) {
    // The first member gets no leading comma; for {{"version","7"}} members becomes "version":"7"
    // in quotes.
    members += (members.empty() ? "\"" : ",\"") + key + "\":\"" + value + "\"";
  }
  const std::string json = R"([[1,[{"message_id":")" + id + R"(","from":")" +
                           topic + R"(","data":{)" + members + "}}]]]";
  // The prefix counts bytes of the JSON only, not of the prefix or the newline.
  return std::to_string(json.size()) + "\n" + json;
}

// Two records the reader must pass over: a null entry and a draining control record. Since tests
// expect a single "drain" only after Complete, the control record must not fire on_drain by
// itself.
std::string StreamPassedOver() {
  const std::string records[] = {
      "[[1,[null]]]",
      R"([[2,[{"message_type":"control","control_type":"CONNECTION_DRAINING"}]]])",
  };
  std::string body;
  for (const std::string& json : records) {
    body += std::to_string(json.size()) + "\n" + json;
  }
  return body;
}

// A record value of at most 10000 bytes is read.
std::string StreamLargestNotification(size_t extra) {
  // Carries no data field, so the padding below is the only thing that grows the record.
  const std::string json = R"([[1,[{"message_id":"big","from":"t"}]]])";
  // Trailing spaces pad the record value to exactly 10000 + extra bytes, so extra 0 hits the limit
  // and extra 1 passes it by one.
  const std::string value =
      json + std::string(10000 - json.size() + extra, ' ');
  return std::to_string(value.size()) + "\n" + value;
}

// Wraps one raw entry as a serialized StreamBody. Serialized protobuf messages concatenate into
// one parseable stream, so these pieces can be joined freely.
std::string MessagesField(const std::string& entry) {
  korvane::rpc::StreamBody body;
  body.add_messages(entry);
  return body.SerializeAsString();
}

std::string ConnectionNotification(const std::string& id,
                                   const std::string& topic, const Data& data) {
  // The topic and each data pair go into the message, so the reader must surface them as
  // notification arguments.
  connection_api::ConnectDownstreamResponse response;
  response.mutable_message()->set_message_id(id);
  response.mutable_message()->set_topic(topic);
  for (const auto& [key, value] : data) {
    (*response.mutable_message()->mutable_data())[key] = value;
  }
  return MessagesField(response.SerializeAsString());
}

// Four top-level fields with no notification: a noop keep-alive, a no_op response, an entry "abc"
// that is not a valid response, and a status field. All must be passed over without ending the
// stream.
std::string ConnectionPassedOver() {
  korvane::rpc::StreamBody keep_alive;
  keep_alive.add_noop("");
  korvane::rpc::StreamBody status;
  status.mutable_status()->set_code(3);
  connection_api::ConnectDownstreamResponse no_op;
  no_op.mutable_no_op();
  // Order is keep-alive, no_op, invalid entry, status; the status comes last so the pieces before
  // it are still read.
  return keep_alive.SerializeAsString() +
         MessagesField(no_op.SerializeAsString()) + MessagesField("abc") +
         status.SerializeAsString();
}

// A top-level field of at most 10001 bytes is read.
std::string ConnectionLargestNotification(size_t extra) {
  // The target field size: 10001 bytes at the limit when extra is 0, 10002 when extra is 1.
  const size_t size = 10001 + extra;
  std::string pad;
  std::string field;
  // Grows the pad until the serialized field reaches the target. Length prefixes change size with
  // the content, so the field size is found by re-serializing rather than computed.
  for (;;) {
    field = ConnectionNotification("big", "t", {{"pad", pad}});
    if (field.size() >= size) break;
    // Adds half the remaining gap each round to approach without overshooting much; max with 1
    // keeps progress when the gap is one byte, where half would be 0.
    pad.append(std::max<size_t>(1, (size - field.size()) / 2), 'x');
  }
  // Trims the pad one byte at a time until the field no longer exceeds the target.
  while (field.size() > size) {
    pad.pop_back();
    field = ConnectionNotification("big", "t", {{"pad", pad}});
  }
  return field;
}

// False whenever the suffix is longer than the text, so compare never gets an out-of-range start.
bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The Connection variant expects the same three headers on both its connect and its ack requests.
const Headers kConnectionHeaders = {{"X-Korv-Api-Key", "key"},
                                    {"Authorization", "checkin 1:2 3"},
                                    {"Content-Type", "application/x-protobuf"}};

const Variant kVariants[] = {
    {"Stream",
     ZPM_STREAM,
     [](int64_t max_idle_secs, NetworkDelegate* network,
        MetricsDelegate* metrics, HttpClient* http) {
       // The second argument is the base that connect_url and ack_url below start with.
       return CreateZpmStream("1234", "https://zpm.test", 604800, max_idle_secs,
                              network, metrics, http);
     },
     [](const std::string& url) -> std::string {
       // The subscribe reply's token holds a '+', so connect_url checks that it is percent-encoded
       // as %2B in the bind query.
       if (EndsWith(url, "/zpm/connect/subscribe")) return R"({"token":"T+1"})";
       if (EndsWith(url, "/zpm/connect/ack")) return "{}";
       // Any other URL gets an empty body.
       return "";
     },
     StreamNotification,
     StreamPassedOver,
     StreamLargestNotification,
     "https://zpm.test/zpm/connect/bind?token=T%2B1",
     {},
     "https://zpm.test/zpm/connect/ack",
     {{"Content-Type", "application/json"}},
     "{'token': 'T+1',message_id: 'm1'}",
     0x569d8493,
     0x92fa1c18},
    {"Connection", ZPM_CONNECTION,
     [](int64_t max_idle_secs, NetworkDelegate* network,
        MetricsDelegate* metrics, HttpClient* http) {
       // The first URL is the base of connect_url and ack_url; the checkin and register bases only
       // have to match the suffix checks in reply.
       return CreateZpmConnection(
           "key", "app", "1234", "https://conn.test", "https://checkin.test",
           "https://reg.test", 604800, max_idle_secs, network, metrics, http);
     },
     [](const std::string& url) -> std::string {
       // The Connection variant's initialisation goes through a checkin reply and then a register
       // reply, both answered by ServeRequests.
       if (EndsWith(url, "/checkin")) {
         return R"({"vexo_id":"1","security_token":"2","version_info":"3"})";
       }
       if (EndsWith(url, "/register")) return "token=T+1";
       if (EndsWith(url, ":ack")) return "";
       return "";
     },
     ConnectionNotification, ConnectionPassedOver,
     ConnectionLargestNotification,
     "https://conn.test/v1alpha1:connectDownstream", kConnectionHeaders,
     "https://conn.test/v1alpha1:ack", kConnectionHeaders,
     std::string("\x0A\x04\x0A\x02m1"), 0x070754bc, 0x505e66e8},
};

// Each TEST_P runs once per entry of kVariants, with GetParam() giving that transport's scripted
// service.
class RlxImplementationTest : public ::testing::TestWithParam<Variant> {
 protected:
  // Members initialise in declaration order, so the clock, logger and fakes exist before the
  // transport is created with pointers to them.
  RlxImplementationTest()
      : log_(orvik::test::ResetLoggerWithRecordingProvider()),
        transport_(GetParam().create(60, &network_, &metrics_, &http_)) {}

  // Answers every open short-lived request, as the service would, until
  // none is left (an answer may start the next request).
  void ServeRequests(int http_code = 200) {
    // Repeats full passes until a pass answers nothing, because answering one request can open the
    // next, e.g. a checkin reply leading to a register request.
    for (bool answered = true; answered;) {
      answered = false;
      for (size_t index : http_.OpenRequests()) {
        const RequestContext& request = http_.request(index).context;
        // The long-lived notification request is never answered here, so a stream opened by a test
        // stays open across this call.
        if (!request.short_lived) continue;
        // Only URLs containing "ack" get the chosen code; every other request, including
        // initialisation, is answered with 200.
        const bool is_ack = request.url.find("ack") != std::string::npos;
        http_.Respond(index, is_ack ? http_code : 200,
                      GetParam().reply(request.url));
        answered = true;
      }
    }
  }

  // Starts from empty auth data and expects exactly one SUCCESS callback once every short-lived
  // request has been served.
  RlxAuthData InitializeFully() {
    Status status = quilby::ds::UNKNOWN_STATUS;
    RlxAuthData auth_data;
    int calls = 0;
    transport_->Initialize(RlxAuthData(), [&](Status s, const RlxAuthData& a) {
      status = s;
      auth_data = a;
      ++calls;
    });
    ServeRequests();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(status, quilby::ds::SUCCESS);
    return auth_data;
  }

  // Returns the index of the request Connect made, which relies on Connect adding exactly one
  // request as the newest.
  size_t OpenStream(const RlxAuthData& auth_data) {
    cancel_flag_ = transport_->Connect(auth_data, stream_.OnConnection(),
                                       stream_.OnNotification(),
                                       stream_.OnDrain(), stream_.OnError());
    return http_.request_count() - 1;
  }

  bool LogHas(const std::string& text) const {
    return orvik::test::LogHas(*log_, text);
  }

  orvik::test::ScopedFakeClock clock_;
  std::shared_ptr<orvik::test::RecordingProvider> log_;
  FakeHttpClient http_;
  FakeNetworkDelegate network_;
  orvik::test::RecordingMetricsDelegate metrics_;
  std::unique_ptr<RlxImplementation> transport_;
  orvik::test::ConnectEvents stream_;
  std::shared_ptr<HttpDelegate::CancelFlag> cancel_flag_;
};

TEST_P(RlxImplementationTest, InitializeConnectNotifyAckDrain) {
  const RlxAuthData auth_data = InitializeFully();
  EXPECT_EQ(auth_data.token.value(), "T+1");
  EXPECT_TRUE(transport_->CanReuseAuthData(auth_data));

  // ServeRequests below answers only the acknowledgement, so this stream stays open until Complete
  // ends it with a drain.
  const size_t stream = OpenStream(auth_data);
  http_.SendResponseCode(stream, 200);
  const std::string first =
      GetParam().notification("m1", "/topics/a", {{"version", "7"}});
  const std::string second =
      GetParam().notification("m2", "/topics/b", {{"version", "8"}});
  // The first three bytes alone cannot form a notification, so the reader must hold them and join
  // them with the next chunk.
  http_.SendChunk(stream, first.substr(0, 3));
  http_.SendChunk(stream, first.substr(3) + second);

  std::vector<Status> acks;
  // The acknowledgement is sent while the stream is still open.
  transport_->Ack(auth_data, "m1", [&](Status s) { acks.push_back(s); });
  ServeRequests();
  http_.Complete(stream);

  EXPECT_THAT(
      stream_.events,
      ElementsAre("connection SUCCESS",
                  R"(notification m1 /topics/a {"version":"7"})",
                  R"(notification m2 /topics/b {"version":"8"})", "drain"));
  EXPECT_THAT(acks, ElementsAre(quilby::ds::SUCCESS));
  EXPECT_THAT(metrics_.assertion_ids, IsEmpty());
  EXPECT_THAT(network_.http_errors, IsEmpty());
}

TEST_P(RlxImplementationTest, ConnectRequest) {
  const RlxAuthData auth_data = InitializeFully();
  const size_t index = OpenStream(auth_data);
  const FakeHttpClient::Request& request = http_.request(index);
  EXPECT_EQ(request.context.http_method, HttpMethod::GET);
  EXPECT_EQ(request.context.url, GetParam().connect_url);
  EXPECT_EQ(request.context.headers, GetParam().connect_headers);
  EXPECT_FALSE(request.context.has_body_data_sender);
  EXPECT_EQ(request.context.request_body_size, -1);
  EXPECT_FALSE(request.context.short_lived);
  EXPECT_EQ(request.context.max_idle_seconds, 60);
  // The flag Connect returns is the very one handed to the HTTP request, so storing true into it
  // cancels that request.
  EXPECT_EQ(cancel_flag_, request.cancel_flag);
  EXPECT_THAT(metrics_.assertion_ids, IsEmpty());

  // Auth data that is not reusable is a caller's slip: reported, and the
  // request goes.
  const size_t slip = OpenStream(RlxAuthData());
  EXPECT_EQ(slip, index + 1);
  EXPECT_THAT(metrics_.assertion_ids,
              ElementsAre(GetParam().connect_assertion_id));
}

TEST_P(RlxImplementationTest, IdleLimitFitsTheRequest) {
  const RlxAuthData auth_data = InitializeFully();
  // Pairs of setting and value sent: negatives fold to -1, 0 stays 0, and 1<<40 exceeds int32 and
  // is clamped to 2147483647.
  const std::pair<int64_t, int32_t> cases[] = {
      {0, 0}, {60, 60}, {-1, -1}, {-5, -1}, {int64_t{1} << 40, 2147483647}};
  for (const auto& [setting, sent] : cases) {
    // A new transport per case, sharing the same fakes, so last_request() is always that
    // transport's latest request.
    auto transport = GetParam().create(setting, &network_, &metrics_, &http_);
    transport->Connect(auth_data, stream_.OnConnection(),
                       stream_.OnNotification(), stream_.OnDrain(),
                       stream_.OnError());
    EXPECT_EQ(http_.last_request().context.max_idle_seconds, sent) << setting;
    transport->Ack(auth_data, "m1", [](Status) {});
    EXPECT_EQ(http_.last_request().context.max_idle_seconds, sent) << setting;
  }
}

// The same body, however the client cuts it into chunks, gives the same
// notifications.
TEST_P(RlxImplementationTest, NotificationsAcrossEveryChunkSplit) {
  const RlxAuthData auth_data = InitializeFully();
  const std::string body =
      GetParam().notification("m1", "t1", {{"version", "7"}}) +
      GetParam().passed_over() +
      GetParam().notification("m2", "t2", {{"b", "2"}, {"a", "1"}});
  const std::vector<std::string> expected = {
      "connection SUCCESS",
      R"(notification m1 t1 {"version":"7"})",
      R"(notification m2 t2 {"a":"1","b":"2"})",
      "drain",
  };
  // Each play opens a fresh stream, so request indexes keep growing while the events list is
  // cleared for comparison.
  auto play = [&](const std::vector<std::vector<std::string>>& calls) {
    stream_.events.clear();
    const size_t index = OpenStream(auth_data);
    http_.SendResponseCode(index, 200);
    for (const auto& pieces : calls) http_.SendChunks(index, pieces);
    http_.Complete(index);
    EXPECT_EQ(stream_.events, expected);
    // Passed-over content must not trip the cancel flag.
    EXPECT_FALSE(cancel_flag_->load());
  };

  // Three feeds follow: the whole body at once, one SendChunks call per byte, and one call
  // carrying every one-byte piece; then every two-piece cut.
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
}

TEST_P(RlxImplementationTest, NotificationArrivesWithItsLastByte) {
  const std::string notification =
      GetParam().notification("m1", "t1", {{"version", "7"}});
  const size_t size = notification.size();
  const size_t index = OpenStream(InitializeFully());
  http_.SendResponseCode(index, 200);
  // The first notification plus one byte of the second: only the first is delivered, making two
  // events with connection SUCCESS.
  http_.SendChunk(index, notification + notification.substr(0, 1));
  EXPECT_EQ(stream_.events.size(), 2u);
  // Bytes 1–2, then bytes 3 to size−2 (size−4 bytes), then the last byte; 1+2+(size−4)+1 = size,
  // so the second notification is whole only after the final chunk.
  http_.SendChunk(index, notification.substr(1, 2));
  http_.SendChunk(index, notification.substr(3, size - 4));
  EXPECT_EQ(stream_.events.size(), 2u);
  http_.SendChunk(index, notification.substr(size - 1));
  EXPECT_THAT(stream_.events,
              ElementsAre("connection SUCCESS", HasSubstr("notification m1"),
                          HasSubstr("notification m1")));
}

// The size limit holds one notification, not a chunk: many small ones in a
// chunk far over the limit are all read.
TEST_P(RlxImplementationTest, ManyNotificationsInOneLargeChunk) {
  std::string chunk;
  int count = 0;
  // Keeps adding until the chunk is over 20000 bytes, twice the size limit; count ends as the
  // number of notifications added.
  while (chunk.size() <= 20000) {
    chunk += GetParam().notification("m" + std::to_string(count++), "t",
                                     {{"version", "7"}});
  }
  const size_t index = OpenStream(InitializeFully());
  http_.SendResponseCode(index, 200);
  http_.SendChunk(index, chunk);
  EXPECT_FALSE(cancel_flag_->load());
  // One event per notification plus the leading connection SUCCESS.
  EXPECT_EQ(stream_.events.size(), static_cast<size_t>(count) + 1);
  // The trailing space keeps, e.g., m1 from matching m10.
  EXPECT_THAT(stream_.events.back(),
              HasSubstr("notification m" + std::to_string(count - 1) + " "));
}

// The largest notification is read; one byte more cancels the request,
// drops what follows and ends the stream as a protocol error.
TEST_P(RlxImplementationTest, SizeLimit) {
  const RlxAuthData auth_data = InitializeFully();
  const std::string later =
      GetParam().notification("later", "t", {{"version", "7"}});
  for (const size_t extra : {size_t{0}, size_t{1}}) {
    const std::string big = GetParam().largest_notification(extra);
    for (const bool one_chunk : {true, false}) {
      SCOPED_TRACE(std::to_string(extra) + (one_chunk ? " one chunk" : ""));
      // A fresh logger each round, so LogHas sees only this round's lines.
      log_ = orvik::test::ResetLoggerWithRecordingProvider();
      stream_.events.clear();
      const size_t index = OpenStream(auth_data);
      http_.SendResponseCode(index, 200);
      if (one_chunk) {
        http_.SendChunk(index, big + later);
      } else {
        // Feeding one byte per chunk checks that the limit applies to a notification assembled
        // across chunks, not to a single chunk.
        for (char c : big) http_.SendChunk(index, std::string(1, c));
        http_.SendChunk(index, later);
      }
      // The fake ends a cancelled request with CANCELLED, yet the transport must still report the
      // oversize as INVALID_ARGUMENT.
      http_.Complete(index,
                     extra == 0 ? quilby::ds::SUCCESS : quilby::ds::CANCELLED);
      if (extra == 0) {
        EXPECT_FALSE(cancel_flag_->load());
        EXPECT_THAT(
            stream_.events,
            ElementsAre("connection SUCCESS", HasSubstr("notification big t "),
                        HasSubstr("notification later t "), "drain"));
      } else {
        // Over the limit, "later" is never delivered and the request ends with an error instead of
        // a drain.
        EXPECT_TRUE(cancel_flag_->load());
        EXPECT_TRUE(LogHas("Message size too big, cancel connection request"));
        EXPECT_THAT(stream_.events, ElementsAre("connection SUCCESS",
                                                "error INVALID_ARGUMENT"));
      }
    }
  }
  // An oversized notification is a protocol error, not a caller's slip, so no assertion id is
  // recorded.
  EXPECT_THAT(metrics_.assertion_ids, IsEmpty());
}

TEST_P(RlxImplementationTest, CancelFlagEndsTheStreamOnceWithAnError) {
  const size_t stream = OpenStream(InitializeFully());
  http_.SendResponseCode(stream, 200);
  // Storing into the flag cancels the fake request at once; completion then produces the one error
  // and no drain.
  cancel_flag_->store(true);
  EXPECT_TRUE(http_.request(stream).cancelled());
  http_.Complete(stream, quilby::ds::CANCELLED);
  EXPECT_THAT(stream_.events,
              ElementsAre("connection SUCCESS", "error CANCELLED"));
}

TEST_P(RlxImplementationTest, RefusedStreamReportsTheMappedStatusTwice) {
  const size_t stream = OpenStream(InitializeFully());
  // A 401 is mapped to AUTH_ERROR for on_connection and again for on_error, and is reported to the
  // network delegate with the transport type.
  http_.Respond(stream, 401, "denied");
  EXPECT_THAT(stream_.events,
              ElementsAre("connection AUTH_ERROR", "error AUTH_ERROR"));
  EXPECT_THAT(network_.http_errors, ElementsAre(FakeNetworkDelegate::HttpError{
                                        GetParam().type, 401}));
}

TEST_P(RlxImplementationTest, AckRequestAndMappedFailure) {
  const RlxAuthData auth_data = InitializeFully();
  std::vector<Status> acks;
  transport_->Ack(auth_data, "m1", [&](Status s) { acks.push_back(s); });
  // Taken right after Ack, before ServeRequests answers, so this is the acknowledgement request
  // itself.
  const FakeHttpClient::Request& request = http_.last_request();
  EXPECT_EQ(request.context.http_method, HttpMethod::POST);
  EXPECT_EQ(request.context.url, GetParam().ack_url);
  EXPECT_EQ(request.context.headers, GetParam().ack_headers);
  EXPECT_EQ(request.body, GetParam().ack_body_of_m1);
  EXPECT_TRUE(request.context.short_lived);
  // The stream's idle limit: a hung acknowledgement holds up every later
  // notification.
  EXPECT_EQ(request.context.max_idle_seconds, 60);

  // Only the ack request gets 429, which maps to TEMPORARILY_UNAVAILABLE, is logged, and is
  // reported to the network delegate.
  ServeRequests(/*http_code=*/429);
  EXPECT_THAT(acks, ElementsAre(quilby::ds::TEMPORARILY_UNAVAILABLE));
  EXPECT_TRUE(LogHas("Ack failure TEMPORARILY_UNAVAILABLE"));
  EXPECT_THAT(network_.http_errors, ElementsAre(FakeNetworkDelegate::HttpError{
                                        GetParam().type, 429}));
  EXPECT_THAT(metrics_.assertion_ids, IsEmpty());

  // Empty auth data records the ack assertion id; the callback's outcome is not checked.
  transport_->Ack(RlxAuthData(), "m1", [](Status) {});
  EXPECT_THAT(metrics_.assertion_ids, ElementsAre(GetParam().ack_assertion_id));
}

TEST_P(RlxImplementationTest, PurgeCallsBackOnce) {
  const RlxAuthData auth_data = InitializeFully();
  std::vector<Status> purges;
  transport_->PurgeAuthData(auth_data, [&](Status s) { purges.push_back(s); });
  ServeRequests();
  EXPECT_THAT(purges, ElementsAre(quilby::ds::SUCCESS));
  // After the purge's callback no request may be left open.
  EXPECT_TRUE(http_.OpenRequests().empty());
}

INSTANTIATE_TEST_SUITE_P(BothTransports, RlxImplementationTest,
                         ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<Variant>& info) {
                           // Names each instantiation after the variant, giving names such as
                           // BothTransports/RlxImplementationTest.SizeLimit/Stream.
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace orvik::invalidations::internal
