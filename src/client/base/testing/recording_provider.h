#ifndef CLIENT_BASE_TESTING_RECORDING_PROVIDER_H_
#define CLIENT_BASE_TESTING_RECORDING_PROVIDER_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/base/instrumentation.h"
#include "client/base/mutex.h"

namespace orvik {
namespace test {

// An instrumentation provider that keeps every log line it is given.
class RecordingProvider : public InstrumentationProvider {
 public:
  struct Line {
    LogLevel level;
    std::string text;
  };

  void RecordTraceEvent(const TraceEvent& /*event*/) override {}
  void BeginFieldEvent(FieldEvent /*event*/, uint64_t /*id*/) override {}
  void EndFieldEvent(FieldEvent /*event*/, bool /*cancelled*/,
                     uint64_t /*id*/) override {}

  void Log(LogLevel log_level, std::unique_ptr<char[]> line) override {
    MutexLock lock(&mutex_);
    lines_.push_back({log_level, line.get()});
  }

  std::vector<Line> lines() const {
    MutexLock lock(&mutex_);
    return lines_;
  }

 private:
  mutable Mutex mutex_;
  std::vector<Line> lines_ ABSL_GUARDED_BY(mutex_);
};

// Gives each test a fresh global logger (accepted severity kInfo, no
// overrides) that sends its lines to `provider`.
inline std::shared_ptr<RecordingProvider> ResetLoggerWithRecordingProvider() {
  Instrumentation::Cleanup();
  auto provider = std::make_shared<RecordingProvider>();
  Instrumentation::Initialize(provider);
  return provider;
}

}  // namespace test
}  // namespace orvik

#endif  // CLIENT_BASE_TESTING_RECORDING_PROVIDER_H_
