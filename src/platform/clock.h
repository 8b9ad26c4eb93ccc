#ifndef PLATFORM_CLOCK_H_
#define PLATFORM_CLOCK_H_

#include <cstdint>
#include <ctime>

namespace orvik {
namespace platform {

// One reading of the monotonic high-resolution counter together with the
// counter's rate. Only differences between readings mean anything.
struct PerformanceCounterReading {
  int64_t ticks = 0;
  int64_t ticks_per_second = 0;
};

// The clocks behind the runtime's time functions. The operating system's
// clocks serve unless a test installs its own source.
class ClockSource {
 public:
  virtual ~ClockSource() = default;
  virtual PerformanceCounterReading ReadPerformanceCounter() = 0;
  // Wall time in 100-nanosecond ticks since 1970-01-01 00:00:00 UTC.
  virtual int64_t ReadSystemTimeTicks() = 0;
};

PerformanceCounterReading ReadPerformanceCounter();
int64_t ReadSystemTimeTicks();

// Routes every clock read through `source` until the next call; nullptr
// restores the operating system's clocks. Returns the source it replaces, so
// that nested overrides can put it back. `source` must outlive its
// installation.
ClockSource* SetClockSourceForTesting(ClockSource* source);

// Fills `result` with the local calendar time of `seconds_since_epoch`.
// Returns 0, or the error number of a failed conversion (EINVAL for a null
// `result`). Safe on any thread.
int LocalTime(int64_t seconds_since_epoch, std::tm* result);

}  // namespace platform
}  // namespace orvik

#endif  // PLATFORM_CLOCK_H_
