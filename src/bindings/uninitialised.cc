#include "bindings/uninitialised.h"

#include <Python.h>
#include <pybind11/pybind11.h>

#include <cstring>
#include <exception>

#include "bindings/bound_classes.h"

namespace py = pybind11;

namespace orvik {
namespace bindings {
namespace {

// Set once, with the interpreter lock held, before any function is guarded.
PyCFunction pybind11_dispatcher = nullptr;  // what every bound function calls
PyTypeObject* bound_object_base = nullptr;  // of every bound object

const py::detail::function_record& RecordOf(PyObject* capsule) {
  return *static_cast<const py::detail::function_record*>(
      PyCapsule_GetPointer(capsule, PyCapsule_GetName(capsule)));
}

bool IsUninitialised(PyObject* argument) {
  // Bound classes have pybind11's metaclass, so most other arguments (ints,
  // strings, bytes) are told apart without a walk of their class's bases.
  if (Py_IS_TYPE(reinterpret_cast<PyObject*>(Py_TYPE(argument)),
                 &PyType_Type) ||
      !PyObject_TypeCheck(argument, bound_object_base)) {
    return false;
  }
  auto* instance = reinterpret_cast<py::detail::instance*>(argument);
  // Every way of making the native value registers it with pybind11. An
  // object with one bound class keeps that mark in place, which spares the
  // lookup of its classes on every call.
  if (instance->simple_layout) return !instance->simple_instance_registered;
  for (const py::detail::value_and_holder& held :
       py::detail::values_and_holders(instance)) {
    if (!held.instance_registered()) return true;
  }
  return false;
}

bool ConstructsSelf(PyObject* capsule) {
  const char* name = RecordOf(capsule).name;
  return std::strcmp(name, "__init__") == 0 ||
         std::strcmp(name, "__setstate__") == 0;
}

void Refuse(PyObject* capsule, PyObject* argument) {
  PyObject* class_name = PyType_GetQualName(Py_TYPE(argument));
  if (class_name == nullptr) return;
  // Attribute getters have no name of their own.
  const char* function_name = RecordOf(capsule).name;
  PyErr_Format(PyExc_TypeError,
               "%s%scannot use an uninitialised %U object (its __init__ was "
               "not called)",
               function_name, *function_name == '\0' ? "" : "(): ",
               class_name);
  Py_DECREF(class_name);
}

// Whether the call must be refused; sets the Python error if so. Looking
// at a subclass's bound bases for the first time may fail.
bool RefusedArguments(PyObject* capsule, PyObject* arguments,
                      PyObject* keywords) {
  try {
    const Py_ssize_t count = PyTuple_GET_SIZE(arguments);
    for (Py_ssize_t i = 0; i < count; ++i) {
      PyObject* argument = PyTuple_GET_ITEM(arguments, i);
      if (IsUninitialised(argument) && !(i == 0 && ConstructsSelf(capsule))) {
        Refuse(capsule, argument);
        return true;
      }
    }
    Py_ssize_t position = 0;
    PyObject* name = nullptr;
    PyObject* value = nullptr;
    while (keywords != nullptr &&
           PyDict_Next(keywords, &position, &name, &value)) {
      if (IsUninitialised(value)) {
        Refuse(capsule, value);
        return true;
      }
    }
    return false;
  } catch (py::error_already_set& error) {
    error.restore();
  } catch (const std::exception& error) {
    PyErr_SetString(PyExc_RuntimeError, error.what());
  }
  return true;
}

PyObject* DispatchInitialisedOnly(PyObject* capsule, PyObject* arguments,
                                  PyObject* keywords) {
  if (RefusedArguments(capsule, arguments, keywords)) return nullptr;
  return reinterpret_cast<PyCFunctionWithKeywords>(
      reinterpret_cast<void (*)()>(pybind11_dispatcher))(capsule, arguments,
                                                          keywords);
}

void Guard(py::handle function) {
  PyObject* object = function.ptr();
  if (PyInstanceMethod_Check(object)) {
    object = PyInstanceMethod_GET_FUNCTION(object);
  }
  if (!PyCFunction_Check(object)) return;
  PyMethodDef* definition = reinterpret_cast<PyCFunctionObject*>(object)->m_ml;
  // Overloads share one definition, which may be met more than once.
  if (definition->ml_meth == pybind11_dispatcher) {
    definition->ml_meth = reinterpret_cast<PyCFunction>(
        reinterpret_cast<void (*)()>(&DispatchInitialisedOnly));
  }
}

void GuardClass(py::handle bound_class) {
  const py::dict attributes = bound_class.attr("__dict__");
  for (const auto& attribute : attributes) {
    const py::handle value = attribute.second;
    if (PyObject_TypeCheck(value.ptr(), &PyProperty_Type)) {
      for (const char* accessor : {"fget", "fset", "fdel"}) {
        Guard(value.attr(accessor));
      }
    } else if (PyObject_TypeCheck(value.ptr(), &PyStaticMethod_Type) ||
               PyObject_TypeCheck(value.ptr(), &PyClassMethod_Type)) {
      Guard(value.attr("__func__"));
    } else {
      Guard(value);
    }
  }
}

}  // namespace

void RefuseUninitialisedObjects(py::handle module) {
  if (pybind11_dispatcher == nullptr) {
    const py::cpp_function probe([] {});
    pybind11_dispatcher =
        reinterpret_cast<PyCFunctionObject*>(probe.ptr())->m_ml->ml_meth;
    bound_object_base = reinterpret_cast<PyTypeObject*>(
        py::detail::get_internals().instance_base);
  }
  ForEachBoundClass(module, &GuardClass);
}

}  // namespace bindings
}  // namespace orvik
