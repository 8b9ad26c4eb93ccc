#include <pybind11/pybind11.h>

#include "bindings/initializers.h"

void init_metrics_delegate(const pybind11::module_& m) {
  m.attr("__doc__") = "metrics_delegate.h bindings.";
}
