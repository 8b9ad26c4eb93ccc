"""What the end-to-end tests of the push-notification road share: the fake
messaging service, both transports, where each transport sends what, and
clients that are stopped when the test ends."""

import pytest

from orvik.client.proto.status_proto import Status

from testing import fake_messaging_service as fake

TRANSPORTS = ["stream", "connection"]
STREAM_ENDPOINTS = {"stream": fake.BIND, "connection": fake.DOWNSTREAM}
TOKEN_ENDPOINTS = {"stream": fake.TOKEN, "connection": fake.REGISTER}
ACK_PATHS = {"stream": "/zpm/connect/ack", "connection": "/v1alpha1:ack"}
TOPICS_PATH = "/v1/perusertopics/"


@pytest.fixture
def service():
    with fake.FakeMessagingService(max_stream_seconds=30) as service:
        yield service


@pytest.fixture(params=TRANSPORTS)
def transport(request):
    return request.param


def started_clients(build):
    """For a make_client fixture to yield from: yields a function that
    builds a client with `build`, starts it and returns it; afterwards stops
    every client it started."""
    clients = []

    def make(**options):
        client = build(**options)
        clients.append(client)
        return client.start()

    yield make
    for client in clients:
        client.stop()


def connected(count=1):
    return lambda events: events.count(("connection", Status.SUCCESS)) >= count


def requests_to(service, endpoint):
    return [r for r in service.requests if r.endpoint == endpoint]
