/*
 * Exposes the data service response status enumeration to Python as Status, with one named value
 * per listed constant, and then finishes it through the shared enumeration helper.
 */
#include <pybind11/pybind11.h>

#include "apps/quilby/dataservice/proto/status.pb.h"
#include "bindings/enumerations.h"
#include "bindings/initializers.h"

namespace py = pybind11;

void init_status_proto(const py::module_& m) {
  using quilby::ds::Status;
  m.attr("__doc__") = "status.proto.h bindings.";
  py::enum_<Status> status(m, "Status",
                           "Defines the enum for response status.");
  // Only the constants listed here exist in Python. A constant added to the proto needs its own
  // line here.
  status.value("SUCCESS", quilby::ds::SUCCESS)
      .value("UNAVAILABLE_WHILE_OFFLINE", quilby::ds::UNAVAILABLE_WHILE_OFFLINE)
      .value("AUTH_ERROR", quilby::ds::AUTH_ERROR)
      .value("CANCELLED", quilby::ds::CANCELLED)
      .value("TEMPORARILY_UNAVAILABLE", quilby::ds::TEMPORARILY_UNAVAILABLE)
      .value("INVALID_ARGUMENT", quilby::ds::INVALID_ARGUMENT)
      .value("NETWORK_TRANSPORT_ERROR", quilby::ds::NETWORK_TRANSPORT_ERROR)
      .value("TIMEOUT_EXCEEDED", quilby::ds::TIMEOUT_EXCEEDED);
  orvik::bindings::FinishEnumeration(status);
}
