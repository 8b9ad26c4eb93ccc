#include <pybind11/pybind11.h>

#include "bindings/initializers.h"

void init_http_client(const pybind11::module_& m) {
  m.attr("__doc__") = "http_client.h bindings.";
}
