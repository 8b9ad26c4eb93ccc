#include <pybind11/pybind11.h>

#include "bindings/initializers.h"

void init_field_event_proto(const pybind11::module_& m) {
  m.attr("__doc__") = "field_event.proto.h bindings.";
}
