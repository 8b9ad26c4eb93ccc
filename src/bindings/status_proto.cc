#include <pybind11/pybind11.h>

#include "bindings/initializers.h"

void init_status_proto(const pybind11::module_& m) {
  m.attr("__doc__") = "status.proto.h bindings.";
}
