#ifndef CLIENT_BASE_STOPWATCH_H_
#define CLIENT_BASE_STOPWATCH_H_

#include <cstdint>

namespace orvik {

// Measures intervals on the steady clock. A plain value: copy it to keep a
// start time, and use each copy from one thread at a time. Every call reads
// the clock afresh.
class Stopwatch {
 public:
  Stopwatch();

  void Restart();

  // The start in steady microseconds, for comparing the starts of two
  // stopwatches.
  int64_t StartMicros() const;

  // Both truncate the same nanosecond difference, so for a running
  // stopwatch ElapsedMicros() / 1000 == ElapsedMillis().
  int64_t ElapsedMicros() const;
  int64_t ElapsedMillis() const;

 private:
  int64_t start_nanos_;
};

// Measures the calling thread's processor time, in microseconds. The
// processor-time clock is not available here and always reads 0, so every
// value is 0; callers subtract start times and so still get consistent
// (zero) durations.
class CpuStopwatch {
 public:
  CpuStopwatch();

  void Restart();
  int64_t StartMicros() const;
  int64_t ElapsedMicros() const;

 private:
  int64_t start_micros_;
};

}  // namespace orvik

#endif  // CLIENT_BASE_STOPWATCH_H_
