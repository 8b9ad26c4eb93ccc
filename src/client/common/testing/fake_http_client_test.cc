/*
 * Exercises FakeHttpClient against LoggingDelegate, which serves a fixed request body and appends
 * one text event per reply callback to a vector the test owns. Each test builds a RequestContext,
 * hands it to Execute, then checks the recorded request and the order of events. That order
 * includes the delegate's destruction when the request completes. The last test expects a nonfatal
 * failure instead of a hang when a body never ends.
 */
#include "client/common/testing/fake_http_client.h"

#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest-spi.h"
#include "gtest/gtest.h"

namespace orvik {
namespace test {
namespace {

using ::testing::ElementsAre;

// Records what the fake plays to it.
class LoggingDelegate : public HttpDelegate {
 public:
  LoggingDelegate(std::string body, std::vector<std::string>* events)
      : body_(std::move(body)), events_(events) {}
  // The final event shows when the client released the delegate, so events_ must outlive every
  // delegate.
  ~LoggingDelegate() override { events_->push_back("destroyed"); }

  uint32_t OnRequestDataRequested(char* buffer, uint32_t size) override {
    return body_.CopyNextTo(buffer, size);
  }
  void OnRequestDataRequestedAsync(
      char* buffer, uint32_t size,
      std::function<void(uint32_t)> on_written) override {
    // Answers before returning, which is the only kind of async body read the fake accepts.
    on_written(body_.CopyNextTo(buffer, size));
  }
  void OnResponseCodeReceived(int32_t code) override {
    events_->push_back("code " + std::to_string(code));
  }
  void OnResponseHeaderReceived(std::string key, std::string value) override {
    events_->push_back("header " + key + "=" + value);
  }
  void OnResponseDataChunkReceived(ChunkedBuffer buffer) override {
    std::string chunks = "chunks";
    for (const Buffer& chunk : buffer) {
      chunks += " " + std::string(chunk.data(), chunk.size());
    }
    events_->push_back(chunks);
  }
  void FlushReceivedDataChunksAsync(std::function<void()> on_flushed) override {
    // Calls back at once, so Flush returns true.
    on_flushed();
  }
  void OnResponseComplete(quilby::ds::Status status) override {
    events_->push_back("complete " + quilby::ds::Status_Name(status));
  }
  bool IsOnline() override { return true; }

 private:
  RequestBodySender body_;
  std::vector<std::string>* const events_;
};

TEST(FakeHttpClientTest, RecordsTheRequestAndPlaysTheReply) {
  FakeHttpClient http(/*body_buffer_size=*/3);
  std::vector<std::string> events;
  RequestContext request;
  request.http_method = HttpMethod::POST;
  request.url = "https://host/path";
  request.headers = {{"B", "2"}, {"A", "1"}};
  request.has_body_data_sender = true;
  request.request_body_size = 7;
  http.Execute(request, std::make_unique<LoggingDelegate>("abcdefg", &events));

  const FakeHttpClient::Request& recorded = http.last_request();
  EXPECT_EQ(recorded.context.url, "https://host/path");
  EXPECT_THAT(recorded.context.headers,
              ElementsAre(std::make_pair("B", "2"), std::make_pair("A", "1")));
  EXPECT_EQ(recorded.body, "abcdefg");
  // The 3-byte buffer splits the 7-byte body into 3, 3 and 1; under the default kAnnouncedSize,
  // reading stops at 7 without asking for the ending 0.
  EXPECT_THAT(recorded.body_pieces, ElementsAre(3, 3, 1));
  EXPECT_THAT(http.OpenRequests(), ElementsAre(0));

  http.SendResponseCode(0, 200);
  http.SendHeader(0, "K", "V");
  http.SendChunks(0, {"x", "yz"});
  EXPECT_TRUE(http.Flush(0));
  http.Complete(0, quilby::ds::CANCELLED);
  // "destroyed" comes last because Complete releases the delegate only after OnResponseComplete
  // returns.
  EXPECT_THAT(events, ElementsAre("code 200", "header K=V", "chunks x yz",
                                  "complete CANCELLED", "destroyed"));
  EXPECT_TRUE(http.request(0).completed());
  // The CANCELLED transport status goes only to the delegate; the shared cancel flag stays unset.
  EXPECT_FALSE(http.request(0).cancelled());
  EXPECT_TRUE(http.OpenRequests().empty());
}

TEST(FakeHttpClientTest, ReadsAnAsyncBodyAndAnswersDuringExecute) {
  FakeHttpClient http;
  std::vector<std::string> events;
  // The hook runs inside Execute, so the whole reply to request 0 is played before Execute
  // returns.
  http.set_on_execute([&](size_t index) { http.Respond(index, 204, ""); });
  RequestContext request;
  request.has_async_data_reader = true;
  request.request_body_size = 2;
  http.Execute(request, std::make_unique<LoggingDelegate>("hi", &events));
  EXPECT_EQ(http.request(0).body, "hi");
  // The empty body adds no chunks event, and "destroyed" shows the delegate was released during
  // Execute.
  EXPECT_THAT(events, ElementsAre("code 204", "complete SUCCESS", "destroyed"));
}

// A body that never ends, as a client reading until 0 would see a delegate
// that hands its body out again and again: the test fails, not hangs.
TEST(FakeHttpClientTest, StopsReadingABodyThatNeverEnds) {
  class EndlessDelegate : public LoggingDelegate {
   public:
    using LoggingDelegate::LoggingDelegate;
    uint32_t OnRequestDataRequested(char* buffer, uint32_t size) override {
      // Writes one 'x' whenever there is room and never reports the end of the body.
      return size == 0 ? 0 : (buffer[0] = 'x', 1);
    }
  };
  // Outlives the client, which destroys the open request's delegate.
  std::vector<std::string> events;
  // The 8-byte room never limits the one-byte writes.
  FakeHttpClient http(/*body_buffer_size=*/8,
                      FakeHttpClient::BodyReading::kUntilZero);
  RequestContext request;
  request.has_body_data_sender = true;
  request.request_body_size = 2;
  // With kUntilZero and an announced size of 2, the fake reads at sizes 0, 1 and 2, stops at 3
  // bytes, and reports the mismatch as a nonfatal failure.
  EXPECT_NONFATAL_FAILURE(
      http.Execute(request, std::make_unique<EndlessDelegate>("", &events)),
      "body length differs from request_body_size");
  // The request is still recorded, with the three bytes that were read.
  EXPECT_EQ(http.request(0).body, "xxx");
}

}  // namespace
}  // namespace test
}  // namespace orvik
