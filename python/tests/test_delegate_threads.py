"""The HTTP delegate contract across threads, from Python: an HTTP client may
ask a request's IsOnline on its own worker threads at any time, also while
the manager that made the request is being destroyed."""

import json
import os
import threading

import pytest

from conftest import TESTING_DIR
from orvik.client.base.instrumentation import Instrumentation
from orvik.client.proto.status_proto import Status

import notification_client
from manager_fixtures import NativeLog
from testing import fake_messaging_service as fake

# What the native thread checker logs for a call on the wrong thread.
WRONG_THREAD = "vs specified thread"

TESTS_DIR = os.path.dirname(os.path.abspath(__file__))


@pytest.fixture
def native_log():
    log = NativeLog()  # The runtime holds its provider weakly.
    Instrumentation.Initialize(log)
    yield log.lines
    Instrumentation.Cleanup()


class AskingHttpClient(notification_client.ThreadedHttpClient):
    """Asks each request's delegate whether the machine is online on the
    worker thread that performs the request, before it connects."""

    def __init__(self, loop):
        super().__init__(loop)
        self.answers = []

    def _perform(self, transfer, request):
        delegate = transfer.delegate
        if delegate is not None:
            self.answers.append((threading.current_thread().name, delegate.IsOnline()))
        super()._perform(transfer, request)


@pytest.mark.parametrize("transport", ["stream", "connection"])
def test_is_online_on_the_clients_worker_is_no_misuse(transport, native_log):
    with fake.FakeMessagingService(max_stream_seconds=30) as service:
        client = notification_client.NotificationClient(service.base_uri, transport)
        client.http_client = AskingHttpClient(client._loop)
        with client:
            assert client.wait_for(lambda events: ("connection", Status.SUCCESS) in events)
        answers = list(client.http_client.answers)
    assert answers
    assert all(name.startswith("http") and online for name, online in answers)
    assert [line for line in native_log if WRONG_THREAD in line] == []
    assert client.metrics.assertion_ids == []


# Run in an interpreter of its own: had the destructor kept the interpreter
# lock while it waits for the worker, which needs the lock to finish, the
# process would hang, and only a child can be given up on.
DESTROYED_WHILE_ASKED = r"""
import json, threading, time

from manager_fixtures import NativeLog, Network, make_manager
from orvik.client.base.instrumentation import Instrumentation
from orvik.invalidations.rlx import RlxAuthData

log = NativeLog()
Instrumentation.Initialize(log)

class SlowNetwork(Network):
    # Asked on a worker, it gives the interpreter lock away for a while, as
    # any Python code may.
    def __init__(self):
        super().__init__()
        self.calls = 0
        self.entered = threading.Event()

    def IsOnline(self):
        self.calls += 1
        if threading.current_thread().name == "worker":
            self.entered.set()
            time.sleep(0.2)
        return False

network = SlowNetwork()
manager, parts = make_manager(network_delegate=network)
manager.Start(RlxAuthData(), -1, lambda status, auth_data: None,
              lambda topic, version: None, lambda status: None)
_, delegate = parts.client.requests[0]

answers = []
def ask(name):
    worker = threading.Thread(target=lambda: answers.append(delegate.IsOnline()), name=name)
    worker.start()
    return worker

worker = ask("worker")
network.entered.wait(10)
del manager
calls_at_destruction = network.calls
worker.join(10)
ask("later").join(10)
print(json.dumps({
    "answers": answers,
    "calls_after_destruction": network.calls - calls_at_destruction,
    "wrong_thread": [line for line in log.lines if "vs specified thread" in line],
}))
"""


def test_manager_destroyed_while_a_worker_asks_is_online(fresh_python):
    path = os.pathsep.join([TESTING_DIR, TESTS_DIR])
    done = fresh_python(DESTROYED_WHILE_ASKED, env={"PYTHONPATH": path})
    assert done.returncode == 0, done.stderr
    result = json.loads(done.stdout.splitlines()[-1])
    # The worker's call finished inside the network delegate; the later one
    # got its answer without reaching the delegate.
    assert result == {"answers": [False, False], "calls_after_destruction": 0,
                      "wrong_thread": []}
