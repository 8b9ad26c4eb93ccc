#include "client/common/http_delegate.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace orvik {
namespace {

// A delegate whose body comes from a RequestBodySender, as the native POST
// delegates do.
class BodyDelegate : public HttpDelegate {
 public:
  explicit BodyDelegate(std::string body) : body_(std::move(body)) {}
  using HttpDelegate::HttpDelegate;

  uint32_t OnRequestDataRequested(char* buffer, uint32_t size) override {
    return body_.CopyNextTo(buffer, size);
  }
  void OnRequestDataRequestedAsync(
      char* buffer, uint32_t size,
      std::function<void(uint32_t)> on_written) override {
    on_written(OnRequestDataRequested(buffer, size));
  }
  void OnResponseCodeReceived(int32_t) override {}
  void OnResponseHeaderReceived(std::string, std::string) override {}
  void OnResponseDataChunkReceived(ChunkedBuffer) override {}
  void FlushReceivedDataChunksAsync(std::function<void()> on_flushed) override {
    on_flushed();
  }
  void OnResponseComplete(quilby::ds::Status) override {}
  bool IsOnline() override { return true; }

 private:
  RequestBodySender body_{""};
};

// Pulls the body as a client does, offering `offered` bytes at a time in a
// larger buffer whose tail must stay untouched. Returns the pieces.
std::vector<std::string> PullBody(HttpDelegate& delegate, uint32_t offered,
                                  bool async) {
  constexpr char kGuard = '#';
  std::vector<std::string> pieces;
  for (;;) {
    std::string buffer(offered + 8, kGuard);
    uint32_t written = 0;
    if (async) {
      delegate.OnRequestDataRequestedAsync(
          buffer.data(), offered,
          [&written](uint32_t count) { written = count; });
    } else {
      written = delegate.OnRequestDataRequested(buffer.data(), offered);
    }
    EXPECT_LE(written, offered);
    EXPECT_EQ(buffer.substr(offered), std::string(8, kGuard))
        << "written past the offered buffer";
    if (written == 0 || pieces.size() > 100) break;
    pieces.push_back(buffer.substr(0, written));
  }
  return pieces;
}

TEST(HttpDelegateTest, BodyIsPacedToTheOfferedSize) {
  struct Case {
    std::string body;
    uint32_t offered;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"abcdefg", 3, {"abc", "def", "g"}},
      {"abcdef", 3, {"abc", "def"}},
      {"abcdef", 1, {"a", "b", "c", "d", "e", "f"}},
      // A buffer of at least the body's size takes it in one call.
      {"abcdef", 6, {"abcdef"}},
      {"abcdef", 4096, {"abcdef"}},
      {"", 16, {}},
      // Bodies are bytes, not text.
      {std::string("a\0b", 3), 2, {std::string("a\0", 2), "b"}},
  };
  for (const Case& c : cases) {
    for (bool async : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << c.body << " in " << c.offered << (async ? " async" : ""));
      BodyDelegate delegate(c.body);
      EXPECT_EQ(PullBody(delegate, c.offered, async), c.pieces);
    }
  }
}

std::string Joined(const std::vector<std::string>& pieces) {
  std::string joined;
  for (const std::string& piece : pieces) joined += piece;
  return joined;
}

// A client that reads until 0 stops there, whatever room it offers; one
// that sends the request again reads the body again the same way, as the
// call after the 0 starts over.
TEST(HttpDelegateTest, EachPassEndsWithZeroAndTheNextStartsOver) {
  for (uint32_t offered : {4096u, 6u, 4u, 1u}) {
    for (bool async : {false, true}) {
      SCOPED_TRACE(::testing::Message() << offered << (async ? " async" : ""));
      BodyDelegate delegate("abcdef");
      for (int pass = 0; pass < 3; ++pass) {
        const std::vector<std::string> pieces =
            PullBody(delegate, offered, async);
        EXPECT_EQ(pieces.size(), (6 + offered - 1) / offered);
        EXPECT_EQ(Joined(pieces), "abcdef");
      }
    }
  }
}

// A client that stops at the announced size never asked for the 0 that
// ends its pass: its next call gets it, and the one after starts over.
TEST(HttpDelegateTest, AClientThatStoppedAtTheSizeGetsTheZeroNext) {
  BodyDelegate delegate("abc");
  char buffer[3];
  EXPECT_EQ(delegate.OnRequestDataRequested(buffer, 3), 3u);
  EXPECT_EQ(delegate.OnRequestDataRequested(buffer, 3), 0u);
  EXPECT_EQ(delegate.OnRequestDataRequested(buffer, 3), 3u);
  EXPECT_EQ(std::string(buffer, 3), "abc");
}

TEST(HttpDelegateTest, NothingIsWrittenIntoAnEmptyOffer) {
  BodyDelegate delegate("abc");
  char guard = '#';
  EXPECT_EQ(delegate.OnRequestDataRequested(&guard, 0), 0u);
  EXPECT_EQ(guard, '#');
  // A null buffer with room claimed is refused, and the body is not lost.
  EXPECT_EQ(delegate.OnRequestDataRequested(nullptr, 3), 0u);
  EXPECT_EQ(PullBody(delegate, 2, false),
            (std::vector<std::string>{"ab", "c"}));

  // Neither ends a pass midway: the body goes on where it was.
  char buffer[2];
  EXPECT_EQ(delegate.OnRequestDataRequested(buffer, 2), 2u);
  EXPECT_EQ(delegate.OnRequestDataRequested(buffer, 0), 0u);
  EXPECT_EQ(delegate.OnRequestDataRequested(nullptr, 2), 0u);
  EXPECT_EQ(delegate.OnRequestDataRequested(buffer, 2), 1u);
  EXPECT_EQ(buffer[0], 'c');
}

// Offers of no room anywhere in a pass, the end included: each gets 0, and
// the pass goes on as if it had not been made. A client that asks once
// with a full buffer after one sends the body once.
TEST(HttpDelegateTest, AnOfferOfNoRoomNeverEndsAPass) {
  struct Case {
    const char* name;
    std::string body;
    // The room offered by each call, and what each call answers.
    std::vector<uint32_t> offers;
    std::vector<std::string> answers;
  };
  const Case cases[] = {
      {"before the first byte", "abc", {0, 8, 8}, {"", "abc", ""}},
      {"midway", "abc", {2, 0, 8, 8}, {"ab", "", "c", ""}},
      {"after the last byte", "abc", {3, 0, 8, 8}, {"abc", "", "", "abc"}},
      {"several after the last byte",
       "abc",
       {3, 0, 0, 8, 8},
       {"abc", "", "", "", "abc"}},
      {"after the 0 that ended the pass",
       "abc",
       {8, 8, 0, 8},
       {"abc", "", "", "abc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BodyDelegate delegate(c.body);
    std::vector<std::string> answers;
    for (uint32_t offered : c.offers) {
      std::string buffer(8, '#');
      const uint32_t written =
          delegate.OnRequestDataRequested(buffer.data(), offered);
      answers.push_back(buffer.substr(0, written));
    }
    EXPECT_EQ(answers, c.answers);
  }
}

TEST(HttpDelegateTest, ReportsTheBodySize) {
  EXPECT_EQ(RequestBodySender("").size(), 0);
  EXPECT_EQ(RequestBodySender("abcdef").size(), 6);
}

TEST(HttpDelegateTest, ANewDelegateIsNotCancelled) {
  const BodyDelegate delegate("");
  EXPECT_FALSE(delegate.ShouldCancelRequest());
  EXPECT_NE(delegate.should_cancel_request(), nullptr);
  EXPECT_NE(delegate.should_cancel_request(),
            BodyDelegate("").should_cancel_request());
}

TEST(HttpDelegateTest, CallerAndDelegatesShareOneCancelFlag) {
  auto delegate = std::make_unique<BodyDelegate>("");
  // The caller keeps the flag and gives the delegate away.
  const std::shared_ptr<HttpDelegate::CancelFlag> flag =
      delegate->should_cancel_request();
  const BodyDelegate sharing(flag);
  EXPECT_EQ(sharing.should_cancel_request(), flag);

  std::unique_ptr<HttpDelegate> owned_by_client = std::move(delegate);
  EXPECT_FALSE(owned_by_client->ShouldCancelRequest());
  EXPECT_FALSE(sharing.ShouldCancelRequest());

  // Set from another thread, as the caller does while the client polls.
  std::thread([flag] { flag->store(true); }).join();
  EXPECT_TRUE(owned_by_client->ShouldCancelRequest());
  EXPECT_TRUE(sharing.ShouldCancelRequest());

  // The flag outlives the delegate that the client destroys.
  owned_by_client.reset();
  EXPECT_TRUE(flag->load());
}

TEST(HttpDelegateTest, DelegateCanCancelItsOwnRequest) {
  BodyDelegate delegate("");
  const std::shared_ptr<HttpDelegate::CancelFlag> caller_copy =
      delegate.should_cancel_request();
  delegate.should_cancel_request()->store(true);
  EXPECT_TRUE(delegate.ShouldCancelRequest());
  EXPECT_TRUE(caller_copy->load());
}

TEST(HttpDelegateTest, ANullSharedFlagIsReplaced) {
  const BodyDelegate delegate(std::shared_ptr<HttpDelegate::CancelFlag>{});
  ASSERT_NE(delegate.should_cancel_request(), nullptr);
  EXPECT_FALSE(delegate.ShouldCancelRequest());
}

}  // namespace
}  // namespace orvik
