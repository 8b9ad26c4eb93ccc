#include "bindings/uninitialised.h"

#include <Python.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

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

// What a call could meet of an argument's native values.
enum class NativeValues {
  kMade,     // every one made, or not an object of a bound class
  kMissing,  // an object of one bound class, without its native value
  // An object of several bound classes, one or more of whose native values
  // are missing: the one a parameter takes may have been made all the same.
  kPartlyMissing,
};

NativeValues NativeValuesOf(PyObject* argument) {
  // Bound classes have pybind11's metaclass, so most other arguments (ints,
  // strings, bytes) are told apart without a walk of their class's bases.
  if (Py_IS_TYPE(reinterpret_cast<PyObject*>(Py_TYPE(argument)),
                 &PyType_Type) ||
      !PyObject_TypeCheck(argument, bound_object_base)) {
    return NativeValues::kMade;
  }
  auto* instance = reinterpret_cast<py::detail::instance*>(argument);
  // Every way of making the native value registers it with pybind11. An
  // object with one bound class keeps that mark in place, which spares the
  // lookup of its classes on every call.
  if (instance->simple_layout) {
    return instance->simple_instance_registered ? NativeValues::kMade
                                                : NativeValues::kMissing;
  }
  for (const py::detail::value_and_holder& held :
       py::detail::values_and_holders(instance)) {
    if (!held.instance_registered()) return NativeValues::kPartlyMissing;
  }
  return NativeValues::kMade;
}

// The bound class that each parameter of one overload takes, read from its
// signature: null where the parameter's type is not a bound class, none at
// all where the signature could not be read.
struct Overload {
  const py::detail::function_record* record;
  std::vector<const py::detail::type_info*> parameter_classes;
};

bool Consume(std::string_view& text, std::string_view prefix) {
  if (text.substr(0, prefix.size()) != prefix) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// The length of the parameter type at the start of `text`: up to the
// parameter's default value or the next parameter, outside any brackets
// (of a Callable or a template argument list, say).
std::size_t TypeLength(std::string_view text) {
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (depth == 0 && (c == ',' || c == ')' || text.substr(i, 3) == " = ")) {
      return i;
    }
    if (c == '(' || c == '[' || c == '<') ++depth;
    if ((c == ')' || c == ']' || c == '>') && depth > 0) --depth;
  }
  return text.size();
}

// The type of each parameter as `record`'s signature names it (module and
// qualified name, for a bound class), or nothing where the signature does
// not read as pybind11 writes it. Functions with *args or **kwargs are
// left unread: their calls do not map onto parameters one to one.
std::vector<std::string_view> ParameterTypeNames(
    const py::detail::function_record& record) {
  if (record.signature == nullptr || record.has_args || record.has_kwargs) {
    return {};
  }
  std::string_view text = record.signature;
  std::vector<std::string_view> types;
  if (!Consume(text, "(")) return {};
  for (std::size_t index = 0; index < record.nargs; ++index) {
    if (index > 0 && !Consume(text, ", ")) return {};
    Consume(text, "*, ");  // keyword-only parameters follow
    const std::size_t name_end = text.find(": ");
    if (name_end == std::string_view::npos) return {};
    text.remove_prefix(name_end + 2);
    const std::size_t type_length = TypeLength(text);
    types.push_back(text.substr(0, type_length));
    text.remove_prefix(type_length);
    // A default value's text is known, whatever brackets it holds.
    if (index < record.args.size() && record.args[index].descr != nullptr &&
        !(Consume(text, " = ") && Consume(text, record.args[index].descr))) {
      return {};
    }
    if (index + 1 == record.nargs_pos_only && !Consume(text, ", /")) return {};
  }
  if (!Consume(text, ")")) return {};
  return types;
}

// Every bound class by the name that signatures give it.
using NamedClasses =
    std::vector<std::pair<std::string, const py::detail::type_info*>>;

NamedClasses BoundClassesByName() {
  NamedClasses classes;
  for (const auto& registered :
       py::detail::get_internals().registered_types_cpp) {
    const py::handle bound_class(
        reinterpret_cast<PyObject*>(registered.second->type));
    classes.emplace_back(
        py::str(bound_class.attr("__module__")).cast<std::string>() + "." +
            bound_class.attr("__qualname__").cast<std::string>(),
        registered.second);
  }
  return classes;
}

Overload Read(const py::detail::function_record& record,
              const NamedClasses& classes) {
  Overload overload{&record, {}};
  for (const std::string_view type_name : ParameterTypeNames(record)) {
    const py::detail::type_info* taken = nullptr;
    for (const auto& [name, bound_class] : classes) {
      if (name == type_name) {
        taken = bound_class;
        break;
      }
    }
    overload.parameter_classes.push_back(taken);
  }
  return overload;
}

// Read once per function, when an object that lacks some of its native
// values first reaches it: few functions ever meet one. Guarded by the
// interpreter lock.
const std::vector<Overload>& OverloadsOf(PyObject* capsule) {
  static auto* const read =
      new std::unordered_map<PyObject*, std::vector<Overload>>();
  const auto found = read->find(capsule);
  if (found != read->end()) return found->second;
  const NamedClasses classes = BoundClassesByName();
  std::vector<Overload> overloads;
  for (const py::detail::function_record* record = &RecordOf(capsule);
       record != nullptr; record = record->next) {
    overloads.push_back(Read(*record, classes));
  }
  const auto [entry, added] = read->emplace(capsule, std::move(overloads));
  // Held for good, so that neither the key nor the records that the entry
  // points at can go.
  if (added) Py_INCREF(capsule);
  return entry->second;
}

// The bound class of the parameter that an argument given at `position`,
// or by `keyword` when that is not null, goes to; null when it is not a
// bound class or not known.
const py::detail::type_info* ParameterClass(const Overload& overload,
                                            Py_ssize_t position,
                                            PyObject* keyword) {
  const py::detail::function_record& record = *overload.record;
  std::size_t index = overload.parameter_classes.size();
  if (keyword == nullptr) {
    if (position < static_cast<Py_ssize_t>(record.nargs_pos)) {
      index = static_cast<std::size_t>(position);
    }
  } else {
    for (std::size_t named = record.nargs_pos_only; named < record.args.size();
         ++named) {
      const char* name = record.args[named].name;
      if (name != nullptr &&
          PyUnicode_CompareWithASCIIString(keyword, name) == 0) {
        index = named;
        break;
      }
    }
  }
  return index < overload.parameter_classes.size()
             ? overload.parameter_classes[index]
             : nullptr;
}

// Whether some overload of the function could hand native code a missing
// native value of `argument` (given at `position`, or by `keyword`). A
// parameter of a bound class takes the value of the first of the object's
// bound classes that is that class or derives from it, as pybind11 picks
// it; any other parameter could reach any of them.
bool MayUseMissingValue(PyObject* capsule, Py_ssize_t position,
                        PyObject* keyword, PyObject* argument) {
  auto* instance = reinterpret_cast<py::detail::instance*>(argument);
  for (const Overload& overload : OverloadsOf(capsule)) {
    const py::detail::type_info* parameter =
        ParameterClass(overload, position, keyword);
    if (parameter == nullptr) return true;
    bool taken_and_made = false;
    for (const py::detail::value_and_holder& held :
         py::detail::values_and_holders(instance)) {
      const bool takes =
          parameter->simple_type
              ? PyType_IsSubtype(held.type->type, parameter->type) != 0
              : held.type->type == parameter->type;
      if (takes) {
        taken_and_made = held.instance_registered();
        break;
      }
    }
    if (!taken_and_made) return true;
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
      const NativeValues values = NativeValuesOf(argument);
      if (values == NativeValues::kMade ||
          (i == 0 && ConstructsSelf(capsule))) {
        continue;
      }
      if (values == NativeValues::kMissing ||
          MayUseMissingValue(capsule, i, nullptr, argument)) {
        Refuse(capsule, argument);
        return true;
      }
    }
    Py_ssize_t position = 0;
    PyObject* name = nullptr;
    PyObject* value = nullptr;
    while (keywords != nullptr &&
           PyDict_Next(keywords, &position, &name, &value)) {
      const NativeValues values = NativeValuesOf(value);
      if (values == NativeValues::kMissing ||
          (values == NativeValues::kPartlyMissing &&
           MayUseMissingValue(capsule, -1, name, value))) {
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
