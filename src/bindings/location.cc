#include <pybind11/pybind11.h>

#include "bindings/initializers.h"

void init_location(const pybind11::module_& m) {
  m.attr("__doc__") = "location.h bindings.";
}
