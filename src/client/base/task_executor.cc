/*
 * Holds the non-template parts of TaskExecutor: a process-wide exception filter that task bodies
 * consult, the span helper they open, and the constructors that create the shared State and the
 * alive_ token. RunInContext posts a wrapper that, when it runs, checks that the executor still
 * exists and only then asks it for its pool. The default SchedulePostedTask adapts one posted task
 * to ScheduleWork.
 */
#include "client/base/task_executor.h"

#include <atomic>
#include <utility>

#include "client/base/assert.h"
#include "client/base/execution_context.h"
#include "client/base/logging.h"

namespace orvik {
namespace {

// Atomic, so a filter set once can be read by task bodies on any thread without a lock. Null lets
// nothing through.
std::atomic<TaskExceptionFilter> task_exception_filter{nullptr};

}  // namespace

void SetTaskExceptionFilter(TaskExceptionFilter filter) {
  task_exception_filter.store(filter);
}

namespace internal {

bool TaskExceptionPassesThrough() {
  const TaskExceptionFilter filter = task_exception_filter.load();
  return filter != nullptr && filter();
}

}  // namespace internal

TraceHandle BeginTrace(Tracer* tracer, Location location, std::string name,
                       TraceArguments arguments) {
  if (tracer == nullptr) return TraceHandle();
  return tracer->MakeSpan(location, std::move(name), std::move(arguments));
}

TaskExecutor::TaskExecutor(Tracer* tracer)
    : tracer_(tracer),
      state_(std::make_shared<State>()),
      alive_(std::make_shared<TaskExecutor*>(this)) {}

TaskExecutor::TaskExecutor(Tracer* tracer, RunsPostedTasks)
    : tracer_(tracer),
      state_(std::make_shared<State>()),
      runs_posted_tasks_(true),
      alive_(std::make_shared<TaskExecutor*>(this)) {}

TaskExecutor::~TaskExecutor() = default;

void TaskExecutor::OnIdle() {}

void TaskExecutor::RunInContext(
    const Location& location, std::function<void(ExecutionContext*)> function) {
  // Captures a weak reference to alive_ rather than this. The pool is looked up only when the task
  // runs, on the executor's thread.
  PostTask(location, [executor = std::weak_ptr<TaskExecutor*>(alive_), location,
                      function = std::move(function)]() mutable {
    // Work that outlives its executor is dropped, as the executor's own
    // queued work is.
    const std::shared_ptr<TaskExecutor*> alive = executor.lock();
    if (alive == nullptr) return;
    ExecutionContextPool* pool = (*alive)->GetExecutionContextPool();
    // Logs the failed assertion before the error below, in the order the tests expect.
    if (!ORVIK_ASSERT_NO_DELEGATE(pool != nullptr)) {
      ORVIK_LOG_ERROR(
          "RunInContext from %s: the executor has no execution context pool; "
          "the function is dropped",
          location.ToString().c_str());
      return;
    }
    pool->Run(location, std::move(function));
  });
}

void TaskExecutor::SchedulePostedTask(uint32_t delay_ms,
                                      const Location& location,
                                      internal::PostedTask task) {
  // std::function copies what it holds; the task is shared instead.
  auto shared = std::make_shared<internal::PostedTask>(std::move(task));
  ScheduleWork(delay_ms, location,
               [state = state_, location, shared, tracer = tracer_] {
                 // std::ref makes RunTask's by-value Closure a reference, so the shared task is
                 // run in place instead of being copied.
                 RunTask(state, location, std::ref(*shared), tracer);
               });
}

ExecutionContextPool* TaskExecutor::GetExecutionContextPool() {
  return nullptr;
}

}  // namespace orvik
