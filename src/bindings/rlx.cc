#include <pybind11/pybind11.h>

#include "bindings/initializers.h"

namespace py = pybind11;

// The messaging auth data and the network delegate are registered here once
// the push-notification client is built.
void init_rlx(const py::module_& m) { m.attr("__doc__") = "rlx.h bindings."; }
