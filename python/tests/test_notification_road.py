"""The push-notification client end to end, as the application drives it.

The example application's HTTP client talks to the fake messaging service on
127.0.0.1; every wait is bounded.
"""

import ast
import dataclasses
import logging
import os
import threading
import urllib.parse

import pytest

from orvik.client.base.instrumentation import Instrumentation
from orvik.client.base.location import LogLevel
from orvik.client.base.logging import Logger
from orvik.client.proto.status_proto import Status

import notification_client
from conftest import run_python
from road_fixtures import (  # noqa: F401  (fixtures)
    STREAM_ENDPOINTS, TOKEN_ENDPOINTS, connected, requests_to, service,
    started_clients, transport)
from testing import fake_messaging_service as fake

TESTS_DIR = os.path.dirname(os.path.abspath(__file__))


class _Lines(logging.Handler):
    def __init__(self):
        super().__init__(logging.DEBUG)
        self.lines = []

    def emit(self, record):
        self.lines.append(record.getMessage())


def capture_native_lines():
    """Sends every native log line, fine ones included, to the returned
    handler; only sites not reached yet see the fine threshold."""
    lines = _Lines()
    logger = logging.getLogger("orvik.road")
    logger.setLevel(logging.DEBUG)
    logger.addHandler(lines)
    provider = notification_client.LoggingProvider(logger)
    Instrumentation.Initialize(provider)
    Logger.SetSeverity(LogLevel.kFine)
    return lines


@pytest.fixture(scope="module")
def native_log():
    """Every native log line of this module's tests."""
    lines = capture_native_lines()
    yield lines.lines
    Instrumentation.Cleanup()
    logging.getLogger("orvik.road").removeHandler(lines)


@pytest.fixture
def make_client(service, transport, native_log):
    yield from started_clients(lambda **options: notification_client.NotificationClient(
        service.base_uri, transport, **options))


def test_notifications_arrive_acknowledged_and_survive_a_drain(service, transport, make_client):
    client = make_client()
    assert client.wait_for(connected())
    credentials = [e[1] for e in client.events if e[0] == "credentials"]
    assert len(credentials) == 1 and credentials[0].token.value()

    first = service.push("Quilby", version=41, transport=transport)
    second = service.push("team-quilby-7", version=1203, transport=transport)
    assert client.wait_for(lambda events: len(client.notifications()) == 2)
    assert client.notifications() == [("Quilby", 42), ("team-quilby-7", 1204)]
    assert service.acks == [first, second]

    service.drain_streams()
    assert service.wait_until(lambda: len(requests_to(service, STREAM_ENDPOINTS[transport])) == 2)
    third = service.push("Quilby", version=42, transport=transport)
    assert client.wait_for(lambda events: len(client.notifications()) == 3)
    assert client.notifications()[2] == ("Quilby", 43)
    assert service.acks[2] == third
    assert len(requests_to(service, TOKEN_ENDPOINTS[transport])) == 1
    assert client.statuses("failure") == []
    assert client.metrics.assertion_ids == []


class WorkerRecordingHttpClient(notification_client.ThreadedHttpClient):
    """Records the thread that performs each request."""

    def __init__(self, loop):
        super().__init__(loop)
        self.workers = []

    def _perform(self, transfer, request):
        self.workers.append(threading.current_thread())
        super()._perform(transfer, request)


def test_requests_reuse_the_workers_and_stop_ends_them(service, transport, native_log):
    client = notification_client.NotificationClient(service.base_uri, transport)
    client.http_client = WorkerRecordingHttpClient(client._loop)
    with client:
        assert client.wait_for(connected())
        for count in range(1, 11):
            service.push("Quilby", version=count, transport=transport)
            assert client.wait_for(lambda events: len(client.notifications()) == count)
    # The stream holds a worker; each acknowledgement finds an idle one.
    workers = client.http_client.workers
    assert len(set(workers)) < len(workers) / 2
    for worker in set(workers):
        worker.join(timeout=10)
    assert not any(worker.is_alive() for worker in workers)


def test_saved_credentials_connect_without_a_new_token(service, transport, make_client):
    first = make_client()
    assert first.wait_for(connected())
    saved = first.auth_data
    first.stop()

    second = make_client(auth_data=saved)
    assert second.wait_for(connected())
    assert len(requests_to(service, TOKEN_ENDPOINTS[transport])) == 1
    service.push("Quilby", version=1, transport=transport)
    assert second.wait_for(lambda events: second.notifications() == [("Quilby", 2)])


def test_stream_refused_with_503_is_retried(service, transport, make_client):
    service.fail_next(STREAM_ENDPOINTS[transport], 503, times=2)
    client = make_client()
    assert client.wait_for(connected())
    assert client.statuses("connection")[:2] == [Status.TEMPORARILY_UNAVAILABLE] * 2
    assert client.network.http_errors == [503, 503]
    assert client.statuses("failure") == []


def test_failure_callback_once_the_retry_budget_is_spent(service, transport, make_client):
    service.fail_next(STREAM_ENDPOINTS[transport], 503, times=10)
    client = make_client(max_retries=2)
    assert client.wait_for(lambda events: client.statuses("failure"))
    assert client.statuses("failure") == [Status.TEMPORARILY_UNAVAILABLE]
    assert len(requests_to(service, STREAM_ENDPOINTS[transport])) == 3


def test_reconnect_waits_offline_until_the_network_returns(service, transport, make_client):
    client = make_client()
    assert client.wait_for(connected())
    client.set_online(False)
    service.drop_streams()
    binds = STREAM_ENDPOINTS[transport]
    # The next attempt finds the machine offline and parks until it is back.
    assert client.wait_for(lambda events: ("connection", Status.UNAVAILABLE_WHILE_OFFLINE) in events)
    assert not client.wait_for(lambda events: len(requests_to(service, binds)) > 1, timeout=0.5)

    client.set_online(True)
    assert client.wait_for(connected(2))
    assert len(requests_to(service, binds)) == 2
    service.push("Quilby", version=5, transport=transport)
    assert client.wait_for(lambda events: client.notifications() == [("Quilby", 6)])


def test_refused_credentials_are_renewed(service, transport, make_client):
    client = make_client()
    assert client.wait_for(connected())
    service.revoke_credentials()
    service.drop_streams()
    assert client.wait_for(connected(2), timeout=20)
    assert ("connection", Status.AUTH_ERROR) in client.events
    assert len(requests_to(service, TOKEN_ENDPOINTS[transport])) == 2
    assert client.statuses("failure") == []


def test_restart_obtains_a_new_token(service, transport, make_client):
    client = make_client()
    assert client.wait_for(connected())
    before = client.auth_data.token.value()
    client.restart()
    assert client.wait_for(connected(2))
    assert client.auth_data.token.value() != before
    assert len(requests_to(service, TOKEN_ENDPOINTS[transport])) == 2
    service.push("Quilby", version=9, transport=transport)
    assert client.wait_for(lambda events: client.notifications() == [("Quilby", 10)])


def test_restarting_twice_at_once_reports_no_failure(service, transport, make_client):
    client = make_client()
    assert client.wait_for(connected())
    client.call(lambda: (client.manager.Restart(), client.manager.Restart()))
    assert client.wait_for(connected(2))
    assert len(requests_to(service, TOKEN_ENDPOINTS[transport])) == 2
    assert client.statuses("failure") == []
    assert client.statuses("connection") == [Status.SUCCESS, Status.SUCCESS]


def test_notification_without_data_is_acknowledged_and_delivered(
        service, transport, make_client):
    client = make_client()
    assert client.wait_for(connected())
    message_id = service.push("Quilby", transport=transport)
    assert client.wait_for(lambda events: client.notifications())
    assert client.notifications() == [("Quilby", 0)]
    assert service.acks == [message_id]


def test_purge_disconnects_and_removes_the_registration(service, transport, make_client):
    client = make_client()
    assert client.wait_for(connected())
    client.purge()
    assert client.wait_for(lambda events: client.statuses("purge"))
    assert client.statuses("purge") == [Status.SUCCESS]
    assert service.wait_until(lambda: service.open_streams() == 0)
    deletions = [r for r in requests_to(service, fake.REGISTER) if b"&delete=1" in r.body]
    assert len(deletions) == (1 if transport == "connection" else 0)


def subscribe_with_fine_lines(transport):
    """Subscribes once with every native line captured; returns what the
    test checks, as literals."""
    lines = capture_native_lines()
    with fake.FakeMessagingService(max_stream_seconds=30) as service, \
            notification_client.NotificationClient(service.base_uri, transport) as client:
        connected_once = bool(client.wait_for(connected()))
        client.subscribe_to_my_quilby("access-secret-A", "subscriber-S")
        service.push("Quilby", version=1, transport=transport)
        # Topic requests are paced at about one in ten seconds.
        client.wait_for(lambda events: client.statuses("subscription"), timeout=30)
        client.wait_for(lambda events: client.notifications())
        return {
            "connected": connected_once,
            "subscription": [int(status) for status in client.statuses("subscription")],
            "subscriptions": [dataclasses.astuple(s) for s in service.subscriptions],
            "notifications": client.notifications(),
            "secrets": sorted(service.issued_secrets() | {"access-secret-A"}),
            "lines": list(lines.lines),
        }


def test_subscription_is_granted_and_no_secret_is_logged(transport):
    # A log site keeps the threshold it had when first reached, and earlier
    # tests in this process may have reached the road's sites at the default
    # one, which drops fine lines: a fresh interpreter captures every line.
    path = os.pathsep.join([TESTS_DIR, os.environ["PYTHONPATH"]])
    # conftest first: it imports the test build of orvik.
    result = run_python("import conftest, test_notification_road as road\n"
                        "print(repr(road.subscribe_with_fine_lines(%r)))" % transport,
                        module_dir=path)
    assert result.returncode == 0, result.stderr
    found = ast.literal_eval(result.stdout.splitlines()[-1])
    assert found["connected"]
    assert found["subscription"] == [int(Status.SUCCESS)]
    assert found["subscriptions"] == [(
        "POST", "Quilby", "subscriber-S", "OAuth access-secret-A",
        b"{'public_topic_name': 'Quilby'}")]
    assert found["notifications"]

    secrets = set(found["secrets"])
    secrets |= {urllib.parse.quote(secret, safe="") for secret in secrets}
    lines = found["lines"]
    assert [(secret, line) for line in lines for secret in secrets if secret in line] == []
    assert any("Quilby" in line for line in lines)  # the fine lines were captured


# Only the stream transport can carry a topic that is not UTF-8: the
# connection transport's schema refuses such a message.
@pytest.mark.parametrize("transport", ["stream"])
def test_topic_bytes_that_are_not_utf8_arrive_recoverable(service, make_client):
    client = make_client()
    assert client.wait_for(connected())
    service.push(b"bad\xff\xfe topic \xc3\xa9", version=3, transport="stream")
    assert client.wait_for(lambda events: client.notifications())
    [(topic, version)] = client.notifications()
    assert (topic, version) == ("bad\udcff\udcfe topic \u00e9", 4)
    assert topic.encode("utf-8", "surrogateescape") == b"bad\xff\xfe topic \xc3\xa9"
