#ifndef CLIENT_BASE_TIMER_H_
#define CLIENT_BASE_TIMER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "client/base/location.h"
#include "client/base/stopwatch.h"
#include "client/base/task_executor.h"
#include "client/base/thread_checker.h"

namespace orvik {

// Wraps a callable so that a task already handed to an executor can be
// disarmed: the call goes through only while the shared flag is false. The
// object that made the wrapper keeps its own reference to the flag and sets
// it to cancel every copy at once. The flag is atomic, so it may be read
// on another thread than the one that sets it.
template <typename Callable>
class ConditionalCallback {
 public:
  ConditionalCallback(std::shared_ptr<std::atomic<bool>> cancelled,
                      Callable callable)
      : cancelled_(std::move(cancelled)), callable_(std::move(callable)) {}

  void operator()() {
    if (!cancelled_->load()) callable_();
  }

 private:
  std::shared_ptr<std::atomic<bool>> cancelled_;
  Callable callable_;
};

// The two timers below must be created, started, stopped and destroyed on
// their executor's thread, where their tasks run; a call from another
// thread is reported by their thread checker.

// Runs a callback once, after a delay, on a borrowed executor. The executor
// must outlive the timer; tasks left queued when the timer goes away (or is
// stopped) do nothing when they run, and hold on to nothing of the
// callback.
class OneShotTimer {
 public:
  explicit OneShotTimer(TaskExecutor* executor);
  OneShotTimer(const OneShotTimer&) = delete;
  OneShotTimer& operator=(const OneShotTimer&) = delete;
  ~OneShotTimer();

  // Runs `callback` once, `delay_ms` from now. Ignored (and `callback`
  // dropped) while an earlier callback of this timer is still pending. The
  // pending state ends just before the callback runs, so the callback may
  // schedule the timer again.
  void ScheduleOnce(int64_t delay_ms, const Location& location,
                    std::function<void()> callback);

  // Disarms the pending callback, if any; the timer can be scheduled again.
  void Stop();

 private:
  struct Schedule;

  // Disarms the queued task and drops its callback.
  void Disarm();

  TaskExecutor* executor_;
  ThreadChecker thread_checker_;
  // What the queued task shares with the timer; replaced on each Stop, so
  // that the timer can be scheduled again without waking the old task.
  std::shared_ptr<Schedule> schedule_;
};

// Runs a callback every period on a borrowed executor. Exactly one tick is
// queued at a time; each tick queues the next before running the callback,
// so runs drift by the executor's latency. The executor must outlive the
// timer; ticks left queued when the timer is stopped or destroyed do
// nothing, and never touch the timer, which the callback may destroy.
class RepeatingTimer {
 public:
  explicit RepeatingTimer(TaskExecutor* executor);
  RepeatingTimer(const RepeatingTimer&) = delete;
  RepeatingTimer& operator=(const RepeatingTimer&) = delete;
  ~RepeatingTimer();

  // Runs `callback` every `period_ms`, the first time one period from now.
  // Starting a running timer replaces its schedule. A period below 1 ms is
  // reported and taken as 1 ms.
  void Start(int64_t period_ms, const Location& location,
             const std::function<void()>& callback);
  // As Start, with one extra run posted at once.
  void StartNow(int64_t period_ms, const Location& location,
                const std::function<void()>& callback);
  // Disarms every queued run and tick.
  void Stop();

  bool IsRunning() const { return running_; }
  // Measures the time since the timer was constructed or last started.
  const Stopwatch& stopwatch() const { return stopwatch_; }

 private:
  struct Schedule;

  void Begin(int64_t period_ms, const Location& location,
             const std::function<void()>& callback, bool run_now);
  // Disarms the queued runs and drops their callback.
  void Disarm();
  static void PostTick(const std::shared_ptr<Schedule>& schedule);

  TaskExecutor* executor_;
  Stopwatch stopwatch_;
  bool running_ = false;
  ThreadChecker thread_checker_;
  // What the queued runs share with the timer; replaced on each start.
  std::shared_ptr<Schedule> schedule_;
};

// Schedules retries with a delay that grows exponentially up to a limit.
// Growth is damped when failures follow each other within a second, so a
// burst of quick failures does not jump straight to the limit. Used as:
// IncreaseDelay and Schedule after each failure, Reset after a success.
class BackoffTimer {
 public:
  BackoffTimer(int64_t start_delay_ms, int64_t limit_ms, int64_t multiplier,
               TaskExecutor* executor);
  BackoffTimer(const BackoffTimer&) = delete;
  BackoffTimer& operator=(const BackoffTimer&) = delete;
  ~BackoffTimer();

  // The first call after construction or Reset gives the start delay; each
  // later one grows the delay by (multiplier - 1) times itself, divided by
  // max(2, 1000 / ms since the previous call) when that is under a second,
  // by at least 1 ms, and never past the limit.
  void IncreaseDelay();
  // Posts `task` with the current delay (0 before any IncreaseDelay).
  void Schedule(const Location& location, std::function<void()> task);
  void Reset();

 private:
  const int64_t start_delay_ms_;
  const int64_t limit_ms_;
  const int64_t multiplier_;
  TaskExecutor* executor_;
  int64_t current_delay_ms_ = 0;
  // Created by the first IncreaseDelay: until then there is no previous
  // failure to measure from.
  std::unique_ptr<Stopwatch> stopwatch_;
};

}  // namespace orvik

#endif  // CLIENT_BASE_TIMER_H_
