#include "client/base/task_executor_thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "client/base/assert.h"
#include "client/base/clock.h"
#include "client/base/current_thread.h"
#include "client/base/execution_context.h"
#include "client/base/ref_counted.h"
#include "client/base/trace.h"

namespace orvik {

struct DelayedTask {
  std::function<void()> closure;
  int64_t deadline_ns;
};

namespace {

std::atomic<int32_t> g_running_count{0};

// Orders the heap so that the earliest deadline is on top.
bool LaterDeadline(const DelayedTask& a, const DelayedTask& b) {
  return a.deadline_ns > b.deadline_ns;
}

int64_t DeadlineAfter(uint32_t delay_ms) {
  const int64_t now = SteadyNowNanos();
  const int64_t delay_ns = int64_t{delay_ms} * 1000000;
  // The counter's origin is arbitrary, so even this sum could overflow.
  return now > std::numeric_limits<int64_t>::max() - delay_ns
             ? std::numeric_limits<int64_t>::max()
             : now + delay_ns;
}

// The worker's boundary: nothing a task throws ends the thread.
void RunWorkerTask(std::function<void()>& task) {
  if (!ORVIK_ASSERT_NO_DELEGATE(task != nullptr)) return;
  try {
    task();
  } catch (...) {
    internal::ReportEscapedException("Worker task", ORVIK_FROM_HERE);
  }
}

}  // namespace

class ThreadExecutor : public RefCounted<ThreadExecutor>, public TaskExecutor {
 public:
  ThreadExecutor(std::string name, Tracer* tracer)
      : TaskExecutor(tracer), name_(std::move(name)) {}

  void ScheduleWork(uint32_t delay_ms, const Location& /*location*/,
                    std::function<void()> closure) override {
    const int64_t deadline_ns = delay_ms == 0 ? 0 : DeadlineAfter(delay_ms);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!stopping_) {
        if (delay_ms == 0) {
          immediate_.push_back(std::move(closure));
        } else {
          heap_.push_back({std::move(closure), deadline_ns});
          std::push_heap(heap_.begin(), heap_.end(), LaterDeadline);
        }
      }
    }
    // A refused closure is destroyed here, unlocked: its destructor may post.
    closure = nullptr;
    condition_.notify_one();
  }

  ExecutionContextPool* GetExecutionContextPool() override {
    return pool_.load();
  }

  const std::string& name() const { return name_; }

  void SetStopping() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    condition_.notify_one();
  }

  void SetOnStopped(std::function<void()> on_stopped) {
    std::lock_guard<std::mutex> lock(mutex_);
    on_stopped_ = std::move(on_stopped);
  }

  // The body of the worker thread, holding a strong reference.
  void RunWorker() {
    SetCurrentThreadName(name_);
    SetNativeThreadName(name_.c_str());
    if (tracer() != nullptr) tracer()->RecordNewThread(name_);
    auto pool = std::make_unique<ExecutionContextPool>();
    pool_.store(pool.get());

    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      WaitForWork(lock);
      RunPasses(lock);
      if (stopping_ && immediate_.empty()) break;
    }
    lock.unlock();

    pool_.store(nullptr);
    pool.reset();
    lock.lock();
    std::function<void()> on_stopped = std::move(on_stopped_);
    on_stopped_ = nullptr;
    lock.unlock();
    if (on_stopped) RunWorkerTask(on_stopped);
  }

 private:
  void WaitForWork(std::unique_lock<std::mutex>& lock) {
    const size_t heap_size = heap_.size();
    auto more_work = [&] {
      return !immediate_.empty() || heap_.size() > heap_size;
    };
    if (heap_.empty()) {
      condition_.wait(lock, [&] { return stopping_ || more_work(); });
      return;
    }
    const int64_t deadline_ns = heap_.front().deadline_ns;
    while (!stopping_ && !more_work()) {
      const int64_t now = SteadyNowNanos();
      if (now >= deadline_ns) return;
      if (condition_.wait_for(lock,
                              std::chrono::nanoseconds(deadline_ns - now)) ==
          std::cv_status::timeout) {
        return;
      }
    }
  }

  // Runs everything queued and everything due, unlocked, until a pass finds
  // nothing more to do. Returns with the lock held.
  void RunPasses(std::unique_lock<std::mutex>& lock) {
    bool again = true;
    while (again) {
      std::deque<std::function<void()>> immediate;
      immediate.swap(immediate_);
      std::vector<DelayedTask> delayed;
      delayed.swap(heap_);
      lock.unlock();

      for (auto& task : immediate) RunWorkerTask(task);
      immediate.clear();
      bool ran_delayed = false;
      while (!delayed.empty() &&
             delayed.front().deadline_ns <= SteadyNowNanos()) {
        std::pop_heap(delayed.begin(), delayed.end(), LaterDeadline);
        DelayedTask task = std::move(delayed.back());
        delayed.pop_back();
        RunWorkerTask(task.closure);
        ran_delayed = true;
      }

      lock.lock();
      // Merge the smaller heap into the larger: a pass that finds nothing
      // due then costs only the tasks posted meanwhile, not a rebuild of
      // every waiting one.
      if (heap_.size() < delayed.size()) heap_.swap(delayed);
      for (auto& task : delayed) {
        heap_.push_back(std::move(task));
        std::push_heap(heap_.begin(), heap_.end(), LaterDeadline);
      }
      again = ran_delayed || !immediate_.empty();
    }
  }

  const std::string name_;
  std::condition_variable condition_;
  std::mutex mutex_;
  // Guarded by mutex_.
  std::function<void()> on_stopped_;
  bool stopping_ = false;
  std::deque<std::function<void()>> immediate_;
  std::vector<DelayedTask> heap_;
  // Owned by the worker; published for GetExecutionContextPool.
  std::atomic<ExecutionContextPool*> pool_{nullptr};
};

class TaskExecutorThread::Impl {
 public:
  Impl(std::string name, Tracer* tracer)
      : executor_(std::make_shared<ThreadExecutor>(std::move(name), tracer)) {
    g_running_count.fetch_add(1);
    auto thread_id = std::make_shared<std::promise<uint64_t>>();
    thread_id_ = thread_id->get_future().share();
    try {
      thread_ = std::thread([weak = executor_->weak_from_this(), thread_id] {
        thread_id->set_value(CurrentThreadId());
        // Gone only when the handle was detached, stopped and destroyed
        // before this thread began: there is nothing left to run.
        if (std::shared_ptr<ThreadExecutor> executor = weak.lock()) {
          executor->RunWorker();
        }
      });
    } catch (...) {
      g_running_count.fetch_sub(1);
      throw;
    }
  }

  void Stop() {
    bool detached;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_requested_) return;
      stop_requested_ = true;
      // Joining itself would fail with a resource-deadlock error; a worker
      // that stops its own handle lets itself finish instead.
      detached =
          detach_on_stop_ || std::this_thread::get_id() == thread_.get_id();
      // Detached before the flag can be seen: a later Stop (the destructor's,
      // on another thread) returns at once and must not meet a joinable
      // thread object.
      if (detached) thread_.detach();
    }
    executor_->SetStopping();
    if (!detached) thread_.join();
    g_running_count.fetch_sub(1);
  }

  void DetachOnStop() {
    std::lock_guard<std::mutex> lock(mutex_);
    detach_on_stop_ = true;
  }

  const std::shared_ptr<ThreadExecutor>& executor() const { return executor_; }
  uint64_t thread_id() const { return thread_id_.get(); }

 private:
  const std::shared_ptr<ThreadExecutor> executor_;
  std::shared_future<uint64_t> thread_id_;
  std::thread thread_;
  std::mutex mutex_;
  bool detach_on_stop_ = false;  // Guarded by mutex_.
  bool stop_requested_ = false;  // Guarded by mutex_.
};

TaskExecutorThread::TaskExecutorThread(std::string name, Tracer* tracer)
    : impl_(std::make_unique<Impl>(std::move(name), tracer)) {}

TaskExecutorThread::~TaskExecutorThread() { impl_->Stop(); }

void TaskExecutorThread::Stop() { impl_->Stop(); }

void TaskExecutorThread::DetachOnStop() { impl_->DetachOnStop(); }

void TaskExecutorThread::SetOnStopped(std::function<void()> on_stopped) {
  impl_->executor()->SetOnStopped(std::move(on_stopped));
}

const std::string& TaskExecutorThread::name() const {
  return impl_->executor()->name();
}

void TaskExecutorThread::PostTask(const Location& location,
                                  std::function<void()> task) {
  impl_->executor()->PostTask(location, std::move(task));
}

void TaskExecutorThread::PostDelayedTask(uint32_t delay_ms,
                                         const Location& location,
                                         std::function<void()> task) {
  impl_->executor()->PostDelayedTask(delay_ms, location, std::move(task));
}

std::shared_ptr<TaskExecutor> TaskExecutorThread::executor() const {
  return impl_->executor();
}

uint64_t TaskExecutorThread::thread_id() const { return impl_->thread_id(); }

int32_t TaskExecutorThread::RunningCount() { return g_running_count.load(); }

}  // namespace orvik
