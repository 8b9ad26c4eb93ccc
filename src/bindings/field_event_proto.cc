#include <pybind11/pybind11.h>

#include "apps/quilby/orvik/client/proto/field_event.pb.h"
#include "bindings/initializers.h"

namespace py = pybind11;

namespace {

// A FieldEvent's Python object, constructed or not.
struct FieldEventObject {
  py::handle object;
};

}  // namespace

namespace pybind11 {
namespace detail {

// Takes any FieldEvent object, and names it in signatures as the class.
template <>
struct type_caster<FieldEventObject> {
  PYBIND11_TYPE_CASTER(FieldEventObject, const_name<orvik::FieldEvent>());

  bool load(handle source, bool) {
    if (!isinstance<orvik::FieldEvent>(source)) return false;
    value.object = source;
    return true;
  }
};

}  // namespace detail
}  // namespace pybind11

void init_field_event_proto(const py::module_& m) {
  m.attr("__doc__") = "field_event.proto.h bindings.";
  // No named values: events travel as integers, and the application makes
  // one by calling the class with the number.
  py::enum_<orvik::FieldEvent> field_event(
      m, "FieldEvent",
      "Supported orvik timing events (timing metrics) used by orvik to report "
      "application metrics to the application. The application can then use "
      "these events to report them to its own metrics systems.");
  // pybind11 marks any function named __setstate__ as a constructor, and a
  // constructor does nothing on an object that is already made. Unpickling
  // calls __setstate__ on a fresh object, and the application may call it on
  // a live one. The replacement sets a live object's value and hands a fresh
  // one to pybind11's own __setstate__; it is unmarked, so that it runs as an
  // ordinary method.
  py::object construct_from_state = field_event.attr("__setstate__");
  py::cpp_function set_state(
      [construct_from_state](FieldEventObject self, int32_t state) {
        // Null until the object has been constructed.
        if (auto* held = self.object.cast<orvik::FieldEvent*>()) {
          *held = static_cast<orvik::FieldEvent>(state);
          return;
        }
        construct_from_state(self.object, state);
      },
      py::name("__setstate__"), py::is_method(field_event), py::arg("state"));
  py::handle function = py::detail::get_function(set_state);
  static_cast<py::detail::function_record*>(
      py::reinterpret_borrow<py::capsule>(PyCFunction_GET_SELF(function.ptr())))
      ->is_constructor = false;
  field_event.attr("__setstate__") = set_state;
}
