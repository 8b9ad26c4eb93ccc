#include "bindings/enumerations.h"

#include <pybind11/pybind11.h>

#include <string>

namespace py = pybind11;

namespace orvik {
namespace bindings {
namespace internal {

void RefuseMemberObject(py::handle object) {
  const py::handle type = py::type::handle_of(object);
  const py::dict members = type.attr("__members__");
  for (const auto& member : members) {
    if (member.second.is(object)) {
      throw py::type_error(
          "cannot change the value of " +
          type.attr("__name__").cast<std::string>() + "." +
          member.first.cast<std::string>() +
          ", a member of the enumeration");
    }
  }
}

void ReplaceSetState(py::handle enumeration_class,
                     const py::cpp_function& set_state) {
  py::handle function = py::detail::get_function(set_state);
  auto* record = static_cast<py::detail::function_record*>(
      py::reinterpret_borrow<py::capsule>(PyCFunction_GET_SELF(function.ptr())));
  record->is_constructor = false;
  enumeration_class.attr("__setstate__") = set_state;
}

}  // namespace internal

}  // namespace bindings
}  // namespace orvik
