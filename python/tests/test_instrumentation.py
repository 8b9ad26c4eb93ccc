"""orvik.client.base.instrumentation: providers that Python implements."""

import gc
import textwrap

import orvik_testing as native
import pytest

from conftest import run_python
from unraisable import unraisable_reports
from orvik.client.base.instrumentation import (Instrumentation,
                                               InstrumentationProvider)
from orvik.client.base.location import LogLevel
from orvik.client.proto.field_event_proto import FieldEvent


def pure_error(name):
    return ('Tried to call pure virtual function "InstrumentationProvider::%s"'
            % name)


class Recording(InstrumentationProvider):
    def __init__(self):
        super().__init__()
        self.calls = []

    def BeginFieldEvent(self, event, id):
        self.calls.append(("begin", event, id))

    def EndFieldEvent(self, event, cancelled, id):
        self.calls.append(("end", event, cancelled, id))

    def Log(self, log_level, line):
        self.calls.append(("log", log_level, line))


@pytest.fixture
def provider():
    provider = Recording()
    Instrumentation.Initialize(provider)
    yield provider
    Instrumentation.Initialize(None)


def test_native_lines_reach_log_as_bytes(provider):
    native.log(LogLevel.kError, "caf\u00e9 line")
    [(kind, level, line)] = provider.calls
    assert (kind, level) == ("log", LogLevel.kError)
    assert isinstance(line, bytes)
    assert line.endswith("caf\u00e9 line".encode())


def test_field_event_ids_at_and_above_2_to_63_arrive_positive(provider):
    native.begin_field_event(provider, 7, 2**63)
    native.end_field_event(provider, 7, True, 2**64 - 1)
    assert provider.calls == [("begin", FieldEvent(7), 2**63),
                              ("end", FieldEvent(7), True, 2**64 - 1)]


def test_missing_methods_report_the_pure_method_error_and_the_caller_goes_on(
        provider):
    bare = InstrumentationProvider()
    with unraisable_reports() as reports:
        native.record_trace_event(provider, "span")
        Instrumentation.Initialize(bare)
        native.log(LogLevel.kError, "line")
        native.log(LogLevel.kError, "line")
    assert [(type(error), str(error)) for error, _ in reports] == [
        (RuntimeError, pure_error("RecordTraceEvent")),
        (RuntimeError, pure_error("Log")),
        (RuntimeError, pure_error("Log")),
    ]
    assert [context for _, context in reports] == [provider, bare, bare]


def test_base_log_from_inside_log_fails_instead_of_recursing():
    class Recursing(InstrumentationProvider):
        def Log(self, log_level, line):
            InstrumentationProvider.Log(self, log_level, line)

    provider = Recursing()
    Instrumentation.Initialize(provider)
    try:
        with unraisable_reports() as reports:
            native.log(LogLevel.kError, "line")
    finally:
        Instrumentation.Initialize(None)
    [(error, _)] = reports
    assert isinstance(error, RuntimeError) and pure_error("Log") in str(error)


def test_base_log_from_python_takes_bytes_only(provider):
    # A provider made in Python has no base Log to run, whatever it is given.
    with pytest.raises(RuntimeError, match=pure_error("Log")):
        InstrumentationProvider.Log(provider, LogLevel.kInfo, b"a line")
    with pytest.raises(TypeError):
        InstrumentationProvider.Log(provider, LogLevel.kInfo, "text")
    with pytest.raises(TypeError):
        InstrumentationProvider.Log(provider, 1, b"a line")
    assert provider.calls == []


class Failing(InstrumentationProvider):
    """Raises from every method, after noting the call."""

    def __init__(self):
        super().__init__()
        self.calls = []

    def _fail(self, name, *args):
        self.calls.append(name)
        raise ValueError(name, *args)

    def RecordTraceEvent(self, event):
        self._fail("RecordTraceEvent")

    def BeginFieldEvent(self, event, id):
        self._fail("BeginFieldEvent", id)

    def EndFieldEvent(self, event, cancelled, id):
        self._fail("EndFieldEvent", id)

    def Log(self, log_level, line):
        self._fail("Log", line)


NATIVE_REPORTS = [
    ("Log", lambda provider: native.log(LogLevel.kError, "a line")),
    ("RecordTraceEvent", lambda provider: native.record_trace_event(provider, "span")),
    ("BeginFieldEvent", lambda provider: native.begin_field_event(provider, 7, 1)),
    ("EndFieldEvent", lambda provider: native.end_field_event(provider, 7, False, 1)),
]


@pytest.mark.parametrize("method,report", NATIVE_REPORTS, ids=[r[0] for r in NATIVE_REPORTS])
def test_exception_of_a_provider_method_is_unraisable_and_the_caller_goes_on(
        method, report):
    provider = Failing()
    Instrumentation.Initialize(provider)
    try:
        with unraisable_reports() as reports:
            report(provider)  # returns, as if the method had
            report(provider)
    finally:
        Instrumentation.Initialize(None)
    assert provider.calls == [method, method]
    assert [(type(error), error.args[0]) for error, _ in reports] == [(ValueError, method)] * 2
    assert all(context.__func__ is getattr(Failing, method) and context.__self__ is provider
               for _, context in reports)


def test_log_raising_inside_a_log_that_raises_reports_both():
    class Nesting(InstrumentationProvider):
        def Log(self, log_level, line):
            if line.endswith(b"outer"):
                native.log(LogLevel.kError, "inner")
            raise ValueError(line[-5:])

    provider = Nesting()
    Instrumentation.Initialize(provider)
    try:
        with unraisable_reports() as reports:
            native.log(LogLevel.kError, "outer")
            native.log(LogLevel.kError, "after")
    finally:
        Instrumentation.Initialize(None)
    assert [error.args for error, _ in reports] == [(b"inner",), (b"outer",), (b"after",)]


LINES_PROVIDER = textwrap.dedent("""
    import gc, weakref, orvik, orvik_testing
    from orvik.client.base.instrumentation import Instrumentation, \\
        InstrumentationProvider
    from orvik.client.base.location import LogLevel

    class Lines(InstrumentationProvider):
        def Log(self, log_level, line):
            print("provider", line.decode())

    def log(text):
        orvik_testing.log(LogLevel.kError, text)
""")


def provided(result):
    """The messages of the lines that reached the provider."""
    return [line.split("LogLine ", 1)[1] for line in result.stdout.splitlines()
            if line.startswith("provider ")]


@pytest.mark.parametrize("release", ["Instrumentation.Initialize(None)",
                                     "Instrumentation.Cleanup()"])
def test_module_keeps_the_provider_until_the_next_initialize_or_cleanup(release):
    result = run_python(LINES_PROVIDER + textwrap.dedent("""
        Instrumentation.Initialize(Lines())  # a temporary
        gc.collect()
        log("first")
        provider = Lines()
        Instrumentation.Initialize(provider)
        watcher = weakref.ref(provider)
        del provider
        gc.collect()
        log("second")
        %s
        gc.collect()
        print("released", watcher() is None)
        log("third")
        """ % release))
    assert result.returncode == 0, result.stderr
    assert provided(result) == ["first", "second"]
    assert "released True" in result.stdout  # and "third" reached it no more


def test_provider_still_kept_at_exit_is_released_cleanly():
    result = run_python(LINES_PROVIDER + textwrap.dedent("""
        import atexit
        Instrumentation.Initialize(Lines())
        atexit.register(log, "at exit")
        log("running")
        """))
    assert result.returncode == 0, result.stderr
    assert provided(result) == ["running", "at exit"]


def test_instrumentation_is_static_only():
    with pytest.raises(TypeError, match="No constructor defined!"):
        Instrumentation()
    assert callable(Instrumentation.Initialize)
    assert callable(Instrumentation.Cleanup)


def test_signatures_name_python_types():
    doc = InstrumentationProvider.BeginFieldEvent.__doc__
    assert "event: orvik.client.proto.field_event_proto.FieldEvent" in doc
    assert "id: int" in doc
    assert "line: bytes" in InstrumentationProvider.Log.__doc__
