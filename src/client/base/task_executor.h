#ifndef CLIENT_BASE_TASK_EXECUTOR_H_
#define CLIENT_BASE_TASK_EXECUTOR_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "client/base/assert.h"
#include "client/base/function_invoker.h"
#include "client/base/location.h"
#include "client/base/posted_task.h"
#include "client/base/trace.h"

namespace orvik {

class ExecutionContext;
class ExecutionContextPool;

// Opens a span for a piece of executor work: an empty handle when there is
// no tracer, otherwise the tracer's span (empty while tracing is off).
TraceHandle BeginTrace(Tracer* tracer, Location location, std::string name,
                       TraceArguments arguments);

// Decides, from inside a catch-all handler, whether the exception being
// handled may leave a task for whoever ran the task instead of being
// reported there. An embedding whose own errors must reach the caller that
// ran the task (the Python module, for the interpreter's errors) sets it
// once at start-up; null, the default, lets nothing through.
using TaskExceptionFilter = bool (*)();
void SetTaskExceptionFilter(TaskExceptionFilter filter);

namespace internal {

// Asks the filter about the exception being handled; false without one.
bool TaskExceptionPassesThrough();

}  // namespace internal

// Where native code runs its work. The application implements ScheduleWork
// (the Python executor); ThreadExecutor is the runtime's own implementation.
// Closures are posted with a Location and run on the executor's threads.
class TaskExecutor {
 public:
  // Shared by the executor and every task posted through it, so it outlives
  // the executor while tasks are still queued somewhere.
  struct State {
    // When set, every task that starts afterwards does nothing.
    std::atomic<bool> stopped{false};
    // True while a task body is running its closure.
    std::atomic<bool> running{false};
    // Task bodies that got past the stopped check.
    std::atomic<uint64_t> tasks_run{0};
  };

  explicit TaskExecutor(Tracer* tracer = nullptr);
  TaskExecutor(const TaskExecutor&) = delete;
  TaskExecutor& operator=(const TaskExecutor&) = delete;
  virtual ~TaskExecutor();

  // Runs `schedule_work_closure` once, on a thread of the implementation's
  // choice, no sooner than `delay_ms` from now (0: as soon as possible).
  virtual void ScheduleWork(uint32_t delay_ms, const Location& location,
                            std::function<void()> schedule_work_closure) = 0;

  // Extension point without a user so far; does nothing.
  virtual void OnIdle();

  // Posts a task that runs `function` inside an execution context of this
  // executor's pool. Only executors that have a pool can serve it; others
  // report an assertion and drop the function.
  virtual void RunInContext(const Location& location,
                            std::function<void(ExecutionContext*)> function);

  // The execution-context pool, to be used only on the thread that owns it
  // (a thread-backed executor's worker); null for executors without one.
  virtual ExecutionContextPool* GetExecutionContextPool();

  template <typename Closure>
  void PostDelayedTask(uint32_t delay_ms, const Location& location,
                       Closure closure) {
    if (runs_posted_tasks_) {
      SchedulePostedTask(delay_ms, location,
                         internal::PostedTask(std::move(closure)));
      return;
    }
    std::function<void()> task = internal::BindFunction<void()>(
        &RunTask<Closure>, state_, location, std::move(closure), tracer_);
    ScheduleWork(delay_ms, location, std::move(task));
  }

  template <typename Closure>
  void PostTask(const Location& location, Closure closure) {
    PostDelayedTask(0, location, std::move(closure));
  }

  // The body of every posted task. A stopped State drops the closure unrun.
  // What the closure throws is reported as a failed assertion, unless the
  // task exception filter lets it through; either way the State is left
  // consistent.
  template <typename Closure>
  static void RunTask(const std::shared_ptr<State>& state,
                      const Location& location, Closure closure,
                      Tracer* tracer) {
    if (state->stopped.load()) return;
    TraceHandle span = BeginTrace(tracer, location, "RunTask", {});
    state->tasks_run.fetch_add(1);
    state->running.store(true);
    try {
      closure();
    } catch (...) {
      state->running.store(false);
      if (internal::TaskExceptionPassesThrough()) throw;
      internal::ReportEscapedException("Task", location);
    }
    state->running.store(false);
  }

  Tracer* tracer() const { return tracer_; }
  const std::shared_ptr<State>& state() const { return state_; }

 protected:
  // Marks an executor that queues and runs posted tasks itself: posts reach
  // SchedulePostedTask whole, with their closure moved rather than wrapped
  // for ScheduleWork, and the executor runs each through RunPostedTask.
  struct RunsPostedTasks {};
  TaskExecutor(Tracer* tracer, RunsPostedTasks);

  // Takes one posted task of an executor made with RunsPostedTasks. The
  // default hands it to ScheduleWork.
  virtual void SchedulePostedTask(uint32_t delay_ms, const Location& location,
                                  internal::PostedTask task);

  // The body of a task taken by SchedulePostedTask (see RunTask).
  void RunPostedTask(const Location& location, internal::PostedTask task) {
    RunTask(state_, location, std::move(task), tracer_);
  }

 private:
  Tracer* const tracer_;
  const std::shared_ptr<State> state_;
  const bool runs_posted_tasks_ = false;
  // Expires with the executor, so that work which outlives it (see
  // RunInContext) can tell.
  const std::shared_ptr<TaskExecutor*> alive_;
};

}  // namespace orvik

#endif  // CLIENT_BASE_TASK_EXECUTOR_H_
