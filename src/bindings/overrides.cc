/*
 * Finds a Python object's override of a native method, and turns failures into pybind11 errors or
 * unraisable reports for the trampolines' macros. FindOverride reaches the Python object through
 * pybind11's registry of instances. It skips any class-and-name pair already known to have no
 * override. A bound native method found by the look-up is cached as one such pair. The report
 * helpers send errors to sys.unraisablehook, except a KeyboardInterrupt, which is raised again in
 * the main thread.
 */
#include "bindings/overrides.h"

#include <pybind11/pybind11.h>

#include <exception>
#include <string>
#include <typeinfo>
#include <utility>

namespace py = pybind11;

namespace orvik {
namespace bindings {
namespace internal {
namespace {

// Empty when the interface has no registered type, or when the native object has no Python
// instance.
py::handle PythonObjectOf(const void* object, const std::type_info& interface) {
  const py::detail::type_info* type = py::detail::get_type_info(interface);
  if (type == nullptr) return py::handle();
  return py::detail::get_object_handle(object, type);
}

// Whether `attribute` is the bound class's own method: the class does not
// override it.
bool IsNativeMethod(py::handle attribute) {
  PyObject* function = attribute.ptr();
  // An attribute read through the instance is a bound method wrapping the function. Unwrapping it
  // lets a pybind11-bound method, a builtin function, test as native.
  if (PyMethod_Check(function)) function = PyMethod_GET_FUNCTION(function);
  return PyCFunction_Check(function);
}

// pybind11's own text for a pure method that Python does not define.
std::string PureCallError(const char* method) {
  return std::string("Tried to call pure virtual function \"") + method +
         "\"";
}

}  // namespace

py::object FindOverride(const void* object, const std::type_info& interface,
                        const char* name) {
  const py::handle self = PythonObjectOf(object, interface);
  if (!self) return py::object();
  auto key = std::make_pair(py::type::handle_of(self).ptr(), name);
  auto& inactive = py::detail::get_internals().inactive_override_cache;
  // A pair already found native skips the attribute look-up entirely.
  if (inactive.find(key) != inactive.end()) return py::object();
  auto attribute = py::reinterpret_steal<py::object>(
      PyObject_GetAttrString(self.ptr(), name));
  if (!attribute) {
    // A hook that only native code has (the class binds no method of that
    // name) is overridden only where the Python class defines it.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
      throw py::error_already_set();
    }
    PyErr_Clear();
    return py::object();
  }
  // Only the absence of an override is remembered. An override that is found is looked up again on
  // every call.
  if (IsNativeMethod(attribute)) {
    inactive.insert(std::move(key));
    return py::object();
  }
  return attribute;
}

void ReportFailure(py::error_already_set& error, py::handle context) {
  // Setting the interrupt flag instead of discarding the error lets the main thread raise
  // KeyboardInterrupt at its next signal check.
  if (error.matches(PyExc_KeyboardInterrupt)) {
    PyErr_SetInterrupt();
    return;
  }
  error.discard_as_unraisable(py::reinterpret_borrow<py::object>(context));
}

void ReportFailure(py::error_already_set& error, const void* object,
                   const std::type_info& interface) {
  ReportFailure(error, PythonObjectOf(object, interface));
}

void ThrowResultCastError(const char* method, const py::cast_error& error) {
  throw py::cast_error(std::string("the Python override of ") + method +
                       " returned a value of the wrong type: " + error.what());
}

void FailPureCall(const char* method) {
  py::pybind11_fail(PureCallError(method));
}

void ReportPureCall(const void* object, const std::type_info& interface,
                    const char* method) {
  py::gil_scoped_acquire gil;
  PyErr_SetString(PyExc_RuntimeError, PureCallError(method).c_str());
  PyErr_WriteUnraisable(PythonObjectOf(object, interface).ptr());
}

void WriteUnraisable(py::handle context, const std::exception& error) {
  // A pybind11 builtin exception restores its own Python exception type. Anything else becomes a
  // RuntimeError carrying its text.
  if (const auto* python_error =
          dynamic_cast<const py::builtin_exception*>(&error)) {
    python_error->set_error();
  } else {
    PyErr_SetString(PyExc_RuntimeError, error.what());
  }
  PyErr_WriteUnraisable(context.ptr());
}

}  // namespace internal
}  // namespace bindings
}  // namespace orvik
