/*
 * Binds the log severity enumeration and the Location class into the location submodule. Location
 * gets no constructor, so Python can only receive locations that native code hands it, for example
 * the argument of a metrics delegate's RecordAssertion, and can turn them into text.
 */
#include "client/base/location.h"

#include <pybind11/pybind11.h>

#include "bindings/enumerations.h"
#include "bindings/initializers.h"

namespace py = pybind11;

void init_location(const py::module_& m) {
  using orvik::Location;
  using orvik::LogLevel;
  m.attr("__doc__") = "location.h bindings.";
  py::enum_<LogLevel> log_level(
      m, "LogLevel", "Represents the severity of the logged message.");
  log_level.value("kFine", LogLevel::kFine)
      .value("kInfo", LogLevel::kInfo)
      .value("kError", LogLevel::kError)
      .value("kNone", LogLevel::kNone)
      .value("kUnassigned", LogLevel::kUnassigned);
  orvik::bindings::FinishEnumeration(log_level);
  py::class_<Location>(m, "Location",
                       "A code location for trace or logging purposes.")
      .def("ToString", &Location::ToString,
           "Returns the code location as a string.");
}
