/*
 * Runs tasks on virtual time. ScheduleWork turns each delay into an absolute due time on the fake
 * clock and files the closure in an ordered map keyed by due time, then by a posting sequence
 * number. AdvanceTimeBy takes the earliest entry that is due under the lock, moves the clock to
 * that entry's due time and runs it with the lock released. RunUntilIdle is AdvanceTimeBy with a
 * zero step.
 */
#include "client/base/testing/fake_task_executor.h"

namespace orvik {
namespace test {

FakeTaskExecutor::FakeTaskExecutor(Tracer* tracer) : TaskExecutor(tracer) {}

FakeTaskExecutor::~FakeTaskExecutor() = default;

void FakeTaskExecutor::ScheduleWork(
    uint32_t delay_ms, const Location& location,
    std::function<void()> schedule_work_closure) {
  // Computed before locking; at 5 ms with a 10 ms delay, due is 15,000,000 ns.
  const int64_t due =
      clock_.steady_time().count() +
      std::chrono::nanoseconds(std::chrono::milliseconds(delay_ms)).count();
  MutexLock lock(&mutex_);
  // The sequence grows on every call, so entries with equal due times keep posting order.
  queue_.emplace(TaskKey(due, next_sequence_++),
                 std::move(schedule_work_closure));
  scheduled_work_.push_back({delay_ms, location});
}

void FakeTaskExecutor::RunUntilIdle() {
  AdvanceTimeBy(std::chrono::milliseconds(0));
}

void FakeTaskExecutor::AdvanceTimeBy(std::chrono::milliseconds delta) {
  const std::chrono::nanoseconds end = clock_.steady_time() + delta;
  while (true) {
    std::function<void()> task;
    int64_t due;
    {
      MutexLock lock(&mutex_);
      // `end` stays fixed, but the map is checked again on each pass, so tasks posted while
      // running join this run if they fall due by `end`.
      if (queue_.empty() || queue_.begin()->first.first > end.count()) break;
      auto next = queue_.extract(queue_.begin());
      due = next.key().first;
      task = std::move(next.mapped());
    }
    // A task that was due before time last moved (the test advanced the
    // clock itself) runs late rather than turning the clock back.
    const std::chrono::nanoseconds now = clock_.steady_time();
    if (now.count() < due) clock_.Advance(std::chrono::nanoseconds(due) - now);
    // Run outside the lock, so the task may post again without deadlock.
    task();
  }
  const std::chrono::nanoseconds now = clock_.steady_time();
  // If a task pushed the clock past `end`, it is left there, not turned back.
  if (now < end) clock_.Advance(end - now);
}

size_t FakeTaskExecutor::pending_task_count() const {
  MutexLock lock(&mutex_);
  return queue_.size();
}

std::vector<FakeTaskExecutor::ScheduledWork> FakeTaskExecutor::scheduled_work()
    const {
  MutexLock lock(&mutex_);
  return scheduled_work_;
}

}  // namespace test
}  // namespace orvik
