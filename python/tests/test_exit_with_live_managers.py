"""An application exits while its manager is connected, with notifications
arriving and being acknowledged, its event loop and HTTP threads still
running as daemon threads, and every native log line going to a file: the
interpreter exits cleanly, every time."""

import os
import subprocess
import sys
import textwrap
import threading

import pytest

from conftest import TESTING_DIR
from road_fixtures import TRANSPORTS, service  # noqa: F401  (a fixture)

TESTS_DIR = os.path.dirname(os.path.abspath(__file__))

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
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([TESTING_DIR, TESTS_DIR, env.get("PYTHONPATH", "")])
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
