/*
 * Exercises ConditionalCallback and the three timers against a fake executor whose virtual clock
 * the tests move by hand. The TimerTest fixture logs each callback run as "name@ms", with the
 * milliseconds read from a stopwatch made with the fixture, so one expected vector checks both the
 * order of runs and the virtual time of each; those times only match because that stopwatch
 * follows the clock the executor advances. Tests post through the fixture's executor, then inspect
 * what it queued, what ran, and the lines the logger recorded.
 */
#include "client/base/timer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "client/base/location.h"
#include "client/base/logging.h"
#include "client/base/stopwatch.h"
#include "client/base/testing/fake_task_executor.h"
#include "client/base/testing/recording_provider.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace orvik {
namespace {

using std::chrono::milliseconds;
using test::FakeTaskExecutor;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr uint32_t kUint32Max = std::numeric_limits<uint32_t>::max();

// Copying the wrapper copies the shared_ptr, not the flag, so setting the flag once disarms both
// the original and the copy.
TEST(ConditionalCallbackTest, CallsThroughOnlyWhileTheSharedFlagIsClear) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  int calls = 0;
  // Class template argument deduction takes Callable from the lambda's type.
  ConditionalCallback callback(cancelled, [&calls] { ++calls; });
  ConditionalCallback copy = callback;
  callback();
  copy();
  EXPECT_EQ(calls, 2);
  *cancelled = true;
  callback();
  copy();
  EXPECT_EQ(calls, 2);
}

// Virtual time, a log of when (in ms since the test started) callbacks ran,
// and the lines the timers log.
class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The backoff timer's scheduling line is at fine level. Its site caches
    // the threshold when first reached, which is after this in every test.
    log_ = test::ResetLoggerWithRecordingProvider();
    Logger::SetSeverityForFile("timer", LogLevel::kFine);
  }

  // Each run appends the name and the stopwatch's whole milliseconds; for example, Recorder("a")
  // run at virtual 100 ms adds "a@100".
  std::function<void()> Recorder(std::string name) {
    return [this, name] {
      runs_.push_back(name + "@" + std::to_string(start_.ElapsedMillis()));
    };
  }
  // The delay of the most recent posting in the fake executor's record, so it only has meaning
  // once something has been posted.
  uint32_t LastPostedDelay() const {
    return executor_.scheduled_work().back().delay_ms;
  }

  FakeTaskExecutor executor_;
  Stopwatch start_;
  std::vector<std::string> runs_;
  std::shared_ptr<test::RecordingProvider> log_;
};

using OneShotTimerTest = TimerTest;

TEST_F(OneShotTimerTest, RunsOnceAfterTheDelay) {
  OneShotTimer timer(&executor_);
  timer.ScheduleOnce(100, ORVIK_FROM_HERE, Recorder("a"));
  executor_.AdvanceTimeBy(milliseconds(99));
  EXPECT_THAT(runs_, IsEmpty());
  // The run still shows 100 after a 1000 ms step, so AdvanceTimeBy runs each task at its own
  // deadline rather than at the end of the step.
  executor_.AdvanceTimeBy(milliseconds(1000));
  EXPECT_THAT(runs_, ElementsAre("a@100"));
}

TEST_F(OneShotTimerTest, IgnoresScheduleOnceWhilePending) {
  OneShotTimer timer(&executor_);
  timer.ScheduleOnce(100, ORVIK_FROM_HERE, Recorder("first"));
  timer.ScheduleOnce(10, ORVIK_FROM_HERE, Recorder("second"));
  // Only one task was posted: the second call returned before posting, so its 10 ms callback never
  // runs.
  EXPECT_EQ(executor_.pending_task_count(), 1u);
  executor_.AdvanceTimeBy(milliseconds(200));
  EXPECT_THAT(runs_, ElementsAre("first@100"));
}

TEST_F(OneShotTimerTest, CallbackMayScheduleItsOwnTimerAgain) {
  OneShotTimer timer(&executor_);
  // `again` reschedules itself through a reference to its own variable; this works because the
  // task clears pending and moves the callback out before calling it, and ScheduleOnce takes its
  // own copy of `again`. Runs stop once three are recorded: 50, 100, 150.
  std::function<void()> again = [&] {
    Recorder("run")();
    if (runs_.size() < 3) timer.ScheduleOnce(50, ORVIK_FROM_HERE, again);
  };
  timer.ScheduleOnce(50, ORVIK_FROM_HERE, again);
  executor_.AdvanceTimeBy(milliseconds(1000));
  EXPECT_THAT(runs_, ElementsAre("run@50", "run@100", "run@150"));
}

TEST_F(OneShotTimerTest, StopDisarmsTheQueuedTaskAndFreesTheTimer) {
  OneShotTimer timer(&executor_);
  timer.ScheduleOnce(100, ORVIK_FROM_HERE, Recorder("stopped"));
  // Stop swaps in a fresh schedule, so this ScheduleOnce is not ignored even though the old task
  // is still queued; that task reaches its deadline disarmed.
  timer.Stop();
  timer.ScheduleOnce(30, ORVIK_FROM_HERE, Recorder("after"));
  executor_.AdvanceTimeBy(milliseconds(200));
  EXPECT_THAT(runs_, ElementsAre("after@30"));
}

TEST_F(OneShotTimerTest, QueuedTaskOutlivingTheTimerDoesNothing) {
  auto timer = std::make_unique<OneShotTimer>(&executor_);
  timer->ScheduleOnce(100, ORVIK_FROM_HERE, Recorder("a"));
  // Destruction sets the shared flag; the task still runs at 100 ms, but its wrapper skips the
  // call.
  timer.reset();
  executor_.AdvanceTimeBy(milliseconds(200));
  EXPECT_THAT(runs_, IsEmpty());
  // The task still counts as run: it is the callback that was disarmed.
  EXPECT_EQ(executor_.state()->tasks_run.load(), 1u);
}

// A stopped or restarted timer's task stays queued until its old deadline;
// the callback it would have run must not stay with it.
TEST_F(OneShotTimerTest, StopAndDestructionReleaseTheCallbackAtOnce) {
  for (bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "stopped");
    auto owned = std::make_shared<int>(0);
    std::weak_ptr<int> alive = owned;
    auto timer = std::make_unique<OneShotTimer>(&executor_);
    // An hour-long delay keeps the task queued well past the check, so the owned int can only
    // expire because Disarm dropped the callback.
    timer->ScheduleOnce(3600 * 1000, ORVIK_FROM_HERE,
                        [owned = std::move(owned)] {});
    ASSERT_FALSE(alive.expired());
    if (destroy) {
      timer.reset();
    } else {
      timer->Stop();
    }
    EXPECT_TRUE(alive.expired());
    // At least one rather than exactly one: the first iteration's disarmed task is still queued
    // during the second.
    EXPECT_GE(executor_.pending_task_count(), 1u);
  }
}

// Timers belong to their executor's thread; a call from elsewhere is
// reported, and the timer still does what it was asked.
TEST_F(OneShotTimerTest, UseFromAnotherThreadIsReported) {
  OneShotTimer timer(&executor_);
  // The thread checker reports the call through the logger but does not block it; the task is
  // posted and runs at 10 ms.
  std::thread([&] {
    timer.ScheduleOnce(10, ORVIK_FROM_HERE, Recorder("elsewhere"));
  }).join();
  executor_.AdvanceTimeBy(milliseconds(10));
  EXPECT_THAT(runs_, ElementsAre("elsewhere@10"));
  bool reported = false;
  for (const auto& line : log_->lines()) {
    if (line.text.find("Current thread: NonOrvikThread") != std::string::npos) {
      reported = true;
    }
  }
  EXPECT_TRUE(reported);
}

TEST_F(OneShotTimerTest, ThrowingCallbackDoesNotEscapeTheExecutor) {
  OneShotTimer timer(&executor_);
  timer.ScheduleOnce(0, ORVIK_FROM_HERE,
                     [] { throw std::runtime_error("callback failed"); });
  // A 0 ms task runs at once under RunUntilIdle, and the executor keeps its exception from
  // reaching the test.
  EXPECT_NO_THROW(executor_.RunUntilIdle());
  // The pending state ended before the callback ran.
  timer.ScheduleOnce(0, ORVIK_FROM_HERE, Recorder("next"));
  executor_.RunUntilIdle();
  EXPECT_THAT(runs_, ElementsAre("next@0"));
}

// Delays and periods reach the executor's 32-bit milliseconds clamped, not
// cut to their low bits.
class DelayClampTest
    : public TimerTest,
      public ::testing::WithParamInterface<std::pair<int64_t, uint32_t>> {};

TEST_P(DelayClampTest, OneShotDelay) {
  OneShotTimer timer(&executor_);
  timer.ScheduleOnce(GetParam().first, ORVIK_FROM_HERE, [] {});
  EXPECT_EQ(LastPostedDelay(), GetParam().second);
}

// A period is also at least 1 ms (see PeriodBelowOneMillisecond...).
TEST_P(DelayClampTest, RepeatingPeriod) {
  RepeatingTimer timer(&executor_);
  timer.Start(GetParam().first, ORVIK_FROM_HERE, [] {});
  // Periods at or below 0 fail the period check and become 1, so cases expecting 0 expect 1 here,
  // including the int64 minimum.
  EXPECT_EQ(LastPostedDelay(), std::max(GetParam().second, 1u));
}

TEST_P(DelayClampTest, BackoffDelay) {
  // The first IncreaseDelay takes the start delay unchanged, so the case's value reaches Schedule
  // and is clamped there.
  BackoffTimer timer(GetParam().first, kInt64Max, 2, &executor_);
  timer.IncreaseDelay();
  timer.Schedule(ORVIK_FROM_HERE, [] {});
  EXPECT_EQ(LastPostedDelay(), GetParam().second);
}

// Each case pairs the requested int64 delay with the uint32 the executor must receive; 2^32 and
// 2^32 + 5 would become 0 and 5 if cut to their low bits, but clamp to the uint32 maximum, and
// negatives clamp to 0.
INSTANTIATE_TEST_SUITE_P(
    Delays, DelayClampTest,
    ::testing::Values(std::make_pair(int64_t{0}, 0u),
                      std::make_pair(int64_t{1500}, 1500u),
                      std::make_pair(int64_t{kUint32Max}, kUint32Max),
                      std::make_pair(int64_t{1} << 32, kUint32Max),
                      std::make_pair((int64_t{1} << 32) + 5, kUint32Max),
                      std::make_pair(kInt64Max, kUint32Max),
                      std::make_pair(int64_t{-5}, 0u),
                      std::make_pair(std::numeric_limits<int64_t>::min(), 0u)));

using RepeatingTimerTest = TimerTest;

TEST_F(RepeatingTimerTest, RunsEveryPeriodStartingOnePeriodLater) {
  RepeatingTimer timer(&executor_);
  EXPECT_FALSE(timer.IsRunning());
  timer.Start(100, ORVIK_FROM_HERE, Recorder("tick"));
  EXPECT_TRUE(timer.IsRunning());
  // 350 ms give ticks at 100, 200 and 300; the one pending task is the tick for 400, queued by the
  // 300 tick before its callback ran.
  executor_.AdvanceTimeBy(milliseconds(350));
  EXPECT_THAT(runs_, ElementsAre("tick@100", "tick@200", "tick@300"));
  // One tick queued at a time.
  EXPECT_EQ(executor_.pending_task_count(), 1u);
}

TEST_F(RepeatingTimerTest, StartNowAddsOneImmediateRun) {
  RepeatingTimer timer(&executor_);
  // The immediate run happens at 0 ms beside the first tick at 100; after 250 ms the tick for 300
  // is still queued.
  timer.StartNow(100, ORVIK_FROM_HERE, Recorder("tick"));
  executor_.AdvanceTimeBy(milliseconds(250));
  EXPECT_THAT(runs_, ElementsAre("tick@0", "tick@100", "tick@200"));
}

TEST_F(RepeatingTimerTest, StartRestartsTheStopwatch) {
  RepeatingTimer timer(&executor_);
  // The stopwatch started with the timer, so 40 ms show before any Start.
  executor_.AdvanceTimeBy(milliseconds(40));
  EXPECT_EQ(timer.stopwatch().ElapsedMillis(), 40);
  timer.Start(100, ORVIK_FROM_HERE, [] {});
  EXPECT_EQ(timer.stopwatch().ElapsedMillis(), 0);
  executor_.AdvanceTimeBy(milliseconds(150));
  EXPECT_EQ(timer.stopwatch().ElapsedMillis(), 150);
}

TEST_F(RepeatingTimerTest, StartingAgainReplacesTheSchedule) {
  RepeatingTimer timer(&executor_);
  timer.StartNow(100, ORVIK_FROM_HERE, Recorder("old"));
  executor_.AdvanceTimeBy(milliseconds(150));
  // At 150 the old schedule has run at 0 and 100; the restart disarms its tick due at 200, and the
  // new chain ticks at 180 and 210 before the clock stops at 220.
  timer.Start(30, ORVIK_FROM_HERE, Recorder("new"));
  executor_.AdvanceTimeBy(milliseconds(70));
  EXPECT_THAT(runs_, ElementsAre("old@0", "old@100", "new@180", "new@210"));
}

TEST_F(RepeatingTimerTest, StopDisarmsTheQueuedTickAndEndsTheChain) {
  RepeatingTimer timer(&executor_);
  timer.StartNow(100, ORVIK_FROM_HERE, Recorder("tick"));
  // Stopped before anything ran: the immediate run and the first tick run disarmed, and the
  // disarmed tick posts no successor, so the queue drains to empty.
  timer.Stop();
  EXPECT_FALSE(timer.IsRunning());
  executor_.AdvanceTimeBy(milliseconds(500));
  EXPECT_THAT(runs_, IsEmpty());
  EXPECT_EQ(executor_.pending_task_count(), 0u);
}

TEST_F(RepeatingTimerTest, CallbackMayStopItsOwnTimer) {
  RepeatingTimer timer(&executor_);
  timer.Start(100, ORVIK_FROM_HERE, [&] {
    Recorder("tick")();
    // The tick at 200 posted its successor before this callback stopped the timer; that successor
    // runs disarmed at 300, after which the queue is empty.
    if (runs_.size() == 2) timer.Stop();
  });
  executor_.AdvanceTimeBy(milliseconds(1000));
  EXPECT_THAT(runs_, ElementsAre("tick@100", "tick@200"));
  EXPECT_EQ(executor_.pending_task_count(), 0u);
}

TEST_F(RepeatingTimerTest, QueuedTickOutlivingTheTimerDoesNothing) {
  auto timer = std::make_unique<RepeatingTimer>(&executor_);
  timer->StartNow(100, ORVIK_FROM_HERE, Recorder("tick"));
  executor_.AdvanceTimeBy(milliseconds(150));
  // Destroyed at 150 after runs at 0 and 100; the tick due at 200 is disarmed and ends the chain.
  timer.reset();
  // The queued tick would touch the destroyed timer if it were not
  // disarmed (AddressSanitizer builds catch that).
  executor_.AdvanceTimeBy(milliseconds(500));
  EXPECT_THAT(runs_, ElementsAre("tick@0", "tick@100"));
  EXPECT_EQ(executor_.pending_task_count(), 0u);
}

TEST_F(RepeatingTimerTest, CallbackMayDestroyItsOwnTimer) {
  auto timer = std::make_unique<RepeatingTimer>(&executor_);
  // The running tick holds the schedule, and RunRepeatingCallback holds its own reference to the
  // callback, so resetting the timer from inside the callback frees neither while the call is in
  // progress.
  timer->Start(100, ORVIK_FROM_HERE, [&] {
    Recorder("tick")();
    // The tick that runs this must not touch the timer afterwards
    // (AddressSanitizer builds catch that).
    if (runs_.size() == 2) timer.reset();
  });
  executor_.AdvanceTimeBy(milliseconds(1000));
  EXPECT_THAT(runs_, ElementsAre("tick@100", "tick@200"));
}

TEST_F(RepeatingTimerTest, StopReleasesTheCallbackAtOnce) {
  auto owned = std::make_shared<int>(0);
  std::weak_ptr<int> alive = owned;
  RepeatingTimer timer(&executor_);
  // Stop drops the schedule's callback; the queued tasks keep only the schedule, so the owned int
  // expires at once.
  timer.StartNow(3600 * 1000, ORVIK_FROM_HERE, [owned = std::move(owned)] {});
  timer.Stop();
  EXPECT_TRUE(alive.expired());
}

// A period of 0 (or less) would run the callback back to back and keep the
// executor busy for ever.
TEST_F(RepeatingTimerTest, PeriodBelowOneMillisecondIsReportedAndRaised) {
  for (int64_t period : {int64_t{0}, int64_t{-20}}) {
    SCOPED_TRACE(period);
    runs_.clear();
    // Each iteration gets a fresh log, so lines()[0] is this period's assertion report.
    log_ = test::ResetLoggerWithRecordingProvider();
    RepeatingTimer timer(&executor_);
    timer.Start(period, ORVIK_FROM_HERE, Recorder("tick"));
    // With the period raised to 1 ms, 3 ms of virtual time give exactly three runs.
    executor_.AdvanceTimeBy(milliseconds(3));
    timer.Stop();
    EXPECT_EQ(runs_.size(), 3u);
    ASSERT_FALSE(log_->lines().empty());
    EXPECT_THAT(log_->lines()[0].text,
                HasSubstr("Assertion failed: period_ms >= 1"));
  }
}

TEST_F(RepeatingTimerTest, ThrowingCallbackDoesNotEndTheChain) {
  RepeatingTimer timer(&executor_);
  timer.Start(100, ORVIK_FROM_HERE, [&] {
    Recorder("tick")();
    throw std::runtime_error("tick failed");
  });
  // Each tick queues the next before its callback runs, so a throw after that leaves the chain
  // going; the executor keeps the exception from reaching the test.
  EXPECT_NO_THROW(executor_.AdvanceTimeBy(milliseconds(300)));
  EXPECT_THAT(runs_, ElementsAre("tick@100", "tick@200", "tick@300"));
}

class BackoffTimerTest : public TimerTest {
 protected:
  // Fails once: the delay grows and the retry is scheduled with it.
  uint32_t Fail(BackoffTimer& timer) {
    // Posts a no-op retry and returns the delay it was posted with.
    timer.IncreaseDelay();
    timer.Schedule(ORVIK_FROM_HERE, [] {});
    return LastPostedDelay();
  }
};

TEST_F(BackoffTimerTest, FailuresFarApartDoubleUpToTheLimit) {
  BackoffTimer timer(1000, 60000, 2, &executor_);
  std::vector<uint32_t> delays;
  // A minute between failures skips damping, so each delay doubles: 32000 would become 64000, is
  // capped at 60000, and stays there.
  for (int i = 0; i < 8; ++i) {
    delays.push_back(Fail(timer));
    executor_.AdvanceTimeBy(std::chrono::minutes(1));
  }
  EXPECT_THAT(delays,
              ElementsAre(1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000));
}

TEST_F(BackoffTimerTest, ScheduleBeforeAnyIncreasePostsAtOnceAndLogsIt) {
  BackoffTimer timer(1000, 60000, 2, &executor_);
  bool ran = false;
  // No IncreaseDelay yet, so the task is posted with delay 0; TestBody is the gtest function the
  // test's code runs in, and ORVIK_FROM_HERE records that name.
  timer.Schedule(ORVIK_FROM_HERE, [&] { ran = true; });
  EXPECT_EQ(LastPostedDelay(), 0u);
  executor_.RunUntilIdle();
  EXPECT_TRUE(ran);
  ASSERT_EQ(log_->lines().size(), 1u);
  EXPECT_THAT(log_->lines()[0].text,
              HasSubstr("Schedule Scheduling TestBody with delay 0 (ms)"));
}

TEST_F(BackoffTimerTest, ScheduleLogsTheCurrentDelay) {
  BackoffTimer timer(1000, 60000, 2, &executor_);
  Fail(timer);
  ASSERT_EQ(log_->lines().size(), 1u);
  EXPECT_THAT(log_->lines()[0].text, HasSubstr("with delay 1000 (ms)"));
}

TEST_F(BackoffTimerTest, ResetStartsOverWhateverTheStopwatchShows) {
  BackoffTimer timer(1000, 60000, 2, &executor_);
  Fail(timer);
  executor_.AdvanceTimeBy(std::chrono::seconds(5));
  Fail(timer);
  // Reset zeroes the delay but keeps the stopwatch; the next IncreaseDelay sees 0 and returns the
  // start delay whatever time has passed.
  timer.Reset();
  EXPECT_EQ(Fail(timer), 1000u);
  timer.Reset();
  timer.Schedule(ORVIK_FROM_HERE, [] {});
  EXPECT_EQ(LastPostedDelay(), 0u);
}

TEST_F(BackoffTimerTest, StartAboveTheLimitIsUsedOnceThenCapped) {
  BackoffTimer timer(90000, 60000, 2, &executor_);
  // The first delay is the start delay, uncapped; the next is 90000 plus a damped 90 (no time
  // passed), past the limit, so 60000.
  EXPECT_EQ(Fail(timer), 90000u);
  EXPECT_EQ(Fail(timer), 60000u);
}

TEST_F(BackoffTimerTest, MultiplierOfZeroOrOneAddsOneMillisecond) {
  // Multipliers 0, 1 and -3 give increments of -1000, 0 and -4000, all clamped to 0 and then
  // raised to 1, so 1000 becomes 1001.
  for (int64_t multiplier : {0, 1, -3}) {
    BackoffTimer timer(1000, 60000, multiplier, &executor_);
    Fail(timer);
    executor_.AdvanceTimeBy(std::chrono::seconds(5));
    EXPECT_EQ(Fail(timer), 1001u) << multiplier;
  }
}

// The second delay after a first of 1000 (multiplier 2, so an undamped
// increment of 1000), by the time since the first failure.
struct DampingCase {
  std::chrono::microseconds elapsed;
  uint32_t delay_ms;
};

void PrintTo(const DampingCase& c, std::ostream* os) {
  *os << c.elapsed.count() << " us -> " << c.delay_ms << " ms";
}

class BackoffDampingTest : public BackoffTimerTest,
                           public ::testing::WithParamInterface<DampingCase> {};

TEST_P(BackoffDampingTest, GrowthIsDividedWhenFailuresComeWithinASecond) {
  BackoffTimer timer(1000, 60000, 2, &executor_);
  Fail(timer);
  // Moves the clock by the case's exact microseconds without running tasks, so sub-millisecond
  // cases reach the timer unrounded.
  executor_.clock().Advance(GetParam().elapsed);
  EXPECT_EQ(Fail(timer), GetParam().delay_ms);
}

// Worked from max(2, 1000 / elapsed ms): 250 ms divides the 1000 increment by 4 (1250), 251 to 333
// ms by 3 (1333), 334 to 999 ms by the floor of 2 (1500); from 1000 ms on there is no division
// (2000).
INSTANTIATE_TEST_SUITE_P(
    Elapsed, BackoffDampingTest,
    ::testing::Values(
        // Within the same millisecond counts as 1 ms: divided by 1000.
        DampingCase{std::chrono::microseconds(0), 1001},
        DampingCase{std::chrono::microseconds(999), 1001},
        DampingCase{std::chrono::milliseconds(1), 1001},
        DampingCase{std::chrono::milliseconds(2), 1002},
        DampingCase{std::chrono::milliseconds(10), 1010},
        DampingCase{std::chrono::milliseconds(100), 1100},
        DampingCase{std::chrono::milliseconds(250), 1250},
        DampingCase{std::chrono::milliseconds(251), 1333},
        DampingCase{std::chrono::milliseconds(333), 1333},
        DampingCase{std::chrono::milliseconds(334), 1500},
        DampingCase{std::chrono::milliseconds(999), 1500},
        // Whole milliseconds: 999.999 ms is still 999.
        DampingCase{std::chrono::microseconds(999999), 1500},
        DampingCase{std::chrono::milliseconds(1000), 2000},
        DampingCase{std::chrono::hours(1), 2000}));

TEST_F(BackoffTimerTest, TinyIncrementsAreRaisedToOneMillisecond) {
  // An increment of 10 divided by 1000 would be 0.
  BackoffTimer timer(10, 60000, 2, &executor_);
  // No time passes between failures, so each increment is divided by 1000: 10 gives 0, raised to
  // 1, and 11 gives 0 again, raised to 1.
  EXPECT_EQ(Fail(timer), 10u);
  EXPECT_EQ(Fail(timer), 11u);
  EXPECT_EQ(Fail(timer), 12u);
}

TEST_F(BackoffTimerTest, HugeGrowthSaturatesAtTheLimitInsteadOfWrapping) {
  // (multiplier - 1) * 1000 does not fit in 64 bits.
  BackoffTimer huge_multiplier(1000, 60000, kInt64Max, &executor_);
  Fail(huge_multiplier);
  executor_.AdvanceTimeBy(std::chrono::seconds(5));
  EXPECT_EQ(Fail(huge_multiplier), 60000u);

  // Delay plus increment does not fit in 64 bits; wrapped, it would be
  // negative and post at once.
  BackoffTimer huge_delay(kInt64Max / 2 + 1, kInt64Max, 2, &executor_);
  Fail(huge_delay);
  executor_.AdvanceTimeBy(std::chrono::seconds(5));
  // 2^62 plus an equal increment is 2^63, not below the limit kInt64Max, so the delay becomes the
  // limit, which the executor receives clamped to kUint32Max; the third failure starts from
  // kInt64Max and saturates the same way.
  EXPECT_EQ(Fail(huge_delay), kUint32Max);
  executor_.AdvanceTimeBy(std::chrono::seconds(5));
  EXPECT_EQ(Fail(huge_delay), kUint32Max);
}

}  // namespace
}  // namespace orvik
