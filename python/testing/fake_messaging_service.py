"""A messaging service on loopback, for the tests and the demo.

One HTTP server on an ephemeral port of 127.0.0.1 plays every endpoint that the
push-notification client reaches, so all base URIs of the manager's options can
point at `FakeMessagingService.base_uri`:

  stream transport      POST /zpm/connect/subscribe     form body, JSON reply with "token"
                        GET  /zpm/connect/bind?token=    chunked body of length-prefixed JSON records
                        POST /zpm/connect/ack           "{'token': '..',message_id: '..'}"
  connection transport  POST /checkin                   JSON reply with the device credentials
                        POST /register                  form body, reply "token=..."
                        GET  /v1alpha1:connectDownstream chunked body of stream-body fields
                        POST /v1alpha1:ack              a serialised ack request
  topic service         POST   /v1/perusertopics/<sender>/rel/topics/?subscriber_token=
                        DELETE /v1/perusertopics/<sender>/rel/topics/<topic>?...

Tests steer it with `push`, `drain_streams`, `drop_streams`, `fail_next`,
`hold_next` and `revoke_credentials`, and read what the client sent from
`requests`, `acks` and `subscriptions`. Every wait is bounded by a timeout, and
an open stream, or a request held back, ends by itself after
`max_stream_seconds`.
"""

import argparse
import http.server
import itertools
import json
import os
import queue
import re
import select
import signal
import socket
import threading
import time
import urllib.parse
from dataclasses import dataclass, field

# Endpoint names, as `fail_next` and `Request.endpoint` use them.
TOKEN = "token"
BIND = "bind"
STREAM_ACK = "stream_ack"
CHECKIN = "checkin"
REGISTER = "register"
DOWNSTREAM = "downstream"
CONNECTION_ACK = "connection_ack"
TOPICS = "topics"

STREAM = "stream"
CONNECTION = "connection"

_TOPICS_PATH = re.compile(r"^/v1/perusertopics/([^/]+)/rel/topics/(.*)$")
# Quoted values of the single-quoted bodies may escape quotes and backslashes.
_QUOTED = r"'((?:[^'\\]|\\.)*)'"
_STREAM_ACK_BODY = re.compile(r"^\{'token': %s,message_id: %s\}$" % (_QUOTED, _QUOTED), re.S)
_TOPIC_BODY = re.compile(r"'public_topic_name': %s" % _QUOTED, re.S)
_CHECKIN_AUTH = re.compile(r"^checkin ([^:]*):(\S*) (.*)$")
_REGISTER_AUTH = re.compile(r"^VidLogin ([^:]*):(.*)$")

# Control items on a stream's queue besides frames.
_END = object()
_DROP = object()


@dataclass
class Request:
    endpoint: str
    method: str
    path: str
    query: dict
    headers: dict
    body: bytes


@dataclass
class Subscription:
    method: str
    topic: str
    subscriber_token: str
    authorization: str
    body: bytes


class Hold:
    """A request that the service holds back, unanswered, until the test
    answers it (see `FakeMessagingService.hold_next`)."""

    def __init__(self):
        self.request = None
        self._arrived = threading.Event()
        self._answered = threading.Event()
        self._answer = None

    def wait_arrived(self, timeout=10.0):
        """Waits until the held request has come; returns whether it has."""
        return self._arrived.wait(timeout)

    def answer(self, code, body=b""):
        """Answers the held request (now, or as soon as it comes)."""
        self._answer = (code, body)
        self._answered.set()


@dataclass(eq=False)
class _Stream:
    transport: str
    frames: queue.Queue = field(default_factory=queue.Queue)


# --- Protocol-buffer wire format, as much of it as the connection API needs.


def _varint(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def _length_delimited(number, payload):
    return _varint(number << 3 | 2) + _varint(len(payload)) + payload


def _read_varint(data, pos):
    value = shift = 0
    while pos < len(data) and shift < 64:
        byte = data[pos]
        pos += 1
        value |= (byte & 0x7F) << shift
        if not byte & 0x80:
            return value, pos
        shift += 7
    raise ValueError("truncated varint")


def _length_delimited_fields(data):
    """Yields (number, payload) of every length-delimited field; skips varints."""
    pos = 0
    while pos < len(data):
        tag, pos = _read_varint(data, pos)
        number, wire_type = tag >> 3, tag & 7
        if wire_type == 0:
            _, pos = _read_varint(data, pos)
        elif wire_type == 2:
            length, pos = _read_varint(data, pos)
            if pos + length > len(data):
                raise ValueError("truncated field")
            yield number, data[pos:pos + length]
            pos += length
        else:
            raise ValueError("unexpected wire type %d" % wire_type)


def downstream_field(message_id, topic, data):
    """One `messages` field of the stream body: a downstream response carrying
    a message with the given id, topic (text or raw bytes) and string map."""
    message = _length_delimited(1, message_id.encode())
    for key, value in data.items():
        entry = _length_delimited(1, key.encode()) + _length_delimited(2, value.encode())
        message += _length_delimited(4, entry)
    message += _length_delimited(6, _as_bytes(topic))
    return _length_delimited(1, _length_delimited(1, message))


def parse_ack_request(body):
    """The message id of a serialised ack request."""
    for number, ack in _length_delimited_fields(body):
        if number == 1:
            for inner, message_id in _length_delimited_fields(ack):
                if inner == 1:
                    return message_id.decode()
            return ""
    raise ValueError("no ack in request")


def stream_record(message):
    """One length-prefixed record of the stream transport's bind response.
    Text members may hold raw bytes, which reach the wire unchanged."""
    text = json.dumps([[0, [_texts(message)]]], ensure_ascii=False)
    value = text.encode("utf-8", "surrogateescape")
    return b"%d\n%s" % (len(value), value)


def _texts(value):
    if isinstance(value, bytes):
        return value.decode("utf-8", "surrogateescape")
    if isinstance(value, dict):
        return {key: _texts(item) for key, item in value.items()}
    return value


def _unquote(value):
    return re.sub(r"\\(.)", r"\1", value, flags=re.S)


def _as_bytes(text):
    return text if isinstance(text, bytes) else text.encode()


class FakeMessagingService:
    """The service. Use as a context manager, or call `start` and `stop`."""

    def __init__(self, max_stream_seconds=120):
        self.max_stream_seconds = max_stream_seconds
        self.requests = []
        self.acks = []
        self.subscriptions = []
        self._lock = threading.Condition()
        self._failures = {}
        self._holds = {}
        self._pending = {STREAM: [], CONNECTION: []}
        self._streams = []
        self._stream_tokens = set()
        self._devices = {}  # client id -> (security token, version info)
        self._registrations = set()
        self._ids = itertools.count(1)
        self._stopping = threading.Event()
        self._server = None
        self._thread = None

    # --- Life.

    def start(self):
        service = self

        class Handler(_Handler):
            pass

        Handler.service = service
        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._server.daemon_threads = True
        self._thread = threading.Thread(
            target=self._server.serve_forever, kwargs={"poll_interval": 0.05},
            name="fake-messaging-service", daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self._stopping.set()
        if self._server is not None:
            self._server.shutdown()
            self._server.server_close()
            self._thread.join(timeout=5)
            self._server = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    @property
    def base_uri(self):
        host, port = self._server.server_address
        return "http://%s:%d" % (host, port)

    # --- Controls.

    def push(self, topic, version=None, data=None, transport=None):
        """Sends one notification on the open streams of `transport` (both when
        None), or on the next stream to open when none is open. `data` replaces
        the default payload {"version": str(version)}. Returns the message id."""
        message_id = "m%d" % next(self._ids)
        if data is None:
            data = {} if version is None else {"version": str(version)}
        frames = {
            STREAM: stream_record({"message_id": message_id, "from": topic, "data": data}),
            CONNECTION: downstream_field(
                message_id, topic, {key: str(value) for key, value in data.items()}),
        }
        for kind in (STREAM, CONNECTION) if transport is None else (transport,):
            self._send(kind, frames[kind])
        return message_id

    def drain_streams(self):
        """Ends every open stream the way the service ends one normally."""
        with self._lock:
            streams = list(self._streams)
        for stream in streams:
            if stream.transport == STREAM:
                stream.frames.put(stream_record(
                    {"message_type": "control", "control_type": "CONNECTION_DRAINING"}))
            stream.frames.put(_END)

    def drop_streams(self):
        """Breaks every open stream's connection mid-body."""
        with self._lock:
            streams = list(self._streams)
        for stream in streams:
            stream.frames.put(_DROP)

    def fail_next(self, endpoint, code, times=1, body=b"{}"):
        """Answers the next `times` requests to `endpoint` with `code`."""
        with self._lock:
            self._failures.setdefault(endpoint, []).extend([(code, body)] * times)

    def hold_next(self, endpoint):
        """Holds the next request to `endpoint` back until the returned
        `Hold` is answered, instead of serving it. The request is recorded in
        `requests` only; an ack held back is not in `acks`."""
        hold = Hold()
        with self._lock:
            self._holds.setdefault(endpoint, []).append(hold)
        return hold

    def revoke_credentials(self):
        """Forgets every token and device issued so far."""
        with self._lock:
            self._stream_tokens.clear()
            self._devices.clear()
            self._registrations.clear()

    def open_streams(self):
        with self._lock:
            return len(self._streams)

    def issued_secrets(self):
        """Every token and security token handed out, for leak checks."""
        with self._lock:
            secrets = set(self._stream_tokens) | set(self._registrations)
            secrets |= {security for security, _ in self._devices.values()}
            return secrets

    def wait_until(self, predicate, timeout=10.0):
        """Waits until predicate() is true; returns its last value."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                value = predicate()
                remaining = deadline - time.monotonic()
                if value or remaining <= 0:
                    return value
                self._lock.wait(min(remaining, 0.05))

    # --- Inside.

    def _send(self, transport, frame):
        with self._lock:
            streams = [s for s in self._streams if s.transport == transport]
            if not streams:
                self._pending[transport].append(frame)
            for stream in streams:
                stream.frames.put(frame)

    def _open_stream(self, transport):
        stream = _Stream(transport)
        with self._lock:
            for frame in self._pending[transport]:
                stream.frames.put(frame)
            self._pending[transport].clear()
            self._streams.append(stream)
            self._lock.notify_all()
        return stream

    def _close_stream(self, stream):
        with self._lock:
            if stream in self._streams:
                self._streams.remove(stream)
            self._lock.notify_all()

    def _record(self, request, **changes):
        with self._lock:
            self.requests.append(request)
            for name, value in changes.items():
                getattr(self, name).append(value)
            self._lock.notify_all()

    def _take_hold(self, endpoint):
        with self._lock:
            holds = self._holds.get(endpoint)
            return holds.pop(0) if holds else None

    def _take_failure(self, endpoint):
        with self._lock:
            failures = self._failures.get(endpoint)
            return failures.pop(0) if failures else None

    def _new_stream_token(self):
        token = "stk%d/+=%s" % (next(self._ids), "x" * 8)
        with self._lock:
            self._stream_tokens.add(token)
        return token

    def _new_device(self):
        n = next(self._ids)
        client_id, security = str(4200000 + n), "sec%d-%s" % (n, "y" * 8)
        with self._lock:
            self._devices[client_id] = (security, "v%d" % n)
        return client_id, security, "v%d" % n

    def _register(self, client_id, security, delete):
        with self._lock:
            if self._devices.get(client_id, (None,))[0] != security:
                return None
        token = "reg%d:%s" % (next(self._ids), "z" * 8)
        with self._lock:
            if not delete:
                self._registrations.add(token)
        return token

    def _device_known(self, authorization):
        match = _CHECKIN_AUTH.match(authorization)
        with self._lock:
            return bool(match) and self._devices.get(match.group(1)) == (
                match.group(2), match.group(3))


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    service = None

    def log_message(self, *args):
        pass

    def do_GET(self):
        self._dispatch("GET")

    def do_POST(self):
        self._dispatch("POST")

    def do_DELETE(self):
        self._dispatch("DELETE")

    def _dispatch(self, method):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        route = {
            ("POST", "/zpm/connect/subscribe"): (TOKEN, self._token),
            ("GET", "/zpm/connect/bind"): (BIND, self._bind),
            ("POST", "/zpm/connect/ack"): (STREAM_ACK, self._stream_ack),
            ("POST", "/checkin"): (CHECKIN, self._checkin),
            ("POST", "/register"): (REGISTER, self._register),
            ("GET", "/v1alpha1:connectDownstream"): (DOWNSTREAM, self._downstream),
            ("POST", "/v1alpha1:ack"): (CONNECTION_ACK, self._connection_ack),
        }.get((method, url.path))
        if route is None and _TOPICS_PATH.match(url.path):
            route = (TOPICS, self._topics)
        if route is None:
            return self._reply(404, b"{}")
        endpoint, handler = route
        request = Request(endpoint, method, url.path,
                          {key: values[-1] for key, values in query.items()},
                          dict(self.headers.items()), body)
        hold = self.service._take_hold(endpoint)
        if hold is not None:
            return self._held(hold, request)
        failure = self.service._take_failure(endpoint)
        if failure is not None:
            self.service._record(request)
            return self._reply(*failure)
        handler(request)

    def _held(self, hold, request):
        self.service._record(request)
        hold.request = request
        hold._arrived.set()
        deadline = time.monotonic() + self.service.max_stream_seconds
        while not hold._answered.wait(0.05):
            if time.monotonic() >= deadline or self.service._stopping.is_set():
                return self._reply(503, b"{}")
        self._reply(*hold._answer)

    def _reply(self, code, body, content_type="application/json"):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    # Stream transport.

    def _token(self, request):
        form = urllib.parse.parse_qs(request.body.decode(errors="replace"))
        self.service._record(request)
        if "authorized_entity" not in form or "ttl" not in form:
            return self._reply(400, b'{"error": "missing field"}')
        token = self.service._new_stream_token()
        self._reply(200, json.dumps({"token": token}).encode())

    def _bind(self, request):
        self.service._record(request)
        with self.service._lock:
            known = request.query.get("token") in self.service._stream_tokens
        if not known:
            return self._reply(401, b'{"error": "unknown token"}')
        self._stream(STREAM, "application/json")

    def _stream_ack(self, request):
        match = _STREAM_ACK_BODY.match(request.body.decode(errors="replace"))
        if not match:
            self.service._record(request)
            return self._reply(400, b'{"error": "bad ack"}')
        token, message_id = (_unquote(value) for value in match.groups())
        with self.service._lock:
            known = token in self.service._stream_tokens
        if not known:
            self.service._record(request)
            return self._reply(401, b'{"error": "unknown token"}')
        self.service._record(request, acks=message_id)
        self._reply(200, b"{}")

    # Connection transport.

    def _checkin(self, request):
        self.service._record(request)
        client_id, security, version = self.service._new_device()
        self._reply(200, json.dumps({"vexo_id": client_id, "security_token": security,
                                     "version_info": version}).encode())

    def _register(self, request):
        self.service._record(request)
        form = urllib.parse.parse_qs(request.body.decode(errors="replace"),
                                     keep_blank_values=True)
        match = _REGISTER_AUTH.match(request.headers.get("Authorization", ""))
        if not match or form.get("device", [None])[-1] != match.group(1):
            return self._reply(401, b"Error=Unauthorized", "text/plain")
        token = self.service._register(match.group(1), match.group(2),
                                       form.get("delete", ["0"])[-1] == "1")
        if token is None:
            return self._reply(401, b"Error=Unauthorized", "text/plain")
        self._reply(200, b"token=" + token.encode(), "text/plain")

    def _downstream(self, request):
        self.service._record(request)
        if not self.service._device_known(request.headers.get("Authorization", "")):
            return self._reply(401, b"")
        self._stream(CONNECTION, "application/x-protobuf")

    def _connection_ack(self, request):
        try:
            message_id = parse_ack_request(request.body)
        except ValueError:
            self.service._record(request)
            return self._reply(400, b"")
        if not self.service._device_known(request.headers.get("Authorization", "")):
            self.service._record(request)
            return self._reply(401, b"")
        self.service._record(request, acks=message_id)
        self._reply(200, b"")

    # Topic service.

    def _topics(self, request):
        match = _TOPICS_PATH.match(request.path)
        if request.method == "POST":
            found = _TOPIC_BODY.search(request.body.decode(errors="replace"))
            topic = _unquote(found.group(1)) if found else ""
        else:
            topic = urllib.parse.unquote(match.group(2))
        self.service._record(request, subscriptions=Subscription(
            request.method, topic, request.query.get("subscriber_token", ""),
            request.headers.get("Authorization", ""), request.body))
        self._reply(200, b"{}")

    # The long-lived response of both transports.

    def _stream(self, transport, content_type):
        stream = self.service._open_stream(transport)
        try:
            self.send_response(200)
            self.send_header("Content-Type", content_type)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.wfile.flush()
            deadline = time.monotonic() + self.service.max_stream_seconds
            while time.monotonic() < deadline and not self.service._stopping.is_set():
                try:
                    item = stream.frames.get(timeout=0.05)
                except queue.Empty:
                    if self._client_left():
                        break
                    continue
                if item is _DROP or item is _END:
                    # Notifications pushed from now on wait for the next
                    # stream instead of going to this one.
                    self.service._close_stream(stream)
                if item is _DROP:
                    self.close_connection = True
                    self.connection.shutdown(socket.SHUT_RDWR)
                    return
                if item is _END:
                    break
                self.wfile.write(b"%x\r\n%s\r\n" % (len(item), item))
                self.wfile.flush()
            self.service._close_stream(stream)
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
            self.close_connection = True
        except OSError:
            self.close_connection = True
        finally:
            self.service._close_stream(stream)

    def _client_left(self):
        # A client that ends the stream closes its connection; it sends
        # nothing else while the response runs.
        readable, _, _ = select.select([self.connection], [], [], 0)
        if not readable:
            return False
        try:
            return self.connection.recv(1, socket.MSG_PEEK) == b""
        except OSError:
            return True


def main(argv=None):
    """Serves until SIGTERM or SIGINT, or for at most --max-seconds."""
    parser = argparse.ArgumentParser(description="Fake messaging service on loopback.")
    parser.add_argument("--port-file", required=True,
                        help="where to write the base URI once listening")
    parser.add_argument("--push", action="append", default=[], metavar="TOPIC:VERSION",
                        help="a notification to send on the first stream of each transport")
    parser.add_argument("--max-seconds", type=float, default=300)
    args = parser.parse_args(argv)

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    with FakeMessagingService(max_stream_seconds=args.max_seconds) as service:
        for item in args.push:
            topic, _, version = item.rpartition(":")
            service.push(topic, version=int(version))
        with open(args.port_file + ".tmp", "w") as file:
            file.write(service.base_uri)
        os.replace(args.port_file + ".tmp", args.port_file)
        stop.wait(args.max_seconds)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
