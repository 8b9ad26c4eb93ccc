/*
 * Implements tracing spans: a Tracer hands out TraceHandles that share one TraceImpl, which
 * reports its beginning when built and its end when the last handle lets go. Each report locks the
 * tracer's weak reference to its recorder for the length of the call and is skipped, with an error
 * logged, once the recorder is gone. Depending on the location's severity and the tracer's
 * switches, a beginning or end is logged at fine level, reported as a field event, and recorded as
 * a TraceEvent timed from the tracer's start stopwatches. Ids come from one process-wide counter.
 */
#include "client/base/trace.h"

#include <optional>

#include "apps/quilby/orvik/client/proto/trace_event.pb.h"
#include "client/base/assert.h"
#include "client/base/current_thread.h"
#include "client/base/instrumentation.h"
#include "client/base/logging.h"

namespace orvik {
namespace {

// Shared by every tracer, so that ids never repeat within the process.
std::atomic<uint64_t> g_next_trace_id{1};

// fetch_add returns the value before the increment, so the first id is 1 and concurrent callers
// each get a distinct one.
uint64_t NextTraceId() { return g_next_trace_id.fetch_add(1); }

const char* NullToEmpty(const char* text) { return text ? text : ""; }

// A record to fill and hand to the recorder. Each thread reuses one, so
// that its strings and nested messages are allocated once rather than for
// every span; a span begun or ended from inside a recorder call, while the
// thread's record is being read, gets a fresh one.
class ScratchEvent {
 public:
  ScratchEvent() {
    // Only the outermost scratch on a thread takes the thread's record; one made while that record
    // is in use gets its own.
    if (!in_use_) {
      in_use_ = true;
      event_ = &reused_;
      event_->Clear();
    } else {
      event_ = &own_.emplace();
    }
  }
  ScratchEvent(const ScratchEvent&) = delete;
  ScratchEvent& operator=(const ScratchEvent&) = delete;
  // Only the instance that took the thread's record releases it, so a nested scratch ending first
  // leaves the outer one's claim in place.
  ~ScratchEvent() {
    if (event_ == &reused_) in_use_ = false;
  }

  TraceEvent* operator->() { return event_; }
  TraceEvent& operator*() { return *event_; }

 private:
  static thread_local TraceEvent reused_;
  static thread_local bool in_use_;
  std::optional<TraceEvent> own_;
  TraceEvent* event_;
};

thread_local TraceEvent ScratchEvent::reused_;
thread_local bool ScratchEvent::in_use_ = false;

std::string FieldEventName(FieldEvent event) {
  const google::protobuf::EnumValueDescriptor* value =
      FieldEvent_descriptor()->FindValueByNumber(event);
  // A number with no enum value gives an empty name.
  return value ? value->name() : std::string();
}

}  // namespace

// One span. It reports its beginning when constructed and its end when
// destroyed, which happens when its last TraceHandle lets go.
class TraceImpl {
 public:
  TraceImpl(Location location, std::string name, TraceArguments arguments,
            Tracer* tracer, FieldEvent field_event);
  TraceImpl(const TraceImpl&) = delete;
  TraceImpl& operator=(const TraceImpl&) = delete;
  ~TraceImpl();

  void AddArguments(TraceArguments arguments);
  void set_cancelled(bool cancelled) { cancelled_ = cancelled; }

 private:
  void Begin();
  void End();
  void TakeArguments(TraceEvent* event);
  bool IsFieldEvent() const { return field_event_ != UNKNOWN_FIELD_EVENT; }

  const Location location_;
  const std::string name_;
  TraceArguments pending_arguments_;
  const uint64_t id_;
  Tracer* const tracer_;
  const FieldEvent field_event_;
  CpuStopwatch cpu_stopwatch_;
  Stopwatch stopwatch_;
  bool cancelled_ = false;
  bool began_ = false;
};

TraceImpl::TraceImpl(Location location, std::string name,
                     TraceArguments arguments, Tracer* tracer,
                     FieldEvent field_event)
    : location_(location),
      name_(std::move(name)),
      pending_arguments_(std::move(arguments)),
      id_(NextTraceId()),
      tracer_(tracer),
      field_event_(field_event) {
  // A recorder (or log provider) that throws must not take the code that
  // opened the span with it.
  try {
    // Begin runs in the constructor, so making a span is what reports its beginning.
    Begin();
  } catch (...) {
    internal::ReportEscapedException("Trace recorder beginning a span",
                                     location_);
  }
}

TraceImpl::~TraceImpl() {
  // A recorder (or log provider) that throws would otherwise end the
  // process here.
  try {
    End();
  } catch (...) {
    internal::ReportEscapedException("Trace recorder ending a span", location_);
  }
}

// Arguments wait here until the next recorded event takes them: those passed at construction go
// with the beginning, those added later with the end.
void TraceImpl::AddArguments(TraceArguments arguments) {
  if (pending_arguments_.empty()) {
    pending_arguments_ = std::move(arguments);
  } else {
    pending_arguments_.insert(pending_arguments_.end(), arguments.begin(),
                              arguments.end());
  }
}

void TraceImpl::TakeArguments(TraceEvent* event) {
  // Copied into the event and then cleared, so no argument is recorded on both the beginning and
  // the end.
  for (const auto& [key, value] : pending_arguments_) {
    TraceEventArgument* argument = event->add_arg();
    argument->set_key(key);
    argument->set_value(value);
  }
  pending_arguments_.clear();
}

void TraceImpl::Begin() {
  // Holding the locked pointer keeps the recorder alive for every call below.
  std::shared_ptr<TraceRecorder> recorder = tracer_->LockRecorder();
  if (!recorder) {
    ORVIK_LOG_ERROR("Beginning trace events beyond trace recorder's lifetime.");
    return;
  }
  if (location_.severity == LogLevel::kFine) {
    // For example, name "load", id 7 and one argument url = x give "> load[7]: url = x".
    std::string line = "> " + name_ + "[" + std::to_string(id_) + "]";
    for (const auto& [key, value] : pending_arguments_) {
      line += ": " + key + " = " + value;
    }
    LogPrintf(LogLevel::kFine, &location_, "%s", line.c_str());
  }
  if (tracer_->field_event_recording_ && IsFieldEvent()) {
    recorder->BeginFieldEvent(field_event_, id_);
  }
  if (tracer_->event_tracing_) {
    ScratchEvent scratch;
    TraceEvent& event = *scratch;
    event.set_type(TraceEvent::BEGIN);
    event.set_id(id_);
    event.set_name(name_);
    event.set_thread_id(CurrentThreadId());
    // Both timestamps are offsets from the tracer's start stopwatches, not absolute times.
    event.set_wall_timestamp_usec(stopwatch_.StartMicros() -
                                  tracer_->wall_start_.StartMicros());
    event.set_cpu_timestamp_usec(cpu_stopwatch_.StartMicros() -
                                 tracer_->cpu_start_.StartMicros());
    TraceLocation* location = event.mutable_location();
    location->set_file(NullToEmpty(location_.file_name));
    location->set_identifier(NullToEmpty(location_.function_name));
    location->set_line(location_.line_number);
    TakeArguments(&event);
    recorder->RecordTraceEvent(event);
    // Only a beginning the recorder took is ended.
    began_ = true;
  }
}

void TraceImpl::End() {
  std::shared_ptr<TraceRecorder> recorder = tracer_->LockRecorder();
  if (!recorder) {
    ORVIK_LOG_ERROR("Ending trace events beyond trace recorder's lifetime.");
    return;
  }
  // Read once, before logging or recording, so the log line and the END event show the same
  // durations.
  const int64_t wall_elapsed_usec = stopwatch_.ElapsedMicros();
  const int64_t cpu_elapsed_usec = cpu_stopwatch_.ElapsedMicros();
  if (location_.severity == LogLevel::kFine) {
    static const Location kTraceEndSite("trace_end", "", 0);
    // Elapsed microseconds shown as milliseconds to one decimal: 12345 wall and 400 cpu give "<
    // load[7] 12.3(wall) 0.4(cpu)".
    LogPrintf(LogLevel::kFine, &kTraceEndSite,
              "< %s[%llu] %.01f(wall) %.01f(cpu)", name_.c_str(),
              static_cast<unsigned long long>(id_), wall_elapsed_usec / 1000.0,
              cpu_elapsed_usec / 1000.0);
  }
  if (tracer_->field_event_recording_ && IsFieldEvent()) {
    recorder->EndFieldEvent(field_event_, cancelled_, id_);
  }
  // Keyed on began_ rather than the current switch, so an END is recorded exactly when a BEGIN
  // was, even if event tracing changed in between.
  if (began_) {
    ScratchEvent scratch;
    TraceEvent& event = *scratch;
    event.set_type(TraceEvent::END);
    event.set_id(id_);
    event.set_thread_id(CurrentThreadId());
    // The span's start plus the elapsed time read above, again as an offset from the tracer's
    // start.
    event.set_wall_timestamp_usec(stopwatch_.StartMicros() + wall_elapsed_usec -
                                  tracer_->wall_start_.StartMicros());
    event.set_cpu_timestamp_usec(cpu_stopwatch_.StartMicros() +
                                 cpu_elapsed_usec -
                                 tracer_->cpu_start_.StartMicros());
    TakeArguments(&event);
    recorder->RecordTraceEvent(event);
  }
}

TraceHandle::TraceHandle(std::shared_ptr<TraceImpl> span)
    : span_(std::move(span)) {}

// Drops only this handle's reference; the span ends when no other handle holds it.
void TraceHandle::End() { span_.reset(); }

void TraceHandle::SetCancelled(bool cancelled) {
  // Empty handles, as made while tracing is off, ignore this.
  if (span_) span_->set_cancelled(cancelled);
}

void TraceHandle::AddArguments(TraceArguments arguments) {
  if (span_) span_->AddArguments(std::move(arguments));
}

Tracer::Tracer(std::weak_ptr<TraceRecorder> recorder)
    : owner_thread_id_(CurrentThreadId()), recorder_(std::move(recorder)) {}

std::unique_ptr<Tracer> Tracer::Create(std::weak_ptr<TraceRecorder> recorder) {
  return std::make_unique<Tracer>(std::move(recorder));
}

std::shared_ptr<TraceRecorder> Tracer::LockRecorder() {
  // The mutex guards recorder_ here and in the enabling methods that check whether it has expired.
  MutexLock lock(&mutex_);
  return recorder_.lock();
}

void Tracer::RecordNewThread(const std::string& name) {
  // A stopwatch constructed here supplies the current time as its start.
  RecordNewThread(name, CurrentThreadId(), Stopwatch().StartMicros());
}

void Tracer::RecordNewThread(const std::string& name, uint64_t thread_id,
                             uint64_t timestamp_usec) {
  std::shared_ptr<TraceRecorder> recorder = LockRecorder();
  if (!recorder) {
    ORVIK_LOG_ERROR("Recording new thread beyond trace recorder's lifetime.");
    return;
  }
  bool owner_thread_was_recorded;
  {
    // Swapped under the mutex, so only one caller sees the owner thread as not yet recorded.
    MutexLock lock(&mutex_);
    owner_thread_was_recorded = owner_thread_recorded_;
    owner_thread_recorded_ = true;
  }
  // Thread id 0 stands for the owner thread, whose id was taken at construction; before any other
  // thread is first named, the owner thread is named "Orvik" with the same timestamp.
  if (thread_id == 0) {
    thread_id = owner_thread_id_;
  } else if (!owner_thread_was_recorded) {
    RecordNewThread("Orvik", 0, timestamp_usec);
  }
  TraceEvent event;
  event.set_type(TraceEvent::THREAD_NAME);
  event.set_id(NextTraceId());
  event.set_name(name);
  event.set_thread_id(thread_id);
  event.set_wall_timestamp_usec(timestamp_usec);
  recorder->RecordTraceEvent(event);
}

void Tracer::EnableEventTracing() {
  MutexLock lock(&mutex_);
  // Enabled only if the recorder is still alive at this moment.
  event_tracing_ = !recorder_.expired();
}

// Returns whether tracing was on before this call.
bool Tracer::DisableEventTracing() { return event_tracing_.exchange(false); }

void Tracer::SetFieldEventRecording(bool enabled) {
  MutexLock lock(&mutex_);
  field_event_recording_ = enabled && !recorder_.expired();
}

TraceHandle Tracer::MakeSpan(Location location, std::string name,
                             TraceArguments arguments) {
  // With event tracing off no span is built, so the handle is empty and its methods do nothing.
  if (!event_tracing_) return TraceHandle();
  return TraceHandle(std::make_shared<TraceImpl>(location, std::move(name),
                                                 std::move(arguments), this,
                                                 UNKNOWN_FIELD_EVENT));
}

TraceHandle Tracer::MakeFieldEventSpan(Location location, FieldEvent event,
                                       TraceArguments arguments) {
  // Built when either switch is on; Begin and End check each switch separately, so such a span may
  // record only its field event or only its trace events.
  if (!event_tracing_ && !field_event_recording_) return TraceHandle();
  return TraceHandle(std::make_shared<TraceImpl>(
      location, FieldEventName(event), std::move(arguments), this, event));
}

}  // namespace orvik
