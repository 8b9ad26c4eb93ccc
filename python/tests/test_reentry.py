"""Native code calling back into a Python method that is still running on
the same object: legitimate re-entry reaches the Python method again, and
only an override's own call of its base method fails as a pure call."""

import gc
import http.client
import threading
import urllib.parse

import orvik_testing as native
import pytest

from orvik.client.base.task_executor import TaskExecutor
from orvik.client.common.http_client import HttpClient, HttpMethod
from orvik.client.proto.status_proto import Status
from orvik.invalidations.push_notification_manager import PushNotificationManager
from orvik.invalidations.rlx import RlxAuthData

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


def test_base_call_marks_only_its_own_dispatch():
    # The base call fails; the next native call of the same override, from
    # inside it, reaches Python again.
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
