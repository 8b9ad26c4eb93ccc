/*
 * Walks a module's __dict__ and calls visit for each type pybind11 has type info for and whose
 * __module__ equals the module's name. It recurses into submodules whose dotted name extends the
 * module's own.
 */
#include "bindings/bound_classes.h"

#include <pybind11/pybind11.h>

#include <functional>
#include <string>

namespace py = pybind11;

namespace orvik {
namespace bindings {

void ForEachBoundClass(py::handle module,
                       const std::function<void(py::handle)>& visit) {
  const std::string name = module.attr("__name__").cast<std::string>();
  const py::dict attributes = module.attr("__dict__");
  for (const auto& attribute : attributes) {
    const py::handle value = attribute.second;
    if (PyModule_Check(value.ptr())) {
      const std::string submodule = value.attr("__name__").cast<std::string>();
      // The name + "." prefix check skips modules that are only re-exported or merely share a
      // prefix, so "pkg2" is not walked from "pkg". It also keeps the walk from going back up into
      // a parent module.
      if (submodule.rfind(name + ".", 0) == 0) ForEachBoundClass(value, visit);
      continue;
    }
    // Non-empty type info marks a pybind11-bound class; the __module__ check skips classes
    // imported from elsewhere.
    if (PyType_Check(value.ptr()) &&
        !py::detail::all_type_info(reinterpret_cast<PyTypeObject*>(value.ptr()))
             .empty() &&
        value.attr("__module__").cast<std::string>() == name) {
      visit(value);
    }
  }
}

}  // namespace bindings
}  // namespace orvik
