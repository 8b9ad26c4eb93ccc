/*
 * Joins a bound class's Python __name__ and an attribute into "Class.attribute", the name given to
 * generated setters.
 */
#include "bindings/attributes.h"

#include <pybind11/pybind11.h>

#include <string>

namespace orvik {
namespace bindings {
namespace internal {

std::string AttributeName(pybind11::handle bound_class, const char* attribute) {
  return bound_class.attr("__name__").cast<std::string>() + "." + attribute;
}

}  // namespace internal
}  // namespace bindings
}  // namespace orvik
