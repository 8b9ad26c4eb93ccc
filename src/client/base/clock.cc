/*
 * Turns platform clock readings into the time units the client uses. The steady clock comes from a
 * performance counter and its rate, converted to nanoseconds, and the coarser steady units divide
 * that. Wall time comes from system time ticks of 100 ns each. LocalTime maps the platform's error
 * number to a status.
 */
#include "client/base/clock.h"

#include "client/base/errno_status.h"
#include "platform/clock.h"

namespace orvik {
namespace {

constexpr int64_t kNanosPerSecond = 1000 * 1000 * 1000;
// System time ticks are 100 ns each, so 10^7 make a second.
constexpr int64_t kWallTicksPerSecond = 10 * 1000 * 1000;
constexpr int64_t kWallTicksPerMilli = 10 * 1000;
constexpr int64_t kWallTicksPerMicro = 10;

}  // namespace

int64_t SteadyNowNanos() {
  const platform::PerformanceCounterReading reading =
      platform::ReadPerformanceCounter();
  // Converting in two parts keeps ticks * 10^9 from overflowing for
  // counters that run for years at high rates.
  const int64_t whole =
      (reading.ticks / reading.ticks_per_second) * kNanosPerSecond;
  const int64_t part =
      ((reading.ticks % reading.ticks_per_second) * kNanosPerSecond) /
      reading.ticks_per_second;
  return whole + part;
}

// Integer division truncates toward zero, so -1999 ns gives 0 s, 0 ms and -1 us.
int64_t SteadyNowSeconds() { return SteadyNowNanos() / kNanosPerSecond; }
int64_t SteadyNowMillis() { return SteadyNowNanos() / (1000 * 1000); }
int64_t SteadyNowMicros() { return SteadyNowNanos() / 1000; }

int64_t WallClockNowSeconds() {
  return platform::ReadSystemTimeTicks() / kWallTicksPerSecond;
}
int64_t WallClockNowMillis() {
  return platform::ReadSystemTimeTicks() / kWallTicksPerMilli;
}
int64_t WallClockNowMicros() {
  return platform::ReadSystemTimeTicks() / kWallTicksPerMicro;
}

quilby::ds::Status LocalTime(int64_t seconds_since_epoch, std::tm* result) {
  const int error_number = platform::LocalTime(seconds_since_epoch, result);
  // Error number 0 is checked here, though StatusFromErrno would also map it to SUCCESS.
  return error_number == 0 ? quilby::ds::SUCCESS
                           : StatusFromErrno(error_number);
}

}  // namespace orvik
