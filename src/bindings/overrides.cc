#include "bindings/overrides.h"

#include <Python.h>
#include <frameobject.h>
#include <pybind11/pybind11.h>

#include <cstring>
#include <string>
#include <typeinfo>
#include <utility>

namespace py = pybind11;

namespace orvik {
namespace bindings {
namespace internal {
namespace {

// The dispatch that the innermost base method call on this thread is making,
// if that call came from inside the override. Only read and written with the
// interpreter lock held.
thread_local const void* base_call_object = nullptr;
thread_local const char* base_call_name = nullptr;

py::handle PythonObjectOf(const void* object, const std::type_info& interface) {
  const py::detail::type_info* type = py::detail::get_type_info(interface);
  if (type == nullptr) return py::handle();
  return py::detail::get_object_handle(object, type);
}

// True when the innermost Python frame runs the function `name` with `self`
// as its first argument: the Python method `name` of `self`, calling out.
bool RunningMethodOf(py::handle self, const char* name) {
  PyFrameObject* frame = PyEval_GetFrame();  // borrowed
  if (frame == nullptr) return false;
  const auto code = py::reinterpret_steal<py::object>(
      reinterpret_cast<PyObject*>(PyFrame_GetCode(frame)));
  const auto* raw_code = reinterpret_cast<PyCodeObject*>(code.ptr());
  if (raw_code->co_argcount == 0 ||
      py::str(raw_code->co_name).cast<std::string>() != name) {
    return false;
  }
  PyObject* locals = PyEval_GetLocals();  // borrowed
  if (locals == nullptr) {
    PyErr_Clear();
    return false;
  }
  const py::tuple names = code.attr("co_varnames");
  PyObject* first = PyDict_GetItemWithError(locals, names[0].ptr());
  if (first == nullptr) PyErr_Clear();
  return first == self.ptr();
}

}  // namespace

py::function FindOverride(const void* object, const std::type_info& interface,
                          const char* name) {
  if (base_call_object == object && base_call_name != nullptr &&
      std::strcmp(base_call_name, name) == 0) {
    // The override called its base method: this one dispatch is the base's.
    base_call_object = nullptr;
    base_call_name = nullptr;
    return py::function();
  }
  const py::handle self = PythonObjectOf(object, interface);
  if (!self) return py::function();
  auto key = std::make_pair(py::type::handle_of(self).ptr(), name);
  auto& inactive = py::detail::get_internals().inactive_override_cache;
  if (inactive.find(key) != inactive.end()) return py::function();
  py::function override = py::getattr(self, name, py::function());
  if (override.is_cpp_function()) {
    inactive.insert(std::move(key));
    return py::function();
  }
  return override;
}

BaseMethodCall::BaseMethodCall(const void* object,
                               const std::type_info& interface,
                               const char* name)
    : previous_object_(base_call_object), previous_name_(base_call_name) {
  const py::handle self = PythonObjectOf(object, interface);
  if (self && RunningMethodOf(self, name)) {
    base_call_object = object;
    base_call_name = name;
  } else {
    base_call_object = nullptr;
    base_call_name = nullptr;
  }
}

BaseMethodCall::~BaseMethodCall() {
  base_call_object = previous_object_;
  base_call_name = previous_name_;
}

void ThrowResultCastError(const char* method, const py::cast_error& error) {
  throw py::cast_error(std::string("the Python override of ") + method +
                       " returned a value of the wrong type: " + error.what());
}

}  // namespace internal
}  // namespace bindings
}  // namespace orvik
