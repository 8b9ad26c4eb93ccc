/*
 * Drives the clock functions from set readings and from the real clocks. A fake clock sets steady
 * and wall time so that each unit's truncation can be checked. SlowCounter installs itself as the
 * platform clock source to supply counters at rates other than 1 GHz. It restores the previous
 * source when destroyed. LocalTime is checked for an accepted time, an overflowing one and a null
 * result.
 */
#include "client/base/clock.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>

#include "client/base/errno_status.h"
#include "gtest/gtest.h"
#include "platform/clock.h"
#include "platform/testing/fake_clock.h"

namespace orvik {
namespace {

using ::orvik::test::ScopedFakeClock;
using std::chrono::nanoseconds;

struct SteadyCase {
  int64_t nanos;
  int64_t seconds;
  int64_t millis;
  int64_t micros;
};

TEST(ClockTest, SteadyFunctionsTruncateTowardZero) {
  // -1999 ns gives -1 us, not -2, because division truncates toward zero; INT64_MAX checks that
  // the conversion does not overflow at the top of the range.
  const SteadyCase cases[] = {
      {0, 0, 0, 0},
      {999, 0, 0, 0},
      {1999, 0, 0, 1},
      {999999, 0, 0, 999},
      {1000000, 0, 1, 1000},
      {999999999, 0, 999, 999999},
      {1000000000, 1, 1000, 1000000},
      {-1999, 0, 0, -1},
      {INT64_MAX, INT64_MAX / 1000000000, INT64_MAX / 1000000,
       INT64_MAX / 1000},
  };
  ScopedFakeClock clock;
  for (const SteadyCase& c : cases) {
    SCOPED_TRACE(c.nanos);
    clock.SetSteadyTime(nanoseconds(c.nanos));
    EXPECT_EQ(SteadyNowNanos(), c.nanos);
    EXPECT_EQ(SteadyNowSeconds(), c.seconds);
    EXPECT_EQ(SteadyNowMillis(), c.millis);
    EXPECT_EQ(SteadyNowMicros(), c.micros);
  }
}

struct WallCase {
  int64_t nanos_since_epoch;
  int64_t seconds;
  int64_t millis;
  int64_t micros;
};

TEST(ClockTest, WallFunctionsTruncateTowardZero) {
  // -1500000000 ns is -1.5 s, which truncates to -1 s but stays exact as -1500 ms.
  const WallCase cases[] = {
      {0, 0, 0, 0},
      // Below the 100 ns tick.
      {99, 0, 0, 0},
      {1999, 0, 0, 1},
      {1999999, 0, 1, 1999},
      {1600000000999999999, 1600000000, 1600000000999, 1600000000999999},
      {-1500000000, -1, -1500, -1500000},
  };
  ScopedFakeClock clock;
  for (const WallCase& c : cases) {
    SCOPED_TRACE(c.nanos_since_epoch);
    clock.SetWallTime(nanoseconds(c.nanos_since_epoch));
    EXPECT_EQ(WallClockNowSeconds(), c.seconds);
    EXPECT_EQ(WallClockNowMillis(), c.millis);
    EXPECT_EQ(WallClockNowMicros(), c.micros);
  }
}

// A counter at a rate other than 1 GHz, to check the conversion to
// nanoseconds where ticks * 10^9 alone would overflow.
class SlowCounter : public platform::ClockSource {
 public:
  // Installs itself as the clock source on construction and keeps the one it replaced, which the
  // destructor puts back, so sources nest.
  SlowCounter(int64_t ticks, int64_t ticks_per_second)
      : reading_{ticks, ticks_per_second},
        previous_(platform::SetClockSourceForTesting(this)) {}
  ~SlowCounter() override { platform::SetClockSourceForTesting(previous_); }

  platform::PerformanceCounterReading ReadPerformanceCounter() override {
    return reading_;
  }
  int64_t ReadSystemTimeTicks() override { return 0; }

 private:
  const platform::PerformanceCounterReading reading_;
  platform::ClockSource* const previous_;
};

TEST(ClockTest, SteadyConversionDoesNotOverflowForLongRunningCounters) {
  struct Case {
    int64_t ticks;
    int64_t ticks_per_second;
    int64_t nanos;
  };
  // A year at 10 MHz: 315360000000001 ticks are 31536000 whole seconds plus 1 tick, and 1 * 10^9 /
  // 10^7 adds 100 ns. The 2.4 GHz case has 604800 s plus 3 ticks, and 3 * 10^9 / 2.4 * 10^9
  // truncates to 1 ns.
  const Case cases[] = {
      {7, 3, 2333333333},
      {10000000, 10000000, 1000000000},
      // A year of uptime at 10 MHz: ticks * 10^9 is far beyond int64.
      {315360000000000, 10000000, 31536000000000000},
      {315360000000001, 10000000, 31536000000000100},
      // 2.4 GHz time-stamp counter after a week.
      {1451520000000003, 2400000000, 604800000000001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ticks);
    // Scoped to the loop body, so each case's counter is removed before the next is installed.
    SlowCounter counter(c.ticks, c.ticks_per_second);
    EXPECT_EQ(SteadyNowNanos(), c.nanos);
  }
}

TEST(ClockTest, RealSteadyClockIsMonotonic) {
  int64_t previous_nanos = SteadyNowNanos();
  int64_t previous_micros = SteadyNowMicros();
  // Reads in pairs and requires each reading to be no smaller than the last, in both units.
  for (int i = 0; i < 1000; ++i) {
    const int64_t nanos = SteadyNowNanos();
    const int64_t micros = SteadyNowMicros();
    ASSERT_GE(nanos, previous_nanos);
    ASSERT_GE(micros, previous_micros);
    previous_nanos = nanos;
    previous_micros = micros;
  }
}

TEST(ClockTest, RealWallClockAgreesWithTheStandardLibrary) {
  using std::chrono::duration_cast;
  using std::chrono::system_clock;
  const int64_t before_seconds = duration_cast<std::chrono::seconds>(
                                     system_clock::now().time_since_epoch())
                                     .count();
  // Milliseconds are read before seconds, and both lie between two standard library readings, so
  // each bound holds despite truncation.
  const int64_t millis = WallClockNowMillis();
  const int64_t seconds = WallClockNowSeconds();
  const int64_t after_seconds = duration_cast<std::chrono::seconds>(
                                    system_clock::now().time_since_epoch())
                                    .count();
  EXPECT_GE(millis / 1000, before_seconds);
  EXPECT_LE(millis / 1000, seconds);
  EXPECT_LE(seconds, after_seconds);
}

TEST(LocalTimeTest, ReportsSuccessForAnAcceptedTime) {
  std::tm result{};
  EXPECT_EQ(LocalTime(1600000000, &result), quilby::ds::SUCCESS);
  // Whatever the local zone, this instant falls in 2020.
  EXPECT_EQ(result.tm_year, 120);
}

TEST(LocalTimeTest, ReportsTheStatusOfTheConversionsErrorNumber) {
  std::tm result{};
  const quilby::ds::Status overflow = LocalTime(INT64_MAX, &result);
  EXPECT_NE(overflow, quilby::ds::SUCCESS);
  // The expected overflow status is the one StatusFromErrno gives EOVERFLOW, a value its table
  // does not list, so it is GENERIC_ERROR.
  EXPECT_EQ(overflow, StatusFromErrno(EOVERFLOW));
  // A null result is expected to give INVALID_ARGUMENT, the status StatusFromErrno gives EINVAL.
  EXPECT_EQ(LocalTime(0, nullptr), quilby::ds::INVALID_ARGUMENT);
}

}  // namespace
}  // namespace orvik
