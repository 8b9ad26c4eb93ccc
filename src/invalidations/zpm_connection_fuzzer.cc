// Feeds arbitrary bytes to the connection transport's downstream reader,
// cut into chunks whose sizes the input chooses.
//
// Input: one byte that seeds the chunk sizes, then the response body.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "client/base/buffer.h"
#include "client/base/chunked_buffer.h"
#include "client/base/logging.h"
#include "client/common/testing/capturing_http_client.h"
#include "invalidations/testing/fake_network_delegate.h"
#include "invalidations/zpm_connection.h"
#include "json/value.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  orvik::Logger::SetSeverity(orvik::LogLevel::kNone);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  orvik::test::FakeNetworkDelegate network;
  orvik::MetricsDelegate metrics;
  orvik::test::CapturingHttpClient http;
  auto transport = orvik::invalidations::internal::CreateZpmConnection(
      "key", "app", "1", "https://conn.test", "https://checkin.test",
      "https://reg.test", 60, 60, &network, &metrics, &http);

  transport->Connect(
      {}, [](quilby::ds::Status) {},
      [](const std::string&, const std::string&, const Json::Value& data) {
        // Every notification carries an object with at least one member,
        // or null when the message has no data.
        if (!data.isNull() && (!data.isObject() || data.empty())) {
          __builtin_trap();
        }
      },
      [] {}, [](quilby::ds::Status) {});
  orvik::HttpDelegate* delegate = http.delegate();
  delegate->OnResponseCodeReceived(200);

  uint32_t seed = data[0] | 1u;
  const char* body = reinterpret_cast<const char*>(data + 1);
  size_t remaining = size - 1;
  while (remaining > 0) {
    seed = seed * 1103515245u + 12345u;
    const size_t chunk = std::min<size_t>(remaining, 1 + (seed >> 16) % 64);
    delegate->OnResponseDataChunkReceived(
        orvik::ChunkedBuffer(orvik::Buffer(body, static_cast<int64_t>(chunk))));
    body += chunk;
    remaining -= chunk;
  }
  delegate->OnResponseComplete(quilby::ds::SUCCESS);
  return 0;
}
