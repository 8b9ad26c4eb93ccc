#include "bindings/enumerations.h"

#include <pybind11/pybind11.h>

#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_set>

namespace py = pybind11;

namespace orvik {
namespace bindings {
namespace {

// Filled and read only with the interpreter lock held. Kept by native type,
// not by Python class, so that a class made again by a retried import is
// still known.
std::unordered_set<std::type_index>& ScopedEnumerations() {
  static auto* const scoped = new std::unordered_set<std::type_index>();
  return *scoped;
}

}  // namespace

namespace internal {

void RefuseMemberObject(py::handle object) {
  const py::handle type = py::type::handle_of(object);
  const py::dict members = type.attr("__members__");
  for (const auto& member : members) {
    if (member.second.is(object)) {
      throw py::type_error("cannot change the value of " +
                           type.attr("__name__").cast<std::string>() + "." +
                           member.first.cast<std::string>() +
                           ", a member of the enumeration");
    }
  }
}

void RecordScopedEnumeration(const std::type_info& type) {
  ScopedEnumerations().insert(std::type_index(type));
}

}  // namespace internal

bool IsScopedEnumerationObject(py::handle object) {
  if (PyLong_Check(object.ptr())) return false;
  // A Python class may derive from several bound classes; one of them a
  // scoped enumeration is enough.
  for (const py::detail::type_info* info :
       py::detail::all_type_info(Py_TYPE(object.ptr()))) {
    if (ScopedEnumerations().count(std::type_index(*info->cpptype)) > 0) {
      return true;
    }
  }
  return false;
}

}  // namespace bindings
}  // namespace orvik
