// What a span costs the code it wraps: nearly nothing while tracing is off
// (every posted task asks for one), and, while it is on, about what building
// its two records by hand and handing them over costs. Compare the medians
// of an interleaved run:
//
//   trace_benchmark --benchmark_enable_random_interleaving
//       --benchmark_repetitions=9 --benchmark_report_aggregates_only

#include <memory>

#include "bench_support.h"
#include "benchmark/benchmark.h"
#include "client/base/current_thread.h"
#include "client/base/instrumentation.h"
#include "client/base/location.h"
#include "client/base/stopwatch.h"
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

void BM_SpanWithTracingOn_Tracer(benchmark::State& state) {
  auto recorder = std::make_shared<NullRecorder>();
  Tracer tracer(recorder);
  tracer.EnableEventTracing();
  {
    bench::AllocationCounter counter;
    TraceHandle span = tracer.MakeSpan(kSite, "RunTask", {{"key", "value"}});
    span.End();
    counter.Stop();
    state.counters["allocs_per_span"] =
        static_cast<double>(counter.allocations());
  }
  for (auto _ : state) {
    TraceHandle span = tracer.MakeSpan(kSite, "RunTask", {{"key", "value"}});
    benchmark::DoNotOptimize(span);
  }
}
BENCHMARK(BM_SpanWithTracingOn_Tracer);

// The same two records, built on the stack and handed to the recorder.
void BM_SpanWithTracingOn_TwoEventsByHand(benchmark::State& state) {
  auto recorder = std::make_shared<NullRecorder>();
  const Stopwatch tracer_wall_start;
  const CpuStopwatch tracer_cpu_start;
  uint64_t next_id = 1;
  for (auto _ : state) {
    const uint64_t id = next_id++;
    const Stopwatch wall;
    const CpuStopwatch cpu;
    {
      TraceEvent begin;
      begin.set_type(TraceEvent::BEGIN);
      begin.set_id(id);
      begin.set_name("RunTask");
      begin.set_thread_id(CurrentThreadId());
      begin.set_wall_timestamp_usec(wall.StartMicros() -
                                    tracer_wall_start.StartMicros());
      begin.set_cpu_timestamp_usec(cpu.StartMicros() -
                                   tracer_cpu_start.StartMicros());
      TraceLocation* location = begin.mutable_location();
      location->set_file(kSite.file_name);
      location->set_identifier(kSite.function_name);
      location->set_line(kSite.line_number);
      TraceEventArgument* argument = begin.add_arg();
      argument->set_key("key");
      argument->set_value("value");
      recorder->RecordTraceEvent(begin);
    }
    TraceEvent end;
    end.set_type(TraceEvent::END);
    end.set_id(id);
    end.set_thread_id(CurrentThreadId());
    end.set_wall_timestamp_usec(wall.StartMicros() + wall.ElapsedMicros() -
                                tracer_wall_start.StartMicros());
    end.set_cpu_timestamp_usec(cpu.StartMicros() + cpu.ElapsedMicros() -
                               tracer_cpu_start.StartMicros());
    recorder->RecordTraceEvent(end);
  }
}
BENCHMARK(BM_SpanWithTracingOn_TwoEventsByHand);

}  // namespace
}  // namespace orvik
