#ifndef PLATFORM_TESTING_FAKE_CLOCK_H_
#define PLATFORM_TESTING_FAKE_CLOCK_H_

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/clock.h"

namespace orvik {
namespace test {

// Replaces the steady and wall clocks for as long as it lives, so that code
// measuring time (stopwatches, timers, backoff, rate limits) can be tested
// without sleeping:
//
//   ScopedFakeClock clock;
//   Stopwatch stopwatch;
//   clock.Advance(std::chrono::milliseconds(250));
//   EXPECT_EQ(stopwatch.ElapsedMillis(), 250);
//
// Time stands still until the test moves it. Destruction restores whatever
// clock was installed before, so fakes nest. Reads are safe from any thread;
// install and remove the fake while no other thread reads the clocks.
class ScopedFakeClock : public platform::ClockSource {
 public:
  // Arbitrary but fixed starting points; the steady one is deliberately not
  // zero so that nothing comes to depend on the counter's origin.
  static constexpr std::chrono::nanoseconds kInitialSteadyTime =
      std::chrono::hours(1);
  // 2020-09-13 12:26:40 UTC.
  static constexpr std::chrono::nanoseconds kInitialWallTime =
      std::chrono::seconds(1600000000);

  ScopedFakeClock();
  ScopedFakeClock(const ScopedFakeClock&) = delete;
  ScopedFakeClock& operator=(const ScopedFakeClock&) = delete;
  ~ScopedFakeClock() override;

  // Moves both clocks forward together, as real time does. Steady time never
  // runs backwards: a negative `delta` fails the test and changes nothing.
  void Advance(std::chrono::nanoseconds delta);

  // Jumps one clock alone, e.g. to model the user changing the system time.
  void SetSteadyTime(std::chrono::nanoseconds since_counter_origin);
  void SetWallTime(std::chrono::nanoseconds since_unix_epoch);

  std::chrono::nanoseconds steady_time() const;
  std::chrono::nanoseconds wall_time() const;

  platform::PerformanceCounterReading ReadPerformanceCounter() override;
  int64_t ReadSystemTimeTicks() override;

 private:
  std::atomic<int64_t> steady_nanos_;
  std::atomic<int64_t> wall_nanos_;
  platform::ClockSource* const previous_;
};

}  // namespace test
}  // namespace orvik

#endif  // PLATFORM_TESTING_FAKE_CLOCK_H_
