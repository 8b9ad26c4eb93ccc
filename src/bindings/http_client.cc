#include "client/common/http_client.h"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <utility>

#include "bindings/attributes.h"
#include "bindings/enumerations.h"
#include "bindings/initializers.h"
#include "bindings/overrides.h"
#include "client/common/http_delegate.h"

namespace py = pybind11;

namespace {

using orvik::HttpClient;
using orvik::HttpDelegate;
using orvik::HttpMethod;
using orvik::RequestContext;
using orvik::bindings::DefineField;

// Native requests land in the Python subclass's Execute. The delegate's
// ownership moves into its new Python object, which the application keeps
// for as long as it reports the request's events.
class PyHttpClient : public HttpClient {
 public:
  void Execute(RequestContext request_context,
               std::unique_ptr<HttpDelegate> delegate) override {
    ORVIK_OVERRIDE_PURE(void, HttpClient, Execute, std::move(request_context),
                        std::move(delegate));
  }
};

// A client made in Python has no base Execute to run. A native one gets
// Python's own copy of the request and no delegate: a delegate made in
// Python never reaches native code.
void ExecuteFromPython(HttpClient& client,
                       const RequestContext& request_context,
                       const HttpDelegate* /*delegate*/) {
  orvik::bindings::RejectPureBaseCall<PyHttpClient>(client,
                                                    "HttpClient::Execute");
  client.Execute(request_context, nullptr);
}

}  // namespace

void init_http_client(const py::module_& m) {
  m.attr("__doc__") = "http_client.h bindings.";
  py::enum_<HttpMethod> http_method(
      m, "HttpMethod", "Represents the method type for a HTTP request.");
  http_method.value("GET", HttpMethod::GET)
      .value("POST", HttpMethod::POST)
      .value("PUT", HttpMethod::PUT)
      .value("HEAD", HttpMethod::HEAD)
      .value("DELETE", HttpMethod::DELETE);
  orvik::bindings::FinishEnumeration(http_method);

  py::class_<RequestContext> request_context(
      m, "RequestContext",
      "Request parameters passed by the client to the HttpClient.");
  DefineField(request_context, "http_method", &RequestContext::http_method);
  DefineField(request_context, "url", &RequestContext::url);
  DefineField(request_context, "has_body_data_sender",
              &RequestContext::has_body_data_sender);
  DefineField(request_context, "has_async_data_reader",
              &RequestContext::has_async_data_reader);
  DefineField(request_context, "request_body_size",
              &RequestContext::request_body_size);
  DefineField(request_context, "headers", &RequestContext::headers);
  DefineField(request_context, "low_priority", &RequestContext::low_priority);
  DefineField(request_context, "max_idle_seconds",
              &RequestContext::max_idle_seconds);

  py::class_<HttpClient, PyHttpClient>(
      m, "HttpClient",
      "This abstract class implements a basic HTTP client that supports "
      "executing HTTP requests.  Clients should subclass this and implement "
      "Execute().")
      .def(py::init<>(), "Constructor.")
      .def("Execute", &ExecuteFromPython, py::arg("request_context"),
           py::arg("delegate"),
           "Executes the HTTP request defined by |request_context|, notifying "
           "different events to |delegate| (see HttpDelegate interface).");
}
