// The thread-backed executor beside the workers a C++ engineer would
// otherwise write or pick: a plain mutex, condition variable and deque
// worker, an asio::io_context run by one thread, and a plain timer thread
// over a binary heap. Compare the medians of an interleaved run:
//
//   task_executor_thread_benchmark --benchmark_enable_random_interleaving
//       --benchmark_repetitions=9 --benchmark_report_aggregates_only

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "absl/synchronization/notification.h"
#include "bench_support.h"
#include "benchmark/benchmark.h"
#include "client/base/clock.h"
#include "client/base/task_executor_thread.h"
#include "platform/testing/fake_clock.h"

namespace orvik {
namespace {

constexpr int64_t kBatch = 1000;

// One worker that runs closures in posting order, as simply as it can be
// written.
class PlainWorker {
 public:
  PlainWorker() : thread_([this] { Run(); }) {}
  ~PlainWorker() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    condition_.notify_one();
    thread_.join();
  }

  void Post(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(task));
    }
    condition_.notify_one();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      condition_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      std::function<void()> task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable condition_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

// One timer thread over a binary heap of deadlines on the runtime's steady
// clock (so that the fake clock drives it as it drives the executor).
class PlainTimerThread {
 public:
  PlainTimerThread() : thread_([this] { Run(); }) {}
  ~PlainTimerThread() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    condition_.notify_one();
    thread_.join();
  }

  void PostDelayed(uint32_t delay_ms, std::function<void()> task) {
    const int64_t deadline = SteadyNowNanos() + int64_t{delay_ms} * 1000000;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      heap_.push_back({deadline, next_sequence_++, std::move(task)});
      std::push_heap(heap_.begin(), heap_.end(), Later);
    }
    condition_.notify_one();
  }

 private:
  struct Entry {
    int64_t deadline;
    uint64_t sequence;
    std::function<void()> task;
  };

  static bool Later(const Entry& a, const Entry& b) {
    return a.deadline != b.deadline ? a.deadline > b.deadline
                                    : a.sequence > b.sequence;
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      if (heap_.empty()) {
        condition_.wait(lock);
        continue;
      }
      const int64_t now = SteadyNowNanos();
      if (heap_.front().deadline > now) {
        condition_.wait_for(
            lock, std::chrono::nanoseconds(heap_.front().deadline - now));
        continue;
      }
      std::pop_heap(heap_.begin(), heap_.end(), Later);
      std::function<void()> task = std::move(heap_.back().task);
      heap_.pop_back();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable condition_;
  std::vector<Entry> heap_;
  uint64_t next_sequence_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

// Posts a batch of small closures and waits until the last has run.
template <typename PostFunction>
void RunBatches(benchmark::State& state, PostFunction post) {
  for (auto _ : state) {
    absl::Notification last_ran;
    for (int64_t i = 1; i < kBatch; ++i) post([] {});
    post([&last_ran] { last_ran.Notify(); });
    last_ran.WaitForNotification();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

template <typename PostFunction>
void CountAllocationsPerPost(benchmark::State& state, PostFunction post) {
  absl::Notification last_ran;
  bench::AllocationCounter counter;
  for (int64_t i = 1; i < kBatch; ++i) post([] {});
  post([&last_ran] { last_ran.Notify(); });
  last_ran.WaitForNotification();
  counter.Stop();
  state.counters["allocs_per_post"] =
      static_cast<double>(counter.allocations()) / kBatch;
}

void BM_PostToRun_TaskExecutorThread(benchmark::State& state) {
  TaskExecutorThread worker("bench", nullptr);
  auto post = [&worker](auto closure) {
    worker.PostTask(ORVIK_FROM_HERE, std::move(closure));
  };
  // Once to reach the steady state of the queues, once to count.
  CountAllocationsPerPost(state, post);
  CountAllocationsPerPost(state, post);
  RunBatches(state, post);
}
BENCHMARK(BM_PostToRun_TaskExecutorThread)->UseRealTime();

// The same through the executor interface, as the runtime's own code posts.
void BM_PostToRun_TaskExecutorInterface(benchmark::State& state) {
  TaskExecutorThread worker("bench", nullptr);
  std::shared_ptr<TaskExecutor> executor = worker.executor();
  auto post = [&executor](auto closure) {
    executor->PostTask(ORVIK_FROM_HERE, std::move(closure));
  };
  CountAllocationsPerPost(state, post);
  CountAllocationsPerPost(state, post);
  RunBatches(state, post);
}
BENCHMARK(BM_PostToRun_TaskExecutorInterface)->UseRealTime();

void BM_PostToRun_PlainWorker(benchmark::State& state) {
  PlainWorker worker;
  auto post = [&worker](auto closure) { worker.Post(std::move(closure)); };
  CountAllocationsPerPost(state, post);
  CountAllocationsPerPost(state, post);
  RunBatches(state, post);
}
BENCHMARK(BM_PostToRun_PlainWorker)->UseRealTime();

void BM_PostToRun_AsioIoContext(benchmark::State& state) {
  boost::asio::io_context context(1);
  auto guard = boost::asio::make_work_guard(context);
  std::thread runner([&context] { context.run(); });
  auto post = [&context](auto closure) {
    boost::asio::post(context, std::move(closure));
  };
  CountAllocationsPerPost(state, post);
  CountAllocationsPerPost(state, post);
  RunBatches(state, post);
  guard.reset();
  runner.join();
}
BENCHMARK(BM_PostToRun_AsioIoContext)->UseRealTime();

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

// 100k delayed tasks with scattered deadlines are posted; then the clock
// jumps past all of them and the worker runs them in deadline order.
constexpr int kDelayedTasks = 100000;

template <typename PostDelayed, typename Wake>
void RunDelayedTasks(benchmark::State& state, test::ScopedFakeClock& clock,
                     PostDelayed post_delayed, Wake wake) {
  std::mt19937 random(7);
  std::uniform_int_distribution<uint32_t> delay_ms(1, 3600 * 1000);
  for (auto _ : state) {
    std::atomic<int> remaining{kDelayedTasks};
    absl::Notification all_ran;
    for (int i = 0; i < kDelayedTasks; ++i) {
      post_delayed(delay_ms(random), [&] {
        if (remaining.fetch_sub(1) == 1) all_ran.Notify();
      });
    }
    clock.Advance(std::chrono::hours(2));
    // Wakes the worker at once instead of at the deadline it waits for.
    wake();
    all_ran.WaitForNotification();
  }
  state.SetItemsProcessed(state.iterations() * kDelayedTasks);
}

void BM_DelayedTasks_TaskExecutorThread(benchmark::State& state) {
  test::ScopedFakeClock clock;
  TaskExecutorThread worker("bench", nullptr);
  RunDelayedTasks(
      state, clock,
      [&worker](uint32_t delay_ms, auto closure) {
        worker.PostDelayedTask(delay_ms, ORVIK_FROM_HERE, std::move(closure));
      },
      [&worker] { worker.PostTask(ORVIK_FROM_HERE, [] {}); });
  worker.Stop();
}
BENCHMARK(BM_DelayedTasks_TaskExecutorThread)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_DelayedTasks_PlainTimerThread(benchmark::State& state) {
  test::ScopedFakeClock clock;
  PlainTimerThread worker;
  RunDelayedTasks(
      state, clock,
      [&worker](uint32_t delay_ms, auto closure) {
        worker.PostDelayed(delay_ms, std::move(closure));
      },
      [&worker] { worker.PostDelayed(0, [] {}); });
}
BENCHMARK(BM_DelayedTasks_PlainTimerThread)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvik
