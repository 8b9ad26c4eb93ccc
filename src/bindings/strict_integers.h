#ifndef ORVIK_BINDINGS_STRICT_INTEGERS_H_
#define ORVIK_BINDINGS_STRICT_INTEGERS_H_

// Native integers take Python integers, and objects that convert to one,
// but never an object of a scoped enumeration: in native code such a value
// needs an explicit cast, so in Python it needs int(). pybind11's integer
// conversion would take one through its __index__.
//
// The build puts this header first in every file of the module, so that
// all of them convert integers alike: a file that used pybind11's own
// conversion instead would break the one-definition rule.

#include <pybind11/pybind11.h>

#include <limits>
#include <type_traits>

#include "bindings/enumerations.h"

namespace orvik {
namespace bindings {

// pybind11's integer conversion, less scoped enumerations: floats are
// refused; the first pass over the overloads takes only integers and
// objects with __index__; the converting pass also takes numbers that
// int() takes; a value outside T's range is refused.
template <typename T>
class StrictIntegerCaster {
 public:
  PYBIND11_TYPE_CASTER(T, pybind11::detail::const_name("int"));

  bool load(pybind11::handle source, bool convert) {
    PyObject* const object = source.ptr();
    if (object == nullptr || PyFloat_Check(object) ||
        IsScopedEnumerationObject(source)) {
      return false;
    }
    if (!convert && !PyLong_Check(object) && !PyIndex_Check(object)) {
      return false;
    }
    auto integer =
        pybind11::reinterpret_steal<pybind11::object>(PyNumber_Index(object));
    if (!integer) {
      PyErr_Clear();
      if (!convert || !PyNumber_Check(object)) return false;
      integer =
          pybind11::reinterpret_steal<pybind11::object>(PyNumber_Long(object));
      if (!integer) {
        PyErr_Clear();
        return false;
      }
    }
    return StoreInRange(integer.ptr());
  }

  static pybind11::handle cast(T source, pybind11::return_value_policy,
                               pybind11::handle) {
    if constexpr (std::is_signed_v<T>) {
      return PyLong_FromLongLong(source);
    } else {
      return PyLong_FromUnsignedLongLong(source);
    }
  }

 private:
  bool StoreInRange(PyObject* integer) {
    if constexpr (std::is_signed_v<T>) {
      const long long wide = PyLong_AsLongLong(integer);
      if (wide == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
      }
      if (wide < std::numeric_limits<T>::min() ||
          wide > std::numeric_limits<T>::max()) {
        return false;
      }
      value = static_cast<T>(wide);
    } else {
      const unsigned long long wide = PyLong_AsUnsignedLongLong(integer);
      if (wide == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
      }
      if (wide > std::numeric_limits<T>::max()) return false;
      value = static_cast<T>(wide);
    }
    return true;
  }
};

}  // namespace bindings
}  // namespace orvik

namespace pybind11 {
namespace detail {

#define ORVIK_STRICT_INTEGER_CASTER(type) \
  template <>                             \
  class type_caster<type>                 \
      : public orvik::bindings::StrictIntegerCaster<type> {}

ORVIK_STRICT_INTEGER_CASTER(short);
ORVIK_STRICT_INTEGER_CASTER(unsigned short);
ORVIK_STRICT_INTEGER_CASTER(int);
ORVIK_STRICT_INTEGER_CASTER(unsigned int);
ORVIK_STRICT_INTEGER_CASTER(long);
ORVIK_STRICT_INTEGER_CASTER(unsigned long);
ORVIK_STRICT_INTEGER_CASTER(long long);
ORVIK_STRICT_INTEGER_CASTER(unsigned long long);

#undef ORVIK_STRICT_INTEGER_CASTER

}  // namespace detail
}  // namespace pybind11

#endif  // ORVIK_BINDINGS_STRICT_INTEGERS_H_
