"""An application exits while its manager is connected, with notifications
arriving and being acknowledged, its event loop and HTTP threads still
running as daemon threads, and every native log line going to a file: the
interpreter exits cleanly, every time."""

import subprocess
import sys
import textwrap
import threading

import pytest

from conftest import await_exit, child_environment, steered_python
from road_fixtures import TRANSPORTS, service  # noqa: F401  (a fixture)
from testing import fake_messaging_service as fake


CHILD = textwrap.dedent("""
    import os, time
    from daemon_app import App, log_to, on_loop, start_loop

    # Each call into Python writes a line, as an application that logs to a
    # file would, letting the interpreter lock go while it writes.
    sink = open(os.devnull, "w")

    def write(site):
        sink.write(site + "\\n")
        sink.flush()

    loop = start_loop()
    log_to(write)
    app = on_loop(loop, lambda: App(BASE_URI, loop, write, transport=TRANSPORT))
    deadline = time.monotonic() + 30
    while (sum(event[0] == "notification" for event in app.events) < NOTIFICATIONS and
           time.monotonic() < deadline):
        time.sleep(0.005)
    print("notified", flush=True)
    # Falls off the end with the manager live.
""")

# A crash in about one exit in ten shows up in 40 runs with a chance of
# 98.5%.
RUNS = 40
AT_ONCE = 4


def run_children(code, runs, at_once):
    env = child_environment()
    results = []
    for _ in range(0, runs, at_once):
        children = [subprocess.Popen([sys.executable, "-c", code], env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True)
                    for _ in range(at_once)]
        for child in children:
            out, err = child.communicate(timeout=60)
            results.append((child.returncode, out, err))
    return results


@pytest.mark.parametrize("transport", TRANSPORTS)
def test_exit_with_a_live_manager_is_clean(service, transport):
    stop = threading.Event()

    def push_all_the_time():
        version = 0
        while not stop.wait(0.002):
            version += 1
            service.push("Quilby", version=version)

    pusher = threading.Thread(target=push_all_the_time, daemon=True)
    pusher.start()
    try:
        code = "BASE_URI, TRANSPORT, NOTIFICATIONS = %r, %r, 3\n" % (
            service.base_uri, transport) + CHILD
        results = run_children(code, RUNS, AT_ONCE)
    finally:
        stop.set()
        pusher.join(timeout=10)
    failed = [(code, err[-2000:]) for code, out, err in results
              if code != 0 or "notified" not in out]
    assert not failed, "%d of %d exits failed; first: %r" % (len(failed), RUNS, failed[0])


# Applications that hold a started manager, gave it their own bound methods
# as callbacks and were then let go of: only their cycles through the
# manager keep them, and the collector may not have visited those yet when
# the interpreter exits.
DROPPED_CHILD = textwrap.dedent("""
    import gc, threading, time
    from orvik.invalidations.push_notification_manager import PushNotificationManager
    from orvik.invalidations.rlx import RlxAuthData
    from daemon_app import Client, Metrics, Network, TRANSPORTS, on_loop, start_loop
    from manager_fixtures import LoopExecutor, loopback_options

    def ignore(site):
        pass

    class Application:
        def __init__(self, loop):
            self.connected = threading.Event()
            options = loopback_options(BASE_URI, backoff=(50, 200, 2))
            options.rlx_implementation_type = TRANSPORTS[TRANSPORT]
            self.manager = PushNotificationManager(
                options, Network(ignore, True), Metrics(ignore),
                LoopExecutor(loop, ignore), Client(loop, ignore))
            self.manager.Start(RlxAuthData(), -1, self.on_connection,
                               self.on_notification, self.on_failure)

        def on_connection(self, status, auth_data):
            self.connected.set()

        def on_notification(self, topic, version):
            pass

        def on_failure(self, status):
            pass

    if not COLLECTOR:
        gc.disable()
    loop = start_loop()
    applications = [on_loop(loop, lambda: Application(loop)) for _ in range(COUNT)]
    for application in applications:
        application.connected.wait(20)
    del application, applications
    print("dropped", flush=True)
""")


@pytest.mark.parametrize("transport", TRANSPORTS)
@pytest.mark.parametrize("count, collector", [(1, True), (1, False), (20, True), (20, False)])
def test_exit_after_the_application_was_dropped_is_clean(service, transport, count,
                                                          collector):
    code = "BASE_URI, TRANSPORT, COUNT, COLLECTOR = %r, %r, %d, %r\n" % (
        service.base_uri, transport, count, collector) + DROPPED_CHILD
    results = run_children(code, runs=4, at_once=4)
    failed = [(code, err[-2000:]) for code, out, err in results
              if code != 0 or "dropped" not in out]
    assert not failed, "%d of %d exits failed; first: %r" % (len(failed), 4, failed[0])


# An application whose HTTP client performs requests on a pool of
# concurrent.futures, whose workers are not daemon threads, ends with its
# stream open, or with a purge the service has not answered: the worker that
# waits on it must not hold the exit.
POOL_CHILD = textwrap.dedent("""
    import concurrent.futures, sys, threading
    from orvik.invalidations.push_notification_manager import PushNotificationManager
    from orvik.invalidations.rlx import RlxAuthData
    from daemon_app import Client, Metrics, Network, TRANSPORTS, on_loop, start_loop
    from manager_fixtures import LoopExecutor, loopback_options

    class PoolClient(Client):
        # Performs each request on a worker of a pool, which is no daemon.
        def __init__(self, loop):
            super().__init__(loop, ignore)
            self._pool = concurrent.futures.ThreadPoolExecutor(max_workers=4)

        def _perform_later(self, *request):
            self._pool.submit(self._perform, *request)

    def ignore(*args):
        pass

    loop = start_loop()
    connected = threading.Event()
    credentials = []

    def on_connection(status, auth_data):
        credentials.append(auth_data)
        connected.set()

    def build():
        options = loopback_options(BASE_URI, backoff=(50, 200, 2))
        options.rlx_implementation_type = TRANSPORTS[TRANSPORT]
        manager = PushNotificationManager(options, Network(ignore, True), Metrics(ignore),
                                          LoopExecutor(loop, ignore), PoolClient(loop))
        manager.Start(RlxAuthData(), -1, on_connection, ignore, ignore)
        return manager

    manager = on_loop(loop, build)
    connected.wait(20)
    print("connected", flush=True)
    if sys.stdin.readline().strip() == "purge":
        on_loop(loop, lambda: manager.PurgeAuthData(credentials[-1], 0, ignore))
        sys.stdin.readline()  # once the service holds the purge's request
    # Falls off the end with the manager live and a worker in a read.
""")


@pytest.mark.parametrize("transport, ending", [
    ("stream", "stream open"), ("connection", "stream open"), ("connection", "purge held"),
])
def test_exit_with_a_pool_worker_in_a_read_is_prompt(service, transport, ending):
    code = "BASE_URI, TRANSPORT = %r, %r\n" % (service.base_uri, transport) + POOL_CHILD
    hold = None
    try:
        with steered_python(code) as child:
            assert child.stdout.readline() == "connected\n"
            if ending == "purge held":
                hold = service.hold_next(fake.REGISTER)
                child.stdin.write("purge\n")
                child.stdin.flush()
                assert hold.wait_arrived()
            child.stdin.write("end\n")
            child.stdin.flush()
            # The service would end the stream, and so the worker's read,
            # only after 30 seconds.
            out, err = await_exit(child, 10, "the exit waited for the pool's worker")
    finally:
        if hold is not None:
            hold.answer(200, b"token=deleted")
    assert child.returncode == 0, err[-2000:]


# The main thread ends while a thread that is not a daemon still uses the
# manager: the manager goes when the interpreter starts to shut down, before
# that thread is joined, and a later call on it says so.
OUTLIVED_CHILD = textwrap.dedent("""
    import threading, time
    from daemon_app import App, on_loop, start_loop

    loop = start_loop()
    app = on_loop(loop, lambda: App(BASE_URI, loop, lambda site: None, transport=TRANSPORT))

    def restart_later():
        time.sleep(0.5)
        try:
            on_loop(loop, app.manager.Restart)
        except RuntimeError as error:
            print(error, flush=True)

    threading.Thread(target=restart_later).start()
""")


@pytest.mark.parametrize("transport", TRANSPORTS)
def test_manager_does_not_outlive_the_main_thread(service, transport):
    code = "BASE_URI, TRANSPORT = %r, %r\n" % (service.base_uri, transport) + OUTLIVED_CHILD
    [(returncode, out, err)] = run_children(code, runs=1, at_once=1)
    assert returncode == 0, err[-2000:]
    assert "torn down" in out
