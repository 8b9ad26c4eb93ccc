"""Log lines and metrics are reports: a Python log provider or metrics
delegate that raises stops nothing on the push-notification road. What it
raised goes to sys.unraisablehook, and the manager goes on as if the call
had returned.

Runs on both transports against the fake messaging service on 127.0.0.1,
through the example application's threaded HTTP client; every wait is
bounded.
"""

import signal
import textwrap

import pytest

from conftest import await_exit, steered_python
from orvik.client.base.instrumentation import Instrumentation
from orvik.client.common.metrics_delegate import MetricsDelegate
from orvik.client.proto.status_proto import Status
from orvik.invalidations.rlx import RlxAuthData

import notification_client
from manager_fixtures import NativeLog
from road_fixtures import (  # noqa: F401  (fixtures)
    STREAM_ENDPOINTS, connected, requests_to, service, started_clients, transport)
from test_road_operations import (
    INITIALIZATION_PATHS, SteeredHttpClient, purge, release, wait_held)
from unraisable import unraisable_reports


class Refused(Exception):
    """What the raising provider and delegate raise."""


class RaisingLog(NativeLog):
    """Keeps every line as it came; while `raise_on` is set, raises for each
    line that holds it (b"": every line)."""

    def __init__(self):
        super().__init__()
        self.raise_on = None

    def Log(self, log_level, line):
        self.lines.append(line)
        if self.raise_on is not None and self.raise_on in line:
            raise Refused(line)


class RaisingMetrics(MetricsDelegate):
    """Keeps every assertion id, then raises."""

    def __init__(self):
        super().__init__()
        self.assertion_ids = []

    def RecordAssertionId(self, assertion_id):
        self.assertion_ids.append(assertion_id)
        raise Refused(assertion_id)


@pytest.fixture
def provider():
    """A RaisingLog that raises nothing yet. Tests ask for it before any
    client, so that it outlives them and their last lines."""
    provider = RaisingLog()
    Instrumentation.Initialize(provider)
    yield provider
    Instrumentation.Initialize(None)


@pytest.fixture
def make_client(service, transport):
    def build(held_paths=(), metrics=None):
        client = notification_client.NotificationClient(service.base_uri, transport)
        client.http_client = SteeredHttpClient(client._loop)
        client.http_client.held_paths.update(held_paths)
        if metrics is not None:
            client.metrics = metrics
        return client

    yield from started_clients(build)


def refusals(reports):
    return [error.args[0] for error, _ in reports if isinstance(error, Refused)]


def test_log_raising_on_every_line_stops_no_step_of_the_road(
        provider, service, transport, make_client):
    provider.raise_on = b""
    with unraisable_reports() as reports:
        client = make_client()
        assert client.wait_for(connected())
        service.push("Quilby", version=1, transport=transport)
        assert client.wait_for(lambda events: client.notifications() == [("Quilby", 2)])
        # The stream ends with an error line; the manager still reconnects.
        service.drop_streams()
        assert client.wait_for(connected(2))
        assert any(b"RLX connection error" in line for line in refusals(reports))
        client.restart()
        assert client.wait_for(connected(3))
        answers = purge(client, client.auth_data)
        assert client.wait_for(lambda events: answers)
        provider.raise_on = None
    assert answers == [Status.SUCCESS]
    assert client.statuses("failure") == []
    assert service.wait_until(lambda: service.open_streams() == 0)
    # Every line reached the provider, and each raise was reported once.
    assert reports and refusals(reports) == provider.lines[:len(reports)]
    assert all(context.__func__ is RaisingLog.Log for _, context in reports)


# How a stream ends, and the line the road logs as it does.
STREAM_ENDS = [
    (lambda service: service.drop_streams(), b"RLX connection error"),
    (lambda service: service.drain_streams(), b"RLX connection drained"),
]


@pytest.mark.parametrize("end_stream,line", STREAM_ENDS, ids=["dropped", "drained"])
def test_log_raising_as_a_stream_ends_stops_no_reconnect_or_restart(
        provider, service, transport, make_client, end_stream, line):
    client = make_client()
    assert client.wait_for(connected())
    provider.raise_on = line

    def streams_opened(count):
        return service.wait_until(
            lambda: len(requests_to(service, STREAM_ENDPOINTS[transport])) == count and
            service.open_streams() == 1)

    with unraisable_reports() as reports:
        end_stream(service)
        assert streams_opened(2)
        client.restart()
        assert streams_opened(3)
        provider.raise_on = None
    assert len(refusals(reports)) == 1 and line in refusals(reports)[0]
    assert client.statuses("failure") == []


def test_assertion_raising_in_a_restart_while_initialising_stops_no_stream(
        provider, service, transport, make_client):
    metrics = RaisingMetrics()
    client = make_client(held_paths={INITIALIZATION_PATHS[transport]}, metrics=metrics)
    wait_held(client)
    with unraisable_reports() as reports:
        client.restart()  # returns, as the assertion reports
        assert metrics.assertion_ids
        release(client, service)
        assert client.wait_for(connected())
    assert client.statuses("connection") == [Status.SUCCESS]
    assert service.open_streams() == 1
    assert refusals(reports) == metrics.assertion_ids


def test_assertion_raising_in_a_purge_while_initialising_answers_it(
        provider, service, transport, make_client):
    metrics = RaisingMetrics()
    client = make_client(held_paths={INITIALIZATION_PATHS[transport]}, metrics=metrics)
    wait_held(client)
    with unraisable_reports() as reports:
        answers = purge(client, RlxAuthData())
        assert metrics.assertion_ids
        release(client, service)
        assert client.wait_for(lambda events: answers)
    assert answers == [Status.SUCCESS]
    assert client.statuses("connection") == []
    assert len(requests_to(service, STREAM_ENDPOINTS[transport])) == 0
    assert refusals(reports) == metrics.assertion_ids


class QuietLog(NativeLog):
    """Silenced the way an application may silence a provider: its Log is
    set to None for the class."""

    Log = None


def quieted_on_the_object():
    provider = NativeLog()
    provider.Log = None
    return provider


@pytest.mark.parametrize("quiet_provider", [QuietLog, quieted_on_the_object],
                         ids=["class", "object"])
def test_log_that_is_not_callable_stops_no_step_of_the_road(
        service, transport, make_client, quiet_provider):
    Instrumentation.Initialize(quiet_provider())
    try:
        with unraisable_reports() as reports:
            client = make_client()
            assert client.wait_for(connected())
            for version in range(1, 6):
                service.push("Quilby", version=version, transport=transport)
            assert client.wait_for(lambda events: len(client.notifications()) == 5)
            service.drop_streams()
            assert client.wait_for(connected(2))
            client.restart()
            assert client.wait_for(connected(3))
            answers = purge(client, client.auth_data)
            assert client.wait_for(lambda events: answers)
    finally:
        Instrumentation.Initialize(None)
    assert answers == [Status.SUCCESS]
    assert client.statuses("failure") == []
    assert reports and all(isinstance(error, TypeError) for error, _ in reports)


class QuietMetrics(MetricsDelegate):
    RecordAssertionId = None
    RecordAssertion = None


def test_assertion_hooks_that_are_not_callable_stop_no_restart(
        provider, service, transport, make_client):
    client = make_client(held_paths={INITIALIZATION_PATHS[transport]},
                         metrics=QuietMetrics())
    wait_held(client)
    with unraisable_reports() as reports:
        client.restart()  # asserts, and returns
        assert reports
        release(client, service)
        assert client.wait_for(connected())
    assert client.statuses("connection") == [Status.SUCCESS]
    assert service.open_streams() == 1
    assert all(isinstance(error, TypeError) for error, _ in reports)


# The application runs its manager on the main thread's loop and writes every
# native log line to a sink that blocks; Ctrl-C comes while a line is being
# written.
INTERRUPTED_CHILD = textwrap.dedent("""
    import asyncio, signal, time
    from orvik.client.base.instrumentation import Instrumentation
    from orvik.client.base.location import LogLevel
    from orvik.client.base.logging import Logger
    from daemon_app import App
    from manager_fixtures import NativeLog

    class SlowSink(NativeLog):
        def __init__(self):
            super().__init__()
            self.blocking = False

        def Log(self, log_level, line):
            if self.blocking:
                self.blocking = False
                print("writing", flush=True)
                time.sleep(20)

    # Started from a shell's background job, the interpreter would inherit
    # SIGINT ignored and leave it so: take Ctrl-C as an application does.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    sink = SlowSink()
    Instrumentation.Initialize(sink)
    Logger.SetSeverity(LogLevel.kFine)
    loop = asyncio.new_event_loop()

    def block_the_next_line(site):
        if site == "connection":
            sink.blocking = True

    loop.call_soon(lambda: App(BASE_URI, loop, block_the_next_line, transport=TRANSPORT))
    try:
        loop.run_forever()
    except KeyboardInterrupt:
        print("interrupted", flush=True)
""")


def test_interrupt_inside_a_log_line_interrupts_the_application(service, transport):
    code = "BASE_URI, TRANSPORT = %r, %r\n" % (service.base_uri, transport) + INTERRUPTED_CHILD
    with steered_python(code) as child:
        # The road logs as it connects and as notifications arrive.
        assert service.wait_until(lambda: service.open_streams() == 1)
        service.push("Quilby", version=1, transport=transport)
        assert child.stdout.readline() == "writing\n"
        child.send_signal(signal.SIGINT)
        out, err = await_exit(child, 10, "the interrupt was swallowed")
    assert out == "interrupted\n", err[-2000:]
    assert child.returncode == 0, err[-2000:]
