// The entry of the extension module orvik: the interpreter check, the tree
// of submodules and the binding initialisers in their fixed order.

#include <Python.h>
#include <pybind11/pybind11.h>

#include <cstdio>
#include <exception>
#include <string>

#include "bindings/initializers.h"
#include "bindings/python_version.h"
#include "client/base/task_executor.h"

#ifdef ORVIK_BINDINGS_TESTING
#include <cstdlib>
#include <stdexcept>

#include "bindings/testing/driver.h"
#endif

namespace py = pybind11;

namespace {

#define ORVIK_STRINGIFY_VERSION(major, minor) #major "." #minor
#define ORVIK_PYTHON_VERSION(major, minor) ORVIK_STRINGIFY_VERSION(major, minor)
constexpr const char kBuiltForPython[] =
    ORVIK_PYTHON_VERSION(PY_MAJOR_VERSION, PY_MINOR_VERSION);

// A Python error raised by a Python callback inside a posted task comes
// out, as itself, of the Python call that ran the task.
bool PythonErrorsLeaveTasks() {
  try {
    throw;
  } catch (const py::error_already_set&) {
    return true;
  } catch (...) {
    return false;
  }
}

using Initializer = void (*)(const py::module_&);

#ifdef ORVIK_BINDINGS_TESTING
// The test build can make one initialiser fail, named by the environment,
// to show how a failed import is reported.
void RunInitializer(const char* name, Initializer initializer,
                    const py::module_& m) {
  const char* failing = std::getenv("ORVIK_TESTING_FAILING_INITIALIZER");
  if (failing != nullptr && std::string(failing) == name) {
    throw std::runtime_error(std::string(name) + " failed on request");
  }
  initializer(m);
}
#define ORVIK_RUN_INITIALIZER(initializer, m) \
  RunInitializer(#initializer, &initializer, m)
#else
#define ORVIK_RUN_INITIALIZER(initializer, m) initializer(m)
#endif

void BuildModule(py::module_& orvik) {
  py::module_ client = orvik.def_submodule("client");
  py::module_ base = client.def_submodule("base");
  py::module_ buffer = base.def_submodule("buffer");
  py::module_ chunked_buffer = base.def_submodule("chunked_buffer");
  py::module_ instrumentation = base.def_submodule("instrumentation");
  py::module_ location = base.def_submodule("location");
  py::module_ logging = base.def_submodule("logging");
  py::module_ task_executor = base.def_submodule("task_executor");
  py::module_ common = client.def_submodule("common");
  py::module_ http_client = common.def_submodule("http_client");
  py::module_ http_delegate = common.def_submodule("http_delegate");
  py::module_ metrics_delegate = common.def_submodule("metrics_delegate");
  py::module_ proto = client.def_submodule("proto");
  py::module_ field_event_proto = proto.def_submodule("field_event_proto");
  py::module_ invalidations_proto = proto.def_submodule("invalidations_proto");
  py::module_ status_proto = proto.def_submodule("status_proto");
  py::module_ trace_event_proto = proto.def_submodule("trace_event_proto");
  py::module_ invalidations = orvik.def_submodule("invalidations");
  py::module_ rlx = invalidations.def_submodule("rlx");
  py::module_ push_notification_manager =
      invalidations.def_submodule("push_notification_manager");

  ORVIK_RUN_INITIALIZER(init_buffer, buffer);
  ORVIK_RUN_INITIALIZER(init_status_proto, status_proto);
  ORVIK_RUN_INITIALIZER(init_chunked_buffer, chunked_buffer);
  ORVIK_RUN_INITIALIZER(init_http_delegate, http_delegate);
  ORVIK_RUN_INITIALIZER(init_location, location);
  ORVIK_RUN_INITIALIZER(init_invalidations_proto, invalidations_proto);
  ORVIK_RUN_INITIALIZER(init_metrics_delegate, metrics_delegate);
  ORVIK_RUN_INITIALIZER(init_http_client, http_client);
  ORVIK_RUN_INITIALIZER(init_task_executor, task_executor);
  ORVIK_RUN_INITIALIZER(init_rlx, rlx);
  ORVIK_RUN_INITIALIZER(init_trace_event_proto, trace_event_proto);
  ORVIK_RUN_INITIALIZER(init_field_event_proto, field_event_proto);
  ORVIK_RUN_INITIALIZER(init_push_notification_manager,
                        push_notification_manager);
  ORVIK_RUN_INITIALIZER(init_logging, logging);
  ORVIK_RUN_INITIALIZER(init_instrumentation, instrumentation);
}

}  // namespace

extern "C" PYBIND11_EXPORT PyObject* PyInit_orvik() {
  const char* running = Py_GetVersion();
  if (!orvik::bindings::PythonVersionMatches(kBuiltForPython, running)) {
    const std::string message =
        orvik::bindings::PythonVersionMismatchMessage(kBuiltForPython, running);
    PyErr_SetString(PyExc_ImportError, message.c_str());
    return nullptr;
  }

  static PyModuleDef module_def;
  py::module_ module;
  try {
    module =
        py::module_::create_extension_module("orvik", nullptr, &module_def);
    orvik::SetTaskExceptionFilter(&PythonErrorsLeaveTasks);
    BuildModule(module);
#ifdef ORVIK_BINDINGS_TESTING
    orvik::bindings::testing::AddDriverModule();
#endif
  } catch (const std::exception& e) {
    // For a Python error, what() is its type, message and traceback; the
    // error itself is dropped with the exception.
    PyErr_SetString(PyExc_ImportError, e.what());
    return nullptr;
  } catch (...) {
    PyErr_SetString(PyExc_ImportError, "unknown exception");
    return nullptr;
  }
  return module.release().ptr();
}
