#include "client/base/timer.h"

#include <algorithm>
#include <limits>

#include "client/base/logging.h"

namespace orvik {
namespace {

// The executor takes delays as 32-bit milliseconds. Anything outside that
// range is clamped: keeping only the low bits would turn a long delay into
// an arbitrary short one (2^32 ms would become "now").
uint32_t ToExecutorDelay(int64_t delay_ms) {
  return static_cast<uint32_t>(
      std::clamp<int64_t>(delay_ms, 0, std::numeric_limits<uint32_t>::max()));
}

// Growth is computed in 128 bits and clamped back, so that a large
// multiplier or delay saturates at the limit instead of wrapping into a
// small or negative delay.
int64_t NextBackoffDelay(int64_t current_ms, int64_t limit_ms,
                         int64_t multiplier, int64_t elapsed_ms) {
  __int128 increment = (static_cast<__int128>(multiplier) - 1) * current_ms;
  increment =
      std::clamp<__int128>(increment, 0, std::numeric_limits<int64_t>::max());
  if (elapsed_ms <= 0) elapsed_ms = 1;
  if (elapsed_ms <= 999) {
    increment /= std::max<int64_t>(1000 / elapsed_ms, 2);
  }
  if (increment < 1) increment = 1;
  const __int128 next = current_ms + increment;
  return next >= limit_ms ? limit_ms : static_cast<int64_t>(next);
}

}  // namespace

OneShotTimer::OneShotTimer(TaskExecutor* executor)
    : executor_(executor),
      pending_(std::make_shared<bool>(false)),
      cancelled_(std::make_shared<bool>(false)) {}

OneShotTimer::~OneShotTimer() { *cancelled_ = true; }

void OneShotTimer::ScheduleOnce(int64_t delay_ms, const Location& location,
                                std::function<void()> callback) {
  if (*pending_) return;
  *pending_ = true;
  executor_->PostDelayedTask(
      ToExecutorDelay(delay_ms), location,
      ConditionalCallback(cancelled_,
                          [pending = pending_, callback = std::move(callback)] {
                            *pending = false;
                            callback();
                          }));
}

void OneShotTimer::Stop() {
  // Queued tasks keep the old flags; fresh ones let the timer be scheduled
  // again without waking them.
  *cancelled_ = true;
  cancelled_ = std::make_shared<bool>(false);
  pending_ = std::make_shared<bool>(false);
}

RepeatingTimer::RepeatingTimer(TaskExecutor* executor)
    : executor_(executor), cancelled_(std::make_shared<bool>(false)) {}

RepeatingTimer::~RepeatingTimer() { *cancelled_ = true; }

void RepeatingTimer::Start(int64_t period_ms, const Location& location,
                           const std::function<void()>& callback) {
  Begin(period_ms, location, callback, /*run_now=*/false);
}

void RepeatingTimer::StartNow(int64_t period_ms, const Location& location,
                              const std::function<void()>& callback) {
  Begin(period_ms, location, callback, /*run_now=*/true);
}

void RepeatingTimer::Stop() {
  *cancelled_ = true;
  cancelled_ = std::make_shared<bool>(false);
  running_ = false;
}

void RepeatingTimer::Begin(int64_t period_ms, const Location& location,
                           const std::function<void()>& callback,
                           bool run_now) {
  // A second chain of ticks beside the first would run the callback twice
  // per period.
  if (running_) Stop();
  running_ = true;
  stopwatch_.Restart();
  if (run_now) {
    executor_->PostTask(location, ConditionalCallback(cancelled_, callback));
  }
  PostTick(period_ms, location, callback);
}

void RepeatingTimer::PostTick(int64_t period_ms, const Location& location,
                              const std::function<void()>& callback) {
  executor_->PostDelayedTask(
      ToExecutorDelay(period_ms), location,
      ConditionalCallback(cancelled_, [this, period_ms, location, callback] {
        Tick(period_ms, location, callback);
      }));
}

void RepeatingTimer::Tick(int64_t period_ms, const Location& location,
                          const std::function<void()>& callback) {
  PostTick(period_ms, location, callback);
  callback();
}

BackoffTimer::BackoffTimer(int64_t start_delay_ms, int64_t limit_ms,
                           int64_t multiplier, TaskExecutor* executor)
    : start_delay_ms_(start_delay_ms),
      limit_ms_(limit_ms),
      multiplier_(multiplier),
      executor_(executor) {}

BackoffTimer::~BackoffTimer() = default;

void BackoffTimer::IncreaseDelay() {
  if (!stopwatch_) stopwatch_ = std::make_unique<Stopwatch>();
  if (current_delay_ms_ == 0) {
    current_delay_ms_ = start_delay_ms_;
  } else {
    current_delay_ms_ =
        NextBackoffDelay(current_delay_ms_, limit_ms_, multiplier_,
                         stopwatch_->ElapsedMicros() / 1000);
  }
  stopwatch_->Restart();
}

void BackoffTimer::Schedule(const Location& location,
                            std::function<void()> task) {
  ORVIK_LOG_FINE("Scheduling %s with delay %lld (ms)", location.function_name,
                 static_cast<long long>(current_delay_ms_));
  executor_->PostDelayedTask(ToExecutorDelay(current_delay_ms_), location,
                             std::move(task));
}

void BackoffTimer::Reset() { current_delay_ms_ = 0; }

}  // namespace orvik
