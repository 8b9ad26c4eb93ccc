"""Importing orvik: the submodule tree, its docstrings, a failed import."""

import sys
import textwrap

import orvik
import pytest

from conftest import run_python

# In the order the entry creates them, with the docstring each carries.
TREE = [
    ("orvik.client", None),
    ("orvik.client.base", None),
    ("orvik.client.base.buffer", "buffer.h bindings."),
    ("orvik.client.base.chunked_buffer", "chunked_buffer.h bindings."),
    ("orvik.client.base.instrumentation", "instrumentation.h bindings."),
    ("orvik.client.base.location", "location.h bindings."),
    ("orvik.client.base.logging", "logging.h bindings."),
    ("orvik.client.base.task_executor", "task_executor.h bindings."),
    ("orvik.client.common", None),
    ("orvik.client.common.http_client", "http_client.h bindings."),
    ("orvik.client.common.http_delegate", "http_delegate.h bindings."),
    ("orvik.client.common.metrics_delegate", "metrics_delegate.h bindings."),
    ("orvik.client.proto", None),
    ("orvik.client.proto.field_event_proto", "field_event.proto.h bindings."),
    ("orvik.client.proto.invalidations_proto",
     "invalidations.proto.h bindings."),
    ("orvik.client.proto.status_proto", "status.proto.h bindings."),
    ("orvik.client.proto.trace_event_proto", "trace_event.proto.h bindings."),
    ("orvik.invalidations", None),
    ("orvik.invalidations.rlx", "rlx.h bindings."),
    ("orvik.invalidations.push_notification_manager",
     "push_notification_manager.h bindings."),
]


def test_shipped_module_has_exactly_the_tree_in_order(shipped_module_dir):
    result = run_python(textwrap.dedent("""
        import sys
        import orvik
        print(orvik.__doc__)
        for name in sys.modules:
            if name.startswith("orvik."):
                print(name, repr(sys.modules[name].__doc__))
        print("orvik_testing" in sys.modules)
        """), module_dir=shipped_module_dir)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == "None"
    assert lines[1:-1] == ["%s %r" % (name, doc) for name, doc in TREE]
    assert lines[-1] == "False"


@pytest.mark.parametrize("name,doc", TREE)
def test_submodules_are_imported_and_reachable_by_attribute(name, doc):
    module = sys.modules[name]
    assert module.__name__ == name
    assert module.__doc__ == doc
    parent, _, short = name.rpartition(".")
    assert getattr(sys.modules[parent], short) is module


def test_proto_group_hangs_under_client_only():
    from orvik.client.proto import status_proto  # noqa: F401
    assert not hasattr(orvik, "proto")
    assert orvik.client.proto.status_proto is status_proto


def _signature(function):
    return next(line for line in function.__doc__.splitlines()
                if line.startswith(function.__name__ + "("))


@pytest.mark.parametrize("path,text", [
    ("client.base.instrumentation.InstrumentationProvider.RecordTraceEvent",
     "event: orvik.client.proto.trace_event_proto.TraceEvent"),
    ("client.base.instrumentation.InstrumentationProvider.Log",
     "log_level: orvik.client.base.location.LogLevel, line: bytes"),
    ("client.base.logging.Logger.SetSeverity",
     "accepted_severity: orvik.client.base.location.LogLevel"),
    ("client.base.task_executor.TaskExecutor.ScheduleWork",
     "location: orvik.client.base.location.Location, "
     "schedule_work_closure: Callable[[], None]"),
    ("client.common.http_client.HttpClient.Execute",
     "request_context: orvik.client.common.http_client.RequestContext, "
     "delegate: orvik.client.common.http_delegate.HttpDelegate"),
    ("client.common.http_delegate.HttpDelegate.OnResponseComplete",
     "transport_status: orvik.client.proto.status_proto.Status"),
    ("client.common.metrics_delegate.MetricsDelegate.RecordAssertion",
     "location: orvik.client.base.location.Location"),
])
def test_signatures_name_types_registered_by_earlier_initialisers(path, text):
    function = orvik
    for name in path.split("."):
        function = getattr(function, name)
    assert text in _signature(function)


@pytest.mark.parametrize("failing", ["init_buffer", "init_rlx", "init_logging"])
def test_a_failed_import_leaves_nothing_behind_and_can_be_retried(failing):
    result = run_python(textwrap.dedent("""
        import os
        import sys
        for attempt in range(2):
            try:
                import orvik
            except ImportError as e:
                print("ImportError:", e)
            print(sorted(name for name in sys.modules if name.startswith("orvik")))
        os.environ.pop("ORVIK_TESTING_FAILING_INITIALIZER")
        import orvik
        from orvik.client.base.buffer import Buffer
        from orvik.client.base.location import LogLevel
        from orvik.client.proto.status_proto import Status
        Buffer(b"abc", 2)
        level = LogLevel(0)
        level.__setstate__(2)
        print(level, Status.SUCCESS, "orvik.invalidations.rlx" in sys.modules)
        """), env={"ORVIK_TESTING_FAILING_INITIALIZER": failing})
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "ImportError: %s failed on request" % failing, "[]"] * 2 + [
        "LogLevel.kError Status.SUCCESS True"]
