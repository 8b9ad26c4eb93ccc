#include "client/common/metrics_delegate.h"

#include <pybind11/pybind11.h>

#include <cstdint>

#include "bindings/initializers.h"
#include "bindings/overrides.h"
#include "client/base/location.h"

namespace py = pybind11;

namespace {

using orvik::Location;
using orvik::MetricsDelegate;
using orvik::bindings::MadeInPython;
using orvik::bindings::Unraisable;

// Forwards the two assertion hooks to a Python subclass that defines them;
// a hook it does not define keeps the interface's empty default. Metrics
// only report: what the Python method raises is the application's to see
// (sys.unraisablehook), never the asserting code's, which must go on.
class PyMetricsDelegate : public MetricsDelegate {
 public:
  void RecordAssertion(const Location& location) override {
    ORVIK_OVERRIDE(Unraisable, MetricsDelegate, RecordAssertion, location);
  }

  void RecordAssertionId(uint32_t id) override {
    ORVIK_OVERRIDE(Unraisable, MetricsDelegate, RecordAssertionId, id);
  }
};

// The base-class method: the interface's own (empty) hook for an object
// made in Python, whatever its class overrides; a native object's own.
void RecordAssertion(MetricsDelegate& delegate, const Location& location) {
  if (MadeInPython<PyMetricsDelegate>(delegate)) {
    delegate.MetricsDelegate::RecordAssertion(location);
  } else {
    delegate.RecordAssertion(location);
  }
}

}  // namespace

void init_metrics_delegate(const py::module_& m) {
  m.attr("__doc__") = "metrics_delegate.h bindings.";
  py::class_<MetricsDelegate, PyMetricsDelegate>(
      m, "MetricsDelegate",
      "Can be overridden by the client to record metrics reported by Orvik "
      "and most notably its sync engine.")
      .def(py::init<>(), "Constructor.")
      .def("RecordAssertion", &RecordAssertion, py::arg("location"),
           "Notifies every time an assertion occurs.");
}
