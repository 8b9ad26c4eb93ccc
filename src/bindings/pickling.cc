#include "bindings/pickling.h"

#include <pybind11/pybind11.h>

#include <string>
#include <typeinfo>

namespace py = pybind11;

namespace orvik {
namespace bindings {
namespace internal {

void* ConstructedValue(py::handle object, const std::type_info& type) {
  const py::detail::type_info* info = py::detail::get_type_info(type);
  if (info == nullptr) return nullptr;
  auto* instance = reinterpret_cast<py::detail::instance*>(object.ptr());
  const py::detail::value_and_holder held =
      instance->get_value_and_holder(info, /*throw_if_missing=*/false);
  if (held.inst == nullptr || !held.holder_constructed()) return nullptr;
  return held.value_ptr();
}

void ReplaceSetState(py::handle bound_class,
                     const py::cpp_function& set_state) {
  py::handle function = py::detail::get_function(set_state);
  auto* record = static_cast<py::detail::function_record*>(
      py::reinterpret_borrow<py::capsule>(
          PyCFunction_GET_SELF(function.ptr())));
  record->is_constructor = false;
  bound_class.attr("__setstate__") = set_state;
}

void ThrowUninitialised(py::handle object) {
  throw py::type_error(
      "cannot pickle an uninitialised " +
      py::type::handle_of(object).attr("__name__").cast<std::string>() +
      " object");
}

}  // namespace internal
}  // namespace bindings
}  // namespace orvik
