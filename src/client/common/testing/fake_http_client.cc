/*
 * Plays an HTTP client inside a test. Execute stores one heap record per request, reads the body
 * at once through the delegate, and then lets on_execute_ answer. Each later reply step finds the
 * delegate through OpenDelegate. For an unknown index or a completed request, OpenDelegate fails
 * the test and returns null, so the step is skipped. Complete moves the delegate out of its
 * record, which is what marks the request completed. ReadBodyAgain reruns PullBody on the stored
 * context.
 */
#include "client/common/testing/fake_http_client.h"

#include <algorithm>
#include <utility>

#include "client/base/buffer.h"
#include "client/base/chunked_buffer.h"
#include "gtest/gtest.h"

namespace orvik {
namespace test {

FakeHttpClient::FakeHttpClient(uint32_t body_buffer_size,
                               BodyReading body_reading)
    : body_buffer_size_(body_buffer_size), body_reading_(body_reading) {}

FakeHttpClient::~FakeHttpClient() = default;

void FakeHttpClient::Execute(RequestContext request,
                             std::unique_ptr<HttpDelegate> delegate) {
  auto record = std::make_unique<Request>();
  record->context = std::move(request);
  // Kept as its own shared pointer so that cancelled() still works after Complete has destroyed
  // the delegate.
  record->cancel_flag = delegate->should_cancel_request();
  record->delegate = std::move(delegate);
  // The body is pulled before the record is stored, so on_execute_ already sees the request with
  // its full body.
  record->body = PullBody(record->context, *record->delegate,
                          &record->body_pieces);
  requests_.push_back(std::move(record));
  // The index passed is the new record's, since it was just appended at the end.
  if (on_execute_) on_execute_(requests_.size() - 1);
}

std::string FakeHttpClient::PullBody(const RequestContext& context,
                                     HttpDelegate& delegate,
                                     std::vector<uint32_t>* pieces) {
  std::string body;
  // With neither a sender nor an async reader, there is no body: the result is an empty string
  // with no pieces, and request_body_size is not checked.
  if (!context.has_body_data_sender && !context.has_async_data_reader) {
    return body;
  }
  // Reads until the announced size has arrived, or on to the 0, as the
  // client reads, but stops once the delegate supplies more than it
  // announced: a body that never ends must fail the test, not hang it.
  const int64_t limit =
      context.request_body_size < 0 ? 0 : context.request_body_size;
  // One buffer is reused for every read, and each read is offered body_buffer_size_ bytes.
  std::string buffer(body_buffer_size_, '\0');
  // Example with limit 2 under kUntilZero: reads go on at sizes 0, 1 and 2, so a delegate that
  // never answers 0 gives three one-byte pieces before the loop ends at size 3.
  while (static_cast<int64_t>(body.size()) < limit ||
         (body_reading_ == BodyReading::kUntilZero &&
          static_cast<int64_t>(body.size()) == limit)) {
    uint32_t written = 0;
    if (context.has_async_data_reader) {
      bool called = false;
      // Only a completion that runs before this call returns is seen; the fake does not wait for a
      // later one.
      delegate.OnRequestDataRequestedAsync(buffer.data(), body_buffer_size_,
                                           [&](uint32_t count) {
                                             called = true;
                                             written = count;
                                           });
      EXPECT_TRUE(called) << "the delegate dropped the body completion";
      // Without a completion, the body so far is returned and the length check below is skipped.
      if (!called) return body;
    } else {
      written = delegate.OnRequestDataRequested(buffer.data(),
                                                body_buffer_size_);
    }
    EXPECT_LE(written, body_buffer_size_) << "written past the buffer";
    // A 0 ends the body at any point, even below the announced size; the length check then fails
    // the test.
    if (written == 0) break;
    // The piece records the count as reported, while the append is capped at the buffer size so
    // that an overlong count cannot read past it.
    pieces->push_back(written);
    body.append(buffer.data(), std::min<uint32_t>(written, body_buffer_size_));
  }
  // Compared with the announced size itself, not with the limit, which was clamped to 0.
  EXPECT_EQ(static_cast<int64_t>(body.size()), context.request_body_size)
      << "body length differs from request_body_size";
  return body;
}

std::string FakeHttpClient::ReadBodyAgain(size_t index) {
  HttpDelegate* delegate = OpenDelegate(index);
  if (delegate == nullptr) return std::string();
  std::vector<uint32_t> pieces;
  // A fresh pieces vector is used, so the stored body and body_pieces still describe the first
  // read.
  return PullBody(requests_[index]->context, *delegate, &pieces);
}

const FakeHttpClient::Request& FakeHttpClient::request(size_t index) const {
  EXPECT_LT(index, requests_.size());
  // at() throws for a bad index after the EXPECT has reported it.
  return *requests_.at(index);
}

const FakeHttpClient::Request& FakeHttpClient::last_request() const {
  EXPECT_FALSE(requests_.empty());
  return *requests_.back();
}

std::vector<size_t> FakeHttpClient::OpenRequests() const {
  std::vector<size_t> open;
  for (size_t i = 0; i < requests_.size(); ++i) {
    if (!requests_[i]->completed()) open.push_back(i);
  }
  return open;
}

HttpDelegate* FakeHttpClient::OpenDelegate(size_t index) {
  EXPECT_LT(index, requests_.size()) << "no such request";
  if (index >= requests_.size()) return nullptr;
  HttpDelegate* delegate = requests_[index]->delegate.get();
  // A known index with a null delegate means the request has completed; callers get null and skip
  // their step.
  EXPECT_NE(delegate, nullptr) << "request " << index << " has completed";
  return delegate;
}

void FakeHttpClient::SendResponseCode(size_t index, int32_t http_code) {
  if (HttpDelegate* delegate = OpenDelegate(index)) {
    delegate->OnResponseCodeReceived(http_code);
  }
}

void FakeHttpClient::SendHeader(size_t index, std::string key,
                                std::string value) {
  if (HttpDelegate* delegate = OpenDelegate(index)) {
    delegate->OnResponseHeaderReceived(std::move(key), std::move(value));
  }
}

void FakeHttpClient::SendChunks(size_t index,
                                const std::vector<std::string>& pieces) {
  HttpDelegate* delegate = OpenDelegate(index);
  if (delegate == nullptr) return;
  ChunkedBuffer chunks;
  for (const std::string& piece : pieces) {
    // Each piece becomes its own chunk, so {"x", "yz"} arrives as one call carrying two chunks.
    chunks.Append(Buffer(piece.data(), static_cast<int64_t>(piece.size())));
  }
  delegate->OnResponseDataChunkReceived(std::move(chunks));
}

bool FakeHttpClient::Flush(size_t index) {
  HttpDelegate* delegate = OpenDelegate(index);
  if (delegate == nullptr) return false;
  bool flushed = false;
  delegate->FlushReceivedDataChunksAsync([&flushed] { flushed = true; });
  // True only if the delegate called back before FlushReceivedDataChunksAsync returned.
  return flushed;
}

void FakeHttpClient::Complete(size_t index,
                              quilby::ds::Status transport_status) {
  if (OpenDelegate(index) == nullptr) return;
  // Released only after the call, as a real client does; the record stays
  // put even if the delegate starts new requests meanwhile.
  std::unique_ptr<HttpDelegate> delegate =
      std::move(requests_[index]->delegate);
  delegate->OnResponseComplete(transport_status);
  // With the switch on, the same status reaches the same delegate a second time; the delegate is
  // destroyed only when this function returns.
  if (reports_completion_twice_) delegate->OnResponseComplete(transport_status);
}

void FakeHttpClient::Respond(size_t index, int32_t http_code,
                             const std::string& body) {
  SendResponseCode(index, http_code);
  // An empty body sends no chunk at all, so the delegate sees only the code and the completion.
  if (!body.empty()) SendChunk(index, body);
  Complete(index);
}

}  // namespace test
}  // namespace orvik
