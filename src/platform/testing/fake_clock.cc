/*
 * Implements ScopedFakeClock with two atomic nanosecond counts that the ClockSource overrides
 * serve. The fake is installed in the constructor and the previous source is put back in the
 * destructor.
 */
#include "platform/testing/fake_clock.h"

#include "gtest/gtest.h"

namespace orvik {
namespace test {
namespace {

constexpr int64_t kNanosPerSecond = 1000 * 1000 * 1000;
constexpr int64_t kNanosPerWallTick = 100;

}  // namespace

// previous_ is declared last, so it is initialised last; the fake becomes the clock source only
// after both counts hold their starting values.
ScopedFakeClock::ScopedFakeClock()
    : steady_nanos_(kInitialSteadyTime.count()),
      wall_nanos_(kInitialWallTime.count()),
      previous_(platform::SetClockSourceForTesting(this)) {}

ScopedFakeClock::~ScopedFakeClock() {
  platform::SetClockSourceForTesting(previous_);
}

void ScopedFakeClock::Advance(std::chrono::nanoseconds delta) {
  // ADD_FAILURE is non-fatal, so the test keeps running with both clocks unchanged.
  if (delta.count() < 0) {
    ADD_FAILURE() << "steady time cannot run backwards; use SetWallTime to "
                     "move the wall clock alone";
    return;
  }
  // Both counts move by the same delta: 1500 ms adds 1,500,000,000 to each.
  steady_nanos_ += delta.count();
  wall_nanos_ += delta.count();
}

void ScopedFakeClock::SetSteadyTime(
    std::chrono::nanoseconds since_counter_origin) {
  steady_nanos_ = since_counter_origin.count();
}

void ScopedFakeClock::SetWallTime(std::chrono::nanoseconds since_unix_epoch) {
  wall_nanos_ = since_unix_epoch.count();
}

std::chrono::nanoseconds ScopedFakeClock::steady_time() const {
  return std::chrono::nanoseconds(steady_nanos_.load());
}

std::chrono::nanoseconds ScopedFakeClock::wall_time() const {
  return std::chrono::nanoseconds(wall_nanos_.load());
}

platform::PerformanceCounterReading ScopedFakeClock::ReadPerformanceCounter() {
  // The fixed rate makes steady ticks equal nanoseconds.
  return {steady_nanos_.load(), kNanosPerSecond};
}

int64_t ScopedFakeClock::ReadSystemTimeTicks() {
  // 100 ns per tick, and integer division truncates toward zero, so 250 ns reads as 2 ticks and
  // -999,999,750 ns as -9,999,997.
  return wall_nanos_.load() / kNanosPerWallTick;
}

}  // namespace test
}  // namespace orvik
