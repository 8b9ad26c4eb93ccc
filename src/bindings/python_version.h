#ifndef ORVIK_BINDINGS_PYTHON_VERSION_H_
#define ORVIK_BINDINGS_PYTHON_VERSION_H_

#include <string>

namespace orvik {
namespace bindings {

// Whether an interpreter whose version string is `running` (as
// Py_GetVersion gives it, e.g. "3.11.2 (main, ...) [GCC 12.2.0]") is the
// one a module built for `built_for` ("3.11") may run in: the string must
// begin with `built_for`, and not go on with another digit ("3.110" is a
// different version).
bool PythonVersionMatches(const char* built_for, const char* running);

// The ImportError text for a refused interpreter.
std::string PythonVersionMismatchMessage(const char* built_for,
                                         const char* running);

}  // namespace bindings
}  // namespace orvik

#endif  // ORVIK_BINDINGS_PYTHON_VERSION_H_
