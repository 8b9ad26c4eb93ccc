"""The garbage collector takes a manager apart inside each kind of call the
manager makes into Python, on both transports, while the manager's own code
is on the stack below that call: the manager is detached at once and goes
once its code has returned, and the process goes on unharmed (under
AddressSanitizer too).

The application is held only by a cycle through a lent object. It is
dropped and collected at the first call of one kind once the manager's
Start has returned, so below the call there is always native code that
Python entered on the manager's behalf (a posted task, a request's event, a
network report). Each case runs in a fresh interpreter, which a fault could
end."""

import os
import textwrap

import pytest

from conftest import TESTING_DIR, run_python
from road_fixtures import TRANSPORTS

TESTS_DIR = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIRS = [TESTS_DIR, os.path.dirname(TESTS_DIR)]

CHILD = textwrap.dedent("""
    import gc, time, weakref
    from daemon_app import App, log_to, on_loop, start_loop
    from testing import fake_messaging_service as fake

    gc.disable()  # only the call site collects
    live, state, calls_after = {}, {"armed": False}, []

    def hook(site):
        if state["manager"] is not None and state["manager"]() is None:
            if not site.startswith("Log "):  # the provider is not the manager's
                calls_after.append(site)  # a detached manager calls nothing
            return
        if not state["armed"] or not (site == SITE or site.startswith(SITE + " ")):
            return
        if "app" in live:
            state["manager"] = weakref.ref(live.pop("app").manager)
        gc.collect()
        if RAISING:
            raise RuntimeError("the application fails where it collected")

    state["manager"] = None
    loop = start_loop()
    log_to(hook)

    def wait(predicate):
        deadline = time.monotonic() + 20
        while not predicate() and time.monotonic() < deadline:
            time.sleep(0.02)
        return predicate()

    with fake.FakeMessagingService(max_stream_seconds=30) as service:
        if SETUP == "refuse_streams":
            for endpoint in (fake.BIND, fake.DOWNSTREAM):
                service.fail_next(endpoint, 503, times=100)

        def arm():
            state["armed"] = True
            if SETUP == "no_codes":  # the manager reports an assertion for each reply
                live["app"].client.report_codes = False

        # Armed once Start has returned, or later for what needs a stream
        # or the network back.
        arm_later = SETUP in ("push", "no_codes", "purge", "go_online")

        def build():
            live["app"] = App(service.base_uri, loop, hook, transport=TRANSPORT,
                              max_retries=0 if SITE == "failure" else -1,
                              online=SETUP != "go_online",
                              stream_max_idle_secs=1 if SETUP == "idle_stream" else 60,
                              # An object whose method runs is not collected.
                              refer_back="network" if SITE == "RecordAssertionId" else "metrics")
            if not arm_later:
                arm()
            return live["app"].events  # only `live` may hold the application

        events = on_loop(loop, build)
        if SETUP in ("push", "no_codes", "purge"):
            assert wait(lambda: any(e[0] == "connection" for e in events)), events
            on_loop(loop, arm)
        if SETUP in ("push", "no_codes"):
            service.push("Quilby", version=1)
        elif SETUP == "purge":
            auth_data = [e[2] for e in events if e[0] == "connection"][-1]
            on_loop(loop, lambda: live["app"].manager.PurgeAuthData(
                auth_data, 0, live["app"].status_callback()))
        elif SETUP == "go_online":
            on_loop(loop, lambda: (arm(), live["app"].network.set_online(True)))
        assert wait(lambda: state["manager"] is not None and state["manager"]() is None), (
            events, [(r.endpoint, r.method) for r in service.requests])
        time.sleep(0.3)  # what was under way reaches the manager's leftovers
        on_loop(loop, lambda: None)
    assert not calls_after, calls_after
    print("collected at", SITE)
""")

CASES = [
    ("Log", "connect"),
    ("Log HandleStatus", "refuse_streams"),
    ("Log", "push"),
    ("RecordAssertionId", "no_codes"),
    ("IsOnline", "connect"),
    ("RecordHestraHttpError", "refuse_streams"),
    ("RecordHestraConnectionTimeout", "idle_stream"),
    ("Execute", "connect"),
    ("Execute", "go_online"),
    ("ScheduleWork", "refuse_streams"),
    ("connection", "connect"),
    ("notification", "push"),
    ("failure", "refuse_streams"),
    ("status", "purge"),
]


def run_case(site, setup, transport, raising=False):
    code = "SITE, SETUP, TRANSPORT, RAISING = %r, %r, %r, %r\n" % (
        site, setup, transport, raising) + CHILD
    result = run_python(code, env={"PYTHONPATH": os.pathsep.join([TESTING_DIR] + SOURCE_DIRS)})
    assert result.returncode == 0, result.stderr[-3000:]
    assert "collected at " + site in result.stdout


@pytest.mark.parametrize("transport", TRANSPORTS)
@pytest.mark.parametrize("site, setup", CASES)
def test_manager_collected_inside_a_call_into_python(site, setup, transport):
    run_case(site, setup, transport)


# The exception leaves through the native code below the call (which first
# finishes the stream's end, or fails the request), and the manager is torn
# down on its way out.
@pytest.mark.parametrize("transport", TRANSPORTS)
@pytest.mark.parametrize("site, setup", [
    ("RecordHestraConnectionTimeout", "idle_stream"),
    ("Execute", "connect"),
])
def test_call_that_collected_and_then_raised(site, setup, transport):
    run_case(site, setup, transport, raising=True)
