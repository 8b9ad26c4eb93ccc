/*
 * Tests that CurrentThreadId gives each thread a stable, non-zero id that differs between threads,
 * and that SetNativeThreadName cuts names to the kernel limit.
 */
#include "platform/thread.h"

#include <pthread.h>

#include <string>
#include <thread>

#include "gtest/gtest.h"

namespace orvik {
namespace platform {
namespace {

std::string NativeName() {
  // The buffer starts zeroed, so if pthread_getname_np writes nothing the result is an empty
  // string.
  char name[64] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}

TEST(ThreadTest, IdsDifferBetweenThreadsAndStayStable) {
  const uint64_t main_id = CurrentThreadId();
  EXPECT_NE(main_id, 0u);
  EXPECT_EQ(main_id, CurrentThreadId());
  uint64_t other_id = 0;
  std::thread([&] { other_id = CurrentThreadId(); }).join();
  EXPECT_NE(other_id, 0u);
  EXPECT_NE(other_id, main_id);
}

TEST(ThreadTest, NamesAreCutToTheKernelLimit) {
  std::string short_name, long_name;
  // Naming happens on a new thread, so the main thread's name is left untouched. The long name
  // keeps its first 15 characters, "a-name-much-lon", and the null call leaves that name in place.
  std::thread([&] {
    SetNativeThreadName("io");
    short_name = NativeName();
    SetNativeThreadName("a-name-much-longer-than-fifteen");
    long_name = NativeName();
    SetNativeThreadName(nullptr);  // ignored
  }).join();
  EXPECT_EQ(short_name, "io");
  EXPECT_EQ(long_name, "a-name-much-lon");
}

}  // namespace
}  // namespace platform
}  // namespace orvik
