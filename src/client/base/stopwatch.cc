#include "client/base/stopwatch.h"

#include "client/base/clock.h"

namespace orvik {
namespace {

constexpr int64_t kNanosPerMicro = 1000;
constexpr int64_t kNanosPerMilli = 1000 * 1000;

// The client never implemented a per-thread processor-time clock, and the
// processor timestamps of its traces have always been 0; keep them so.
int64_t ThreadCpuNowMicros() { return 0; }

}  // namespace

Stopwatch::Stopwatch() : start_nanos_(SteadyNowNanos()) {}

void Stopwatch::Restart() { start_nanos_ = SteadyNowNanos(); }

int64_t Stopwatch::StartMicros() const { return start_nanos_ / kNanosPerMicro; }

int64_t Stopwatch::ElapsedMicros() const {
  return (SteadyNowNanos() - start_nanos_) / kNanosPerMicro;
}

int64_t Stopwatch::ElapsedMillis() const {
  return (SteadyNowNanos() - start_nanos_) / kNanosPerMilli;
}

CpuStopwatch::CpuStopwatch() : start_micros_(ThreadCpuNowMicros()) {}

void CpuStopwatch::Restart() { start_micros_ = ThreadCpuNowMicros(); }

int64_t CpuStopwatch::StartMicros() const { return start_micros_; }

int64_t CpuStopwatch::ElapsedMicros() const {
  return ThreadCpuNowMicros() - start_micros_;
}

}  // namespace orvik
