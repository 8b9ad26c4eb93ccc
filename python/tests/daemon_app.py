"""An application of the push-notification manager whose threads are all
daemon threads, for tests run in a child interpreter that may exit, or
collect the manager, at any moment.

The manager runs on an asyncio loop of its own thread; each request runs on
a thread of its own with http.client and reports to its delegate on the
loop. `hook(site)` runs at every call the manager makes into Python: the
log provider's "Log <function that logged>", the metrics delegate's
"RecordAssertionId", the network delegate's "IsOnline", "RecordHestraHttpError" and
"RecordHestraConnectionTimeout", the HTTP client's "Execute", the executor's
"ScheduleWork", and the callbacks "connection", "notification", "failure"
and "status". Only one lent object refers back to the application (the
metrics delegate, or the one named), so once a test drops it, only that
cycle keeps it.
"""

import asyncio
import http.client
import socket
import threading
import urllib.parse

from orvik.client.base.instrumentation import Instrumentation, InstrumentationProvider
from orvik.client.base.location import LogLevel
from orvik.client.base.logging import Logger
from orvik.client.common.http_client import HttpClient
from orvik.client.common.metrics_delegate import MetricsDelegate
from orvik.client.proto.invalidations_proto import RlxImplementationType
from orvik.client.proto.status_proto import Status
from orvik.invalidations.push_notification_manager import PushNotificationManager
from orvik.invalidations.rlx import NetworkDelegate, RlxAuthData

from manager_fixtures import LoopExecutor, loopback_options

TRANSPORTS = {
    "stream": RlxImplementationType.ZPM_STREAM,
    "connection": RlxImplementationType.ZPM_CONNECTION,
}


def start_loop():
    loop = asyncio.new_event_loop()
    threading.Thread(target=loop.run_forever, name="manager", daemon=True).start()
    return loop


def on_loop(loop, function):
    async def run():
        return function()
    return asyncio.run_coroutine_threadsafe(run(), loop).result(10)


class Provider(InstrumentationProvider):
    def __init__(self, hook):
        super().__init__()
        self._hook = hook

    def Log(self, log_level, line):
        # "[pid] file:line:function text": the site names the function.
        words = line.decode("utf-8", "replace").split(None, 2)
        self._hook("Log " + (words[1].rsplit(":", 1)[-1] if len(words) > 1 else ""))

    def RecordTraceEvent(self, event):
        pass

    def BeginFieldEvent(self, event, id):
        pass

    def EndFieldEvent(self, event, cancelled, id):
        pass


def log_to(hook):
    """Sends every native log line, fine ones included, to `hook`."""
    Instrumentation.Initialize(Provider(hook))
    Logger.SetSeverity(LogLevel.kFine)


class Network(NetworkDelegate):
    def __init__(self, hook, online):
        super().__init__()
        self._hook = hook
        self.online = online
        self.listeners = []

    def IsOnline(self):
        self._hook("IsOnline")
        return self.online

    def RecordHestraHttpError(self, rlx_implementation_type, http_code):
        self._hook("RecordHestraHttpError")

    def RecordHestraConnectionTimeout(self, rlx_implementation_type):
        self._hook("RecordHestraConnectionTimeout")

    def ListenForNetworkStatusChange(self, callback):
        self.listeners.append(callback)
        callback(self.online)

    def set_online(self, online):
        self.online = online
        for listener in list(self.listeners):
            listener(online)


class Metrics(MetricsDelegate):
    def __init__(self, hook):
        super().__init__()
        self._hook = hook

    def RecordAssertionId(self, assertion_id):
        self._hook("RecordAssertionId")


class Client(HttpClient):
    """One daemon thread per request, and one more that breaks its connection
    once the delegate asks to cancel; events reach the delegate on the loop.
    A request idle for longer than its limit ends with TIMEOUT_EXCEEDED.
    With `report_codes` off, responses arrive without their HTTP code. A
    subclass may perform the requests elsewhere (`_perform_later`)."""

    def __init__(self, loop, hook):
        super().__init__()
        self._loop = loop
        self._hook = hook
        self.report_codes = True

    def Execute(self, request_context, delegate):
        self._hook("Execute")
        if not delegate.IsOnline():
            self._post(delegate.OnResponseComplete, Status.UNAVAILABLE_WHILE_OFFLINE)
            return
        body = b""
        if request_context.has_body_data_sender and request_context.request_body_size > 0:
            count, data = delegate.OnRequestDataRequested(request_context.request_body_size)
            body = data[:count]
        url = urllib.parse.urlsplit(request_context.url)
        idle = request_context.max_idle_seconds
        connection = http.client.HTTPConnection(url.netloc, timeout=idle if idle > 0 else 30)
        request = (request_context.http_method.name,
                   urllib.parse.urlunsplit(("", "", url.path or "/", url.query, "")),
                   dict(request_context.headers), body)
        done = threading.Event()
        self._perform_later(delegate, connection, request, done)
        threading.Thread(target=_cancel_when_asked, args=(delegate, connection, done),
                         daemon=True).start()

    def _perform_later(self, *request):
        threading.Thread(target=self._perform, args=request, daemon=True).start()

    def _perform(self, delegate, connection, request, done):
        method, target, headers, body = request
        try:
            connection.request(method, target, body=body or None, headers=headers)
            response = connection.getresponse()
            if self.report_codes:
                self._post(delegate.OnResponseCodeReceived, response.status)
            while True:
                data = response.read1(64 * 1024)
                if not data:
                    break
                self._post(delegate.OnResponseDataChunkReceived, data)
            status = Status.SUCCESS
        except socket.timeout:
            status = Status.TIMEOUT_EXCEEDED
        except (OSError, http.client.HTTPException):
            status = Status.NETWORK_TRANSPORT_ERROR
        done.set()
        connection.close()
        if delegate.ShouldCancelRequest():
            status = Status.CANCELLED
        self._post(delegate.OnResponseComplete, status)

    def _post(self, function, *args):
        try:
            self._loop.call_soon_threadsafe(function, *args)
        except RuntimeError:
            pass  # The loop has closed.


def _cancel_when_asked(delegate, connection, done):
    while not done.wait(0.05):
        if delegate.ShouldCancelRequest():
            sock = connection.sock
            if sock is not None:
                try:
                    sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
            return


class App:
    """Build and start it on the loop's thread."""

    def __init__(self, base_uri, loop, hook, transport="stream", max_retries=-1,
                 online=True, stream_max_idle_secs=60, refer_back="metrics"):
        self.events = []
        self.hook = hook
        self.network = Network(hook, online)
        self.metrics = Metrics(hook)
        self.executor = LoopExecutor(loop, hook)
        self.client = Client(loop, hook)
        getattr(self, refer_back).app = self
        options = loopback_options(base_uri, backoff=(50, 200, 2))
        options.rlx_implementation_type = TRANSPORTS[transport]
        options.app_identifier = "org.example.daemons"
        options.zpm_stream_max_idle_secs = stream_max_idle_secs
        options.zpm_connection_max_idle_secs = stream_max_idle_secs
        self.manager = PushNotificationManager(
            options, self.network, self.metrics, self.executor, self.client)
        self.manager.Start(RlxAuthData(), max_retries, self._callback("connection"),
                           self._callback("notification"), self._callback("failure"))

    def status_callback(self):
        return self._callback("status")

    def _callback(self, site):
        events, hook = self.events, self.hook

        def record(*args):
            events.append((site,) + args)
            hook(site)
        return record
