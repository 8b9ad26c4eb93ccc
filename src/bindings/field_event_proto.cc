#include <pybind11/pybind11.h>

#include "apps/quilby/orvik/client/proto/field_event.pb.h"
#include "bindings/enumerations.h"
#include "bindings/initializers.h"

namespace py = pybind11;

void init_field_event_proto(const py::module_& m) {
  m.attr("__doc__") = "field_event.proto.h bindings.";
  // No named values: events travel as integers, and the application makes
  // one by calling the class with the number.
  py::enum_<orvik::FieldEvent> field_event(
      m, "FieldEvent",
      "Supported orvik timing events (timing metrics) used by orvik to report "
      "application metrics to the application. The application can then use "
      "these events to report them to its own metrics systems.");
  orvik::bindings::FinishEnumeration(field_event);
}
