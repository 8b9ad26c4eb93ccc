"""Native code calling back into a Python method that is still running on
the same object reaches the Python method again; a call of the base-class
method runs the base, wherever it is made from: it never reaches the
override, and a pure one fails at once."""

import functools
import gc
import http.client
import re
import threading
import urllib.parse
import weakref

import orvik_testing as native
import pytest

from orvik.client.base.chunked_buffer import ChunkedBuffer
from orvik.client.base.instrumentation import InstrumentationProvider
from orvik.client.base.location import LogLevel
from orvik.client.base.task_executor import TaskExecutor
from orvik.client.common.http_client import HttpClient, HttpMethod
from orvik.client.common.http_delegate import HttpDelegate
from orvik.client.common.metrics_delegate import MetricsDelegate
from orvik.client.proto.field_event_proto import FieldEvent
from orvik.client.proto.invalidations_proto import RlxImplementationType
from orvik.client.proto.status_proto import Status
from orvik.invalidations.push_notification_manager import PushNotificationManager
from orvik.invalidations.rlx import NetworkDelegate, RlxAuthData

from manager_fixtures import Metrics, Network, loopback_options
from testing import fake_messaging_service as fake

PURE_EXECUTE = 'Tried to call pure virtual function "HttpClient::Execute"'
PURE_SCHEDULE = 'Tried to call pure virtual function "TaskExecutor::ScheduleWork"'


class BlockingClient(HttpClient):
    """Performs each request inside Execute, as a client built on a blocking
    library does, and reports every event before it returns. Streams, which
    never end by themselves, are kept for the test."""

    def __init__(self):
        super().__init__()
        self.streams = []
        self.depth = 0

    def Execute(self, request_context, delegate):
        if request_context.max_idle_seconds > 0:
            self.streams.append((request_context.url, delegate, self.depth))
            return
        self.depth += 1
        url = urllib.parse.urlsplit(request_context.url)
        body = b""
        if request_context.has_body_data_sender:
            count, data = delegate.OnRequestDataRequested(request_context.request_body_size)
            body = data[:count]
        connection = http.client.HTTPConnection(url.netloc, timeout=10)
        try:
            connection.request(request_context.http_method.name,
                               urllib.parse.urlunsplit(("", "", url.path, url.query, "")),
                               body=body or None, headers=dict(request_context.headers))
            response = connection.getresponse()
            delegate.OnResponseCodeReceived(response.status)
            for key, value in response.getheaders():
                delegate.OnResponseHeaderReceived(key, value)
            delegate.OnResponseDataChunkReceived(response.read())
        finally:
            connection.close()
        # The manager goes on from inside this call.
        delegate.OnResponseComplete(Status.SUCCESS)
        self.depth -= 1


class InlineExecutor(TaskExecutor):
    """Runs work without delay at once, inside ScheduleWork; keeps the rest."""

    def __init__(self):
        super().__init__()
        self.delayed = []
        self.depth = self.deepest = 0

    def ScheduleWork(self, delay_ms, location, schedule_work_closure):
        if delay_ms:
            self.delayed.append(schedule_work_closure)
            return
        self.depth += 1
        self.deepest = max(self.deepest, self.depth)
        try:
            schedule_work_closure()
        finally:
            self.depth -= 1


def _start_manager(service, client, executor, failures):
    options = loopback_options(service.base_uri)
    options.rlx_web_api_key = "key"
    options.app_identifier = "org.example.blocking"
    manager = PushNotificationManager(options, Network(), Metrics(), executor, client)
    manager.Start(RlxAuthData(), 0, lambda status, auth_data: None,
                  lambda topic, version: None, failures.append)
    return manager


def test_manager_opens_the_stream_from_inside_a_blocking_token_request():
    with fake.FakeMessagingService(max_stream_seconds=5) as service:
        client, executor, failures = BlockingClient(), InlineExecutor(), []
        manager = _start_manager(service, client, executor, failures)
        assert [request.endpoint for request in service.requests] == [fake.TOKEN]
        [(url, _, depth)] = client.streams
        assert "bind" in url and depth == 1  # asked for inside the token request
        assert failures == []
        client.streams.clear()
        del manager


def test_stream_delegate_used_after_the_manager_is_gone():
    with fake.FakeMessagingService(max_stream_seconds=5) as service:
        client, executor, failures = BlockingClient(), InlineExecutor(), []
        manager = _start_manager(service, client, executor, failures)
        [(_, delegate, _)] = client.streams
        del manager, client, executor
        gc.collect()
        delegate.OnResponseCodeReceived(200)
        delegate.OnResponseDataChunkReceived(b"\x00\x00\x00\x02{}")
        delegate.OnResponseComplete(Status.NETWORK_TRANSPORT_ERROR)
        assert failures == []


def test_client_execute_reentered_from_its_own_request():
    class Reentering(HttpClient):
        def __init__(self):
            super().__init__()
            self.urls = []

        def Execute(self, request_context, delegate):
            self.urls.append(request_context.url)
            if request_context.url == "outer":
                native.execute(self, HttpMethod.GET, "inner")

    client = Reentering()
    native.execute(client, HttpMethod.GET, "outer")
    assert client.urls == ["outer", "inner"]


def test_executor_running_work_inline_is_asked_again_from_inside_it():
    executor = InlineExecutor()
    native.post_task_chain(executor, 3)
    assert executor.deepest == 3 and native.tasks_run(executor) == 3


def test_a_reentered_override_calling_its_base_still_fails():
    class BaseCalling(HttpClient):
        def Execute(self, request_context, delegate):
            if request_context.url == "outer":
                native.execute(self, HttpMethod.GET, "inner")
            else:
                HttpClient.Execute(self, request_context, None)

    with pytest.raises(RuntimeError, match=PURE_EXECUTE):
        native.execute(BaseCalling(), HttpMethod.GET, "outer")


def test_native_call_after_a_failed_base_call_reaches_the_override():
    class Executor(TaskExecutor):
        def __init__(self):
            super().__init__()
            self.calls = 0

        def ScheduleWork(self, delay_ms, location, schedule_work_closure):
            self.calls += 1
            if self.calls == 1:
                with pytest.raises(RuntimeError, match=PURE_SCHEDULE):
                    TaskExecutor.ScheduleWork(self, delay_ms, location, schedule_work_closure)
                native.schedule_work(self, 0)

    executor = Executor()
    native.schedule_work(executor, 0)
    assert executor.calls == 2


def test_override_called_from_a_thread_without_python_state():
    class Recording(TaskExecutor):
        def __init__(self):
            super().__init__()
            self.threads = []

        def ScheduleWork(self, delay_ms, location, schedule_work_closure):
            self.threads.append((threading.get_ident(), delay_ms))

    executor = Recording()
    native.schedule_work_on_worker_thread(executor, 7)
    [(thread, delay_ms)] = executor.threads
    assert delay_ms == 7 and thread != threading.get_ident()


class Counting(TaskExecutor):
    def __init__(self):
        super().__init__()
        self.calls = 0


class HelperMethod(Counting):
    def ScheduleWork(self, delay_ms, location, schedule_work_closure):
        self.calls += 1
        self._schedule_on_base(delay_ms, location, schedule_work_closure)

    def _schedule_on_base(self, *work):
        TaskExecutor.ScheduleWork(self, *work)


class Lambda(Counting):
    def ScheduleWork(self, delay_ms, location, schedule_work_closure):
        self.calls += 1
        (lambda: TaskExecutor.ScheduleWork(self, delay_ms, location,
                                           schedule_work_closure))()


class StarArgs(Counting):
    def ScheduleWork(*args):
        args[0].calls += 1
        TaskExecutor.ScheduleWork(*args)


class Alias(Counting):
    def schedule(self, delay_ms, location, schedule_work_closure):
        self.calls += 1
        TaskExecutor.ScheduleWork(self, delay_ms, location, schedule_work_closure)

    ScheduleWork = schedule


class PartialMethod(Counting):
    def _schedule(self, step, delay_ms, location, schedule_work_closure):
        self.calls += step
        TaskExecutor.ScheduleWork(self, delay_ms, location, schedule_work_closure)

    ScheduleWork = functools.partialmethod(_schedule, 1)


class Comprehension(Counting):
    def ScheduleWork(self, delay_ms, location, schedule_work_closure):
        self.calls += 1
        [TaskExecutor.ScheduleWork(executor, delay_ms, location, schedule_work_closure)
         for executor in [self]]


class NestedGenerator(Counting):
    def ScheduleWork(self, delay_ms, location, schedule_work_closure):
        self.calls += 1

        def inner():
            yield TaskExecutor.ScheduleWork(self, delay_ms, location,
                                            schedule_work_closure)

        def outer():
            yield from inner()

        list(outer())


class ReboundSelf(Counting):
    def ScheduleWork(self, delay_ms, location, schedule_work_closure):
        self.calls += 1
        executor, self = self, None
        TaskExecutor.ScheduleWork(executor, delay_ms, location, schedule_work_closure)


@pytest.mark.parametrize("executor_class", [
    HelperMethod, Lambda, StarArgs, Alias, PartialMethod, Comprehension,
    NestedGenerator, ReboundSelf])
def test_base_call_from_any_code_under_the_override_reaches_the_base(executor_class):
    executor = executor_class()
    with pytest.raises(RuntimeError, match=PURE_SCHEDULE):
        native.schedule_work(executor, 0)
    assert executor.calls == 1


def test_base_call_outside_the_override_runs_the_base_too():
    # The same Python code, run after the override returned or on another
    # thread while it runs.
    class Deferring(Counting):
        def ScheduleWork(self, delay_ms, location, schedule_work_closure):
            self.calls += 1
            if self.calls == 1:
                self.later = lambda: TaskExecutor.ScheduleWork(
                    self, 1, location, schedule_work_closure)
                self.errors = []
                other = threading.Thread(target=self._call_later)
                other.start()
                other.join()

        def _call_later(self):
            try:
                self.later()
            except RuntimeError as error:
                self.errors.append(str(error))

    executor = Deferring()
    native.schedule_work(executor, 0)
    assert executor.errors == [PURE_SCHEDULE]
    with pytest.raises(RuntimeError, match=PURE_SCHEDULE):
        executor.later()
    assert executor.calls == 1


def test_base_call_on_another_object_runs_that_objects_base():
    class Recording(Counting):
        def ScheduleWork(self, delay_ms, location, schedule_work_closure):
            self.calls += 1

    class Forwarding(Counting):
        def __init__(self, target):
            super().__init__()
            self.target = target

        def ScheduleWork(self, *work):
            self.calls += 1
            with pytest.raises(RuntimeError, match=PURE_SCHEDULE):
                TaskExecutor.ScheduleWork(self.target, *work)
            native.schedule_work(self.target, 5)  # a native call reaches it

    target = Recording()
    forwarding = Forwarding(target)
    native.schedule_work(forwarding, 5)
    assert (forwarding.calls, target.calls) == (1, 1)


def test_overrides_of_two_methods_nest_on_one_object():
    def pure(method):
        return pytest.raises(RuntimeError, match='"HttpDelegate::%s"' % method)

    class Delegate(HttpDelegate):
        def __init__(self):
            super().__init__()
            self.events = []

        def OnResponseCodeReceived(self, http_code):
            self.events.append(http_code)
            native.send_header(self, b"key", b"value")
            with pytest.raises(RuntimeError, match="header"):
                native.send_header(self, b"raise", b"")
            with pure("OnResponseHeaderReceived"):
                (lambda: HttpDelegate.OnResponseHeaderReceived(self, "key", "value"))()
            with pure("OnResponseCodeReceived"):
                (lambda: HttpDelegate.OnResponseCodeReceived(self, http_code))()

        def OnResponseHeaderReceived(self, key, value):
            self.events.append(key)
            if key == "raise":
                raise RuntimeError("header")
            with pure("OnResponseHeaderReceived"):
                (lambda: HttpDelegate.OnResponseHeaderReceived(self, key, value))()

    delegate = Delegate()
    native.send_code(delegate, 200)
    assert delegate.events == [200, "key", "raise"]


def test_native_reentry_under_the_override_reaches_it_again():
    # A base that returns, then native code calling the same method on the
    # same object from inside the override: that reaches the override, whose
    # own base call is again the base's.
    class Metrics(MetricsDelegate):
        def __init__(self):
            super().__init__()
            self.calls = 0

        def RecordAssertion(self, location):
            self.calls += 1
            (lambda: MetricsDelegate.RecordAssertion(self, location))()
            if self.calls == 1:
                native.record_assertion(self)
                (lambda: MetricsDelegate.RecordAssertion(self, location))()

    metrics = Metrics()
    native.record_assertion(metrics)
    assert metrics.calls == 2


def test_an_override_that_raised_is_reached_again():
    class Raising(Counting):
        def ScheduleWork(self, delay_ms, location, schedule_work_closure):
            self.calls += 1
            self.location = location
            raise ValueError("refused")

    executor = Raising()
    with pytest.raises(ValueError, match="refused"):
        native.schedule_work(executor, 0)
    with pytest.raises(ValueError, match="refused"):
        native.schedule_work(executor, 0)
    with pytest.raises(RuntimeError, match=PURE_SCHEDULE):
        TaskExecutor.ScheduleWork(executor, 0, executor.location, None)
    assert executor.calls == 2


def test_a_native_event_call_keeps_no_local_of_its_caller_alive():
    class Thing:
        pass

    def OnResponseCodeReceived(delegate, http_code):
        thing = Thing()
        alive = weakref.ref(thing)
        delegate.OnResponseCodeReceived(http_code)
        del thing
        return alive() is None

    delegate, log = native.make_delegate(b"")
    assert OnResponseCodeReceived(delegate, 200)
    assert log.code == 200


LOCATION = native.sample_locations()[0]


def _trace_event():
    """A TraceEvent, which only native code makes."""
    class Keeping(InstrumentationProvider):
        def RecordTraceEvent(self, event):
            self.event = event

    keeping = Keeping()
    native.record_trace_event(keeping, "span")
    return keeping.event


def _request_context():
    """A RequestContext, which only native code makes."""
    class Keeping(HttpClient):
        def Execute(self, request_context, delegate):
            self.request_context = request_context

    keeping = Keeping()
    native.execute(keeping, HttpMethod.GET)
    return keeping.request_context


# Every method bound as a base-class method, with arguments for it.
BASE_CALLS = [
    (InstrumentationProvider, "RecordTraceEvent", (_trace_event(),)),
    (InstrumentationProvider, "BeginFieldEvent", (FieldEvent(7), 1)),
    (InstrumentationProvider, "EndFieldEvent", (FieldEvent(7), True, 1)),
    (InstrumentationProvider, "Log", (LogLevel.kInfo, b"a\x00line")),
    (TaskExecutor, "ScheduleWork", (0, LOCATION, lambda: None)),
    (HttpClient, "Execute", (_request_context(), None)),
    (HttpDelegate, "OnRequestDataRequested", (4,)),
    (HttpDelegate, "OnRequestDataRequestedAsync", (4, lambda count, data: None)),
    (HttpDelegate, "OnResponseCodeReceived", (200,)),
    (HttpDelegate, "OnResponseHeaderReceived", ("key", "value")),
    (HttpDelegate, "OnResponseDataChunkReceived", (b"chunk",)),
    (HttpDelegate, "OnResponseDataChunkReceived", (ChunkedBuffer(b"chunk"),)),
    (HttpDelegate, "FlushReceivedDataChunksAsync", (lambda: None,)),
    (HttpDelegate, "OnResponseComplete", (Status.SUCCESS,)),
    (HttpDelegate, "IsOnline", ()),
    (NetworkDelegate, "IsOnline", ()),
    (NetworkDelegate, "RecordHestraHttpError", (RlxImplementationType.ZPM_STREAM, 503)),
    (NetworkDelegate, "RecordHestraConnectionTimeout", (RlxImplementationType.ZPM_STREAM,)),
    (NetworkDelegate, "ListenForNetworkStatusChange", (lambda online: None,)),
    (MetricsDelegate, "RecordAssertion", (LOCATION,)),
]


@pytest.mark.parametrize("interface,method,args", BASE_CALLS,
                         ids=["%s.%s" % (c.__name__, m) for c, m, _ in BASE_CALLS])
def test_override_called_from_python_runs_once_when_it_calls_its_base(
        interface, method, args):
    def override(self, *args):
        self.calls.append(args)
        return getattr(super(BaseCalling, self), method)(*args)

    BaseCalling = type("BaseCalling", (interface,), {method: override})
    instance = BaseCalling()
    instance.calls = []
    if interface is MetricsDelegate:
        assert getattr(instance, method)(*args) is None
    else:
        pure = 'Tried to call pure virtual function "%s::%s"' % (interface.__name__, method)
        with pytest.raises(RuntimeError, match=re.escape(pure)):
            getattr(instance, method)(*args)
    assert instance.calls == [args]
