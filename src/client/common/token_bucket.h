#ifndef ORVIK_CLIENT_COMMON_TOKEN_BUCKET_H_
#define ORVIK_CLIENT_COMMON_TOKEN_BUCKET_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "apps/quilby/orvik/client/proto/options.pb.h"
#include "client/base/task_executor.h"

namespace orvik {

// Paces requests that must not go out faster than a configured rate. The
// bucket is refilled with `capacity` tokens at most once a second, inside
// the first request that comes a second or more after the previous refill;
// each request takes a fixed number of tokens. The capacity moves between
// the bounds the options give: callers report how their paced requests
// fared, and a capacity policy decides when the bucket may grow or must
// shrink.
//
// Not thread-safe: use it on the thread on which its executor runs tasks.
// Retries still queued on the executor when the bucket is destroyed do
// nothing.
class TokenBucket {
 public:
  // `task_executor` runs the retries of requests that wait for a refill and
  // must outlive the bucket. Settings that leave the bucket's arithmetic
  // undefined (a rate that is zero, negative or not a number, or a bucket
  // too large to count) are reported and replaced by the schema defaults.
  static std::unique_ptr<TokenBucket> Create(
      TaskExecutor* task_executor, const options::TokenBucketOptions& options);

  virtual ~TokenBucket() = default;

  // Calls `callback` once this request has been granted all its tokens:
  // before returning when they are there, otherwise from a task on the
  // executor. Waiting requests are not queued: after a refill the tokens go
  // to whichever request asks first.
  virtual void GetToken(std::function<void()> callback) = 0;
  // The caller's paced request succeeded: grow when the policy allows.
  virtual void IncreaseCapacity() = 0;
  // The caller's paced request failed: halve when the policy allows.
  virtual void DecreaseCapacity() = 0;
};

// Decides when a token bucket's capacity may change. Growth needs enough
// requests that emptied the bucket and a long enough time since the last
// change; shrinking needs a (shorter) time since the last change.
class CapacityPolicy {
 public:
  static std::unique_ptr<CapacityPolicy> Create(
      int32_t min_capacity_reached_count,
      int32_t increase_frequency_threshold_ms,
      int32_t decrease_frequency_threshold_ms);

  virtual ~CapacityPolicy() = default;

  virtual bool ShouldIncrease(int32_t empty_bucket_count) = 0;
  virtual bool ShouldDecrease() = 0;
  // A change was made: both waits start again.
  virtual void Reset() = 0;
};

// Marks the outcome of a batch of requests paced by `token_bucket` and
// reports it once, when destroyed: one failure decreases the capacity
// whatever the successes; otherwise any success increases it.
class ScopedMarkTokenBucket {
 public:
  // `token_bucket` must outlive the marker.
  static std::unique_ptr<ScopedMarkTokenBucket> Create(
      TokenBucket* token_bucket);

  virtual ~ScopedMarkTokenBucket() = default;

  virtual void GetToken(std::function<void()> callback) = 0;
  virtual void MarkSuccess() = 0;
  virtual void MarkFailure() = 0;
};

}  // namespace orvik

#endif  // ORVIK_CLIENT_COMMON_TOKEN_BUCKET_H_
