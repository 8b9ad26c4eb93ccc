/*
 * Adds an orvik_testing module whose functions let Python tests drive the bindings from the native
 * side. It supplies a native HTTP delegate that records each callback into a RequestLog shared
 * with the test. It also has functions that call delegates, executors, instrumentation providers
 * and metrics delegates as native code would, and helpers that run work on native worker threads
 * while the interpreter lock is released. MakeDelegate and Execute return the log, and the test
 * reads it after the Python HTTP client has called the delegate.
 */
#include "bindings/testing/driver.h"

#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apps/quilby/dataservice/proto/status.pb.h"
#include "apps/quilby/orvik/client/proto/field_event.pb.h"
#include "apps/quilby/orvik/client/proto/trace_event.pb.h"
#include "client/base/buffer.h"
#include "client/base/chunked_buffer.h"
#include "client/base/instrumentation.h"
#include "client/base/location.h"
#include "client/base/logging.h"
#include "client/base/task_executor.h"
#include "client/base/task_executor_thread.h"
#include "client/common/http_client.h"
#include "client/common/http_delegate.h"
#include "client/common/metrics_delegate.h"

namespace py = pybind11;

namespace orvik {
namespace bindings {
namespace testing {
namespace {

// What a native request delegate heard from the Python HTTP client.
struct RequestLog {
  // This is the last response code received, and stays 0 until one arrives.
  int32_t code = 0;
  // Keys and values are kept as bytes, so header text reaches the test unchanged even when it is
  // not UTF-8.
  std::vector<std::pair<py::bytes, py::bytes>> headers;
  // Holds one entry per received ChunkedBuffer, each listing that buffer's chunks in order.
  std::vector<std::vector<py::bytes>> chunks;
  // Each completion is appended, so a second completion shows up as a second entry.
  std::vector<int> statuses;
  // Counts flush requests; each one completes at once.
  int flushes = 0;
  // Set by the delegate's constructor and cleared by its destructor, so a test can tell whether
  // the client has destroyed the delegate.
  bool delegate_alive = false;
  // Shared with the delegate, so RequestLog.cancel still reaches it after the delegate has been
  // handed to a client.
  std::shared_ptr<HttpDelegate::CancelFlag> cancel_flag;
};

// Copies each Buffer of the chunked buffer into its own bytes object. Building py::bytes needs the
// interpreter lock, which the callers hold.
std::vector<py::bytes> ChunksOf(const ChunkedBuffer& buffer) {
  std::vector<py::bytes> chunks;
  for (const Buffer& chunk : buffer) {
    chunks.emplace_back(chunk.data(), static_cast<size_t>(chunk.size()));
  }
  return chunks;
}

// Behaves as the push-notification client's request delegates do: a body
// request hands out its whole body (plus `overrun` extra in the count, to
// play a faulty delegate), a streaming one has no body and never completes
// an asynchronous read.
class NativeDelegate : public HttpDelegate {
 public:
  NativeDelegate(std::string body, bool streaming, uint32_t overrun,
                 std::shared_ptr<RequestLog> log)
      : body_(std::move(body)),
        streaming_(streaming),
        overrun_(overrun),
        log_(std::move(log)) {
    // The flag is captured here, before the delegate can move into a client, so the test can
    // cancel through the log.
    log_->cancel_flag = should_cancel_request();
    log_->delegate_alive = true;
  }
  ~NativeDelegate() override { log_->delegate_alive = false; }

  // Each call copies from the start of body_ without advancing, and reports length plus overrun_.
  // For example, a 5-byte body with size 3 and overrun 2 copies 3 bytes and returns 5.
  uint32_t OnRequestDataRequested(char* buffer, uint32_t size) override {
    if (streaming_) return 0;
    const uint32_t length =
        static_cast<uint32_t>(std::min<size_t>(body_.size(), size));
    std::copy(body_.data(), body_.data() + length, buffer);
    return length + overrun_;
  }
  void OnRequestDataRequestedAsync(
      char* buffer, uint32_t size,
      std::function<void(uint32_t)> on_written) override {
    // A streaming delegate never calls on_written, so the read stays pending.
    if (streaming_) return;
    // The completion runs synchronously, inside this call.
    on_written(OnRequestDataRequested(buffer, size));
  }
  void OnResponseCodeReceived(int32_t http_code) override {
    log_->code = http_code;
  }
  void OnResponseHeaderReceived(std::string key, std::string value) override {
    // The lock is taken because py::bytes is built here, and the client may call from a thread
    // that does not hold it.
    py::gil_scoped_acquire gil;
    log_->headers.emplace_back(py::bytes(key), py::bytes(value));
  }
  void OnResponseDataChunkReceived(ChunkedBuffer buffer) override {
    py::gil_scoped_acquire gil;
    log_->chunks.push_back(ChunksOf(buffer));
  }
  void FlushReceivedDataChunksAsync(std::function<void()> on_flushed) override {
    // The count is updated before completing, so it already includes this flush when on_flushed
    // runs.
    ++log_->flushes;
    on_flushed();
  }
  void OnResponseComplete(quilby::ds::Status transport_status) override {
    log_->statuses.push_back(transport_status);
  }
  // The delegate always reports being online.
  bool IsOnline() override { return true; }

 private:
  const std::string body_;
  const bool streaming_;
  const uint32_t overrun_;
  const std::shared_ptr<RequestLog> log_;
};

// The delegate goes back as a unique_ptr, so Python owns it until the test passes it to a client;
// the log stays with the test.
py::tuple MakeDelegate(const py::bytes& body, bool streaming,
                       uint32_t overrun) {
  auto log = std::make_shared<RequestLog>();
  std::unique_ptr<HttpDelegate> delegate =
      std::make_unique<NativeDelegate>(body, streaming, overrun, log);
  return py::make_tuple(std::move(delegate), log);
}

// Builds a request from the arguments and gives the client a body-sending delegate. A non-empty
// body sets has_body_data_sender and request_body_size; an empty body leaves both as
// RequestContext sets them.
std::shared_ptr<RequestLog> Execute(
    HttpClient& client, HttpMethod method, const std::string& url,
    std::vector<std::pair<std::string, std::string>> headers,
    const py::bytes& body) {
  auto log = std::make_shared<RequestLog>();
  RequestContext request;
  request.http_method = method;
  request.url = url;
  request.headers = std::move(headers);
  // Copies the bytes into a std::string that the delegate then keeps as its body.
  const std::string body_bytes = body;
  if (!body_bytes.empty()) {
    request.has_body_data_sender = true;
    request.request_body_size = static_cast<int64_t>(body_bytes.size());
  }
  // From here the client owns the delegate, and the returned log is the test's only view of it.
  client.Execute(std::move(request),
                 std::make_unique<NativeDelegate>(body_bytes, false, 0, log));
  return log;
}

// Native calls on a delegate, as an HTTP client written in C++ would make.
py::tuple RequestDataNatively(HttpDelegate& delegate, uint32_t size) {
  std::vector<char> buffer(size_t{size} + 1, '\0');
  const uint32_t count = delegate.OnRequestDataRequested(buffer.data(), size);
  return py::make_tuple(count, py::bytes(buffer.data(), count));
}

// The counts the completion heard, and the buffer after the last of them.
py::tuple RequestDataAsyncNatively(HttpDelegate& delegate, uint32_t size) {
  // counts is held by a shared pointer that the completion captures, so the completion stays
  // usable if the delegate keeps it past this call.
  auto buffer = std::make_shared<std::vector<char>>(size_t{size} + 1, '\0');
  auto counts = std::make_shared<std::vector<uint32_t>>();
  delegate.OnRequestDataRequestedAsync(
      buffer->data(), size,
      [counts](uint32_t count) { counts->push_back(count); });
  // No count means the delegate has not completed, as with a streaming one, and the result is then
  // ([], b'').
  const size_t last = counts->empty() ? 0 : counts->back();
  return py::make_tuple(*counts, py::bytes(buffer->data(), last));
}

// Returns how often the completion ran during the call: 1 for NativeDelegate, 0 for a delegate
// that completes later.
int FlushNatively(HttpDelegate& delegate) {
  auto flushed = std::make_shared<int>(0);
  delegate.FlushReceivedDataChunksAsync([flushed] { ++*flushed; });
  return *flushed;
}

void LogLine(LogLevel level, const std::string& text) {
  // Every level other than kFine and kInfo goes to the error log.
  switch (level) {
    case LogLevel::kFine:
      ORVIK_LOG_FINE("%s", text.c_str());
      break;
    case LogLevel::kInfo:
      ORVIK_LOG_INFO("%s", text.c_str());
      break;
    default:
      ORVIK_LOG_ERROR("%s", text.c_str());
      break;
  }
}

// Runs `callback` as a task on a native worker thread and waits for the
// worker to finish, letting the worker take the interpreter lock meanwhile.
void RunOnWorkerThread(std::function<void()> callback) {
  // The worker runs the callback, which may call into Python and then needs the interpreter lock.
  TaskExecutorThread worker("orvik-test-worker", nullptr);
  worker.PostTask(ORVIK_FROM_HERE, std::move(callback));
  // The lock is released before Stop waits, so a callback that needs it can take it and finish
  // instead of both threads waiting on each other.
  py::gil_scoped_release release;
  worker.Stop();
}

// Posts a native task that posts the next one from inside itself, as
// native code's tasks do, until `length` tasks have been posted.
void PostTaskChain(TaskExecutor& executor, int length) {
  // The chain stops at zero. For example, length 3 posts three tasks in all, each posted from
  // inside the one before it.
  if (length <= 0) return;
  // The task captures executor by reference, so the executor must outlive every task of the chain.
  executor.PostTask(ORVIK_FROM_HERE, [&executor, length] {
    PostTaskChain(executor, length - 1);
  });
}

// Calls the executor's ScheduleWork from a native worker thread, which has
// no Python thread state of its own, and waits for the worker to finish.
void ScheduleWorkOnWorkerThread(TaskExecutor& executor, uint32_t delay_ms) {
  TaskExecutorThread worker("orvik-test-worker", nullptr);
  // The call runs on the worker, so the Python override of ScheduleWork is reached from a thread
  // with no Python thread state.
  worker.PostTask(ORVIK_FROM_HERE, [&executor, delay_ms] {
    executor.ScheduleWork(delay_ms, Location(), [] {});
  });
  py::gil_scoped_release release;
  worker.Stop();
}

// Returns a full location, one with line -1, and a default one. Index 0 is also what schedule_work
// and record_assertion pass.
std::vector<Location> SampleLocations() {
  return {Location("Run", "task_runner", 44, LogLevel::kFine),
          Location("Run", "task_runner", -1, LogLevel::kFine), Location()};
}

void DefineDriver(py::module_& m) {
  // RequestLog is held by shared_ptr, like the pointers MakeDelegate and Execute return, so the
  // log lives as long as Python or the delegate uses it. Its fields are read-only to Python, and
  // cancel relies on the flag a NativeDelegate stored in the log.
  py::class_<RequestLog, std::shared_ptr<RequestLog>>(m, "RequestLog")
      .def_readonly("code", &RequestLog::code)
      .def_readonly("headers", &RequestLog::headers)
      .def_readonly("chunks", &RequestLog::chunks)
      .def_readonly("statuses", &RequestLog::statuses)
      .def_readonly("flushes", &RequestLog::flushes)
      .def_readonly("delegate_alive", &RequestLog::delegate_alive)
      .def("cancel", [](RequestLog& log) { log.cancel_flag->store(true); });

  // By default the delegate has a body, does not stream, and reports no overrun.
  m.def("make_delegate", &MakeDelegate, py::arg("body"),
        py::arg("streaming") = false, py::arg("overrun") = 0);
  // url, headers and body default to empty. An empty body means the request gets no body data
  // sender.
  m.def("execute", &Execute, py::arg("client"), py::arg("method"),
        py::arg("url") = "",
        py::arg("headers") = std::vector<std::pair<std::string, std::string>>(),
        py::arg("body") = py::bytes());
  m.def("request_data", &RequestDataNatively);
  m.def("request_data_async", &RequestDataAsyncNatively);
  m.def("flush", &FlushNatively);
  m.def("is_online", [](HttpDelegate& d) { return d.IsOnline(); });
  m.def("send_code",
        [](HttpDelegate& d, int32_t code) { d.OnResponseCodeReceived(code); });
  m.def("send_header",
        [](HttpDelegate& d, const py::bytes& key, const py::bytes& value) {
          d.OnResponseHeaderReceived(key, value);
        });
  // The bytes arrive at the delegate as a single-chunk ChunkedBuffer.
  m.def("send_chunk", [](HttpDelegate& d, const py::bytes& bytes) {
    const std::string data = bytes;
    d.OnResponseDataChunkReceived(
        ChunkedBuffer(Buffer(data.data(), static_cast<int64_t>(data.size()))));
  });
  // The status arrives as a plain int and is cast to Status, so a test can pass any status number.
  m.def("send_complete", [](HttpDelegate& d, int status) {
    d.OnResponseComplete(static_cast<quilby::ds::Status>(status));
  });

  // Returns (contents, size, capacity). A null data pointer is read as an empty string rather than
  // passed to py::bytes.
  m.def("buffer_contents", [](const Buffer& b) {
    return py::make_tuple(py::bytes(b.data() == nullptr ? "" : b.data(),
                                    static_cast<size_t>(b.size())),
                          b.size(), b.capacity());
  });
  m.def("chunks", &ChunksOf);

  m.def("post_task", [](TaskExecutor& executor, uint32_t delay_ms,
                        std::function<void()> callback) {
    executor.PostDelayedTask(delay_ms, ORVIK_FROM_HERE,
                             [callback] { callback(); });
  });
  // The task throws with the given text, so tests can see what the executor does when a task
  // raises.
  m.def("post_failing_task", [](TaskExecutor& executor, std::string text) {
    executor.PostTask(ORVIK_FROM_HERE,
                      [text] { throw std::runtime_error(text); });
  });
  // The executor's state counters are atomics and are read here with load.
  m.def("tasks_run", [](TaskExecutor& executor) {
    return executor.state()->tasks_run.load();
  });
  m.def("task_running", [](TaskExecutor& executor) {
    return executor.state()->running.load();
  });
  // Passes the first sample location and a closure that does nothing.
  m.def("schedule_work", [](TaskExecutor& executor, uint32_t delay_ms) {
    executor.ScheduleWork(delay_ms, SampleLocations()[0], [] {});
  });
  m.def("run_on_worker_thread", &RunOnWorkerThread);
  m.def("schedule_work_on_worker_thread", &ScheduleWorkOnWorkerThread);
  m.def("post_task_chain", &PostTaskChain);
  m.def("sample_locations", &SampleLocations);

  m.def("log", &LogLine);
  // The event arrives as an int and is cast to FieldEvent, here and in end_field_event.
  m.def("begin_field_event",
        [](InstrumentationProvider& p, int event, uint64_t id) {
          p.BeginFieldEvent(static_cast<FieldEvent>(event), id);
        });
  m.def("end_field_event",
        [](InstrumentationProvider& p, int event, bool cancelled, uint64_t id) {
          p.EndFieldEvent(static_cast<FieldEvent>(event), cancelled, id);
        });
  // Builds a TraceEvent that has only its name set.
  m.def("record_trace_event",
        [](InstrumentationProvider& p, const std::string& name) {
          TraceEvent event;
          event.set_name(name);
          p.RecordTraceEvent(event);
        });
  m.def("trace_event_name", [](const TraceEvent& e) { return e.name(); });

  m.def("record_assertion_id",
        [](MetricsDelegate& d, uint32_t id) { d.RecordAssertionId(id); });
  m.def("record_assertion",
        [](MetricsDelegate& d) { d.RecordAssertion(SampleLocations()[0]); });
}

}  // namespace

void AddDriverModule() {
  // PyImport_AddModule returns a borrowed reference to the module with that name, creating the
  // module if it is absent.
  py::module_ driver =
      py::reinterpret_borrow<py::module_>(PyImport_AddModule("orvik_testing"));
  // A null result means a Python error is set, and it is rethrown as error_already_set.
  if (!driver) throw py::error_already_set();
  DefineDriver(driver);
}

}  // namespace testing
}  // namespace bindings
}  // namespace orvik
