#include "platform/clock.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <type_traits>

namespace orvik {
namespace platform {
namespace {

constexpr int64_t kNanosPerSecond = 1000 * 1000 * 1000;
constexpr int64_t kWallTicksPerSecond = 10 * 1000 * 1000;
constexpr int64_t kNanosPerWallTick = 100;

std::atomic<ClockSource*> g_clock_source{nullptr};

timespec ReadClock(clockid_t clock) {
  timespec now{};
  // Both clocks used here exist on every Linux, so this cannot fail.
  clock_gettime(clock, &now);
  return now;
}

}  // namespace

PerformanceCounterReading ReadPerformanceCounter() {
  if (ClockSource* source = g_clock_source.load(std::memory_order_acquire)) {
    return source->ReadPerformanceCounter();
  }
  const timespec now = ReadClock(CLOCK_MONOTONIC);
  return {static_cast<int64_t>(now.tv_sec) * kNanosPerSecond + now.tv_nsec,
          kNanosPerSecond};
}

int64_t ReadSystemTimeTicks() {
  if (ClockSource* source = g_clock_source.load(std::memory_order_acquire)) {
    return source->ReadSystemTimeTicks();
  }
  const timespec now = ReadClock(CLOCK_REALTIME);
  return static_cast<int64_t>(now.tv_sec) * kWallTicksPerSecond +
         now.tv_nsec / kNanosPerWallTick;
}

ClockSource* SetClockSourceForTesting(ClockSource* source) {
  return g_clock_source.exchange(source, std::memory_order_acq_rel);
}

int LocalTime(int64_t seconds_since_epoch, std::tm* result) {
  static_assert(std::is_same_v<time_t, int64_t>,
                "time values are 64-bit seconds");
  if (result == nullptr) return EINVAL;
  const time_t time = seconds_since_epoch;
  errno = 0;
  if (localtime_r(&time, result) != nullptr) return 0;
  // A failure must never read as success, even if the C library forgot to
  // set errno.
  return errno != 0 ? errno : EOVERFLOW;
}

}  // namespace platform
}  // namespace orvik
