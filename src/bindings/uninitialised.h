#ifndef ORVIK_BINDINGS_UNINITIALISED_H_
#define ORVIK_BINDINGS_UNINITIALISED_H_

#include <pybind11/pybind11.h>

// An object of a bound class, or of a Python subclass of one, that
// __new__ alone has made has no native value: copyreg makes such objects
// when it copies, and so may the application. pybind11 would hand native
// code freshly allocated, unconstructed memory in its place, so every
// function of the module refuses one instead.

namespace orvik {
namespace bindings {

// Makes every function of the classes that `module` and its submodules bind
// raise TypeError when any argument, self included, is an object of a bound
// class without the native value that the function would take. An object
// of several bound classes (a manager that is its own metrics delegate,
// say) is refused where some overload's parameter takes one of those
// classes whose value is missing, or, while any is missing, where the
// parameter is not of a bound class.
// __init__ and __setstate__, which construct that value, still take such an
// object as self.
void RefuseUninitialisedObjects(pybind11::handle module);

}  // namespace bindings
}  // namespace orvik

#endif  // ORVIK_BINDINGS_UNINITIALISED_H_
