#include "client/base/timer.h"

#include <algorithm>
#include <limits>

#include "client/base/assert.h"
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

// The cancellation flag of one schedule, with what its tasks need. The
// flag the tasks' ConditionalCallback reads is an alias into it, so the two
// come from one allocation.
struct OneShotTimer::Schedule {
  std::atomic<bool> cancelled{false};
  bool pending = false;
  std::function<void()> callback;
};

OneShotTimer::OneShotTimer(TaskExecutor* executor)
    : executor_(executor), schedule_(std::make_shared<Schedule>()) {}

OneShotTimer::~OneShotTimer() {
  thread_checker_.AssertCalledOnConstructionThread(ORVIK_FROM_HERE);
  Disarm();
}

void OneShotTimer::ScheduleOnce(int64_t delay_ms, const Location& location,
                                std::function<void()> callback) {
  thread_checker_.AssertCalledOnConstructionThread(location);
  if (schedule_->pending) return;
  schedule_->pending = true;
  schedule_->callback = std::move(callback);
  std::shared_ptr<std::atomic<bool>> cancelled(schedule_,
                                               &schedule_->cancelled);
  executor_->PostDelayedTask(
      ToExecutorDelay(delay_ms), location,
      ConditionalCallback(std::move(cancelled), [schedule = schedule_] {
        schedule->pending = false;
        // Taken out first: the callback may schedule the timer again.
        std::function<void()> callback = std::move(schedule->callback);
        schedule->callback = nullptr;
        callback();
      }));
}

void OneShotTimer::Stop() {
  thread_checker_.AssertCalledOnConstructionThread(ORVIK_FROM_HERE);
  Disarm();
  schedule_ = std::make_shared<Schedule>();
}

void OneShotTimer::Disarm() {
  schedule_->cancelled.store(true);
  // The queued task keeps only the disarmed schedule until its deadline.
  std::function<void()> dropped = std::move(schedule_->callback);
  schedule_->callback = nullptr;
}

struct RepeatingTimer::Schedule {
  std::atomic<bool> cancelled{false};
  TaskExecutor* executor = nullptr;
  uint32_t period_ms = 0;
  Location location;
  // Shared with a run in progress, which the callback may stop.
  std::shared_ptr<const std::function<void()>> callback;
};

namespace {

void RunRepeatingCallback(
    std::shared_ptr<const std::function<void()>> callback) {
  if (callback != nullptr) (*callback)();
}

}  // namespace

RepeatingTimer::RepeatingTimer(TaskExecutor* executor)
    : executor_(executor), schedule_(std::make_shared<Schedule>()) {}

RepeatingTimer::~RepeatingTimer() {
  thread_checker_.AssertCalledOnConstructionThread(ORVIK_FROM_HERE);
  Disarm();
}

void RepeatingTimer::Start(int64_t period_ms, const Location& location,
                           const std::function<void()>& callback) {
  Begin(period_ms, location, callback, /*run_now=*/false);
}

void RepeatingTimer::StartNow(int64_t period_ms, const Location& location,
                              const std::function<void()>& callback) {
  Begin(period_ms, location, callback, /*run_now=*/true);
}

void RepeatingTimer::Stop() {
  thread_checker_.AssertCalledOnConstructionThread(ORVIK_FROM_HERE);
  Disarm();
  running_ = false;
}

void RepeatingTimer::Disarm() {
  schedule_->cancelled.store(true);
  schedule_->callback.reset();
}

void RepeatingTimer::Begin(int64_t period_ms, const Location& location,
                           const std::function<void()>& callback,
                           bool run_now) {
  thread_checker_.AssertCalledOnConstructionThread(location);
  // A period of 0 would run the callback back to back for ever.
  if (!ORVIK_ASSERT_NO_DELEGATE(period_ms >= 1)) period_ms = 1;
  // A second chain of ticks beside the first would run the callback twice
  // per period.
  Disarm();
  running_ = true;
  stopwatch_.Restart();
  schedule_ = std::make_shared<Schedule>();
  schedule_->executor = executor_;
  schedule_->period_ms = ToExecutorDelay(period_ms);
  schedule_->location = location;
  schedule_->callback = std::make_shared<const std::function<void()>>(callback);
  if (run_now) {
    std::shared_ptr<std::atomic<bool>> cancelled(schedule_,
                                                 &schedule_->cancelled);
    executor_->PostTask(
        location,
        ConditionalCallback(std::move(cancelled), [schedule = schedule_] {
          RunRepeatingCallback(schedule->callback);
        }));
  }
  PostTick(schedule_);
}

void RepeatingTimer::PostTick(const std::shared_ptr<Schedule>& schedule) {
  std::shared_ptr<std::atomic<bool>> cancelled(schedule, &schedule->cancelled);
  schedule->executor->PostDelayedTask(
      schedule->period_ms, schedule->location,
      ConditionalCallback(std::move(cancelled), [schedule] {
        PostTick(schedule);
        RunRepeatingCallback(schedule->callback);
      }));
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
