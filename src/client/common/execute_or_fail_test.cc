/*
 * Tests ExecuteOrFail against a ScriptedClient. Its Execute runs a per-test script on the delegate
 * it is handed and keeps that delegate, so the test can keep driving it afterwards.
 * RecordingDelegate turns each call it receives into a string event. Each test therefore compares
 * the exact sequence that reached the caller's delegate. The cases cover plain forwarding, Execute
 * throwing with or without the client keeping or completing the delegate, the failure callback
 * itself throwing, and a client that completes twice.
 */
#include "client/common/execute_or_fail.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace orvik {
namespace {

using quilby::ds::Status;
using ::testing::ElementsAre;

// Writes down every event that reaches it.
class RecordingDelegate : public HttpDelegate {
 public:
  explicit RecordingDelegate(std::vector<std::string>* events)
      : events_(events) {}

  uint32_t OnRequestDataRequested(char* buffer, uint32_t size) override {
    events_->push_back("body");
    // A buffer smaller than two bytes gets 0, which reads as the end of the body. The tests always
    // offer 8 bytes.
    if (size < 2) return 0;
    buffer[0] = 'h';
    buffer[1] = 'i';
    return 2;
  }
  void OnRequestDataRequestedAsync(
      char* buffer, uint32_t size,
      std::function<void(uint32_t)> on_written) override {
    // Answers synchronously by reusing the pull path, so the async path also records "body".
    on_written(OnRequestDataRequested(buffer, size));
  }
  void OnResponseCodeReceived(int32_t http_code) override {
    events_->push_back("code:" + std::to_string(http_code));
  }
  void OnResponseHeaderReceived(std::string key, std::string value) override {
    events_->push_back("header:" + key + "=" + value);
  }
  void OnResponseDataChunkReceived(ChunkedBuffer buffer) override {
    events_->push_back("chunk:" + std::to_string(buffer.Size()));
  }
  void FlushReceivedDataChunksAsync(std::function<void()> on_flushed) override {
    events_->push_back("flush");
    on_flushed();
  }
  void OnResponseComplete(Status transport_status) override {
    events_->push_back("complete:" + quilby::ds::Status_Name(transport_status));
    // A hook for a test that needs completion itself to throw.
    if (on_complete) on_complete();
  }
  bool IsOnline() override {
    events_->push_back("online?");
    return false;
  }

  std::function<void()> on_complete;

 private:
  std::vector<std::string>* const events_;
};

// Runs the test's script on each request it is given, keeping the delegate.
class ScriptedClient : public HttpClient {
 public:
  void Execute(RequestContext request,
               std::unique_ptr<HttpDelegate> delegate) override {
    url = request.url;
    // The delegate is stored before the script runs, so a script may Release it once it no longer
    // needs the reference.
    delegate_ = std::move(delegate);
    if (script) script(*delegate_);
  }

  // Drops the delegate, as a client does after the end or when its
  // Execute raised without keeping it.
  void Release() { delegate_.reset(); }
  // Dereferences without a check, so it is only valid between Execute and Release.
  HttpDelegate& delegate() { return *delegate_; }

  std::function<void(HttpDelegate&)> script;
  std::string url;

 private:
  std::unique_ptr<HttpDelegate> delegate_;
};

RequestContext Request() {
  RequestContext request;
  request.url = "https://host/path";
  return request;
}

TEST(ExecuteOrFailTest, PassesEverythingOnWhenExecuteReturns) {
  std::vector<std::string> events;
  auto delegate = std::make_unique<RecordingDelegate>(&events);
  // The flag has to be copied before the delegate is moved away.
  const auto cancel_flag = delegate->should_cancel_request();
  ScriptedClient client;
  ExecuteOrFail(&client, Request(), std::move(delegate));
  EXPECT_EQ(client.url, "https://host/path");

  HttpDelegate& held = client.delegate();
  char buffer[8];
  EXPECT_EQ(held.OnRequestDataRequested(buffer, sizeof buffer), 2u);
  uint32_t written = 0;
  held.OnRequestDataRequestedAsync(buffer, sizeof buffer,
                                   [&](uint32_t count) { written = count; });
  EXPECT_EQ(written, 2u);
  EXPECT_FALSE(held.IsOnline());
  held.OnResponseCodeReceived(200);
  held.OnResponseHeaderReceived("a", "b");
  held.OnResponseDataChunkReceived(ChunkedBuffer(Buffer("xyz", 3)));
  bool flushed = false;
  held.FlushReceivedDataChunksAsync([&] { flushed = true; });
  EXPECT_TRUE(flushed);
  cancel_flag->store(true);
  // The ForwardingDelegate was built on the caller's flag, so storing into the caller's copy is
  // seen through the held delegate.
  EXPECT_TRUE(held.ShouldCancelRequest());
  held.OnResponseComplete(quilby::ds::SUCCESS);
  // Destroys the ForwardingDelegate; the caller's delegate goes with the last shared holder.
  client.Release();
  EXPECT_THAT(events,
              ElementsAre("body", "body", "online?", "code:200", "header:a=b",
                          "chunk:3", "flush", "complete:SUCCESS"));
}

TEST(ExecuteOrFailTest, AnExecuteThatThrowsFailsTheRequestFirst) {
  struct Case {
    const char* name;
    // What the client does before it throws; whether it keeps the delegate.
    std::function<void(HttpDelegate&)> before_throwing;
    bool keeps_delegate;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"throws at once and drops it",
       nullptr,
       false,
       {"complete:NETWORK_TRANSPORT_ERROR"}},
      {"throws at once and keeps it",
       nullptr,
       true,
       {"complete:NETWORK_TRANSPORT_ERROR"}},
      {"answers, then throws",
       [](HttpDelegate& delegate) {
         // Completion here sets the shared completed mark. The catch in ExecuteOrFail then adds no
         // NETWORK_TRANSPORT_ERROR, so this case expects only SUCCESS.
         delegate.OnResponseCodeReceived(200);
         delegate.OnResponseComplete(quilby::ds::SUCCESS);
       },
       false,
       {"code:200", "complete:SUCCESS"}},
      {"reads the body, then throws",
       [](HttpDelegate& delegate) {
         char buffer[8];
         // Reading the body does not complete the request, so the failure is still reported after
         // "body".
         delegate.OnRequestDataRequested(buffer, sizeof buffer);
       },
       true,
       {"body", "complete:NETWORK_TRANSPORT_ERROR"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> events;
    std::vector<std::string> seen_at_throw;
    ScriptedClient client;
    client.script = [&](HttpDelegate& delegate) {
      if (c.before_throwing) c.before_throwing(delegate);
      // Releasing destroys the ForwardingDelegate. The shared state survives because ExecuteOrFail
      // still holds its own reference.
      if (!c.keeps_delegate) client.Release();
      throw std::runtime_error("raised by the application");
    };
    EXPECT_THROW(
        {
          try {
            ExecuteOrFail(&client, Request(),
                          std::make_unique<RecordingDelegate>(&events));
          } catch (const std::runtime_error&) {
            // The request had ended before the exception came out.
            seen_at_throw = events;
            throw;
          }
        },
        std::runtime_error);
    EXPECT_EQ(seen_at_throw, c.expected);
    if (c.keeps_delegate) {
      // A client that goes on with a request it refused is asked to stop,
      // and reaches no one.
      EXPECT_TRUE(client.delegate().ShouldCancelRequest());
      // These calls come after the failure has been marked, so nothing here reaches the delegate,
      // and events still equals c.expected at the end.
      client.delegate().OnResponseCodeReceived(200);
      client.delegate().OnResponseHeaderReceived("a", "b");
      client.delegate().OnResponseDataChunkReceived(
          ChunkedBuffer(Buffer("x", 1)));
      client.delegate().OnResponseComplete(quilby::ds::SUCCESS);
      client.Release();
    }
    EXPECT_EQ(events, c.expected);
  }
}

TEST(ExecuteOrFailTest, WhatTheFailureThrowsReachesTheCaller) {
  std::vector<std::string> events;
  auto delegate = std::make_unique<RecordingDelegate>(&events);
  // Throwing from the completion that ExecuteOrFail sends inside its catch block replaces the
  // pending rethrow. The caller sees logic_error instead of runtime_error.
  delegate->on_complete = [] { throw std::logic_error("callback raised"); };
  ScriptedClient client;
  client.script = [](HttpDelegate&) { throw std::runtime_error("execute"); };
  EXPECT_THROW(ExecuteOrFail(&client, Request(), std::move(delegate)),
               std::logic_error);
  EXPECT_THAT(events, ElementsAre("complete:NETWORK_TRANSPORT_ERROR"));
}

TEST(ExecuteOrFailTest, AClientThatCompletesTwiceReachesTheDelegateTwice) {
  // The delegate's own guard reports such a client; the forwarding must not
  // hide it.
  std::vector<std::string> events;
  ScriptedClient client;
  ExecuteOrFail(&client, Request(),
                std::make_unique<RecordingDelegate>(&events));
  // Only a failure stops forwarding, so a second completion still goes through.
  client.delegate().OnResponseComplete(quilby::ds::SUCCESS);
  client.delegate().OnResponseComplete(quilby::ds::SUCCESS);
  EXPECT_THAT(events, ElementsAre("complete:SUCCESS", "complete:SUCCESS"));
  client.Release();
}

}  // namespace
}  // namespace orvik
