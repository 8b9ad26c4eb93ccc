/*
 * Exposes the global logger's severity threshold to Python as a static Logger method. Logger gets
 * no constructor, so Python never makes one.
 */
#include "client/base/logging.h"

#include <pybind11/pybind11.h>

#include "bindings/initializers.h"
#include "client/base/location.h"

namespace py = pybind11;

void init_logging(const py::module_& m) {
  using orvik::Logger;
  m.attr("__doc__") = "logging.h bindings.";
  py::class_<Logger>(m, "Logger", "Global logger API.")
      .def_static("SetSeverity", &Logger::SetSeverity,
                  py::arg("accepted_severity"),
                  "Sets the severity below which log messages are ignored.");
}
