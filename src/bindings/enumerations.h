#ifndef ORVIK_BINDINGS_ENUMERATIONS_H_
#define ORVIK_BINDINGS_ENUMERATIONS_H_

#include <pybind11/pybind11.h>

#include <type_traits>
#include <typeindex>
#include <typeinfo>

// What every bound enumeration gets beyond pybind11's enum_: a __setstate__
// that works on a live object, and, for a scoped native enumeration, a
// record that keeps its objects from passing as integers.

namespace orvik {
namespace bindings {

// A Python object of the enumeration E, constructed or not.
template <typename E>
struct EnumerationObject {
  pybind11::handle object;
};

namespace internal {

// Raises TypeError when `object` is one of its class's named members: they
// are shared by every user of the class, so their value never changes.
void RefuseMemberObject(pybind11::handle object);

// Installs `set_state` as the class's __setstate__, as an ordinary method.
void ReplaceSetState(pybind11::handle enumeration_class,
                     const pybind11::cpp_function& set_state);

void RecordScopedEnumeration(const std::type_info& type);

}  // namespace internal

// True for an object of a bound scoped enumeration: native code cannot
// convert one to an integer implicitly, so neither can its Python object.
bool IsScopedEnumerationObject(pybind11::handle object);

// Call once the enumeration's values are registered.
//
// pybind11 marks any function named __setstate__ as a constructor, and a
// constructor does nothing on an object that is already made. Unpickling
// calls __setstate__ on a fresh object, and the application may call it on
// a live one. The replacement sets a live object's value in place and hands
// a fresh one to pybind11's own __setstate__.
template <typename E>
void FinishEnumeration(pybind11::enum_<E>& enumeration) {
  using State = std::underlying_type_t<E>;
  pybind11::object construct_from_state = enumeration.attr("__setstate__");
  pybind11::cpp_function set_state(
      [construct_from_state](EnumerationObject<E> self, State state) {
        // Null until the object has been constructed.
        if (auto* held = self.object.template cast<E*>()) {
          internal::RefuseMemberObject(self.object);
          *held = static_cast<E>(state);
          return;
        }
        construct_from_state(self.object, state);
      },
      pybind11::name("__setstate__"), pybind11::is_method(enumeration),
      pybind11::arg("state"));
  internal::ReplaceSetState(enumeration, set_state);
  if constexpr (!std::is_convertible_v<E, State>) {
    internal::RecordScopedEnumeration(typeid(E));
  }
}

}  // namespace bindings
}  // namespace orvik

namespace pybind11 {
namespace detail {

// Takes any object of the enumeration, and names it in signatures as the
// enumeration's class.
template <typename E>
struct type_caster<orvik::bindings::EnumerationObject<E>> {
  PYBIND11_TYPE_CASTER(orvik::bindings::EnumerationObject<E>, const_name<E>());

  bool load(handle source, bool) {
    if (!isinstance<E>(source)) return false;
    value.object = source;
    return true;
  }
};

}  // namespace detail
}  // namespace pybind11

#endif  // ORVIK_BINDINGS_ENUMERATIONS_H_
