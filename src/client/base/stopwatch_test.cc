/*
 * Tests Stopwatch against a fake steady clock: elapsed readings truncate the nanosecond difference
 * to whole micros and millis, Restart moves only its own start, StartMicros truncates the start
 * itself, and the real clock never reads negative. CpuStopwatch is expected to read zero
 * throughout.
 */
#include "client/base/stopwatch.h"

#include <chrono>

#include "gtest/gtest.h"
#include "platform/testing/fake_clock.h"

namespace orvik {
namespace {

using ::orvik::test::ScopedFakeClock;
using std::chrono::nanoseconds;

TEST(StopwatchTest, ElapsedTruncatesTheNanosecondDifference) {
  struct Case {
    int64_t elapsed_nanos;
    int64_t micros;
    int64_t millis;
  };
  const Case cases[] = {
      {0, 0, 0},
      {999, 0, 0},
      {1999, 1, 0},
      {999999, 999, 0},
      {1000000, 1000, 1},
      {1999999, 1999, 1},
      {3600000000000, 3600000000, 3600000},
  };
  ScopedFakeClock clock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elapsed_nanos);
    // An odd start, so that truncating start and end separately would give
    // a different answer than truncating the difference.
    clock.SetSteadyTime(nanoseconds(123456789));
    // Made after the time is set, so its start is 123456789 ns. With 1999 elapsed the end is
    // 123458788, and truncating each end gives 123458 - 123456 = 2 micros, where truncating the
    // 1999 difference gives the expected 1.
    const Stopwatch stopwatch;
    clock.Advance(nanoseconds(c.elapsed_nanos));
    EXPECT_EQ(stopwatch.ElapsedMicros(), c.micros);
    EXPECT_EQ(stopwatch.ElapsedMillis(), c.millis);
    // The two units agree. For 1999999 ns, 1999 / 1000 gives 1 millisecond.
    EXPECT_EQ(stopwatch.ElapsedMicros() / 1000, stopwatch.ElapsedMillis());
  }
}

TEST(StopwatchTest, RestartMovesTheStartToNow) {
  ScopedFakeClock clock;
  Stopwatch stopwatch;
  clock.Advance(std::chrono::milliseconds(5));
  const Stopwatch copy = stopwatch;
  stopwatch.Restart();
  EXPECT_EQ(stopwatch.ElapsedMicros(), 0);
  clock.Advance(std::chrono::milliseconds(2));
  EXPECT_EQ(stopwatch.ElapsedMillis(), 2);
  // A copy keeps its own start.
  EXPECT_EQ(copy.ElapsedMillis(), 7);
}

TEST(StopwatchTest, StartMicrosGivesTheIntervalBetweenStarts) {
  ScopedFakeClock clock;
  clock.SetSteadyTime(nanoseconds(1000999));
  const Stopwatch first;
  EXPECT_EQ(first.StartMicros(), 1000);
  clock.Advance(nanoseconds(2500));
  const Stopwatch second;
  // 1000999 + 2500 = 1003499 ns, which truncates to 1003, so the interval reads 3 although 2.5
  // micros passed.
  EXPECT_EQ(second.StartMicros(), 1003);
  EXPECT_EQ(second.StartMicros() - first.StartMicros(), 3);
}

TEST(StopwatchTest, RealClockNeverGivesNegativeElapsedTime) {
  // No fake clock here: readings taken right after construction on the real clock must still be at
  // least zero.
  for (int i = 0; i < 1000; ++i) {
    const Stopwatch stopwatch;
    ASSERT_GE(stopwatch.ElapsedMicros(), 0);
    ASSERT_GE(stopwatch.ElapsedMillis(), 0);
  }
}

TEST(CpuStopwatchTest, AlwaysReadsZero) {
  ScopedFakeClock clock;
  CpuStopwatch stopwatch;
  EXPECT_EQ(stopwatch.StartMicros(), 0);
  EXPECT_EQ(stopwatch.ElapsedMicros(), 0);
  // Steady time does not leak into processor time.
  clock.Advance(std::chrono::seconds(1));
  EXPECT_EQ(stopwatch.ElapsedMicros(), 0);
  stopwatch.Restart();
  EXPECT_EQ(stopwatch.StartMicros(), 0);
  EXPECT_EQ(stopwatch.ElapsedMicros(), 0);
}

}  // namespace
}  // namespace orvik
