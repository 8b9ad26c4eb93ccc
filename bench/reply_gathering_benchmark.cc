// A messaging request gathering its reply from N 1-byte chunks, beside the
// same reply arriving as one N-byte chunk. Gathering must stay linear in the
// number of chunks: the ratio of the medians at a given size should be the
// cost of the chunks themselves, not grow with N. Compare the medians of an
// interleaved run:
//
//   reply_gathering_benchmark --benchmark_enable_random_interleaving
//       --benchmark_repetitions=9 --benchmark_report_aggregates_only

#include <cstdint>
#include <memory>
#include <string>

#include "bench_support.h"
#include "benchmark/benchmark.h"
#include "client/base/buffer.h"
#include "client/base/chunked_buffer.h"
#include "client/common/metrics_delegate.h"
#include "invalidations/rlx_http_delegate.h"
#include "invalidations/testing/fake_network_delegate.h"

namespace orvik {
namespace {

using invalidations::internal::AckHttpDelegate;
using invalidations::internal::LentDelegates;

// One acknowledgement answered 200 with `reply_bytes` bytes in chunks of
// `chunk_bytes`, completed so that the reply is joined.
void GatherReply(benchmark::State& state) {
  const int64_t reply_bytes = state.range(0);
  const int64_t chunk_bytes = state.range(1);
  const std::string chunk(static_cast<size_t>(chunk_bytes), 'x');
  test::FakeNetworkDelegate network;
  MetricsDelegate metrics;
  LentDelegates lent(&network, &metrics);
  int64_t completions = 0;
  for (auto _ : state) {
    AckHttpDelegate ack(ZPM_CONNECTION, lent.GetWeakPtr(), "",
                        [&completions](quilby::ds::Status status) {
                          if (status == quilby::ds::SUCCESS) ++completions;
                        });
    // As the HTTP client sees it.
    HttpDelegate& delegate = ack;
    delegate.OnResponseCodeReceived(200);
    for (int64_t at = 0; at < reply_bytes; at += chunk_bytes) {
      delegate.OnResponseDataChunkReceived(
          ChunkedBuffer(Buffer(chunk.data(), chunk_bytes)));
    }
    delegate.OnResponseComplete(quilby::ds::SUCCESS);
  }
  if (completions != state.iterations()) {
    state.SkipWithError("a reply was refused");
  }
  state.SetBytesProcessed(reply_bytes * state.iterations());
}

// The case: N 1-byte chunks.
void BM_ReplyInOneByteChunks(benchmark::State& state) { GatherReply(state); }
BENCHMARK(BM_ReplyInOneByteChunks)
    ->ArgNames({"bytes", "chunk"})
    ->Args({4 << 10, 1})
    ->Args({64 << 10, 1});

// The anchor: the same reply in one chunk.
void BM_ReplyInOneChunk(benchmark::State& state) { GatherReply(state); }
BENCHMARK(BM_ReplyInOneChunk)
    ->ArgNames({"bytes", "chunk"})
    ->Args({4 << 10, 4 << 10})
    ->Args({64 << 10, 64 << 10});

}  // namespace
}  // namespace orvik
