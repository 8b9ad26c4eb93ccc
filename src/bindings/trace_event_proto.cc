#include <pybind11/pybind11.h>

#include "apps/quilby/orvik/client/proto/trace_event.pb.h"
#include "bindings/initializers.h"

namespace py = pybind11;

void init_trace_event_proto(const py::module_& m) {
  m.attr("__doc__") = "trace_event.proto.h bindings.";
  // Python only receives events and hands them back; it never builds one.
  py::class_<orvik::TraceEvent>(m, "TraceEvent", "Trace event information.");
}
