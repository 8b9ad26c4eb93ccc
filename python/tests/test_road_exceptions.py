"""Application code that raises never stalls the push-notification road.

The HTTP client's Execute, the executor's work and every callback are the
application's Python, and any of them may raise. Each call that raises ends
for the manager as if it had ended cleanly (an Execute that raises is its
request failing), and the exception still comes out of the call through
which the application entered native code. Runs on both transports against
the fake messaging service on 127.0.0.1, through the example application's
threaded HTTP client; every wait is bounded.
"""

import logging

import pytest

from orvik.client.proto.status_proto import Status

import notification_client
from road_fixtures import (  # noqa: F401  (fixtures)
    ACK_PATHS, TOKEN_ENDPOINTS, TOPICS_PATH, connected, requests_to,
    started_clients, transport)
from testing import fake_messaging_service as fake

STREAM_PATHS = {"stream": "/zpm/connect/bind", "connection": ":connectDownstream"}

# Topic requests are paced at about one in ten seconds.
PACED_TIMEOUT = 40


class Refused(Exception):
    """What the refusing HTTP client raises from Execute."""


class Raised(Exception):
    """What the application's callbacks raise."""


class RefusingHttpClient(notification_client.ThreadedHttpClient):
    """Raises from Execute, once, for the next request whose URL contains
    the path it was told; performs every other request. `executed` holds
    the URL of every request it was given."""

    def __init__(self, loop):
        super().__init__(loop)
        self._refused_path = None
        self.executed = []
        self.refused = []

    def refuse_next(self, path):
        self._refused_path = path

    def Execute(self, request_context, delegate):
        self.executed.append(request_context.url)
        if self._refused_path is not None and self._refused_path in request_context.url:
            self._refused_path = None
            self.refused.append(request_context.url)
            raise Refused(request_context.url)
        super().Execute(request_context, delegate)


class RefusingExecutor(notification_client.EventLoopTaskExecutor):
    """Raises from ScheduleWork, once, when told to; posts all other work."""

    def __init__(self, loop):
        super().__init__(loop)
        self.refuse_next = False

    def ScheduleWork(self, delay_ms, location, schedule_work_closure):
        if self.refuse_next:
            self.refuse_next = False
            raise Refused("ScheduleWork")
        super().ScheduleWork(delay_ms, location, schedule_work_closure)


class Client(notification_client.NotificationClient):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.http_client = RefusingHttpClient(self._loop)
        self.executor = RefusingExecutor(self._loop)

    def subscribe(self, callback):
        self.call(lambda: self.manager.SubscribeToMyQuilby("access", "subscriber", callback))

    def subscribe_recorded(self):
        self.subscribe(lambda status: self._record("subscription", status))


def raises_on_cancelled(status):
    if status == Status.CANCELLED:
        raise Raised("cancelled")


@pytest.fixture
def service():
    with fake.FakeMessagingService(max_stream_seconds=60) as service:
        yield service


@pytest.fixture
def make_client(service, transport):
    yield from started_clients(
        lambda **options: Client(service.base_uri, transport, **options))


@pytest.fixture
def loop_errors(caplog):
    """The exceptions that came out of native code into the manager thread's
    loop (its callbacks and the executor's work), by class."""
    caplog.set_level(logging.ERROR, logger="asyncio")

    def errors():
        return [type(record.exc_info[1]) for record in caplog.records
                if record.name == "asyncio" and record.exc_info]
    return errors


def test_refused_acknowledgement_stalls_no_later_notification(
        service, transport, make_client, loop_errors):
    client = make_client()
    assert client.wait_for(connected())
    client.http_client.refuse_next(ACK_PATHS[transport])
    service.push("Quilby", version=1, transport=transport)
    # Delivered, as a notification whose acknowledgement failed is; the
    # failure reconnects.
    assert client.wait_for(lambda events: client.notifications() == [("Quilby", 2)])
    assert client.wait_for(connected(2))
    assert loop_errors() == [Refused]

    second = service.push("Quilby", version=2, transport=transport)
    assert client.wait_for(lambda events: len(client.notifications()) == 2)
    assert client.notifications()[1] == ("Quilby", 3)
    assert service.acks == [second]
    assert client.statuses("failure") == []


def test_refused_topic_request_is_retried_and_answered(
        service, transport, make_client, loop_errors):
    client = make_client()
    assert client.wait_for(connected())
    client.http_client.refuse_next(TOPICS_PATH)
    client.subscribe_recorded()
    assert client.wait_for(lambda events: client.statuses("subscription"),
                           timeout=PACED_TIMEOUT)
    assert client.statuses("subscription") == [Status.SUCCESS]
    assert len(client.http_client.refused) == 1
    assert len(service.subscriptions) == 1
    assert loop_errors() == [Refused]


def test_raising_cancelled_callback_stops_no_restart_or_purge(
        service, transport, make_client):
    client = make_client()
    assert client.wait_for(connected())
    client.subscribe(raises_on_cancelled)
    with pytest.raises(Raised):
        client.restart()
    assert client.wait_for(connected(2))
    assert len(requests_to(service, TOKEN_ENDPOINTS[transport])) == 2

    client.subscribe(raises_on_cancelled)
    with pytest.raises(Raised):
        client.purge()
    assert client.wait_for(lambda events: client.statuses("purge"))
    assert client.statuses("purge") == [Status.SUCCESS]
    assert service.wait_until(lambda: service.open_streams() == 0)


def test_raising_cancelled_callback_stops_no_fresh_initialization(
        service, transport, make_client, loop_errors):
    client = make_client()
    assert client.wait_for(connected())
    client.subscribe(raises_on_cancelled)
    service.revoke_credentials()
    service.drop_streams()
    # The stream is refused; the new initialisation, run by the executor,
    # cancels the waiting subscription first.
    assert client.wait_for(connected(2), timeout=20)
    assert ("connection", Status.AUTH_ERROR) in client.events
    assert client.statuses("failure") == []
    assert Raised in loop_errors()


def test_retry_raising_in_an_online_report_loses_no_other(
        service, transport, make_client):
    client = make_client()
    assert client.wait_for(connected())
    client.subscribe_recorded()
    client.set_online(False)
    service.drop_streams()
    # Both the reconnection and, once its token has come, the topic request
    # find the machine offline and wait for the network.
    assert client.wait_for(
        lambda events: ("connection", Status.UNAVAILABLE_WHILE_OFFLINE) in events)
    assert client.wait_for(
        lambda events: any(TOPICS_PATH in url for url in client.http_client.executed),
        timeout=PACED_TIMEOUT)
    assert client.statuses("subscription") == []
    assert service.subscriptions == []

    # The reconnection runs first and its request is refused.
    client.http_client.refuse_next(STREAM_PATHS[transport])
    with pytest.raises(Refused):
        client.set_online(True)
    assert client.wait_for(lambda events: client.statuses("subscription"),
                           timeout=PACED_TIMEOUT)
    assert client.statuses("subscription") == [Status.SUCCESS]
    assert client.wait_for(connected(2))


# The wait for a topic request's token is the same on both transports.
@pytest.mark.parametrize("transport", ["stream"])
def test_refused_token_wait_stalls_no_later_subscription(service, make_client):
    client = make_client()
    assert client.wait_for(connected())
    # The first token is there at once; the wait for the rest is refused.
    client.executor.refuse_next = True
    with pytest.raises(Refused):
        client.subscribe_recorded()
    client.subscribe_recorded()
    assert client.wait_for(lambda events: len(client.statuses("subscription")) == 2,
                           timeout=PACED_TIMEOUT)
    assert client.statuses("subscription") == [Status.SUCCESS, Status.SUCCESS]
    assert len(service.subscriptions) == 2
