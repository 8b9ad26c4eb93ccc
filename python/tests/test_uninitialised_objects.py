"""An object of a bound class that __new__ alone has made (as copyreg makes
copies) has no native value. Every function of the module refuses one with
TypeError, as self and as an argument, where it once used unconstructed
memory. Each case runs in an interpreter of its own, which a use could end."""

import os
import types

import pytest

import orvik
from conftest import TESTING_DIR, run_python

TESTS_DIR = os.path.dirname(os.path.abspath(__file__))


def _bound_classes(module):
    for value in vars(module).values():
        if isinstance(value, types.ModuleType) and value.__name__.startswith(module.__name__ + "."):
            yield from _bound_classes(value)
        elif isinstance(value, type) and value.__module__ == module.__name__:
            yield value


BOUND_CLASSES = sorted(_bound_classes(orvik), key=lambda bound: bound.__qualname__)

# Calls each function of the class, and each attribute getter, with such an
# object of the class and of a Python subclass as self; __init__ and
# __setstate__ construct the native value of such an object.
AS_SELF = """
import importlib
Bound = getattr(importlib.import_module(MODULE), NAME)

class Subclass(Bound):
    pass

for made_by in Bound, Subclass:
    for attribute, value in vars(Bound).items():
        function = getattr(Bound, attribute)
        if type(value) is property:
            function = value.fget
        elif attribute in ("__init__", "__setstate__") or not callable(function):
            continue
        try:
            function(made_by.__new__(made_by))
        except TypeError as error:
            assert "uninitialised %s object" % made_by.__qualname__ in str(error), error
        else:
            raise AssertionError(attribute)
print("done")
"""


@pytest.mark.parametrize("bound_class", BOUND_CLASSES, ids=lambda bound: bound.__qualname__)
def test_refused_as_self(bound_class):
    code = "MODULE, NAME = %r, %r\n" % (bound_class.__module__, bound_class.__qualname__) + AS_SELF
    result = run_python(code)
    assert result.returncode == 0, result.stderr[-3000:]
    assert result.stdout == "done\n"


PREAMBLE = """
from manager_fixtures import Client, Executor, Metrics, NativeLog, Network, make_manager
from orvik.client.base.instrumentation import Instrumentation
from orvik.client.common.http_client import HttpClient, RequestContext
from orvik.invalidations.push_notification_manager import PushNotificationManagerOptions
from orvik.invalidations.rlx import RlxAuthData

def bare(cls):
    return cls.__new__(cls)

class ClientAndMetrics(Client, Metrics):
    def __init__(self):
        Client.__init__(self)
        Metrics.__init__(self)

"""

AS_ARGUMENT = {
    "lent network delegate": "make_manager(network_delegate=bare(Network))",
    "lent metrics delegate": "make_manager(metrics_delegate=bare(Metrics))",
    "lent task executor": "make_manager(task_executor=bare(Executor))",
    "lent HTTP client": "make_manager(http_client=bare(Client))",
    "lent object of two bound classes": "make_manager(http_client=bare(ClientAndMetrics))",
    "options": "make_manager(options=bare(PushNotificationManagerOptions))",
    "auth data to Start": "make_manager()[0].Start(bare(RlxAuthData), 0, None, None, None)",
    "auth data to PurgeAuthData": "make_manager()[0].PurgeAuthData(bare(RlxAuthData), 0, None)",
    "request context by keyword": (
        "HttpClient.Execute(Client(), request_context=bare(RequestContext), delegate=None)"),
    "log provider": "Instrumentation.Initialize(bare(NativeLog))",
    "compared auth data": "RlxAuthData() == bare(RlxAuthData)",
}


@pytest.mark.parametrize("call", AS_ARGUMENT.values(), ids=AS_ARGUMENT.keys())
def test_refused_as_argument(call):
    code = PREAMBLE + "try:\n    %s\nexcept TypeError as error:\n    print(error)\n" % call
    result = run_python(code, env={"PYTHONPATH": os.pathsep.join([TESTING_DIR, TESTS_DIR])})
    assert result.returncode == 0, result.stderr[-3000:]
    assert "cannot use an uninitialised " in result.stdout


# An object of the manager's class and the metrics delegate's, which lends
# itself to the manager as its metrics delegate. A function is refused such
# an object only where it would take the class whose native value is
# missing: the manager's own is made by the very __init__ it is lent to.
LENDING_ITSELF = PREAMBLE + """
import orvik_testing
from manager_fixtures import Parts
from orvik.client.common.metrics_delegate import MetricsDelegate
from orvik.invalidations.push_notification_manager import PushNotificationManager

class App(PushNotificationManager, MetricsDelegate):
    pass

parts = Parts()
app = bare(App)
try:
%s
    print("done")
except TypeError as error:
    print(error)
"""

REFUSED = "__init__(): cannot use an uninitialised App object (its __init__ was not called)"


@pytest.mark.parametrize("calls, printed", [
    (["MetricsDelegate.__init__(app)",
      "PushNotificationManager.__init__(app, parts.options, parts.network, app, parts.executor,"
      " parts.client)",
      "app.Restart()"], "done"),
    (["MetricsDelegate.__init__(app)",
      "PushNotificationManager.__init__(app, options=parts.options, network_delegate=parts.network,"
      " metrics_delegate=app, task_executor=parts.executor, http_client=parts.client)",
      "app.Restart()"], "done"),
    (["PushNotificationManager.__init__(app, parts.options, parts.network, app, parts.executor,"
      " parts.client)"], REFUSED),
    (["PushNotificationManager.__init__(app, options=parts.options, network_delegate=parts.network,"
      " metrics_delegate=app, task_executor=parts.executor, http_client=parts.client)"], REFUSED),
    (["PushNotificationManager.__init__(app, parts.options, parts.network, parts.metrics,"
      " parts.executor, parts.client)",
      "app.Restart()"], "done"),
    (["PushNotificationManager.__init__(app, parts.options, parts.network, parts.metrics,"
      " parts.executor, parts.client)",
      "make_manager(metrics_delegate=app)"], REFUSED),
    (["PushNotificationManager.__init__(app, parts.options, parts.network, parts.metrics,"
      " parts.executor, parts.client)",
      "app.RecordAssertion(orvik_testing.sample_locations()[0])"],
     "RecordAssertion(): cannot use an uninitialised App object (its __init__ was not called)"),
    # A parameter not of a bound class could reach any of the object's classes.
    (["PushNotificationManager.__init__(app, parts.options, parts.network, parts.metrics,"
      " parts.executor, parts.client)",
      "app.__reduce_ex__(2)"],
     "__reduce_ex__(): cannot use an uninitialised App object (its __init__ was not called)"),
], ids=["lent made by position", "lent made by keyword", "lent missing by position",
        "lent missing by keyword", "manager used, delegate missing",
        "missing delegate lent to another manager", "missing delegate used",
        "taken whole, delegate missing"])
def test_object_lending_itself_is_refused_only_what_it_misses(calls, printed):
    code = LENDING_ITSELF % "\n".join("    " + call for call in calls)
    result = run_python(code, env={"PYTHONPATH": os.pathsep.join([TESTING_DIR, TESTS_DIR])})
    assert result.returncode == 0, result.stderr[-3000:]
    assert result.stdout.splitlines()[-1] == printed
