#ifndef CLIENT_BASE_TASK_EXECUTOR_THREAD_H_
#define CLIENT_BASE_TASK_EXECUTOR_THREAD_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "client/base/location.h"
#include "client/base/task_executor.h"

namespace orvik {

class Tracer;

// A task executor backed by one named worker thread of its own. Immediate
// tasks run in posting order, delayed ones by deadline; work posted through
// RunInContext runs in execution contexts of the worker's pool.
//
//   TaskExecutorThread io("io", /*tracer=*/nullptr);
//   io.PostTask(ORVIK_FROM_HERE, [] { ... });
//   io.Stop();  // Runs what is queued now, drops delayed tasks not yet due.
class TaskExecutorThread {
 public:
  // Starts the worker. Throws std::system_error when no thread can be had.
  // `tracer`, when not null, must outlive the worker.
  TaskExecutorThread(std::string name, Tracer* tracer);
  TaskExecutorThread(const TaskExecutorThread&) = delete;
  TaskExecutorThread& operator=(const TaskExecutorThread&) = delete;
  // Stop, then releases the executor.
  ~TaskExecutorThread();

  // Refuses further tasks and lets the worker finish: it runs the immediate
  // tasks queued so far and the delayed ones already due, deletes its
  // context pool, runs the on-stopped closure and ends. Joins the worker,
  // unless DetachOnStop was called or Stop runs on the worker itself; only
  // the first call does anything.
  void Stop();

  // Makes Stop detach the worker instead of waiting for it.
  void DetachOnStop();

  // Run by the worker after its last task.
  void SetOnStopped(std::function<void()> on_stopped);

  const std::string& name() const;

  // Templates, so that a closure is moved whole into the worker's queue
  // instead of through a std::function first.
  template <typename Closure>
  void PostTask(const Location& location, Closure task) {
    executor_->PostTask(location, std::move(task));
  }
  template <typename Closure>
  void PostDelayedTask(uint32_t delay_ms, const Location& location,
                       Closure task) {
    executor_->PostDelayedTask(delay_ms, location, std::move(task));
  }

  std::shared_ptr<TaskExecutor> executor() const;

  // The operating system's id of the worker thread.
  uint64_t thread_id() const;

  // Handles constructed and not yet stopped, process-wide.
  static int32_t RunningCount();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
  // The executor `impl_` holds, for posting without a reference count.
  TaskExecutor* executor_;
};

}  // namespace orvik

#endif  // CLIENT_BASE_TASK_EXECUTOR_THREAD_H_
