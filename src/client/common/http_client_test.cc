/*
 * Tests HttpMethod, RequestContext and the HttpClient contract. CannedClient answers every request
 * with one canned response. RecordingDelegate logs each callback and also its own destruction.
 * HttpMethod values are pinned one by one, and RequestContext defaults and copies are checked
 * member by member. The client tests check that the delegate is destroyed after completion, and
 * that a flag stored before Execute makes the client answer CANCELLED.
 */
#include "client/common/http_client.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace orvik {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Each enumerator is checked against its explicit integer, so renumbering or reordering the enum
// fails here.
TEST(HttpMethodTest, HasTheWireValues) {
  EXPECT_EQ(static_cast<int32_t>(HttpMethod::GET), 0);
  EXPECT_EQ(static_cast<int32_t>(HttpMethod::POST), 1);
  EXPECT_EQ(static_cast<int32_t>(HttpMethod::PUT), 2);
  EXPECT_EQ(static_cast<int32_t>(HttpMethod::HEAD), 3);
  EXPECT_EQ(static_cast<int32_t>(HttpMethod::DELETE), 4);
}

TEST(RequestContextTest, DefaultsToAShortLivedGetWithoutBody) {
  const RequestContext context;
  EXPECT_EQ(context.http_method, HttpMethod::GET);
  EXPECT_EQ(context.url, "");
  EXPECT_FALSE(context.has_body_data_sender);
  EXPECT_FALSE(context.has_async_data_reader);
  // -1 stands for no body or an unknown length; max_idle_seconds uses -1 for no limit.
  EXPECT_EQ(context.request_body_size, -1);
  EXPECT_TRUE(context.headers.empty());
  EXPECT_FALSE(context.low_priority);
  EXPECT_TRUE(context.short_lived);
  EXPECT_EQ(context.max_idle_seconds, -1);
}

TEST(RequestContextTest, CopiesEveryMemberAndKeepsHeaderOrder) {
  const Headers headers = {{"Content-Type", "application/json"},
                           {"X-Trace", "1"},
                           {"Accept", "*/*"}};
  RequestContext copy;
  {
    // The source dies at the end of this block. The checks below therefore show the copy owns its
    // own strings and header vector.
    RequestContext source;
    source.http_method = HttpMethod::POST;
    source.url = "https://example.test/path?q=1";
    source.has_body_data_sender = true;
    source.has_async_data_reader = true;
    source.request_body_size = 42;
    source.headers = headers;
    source.low_priority = true;
    source.short_lived = false;
    source.max_idle_seconds = 300;
    copy = source;
  }
  EXPECT_EQ(copy.http_method, HttpMethod::POST);
  EXPECT_EQ(copy.url, "https://example.test/path?q=1");
  EXPECT_TRUE(copy.has_body_data_sender);
  EXPECT_TRUE(copy.has_async_data_reader);
  EXPECT_EQ(copy.request_body_size, 42);
  EXPECT_EQ(copy.headers, headers);
  EXPECT_TRUE(copy.low_priority);
  EXPECT_FALSE(copy.short_lived);
  EXPECT_EQ(copy.max_idle_seconds, 300);
}

class RecordingDelegate : public HttpDelegate {
 public:
  explicit RecordingDelegate(std::vector<std::string>* events)
      : events_(events) {}
  // Logging destruction lets the tests see exactly when the client drops the delegate.
  ~RecordingDelegate() override { events_->push_back("destroyed"); }

  uint32_t OnRequestDataRequested(char*, uint32_t) override { return 0; }
  void OnRequestDataRequestedAsync(char*, uint32_t,
                                   std::function<void(uint32_t)>) override {}
  void OnResponseCodeReceived(int32_t code) override {
    events_->push_back("code " + std::to_string(code));
  }
  void OnResponseHeaderReceived(std::string key, std::string value) override {
    events_->push_back(key + ": " + value);
  }
  void OnResponseDataChunkReceived(ChunkedBuffer buffer) override {
    Buffer bytes;
    buffer.AppendTo(bytes);
    // Logs the chunk's bytes as text, so the canned "ok" shows up as "data ok".
    events_->push_back("data " + std::string(bytes.data(), bytes.size()));
  }
  void FlushReceivedDataChunksAsync(std::function<void()> on_flushed) override {
    on_flushed();
  }
  void OnResponseComplete(quilby::ds::Status status) override {
    events_->push_back(std::string("complete ") +
                       quilby::ds::Status_Name(status));
  }
  bool IsOnline() override { return true; }

 private:
  std::vector<std::string>* const events_;
};

// A client that answers every request with one canned response, unless
// the request was cancelled before it ran.
class CannedClient : public HttpClient {
 public:
  void Execute(RequestContext request,
               std::unique_ptr<HttpDelegate> delegate) override {
    last_url = request.url;
    // The flag is read only once, before any response. A flag set after this point is not seen by
    // this client.
    if (delegate->ShouldCancelRequest()) {
      delegate->OnResponseComplete(quilby::ds::CANCELLED);
      return;
    }
    delegate->OnResponseCodeReceived(200);
    delegate->OnResponseHeaderReceived("Content-Length", "2");
    delegate->OnResponseDataChunkReceived(ChunkedBuffer(Buffer("ok", 2)));
    delegate->OnResponseComplete(quilby::ds::SUCCESS);
  }

  std::string last_url;
};

TEST(HttpClientTest, ClientOwnsTheDelegateUntilItIsDone) {
  CannedClient client;
  EXPECT_TRUE(client.IsAvailable());
  std::vector<std::string> events;
  RequestContext request;
  request.url = "https://example.test/";
  client.Execute(request, std::make_unique<RecordingDelegate>(&events));
  EXPECT_EQ(client.last_url, "https://example.test/");
  // "destroyed" comes last: the delegate's unique_ptr is a parameter of Execute and is destroyed
  // as Execute returns, after OnResponseComplete.
  EXPECT_EQ(events, (std::vector<std::string>{"code 200", "Content-Length: 2",
                                              "data ok", "complete SUCCESS",
                                              "destroyed"}));
}

TEST(HttpClientTest, CallerCancelsThroughItsCopyOfTheFlag) {
  CannedClient client;
  std::vector<std::string> events;
  auto delegate = std::make_unique<RecordingDelegate>(&events);
  // The copy has to be taken before std::move hands the delegate to the client; afterwards only
  // this shared flag remains reachable.
  const auto flag = delegate->should_cancel_request();
  flag->store(true);
  client.Execute(RequestContext(), std::move(delegate));
  EXPECT_EQ(events,
            (std::vector<std::string>{"complete CANCELLED", "destroyed"}));
}

}  // namespace
}  // namespace orvik
