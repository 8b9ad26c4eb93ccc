// The entry of the extension module orvik: the interpreter check, the tree
// of submodules and the binding initialisers in their fixed order.

#include <Python.h>
#include <pybind11/pybind11.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "bindings/initializers.h"
#include "bindings/pickling.h"
#include "bindings/python_version.h"
#include "bindings/uninitialised.h"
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

// An enumeration class holds its members, and each member its class, and
// the collector cannot see the members' references: only taking the members
// out of the class lets it go.
void ReleaseEnumerationMembers(py::handle module) {
  const py::dict attributes = module.attr("__dict__");
  for (const auto& attribute : attributes) {
    if (!PyType_Check(attribute.second.ptr())) continue;
    const py::handle type = attribute.second;
    const py::dict own = type.attr("__dict__");
    if (!own.contains("__entries")) continue;
    const py::dict entries = own["__entries"];
    for (const auto& entry : entries) {
      if (own.contains(entry.first)) py::delattr(type, entry.first);
    }
    PyDict_Clear(entries.ptr());
  }
}

// Takes the submodules that a failed import put into sys.modules out again,
// and frees the classes they held, so that pybind11 forgets their types: an
// import tried again then fails or succeeds on its own merits, instead of on
// a class already defined by the attempt before.
void ForgetFailedImport(const py::module_& module) {
  // pybind11 hands the new module object over with a reference that the
  // interpreter would have taken on success, so the object itself outlives
  // a failure; emptied, it holds nothing else.
  if (module) PyDict_Clear(PyModule_GetDict(module.ptr()));
  PyObject* const modules = PyImport_GetModuleDict();  // borrowed
  const auto names = py::reinterpret_borrow<py::dict>(modules);
  std::vector<py::object> ours;
  for (const auto& entry : names) {
    if (!py::isinstance<py::str>(entry.first)) continue;
    const std::string name = entry.first.cast<std::string>();
    bool built_here = name.rfind("orvik.", 0) == 0;
#ifdef ORVIK_BINDINGS_TESTING
    built_here = built_here || name == "orvik_testing";
#endif
    if (built_here) {
      ours.push_back(py::reinterpret_borrow<py::object>(entry.first));
    }
  }
  for (const py::object& name : ours) {
    ReleaseEnumerationMembers(names[name]);
    if (PyDict_DelItem(modules, name.ptr()) != 0) PyErr_Clear();
  }
  PyGC_Collect();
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
  orvik::bindings::DefineReduceEx(orvik);
  orvik::bindings::RefuseUninitialisedObjects(orvik);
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
  std::string failure;
  try {
    module =
        py::module_::create_extension_module("orvik", nullptr, &module_def);
    orvik::SetTaskExceptionFilter(&PythonErrorsLeaveTasks);
    BuildModule(module);
#ifdef ORVIK_BINDINGS_TESTING
    orvik::bindings::testing::AddDriverModule();
#endif
    return module.release().ptr();
  } catch (const std::exception& e) {
    // For a Python error, what() is its type, message and traceback; the
    // error itself is dropped with the exception.
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
  try {
    ForgetFailedImport(module);
  } catch (...) {
    // What is left over can only spoil a later attempt; the error to report
    // is the first one.
    PyErr_Clear();
  }
  module = py::module_();
  PyErr_SetString(PyExc_ImportError, failure.c_str());
  return nullptr;
}
