/*
 * Checks TokenBucket's sizing, pacing and capacity changes, ScopedMarkTokenBucket's single report,
 * and the join helper that the bucket uses. The fixtures run buckets on a fake executor whose
 * clock the tests move with AdvanceTimeBy, so each grant time is an exact number of milliseconds.
 * They also record log lines, so sizes and capacity changes are read from the bucket's own
 * messages. The capacity tests use a bucket of 4 with one token per request, so that each emptied
 * refill, halving and growth can be traced by hand.
 */
#include "client/common/token_bucket.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "client/base/testing/fake_task_executor.h"
#include "client/base/testing/log_lines.h"
#include "client/base/testing/recording_provider.h"
#include "client/common/promise_all_invoker.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace orvik {
namespace {

using std::chrono::milliseconds;
using test::LinesWith;
using ::testing::HasSubstr;

options::TokenBucketOptions Rates(float min_qps, float max_qps) {
  options::TokenBucketOptions options;
  options.set_min_qps(min_qps);
  options.set_max_qps(max_qps);
  return options;
}

// The settings the messaging facade paces its topic requests with.
options::TokenBucketOptions FacadeRates() { return Rates(0.09f, 0.11f); }

class TokenBucketTest : public ::testing::Test {
 protected:
  // Asks for a token and returns the virtual time, in ms since the test
  // began, at which each grant arrived.
  void RequestToken(TokenBucket& bucket) {
    // Records NowMs when each grant's callback runs, whether that is inside GetToken or in an
    // executor task.
    bucket.GetToken([this] { grants_.push_back(NowMs()); });
  }
  int64_t NowMs() {
    return std::chrono::duration_cast<milliseconds>(
               executor_.clock().steady_time() - start_)
        .count();
  }

  std::shared_ptr<test::RecordingProvider> provider_ =
      test::ResetLoggerWithRecordingProvider();
  test::FakeTaskExecutor executor_;
  // Members are initialized in declaration order, so this runs after executor_ exists. NowMs
  // subtracts it, so times count from the fixture's creation.
  const std::chrono::nanoseconds start_ = executor_.clock().steady_time();
  std::vector<int64_t> grants_;
};

TEST_F(TokenBucketTest, SizesFollowFromTheRates) {
  struct Case {
    options::TokenBucketOptions options;
    const char* initialized_line;
    bool min_qps_error = false;
    bool assertion = false;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const char* const kDefaults =
      "max_bucket_size of 300, with each request requiring 10.000000 tokens";
  // Facade: 0.11 * 11.111111 = 1.22, which truncates to 1. A min of 2 gives 0.5 tokens, raised to
  // 1, so the size is max_qps truncated: 30.7 gives 30, and 0.5 is raised to 1. 1e-12 fails the
  // reciprocal bound, since 1e12 is at least 2^31. A max of 1e9 gives 1e9 * 10, past 2^31, so the
  // defaults of 10 tokens and 300 apply.
  const Case cases[] = {
      {FacadeRates(),
       "max_bucket_size of 1, with each request requiring 11.111111 tokens"},
      {options::TokenBucketOptions(), kDefaults},
      // Three tokens per request; 30 x 3.3333333 rounds to 100 in single
      // precision.
      {Rates(0.3f, 30),
       "max_bucket_size of 100, with each request requiring 3.333333 tokens"},
      // One token per request at most per second; the bucket keeps max_qps.
      {Rates(2, 30.7f),
       "max_bucket_size of 30, with each request requiring 1.000000 tokens",
       /*min_qps_error=*/true},
      {Rates(2, 0.5f),
       "max_bucket_size of 1, with each request requiring 1.000000 tokens",
       /*min_qps_error=*/true},
      // Rates that leave the arithmetic undefined fall back to the defaults.
      {Rates(0, 30), kDefaults, false, /*assertion=*/true},
      {Rates(-1, 30), kDefaults, false, true},
      {Rates(nan, 30), kDefaults, false, true},
      {Rates(1e-12f, 30), kDefaults, false, true},
      {Rates(0.1f, 0), kDefaults, false, true},
      {Rates(0.1f, -3), kDefaults, false, true},
      {Rates(0.1f, inf), kDefaults, false, true},
      {Rates(0.1f, 1e9f), kDefaults, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.ShortDebugString());
    // A fresh provider for each case, so each expectation sees only the lines of its own bucket.
    provider_ = test::ResetLoggerWithRecordingProvider();
    auto bucket = TokenBucket::Create(&executor_, c.options);
    EXPECT_THAT(LinesWith(*provider_, "TokenBucket initialized with"),
                ::testing::ElementsAre(HasSubstr(c.initialized_line)));
    EXPECT_EQ(LinesWith(*provider_,
                        "TokenBucket min QPS > 1 currently not "
                        "supported, changing to 1")
                  .size(),
              c.min_qps_error ? 1u : 0u);
    // Each undefined case must log an assertion failure, and each usable case must log none.
    EXPECT_EQ(LinesWith(*provider_, "Assertion failed").empty(), !c.assertion);
  }
}

TEST_F(TokenBucketTest, FacadeRatesGrantARequestAboutEveryTenSeconds) {
  auto bucket = TokenBucket::Create(&executor_, FacadeRates());

  RequestToken(*bucket);
  // The initial refill grants one of the 11 tokens inside GetToken, and the other ten wait, so the
  // callback has not run yet.
  EXPECT_TRUE(grants_.empty());
  executor_.AdvanceTimeBy(milliseconds(30000));
  // First: one token from the initial refill, ten more at one per second.
  // Then, asked within the second of the last refill: eleven more refills.
  // Then, asked long after it: the first token is there at once.
  ASSERT_EQ(grants_, (std::vector<int64_t>{10000}));

  // At 30000 the last refill is long past, so one token comes at once and ten more come at 31000
  // to 40000. The third request is granted the same way, from 60000 to 70000.
  RequestToken(*bucket);
  executor_.AdvanceTimeBy(milliseconds(30000));
  RequestToken(*bucket);
  executor_.AdvanceTimeBy(milliseconds(30000));
  EXPECT_EQ(grants_, (std::vector<int64_t>{10000, 40000, 70000}));
}

TEST_F(TokenBucketTest, RequestWithinASecondOfARefillWaitsForTheNext) {
  auto bucket = TokenBucket::Create(&executor_, FacadeRates());
  // Asking from inside the grant callback at 10000 finds the refill just made and already empty.
  // All 11 tokens then come from the refills at 11000 to 21000.
  bucket->GetToken([&] {
    grants_.push_back(NowMs());
    RequestToken(*bucket);
  });
  executor_.AdvanceTimeBy(milliseconds(30000));
  EXPECT_EQ(grants_, (std::vector<int64_t>{10000, 21000}));
}

TEST_F(TokenBucketTest, FullBucketGrantsInsideGetTokenUntilEmpty) {
  // The default rates give 10 tokens per request and a bucket of 300.
  auto bucket = TokenBucket::Create(&executor_, options::TokenBucketOptions());
  // Idle time never piles up more than one refill.
  executor_.AdvanceTimeBy(milliseconds(3600 * 1000));
  // The first request refills to 300. Thirty requests of 10 tokens take exactly that, each granted
  // inside GetToken.
  for (int i = 0; i < 30; ++i) RequestToken(*bucket);
  EXPECT_EQ(grants_.size(), 30u);
  EXPECT_EQ(executor_.pending_task_count(), 0u);

  // The 31st request finds the bucket empty 0 ms after the refill, so its ten grants are posted
  // 1000 ms out. At 1000 the first retry refills to 300, and the other nine take from it at the
  // same instant.
  RequestToken(*bucket);
  EXPECT_EQ(grants_.size(), 30u);
  executor_.AdvanceTimeBy(milliseconds(999));
  EXPECT_EQ(grants_.size(), 30u);
  executor_.AdvanceTimeBy(milliseconds(1));
  EXPECT_EQ(grants_.size(), 31u);
}

// Capacity 4, one token per request: every change is visible in the
// "BucketFiller" lines.
class CapacityTest : public TokenBucketTest {
 protected:
  CapacityTest() {
    // min 1 and max 4 give one token per request and a capacity of 4.
    auto options = Rates(1, 4);
    bucket_ = TokenBucket::Create(&executor_, options);
  }
  std::vector<std::string> CapacityLines() {
    return LinesWith(*provider_, "BucketFiller");
  }
  // For `refills` refills in a row, makes `per_refill` requests at once.
  void RequestAtEachRefill(int refills, int per_refill) {
    for (int i = 0; i < refills; ++i) {
      for (int j = 0; j < per_refill; ++j) RequestToken(*bucket_);
      // Advancing 1000 ms after each batch makes the next batch's first request refill.
      executor_.AdvanceTimeBy(milliseconds(1000));
    }
  }
  std::unique_ptr<TokenBucket> bucket_;
};

TEST_F(CapacityTest, DecreaseHalvesAtMostOncePerThreshold) {
  bucket_->DecreaseCapacity();  // Not more than 5000 ms since creation.
  EXPECT_TRUE(CapacityLines().empty());

  // 5001 ms passes the strict threshold, so 4 halves to 2 and the wait restarts; 4999 ms later is
  // too soon.
  executor_.AdvanceTimeBy(milliseconds(5001));
  bucket_->DecreaseCapacity();
  executor_.AdvanceTimeBy(milliseconds(4999));
  bucket_->DecreaseCapacity();
  EXPECT_THAT(CapacityLines(),
              ::testing::ElementsAre(HasSubstr("decreased capacity to 2")));

  // 2 ms more makes 5001 ms since the restart, and 2 halves to 1. The next call passes the policy
  // but returns at capacity 1 without logging.
  executor_.AdvanceTimeBy(milliseconds(2));
  bucket_->DecreaseCapacity();
  executor_.AdvanceTimeBy(milliseconds(5001));
  bucket_->DecreaseCapacity();  // Capacity 1 stays 1.
  EXPECT_THAT(CapacityLines(),
              ::testing::ElementsAre(HasSubstr("decreased capacity to 2"),
                                     HasSubstr("decreased capacity to 1")));
}

TEST_F(CapacityTest, IncreaseNeedsEnoughEmptiedBucketsAndTime) {
  executor_.AdvanceTimeBy(milliseconds(5001));
  bucket_->DecreaseCapacity();
  executor_.AdvanceTimeBy(milliseconds(5001));
  bucket_->DecreaseCapacity();
  ASSERT_EQ(CapacityLines().size(), 2u);  // Now 1, and nothing emptied.

  // Past the increase wait that restarted at the second decrease. At capacity 1, each request
  // takes the only token, so each batch of one empties the bucket.
  executor_.AdvanceTimeBy(milliseconds(60001));
  RequestAtEachRefill(9, 1);
  bucket_->IncreaseCapacity();
  // Nine emptied requests are one short of the count the policy needs; the tenth makes the
  // capacity grow.
  EXPECT_EQ(CapacityLines().size(), 2u);

  RequestAtEachRefill(1, 1);
  bucket_->IncreaseCapacity();
  EXPECT_THAT(CapacityLines().back(), HasSubstr("increased capacity to 2"));

  // The count started again, and so did the wait. A request that leaves a
  // token behind does not count.
  RequestAtEachRefill(10, 1);
  // Refills now bring 2 tokens, so one request leaves a token while two requests empty the bucket:
  // this adds ten emptied requests.
  RequestAtEachRefill(10, 2);
  // The 20 refills took 20000 ms, within the wait restarted at the last change, so growth waits
  // until 60001 ms more have passed.
  bucket_->IncreaseCapacity();
  EXPECT_EQ(CapacityLines().size(), 3u);
  executor_.AdvanceTimeBy(milliseconds(60001));
  bucket_->IncreaseCapacity();
  EXPECT_THAT(CapacityLines().back(), HasSubstr("increased capacity to 3"));
}

TEST_F(CapacityTest, IncreaseStopsAtTheMaximum) {
  executor_.AdvanceTimeBy(milliseconds(60001));
  // Four requests empty each refill of 4, so both the count and the wait qualify; only the maximum
  // stops the growth.
  RequestAtEachRefill(10, 4);
  bucket_->IncreaseCapacity();
  EXPECT_TRUE(CapacityLines().empty());
}

TEST_F(TokenBucketTest, RetriesOutlivingTheBucketDoNothing) {
  auto bucket = TokenBucket::Create(&executor_, FacadeRates());
  RequestToken(*bucket);
  // The facade bucket grants one token at once and leaves ten retries queued.
  ASSERT_GT(executor_.pending_task_count(), 0u);
  // Destroying the bucket invalidates its weak pointers, so the queued retries grant nothing and
  // the callback never runs.
  bucket.reset();
  executor_.AdvanceTimeBy(milliseconds(30000));
  EXPECT_TRUE(grants_.empty());
}

class MockTokenBucket : public TokenBucket {
 public:
  MOCK_METHOD(void, GetToken, (std::function<void()>), (override));
  MOCK_METHOD(void, IncreaseCapacity, (), (override));
  MOCK_METHOD(void, DecreaseCapacity, (), (override));
};

TEST(ScopedMarkTokenBucketTest, ReportsTheBatchOnceWhenDestroyed) {
  struct Case {
    int successes;
    int failures;
    int increases;
    int decreases;
  };
  // A failure outweighs any successes, successes alone increase once however many there are, and
  // no marks report nothing.
  const Case cases[] = {
      {2, 1, 0, 1},
      {0, 1, 0, 1},
      {3, 0, 1, 0},
      {0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.successes << " successes, " << c.failures << " failures");
    MockTokenBucket bucket;
    EXPECT_CALL(bucket, IncreaseCapacity()).Times(c.increases);
    EXPECT_CALL(bucket, DecreaseCapacity()).Times(c.decreases);
    auto marker = ScopedMarkTokenBucket::Create(&bucket);
    for (int i = 0; i < c.successes; ++i) marker->MarkSuccess();
    for (int i = 0; i < c.failures; ++i) marker->MarkFailure();
    // The report is made in the destructor, so the expectations are checked right after reset.
    marker.reset();
    ::testing::Mock::VerifyAndClearExpectations(&bucket);
  }
}

TEST(PromiseAllInvokerTest, JoinsResultsInIndexOrderWhateverArrivesFirst) {
  // Then is attached either before or after the results arrive; either way, it runs once, after
  // the last result.
  for (bool then_first : {true, false}) {
    SCOPED_TRACE(then_first ? "Then first" : "results first");
    auto join = internal::PromiseAllInvoker<bool>::Create();
    std::function<void(bool)> first = join->GetCallback();
    std::function<void(bool)> second = join->GetCallback();
    std::vector<std::vector<bool>> calls;
    auto then = [&] {
      join->Then([&](std::vector<bool> results) { calls.push_back(results); });
    };
    if (then_first) then();
    // The second callback answers first, yet its result lands at index 1.
    second(true);
    EXPECT_TRUE(calls.empty());
    first(false);
    if (!then_first) then();
    EXPECT_EQ(calls, (std::vector<std::vector<bool>>{{false, true}}));
  }
}

TEST(PromiseAllInvokerTest, DroppedResultCallbacksDropTheFinalOne) {
  bool called = false;
  auto destroyed = std::make_shared<int>();
  std::weak_ptr<int> watch = destroyed;
  {
    auto join = internal::PromiseAllInvoker<bool>::Create();
    std::function<void(bool)> result = join->GetCallback();
    join->Then([&called, destroyed = std::move(destroyed)](std::vector<bool>) {
      called = true;
    });
  }
  // The join was destroyed with its result callback never called. The final callback is then
  // destroyed without running, which the expired weak_ptr shows.
  EXPECT_FALSE(called);
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace orvik
