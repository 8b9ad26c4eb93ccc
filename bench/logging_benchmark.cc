// The cost of one log line through the client logger, and of scrubbing
// credentials out of lines of growing length (which must grow linearly).

#include <cstdint>
#include <memory>
#include <string>

#include "benchmark/benchmark.h"
#include "client/base/instrumentation.h"
#include "client/base/location.h"
#include "client/base/logging.h"
#include "client/base/redaction.h"

namespace orvik {
namespace {

class NoOpProvider : public InstrumentationProvider {
 public:
  void RecordTraceEvent(const TraceEvent& /*event*/) override {}
  void BeginFieldEvent(FieldEvent /*event*/, uint64_t /*id*/) override {}
  void EndFieldEvent(FieldEvent /*event*/, bool /*cancelled*/,
                     uint64_t /*id*/) override {}
  void Log(LogLevel /*log_level*/, std::unique_ptr<char[]> line) override {
    benchmark::DoNotOptimize(line.get());
  }
};

void BM_LogLine(benchmark::State& state) {
  auto provider = std::make_shared<NoOpProvider>();
  Instrumentation::Initialize(provider);
  const Location location("Schedule", "timer.cc", 105, LogLevel::kFine);
  for (auto _ : state) {
    LogPrintf(LogLevel::kInfo, &location, "GET %s returned %d after %d ms",
              "https://example.invalid/v1/items?page=2", 200, 35);
  }
}
BENCHMARK(BM_LogLine);

void BM_LogLineWithSecret(benchmark::State& state) {
  auto provider = std::make_shared<NoOpProvider>();
  Instrumentation::Initialize(provider);
  const Location location("Schedule", "timer.cc", 105, LogLevel::kFine);
  for (auto _ : state) {
    LogPrintf(LogLevel::kInfo, &location, "GET %s?access_token=%s returned %d",
              "https://example.invalid/v1/items", "ya29.a0AfH6SMBx3kq9Zq", 200);
  }
}
BENCHMARK(BM_LogLineWithSecret);

void BM_SuppressedLogStatement(benchmark::State& state) {
  Instrumentation::Initialize(std::make_shared<NoOpProvider>());
  for (auto _ : state) {
    ORVIK_LOG_FINE("suppressed %d", 1);
  }
}
BENCHMARK(BM_SuppressedLogStatement);

// A line that is one long secret: the case a backtracking regular
// expression cannot handle.
void BM_RedactLongSecret(benchmark::State& state) {
  std::string line = "POST /token body refresh_token=";
  line.resize(static_cast<size_t>(state.range(0)), 'k');
  for (auto _ : state) {
    RedactCredentials(line.data(), line.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RedactLongSecret)
    ->Arg(1 << 10)
    ->Arg(100 << 10)
    ->Arg(10 << 20)
    ->Complexity(benchmark::oN);

// A line dense with keywords, near misses and short secrets.
void BM_RedactMixedText(benchmark::State& state) {
  const std::string unit =
      "client_id=42&access_token=abcdef Authorization: Bearer xyz "
      "authorization: Basic q token client_secret= ";
  std::string line;
  while (line.size() < static_cast<size_t>(state.range(0))) line += unit;
  line.resize(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    RedactCredentials(line.data(), line.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RedactMixedText)
    ->Arg(1 << 10)
    ->Arg(100 << 10)
    ->Arg(10 << 20)
    ->Complexity(benchmark::oN);

}  // namespace
}  // namespace orvik
