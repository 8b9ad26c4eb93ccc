#ifndef CLIENT_BASE_TRACE_H_
#define CLIENT_BASE_TRACE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "apps/quilby/orvik/client/proto/field_event.pb.h"
#include "client/base/location.h"
#include "client/base/mutex.h"
#include "client/base/stopwatch.h"

namespace orvik {

class TraceImpl;
class TraceRecorder;

// (key, value) pairs attached to a span, reported in insertion order.
using TraceArguments = std::vector<std::pair<std::string, std::string>>;

// One reference to an open span, or none. The span ends (and reports its
// end) when its last handle lets go. Operations on an empty handle do
// nothing, so callers need not check whether tracing is on. A span has no
// lock: use its handles from one thread at a time.
class TraceHandle {
 public:
  TraceHandle() = default;
  explicit TraceHandle(std::shared_ptr<TraceImpl> span);

  // Drops this handle's reference; ends the span if it was the last one.
  void End();
  void SetCancelled(bool cancelled);
  // Attaches arguments that the span's end reports.
  void AddArguments(TraceArguments arguments);

  explicit operator bool() const { return span_ != nullptr; }

 private:
  std::shared_ptr<TraceImpl> span_;
};

// Makes spans and hands their begin and end, and the names of threads, to a
// trace recorder as they happen; it keeps no events itself. It holds the
// recorder weakly: once the recorder is gone every operation that would
// report logs an error and reports nothing. Span timestamps count from the
// tracer's construction. Safe to use from any thread; the recorder is called
// on the thread that begins or ends a span, with no lock held. The tracer
// must outlive every span it made.
class Tracer {
 public:
  explicit Tracer(std::weak_ptr<TraceRecorder> recorder);
  Tracer(const Tracer&) = delete;
  Tracer& operator=(const Tracer&) = delete;

  static std::unique_ptr<Tracer> Create(std::weak_ptr<TraceRecorder> recorder);

  // Names the calling thread, stamped with the steady clock now.
  void RecordNewThread(const std::string& name);
  // `thread_id` 0 names the tracer's own (constructing) thread. The first
  // other thread recorded is preceded by a record naming the tracer's thread
  // "Orvik", so that it is named before any other.
  void RecordNewThread(const std::string& name, uint64_t thread_id,
                       uint64_t timestamp_usec);

  // Stays off while there is no recorder.
  void EnableEventTracing();
  // Returns whether tracing was on.
  bool DisableEventTracing();
  void SetFieldEventRecording(bool enabled);

  // An empty handle while event tracing is off.
  TraceHandle MakeSpan(Location location, std::string name,
                       TraceArguments arguments);
  // A span named after `event`, also reported as field-event begin and end
  // while field-event recording is on. An empty handle while both event
  // tracing and field-event recording are off.
  TraceHandle MakeFieldEventSpan(Location location, FieldEvent event,
                                 TraceArguments arguments);

 private:
  friend class TraceImpl;

  std::shared_ptr<TraceRecorder> LockRecorder();

  CpuStopwatch cpu_start_;
  Stopwatch wall_start_;
  const uint64_t owner_thread_id_;
  std::atomic<bool> event_tracing_{false};
  std::atomic<bool> field_event_recording_{false};
  Mutex mutex_;
  bool owner_thread_recorded_ ABSL_GUARDED_BY(mutex_) = false;
  std::weak_ptr<TraceRecorder> recorder_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace orvik

#endif  // CLIENT_BASE_TRACE_H_
