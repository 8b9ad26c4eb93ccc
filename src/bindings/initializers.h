#ifndef ORVIK_BINDINGS_INITIALIZERS_H_
#define ORVIK_BINDINGS_INITIALIZERS_H_

#include <pybind11/pybind11.h>

// One initialiser per bound header. Each first sets its submodule's __doc__
// to "<header> bindings." and then registers the header's types; it reports
// a failure only by throwing. The module entry calls them in a fixed order,
// so that every type is registered before a later signature names it.
PYBIND11_EXPORT void init_buffer(const pybind11::module_& m);
PYBIND11_EXPORT void init_status_proto(const pybind11::module_& m);
PYBIND11_EXPORT void init_chunked_buffer(const pybind11::module_& m);
PYBIND11_EXPORT void init_http_delegate(const pybind11::module_& m);
PYBIND11_EXPORT void init_location(const pybind11::module_& m);
PYBIND11_EXPORT void init_invalidations_proto(const pybind11::module_& m);
PYBIND11_EXPORT void init_metrics_delegate(const pybind11::module_& m);
PYBIND11_EXPORT void init_http_client(const pybind11::module_& m);
PYBIND11_EXPORT void init_task_executor(const pybind11::module_& m);
PYBIND11_EXPORT void init_rlx(const pybind11::module_& m);
PYBIND11_EXPORT void init_trace_event_proto(const pybind11::module_& m);
PYBIND11_EXPORT void init_field_event_proto(const pybind11::module_& m);
PYBIND11_EXPORT void init_push_notification_manager(const pybind11::module_& m);
PYBIND11_EXPORT void init_logging(const pybind11::module_& m);
PYBIND11_EXPORT void init_instrumentation(const pybind11::module_& m);

#endif  // ORVIK_BINDINGS_INITIALIZERS_H_
