"""The garbage collector takes apart an application that holds the
push-notification manager (or is one) while the manager (through what it
borrows or through its callbacks) holds the application: the manager goes,
and with it the stream it kept open at the loopback fake messaging service."""

import asyncio
import gc
import os
import textwrap
import threading
import time
import weakref

import pytest

from conftest import TESTING_DIR, run_python
from orvik.client.common.http_client import HttpClient
from orvik.client.common.metrics_delegate import MetricsDelegate
from orvik.client.proto.status_proto import Status
from orvik.invalidations.push_notification_manager import PushNotificationManager
from orvik.invalidations.rlx import RlxAuthData

from cycle_app import LENT, App
from manager_fixtures import LoopExecutor, loopback_options
from notification_client import (AppNetworkDelegate, RecordingMetricsDelegate,
                                 ThreadedHttpClient)
from testing import fake_messaging_service as fake

TESTS_DIR = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIRS = [TESTS_DIR, os.path.dirname(TESTS_DIR),
               os.path.join(os.path.dirname(os.path.dirname(TESTS_DIR)), "examples")]


def connected(events):
    return any(event[:2] == ("connection", Status.SUCCESS) for event in events)


@pytest.fixture
def service():
    with fake.FakeMessagingService(max_stream_seconds=30) as service:
        yield service


@pytest.fixture
def loop():
    loop = asyncio.new_event_loop()
    thread = threading.Thread(target=loop.run_forever, name="manager", daemon=True)
    thread.start()
    yield loop
    loop.call_soon_threadsafe(loop.stop)
    thread.join(timeout=10)
    loop.close()


def on_loop(loop, function, *args):
    async def run():
        return function(*args)
    return asyncio.run_coroutine_threadsafe(run(), loop).result(10)


@pytest.fixture
def http_transport(loop):
    transport = ThreadedHttpClient(loop)
    yield transport
    on_loop(loop, transport.close)


def start_connected(service, loop, http_transport, refer_back):
    """Builds and starts an App on the loop and waits until its stream is
    open; returns its events and {"app": the app}, for the test to drop."""
    events = []
    live = {}

    def build():
        live["app"] = App(service.base_uri, loop, http_transport, events,
                          hook=lambda site: None, refer_back=refer_back)
        live["app"].start()

    on_loop(loop, build)
    assert service.wait_until(lambda: connected(events) and service.open_streams() == 1)
    return events, live


def test_application_held_by_all_it_lends_is_collected_and_its_stream_closed(
        service, loop, http_transport):
    events, live = start_connected(service, loop, http_transport,
                                   refer_back=LENT + ("callbacks",))

    def drop_and_collect():
        manager = weakref.ref(live.pop("app").manager)
        gc.collect()
        return manager() is None

    assert on_loop(loop, drop_and_collect)
    assert service.wait_until(lambda: service.open_streams() == 0)
    service.push("Quilby", version=1, transport=fake.STREAM)
    assert not service.wait_until(lambda: service.open_streams() > 0, timeout=0.5)
    assert not any(event[0] == "notification" for event in events)


class _SlowlyCheckedNetwork(AppNetworkDelegate):
    """Answers IsOnline after a second, as a real connectivity check may."""

    def IsOnline(self):
        time.sleep(1)
        return True


class _CheckingClient(HttpClient):
    """Asks each request's delegate IsOnline on two worker threads that
    overlap, for as long as `checking` is set, and never performs it."""

    def __init__(self, checking):
        super().__init__()
        self._checking = checking

    def Execute(self, request_context, delegate):
        for start in (0, 0.5):
            threading.Thread(target=self._check, args=(delegate, start), daemon=True).start()

    def _check(self, delegate, start):
        time.sleep(start)
        while self._checking.is_set():
            delegate.IsOnline()


def test_dropped_manager_does_not_wait_for_another_managers_work(
        service, loop, http_transport):
    _, live = start_connected(service, loop, http_transport, refer_back=("metrics",))

    checking = threading.Event()
    checking.set()
    parts = (_SlowlyCheckedNetwork(), RecordingMetricsDelegate(),
             LoopExecutor(loop, lambda site: None), _CheckingClient(checking))

    def build_busy():
        live["busy"] = PushNotificationManager(
            loopback_options(service.base_uri), *parts)
        def ignore(*args):
            pass
        live["busy"].Start(RlxAuthData(), -1, ignore, ignore, ignore)

    try:
        on_loop(loop, build_busy)
        time.sleep(1)  # both checks are under way

        def drop_and_collect():
            manager = weakref.ref(live.pop("app").manager)
            gc.collect()
            return manager() is None

        assert on_loop(loop, drop_and_collect)
        assert service.wait_until(lambda: service.open_streams() == 0, timeout=3)
    finally:
        checking.clear()


class SelfLendingApp(PushNotificationManager, MetricsDelegate):
    """The manager and its own metrics delegate in one object, held by
    nothing but its own loan once the test drops it."""

    def __init__(self, base_uri, loop, http_transport):
        MetricsDelegate.__init__(self)
        self.assertion_ids = []
        PushNotificationManager.__init__(
            self, loopback_options(base_uri, backoff=(50, 200, 2)), AppNetworkDelegate(),
            self, LoopExecutor(loop, hook=lambda site: None), http_transport)

    def RecordAssertionId(self, assertion_id):
        self.assertion_ids.append(assertion_id)


def test_manager_that_is_its_own_metrics_delegate_runs_and_is_collected(
        service, loop, http_transport):
    events = []
    live = {}

    def build():
        app = live["app"] = SelfLendingApp(service.base_uri, loop, http_transport)
        app.Restart()  # before Start: asserts, which the app hears as its metrics delegate
        app.Start(RlxAuthData(), -1,
                  lambda status, auth_data: events.append(("connection", status)),
                  lambda topic, version: events.append(("notification", topic, version)),
                  lambda status: events.append(("failure", status)))

    on_loop(loop, build)
    assert service.wait_until(lambda: connected(events) and service.open_streams() == 1)
    service.push("Quilby", version=41, transport=fake.STREAM)
    assert service.wait_until(lambda: ("notification", "Quilby", 42) in events), events
    assert live["app"].assertion_ids == [0x5C2A87C2, 0x379178C3]

    def drop_and_collect():
        app = weakref.ref(live.pop("app"))
        gc.collect()
        return app() is None

    assert on_loop(loop, drop_and_collect)
    assert service.wait_until(lambda: service.open_streams() == 0)


# The application is held only by a cycle through its metrics delegate,
# and is dropped and collected at one call site of the manager, inside a
# call that came from the HTTP client or the executor (not from a manager
# method): the manager is destroyed in the middle of its own work, which
# must go on safely. Each case runs in a fresh interpreter, which a fault
# could end.
CHILD = textwrap.dedent("""
    import asyncio, gc, sys, threading, time, weakref
    from orvik.client.proto.status_proto import Status
    from cycle_app import App
    from notification_client import ThreadedHttpClient
    from testing import fake_messaging_service as fake

    gc.disable()  # only the call site collects
    live, state, events = {}, {}, []

    def hook(site):
        if site != SITE or "manager" in state and state["manager"]() is None:
            return
        if "app" in live:
            state["manager"] = weakref.ref(live.pop("app").manager)
        if "manager" in state:
            gc.collect()

    def record(status):
        events.append(("status", status))
        hook("status")

    loop = asyncio.new_event_loop()
    threading.Thread(target=loop.run_forever, daemon=True).start()

    def on_loop(function):
        async def run():
            return function()
        return asyncio.run_coroutine_threadsafe(run(), loop).result(10)

    def wait(predicate):
        deadline = time.monotonic() + 30  # a subscription waits ~10 s for its turn
        while not predicate() and time.monotonic() < deadline:
            time.sleep(0.02)
        return predicate()

    with fake.FakeMessagingService(max_stream_seconds=30) as service:
        if SETUP == "refuse_streams":
            service.fail_next(fake.BIND, 503, times=100)
        transport = ThreadedHttpClient(loop)

        def build():
            live["app"] = App(service.base_uri, loop, transport, events, hook,
                              refer_back=("metrics",),
                              max_retries=0 if SITE == "failure" else -1)
            live["app"].start()

        on_loop(build)
        if SETUP not in ("refuse_streams", "request"):
            assert wait(lambda: any(e[:2] == ("connection", Status.SUCCESS) for e in events))
            auth_data = [e[2] for e in events if e[0] == "connection"][-1]
        if SETUP == "push":
            service.push("Quilby", version=1, transport=fake.STREAM)
        elif SETUP == "subscribe":
            on_loop(lambda: live["app"].manager.SubscribeToMyQuilby("a", "s", record))
        elif SETUP == "purge":
            on_loop(lambda: live["app"].manager.PurgeAuthData(auth_data, 0, record))
        assert wait(lambda: "manager" in state and state["manager"]() is None), events
        time.sleep(0.3)  # what was under way reaches the manager's leftovers
        assert wait(lambda: service.open_streams() == 0)
        on_loop(transport.close)
    loop.call_soon_threadsafe(loop.stop)
    print("collected at", SITE)
""")


@pytest.mark.parametrize("site, setup", [
    ("connection", "connect"),
    ("notification", "push"),
    ("Execute", "request"),  # the stream's, once the token has come
    ("status", "subscribe"),
    ("status", "purge"),
    ("failure", "refuse_streams"),
    ("RecordHestraHttpError", "refuse_streams"),
    ("ScheduleWork", "refuse_streams"),
])
def test_manager_collected_inside_its_own_call_out(site, setup):
    code = "SITE, SETUP = %r, %r\n" % (site, setup) + CHILD
    result = run_python(code, env={"PYTHONPATH": os.pathsep.join([TESTING_DIR] + SOURCE_DIRS)})
    assert result.returncode == 0, result.stderr[-3000:]
    assert "collected at " + site in result.stdout
