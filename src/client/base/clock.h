#ifndef CLIENT_BASE_CLOCK_H_
#define CLIENT_BASE_CLOCK_H_

#include <cstdint>
#include <ctime>

#include "apps/quilby/dataservice/proto/status.pb.h"

namespace orvik {

// Time since 1970-01-01 00:00:00 UTC. Follows the system time, so it may
// jump; measure intervals with the steady clock instead.
int64_t WallClockNowSeconds();
int64_t WallClockNowMillis();
int64_t WallClockNowMicros();

// Monotonic time from an arbitrary origin; only differences mean anything.
int64_t SteadyNowSeconds();
int64_t SteadyNowMillis();
int64_t SteadyNowMicros();

// The steady clock in nanoseconds, the unit the stopwatches keep.
int64_t SteadyNowNanos();

// Fills `result` with the local calendar time of `seconds_since_epoch`.
// Returns SUCCESS, or the status of the conversion's error number; on
// failure `result` holds whatever the conversion left in it.
quilby::ds::Status LocalTime(int64_t seconds_since_epoch, std::tm* result);

}  // namespace orvik

#endif  // CLIENT_BASE_CLOCK_H_
