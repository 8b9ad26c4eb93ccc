"""Start, Restart and PurgeAuthData each take over from the one before, end
to end: whatever the earlier one left at work (a token request, a retry on
a timer, an acknowledgement, a stream being let go) neither opens a second
stream nor undoes a purge.

The example application's HTTP client talks to the fake messaging service
on 127.0.0.1, steered by a subclass that can hold requests back and, like
some clients, report a cancelled stream as a success. Every wait is
bounded.
"""

import time
import urllib.parse

import pytest

from orvik.client.proto.status_proto import Status
from orvik.invalidations.rlx import RlxAuthData

import notification_client
from manager_fixtures import make_manager
from road_fixtures import (  # noqa: F401  (fixtures)
    ACK_PATHS, STREAM_ENDPOINTS, connected, requests_to, service,
    started_clients, transport)
from testing import fake_messaging_service as fake
from test_notification_road import native_log  # noqa: F401  (a fixture)

# The first request of an initialisation from nothing.
INITIALIZATION_PATHS = {"stream": "/zpm/connect/subscribe", "connection": "/checkin"}
ACK_ENDPOINTS = {"stream": fake.STREAM_ACK, "connection": fake.CONNECTION_ACK}
# Long enough for every retry an earlier operation could have queued.
BACKOFF_MS = 500
SETTLE_SECONDS = 3 * BACKOFF_MS / 1000


class SteeredHttpClient(notification_client.ThreadedHttpClient):
    """Holds requests to `held_paths` back until `release`; with
    `cancelled_streams_succeed`, reports a stream it cancelled as a success."""

    def __init__(self, loop):
        super().__init__(loop)
        self.held_paths = set()
        self.held = []
        self.cancelled_streams_succeed = False

    def Execute(self, request_context, delegate):
        if urllib.parse.urlsplit(request_context.url).path in self.held_paths:
            self.held.append((request_context, delegate))
            return
        super().Execute(request_context, delegate)

    def release(self):
        """Sends what was held back; returns how many requests."""
        held, self.held = self.held, []
        self.held_paths.clear()
        for request_context, delegate in held:
            super().Execute(request_context, delegate)
        return len(held)

    def _complete(self, transfer, request, code, status):
        if (self.cancelled_streams_succeed and transfer.streaming and
                status == Status.CANCELLED):
            status = Status.SUCCESS
        super()._complete(transfer, request, code, status)


# Native log lines at every level, as the other road tests see them: a log
# site keeps the threshold it finds first.
@pytest.fixture
def make_client(service, transport, native_log):
    def build(held_paths=(), on_event=None):
        client = notification_client.NotificationClient(
            service.base_uri, transport, backoff_start_ms=BACKOFF_MS,
            backoff_limit_ms=2 * BACKOFF_MS, on_event=on_event)
        client.http_client = SteeredHttpClient(client._loop)
        client.http_client.held_paths.update(held_paths)
        return client

    yield from started_clients(build)


def wait_held(client):
    assert client.wait_for(lambda events: client.http_client.held)


def release(client, service):
    """Sends the requests held back and waits until the service has them."""
    before = len(service.requests)
    count = client.call(client.http_client.release)
    assert service.wait_until(lambda: len(service.requests) >= before + count)


def settle():
    time.sleep(SETTLE_SECONDS)


def expect_one_stream_and_one_delivery_per_push(client, service, transport, streams_before):
    """One stream opened since `streams_before` were, still open, and a push
    delivered once."""
    settle()
    assert len(requests_to(service, STREAM_ENDPOINTS[transport])) == streams_before + 1
    assert service.open_streams() == 1
    before = len(client.notifications())
    service.push("Quilby", version=7, transport=transport)
    assert client.wait_for(lambda events: len(client.notifications()) > before)
    time.sleep(0.5)
    assert client.notifications()[before:] == [("Quilby", 8)]
    assert client.statuses("failure") == []


def credential_requests(service):
    """Requests that obtain or use messaging credentials."""
    return [r for r in service.requests
            if r.endpoint in (fake.TOKEN, fake.BIND, fake.DOWNSTREAM) or
            (r.endpoint == fake.REGISTER and b"&delete=1" not in r.body)]


def purge(client, auth_data):
    answers = []
    client.call(lambda: client.manager.PurgeAuthData(auth_data, 0, answers.append))
    return answers


def expect_nothing_after_the_purge(client, service, transport, answers):
    assert client.wait_for(lambda events: answers)
    assert answers == [Status.SUCCESS]
    events = len(client.events)
    used = len(credential_requests(service))
    settle()
    requests = len(service.requests)
    service.push("Quilby", version=7, transport=transport)
    time.sleep(0.5)
    assert len(credential_requests(service)) == used
    assert service.requests[requests:] == []
    assert service.open_streams() == 0
    assert client.events[events:] == []
    assert answers == [Status.SUCCESS]


def token_requested(client, service, transport):
    wait_held(client)


def connect_retry_on_the_timer(client, service, transport):
    release(client, service)
    assert client.wait_for(
        lambda events: ("connection", Status.TEMPORARILY_UNAVAILABLE) in events)


def fresh_initialisation_on_the_timer(client, service, transport):
    release(client, service)
    assert client.wait_for(connected())
    service.revoke_credentials()
    service.drop_streams()
    assert client.wait_for(lambda events: ("connection", Status.AUTH_ERROR) in events)


def connected_and_acknowledging(client, service, transport):
    release(client, service)
    assert client.wait_for(connected())
    client.call(client.http_client.held_paths.add, ACK_PATHS[transport])
    service.push("Quilby", version=1, transport=transport)
    wait_held(client)


EARLIER_WORK = [token_requested, connect_retry_on_the_timer,
                fresh_initialisation_on_the_timer, connected_and_acknowledging]


def start_with(client_maker, service, transport, earlier):
    if earlier is connect_retry_on_the_timer:
        service.fail_next(STREAM_ENDPOINTS[transport], 503)
    client = client_maker(held_paths={INITIALIZATION_PATHS[transport]})
    earlier(client, service, transport)
    return client


def fail_a_held_acknowledgement(service, transport, earlier):
    if earlier is connected_and_acknowledging:
        service.fail_next(ACK_ENDPOINTS[transport], 503)


@pytest.mark.parametrize("earlier", EARLIER_WORK, ids=lambda f: f.__name__)
def test_restart_leaves_one_stream_and_one_delivery_per_push(
        service, transport, make_client, earlier):
    client = start_with(make_client, service, transport, earlier)
    streams = client.statuses("connection").count(Status.SUCCESS)
    streams_before = len(requests_to(service, STREAM_ENDPOINTS[transport]))
    client.restart()
    # Replies to the earlier work arrive after the Restart; a failed
    # acknowledgement would have its stream opened again.
    fail_a_held_acknowledgement(service, transport, earlier)
    release(client, service)
    assert client.wait_for(connected(streams + 1))
    expect_one_stream_and_one_delivery_per_push(client, service, transport, streams_before)
    if transport == "connection" and earlier is token_requested:
        # The check-in given up does not go on to register.
        assert len(requests_to(service, fake.REGISTER)) == 1


@pytest.mark.parametrize("earlier", EARLIER_WORK, ids=lambda f: f.__name__)
def test_purge_answered_success_stays_done(service, transport, make_client, earlier):
    client = start_with(make_client, service, transport, earlier)
    answers = purge(client, RlxAuthData())
    fail_a_held_acknowledgement(service, transport, earlier)
    release(client, service)
    expect_nothing_after_the_purge(client, service, transport, answers)


def service_drains_first(client, service, operation):
    """The stream ends normally just before the operation asks it to stop:
    the end reaches the manager while it waits for the disconnect."""
    def drain_then_operate():
        service.drain_streams()
        assert service.wait_until(lambda: service.open_streams() == 0)
        time.sleep(0.3)  # The client reads the end; the loop is busy here.
        operation()
    client.call(drain_then_operate)


def client_reports_the_cancelled_stream_as_success(client, service, operation):
    client.http_client.cancelled_streams_succeed = True
    client.call(operation)


STREAM_ENDS = pytest.mark.parametrize(
    "stream_end", [service_drains_first, client_reports_the_cancelled_stream_as_success],
    ids=lambda f: f.__name__)


@STREAM_ENDS
def test_restart_racing_a_normal_stream_end_is_carried_out(
        service, transport, make_client, stream_end):
    client = make_client()
    assert client.wait_for(connected())
    before = client.auth_data.token.value()
    stream_end(client, service, client.manager.Restart)
    assert client.wait_for(connected(2))
    assert client.auth_data.token.value() != before
    expect_one_stream_and_one_delivery_per_push(client, service, transport, 1)


@STREAM_ENDS
def test_purge_racing_a_normal_stream_end_is_answered(
        service, transport, make_client, stream_end):
    client = make_client()
    assert client.wait_for(connected())
    answers = []
    stream_end(client, service, lambda: client.manager.PurgeAuthData(
        client.auth_data, 0, answers.append))
    expect_nothing_after_the_purge(client, service, transport, answers)
    if transport == "connection":
        assert [r for r in requests_to(service, fake.REGISTER) if b"&delete=1" in r.body]


@pytest.mark.parametrize("earlier", EARLIER_WORK, ids=lambda f: f.__name__)
def test_second_start_replaces_the_first(service, transport, make_client, earlier):
    client = start_with(make_client, service, transport, earlier)
    streams_before = len(requests_to(service, STREAM_ENDPOINTS[transport]))
    second = []

    def start_again():
        client.manager.Start(
            RlxAuthData(), -1,
            lambda status, auth_data: second.append(("connection", status)),
            lambda topic, version: second.append(("notification", topic, version)),
            lambda status: second.append(("failure", status)))
    client.call(start_again)
    fail_a_held_acknowledgement(service, transport, earlier)
    release(client, service)
    assert client.wait_for(lambda events: ("connection", Status.SUCCESS) in second)
    settle()
    assert len(requests_to(service, STREAM_ENDPOINTS[transport])) == streams_before + 1
    assert service.open_streams() == 1
    events = len(client.events)
    service.push("Quilby", version=3, transport=transport)
    assert client.wait_for(lambda events: ("notification", "Quilby", 4) in second)
    time.sleep(0.5)
    assert second == [("connection", Status.SUCCESS), ("notification", "Quilby", 4)]
    assert client.events[events:] == []


def test_restart_from_inside_the_connection_report(service, transport, make_client):
    """The report of the first stream's confirmation restarts, from inside
    the native callback: the confirmation leads to nothing more."""
    restarted = []

    def on_event(event):
        if event == ("connection", Status.SUCCESS) and not restarted:
            restarted.append(True)
            client.manager.Restart()
    client = make_client(on_event=on_event)
    assert client.wait_for(connected(2))
    expect_one_stream_and_one_delivery_per_push(client, service, transport, 1)


def test_acknowledged_notification_of_a_stream_let_go_is_delivered_once(
        service, transport, make_client):
    client = start_with(make_client, service, transport, connected_and_acknowledging)
    client.restart()
    release(client, service)
    assert client.wait_for(connected(2))
    assert client.wait_for(lambda events: client.notifications())
    settle()
    assert client.notifications() == [("Quilby", 2)]
    assert service.open_streams() == 1


def test_restart_before_start_does_nothing_more():
    manager, parts = make_manager()
    manager.Restart()
    assert parts.metrics.assertion_ids == [0x5C2A87C2, 0x379178C3]
    assert parts.client.requests == []
    manager.Start(RlxAuthData(), -1, lambda *args: None, lambda *args: None, None)
    assert len(parts.client.requests) == 1
