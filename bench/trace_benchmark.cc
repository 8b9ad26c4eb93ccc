// What a span costs the code it wraps: nearly nothing while tracing is off
// (every posted task asks for one), and two records built and handed over
// while it is on.

#include <memory>

#include "benchmark/benchmark.h"
#include "client/base/instrumentation.h"
#include "client/base/location.h"
#include "client/base/trace.h"

namespace orvik {
namespace {

class NullRecorder : public TraceRecorder {
 public:
  void RecordTraceEvent(const TraceEvent& event) override {
    benchmark::DoNotOptimize(&event);
  }
  void BeginFieldEvent(FieldEvent, uint64_t) override {}
  void EndFieldEvent(FieldEvent, bool, uint64_t) override {}
};

const Location kSite("RunTask", "trace_benchmark.cc", 1, LogLevel::kInfo);

void BM_SpanWithTracingOff(benchmark::State& state) {
  auto recorder = std::make_shared<NullRecorder>();
  Tracer tracer(recorder);
  for (auto _ : state) {
    TraceHandle span = tracer.MakeSpan(kSite, "RunTask", {});
    benchmark::DoNotOptimize(span);
  }
}
BENCHMARK(BM_SpanWithTracingOff);

void BM_SpanWithTracingOn(benchmark::State& state) {
  auto recorder = std::make_shared<NullRecorder>();
  Tracer tracer(recorder);
  tracer.EnableEventTracing();
  for (auto _ : state) {
    TraceHandle span = tracer.MakeSpan(kSite, "RunTask", {{"key", "value"}});
    benchmark::DoNotOptimize(span);
  }
}
BENCHMARK(BM_SpanWithTracingOn);

}  // namespace
}  // namespace orvik
