#ifndef CLIENT_BASE_INSTRUMENTATION_H_
#define CLIENT_BASE_INSTRUMENTATION_H_

#include <cstdint>
#include <memory>

#include "apps/quilby/orvik/client/proto/field_event.pb.h"
#include "apps/quilby/orvik/client/proto/trace_event.pb.h"
#include "client/base/location.h"

namespace orvik {

// Receives trace records and field-event begin and end as they happen. The
// tracer holds its recorder only weakly.
class TraceRecorder {
 public:
  virtual ~TraceRecorder() = default;

  virtual void RecordTraceEvent(const TraceEvent& event) = 0;
  virtual void BeginFieldEvent(FieldEvent event, uint64_t id) = 0;
  virtual void EndFieldEvent(FieldEvent event, bool cancelled, uint64_t id) = 0;
};

// The application's sink for instrumentation: trace records and log lines.
// It is called on the thread that traced or logged.
class InstrumentationProvider : public TraceRecorder {
 public:
  // Receives one complete line (prefix and message, NUL-terminated, no
  // trailing newline) and takes ownership of it.
  virtual void Log(LogLevel log_level, std::unique_ptr<char[]> line) = 0;
};

// The global instrumentation entry points; never instantiated.
class Instrumentation {
 public:
  Instrumentation() = delete;

  // Creates the global logger if there is none (after Cleanup) and points it
  // at `provider`, which it holds weakly: the application keeps the provider
  // alive for as long as it wants the lines. An empty provider sends lines
  // to standard error.
  static void Initialize(std::shared_ptr<InstrumentationProvider> provider);

  // Deletes the global logger. Log statements from then on print a warning
  // instead; threads still inside a log call finish it safely.
  static void Cleanup();
};

}  // namespace orvik

#endif  // CLIENT_BASE_INSTRUMENTATION_H_
