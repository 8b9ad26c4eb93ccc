// The foundation library's log statements beside glog's, in one binary:
// a line written to standard error (here /dev/null), a statement below the
// minimum level, and verbose statements that are off and on. Compare the
// medians of an interleaved run:
//
//   base_logging_benchmark --benchmark_enable_random_interleaving
//       --benchmark_repetitions=9 --benchmark_report_aggregates_only

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "absl/flags/commandlineflag.h"
#include "absl/flags/reflection.h"
#include "base/logging.h"
#include "base/vlog_is_on.h"
#include "bench_support.h"
#include "benchmark/benchmark.h"
#include "glog/logging.h"

namespace {

// glog declares its own FLAGS_minloglevel and FLAGS_v in the global
// namespace, so the foundation library's are reached by name.
void SetBaseFlag(const char* name, const char* value) {
  std::string error;
  absl::FindCommandLineFlag(name)->ParseFrom(value, &error);
}

// Both libraries write whole lines to fd 2; the terminal is not measured.
const bool kSetUp = [] {
  const int null_fd = open("/dev/null", O_WRONLY);
  dup2(null_fd, 2);
  close(null_fd);
  fLB::FLAGS_logtostderr = true;
  google::InitGoogleLogging("base_logging_benchmark");
  base::FLAGS_logtostderr = true;
  return true;
}();

void BM_BaseLogInfo(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) BASE_LOG(INFO) << "message number " << ++i;
}
BENCHMARK(BM_BaseLogInfo);

void BM_GlogLogInfo(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) LOG(INFO) << "message number " << ++i;
}
BENCHMARK(BM_GlogLogInfo);

void BM_BaseLogBelowMinLevel(benchmark::State& state) {
  SetBaseFlag("minloglevel", "1");
  int i = 0;
  for (auto _ : state) BASE_LOG(INFO) << "message number " << ++i;
  SetBaseFlag("minloglevel", "0");
}
BENCHMARK(BM_BaseLogBelowMinLevel);

void BM_GlogLogBelowMinLevel(benchmark::State& state) {
  fLI::FLAGS_minloglevel = google::WARNING;
  int i = 0;
  for (auto _ : state) LOG(INFO) << "message number " << ++i;
  fLI::FLAGS_minloglevel = google::INFO;
}
BENCHMARK(BM_GlogLogBelowMinLevel);

void BM_BaseVlogOff(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) BASE_VLOG(2) << "message number " << ++i;
  benchmark::DoNotOptimize(i);
}
BENCHMARK(BM_BaseVlogOff);

void BM_GlogVlogOff(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) VLOG(2) << "message number " << ++i;
  benchmark::DoNotOptimize(i);
}
BENCHMARK(BM_GlogVlogOff);

void BM_BaseVlogOn(benchmark::State& state) {
  SetBaseFlag("v", "2");
  int i = 0;
  for (auto _ : state) BASE_VLOG(2) << "message number " << ++i;
  SetBaseFlag("v", "0");
}
BENCHMARK(BM_BaseVlogOn);

void BM_GlogVlogOn(benchmark::State& state) {
  fLI::FLAGS_v = 2;
  int i = 0;
  for (auto _ : state) VLOG(2) << "message number " << ++i;
  fLI::FLAGS_v = 0;
}
BENCHMARK(BM_GlogVlogOn);

}  // namespace
