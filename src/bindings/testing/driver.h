#ifndef ORVIK_BINDINGS_TESTING_DRIVER_H_
#define ORVIK_BINDINGS_TESTING_DRIVER_H_

namespace orvik {
namespace bindings {
namespace testing {

// Adds the module orvik_testing to the interpreter's loaded modules, so
// that `import orvik_testing` works once orvik has been imported. Its
// functions play native code's side against the bindings: they post tasks,
// log lines, report events and run requests, from inside the same
// extension module and so through the same runtime globals.
void AddDriverModule();

}  // namespace testing
}  // namespace bindings
}  // namespace orvik

#endif  // ORVIK_BINDINGS_TESTING_DRIVER_H_
