/*
 * Checks the sysinfo queries against what this platform can answer. Unsupported queries must
 * return their fixed failure values and log at most three error lines. Process, memory and
 * thread-id queries must match what the system reports directly. Stderr is captured around the
 * unsupported calls so their log lines can be counted and matched.
 */
#include "base/sysinfo.h"

#include <unistd.h>

#include <string>
#include <thread>

#include "absl/strings/str_split.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/thread.h"

namespace base {
namespace {

using ::testing::Each;
using ::testing::MatchesRegex;
using ::testing::SizeIs;

// Drops empty pieces so the trailing newline of the last log line does not add an empty entry to
// the count.
std::vector<std::string> ErrorLines(const std::string& text) {
  return absl::StrSplit(text, '\n', absl::SkipEmpty());
}

TEST(SysinfoTest, UnsupportedQueriesReportThreeTimes) {
  ::testing::internal::CaptureStderr();
  // Four calls but only three lines are expected: the fourth must stay silent while still
  // returning -1.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(FreeMem(), -1);
  const std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(ErrorLines(out), SizeIs(3));
  EXPECT_THAT(ErrorLines(out),
              Each(MatchesRegex("E[0-9]{4} .* sysinfo.cc:868\\] FreeMem\\(\\): "
                                "OS not supported")));
}

// These five calls across MemoryUsage, its pid overload and MemoryUsageCached are expected to
// yield three lines in all, so the three functions draw on one shared report count.
TEST(SysinfoTest, SharedCounters) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(MemoryUsage(), -1);
  EXPECT_EQ(MemoryUsageCached(), -1);
  EXPECT_EQ(MemoryUsage(7), -1);
  EXPECT_EQ(MemoryUsage(), -1);
  EXPECT_EQ(MemoryUsageCached(), -1);
  const std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(ErrorLines(out), SizeIs(3));
}

TEST(SysinfoTest, FailureValues) {
  ::testing::internal::CaptureStderr();
  MemoryStats stats;
  EXPECT_EQ(VirtualProcessSize(), 0u);
  EXPECT_FALSE(GetMemoryStats(&stats));
  EXPECT_EQ(GetProcessThreadCount(), -1);
  // Nice fails with one above the smallest int32, not with -1.
  EXPECT_EQ(Nice(1), INT32_MIN + 1);
  EXPECT_EQ(NumOpenFDs(), -1);
  EXPECT_EQ(ThreadStartTime(), absl::InfinitePast());
  // With INT32_MAX as the limit, time(nullptr) stays below it, so the zero-filled, true branch is
  // taken.
  EXPECT_TRUE(GetMemoryStatsCached(&stats, INT32_MAX));
  EXPECT_EQ(stats.values[4], 0);
  const std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(out, ::testing::HasSubstr("RAW: OS not supported"));
}

TEST(SysinfoTest, ProcessQueries) {
  EXPECT_EQ(ParentProcessId(static_cast<uint32_t>(getpid())),
            static_cast<uint32_t>(getppid()));
  // 0x7ffffff0 is taken to name no live process, so both queries give their empty answers.
  EXPECT_EQ(ParentProcessId(0x7ffffff0u), 0u);
  EXPECT_EQ(ProcessExeName(static_cast<uint32_t>(getpid())), "base_test");
  EXPECT_EQ(ProcessExeName(0x7ffffff0u), "");
  // The real total, not a 32-bit count.
  EXPECT_GT(PhysicalMemoryBytes(), int64_t{1} << 32);
}

TEST(SysinfoTest, ThreadIdsPerThread) {
  uint32_t other = 0, other_native = 0;
  // The id is cached per thread, so a second thread must get its own value, equal to that thread's
  // native id and different from the main thread's.
  std::thread([&] {
    other = CachedCurrentThreadId();
    other_native = static_cast<uint32_t>(orvik::platform::CurrentThreadId());
  }).join();
  EXPECT_EQ(other, other_native);
  EXPECT_NE(other, CachedCurrentThreadId());
  EXPECT_EQ(CachedCurrentThreadId(), static_cast<uint32_t>(gettid()));
}

}  // namespace
}  // namespace base
