#ifndef ORVIK_CLIENT_COMMON_TESTING_FAKE_HTTP_CLIENT_H_
#define ORVIK_CLIENT_COMMON_TESTING_FAKE_HTTP_CLIENT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/quilby/dataservice/proto/status.pb.h"
#include "client/common/http_client.h"
#include "client/common/http_delegate.h"

namespace orvik {
namespace test {

// An HttpClient that performs nothing: it records each request, reads its
// body through the delegate the way a real client would, and leaves the
// reply to the test, which plays it step by step on the test's thread:
//
//   FakeHttpClient http;
//   ... code under test calls http.Execute(...) ...
//   EXPECT_EQ(http.request(0).context.url, "https://host/subscribe");
//   EXPECT_EQ(http.request(0).body, "a=1");
//   http.Respond(0, 200, R"({"token": "t"})");
//
// Requests are numbered in Execute order. A completed request keeps its
// record but its delegate is released, as a real client releases it; every
// reply call on a completed request fails the test and does nothing.
class FakeHttpClient : public HttpClient {
 public:
  struct Request {
    RequestContext context;
    // The body as the delegate handed it over, piece by piece.
    std::string body;
    // Size of each piece the delegate wrote, in order.
    std::vector<uint32_t> body_pieces;
    // Shared with the delegate; stays readable after completion.
    std::shared_ptr<HttpDelegate::CancelFlag> cancel_flag;
    // Null once the request has completed.
    std::unique_ptr<HttpDelegate> delegate;
    bool completed() const { return delegate == nullptr; }
    bool cancelled() const { return cancel_flag->load(); }
  };

  // How the client reads a request body.
  enum class BodyReading {
    // Until the announced size has arrived; the 0 that ends the body is
    // never asked for.
    kAnnouncedSize,
    // Until the delegate answers 0.
    kUntilZero,
  };

  // `body_buffer_size` is the room offered per body read: a small one
  // shows how a delegate copes with a client that takes the body in pieces.
  explicit FakeHttpClient(
      uint32_t body_buffer_size = 64 * 1024,
      BodyReading body_reading = BodyReading::kAnnouncedSize);
  ~FakeHttpClient() override;

  void Execute(RequestContext request,
               std::unique_ptr<HttpDelegate> delegate) override;

  size_t request_count() const { return requests_.size(); }
  const Request& request(size_t index) const;
  // The newest request.
  const Request& last_request() const;
  // Indexes of the requests that have not completed, oldest first.
  std::vector<size_t> OpenRequests() const;

  // How later requests read their bodies, for a client that a fixture
  // builds before the test chooses.
  void set_body_reading(BodyReading body_reading, uint32_t body_buffer_size) {
    body_reading_ = body_reading;
    body_buffer_size_ = body_buffer_size;
  }

  // Makes every later completion reach the delegate twice, as a faulty
  // client would report it.
  void set_reports_completion_twice(bool twice) {
    reports_completion_twice_ = twice;
  }

  // Runs after each Execute with the new request's index, so that a test
  // can answer during the call, as some clients do.
  void set_on_execute(std::function<void(size_t index)> on_execute) {
    on_execute_ = std::move(on_execute);
  }

  // The reply, one step at a time.
  void SendResponseCode(size_t index, int32_t http_code);
  void SendHeader(size_t index, std::string key, std::string value);
  // One OnResponseDataChunkReceived call carrying one chunk per piece.
  void SendChunks(size_t index, const std::vector<std::string>& pieces);
  void SendChunk(size_t index, const std::string& bytes) {
    SendChunks(index, {bytes});
  }
  // Asks the delegate to flush; true when it called back before returning.
  bool Flush(size_t index);
  // Reads the body of an open request once more, as a client does that
  // follows a redirect or retries on a fresh connection, and returns what
  // the delegate supplied. Only a client that reads until 0 can: see
  // HttpDelegate::OnRequestDataRequested.
  std::string ReadBodyAgain(size_t index);
  // OnResponseComplete, then releases the delegate.
  void Complete(size_t index,
                quilby::ds::Status transport_status = quilby::ds::SUCCESS);

  // A whole reply: the code, the body in one chunk when it is not empty,
  // and a successful completion.
  void Respond(size_t index, int32_t http_code, const std::string& body);

 private:
  HttpDelegate* OpenDelegate(size_t index);
  // The body as the delegate supplies it, read in the client's way; the
  // size of each piece goes to `pieces`.
  std::string PullBody(const RequestContext& context, HttpDelegate& delegate,
                       std::vector<uint32_t>* pieces);

  uint32_t body_buffer_size_;
  BodyReading body_reading_;
  // unique_ptr: a reply played from inside a delegate's callback may start
  // new requests, which must not move the records being used.
  std::vector<std::unique_ptr<Request>> requests_;
  std::function<void(size_t)> on_execute_;
  bool reports_completion_twice_ = false;
};

}  // namespace test
}  // namespace orvik

#endif  // ORVIK_CLIENT_COMMON_TESTING_FAKE_HTTP_CLIENT_H_
