"""The fake messaging service, spoken to with a bare HTTP client."""

import http.client
import json
import urllib.parse

import pytest

from testing import fake_messaging_service as fake


@pytest.fixture
def service():
    with fake.FakeMessagingService(max_stream_seconds=10) as service:
        yield service


def call(service, method, path, body=b"", headers=None):
    netloc = urllib.parse.urlsplit(service.base_uri).netloc
    connection = http.client.HTTPConnection(netloc, timeout=5)
    connection.request(method, path, body=body, headers=headers or {})
    return connection.getresponse()


def read_until(response, done):
    """Reads the streamed body until done(bytes so far) holds, or it ends."""
    data = b""
    for _ in range(100):
        if done(data):
            break
        chunk = response.read1(65536)
        if not chunk:
            break
        data += chunk
    return data


def stream_token(service):
    reply = call(service, "POST", "/zpm/connect/subscribe",
                 b"authorized_entity=123456789012&ttl=604800",
                 {"Content-Type": "application/x-www-form-urlencoded"})
    assert reply.status == 200
    return json.loads(reply.read())["token"]


def test_stream_transport_token_bind_record_ack(service):
    token = stream_token(service)
    assert "/" in token and "+" in token and "=" in token

    stream = call(service, "GET", "/zpm/connect/bind?token=" + urllib.parse.quote(token, safe=""))
    assert stream.status == 200
    message_id = service.push("t1", version=41, transport=fake.STREAM)
    data = read_until(stream, lambda data: data.count(b"\n") >= 1 and
                      len(data) >= data.index(b"\n") + 1 + int(data.split(b"\n")[0]))
    length, _, value = data.partition(b"\n")
    assert int(length) == len(value)
    assert json.loads(value) == [[0, [{"message_id": message_id, "from": "t1",
                                       "data": {"version": "41"}}]]]

    ack = call(service, "POST", "/zpm/connect/ack",
               ("{'token': '%s',message_id: '%s'}" % (token, message_id)).encode(),
               {"Content-Type": "application/json"})
    assert ack.status == 200
    assert service.acks == [message_id]

    service.drain_streams()
    rest = read_until(stream, lambda data: False)
    assert b"CONNECTION_DRAINING" in rest


def test_bind_with_unknown_token_is_refused(service):
    assert call(service, "GET", "/zpm/connect/bind?token=nope").status == 401


def test_connection_transport_checkin_register_downstream_ack(service):
    checkin = call(service, "POST", "/checkin", b"{'checkin': {}, 'version': 3}",
                   {"Content-Type": "application/json"})
    device = json.loads(checkin.read())
    client_id, security, version = (device["vexo_id"], device["security_token"],
                                    device["version_info"])

    register = call(service, "POST", "/register",
                    ("&device=%s&info=%s&app=a&sender=5&X-scope=*" % (client_id, version)).encode(),
                    {"Authorization": "VidLogin %s:%s" % (client_id, security),
                     "Content-Type": "application/x-www-form-urlencoded"})
    assert register.status == 200
    assert register.read().startswith(b"token=")

    authorization = "checkin %s:%s %s" % (client_id, security, version)
    stream = call(service, "GET", "/v1alpha1:connectDownstream",
                  headers={"Authorization": authorization})
    assert stream.status == 200
    message_id = service.push("t2", version=7, transport=fake.CONNECTION)
    expected = fake.downstream_field(message_id, "t2", {"version": "7"})
    assert read_until(stream, lambda data: len(data) >= len(expected)) == expected

    ack = fake._length_delimited(1, fake._length_delimited(1, message_id.encode()))
    reply = call(service, "POST", "/v1alpha1:ack", ack, {"Authorization": authorization})
    assert reply.status == 200
    assert service.acks == [message_id]


def test_failures_are_answered_in_order_then_service_resumes(service):
    service.fail_next(fake.TOKEN, 503, times=2)
    statuses = [call(service, "POST", "/zpm/connect/subscribe",
                     b"authorized_entity=1&ttl=2").status for _ in range(3)]
    assert statuses == [503, 503, 200]


def test_held_request_is_answered_when_the_test_says(service):
    hold = service.hold_next(fake.TOKEN)
    netloc = urllib.parse.urlsplit(service.base_uri).netloc
    connection = http.client.HTTPConnection(netloc, timeout=5)
    connection.request("POST", "/zpm/connect/subscribe", body=b"authorized_entity=1&ttl=2")
    assert hold.wait_arrived()
    assert hold.request.body == b"authorized_entity=1&ttl=2"
    hold.answer(503, b"later")
    reply = connection.getresponse()
    assert (reply.status, reply.read()) == (503, b"later")
    # Only the next request was held; the service serves the one after.
    assert call(service, "POST", "/zpm/connect/subscribe",
                b"authorized_entity=1&ttl=2").status == 200
    assert len(service.requests) == 2


def test_topic_subscription_is_recorded(service):
    reply = call(service, "POST",
                 "/v1/perusertopics/123456789012/rel/topics/?subscriber_token=S",
                 b"{'public_topic_name': 'Quilby'}",
                 {"Authorization": "OAuth A", "Content-Type": "application/json"})
    assert reply.status == 200 and json.loads(reply.read()) == {}
    assert service.subscriptions == [
        fake.Subscription("POST", "Quilby", "S", "OAuth A", b"{'public_topic_name': 'Quilby'}")]


def test_notification_pushed_before_a_stream_waits_for_it(service):
    message_id = service.push("early", version=1, transport=fake.STREAM)
    stream = call(service, "GET", "/zpm/connect/bind?token=" +
                  urllib.parse.quote(stream_token(service), safe=""))
    assert message_id.encode() in read_until(stream, lambda data: message_id.encode() in data)


def test_dropped_stream_ends_without_a_terminating_chunk(service):
    stream = call(service, "GET", "/zpm/connect/bind?token=" +
                  urllib.parse.quote(stream_token(service), safe=""))
    assert service.wait_until(lambda: service.open_streams() == 1)
    service.drop_streams()
    with pytest.raises(http.client.IncompleteRead):
        stream.read()


def test_stream_closed_by_the_client_is_let_go(service):
    stream = call(service, "GET", "/zpm/connect/bind?token=" +
                  urllib.parse.quote(stream_token(service), safe=""))
    assert service.wait_until(lambda: service.open_streams() == 1)
    stream.close()
    assert service.wait_until(lambda: service.open_streams() == 0)
