"""orvik.invalidations.push_notification_manager: options and the manager's
Python face; the end-to-end behaviour is in test_notification_road.py."""

import gc
import weakref

import pytest

from orvik.client.base.task_executor import TaskExecutor
from orvik.client.common.http_client import HttpClient
from orvik.client.proto.invalidations_proto import RlxImplementationType
from orvik.client.proto.status_proto import Status
from orvik.invalidations import push_notification_manager
from orvik.invalidations.push_notification_manager import (
    PushNotificationManager, PushNotificationManagerOptions)
from orvik.invalidations.rlx import NetworkDelegate, RlxAuthData

from manager_fixtures import Metrics, Network, Parts, make_manager


def test_module_doc():
    assert push_notification_manager.__doc__ == "push_notification_manager.h bindings."


def test_new_options_hold_the_built_in_values():
    options = PushNotificationManagerOptions()
    assert options.rlx_implementation_type == RlxImplementationType.ZPM_STREAM
    assert options.rlx_web_api_key == "" and options.app_identifier == ""
    values = {name: getattr(options, name) for name in (
        "rlx_token_ttl_secs", "zpm_stream_max_idle_secs", "zpm_connection_max_idle_secs",
        "exponential_backoff_start_ms", "exponential_backoff_limit_ms",
        "exponential_backoff_multiplier")}
    assert values == {"rlx_token_ttl_secs": 604800, "zpm_stream_max_idle_secs": 60,
                      "zpm_connection_max_idle_secs": 60, "exponential_backoff_start_ms": 0,
                      "exponential_backoff_limit_ms": 0, "exponential_backoff_multiplier": 0}
    assert all(type(value) is int for value in values.values())
    for name in ("zpm_stream_base_uri", "zpm_connection_base_uri", "device_checkin_base_uri",
                 "device_registration_base_uri", "zorvel_base_uri"):
        assert getattr(options, name).startswith("https://")


def test_text_attribute_takes_bytes_and_reads_text():
    options = PushNotificationManagerOptions()
    options.app_identifier = b"org.example"
    assert options.app_identifier == "org.example"
    options.rlx_web_api_key = b"\xff"
    with pytest.raises(UnicodeDecodeError):
        options.rlx_web_api_key


@pytest.mark.parametrize("name, value, error", [
    ("rlx_authorized_entity", "123", AttributeError),
    ("rlx_token_ttl_secs", 1.5, TypeError),
    ("rlx_token_ttl_secs", 2 ** 63, TypeError),
    ("rlx_implementation_type", 2, TypeError),
])
def test_refused_attribute_values(name, value, error):
    options = PushNotificationManagerOptions()
    with pytest.raises(error):
        setattr(options, name, value)
    assert options.rlx_token_ttl_secs == 604800


def test_implementation_type_reads_as_a_view_of_the_options():
    options = PushNotificationManagerOptions()
    options.rlx_implementation_type = RlxImplementationType.ZPM_CONNECTION
    view = options.rlx_implementation_type
    del options
    assert view == RlxImplementationType.ZPM_CONNECTION


@pytest.mark.parametrize("argument", [
    "options", "network_delegate", "metrics_delegate", "task_executor", "http_client"])
def test_none_for_any_constructor_argument_is_refused(argument):
    with pytest.raises(TypeError):
        make_manager(**{argument: None})


# A delay setting that is not positive would retry in a loop that floods
# the service: the options a new object holds are refused, naming the
# setting, before any manager exists.
@pytest.mark.parametrize("name", [
    "exponential_backoff_start_ms", "exponential_backoff_limit_ms",
    "exponential_backoff_multiplier"])
@pytest.mark.parametrize("value", [0, -1, -2 ** 63])
def test_backoff_settings_that_are_not_positive_are_refused(name, value):
    parts = Parts()
    setattr(parts.options, name, value)
    with pytest.raises(ValueError, match="^%s must be positive" % name):
        PushNotificationManager(parts.options, parts.network, parts.metrics,
                                parts.executor, parts.client)
    assert parts.metrics.assertion_ids == []
    assert parts.network.listeners == []
    with pytest.raises(ValueError, match="exponential_backoff_start_ms"):
        PushNotificationManager(PushNotificationManagerOptions(), parts.network,
                                parts.metrics, parts.executor, parts.client)


def test_methods_take_keywords_in_any_order():
    manager, parts = make_manager()
    manager.Start(failure_callback=None, notification_callback=lambda topic, version: None,
                  on_connection_callback=lambda status, auth_data: None,
                  max_retries=-1, auth_data=RlxAuthData())
    manager.SubscribeToMyQuilby(callback=lambda status: None, subscriber_token="S",
                                access_token="A")
    manager.PurgeAuthData(callback=lambda status: None, max_retries=0, auth_data=RlxAuthData())
    assert parts.client.requests  # the token request went out


def test_start_refuses_a_float_budget_and_a_non_callable():
    manager, _ = make_manager()
    callback = lambda *args: None
    with pytest.raises(TypeError):
        manager.Start(RlxAuthData(), 1.0, callback, callback, callback)
    with pytest.raises(TypeError):
        manager.Start(RlxAuthData(), 1, callback, 42, callback)


def test_callbacks_may_be_any_callable():
    class Recorder:
        def __init__(self):
            self.calls = []

        def __call__(self, *args):
            self.calls.append(args)

        def method(self, *args):
            self.calls.append(args)

    manager, parts = make_manager()
    recorder = Recorder()
    manager.Start(RlxAuthData(), 0, recorder.method, recorder, recorder)
    # The token request fails: a counted failure with no budget left.
    _, delegate = parts.client.requests[0]
    delegate.OnResponseComplete(Status.NETWORK_TRANSPORT_ERROR)
    assert recorder.calls == [(Status.NETWORK_TRANSPORT_ERROR,)]


def test_base_network_delegate_fails_the_manager_construction():
    with pytest.raises(RuntimeError, match=r'pure virtual function "NetworkDelegate::IsOnline"'):
        make_manager(network_delegate=NetworkDelegate())


def test_network_callback_takes_the_boolean_rule():
    manager, parts = make_manager()
    callback = parts.network.listeners[0]
    callback(None)
    callback(1)
    callback(False)
    with pytest.raises(TypeError):
        callback([])


class _Recorder:
    """Lent objects that report into lists they do not own, so that the test
    keeps no reference to the objects themselves."""

    def __init__(self):
        self.requests = []
        self.posted = []
        recorder = self

        class Client(HttpClient):
            def Execute(self, request_context, delegate):
                recorder.requests.append(delegate)

        class Executor(TaskExecutor):
            def ScheduleWork(self, delay_ms, location, schedule_work_closure):
                recorder.posted.append(schedule_work_closure)

        self.client_class, self.executor_class = Client, Executor

    def run_posted(self):
        while self.posted:
            self.posted.pop(0)()


def test_lent_objects_passed_as_temporaries_live_as_long_as_the_manager():
    recorder = _Recorder()
    parts = Parts()
    manager = PushNotificationManager(parts.options, Network(), Metrics(),
                                      recorder.executor_class(), recorder.client_class())
    gc.collect()
    failures = []
    manager.Start(RlxAuthData(), 1, lambda status, auth_data: None,
                  lambda topic, version: None, failures.append)
    recorder.requests.pop().OnResponseComplete(Status.NETWORK_TRANSPORT_ERROR)
    gc.collect()
    recorder.run_posted()  # the retry runs on the executor and asks the client
    recorder.requests.pop().OnResponseComplete(Status.NETWORK_TRANSPORT_ERROR)
    assert failures == [Status.NETWORK_TRANSPORT_ERROR]


def test_lent_objects_are_released_with_the_manager():
    recorder = _Recorder()
    lent = [Network(), Metrics(), recorder.executor_class(), recorder.client_class()]
    watchers = [weakref.ref(part) for part in lent]
    manager = PushNotificationManager(Parts().options, *lent)
    del lent
    gc.collect()
    assert all(watcher() is not None for watcher in watchers)
    del manager
    gc.collect()
    assert [watcher() for watcher in watchers] == [None] * 4


@pytest.mark.parametrize("max_retries", [0, 1])
def test_manager_dropped_inside_its_own_failure_callback(max_retries):
    recorder = _Recorder()
    parts = Parts()
    holder = [PushNotificationManager(parts.options, parts.network, parts.metrics,
                                      recorder.executor_class(), recorder.client_class())]
    heard = []

    def drop(status):
        heard.append(status)
        holder.clear()
        gc.collect()

    holder[0].Start(RlxAuthData(), max_retries, lambda status, auth_data: None,
                    lambda topic, version: None, drop)
    for _ in range(max_retries + 1):
        recorder.requests.pop().OnResponseComplete(Status.NETWORK_TRANSPORT_ERROR)
        recorder.run_posted()
    assert heard == [Status.NETWORK_TRANSPORT_ERROR] and holder == []
    assert recorder.requests == [] and recorder.posted == []


@pytest.mark.parametrize("status", [Status.SUCCESS, Status.NETWORK_TRANSPORT_ERROR])
def test_request_delegate_used_after_the_manager_is_gone(status):
    recorder = _Recorder()
    parts = Parts()
    manager = PushNotificationManager(parts.options, Network(), Metrics(),
                                      recorder.executor_class(), recorder.client_class())
    heard = []
    manager.Start(RlxAuthData(), -1, lambda *args: heard.append(args),
                  lambda *args: heard.append(args), heard.append)
    [delegate] = recorder.requests
    del manager, parts
    gc.collect()
    # The client finishes the request it still holds: nothing may reach the
    # manager, its callbacks or the objects it borrowed.
    delegate.OnResponseCodeReceived(200)
    delegate.OnResponseDataChunkReceived(b'{"token": "t"}')
    delegate.OnResponseComplete(status)
    assert delegate.ShouldCancelRequest() in (True, False)
    recorder.run_posted()
    assert heard == []


class _App:
    """An application that keeps its manager in an attribute."""

    def on_event(self, *args):
        pass


CALLBACKS = ["on_connection_callback", "notification_callback", "failure_callback",
             "subscription_callback"]


@pytest.mark.parametrize("referrer", [
    "network_delegate", "metrics_delegate", "task_executor", "http_client"] + CALLBACKS)
def test_manager_in_a_cycle_is_collected(referrer):
    recorder = _Recorder()
    heard = []
    lent = dict(network_delegate=Network(), metrics_delegate=Metrics(),
                task_executor=recorder.executor_class(), http_client=recorder.client_class())
    callbacks = {name: lambda *args: heard.append(args) for name in CALLBACKS}
    app = _App()
    if referrer in lent:
        lent[referrer].app = app
    else:
        callbacks[referrer] = app.on_event
    app.manager = PushNotificationManager(Parts().options, **lent)
    app.manager.Start(RlxAuthData(), -1, callbacks["on_connection_callback"],
                      callbacks["notification_callback"], callbacks["failure_callback"])
    app.manager.SubscribeToMyQuilby("access", "subscriber", callbacks["subscription_callback"])
    watchers = [weakref.ref(part) for part in [app, app.manager] + list(lent.values())]
    del app, lent, callbacks
    gc.collect()
    assert [watcher() for watcher in watchers] == [None] * 6
    # What the client and the executor still hold reaches nobody.
    for delegate in recorder.requests:
        delegate.OnResponseComplete(Status.NETWORK_TRANSPORT_ERROR)
    recorder.run_posted()
    assert heard == []


def test_none_callbacks_are_reported_and_skipped():
    manager, parts = make_manager()
    manager.Start(RlxAuthData(), 0, None, None, None)
    assert parts.metrics.assertion_ids == [0xDA763B6F, 0x96E17524]
    _, delegate = parts.client.requests.pop()
    delegate.OnResponseComplete(Status.NETWORK_TRANSPORT_ERROR)  # gives up, telling nobody
    manager.SubscribeToMyQuilby("access", "subscriber", None)
    manager.PurgeAuthData(RlxAuthData(), 0, None)


def test_manager_collected_inside_a_client_that_answers_in_the_call():
    heard, posted, live = [], [], {}
    collected = []

    class AnsweringClient(HttpClient):
        def Execute(self, request_context, delegate):
            if "app" in live and posted == []:  # a retry, run by the executor
                manager = weakref.ref(live.pop("app").manager)
                gc.collect()
                collected.append(manager() is None)
            delegate.OnResponseComplete(Status.NETWORK_TRANSPORT_ERROR)

    class Executor(TaskExecutor):
        def ScheduleWork(self, delay_ms, location, schedule_work_closure):
            posted.append(schedule_work_closure)

    app = _App()
    app.network = Network()
    app.network.app = app
    app.manager = PushNotificationManager(Parts().options, app.network, Metrics(), Executor(),
                                          AnsweringClient())
    app.manager.Start(RlxAuthData(), -1, lambda *args: heard.append(args),
                      lambda *args: heard.append(args), heard.append)
    live["app"] = app
    del app
    while posted:
        posted.pop(0)()
    assert collected == [True]
    assert heard == []
