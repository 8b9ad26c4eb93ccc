/*
 * Checks the virtual-time executor: ordering by due time, then by posting order; nothing runs
 * until asked; tasks posted by tasks join the same advance; overdue tasks; recording of
 * ScheduleWork arguments; dropping queued tasks on destruction; and a RunTask trace span around
 * each task.
 */
#include "client/base/testing/fake_task_executor.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "client/base/instrumentation.h"
#include "client/base/location.h"
#include "client/base/stopwatch.h"
#include "client/base/trace.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace orvik {
namespace test {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class FakeTaskExecutorTest : public ::testing::Test {
 protected:
  // Posts a task that logs `name` with the virtual time, in ms since the
  // test started, at which it ran.
  void Post(uint32_t delay_ms, std::string name) {
    executor_.PostDelayedTask(delay_ms, ORVIK_FROM_HERE,
                              [this, name] { Record(name); });
  }
  void Record(const std::string& name) {
    runs_.push_back(name + "@" + std::to_string(start_.ElapsedMillis()));
  }

  FakeTaskExecutor executor_;
  // Constructed after executor_, so it starts on the fake clock that the executor installed, and
  // its elapsed time is virtual time.
  Stopwatch start_;
  std::vector<std::string> runs_;
};

TEST_F(FakeTaskExecutorTest, RunsByDueTimeThenPostingOrderAtTheirDueTime) {
  Post(20, "a");
  Post(10, "b");
  Post(10, "c");
  Post(0, "d");
  executor_.AdvanceTimeBy(milliseconds(30));
  // d is due at 0, b and c at 10 with b posted first, and a at 20; afterwards the clock stands at
  // the 30 ms end.
  EXPECT_THAT(runs_, ElementsAre("d@0", "b@10", "c@10", "a@20"));
  EXPECT_EQ(start_.ElapsedMillis(), 30);
  EXPECT_EQ(executor_.state()->tasks_run.load(), 4u);
}

TEST_F(FakeTaskExecutorTest, NothingRunsUntilAskedAndLaterTasksWait) {
  Post(0, "now");
  Post(50, "later");
  EXPECT_THAT(runs_, IsEmpty());
  executor_.RunUntilIdle();
  EXPECT_THAT(runs_, ElementsAre("now@0"));
  executor_.AdvanceTimeBy(milliseconds(49));
  // The later task is due at 50, past the end of 49, so it stays queued.
  EXPECT_THAT(runs_, ElementsAre("now@0"));
  EXPECT_EQ(executor_.pending_task_count(), 1u);
  executor_.AdvanceTimeBy(milliseconds(1));
  EXPECT_THAT(runs_, ElementsAre("now@0", "later@50"));
  EXPECT_EQ(executor_.pending_task_count(), 0u);
}

TEST_F(FakeTaskExecutorTest,
       TasksPostedByTasksRunWhenTheyFallDueInTheSameAdvance) {
  executor_.PostDelayedTask(10, ORVIK_FROM_HERE, [this] {
    Record("outer");
    // These are posted while the clock reads 10, so they fall due at 10, 25 and 110.
    Post(0, "immediate");
    Post(15, "inside");
    Post(100, "outside");
  });
  // An earlier task posted after a later one still runs first.
  Post(12, "queued");
  // The outside task, due at 110, is beyond the 30 ms end and stays pending, which is why one task
  // remains.
  executor_.AdvanceTimeBy(milliseconds(30));
  EXPECT_THAT(
      runs_, ElementsAre("outer@10", "immediate@10", "queued@12", "inside@25"));
  EXPECT_EQ(executor_.pending_task_count(), 1u);
}

TEST_F(FakeTaskExecutorTest,
       RunUntilIdleRunsChainsOfImmediateTasksWithoutMovingTime) {
  executor_.PostTask(ORVIK_FROM_HERE, [this] {
    Record("first");
    Post(0, "second");
  });
  // The end equals the current time, and the second task is due at that same time, so it runs in
  // the same call.
  executor_.RunUntilIdle();
  EXPECT_THAT(runs_, ElementsAre("first@0", "second@0"));
  EXPECT_EQ(start_.ElapsedMillis(), 0);
}

TEST_F(FakeTaskExecutorTest,
       TaskOverdueAfterTheClockMovedAloneRunsWithoutTurningItBack) {
  Post(10, "a");
  // The clock moves alone to 25; the task due at 10 is then overdue.
  executor_.clock().Advance(milliseconds(25));
  executor_.RunUntilIdle();
  // It runs at 25, because the executor only moves the clock forward to a due time that is still
  // ahead.
  EXPECT_THAT(runs_, ElementsAre("a@25"));
}

TEST_F(FakeTaskExecutorTest, RecordsWhatEachScheduleWorkCallWasGiven) {
  const Location& here = ORVIK_FROM_HERE;
  executor_.PostDelayedTask(7, here, [] {});
  executor_.PostTask(here, [] {});
  const std::vector<FakeTaskExecutor::ScheduledWork> work =
      executor_.scheduled_work();
  ASSERT_EQ(work.size(), 2u);
  EXPECT_EQ(work[0].delay_ms, 7u);
  // PostTask reaches ScheduleWork with a delay of 0.
  EXPECT_EQ(work[1].delay_ms, 0u);
  EXPECT_EQ(work[1].location.ToString(), here.ToString());
}

TEST_F(FakeTaskExecutorTest, DroppingTheExecutorDropsQueuedTasksUnrun) {
  auto executor = std::make_unique<FakeTaskExecutor>();
  auto witness = std::make_shared<int>(0);
  executor->PostTask(ORVIK_FROM_HERE, [witness] { ++*witness; });
  // The second reference is the copy held by the queued closure.
  EXPECT_EQ(witness.use_count(), 2);
  executor.reset();
  // Destroying the executor releases the closure without running it, as the unchanged counter
  // shows.
  EXPECT_EQ(witness.use_count(), 1);
  EXPECT_EQ(*witness, 0);
}

// Keeps the trace records it is handed.
class RecordingTraceRecorder : public TraceRecorder {
 public:
  void RecordTraceEvent(const TraceEvent& event) override {
    events.push_back(event);
  }
  void BeginFieldEvent(FieldEvent, uint64_t) override {}
  void EndFieldEvent(FieldEvent, bool, uint64_t) override {}

  std::vector<TraceEvent> events;
};

TEST(FakeTaskExecutorTracingTest, EachTaskRunsInARunTaskSpan) {
  auto recorder = std::make_shared<RecordingTraceRecorder>();
  Tracer tracer(recorder);
  tracer.EnableEventTracing();
  FakeTaskExecutor executor(&tracer);
  const Location& here = ORVIK_FROM_HERE;
  bool running_inside = false;
  executor.PostDelayedTask(5, here, [&] {
    // Read while the task runs, to see that the executor's state marks it as running.
    running_inside = executor.state()->running.load();
    // Moving the clock inside the task puts 700 µs between the span's begin and end events, so the
    // end event is recorded after the task returns.
    executor.clock().Advance(std::chrono::microseconds(700));
  });
  executor.AdvanceTimeBy(milliseconds(5));
  EXPECT_TRUE(running_inside);
  ASSERT_EQ(recorder->events.size(), 2u);
  const TraceEvent& begin = recorder->events[0];
  const TraceEvent& end = recorder->events[1];
  EXPECT_EQ(begin.type(), TraceEvent::BEGIN);
  EXPECT_EQ(begin.name(), "RunTask");
  EXPECT_EQ(begin.location().identifier(), here.function_name);
  EXPECT_EQ(begin.location().line(), here.line_number);
  EXPECT_EQ(end.type(), TraceEvent::END);
  EXPECT_EQ(end.id(), begin.id());
  EXPECT_EQ(end.wall_timestamp_usec() - begin.wall_timestamp_usec(), 700u);
}

}  // namespace
}  // namespace test
}  // namespace orvik
