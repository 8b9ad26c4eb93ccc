#ifndef ORVIK_BINDINGS_PICKLING_H_
#define ORVIK_BINDINGS_PICKLING_H_

#include <pybind11/pybind11.h>

#include <typeinfo>
#include <utility>

// Pickling and copying of bound objects, at every pickle protocol.
//
// Python's own way of pickling an object that has no __reduce__ of its own
// cannot make a bound one: protocols 0 and 1 would construct pybind11's
// common base class, which ends the process, and the later ones make the
// copy with __new__ alone, which leaves it without a native value (a
// subclass that defines __getstate__ gets that far). Every bound class
// therefore has a __reduce_ex__, which pickle, copy and deepcopy ask first
// and which Python subclasses inherit: a class given a __reduce__ here is
// rebuilt with its native value, any other raises TypeError.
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

// Defines the class method that rebuilds an object of the class or of a
// Python subclass from the native value's state.
void DefineReconstruct(pybind11::handle bound_class);

// What Python keeps of any object beside its class's own state, in the
// form object.__getstate__ gives it: the __dict__ (None for an object
// without one, or with an empty one) and the values of the set slots.
struct ObjectState {
  pybind11::object attributes;
  pybind11::dict slots;
};

// Sets `state` as copy and pickle do on an object without __setstate__.
void SetObjectState(pybind11::handle object, const ObjectState& state);

pybind11::object ReduceSubclassObject(pybind11::handle bound_class,
                                      pybind11::handle self);

}  // namespace internal

// The native value of `self`, or null while __new__ alone has made it
// (casting such an object would allocate an uninitialised value for it).
template <typename T>
T* ConstructedValue(ObjectOf<T> self) {
  return static_cast<T*>(internal::ConstructedValue(self.object, typeid(T)));
}

// Call once the class has pybind11's __setstate__ (that of enum_, or one
// made by pybind11::pickle). `set_state(self, T& value, State state)` sets
// the state of a live object. The __setstate__ also takes what Python keeps
// of any object (a dict, or a pair of dicts), which sets the attributes of
// an object of a Python subclass; no State may take that form too.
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
  // Reached by a Python subclass's object, whose copies carry its
  // attributes as state beside the native value.
  pybind11::cpp_function with_object_state(
      [](ObjectOf<T> self, const internal::ObjectState& state) {
        internal::SetObjectState(self.object, state);
      },
      pybind11::name("__setstate__"), pybind11::is_method(bound_class),
      pybind11::sibling(in_place), pybind11::arg("state"));
  internal::ReplaceSetState(bound_class, with_object_state);
}

// Defines __reduce__ as the tuple that `reduce(cls, const T& value)` makes
// from the object's class and native value. Call after SetStateInPlace.
//
// An object of a Python subclass is rebuilt without running the subclass's
// __init__, as Python copies any object: the class's __setstate__ makes the
// native value from its __getstate__, then the subclass's own state goes to
// its __setstate__. That state is what its own __getstate__ gives or, when
// it has none, what Python keeps of any object (its __dict__ and slots);
// unless the subclass defines __setstate__, the class's sets it.
template <typename T, typename... Options, typename Reduce>
void DefineReduce(pybind11::class_<T, Options...>& bound_class, Reduce reduce) {
  internal::DefineReconstruct(bound_class);
  bound_class.def("__reduce__", [reduce](ObjectOf<T> self) {
    const T* value = ConstructedValue(self);
    if (value == nullptr) internal::ThrowUninitialised(self.object);
    const pybind11::handle type = pybind11::type::handle_of(self.object);
    const pybind11::handle bound_class = pybind11::type::handle_of<T>();
    if (!type.is(bound_class)) {
      return internal::ReduceSubclassObject(bound_class, self.object);
    }
    return pybind11::object(reduce(type, *value));
  });
}

// Gives every bound class in `module` and its submodules a __reduce_ex__:
// an object of a class with a __reduce__ (or of a Python subclass with one
// of its own) pickles through it, at every protocol; any other raises
// TypeError, whatever else its class defines.
void DefineReduceEx(pybind11::handle module);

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

// Takes only the forms object.__getstate__ gives, so that a native state
// never passes for one.
template <>
struct type_caster<orvik::bindings::internal::ObjectState> {
  PYBIND11_TYPE_CASTER(orvik::bindings::internal::ObjectState,
                       const_name("Union[dict, Tuple[Optional[dict], dict]]"));

  bool load(handle source, bool) {
    if (isinstance<dict>(source)) {
      value.attributes = reinterpret_borrow<object>(source);
      value.slots = dict();
      return true;
    }
    if (!isinstance<tuple>(source) || len(source) != 2) return false;
    const auto pair = reinterpret_borrow<tuple>(source);
    if (!(pair[0].is_none() || isinstance<dict>(pair[0])) ||
        !isinstance<dict>(pair[1])) {
      return false;
    }
    value.attributes = pair[0];
    value.slots = reinterpret_borrow<dict>(pair[1]);
    return true;
  }
};

}  // namespace detail
}  // namespace pybind11

#endif  // ORVIK_BINDINGS_PICKLING_H_
