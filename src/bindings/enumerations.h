#ifndef ORVIK_BINDINGS_ENUMERATIONS_H_
#define ORVIK_BINDINGS_ENUMERATIONS_H_

#include <pybind11/pybind11.h>

#include <type_traits>
#include <typeinfo>

#include "bindings/pickling.h"

// What every bound enumeration gets beyond pybind11's enum_: pickling at
// every protocol, a __setstate__ that works on a live object, and, for a
// scoped native enumeration, a record that keeps its objects from passing
// as integers.

namespace orvik {
namespace bindings {
namespace internal {

// Raises TypeError when `object` is one of its class's named members: they
// are shared by every user of the class, so their value never changes.
void RefuseMemberObject(pybind11::handle object);

void RecordScopedEnumeration(const std::type_info& type);

}  // namespace internal

// True for an object of a bound scoped enumeration: native code cannot
// convert one to an integer implicitly, so neither can its Python object.
// Any other object, of whatever classes, is not one.
bool IsScopedEnumerationObject(pybind11::handle object);

// Call once the enumeration's values are registered. An enumeration object
// pickles as its class and integer value.
template <typename E>
void FinishEnumeration(pybind11::enum_<E>& enumeration) {
  using State = std::underlying_type_t<E>;
  SetStateInPlace<State>(enumeration,
                         [](pybind11::handle self, E& value, State state) {
                           internal::RefuseMemberObject(self);
                           value = static_cast<E>(state);
                         });
  DefineReduce(enumeration, [](pybind11::handle enumeration_class, E value) {
    return pybind11::make_tuple(
        enumeration_class, pybind11::make_tuple(static_cast<State>(value)));
  });
  if constexpr (!std::is_convertible_v<E, State>) {
    internal::RecordScopedEnumeration(typeid(E));
  }
}

}  // namespace bindings
}  // namespace orvik

#endif  // ORVIK_BINDINGS_ENUMERATIONS_H_
