"""Small stand-ins for what the push-notification manager and the runtime
borrow, for tests that construct a manager without running it."""

from orvik.client.base.instrumentation import InstrumentationProvider
from orvik.client.base.task_executor import TaskExecutor
from orvik.client.common.http_client import HttpClient
from orvik.client.common.metrics_delegate import MetricsDelegate
from orvik.invalidations.push_notification_manager import (
    PushNotificationManager, PushNotificationManagerOptions)
from orvik.invalidations.rlx import NetworkDelegate


class Network(NetworkDelegate):
    def __init__(self):
        super().__init__()
        self.listeners = []

    def IsOnline(self):
        return True

    def RecordHestraHttpError(self, rlx_implementation_type, http_code):
        pass

    def RecordHestraConnectionTimeout(self, rlx_implementation_type):
        pass

    def ListenForNetworkStatusChange(self, callback):
        self.listeners.append(callback)
        callback(True)


class Executor(TaskExecutor):
    def __init__(self):
        super().__init__()
        self.posted = []

    def ScheduleWork(self, delay_ms, location, schedule_work_closure):
        self.posted.append((delay_ms, schedule_work_closure))


class LoopExecutor(TaskExecutor):
    """Hands the closures straight to an asyncio loop, whose timers hold
    them and not this object; `hook("ScheduleWork")` runs for each."""

    def __init__(self, loop, hook):
        super().__init__()
        self._loop = loop
        self._hook = hook

    def ScheduleWork(self, delay_ms, location, schedule_work_closure):
        self._loop.call_later(delay_ms / 1000.0, schedule_work_closure)
        self._hook("ScheduleWork")


class Client(HttpClient):
    def __init__(self):
        super().__init__()
        self.requests = []

    def Execute(self, request_context, delegate):
        self.requests.append((request_context, delegate))


class Metrics(MetricsDelegate):
    def __init__(self):
        super().__init__()
        self.assertion_ids = []

    def RecordAssertionId(self, assertion_id):
        self.assertion_ids.append(assertion_id)


class NativeLog(InstrumentationProvider):
    """Keeps every line the native runtime logs."""

    def __init__(self):
        super().__init__()
        self.lines = []

    def Log(self, log_level, line):
        self.lines.append(line.decode("utf-8", "replace") if isinstance(line, bytes) else line)

    def RecordTraceEvent(self, event):
        pass

    def BeginFieldEvent(self, event, id):
        pass

    def EndFieldEvent(self, event, cancelled, id):
        pass


class Parts:
    def __init__(self):
        self.options = PushNotificationManagerOptions()
        self.options.exponential_backoff_start_ms = 100
        self.options.exponential_backoff_limit_ms = 1000
        self.options.exponential_backoff_multiplier = 2
        self.network = Network()
        self.metrics = Metrics()
        self.executor = Executor()
        self.client = Client()


def loopback_options(base_uri, backoff=(100, 1000, 2)):
    """Options that send every request to `base_uri`, with the given first
    retry delay, its limit and its growth factor."""
    options = PushNotificationManagerOptions()
    for name in ("zpm_stream_base_uri", "zpm_connection_base_uri",
                 "device_checkin_base_uri", "device_registration_base_uri",
                 "zorvel_base_uri"):
        setattr(options, name, base_uri)
    (options.exponential_backoff_start_ms, options.exponential_backoff_limit_ms,
     options.exponential_backoff_multiplier) = backoff
    return options


def make_manager(**overrides):
    """A manager built from working parts, any of them replaced by keyword.
    Returns the manager and the parts, which must outlive it."""
    parts = Parts()
    arguments = dict(options=parts.options, network_delegate=parts.network,
                     metrics_delegate=parts.metrics, task_executor=parts.executor,
                     http_client=parts.client)
    arguments.update(overrides)
    return PushNotificationManager(**arguments), parts
