#include "client/base/task_executor_thread.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "client/base/current_thread.h"
#include "client/base/execution_context.h"
#include "client/base/testing/recording_provider.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/testing/fake_clock.h"

namespace orvik {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;

// absl::Notification's shape over the standard library's primitives: the
// ThreadSanitizer pass sees the order these set up, and not that of Debian's
// Abseil, which is not instrumented.
class Notification {
 public:
  void Notify() {
    std::lock_guard<std::mutex> lock(mutex_);
    notified_ = true;
    condition_.notify_all();
  }
  void WaitForNotification() {
    std::unique_lock<std::mutex> lock(mutex_);
    condition_.wait(lock, [this] { return notified_; });
  }
  bool HasBeenNotified() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return notified_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable condition_;
  bool notified_ = false;
};

// What the worker did, in order, readable from the test thread.
class Trace {
 public:
  std::function<void()> Add(std::string entry) {
    return [this, entry] {
      std::lock_guard<std::mutex> lock(mutex_);
      entries_.push_back(entry);
    };
  }
  std::vector<std::string> entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

class TaskExecutorThreadTest : public ::testing::Test {
 protected:
  // Waits until the worker has run everything posted before.
  void Flush() {
    Notification done;
    worker_->PostTask(ORVIK_FROM_HERE, [&done] { done.Notify(); });
    done.WaitForNotification();
  }

  // Installed before the worker reads any clock, removed after it ended.
  test::ScopedFakeClock clock_;
  std::shared_ptr<test::RecordingProvider> provider_ =
      test::ResetLoggerWithRecordingProvider();
  Trace trace_;
  std::unique_ptr<TaskExecutorThread> worker_ =
      std::make_unique<TaskExecutorThread>("io", nullptr);
};

TEST_F(TaskExecutorThreadTest, ImmediateTasksRunInPostingOrderOnTheWorker) {
  std::string name_on_worker;
  uint64_t id_on_worker = 0;
  worker_->PostTask(ORVIK_FROM_HERE, trace_.Add("1"));
  worker_->PostTask(ORVIK_FROM_HERE, trace_.Add("2"));
  worker_->PostTask(ORVIK_FROM_HERE, [&] {
    trace_.Add("3")();
    name_on_worker = CurrentThreadName();
    id_on_worker = CurrentThreadId();
  });
  Flush();
  EXPECT_THAT(trace_.entries(), ElementsAre("1", "2", "3"));
  EXPECT_EQ(name_on_worker, "io");
  EXPECT_EQ(id_on_worker, worker_->thread_id());
  EXPECT_NE(id_on_worker, CurrentThreadId());
  EXPECT_EQ(CurrentThreadName(), "NonOrvikThread");
  EXPECT_EQ(worker_->name(), "io");
}

TEST_F(TaskExecutorThreadTest, DelayedTaskWaitsForItsDeadline) {
  Notification delayed_ran;
  worker_->PostDelayedTask(50, ORVIK_FROM_HERE, [&] {
    trace_.Add("delayed")();
    delayed_ran.Notify();
  });
  worker_->PostTask(ORVIK_FROM_HERE, trace_.Add("immediate"));
  Flush();
  clock_.Advance(milliseconds(49));
  Flush();
  EXPECT_THAT(trace_.entries(), ElementsAre("immediate"));
  clock_.Advance(milliseconds(1));
  delayed_ran.WaitForNotification();
  EXPECT_THAT(trace_.entries(), ElementsAre("immediate", "delayed"));
}

TEST_F(TaskExecutorThreadTest, EarlierDeadlineWakesTheWorkerAndRunsFirst) {
  Notification early_ran;
  worker_->PostDelayedTask(3600 * 1000, ORVIK_FROM_HERE, trace_.Add("late"));
  Flush();  // The worker now waits for the late deadline.
  worker_->PostDelayedTask(10, ORVIK_FROM_HERE, [&] {
    trace_.Add("early")();
    early_ran.Notify();
  });
  clock_.Advance(milliseconds(10));
  early_ran.WaitForNotification();
  EXPECT_THAT(trace_.entries(), ElementsAre("early"));
}

TEST_F(TaskExecutorThreadTest, LongestDelayWaitsItsFullTime) {
  constexpr uint32_t kLongest = 0xFFFFFFFF;  // About 49.7 days.
  Notification ran;
  worker_->PostDelayedTask(kLongest, ORVIK_FROM_HERE, [&] { ran.Notify(); });
  clock_.Advance(milliseconds(kLongest - 1));
  Flush();
  EXPECT_FALSE(ran.HasBeenNotified());
  clock_.Advance(milliseconds(1));
  Flush();
  ran.WaitForNotification();
}

TEST_F(TaskExecutorThreadTest, TasksWithTheSameDeadlineRunInPostingOrder) {
  constexpr int kTasks = 20;
  Notification all_ran;
  std::vector<std::string> expected;
  for (int i = 0; i < kTasks; ++i) {
    expected.push_back(std::to_string(i));
    worker_->PostDelayedTask(20, ORVIK_FROM_HERE, trace_.Add(expected.back()));
  }
  worker_->PostDelayedTask(20, ORVIK_FROM_HERE, [&] { all_ran.Notify(); });
  clock_.Advance(milliseconds(20));
  all_ran.WaitForNotification();
  EXPECT_EQ(trace_.entries(), expected);
}

TEST_F(TaskExecutorThreadTest, StopRunsQueuedWorkDropsTheRestAndIsIdempotent) {
  auto owned = std::make_shared<int>(0);
  std::weak_ptr<int> delayed_closure = owned;
  const int32_t running = TaskExecutorThread::RunningCount();
  worker_->PostDelayedTask(
      1000, ORVIK_FROM_HERE,
      [owned = std::move(owned), this] { trace_.Add("delayed")(); });
  worker_->PostTask(ORVIK_FROM_HERE, trace_.Add("immediate"));
  worker_->SetOnStopped(trace_.Add("stopped"));
  worker_->Stop();
  EXPECT_EQ(TaskExecutorThread::RunningCount(), running - 1);
  EXPECT_THAT(trace_.entries(), ElementsAre("immediate", "stopped"));

  worker_->Stop();
  EXPECT_EQ(TaskExecutorThread::RunningCount(), running - 1);
  auto posted_late = std::make_shared<int>(0);
  std::weak_ptr<int> late_closure = posted_late;
  worker_->PostTask(ORVIK_FROM_HERE, [posted_late = std::move(posted_late),
                                      this] { trace_.Add("late")(); });
  EXPECT_TRUE(late_closure.expired());
  worker_.reset();
  EXPECT_TRUE(delayed_closure.expired());
  EXPECT_THAT(trace_.entries(), ElementsAre("immediate", "stopped"));
}

TEST_F(TaskExecutorThreadTest, TasksPostedByTasksRunInALaterPass) {
  // Holds the worker until both tasks below are queued, so that they are
  // taken in one pass whatever the scheduler does.
  Notification queued;
  worker_->PostTask(ORVIK_FROM_HERE,
                    [&queued] { queued.WaitForNotification(); });
  Notification inner_ran;
  worker_->PostTask(ORVIK_FROM_HERE, [&] {
    trace_.Add("outer")();
    worker_->PostTask(ORVIK_FROM_HERE, [&] {
      trace_.Add("inner")();
      inner_ran.Notify();
    });
  });
  worker_->PostTask(ORVIK_FROM_HERE, trace_.Add("second"));
  queued.Notify();
  inner_ran.WaitForNotification();
  EXPECT_THAT(trace_.entries(), ElementsAre("outer", "second", "inner"));
}

TEST_F(TaskExecutorThreadTest, RunInContextUsesTheWorkersPool) {
  Notification finished;
  ExecutionContextPool* pool_seen = nullptr;
  ExecutionContextPool* pool_of_context = nullptr;
  uint64_t thread_of_context = 0;
  std::string context_location;
  std::shared_ptr<TaskExecutor> executor = worker_->executor();
  const Location& here = ORVIK_FROM_HERE;
  executor->RunInContext(here, [&](ExecutionContext* context) {
    thread_of_context = CurrentThreadId();
    context_location = context->location().ToString();
    pool_of_context = executor->GetExecutionContextPool();
    ResumeToken token;
    // Continued by a later task, as a reply would be.
    context->Yield(ORVIK_FROM_HERE, &token, [&] {
      worker_->PostTask(ORVIK_FROM_HERE,
                        [&token] { ExecutionContext::Resume(&token); });
    });
    pool_seen = executor->GetExecutionContextPool();
    EXPECT_FALSE(context->interrupted());
    finished.Notify();
  });
  finished.WaitForNotification();
  EXPECT_EQ(thread_of_context, worker_->thread_id());
  EXPECT_EQ(context_location, here.ToString());
  EXPECT_NE(pool_of_context, nullptr);
  EXPECT_EQ(pool_seen, pool_of_context);
}

TEST_F(TaskExecutorThreadTest, FailingTasksDoNotEndTheWorker) {
  worker_->PostTask(ORVIK_FROM_HERE, [] { throw std::runtime_error("x"); });
  worker_->PostTask(ORVIK_FROM_HERE, std::function<void()>());
  worker_->executor()->ScheduleWork(0, ORVIK_FROM_HERE, nullptr);
  worker_->PostTask(ORVIK_FROM_HERE, trace_.Add("still running"));
  worker_->Stop();
  EXPECT_THAT(trace_.entries(), ElementsAre("still running"));
  EXPECT_FALSE(worker_->executor()->state()->running.load());
}

// There is no caller above a worker to hand a task's error to: what the
// task exception filter lets through is reported there, with its text.
TEST_F(TaskExecutorThreadTest, WorkerReportsWhatTheTaskFilterLetsThrough) {
  SetTaskExceptionFilter([] { return true; });
  worker_->PostTask(ORVIK_FROM_HERE,
                    [] { throw std::runtime_error("passed through"); });
  worker_->PostTask(ORVIK_FROM_HERE, trace_.Add("still running"));
  worker_->Stop();
  SetTaskExceptionFilter(nullptr);
  EXPECT_THAT(trace_.entries(), ElementsAre("still running"));
  EXPECT_FALSE(worker_->executor()->state()->running.load());
  bool reported = false;
  for (const auto& line : provider_->lines()) {
    if (line.text.find("passed through") != std::string::npos) reported = true;
  }
  EXPECT_TRUE(reported);
}

TEST_F(TaskExecutorThreadTest, StopOrDestructionOnTheWorkerDetaches) {
  for (bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destructor" : "Stop");
    auto worker = std::make_unique<TaskExecutorThread>("self", nullptr);
    Notification stopped;
    worker->SetOnStopped([&stopped] { stopped.Notify(); });
    TaskExecutorThread* raw = worker.get();
    if (destroy) {
      // Posted through a reference of its own: the handle may be gone
      // before the post returns.
      std::shared_ptr<TaskExecutor> executor = worker->executor();
      executor->PostTask(ORVIK_FROM_HERE,
                         [owned = worker.release()] { delete owned; });
    } else {
      worker->PostTask(ORVIK_FROM_HERE, [raw] { raw->Stop(); });
    }
    stopped.WaitForNotification();
  }
}

// A task that deletes its own handle ends the worker, which may free the
// executor while other threads are still posting to it through their own
// references, or right after the post that queued the task releases its
// lock: such a post touches the executor afterwards only through a reference
// of its own.
TEST_F(TaskExecutorThreadTest, PostsRacingWithTheExecutorsEndAreSafe) {
  for (int round = 0; round < 50; ++round) {
    auto worker = std::make_unique<TaskExecutorThread>("short", nullptr);
    std::shared_ptr<TaskExecutor> executor = worker->executor();
    Notification go;
    std::thread poster([&go, executor = std::move(executor)]() mutable {
      go.WaitForNotification();
      for (int i = 0; i < 100; ++i) executor->PostTask(ORVIK_FROM_HERE, [] {});
      executor.reset();
    });
    worker->PostTask(ORVIK_FROM_HERE,
                     [owned = worker.release()] { delete owned; });
    go.Notify();
    poster.join();
  }
}

}  // namespace
}  // namespace orvik
