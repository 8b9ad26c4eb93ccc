#include <pybind11/pybind11.h>

#include "bindings/initializers.h"

void init_chunked_buffer(const pybind11::module_& m) {
  m.attr("__doc__") = "chunked_buffer.h bindings.";
}
