// The cost of one timer round trip (post, run through the task body and the
// disarm check, post again) and of one backoff step, on virtual time so that
// only the runtime's own work is measured; and what a restarted timer leaves
// behind on its executor until the deadlines it gave up.

#include <chrono>
#include <string>

#include "absl/synchronization/notification.h"
#include "bench_support.h"
#include "benchmark/benchmark.h"
#include "client/base/location.h"
#include "client/base/task_executor_thread.h"
#include "client/base/testing/fake_task_executor.h"
#include "client/base/timer.h"

namespace orvik {
namespace {

void BM_RepeatingTimerTick(benchmark::State& state) {
  test::FakeTaskExecutor executor;
  RepeatingTimer timer(&executor);
  int64_t ticks = 0;
  timer.Start(1, ORVIK_FROM_HERE, [&ticks] { ++ticks; });
  for (auto _ : state) {
    executor.AdvanceTimeBy(std::chrono::milliseconds(1));
  }
  benchmark::DoNotOptimize(ticks);
}
// A fixed count: the fake executor keeps a record of every post.
BENCHMARK(BM_RepeatingTimerTick)->Iterations(1 << 16);

void BM_BackoffIncreaseDelay(benchmark::State& state) {
  test::FakeTaskExecutor executor;
  BackoffTimer timer(1000, 60000, 2, &executor);
  int64_t steps = 0;
  for (auto _ : state) {
    // Reset now and then, so that most steps grow rather than sit at the
    // limit.
    if (++steps % 8 == 0) timer.Reset();
    timer.IncreaseDelay();
  }
}
BENCHMARK(BM_BackoffIncreaseDelay);

// 100k restarts of a one-hour timer whose callback holds a few hundred
// bytes: the bytes still held afterwards, per restart, while the abandoned
// deadlines are an hour away.
void BM_OneHourTimerRestarts(benchmark::State& state) {
  constexpr int kRestarts = 100000;
  TaskExecutorThread worker("bench", nullptr);
  TaskExecutor* executor = worker.executor().get();
  const std::string payload(300, 'p');
  double kept_per_restart = 0;
  for (auto _ : state) {
    absl::Notification done;
    worker.PostTask(ORVIK_FROM_HERE, [&] {
      bench::AllocationCounter counter;
      {
        OneShotTimer timer(executor);
        for (int i = 0; i < kRestarts; ++i) {
          timer.Stop();
          timer.ScheduleOnce(3600 * 1000, ORVIK_FROM_HERE,
                             [payload] { benchmark::DoNotOptimize(payload); });
        }
      }
      kept_per_restart = static_cast<double>(counter.live_bytes()) / kRestarts;
      done.Notify();
    });
    done.WaitForNotification();
  }
  state.counters["bytes_kept_per_restart"] = kept_per_restart;
}
BENCHMARK(BM_OneHourTimerRestarts)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvik
