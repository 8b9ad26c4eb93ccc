#ifndef ORVIK_BINDINGS_BOUND_CLASSES_H_
#define ORVIK_BINDINGS_BOUND_CLASSES_H_

#include <pybind11/pybind11.h>

#include <functional>

namespace orvik {
namespace bindings {

// Calls `visit` with every class that `module` or one of its submodules
// binds, enumerations included.
void ForEachBoundClass(pybind11::handle module,
                       const std::function<void(pybind11::handle)>& visit);

}  // namespace bindings
}  // namespace orvik

#endif  // ORVIK_BINDINGS_BOUND_CLASSES_H_
