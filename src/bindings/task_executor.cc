/*
 * Exposes the task executor to Python as an abstract class for Python code to subclass. Native
 * posts reach the subclass's ScheduleWork through the PyTaskExecutor override, which passes the
 * delay, the location and the closure to it.
 */
#include "client/base/task_executor.h"

#include <pybind11/functional.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <functional>

#include "bindings/initializers.h"
#include "bindings/overrides.h"
#include "client/base/location.h"

namespace py = pybind11;

namespace {

using orvik::Location;
using orvik::TaskExecutor;

// Native posts land in the Python subclass's ScheduleWork, with a copy of
// the location and the closure as a callable that runs the posted task.
class PyTaskExecutor : public TaskExecutor {
 public:
  void ScheduleWork(uint32_t delay_ms, const Location& location,
                    std::function<void()> schedule_work_closure) override {
    // pybind11/functional.h turns the closure into a Python callable, so the subclass can keep it
    // and run the task when the delay has passed.
    ORVIK_OVERRIDE_PURE(void, TaskExecutor, ScheduleWork, delay_ms, location,
                        schedule_work_closure);
  }
};

}  // namespace

void init_task_executor(const py::module_& m) {
  m.attr("__doc__") = "task_executor.h bindings.";
  // With PyTaskExecutor registered as the alias, an instance of a Python subclass can be handed to
  // native code as a TaskExecutor.
  py::class_<TaskExecutor, PyTaskExecutor>(
      m, "TaskExecutor",
      "This abstract class implements a basic executor that supports tracing "
      "of posted and executed tasks.  Clients should subclass this and "
      "implement ScheduleWork() at least.")
      .def(py::init<>(), "Constructor.")
      .def("ScheduleWork",
           orvik::bindings::PureBaseMethod<TaskExecutor, PyTaskExecutor>(
               &TaskExecutor::ScheduleWork, "TaskExecutor::ScheduleWork"),
           py::arg("delay_ms"), py::arg("location"),
           py::arg("schedule_work_closure"),
           "Schedules the provided closure to be run reasonably soon.");
}
