"""The example application may exit while its requests are still open."""

import os
import textwrap

import pytest

from conftest import TESTING_DIR, run_python
from testing import fake_messaging_service as fake

TESTS_DIR = os.path.dirname(os.path.abspath(__file__))
ROOT_DIR = os.path.dirname(os.path.dirname(TESTS_DIR))
SOURCE_DIRS = [os.path.join(ROOT_DIR, "python"), os.path.join(ROOT_DIR, "examples")]

# Connects, then ends without stop(): a worker is still reading the open
# stream or poll, whose idle limit (300 s) and the service's (120 s) are
# both far beyond run_python's 60 s.
LEAVE_OPEN = textwrap.dedent("""
    from notification_client import NotificationClient
    from orvik.client.proto.status_proto import Status

    client = NotificationClient(BASE_URI, TRANSPORT, stream_max_idle_secs=300)
    client.start()
    assert client.wait_for(lambda events: ("connection", Status.SUCCESS) in events)
    print("connected")
""")


@pytest.mark.parametrize("transport", ["stream", "connection"])
def test_interpreter_exits_with_a_request_open(transport):
    with fake.FakeMessagingService(max_stream_seconds=120) as service:
        code = "BASE_URI, TRANSPORT = %r, %r\n" % (service.base_uri, transport) + LEAVE_OPEN
        result = run_python(code, env={"PYTHONPATH": os.pathsep.join([TESTING_DIR] + SOURCE_DIRS)})
    assert result.returncode == 0, result.stderr[-3000:]
    assert result.stdout == "connected\n"
