/*
 * Paces requests with a bucket of tokens that is refilled on demand, and sizes the bucket from the
 * configured rates. TokenBucket::Create first turns min_qps and max_qps into a token count per
 * request and a bucket size, and TokenBucketImpl then hands out tokens. GetToken splits a request
 * into single-token grants. Each grant is made at once or retried from a delayed task on the
 * executor, and the grants are joined before the callback runs. Requests that emptied the bucket
 * raise a count that CapacityPolicyImpl weighs, with two stopwatches, whenever IncreaseCapacity or
 * DecreaseCapacity is called. ScopedMarkTokenBucketImpl makes at most one of those calls per
 * batch, from its destructor.
 */
#include "client/common/token_bucket.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "client/base/assert.h"
#include "client/base/location.h"
#include "client/base/logging.h"
#include "client/base/stopwatch.h"
#include "client/base/weak_ptr.h"
#include "client/common/promise_all_invoker.h"

namespace orvik {
namespace {

// A refill is due once this many milliseconds have passed since the previous one.
constexpr int32_t kRefillIntervalMs = 1000;
// 2^31 as a float: the first value whose truncation does not fit an int32.
constexpr float kInt32Limit = 2147483648.0f;

class CapacityPolicyImpl : public CapacityPolicy {
 public:
  CapacityPolicyImpl(int32_t min_capacity_reached_count,
                     int32_t increase_frequency_threshold_ms,
                     int32_t decrease_frequency_threshold_ms)
      : min_capacity_reached_count_(min_capacity_reached_count),
        increase_frequency_threshold_ms_(increase_frequency_threshold_ms),
        decrease_frequency_threshold_ms_(decrease_frequency_threshold_ms) {}

  // Growth needs both an emptied count of at least min_capacity_reached_count and strictly more
  // than the threshold since the stopwatch last started. A call at exactly the threshold still
  // returns false.
  bool ShouldIncrease(int32_t empty_bucket_count) override {
    if (empty_bucket_count < min_capacity_reached_count_) return false;
    return increase_stopwatch_.ElapsedMillis() >
           int64_t{increase_frequency_threshold_ms_};
  }

  // The wait must be strictly longer than the threshold since the last Reset. The bucket resets
  // only after a change, so a halving refused at capacity 1 does not restart the wait.
  bool ShouldDecrease() override {
    return decrease_stopwatch_.ElapsedMillis() >
           int64_t{decrease_frequency_threshold_ms_};
  }

  void Reset() override {
    increase_stopwatch_.Restart();
    decrease_stopwatch_.Restart();
  }

 private:
  const int32_t min_capacity_reached_count_;
  const int32_t increase_frequency_threshold_ms_;
  const int32_t decrease_frequency_threshold_ms_;
  Stopwatch increase_stopwatch_;
  Stopwatch decrease_stopwatch_;
};

// How many tokens a request takes and how many the bucket holds at most.
struct BucketSize {
  int32_t tokens_per_request;
  int32_t max_bucket_size;
};

// NaN and both infinities fail isfinite, and zero or negative rates fail qps > 0.
bool IsUsableRate(float qps) { return std::isfinite(qps) && qps > 0; }

// The sizes the rates give, in single precision. Rates that make them
// undefined (no finite positive rate, or counts beyond int32) are replaced
// by the schema's defaults after an assertion.
BucketSize ComputeBucketSize(const options::TokenBucketOptions& options) {
  const options::TokenBucketOptions defaults;
  float min_qps = options.min_qps();
  float max_qps = options.max_qps();
  // 1 / min_qps becomes the token count per request, so it must stay below 2^31. For example,
  // min_qps 1e-12 gives 1e12 and takes the default instead.
  if (!ORVIK_ASSERT_NO_DELEGATE(IsUsableRate(min_qps) &&
                                1.0f / min_qps < kInt32Limit)) {
    min_qps = defaults.min_qps();
  }
  if (!ORVIK_ASSERT_NO_DELEGATE(IsUsableRate(max_qps))) {
    max_qps = defaults.max_qps();
  }

  float tokens = 1.0f / min_qps;
  // A min_qps above 1 would need less than one token per request. For example, min_qps 2 gives
  // 0.5, which is raised to 1 and logged.
  if (tokens < 1.0f) {
    ORVIK_LOG_ERROR(
        "TokenBucket min QPS > 1 currently not supported, changing to 1");
    tokens = 1.0f;
  }
  // For example, min 0.09 and max 0.11 give 0.11 * 11.111111 = 1.22.
  float size = max_qps * tokens;
  // Both values are replaced together, so the fallback size comes from the default rates alone,
  // whatever min_qps was given; for example, max_qps 1e9 with 10 tokens gives 1e10.
  if (!ORVIK_ASSERT_NO_DELEGATE(size < kInt32Limit)) {
    tokens = 1.0f / defaults.min_qps();
    size = defaults.max_qps() * tokens;
  }
  // A bucket smaller than one token is raised to 1; for example, max 0.5 with 1 token per request.
  if (size < 1.0f) size = 1.0f;

  // Both counts are truncated, not rounded: 11.111111 tokens become 11 and a size of 1.22 becomes
  // 1. The log line below still prints the float.
  const BucketSize bucket_size{static_cast<int32_t>(tokens),
                               static_cast<int32_t>(size)};
  ORVIK_LOG_INFO(
      "TokenBucket initialized with max_bucket_size of %d, with each request "
      "requiring %f tokens",
      bucket_size.max_bucket_size, static_cast<double>(tokens));
  return bucket_size;
}

// available_tokens_ is the only stock, and GetTokenInternal refills it to capacity_ only when a
// grant is asked for. capacity_ starts at the maximum, grows by tokens_per_request and is halved
// down to no less than 1.
class TokenBucketImpl : public TokenBucket {
 public:
  TokenBucketImpl(TaskExecutor* task_executor, BucketSize bucket_size,
                  const options::TokenBucketOptions& options)
      : task_executor_(task_executor),
        max_bucket_size_(bucket_size.max_bucket_size),
        capacity_(bucket_size.max_bucket_size),
        capacity_step_(bucket_size.tokens_per_request),
        capacity_policy_(options.min_capacity_reached_count(),
                         options.increase_frequency_threshold_ms(),
                         options.decrease_frequency_threshold_ms()),
        tokens_per_request_(bucket_size.tokens_per_request) {}

  ~TokenBucketImpl() override { weak_factory_.InvalidateWeakPtrs(); }

  void GetToken(std::function<void()> callback) override {
    // Each of the tokens_per_request_ grants takes its own callback. The join passes the emptied
    // flags in callback order once all of them have arrived.
    auto join = internal::PromiseAllInvoker<bool>::Create();
    for (int32_t i = 0; i < tokens_per_request_; ++i) {
      GetTokenInternal(join->GetCallback());
    }
    // Bound weakly, so a request whose last grant arrives after the bucket is gone neither counts
    // nor calls back.
    join->Then(BindWeak(
        weak_factory_.GetWeakPtr(),
        [this, callback = std::move(callback)](std::vector<bool> emptied) {
          // One emptied grant makes the request count once, however many tokens it took. The count
          // stops at INT32_MAX.
          if (std::find(emptied.begin(), emptied.end(), true) !=
                  emptied.end() &&
              empty_bucket_count_ < std::numeric_limits<int32_t>::max()) {
            ++empty_bucket_count_;
          }
          if (callback) callback();
        }));
  }

  void IncreaseCapacity() override {
    // The policy is asked before the maximum is checked, and Reset runs only after a change. At
    // the maximum, the count keeps rising and the wait keeps running.
    if (!capacity_policy_.ShouldIncrease(empty_bucket_count_)) return;
    if (capacity_ >= max_bucket_size_) return;
    // Summed in 64 bits, so a capacity near INT32_MAX cannot overflow before the clamp; for
    // example, capacity 3, step 1 and max 4 give 4.
    capacity_ = static_cast<int32_t>(std::min(
        int64_t{capacity_} + capacity_step_, int64_t{max_bucket_size_}));
    ORVIK_LOG_INFO("BucketFiller increased capacity to %d", capacity_);
    capacity_policy_.Reset();
    empty_bucket_count_ = 0;
  }

  void DecreaseCapacity() override {
    if (!capacity_policy_.ShouldDecrease()) return;
    // Capacity 1 stays 1; 3 halves to 1 by integer division.
    if (capacity_ < 2) return;
    // The new capacity takes effect at the next refill; the tokens already in the bucket stay.
    capacity_ /= 2;
    ORVIK_LOG_INFO("BucketFiller decreased capacity to %d", capacity_);
    capacity_policy_.Reset();
    empty_bucket_count_ = 0;
  }

 private:
  // Grants one token, calling `on_granted` with whether the grant emptied
  // the bucket, or tries again when the next refill is due.
  void GetTokenInternal(std::function<void(bool)> on_granted) {
    // Whole milliseconds since the last refill, truncated from microseconds.
    const int64_t elapsed_ms = refill_stopwatch_.ElapsedMicros() / 1000;
    // The first grant refills at once. After that, refills happen only inside a grant or a retry,
    // never on a timer.
    if (elapsed_ms >= refill_interval_ms_ || initial_refill_pending_) {
      initial_refill_pending_ = false;
      refill_stopwatch_.Restart();
      // A refill replaces what was left: tokens never pile up.
      available_tokens_ = capacity_;
    }
    if (available_tokens_ > 0) {
      --available_tokens_;
      on_granted(available_tokens_ == 0);
      return;
    }
    // Waits for the refill to fall due; for example, 300 ms when the last refill was 700 ms ago.
    // The retry runs this method again, so if another request took the new tokens first, it waits
    // again.
    const int64_t delay_ms = std::max<int64_t>(
        0, refill_interval_ms_ - refill_stopwatch_.ElapsedMicros() / 1000);
    task_executor_->PostDelayedTask(
        static_cast<uint32_t>(delay_ms), ORVIK_FROM_HERE,
        BindWeak(weak_factory_.GetWeakPtr(),
                 [this, on_granted = std::move(on_granted)] {
                   GetTokenInternal(on_granted);
                 }));
  }

  TaskExecutor* const task_executor_;
  const int32_t max_bucket_size_;
  int32_t capacity_;
  const int32_t refill_interval_ms_ = kRefillIntervalMs;
  const int32_t capacity_step_;
  // Lets the very first grant refill without waiting a second.
  bool initial_refill_pending_ = true;
  Stopwatch refill_stopwatch_;
  CapacityPolicyImpl capacity_policy_;
  // Zero until the first refill; each refill sets it to capacity_, and each grant takes one.
  int32_t available_tokens_ = 0;
  // Requests that emptied the bucket since the last capacity change.
  int32_t empty_bucket_count_ = 0;
  const int32_t tokens_per_request_;
  // Retries and grants that outlive the bucket reach it only through this.
  WeakPtrFactory<TokenBucketImpl> weak_factory_{this};
};

class ScopedMarkTokenBucketImpl : public ScopedMarkTokenBucket {
 public:
  explicit ScopedMarkTokenBucketImpl(TokenBucket* token_bucket)
      : token_bucket_(token_bucket) {}

  ~ScopedMarkTokenBucketImpl() override {
    // A single failure decreases the capacity, whatever the successes. With no marks at all,
    // neither method is called.
    if (failure_count_ != 0) {
      token_bucket_->DecreaseCapacity();
    } else if (success_count_ != 0) {
      token_bucket_->IncreaseCapacity();
    }
  }

  void GetToken(std::function<void()> callback) override {
    token_bucket_->GetToken(std::move(callback));
  }
  void MarkSuccess() override { ++success_count_; }
  void MarkFailure() override { ++failure_count_; }

 private:
  TokenBucket* const token_bucket_;
  // Only compared with 0, so 64 bits keep any number of marks meaningful.
  int64_t success_count_ = 0;
  int64_t failure_count_ = 0;
};

}  // namespace

// The sizes are computed, corrected and logged before the bucket exists. The options are passed
// again for the policy's thresholds.
std::unique_ptr<TokenBucket> TokenBucket::Create(
    TaskExecutor* task_executor, const options::TokenBucketOptions& options) {
  return std::make_unique<TokenBucketImpl>(task_executor,
                                           ComputeBucketSize(options), options);
}

std::unique_ptr<CapacityPolicy> CapacityPolicy::Create(
    int32_t min_capacity_reached_count, int32_t increase_frequency_threshold_ms,
    int32_t decrease_frequency_threshold_ms) {
  return std::make_unique<CapacityPolicyImpl>(min_capacity_reached_count,
                                              increase_frequency_threshold_ms,
                                              decrease_frequency_threshold_ms);
}

std::unique_ptr<ScopedMarkTokenBucket> ScopedMarkTokenBucket::Create(
    TokenBucket* token_bucket) {
  return std::make_unique<ScopedMarkTokenBucketImpl>(token_bucket);
}

}  // namespace orvik
