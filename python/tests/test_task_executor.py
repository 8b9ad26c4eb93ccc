"""orvik.client.base.task_executor: executors that Python implements."""

import gc
import textwrap

import orvik_testing as native
import pytest

from conftest import run_python
from orvik.client.base.task_executor import TaskExecutor

PURE_SCHEDULE = ('Tried to call pure virtual function '
                 '"TaskExecutor::ScheduleWork"')


class QueueExecutor(TaskExecutor):
    def __init__(self):
        super().__init__()
        self.work = []

    def ScheduleWork(self, delay_ms, location, schedule_work_closure):
        self.work.append((delay_ms, location, schedule_work_closure))


def test_posts_reach_schedule_work_and_the_closure_runs_the_task():
    executor = QueueExecutor()
    ran = []
    native.post_task(executor, 0, lambda: ran.append("first"))
    native.post_task(executor, 2**32 - 1, lambda: ran.append("second"))
    assert [delay for delay, _, _ in executor.work] == [0, 2**32 - 1]
    assert ran == []
    for _, _, closure in executor.work:
        assert closure() is None
    assert ran == ["first", "second"]
    assert native.tasks_run(executor) == 2


def test_location_outlives_the_task_and_the_call():
    executor = QueueExecutor()
    native.post_task(executor, 0, lambda: None)
    _, location, closure = executor.work.pop()
    closure()
    del closure
    gc.collect()
    assert location.ToString().startswith("driver.cc:")


def test_closure_released_unrun_never_runs():
    executor = QueueExecutor()
    ran = []
    native.post_task(executor, 0, lambda: ran.append(True))
    executor.work.clear()
    gc.collect()
    assert ran == [] and native.tasks_run(executor) == 0


def test_closure_takes_no_arguments():
    executor = QueueExecutor()
    native.post_task(executor, 0, lambda: None)
    with pytest.raises(TypeError):
        executor.work[0][2](1)


def test_python_error_in_a_task_leaves_the_closure_call_as_itself():
    executor = QueueExecutor()

    def fail():
        raise ValueError("inside the task")

    native.post_task(executor, 0, fail)
    with pytest.raises(ValueError, match="inside the task"):
        executor.work[0][2]()
    assert native.task_running(executor) is False
    # Native failures stay inside the task: reported, not raised.
    native.post_failing_task(executor, "native failure")
    assert executor.work[1][2]() is None


def test_executor_without_schedule_work_fails_every_post():
    class Lazy(TaskExecutor):
        pass

    for executor in (Lazy(), TaskExecutor()):
        with pytest.raises(RuntimeError, match=PURE_SCHEDULE):
            native.post_task(executor, 0, lambda: None)


def test_exception_of_schedule_work_comes_out_of_the_post():
    class Failing(TaskExecutor):
        def ScheduleWork(self, delay_ms, location, schedule_work_closure):
            raise OSError("queue full")

    with pytest.raises(OSError, match="queue full"):
        native.post_task(Failing(), 0, lambda: None)


@pytest.mark.parametrize("delay", [0, 2**32 - 1])
def test_base_method_from_python_accepts_the_delay_range(delay):
    # Past the conversion of its arguments, the base is the pure method.
    executor = QueueExecutor()
    location = native.sample_locations()[0]
    with pytest.raises(RuntimeError, match=PURE_SCHEDULE):
        TaskExecutor.ScheduleWork(executor, delay_ms=delay, location=location,
                                  schedule_work_closure=None)
    assert executor.work == []


@pytest.mark.parametrize("delay,location_ok", [
    (2**32, True), (-1, True), (1.5, True), (0, False)])
def test_base_method_refuses_bad_arguments(delay, location_ok):
    location = native.sample_locations()[0] if location_ok else None
    with pytest.raises(TypeError):
        TaskExecutor.ScheduleWork(QueueExecutor(), delay, location, None)


def test_base_method_from_inside_schedule_work_fails():
    class Recursing(TaskExecutor):
        def ScheduleWork(self, delay_ms, location, schedule_work_closure):
            TaskExecutor.ScheduleWork(self, delay_ms, location,
                                      schedule_work_closure)

    with pytest.raises(RuntimeError, match=PURE_SCHEDULE):
        native.post_task(Recursing(), 0, lambda: None)


def test_python_error_on_a_native_worker_is_reported_and_python_goes_on():
    result = run_python(textwrap.dedent("""
        import orvik, orvik_testing
        def fail():
            raise ValueError("raised on the worker")
        orvik_testing.run_on_worker_thread(fail)
        print("still running")
        """))
    assert result.returncode == 0, result.stderr
    assert result.stdout == "still running\n"
    assert "ValueError: raised on the worker" in result.stderr
