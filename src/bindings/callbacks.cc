/*
 * Builds and raises the TypeError for RequireCallback, e.g. "Foo.Run(): done must be a callable,
 * not None".
 */
#include "bindings/callbacks.h"

#include <pybind11/pybind11.h>

#include <string>

namespace orvik {
namespace bindings {
namespace internal {

void ThrowNoneCallback(const char* method, const char* parameter) {
  throw pybind11::type_error(std::string(method) + "(): " + parameter +
                             " must be a callable, not None");
}

}  // namespace internal
}  // namespace bindings
}  // namespace orvik
