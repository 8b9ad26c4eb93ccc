"""Work of an operation that Start, Restart or a purge replaced, end to end.

A purge still unanswered when a later call replaces it is answered CANCELLED
exactly once, whatever that call does, raising included; an acknowledgement
of a stream let go that completes late, failed, leaves the current stream's
notifications alone. Runs on both transports against the fake messaging
service on 127.0.0.1, through the example application's threaded HTTP client;
every wait is bounded.
"""

import pytest

from orvik.client.proto.status_proto import Status
from orvik.invalidations.rlx import RlxAuthData

import notification_client
from road_fixtures import (  # noqa: F401  (fixtures)
    connected, service, started_clients, transport)
from testing import fake_messaging_service as fake

ACK_ENDPOINTS = {"stream": fake.STREAM_ACK, "connection": fake.CONNECTION_ACK}


class Refused(Exception):
    """What the refusing HTTP client raises from Execute."""


class Raised(Exception):
    """What the application's callbacks raise."""


class RefusingHttpClient(notification_client.ThreadedHttpClient):
    """Raises from Execute, once, for the next request whose URL contains
    the path it was told; performs every other request."""

    def __init__(self, loop):
        super().__init__(loop)
        self._refused_path = None

    def refuse_next(self, path):
        self._refused_path = path

    def Execute(self, request_context, delegate):
        if self._refused_path is not None and self._refused_path in request_context.url:
            self._refused_path = None
            raise Refused(request_context.url)
        super().Execute(request_context, delegate)


class Client(notification_client.NotificationClient):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.http_client = RefusingHttpClient(self._loop)

    def purges(self):
        return [event[1:] for event in self.events if event[0] == "purge"]

    def purge_later(self, name):
        """PurgeAuthData on the manager thread, recording (name, status)."""
        self.manager.PurgeAuthData(self.auth_data, 0,
                                   lambda status: self._record("purge", name, status))

    def start_later(self):
        """A second Start with empty auth data, on the manager thread."""
        self.manager.Start(RlxAuthData(), -1, self._on_connection,
                           self._on_notification,
                           lambda status: self._record("failure", status))


def raises_on_cancelled(status):
    if status == Status.CANCELLED:
        raise Raised("cancelled")


@pytest.fixture
def make_client(service, transport):
    yield from started_clients(
        lambda **options: Client(service.base_uri, transport, **options))


REPLACEMENTS = {
    "restart": lambda client: client.manager.Restart(),
    "start": lambda client: client.start_later(),
    "purge": lambda client: client.purge_later("second"),
}


@pytest.mark.parametrize("replacement", sorted(REPLACEMENTS))
def test_purge_replaced_by_a_call_whose_cancelled_callback_raises(
        service, transport, make_client, replacement):
    client = make_client()
    assert client.wait_for(connected())

    def purge_then_replace():
        # In one turn of the manager's thread, so that the purge still waits
        # for its stream to end when the replacing call comes.
        client.purge_later("first")
        client.manager.SubscribeToMyQuilby("access", "subscriber", raises_on_cancelled)
        REPLACEMENTS[replacement](client)

    with pytest.raises(Raised):
        client.call(purge_then_replace)
    assert client.purges() == [("first", Status.CANCELLED)]

    if replacement == "purge":
        assert client.wait_for(lambda events: len(client.purges()) == 2)
        assert client.purges()[1] == ("second", Status.SUCCESS)
        assert service.wait_until(lambda: service.open_streams() == 0)
    else:
        assert client.wait_for(connected(2))
    assert client.purges().count(("first", Status.CANCELLED)) == 1
    assert client.statuses("failure") == []


# Only the connection transport sends requests of its own for a purge and
# an initialisation's check-in.
@pytest.mark.parametrize("transport", ["connection"])
@pytest.mark.parametrize("replacement, refused_path, second_purge", [
    ("restart", "/checkin", []),
    ("start", "/checkin", []),
    ("purge", "/register", [("second", Status.NETWORK_TRANSPORT_ERROR)]),
])
def test_purge_replaced_by_a_call_whose_execute_raises(
        service, make_client, replacement, refused_path, second_purge):
    client = make_client()
    assert client.wait_for(connected())
    removal = service.hold_next(fake.REGISTER)
    client.call(client.purge_later, "first")
    assert removal.wait_arrived()

    client.http_client.refuse_next(refused_path)
    with pytest.raises(Refused):
        client.call(REPLACEMENTS[replacement], client)
    expected = second_purge + [("first", Status.CANCELLED)]
    assert client.purges() == expected

    # The removal's own answer, coming now, is not passed on again.
    removal.answer(200, b"token=deleted")
    assert not client.wait_for(lambda events: len(client.purges()) > len(expected),
                               timeout=1.0)
    assert client.purges() == expected


def test_late_failed_ack_of_a_replaced_stream_keeps_the_new_streams(
        service, transport, make_client):
    client = make_client()
    assert client.wait_for(connected())
    held_ack = service.hold_next(ACK_ENDPOINTS[transport])
    service.push("Quilby", version=1, transport=transport)
    assert held_ack.wait_arrived()

    client.restart()
    assert client.wait_for(connected(2))
    second = service.push("Quilby", version=2, transport=transport)
    # Acknowledged at once on its own stream, whatever the held one does.
    assert service.wait_until(lambda: service.acks == [second])
    held_ack.answer(503)
    assert client.wait_for(lambda events: client.notifications())
    assert client.notifications() == [("Quilby", 3)]

    # The failure was the replaced stream's: nothing reconnects, and the
    # current stream goes on delivering.
    third = service.push("Quilby", version=3, transport=transport)
    assert client.wait_for(lambda events: len(client.notifications()) == 2)
    assert client.notifications()[1] == ("Quilby", 4)
    assert service.acks == [second, third]
    assert client.statuses("connection") == [Status.SUCCESS, Status.SUCCESS]
    assert client.statuses("failure") == []
