"""Request bodies read the other usual way: until the delegate answers 0.

The example application's HTTP client reads the announced size once. The
client here reads every body until 0, with room for all of it or a few bytes
at a time, and then once more, as a client that sends the request again does,
before it sends the request; every wait is bounded.
"""

import urllib.parse

import pytest

from orvik.client.proto.status_proto import Status

import notification_client
from road_fixtures import TOPICS_PATH, service  # noqa: F401  (a fixture)

BODY_PATHS = {
    "stream": {"/zpm/connect/subscribe", "/zpm/connect/ack"},
    "connection": {"/checkin", "/register", "/v1alpha1:ack"},
}
# The topic request is the same on both transports, and the first one waits
# about ten seconds for its turn: it is made on one.
SUBSCRIBES = {"stream": True, "connection": False}


class ReadUntilZeroHttpClient(notification_client.ThreadedHttpClient):
    """Reads each body until 0, `room` bytes at a time, in two passes; then
    the example client reads it its own way and sends it."""

    def __init__(self, loop, room):
        super().__init__(loop)
        self.room = room
        self.passes = []  # (path, first pass, second pass, announced size)

    def Execute(self, request_context, delegate):
        if request_context.has_body_data_sender:
            size = request_context.request_body_size
            first = self._read_until_zero(delegate, size)
            second = self._read_until_zero(delegate, size)
            path = urllib.parse.urlsplit(request_context.url).path
            self.passes.append((_kind(path), first, second, size))
        super().Execute(request_context, delegate)

    def _read_until_zero(self, delegate, size):
        # A body that does not end stops the read once it is longer than
        # announced, for the test to see.
        body = b""
        while len(body) <= size:
            count, data = delegate.OnRequestDataRequested(self.room)
            if count == 0:
                break
            body += data[:count]
        return body


def _kind(path):
    return TOPICS_PATH if path.startswith(TOPICS_PATH) else path


@pytest.mark.parametrize("room", [64 * 1024, 7])
@pytest.mark.parametrize("transport", ["stream", "connection"])
def test_each_body_ends_with_zero_and_can_be_read_again(service, transport, room):
    client = notification_client.NotificationClient(service.base_uri, transport)
    http_client = ReadUntilZeroHttpClient(client._loop, room)
    client.http_client = http_client
    with client:
        assert client.wait_for(lambda events: client.statuses("connection"))
        if SUBSCRIBES[transport]:
            client.subscribe_to_my_quilby("access-A", "subscriber-S")
        service.push("Quilby", version=1, transport=transport)
        assert client.wait_for(lambda events: client.notifications())
        if SUBSCRIBES[transport]:
            assert client.wait_for(lambda events: client.statuses("subscription"),
                                   timeout=30)
            assert client.statuses("subscription") == [Status.SUCCESS]

    passes = http_client.passes
    assert {kind for kind, *_ in passes} == (
        BODY_PATHS[transport] | ({TOPICS_PATH} if SUBSCRIBES[transport] else set()))
    for kind, first, second, size in passes:
        assert (kind, len(first)) == (kind, size)
        assert (kind, second) == (kind, first)
    # What was sent, read the example client's way after both passes, is
    # the same body.
    sent = sorted((_kind(r.path), r.body) for r in service.requests if r.body)
    assert sent == sorted((kind, first) for kind, first, _, _ in passes)
    assert client.statuses("connection")[0] == Status.SUCCESS
    assert client.notifications() == [("Quilby", 2)]
