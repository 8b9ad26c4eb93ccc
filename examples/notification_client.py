"""A small application of the push-notification client.

It implements what the native manager borrows from its application:

  EventLoopTaskExecutor   runs posted work on the manager thread's asyncio loop
  ThreadedHttpClient      performs requests with http.client on daemon worker
                          threads and reports every event to the request's
                          delegate on the manager thread
  AppNetworkDelegate      tells the manager whether the machine is online
  LoggingProvider         forwards the native log lines to Python's logging

`NotificationClient` ties them together: it runs an asyncio loop on a thread of
its own (the manager thread), builds and starts the manager there and records
what the manager reports. Run as a program it connects to a messaging service,
prints each step and exits after a given number of notifications.
"""

import argparse
import asyncio
import http.client
import itertools
import logging
import queue
import socket
import sys
import threading
import time
import urllib.parse

from orvik.client.base.instrumentation import Instrumentation, InstrumentationProvider
from orvik.client.base.location import LogLevel
from orvik.client.base.logging import Logger
from orvik.client.base.task_executor import TaskExecutor
from orvik.client.common.http_client import HttpClient, HttpMethod
from orvik.client.common.metrics_delegate import MetricsDelegate
from orvik.client.proto.invalidations_proto import RlxImplementationType
from orvik.client.proto.status_proto import Status
from orvik.invalidations.push_notification_manager import (
    PushNotificationManager, PushNotificationManagerOptions)
from orvik.invalidations.rlx import NetworkDelegate, RlxAuthData

TRANSPORTS = {
    "stream": RlxImplementationType.ZPM_STREAM,
    "connection": RlxImplementationType.ZPM_CONNECTION,
}

_log = logging.getLogger("notification_client")

# Requests without an idle limit of their own give up after this long.
_REQUEST_TIMEOUT_SECONDS = 30
_CHUNK_BYTES = 64 * 1024
_CANCEL_POLL_SECONDS = 0.05
# A worker left without a request for this long ends; the next request to
# find every worker busy starts another.
_WORKER_IDLE_SECONDS = 30


class EventLoopTaskExecutor(TaskExecutor):
    """Runs posted closures on the loop of the manager thread.

    Native code posts only from the manager thread, which runs the loop, so
    the loop's own timers can be used directly."""

    def __init__(self, loop):
        super().__init__()
        self._loop = loop
        self._pending = {}
        self._keys = itertools.count()

    def ScheduleWork(self, delay_ms, location, schedule_work_closure):
        key = next(self._keys)
        self._pending[key] = self._loop.call_later(
            delay_ms / 1000.0, self._run, key, schedule_work_closure)

    def _run(self, key, closure):
        del self._pending[key]
        closure()

    def close(self):
        """Drops every closure not yet run: their work belongs to a manager
        that is about to go."""
        for handle in self._pending.values():
            handle.cancel()
        self._pending.clear()


class AppNetworkDelegate(NetworkDelegate):
    """Connectivity as the application sees it; `set_online` reports a change."""

    def __init__(self):
        super().__init__()
        self.online = True
        self.http_errors = []
        self.connection_timeouts = 0
        self._listeners = []

    def IsOnline(self):
        return self.online

    def RecordHestraHttpError(self, rlx_implementation_type, http_code):
        self.http_errors.append(http_code)

    def RecordHestraConnectionTimeout(self, rlx_implementation_type):
        self.connection_timeouts += 1

    def ListenForNetworkStatusChange(self, callback):
        self._listeners.append(callback)
        callback(self.online)

    def set_online(self, online):
        self.online = online
        for listener in list(self._listeners):
            listener(online)

    def forget_listeners(self):
        """The callbacks refer to the manager: drop them before it goes."""
        self._listeners.clear()


class RecordingMetricsDelegate(MetricsDelegate):
    def __init__(self):
        super().__init__()
        self.assertion_ids = []

    def RecordAssertionId(self, assertion_id):
        self.assertion_ids.append(assertion_id)


class LoggingProvider(InstrumentationProvider):
    """Hands native log lines to the logger "orvik"; ignores trace and field
    events, which this application does not record."""

    _LEVELS = {
        LogLevel.kFine: logging.DEBUG,
        LogLevel.kInfo: logging.INFO,
        LogLevel.kError: logging.ERROR,
    }

    def __init__(self, logger=None):
        super().__init__()
        self._logger = logger or logging.getLogger("orvik")

    def Log(self, log_level, line):
        if isinstance(line, bytes):
            line = line.decode("utf-8", "replace")
        self._logger.log(self._LEVELS.get(log_level, logging.INFO), "%s", line.rstrip("\n"))

    def RecordTraceEvent(self, event):
        pass

    def BeginFieldEvent(self, event, id):
        pass

    def EndFieldEvent(self, event, cancelled, id):
        pass


class _Transfer:
    """One request in flight. Only the manager thread touches `delegate`."""

    def __init__(self, delegate, streaming):
        self.delegate = delegate
        self.streaming = streaming
        self.cancelled = threading.Event()
        self.connection = None

    def abort(self):
        connection = self.connection
        sock = connection.sock if connection is not None else None
        if sock is not None:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class ThreadedHttpClient(HttpClient):
    """Performs each request on a worker thread with http.client and reports
    its events to the delegate on the loop's thread, in order: the response
    code, the headers, each chunk of the body as it arrives, the completion.

    Transport statuses: SUCCESS when the response ended, CANCELLED when the
    delegate asked to stop, TIMEOUT_EXCEEDED when the request sat idle longer
    than its limit, UNAVAILABLE_WHILE_OFFLINE when the delegate says the
    machine is offline, NETWORK_TRANSPORT_ERROR for any other failure.

    The workers are daemon threads, each reused from one request to the next:
    a stream's worker sits in a read for as long as the stream stays open,
    and the interpreter's exit must not wait for it, as it would for a worker
    of concurrent.futures. A request that finds every worker busy starts one
    more."""

    def __init__(self, loop):
        super().__init__()
        self._loop = loop
        self._transfers = set()
        self._watching = False
        self._closed = False
        self._jobs = queue.SimpleQueue()
        self._workers_lock = threading.Lock()
        # Workers waiting for a job, less the jobs already queued for them.
        self._idle_workers = 0
        self._worker_numbers = itertools.count()

    def Execute(self, request_context, delegate):
        streaming = request_context.max_idle_seconds > 0
        transfer = _Transfer(delegate, streaming)
        self._transfers.add(transfer)
        if not delegate.IsOnline():
            self._post(self._complete, transfer, request_context, None,
                       Status.UNAVAILABLE_WHILE_OFFLINE)
            return
        body = b""
        if request_context.has_body_data_sender and request_context.request_body_size > 0:
            count, data = delegate.OnRequestDataRequested(request_context.request_body_size)
            body = _as_bytes(data)[:count]
        if self._closed:
            raise RuntimeError("the HTTP client is closed")
        self._hand_to_worker((transfer, _Request(request_context, body)))
        self._watch_for_cancellation()

    def close(self):
        """Stops reporting: drops every delegate unfinished and breaks their
        connections, which ends their requests; then every worker ends."""
        self._closed = True
        for transfer in self._transfers:
            transfer.cancelled.set()
            transfer.delegate = None
            transfer.abort()
        self._transfers.clear()
        with self._workers_lock:
            idle, self._idle_workers = self._idle_workers, 0
        for _ in range(idle):
            self._jobs.put(None)

    def _hand_to_worker(self, job):
        with self._workers_lock:
            idle = self._idle_workers > 0
            if idle:
                self._idle_workers -= 1
        if idle:
            self._jobs.put(job)
        else:
            threading.Thread(target=self._work, args=(job,),
                             name="http_%d" % next(self._worker_numbers),
                             daemon=True).start()

    # Worker side.

    def _work(self, job):
        while job is not None:
            self._perform(*job)
            # An idle worker holds no finished request: its delegate may
            # belong to a manager that is going.
            del job
            job = self._next_job()

    def _next_job(self):
        """The next (transfer, request) to perform, or None when this worker
        is to end."""
        with self._workers_lock:
            if self._closed:
                return None
            self._idle_workers += 1
        while True:
            try:
                return self._jobs.get(timeout=_WORKER_IDLE_SECONDS)
            except queue.Empty:
                with self._workers_lock:
                    # A job may be on its way to an idle worker: leave only
                    # while more of them wait than jobs are due.
                    if self._idle_workers > 0:
                        self._idle_workers -= 1
                        return None

    def _perform(self, transfer, request):
        code = None
        connection = None
        try:
            connection = request.connection_class(request.netloc, timeout=request.timeout)
            transfer.connection = connection
            if transfer.cancelled.is_set():
                raise _Cancelled()
            connection.request(request.method, request.target, body=request.body or None,
                               headers=request.headers)
            response = connection.getresponse()
            code = response.status
            self._post(self._deliver, transfer, "OnResponseCodeReceived", code)
            for key, value in response.getheaders():
                self._post(self._deliver, transfer, "OnResponseHeaderReceived", key, value)
            while True:
                data = response.read1(_CHUNK_BYTES)
                if transfer.cancelled.is_set():
                    raise _Cancelled()
                if not data:
                    break
                self._post(self._deliver, transfer, "OnResponseDataChunkReceived", data)
            status = Status.SUCCESS
        except socket.timeout:
            status = Status.TIMEOUT_EXCEEDED
        except (_Cancelled, OSError, http.client.HTTPException):
            status = (Status.CANCELLED if transfer.cancelled.is_set()
                      else Status.NETWORK_TRANSPORT_ERROR)
        finally:
            if connection is not None:
                connection.close()
        self._post(self._complete, transfer, request, code, status)

    def _post(self, function, *args):
        try:
            self._loop.call_soon_threadsafe(function, *args)
        except RuntimeError:
            pass  # The loop has closed: nobody is left to tell.

    # Manager-thread side.

    def _deliver(self, transfer, method, *args):
        if transfer.delegate is not None:
            getattr(transfer.delegate, method)(*args)

    def _complete(self, transfer, request, code, status):
        delegate, transfer.delegate = transfer.delegate, None
        self._transfers.discard(transfer)
        if delegate is None:
            return
        path = urllib.parse.urlsplit(request.url).path
        _log.info("%s %s -> %s", _method_name(request.http_method), path,
                  code if code is not None else status.name)
        delegate.OnResponseComplete(status)

    def _watch_for_cancellation(self):
        # The delegate's flag is set by native code; a blocked read only
        # notices once its connection is broken, so look at the flags often.
        if self._watching or self._closed:
            return
        self._watching = True
        self._loop.call_later(_CANCEL_POLL_SECONDS, self._check_cancellation)

    def _check_cancellation(self):
        self._watching = False
        for transfer in list(self._transfers):
            if transfer.delegate is not None and transfer.delegate.ShouldCancelRequest():
                transfer.cancelled.set()
                transfer.abort()
        if self._transfers:
            self._watch_for_cancellation()


class _Cancelled(Exception):
    pass


class _Request:
    """What a worker needs of a request, copied on the manager thread."""

    def __init__(self, request_context, body):
        self.url = request_context.url
        self.http_method = request_context.http_method
        url = urllib.parse.urlsplit(self.url)
        self.connection_class = (http.client.HTTPSConnection if url.scheme == "https"
                                 else http.client.HTTPConnection)
        self.netloc = url.netloc
        self.target = urllib.parse.urlunsplit(("", "", url.path or "/", url.query, ""))
        self.method = _method_name(request_context.http_method)
        self.headers = dict(request_context.headers)
        self.body = body
        idle = request_context.max_idle_seconds
        self.timeout = idle if idle > 0 else _REQUEST_TIMEOUT_SECONDS


def _method_name(http_method):
    return http_method.name if isinstance(http_method, HttpMethod) else str(http_method)


def _as_bytes(data):
    return data if isinstance(data, bytes) else data.encode("utf-8")


class NotificationClient:
    """Runs the manager on a thread of its own and records what it reports.

    `events` holds tuples in arrival order: ("connection", Status),
    ("notification", topic, version), ("failure", Status),
    ("subscription", Status), ("purge", Status). Methods named `*_later` and
    `call` run on the manager thread; everything else may be called from any
    thread."""

    def __init__(self, base_uri, transport="stream", max_retries=-1,
                 backoff_start_ms=100, backoff_limit_ms=2000, backoff_multiplier=2,
                 stream_max_idle_secs=60, auth_data=None, on_event=None):
        self.base_uri = base_uri
        self.transport = transport
        self.max_retries = max_retries
        self.backoff = (backoff_start_ms, backoff_limit_ms, backoff_multiplier)
        self.stream_max_idle_secs = stream_max_idle_secs
        self.auth_data = auth_data if auth_data is not None else RlxAuthData()
        self.events = []
        self.manager = None
        self._on_event = on_event
        self._condition = threading.Condition()
        self._loop = asyncio.new_event_loop()
        self._thread = threading.Thread(target=self._loop.run_forever, name="manager",
                                        daemon=True)
        self.executor = EventLoopTaskExecutor(self._loop)
        self.http_client = ThreadedHttpClient(self._loop)
        self.network = AppNetworkDelegate()
        self.metrics = RecordingMetricsDelegate()

    # Life.

    def start(self):
        self._thread.start()
        self.call(self._start_manager)
        return self

    def stop(self):
        if self._thread.is_alive():
            self.call(self._stop_manager)
            self._loop.call_soon_threadsafe(self._loop.stop)
            self._thread.join(timeout=10)
        if not self._loop.is_running():
            self._loop.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def call(self, function, *args, timeout=10.0):
        """Runs function(*args) on the manager thread and returns its result."""
        async def run():
            return function(*args)
        return asyncio.run_coroutine_threadsafe(run(), self._loop).result(timeout)

    # Operations, each run on the manager thread.

    def set_online(self, online):
        self.call(self.network.set_online, online)

    def restart(self):
        self.call(lambda: self.manager.Restart())

    def subscribe_to_my_quilby(self, access_token, subscriber_token):
        self.call(lambda: self.manager.SubscribeToMyQuilby(
            access_token, subscriber_token,
            lambda status: self._record("subscription", status)))

    def purge(self, max_retries=0):
        self.call(lambda: self.manager.PurgeAuthData(
            self.auth_data, max_retries, lambda status: self._record("purge", status)))

    # Results.

    def wait_for(self, predicate, timeout=10.0):
        """Waits until predicate(events) is true; returns its last value."""
        deadline = time.monotonic() + timeout
        with self._condition:
            while True:
                value = predicate(list(self.events))
                remaining = deadline - time.monotonic()
                if value or remaining <= 0:
                    return value
                self._condition.wait(min(remaining, 0.05))

    def notifications(self):
        with self._condition:
            return [event[1:] for event in self.events if event[0] == "notification"]

    def statuses(self, kind):
        with self._condition:
            return [event[1] for event in self.events if event[0] == kind]

    # Inside, on the manager thread.

    def _start_manager(self):
        options = PushNotificationManagerOptions()
        options.rlx_implementation_type = TRANSPORTS[self.transport]
        options.rlx_web_api_key = "demo-api-key"
        options.app_identifier = "org.example.notification-client"
        options.zpm_stream_base_uri = self.base_uri
        options.zpm_connection_base_uri = self.base_uri
        options.device_checkin_base_uri = self.base_uri
        options.device_registration_base_uri = self.base_uri
        options.zorvel_base_uri = self.base_uri
        options.zpm_stream_max_idle_secs = self.stream_max_idle_secs
        options.zpm_connection_max_idle_secs = self.stream_max_idle_secs
        (options.exponential_backoff_start_ms, options.exponential_backoff_limit_ms,
         options.exponential_backoff_multiplier) = self.backoff
        self.manager = PushNotificationManager(
            options, self.network, self.metrics, self.executor, self.http_client)
        self.manager.Start(self.auth_data, self.max_retries, self._on_connection,
                           self._on_notification, lambda status: self._record("failure", status))

    def _stop_manager(self):
        # Nothing may reach the manager once it is gone: stop the requests,
        # the posted work and the network reports first.
        self.http_client.close()
        self.executor.close()
        self.network.forget_listeners()
        self.manager = None

    def _on_connection(self, status, auth_data):
        if status == Status.SUCCESS and auth_data != self.auth_data:
            self.auth_data = auth_data
            self._record("credentials", auth_data)
        self._record("connection", status)

    def _on_notification(self, topic, version):
        self._record("notification", topic, version)

    def _record(self, *event):
        with self._condition:
            self.events.append(event)
            self._condition.notify_all()
        if self._on_event is not None:
            self._on_event(event)


def save_auth_data(path, auth_data):
    """Stores credentials and token as two length-prefixed serialised messages."""
    parts = [auth_data.credentials.SerializeAsString(), auth_data.token.SerializeAsString()]
    with open(path, "wb") as file:
        for part in parts:
            file.write(b"%d\n" % len(part))
            file.write(part)


def load_auth_data(path):
    auth_data = RlxAuthData()
    try:
        with open(path, "rb") as file:
            for message in (auth_data.credentials, auth_data.token):
                length = int(file.readline())
                if not message.ParseFromString(file.read(length)):
                    return RlxAuthData()
    except (OSError, ValueError):
        return RlxAuthData()
    return auth_data


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--base-uri", required=True,
                        help="base URI of the messaging service and the topic service")
    parser.add_argument("--transport", choices=sorted(TRANSPORTS), default="stream")
    parser.add_argument("--notifications", type=int, default=1,
                        help="exit after this many notifications")
    parser.add_argument("--subscribe", action="store_true",
                        help="subscribe the user's own topic once connected")
    parser.add_argument("--state", help="file that keeps the credentials between runs")
    parser.add_argument("--timeout", type=float, default=30.0)
    parser.add_argument("--verbose", action="store_true", help="show the native log lines")
    args = parser.parse_args(argv)

    logging.basicConfig(level=logging.INFO, stream=sys.stdout,
                        format="  [%(name)s] %(message)s")
    logging.getLogger("orvik").setLevel(logging.INFO if args.verbose else logging.WARNING)
    provider = LoggingProvider()
    Instrumentation.Initialize(provider)
    Logger.SetSeverity(LogLevel.kInfo)

    label = "[%s]" % args.transport

    def show(event):
        kind = event[0]
        if kind == "credentials":
            print(label, "token obtained")
            if args.state:
                save_auth_data(args.state, event[1])
        elif kind == "connection":
            print(label, "stream connected" if event[1] == Status.SUCCESS
                  else "connection status %s" % event[1].name)
        elif kind == "notification":
            # A topic that is not UTF-8 carries its bad bytes as lone
            # surrogates, which standard output cannot encode: show them
            # escaped.
            topic = event[1].encode("utf-8", "surrogateescape").decode(
                "utf-8", "backslashreplace")
            print(label, "notification received: topic=%s version=%d, acknowledged"
                  % (topic, event[2]))
        elif kind == "subscription":
            print(label, "subscription %s" % ("granted" if event[1] == Status.SUCCESS
                                             else "failed: %s" % event[1].name))
        elif kind == "failure":
            print(label, "gave up: %s" % event[1].name)
        sys.stdout.flush()

    auth_data = load_auth_data(args.state) if args.state else None
    client = NotificationClient(args.base_uri, args.transport, max_retries=5,
                                auth_data=auth_data, on_event=show)
    ok = False
    try:
        client.start()
        print(label, "manager started")
        if args.subscribe:
            client.wait_for(lambda events: ("connection", Status.SUCCESS) in events,
                            args.timeout)
            client.subscribe_to_my_quilby("demo-access-token", "demo-subscriber-token")
        ok = client.wait_for(
            lambda events: any(e[0] == "failure" for e in events) or (
                sum(e[0] == "notification" for e in events) >= args.notifications and
                (not args.subscribe or any(e[0] == "subscription" for e in events))),
            args.timeout)
        ok = ok and not client.statuses("failure")
    finally:
        client.stop()
        print(label, "stopped")
        Instrumentation.Cleanup()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
