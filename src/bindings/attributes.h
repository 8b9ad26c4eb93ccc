#ifndef ORVIK_BINDINGS_ATTRIBUTES_H_
#define ORVIK_BINDINGS_ATTRIBUTES_H_

#include <pybind11/pybind11.h>

#include <string>
#include <type_traits>
#include <utility>

// Read-write attributes of bound classes. pybind11's setters have no name,
// so a value of the wrong type is refused with "(): incompatible function
// arguments", which does not say which attribute was being set; these are
// named after their attribute.

namespace orvik {
namespace bindings {
namespace internal {

// "Class.attribute".
std::string AttributeName(pybind11::handle bound_class, const char* attribute);

}  // namespace internal

// The setter of the attribute `name` of `bound_class`, made from
// `set(Class& self, value)`.
template <typename Class, typename... Options, typename Set>
pybind11::cpp_function AttributeSetter(
    const pybind11::class_<Class, Options...>& bound_class, const char* name,
    Set&& set) {
  const std::string attribute = internal::AttributeName(bound_class, name);
  return pybind11::cpp_function(std::forward<Set>(set),
                                pybind11::name(attribute.c_str()),
                                pybind11::is_method(bound_class));
}

// Binds the data member `field` as the attribute `name`, as def_readwrite
// does, with a setter named after the attribute. Reading a field of
// enumeration type gives an enumeration object of its own: a view into the
// field would let the object's __setstate__ write the field.
template <typename Class, typename... Options, typename Owner, typename Field>
void DefineField(pybind11::class_<Class, Options...>& bound_class,
                 const char* name, Field Owner::*field) {
  pybind11::cpp_function set = AttributeSetter(
      bound_class, name,
      [field](Class& self, const Field& value) { self.*field = value; });
  pybind11::cpp_function get;
  if constexpr (std::is_enum_v<Field>) {
    get = pybind11::cpp_function(
        [field](const Class& self) -> Field { return self.*field; },
        pybind11::is_method(bound_class));
  } else {
    get = pybind11::cpp_function(
        [field](const Class& self) -> const Field& { return self.*field; },
        pybind11::is_method(bound_class));
  }
  bound_class.def_property(name, get, set,
                           pybind11::return_value_policy::reference_internal);
}

}  // namespace bindings
}  // namespace orvik

#endif  // ORVIK_BINDINGS_ATTRIBUTES_H_
