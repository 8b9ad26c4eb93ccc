#include <pybind11/pybind11.h>

#include "bindings/initializers.h"

namespace py = pybind11;

// The manager and its options are registered here once the push-notification
// client is built.
void init_push_notification_manager(const py::module_& m) {
  m.attr("__doc__") = "push_notification_manager.h bindings.";
}
