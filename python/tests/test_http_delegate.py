"""orvik.client.common.http_delegate, driven from Python as an HTTP client
drives it, and implemented in Python for native callers."""

import orvik_testing as native
import pytest

from orvik.client.base.chunked_buffer import ChunkedBuffer
from orvik.client.common.http_delegate import HttpDelegate
from orvik.client.proto.status_proto import Status


def pure_error(name):
    return 'Tried to call pure virtual function "HttpDelegate::%s"' % name


# --- Python calling a native delegate -------------------------------------

def test_request_body_comes_out_as_bytes():
    delegate, _ = native.make_delegate(b"abc")
    assert delegate.OnRequestDataRequested(16) == (3, b"abc")
    assert delegate.OnRequestDataRequested(2) == (2, b"ab")
    delegate, _ = native.make_delegate(b"\xff\xfe")
    assert delegate.OnRequestDataRequested(16) == (2, b"\xff\xfe")


def test_a_count_beyond_the_room_offered_is_cut_to_it():
    delegate, _ = native.make_delegate(b"abc", overrun=5)
    assert delegate.OnRequestDataRequested(4) == (4, b"abc\0")


def test_async_body_reaches_the_callback_before_the_call_returns():
    delegate, _ = native.make_delegate(b"abc")
    heard = []
    assert delegate.OnRequestDataRequestedAsync(
        16, lambda n, data: heard.append((n, data))) is None
    assert heard == [(3, b"abc")]


def test_streaming_delegate_never_calls_back_and_drops_the_callback():
    delegate, _ = native.make_delegate(b"", streaming=True)

    class Callback:
        released = False

        def __call__(self, n, data):
            raise AssertionError("called")

        def __del__(self):
            Callback.released = True

    delegate.OnRequestDataRequestedAsync(16, Callback())
    assert Callback.released


@pytest.mark.parametrize("streaming", [False, True])
@pytest.mark.parametrize("method, args", [
    ("OnRequestDataRequestedAsync", (16,)),
    ("FlushReceivedDataChunksAsync", ()),
])
def test_a_none_callback_is_refused_before_the_delegate_runs(method, args, streaming):
    delegate, log = native.make_delegate(b"abc", streaming=streaming)
    with pytest.raises(TypeError, match=rf"^HttpDelegate\.{method}\(\): callback "
                                        r"must be a callable, not None"):
        getattr(delegate, method)(*args, callback=None)
    assert log.flushes == 0


def test_response_reaches_the_native_delegate():
    delegate, log = native.make_delegate(b"")
    delegate.OnResponseCodeReceived(200)
    delegate.OnResponseHeaderReceived("Content-Type", "text/plain")
    delegate.OnResponseHeaderReceived("X-Name", "\u00e9")
    delegate.OnResponseDataChunkReceived(b"\xff")
    delegate.OnResponseDataChunkReceived("")
    delegate.OnResponseComplete(Status.SUCCESS)
    assert log.code == 200
    assert log.headers == [(b"Content-Type", b"text/plain"),
                           (b"X-Name", b"\xc3\xa9")]
    assert log.chunks == [[b"\xff"], [b""]]
    assert log.statuses == [1]


def test_chunked_buffer_is_emptied_by_handing_it_in():
    delegate, log = native.make_delegate(b"")
    buffer = ChunkedBuffer("ab")
    delegate.OnResponseDataChunkReceived(buffer)
    delegate.OnResponseDataChunkReceived(buffer)
    assert log.chunks == [[b"ab"], []]


def test_flush_runs_the_callback():
    delegate, log = native.make_delegate(b"")
    flushed = []
    delegate.FlushReceivedDataChunksAsync(lambda: flushed.append(True))
    assert flushed == [True]
    assert log.flushes == 1


@pytest.mark.parametrize("call", [
    lambda d: d.OnResponseComplete(1),
    lambda d: d.OnResponseComplete(None),
    lambda d: d.OnRequestDataRequested(-1),
    lambda d: d.OnRequestDataRequested(2**32),
    lambda d: d.OnRequestDataRequested(1.5),
    lambda d: d.OnResponseCodeReceived(2**31),
    lambda d: d.OnResponseDataChunkReceived(None),
    lambda d: d.OnResponseHeaderReceived("a", 1),
])
def test_mismatched_arguments_raise_type_error(call):
    delegate, log = native.make_delegate(b"")
    with pytest.raises(TypeError):
        call(delegate)
    assert log.statuses == [] and log.chunks == []


def test_cancel_flag_is_shared_with_a_delegate_made_from_it():
    delegate, log = native.make_delegate(b"")
    sharing = HttpDelegate(delegate)
    assert not delegate.ShouldCancelRequest()
    assert not sharing.ShouldCancelRequest()
    log.cancel()
    assert delegate.ShouldCancelRequest()
    assert sharing.ShouldCancelRequest()
    assert not HttpDelegate().ShouldCancelRequest()
    with pytest.raises(TypeError):
        HttpDelegate(None)


# --- native code calling a delegate made in Python ------------------------

def test_methods_python_does_not_define_raise_the_pure_method_error():
    delegate = HttpDelegate()
    with pytest.raises(RuntimeError, match=pure_error("IsOnline")):
        delegate.IsOnline()
    with pytest.raises(RuntimeError, match=pure_error("OnResponseComplete")):
        native.send_complete(delegate, 1)
    with pytest.raises(RuntimeError,
                       match=pure_error("OnRequestDataRequested")):
        native.request_data(delegate, 4)


class RecordingDelegate(HttpDelegate):
    def __init__(self, online=True):
        super().__init__()
        self.online = online
        self.events = []

    def OnRequestDataRequested(self, size):
        return (size, b"body-bytes")

    def OnRequestDataRequestedAsync(self, size, callback):
        callback(4, b"body")

    def OnResponseCodeReceived(self, http_code):
        self.events.append(("code", http_code))

    def OnResponseHeaderReceived(self, key, value):
        self.events.append(("header", key, value))

    def OnResponseDataChunkReceived(self, buffer):
        self.events.append(("chunk", native.chunks(buffer)))

    def FlushReceivedDataChunksAsync(self, callback):
        callback()

    def OnResponseComplete(self, transport_status):
        self.events.append(("complete", transport_status))

    def IsOnline(self):
        return self.online


def test_native_calls_reach_the_python_overrides():
    delegate = RecordingDelegate()
    native.send_code(delegate, 404)
    native.send_header(delegate, b"k", b"v")
    native.send_chunk(delegate, b"xy")
    native.send_complete(delegate, 86)
    assert delegate.events == [("code", 404), ("header", "k", "v"),
                               ("chunk", [b"xy"]),
                               ("complete", Status.TIMEOUT_EXCEEDED)]
    assert native.flush(delegate) == 1


def test_python_body_is_written_into_the_native_buffer_within_its_room():
    delegate = RecordingDelegate()
    assert native.request_data(delegate, 4) == (4, b"body")
    assert native.request_data(delegate, 64) == (10, b"body-bytes")
    assert native.request_data_async(delegate, 2) == ([2], b"bo")


def test_header_that_is_not_utf8_raises_a_decoding_error():
    with pytest.raises(UnicodeDecodeError):
        native.send_header(RecordingDelegate(), b"\xff", b"v")


@pytest.mark.parametrize("online,expected", [
    (True, True), (1, True), (None, False), (False, False), (0, False)])
def test_is_online_takes_the_truth_value(online, expected):
    assert native.is_online(RecordingDelegate(online)) is expected


def test_is_online_without_a_truth_value_is_a_cast_error():
    with pytest.raises(RuntimeError):
        native.is_online(RecordingDelegate([]))


def test_a_result_of_the_wrong_type_names_the_method_and_the_types():
    class WrongBody(RecordingDelegate):
        def OnRequestDataRequested(self, size):
            return "not a pair"

    with pytest.raises(RuntimeError) as online:
        native.is_online(RecordingDelegate([]))
    with pytest.raises(RuntimeError) as body:
        native.request_data(WrongBody(), 8)
    assert "HttpDelegate::IsOnline" in str(online.value)
    assert "<class 'list'>" in str(online.value) and "'bool'" in str(online.value)
    assert "HttpDelegate::OnRequestDataRequested" in str(body.value)
    assert "<class 'str'>" in str(body.value)
    assert "PYBIND11_DETAILED_ERROR_MESSAGES" not in str(body.value)


def test_base_method_from_outside_or_inside_the_override_fails():
    class Recursing(RecordingDelegate):
        def IsOnline(self):
            return HttpDelegate.IsOnline(self)

    with pytest.raises(RuntimeError, match=pure_error("IsOnline")):
        HttpDelegate.IsOnline(RecordingDelegate())
    with pytest.raises(RuntimeError, match=pure_error("IsOnline")):
        native.is_online(Recursing())


def test_exception_of_an_override_comes_out_as_itself():
    class Failing(RecordingDelegate):
        def OnResponseComplete(self, transport_status):
            raise ValueError("from the override")

    with pytest.raises(ValueError, match="from the override"):
        native.send_complete(Failing(), 1)
