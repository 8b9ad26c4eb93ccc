/*
 * Runs each delegate through FakeHttpClient, which plays the HTTP client's side: sending codes,
 * headers and chunks, reading the body, and completing or cancelling requests. A LentDelegates
 * built over a fake network delegate and a recording metrics delegate is the holder. Resetting it
 * mid-request shows what a request does once its holder is gone. Recording subclasses capture the
 * post hook's arguments, and ConnectEvents records the order of the connect callbacks, so each
 * test compares outcomes, logs, recorded HTTP errors and assertion ids.
 */
#include "invalidations/rlx_http_delegate.h"

#include <memory>
#include <string>
#include <vector>

#include "client/base/buffer.h"
#include "client/base/testing/log_lines.h"
#include "client/base/testing/recording_provider.h"
#include "client/common/testing/fake_http_client.h"
#include "client/common/testing/recording_metrics_delegate.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "invalidations/status_names.h"
#include "invalidations/testing/connect_events.h"
#include "invalidations/testing/fake_network_delegate.h"

namespace orvik::invalidations::internal {
namespace {

using ::orvik::test::ConnectEvents;
using ::orvik::test::FakeHttpClient;
using ::orvik::test::FakeNetworkDelegate;
using ::orvik::test::RecordingMetricsDelegate;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The defaults differ from any real outcome, and calls counts the hook's runs, so a test can tell
// whether the hook ran and whether it ran only once.
struct Reply {
  quilby::ds::Status status = quilby::ds::UNKNOWN_STATUS;
  int http_code = -1;
  std::string body;
  int calls = 0;
};

// Stores the hook's arguments in a Reply that the caller owns, which must outlive the request.
class RecordingPostDelegate : public PostHttpDelegate {
 public:
  RecordingPostDelegate(WeakPtr<LentDelegates> lent, std::string body,
                        Reply* reply)
      : PostHttpDelegate(std::move(lent), std::move(body)), reply_(reply) {}

 protected:
  void OnResponseComplete(quilby::ds::Status status, int http_code,
                          std::string body) override {
    reply_->status = status;
    reply_->http_code = http_code;
    reply_->body = std::move(body);
    ++reply_->calls;
  }

 private:
  Reply* const reply_;
};

class PostHttpDelegateTest : public ::testing::Test {
 protected:
  // async chooses the client's reading path: a body-data sender, or the async data reader.
  // request_body_size tells the client the body's length.
  void Post(FakeHttpClient& http, const std::string& body, bool async = false) {
    RequestContext request;
    request.http_method = HttpMethod::POST;
    request.has_body_data_sender = !async;
    request.has_async_data_reader = async;
    request.request_body_size = static_cast<int64_t>(body.size());
    http.Execute(request, std::make_unique<RecordingPostDelegate>(
                              lent_->GetWeakPtr(), body, &reply_));
  }

  FakeNetworkDelegate network_;
  RecordingMetricsDelegate metrics_;
  // Held by unique_ptr so a test can destroy the holder while a request is still running.
  std::unique_ptr<LentDelegates> lent_ =
      std::make_unique<LentDelegates>(&network_, &metrics_);
  Reply reply_;
};

TEST_F(PostHttpDelegateTest, SendsTheBodyAndJoinsTheReply) {
  // Each pass uses a fresh client and reply so the sync and async paths are checked in the same
  // way.
  for (bool async : {false, true}) {
    SCOPED_TRACE(async ? "async" : "sync");
    FakeHttpClient http;
    reply_ = Reply();
    Post(http, "authorized_entity=1&ttl=2", async);
    EXPECT_EQ(http.request(0).body, "authorized_entity=1&ttl=2");
    // 25 is the whole body's length, handed over in one piece.
    EXPECT_THAT(http.request(0).body_pieces, ElementsAre(25));

    // Two codes are sent, and only the last, 201, should reach the hook. The chunks "ab", "", "c"
    // and "de" join to "abcde".
    http.SendResponseCode(0, 500);
    http.SendResponseCode(0, 201);
    http.SendHeader(0, "Content-Type", "text/plain");
    http.SendChunks(0, {"ab", "", "c"});
    http.SendChunk(0, "de");
    EXPECT_TRUE(http.Flush(0));
    // A flush alone must not run the hook; only Complete does.
    EXPECT_EQ(reply_.calls, 0);
    http.Complete(0, quilby::ds::NETWORK_TRANSPORT_ERROR);

    // A failed transfer still delivers the code and the body gathered so far.
    EXPECT_EQ(reply_.calls, 1);
    EXPECT_EQ(reply_.status, quilby::ds::NETWORK_TRANSPORT_ERROR);
    EXPECT_EQ(reply_.http_code, 201);
    EXPECT_EQ(reply_.body, "abcde");
  }
  // The default buffer holds the whole body, so neither pass reports an assertion.
  EXPECT_THAT(metrics_.assertion_ids, IsEmpty());
}

TEST_F(PostHttpDelegateTest, EmptyBodyAndNoReply) {
  FakeHttpClient http;
  Post(http, "");
  EXPECT_EQ(http.request(0).body, "");
  // An empty body is read in no pieces at all, and since no code arrived, the hook receives 0.
  EXPECT_THAT(http.request(0).body_pieces, IsEmpty());
  http.Complete(0);
  EXPECT_EQ(reply_.http_code, 0);
  EXPECT_EQ(reply_.body, "");
  EXPECT_EQ(reply_.status, quilby::ds::SUCCESS);
}

// A client that offers less room than the body is told so, yet gets the
// whole body once, in pieces that fit its buffer.
TEST_F(PostHttpDelegateTest, SmallBufferGetsTheBodyInPieces) {
  FakeHttpClient http(/*body_buffer_size=*/4);
  Post(http, "0123456789");
  EXPECT_EQ(http.request(0).body, "0123456789");
  EXPECT_THAT(http.request(0).body_pieces, ElementsAre(4, 4, 2));
  // Two reports, because 4 bytes of room are less than the 10 and then the 6 bytes remaining, but
  // not less than the final 2.
  EXPECT_THAT(metrics_.assertion_ids, ElementsAre(0x6f209b79, 0x6f209b79));
}

// Each way of reading the body gets it whole, once per pass: a client that
// reads until 0 is not handed the body again in the same pass, and one that
// sends the request again reads it again after that 0.
TEST_F(PostHttpDelegateTest, EachClientGetsTheBodyOncePerPass) {
  using Reading = FakeHttpClient::BodyReading;
  struct Case {
    uint32_t buffer_size;
    Reading reading;
    std::vector<uint32_t> pieces;
  };
  // The body "token=abc" is 9 bytes: buffers of 9 or more take it in one piece, and 4 takes it as
  // 4, 4 and 1.
  const Case cases[] = {
      {64 * 1024, Reading::kUntilZero, {9}},
      {9, Reading::kUntilZero, {9}},
      {4, Reading::kUntilZero, {4, 4, 1}},
      {64 * 1024, Reading::kAnnouncedSize, {9}},
      {4, Reading::kAnnouncedSize, {4, 4, 1}},
  };
  for (const Case& c : cases) {
    for (bool async : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.buffer_size << " until 0: "
                                        << (c.reading == Reading::kUntilZero)
                                        << " async: " << async);
      FakeHttpClient http(c.buffer_size, c.reading);
      Post(http, "token=abc", async);
      EXPECT_EQ(http.request(0).body, "token=abc");
      EXPECT_EQ(http.request(0).body_pieces, c.pieces);
      // Only a client that reads until 0 can read again. Two rereads show that each one starts
      // from the beginning after that 0.
      if (c.reading == Reading::kUntilZero) {
        EXPECT_EQ(http.ReadBodyAgain(0), "token=abc");
        EXPECT_EQ(http.ReadBodyAgain(0), "token=abc");
      }
    }
  }
}

// Replies are kept up to a limit far above any real one; a larger one
// cancels the request and ends it in INVALID_ARGUMENT.
TEST_F(PostHttpDelegateTest, ReplyIsKeptUpToTheLimit) {
  // limit holds 65536 bytes. The first request sends 65535 bytes and then 1, reaching the limit
  // exactly, and keeps all of it.
  const std::string limit(PostHttpDelegate::kMaxReplyBytes, 'a');
  FakeHttpClient http;
  Post(http, "x");
  http.SendResponseCode(0, 200);
  http.SendChunks(0, {limit.substr(1), "b"});
  EXPECT_FALSE(http.request(0).cancelled());
  http.Complete(0);
  EXPECT_EQ(reply_.status, quilby::ds::SUCCESS);
  EXPECT_EQ(reply_.body, limit.substr(1) + "b");

  // The log recorder is installed only now, so the single expected line comes from the second
  // request.
  auto log = orvik::test::ResetLoggerWithRecordingProvider();
  reply_ = Reply();
  Post(http, "x");
  // The second request is index 1 on the same client.
  http.SendResponseCode(1, 200);
  http.SendChunk(1, limit);
  http.SendChunk(1, "b");
  EXPECT_TRUE(http.request(1).cancelled());
  // This chunk comes after the cancellation and is dropped, so the body stays empty. The client's
  // CANCELLED is reported as INVALID_ARGUMENT.
  http.SendChunk(1, "more");
  http.Complete(1, quilby::ds::CANCELLED);
  EXPECT_EQ(reply_.calls, 1);
  EXPECT_EQ(reply_.status, quilby::ds::INVALID_ARGUMENT);
  EXPECT_EQ(reply_.http_code, 200);
  EXPECT_EQ(reply_.body, "");
  EXPECT_THAT(orvik::test::LinesWith(*log, "Reply larger than 65536 bytes"),
              testing::SizeIs(1));
}

TEST_F(PostHttpDelegateTest, AsksTheNetworkDelegateWhetherOnline) {
  // The delegate is called directly and asks the network delegate on every call rather than
  // storing an answer.
  RecordingPostDelegate delegate(lent_->GetWeakPtr(), "", &reply_);
  EXPECT_TRUE(delegate.IsOnline());
  network_.SetOnline(false);
  EXPECT_FALSE(delegate.IsOnline());
}

// The application may free its delegates once their holder is gone, while
// the HTTP client still holds the request.
TEST_F(PostHttpDelegateTest, OutlivingItsHolderTheRequestReachesNothing) {
  FakeHttpClient http(/*body_buffer_size=*/4);
  Post(http, "0123456789");
  network_.SetOnline(false);
  EXPECT_FALSE(http.request(0).delegate->IsOnline());
  // The 4-byte buffer has already caused two reports. Saving the count lets the test show that no
  // more arrive after the reset.
  const size_t assertions = metrics_.assertion_ids.size();

  // Destroying the holder ends the loan and invalidates the request's weak pointer.
  lent_.reset();
  network_.SetOnline(true);
  // Still false, even though the fake is now online, because only the last answer from before the
  // reset is returned.
  EXPECT_FALSE(http.request(0).delegate->IsOnline());
  char buffer[2];
  // Asking for the body after the reset must send nothing to metrics_.
  http.request(0).delegate->OnRequestDataRequested(buffer, sizeof(buffer));
  // A late reply is dropped: the hook never runs.
  http.Respond(0, 500, "late");
  EXPECT_EQ(reply_.calls, 0);
  EXPECT_EQ(metrics_.assertion_ids.size(), assertions);
}

TEST(AckHttpDelegateTest, MapsTheReplyAndLogsFailures) {
  struct Case {
    const char* label;
    int code;
    quilby::ds::Status transport;
    quilby::ds::Status status;
    std::string log;
  };
  // For the failed transfer no code is sent. Its status passes through with no log line and no
  // recorded error.
  const Case cases[] = {
      {"200", 200, quilby::ds::SUCCESS, quilby::ds::SUCCESS, ""},
      {"429", 429, quilby::ds::SUCCESS, quilby::ds::TEMPORARILY_UNAVAILABLE,
       "Ack failure TEMPORARILY_UNAVAILABLE reply text"},
      {"401", 401, quilby::ds::SUCCESS, quilby::ds::AUTH_ERROR,
       "Ack failure AUTH_ERROR reply text"},
      {"failed transfer", 0, quilby::ds::NETWORK_TRANSPORT_ERROR,
       quilby::ds::NETWORK_TRANSPORT_ERROR, ""},
  };
  // Both implementation types are run to check that a recorded error carries the type of the
  // transport that sent it.
  for (const RlxImplementationType type : {ZPM_STREAM, ZPM_CONNECTION}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label);
      auto log = orvik::test::ResetLoggerWithRecordingProvider();
      FakeHttpClient http;
      FakeNetworkDelegate network;
      RecordingMetricsDelegate metrics;
      LentDelegates lent(&network, &metrics);
      std::vector<quilby::ds::Status> results;
      RequestContext request;
      request.http_method = HttpMethod::POST;
      request.has_body_data_sender = true;
      request.request_body_size = 4;
      http.Execute(request, std::make_unique<AckHttpDelegate>(
                                type, lent.GetWeakPtr(), "body",
                                [&](quilby::ds::Status status) {
                                  results.push_back(status);
                                }));
      EXPECT_EQ(http.request(0).body, "body");
      if (c.code != 0) http.SendResponseCode(0, c.code);
      // The reply body should appear in the failure log line, after the status name.
      http.SendChunk(0, "reply text");
      http.Complete(0, c.transport);

      EXPECT_THAT(results, ElementsAre(c.status));
      std::string failures;
      for (const auto& line : log->lines()) {
        if (line.text.find("Ack failure") != std::string::npos) {
          failures += line.text;
        }
      }
      if (c.log.empty()) {
        EXPECT_EQ(failures, "");
      } else {
        EXPECT_THAT(failures, HasSubstr(c.log));
      }
      // Only codes other than 200 are recorded. A transfer with no code records nothing.
      if (c.code == 0 || c.code == 200) {
        EXPECT_THAT(network.http_errors, IsEmpty());
      } else {
        EXPECT_THAT(network.http_errors,
                    ElementsAre(FakeNetworkDelegate::HttpError{type, c.code}));
      }
    }
  }
}

// Reads each chunk as one notification id, except "give up".
class RecordingConnectDelegate : public ConnectHttpDelegate {
 public:
  RecordingConnectDelegate(RlxImplementationType type,
                           WeakPtr<LentDelegates> lent, ConnectEvents* events)
      : ConnectHttpDelegate(type, std::move(lent), events->OnConnection(),
                            events->OnNotification(), events->OnDrain(),
                            events->OnError()),
        events_(events) {}

  // Each buffer in the chunk list counts as one message. Its data is the name of the status
  // current when it arrived, so the events show which code came before it.
  void OnResponseDataChunkReceived(ChunkedBuffer chunks) override {
    for (const Buffer& chunk : chunks) {
      const std::string text(chunk.data(), static_cast<size_t>(chunk.size()));
      if (text == "give up") {
        GiveUp();
      } else {
        // The data is a JSON string, so the events show it quoted, for example "SUCCESS".
        Notify(text, "topic", Json::Value(response_status_name()));
      }
    }
  }

 protected:
  void BeforeDrain() override { events_->events.push_back("before drain"); }

 private:
  std::string response_status_name() const {
    return StatusName(response_status());
  }

  ConnectEvents* const events_;
};

TEST(ConnectHttpDelegateTest, RequestHasNoBody) {
  FakeNetworkDelegate network;
  RecordingMetricsDelegate metrics;
  LentDelegates lent(&network, &metrics);
  ConnectEvents events;
  // The delegate is not handed to a client, so each method is called directly.
  RecordingConnectDelegate delegate(ZPM_STREAM, lent.GetWeakPtr(), &events);
  char buffer[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(delegate.OnRequestDataRequested(buffer, sizeof(buffer)), 0u);
  // The buffer still holds its x's, so no body byte was written.
  EXPECT_EQ(std::string(buffer, sizeof(buffer)), "xxxx");
  // A client that asks for the body asynchronously is answered.
  uint32_t written = 99;
  delegate.OnRequestDataRequestedAsync(
      buffer, sizeof(buffer), [&](uint32_t count) { written = count; });
  EXPECT_EQ(written, 0u);
  bool flushed = false;
  delegate.FlushReceivedDataChunksAsync([&] { flushed = true; });
  EXPECT_TRUE(flushed);
  EXPECT_TRUE(delegate.IsOnline());
  network.SetOnline(false);
  EXPECT_FALSE(delegate.IsOnline());
  // None of these calls triggers any connect callback.
  EXPECT_THAT(events.events, IsEmpty());
}

// The code is reported when it arrives and recorded for the transport that
// sent the request; the end reports exactly one of drain and error.
TEST(ConnectHttpDelegateTest, CodesAndEnds) {
  struct Case {
    const char* label;
    int code;
    std::vector<std::string> chunks;
    quilby::ds::Status transport;
    std::vector<std::string> events;
  };
  // Each case gives the code, the chunks, the transport's end and the full expected order of
  // events. 0 means no code was sent.
  const Case cases[] = {
      {"200, clean end",
       200,
       {"m1", "m2"},
       quilby::ds::SUCCESS,
       {"connection SUCCESS", R"(notification m1 topic "SUCCESS")",
        R"(notification m2 topic "SUCCESS")", "before drain", "drain"}},
      {"401",
       401,
       {},
       quilby::ds::SUCCESS,
       {"connection AUTH_ERROR", "error AUTH_ERROR"}},
      {"500",
       500,
       {},
       quilby::ds::SUCCESS,
       {"connection TEMPORARILY_UNAVAILABLE", "error TEMPORARILY_UNAVAILABLE"}},
      {"503, then a failed transfer",
       503,
       {},
       quilby::ds::NETWORK_TRANSPORT_ERROR,
       {"connection TEMPORARILY_UNAVAILABLE", "error NETWORK_TRANSPORT_ERROR"}},
      {"200, then a failed transfer",
       200,
       {},
       quilby::ds::NETWORK_TRANSPORT_ERROR,
       {"connection SUCCESS", "error NETWORK_TRANSPORT_ERROR"}},
      {"no code", 0, {}, quilby::ds::SUCCESS, {"error UNKNOWN_STATUS"}},
      // However the client ends a request we cancelled, the stream broke
      // its format...
      {"gave up, cancelled",
       200,
       {"m1", "give up"},
       quilby::ds::CANCELLED,
       {"connection SUCCESS", R"(notification m1 topic "SUCCESS")",
        "error INVALID_ARGUMENT"}},
      {"gave up, ended anyway",
       200,
       {"give up"},
       quilby::ds::SUCCESS,
       {"connection SUCCESS", "error INVALID_ARGUMENT"}},
      // ...unless the response had already failed.
      {"gave up on an error reply",
       500,
       {"give up"},
       quilby::ds::CANCELLED,
       {"connection TEMPORARILY_UNAVAILABLE", "error CANCELLED"}},
      {"gave up before any code",
       0,
       {"give up"},
       quilby::ds::CANCELLED,
       {"error CANCELLED"}},
  };
  for (const RlxImplementationType type : {ZPM_STREAM, ZPM_CONNECTION}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label);
      FakeHttpClient http;
      FakeNetworkDelegate network;
      RecordingMetricsDelegate metrics;
      LentDelegates lent(&network, &metrics);
      ConnectEvents events;
      auto delegate = std::make_unique<RecordingConnectDelegate>(
          type, lent.GetWeakPtr(), &events);
      // The cancel flag is taken before the delegate moves into the client, so it can still be
      // read after the request ends.
      const auto cancel_flag = delegate->should_cancel_request();
      RequestContext request;
      request.http_method = HttpMethod::GET;
      http.Execute(request, std::move(delegate));
      if (c.code != 0) http.SendResponseCode(0, c.code);
      for (const std::string& chunk : c.chunks) http.SendChunk(0, chunk);
      http.Complete(0, c.transport);

      EXPECT_EQ(events.events, c.events);
      // The flag is set exactly when a give-up happened, and in every such case "give up" is the
      // last chunk.
      EXPECT_EQ(cancel_flag->load(),
                !c.chunks.empty() && c.chunks.back() == "give up");
      if (c.code == 0 || c.code == 200) {
        EXPECT_THAT(network.http_errors, IsEmpty());
      } else {
        EXPECT_THAT(network.http_errors,
                    ElementsAre(FakeNetworkDelegate::HttpError{type, c.code}));
      }
      // Each request ends once, so no case reports a repeated end.
      EXPECT_THAT(metrics.assertion_ids, IsEmpty());
    }
  }
}

TEST(ConnectHttpDelegateTest, OutlivingItsHolderTheStreamReachesNothing) {
  FakeHttpClient http;
  FakeNetworkDelegate network;
  RecordingMetricsDelegate metrics;
  auto lent = std::make_unique<LentDelegates>(&network, &metrics);
  ConnectEvents events;
  // The default request is enough because only the callbacks are checked.
  http.Execute(RequestContext(), std::make_unique<RecordingConnectDelegate>(
                                     ZPM_STREAM, lent->GetWeakPtr(), &events));
  network.SetOnline(false);
  EXPECT_FALSE(http.request(0).delegate->IsOnline());

  lent.reset();
  network.SetOnline(true);
  EXPECT_FALSE(http.request(0).delegate->IsOnline());
  // After the reset, even a failing code records nothing, the message is not delivered, and the
  // end runs no callback.
  http.SendResponseCode(0, 503);
  http.SendChunk(0, "m1");
  http.Complete(0, quilby::ds::NETWORK_TRANSPORT_ERROR);
  EXPECT_THAT(events.events, IsEmpty());
  EXPECT_THAT(network.http_errors, IsEmpty());
}

TEST(GetAndRecordStatusFromHestraHttpCodeTest, MapsAndReportsCodes) {
  struct Case {
    int code;
    quilby::ds::Status status;
    bool unexpected;
  };
  // The cases sit on the edges of the mapping: 400 against 401, 429 inside the 401 to 499 range,
  // 499 at its end. Other 2xx and 3xx codes, 100, 0 and -7 are unexpected.
  const Case cases[] = {
      {200, quilby::ds::SUCCESS, false},
      {400, quilby::ds::INVALID_ARGUMENT, false},
      {401, quilby::ds::AUTH_ERROR, false},
      {403, quilby::ds::AUTH_ERROR, false},
      {429, quilby::ds::TEMPORARILY_UNAVAILABLE, false},
      {499, quilby::ds::AUTH_ERROR, false},
      {500, quilby::ds::TEMPORARILY_UNAVAILABLE, true},
      {503, quilby::ds::TEMPORARILY_UNAVAILABLE, true},
      {204, quilby::ds::TEMPORARILY_UNAVAILABLE, true},
      {302, quilby::ds::TEMPORARILY_UNAVAILABLE, true},
      {100, quilby::ds::TEMPORARILY_UNAVAILABLE, true},
      {0, quilby::ds::TEMPORARILY_UNAVAILABLE, true},
      {-7, quilby::ds::TEMPORARILY_UNAVAILABLE, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    auto log = orvik::test::ResetLoggerWithRecordingProvider();
    FakeNetworkDelegate network;
    RecordingMetricsDelegate metrics;
    std::vector<quilby::ds::Status> statuses;
    GetAndRecordStatusFromHestraHttpCode(
        "Connect", ZPM_CONNECTION, c.code, &network, &metrics,
        [&](quilby::ds::Status status) { statuses.push_back(status); });
    EXPECT_THAT(statuses, ElementsAre(c.status));
    if (c.code == 200) {
      EXPECT_THAT(network.http_errors, IsEmpty());
    } else {
      EXPECT_THAT(
          network.http_errors,
          ElementsAre(FakeNetworkDelegate::HttpError{ZPM_CONNECTION, c.code}));
    }
    // Only codes of 0 and below trigger the assertion, each exactly once.
    EXPECT_EQ(metrics.assertion_ids.size(), c.code > 0 ? 0u : 1u);
    std::string unexpected_lines;
    for (const auto& line : log->lines()) {
      if (line.text.find("got unexpected response code") != std::string::npos) {
        // Every unexpected-code line must be logged at error level.
        EXPECT_EQ(line.level, LogLevel::kError);
        unexpected_lines += line.text;
      }
    }
    if (c.unexpected) {
      EXPECT_THAT(unexpected_lines,
                  HasSubstr("Hestra Connect got unexpected response code " +
                            std::to_string(c.code)));
    } else {
      EXPECT_EQ(unexpected_lines, "");
    }
  }
}

}  // namespace
}  // namespace orvik::invalidations::internal
