#include "bindings/pickling.h"

#include <pybind11/pybind11.h>

#include <string>
#include <typeinfo>

namespace py = pybind11;

namespace orvik {
namespace bindings {
namespace {

py::handle ObjectType() {
  return reinterpret_cast<PyObject*>(&PyBaseObject_Type);
}

bool DefinesReduce(py::handle type) {
  return !type.attr("__reduce__").is(ObjectType().attr("__reduce__"));
}

// What object.__reduce_ex__ does, less its way for protocols 0 and 1 of an
// object without a __reduce__ of its own, which would construct pybind11's
// common base class.
py::object ReduceEx(py::handle self, int protocol) {
  if (protocol < 2 && !DefinesReduce(py::type::handle_of(self))) {
    throw py::type_error(std::string("cannot pickle '") +
                         Py_TYPE(self.ptr())->tp_name + "' object");
  }
  return ObjectType().attr("__reduce_ex__")(self, protocol);
}

}  // namespace

void RefuseEarlyPickleProtocols(py::handle module) {
  const std::string name = module.attr("__name__").cast<std::string>();
  const py::dict attributes = module.attr("__dict__");
  for (const auto& attribute : attributes) {
    const py::handle value = attribute.second;
    if (PyModule_Check(value.ptr())) {
      const std::string submodule = value.attr("__name__").cast<std::string>();
      if (submodule.rfind(name + ".", 0) == 0) {
        RefuseEarlyPickleProtocols(value);
      }
      continue;
    }
    if (!PyType_Check(value.ptr()) ||
        py::detail::all_type_info(reinterpret_cast<PyTypeObject*>(value.ptr()))
            .empty() ||
        value.attr("__module__").cast<std::string>() != name ||
        DefinesReduce(value)) {
      continue;
    }
    value.attr("__reduce_ex__") =
        py::cpp_function(&ReduceEx, py::name("__reduce_ex__"),
                         py::is_method(value), py::arg("protocol"));
  }
}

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
