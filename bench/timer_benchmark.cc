// The cost of one timer round trip (post, run through the task body and the
// disarm check, post again) and of one backoff step, on virtual time so that
// only the runtime's own work is measured.

#include <chrono>

#include "benchmark/benchmark.h"
#include "client/base/location.h"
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

}  // namespace
}  // namespace orvik
