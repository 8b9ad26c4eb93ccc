#include "bindings/pickling.h"

#include <pybind11/pybind11.h>

#include <string>
#include <typeinfo>
#include <vector>

#include "bindings/bound_classes.h"

namespace py = pybind11;

namespace orvik {
namespace bindings {
namespace {

// Looked up by pickle through the object's own class, which has it from
// the bound class.
constexpr const char kReconstruct[] = "_reconstruct";

py::handle ObjectType() {
  return reinterpret_cast<PyObject*>(&PyBaseObject_Type);
}

bool DefinesReduce(py::handle type) {
  return !type.attr("__reduce__").is(ObjectType().attr("__reduce__"));
}

[[noreturn]] void RefusePickling(py::handle self) {
  throw py::type_error(std::string("cannot pickle '") +
                       Py_TYPE(self.ptr())->tp_name + "' object");
}

// What pickle, copy and deepcopy ask an object first, at every protocol.
py::object ReduceEx(py::handle self, int protocol) {
  const py::handle type = py::type::handle_of(self);
  const std::vector<py::detail::type_info*>& bound_types =
      py::detail::all_type_info(reinterpret_cast<PyTypeObject*>(type.ptr()));
  const py::object reduce = type.attr("__reduce__");
  bool inherited = false;
  for (const py::detail::type_info* bound_type : bound_types) {
    const py::handle bound_class = reinterpret_cast<PyObject*>(bound_type->type);
    inherited = inherited || reduce.is(bound_class.attr("__reduce__"));
  }
  if (!inherited) {
    // A Python subclass that says how it pickles is taken at its word.
    return ObjectType().attr("__reduce_ex__")(self, protocol);
  }
  // Of an object with two bound bases, one native value could be rebuilt,
  // never both.
  if (bound_types.size() != 1 || !DefinesReduce(type)) RefusePickling(self);
  return self.attr("__reduce__")();
}

}  // namespace

void DefineReduceEx(py::handle module) {
  ForEachBoundClass(module, [](py::handle bound_class) {
    bound_class.attr("__reduce_ex__") =
        py::cpp_function(&ReduceEx, py::name("__reduce_ex__"),
                         py::is_method(bound_class), py::arg("protocol"));
  });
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

void DefineReconstruct(py::handle bound_class) {
  // The function lives in the class's own dictionary, so the class outlives
  // it without a reference from it.
  py::cpp_function reconstruct(
      [bound_class](const py::type& type, const py::object& native_state) {
        py::object object = type.attr("__new__")(type);
        bound_class.attr("__setstate__")(object, native_state);
        return object;
      },
      py::name(kReconstruct), py::arg("cls"), py::arg("native_state"));
  PyObject* method = PyClassMethod_New(reconstruct.ptr());
  if (method == nullptr) throw py::error_already_set();
  bound_class.attr(kReconstruct) = py::reinterpret_steal<py::object>(method);
}

void SetObjectState(py::handle object, const ObjectState& state) {
  if (!state.attributes.is_none()) {
    object.attr("__dict__").attr("update")(state.attributes);
  }
  for (const auto& [name, value] : state.slots) {
    py::setattr(object, name, value);
  }
}

py::object ReduceSubclassObject(py::handle bound_class, py::handle self) {
  const py::handle type = py::type::handle_of(self);
  // The class's __getstate__ gives the native state, which the copy has
  // from the arguments already. A subclass that inherits it keeps what
  // Python keeps of any object: object.__getstate__ gives that, not the
  // class's. So does a subclass that takes object.__getstate__ back.
  const py::object state =
      type.attr("__getstate__").is(bound_class.attr("__getstate__"))
          ? ObjectType().attr("__getstate__")(self)
          : self.attr("__getstate__")();
  return py::make_tuple(
      type.attr(kReconstruct),
      py::make_tuple(bound_class.attr("__getstate__")(self)), state);
}

}  // namespace internal
}  // namespace bindings
}  // namespace orvik
