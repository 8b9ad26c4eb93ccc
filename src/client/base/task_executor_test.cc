/*
 * Tests TaskExecutor through RecordingExecutor, which stores each ScheduleWork call so that a test
 * runs the wrapped closures itself and inspects State, the recorded log lines and the trace events
 * in between. The cases cover delays and locations, counting and the running flag, the RunTask
 * span, stopped and outliving State, per-run closure copies, reported and filtered exceptions, and
 * RunInContext with a pool, without one, and after its executor is gone. The last tests check the
 * function invoker layer: copies of a converted std::function share one bound invoker, and a
 * method binding keeps its object alive.
 */
#include "client/base/task_executor.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "client/base/execution_context.h"
#include "client/base/testing/recording_provider.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace orvik {
namespace {

using ::testing::HasSubstr;

// Keeps what reaches ScheduleWork so that tests decide when tasks run.
class RecordingExecutor : public TaskExecutor {
 public:
  // Built without RunsPostedTasks, so each post reaches ScheduleWork already wrapped in RunTask.
  explicit RecordingExecutor(Tracer* tracer = nullptr) : TaskExecutor(tracer) {}

  struct Work {
    uint32_t delay_ms;
    Location location;
    std::function<void()> closure;
  };

  void ScheduleWork(uint32_t delay_ms, const Location& location,
                    std::function<void()> closure) override {
    work.push_back({delay_ms, location, std::move(closure)});
  }

  ExecutionContextPool* GetExecutionContextPool() override { return pool; }

  std::vector<Work> work;
  ExecutionContextPool* pool = nullptr;
};

// Keeps the trace records it is given.
class TraceRecords : public test::RecordingProvider {
 public:
  void RecordTraceEvent(const TraceEvent& event) override {
    events.push_back(event);
  }
  std::vector<TraceEvent> events;
};

// Counts the copies made of it, to show where the closure is copied.
struct CopyCounter {
  explicit CopyCounter(std::shared_ptr<int> copies) : copies(copies) {}
  // Only copies count; the defaulted move leaves the counter alone.
  CopyCounter(const CopyCounter& other) : copies(other.copies) { ++*copies; }
  CopyCounter(CopyCounter&&) = default;
  std::shared_ptr<int> copies;
};

class TaskExecutorTest : public ::testing::Test {
 protected:
  // Keeps only error-level lines, which is where failed assertions and escaped exceptions appear.
  std::vector<std::string> ErrorLines() const {
    std::vector<std::string> lines;
    for (const auto& line : provider_->lines()) {
      if (line.level == LogLevel::kError) lines.push_back(line.text);
    }
    return lines;
  }

  std::shared_ptr<test::RecordingProvider> provider_ =
      test::ResetLoggerWithRecordingProvider();
  RecordingExecutor executor_;
};

TEST_F(TaskExecutorTest, PostsReachScheduleWorkWithDelayAndLocation) {
  const Location& here = ORVIK_FROM_HERE;
  executor_.PostTask(here, [] {});
  executor_.PostDelayedTask(250, here, [] {});
  ASSERT_EQ(executor_.work.size(), 2u);
  EXPECT_EQ(executor_.work[0].delay_ms, 0u);
  EXPECT_EQ(executor_.work[1].delay_ms, 250u);
  for (const auto& work : executor_.work) {
    EXPECT_EQ(work.location.ToString(), here.ToString());
  }
}

TEST_F(TaskExecutorTest, TaskRunsAndCountsWithoutATracer) {
  int runs = 0;
  executor_.PostTask(ORVIK_FROM_HERE, [&runs, state = executor_.state()] {
    EXPECT_TRUE(state->running.load());
    ++runs;
  });
  // Posting runs nothing: tasks_run grows only once the wrapped closure is called.
  EXPECT_EQ(executor_.state()->tasks_run.load(), 0u);
  executor_.work[0].closure();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(executor_.state()->tasks_run.load(), 1u);
  EXPECT_FALSE(executor_.state()->running.load());
}

TEST_F(TaskExecutorTest, TaskRunsInsideARunTaskSpanOfTheExecutorsTracer) {
  auto records = std::make_shared<TraceRecords>();
  Tracer tracer(records);
  tracer.EnableEventTracing();
  RecordingExecutor executor(&tracer);
  size_t records_while_running = 0;
  executor.PostTask(ORVIK_FROM_HERE,
                    [&] { records_while_running = records->events.size(); });
  executor.work[0].closure();
  // One record exists while the closure runs, the BEGIN of the span. Its END, with the same id,
  // comes after the closure returns.
  EXPECT_EQ(records_while_running, 1u);
  ASSERT_EQ(records->events.size(), 2u);
  const TraceEvent& begin = records->events[0];
  EXPECT_EQ(begin.type(), TraceEvent::BEGIN);
  EXPECT_EQ(begin.name(), "RunTask");
  EXPECT_EQ(begin.location().file(), "task_executor_test.cc");
  EXPECT_EQ(records->events[1].type(), TraceEvent::END);
  EXPECT_EQ(records->events[1].id(), begin.id());
}

TEST_F(TaskExecutorTest, StoppedStateDropsTasksUnrunAndUncounted) {
  auto owned = std::make_shared<int>(0);
  std::weak_ptr<int> alive = owned;
  bool ran = false;
  executor_.PostTask(ORVIK_FROM_HERE,
                     [&ran, owned = std::move(owned)] { ran = true; });
  // Stopped after the post but before the run, so the check inside RunTask is what drops the
  // closure.
  executor_.state()->stopped.store(true);
  executor_.work[0].closure();
  EXPECT_FALSE(ran);
  EXPECT_EQ(executor_.state()->tasks_run.load(), 0u);
  executor_.work.clear();
  // The dropped closure's capture lives as long as the queued std::function holds it.
  EXPECT_TRUE(alive.expired());
}

TEST_F(TaskExecutorTest, StateOutlivesTheExecutorWhileTasksAreQueued) {
  std::function<void()> task;
  std::weak_ptr<TaskExecutor::State> state;
  {
    RecordingExecutor executor;
    state = executor.state();
    executor.PostTask(ORVIK_FROM_HERE, [] {});
    task = std::move(executor.work[0].closure);
  }
  ASSERT_FALSE(state.expired());
  // The queued task keeps State alive after the executor is gone, and its run still counts.
  task();
  EXPECT_EQ(state.lock()->tasks_run.load(), 1u);
  task = nullptr;
  EXPECT_TRUE(state.expired());
}

TEST_F(TaskExecutorTest, EveryRunGetsAFreshCopyOfTheClosure) {
  auto copies = std::make_shared<int>(0);
  std::vector<int> seen;
  executor_.PostTask(ORVIK_FROM_HERE,
                     [&seen, counter = CopyCounter(copies),
                      calls = 0]() mutable { seen.push_back(++calls); });
  const int copies_after_post = *copies;
  // A difference of 2 over two runs means the std::function copy made here added no copy of the
  // closure. Each run copies it once, since RunTask takes the closure by value.
  std::function<void()> task = executor_.work[0].closure;
  task();
  task();
  // A mutable closure that kept its state between runs would count 1, 2.
  EXPECT_EQ(seen, (std::vector<int>{1, 1}));
  EXPECT_EQ(*copies - copies_after_post, 2);
  EXPECT_EQ(executor_.state()->tasks_run.load(), 2u);
}

TEST_F(TaskExecutorTest, FailingClosuresAreReportedAndLeaveTheStateSound) {
  struct Case {
    const char* name;
    std::function<void()> closure;
    const char* expected_text;
  };
  // Three ways a closure can fail: an std::exception whose message is reported, any other thrown
  // value reported as having thrown, and an empty std::function, which throws bad_function_call
  // when called.
  const std::vector<Case> cases = {
      {"throws std::exception", [] { throw std::runtime_error("disk gone"); },
       "disk gone"},
      {"throws something else", [] { throw 42; }, "threw"},
      {"empty", std::function<void()>(), "bad_function_call"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh provider per case, so ErrorLines sees only this case's two lines.
    provider_ = test::ResetLoggerWithRecordingProvider();
    RecordingExecutor executor;
    executor.PostTask(ORVIK_FROM_HERE, c.closure);
    bool next_ran = false;
    executor.PostTask(ORVIK_FROM_HERE, [&next_ran] { next_ran = true; });
    executor.work[0].closure();
    executor.work[1].closure();
    EXPECT_TRUE(next_ran);
    EXPECT_FALSE(executor.state()->running.load());
    // The failed task still counts, since RunTask counts before calling the closure.
    EXPECT_EQ(executor.state()->tasks_run.load(), 2u);
    const std::vector<std::string> errors = ErrorLines();
    // Each failure logs the exception with the posting file first, then a failed assertion.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_THAT(errors[0], HasSubstr(c.expected_text));
    EXPECT_THAT(errors[0], HasSubstr("task_executor_test.cc"));
    EXPECT_THAT(errors[1], HasSubstr("Assertion failed: "));
  }
}

// What an embedding's own error looks like to the runtime.
struct EmbedderError {
  std::string text;
};

bool LetEmbedderErrorsThrough() {
  try {
    // Rethrows the exception being handled to test its type. This is meaningful only inside a
    // handler, which is where RunTask asks the filter.
    throw;
  } catch (const EmbedderError&) {
    return true;
  } catch (...) {
    return false;
  }
}

TEST_F(TaskExecutorTest, FilteredExceptionsLeaveTheTaskWithTheStateRestored) {
  SetTaskExceptionFilter(&LetEmbedderErrorsThrough);
  executor_.PostTask(ORVIK_FROM_HERE, [] { throw EmbedderError{"raised"}; });
  executor_.PostTask(ORVIK_FROM_HERE, [] { throw std::runtime_error("x"); });
  try {
    executor_.work[0].closure();
    ADD_FAILURE() << "the embedder's error was swallowed";
  } catch (const EmbedderError& e) {
    EXPECT_EQ(e.text, "raised");
  }
  // RunTask clears running before rethrowing, and an exception that passes through is not logged.
  EXPECT_FALSE(executor_.state()->running.load());
  EXPECT_TRUE(ErrorLines().empty());

  // Everything else is still reported at the task.
  executor_.work[1].closure();
  EXPECT_THAT(ErrorLines(), ::testing::Contains(HasSubstr("x")));
  EXPECT_FALSE(executor_.state()->running.load());
  EXPECT_EQ(executor_.state()->tasks_run.load(), 2u);
  // The filter is process-wide, so it is reset for later tests.
  SetTaskExceptionFilter(nullptr);
}

TEST_F(TaskExecutorTest, RunInContextRunsTheFunctionInAContextOfThePool) {
  ExecutionContextPool pool;
  executor_.pool = &pool;
  ExecutionContext* ran_in = nullptr;
  const Location& here = ORVIK_FROM_HERE;
  executor_.RunInContext(
      here, [&ran_in](ExecutionContext* context) { ran_in = context; });
  ASSERT_EQ(executor_.work.size(), 1u);
  EXPECT_EQ(executor_.work[0].delay_ms, 0u);
  EXPECT_EQ(executor_.work[0].location.ToString(), here.ToString());
  executor_.work[0].closure();
  ASSERT_NE(ran_in, nullptr);
  EXPECT_EQ(ran_in->location().ToString(), here.ToString());
  // The pool is consulted only when the work runs. It holds one context afterwards, and that
  // context carries the posting location.
  EXPECT_EQ(pool.context_count(), 1u);
}

TEST_F(TaskExecutorTest, RunInContextWithoutAPoolDropsTheFunction) {
  bool ran = false;
  executor_.RunInContext(ORVIK_FROM_HERE,
                         [&ran](ExecutionContext*) { ran = true; });
  executor_.work[0].closure();
  EXPECT_FALSE(ran);
  const std::vector<std::string> errors = ErrorLines();
  ASSERT_EQ(errors.size(), 2u);
  // The assertion line comes first, then the error naming the missing pool.
  EXPECT_THAT(errors[0], HasSubstr("Assertion failed: pool != nullptr"));
  EXPECT_THAT(errors[1], HasSubstr("no execution context pool"));
}

TEST_F(TaskExecutorTest, RunInContextWorkThatOutlivesItsExecutorIsDropped) {
  bool ran = false;
  std::function<void()> work;
  {
    RecordingExecutor executor;
    executor.RunInContext(ORVIK_FROM_HERE,
                          [&ran](ExecutionContext*) { ran = true; });
    work = std::move(executor.work[0].closure);
  }
  // The executor is destroyed, so the alive check drops the function before the pool check is
  // reached. Unlike a missing pool, this logs nothing.
  work();
  EXPECT_FALSE(ran);
  EXPECT_THAT(ErrorLines(), ::testing::IsEmpty());
}

// The invoker layer on its own, as the token bucket and promise joins use it.
TEST(FunctionInvokerTest, ConvertedCallablesShareOneInvoker) {
  // Static, so that the captureless static Add can reach it through a plain function pointer.
  static int total = 0;
  struct Adder {
    static void Add(int amount, bool value) {
      total += value ? amount : -amount;
    }
  };
  total = 0;
  internal::Function<void(bool)> function =
      internal::BindFunction<void(bool)>(&Adder::Add, 5);
  std::function<void(bool)> a = function;
  std::function<void(bool)> b = a;
  a(true);
  b(false);
  function(true);
  EXPECT_EQ(total, 5);
}

TEST(FunctionInvokerTest, MethodInvokerKeepsItsObjectAlive) {
  struct Join {
    void SetResult(unsigned index, bool value) {
      results.emplace_back(index, value);
    }
    std::vector<std::pair<unsigned, bool>> results;
  };
  auto join = std::make_shared<Join>();
  std::weak_ptr<Join> weak = join;
  std::function<void(bool)> callback =
      internal::BindMethod<void(bool)>(&Join::SetResult, join, 3u);
  join.reset();
  ASSERT_FALSE(weak.expired());
  callback(true);
  EXPECT_EQ(weak.lock()->results,
            (std::vector<std::pair<unsigned, bool>>{{3u, true}}));
  callback = nullptr;
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace orvik
