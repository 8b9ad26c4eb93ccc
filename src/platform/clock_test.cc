/*
 * Tests the platform clock reads against the operating system's clocks, LocalTime with the time
 * zone pinned to UTC, and ScopedFakeClock's control over both reads. The fake tests run with no
 * sleeping: each fake clock stands still until the test moves it, so exact tick counts can be
 * compared. The nesting test also checks that removing the fakes brings back the real counter.
 */
#include "platform/clock.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>

#include "gtest/gtest-spi.h"
#include "gtest/gtest.h"
#include "platform/testing/fake_clock.h"

namespace orvik {
namespace platform {
namespace {

using ::orvik::test::ScopedFakeClock;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// A rate of 1,000,000,000 means each tick is one nanosecond. Consecutive reads may be equal, but a
// later read must never be smaller than an earlier one.
TEST(PlatformClockTest, PerformanceCounterCountsNanosecondsAndNeverGoesBack) {
  PerformanceCounterReading previous = ReadPerformanceCounter();
  EXPECT_EQ(previous.ticks_per_second, 1000000000);
  for (int i = 0; i < 1000; ++i) {
    const PerformanceCounterReading now = ReadPerformanceCounter();
    ASSERT_GE(now.ticks, previous.ticks);
    previous = now;
  }
}

// Wall ticks are 100 ns, so dividing by 10,000,000 gives whole seconds. Both that division and
// std::time truncate, so the reading must fall between the two std::time calls that bracket it.
TEST(PlatformClockTest, SystemTimeTicksCountFromTheUnixEpoch) {
  const int64_t before = std::time(nullptr);
  const int64_t ticks = ReadSystemTimeTicks();
  const int64_t after = std::time(nullptr);
  EXPECT_GE(ticks / 10000000, before);
  EXPECT_LE(ticks / 10000000, after);
}

// Sets TZ to UTC so that local time equals UTC in every case; tzset makes the C library read the
// new value. TearDown puts back the earlier value, or unsets TZ again if it had none, so later
// tests see the environment they started with.
class PlatformLocalTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    had_tz_ = tz != nullptr;
    if (had_tz_) saved_tz_ = tz;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", saved_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_tz_ = false;
  std::string saved_tz_;
};

TEST_F(PlatformLocalTimeTest, ConvertsAcceptedTimes) {
  // tm_year counts from 1900 and tm_mon from 0, so second 0 expects year 70, month 0, day 1, hour
  // 0; -86400 is exactly one day earlier, so its hour is still 0.
  struct Case {
    int64_t seconds;
    int year_since_1900;
    int month;
    int day;
    int hour;
  };
  const Case cases[] = {
      {0, 70, 0, 1, 0},
      {1600000000, 120, 8, 13, 12},
      // Before the epoch is still a valid instant here.
      {-86400, 69, 11, 31, 0},
  };
  for (const Case& c : cases) {
    // Labels any failure in this iteration with the input seconds, so the failing case can be
    // identified.
    SCOPED_TRACE(c.seconds);
    std::tm result{};
    ASSERT_EQ(LocalTime(c.seconds, &result), 0);
    EXPECT_EQ(result.tm_year, c.year_since_1900);
    EXPECT_EQ(result.tm_mon, c.month);
    EXPECT_EQ(result.tm_mday, c.day);
    EXPECT_EQ(result.tm_hour, c.hour);
  }
}

TEST_F(PlatformLocalTimeTest, ReportsTheErrorNumberOfARejectedConversion) {
  std::tm result{};
  // The year of these instants does not fit the record's int.
  EXPECT_EQ(LocalTime(INT64_MAX, &result), EOVERFLOW);
  EXPECT_EQ(LocalTime(INT64_MIN, &result), EOVERFLOW);
  // A null result is answered with EINVAL, whatever the time.
  EXPECT_EQ(LocalTime(0, nullptr), EINVAL);
}

// The fake starts at kInitialSteadyTime and kInitialWallTime; 1,600,000,000 s times 10,000,000
// ticks per second gives the first wall reading. Advancing 1500 ms adds 1,500,000,000 steady ticks
// and 15,000,000 wall ticks, which is the expected 1600000001 × 10^7 + 5,000,000.
TEST(ScopedFakeClockTest, AdvancesBothClocksAndStandsStillOtherwise) {
  ScopedFakeClock clock;
  const PerformanceCounterReading start = ReadPerformanceCounter();
  EXPECT_EQ(start.ticks,
            nanoseconds(ScopedFakeClock::kInitialSteadyTime).count());
  EXPECT_EQ(start.ticks_per_second, 1000000000);
  EXPECT_EQ(ReadSystemTimeTicks(), 1600000000LL * 10000000);
  EXPECT_EQ(ReadPerformanceCounter().ticks, start.ticks);

  clock.Advance(milliseconds(1500));
  EXPECT_EQ(ReadPerformanceCounter().ticks, start.ticks + 1500000000);
  EXPECT_EQ(ReadSystemTimeTicks(), 1600000001LL * 10000000 + 5000000);
}

TEST(ScopedFakeClockTest, SetsEachClockAlone) {
  ScopedFakeClock clock;
  clock.SetSteadyTime(nanoseconds(42));
  // -1 s + 250 ns is -999,999,750 ns; dividing by 100 gives -9,999,997, where rounding down would
  // give -9,999,998.
  clock.SetWallTime(seconds(-1) + nanoseconds(250));
  EXPECT_EQ(ReadPerformanceCounter().ticks, 42);
  EXPECT_EQ(clock.steady_time(), nanoseconds(42));
  // Wall ticks are 100 ns; the division truncates toward zero.
  EXPECT_EQ(ReadSystemTimeTicks(), -9999997);
  EXPECT_EQ(clock.wall_time(), seconds(-1) + nanoseconds(250));
}

TEST(ScopedFakeClockTest, RefusesToRunSteadyTimeBackwards) {
  ScopedFakeClock clock;
  // The check passes only if Advance reports a non-fatal failure whose message contains
  // "backwards"; both clocks must then still hold their starting values.
  EXPECT_NONFATAL_FAILURE(clock.Advance(nanoseconds(-1)), "backwards");
  EXPECT_EQ(clock.steady_time(), ScopedFakeClock::kInitialSteadyTime);
  EXPECT_EQ(clock.wall_time(), ScopedFakeClock::kInitialWallTime);
}

// When inner is destroyed, outer's source comes back; when outer is destroyed, the real counter
// comes back.
TEST(ScopedFakeClockTest, NestedFakesRestoreTheirPredecessor) {
  const int64_t real_before = ReadPerformanceCounter().ticks;
  {
    ScopedFakeClock outer;
    outer.SetSteadyTime(nanoseconds(1));
    {
      ScopedFakeClock inner;
      inner.SetSteadyTime(nanoseconds(2));
      EXPECT_EQ(ReadPerformanceCounter().ticks, 2);
    }
    EXPECT_EQ(ReadPerformanceCounter().ticks, 1);
  }
  // The fake values 1 and 2 are far below any real reading taken earlier, so this holds only if
  // the real counter is installed again.
  EXPECT_GE(ReadPerformanceCounter().ticks, real_before);
}

}  // namespace
}  // namespace platform
}  // namespace orvik
