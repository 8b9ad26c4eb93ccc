// A context switch round trip (Resume into a context and Yield back) beside
// the bare Boost.Context round trip it is built on, so that the cost of the
// bookkeeping (tokens, generations, callbacks, thread checks) shows as the
// difference between the two. Compare the medians of an interleaved run:
//
//   execution_context_benchmark --benchmark_enable_random_interleaving
//       --benchmark_repetitions=9 --benchmark_report_aggregates_only

#include <boost/context/detail/fcontext.hpp>

#include "bench_support.h"
#include "benchmark/benchmark.h"
#include "client/base/execution_context.h"
#include "platform/virtual_memory.h"

namespace orvik {
namespace {

namespace fctx = boost::context::detail;

// Argument 1 turns the pool's thread checks off, to show their share.
void BM_ContextResumeYieldRoundTrip(benchmark::State& state) {
  ExecutionContextPool pool;
  if (state.range(0) == 1) pool.DisableThreadChecks();
  ResumeToken* current = nullptr;
  bool done = false;
  pool.Run(ORVIK_FROM_HERE, [&](ExecutionContext* context) {
    while (!done) {
      ResumeToken token;
      current = &token;
      context->Yield(ORVIK_FROM_HERE, &token, nullptr);
    }
  });
  for (auto _ : state) ExecutionContext::Resume(current);
  done = true;
  ExecutionContext::Resume(current);
}
BENCHMARK(BM_ContextResumeYieldRoundTrip)->Arg(0)->Arg(1);

void Bounce(fctx::transfer_t transfer) {
  while (true) transfer = fctx::jump_fcontext(transfer.fctx, nullptr);
}

void BM_RawFcontextRoundTrip(benchmark::State& state) {
  const std::size_t size = ExecutionContext::StackSize();
  void* stack = platform::AllocateRegion(size);
  platform::ProtectGuardPage(stack);
  fctx::fcontext_t context =
      fctx::make_fcontext(static_cast<char*>(stack) + size, size, &Bounce);
  for (auto _ : state) {
    context = fctx::jump_fcontext(context, nullptr).fctx;
  }
  // The bouncing frame is abandoned with its stack; it owns nothing.
  platform::FreeRegion(stack, size);
}
BENCHMARK(BM_RawFcontextRoundTrip);

}  // namespace
}  // namespace orvik
