/*
 * Checks what ThreadChecker logs, using a recording provider installed fresh for each test. A call
 * on the constructing thread logs nothing. A call from another thread logs one error line naming
 * both threads. A disabled checker logs nothing.
 */
#include "client/base/thread_checker.h"

#include <memory>
#include <string>
#include <thread>

#include "client/base/current_thread.h"
#include "client/base/testing/recording_provider.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace orvik {
namespace {

using ::testing::IsEmpty;
using ::testing::SizeIs;

class ThreadCheckerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    provider_ = test::ResetLoggerWithRecordingProvider();
  }

  std::shared_ptr<test::RecordingProvider> provider_;
};

TEST_F(ThreadCheckerTest, SameThreadLogsNothing) {
  ThreadChecker checker;
  checker.AssertCalledOnConstructionThread(ORVIK_FROM_HERE);
  EXPECT_THAT(provider_->lines(), IsEmpty());
}

TEST_F(ThreadCheckerTest, OtherThreadLogsBothThreads) {
  ThreadChecker checker;
  // The caller's kFine severity does not matter: the mismatch is logged at kError under the
  // checker's own fixed site, and only the caller's file and line appear in the text.
  const Location caller("Use", "user.cc", 12, LogLevel::kFine);
  uint64_t other_id = 0;
  std::thread([&] {
    // Naming the thread puts "io" in the line, while the constructing test thread, never named,
    // reports NonOrvikThread.
    SetCurrentThreadName("io");
    other_id = CurrentThreadId();
    checker.AssertCalledOnConstructionThread(caller);
  }).join();
  const auto lines = provider_->lines();
  ASSERT_THAT(lines, SizeIs(1));
  EXPECT_EQ(lines[0].level, LogLevel::kError);
  // The logger prefixes the thread id and the checker site's file, line and function; the message
  // follows.
  EXPECT_EQ(lines[0].text,
            "[" + std::to_string(other_id) +
                "] thread_checker.h:41:AssertCalledOnConstructionThread "
                "Location: user.cc:12 - Current thread: io (ID: " +
                std::to_string(other_id) +
                ") vs specified thread: NonOrvikThread (ID: " +
                std::to_string(CurrentThreadId()) + ")");
}

TEST_F(ThreadCheckerTest, DisabledCheckerNeverLogs) {
  ThreadChecker checker;
  // Disabled before the other thread checks, so CalledOnConstructionThread returns true without
  // comparing ids.
  checker.set_disabled(true);
  std::thread([&] {
    checker.AssertCalledOnConstructionThread(ORVIK_FROM_HERE);
  }).join();
  EXPECT_THAT(provider_->lines(), IsEmpty());
}

}  // namespace
}  // namespace orvik
