#ifndef CLIENT_BASE_TESTING_FAKE_TASK_EXECUTOR_H_
#define CLIENT_BASE_TESTING_FAKE_TASK_EXECUTOR_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "client/base/location.h"
#include "client/base/mutex.h"
#include "client/base/task_executor.h"
#include "platform/testing/fake_clock.h"

namespace orvik {
namespace test {

// A TaskExecutor on virtual time, for tests. It installs a fake clock for
// its lifetime and runs nothing until the test says so; then it runs every
// task that falls due, in order of due time and, for equal due times, in
// posting order, moving the clock to each task's due time before running it.
// Tasks that tasks post take part in the same run when they fall due within
// it, so timers, backoff and stopwatches all see one consistent time:
//
//   FakeTaskExecutor executor;
//   RepeatingTimer timer(&executor);
//   timer.Start(100, ORVIK_FROM_HERE, [&] { ++ticks; });
//   executor.AdvanceTimeBy(std::chrono::milliseconds(250));  // ticks == 2
//
// Tasks run on the thread that advances time. ScheduleWork may be called
// from any thread.
class FakeTaskExecutor : public TaskExecutor {
 public:
  // What one ScheduleWork call was given, for tests of what callers post.
  struct ScheduledWork {
    uint32_t delay_ms;
    Location location;
  };

  explicit FakeTaskExecutor(Tracer* tracer = nullptr);
  ~FakeTaskExecutor() override;

  void ScheduleWork(uint32_t delay_ms, const Location& location,
                    std::function<void()> schedule_work_closure) override;

  // Runs every task that is due now, including those that they post with
  // delay 0, without moving time.
  void RunUntilIdle();
  // Moves time forward by `delta`, running each task as its due time is
  // reached. Time ends exactly `delta` later.
  void AdvanceTimeBy(std::chrono::milliseconds delta);

  // Tasks posted and not yet run.
  size_t pending_task_count() const;
  // Every ScheduleWork call so far, in order, run or not.
  std::vector<ScheduledWork> scheduled_work() const;

  ScopedFakeClock& clock() { return clock_; }

 private:
  // Due time in steady nanoseconds, then posting order.
  using TaskKey = std::pair<int64_t, uint64_t>;

  // Declared first, so that the clock is still installed while queued
  // closures are destroyed.
  ScopedFakeClock clock_;
  mutable Mutex mutex_;
  uint64_t next_sequence_ ABSL_GUARDED_BY(mutex_) = 0;
  std::map<TaskKey, std::function<void()>> queue_ ABSL_GUARDED_BY(mutex_);
  std::vector<ScheduledWork> scheduled_work_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace test
}  // namespace orvik

#endif  // CLIENT_BASE_TESTING_FAKE_TASK_EXECUTOR_H_
