/*
 * Connects HttpDelegate to Python in both directions. PyHttpDelegate sends native calls to a
 * Python subclass's overrides and turns the two buffer-filling operations into a (count, data)
 * result or callback. The free functions let Python call any delegate's methods, turning native
 * buffers into bytes and checking every count against the room offered. Module setup also installs
 * a blocking-wait hook, so native waits release the interpreter lock for their duration.
 */
#include "client/common/http_delegate.h"

#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/functional/function_ref.h"
#include "apps/quilby/dataservice/proto/status.pb.h"
#include "bindings/callbacks.h"
#include "bindings/initializers.h"
#include "bindings/native_frames.h"
#include "bindings/overrides.h"
#include "client/base/assert.h"
#include "client/base/blocking_wait.h"
#include "client/base/buffer.h"
#include "client/base/chunked_buffer.h"

namespace py = pybind11;

namespace {

using orvik::Buffer;
using orvik::ChunkedBuffer;
using orvik::HttpDelegate;
using orvik::bindings::FindOverride;
using orvik::bindings::PureBaseMethod;
using orvik::bindings::RejectPureBaseCall;
using orvik::bindings::RequireCallback;
using orvik::bindings::internal::CastResult;
using quilby::ds::Status;

// A delegate never writes more than the buffer it was offered; a count
// beyond it is refused rather than read past the buffer.
uint32_t CheckedCount(uint32_t count, uint32_t size) {
  // When the check fails, the whole offered size is returned instead: a count of 70 against a size
  // of 64 gives 64.
  if (!ORVIK_ASSERT_NO_DELEGATE(count <= size)) return size;
  return count;
}

// Copies what a Python override produced into the caller's buffer: no more
// than the count it gave, the bytes it gave, or the room offered.
uint32_t CopyOverrideData(char* buffer, uint32_t size, uint32_t count,
                          const std::string& data) {
  // The smallest of the three limits wins, compared as 64-bit values so a long data string is not
  // truncated first: count 10, size 8 and 5 bytes of data give 5; count 3 with the same data gives
  // 3.
  const uint32_t written = static_cast<uint32_t>(
      std::min<uint64_t>(std::min<uint64_t>(count, size), data.size()));
  // Nothing is copied when any limit is zero.
  if (written > 0) std::memcpy(buffer, data.data(), written);
  return written;
}

// Native code that waits for another thread lets the interpreter lock go
// meanwhile: the thread it waits for may be a Python one that needs the
// lock to finish, e.g. an HTTP client's worker inside IsOnline while the
// manager is destroyed.
void WaitWithoutInterpreterLock(absl::FunctionRef<void()> wait) {
  // A thread that does not hold the lock has nothing to release, so it just waits.
  if (PyGILState_Check() == 0) {
    wait();
    return;
  }
  // The lock is taken back when this scope ends, including when the wait throws.
  py::gil_scoped_release release;
  wait();
}

// Every HttpDelegate made from Python is one of these. The two body
// operations take the same Python shape as the bound methods: the override
// of OnRequestDataRequested gets the room offered and returns
// (count, data); that of OnRequestDataRequestedAsync also gets a callback
// to call with (count, data) when the data is ready.
class PyHttpDelegate : public HttpDelegate {
 public:
  PyHttpDelegate() = default;
  explicit PyHttpDelegate(std::shared_ptr<CancelFlag> should_cancel_request)
      : HttpDelegate(std::move(should_cancel_request)) {}

  uint32_t OnRequestDataRequested(char* buffer, uint32_t size) override {
    // Once calls into Python have stopped, this reports zero bytes written without touching the
    // interpreter.
    if (orvik::bindings::CallsIntoPythonStopped()) return 0;
    {
      // The lock is held only inside this block, so the failure below is raised after it has been
      // released.
      py::gil_scoped_acquire gil;
      const auto override =
          FindOverride<HttpDelegate>(this, "OnRequestDataRequested");
      if (override) {
        // The override's result is converted to a count and a byte string, which are then clipped
        // by CopyOverrideData.
        const auto [count, data] = CastResult<std::pair<uint32_t, std::string>>(
            override(size), "HttpDelegate::OnRequestDataRequested");
        return CopyOverrideData(buffer, size, count, data);
      }
    }
    // Reached only when the Python object defines no override.
    py::pybind11_fail(
        "Tried to call pure virtual function "
        "\"HttpDelegate::OnRequestDataRequested\"");
  }

  void OnRequestDataRequestedAsync(
      char* buffer, uint32_t size,
      std::function<void(uint32_t)> on_written) override {
    // When calls into Python have stopped, on_written is never called.
    if (orvik::bindings::CallsIntoPythonStopped()) return;
    {
      py::gil_scoped_acquire gil;
      const auto override =
          FindOverride<HttpDelegate>(this, "OnRequestDataRequestedAsync");
      if (override) {
        // The caller keeps the buffer until it hears the count.
        py::cpp_function callback(
            [buffer, size, on_written = std::move(on_written)](
                uint32_t count, const std::string& data) {
              // An empty completion cannot be called, so the Python code that invokes the callback
              // gets an error instead.
              if (!on_written) throw std::bad_function_call();
              on_written(CopyOverrideData(buffer, size, count, data));
            },
            py::arg("count"), py::arg("data"));
        // The override may call the callback now or later; returning from here does not mean the
        // data has been written.
        override(size, callback);
        return;
      }
    }
    py::pybind11_fail(
        "Tried to call pure virtual function "
        "\"HttpDelegate::OnRequestDataRequestedAsync\"");
  }

  void OnResponseCodeReceived(int32_t http_code) override {
    ORVIK_OVERRIDE_PURE(void, HttpDelegate, OnResponseCodeReceived, http_code);
  }

  void OnResponseHeaderReceived(std::string key, std::string value) override {
    ORVIK_OVERRIDE_PURE(void, HttpDelegate, OnResponseHeaderReceived, key,
                        value);
  }

  void OnResponseDataChunkReceived(ChunkedBuffer buffer) override {
    ORVIK_OVERRIDE_PURE(void, HttpDelegate, OnResponseDataChunkReceived,
                        std::move(buffer));
  }

  void FlushReceivedDataChunksAsync(std::function<void()> on_flushed) override {
    ORVIK_OVERRIDE_PURE(void, HttpDelegate, FlushReceivedDataChunksAsync,
                        on_flushed);
  }

  void OnResponseComplete(Status transport_status) override {
    ORVIK_OVERRIDE_PURE(void, HttpDelegate, OnResponseComplete,
                        transport_status);
  }

  bool IsOnline() override {
    ORVIK_OVERRIDE_PURE(bool, HttpDelegate, IsOnline);
  }
};

// Lets Python read request data from any delegate: the native method fills a scratch buffer, and
// only the bytes it reports are returned.
std::pair<uint32_t, py::bytes> RequestData(HttpDelegate& delegate,
                                           uint32_t size) {
  RejectPureBaseCall<PyHttpDelegate>(delegate,
                                     "HttpDelegate::OnRequestDataRequested");
  // The extra byte keeps the buffer non-empty when size is zero. Widening to size_t first means
  // size 0xFFFFFFFF does not wrap to 0.
  std::vector<char> buffer(size_t{size} + 1, '\0');
  const uint32_t count =
      CheckedCount(delegate.OnRequestDataRequested(buffer.data(), size), size);
  // For a size of 16 and a delegate that writes 5 bytes, this returns (5, those 5 bytes).
  return {count, py::bytes(buffer.data(), count)};
}

void RequestDataAsync(HttpDelegate& delegate, uint32_t size,
                      std::function<void(uint32_t, py::bytes)> callback) {
  RequireCallback(callback, "HttpDelegate.OnRequestDataRequestedAsync",
                  "callback");
  RejectPureBaseCall<PyHttpDelegate>(
      delegate, "HttpDelegate::OnRequestDataRequestedAsync");
  // Shared with the completion, which may run after this returns.
  auto buffer = std::make_shared<std::vector<char>>(size_t{size} + 1, '\0');
  // The pointer must be taken before the buffer is moved into the completion, which leaves the
  // local shared pointer empty.
  char* const data = buffer->data();
  delegate.OnRequestDataRequestedAsync(
      data, size,
      [buffer = std::move(buffer), size,
       callback = std::move(callback)](uint32_t written) {
        // The count is checked before the lock is taken, because the completion may run on another
        // thread after RequestDataAsync has returned.
        const uint32_t count = CheckedCount(written, size);
        // The lock is needed to build the bytes object and call the Python callback.
        py::gil_scoped_acquire gil;
        callback(count, py::bytes(buffer->data(), count));
      });
}

void FlushChunks(HttpDelegate& delegate, std::function<void()> callback) {
  RequireCallback(callback, "HttpDelegate.FlushReceivedDataChunksAsync",
                  "callback");
  RejectPureBaseCall<PyHttpDelegate>(
      delegate, "HttpDelegate::FlushReceivedDataChunksAsync");
  // The Python callback becomes the native completion, so the flush may report back later.
  delegate.FlushReceivedDataChunksAsync(std::move(callback));
}

void TakeChunks(HttpDelegate& delegate, ChunkedBuffer& buffer) {
  // The Python ChunkedBuffer stays usable, without chunks.
  RejectPureBaseCall<PyHttpDelegate>(
      delegate, "HttpDelegate::OnResponseDataChunkReceived");
  // Moving into a local empties the Python-held buffer before the delegate runs, whatever the
  // delegate does with its argument.
  ChunkedBuffer taken = std::move(buffer);
  delegate.OnResponseDataChunkReceived(std::move(taken));
}

// Overload for plain bytes or text: the content is wrapped as one Buffer in a new ChunkedBuffer,
// so the caller needs no ChunkedBuffer of its own.
void TakeText(HttpDelegate& delegate, const std::string& buffer) {
  RejectPureBaseCall<PyHttpDelegate>(
      delegate, "HttpDelegate::OnResponseDataChunkReceived");
  delegate.OnResponseDataChunkReceived(ChunkedBuffer(
      Buffer(buffer.data(), static_cast<int64_t>(buffer.size()))));
}

}  // namespace

void init_http_delegate(const py::module_& m) {
  m.attr("__doc__") = "http_delegate.h bindings.";
  // From module setup on, native blocking waits go through WaitWithoutInterpreterLock.
  orvik::SetBlockingWaitHook(&WaitWithoutInterpreterLock);
  // Registering PyHttpDelegate as the trampoline means a Python subclass's methods receive native
  // calls through the overrides above.
  py::class_<HttpDelegate, PyHttpDelegate>(
      m, "HttpDelegate",
      "This is used for interacting with requests executed by the "
      "HttpClient.")
      .def(py::init<>(), "Constructor.")
      .def(py::init([](const HttpDelegate& delegate) {
             // The new delegate shares the given delegate's cancellation flag pointer, so a
             // cancellation set through either one is seen by both.
             return new PyHttpDelegate(delegate.should_cancel_request());
           }),
           py::arg("delegate"),
           "Python-only overloaded constructor to allow overriding "
           "should_cancel_request without having to mess with shared_ptr and "
           "atomic.")
      .def("OnRequestDataRequested", &RequestData, py::arg("size"),
           "Returns request data.  Note that original method modifies a char* "
           "buffer argument instead, so it was changed to work in Python.")
      .def("OnRequestDataRequestedAsync", &RequestDataAsync, py::arg("size"),
           py::arg("callback"),
           "Gets request data from async reader, calling callback with the "
           "read bytes and data when done.  Note that original method "
           "modifies a char* buffer argument instead, so it  was changed to "
           "work in Python by passing the data to the callback called when "
           "done.")
      .def("OnResponseCodeReceived",
           PureBaseMethod<HttpDelegate, PyHttpDelegate>(
               &HttpDelegate::OnResponseCodeReceived,
               "HttpDelegate::OnResponseCodeReceived"),
           py::arg("http_code"),
           "Called with the response code, when received.")
      .def("OnResponseHeaderReceived",
           PureBaseMethod<HttpDelegate, PyHttpDelegate>(
               &HttpDelegate::OnResponseHeaderReceived,
               "HttpDelegate::OnResponseHeaderReceived"),
           py::arg("key"), py::arg("value"),
           "Called with a response header, every time one is received.")
      .def("OnResponseDataChunkReceived", &TakeChunks, py::arg("buffer"),
           "Called with a response data chunk, everytime one is received.  "
           "Note it will move the passed ChunkedBuffer instance, so it is not "
           "safe to use it afterwards.")
      .def("OnResponseDataChunkReceived", &TakeText, py::arg("buffer"),
           "Python-only overloaded instance method (doesn't need an "
           "intermediate ChunkedBuffer instance).")
      .def("FlushReceivedDataChunksAsync", &FlushChunks, py::arg("callback"),
           "Called to flush the data chunks received.")
      .def("OnResponseComplete",
           PureBaseMethod<HttpDelegate, PyHttpDelegate>(
               &HttpDelegate::OnResponseComplete,
               "HttpDelegate::OnResponseComplete"),
           py::arg("transport_status"), "Called when the response is complete.")
      .def("IsOnline",
           PureBaseMethod<HttpDelegate, PyHttpDelegate>(
               &HttpDelegate::IsOnline, "HttpDelegate::IsOnline"),
           "Returns True if online, False otherwise.")
      .def("ShouldCancelRequest", &HttpDelegate::ShouldCancelRequest,
           "Returns True if the request was cancelled and execution should "
           "stop.");
}
