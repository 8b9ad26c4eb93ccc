// One log line through the client logger beside spdlog formatting the same
// layout (with a timestamp) into a sink that drops it, and credential
// scrubbing beside a scan that only finds the keywords. Compare the medians
// of an interleaved run:
//
//   logging_benchmark --benchmark_enable_random_interleaving
//       --benchmark_repetitions=9 --benchmark_report_aggregates_only

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "bench_support.h"
#include "benchmark/benchmark.h"
#include "client/base/instrumentation.h"
#include "client/base/location.h"
#include "client/base/logging.h"
#include "client/base/redaction.h"
#include "spdlog/logger.h"
#include "spdlog/pattern_formatter.h"
#include "spdlog/sinks/base_sink.h"

namespace orvik {
namespace {

class DroppingProvider : public InstrumentationProvider {
 public:
  void RecordTraceEvent(const TraceEvent& /*event*/) override {}
  void BeginFieldEvent(FieldEvent /*event*/, uint64_t /*id*/) override {}
  void EndFieldEvent(FieldEvent /*event*/, bool /*cancelled*/,
                     uint64_t /*id*/) override {}
  void Log(LogLevel /*log_level*/, std::unique_ptr<char[]> line) override {
    benchmark::DoNotOptimize(line.get());
  }
};

// Formats every message with the logger's pattern, then drops it. (spdlog's
// own null sink skips the formatting.)
class FormattingDropSink : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(message, formatted);
    benchmark::DoNotOptimize(formatted.data());
  }
  void flush_() override {}
};

std::shared_ptr<spdlog::logger> MakeSpdlogLogger() {
  auto logger = std::make_shared<spdlog::logger>(
      "bench", std::make_shared<FormattingDropSink>());
  // The client's layout, "[thread id] file:line:function message", behind a
  // timestamp.
  logger->set_pattern("%Y-%m-%d %H:%M:%S.%f [%t] %s:%#:%! %v");
  return logger;
}

constexpr char kUrl[] = "https://example.invalid/v1/items?page=2";
constexpr char kToken[] = "ya29.a0AfH6SMBx3kq9Zq";

void BM_LogLine_Orvik(benchmark::State& state) {
  auto provider = std::make_shared<DroppingProvider>();
  Instrumentation::Initialize(provider);
  const Location location("Schedule", "timer.cc", 105, LogLevel::kFine);
  for (auto _ : state) {
    LogPrintf(LogLevel::kInfo, &location, "GET %s returned %d after %d ms",
              kUrl, 200, 35);
  }
}
BENCHMARK(BM_LogLine_Orvik);

void BM_LogLine_Spdlog(benchmark::State& state) {
  std::shared_ptr<spdlog::logger> logger = MakeSpdlogLogger();
  const spdlog::source_loc location("timer.cc", 105, "Schedule");
  for (auto _ : state) {
    logger->log(location, spdlog::level::info, "GET {} returned {} after {} ms",
                kUrl, 200, 35);
  }
}
BENCHMARK(BM_LogLine_Spdlog);

void BM_LogLineWithToken_Orvik(benchmark::State& state) {
  auto provider = std::make_shared<DroppingProvider>();
  Instrumentation::Initialize(provider);
  const Location location("Schedule", "timer.cc", 105, LogLevel::kFine);
  for (auto _ : state) {
    LogPrintf(LogLevel::kInfo, &location, "GET %s&access_token=%s returned %d",
              kUrl, kToken, 200);
  }
}
BENCHMARK(BM_LogLineWithToken_Orvik);

void BM_LogLineWithToken_Spdlog(benchmark::State& state) {
  std::shared_ptr<spdlog::logger> logger = MakeSpdlogLogger();
  const spdlog::source_loc location("timer.cc", 105, "Schedule");
  for (auto _ : state) {
    logger->log(location, spdlog::level::info,
                "GET {}&access_token={} returned {}", kUrl, kToken, 200);
  }
}
BENCHMARK(BM_LogLineWithToken_Spdlog);

void BM_SuppressedLogStatement(benchmark::State& state) {
  Instrumentation::Initialize(std::make_shared<DroppingProvider>());
  for (auto _ : state) {
    ORVIK_LOG_FINE("suppressed %d", 1);
  }
}
BENCHMARK(BM_SuppressedLogStatement);

// Log text as the client writes it: requests, statuses, counts, paths, no
// credentials, and plenty of the letters keywords begin with.
std::string OrdinaryText(size_t size) {
  const std::string unit =
      "Registration request to https://example.invalid/api/register "
      "returned status 200 after 35 ms; topic count 12, retry attempt 3, "
      "channel active, reconnect scheduled at 1700000000; cache at "
      "C:\\Users\\someone\\AppData\\Local\\client\\cache.db. ";
  std::string text;
  while (text.size() < size) text += unit;
  text.resize(size);
  return text;
}

void BM_RedactOrdinaryText_Orvik(benchmark::State& state) {
  std::string text = OrdinaryText(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    RedactCredentials(text.data(), text.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RedactOrdinaryText_Orvik)->Arg(200)->Arg(4 << 10);

// Finds every occurrence of the keywords and does nothing else.
void BM_RedactOrdinaryText_FindKeywordsOnly(benchmark::State& state) {
  const std::string text = OrdinaryText(static_cast<size_t>(state.range(0)));
  constexpr std::string_view kKeywords[] = {
      "access_token=", "refresh_token=", "client_secret=",
      "client_id=",    "token=",         "uthorization:"};
  for (auto _ : state) {
    const std::string_view view(text);
    size_t found = 0;
    for (std::string_view keyword : kKeywords) {
      for (size_t at = view.find(keyword); at != std::string_view::npos;
           at = view.find(keyword, at + 1)) {
        ++found;
      }
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RedactOrdinaryText_FindKeywordsOnly)->Arg(200)->Arg(4 << 10);

// A line that is one long secret: the case a backtracking regular
// expression cannot handle. It must scale linearly.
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
