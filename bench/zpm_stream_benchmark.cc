// The stream transport's bind-response reader on a body of small records
// cut into chunks of 1 byte, 1 KB and 64 KB, beside JsonCpp parsing the
// same records' JSON alone. Bytes per second should not depend on the body's
// size (the reader is linear) and should stay close to the anchor's.
// Compare the medians of an interleaved run:
//
//   zpm_stream_benchmark --benchmark_enable_random_interleaving
//       --benchmark_repetitions=9 --benchmark_report_aggregates_only

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "benchmark/benchmark.h"
#include "client/base/buffer.h"
#include "client/base/chunked_buffer.h"
#include "client/base/logging.h"
#include "client/common/metrics_delegate.h"
#include "client/common/testing/capturing_http_client.h"
#include "invalidations/zpm_stream.h"
#include "json/reader.h"

namespace orvik {
namespace {

class OnlineNetworkDelegate : public invalidations::NetworkDelegate {
 public:
  bool IsOnline() override { return true; }
  void RecordHestraHttpError(RlxImplementationType, int) override {}
  void RecordHestraConnectionTimeout(RlxImplementationType) override {}
  void ListenForNetworkStatusChange(const std::function<void(bool)>&) override {
  }
};

std::string RecordJson(int i) {
  return R"([[)" + std::to_string(i) + R"(,[{"message_id":"m)" +
         std::to_string(i) + R"(","from":"topic-)" + std::to_string(i % 17) +
         R"(","data":{"version":")" + std::to_string(1000 + i) + R"("}}]]])";
}

// Records until `size` bytes, each a length line and its JSON.
struct Body {
  std::string bytes;
  std::vector<std::string> jsons;
};

Body MakeBody(size_t size) {
  Body body;
  for (int i = 0; body.bytes.size() < size; ++i) {
    std::string json = RecordJson(i);
    body.bytes += std::to_string(json.size()) + "\n" + json;
    body.jsons.push_back(std::move(json));
  }
  return body;
}

void BM_StreamReader(benchmark::State& state) {
  const Body body = MakeBody(static_cast<size_t>(state.range(0)));
  const size_t chunk_size = static_cast<size_t>(state.range(1));
  Logger::SetSeverity(LogLevel::kError);
  OnlineNetworkDelegate network;
  MetricsDelegate metrics;
  test::CapturingHttpClient http;
  auto transport = invalidations::internal::CreateZpmStream(
      "1", "https://zpm.test", 60, 60, &network, &metrics, &http);
  size_t notifications = 0;
  for (auto _ : state) {
    invalidations::RlxAuthData auth_data;
    auth_data.token.set_value("t");
    transport->Connect(
        auth_data, [](quilby::ds::Status) {},
        [&](const std::string&, const std::string&, const Json::Value&) {
          ++notifications;
        },
        [] {}, [](quilby::ds::Status) {});
    HttpDelegate* delegate = http.delegate();
    delegate->OnResponseCodeReceived(200);
    for (size_t at = 0; at < body.bytes.size(); at += chunk_size) {
      const size_t length = std::min(chunk_size, body.bytes.size() - at);
      delegate->OnResponseDataChunkReceived(ChunkedBuffer(
          Buffer(body.bytes.data() + at, static_cast<int64_t>(length))));
    }
    delegate->OnResponseComplete(quilby::ds::SUCCESS);
  }
  if (notifications != body.jsons.size() * state.iterations()) {
    state.SkipWithError("records were lost");
  }
  state.SetBytesProcessed(static_cast<int64_t>(body.bytes.size()) *
                          state.iterations());
}
BENCHMARK(BM_StreamReader)
    ->ArgNames({"bytes", "chunk"})
    ->Args({256 << 10, 1})
    ->Args({1 << 20, 1})
    ->Args({1 << 20, 1 << 10})
    ->Args({256 << 10, 64 << 10})
    ->Args({1 << 20, 64 << 10});

// The anchor: JsonCpp parsing every record's JSON, nothing else.
void BM_JsonCppRecordsAlone(benchmark::State& state) {
  const Body body = MakeBody(static_cast<size_t>(state.range(0)));
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  for (auto _ : state) {
    for (const std::string& json : body.jsons) {
      Json::Value value;
      reader->parse(json.data(), json.data() + json.size(), &value, nullptr);
      benchmark::DoNotOptimize(value);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(body.bytes.size()) *
                          state.iterations());
}
BENCHMARK(BM_JsonCppRecordsAlone)->ArgName("bytes")->Arg(1 << 20);

}  // namespace
}  // namespace orvik
