#include <pybind11/pybind11.h>

#include "bindings/initializers.h"

namespace py = pybind11;

// The messaging credential types are registered here once their schema is
// built.
void init_invalidations_proto(const py::module_& m) {
  m.attr("__doc__") = "invalidations.proto.h bindings.";
}
