// The thread-backed executor: how many posted tasks per second reach the
// worker, how long one post takes to run, and the deadline heap under 100k
// delayed tasks.

#include <atomic>
#include <cstdint>
#include <random>

#include "absl/synchronization/notification.h"
#include "benchmark/benchmark.h"
#include "client/base/task_executor_thread.h"
#include "platform/testing/fake_clock.h"

namespace orvik {
namespace {

void BM_PostToRunThroughput(benchmark::State& state) {
  TaskExecutorThread worker("bench", nullptr);
  const int64_t batch = state.range(0);
  for (auto _ : state) {
    absl::Notification last_ran;
    for (int64_t i = 1; i < batch; ++i) {
      worker.PostTask(ORVIK_FROM_HERE, [] {});
    }
    worker.PostTask(ORVIK_FROM_HERE, [&last_ran] { last_ran.Notify(); });
    last_ran.WaitForNotification();
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_PostToRunThroughput)->Arg(1000)->UseRealTime();

// One post, from this thread, until the worker has run it.
void BM_PostToRunLatency(benchmark::State& state) {
  TaskExecutorThread worker("bench", nullptr);
  for (auto _ : state) {
    absl::Notification ran;
    worker.PostTask(ORVIK_FROM_HERE, [&ran] { ran.Notify(); });
    ran.WaitForNotification();
  }
}
BENCHMARK(BM_PostToRunLatency)->UseRealTime();

// 100k delayed tasks with scattered deadlines go onto the heap; then the
// clock jumps past all of them and the worker runs them in deadline order.
void BM_DelayedTasksThroughTheHeap(benchmark::State& state) {
  constexpr int kTasks = 100000;
  test::ScopedFakeClock clock;
  TaskExecutorThread worker("bench", nullptr);
  std::mt19937 random(7);
  std::uniform_int_distribution<uint32_t> delay_ms(1, 3600 * 1000);
  for (auto _ : state) {
    std::atomic<int> remaining{kTasks};
    absl::Notification all_ran;
    for (int i = 0; i < kTasks; ++i) {
      worker.PostDelayedTask(delay_ms(random), ORVIK_FROM_HERE, [&] {
        if (remaining.fetch_sub(1) == 1) all_ran.Notify();
      });
    }
    clock.Advance(std::chrono::hours(2));
    // Wakes the worker at once instead of at the deadline it waits for.
    worker.PostTask(ORVIK_FROM_HERE, [] {});
    all_ran.WaitForNotification();
  }
  state.SetItemsProcessed(state.iterations() * kTasks);
  worker.Stop();
}
BENCHMARK(BM_DelayedTasksThroughTheHeap)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvik
