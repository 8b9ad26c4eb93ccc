// The connection transport's downstream reader on a stream of small
// messages cut into 1-byte and 64 KB chunks, beside the protocol-buffer
// library parsing the same stream-body fields and their messages alone.
// Bytes per second should not depend on the stream's size (the reader is
// linear). Compare the medians of an interleaved run:
//
//   zpm_connection_benchmark --benchmark_enable_random_interleaving
//       --benchmark_repetitions=9 --benchmark_report_aggregates_only

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "benchmark/benchmark.h"
#include "client/base/buffer.h"
#include "client/base/chunked_buffer.h"
#include "client/base/clock.h"
#include "client/base/logging.h"
#include "client/common/metrics_delegate.h"
#include "client/common/testing/capturing_http_client.h"
#include "invalidations/testing/fake_network_delegate.h"
#include "invalidations/zpm_connection.h"
#include "korvane/hestra/zpm/connection/v1alpha1/connection_api.pb.h"
#include "korvane/rpc/stream_body.pb.h"

namespace orvik {
namespace {

namespace connection_api = ::korvane::hestra::zpm::connection::v1alpha1;

// Top-level `messages` fields until `size` bytes, each one notification.
struct Stream {
  std::string bytes;
  std::vector<std::string> fields;
};

Stream MakeStream(size_t size) {
  Stream stream;
  for (int i = 0; stream.bytes.size() < size; ++i) {
    connection_api::ConnectDownstreamResponse response;
    connection_api::Message* message = response.mutable_message();
    message->set_message_id("m" + std::to_string(i));
    message->set_topic("topic-" + std::to_string(i % 17));
    (*message->mutable_data())["version"] = std::to_string(1000 + i);
    korvane::rpc::StreamBody body;
    body.add_messages(response.SerializeAsString());
    std::string field = body.SerializeAsString();
    stream.bytes += field;
    stream.fields.push_back(std::move(field));
  }
  return stream;
}

void BM_DownstreamReader(benchmark::State& state) {
  const Stream stream = MakeStream(static_cast<size_t>(state.range(0)));
  const size_t chunk_size = static_cast<size_t>(state.range(1));
  Logger::SetSeverity(LogLevel::kError);
  test::FakeNetworkDelegate network;
  MetricsDelegate metrics;
  test::CapturingHttpClient http;
  auto transport = invalidations::internal::CreateZpmConnection(
      "key", "app", "1", "https://conn.test", "https://checkin.test",
      "https://reg.test", 3600, 60, &network, &metrics, &http);
  invalidations::RlxAuthData auth_data;
  auth_data.credentials.set_client_id("1");
  auth_data.credentials.set_security_token("2");
  auth_data.credentials.set_version_info("3");
  auth_data.token.set_value("t");
  auth_data.token.set_creation_time_ms(WallClockNowMillis());
  size_t notifications = 0;
  for (auto _ : state) {
    transport->Connect(
        auth_data, [](quilby::ds::Status) {},
        [&](const std::string&, const std::string&, const Json::Value&) {
          ++notifications;
        },
        [] {}, [](quilby::ds::Status) {});
    HttpDelegate* delegate = http.delegate();
    delegate->OnResponseCodeReceived(200);
    for (size_t at = 0; at < stream.bytes.size(); at += chunk_size) {
      const size_t length = std::min(chunk_size, stream.bytes.size() - at);
      delegate->OnResponseDataChunkReceived(ChunkedBuffer(
          Buffer(stream.bytes.data() + at, static_cast<int64_t>(length))));
    }
    delegate->OnResponseComplete(quilby::ds::SUCCESS);
  }
  if (notifications != stream.fields.size() * state.iterations()) {
    state.SkipWithError("messages were lost");
  }
  state.SetBytesProcessed(static_cast<int64_t>(stream.bytes.size()) *
                          state.iterations());
}
BENCHMARK(BM_DownstreamReader)
    ->ArgNames({"bytes", "chunk"})
    ->Args({256 << 10, 1})
    ->Args({1 << 20, 1})
    ->Args({256 << 10, 64 << 10})
    ->Args({1 << 20, 64 << 10});

// The anchor: each field parsed as a stream body and its message parsed,
// nothing else.
void BM_ProtobufFieldsAlone(benchmark::State& state) {
  const Stream stream = MakeStream(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    for (const std::string& field : stream.fields) {
      korvane::rpc::StreamBody body;
      body.ParseFromString(field);
      connection_api::ConnectDownstreamResponse response;
      response.ParseFromString(body.messages(0));
      benchmark::DoNotOptimize(response);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(stream.bytes.size()) *
                          state.iterations());
}
BENCHMARK(BM_ProtobufFieldsAlone)->ArgName("bytes")->Arg(1 << 20);

// What the reader replaced: a parse of everything held after every byte,
// each field costing the square of its length.
void BM_ReparseAfterEveryByte(benchmark::State& state) {
  const Stream stream = MakeStream(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::string held;
    korvane::rpc::StreamBody body;
    for (const char byte : stream.bytes) {
      held.push_back(byte);
      if (body.ParseFromString(held)) {
        held.clear();
        connection_api::ConnectDownstreamResponse response;
        response.ParseFromString(body.messages(0));
        benchmark::DoNotOptimize(response);
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(stream.bytes.size()) *
                          state.iterations());
}
BENCHMARK(BM_ReparseAfterEveryByte)->ArgName("bytes")->Arg(1 << 20);

}  // namespace
}  // namespace orvik
