/*
 * Checks that executor names are per thread, that the id is the platform's, and that setting the
 * native name returns. Each name is set on a fresh std::thread that is joined before the results
 * are compared on the test thread.
 */
#include "client/base/current_thread.h"

#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "platform/thread.h"

namespace orvik {
namespace {

TEST(CurrentThreadTest, NamesAreThoseOfTheExecutorWorker) {
  EXPECT_EQ(CurrentThreadName(), "NonOrvikThread");
  std::string worker_name;
  // The name is set on the new thread only, so the test thread must still report "NonOrvikThread"
  // afterwards.
  std::thread([&] {
    SetCurrentThreadName("io");
    worker_name = CurrentThreadName();
  }).join();
  EXPECT_EQ(worker_name, "io");
  EXPECT_EQ(CurrentThreadName(), "NonOrvikThread");
}

TEST(CurrentThreadTest, IdIsThePlatformId) {
  EXPECT_EQ(CurrentThreadId(), platform::CurrentThreadId());
}

TEST(CurrentThreadTest, NativeNameWithoutDebuggerReturns) {
  std::thread([] {
    // Longer than platform name limits, to check that an over-long name still returns.
    SetNativeThreadName("orvik-worker-with-long-name");
  }).join();
}

}  // namespace
}  // namespace orvik
