"""orvik.client.common.http_client: HttpMethod, RequestContext and the
HttpClient that Python implements for native requests."""

import gc

import orvik_testing as native
import pytest

from orvik.client.common import http_client as http_client_module
from orvik.client.common.http_client import (HttpClient, HttpMethod,
                                             RequestContext)
from orvik.client.common.http_delegate import HttpDelegate
from orvik.client.proto.status_proto import Status

PURE_EXECUTE = 'Tried to call pure virtual function "HttpClient::Execute"'


class KeepingClient(HttpClient):
    def __init__(self):
        super().__init__()
        self.requests = []

    def Execute(self, request_context, delegate):
        self.requests.append((request_context, delegate))
        return "ignored"


def native_request(**kwargs):
    client = KeepingClient()
    native.execute(client, kwargs.pop("method", HttpMethod.GET), **kwargs)
    [(context, delegate)] = client.requests
    return context, delegate


def test_http_method_values():
    assert [(name, int(value)) for name, value in
            HttpMethod.__members__.items()] == [
        ("GET", 0), ("POST", 1), ("PUT", 2), ("HEAD", 3), ("DELETE", 4)]
    assert HttpMethod.POST == HttpMethod.POST
    assert HttpMethod.POST != 1
    assert HttpMethod(2) == HttpMethod.PUT
    assert not hasattr(http_client_module, "GET")


def test_a_native_request_reaches_python_as_built():
    context, delegate = native_request()
    assert context.http_method == HttpMethod.GET
    assert context.url == ""
    assert context.headers == []
    assert context.request_body_size == -1
    assert context.max_idle_seconds == -1
    assert context.has_body_data_sender is False
    assert context.has_async_data_reader is False
    assert context.low_priority is False
    assert isinstance(delegate, HttpDelegate)


def test_python_client_serves_a_native_post_through_its_delegate():
    context, delegate = native_request(
        method=HttpMethod.POST, url="http://127.0.0.1/ack",
        headers=[("Content-Type", "application/json")], body=b'{"a":1}')
    assert context.http_method == HttpMethod.POST
    assert context.url == "http://127.0.0.1/ack"
    assert context.headers == [("Content-Type", "application/json")]
    assert context.has_body_data_sender is True
    assert delegate.OnRequestDataRequested(context.request_body_size) == (
        7, b'{"a":1}')
    delegate.OnResponseCodeReceived(200)
    delegate.OnResponseComplete(Status.SUCCESS)


def test_fields_are_read_write_with_their_native_ranges():
    context, _ = native_request()
    context.http_method = HttpMethod.DELETE
    context.url = "http://h/\u00e9"
    context.low_priority = None
    context.request_body_size = 2**40
    assert context.http_method == HttpMethod.DELETE
    assert context.url == "http://h/\u00e9"
    assert context.low_priority is False
    assert context.request_body_size == 2**40
    with pytest.raises(TypeError):
        context.max_idle_seconds = 2**31
    with pytest.raises(TypeError):
        context.request_body_size = 1.5
    with pytest.raises(TypeError):
        context.http_method = 1


def test_http_method_property_refers_to_the_member():
    context, _ = native_request()
    method = context.http_method
    del context
    gc.collect()
    assert method == HttpMethod.GET


def test_headers_are_copied_in_and_out():
    context, _ = native_request()
    first = context.headers
    first.append(("a", "b"))
    assert context.headers == [] and context.headers is not first
    context.headers = [("a", "b"), ["c", "d"]]
    assert context.headers == [("a", "b"), ("c", "d")]
    for bad in ["ab", [("a", "b", "c")]]:
        with pytest.raises(TypeError):
            context.headers = bad
    assert context.headers == [("a", "b"), ("c", "d")]


def test_request_context_has_no_constructor():
    with pytest.raises(TypeError, match="No constructor defined!"):
        RequestContext()


def test_python_owns_the_delegate_from_the_call_on():
    class Dropping(HttpClient):
        def Execute(self, request_context, delegate):
            pass

    assert native.execute(Dropping(), HttpMethod.GET).delegate_alive is False
    client = KeepingClient()
    log = native.execute(client, HttpMethod.GET)
    assert log.delegate_alive is True
    client.requests.clear()
    gc.collect()
    assert log.delegate_alive is False


def test_client_without_execute_fails_every_native_request():
    class Lazy(HttpClient):
        pass

    for client in (Lazy(), HttpClient()):
        with pytest.raises(RuntimeError, match=PURE_EXECUTE):
            native.execute(client, HttpMethod.GET)


def test_base_execute_from_python_is_the_pure_method():
    client = KeepingClient()
    native.execute(client, HttpMethod.GET, url="http://x/")
    context, _ = client.requests[0]
    with pytest.raises(RuntimeError, match=PURE_EXECUTE):
        HttpClient.Execute(client, context, HttpDelegate())
    assert len(client.requests) == 1
    with pytest.raises(TypeError):
        HttpClient.Execute(client, None, None)


def test_base_execute_from_inside_the_override_fails():
    class Recursing(HttpClient):
        def Execute(self, request_context, delegate):
            HttpClient.Execute(self, request_context, delegate)

    with pytest.raises(RuntimeError, match=PURE_EXECUTE):
        native.execute(Recursing(), HttpMethod.GET)


def test_exception_of_the_override_comes_out_as_itself():
    class Failing(HttpClient):
        def Execute(self, request_context, delegate):
            raise KeyError("offline")

    with pytest.raises(KeyError, match="offline"):
        native.execute(Failing(), HttpMethod.GET)
