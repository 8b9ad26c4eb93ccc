#ifndef ORVIK_BINDINGS_PICKLING_H_
#define ORVIK_BINDINGS_PICKLING_H_

#include <pybind11/pybind11.h>

#include <typeinfo>
#include <utility>

// Pickling and copying of bound objects, at every pickle protocol.
//
// pybind11 pickles through __getstate__ and a __setstate__ that constructs
// a fresh object, which serves protocols 2 and later only: protocols 0 and
// 1 try to construct pybind11's common base class for the object, and that
// ends the process. A __reduce__ is what pickle, copy and deepcopy ask for
// first, at every protocol, so a class given one here is rebuilt through
// its own constructor instead.
//
// pybind11 also marks any function named __setstate__ as a constructor, and
// a constructor does nothing on an object that is already made: the
// application may call __setstate__ on a live object, and unpickling calls
// it on one that the class's constructor has just made. The replacement
// below sets a live object's state in place, and hands a fresh one (made by
// __new__ alone, as pickles of protocol 2 and later used to) to pybind11's.

namespace orvik {
namespace bindings {

// A Python object of the bound class T, constructed or not.
template <typename T>
struct ObjectOf {
  pybind11::handle object;
};

namespace internal {

void* ConstructedValue(pybind11::handle object, const std::type_info& type);

// Installs `set_state` as the class's __setstate__, as an ordinary method.
void ReplaceSetState(pybind11::handle bound_class,
                     const pybind11::cpp_function& set_state);

[[noreturn]] void ThrowUninitialised(pybind11::handle object);

}  // namespace internal

// The native value of `self`, or null while __new__ alone has made it
// (casting such an object would allocate an uninitialised value for it).
template <typename T>
T* ConstructedValue(ObjectOf<T> self) {
  return static_cast<T*>(internal::ConstructedValue(self.object, typeid(T)));
}

// Call once the class has pybind11's __setstate__ (that of enum_, or one
// made by pybind11::pickle). `set_state(self, T& value, State state)` sets
// the state of a live object.
template <typename State, typename T, typename... Options, typename SetState>
void SetStateInPlace(pybind11::class_<T, Options...>& bound_class,
                     SetState set_state) {
  pybind11::object construct_from_state = bound_class.attr("__setstate__");
  pybind11::cpp_function in_place(
      [construct_from_state, set_state](ObjectOf<T> self, State state) {
        if (T* value = ConstructedValue(self)) {
          set_state(self.object, *value, std::move(state));
          return;
        }
        construct_from_state(self.object, std::move(state));
      },
      pybind11::name("__setstate__"), pybind11::is_method(bound_class),
      pybind11::arg("state"));
  internal::ReplaceSetState(bound_class, in_place);
}

// Defines __reduce__ as the tuple that `reduce(cls, const T& value)` makes
// from the object's class and native value.
template <typename T, typename... Options, typename Reduce>
void DefineReduce(pybind11::class_<T, Options...>& bound_class, Reduce reduce) {
  bound_class.def("__reduce__", [reduce](ObjectOf<T> self) {
    const T* value = ConstructedValue(self);
    if (value == nullptr) internal::ThrowUninitialised(self.object);
    return reduce(pybind11::type::handle_of(self.object), *value);
  });
}

// For every bound class in `module` and its submodules that does not
// define __reduce__: pickling at protocols 0 and 1 raises TypeError, as it
// does at the later protocols, instead of ending the process.
void RefuseEarlyPickleProtocols(pybind11::handle module);

}  // namespace bindings
}  // namespace orvik

namespace pybind11 {
namespace detail {

// Takes any object of the class, and names it in signatures as the class.
template <typename T>
struct type_caster<orvik::bindings::ObjectOf<T>> {
  PYBIND11_TYPE_CASTER(orvik::bindings::ObjectOf<T>, const_name<T>());

  bool load(handle source, bool) {
    if (!isinstance<T>(source)) return false;
    value.object = source;
    return true;
  }
};

}  // namespace detail
}  // namespace pybind11

#endif  // ORVIK_BINDINGS_PICKLING_H_
