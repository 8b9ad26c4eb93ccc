"""An application that keeps the push-notification manager and everything it
lends in one object, for tests of how the garbage collector takes it apart.

Any of the lent objects and the Start callbacks can refer back to the
application. `hook(site)` runs at each call site a test may want to act at:
the three Start callbacks ("connection", "notification", "failure") and the
lent objects' "Execute", "ScheduleWork" and "RecordHestraHttpError". Nothing
the application hands to the event loop or to the HTTP client's workers
refers to it, so once the test drops it, only its own cycles keep it.
"""

from orvik.client.common.http_client import HttpClient
from orvik.invalidations.push_notification_manager import PushNotificationManager
from orvik.invalidations.rlx import RlxAuthData

from manager_fixtures import LoopExecutor, loopback_options
from notification_client import AppNetworkDelegate, RecordingMetricsDelegate

LENT = ("network", "metrics", "executor", "client")


class _Network(AppNetworkDelegate):
    def __init__(self, hook):
        super().__init__()
        self._hook = hook

    def RecordHestraHttpError(self, rlx_implementation_type, http_code):
        super().RecordHestraHttpError(rlx_implementation_type, http_code)
        self._hook("RecordHestraHttpError")


class _Client(HttpClient):
    """Passes the requests on to a client that the test owns, whose worker
    threads hold that client while a stream is open."""

    def __init__(self, transport, hook):
        super().__init__()
        self._transport = transport
        self._hook = hook

    def Execute(self, request_context, delegate):
        self._transport.Execute(request_context, delegate)
        self._hook("Execute")


class App:
    def __init__(self, base_uri, loop, http_transport, events, hook,
                 refer_back=(), max_retries=-1):
        self.base_uri = base_uri
        self.max_retries = max_retries
        self.network = _Network(hook)
        self.metrics = RecordingMetricsDelegate()
        self.executor = LoopExecutor(loop, hook)
        self.client = _Client(http_transport, hook)
        for name in LENT:
            if name in refer_back:
                getattr(self, name).app = self
        if "callbacks" in refer_back:
            self.callbacks = (self.on_connection, self.on_notification, self.on_failure)
        else:
            self.callbacks = _callbacks(events, hook)
        self.events = events
        self.hook = hook
        self.manager = None

    def start(self):
        """Builds and starts the manager; call it on the loop's thread."""
        options = loopback_options(self.base_uri, backoff=(50, 200, 2))
        options.app_identifier = "org.example.cycles"
        self.manager = PushNotificationManager(
            options, self.network, self.metrics, self.executor, self.client)
        self.manager.Start(RlxAuthData(), self.max_retries, *self.callbacks)
        # Bound methods of this object, or not: either way the manager holds
        # them now, and this object need not.
        del self.callbacks

    def on_connection(self, status, auth_data):
        self.events.append(("connection", status, auth_data))
        self.hook("connection")

    def on_notification(self, topic, version):
        self.events.append(("notification", topic, version))
        self.hook("notification")

    def on_failure(self, status):
        self.events.append(("failure", status))
        self.hook("failure")


def _callbacks(events, hook):
    """Start callbacks that know nothing of the application."""

    def on_connection(status, auth_data):
        events.append(("connection", status, auth_data))
        hook("connection")

    def on_notification(topic, version):
        events.append(("notification", topic, version))
        hook("notification")

    def on_failure(status):
        events.append(("failure", status))
        hook("failure")

    return on_connection, on_notification, on_failure
