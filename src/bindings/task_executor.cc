#include <pybind11/pybind11.h>

#include "bindings/initializers.h"

void init_task_executor(const pybind11::module_& m) {
  m.attr("__doc__") = "task_executor.h bindings.";
}
