#include "client/base/task_executor_thread.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <iterator>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "client/base/assert.h"
#include "client/base/clock.h"
#include "client/base/current_thread.h"
#include "client/base/execution_context.h"
#include "client/base/mutex.h"
#include "client/base/posted_task.h"
#include "client/base/ref_counted.h"
#include "client/base/trace.h"

namespace orvik {

// A task waiting in the worker's queues, with the site that posted it.
// Tasks taken whole from a post still need the task body around them;
// closures given to ScheduleWork already have it.
struct QueuedTask {
  internal::PostedTask closure;
  Location location;
  bool needs_task_body = false;
};

struct DelayedTask {
  int64_t deadline_ns;
  // Posting order: tasks with equal deadlines run in it.
  uint64_t sequence;
  // Kept apart from the heap entry, so that reordering the heap moves only
  // small entries.
  std::unique_ptr<QueuedTask> closure;
};

namespace {

std::atomic<int32_t> g_running_count{0};

// Orders the heap so that the earliest deadline, and among equal deadlines
// the earliest post, is on top. A type rather than a function, so that the
// heap operations inline it.
struct RunsLater {
  bool operator()(const DelayedTask& a, const DelayedTask& b) const {
    if (a.deadline_ns != b.deadline_ns) return a.deadline_ns > b.deadline_ns;
    return a.sequence > b.sequence;
  }
};

int64_t DeadlineAfter(uint32_t delay_ms) {
  const int64_t now = SteadyNowNanos();
  const int64_t delay_ns = int64_t{delay_ms} * 1000000;
  // The counter's origin is arbitrary, so even this sum could overflow.
  return now > std::numeric_limits<int64_t>::max() - delay_ns
             ? std::numeric_limits<int64_t>::max()
             : now + delay_ns;
}

}  // namespace

class ThreadExecutor : public RefCounted<ThreadExecutor>, public TaskExecutor {
 public:
  ThreadExecutor(std::string name, Tracer* tracer)
      : TaskExecutor(tracer, RunsPostedTasks()), name_(std::move(name)) {}

  void ScheduleWork(uint32_t delay_ms, const Location& location,
                    std::function<void()> closure) override {
    internal::PostedTask task;
    if (closure) task = internal::PostedTask(std::move(closure));
    Enqueue(delay_ms, location, std::move(task), /*needs_task_body=*/false);
  }

  ExecutionContextPool* GetExecutionContextPool() override {
    return pool_.load();
  }

  const std::string& name() const { return name_; }

  void SetStopping() {
    std::shared_ptr<ThreadExecutor> signalled;
    {
      MutexLock lock(&mutex_);
      stopping_ = true;
      signalled = WorkerToWake(std::numeric_limits<int64_t>::min());
    }
    if (signalled) wakeup_.Signal();
  }

  void SetOnStopped(std::function<void()> on_stopped) {
    std::function<void()> replaced;
    MutexLock lock(&mutex_);
    replaced.swap(on_stopped_);
    on_stopped_ = std::move(on_stopped);
  }

  // The body of the worker thread, holding a strong reference.
  void RunWorker() {
    SetCurrentThreadName(name_);
    SetNativeThreadName(name_.c_str());
    if (tracer() != nullptr) tracer()->RecordNewThread(name_);
    auto pool = std::make_unique<ExecutionContextPool>();
    pool_.store(pool.get());

    // Swapped with the immediate queue on every pass, so that both arrays
    // keep their capacity and steady posting allocates nothing.
    std::vector<QueuedTask> batch;
    std::function<void()> on_stopped;
    {
      MutexLock lock(&mutex_);
      while (true) {
        bool ran = false;
        if (!immediate_.empty()) {
          batch.swap(immediate_);
          lock.Unlock();
          for (QueuedTask& task : batch) Run(task);
          batch.clear();
          lock.Lock();
          ran = true;
        }
        if (!heap_.empty()) {
          const int64_t now = SteadyNowNanos();
          while (!heap_.empty() && heap_.front().deadline_ns <= now) {
            std::pop_heap(heap_.begin(), heap_.end(), RunsLater());
            std::unique_ptr<QueuedTask> task = std::move(heap_.back().closure);
            heap_.pop_back();
            lock.Unlock();
            Run(*task);
            task.reset();
            lock.Lock();
            ran = true;
          }
        }
        if (ran) continue;
        if (stopping_) break;
        Wait(&lock);
      }
      on_stopped.swap(on_stopped_);
    }

    pool_.store(nullptr);
    pool.reset();
    if (on_stopped) {
      QueuedTask task{internal::PostedTask(std::move(on_stopped)),
                      ORVIK_FROM_HERE};
      Run(task);
    }
  }

 protected:
  void SchedulePostedTask(uint32_t delay_ms, const Location& location,
                          internal::PostedTask task) override {
    Enqueue(delay_ms, location, std::move(task), /*needs_task_body=*/true);
  }

 private:
  void Enqueue(uint32_t delay_ms, const Location& location,
               internal::PostedTask closure, bool needs_task_body) {
    // Declared first, so that a refused task is destroyed after the lock is
    // released (its closure's destructor may post), and so that the
    // reference taken for the signal outlives it.
    std::shared_ptr<ThreadExecutor> signalled;
    if (delay_ms == 0) {
      QueuedTask task{std::move(closure), location, needs_task_body};
      {
        MutexLock lock(&mutex_);
        if (stopping_) return;
        MakeRoomForOne(&immediate_);
        if (stopping_) return;
        immediate_.push_back(std::move(task));
        signalled = WorkerToWake(std::numeric_limits<int64_t>::min());
      }
      if (signalled) wakeup_.Signal();
      return;
    }
    const int64_t deadline_ns = DeadlineAfter(delay_ms);
    auto task = std::make_unique<QueuedTask>(
        QueuedTask{std::move(closure), location, needs_task_body});
    {
      MutexLock lock(&mutex_);
      if (stopping_) return;
      MakeRoomForOne(&heap_);
      if (stopping_) return;
      heap_.push_back({deadline_ns, next_sequence_++, std::move(task)});
      std::push_heap(heap_.begin(), heap_.end(), RunsLater());
      signalled = WorkerToWake(deadline_ns);
    }
    if (signalled) wakeup_.Signal();
  }

  // Makes room for one more element of `queue` without allocating or
  // freeing under the lock: the larger array is allocated, and the old one
  // freed, with the lock released. The queue may change meanwhile.
  template <typename T>
  void MakeRoomForOne(std::vector<T>* queue)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    while (queue->size() == queue->capacity()) {
      const size_t wanted = std::max<size_t>(64, queue->capacity() * 2);
      mutex_.Unlock();
      std::vector<T> larger;
      larger.reserve(wanted);
      mutex_.Lock();
      if (queue->size() == queue->capacity() && wanted > queue->size()) {
        std::move(queue->begin(), queue->end(), std::back_inserter(larger));
        queue->swap(larger);
      }
      mutex_.Unlock();
      larger = std::vector<T>();
      mutex_.Lock();
    }
  }

  // A reference to this executor when the worker waits and a task due at
  // `due_ns` comes before its wake-up; null otherwise. The caller signals
  // the worker after releasing the lock, so that the worker does not wake
  // into a held lock, and holds the reference across the signal: once the
  // lock is released a task may already have dropped every other one.
  std::shared_ptr<ThreadExecutor> WorkerToWake(int64_t due_ns)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    if (!worker_waiting_ || due_ns >= worker_wakes_at_ns_) return nullptr;
    // One signal is enough until the worker waits again.
    worker_waiting_ = false;
    // The waiting worker holds a reference, so this one can be had.
    return shared_from_this();
  }

  // Waits for a post, Stop, or the earliest deadline.
  void Wait(MutexLock* lock) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    worker_waiting_ = true;
    if (heap_.empty()) {
      worker_wakes_at_ns_ = std::numeric_limits<int64_t>::max();
      wakeup_.Wait(lock);
    } else {
      worker_wakes_at_ns_ = heap_.front().deadline_ns;
      const int64_t now = SteadyNowNanos();
      if (now < worker_wakes_at_ns_) {
        wakeup_.WaitFor(lock, worker_wakes_at_ns_ - now);
      }
    }
    worker_waiting_ = false;
  }

  // The worker's boundary: nothing a task throws ends the thread.
  void Run(QueuedTask& task) {
    if (!ORVIK_ASSERT_NO_DELEGATE(static_cast<bool>(task.closure))) return;
    try {
      if (task.needs_task_body) {
        RunPostedTask(task.location, std::move(task.closure));
      } else {
        task.closure();
        task.closure.Reset();
      }
    } catch (...) {
      internal::ReportEscapedException("Worker task", task.location);
    }
  }

  const std::string name_;
  Mutex mutex_;
  CondVar wakeup_;
  std::function<void()> on_stopped_ ABSL_GUARDED_BY(mutex_);
  bool stopping_ ABSL_GUARDED_BY(mutex_) = false;
  std::vector<QueuedTask> immediate_ ABSL_GUARDED_BY(mutex_);
  std::vector<DelayedTask> heap_ ABSL_GUARDED_BY(mutex_);
  uint64_t next_sequence_ ABSL_GUARDED_BY(mutex_) = 0;
  // Whether the worker waits, and until when (the maximum: until signalled).
  bool worker_waiting_ ABSL_GUARDED_BY(mutex_) = false;
  int64_t worker_wakes_at_ns_ ABSL_GUARDED_BY(mutex_) = 0;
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
      MutexLock lock(&mutex_);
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
    MutexLock lock(&mutex_);
    detach_on_stop_ = true;
  }

  const std::shared_ptr<ThreadExecutor>& executor() const { return executor_; }
  uint64_t thread_id() const { return thread_id_.get(); }

 private:
  const std::shared_ptr<ThreadExecutor> executor_;
  std::shared_future<uint64_t> thread_id_;
  std::thread thread_;
  Mutex mutex_;
  bool detach_on_stop_ ABSL_GUARDED_BY(mutex_) = false;
  bool stop_requested_ ABSL_GUARDED_BY(mutex_) = false;
};

TaskExecutorThread::TaskExecutorThread(std::string name, Tracer* tracer)
    : impl_(std::make_unique<Impl>(std::move(name), tracer)),
      executor_(impl_->executor().get()) {}

TaskExecutorThread::~TaskExecutorThread() { impl_->Stop(); }

void TaskExecutorThread::Stop() { impl_->Stop(); }

void TaskExecutorThread::DetachOnStop() { impl_->DetachOnStop(); }

void TaskExecutorThread::SetOnStopped(std::function<void()> on_stopped) {
  impl_->executor()->SetOnStopped(std::move(on_stopped));
}

const std::string& TaskExecutorThread::name() const {
  return impl_->executor()->name();
}

std::shared_ptr<TaskExecutor> TaskExecutorThread::executor() const {
  return impl_->executor();
}

uint64_t TaskExecutorThread::thread_id() const { return impl_->thread_id(); }

int32_t TaskExecutorThread::RunningCount() { return g_running_count.load(); }

}  // namespace orvik
