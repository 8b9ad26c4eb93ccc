#include "client/base/instrumentation.h"

#include <pybind11/pybind11.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "apps/quilby/orvik/client/proto/field_event.pb.h"
#include "apps/quilby/orvik/client/proto/trace_event.pb.h"
#include "bindings/initializers.h"
#include "bindings/native_frames.h"
#include "bindings/overrides.h"
#include "client/base/location.h"

namespace py = pybind11;

namespace {

using orvik::FieldEvent;
using orvik::Instrumentation;
using orvik::InstrumentationProvider;
using orvik::LogLevel;
using orvik::TraceEvent;
using orvik::bindings::BaseMethod;

class PyInstrumentationProvider : public InstrumentationProvider {
 public:
  void RecordTraceEvent(const TraceEvent& event) override {
    ORVIK_OVERRIDE_PURE(void, InstrumentationProvider, RecordTraceEvent, event);
  }

  void BeginFieldEvent(FieldEvent event, uint64_t id) override {
    ORVIK_OVERRIDE_PURE(void, InstrumentationProvider, BeginFieldEvent, event,
                        id);
  }

  void EndFieldEvent(FieldEvent event, bool cancelled, uint64_t id) override {
    ORVIK_OVERRIDE_PURE(void, InstrumentationProvider, EndFieldEvent, event,
                        cancelled, id);
  }

  // The line reaches Python as bytes: it is whatever native code formatted,
  // not necessarily UTF-8. It is freed when this returns, however it ends.
  void Log(LogLevel log_level, std::unique_ptr<char[]> line) override {
    if (orvik::bindings::CallsIntoPythonStopped()) return;
    {
      py::gil_scoped_acquire gil;
      const auto override =
          orvik::bindings::FindOverride<InstrumentationProvider>(this, "Log");
      if (override) {
        override(log_level, py::bytes(line.get()));
        return;
      }
    }
    py::pybind11_fail(
        "Tried to call pure virtual function \"InstrumentationProvider::Log\"");
  }
};

// Hands the native provider its own NUL-terminated copy of the line.
void LogBytes(InstrumentationProvider& provider, LogLevel log_level,
              const py::bytes& line) {
  orvik::bindings::internal::BaseMethodCall base_call(&provider, "Log");
  const std::string bytes = line;
  auto copy = std::make_unique<char[]>(bytes.size() + 1);
  std::memcpy(copy.get(), bytes.c_str(), bytes.size() + 1);
  provider.Log(log_level, std::move(copy));
}

// The logger holds its provider weakly, so from Python the module keeps the
// provider's Python object, and with it its Python methods, until Cleanup or
// the next Initialize: a provider made inline would otherwise be gone at
// once, and every line with it. The reference is an attribute of the
// module, which interpreter shutdown clears while Python still runs.
constexpr char kKeptProvider[] = "_provider";

void KeepProvider(const std::string& module_name, py::object provider) {
  PyObject* found = PyImport_GetModule(py::str(module_name).ptr());
  if (found == nullptr) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return;  // Shut down already, and the reference went with the module.
  }
  const auto module = py::reinterpret_steal<py::module_>(found);
  if (provider.is_none()) {
    if (py::hasattr(module, kKeptProvider)) py::delattr(module, kKeptProvider);
    return;
  }
  module.attr(kKeptProvider) = std::move(provider);
}

}  // namespace

void init_instrumentation(const py::module_& m) {
  m.attr("__doc__") = "instrumentation.h bindings.";
  // By name, not by reference: a reference in the static methods would tie
  // the module to itself where the collector cannot see it.
  const std::string module_name = py::str(m.attr("__name__"));
  py::class_<InstrumentationProvider, PyInstrumentationProvider,
             std::shared_ptr<InstrumentationProvider>>(
      m, "InstrumentationProvider",
      "An interface which provides low level instrumentation capability.")
      .def(py::init<>(), "Constructor.")
      .def("RecordTraceEvent",
           BaseMethod<InstrumentationProvider>(
               &InstrumentationProvider::RecordTraceEvent, "RecordTraceEvent"),
           py::arg("event"), "Called to record a low level trace event.")
      .def("BeginFieldEvent",
           BaseMethod<InstrumentationProvider>(
               &InstrumentationProvider::BeginFieldEvent, "BeginFieldEvent"),
           py::arg("event"), py::arg("id"),
           "In case field event recording is enabled, this is called when the "
           "event identified by |event| begins.")
      .def("EndFieldEvent",
           BaseMethod<InstrumentationProvider>(
               &InstrumentationProvider::EndFieldEvent, "EndFieldEvent"),
           py::arg("event"), py::arg("cancelled"), py::arg("id"),
           "Called when the field event identified by |event| ends (only when "
           "event recording is enabled).  The cancelled flag means that the "
           "event did not complete successfully.")
      .def("Log", &LogBytes, py::arg("log_level"), py::arg("line"),
           "Low level log recording.");

  py::class_<Instrumentation>(m, "Instrumentation",
                              "Global instrumentation API.")
      .def_static(
          "Initialize",
          [module_name](std::shared_ptr<InstrumentationProvider> provider) {
            // The provider's own Python object: pybind11 finds the one
            // that holds this native object.
            py::object python_provider = py::cast(provider);
            Instrumentation::Initialize(std::move(provider));
            KeepProvider(module_name, std::move(python_provider));
          },
          py::arg("provider"),
          "Initializes the global instrumentation instance.  Must only be "
          "called once.")
      .def_static(
          "Cleanup",
          [module_name] {
            Instrumentation::Cleanup();
            KeepProvider(module_name, py::none());
          },
          "Deletes the global instrumentation instance.");
}
